// HMAC (RFC 2104) over the library's SHA-1.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zuv {

// The 20-byte HMAC-SHA1 of `message` under `key`.
std::vector<uint8_t> hmac_sha1(std::string_view key, std::string_view message);

// Compares two texts without regard to ASCII letter case, in a time that
// depends only on their lengths.
bool equal_caseless_constant_time(std::string_view a, std::string_view b);

}  // namespace zuv
