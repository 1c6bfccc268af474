/*
 * Runs the byte-string helpers of RBS, the number parsers parse_int_a and parse_int_w and the
 * comparison functions against fixed expectations. Many tests are tables: a row holds one input
 * with its expected results, and a loop passes the row to several related functions, so that their
 * answers are checked against each other as well. Positions are 0-based and -1 stands for not
 * found. Texts with embedded zero bytes use the s literal, because a plain literal would end at
 * the first zero. The conversion test changes the process locale and has to put it back for the
 * tests that follow.
 */
#include "core/text/utils_bytestring.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>
#include <vector>

namespace zuv {
namespace {

using RBS = TRawByteStringHelper;
using Parts = std::vector<std::string>;
using namespace std::string_literals;

// The separators form a set of bytes, not a string to match: "k=v;x" with "=;" is cut at either
// byte. max_split counts cuts, so 1 gives at most two parts and leaves later separators in the
// rest. An empty set gives no parts at all, unlike a max_split of 0, which returns the whole text
// as one part.
TEST(ByteStringSplit, CutsAtSeparatorBytes) {
  struct Case {
    std::string text;
    std::string separators;
    ESplitOpts options;
    int max_split;
    Parts parts;
  };
  // The letters end at p, so "1;2q3" may be cut at the semicolon but not at the q.
  const std::string long_set = "abcdefghijklmnop;";  // 17 bytes: the whole-set search
  const Case cases[] = {
      {"a,,b", ",", {}, INT_MAX, {"a", "b"}},  // the empty part is skipped
      {"a,,b", ",", {ESplitOpt::include_empty}, INT_MAX, {"a", "", "b"}},
      {"a,,b", ",", {ESplitOpt::include_split_chars}, INT_MAX, {"a,", ",", "b"}},
      {"a,,b", ",", {}, 0, {"a,,b"}},  // no cut: the whole string
      {"a,b,c", ",", {}, 1, {"a", "b,c"}},
      {",,a,,b,,", ",", {}, 1, {"a", ",b,,"}},  // skipped parts do not count
      {" a ; b ;c", ";", {ESplitOpt::trim_result}, INT_MAX, {"a", "b", "c"}},
      {"a;  ", ";", {ESplitOpt::trim_result}, INT_MAX, {"a", ""}},  // the rest is added even when trimmed empty
      {"a,", ",", {ESplitOpt::include_empty}, INT_MAX, {"a"}},
      {"k=v;x", "=;", {}, INT_MAX, {"k", "v", "x"}},
      {"1;2q3", long_set, {}, INT_MAX, {"1", "2q3"}},
      {"", ",", {}, INT_MAX, {}},
      {"abc", "", {}, INT_MAX, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.parts, RBS::Split(c.text, c.separators, c.options, c.max_split)) << c.text << " / " << c.separators;
  }
}

// An odd number of minus signs makes the value negative: "--5" is 5 and "+-+5" is -5. Empty or
// blank text counts as a complete 0, so the default is not used for it.
TEST(ByteStringNumbers, ParseWithDefaults) {
  struct Case {
    std::string text;
    // The number at the front of the text, even when other bytes follow: "12x" gives 12 here,
    // while the form with a default rejects the text and gives 7.
    int32_t to_int;        // ToInt without default
    int32_t with_default;  // ToInt with default 7
    bool whole;            // TryInt
  };
  const Case cases[] = {
      {"12 ", 12, 12, true},  {"12x", 12, 7, false},  {"x", 0, 7, false},        {"", 0, 0, true},
      {"  -5", -5, -5, true}, {"--5", 5, 5, true},    {"+-+5", -5, -5, true},    {"$ff", 255, 255, true},
      {"0x1F", 31, 31, true}, {"0X1f\t", 31, 31, true}, {"-", 0, 7, false},     {"   ", 0, 0, true},
      {"$", 0, 7, false},     {"$FFFFFFFF", -1, -1, true},  // the low 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.to_int, RBS::ToInt(c.text)) << c.text;
    EXPECT_EQ(c.with_default, RBS::ToInt(c.text, 7)) << c.text;
    // The cast keeps the low 32 bits, so a 64-bit 4294967295 read from "$FFFFFFFF" compares equal
    // to the expected -1.
    EXPECT_EQ(c.with_default, static_cast<int32_t>(RBS::ToInt64(c.text, 7))) << c.text;
    // No row expects 99, so the check below proves that TryInt writes its output on failure too:
    // "12x" returns false and leaves 12, "x" leaves 0.
    int32_t value = 99;
    EXPECT_EQ(c.whole, RBS::TryInt(c.text, value)) << c.text;
    EXPECT_EQ(c.to_int, value) << c.text;
  }
  // With the flag set, the digits are read as hexadecimal whether or not a prefix is there.
  // Without it, "ff" has no digit to start with and gives 0.
  for (const std::string hex : {"ff", "$ff", "0XFF", "0xff"}) EXPECT_EQ(255, RBS::ToNativeInt(hex, true)) << hex;
  EXPECT_EQ(0, RBS::ToNativeInt("ff"));
  EXPECT_EQ(-1, RBS::ToNativeInt("fg", int64_t{-1}, true));
  // 4294967296 is 2 to the power 32, the first value that a 32-bit result would turn into 0.
  EXPECT_EQ(4294967296, RBS::ToInt64("4294967296"));
}

TEST(ByteStringNumbers, ParseIntSaturatesAndReportsTheEnd) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string text;
    int64_t value;
    // Offset of the first character that was not used. In "$12ab!" it is 5, the prefix and four
    // digits. When no number is found it falls back to 0, even if blanks or a sign were passed on
    // the way, as in "- 5".
    size_t end;
  };
  const Case cases[] = {
      {"9223372036854775807", kMax, 19},
      {"9223372036854775808", kMax, 19},  // saturates instead of wrapping
      {"99999999999999999999999 rest", kMax, 23},
      {"-9223372036854775808", kMin, 20},
      {"-9223372036854775809", kMin, 20},
      {"$7FFFFFFFFFFFFFFF", kMax, 17},
      {"$FFFFFFFFFFFFFFFF", kMax, 17},
      {"-0x8000000000000000", kMin, 19},
      {"  42", 42, 4},
      {"  ", 0, 2},  // blanks only: the end stays after them
      {"  x", 0, 0},
      {"- 5", 0, 0},
      {"0x", 0, 0},
      {"12ab", 12, 2},
      {"$12ab!", 0x12AB, 5},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(c.value, parse_int_a(c.text.c_str(), &end)) << c.text;
    EXPECT_EQ(c.end, static_cast<size_t>(end - c.text.c_str())) << c.text;
    // The rows are plain ASCII, so widening byte by byte keeps the offsets and both parsers must
    // report the same value and end.
    std::u16string wide(c.text.begin(), c.text.end());
    const char16_t* wend = nullptr;
    EXPECT_EQ(c.value, parse_int_w(wide.c_str(), &wend)) << c.text;
    EXPECT_EQ(c.end, static_cast<size_t>(wend - wide.c_str())) << c.text;
  }
  // Starts as a non-null pointer, so that the check can tell a written null from an output left
  // alone.
  const char* end = "unchanged";
  EXPECT_EQ(0, parse_int_a(nullptr, &end));
  EXPECT_EQ(nullptr, end);
  EXPECT_EQ(0, parse_int_w(u"\x0661"));  // only ASCII digits
}

