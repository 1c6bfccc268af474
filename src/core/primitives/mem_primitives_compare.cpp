// Compare variants: ascending blocks with equality masks; the first block
// that holds a difference gives, by one bit scan, the first differing byte.
// No byte outside the two ranges is read.
#include "core/primitives/mem_primitives_internal.h"
#include "core/primitives/mem_primitives_variants.h"

namespace zuv::memprim {

namespace {

ZUV_MEM_INLINE int32_t byte_difference(const uint8_t* a, const uint8_t* b, std::size_t i) noexcept {
  return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
}

// Word steps for n < 16: the first and the last 8 bytes (4 below 8), which
// overlap; bytes of the overlap found equal in the first step cannot be a
// difference in the second, so the first differing byte is the one reported.
ZUV_MEM_INLINE int32_t compare_small(const uint8_t* a, const uint8_t* b, std::size_t n) noexcept {
  if (n >= 8) {
    if (const uint64_t x = load64(a) ^ load64(b)) return byte_difference(a, b, __builtin_ctzll(x) >> 3);
    const std::size_t at = n - 8;
    if (const uint64_t x = load64(a + at) ^ load64(b + at)) return byte_difference(a, b, at + (__builtin_ctzll(x) >> 3));
    return 0;
  }
  if (n >= 4) {
    if (const uint32_t x = load32(a) ^ load32(b)) return byte_difference(a, b, __builtin_ctz(x) >> 3);
    const std::size_t at = n - 4;
    if (const uint32_t x = load32(a + at) ^ load32(b + at)) return byte_difference(a, b, at + (__builtin_ctz(x) >> 3));
    return 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return byte_difference(a, b, i);
  }
  return 0;
}

// Bit i set when byte i of the two 16-byte blocks differs.
ZUV_MEM_INLINE uint32_t differing16(const uint8_t* a, const uint8_t* b) noexcept {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(loadu128(a), loadu128(b)))) ^ 0xFFFFu;
}

inline __attribute__((always_inline, target("avx2"))) __m256i equal32(const uint8_t* a, const uint8_t* b) noexcept {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}

inline __attribute__((always_inline, target("avx2"))) uint32_t differing(__m256i equal) noexcept {
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(equal));
}

// Within a 64-byte block, as sixteen 4-byte lanes: at the first lane that
// differs, the lowest set bit of the exclusive-or gives the byte.
ZUV_AVX512F_INLINE bool lane_difference(__m512i a, __m512i b, int32_t& result) noexcept {
  const __mmask16 lanes = _mm512_cmpneq_epi32_mask(a, b);
  if (lanes == 0) return false;
  const auto first = static_cast<__mmask16>(lanes & (0u - lanes));
  const auto la = static_cast<uint32_t>(_mm512_cvtsi512_si32(_mm512_maskz_compress_epi32(first, a)));
  const auto lb = static_cast<uint32_t>(_mm512_cvtsi512_si32(_mm512_maskz_compress_epi32(first, b)));
  const unsigned shift = static_cast<unsigned>(__builtin_ctz(la ^ lb)) & ~7u;
  result = static_cast<int32_t>((la >> shift) & 0xFF) - static_cast<int32_t>((lb >> shift) & 0xFF);
  return true;
}

// From 128 bytes on: the first 64 bytes, the 64-byte blocks of a between
// its first and last 64-byte boundary (aligned loads of a), the last 64.
ZUV_AVX512F_INLINE int32_t avx512_compare_large(const uint8_t* a, const uint8_t* b, std::size_t n) noexcept {
  int32_t result = 0;
  if (lane_difference(_mm512_loadu_si512(a), _mm512_loadu_si512(b), result)) return result;
  const std::size_t end = n - misalignment<64>(a + n);
  for (std::size_t i = 64 - misalignment<64>(a); i < end; i += 64) {
    if (lane_difference(_mm512_load_si512(a + i), _mm512_loadu_si512(b + i), result)) return result;
  }
  if (lane_difference(_mm512_loadu_si512(a + n - 64), _mm512_loadu_si512(b + n - 64), result)) return result;
  return 0;
}

}  // namespace

