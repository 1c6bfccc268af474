/*
 * Pins the hash helpers to fixed results, so a changed algorithm, seed, byte order or chaining
 * rule shows up as a failed value. The SeaHash tests work outward from single calls on known text
 * to every byte of a message, then to an object fed by several updates, and last to streams. The
 * chaining tests matter for the stream tests, which rebuild a stream's hash by hand from updates
 * of the same piece sizes. The Murmur2 and SHA-1 file tests stand on their own.
 */
#include "core/crypto/strings_hash.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;
using testing::to_hex;

TEST(SeaHash, KnownValues) {
  EXPECT_EQ(THashSeaHash::GetHashValue(""), 0xE12238D3C778A3D1ull);
  EXPECT_EQ(THashSeaHash::GetHashString(""), "E12238D3C778A3D1");
  EXPECT_EQ(THashSeaHash::GetHashValue("abc"), 0x715305160AA75AA8ull);
  // The bytes come lowest first, so they read as the reverse of the integer: 0x715305160AA75AA8
  // gives a8 5a a7 0a 16 05 53 71.
  EXPECT_EQ(to_hex(THashSeaHash::GetHashBytes("abc")), "a85aa70a16055371");
  // Seed 0: the byte swap of the published SeaHash value 1B993A826F4AE575.
  EXPECT_EQ(sea_hash("to be or not to be", 18, 0), 0x75E54A6F823A991Bull);
  EXPECT_EQ(THashSeaHash::GetHashValue("to be or not to be", 18, 0), 0x75E54A6F823A991Bull);
}

TEST(SeaHash, EachTailLengthTakesItsOwnRow) {
  struct Case {
    size_t length;
    uint64_t value;
  };
  // The lengths sit just below, on and just above multiples of 8 up to 33, so whole words and
  // partial tails are both covered.
  const Case cases[] = {
      {0, 0xE12238D3C778A3D1},  {1, 0x71EF1C54066465F2},  {7, 0x75A0B863BF1FCDC4},  {8, 0xFBDF2258803DA72D},
      {9, 0x787552014584C89A},  {15, 0xC0F72C5DC766A296}, {16, 0x5607F7B6A09153BC}, {17, 0xDB5C252EB0549B69},
      {23, 0xDF4277433E678C25}, {24, 0x88C8AE0E1CEF33A8}, {25, 0x94477AEE0D94D283}, {31, 0x47FBD2EBBE16A610},
      {32, 0xFBDA8E43DA1FCB01}, {33, 0x246E5B49F694459E},
  };
  uint8_t msg[40];
  // The conversion wraps modulo 256: byte 19 is 252 and byte 20 is 265 - 256 = 9. No value repeats
  // within the 40 bytes.
  for (int i = 0; i < 40; ++i) msg[i] = static_cast<uint8_t>(i * 13 + 5);
  for (const Case& c : cases) {
    const uint64_t value = sea_hash(msg, c.length, THashSeaHash::kDefaultSeed);
    EXPECT_EQ(value, c.value) << c.length << " bytes";
    // Every byte of the message counts.
    for (size_t i = 0; i < c.length; ++i) {
      uint8_t changed[40];
      // A fresh copy each round keeps the difference to a single flipped bit in byte i.
      std::memcpy(changed, msg, sizeof msg);
      changed[i] ^= 0x80;
      EXPECT_NE(sea_hash(changed, c.length, THashSeaHash::kDefaultSeed), value) << c.length << " bytes, byte " << i;
    }
  }
}

TEST(SeaHash, UpdatesChain) {
  // Splitting the input changes the result: "ab" then "c" gives 0x11B984B63585D0FF, while "abc" in
  // one call gives 0x715305160AA75AA8. Callers must therefore keep their piece sizes stable to get
  // comparable hashes.
  THashSeaHash h = THashSeaHash::Create();
  h.Update("ab");
  h.Update("c");
  EXPECT_EQ(h.HashAsUInt64(), 0x11B984B63585D0FFull);
  EXPECT_EQ(h.HashAsString(), "11B984B63585D0FF");
  // The narrower forms keep the low bits of the 64-bit value: 0x3585D0FF, then 0xD0FF, then 0xFF.
  EXPECT_EQ(h.HashAsCardinal(), 0x3585D0FFu);
  EXPECT_EQ(h.HashAsInteger(), static_cast<int32_t>(0x3585D0FFu));
  EXPECT_EQ(h.HashAsWord(), 0xD0FF);
  EXPECT_EQ(h.HashAsByte(), 0xFF);
  EXPECT_EQ(h.HashAsInt64(), static_cast<int64_t>(0x11B984B63585D0FFull));
  EXPECT_EQ(to_hex(h.HashAsBytes()), "ffd08535b684b911");
  // No bytes still make a chaining step.
  THashSeaHash empty = THashSeaHash::Create();
  empty.Update("");
  EXPECT_EQ(empty.HashAsUInt64(), 0xE12238D3C778A3D1ull);
  empty.Update("", 0);
  EXPECT_NE(empty.HashAsUInt64(), 0xE12238D3C778A3D1ull);
  // The other input forms.
  THashSeaHash bytes = THashSeaHash::Create();
  const std::vector<uint8_t> abcd{'a', 'b', 'c', 'd'};
  // The count limits what is read from the vector, so 'd' is left out and the result is that of
  // "abc".
  bytes.Update(abcd, 3);
  EXPECT_EQ(bytes.HashAsUInt64(), 0x715305160AA75AA8ull);
  // Reset drops the earlier input and takes a new seed, so the object gives the seed 0 value
  // again.
  bytes.Reset(0);
  bytes.Update("to be or not to be", 18);
  EXPECT_EQ(bytes.HashAsUInt64(), 0x75E54A6F823A991Bull);
}

