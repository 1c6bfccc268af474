/*
 * Tests the ASCII upper- and lower-casing string copies, plus the byte-string case helpers and an
 * overlapping memory move. A plain per-character model supplies the expected text, and variants
 * listed in a dispatch slot are run against it, both into a separate buffer and in place. Fixed
 * edge cases come first, then random texts at shifting start offsets, then texts placed against
 * the end of guarded pages.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

constexpr char sentinel = '\x5A';

template <typename C>
std::basic_string<C> model_case(std::basic_string<C> s, bool upper) {
  for (auto& c : s) {
    // The unsigned step keeps a byte such as 0xE9 at 233 instead of sign-extending a negative
    // char. Only ASCII letters change, and their cases lie 32 apart: 'q' is 113 and 'Q' is 81.
    const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(c));
    if (upper && u >= 'a' && u <= 'z') c = static_cast<C>(u - 32);
    if (!upper && u >= 'A' && u <= 'Z') c = static_cast<C>(u + 32);
  }
  return s;
}

// Runs `fn` into a separate destination and in place, source at `offset`
// in a buffer, and checks the units written and the unit after the terminator.
template <typename C, typename Fn>
void check_copy(Fn fn, const std::basic_string<C>& text, bool upper, std::size_t offset) {
  const std::basic_string<C> expected = model_case(text, upper);
  // The 64 spare units leave room for an offset of up to 63 plus the terminator. The filler is a
  // lower-case letter, so an upper-casing copy that runs past the terminator in place turns it
  // into 'S' and fails the last loop.
  std::vector<C> source(text.size() + 64, static_cast<C>('s'));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, source.begin() + static_cast<std::ptrdiff_t>(offset));
  std::vector<C> dest(text.size() + 64, static_cast<C>(sentinel));
  // Equal offsets give source and destination the same position within their buffers. This call
  // must come before the in-place one, which overwrites the source.
  fn(source.data() + offset, dest.data() + offset);
  ASSERT_EQ(expected, std::basic_string<C>(dest.data() + offset, text.size()));
  ASSERT_EQ(C{0}, dest[offset + text.size()]);
  // Skips the text and its terminator, checked above, and expects the sentinel in all other units.
  // A variant that stores a whole block past the terminator, or before the start, is caught here.
  for (std::size_t i = 0; i < dest.size(); ++i) {
    if (i < offset || i > offset + text.size()) {
      ASSERT_EQ(static_cast<C>(sentinel), dest[i]) << "written at " << i;
    }
  }
  // In place: same characters, nothing after the terminator touched.
  fn(source.data() + offset, source.data() + offset);
  ASSERT_EQ(expected, std::basic_string<C>(source.data() + offset, text.size()));
  ASSERT_EQ(C{0}, source[offset + text.size()]);
  for (std::size_t i = offset + text.size() + 1; i < source.size(); ++i) ASSERT_EQ(static_cast<C>('s'), source[i]);
}

TEST(StringCase, EdgeCases) {
  // 0x40, 0x5B, 0x60 and 0x7B sit just outside the ranges A-Z and a-z, so an off-by-one range
  // check would alter them. 0xC9 and 0xE9 differ by 32 like a case pair but are not ASCII, and
  // must stay.
  const std::string neighbours = "\x40\x5B\x60\x7B\xC9\xE9";
  for (bool upper : {true, false}) {
    const auto& slot_a = upper ? strcpy_upper_a_slot : strcpy_lower_a_slot;
    const auto& slot_w = upper ? strcpy_upper_w_slot : strcpy_lower_w_slot;
    for_each_runnable_variant(slot_a, [&](auto fn) {
      check_copy<char>(fn, "", upper, 0);
      check_copy<char>(fn, neighbours, upper, 3);
      // Lengths just below, at and above 16 and 32 bytes, so that the tail after whole blocks is
      // empty, one byte or nearly full.
      for (std::size_t n : {15u, 16u, 17u, 31u, 32u, 33u, 48u, 64u}) {
        std::string text(n, 'x');
        text[n - 1] = upper ? 'q' : 'Q';  // a letter in the last, partial block
        text[n / 2] = upper ? 'm' : 'M';
        check_copy<char>(fn, text, upper, 0);
        check_copy<char>(fn, text, upper, 1);
      }
      fn(nullptr, nullptr);  // does nothing
      char d = 'k';
      // With a null source not even a terminator is stored, so the 'k' survives.
      fn(nullptr, &d);
      EXPECT_EQ('k', d);
    });
    for_each_runnable_variant(slot_w, [&](auto fn) {
      check_copy<char16_t>(fn, u"", upper, 0);
      // 0x8061 and 0x8041 have the low bytes of 'a' and 'A'. A variant that looked at single bytes
      // instead of whole 16-bit units would change them.
      check_copy<char16_t>(fn, u"\x00E9\x0141\x0161\x8061\x8041\x0040\x005B\x0060\x007B", upper, 1);
      check_copy<char16_t>(fn, u"abcXYZ", upper, 0);
      // Eight units fill 16 bytes, so these are the wide counterparts of the byte lengths above.
      for (std::size_t n : {7u, 8u, 9u, 15u, 16u, 17u, 33u}) {
        std::u16string text(n, u'x');
        text[n - 1] = upper ? u'q' : u'Q';
        check_copy<char16_t>(fn, text, upper, 0);
        check_copy<char16_t>(fn, text, upper, 3);
      }
    });
  }
  char16_t unit[] = u"a";
  strcpy_upper_w(unit, unit);
  EXPECT_EQ(char16_t{0x0041}, unit[0]);
}

TEST(StringCase, EveryVariantAgreesAtEveryOffset) {
  static const uint8_t pool[] = {'a', 'z', 'A', 'Z', 'm', 'M', '@', '[', '`', '{', 0x80, 0xC9, 0xE9, 0xFF, '0'};
  static const char16_t wide_pool[] = {u'a', u'z', u'A', u'Z', u'@', u'{', 0x00E9, 0x0161, 0x8061, 0xFF41, 0x0100};
  // 192 rounds are three passes over the 64 offsets, each with new random texts.
  for (int round = 0; round < 192; ++round) {
    const std::size_t length = random_below(120);
    std::string text(length, ' ');
    for (auto& c : text) c = static_cast<char>(pool[random_below(sizeof pool)]);
    std::u16string wide(length, u' ');
    for (auto& c : wide) c = wide_pool[random_below(std::size(wide_pool))];
    const std::size_t offset = static_cast<std::size_t>(round) % 64;  // every start offset within a block
    for (bool upper : {true, false}) {
      for_each_runnable_variant(upper ? strcpy_upper_a_slot : strcpy_lower_a_slot,
                                [&](auto fn) { check_copy<char>(fn, text, upper, offset); });
      for_each_runnable_variant(upper ? strcpy_upper_w_slot : strcpy_lower_w_slot,
                                [&](auto fn) { check_copy<char16_t>(fn, wide, upper, offset / 2); });
    }
  }
}

TEST(StringCase, NoVariantReadsIntoAnUnmappedPage) {
  TGuardPages source_pages;
  TGuardPages dest_pages;
  for (std::size_t length = 0; length < 80; ++length) {
    std::string text(length, 'a');
    // Mixes both cases, so each direction has letters to change and letters to leave alone.
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(i % 3 == 0 ? 'q' : 'Q');
    const std::u16string wide(text.begin(), text.end());
    for (std::size_t gap : {0u, 2u}) {
      for (bool upper : {true, false}) {
        const std::string expected = model_case(text, upper);
        for_each_runnable_variant(upper ? strcpy_upper_a_slot : strcpy_lower_a_slot, [&](auto fn) {
          const char* src = source_pages.place_at_end(text.c_str(), length + 1, gap);
          char* dst = reinterpret_cast<char*>(dest_pages.end()) - gap - length - 1;
          fn(src, dst);  // destination ends at the page end as well
          ASSERT_EQ(expected, std::string(dst, length));
          // The text is placed anew because this call converts it where it stands.
          char* in_place = source_pages.place_at_end(text.c_str(), length + 1, gap);
          fn(in_place, in_place);
          ASSERT_EQ(expected, std::string(in_place, length));
        });
        const std::u16string wide_expected = model_case(wide, upper);
        for_each_runnable_variant(upper ? strcpy_upper_w_slot : strcpy_lower_w_slot, [&](auto fn) {
          // Placed inside the lambda, once per variant. Otherwise the second variant would receive
          // text already converted by the first and could pass without changing anything.
          char16_t* src = source_pages.place_at_end(wide.c_str(), length + 1, 2 * gap);
          fn(src, src);
          ASSERT_EQ(wide_expected, std::u16string(src, length));
        });
      }
    }
  }
}

TEST(StringCase, InvariantCaseOfByteStrings) {
  const std::string original = "Mixed Case 123 \xE9t\xE9";
  const std::string shared = original;  // another variable holding the same text
  std::string upper;
  upper_invariant_a(upper, shared);
  EXPECT_EQ("MIXED CASE 123 \xE9T\xE9", upper);
  EXPECT_EQ(original, shared);

  std::string lower;
  lower_invariant_a(lower, shared);
  EXPECT_EQ("mixed case 123 \xE9t\xE9", lower);

  std::string same = "abc";
  // Source and result are the same object, so the function must not clear the result before it has
  // read the source.
  upper_invariant_a(same, same);
  EXPECT_EQ("ABC", same);

  std::string empty = "x";
  // Starts non-empty to show that an empty source replaces the old content.
  lower_invariant_a(empty, "");
  EXPECT_EQ("", empty);

  char overlap[] = "0123456789";
  // The source comes first: bytes 0 to 4 go to positions 2 to 6. A simple forward byte loop would
  // read bytes it had already overwritten and give 0101010789.
  move_memory(overlap, overlap + 2, 5);
  EXPECT_STREQ("0101234789", overlap);
}

}  // namespace
}  // namespace zuv
