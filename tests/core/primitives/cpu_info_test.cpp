/*
 * Checks processor detection in two ways: against recorded CPUID tables, and against the machine
 * the tests run on. A recorded table is built by chained setters and handed to cpu_detect as an
 * ICpuidSource; the filled TCpuInfo is then compared field by field and through the functions that
 * derive feature text, dispatch flags and cache limits from it. The last two tests use CpuInfo()
 * and the machine routines instead, so what they compare depends on the processor and the system.
 */
#include "core/primitives/cpu_info.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace zuv {
namespace {

// CPUID answers recorded as a table; leaves that are not in it read as zeros.
class TRecordedCpuid final : public ICpuidSource {
public:
  // CPUID leaf 0 returns the vendor text in the order EBX, EDX, ECX, so characters 4 to 7 go to
  // EDX: "GenuineIntel" becomes "Genu", "ineI", "ntel". `vendor` needs at least 12 characters,
  // because 12 bytes are copied whatever its length.
  TRecordedCpuid(const char* vendor, uint32_t max_std) {
    TCpuidRegs r{max_std, 0, 0, 0};
    std::memcpy(&r.ebx, vendor, 4);
    std::memcpy(&r.edx, vendor + 4, 4);
    std::memcpy(&r.ecx, vendor + 8, 4);
    set(0, r);
  }

  TRecordedCpuid& set(uint32_t leaf, TCpuidRegs r, uint32_t subleaf = 0) {
    leaves_[{leaf, subleaf}] = r;
    return *this;
  }
  // Spreads the name over leaves 0x80000002 to 0x80000004, 16 bytes each. Shorter names are padded
  // with zeros and longer ones cut, so a name of 48 or more characters has no terminating zero.
  TRecordedCpuid& brand(const std::string& name) {
    char bytes[48] = {};
    std::memcpy(bytes, name.data(), std::min<std::size_t>(name.size(), 48));
    for (uint32_t i = 0; i < 3; ++i) {
      TCpuidRegs r;
      std::memcpy(&r, bytes + 16 * i, 16);
      set(0x80000002u + i, r);
    }
    return *this;
  }
  TRecordedCpuid& xcr0(uint64_t value) {
    xcr0_ = value;
    return *this;
  }
  TRecordedCpuid& no_cpuid() {
    available_ = false;
    return *this;
  }

