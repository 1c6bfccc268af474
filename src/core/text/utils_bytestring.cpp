/*
 * Parses integers, compares, searches, cuts and case-maps byte strings, keeping no state between
 * calls. The parsing conversions end in one template, parse_int, through parse_int_a, and those
 * with a default or a success flag pass through parse_whole, which also looks at the byte where
 * parsing stopped. Searches hand the work to outside primitives and turn their results into
 * 0-based positions, which the cutting functions then use. Case conversion has three levels: ASCII
 * only, the C locale's mapping over decoded UTF-8, and the text services for names and text with
 * other letters.
 */
#include "core/text/utils_bytestring.h"


#include <algorithm>
#include <climits>
#include <cwctype>
#include <limits>

#include "core/text/format.h"
#include "core/text/text_services.h"
#include "core/primitives/str_search.h"
#include "core/primitives/string_primitives.h"

namespace zuv {

namespace {

using RBS = TRawByteStringHelper;

// A plain char may be signed, so a byte of 0x80 or more could be negative. Without this cast
// blank() would take such bytes for blanks, and the byte order in compare_bytes would change.
inline unsigned char byte(char c) { return static_cast<unsigned char>(c); }

ptrdiff_t size_of(const std::string& s) { return static_cast<ptrdiff_t>(s.size()); }

// Each test is one unsigned comparison: a character below the range wraps to a huge number and
// fails like one above it. The result 16 is not below either base, so it ends the digit loop in
// parse_int.
template <class C>
unsigned hex_digit(C c) {
  const unsigned u = static_cast<unsigned>(c);
  if (u - '0' <= 9) return u - '0';
  if (u - 'A' <= 5) return u - 'A' + 10;
  if (u - 'a' <= 5) return u - 'a' + 10;
  return 16;
}

template <class C>
int64_t parse_int(const C* text, const C** end) {
  auto finish = [end](const C* at, int64_t value) {
    if (end != nullptr) *end = at;
    return value;
  };
  // With null text, `end` receives null too, so a caller must not read through it.
  if (text == nullptr) return finish(text, 0);
  const C* p = text;
  while (*p == C(' ')) ++p;
  // Empty or blank text counts as a complete 0: `end` is at the terminator, so parse_whole accepts
  // it and ToInt("", 5) gives 0, not 5.
  if (*p == 0) return finish(p, 0);
  bool negative = false;
  // Signs add up: "--5" is 5 and "-+5" is -5.
  for (; *p == C('+') || *p == C('-'); ++p) {
    if (*p == C('-')) negative = !negative;
  }
  unsigned base = 10;
  if (*p == C('$')) {
    base = 16;
    ++p;
  } else if (*p == C('0') && (p[1] == C('x') || p[1] == C('X'))) {
    base = 16;
    p += 2;
  }
  // The negative range reaches one further than the positive one: 2^63 against 2^63 - 1.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  bool overflow = false;
  const C* digits = p;
  for (;; ++p) {
    // A character below '0' wraps to a large number here, so the single test against the base also
    // stops at blanks, signs and the terminator.
    const unsigned d = base == 16 ? hex_digit(*p) : static_cast<unsigned>(*p) - '0';
    if (d >= base) break;
    // Tested before multiplying, so that the magnitude itself cannot wrap. For a positive decimal
    // number, after 922337203685477580 a 7 still fits, since (limit - 7) / 10 is that same number;
    // an 8 gives 922337203685477579 and counts as overflow.
    if (overflow || magnitude > (limit - d) / base) {
      // The loop goes on after an overflow so that `end` lands behind all the digits, not in the
      // middle of the number.
      overflow = true;
    } else {
      magnitude = magnitude * base + d;
    }
  }
  // A sign or a prefix without digits, such as "-" or "0x", counts as nothing read: `end` goes
  // back to the very start.
  if (p == digits) return finish(text, 0);
  if (overflow) return finish(p, negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max());
  // The negation is done unsigned because 2^63 has no positive int64_t counterpart to negate.
  return finish(p, negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude));
}

// Fold is a template parameter, so both orders share one loop. The sign of the result gives the
// order.
template <bool Fold>
int compare_bytes(std::string_view a, std::string_view b) {
  if (a.data() == b.data() && a.size() == b.size()) return 0;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned x = byte(a[i]);
    unsigned y = byte(b[i]);
    if (Fold) {
      // Folding goes to upper case, which decides where the characters between 'Z' and 'a' sort:
      // '_' (95) comes after a folded 'a' (65), though it is before a plain 'a' (97).
      if (x - 'a' <= 25) x -= 32;
      if (y - 'a' <= 25) y -= 32;
    }
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
  }
  const auto difference = static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size());
  // The clamp keeps the sign right when the lengths differ by more than an int can hold.
  return static_cast<int>(std::clamp<int64_t>(difference, INT_MIN, INT_MAX));
}

