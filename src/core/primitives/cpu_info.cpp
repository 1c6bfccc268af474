// Processor identification: detection on the Intel and AMD paths, speed
// hints, texts, the dispatch flags word and the cache threshold.
#include "core/primitives/cpu_info.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/primitives/cpu_info_internal.h"

namespace zuv {

namespace cpu_detail {

// Extracts bits first..last, both included, shifted down to bit 0. `last` must not be below
// `first`. A full 32-bit range takes the plain shift because 1u << 32 is undefined. For
// 0x000906EA, bits 16..19 give 9.
uint32_t bit_range(uint32_t value, unsigned first, unsigned last) noexcept {
  const unsigned count = last - first + 1;
  return count >= 32 ? value >> first : (value >> first) & ((1u << count) - 1);
}

// Splits a CPUID signature. The extended model always forms the high nibble of the model, while
// the extended family is added only when the base family is 15. 0x000906EA gives stepping 10,
// model 0x9E, family 6; 0x00800F11 gives stepping 1, model 1, family 15 + 8 = 23.
void decode_signature(TCpuInfo& info, uint32_t eax, bool with_ptype) noexcept {
  info.Stepping = static_cast<uint8_t>(bit_range(eax, 0, 3));
  info.Model = static_cast<uint16_t>((bit_range(eax, 16, 19) << 4) | bit_range(eax, 4, 7));
  uint32_t family = bit_range(eax, 8, 11);
  if (family == 15) family += bit_range(eax, 20, 27);
  info.Family = static_cast<uint16_t>(family);
  // With `with_ptype` false the field keeps what it had, which is how amd_path decodes the
  // signature of leaf 0x80000001.
  if (with_ptype) info.PType = static_cast<uint8_t>(bit_range(eax, 12, 13));
}

// Uses the base fields alone, without extended family or model, so 0x543 reads as family 5, model
// 4, stepping 3. The caller picks the last bit of the processor type, which starts at bit 12; that
// bit must be 12 or higher.
void decode_plain_signature(TCpuInfo& info, uint32_t eax, unsigned ptype_last_bit) noexcept {
  info.Family = static_cast<uint16_t>(bit_range(eax, 8, 11));
  info.Model = static_cast<uint16_t>(bit_range(eax, 4, 7));
  info.Stepping = static_cast<uint8_t>(bit_range(eax, 0, 3));
  info.PType = static_cast<uint8_t>(bit_range(eax, 12, ptype_last_bit));
}

// Returns 0 when the range is absent, so callers can guard each leaf with one `>=` comparison.
// `base` must have its low 16 bits clear, or the comparison below can never match.
uint32_t highest_extended_leaf(const ICpuidSource& source, uint32_t base) noexcept {
  // A processor without the range answers with unrelated data; only a value
  // inside the range itself counts.
  const uint32_t eax = source.cpuid(base, 0).eax;
  // For base 0x80000000 an answer of 0x80000008 is kept, while an answer of 0x00000016 becomes 0.
  return (eax & 0xFFFF0000u) == base ? eax : 0;
}

// Each of the three leaves carries 16 characters, so BCpuName must hold at least 48 bytes. Leaves
// above `max_ext` are skipped, and their part of the field keeps the zeros cpu_detect put there.
// No terminator is written here.
void read_brand_string(TCpuInfo& info, const ICpuidSource& source, uint32_t max_ext) noexcept {
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t leaf = 0x80000002u + i;
    if (max_ext < leaf) break;
    const TCpuidRegs r = source.cpuid(leaf, 0);
    const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
    std::memcpy(info.BCpuName + 16 * i, regs, 16);
  }
}

// Copies at most field_size - 1 characters and zeroes the rest, so the field ends in at least one
// zero and no bytes of a longer earlier text remain. `field_size` must be at least 1, since
// field_size - 1 would wrap for 0.
void set_text(char* field, std::size_t field_size, std::string_view text) noexcept {
  const std::size_t n = std::min(text.size(), field_size - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, field_size - n);
}

// Reads leaf 1 for signature and feature bits, and does nothing when the processor has no leaf
// above 0. With `intel` false it stops there, because the EBX and ECX fields and the leaf 2
// descriptors go into IntelSpecific.
void common_leaf1_step(TCpuInfo& info, const ICpuidSource& source, uint32_t max_std, bool intel) noexcept {
  if (max_std == 0) return;
  const TCpuidRegs r = source.cpuid(1, 0);
  decode_signature(info, r.eax, true);
  info.Features = r.edx;
  if (!intel) return;
  info.IntelSpecific.ExFeatures = r.ecx;
  // EBX of leaf 1 is packed by byte: brand index in bits 0..7, flush line size in 8..15, logical
  // processor count in 16..23, APIC id in 24..31. The casts drop the higher bytes.
  info.IntelSpecific.BrandID = static_cast<uint8_t>(r.ebx);
  info.IntelSpecific.FlushLineSize = static_cast<uint8_t>(r.ebx >> 8);
  info.IntelSpecific.APICID = static_cast<uint8_t>(r.ebx >> 24);
  info.HyperThreadingTechnology = bit_range(info.Features, 28, 28) != 0;
  if (info.HyperThreadingTechnology) {
    const uint32_t logical = bit_range(r.ebx, 16, 23);
    // A count of 0 is stored as 1, so LogicalCore never drops below the default cpu_detect sets.
    info.LogicalCore = static_cast<uint16_t>(logical == 0 ? 1 : logical);
  }
  if (max_std >= 2) {
    // The descriptors are stored raw. intel_path looks at this flag to decide whether they may
    // stand in when leaf 4 gives no level-1 data cache.
    info.HasCacheInfo = true;
    const TCpuidRegs c = source.cpuid(2, 0);
    const uint32_t regs[4] = {c.eax, c.ebx, c.ecx, c.edx};
    std::memcpy(info.IntelSpecific.CacheDescriptors, regs, 16);
  }
}

}  // namespace cpu_detail

