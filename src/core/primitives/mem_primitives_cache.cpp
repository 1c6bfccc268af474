// The data-cache size query: detected once from CPUID by the method that
// suits the processor's vendor, kept for the life of the process.
#include <atomic>
#include <iterator>

#include "core/primitives/mem_primitives.h"
#include "core/primitives/mem_primitives_variants.h"

namespace zuv {

namespace memprim {

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

struct TCacheDescriptor {
  uint8_t code;
  uint8_t level;
  uint64_t size;
};

// The cache descriptors of CPUID leaf 2 that name a data or unified cache.
constexpr TCacheDescriptor cache_descriptors[] = {
    {0x0A, 1, 8 * KiB},       {0x66, 1, 8 * KiB},       {0x0C, 1, 16 * KiB},      {0x0D, 1, 16 * KiB},
    {0x60, 1, 16 * KiB},      {0x67, 1, 16 * KiB},      {0x2C, 1, 32 * KiB},      {0x68, 1, 32 * KiB},

    {0x39, 2, 128 * KiB},     {0x3B, 2, 128 * KiB},     {0x41, 2, 128 * KiB},     {0x79, 2, 128 * KiB},
    {0x3A, 2, 192 * KiB},     {0x21, 2, 256 * KiB},     {0x3C, 2, 256 * KiB},     {0x42, 2, 256 * KiB},
    {0x7A, 2, 256 * KiB},     {0x82, 2, 256 * KiB},     {0x3D, 2, 384 * KiB},     {0x3E, 2, 512 * KiB},
    {0x43, 2, 512 * KiB},     {0x7B, 2, 512 * KiB},     {0x7F, 2, 512 * KiB},     {0x83, 2, 512 * KiB},
    {0x86, 2, 512 * KiB},     {0x44, 2, 1 * MiB},       {0x78, 2, 1 * MiB},       {0x7C, 2, 1 * MiB},
    {0x84, 2, 1 * MiB},       {0x87, 2, 1 * MiB},       {0x45, 2, 2 * MiB},       {0x7D, 2, 2 * MiB},
    {0x85, 2, 2 * MiB},       {0x48, 2, 3 * MiB},       {0x49, 2, 4 * MiB},       {0x4E, 2, 6 * MiB},

    {0x22, 3, 512 * KiB},     {0xD0, 3, 512 * KiB},     {0x23, 3, 1 * MiB},       {0xD1, 3, 1 * MiB},
    {0xD6, 3, 1 * MiB},       {0xDC, 3, 3 * MiB / 2},   {0x25, 3, 2 * MiB},       {0xD2, 3, 2 * MiB},
    {0xD7, 3, 2 * MiB},       {0xE2, 3, 2 * MiB},       {0xDD, 3, 3 * MiB},       {0x29, 3, 4 * MiB},
    {0x46, 3, 4 * MiB},       {0xD8, 3, 4 * MiB},       {0xE3, 3, 4 * MiB},       {0x4A, 3, 6 * MiB},
    {0xDE, 3, 6 * MiB},       {0x47, 3, 8 * MiB},       {0x4B, 3, 8 * MiB},       {0xE4, 3, 8 * MiB},
    {0x4C, 3, 12 * MiB},      {0xEA, 3, 12 * MiB},      {0x4D, 3, 16 * MiB},      {0xEB, 3, 18 * MiB},
    {0xEC, 3, 24 * MiB},
};
static_assert(std::size(cache_descriptors) == 61);

uint32_t highest_leaf(const ICpuidSource& source, uint32_t base) {
  if (!source.cpuid_available()) return 0;
  return source.cpuid(base, 0).eax;
}

// Deterministic cache parameters (leaf 4); false when the leaf is missing.
bool by_cache_parameters(TDataCacheSizes& sizes, const ICpuidSource& source) {
  if (highest_leaf(source, 0) < 4) return false;
  for (uint32_t sub = 0; sub <= 255; ++sub) {
    const TCpuidRegs r = source.cpuid(4, sub);
    const uint32_t type = r.eax & 0x1F;
    if (type == 0) break;
    if (type == 2) continue;  // instruction cache
    const uint64_t ways = (r.ebx >> 22) + 1;
    const uint64_t partitions = ((r.ebx >> 12) & 0x3FF) + 1;
    const uint64_t line = (r.ebx & 0xFFF) + 1;
    const uint64_t sets = uint64_t{r.ecx} + 1;
    uint32_t level = (r.eax >> 5) & 7;
    if (level > 4) level = 4;
    if (level == 0) continue;
    sizes.level[level - 1] = ways * partitions * line * sets;
  }
  return true;
}

// Cache descriptors (leaf 2): the 16 bytes of EAX, EBX, ECX and EDX from byte
// 15 down to byte 0, so that of two descriptors of one level the one in the
// lower byte wins. Byte 0 is the iteration count, not a descriptor.
bool by_descriptors(TDataCacheSizes& sizes, const ICpuidSource& source) {
  if (highest_leaf(source, 0) < 2) return false;
  const TCpuidRegs r = source.cpuid(2, 0);
  const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(regs[i / 4] >> (8 * (i % 4)));
  bytes[0] = 0;
  for (int i = 15; i >= 0; --i) {
    for (const TCacheDescriptor& d : cache_descriptors) {
      if (d.code == bytes[i]) sizes.level[d.level - 1] = d.size;
    }
  }
  return true;
}

// The extended leaves 0x80000005 (level 1) and 0x80000006 (levels 2 and 3).
bool by_extended_leaves(TDataCacheSizes& sizes, const ICpuidSource& source) {
  if (highest_leaf(source, 0x80000000u) < 0x80000006u) return false;
  sizes.level[0] = uint64_t{source.cpuid(0x80000005u, 0).ecx >> 24} * KiB;
  const TCpuidRegs r = source.cpuid(0x80000006u, 0);
  sizes.level[1] = uint64_t{r.ecx >> 16} * KiB;
  sizes.level[2] = uint64_t{r.edx >> 18} * 512 * KiB;
  return true;
}

using TMethod = bool (*)(TDataCacheSizes&, const ICpuidSource&);

bool succeeds(TMethod method, TDataCacheSizes& sizes, const ICpuidSource& source) {
  return method(sizes, source) && sizes.level[0] >= 1024;
}

// The table of the running processor.
std::atomic<uint64_t> detected_sizes[4];
std::atomic<bool> detected{false};

}  // namespace

TDataCacheSizes detect_data_cache_sizes(TCpuType type, const ICpuidSource& source) {
  TDataCacheSizes sizes{};
  switch (type) {
    case CpuTypeIntel:
      if (!succeeds(&by_cache_parameters, sizes, source)) succeeds(&by_descriptors, sizes, source);
      break;
    case CpuTypeAmd:
    case CpuTypeVia:
      succeeds(&by_extended_leaves, sizes, source);
      break;
    default:
      if (!succeeds(&by_cache_parameters, sizes, source) && !succeeds(&by_extended_leaves, sizes, source)) {
        succeeds(&by_descriptors, sizes, source);
      }
      break;
  }
  return sizes;
}

uint64_t data_cache_size_of(const TDataCacheSizes& sizes, int32_t level) noexcept {
  switch (static_cast<uint32_t>(level)) {
    case 0:
      if (sizes.level[2] != 0) return sizes.level[2];
      if (sizes.level[1] != 0) return sizes.level[1];
      return sizes.level[0];
    case 1:
    case 2:
    case 3:
    case 4:
      return sizes.level[level - 1];
    default:
      return 0;
  }
}

}  // namespace memprim

uint64_t data_cache_size(int32_t level) {
  if (static_cast<uint32_t>(level) > 4) return 0;
  if (!memprim::detected.load(std::memory_order_acquire)) {
    // Threads that get here together detect the same sizes.
    const memprim::TDataCacheSizes found = memprim::detect_data_cache_sizes(cpu_type(), processor_cpuid_source());
    for (int i = 0; i < 4; ++i) memprim::detected_sizes[i].store(found.level[i], std::memory_order_relaxed);
    memprim::detected.store(true, std::memory_order_release);
  }
  memprim::TDataCacheSizes sizes;
  for (int i = 0; i < 4; ++i) sizes.level[i] = memprim::detected_sizes[i].load(std::memory_order_relaxed);
  return memprim::data_cache_size_of(sizes, level);
}

}  // namespace zuv