// Covers tab, line breaks and the zero byte as well as the space.
bool blank(char c) { return byte(c) <= 32; }

// The parsed value and whether the byte after it is a blank or the end.
bool parse_whole(const std::string& s, int64_t& value) {
  const char* end = nullptr;
  value = parse_int_a(s.c_str(), &end);
  // Only one byte after the number is checked: "12 abc" passes with 12, "12abc" does not. At the
  // end of the string that byte is the terminator of c_str().
  return byte(*end) <= 32;
}

// Makes parse_int take the digits as hexadecimal: "1F" becomes "$1F", which parses as 31.
std::string as_hex_text(const std::string& s) {
  const bool marked = (!s.empty() && s[0] == '$') ||
                      (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'));
  return marked ? s : "$" + s;
}

// Guards the four byte accessors. An index equal to the length is refused too, so the terminator
// cannot be reached or overwritten through them.
void check_index(const std::string& s, ptrdiff_t index) {
  if (index < 0 || index >= size_of(s)) {
    throw ERawByteStringError(
        zuv::format("Byte index %d is outside the string of %d bytes", static_cast<int64_t>(index), s.size()));
  }
}

// Decodes one UTF-8 sequence at s[i]; false (and nothing read) for a byte that
// starts no well-formed sequence.
bool decode_utf8(const std::string& s, size_t i, char32_t& cp, size_t& length) {
  const unsigned b = byte(s[i]);
  size_t n;
  char32_t min;
  if (b < 0x80) {
    cp = b;
    length = 1;
    return true;
  } else if (b >= 0xC2 && b <= 0xDF) {
    // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
    // character. `min` is the smallest character that needs this many bytes.
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // A sequence cut off by the end of the string is refused before its missing bytes are read.
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    const unsigned c = byte(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    // Each following byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC, the euro
    // sign.
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values beyond Unicode (F4 90 80 80
  // gives 0x110000) and surrogates. `length` is set only after this test.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  length = n;
  return true;
}

// Maps every character of the Basic Multilingual Plane (one UTF-16 unit) with
// `map`; characters beyond it (surrogate pairs) and stray bytes stay.
template <class Map>
std::string map_case(const std::string& s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t length;
    if (!decode_utf8(s, i, cp, length)) {
      // Moves on by one byte only, so a well-formed sequence right after a stray byte is still
      // found.
      out += s[i++];
      continue;
    }
    if (cp <= 0xFFFF) {
      const auto mapped = static_cast<char32_t>(map(static_cast<wint_t>(cp)));
      // A mapping result that is no valid character is dropped and the original kept, so the
      // output gets no surrogates from the mapping.
      if (mapped <= 0x10FFFF && !(mapped >= 0xD800 && mapped <= 0xDFFF)) cp = mapped;
    }
    append_utf8(out, cp);
    i += length;
  }
  // Only the total counts: a character that grows by a byte passes if another one shrinks by a
  // byte.
  if (out.size() > s.size()) {
    throw ERawByteStringError(
        zuv::format("The case conversion of a %d-byte string needs %d bytes", s.size(), out.size()));
  }
  return out;
}

}  // namespace

int64_t parse_int_a(const char* text, const char** end) noexcept { return parse_int(text, end); }
int64_t parse_int_w(const char16_t* text, const char16_t** end) noexcept { return parse_int(text, end); }

int compare_str_rbs(std::string_view a, std::string_view b) noexcept { return compare_bytes<false>(a, b); }
int compare_text_rbs(std::string_view a, std::string_view b) noexcept { return compare_bytes<true>(a, b); }

// --- Tests, searches and comparisons

bool RBS::StartWith(const std::string& s, const std::string& sub, bool ignore_case) {
  if (sub.empty() || sub.size() > s.size()) return false;
  return (ignore_case ? starts_with_text_a(s.c_str(), sub.c_str()) : starts_with_a(s.c_str(), sub.c_str())) != 0;
}

bool RBS::EndWith(const std::string& s, const std::string& sub, bool ignore_case) {
  if (sub.empty() || sub.size() > s.size()) return false;
  // The tail is as long as `sub`: for "setup.exe" and ".exe" it starts at 9 - 4 = 5, so a prefix
  // test there is a suffix test.
  const char* tail = s.c_str() + (s.size() - sub.size());
  return (ignore_case ? starts_with_text_a(tail, sub.c_str()) : starts_with_a(tail, sub.c_str())) != 0;
}

bool RBS::Contains(const std::string& s, const std::string& Substring, ptrdiff_t& zb_index, bool ignore_case,
                   bool explicit_length) {
  if (Substring.empty()) return false;
  if (explicit_length) {
    // This search counts from 1, both in its start argument and in its result, hence the
    // subtraction below.
    const ptrdiff_t at = ignore_case ? pos_text_a(Substring, s, 1) : pos_a(Substring, s, 1);
    if (at <= 0) return false;
    zb_index = at - 1;
    return true;
  }
  if (Substring.size() > s.size()) return false;
  const char* found =
      ignore_case ? strstr_text_a(s.c_str(), Substring.c_str()) : strstr_a(s.c_str(), Substring.c_str());
  if (found == nullptr) return false;
  zb_index = found - s.c_str();
  return true;
}

bool RBS::Contains(const std::string& s, const std::string& Substring, bool ignore_case, bool explicit_length) {
  // Passing a ptrdiff_t variable selects the overload that reports the position, which is thrown
  // away here.
  ptrdiff_t ignored = 0;
  return Contains(s, Substring, ignored, ignore_case, explicit_length);
}

bool RBS::ContainedBy(const std::string& s, const std::string& aString, bool ignore_case, bool explicit_length) {
  return Contains(aString, s, ignore_case, explicit_length);
}

bool RBS::ContainedBy(const std::string& s, const std::string& aString, ptrdiff_t& zb_index, bool ignore_case,
                      bool explicit_length) {
  return Contains(aString, s, zb_index, ignore_case, explicit_length);
}

ptrdiff_t RBS::IndexOf(const std::string& s, char c, ptrdiff_t index) {
  if (index < 0) return -1;
  return index_of_char_a(byte(c), s, static_cast<size_t>(index));
}

ptrdiff_t RBS::IndexOf(const std::string& s, const std::string& sub, ptrdiff_t index) {
  // An index equal to the length is allowed; it points at the terminator, where a non-empty `sub`
  // finds nothing.
  if (sub.empty() || index < 0 || index > size_of(s)) return -1;
  const char* found = strstr_a(s.c_str() + index, sub.c_str());
  // Measured from the start of the string, not from `index`.
  return found == nullptr ? -1 : found - s.c_str();
}

ptrdiff_t RBS::IndexOfAny(const std::string& s, const std::string& charset, ptrdiff_t index) {
  if (index < 0 || index >= size_of(s)) return -1;
  const char* from = s.c_str() + index;
  // Both searches see only the text from `index` on, so `index` is added back to their result. The
  // size of the set picks the search.
  const ptrdiff_t at = charset.size() > 16 ? index_of_any_a(from, charset.c_str())
                                           : index_of_any_short_a(from, charset.c_str());
  return at < 0 ? -1 : at + index;
}

bool RBS::Same(const std::string& s, const std::string& comparand, bool ignore_case) {
  return (ignore_case ? strcmp_text_a(s.c_str(), comparand.c_str()) : strcmp_a(s.c_str(), comparand.c_str())) == 0;
}

bool RBS::AnyOf(const std::string& s, std::span<const std::string> list, ptrdiff_t& index, bool ignore_case) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (Same(s, list[i], ignore_case)) {
      // Written only on a match; after a false result `index` still holds the caller's value.
      index = static_cast<ptrdiff_t>(i);
      return true;
    }
  }
  return false;
}