namespace {

using namespace cpu_detail;

// A state counts only when all bits of its mask are set in XCR0. With XCR0 = 0x7 the AVX mask
// matches (0x7 & 0x6 = 0x6), but the AVX-512 mask does not (0x7 & 0xE6 = 0x6).
constexpr uint32_t xcr0_avx_state = 0x6;       // SSE and upper YMM state
constexpr uint32_t xcr0_avx512_state = 0xE6;  // plus opmask, upper ZMM, high ZMM

// `n` must be 0..31; a larger shift of a 32-bit value is undefined.
bool bit(uint32_t value, unsigned n) noexcept { return ((value >> n) & 1u) != 0; }

// AVX and the features that live in the AVX register state, then leaf 7.
// `ecx1` is ECX of leaf 1. Every member that needs register state saved by the
// system counts only when XCR0 says the system saves it; a processor feature
// the system has not enabled faults when used.
void detect_avx_family(TCpuInfo& info, const ICpuidSource& source, uint32_t max_std, uint32_t ecx1) noexcept {
  if (!bit(ecx1, 28)) return;
  bool avx_state = false;
  bool avx512_state = false;
  // Bit 27 (OSXSAVE) must be tested before XGETBV, which raises an invalid-opcode fault when the
  // system has not enabled it. Without it XCR stays 0 and both states count as not saved.
  if (bit(ecx1, 27)) {
    info.XCR = source.xgetbv(0) & 0xFFFFFFFFu;
    avx_state = (info.XCR & xcr0_avx_state) == xcr0_avx_state;
    avx512_state = (info.XCR & xcr0_avx512_state) == xcr0_avx512_state;
  }
  info.SSE.include_if(TSSESupport::avx, avx_state);
  if (!avx_state) {
    // The callers set these from the CPUID bits before calling, so they have to be withdrawn here
    // when the system does not save the YMM registers.
    info.FMA3 = info.FMA4 = info.XOP = info.CVT16 = false;
  }
  if (max_std < 7) return;
  const TCpuidRegs r = source.cpuid(7, 0);
  info.SSE.include_if(TSSESupport::avx2, avx_state && bit(r.ebx, 5));
  // BMI1 and BMI2 work on general registers, so unlike AVX2 they are not tied to `avx_state`.
  info.SSE.include_if(TSSESupport::bmi1, bit(r.ebx, 3));
  info.SSE.include_if(TSSESupport::bmi2, bit(r.ebx, 8));
  if (avx512_state) {
    static constexpr struct {
      unsigned bit;
      TAVX512Support member;
    } avx512_bits[] = {
        {16, TAVX512Support::avx512f},  {17, TAVX512Support::avx512dq}, {21, TAVX512Support::avx512fma},
        {26, TAVX512Support::avx512pf}, {27, TAVX512Support::avx512er}, {28, TAVX512Support::avx512cd},
        {30, TAVX512Support::avx512bw}, {31, TAVX512Support::avx512vl},
    };
    // Each table row pairs a bit of leaf 7 EBX with its set member. The whole group is skipped
    // unless the system saves the opmask and ZMM state, so a member in AVX512 implies both the
    // processor bit and the system support.
    for (const auto& b : avx512_bits) info.AVX512.include_if(b.member, bit(r.ebx, b.bit));
    info.AVX512.include_if(TAVX512Support::avx512vbmi, bit(r.ecx, 1));
  }
  info.PrefetchWT1 = bit(r.ecx, 0);
  info.SHA = bit(r.ebx, 29);
  info.RDSeed = bit(r.ebx, 18);
}

// Fills `info` for an Intel processor. common_leaf1_step has to come first: the feature bits
// decoded at the end and the leaf 2 fallback both read what it stores. The caller must have
// cleared `info`, since fields of absent leaves are left alone.
void intel_path(TCpuInfo& info, const ICpuidSource& source, uint32_t max_std) noexcept {
  info.CpuType = CpuTypeIntel;
  set_text(info.BManufacturer, sizeof info.BManufacturer, "Intel");
  TIntelSpecific& intel = info.IntelSpecific;

  common_leaf1_step(info, source, max_std, true);

  if (max_std >= 4) {
    // Leaf 4 describes one cache per subleaf and ends the list with type 0. The bound of 8 also
    // stops a source that never reports the end.
    for (uint32_t i = 0; i < 8; ++i) {
      const TCpuidRegs r = source.cpuid(4, i);
      info.DeterministicCacheInfo[i] = {r.eax, r.ebx, r.ecx, r.edx};
      // Bits 26..31 hold the core count minus one, so 3 means 4 cores. It is taken from subleaf 0
      // alone, and before the type check, so it is stored even when the list is empty.
      if (i == 0) info.PhysicalCore = static_cast<uint16_t>(bit_range(r.eax, 26, 31) + 1);
      const uint32_t type = bit_range(r.eax, 0, 4);
      if (type == 0) break;
      const uint32_t level = bit_range(r.eax, 5, 7);
      // Line size, partitions, ways and sets are all reported minus one. `sets` is widened before
      // the addition so that an ECX of all ones does not wrap to 0.
      const uint32_t line = bit_range(r.ebx, 0, 11) + 1;
      const uint32_t partitions = bit_range(r.ebx, 12, 21) + 1;
      const uint32_t ways = bit_range(r.ebx, 22, 31) + 1;
      const uint64_t sets = uint64_t{r.ecx} + 1;
      // Size in KB: 8 ways * 1 partition * 64-byte lines * 64 sets = 32768 bytes, stored as 32.
      const uint32_t kb = static_cast<uint32_t>(ways * partitions * line * sets / 1024);
      // Type 1 is a data cache and type 2 an instruction cache. Only level 1 is told apart by
      // type; levels 2 and 3 are taken whatever their type.
      if (level == 1 && type == 1) {
        info.L1DataCacheSize = kb;
        info.L1DataCacheLineSize = static_cast<uint8_t>(line);
        info.L1DataCacheAssociativity = static_cast<uint8_t>(ways);
      } else if (level == 1 && type == 2) {
        info.L1InstructionCacheSize = kb;
        info.L1InstructionCacheLineSize = static_cast<uint16_t>(line);
        info.L1InstructionCacheAssociativity = static_cast<uint16_t>(ways);
      } else if (level == 2) {
        info.L2CacheSize = kb;
        info.L2CacheLineSize = static_cast<uint16_t>(line);
        info.L2CacheAssociativity = static_cast<uint16_t>(ways);
      } else if (level == 3) {
        info.L3CacheSize = kb;
        info.L3CacheLineSize = static_cast<uint16_t>(line);
        info.L3CacheAssociativity = static_cast<uint16_t>(ways);
        info.L3LinesPerSector = static_cast<uint16_t>(sets);
      }
    }
  }
  if (max_std >= 6) intel.PowerManagementFeatures = source.cpuid(6, 0).eax;

  const uint32_t max_ext = highest_extended_leaf(source, 0x80000000u);
  if (max_ext >= 0x80000001u) {
    info.HasExtendedInfo = true;
    const TCpuidRegs r = source.cpuid(0x80000001u, 0);
    intel.Ex64Features = r.edx;
    intel.Ex64Features2 = r.ecx;
    info.LZCNT = bit(r.ecx, 5);
    read_brand_string(info, source, max_ext);
    if (max_ext >= 0x80000006u) intel.L2Cache = source.cpuid(0x80000006u, 0).ecx;
    if (max_ext >= 0x80000008u) {
      const uint32_t eax = source.cpuid(0x80000008u, 0).eax;
      intel.PhysicalAddressBits = static_cast<uint8_t>(eax);
      intel.VirtualAddressBits = static_cast<uint8_t>(eax >> 8);
    }
  }

  // Fallback for processors whose leaf 4 is absent or named no level-1 data cache. It must stay
  // after the leaf 4 loop, which would otherwise not have had its chance to fill the size.
  if (info.HasCacheInfo && info.L1DataCacheSize == 0) intel_legacy_caches(info);
  // The brand string comes from the extended leaves, so without them the name has to be found
  // another way.
  if (!info.HasExtendedInfo) legacy_name(info);

  const uint32_t ecx1 = intel.ExFeatures;
  info.AES = bit(ecx1, 25);
  info.MMX = bit(info.Features, 23);
  info.CMOV = bit(info.Features, 15);
  info.SSE = {};
  // Provisional: detect_avx_family clears it again when the system does not save the AVX state.
  info.FMA3 = bit(ecx1, 12);
  info.FMA4 = info.XOP = info.TBM = info.CVT16 = false;
  info.SSE.include_if(TSSESupport::sse1, bit(info.Features, 25));
  info.SSE.include_if(TSSESupport::sse2, bit(info.Features, 26));
  info.SSE.include_if(TSSESupport::sse3, bit(ecx1, 0));
  info.SSE.include_if(TSSESupport::ssse3, bit(ecx1, 9));
  info.SSE.include_if(TSSESupport::sse41, bit(ecx1, 19));
  info.SSE.include_if(TSSESupport::sse42, bit(ecx1, 20));
  if (bit(ecx1, 28)) {
    detect_avx_family(info, source, max_std, ecx1);
  } else {
    info.FMA3 = false;  // FMA lives in the AVX register state
  }

  // Bit 29 of the extended EDX is long mode and bit 20 is the no-execute page bit.
  info.Is64Bits = info.HasExtendedInfo && bit(intel.Ex64Features, 29);
  info.DEPCapable = info.HasExtendedInfo && bit(intel.Ex64Features, 20);
}

// Copies the low `n` bytes of a register, lowest first on this little-endian platform; `n` must
// not exceed 4. Callers shift by 16 to reach the upper half: 0x00400020 gives bytes 0x20, 0x00
// directly and 0x40, 0x00 after the shift.
void unpack(uint8_t* bytes, std::size_t n, uint32_t value) noexcept { std::memcpy(bytes, &value, n); }

// Fills `info` for an AMD processor. Leaf 1 gives the feature words, the extended leaves give
// signature, name, caches and core count, and the general cache fields are then derived from the
// raw AMD ones. The AVX step comes last because it may withdraw flags set before it.
void amd_path(TCpuInfo& info, const ICpuidSource& source, uint32_t max_std) noexcept {
  info.CpuType = CpuTypeAmd;
  set_text(info.BManufacturer, sizeof info.BManufacturer, "AMD");
  TAMDSpecific& amd = info.AMDSpecific;

  if (max_std != 0) {
    const TCpuidRegs r = source.cpuid(1, 0);
    amd.BrandID = static_cast<uint8_t>(r.ebx);
    amd.FlushLineSize = static_cast<uint8_t>(r.ebx >> 8);
    amd.APICID = static_cast<uint8_t>(r.ebx >> 24);
    amd.Features2 = r.ecx;
    info.Features = r.edx;
    info.HyperThreadingTechnology = bit(info.Features, 28);
    if (info.HyperThreadingTechnology) {
      const uint32_t logical = bit_range(r.ebx, 16, 23);
      info.LogicalCore = static_cast<uint16_t>(logical == 0 ? 1 : logical);
    }
  }

  const uint32_t max_ext = highest_extended_leaf(source, 0x80000000u);
  if (max_ext != 0) {
    info.HasExtendedInfo = true;
    if (max_ext >= 0x80000001u) {
      const TCpuidRegs r = source.cpuid(0x80000001u, 0);
      // The signature is taken from the extended leaf here; the leaf 1 signature is decoded only
      // on the path without extended leaves.
      decode_signature(info, r.eax, false);
      amd.ExBrandID = static_cast<uint16_t>(r.ebx);
      amd.ExFeatures2 = r.ecx;
      amd.ExFeatures = r.edx;
    }
    read_brand_string(info, source, max_ext);
    if (max_ext >= 0x80000005u) {
      info.HasCacheInfo = true;
      const TCpuidRegs r = source.cpuid(0x80000005u, 0);
      unpack(amd.L1MByteInstructionTLB, 2, r.eax);
      unpack(amd.L1MByteDataTLB, 2, r.eax >> 16);
      unpack(amd.L1KByteInstructionTLB, 2, r.ebx);
      unpack(amd.L1KByteDataTLB, 2, r.ebx >> 16);
      unpack(amd.L1DataCache, 4, r.ecx);
      unpack(amd.L1InstructionCache, 4, r.edx);
    }
    if (max_ext >= 0x80000006u) {
      const TCpuidRegs r = source.cpuid(0x80000006u, 0);
      unpack(amd.L2MByteInstructionTLB, 2, r.eax);
      unpack(amd.L2MByteDataTLB, 2, r.eax >> 16);
      unpack(amd.L2KByteInstructionTLB, 2, r.ebx);
      unpack(amd.L2KByteDataTLB, 2, r.ebx >> 16);
      amd.L2Cache = r.ecx;
      amd.L3Cache = r.edx;
    }
  }

  // Derived after both cache leaves are read. If leaf 0x80000006 is absent, L2Cache and L3Cache
  // are still 0 and the level-2 and level-3 sizes come out as 0, which the threshold functions
  // treat as unknown.
  if (info.HasCacheInfo) {
    info.L1DataCacheSize = amd.L1DataCache[ciSize];
    info.L1DataCacheLineSize = amd.L1DataCache[ciLineSize];
    info.L1DataCacheAssociativity = amd.L1DataCache[ciAssociativity];
    info.L1InstructionCacheSize = amd.L1InstructionCache[ciSize];
    info.L1InstructionCacheLineSize = amd.L1InstructionCache[ciLineSize];
    info.L1InstructionCacheAssociativity = amd.L1InstructionCache[ciAssociativity];
    info.L2CacheLineSize = static_cast<uint16_t>(bit_range(amd.L2Cache, 0, 7));
    // This is the 4-bit associativity code of the register, not a number of ways; the level-3
    // field is the same.
    info.L2CacheAssociativity = static_cast<uint16_t>(bit_range(amd.L2Cache, 12, 15));
    info.L2CacheSize = bit_range(amd.L2Cache, 16, 31);
    info.L3CacheLineSize = static_cast<uint16_t>(bit_range(amd.L3Cache, 0, 7));
    info.L3CacheAssociativity = static_cast<uint16_t>(bit_range(amd.L3Cache, 12, 15));
    // The level-3 size is reported in units of 512 KB, so a field of 16 gives 8192 KB. The level-2
    // size above is already in KB.
    info.L3CacheSize = bit_range(amd.L3Cache, 18, 31) * 512;
  }
  if (max_ext >= 0x80000007u) amd.AdvancedPowerManagement = source.cpuid(0x80000007u, 0).edx;
  if (max_ext >= 0x80000008u) {
    const TCpuidRegs r = source.cpuid(0x80000008u, 0);
    amd.PhysicalAddressSize = static_cast<uint8_t>(r.eax);
    amd.VirtualAddressSize = static_cast<uint8_t>(r.eax >> 8);
    // The low byte of ECX holds the core count minus one, so 7 means 8 cores.
    info.PhysicalCore = static_cast<uint16_t>(bit_range(r.ecx, 0, 7) + 1);
  }
  // Without extended leaves no signature has been decoded yet, so leaf 1 is read again for it
  // before the name is looked up.
  if (!info.HasExtendedInfo) {
    common_leaf1_step(info, source, max_std, false);
    legacy_name(info);
  }

  const uint32_t ecx1 = amd.Features2;
  info.AES = bit(ecx1, 25);
  info.MMX = bit(info.Features, 23);
  info.CMOV = bit(info.Features, 15);
  info.FMA3 = false;
  if (info.HasExtendedInfo) {
    info.ExMMX = bit(amd.ExFeatures, 22);
    info._3DNow = bit(amd.ExFeatures, 31);
    info.Ex3DNow = bit(amd.ExFeatures, 30);
    info.FMA4 = bit(amd.ExFeatures2, 16);
    info.CVT16 = bit(amd.ExFeatures2, 18);
    info.XOP = bit(amd.ExFeatures2, 11);
    info.TBM = bit(amd.ExFeatures2, 21);
  }
  info.SSE = {};
  info.SSE.include_if(TSSESupport::sse1, bit(info.Features, 25));
  info.SSE.include_if(TSSESupport::sse2, bit(info.Features, 26));
  info.SSE.include_if(TSSESupport::sse3, bit(ecx1, 0));
  info.SSE.include_if(TSSESupport::ssse3, bit(ecx1, 9));
  // SSE4.1, SSE4.2 and FMA3 are accepted only with extended leaves present, although their bits
  // come from leaf 1.
  if (info.HasExtendedInfo) {
    info.SSE.include_if(TSSESupport::sse4A, bit(amd.ExFeatures2, 6));
    info.SSE.include_if(TSSESupport::sse41, bit(ecx1, 19));
    info.SSE.include_if(TSSESupport::sse42, bit(ecx1, 20));
    info.FMA3 = bit(ecx1, 12);
  }
  if (info.HasExtendedInfo && bit(ecx1, 28)) {
    detect_avx_family(info, source, max_std, ecx1);
  } else {
    // FMA3, FMA4, XOP and the half-precision conversions use the AVX state.
    info.FMA3 = info.FMA4 = info.XOP = info.CVT16 = false;
  }

  info.Is64Bits = info.HasExtendedInfo && bit(amd.ExFeatures, 29);
  info.DEPCapable = info.HasExtendedInfo && bit(amd.ExFeatures, 20);
}

// The source backed by the real processor. The `zuv::` qualification on its calls matters: an
// unqualified name would find the member itself and recurse without end.
class TProcessorCpuid final : public ICpuidSource {
public:
  bool cpuid_available() const override { return zuv::cpuid_available(); }
  TCpuidRegs cpuid(uint32_t leaf, uint32_t subleaf) const override {
    TCpuidRegs r;
    cpuid_leaf(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
  }
  uint64_t xgetbv(uint32_t xcr) const override { return zuv::xgetbv(xcr); }
};

// Everything derived from identification, computed once. `info` must be filled before the other
// three, which are pure functions of it. The constructor must not call CpuInfo(),
// cpu_dispatch_flags() or the other accessors: they go through processor_state(), and re-entering
// the initialization of its static is undefined.
struct TProcessorState {
  TCpuInfo info;
  uint64_t dispatch_flags;
  uint64_t cache_threshold;
  uint64_t bypass_limit;

