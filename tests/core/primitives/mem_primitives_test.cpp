/*
 * Checks the memory primitives at two levels: which variant each dispatch slot selects for a given
 * flag word, and whether the copy, move, fill and compare variants this processor can run give the
 * right bytes or ordering. Variants are called through their slots, and their results are held
 * against a byte loop, the std functions or a fixed table. The cache-bypass tests lower a
 * process-wide limit and install a process-wide fence hook, both undone by destructors at the end
 * of the test. The data-cache tests feed a scripted CPUID table to the detection code and then
 * compare the public query with detection on the real processor.
 */
#include "core/primitives/mem_primitives.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/primitives/cpu_info.h"
#include "core/primitives/mem_primitives_variants.h"
#include "core/primitives/mem_variant_testing.h"
#include "core/primitives/variant_testing.h"

namespace zuv {
namespace {

using testing::TBypassLimit;
using testing::TPageBuffer;
using testing::fill_random;

// --- Dispatch

TEST(MemPrimitivesDispatch, ChoosesTheVariantOfTheFirstFlagSetInOrder) {
  // The only difference between the two flag words is the 256-bit store hint. It moves copy from
  // sse2_unaligned to avx, while fill stays on sse2 and compare on avx2 in both.
  constexpr uint64_t zen = cdf_sse2 | cdf_ssse3 | cdf_sse41 | cdf_sse42 | cdf_avx | cdf_avx2 | cdf_unaligned_is_faster;
  constexpr uint64_t skylake = zen | cdf_store256bits_is_faster;
  // The copy column is also the expectation for mem_move, so both slots must pick variants of the
  // same name for the same flags.
  const struct {
    uint64_t flags;
    const char* copy;
    const char* fill;
    const char* compare;
  } cases[] = {
      {0, "sse2", "sse2", "sse2"},
      {cdf_sse2 | cdf_ssse3, "ssse3", "sse2", "sse2"},
      {cdf_ssse3 | cdf_unaligned_is_faster, "sse2_unaligned", "sse2", "sse2"},
      {zen, "sse2_unaligned", "sse2", "avx2"},
      {skylake, "avx", "sse2", "avx2"},
      {skylake | cdf_avx512f, "avx512f", "avx512f", "avx512f"},
      {skylake | cdf_avx512f | cdf_avx512bw, "avx512bw", "avx512bw", "avx512bw"},
      // AVX alone never selects the 256-bit fill.
      {cdf_avx, "sse2", "sse2", "sse2"},
  };
  for (const auto& c : cases) {
    // Puts the flag word into the failure message, since the names alone do not tell which row
    // failed.
    SCOPED_TRACE(c.flags);
    EXPECT_STREQ(c.copy, memprim::mem_copy_slot.select(c.flags).name);
    EXPECT_STREQ(c.copy, memprim::mem_move_slot.select(c.flags).name);
    EXPECT_STREQ(c.fill, memprim::mem_fill_slot.select(c.flags).name);
    EXPECT_STREQ(c.compare, memprim::mem_compare_slot.select(c.flags).name);
  }
}

// The four calls must come before the target() checks, because the slots are expected to be bound
// by the first call through each entry.
TEST(MemPrimitivesDispatch, EntriesBindTheVariantOfThisProcessorOnFirstCall) {
  uint8_t a[100];
  uint8_t b[100];
  mem_fill(a, 7, sizeof a);
  mem_copy(b, a, sizeof b);
  // Source and destination overlap by all but one byte. As b holds nothing but 7 by now, the shift
  // leaves it unchanged and the compare below still gives 0.
  mem_move(b + 1, b, sizeof b - 1);
  EXPECT_EQ(0, mem_compare(a, b, sizeof a));

  const uint64_t flags = cpu_dispatch_flags();
  EXPECT_EQ(memprim::mem_copy_slot.select(flags).fn, memprim::mem_copy_slot.target());
  EXPECT_EQ(memprim::mem_move_slot.select(flags).fn, memprim::mem_move_slot.target());
  EXPECT_EQ(memprim::mem_fill_slot.select(flags).fn, memprim::mem_fill_slot.target());
  EXPECT_EQ(memprim::mem_compare_slot.select(flags).fn, memprim::mem_compare_slot.target());
}

TEST(MemPrimitivesDispatch, EntriesReturnDestAndTheOrderingResult) {
  char text[] = "abcdefgh";
  char copy[9] = {};
  // Nine bytes take the terminator along, which the string comparison that follows relies on.
  EXPECT_EQ(copy, mem_copy(copy, text, 9));
  EXPECT_STREQ("abcdefgh", copy);
  // Moves "abcde" up by two inside the same array: indices 2 to 6 are overwritten and the final
  // 'h' stays, giving "ababcdeh". Copying upwards byte by byte would repeat "ab" instead.
  EXPECT_EQ(text + 2, mem_move(text + 2, text, 5));
  EXPECT_STREQ("ababcdeh", text);
  EXPECT_EQ(text, mem_fill(text, 'z', 3));
  EXPECT_STREQ("zzzbcdeh", text);
  // The first bytes already differ, 'z' against 'a', so the result is their difference, 25, and
  // not just a sign.
  EXPECT_EQ('z' - 'a', mem_compare(text, copy, 8));
  // The arrays differ from the first byte on, so a result of 0 shows that a count of zero looks at
  // nothing.
  EXPECT_EQ(0, mem_compare(text, copy, 0));
}

// --- Moves

TEST(MemMoveVariants, OneByteUpEqualsAByteCopyFromTheEnd) {
  testing::for_each_mem_variant(memprim::mem_move_slot, [](memprim::mem_move_fn* move) {
    // The furthest byte written is at 33 + 1 + 4095 = 4129, so the 4160 bytes leave a tail in
    // which an overrun shows.
    TPageBuffer buffer(4096 + 64);
    for (std::size_t n : {1, 63, 64, 65, 128, 129, 4096}) {
      for (std::size_t so : {0, 1, 7, 15, 33}) {
        fill_random(buffer.data(), buffer.size());
        std::vector<uint8_t> expected(buffer.data(), buffer.data() + buffer.size());
        // The model runs from the highest index down because the destination is one byte above the
        // source. Going up, the first byte would be copied into all the others.
        for (std::size_t i = n; i-- > 0;) expected[so + 1 + i] = expected[so + i];
        EXPECT_EQ(buffer.data() + so + 1, move(buffer.data() + so + 1, buffer.data() + so, n));
        // The whole buffer is compared, not just the moved range, so a stray write before or after
        // the destination fails as well.
        ASSERT_EQ(0, std::memcmp(expected.data(), buffer.data(), buffer.size())) << "count " << n << ", at " << so;
      }
    }
  });
}

TEST(MemMoveVariants, OntoItselfOrOneByteDownIsRight) {
  testing::for_each_mem_variant(memprim::mem_move_slot, [](memprim::mem_move_fn* move) {
    TPageBuffer buffer(512);
    for (std::size_t n : {1, 64, 65, 200, 300}) {
      fill_random(buffer.data(), buffer.size());
      std::vector<uint8_t> expected(buffer.data(), buffer.data() + buffer.size());
      // A move onto itself must change nothing, so expected is still the untouched copy of the
      // buffer here. The one-byte-down move below also starts from this state.
      move(buffer.data() + 5, buffer.data() + 5, n);
      ASSERT_EQ(0, std::memcmp(expected.data(), buffer.data(), buffer.size())) << "onto itself, count " << n;
      // Here the destination is below the source, so the model must go up: each byte is read
      // before the step that overwrites it.
      for (std::size_t i = 0; i < n; ++i) expected[4 + i] = expected[5 + i];
      move(buffer.data() + 4, buffer.data() + 5, n);
      ASSERT_EQ(0, std::memcmp(expected.data(), buffer.data(), buffer.size())) << "one down, count " << n;
    }
  });
}

// The copy variants that load unaligned blocks take the blocks from high to
// low when dest lies 1..511 bytes above the source modulo 4 KiB (and only
// then when the block ranges cannot overlap). Every distance gives the bytes
// of memmove.
TEST(MemCopyVariants, DistancesNearMultiplesOf4KiBAreRight) {
  // In each row the count is no larger than the distance, so the ranges never overlap, as a copy
  // requires. 4096 + 248, + 250 and + 256 fall inside the 1..511 window modulo 4 KiB, and 4096 +
  // 512 falls just outside it. The last row is -7942, which is 250 modulo 4096 although dest lies
  // below the source.
  const struct {
    std::ptrdiff_t distance;  // dest - source
    std::size_t count;
  } cases[] = {
      {4096 + 250, 4000},  {4096 + 512, 4000}, {4096 + 256, 4000}, {4096 + 248, 4000},
      {-(4096 - 250), 3000},  // dest 250 above the source modulo 4 KiB, below it in memory
      {250, 200},          {-(4096 + 3846), 4000},
  };
  testing::for_each_mem_variant(memprim::mem_copy_slot, [&](memprim::mem_copy_fn* copy) {
    TPageBuffer buffer(3 * 8192);
    for (const auto& c : cases) {
      for (std::size_t so : {0, 5}) {
        fill_random(buffer.data(), buffer.size());
        std::vector<uint8_t> expected(buffer.data(), buffer.data() + buffer.size());
        // The source starts 8192 bytes in to leave room for the negative distances: the lowest
        // one, -7942, still puts dest at offset 250.
        const std::size_t s = 8192 + so;
        // The sum is formed in signed arithmetic because the distance can be negative, and is
        // turned back into an offset only once it is known to be positive.
        const auto d = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s) + c.distance);
        std::memmove(expected.data() + d, expected.data() + s, c.count);
        copy(buffer.data() + d, buffer.data() + s, c.count);
        ASSERT_EQ(0, std::memcmp(expected.data(), buffer.data(), buffer.size()))
            << "distance " << c.distance << ", source offset " << so;
      }
    }
  });
}

