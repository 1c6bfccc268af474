// Search primitives on 8-bit and UTF-16 text: substrings, character sets,
// spans, single characters and substring positions.
//
// Each routine is an entry point that picks its fastest variant for this
// processor at its first call and keeps it. `_a` routines take 8-bit text
// (bytes), `_w` routines UTF-16 text (16-bit units at an even address);
// `_text_` routines fold the 26 ASCII letters only ('a'..'z' equals 'A'..'Z',
// every other byte or unit, Latin-1 included, compares as it is).
//
// Zero-terminated text ends at its first zero unit. Counted text is a view
// (pointer and length): the length alone bounds it, and zero units inside it
// are ordinary characters; an empty view stands for the empty (nil) string.
//
// No routine allocates, raises or keeps state; all are safe on any thread.
// The block variants may read past the end of an operand, but never into a
// 4096-byte page that holds no byte of it, and their results never depend on
// what they read there.
#pragma once

#include <cstddef>
#include <string_view>

namespace zuv {

// --- Substrings in zero-terminated text.
// The first occurrence of `needle` in `haystack`, or null. A null haystack or
// needle gives null; an empty needle gives the haystack.
const char* strstr_a(const char* haystack, const char* needle) noexcept;
const char16_t* strstr_w(const char16_t* haystack, const char16_t* needle) noexcept;
const char* strstr_text_a(const char* haystack, const char* needle) noexcept;
const char16_t* strstr_text_w(const char16_t* haystack, const char16_t* needle) noexcept;

// --- Character sets and prefixes in zero-terminated text.
// 0-based index of the first text character that belongs to `set` (the
// characters before its terminator), -1 when none or either is null.
ptrdiff_t index_of_any_a(const char* text, const char* set) noexcept;
ptrdiff_t index_of_any_w(const char16_t* text, const char16_t* set) noexcept;
// The same for a set of at most 16 bytes (16 bytes or 8 units); characters of
// a longer set past that limit may be ignored.
ptrdiff_t index_of_any_short_a(const char* text, const char* set) noexcept;
ptrdiff_t index_of_any_short_w(const char16_t* text, const char16_t* set) noexcept;
// Address of the first text character in `set` (at most 16 bytes), or null.
const char* strpbrk_a(const char* text, const char* set) noexcept;
const char16_t* strpbrk_w(const char16_t* text, const char16_t* set) noexcept;
// 1 when `text` begins with `prefix` (an empty prefix counts), else 0; 0 when
// either is null.
int starts_with_a(const char* text, const char* prefix) noexcept;
int starts_with_w(const char16_t* text, const char16_t* prefix) noexcept;
int starts_with_text_a(const char* text, const char* prefix) noexcept;
int starts_with_text_w(const char16_t* text, const char16_t* prefix) noexcept;

// --- Spans and single characters in zero-terminated text.
// Number of leading characters of `text` that occur (spn) or do not occur
// (cspn) in `set`. Neither pointer may be null.
size_t strspn_a(const char* text, const char* set) noexcept;
size_t strspn_w(const char16_t* text, const char16_t* set) noexcept;
size_t strcspn_a(const char* text, const char* set) noexcept;
size_t strcspn_w(const char16_t* text, const char16_t* set) noexcept;
// First (strchr) or last (strrchr) occurrence of the character in the low 8
// (16) bits of `c`, or null; a null text gives null. `c` must not be 0.
const char* strchr_a(const char* text, int c) noexcept;
const char16_t* strchr_w(const char16_t* text, int c) noexcept;
const char* strrchr_a(const char* text, int c) noexcept;
const char16_t* strrchr_w(const char16_t* text, int c) noexcept;

// --- Single characters in counted text.
// 0-based index of the first occurrence of the character in the low 8 (16)
// bits of `c` at or after `start`, -1 when there is none.
ptrdiff_t index_of_char_a(int c, std::string_view text, size_t start) noexcept;
ptrdiff_t index_of_char_w(int c, std::u16string_view text, size_t start) noexcept;
// 1-based position of the last occurrence, 0 when there is none.
ptrdiff_t last_index_of_char_a(int c, std::string_view text) noexcept;
ptrdiff_t last_index_of_char_w(int c, std::u16string_view text) noexcept;

// --- Substring positions in counted text.
// 1-based position of the first occurrence of `pattern` in `text` that starts
// at or after the 1-based `offset`; 0 when there is none, when either is
// empty, or when `offset` is below 1.
ptrdiff_t pos_a(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_w(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_text_a(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_text_w(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
// An 8-bit pattern in UTF-16 text: each pattern byte stands for the unit of
// the same value.
ptrdiff_t pos_a_in_w(std::string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
// A UTF-16 pattern in 8-bit text: a unit below 256 matches the byte of the same
// value; a unit of 256 or more matches nothing.
ptrdiff_t pos_w_in_a(std::u16string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;

}  // namespace zuv