  TProcessorState() {
    cpu_info_fill(info);
    dispatch_flags = cpu_dispatch_flags_of(info);
    cache_threshold = cpu_cache_threshold_of(info);
    bypass_limit = cache_bypass_limit_of(info);
  }
};

// A function-local static is initialized once, with concurrent first callers waiting for it.
// Static initializers of other source files can therefore ask for the flags before this file's own
// start-up initializer has run.
const TProcessorState& processor_state() noexcept {
  static const TProcessorState state;
  return state;
}

// Identification runs at start-up, before main.
[[maybe_unused]] const bool identified_at_start_up = (processor_state(), true);

}  // namespace

const ICpuidSource& processor_cpuid_source() noexcept {
  static const TProcessorCpuid source;
  return source;
}

void cpu_detect(TCpuInfo& info) { cpu_detect(info, processor_cpuid_source()); }

// Works only from what `source` answers, so a recorded or invented processor can be identified as
// well as the real one.
void cpu_detect(TCpuInfo& info, const ICpuidSource& source) {
  // Clearing everything first lets the vendor paths set only what they find; an absent leaf then
  // reads as 0 or false. The core counts are the exception and start at 1.
  std::memset(static_cast<void*>(&info), 0, sizeof info);
  info.LogicalCore = 1;
  info.PhysicalCore = 1;
  if (!source.cpuid_available()) {
    // Without the CPUID instruction the processor is taken as family 4. HasInstruction stays
    // false, which makes cpu_info_fill return early.
    info.Family = 4;
  } else {
    info.HasInstruction = true;
    const TCpuidRegs r = source.cpuid(0, 0);
    const uint32_t max_std = r.eax;
    // The vendor text is stored in the order EBX, EDX, ECX: "Genu", "ineI", "ntel". Leaf order
    // would scramble it and no comparison below would match.
    const uint32_t vendor[3] = {r.ebx, r.edx, r.ecx};
    std::memcpy(info.BVendorIDString, vendor, 12);
    // The length is given explicitly because the 12 characters come without a terminator from
    // CPUID.
    const std::string_view id(info.BVendorIDString, 12);
    if (id == "GenuineIntel") {
      intel_path(info, source, max_std);
    } else if (id == "AuthenticAMD") {
      amd_path(info, source, max_std);
    } else if (id == "CyrixInstead") {
      cyrix_path(info, source, max_std);
    } else if (id == "CentaurHauls") {
      via_path(info, source, max_std);
    } else if (id == "GenuineTMx86") {
      transmeta_path(info, source, max_std);
    } else {
      common_leaf1_step(info, source, max_std, false);
    }
  }
  // Reached without CPUID and for an unlisted vendor, since neither branch sets CpuType.
  if (info.CpuType == CpuTypeUnknown) {
    set_text(info.BManufacturer, sizeof info.BManufacturer, "Unknown");
    set_text(info.BCpuName, sizeof info.BCpuName, "Unknown");
  }
}

// Adds to cpu_detect what only the system knows: the processors online and those the caller may
// run on. Without CPUID the processor counts and masks stay 0.
void cpu_info_fill(TCpuInfo& info) {
  TCpuInfo local;
  cpu_detect(local);
  info = local;
  info.IsFDIVOK = true;
  if (!info.HasInstruction) return;

  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; at least one processor must be running this code.
  if (online < 1) online = 1;
  info.SystemProcessorCount = static_cast<uint32_t>(online);
  // One bit per online processor: 4 give 0xF. From 64 on the mask is all ones, as shifting a
  // 64-bit value by 64 is undefined.
  info.SystemAffinityMask = online >= 64 ? ~uint64_t{0} : (uint64_t{1} << online) - 1;

  cpu_set_t set;
  CPU_ZERO(&set);
  // Process id 0 asks for the calling thread. The call can fail, for instance when the kernel's
  // mask is larger than `set`; the system-wide values are then used.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    info.ProcessProcessorCount = static_cast<uint32_t>(CPU_COUNT(&set));
    uint64_t mask = 0;
    // The mask holds only processors 0..63, while the count covers the whole set. With processors
    // 0 and 70 allowed, the count is 2 and the mask is 0x1.
    for (int cpu = 0; cpu < 64; ++cpu) {
      if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
    }
    info.ProcessAffinityMask = mask;
  } else {
    info.ProcessProcessorCount = info.SystemProcessorCount;
    info.ProcessAffinityMask = info.SystemAffinityMask;
  }
}