TEST(MemMoveVariants, OverlapsNearMultiplesOf4KiBAreRight) {
  // Unlike the copy cases, most rows here have a count above the distance, so the direction
  // decides whether source bytes are overwritten before they are read.
  const struct {
    std::ptrdiff_t distance;  // dest - source
    std::size_t count;
  } cases[] = {
      {4096 + 250, 8192},     // dest above an overlapping source: from the end
      {-(4096 + 250), 8192},  // dest below an overlapping source: the copy, going up
      {-(4096 - 250), 8192},  // the same, dest 250 above the source modulo 4 KiB
      {-(4096 - 250), 3000},  // no overlap: the copy may go down
      {-250, 8192},
  };
  testing::for_each_mem_variant(memprim::mem_move_slot, [&](memprim::mem_move_fn* move) {
    TPageBuffer buffer(4 * 8192);
    for (const auto& c : cases) {
      for (std::size_t so : {0, 5}) {
        fill_random(buffer.data(), buffer.size());
        std::vector<uint8_t> expected(buffer.data(), buffer.data() + buffer.size());
        // With the source in the middle of the 32 KiB buffer, both 4346 bytes down and 4346 bytes
        // up stay inside for a count of 8192. The highest end is 16389 + 4346 + 8192 = 28927.
        const std::size_t s = 2 * 8192 + so;
        const auto d = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s) + c.distance);
        std::memmove(expected.data() + d, expected.data() + s, c.count);
        move(buffer.data() + d, buffer.data() + s, c.count);
        ASSERT_EQ(0, std::memcmp(expected.data(), buffer.data(), buffer.size()))
            << "distance " << c.distance << ", count " << c.count << ", source offset " << so;
      }
    }
  });
}

