/*
 * Turns a polynomial into lookup tables and picks the routine that runs over them. A TFastCrc owns
 * no tables: its init checks the arguments, then either binds the SSE4.2 routine or points into a
 * process-wide cache that is searched and filled under one mutex. A TCrc64 carries its table
 * inside itself and takes no lock. Named styles are resolved to a width and polynomial and then
 * take the same path.
 */
#include "core/crypto/crc.h"

#include <memory>
#include <mutex>
#include <vector>

#include "core/crypto/block_routines.h"
#include "core/crypto/crypto_cpu.h"

namespace zuv {

namespace {

// Indexed by the numeric value of TCrcStyle, so the rows must stay in the order of the
// enumerators. For CRC4_ITU, 0x3 is 0011 in four bits, reversed 1100, hence 0xC.
constexpr TCrcStyleParams kStyles[kCrcStyleCount] = {
    {"CRC1", 1, 0x1, 0x1},
    {"CRC4_ITU", 4, 0x3, 0xC},
    {"CRC5_EPC", 5, 0x9, 0x12},
    {"CRC5_ITU", 5, 0x15, 0x15},
    {"CRC5_USB", 5, 0x5, 0x14},
    {"CRC6_ITU", 6, 0x3, 0x30},
    {"CRC7", 7, 0x9, 0x48},
    {"CRC8_CCIT", 8, 0x7, 0xE0},
    {"CRC8_Dallas", 8, 0x31, 0x8C},
    {"CRC8", 8, 0xD5, 0xAB},
    {"CRC8_SAE", 8, 0x1D, 0xB8},
    {"CRC8_WCDMA", 8, 0x9B, 0xD9},
    {"CRC10", 10, 0x233, 0x331},
    {"CRC11", 11, 0x385, 0x50E},
    {"CRC12", 12, 0x80F, 0xF01},
    {"CRC15_CAN", 15, 0x4599, 0x4CD1},
    {"CRC16_IBM", 16, 0x8005, 0xA001},
    {"CRC16_CCITT", 16, 0x1021, 0x8408},
    {"CRC16_T10_DIF", 16, 0x8BB7, 0xEDD1},
    {"CRC16_DNP", 16, 0x3D65, 0xA6BC},
    {"CRC16_DECT", 16, 0x589, 0x91A0},
    {"CRC24", 24, 0x5D6DCB, 0xD3B6BA},
    {"CRC24_Radix_64", 24, 0x864CFB, 0xDF3261},
    {"CRC30", 30, 0x2030B9C7, 0x38E74301},
    {"CRC32_IEEE", 32, 0x4C11DB7, 0xEDB88320},
    {"CRC32C", 32, 0x1EDC6F41, 0x82F63B78},
    {"CRC32K", 32, 0x741B8CD7, 0xEB31D82E},
    {"CRC32Q", 32, 0x814141AB, 0xD5828281},
    {"CRC64_ISO", 64, 0x1B, 0xD800000000000000},
    {"CRC64_ECMA_182", 64, 0x42F0E1EBA9EA3693, 0xC96C5795D7870F42},
};

constexpr uint32_t kCrc32cReflected = 0x82F63B78u;

// Entries are held by pointer because TFastCrc keeps a raw pointer into their tables: growth of
// the vector moves the pointers, not the entries.
struct TCrcTableCache {
  std::mutex lock;
  std::vector<std::unique_ptr<TCrcTableEntry>> entries;  // in creation order
};

TCrcTableCache& crc_table_cache() {
  static TCrcTableCache cache;
  return cache;
}

void build_crc_tables(TCrcTableEntry& entry, int32_t bits, uint32_t poly, bool le) {
  entry.bits = static_cast<uint8_t>(bits);
  entry.poly = poly;
  entry.le = le;
  uint32_t* t0 = entry.tables;
  if (le) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? poly : 0);
      t0[i] = c;
    }
  } else {
    // Left-aligns the polynomial so that the test of bit 31 works for any width: 0x1021 at 16 bits
    // becomes 0x10210000.
    const uint32_t shifted = bits == 32 ? poly : poly << (32 - bits);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c << 1) ^ ((c & 0x80000000u) ? shifted : 0);
      // Swapping the bytes lets both forms share one table step, which shifts right by 8 and
      // indexes with the low byte.
      t0[i] = __builtin_bswap32(c);
    }
  }
  for (int j = 0; j < 3; ++j) {
    const uint32_t* tj = entry.tables + 256 * j;
    uint32_t* tn = entry.tables + 256 * (j + 1);
    // Each further table advances the previous one by one more zero byte, which lets a slicing
    // loop take four bytes at once.
    for (int i = 0; i < 256; ++i) tn[i] = (tj[i] >> 8) ^ t0[tj[i] & 0xFF];
  }
}