const TCpuInfo& CpuInfo() noexcept { return processor_state().info; }
TCpuType cpu_type() noexcept { return CpuInfo().CpuType; }
uint64_t cpu_dispatch_flags() noexcept { return processor_state().dispatch_flags; }
uint64_t cpu_cache_threshold() noexcept { return processor_state().cache_threshold; }
uint64_t cache_bypass_limit() noexcept { return processor_state().bypass_limit; }

// Speed hints.

bool TCpuInfo::amd_bobcat() const noexcept { return has(TSSESupport::sse4A) && Family == 0x14; }

bool TCpuInfo::intel_atom() const noexcept { return CpuType == CpuTypeIntel && Family == 6 && Model == 0x1C; }

bool TCpuInfo::support_fxstor() const noexcept { return bit(Features, 24); }

bool TCpuInfo::support_misaligned_sse() const noexcept {
  return CpuType == CpuTypeAmd && bit(AMDSpecific.ExFeatures2, 7);
}

// Relies on fast_sse2() for AMD, so fast_sse2() must not call back into this function. An AMD
// processor with SSE2 but neither SSE4A nor SSSE3 counts as slow.
bool TCpuInfo::slow_sse2() const noexcept {
  if (amd_bobcat()) return true;
  if (CpuType == CpuTypeAmd && has(TSSESupport::sse2) && !fast_sse2()) return true;
  return CpuType == CpuTypeIntel && Family == 6 && (Model == 9 || Model == 13 || Model == 14);
}

