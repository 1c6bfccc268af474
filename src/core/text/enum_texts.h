// Enumeration and set values to and from text, through type descriptors.
//
// Enumerations are stored by value name, sets as name lists "a,b" (bare) or
// "[a,b]". Names are matched without regard to case; when a set is read from
// text, a part selects the first value name that contains it ("video"
// selects tk_video). Failures are Boolean results; a failed conversion leaves
// its target as it was (a set keeps the names that did match).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/type_descriptors.h"

namespace zuv {

// One difference between two record values: a field name and the two values.
struct TRttiDifference {
  bool is_prop = false;
  std::string field_name;
  int32_t index = 0;
  TValue left;
  TValue right;
};

// The name of the enumeration value at `value`, read with the type's ordinal
// storage size; empty when the type is no enumeration of 1, 2 or 4 bytes or
// the ordinal has no name.
std::string enum_to_string(const void* value, const TTypeInfo* type);
// Stores the ordinal of `name` (case ignored) at `value`; false, and nothing
// stored, when the type is no enumeration of 1, 2 or 4 bytes or the name is
// none of its names.
bool string_to_enum(void* value, const TTypeInfo* type, std::string_view name);
// Every value name with its ordinal in declaration order; empty for other types.
std::vector<TEnumValue> enum_name_values(const TTypeInfo* type);
// The index of the first entry equal to `name` (exact) or containing it (not
// exact), both lower-cased; -1 when none (an empty name never matches unless exact).
int32_t enum_name_index(std::string_view name, const std::vector<std::string>& names, bool exact);

// The names of the members present, in declaration order; false (and no
// names) when the type is no set of 1, 2, 4 or 8 bytes. A set whose element
// type is no enumeration raises EInvalidCast, here and below.
bool set_to_names(const void* set, const TTypeInfo* type, std::vector<std::string>& names);
// The names joined by ","; unless bare, within "[" and "]". Empty on failure.
bool set_to_text(const void* set, const TTypeInfo* type, std::string& text, bool bare);
std::string set_to_string(const void* set, const TTypeInfo* type, bool bare);
// Sets (or with remove, clears) the member that each name selects; an
// unmatched name makes the result false while the others still apply.
bool set_apply_names(void* set, const TTypeInfo* type, const std::vector<std::string>& names, bool remove);
// Trims "[", "]", blanks, "," and line breaks from both ends, splits at ",",
// blanks and line breaks, and applies the non-empty parts.
bool set_apply_text(void* set, const TTypeInfo* type, std::string_view text, bool remove);
bool string_to_set(void* set, const TTypeInfo* type, std::string_view text);

// The element type of a static or dynamic array; false for other types.
bool array_element_type(const TTypeInfo* type, const TTypeInfo*& element);

// Typed forms of the above.
template <class E>
  requires std::is_enum_v<E> || std::is_same_v<E, bool>
std::string enum_to_string(E value) {
  return enum_to_string(&value, &type_info_of<E>());
}
template <class E>
  requires std::is_enum_v<E> || std::is_same_v<E, bool>
bool string_to_enum(E& value, std::string_view name) {
  return string_to_enum(&value, &type_info_of<E>(), name);
}
template <class E, class B>
std::string set_to_string(const TEnumSet<E, B>& set, bool bare) {
  return set_to_string(&set, &type_info_of<TEnumSet<E, B>>(), bare);
}
template <class E, class B>
bool string_to_set(TEnumSet<E, B>& set, std::string_view text) {
  return string_to_set(&set, &type_info_of<TEnumSet<E, B>>(), text);
}

}  // namespace zuv
