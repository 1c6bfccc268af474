// Fill variants: the byte replicated into a pattern, stored with aligned
// vectors between an unaligned first and last store (some bytes are written
// twice, none outside the range); counts up to 16 go through the small-fill
// table in one jump.
#include "core/primitives/mem_primitives_internal.h"
#include "core/primitives/mem_primitives_variants.h"

namespace zuv::memprim {

namespace {

// N must be a power of two, since misalignment masks the address with N - 1.
template <std::size_t N>
ZUV_MEM_INLINE uint8_t* align_down(uint8_t* p) noexcept {
  return p - misalignment<N>(p);
}

// Entry n of the small-fill table: 4-byte patterns at n - 4, n - 8, n - 12
// and n - 16 as far as they are not negative, then the first n mod 4 bytes.
template <std::size_t N>
ZUV_MEM_INLINE void small_fill_entry(uint8_t* d, uint32_t pattern) noexcept {
  if constexpr (N >= 4) store32(d + N - 4, pattern);
  if constexpr (N >= 8) store32(d + N - 8, pattern);
  if constexpr (N >= 12) store32(d + N - 12, pattern);
  if constexpr (N >= 16) store32(d + N - 16, pattern);
  // The dword stores leave exactly the first N mod 4 bytes. For N = 7 they cover bytes 3..6, then
  // a 2-byte store covers 1..2 and a 1-byte store covers 0.
  if constexpr (N % 4 == 1) *d = static_cast<uint8_t>(pattern);
  if constexpr (N % 4 == 2) store16(d, static_cast<uint16_t>(pattern));
  if constexpr (N % 4 == 3) {
    store16(d + 1, static_cast<uint16_t>(pattern));
    *d = static_cast<uint8_t>(pattern);
  }
}

// A count above 16 would also reach the default and store nothing, so both callers test the bound
// first.
ZUV_MEM_INLINE void small_fill(uint8_t* d, uint32_t pattern, std::size_t n) noexcept {
  switch (n) {
    case 1: return small_fill_entry<1>(d, pattern);
    case 2: return small_fill_entry<2>(d, pattern);
    case 3: return small_fill_entry<3>(d, pattern);
    case 4: return small_fill_entry<4>(d, pattern);
    case 5: return small_fill_entry<5>(d, pattern);
    case 6: return small_fill_entry<6>(d, pattern);
    case 7: return small_fill_entry<7>(d, pattern);
    case 8: return small_fill_entry<8>(d, pattern);
    case 9: return small_fill_entry<9>(d, pattern);
    case 10: return small_fill_entry<10>(d, pattern);
    case 11: return small_fill_entry<11>(d, pattern);
    case 12: return small_fill_entry<12>(d, pattern);
    case 13: return small_fill_entry<13>(d, pattern);
    case 14: return small_fill_entry<14>(d, pattern);
    case 15: return small_fill_entry<15>(d, pattern);
    case 16: return small_fill_entry<16>(d, pattern);
    default: return;  // 0 stores nothing
  }
}

// The non-temporal loops from a to e (both aligned) are out of line, so that
// the common path calls nothing.
__attribute__((noinline, cold)) void sse2_fill_stream(uint8_t* a, uint8_t* e, uint32_t pattern) noexcept {
  const __m128i v = _mm_set1_epi32(static_cast<int>(pattern));
  for (; a < e; a += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(a), v);
  // The fence comes before the caller's ordinary tail stores, so those cannot become visible ahead
  // of the streamed blocks.
  end_non_temporal();
}

__attribute__((noinline, cold, target("avx"))) void avx_fill_stream(uint8_t* a, uint8_t* e, uint32_t pattern) noexcept {
  const __m256i v = _mm256_set1_epi32(static_cast<int>(pattern));
  for (; a < e; a += 32) _mm256_stream_si256(reinterpret_cast<__m256i*>(a), v);
  end_non_temporal();
}

// The cast to uint8_t drops the upper bits and the sign before the multiplication copies the byte
// into all four lanes: 0x1AB gives 0xABABABAB.
ZUV_MEM_INLINE uint32_t fill_pattern(int value) noexcept {
  return static_cast<uint32_t>(static_cast<uint8_t>(value)) * 0x01010101u;
}

// The 256-bit fill.
ZUV_AVX_INLINE void avx_fill(uint8_t* d, uint32_t pattern, std::size_t n) noexcept {
  if (n <= 16) {
    small_fill(d, pattern, n);
    return;
  }
  const __m128i v = _mm_set1_epi32(static_cast<int>(pattern));
  // For 17..32 bytes the two stores meet or overlap; at n = 17 the second starts at d + 1.
  if (n <= 32) {
    storeu128(d, v);
    storeu128(d + n - 16, v);
    return;
  }
  storeu128(d, v);
  // The aligned store at p closes the gap between the first 16 bytes and the 32-byte boundary a,
  // which is either p or p + 16. With d ending in 0x05, the first store reaches 0x14, p is 0x10
  // and a is 0x20; without p, bytes 0x15..0x1F would stay unwritten.
  uint8_t* p = align_down<16>(d + 16);
  storea128(p, v);
  uint8_t* a = align_down<32>(p + 16);
  uint8_t* e = align_down<32>(d + n);
  if (a < e) {
    if (above_bypass_limit(n)) {
      avx_fill_stream(a, e, pattern);
    } else {
      const __m256i w = _mm256_set1_epi32(static_cast<int>(pattern));
      for (; a < e; a += 32) _mm256_store_si256(reinterpret_cast<__m256i*>(a), w);
    }
    // Clears the upper register halves so that later SSE code pays no transition penalty. The low
    // half of v survives, so the tail stores can still use it.
    _mm256_zeroupper();
  }
  // Fewer than 32 bytes lie beyond e, so these two stores finish the range even when the loop had
  // no block to write.
  storeu128(d + n - 32, v);
  storeu128(d + n - 16, v);
}

// Above 128 bytes: an unaligned 64-byte store at each end, aligned ones
// between.
ZUV_AVX512F_INLINE void avx512_fill_large(uint8_t* d, uint32_t pattern, std::size_t n) noexcept {
  const __m512i v = _mm512_set1_epi32(static_cast<int>(pattern));
  _mm512_storeu_si512(d, v);
  // a lies 1..64 bytes above d, so the first store covers everything below it. With n above 128 at
  // least one aligned block follows, and the last store covers the fewer than 64 bytes after e.
  uint8_t* a = align_down<64>(d + 64);
  uint8_t* e = align_down<64>(d + n);
  if (above_bypass_limit(n)) {
    for (; a < e; a += 64) _mm512_stream_si512(reinterpret_cast<__m512i*>(a), v);
    end_non_temporal();
  } else {
    for (; a < e; a += 64) _mm512_store_si512(a, v);
  }
  _mm512_storeu_si512(d + n - 64, v);
}

}  // namespace

ZUV_AVX512BW_FN void* mem_fill_avx512bw(void* dest, int value, std::size_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const uint32_t pattern = fill_pattern(value);
  if (count > 128) {
    avx512_fill_large(d, pattern, count);
    return dest;
  }
  const __m512i v = _mm512_set1_epi32(static_cast<int>(pattern));
  if (count <= 64) {
    // Shifting a 64-bit value by 64 is undefined, so the full mask is chosen separately. Count 0
    // gives an empty mask and stores nothing; masked-out bytes are neither written nor able to
    // fault.
    const __mmask64 k = count == 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
    _mm512_mask_storeu_epi8(d, k, v);
  } else {
    _mm512_storeu_si512(d, v);
    // The mask covers what lies past the first 64 bytes: count 100 sets the low 36 bits.
    const __mmask64 k = count == 128 ? ~__mmask64{0} : (__mmask64{1} << (count - 64)) - 1;
    _mm512_mask_storeu_epi8(d + 64, k, v);
  }
  return dest;
}

ZUV_AVX512F_FN void* mem_fill_avx512f(void* dest, int value, std::size_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  // Byte-masked stores need AVX512BW, so counts up to 128 take the 256-bit path here, including 0.
  if (count <= 128) {
    avx_fill(d, fill_pattern(value), count);
  } else {
    avx512_fill_large(d, fill_pattern(value), count);
  }
  return dest;
}

ZUV_AVX_FN void* mem_fill_avx(void* dest, int value, std::size_t count) {
  avx_fill(static_cast<uint8_t*>(dest), fill_pattern(value), count);
  return dest;
}

void* mem_fill_sse2(void* dest, int value, std::size_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const uint32_t pattern = fill_pattern(value);
  if (count <= 16) {
    small_fill(d, pattern, count);
    return dest;
  }
  // The multiplier is 64 bits wide, so the pattern lands in both halves without overflow.
  const uint64_t wide = pattern * 0x0000000100000001ull;
  store64(d, wide);
  store64(d + 8, wide);
  uint8_t* a = align_down<16>(d + 16);
  // Subtracting 1 leaves 1..16 bytes for the two tail stores and avoids an aligned block they
  // would fully rewrite. With d at 0x1000 and count 64, e is 0x1030 and the tail writes
  // 0x1030..0x103F.
  uint8_t* e = align_down<16>(d + count - 1);
  if (a < e) {
    const __m128i v = _mm_set1_epi32(static_cast<int>(pattern));
    if (above_bypass_limit(count)) {
      sse2_fill_stream(a, e, pattern);
    } else {
      for (; e - a >= 64; a += 64) {
        storea128(a, v);
        storea128(a + 16, v);
        storea128(a + 32, v);
        storea128(a + 48, v);
      }
      // At most three 16-byte blocks remain after the 64-byte rounds.
      for (; a < e; a += 16) storea128(a, v);
    }
  }
  store64(d + count - 16, wide);
  store64(d + count - 8, wide);
  return dest;
}

}  // namespace zuv::memprim