// --- Fills

TEST(MemFillVariants, StoreTheLowByteIntoExactlyCountBytes) {
  testing::for_each_mem_variant(memprim::mem_fill_slot, [](memprim::mem_fill_fn* fill) {
    // The fill starts at offset 16 to 31 and ends at 47 at the latest, so at least 16 zero bytes
    // remain on both sides to reveal a stray store.
    TPageBuffer buffer(64);
    for (std::size_t n = 0; n <= 16; ++n) {
      for (std::size_t at = 0; at < 16; ++at) {
        std::memset(buffer.data(), 0, buffer.size());
        // 0x1FF has a bit above the low byte. Only 0xFF may be stored, and the ninth bit must not
        // leak into a neighbouring byte when the value is spread over a wider word.
        fill(buffer.data() + 16 + at, 0x1FF, n);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
          // For a count of 0 no index is inside, so the whole buffer must still be zero.
          const bool inside = i >= 16 + at && i < 16 + at + n;
          ASSERT_EQ(inside ? 0xFF : 0x00, buffer[i]) << "count " << n << ", offset " << at << ", byte " << i;
        }
      }
    }
  });
}

// --- Compares

TEST(MemCompareVariants, GiveTheDifferenceOfTheFirstDifferingBytes) {
  // The values tell unsigned from signed bytes: 0x01 - 0xFF is 1 - 255 = -254, where signed bytes
  // would give 2, and 0x80 - 0x7F is 1, where signed bytes would give -255.
  const struct {
    uint8_t a;
    uint8_t b;
    int32_t result;
  } bytes[] = {{0x01, 0xFF, -254}, {0x00, 0xFF, -255}, {0xFF, 0x00, 255}, {0x80, 0x7F, 1}};
  testing::for_each_mem_variant(memprim::mem_compare_slot, [&](memprim::mem_compare_fn* compare) {
    std::vector<uint8_t> a(300);
    fill_random(a.data(), a.size());
    for (std::size_t n : {1, 2, 3, 7, 8, 16, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 300}) {
      // The difference is placed at the first, the middle and the last byte. For a count of 1 all
      // three are index 0.
      for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
        for (const auto& c : bytes) {
          // Both vectors are rebuilt with exactly n bytes for each case, so they are equal except
          // at the one index changed below.
          std::vector<uint8_t> x(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n));
          std::vector<uint8_t> y = x;
          x[at] = c.a;
          y[at] = c.b;
          ASSERT_EQ(c.result, compare(x.data(), y.data(), n)) << "count " << n << ", at " << at;
        }
      }
    }
  });
}

