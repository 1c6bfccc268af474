/*
 * Expands "%" specifications against a list of tagged arguments, and converts numbers, currency,
 * variants and UTF-8/UTF-16 text for that purpose and for direct callers. TFormatter copies
 * literal text and parses each specification, the arg_to_ functions turn the selected argument
 * into an integer, float, text or address, and the append_ functions write it at the end of the
 * output. Padding comes last, because it measures what the specification has just written. Float
 * output goes through fixed_digits or significant_digits, which round ties away from zero where
 * std::to_chars would round them to even. A format error raises EFormatError, and text already
 * appended by then stays in the output.
 */
#include "core/text/format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace zuv {

namespace {

constexpr int kMaxWidth = 65535;     // widths and precisions above are refused
constexpr int kMaxFloatDigits = 18;  // decimals of f/n/m, significant digits of e/g
constexpr int kDefaultFixedDecimals = 2;
constexpr int kDefaultSignificant = 15;
constexpr std::string_view kCurrencySymbol = "\xC2\xA4";  // ¤
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Quotes the whole format string, not only the specification that failed.
[[noreturn]] void raise_invalid(std::string_view fmt) {
  std::string message = "Format '";
  message += fmt;
  message += "' invalid or incompatible with argument";
  throw EFormatError(message);
}

[[noreturn]] void raise_missing(std::string_view fmt) {
  std::string message = "No argument for format '";
  message += fmt;
  message += "'";
  throw EFormatError(message);
}

// ---------------------------------------------------------------------------
// UTF-8 / UTF-16.

// Byte offset of the first `chars` characters of UTF-8 text.
size_t utf8_prefix_bytes(std::string_view text, size_t chars) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == chars) return i;
      ++seen;
    }
  }
  return text.size();
}

