/*
 * Compresses 128-byte blocks into eight 64-bit chaining words, in a scalar and an AVX form that
 * share one round function and one constant table. The scalar entry passes a struct of word
 * operations to the sha2::compress template. The AVX entry gives sha2::for_each_block a lambda
 * that computes the message schedule in vector registers, stores each word with its constant
 * already added, and runs the scalar rounds from that array.
 */
#include <immintrin.h>

#include "core/crypto/block_bytes.h"
#include "core/crypto/block_routines.h"
#include "core/crypto/block_sha2.h"

namespace zuv {

namespace {

// The AVX form reads this table in pairs with aligned loads, which fault if the table is not on a
// 16-byte boundary.
alignas(16) constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// One round: d and h change; the caller rotates the names.
[[gnu::always_inline]] inline void sha512_round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d,
                                                 uint64_t e, uint64_t f, uint64_t g, uint64_t& h,
                                                 uint64_t wk) {
  // Sigma1(e) = rotr14 ^ rotr18 ^ rotr41 and Sigma0(a) = rotr28 ^ rotr34 ^ rotr39,
  // folded into nested rotates.
  h += wk + std::rotr(std::rotr(std::rotr(e, 23) ^ e, 4) ^ e, 14) + (g ^ (e & (f ^ g)));
  // d must take h at this point, before the Sigma0 and majority terms below go in; those belong to
  // the new h alone.
  d += h;
  // The last term is the majority of a, b and c: where a and b agree it gives b, where they differ
  // it gives c. The nested rotates add up from the outside: 28, 28+6=34, 34+5=39.
  h += std::rotr(std::rotr(std::rotr(a, 5) ^ a, 6) ^ a, 28) + (b ^ ((a ^ b) & (b ^ c)));
}

struct Sha512Words {
  using word = uint64_t;
  static constexpr int kRounds = 80;
  static constexpr const uint64_t* K = kSha512K;
  static uint64_t load(const uint8_t* p) { return blocks::load_be64(p); }
  // The last term of both sigmas is a plain shift, not a rotate, so its low bits are dropped.
  static uint64_t sigma0(uint64_t x) { return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7); }
  static uint64_t sigma1(uint64_t x) { return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6); }
  [[gnu::always_inline]] static void round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f,
                                           uint64_t g, uint64_t& h, uint64_t wk) {
    sha512_round(a, b, c, d, e, f, g, h, wk);
  }
};

}  // namespace

void sha512_compress(uint64_t* CurrentHash, const void* HashBuffer, int32_t nBuffers) {
  sha2::compress<Sha512Words>(CurrentHash, HashBuffer, nBuffers);
}

// The AVX form: the schedule two words at a time in 128-bit registers, the
// rounds in general registers.
#pragma GCC push_options
#pragma GCC target("avx")
namespace sha512_avx {

// There is no 64-bit vector rotate at this instruction level, so two shifts are joined; n is
// expected between 1 and 63.
inline __m128i rotr64(__m128i x, int n) {
  return _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n));
}

inline __m128i vsigma0(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(rotr64(x, 1), rotr64(x, 8)), _mm_srli_epi64(x, 7));
}

inline __m128i vsigma1(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(rotr64(x, 19), rotr64(x, 61)), _mm_srli_epi64(x, 6));
}

[[gnu::flatten]] void compress(uint64_t* CurrentHash, const void* HashBuffer, int32_t nBuffers) {
  // Arguments run from the highest byte down, so result byte 0 takes source byte 7: each 8-byte
  // half is reversed while the two words keep their places.
  const __m128i swap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  alignas(16) uint64_t wk[80];
  const auto rounds = [&](const uint8_t* p, uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d, uint64_t& e,
                          uint64_t& f, uint64_t& g, uint64_t& h) {
    // x[j & 7] holds W[2j], W[2j+1] of the last sixteen words.
    __m128i x[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j)), swap);
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * j),
                      _mm_add_epi64(x[j], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha512K + 2 * j))));
    }
    // Eight rounds per pass; four pairs of schedule words run alongside,
    // sixteen words ahead.
#pragma GCC unroll 10
    for (int t = 0; t < 80; t += 8) {
      // A pass stores words t+16 to t+23, so the one at t=56 completes the 80, and the last two
      // passes only run rounds.
      if (t < 64) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
          // The eight registers form a ring. With t=8 and j=1, q is 5: x[5] holds W[10], W[11] and
          // is overwritten with W[26], W[27]. The alignr above the W[t-7] step picks W[11], W[12],
          // which straddle x[5] and x[6].
          const int q = (t / 2 + j) & 7;  // the pair W[t+2j-16..]; becomes W[t+2j+16..]
          // W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16]
          __m128i w = _mm_add_epi64(x[q], vsigma0(_mm_alignr_epi8(x[(q + 1) & 7], x[q], 8)));
          w = _mm_add_epi64(w, _mm_alignr_epi8(x[(q + 5) & 7], x[(q + 4) & 7], 8));
          // This needs the pair just before the new one, W[24] and W[25] in the example, which the
          // previous turn wrote; the turns must stay in order. Reaching back two words is what
          // lets both lanes be computed at once.
          x[q] = _mm_add_epi64(w, vsigma1(x[(q + 7) & 7]));
          _mm_store_si128(reinterpret_cast<__m128i*>(wk + t + 16 + 2 * j),
                          _mm_add_epi64(x[q], _mm_load_si128(
                                              reinterpret_cast<const __m128i*>(kSha512K + t + 16 + 2 * j))));
        }
      }
      // The rounds read W+K back from memory as operands of their adds,
      // which is cheaper than moving each word out of a vector register.
      asm("" : "+m"(wk));
#define SHA512_WK(i) wk[t + (i)]
      // Words t to t+7 are ready here: the opening loop stored the first sixteen, and later ones
      // were stored two passes earlier.
      ZUV_SHA2_ROUNDS8(sha512_round, SHA512_WK)
#undef SHA512_WK
    }
  };
  sha2::for_each_block(CurrentHash, HashBuffer, nBuffers, rounds);
}

}  // namespace sha512_avx
#pragma GCC pop_options

void sha512_compress_avx(uint64_t* CurrentHash, const void* HashBuffer, int32_t nBuffers) {
  sha512_avx::compress(CurrentHash, HashBuffer, nBuffers);
}

}  // namespace zuv
