// String lengths and UTF-8 code-point counts.
//
// The zero searches read aligned blocks (which never cross a page) starting
// with the block that holds the text's first unit, masking the bytes before
// it. The UTF-8 counts count the bytes that are not continuation bytes
// (0x80..0xBF): taken as signed, those are the bytes greater than -65.
#include <bit>

#include "core/primitives/string_primitives_internal.h"
#include "core/primitives/string_primitives_variants.h"

namespace zuv::strprim {

namespace {

// The cast changes only the type. `a` must be a multiple of 16, because the result goes to
// `_mm_load_si128`, which faults on any other address. Addresses stay integers so that rounding
// down and distances from the text are plain arithmetic.
ZUV_PAST_INLINE const __m128i* block16(uintptr_t a) noexcept { return reinterpret_cast<const __m128i*>(a); }

ZUV_AVX2_INLINE const __m256i* block32(uintptr_t a) noexcept { return reinterpret_cast<const __m256i*>(a); }

// Zero units (bytes or 16-bit units) of a 32-byte block, one bit per byte.
template <typename C>
ZUV_AVX2_INLINE uint32_t zeros_of(__m256i v) noexcept {
  if constexpr (sizeof(C) == 1) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  } else {
    // A zero 16-bit unit sets two neighbouring bits, so a bit index is a byte offset and callers
    // divide it by sizeof(C): a zero in unit 3 sets bits 6 and 7, the lowest gives 6, and 6 / 2 =
    // 3.
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, _mm256_setzero_si256())));
  }
}

// The same for the aligned block at `a`.
template <typename C>
ZUV_AVX2_INLINE uint32_t zero_mask(uintptr_t a) noexcept {
  return zeros_of<C>(_mm256_load_si256(block32(a)));
}

// One bit per byte of the aligned block at `a` that is no continuation byte.
ZUV_AVX2_INLINE uint32_t lead_mask(uintptr_t a) noexcept {
  // The terminating zero is greater than -65 too and gets a bit here, so callers must cut the mask
  // at the terminator before they count.
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpgt_epi8(_mm256_load_si256(block32(a)), _mm256_set1_epi8(static_cast<char>(0xBF)))));
}

// The bits of `k` below the lowest bit of `z` (which is not 0), counted.
inline unsigned count_before(uint32_t k, uint32_t z) noexcept {
  // Shifting left by 64 - i pushes out every bit of `k` from i upwards. With k = 0b1011 and z =
  // 0b0100, i is 2 and bits 0 and 1 remain, so the result is 2. For i = 0 the shift would be by
  // 64, which is undefined, hence the separate case.
  const unsigned i = static_cast<unsigned>(std::countr_zero(z));
  return i == 0 ? 0u : static_cast<unsigned>(std::popcount(uint64_t{k} << (64 - i)));
}

// The continuation-byte bound 0xBF as a signed byte.
constexpr char not_continuation_bound = static_cast<char>(0xBF);

}  // namespace

// --- strlen_a, strlen_w: the same block loops for both unit widths; a null
// UTF-16 text has length 0.

namespace {

// Zero units (bytes or 16-bit units) of the aligned 16-byte block at `a`, one
// bit per byte.
template <typename C>
ZUV_PAST_INLINE unsigned zero_mask_sse2(uintptr_t a, __m128i zero) noexcept {
  const __m128i v = _mm_load_si128(block16(a));
  if constexpr (sizeof(C) == 1) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
  } else {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)));
  }
}

