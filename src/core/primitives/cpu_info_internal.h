// Shared by the detection paths of the processor identification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/primitives/cpu_info.h"

namespace zuv::cpu_detail {

// Bits first..last of `value`.
uint32_t bit_range(uint32_t value, unsigned first, unsigned last) noexcept;
// Stepping, model and family with the extended fields; the processor type too
// when `with_ptype`.
void decode_signature(TCpuInfo& info, uint32_t eax, bool with_ptype) noexcept;
// Family, model, stepping without extended fields; the type is bits
// 12..`ptype_last_bit`.
void decode_plain_signature(TCpuInfo& info, uint32_t eax, unsigned ptype_last_bit) noexcept;
// The highest leaf of the range starting at `base` (0x80000000, 0xC0000000,
// 0x80860000), or 0 when the processor has no such range.
uint32_t highest_extended_leaf(const ICpuidSource& source, uint32_t base) noexcept;
// Leaves 0x80000002..0x80000004 into BCpuName, as far as `max_ext` reaches.
void read_brand_string(TCpuInfo& info, const ICpuidSource& source, uint32_t max_ext) noexcept;
// Writes `text` zero-terminated (and zero-padded) into a fixed field.
void set_text(char* field, std::size_t field_size, std::string_view text) noexcept;
// Leaf 1: signature and Features; on Intel also the Intel leaf-1 fields,
// logical cores and the leaf-2 descriptors.
void common_leaf1_step(TCpuInfo& info, const ICpuidSource& source, uint32_t max_std, bool intel) noexcept;

// Legacy identification.
void intel_legacy_caches(TCpuInfo& info) noexcept;
void legacy_name(TCpuInfo& info) noexcept;
void cyrix_path(TCpuInfo& info, const ICpuidSource& source, uint32_t max_std) noexcept;
void via_path(TCpuInfo& info, const ICpuidSource& source, uint32_t max_std) noexcept;
void transmeta_path(TCpuInfo& info, const ICpuidSource& source, uint32_t max_std) noexcept;

}  // namespace zuv::cpu_detail
