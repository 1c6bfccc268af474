// The public keys that signed answers of the maker's web services are
// verified with, and their text form "<key id>:<modulus>:<public exponent>"
// (the numbers in hexadecimal, two digits a byte, most significant digit
// first). The program keeps them in a setting (core/zuv/zuv_online_settings.h), the
// install engine in its settings file; neither form needs the settings engine
// to be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zuv {

// One public key of the services (numbers most significant byte first).
struct TOnlineAnswerKey {
  std::string key_id;
  std::vector<uint8_t> modulus;
  std::vector<uint8_t> public_exponent;
};

// One entry in the text form; false when it is not well formed.
bool parse_online_answer_key(const std::string& entry, TOnlineAnswerKey& key);

}  // namespace zuv
