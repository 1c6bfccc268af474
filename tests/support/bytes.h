// Byte strings in tests: hexadecimal texts and generated contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::testing {

// "0A FF 41": the bytes as upper-case pairs of digits apart by blanks.
inline std::string spaced_hex(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (i) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}
inline std::string spaced_hex(std::string_view bytes) {
  return spaced_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
inline std::string spaced_hex(const std::vector<uint8_t>& bytes) { return spaced_hex(bytes.data(), bytes.size()); }

// "0aff41": the bytes as lower-case pairs of digits.
inline std::string to_hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// The bytes of a text of pairs of hexadecimal digits.
inline std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// `n` deterministic bytes that are not all alike.
inline std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 7);
  }
  return bytes;
}

// `n` bytes whose value tells their position: byte i is i mod 251.
inline std::string counting_bytes(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

// The bytes of a text, and the text of bytes.
inline std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace zuv::testing