// A 16-bit text must start at an even address, or its units would not line up with the lanes of
// the aligned blocks and a terminator could be missed.
template <typename C>
ZUV_SSE2_VARIANT std::size_t strlen_sse2(const C* text) {
  if constexpr (sizeof(C) == 2) {
    if (text == nullptr) return 0;
  }
  const uintptr_t p = reinterpret_cast<uintptr_t>(text);
  uintptr_t a = p & ~uintptr_t{15};
  const __m128i zero = _mm_setzero_si128();
  unsigned m = zero_mask_sse2<C>(a, zero);
  // Drops the bits of the bytes before the text, where a stray zero would look like the end. For a
  // text at 0x1005 that ends at 0x1009, bit 9 moves to bit 4, which is already the length, so `p`
  // is not subtracted on the next line.
  m >>= p - a;
  if (m != 0) return static_cast<std::size_t>(std::countr_zero(m)) / sizeof(C);
  for (;;) {
    a += 16;
    m = zero_mask_sse2<C>(a, zero);
    // Here the bit counts from the block, not from the text: with p = 0x1005 and a zero at 0x1012,
    // a is 0x1010 and the index 2, giving 0x1012 - 0x1005 = 13 bytes.
    if (m != 0) return (a + static_cast<unsigned>(std::countr_zero(m)) - p) / sizeof(C);
  }
}

template <typename C>
ZUV_SSE42_VARIANT std::size_t strlen_sse42(const C* text) {
  if constexpr (sizeof(C) == 2) {
    if (text == nullptr) return 0;
  }
  constexpr int mode = (sizeof(C) == 1 ? _SIDD_UBYTE_OPS : _SIDD_UWORD_OPS) | _SIDD_CMP_EQUAL_EACH;
  const uintptr_t p = reinterpret_cast<uintptr_t>(text);
  uintptr_t a = p & ~uintptr_t{15};
  const __m128i zero = _mm_setzero_si128();
  // The first block takes the ordinary compare, since a zero among the bytes before the text would
  // end the implicit-length operand too early.
  unsigned m = zero_mask_sse2<C>(a, zero);
  m >>= p - a;
  if (m != 0) return static_cast<std::size_t>(std::countr_zero(m)) / sizeof(C);
  for (;;) {
    a += 16;
    const __m128i v = _mm_load_si128(block16(a));
    // `_mm_cmpistrz` tells whether `v` holds a zero unit. The all-zero first operand counts as an
    // empty string, so under equal-each the units of `v` before its terminator compare false and
    // those from it on compare true; the lowest true index is the terminator.
    if (_mm_cmpistrz(zero, v, mode)) {
      const unsigned index = static_cast<unsigned>(_mm_cmpistri(zero, v, mode));
      if constexpr (sizeof(C) == 1) {
        return a + index - p;
      } else {
        // In word mode the index counts units, so it is doubled to a byte offset before it is
        // added to the address.
        return (a + 2 * index - p) / 2;
      }
    }
  }
}

// The minimum of several blocks has a zero unit exactly when one of them has. The width must match
// the unit: a byte-wise minimum of 0x0100 and 0x0001 would be 0x0000, a terminator that neither
// block holds.
template <typename C>
ZUV_AVX2_INLINE __m256i min_units(__m256i x, __m256i y) noexcept {
  if constexpr (sizeof(C) == 1) {
    return _mm256_min_epu8(x, y);
  } else {
    return _mm256_min_epu16(x, y);
  }
}

template <typename C>
ZUV_AVX2_VARIANT std::size_t strlen_avx2(const C* text) {
  if constexpr (sizeof(C) == 2) {
    if (text == nullptr) return 0;
  }
  const uintptr_t p = reinterpret_cast<uintptr_t>(text);
  uintptr_t a = p & ~uintptr_t{31};
  uint32_t m = zero_mask<C>(a) >> (p - a);
  if (m != 0) return static_cast<std::size_t>(std::countr_zero(m)) / sizeof(C);
  // Single blocks up to a 128-byte boundary, then four aligned blocks at a
  // time (an aligned 128-byte stretch never crosses a page either).
  for (a += 32; (a & 127) != 0; a += 32) {
    m = zero_mask<C>(a);
    if (m != 0) return (a + static_cast<unsigned>(std::countr_zero(m)) - p) / sizeof(C);
  }
  for (;; a += 128) {
    const __m256i v0 = _mm256_load_si256(block32(a));
    const __m256i v1 = _mm256_load_si256(block32(a + 32));
    const __m256i v2 = _mm256_load_si256(block32(a + 64));
    const __m256i v3 = _mm256_load_si256(block32(a + 96));
    const __m256i low = min_units<C>(min_units<C>(v0, v1), min_units<C>(v2, v3));
    // One test covers all 128 bytes; the four blocks are looked at separately only once it has
    // found a zero.
    if (zeros_of<C>(low) == 0) continue;
    // The two masks are joined so that the lowest set bit is the byte offset from `a` across both
    // blocks, 0 to 63.
    const uint64_t m01 = zeros_of<C>(v0) | uint64_t{zeros_of<C>(v1)} << 32;
    if (m01 != 0) return (a + static_cast<unsigned>(std::countr_zero(m01)) - p) / sizeof(C);
    const uint64_t m23 = zeros_of<C>(v2) | uint64_t{zeros_of<C>(v3)} << 32;
    // With no zero in `v0` or `v1` it must lie in `v2` or `v3`, so `m23` is not 0 and needs no
    // test.
    return (a + 64 + static_cast<unsigned>(std::countr_zero(m23)) - p) / sizeof(C);
  }
}

}  // namespace

