// The header template of events and the small texts of the log: dates,
// durations, megabytes, exception records.
#include <cmath>
#include <memory>
#include <mutex>

#include "core/text/format.h"
#include "core/files/format_args.h"
#include "core/text/international.h"
#include "core/log/log_objects_classes.h"
#include "core/text/text_services.h"
#include "core/text/utils_bytestring.h"
#include "core/log/log_dispatchers.h"
#include "core/platform/caught.h"

namespace zuv {

// Entries are found by position: compile_template stores a token's index, which is then used both
// as a Log_info_item and as an index here. The enumeration, the tokens and this table must keep
// the same order. A width of 0 means that the value is not padded.
const std::array<log_item_fmt, 36> log_item_fmt_table = {{
    {"index", 6},
    {"depth", 2},
    {"indent", 0},
    {"group", 12},
    {"category", 8},
    {"id", 6},
    {"thread_id", 4},
    {"type", 12},
    {"ticks", 19},
    {"ticks_relative", 19},
    {"date", 10},
    {"date_short", 7},
    {"time", 12},
    {"time_short", 8},
    {"time_relative", 12},
    {"last_date", 10},
    {"last_date_short", 6},
    {"last_time", 12},
    {"last_time_short", 8},
    {"last_time_relative", 12},
    {"duration", 0},
    {"repeat_count", 6},
    {"add_count", 6},
    {"text", 0},
    {"text_indent", 0},
    {"pid", 4},
    {"module", 0},
    {"context", 0},
    {"child_count", 6},
    {"chrono_microseconds", 10},
    {"chrono_milliseconds", 7},
    {"chrono_seconds", 4},
    {"chrono_time", 12},
    {"chrono_time_short", 8},
    {"chrono_percent", 6},
    {"", 0},
}};

namespace {

constexpr double kTicksPerDay = static_cast<double>(THRTimeStamp::TicksPerSecond) * 86400.0;
constexpr int64_t kMsPerDay = 86400000;

struct TDecoded {
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  // Moves day 0 to 1 March of year 0, so a leap day is the last day of its counting year. Day 0
  // becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of the year, which
  // gives 1 January 1970.
  z += 719468;
  // Integer division cuts toward zero, so a negative day is lowered first: -1 must fall in era -1,
  // not 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March as 0, so 10 and 11 are January and February. These belong to the
  // next calendar year, hence the 1 added below.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// Whole days and the rest in milliseconds, rounded; a rest that rounds to a
// whole day is carried into the days.
void split_days(double value, int64_t& days, int64_t& ms) {
  // floor keeps the rest positive for times before day 0: -0.25 is day -1 and 64800000 ms, which
  // is 18:00.
  days = static_cast<int64_t>(std::floor(value));
  ms = std::llround((value - static_cast<double>(days)) * kMsPerDay);
  // A value of 0.9999999999 rounds to 86400000 ms. Without the carry it would read as hour 24 of
  // day 0 instead of midnight of day 1.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++days;
  }
}

TDecoded decode(TDateTime value) {
  TDecoded r;
  // The test also keeps the cast to whole days within range; a NaN or an infinity has no such
  // number.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) value = 0;  // beyond year 9999: the epoch
  int64_t days = 0, ms = 0;
  split_days(value, days, ms);
  civil_from_days(days - 25569, r.year, r.month, r.day);  // 25569: 1970-01-01
  // For instance 3661001 ms is 1 hour, 1 minute, 1 second and 1 ms.
  r.hour = ms / 3600000;
  r.minute = ms / 60000 % 60;
  r.second = ms / 1000 % 60;
  r.msec = ms % 1000;
  return r;
}

std::string padded(int64_t value, int digits) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Rounded to 4 significant digits, written with 2 decimals and thousands
// separators.
std::string percent_text(double value, const TLogFormatSettings& fs) {
  if (!std::isfinite(value)) value = 0;
  double rounded = value;
  // Zero has no logarithm and needs no rounding.
  if (value != 0) {
    // The number of digits before the point sets the scale: 123.456 has 3, is scaled by 10 to
    // 1234.56, rounds to 1235 and becomes 123.5.
    const int digits = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
    const double scale = std::pow(10.0, 4 - digits);
    rounded = std::round(value * scale) / scale;
  }
  std::string text = zuv::format("%n", rounded);
  // Both separators are exchanged in one pass. With two passes, a locale that writes 1.234,50
  // would have its new characters replaced again.
  for (char& c : text) {
    if (c == ',')
      c = fs.ThousandSeparator;
    else if (c == '.')
      c = fs.DecimalSeparator;
  }
  return text;
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A header template cut into literal text and placeholders. Placeholders
// are "{name}" and no name holds a brace, so two of them can neither start at
// the same place nor overlap: the leftmost one found is the one replaced.
struct TTemplatePiece {
  int item = -1;  // a Log_info_item, or -1 for literal text
  // Where the piece begins in the template; preprocess_at uses it to copy the unrendered rest.
  size_t position = 0;
  std::string literal;
};

// "[{id}] " gives three pieces: "[" at 0, the placeholder at 1 and "] " at 5.
std::vector<TTemplatePiece> compile_template(const std::string& fmt) {
  const std::vector<std::string>& tokens = log_placeholder_tokens();
  std::vector<TTemplatePiece> pieces;
  std::string literal;
  size_t literal_start = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    int found = -1;
    if (fmt[i] == '{') {
      for (size_t t = 0; t < tokens.size(); ++t) {
        if (fmt.compare(i, tokens[t].size(), tokens[t]) == 0) {
          found = static_cast<int>(t);
          break;
        }
      }
    }
    // A brace that starts no known token is ordinary text, so "{foo}" comes out unchanged.
    if (found < 0) {
      if (literal.empty()) literal_start = i;
      literal += fmt[i++];
      continue;
    }
    if (!literal.empty()) pieces.push_back({-1, literal_start, std::move(literal)});
    // A string that was moved from has an unspecified value, so it is emptied before the next
    // literal is gathered.
    literal.clear();
    pieces.push_back({found, i, {}});
    i += tokens[static_cast<size_t>(found)].size();
  }
  if (!literal.empty()) pieces.push_back({-1, literal_start, std::move(literal)});
  return pieces;
}

// The pieces of `fmt`, kept for the next call on this thread: a dispatcher's
// worker renders every record with the same template.
const std::vector<TTemplatePiece>& compiled_template(const std::string& fmt) {
  // Each thread has its own copy, so no lock is needed. The returned reference shows other pieces
  // once this thread asks for another template.
  thread_local std::string last_fmt;
  thread_local std::vector<TTemplatePiece> last_pieces;
  // Needed for the first call, when last_fmt is still empty and would equal an empty template.
  thread_local bool compiled = false;
  if (!compiled || last_fmt != fmt) {
    last_pieces = compile_template(fmt);
    last_fmt = fmt;
    compiled = true;
  }
  return last_pieces;
}

}  // namespace

std::string log_format_date_time(std::string_view fmt, TDateTime value) {
  const TDecoded d = decode(value);
  std::string out;
  log_walk_date_pattern(fmt, [&](const TLogDatePatternStep& s) {
    const auto number = [&](int64_t v, size_t digits) {
      // Just the full count is padded: March is 03 for "mm" and 3 for "m".
      out += s.count == digits ? padded(v, static_cast<int>(digits)) : std::to_string(v);
    };
    switch (s.field) {
      // Three or more letters give the full year, fewer give two digits: 2024 or 24.
      case 'y': out += s.count >= 3 ? padded(d.year, 4) : padded(d.year % 100, 2); break;
      case 'm':
        if (s.count >= 3)
          out += kLogMonthNames[static_cast<size_t>((d.month + 11) % 12)];
        else
          number(d.month, 2);
        break;
      case 'd': number(d.day, 2); break;
      case 'h': number(d.hour, 2); break;
      case 'n': number(d.minute, 2); break;
      case 's': number(d.second, 2); break;
      case 'z': number(d.msec, 3); break;
      default: out.append(s.literal); break;
    }
    return true;
  });
  return out;
}

std::string log_duration_text(TDateTime span) {
  // The sign is dropped, and a span that is not finite or is too large counts as none and gives "0
  // second".
  const double magnitude = std::isfinite(span) && std::fabs(span) < 1.0e12 ? std::fabs(span) : 0.0;
  int64_t days = 0, ms = 0;
  split_days(magnitude, days, ms);
  const int64_t hours = ms / 3600000;
  const int64_t minutes = ms / 60000 % 60;
  const int64_t seconds = ms / 1000 % 60;
  const int64_t millis = ms % 1000;
  std::string text;
  // The parts are found from the smallest up, so each new one goes in front: 1.5 days first puts
  // "12 hour(s)", then "1 day(s)" before it.
  const auto put_front = [&text](const std::string& part) { text = text.empty() ? part : part + " " + text; };
  if (millis != 0) put_front(zuv::format("%d millisecond(s)", millis));
  if (seconds != 0 && magnitude >= 1.0 / 86400) put_front(zuv::format("%d second(s)", seconds));
  if (minutes != 0 && magnitude >= 1.0 / 1440) put_front(zuv::format("%d minute(s)", minutes));
  if (hours != 0 && magnitude >= 1.0 / 24) put_front(zuv::format("%d hour(s)", hours));
  if (days != 0) put_front(zuv::format("%d day(s)", days));
  return text.empty() ? "0 second" : text;
}

TDateTime log_duration_from_text(std::string_view text) {
  // The letters of the text are folded but those of word are not, so word must be lower case.
  const auto starts_with = [](std::string_view s, std::string_view word) {
    if (s.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (lower(s[i]) != word[i]) return false;
    return true;
  };
  TDateTime result = 0;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && !(text[i] >= '0' && text[i] <= '9')) ++i;
    if (i >= text.size()) break;
    // A double, so that a long run of digits cannot overflow an integer.
    double n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = n * 10 + (text[i++] - '0');
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // A number with nothing after it has no unit and adds nothing.
    if (i >= text.size()) break;
    const std::string_view rest = text.substr(i);
    // "millisecond" before "minute": both begin with "mi".
    if (starts_with(rest, "day")) {
      result += n;
    } else if (starts_with(rest, "hour")) {
      result += n / 24;
    } else if (starts_with(rest, "minute")) {
      result += n / 1440;
    } else if (starts_with(rest, "second")) {
      result += n / 86400;
    } else if (starts_with(rest, "millisecond")) {
      result += n / 86400000;
      // Milliseconds are the last part log_duration_text writes, so reading ends here. An unknown
      // unit ends it too, and the sum so far is returned.
      break;
    } else {
      break;
    }
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
  }
  return result;
}

