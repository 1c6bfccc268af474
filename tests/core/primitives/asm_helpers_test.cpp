/*
 * Pins down the exact results of the bit and byte helpers and of the EBML varint codec with tables
 * of worked values. The codec tests turn a value into bytes, compare them with the expected hex,
 * then read them back and require that the size, write, read and length functions agree. Unused
 * buffer bytes hold 0xEE, so a write beyond the reported length shows up. The last test repeats
 * the round trip around the length boundaries and for pseudo-random values.
 */
#include "core/primitives/asm_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/bytes.h"

namespace zuv {
namespace {

using testing::spaced_hex;

using Bytes = std::vector<uint8_t>;

// Nine-byte varints carry 63 value bits, so this is the first number that needs more. The largest
// one written is kTwo63 - 2, as kTwo63 - 1 would set all value bits.
constexpr uint64_t kTwo63 = uint64_t{1} << 63;

// ---------------------------------------------------------------------------
// Rotates, shifts, swaps

TEST(Rotates, UseTheLowFiveBitsOfTheCount) {
  EXPECT_EQ(rotl32(4, 0x12345678u), 0x23456781u);
  EXPECT_EQ(rotr32(4, 0x12345678u), 0x81234567u);
  // Only count & 31 matters: 36 acts as 4 and gives the first result again, while 32 acts as 0 and
  // leaves the value as it is. A plain C++ shift by 32 or more would be undefined for a 32-bit
  // operand.
  EXPECT_EQ(rotl32(36, 0x12345678u), 0x23456781u);
  EXPECT_EQ(rotr32(32, 0x12345678u), 0x12345678u);
  EXPECT_EQ(shl32(33, 1u), 2u);
  EXPECT_EQ(shl32(31, 3u), 0x80000000u);
  // The sign bit is copied in from the left, so -256 / 16 gives -16, and a shift by 31 leaves only
  // copies of the sign.
  EXPECT_EQ(sar32(4, -256), -16);
  EXPECT_EQ(sar32(31, INT32_MIN), -1);
  EXPECT_EQ(sar32(32, -5), -5);
  EXPECT_EQ(sar32(1, 0x7FFFFFFF), 0x3FFFFFFF);
}

TEST(ByteSwaps, ReverseTheBytes) {
  EXPECT_EQ(bswap16(0x1234), 0x3412);
  EXPECT_EQ(bswap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(bswap64(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(ByteSwaps, ArraysSwapEachElementInPlaceOrIntoAnotherBuffer) {
  // Unaligned on purpose: one byte into the buffers.
  alignas(8) uint8_t src[1 + 24];
  alignas(8) uint8_t dst[1 + 24];
  for (int i = 0; i < 24; ++i) src[1 + i] = static_cast<uint8_t>(i + 1);

  struct Case {
    void (*swap)(const void*, void*, size_t);
    size_t count;
    const char* expected;
  };
  const Case cases[] = {
      {bswap16_array, 3, "02 01 04 03 06 05 EE"},
      {bswap32_array, 1, "04 03 02 01 EE EE EE"},
      {bswap64_array, 1, "08 07 06 05 04 03 02 01 EE"},
      {bswap16_array, 0, "EE EE"},
      {bswap64_array, 0, "EE EE"},
  };
  for (const Case& c : cases) {
    std::memset(dst, 0xEE, sizeof dst);
    c.swap(src + 1, dst + 1, c.count);
    // A text of n bytes has 3n - 1 characters, so the division gives n - 1 and the 1 restores n:
    // 20 characters are 7 bytes. The EE bytes at the end of each text prove that nothing after
    // `count` elements was written.
    const size_t shown = std::string(c.expected).size() / 3 + 1;
    EXPECT_EQ(spaced_hex(dst + 1, shown), c.expected) << c.count;
  }

  uint8_t same[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Source and destination are the same buffer, so each element must be read whole before it is
  // written back.
  bswap32_array(same, same, 3);
  EXPECT_EQ(spaced_hex(same, 12), "04 03 02 01 08 07 06 05 0C 0B 0A 09");
}

TEST(ByteSwaps, LoadSwappedReadsBigEndianValues) {
  const uint8_t raw[] = {0x00, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0};  // 1.5 as a big-endian double at offset 1
  double d = 0;
  load_swapped64(raw + 1, &d);
  EXPECT_EQ(d, 1.5);
  uint32_t u32 = 0;
  load_swapped32(raw + 1, &u32);
  EXPECT_EQ(u32, 0x3FF80000u);
  uint8_t out[3] = {0, 0, 0};
  load_swapped16(raw + 1, out + 1);
  // The bytes 3F F8 arrive swapped at offset 1, and the 00 before them is untouched.
  EXPECT_EQ(spaced_hex(out, 3), "00 F8 3F");
}

// ---------------------------------------------------------------------------
// Bit scans

TEST(BitScans, PositionsCountFromOneAndZeroMeansNone) {
  // One 64-bit value serves all widths: it is cut to its low 8, 16 or 32 bits before the narrower
  // scans. 0x00F0F00000000000 therefore gives 0 in these, while its 64-bit scans find bits 55 and
  // 44, counted from one as 56 and 45.
  struct Case {
    uint64_t value;
    uint64_t highest8, highest16, highest32, highest64;
    uint64_t lowest8, lowest16, lowest32, lowest64;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, 1, 1, 1, 1, 1, 1, 1, 1},
      {0x80, 8, 8, 8, 8, 8, 8, 8, 8},
      {0x8000000000000001ull, 1, 1, 1, 64, 1, 1, 1, 1},
      {0xF000F000F000F0F0ull, 8, 16, 32, 64, 5, 5, 5, 5},
      {0x00F0F00000000000ull, 0, 0, 0, 56, 0, 0, 0, 45},
      {0x0000000100000000ull, 0, 0, 0, 33, 0, 0, 0, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(highest_set_bit8(static_cast<uint8_t>(c.value)), c.highest8);
    EXPECT_EQ(highest_set_bit16(static_cast<uint16_t>(c.value)), c.highest16);
    EXPECT_EQ(highest_set_bit32(static_cast<uint32_t>(c.value)), c.highest32);
    EXPECT_EQ(highest_set_bit64(c.value), c.highest64);
    EXPECT_EQ(lowest_set_bit8(static_cast<uint8_t>(c.value)), c.lowest8);
    EXPECT_EQ(lowest_set_bit16(static_cast<uint16_t>(c.value)), c.lowest16);
    EXPECT_EQ(lowest_set_bit32(static_cast<uint32_t>(c.value)), c.lowest32);
    EXPECT_EQ(lowest_set_bit64(c.value), c.lowest64);
  }
}

TEST(BitScans, LeadingZerosAndRedundantSignBits) {
  // With no bit set, the answer is the full width of the type.
  EXPECT_EQ(leading_zeros8(0), 8u);
  EXPECT_EQ(leading_zeros16(0), 16u);
  EXPECT_EQ(leading_zeros32(0), 32u);
  EXPECT_EQ(leading_zeros64(0), 64u);
  EXPECT_EQ(leading_zeros8(1), 7u);
  EXPECT_EQ(leading_zeros16(0x0100), 7u);
  EXPECT_EQ(leading_zeros32(0x80000000u), 0u);
  EXPECT_EQ(leading_zeros64(0xFFFFFFFFull), 32u);

  struct Case {
    int64_t value;
    // Count of the bits right below the sign bit that equal it. In eight bits 1 is 0000 0001: six
    // zeros follow the sign before the one, so r8 is 6.
    uint64_t r8, r16, r32, r64;
  };
  // Narrower widths see only the low bits: INT64_MIN cut to 8, 16 or 32 bits is 0, hence 7, 15 and
  // 31, while in 64 bits the bit below the sign differs at once.
  const Case cases[] = {
      {0, 7, 15, 31, 63},
      {-1, 7, 15, 31, 63},
      {1, 6, 14, 30, 62},
      {-2, 6, 14, 30, 62},
      {0x40, 0, 8, 24, 56},   // the bit below the sign differs in eight bits
      {-0x41, 0, 8, 24, 56},
      {INT64_MIN, 7, 15, 31, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(redundant_sign_bits8(static_cast<int8_t>(c.value)), c.r8);
    EXPECT_EQ(redundant_sign_bits16(static_cast<int16_t>(c.value)), c.r16);
    EXPECT_EQ(redundant_sign_bits32(static_cast<int32_t>(c.value)), c.r32);
    EXPECT_EQ(redundant_sign_bits64(c.value), c.r64);
  }
}

// ---------------------------------------------------------------------------
// Varints

Bytes write_unsigned(uint64_t value, uint32_t min_length = 0) {
  // Sixteen bytes leave room beyond the longest encoding of nine. A refused value has length 0 and
  // so comes back as an empty vector.
  Bytes out(16, 0xEE);
  const uint32_t n = ebml_write(value, out.data(), min_length);
  out.resize(n);
  return out;
}

Bytes write_signed(int64_t value, uint32_t min_length = 0) {
  Bytes out(16, 0xEE);
  const uint32_t n = ebml_write_signed(value, out.data(), min_length);
  out.resize(n);
  return out;
}

TEST(Varint, UnsignedEncodings) {
  struct Case {
    uint64_t value;
    const char* bytes;
  };
  // The position of the first set bit gives the length, and a value whose bits would all be ones
  // moves on to the next length. So 126 is FE, but 127 would be FF and becomes 40 7F. At nine
  // bytes the first byte is 00 and the marker is the top bit of the second.
  const Case cases[] = {
      {0, "80"},
      {1, "81"},
      {126, "FE"},
      {127, "40 7F"},
      {16382, "7F FE"},
      {16383, "20 3F FF"},
      {(uint64_t{1} << 21) - 2, "3F FF FE"},
      {(uint64_t{1} << 49) - 2, "03 FF FF FF FF FF FE"},
      {(uint64_t{1} << 56) - 2, "01 FF FF FF FF FF FF FE"},
      {(uint64_t{1} << 56) - 1, "00 80 FF FF FF FF FF FF FF"},
      {kTwo63 - 2, "00 FF FF FF FF FF FF FF FE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Bytes bytes = write_unsigned(c.value);
    EXPECT_EQ(spaced_hex(bytes), c.bytes);
    EXPECT_EQ(ebml_size(c.value), bytes.size());
    // Without a destination the call only answers the length.
    EXPECT_EQ(ebml_write(c.value, nullptr, 0), bytes.size());
    uint32_t length = 0;
    EXPECT_EQ(ebml_read(bytes.data(), &length), c.value);
    EXPECT_EQ(length, bytes.size());
    EXPECT_EQ(ebml_length(bytes.data()), bytes.size());
  }
}

TEST(Varint, SignedEncodings) {
  struct Case {
    int64_t value;
    const char* bytes;
  };
  // The value bits hold two's complement, and all ones is allowed here, as -1. For -65 two bytes
  // give 14 bits: 16384 - 65 is 0x3FBF, and with the marker 0x4000 that makes 7F BF.
  const Case cases[] = {
      {0, "80"},
      {-1, "FF"},
      {63, "BF"},
      {64, "40 40"},
      {-64, "C0"},
      {-65, "7F BF"},
      {8191, "5F FF"},
      {-8192, "60 00"},
      {8192, "20 20 00"},
      {(int64_t{1} << 55) - 1, "01 7F FF FF FF FF FF FF"},
      {-(int64_t{1} << 55), "01 80 00 00 00 00 00 00"},
      {int64_t{1} << 55, "00 80 80 00 00 00 00 00 00"},
      {(int64_t{1} << 62) - 1, "00 BF FF FF FF FF FF FF FF"},
      {-(int64_t{1} << 62), "00 C0 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Bytes bytes = write_signed(c.value);
    EXPECT_EQ(spaced_hex(bytes), c.bytes);
    EXPECT_EQ(ebml_size_signed(c.value), bytes.size());
    uint32_t length = 0;
    EXPECT_EQ(ebml_read_signed(bytes.data(), &length), c.value);
    EXPECT_EQ(length, bytes.size());
  }
}

TEST(Varint, ValuesOutOfRangeAreNotWritten) {
  // The first value is the all-ones pattern of nine bytes; the others need a 64th bit.
  const uint64_t unsigned_values[] = {kTwo63 - 1, kTwo63, std::numeric_limits<uint64_t>::max()};
  for (uint64_t v : unsigned_values) {
    Bytes out(16, 0xEE);
    EXPECT_EQ(ebml_size(v), 0u) << v;
    EXPECT_EQ(ebml_write(v, out.data(), 0), 0u) << v;
    EXPECT_EQ(ebml_write(v, out.data(), 9), 0u) << v;
    EXPECT_EQ(out, Bytes(16, 0xEE)) << v;
  }
  // With 63 value bits the signed range runs from -2^62 to 2^62 - 1. The first two values lie one
  // step outside it, the others at the limits of the type.
  const int64_t signed_values[] = {int64_t{1} << 62, -(int64_t{1} << 62) - 1, INT64_MAX, INT64_MIN};
  for (int64_t v : signed_values) {
    Bytes out(16, 0xEE);
    EXPECT_EQ(ebml_size_signed(v), 0u) << v;
    EXPECT_EQ(ebml_write_signed(v, out.data(), 0), 0u) << v;
    EXPECT_EQ(out, Bytes(16, 0xEE)) << v;
  }
}

TEST(Varint, MinimumLengthPadsWithLeadingValueBits) {
  struct Case {
    bool is_signed;
    int64_t value;
    uint32_t min_length;
    const char* bytes;
  };
  // Padding repeats the sign: 5 in three bytes is the marker 20 with zeros before the 05, while -1
  // sets all 21 value bits and gives 3F FF FF.
  const Case cases[] = {
      {false, 5, 3, "20 00 05"},
      {false, 5, 9, "00 80 00 00 00 00 00 00 05"},
      {false, 300, 1, "41 2C"},  // shorter than needed: the needed length
      {false, 5, 10, ""},        // no such length: refused
      {true, -1, 3, "3F FF FF"},
      {true, -65, 9, "00 FF FF FF FF FF FF FF BF"},
      {true, 5, 2, "40 05"},
      {true, -1, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Bytes bytes = c.is_signed ? write_signed(c.value, c.min_length)
                                    : write_unsigned(static_cast<uint64_t>(c.value), c.min_length);
    EXPECT_EQ(spaced_hex(bytes), c.bytes);
    // A refused length leaves no bytes to read back.
    if (bytes.empty()) continue;
    uint32_t length = 0;
    const int64_t back = c.is_signed ? ebml_read_signed(bytes.data(), &length)
                                     : static_cast<int64_t>(ebml_read(bytes.data(), &length));
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(length, bytes.size());
  }
}

TEST(Varint, ReadingTakesWhatItIsGiven) {
  // A value that no varint length can have, so it shows whether the null reads write to it.
  uint32_t length = 77;
  EXPECT_EQ(ebml_read(nullptr, &length), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(ebml_read_signed(nullptr, &length), -1);
  EXPECT_EQ(length, 77u);  // untouched
  EXPECT_EQ(ebml_length(nullptr), 0u);

  struct Case {
    Bytes bytes;
    uint64_t value;
    int64_t signed_value;
    uint32_t length;
  };
  const Case cases[] = {
      // Nine bytes without their marker read as 0.
      {{0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0, 9},
      // All-ones patterns are not checked: their plain value.
      {{0xFF}, 127, -1, 1},
      {{0x7F, 0xFF}, 16383, -1, 2},
      {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, (uint64_t{1} << 56) - 1, -1, 8},
      {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kTwo63 - 1, -1, 9},
      {{0x00, 0xC0, 0, 0, 0, 0, 0, 0, 1}, (uint64_t{1} << 62) + 1, -(int64_t{1} << 62) + 1, 9},
      // Bytes after the varint are not read.
      {{0x40, 0x7F, 0xAA}, 127, 127, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(spaced_hex(c.bytes));
    EXPECT_EQ(ebml_read(c.bytes.data(), &length), c.value);
    EXPECT_EQ(length, c.length);
    // The length pointer may be null when the caller does not need it.
    EXPECT_EQ(ebml_read_signed(c.bytes.data(), nullptr), c.signed_value);
    EXPECT_EQ(ebml_length(c.bytes.data()), c.length);
  }
}

TEST(Varint, EveryLengthBoundaryRoundTrips) {
  std::vector<uint64_t> values;
  std::vector<int64_t> signed_values;
  for (uint32_t n = 1; n <= 9; ++n) {
    // Each byte adds seven value bits, so one byte holds 7 bits and its largest value is 128 - 2 =
    // 126.
    const uint32_t bits = n == 9 ? 63 : 7 * n;
    const uint64_t top = (uint64_t{1} << bits) - 2;  // largest of length n
    for (uint64_t d = 0; d < 3; ++d) values.push_back(top - d);
    // There is no tenth length to move on to after nine bytes.
    if (n < 9) values.push_back(top + 1);  // first of length n + 1
    const int64_t half = int64_t{1} << (bits - 1);
    // For one byte, half is 64: 63, -64, 62 and -63 still fit, while 64 and -65 need a second
    // byte.
    for (int64_t v : {half - 1, half, -half, -half - 1, half - 2, -half + 1}) signed_values.push_back(v);
  }
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 random(12345);
  for (int i = 0; i < 2000; ++i) {
    // The varying shift spreads the values over all magnitudes; unshifted, nearly all of them
    // would need the longest encodings.
    const uint64_t r = random() >> (random() % 64);
    values.push_back(r >> 1);
    // Halving keeps the number within -2^62 to 2^62 - 1, so the random signed values can all be
    // written.
    signed_values.push_back(static_cast<int64_t>(r) >> 1);
    signed_values.push_back(static_cast<int64_t>(r >> 2) * -1);
  }
  for (uint64_t v : values) {
    uint8_t buf[9];
    const uint32_t n = ebml_write(v, buf, 0);
    if (v >= kTwo63 - 1) {
      EXPECT_EQ(n, 0u) << v;
      continue;
    }
    // The shortest length whose all-ones pattern exceeds the value.
    const uint32_t bits = n == 9 ? 63 : 7 * n;
    EXPECT_LT(v, (uint64_t{1} << bits) - 1) << v;
    if (n > 1) {
      // The value must not have fitted one byte less: a length of 2 requires at least 127.
      EXPECT_GE(v, (uint64_t{1} << (7 * (n - 1))) - 1) << v;
    }
    uint32_t length = 0;
    EXPECT_EQ(ebml_read(buf, &length), v);
    EXPECT_EQ(length, n);
  }
  for (int64_t v : signed_values) {
    uint8_t buf[9];
    const uint32_t n = ebml_write_signed(v, buf, 0);
    // These come from the nine-byte round above, where half is 2^62: half itself and -half - 1.
    if (v >= (int64_t{1} << 62) || v < -(int64_t{1} << 62)) {
      EXPECT_EQ(n, 0u) << v;
      continue;
    }
    const uint32_t bits = n == 9 ? 63 : 7 * n;
    const int64_t half = int64_t{1} << (bits - 1);
    EXPECT_TRUE(v >= -half && v < half) << v;
    if (n > 1) {
      // Half the range of the next shorter length. For n = 2 it is 64, so a two-byte value must be
      // below -64 or at least 64.
      const int64_t shorter = int64_t{1} << (7 * (n - 1) - 1);
      EXPECT_TRUE(v < -shorter || v >= shorter) << v;
    }
    uint32_t length = 0;
    EXPECT_EQ(ebml_read_signed(buf, &length), v);
    EXPECT_EQ(length, n);
  }
}

}  // namespace
}  // namespace zuv
