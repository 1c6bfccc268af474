// String comparison: exact and ASCII-folded, zero-terminated and over n units,
// 8-bit, UTF-16, and 8-bit against UTF-16.
//
// Block variants load both texts unaligned from their starts. Before a block
// could reach into the next page of either text, that stretch is compared
// unit by unit instead, which stops at the terminator.
#include <bit>
#include <cstring>

#include "core/primitives/string_primitives_internal.h"
#include "core/primitives/string_primitives_variants.h"

namespace zuv::strprim {

namespace {

template <typename C>
constexpr uint32_t unit(C c) noexcept {
  if constexpr (sizeof(C) == 1) {
    return static_cast<uint8_t>(c);
  } else {
    return static_cast<uint16_t>(c);
  }
}

// A null pointer stands for the empty text; the first unit is taken as stored.
// True when the result is known without reading further.
template <typename A, typename B>
bool null_rule(const A* a, const B* b, int64_t& result) noexcept {
  if (a == nullptr && b == nullptr) {
    result = 0;
    return true;
  }
  if (a == nullptr) {
    result = -static_cast<int64_t>(unit(b[0]));
    return true;
  }
  if (b == nullptr) {
    result = static_cast<int64_t>(unit(a[0]));
    return true;
  }
  return false;
}

template <typename C>
bool same_or_null(const C* a, const C* b, int64_t& result) noexcept {
  if (a == b) {
    result = 0;
    return true;
  }
  return null_rule(a, b, result);
}

// Compares `count` units from a and b one by one (folded when `Fold`). True
// when the result is known (a difference or the common terminator).
template <bool Fold, typename A, typename B>
ZUV_PAST_INLINE bool units_differ(const A* a, const B* b, std::size_t count, int64_t& result) noexcept {
  for (std::size_t k = 0; k < count; ++k) {
    uint32_t c = unit(a[k]);
    uint32_t d = unit(b[k]);
    if constexpr (Fold) {
      c = fold_unit(c);
      d = fold_unit(d);
    }
    if (c != d) {
      result = static_cast<int64_t>(c) - static_cast<int64_t>(d);
      return true;
    }
    if (c == 0) {
      result = 0;
      return true;
    }
  }
  return false;
}

// Keeps the units (bytes or 16-bit units) of a word up to and including its
// first zero one; `ended` tells whether there was one.
template <unsigned UnitBits>
ZUV_PAST_INLINE uint64_t cut_after_zero(uint64_t w, uint64_t zeros, bool& ended) noexcept {
  if (zeros == 0) return w;
  ended = true;
  // The bits up to the end of the zero's unit.
  const unsigned keep = (static_cast<unsigned>(std::countr_zero(zeros)) | (UnitBits - 1)) + 1;
  return keep >= 64 ? w : w & ((uint64_t{1} << keep) - 1);
}

// The word tricks for the unit type C: 8-bit text in bytes, UTF-16 in units.
template <typename C>
constexpr uint64_t zeros_in_word(uint64_t x) noexcept {
  return sizeof(C) == 1 ? zero_bytes(x) : zero_units(x);
}

template <typename C>
constexpr uint64_t fold_word(uint64_t x) noexcept {
  return sizeof(C) == 1 ? fold_word_bytes(x) : fold_word_units(x);
}

// The difference of the first differing units of two unequal words.
template <unsigned UnitBits>
int64_t word_difference(uint64_t x, uint64_t y) noexcept {
  const unsigned at = static_cast<unsigned>(std::countr_zero(x ^ y)) / UnitBits * UnitBits;
  constexpr uint64_t mask = (uint64_t{1} << UnitBits) - 1;
  return static_cast<int64_t>((x >> at) & mask) - static_cast<int64_t>((y >> at) & mask);
}

inline __m128i range_az_bytes() noexcept { return _mm_setr_epi8('a', 'z', 'a', 'z', 'a', 'z', 'a', 'z', 'a', 'z', 'a', 'z', 'a', 'z', 'a', 'z'); }
inline __m128i range_az_units() noexcept { return _mm_setr_epi16('a', 'z', 'a', 'z', 'a', 'z', 'a', 'z'); }

constexpr int fold_bytes_mode = _SIDD_UBYTE_OPS | _SIDD_CMP_RANGES | _SIDD_MASKED_POSITIVE_POLARITY | _SIDD_UNIT_MASK;
constexpr int fold_units_mode = _SIDD_UWORD_OPS | _SIDD_CMP_RANGES | _SIDD_MASKED_POSITIVE_POLARITY | _SIDD_UNIT_MASK;
constexpr int differ_bytes_mode = _SIDD_UBYTE_OPS | _SIDD_CMP_EQUAL_EACH | _SIDD_NEGATIVE_POLARITY;
constexpr int differ_units_mode = _SIDD_UWORD_OPS | _SIDD_CMP_EQUAL_EACH | _SIDD_NEGATIVE_POLARITY;

// 'a'..'z' of the block (before its terminator) turned into 'A'..'Z'.
ZUV_SSE42_INLINE __m128i fold_block_bytes(__m128i v) noexcept {
  const __m128i letters = _mm_cmpistrm(range_az_bytes(), v, fold_bytes_mode);
  return _mm_xor_si128(v, _mm_and_si128(letters, _mm_set1_epi8(0x20)));
}
ZUV_SSE42_INLINE __m128i fold_block_units(__m128i v) noexcept {
  const __m128i letters = _mm_cmpistrm(range_az_units(), v, fold_units_mode);
  return _mm_xor_si128(v, _mm_and_si128(letters, _mm_set1_epi16(0x20)));
}

template <typename C>
ZUV_SSE42_INLINE __m128i fold_block(__m128i v) noexcept {
  if constexpr (sizeof(C) == 1) {
    return fold_block_bytes(v);
  } else {
    return fold_block_units(v);
  }
}

template <typename C>
constexpr int differ_mode = sizeof(C) == 1 ? differ_bytes_mode : differ_units_mode;

ZUV_PAST_INLINE __m128i loadu(const void* p) noexcept { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// One implicit-length string compare giving the index and both flags at once:
// `marked` (carry) when a position is marked, `b_ended` (zero) when b ends in
// the block.
template <int Mode>
ZUV_SSE42_INLINE unsigned string_compare(__m128i a, __m128i b, bool& marked, bool& b_ended) noexcept {
  unsigned index;
  asm("pcmpistri %[mode], %[b], %[a]"
      : "=c"(index), "=@ccc"(marked), "=@ccz"(b_ended)
      : [a] "x"(a), [b] "x"(b), [mode] "i"(Mode));
  return index;
}

// Bytes that can be read from both a and b before either page ends.
ZUV_PAST_INLINE std::size_t common_room(const void* a, const void* b) noexcept {
  const std::size_t ra = to_page_end(a);
  const std::size_t rb = to_page_end(b);
  return ra < rb ? ra : rb;
}

// --- Zero-terminated, plain: eight bytes at a time.

template <bool Fold, typename C>
ZUV_PLAIN_VARIANT int64_t compare_words(const C* a, const C* b) {
  constexpr unsigned bits = 8 * sizeof(C);
  constexpr std::size_t per_word = 8 / sizeof(C);
  int64_t result;
  if (same_or_null(a, b, result)) return result;
  for (std::size_t i = 0;;) {
    const std::size_t room = common_room(a + i, b + i);
    if (room < 8) {
      if (units_differ<Fold>(a + i, b + i, per_word, result)) return result;
      i += per_word;
      continue;
    }
    for (const std::size_t stop = i + room / 8 * per_word; i < stop; i += per_word) {
      uint64_t x = load64(a + i);
      uint64_t y = load64(b + i);
      if constexpr (!Fold) {
        if (x == y) {
          if (zeros_in_word<C>(x) != 0) return 0;
          continue;
        }
        if (units_differ<false>(a + i, b + i, per_word, result)) return result;
      } else {
        bool ended = false;
        x = cut_after_zero<bits>(x, zeros_in_word<C>(x), ended);
        y = cut_after_zero<bits>(y, zeros_in_word<C>(y), ended);
        if (x != y) {
          x = fold_word<C>(x);
          y = fold_word<C>(y);
          if (x != y) return word_difference<bits>(x, y);
        }
        if (ended) return 0;
      }
    }
  }
}

// --- Zero-terminated, SSE4.2: sixteen bytes at a time with the string compare.

template <bool Fold, typename C>
ZUV_SSE42_VARIANT int64_t compare_blocks(const C* a, const C* b) {
  constexpr std::size_t per_block = 16 / sizeof(C);
  int64_t result;
  if (same_or_null(a, b, result)) return result;
  for (std::size_t i = 0;;) {
    const std::size_t room = common_room(a + i, b + i);
    if (room < 16) {
      if (units_differ<Fold>(a + i, b + i, per_block, result)) return result;
      i += per_block;
      continue;
    }
    for (const std::size_t stop = i + room / 16 * per_block; i < stop; i += per_block) {
      __m128i x = loadu(a + i);
      __m128i y = loadu(b + i);
      if constexpr (Fold) {
        x = fold_block<C>(x);
        y = fold_block<C>(y);
      }
      bool marked;
      bool b_ended;
      const unsigned k = string_compare<differ_mode<C>>(x, y, marked, b_ended);
      if (marked) {
        uint32_t c = unit(a[i + k]);
        uint32_t d = unit(b[i + k]);
        if constexpr (Fold) {
          c = fold_unit(c);
          d = fold_unit(d);
        }
        return static_cast<int64_t>(c) - static_cast<int64_t>(d);
      }
      if (b_ended) return 0;
    }
  }
}

// --- 8-bit against UTF-16.

template <bool Fold>
int64_t compare_a_w_plain(const char* a, const char16_t* b) {
  int64_t result;
  if (null_rule(a, b, result)) return result;
  for (std::size_t i = 0;; i += 16) {
    if (units_differ<Fold>(a + i, b + i, 16, result)) return result;
  }
}

template <bool Fold>
ZUV_SSE42_VARIANT int64_t compare_a_w_sse42(const char* a, const char16_t* b) {
  int64_t result;
  if (null_rule(a, b, result)) return result;
  for (std::size_t i = 0;; i += 8) {
    if (crosses_page(a + i, 8) || crosses_page(b + i, 16)) {
      if (units_differ<Fold>(a + i, b + i, 8, result)) return result;
      continue;
    }
    __m128i x = _mm_cvtepu8_epi16(_mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(a + i))));
    __m128i y = loadu(b + i);
    if constexpr (Fold) {
      x = fold_block_units(x);
      y = fold_block_units(y);
    }
    bool marked;
    bool b_ended;
    const unsigned k = string_compare<differ_units_mode>(x, y, marked, b_ended);
    if (marked) {
      uint32_t c = unit(a[i + k]);
      uint32_t d = unit(b[i + k]);
      if constexpr (Fold) {
        c = fold_unit(c);
        d = fold_unit(d);
      }
      return static_cast<int64_t>(c) - static_cast<int64_t>(d);
    }
    if (b_ended) return 0;
  }
}

// --- Exactly n units. Whole words while eight bytes remain, then the rest
// unit by unit: nothing past the n units is read.

template <bool Fold, typename C>
int64_t compare_n_plain(const C* a, const C* b, std::size_t n) {
  constexpr std::size_t per_word = 8 / sizeof(C);
  int64_t result;
  if (n == 0) return 0;
  if constexpr (Fold) {
    if (same_or_null(a, b, result)) return result;
  } else {
    if (a == b) return 0;
  }
  std::size_t i = 0;
  for (; n - i >= per_word; i += per_word) {
    uint64_t x = load64(a + i);
    uint64_t y = load64(b + i);
    if (x == y) continue;
    if constexpr (Fold) {
      x = fold_word<C>(x);
      y = fold_word<C>(y);
      if (x == y) continue;
    }
    return word_difference<8 * sizeof(C)>(x, y);
  }
  for (; i < n; ++i) {
    uint32_t c = unit(a[i]);
    uint32_t d = unit(b[i]);
    if constexpr (Fold) {
      c = fold_unit(c);
      d = fold_unit(d);
    }
    if (c != d) return static_cast<int64_t>(c) - static_cast<int64_t>(d);
  }
  return 0;
}

}  // namespace

