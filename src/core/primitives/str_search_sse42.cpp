// SSE4.2 variants of the search primitives, built on the string-compare
// instructions (PCMPISTRI/PCMPISTRM on zero-terminated operands, PCMPESTRI/
// PCMPESTRM on counted ones). Case folding marks 'a'..'z' with a ranges
// compare and clears their case bit.
#include <nmmintrin.h>

#include "core/primitives/str_search_simd.h"
#include "core/primitives/str_search_variants.h"

// The target attribute enables the SSE4.2 instructions for single functions, whatever the file's
// compiler flags are. Callers must make sure that the processor has them.
#define ZUV_SEARCH_SSE42_FN __attribute__((target("sse4.2"), no_sanitize_address, no_sanitize_thread))
// An always_inline function can be inlined only where the caller's target includes its own, so
// these helpers must be called from functions marked for SSE4.2.
#define ZUV_SEARCH_SSE42_INLINE static inline __attribute__((always_inline, target("sse4.2"), no_sanitize_address, no_sanitize_thread))

namespace zuv::strprim {

using namespace search_simd;

namespace {

// Selects the element size and unsigned comparison. Signed elements would turn units with the top
// bit set into negative numbers in the ranges compare.
template <class U>
constexpr int kOps = sizeof(U) == 1 ? _SIDD_UBYTE_OPS : _SIDD_UWORD_OPS;
// Substring compare: a hit is a position in the second operand where the first one starts. A match
// cut off by the end of a full block also counts, so longer needles need verification.
template <class U>
constexpr int kOrdered = kOps<U> | _SIDD_CMP_EQUAL_ORDERED;
template <class U>
constexpr int kAny = kOps<U> | _SIDD_CMP_EQUAL_ANY;
// The unit mask makes PCMPISTRM and PCMPESTRM fill whole elements with ones, which can then be
// ANDed with the case bit. Without the flag the result is one bit per element.
template <class U>
constexpr int kRanges = kOps<U> | _SIDD_CMP_RANGES | _SIDD_UNIT_MASK;
// Units per block, 16 or 8. It is also the index that PCMPISTRI and PCMPESTRI return when nothing
// matches.
template <class U>
constexpr int kUnits = 16 / sizeof(U);

// The pair 'a', 'z' in memory order, repeated over the whole register, so that no zero element
// cuts the operand short.
template <class U>
ZUV_SEARCH_SSE42_INLINE __m128i range_a_z() {
  if constexpr (sizeof(U) == 1) return _mm_set1_epi16(0x7A61);
  return _mm_set1_epi32(0x007A0061);
}

// Folds the lower-case letters before the operand's terminator.
template <class U>
ZUV_SEARCH_SSE42_INLINE __m128i fold_i(__m128i v) {
  const __m128i letters = _mm_cmpistrm(range_a_z<U>(), v, kRanges<U>);
  // Letters in the range all have bit 0x20 set, so XOR clears it: 'k' 0x6B becomes 0x4B. Other
  // elements have a zero mask and stay as they are.
  return _mm_xor_si128(v, _mm_and_si128(letters, splat16<U>(0x20)));
}
// Folds the lower-case letters of all the block's elements.
template <class U>
ZUV_SEARCH_SSE42_INLINE __m128i fold_e(__m128i v) {
  // Explicit lengths make zeros ordinary data, so letters behind a zero unit in counted text are
  // folded too.
  const __m128i letters = _mm_cmpestrm(range_a_z<U>(), kUnits<U>, v, kUnits<U>, kRanges<U>);
  return _mm_xor_si128(v, _mm_and_si128(letters, splat16<U>(0x20)));
}

// Folding neither creates nor removes a zero, so the string compares still find the operand's end
// in the returned block.
template <class U, bool Fold>
ZUV_SEARCH_SSE42_INLINE __m128i load_zt(const U* p) {
  const __m128i v = load16_zt(p);
  if constexpr (Fold) return fold_i<U>(v);
  return v;
}

// Whether the needle, whose first block is `first`, starts at `at`.
template <class U, bool Fold>
ZUV_SEARCH_SSE42_FN bool needle_at(const U* at, const U* needle, __m128i first) {
  // Both operands advance together. The next block is loaded only after a full block of non-zero
  // units matched, so neither operand has passed its terminator.
  for (size_t k = 0;; k += kUnits<U>) {
    const __m128i n = k == 0 ? first : load_zt<U, Fold>(needle + k);
    const __m128i h = load_zt<U, Fold>(at + k);
    // Bit 0 says whether the needle's block matches right at the start of h. If the haystack ends
    // before the needle does, the bit is clear.
    if ((_mm_cvtsi128_si32(_mm_cmpistrm(n, h, kOrdered<U>)) & 1) == 0) return false;
    // Set when the needle's block holds its terminator. A needle of exactly 16 bytes takes a
    // second round, whose empty block matches anything.
    if (_mm_cmpistrs(n, h, kOrdered<U>)) return true;
  }
}

// Finds candidates with one ordered compare per block and lets needle_at check those whose match
// may run into the next block.
template <class U, bool Fold>
ZUV_SEARCH_SSE42_FN const U* strstr_sse42(const U* haystack, const U* needle) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  if (needle[0] == 0) return haystack;
  // Loaded and folded once, then used for every block and as the first step of each verification.
  const __m128i first = load_zt<U, Fold>(needle);
  for (const U* block = haystack;; block += kUnits<U>) {
    const __m128i h = load_zt<U, Fold>(block);
    // One bit per unit for both unit sizes, so bit positions are unit offsets. With the needle
    // "abc", a full block of chars ending in "ab" sets bit 14, although the 'c' has not been seen
    // yet.
    unsigned candidates = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_cmpistrm(first, h, kOrdered<U>)));
    const bool ends = _mm_cmpistrz(first, h, kOrdered<U>);
    if (candidates == 0) {
      if (ends) return nullptr;
      continue;
    }
    // In the last block a candidate is a whole occurrence: a needle that
    // would run past the terminator gives none.
    if (ends) return block + __builtin_ctz(candidates);
    // The lowest candidate goes first, so the first one confirmed is the leftmost occurrence.
    while (candidates != 0) {
      const U* at = block + __builtin_ctz(candidates);
      if (needle_at<U, Fold>(at, needle, first)) return at;
      // Plain bit clearing is enough here, since a UTF-16 unit has one bit and not two as in the
      // byte masks.
      candidates &= candidates - 1;
    }
  }
}