bool TCpuInfo::fast_sse2() const noexcept {
  // Decided here for AMD with SSE4A so that a family 0x14 processor reporting SSSE3 is not
  // declared fast by the general rule below.
  if (CpuType == CpuTypeAmd && has(TSSESupport::sse4A)) return Family != 0x14;
  return has(TSSESupport::ssse3) || has(TSSESupport::sse4A);
}

// SSE4.2 serves as the sign of a newer processor and clears the hint. It can hold together with
// fast_sse2(), for example with SSE4A present and SSE4.2 absent on family 0x10.
bool TCpuInfo::slow_ssse3() const noexcept {
  return (has(TSSESupport::ssse3) || has(TSSESupport::sse4A)) && !has(TSSESupport::sse42);
}

bool TCpuInfo::slow_pshufb() const noexcept { return intel_atom(); }

// No processor is marked: which ones have slow bit scans is not settled.
bool TCpuInfo::slow_ctz() const noexcept { return false; }

bool TCpuInfo::slow_shuffle() const noexcept {
  return CpuType == CpuTypeIntel && has(TSSESupport::ssse3) && !has(TSSESupport::sse41) && Model <= 22;
}

bool TCpuInfo::slow_palignr() const noexcept { return amd_bobcat(); }

bool TCpuInfo::unaligned_is_faster() const noexcept {
  if (!has(TSSESupport::sse2)) return false;
  switch (CpuType) {
    case CpuTypeIntel:
      // Model 0x1C is excluded because it is the one intel_atom() recognizes.
      return Family >= 6 && Model >= 0x1A && Model != 0x1C;
    case CpuTypeAmd:
      return !amd_bobcat() && Family >= 0x10 && Family != 0x16;
    case CpuTypeVia:
      return Family > 14;
    default:
      return true;
  }
}