// A null pointer counts as empty text.
size_t u16_length(const char16_t* text) {
  size_t n = 0;
  if (text)
    while (text[n] != 0) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Numbers.

// Writes `value` in decimal (or upper-case hexadecimal) at the end of the
// buffer that ends at `end`; returns the first character.
char* put_unsigned(char* end, uint64_t value, bool hex) {
  char* p = end;
  if (hex) {
    do {
      *--p = kUpperHex[value & 0xF];
      value >>= 4;
    } while (value != 0);
  } else {
    do {
      *--p = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
  }
  return p;
}

// Adds one unit in the last place to a digit string (dots are passed over);
// returns true when a carry leaves the first digit (the caller prepends "1").
bool increment_digits(char* first, char* last) {
  for (char* p = last; p != first;) {
    --p;
    if (*p == '.') continue;
    if (*p == '9') {
      *p = '0';
    } else {
      ++*p;
      return false;
    }
  }
  return true;
}

template <class F>
std::to_chars_result to_chars_as(char* first, char* last, long double value, std::chars_format fmt,
                                 int precision) {
  return std::to_chars(first, last, static_cast<F>(value), fmt, precision);
}

// Calls to_chars on the cheaper type that holds the value exactly.
std::to_chars_result float_to_chars(char* first, char* last, long double value, std::chars_format fmt,
                                    int precision) {
  const double d = static_cast<double>(value);
  if (static_cast<long double>(d) == value)
    return to_chars_as<double>(first, last, value, fmt, precision);
  return to_chars_as<long double>(first, last, value, fmt, precision);
}

// True when the non-negative finite `value` lies exactly half-way between two
// numbers of `decimals` decimals, i.e. value × 2^(decimals+1) is an odd integer.
bool is_fixed_tie(long double value, int decimals) {
  const long double x = std::ldexp(value, decimals + 1);
  if (!(x < 0x1p64L)) return false;  // beyond the mantissa an integer is even
  return std::floor(x) == x && std::fmod(x, 2.0L) == 1.0L;
}

// Digits of a non-negative finite value as fixed text with `decimals`
// decimals ("123.45"), ties rounded away from zero. Answers the text length,
// or 0 when the integer part has more than 18 digits.
size_t fixed_digits(long double value, int decimals, char* buf, size_t size) {
  // Bounds the integer part to 19 digits before to_chars runs, so the caller's 64-byte buffer
  // suffices: one carry, 19 digits, a point and up to 19 decimals.
  if (value >= 1e19L) return 0;
  char* first = buf + 1;  // room for a carry
  std::to_chars_result r;
  // A tie is printed with one decimal more, which is exact and ends in 5. Cutting that digit and
  // incrementing rounds away from zero: 0.125 with two decimals goes "0.125", "0.12", "0.13". With
  // none, 9.5 goes "9.5", "9", "0" with a carry, then "10".
  if (is_fixed_tie(value, decimals)) {
    r = float_to_chars(first, buf + size, value, std::chars_format::fixed, decimals + 1);
    --r.ptr;  // drop the final 5
    if (decimals == 0) --r.ptr;  // and the point before it
    if (increment_digits(first, r.ptr)) *--first = '1';
  } else {
    r = float_to_chars(first, buf + size, value, std::chars_format::fixed, decimals);
  }
  const size_t length = static_cast<size_t>(r.ptr - first);
  const char* point = static_cast<const char*>(std::memchr(first, '.', length));
  const size_t integer_digits = point ? static_cast<size_t>(point - first) : length;
  // Checked after rounding, because a carry can add a digit: 999999999999999999.5 without decimals
  // becomes 1 followed by 18 zeros, which is 19 digits and so refused.
  if (integer_digits > static_cast<size_t>(kMaxFloatDigits)) return 0;
  // Closes the gap left for an unused carry, so that the text starts at `buf` for the caller.
  if (first != buf) std::memmove(buf, first, length);
  return length;
}

// Significant digits of a non-negative finite value: `digits` receives
// `significant` digits (ties rounded away from zero), the result is the
// decimal exponent of the first digit (value = d.ddd × 10^exponent).
int significant_digits(long double value, int significant, char* digits) {
  char buf[64];
  auto parse = [&](const char* end, int count) {
    // "d.ddde±xx" or "de±xx"
    int n = 0;
    const char* p = buf;
    for (; p != end && *p != 'e'; ++p)
      if (*p != '.') digits[n++] = *p;
    while (n < count) digits[n++] = '0';
    int exponent = 0;
    // std::from_chars accepts a minus but no plus sign, so a "+" is stepped over first.
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    return exponent;
  };
  // Zero has no leading significant digit; it is given exponent 0 and all-zero digits, which
  // append_general recognises.
  if (value == 0) {
    std::memset(digits, '0', static_cast<size_t>(significant));
    return 0;
  }
  // One digit more tells whether the value is an exact tie.
  auto r = float_to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, significant);
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)));
  // A final 5 may itself come from rounding, so the text must also read back as the same value
  // before it counts as a tie. 2.5 with one digit prints "2.5e+00", reads back as 2.5, and its 2
  // is raised to 3.
  if (e && e[-1] == '5') {
    long double back = 0;
    auto parsed = std::from_chars(buf, r.ptr, back);
    if (parsed.ec == std::errc() && back == value) {
      char wide[kMaxFloatDigits + 2];
      // Writes significant + 1 digits, so the arrays passed as `digits` need room for one more
      // than was asked for.
      int exponent = parse(r.ptr, significant + 1);
      std::memcpy(wide, digits, static_cast<size_t>(significant));
      // On a carry all digits were 9 and are now 0, so a leading 1 and a higher exponent complete
      // the number: 9.5 with one digit becomes 1 × 10^1.
      if (increment_digits(wide, wide + significant)) {
        wide[0] = '1';
        ++exponent;
      }
      std::memcpy(digits, wide, static_cast<size_t>(significant));
      return exponent;
    }
  }
  // Precision counts the digits after the point in scientific form, one less than the significant
  // digits.
  r = float_to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, significant - 1);
  return parse(r.ptr, significant);
}

// Zeros fill the exponent up to `min_digits`: 5 with a minimum of 3 and `plus` gives "E+005",
// while a minimum of 0 without `plus` gives "E5".
void append_exponent(std::string& out, int exponent, int min_digits, bool plus) {
  out += 'E';
  if (exponent < 0) {
    out += '-';
    exponent = -exponent;
  } else if (plus) {
    out += '+';
  }
  char buf[16];
  char* end = buf + sizeof buf;
  char* p = put_unsigned(end, static_cast<uint64_t>(exponent), false);
  for (int n = static_cast<int>(end - p); n < min_digits; ++n) out += '0';
  out.append(p, end);
}

// "-d.dddE+ddd" with `significant` digits.
void append_scientific(std::string& out, bool negative, long double magnitude, int significant) {
  char digits[kMaxFloatDigits + 2];
  const int exponent = significant_digits(magnitude, significant, digits);
  if (negative) out += '-';
  out += digits[0];
  if (significant > 1) {
    out += '.';
    out.append(digits + 1, static_cast<size_t>(significant - 1));
  }
  append_exponent(out, exponent, 3, true);
}

