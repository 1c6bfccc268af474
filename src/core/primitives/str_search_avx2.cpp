// AVX2 variants of the search primitives: the first character broadcast over
// 32-byte blocks, candidates verified character by character from the
// block's mask. The page rule of the 16-byte loads holds here for 32 bytes.
#include <immintrin.h>

#include "core/primitives/str_search_simd.h"
#include "core/primitives/str_search_variants.h"

// Finds a needle or pattern by comparing its first character with 32 bytes of text at a time, then
// checking the remaining characters singly at each hit. The wrappers at the end pick character
// types and case folding for two templates, one for zero-terminated and one for counted text. Both
// templates load through helpers that keep reads off pages the operand does not reach, and walk
// the hits from the lowest bit up, so the first full match is the leftmost. The processor must
// have AVX2 before a wrapper is called.
#define ZUV_SEARCH_AVX2_FN __attribute__((target("avx2"), no_sanitize_address, no_sanitize_thread))
// The target attribute lets the intrinsics compile without AVX2 being enabled for the whole file.
// The sanitizers are off because a block load may take in bytes beyond the operand, which they
// would report.
#define ZUV_SEARCH_AVX2_INLINE static inline __attribute__((always_inline, target("avx2"), no_sanitize_address, no_sanitize_thread))

namespace zuv::strprim {

using namespace search_simd;

namespace {

// The mask has one bit per byte, so a 16-bit hit sets two neighbouring bits and the trailing-zero
// count is a byte offset for both widths: a hit in unit 3 sets bits 6 and 7.
template <class U>
ZUV_SEARCH_AVX2_INLINE unsigned eq_mask32(__m256i a, __m256i b) {
  if constexpr (sizeof(U) == 1) return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(a, b)));
}

template <class U>
ZUV_SEARCH_AVX2_INLINE __m256i splat32(unsigned u) {
  if constexpr (sizeof(U) == 1) return _mm256_set1_epi8(static_cast<char>(u));
  return _mm256_set1_epi16(static_cast<short>(u));
}

// 'a'..'z' lose their case bit: subtract 'a', the unsigned minimum with 26
// equals 26 for every other value.
template <class U>
ZUV_SEARCH_AVX2_INLINE __m256i fold32(__m256i v) {
  if constexpr (sizeof(U) == 1) {
    const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8('a'));
    const __m256i other = _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(26)), _mm256_set1_epi8(26));
    return _mm256_xor_si256(v, _mm256_andnot_si256(other, _mm256_set1_epi8(0x20)));
  } else {
    const __m256i t = _mm256_sub_epi16(v, _mm256_set1_epi16('a'));
    const __m256i other = _mm256_cmpeq_epi16(_mm256_min_epu16(t, _mm256_set1_epi16(26)), _mm256_set1_epi16(26));
    return _mm256_xor_si256(v, _mm256_andnot_si256(other, _mm256_set1_epi16(0x20)));
  }
}

template <class U>
static inline __attribute__((noinline, target("avx2"), no_sanitize_address, no_sanitize_thread)) __m256i load32_zt_slow(const U* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const __m256i block = _mm256_load_si256(reinterpret_cast<const __m256i*>(a & ~uintptr_t{31}));
  const unsigned skip = static_cast<unsigned>(a & 31);
  // Coming from load32_zt, p lies in the last 31 bytes of a page, so the aligned block ends with
  // that page. No zero between p and there means the text continues on the next page, which may
  // then be read.
  if ((eq_mask32<U>(block, _mm256_setzero_si256()) >> skip) == 0) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  alignas(32) unsigned char buffer[64] = {};
  _mm256_store_si256(reinterpret_cast<__m256i*>(buffer), block);
  // Gives the bytes from p on, followed by zeros: at page offset 4080 skip is 16, so 16 loaded
  // bytes and 16 zeros. As skip is at most 31, the load stays inside the 64-byte buffer.
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer + skip));
}

