#include "core/primitives/asm_helpers.h"

namespace zuv {

namespace {

template <typename T, T (*Swap)(T)>
void swap_array(const void* source, void* destination, size_t count) noexcept {
  const auto* src = static_cast<const unsigned char*>(source);
  auto* dst = static_cast<unsigned char*>(destination);
  for (size_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, src + i * sizeof(T), sizeof(T));
    v = Swap(v);
    std::memcpy(dst + i * sizeof(T), &v, sizeof(T));
  }
}

uint16_t swap16(uint16_t v) { return bswap16(v); }
uint32_t swap32(uint32_t v) { return bswap32(v); }
uint64_t swap64(uint64_t v) { return bswap64(v); }

constexpr uint64_t kNineByteMarker = uint64_t{1} << 63;

// Stores the low 7n value bits of `value` with the marker of length n
// (1..9); the caller has checked that the value fits.
void store(uint64_t value, uint32_t n, unsigned char* dst) noexcept {
  if (n == kEbmlMaxLength) {
    dst[0] = 0;
    const uint64_t big = bswap64(value | kNineByteMarker);
    std::memcpy(dst + 1, &big, sizeof big);
    return;
  }
  const uint32_t bits = 7 * n;
  // The marker of the first byte sits right above the value bits.
  const uint64_t word = (uint64_t{1} << bits) | (value & ((uint64_t{1} << bits) - 1));
  // Big-endian: the n bytes of `word` are the last n bytes of its 8-byte form.
  const uint64_t big = bswap64(word);
  std::memcpy(dst, reinterpret_cast<const unsigned char*>(&big) + (8 - n), n);
}

// Length and raw value bits of the varint at `src`; for lengths 1..8 the
// value holds 7n bits, for 9 it holds 63 bits (0 when the marker is clear).
uint64_t load(const unsigned char* src, uint32_t& n) noexcept {
  const uint8_t first = src[0];
  if (first == 0) {
    n = kEbmlMaxLength;
    uint64_t big;
    std::memcpy(&big, src + 1, sizeof big);
    const uint64_t raw = bswap64(big);
    if ((raw & kNineByteMarker) == 0) return 0;
    return raw & ~kNineByteMarker;
  }
  n = static_cast<uint32_t>(std::countl_zero(first)) + 1;
  uint64_t value = first & ((0x80u >> (n - 1)) - 1);
  for (uint32_t i = 1; i < n; ++i) value = (value << 8) | src[i];
  return value;
}

}  // namespace

void bswap16_array(const void* source, void* destination, size_t count) noexcept {
  swap_array<uint16_t, swap16>(source, destination, count);
}
void bswap32_array(const void* source, void* destination, size_t count) noexcept {
  swap_array<uint32_t, swap32>(source, destination, count);
}
void bswap64_array(const void* source, void* destination, size_t count) noexcept {
  swap_array<uint64_t, swap64>(source, destination, count);
}

uint32_t ebml_size(uint64_t value) noexcept {
  // The smallest n with value + 1 < 2^(7n).
  if (value >= kNineByteMarker - 1) return 0;
  const uint32_t width = static_cast<uint32_t>(std::bit_width(value + 1));
  return width <= 7 ? 1 : (width + 6) / 7;
}

uint32_t ebml_size_signed(int64_t value) noexcept {
  // The smallest n with -2^(7n-1) <= value < 2^(7n-1): 7n covers the value
  // bits and its sign bit.
  const uint32_t width = 64 - static_cast<uint32_t>(__builtin_clrsbll(value));
  const uint32_t n = (width + 6) / 7;
  return n <= kEbmlMaxLength ? n : 0;
}

uint32_t ebml_write(uint64_t value, void* destination, uint32_t min_length) noexcept {
  const uint32_t size = ebml_size(value);
  if (size == 0 || min_length > kEbmlMaxLength) return 0;
  const uint32_t n = size > min_length ? size : min_length;
  if (destination != nullptr) store(value, n, static_cast<unsigned char*>(destination));
  return n;
}

uint32_t ebml_write_signed(int64_t value, void* destination, uint32_t min_length) noexcept {
  const uint32_t size = ebml_size_signed(value);
  if (size == 0 || min_length > kEbmlMaxLength) return 0;
  const uint32_t n = size > min_length ? size : min_length;
  if (destination != nullptr) store(static_cast<uint64_t>(value), n, static_cast<unsigned char*>(destination));
  return n;
}

uint64_t ebml_read(const void* source, uint32_t* length) noexcept {
  if (source == nullptr) return ~uint64_t{0};
  uint32_t n = 0;
  const uint64_t value = load(static_cast<const unsigned char*>(source), n);
  if (length != nullptr) *length = n;
  return value;
}

int64_t ebml_read_signed(const void* source, uint32_t* length) noexcept {
  if (source == nullptr) return -1;
  uint32_t n = 0;
  const uint64_t value = load(static_cast<const unsigned char*>(source), n);
  if (length != nullptr) *length = n;
  // Sign-extend from the top value bit: bit 7n - 1, or bit 62 of nine bytes.
  const uint32_t shift = 64 - (n == kEbmlMaxLength ? 63 : 7 * n);
  return static_cast<int64_t>(value << shift) >> shift;
}

}  // namespace zuv
