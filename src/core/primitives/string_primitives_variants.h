// Every variant of the dispatched string primitives, and their dispatch
// slots, for tests and benchmarks that call a variant directly. Callers of the
// library use string_primitives.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/primitives/cpu_dispatch.h"

namespace zuv::strprim {

using strlen_a_fn = std::size_t(const char*);
using strlen_w_fn = std::size_t(const char16_t*);
using utf8_length_fn = std::size_t(const char*);
using utf8_length_counted_fn = std::size_t(const char*, std::size_t);
using strcmp_a_fn = int64_t(const char*, const char*);
using strcmp_w_fn = int64_t(const char16_t*, const char16_t*);
using strncmp_a_fn = int64_t(const char*, const char*, std::size_t);
using strncmp_w_fn = int64_t(const char16_t*, const char16_t*, std::size_t);
using strcmp_a_w_fn = int64_t(const char*, const char16_t*);
using strcpy_case_a_fn = void(const char*, char*);
using strcpy_case_w_fn = void(const char16_t*, char16_t*);

// Lengths.
std::size_t strlen_a_avx2(const char* text);
// Compiled for SSE4.2 and popcnt; the `_avx2` length forms need AVX2 and popcnt. A direct call
// bypasses the dispatch, so the caller must first make sure that the processor has them.
std::size_t strlen_a_sse42(const char* text);
// Despite its name this one searches 16-byte SSE2 blocks, like `strlen_w_plain`, and so may read
// past the terminator within its page.
std::size_t strlen_a_plain(const char* text);
// Wide lengths are in 16-bit units, not bytes, and a null text gives 0; the byte forms above do
// not accept null.
std::size_t strlen_w_avx2(const char16_t* text);
std::size_t strlen_w_sse42(const char16_t* text);
std::size_t strlen_w_plain(const char16_t* text);
std::size_t utf8_length_avx2(const char* text);
std::size_t utf8_length_sse42(const char* text);
std::size_t utf8_length_sse2(const char* text);
// Goes byte by byte and touches nothing behind the terminator, unlike the block forms above. All
// four need a zero-terminated text that is not null.
std::size_t utf8_length_plain(const char* text);
// `length` is in bytes, while the result is in code points. Null or a length of 0 gives 0, and a
// zero byte inside the length does not end the count.
std::size_t utf8_length_counted_avx2(const char* text, std::size_t length);
std::size_t utf8_length_counted_sse2(const char* text, std::size_t length);
std::size_t utf8_length_counted_plain(const char* text, std::size_t length);

// Comparisons.
int64_t strcmp_a_sse42(const char* a, const char* b);
int64_t strcmp_a_plain(const char* a, const char* b);
int64_t strcmp_w_sse42(const char16_t* a, const char16_t* b);
int64_t strcmp_w_plain(const char16_t* a, const char16_t* b);
// The two strncmp forms, like `strncmp_text_w_plain` below, are declared in a plain variant only,
// so a test that loops over variants has just one to call here.
int64_t strncmp_a_plain(const char* a, const char* b, std::size_t n);
int64_t strncmp_w_plain(const char16_t* a, const char16_t* b, std::size_t n);
int64_t strcmp_text_a_sse42(const char* a, const char* b);
int64_t strcmp_text_a_plain(const char* a, const char* b);
int64_t strcmp_text_w_sse42(const char16_t* a, const char16_t* b);
int64_t strcmp_text_w_plain(const char16_t* a, const char16_t* b);
int64_t strncmp_text_a_sse42(const char* a, const char* b, std::size_t n);
int64_t strncmp_text_a_plain(const char* a, const char* b, std::size_t n);
int64_t strncmp_text_w_plain(const char16_t* a, const char16_t* b, std::size_t n);
// In the mixed comparisons the 8-bit text is always the first operand; no form takes the two the
// other way round.
int64_t strcmp_a_w_sse42(const char* a, const char16_t* b);
int64_t strcmp_a_w_plain(const char* a, const char16_t* b);
int64_t strcmp_text_a_w_sse42(const char* a, const char16_t* b);
int64_t strcmp_text_a_w_plain(const char* a, const char16_t* b);

// Case-converting copies (the AVX2 forms are never selected by dispatch).
void strcpy_upper_a_avx2(const char* source, char* destination);
// None of the copies is told the size of `destination` or returns a result, so providing enough
// room is up to the caller.
void strcpy_upper_a_sse42(const char* source, char* destination);
void strcpy_upper_a_sse2(const char* source, char* destination);
void strcpy_upper_a_plain(const char* source, char* destination);
void strcpy_lower_a_avx2(const char* source, char* destination);
void strcpy_lower_a_sse42(const char* source, char* destination);
void strcpy_lower_a_sse2(const char* source, char* destination);
void strcpy_lower_a_plain(const char* source, char* destination);
void strcpy_upper_w_avx2(const char16_t* source, char16_t* destination);
void strcpy_upper_w_sse42(const char16_t* source, char16_t* destination);
// Only the 16-bit copies have an SSE4.1 form; the byte copies go from SSE2 straight to SSE4.2.
void strcpy_upper_w_sse41(const char16_t* source, char16_t* destination);
void strcpy_upper_w_sse2(const char16_t* source, char16_t* destination);
void strcpy_upper_w_plain(const char16_t* source, char16_t* destination);
void strcpy_lower_w_avx2(const char16_t* source, char16_t* destination);
void strcpy_lower_w_sse42(const char16_t* source, char16_t* destination);
void strcpy_lower_w_sse41(const char16_t* source, char16_t* destination);
void strcpy_lower_w_sse2(const char16_t* source, char16_t* destination);
void strcpy_lower_w_plain(const char16_t* source, char16_t* destination);

// The dispatch slots of the entry points.
extern TDispatchSlot<strlen_a_fn> strlen_a_slot;
// The slot's type argument is the function type, so the variants listed for an entry point have to
// share one signature; changing it means changing the alias above and every variant together.
extern TDispatchSlot<strlen_w_fn> strlen_w_slot;
extern TDispatchSlot<utf8_length_fn> utf8_length_slot;
extern TDispatchSlot<utf8_length_counted_fn> utf8_length_counted_slot;
extern TDispatchSlot<strcmp_a_fn> strcmp_a_slot;
extern TDispatchSlot<strcmp_w_fn> strcmp_w_slot;
extern TDispatchSlot<strncmp_a_fn> strncmp_a_slot;
extern TDispatchSlot<strncmp_w_fn> strncmp_w_slot;
// The text comparisons use the same function types as the ordinary ones, so the compiler cannot
// tell a variant of one kind from the other; only the name shows which slot it belongs to.
extern TDispatchSlot<strcmp_a_fn> strcmp_text_a_slot;
extern TDispatchSlot<strcmp_w_fn> strcmp_text_w_slot;
extern TDispatchSlot<strncmp_a_fn> strncmp_text_a_slot;
extern TDispatchSlot<strncmp_w_fn> strncmp_text_w_slot;
extern TDispatchSlot<strcmp_a_w_fn> strcmp_a_w_slot;
extern TDispatchSlot<strcmp_a_w_fn> strcmp_text_a_w_slot;
extern TDispatchSlot<strcpy_case_a_fn> strcpy_upper_a_slot;
extern TDispatchSlot<strcpy_case_w_fn> strcpy_upper_w_slot;
// Has the same type as the upper-case slot, so a mix-up of upper and lower variants would compile
// as well.
extern TDispatchSlot<strcpy_case_a_fn> strcpy_lower_a_slot;
extern TDispatchSlot<strcpy_case_w_fn> strcpy_lower_w_slot;

}  // namespace zuv::strprim
