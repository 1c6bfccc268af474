// The shared PCRE2 expression: groups, unset groups, anchoring, bad patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/utils_regex.h"
#include "support/raised.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace zuv {
namespace {

TEST(PcreRegex, GroupsOfTheFirstMatch) {
  const TPcreRegex rx(R"((\w+)=(\d+)?)");
  EXPECT_EQ(rx.group_count(), 2u);
  std::vector<std::string> g = {"stale"};
  ASSERT_TRUE(rx.match("  speed= frame=12 size=3", g));
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0], "speed=");
  EXPECT_EQ(g[1], "speed");
  EXPECT_EQ(g[2], "");  // took no part
  EXPECT_FALSE(rx.match("no pairs here", g));
  EXPECT_TRUE(g.empty());
}

TEST(PcreRegex, AnchoredOnlyWhenTheExpressionSaysSo) {
  const struct {
    const char* pattern;
    const char* subject;
    bool matches;
  } cases[] = {
      {"^ffmpeg", "ffmpeg version 6.1", true},
      {"^ffmpeg", "an ffmpeg version", false},
      {"ffmpeg", "an ffmpeg version", true},
      {R"(\d+$)", "a1b", false},
      {"a.c", "a\nc", false},  // no dot-all unless asked
  };
  for (const auto& c : cases) EXPECT_EQ(TPcreRegex(c.pattern).matches(c.subject), c.matches) << c.pattern;
}

TEST(PcreRegex, MatchOptionsApplyToEveryMatch) {
  const TPcreRegex any("x*");
  const TPcreRegex not_empty("x*", 0, PCRE2_NOTEMPTY);
  EXPECT_TRUE(any.matches("abc"));  // the empty match at the start
  EXPECT_FALSE(not_empty.matches("abc"));
  std::vector<std::string> g;
  ASSERT_TRUE(not_empty.match("abxxc", g));
  EXPECT_EQ(g[0], "xx");
}

TEST(PcreRegex, ABadPatternRaisesWithItsPosition) {
  const std::string message = testing::raised<ERegexError>([] { TPcreRegex rx("(unclosed"); });
  EXPECT_NE(message.find("(unclosed"), std::string::npos) << message;
  EXPECT_NE(message.find("offset 9"), std::string::npos) << message;
}

}  // namespace
}  // namespace zuv
