// ASCII case-converting copies of zero-terminated text.
//
// Block variants read unaligned blocks from the source's start. When a block
// would reach into the next page, the stretch up to the page end is converted
// unit by unit; blocks after a page start are aligned and never cross again.
// Full blocks (no terminator) are stored whole; the block with the terminator
// stores only the units before it, then one zero unit.
#include <array>
#include <bit>
#include <type_traits>

#include "core/primitives/string_primitives_internal.h"
#include "core/primitives/string_primitives_variants.h"

namespace zuv::strprim {

namespace {

// Identity tables except for the 26 letters of the source case.
template <typename T, bool Upper>
constexpr std::array<T, 256> make_case_table() {
  // Upper names the target case, so the letters changed are those of the other case. The two cases
  // differ by 0x20: 'a' 0x61 becomes 'A' 0x41, and with Upper false 'A' becomes 'a'.
  std::array<T, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    const bool letter = Upper ? (i >= 'a' && i <= 'z') : (i >= 'A' && i <= 'Z');
    table[i] = static_cast<T>(letter ? i ^ 0x20u : i);
  }
  return table;
}

// Built at compile time. The 16-bit tables also have just 256 entries, so a unit must be checked
// before it serves as an index.
constexpr auto upper_bytes = make_case_table<uint8_t, true>();
constexpr auto lower_bytes = make_case_table<uint8_t, false>();
constexpr auto upper_units = make_case_table<uint16_t, true>();
constexpr auto lower_units = make_case_table<uint16_t, false>();

template <bool Upper>
constexpr uint8_t convert_byte(uint8_t c) noexcept {
  return Upper ? upper_bytes[c] : lower_bytes[c];
}

template <bool Upper>
constexpr uint16_t convert_unit(uint16_t u) noexcept {
  // Keeps the index inside the table; no ASCII letter lies at 256 or above, so such units pass
  // unchanged.
  if (u >= 256) return u;
  return Upper ? upper_units[u] : lower_units[u];
}

// One unit of either width converted.
template <bool Upper, typename C>
constexpr C convert_one(C c) noexcept {
  // Casting through the unsigned type keeps the index in 0..255 where char is signed.
  if constexpr (sizeof(C) == 1) {
    return static_cast<C>(convert_byte<Upper>(static_cast<uint8_t>(c)));
  } else {
    return static_cast<C>(convert_unit<Upper>(static_cast<uint16_t>(c)));
  }
}

// Bounds of the letters to be changed, not of the result: 'a'..'z' for Upper, 'A'..'Z' otherwise.
template <bool Upper>
constexpr char first_letter = Upper ? 'a' : 'A';
template <bool Upper>
constexpr char last_letter = Upper ? 'z' : 'Z';

// Converts units one by one up to the page end or the terminator; true when
// the terminator was copied. In place, only changed units are written.
template <bool Upper, typename C>
ZUV_PAST_INLINE bool convert_to_page_end(const C* src, C* dst, std::size_t units, bool in_place) noexcept {
  // Each unit is read before its slot is written, so src and dst may be the same buffer. After a
  // false return `units` units are done and the caller goes on behind them.
  for (std::size_t k = 0; k < units; ++k) {
    const C c = src[k];
    const C converted = convert_one<Upper>(c);
    // The terminator converts to itself, so in place it is left unwritten; it is already there.
    if (!in_place || converted != c) dst[k] = converted;
    if (c == 0) return true;
  }
  return false;
}

// Stores the `units` low units of the block, then a zero unit.
ZUV_PAST_INLINE void store_head_bytes(char* dst, __m128i v, unsigned bytes) noexcept {
  // Splits a count of 0..15 into its binary parts, so no byte beyond the count is written. For 13
  // bytes it stores 8, then 4, then 1; after each store the register is shifted so that the next
  // byte to write is lowest.
  if (bytes & 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
    v = _mm_srli_si128(v, 8);
    dst += 8;
  }
  if (bytes & 4) {
    store32(dst, static_cast<uint32_t>(_mm_cvtsi128_si32(v)));
    v = _mm_srli_si128(v, 4);
    dst += 4;
  }
  if (bytes & 2) {
    store16(dst, static_cast<uint16_t>(_mm_cvtsi128_si32(v)));
    v = _mm_srli_si128(v, 2);
    dst += 2;
  }
  if (bytes & 1) {
    *dst = static_cast<char>(_mm_cvtsi128_si32(v));
  }
}

template <typename C>
ZUV_PAST_INLINE void store_head(C* dst, __m128i v, unsigned units) noexcept {
  // For UTF-16 the byte count is even, so the single-byte step never runs. The terminator is
  // stored separately because `units` counts just what precedes it; with 0 units it is the sole
  // write.
  store_head_bytes(reinterpret_cast<char*>(dst), v, units * static_cast<unsigned>(sizeof(C)));
  dst[units] = 0;
}

template <typename C>
ZUV_AVX2_INLINE void store_head256(C* dst, __m256i v, unsigned units) noexcept {
  unsigned bytes = units * static_cast<unsigned>(sizeof(C));
  __m128i low = _mm256_castsi256_si128(v);
  char* out = reinterpret_cast<char*>(dst);
  // Up to 31 bytes can precede the terminator. From 16 on, the low half is stored whole and the
  // upper half supplies the rest: 20 bytes are 16 from the low half, then 4 from the upper one.
  if (bytes & 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    low = _mm256_extracti128_si256(v, 1);
    out += 16;
  }
  store_head_bytes(out, low, bytes & 15);
  dst[units] = 0;
}

// --- Plain: one 64-bit load per eight bytes, a table lookup per unit.

template <bool Upper, typename C>
ZUV_PLAIN_VARIANT void case_plain(const C* src, C* dst) {
  using U = std::conditional_t<sizeof(C) == 1, uint8_t, uint16_t>;
  constexpr std::size_t per_word = 8 / sizeof(C);
  if (src == nullptr || dst == nullptr) return;
  for (std::size_t i = 0;; i += per_word) {
    // Here a whole word's worth of units is converted singly, running over the page end if the
    // text does. The next page is touched only once the units before it proved non-zero. The step
    // stays per_word, so the position is not realigned as in the block variants.
    if (crosses_page(src + i, 8)) {
      if (convert_to_page_end<Upper>(src + i, dst + i, per_word, false)) return;
      continue;
    }
    // The whole word is taken before any of its units is stored, which keeps conversion in place
    // correct.
    const uint64_t w = load64(src + i);
    for (unsigned k = 0; k < per_word; ++k) {
      // The lowest bits hold the unit at the lowest address, so k follows text order. For UTF-16,
      // k = 2 shifts by 32.
      const U c = static_cast<U>(w >> (8 * sizeof(C) * k));
      dst[i + k] = convert_one<Upper>(static_cast<C>(c));
      if (c == 0) return;
    }
  }
}

// --- Subtract-and-compare: SSE2 for bytes, SSE4.1 for units.

template <bool Upper>
ZUV_PAST_INLINE __m128i convert_sse2_bytes(__m128i v) noexcept {
  // An unsigned range test built from a minimum, as SSE2 has no unsigned byte compare. The
  // subtraction wraps, so everything outside the letters gives 26 or more. For Upper, 'c' gives 2
  // and is a letter; '{' gives 26 and 'A' gives 224, and both are left alone.
  const __m128i count = _mm_set1_epi8(26);
  const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(first_letter<Upper>));
  const __m128i not_letter = _mm_cmpeq_epi8(_mm_min_epu8(offset, count), count);
  // The and-not leaves 0x20 in letter positions and 0 elsewhere, so the xor flips the case of
  // letters alone.
  return _mm_xor_si128(v, _mm_andnot_si128(not_letter, _mm_set1_epi8(0x20)));
}

