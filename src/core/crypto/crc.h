// The CRC engine: CRCs of any width from 1 to 32 bits through slicing tables
// shared by the whole process (and the SSE4.2 instruction for reflected
// CRC-32C), 64-bit CRCs through a byte table, and thirty named parameter sets.
//
// The engine works on the raw register: no start or final value of its own.
// The caller passes the register's start value and applies any inversion.
//
// Register form: reflected CRCs keep the value in the low `width` bits. The
// MSB-first form is carried left-aligned and byte-swapped:
//   register = bswap32(crc << (32 - width))
// so its four little-endian bytes read as the big-endian bytes of the
// left-aligned CRC. 64-bit registers are the plain CRC value of either form.
#pragma once

#include <cstdint>
#include <string_view>

namespace zuv {

enum class TCrcStyle : uint8_t {
  CRC1,
  CRC4_ITU,
  CRC5_EPC,
  CRC5_ITU,
  CRC5_USB,
  CRC6_ITU,
  CRC7,
  CRC8_CCIT,
  CRC8_Dallas,
  CRC8,
  CRC8_SAE,
  CRC8_WCDMA,
  CRC10,
  CRC11,
  CRC12,
  CRC15_CAN,
  CRC16_IBM,
  CRC16_CCITT,
  CRC16_T10_DIF,
  CRC16_DNP,
  CRC16_DECT,
  CRC24,
  CRC24_Radix_64,
  CRC30,
  CRC32_IEEE,
  CRC32C,
  CRC32K,
  CRC32Q,
  CRC64_ISO,
  CRC64_ECMA_182,
};

inline constexpr int kCrcStyleCount = 30;

// One parameter set: width and polynomial in both notations, without the
// implicit top bit. The reflected polynomial is the normal one with its
// `width` bits reversed.
struct TCrcStyleParams {
  std::string_view name;
  int32_t width;
  uint64_t normal_poly;
  uint64_t reflected_poly;
};

const TCrcStyleParams& crc_style_params(TCrcStyle style);

// One entry of the process-wide table cache: T0..T3, 256 words each. An
// entry keeps its address until the process ends.
struct TCrcTableEntry {
  bool le = false;      // reflected form
  uint8_t bits = 0;     // width
  uint32_t poly = 0;    // polynomial as passed to TFastCrc::init
  uint32_t tables[4 * 256] = {};
};

// The cache entry for (bits, poly, form), built on first use under the cache
// lock. The arguments must be valid (see TFastCrc::init).
const TCrcTableEntry& find_or_build_crc_tables(int32_t bits, uint32_t poly, bool le);

// A CRC calculation of width 1..32 bound to its tables.
struct TFastCrc {
  using TRoutine = uint32_t (*)(const uint32_t* tables, const void* buffer, intptr_t len,
                                uint32_t start_crc);

  TRoutine FRoutine = nullptr;           // table or hardware calculation
  const uint32_t* pCrcTable = nullptr;   // T0 of the cache entry (table path)

  // Width 1..32 and a polynomial (in the notation of the form) below
  // 2^width; false leaves the record unchanged.
  bool init(int32_t bits, uint32_t poly, bool le);
  // The style's width with its reflected (le) or normal polynomial; false for
  // the 64-bit styles.
  bool init(TCrcStyle style, bool le);
  void Clear() {
    FRoutine = nullptr;
    pCrcTable = nullptr;
  }
  bool initialized() const { return FRoutine != nullptr; }

  // Processes `len` (0 or more) bytes, continuing from `start_crc`. Only on
  // an initialised record.
  uint32_t Fcrcfunc(const void* buffer, intptr_t len, uint32_t start_crc) const {
    return FRoutine(pCrcTable, buffer, len, start_crc);
  }
};

// A 64-bit CRC with its own byte table.
struct TCrc64 {
  uint64_t Fpoly = 0;
  bool Fle = false;
  bool Finitialized = false;
  uint64_t FCrcTable[256] = {};

  // Builds the table unless it already holds the one for (poly, le); always true.
  bool init(uint64_t poly, bool le);
  // False (nothing stored) unless the style is 64 bits wide.
  bool init(TCrcStyle style, bool le);
  static TCrc64 Create(uint64_t poly, bool le);

  uint64_t crc(const void* buffer, int64_t len, uint64_t start_crc) const;
};

}  // namespace zuv