ZUV_AVX512BW_FN int32_t mem_compare_avx512bw(const void* pa, const void* pb, std::size_t count) {
  const auto* a = static_cast<const uint8_t*>(pa);
  const auto* b = static_cast<const uint8_t*>(pb);
  if (count > 128) return avx512_compare_large(a, b, count);
  int32_t result = 0;
  if (count <= 64) {
    const __mmask64 k = count == 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
    lane_difference(_mm512_maskz_loadu_epi8(k, a), _mm512_maskz_loadu_epi8(k, b), result);
    return result;
  }
  if (lane_difference(_mm512_loadu_si512(a), _mm512_loadu_si512(b), result)) return result;
  const __mmask64 k = count == 128 ? ~__mmask64{0} : (__mmask64{1} << (count - 64)) - 1;
  lane_difference(_mm512_maskz_loadu_epi8(k, a + 64), _mm512_maskz_loadu_epi8(k, b + 64), result);
  return result;
}

ZUV_AVX512F_FN int32_t mem_compare_avx512f(const void* a, const void* b, std::size_t count) {
  if (count < 128) return mem_compare_avx2(a, b, count);
  return avx512_compare_large(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), count);
}

// The AVX2 and SSE2 variants compare in ascending vector steps; the bytes
// after the last full step are compared as the last vector of the ranges,
// which overlaps bytes already found equal.
ZUV_AVX2_FN int32_t mem_compare_avx2(const void* pa, const void* pb, std::size_t count) {
  const auto* a = static_cast<const uint8_t*>(pa);
  const auto* b = static_cast<const uint8_t*>(pb);
  if (count < 32) {
    if (count < 16) return compare_small(a, b, count);
    if (const uint32_t x = differing16(a, b)) return byte_difference(a, b, static_cast<std::size_t>(__builtin_ctz(x)));
    const std::size_t at = count - 16;
    if (const uint32_t x = differing16(a + at, b + at)) return byte_difference(a, b, at + static_cast<std::size_t>(__builtin_ctz(x)));
    return 0;
  }
  std::size_t i = 0;
  // Four steps to a round while they fit.
  for (; count - i >= 128; i += 128) {
    const __m256i e0 = equal32(a + i, b + i);
    const __m256i e1 = equal32(a + i + 32, b + i + 32);
    const __m256i e2 = equal32(a + i + 64, b + i + 64);
    const __m256i e3 = equal32(a + i + 96, b + i + 96);
    if (differing(_mm256_and_si256(_mm256_and_si256(e0, e1), _mm256_and_si256(e2, e3))) != 0) break;
  }
  for (; count - i >= 32; i += 32) {
    if (const uint32_t x = differing(equal32(a + i, b + i))) {
      _mm256_zeroupper();
      return byte_difference(a, b, i + static_cast<std::size_t>(__builtin_ctz(x)));
    }
  }
  int32_t result = 0;
  if (i != count) {
    const std::size_t at = count - 32;
    if (const uint32_t x = differing(equal32(a + at, b + at))) {
      result = byte_difference(a, b, at + static_cast<std::size_t>(__builtin_ctz(x)));
    }
  }
  _mm256_zeroupper();
  return result;
}

int32_t mem_compare_sse2(const void* pa, const void* pb, std::size_t count) {
  const auto* a = static_cast<const uint8_t*>(pa);
  const auto* b = static_cast<const uint8_t*>(pb);
  if (count < 16) return compare_small(a, b, count);
  std::size_t i = 0;
  // Four steps to a round while they fit.
  for (; count - i >= 64; i += 64) {
    const __m128i e0 = _mm_cmpeq_epi8(loadu128(a + i), loadu128(b + i));
    const __m128i e1 = _mm_cmpeq_epi8(loadu128(a + i + 16), loadu128(b + i + 16));
    const __m128i e2 = _mm_cmpeq_epi8(loadu128(a + i + 32), loadu128(b + i + 32));
    const __m128i e3 = _mm_cmpeq_epi8(loadu128(a + i + 48), loadu128(b + i + 48));
    if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(e0, e1), _mm_and_si128(e2, e3))) != 0xFFFF) break;
  }
  for (; count - i >= 16; i += 16) {
    if (const uint32_t x = differing16(a + i, b + i)) return byte_difference(a, b, i + static_cast<std::size_t>(__builtin_ctz(x)));
  }
  if (i != count) {
    const std::size_t at = count - 16;
    if (const uint32_t x = differing16(a + at, b + at)) return byte_difference(a, b, at + static_cast<std::size_t>(__builtin_ctz(x)));
  }
  return 0;
}

}  // namespace zuv::memprim