bool TCpuInfo::store256bits_is_faster() const noexcept {
  // The avx member already implies that the system saves the YMM registers, so no separate check
  // of XCR is needed.
  if (!has(TSSESupport::avx)) return false;
  switch (CpuType) {
    case CpuTypeIntel:
      return Family != 6 || Model >= 0x3B;
    case CpuTypeAmd:
      return Family >= 0x16 && Model >= 5;
    default:
      return true;
  }
}

// Must not report true wrongly: processors without LZCNT run its encoding as BSR, which returns a
// bit index instead of a leading-zero count. The vendor decides which raw register is read, and
// other vendors answer false.
bool TCpuInfo::support_lzcnt() const noexcept {
  switch (CpuType) {
    case CpuTypeIntel:
      return bit(IntelSpecific.Ex64Features2, 5);
    case CpuTypeAmd:
      return bit(AMDSpecific.ExFeatures2, 5);
    default:
      return false;
  }
}

bool TCpuInfo::fast_shuffle() const noexcept { return has(TSSESupport::sse41) || has(TSSESupport::sse4A); }

// Every hint that holds is followed by the separator. The cache line size always closes the text,
// so there is no trailing separator and the result is never empty.
std::string TCpuInfo::GetCpuPerformances(std::string_view separator) const {
  const struct {
    bool holds;
    const char* text;
  } hints[] = {
      {support_fxstor(), "FXSTORE/FXSAVE instructions are supported"},
      {support_lzcnt(), "LZCNT instruction is supported"},
      {support_misaligned_sse(), "misaligned SSE is supported"},
      {slow_sse2(), "MMX is faster than SSE2 (Athlon 64)"},
      {fast_sse2(), "SSE2 is faster than MMX (Core2 and Phenom)"},
      {slow_ssse3(), "SSSE3 or SSE4A is slower than SSE2"},
      {slow_pshufb(), "PSHUFB instruction is slow (Atom)"},
      {slow_ctz(), "bit scan instructions (BSR/BSF) are slow"},
      {slow_shuffle(), "PSHUFW instruction is slow"},
      {slow_palignr(), "PALIGNR instruction is slow"},
      {unaligned_is_faster(), "read unaligned is faster than read aligned + shift"},
      {store256bits_is_faster(), "read/write ymm register is faster than read 2 xmm registers"},
      {fast_shuffle(), "PSHUFB/PSHUFW instructions are fast"},
  };
  std::string text;
  for (const auto& h : hints) {
    if (!h.holds) continue;
    text += h.text;
    text += separator;
  }
  text += "L1 Data cache line size: ";
  text += std::to_string(L1DataCacheLineSize);
  return text;
}

