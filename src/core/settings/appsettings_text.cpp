/*
 * Turns setting text into integers, floats, booleans and date-times, and setting values back into
 * text. Each parser has to consume the whole text and answers false otherwise, so a caller can try
 * one form after another; blanks are not trimmed. The boolean parser tries the number parser
 * first, and the date-time parser tries a bare time before a date. Nothing is kept between calls.
 */
#include <charconv>
#include <chrono>
#include <cmath>

#include "core/text/enum_texts.h"
#include "core/settings/appsettings_private.h"
#include "core/text/utils_bytestring.h"
#include "core/text/value_conversions.h"

namespace zuv::settings_detail {

namespace {

// Reads digits into `value` while they last; how many were read.
size_t read_digits(std::string_view text, size_t pos, int& value) {
  size_t n = 0;
  value = 0;
  // The limit of nine digits keeps the value at 999999999 or below, so int cannot overflow;
  // callers reject fields that are too long by the returned count.
  while (pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9' && n < 9) {
    value = value * 10 + (text[pos + n] - '0');
    ++n;
  }
  return n;
}

// "hh:nn[:ss[.zzz]]" from `pos` to the end, as a fraction of a day.
bool read_time(std::string_view text, size_t pos, double& fraction) {
  int hour = 0, minute = 0, second = 0, milli = 0;
  size_t n = read_digits(text, pos, hour);
  if (n == 0 || n > 2) return false;
  pos += n;
  if (pos >= text.size() || text[pos] != ':') return false;
  n = read_digits(text, ++pos, minute);
  if (n == 0 || n > 2) return false;
  pos += n;
  if (pos < text.size() && text[pos] == ':') {
    n = read_digits(text, ++pos, second);
    if (n == 0 || n > 2) return false;
    pos += n;
    if (pos < text.size() && text[pos] == '.') {
      n = read_digits(text, ++pos, milli);
      if (n == 0 || n > 3) return false;
      pos += n;
    }
  }
  if (pos != text.size() || hour > 23 || minute > 59 || second > 59) return false;
  // Written only on success: text_to_datetime relies on a failed first try leaving its fraction at
  // 0. "6:30" gives 23400000 / 86400000, about 0.2708.
  fraction = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + milli) / 86400000.0;
  return true;
}

}  // namespace

bool text_to_int64(std::string_view text, int64_t& value) {
  // std::from_chars takes no plus sign, so one is removed first. On false, value may still have
  // been written: "12x" stores 12.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return ec == std::errc() && end == text.data() + text.size();
}

bool text_to_uint64(std::string_view text, uint64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return ec == std::errc() && end == text.data() + text.size();
}

bool text_to_double(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars also reads "inf" and "nan", which the last test refuses.
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

bool text_to_boolean(std::string_view text, bool& value) {
  double number;
  if (text_to_double(text, number)) {
    value = number != 0;
    return true;
  }
  const std::string lower = ascii_lower(text);
  if (lower == "true" || lower == "false") {
    value = lower == "true";
    return true;
  }
  return false;
}

bool text_to_datetime(std::string_view text, TDateTime& value) {
  double fraction = 0;
  if (read_time(text, 0, fraction)) {
    value = fraction;
    return true;
  }
  int month = 0, day = 0, year = 0;
  size_t pos = 0;
  size_t n = read_digits(text, pos, month);
  if (n == 0 || n > 2) return false;
  pos += n;
  if (pos >= text.size() || text[pos] != '/') return false;
  n = read_digits(text, ++pos, day);
  if (n == 0 || n > 2) return false;
  pos += n;
  if (pos >= text.size() || text[pos] != '/') return false;
  n = read_digits(text, ++pos, year);
  if (n == 0 || n > 4) return false;
  pos += n;
  if (pos < text.size()) {
    if (text[pos] != ' ' || !read_time(text, pos + 1, fraction)) return false;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // ok() refuses days such as 02/30 but accepts year 0, hence the second test.
  if (!date.ok() || year < 1) return false;
  const auto days = (sys_days(date) - sys_days(std::chrono::year(1899) / December / 30)).count();
  // Day 0 is 12/30/1899, and before it the time part counts away from zero: 12/29/1899 06:00
  // becomes -1.25, while 01/01/1900 06:00 becomes 2.25.
  value = static_cast<double>(days) + (days < 0 ? -fraction : fraction);
  return true;
}

std::string value_text(const TValue& value) {
  if (value.Kind() == TTypeKind::tkEnumeration) {
    // An ordinal for which no name is found falls through to the general conversion.
    const std::string name = enum_to_string(value.Data(), value.TypeInfo());
    if (!name.empty()) return name;
  }
  return tvalue_to_string(value, false);
}

bool is_text_kind(TTypeKind kind) {
  return kind == TTypeKind::tkString || kind == TTypeKind::tkLString || kind == TTypeKind::tkWString ||
         kind == TTypeKind::tkUString;
}

}  // namespace zuv::settings_detail
