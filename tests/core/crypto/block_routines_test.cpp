/*
 * Runs the MD5 and SHA block routines directly, without a hash class around them. The table of
 * forms feeds a parameterised suite: each message is padded here, sent through a form from the
 * algorithm's initial state, and the final state is turned into digest bytes. One test compares
 * these with published digests, the other with the plain form of the same algorithm over many
 * lengths, alignments and call sizes. A form whose instructions the processor lacks is skipped
 * before it is called.
 */
#include "core/crypto/block_routines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/crypto/crypto_cpu.h"
#include "support/bytes.h"

namespace zuv {
namespace {

using testing::from_hex;
using testing::pattern_bytes;
using testing::to_hex;

enum class Algo { md5, sha1, sha256, sha512 };

// Each row sets exactly one of proc32 and proc64 and leaves the other nullptr; run() chooses by
// testing proc32.
struct Form {
  const char* name;
  Algo algo;
  TCompressProc proc32;    // 32-bit state forms
  TCompressProc64 proc64;  // SHA-512 forms
  bool (*runs_here)();     // the processor has what the form needs
  const char* needs;
};

// Also the mark of a plain form: scalar_of compares runs_here with this function's address, so a
// form that needs special instructions must not use it.
bool always() { return true; }
bool has_ssse3() { return crypto_cpu_features().ssse3; }
bool has_avx() { return crypto_cpu_features().avx; }

const Form kForms[] = {
    {"md5", Algo::md5, md5_compress, nullptr, always, ""},
    {"sha1", Algo::sha1, sha1_compress, nullptr, always, ""},
    {"sha1_ssse3", Algo::sha1, sha1_compress_ssse3, nullptr, has_ssse3, "SSSE3"},
    {"sha1_avx", Algo::sha1, sha1_compress_avx, nullptr, has_avx, "AVX"},
    {"sha256", Algo::sha256, sha256_compress, nullptr, always, ""},
    {"sha256_ssse3", Algo::sha256, sha256_compress_ssse3, nullptr, has_ssse3, "SSSE3"},
    {"sha256_avx", Algo::sha256, sha256_compress_avx, nullptr, has_avx, "AVX"},
    {"sha512", Algo::sha512, nullptr, sha512_compress, always, ""},
    {"sha512_avx", Algo::sha512, nullptr, sha512_compress_avx, has_avx, "AVX"},
};

size_t block_size(Algo a) { return a == Algo::sha512 ? 128 : 64; }

// Merkle-Damgard padding of a message into whole blocks.
std::vector<uint8_t> pad(Algo a, const std::vector<uint8_t>& msg) {
  const size_t b = block_size(a);
  const size_t length_bytes = a == Algo::sha512 ? 16 : 8;
  std::vector<uint8_t> out(msg);
  // The marker byte comes first, then zeros until just the length field is missing from a block.
  // With 64-byte blocks, 55 message bytes make 56 and need no zeros, giving one block; 56 bytes
  // make 57, are filled up to 120 and give two.
  out.push_back(0x80);
  while (out.size() % b != b - length_bytes) out.push_back(0);
  const uint64_t bits = uint64_t{msg.size()} * 8;
  // SHA-512 has a 128-bit length field; the bit count fits in 64 bits, so the upper half is zero.
  if (a == Algo::sha512)
    for (int i = 0; i < 8; ++i) out.push_back(0);
  // MD5 stores the length low byte first, SHA high byte first. For "abc" the count is 24, so 0x18
  // is the first of these eight bytes for MD5 and the last for SHA.
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<uint8_t>(a == Algo::md5 ? bits >> (8 * i) : bits >> (56 - 8 * i)));
  return out;
}

std::vector<uint8_t> initial_state(Algo a) {
  switch (a) {
    case Algo::md5: return from_hex("0123456789abcdeffedcba9876543210");  // words in memory order
    case Algo::sha1: {
      // Copied in the processor's own byte order, since the routines read the state as whole
      // words.
      const uint32_t w[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
      return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(w), reinterpret_cast<const uint8_t*>(w) + 20);
    }
    case Algo::sha256: {
      const uint32_t w[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
      return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(w), reinterpret_cast<const uint8_t*>(w) + 32);
    }
    case Algo::sha512: {
      const uint64_t w[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                             0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
      return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(w), reinterpret_cast<const uint8_t*>(w) + 64);
    }
  }
  return {};
}

// Runs a form over the blocks of `padded` placed at `offset` bytes into a
// buffer, in calls of `per_call` blocks (0: all in one call); returns the
// state as digest bytes (MD5 little-endian words, SHA big-endian words).
std::vector<uint8_t> run(const Form& f, const std::vector<uint8_t>& padded, size_t offset, int per_call) {
  std::vector<uint8_t> state = initial_state(f.algo);
  std::vector<uint8_t> buffer(padded.size() + offset + 16);
  std::memcpy(buffer.data() + offset, padded.data(), padded.size());
  const uint8_t* p = buffer.data() + offset;
  const int blocks = static_cast<int>(padded.size() / block_size(f.algo));
  // With 5 blocks and per_call 3 the calls take 3 and then 2 blocks. The state is carried from
  // call to call, so the split must not change the result.
  const int step = per_call == 0 ? blocks : per_call;
  for (int done = 0; done < blocks; done += step) {
    const int n = std::min(step, blocks - done);
    const uint8_t* data = p + size_t(done) * block_size(f.algo);
    if (f.proc32)
      f.proc32(reinterpret_cast<uint32_t*>(state.data()), data, n);
    else
      f.proc64(reinterpret_cast<uint64_t*>(state.data()), data, n);
  }
  if (f.algo == Algo::md5) return state;
  const size_t word = f.algo == Algo::sha512 ? 8 : 4;
  // On a little-endian processor the word 0x67452301 lies in memory as 01 23 45 67; turning each
  // word round gives the big-endian order of a SHA digest. MD5 digests are little-endian and were
  // returned above as they are.
  for (size_t i = 0; i < state.size(); i += word) std::reverse(state.begin() + i, state.begin() + i + word);
  return state;
}

const Form& scalar_of(Algo a) {
  for (const Form& f : kForms)
    if (f.algo == a && f.runs_here == always) return f;
  // Reached only if an algorithm has no plain row in the table, which would leave nothing to
  // compare with.
  std::abort();
}

class BlockRoutine : public ::testing::TestWithParam<Form> {
protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so an instruction the processor does not
    // know is never executed.
    if (!GetParam().runs_here())
      GTEST_SKIP() << "this processor lacks " << GetParam().needs << ", which " << GetParam().name << " needs";
  }
};

