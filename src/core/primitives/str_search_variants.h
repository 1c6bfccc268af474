// The variants behind the search entry points of core/primitives/str_search.h
// and their dispatch slots, for tests and benchmarks that call a variant
// directly (slot.variants() lists them with the flags each needs). A variant
// named after an instruction set may only run on a processor that has it;
// `_plain` variants run everywhere. Callers of the library use str_search.h.
//
// Every variant of an entry gives the same result for every input the entry
// accepts, with these exceptions:
//  - the `_avx2` forms of the strstr family give null for an empty needle
//    (the others give the haystack);
//  - the `_sse42` forms of index_of_any_short and strpbrk look at the first
//    16 bytes of the set only;
//  - the `_sse42` forms of strchr/strrchr do not find the zero character;
//  - index_of_char_*_sse42 stops at the first zero character and needs a
//    zero after the text's last character (as std::string has);
//    last_index_of_char_*_sse42 and index_of_char_*_sse42 take text without
//    zero characters and a non-zero character.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/primitives/cpu_dispatch.h"

namespace zuv::strprim {

using strstr_a_fn = const char*(const char*, const char*);
using strstr_w_fn = const char16_t*(const char16_t*, const char16_t*);
using index_of_any_a_fn = ptrdiff_t(const char*, const char*);
using index_of_any_w_fn = ptrdiff_t(const char16_t*, const char16_t*);
using strpbrk_a_fn = const char*(const char*, const char*);
using strpbrk_w_fn = const char16_t*(const char16_t*, const char16_t*);
using starts_with_a_fn = int(const char*, const char*);
using starts_with_w_fn = int(const char16_t*, const char16_t*);
using strspn_a_fn = size_t(const char*, const char*);
using strspn_w_fn = size_t(const char16_t*, const char16_t*);
using strchr_a_fn = const char*(const char*, int);
using strchr_w_fn = const char16_t*(const char16_t*, int);
using index_of_char_a_fn = ptrdiff_t(int, std::string_view, size_t);
using index_of_char_w_fn = ptrdiff_t(int, std::u16string_view, size_t);
using last_index_of_char_a_fn = ptrdiff_t(int, std::string_view);
using last_index_of_char_w_fn = ptrdiff_t(int, std::u16string_view);
using pos_a_fn = ptrdiff_t(std::string_view, std::string_view, ptrdiff_t);
using pos_w_fn = ptrdiff_t(std::u16string_view, std::u16string_view, ptrdiff_t);
using pos_a_in_w_fn = ptrdiff_t(std::string_view, std::u16string_view, ptrdiff_t);
using pos_w_in_a_fn = ptrdiff_t(std::u16string_view, std::string_view, ptrdiff_t);

// Substrings in zero-terminated text.
const char* strstr_a_plain(const char* haystack, const char* needle) noexcept;
const char* strstr_a_sse2(const char* haystack, const char* needle) noexcept;
const char* strstr_a_sse42(const char* haystack, const char* needle) noexcept;
const char* strstr_a_avx2(const char* haystack, const char* needle) noexcept;
const char16_t* strstr_w_plain(const char16_t* haystack, const char16_t* needle) noexcept;
const char16_t* strstr_w_sse2(const char16_t* haystack, const char16_t* needle) noexcept;
const char16_t* strstr_w_sse42(const char16_t* haystack, const char16_t* needle) noexcept;
const char16_t* strstr_w_avx2(const char16_t* haystack, const char16_t* needle) noexcept;
const char* strstr_text_a_plain(const char* haystack, const char* needle) noexcept;
const char* strstr_text_a_sse2(const char* haystack, const char* needle) noexcept;
const char* strstr_text_a_sse42(const char* haystack, const char* needle) noexcept;
const char* strstr_text_a_avx2(const char* haystack, const char* needle) noexcept;
const char16_t* strstr_text_w_plain(const char16_t* haystack, const char16_t* needle) noexcept;
const char16_t* strstr_text_w_sse2(const char16_t* haystack, const char16_t* needle) noexcept;
const char16_t* strstr_text_w_sse42(const char16_t* haystack, const char16_t* needle) noexcept;
const char16_t* strstr_text_w_avx2(const char16_t* haystack, const char16_t* needle) noexcept;

// Character sets and prefixes. The whole-set and short-set entries share one
// plain variant.
ptrdiff_t index_of_any_a_plain(const char* text, const char* set) noexcept;
ptrdiff_t index_of_any_a_sse42(const char* text, const char* set) noexcept;
ptrdiff_t index_of_any_short_a_sse42(const char* text, const char* set) noexcept;
ptrdiff_t index_of_any_w_plain(const char16_t* text, const char16_t* set) noexcept;
ptrdiff_t index_of_any_w_sse42(const char16_t* text, const char16_t* set) noexcept;
ptrdiff_t index_of_any_short_w_sse42(const char16_t* text, const char16_t* set) noexcept;
const char* strpbrk_a_plain(const char* text, const char* set) noexcept;
const char* strpbrk_a_sse42(const char* text, const char* set) noexcept;
const char16_t* strpbrk_w_plain(const char16_t* text, const char16_t* set) noexcept;
const char16_t* strpbrk_w_sse42(const char16_t* text, const char16_t* set) noexcept;
int starts_with_a_plain(const char* text, const char* prefix) noexcept;
int starts_with_a_sse42(const char* text, const char* prefix) noexcept;
int starts_with_w_plain(const char16_t* text, const char16_t* prefix) noexcept;
int starts_with_w_sse42(const char16_t* text, const char16_t* prefix) noexcept;
int starts_with_text_a_plain(const char* text, const char* prefix) noexcept;
int starts_with_text_a_sse42(const char* text, const char* prefix) noexcept;
int starts_with_text_w_plain(const char16_t* text, const char16_t* prefix) noexcept;
int starts_with_text_w_sse42(const char16_t* text, const char16_t* prefix) noexcept;

// Spans and single characters in zero-terminated text.
size_t strspn_a_plain(const char* text, const char* set) noexcept;
size_t strspn_a_sse42(const char* text, const char* set) noexcept;
size_t strspn_w_plain(const char16_t* text, const char16_t* set) noexcept;
size_t strspn_w_sse42(const char16_t* text, const char16_t* set) noexcept;
size_t strcspn_a_plain(const char* text, const char* set) noexcept;
size_t strcspn_a_sse42(const char* text, const char* set) noexcept;
size_t strcspn_w_plain(const char16_t* text, const char16_t* set) noexcept;
size_t strcspn_w_sse42(const char16_t* text, const char16_t* set) noexcept;
const char* strchr_a_plain(const char* text, int c) noexcept;
const char* strchr_a_sse42(const char* text, int c) noexcept;
const char16_t* strchr_w_plain(const char16_t* text, int c) noexcept;
const char16_t* strchr_w_sse42(const char16_t* text, int c) noexcept;
const char* strrchr_a_plain(const char* text, int c) noexcept;
const char* strrchr_a_sse42(const char* text, int c) noexcept;
const char16_t* strrchr_w_plain(const char16_t* text, int c) noexcept;
const char16_t* strrchr_w_sse42(const char16_t* text, int c) noexcept;

// Single characters in counted text.
ptrdiff_t index_of_char_a_plain(int c, std::string_view text, size_t start) noexcept;
ptrdiff_t index_of_char_a_sse2(int c, std::string_view text, size_t start) noexcept;
ptrdiff_t index_of_char_a_sse42(int c, std::string_view text, size_t start) noexcept;
ptrdiff_t index_of_char_w_plain(int c, std::u16string_view text, size_t start) noexcept;
ptrdiff_t index_of_char_w_sse2(int c, std::u16string_view text, size_t start) noexcept;
ptrdiff_t index_of_char_w_sse42(int c, std::u16string_view text, size_t start) noexcept;
ptrdiff_t last_index_of_char_a_plain(int c, std::string_view text) noexcept;
ptrdiff_t last_index_of_char_a_sse42(int c, std::string_view text) noexcept;
ptrdiff_t last_index_of_char_w_plain(int c, std::u16string_view text) noexcept;
ptrdiff_t last_index_of_char_w_sse42(int c, std::u16string_view text) noexcept;

// Substring positions in counted text.
ptrdiff_t pos_a_plain(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_a_sse2(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_a_sse42(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_a_avx2(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_w_plain(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_w_sse2(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_w_sse42(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_w_avx2(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_text_a_plain(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_text_a_sse2(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_text_a_sse42(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_text_a_avx2(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_text_w_plain(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_text_w_sse2(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_text_w_sse42(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_text_w_avx2(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
// The plain variants of the mixed routines work on 16-byte SSE2 vectors.
ptrdiff_t pos_a_in_w_plain(std::string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_a_in_w_avx2(std::string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_w_in_a_plain(std::u16string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;
ptrdiff_t pos_w_in_a_avx2(std::u16string_view pattern, std::string_view text, ptrdiff_t offset) noexcept;

// The dispatch slots of the entry points.
extern TDispatchSlot<strstr_a_fn> strstr_a_slot;
extern TDispatchSlot<strstr_w_fn> strstr_w_slot;
extern TDispatchSlot<strstr_a_fn> strstr_text_a_slot;
extern TDispatchSlot<strstr_w_fn> strstr_text_w_slot;
extern TDispatchSlot<index_of_any_a_fn> index_of_any_a_slot;
extern TDispatchSlot<index_of_any_a_fn> index_of_any_short_a_slot;
extern TDispatchSlot<index_of_any_w_fn> index_of_any_w_slot;
extern TDispatchSlot<index_of_any_w_fn> index_of_any_short_w_slot;
extern TDispatchSlot<strpbrk_a_fn> strpbrk_a_slot;
extern TDispatchSlot<strpbrk_w_fn> strpbrk_w_slot;
extern TDispatchSlot<starts_with_a_fn> starts_with_a_slot;
extern TDispatchSlot<starts_with_w_fn> starts_with_w_slot;
extern TDispatchSlot<starts_with_a_fn> starts_with_text_a_slot;
extern TDispatchSlot<starts_with_w_fn> starts_with_text_w_slot;
extern TDispatchSlot<strspn_a_fn> strspn_a_slot;
extern TDispatchSlot<strspn_w_fn> strspn_w_slot;
extern TDispatchSlot<strspn_a_fn> strcspn_a_slot;
extern TDispatchSlot<strspn_w_fn> strcspn_w_slot;
extern TDispatchSlot<strchr_a_fn> strchr_a_slot;
extern TDispatchSlot<strchr_w_fn> strchr_w_slot;
extern TDispatchSlot<strchr_a_fn> strrchr_a_slot;
extern TDispatchSlot<strchr_w_fn> strrchr_w_slot;
extern TDispatchSlot<index_of_char_a_fn> index_of_char_a_slot;
extern TDispatchSlot<index_of_char_w_fn> index_of_char_w_slot;
extern TDispatchSlot<last_index_of_char_a_fn> last_index_of_char_a_slot;
extern TDispatchSlot<last_index_of_char_w_fn> last_index_of_char_w_slot;
extern TDispatchSlot<pos_a_fn> pos_a_slot;
extern TDispatchSlot<pos_w_fn> pos_w_slot;
extern TDispatchSlot<pos_a_fn> pos_text_a_slot;
extern TDispatchSlot<pos_w_fn> pos_text_w_slot;
extern TDispatchSlot<pos_a_in_w_fn> pos_a_in_w_slot;
extern TDispatchSlot<pos_w_in_a_fn> pos_w_in_a_slot;

}  // namespace zuv::strprim
