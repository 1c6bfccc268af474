// Readable lines describing a dictionary of system values, for the log.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zuv {

// "NSDictionary (<n> keys) to follow :", then one line per entry in the
// object's own order, by the kind of its value:
//   "<key> <array> of <n> <type> item(s)"   (type: the elements' JSON type when
//                                             they share one, else "value")
//   "<key> <boolean> = -1" (true) or "= 0"
//   "<key> <data> = <lower-case hexadecimal bytes>"   (binary values)
//   "<key> <dictionary> with <n> key(s)"     (not expanded)
//   "<key> <number> = <value with two decimals>"
//   "<key> <string> = <text>"
//   "<key><TypeID <n> - <type>>"             (anything else, null included)
// Anything but an object gives no line.
std::vector<std::string> nsdictionary_to_text(const nlohmann::ordered_json& dictionary);

}  // namespace zuv