std::string log_megabytes_text(int64_t bytes) {
  // Whole megabytes, cut and not rounded: 1572864 bytes, one and a half, give 1. Smaller amounts
  // take the path below and show a fraction.
  if (bytes >= 1048576) return zuv::format("%u %s", bytes / 1048576, "Mb.");
  std::string number = zuv::format("%1.2g", static_cast<double>(bytes) / 1048576.0);
  const std::string decimal = text_services()->decimal_separator(user_default_locale_id());
  const size_t dot = number.find('.');
  // Only the point is exchanged, and it stays when the locale names no separator.
  if (!decimal.empty() && dot != std::string::npos) number.replace(dot, 1, decimal);
  return number + " Mb.";
}

std::string log_exception_record_text(const TExceptionRecord& rec) {
  return zuv::format("Exception:code=0x%.8Xh,flags=%u,address=0x%Xh,nb_parameters=%u", rec.ExceptionCode,
                     rec.ExceptionFlags, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rec.ExceptionAddress)),
                     rec.NumberParameters);
}

// ---------------------------------------------------------------------------

TLogEvent::TTreePlace TLogEvent::tree_place() {
  // One climb collects the parent, the root and the depth, which is the number of groups above the
  // event: 2 for an event in a group directly under the root.
  TTreePlace place;
  // Only a root (a final class) answers to the root's type id.
  if (TypeId() == kTypeId_TLogRoot) find_root(place.root);
  place.parent = Getparent();
  for (ILogGroupPtr p = place.parent; p; p = p->Getparent()) {
    ++place.depth;
    const ILogGroup& group = *p;
    // Comparing exact types is enough because TLogRoot is final. Once a root is known, later steps
    // just count.
    if (!place.root && typeid(group) == typeid(TLogRoot)) p->have_root(place.root);
  }
  return place;
}

