// Integer parsing of zero-terminated UTF-16 text.
#include <unicode/uchar.h>

#include <limits>
#include <type_traits>

#include "core/primitives/string_primitives.h"

namespace zuv {

namespace {

bool is_white_space(char16_t u) noexcept {
  if ((u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0) return true;
  // Settles the rest of Latin-1 without a category lookup. The terminating zero ends here as well,
  // so skipping white space stops at the end of the text.
  if (u <= 0xFF) return false;
  const int8_t category = u_charType(u);
  return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

// Digit value of a unit, or 36 for a unit that is no digit.
int digit_value(char16_t u) noexcept {
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'A' && u <= u'Z') return u - u'A' + 10;
  if (u >= u'a' && u <= u'z') return u - u'a' + 10;
  return 36;
}

// `base` may be at most 36, as `digit_value` marks non-digits, the terminator included, with 36. A
// null text returns 0 and leaves `*end` unwritten.
template <typename T>
T parse_integer(const char16_t* text, const char16_t** end, int32_t base) noexcept {
  using U = std::make_unsigned_t<T>;
  if (text == nullptr) return 0;
  const char16_t* p = text;
  while (is_white_space(*p)) ++p;
  bool negative = false;
  if (*p == u'-') {
    negative = true;
    ++p;
  } else if (*p == u'+') {
    ++p;
  }
  if (base == 0 || base == 16) {
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
      p += 2;
      base = 16;
    } else if (p[0] == u'$') {
      p += 1;
      base = 16;
    }
  }
  // The leading 0 is not skipped, so a lone "0" still counts as a digit.
  if (base == 0) base = *p == u'0' ? 8 : 10;

  const U limit = negative ? U{1} << (std::numeric_limits<U>::digits - 1)
                           : static_cast<U>(std::numeric_limits<T>::max());
  // Keeps the divisions below defined for a negative base, for which the loop stops at the first
  // unit.
  const U ubase = base > 0 ? static_cast<U>(base) : 1;
  const U cutoff = limit / ubase;
  const U cutlim = limit % ubase;
  U magnitude = 0;
  bool overflow = false;
  bool any = false;
  for (;; ++p) {
    const int d = digit_value(*p);
    if (d >= base) break;
    any = true;
    const U ud = static_cast<U>(d);
    // For int32_t in base 10 the cutoff is 214748364 and the last digit may be 7, or 8 after a
    // minus sign. After an overflow the digits are still consumed, so `*end` lands behind them
    // all.
    if (overflow || magnitude > cutoff || (magnitude == cutoff && ud > cutlim)) {
      overflow = true;
    } else {
      magnitude = magnitude * ubase + ud;
    }
  }
  if (end != nullptr) *end = any ? p : text;
  if (overflow) return negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  return negative ? static_cast<T>(U{0} - magnitude) : static_cast<T>(magnitude);
}

}  // namespace

int32_t strtol_w(const char16_t* text, const char16_t** end, int32_t base) {
  return parse_integer<int32_t>(text, end, base);
}

int64_t strtoll_w(const char16_t* text, const char16_t** end, int32_t base) {
  return parse_integer<int64_t>(text, end, base);
}

}  // namespace zuv