bool RBS::AnyOf(const std::string& s, std::span<const std::string> list, bool ignore_case) {
  ptrdiff_t ignored = 0;
  return AnyOf(s, list, ignored, ignore_case);
}

bool RBS::FindInArray(const std::string& s, std::span<const std::string> items, ptrdiff_t& index,
                      bool ignore_case) {
  if (items.empty() || s.empty()) return false;
  bool found = false;
  // There is no early exit, so a later match overwrites an earlier one: for "a" in {"a", "b", "a"}
  // the index is 2, where AnyOf gives 0.
  for (size_t i = 0; i < items.size(); ++i) {
    if (Same(s, items[i], ignore_case)) {
      index = static_cast<ptrdiff_t>(i);
      found = true;
    }
  }
  return found;
}

char RBS::LastAnsichar(const std::string& s) noexcept { return s.empty() ? '\0' : s.back(); }
char RBS::FirstAnsiChar(const std::string& s) noexcept { return s.empty() ? '\0' : s.front(); }

// --- Building and cutting

std::vector<std::string> RBS::Split(const std::string& s, const std::string& split_chars, ESplitOpts so,
                                    int max_split) {
  std::vector<std::string> parts;
  if (s.empty() || split_chars.empty()) return parts;
  const bool keep_empty = so.contains(ESplitOpt::include_empty);
  const bool keep_separator = so.contains(ESplitOpt::include_split_chars);
  const bool trim = so.contains(ESplitOpt::trim_result);
  const bool long_set = split_chars.size() > 16;
  size_t p = 0;
  int added = 0;
  // Only parts that are kept count towards the limit: "a,,b,c" cut at "," with max_split 1 gives
  // "a" and ",b,c", with 2 it gives "a", "b" and "c". A limit of 0 or less returns the whole
  // string as one part.
  while (added < max_split) {
    const char* from = s.c_str() + p;
    const ptrdiff_t d =
        long_set ? index_of_any_a(from, split_chars.c_str()) : index_of_any_short_a(from, split_chars.c_str());
    if (d < 0) break;
    std::string part = s.substr(p, static_cast<size_t>(d) + (keep_separator ? 1 : 0));
    // Trimming comes before the test for emptiness, so a part of blanks alone is dropped unless
    // include_empty is set.
    if (trim) part = Trim(part);
    if (!part.empty() || keep_empty) {
      parts.push_back(std::move(part));
      ++added;
    }
    p += static_cast<size_t>(d) + 1;
  }
  // A separator at the very end leaves nothing over, so "a," gives just "a", even with
  // include_empty.
  if (p < s.size()) parts.push_back(trim ? Trim(s.substr(p)) : s.substr(p));
  return parts;
}