int64_t strcmp_a_plain(const char* a, const char* b) { return compare_words<false>(a, b); }
int64_t strcmp_w_plain(const char16_t* a, const char16_t* b) { return compare_words<false>(a, b); }
int64_t strcmp_text_a_plain(const char* a, const char* b) { return compare_words<true>(a, b); }
int64_t strcmp_text_w_plain(const char16_t* a, const char16_t* b) { return compare_words<true>(a, b); }

int64_t strcmp_a_sse42(const char* a, const char* b) { return compare_blocks<false>(a, b); }
int64_t strcmp_w_sse42(const char16_t* a, const char16_t* b) { return compare_blocks<false>(a, b); }
int64_t strcmp_text_a_sse42(const char* a, const char* b) { return compare_blocks<true>(a, b); }
int64_t strcmp_text_w_sse42(const char16_t* a, const char16_t* b) { return compare_blocks<true>(a, b); }

int64_t strcmp_a_w_plain(const char* a, const char16_t* b) { return compare_a_w_plain<false>(a, b); }
int64_t strcmp_text_a_w_plain(const char* a, const char16_t* b) { return compare_a_w_plain<true>(a, b); }
int64_t strcmp_a_w_sse42(const char* a, const char16_t* b) { return compare_a_w_sse42<false>(a, b); }
int64_t strcmp_text_a_w_sse42(const char* a, const char16_t* b) { return compare_a_w_sse42<true>(a, b); }