// Handles sets of any length: each text block is compared with all chunks of the set before the
// next one is loaded. Returns a zero-based index, or -1 for no hit or a null operand.
template <class U>
ZUV_SEARCH_SSE42_FN ptrdiff_t index_of_any_sse42(const U* text, const U* set) {
  if (text == nullptr || set == nullptr) return -1;
  for (size_t offset = 0;; offset += kUnits<U>) {
    const __m128i t = load16_zt(text + offset);
    int best = kUnits<U>;
    bool ends = false;
    for (size_t chunk = 0;; chunk += kUnits<U>) {
      const __m128i s = load16_zt(set + chunk);
      const int index = _mm_cmpistri(s, t, kAny<U>);
      // Different chunks can hit at different places, so the smallest index of all chunks is kept.
      // With no hit, best stays at kUnits.
      if (index < best) best = index;
      ends = _mm_cmpistrz(s, t, kAny<U>);
      // The chunk with the set's terminator is the last one. If the set fills its blocks exactly,
      // one more chunk is read that starts with the terminator and adds no hits.
      if (_mm_cmpistrs(s, t, kAny<U>)) break;
    }
    // Must come before the end test, because the block with the terminator may also hold a hit.
    if (best < kUnits<U>) return static_cast<ptrdiff_t>(offset) + best;
    if (ends) return -1;
  }
}

