// Any-of search, prefix tests, spans and character searches: every variant
// against the contract, against a model on random input, and next to
// unmapped pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/primitives/str_search.h"
#include "core/primitives/str_search_variants.h"
#include "guard_pages.h"
#include "variant_testing.h"

namespace zuv {
namespace {

using namespace strprim;
using testing::for_each_runnable_variant;
using testing::index_in;
using testing::random_below;
using testing::TGuardPages;
using testing::widen;

// Runs `check` on the variants the resolver may choose (not on further forms
// with a narrower contract).
template <typename Slot, typename Check>
void for_each_selectable_variant(const Slot& slot, Check&& check) {
  for (const auto& v : slot.variants()) {
    // Forms that are not selectable are passed over because they ask more of their input than the
    // slot's contract does, such as text without zero characters.
    if (!v.selectable || !v.runnable()) continue;
    SCOPED_TRACE(std::string("variant ") + v.name);
    check(v.fn);
  }
}

// "abcdefghijklmnopqrstuvwxyzABCDEF…" cut to n characters.
std::string letters(size_t n) {
  // The length fixes the last character, which the tests use as the one matching member: 'p' for
  // 16, 'q' for 17 and 'G' for 33. The string has 62 characters, and a larger n yields just those.
  static const std::string all = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  return all.substr(0, n);
}

// ---------------------------------------------------------------------------
// Any-of

struct AnyCase {
  std::string text;
  std::string set;
  // Zero-based position of the first text character that is in the set, or -1 when there is none.
  ptrdiff_t index;
};

// With short_sets the sets longer than 16 characters are left out, so that the list also suits the
// slots that accept only short sets.
std::vector<AnyCase> any_cases(bool short_sets) {
  std::vector<AnyCase> cases = {
      {"hello, world", ",;", 5},
      {"abc", "", -1},  // an empty set finds nothing, not the terminator
      {"", "abc", -1},
      {"abc", "xyz", -1},
      {std::string(20, '.') + "x", "x", 20},  // match in the last, partial block
      {std::string(16, '.') + "x", "yx", 16},
      {"P" + letters(15), letters(16), 1},
      {"....P", letters(16), -1},
      {std::string(5, '.') + "p" + std::string(20, '.'), letters(16), 5},  // the 16th set character
  };
  if (!short_sets) {
    const std::string s17 = letters(17);  // only the last set character matches: 'q'
    // Both lengths are one more than a multiple of 16, so the matching character sits alone in the
    // last chunk of the set.
    const std::string s33 = letters(33);  // 'G'
    cases.push_back({"..q..", s17, 2});
    cases.push_back({std::string(40, '.') + "G", s33, 40});
    // Matches of different set chunks in one block: the smallest index wins.
    cases.push_back({"....Ga.", s33, 4});
    // The mirrored text: now 'a' from the first chunk of the set comes before 'G' from the third,
    // and the answer is again 4. Together the two rows rule out both "first chunk wins" and "last
    // chunk wins".
    cases.push_back({"....aG.", s33, 4});
  }
  return cases;
}

TEST(AnyOfSearch, FindsTheFirstMember) {
  // Returns a generic lambda because the variants are handed over as function pointers. It keeps
  // only a reference to the cases, so the vector passed in must outlive every call.
  auto check_a = [](const std::vector<AnyCase>& cases) {
    return [&cases](auto fn) {
      for (const AnyCase& c : cases) EXPECT_EQ(c.index, fn(c.text.c_str(), c.set.c_str())) << c.text << " / " << c.set;
      EXPECT_EQ(-1, fn(nullptr, "a"));
      EXPECT_EQ(-1, fn("a", nullptr));
    };
  };
  auto check_w = [](const std::vector<AnyCase>& cases) {
    return [&cases](auto fn) {
      for (const AnyCase& c : cases) {
        // The widened temporaries live until the end of the full expression. That is enough here,
        // because the result is an index and not a pointer into the text.
        EXPECT_EQ(c.index, fn(widen(c.text).c_str(), widen(c.set).c_str())) << c.text << " / " << c.set;
      }
      EXPECT_EQ(-1, fn(nullptr, u"a"));
    };
  };
  const auto whole = any_cases(false);
  const auto short_sets = any_cases(true);
  for_each_runnable_variant(index_of_any_a_slot, check_a(whole));
  for_each_runnable_variant(index_of_any_short_a_slot, check_a(short_sets));
  for_each_runnable_variant(index_of_any_w_slot, check_w(whole));
  for_each_runnable_variant(strpbrk_a_slot, [&](auto fn) {
    // strpbrk yields a pointer, so index_in turns it into an index with -1 for null, and the same
    // table serves both kinds of function.
    for (const AnyCase& c : short_sets) EXPECT_EQ(c.index, index_in(c.text.c_str(), fn(c.text.c_str(), c.set.c_str())));
    EXPECT_EQ(nullptr, fn(nullptr, "a"));
    EXPECT_EQ(nullptr, fn("a", nullptr));
  });
  // Short UTF-16 sets: at most 8 units.
  for_each_runnable_variant(index_of_any_short_w_slot, [](auto fn) {
    // 0x0141 has the low byte 0x41, which is 'A'. The next line checks that a unit is compared
    // whole and that a plain 'A' is not taken for it.
    EXPECT_EQ(3, fn(u"abc\x0141", u"\x0141"));
    EXPECT_EQ(-1, fn(u"A", u"\x0141"));
    // 'h' is the last member of a full set of 8, and the match at index 9 lies beyond the first 8
    // units of the text.
    EXPECT_EQ(9, fn(u"012345678h", u"abcdefgh"));  // the 8th unit
    EXPECT_EQ(-1, fn(u"abc", u""));
  });
  for_each_runnable_variant(strpbrk_w_slot, [](auto fn) {
    const char16_t* text = u"key=value";
    EXPECT_EQ(text + 3, fn(text, u"=:"));
    EXPECT_EQ(nullptr, fn(text, u"\x013D"));  // 0x13D is not '='
  });
}

TEST(AnyOfSearch, EveryVariantAgreesWithThePlainOne) {
  for (int round = 0; round < 2000; ++round) {
    std::string text(random_below(60), ' ');
    for (auto& c : text) c = static_cast<char>('a' + random_below(40));
    std::string set(random_below(40), ' ');
    // Set characters start ten above those of the text, so 'a' to 'j' are never members and many
    // texts begin with characters the search has to pass over.
    for (auto& c : set) c = static_cast<char>('a' + 10 + random_below(60));
    // Cut to the longest set the short slots accept, 16 characters here and 8 UTF-16 units below.
    // The cut can change the answer, so each short set gets its own reference value.
    const std::string short_set = set.substr(0, 16);
    // The plain variant serves as the model. It is a fixed function, not the slot's current
    // choice, so the reference does not depend on the processor.
    const ptrdiff_t whole = index_of_any_a_plain(text.c_str(), set.c_str());
    const ptrdiff_t in_short = index_of_any_a_plain(text.c_str(), short_set.c_str());
    for_each_runnable_variant(index_of_any_a_slot, [&](auto fn) { ASSERT_EQ(whole, fn(text.c_str(), set.c_str())); });
    for_each_runnable_variant(index_of_any_short_a_slot,
                              [&](auto fn) { ASSERT_EQ(in_short, fn(text.c_str(), short_set.c_str())); });
    const std::u16string wt = widen(text);
    const std::u16string ws = widen(set);
    const std::u16string ws8 = ws.substr(0, 8);
    const ptrdiff_t wide_whole = index_of_any_w_plain(wt.c_str(), ws.c_str());
    const ptrdiff_t wide_short = index_of_any_w_plain(wt.c_str(), ws8.c_str());
    for_each_runnable_variant(index_of_any_w_slot, [&](auto fn) { ASSERT_EQ(wide_whole, fn(wt.c_str(), ws.c_str())); });
    for_each_runnable_variant(index_of_any_short_w_slot,
                              [&](auto fn) { ASSERT_EQ(wide_short, fn(wt.c_str(), ws8.c_str())); });
    // Uses the result for the 8-unit set, because that is the set passed to strpbrk here.
    for_each_runnable_variant(strpbrk_w_slot,
                              [&](auto fn) { ASSERT_EQ(wide_short, index_in(wt.c_str(), fn(wt.c_str(), ws8.c_str()))); });
  }
}

// ---------------------------------------------------------------------------
// Prefix tests

struct PrefixCase {
  std::string text;
  std::string prefix;
  // Expected result of the case-sensitive test, 1 or 0. The field after it is for the test that
  // ignores the case of ASCII letters.
  int exact;
  int folded;
};

// '@' and '`', '[' and '{', and 0xC9 and 0xE9 each differ only in bit 0x20, just like a letter and
// its other case. They must stay different when case is ignored, so folding has to be limited to A
// to Z.
TEST(PrefixTest, ComparesFromTheFirstCharacter) {
  const std::string long_text = letters(40);
  std::vector<PrefixCase> cases = {
      {"abc", "abc", 1, 1},  {"abc", "abcd", 0, 0}, {"xab", "ab", 0, 0}, {"abc", "", 1, 1},
      {"", "", 1, 1},        {"", "a", 0, 0},       {"ABC", "abc", 0, 1}, {"@", "`", 0, 0},
      {"[", "{", 0, 0},      {"\xC9", "\xE9", 0, 0},
      // The last characters of a chunk equal the prefix's beginning.
      {std::string(14, '.') + "ab" + "cd", "abcd", 0, 0},
  };
  // Lengths just below, at and just above one 16-byte block, and exactly two blocks.
  for (size_t n : {15u, 16u, 17u, 32u}) {
    cases.push_back({long_text, long_text.substr(0, n), 1, 1});
    std::string wrong = long_text.substr(0, n);
    // Only the last character is wrong, and '#' does not occur in the text in either case, so a
    // variant that stops a byte or a block early would wrongly answer 1.
    wrong.back() = '#';
    cases.push_back({long_text, wrong, 0, 0});
  }
  for_each_runnable_variant(starts_with_a_slot, [&](auto fn) {
    for (const PrefixCase& c : cases) EXPECT_EQ(c.exact, fn(c.text.c_str(), c.prefix.c_str())) << c.prefix;
    // An empty prefix matches any text, even an empty one, but a null argument on either side
    // gives 0.
    EXPECT_EQ(0, fn(nullptr, ""));
    EXPECT_EQ(0, fn("", nullptr));
  });
  for_each_runnable_variant(starts_with_text_a_slot, [&](auto fn) {
    for (const PrefixCase& c : cases) EXPECT_EQ(c.folded, fn(c.text.c_str(), c.prefix.c_str())) << c.prefix;
  });
  for_each_runnable_variant(starts_with_w_slot, [&](auto fn) {
    for (const PrefixCase& c : cases) EXPECT_EQ(c.exact, fn(widen(c.text).c_str(), widen(c.prefix).c_str())) << c.prefix;
    EXPECT_EQ(0, fn(nullptr, u""));
  });
  for_each_runnable_variant(starts_with_text_w_slot, [&](auto fn) {
    for (const PrefixCase& c : cases) {
      EXPECT_EQ(c.folded, fn(widen(c.text).c_str(), widen(c.prefix).c_str())) << c.prefix;
    }
    // The prefix has 11 units, so the comparison has to go on past the first 8.
    EXPECT_EQ(1, fn(u"milliseconds", u"millisecond"));
    EXPECT_EQ(0, fn(u"milliseconds", u"second"));
    EXPECT_EQ(1, fn(u"Hours", u"hour"));
    // The units differ by 0x20 and their low bytes are 'A' and 'a'. Folding applies to whole
    // units, so they are not a pair.
    EXPECT_EQ(0, fn(u"\x0141", u"\x0161"));
  });
}

// ---------------------------------------------------------------------------
// Spans

TEST(Span, CountsTheLeadingMembersOrNonMembers) {
  struct Case {
    std::string text;
    std::string set;
    // spn is the length of the leading run of set members, cspn that of the leading run of
    // non-members. With an empty set the first is 0 and the second is the whole length.
    size_t spn;
    size_t cspn;
  };
  std::vector<Case> cases = {
      {"abc", "", 0, 3}, {"", "abc", 0, 0}, {"  x", " ", 2, 0}, {"key=value", "=", 0, 3},
  };
  // Each length is used for the text and for the set, so the ends of both fall just before, on and
  // just after a 16-byte boundary.
  for (size_t n : {15u, 16u, 17u, 33u}) {
    // Nothing but members up to the terminator, so only the end of the text can stop the run.
    cases.push_back({std::string(n, 'a'), "a", n, 0});          // made only of set characters
    cases.push_back({std::string(n, 'b') + "a", "a", 0, n});     //
    const std::string set = letters(n);                        // the member is the set's last character
    // For n = 17 the text is "qqq#": three members found only through the last set character, then
    // one that is not in the set. The next row puts that member after "##", for a cspn of 2.
    cases.push_back({std::string(3, set.back()) + "#", set, 3, 0});
    cases.push_back({"##" + std::string(1, set.back()), set, 0, 2});
  }
  for_each_runnable_variant(strspn_a_slot, [&](auto fn) {
    for (const Case& c : cases) EXPECT_EQ(c.spn, fn(c.text.c_str(), c.set.c_str())) << c.text << " / " << c.set;
  });
  for_each_runnable_variant(strcspn_a_slot, [&](auto fn) {
    for (const Case& c : cases) EXPECT_EQ(c.cspn, fn(c.text.c_str(), c.set.c_str())) << c.text << " / " << c.set;
  });
  for_each_runnable_variant(strspn_w_slot, [&](auto fn) {
    for (const Case& c : cases) EXPECT_EQ(c.spn, fn(widen(c.text).c_str(), widen(c.set).c_str())) << c.text;
    // The high byte of 0x6200 is 'b' and its low byte is zero. Neither may count on its own,
    // whether as a member or as the terminator.
    EXPECT_EQ(1u, fn(u"a\x6200", u"ab"));  // whole units: 0x6200 is no member
    // 0x0100 has a zero low byte too, but here it is a member, so the run goes on to the '.' at
    // index 3.
    EXPECT_EQ(3u, fn(u"a\x0100\x0100.", u"a\x0100"));
    EXPECT_EQ(2u, fn(u"\x0141\x0141\x0041", u"\x0141"));
  });
  for_each_runnable_variant(strcspn_w_slot, [&](auto fn) {
    for (const Case& c : cases) EXPECT_EQ(c.cspn, fn(widen(c.text).c_str(), widen(c.set).c_str())) << c.text;
    // The literal is split because a hex escape takes in every hex digit that follows, and 'a'
    // would otherwise become part of the number.
    EXPECT_EQ(2u, fn(u"\x6200\x6200" u"a", u"ab"));
  });
}

TEST(Span, EveryVariantAgreesWithThePlainOne) {
  for (int round = 0; round < 2000; ++round) {
    std::string text(random_below(70), ' ');
    // The range is drawn anew for each character: about half come from the first four letters, the
    // rest from 40 values. Repeated characters make longer runs of members likely, which evenly
    // spread ones would rarely give.
    for (auto& c : text) c = static_cast<char>('a' + random_below(random_below(2) ? 4 : 40));
    std::string set(random_below(40), ' ');
    for (auto& c : set) c = static_cast<char>('a' + random_below(40));
    for_each_runnable_variant(strspn_a_slot, [&](auto fn) {
      ASSERT_EQ(strspn_a_plain(text.c_str(), set.c_str()), fn(text.c_str(), set.c_str()));
    });
    for_each_runnable_variant(strcspn_a_slot, [&](auto fn) {
      ASSERT_EQ(strcspn_a_plain(text.c_str(), set.c_str()), fn(text.c_str(), set.c_str()));
    });
    const std::u16string wt = widen(text);
    const std::u16string ws = widen(set);
    for_each_runnable_variant(strspn_w_slot,
                              [&](auto fn) { ASSERT_EQ(strspn_w_plain(wt.c_str(), ws.c_str()), fn(wt.c_str(), ws.c_str())); });
    for_each_runnable_variant(strcspn_w_slot, [&](auto fn) {
      ASSERT_EQ(strcspn_w_plain(wt.c_str(), ws.c_str()), fn(wt.c_str(), ws.c_str()));
    });
  }
}

// ---------------------------------------------------------------------------
// Characters in zero-terminated text

TEST(CharacterSearch, FindsTheFirstAndTheLastOccurrence) {
  struct Case {
    std::string text;
    char c;
    // Zero-based indices of the first and the last occurrence, both -1 when the character does not
    // occur.
    ptrdiff_t first;
    ptrdiff_t last;
  };
  const std::vector<Case> cases = {
      {"a=b=c", '=', 1, 3},
      {"abc", 'x', -1, -1},
      {std::string(15, '.') + "x", 'x', 15, 15},
      {std::string(16, '.') + "x", 'x', 16, 16},
      {std::string(40, '.') + "x", 'x', 40, 40},      // just before the terminator
      {"x" + std::string(40, '.'), 'x', 0, 0},        // the last one in an earlier block
      {"x" + std::string(20, '.') + "x", 'x', 0, 21},
      {"", 'x', -1, -1},
  };
  for_each_runnable_variant(strchr_a_slot, [&](auto fn) {
    for (const Case& c : cases) EXPECT_EQ(c.first, index_in(c.text.c_str(), fn(c.text.c_str(), c.c))) << c.text;
    // 0x13D cut to 8 bits is 0x3D, the code of '=', which is at index 1.
    EXPECT_EQ(1, index_in("a=b", fn("a=b", 0x13D)));  // only the low 8 bits count
    EXPECT_EQ(nullptr, fn(nullptr, 'x'));
  });
  for_each_runnable_variant(strrchr_a_slot, [&](auto fn) {
    for (const Case& c : cases) EXPECT_EQ(c.last, index_in(c.text.c_str(), fn(c.text.c_str(), c.c))) << c.text;
    EXPECT_EQ(nullptr, fn(nullptr, 'x'));
  });
  // Five units, with 'A' at 0, 2 and 4 and 0x0141 at 1 and 3. As the low byte of 0x0141 is 'A', a
  // byte-wise search would report the wrong places.
  const char16_t* wide = u"A\x0141" u"A\x0141" u"A";
  for_each_runnable_variant(strchr_w_slot, [&](auto fn) {
    for (const Case& c : cases) {
      // Kept in a named local because the function returns a pointer into it, and index_in needs
      // the same base address to work out the index.
      const std::u16string w = widen(c.text);
      EXPECT_EQ(c.first, index_in(w.c_str(), fn(w.c_str(), c.c))) << c.text;
    }
    EXPECT_EQ(1, index_in(wide, fn(wide, 0x0141)));
    EXPECT_EQ(0, index_in(wide, fn(wide, 0x10041)));  // only the low 16 bits count
  });
  for_each_runnable_variant(strrchr_w_slot, [&](auto fn) {
    for (const Case& c : cases) {
      const std::u16string w = widen(c.text);
      EXPECT_EQ(c.last, index_in(w.c_str(), fn(w.c_str(), c.c))) << c.text;
    }
    EXPECT_EQ(3, index_in(wide, fn(wide, 0x0141)));
    // 0x0142 shares its high byte with units of the text but does not occur, so a match on half a
    // unit would show here.
    EXPECT_EQ(-1, index_in(wide, fn(wide, 0x0142)));
  });
}

// ---------------------------------------------------------------------------
// Characters in counted text

TEST(CountedCharacterSearch, StaysWithinTheCount) {
  // 'a' is at 0, the dots begin at 1, and 'b' is at 16 and 18, so the first 'b' is the first
  // character after a 16-byte block.
  const std::string text = "a" + std::string(15, '.') + "b.b";  // 19 characters
  const std::u16string wide = widen(text);
  // Only selectable variants take part, because these cases contain zero characters inside the
  // count, which the further forms do not allow for.
  for_each_selectable_variant(index_of_char_a_slot, [&](auto fn) {
    EXPECT_EQ(-1, fn('a', std::string_view(), 0));
    EXPECT_EQ(0, fn('a', text, 0));
    EXPECT_EQ(16, fn('b', text, 0));
    // Starting at 17 skips the 'b' at 16, and the answer still counts from the beginning of the
    // text, not from start.
    EXPECT_EQ(18, fn('b', text, 17));
    EXPECT_EQ(18, fn('b', text, 18));  // start = n - 1 finds only the last character
    EXPECT_EQ(-1, fn('b', text, 19));  // start = n
    EXPECT_EQ(-1, fn('b', text, 1000));
    EXPECT_EQ(-1, fn(0, text, 0));  // the terminator after the count is not reported
    // The view is one character long although a '.' follows it directly in memory, so a variant
    // that reads on must discard what it finds there.
    EXPECT_EQ(-1, fn('.', std::string_view(text).substr(0, 1), 0));
    // The explicit length is needed, since a view built from the bare literal would end at the
    // zero character.
    EXPECT_EQ(2, fn(0, std::string_view("ab\0c", 4), 0));  // zero characters inside count
    EXPECT_EQ(16, fn('b' + 0x100, text, 0));
  });
  for_each_selectable_variant(index_of_char_w_slot, [&](auto fn) {
    EXPECT_EQ(-1, fn('a', std::u16string_view(), 0));
    EXPECT_EQ(16, fn('b', wide, 0));
    EXPECT_EQ(-1, fn('b', wide, 19));
    EXPECT_EQ(-1, fn(0, wide, 0));
    EXPECT_EQ(-1, fn(0x0141, u"A", 0));
    EXPECT_EQ(1, fn(0x0141, u"A\x0141", 0));
  });
  // Unlike the forward search, this one answers with a one-based position, and 0 means not found:
  // 'b' at index 18 gives 19.
  for_each_runnable_variant(last_index_of_char_a_slot, [&](auto fn) {
    EXPECT_EQ(0, fn('a', std::string_view()));
    EXPECT_EQ(1, fn('a', text));  // only at the first position
    EXPECT_EQ(19, fn('b', text));
    EXPECT_EQ(0, fn('x', text));
    EXPECT_EQ(17, fn('x', std::string(16, '.') + "x"));
    // The match is the first character after 32 others, alone in its block, so the position is 33.
    EXPECT_EQ(33, fn('x', std::string(32, '.') + "x"));
    EXPECT_EQ(19, fn('b' + 0x100, text));
  });
  for_each_runnable_variant(last_index_of_char_w_slot, [&](auto fn) {
    EXPECT_EQ(0, fn('a', std::u16string_view()));
    EXPECT_EQ(19, fn('b', wide));
    // Each 'A' equals the low byte of 0x0141, yet none of the units matches as a whole.
    EXPECT_EQ(0, fn(0x0141, u"AAA"));
    EXPECT_EQ(2, fn(0x0141, u"A\x0141" u"A"));
    EXPECT_EQ(33, fn('x', widen(std::string(32, '.') + "x")));
  });
}

TEST(CountedCharacterSearch, EveryVariantAgreesWithThePlainOne) {
  for (int round = 0; round < 2000; ++round) {
    std::string text(random_below(80), ' ');
    for (auto& c : text) c = static_cast<char>('a' + random_below(12));
    // Drawn from 14 letters while the text uses 12, so some searches are for a character that
    // cannot occur.
    const char c = static_cast<char>('a' + random_below(14));
    // Can lie beyond the longest text, so starts at and past the end are covered, for which the
    // answer must be -1.
    const size_t start = random_below(90);
    const std::u16string wide = widen(text);
    // Every form, the further ones included: the text has no zero character
    // and is followed by one.
    for_each_runnable_variant(index_of_char_a_slot,
                              [&](auto fn) { ASSERT_EQ(index_of_char_a_plain(c, text, start), fn(c, text, start)); });
    for_each_runnable_variant(index_of_char_w_slot,
                              [&](auto fn) { ASSERT_EQ(index_of_char_w_plain(c, wide, start), fn(c, wide, start)); });
    for_each_runnable_variant(last_index_of_char_a_slot,
                              [&](auto fn) { ASSERT_EQ(last_index_of_char_a_plain(c, text), fn(c, text)); });
    for_each_runnable_variant(last_index_of_char_w_slot,
                              [&](auto fn) { ASSERT_EQ(last_index_of_char_w_plain(c, wide), fn(c, wide)); });
  }
}

// ---------------------------------------------------------------------------
// Unmapped pages

TEST(SetAndCharacterSearch, NoVariantReadsIntoAnUnmappedPage) {
  // Narrow and wide texts and sets each have their own pages, as all four strings are in use at
  // the same time.
  TGuardPages text_pages;
  TGuardPages set_pages;
  TGuardPages wide_text_pages;
  TGuardPages wide_set_pages;
  for (size_t n = 0; n < 70; ++n) {
    const std::string text = std::string(n, 'a');
    const std::u16string wtext = widen(text);
    for (size_t gap : {0u, 2u, 14u, 30u}) {
      // The count n + 1 takes in the terminator, so with a gap of 0 a variant that loads a whole
      // block past it would run into the unmapped page.
      const char* t = text_pages.place_at_end(text.c_str(), n + 1, gap);
      const char16_t* tw = wide_text_pages.place_at_end(wtext.c_str(), n + 1, gap);
      for (const std::string& set : {std::string("b"), letters(16), letters(17), letters(33)}) {
        const std::u16string wset = widen(set);
        const char* s = set_pages.place_at_end(set.c_str(), set.size() + 1, gap);
        const char16_t* sw = wide_set_pages.place_at_end(wset.c_str(), set.size() + 1, gap);
        // The text is made only of 'a'. The set "b" has no 'a', and an empty text matches nothing,
        // so both give -1. The other sets begin with 'a' and match at index 0.
        const ptrdiff_t any = set == "b" || n == 0 ? -1 : 0;
        for_each_runnable_variant(index_of_any_a_slot, [&](auto fn) { ASSERT_EQ(any, fn(t, s)); });
        for_each_runnable_variant(index_of_any_w_slot, [&](auto fn) { ASSERT_EQ(any, fn(tw, sw)); });
        // The spans follow from the same value: when 'a' is a member the leading run covers all n
        // characters and strcspn is 0, otherwise it is the other way round.
        for_each_runnable_variant(strspn_a_slot, [&](auto fn) { ASSERT_EQ(any == 0 ? n : 0, fn(t, s)); });
        for_each_runnable_variant(strcspn_a_slot, [&](auto fn) { ASSERT_EQ(any == 0 ? 0 : n, fn(t, s)); });
        for_each_runnable_variant(strspn_w_slot, [&](auto fn) { ASSERT_EQ(any == 0 ? n : 0, fn(tw, sw)); });
        for_each_runnable_variant(strcspn_w_slot, [&](auto fn) { ASSERT_EQ(any == 0 ? 0 : n, fn(tw, sw)); });
        if (set.size() <= 16) {
          for_each_runnable_variant(index_of_any_short_a_slot, [&](auto fn) { ASSERT_EQ(any, fn(t, s)); });
          for_each_runnable_variant(strpbrk_a_slot, [&](auto fn) { ASSERT_EQ(any, index_in(t, fn(t, s))); });
        }
        // Only the set "b" is this short, so the two wide short-set slots are always searched to
        // the end of the text here.
        if (set.size() <= 8) {
          for_each_runnable_variant(index_of_any_short_w_slot, [&](auto fn) { ASSERT_EQ(any, fn(tw, sw)); });
          for_each_runnable_variant(strpbrk_w_slot, [&](auto fn) { ASSERT_EQ(any, index_in(tw, fn(tw, sw))); });
        }
        // The whole text as prefix of itself, and the prefix one longer.
        const std::string longer = text + "a";
        // The set pages can take new contents at this point because s is not used again in this
        // round. t has to stay valid for all the sets, so the text pages are left alone until the
        // counted part.
        const char* p = set_pages.place_at_end(longer.c_str(), n + 2, gap);
        for (const auto& slot : {&starts_with_a_slot, &starts_with_text_a_slot}) {
          for_each_runnable_variant(*slot, [&](auto fn) {
            ASSERT_EQ(1, fn(t, t));
            // The prefix is one character longer than the text, so the terminator of the text
            // meets an 'a' and the test must fail there without reading on.
            ASSERT_EQ(0, fn(t, p));
            ASSERT_EQ(1, fn(p, t));
          });
        }
        const std::u16string wlonger = widen(longer);
        const char16_t* pw = wide_set_pages.place_at_end(wlonger.c_str(), n + 2, gap);
        // The list holds addresses, so the loop works on the slots themselves and not on copies.
        for (const auto& slot : {&starts_with_w_slot, &starts_with_text_w_slot}) {
          for_each_runnable_variant(*slot, [&](auto fn) {
            ASSERT_EQ(1, fn(tw, tw));
            ASSERT_EQ(0, fn(tw, pw));
          });
        }
      }
      // The last 'a' is right before the terminator, so the reverse searches have to go through
      // the whole text, and an empty text gives -1.
      const ptrdiff_t last = n > 0 ? static_cast<ptrdiff_t>(n - 1) : -1;
      for_each_runnable_variant(strchr_a_slot, [&](auto fn) { ASSERT_EQ(n > 0 ? 0 : -1, index_in(t, fn(t, 'a'))); });
      for_each_runnable_variant(strrchr_a_slot, [&](auto fn) { ASSERT_EQ(last, index_in(t, fn(t, 'a'))); });
      // 'b' does not occur, which makes the wide forward search run up to the terminator, while
      // the narrow one above stops at the first character.
      for_each_runnable_variant(strchr_w_slot, [&](auto fn) { ASSERT_EQ(-1, index_in(tw, fn(tw, 'b'))); });
      for_each_runnable_variant(strrchr_w_slot, [&](auto fn) { ASSERT_EQ(last, index_in(tw, fn(tw, 'a'))); });
      // Counted: the last character is the page's last byte, no terminator.
      const std::string counted = text + "b";
      const std::string_view c(text_pages.place_at_end(counted.data(), n + 1, gap), n + 1);
      const std::u16string wcounted = widen(counted);
      const std::u16string_view cw(wide_text_pages.place_at_end(wcounted.data(), n + 1, gap), n + 1);
      // The further forms are left out because they rely on a zero character after the text, and
      // here the count ends without one.
      for_each_selectable_variant(index_of_char_a_slot, [&](auto fn) {
        ASSERT_EQ(static_cast<ptrdiff_t>(n), fn('b', c, 0));
        // With no match the search must stop at the count alone, at the very edge of the mapped
        // page when the gap is 0.
        ASSERT_EQ(-1, fn('x', c, 0));
      });
      for_each_selectable_variant(index_of_char_w_slot, [&](auto fn) {
        ASSERT_EQ(static_cast<ptrdiff_t>(n), fn('b', cw, 0));
        ASSERT_EQ(-1, fn('x', cw, 0));
      });
    }
  }
}

}  // namespace
}  // namespace zuv
