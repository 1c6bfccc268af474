/*
 * Tests string comparisons that return the difference of the first unequal units, in exact and
 * ASCII case-folded forms, over bytes, UTF-16 units and a mix of the two. Tables of fixed pairs
 * pin down the signs and values, including null arguments and counted compares. Random pairs are
 * then checked against simple models, and equal texts are placed at page edges to catch reads
 * outside them. Each check runs through the dispatch slots, so the runnable variants have to give
 * the same number and not merely the same sign.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/primitives/string_primitives.h"
#include "core/primitives/string_primitives_variants.h"
#include "guard_pages.h"
#include "variant_testing.h"

namespace zuv {
namespace {

using namespace strprim;
using testing::for_each_runnable_variant;
using testing::random_below;
using testing::TGuardPages;
using testing::widen;

// Plain models of the contracts.
int64_t model_compare(const std::u16string& a, const std::u16string& b, bool fold) {
  // Folding goes to upper case, which decides the order against characters between the two letter
  // ranges: '[' is 91, below 'a' at 97 but above 'A' at 65.
  auto f = [fold](uint32_t u) { return fold && u >= 'a' && u <= 'z' ? u - 32 : u; };
  for (std::size_t i = 0;; ++i) {
    // Past its end a text reads as zero, like a terminator. So "abc" against "ab" gives 99 - 0 =
    // 99, or 67 when 'c' is folded to 'C'.
    const uint32_t c = i < a.size() ? f(a[i]) : 0;
    const uint32_t d = i < b.size() ? f(b[i]) : 0;
    // Both sides are made signed before subtracting, since an unsigned difference would wrap
    // instead of going negative.
    if (c != d) return static_cast<int64_t>(c) - static_cast<int64_t>(d);
    // Both units are zero here, so the texts ended together. This is also what ends the loop for
    // equal texts.
    if (c == 0) return 0;
  }
}

TEST(StringCompare, EdgeCases) {
  struct Case {
    const char* a;
    const char* b;
    int64_t exact;
    int64_t folded;
  };
  // A null text counts as empty, but the folded compare then returns the other text's first unit
  // unfolded: 120 for 'x', not 88 for 'X'. Two non-null texts do give folded units, as in "ab"
  // against "abc" with -67. The rows with '[' and '_' change sign between the columns because
  // folding goes to upper case. The last rows hold pairs that differ by 32 without being ASCII
  // letters, and must not fold together.
  const Case cases[] = {
      {"abc", "abd", -1, -1},
      {"abc", "ab", 99, 67},
      {"ab", "abc", -99, -67},
      {"", nullptr, 0, 0},
      {nullptr, nullptr, 0, 0},
      {nullptr, "x", -120, -120},
      {"x", nullptr, 120, 120},
      {"Hello", "hELLO", -32, 0},
      {"a", "B", 31, -1},
      {"[", "a", -6, 26},
      {"_", "a", -2, 30},
      {"\xE9", "z", 0xE9 - 'z', 0xE9 - 'Z'},
      {"\xE9", "\xC9", 0x20, 0x20},
      {"@", "`", -0x20, -0x20},
      {"{", "[", 0x20, 0x20},
  };
  for_each_runnable_variant(strcmp_a_slot, [&](auto fn) {
    for (const Case& c : cases) EXPECT_EQ(c.exact, fn(c.a, c.b)) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
  });
  for_each_runnable_variant(strcmp_text_a_slot, [&](auto fn) {
    for (const Case& c : cases) EXPECT_EQ(c.folded, fn(c.a, c.b)) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
  });
  for_each_runnable_variant(strcmp_w_slot, [&](auto fn) {
    for (const Case& c : cases) {
      // widen takes a string_view, which must not be built from a null pointer. Null is tried
      // directly after the loop.
      if (c.a == nullptr || c.b == nullptr) continue;
      EXPECT_EQ(c.exact, fn(widen(c.a).c_str(), widen(c.b).c_str())) << c.a << " / " << c.b;
    }
    // Units compare as unsigned 16-bit values: 65535 - 256 = 65279. Signed units would give a
    // negative result.
    EXPECT_EQ(0xFFFF - 0x0100, fn(u"\xFFFF", u"\x0100"));
    EXPECT_EQ(-'x', fn(nullptr, u"x"));
  });
  for_each_runnable_variant(strcmp_text_w_slot, [&](auto fn) {
    for (const Case& c : cases) {
      if (c.a == nullptr || c.b == nullptr) continue;
      EXPECT_EQ(c.folded, fn(widen(c.a).c_str(), widen(c.b).c_str())) << c.a << " / " << c.b;
    }
    EXPECT_EQ(0x0161 - 0x0141, fn(u"\x0161", u"\x0141"));  // not ASCII: not folded
    // Only the low bytes look like 'a' and 'A', so folding byte by byte would wrongly return 0.
    EXPECT_EQ(0x8061 - 0x8041, fn(u"\x8061", u"\x8041"));
  });
  for_each_runnable_variant(strcmp_a_w_slot, [&](auto fn) {
    // The byte is widened without sign, so 0xE9 equals the unit 0x00E9 and lies 23 below 0x0100.
    EXPECT_EQ(0, fn("\xE9", u"\x00E9"));
    EXPECT_EQ(-23, fn("\xE9", u"\x0100"));
    EXPECT_EQ(32, fn("abc", u"aBc"));
    EXPECT_EQ('a', fn("a", nullptr));
    EXPECT_EQ(-'a', fn(nullptr, u"a"));
  });
  for_each_runnable_variant(strcmp_text_a_w_slot, [&](auto fn) {
    EXPECT_EQ(0, fn("abc", u"aBc"));
    EXPECT_EQ(0xE9 - 0x100, fn("\xE9", u"\x0100"));
    EXPECT_EQ(0, fn("", u""));
  });

  // A text against itself is 0 without reading it.
  const char* bogus = reinterpret_cast<const char*>(8);
  // Address 8 is normally unmapped, so a compare that read before testing the pointers for
  // equality would crash here.
  EXPECT_EQ(0, strcmp_a(bogus, bogus));
  EXPECT_EQ(0, strcmp_text_a(bogus, bogus));
  EXPECT_EQ(0, strncmp_a(bogus, bogus, 5));
}

TEST(StringCompare, CountedEdgeCases) {
  for_each_runnable_variant(strncmp_a_slot, [&](auto fn) {
    EXPECT_EQ(0, fn("PATH=/usr", "PATH=", 5));
    // The terminator of the shorter text takes part as a zero: 0 - 'H' is -72. The difference at
    // index 3 settles the result before the count of 5 is reached.
    EXPECT_EQ(-72, fn("PAT", "PATH=", 5));
    EXPECT_EQ(0, fn("ab\0x", "ab\0x", 4));
    // The deciding pair, 'x' against 'y', lies behind the zero byte. A counted compare that
    // stopped at a terminator would return 0.
    EXPECT_EQ(-1, fn("ab\0x", "ab\0y", 4));  // zero bytes are ordinary bytes
    EXPECT_EQ(0, fn(nullptr, nullptr, 0));
  });
  for_each_runnable_variant(strncmp_text_a_slot, [&](auto fn) {
    // A count of zero gives 0 even when just one of the pointers is null.
    EXPECT_EQ(0, fn(nullptr, "x", 0));
    EXPECT_EQ(0, fn("path=/usr", "PATH=", 5));
    EXPECT_EQ(-'H', fn("pat", "PATH=", 5));
    // Again the unfolded unit is returned when one text is null.
    EXPECT_EQ(-'x', fn(nullptr, "x", 1));
    EXPECT_EQ(0, fn("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "abcdefghijklmnopqrstuvwxyz0123456789", 36));
    // The only difference is at index 35, beyond the first 32 bytes, so the tail after a large
    // block has to be compared as well.
    EXPECT_EQ('9' - '8', fn("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "abcdefghijklmnopqrstuvwxyz0123456788", 36));
  });
  for_each_runnable_variant(strncmp_w_slot, [&](auto fn) {
    EXPECT_EQ(0, fn(u"PATH=/usr", u"PATH=", 5));
    EXPECT_EQ(-72, fn(u"PAT", u"PATH=", 5));
    EXPECT_EQ(0xFFFF, fn(u"\xFFFF", u"\0", 1));
  });
  for_each_runnable_variant(strncmp_text_w_slot, [&](auto fn) {
    EXPECT_EQ(0, fn(u"path=/usr", u"PATH=", 5));
    EXPECT_EQ(0, fn(u"x", nullptr, 0));
    EXPECT_EQ('x', fn(u"x", nullptr, 3));
  });
}

// Random pairs: b is a, cut short, with one unit changed, or with a letter's
// case swapped; the texts start at every offset within a block.
TEST(StringCompare, EveryVariantAgreesWithTheModel) {
  static const uint8_t pool[] = {'a', 'z', 'A', 'Z', 'm', 'M', '@', '[', '`', '{', '_', 0x01, 0x7F, 0x80, 0xC9, 0xE9, 0xFF};
  alignas(64) char abuf[256];
  alignas(64) char bbuf[256];
  alignas(64) char16_t awide[256];
  alignas(64) char16_t bwide[256];
  for (int round = 0; round < 400; ++round) {
    const std::size_t length = random_below(100);
    std::string a(length, ' ');
    for (auto& c : a) c = static_cast<char>(pool[random_below(sizeof pool)]);
    std::string b = a;
    switch (random_below(4)) {
      case 0:
        // The new length runs from 0 to the full length, so b may also stay equal to a.
        b.resize(random_below(static_cast<uint32_t>(length) + 1));
        break;
      case 1:
        // An empty text has no position to change, and random_below(0) would wrap its upper bound
        // to the largest 32-bit value.
        if (length != 0) b[random_below(static_cast<uint32_t>(length))] = static_cast<char>(pool[random_below(sizeof pool)]);
        break;
      case 2:
        for (auto& c : b) {
          // Setting bit 0x20 maps both cases of a letter to lower case, while '@' becomes '`' and
          // '[' becomes '{', outside the range. About half of the letters are swapped, so the
          // folded result stays 0 while the exact one usually does not.
          if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z' && random_below(2) == 0) c ^= 0x20;
        }
        break;
      default:
        b += static_cast<char>(pool[random_below(sizeof pool)]);
        break;
    }
    const std::size_t ao = static_cast<std::size_t>(round) % 64;  // every start offset within a block
    const std::size_t bo = random_below(64);
    // The fillers differ, so a variant that takes units behind both terminators into account finds
    // a false mismatch. The largest use is 63 + 100 + 1 = 164 of the 256 bytes.
    std::memset(abuf, 'q', sizeof abuf);
    std::memset(bbuf, 'r', sizeof bbuf);
    std::memcpy(abuf + ao, a.c_str(), a.size() + 1);
    std::memcpy(bbuf + bo, b.c_str(), b.size() + 1);
    const char* x = abuf + ao;
    const char* y = bbuf + bo;
    const std::u16string wa = widen(a);
    const std::u16string wb = widen(b);
    // Modelled on the widened texts, whose units equal the unsigned bytes. One expected value
    // therefore serves the byte, wide and mixed compares.
    const int64_t exact = model_compare(wa, wb, false);
    const int64_t folded = model_compare(wa, wb, true);

    for_each_runnable_variant(strcmp_a_slot, [&](auto fn) { ASSERT_EQ(exact, fn(x, y)) << a << " / " << b; });
    for_each_runnable_variant(strcmp_text_a_slot, [&](auto fn) { ASSERT_EQ(folded, fn(x, y)) << a << " / " << b; });

    // Over n units, n reaching past the shorter text's terminator now and then.
    const std::size_t n = random_below(static_cast<uint32_t>(std::min(a.size(), b.size())) + 2);
    int64_t exact_n = 0;
    int64_t folded_n = 0;
    // Computed separately because a counted compare does not stop at zero. The count is at most
    // one more than the shorter length, so the loop reads no further than that text's terminator.
    // The tests for a zero result keep the first difference found.
    for (std::size_t i = 0; i < n; ++i) {
      const uint32_t c = static_cast<uint8_t>(x[i]);
      const uint32_t d = static_cast<uint8_t>(y[i]);
      if (exact_n == 0 && c != d) exact_n = static_cast<int64_t>(c) - d;
      const uint32_t fc = c >= 'a' && c <= 'z' ? c - 32 : c;
      const uint32_t fd = d >= 'a' && d <= 'z' ? d - 32 : d;
      if (folded_n == 0 && fc != fd) folded_n = static_cast<int64_t>(fc) - fd;
    }
    for_each_runnable_variant(strncmp_a_slot, [&](auto fn) { ASSERT_EQ(exact_n, fn(x, y, n)); });
    for_each_runnable_variant(strncmp_text_a_slot, [&](auto fn) { ASSERT_EQ(folded_n, fn(x, y, n)); });

    // Halving turns a byte offset of 0 to 63 into a unit offset of 0 to 31, which keeps the 16-bit
    // units aligned.
    const std::size_t awo = ao / 2;
    const std::size_t bwo = bo / 2;
    std::fill(std::begin(awide), std::end(awide), u'q');
    std::fill(std::begin(bwide), std::end(bwide), u'r');
    std::copy(wa.c_str(), wa.c_str() + wa.size() + 1, awide + awo);
    std::copy(wb.c_str(), wb.c_str() + wb.size() + 1, bwide + bwo);
    const char16_t* xw = awide + awo;
    const char16_t* yw = bwide + bwo;
    for_each_runnable_variant(strcmp_w_slot, [&](auto fn) { ASSERT_EQ(exact, fn(xw, yw)); });
    for_each_runnable_variant(strcmp_text_w_slot, [&](auto fn) { ASSERT_EQ(folded, fn(xw, yw)); });
    for_each_runnable_variant(strncmp_w_slot, [&](auto fn) { ASSERT_EQ(exact_n, fn(xw, yw, n)); });
    for_each_runnable_variant(strncmp_text_w_slot, [&](auto fn) { ASSERT_EQ(folded_n, fn(xw, yw, n)); });
    // The byte text keeps its own offset while the wide one uses half of the other, so the two
    // sides advance from unrelated positions.
    for_each_runnable_variant(strcmp_a_w_slot, [&](auto fn) { ASSERT_EQ(exact, fn(x, yw)); });
    for_each_runnable_variant(strcmp_text_a_w_slot, [&](auto fn) { ASSERT_EQ(folded, fn(x, yw)); });
  }
}

TEST(StringCompare, NoVariantReadsIntoAnUnmappedPage) {
  TGuardPages pages_a;
  TGuardPages pages_b;
  TGuardPages wide_a;
  TGuardPages wide_b;
  for (std::size_t length = 0; length < 70; ++length) {
    std::string a(length, 'k');
    for (std::size_t i = 0; i < length; ++i) a[i] = static_cast<char>('a' + i % 26);
    // Equal contents leave no early difference to stop at, so each compare has to go right up to
    // the page edge. The texts still lie at different addresses, so the same-pointer shortcut does
    // not apply.
    std::string b = a;
    for (std::size_t gap_a : {0u, 3u}) {
      // Differing gaps let one text reach its page end while the other still has up to 20 bytes
      // left. A variant must watch both pointers, not just one.
      for (std::size_t gap_b : {0u, 1u, 20u}) {
        const char* x = pages_a.place_at_end(a.c_str(), length + 1, gap_a);
        const char* y = pages_b.place_at_end(b.c_str(), length + 1, gap_b);
        const std::u16string wa = widen(a);
        const char16_t* xw = wide_a.place_at_end(wa.c_str(), length + 1, 2 * gap_a);
        const char16_t* yw = wide_b.place_at_end(wa.c_str(), length + 1, 2 * gap_b);
        // Uses the same pages as x, which is still needed below. Each placement takes at most 73
        // bytes, at opposite ends, so they do not overlap.
        const char* x8 = pages_a.place_at_begin(a.c_str(), length + 1, gap_a);
        for_each_runnable_variant(strcmp_a_slot, [&](auto fn) { ASSERT_EQ(0, fn(x, y)); });
        for_each_runnable_variant(strcmp_text_a_slot, [&](auto fn) { ASSERT_EQ(0, fn(x, y)); });
        // The count stops just before the terminators, so the result must be 0 from the text
        // alone.
        for_each_runnable_variant(strncmp_a_slot, [&](auto fn) { ASSERT_EQ(0, fn(x, y, length)); });
        for_each_runnable_variant(strncmp_text_a_slot, [&](auto fn) { ASSERT_EQ(0, fn(x, y, length)); });
        for_each_runnable_variant(strcmp_w_slot, [&](auto fn) { ASSERT_EQ(0, fn(xw, yw)); });
        for_each_runnable_variant(strcmp_text_w_slot, [&](auto fn) { ASSERT_EQ(0, fn(xw, yw)); });
        for_each_runnable_variant(strncmp_w_slot, [&](auto fn) { ASSERT_EQ(0, fn(xw, yw, length)); });
        for_each_runnable_variant(strncmp_text_w_slot, [&](auto fn) { ASSERT_EQ(0, fn(xw, yw, length)); });
        for_each_runnable_variant(strcmp_a_w_slot, [&](auto fn) { ASSERT_EQ(0, fn(x8, yw)); });
        for_each_runnable_variant(strcmp_text_a_w_slot, [&](auto fn) { ASSERT_EQ(0, fn(x8, yw)); });
      }
    }
  }
}

}  // namespace
}  // namespace zuv
