// The reader of the run's text log: header block, columns of the event
// header, records and their nesting.
#include "core/log/log_text_file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "core/log/log_objects_classes.h"
#include "core/files/stream.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// One millisecond as a fraction of a day, the unit of TDateTime; it is the step by which records
// without a readable time move on.
constexpr double kOneMs = 1.0 / kMsPerDay;
constexpr int64_t kDelphiEpochFromUnix = 25569;  // 1899-12-30 to 1970-01-01, in days

// Folds ASCII letters alone, so the bytes of multi-byte UTF-8 characters pass unchanged and have
// to match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool starts_with_text(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && same_text(s.substr(0, prefix.size()), prefix);
}

// The cast to unsigned char matters: where char is signed, UTF-8 bytes from 0x80 up would compare
// as negative and be trimmed like blanks.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// ---------------------------------------------------------------------------
// Dates.

struct TDateParts {
  // The defaults are day 0 of TDateTime, so a value that split_date_time can't convert reads as
  // 1899-12-30, midnight.
  int64_t year = 1899, month = 12, day = 30, ms = 0;  // ms: time of day
};

TDateParts split_date_time(TDateTime value) {
  TDateParts p;
  // NaN, infinities and values beyond three million days keep the default parts; the integer and
  // calendar conversions below need a bounded number.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return p;
  // Floor, not truncation, keeps the time of day from going negative: -0.25 gives day -1 and
  // 64800000 ms.
  auto days = static_cast<int64_t>(std::floor(value));
  p.ms = std::llround((value - static_cast<double>(days)) * kMsPerDay);
  // Rounding can reach a full day: 0.999999999 gives 86400000 ms, which has to become day 1 at 0
  // ms because join_date_time refuses such a time.
  if (p.ms >= kMsPerDay) {
    p.ms -= kMsPerDay;
    ++days;
  }
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days - kDelphiEpochFromUnix}}};
  p.year = static_cast<int>(ymd.year());
  p.month = static_cast<unsigned>(ymd.month());
  p.day = static_cast<unsigned>(ymd.day());
  return p;
}

// The inverse of split_date_time; `value` is written only after every check has passed.
bool join_date_time(const TDateParts& p, TDateTime& value) {
  // The ranges are checked on the wide integers first, as the chrono month and day types hold only
  // small numbers and a large one would not survive the cast.
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31) return false;
  const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(p.year)},
                                        std::chrono::month{static_cast<unsigned>(p.month)},
                                        std::chrono::day{static_cast<unsigned>(p.day)}};
  // ok() catches days that the month lacks, such as 30 February, which pass the plain range check.
  if (!ymd.ok() || p.ms < 0 || p.ms >= kMsPerDay) return false;
  const int64_t days = std::chrono::sys_days{ymd}.time_since_epoch().count() + kDelphiEpochFromUnix;
  value = static_cast<double>(days) + static_cast<double>(p.ms) / kMsPerDay;
  return true;
}

}  // namespace

