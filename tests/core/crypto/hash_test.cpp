/*
 * Tests the behaviour that the digest classes share: how a variant is chosen, how input in its
 * several forms reaches the digest, how a result is written out, and how files are hashed. An
 * object moves between two states: Init or a first Update makes it initialized, and finishing or
 * Burn makes it burned, from where it can be fed again. Two small classes cover what real data
 * can't easily reach: a stream whose reads fail, and a digest of fixed bytes that exposes the
 * folding arithmetic.
 */
#include "core/crypto/hash.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/crypto/hash_algorithms.h"
#include "support/bytes.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::from_hex;
using testing::pattern_bytes;
using testing::TempDir;
using testing::raised;
using testing::to_hex;

constexpr const char* kSha1Abc = "a9993e364706816aba3e25717850c26c9cd0d89d";

TEST(HashCreate, ByNameNumberOrObjectIdentifier) {
  struct Case {
    const THashClass& cls;
    std::string_view asked;
    const char* name;
    int bits;
  };
  // A bare number means the variant of that size within the class asked: "256" gives sha256,
  // sha512-256 or haval256.3, depending on the class. An empty request gives the class's default,
  // such as sha512 for TSha512.
  const Case cases[] = {
      {TSha1::Class(), "", "sha1", 160},
      {TMD5::Class(), "", "md5", 128},
      {TRipeMD::Class(), "160", "rmd160", 160},
      {TRipeMD::Class(), "rmd128", "rmd128", 128},
      {Tsha2::Class(), "256", "sha256", 256},
      {Tsha2::Class(), "224", "sha224", 224},
      {Tsha2::Class(), "", "sha256", 256},
      {TSha512::Class(), "256", "sha512-256", 256},
      {TSha512::Class(), "224", "sha512-224", 224},
      {TSha512::Class(), "384", "sha384", 384},
      {TSha512::Class(), "", "sha512", 512},
      {THaval::Class(), "256", "haval256.3", 256},
      {THaval::Class(), "haval192.4", "haval192.4", 192},
      {TCRC32::Class(), "", "crc-32", 32},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<THash> h = c.cls.Create(c.asked);
    EXPECT_EQ(h->get_hash_name(), c.name) << c.cls.class_name << " \"" << c.asked << '"';
    EXPECT_EQ(h->get_hash_bitsize(), c.bits) << c.name;
    EXPECT_EQ(h->get_state(), EHashState::hashstate_burned) << c.name;
    // The object identifier of the variant makes the same variant.
    EXPECT_EQ(c.cls.Create_OID(h->getoid())->get_hash_name(), c.name);
  }
  EXPECT_EQ(Tsha2::Create_OID({})->get_hash_name(), "sha256");
  EXPECT_EQ(TSha1::Create()->GetHashList().size(), 1u);
  // Five digest sizes, from 128 to 256 bits, times three pass counts, 3 to 5.
  EXPECT_EQ(THaval::Create()->GetHashList().size(), 15u);
}

TEST(HashCreate, UnsupportedNamesAndIdentifiersRaise) {
  // Create compares names with case, unlike the lookup in the registry.
  EXPECT_EQ(raised<EHashException>([] { TSha1::Create("SHA1"); }),
            "The hash method \"SHA1\" is unsupported by this object.");
  EXPECT_EQ(raised<EHashException>([] { Tsha2::Create("512"); }),
            "The hash method \"512\" is unsupported by this object.");
  EXPECT_EQ(raised<EHashException>([] { TSha512::Create("sha256"); }),
            "The hash method \"sha256\" is unsupported by this object.");
  // The error text shows the identifier decoded: 0x2a is 42, or 1.2, then 86 48 is 6 * 128 + 72 =
  // 840, since seven bits of each byte count and the high bit means that more follow.
  const std::vector<uint8_t> md5_oid = TMD5::Create()->getoid();
  EXPECT_EQ(raised<EHashException>([&] { TSha1::Create_OID(md5_oid); }),
            "The hash method \"1.2.840.113549.2.5\" is unsupported by this object.");
}

