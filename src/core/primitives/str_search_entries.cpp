// Dispatch slots and entry points of the search primitives. Variants are
// listed in dispatch order; the resolver takes the first one whose flags this
// processor has. Further forms that the resolver never picks follow, marked
// not selectable.
#include "core/primitives/str_search.h"
#include "core/primitives/str_search_variants.h"

namespace zuv {

namespace strprim {

namespace {

// Connects the public search functions to their processor-specific implementations. For each
// routine a table lists the candidates with the processor flags they need, a slot is built from
// that table, and the public function passes its arguments unchanged to the slot. The resolver
// goes by table order, so the order decides which implementation runs, and the entry with flags 0
// ends the search on every processor. The public functions add no checks of their own, so every
// selectable variant has to keep the null, empty and range rules of the header by itself.
constexpr TDispatchVariant<strstr_a_fn> strstr_a_variants[] = {
    {cdf_sse42, &strstr_a_sse42, "sse42"},
    {cdf_sse2, &strstr_a_sse2, "sse2"},
    {0, &strstr_a_plain, "plain"},
    {cdf_avx2, &strstr_a_avx2, "avx2", false},
};
// The AVX2 form returns null for an empty needle, where the header promises the haystack. Making
// it selectable here or in the other strstr tables would change results, not just speed.
constexpr TDispatchVariant<strstr_w_fn> strstr_w_variants[] = {
    {cdf_sse42, &strstr_w_sse42, "sse42"},
    {cdf_sse2, &strstr_w_sse2, "sse2"},
    {0, &strstr_w_plain, "plain"},
    {cdf_avx2, &strstr_w_avx2, "avx2", false},
};
// Shares its function type with the case-sensitive table, so the compiler would accept a
// case-sensitive variant here; only the names tell them apart.
constexpr TDispatchVariant<strstr_a_fn> strstr_text_a_variants[] = {
    {cdf_sse42, &strstr_text_a_sse42, "sse42"},
    {cdf_sse2, &strstr_text_a_sse2, "sse2"},
    {0, &strstr_text_a_plain, "plain"},
    {cdf_avx2, &strstr_text_a_avx2, "avx2", false},
};
constexpr TDispatchVariant<strstr_w_fn> strstr_text_w_variants[] = {
    {cdf_sse42, &strstr_text_w_sse42, "sse42"},
    {cdf_sse2, &strstr_text_w_sse2, "sse2"},
    {0, &strstr_text_w_plain, "plain"},
    {cdf_avx2, &strstr_text_w_avx2, "avx2", false},
};
// There is no SSE2 form, so a processor without SSE4.2 goes straight to the plain one.
constexpr TDispatchVariant<index_of_any_a_fn> index_of_any_a_variants[] = {
    {cdf_sse42, &index_of_any_a_sse42, "sse42"},
    {0, &index_of_any_a_plain, "plain"},
};
// The fallback is the plain routine for sets of any length. For a set over 16 bytes the two
// entries may therefore answer differently, which the header allows for.
constexpr TDispatchVariant<index_of_any_a_fn> index_of_any_short_a_variants[] = {
    {cdf_sse42, &index_of_any_short_a_sse42, "sse42"},
    {0, &index_of_any_a_plain, "plain"},
};
constexpr TDispatchVariant<index_of_any_w_fn> index_of_any_w_variants[] = {
    {cdf_sse42, &index_of_any_w_sse42, "sse42"},
    {0, &index_of_any_w_plain, "plain"},
};
// As with the 8-bit short form, the fallback is the unrestricted plain routine; the limit here is
// 8 units.
constexpr TDispatchVariant<index_of_any_w_fn> index_of_any_short_w_variants[] = {
    {cdf_sse42, &index_of_any_short_w_sse42, "sse42"},
    {0, &index_of_any_w_plain, "plain"},
};
constexpr TDispatchVariant<strpbrk_a_fn> strpbrk_a_variants[] = {
    {cdf_sse42, &strpbrk_a_sse42, "sse42"},
    {0, &strpbrk_a_plain, "plain"},
};
constexpr TDispatchVariant<strpbrk_w_fn> strpbrk_w_variants[] = {
    {cdf_sse42, &strpbrk_w_sse42, "sse42"},
    {0, &strpbrk_w_plain, "plain"},
};
constexpr TDispatchVariant<starts_with_a_fn> starts_with_a_variants[] = {
    {cdf_sse42, &starts_with_a_sse42, "sse42"},
    {0, &starts_with_a_plain, "plain"},
};
constexpr TDispatchVariant<starts_with_w_fn> starts_with_w_variants[] = {
    {cdf_sse42, &starts_with_w_sse42, "sse42"},
    {0, &starts_with_w_plain, "plain"},
};
constexpr TDispatchVariant<starts_with_a_fn> starts_with_text_a_variants[] = {
    {cdf_sse42, &starts_with_text_a_sse42, "sse42"},
    {0, &starts_with_text_a_plain, "plain"},
};
constexpr TDispatchVariant<starts_with_w_fn> starts_with_text_w_variants[] = {
    {cdf_sse42, &starts_with_text_w_sse42, "sse42"},
    {0, &starts_with_text_w_plain, "plain"},
};
constexpr TDispatchVariant<strspn_a_fn> strspn_a_variants[] = {
    {cdf_sse42, &strspn_a_sse42, "sse42"},
    {0, &strspn_a_plain, "plain"},
};
constexpr TDispatchVariant<strspn_w_fn> strspn_w_variants[] = {
    {cdf_sse42, &strspn_w_sse42, "sse42"},
    {0, &strspn_w_plain, "plain"},
};
// Uses the strspn function type, since the signatures are equal. A strspn variant listed here by
// mistake would compile and count the opposite set of characters.
constexpr TDispatchVariant<strspn_a_fn> strcspn_a_variants[] = {
    {cdf_sse42, &strcspn_a_sse42, "sse42"},
    {0, &strcspn_a_plain, "plain"},
};
constexpr TDispatchVariant<strspn_w_fn> strcspn_w_variants[] = {
    {cdf_sse42, &strcspn_w_sse42, "sse42"},
    {0, &strcspn_w_plain, "plain"},
};
constexpr TDispatchVariant<strchr_a_fn> strchr_a_variants[] = {
    {cdf_sse42, &strchr_a_sse42, "sse42"},
    {0, &strchr_a_plain, "plain"},
};
constexpr TDispatchVariant<strchr_w_fn> strchr_w_variants[] = {
    {cdf_sse42, &strchr_w_sse42, "sse42"},
    {0, &strchr_w_plain, "plain"},
};
// First and last occurrence share a function type too, so a strchr variant would go unnoticed by
// the compiler in this table.
constexpr TDispatchVariant<strchr_a_fn> strrchr_a_variants[] = {
    {cdf_sse42, &strrchr_a_sse42, "sse42"},
    {0, &strrchr_a_plain, "plain"},
};
constexpr TDispatchVariant<strchr_w_fn> strrchr_w_variants[] = {
    {cdf_sse42, &strrchr_w_sse42, "sse42"},
    {0, &strrchr_w_plain, "plain"},
};
// The SSE2 form is the preferred one even where SSE4.2 is present: the SSE4.2 entry is marked not
// selectable and also stands after the plain entry, which ends the search.
constexpr TDispatchVariant<index_of_char_a_fn> index_of_char_a_variants[] = {
    {cdf_sse2, &index_of_char_a_sse2, "sse2"},
    {0, &index_of_char_a_plain, "plain"},
    {cdf_sse42, &index_of_char_a_sse42, "sse42", false},
};
constexpr TDispatchVariant<index_of_char_w_fn> index_of_char_w_variants[] = {
    {cdf_sse2, &index_of_char_w_sse2, "sse2"},
    {0, &index_of_char_w_plain, "plain"},
    {cdf_sse42, &index_of_char_w_sse42, "sse42", false},
};
// The plain form comes first and needs no flags, so it runs on every processor. A faster variant
// would have to be placed above it to be picked.
constexpr TDispatchVariant<last_index_of_char_a_fn> last_index_of_char_a_variants[] = {
    {0, &last_index_of_char_a_plain, "plain"},
    {cdf_sse42, &last_index_of_char_a_sse42, "sse42", false},
};
constexpr TDispatchVariant<last_index_of_char_w_fn> last_index_of_char_w_variants[] = {
    {0, &last_index_of_char_w_plain, "plain"},
    {cdf_sse42, &last_index_of_char_w_sse42, "sse42", false},
};
constexpr TDispatchVariant<pos_a_fn> pos_a_variants[] = {
    {cdf_avx2, &pos_a_avx2, "avx2"},
    {cdf_sse42, &pos_a_sse42, "sse42"},
    {cdf_sse2, &pos_a_sse2, "sse2"},
    {0, &pos_a_plain, "plain"},
};
constexpr TDispatchVariant<pos_w_fn> pos_w_variants[] = {
    {cdf_avx2, &pos_w_avx2, "avx2"},
    {cdf_sse42, &pos_w_sse42, "sse42"},
    {cdf_sse2, &pos_w_sse2, "sse2"},
    {0, &pos_w_plain, "plain"},
};
// The order matches the case-sensitive table, and so does the function type; the folding is fixed
// inside each variant.
constexpr TDispatchVariant<pos_a_fn> pos_text_a_variants[] = {
    {cdf_avx2, &pos_text_a_avx2, "avx2"},
    {cdf_sse42, &pos_text_a_sse42, "sse42"},
    {cdf_sse2, &pos_text_a_sse2, "sse2"},
    {0, &pos_text_a_plain, "plain"},
};
constexpr TDispatchVariant<pos_w_fn> pos_text_w_variants[] = {
    {cdf_avx2, &pos_text_w_avx2, "avx2"},
    {cdf_sse42, &pos_text_w_sse42, "sse42"},
    {cdf_sse2, &pos_text_w_sse2, "sse2"},
    {0, &pos_text_w_plain, "plain"},
};
// The mixed-width searches have no SSE forms: a processor with SSE4.2 but without AVX2 runs the
// plain loop.
constexpr TDispatchVariant<pos_a_in_w_fn> pos_a_in_w_variants[] = {
    {cdf_avx2, &pos_a_in_w_avx2, "avx2"},
    {0, &pos_a_in_w_plain, "plain"},
};
constexpr TDispatchVariant<pos_w_in_a_fn> pos_w_in_a_variants[] = {
    {cdf_avx2, &pos_w_in_a_avx2, "avx2"},
    {0, &pos_w_in_a_plain, "plain"},
};

}  // namespace

// The slots stand outside the unnamed namespace that hides the tables. Each line must pair a slot
// with its own table and with the function type of that table's entries; a wrong table of the same
// type would still compile.
ZUV_DISPATCH_SLOT(strstr_a_slot, strstr_a_variants, strstr_a_fn);
ZUV_DISPATCH_SLOT(strstr_w_slot, strstr_w_variants, strstr_w_fn);
ZUV_DISPATCH_SLOT(strstr_text_a_slot, strstr_text_a_variants, strstr_a_fn);
ZUV_DISPATCH_SLOT(strstr_text_w_slot, strstr_text_w_variants, strstr_w_fn);
ZUV_DISPATCH_SLOT(index_of_any_a_slot, index_of_any_a_variants, index_of_any_a_fn);
// The short form has a slot of its own, so its choice is made apart from that of the unrestricted
// form, though both have the same signature.
ZUV_DISPATCH_SLOT(index_of_any_short_a_slot, index_of_any_short_a_variants, index_of_any_a_fn);
ZUV_DISPATCH_SLOT(index_of_any_w_slot, index_of_any_w_variants, index_of_any_w_fn);
ZUV_DISPATCH_SLOT(index_of_any_short_w_slot, index_of_any_short_w_variants, index_of_any_w_fn);
ZUV_DISPATCH_SLOT(strpbrk_a_slot, strpbrk_a_variants, strpbrk_a_fn);
ZUV_DISPATCH_SLOT(strpbrk_w_slot, strpbrk_w_variants, strpbrk_w_fn);
ZUV_DISPATCH_SLOT(starts_with_a_slot, starts_with_a_variants, starts_with_a_fn);
ZUV_DISPATCH_SLOT(starts_with_w_slot, starts_with_w_variants, starts_with_w_fn);
ZUV_DISPATCH_SLOT(starts_with_text_a_slot, starts_with_text_a_variants, starts_with_a_fn);
ZUV_DISPATCH_SLOT(starts_with_text_w_slot, starts_with_text_w_variants, starts_with_w_fn);
ZUV_DISPATCH_SLOT(strspn_a_slot, strspn_a_variants, strspn_a_fn);
ZUV_DISPATCH_SLOT(strspn_w_slot, strspn_w_variants, strspn_w_fn);
// The type is that of strspn, so the table name alone makes this slot count characters outside the
// set.
ZUV_DISPATCH_SLOT(strcspn_a_slot, strcspn_a_variants, strspn_a_fn);
ZUV_DISPATCH_SLOT(strcspn_w_slot, strcspn_w_variants, strspn_w_fn);
ZUV_DISPATCH_SLOT(strchr_a_slot, strchr_a_variants, strchr_a_fn);
ZUV_DISPATCH_SLOT(strchr_w_slot, strchr_w_variants, strchr_w_fn);
ZUV_DISPATCH_SLOT(strrchr_a_slot, strrchr_a_variants, strchr_a_fn);
ZUV_DISPATCH_SLOT(strrchr_w_slot, strrchr_w_variants, strchr_w_fn);
ZUV_DISPATCH_SLOT(index_of_char_a_slot, index_of_char_a_variants, index_of_char_a_fn);
ZUV_DISPATCH_SLOT(index_of_char_w_slot, index_of_char_w_variants, index_of_char_w_fn);
ZUV_DISPATCH_SLOT(last_index_of_char_a_slot, last_index_of_char_a_variants, last_index_of_char_a_fn);
ZUV_DISPATCH_SLOT(last_index_of_char_w_slot, last_index_of_char_w_variants, last_index_of_char_w_fn);
ZUV_DISPATCH_SLOT(pos_a_slot, pos_a_variants, pos_a_fn);
ZUV_DISPATCH_SLOT(pos_w_slot, pos_w_variants, pos_w_fn);
ZUV_DISPATCH_SLOT(pos_text_a_slot, pos_text_a_variants, pos_a_fn);
ZUV_DISPATCH_SLOT(pos_text_w_slot, pos_text_w_variants, pos_w_fn);
ZUV_DISPATCH_SLOT(pos_a_in_w_slot, pos_a_in_w_variants, pos_a_in_w_fn);
ZUV_DISPATCH_SLOT(pos_w_in_a_slot, pos_w_in_a_variants, pos_w_in_a_fn);

}  // namespace strprim

using namespace strprim;

// A null haystack or needle goes through as it is; the variant behind the slot answers it.
const char* strstr_a(const char* haystack, const char* needle) noexcept { return strstr_a_slot(haystack, needle); }
const char16_t* strstr_w(const char16_t* haystack, const char16_t* needle) noexcept {
  return strstr_w_slot(haystack, needle);
}
const char* strstr_text_a(const char* haystack, const char* needle) noexcept {
  return strstr_text_a_slot(haystack, needle);
}
const char16_t* strstr_text_w(const char16_t* haystack, const char16_t* needle) noexcept {
  return strstr_text_w_slot(haystack, needle);
}
ptrdiff_t index_of_any_a(const char* text, const char* set) noexcept { return index_of_any_a_slot(text, set); }
// The length of the set is not checked here. Callers with more than 16 bytes need index_of_any_a
// if every character must count.
ptrdiff_t index_of_any_short_a(const char* text, const char* set) noexcept {
  return index_of_any_short_a_slot(text, set);
}
ptrdiff_t index_of_any_w(const char16_t* text, const char16_t* set) noexcept { return index_of_any_w_slot(text, set); }
ptrdiff_t index_of_any_short_w(const char16_t* text, const char16_t* set) noexcept {
  return index_of_any_short_w_slot(text, set);
}
const char* strpbrk_a(const char* text, const char* set) noexcept { return strpbrk_a_slot(text, set); }
const char16_t* strpbrk_w(const char16_t* text, const char16_t* set) noexcept { return strpbrk_w_slot(text, set); }
// The text comes first and the prefix second. Both have the same type, so swapped arguments
// compile and ask the reverse question.
int starts_with_a(const char* text, const char* prefix) noexcept { return starts_with_a_slot(text, prefix); }
int starts_with_w(const char16_t* text, const char16_t* prefix) noexcept { return starts_with_w_slot(text, prefix); }
int starts_with_text_a(const char* text, const char* prefix) noexcept { return starts_with_text_a_slot(text, prefix); }
int starts_with_text_w(const char16_t* text, const char16_t* prefix) noexcept {
  return starts_with_text_w_slot(text, prefix);
}
// Nothing here stops a null pointer, which the header forbids for the four span functions.
size_t strspn_a(const char* text, const char* set) noexcept { return strspn_a_slot(text, set); }
size_t strspn_w(const char16_t* text, const char16_t* set) noexcept { return strspn_w_slot(text, set); }
size_t strcspn_a(const char* text, const char* set) noexcept { return strcspn_a_slot(text, set); }
size_t strcspn_w(const char16_t* text, const char16_t* set) noexcept { return strcspn_w_slot(text, set); }
// `c` is handed on as a whole int; reducing it to its low 8 bits is left to the variant, and a 0
// is not turned away here.
const char* strchr_a(const char* text, int c) noexcept { return strchr_a_slot(text, c); }
const char16_t* strchr_w(const char16_t* text, int c) noexcept { return strchr_w_slot(text, c); }
const char* strrchr_a(const char* text, int c) noexcept { return strrchr_a_slot(text, c); }
const char16_t* strrchr_w(const char16_t* text, int c) noexcept { return strrchr_w_slot(text, c); }
// Both `start` and the result count from 0, so a hit can be 0 and -1 means none: 'l' in "hello"
// from 0 gives 2.
ptrdiff_t index_of_char_a(int c, std::string_view text, size_t start) noexcept {
  return index_of_char_a_slot(c, text, start);
}
ptrdiff_t index_of_char_w(int c, std::u16string_view text, size_t start) noexcept {
  return index_of_char_w_slot(c, text, start);
}
// Unlike index_of_char_a this counts from 1 and uses 0 for no hit: 'l' in "hello" gives 4. Code
// that swaps one for the other has to adjust both the index and the test for failure.
ptrdiff_t last_index_of_char_a(int c, std::string_view text) noexcept { return last_index_of_char_a_slot(c, text); }
ptrdiff_t last_index_of_char_w(int c, std::u16string_view text) noexcept { return last_index_of_char_w_slot(c, text); }
// The pattern comes before the text, the reverse of strstr_a. The result counts from the start of
// the text, not from `offset`: "l" in "hello" gives 4 for offset 4, and 0 for offset 5.
ptrdiff_t pos_a(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_a_slot(pattern, text, offset);
}
ptrdiff_t pos_w(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_w_slot(pattern, text, offset);
}
ptrdiff_t pos_text_a(std::string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_text_a_slot(pattern, text, offset);
}
ptrdiff_t pos_text_w(std::u16string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_text_w_slot(pattern, text, offset);
}
// Pattern and text have different view types, so swapped arguments do not compile, unlike in pos_a
// and pos_w.
ptrdiff_t pos_a_in_w(std::string_view pattern, std::u16string_view text, ptrdiff_t offset) noexcept {
  return pos_a_in_w_slot(pattern, text, offset);
}
// A pattern holding unit 0x141 gives 0 even when the text has the byte 0x41; units are never cut
// down to their low byte.
ptrdiff_t pos_w_in_a(std::u16string_view pattern, std::string_view text, ptrdiff_t offset) noexcept {
  return pos_w_in_a_slot(pattern, text, offset);
}

}  // namespace zuv