// The set's first 16 bytes only.
template <class U>
ZUV_SEARCH_SSE42_FN const U* any_of_short_sse42(const U* text, const U* set) {
  // The caller must pass a set of at most 16 chars or 8 UTF-16 units; members beyond that are not
  // looked at. In return each text block needs a single set operand.
  if (text == nullptr || set == nullptr) return nullptr;
  const __m128i s = load16_zt(set);
  for (const U* block = text;; block += kUnits<U>) {
    const __m128i t = load16_zt(block);
    const int index = _mm_cmpistri(s, t, kAny<U>);
    if (index < kUnits<U>) return block + index;
    // Reached when the block has no hit; a terminator in it then ends the search.
    if (_mm_cmpistrz(s, t, kAny<U>)) return nullptr;
  }
}

// Converts the pointer to a zero-based index with -1 for null, and keeps the limit on the set's
// length.
template <class U>
ZUV_SEARCH_SSE42_FN ptrdiff_t index_of_any_short_sse42(const U* text, const U* set) {
  const U* hit = any_of_short_sse42(text, set);
  return hit == nullptr ? -1 : hit - text;
}

template <class U, bool Fold>
ZUV_SEARCH_SSE42_FN int starts_with_sse42(const U* text, const U* prefix) {
  if (text == nullptr || prefix == nullptr) return 0;
  for (size_t k = 0;; k += kUnits<U>) {
    const __m128i p = load_zt<U, Fold>(prefix + k);
    const __m128i t = load_zt<U, Fold>(text + k);
    // The index is the first place where the prefix's block occurs, and only 0 will do: the prefix
    // "ab" against "xab" gives 1 and fails. A text that ends too early gives no hit at all, hence
    // kUnits.
    if (_mm_cmpistri(p, t, kOrdered<U>) != 0) return 0;
    // The prefix ends in this block and everything before its end matched. An empty prefix comes
    // here at once, as it matches at index 0.
    if (_mm_cmpistrs(p, t, kOrdered<U>)) return 1;
  }
}

// Members: the leading run of set members (spn) or of non-members (cspn).
template <class U, bool Members>
ZUV_SEARCH_SSE42_FN size_t span_sse42(const U* text, const U* set) {
  // Masked negation inverts only the elements before the text's terminator. The terminator's bit
  // therefore stays 0 in both modes, and it is what stops the run at the end of the text.
  constexpr int kMode = Members ? kAny<U> : (kAny<U> | _SIDD_MASKED_NEGATIVE_POLARITY);
  constexpr unsigned kFull = (1u << kUnits<U>) - 1;
  for (size_t offset = 0;; offset += kUnits<U>) {
    const __m128i t = load16_zt(text + offset);
    // Neutral start for the combination below: 0 for OR, all ones for AND.
    unsigned mask = Members ? 0u : kFull;
    for (size_t chunk = 0;; chunk += kUnits<U>) {
      const __m128i s = load16_zt(set + chunk);
      const unsigned m = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_cmpistrm(s, t, kMode)));
      // A unit is a member if any chunk of the set has it, but a non-member only if every chunk
      // lacks it.
      mask = Members ? (mask | m) : (mask & m);
      if (_mm_cmpistrs(s, t, kMode)) break;
    }
    // The lowest zero bit is the first unit that breaks the run, or the terminator. For the
    // leading non-members of "hello" with the set "l" the mask is binary 10011, so the result is
    // 2.
    if (mask != kFull) return offset + static_cast<size_t>(__builtin_ctz(~mask));
  }
}

template <class U>
ZUV_SEARCH_SSE42_FN const U* strchr_sse42(const U* text, int c) {
  if (text == nullptr) return nullptr;
  // A non-zero c gives one unit followed by zeros, which the implicit-length compare reads as a
  // one-unit string. The cast cuts c to the unit's width first.
  const __m128i wanted = _mm_cvtsi32_si128(static_cast<U>(c));
  for (const U* block = text;; block += kUnits<U>) {
    const __m128i t = load16_zt(block);
    const int index = _mm_cmpistri(wanted, t, kOrdered<U>);
    // Elements behind the text's terminator do not count as hits, so an index below kUnits lies
    // inside the string.
    if (index < kUnits<U>) return block + index;
    if (_mm_cmpistrz(wanted, t, kOrdered<U>)) return nullptr;
  }
}

