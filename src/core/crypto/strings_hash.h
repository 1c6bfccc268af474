// String hashes that are not message digests: the seeded 64-bit SeaHash
// variant (its values are stored, so every bit of it is fixed), the 32-bit
// hash of the duplicate-check lists, and the SHA-1 text of a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/stream.h"

namespace zuv {

// SeaHash of `length` bytes with `seed` xored into the first state word; the
// result is byte-swapped (seed 0 gives the byte swap of the published value).
uint64_t sea_hash(const void* data, uint64_t length, uint64_t seed);

// A running SeaHash: every Update hashes the new bytes seeded with the state,
// so "ab" then "c" differs from "abc", and an Update with no bytes still
// changes the state.
struct THashSeaHash {
  static constexpr uint64_t kDefaultSeed = static_cast<uint64_t>(-59);

  uint64_t FHash = kDefaultSeed;

  static THashSeaHash Create() { return THashSeaHash{}; }
  void Reset(uint64_t AInitialValue) { FHash = AInitialValue; }

  void Update(const void* AData, uint32_t ALength);
  // The first `ALength` bytes of the array (the caller keeps it within).
  void Update(const std::vector<uint8_t>& AData, uint32_t ALength);
  // A text's UTF-8 bytes or a byte string.
  void Update(std::string_view Input);
  // A memory stream whole, in place, whatever its position; any other stream
  // from its position to its end, through a 32 KiB buffer. A failed read
  // raises EReadError.
  void Update(TStream& Input);

  std::vector<uint8_t> HashAsBytes() const;  // 8 bytes, least significant first
  int64_t HashAsInt64() const { return static_cast<int64_t>(FHash); }
  uint64_t HashAsUInt64() const { return FHash; }
  int32_t HashAsInteger() const { return static_cast<int32_t>(FHash); }
  uint32_t HashAsCardinal() const { return static_cast<uint32_t>(FHash); }
  uint16_t HashAsWord() const { return static_cast<uint16_t>(FHash); }
  uint8_t HashAsByte() const { return static_cast<uint8_t>(FHash); }
  std::string HashAsString() const;  // 16 upper-case hex digits

  // One-shot values with the default seed.
  static uint64_t GetHashValue(std::string_view AData);
  static uint64_t GetHashValue(const void* AData, uint32_t ALength, uint64_t AInitialValue);
  static std::string GetHashString(std::string_view AString);
  static std::vector<uint8_t> GetHashBytes(std::string_view AData);
};

// This program's own 32-bit list hash (not MurmurHash2, whose steps it only
// resembles).
uint32_t murmur2_hash(std::string_view s, uint32_t seed);

// SHA-1 of a file's whole content as 40 lower-case hex digits; raises when the
// file cannot be opened (EOSError) or read (EReadError).
std::string hash_file_sha1_text(const std::string& file_name);

}  // namespace zuv