  bool cpuid_available() const override { return available_; }
  // The lookup needs the exact pair: a leaf recorded only at subleaf 0 reads as zeros at subleaf
  // 1. The recorded highest leaf is not enforced here.
  TCpuidRegs cpuid(uint32_t leaf, uint32_t subleaf) const override {
    auto it = leaves_.find({leaf, subleaf});
    return it == leaves_.end() ? TCpuidRegs{} : it->second;
  }
  // XCR0 starts at 0, so a source on which xcr0() was not called reports no saved register state.
  uint64_t xgetbv(uint32_t xcr) const override { return xcr == 0 ? xcr0_ : 0; }

private:
  std::map<std::pair<uint32_t, uint32_t>, TCpuidRegs> leaves_;
  uint64_t xcr0_ = 0;
  bool available_ = true;
};

constexpr uint32_t bit(unsigned n) { return uint32_t{1} << n; }

// Leaf 1 EDX of every x86-64 processor: FPU, TSC, CMOV, MMX, FXSR, SSE, SSE2.
constexpr uint32_t base_edx = bit(0) | bit(4) | bit(15) | bit(23) | bit(24) | bit(25) | bit(26);
// Leaf 1 ECX: SSE3, SSSE3, FMA, SSE4.1, SSE4.2, POPCNT, AES, OSXSAVE, AVX.
constexpr uint32_t modern_ecx =
    bit(0) | bit(9) | bit(12) | bit(19) | bit(20) | bit(23) | bit(25) | bit(27) | bit(28);
// Leaf 7 EBX: BMI1, AVX2, BMI2.
constexpr uint32_t leaf7_ebx = bit(3) | bit(5) | bit(8);

// A Kaby Lake: family 6, model 0x9E, four cores with hyper-threading, caches
// from leaf 4 (32 KB L1D/L1I, 256 KB L2, 8 MB L3).
TRecordedCpuid intel_core(uint64_t xcr0, uint32_t extra_leaf7_ebx = 0) {
  TRecordedCpuid cpu("GenuineIntel", 0x16);
  // Signature 0x000906E9 holds stepping 9, model 0xE, family 6 and extended model 9, hence model
  // 0x9E. Leaf 4 stores ways, line size and sets minus one: EBX 0x01C0003F is 8 ways of 64-byte
  // lines and ECX 63 is 64 sets, so 8 * 64 * 64 = 32 KB. Level 3 is 16 * 64 * 8192 = 8 MB. Subleaf
  // 4 is left out and reads as cache type 0, which ends the list.
  cpu.set(1, {0x000906E9, 0x00100800, modern_ecx, base_edx | bit(28)})
      .set(4, {0x1C004121, 0x01C0003F, 63, 0}, 0)
      .set(4, {0x1C004122, 0x01C0003F, 63, 0}, 1)
      .set(4, {0x1C004143, 0x00C0003F, 1023, 0}, 2)
      .set(4, {0x1C03C163, 0x03C0003F, 8191, 6}, 3)
      .set(7, {0, leaf7_ebx | extra_leaf7_ebx, 0, 0})
      .set(0x80000000u, {0x80000008u, 0, 0, 0})
      .set(0x80000001u, {0, 0, bit(0) | bit(5), bit(11) | bit(20) | bit(29)})
      .set(0x80000006u, {0, 0, 0x01006040, 0})
      .set(0x80000008u, {0x3027, 0, 0, 0})
      .brand("Intel(R) Core(TM) i7-7700 CPU @ 3.60GHz")
      .xcr0(xcr0);
  return cpu;
}

// An AMD processor of `family` with SSE3, SSSE3, SSE4A and LZCNT, 64 KB L1
// caches and a 512 KB L2; `ecx1` adds leaf-1 ECX bits.
TRecordedCpuid amd(uint32_t family, uint32_t model, uint32_t ecx1, uint32_t l3_edx = 0) {
  // CPUID stores such a family as 0xF plus an extended part, so `family` must be at least 15 or
  // the subtraction wraps. Family 0x17 gives 8, and with model 0x71 the signature is 0x00870F10:
  // the model's high digit sits in bits 16..19, its low digit in bits 4..7.
  const uint32_t ext_family = family - 15;
  const uint32_t signature = (ext_family << 20) | (0xF << 8) | ((model >> 4) << 16) | ((model & 15) << 4);
  TRecordedCpuid cpu("AuthenticAMD", 0xD);
  // The cache registers hold KB in their upper bits: 0x40020140 is 0x40 = 64 KB with 2 ways and
  // 64-byte lines, 0x02008140 is 0x200 = 512 KB. Leaf 0x80000008 ECX is the core count minus one,
  // so 0xF means 16.
  cpu.set(1, {signature, 0x00020800, bit(0) | bit(9) | ecx1, base_edx})
      .set(0x80000000u, {0x8000001Fu, 0, 0, 0})
      .set(0x80000001u, {signature, 0, bit(5) | bit(6) | bit(7), bit(20) | bit(22) | bit(29)})
      .set(0x80000005u, {0, 0, 0x40020140, 0x40020140})
      .set(0x80000006u, {0, 0, 0x02008140, l3_edx})
      .set(0x80000008u, {0x3030, 0, 0x0000000F, 0})
      .brand("AMD Test Processor");
  return cpu;
}

// Tests pass temporaries and read the record after they are gone, so the record must not refer
// back to its source.
TCpuInfo detect(const ICpuidSource& source) {
  TCpuInfo info;
  cpu_detect(info, source);
  return info;
}

std::string name_of(const TCpuInfo& info) { return info.cpu_name(); }

TEST(CpuInfo, IntelRecordDecodesSignatureCachesAndFeatures) {
  const TCpuInfo info = detect(intel_core(0x7));
  EXPECT_EQ(CpuTypeIntel, info.CpuType);
  EXPECT_STREQ("Intel", info.BManufacturer);
  EXPECT_EQ(6, info.Family);
  EXPECT_EQ(0x9E, info.Model);
  EXPECT_EQ(9, info.Stepping);
  // Both numbers are sizes of ID ranges, which can exceed the real counts: leaf 1 EBX bits 16..23
  // are 0x10 = 16, and leaf 4 EAX bits 26..31 are 7, plus one is 8.
  EXPECT_EQ(16, info.LogicalCore);
  EXPECT_EQ(8, info.PhysicalCore);
  EXPECT_EQ(32u, info.L1DataCacheSize);
  EXPECT_EQ(64, info.L1DataCacheLineSize);
  EXPECT_EQ(8, info.L1DataCacheAssociativity);
  EXPECT_EQ(32u, info.L1InstructionCacheSize);
  EXPECT_EQ(256u, info.L2CacheSize);
  // Shows which leaf wins for level 2: leaf 4 says 4 ways, while the associativity field of leaf
  // 0x80000006 holds 6.
  EXPECT_EQ(4, info.L2CacheAssociativity);
  EXPECT_EQ(8192u, info.L3CacheSize);
  EXPECT_EQ(16, info.L3CacheAssociativity);
  EXPECT_EQ(8192, info.L3LinesPerSector);
  EXPECT_EQ("Intel(R) Core(TM) i7-7700 CPU @ 3.60GHz", name_of(info));
  EXPECT_TRUE(info.Is64Bits);
  EXPECT_TRUE(info.DEPCapable);
  EXPECT_TRUE(info.LZCNT);
  EXPECT_EQ(0x27, info.IntelSpecific.PhysicalAddressBits);
  EXPECT_EQ("MMX,sse,sse2,sse3,ssse3,sse41,sse42,avx,avx2,bmi1,bmi2,aes,Fma3", cpu_features_text(info));

  const uint64_t flags = cpu_dispatch_flags_of(info);
  for (uint64_t f : {cdf_cmov, cdf_mmx, cdf_sse, cdf_sse2, cdf_sse3, cdf_ssse3, cdf_sse41, cdf_sse42, cdf_lzcnt,
                     cdf_avx, cdf_avx2, cdf_fma3, cdf_bmi1, cdf_bmi2, cdf_cache_line_64, cdf_fast_sse2,
                     cdf_unaligned_is_faster, cdf_store256bits_is_faster}) {
    EXPECT_NE(0u, flags & f) << std::hex << f;
  }
  EXPECT_EQ(0u, flags & (cdf_avx512f | cdf_avx512bw | cdf_xop | cdf_fma4 | cdf_slow_sse2 | cdf_cache_line_32));
  // The record keeps cache sizes in KB, these functions return bytes. The threshold is the level 3
  // size, 8192 KB, and the bypass limit is half of it.
  EXPECT_EQ(8u * 1024 * 1024, cpu_cache_threshold_of(info));
  EXPECT_EQ(4194304u, cache_bypass_limit_of(info));
}

// XCR0 0xE7 is 0x7 (x87, SSE, AVX) plus bits 5, 6 and 7, the three parts of the AVX-512 state.
TEST(CpuInfo, Avx512MembersFollowTheStateTheSystemSaves) {
  // Leaf 7 EBX: AVX-512F (16), AVX-512CD (28); the system saves the AVX-512 state.
  const TCpuInfo with_state = detect(intel_core(0xE7, bit(16) | bit(28)));
  const std::string text = cpu_features_text(with_state);
  // The expected ending is 12 characters long. With a shorter text the unsigned subtraction wraps
  // and substr throws.
  EXPECT_EQ("avx512[f,cd]", text.substr(text.size() - 12)) << text;
  EXPECT_TRUE(os_supports_avx512(with_state));
  const uint64_t flags = cpu_dispatch_flags_of(with_state);
  EXPECT_NE(0u, flags & cdf_avx512f);
  EXPECT_EQ(0u, flags & cdf_avx512bw);

  // Same processor, the system saves only the AVX state.
  const TCpuInfo without_state = detect(intel_core(0x7, bit(16) | bit(28) | bit(30)));
  EXPECT_TRUE(without_state.AVX512.empty());
  EXPECT_FALSE(os_supports_avx512(without_state));
  EXPECT_EQ(0u, cpu_dispatch_flags_of(without_state) & (cdf_avx512f | cdf_avx512bw));

  const TCpuInfo with_bw = detect(intel_core(0xE7, bit(16) | bit(30)));
  EXPECT_NE(0u, cpu_dispatch_flags_of(with_bw) & cdf_avx512bw);
}

TEST(CpuInfo, AvxStateDisabledBySystemDropsEveryAvxFeature) {
  // Both processors report AVX in leaf 1 and AVX2 in leaf 7. Only the AVX state bit of XCR0, bit
  // 2, is missing from 0x3, so it alone must remove the features.
  struct {
    const char* name;
    TCpuInfo info;
  } cases[] = {
      {"Intel", detect(intel_core(0x3))},
      {"AMD", detect(amd(0x17, 0x71, bit(12) | bit(19) | bit(20) | bit(27) | bit(28))
                         .set(7, {0, leaf7_ebx, 0, 0})
                         .xcr0(0x3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.info.has(TSSESupport::avx));
    EXPECT_FALSE(c.info.has(TSSESupport::avx2));
    EXPECT_FALSE(c.info.FMA3);
    EXPECT_TRUE(c.info.has(TSSESupport::bmi1));  // not a register-state feature
    EXPECT_TRUE(c.info.has(TSSESupport::sse42));
    const uint64_t flags = cpu_dispatch_flags_of(c.info);
    EXPECT_EQ(0u, flags & (cdf_avx | cdf_avx2 | cdf_fma3 | cdf_store256bits_is_faster));
    EXPECT_NE(0u, flags & cdf_sse42);
  }
}

TEST(CpuInfo, AmdBobcatHints) {
  const TCpuInfo info = detect(amd(0x14, 0x02, 0));
  EXPECT_EQ(CpuTypeAmd, info.CpuType);
  EXPECT_EQ(0x14, info.Family);
  EXPECT_EQ(2, info.Model);
  EXPECT_TRUE(info.amd_bobcat());
  EXPECT_TRUE(info.slow_sse2());
  EXPECT_TRUE(info.slow_palignr());
  EXPECT_FALSE(info.fast_sse2());
  EXPECT_FALSE(info.unaligned_is_faster());
  EXPECT_TRUE(info.has(TSSESupport::ssse3));
  // A slow feature is still a present one: the hint adds "(slow)" to the text but leaves the
  // dispatch flag set.
  EXPECT_NE(0u, cpu_dispatch_flags_of(info) & cdf_ssse3);
  EXPECT_EQ("MMX,ExMMX,sse,sse2 (slow),sse3,ssse3 (slow),sse4A", cpu_features_text(info));
  EXPECT_EQ(
      "FXSTORE/FXSAVE instructions are supported | LZCNT instruction is supported | misaligned SSE is supported | "
      "MMX is faster than SSE2 (Athlon 64) | SSSE3 or SSE4A is slower than SSE2 | PALIGNR instruction is slow | "
      "PSHUFB/PSHUFW instructions are fast | L1 Data cache line size: 64",
      info.GetCpuPerformances(" | "));
}

TEST(CpuInfo, AmdFamily10IsFastSse2) {
  const TCpuInfo info = detect(amd(0x10, 0x04, 0));
  EXPECT_FALSE(info.amd_bobcat());
  EXPECT_TRUE(info.fast_sse2());
  EXPECT_FALSE(info.slow_sse2());
  EXPECT_TRUE(info.unaligned_is_faster());
}

TEST(CpuInfo, AmdCachesCoresAndLeaf7) {
  // Zen 2: AVX2 with BMI2, SHA and RDSEED in leaf 7; an 8 MB L3 (16 × 512 KB).
  const TCpuInfo info =
      detect(amd(0x17, 0x71, bit(12) | bit(19) | bit(20) | bit(25) | bit(27) | bit(28), (16u << 18) | 0x8040)
                 .set(7, {0, leaf7_ebx | bit(18) | bit(29), 0, 0})
                 .xcr0(0x7));
  EXPECT_EQ(0x17, info.Family);
  EXPECT_EQ(0x71, info.Model);
  EXPECT_EQ(64u, info.L1DataCacheSize);
  EXPECT_EQ(64, info.L1DataCacheLineSize);
  EXPECT_EQ(2, info.L1DataCacheAssociativity);
  EXPECT_EQ(64u, info.L1InstructionCacheSize);
  EXPECT_EQ(512u, info.L2CacheSize);
  // The expected 8 equals the encoded field in bits 12..15 of leaf 0x80000006 ECX, where 8 is a
  // code and not a number of ways.
  EXPECT_EQ(8, info.L2CacheAssociativity);
  EXPECT_EQ(8192u, info.L3CacheSize);
  EXPECT_EQ(16, info.PhysicalCore);
  EXPECT_TRUE(info.SHA);
  EXPECT_TRUE(info.RDSeed);
  EXPECT_TRUE(info.has(TSSESupport::bmi2));
  EXPECT_TRUE(info.has(TSSESupport::avx2));
  EXPECT_TRUE(info.support_lzcnt());
  EXPECT_EQ("MMX,ExMMX,sse,sse2,sse3,ssse3,sse41,sse42,sse4A,avx,avx2,bmi1,bmi2,aes,Fma3", cpu_features_text(info));
  EXPECT_EQ(4194304u, cache_bypass_limit_of(info));
}

TEST(CpuInfo, CacheThresholdAndBypassLimitWithoutLevel3) {
  TCpuInfo info = detect(amd(0x10, 0x04, 0));
  ASSERT_EQ(512u, info.L2CacheSize);
  ASSERT_EQ(0u, info.L3CacheSize);
  EXPECT_EQ(512u * 1024, cpu_cache_threshold_of(info));
  EXPECT_EQ(256u * 1024, cache_bypass_limit_of(info));

  // The functions work from the record passed in, so editing a field is enough to reach the last
  // fallback: with neither level known, the threshold is 4 MB and the limit again half of it.
  info.L2CacheSize = 0;
  EXPECT_EQ(4194304u, cpu_cache_threshold_of(info));
  EXPECT_EQ(2097152u, cache_bypass_limit_of(info));
}

// Intel processors without leaf 4 and without extended leaves.
TRecordedCpuid legacy_intel(uint32_t family, uint32_t model, std::initializer_list<uint8_t> descriptors,
                            uint32_t brand_id = 0) {
  // The lowest byte of leaf 2 EAX is 1 and is no descriptor, so descriptors start at index 1 and
  // at most 15 fit. A value of 0x80 or more in the last byte of a register would mark that
  // register as holding no descriptors.
  uint8_t bytes[16] = {0x01};
  std::size_t i = 1;
  for (uint8_t d : descriptors) bytes[i++] = d;
  TCpuidRegs leaf2;
  std::memcpy(&leaf2, bytes, 16);
  // A highest standard leaf of 2 keeps leaf 4 out of range, and leaf 0x80000000 reads as zeros.
  // Cache sizes must then come from the descriptors, and the name cannot come from a brand string.
  TRecordedCpuid cpu("GenuineIntel", 2);
  cpu.set(1, {(family << 8) | (model << 4) | 1, brand_id, 0, base_edx}).set(2, leaf2);
  return cpu;
}

TEST(CpuInfo, LegacyIntelCachesFromDescriptors) {
  const TCpuInfo info = detect(legacy_intel(6, 5, {0x2C, 0x30, 0x7D}));
  EXPECT_EQ(32u, info.L1DataCacheSize);
  EXPECT_EQ(32u, info.L1InstructionCacheSize);
  EXPECT_EQ(2048u, info.L2CacheSize);
  EXPECT_EQ(64, info.L1DataCacheLineSize);
  EXPECT_EQ(64, info.L1InstructionCacheLineSize);
  EXPECT_EQ(64, info.L2CacheLineSize);
  EXPECT_FALSE(info.Is64Bits);
  EXPECT_EQ("Pentium II Xeon", name_of(info));

  // Descriptors of the same kind add up: 0x0A is 8 KB and 0x0C is 16 KB of level 1 data cache, 24
  // KB together.
  EXPECT_EQ(24u, detect(legacy_intel(6, 5, {0x0A, 0x0C})).L1DataCacheSize);
}

TEST(CpuInfo, LegacyNames) {
  // Sources are held by value because set() returns a reference into a temporary; the row copies
  // it in time. The first two rows have the same signature and differ only in the level 2
  // descriptor, which turns the Celeron into a Pentium II Xeon.
  struct {
    TRecordedCpuid cpu;
    const char* name;
  } cases[] = {
      {legacy_intel(6, 5, {0x2C}), "Celeron"},
      {legacy_intel(6, 5, {0x2C, 0x7D}), "Pentium II Xeon"},
      {legacy_intel(6, 6, {0x41}), "Celeron"},
      {legacy_intel(6, 8, {}, 3), "Pentium III Xeon"},
      {legacy_intel(6, 13, {}), "P6 (Model 13)"},
      {legacy_intel(4, 8, {}), "Intel DX4 Processor"},
      {legacy_intel(5, 2, {}), "Pentium"},
      {legacy_intel(7, 0, {}), "P7"},
      {TRecordedCpuid("AuthenticAMD", 1).set(1, {0x541, 0, 0, base_edx}), "AMD (Model 4)"},
      {TRecordedCpuid("AuthenticAMD", 1).set(1, {0x581, 0, 0, base_edx}), "AMD-K6\u00AE-2 (Model 8)"},
      {TRecordedCpuid("AuthenticAMD", 1).set(1, {0x6A1, 0, 0, base_edx}), "AMD Athlon\u2122 XP (Model 10)"},
      {TRecordedCpuid("AuthenticAMD", 1).set(1, {0x481, 0, 0, base_edx}), "Am486(R) or Am5x86"},
      {TRecordedCpuid("CyrixInstead", 1).set(1, {0x521, 0, 0, 0}), "Cyrix 6x86"},
      {TRecordedCpuid("CyrixInstead", 1).set(1, {0x701, 0, 0, 0}), "7x86"},
      {TRecordedCpuid("CentaurHauls", 1).set(1, {0x691, 0, 0, base_edx}), "C3"},
      {TRecordedCpuid("GenuineTMx86", 1).set(1, {0x543, 0, 0, base_edx}), "Crusoe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, name_of(detect(c.cpu)));
  }
}

TEST(CpuInfo, OtherVendorsAndNoCpuid) {
  // VIA with extended leaves: leaf 1 is not read on that path.
  const TCpuInfo via = detect(TRecordedCpuid("CentaurHauls", 1)
                                  .set(1, {0x6A9, 0, 0, base_edx})
                                  .set(0x80000000u, {0x80000006u, 0, 0, 0})
                                  .set(0x80000001u, {0x6A9, 0, 0, 0})
                                  .set(0x80000005u, {0, 0, 0x40040140, 0x40040140})
                                  .set(0x80000006u, {0, 0, 0x04008040, 0})
                                  .brand("VIA Nano"));
  EXPECT_EQ(CpuTypeVia, via.CpuType);
  EXPECT_STREQ("Via", via.BManufacturer);
  // Leaf 1 was recorded with the MMX and SSE bits set, so their absence here proves that it was
  // not read.
  EXPECT_FALSE(via.MMX);
  EXPECT_TRUE(via.SSE.empty());
  EXPECT_EQ(64u, via.L1DataCacheSize);
  EXPECT_EQ(1024u, via.L2CacheSize);
  EXPECT_EQ("VIA Nano", name_of(via));

  const TCpuInfo transmeta = detect(TRecordedCpuid("GenuineTMx86", 1)
                                        .set(1, {0x543, 0, 0, bit(23)})
                                        .set(0x80860000u, {0x80860007u, 0, 0, 0})
                                        .set(0x80860001u, {0, 0x01020304, 0x05060708, bit(1)})
                                        .set(0x80860007u, {600, 1200, 100, 0}));
  EXPECT_EQ(CpuTypeTransmeta, transmeta.CpuType);
  EXPECT_TRUE(transmeta.MMX);
  EXPECT_EQ(0x01020304u, transmeta.TransmetaSpecific.RevisionABCD);
  EXPECT_EQ(600u, transmeta.TransmetaSpecific.CurrentFrequency);
  EXPECT_EQ(1200u, transmeta.TransmetaSpecific.CurrentVoltage);

  const TCpuInfo other = detect(TRecordedCpuid("HygonGenuine", 1).set(1, {0x00900F01, 0, bit(0), base_edx}));
  EXPECT_EQ(CpuTypeUnknown, other.CpuType);
  EXPECT_STREQ("Unknown", other.BManufacturer);
  EXPECT_EQ("Unknown", name_of(other));
  // Signature 0x00900F01 has base family 15 and extended family 9, together 0x18.
  EXPECT_EQ(0x18, other.Family);
  EXPECT_EQ(0u, cpu_dispatch_flags_of(other) & (cdf_sse2 | cdf_sse42 | cdf_avx2));

  // Leaf 0 still says GenuineIntel. The unknown manufacturer shows that it is not used once
  // cpuid_available() returns false.
  const TCpuInfo none = detect(TRecordedCpuid("GenuineIntel", 1).no_cpuid());
  EXPECT_FALSE(none.HasInstruction);
  EXPECT_EQ(4, none.Family);
  EXPECT_STREQ("Unknown", none.BManufacturer);
}

TEST(CpuInfo, DescriptorTableIsComplete) {
  const auto table = intel_cache_descriptors();
  EXPECT_EQ(108u, table.size());
  std::size_t caches = 0;
  for (const TCacheInfo& row : table) {
    caches += row.Family == cfL1DataCache || row.Family == cfL1InstructionCache || row.Family == cfL2Cache ||
              row.Family == cfL3Cache;
    // Compares addresses, not contents. A second row with the same D would fail, as one lookup
    // cannot return both, and `table` has to be a view of the rows that the lookup searches, not a
    // copy.
    EXPECT_EQ(&row, find_intel_cache_descriptor(row.D));
  }
  EXPECT_EQ(67u, caches);
  EXPECT_EQ(nullptr, find_intel_cache_descriptor(0x07));
}

// --- The running processor, against what the system reports.

std::set<std::string> proc_cpu_flags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(in, line)) {
    // With start position 0, rfind is a prefix test. Only the first processor's line is read;
    // without one the set stays empty, which the caller rejects.
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string w;
    while (words >> w) flags.insert(w);
    break;
  }
  return flags;
}

TEST(CpuInfo, RunningProcessorMatchesTheSystem) {
  const TCpuInfo& info = CpuInfo();
  if (info.CpuType != CpuTypeIntel && info.CpuType != CpuTypeAmd) {
    GTEST_SKIP() << "feature cross-check covers Intel and AMD processors";
  }
  const std::set<std::string> flags = proc_cpu_flags();
  ASSERT_FALSE(flags.empty());
  const struct {
    const char* flag;
    bool present;
  } checks[] = {
      {"mmx", info.MMX},
      {"sse", info.has(TSSESupport::sse1)},
      {"sse2", info.has(TSSESupport::sse2)},
      {"pni", info.has(TSSESupport::sse3)},
      {"ssse3", info.has(TSSESupport::ssse3)},
      {"sse4_1", info.has(TSSESupport::sse41)},
      {"sse4_2", info.has(TSSESupport::sse42)},
      {"avx", info.has(TSSESupport::avx)},
      {"avx2", info.has(TSSESupport::avx2)},
      {"bmi1", info.has(TSSESupport::bmi1)},
      {"bmi2", info.has(TSSESupport::bmi2)},
      {"aes", info.AES},
      {"fma", info.FMA3},
      {"avx512f", info.AVX512.contains(TAVX512Support::avx512f)},
  };
  // An equality, so a feature detected but not listed by the kernel fails too. The kernel lists
  // SSE3 as pni.
  for (const auto& c : checks) EXPECT_EQ(flags.count(c.flag) != 0, c.present) << c.flag;

  cpu_set_t set;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof set, &set));
  // The affinity mask may allow fewer processors than are online, so the two counts are checked
  // against different system calls.
  EXPECT_EQ(static_cast<uint32_t>(CPU_COUNT(&set)), info.ProcessProcessorCount);
  EXPECT_EQ(static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)), info.SystemProcessorCount);
  EXPECT_NE(0u, info.ProcessAffinityMask);
  EXPECT_TRUE(info.IsFDIVOK);
  EXPECT_EQ(cpu_dispatch_flags_of(info), cpu_dispatch_flags());
  EXPECT_EQ(cache_bypass_limit_of(info), cache_bypass_limit());
  EXPECT_NE(0u, cache_bypass_limit());
  EXPECT_FALSE(cpu_brand_string().empty());
}

