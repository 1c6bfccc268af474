// Processor identification: the processor record, its speed hints and texts,
// the dispatch flags word and the cache threshold, and the machine-level
// routines (CPUID, XGETBV, time-stamp counter, x87 and SSE state).
//
// The record is filled once, on first use (or at start-up, whichever comes
// first), and read-only afterwards. Detection reads CPUID and XGETBV through
// an ICpuidSource, so that recorded register tables can be decoded too.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/primitives/cpu_dispatch.h"

namespace zuv {

enum TCpuType : uint8_t {
  CpuTypeUnknown,
  CpuTypeIntel,
  CpuTypeAmd,
  CpuTypeVia,
  CpuTypeCyrix,
  CpuTypeTransmeta,
  CpuTypeArm,
};

enum class TSSESupport : uint8_t { sse1, sse2, sse3, ssse3, sse41, sse42, sse4A, sse5, avx, avx2, bmi1, bmi2 };

enum class TAVX512Support : uint8_t {
  avx512f,
  avx512dq,
  avx512fma,
  avx512pf,
  avx512er,
  avx512cd,
  avx512bw,
  avx512vl,
  avx512vbmi,
};

// A set of up to 16 members of an enumeration; bit n is member n.
template <typename E>
struct TSet16 {
  uint16_t bits = 0;

