// RIPEMD-128 and RIPEMD-160 compression: two parallel lines of steps over
// little-endian message words. The loops run over constant tables and are
// unrolled completely by the compiler.
#include "core/crypto/block_bytes.h"
#include "core/crypto/hash_algorithms.h"

namespace zuv {

namespace {

// The message word that each left step reads. Every run of 16 entries is a permutation of 0 to 15,
// so a round uses each word once: step 16, the first of round 1, reads word 7. The 128-bit form
// stops after 64 entries.
constexpr uint8_t kOrderLeft[80] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
    10, 6, 15, 3,  12, 0,  9,  5,  2,  14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
    2, 7, 0,  6,  13, 11, 5,  12, 1,  9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
    14, 5, 6,  2,  4,  0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
constexpr uint8_t kOrderRight[80] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7,
    0,  13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,  15, 5,  1,  3,  7,  14, 6,  9,
    11, 8,  12, 2, 10, 0,  4,  13, 8,  6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13,
    9,  7,  10, 14, 12, 15, 10, 4,  1,  5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
// Rotation counts go by step, not by message word: step 16 rotates by 7 because of its place,
// whichever word it adds.
constexpr uint8_t kShiftLeft[80] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
    11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
    14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
    8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t kShiftRight[80] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
    12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
    12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
    12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

// The five boolean functions, by number 0..4.
[[gnu::always_inline]] inline uint32_t f(int n, uint32_t x, uint32_t y, uint32_t z) {
  switch (n) {
    case 0: return x ^ y ^ z;
    // A bitwise choice: y where x has a 1, z where it has a 0. Case 3 chooses the same way between
    // x and y, steered by z.
    case 1: return z ^ (x & (y ^ z));
    case 2: return (x | ~y) ^ z;
    case 3: return y ^ (z & (x ^ y));
    default: return x ^ (y | ~z);
  }
}

constexpr uint32_t kLeft[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t kRight160[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};
// The four-round form needs its own table because the zero belongs to the last round, which is
// round 3 here and round 4 above.
constexpr uint32_t kRight128[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

}  // namespace

// Folds nBuffers consecutive 64-byte blocks into the five state words in place; a count of zero or
// less leaves them alone. Both lines start from the same state and meet only after step 79.
void rmd160_compress(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers) {
  const uint8_t* p = static_cast<const uint8_t*>(HashBuffer);
  for (; nBuffers > 0; --nBuffers, p += 64) {
    uint32_t X[16];
    for (int i = 0; i < 16; ++i) X[i] = blocks::load_le32(p + 4 * i);
    uint32_t a = CurrentHash[0], b = CurrentHash[1], c = CurrentHash[2], d = CurrentHash[3],
             e = CurrentHash[4];
    uint32_t a2 = a, b2 = b, c2 = c, d2 = d, e2 = e;
#pragma GCC unroll 80
    for (int j = 0; j < 80; ++j) {
      const int round = j / 16;
      // The new word must be complete before the shuffle below, since it reads all five old ones.
      uint32_t t = std::rotl(a + f(round, b, c, d) + X[kOrderLeft[j]] + kLeft[round], kShiftLeft[j]) + e;
      a = e;
      e = d;
      d = std::rotl(c, 10);
      c = b;
      b = t;
      // The right line takes the functions in reverse: round 0 uses function 4 and round 4 uses
      // function 0.
      t = std::rotl(a2 + f(4 - round, b2, c2, d2) + X[kOrderRight[j]] + kRight160[round], kShiftRight[j]) + e2;
      a2 = e2;
      e2 = d2;
      d2 = std::rotl(c2, 10);
      c2 = b2;
      b2 = t;
    }
    // Each new state word is the sum of an old one, a left one and a right one, all from different
    // positions. The sum for word 0 waits in t because word 4 still needs the old CurrentHash[0].
    const uint32_t t = CurrentHash[1] + c + d2;
    CurrentHash[1] = CurrentHash[2] + d + e2;
    CurrentHash[2] = CurrentHash[3] + e + a2;
    CurrentHash[3] = CurrentHash[4] + a + b2;
    CurrentHash[4] = CurrentHash[0] + b + c2;
    CurrentHash[0] = t;
  }
}

// The same scheme with four state words and 64 steps: no fifth word is added after the rotation,
// and c moves on without the turn by 10.
void rmd128_compress(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers) {
  const uint8_t* p = static_cast<const uint8_t*>(HashBuffer);
  for (; nBuffers > 0; --nBuffers, p += 64) {
    uint32_t X[16];
    for (int i = 0; i < 16; ++i) X[i] = blocks::load_le32(p + 4 * i);
    uint32_t a = CurrentHash[0], b = CurrentHash[1], c = CurrentHash[2], d = CurrentHash[3];
    uint32_t a2 = a, b2 = b, c2 = c, d2 = d;
#pragma GCC unroll 64
    for (int j = 0; j < 64; ++j) {
      const int round = j / 16;
      uint32_t t = std::rotl(a + f(round, b, c, d) + X[kOrderLeft[j]] + kLeft[round], kShiftLeft[j]);
      a = d;
      d = c;
      c = b;
      b = t;
      // With four rounds the reversal counts from 3, so round 0 takes function 3, round 3 takes
      // the plain xor, and function 4 is not used.
      t = std::rotl(a2 + f(3 - round, b2, c2, d2) + X[kOrderRight[j]] + kRight128[round], kShiftRight[j]);
      a2 = d2;
      d2 = c2;
      c2 = b2;
      b2 = t;
    }
    const uint32_t t = CurrentHash[1] + c + d2;
    CurrentHash[1] = CurrentHash[2] + d + a2;
    CurrentHash[2] = CurrentHash[3] + a + b2;
    CurrentHash[3] = CurrentHash[0] + b + c2;
    CurrentHash[0] = t;
  }
}

}  // namespace zuv