TEST_P(BlockRoutine, GivesThePublishedDigestOfAbcAndOfTheEmptyMessage) {
  struct Case {
    Algo algo;
    const char* msg;
    const char* digest;
  };
  // Both messages fit in one padded block for every algorithm; chaining over several blocks is
  // left to the comparison with the plain form.
  const Case cases[] = {
      {Algo::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {Algo::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {Algo::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Algo::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Algo::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Algo::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Algo::sha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd"
       "47417a81a538327af927da3e"},
      {Algo::sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423"
       "643ce80e2a9ac94fa54ca49f"},
  };
  const Form& f = GetParam();
  for (const Case& c : cases) {
    if (c.algo != f.algo) continue;
    const std::string msg = c.msg;
    EXPECT_EQ(to_hex(run(f, pad(f.algo, {msg.begin(), msg.end()}), 0, 0)), c.digest) << '"' << msg << '"';
  }
}

TEST_P(BlockRoutine, EqualsTheScalarFormAcrossBlockEdgesAndAlignments) {
  const Form& f = GetParam();
  const Form& scalar = scalar_of(f.algo);
  // The lengths lie around the points where padding needs another block: 55 and 56 for 64-byte
  // blocks, 111 and 112 for 128-byte blocks. 119 is the last length that still fits in two 64-byte
  // blocks (119 + 1 + 8 = 128).
  for (size_t len : {0, 1, 55, 56, 63, 64, 65, 111, 112, 117, 118, 119, 127, 128, 129, 255, 256, 1000, 4099}) {
    const std::vector<uint8_t> padded = pad(f.algo, pattern_bytes(len, static_cast<uint32_t>(len)));
    const std::vector<uint8_t> expected = run(scalar, padded, 0, 1);
    // Odd offsets put the message words on unaligned addresses, which a form must accept.
    for (size_t offset : {0, 1, 3, 7, 8, 13}) {
      EXPECT_EQ(run(f, padded, offset, 0), expected) << "length " << len << ", offset " << offset;
    }
    // Calls of one block and of three blocks end in the same state as one call.
    EXPECT_EQ(run(f, padded, 5, 1), expected) << "length " << len;
    EXPECT_EQ(run(f, padded, 0, 3), expected) << "length " << len;
  }
}

// The form's name becomes the end of the test name, so names in the table must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, BlockRoutine, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuv
