// SSE2 variants of the search primitives: the first character is broadcast
// into a vector, every 16-byte block gives a mask of candidate starts, and
// each candidate is verified character by character, lowest first, without
// reloading the block.
#include <emmintrin.h>

#include "core/primitives/str_search_simd.h"
#include "core/primitives/str_search_variants.h"

namespace zuv::strprim {

using namespace search_simd;

namespace {

// Same results as strstr_plain, but whole blocks are compared with the needle's first unit and
// only the hits are verified by scalar code.
template <class U, bool Fold>
ZUV_SEARCH_FN const U* strstr_sse2(const U* haystack, const U* needle) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  if (needle[0] == 0) return haystack;
  constexpr size_t kUnits = 16 / sizeof(U);
  // The key is already folded when Fold is set, so it must be compared with a folded block.
  const __m128i first = splat16<U>(key<U, Fold>(needle[0]));
  for (const U* block = haystack;; block += kUnits) {
    __m128i data = load16_zt(block);
    const unsigned zeros = eq_mask16<U>(data, _mm_setzero_si128());
    // Byte position of the terminator in this block, or 16 if the string goes on. Bytes behind it
    // are not part of the haystack.
    const unsigned end = zeros != 0 ? static_cast<unsigned>(__builtin_ctz(zeros)) : 16u;
    if constexpr (Fold) data = fold16_sse2<U>(data);
    unsigned candidates = eq_mask16<U>(data, first);
    while (candidates != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(candidates));
      // Candidates come in ascending order, so once one lies behind the terminator the rest do
      // too. With "xy", a zero and a stray 'a' in the block, a search for "a" has end = 2 and at =
      // 3.
      if (at >= end) return nullptr;
      // The mask has one bit per byte, so a UTF-16 hit at bit 6 is unit 3.
      const U* start = block + at / sizeof(U);
      for (size_t k = 1;; ++k) {
        if (needle[k] == 0) return start;
        // The needle is longer than what is left of the haystack from here, and later starts have
        // even less. This test also keeps the scalar reads from running past the terminator.
        if (start[k] == 0) return nullptr;
        if (key<U, Fold>(start[k]) != key<U, Fold>(needle[k])) break;
      }
      // For UTF-16 both bits of the unit must go; clearing just one would try the same start
      // again.
      candidates = clear_lowest<U>(candidates);
    }
    // Checked after the candidates, because the last block can still hold a match before its
    // terminator.
    if (zeros != 0) return nullptr;
  }
}

// Zero-based index from the beginning of the text, or -1. Blocks start at text + start and need no
// alignment.
template <class U>
ZUV_SEARCH_FN ptrdiff_t index_of_char_sse2(int c, const U* text, size_t n, size_t start) {
  if (n == 0 || start >= n) return -1;
  constexpr size_t kUnits = 16 / sizeof(U);
  const __m128i wanted = splat16<U>(static_cast<unsigned>(static_cast<U>(c)));
  const U* end = text + n;
  for (const U* block = text + start; block < end; block += kUnits) {
    const unsigned hits = eq_mask16<U>(load16_cnt(block, end), wanted);
    if (hits != 0) {
      const U* at = block + __builtin_ctz(hits) / sizeof(U);
      // The block may hold padding or foreign bytes behind the end. A search for zero in the three
      // units "abc" can hit at index 3, which is rejected; as the lowest hit, it also proves that
      // no valid one precedes it.
      return at < end ? at - text : -1;
    }
  }
  return -1;
}

// Pattern units P, text units T (the same type, or one 8-bit and one UTF-16
// in the mixed routines).
template <class P, class T, bool Fold>
ZUV_SEARCH_FN ptrdiff_t pos_sse2(const P* pattern, size_t m, const T* text, size_t n, ptrdiff_t offset) {
  if (n == 0 || m == 0 || offset < 1) return 0;
  const size_t first = static_cast<size_t>(offset) - 1;
  // Tested in this order so that n - first cannot wrap.
  if (first > n || n - first < m) return 0;
  const size_t last = n - m;
  const unsigned p0 = static_cast<unsigned>(pattern[0]);
  // An 8-bit text cannot contain a wider unit. Without this test splat16 would cut 0x141 down to
  // 0x41 and produce false candidates.
  if (sizeof(T) < sizeof(P) && p0 > 0xFF) return 0;
  // Folded search: the first character's two cases, each in its own vector.
  const unsigned u0 = Fold ? fold_unit(p0) : p0;
  const __m128i upper_case = splat16<T>(u0);
  // For 'b', u0 is 0x42 and this vector holds 0x62. Without folding, or for a non-letter, it
  // repeats upper_case and adds no hits. The text block itself thus needs no folding.
  const __m128i other_case = splat16<T>(Fold && u0 - 0x41u <= 0x19u ? u0 + 0x20 : u0);
  const T* end = text + n;
  constexpr size_t kUnits = 16 / sizeof(T);
  for (size_t block = first; block <= last; block += kUnits) {
    const __m128i data = load16_cnt(text + block, end);
    unsigned candidates = eq_mask16<T>(data, upper_case) | eq_mask16<T>(data, other_case);
    while (candidates != 0) {
      const size_t at = block + __builtin_ctz(candidates) / sizeof(T);
      // Covers both bytes behind the text and starts too close to its end; later candidates lie
      // further right still.
      if (at > last) return 0;
      size_t k = 1;
      for (; k < m; ++k) {
        const unsigned pu = static_cast<unsigned>(pattern[k]);
        // Such a unit rules out a match at every start, so the whole search ends and not just this
        // candidate.
        if (sizeof(T) < sizeof(P) && pu > 0xFF) return 0;
        if (key<unsigned, Fold>(pu) != key<unsigned, Fold>(static_cast<unsigned>(text[at + k]))) break;
      }
      if (k == m) return static_cast<ptrdiff_t>(at + 1);
      candidates = clear_lowest<T>(candidates);
    }
  }
  return 0;
}

// Unsigned bytes are required here: key converts straight to unsigned, so a negative char would
// widen to a value that matches neither a UTF-16 unit nor the 0xFF limit.
inline const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
inline const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

}  // namespace

// The result points into the caller's haystack, and the cast keeps null as null.
const char* strstr_a_sse2(const char* haystack, const char* needle) noexcept {
  return reinterpret_cast<const char*>(strstr_sse2<unsigned char, false>(bytes(haystack), bytes(needle)));
}
const char16_t* strstr_w_sse2(const char16_t* haystack, const char16_t* needle) noexcept {
  return strstr_sse2<char16_t, false>(haystack, needle);
}
const char* strstr_text_a_sse2(const char* haystack, const char* needle) noexcept {
  return reinterpret_cast<const char*>(strstr_sse2<unsigned char, true>(bytes(haystack), bytes(needle)));
}
const char16_t* strstr_text_w_sse2(const char16_t* haystack, const char16_t* needle) noexcept {
  return strstr_sse2<char16_t, true>(haystack, needle);
}

ptrdiff_t index_of_char_a_sse2(int c, std::string_view text, size_t start) noexcept {
  return index_of_char_sse2(c, bytes(text), text.size(), start);
}
ptrdiff_t index_of_char_w_sse2(int c, std::u16string_view text, size_t start) noexcept {
  return index_of_char_sse2(c, text.data(), text.size(), start);
}

ptrdiff_t pos_a_sse2(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_sse2<unsigned char, unsigned char, false>(bytes(pattern), pattern.size(), bytes(text), text.size(),
                                                       offset);
}
ptrdiff_t pos_w_sse2(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_sse2<char16_t, char16_t, false>(pattern.data(), pattern.size(), text.data(), text.size(), offset);
}
ptrdiff_t pos_text_a_sse2(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_sse2<unsigned char, unsigned char, true>(bytes(pattern), pattern.size(), bytes(text), text.size(),
                                                      offset);
}
ptrdiff_t pos_text_w_sse2(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_sse2<char16_t, char16_t, true>(pattern.data(), pattern.size(), text.data(), text.size(), offset);
}
// Units are compared by value without any character set conversion: the byte 0xE9 matches the
// UTF-16 unit 0x00E9.
ptrdiff_t pos_a_in_w_plain(std::string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_sse2<unsigned char, char16_t, false>(bytes(pattern), pattern.size(), text.data(), text.size(), offset);
}
// The narrow-text case of pos_sse2, where a pattern unit above 0xFF ends the search with 0.
ptrdiff_t pos_w_in_a_plain(std::u16string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_sse2<char16_t, unsigned char, false>(pattern.data(), pattern.size(), bytes(text), text.size(), offset);
}

}  // namespace zuv::strprim
