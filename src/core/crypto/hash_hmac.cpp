/*
 * Computes a keyed SHA-1 tag in two passes, an inner one over the message and an outer one over
 * the inner digest, and compares two texts with no early exit at a differing byte.
 */
#include "core/crypto/hash_hmac.h"

#include <array>

#include "core/crypto/hash_algorithms.h"

namespace zuv {

std::vector<uint8_t> hmac_sha1(std::string_view key, std::string_view message) {
  constexpr size_t kBlock = 64;
  std::array<uint8_t, kBlock> k{};
  // A key of 64 bytes is used as it stands and one of 65 is replaced by its digest; whatever part
  // of the block is left over stays zero.
  if (key.size() > kBlock) {
    const std::vector<uint8_t> digest = TSha1::Create()->hash(key, false);
    std::copy(digest.begin(), digest.end(), k.begin());
  } else {
    std::copy(key.begin(), key.end(), k.begin());
  }
  std::array<uint8_t, kBlock> pad{};
  auto sha = TSha1::Create();
  for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
  sha->Init();
  sha->Update(pad.data(), kBlock);
  sha->Update(message);
  std::vector<uint8_t> inner;
  sha->finalize(inner);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
  sha->Init();
  sha->Update(pad.data(), kBlock);
  sha->Update(inner);
  std::vector<uint8_t> outer;
  sha->finalize(outer);
  return outer;
}

bool equal_caseless_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](unsigned char c) -> unsigned { return c >= 'A' && c <= 'Z' ? c + 32u : c; };
    // Differences only accumulate, so the position of the first one doesn't change the number of
    // rounds.
    diff |= fold(static_cast<unsigned char>(a[i])) ^ fold(static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

}  // namespace zuv
