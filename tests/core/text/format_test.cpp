/*
 * Pins down the exact output of format() and of the UTF-8 encoder with tables of cases. args()
 * turns C++ values into the TVarRec list, and expect_cases() formats each row and compares the
 * text. Rows that must fail sit in a table of their own, where each has to raise EFormatError.
 */
#include "core/text/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zuv {
namespace {

// Converts the values in the order given, so one row can mix types; without values the list is
// empty.
template <class... A>
std::vector<TVarRec> args(const A&... a) {
  return {to_varrec(a)...};
}

struct FormatCase {
  const char* fmt;
  std::vector<TVarRec> args;
  const char* expected;
};

void expect_cases(const std::vector<FormatCase>& cases) {
  for (const auto& c : cases) {
    // Puts the format string into a failure message, since all rows fail at the same line.
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(format(c.fmt, c.args), c.expected);
  }
}

// Precision is a minimum count of digits without the sign, so -5 under %.3d gives -005. Width
// includes the sign, so -42 under %05d gives -0042. Neither cuts a longer number. The lowest int
// is written as a subtraction because 2147483648 itself does not fit an int.
TEST(Format, IntegerSpecifications) {
  expect_cases({
      {"%d", args(5), "5"},
      {"%d|%d", args(-2147483647 - 1, std::numeric_limits<int64_t>::min()),
       "-2147483648|-9223372036854775808"},
      {"[%5d][%-5d][%3d]", args(42, 42, 12345), "[   42][42   ][12345]"},
      {"%.3d|%2.2d|%.4d", args(-5, 5, 123456), "-005|05|123456"},
      // A width with a leading zero pads with zeros after the sign.
      {"%d:%02d:%02d|%03d|%05d", args(1, 0, 7, 5, -42), "1:00:07|005|-0042"},
      {"%-05d|", args(7), "7    |"},
      // Hexadecimal is upper-case in both spellings.
      {"%x|%X|%.8X|%.4x", args(255, 255, 0xABCu, 0x1F), "FF|FF|00000ABC|001F"},
      // An Integer is unsigned on 32 bits, an Int64 on 64.
      {"%u|%u|%x|%x", args(-1, int64_t{-1}, -1, int64_t{-2}),
       "4294967295|18446744073709551615|FFFFFFFF|FFFFFFFFFFFFFFFE"},
      {"%D %U %X", args(1, 2, 10), "1 2 A"},
  });
}

// 4000000000 lies above the signed 32-bit range, so %d prints it correctly only if the value is
// widened and not reinterpreted; likewise a uint8_t of 200 must not become -56.
TEST(Format, CppIntegersKeepTheirValue) {
  expect_cases({
      {"%d %d", args(int8_t{-1}, uint8_t{200}), "-1 200"},
      {"%d %d", args(int16_t{-300}, uint16_t{65535}), "-300 65535"},
      {"%d %u", args(uint32_t{4000000000u}, uint32_t{4000000000u}), "4000000000 4000000000"},
      {"%u", args(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {"%d", args(9000000000LL), "9000000000"},
  });
}

// Rounding goes by the double that is stored: 2.5 is exact and rounds to 3, while 1.005 is held
// slightly below its tie and gives 1.00. A result that rounds to zero loses its minus sign. For %e
// the precision counts all significant digits, so %.3e yields 1.23E-004. Currency holds
// ten-thousandths, so 12345 is 1.2345 and prints as 1.23.
TEST(Format, FloatSpecifications) {
  expect_cases({
      {"%f|%.2f|%.1f|%.0f", args(1.5, 3.14159, 2.25, 7.0), "1.50|3.14|2.3|7"},
      // Ties round away from zero; values just below a tie round down.
      {"%.2f|%.0f|%.0f|%.2f", args(0.125, 2.5, -2.5, 1.005), "0.13|3|-3|1.00"},
      {"%.2f|%.2f", args(9.995, 99.999), "9.99|100.00"},
      {"%.2f|%.2f|%.0f", args(-0.001, -1.234, -0.4), "0.00|-1.23|0"},
      {"%8.2f|%-8.2f|%08.2f", args(3.14159, 3.14159, -3.14159), "    3.14|3.14    |-0003.14"},
      {"%e|%.3e|%.1e|%e", args(1234.5, 0.000123456, 2.5, 0.0),
       "1.23450000000000E+003|1.23E-004|3E+000|0.00000000000000E+000"},
      {"%g|%g|%g|%g|%g", args(1234.5, 0.0, 100.0, 0.5, -0.25), "1234.5|0|100|0.5|-0.25"},
      {"%g|%g|%g|%g", args(1e20, 1e15, 123456789012345.0, 2.5e-300),
       "1E020|1E015|123456789012345|2.5E-300"},
      {"%g|%g|%1.2g|%.3g", args(0.00001, 0.000001, 0.123456, 1234.5), "0.00001|1E-006|0.12|1.23E003"},
      {"%n|%.0n|%n|%.1n", args(1234567.891, 999.0, -1000.0, 12.0), "1,234,567.89|999|-1,000.00|12.0"},
      {"%m|%m|%.0m", args(1234.5, -2.0, 1000000.0), "\xC2\xA4" "1,234.50|(\xC2\xA4" "2.00)|\xC2\xA4" "1,000,000"},
      {"%f|%f|%f|%5f", args(std::nan(""), HUGE_VAL, -HUGE_VAL, HUGE_VAL), "NAN|INF|-INF|  INF"},
      // Beyond 18 integer digits fixed notation turns scientific.
      {"%f", args(1e20), "1.00000000000000000E+020"},
      {"%.2f|%.4f", args(TVarRec(std::in_place_index<vtCurrency>, TArgCurrency{12345}),
                          TVarRec(std::in_place_index<vtCurrency>, TArgCurrency{-1})),
       "1.23|-0.0001"},
      {"%.3f", args(1.0L / 3.0L), "0.333"},
  });
}

// A lone surrogate in UTF-16 text becomes U+FFFD, a null character pointer prints as empty text,
// and %05s pads with blanks because zeros are only for numbers.
TEST(Format, TextSpecifications) {
  const std::string owned = "xy";
  const std::u16string wide = u"wide \u00E9";
  const char16_t* pwide = u"p\u00E9";
  expect_cases({
      {"%s|%s|%s", args("abc", owned, std::string_view("view")), "abc|xy|view"},
      {"[%6s][%-6s][%.2s][%6.2s]", args("abc", "abc", "abc", "abc"), "[   abc][abc   ][ab][    ab]"},
      // Widths and precisions count characters, not bytes.
      {"[%4s][%.2s]", args("\xC3\xA9", "h\xC3\xA9llo"), "[   \xC3\xA9][h\xC3\xA9]"},
      {"%s|%s|%s", args(wide, pwide, u'\u00E9'), "wide \xC3\xA9|p\xC3\xA9|\xC3\xA9"},
      {"%s%s", args('c', std::u16string(u"\xD800x")), "c\xEF\xBF\xBDx"},
      {"[%s][%05s]", args(static_cast<const char*>(nullptr), "ab"), "[][   ab]"},
      {"100%% %s%%", args("sure"), "100% sure%"},
      {"no specification", args(), "no specification"},
  });
}

// A star takes its number from the arguments ahead of the value: %*.*f with 6, 1 and 2.25 means
// width 6 and one decimal. A negative star width pads nothing, so -3 and 7 give just 7.
TEST(Format, IndexesAndStars) {
  expect_cases({
      {"%1:s %0:s", args("a", "b"), "b a"},
      // An index moves the position that the next specifications continue from.
      {"%d %d %0:d %d", args(10, 20), "10 20 10 20"},
      {"%:s%s", args("x", "y"), "xy"},
      {"%1:-4s|", args("a", "b"), "b   |"},
      {"[%*d][%-*d][%.*f][%*.*f]", args(5, 1, 4, 2, 3, 3.14159, 6, 1, 2.25), "[    1][2   ][3.142][   2.3]"},
      {"[%*d]", args(-3, 7), "[7]"},
  });
}

TEST(Format, PointersAndVariants) {
  const TVariantValue number = int64_t{42};
  const TVariantValue real = 2.5;
  const TVariantValue word = std::string("7");
  const TVariantValue flag = true;
  auto object = std::make_shared<int>(1);
  // Formatted from the raw pointer, to compare with the shared_ptr argument below.
  const std::string address = format("%p", object.get());
  expect_cases({
      {"%p|%p", args(reinterpret_cast<void*>(0xABCDEF), nullptr), "0000000000ABCDEF|0000000000000000"},
      {"%d|%s|%.1f|%s", args(number, number, real, real), "42|42|2.5|2.5"},
      {"%d|%s|%s|%d", args(word, word, flag, flag), "7|7|True|-1"},
  });
  EXPECT_EQ(format("%p", object), address);
}

// A value is not converted to suit the letter: an integer under %s or %f raises just as text under
// %d does. Too few arguments, a cut-off or unknown specification and an excessive width or
// precision raise too, whether the number is written out or comes from a star.
TEST(Format, MismatchesAndBadSpecificationsRaise) {
  const TVariantValue word = std::string("seven");
  struct Bad {
    const char* fmt;
    std::vector<TVarRec> args;
  };
  const std::vector<Bad> cases = {
      {"%d", args("text")},
      {"%d", args(1.5)},
      {"%d", args(true)},
      {"%s", args(5)},
      {"%s", args(2.5)},
      {"%f", args(5)},
      {"%p", args("text")},
      {"%x", args('c')},
      {"%d", args(word)},
      {"%d %d", args(1)},
      {"%2:d", args(1, 2)},
      {"%*d", args("5", 1)},
      {"%", args(1)},
      {"abc %", args()},
      {"%q", args(1)},
      {"%5", args(1)},
      {"%.", args(1.0)},
      {"%99999d", args(1)},
      {"%.99999d", args(1)},
      {"%*d", args(100000, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_THROW(format(c.fmt, c.args), EFormatError);
  }
  // The value is passed directly here, without args(), and a fitting type must not raise.
  EXPECT_NO_THROW(format("%d", 5));
}

// The rows cover encodings of one to four bytes.
TEST(Utf8, CodePointsOfEveryLength) {
  const struct {
    char32_t cp;
    std::string utf8;
  } cases[] = {
      {U'A', "A"},
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xED\xA0\x80"},  // a surrogate value is encoded as it is
  };
  // Gathers all encodings in one string, which shows that append_utf8 keeps what is already there.
  std::string all;
  for (const auto& c : cases) {
    // The cast makes a failure print the code point as a number.
    EXPECT_EQ(utf8_of(c.cp), c.utf8) << static_cast<uint32_t>(c.cp);
    append_utf8(all, c.cp);
  }
  EXPECT_EQ(all, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\x80");
}

}  // namespace
}  // namespace zuv