// 32 bytes at p of a zero-terminated operand.
template <class U>
ZUV_SEARCH_AVX2_INLINE __m256i load32_zt(const U* p) {
  // Needs p at or before the terminator: its page then holds a byte of the operand, and a load
  // that stays within the page cannot fault.
  if ((reinterpret_cast<uintptr_t>(p) & (kPageSize - 1)) <= kPageSize - 32) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  return load32_zt_slow(p);
}

// Copies just the bytes left before `end` over a zeroed buffer, for a load that would otherwise
// enter a page past the operand's last byte.
static inline __attribute__((noinline, target("avx2"), no_sanitize_address, no_sanitize_thread)) __m256i load32_tail(const void* p,
                                                                                              const void* end) {
  alignas(32) unsigned char buffer[32] = {};
  const auto* a = static_cast<const unsigned char*>(p);
  const auto* e = static_cast<const unsigned char*>(end);
  if (e > a) std::memcpy(buffer, a, static_cast<size_t>(e - a));
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(buffer));
}

// 32 bytes at p of a counted operand that ends at `end`.
ZUV_SEARCH_AVX2_INLINE __m256i load32_cnt(const void* p, const void* end) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t e = reinterpret_cast<uintptr_t>(end);
  // The second test compares the page of the last byte loaded with that of the last operand byte.
  // With 5 bytes left at page offset 100, bytes 131 and 104 share a page and the load is direct;
  // at offset 4090 it would reach the next page, so the tail copy runs.
  if (a + 32 <= e || ((a + 31) / kPageSize) == ((e - 1) / kPageSize)) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  return load32_tail(p, end);
}

// The mask must not be 0. For 16-bit units both bits of the hit go, or the same unit would be
// tried twice.
template <class U>
ZUV_SEARCH_AVX2_INLINE unsigned clear_lowest32(unsigned mask) {
  if constexpr (sizeof(U) == 1) return mask & (mask - 1);
  return mask & ~(3u << __builtin_ctz(mask));
}

// A null haystack or needle and an empty needle give null.
template <class U, bool Fold>
ZUV_SEARCH_AVX2_FN const U* strstr_avx2(const U* haystack, const U* needle) {
  if (haystack == nullptr || needle == nullptr || needle[0] == 0) return nullptr;
  constexpr size_t kUnits = 32 / sizeof(U);
  const __m256i first = splat32<U>(key<U, Fold>(needle[0]));
  // The loop moves on only after a block without a zero, so the next block starts at text or at
  // the terminator, as load32_zt requires.
  for (const U* block = haystack;; block += kUnits) {
    __m256i data = load32_zt(block);
    const unsigned zeros = eq_mask32<U>(data, _mm256_setzero_si256());
    const unsigned end = zeros != 0 ? static_cast<unsigned>(__builtin_ctz(zeros)) : 32u;
    if constexpr (Fold) data = fold32<U>(data);
    unsigned candidates = eq_mask32<U>(data, first);
    while (candidates != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(candidates));
      // Hits rise in order, so once one lies behind the terminator, no later one can be text.
      if (at >= end) return nullptr;
      const U* start = block + at / sizeof(U);
      for (size_t k = 1;; ++k) {
        // The needle's end is tested first, so that a match flush with the end of the text counts:
        // "bc" in "abc" ends both at once.
        if (needle[k] == 0) return start;
        // The text ran out before the needle; every later start has even fewer characters left, so
        // the search ends.
        if (start[k] == 0) return nullptr;
        if (key<U, Fold>(start[k]) != key<U, Fold>(needle[k])) break;
      }
      candidates = clear_lowest32<U>(candidates);
    }
    if (zeros != 0) return nullptr;
  }
}

