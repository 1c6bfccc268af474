// JSON documents of hostile shapes, as an outside process or file hands them
// to the program.
#pragma once

#include <string>

namespace zuv::testing {

// {"a":[[...]],"b":0}: a first member nested `depth` arrays deep and a
// second member after it, the shape that makes an ordered document copy its
// first member once per level while it is built.
inline std::string deep_document(int depth) {
  return "{\"a\":" + std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']') +
         ",\"b\":0}";
}

// {"new_instance":true,"params":[[...]]}: an announcement whose parameters
// nest `depth` arrays deep.
inline std::string deep_announcement(int depth) {
  return "{\"new_instance\":true,\"params\":" + std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']') + "}";
}

}  // namespace zuv::testing
