/*
 * Checks the CRC engines at the level of their registers, with start and final values applied by
 * the tests themselves. Results are held against published check values, against slow
 * bit-at-a-time registers written here, and between the hardware and table paths of CRC32C. The
 * reflected form keeps its value directly in the register, while the 32-bit MSB-first form needs
 * the two conversion helpers around each call. Further tests cover refused parameters, the sharing
 * of tables between engines and threads, and the separate 64-bit engine.
 */
#include "core/crypto/crc.h"

#include <gtest/gtest.h>

#include <string_view>
#include <thread>

#include "core/crypto/block_routines.h"
#include "core/crypto/crypto_cpu.h"
#include "support/bytes.h"

namespace zuv {
namespace {

using testing::pattern_bytes;

// The customary input for which CRC catalogues list their check values.
constexpr std::string_view kCheck = "123456789";

// Conversions between a CRC value and the register of the MSB-first form.
uint32_t msb_register(uint32_t value, int width) {
  // The MSB-first register holds the value in its top bits, with the bytes swapped. For width 16,
  // 0x31C3 is shifted to 0x31C30000 and swapped to 0x0000C331.
  return __builtin_bswap32(width == 32 ? value : value << (32 - width));
}
uint32_t msb_value(uint32_t reg, int width) {
  // The same steps backwards: 0x0000C331 is swapped to 0x31C30000 and shifted down by 16 to
  // 0x31C3.
  const uint32_t v = __builtin_bswap32(reg);
  return width == 32 ? v : v >> (32 - width);
}

// Bit-at-a-time CRC registers, the textbook way.
uint32_t bitwise_reflected(uint32_t poly, uint32_t reg, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // For widths below 8 the byte reaches above the register's width for a moment; the eight
    // shifts that follow bring those bits down and out.
    reg ^= p[i];
    for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ ((reg & 1) ? poly : 0);
  }
  return reg;
}
uint32_t bitwise_msb_value(int width, uint32_t poly, uint32_t value, const uint8_t* p, size_t n) {
  // Taken in 64 bits, because shifting a 32-bit one by 32 places is undefined.
  const uint64_t mask = (uint64_t{1} << width) - 1;
  uint64_t c = value;
  for (size_t i = 0; i < n; ++i)
    for (int bit = 7; bit >= 0; --bit) {
      // The polynomial is applied when the bit leaving the register differs from the message bit.
      // Taking one message bit at a time also works for widths below 8, where a whole byte would
      // not fit.
      const bool top = ((c >> (width - 1)) & 1) != ((p[i] >> bit) & 1);
      c = (c << 1) & mask;
      if (top) c ^= poly;
    }
  return static_cast<uint32_t>(c);
}

// Register in, register out: callers apply any start value, conversion or final inversion
// themselves.
uint32_t run(const TFastCrc& crc, std::string_view data, uint32_t start) {
  return crc.Fcrcfunc(data.data(), static_cast<intptr_t>(data.size()), start);
}

TEST(FastCrc, RegistersOfTheCheckString) {
  // `start` and `reg` are raw register contents, so the MSB-first rows list their results
  // byte-swapped.
  struct Case {
    TCrcStyle style;
    bool le;
    uint32_t start;
    uint32_t reg;
  };
  const Case cases[] = {
      {TCrcStyle::CRC32_IEEE, true, 0xFFFFFFFF, 0x340BC6D9},  // inverted: CBF43926
      {TCrcStyle::CRC32C, true, 0xFFFFFFFF, 0x1CF96D7C},      // inverted: E3069283
      {TCrcStyle::CRC16_CCITT, false, 0, 0x0000C331},         // the value 31C3 in register form
      {TCrcStyle::CRC16_IBM, true, 0, 0xBB3D},
      {TCrcStyle::CRC32_IEEE, false, 0, 0x7F89A189},          // byte swap of 89A1897F
  };
  for (const Case& c : cases) {
    TFastCrc crc;
    ASSERT_TRUE(crc.init(c.style, c.le));
    EXPECT_EQ(run(crc, kCheck, c.start), c.reg) << crc_style_params(c.style).name;
  }
}

// Published check values of the catalogue CRCs that use these parameter sets,
// with their start and final values applied around the engine's register.
TEST(FastCrc, PublishedCheckValues) {
  // `init`, `xorout` and `check` are plain CRC values as a catalogue gives them; the loop converts
  // them where the form needs it.
  struct Case {
    const char* catalogue_name;
    TCrcStyle style;
    bool le;
    uint32_t init;
    uint32_t xorout;
    uint32_t check;
  };
  const Case cases[] = {
      {"CRC-32/ISO-HDLC", TCrcStyle::CRC32_IEEE, true, 0xFFFFFFFF, 0xFFFFFFFF, 0xCBF43926},
      {"CRC-32/ISCSI", TCrcStyle::CRC32C, true, 0xFFFFFFFF, 0xFFFFFFFF, 0xE3069283},
      {"CRC-32/BZIP2", TCrcStyle::CRC32_IEEE, false, 0xFFFFFFFF, 0xFFFFFFFF, 0xFC891918},
      {"CRC-32/MPEG-2", TCrcStyle::CRC32_IEEE, false, 0xFFFFFFFF, 0, 0x0376E6E7},
      {"CRC-32/AIXM", TCrcStyle::CRC32Q, false, 0, 0, 0x3010BF7F},
      {"CRC-30/CDMA", TCrcStyle::CRC30, false, 0x3FFFFFFF, 0x3FFFFFFF, 0x04C34ABF},
      {"CRC-24/OPENPGP", TCrcStyle::CRC24_Radix_64, false, 0xB704CE, 0, 0x21CF02},
      {"CRC-24/FLEXRAY-A", TCrcStyle::CRC24, false, 0xFEDCBA, 0, 0x7979BD},
      {"CRC-16/ARC", TCrcStyle::CRC16_IBM, true, 0, 0, 0xBB3D},
      {"CRC-16/XMODEM", TCrcStyle::CRC16_CCITT, false, 0, 0, 0x31C3},
      {"CRC-16/KERMIT", TCrcStyle::CRC16_CCITT, true, 0, 0, 0x2189},
      {"CRC-16/IBM-3740", TCrcStyle::CRC16_CCITT, false, 0xFFFF, 0, 0x29B1},
      {"CRC-16/T10-DIF", TCrcStyle::CRC16_T10_DIF, false, 0, 0, 0xD0DB},
      {"CRC-16/DNP", TCrcStyle::CRC16_DNP, true, 0, 0xFFFF, 0xEA82},
      {"CRC-16/DECT-R", TCrcStyle::CRC16_DECT, false, 0, 1, 0x007E},
      {"CRC-15/CAN", TCrcStyle::CRC15_CAN, false, 0, 0, 0x059E},
      {"CRC-12/DECT", TCrcStyle::CRC12, false, 0, 0, 0xF5B},
      {"CRC-11/FLEXRAY", TCrcStyle::CRC11, false, 0x1A, 0, 0x5A3},
      {"CRC-10/ATM", TCrcStyle::CRC10, false, 0, 0, 0x199},
      {"CRC-8/SMBUS", TCrcStyle::CRC8_CCIT, false, 0, 0, 0xF4},
      {"CRC-8/MAXIM-DOW", TCrcStyle::CRC8_Dallas, true, 0, 0, 0xA1},
      {"CRC-8/SAE-J1850", TCrcStyle::CRC8_SAE, false, 0xFF, 0xFF, 0x4B},
      {"CRC-8/WCDMA", TCrcStyle::CRC8_WCDMA, true, 0, 0, 0x25},
      {"CRC-8/DVB-S2", TCrcStyle::CRC8, false, 0, 0, 0xBC},
      {"CRC-7/MMC", TCrcStyle::CRC7, false, 0, 0, 0x75},
      {"CRC-6/G-704", TCrcStyle::CRC6_ITU, true, 0, 0, 0x06},
      {"CRC-5/USB", TCrcStyle::CRC5_USB, true, 0x1F, 0x1F, 0x19},
      {"CRC-5/EPC-C1G2", TCrcStyle::CRC5_EPC, false, 0x09, 0, 0x00},
      {"CRC-5/G-704", TCrcStyle::CRC5_ITU, true, 0, 0, 0x07},
      {"CRC-4/G-704", TCrcStyle::CRC4_ITU, true, 0, 0, 0x7},
  };
  for (const Case& c : cases) {
    const int width = crc_style_params(c.style).width;
    TFastCrc crc;
    ASSERT_TRUE(crc.init(c.style, c.le)) << c.catalogue_name;
    uint32_t value;
    if (c.le) {
      value = run(crc, kCheck, c.init);
    } else {
      // The start value has to be converted as well as the result: for width 16, 0xFFFF enters the
      // register as 0x0000FFFF.
      value = msb_value(run(crc, kCheck, msb_register(c.init, width)), width);
    }
    // The final value is applied after the conversion, to the plain value. For CRC-16/DECT-R the
    // engine must give 0x007F, which 1 turns into 0x007E.
    EXPECT_EQ(value ^ c.xorout, c.check) << c.catalogue_name;
  }
}

// Every 32-bit-or-narrower style in both forms against the bit-at-a-time
// register, over lengths that take the byte steps only and the word steps.
TEST(FastCrc, EveryStyleAndFormMatchesTheBitwiseRegister) {
  const std::vector<uint8_t> data = pattern_bytes(300, 7);
  for (int s = 0; s < kCrcStyleCount; ++s) {
    const auto style = static_cast<TCrcStyle>(s);
    const TCrcStyleParams& params = crc_style_params(style);
    // TFastCrc refuses the 64-bit styles; they belong to TCrc64.
    if (params.width > 32) continue;
    const int width = params.width;
    // Width 32 has its own case because 1u << 32 is undefined.
    const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    for (bool le : {true, false}) {
      TFastCrc crc;
      ASSERT_TRUE(crc.init(style, le));
      for (size_t len : {0, 1, 2, 3, 4, 5, 7, 8, 9, 64, 299}) {
        // A start value other than zero shows whether the incoming register is lined up correctly.
        // It is cut to the width, so width 5 starts from 0x1A.
        const uint32_t start_value = 0x5A5A5A5Au & mask;
        uint32_t expected, got;
        if (le) {
          // The two forms take different numbers for one polynomial: the reflected form the
          // bit-reversed one, the MSB-first form the normal one.
          expected = bitwise_reflected(static_cast<uint32_t>(params.reflected_poly), start_value, data.data(), len);
          got = crc.Fcrcfunc(data.data(), static_cast<intptr_t>(len), start_value);
        } else {
          expected = bitwise_msb_value(width, static_cast<uint32_t>(params.normal_poly), start_value, data.data(), len);
          got = msb_value(crc.Fcrcfunc(data.data(), static_cast<intptr_t>(len), msb_register(start_value, width)), width);
        }
        EXPECT_EQ(got, expected) << params.name << (le ? " reflected" : " MSB-first") << ", length " << len;
      }
    }
  }
}

TEST(FastCrc, HardwareAndTablePathsOfCrc32cAgree) {
  if (!crypto_cpu_features().sse42) GTEST_SKIP() << "this processor lacks SSE4.2, so there is no hardware path";
  // Asked for directly, because on such a processor the engine itself holds no table to compare
  // with.
  const TCrcTableEntry& tables = find_or_build_crc_tables(32, 0x82F63B78, true);
  TFastCrc crc;
  ASSERT_TRUE(crc.init(TCrcStyle::CRC32C, true));
  EXPECT_EQ(crc.pCrcTable, nullptr) << "the hardware path needs no table";
  EXPECT_EQ(crc32c_hw_update(kCheck.data(), 9, 0xFFFFFFFF), 0x1CF96D7Cu);
  EXPECT_EQ(crc32_slice4_update(tables.tables, kCheck.data(), 9, 0xFFFFFFFF), 0x1CF96D7Cu);
  const std::vector<uint8_t> data = pattern_bytes(1031, 3);
  // Shifted starts and lengths around multiples of 4 and 16 make both paths go through their
  // leading and trailing bytes as well as whole words.
  for (size_t offset : {0, 1, 3}) {
    for (size_t len : {0, 1, 2, 3, 4, 5, 15, 16, 17, 1000}) {
      EXPECT_EQ(crc32c_hw_update(data.data() + offset, static_cast<intptr_t>(len), 0x12345678),
                crc32_slice4_update(tables.tables, data.data() + offset, static_cast<intptr_t>(len), 0x12345678))
          << "offset " << offset << ", length " << len;
    }
  }
}

TEST(FastCrc, RefusesInvalidParametersAndKeepsItsContent) {
  TFastCrc crc;
  ASSERT_TRUE(crc.init(TCrcStyle::CRC16_IBM, true));
  // A copy of the working engine, against which each refused call is compared.
  const TFastCrc before = crc;
  struct Case {
    int bits;
    uint32_t poly;
  };
  // Widths 0, 33 and -1 are out of range; 0x100 needs nine bits where the width is 8, and 2 needs
  // two bits where the width is 1.
  for (const Case& c : {Case{0, 1}, Case{33, 1}, Case{-1, 1}, Case{8, 0x100}, Case{1, 2}}) {
    EXPECT_FALSE(crc.init(c.bits, c.poly, false)) << c.bits << " bits, poly " << c.poly;
    EXPECT_EQ(crc.FRoutine, before.FRoutine);
    EXPECT_EQ(crc.pCrcTable, before.pCrcTable);
  }
  EXPECT_FALSE(crc.init(TCrcStyle::CRC64_ISO, true));
  EXPECT_FALSE(crc.init(TCrcStyle::CRC64_ECMA_182, false));
  EXPECT_EQ(crc.pCrcTable, before.pCrcTable);
  EXPECT_TRUE(crc.init(32, 0xFFFFFFFF, false)) << "every polynomial fits width 32";
  crc.Clear();
  EXPECT_FALSE(crc.initialized());
  EXPECT_EQ(crc.pCrcTable, nullptr);
}

TEST(FastCrc, TablesAreSharedPerWidthPolynomialAndForm) {
  TFastCrc a, b, c, d;
  ASSERT_TRUE(a.init(TCrcStyle::CRC16_DNP, true));
  // 0xA6BC is the bit-reversed DNP polynomial, so this asks by number for what `a` asked for by
  // style and must get the same table. `c` differs from `a` only in the form, and `d` from `c`
  // only in the polynomial.
  ASSERT_TRUE(b.init(16, 0xA6BC, true));
  ASSERT_TRUE(c.init(16, 0xA6BC, false));  // the same number as an MSB-first polynomial
  ASSERT_TRUE(d.init(TCrcStyle::CRC16_DNP, false));
  EXPECT_EQ(a.pCrcTable, b.pCrcTable);
  EXPECT_NE(a.pCrcTable, c.pCrcTable);
  EXPECT_NE(c.pCrcTable, d.pCrcTable);
  EXPECT_EQ(run(a, kCheck, 0), run(b, kCheck, 0));
}

TEST(FastCrc, ThreadsAskingForTheSameTablesGetOneEntry) {
  // A width and polynomial no other test uses, so the entry is built here.
  constexpr uint32_t kPoly = 0x2D;
  // Each thread writes just its own element and the vector never grows, so no lock is needed; the
  // joins come before the pointers are read.
  std::vector<const uint32_t*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] {
      TFastCrc crc;
      crc.init(7, kPoly, true);
      seen[i] = crc.pCrcTable;
    });
  for (auto& t : threads) t.join();
  for (const uint32_t* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(FastCrc, NoBytesLeaveTheRegisterAlone) {
  TFastCrc crc;
  ASSERT_TRUE(crc.init(TCrcStyle::CRC24, false));
  // With a length of 0 even bits beyond the 24-bit width come back unchanged.
  EXPECT_EQ(crc.Fcrcfunc(kCheck.data(), 0, 0xDEADBEEF), 0xDEADBEEFu);
}

TEST(Crc64, CheckValuesOfBothForms) {
  constexpr uint64_t kOnes = ~uint64_t{0};
  TCrc64 ecma_reflected, ecma_msb, iso;
  ASSERT_TRUE(ecma_reflected.init(TCrcStyle::CRC64_ECMA_182, true));
  ASSERT_TRUE(ecma_msb.init(TCrcStyle::CRC64_ECMA_182, false));
  ASSERT_TRUE(iso.init(TCrcStyle::CRC64_ISO, true));
  // All ones go in as the start value and are applied again at the end. The 64-bit MSB-first form
  // needs no conversion: its register is compared directly with the plain value.
  EXPECT_EQ(ecma_reflected.crc(kCheck.data(), 9, kOnes) ^ kOnes, 0x995DC9BBDF1939FAull);
  EXPECT_EQ(ecma_msb.crc(kCheck.data(), 9, 0), 0x6C40DF5F0B497347ull);
  EXPECT_EQ(iso.crc(kCheck.data(), 9, kOnes) ^ kOnes, 0xB90956C775A41001ull);  // CRC-64/GO-ISO
  // In pieces, continuing from the register.
  const uint64_t half = ecma_msb.crc(kCheck.data(), 4, 0);
  // The register left by "1234" is the start for "56789", and the result must equal that of a
  // single call.
  EXPECT_EQ(ecma_msb.crc(kCheck.data() + 4, 5, half), 0x6C40DF5F0B497347ull);
  // An engine made from the polynomial's number must agree with the one made from the style.
  EXPECT_EQ(TCrc64::Create(0x42F0E1EBA9EA3693ull, false).crc(kCheck.data(), 9, 0), 0x6C40DF5F0B497347ull);
}

TEST(Crc64, InitBuildsOnceAndRefusesNarrowStyles) {
  TCrc64 crc;
  ASSERT_TRUE(crc.init(TCrcStyle::CRC64_ECMA_182, false));
  crc.FCrcTable[1] ^= 1;  // a mark that a rebuild would wipe
  EXPECT_TRUE(crc.init(TCrcStyle::CRC64_ECMA_182, false));
  // In the MSB-first form entry 1 equals the polynomial, whose lowest bit is 1. The mark turned it
  // to 0, so 0 is expected here and a rebuilt table would show 1.
  EXPECT_EQ(crc.FCrcTable[1] & 1, (0x42F0E1EBA9EA3693ull & 1) ^ 1) << "the table was built again";
  EXPECT_TRUE(crc.init(TCrcStyle::CRC64_ECMA_182, true));  // the other form does rebuild
  EXPECT_TRUE(crc.Fle);
  // Asks for the other form on purpose, so that storing any part of a refused request would turn
  // Fle to false.
  EXPECT_FALSE(crc.init(TCrcStyle::CRC32_IEEE, false));
  EXPECT_TRUE(crc.Fle) << "a refused style stores nothing";
  // The bit-reversed ECMA polynomial, left from the last accepted init.
  EXPECT_EQ(crc.Fpoly, 0xC96C5795D7870F42ull);
}

}  // namespace
}  // namespace zuv