// Shortest of fixed and scientific with `significant` digits, trailing zeros
// removed; the exponent has at least `min_exponent_digits` digits.
void append_general(std::string& out, bool negative, long double magnitude, int significant,
                    int min_exponent_digits) {
  char digits[kMaxFloatDigits + 2];
  const int exponent = significant_digits(magnitude, significant, digits);
  int count = significant;
  while (count > 1 && digits[count - 1] == '0') --count;
  // Zero is written without a sign, so negative zero also gives "0".
  if (count == 1 && digits[0] == '0') {
    out += '0';
    return;
  }
  if (negative) out += '-';
  // Fixed form is used from exponent -5 up to significant - 1. With 15 digits, 0.00001 stays
  // "0.00001" and 10^15 turns scientific.
  if (exponent < significant && exponent >= -5) {
    if (exponent >= 0) {
      const int integer_digits = exponent + 1;
      // Trailing zeros were cut from `count`, so those inside the integer part are put back here:
      // 1500 has digits "15" and exponent 3, giving 1, 5, 0, 0.
      for (int i = 0; i < integer_digits; ++i) out += i < count ? digits[i] : '0';
      if (count > integer_digits) {
        out += '.';
        out.append(digits + integer_digits, static_cast<size_t>(count - integer_digits));
      }
    } else {
      out += "0.";
      // An exponent of -3 needs two zeros after the point: 0.0015 has digits "15" and becomes "0."
      // "00" "15".
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<size_t>(count));
    }
    return;
  }
  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits + 1, static_cast<size_t>(count - 1));
  }
  append_exponent(out, exponent, min_exponent_digits, false);
}

bool has_nonzero_digit(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] >= '1' && p[i] <= '9') return true;
  return false;
}

// Fixed text, with thousands separators when asked. A value beyond 18
// integer digits is written in scientific form.
void append_fixed(std::string& out, bool negative, long double magnitude, int decimals,
                  bool thousands) {
  char buf[64];
  const size_t length = fixed_digits(magnitude, decimals, buf, sizeof buf);
  if (length == 0) {
    append_scientific(out, negative, magnitude, kMaxFloatDigits);
    return;
  }
  // The sign depends on the rounded digits, so -0.001 with two decimals gives "0.00" and not
  // "-0.00".
  if (negative && has_nonzero_digit(buf, length)) out += '-';
  if (!thousands) {
    out.append(buf, length);
    return;
  }
  const char* point = static_cast<const char*>(std::memchr(buf, '.', length));
  const size_t integer_digits = point ? static_cast<size_t>(point - buf) : length;
  for (size_t i = 0; i < integer_digits; ++i) {
    // A comma goes before each digit that has a multiple of three digits from itself to the end of
    // the integer part. In 1234567 these are the 2 (six left) and the 5 (three left), giving
    // "1,234,567".
    if (i != 0 && (integer_digits - i) % 3 == 0) out += ',';
    out += buf[i];
  }
  out.append(buf + integer_digits, length - integer_digits);
}

// ---------------------------------------------------------------------------
// Argument access by kind.

// A text argument as a number: an optional '+', then the whole text.
template <class N>
bool parse_whole(const std::string& s, N& value) {
  const char* first = s.data();
  const char* last = first + s.size();
  if (first != last && *first == '+') ++first;
  auto r = std::from_chars(first, last, value);
  // Requiring the end of the text refuses trailing characters, blanks included; empty text fails
  // in from_chars.
  return r.ec == std::errc() && r.ptr == last;
}