uint32_t hw_routine(const uint32_t*, const void* buffer, intptr_t len, uint32_t start_crc) {
  return crc32c_hw_update(buffer, len, start_crc);
}

}  // namespace

const TCrcStyleParams& crc_style_params(TCrcStyle style) {
  return kStyles[static_cast<int>(style)];
}

const TCrcTableEntry& find_or_build_crc_tables(int32_t bits, uint32_t poly, bool le) {
  TCrcTableCache& cache = crc_table_cache();
  // The lock also covers the build, so no other caller finds a half-filled entry. The width is
  // part of the key because CRC5_EPC and CRC7 both have 0x9 as normal polynomial.
  std::lock_guard guard(cache.lock);
  for (const auto& entry : cache.entries)
    if (entry->le == le && entry->poly == poly && entry->bits == bits) return *entry;
  cache.entries.push_back(std::make_unique<TCrcTableEntry>());
  TCrcTableEntry& entry = *cache.entries.back();
  build_crc_tables(entry, bits, poly, le);
  return entry;
}

bool TFastCrc::init(int32_t bits, uint32_t poly, bool le) {
  if (bits < 1 || bits > 32) return false;
  // Width 32 is left out because shifting a 32-bit one by 32 is undefined.
  if (bits < 32 && poly >= (uint32_t{1} << bits)) return false;
  if (bits == 32 && poly == kCrc32cReflected && le && crypto_cpu_features().sse42) {
    FRoutine = hw_routine;
    return true;
  }
  pCrcTable = find_or_build_crc_tables(bits, poly, le).tables;
  FRoutine = crc32_slice4_update;
  return true;
}

bool TFastCrc::init(TCrcStyle style, bool le) {
  const TCrcStyleParams& p = crc_style_params(style);
  // Tested before the cast below, which would cut a 64-bit polynomial.
  if (p.width > 32) return false;
  return init(p.width, static_cast<uint32_t>(le ? p.reflected_poly : p.normal_poly), le);
}

bool TCrc64::init(uint64_t poly, bool le) {
  if (Finitialized && Fpoly == poly && Fle == le) return true;
  Fpoly = poly;
  Fle = le;
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t c;
    if (le) {
      c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? poly : 0);
    } else {
      c = i << 56;
      for (int k = 0; k < 8; ++k) c = (c << 1) ^ ((c >> 63) ? poly : 0);
    }
    FCrcTable[i] = c;
  }
  Finitialized = true;
  return true;
}

bool TCrc64::init(TCrcStyle style, bool le) {
  const TCrcStyleParams& p = crc_style_params(style);
  if (p.width != 64) return false;
  return init(le ? p.reflected_poly : p.normal_poly, le);
}

TCrc64 TCrc64::Create(uint64_t poly, bool le) {
  TCrc64 result;
  result.init(poly, le);
  return result;
}

uint64_t TCrc64::crc(const void* buffer, int64_t len, uint64_t start_crc) const {
  if (!Fle) return crc64_msb_update(FCrcTable, buffer, len, start_crc);
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint64_t r = start_crc;
  // The low register byte XORed with the input byte picks the entry; a length of 0 returns
  // start_crc.
  for (; len > 0; --len, ++p) r = FCrcTable[(r ^ *p) & 0xFF] ^ (r >> 8);
  return r;
}

}  // namespace zuv
