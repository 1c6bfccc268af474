/*
 * Converts enumeration and set values in raw memory to and from text, with a type descriptor
 * giving the storage size and value names. Callers pass an untyped pointer plus descriptor;
 * enum_storage or set_elements first decides whether the type is supported, and only then do
 * read_bits and write_bits touch the memory. Text for a set is split into parts by set_apply_text
 * and matched by set_apply_names, which changes a 64-bit copy and stores it once.
 */
#include "core/text/enum_texts.h"

#include <cstring>

#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

bool enum_storage(const TTypeInfo* type) {
  return type && type->kind == TTypeKind::tkEnumeration &&
         (type->size == 1 || type->size == 2 || type->size == 4);
}

// The set's element enumeration, or nullptr when `type` is no set of 1, 2, 4
// or 8 bytes; EInvalidCast when its element type is no enumeration.
const TTypeInfo* set_elements(const TTypeInfo* type) {
  if (!type || type->kind != TTypeKind::tkSet) return nullptr;
  if (type->size != 1 && type->size != 2 && type->size != 4 && type->size != 8) return nullptr;
  const TTypeInfo* e = type->ElementType();
  if (!e || e->kind != TTypeKind::tkEnumeration) throw EInvalidCast();
  return e;
}

// Starting from zero matters: memcpy fills only the low `size` bytes, so a one-byte value of 5
// reads as 5 with clear upper bits. `size` must not exceed 8.
uint64_t read_bits(const void* p, size_t size) {
  uint64_t v = 0;
  std::memcpy(&v, p, size);  // little-endian host
  return v;
}

void write_bits(void* p, size_t size, uint64_t v) { std::memcpy(p, &v, size); }

// Keeps the order of enum_values, so an index found in this list also addresses the descriptor's
// entry; set_apply_names depends on that.
std::vector<std::string> names_of(const TTypeInfo& e) {
  std::vector<std::string> names;
  names.reserve(e.enum_values.size());
  for (const TEnumValue& v : e.enum_values) names.push_back(v.name);
  return names;
}

bool is_set_separator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string enum_to_string(const void* value, const TTypeInfo* type) {
  if (!enum_storage(type)) return {};
  const uint64_t ordinal = read_bits(value, type->size);
  for (const TEnumValue& v : type->enum_values)
    if (static_cast<uint64_t>(static_cast<uint32_t>(v.ord_value)) == ordinal) return v.name;
  return {};
}

// When several names differ only in case, the first in declaration order is taken.
bool string_to_enum(void* value, const TTypeInfo* type, std::string_view name) {
  if (!enum_storage(type)) return false;
  const std::string wanted = lower_invariant(name);
  for (const TEnumValue& v : type->enum_values) {
    if (lower_invariant(v.name) == wanted) {
      write_bits(value, type->size, static_cast<uint32_t>(v.ord_value));
      return true;
    }
  }
  return false;
}

std::vector<TEnumValue> enum_name_values(const TTypeInfo* type) {
  if (!type || type->kind != TTypeKind::tkEnumeration) return {};
  return type->enum_values;
}

int32_t enum_name_index(std::string_view name, const std::vector<std::string>& names, bool exact) {
  const std::string wanted = lower_invariant(name);
  // Every string contains the empty string, so without this test an empty name would select the
  // first entry.
  if (!exact && wanted.empty()) return -1;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string entry = lower_invariant(names[i]);
    if (exact ? entry == wanted : entry.find(wanted) != std::string::npos) return static_cast<int32_t>(i);
  }
  return -1;
}

bool set_to_names(const void* set, const TTypeInfo* type, std::vector<std::string>& names) {
  names.clear();
  const TTypeInfo* e = set_elements(type);
  if (!e) return false;
  const uint64_t bits = read_bits(set, type->size);
  const int width = static_cast<int>(type->size * 8);
  // The range test skips ordinals the storage has no bit for and keeps the shift count below 64.
  // Bits 101 (binary) with a=0, b=1, c=2 give a and c; values sharing an ordinal are both listed.
  for (const TEnumValue& v : e->enum_values)
    if (v.ord_value >= 0 && v.ord_value < width && ((bits >> v.ord_value) & 1u)) names.push_back(v.name);
  return true;
}

bool set_to_text(const void* set, const TTypeInfo* type, std::string& text, bool bare) {
  text.clear();
  std::vector<std::string> names;
  if (!set_to_names(set, type, names)) return false;
  if (!bare) text += '[';
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += ',';
    text += names[i];
  }
  if (!bare) text += ']';
  return true;
}

// The Boolean result is dropped, so an unsupported type and an empty bare set both give empty
// text.
std::string set_to_string(const void* set, const TTypeInfo* type, bool bare) {
  std::string text;
  set_to_text(set, type, text, bare);
  return text;
}

bool set_apply_names(void* set, const TTypeInfo* type, const std::vector<std::string>& names, bool remove) {
  const TTypeInfo* e = set_elements(type);
  if (!e) return false;
  const std::vector<std::string> value_names = names_of(*e);
  const int width = static_cast<int>(type->size * 8);
  uint64_t bits = read_bits(set, type->size);
  bool all = true;
  for (const std::string& name : names) {
    // With values "ab" and "b" in that order, the name "b" selects "ab", since containment is
    // tested from the front.
    const int32_t i = enum_name_index(name, value_names, false);
    const int32_t ordinal = i < 0 ? -1 : e->enum_values[static_cast<size_t>(i)].ord_value;
    if (ordinal < 0 || ordinal >= width) {
      all = false;
      continue;
    }
    const uint64_t mask = uint64_t(1) << ordinal;
    bits = remove ? bits & ~mask : bits | mask;
  }
  // Also reached when some names failed, so the matched ones still take effect.
  write_bits(set, type->size, bits);
  return all;
}

bool set_apply_text(void* set, const TTypeInfo* type, std::string_view text, bool remove) {
  const auto trimmed = [](char c) { return c == '[' || c == ']' || is_set_separator(c); };
  while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the last character so that the final part is flushed too. "[a, b]" is
  // trimmed to "a, b" and gives "a" and "b"; the empty stretch between the comma and the blank is
  // dropped.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_set_separator(text[i])) {
      if (i > start) parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return set_apply_names(set, type, parts, remove);
}

// Adds to the members already present and clears none, so the caller must empty the set first to
// get exactly the members in the text.
bool string_to_set(void* set, const TTypeInfo* type, std::string_view text) {
  return set_apply_text(set, type, text, false);
}

bool array_element_type(const TTypeInfo* type, const TTypeInfo*& element) {
  if (!type || (type->kind != TTypeKind::tkArray && type->kind != TTypeKind::tkDynArray)) return false;
  element = type->ElementType();
  // A dynamic array succeeds even with a null element type, so callers must test `element` before
  // using it.
  return type->kind == TTypeKind::tkDynArray || element != nullptr;
}

}  // namespace zuv