// Needs the processor bit, OSXSAVE and the full AVX-512 mask in XCR. For vendors other than Intel
// and AMD `ecx1` stays 0, so the answer is false.
bool os_supports_avx512(const TCpuInfo& info) noexcept {
  uint32_t ecx1 = 0;
  if (info.CpuType == CpuTypeIntel) ecx1 = info.IntelSpecific.ExFeatures;
  if (info.CpuType == CpuTypeAmd) ecx1 = info.AMDSpecific.Features2;
  return info.AVX512.contains(TAVX512Support::avx512f) && bit(ecx1, 27) &&
         (info.XCR & xcr0_avx512_state) == xcr0_avx512_state;
}

bool os_supports_avx512() noexcept { return os_supports_avx512(CpuInfo()); }

// Takes `info` as an argument rather than calling CpuInfo(), because it runs while the shared
// state is still being built. A variant requiring one of these flags is called on the strength of
// it, so each instruction-set flag must hold for the system as well as the processor.
uint64_t cpu_dispatch_flags_of(const TCpuInfo& info) noexcept {
  const bool avx512 = os_supports_avx512(info);
  const struct {
    uint64_t flag;
    bool set;
  } bits[] = {
      {cdf_cmov, info.CMOV},
      {cdf_mmx, info.MMX},
      {cdf_exmmx, info.ExMMX},
      {cdf_sse, info.has(TSSESupport::sse1)},
      {cdf_sse2, info.has(TSSESupport::sse2)},
      {cdf_sse3, info.has(TSSESupport::sse3)},
      {cdf_ssse3, info.has(TSSESupport::ssse3)},
      {cdf_sse41, info.has(TSSESupport::sse41)},
      {cdf_sse42, info.has(TSSESupport::sse42)},
      {cdf_lzcnt, info.support_lzcnt()},
      {cdf_avx, info.has(TSSESupport::avx)},
      {cdf_xop, info.XOP},
      {cdf_fma4, info.FMA4},
      {cdf_avx2, info.has(TSSESupport::avx2)},
      {cdf_fma3, info.FMA3},
      {cdf_bmi1, info.has(TSSESupport::bmi1)},
      {cdf_bmi2, info.has(TSSESupport::bmi2)},
      {cdf_cache_line_32, info.L1DataCacheLineSize == 32},
      {cdf_cache_line_64, info.L1DataCacheLineSize == 64},
      {cdf_slow_sse2, info.slow_sse2()},
      {cdf_fast_sse2, info.fast_sse2()},
      {cdf_slow_shuffle, info.slow_shuffle()},
      {cdf_slow_ctz, info.slow_ctz()},
      {cdf_intel_atom, info.intel_atom()},
      {cdf_slow_pshufb, info.slow_pshufb()},
      {cdf_slow_palignr, info.slow_palignr()},
      {cdf_unaligned_is_faster, info.unaligned_is_faster()},
      {cdf_store256bits_is_faster, info.store256bits_is_faster()},
      {cdf_avx512f, avx512},
      {cdf_avx512bw, avx512 && info.AVX512.contains(TAVX512Support::avx512bw)},
  };
  // The set flags are joined with OR: cmov, mmx and sse alone give 0x1 | 0x2 | 0x8 = 0xB.
  uint64_t flags = 0;
  for (const auto& b : bits) {
    if (b.set) flags |= b.flag;
  }
  return flags;
}