  constexpr bool contains(E e) const noexcept { return (bits >> static_cast<unsigned>(e)) & 1u; }
  constexpr void include(E e) noexcept { bits = static_cast<uint16_t>(bits | (1u << static_cast<unsigned>(e))); }
  constexpr void exclude(E e) noexcept { bits = static_cast<uint16_t>(bits & ~(1u << static_cast<unsigned>(e))); }
  constexpr void include_if(E e, bool present) noexcept {
    if (present) include(e);
  }
  constexpr bool empty() const noexcept { return bits == 0; }
  friend constexpr bool operator==(TSet16, TSet16) = default;
};

using TSSESupports = TSet16<TSSESupport>;
using TAVX512Supports = TSet16<TAVX512Support>;

enum TCacheFamily : uint8_t {
  cfInstructionTLB,
  cfDataTLB,
  cfL1InstructionCache,
  cfL1DataCache,
  cfL2Cache,
  cfL2TLB,
  cfL3Cache,
  cfTrace,
  cfOther,
};

// Indexes of a 2-byte TLB description.
enum TTLBInformation : uint8_t { tiEntries, tiAssociativity };
// Indexes of a 4-byte cache description (the byte order of the AMD extended
// cache registers).
enum TCacheInformation : uint8_t { ciLineSize, ciLinesPerTag, ciAssociativity, ciSize };

struct TFreqInfo {
  int64_t RawFreq;
  int64_t NormFreq;
  int64_t InCycles;
  int64_t ExTicks;
};

struct TDeterministicCacheDescriptor {
  uint32_t REAX;
  uint32_t REBX;
  uint32_t RECX;
  uint32_t REDX;
};

struct TIntelSpecific {
  uint32_t L2Cache;
  uint32_t L3Cache;
  uint8_t CacheDescriptors[16];
  uint8_t BrandID;
  uint8_t FlushLineSize;
  uint8_t APICID;
  uint32_t ExFeatures;
  uint32_t Ex64Features;
  uint32_t Ex64Features2;
  uint32_t PowerManagementFeatures;
  uint8_t PhysicalAddressBits;
  uint8_t VirtualAddressBits;
};

#pragma pack(push, 1)
struct TAMDSpecific {
  uint32_t ExFeatures;
  uint32_t ExFeatures2;
  uint32_t Features2;
  uint8_t BrandID;
  uint8_t FlushLineSize;
  uint8_t APICID;
  uint16_t ExBrandID;
  uint8_t L1MByteInstructionTLB[2];
  uint8_t L1MByteDataTLB[2];
  uint8_t L1KByteInstructionTLB[2];
  uint8_t L1KByteDataTLB[2];
  uint8_t L1DataCache[4];
  uint8_t L1InstructionCache[4];
  uint8_t L2MByteInstructionTLB[2];
  uint8_t L2MByteDataTLB[2];
  uint8_t L2KByteDataTLB[2];
  uint8_t L2KByteInstructionTLB[2];
  uint32_t L2Cache;
  uint32_t L3Cache;
  uint32_t AdvancedPowerManagement;
  uint8_t PhysicalAddressSize;
  uint8_t VirtualAddressSize;
};
#pragma pack(pop)

struct TCyrixSpecific {
  uint8_t L1CacheInfo[4];
  uint8_t TLBInfo[4];
};

struct TVIASpecific {
  uint32_t ExFeatures;
  uint8_t DataTLB[2];
  uint8_t InstructionTLB[2];
  uint8_t L1DataCache[4];
  uint8_t L1InstructionCache[4];
  uint8_t L2DataCache[4];
};

struct TTransmetaSpecific {
  uint32_t ExFeatures;
  uint8_t DataTLB[2];
  uint8_t CodeTLB[2];
  uint8_t L1DataCache[4];
  uint8_t L1CodeCache[4];
  uint8_t L2Cache[4];
  uint32_t RevisionABCD;
  uint32_t RevisionXXXX;
  uint32_t Frequency;
  uint32_t CodeMorphingABCD;
  uint32_t CodeMorphingXXXX;
  uint32_t TransmetaFeatures;
  // Leaves 0x80860003..0x80860006, EAX, EBX, ECX, EDX each, one slot per register.
  uint64_t TransmetaInformations[16];
  uint32_t CurrentVoltage;
  uint32_t CurrentFrequency;
  uint32_t CurrentPerformance;
};

// The processor record: a plain record, copied freely. cpu_detect starts from
// all zero bytes (vendor part included).
struct TCpuInfo {
  bool HasInstruction;
  bool PrefetchWT1;
  bool RDSeed;
  bool SHA;
  bool AES;
  bool MMX;
  bool CMOV;
  bool ExMMX;
  bool _3DNow;
  bool Ex3DNow;
  TSSESupports SSE;
  TAVX512Supports AVX512;
  bool TBM;
  bool XOP;
  bool FMA3;
  bool FMA4;
  bool CVT16;
  bool LZCNT;
  bool IsFDIVOK;
  bool Is64Bits;
  bool DEPCapable;
  bool HasCacheInfo;
  bool HasExtendedInfo;
  uint8_t PType;
  uint16_t Family;
  uint16_t Model;
  uint8_t Stepping;
  uint32_t Features;
  TFreqInfo FrequencyInfo;
  uint32_t L1DataCacheSize;  // KB
  uint8_t L1DataCacheLineSize;
  uint8_t L1DataCacheAssociativity;
  uint32_t L1InstructionCacheSize;  // KB
  uint16_t L1InstructionCacheLineSize;
  uint16_t L1InstructionCacheAssociativity;
  uint32_t L2CacheSize;  // KB
  uint16_t L2CacheLineSize;
  uint16_t L2CacheAssociativity;
  uint32_t L3CacheSize;  // KB
  uint16_t L3CacheLineSize;
  uint16_t L3CacheAssociativity;
  uint16_t L3LinesPerSector;
  uint16_t LogicalCore;
  uint16_t PhysicalCore;
  bool HyperThreadingTechnology;
  uint64_t ProcessAffinityMask;
  uint64_t SystemAffinityMask;
  uint32_t ProcessProcessorCount;
  uint32_t SystemProcessorCount;
  uint64_t XCR;
  char BVendorIDString[12];
  char BManufacturer[10];
  char BCpuName[50];
  TDeterministicCacheDescriptor DeterministicCacheInfo[8];
  TCpuType CpuType;
  // The vendor part: only the view of the detected vendor is meaningful.
  union {
    uint32_t reserved;
    TIntelSpecific IntelSpecific;
    TCyrixSpecific CyrixSpecific;
    TAMDSpecific AMDSpecific;
    TTransmetaSpecific TransmetaSpecific;
    TVIASpecific ViaSpecific;
  };

  bool has(TSSESupport s) const noexcept { return SSE.contains(s); }