// Fields are collected in locals and merged into a copy of the date parts; `value` is touched only
// by the final join_date_time, so a failure at any step leaves it as it was.
bool log_parse_date_time(std::string_view fmt, std::string_view text, TDateTime& value) {
  // -1 marks a field that the pattern does not name, which keeps it apart from a field read as 0.
  int64_t year = -1, month = -1, day = -1;
  int64_t hour = -1, minute = -1, second = -1, msec = -1;
  size_t t = 0;
  // Reads `min_digits` to `max_digits` digits at t.
  const auto digits = [&](size_t min_digits, size_t max_digits, int64_t& out) {
    size_t n = 0;
    int64_t v = 0;
    while (n < max_digits && t + n < text.size() && is_digit(text[t + n])) v = v * 10 + (text[t + n++] - '0');
    // Too few digits fail before `t` or `out` changes. Reading is greedy up to the maximum, so
    // "hhnnss" splits "103000" into 10, 30 and 00.
    if (n < min_digits) return false;
    t += n;
    out = v;
    return true;
  };
  const bool matched = log_walk_date_pattern(fmt, [&](const TLogDatePatternStep& s) {
    switch (s.field) {
      case 'y':
        if (s.count >= 3) return digits(4, 4, year);
        // One or two digits count from 2000: "24" becomes 2024.
        if (!digits(1, 2, year)) return false;
        year += 2000;
        return true;
      case 'm':
        if (s.count < 3) return digits(1, 2, month);
        for (size_t k = 0; k < kLogMonthNames.size(); ++k) {
          // The name is compared without case and only as a prefix, so the text after it is left
          // for the next pattern step.
          if (starts_with_text(text.substr(t), kLogMonthNames[k])) {
            month = static_cast<int64_t>(k) + 1;
            t += kLogMonthNames[k].size();
            return true;
          }
        }
        return false;
      case 'd': return digits(1, 2, day);
      case 'h': return digits(1, 2, hour);
      case 'n': return digits(1, 2, minute);
      case 's': return digits(1, 2, second);
      case 'z': return digits(1, 3, msec);
      default:
        // `t` never passes the end of the text, so substr can't throw; a text that ends early
        // yields a shorter piece, which differs from the literal.
        if (text.substr(t, s.literal.size()) != s.literal) return false;
        t += s.literal.size();
        return true;
    }
  });
  if (!matched) return false;
  // Text left over after the last pattern step is a mismatch, not something to ignore.
  if (t != text.size()) return false;

  TDateParts p = split_date_time(value);
  if (year >= 0) p.year = year;
  if (month >= 0) p.month = month;
  if (day >= 0) p.day = day;
  // One time field is enough to replace the whole time of day, while a pattern with date fields
  // only keeps the time that `value` had.
  if (hour >= 0 || minute >= 0 || second >= 0 || msec >= 0) {
    const auto part = [](int64_t v) { return v < 0 ? 0 : v; };
    if (hour > 23 || minute > 59 || second > 59 || msec > 999) return false;
    // "10:30:00.250" gives ((10 * 60 + 30) * 60 + 0) * 1000 + 250 = 37800250 ms.
    p.ms = ((part(hour) * 60 + part(minute)) * 60 + part(second)) * 1000 + part(msec);
  }
  return join_date_time(p, value);
}

bool log_legacy_load_from_text(const ILogGroupPtr& /*group*/, TStream& /*pStream*/) { return false; }

namespace {

// ---------------------------------------------------------------------------
// Text.

// The lines of the text, cut after LF, CR LF or CR.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them and the records built from
  // them.
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // Skips the LF of a CR LF pair, which would otherwise add an empty line after each real one.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A text that ends with a line break gets no extra empty line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The value of the first line whose part before its first "=" is `key`
// (letters compared without case); "" when there is none.
std::string header_value(const std::vector<std::string_view>& lines, std::string_view key) {
  // The search isn't confined to the header block: for an absent key it runs through all lines.
  // The keys passed in include their leading colon.
  for (std::string_view line : lines) {
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos && same_text(line.substr(0, eq), key)) return std::string(line.substr(eq + 1));
  }
  return {};
}

std::string unquoted(std::string s) {
  // The size check keeps a lone quote from being taken as both the opening and the closing one.
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') return s.substr(1, s.size() - 2);
  return s;
}

std::string without_double_quotes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
  return s;
}

// Byte offset of the character at `chars` (UTF-8), at most the end.
size_t char_offset(std::string_view s, size_t chars) {
  // Column positions count characters, not bytes. A UTF-8 continuation byte has the form 10xxxxxx
  // and is skipped with its lead byte, so a two-byte letter counts once.
  size_t i = 0;
  while (i < s.size() && chars > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --chars;
  }
  return i;
}

// Both offsets stop at the end of the string, so a line shorter than its columns yields a short or
// empty piece instead of an exception.
std::string_view char_substr(std::string_view s, size_t pos, size_t count) {
  const size_t start = char_offset(s, pos);
  const std::string_view rest = s.substr(start);
  return rest.substr(0, char_offset(rest, count));
}