std::string RBS::Join(std::span<const std::string> table, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < table.size(); ++i) {
    if (i > 0) out += separator;
    out += table[i];
  }
  return out;
}

std::string RBS::SubString(const std::string& s, ptrdiff_t start_index) {
  if (start_index < 0) start_index = 0;
  if (start_index >= size_of(s)) return {};
  return s.substr(static_cast<size_t>(start_index));
}

std::string RBS::SubString(const std::string& s, ptrdiff_t start_index, ptrdiff_t count) {
  // A negative start moves to 0 without shortening `count`: start -2 and count 3 on "abcdef" give
  // "abc".
  if (start_index < 0) start_index = 0;
  if (count <= 0 || start_index >= size_of(s)) return {};
  return s.substr(static_cast<size_t>(start_index), static_cast<size_t>(count));
}

std::string RBS::SubString(const std::string& s, char c, bool right, ptrdiff_t offset) {
  const ptrdiff_t at = IndexOf(s, c, 0);
  if (at < 0) return s;
  // For "key=value" and '=' the position is 3. Offset 0 with `right` false gives "key"; with
  // `right` true, offset 1 gives "=value" and offset 2 gives "value".
  const ptrdiff_t p = at + offset;
  if (!right) return SubString(s, 0, p);
  return SubString(s, p - 1 < 0 ? 0 : p - 1);
}