int64_t strncmp_a_plain(const char* a, const char* b, std::size_t n) { return compare_n_plain<false>(a, b, n); }
int64_t strncmp_w_plain(const char16_t* a, const char16_t* b, std::size_t n) {
  return compare_n_plain<false>(a, b, n);
}
int64_t strncmp_text_a_plain(const char* a, const char* b, std::size_t n) {
  return compare_n_plain<true>(a, b, n);
}
int64_t strncmp_text_w_plain(const char16_t* a, const char16_t* b, std::size_t n) {
  return compare_n_plain<true>(a, b, n);
}

// Sixteen bytes at a time with the explicit-length compares. A last block of
// fewer than 16 bytes that would reach into the next page is copied first.
ZUV_SSE42_VARIANT int64_t strncmp_text_a_sse42(const char* a, const char* b, std::size_t n) {
  if (n == 0) return 0;
  int64_t result;
  if (same_or_null(a, b, result)) return result;
  const __m128i range = range_az_bytes();
  const __m128i case_bit = _mm_set1_epi8(0x20);
  constexpr int fold_mode = _SIDD_UBYTE_OPS | _SIDD_CMP_RANGES | _SIDD_MASKED_POSITIVE_POLARITY | _SIDD_UNIT_MASK;
  for (std::size_t i = 0; i < n; i += 16) {
    const int len = n - i >= 16 ? 16 : static_cast<int>(n - i);
    __m128i x;
    __m128i y;
    if (len < 16 && crosses_page(a + i, 16)) {
      alignas(16) char tail[16] = {};
      std::memcpy(tail, a + i, static_cast<std::size_t>(len));
      x = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    } else {
      x = loadu(a + i);
    }
    if (len < 16 && crosses_page(b + i, 16)) {
      alignas(16) char tail[16] = {};
      std::memcpy(tail, b + i, static_cast<std::size_t>(len));
      y = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    } else {
      y = loadu(b + i);
    }
    x = _mm_xor_si128(x, _mm_and_si128(_mm_cmpestrm(range, 16, x, len, fold_mode), case_bit));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_cmpestrm(range, 16, y, len, fold_mode), case_bit));
    if (_mm_cmpestrc(x, len, y, len, differ_bytes_mode)) {
      const unsigned k = static_cast<unsigned>(_mm_cmpestri(x, len, y, len, differ_bytes_mode));
      return static_cast<int64_t>(fold_unit(unit(a[i + k]))) - static_cast<int64_t>(fold_unit(unit(b[i + k])));
    }
  }
  return 0;
}

}  // namespace zuv::strprim