// A variant argument as a number: unassigned and empty give 0, true gives -1,
// a text must be the whole number. A double taken as an integer is rounded to
// the nearest and must fit; a text taken as a float is read as a double.
template <class N>
bool variant_to_number(const TVariantValue* v, N& value) {
  if (!v) {
    value = 0;
    return true;
  }
  // The cases follow the order of the alternatives in TVariantValue, as does variant_to_text; a
  // change to that order must reach both.
  switch (v->index()) {
    case 0:
      value = 0;
      return true;
    case 1:
      value = static_cast<N>(std::get<int64_t>(*v));
      return true;
    case 2:
      if constexpr (std::is_integral_v<N>) {
        const double d = std::nearbyint(std::get<double>(*v));
        // The negated form also refuses NaN, for which both comparisons are false. The upper bound
        // is exclusive because 2^63 does not fit in int64_t.
        if (!(d >= -0x1p63 && d < 0x1p63)) return false;
        value = static_cast<N>(d);
      } else {
        value = std::get<double>(*v);
      }
      return true;
    case 3:
      value = std::get<bool>(*v) ? -1 : 0;
      return true;
    default:
      if constexpr (std::is_integral_v<N>) {
        return parse_whole(std::get<std::string>(*v), value);
      } else {
        double d = 0;
        if (!parse_whole(std::get<std::string>(*v), d)) return false;
        value = d;
        return true;
      }
  }
}

// Integer kinds: Integer, Int64, Variant. `is32` tells a 32-bit Integer.
bool arg_to_int64(const TVarRec& arg, int64_t& value, bool& is32) {
  is32 = false;
  switch (arg.index()) {
    case vtInteger:
      value = std::get<vtInteger>(arg);
      is32 = true;
      return true;
    case vtInt64:
      value = std::get<vtInt64>(arg);
      return true;
    case vtVariant:
      return variant_to_number(std::get<vtVariant>(arg).value, value);
    default:
      return false;
  }
}

// Integer and Int64 arguments are refused, so "%f" with an Integer raises, whereas a variant
// holding the integer 5 is accepted and gives "5.00".
bool arg_to_float(const TVarRec& arg, long double& value) {
  switch (arg.index()) {
    case vtExtended:
      value = std::get<vtExtended>(arg);
      return true;
    case vtCurrency:
      value = static_cast<long double>(std::get<vtCurrency>(arg).scaled) / 10000.0L;
      return true;
    case vtVariant:
      return variant_to_number(std::get<vtVariant>(arg).value, value);
    default:
      return false;
  }
}

// The text of a text or character kind. UTF-16 and variant texts are
// converted into `scratch`.
bool arg_to_text(const TVarRec& arg, std::string_view& text, std::string& scratch) {
  switch (arg.index()) {
    case vtChar: {
      const char c = std::get<vtChar>(arg).value;
      // A lone byte from 0x80 up is not valid UTF-8, so the replacement character U+FFFD stands in
      // for it.
      if (static_cast<unsigned char>(c) < 0x80) {
        scratch.assign(1, c);
      } else {
        scratch.clear();
        append_utf8(scratch, 0xFFFD);
      }
      text = scratch;
      return true;
    }
    case vtString:
      text = std::get<vtString>(arg).text;
      return true;
    case vtPChar: {
      const char* p = std::get<vtPChar>(arg).text;
      text = p ? std::string_view(p) : std::string_view();
      return true;
    }
    case vtWideChar: {
      const char16_t c = std::get<vtWideChar>(arg);
      scratch = utf16_to_utf8(std::u16string_view(&c, 1));
      text = scratch;
      return true;
    }
    case vtPWideChar: {
      const char16_t* p = std::get<vtPWideChar>(arg).text;
      scratch = utf16_to_utf8(std::u16string_view(p ? p : u"", u16_length(p)));
      text = scratch;
      return true;
    }
    case vtAnsiString:
      text = std::get<vtAnsiString>(arg);
      return true;
    case vtVariant: {
      const TVariantValue* v = std::get<vtVariant>(arg).value;
      scratch = v ? variant_to_text(*v) : std::string();
      text = scratch;
      return true;
    }
    case vtWideString:
      scratch = utf16_to_utf8(std::get<vtWideString>(arg).text);
      text = scratch;
      return true;
    case vtUnicodeString:
      scratch = utf16_to_utf8(std::get<vtUnicodeString>(arg));
      text = scratch;
      return true;
    default:
      return false;
  }
}