TEST(MemCompareVariants, ReportTheLowerOfTwoDifferencesInOneLane) {
  testing::for_each_mem_variant(memprim::mem_compare_slot, [](memprim::mem_compare_fn* compare) {
    for (std::size_t n : {4, 8, 16, 64, 65, 129, 300}) {
      for (std::size_t lane = 0; lane + 4 <= n; lane += 4) {
        std::vector<uint8_t> x(n, 0x42);
        std::vector<uint8_t> y = x;
        // The lower difference gives 0x10 - 0x20 = -16, while the one two bytes higher has the
        // opposite sign. A variant that compared the lane as a little-endian number would let the
        // higher byte decide and return a positive result.
        x[lane + 1] = 0x10;
        y[lane + 1] = 0x20;
        x[lane + 3] = 0xFF;
        y[lane + 3] = 0x00;
        ASSERT_EQ(-16, compare(x.data(), y.data(), n)) << "count " << n << ", lane at " << lane;
      }
    }
  });
}

// --- Cache bypass

thread_local bool store_fence_seen = false;

// The hook is a plain function without an argument, so it can only report through a variable
// outside itself. As that is thread-local, only fences issued on the test's own thread are seen.
void note_store_fence() { store_fence_seen = true; }

// Watches for the store fence that ends a non-temporal loop.
class TFenceWatch {
public:
  // Installing the hook does not clear the flag, so arm() has to be called before each operation
  // that is to be judged.
  TFenceWatch() { memprim::set_store_fence_hook(&note_store_fence); }
  ~TFenceWatch() { memprim::set_store_fence_hook(nullptr); }
  // Not copyable, because the destructor of a copy would remove the hook while the first object is
  // still watching.
  TFenceWatch(const TFenceWatch&) = delete;
  TFenceWatch& operator=(const TFenceWatch&) = delete;

  void arm() { store_fence_seen = false; }
  bool seen() const { return store_fence_seen; }
};

// Low enough that buffers of a few pages cross the limit.
constexpr std::size_t kLowLimit = 8192;