template <bool Upper>
ZUV_SSE41_INLINE __m128i convert_sse41_units(__m128i v) noexcept {
  // Same test as for bytes; the unsigned 16-bit minimum is what requires SSE4.1.
  const __m128i count = _mm_set1_epi16(26);
  const __m128i offset = _mm_sub_epi16(v, _mm_set1_epi16(first_letter<Upper>));
  const __m128i not_letter = _mm_cmpeq_epi16(_mm_min_epu16(offset, count), count);
  return _mm_xor_si128(v, _mm_andnot_si128(not_letter, _mm_set1_epi16(0x20)));
}

// Signed compares: units from 0x8000 count as below the first letter.
template <bool Upper>
ZUV_PAST_INLINE __m128i convert_sse2_units(__m128i v) noexcept {
  // SSE2 has a signed 16-bit compare but no unsigned minimum for units, hence two bounds tests.
  // 0x8041 is negative as a signed value, so it falls below the first letter and stays unchanged.
  const __m128i not_letter = _mm_or_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(last_letter<Upper>)),
                                          _mm_cmplt_epi16(v, _mm_set1_epi16(first_letter<Upper>)));
  return _mm_xor_si128(v, _mm_andnot_si128(not_letter, _mm_set1_epi16(0x20)));
}

template <bool Upper>
ZUV_SSE41_VARIANT void case_w_sse41(const char16_t* src, char16_t* dst) {
  if (src == nullptr || dst == nullptr) return;
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t i = 0;;) {
    if (crosses_page(src + i, 16)) {
      // char16_t text is two-byte aligned, so the rest of the page holds whole units and i lands
      // exactly on the next page's start.
      const std::size_t n = to_page_end(src + i) / 2;
      if (convert_to_page_end<Upper>(src + i, dst + i, n, false)) return;
      i += n;
      continue;
    }
    const __m128i v = convert_sse41_units<Upper>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    // Testing the converted block is as good as testing the source: letters turn into letters, so
    // a zero neither appears nor vanishes. The mask has two bits per unit, hence the halving
    // below: a terminator in unit 3 sets bits 6 and 7, and 6 / 2 is 3.
    const unsigned z = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)));
    if (z == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
      i += 8;
      continue;
    }
    store_head(dst + i, v, static_cast<unsigned>(std::countr_zero(z)) / 2);
    return;
  }
}