// The larger of the level-2 and level-3 sizes in bytes, or 4 MB when neither is known. With 256 KB
// and 8192 KB it returns 8388608. The widening comes before the multiplication, so the product is
// not cut to 32 bits.
uint64_t cpu_cache_threshold_of(const TCpuInfo& info) noexcept {
  const uint32_t kb = std::max(info.L2CacheSize, info.L3CacheSize);
  return kb == 0 ? uint64_t{4} * 1024 * 1024 : uint64_t{kb} * 1024;
}

uint64_t cache_bypass_limit_of(const TCpuInfo& info) noexcept {
  // KB times 512 is half the size in bytes: 8192 KB gives 4194304. Without level 3, a 512 KB
  // level-2 cache gives 262144, and no known cache gives 2 MB.
  if (info.L3CacheSize != 0) return uint64_t{info.L3CacheSize} * 512;
  // Without a level-3 cache a limit of 0 would send every copy around the
  // caches; half of the largest cache known is the sound bound.
  return cpu_cache_threshold_of(info) / 2;
}

// Each item brings its own trailing comma, and the last one is removed at the end. New items must
// end in a comma too, or that step would cut off a letter.
std::string cpu_features_text(const TCpuInfo& info) {
  std::string text;
  auto add = [&text](bool present, const char* item) {
    if (present) text += item;
  };
  add(info.MMX, "MMX,");
  add(info.ExMMX, "ExMMX,");
  add(info._3DNow, "3DNow!,");
  add(info.Ex3DNow, "Ex3DNow,");
  add(info.has(TSSESupport::sse1), "sse,");
  if (info.has(TSSESupport::sse2)) text += info.slow_sse2() ? "sse2 (slow)," : "sse2,";
  add(info.has(TSSESupport::sse3), "sse3,");
  if (info.has(TSSESupport::ssse3)) text += info.slow_ssse3() ? "ssse3 (slow)," : "ssse3,";
  add(info.has(TSSESupport::sse41), "sse41,");
  add(info.has(TSSESupport::sse42), "sse42,");
  add(info.has(TSSESupport::sse4A), "sse4A,");
  add(info.has(TSSESupport::sse5), "sse5,");
  add(info.has(TSSESupport::avx), "avx,");
  add(info.has(TSSESupport::avx2), "avx2,");
  add(info.has(TSSESupport::bmi1), "bmi1,");
  add(info.has(TSSESupport::bmi2), "bmi2,");
  add(info.AES, "aes,");
  add(info.TBM, "tbm,");
  add(info.XOP, "xop,");
  add(info.FMA3, "Fma3,");
  add(info.FMA4, "Fma4,");
  if (!info.AVX512.empty()) {
    // Indexed by the numeric value of TAVX512Support, so the order here must follow the
    // enumerators.
    static constexpr const char* names[] = {"f", "dq", "fma", "pf", "er", "cd", "bw", "vl", "vbmi"};
    text += "avx512[";
    // Commas go between the names inside the brackets, so members f and bw give "avx512[f,bw],".
    bool first = true;
    for (unsigned i = 0; i < std::size(names); ++i) {
      if (!info.AVX512.contains(static_cast<TAVX512Support>(i))) continue;
      if (!first) text += ',';
      text += names[i];
      first = false;
    }
    text += "],";
  }
  // The check matters because pop_back on an empty string is undefined; a processor with none of
  // these features gives an empty text.
  if (!text.empty()) text.pop_back();
  return text;
}

// Takes the name from the first usable "model name" line the Linux kernel lists, independently of
// BCpuName. If the file cannot be opened or has no such line, the loop ends and the result is
// empty.
std::string cpu_brand_string() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    if (line.rfind("model name", 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
  }
  return {};
}

}  // namespace zuv
