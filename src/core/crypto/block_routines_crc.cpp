/*
 * Carries a CRC register across a run of bytes, by processor instruction, by four tables a word at
 * a time, or by one table a byte at a time. The register goes in and comes back by value, so a
 * message can be fed in pieces, each result being the next start; a length of zero returns it
 * unchanged.
 */
#include <immintrin.h>

#include "core/crypto/block_bytes.h"
#include "core/crypto/block_routines.h"

namespace zuv {

__attribute__((target("sse4.2"))) uint32_t crc32c_hw_update(const void* buffer, intptr_t len,
                                                            uint32_t start_crc) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t crc = start_crc;
  for (; len >= 4; len -= 4, p += 4) crc = _mm_crc32_u32(crc, blocks::load_le32(p));
  for (; len > 0; --len, ++p) crc = _mm_crc32_u8(crc, *p);
  return crc;
}

uint32_t crc32_slice4_update(const uint32_t* tables, const void* buffer, intptr_t len,
                             uint32_t start_crc) {
  const uint32_t* t0 = tables;
  const uint32_t* t1 = tables + 256;
  const uint32_t* t2 = tables + 512;
  const uint32_t* t3 = tables + 768;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t r = start_crc;
  for (; len >= 4; len -= 4, p += 4) {
    const uint32_t x = r ^ blocks::load_le32(p);
    // The lowest byte of x is the earliest message byte with three more behind it, hence T3; the
    // last uses T0.
    r = t3[x & 0xFF] ^ t2[(x >> 8) & 0xFF] ^ t1[(x >> 16) & 0xFF] ^ t0[x >> 24];
  }
  for (; len > 0; --len, ++p) r = t0[(r ^ *p) & 0xFF] ^ (r >> 8);
  return r;
}

uint64_t crc64_msb_update(const uint64_t* table, const void* buffer, int64_t len,
                          uint64_t start_crc) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint64_t r = start_crc;
  for (; len > 0; --len, ++p) r = table[(r >> 56) ^ *p] ^ (r << 8);
  return r;
}

}  // namespace zuv
