// Processor dispatch of the primitives: the flags word, the cache-bypass
// limit and the lazily resolved slots through which every dispatched entry
// point jumps to the variant chosen for this processor.
//
// A family of primitives declares, for each entry point, the list of its
// variants in dispatch order, a slot over that list, and the entry itself:
//
//   constexpr TDispatchVariant<size_t(const char*)> strlen_a_variants[] = {
//       {cdf_avx2, &strlen_a_avx2, "avx2"},
//       {cdf_sse42, &strlen_a_sse42, "sse42"},
//       {0, &strlen_a_plain, "plain"},
//   };
//   ZUV_DISPATCH_SLOT(strlen_a_slot, strlen_a_variants, size_t(const char*));
//   size_t strlen_a(const char* s) { return strlen_a_slot(s); }
//
// The first call of the entry lands in the slot's resolver, which picks the
// first variant whose required flags are all set in cpu_dispatch_flags() (the
// last selectable variant when none is), stores it in the slot and calls it.
// Later calls go straight to the variant. Threads that make the first call
// together store the same pointer, so no lock is needed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zuv {

// Bits of the processor-dispatch flags word.
inline constexpr uint64_t cdf_cmov = 0x1;
inline constexpr uint64_t cdf_mmx = 0x2;
inline constexpr uint64_t cdf_exmmx = 0x4;
inline constexpr uint64_t cdf_sse = 0x8;
inline constexpr uint64_t cdf_sse2 = 0x10;
inline constexpr uint64_t cdf_sse3 = 0x20;
inline constexpr uint64_t cdf_ssse3 = 0x40;
inline constexpr uint64_t cdf_sse41 = 0x80;
inline constexpr uint64_t cdf_sse42 = 0x100;
inline constexpr uint64_t cdf_lzcnt = 0x200;
inline constexpr uint64_t cdf_avx = 0x400;
inline constexpr uint64_t cdf_xop = 0x800;
inline constexpr uint64_t cdf_fma4 = 0x1000;
inline constexpr uint64_t cdf_avx2 = 0x2000;
inline constexpr uint64_t cdf_fma3 = 0x4000;
inline constexpr uint64_t cdf_bmi1 = 0x8000;
inline constexpr uint64_t cdf_bmi2 = 0x10000;
inline constexpr uint64_t cdf_cache_line_32 = 0x20000;
inline constexpr uint64_t cdf_cache_line_64 = 0x40000;
inline constexpr uint64_t cdf_slow_sse2 = 0x80000;
inline constexpr uint64_t cdf_fast_sse2 = 0x100000;
inline constexpr uint64_t cdf_slow_shuffle = 0x200000;
inline constexpr uint64_t cdf_slow_ctz = 0x800000;
inline constexpr uint64_t cdf_intel_atom = 0x1000000;
inline constexpr uint64_t cdf_slow_pshufb = 0x2000000;
inline constexpr uint64_t cdf_slow_palignr = 0x4000000;
inline constexpr uint64_t cdf_unaligned_is_faster = 0x8000000;
inline constexpr uint64_t cdf_store256bits_is_faster = 0x10000000;
inline constexpr uint64_t cdf_avx512f = 0x20000000;
inline constexpr uint64_t cdf_avx512bw = 0x40000000;

// The flags word of this processor (filled once, at start-up or on first use).
uint64_t cpu_dispatch_flags() noexcept;

// Byte count above which copies, moves and fills write around the caches:
// half the level-3 cache, or half of cpu_cache_threshold() without one.
uint64_t cache_bypass_limit() noexcept;

// One variant of a dispatched entry: the flags it needs, the function, a short
// name for tests and benchmarks. A variant that is not selectable is a further
// form of the entry that the resolver never picks (callable directly).
template <typename Fn>
struct TDispatchVariant {
  uint64_t required;
  Fn* fn;
  const char* name;
  bool selectable = true;

  // True when this processor can run the variant.
  bool runnable() const noexcept { return (cpu_dispatch_flags() & required) == required; }
};

template <typename Sig>
class TDispatchSlot;

template <typename R, typename... A>
class TDispatchSlot<R(A...)> {
public:
  using Fn = R(A...);
  using Variant = TDispatchVariant<Fn>;

  template <std::size_t N>
  constexpr TDispatchSlot(const Variant (&variants)[N], Fn* resolver) noexcept
      : variants_(variants, N), resolver_(resolver), target_(resolver) {}

  TDispatchSlot(const TDispatchSlot&) = delete;
  TDispatchSlot& operator=(const TDispatchSlot&) = delete;

  R operator()(A... args) const { return target_.load(std::memory_order_relaxed)(args...); }

  // The variant the resolver takes for `flags`.
  const Variant& select(uint64_t flags) const noexcept {
    const Variant* fallback = nullptr;
    for (const Variant& v : variants_) {
      if (!v.selectable) continue;
      if ((flags & v.required) == v.required) return v;
      fallback = &v;
    }
    return *fallback;
  }

  // Binds the slot to the variant of this processor and returns it.
  Fn* resolve() noexcept {
    Fn* fn = select(cpu_dispatch_flags()).fn;
    target_.store(fn, std::memory_order_relaxed);
    return fn;
  }

  bool resolved() const noexcept { return target_.load(std::memory_order_relaxed) != resolver_; }
  // The function a call jumps to now (the resolver until the first call).
  Fn* target() const noexcept { return target_.load(std::memory_order_relaxed); }
  // Every variant, further forms included, in dispatch order.
  std::span<const Variant> variants() const noexcept { return variants_; }

private:
  std::span<const Variant> variants_;
  Fn* resolver_;
  std::atomic<Fn*> target_;
};

// The first target of a slot: resolves it, then runs the chosen variant with
// the caller's arguments.
template <auto& Slot, typename Sig>
struct TDispatchResolver;

template <auto& Slot, typename R, typename... A>
struct TDispatchResolver<Slot, R(A...)> {
  static R call(A... args) { return Slot.resolve()(args...); }
};

}  // namespace zuv

// Defines the slot `name` over the variant array `variants` for the function
// type given last (it may hold commas).
#define ZUV_DISPATCH_SLOT(name, variants, ...)   \
  extern ::zuv::TDispatchSlot<__VA_ARGS__> name; \
  constinit ::zuv::TDispatchSlot<__VA_ARGS__> name{variants, &::zuv::TDispatchResolver<name, __VA_ARGS__>::call}
