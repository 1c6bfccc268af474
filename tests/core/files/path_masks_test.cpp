// Wildcard and regular-expression masks, and the path list of walks.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/files/path_utils_masks.h"

namespace zuv {
namespace {

TEST(Masks, WildcardMatching) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.mkv", "clip.mkv", true},
      {"*.mkv", "CLIP.MKV", true},  // ASCII letters without regard to case
      {"*.mkv", "clip.mkv.part", false},
      {"*.mkv", ".mkv", true},
      {"clip_??.ts", "clip_01.ts", true},
      {"clip_??.ts", "clip_1.ts", false},
      {"?.txt", "é.txt", true},  // "?" takes one character, not one byte
      {"é*", "É.txt", false},    // only ASCII letters are folded
      {"é*", "é.txt", true},
      {"[a-c]*", "Bravo", true},
      {"[a-c]*", "delta", false},
      {"[!a-c]*", "delta", true},
      {"[!a-c]*", "alpha", false},
      {"[xyz].ts", "y.ts", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**x", "abx", true},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"a.txt", "A.TXT", true},
  };
  for (const Case& c : cases) EXPECT_EQ(TMask(c.mask).Matches(c.name), c.match) << c.mask << " / " << c.name;
}

TEST(Masks, MalformedSetsRaise) {
  for (const char* bad : {"[abc", "x[]", "[!]", "[a-]", "*.[mkv"})
    EXPECT_THROW(TMaskFileMatcher{bad}, EMaskException) << bad;
  try {
    TMask m("ab[c");
    FAIL();
  } catch (const EMaskException& e) {
    EXPECT_STREQ(e.what(), "'ab[c' is an invalid mask at (3)");
  }
}

TEST(Masks, SingleMatcherEmptyAndStarMatchAll) {
  TMaskFileMatcher m("");
  EXPECT_TRUE(m.match("anything"));
  EXPECT_TRUE(m.prepare("*.ts"));
  EXPECT_EQ(m.mask(), "*.ts");
  EXPECT_FALSE(m.match("a.mkv"));
  EXPECT_TRUE(m.prepare("*"));
  EXPECT_TRUE(m.match("a.mkv"));
}

TEST(Masks, SeveralMasks) {
  TMaskFilesMatcher m({"*.mkv", "*.MP4"});
  EXPECT_EQ(m.mask(), "*.mkv;*.MP4");
  for (const char* name : {"A.MKV", "b.mp4", "c.Mp4"}) EXPECT_TRUE(m.match(name)) << name;
  for (const char* name : {"d.avi", "mkv", "e.mp4.part"}) EXPECT_FALSE(m.match(name)) << name;

  m.prepare({"*.mkv", "*", "*.ts"});
  EXPECT_TRUE(m.match("whatever.doc"));
  m.prepare({});
  EXPECT_FALSE(m.match("a.mkv"));
  EXPECT_EQ(create_masks_matcher({"*.a", "*.b"})->mask(), "*.a;*.b");
}

TEST(Masks, RegularExpressionForm) {
  struct Case {
    const char* mask;
    const char* rx;
  };
  const Case cases[] = {
      {"a?.txt", "^a.\\.txt$"},
      {"*.mkv", "^.*\\.mkv$"},
      {"v(1)+[2]{3}", "^v\\(1\\)\\+\\[2\\]\\{3\\}$"},
      {"a$%<>@^|~-b", "^a\\$\\%\\<\\>\\@\\^\\|\\~\\-b$"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_to_regex(c.mask), c.rx) << c.mask;

  auto m = create_mask_matcher("a?.txt", true);
  EXPECT_EQ(m->mask(), "a?.txt");
  EXPECT_TRUE(m->match("ab.txt"));
  EXPECT_TRUE(m->match("aé.txt"));
  EXPECT_FALSE(m->match("AB.txt"));   // case-sensitive
  EXPECT_FALSE(m->match("abxtxt"));   // "." is a literal dot
  EXPECT_FALSE(m->match("xab.txt"));  // anchored at both ends
  EXPECT_FALSE(m->match("ab.txt2"));
  // Brackets are literal characters in this form.
  auto br = create_mask_matcher("[a].ts", true);
  EXPECT_TRUE(br->match("[a].ts"));
  EXPECT_FALSE(br->match("a.ts"));
}

TEST(Masks, RegularExpressionPrepare) {
  TMaskPcreFileMatcher m("*.ts");
  EXPECT_EQ(m.expression(), "^.*\\.ts$");
  EXPECT_FALSE(m.prepare(""));  // an empty mask is refused and matches everything
  EXPECT_TRUE(m.match("x.mkv"));
  EXPECT_TRUE(m.prepare("*"));
  EXPECT_TRUE(m.match("x.mkv"));
  EXPECT_EQ(m.expression(), "");
  // An expression too large to compile is no failure: the mask matches nothing.
  const std::string huge(70000, 'x');
  EXPECT_NO_THROW(m.prepare(huge));
  EXPECT_FALSE(m.match(huge));
  // A mask that is no valid UTF-8 matches byte by byte.
  EXPECT_TRUE(create_mask_matcher("a\xff*", true)->match("a\xff.ts"));
  // A name that is not valid UTF-8 is matched, not refused.
  EXPECT_TRUE(create_mask_matcher("a*", true)->match("a\xff\xfe"));
}

// Every character but "*" and "?" stands for itself in the expression form.
TEST(Masks, RegularExpressionTakesOtherCharactersLiterally) {
  struct Case {
    const char* mask;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*\\*", "a\\b", true},     {"*\\*", "a.b", false},       {"\\d*", "\\d7", true},
      {"\\d*", "7up", false},      {"abc\\", "abc\\", true},     {"abc\\", "abc", false},
      {"x\\(y", "x\\(y", true},    {"x\\(y", "x(y", false},      {"(x)", "(x)", true},
      {"(x)", "x", false},         {"a+b", "a+b", true},         {"a+b", "aab", false},
      {"[a]", "[a]", true},        {"[a]", "a", false},          {"a_b c#", "a_b c#", true},
      {"é?", "éa", true},          {"\\Qa*", "\\Qabc", true},    {"a\\E*", "a\\Ez", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " / " + c.name);
    std::shared_ptr<IMaskMatcher> m;
    ASSERT_NO_THROW(m = create_mask_matcher(c.mask, true));
    EXPECT_EQ(m->match(c.name), c.matches);
  }
}

TEST(PathList, FindOrAdd) {
  TDupeCheckList list(10);
  EXPECT_FALSE(list.find_or_add("/a/b"));
  EXPECT_TRUE(list.find_or_add("/a/b"));
  EXPECT_EQ(list.count(), 1);
  EXPECT_TRUE(list.add("/a/B"));
  EXPECT_FALSE(list.add("/a/B"));
  list.Clear();
  EXPECT_EQ(list.count(), 0);
  EXPECT_TRUE(list.getlist().empty());
  EXPECT_FALSE(list.find_or_add("/a/b"));
}

// Keys whose hashes collide (and share buckets) are still told apart by their
// bytes, and every key is listed once.
class CollidingList : public TDupeCheckList {
public:
  using TDupeCheckList::TDupeCheckList;
  uint32_t hash(std::string_view key) const override { return static_cast<uint32_t>(key.size() % 3); }
};

TEST(PathList, CollidingHashes) {
  CollidingList list(256);
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) keys.push_back("/p/" + std::to_string(i * 7919));
  for (const auto& k : keys) EXPECT_TRUE(list.add(k)) << k;
  for (const auto& k : keys) EXPECT_TRUE(list.find_or_add(k)) << k;
  EXPECT_FALSE(list.find_or_add("/p/x"));
  EXPECT_EQ(list.count(), 201);
  auto all = list.getlist();
  keys.push_back("/p/x");
  std::sort(all.begin(), all.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(all, keys);
}

}  // namespace
}  // namespace zuv
