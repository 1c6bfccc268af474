/*
 * Draws 200 identifiers and checks each for the version 4 layout, with its fixed 4 and a variant
 * digit from 8 to B, and for being unlike the others.
 */
#include "core/text/utils_guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zuv {
namespace {

TEST(Guid, RandomVersionFourInBraces) {
  const std::regex shape("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string g = new_guid_text();
    // 32 digits, 4 hyphens and 2 braces.
    ASSERT_EQ(g.size(), 38u);
    EXPECT_TRUE(std::regex_match(g, shape)) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace zuv