// The block is loaded before it is stored, so dst may equal src. A dst that starts slightly ahead
// of src would overwrite units not yet read.
template <bool Upper, typename C>
ZUV_SSE2_VARIANT void case_sse2(const C* src, C* dst) {
  if (src == nullptr || dst == nullptr) return;
  constexpr std::size_t per_block = 16 / sizeof(C);
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t i = 0;;) {
    // Only the source is checked against the page end. Stores need no such check, since they cover
    // nothing but the copied text and its terminator.
    if (crosses_page(src + i, 16)) {
      const std::size_t n = to_page_end(src + i) / sizeof(C);
      if (convert_to_page_end<Upper>(src + i, dst + i, n, false)) return;
      i += n;
      continue;
    }
    const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i v;
    unsigned z;
    if constexpr (sizeof(C) == 1) {
      v = convert_sse2_bytes<Upper>(loaded);
      z = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    } else {
      v = convert_sse2_units<Upper>(loaded);
      z = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)));
    }
    if (z == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
      i += per_block;
      continue;
    }
    // Dividing by the unit size turns the byte position in the mask into a unit count for both
    // widths.
    store_head(dst + i, v, static_cast<unsigned>(std::countr_zero(z)) / static_cast<unsigned>(sizeof(C)));
    return;
  }
}

// --- String compare (SSE4.2): the ranges compare marks the letters before the
// terminator; in place, only blocks with letters are written back and the
// last block only at its letters.

template <bool Upper, typename C>
ZUV_SSE42_VARIANT void case_sse42(const C* src, C* dst) {
  if (src == nullptr || dst == nullptr) return;
  constexpr bool bytes = sizeof(C) == 1;
  constexpr std::size_t per_block = 16 / sizeof(C);
  // The compare treats the first zero of the text block as its end, so letters behind the
  // terminator are not marked. The unit mask widens each mark to a full byte or 16-bit unit, ready
  // to be combined with case_bit.
  constexpr int letters_mode =
      (bytes ? _SIDD_UBYTE_OPS : _SIDD_UWORD_OPS) | _SIDD_CMP_RANGES | _SIDD_POSITIVE_POLARITY | _SIDD_UNIT_MASK;
  constexpr int length_mode = (bytes ? _SIDD_UBYTE_OPS : _SIDD_UWORD_OPS) | _SIDD_CMP_EQUAL_EACH;
  // One pair of bounds, lower first, repeated through the register. For upper-casing bytes the
  // pattern is 0x7A61, which lies in memory as 'a', 'z'. Filling the register matters because a
  // zero in it would end the list of ranges.
  const __m128i range = bytes ? _mm_set1_epi16(static_cast<short>((last_letter<Upper> << 8) | first_letter<Upper>))
                              : _mm_set1_epi32((last_letter<Upper> << 16) | first_letter<Upper>);
  const __m128i case_bit = bytes ? _mm_set1_epi8(0x20) : _mm_set1_epi16(0x20);
  const __m128i zero = _mm_setzero_si128();
  const bool in_place = src == dst;
  for (std::size_t i = 0;;) {
    if (crosses_page(src + i, 16)) {
      const std::size_t n = to_page_end(src + i) / sizeof(C);
      if (convert_to_page_end<Upper>(src + i, dst + i, n, in_place)) return;
      i += n;
      continue;
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i letters = _mm_cmpistrm(range, v, letters_mode);
    const __m128i converted = _mm_xor_si128(v, _mm_and_si128(letters, case_bit));
    const bool has_letters = !_mm_testz_si128(letters, letters);
    // This flag tells whether v, the second operand, contains a terminator; it does not depend on
    // letters being found.
    if (!_mm_cmpistrz(range, v, letters_mode)) {
      // In place, a block without letters already holds its result, so its memory is not written.
      if (!in_place || has_letters) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), converted);
      i += per_block;
      continue;
    }
    if (in_place) {
      // Writes just the bytes whose mask is set. The terminator and what follows it are never
      // marked, so they keep their contents and no zero has to be stored.
      if (has_letters) _mm_maskmoveu_si128(converted, letters, reinterpret_cast<char*>(dst + i));
      return;
    }
    // The all-zero operand counts as an empty string. Equal-each matches a position where both
    // strings have ended, so the first match is the terminator's index: for "ab" it is 2. The
    // index is already in units and needs no division.
    store_head(dst + i, converted, static_cast<unsigned>(_mm_cmpistri(zero, v, length_mode)));
    return;
  }
}

