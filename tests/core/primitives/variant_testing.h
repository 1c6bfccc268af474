// Runs a check on every variant of a dispatched entry that this processor can
// run; the others are reported as skipped with the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "core/primitives/cpu_dispatch.h"

namespace zuv::testing {

template <typename Slot, typename Check>
void for_each_runnable_variant(const Slot& slot, Check&& check) {
  for (const auto& variant : slot.variants()) {
    if (!variant.runnable()) {
      // Not gtest's "[  SKIPPED ]" marker: ctest would count the whole test
      // as skipped although the other variants ran.
      std::printf("(not run) variant %s: this processor lacks its instructions (flags 0x%llx)\n", variant.name,
                  static_cast<unsigned long long>(variant.required));
      continue;
    }
    SCOPED_TRACE(std::string("variant ") + variant.name);
    check(variant.fn);
  }
}

// The random source of the property tests: fixed seed, same inputs every run.
inline std::mt19937& test_random() {
  static std::mt19937 generator(20240611u);
  return generator;
}

inline uint32_t random_below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(test_random()); }

// Fills `n` bytes at `p` from the random source.
inline void fill_random(uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(test_random()());
}

// Each byte of `s` as one UTF-16 code unit.
inline std::u16string widen(std::string_view s) {
  std::u16string w;
  for (unsigned char c : s) w += static_cast<char16_t>(c);
  return w;
}

// The position of `found` in `base`; -1 when nothing was found.
template <class C>
ptrdiff_t index_in(const C* base, const C* found) {
  return found == nullptr ? -1 : found - base;
}

}  // namespace zuv::testing
