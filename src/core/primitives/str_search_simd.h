// Building blocks of the vector search variants (private to core/primitives).
//
// Block loads that read past an operand keep to one rule: never touch a
// 4096-byte page that holds no byte of the operand.
//  - Zero-terminated operands: a 16-byte load that would cross into the next
//    page first looks at the rest of the current page (one aligned block). If
//    the terminator lies there, the operand ends in this page and the bytes
//    up to the page end are taken, padded with zeros; otherwise the operand
//    goes on into the next page and the whole load is allowed.
//  - Counted operands: a load that would reach a page past the operand's last
//    byte takes the operand's remaining bytes, padded with zeros.
// The slow paths run at most once per page crossing.
//
// These routines read memory the program did not ask for, so AddressSanitizer
// is told to leave them alone.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#define ZUV_SEARCH_FN __attribute__((no_sanitize_address, no_sanitize_thread))
#define ZUV_SEARCH_INLINE static inline __attribute__((always_inline, no_sanitize_address, no_sanitize_thread))

namespace zuv::search_simd {

constexpr uintptr_t kPageSize = 4096;

// Unit-generic helpers of the scalar parts.
template <class U>
ZUV_SEARCH_INLINE U fold_unit(U u) {
  return static_cast<unsigned>(u) - 0x61u <= 0x19u ? static_cast<U>(u - 0x20) : u;
}
template <class U, bool Fold>
ZUV_SEARCH_INLINE unsigned key(U u) {
  if constexpr (Fold) return fold_unit(u);
  return static_cast<unsigned>(u);
}

template <class U>
static inline __attribute__((noinline, no_sanitize_address, no_sanitize_thread)) __m128i load16_zt_slow(const U* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(a & ~uintptr_t{15}));
  const unsigned skip = static_cast<unsigned>(a & 15);
  const __m128i zeros = sizeof(U) == 1 ? _mm_cmpeq_epi8(block, _mm_setzero_si128())
                                       : _mm_cmpeq_epi16(block, _mm_setzero_si128());
  if ((static_cast<unsigned>(_mm_movemask_epi8(zeros)) >> skip) == 0) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  alignas(16) unsigned char buffer[32] = {};
  _mm_store_si128(reinterpret_cast<__m128i*>(buffer), block);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + skip));
}

// 16 bytes at p of a zero-terminated operand.
template <class U>
ZUV_SEARCH_INLINE __m128i load16_zt(const U* p) {
  if ((reinterpret_cast<uintptr_t>(p) & (kPageSize - 1)) <= kPageSize - 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  return load16_zt_slow(p);
}

static inline __attribute__((noinline, no_sanitize_address, no_sanitize_thread)) __m128i load16_tail(const void* p, const void* end) {
  alignas(16) unsigned char buffer[16] = {};
  const auto* a = static_cast<const unsigned char*>(p);
  const auto* e = static_cast<const unsigned char*>(end);
  if (e > a) std::memcpy(buffer, a, static_cast<size_t>(e - a));
  return _mm_load_si128(reinterpret_cast<const __m128i*>(buffer));
}

// 16 bytes at p of a counted operand that ends at `end`.
ZUV_SEARCH_INLINE __m128i load16_cnt(const void* p, const void* end) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t e = reinterpret_cast<uintptr_t>(end);
  if (a + 16 <= e || ((a + 15) / kPageSize) == ((e - 1) / kPageSize)) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  return load16_tail(p, end);
}

// Element-wise equality as a byte mask (two bits per UTF-16 unit).
template <class U>
ZUV_SEARCH_INLINE unsigned eq_mask16(__m128i a, __m128i b) {
  if constexpr (sizeof(U) == 1) return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(a, b)));
}

template <class U>
ZUV_SEARCH_INLINE __m128i splat16(unsigned u) {
  if constexpr (sizeof(U) == 1) return _mm_set1_epi8(static_cast<char>(u));
  return _mm_set1_epi16(static_cast<short>(u));
}

// ASCII fold with SSE2 only: 'a'..'z' lose their case bit.
template <class U>
ZUV_SEARCH_INLINE __m128i fold16_sse2(__m128i v) {
  if constexpr (sizeof(U) == 1) {
    const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('a'));
    const __m128i not_letter = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(26)), _mm_set1_epi8(26));
    return _mm_xor_si128(v, _mm_andnot_si128(not_letter, _mm_set1_epi8(0x20)));
  } else {
    // Signed compares: units of 0x8000 and above count as below 'a'.
    const __m128i letter = _mm_andnot_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16('z')),
                                            _mm_cmpgt_epi16(v, _mm_set1_epi16('a' - 1)));
    return _mm_xor_si128(v, _mm_and_si128(letter, _mm_set1_epi16(0x20)));
  }
}

// Clears the candidate bits of one element (the lowest set one) of a byte mask.
template <class U>
ZUV_SEARCH_INLINE unsigned clear_lowest(unsigned mask) {
  if constexpr (sizeof(U) == 1) return mask & (mask - 1);
  return mask & ~(3u << __builtin_ctz(mask));
}

}  // namespace zuv::search_simd
