// Substring search in zero-terminated text and substring positions in counted
// text: every variant against the contract, against a model on random input,
// and next to unmapped pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// Adds no locale rules: 'a' (97) becomes 'A' (65) and a byte such as 0xE9 stays as it is. The
// boundary tests raise the haystack with it and leave the needle in lower case, so a variant that
// does not fold finds nothing there.
std::string upper(std::string s) {
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

template <class C>
unsigned fold(C c) {
  // A plain char may be signed, so it goes through unsigned char first; '\xC9' then gives 0xC9 and
  // not a huge sign-extended value. Wide units keep all 16 bits, so 0x0161 is outside 'a'..'z'
  // although its low byte is 0x61.
  const unsigned u = sizeof(C) == 1 ? static_cast<unsigned char>(c) : static_cast<unsigned>(c);
  return u >= 'a' && u <= 'z' ? u - 32 : u;
}

// Models of the contracts: 0-based index of the first match, -1 when none.
template <class C>
ptrdiff_t model_find(std::basic_string_view<C> text, std::basic_string_view<C> pattern, size_t from, bool folded) {
  if (pattern.size() > text.size()) return -1;
  // The sum on the left avoids an unsigned subtraction that could wrap. A start too near the end
  // runs no iteration: with text "aaaa", pattern "aa" and from 3, 3 + 2 exceeds 4 and the result
  // is -1.
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < pattern.size() && (folded ? fold(text[i + k]) == fold(pattern[k]) : text[i + k] == pattern[k])) ++k;
    // An empty pattern gets here with k still 0 and so matches at `from`. The contracts under test
    // differ on that input, so callers keep empty patterns away from this model.
    if (k == pattern.size()) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

// Copies s with its terminator to a buffer at `offset` units from an aligned start.
template <class C>
struct TPlaced {
  // Behind the terminator 79 units of '#' remain, so a block read that runs past the text stays
  // inside the buffer. No needle in these tests contains '#', so the filler cannot add a match.
  TPlaced(std::basic_string_view<C> s, size_t offset) : storage(s.size() + offset + 80, C('#')) {
    std::copy(s.begin(), s.end(), storage.begin() + static_cast<ptrdiff_t>(offset));
    storage[offset + s.size()] = 0;
    // The pointer leads into this object's own vector. It is valid only while the object lives,
    // and a copy of the object would still point into the source's storage.
    text = storage.data() + offset;
  }
  std::vector<C> storage;
  const C* text;
};

// ---------------------------------------------------------------------------
// Substrings in zero-terminated text

struct FindCase {
  const char* haystack;
  const char* needle;
  // Zero-based index of the match, or -1 where the search has to return nullptr; index_in brings
  // the returned pointer to the same form.
  ptrdiff_t at;
};

// Several rows need a restart inside a partial match. In "mississippi" the start at 1 matches
// "issi" and fails on the fifth character, and the right start, 4, lies within that failed
// attempt. Empty needles are left out because the variants answer them differently.
const FindCase kFindCases[] = {
    {"aaab", "aab", 1},           // overlapping starts
    {"abababab", "abab", 0},      //
    {"abc", "abc", 0},            // needle equal to the haystack
    {"abc", "abcd", -1},          // one character longer
    {"", "a", -1},                // empty haystack
    {"xyz", "z", 2},              // ends at the terminator
    {"xyzxyz", "zx", 2},          //
    {"abcab", "abd", -1},         //
    {"50% done", "%", 2},         //
    {"ab", "abab", -1},           // runs past the terminator
    {"mississippi", "issip", 4},  //
};

TEST(SubstringSearch, FindsTheFirstOccurrence) {
  // One checker serves both the exact and the folding slots because the table holds no upper-case
  // letters. A row with mixed case would need separate expectations.
  auto check_a = [](auto fn) {
    for (const FindCase& c : kFindCases) {
      EXPECT_EQ(c.at, index_in(c.haystack, fn(c.haystack, c.needle))) << c.haystack << " / " << c.needle;
    }
    // A null pointer on either side has to give nullptr without being read.
    EXPECT_EQ(nullptr, fn(nullptr, "a"));
    EXPECT_EQ(nullptr, fn("a", nullptr));
    // An occurrence after the terminator, in the same block, is never reported.
    const char after_end[] = "xy\0needle";
    EXPECT_EQ(nullptr, fn(after_end, "needle"));
    EXPECT_EQ(nullptr, fn(after_end, "n"));
  };
  auto check_w = [](auto fn) {
    for (const FindCase& c : kFindCases) {
      // The wide haystack needs a name because the same buffer is both searched and used as the
      // base for index_in. The widened needle can be a temporary, since it lives until the whole
      // expression has been evaluated.
      const std::u16string h = widen(c.haystack);
      EXPECT_EQ(c.at, index_in(h.c_str(), fn(h.c_str(), widen(c.needle).c_str()))) << c.haystack << " / " << c.needle;
    }
    EXPECT_EQ(nullptr, fn(nullptr, u"a"));
    EXPECT_EQ(nullptr, fn(u"a", nullptr));
    const char16_t after_end[] = u"xy\0needle";
    EXPECT_EQ(nullptr, fn(after_end, u"needle"));
  };
  for_each_runnable_variant(strstr_a_slot, check_a);
  for_each_runnable_variant(strstr_text_a_slot, check_a);
  for_each_runnable_variant(strstr_w_slot, check_w);
  for_each_runnable_variant(strstr_text_w_slot, check_w);
}

TEST(SubstringSearch, EmptyNeedleGivesTheHaystackExceptInTheAvx2Forms) {
  const char* hay = "abc";
  // The variants are walked by hand because the expected result depends on v.selectable, which the
  // callback of for_each_runnable_variant does not receive.
  for (const auto& v : strstr_a_slot.variants()) {
    if (!v.runnable()) continue;
    // EXPECT_EQ compares the addresses here, not the characters: a selectable variant must return
    // the haystack pointer itself, and one that is not selectable must return nullptr.
    EXPECT_EQ(v.selectable ? hay : nullptr, v.fn(hay, "")) << v.name;
  }
  const char16_t* wide = u"abc";
  for (const auto& v : strstr_text_w_slot.variants()) {
    if (!v.runnable()) continue;
    EXPECT_EQ(v.selectable ? wide : nullptr, v.fn(wide, u"")) << v.name;
  }
}

// Needles "aa…ab" of block-related lengths at every position of a run of 'a':
// each earlier start matches the needle's beginning and fails at its end,
// across block boundaries.
TEST(SubstringSearch, NeedlesStraddlingBlockBoundaries) {
  // The lengths lie on both sides of 16 and 32. Length 1 leaves just "b", which has no prefix to
  // match.
  for (size_t length : {1u, 15u, 16u, 17u, 31u, 32u, 33u}) {
    const std::string needle = std::string(length - 1, 'a') + "b";
    for (size_t at = 0; at < 70; ++at) {
      for (size_t tail : {0u, 1u, 9u}) {
        // With length 17, at 3 and tail 1, the only 'b' is at index 19. Starts 0 to 2 each match
        // sixteen 'a' and then meet another 'a'; start 3 puts the needle's end on 19.
        const std::string hay = std::string(at, 'a') + needle + std::string(tail, 'a');
        // As long as the haystack up to the needle's end, but without a 'b', so the search has to
        // go on to the terminator and give up there.
        const std::string absent = std::string(at + length, 'a');
        // Varies the start between 0 and 4 units without another nested loop.
        const size_t offset = (at + tail) % 5;
        const TPlaced<char> h(hay, offset);
        const TPlaced<char> folded(upper(hay), offset);
        const TPlaced<char> none(absent, offset);
        const TPlaced<char16_t> hw(widen(hay), offset);
        const TPlaced<char16_t> foldedw(widen(upper(hay)), offset);
        const std::u16string nw = widen(needle);
        const auto expected = static_cast<ptrdiff_t>(at);
        for_each_runnable_variant(strstr_a_slot, [&](auto fn) {
          // A failed ASSERT leaves only this lambda, so the loops carry on with the other variants
          // and sizes. The streamed length and position tell which combination failed.
          ASSERT_EQ(expected, index_in(h.text, fn(h.text, needle.c_str()))) << length << " at " << at;
          ASSERT_EQ(nullptr, fn(none.text, needle.c_str())) << length << " at " << at;
        });
        for_each_runnable_variant(strstr_text_a_slot, [&](auto fn) {
          ASSERT_EQ(expected, index_in(folded.text, fn(folded.text, needle.c_str()))) << length << " at " << at;
        });
        for_each_runnable_variant(strstr_w_slot, [&](auto fn) {
          ASSERT_EQ(expected, index_in(hw.text, fn(hw.text, nw.c_str()))) << length << " at " << at;
        });
        for_each_runnable_variant(strstr_text_w_slot, [&](auto fn) {
          ASSERT_EQ(expected, index_in(foldedw.text, fn(foldedw.text, nw.c_str()))) << length << " at " << at;
        });
      }
    }
  }
}

TEST(SubstringSearch, FoldsTheAsciiLettersOnly) {
  struct Case {
    const char* haystack;
    const char* needle;
    ptrdiff_t at;
  };
  // '@' and '`', '[' and '{', and 0xC9 and 0xE9 are each 32 apart, just like 'A' and 'a'. Setting
  // or clearing that bit without a check for the letter range would make these pairs match.
  const Case cases[] = {
      {"xxABCxx", "abc", 2}, {"aBc", "abc", 0},     {"ABC", "aBc", 0},
      {"@", "`", -1},        {"`", "@", -1},        {"[", "{", -1},
      {"{", "[", -1},        {"\xC9", "\xE9", -1},  {"\xE9", "\xC9", -1},
      {"a\xC9z", "A\xC9Z", 0}, {"x[abc", "{ABC", -1}, {"path/FILE.TXT", "file.txt", 5},
  };
  for_each_runnable_variant(strstr_text_a_slot, [&](auto fn) {
    for (const Case& c : cases) EXPECT_EQ(c.at, index_in(c.haystack, fn(c.haystack, c.needle))) << c.needle;
  });
  for_each_runnable_variant(strstr_text_w_slot, [&](auto fn) {
    for (const Case& c : cases) {
      const std::u16string h = widen(c.haystack);
      EXPECT_EQ(c.at, index_in(h.c_str(), fn(h.c_str(), widen(c.needle).c_str()))) << c.needle;
    }
    // The low bytes are 'A' and 'a', but the units are not ASCII letters, so the range check must
    // cover all 16 bits. The units from 0x8000 up are also negative in a signed 16-bit comparison,
    // which a range check built on signed compares has to allow for.
    EXPECT_EQ(nullptr, fn(u"\x0141", u"\x0161"));
    EXPECT_EQ(nullptr, fn(u"\x8041", u"\x8061"));
    // Here one side is a real ASCII letter, so a comparison of low bytes alone would report a
    // match.
    EXPECT_EQ(nullptr, fn(u"\x8041", u"a"));
    EXPECT_EQ(nullptr, fn(u"A", u"\x8061"));
  });
}

// Random haystacks over a small alphabet of cases and near-letters, at every
// alignment; needles cut from the haystack or made up.
TEST(SubstringSearch, EveryVariantAgreesWithTheModel) {
  // The order matters: the fill below sometimes draws from the first two entries only, which gives
  // long runs of 'a' and 'b' with many partial matches.
  static const char pool[] = {'a', 'b', 'A', 'B', '@', '`', '[', '{', '\xC9', '\xE9'};
  // Two-byte elements, so the draws use std::size, which is 8; sizeof would give 16 and index past
  // the end.
  static const char16_t wide_pool[] = {u'a', u'b', u'A', u'B', 0x0141, 0x0161, 0x8061, 0x8041};
  for (int round = 0; round < 3000; ++round) {
    const size_t n = random_below(90);
    std::string hay(n, ' ');
    for (auto& c : hay) c = pool[random_below(random_below(2) ? 2 : sizeof pool)];
    std::string needle;
    // The test for n > 0 comes first, as there is no position to draw in an empty haystack.
    if (n > 0 && random_below(3) != 0) {
      const size_t from = random_below(static_cast<uint32_t>(n));
      // The length is 1 to the smaller of 40 and what is left: with n 10 and from 7 it is 1 to 3.
      // A needle cut this way occurs in the haystack at least once.
      needle = hay.substr(from, 1 + random_below(static_cast<uint32_t>(std::min<size_t>(n - from, 40))));
      // Overwriting one character often turns a sure match into a near miss. Either way the model
      // is asked afterwards, so no outcome is assumed.
      if (random_below(4) == 0) needle[random_below(static_cast<uint32_t>(needle.size()))] = 'b';
    } else {
      // At least one character, because an empty needle has no common answer across the variants.
      needle.assign(1 + random_below(5), 'a');
    }
    const TPlaced<char> h(hay, random_below(32));
    const TPlaced<char> nd(needle, random_below(32));
    // The template argument is spelled out because it cannot be deduced from a std::string, which
    // only converts to a string view.
    const ptrdiff_t exact = model_find<char>(hay, needle, 0, false);
    const ptrdiff_t folded = model_find<char>(hay, needle, 0, true);
    for_each_runnable_variant(strstr_a_slot, [&](auto fn) { ASSERT_EQ(exact, index_in(h.text, fn(h.text, nd.text))); });
    for_each_runnable_variant(strstr_text_a_slot,
                              [&](auto fn) { ASSERT_EQ(folded, index_in(h.text, fn(h.text, nd.text))); });

    std::u16string whay(n, u' ');
    for (auto& c : whay) c = wide_pool[random_below(std::size(wide_pool))];
    // substr cuts a length that runs past the end, and the start is below n, so at least one unit
    // remains. An empty haystack gets "a", which keeps wneedle[0] valid on the next line.
    std::u16string wneedle = n > 0 ? whay.substr(random_below(static_cast<uint32_t>(n)), 1 + random_below(20)) : u"a";
    if (random_below(4) == 0) wneedle[0] = wide_pool[random_below(std::size(wide_pool))];
    const TPlaced<char16_t> wh(whay, random_below(16));
    const TPlaced<char16_t> wn(wneedle, random_below(16));
    const ptrdiff_t wexact = model_find<char16_t>(whay, wneedle, 0, false);
    const ptrdiff_t wfolded = model_find<char16_t>(whay, wneedle, 0, true);
    for_each_runnable_variant(strstr_w_slot,
                              [&](auto fn) { ASSERT_EQ(wexact, index_in(wh.text, fn(wh.text, wn.text))); });
    for_each_runnable_variant(strstr_text_w_slot,
                              [&](auto fn) { ASSERT_EQ(wfolded, index_in(wh.text, fn(wh.text, wn.text))); });
  }
}

TEST(SubstringSearch, NoVariantReadsIntoAnUnmappedPage) {
  TGuardPages hay_pages;
  TGuardPages needle_pages;
  for (size_t n = 0; n < 70; ++n) {
    const std::string hay = std::string(n, 'a');
    for (size_t m : {1u, 2u, 15u, 16u, 17u, 33u}) {
      // For odd n the needle is all 'a' and is found at 0 if it fits: n 5 and m 2 give 0. For even
      // n it ends in 'b' and is absent, so the search has to work its way up to the haystack's
      // end.
      const std::string needle = std::string(m - 1, 'a') + (n % 2 ? "a" : "b");
      for (size_t gap : {0u, 1u, 14u, 31u}) {
        // Both terminators lie at (or just before) the end of their page.
        const char* h = hay_pages.place_at_end(hay.c_str(), n + 1, gap);
        const char* nd = needle_pages.place_at_end(needle.c_str(), m + 1, gap);
        const ptrdiff_t expected = model_find<char>(hay, needle, 0, false);
        for_each_runnable_variant(strstr_a_slot, [&](auto fn) { ASSERT_EQ(expected, index_in(h, fn(h, nd))); });
        for_each_runnable_variant(strstr_text_a_slot, [&](auto fn) { ASSERT_EQ(expected, index_in(h, fn(h, nd))); });
        const std::u16string wh = widen(hay);
        const std::u16string wn = widen(needle);
        // The narrow calls are finished at this point, so the wide copies can take over the same
        // pages. Clearing the lowest bit turns gap 1 into 0 and 31 into 30, which keeps two-byte
        // units on even addresses.
        const char16_t* hw = hay_pages.place_at_end(wh.c_str(), n + 1, gap & ~size_t{1});
        const char16_t* nw = needle_pages.place_at_end(wn.c_str(), m + 1, gap & ~size_t{1});
        for_each_runnable_variant(strstr_w_slot, [&](auto fn) { ASSERT_EQ(expected, index_in(hw, fn(hw, nw))); });
        for_each_runnable_variant(strstr_text_w_slot,
                                  [&](auto fn) { ASSERT_EQ(expected, index_in(hw, fn(hw, nw))); });
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Substring positions in counted text

struct PosCase {
  std::string_view pattern;
  std::string_view text;
  // Both this start and the resulting position count from 1, and a position of 0 means no match,
  // unlike the -1 used for the pointer searches.
  ptrdiff_t offset;
  ptrdiff_t position;
};

using namespace std::string_view_literals;

// The sv suffix keeps the characters behind an embedded zero; a plain literal would be measured
// only up to it. In "aaaa" offset 3 is index 2, where "aa" just fits, and offset 4 leaves a single
// character, so the answer is 0.
const PosCase kPosCases[] = {
    {"aa", "aaaa", 1, 1},  // overlapping occurrences
    {"aa", "aaaa", 2, 2},
    {"aa", "aaaa", 3, 3},
    {"aa", "aaaa", 4, 0},
    {"a", "abc", 0, 0},  // an offset below 1 is not taken as 1
    {"a", "abc", -5, 0},
    {"", "abc", 1, 0},  // nil pattern, nil text
    {"a", "", 1, 0},
    {"abc", "abc", 1, 1},
    {"abcd", "abc", 1, 0},
    {"yz", "xyz", 2, 2},  // the last candidate start
    {"yz", "xyz", 3, 0},
    {"x", "xyz", 99, 0},
    {"b\0c"sv, "ab\0cd"sv, 1, 2},  // zero characters are ordinary
    {"\0"sv, "ab\0"sv, 1, 3},
    {"b\0"sv, "ab"sv, 1, 0},
    {"bc", std::string_view("abc", 2), 1, 0},  // bytes after the count are no part of the text
    {"c", std::string_view("abc", 2), 1, 0},
};

TEST(SubstringPosition, FindsTheFirstOccurrenceFromTheOffset) {
  for_each_runnable_variant(pos_a_slot, [](auto fn) {
    // These functions take the pattern first and the text second, the reverse of the pointer
    // searches above.
    for (const PosCase& c : kPosCases) EXPECT_EQ(c.position, fn(c.pattern, c.text, c.offset)) << c.pattern;
  });
  for_each_runnable_variant(pos_text_a_slot, [](auto fn) {
    for (const PosCase& c : kPosCases) EXPECT_EQ(c.position, fn(c.pattern, c.text, c.offset)) << c.pattern;
  });
  auto check_w = [](auto fn) {
    for (const PosCase& c : kPosCases) {
      EXPECT_EQ(c.position, fn(widen(c.pattern), widen(c.text), c.offset)) << c.pattern;
    }
  };
  for_each_runnable_variant(pos_w_slot, check_w);
  for_each_runnable_variant(pos_text_w_slot, check_w);
  for_each_runnable_variant(pos_a_in_w_slot, [](auto fn) {
    for (const PosCase& c : kPosCases) EXPECT_EQ(c.position, fn(c.pattern, widen(c.text), c.offset)) << c.pattern;
  });
  for_each_runnable_variant(pos_w_in_a_slot, [](auto fn) {
    for (const PosCase& c : kPosCases) EXPECT_EQ(c.position, fn(widen(c.pattern), c.text, c.offset)) << c.pattern;
  });
}

TEST(SubstringPosition, FindsStageWordsIgnoringCase) {
  // The words are joined without separators, so the positions follow from their lengths: 7 for
  // "private" puts "alpha" at 8, 5 more put "beta" at 13, then "rc" at 17 and "release" at 19.
  // "RE" must pass over the 'r' at 2 and at 17.
  const std::u16string words = u"privatealphabetarcrelease";
  const std::pair<std::u16string_view, ptrdiff_t> stages[] = {
      {u"RC", 17}, {u"Beta", 13}, {u"alpha", 8}, {u"release", 19}, {u"private", 1}, {u"RE", 19}, {u"gamma", 0},
  };
  for_each_runnable_variant(pos_text_w_slot, [&](auto fn) {
    for (const auto& [word, position] : stages) EXPECT_EQ(position, fn(word, words, 1));
  });
}

TEST(SubstringPosition, FoldsTheAsciiLettersOnly) {
  // The row with "Z\xE9" shows that a folded letter and an unfolded byte can match within one
  // pattern; the last row starts the search directly on the match.
  const PosCase cases[] = {
      {"ab", "xAB", 1, 2},   {"ab", "xaB", 1, 2},   {"ab", "xAb", 1, 2},       {"AB", "xab", 1, 2},
      {"@", "`", 1, 0},      {"`", "@", 1, 0},      {"[", "{", 1, 0},          {"{", "[", 1, 0},
      {"\xE9", "\xC9", 1, 0}, {"\xC9", "\xE9", 1, 0}, {"Z\xE9", "az\xE9", 1, 2}, {"b", "aB", 2, 2},
  };
  for_each_runnable_variant(pos_text_a_slot, [&](auto fn) {
    for (const PosCase& c : cases) EXPECT_EQ(c.position, fn(c.pattern, c.text, c.offset)) << c.pattern;
  });
  for_each_runnable_variant(pos_text_w_slot, [&](auto fn) {
    for (const PosCase& c : cases) EXPECT_EQ(c.position, fn(widen(c.pattern), widen(c.text), c.offset)) << c.pattern;
    EXPECT_EQ(0, fn(u"\x0161", u"\x0141", 1));
    EXPECT_EQ(0, fn(u"\x8061", u"\x8041", 1));
  });
  // The exact search must not fold, which the rows shared with the folding slot cannot show.
  for_each_runnable_variant(pos_a_slot, [&](auto fn) { EXPECT_EQ(0, fn("ab", "AB", 1)); });
}

TEST(SubstringPosition, MixedWidths) {
  for_each_runnable_variant(pos_a_in_w_slot, [](auto fn) {
    // The byte has to be widened without its sign: 0xE9 must become 0x00E9, while 0xFFE9 would
    // miss the unit in the text.
    EXPECT_EQ(2, fn("\xE9", u"a\x00E9", 1));
    EXPECT_EQ(0, fn("A", u"\x0141", 1));  // a byte never matches a unit of 256 or more
    EXPECT_EQ(3, fn("b\xFF", u"aab\x00FF", 1));
  });
  for_each_runnable_variant(pos_w_in_a_slot, [](auto fn) {
    // Cutting 0x0141 down to a byte gives 0x41, which is 'A' and would be found at 2.
    EXPECT_EQ(0, fn(u"\x0141", "xAx", 1));
    EXPECT_EQ(0, fn(u"\x8041", "xAx", 1));
    // Here the first unit does fit a byte and matches at 1 and 3, so the units after the first
    // need the same check.
    EXPECT_EQ(0, fn(u"x\x0141", "xAx", 1));
    EXPECT_EQ(2, fn(u"A\x00E9", "xA\xE9", 1));
  });
}

TEST(SubstringPosition, PatternsStraddlingBlockBoundaries) {
  for (size_t length : {1u, 16u, 17u, 32u, 33u}) {
    const std::string pattern = std::string(length - 1, 'a') + "b";
    for (size_t at = 0; at < 75; ++at) {
      for (size_t tail : {0u, 1u, 20u}) {
        const std::string text = std::string(at, 'a') + pattern + std::string(tail, 'a');
        const std::string folded = upper(text);
        const auto expected = static_cast<ptrdiff_t>(at + 1);
        // Both offsets are at most at + 1, so the match stays within reach: at 9 gives offsets 1
        // and 5 with the match at 10. The second makes the search begin at varying places in the
        // run.
        for (ptrdiff_t offset : {ptrdiff_t{1}, static_cast<ptrdiff_t>(at / 2 + 1)}) {
          for_each_runnable_variant(pos_a_slot, [&](auto fn) {
            ASSERT_EQ(expected, fn(pattern, text, offset)) << length << " at " << at;
            // The view stops just before the final 'b', which is still there in memory. A variant
            // that reads on beyond the count would report a match.
            ASSERT_EQ(0, fn(pattern, std::string_view(text).substr(0, at + length - 1), offset));
          });
          for_each_runnable_variant(pos_text_a_slot,
                                    [&](auto fn) { ASSERT_EQ(expected, fn(pattern, folded, offset)); });
          for_each_runnable_variant(pos_w_slot,
                                    [&](auto fn) { ASSERT_EQ(expected, fn(widen(pattern), widen(text), offset)); });
          for_each_runnable_variant(
              pos_text_w_slot, [&](auto fn) { ASSERT_EQ(expected, fn(widen(pattern), widen(folded), offset)); });
          for_each_runnable_variant(pos_a_in_w_slot,
                                    [&](auto fn) { ASSERT_EQ(expected, fn(pattern, widen(text), offset)); });
          for_each_runnable_variant(pos_w_in_a_slot,
                                    [&](auto fn) { ASSERT_EQ(expected, fn(widen(pattern), text, offset)); });
        }
      }
    }
  }
}

TEST(SubstringPosition, EveryVariantAgreesWithTheModel) {
  // A zero is in the pool because counted text treats it like any other character.
  static const char pool[] = {'a', 'b', 'A', 'B', '@', '`', '\0', '\xE9', '\xC9'};
  for (int round = 0; round < 3000; ++round) {
    const size_t n = random_below(100);
    std::string text(n, ' ');
    for (auto& c : text) c = pool[random_below(random_below(2) ? 2 : sizeof pool)];
    std::string pattern;
    if (n > 0 && random_below(3) != 0) {
      const size_t from = random_below(static_cast<uint32_t>(n));
      pattern = text.substr(from, 1 + random_below(40));
      // An upper-case 'B' over a 'b' breaks the exact match but leaves the folded one, so the two
      // kinds of search get different answers.
      if (random_below(4) == 0) pattern[random_below(static_cast<uint32_t>(pattern.size()))] = 'B';
    } else {
      // Zero to three characters; unlike the pointer searches, an empty pattern has one answer
      // here for every variant, namely 0.
      pattern.assign(random_below(4), 'a');
    }
    // Runs from -1 to n + 1, so starts below 1 and past the end both occur. The cast comes before
    // the subtraction to keep a drawn 0 from wrapping.
    const auto offset = static_cast<ptrdiff_t>(random_below(static_cast<uint32_t>(n + 3))) - 1;
    auto model = [&](bool folded) -> ptrdiff_t {
      // These two inputs are settled before the model runs: an offset below 1 would wrap when
      // turned into an index, and the model itself would accept an empty pattern.
      if (offset < 1 || pattern.empty()) return 0;
      // Offset 1 becomes index 0. Adding 1 to the result turns an index into a position and -1
      // into 0.
      return model_find<char>(text, pattern, static_cast<size_t>(offset - 1), folded) + 1;
    };
    // Placed so that the bytes after the text differ from run to run.
    const TPlaced<char> t(text, random_below(32));
    // Only n units are in view; the terminator and filler behind them must not influence the
    // result.
    const std::string_view tv(t.text, n);
    for_each_runnable_variant(pos_a_slot, [&](auto fn) { ASSERT_EQ(model(false), fn(pattern, tv, offset)); });
    for_each_runnable_variant(pos_text_a_slot, [&](auto fn) { ASSERT_EQ(model(true), fn(pattern, tv, offset)); });
    const std::u16string wt = widen(text);
    const std::u16string wp = widen(pattern);
    for_each_runnable_variant(pos_w_slot, [&](auto fn) { ASSERT_EQ(model(false), fn(wp, wt, offset)); });
    for_each_runnable_variant(pos_text_w_slot, [&](auto fn) { ASSERT_EQ(model(true), fn(wp, wt, offset)); });
    for_each_runnable_variant(pos_a_in_w_slot, [&](auto fn) { ASSERT_EQ(model(false), fn(pattern, wt, offset)); });
    for_each_runnable_variant(pos_w_in_a_slot, [&](auto fn) { ASSERT_EQ(model(false), fn(wp, tv, offset)); });
  }
}

TEST(SubstringPosition, NoVariantReadsIntoAnUnmappedPage) {
  TGuardPages text_pages;
  TGuardPages pattern_pages;
  // Wide copies get their own pages because the mixed-width calls below read a narrow and a wide
  // buffer at the same time.
  TGuardPages wide_text_pages;
  TGuardPages wide_pattern_pages;
  for (size_t n = 1; n < 70; ++n) {
    const std::string text = std::string(n - 1, 'a') + "b";
    for (size_t m : {1u, 2u, 16u, 17u, 33u}) {
      const std::string pattern = std::string(m - 1, 'a') + "b";
      // Text and pattern both end in their only 'b', so the match can only be at the last possible
      // start: n 20 and m 17 give 4. The comparison also keeps the unsigned difference from
      // wrapping when the pattern is longer.
      const ptrdiff_t expected = m <= n ? static_cast<ptrdiff_t>(n - m + 1) : 0;
      // All gaps are even, so the wide copies can use them unchanged.
      for (size_t gap : {0u, 2u, 30u}) {
        // The last character is the last byte before an unmapped page; no terminator.
        const std::string_view t(text_pages.place_at_end(text.data(), n, gap), n);
        const std::string_view p(pattern_pages.place_at_end(pattern.data(), m, gap), m);
        for_each_runnable_variant(pos_a_slot, [&](auto fn) { ASSERT_EQ(expected, fn(p, t, 1)); });
        for_each_runnable_variant(pos_text_a_slot, [&](auto fn) { ASSERT_EQ(expected, fn(p, t, 1)); });
        const std::u16string wt = widen(text);
        const std::u16string wp = widen(pattern);
        const std::u16string_view tw(wide_text_pages.place_at_end(wt.data(), n, gap), n);
        const std::u16string_view pw(wide_pattern_pages.place_at_end(wp.data(), m, gap), m);
        for_each_runnable_variant(pos_w_slot, [&](auto fn) { ASSERT_EQ(expected, fn(pw, tw, 1)); });
        for_each_runnable_variant(pos_text_w_slot, [&](auto fn) { ASSERT_EQ(expected, fn(pw, tw, 1)); });
        for_each_runnable_variant(pos_a_in_w_slot, [&](auto fn) { ASSERT_EQ(expected, fn(p, tw, 1)); });
        for_each_runnable_variant(pos_w_in_a_slot, [&](auto fn) { ASSERT_EQ(expected, fn(pw, t, 1)); });
      }
    }
  }
}

TEST(SearchDispatch, ResolversFollowTheVariantOrder) {
  // Only the name of the selected variant is read and its code is not called, so the flags can
  // describe a processor other than the one running the test.
  auto chosen = [](const auto& slot, uint64_t flags) { return std::string(slot.select(flags).name); };
  const uint64_t all = cdf_sse2 | cdf_sse41 | cdf_sse42 | cdf_avx2;
  EXPECT_EQ("avx2", chosen(pos_a_slot, all));
  EXPECT_EQ("sse42", chosen(pos_a_slot, cdf_sse2 | cdf_sse42));
  // SSE4.1 alone does not lift this slot above its SSE2 form.
  EXPECT_EQ("sse2", chosen(pos_text_w_slot, cdf_sse2 | cdf_sse41));
  EXPECT_EQ("plain", chosen(pos_w_slot, 0));
  // SSE2 and SSE4.2 together still leave the mixed-width search on the plain form, unlike
  // pos_a_slot, which takes SSE4.2 from the same flags.
  EXPECT_EQ("plain", chosen(pos_a_in_w_slot, cdf_sse2 | cdf_sse42));
  EXPECT_EQ("sse42", chosen(strstr_a_slot, all));  // the AVX2 form is never chosen
  EXPECT_EQ("sse2", chosen(strstr_text_w_slot, cdf_sse2));
  EXPECT_EQ("plain", chosen(strstr_w_slot, 0));
  // More features do not always change the choice: this slot stays on SSE2 and the next one on
  // plain with every flag set.
  EXPECT_EQ("sse2", chosen(index_of_char_a_slot, all));
  EXPECT_EQ("plain", chosen(last_index_of_char_w_slot, all));
  EXPECT_EQ("sse42", chosen(strspn_w_slot, cdf_sse42));
  EXPECT_EQ("plain", chosen(index_of_any_short_a_slot, cdf_sse2 | cdf_avx2));
}

}  // namespace
}  // namespace zuv
