/*
 * Tests string lengths in bytes and UTF-16 units, and the counting of UTF-8 characters in
 * terminated and counted text. Expected values come from the length the text was built with or
 * from a byte-by-byte reference count. The runnable variants face fixed cases, random text at
 * shifting offsets and text at the edges of guarded pages. A last test calls the public entries
 * and checks which function the slot picked.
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

std::size_t reference_utf8_count(const std::string& s) {
  std::size_t n = 0;
  // Counts the bytes that are not of the form 10xxxxxx, which is one per character in valid UTF-8.
  // C3 A9 gives 1, since C3 & C0 is C0 and A9 & C0 is 80. Invalid input gets a defined answer too.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Random bytes without zero, rich in ASCII, continuation bytes and lead bytes.
std::string random_text(std::size_t length) {
  static const uint8_t pool[] = {'a', 'Z', '0', ' ', 0x7F, 0x80, 0x9F, 0xBF, 0xC0, 0xC3, 0xE2, 0xF0, 0xFF, 0x01};
  std::string s(length, ' ');
  for (auto& c : s) c = static_cast<char>(pool[random_below(sizeof pool)]);
  return s;
}

std::u16string random_units(std::size_t length) {
  // No unit is zero, but most contain a zero byte. In little-endian memory 0x00FF followed by
  // 0x0100 even puts two zero bytes side by side across a unit boundary, which a search not
  // aligned to units would take for the terminator.
  static const char16_t pool[] = {u'a', 0x0100, 0x4100, 0x00FF, 0xFFFF, 0x8000, 0x0001, 0xD800};
  std::u16string s(length, u' ');
  for (auto& c : s) c = pool[random_below(std::size(pool))];
  return s;
}

TEST(StringLengths, EdgeCases) {
  alignas(64) char block[128];
  std::memset(block, 'x', sizeof block);
  char* start = block + 31;  // one byte before a 32-byte boundary
  start[40] = 0;
  for_each_runnable_variant(strlen_a_slot, [&](auto fn) {
    // The terminator is at block + 71, so the search has to cross the boundaries at 32 and 64.
    EXPECT_EQ(40u, fn(start));
    EXPECT_EQ(0u, fn(""));
  });

  const char16_t wide[] = {0x0100, 0x4100, u'a', 0x0001, 0};
  for_each_runnable_variant(strlen_w_slot, [&](auto fn) {
    EXPECT_EQ(0u, fn(nullptr));
    EXPECT_EQ(0u, fn(u""));
    EXPECT_EQ(4u, fn(wide));
  });

  // Ten bytes in all, four of them not continuation bytes.
  const std::string mixed = "a\u00E9\u20AC\U0001F600";  // 1, 2, 3 and 4 bytes
  const std::string broken = "x\x80\x80\x80\x80\x80y";  // five continuation bytes add nothing
  for_each_runnable_variant(utf8_length_slot, [&](auto fn) {
    EXPECT_EQ(4u, fn(mixed.c_str()));
    EXPECT_EQ(0u, fn(""));
    EXPECT_EQ(2u, fn(broken.c_str()));
    for (std::size_t n : {31u, 32u, 33u}) EXPECT_EQ(n, fn(std::string(n, 'q').c_str()));
  });

  const std::string ascii(32, 'k');
  const std::string with_tail = ascii + "\xC3\xA9 more text";
  for_each_runnable_variant(utf8_length_counted_slot, [&](auto fn) {
    EXPECT_EQ(0u, fn(nullptr, 0));
    EXPECT_EQ(0u, fn(ascii.data(), 0));
    EXPECT_EQ(32u, fn(ascii.data(), 32));
    // The next byte is the lead byte C3, so reading one too far would give 33.
    EXPECT_EQ(32u, fn(with_tail.data(), 32));  // bytes after the count never count
    EXPECT_EQ(4u, fn(mixed.data(), mixed.size()));
    EXPECT_EQ(2u, fn(broken.data(), broken.size()));
  });
}

TEST(StringLengths, EveryVariantAgreesAtEveryOffset) {
  alignas(64) char buffer[512];
  alignas(64) char16_t wide[320];
  for (int round = 0; round < 320; ++round) {
    const std::size_t offset = static_cast<std::size_t>(round) % 64;  // every start offset within a block
    const std::size_t length = random_below(200);
    const std::string text = random_text(length);
    // The filler surrounds the text and may itself be zero. A variant that starts from an aligned
    // address below the text must ignore zeros found before the start.
    std::memset(buffer, static_cast<char>(random_below(256)), sizeof buffer);
    std::memcpy(buffer + offset, text.c_str(), length + 1);
    const char* s = buffer + offset;
    const std::size_t expected_count = reference_utf8_count(text);

    for_each_runnable_variant(strlen_a_slot, [&](auto fn) { ASSERT_EQ(length, fn(s)) << offset; });
    for_each_runnable_variant(utf8_length_slot, [&](auto fn) { ASSERT_EQ(expected_count, fn(s)) << offset; });
    for_each_runnable_variant(utf8_length_counted_slot, [&](auto fn) {
      // Counted text stops at its length, terminator or not.
      buffer[offset + length] = 'A';
      // Counting the 'A' that replaces the terminator would make the result one too high.
      ASSERT_EQ(expected_count, fn(s, length)) << offset;
      buffer[offset + length] = 0;
    });

    const std::size_t unit_offset = offset / 2;
    const std::u16string units = random_units(length);
    // Random units, zeros among them, lie before and after the text and must not affect its
    // length.
    for (auto& u : wide) u = static_cast<char16_t>(random_below(65536));
    std::memcpy(wide + unit_offset, units.c_str(), (length + 1) * sizeof(char16_t));
    for_each_runnable_variant(strlen_w_slot, [&](auto fn) { ASSERT_EQ(length, fn(wide + unit_offset)) << offset; });
  }
}

TEST(StringLengths, NoVariantReadsIntoAnUnmappedPage) {
  TGuardPages pages;
  for (std::size_t length = 0; length < 80; ++length) {
    const std::string text = random_text(length);
    for (std::size_t gap : {0u, 1u, 7u}) {
      // Terminator near the end of the page, the next page unmapped.
      const char* s = pages.place_at_end(text.c_str(), length + 1, gap);
      for_each_runnable_variant(strlen_a_slot, [&](auto fn) { ASSERT_EQ(length, fn(s)); });
      for_each_runnable_variant(utf8_length_slot,
                                [&](auto fn) { ASSERT_EQ(reference_utf8_count(text), fn(s)); });
      // Counted text whose last byte is the page's last byte, no terminator.
      const char* c = pages.place_at_end(text.data(), length, gap);
      // This placement overlaps the one made for s, so s must not be used from here on.
      for_each_runnable_variant(utf8_length_counted_slot,
                                [&](auto fn) { ASSERT_EQ(reference_utf8_count(text), fn(c, length)); });
      // Text at the very start of a page, the page before unmapped.
      const char* b = pages.place_at_begin(text.c_str(), length + 1, gap);
      // A block read that begins before the text may touch the unmapped page, unless it is aligned
      // down to a block boundary and so stays within the page.
      for_each_runnable_variant(strlen_a_slot, [&](auto fn) { ASSERT_EQ(length, fn(b)); });
      for_each_runnable_variant(utf8_length_counted_slot,
                                [&](auto fn) { ASSERT_EQ(reference_utf8_count(text), fn(b, length)); });

      const std::u16string units = random_units(length);
      const char16_t* w = pages.place_at_end(units.c_str(), length + 1, 2 * gap);
      // With no gap the terminator is the page's last unit, so a block load running past it would
      // fault.
      for_each_runnable_variant(strlen_w_slot, [&](auto fn) { ASSERT_EQ(length, fn(w)); });
    }
  }
}

TEST(StringLengths, EntriesAnswerLikeTheirVariants) {
  EXPECT_EQ(5u, strlen_a("hello"));
  EXPECT_EQ(5u, strlen_w(u"hello"));
  EXPECT_EQ(0u, strlen_w(nullptr));
  EXPECT_EQ(3u, utf8_length("\xC3\xA9t\xC3\xA9"));
  const std::string s = "\xE2\x82\xAC\xE2\x82\xAC";
  EXPECT_EQ(2u, utf8_length_counted(s.data(), s.size()));
  // strlen_a has been called by now, so its slot must have settled on a target.
  EXPECT_TRUE(strlen_a_slot.resolved());
  // Selecting again with this processor's flags must lead to the function already in use.
  EXPECT_EQ(strlen_a_slot.select(cpu_dispatch_flags()).fn, strlen_a_slot.target());
}

}  // namespace
}  // namespace zuv