template <class P, class T, bool Fold>
ZUV_SEARCH_AVX2_FN ptrdiff_t pos_avx2(const P* pattern, size_t m, const T* text, size_t n, ptrdiff_t offset) {
  if (n == 0 || m == 0 || offset < 1) return 0;
  const size_t first = static_cast<size_t>(offset) - 1;
  // The first test keeps `n - first` from wrapping. Passing both means m <= n, so `last`, the
  // highest possible start, cannot wrap either.
  if (first > n || n - first < m) return 0;
  const size_t last = n - m;
  const unsigned p0 = static_cast<unsigned>(pattern[0]);
  // Without this the broadcast would keep only the low byte, and unit 0x141 would search for 0x41.
  if (sizeof(T) < sizeof(P) && p0 > 0xFF) return 0;
  const unsigned u0 = Fold ? fold_unit(p0) : p0;
  const __m256i upper_case = splat32<T>(u0);
  // Searching for both cases of the first character saves folding each block: 'q' gives u0 = 0x51
  // and here 0x71. '[' (0x5B) is outside 'A'..'Z', so both vectors are equal.
  const __m256i other_case = splat32<T>(Fold && u0 - 0x41u <= 0x19u ? u0 + 0x20 : u0);
  const T* end = text + n;
  constexpr size_t kUnits = 32 / sizeof(T);
  for (size_t block = first; block <= last; block += kUnits) {
    const __m256i data = load32_cnt(text + block, end);
    unsigned candidates = eq_mask32<T>(data, upper_case) | eq_mask32<T>(data, other_case);
    while (candidates != 0) {
      const size_t at = block + __builtin_ctz(candidates) / sizeof(T);
      // Drops hits in bytes past the end of the text as well as starts with fewer than m
      // characters left. Below this point `at + k` is at most n - 1.
      if (at > last) return 0;
      size_t k = 1;
      for (; k < m; ++k) {
        const unsigned pu = static_cast<unsigned>(pattern[k]);
        // No text byte can equal this unit, so no other start can match either.
        if (sizeof(T) < sizeof(P) && pu > 0xFF) return 0;
        if (key<unsigned, Fold>(pu) != key<unsigned, Fold>(static_cast<unsigned>(text[at + k]))) break;
      }
      if (k == m) return static_cast<ptrdiff_t>(at + 1);
      candidates = clear_lowest32<T>(candidates);
    }
  }
  return 0;
}

// Unsigned bytes widen without sign extension: 0xE9 must become 0x00E9 in a UTF-16 search, not
// 0xFFE9.
inline const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
inline const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

}  // namespace

const char* strstr_a_avx2(const char* haystack, const char* needle) noexcept {
  return reinterpret_cast<const char*>(strstr_avx2<unsigned char, false>(bytes(haystack), bytes(needle)));
}
const char16_t* strstr_w_avx2(const char16_t* haystack, const char16_t* needle) noexcept {
  return strstr_avx2<char16_t, false>(haystack, needle);
}
const char* strstr_text_a_avx2(const char* haystack, const char* needle) noexcept {
  return reinterpret_cast<const char*>(strstr_avx2<unsigned char, true>(bytes(haystack), bytes(needle)));
}
const char16_t* strstr_text_w_avx2(const char16_t* haystack, const char16_t* needle) noexcept {
  return strstr_avx2<char16_t, true>(haystack, needle);
}

ptrdiff_t pos_a_avx2(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_avx2<unsigned char, unsigned char, false>(bytes(pattern), pattern.size(), bytes(text), text.size(),
                                                       offset);
}
ptrdiff_t pos_w_avx2(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_avx2<char16_t, char16_t, false>(pattern.data(), pattern.size(), text.data(), text.size(), offset);
}
ptrdiff_t pos_text_a_avx2(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_avx2<unsigned char, unsigned char, true>(bytes(pattern), pattern.size(), bytes(text), text.size(),
                                                      offset);
}
ptrdiff_t pos_text_w_avx2(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_avx2<char16_t, char16_t, true>(pattern.data(), pattern.size(), text.data(), text.size(), offset);
}
ptrdiff_t pos_a_in_w_avx2(std::string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_avx2<unsigned char, char16_t, false>(bytes(pattern), pattern.size(), text.data(), text.size(), offset);
}
ptrdiff_t pos_w_in_a_avx2(std::u16string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  // The one instantiation whose text units are narrower than its pattern units, so the only one
  // where the checks for units above 0xFF take effect.
  return pos_avx2<char16_t, unsigned char, false>(pattern.data(), pattern.size(), bytes(text), text.size(), offset);
}

}  // namespace zuv::strprim
