// Identification of processors without the modern identification leaves:
// leaf-2 cache descriptors, legacy names, and the Cyrix, VIA and Transmeta
// paths.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/primitives/cpu_info.h"
#include "core/primitives/cpu_info_internal.h"

namespace zuv {

namespace {

// Size: KB for caches, page size in KB for TLBs, K-µops for trace caches.
constexpr TCacheInfo cache_descriptor_table[] = {
    {0x00, cfOther, 0, 0, 0, 0, 0},
    {0x01, cfInstructionTLB, 4, 4, 0, 0, 32},
    {0x02, cfInstructionTLB, 4096, 0, 0, 0, 2},
    {0x03, cfDataTLB, 4, 4, 0, 0, 64},
    {0x04, cfDataTLB, 4096, 4, 0, 0, 8},
    {0x05, cfDataTLB, 4096, 4, 0, 0, 32},
    {0x06, cfL1InstructionCache, 8, 4, 32, 0, 0},
    {0x08, cfL1InstructionCache, 16, 4, 32, 0, 0},
    {0x09, cfL1InstructionCache, 32, 4, 64, 0, 0},
    {0x0A, cfL1DataCache, 8, 2, 32, 0, 0},
    {0x0B, cfInstructionTLB, 4096, 4, 0, 0, 4},
    {0x0C, cfL1DataCache, 16, 4, 32, 0, 0},
    {0x0D, cfL1DataCache, 16, 4, 64, 0, 0},
    {0x0E, cfL1DataCache, 24, 4, 64, 0, 0},
    {0x21, cfL2Cache, 256, 4, 64, 0, 0},
    {0x22, cfL3Cache, 512, 4, 64, 2, 0},
    {0x23, cfL3Cache, 1024, 8, 64, 2, 0},
    {0x25, cfL3Cache, 2048, 8, 64, 2, 0},
    {0x29, cfL3Cache, 4096, 8, 64, 2, 0},
    {0x2C, cfL1DataCache, 32, 8, 64, 0, 0},
    {0x30, cfL1InstructionCache, 32, 8, 64, 0, 0},
    {0x39, cfL2Cache, 128, 4, 64, 0, 0},
    {0x3A, cfL2Cache, 192, 6, 64, 0, 0},
    {0x3B, cfL2Cache, 128, 2, 64, 0, 0},
    {0x3C, cfL2Cache, 256, 4, 64, 0, 0},
    {0x3D, cfL2Cache, 384, 6, 64, 0, 0},
    {0x3E, cfL2Cache, 512, 4, 64, 0, 0},
    {0x40, cfOther, 0, 0, 0, 0, 0},
    {0x41, cfL2Cache, 128, 4, 32, 0, 0},
    {0x42, cfL2Cache, 256, 4, 32, 0, 0},
    {0x43, cfL2Cache, 512, 4, 32, 0, 0},
    {0x44, cfL2Cache, 1024, 4, 32, 0, 0},
    {0x45, cfL2Cache, 2048, 4, 32, 0, 0},
    {0x46, cfL3Cache, 4096, 4, 64, 0, 0},
    {0x47, cfL3Cache, 8192, 8, 64, 0, 0},
    {0x48, cfL2Cache, 3072, 12, 64, 0, 0},
    {0x49, cfL2Cache, 4096, 16, 64, 0, 0},
    {0x4A, cfL3Cache, 6144, 12, 64, 0, 0},
    {0x4B, cfL3Cache, 8192, 16, 64, 0, 0},
    {0x4C, cfL3Cache, 12288, 12, 64, 0, 0},
    {0x4D, cfL3Cache, 16384, 16, 64, 0, 0},
    {0x4E, cfL3Cache, 6144, 24, 64, 0, 0},
    {0x4F, cfInstructionTLB, 4, 0, 0, 0, 32},
    {0x50, cfInstructionTLB, 4, 0, 0, 0, 64},
    {0x51, cfInstructionTLB, 4, 0, 0, 0, 128},
    {0x52, cfInstructionTLB, 4, 0, 0, 0, 256},
    {0x55, cfInstructionTLB, 2048, 0, 0, 0, 7},
    {0x56, cfDataTLB, 4096, 4, 0, 0, 16},
    {0x57, cfDataTLB, 4, 4, 0, 0, 16},
    {0x59, cfDataTLB, 4, 0, 0, 0, 16},
    {0x5A, cfDataTLB, 2048, 4, 0, 0, 32},
    {0x5B, cfDataTLB, 4, 0, 0, 0, 64},
    {0x5C, cfDataTLB, 4, 0, 0, 0, 128},
    {0x5D, cfDataTLB, 4, 0, 0, 0, 256},
    {0x60, cfL1DataCache, 16, 8, 64, 0, 0},
    {0x63, cfDataTLB, 2048, 4, 0, 0, 32},
    {0x66, cfL1DataCache, 8, 4, 64, 0, 0},
    {0x67, cfL1DataCache, 16, 4, 64, 0, 0},
    {0x68, cfL1DataCache, 32, 4, 64, 0, 0},
    {0x70, cfTrace, 12, 8, 0, 0, 0},
    {0x71, cfTrace, 16, 8, 0, 0, 0},
    {0x72, cfTrace, 32, 8, 0, 0, 0},
    {0x73, cfTrace, 64, 8, 0, 0, 0},
    {0x76, cfInstructionTLB, 2048, 0, 0, 0, 8},
    {0x78, cfL2Cache, 1024, 4, 64, 0, 0},
    {0x79, cfL2Cache, 128, 8, 64, 2, 0},
    {0x7A, cfL2Cache, 256, 8, 64, 2, 0},
    {0x7B, cfL2Cache, 512, 8, 64, 2, 0},
    {0x7C, cfL2Cache, 1024, 8, 64, 2, 0},
    {0x7D, cfL2Cache, 2048, 8, 64, 0, 0},
    {0x7F, cfL2Cache, 512, 2, 64, 0, 0},
    {0x80, cfL2Cache, 512, 8, 64, 0, 0},
    {0x82, cfL2Cache, 256, 8, 32, 0, 0},
    {0x83, cfL2Cache, 512, 8, 32, 0, 0},
    {0x84, cfL2Cache, 1024, 8, 32, 0, 0},
    {0x85, cfL2Cache, 2048, 8, 32, 0, 0},
    {0x86, cfL2Cache, 512, 4, 64, 0, 0},
    {0x87, cfL2Cache, 1024, 8, 64, 0, 0},
    {0xB0, cfInstructionTLB, 4, 4, 0, 0, 128},
    {0xB1, cfInstructionTLB, 2048, 4, 0, 0, 8},
    {0xB2, cfInstructionTLB, 4, 4, 0, 0, 64},
    {0xB3, cfDataTLB, 4, 4, 0, 0, 128},
    {0xB4, cfDataTLB, 4, 4, 0, 0, 256},
    {0xB5, cfInstructionTLB, 4, 8, 0, 0, 64},
    {0xBA, cfDataTLB, 4, 4, 0, 0, 64},
    {0xC0, cfDataTLB, 4, 4, 0, 0, 8},
    {0xC1, cfL2TLB, 4, 8, 0, 0, 1024},
    {0xC2, cfDataTLB, 4, 4, 0, 0, 16},
    {0xC3, cfL2TLB, 4, 6, 0, 0, 1536},
    {0xCA, cfL2TLB, 4, 4, 0, 0, 512},
    {0xD0, cfL3Cache, 512, 4, 64, 0, 0},
    {0xD1, cfL3Cache, 1024, 4, 64, 0, 0},
    {0xD2, cfL3Cache, 2048, 4, 64, 0, 0},
    {0xD6, cfL3Cache, 1024, 8, 64, 0, 0},
    {0xD7, cfL3Cache, 2048, 8, 64, 0, 0},
    {0xD8, cfL3Cache, 4096, 8, 64, 0, 0},
    {0xDC, cfL3Cache, 1536, 12, 64, 0, 0},
    {0xDD, cfL3Cache, 3072, 12, 64, 0, 0},
    {0xDE, cfL3Cache, 6144, 12, 64, 0, 0},
    {0xE2, cfL3Cache, 2048, 16, 64, 0, 0},
    {0xE3, cfL3Cache, 4096, 16, 64, 0, 0},
    {0xE4, cfL3Cache, 8192, 16, 64, 0, 0},
    {0xEA, cfL3Cache, 12288, 24, 64, 0, 0},
    {0xEB, cfL3Cache, 18432, 24, 64, 0, 0},
    {0xEC, cfL3Cache, 24576, 24, 64, 0, 0},
    {0xF0, cfOther, 0, 0, 0, 0, 0},
    {0xF1, cfOther, 0, 0, 0, 0, 0},
    {0xFF, cfOther, 0, 0, 0, 0, 0},
};

// The header states this row count, so adding or dropping a row stops the build here until both
// numbers are brought into line.
static_assert(std::size(cache_descriptor_table) == 108);

// Walks neighbouring pairs, starting at 1 so that i - 1 stays in range. The comparison is strict:
// a repeated descriptor byte fails just like one out of order, which leaves at most one row for a
// lookup to find.
constexpr bool table_sorted() {
  for (std::size_t i = 1; i < std::size(cache_descriptor_table); ++i) {
    if (cache_descriptor_table[i - 1].D >= cache_descriptor_table[i].D) return false;
  }
  return true;
}
// The binary search in find_intel_cache_descriptor depends on this order. A new row must go in at
// its place by descriptor byte, not at the end.
static_assert(table_sorted());

using namespace cpu_detail;

// n must be below 32, since shifting a 32-bit value by its full width or more is undefined.
bool bit(uint32_t value, unsigned n) noexcept { return ((value >> n) & 1u) != 0; }

// Replaces the whole name field, padding included, so a shorter name leaves no tail of a longer
// one. An empty name therefore clears the field.
void set_name(TCpuInfo& info, std::string_view name) noexcept { set_text(info.BCpuName, sizeof info.BCpuName, name); }

std::string numbered(const char* prefix, unsigned n, const char* suffix) {
  return std::string(prefix) + std::to_string(n) + suffix;
}

// Chooses a marketing name from family, model, L2 size and brand number. Several models share a
// family and model number and differ just in their L2 cache, so L2CacheSize (in KB) has to be
// filled before this is called. BrandID is read from the vendor union and has meaning for an Intel
// record only.
std::string intel_name(const TCpuInfo& info) {
  const unsigned model = info.Model;
  const uint32_t l2 = info.L2CacheSize;
  const uint8_t brand = info.IntelSpecific.BrandID;
  switch (info.Family) {
    case 4:
      switch (model) {
        case 1: return "Intel 486DX Processor";
        case 2: return "Intel 486SX Processor";
        case 3: return "Intel DX2 Processor";
        case 5: return "Intel SX2 Processor";
        case 7: return "Write-Back Enhanced Intel DX2 Processor";
        case 8: return "Intel DX4 Processor";
        default: return "Intel 486 Processor";
      }
    case 5:
      return "Pentium";
    case 6:
      switch (model) {
        case 1: return "Pentium Pro";
        case 3: return "Pentium II";
        case 5:
          // An L2 size of 0 is taken as a part without L2 cache. A record whose L2 fields were
          // never filled looks the same and would be named Celeron too.
          if (l2 == 0) return "Celeron";
          if (l2 == 1024 || l2 == 2048) return "Pentium II Xeon";
          return "Pentium II";
        case 6:
          return l2 == 0 || l2 == 128 ? "Celeron" : "Pentium II";
        case 7:
          return l2 == 1024 || l2 == 2048 ? "Pentium III Xeon" : "Pentium III";
        case 8:
          // For this model the brand number decides and the L2 size is not consulted. Any brand
          // other than 1 or 3 gets the plain name.
          if (brand == 1) return "Celeron";
          if (brand == 3) return "Pentium III Xeon";
          return "Pentium III";
        case 10: return "Pentium III Xeon";
        case 11: return "Pentium III";
        // Models without a name of their own keep their number in the text: model 9 gives "P6
        // (Model 9)".
        default: return numbered("P6 (Model ", model, ")");
      }
    case 15:
      if (brand == 1) return "Celeron";
      if (brand == 14) return "Xeon";
      return "Pentium 4";
    default:
      // Other families are named by number alone, so family 7 becomes "P7".
      return numbered("P", info.Family, "");
  }
}

// Needs just Family and Model. Unlisted models of families 5 and 6 share one wording that leaves
// the family out: model 9 of family 6 and model 10 of family 5 read "AMD (Model 9)" and "AMD
// (Model 10)".
std::string amd_name(const TCpuInfo& info) {
  const unsigned model = info.Model;
  switch (info.Family) {
    case 4:
      return "Am486(R) or Am5x86";
    case 5:
      switch (model) {
        case 0:
        case 1:
        case 2:
        case 3: return numbered("AMD-K5 (Model ", model, ")");
        case 6: return "AMD-K6\u00AE (Model 6)";
        case 7: return "AMD-K6\u00AE (Model 7)";
        case 8: return "AMD-K6\u00AE-2 (Model 8)";
        case 9: return "AMD-K6\u00AE-III (Model 9)";
        default: return numbered("AMD (Model ", model, ")");
      }
    case 6:
      switch (model) {
        case 1: return "AMD Athlon\u2122 (Model 1)";
        case 2: return "AMD Athlon\u2122 (Model 2)";
        case 3: return "AMD Duron\u2122 (Model 3)";
        case 4: return "AMD Athlon\u2122 (Model 4)";
        case 6: return "AMD Athlon\u2122 XP (Model 6)";
        case 7: return "AMD Duron\u2122 (Model 7)";
        case 8: return "AMD Athlon\u2122 XP (Model 8)";
        case 10: return "AMD Athlon\u2122 XP (Model 10)";
        default: return numbered("AMD (Model ", model, ")");
      }
    case 8:
      // The empty result is still written by legacy_name, so the name field ends up blank for this
      // family.
      return {};
    default:
      return "Unknown AMD Chip";
  }
}

// Maps family and model to a name. A family 5 model other than 2 or 4 yields an empty name, while
// families outside 4 to 6 are built from the number, so family 7 gives "7x86".
std::string cyrix_name(const TCpuInfo& info) {
  switch (info.Family) {
    case 4:
      return "Cyrix MediaGX";
    case 5:
      if (info.Model == 2) return "Cyrix 6x86";
      if (info.Model == 4) return "Cyrix GXm";
      return {};
    case 6:
      return "6x86MX";
    default:
      return numbered("", info.Family, "x86");
  }
}

// The L1 and L2 fields from AMD-style cache descriptions.
void amd_style_caches(TCpuInfo& info, const uint8_t* l1_data, const uint8_t* l1_code, const uint8_t* l2) noexcept {
  // The L1 descriptions hold one value per byte and can be indexed directly. Register value
  // 0x40020140 is stored as bytes 0x40, 0x01, 0x02, 0x40: 64-byte lines, 1 line per tag,
  // associativity 2, 64 KB.
  info.L1DataCacheSize = l1_data[ciSize];
  info.L1DataCacheLineSize = l1_data[ciLineSize];
  info.L1DataCacheAssociativity = l1_data[ciAssociativity];
  info.L1InstructionCacheSize = l1_code[ciSize];
  info.L1InstructionCacheLineSize = l1_code[ciLineSize];
  info.L1InstructionCacheAssociativity = l1_code[ciAssociativity];
  uint32_t l2_reg;
  // The L2 description does not split on byte borders: its size takes 16 bits and its
  // associativity 4, so the bytes are joined into a register value again. memcpy does this without
  // assuming that the byte array is aligned for a 32-bit read.
  std::memcpy(&l2_reg, l2, 4);
  // With 0x02008140 the line size is 0x40 = 64 bytes, the associativity field is 8 and the size is
  // 0x0200 = 512 KB. The associativity field is copied as the number in the register.
  info.L2CacheLineSize = static_cast<uint16_t>(bit_range(l2_reg, 0, 7));
  info.L2CacheAssociativity = static_cast<uint16_t>(bit_range(l2_reg, 12, 15));
  info.L2CacheSize = bit_range(l2_reg, 16, 31);
}

// Copies the first n bytes in memory, which on little-endian x86 are the low-order ones, so n = 2
// keeps the low half of the register without a mask. n must not exceed 4, the size of value.
void store(uint8_t* bytes, std::size_t n, uint32_t value) noexcept { std::memcpy(bytes, &value, n); }

// Leaves 0x80000005 and 0x80000006 where a vendor reports them in the AMD
// layout: the TLB and cache descriptions into the vendor's fields, then the
// common cache fields from them.
void amd_style_cache_leaves(TCpuInfo& info, const ICpuidSource& source, uint32_t max_ext, uint8_t (&data_tlb)[2],
                            uint8_t (&code_tlb)[2], uint8_t (&l1_data)[4], uint8_t (&l1_code)[4],
                            uint8_t (&l2)[4]) noexcept {
  // Each leaf is read only when max_ext reaches it. The array reference parameters fix the field
  // sizes at compile time, so the byte counts passed to store below cannot overrun a vendor field.
  if (max_ext >= 0x80000005u) {
    info.HasCacheInfo = true;
    const TCpuidRegs c = source.cpuid(0x80000005u, 0);
    // EBX describes both TLBs, data in the upper half and code in the lower. For 0x08800440 the
    // data TLB gets bytes 0x80, 0x08 (128 entries, associativity 8) and the code TLB gets 0x40,
    // 0x04 (64 entries, associativity 4).
    store(data_tlb, 2, c.ebx >> 16);
    store(code_tlb, 2, c.ebx);
    store(l1_data, 4, c.ecx);
    store(l1_code, 4, c.edx);
  }
  if (max_ext >= 0x80000006u) store(l2, 4, source.cpuid(0x80000006u, 0).ecx);
  // Runs after both leaves, because it reads the vendor fields they fill. If the range ends at
  // 0x80000005, the L2 bytes are still the zeros the record started with, and the common L2 fields
  // come out as 0.
  if (info.HasCacheInfo) amd_style_caches(info, l1_data, l1_code, l2);
}

}  // namespace

// The span views the static table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const TCacheInfo> intel_cache_descriptors() noexcept { return cache_descriptor_table; }

const TCacheInfo* find_intel_cache_descriptor(uint8_t d) noexcept {
  const auto it = std::lower_bound(std::begin(cache_descriptor_table), std::end(cache_descriptor_table), d,
                                   [](const TCacheInfo& row, uint8_t key) { return row.D < key; });
  // lower_bound stops at the first row whose byte is not below d, which may be a later one: 0x07
  // has no row and lands on 0x08. The equality test turns such gaps into null, and the end test
  // must come first because the end position cannot be read.
  return it != std::end(cache_descriptor_table) && it->D == d ? &*it : nullptr;
}

namespace cpu_detail {

// Fills the common cache fields from the Intel part of the record, which must already hold the L2
// register and the descriptor bytes. Sizes are added up, so the L1 and L3 sizes, and the L2 size
// when the register is 0, must start at zero, and a second call on the same record would count
// them twice.
void intel_legacy_caches(TCpuInfo& info) noexcept {
  const uint32_t l2_reg = info.IntelSpecific.L2Cache;
  // A non-zero L2 register takes precedence. The descriptor loop then leaves L2 alone, otherwise
  // the same cache would be counted from both sources.
  if (l2_reg != 0) {
    info.L2CacheSize = bit_range(l2_reg, 16, 31);
    info.L2CacheLineSize = static_cast<uint16_t>(bit_range(l2_reg, 0, 7));
    info.L2CacheAssociativity = static_cast<uint16_t>(bit_range(l2_reg, 12, 15));
  }
  for (const uint8_t d : info.IntelSpecific.CacheDescriptors) {
    // Zero marks an unused descriptor slot. Its table row would add nothing either, so this just
    // saves the search.
    if (d == 0) continue;
    const TCacheInfo* row = find_intel_cache_descriptor(d);
    // A descriptor byte without a row is passed over, and the remaining ones still count.
    if (row == nullptr) continue;
    switch (row->Family) {
      case cfL1InstructionCache:
        // Descriptors of the same kind add their sizes, while line size and associativity come
        // from the last one seen. Bytes 0x30 and 0x2C give 32 KB of L1 code and 32 KB of L1 data,
        // both 8-way with 64-byte lines.
        info.L1InstructionCacheSize += row->Size;
        info.L1InstructionCacheLineSize = row->LineSize;
        info.L1InstructionCacheAssociativity = row->WaysOfAssoc;
        break;
      case cfL1DataCache:
        info.L1DataCacheSize += row->Size;
        info.L1DataCacheLineSize = row->LineSize;
        info.L1DataCacheAssociativity = row->WaysOfAssoc;
        break;
      case cfL2Cache:
        if (l2_reg == 0) {
          info.L2CacheSize += row->Size;
          info.L2CacheLineSize = row->LineSize;
          info.L2CacheAssociativity = row->WaysOfAssoc;
        }
        break;
      case cfL3Cache:
        info.L3CacheSize += row->Size;
        info.L3CacheLineSize = row->LineSize;
        info.L3CacheAssociativity = row->WaysOfAssoc;
        info.L3LinesPerSector = row->LinePerSector;
        break;
      // TLB, trace cache and other rows have no common field here, so they change nothing.
      default:
        break;
    }
  }
}

// Names the processor by vendor, so CpuType must be set and the signature decoded first. For Intel
// the cache fields must be filled as well.
void legacy_name(TCpuInfo& info) noexcept {
  std::string name;
  switch (info.CpuType) {
    case CpuTypeIntel: name = intel_name(info); break;
    case CpuTypeAmd: name = amd_name(info); break;
    case CpuTypeCyrix: name = cyrix_name(info); break;
    // Returns before set_name, so a name that another path has already written is kept. The VIA
    // and Transmeta paths set their own fallback names.
    default: return;
  }
  set_name(info, name);
}

void cyrix_path(TCpuInfo& info, const ICpuidSource& source, uint32_t max_std) noexcept {
  // Set before anything else because legacy_name, called in the branch without extended leaves,
  // switches on it.
  info.CpuType = CpuTypeCyrix;
  set_text(info.BManufacturer, sizeof info.BManufacturer, "Cyrix");
  const uint32_t max_ext = highest_extended_leaf(source, 0x80000000u);
  if (max_ext >= 0x80000001u) {
    info.HasExtendedInfo = true;
    const TCpuidRegs r = source.cpuid(0x80000001u, 0);
    // Signature and Features both come from the extended leaf here; this branch itself does not
    // read leaf 1. The processor type is taken as bits 12 to 15, against 12 to 13 on the VIA and
    // Transmeta paths.
    decode_plain_signature(info, r.eax, 15);
    info.Features = r.edx;
    read_brand_string(info, source, max_ext);
    if (max_ext >= 0x80000005u) {
      info.HasCacheInfo = true;
      const TCpuidRegs c = source.cpuid(0x80000005u, 0);
      // The registers are kept as raw bytes in the Cyrix part only. HasCacheInfo is true after
      // this, but the common L1 and L2 fields are not filled by this path.
      store(info.CyrixSpecific.L1CacheInfo, 4, c.ecx);
      store(info.CyrixSpecific.TLBInfo, 4, c.ebx);
    }
  } else {
    // The order matters: this step decodes family and model, from which legacy_name then builds
    // the name.
    common_leaf1_step(info, source, max_std, false);
    legacy_name(info);
  }
}

void via_path(TCpuInfo& info, const ICpuidSource& source, uint32_t max_std) noexcept {
  info.CpuType = CpuTypeVia;
  set_text(info.BManufacturer, sizeof info.BManufacturer, "Via");
  TVIASpecific& via = info.ViaSpecific;
  const uint32_t max_ext = highest_extended_leaf(source, 0x80000000u);
  if (max_ext >= 0x80000001u) {
    info.HasExtendedInfo = true;
    const TCpuidRegs r = source.cpuid(0x80000001u, 0);
    decode_plain_signature(info, r.eax, 13);
    via.ExFeatures = r.edx;
    read_brand_string(info, source, max_ext);
    // Passes the VIA fields in the order the helper expects, data before code. The helper fills
    // them and then derives the common L1 and L2 fields.
    amd_style_cache_leaves(info, source, max_ext, via.DataTLB, via.InstructionTLB, via.L1DataCache,
                           via.L1InstructionCache, via.L2DataCache);
    // The 0xC0000000 range has its own upper limit and must be probed separately. When it is
    // present, its feature word replaces the one stored from leaf 0x80000001.
    if (highest_extended_leaf(source, 0xC0000000u) >= 0xC0000001u) via.ExFeatures = source.cpuid(0xC0000001u, 0).edx;
  } else {
    common_leaf1_step(info, source, max_std, false);
    set_name(info, "C3");
  }
  info.MMX = bit(info.Features, 23);
  info.SSE = {};
  info.SSE.include_if(TSSESupport::sse1, bit(info.Features, 25));
  info._3DNow = bit(info.Features, 31);
}

void transmeta_path(TCpuInfo& info, const ICpuidSource& source, uint32_t max_std) noexcept {
  info.CpuType = CpuTypeTransmeta;
  set_text(info.BManufacturer, sizeof info.BManufacturer, "Transmeta");
  TTransmetaSpecific& tm = info.TransmetaSpecific;
  // Leaf 1 is read only if the processor reports it. Otherwise signature and Features keep their
  // initial values.
  if (max_std != 0) {
    const TCpuidRegs r = source.cpuid(1, 0);
    decode_plain_signature(info, r.eax, 13);
    info.Features = r.edx;
  }
  {
    const TCpuidRegs r = source.cpuid(0x80000000u, 0);
    // The vendor text of this leaf runs through EBX, EDX, ECX, not in alphabetical register order.
    // It serves as a provisional name: the brand string step or "Crusoe" below can overwrite it,
    // so this block must stay ahead of them. Twelve bytes fit the field, and the zeros after them
    // end the text.
    const uint32_t regs[3] = {r.ebx, r.edx, r.ecx};
    std::memcpy(info.BCpuName, regs, 12);
  }
  const uint32_t max_ext = highest_extended_leaf(source, 0x80000000u);
  if (max_ext >= 0x80000001u) {
    info.HasExtendedInfo = true;
    tm.ExFeatures = source.cpuid(0x80000001u, 0).edx;
    read_brand_string(info, source, max_ext);
    amd_style_cache_leaves(info, source, max_ext, tm.DataTLB, tm.CodeTLB, tm.L1DataCache, tm.L1CodeCache,
                           tm.L2Cache);
  } else {
    set_name(info, "Crusoe");
  }
  // This range is independent of the 0x80000000 one. Without it the limit is 0, so every check
  // below fails and the related fields keep their values.
  const uint32_t max_tm = highest_extended_leaf(source, 0x80860000u);
  if (max_tm >= 0x80860001u) {
    const TCpuidRegs r = source.cpuid(0x80860001u, 0);
    tm.RevisionABCD = r.ebx;
    tm.RevisionXXXX = r.ecx;
    tm.TransmetaFeatures = r.edx;
  }
  if (max_tm >= 0x80860002u) {
    const TCpuidRegs r = source.cpuid(0x80860002u, 0);
    tm.CodeMorphingABCD = r.ebx;
    tm.CodeMorphingXXXX = r.ecx;
  }
  // Both limits are needed: the first keeps within the 16 slots, the second within what the
  // processor reports. If the range ends at 0x80860004, two leaves are read and slots 8 to 15 are
  // left as they were.
  for (uint32_t leaf = 0x80860003u; leaf <= 0x80860006u && leaf <= max_tm; ++leaf) {
    const TCpuidRegs r = source.cpuid(leaf, 0);
    // Four slots per leaf: 0x80860005 is two past the first, so it fills slots 8 to 11. Each
    // 32-bit register is widened into a 64-bit slot with its upper half zero.
    uint64_t* slot = tm.TransmetaInformations + 4 * (leaf - 0x80860003u);
    slot[0] = r.eax;
    slot[1] = r.ebx;
    slot[2] = r.ecx;
    slot[3] = r.edx;
  }
  // Reaching the leaf is not enough; bit 1 of TransmetaFeatures must be set as well. That word
  // comes from leaf 0x80860001, so the read above has to come first.
  if (max_tm >= 0x80860007u && bit(tm.TransmetaFeatures, 1)) {
    const TCpuidRegs r = source.cpuid(0x80860007u, 0);
    tm.CurrentVoltage = r.ebx;
    tm.CurrentFrequency = r.eax;
    tm.CurrentPerformance = r.ecx;
  }
  // Taken from the leaf 1 feature word, so it is false when leaf 1 was not available and Features
  // is still zero.
  info.MMX = bit(info.Features, 23);
}

}  // namespace cpu_detail

}  // namespace zuv
