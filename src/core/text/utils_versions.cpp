/*
 * Compares version strings part by part and offers small helpers for string lists and name/value
 * lines. A version is split at separators, known words become small numbers, and each pair of
 * parts is compared as integers or else as text until one differs. The list helpers all rest on
 * find_in_string_array and so agree on what counts as equal.
 */
#include "core/text/utils_versions.h"

#include <algorithm>
#include <cstdint>

#include "core/primitives/str_search.h"
#include "core/primitives/string_primitives.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

using RBS = TRawByteStringHelper;

// A whole part read as a 64-bit integer: an optional sign, then decimal digits
// or "$" / "0x" and hexadecimal digits, nothing else and no overflow.
bool read_integer(const std::string& s, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == s.size()) return false;
  // The negative side allows one more, so that the lowest 64-bit value can be read.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && (c | 0x20u) >= 'a' && (c | 0x20u) <= 'f') {
      d = (c | 0x20u) - 'a' + 10;
    } else {
      return false;
    }
    // The test comes before the multiplication, which could wrap. For limit 9223372036854775807
    // and digit 8 the bound is 922337203685477579, so 922337203685477580 is refused; with digit 7
    // it just fits.
    if (magnitude > (limit - d) / base) return false;
    magnitude = magnitude * base + d;
  }
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int compare_parts(const std::string& a, const std::string& b) {
  int64_t x;
  int64_t y;
  // Both parts must be integers to compare by value, which puts "10" after "9"; a single part that
  // is none sends the pair to the text comparison.
  if (read_integer(a, x) && read_integer(b, y)) return x < y ? -1 : x > y ? 1 : 0;
  return compare_text_rbs(a, b);
}

bool same(const std::string& a, const std::string& b, bool case_sensitive) {
  return (case_sensitive ? strcmp_a(a.c_str(), b.c_str()) : strcmp_text_a(a.c_str(), b.c_str())) == 0;
}

std::string dequote(const std::string& value) {
  std::string v = RBS::Trim(value);
  // Text without a quote at both ends, a lone quote included, comes back trimmed but otherwise
  // unchanged.
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
  std::string out;
  out.reserve(v.size() - 2);
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    out += v[i];
    // A doubled quote yields one: "a""b" in quotes becomes a"b. The size test keeps the closing
    // quote from being taken as the second of a pair.
    if (v[i] == '"' && i + 2 < v.size() && v[i + 1] == '"') ++i;
  }
  return out;
}

}  // namespace

std::string version_word_value(const std::string& part) {
  // The words are joined, and the 1-based place where the part is found tells which one it begins:
  // "beta" is found at 13, and so is "b". Changing a word shifts the case numbers after it.
  static constexpr std::string_view kWords = "privatealphabetarcrelease";
  switch (pos_text_a(part, kWords, 1)) {
    case 1: return "-5";
    case 8: return "-4";
    case 13: return "-3";
    case 17: return "0";
    case 19: return "1";
    default: return part;
  }
}

int compare_versions(const std::string& a, const std::string& b) {
  static const std::string kSeparators = " \t\n\r.,:/_-";
  const std::vector<std::string> left = RBS::Split(a, kSeparators);
  const std::vector<std::string> right = RBS::Split(b, kSeparators);
  const size_t n = std::max(left.size(), right.size());
  for (size_t i = 0; i < n; ++i) {
    // Words are replaced after the split, because "-" is a separator and would be lost from "-3".
    // Missing parts count as 0, so "1.0-beta" compares -3 with 0 and sorts before "1.0".
    const std::string x = i < left.size() ? version_word_value(left[i]) : "0";
    const std::string y = i < right.size() ? version_word_value(right[i]) : "0";
    const int step = compare_parts(x, y);
    if (step != 0) return step;
  }
  return 0;
}

bool find_in_string_array(const std::string& text, const std::vector<std::string>& array, ptrdiff_t& index,
                          bool case_sensitive) {
  // An empty array leaves `index` as it was, while a miss in a filled one sets -1; the result is
  // what tells them from a match.
  if (array.empty()) return false;
  for (size_t i = 0; i < array.size(); ++i) {
    if (same(text, array[i], case_sensitive)) {
      index = static_cast<ptrdiff_t>(i);
      return true;
    }
  }
  index = -1;
  return false;
}

bool string_in_array(const std::string& text, const std::vector<std::string>& array, bool case_sensitive) {
  ptrdiff_t index = -1;
  return find_in_string_array(text, array, index, case_sensitive);
}

bool remove_from_string_array(const std::string& text, std::vector<std::string>& array, bool case_sensitive) {
  ptrdiff_t index = -1;
  if (!find_in_string_array(text, array, index, case_sensitive)) return false;
  // Only the first equal entry goes, and the others keep their order.
  array.erase(array.begin() + index);
  return true;
}

bool add_unique_to_string_array(const std::string& text, std::vector<std::string>& array, bool case_sensitive) {
  if (string_in_array(text, array, case_sensitive)) return false;
  array.push_back(text);
  return true;
}

bool split_name_value(const std::string& text, std::string& name, std::string& value, char separator,
                      bool unquote) {
  const ptrdiff_t at = index_of_char_a(static_cast<unsigned char>(separator), text, 0);
  // A separator at the very start counts as none: "=x" gives an empty name and the whole "=x" as
  // value.
  if (at <= 0) {
    name.clear();
    value = unquote ? dequote(text) : text;
    return false;
  }
  // Only the first separator splits, so "a=b=c" gives "a" and "b=c". `name` must not be the same
  // string as `text`, which is still read for the value after this.
  name = RBS::Trim(text.substr(0, static_cast<size_t>(at)));
  value = text.substr(static_cast<size_t>(at) + 1);
  if (unquote) value = dequote(value);
  return true;
}

}  // namespace zuv