template <class U>
ZUV_SEARCH_SSE42_FN const U* strrchr_sse42(const U* text, int c) {
  if (text == nullptr) return nullptr;
  // Reports the highest hit of a block and not the lowest, so one compare finds its last
  // occurrence.
  constexpr int kMode = kOrdered<U> | _SIDD_MOST_SIGNIFICANT;
  const __m128i wanted = _mm_cvtsi32_si128(static_cast<U>(c));
  const U* last = nullptr;
  for (const U* block = text;; block += kUnits<U>) {
    const __m128i t = load16_zt(block);
    const int index = _mm_cmpistri(wanted, t, kMode);
    // A hit in a later block replaces the earlier one; the answer is known only when the
    // terminator has been seen.
    if (index < kUnits<U>) last = block + index;
    if (_mm_cmpistrz(wanted, t, kMode)) return last;
  }
}

// Ends at the first zero character; the text must be followed by one.
template <class U>
ZUV_SEARCH_SSE42_FN ptrdiff_t index_of_char_sse42(int c, const U* text, size_t n, size_t start) {
  // The only use of n. The loop does not count units and relies on the zero for its end.
  if (n == 0 || start >= n) return -1;
  const __m128i wanted = _mm_cvtsi32_si128(static_cast<U>(c));
  for (size_t offset = start;; offset += kUnits<U>) {
    const __m128i t = load16_zt(text + offset);
    const int index = _mm_cmpistri(wanted, t, kAny<U>);
    // offset started at start, so the sum counts from the beginning of the text.
    if (index < kUnits<U>) return static_cast<ptrdiff_t>(offset) + index;
    if (_mm_cmpistrz(wanted, t, kAny<U>)) return -1;
  }
}

// Whole blocks backwards from the end, then the leading rest one by one; no
// load reaches past the text.
template <class U>
ZUV_SEARCH_SSE42_FN ptrdiff_t last_index_of_char_sse42(int c, const U* text, size_t n) {
  // Returns a one-based position, or 0 for not found, like last_index_of_char_plain.
  if (n == 0) return 0;
  constexpr int kMode = kOrdered<U> | _SIDD_MOST_SIGNIFICANT;
  const U wanted_unit = static_cast<U>(c);
  const __m128i wanted = _mm_cvtsi32_si128(wanted_unit);
  size_t rest = n;
  while (rest >= kUnits<U>) {
    // Moves back first and then loads, so each block lies wholly inside the text and a direct
    // unaligned load will do. With 20 chars the block covers units 4 to 19, and units 0 to 3 are
    // left for the scalar loop.
    rest -= kUnits<U>;
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + rest));
    const int index = _mm_cmpistri(wanted, t, kMode);
    // The + 1 makes the position one-based: rest 4 and index 2 give 7.
    if (index < kUnits<U>) return static_cast<ptrdiff_t>(rest) + index + 1;
  }
  for (size_t i = rest; i > 0; --i) {
    if (text[i - 1] == wanted_unit) return static_cast<ptrdiff_t>(i);
  }
  return 0;
}

// Elements behind the end may be padding or foreign bytes, so callers must limit their compare by
// length or mask.
template <class U, bool Fold>
ZUV_SEARCH_SSE42_INLINE __m128i load_cnt(const U* p, const U* end) {
  const __m128i v = load16_cnt(p, end);
  if constexpr (Fold) return fold_e<U>(v);
  return v;
}

// Whether all m pattern units equal the text from `at` (which holds m units).
template <class U, bool Fold>
ZUV_SEARCH_SSE42_FN bool pattern_at(const U* pattern, size_t m, const U* at, __m128i first) {
  const U* pattern_end = pattern + m;
  // Ends the text operand at the candidate's last unit, so the page rule of load16_cnt is applied
  // to these m units and not to the whole text.
  const U* text_end = at + m;
  for (size_t k = 0; k < m; k += kUnits<U>) {
    const __m128i p = k == 0 ? first : load_cnt<U, Fold>(pattern + k, pattern_end);
    const __m128i t = load_cnt<U, Fold>(at + k, text_end);
    const size_t left = m - k;
    // One bit per byte that belongs to the pattern: 3 UTF-16 units left give 6 bits, 0x3F. Full
    // blocks are handled apart, because shifting by a long remainder would exceed the width of the
    // integer.
    const unsigned valid = left >= static_cast<size_t>(kUnits<U>) ? 0xFFFFu : (1u << (left * sizeof(U))) - 1;
    // Differences behind the pattern's end are masked out. The element-wise compare also takes
    // zeros as data, as counted operands need.
    if ((~eq_mask16<U>(p, t) & valid) != 0) return false;
  }
  return true;
}