TEST(Hash, DerDigestInfo) {
  struct Case {
    std::shared_ptr<THash> h;
    const char* header;
  };
  // Each header is the DER wrapping up to the digest itself. For SHA-1, 30 21 opens a sequence of
  // 33 bytes, 30 09 holds the identifier (06 05 and five bytes) and a null (05 00), and 04 14
  // announces 20 digest bytes; 11 + 2 + 20 = 33.
  const Case cases[] = {
      {TSha1::Create(), "3021300906052b0e03021a05000414"},
      {TMD5::Create(), "3020300c06082a864886f70d020505000410"},
      {Tsha2::Create("sha256"), "3031300d060960864801650304020105000420"},
      {Tsha2::Create("sha224"), "302d300d06096086480165030402040500041c"},
      {TSha512::Create("sha512"), "3051300d060960864801650304020305000440"},
      {TSha512::Create("sha384"), "3041300d060960864801650304020205000430"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> plain = c.h->hash("abc", false);
    const std::vector<uint8_t> der = c.h->hash("abc", true);
    EXPECT_EQ(to_hex(der), c.header + to_hex(plain)) << c.h->get_hash_name();
  }
  EXPECT_EQ(TSha1::Create()->hash("abc", true).size(), 35u);
}

TEST(Hash, InputFormsAgree) {
  auto h = Tsha2::Create();
  const std::string text = "Grüße, 動画";  // hashed over its UTF-8 bytes
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  const std::vector<uint8_t> expected = h->hash(bytes, false);
  EXPECT_EQ(h->hash(text, false), expected);
  EXPECT_EQ(h->hash(text.data(), static_cast<int64_t>(text.size()), false), expected);
  TMemoryStream stream(text);
  EXPECT_EQ(h->hash(stream), expected);
  h->Init();
  // The cuts fall at bytes 3 and 7. The first goes through the two-byte "ü", whose halves arrive
  // in different updates, so input is taken as plain bytes and not as characters.
  h->Update(text.substr(0, 3));
  h->Update(std::vector<uint8_t>(bytes.begin() + 3, bytes.begin() + 7));
  h->Update(text.data() + 7, static_cast<int64_t>(text.size() - 7));
  std::vector<uint8_t> digest;
  EXPECT_EQ(h->finalize(digest), 32);
  EXPECT_EQ(digest, expected);
  std::vector<uint8_t> into(32);
  EXPECT_EQ(h->hash(bytes.data(), static_cast<int64_t>(bytes.size()), into.data()), 32);
  EXPECT_EQ(into, expected);
}

TEST(Hash, TextOutputs) {
  auto h = TSha1::Create();
  const std::vector<uint8_t> abc{'a', 'b', 'c'};
  EXPECT_EQ(h->hash_AsHex("abc", false), kSha1Abc);
  EXPECT_EQ(h->hash_AsHex(abc, true), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(h->hash_AsHex_rbs(abc, false), kSha1Abc);
  EXPECT_EQ(h->hash_AsHex_rbs("abc", true), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(h->hash_AsB64("abc", false), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  // For base64 the flag selects the URL alphabet, with "-" in place of "+"; the "=" padding stays.
  EXPECT_EQ(h->hash_AsB64(abc, true), "qZk-NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_EQ(h->hash_AsB64_rbs(abc, false), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  h->Update("abc");
  EXPECT_EQ(h->hex_string(), kSha1Abc);
  h->Update("abc");
  EXPECT_EQ(h->digest_string(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}

TEST(Hash, FinalizeIntoABufferReportsTheFullLength) {
  auto h = TSha1::Create();
  h->Update("abc");
  uint8_t four[4] = {};
  // Only as many bytes as the buffer holds are copied, but the return value is the digest's full
  // 20, so a caller can tell that the result was cut.
  EXPECT_EQ(h->finalize(four, 4), 20);
  EXPECT_EQ(to_hex({four, four + 4}), "a9993e36");
  h->Update("abc");
  uint8_t untouched[4] = {1, 2, 3, 4};
  EXPECT_EQ(h->finalize(untouched, 0), 20);
  EXPECT_EQ(untouched[0], 1);
  EXPECT_EQ(h->get_state(), EHashState::hashstate_burned) << "finished all the same";
}

TEST(Hash, LifecycleAndStateErrors) {
  auto h = TSha1::Create();
  EXPECT_EQ(raised<EHashException>([&] {
              uint8_t d[20];
              h->Finish(d);
            }),
            "Can't finish an uninitialized hash");
  // A fresh or finished object can be fed directly, and starts anew.
  h->Update("ab");
  EXPECT_EQ(h->get_state(), EHashState::hashstate_initialized);
  h->Update("c");
  std::vector<uint8_t> first;
  h->finalize(first);
  EXPECT_EQ(h->get_state(), EHashState::hashstate_burned);
  h->Update("abc");
  std::vector<uint8_t> second;
  h->finalize(second);
  EXPECT_EQ(to_hex(first), kSha1Abc);
  EXPECT_EQ(second, first);
  // Init discards a digest in progress; so do the one-shot operations.
  h->Update("zzz");
  h->Init();
  h->Update("abc");
  EXPECT_EQ(h->hex_string(), kSha1Abc);
  h->Update("zzz");
  EXPECT_EQ(h->hash_AsHex("abc", false), kSha1Abc);
  h->Update("zzz");
  h->Burn();
  EXPECT_EQ(h->get_state(), EHashState::hashstate_burned);
}

// An object of an algorithm class whose variant was never chosen.
struct TUnchosenSha1 : TSha1 {};
struct TUnchosenSha512 : TSha512 {};
struct TUnchosenHaval : THaval {};

// These objects are made directly instead of through Create, so no variant has set a digest size.
// Update and Finish raise, while hash_file returns false and empties the digest.
TEST(Hash, ObjectsWithoutAVariantRefuseToWork) {
  const std::string invalid = "Can't perform any operation on a hash in invalid/unknown state.";
  TUnchosenSha1 sha1;
  TUnchosenSha512 sha512;
  TUnchosenHaval haval;
  for (THash* h : std::initializer_list<THash*>{&sha1, &sha512, &haval}) {
    EXPECT_EQ(h->get_hash_bitsize(), 0);
    EXPECT_EQ(raised<EHashException>([&] { h->Update("abc"); }), invalid);
    EXPECT_EQ(raised<EHashException>([&] {
                uint8_t d[64];
                h->Finish(d);
              }),
              invalid);
    std::vector<uint8_t> digest{1};
    EXPECT_FALSE(h->hash_file("/nonexistent", digest));
    EXPECT_TRUE(digest.empty());
  }
}

// A stream whose reads fail after `good` bytes.
class TFailingStream : public TStream {
public:
  explicit TFailingStream(int64_t good) : good_(good) {}
  // Serves "x" bytes up to the limit and fails from there on. A read that crosses the limit is cut
  // short, so the error comes on the next call, after good data has been handed over.
  int64_t Read(void* buffer, int64_t count) override {
    if (position_ >= good_) {
      errno = EIO;
      return -1;
    }
    const int64_t n = std::min(count, good_ - position_);
    std::memset(buffer, 'x', static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return -1; }
  int64_t Seek(int64_t offset, TSeekOrigin) override { return position_ = offset; }
  // Claims 1 MiB, more than the 100,000 good bytes the test allows, so the failure comes before
  // the expected end.
  int64_t GetSize() override { return 1 << 20; }

private:
  int64_t good_;
  int64_t position_ = 0;
};

TEST(Hash, StreamInput) {
  auto h = Tsha2::Create();
  auto reference = Tsha2::Create();
  const std::vector<uint8_t> data = pattern_bytes(200000, 9);
  TMemoryStream stream(data);
  // From the current position to the end.
  stream.SetPosition(100);
  h->Update(stream);
  EXPECT_EQ(h->hex_string(), reference->hash_AsHex(std::vector<uint8_t>(data.begin() + 100, data.end()), false));
  // At most `len` bytes; a length beyond the end adds what is there.
  stream.SetPosition(10);
  // From position 10 there are 199,990 bytes left: the first call takes 70,000 and the second the
  // remaining 129,990, well short of the million allowed.
  h->Update(stream, 70000);
  h->Update(stream, 1000000);
  EXPECT_EQ(h->hex_string(), reference->hash_AsHex(std::vector<uint8_t>(data.begin() + 10, data.end()), false));
  // A stream at its end adds nothing.
  h->Update("abc");
  h->Update(stream);
  EXPECT_EQ(h->hex_string(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A failed read is not taken for the end of the data.
  TFailingStream failing(100000);
  EXPECT_THROW(h->Update(failing), EReadError);
}

// A digest of fixed bytes, to fold.
class TFixedDigest : public THash {
public:
  // The size is taken from digest_, because the parameter has been moved from by then. The base
  // class keeps it in bits, so 20 bytes become 160.
  explicit TFixedDigest(std::vector<uint8_t> digest) : digest_(std::move(digest)) {
    FHash_bitSize = static_cast<int32_t>(digest_.size() * 8);
  }
  void Init() override { FState = EHashState::hashstate_initialized; }
  using THash::Update;
  void Update(const void*, int64_t) override {}
  // Makes no state check and leaves the bytes in place, so one object can be folded several times
  // without Init or Update.
  void Finish(void* Digest) override { std::memcpy(Digest, digest_.data(), digest_.size()); }
  void Burn() override { FState = EHashState::hashstate_burned; }
  std::vector<uint8_t> getoid() const override { return {}; }

protected:
  const std::vector<THashDescription>& class_hash_support() const override {
    static const std::vector<THashDescription> none;
    return none;
  }

private:
  std::vector<uint8_t> digest_;
};

std::vector<uint8_t> bytes_from(uint8_t first, size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

TEST(Hash, Folding) {
  const std::vector<uint8_t> d20 = bytes_from(1, 20);  // a 160-bit digest
  const std::vector<uint8_t> d16 = bytes_from(0xA0, 16);
  const std::vector<uint8_t> d4{0x89, 0xA1, 0x89, 0x7F};  // a CRC-32 digest
  struct Case {
    const std::vector<uint8_t>& digest;
    uint64_t f64;
    uint32_t f32;
    uint16_t f16;
    uint8_t f8;
  };
  // The first digest byte is the lowest of the result, as d4 shows: 89 A1 89 7F becomes
  // 0x7F89A189. Narrower results are no plain XOR of words: 0xA189 ^ 0x7F89 is 0xDE00, not the
  // 0xAD9C expected here.
  const Case cases[] = {
      {d20, 0x1666DCCAEF1F79B5ull, 0x4C84867E, 0x1215, 0x4C},
      {d16, 0x0CD506E24C782DE9ull, 0x28F5CA0F, 0x3158, 0xFC},
      // Shorter than the result: widened with zeros. Equal: the digest as it is.
      {d4, 0x7F89A189ull, 0x7F89A189, 0xAD9C, 0x94},
  };
  for (const Case& c : cases) {
    TFixedDigest h(c.digest);
    uint64_t f64;
    uint32_t f32;
    uint16_t f16;
    uint8_t f8;
    h.Finish64(f64);
    h.Finish32(f32);
    h.Finish16(f16);
    h.Finish08(f8);
    EXPECT_EQ(f64, c.f64) << c.digest.size();
    EXPECT_EQ(f32, c.f32) << c.digest.size();
    EXPECT_EQ(f16, c.f16) << c.digest.size();
    EXPECT_EQ(f8, c.f8) << c.digest.size();
  }
  // Bytes after the last whole word take no part.
  std::vector<uint8_t> tail_changed = d20;
  // A 20-byte digest has two whole 8-byte words; byte 19 lies in the four bytes left over, so the
  // 64-bit result must not move.
  tail_changed[19] ^= 0xFF;
  TFixedDigest changed(tail_changed);
  uint64_t f64;
  changed.Finish64(f64);
  EXPECT_EQ(f64, 0x1666DCCAEF1F79B5ull);
  // Every later word takes part.
  for (size_t i : {2, 9, 15}) {
    // As 16-bit words, bytes 2, 9 and 15 belong to words 1, 4 and 7; flipping one bit in a single
    // one must change both narrow results.
    std::vector<uint8_t> word_changed = d16;
    word_changed[i] ^= 1;
    TFixedDigest other(word_changed);
    uint16_t f16;
    uint8_t f8;
    other.Finish16(f16);
    other.Finish08(f8);
    EXPECT_NE(f16, 0x3158) << "byte " << i;
    EXPECT_NE(f8, 0xFC) << "byte " << i;
  }
}

// The bytes that a sampled digest covers: the whole file up to 1 MiB, else
// three 32 KiB pieces at the start, the middle and the end.
std::vector<uint8_t> planned_bytes(const std::vector<uint8_t>& file) {
  if (file.size() <= 1048576) return file;
  std::vector<uint8_t> out;
  // Above the limit the pieces can't overlap, since half the file is at least 512 KiB. A file of
  // 3,000,001 bytes gives the offsets 0, 1,500,000 and 2,967,233.
  for (size_t offset : {size_t{0}, file.size() / 2, file.size() - 32768})
    out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(offset),
               file.begin() + static_cast<ptrdiff_t>(offset + 32768));
  return out;
}

TEST(HashFile, WholeUpToOneMebibyteThenSampled) {
  TempDir dir;
  auto h = Tsha2::Create();
  // The sizes around 32,768 show that the piece length has no effect below the limit; 1,048,576 is
  // the last size hashed whole and 1,048,577 the first that is sampled.
  for (size_t size : {0, 1, 32767, 32768, 32769, 100000, 1048576, 1048577, 3000001}) {
    const std::vector<uint8_t> content = pattern_bytes(size, static_cast<uint32_t>(size));
    const std::string file = dir.write("f" + std::to_string(size), content);
    std::vector<uint8_t> digest;
    ASSERT_TRUE(h->hash_file(file, digest)) << size;
    EXPECT_EQ(digest, h->hash(planned_bytes(content), false)) << size;
  }
  // 1,048,577 bytes: 98,304 bytes at offsets 0, 524,288 and 1,015,809.
  const std::vector<uint8_t> content = pattern_bytes(1048577, 1048577);
  // The offsets are spelled out here, so this check doesn't depend on the arithmetic in
  // planned_bytes.
  auto sampled = Tsha2::Create();
  sampled->Init();
  for (size_t offset : {0, 524288, 1015809}) sampled->Update(content.data() + offset, 32768);
  std::vector<uint8_t> digest;
  ASSERT_TRUE(h->hash_file(dir / "f1048577", digest));
  EXPECT_EQ(to_hex(digest), sampled->hex_string());
}

TEST(HashFile, UnreadableFilesAnswerFalseWithNoDigest) {
  TempDir dir;
  auto h = TSha1::Create();
  // Filled beforehand, so that the checks show a failed call empties it.
  std::vector<uint8_t> digest{1, 2, 3};
  EXPECT_FALSE(h->hash_file(dir / "missing", digest));
  EXPECT_TRUE(digest.empty());
  digest = {1};
  EXPECT_FALSE(h->hash_file(dir / "", digest)) << "a folder";
  EXPECT_TRUE(digest.empty());
  // An empty file is the digest of no bytes.
  ASSERT_TRUE(h->hash_file(dir.write("empty", ""), digest));
  EXPECT_EQ(to_hex(digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
}  // namespace zuv
