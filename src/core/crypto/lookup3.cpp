/*
 * Hashes a byte string by adding it, 12 bytes at a time, to three 32-bit words and stirring them
 * after each block. The last 1 to 12 bytes get a separate closing mix, and the third word is the
 * result. Bytes are assembled by shifts, so neither alignment nor the machine's byte order affects
 * the value.
 */
#include "core/crypto/lookup3.h"

#include <bit>

namespace zuv {

namespace {

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= std::rotl(c, 4);  c += b;
  b -= a; b ^= std::rotl(a, 6);  a += c;
  c -= b; c ^= std::rotl(b, 8);  b += a;
  a -= c; a ^= std::rotl(c, 16); c += b;
  b -= a; b ^= std::rotl(a, 19); a += c;
  c -= b; c ^= std::rotl(b, 4);  b += a;
}

inline void final_mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= std::rotl(b, 14);
  a ^= c; a -= std::rotl(c, 11);
  b ^= a; b -= std::rotl(a, 25);
  c ^= b; c -= std::rotl(b, 16);
  a ^= c; a -= std::rotl(c, 4);
  b ^= a; b -= std::rotl(a, 14);
  c ^= b; c -= std::rotl(b, 24);
}

// Up to four bytes as a little-endian word.
inline uint32_t word(const uint8_t* k, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(k[i]) << (8 * i);
  return v;
}

}  // namespace

uint32_t hashlittle(const void* key, size_t length, uint32_t initval) noexcept {
  const auto* k = static_cast<const uint8_t*>(key);
  uint32_t a = 0xdeadbeefu + static_cast<uint32_t>(length) + initval;
  uint32_t b = a;
  uint32_t c = a;
  // Strictly greater, so that a full last block goes to final_mix: 24 bytes make one round here
  // and leave 12.
  while (length > 12) {
    a += word(k, 4);
    b += word(k + 4, 4);
    c += word(k + 8, 4);
    mix(a, b, c);
    length -= 12;
    k += 12;
  }
  // True only for an empty key, since the loop leaves at least one byte.
  if (length == 0) return c;
  // The last 1..12 bytes, zero-padded.
  a += word(k, length < 4 ? length : 4);
  if (length > 4) b += word(k + 4, length < 8 ? length - 4 : 4);
  if (length > 8) c += word(k + 8, length - 8);
  final_mix(a, b, c);
  return c;
}

}  // namespace zuv
