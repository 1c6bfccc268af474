/*
 * Splits a key entry at its first two colons and turns the two hexadecimal numbers into bytes;
 * "k1:00ff:03" gives the id "k1", a modulus of two bytes and an exponent of one.
 */
#include "core/zuv/install/zuv_online_keys.h"

#include "core/text/encodings.h"

namespace zuv {

bool parse_online_answer_key(const std::string& entry, TOnlineAnswerKey& key) {
  const size_t first = entry.find(':');
  const size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
  if (second == std::string::npos || first == 0) return false;
  const std::string modulus = entry.substr(first + 1, second - first - 1);
  const std::string exponent = entry.substr(second + 1);
  key = TOnlineAnswerKey{entry.substr(0, first), {}, {}};
  // The sizes are compared after decoding so that each pair of digits must have given a byte.
  // `key` has been overwritten by now even when the answer is false.
  return modulus.size() % 2 == 0 && exponent.size() % 2 == 0 && hex_to_bytes(modulus, key.modulus) &&
         hex_to_bytes(exponent, key.public_exponent) && key.modulus.size() * 2 == modulus.size() &&
         key.public_exponent.size() * 2 == exponent.size() && !key.modulus.empty() && !key.public_exponent.empty();
}

}  // namespace zuv
