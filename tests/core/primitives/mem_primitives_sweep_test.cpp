// Every variant of the memory primitives against the C library's copy, move,
// fill and compare: counts 0..300 and a few large ones, each operand at every
// offset 0..63 from a page boundary, once with the processor's cache-bypass
// limit and once with every main loop going around the caches (limit 0); and
// ranges that touch inaccessible pages on either side.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/primitives/guard_pages.h"
#include "core/primitives/mem_primitives_variants.h"
#include "core/primitives/mem_variant_testing.h"
#include "core/primitives/variant_testing.h"

namespace zuv {
namespace {

using testing::TBypassLimit;
using testing::TGuardPages;
using testing::TPageBuffer;
using testing::fill_random;

constexpr std::size_t kLastSmallCount = 300;
constexpr std::size_t kLargeCounts[] = {4133, 20011};
// Must stay the largest of kLargeCounts: the buffers below are sized from it, and a larger count
// would run past their end.
constexpr std::size_t kLargest = 20011;
// Bytes kept on both sides of a destination, so that a stray write lands in memory the test
// compares and does not go unseen.
constexpr std::size_t kMargin = 64;

std::vector<std::size_t> sweep_counts() {
  std::vector<std::size_t> counts;
  for (std::size_t n = 0; n <= kLastSmallCount; ++n) counts.push_back(n);
  for (std::size_t n : kLargeCounts) counts.push_back(n);
  return counts;
}

// The value given to a fill of `count` bytes: the low byte is what counts.
int fill_value(std::size_t count) {
  // The low bytes are 0xFF, 0x5A, 0x00 and 0x80. Two values do not fit in a byte, so a fill that
  // lets the upper bits through gives a wrong pattern.
  static constexpr int values[] = {0x1FF, 0x5A, -256, 0x80};
  return values[count % 4];
}

// Variant name, and whether every main loop goes around the caches.
using TSweepParam = std::tuple<std::string, bool>;

// GoogleTest accepts only letters, digits and underscores in a parameter name and wants each name
// once. The suffix keeps the two runs of one variant apart.
std::string sweep_name(const ::testing::TestParamInfo<TSweepParam>& info) {
  return std::get<0>(info.param) + (std::get<1>(info.param) ? "_non_temporal" : "_cached");
}

class TSweep : public ::testing::TestWithParam<TSweepParam> {
protected:
  // A skip in SetUp also keeps the test body from running, so a variant with a skip reason is not
  // called by the sweeps.
  void SetUp() override {
    const std::string reason = testing::mem_variant_skip_reason(variant_name());
    if (!reason.empty()) GTEST_SKIP() << reason;
    if (std::get<1>(GetParam())) limit_.emplace(0);
  }
  const std::string& variant_name() const { return std::get<0>(GetParam()); }

private:
  // Held in the fixture because a local in SetUp would be destroyed before the test body runs.
  // Empty when the processor's own limit is to be used.
  std::optional<TBypassLimit> limit_;
};

// One type per primitive, since each suite is instantiated below with the variant names of its own
// slot.
class MemCopySweep : public TSweep {};
class MemMoveSweep : public TSweep {};
class MemFillSweep : public TSweep {};
class MemCompareSweep : public TSweep {};

TEST_P(MemCopySweep, CopiesAtEveryOffsetAndWritesNothingElse) {
  auto* copy = testing::mem_variant(memprim::mem_copy_slot, variant_name());
  TPageBuffer source(kLargest + 64);
  fill_random(source.data(), source.size());
  // Room for the largest count at offset 63 with a margin on each side: the copy then ends at 64 +
  // 63 + 20011 = 20138 of 20203 bytes.
  TPageBuffer pristine(kLargest + 64 + 2 * kMargin);
  fill_random(pristine.data(), pristine.size());
  TPageBuffer dest(pristine.size());
  std::memcpy(dest.data(), pristine.data(), dest.size());

  for (std::size_t n : sweep_counts()) {
    for (std::size_t so = 0; so < 64; ++so) {
      for (std::size_t dof = 0; dof < 64; ++dof) {
        const std::size_t at = kMargin + dof;
        uint8_t* d = dest.data() + at;
        const uint8_t* s = source.data() + so;
        void* result = copy(d, s, n);
        // Checks the returned pointer, the copied bytes, and then everything before and after
        // them. With count 0 the two outer compares cover the whole buffer, so a single byte
        // written is noticed.
        if (result != d || std::memcmp(d, s, n) != 0 || std::memcmp(dest.data(), pristine.data(), at) != 0 ||
            std::memcmp(d + n, pristine.data() + at + n, dest.size() - at - n) != 0) {
          ADD_FAILURE() << "count " << n << ", source offset " << so << ", dest offset " << dof;
          return;
        }
        // Undoing just these n bytes makes `dest` equal to `pristine` again, because the check
        // above has proved the rest unchanged. After a failure that no longer holds, which is why
        // the test returns at once.
        std::memcpy(d, pristine.data() + at, n);
      }
    }
  }
}

TEST_P(MemMoveSweep, MovesOverlappingRangesAtEveryOffsetLikeMemmove) {
  auto* move = testing::mem_variant(memprim::mem_move_slot, variant_name());
  TPageBuffer pristine(kLargest + 64 + 2 * kMargin);
  fill_random(pristine.data(), pristine.size());
  TPageBuffer work(pristine.size());
  TPageBuffer expected(pristine.size());
  std::memcpy(work.data(), pristine.data(), work.size());
  std::memcpy(expected.data(), pristine.data(), expected.size());

  for (std::size_t n : sweep_counts()) {
    for (std::size_t so = 0; so < 64; ++so) {
      for (std::size_t dof = 0; dof < 64; ++dof) {
        // Source and destination lie in the same buffer at most 63 bytes apart, so they overlap
        // whenever n is larger than the distance. With source offset 0 and destination offset 63,
        // a plain forward copy of 300 bytes would overwrite source bytes before reading them; with
        // the offsets swapped, a backward copy would.
        uint8_t* d = work.data() + kMargin + dof;
        void* result = move(d, work.data() + kMargin + so, n);
        std::memmove(expected.data() + kMargin + dof, expected.data() + kMargin + so, n);
        if (result != d || std::memcmp(work.data(), expected.data(), work.size()) != 0) {
          ADD_FAILURE() << "count " << n << ", source offset " << so << ", dest offset " << dof;
          return;
        }
        // Both buffers get the destination bytes back, so that each move starts from the same
        // content and errors cannot build up.
        std::memcpy(d, pristine.data() + kMargin + dof, n);
        std::memcpy(expected.data() + kMargin + dof, pristine.data() + kMargin + dof, n);
      }
    }
  }
}

TEST_P(MemFillSweep, FillsAtEveryOffsetAndWritesNothingElse) {
  auto* fill = testing::mem_variant(memprim::mem_fill_slot, variant_name());
  TPageBuffer pristine(kLargest + 2 * kMargin);
  fill_random(pristine.data(), pristine.size());
  TPageBuffer dest(pristine.size());
  std::memcpy(dest.data(), pristine.data(), dest.size());
  std::vector<uint8_t> filled(kLargest);

  for (std::size_t n : sweep_counts()) {
    const int value = fill_value(n);
    std::memset(filled.data(), value & 0xFF, n);
    for (std::size_t dof = 0; dof < 64; ++dof) {
      const std::size_t at = kMargin + dof;
      uint8_t* d = dest.data() + at;
      void* result = fill(d, value, n);
      if (result != d || std::memcmp(d, filled.data(), n) != 0 ||
          std::memcmp(dest.data(), pristine.data(), at) != 0 ||
          std::memcmp(d + n, pristine.data() + at + n, dest.size() - at - n) != 0) {
        ADD_FAILURE() << "count " << n << ", dest offset " << dof;
        return;
      }
      std::memcpy(d, pristine.data() + at, n);
    }
  }
}

TEST_P(MemCompareSweep, FindsTheFirstDifferenceAtEveryOffset) {
  auto* compare = testing::mem_variant(memprim::mem_compare_slot, variant_name());
  TPageBuffer a(kLargest + 64);
  TPageBuffer b(kLargest + 64);
  fill_random(a.data(), a.size());
  // Byte pairs put at the difference, and what they give.
  static constexpr uint8_t pairs[][2] = {{0x01, 0xFF}, {0xFF, 0x00}, {0x7F, 0x80}, {0x00, 0x01}, {0xC3, 0x3C}};
  std::size_t round = 0;

  for (std::size_t n : sweep_counts()) {
    for (std::size_t ao = 0; ao < 64; ++ao) {
      for (std::size_t bo = 0; bo < 64; ++bo) {
        uint8_t* pa = a.data() + ao;
        uint8_t* pb = b.data() + bo;
        // Rebuilds equal ranges for each pair of offsets, since the bytes of `b` at the new offset
        // are left from earlier rounds.
        std::memcpy(pb, pa, n);
        if (compare(pa, pb, n) != 0) {
          ADD_FAILURE() << "equal ranges, count " << n << ", offsets " << ao << " and " << bo;
          return;
        }
        // With count 0, n - 1 would wrap around and the remainder below would divide by zero.
        if (n == 0) continue;
        // First byte, last byte and one that wanders with the offsets: offsets 1 and 2 with count
        // 100 give (37 + 22 + 100) % 100 = 59. Three positions against five pairs let each
        // position meet every pair in turn.
        for (std::size_t at : {std::size_t{0}, n - 1, (ao * 37 + bo * 11 + n) % n}) {
          const auto& pair = pairs[round++ % std::size(pairs)];
          const uint8_t saved = pa[at];
          pa[at] = pair[0];
          pb[at] = pair[1];
          const int32_t got = compare(pa, pb, n);
          // Both bytes were equal to `saved`. Without restoring them, an earlier difference would
          // be found before the next one.
          pa[at] = saved;
          pb[at] = saved;
          // The result must be the exact difference of the unsigned bytes, not just its sign. The
          // pair 0x01, 0xFF gives 1 - 255 = -254; signed bytes would give 1 - (-1) = 2.
          if (got != int32_t{pair[0]} - int32_t{pair[1]}) {
            ADD_FAILURE() << "difference at " << at << ", count " << n << ", offsets " << ao << " and " << bo
                          << ": got " << got;
            return;
          }
        }
      }
    }
  }
}

// --- Page edges: each range begins right after or ends right before an
// inaccessible page; any access outside the ranges' pages ends the program.

TEST_P(MemCopySweep, StaysInsideRangesThatTouchInaccessiblePages) {
  auto* copy = testing::mem_variant(memprim::mem_copy_slot, variant_name());
  TGuardPages source_pages;
  TGuardPages dest_pages;
  fill_random(source_pages.begin(), source_pages.size());

  // With count 0 at end(), the pointers themselves address inaccessible pages, so even one load
  // made before the count is tested faults.
  EXPECT_EQ(dest_pages.end(), copy(dest_pages.end(), source_pages.end(), 0));
  EXPECT_EQ(dest_pages.begin(), copy(dest_pages.begin(), source_pages.begin(), 0));
  for (std::size_t n = 0; n <= kLastSmallCount; ++n) {
    for (const uint8_t* s : {source_pages.begin(), source_pages.end() - n}) {
      for (uint8_t* d : {dest_pages.begin(), dest_pages.end() - n}) {
        copy(d, s, n);
        ASSERT_EQ(0, std::memcmp(d, s, n)) << "count " << n;
      }
    }
  }
}

TEST_P(MemMoveSweep, StaysInsideRangesThatTouchInaccessiblePages) {
  auto* move = testing::mem_variant(memprim::mem_move_slot, variant_name());
  TGuardPages pages;
  fill_random(pages.begin(), pages.size());
  std::vector<uint8_t> pristine(pages.begin(), pages.end());
  std::vector<uint8_t> expected = pristine;

  EXPECT_EQ(pages.end(), move(pages.end(), pages.end(), 0));
  EXPECT_EQ(pages.begin(), move(pages.begin(), pages.begin(), 0));
  for (std::size_t n = 0; n <= kLastSmallCount; ++n) {
    for (std::ptrdiff_t distance : {-65, -64, -33, -16, -1, 0, 1, 15, 17, 32, 63, 64, 65}) {
      const auto gap = static_cast<std::size_t>(distance < 0 ? -distance : distance);
      // `low` is where the lower of the two ranges starts. The second value lets the upper range
      // end on the last byte: with a 4096-byte page, count 300 and distance -65, low is 3731, the
      // source starts at 3796 and ends at 4096.
      for (std::size_t low : {std::size_t{0}, pages.size() - n - gap}) {
        const std::size_t s = distance < 0 ? low + gap : low;
        const std::size_t d = distance < 0 ? low : low + gap;
        move(pages.begin() + d, pages.begin() + s, n);
        std::memmove(expected.data() + d, expected.data() + s, n);
        ASSERT_EQ(0, std::memcmp(pages.begin(), expected.data(), pages.size()))
            << "count " << n << ", distance " << distance << ", at " << low;
        std::memcpy(pages.begin() + d, pristine.data() + d, n);
        std::memcpy(expected.data() + d, pristine.data() + d, n);
      }
    }
  }
}

TEST_P(MemFillSweep, StaysInsideRangesThatTouchInaccessiblePages) {
  auto* fill = testing::mem_variant(memprim::mem_fill_slot, variant_name());
  TGuardPages pages;
  std::vector<uint8_t> filled(kLastSmallCount);

  EXPECT_EQ(pages.end(), fill(pages.end(), 0x1FF, 0));
  EXPECT_EQ(pages.begin(), fill(pages.begin(), 0x1FF, 0));
  for (std::size_t n = 0; n <= kLastSmallCount; ++n) {
    std::memset(filled.data(), fill_value(n) & 0xFF, n);
    for (uint8_t* d : {pages.begin(), pages.end() - n}) {
      fill(d, fill_value(n), n);
      ASSERT_EQ(0, std::memcmp(d, filled.data(), n)) << "count " << n;
    }
  }
}

TEST_P(MemCompareSweep, StaysInsideRangesThatTouchInaccessiblePages) {
  auto* compare = testing::mem_variant(memprim::mem_compare_slot, variant_name());
  TGuardPages a_pages;
  TGuardPages b_pages;
  fill_random(a_pages.begin(), a_pages.size());
  std::memcpy(b_pages.begin(), a_pages.begin(), b_pages.size());

  EXPECT_EQ(0, compare(a_pages.end(), b_pages.end(), 0));
  EXPECT_EQ(0, compare(a_pages.begin(), b_pages.begin(), 0));
  for (std::size_t n = 1; n <= kLastSmallCount; ++n) {
    // The same offsets in both pages, so equal content: then the last byte differs.
    for (std::size_t at : {std::size_t{0}, a_pages.size() - n}) {
      uint8_t* pa = a_pages.begin() + at;
      uint8_t* pb = b_pages.begin() + at;
      ASSERT_EQ(0, compare(pa, pb, n)) << "count " << n;
      const uint8_t saved = pb[n - 1];
      // Flipping the top bit always makes the bytes differ, by 128 either way: 0x05 against 0x85
      // gives 5 - 133 = -128. The difference sits in the last byte, so a variant that stops early
      // returns 0.
      pb[n - 1] = static_cast<uint8_t>(pa[n - 1] ^ 0x80);
      ASSERT_EQ(int32_t{pa[n - 1]} - int32_t{pb[n - 1]}, compare(pa, pb, n)) << "count " << n;
      pb[n - 1] = saved;
    }
  }
}

// Combine runs each variant with both values of Bool(): false keeps the processor's limit, true
// sets it to 0 in SetUp.
INSTANTIATE_TEST_SUITE_P(Variants, MemCopySweep,
                         ::testing::Combine(::testing::ValuesIn(testing::mem_variant_names(memprim::mem_copy_slot)),
                                            ::testing::Bool()),
                         sweep_name);
INSTANTIATE_TEST_SUITE_P(Variants, MemMoveSweep,
                         ::testing::Combine(::testing::ValuesIn(testing::mem_variant_names(memprim::mem_move_slot)),
                                            ::testing::Bool()),
                         sweep_name);
INSTANTIATE_TEST_SUITE_P(Variants, MemFillSweep,
                         ::testing::Combine(::testing::ValuesIn(testing::mem_variant_names(memprim::mem_fill_slot)),
                                            ::testing::Bool()),
                         sweep_name);
// Compares do not depend on the cache-bypass limit.
INSTANTIATE_TEST_SUITE_P(Variants, MemCompareSweep,
                         ::testing::Combine(::testing::ValuesIn(testing::mem_variant_names(memprim::mem_compare_slot)),
                                            ::testing::Values(false)),
                         sweep_name);

}  // namespace
}  // namespace zuv