TEST(MemCopyVariants, EndWithAStoreFenceOnlyWhenTheMainLoopExceedsTheLimit) {
  // Both guards live until the end of the test, so the lowered limit and the hook cover every
  // variant run below.
  TBypassLimit limit(kLowLimit);
  TFenceWatch fence;
  // dest is 64-byte aligned, so the main loop moves the count aligned down
  // to its block size.
  const struct {
    // What counts is the rounded-down size, not the count: 8192 + 31 rounds down to 8192 for
    // blocks of 32 or 64 bytes and does not exceed the limit, while 8192 + 64 = 8256 is a multiple
    // of both and does.
    std::size_t count;
    bool fence;
  } cases[] = {{100, false}, {kLowLimit, false}, {kLowLimit + 31, false}, {kLowLimit + 64, true},
               {kLowLimit + 64 + 15, true}, {kLowLimit + 64 + 16, true}, {kLowLimit + 64 + 31, true}};
  testing::for_each_mem_variant(memprim::mem_copy_slot, [&](memprim::mem_copy_fn* copy) {
    TPageBuffer source(kLowLimit + 256);
    TPageBuffer dest(kLowLimit + 256);
    fill_random(source.data(), source.size());
    for (const auto& c : cases) {
      for (std::size_t so = 0; so < 16; ++so) {
        // Zeroing dest is what makes the check of dest[c.count] work: a byte written just past the
        // end would replace the zero there.
        std::memset(dest.data(), 0, dest.size());
        fence.arm();
        copy(dest.data(), source.data() + so, c.count);
        EXPECT_EQ(c.fence, fence.seen()) << "count " << c.count << ", source offset " << so;
        ASSERT_EQ(0, std::memcmp(dest.data(), source.data() + so, c.count));
        ASSERT_EQ(0, dest[c.count]);
      }
    }
  });
}

TEST(MemMoveVariants, EndWithAStoreFenceWhenTheMainLoopExceedsTheLimit) {
  TBypassLimit limit(kLowLimit);
  TFenceWatch fence;
  const struct {
    // No count between the limit and 256 above it is listed. The destination begins at offset 40
    // to 55, never on a 64-byte boundary, so the count alone does not tell how much the main loop
    // moves near the limit.
    std::size_t count;
    bool fence;
  } cases[] = {{100, false}, {kLowLimit, false}, {kLowLimit + 256, true}, {kLowLimit + 256 + 7, true},
               {kLowLimit + 256 + 16, true}, {kLowLimit + 256 + 31, true}};
  testing::for_each_mem_variant(memprim::mem_move_slot, [&](memprim::mem_move_fn* move) {
    TPageBuffer buffer(2 * kLowLimit);
    for (const auto& c : cases) {
      for (std::size_t so = 0; so < 16; ++so) {
        fill_random(buffer.data(), buffer.size());
        std::vector<uint8_t> expected(buffer.data(), buffer.data() + buffer.size());
        // Dest lies 40 bytes above the source and overlaps it for all these counts, so memmove,
        // not memcpy, has to produce the expected bytes.
        std::memmove(expected.data() + so + 40, expected.data() + so, c.count);
        fence.arm();
        move(buffer.data() + so + 40, buffer.data() + so, c.count);
        EXPECT_EQ(c.fence, fence.seen()) << "count " << c.count << ", source offset " << so;
        ASSERT_EQ(0, std::memcmp(expected.data(), buffer.data(), buffer.size()));
      }
    }
  });
}

TEST(MemFillVariants, EndWithAStoreFenceWhenTheCountExceedsTheLimit) {
  TBypassLimit limit(kLowLimit);
  TFenceWatch fence;
  const struct {
    std::size_t count;
    // For fills the count itself is compared with the limit: one byte more, 8193, already ends
    // with a fence, whereas a copy of 8192 + 31 bytes does not.
    bool fence;
  } cases[] = {{200, false}, {kLowLimit, false}, {kLowLimit + 1, true}, {kLowLimit + 100, true}};
  testing::for_each_mem_variant(memprim::mem_fill_slot, [&](memprim::mem_fill_fn* fill) {
    TPageBuffer dest(kLowLimit + 256);
    // As long as the largest count in the table, so the comparison below never reads past it.
    std::vector<uint8_t> filled(kLowLimit + 100, 0xA5);
    for (const auto& c : cases) {
      for (std::size_t at : {0, 3, 40}) {
        std::memset(dest.data(), 0, dest.size());
        fence.arm();
        fill(dest.data() + at, 0xA5, c.count);
        EXPECT_EQ(c.fence, fence.seen()) << "count " << c.count << ", offset " << at;
        ASSERT_EQ(0, std::memcmp(dest.data() + at, filled.data(), c.count));
        ASSERT_EQ(0, dest[at + c.count]);
      }
    }
  });
}

