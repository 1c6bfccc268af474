// SSE2 variants of the search primitives: the loops of str_search_vector.inc
// over 16-byte blocks, and the character index.
#include <emmintrin.h>

#include "core/primitives/str_search_simd.h"
#include "core/primitives/str_search_variants.h"

namespace zuv::strprim {

using namespace search_simd;

namespace {

template <class U>
struct Sse2 {
  using vec = __m128i;
  static constexpr unsigned kBytes = 16;
  ZUV_SEARCH_INLINE vec zero() { return _mm_setzero_si128(); }
  ZUV_SEARCH_INLINE vec splat(unsigned u) { return splat16<U>(u); }
  ZUV_SEARCH_INLINE unsigned eq_mask(vec a, vec b) { return eq_mask16<U>(a, b); }
  ZUV_SEARCH_INLINE vec fold(vec v) { return fold16_sse2<U>(v); }
  ZUV_SEARCH_INLINE vec load_zt(const U* p) { return load16_zt(p); }
  ZUV_SEARCH_INLINE vec load_cnt(const U* p, const U* end) { return load16_cnt(p, end); }
};

#define ZUV_SEARCH_KERNEL_FN ZUV_SEARCH_FN
#include "core/primitives/str_search_vector.inc"
#undef ZUV_SEARCH_KERNEL_FN

// An empty needle is found at the start of the haystack.
template <class U, bool Fold>
ZUV_SEARCH_FN const U* strstr_sse2(const U* haystack, const U* needle) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  if (needle[0] == 0) return haystack;
  return strstr_vector<Sse2, U, Fold>(haystack, needle);
}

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
      return at < end ? at - text : -1;
    }
  }
  return -1;
}

inline const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
inline const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

}  // namespace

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
  return pos_vector<Sse2, unsigned char, unsigned char, false>(bytes(pattern), pattern.size(), bytes(text), text.size(),
                                                               offset);
}
ptrdiff_t pos_w_sse2(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_vector<Sse2, char16_t, char16_t, false>(pattern.data(), pattern.size(), text.data(), text.size(), offset);
}
ptrdiff_t pos_text_a_sse2(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_vector<Sse2, unsigned char, unsigned char, true>(bytes(pattern), pattern.size(), bytes(text), text.size(),
                                                              offset);
}
ptrdiff_t pos_text_w_sse2(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_vector<Sse2, char16_t, char16_t, true>(pattern.data(), pattern.size(), text.data(), text.size(), offset);
}
ptrdiff_t pos_a_in_w_plain(std::string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_vector<Sse2, unsigned char, char16_t, false>(bytes(pattern), pattern.size(), text.data(), text.size(),
                                                          offset);
}
ptrdiff_t pos_w_in_a_plain(std::u16string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_vector<Sse2, char16_t, unsigned char, false>(pattern.data(), pattern.size(), bytes(text), text.size(),
                                                          offset);
}

}  // namespace zuv::strprim