// The null test is compiled in for 16-bit texts only, so the byte forms need a `text` that is not
// null.
ZUV_SSE2_VARIANT std::size_t strlen_a_plain(const char* text) { return strlen_sse2(text); }
ZUV_SSE42_VARIANT std::size_t strlen_a_sse42(const char* text) { return strlen_sse42(text); }
ZUV_AVX2_VARIANT std::size_t strlen_a_avx2(const char* text) { return strlen_avx2(text); }

ZUV_SSE2_VARIANT std::size_t strlen_w_plain(const char16_t* text) { return strlen_sse2(text); }
ZUV_SSE42_VARIANT std::size_t strlen_w_sse42(const char16_t* text) { return strlen_sse42(text); }
ZUV_AVX2_VARIANT std::size_t strlen_w_avx2(const char16_t* text) { return strlen_avx2(text); }

// --- utf8_length

std::size_t utf8_length_plain(const char* text) {
  std::size_t count = 0;
  for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p != 0; ++p) {
    // The subtraction wraps in 8 bits: 0x80..0xBF become 0..0x3F and are skipped, while 0x41
    // becomes 0xC1 and 0xE2 becomes 0x62 and are counted. The three bytes E2 82 AC thus count as
    // 1. Nothing checks that the text is well-formed.
    count += static_cast<uint8_t>(*p - 0x80) > 0x3F;
  }
  return count;
}

ZUV_SSE2_VARIANT std::size_t utf8_length_sse2(const char* text) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(text);
  uintptr_t a = p & ~uintptr_t{15};
  const __m128i zero = _mm_setzero_si128();
  const __m128i bound = _mm_set1_epi8(not_continuation_bound);
  std::size_t count = 0;
  unsigned shift = static_cast<unsigned>(p - a);
  // Only the first block has bytes to drop, so the loop step sets `shift` to 0 for all later ones.
  for (;; a += 16, shift = 0) {
    const __m128i v = _mm_load_si128(block16(a));
    const unsigned k = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, bound))) >> shift;
    const unsigned z = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) >> shift;
    if (z == 0) {
      count += static_cast<unsigned>(std::popcount(k));
      continue;
    }
    const unsigned i = static_cast<unsigned>(std::countr_zero(z));
    // Keeps the i bits below the terminator; i is at most 15, so the shift stays in range, and i =
    // 0 gives an empty mask.
    return count + static_cast<unsigned>(std::popcount(k & ((1u << i) - 1)));
  }
}