TEST(SeaHash, TextIsHashedOverItsUtf8Bytes) {
  const std::string text = "Größe: 10 €";
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  // A default-constructed object needs no Create or Reset; it starts from the same seed as
  // GetHashValue.
  THashSeaHash h;
  h.Update(bytes, static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(THashSeaHash::GetHashValue(text), h.HashAsUInt64());
}

// A stream that is not memory-backed.
class TPlainStream : public TStream {
public:
  explicit TPlainStream(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override {
    // The count is cut to the bytes left, and a position beyond the end counts as none left, so
    // the end of the data reads as 0.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - pos_));
    std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return -1; }
  // The offset is taken as absolute whatever the origin, which suits only seeks from the
  // beginning.
  int64_t Seek(int64_t offset, TSeekOrigin) override { return pos_ = offset; }
  int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }

private:
  std::string bytes_;
  int64_t pos_ = 0;
};

TEST(SeaHash, Streams) {
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  // A memory stream is hashed whole, whatever its position.
  TMemoryStream memory(data);
  memory.SetPosition(500);
  THashSeaHash from_memory;
  from_memory.Update(memory);
  EXPECT_EQ(from_memory.HashAsUInt64(), THashSeaHash::GetHashValue(data));
  EXPECT_EQ(memory.Position(), 500);
  // Other streams from their position, in 32 KiB pieces, each chained.
  TPlainStream plain(data);
  plain.SetPosition(10);
  THashSeaHash from_plain;
  from_plain.Update(plain);
  THashSeaHash expected;
  const std::string rest = data.substr(10);
  // The 99990 remaining bytes make four updates: three of 32768 and a last one of 1686.
  for (size_t at = 0; at < rest.size(); at += 32768) expected.Update(std::string_view(rest).substr(at, 32768));
  EXPECT_EQ(from_plain.HashAsUInt64(), expected.HashAsUInt64());
  // A stream ending on a piece boundary takes one more, empty step.
  TPlainStream exact(data.substr(0, 32768 + 10));
  exact.SetPosition(10);
  THashSeaHash from_exact;
  from_exact.Update(exact);
  THashSeaHash expected_exact;
  expected_exact.Update(std::string_view(data).substr(10, 32768));
  expected_exact.Update("");
  EXPECT_EQ(from_exact.HashAsUInt64(), expected_exact.HashAsUInt64());
}

TEST(Murmur2Hash, KnownValues) {
  struct Case {
    const char* text;
    uint32_t seed;
    uint32_t value;
  };
  // "abc" is shorter than a 4-byte word, "abcd" fills one, and "abcde" leaves a tail after it. The
  // empty text hashes to 0 only with seed 0 here.
  const Case cases[] = {
      {"", 0, 0x00000000},        {"abc", 0, 0x1E0D2E06},          {"abcd", 0, 0x9A65EE87},
      {"abcde", 0, 0xE79C2794},   {"/home/user/video.mkv", 0, 0xD0A7DEBD}, {"", 0x12345678, 0x499728CD},
      {"abc", 0x12345678, 0xFFCE591C}, {"abcde", 0x12345678, 0x7858533A},
  };
  for (const Case& c : cases) EXPECT_EQ(murmur2_hash(c.text, c.seed), c.value) << '"' << c.text << "\", " << c.seed;
}

TEST(HashFileSha1Text, WholeFileOrRaise) {
  TempDir dir;
  // An empty file is valid input and gives the SHA-1 of no bytes; only the missing one raises.
  EXPECT_EQ(hash_file_sha1_text(dir.write("empty", "")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hash_file_sha1_text(dir.write("abc", "abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_THROW(hash_file_sha1_text(dir / "missing"), EOSError);
}

}  // namespace
}  // namespace zuv
