#include "core/primitives/asm_helpers.h"

#include <array>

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

// Length of a varint by the bit width of what it must hold (0..64): the
// smallest n with 7n >= width, 0 above 63 bits.
constexpr auto kLengthByWidth = [] {
  std::array<uint8_t, 65> table{};
  for (uint32_t width = 0; width <= 64; ++width) {
    const uint32_t n = width == 0 ? 1 : (width + 6) / 7;
    table[width] = static_cast<uint8_t>(n <= kEbmlMaxLength ? n : 0);
  }
  return table;
}();

// The smallest n with value + 1 < 2^(7n).
[[gnu::always_inline]] inline uint32_t size_unsigned(uint64_t value) noexcept {
  if (value >= kNineByteMarker - 1) return 0;
  return kLengthByWidth[static_cast<uint32_t>(std::bit_width(value + 1))];
}

// The smallest n with -2^(7n-1) <= value < 2^(7n-1): 7n covers the value bits
// and its sign bit.
[[gnu::always_inline]] inline uint32_t size_signed(int64_t value) noexcept {
  return kLengthByWidth[64 - static_cast<uint32_t>(__builtin_clrsbll(value))];
}

// Stores the low 7n value bits of `value` with the marker of length n
// (1..9); the caller has checked that the value fits. Lengths 2..8 are
// written by two overlapping stores, which keeps the branches few.
[[gnu::always_inline]] inline void store(uint64_t value, uint32_t n, unsigned char* dst) noexcept {
  if (n == kEbmlMaxLength) {
    dst[0] = 0;
    const uint64_t big = bswap64(value | kNineByteMarker);
    std::memcpy(dst + 1, &big, sizeof big);
    return;
  }
  const uint32_t bits = 7 * n;
  // The marker of the first byte sits right above the value bits.
  const uint64_t word = (uint64_t{1} << bits) | (value & ((uint64_t{1} << bits) - 1));
  // In memory order: the n bytes of `word`, most significant first.
  const uint64_t big = bswap64(word << (64 - 8 * n));
  if (n >= 4) {
    const auto head = static_cast<uint32_t>(big);
    const auto tail = static_cast<uint32_t>(big >> (8 * (n - 4)));
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else if (n >= 2) {
    const auto head = static_cast<uint16_t>(big);
    const auto tail = static_cast<uint16_t>(big >> (8 * (n - 2)));
    std::memcpy(dst, &head, 2);
    std::memcpy(dst + n - 2, &tail, 2);
  } else {
    dst[0] = static_cast<unsigned char>(big);
  }
}

template <typename T>
[[gnu::always_inline]] inline T load_raw(const unsigned char* src) noexcept {
  T v;
  std::memcpy(&v, src, sizeof v);
  return v;
}

// Length and raw value bits of the varint at `src`; for lengths 1..8 the
// value holds 7n bits, for 9 it holds 63 bits (0 when the marker is clear).
// Lengths 2..8 are read by two overlapping loads, like the writes.
[[gnu::always_inline]] inline uint64_t load(const unsigned char* src, uint32_t& n) noexcept {
  const uint8_t first = src[0];
  if (first >= 0x80) {
    n = 1;
    return first & 0x7Fu;
  }
  if (first == 0) {
    n = kEbmlMaxLength;
    const uint64_t raw = bswap64(load_raw<uint64_t>(src + 1));
    if ((raw & kNineByteMarker) == 0) return 0;
    return raw & ~kNineByteMarker;
  }
  n = static_cast<uint32_t>(std::countl_zero(first)) + 1;
  const uint64_t marker = uint64_t{1} << (7 * n);
  if (n >= 4) {
    // Bytes 0..3, then the low n - 4 bytes of the last four.
    const uint32_t tail_bits = 8 * (n - 4);
    const uint64_t head = bswap32(load_raw<uint32_t>(src));
    const uint64_t tail = bswap32(load_raw<uint32_t>(src + n - 4));
    return ((head << tail_bits) | (tail & ((uint64_t{1} << tail_bits) - 1))) ^ marker;
  }
  // Two or three bytes.
  const uint32_t tail_bits = 8 * (n - 2);
  const uint64_t head = bswap16(load_raw<uint16_t>(src));
  const uint64_t tail = bswap16(load_raw<uint16_t>(src + n - 2));
  return ((head << tail_bits) | (tail & ((uint64_t{1} << tail_bits) - 1))) ^ marker;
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

uint32_t ebml_size(uint64_t value) noexcept { return size_unsigned(value); }

uint32_t ebml_size_signed(int64_t value) noexcept { return size_signed(value); }

uint32_t ebml_write(uint64_t value, void* destination, uint32_t min_length) noexcept {
  // One byte, the most common case, decided on the value alone.
  if (value < 127 && min_length <= 1 && destination != nullptr) {
    *static_cast<unsigned char*>(destination) = static_cast<unsigned char>(0x80 | value);
    return 1;
  }
  const uint32_t size = size_unsigned(value);
  if (size == 0 || min_length > kEbmlMaxLength) return 0;
  const uint32_t n = size > min_length ? size : min_length;
  if (destination != nullptr) store(value, n, static_cast<unsigned char*>(destination));
  return n;
}

uint32_t ebml_write_signed(int64_t value, void* destination, uint32_t min_length) noexcept {
  // -64..63: one byte.
  if (static_cast<uint64_t>(value) + 64 < 128 && min_length <= 1 && destination != nullptr) {
    *static_cast<unsigned char*>(destination) = static_cast<unsigned char>(0x80 | (value & 0x7F));
    return 1;
  }
  const uint32_t size = size_signed(value);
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