TEST(MemPrimitivesCacheBypass, UsesTheLimitOfThisProcessor) {
  // Without a level-3 cache the limit is half the largest cache, never 0, so
  // small copies stay in the caches on every processor.
  EXPECT_EQ(cache_bypass_limit(), memprim::bypass_limit());
  EXPECT_NE(0u, memprim::bypass_limit());
  TFenceWatch fence;
  TPageBuffer a(4096);
  TPageBuffer b(4096);
  // No TBypassLimit is active, so the limit of the processor applies and none of the three
  // page-sized operations may take the non-temporal path.
  fence.arm();
  mem_fill(a.data(), 1, a.size());
  mem_copy(b.data(), a.data(), b.size());
  mem_move(a.data() + 1, a.data(), a.size() - 1);
  EXPECT_FALSE(fence.seen());
}

// --- Data-cache sizes

// CPUID answers as a table; leaves that are not in it read as zeros.
class TCpuidTable final : public ICpuidSource {
public:
  // Returns the table itself so that leaves can be chained. Setting the same leaf and sub-leaf
  // again replaces the earlier answer, which the tests use to alter a copied table.
  TCpuidTable& set(uint32_t leaf, TCpuidRegs regs, uint32_t subleaf = 0) {
    leaves_[{leaf, subleaf}] = regs;
    return *this;
  }
  bool cpuid_available() const override { return true; }
  TCpuidRegs cpuid(uint32_t leaf, uint32_t subleaf) const override {
    const auto it = leaves_.find({leaf, subleaf});
    return it == leaves_.end() ? TCpuidRegs{} : it->second;
  }
  uint64_t xgetbv(uint32_t) const override { return 0; }

private:
  std::map<std::pair<uint32_t, uint32_t>, TCpuidRegs> leaves_;
};

// One sub-leaf of leaf 4.
TCpuidRegs cache_parameters(uint32_t type, uint32_t level, uint32_t ways, uint32_t line, uint32_t sets) {
  // CPUID gives line size, ways and sets each minus one, and the partition field left at 0 means
  // one partition. The size is their product: 8 ways of 64-byte lines in 64 sets make 32 KiB.
  return {type | (level << 5), (line - 1) | ((ways - 1) << 22), sets - 1, 0};
}

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

TCpuidTable with_leaf4() {
  // Sub-leaf 4 is left out on purpose: it reads as type 0, which ends the walk, so the 8 MiB level
  // 3 in sub-leaf 5 must not show up in the result.
  TCpuidTable cpu;
  cpu.set(0, {0x16, 0, 0, 0})
      .set(4, cache_parameters(1, 1, 8, 64, 64), 0)     // 32 KiB data
      .set(4, cache_parameters(2, 1, 8, 64, 128), 1)    // 64 KiB instructions: skipped
      .set(4, cache_parameters(3, 2, 16, 64, 1024), 2)  // 1 MiB unified
      .set(4, cache_parameters(3, 5, 16, 64, 2048), 3)  // level 5 counts as 4
      .set(4, cache_parameters(3, 3, 16, 64, 8192), 5);  // after the end of the walk
  return cpu;
}

// Leaf 2: byte 0 (the iteration count) reads as the 8 KiB level-1 descriptor
// 0x0A but is no descriptor; EAX names a 32 KiB level 1 and a 512 KiB level 2,
// ECX a 2 MiB level 3, EDX a 4 MiB level 2 that EAX's wins over.
constexpr TCpuidRegs leaf2 = {0x00432C0A, 0, 0x0000D200, 0x00000049};

TCpuidTable with_extended_leaves(uint32_t max_basic) {
  // ECX of 0x80000005 holds the level-1 size in KiB in its top byte, and ECX of 0x80000006 the
  // level-2 size in KiB in its upper half. EDX counts level 3 in units of 512 KiB from bit 18, so
  // 64 stands for 32 MiB.
  TCpuidTable cpu;
  cpu.set(0, {max_basic, 0, 0, 0})
      .set(0x80000000u, {0x80000008u, 0, 0, 0})
      .set(0x80000005u, {0, 0, 32u << 24, 0})
      .set(0x80000006u, {0, 0, 512u << 16, 64u << 18});
  return cpu;
}