TEST(ByteStringSearch, PrefixesSuffixesAndContainment) {
  struct Case {
    std::string text;
    std::string sub;
    bool ignore_case;
    bool starts;
    bool ends;
    ptrdiff_t contains;  // 0-based, -1 when not contained
  };
  const Case cases[] = {
      {"abc", "", false, false, false, -1},  // an empty argument gives false
      {"abc", "abcd", false, false, false, -1},
      {"abc", "abc", false, true, true, 0},
      {"abcabc", "bc", false, false, true, 1},
      {"ABCabc", "abc", false, false, true, 3},
      {"ABCabc", "abc", true, true, true, 0},
      {"Readme.TXT", ".txt", true, false, true, 6},
      {"\xC9t\xC9", "\xE9", true, false, false, -1},  // only ASCII letters fold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.starts, RBS::StartWith(c.text, c.sub, c.ignore_case)) << c.text << " / " << c.sub;
    EXPECT_EQ(c.ends, RBS::EndWith(c.text, c.sub, c.ignore_case)) << c.text << " / " << c.sub;
    // None of these rows contains a zero byte, so the zero-terminated search and the one with
    // explicit length must agree.
    for (bool explicit_length : {false, true}) {
      // Set again for every call, so a position from the previous round cannot pass for a new
      // result.
      ptrdiff_t at = -1;
      EXPECT_EQ(c.contains >= 0, RBS::Contains(c.text, c.sub, at, c.ignore_case, explicit_length)) << c.text;
      EXPECT_EQ(c.contains, at) << c.text;
      // ContainedBy takes the same two strings in the opposite order: first the part, then the
      // text to search.
      EXPECT_EQ(c.contains >= 0, RBS::ContainedBy(c.sub, c.text, c.ignore_case, explicit_length)) << c.text;
    }
  }
  // The zero-terminated forms stop at a zero byte; the explicit length does not.
  const std::string with_zero = "ab\0cd"s;
  ptrdiff_t at = -1;
  EXPECT_FALSE(RBS::Contains(with_zero, "cd", at));
  EXPECT_TRUE(RBS::Contains(with_zero, "cd", at, false, true));
  EXPECT_EQ(3, at);
  EXPECT_TRUE(RBS::Contains(with_zero, "\0c"s, false, true));
}

