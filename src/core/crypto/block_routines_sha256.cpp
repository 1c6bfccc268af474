#include <immintrin.h>

#include "core/crypto/block_bytes.h"
#include "core/crypto/block_routines.h"
#include "core/crypto/block_sha2.h"

namespace zuv {

namespace {

alignas(16) constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// One round: d and h change; the caller rotates the names. Sigma1(e) =
// rotr6 ^ rotr11 ^ rotr25, Sigma0(a) = rotr2 ^ rotr13 ^ rotr22. The vector forms
// run the three rotates side by side, which keeps the chain from one e (or a)
// to the next short; the scalar form, whose schedule competes for the same
// units, folds them into nested rotates, which takes fewer instructions.
template <bool kNested>
[[gnu::always_inline]] inline void sha256_round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d,
                                                 uint32_t e, uint32_t f, uint32_t g, uint32_t& h,
                                                 uint32_t wk) {
  h += wk + (g ^ (e & (f ^ g)));
  if (kNested)
    h += std::rotr(std::rotr(std::rotr(e, 14) ^ e, 5) ^ e, 6);
  else
    h += std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
  d += h;
  h += (b ^ ((a ^ b) & (b ^ c)));
  if (kNested)
    h += std::rotr(std::rotr(std::rotr(a, 9) ^ a, 11) ^ a, 2);
  else
    h += std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
}

struct Sha256Words {
  using word = uint32_t;
  static constexpr int kRounds = 64;
  static constexpr const uint32_t* K = kSha256K;
  static uint32_t load(const uint8_t* p) { return blocks::load_be32(p); }
  static uint32_t sigma0(uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
  static uint32_t sigma1(uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }
  [[gnu::always_inline]] static void round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f,
                                           uint32_t g, uint32_t& h, uint32_t wk) {
    sha256_round<true>(a, b, c, d, e, f, g, h, wk);
  }
};

}  // namespace

void sha256_compress(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers) {
  sha2::compress<Sha256Words>(CurrentHash, HashBuffer, nBuffers);
}

// The vector forms: the schedule four words at a time in 128-bit registers,
// the rounds in general registers; compiled once for SSSE3 and once for AVX.
#pragma GCC push_options
#pragma GCC target("ssse3")
namespace sha256_ssse3 {
#include "core/crypto/block_sha256_vector.inc"
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx")
namespace sha256_avx {
#include "core/crypto/block_sha256_vector.inc"
}
#pragma GCC pop_options

void sha256_compress_ssse3(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers) {
  sha256_ssse3::compress(CurrentHash, HashBuffer, nBuffers);
}

void sha256_compress_avx(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers) {
  sha256_avx::compress(CurrentHash, HashBuffer, nBuffers);
}

}  // namespace zuv