TEST(DataCacheSize, DetectsByTheMethodsOfTheProcessorType) {
  TCpuidTable intel_leaf2;
  intel_leaf2.set(0, {2, 0, 0, 0}).set(2, leaf2);
  TCpuidTable intel_empty_leaf4 = intel_leaf2;
  // Raises the highest basic leaf to 4 without adding leaf 4, which then reads as zeros. Detection
  // has to fall back to leaf 2.
  intel_empty_leaf4.set(0, {4, 0, 0, 0});
  TCpuidTable amd = with_extended_leaves(0x10);
  amd.set(4, cache_parameters(1, 1, 12, 64, 64), 0);  // 48 KiB, not read on AMD
  TCpuidTable other_tiny_leaf4 = with_extended_leaves(4);
  other_tiny_leaf4.set(4, cache_parameters(1, 1, 1, 64, 8), 0);  // 512 bytes: fails
  TCpuidTable other_leaf2;
  other_leaf2.set(0, {2, 0, 0, 0}).set(2, leaf2);
  const TCpuidTable leaf4 = with_leaf4();
  // With a highest basic leaf of 1, neither leaf 2 nor leaf 4 is on offer, so the sizes can come
  // only from the extended leaves.
  const TCpuidTable via = with_extended_leaves(1);

  const struct {
    const char* name;
    TCpuType type;
    // Held by reference, so each table must be a named local that outlives the loop.
    const TCpuidTable& cpu;
    memprim::TDataCacheSizes expected;
  } cases[] = {
      {"Intel, leaf 4", CpuTypeIntel, leaf4, {{32 * KiB, 1 * MiB, 0, 2 * MiB}}},
      {"Intel, leaf 2", CpuTypeIntel, intel_leaf2, {{32 * KiB, 512 * KiB, 2 * MiB, 0}}},
      {"Intel, empty leaf 4", CpuTypeIntel, intel_empty_leaf4, {{32 * KiB, 512 * KiB, 2 * MiB, 0}}},
      {"AMD", CpuTypeAmd, amd, {{32 * KiB, 512 * KiB, 32 * MiB, 0}}},
      {"AMD without extended leaves", CpuTypeAmd, leaf4, {{0, 0, 0, 0}}},
      {"VIA", CpuTypeVia, via, {{32 * KiB, 512 * KiB, 32 * MiB, 0}}},
      {"other, leaf 4", CpuTypeUnknown, leaf4, {{32 * KiB, 1 * MiB, 0, 2 * MiB}}},
      {"other, tiny leaf 4", CpuTypeUnknown, other_tiny_leaf4, {{32 * KiB, 512 * KiB, 32 * MiB, 0}}},
      {"other, leaf 2", CpuTypeCyrix, other_leaf2, {{32 * KiB, 512 * KiB, 2 * MiB, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const memprim::TDataCacheSizes got = memprim::detect_data_cache_sizes(c.type, c.cpu);
    for (int level = 0; level < 4; ++level) EXPECT_EQ(c.expected.level[level], got.level[level]) << "level " << level + 1;
  }
}

TEST(DataCacheSize, AnswersByLevel) {
  // Level 0 asks for the last non-zero size among levels 1 to 3: 16 MiB, 1 MiB and 48 KiB for
  // these three. Level 4 is passed over even where it is the largest, and is returned only when
  // asked for by number.
  const memprim::TDataCacheSizes three = {{32 * KiB, 1 * MiB, 16 * MiB, 64 * MiB}};
  const memprim::TDataCacheSizes two = {{32 * KiB, 1 * MiB, 0, 64 * MiB}};
  const memprim::TDataCacheSizes one = {{48 * KiB, 0, 0, 0}};
  const struct {
    const memprim::TDataCacheSizes& sizes;
    int32_t level;
    uint64_t expected;
  } cases[] = {
      {three, 0, 16 * MiB}, {two, 0, 1 * MiB},       {one, 0, 48 * KiB},  {three, 1, 32 * KiB}, {three, 4, 64 * MiB},
      {two, 3, 0},          {three, 5, 0},           {three, -1, 0},      {three, INT32_MIN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, memprim::data_cache_size_of(c.sizes, c.level)) << c.level;
}

TEST(DataCacheSize, AnswersForThisProcessor) {
  const memprim::TDataCacheSizes detected =
      memprim::detect_data_cache_sizes(cpu_type(), processor_cpuid_source());
  for (int32_t level = 0; level <= 4; ++level) {
    // The public query must agree with a fresh detection, whatever this processor reports, so no
    // size is fixed here.
    EXPECT_EQ(memprim::data_cache_size_of(detected, level), data_cache_size(level)) << level;
  }
  EXPECT_EQ(0u, data_cache_size(5));
  EXPECT_EQ(0u, data_cache_size(-1));
}

}  // namespace
}  // namespace zuv
