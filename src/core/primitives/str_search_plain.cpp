// Scalar variants of the search primitives: they run on every processor and
// serve as the reference that the vector variants must agree with.
#include <cstdint>

#include "core/primitives/str_search_variants.h"

namespace zuv::strprim {

namespace {

// Plain char may be signed, so 8-bit units pass through unsigned char first: the byte 0xE1 becomes
// 0xE1 and not 0xFFFFFFE1.
template <class U>
inline unsigned unit(U u) {
  if constexpr (sizeof(U) == 1) return static_cast<unsigned char>(u);
  return static_cast<unsigned>(u);
}

// 'a'..'z' become 'A'..'Z'; every other value stays.
template <class U>
inline unsigned upper(U u) {
  const unsigned v = unit(u);
  // One unsigned compare tests both bounds, because a value below 'a' wraps to a huge number. 'z'
  // gives 0x7A - 0x61 = 0x19 and becomes 0x5A; '{' gives 0x1A and stays.
  return v - 0x61u <= 0x19u ? v - 0x20u : v;
}
// 'A'..'Z' become 'a'..'z'; every other value stays.
template <class U>
inline unsigned lower(U u) {
  const unsigned v = unit(u);
  return v - 0x41u <= 0x19u ? v + 0x20u : v;
}

// The form in which strstr_plain and pos_plain compare units. Both sides of a comparison must use
// the same Fold.
template <bool Fold, class U>
inline unsigned key(U u) {
  return Fold ? upper(u) : unit(u);
}

// Tries the starts from left to right and returns the first full match, or null if there is none
// or an operand is null. An empty needle matches at the haystack's start.
template <class U, bool Fold>
const U* strstr_plain(const U* haystack, const U* needle) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  if (needle[0] == 0) return haystack;
  const unsigned first = key<Fold>(needle[0]);
  // A one-unit needle needs no verification: the first equal unit is the answer.
  if (needle[1] == 0) {
    for (const U* h = haystack; *h != 0; ++h) {
      if (key<Fold>(*h) == first) return h;
    }
    return nullptr;
  }
  for (const U* h = haystack; *h != 0; ++h) {
    if (key<Fold>(*h) != first) continue;
    for (size_t k = 1;; ++k) {
      // Tested before the haystack's end, so that a match ending right at the terminator counts:
      // "ab" in "xab" reaches k = 2 with both units zero.
      if (needle[k] == 0) return h;
      // Past the haystack's end no later start can hold the needle either.
      if (h[k] == 0) return nullptr;
      // Leaves the inner loop only. The search resumes one unit after the failed start, so
      // overlapping starts are tried too, as with "aab" in "aaab".
      if (key<Fold>(h[k]) != key<Fold>(needle[k])) break;
    }
  }
  return nullptr;
}

// The loop ends before the set's terminator is compared, so zero is never a member and an empty
// set has no members.
template <class U>
inline bool in_set(U c, const U* set) {
  for (const U* s = set; *s != 0; ++s) {
    if (*s == c) return true;
  }
  return false;
}

template <class U>
const U* any_of_plain(const U* text, const U* set) {
  if (text == nullptr || set == nullptr) return nullptr;
  for (const U* t = text; *t != 0; ++t) {
    if (in_set(*t, set)) return t;
  }
  return nullptr;
}

// Turns the pointer of any_of_plain into a zero-based index: "hello" with the set "lo" gives 2. A
// null operand gives -1, just like a text without a hit.
template <class U>
ptrdiff_t index_of_any_plain(const U* text, const U* set) {
  const U* hit = any_of_plain(text, set);
  return hit == nullptr ? -1 : hit - text;
}

// Returns 1 or 0. Folding goes to lower case here but to upper case in key; both treat the same
// pairs of units as equal.
template <class U, bool Fold>
int starts_with_plain(const U* text, const U* prefix) {
  if (text == nullptr || prefix == nullptr) return 0;
  for (size_t i = 0;; ++i) {
    // Tested before the text's end, so an empty prefix, or one equal to the whole text, gives 1.
    if (prefix[i] == 0) return 1;
    if (text[i] == 0) return 0;
    if (Fold ? lower(text[i]) != lower(prefix[i]) : text[i] != prefix[i]) return 0;
  }
}

// One loop serves both directions: it runs while membership equals Members. Both operands must be
// non-null. With an empty set the result is 0 for Members and the text's length otherwise.
template <class U, bool Members>
size_t span_plain(const U* text, const U* set) {
  size_t n = 0;
  while (text[n] != 0 && in_set(text[n], set) == Members) ++n;
  return n;
}

template <class U>
const U* strchr_plain(const U* text, int c) {
  if (text == nullptr) return nullptr;
  // The cast drops the high bits of c: in 8-bit text 0x141 looks for 0x41.
  const U wanted = static_cast<U>(c);
  for (const U* t = text;; ++t) {
    // Compared before the end test, so that c = 0 finds the terminator itself.
    if (*t == wanted) return t;
    if (*t == 0) return nullptr;
  }
}

template <class U>
const U* strrchr_plain(const U* text, int c) {
  if (text == nullptr) return nullptr;
  const U wanted = static_cast<U>(c);
  const U* last = nullptr;
  for (const U* t = text;; ++t) {
    // This order lets c = 0 return the terminator, as in strchr_plain.
    if (*t == wanted) last = t;
    if (*t == 0) return last;
  }
}

// Counted text: a zero unit is ordinary data. The result is zero-based from the beginning of the
// text, not from start, and a start at or past the end gives -1.
template <class U>
ptrdiff_t index_of_char_plain(int c, std::basic_string_view<U> text, size_t start) {
  const U wanted = static_cast<U>(c);
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == wanted) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

template <class U>
ptrdiff_t last_index_of_char_plain(int c, std::basic_string_view<U> text) {
  const U wanted = static_cast<U>(c);
  // i is the one-based position and the unit read is i - 1, so the unsigned counter stops at 0
  // without wrapping. For 'a' in "abca" the result is 4; 0 means not found.
  for (size_t i = text.size(); i > 0; --i) {
    if (text[i - 1] == wanted) return static_cast<ptrdiff_t>(i);
  }
  return 0;
}

// Offset and result are one-based, and 0 means not found, also for an empty operand or an offset
// below 1.
template <class U, bool Fold>
ptrdiff_t pos_plain(std::basic_string_view<U> pattern, std::basic_string_view<U> text, ptrdiff_t offset) {
  if (text.empty() || pattern.empty() || offset < 1) return 0;
  const size_t m = pattern.size();
  const size_t first = static_cast<size_t>(offset) - 1;
  // The first test keeps the subtraction in the second from wrapping. With 5 units of text, a
  // pattern of 2 and offset 5, first is 4 and one unit is left, so the result is 0.
  if (first > text.size() || text.size() - first < m) return 0;
  // Last zero-based start that still has room for the pattern; it cannot wrap, since the line
  // above ensures m <= text.size().
  const size_t last = text.size() - m;
  const unsigned p0 = key<Fold>(pattern[0]);
  for (size_t c = first; c <= last; ++c) {
    if (key<Fold>(text[c]) != p0) continue;
    size_t k = 1;
    while (k < m && key<Fold>(text[c + k]) == key<Fold>(pattern[k])) ++k;
    if (k == m) return static_cast<ptrdiff_t>(c + 1);
  }
  return 0;
}

}  // namespace

