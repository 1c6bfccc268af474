#include <immintrin.h>

#include "core/crypto/block_bytes.h"
#include "core/crypto/block_routines.h"

namespace zuv {

namespace {

constexpr uint32_t kSha1K0 = 0x5A827999u;
constexpr uint32_t kSha1K1 = 0x6ED9EBA1u;
constexpr uint32_t kSha1K2 = 0x8F1BBCDCu;
constexpr uint32_t kSha1K3 = 0xCA62C1D6u;

// One round; `t` selects the round function. The caller rotates the names.
[[gnu::always_inline]] inline void sha1_round(int t, uint32_t a, uint32_t& b, uint32_t c,
                                               uint32_t d, uint32_t& e, uint32_t wk) {
  uint32_t f;
  if (t < 20)
    f = d ^ (b & (c ^ d));
  else if (t < 40 || t >= 60)
    f = b ^ c ^ d;
  else
    f = (b & c) + (d & (b ^ c));  // majority as a sum of disjoint parts
  e += std::rotl(a, 5) + f + wk;
  b = std::rotl(b, 30);
}

// Five rounds with the names rotated back to where they started.
#define SHA1_ROUNDS5(t, W)                   \
  sha1_round((t) + 0, a, b, c, d, e, W(0));  \
  sha1_round((t) + 1, e, a, b, c, d, W(1));  \
  sha1_round((t) + 2, d, e, a, b, c, W(2));  \
  sha1_round((t) + 3, c, d, e, a, b, W(3));  \
  sha1_round((t) + 4, b, c, d, e, a, W(4));

}  // namespace

void sha1_compress(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers) {
  const uint8_t* p = static_cast<const uint8_t*>(HashBuffer);
  uint32_t a = CurrentHash[0], b = CurrentHash[1], c = CurrentHash[2], d = CurrentHash[3],
           e = CurrentHash[4];
  for (; nBuffers > 0; --nBuffers, p += 64) {
    uint32_t X[16];
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
#pragma GCC unroll 16
    for (int t = 0; t < 80; t += 5) {
      const uint32_t k = t < 20 ? kSha1K0 : t < 40 ? kSha1K1 : t < 60 ? kSha1K2 : kSha1K3;
#define SHA1_W(i)                                                                         \
  ((t + (i)) < 16 ? (X[(t + (i)) & 15] = blocks::load_be32(p + 4 * ((t + (i)) & 15))) + k \
                  : (X[(t + (i)) & 15] = std::rotl(X[(t + (i) + 13) & 15] ^               \
                                                       X[(t + (i) + 8) & 15] ^            \
                                                       X[(t + (i) + 2) & 15] ^            \
                                                       X[(t + (i)) & 15],                 \
                                                   1)) +                                  \
                        k)
      SHA1_ROUNDS5(t, SHA1_W)
#undef SHA1_W
    }
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    e += e0;
  }
  CurrentHash[0] = a;
  CurrentHash[1] = b;
  CurrentHash[2] = c;
  CurrentHash[3] = d;
  CurrentHash[4] = e;
}

// The vector forms: the message schedule four words at a time in 128-bit
// registers, the rounds in general registers. The same source is compiled once
// for SSSE3 and once for AVX (three-operand encoding).
#pragma GCC push_options
#pragma GCC target("ssse3")
namespace sha1_ssse3 {
#include "core/crypto/block_sha1_vector.inc"
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx")
namespace sha1_avx {
#include "core/crypto/block_sha1_vector.inc"
}
#pragma GCC pop_options

void sha1_compress_ssse3(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers) {
  sha1_ssse3::compress(CurrentHash, HashBuffer, nBuffers);
}

void sha1_compress_avx(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers) {
  sha1_avx::compress(CurrentHash, HashBuffer, nBuffers);
}

}  // namespace zuv
