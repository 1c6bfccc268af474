/*
 * Checks the readers that turn a whole text into an integer, a float or a boolean. Each returns
 * whether the text was readable and writes the value through its second argument. Blanks are
 * treated differently: integers accept them in front but not behind, floats and booleans on both
 * sides.
 */
#include "core/text/utils_text_numbers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zuv {
namespace {

// Folds success and value into one optional, so a single comparison checks both. T is named by the
// caller, F deduced.
template <class T, class F>
std::optional<T> read(F reader, const std::string& text) {
  T value{};
  if (!reader(text, value)) return std::nullopt;
  return value;
}

TEST(TextNumbers, IntegersAreWholeTextsInDecimalOrHexadecimal) {
  struct TCase {
    const char* text;
    std::optional<int32_t> value;
  };
  // Hexadecimal may fill all 32 bits and is taken as a bit pattern, so $FFFFFFFF is -1, while
  // decimal 2147483648 is out of range. A sign goes before the prefix.
  const TCase cases[] = {
      {"12", 12},           {"  -7", -7},         {"+3", 3},           {"$1F", 31},
      {"0x1f", 31},         {"X10", 16},          {"-$10", -16},       {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},           {"$FFFFFFFF", -1},   {"2147483648", std::nullopt},
      {"$100000000", std::nullopt},               {"12 ", std::nullopt}, {"", std::nullopt},
      {"1.5", std::nullopt}, {"0x", std::nullopt}, {"--1", std::nullopt}, {"abc", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(read<int32_t>(text_to_int32, c.text), c.value) << c.text;

  EXPECT_EQ(read<int64_t>(text_to_int64, "9223372036854775807"), INT64_MAX);
  EXPECT_EQ(read<int64_t>(text_to_int64, "0x31637661"), 0x31637661);
  EXPECT_EQ(read<int64_t>(text_to_int64, "$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(read<int64_t>(text_to_int64, "9223372036854775808"), std::nullopt);
}

TEST(TextNumbers, FloatsUseThePointWhateverTheLocale) {
  struct TCase {
    const char* text;
    std::optional<double> value;
  };
  // Digits may be missing on one side of the point, not both. Values beyond a double, such as
  // 1e400, are refused rather than read as infinity.
  const TCase cases[] = {
      {"1.5", 1.5},          {" 2 ", 2.0},          {".5", 0.5},           {"5.", 5.0},
      {"1e3", 1000.0},       {"-2.5E-2", -0.025},   {"+0.25", 0.25},       {"nan", std::nullopt},
      {"inf", std::nullopt}, {"1,5", std::nullopt}, {"", std::nullopt},    {".", std::nullopt},
      {"1e", std::nullopt},  {"1e400", std::nullopt}, {"0x10", std::nullopt}, {"1.2.3", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(read<double>(text_to_float, c.text), c.value) << c.text;
}

TEST(TextNumbers, BooleansAreNumbersOrTrueAndFalse) {
  struct TCase {
    const char* text;
    std::optional<bool> value;
  };
  // Any number other than zero is true, including -1; the words ignore case.
  const TCase cases[] = {
      {"1", true},      {"0", false},   {"0.0", false}, {"2", true},    {"-1", true},
      {"TRUE", true},   {"false", false}, {" True ", true}, {"yes", std::nullopt}, {"", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(read<bool>(text_to_boolean, c.text), c.value) << c.text;
}

}  // namespace
}  // namespace zuv