std::string RBS::Extract(const std::string& s, char start_quote, char end_quote) {
  if (s.empty() || start_quote == '\0' || end_quote == '\0') return {};
  const char* open = strchr_a(s.c_str(), byte(start_quote));
  if (open == nullptr) return {};
  // The search starts behind the opening quote, so both quotes may be the same character.
  const char* close = strchr_a(open + 1, byte(end_quote));
  if (close == nullptr) return {};
  return std::string(open + 1, close);
}

void RBS::Separate(const std::string& s, ptrdiff_t zb_index, std::string& left, std::string& right,
                   ptrdiff_t skip_chars, bool do_trimming) {
  // `left` is written before `right` is cut from `s`, so `left` must not be the same string as
  // `s`.
  left = SubString(s, 0, zb_index);
  right = SubString(s, zb_index + skip_chars);
  if (do_trimming) {
    left = Trim(left);
    right = Trim(right);
  }
}

bool RBS::GetNameValue(const std::string& s, char separator, std::string& name, std::string& value,
                       bool do_trimming) {
  const ptrdiff_t at = index_of_char_a(byte(separator), s, 0);
  if (at >= 0) {
    Separate(s, at, name, value, 1, do_trimming);
    return true;
  }
  name.clear();
  value = do_trimming ? Trim(s) : s;
  return false;
}

bool RBS::GetNameValue(const std::string& s, const std::string& separators, std::string& name, std::string& value,
                       bool do_trimming) {
  const ptrdiff_t at = IndexOf(s, separators, 0);
  if (at >= 0) {
    // Skips the whole separator: "a::b" cut at "::" has it at 1, and the value starts at 3.
    Separate(s, at, name, value, size_of(separators), do_trimming);
    return true;
  }
  name.clear();
  value = do_trimming ? Trim(s) : s;
  return false;
}

