// Every variant of the dispatched memory primitives, their dispatch slots, the
// cache-size detection behind data_cache_size, and the hooks through which
// tests and benchmarks lower the cache-bypass limit and see the store fence
// of the non-temporal paths. Callers of the library use mem_primitives.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/primitives/cpu_dispatch.h"
#include "core/primitives/cpu_info.h"

namespace zuv::memprim {

using mem_copy_fn = void*(void*, const void*, std::size_t);
using mem_move_fn = void*(void*, const void*, std::size_t);
using mem_fill_fn = void*(void*, int, std::size_t);
using mem_compare_fn = int32_t(const void*, const void*, std::size_t);

// Forward copies (dest may lie below an overlapping source).
void* mem_copy_avx512bw(void* dest, const void* source, std::size_t count);
void* mem_copy_avx512f(void* dest, const void* source, std::size_t count);
void* mem_copy_avx(void* dest, const void* source, std::size_t count);
void* mem_copy_sse2_unaligned(void* dest, const void* source, std::size_t count);
void* mem_copy_ssse3(void* dest, const void* source, std::size_t count);
void* mem_copy_sse2(void* dest, const void* source, std::size_t count);

// Overlapping moves: the copy of the same class when dest - source (unsigned)
// is at least count, else a copy from the end.
void* mem_move_avx512bw(void* dest, const void* source, std::size_t count);
void* mem_move_avx512f(void* dest, const void* source, std::size_t count);
void* mem_move_avx(void* dest, const void* source, std::size_t count);
void* mem_move_sse2_unaligned(void* dest, const void* source, std::size_t count);
void* mem_move_ssse3(void* dest, const void* source, std::size_t count);
void* mem_move_sse2(void* dest, const void* source, std::size_t count);

// Fills. mem_fill_avx is the 256-bit fill that the AVX-512F variant runs up
// to 128 bytes; dispatch never picks it on its own.
void* mem_fill_avx512bw(void* dest, int value, std::size_t count);
void* mem_fill_avx512f(void* dest, int value, std::size_t count);
void* mem_fill_avx(void* dest, int value, std::size_t count);
void* mem_fill_sse2(void* dest, int value, std::size_t count);

// Compares.
int32_t mem_compare_avx512bw(const void* a, const void* b, std::size_t count);
int32_t mem_compare_avx512f(const void* a, const void* b, std::size_t count);
int32_t mem_compare_avx2(const void* a, const void* b, std::size_t count);
int32_t mem_compare_sse2(const void* a, const void* b, std::size_t count);

// The dispatch slots of the entry points.
extern TDispatchSlot<mem_copy_fn> mem_copy_slot;
extern TDispatchSlot<mem_move_fn> mem_move_slot;
extern TDispatchSlot<mem_fill_fn> mem_fill_slot;
extern TDispatchSlot<mem_compare_fn> mem_compare_slot;

// The byte count above which the main loops of copies, moves and fills store
// non-temporally: cache_bypass_limit() unless lowered by set_bypass_limit.
uint64_t bypass_limit() noexcept;
// Tests and benchmarks: replace the limit for the whole process, or go back
// to cache_bypass_limit().
void set_bypass_limit(uint64_t limit) noexcept;
void reset_bypass_limit() noexcept;

// Tests: called on the calling thread right after the store fence that ends
// every non-temporal store loop (null: nothing is called).
using TStoreFenceHook = void (*)();
void set_store_fence_hook(TStoreFenceHook hook) noexcept;

// Data-cache sizes in bytes, levels 1..4 at index 0..3; 0 where not found.
struct TDataCacheSizes {
  uint64_t level[4];
};

// Detection by processor type: deterministic cache parameters (CPUID leaf 4)
// for Intel, with the leaf-2 descriptors when that fails; the extended leaves
// 0x80000005/6 alone for AMD and VIA; for every other type leaf 4, then the
// extended leaves, then the descriptors. A method fails when its leaf is
// missing or when it leaves a level-1 size below 1 KiB.
TDataCacheSizes detect_data_cache_sizes(TCpuType type, const ICpuidSource& source);
// The answer of data_cache_size for `level` from detected sizes.
uint64_t data_cache_size_of(const TDataCacheSizes& sizes, int32_t level) noexcept;

}  // namespace zuv::memprim