const char* strstr_a_plain(const char* haystack, const char* needle) noexcept {
  return strstr_plain<char, false>(haystack, needle);
}
const char16_t* strstr_w_plain(const char16_t* haystack, const char16_t* needle) noexcept {
  return strstr_plain<char16_t, false>(haystack, needle);
}
// The "text" variants differ from the plain pair above in Fold alone: ASCII letters match in
// either case.
const char* strstr_text_a_plain(const char* haystack, const char* needle) noexcept {
  return strstr_plain<char, true>(haystack, needle);
}
const char16_t* strstr_text_w_plain(const char16_t* haystack, const char16_t* needle) noexcept {
  return strstr_plain<char16_t, true>(haystack, needle);
}

ptrdiff_t index_of_any_a_plain(const char* text, const char* set) noexcept {
  return index_of_any_plain(text, set);
}
ptrdiff_t index_of_any_w_plain(const char16_t* text, const char16_t* set) noexcept {
  return index_of_any_plain(text, set);
}
const char* strpbrk_a_plain(const char* text, const char* set) noexcept { return any_of_plain(text, set); }
const char16_t* strpbrk_w_plain(const char16_t* text, const char16_t* set) noexcept {
  return any_of_plain(text, set);
}

int starts_with_a_plain(const char* text, const char* prefix) noexcept {
  return starts_with_plain<char, false>(text, prefix);
}
int starts_with_w_plain(const char16_t* text, const char16_t* prefix) noexcept {
  return starts_with_plain<char16_t, false>(text, prefix);
}
int starts_with_text_a_plain(const char* text, const char* prefix) noexcept {
  return starts_with_plain<char, true>(text, prefix);
}
int starts_with_text_w_plain(const char16_t* text, const char16_t* prefix) noexcept {
  return starts_with_plain<char16_t, true>(text, prefix);
}

size_t strspn_a_plain(const char* text, const char* set) noexcept { return span_plain<char, true>(text, set); }
size_t strspn_w_plain(const char16_t* text, const char16_t* set) noexcept {
  return span_plain<char16_t, true>(text, set);
}
size_t strcspn_a_plain(const char* text, const char* set) noexcept { return span_plain<char, false>(text, set); }
size_t strcspn_w_plain(const char16_t* text, const char16_t* set) noexcept {
  return span_plain<char16_t, false>(text, set);
}

const char* strchr_a_plain(const char* text, int c) noexcept { return strchr_plain(text, c); }
const char16_t* strchr_w_plain(const char16_t* text, int c) noexcept { return strchr_plain(text, c); }
const char* strrchr_a_plain(const char* text, int c) noexcept { return strrchr_plain(text, c); }
const char16_t* strrchr_w_plain(const char16_t* text, int c) noexcept { return strrchr_plain(text, c); }

ptrdiff_t index_of_char_a_plain(int c, std::string_view text, size_t start) noexcept {
  return index_of_char_plain(c, text, start);
}
ptrdiff_t index_of_char_w_plain(int c, std::u16string_view text, size_t start) noexcept {
  return index_of_char_plain(c, text, start);
}
// One-based with 0 for no hit, unlike index_of_char_a_plain, which is zero-based with -1.
ptrdiff_t last_index_of_char_a_plain(int c, std::string_view text) noexcept {
  return last_index_of_char_plain(c, text);
}
ptrdiff_t last_index_of_char_w_plain(int c, std::u16string_view text) noexcept {
  return last_index_of_char_plain(c, text);
}

ptrdiff_t pos_a_plain(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_plain<char, false>(pattern, text, offset);
}
ptrdiff_t pos_w_plain(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_plain<char16_t, false>(pattern, text, offset);
}
ptrdiff_t pos_text_a_plain(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_plain<char, true>(pattern, text, offset);
}
ptrdiff_t pos_text_w_plain(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_plain<char16_t, true>(pattern, text, offset);
}

}  // namespace zuv::strprim
