// Dispatch slots and entry points of the string primitives, and the routines
// of their declaration unit.
#include "core/primitives/string_primitives.h"

#include <cstring>

#include "core/primitives/string_primitives_variants.h"

namespace zuv {

namespace strprim {

namespace {

// Each row pairs the processor flags a variant needs with its address and a name. The rows run
// from the most demanding set down to plain, whose flag value 0 asks for nothing, so the table has
// an entry that fits every processor. All rows must be interchangeable, because callers of the
// entry can't tell which one answers.
constexpr TDispatchVariant<strlen_a_fn> strlen_a_variants[] = {
    {cdf_avx2, &strlen_a_avx2, "avx2"},
    {cdf_sse42, &strlen_a_sse42, "sse42"},
    {0, &strlen_a_plain, "plain"},
};
constexpr TDispatchVariant<strlen_w_fn> strlen_w_variants[] = {
    {cdf_avx2, &strlen_w_avx2, "avx2"},
    {cdf_sse42, &strlen_w_sse42, "sse42"},
    {0, &strlen_w_plain, "plain"},
};
constexpr TDispatchVariant<utf8_length_fn> utf8_length_variants[] = {
    {cdf_avx2, &utf8_length_avx2, "avx2"},
    {cdf_sse42, &utf8_length_sse42, "sse42"},
    {cdf_sse2, &utf8_length_sse2, "sse2"},
    {0, &utf8_length_plain, "plain"},
};
// There is no sse42 row here, unlike in utf8_length_variants: a processor with SSE4.2 but without
// AVX2 can run only the sse2 and plain rows.
constexpr TDispatchVariant<utf8_length_counted_fn> utf8_length_counted_variants[] = {
    {cdf_avx2, &utf8_length_counted_avx2, "avx2"},
    {cdf_sse2, &utf8_length_counted_sse2, "sse2"},
    {0, &utf8_length_counted_plain, "plain"},
};
constexpr TDispatchVariant<strcmp_a_fn> strcmp_a_variants[] = {
    {cdf_sse42, &strcmp_a_sse42, "sse42"},
    {0, &strcmp_a_plain, "plain"},
};
constexpr TDispatchVariant<strcmp_w_fn> strcmp_w_variants[] = {
    {cdf_sse42, &strcmp_w_sse42, "sse42"},
    {0, &strcmp_w_plain, "plain"},
};
// Even with a single row the entry goes through a slot, so a faster variant can be added here
// without touching strncmp_a.
constexpr TDispatchVariant<strncmp_a_fn> strncmp_a_variants[] = {
    {0, &strncmp_a_plain, "plain"},
};
constexpr TDispatchVariant<strncmp_w_fn> strncmp_w_variants[] = {
    {0, &strncmp_w_plain, "plain"},
};
// The text tables use the same function types as the non-text ones, so the compiler accepts a
// strcmp_a variant put here by mistake. Check the names when editing rows.
constexpr TDispatchVariant<strcmp_a_fn> strcmp_text_a_variants[] = {
    {cdf_sse42, &strcmp_text_a_sse42, "sse42"},
    {0, &strcmp_text_a_plain, "plain"},
};
constexpr TDispatchVariant<strcmp_w_fn> strcmp_text_w_variants[] = {
    {cdf_sse42, &strcmp_text_w_sse42, "sse42"},
    {0, &strcmp_text_w_plain, "plain"},
};
constexpr TDispatchVariant<strncmp_a_fn> strncmp_text_a_variants[] = {
    {cdf_sse42, &strncmp_text_a_sse42, "sse42"},
    {0, &strncmp_text_a_plain, "plain"},
};
// Only the narrow form of this comparison has an sse42 row; the wide one has plain alone.
constexpr TDispatchVariant<strncmp_w_fn> strncmp_text_w_variants[] = {
    {0, &strncmp_text_w_plain, "plain"},
};
constexpr TDispatchVariant<strcmp_a_w_fn> strcmp_a_w_variants[] = {
    {cdf_sse42, &strcmp_a_w_sse42, "sse42"},
    {0, &strcmp_a_w_plain, "plain"},
};
constexpr TDispatchVariant<strcmp_a_w_fn> strcmp_text_a_w_variants[] = {
    {cdf_sse42, &strcmp_text_a_w_sse42, "sse42"},
    {0, &strcmp_text_a_w_plain, "plain"},
};
// The avx2 row breaks the descending order of the other tables: it stands after plain and carries
// an explicit false, which the other rows leave at its default. Keep both when editing. The upper
// and lower tables share one function type, so a swapped row would still compile.
constexpr TDispatchVariant<strcpy_case_a_fn> strcpy_upper_a_variants[] = {
    {cdf_sse42, &strcpy_upper_a_sse42, "sse42"},
    {cdf_sse2, &strcpy_upper_a_sse2, "sse2"},
    {0, &strcpy_upper_a_plain, "plain"},
    {cdf_avx2, &strcpy_upper_a_avx2, "avx2", false},
};
// The sse41 row, which the narrow table lacks, serves processors that have SSE4.1 but not SSE4.2.
constexpr TDispatchVariant<strcpy_case_w_fn> strcpy_upper_w_variants[] = {
    {cdf_sse42, &strcpy_upper_w_sse42, "sse42"},
    {cdf_sse41, &strcpy_upper_w_sse41, "sse41"},
    {cdf_sse2, &strcpy_upper_w_sse2, "sse2"},
    {0, &strcpy_upper_w_plain, "plain"},
    {cdf_avx2, &strcpy_upper_w_avx2, "avx2", false},
};
constexpr TDispatchVariant<strcpy_case_a_fn> strcpy_lower_a_variants[] = {
    {cdf_sse42, &strcpy_lower_a_sse42, "sse42"},
    {cdf_sse2, &strcpy_lower_a_sse2, "sse2"},
    {0, &strcpy_lower_a_plain, "plain"},
    {cdf_avx2, &strcpy_lower_a_avx2, "avx2", false},
};
constexpr TDispatchVariant<strcpy_case_w_fn> strcpy_lower_w_variants[] = {
    {cdf_sse42, &strcpy_lower_w_sse42, "sse42"},
    {cdf_sse41, &strcpy_lower_w_sse41, "sse41"},
    {cdf_sse2, &strcpy_lower_w_sse2, "sse2"},
    {0, &strcpy_lower_w_plain, "plain"},
    {cdf_avx2, &strcpy_lower_w_avx2, "avx2", false},
};

}  // namespace

// Each slot ties one table to the function type of its rows, and the type named here must match
// the table's element type. The slots stand outside the unnamed namespace while the tables stay
// private to this unit.
ZUV_DISPATCH_SLOT(strlen_a_slot, strlen_a_variants, strlen_a_fn);
ZUV_DISPATCH_SLOT(strlen_w_slot, strlen_w_variants, strlen_w_fn);
ZUV_DISPATCH_SLOT(utf8_length_slot, utf8_length_variants, utf8_length_fn);
ZUV_DISPATCH_SLOT(utf8_length_counted_slot, utf8_length_counted_variants, utf8_length_counted_fn);
ZUV_DISPATCH_SLOT(strcmp_a_slot, strcmp_a_variants, strcmp_a_fn);
ZUV_DISPATCH_SLOT(strcmp_w_slot, strcmp_w_variants, strcmp_w_fn);
ZUV_DISPATCH_SLOT(strncmp_a_slot, strncmp_a_variants, strncmp_a_fn);
ZUV_DISPATCH_SLOT(strncmp_w_slot, strncmp_w_variants, strncmp_w_fn);
ZUV_DISPATCH_SLOT(strcmp_text_a_slot, strcmp_text_a_variants, strcmp_a_fn);
ZUV_DISPATCH_SLOT(strcmp_text_w_slot, strcmp_text_w_variants, strcmp_w_fn);
ZUV_DISPATCH_SLOT(strncmp_text_a_slot, strncmp_text_a_variants, strncmp_a_fn);
ZUV_DISPATCH_SLOT(strncmp_text_w_slot, strncmp_text_w_variants, strncmp_w_fn);
ZUV_DISPATCH_SLOT(strcmp_a_w_slot, strcmp_a_w_variants, strcmp_a_w_fn);
ZUV_DISPATCH_SLOT(strcmp_text_a_w_slot, strcmp_text_a_w_variants, strcmp_a_w_fn);
ZUV_DISPATCH_SLOT(strcpy_upper_a_slot, strcpy_upper_a_variants, strcpy_case_a_fn);
ZUV_DISPATCH_SLOT(strcpy_upper_w_slot, strcpy_upper_w_variants, strcpy_case_w_fn);
ZUV_DISPATCH_SLOT(strcpy_lower_a_slot, strcpy_lower_a_variants, strcpy_case_a_fn);
ZUV_DISPATCH_SLOT(strcpy_lower_w_slot, strcpy_lower_w_variants, strcpy_case_w_fn);

}  // namespace strprim

using namespace strprim;

std::size_t strlen_a(const char* text) { return strlen_a_slot(text); }
std::size_t strlen_w(const char16_t* text) { return strlen_w_slot(text); }
std::size_t utf8_length(const char* text) { return utf8_length_slot(text); }
// The length travels with the pointer, whereas utf8_length passes the pointer alone and its
// variants must find the end from the text itself.
std::size_t utf8_length_counted(const char* text, std::size_t length) {
  return utf8_length_counted_slot(text, length);
}

int64_t strcmp_a(const char* a, const char* b) { return strcmp_a_slot(a, b); }
int64_t strcmp_w(const char16_t* a, const char16_t* b) { return strcmp_w_slot(a, b); }
int64_t strncmp_a(const char* a, const char* b, std::size_t n) { return strncmp_a_slot(a, b, n); }
int64_t strncmp_w(const char16_t* a, const char16_t* b, std::size_t n) { return strncmp_w_slot(a, b, n); }
int64_t strcmp_text_a(const char* a, const char* b) { return strcmp_text_a_slot(a, b); }
int64_t strcmp_text_w(const char16_t* a, const char16_t* b) { return strcmp_text_w_slot(a, b); }
int64_t strncmp_text_a(const char* a, const char* b, std::size_t n) { return strncmp_text_a_slot(a, b, n); }
int64_t strncmp_text_w(const char16_t* a, const char16_t* b, std::size_t n) {
  return strncmp_text_w_slot(a, b, n);
}
// The narrow text comes first and the wide text second; the two parameter types differ, so swapped
// arguments don't compile.
int64_t strcmp_a_w(const char* a, const char16_t* b) { return strcmp_a_w_slot(a, b); }
int64_t strcmp_text_a_w(const char* a, const char16_t* b) { return strcmp_text_a_w_slot(a, b); }

// The source comes first, the reverse of the C strcpy order. No capacity is passed, so the caller
// must provide a destination large enough for the whole result.
void strcpy_upper_a(const char* source, char* destination) { strcpy_upper_a_slot(source, destination); }
void strcpy_lower_a(const char* source, char* destination) { strcpy_lower_a_slot(source, destination); }
void strcpy_upper_w(const char16_t* source, char16_t* destination) { strcpy_upper_w_slot(source, destination); }
void strcpy_lower_w(const char16_t* source, char16_t* destination) { strcpy_lower_w_slot(source, destination); }

// The source comes first here too, and the call below swaps the two for memmove. Overlapping
// ranges are allowed. The count is in bytes, so moving 10 char16_t units takes a count of 20.
void move_memory(const void* source, void* destination, std::size_t count) {
  // The C library requires valid pointers even for a zero count, so the test lets callers pass
  // null pointers with nothing to move.
  if (count != 0) std::memmove(destination, source, count);
}

// Works on a private copy, so source may be a view into result: with result "abc" and source its
// last two characters, converted becomes "bc", then "BC", and only then is result replaced. If the
// copy can't be allocated, result is still unchanged.
void upper_invariant_a(std::string& result, std::string_view source) {
  std::string converted(source);
  // Source and destination are the same buffer, so every variant in strcpy_upper_a_variants must
  // support conversion in place. The copy also supplies the terminating zero, which a string_view
  // doesn't guarantee and which the routine needs because it gets no length.
  strcpy_upper_a(converted.data(), converted.data());
  // This must stay last: the assignment may release the old storage of result, which source may
  // still point into. Views into the old result are not valid afterwards.
  result = std::move(converted);
}

// Follows the same copy, convert, replace order as upper_invariant_a, so source may again view
// result, and an empty source gives an empty result.
void lower_invariant_a(std::string& result, std::string_view source) {
  std::string converted(source);
  // The variants in strcpy_lower_a_variants must likewise accept identical source and destination
  // pointers.
  strcpy_lower_a(converted.data(), converted.data());
  result = std::move(converted);
}

}  // namespace zuv
