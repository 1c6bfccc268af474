// The processor-dispatched string primitives on 8-bit text (`_a`) and UTF-16
// text (`_w`), and the few routines around them.
//
// Conventions shared by every primitive:
// - Zero-terminated text ends at its first zero unit. Counted text is passed
//   as (pointer, length); the null pointer is the empty text.
// - `text` in a name folds the 26 ASCII letters only ('a'..'z' equal
//   'A'..'Z'); nothing else is folded and no locale takes part.
// - An ordering result is the difference of the first pair of units that
//   differ, both unsigned (bytes 0..255, units 0..65535), or 0.
// - A primitive may read bytes past its operand, but never from a 4 KiB page
//   that holds no byte of it; results never depend on those bytes.
// - Each entry point picks its variant on its first call from
//   cpu_dispatch_flags(); every variant gives the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuv {

// --- Lengths

// Bytes before the terminator; `text` must not be null.
std::size_t strlen_a(const char* text);
// Units before the terminator; null gives 0.
std::size_t strlen_w(const char16_t* text);
// Bytes outside 0x80..0xBF (code points of well-formed UTF-8) before the
// terminator; `text` must not be null.
std::size_t utf8_length(const char* text);
// Bytes outside 0x80..0xBF among the `length` bytes at `text`; nothing after
// them is read from another page. Null or 0 gives 0.
std::size_t utf8_length_counted(const char* text, std::size_t length);

// --- Comparisons (a null pointer is the empty text, except for strncmp_a and
// strncmp_w, which need valid pointers when n > 0)

int64_t strcmp_a(const char* a, const char* b);
int64_t strcmp_w(const char16_t* a, const char16_t* b);
// Exactly n bytes (units); zero units are ordinary units.
int64_t strncmp_a(const char* a, const char* b, std::size_t n);
int64_t strncmp_w(const char16_t* a, const char16_t* b, std::size_t n);
int64_t strcmp_text_a(const char* a, const char* b);
int64_t strcmp_text_w(const char16_t* a, const char16_t* b);
int64_t strncmp_text_a(const char* a, const char* b, std::size_t n);
int64_t strncmp_text_w(const char16_t* a, const char16_t* b, std::size_t n);
// Each byte of `a` against the unit of `b` of the same value.
int64_t strcmp_a_w(const char* a, const char16_t* b);
int64_t strcmp_text_a_w(const char* a, const char16_t* b);

// --- Case-converting copies: `source` with its terminator into `destination`
// (the same buffer or one with room for it), 'a'..'z' made upper case (or
// 'A'..'Z' lower case). Nothing after the terminator is written; a null
// source or destination does nothing.

void strcpy_upper_a(const char* source, char* destination);
void strcpy_lower_a(const char* source, char* destination);
void strcpy_upper_w(const char16_t* source, char16_t* destination);
void strcpy_lower_w(const char16_t* source, char16_t* destination);

// --- Around the primitives

// Copies `count` bytes; the ranges may overlap.
void move_memory(const void* source, void* destination, std::size_t count);
// `result` becomes `source` with 'a'..'z' made upper case ('A'..'Z' lower
// case), up to the first zero byte.
void upper_invariant_a(std::string& result, std::string_view source);
void lower_invariant_a(std::string& result, std::string_view source);

// Integer parsing of zero-terminated UTF-16 text in the manner of strtol:
// white space, a sign, "0x" / "$" for base 16, a leading "0" for base 8 when
// `base` is 0. Overflow saturates. `end` (when not null) receives the first
// unit after the digits, or `text` when there was no digit. Null gives 0 and
// leaves `end` alone.
int32_t strtol_w(const char16_t* text, const char16_t** end, int32_t base);
int64_t strtoll_w(const char16_t* text, const char16_t** end, int32_t base);

}  // namespace zuv
