// Dispatch slots and entry points of the memory primitives, the cache-bypass
// limit they use and the store-fence hook.
#include "core/primitives/mem_primitives.h"

#include "core/primitives/mem_primitives_internal.h"
#include "core/primitives/mem_primitives_variants.h"

namespace zuv {

namespace memprim {

// No copy writes around the caches before the limit is known.
constinit std::atomic<uint64_t> bypass_limit_now{~uint64_t{0}};
constinit std::atomic<void (*)()> store_fence_hook{nullptr};

namespace {

[[maybe_unused]] const bool bypass_limit_set_at_start_up = (reset_bypass_limit(), true);

constexpr TDispatchVariant<mem_copy_fn> mem_copy_variants[] = {
    {cdf_avx512bw, &mem_copy_avx512bw, "avx512bw"},
    {cdf_avx512f, &mem_copy_avx512f, "avx512f"},
    {cdf_store256bits_is_faster, &mem_copy_avx, "avx"},
    {cdf_unaligned_is_faster, &mem_copy_sse2_unaligned, "sse2_unaligned"},
    {cdf_ssse3, &mem_copy_ssse3, "ssse3"},
    {0, &mem_copy_sse2, "sse2"},
};
constexpr TDispatchVariant<mem_move_fn> mem_move_variants[] = {
    {cdf_avx512bw, &mem_move_avx512bw, "avx512bw"},
    {cdf_avx512f, &mem_move_avx512f, "avx512f"},
    {cdf_store256bits_is_faster, &mem_move_avx, "avx"},
    {cdf_unaligned_is_faster, &mem_move_sse2_unaligned, "sse2_unaligned"},
    {cdf_ssse3, &mem_move_ssse3, "ssse3"},
    {0, &mem_move_sse2, "sse2"},
};
constexpr TDispatchVariant<mem_fill_fn> mem_fill_variants[] = {
    {cdf_avx512bw, &mem_fill_avx512bw, "avx512bw"},
    {cdf_avx512f, &mem_fill_avx512f, "avx512f"},
    {0, &mem_fill_sse2, "sse2"},
    {cdf_avx, &mem_fill_avx, "avx", false},
};
constexpr TDispatchVariant<mem_compare_fn> mem_compare_variants[] = {
    {cdf_avx512bw, &mem_compare_avx512bw, "avx512bw"},
    {cdf_avx512f, &mem_compare_avx512f, "avx512f"},
    {cdf_avx2, &mem_compare_avx2, "avx2"},
    {0, &mem_compare_sse2, "sse2"},
};

}  // namespace

ZUV_DISPATCH_SLOT(mem_copy_slot, mem_copy_variants, mem_copy_fn);
ZUV_DISPATCH_SLOT(mem_move_slot, mem_move_variants, mem_move_fn);
ZUV_DISPATCH_SLOT(mem_fill_slot, mem_fill_variants, mem_fill_fn);
ZUV_DISPATCH_SLOT(mem_compare_slot, mem_compare_variants, mem_compare_fn);

uint64_t bypass_limit() noexcept { return bypass_limit_now.load(std::memory_order_relaxed); }

void set_bypass_limit(uint64_t limit) noexcept { bypass_limit_now.store(limit, std::memory_order_relaxed); }

void reset_bypass_limit() noexcept { set_bypass_limit(cache_bypass_limit()); }

void set_store_fence_hook(TStoreFenceHook hook) noexcept { store_fence_hook.store(hook, std::memory_order_relaxed); }

}  // namespace memprim

void* mem_copy(void* dest, const void* source, std::size_t count) {
  return memprim::mem_copy_slot(dest, source, count);
}

void* mem_move(void* dest, const void* source, std::size_t count) {
  return memprim::mem_move_slot(dest, source, count);
}

void* mem_fill(void* dest, int value, std::size_t count) { return memprim::mem_fill_slot(dest, value, count); }

int32_t mem_compare(const void* a, const void* b, std::size_t count) {
  return memprim::mem_compare_slot(a, b, count);
}

}  // namespace zuv