// One-based offset and result, 0 for not found. An ordered compare proposes a start, pattern_at
// confirms it, and after a failure the search goes on one unit further.
template <class U, bool Fold>
ZUV_SEARCH_SSE42_FN ptrdiff_t pos_sse42(const U* pattern, size_t m, const U* text, size_t n, ptrdiff_t offset) {
  if (n == 0 || m == 0 || offset < 1) return 0;
  size_t block = static_cast<size_t>(offset) - 1;
  // The first test keeps n - block from wrapping in the second.
  if (block > n || n - block < m) return 0;
  const __m128i first = load_cnt<U, Fold>(pattern, pattern + m);
  // The explicit length counts the pattern's units in the first block, at most a full one; without
  // it the padding of a short pattern would have to match as well.
  const int first_length = m < static_cast<size_t>(kUnits<U>) ? static_cast<int>(m) : kUnits<U>;
  const U* end = text + n;
  for (;;) {
    const size_t left = n - block;
    const int length = left < static_cast<size_t>(kUnits<U>) ? static_cast<int>(left) : kUnits<U>;
    const __m128i t = load_cnt<U, Fold>(text + block, end);
    const int index = _mm_cmpestri(first, first_length, t, length, kOrdered<U>);
    if (index >= kUnits<U>) {
      // This block reached the text's end. Otherwise a whole block can be skipped, since a match
      // beginning in it and running out of it would have been reported.
      if (left <= static_cast<size_t>(kUnits<U>)) return 0;
      block += kUnits<U>;
      continue;
    }
    const size_t at = block + static_cast<size_t>(index);
    // Later starts have even less room, so the search is over. Passing this test also guarantees
    // the m units that pattern_at reads.
    if (n - at < m) return 0;
    // With m = 1 the compare has already checked the whole pattern.
    if (m == 1 || pattern_at<U, Fold>(pattern, m, text + at, first)) return static_cast<ptrdiff_t>(at + 1);
    // The next block begins right after the failed start and need not be aligned. Since m is at
    // least 2 here and m units fit at this start, block stays below n.
    block = at + 1;
  }
}

// Bytes as unsigned units, which matches the unsigned element mode of kOps and makes the casts of
// c yield 0 to 255.
inline const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
inline const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
// Way back from byte pointers to the caller's type; the address is unchanged.
template <class R>
inline const char* chars(R* p) {
  return reinterpret_cast<const char*>(p);
}

}  // namespace

const char* strstr_a_sse42(const char* haystack, const char* needle) noexcept {
  return chars(strstr_sse42<unsigned char, false>(bytes(haystack), bytes(needle)));
}
const char16_t* strstr_w_sse42(const char16_t* haystack, const char16_t* needle) noexcept {
  return strstr_sse42<char16_t, false>(haystack, needle);
}
const char* strstr_text_a_sse42(const char* haystack, const char* needle) noexcept {
  return chars(strstr_sse42<unsigned char, true>(bytes(haystack), bytes(needle)));
}
const char16_t* strstr_text_w_sse42(const char16_t* haystack, const char16_t* needle) noexcept {
  return strstr_sse42<char16_t, true>(haystack, needle);
}

