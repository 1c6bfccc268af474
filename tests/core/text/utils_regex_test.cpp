// The shared PCRE2 expression: groups, unset groups, anchoring, bad patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/utils_regex.h"
#include "support/raised.h"
#include "support/warning_lines.h"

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

// Every match of a subject, each search going on where the one before
// ended: what lies before its start still counts for what looks back, an
// empty match moves one character on (the whole of a character of several
// bytes), and a subject that is no valid UTF-8, even far after its first
// match, has none.
TEST(PcreRegex, EveryMatchFromWhereTheOneBeforeEnded) {
  const struct {
    const char* pattern;
    std::string subject;
    std::vector<std::string> matches;  // each match, then its groups, joined by "|"
  } cases[] = {
      {R"((\w)=(\d+))", "a=1 b=22 c= d=333", {"a=1|a|1", "b=22|b|22", "d=333|d|333"}},
      {R"((?<=x)y)", "xyxyy", {"y", "y"}},
      {R"(\bab)", "abab ab", {"ab", "ab"}},
      {"x*", "\xc3\xa9x\xc3\xa9", {"", "x", "", ""}},
      {"a", "aa\xff" + std::string(100, 'a'), {}},
      {"a", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<std::string> found;
    const size_t count = TPcreRegex(c.pattern).for_each_match(c.subject, [&](const std::vector<std::string>& g) {
      std::string joined = g[0];
      for (size_t i = 1; i < g.size(); ++i) joined += "|" + g[i];
      found.push_back(joined);
    });
    EXPECT_EQ(found, c.matches);
    EXPECT_EQ(count, c.matches.size());
  }
}

TEST(PcreRegex, ABadPatternRaisesWithItsPosition) {
  const std::string message = testing::raised<ERegexError>([] { TPcreRegex rx("(unclosed"); });
  EXPECT_NE(message.find("(unclosed"), std::string::npos) << message;
  EXPECT_NE(message.find("offset 9"), std::string::npos) << message;
}

// Every match has a bound on its work: a subject that would take an
// expression past it does not match, and the refusal is told once for that
// expression, with the subject's length (its text may be anything). 20 "a"
// before a "d" take this expression some two million steps before its
// second branch matches: past the bound, far below PCRE2's own.
TEST(PcreRegex, ALineThatTakesTooManyStepsIsARefusedLine) {
  const TPcreRegex rx("^(?:(a+)+c|a+d)");
  testing::TWarningLines warnings;
  std::vector<std::string> g;
  EXPECT_TRUE(rx.match(std::string(12, 'a') + "d", g));
  EXPECT_FALSE(rx.match(std::string(20, 'a') + "d", g));
  EXPECT_TRUE(g.empty());
  EXPECT_FALSE(rx.matches(std::string(21, 'a') + "d"));
  EXPECT_TRUE(rx.match("aad", g));
  const std::vector<std::string> lines = warnings.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("21 bytes"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("^(?:(a+)+c|a+d)"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace zuv