TEST(ByteStringSearch, IndexesFromAStartPosition) {
  const std::string s = "a=b;c=d";
  EXPECT_EQ(1, RBS::IndexOf(s, '='));
  EXPECT_EQ(5, RBS::IndexOf(s, '=', 2));
  EXPECT_EQ(-1, RBS::IndexOf(s, '=', 6));
  // A negative start is answered with -1 and is not moved up to 0, where the search would have
  // found position 1.
  EXPECT_EQ(-1, RBS::IndexOf(s, '=', -1));
  EXPECT_EQ(2, RBS::IndexOf("ab\0c"s, '\0'));  // over the full length
  EXPECT_EQ(4, RBS::IndexOf(s, "c="));
  // "c=" begins at 4, so a search from 5 misses it although its second byte is still ahead.
  EXPECT_EQ(-1, RBS::IndexOf(s, "c=", 5));
  EXPECT_EQ(-1, RBS::IndexOf(s, ""));
  EXPECT_EQ(-1, RBS::IndexOf(s, "a", 8));
  EXPECT_EQ(3, RBS::IndexOfAny(s, ";,"));
  EXPECT_EQ(5, RBS::IndexOfAny(s, "=", 2));
  EXPECT_EQ(-1, RBS::IndexOfAny(s, "=", 7));  // past the last byte
  EXPECT_EQ(-1, RBS::IndexOfAny(s, "=", -1));
  EXPECT_EQ(-1, RBS::IndexOfAny(s, ""));
  // The set has upper-case letters apart from its final d, so the b and c of the text do not match
  // and the search has to reach the last byte, 6.
  EXPECT_EQ(6, RBS::IndexOfAny(s, "0123456789ABCDEFd", 1));  // a set longer than 16 bytes
}

TEST(ByteStringSearch, ComparisonsAndLists) {
  EXPECT_TRUE(RBS::Same("Key", "Key"));
  EXPECT_FALSE(RBS::Same("Key", "KEY"));
  EXPECT_TRUE(RBS::Same("Key", "KEY", true));
  // "key" and "KEY" are equal when case is ignored, so the position returned shows which of two
  // matches a function prefers.
  const std::vector<std::string> list = {"x", "key", "y", "KEY"};
  ptrdiff_t index = -1;
  EXPECT_TRUE(RBS::AnyOf("KEY", list, index, true));
  EXPECT_EQ(1, index);  // the earlier one
  EXPECT_TRUE(RBS::FindInArray("KEY", list, index, true));
  EXPECT_EQ(3, index);  // the later one
  // A miss leaves the index as it was, so a caller must look at the returned bool before using it.
  index = 42;
  EXPECT_FALSE(RBS::FindInArray("z", list, index));
  EXPECT_EQ(42, index);
  // An empty search string is not found even in a list that holds an empty string.
  EXPECT_FALSE(RBS::FindInArray("", std::vector<std::string>{""}, index));
  EXPECT_FALSE(RBS::AnyOf("z", list));

  struct Case {
    std::string a;
    std::string b;
    // The results are differences, not just signs: between the first unequal bytes, or between the
    // lengths when one string is a prefix of the other. 'A' - 'a' gives -32, and "ab" against
    // "abcd" gives -2.
    int exact;
    // Folding goes to upper case, which shows when a letter meets a non-letter: "\xE9" against "z"
    // gives 0xE9 - 'Z'. Bytes count as unsigned, otherwise 0xE9 would sort before the letters.
    int folded;
  };
  const Case cases[] = {
      {"", "a", -1, -1},  {"a", "", 1, 1},           {"abc", "abd", -1, -1}, {"ABC", "abc", -32, 0},
      {"ab", "abcd", -2, -2}, {"\xE9", "z", 0xE9 - 'z', 0xE9 - 'Z'}, {"a\0b"s, "a\0c"s, -1, -1}, {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.exact, compare_str_rbs(c.a, c.b)) << c.a << " / " << c.b;
    EXPECT_EQ(c.folded, compare_text_rbs(c.a, c.b)) << c.a << " / " << c.b;
  }
  // Views of one buffer: a prefix is shorter than the whole, never the same.
  const std::string_view whole = "Abcd";
  EXPECT_EQ(compare_str_rbs(whole.substr(0, 2), whole), -2);
  EXPECT_EQ(compare_text_rbs(whole, whole.substr(0, 3)), 1);
  EXPECT_EQ(compare_text_rbs(whole.substr(1), "BCD"), 0);
}