  // Speed hints.
  bool amd_bobcat() const noexcept;
  bool intel_atom() const noexcept;
  bool support_fxstor() const noexcept;
  bool support_misaligned_sse() const noexcept;
  bool slow_sse2() const noexcept;
  bool fast_sse2() const noexcept;
  bool slow_ssse3() const noexcept;
  bool slow_pshufb() const noexcept;
  bool slow_ctz() const noexcept;
  bool slow_shuffle() const noexcept;
  bool slow_palignr() const noexcept;
  bool unaligned_is_faster() const noexcept;
  bool store256bits_is_faster() const noexcept;
  bool support_lzcnt() const noexcept;
  bool fast_shuffle() const noexcept;
  // The hints that hold, each followed by `separator`, then
  // "L1 Data cache line size: <n>".
  std::string GetCpuPerformances(std::string_view separator) const;

  // The brand string or legacy name (zero-terminated).
  const char* cpu_name() const noexcept { return BCpuName; }
};

// The four registers of one CPUID leaf.
struct TCpuidRegs {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

// Where detection reads CPUID and XGETBV from: the processor itself, or a
// recorded table in tests.
class ICpuidSource {
public:
  virtual ~ICpuidSource() = default;
  virtual bool cpuid_available() const = 0;
  virtual TCpuidRegs cpuid(uint32_t leaf, uint32_t subleaf) const = 0;
  virtual uint64_t xgetbv(uint32_t xcr) const = 0;
};

// The running processor.
const ICpuidSource& processor_cpuid_source() noexcept;

// Detection from CPUID alone: zeroes `info` and fills it.
void cpu_detect(TCpuInfo& info);
void cpu_detect(TCpuInfo& info, const ICpuidSource& source);
// Detection plus what the system tells: processor counts and affinity masks.
void cpu_info_fill(TCpuInfo& info);

// The record of this processor.
const TCpuInfo& CpuInfo() noexcept;
TCpuType cpu_type() noexcept;
// The larger of the L2 and L3 caches in bytes; 4 MiB when neither is known.
uint64_t cpu_cache_threshold() noexcept;

// The same values for any record.
uint64_t cpu_dispatch_flags_of(const TCpuInfo& info) noexcept;
uint64_t cpu_cache_threshold_of(const TCpuInfo& info) noexcept;
uint64_t cache_bypass_limit_of(const TCpuInfo& info) noexcept;
// AVX-512F usable: present, and the system saves the AVX-512 register state.
bool os_supports_avx512(const TCpuInfo& info) noexcept;
bool os_supports_avx512() noexcept;

// "MMX,sse,sse2,…" — the features present, comma-separated.
std::string cpu_features_text(const TCpuInfo& info);
// The system's processor brand string ("model name" of /proc/cpuinfo), empty
// when unknown.
std::string cpu_brand_string();

// Machine-level routines.
bool cpuid_available() noexcept;
void cpuid_leaf(uint32_t leaf, uint32_t subleaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx) noexcept;
// The low 32 bits of an extended control register, zero-extended.
uint64_t xgetbv(uint32_t xcr) noexcept;
uint64_t rdtsc() noexcept;
uint32_t rdtsc_low_xor_high() noexcept;
uint32_t constant_one() noexcept;
// Clears a pending x87 error or a used register stack; true when it had to.
bool x87_reset() noexcept;
uint16_t x87_status_word() noexcept;
// FXSAVE / FXRSTOR on a 512-byte, 16-byte aligned area.
void fxsave_area(void* area) noexcept;
void fxrstor_area(const void* area) noexcept;
__m128i load_unaligned_16(const void* base, intptr_t offset) noexcept;
__m128i load_aligned_16(const void* base, intptr_t offset) noexcept;

// Legacy identification (processors without the modern identification leaves).

// One row of the leaf-2 descriptor table.
struct TCacheInfo {
  uint8_t D;
  TCacheFamily Family;
  uint32_t Size;  // KB for caches, page size in KB for TLBs
  uint8_t WaysOfAssoc;
  uint8_t LineSize;
  uint8_t LinePerSector;
  uint32_t Entries;
};

// The 108 rows of the leaf-2 descriptor table, sorted by descriptor byte.
std::span<const TCacheInfo> intel_cache_descriptors() noexcept;
// The row of descriptor byte `d`, or null.
const TCacheInfo* find_intel_cache_descriptor(uint8_t d) noexcept;

}  // namespace zuv
