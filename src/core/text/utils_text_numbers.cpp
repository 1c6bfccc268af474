/*
 * Reads integers, floating-point numbers and Booleans strictly, with std::from_chars doing the
 * conversion. Signs and prefixes are taken off by hand first, and a value counts only if the
 * conversion ends exactly at the end of the text. Integers pass through an unsigned 64-bit
 * magnitude that is then fitted to the target type; Booleans try the number reader before the
 * words. Targets are written only on success.
 */
#include "core/text/utils_text_numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zuv {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The magnitude and sign of an integer text; `hex` tells how it was written.
bool read_integer(std::string_view s, uint64_t& magnitude, bool& negative, bool& hex) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  hex = false;
  // A bare "0x" fails the length test below and is read as decimal, where the "x" left over
  // refuses it.
  if (!s.empty() && (s.front() == '$' || s.front() == 'x' || s.front() == 'X')) {
    hex = true;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = true;
    s.remove_prefix(2);
  }
  // This refuses a second sign, as in "+-5" or "$-1", and a prefix or sign with nothing after it.
  if (s.empty() || s.front() == '+' || s.front() == '-') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, hex ? 16 : 10);
  return ec == std::errc() && end == s.data() + s.size();
}

template <class T>
bool read_signed(std::string_view text, T& value) {
  using U = std::make_unsigned_t<T>;
  uint64_t magnitude = 0;
  bool negative = false, hex = false;
  if (!read_integer(text, magnitude, negative, hex)) return false;
  if (hex) {
    if (magnitude > std::numeric_limits<U>::max()) return false;
    const U bits = static_cast<U>(magnitude);
    // Hexadecimal digits are a bit pattern, and a minus negates it modulo the type's width: as 32
    // bits "-$1" becomes $FFFFFFFF, which is -1.
    value = static_cast<T>(negative ? static_cast<U>(U(0) - bits) : bits);
    return true;
  }
  // The negative side reaches one further: for 32 bits 2147483647 is the limit without a minus and
  // 2147483648 with one.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return false;
  // The negation is done unsigned because the lowest value has no positive counterpart in T, and
  // negating it there would overflow.
  value = negative ? static_cast<T>(U(0) - static_cast<U>(magnitude)) : static_cast<T>(magnitude);
  return true;
}

}  // namespace

bool text_to_int32(std::string_view text, int32_t& value) { return read_signed(text, value); }
bool text_to_int64(std::string_view text, int64_t& value) { return read_signed(text, value); }

bool text_to_float(std::string_view text, double& value) {
  std::string_view s = trim_blanks(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Only the plain decimal grammar: from_chars would also take "nan", "inf"
  // and hexadecimal floats.
  size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // A lone "." or an exponent without a number before it ends here.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t first = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == first) return false;
  }
  if (i != s.size()) return false;
  // from_chars takes no "+" in the exponent's place either way, but does take
  // "5." and ".5"; a leading "+" was removed above.
  double parsed = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed, std::chars_format::general);
  // A text can pass the grammar and still be out of range, such as "1e999".
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(parsed)) return false;
  value = negative ? -parsed : parsed;
  return true;
}

bool text_to_boolean(std::string_view text, bool& value) {
  double number = 0;
  // Numbers go first, so "0.0" and "-0" are false and "2" is true.
  if (text_to_float(text, number)) {
    value = number != 0;
    return true;
  }
  const std::string_view s = trim_blanks(text);
  auto same = [&](std::string_view word) {
    // Equal lengths keep word[i] in range. Only the text is folded, so `word` must be given in
    // lower case.
    if (s.size() != word.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  if (same("true")) {
    value = true;
    return true;
  }
  if (same("false")) {
    value = false;
    return true;
  }
  return false;
}

}  // namespace zuv