TEST(ByteStringCut, NameValueAndSubstrings) {
  struct Case {
    std::string text;
    std::string separator;
    bool trim;
    bool found;
    std::string name;
    std::string value;
  };
  const Case cases[] = {
      {"key=value", "=", false, true, "key", "value"},
      {" key = value ", "=", true, true, "key", "value"},
      {" no separator ", "=", true, false, "", "no separator"},
      {"a:=b", ":=", false, true, "a", "b"},  // the value starts after the whole separator
      {"a:=b:=c", ":=", false, true, "a", "b:=c"},
      {"a : = b", ":=", true, false, "", "a : = b"},
      {"=x", "=", false, true, "", "x"},
  };
  for (const Case& c : cases) {
    // Both outputs start with old text to prove that they are overwritten even without a
    // separator: the name becomes empty and the value takes the whole text, trimmed if asked.
    std::string name = "old";
    std::string value = "old";
    // One-byte separators go through the char overload and longer ones through the string
    // overload, so the table covers both.
    const bool found = c.separator.size() == 1
                           ? RBS::GetNameValue(c.text, c.separator[0], name, value, c.trim)
                           : RBS::GetNameValue(c.text, c.separator, name, value, c.trim);
    EXPECT_EQ(c.found, found) << c.text;
    EXPECT_EQ(c.name, name) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
  }

  EXPECT_EQ("bc", RBS::Extract("a(bc)d", '(', ')'));
  EXPECT_EQ("", RBS::Extract("a(bcd", '(', ')'));
  // The closing byte has to come after the opening one; in the wrong order the result is empty, as
  // when one is missing.
  EXPECT_EQ("", RBS::Extract("a)b(c", '(', ')'));
  EXPECT_EQ("x", RBS::Extract("'x'", '\'', '\''));

  EXPECT_EQ("key", RBS::SubString("key=value", '=', false, 0));
  // The last argument 1 keeps the separator in the left part, where 0 leaves it out.
  EXPECT_EQ("key=", RBS::SubString("key=value", '=', false, 1));
  EXPECT_EQ("value", RBS::SubString("key=value", '=', true, 2));
  EXPECT_EQ("key=value", RBS::SubString("key=value", '#', true, 2));
  EXPECT_EQ("key=value", RBS::SubString("key=value", 'k', true, 0));
  EXPECT_EQ("=va", RBS::SubString("key=value", 3, 3));
  // A count beyond the end is cut to what is left, two bytes here, and a start beyond the end
  // gives an empty string.
  EXPECT_EQ("ue", RBS::SubString("key=value", 7, 100));
  EXPECT_EQ("", RBS::SubString("key", 5));

  std::string left;
  std::string right;
  // Position 5 is the '-', and 3 bytes are dropped there: the arrow and the blank after it.
  // Trimming then removes the blank left at the end of "left ".
  RBS::Separate("left -> right", 5, left, right, 3, true);
  EXPECT_EQ("left", left);
  EXPECT_EQ("right", right);

  EXPECT_EQ("", RBS::Trim(" "));
  // Control bytes are trimmed like blanks, while 0xA0 in the next check is kept.
  EXPECT_EQ("a b", RBS::Trim("\t\r\n a b \x01"));
  EXPECT_EQ("\xA0x\xA0", RBS::Trim("\xA0x\xA0"));
  EXPECT_EQ("12", RBS::TrimLeft("0012", '0'));
  EXPECT_EQ("dir/", RBS::EnsureEndWith("dir", '/'));
  EXPECT_EQ("dir/", RBS::EnsureEndWith("dir/", '/'));
  EXPECT_EQ("a,b,c", RBS::Join(std::vector<std::string>{"a", "b", "c"}, ","));
  EXPECT_EQ("abc", RBS::Join(std::vector<std::string>{"a", "b", "c"}, ""));
  EXPECT_EQ('\0', RBS::LastAnsichar(""));
  EXPECT_EQ('c', RBS::LastAnsichar("abc"));
  EXPECT_EQ('a', RBS::FirstAnsiChar("abc"));
}