// --- AVX2 forms: the subtract-and-compare scheme on 32-byte blocks.

template <bool Upper, typename C>
ZUV_AVX2_VARIANT void case_avx2(const C* src, C* dst) {
  if (src == nullptr || dst == nullptr) return;
  constexpr bool bytes = sizeof(C) == 1;
  constexpr std::size_t per_block = 32 / sizeof(C);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i first = bytes ? _mm256_set1_epi8(first_letter<Upper>) : _mm256_set1_epi16(first_letter<Upper>);
  const __m256i count = bytes ? _mm256_set1_epi8(26) : _mm256_set1_epi16(26);
  const __m256i case_bit = bytes ? _mm256_set1_epi8(0x20) : _mm256_set1_epi16(0x20);
  for (std::size_t i = 0;;) {
    // After the stretch to the page end, i stands at a page start, and 32-byte steps from there
    // meet the following page boundary exactly.
    if (crosses_page(src + i, 32)) {
      const std::size_t n = to_page_end(src + i) / sizeof(C);
      if (convert_to_page_end<Upper>(src + i, dst + i, n, false)) return;
      i += n;
      continue;
    }
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    __m256i not_letter;
    unsigned z;
    if constexpr (bytes) {
      // Same wrapped subtraction and unsigned minimum as in the 16-byte forms: an offset of 26 or
      // more means no letter.
      not_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_sub_epi8(v, first), count), count);
      v = _mm256_xor_si256(v, _mm256_andnot_si256(not_letter, case_bit));
      z = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)));
    } else {
      not_letter = _mm256_cmpeq_epi16(_mm256_min_epu16(_mm256_sub_epi16(v, first), count), count);
      v = _mm256_xor_si256(v, _mm256_andnot_si256(not_letter, case_bit));
      z = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, zero)));
    }
    if (z == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
      i += per_block;
      continue;
    }
    // A UTF-16 terminator in unit 10 first shows at mask bit 20; 20 / 2 gives 10 units, which
    // store_head256 writes as 16 + 4 bytes.
    store_head256(dst + i, v, static_cast<unsigned>(std::countr_zero(z)) / static_cast<unsigned>(sizeof(C)));
    return;
  }
}

}  // namespace

// The named variants fix the target case by the template argument and take the unit width from the
// pointer type.
void strcpy_upper_a_plain(const char* s, char* d) { case_plain<true>(s, d); }
void strcpy_lower_a_plain(const char* s, char* d) { case_plain<false>(s, d); }
void strcpy_upper_w_plain(const char16_t* s, char16_t* d) { case_plain<true>(s, d); }
void strcpy_lower_w_plain(const char16_t* s, char16_t* d) { case_plain<false>(s, d); }

void strcpy_upper_a_sse2(const char* s, char* d) { case_sse2<true>(s, d); }
void strcpy_lower_a_sse2(const char* s, char* d) { case_sse2<false>(s, d); }
void strcpy_upper_w_sse2(const char16_t* s, char16_t* d) { case_sse2<true>(s, d); }
void strcpy_lower_w_sse2(const char16_t* s, char16_t* d) { case_sse2<false>(s, d); }

// UTF-16 alone has an SSE4.1 form, because the byte scheme needs nothing beyond SSE2.
void strcpy_upper_w_sse41(const char16_t* s, char16_t* d) { case_w_sse41<true>(s, d); }
void strcpy_lower_w_sse41(const char16_t* s, char16_t* d) { case_w_sse41<false>(s, d); }

// These may run only on a processor with SSE4.2; the functions themselves do not check.
void strcpy_upper_a_sse42(const char* s, char* d) { case_sse42<true>(s, d); }
void strcpy_lower_a_sse42(const char* s, char* d) { case_sse42<false>(s, d); }
void strcpy_upper_w_sse42(const char16_t* s, char16_t* d) { case_sse42<true>(s, d); }
void strcpy_lower_w_sse42(const char16_t* s, char16_t* d) { case_sse42<false>(s, d); }

// Likewise these need AVX2, and the choice must be made before the call.
void strcpy_upper_a_avx2(const char* s, char* d) { case_avx2<true>(s, d); }
void strcpy_lower_a_avx2(const char* s, char* d) { case_avx2<false>(s, d); }
void strcpy_upper_w_avx2(const char16_t* s, char16_t* d) { case_avx2<true>(s, d); }
void strcpy_lower_w_avx2(const char16_t* s, char16_t* d) { case_avx2<false>(s, d); }

}  // namespace zuv::strprim
