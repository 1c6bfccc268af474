// Tolerant readers of the translation documents: a member that is absent or
// of another type reads as zero, empty or false, never as an error. Used by
// the units of this folder only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/localisation/localisation_interfaces.h"

namespace zuv::localisation_json {

inline const TJson* member(const TJson* object, std::string_view name) {
  if (!object || !object->is_object()) return nullptr;
  const auto it = object->find(name);
  return it == object->end() ? nullptr : &*it;
}
inline const TJson* member(const TJson& object, std::string_view name) { return member(&object, name); }

inline std::string get_string(const TJson& object, std::string_view name) {
  const TJson* v = member(object, name);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}
inline int64_t get_int(const TJson& object, std::string_view name) {
  const TJson* v = member(object, name);
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    return d > -9.2e18 && d < 9.2e18 ? static_cast<int64_t>(d) : 0;
  }
  return 0;
}
inline int32_t get_int32(const TJson& object, std::string_view name) {
  const int64_t v = get_int(object, name);
  return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}
inline double get_double(const TJson& object, std::string_view name) {
  const TJson* v = member(object, name);
  return v && v->is_number() ? v->get<double>() : 0.0;
}
inline bool get_bool(const TJson& object, std::string_view name) {
  const TJson* v = member(object, name);
  return v && v->is_boolean() && v->get<bool>();
}
inline const TJson* get_array(const TJson& object, std::string_view name) {
  const TJson* v = member(object, name);
  return v && v->is_array() ? v : nullptr;
}
inline const TJson* get_object(const TJson& object, std::string_view name) {
  const TJson* v = member(object, name);
  return v && v->is_object() ? v : nullptr;
}
// The string elements of an array member (other elements read as empty).
inline std::vector<std::string> get_strings(const TJson& object, std::string_view name) {
  std::vector<std::string> out;
  if (const TJson* a = get_array(object, name))
    for (const TJson& e : *a) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
  return out;
}

}  // namespace zuv::localisation_json
