// Helpers of the memory-primitive tests: the variants of a slot by name, and
// whether this processor has the instructions a variant uses. The speed
// hints that steer dispatch (unaligned loads faster, 256-bit stores faster)
// play no part here, so that every variant the processor can run is tested.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/primitives/cpu_dispatch.h"
#include "core/primitives/mem_primitives_variants.h"

namespace zuv::testing {

inline uint64_t mem_variant_instructions(std::string_view name) {
  if (name == "avx512bw") return cdf_avx512bw | cdf_avx512f;
  if (name == "avx512f") return cdf_avx512f | cdf_avx2;
  if (name == "avx2") return cdf_avx2;
  if (name == "avx") return cdf_avx;
  if (name == "ssse3") return cdf_ssse3;
  return 0;  // SSE2, which every x86-64 processor has
}

// Empty when the variant runs here, else why it is skipped.
inline std::string mem_variant_skip_reason(std::string_view name) {
  const uint64_t needed = mem_variant_instructions(name);
  if ((cpu_dispatch_flags() & needed) == needed) return {};
  return "variant " + std::string(name) + " needs instructions this processor lacks";
}

template <typename Slot>
std::vector<std::string> mem_variant_names(const Slot& slot) {
  std::vector<std::string> names;
  for (const auto& variant : slot.variants()) names.emplace_back(variant.name);
  return names;
}

template <typename Slot>
auto* mem_variant(const Slot& slot, std::string_view name) {
  for (const auto& variant : slot.variants()) {
    if (name == variant.name) return variant.fn;
  }
  ADD_FAILURE() << "no variant " << name;
  return slot.variants().front().fn;
}

// Runs `check` on every variant of the slot that this processor can run; the
// others are reported as skipped with the reason.
template <typename Slot, typename Check>
void for_each_mem_variant(const Slot& slot, Check&& check) {
  for (const auto& variant : slot.variants()) {
    const std::string reason = mem_variant_skip_reason(variant.name);
    if (!reason.empty()) {
      std::printf("(not run: %s)\n", reason.c_str());
      continue;
    }
    SCOPED_TRACE(std::string("variant ") + variant.name);
    check(variant.fn);
  }
}

// A page-aligned byte buffer, so that offsets in it are offsets from every
// alignment boundary up to 4 KiB.
class TPageBuffer {
public:
  explicit TPageBuffer(std::size_t size)
      : size_(size), bytes_(static_cast<uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096))) {}
  uint8_t* data() const noexcept { return bytes_.get(); }
  std::size_t size() const noexcept { return size_; }
  uint8_t& operator[](std::size_t i) const noexcept { return bytes_.get()[i]; }

private:
  struct TFree {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
  };
  std::size_t size_;
  std::unique_ptr<uint8_t[], TFree> bytes_;
};

// Lowers the cache-bypass limit for the life of the object.
class TBypassLimit {
public:
  explicit TBypassLimit(uint64_t limit) { memprim::set_bypass_limit(limit); }
  ~TBypassLimit() { memprim::reset_bypass_limit(); }
  TBypassLimit(const TBypassLimit&) = delete;
  TBypassLimit& operator=(const TBypassLimit&) = delete;
};

}  // namespace zuv::testing
