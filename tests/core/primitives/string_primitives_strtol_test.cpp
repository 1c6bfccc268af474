/*
 * Tests the wide string-to-integer conversions at 32 and 64 bits: white space, signs, base
 * prefixes, the stopping position and clamping on overflow.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/primitives/string_primitives.h"

namespace zuv {
namespace {

TEST(StrtolW, Table) {
  struct Case {
    std::u16string text;
    int32_t base;
    int64_t value;
    std::size_t end;  // units consumed
  };
  // Base 0 takes the base from the prefix: 0x or $ for 16, a leading 0 for 8, so 017 is 15,
  // otherwise 10. Out-of-range values clamp to the 32-bit limits, yet all digits are consumed.
  // Without any digit the end is 0, even after spaces or a sign.
  const Case cases[] = {
      {u"  42", 10, 42, 4},
      {u"-123", 10, -123, 4},
      {u"+7", 10, 7, 2},
      {u"0x1F", 0, 31, 4},
      {u"0x1F", 16, 31, 4},
      {u"$1F", 0, 31, 3},
      {u"$1f", 16, 31, 3},
      {u"0X1f", 0, 31, 4},
      {u"017", 0, 15, 3},
      {u"17", 0, 17, 2},
      {u"1A", 10, 1, 1},
      {u"9", 8, 0, 0},
      {u"zz", 36, 35 * 36 + 35, 2},
      {u"2147483647", 10, 2147483647, 10},
      {u"2147483648", 10, 2147483647, 10},
      {u"-2147483648", 10, -2147483648LL, 11},
      {u"-2147483649", 10, -2147483648LL, 11},
      {u"99999999999999999999", 10, 2147483647, 20},
      {u"abc", 10, 0, 0},
      {u"   ", 10, 0, 0},
      {u"", 0, 0, 0},
      {u"\t\n\v\f\r\x85\xA0 5", 10, 5, 9},
      {u"\x3000\x2028\x2029" u"12x", 10, 12, 5},  // ideographic space, line and paragraph separators
      {u"\x200B" u"12", 10, 0, 0},                 // a zero-width space is no white space
      {u"- 5", 10, 0, 0},
  };
  for (const Case& c : cases) {
    const char16_t* end = nullptr;
    EXPECT_EQ(c.value, strtol_w(c.text.c_str(), &end, c.base)) << std::string(c.text.begin(), c.text.end());
    // The end must point into the caller's own text, skipped white space included: "  42" ends at
    // 4.
    EXPECT_EQ(c.text.c_str() + c.end, end) << std::string(c.text.begin(), c.text.end());
  }
  const char16_t* untouched = u"marker";
  // A null text yields 0 and leaves the end pointer as it was.
  EXPECT_EQ(0, strtol_w(nullptr, &untouched, 10));
  EXPECT_EQ(std::u16string(u"marker"), untouched);
  EXPECT_EQ(42, strtol_w(u"42", nullptr, 10));
}

TEST(StrtolW, SixtyFourBit) {
  struct Case {
    std::u16string text;
    int64_t value;
  };
  const Case cases[] = {
      {u"9223372036854775807", INT64_MAX},
      {u"92233720368547758070", INT64_MAX},
      {u"-9223372036854775808", INT64_MIN},
      {u"-92233720368547758080", INT64_MIN},
      {u"113549", 113549},
      {u"0x7fffffffffffffff", INT64_MAX},
  };
  for (const Case& c : cases) {
    const char16_t* end = nullptr;
    EXPECT_EQ(c.value, strtoll_w(c.text.c_str(), &end, 0)) << std::string(c.text.begin(), c.text.end());
    // Overflowing digits are consumed to the last one although the value has already clamped.
    EXPECT_EQ(c.text.c_str() + c.text.size(), end);
  }
}

}  // namespace
}  // namespace zuv
