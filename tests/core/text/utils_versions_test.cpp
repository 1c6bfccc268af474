/*
 * Checks version comparison, word ranking, string-array helpers and name/value splitting with
 * tables and short call sequences. The version table is run in both directions, and the word table
 * gives the numbers that fit its order of private, alpha, beta, plain and release. The array test
 * shares one vector and one index between its steps, so a step depends on what earlier ones added
 * or removed.
 */
#include "core/text/utils_versions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv {
namespace {

// The table fixes only the direction of a comparison, so a result of 7 and a result of 1 both
// count as 1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(Versions, CompareDottedVersions) {
  struct Case {
    std::string a;
    std::string b;
    int order;  // sign of compare_versions(a, b)
  };
  // A missing part counts as 0: "1.0" equals "1.0.0", and "2.0 beta" lies below "2.0" because beta
  // ranks as -3.
  const Case cases[] = {
      {"1.10", "1.9", 1},  // numeric parts
      {"1.0", "1.0.0", 0},
      {"1-2", "1.2", 0},
      {"2.0 alpha", "2.0 beta", -1},
      {"2.0 beta", "2.0", -1},
      {"2.0-rc", "2.0", 0},
      {"2.0 release", "2.0", 1},
      {"2.0 private", "2.0 alpha", -1},
      {"2.0a", "2.0", 1},  // "0a" is text: longer than "0"
      {"6.1.1", "6.1", 1},
      {"n6.1-1ubuntu1", "n6.1-1ubuntu2", -1},
      {"7.0.2-static", "7.0.2-Static", 0},  // text compared with ASCII case folded
      {"$10", "15", 1},                     // hexadecimal parts
      {"0x0A.1", "10.1", 0},
      {"4.4,1", "4.4:1", 0},
      {"", "0", 0},
      {"", "0.1", -1},
      {"1.2.3", "1.2.3", 0},
      {"99999999999999999999", "1", 1},  // beyond 64 bits: text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.order, sign(compare_versions(c.a, c.b))) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign; a row with 0 stays 0.
    EXPECT_EQ(-c.order, sign(compare_versions(c.b, c.a))) << c.b << " vs " << c.a;
  }
}

TEST(Versions, PreReleaseWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"private", "-5"}, {"ALPHA", "-4"}, {"beta", "-3"}, {"RC", "0"}, {"release", "1"}, {"pr", "-5"},
      {"al", "-4"},      {"be", "-3"},    {"re", "1"},    {"a", "a"},  {"gamma", "gamma"}, {"12", "12"},
  };
  // Ranks come back as text. Two letters are enough ("al" gives "-4"), but "a" alone returns
  // unchanged, as unknown words and numbers do.
  for (const auto& [part, value] : cases) EXPECT_EQ(value, version_word_value(part)) << part;
}

TEST(TextArrays, MembershipAndUniqueAdds) {
  std::vector<std::string> array = {"Alpha", "beta"};
  ptrdiff_t index = 99;
  EXPECT_TRUE(find_in_string_array("beta", array, index));
  EXPECT_EQ(1, index);
  EXPECT_FALSE(find_in_string_array("ALPHA", array, index));
  EXPECT_EQ(-1, index);
  EXPECT_TRUE(find_in_string_array("ALPHA", array, index, false));
  EXPECT_EQ(0, index);
  // An empty array leaves the index untouched, while a miss in a filled one sets it to -1; the 99
  // tells the two apart.
  index = 99;
  const std::vector<std::string> none;
  EXPECT_FALSE(find_in_string_array("x", none, index));
  EXPECT_EQ(99, index);

  // With false as the last argument "BETA" matches the stored "beta" and is not added; the default
  // comparison is exact, so the next call adds it.
  EXPECT_FALSE(add_unique_to_string_array("BETA", array, false));
  EXPECT_TRUE(add_unique_to_string_array("BETA", array));
  EXPECT_TRUE(add_unique_to_string_array("", array));
  EXPECT_FALSE(add_unique_to_string_array("", array));  // an empty text is added once
  EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "BETA", ""}), array);
  EXPECT_TRUE(string_in_array("", array));

  EXPECT_TRUE(remove_from_string_array("beta", array));
  EXPECT_FALSE(remove_from_string_array("beta", array));
  EXPECT_TRUE(remove_from_string_array("alpha", array, false));
  EXPECT_EQ((std::vector<std::string>{"BETA", ""}), array);
}

TEST(NameValue, SplitsAtTheFirstSeparator) {
  struct Case {
    std::string text;
    char separator;
    bool unquote;
    bool result;
    std::string name;
    std::string value;
  };
  // The name is trimmed in either mode, but the value loses its outer blanks and quotes only with
  // unquote.
  const Case cases[] = {
      {"a = \"b\"", '=', true, true, "a", "b"},
      {"a = \"b\"", '=', false, true, "a", " \"b\""},
      {"=x", '=', false, false, "", "=x"},  // a separator at the first character does not count
      {"no separator", '=', false, false, "", "no separator"},
      {" \"quoted\" ", '=', true, false, "", "quoted"},
      {"k=\"say \"\"hi\"\"\"", '=', true, true, "k", "say \"hi\""},
      {"k=a=b", '=', false, true, "k", "a=b"},
      {" --enable-gpl : yes", ':', true, true, "--enable-gpl", "yes"},
      {"k=\"", '=', true, true, "k", "\""},
      {"k=", '=', true, true, "k", ""},
  };
  for (const Case& c : cases) {
    // Both outputs start filled to show that a failed split still overwrites them: the name
    // becomes empty and the value takes the whole text.
    std::string name = "old";
    std::string value = "old";
    EXPECT_EQ(c.result, split_name_value(c.text, name, value, c.separator, c.unquote)) << c.text;
    EXPECT_EQ(c.name, name) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
  }
}

}  // namespace
}  // namespace zuv