// A whole text of at most 9 decimal digits.
bool decimal(std::string_view s, int64_t& value) {
  // Nine digits keep the value far from overflow; a longer text is refused and `value` stays
  // unchanged.
  if (s.empty() || s.size() > 9) return false;
  int64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

// ---------------------------------------------------------------------------
// Columns of the event header.

struct TColumn {
  // nb_info_items stands for a token that is no known placeholder; template_columns also uses it
  // as an index, so log_item_fmt_table needs an entry for it.
  Log_info_item info = Log_info_item::nb_info_items;
  size_t width = 0;
  size_t pos = 0;
};

// The template's tokens: cut at blanks and single quotes, text between "{"
// and "}" kept whole, empty tokens dropped.
std::vector<std::string> template_tokens(std::string_view tmpl) {
  std::vector<std::string> tokens;
  std::string cur;
  bool in_braces = false;
  for (char c : tmpl) {
    if (c == '{') in_braces = true;
    if (c == '}') in_braces = false;
    if (!in_braces && (c == ' ' || c == '\'')) {
      if (!cur.empty()) tokens.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is cleared before the next token is
      // collected.
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (!cur.empty()) tokens.push_back(std::move(cur));
  return tokens;
}

// Turns offsets in the template into offsets in a rendered line by swapping the length of each
// earlier token for its column width. With widths of 12, "{time} {type}" puts the time at 0 and
// the type, found at 7, at 7 - 6 + 12 = 13.
std::vector<TColumn> template_columns(const std::string& tmpl) {
  std::vector<TColumn> columns;
  const std::vector<std::string>& placeholders = log_placeholder_tokens();
  size_t search_from = 0, lengths = 0, widths = 0;
  for (const std::string& token : template_tokens(tmpl)) {
    TColumn col;
    const auto it = std::find(placeholders.begin(), placeholders.end(), token);
    // The index in the placeholder list is taken as the enum value, so both must keep the same
    // order.
    if (it != placeholders.end()) col.info = static_cast<Log_info_item>(it - placeholders.begin());
    col.width = static_cast<size_t>(log_item_fmt_table[static_cast<size_t>(col.info)].width);
    // Searching from the end of the previous token makes a token that occurs twice resolve to its
    // own place each time.
    size_t n = tmpl.find(token, search_from);
    if (n == std::string::npos) n = search_from;
    col.pos = n - lengths + widths;
    search_from = n + token.size();
    lengths += token.size();
    widths += col.width;
    columns.push_back(col);
  }
  return columns;
}

Tlog_kind kind_of_caption(std::string_view value) {
  for (int k = 0; k < kLogKindCount; ++k) {
    const auto kind = static_cast<Tlog_kind>(k);
    // The caption is tested against the column text as its prefix, so a caption cut off by the
    // column width is still found. The first match in enum order wins, and an empty value matches
    // the first kind.
    if (starts_with_text(log_kind_caption(kind), value)) return kind;
  }
  return Tlog_kind::LK_DECORATION;
}

// D with the date of the file name's parts "yyyymmdd", "hhnnss", "zzz" (the
// name's last three, or the three before a last "log").
void date_from_name(const std::string& name, TDateTime& D) {
  std::vector<std::string> parts = TRawByteStringHelper::Split(name, ".");  // empty parts dropped
  if (parts.size() < 4) return;
  // "app.20240131.103000.250.log" loses its last part here, which leaves date, time and
  // milliseconds as the final three.
  if (same_text(parts.back(), "log")) parts.pop_back();
  if (parts.size() < 3) return;
  const std::string& date = parts[parts.size() - 3];
  const std::string& time = parts[parts.size() - 2];
  const std::string& millis = parts[parts.size() - 1];
  if (date.size() == 8) log_parse_date_time("yyyymmdd", date, D);
  if (time.size() == 6) {
    // Works on a copy, so an unreadable time leaves `D` with the date set above and its former
    // time of day.
    TDateTime t = D;
    if (log_parse_date_time("hhnnss", time, t)) {
      int64_t ms = 0;
      if (!decimal(millis, ms)) ms = 0;
      D = t + static_cast<double>(ms) * kOneMs;
    }
  }
}

struct TRecord {
  std::string_view first;
  std::vector<std::string_view> more;  // the continuation lines
};

// The records in reading order.
std::vector<TRecord> records_of(const std::vector<std::string_view>& lines, bool bottom_up) {
  std::vector<TRecord> records;
  for (std::string_view line : lines) {
    // Lines starting with a colon are dropped wherever they stand, which removes the header block
    // without looking for its end.
    if (line.empty() || line.front() == ':' || trimmed(line).empty()) continue;
    // An indented line with no record before it has nothing to continue and starts a record
    // itself.
    if (line.front() == ' ' && !records.empty())
      records.back().more.push_back(line);
    else
      records.push_back({line, {}});
  }
  // Whole records are reversed, not lines, so continuation lines keep their order and a group is
  // met before the records written after it.
  if (bottom_up) std::reverse(records.begin(), records.end());
  return records;
}

// A continuation line "^^^Repeated 3 2 second(s)": the count and the
// duration; false when no digit follows the word.
bool repeat_line(std::string_view line, uint32_t& count, TDateTime& duration) {
  if (!line.starts_with("^^^Repeated")) return false;
  // "^^^Repeated" has 11 characters; the twelfth is the blank after it.
  std::string_view rest = line.size() > 12 ? line.substr(12) : std::string_view();
  size_t i = 0;
  while (i < rest.size() && !is_digit(rest[i])) ++i;
  if (i >= rest.size()) return false;
  // The count is held at UINT32_MAX instead of wrapping when the digits exceed it.
  uint64_t n = 0;
  while (i < rest.size() && is_digit(rest[i])) n = std::min<uint64_t>(n * 10 + (rest[i++] - '0'), UINT32_MAX);
  count = static_cast<uint32_t>(n);
  duration = log_duration_from_text(rest.substr(i));
  return true;
}

void add_first_line(const ILogEventPtr& item, std::string_view rest) {
  // A leading box is a flag, not text: "[x] done" adds "done" with true, "[ ] done" adds it with
  // false.
  if (rest.starts_with("[ ]") || rest.starts_with("[x]")) {
    item->AddLogText(trimmed(rest.substr(3)), rest[1] == 'x');
  } else if (!rest.empty()) {
    item->AddLogText(rest);
  }
}

}  // namespace

bool log_load_from_text(const ILogGroupPtr& group, TStream& pstream, const std::string& aName) {
  auto base = std::dynamic_pointer_cast<TLogGroup>(group);
  if (!base) return false;
  base->Setgroup_id(aName);

  // `lines`, the records and the pieces cut from them are views into this string, so it has to
  // live until the function returns.
  const std::string text = pstream.AsString(EStreamEncoding::esDetect);
  const std::vector<std::string_view> lines = split_lines(text);

  std::string name = unquoted(header_value(lines, ":std_log"));
  if (name.empty()) name = unquoted(header_value(lines, ":crash_log"));
  // An empty value counts like a missing line, so a bare ":std_log=" also ends up here.
  if (name.empty()) return log_legacy_load_from_text(group, pstream);

  TLogFormatSettings fs;
  fs.LongDateFormat = without_double_quotes(header_value(lines, ":LongDateFormat"));
  fs.ShortDateFormat = without_double_quotes(header_value(lines, ":ShortDateFormat"));
  fs.LongTimeFormat = without_double_quotes(header_value(lines, ":LongTimeFormat"));
  fs.ShortTimeFormat = without_double_quotes(header_value(lines, ":ShortTimeFormat"));
  int64_t indent = 4;
  if (!decimal(trimmed(header_value(lines, ":group_indent")), indent)) indent = 4;
  const bool bottom_up = same_text(trimmed(header_value(lines, ":most_recent")), "first");
  // Without an ":event_header" line there are no columns: each record's whole first line is then
  // text and its kind stays LK_DEBUG.
  const std::vector<TColumn> columns = template_columns(unquoted(header_value(lines, ":event_header")));

  TDateTime D = base->Getwhen();
  date_from_name(name, D);

  // Only a log read into the program's own tree is the program's: the
  // records of a log read to be shown reach no dispatcher of this run.
  ILogRootPtr root;
  const bool program_log = base->have_root(root) && log_same_object(root, log_root());
  const auto commit = [program_log](const ILogEventPtr& item) {
    auto* const event = dynamic_cast<TLogEvent*>(item.get());
    if (program_log || !event)
      item->commit();
    else
      event->commit_unlisted();
  };
  // Records are attached as they were written, without merging a repeat:
  // the writer wrote a repeat once with its count.
  const auto attach = [](const ILogGroupPtr& into, const ILogEventPtr& item) {
    if (auto* const target = dynamic_cast<TLogGroup*>(into.get()))
      target->item_attach(item);
    else
      into->item_add(item, true);
  };

  // The target group may itself lie deep in a tree; nesting in the file is measured from its
  // depth.
  const int32_t base_depth = base->Getdepth();
  ILogGroupPtr current = group;
  ILogEventPtr item;
  // The least indentation that keeps a record inside `current`; 0 while no group has been opened.
  int64_t limit = 0;
  for (const TRecord& record : records_of(lines, bottom_up)) {
    // Moves the clock on for each record, so records whose time can't be read still get rising
    // times.
    D += kOneMs;
    Tlog_kind kind = Tlog_kind::LK_DEBUG;
    for (const TColumn& col : columns) {
      const std::string_view value = trimmed(char_substr(record.first, col.pos, col.width));
      if (col.info == Log_info_item::lii_type) {
        kind = kind_of_caption(value);
      } else if (col.info == Log_info_item::lii_time) {
        // The parser replaces the time of day of this copy, and the date carried in `D` stays.
        TDateTime t = D;
        if (log_parse_date_time(fs.LongTimeFormat, value, t) || log_parse_date_time(fs.ShortTimeFormat, value, t))
          D = t;
        else
          D += kOneMs;
      }
    }
    std::string_view rest =
        columns.empty() ? record.first
                        : record.first.substr(char_offset(record.first, columns.back().pos + columns.back().width));
    // The blanks after the last column are the group indentation; they are counted before they are
    // cut off, as they decide the nesting below.
    size_t blanks = 0;
    while (blanks < rest.size() && rest[blanks] == ' ') ++blanks;
    rest.remove_prefix(blanks);

    // Every group that the indentation leaves is closed.
    while (static_cast<int64_t>(blanks) < limit && !log_same_object(current, group)) {
      // A group is committed when the first record outside it appears, after its children have
      // been attached.
      commit(current);
      ILogGroupPtr parent = current->Getparent();
      if (!parent) break;
      current = std::move(parent);
      limit -= indent;
    }

    if (kind == Tlog_kind::LK_GROUP) {
      auto g = TLogGroup::CreateDefered(D);
      attach(current, g);
      current = g;
      // Lets the shared code below add the record's text and continuation lines to the group
      // itself.
      item = g;
      // A group one level below the base with an indent of 4 gives (1 + 1) * 4 = 8: a next record
      // with 8 blanks stays inside, one with 4 closes the group.
      limit = static_cast<int64_t>(g->Getdepth() - base_depth + 1) * indent;
    } else {
      item = TLogEvent::CreateDefered(kind, D);
      attach(current, item);
    }

    add_first_line(item, rest);
    for (std::string_view more : record.more) {
      const std::string_view line = trimmed(more);
      uint32_t count = 0;
      TDateTime duration = 0;
      // A repeat line becomes the item's count and duration; one without digits is kept as
      // ordinary text.
      if (repeat_line(line, count, duration))
        item->set_repeat(count, duration);
      else
        item->AddLogText(line);
    }
    // An event is committed once all its lines are in; a group just opened is left uncommitted, as
    // its children are still to come.
    if (!log_same_object(item, current)) commit(item);
  }
  // Commits the group that is still current when the records run out, which is the caller's own
  // group when no other is open.
  if (current) commit(current);
  return true;
}

}  // namespace zuv