ptrdiff_t index_of_any_a_sse42(const char* text, const char* set) noexcept {
  return index_of_any_sse42(bytes(text), bytes(set));
}
ptrdiff_t index_of_any_w_sse42(const char16_t* text, const char16_t* set) noexcept {
  return index_of_any_sse42(text, set);
}
// Subject to the set limit of any_of_short_sse42; index_of_any_a_sse42 takes longer sets.
ptrdiff_t index_of_any_short_a_sse42(const char* text, const char* set) noexcept {
  return index_of_any_short_sse42(bytes(text), bytes(set));
}
ptrdiff_t index_of_any_short_w_sse42(const char16_t* text, const char16_t* set) noexcept {
  return index_of_any_short_sse42(text, set);
}
// Looks at the first 16 chars of the set only; a longer set needs strpbrk_a_plain.
const char* strpbrk_a_sse42(const char* text, const char* set) noexcept {
  return chars(any_of_short_sse42(bytes(text), bytes(set)));
}
// Here the limit is 8 units, as each takes two bytes.
const char16_t* strpbrk_w_sse42(const char16_t* text, const char16_t* set) noexcept {
  return any_of_short_sse42(text, set);
}

int starts_with_a_sse42(const char* text, const char* prefix) noexcept {
  return starts_with_sse42<unsigned char, false>(bytes(text), bytes(prefix));
}
int starts_with_w_sse42(const char16_t* text, const char16_t* prefix) noexcept {
  return starts_with_sse42<char16_t, false>(text, prefix);
}
int starts_with_text_a_sse42(const char* text, const char* prefix) noexcept {
  return starts_with_sse42<unsigned char, true>(bytes(text), bytes(prefix));
}
int starts_with_text_w_sse42(const char16_t* text, const char16_t* prefix) noexcept {
  return starts_with_sse42<char16_t, true>(text, prefix);
}

// Neither the text nor the set may be null, as span_sse42 reads both at once.
size_t strspn_a_sse42(const char* text, const char* set) noexcept {
  return span_sse42<unsigned char, true>(bytes(text), bytes(set));
}
size_t strspn_w_sse42(const char16_t* text, const char16_t* set) noexcept {
  return span_sse42<char16_t, true>(text, set);
}
size_t strcspn_a_sse42(const char* text, const char* set) noexcept {
  return span_sse42<unsigned char, false>(bytes(text), bytes(set));
}
size_t strcspn_w_sse42(const char16_t* text, const char16_t* set) noexcept {
  return span_sse42<char16_t, false>(text, set);
}

const char* strchr_a_sse42(const char* text, int c) noexcept { return chars(strchr_sse42(bytes(text), c)); }
const char16_t* strchr_w_sse42(const char16_t* text, int c) noexcept { return strchr_sse42(text, c); }
const char* strrchr_a_sse42(const char* text, int c) noexcept { return chars(strrchr_sse42(bytes(text), c)); }
const char16_t* strrchr_w_sse42(const char16_t* text, int c) noexcept { return strrchr_sse42(text, c); }

// The view must be followed by a zero unit, which a view into the middle of a string does not
// guarantee.
ptrdiff_t index_of_char_a_sse42(int c, std::string_view text, size_t start) noexcept {
  return index_of_char_sse42(c, bytes(text), text.size(), start);
}
ptrdiff_t index_of_char_w_sse42(int c, std::u16string_view text, size_t start) noexcept {
  return index_of_char_sse42(c, text.data(), text.size(), start);
}
ptrdiff_t last_index_of_char_a_sse42(int c, std::string_view text) noexcept {
  return last_index_of_char_sse42(c, bytes(text), text.size());
}
ptrdiff_t last_index_of_char_w_sse42(int c, std::u16string_view text) noexcept {
  return last_index_of_char_sse42(c, text.data(), text.size());
}

// Zeros inside either view are ordinary data and no terminator is needed, since all compares go by
// length.
ptrdiff_t pos_a_sse42(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_sse42<unsigned char, false>(bytes(pattern), pattern.size(), bytes(text), text.size(), offset);
}
ptrdiff_t pos_w_sse42(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_sse42<char16_t, false>(pattern.data(), pattern.size(), text.data(), text.size(), offset);
}
ptrdiff_t pos_text_a_sse42(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_sse42<unsigned char, true>(bytes(pattern), pattern.size(), bytes(text), text.size(), offset);
}
ptrdiff_t pos_text_w_sse42(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_sse42<char16_t, true>(pattern.data(), pattern.size(), text.data(), text.size(), offset);
}

}  // namespace zuv::strprim
