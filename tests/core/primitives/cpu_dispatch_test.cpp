/*
 * Tests slots that stand in for a function and bind to one of several variants according to
 * processor flags. Two slots over a small table of add functions show that the first call settles
 * the target and that racing first calls settle on the same one. The last test asks the string
 * function slots which variant they would pick for given flags, so its results do not depend on
 * the processor it runs on.
 */
#include "core/primitives/cpu_dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/primitives/string_primitives_variants.h"

namespace zuv {
namespace {

// The counters are shared by both slots. The fast variant must never run, so its count stays 0
// whichever test comes first.
std::atomic<int> fast_calls{0};
std::atomic<int> plain_calls{0};
int fast_add(int a, int b) {
  ++fast_calls;
  return a + b;
}
int plain_add(int a, int b) {
  ++plain_calls;
  return a + b;
}

// Needs a flag no processor has: the plain variant is always chosen here.
constexpr uint64_t impossible = uint64_t{1} << 63;
// The last entry requires no flags, so the choice always finds a match.
constexpr TDispatchVariant<int(int, int)> add_variants[] = {
    {impossible, &fast_add, "fast"},
    {0, &plain_add, "plain"},
};
// Each test has its own slot, because a slot stays resolved after its first call. Another call to
// first_call_slot before its test would break the check that it starts unresolved.
ZUV_DISPATCH_SLOT(first_call_slot, add_variants, int(int, int));
ZUV_DISPATCH_SLOT(racing_slot, add_variants, int(int, int));

TEST(CpuDispatch, FirstCallResolvesAndLaterCallsGoStraightToTheVariant) {
  EXPECT_FALSE(first_call_slot.resolved());
  EXPECT_EQ(5, first_call_slot(2, 3));
  EXPECT_TRUE(first_call_slot.resolved());
  EXPECT_EQ(&plain_add, first_call_slot.target());
  EXPECT_EQ(9, first_call_slot(4, 5));
  EXPECT_EQ(0, fast_calls.load());
}

TEST(CpuDispatch, ConcurrentFirstCallsAgree) {
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The threads spin here until all eight exist, so that their first calls fall close together
      // and really compete to resolve the slot.
      while (!go.load()) {
      }
      for (int i = 0; i < 1000; ++i) {
        if (racing_slot(t, i) != t + i) ++wrong;
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(&plain_add, racing_slot.target());
}

template <typename Slot>
std::string pick(const Slot& slot, uint64_t flags) {
  // Only the choice is made: the variant is not called, so flags that this processor lacks can be
  // asked about too.
  return slot.select(flags).name;
}

TEST(CpuDispatch, StringEntriesPickTheirVariantFromTheFlags) {
  using namespace strprim;
  // Each level includes the ones before it, so a slot without a variant for the highest level can
  // fall back to a lower one.
  constexpr uint64_t sse2 = cdf_sse2;
  constexpr uint64_t sse41 = sse2 | cdf_sse41;
  constexpr uint64_t sse42 = sse41 | cdf_sse42;
  constexpr uint64_t avx2 = sse42 | cdf_avx2;
  struct Row {
    const char* entry;
    std::string none, with_sse2, with_sse41, with_sse42, with_avx2;
  };
  // A generic lambda, since the slots stand for functions of different signatures.
  auto row = [&](const char* entry, const auto& slot) {
    return Row{entry, pick(slot, 0), pick(slot, sse2), pick(slot, sse41), pick(slot, sse42), pick(slot, avx2)};
  };
  // An unchanged name from one column to the next means that the added flag brings no better
  // variant: strcmp_a stays at sse42 with AVX2, and utf8_length_counted stays at sse2 until AVX2.
  const Row expected[] = {
      {"strlen_a", "plain", "plain", "plain", "sse42", "avx2"},
      {"strlen_w", "plain", "plain", "plain", "sse42", "avx2"},
      {"utf8_length", "plain", "sse2", "sse2", "sse42", "avx2"},
      {"utf8_length_counted", "plain", "sse2", "sse2", "sse2", "avx2"},
      {"strcmp_a", "plain", "plain", "plain", "sse42", "sse42"},
      {"strcmp_w", "plain", "plain", "plain", "sse42", "sse42"},
      {"strncmp_a", "plain", "plain", "plain", "plain", "plain"},
      {"strncmp_w", "plain", "plain", "plain", "plain", "plain"},
      {"strcmp_text_a", "plain", "plain", "plain", "sse42", "sse42"},
      {"strcmp_text_w", "plain", "plain", "plain", "sse42", "sse42"},
      {"strncmp_text_a", "plain", "plain", "plain", "sse42", "sse42"},
      {"strncmp_text_w", "plain", "plain", "plain", "plain", "plain"},
      {"strcmp_a_w", "plain", "plain", "plain", "sse42", "sse42"},
      {"strcmp_text_a_w", "plain", "plain", "plain", "sse42", "sse42"},
      {"strcpy_upper_a", "plain", "sse2", "sse2", "sse42", "sse42"},
      {"strcpy_lower_a", "plain", "sse2", "sse2", "sse42", "sse42"},
      {"strcpy_upper_w", "plain", "sse2", "sse41", "sse42", "sse42"},
      {"strcpy_lower_w", "plain", "sse2", "sse41", "sse42", "sse42"},
  };
  const Row actual[] = {
      row("strlen_a", strlen_a_slot),
      row("strlen_w", strlen_w_slot),
      row("utf8_length", utf8_length_slot),
      row("utf8_length_counted", utf8_length_counted_slot),
      row("strcmp_a", strcmp_a_slot),
      row("strcmp_w", strcmp_w_slot),
      row("strncmp_a", strncmp_a_slot),
      row("strncmp_w", strncmp_w_slot),
      row("strcmp_text_a", strcmp_text_a_slot),
      row("strcmp_text_w", strcmp_text_w_slot),
      row("strncmp_text_a", strncmp_text_a_slot),
      row("strncmp_text_w", strncmp_text_w_slot),
      row("strcmp_a_w", strcmp_a_w_slot),
      row("strcmp_text_a_w", strcmp_text_a_w_slot),
      row("strcpy_upper_a", strcpy_upper_a_slot),
      row("strcpy_lower_a", strcpy_lower_a_slot),
      row("strcpy_upper_w", strcpy_upper_w_slot),
      row("strcpy_lower_w", strcpy_lower_w_slot),
  };
  // Rows are compared by position, so both tables must list the entries in the same order; this
  // check covers only their number.
  static_assert(std::size(expected) == std::size(actual));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Row& e = expected[i];
    const Row& a = actual[i];
    SCOPED_TRACE(e.entry);
    EXPECT_EQ(e.none, a.none);
    EXPECT_EQ(e.with_sse2, a.with_sse2);
    EXPECT_EQ(e.with_sse41, a.with_sse41);
    EXPECT_EQ(e.with_sse42, a.with_sse42);
    EXPECT_EQ(e.with_avx2, a.with_avx2);
  }
}

}  // namespace
}  // namespace zuv
