/*
 * Computes two seeded hashes and passes file digests on to the SHA-1 code. The running form keeps
 * nothing but its last 64-bit result, which seeds the next call, so the way the input is split is
 * part of the value. Its byte and text results are read from that number without closing it, so
 * updates can go on afterwards.
 */
#include "core/crypto/strings_hash.h"

#include <algorithm>

#include "core/crypto/block_bytes.h"
#include "core/crypto/hash_algorithms.h"
#include "core/text/format.h"

namespace zuv {

namespace {

constexpr uint64_t kSeaMultiplier = 0x6EED0E9DA4D94A4Full;

inline uint64_t diffuse(uint64_t x) {
  x *= kSeaMultiplier;
  // The top four bits pick a further shift of 0 to 15 for the upper half: 0xF000000000000000 gives
  // 0xF0000000 >> 15, which is 0x1E000.
  x ^= (x >> 32) >> (x >> 60);
  x *= kSeaMultiplier;
  return x;
}

// The little-endian value of 1 to 7 bytes.
inline uint64_t read_rest(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

std::string hex16(uint64_t v) { return zuv::format("%.16X", v); }

std::vector<uint8_t> le_bytes(uint64_t v) {
  std::vector<uint8_t> bytes(8);
  blocks::store_le64(bytes.data(), v);
  return bytes;
}

}  // namespace

uint64_t sea_hash(const void* data, uint64_t length, uint64_t seed) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t a = 0x16F11FE89B0D677Cull ^ seed;
  uint64_t b = 0xB480A793D8E6C86Cull;
  uint64_t c = 0x6FE2E5AAF078EBC9ull;
  uint64_t d = 0x14F994A4C5259381ull;
  uint64_t left = length;
  for (; left >= 32; left -= 32, p += 32) {
    a = diffuse(a ^ blocks::load_le64(p));
    b = diffuse(b ^ blocks::load_le64(p + 8));
    c = diffuse(c ^ blocks::load_le64(p + 16));
    d = diffuse(d ^ blocks::load_le64(p + 24));
  }
  ZUV_ASSERT(left < 32, "impossibru");
  const size_t t = static_cast<size_t>(left);
  const size_t whole = t / 8;
  const size_t rest_len = t % 8;
  uint64_t* lanes[4] = {&a, &b, &c, &d};
  // A tail of 20 bytes puts 8 into a, 8 into b and 4 into c; just these three lanes are diffused
  // again, and d stays as it was.
  for (size_t i = 0; i < whole; ++i) *lanes[i] ^= blocks::load_le64(p + 8 * i);
  if (rest_len > 0) *lanes[whole] ^= read_rest(p + 8 * whole, rest_len);
  const size_t touched = whole + (rest_len > 0 ? 1 : 0);
  for (size_t i = 0; i < touched; ++i) *lanes[i] = diffuse(*lanes[i]);
  // Without the length, a tail of 01 and one of 01 00 would leave the same lanes and so the same
  // hash.
  uint64_t h = a ^ b ^ c ^ d ^ length;
  h = diffuse(h);
  return __builtin_bswap64(h);
}

void THashSeaHash::Update(const void* AData, uint32_t ALength) { FHash = sea_hash(AData, ALength, FHash); }

void THashSeaHash::Update(const std::vector<uint8_t>& AData, uint32_t ALength) {
  FHash = sea_hash(AData.data(), ALength, FHash);
}

void THashSeaHash::Update(std::string_view Input) {
  // The length is cut to 32 bits here, while GetHashValue for a text passes the full size.
  FHash = sea_hash(Input.data(), static_cast<uint32_t>(Input.size()), FHash);
}

void THashSeaHash::Update(TStream& Input) {
  int64_t n = Input.GetSize();
  // Memory is hashed in one call, but the loop below reseeds after each 32768 bytes, so longer
  // content gets a different value from each path. An empty memory stream still changes the state;
  // another empty stream doesn't.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&Input)) {
    FHash = sea_hash(memory->Memory(), static_cast<uint32_t>(n), FHash);
    return;
  }
  constexpr int64_t kChunk = 32768;
  std::vector<uint8_t> buffer(kChunk);
  while (n > 0) {
    const int64_t want = std::min(n, kChunk);
    const int64_t got = Input.Read(buffer.data(), want);
    if (got < 0) throw EReadError("Stream read error");
    FHash = sea_hash(buffer.data(), static_cast<uint64_t>(got), FHash);
    n -= got;
    // A short read counts as the end; even one of zero bytes has been hashed into the state by
    // then.
    if (got < want) break;
  }
}

std::vector<uint8_t> THashSeaHash::HashAsBytes() const { return le_bytes(FHash); }

// Most significant digit first, the reverse of HashAsBytes: a state of 1 starts with byte 01 there
// and ends with digit 1 here.
std::string THashSeaHash::HashAsString() const { return hex16(FHash); }

uint64_t THashSeaHash::GetHashValue(std::string_view AData) {
  return sea_hash(AData.data(), AData.size(), kDefaultSeed);
}

uint64_t THashSeaHash::GetHashValue(const void* AData, uint32_t ALength, uint64_t AInitialValue) {
  return sea_hash(AData, ALength, AInitialValue);
}

std::string THashSeaHash::GetHashString(std::string_view AString) { return hex16(GetHashValue(AString)); }

std::vector<uint8_t> THashSeaHash::GetHashBytes(std::string_view AData) {
  return le_bytes(GetHashValue(AData));
}

uint32_t murmur2_hash(std::string_view s, uint32_t seed) {
  constexpr uint32_t m = 0x5BD1E995u;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<uint32_t>(s.size());
  uint32_t h = seed ^ (len * m);
  size_t left = s.size();
  for (; left >= 4; left -= 4, p += 4) {
    uint32_t k = blocks::load_le32(p);
    // Only the top byte of k * m survives the shift, so a word contributes one of at most 256
    // values.
    k = ((k * m) >> 24) * m;
    h = (h * m) ^ k;
  }
  if (left > 0) {
    uint32_t t = 0;
    for (size_t i = 0; i < left; ++i) t |= uint32_t{p[i]} << (8 * i);
    // The last 1 to 3 bytes go in as they are, without the multiplications a whole word gets.
    h = (h * m) ^ t;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

std::string hash_file_sha1_text(const std::string& file_name) { return sha1_file_hex(file_name); }

}  // namespace zuv
