/*
 * Turns a JSON object into log lines: a heading with the number of entries, then one line per
 * entry, worded by the JSON type of its value. Nested arrays and dictionaries are summed up by
 * size and not entered, so the work needs no recursion. Input that is not an object yields an
 * empty vector, without even the heading.
 */
#include "core/text/utils_dictionary_dump.h"

#include "core/text/encodings.h"
#include "core/text/format.h"

namespace zuv {

namespace {

std::string element_type(const nlohmann::ordered_json& array) {
  // Has to come first, because front() on an empty array is undefined.
  if (array.empty()) return "value";
  const auto type = array.front().type();
  for (const auto& element : array) {
    // Compares value_t, which keeps signed, unsigned and floating numbers apart. Parsed from text,
    // [1, -1] therefore gives "value", although both elements report the type name "number".
    if (element.type() != type) return "value";
  }
  return array.front().type_name();
}

}  // namespace

std::vector<std::string> nsdictionary_to_text(const nlohmann::ordered_json& dictionary) {
  std::vector<std::string> lines;
  if (!dictionary.is_object()) return lines;
  lines.push_back(zuv::format("NSDictionary (%d keys) to follow :", dictionary.size()));
  for (const auto& [key, value] : dictionary.items()) {
    switch (value.type()) {
      case nlohmann::json::value_t::array:
        lines.push_back(zuv::format("%s <array> of %d %s item(s)", key, value.size(), element_type(value)));
        break;
      case nlohmann::json::value_t::boolean:
        lines.push_back(zuv::format("%s <boolean> = %s", key, value.get<bool>() ? "-1" : "0"));
        break;
      case nlohmann::json::value_t::binary:
        lines.push_back(zuv::format("%s <data> = %s", key, bytes_to_hex(value.get_binary())));
        break;
      case nlohmann::json::value_t::object:
        lines.push_back(zuv::format("%s <dictionary> with %d key(s)", key, value.size()));
        break;
      case nlohmann::json::value_t::number_integer:
      case nlohmann::json::value_t::number_unsigned:
      case nlohmann::json::value_t::number_float:
        // All three number kinds are read as double, so integers beyond 2^53 may be shown rounded.
        lines.push_back(zuv::format("%s <number> = %f", key, value.get<double>()));
        break;
      case nlohmann::json::value_t::string:
        lines.push_back(zuv::format("%s <string> = %s", key, value.get_ref<const std::string&>()));
        break;
      default:
        lines.push_back(zuv::format("%s<TypeID %d - %s>", key, static_cast<int>(value.type()), value.type_name()));
        break;
    }
  }
  return lines;
}

}  // namespace zuv