std::string RBS::Trim(const std::string& s) {
  // The bounds close in from both ends and cannot cross, so a string of blanks alone gives an
  // empty one.
  size_t first = 0;
  size_t last = s.size();
  while (first < last && blank(s[first])) ++first;
  while (last > first && blank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

std::string RBS::TrimLeft(const std::string& s, char c) {
  size_t first = 0;
  while (first < s.size() && s[first] == c) ++first;
  return s.substr(first);
}

std::string RBS::EnsureEndWith(const std::string& s, char c) {
  // An empty string has no last byte and becomes just `c`.
  if (!s.empty() && s.back() == c) return s;
  return s + c;
}

std::string RBS::AddBytes(const std::string& s, std::span<const uint8_t> b) {
  std::string out = s;
  out.append(reinterpret_cast<const char*>(b.data()), b.size());
  return out;
}

std::string RBS::tolower(const std::string& s) {
  return map_case(s, [](wint_t c) { return std::towlower(c); });
}

std::string RBS::toupper(const std::string& s) {
  return map_case(s, [](wint_t c) { return std::towupper(c); });
}

std::string RBS::toLowerInvariant(const std::string& s) {
  std::string out;
  lower_invariant_a(out, s);
  return out;
}

std::string RBS::toUpperInvariant(const std::string& s) {
  std::string out;
  upper_invariant_a(out, s);
  return out;
}

// --- Conversions

int32_t RBS::ToInt(const std::string& s) { return static_cast<int32_t>(static_cast<uint32_t>(ToInt64(s))); }

int32_t RBS::ToInt(const std::string& s, int32_t aDefault) {
  int64_t value;
  // A number wider than 32 bits does not lead to the default; its low bits are returned, so
  // "4294967297" gives 1.
  return parse_whole(s, value) ? static_cast<int32_t>(static_cast<uint32_t>(value)) : aDefault;
}

int64_t RBS::ToInt64(const std::string& s) { return parse_int_a(s.c_str()); }

int64_t RBS::ToInt64(const std::string& s, int64_t aDefault) {
  int64_t value;
  return parse_whole(s, value) ? value : aDefault;
}

int64_t RBS::ToNativeInt(const std::string& s, bool hex) { return ToInt64(hex ? as_hex_text(s) : s); }

int64_t RBS::ToNativeInt(const std::string& s, int64_t aDefault, bool hex) {
  return ToInt64(hex ? as_hex_text(s) : s, aDefault);
}

bool RBS::TryInt(const std::string& s, int32_t& value) {
  int64_t parsed;
  const bool whole = parse_whole(s, parsed);
  // Stored even when the result is false: "12abc" leaves 12 in `value`.
  value = static_cast<int32_t>(static_cast<uint32_t>(parsed));
  return whole;
}

void RBS::FromUnicode(std::string& s, std::u16string_view src, bool /*UTF8*/) { s = utf16_to_utf8(src); }

std::vector<uint8_t> RBS::ToBytes(const std::string& s, bool with_zero_term) {
  std::vector<uint8_t> bytes(s.begin(), s.end());
  if (with_zero_term) bytes.push_back(0);
  return bytes;
}

void RBS::FromBytes(std::string& s, std::span<const uint8_t> Buff) {
  s.assign(reinterpret_cast<const char*>(Buff.data()), Buff.size());
}

char* RBS::getansichar_ptr(std::string& s, ptrdiff_t index) {
  check_index(s, index);
  // The pointer leads into the string's own buffer and holds only until the string is reallocated
  // or destroyed.
  return s.data() + index;
}

const char* RBS::getansichar_ptr(const std::string& s, ptrdiff_t index) {
  check_index(s, index);
  return s.data() + index;
}

char RBS::getansichar(const std::string& s, ptrdiff_t index) {
  check_index(s, index);
  return s[static_cast<size_t>(index)];
}

void RBS::setansichar(std::string& s, ptrdiff_t index, char Value) {
  check_index(s, index);
  s[static_cast<size_t>(index)] = Value;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string lower_invariant(std::string_view s) {
  // Pure ASCII text is handled here without asking the text services.
  if (std::all_of(s.begin(), s.end(), [](char c) { return byte(c) < 0x80; })) return ascii_lower(s);
  return text_services()->lower(s);
}

namespace {

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return byte(c) < 0x80; });
}

}  // namespace

std::string name_ignoring_case(std::string_view name) {
  // The ASCII shortcut must give lower case, as folding does, because same_name_ignoring_case may
  // compare its result with a folded name.
  return ascii(name) ? ascii_lower(name) : text_services()->fold_case(name);
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // For two ASCII names the comparison needs no copies. The sizes are compared first because
  // std::equal gets no end for `b`. If only one name is ASCII, both still go through folding,
  // since Unicode folds some other characters to ASCII letters, such as the Kelvin sign to "k".
  if (ascii(a) && ascii(b))
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
  return name_ignoring_case(a) == name_ignoring_case(b);
}

std::string quoted_str(std::string_view text, char quote) {
  std::string out(1, quote);
  for (const char c : text) {
    out += c;
    // Doubling the quote keeps it from being read as the closing one. An empty text gives just the
    // two outer quotes.
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

}  // namespace zuv
