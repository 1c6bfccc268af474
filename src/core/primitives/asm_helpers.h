// Bit and byte primitives: rotates and shifts of 32-bit values, byte swaps of
// single values and of arrays, bit scans, and the variable-length integer
// (varint) of the stored formats and wire messages.
//
// Varint layout, unsigned form (an EBML element size extended to nine bytes):
//   length n = 1..8: the first byte holds a marker bit 0x80 >> (n - 1) with the
//   top value bits below it, then n - 1 bytes; 7n value bits, big-endian.
//   length 9: a 0x00 byte, then eight bytes big-endian whose top bit is a
//   marker; 63 value bits.
// The shortest length is chosen whose all-ones value pattern stays unused, so
// 0..126 take one byte and 2^63 - 1 and above cannot be written.
// Signed form: the same layout holding the low 7n (63) bits of the two's
// complement value, sign-extended on reading; -2^62 .. 2^62 - 1 can be written.
// Reading checks nothing: an all-ones pattern reads as its plain value.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zuv {

// --- Rotates and shifts: count first, only its low five bits are used.

inline uint32_t rotl32(uint8_t count, uint32_t value) noexcept { return std::rotl(value, count & 31); }
inline uint32_t rotr32(uint8_t count, uint32_t value) noexcept { return std::rotr(value, count & 31); }
inline uint32_t shl32(uint8_t count, uint32_t value) noexcept { return value << (count & 31); }
inline int32_t sar32(uint8_t count, int32_t value) noexcept { return value >> (count & 31); }

// --- Byte order.

inline uint16_t bswap16(uint16_t value) noexcept { return __builtin_bswap16(value); }
inline uint32_t bswap32(uint32_t value) noexcept { return __builtin_bswap32(value); }
inline uint64_t bswap64(uint64_t value) noexcept { return __builtin_bswap64(value); }

// Copies `count` elements from `source` to `destination`, each byte-reversed.
// Neither needs to be aligned; they may be the same buffer.
void bswap16_array(const void* source, void* destination, size_t count) noexcept;
void bswap32_array(const void* source, void* destination, size_t count) noexcept;
void bswap64_array(const void* source, void* destination, size_t count) noexcept;

// Reads one element at `source` and stores it byte-reversed at `destination`;
// neither needs to be aligned. load_swapped64 reads big-endian doubles.
inline void load_swapped16(const void* source, void* destination) noexcept {
  uint16_t v;
  std::memcpy(&v, source, sizeof v);
  v = bswap16(v);
  std::memcpy(destination, &v, sizeof v);
}
inline void load_swapped32(const void* source, void* destination) noexcept {
  uint32_t v;
  std::memcpy(&v, source, sizeof v);
  v = bswap32(v);
  std::memcpy(destination, &v, sizeof v);
}
inline void load_swapped64(const void* source, void* destination) noexcept {
  uint64_t v;
  std::memcpy(&v, source, sizeof v);
  v = bswap64(v);
  std::memcpy(destination, &v, sizeof v);
}

// --- Bit scans.

// Position of the highest set bit counted from 1; 0 when no bit is set.
inline uint64_t highest_set_bit8(uint8_t v) noexcept { return static_cast<uint64_t>(std::bit_width(v)); }
inline uint64_t highest_set_bit16(uint16_t v) noexcept { return static_cast<uint64_t>(std::bit_width(v)); }
inline uint64_t highest_set_bit32(uint32_t v) noexcept { return static_cast<uint64_t>(std::bit_width(v)); }
inline uint64_t highest_set_bit64(uint64_t v) noexcept { return static_cast<uint64_t>(std::bit_width(v)); }

// Position of the lowest set bit counted from 1; 0 when no bit is set.
inline uint64_t lowest_set_bit8(uint8_t v) noexcept { return static_cast<uint64_t>(__builtin_ffs(v)); }
inline uint64_t lowest_set_bit16(uint16_t v) noexcept { return static_cast<uint64_t>(__builtin_ffs(v)); }
inline uint64_t lowest_set_bit32(uint32_t v) noexcept {
  return static_cast<uint64_t>(__builtin_ffs(static_cast<int>(v)));
}
inline uint64_t lowest_set_bit64(uint64_t v) noexcept {
  return static_cast<uint64_t>(__builtin_ffsll(static_cast<long long>(v)));
}

// Leading zero bits; the width when the value is 0.
inline uint64_t leading_zeros8(uint8_t v) noexcept { return static_cast<uint64_t>(std::countl_zero(v)); }
inline uint64_t leading_zeros16(uint16_t v) noexcept { return static_cast<uint64_t>(std::countl_zero(v)); }
inline uint64_t leading_zeros32(uint32_t v) noexcept { return static_cast<uint64_t>(std::countl_zero(v)); }
inline uint64_t leading_zeros64(uint64_t v) noexcept { return static_cast<uint64_t>(std::countl_zero(v)); }

// Bits below the sign bit that equal it: width - 1 for 0 and -1, 0 when the
// bit below the sign differs.
inline uint64_t redundant_sign_bits8(int8_t v) noexcept { return static_cast<uint64_t>(__builtin_clrsb(v) - 24); }
inline uint64_t redundant_sign_bits16(int16_t v) noexcept {
  return static_cast<uint64_t>(__builtin_clrsb(v) - 16);
}
inline uint64_t redundant_sign_bits32(int32_t v) noexcept { return static_cast<uint64_t>(__builtin_clrsb(v)); }
inline uint64_t redundant_sign_bits64(int64_t v) noexcept {
  return static_cast<uint64_t>(__builtin_clrsbll(static_cast<long long>(v)));
}

// --- Varints.

// The longest encoding.
constexpr uint32_t kEbmlMaxLength = 9;

// Length 1..9 of the encoding, or 0 when the value cannot be encoded.
uint32_t ebml_size(uint64_t value) noexcept;
uint32_t ebml_size_signed(int64_t value) noexcept;

// Writes the value with max(size, min_length) bytes and returns that length;
// returns 0 and writes nothing when the value cannot be encoded or
// `min_length` is above 9. With a null `destination` only the length is
// returned.
uint32_t ebml_write(uint64_t value, void* destination, uint32_t min_length) noexcept;
uint32_t ebml_write_signed(int64_t value, void* destination, uint32_t min_length) noexcept;

// Decodes the varint at `source` and stores its length in `*length` when
// `length` is not null. A null `source` reads as all bits set (-1) and stores
// no length.
uint64_t ebml_read(const void* source, uint32_t* length) noexcept;
int64_t ebml_read_signed(const void* source, uint32_t* length) noexcept;

// The length 1..9 announced by the first byte at `first_byte`; 0 for null.
inline uint32_t ebml_length(const void* first_byte) noexcept {
  if (first_byte == nullptr) return 0;
  const uint8_t b = *static_cast<const uint8_t*>(first_byte);
  return b == 0 ? kEbmlMaxLength : static_cast<uint32_t>(std::countl_zero(b)) + 1;
}

}  // namespace zuv
