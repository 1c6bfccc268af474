// Shared by the variants of the string primitives: attributes, unaligned
// loads, page tests and the word tricks of the plain variants.
//
// Vector and word variants read whole blocks that may reach past the end of
// their operand (never into a 4 KiB page that holds no byte of it). Such reads
// are fine for the processor but not for AddressSanitizer or ThreadSanitizer
// (which takes the bytes past the end for a freed neighbour), so those
// functions carry ZUV_READS_PAST (neither sanitizes them); the guard-page
// tests prove the page rule instead.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define ZUV_READS_PAST __attribute__((no_sanitize_address, no_sanitize_thread))
#define ZUV_PLAIN_VARIANT __attribute__((no_sanitize_address, no_sanitize_thread))
#define ZUV_SSE2_VARIANT __attribute__((no_sanitize_address, no_sanitize_thread))
#define ZUV_SSE41_VARIANT __attribute__((target("sse4.1"), no_sanitize_address, no_sanitize_thread))
#define ZUV_SSE42_VARIANT __attribute__((target("sse4.2,popcnt"), no_sanitize_address, no_sanitize_thread))
#define ZUV_AVX2_VARIANT __attribute__((target("avx2,popcnt"), no_sanitize_address, no_sanitize_thread))
#define ZUV_PAST_INLINE inline __attribute__((always_inline, no_sanitize_address, no_sanitize_thread))
#define ZUV_SSE41_INLINE inline __attribute__((always_inline, target("sse4.1"), no_sanitize_address, no_sanitize_thread))
#define ZUV_SSE42_INLINE inline __attribute__((always_inline, target("sse4.2,popcnt"), no_sanitize_address, no_sanitize_thread))
#define ZUV_AVX2_INLINE inline __attribute__((always_inline, target("avx2,popcnt"), no_sanitize_address, no_sanitize_thread))

namespace zuv::strprim {

inline constexpr uintptr_t page_size = 4096;

typedef uint64_t u64_loose __attribute__((aligned(1), may_alias));
typedef uint32_t u32_loose __attribute__((aligned(1), may_alias));
typedef uint16_t u16_loose __attribute__((aligned(1), may_alias));

ZUV_PAST_INLINE uint64_t load64(const void* p) noexcept { return *static_cast<const u64_loose*>(p); }
ZUV_PAST_INLINE uint32_t load32(const void* p) noexcept { return *static_cast<const u32_loose*>(p); }
ZUV_PAST_INLINE void store64(void* p, uint64_t v) noexcept { *static_cast<u64_loose*>(p) = v; }
ZUV_PAST_INLINE void store32(void* p, uint32_t v) noexcept { *static_cast<u32_loose*>(p) = v; }
ZUV_PAST_INLINE void store16(void* p, uint16_t v) noexcept { *static_cast<u16_loose*>(p) = v; }

// True when `n` bytes from `p` reach into the next page.
ZUV_PAST_INLINE bool crosses_page(const void* p, std::size_t n) noexcept {
  return (reinterpret_cast<uintptr_t>(p) & (page_size - 1)) > page_size - n;
}

// Bytes from `p` to the end of its page.
ZUV_PAST_INLINE std::size_t to_page_end(const void* p) noexcept {
  return page_size - (reinterpret_cast<uintptr_t>(p) & (page_size - 1));
}

inline constexpr uint64_t bytes_01 = 0x0101010101010101ull;
inline constexpr uint64_t bytes_80 = 0x8080808080808080ull;
inline constexpr uint64_t bytes_7b = 0x7B7B7B7B7B7B7B7Bull;
inline constexpr uint64_t bytes_66 = 0x6666666666666666ull;
inline constexpr uint64_t units_0001 = 0x0001000100010001ull;
inline constexpr uint64_t units_8000 = 0x8000800080008000ull;
inline constexpr uint64_t units_007b = 0x007B007B007B007Bull;
inline constexpr uint64_t units_7fe6 = 0x7FE67FE67FE67FE6ull;

// Top bit of each byte (unit) set for the first zero byte (unit) of the word;
// bits above it may be set too, below it never.
constexpr uint64_t zero_bytes(uint64_t x) noexcept { return (x - bytes_01) & ~x & bytes_80; }
constexpr uint64_t zero_units(uint64_t x) noexcept { return (x - units_0001) & ~x & units_8000; }

// The word with 'a'..'z' turned into 'A'..'Z', eight bytes (four units) at once.
constexpr uint64_t fold_word_bytes(uint64_t x) noexcept {
  uint64_t t = ((x | bytes_80) - bytes_7b) | bytes_80;
  t -= bytes_66;
  const uint64_t m = t & ((x | bytes_80) ^ x);
  return x ^ (m >> 2);
}
constexpr uint64_t fold_word_units(uint64_t x) noexcept {
  uint64_t t = ((x | units_8000) - units_007b) | units_8000;
  t -= units_7fe6;
  const uint64_t m = t & ((x | units_8000) ^ x);
  return x ^ (m >> 10);
}

// One unit folded: 'a'..'z' to 'A'..'Z'.
constexpr uint32_t fold_unit(uint32_t u) noexcept { return u - 0x61u <= 0x19u ? u - 0x20u : u; }

}  // namespace zuv::strprim