ZUV_SSE42_VARIANT std::size_t utf8_length_sse42(const char* text) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(text);
  uintptr_t a = p & ~uintptr_t{15};
  const __m128i zero = _mm_setzero_si128();
  const __m128i bound = _mm_set1_epi8(not_continuation_bound);
  // The first aligned block holds bytes before the text, so its zero test
  // cannot use the implicit-length compare.
  {
    const unsigned shift = static_cast<unsigned>(p - a);
    const __m128i v = _mm_load_si128(block16(a));
    const unsigned k = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, bound))) >> shift;
    const unsigned z = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) >> shift;
    if (z != 0) return static_cast<unsigned>(std::popcount(k & ((1u << std::countr_zero(z)) - 1)));
    a += 16;
    std::size_t count = static_cast<unsigned>(std::popcount(k));
    // The range is repeated to fill all 16 bytes, because in an implicit-length compare a zero
    // byte would end the list of ranges.
    const __m128i continuation = _mm_setr_epi8(static_cast<char>(0x80), static_cast<char>(0xBF),
                                               static_cast<char>(0x80), static_cast<char>(0xBF),
                                               static_cast<char>(0x80), static_cast<char>(0xBF),
                                               static_cast<char>(0x80), static_cast<char>(0xBF),
                                               static_cast<char>(0x80), static_cast<char>(0xBF),
                                               static_cast<char>(0x80), static_cast<char>(0xBF),
                                               static_cast<char>(0x80), static_cast<char>(0xBF),
                                               static_cast<char>(0x80), static_cast<char>(0xBF));
    // Masked negative polarity inverts the result only for bytes before the terminator. Lead and
    // ASCII bytes there become 1, while the terminator and everything after it stay 0, so the last
    // block needs no cutting.
    constexpr int mode = _SIDD_UBYTE_OPS | _SIDD_CMP_RANGES | _SIDD_MASKED_NEGATIVE_POLARITY | _SIDD_BIT_MASK;
    for (;; a += 16) {
      const __m128i block = _mm_load_si128(block16(a));
      const __m128i marks = _mm_cmpistrm(continuation, block, mode);
      count += static_cast<unsigned>(std::popcount(static_cast<uint32_t>(_mm_cvtsi128_si32(marks))));
      // Tested after the addition, because the block with the terminator may still hold counted
      // bytes in front of it.
      if (_mm_cmpistrz(continuation, block, mode)) return count;
    }
  }
}

namespace {

// The sum of absolute differences against zero adds each group of eight bytes into a 64-bit lane,
// at most 8 * 255 = 2040, and the four lanes are then added up.
ZUV_AVX2_INLINE uint64_t sum_bytes(__m256i counts) noexcept {
  const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) + static_cast<uint64_t>(_mm_extract_epi64(half, 1));
}

}  // namespace

ZUV_AVX2_VARIANT std::size_t utf8_length_avx2(const char* text) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(text);
  uintptr_t a = p & ~uintptr_t{31};
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bound = _mm256_set1_epi8(not_continuation_bound);
  const unsigned shift = static_cast<unsigned>(p - a);
  uint32_t k = lead_mask(a) >> shift;
  uint32_t z = zero_mask<char>(a) >> shift;
  if (z != 0) return count_before(k, z);
  std::size_t count = static_cast<unsigned>(std::popcount(k));
  a += 32;
  // Moves on to a 64-byte boundary. The loop below loads both blocks of a pair before it tests
  // either, and only an aligned pair is sure to lie within one page.
  if ((a & 63) != 0) {
    k = lead_mask(a);
    z = zero_mask<char>(a);
    if (z != 0) return count + count_before(k, z);
    count += static_cast<unsigned>(std::popcount(k));
    a += 32;
  }
  // Pairs of aligned blocks; each byte of `counts` adds at most 2 per round,
  // so it is emptied into `count` every 127 rounds.
  __m256i counts = zero;
  unsigned rounds = 0;
  for (;; a += 64) {
    const __m256i v0 = _mm256_load_si256(block32(a));
    const __m256i v1 = _mm256_load_si256(block32(a + 32));
    // Leaves the loop before the pair is added, with `a` still on it; the code after the loop
    // counts it up to the terminator.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v0, v1), zero)) != 0) break;
    // A true compare gives 0xFF, that is -1, so subtracting it adds 1 to that byte's counter.
    counts = _mm256_sub_epi8(counts, _mm256_cmpgt_epi8(v0, bound));
    counts = _mm256_sub_epi8(counts, _mm256_cmpgt_epi8(v1, bound));
    // 127 rounds reach at most 254 in a byte; one more could reach 256 and wrap to 0.
    if (++rounds == 127) {
      count += sum_bytes(counts);
      counts = zero;
      rounds = 0;
    }
  }
  count += sum_bytes(counts);
  k = lead_mask(a);
  z = zero_mask<char>(a);
  if (z != 0) return count + count_before(k, z);
  count += static_cast<unsigned>(std::popcount(k));
  // The pair held a zero and the first block did not, so the second mask is not 0, as
  // `count_before` requires.
  return count + count_before(lead_mask(a + 32), zero_mask<char>(a + 32));
}