std::string TLogEvent::preprocess(const std::string& fmt, bool use_width, const std::string& line_separator) {
  // Returns before tree_place, as an empty template needs no climb.
  if (fmt.empty()) return {};
  return preprocess_at(tree_place(), fmt, use_width, line_separator);
}

std::string TLogEvent::preprocess_at(const TTreePlace& place, const std::string& fmt, bool use_width,
                                     const std::string& line_separator) {
  if (fmt.empty()) return {};
  const ILogRootPtr& root = place.root;
  // An event outside a tree still renders, with the default formats and an indentation of 4.
  TLogFormatSettings fs = root ? root->Getformat_settings() : log_default_format_settings();
  const int32_t group_indent = root ? root->Getgroup_indent() : 4;

  // The event's own values, read once under its lock; what the parent, the
  // root or a group's children give is asked afterwards, outside it.
  struct {
    Tlog_kind kind;
    TDateTime when;
    int64_t when_ticks, last_ticks;
    std::string category;
    ILogContextPtr context;
    std::vector<ILogTextFormatEntryPtr> texts;
  } snap;
  const std::vector<TTemplatePiece>& pieces = compiled_template(fmt);
  // The lines are copied only for a template that shows them (a record
  // header shows the time and the kind).
  const bool needs_texts = std::any_of(pieces.begin(), pieces.end(), [](const TTemplatePiece& piece) {
    using enum Log_info_item;
    const auto item = static_cast<Log_info_item>(piece.item);
    return piece.item >= 0 && (item == lii_text || item == lii_indent_text || item == lii_add_count);
  });
  {
    // The lock covers just this copy; the calls made by value() below run without it.
    std::shared_lock lock(FMrew);
    snap = {Flog_type.load(), Fwhen, Fwhen_ticks, Flast_ticks, FCategory, FContext, {}};
    if (needs_texts) snap.texts.assign(FTexts.begin(), FTexts.end());
  }
  // There is no second date in the event: the last time is the first one plus the distance in
  // ticks, turned into days. Ticks worth 12 hours add 0.5.
  const TDateTime last_when =
      snap.when + static_cast<double>(log_ticks_span(snap.last_ticks, snap.when_ticks)) / kTicksPerDay;
  const ILogGroupPtr& parent = place.parent;
  const auto prefix = [&] { return snap.context ? snap.context->Getprefix() : std::string(); };
  const auto text = [&](int32_t indent) {
    return prefix() + TRawByteStringHelper::Join(render_lines(snap.texts, indent, false), line_separator);
  };
  // Called once for each placeholder in the template, so what the template does not show is not
  // asked for.
  const auto value = [&](Log_info_item item) -> std::string {
    using enum Log_info_item;
    switch (item) {
      // An event without a parent has no place in a list and shows -1.
      case lii_index: return std::to_string(parent ? parent->event_index(self_event()) : -1);
      case lii_depth: return std::to_string(place.depth);
      // A negative indentation is raised to 0, since the cast would make it a huge length. Depth 2
      // with an indentation of 4 gives 8 spaces.
      case lii_indent: return std::string(static_cast<size_t>(std::max(0, place.depth * group_indent)), ' ');
      case lii_group: return parent ? parent->Getgroup_id() : std::string();
      case lii_category: return snap.category;
      case lii_id: return std::to_string(Getuid());
      case lii_thread_id: return std::to_string(static_cast<int64_t>(Getthread_id()));
      case lii_type: return log_kind_caption(snap.kind);
      case lii_ticks: return std::to_string(snap.when_ticks);
      case lii_ticks_relative:
        // Without a parent the distance is taken from 0, so the event's own ticks are shown.
        return std::to_string(log_ticks_span(snap.when_ticks, parent ? parent->Getticks() : 0));
      case lii_date: return log_format_date_time(fs.LongDateFormat, snap.when);
      case lii_date_short: return log_format_date_time(fs.ShortDateFormat, snap.when);
      case lii_time: return log_format_date_time(fs.LongTimeFormat, snap.when);
      case lii_time_short: return log_format_date_time(fs.ShortTimeFormat, snap.when);
      case lii_time_relative: return log_duration_text(snap.when - (parent ? parent->Getwhen() : 0));
      case lii_last_date: return log_format_date_time(fs.LongDateFormat, last_when);
      case lii_last_date_short: return log_format_date_time(fs.ShortDateFormat, last_when);
      case lii_last_time: return log_format_date_time(fs.LongTimeFormat, last_when);
      case lii_last_time_short: return log_format_date_time(fs.ShortTimeFormat, last_when);
      case lii_last_time_relative: return log_duration_text(last_when - (parent ? parent->Getwhen() : 0));
      case lii_duration: return log_duration_text(last_when - snap.when);
      case lii_repeat_count: return std::to_string(Getrepeat_count());
      case lii_add_count: return std::to_string(snap.texts.size());
      case lii_text: return text(0);
      case lii_indent_text: return text(2);
      case lii_pid: return std::to_string(log_process_id());
      case lii_module: return base_name(log_module_name());
      case lii_context: return prefix();
      case lii_child_count: return std::to_string(Getchild_count());
      case lii_chrono_microseconds:
        // Microseconds are rounded, while milliseconds and seconds below are cut: 1999999 ticks
        // show as 2000 and as 1.
        return std::to_string(static_cast<int64_t>(std::nearbyint(static_cast<double>(Getchrono_elapsed_ticks()) / 1000.0)));
      case lii_chrono_milliseconds: return std::to_string(Getchrono_elapsed_ticks() / 1000000);
      case lii_chrono_seconds: return std::to_string(Getchrono_elapsed_ticks() / THRTimeStamp::TicksPerSecond);
      case lii_chrono_time: return THRTimeStamp{Getchrono_elapsed_ticks()}.ToStringMs();
      case lii_chrono_time_short: return THRTimeStamp{Getchrono_elapsed_ticks()}.ToString();
      case lii_chrono_percent: return percent_text(Getchrono_percent(), fs);
      default: return {};
    }
  };
  std::string out;
  for (const TTemplatePiece& piece : pieces) {
    if (piece.item < 0) {
      out += piece.literal;
      continue;
    }
    std::string replacement;
    try {
      replacement = value(static_cast<Log_info_item>(piece.item));
    } catch (const std::exception&) {
      // A value that fails with a standard exception becomes empty but is still padded below, so
      // the later columns keep their places.
      replacement.clear();
    } catch (...) {
      // Anything else leaves this placeholder and the rest as they stand,
      // told on standard error: the log cannot report through itself.
      log_report_to_stderr("Log template", caught_text());
      // Copies the template from this placeholder to its end, with the later placeholders
      // unrendered too.
      out.append(fmt, piece.position, std::string::npos);
      return out;
    }
    const int32_t width = log_item_fmt_table[static_cast<size_t>(piece.item)].width;
    if (use_width && width > 0) replacement = align_text(replacement, static_cast<size_t>(width), TaLeft, " ");
    out += replacement;
  }
  return out;
}

}  // namespace zuv