TEST(CpuInfo, MachineRoutines) {
  EXPECT_TRUE(cpuid_available());
  uint32_t eax, ebx, ecx, edx;
  cpuid_leaf(0, 0, eax, ebx, ecx, edx);
  char vendor[12];
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  EXPECT_EQ(std::string(CpuInfo().BVendorIDString, 12), std::string(vendor, 12));
  EXPECT_EQ(1u, constant_one());
  const uint64_t t0 = rdtsc();
  const uint64_t t1 = rdtsc();
  EXPECT_NE(0u, t0 | t1);

  // A value left on the x87 stack is cleared once.
  EXPECT_FALSE(x87_reset());
  // Leaves 1.0 on the x87 stack; the clobber tells the compiler about it. The call before this
  // line makes sure the stack starts empty, so the next one can only be reporting this value.
  asm volatile("fld1" ::: "st");
  EXPECT_TRUE(x87_reset());
  EXPECT_FALSE(x87_reset());
  EXPECT_EQ(0, x87_status_word() & 0x3800);  // stack top back at 0

  // FXSAVE writes 512 bytes and faults if the address is not a multiple of 16. MXCSR lies at byte
  // 24 of the area.
  alignas(16) uint8_t area[512];
  fxsave_area(area);
  uint32_t mxcsr;
  std::memcpy(&mxcsr, area + 24, 4);
  EXPECT_EQ(_mm_getcsr(), mxcsr);
  fxrstor_area(area);

  // Each byte equals its index, so the lowest byte of the loaded vector tells where the load
  // began. The aligned load needs both this alignment and an offset that is a multiple of 16.
  alignas(16) const uint8_t bytes[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  EXPECT_EQ(3, _mm_cvtsi128_si32(load_unaligned_16(bytes, 3)) & 0xFF);
  EXPECT_EQ(16, _mm_cvtsi128_si32(load_aligned_16(bytes, 16)) & 0xFF);
}

}  // namespace
}  // namespace zuv