TEST(ByteStringAccess, CheckTheIndex) {
  std::string s = "abc";
  EXPECT_EQ('b', RBS::getansichar(s, 1));
  RBS::setansichar(s, 2, 'x');
  EXPECT_EQ("abx", s);
  *RBS::getansichar_ptr(s, 0) = 'z';
  EXPECT_EQ("zbx", s);
  // The bad indexes include 3, the length itself, where std::string would still hand out its
  // terminating zero.
  for (ptrdiff_t bad : {ptrdiff_t{-1}, ptrdiff_t{3}, ptrdiff_t{1000}}) {
    EXPECT_THROW(RBS::getansichar(s, bad), ERawByteStringError) << bad;
    EXPECT_THROW(RBS::getansichar_ptr(s, bad), ERawByteStringError) << bad;
    EXPECT_THROW(RBS::setansichar(s, bad, 'q'), ERawByteStringError) << bad;
  }
  EXPECT_THROW(RBS::getansichar(std::string(), 0), ERawByteStringError);
  EXPECT_EQ("zbx", s);
}

TEST(ByteStringConvert, CaseBytesAndText) {
  // '[' and '{' directly follow 'Z' and 'z' in ASCII, and the '@' and '`' of the next check
  // directly precede 'A' and 'a', so a letter range that is off by one would change them.
  EXPECT_EQ("ABC\xC3\xA9[{", RBS::toUpperInvariant("aBc\xC3\xA9[{"));
  EXPECT_EQ("abc\xC3\x89@`", RBS::toLowerInvariant("aBC\xC3\x89@`"));
  EXPECT_EQ("", RBS::toUpperInvariant(""));
  // The ASCII case over the whole length, zero bytes included.
  EXPECT_EQ("AB\0C\xC3\xA9[{"s, ascii_upper("aB\0c\xC3\xA9[{"s));
  EXPECT_EQ("ab\0c\xC3\x89@`"s, ascii_lower("aB\0C\xC3\x89@`"s));

  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  // Copied because a later setlocale call may overwrite the text that the returned pointer refers
  // to.
  const std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_EQ("\xC3\x89T\xC3\x89 \xCE\xA3", RBS::toupper("\xC3\xA9t\xC3\xA9 \xCF\x83"));  // é, σ
  EXPECT_EQ("\xC3\xA9t\xC3\xA9", RBS::tolower("\xC3\x89T\xC3\x89"));
  EXPECT_EQ("a\xFF\x80z", RBS::tolower("A\xFF\x80Z"));  // stray bytes stay
  // U+0250 (2 bytes) has the upper case U+2C6F (3 bytes): the result does not fit.
  EXPECT_THROW(RBS::toupper("\xC9\x90"), ERawByteStringError);
  std::setlocale(LC_CTYPE, saved.c_str());

  std::string s;
  // The second character is a surrogate pair in UTF-16 and has to become one four-byte sequence,
  // not two of three bytes.
  RBS::FromUnicode(s, u"\u00E9\U0001F600");
  EXPECT_EQ("\xC3\xA9\xF0\x9F\x98\x80", s);
  // The true argument appends one zero byte: three bytes go in, with their own zero kept, and four
  // come out.
  EXPECT_EQ((std::vector<uint8_t>{'a', 0, 'b', 0}), RBS::ToBytes("a\0b"s, true));
  const std::vector<uint8_t> bytes = {1, 0, 255};
  RBS::FromBytes(s, bytes);
  EXPECT_EQ("\x01\0\xFF"s, s);
  EXPECT_EQ("\x01\0\xFF\x02"s, RBS::AddBytes(s, std::vector<uint8_t>{2}));
}

}  // namespace
}  // namespace zuv
