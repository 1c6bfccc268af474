// The SHA-256 and SHA-512 block function in general registers, written once
// over the word size (private to core/crypto).
#pragma once

#include <cstdint>

namespace zuv::sha2 {

// Eight rounds from WK(i), i = 0..7, with the names a..h back where they
// started. ROUND(a, b, c, d, e, f, g, h, wk) changes d and h; each next round
// takes the names rotated by one.
#define ZUV_SHA2_ROUNDS8(ROUND, WK)  \
  ROUND(a, b, c, d, e, f, g, h, WK(0)); \
  ROUND(h, a, b, c, d, e, f, g, WK(1)); \
  ROUND(g, h, a, b, c, d, e, f, WK(2)); \
  ROUND(f, g, h, a, b, c, d, e, WK(3)); \
  ROUND(e, f, g, h, a, b, c, d, WK(4)); \
  ROUND(d, e, f, g, h, a, b, c, WK(5)); \
  ROUND(c, d, e, f, g, h, a, b, WK(6)); \
  ROUND(b, c, d, e, f, g, h, a, WK(7));

// The chaining of the block functions: runs `rounds(p, a, b, c, d, e, f, g,
// h)` on each block of sixteen words at p, with a..h passed by reference, and
// adds the block's result into the hash value. GCC inlines no function built
// for a wider target into this template by itself, so a caller whose rounds
// carry a target pragma is [[gnu::flatten]], which inlines both here.
template <class W, class Rounds>
inline void for_each_block(W* CurrentHash, const void* HashBuffer, int32_t nBuffers, Rounds&& rounds) {
  const uint8_t* p = static_cast<const uint8_t*>(HashBuffer);
  W a = CurrentHash[0], b = CurrentHash[1], c = CurrentHash[2], d = CurrentHash[3], e = CurrentHash[4],
    f = CurrentHash[5], g = CurrentHash[6], h = CurrentHash[7];
  for (; nBuffers > 0; --nBuffers, p += 16 * sizeof(W)) {
    const W a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;
    rounds(p, a, b, c, d, e, f, g, h);
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    e += e0;
    f += f0;
    g += g0;
    h += h0;
  }
  CurrentHash[0] = a;
  CurrentHash[1] = b;
  CurrentHash[2] = c;
  CurrentHash[3] = d;
  CurrentHash[4] = e;
  CurrentHash[5] = f;
  CurrentHash[6] = g;
  CurrentHash[7] = h;
}

// The block function over `Words`, which gives
//   word           uint32_t or uint64_t; a block is sixteen words
//   kRounds        64 or 80
//   K              the round constants
//   load(p)        one big-endian word
//   sigma0, sigma1 the schedule functions
//   round(a, b, c, d, e, f, g, h, wk)  one round, changing d and h
// The schedule keeps the last sixteen words in a ring and runs inside the
// rounds, eight at a time.
template <class Words>
[[gnu::flatten]] inline void compress(typename Words::word* CurrentHash, const void* HashBuffer, int32_t nBuffers) {
  using W = typename Words::word;
  const auto rounds = [](const uint8_t* p, W& a, W& b, W& c, W& d, W& e, W& f, W& g, W& h) {
    W X[16];
#pragma GCC unroll 10
    for (int t = 0; t < Words::kRounds; t += 8) {
#define ZUV_SHA2_W(i)                                                                                \
  (((t + (i)) < 16 ? (X[(t + (i)) & 15] = Words::load(p + sizeof(W) * ((t + (i)) & 15)))             \
                   : (X[(t + (i)) & 15] += Words::sigma1(X[(t + (i) + 14) & 15]) + X[(t + (i) + 9) & 15] + \
                                           Words::sigma0(X[(t + (i) + 1) & 15]))) +                  \
   Words::K[t + (i)])
      ZUV_SHA2_ROUNDS8(Words::round, ZUV_SHA2_W)
#undef ZUV_SHA2_W
    }
  };
  for_each_block(CurrentHash, HashBuffer, nBuffers, rounds);
}

}  // namespace zuv::sha2
