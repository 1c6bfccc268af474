#include "core/text/utils_replace.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zuv {
namespace {

using Patterns = std::vector<std::string>;

// A callback that wraps each match in brackets and records its calls.
struct TRecorder {
  std::vector<TStrReplaceRecW> calls;
  bool for_all = true;
  TStrReplaceWCallback callback() {
    return [this](TStrReplaceRecW& m) {
      calls.push_back(m);
      m.replacement = "<" + m.searched + ">";
      m.forall = for_all;
    };
  }
};

TEST(MultiReplace, OnePassOverTheOriginalText) {
  struct Case {
    std::string text;
    Patterns patterns;
    bool ignore_case;
    std::string result;
  };
  const Case cases[] = {
      {"ababab", {"ab"}, false, "<ab><ab><ab>"},  // adjacent matches are all kept
      {"abc", {"abc", "b"}, false, "<abc>"},      // b starts inside abc: dropped
      {"abcd", {"ab", "abc"}, false, "<ab>cd"},   // same start: the earlier pattern wins
      {"abcd", {"abc", "ab"}, false, "<abc>d"},
      {"abcd", {"cd", "bc"}, false, "a<bc>d"},    // the earlier start wins
      {"aaaa", {"aa"}, false, "<aa><aa>"},        // occurrences of one pattern never overlap
      {"AbaB", {"ab"}, true, "<ab><ab>"},
      {"AbaB", {"ab"}, false, "AbaB"},
      {"x", {"", "x"}, false, "<x>"},  // an empty pattern occurs nowhere
      {"a.b", {"."}, false, "a<.>b"},
      {"", {"a"}, false, ""},
  };
  for (const Case& c : cases) {
    TRecorder recorder;
    EXPECT_EQ(c.result, str_replace_multi(c.text, c.patterns, recorder.callback(), c.ignore_case, true)) << c.text;
  }
  TRecorder once;
  str_replace_multi("ababab", {"ab"}, once.callback(), false, true);
  EXPECT_EQ(1u, once.calls.size());  // forall stays set: asked once
}

TEST(MultiReplace, PatternAfterPatternOnTheResult) {
  const std::vector<std::string> replacements = {"b", "c"};
  auto next = [&](TStrReplaceRecW& m) { m.replacement = replacements[static_cast<size_t>(m.index)]; };
  EXPECT_EQ("c", str_replace_multi("a", {"a", "b"}, next, false, false));
  EXPECT_EQ("cc", str_replace_multi("ab", {"a", "b"}, next, false, false));
  EXPECT_EQ("b", str_replace_multi("a", {"a", "b"}, next, false, true));  // one pass sees the original only
}

TEST(MultiReplace, CallbackThatClearsForallIsAskedForEveryOccurrence) {
  for (bool single_pass : {true, false}) {
    TRecorder recorder;
    recorder.for_all = false;
    EXPECT_EQ("<x>-<x>-<x>", str_replace_multi("x-x-x", {"x"}, recorder.callback(), false, single_pass));
    ASSERT_EQ(3u, recorder.calls.size());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(i + 1, recorder.calls[static_cast<size_t>(i)].nb_found);
      EXPECT_EQ(2 * i, recorder.calls[static_cast<size_t>(i)].position);
      EXPECT_EQ(0, recorder.calls[static_cast<size_t>(i)].index);
    }
  }
}

TEST(MultiReplace, CallbackErrorsAreAbsorbed) {
  auto failing_second = [](TStrReplaceRecW& m) {
    m.replacement = m.nb_found == 1 ? "1" : "2";
    m.forall = false;
    if (m.nb_found == 2) throw std::runtime_error("no value");
  };
  // One pass: the match in hand keeps what it holds, the undecided ones are dropped.
  EXPECT_EQ("1-2-a", str_replace_multi("a-a-a", {"a"}, failing_second, false, true));
  // Pattern after pattern: the occurrence in hand stays, that pattern ends, the next one runs.
  auto by_pattern = [&](TStrReplaceRecW& m) {
    if (m.index == 1) {
      m.replacement = "B";
      return;
    }
    failing_second(m);
  };
  EXPECT_EQ("1-a-a-B", str_replace_multi("a-a-a-b", {"a", "b"}, by_pattern, false, false));
}

TEST(KeyReplace, SubstitutesKnownKeysOnly) {
  std::vector<std::pair<int32_t, std::string>> asked;
  auto getter = [&](int32_t ordinal, std::string_view key, std::string& value) {
    asked.emplace_back(ordinal, std::string(key));
    value = key == "{x}" ? "1" : "22";
  };
  EXPECT_EQ("1-22-{z}", replace_keys("{x}-{y}-{z}", {"{x}", "{y}"}, getter));
  ASSERT_EQ(2u, asked.size());
  EXPECT_EQ((std::pair<int32_t, std::string>{0, "{x}"}), asked[0]);
  EXPECT_EQ((std::pair<int32_t, std::string>{1, "{y}"}), asked[1]);
  EXPECT_EQ("{X} 1{x", replace_keys("{X} {x}{x", {"{x}", ""}, getter));  // exact keys; empty keys ignored
  EXPECT_EQ("", replace_keys("", {"{x}"}, getter));
}

TEST(KeyReplace, DictionaryKeepsKeysSorted) {
  const std::string keys[] = {"{m}", "{b}", "{z}", "{a}"};
  TKvDictionnary dictionary;
  for (const std::string& key : keys) dictionary.add_key(key.data(), key.size());
  std::vector<std::string> order;
  for (const auto& entry : dictionary.entries()) order.emplace_back(entry.key, static_cast<size_t>(entry.key_len));
  EXPECT_EQ((std::vector<std::string>{"{a}", "{b}", "{m}", "{z}"}), order);
  EXPECT_EQ(3, dictionary.entries()[0].ordinal);  // entries present when "{a}" came

  ptrdiff_t index = -1;
  EXPECT_TRUE(dictionary.find_key("{m}", 3, index));
  EXPECT_EQ(2, index);
  EXPECT_FALSE(dictionary.find_key("{c}", 3, index));
  EXPECT_EQ(2, index);  // where it would be inserted
  EXPECT_EQ(1, dictionary.add_key(keys[1].data(), keys[1].size()));  // present: its position
  EXPECT_EQ(4u, dictionary.entries().size());

  EXPECT_TRUE(dictionary.find_repl("{z} and more", index));
  EXPECT_EQ(3, index);
  EXPECT_FALSE(dictionary.find_repl("{Z}", index));
  EXPECT_FALSE(dictionary.find_repl("{z", index));
  EXPECT_FALSE(dictionary.find_repl("x{z}", index));

  const std::string key = "{key}";
  TKvDictionnary folded(false);
  folded.add_keyval(key.data(), key.size(), "value");
  EXPECT_TRUE(folded.find_repl("{KEY}", index));
  EXPECT_EQ("value", folded.entries()[static_cast<size_t>(index)].value);
  folded.clear();
  EXPECT_FALSE(folded.find_repl("{key}", index));
}

}  // namespace
}  // namespace zuv