bool arg_to_address(const TVarRec& arg, uint64_t& value) {
  switch (arg.index()) {
    case vtPointer:
      value = reinterpret_cast<uintptr_t>(std::get<vtPointer>(arg).value);
      return true;
    case vtObject:
      value = reinterpret_cast<uintptr_t>(std::get<vtObject>(arg).value);
      return true;
    case vtClass:
      value = reinterpret_cast<uintptr_t>(std::get<vtClass>(arg).value);
      return true;
    case vtInterface:
      value = reinterpret_cast<uintptr_t>(std::get<vtInterface>(arg).ref.get());
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// The formatter.

class TFormatter {
public:
  // Keeps a reference and views only, so the format and arguments must outlive the run. They must
  // not lie in the buffer of `out`, which can move as text is appended.
  TFormatter(std::string& out, std::string_view fmt, std::span<const TVarRec> args)
      : out_(out), fmt_(fmt), args_(args) {}

  void run() {
    const size_t n = fmt_.size();
    size_t i = 0;
    while (i < n) {
      const char* percent = static_cast<const char*>(std::memchr(fmt_.data() + i, '%', n - i));
      if (!percent) {
        out_.append(fmt_.data() + i, n - i);
        return;
      }
      const size_t p = static_cast<size_t>(percent - fmt_.data());
      out_.append(fmt_.data() + i, p - i);
      i = p + 1;
      // Only a "%" directly after the first is an escape; in "%5%" the second one reaches the type
      // switch and raises.
      if (i < n && fmt_[i] == '%') {
        out_ += '%';
        ++i;
        continue;
      }
      i = specification(i);
    }
  }

private:
  // Answers a zero character past the end, which lets the parser look ahead without testing the
  // length each time.
  char at(size_t i) const { return i < fmt_.size() ? fmt_[i] : '\0'; }

  const TVarRec& next_arg() {
    if (arg_index_ >= args_.size()) raise_missing(fmt_);
    return args_[arg_index_++];
  }

  // A decimal number or "*"; answers -1 when there is none.
  int number(size_t& i) {
    if (at(i) == '*') {
      ++i;
      int64_t value = 0;
      bool is32 = false;
      const TVarRec& arg = next_arg();
      // The star accepts plain integers only; a variant raises even when it holds one.
      if (arg.index() != vtInteger && arg.index() != vtInt64) raise_invalid(fmt_);
      arg_to_int64(arg, value, is32);
      if (value > kMaxWidth) raise_invalid(fmt_);
      // A negative star value counts as not given: no width, or the default precision.
      return value < 0 ? -1 : static_cast<int>(value);
    }
    if (at(i) < '0' || at(i) > '9') return -1;
    int value = 0;
    while (at(i) >= '0' && at(i) <= '9') {
      value = value * 10 + (fmt_[i] - '0');
      // Checking after each digit also prevents overflow, since `value` is at most 65535 before
      // the next multiplication by ten.
      if (value > kMaxWidth) raise_invalid(fmt_);
      ++i;
    }
    return value;
  }

  // Parses and writes one specification that starts after its "%"; answers
  // the position after it.
  size_t specification(size_t i) {
    bool left = false;
    if (at(i) == '-') {
      left = true;
      ++i;
    }
    // Only noted here: number() reads the same "0" as part of the width, so "%08d" sets the flag
    // and gives width 8.
    bool zero = at(i) == '0';
    int width = number(i);
    // A colon shows that the number just read was an argument index, so flag and width are read
    // again after it. The index also moves the position for later specifications: "%1:s %s" writes
    // arguments 1 and 2, counted from 0. A missing number, as in "%:d", means index 0.
    if (at(i) == ':') {
      arg_index_ = width < 0 ? 0 : static_cast<size_t>(width);
      ++i;
      if (at(i) == '-') {
        left = true;
        ++i;
      }
      zero = at(i) == '0';
      width = number(i);
    }
    int precision = -1;
    if (at(i) == '.') {
      ++i;
      const bool star = at(i) == '*';
      precision = number(i);
      // "%.*f" with a negative argument keeps -1 and so gets the default precision.
      if (precision < 0 && !star) precision = 0;  // "%.f": no decimals
    }
    if (i >= fmt_.size()) raise_invalid(fmt_);
    const char type = fmt_[i++];
    // Marks where this specification's output begins, so that pad() leaves earlier text alone.
    const size_t start = out_.size();
    bool numeric = true;
    switch (type) {
      case 'd':
      case 'D':
      case 'u':
      case 'U':
      case 'x':
      case 'X':
        // Setting bit 0x20 turns an ASCII capital into its small letter, so the functions called
        // compare against lower case only.
        integer(type | 0x20, precision);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'n':
      case 'N':
      case 'm':
      case 'M':
        numeric = floating(type | 0x20, precision);
        break;
      case 's':
      case 'S':
        text(precision);
        numeric = false;
        break;
      case 'p':
      case 'P':
        pointer();
        break;
      default:
        raise_invalid(fmt_);
    }
    if (width > 0) pad(start, static_cast<size_t>(width), left, zero && numeric);
    return i;
  }

  void integer(char type, int precision) {
    int64_t value = 0;
    bool is32 = false;
    if (!arg_to_int64(next_arg(), value, is32)) raise_invalid(fmt_);
    bool negative = false;
    uint64_t magnitude;
    if (type == 'd') {
      negative = value < 0;
      // Negating as unsigned avoids overflow for the smallest int64_t, whose magnitude
      // 9223372036854775808 has no signed form.
      magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    } else {
      // A 32-bit Integer keeps its own width: -1 under "%x" gives FFFFFFFF, while an Int64 of -1
      // gives sixteen F digits.
      magnitude = is32 ? static_cast<uint32_t>(value) : static_cast<uint64_t>(value);
    }
    char buf[24];
    char* end = buf + sizeof buf;
    char* first = put_unsigned(end, magnitude, type == 'x');
    if (negative) out_ += '-';
    const size_t digits = static_cast<size_t>(end - first);
    // Precision is a minimum digit count that excludes the sign: -42 under "%.5d" gives "-00042".
    // The zeros go straight to the output because the precision may be far larger than `buf`.
    if (precision > 0 && static_cast<size_t>(precision) > digits)
      out_.append(static_cast<size_t>(precision) - digits, '0');
    out_.append(first, digits);
  }

  // Answers false when the text is not a number (NAN, INF) and takes no zeros.
  bool floating(char type, int precision) {
    long double value = 0;
    if (!arg_to_float(next_arg(), value)) raise_invalid(fmt_);
    if (std::isnan(value)) {
      out_ += "NAN";
      return false;
    }
    const bool negative = std::signbit(value);
    if (std::isinf(value)) {
      out_ += negative ? "-INF" : "INF";
      return false;
    }
    const long double magnitude = negative ? -value : value;
    switch (type) {
      case 'f':
        append_fixed(out_, negative, magnitude, fixed_decimals(precision), false);
        return true;
      case 'n':
        append_fixed(out_, negative, magnitude, fixed_decimals(precision), true);
        return true;
      case 'e':
        append_scientific(out_, negative, magnitude, significant(precision));
        return true;
      case 'g':
        append_general(out_, negative, magnitude, significant(precision), 3);
        return true;
      // A negative amount is put in parentheses instead of taking a minus, so the number is first
      // built unsigned in a separate string. -1234.5 with the default precision gives
      // "(¤1,234.50)", and an amount that rounds to zero gets no parentheses.
      default: {  // 'm'
        std::string number;
        append_fixed(number, false, magnitude, fixed_decimals(precision), true);
        const bool shown_negative = negative && has_nonzero_digit(number.data(), number.size());
        if (shown_negative) out_ += '(';
        out_ += kCurrencySymbol;
        out_ += number;
        if (shown_negative) out_ += ')';
        // Money is reported as not numeric, because zero padding would land in front of the
        // parenthesis or currency symbol.
        return false;
      }
    }
  }

  static int fixed_decimals(int precision) {
    if (precision < 0) return kDefaultFixedDecimals;
    return precision > kMaxFloatDigits ? kMaxFloatDigits : precision;
  }

  // At least one digit is needed, so "%.0e" is treated as "%.1e"; significant_digits relies on
  // this when it asks to_chars for one less.
  static int significant(int precision) {
    if (precision < 0) return kDefaultSignificant;
    if (precision < 1) return 1;
    return precision > kMaxFloatDigits ? kMaxFloatDigits : precision;
  }

  void text(int precision) {
    std::string_view value;
    std::string scratch;
    if (!arg_to_text(next_arg(), value, scratch)) raise_invalid(fmt_);
    // Precision limits characters, not bytes, so multi-byte characters stay whole.
    if (precision >= 0) value = value.substr(0, utf8_prefix_bytes(value, static_cast<size_t>(precision)));
    out_ += value;
  }

  void pointer() {
    uint64_t value = 0;
    if (!arg_to_address(next_arg(), value)) raise_invalid(fmt_);
    char buf[16];
    // Writes a fixed 16 digits with leading zeros, so the value 255 ends in "FF" after fourteen
    // zeros.
    for (int k = 15; k >= 0; --k) {
      buf[k] = kUpperHex[value & 0xF];
      value >>= 4;
    }
    out_.append(buf, sizeof buf);
  }

  // Brings what was written from `start` on to `width` characters.
  void pad(size_t start, size_t width, bool left, bool zero) {
    // Width counts characters while out_ is indexed in bytes; the two-byte currency symbol takes
    // one column.
    const size_t chars = utf8_char_count(std::string_view(out_).substr(start));
    if (chars >= width) return;
    const size_t fill = width - chars;
    // Left alignment is tested first, so it overrides the zero flag and fills with blanks on the
    // right.
    if (left) {
      out_.append(fill, ' ');
    } else if (zero) {
      // Zeros go between the sign and the digits: "-42" at width 6 becomes "-00042".
      const size_t at_digits = start + (out_[start] == '-' ? 1 : 0);
      out_.insert(at_digits, fill, '0');
    } else {
      out_.insert(start, fill, ' ');
    }
  }

  std::string& out_;
  std::string_view fmt_;
  std::span<const TVarRec> args_;
  size_t arg_index_ = 0;
};

}  // namespace

void format_append(std::string& out, std::string_view fmt, std::span<const TVarRec> args) {
  TFormatter(out, fmt, args).run();
}

std::string format(std::string_view fmt, std::span<const TVarRec> args) {
  std::string out;
  // Room for a typical result; short ones stay in the string's own buffer.
  const size_t estimate = fmt.size() + 8 * args.size();
  if (estimate > out.capacity()) out.reserve(estimate);
  format_append(out, fmt, args);
  return out;
}

std::string float_to_text(long double value) {
  if (std::isnan(value)) return "NAN";
  const bool negative = std::signbit(value);
  if (std::isinf(value)) return negative ? "-INF" : "INF";
  std::string out;
  // A minimum of 0 exponent digits gives "1E20" here, where "%g" writes "1E020".
  append_general(out, negative, negative ? -value : value, kDefaultSignificant, 0);
  return out;
}

// `scaled` counts ten-thousandths: 12345 gives "1.2345" and -15000 gives "-1.5". The sign is
// written separately, since the integer part alone would lose it for -5000, which gives "-0.5".
std::string currency_to_text(int64_t scaled) {
  const bool negative = scaled < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string out;
  if (negative) out += '-';
  out += std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    char digits[4];
    for (int k = 3; k >= 0; --k) {
      digits[k] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    // The loop ends because `fraction` was not zero, so at least one digit differs from "0".
    size_t count = 4;
    while (digits[count - 1] == '0') --count;
    out += '.';
    out.append(digits, count);
  }
  return out;
}

std::string variant_to_text(const TVariantValue& value) {
  switch (value.index()) {
    case 0:
      return std::string();
    case 1:
      return std::to_string(std::get<int64_t>(value));
    case 2:
      return float_to_text(std::get<double>(value));
    case 3:
      // As text a Boolean is a word, although variant_to_number reads true as -1.
      return std::get<bool>(value) ? "True" : "False";
    default:
      return std::get<std::string>(value);
  }
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate joins only with a low one right after it: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600. An unpaired surrogate becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t cp = 0xFFFD;
    size_t length = 1;
    size_t extra = 0;
    // The smallest code point that needs this many bytes; anything lower is an overlong form, such
    // as C0 80 for zero, and is replaced.
    char32_t min = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
      min = 0x10000;
    } else {
      // Stray continuation bytes and F8 to FF each give one U+FFFD and advance by one byte.
      extra = 0;
      cp = 0xFFFD;
    }
    if (extra != 0) {
      size_t k = 1;
      for (; k <= extra && i + k < n; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) break;
        cp = (cp << 6) | (c & 0x3F);
      }
      // k is still within `extra` when a continuation byte was missing. E2 82 at the end of the
      // text gives one U+FFFD for both bytes; E2 41 gives one for E2, and the "A" is then read
      // normally. As k is at least 1, the loop moves forward.
      if (k <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        length = k;  // the lead byte and the continuation bytes that matched
      } else {
        length = extra + 1;
      }
    }
    // Code points above U+FFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
    // part 0x3D gives D83D and whose low ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

size_t utf8_char_count(std::string_view text) {
  size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// Splits the code point into six-bit groups behind a lead byte that tells the length: U+20AC
// becomes E2 82 AC. Surrogates and values above U+10FFFF are not tested here, so the caller must
// replace them first, as utf16_to_utf8 does with unpaired surrogates.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_of(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

}  // namespace zuv