// --- utf8_length_counted

std::size_t utf8_length_counted_plain(const char* text, std::size_t length) {
  // The counted forms do not stop at a zero byte: within `length` it counts as a code point like
  // any other ASCII byte.
  if (text == nullptr || length == 0) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  auto counts = [](uint8_t b) -> std::size_t { return static_cast<uint8_t>(b - 0x80) > 0x3F; };
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const uint32_t w = load32(p + i);
    // No top bit set means four ASCII bytes, hence four code points, without looking at each.
    if ((w & 0x80808080u) == 0) {
      count += 4;
    } else {
      count += counts(p[i]) + counts(p[i + 1]) + counts(p[i + 2]) + counts(p[i + 3]);
    }
  }
  for (; i < length; ++i) count += counts(p[i]);
  return count;
}

// The block variants walk the aligned blocks that hold the counted bytes and
// mask off the bytes before and after them.
ZUV_SSE2_VARIANT std::size_t utf8_length_counted_sse2(const char* text, std::size_t length) {
  if (text == nullptr || length == 0) return 0;
  const uintptr_t start = reinterpret_cast<uintptr_t>(text);
  const uintptr_t end = start + length;
  const __m128i bound = _mm_set1_epi8(not_continuation_bound);
  std::size_t count = 0;
  for (uintptr_t a = start & ~uintptr_t{15}; a < end; a += 16) {
    unsigned k = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_load_si128(block16(a)), bound)));
    // Both cuts can apply to one block. For a start of 0x1003 and a length of 5, a is 0x1000 and
    // `end - a` is 8: this line clears bits 0 to 2, the next keeps bits 0 to 7, and the five bits
    // 3 to 7 remain.
    if (a < start) k &= ~0u << (start - a);
    if (end - a < 16) k &= (1u << (end - a)) - 1;
    count += static_cast<unsigned>(std::popcount(k));
  }
  return count;
}

ZUV_AVX2_VARIANT std::size_t utf8_length_counted_avx2(const char* text, std::size_t length) {
  if (text == nullptr || length == 0) return 0;
  const uintptr_t start = reinterpret_cast<uintptr_t>(text);
  const uintptr_t end = start + length;
  const __m256i bound = _mm256_set1_epi8(not_continuation_bound);
  uintptr_t a = start & ~uintptr_t{31};
  uint32_t k = lead_mask(a) & (~0u << (start - a));
  if (end - a <= 32) {
    // A full block is left alone, since a shift by 32 is undefined for a 32-bit value.
    if (end - a < 32) k &= (1u << (end - a)) - 1;
    return static_cast<unsigned>(std::popcount(k));
  }
  std::size_t count = static_cast<unsigned>(std::popcount(k));
  a += 32;
  __m256i counts = _mm256_setzero_si256();
  unsigned rounds = 0;
  // `a` never passes `end`, as it steps only while 32 bytes remain; otherwise the unsigned
  // difference would wrap to a huge value.
  for (; end - a >= 32; a += 32) {
    counts = _mm256_sub_epi8(counts, _mm256_cmpgt_epi8(_mm256_load_si256(block32(a)), bound));
    // One block per round adds at most 1 to a byte, so 255 rounds fit, against 127 for the pairs
    // in `utf8_length_avx2`.
    if (++rounds == 255) {
      count += sum_bytes(counts);
      counts = _mm256_setzero_si256();
      rounds = 0;
    }
  }
  count += sum_bytes(counts);
  if (a < end) count += static_cast<unsigned>(std::popcount(lead_mask(a) & ((1u << (end - a)) - 1)));
  return count;
}

}  // namespace zuv::strprim
