// The number theory of key creation: gcd, inverse, random values, the
// primality test and the prime search.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "core/crypto/crypto_bigint.h"
#include "core/crypto/crypto_random.h"

namespace zuv {

namespace {

// Entries from the second loop may be composite, such as 1003 = 17 × 59. They cannot mislead
// is_prime, because a multiple of one is already rejected at its smallest prime factor.
std::vector<uint32_t> make_small_divisors() {
  std::vector<uint32_t> list;
  for (uint32_t p = 3; p < 1000; p += 2) {
    bool prime = true;
    for (uint32_t d = 3; d * d <= p; d += 2) prime = prime && p % d != 0;
    if (prime) list.push_back(p);
  }
  for (uint32_t v = 1003; v <= 2311; ++v) {
    if (v % 2 && v % 3 && v % 5 && v % 7 && v % 11) list.push_back(v);
  }
  return list;
}

std::unique_ptr<TRng> new_generator(bool secure) {
  if (secure) return std::make_unique<TSecure_Rng>();
  return std::make_unique<TWELL44497_Rng>();
}

// Miller–Rabin rounds by bit length.
int prime_trials(uint64_t bits) {
  // The first threshold met decides: 1024 bits gets 3 rounds, 2048 bits 2. A longer random
  // composite is less likely to survive a round, so fewer are needed.
  if (bits >= 1300) return 2;
  if (bits >= 850) return 3;
  if (bits >= 650) return 4;
  if (bits >= 350) return 8;
  if (bits >= 250) return 12;
  if (bits >= 150) return 18;
  return 27;
}

// A candidate of the prime search: prime, and with `dh_flag` (X - 1) / 2 odd
// and prime too.
bool qualifies(const BigInt& X, bool dh_flag) {
  if (!dh_flag) return X.is_prime();
  BigInt Y;
  Y.shift_r(X, 1);
  // The parity test is cheap and comes first, dropping X = 1 (mod 4) before any primality test: X
  // = 13 gives Y = 6.
  return (Y.get_abs() & 1) != 0 && Y.is_prime() && X.is_prime();
}

constexpr int kSearchCandidates = 200001;

}  // namespace

const std::vector<uint32_t>& small_divisors() {
  // Initialization of a function-local static is thread-safe, which matters because the workers of
  // gen_prime can get here at the same time.
  static const std::vector<uint32_t> list = make_small_divisors();
  return list;
}

void BigInt::gcd(const BigInt& A, const BigInt& B) {
  // gcd(A, 0) is abs(A): the binary loop below would answer 0.
  if (A.limb_count() == 0 || B.limb_count() == 0) {
    BigInt other;
    other.assign(A.limb_count() == 0 ? B : A);
    other.sign = 1;
    assign(other);
    return;
  }
  BigInt TA, TB;
  TA.assign(A);
  TB.assign(B);
  // The shared power of two is taken out here and put back at the end. For 12 and 18, lz = 1
  // leaves 6 and 9; the loop makes them 3 and 9, then 3 and 3, then 0 and 3, and the final shift
  // gives 6.
  const uint64_t lz = std::min(TA.lsb(), TB.lsb());
  TA.shift_r(lz);
  TB.shift_r(lz);
  TA.sign = TB.sign = 1;
  while (TA.limb_count() != 0) {
    TA.shift_r(TA.lsb());
    TB.shift_r(TB.lsb());
    if (TA.cmp_bn(TB) >= 0) {
      // Both values are odd here, so the difference is even and halving it loses no common factor.
      // TB is never zero, since it only shrinks while larger than TA.
      TA.sub_abs(TA, TB);
      TA.shift_r(1);
    } else {
      TB.sub_abs(TB, TA);
      TB.shift_r(1);
    }
  }
  TB.shift_l(lz);
  assign(TB);
}

void BigInt::inv_mod(const BigInt& A, const BigInt& N) {
  if (N.cmp_int(0) <= 0) throw EBnError(BN_ERR_BAD_INPUT_DATA);
  BigInt G;
  G.gcd(A, N);
  if (G.cmp_int(1) != 0) throw EBnError(BN_ERR_NOT_ACCEPTABLE);
  // Modulo 1 every value is 0, its own inverse; the loop below would not end.
  if (N.cmp_int(1) == 0) {
    lset(int64_t{0});
    return;
  }
  // Extended binary gcd: TU = U1·TA + U2·TB and TV = V1·TA + V2·TB hold throughout. TU ends at 0
  // and TV at 1, so V1 is the inverse up to a multiple of N. For 3 modulo 7 it ends with V1 = 5,
  // and 3·5 = 15 = 1 (mod 7).
  BigInt TA, TU, U1, U2, TB, TV, V1, V2;
  TA.mod_bn(A, N);
  TU.assign(TA);
  TB.assign(N);
  TV.assign(N);
  U1.lset(int64_t{1});
  U2.lset(int64_t{0});
  V1.lset(int64_t{0});
  V2.lset(int64_t{1});
  // Halves T while it is even, keeping X1·A + X2·N = T (mod N) exact.
  const auto halve = [&](BigInt& T, BigInt& X1, BigInt& X2) {
    // T must not be zero, or this would never end; the gcd check and the exit test of the main
    // loop ensure that.
    while ((T.get_abs() & 1) == 0) {
      T.shift_r(1);
      // Adding TB to X1 and subtracting TA from X2 cancels out in the sum and makes both even, so
      // the shifts below divide exactly.
      if ((X1.get_abs() & 1) != 0 || (X2.get_abs() & 1) != 0) {
        X1.add_bn(X1, TB);
        X2.sub_bn(X2, TA);
      }
      X1.shift_r(1);
      X2.shift_r(1);
    }
  };
  do {
    halve(TU, U1, U2);
    halve(TV, V1, V2);
    if (TU.cmp_bn(TV) >= 0) {
      TU.sub_bn(TU, TV);
      U1.sub_bn(U1, V1);
      U2.sub_bn(U2, V2);
    } else {
      TV.sub_bn(TV, TU);
      V1.sub_bn(V1, U1);
      V2.sub_bn(V2, U2);
    }
  } while (TU.limb_count() != 0);
  while (V1.cmp_int(0) < 0) V1.add_bn(V1, N);
  while (V1.cmp_bn(N) >= 0) V1.sub_bn(V1, N);
  assign(V1);
}

void BigInt::fill_random(size_t size, const Trng_function_ref& rng_f) {
  grow_bytes(size);
  lset(int64_t{0});
  // Taken only after grow_bytes, which may replace the buffer.
  auto* bytes = reinterpret_cast<uint8_t*>(limbs_ptr);
  if (rng_f) {
    rng_f(bytes, size);
  } else {
    TWELL44497_Rng rng;
    rng.get_buffer(bytes, size, true);
  }
}

void BigInt::fill_random(size_t size, Trng_function rng_f, void* opaque) {
  grow_bytes(size);
  lset(int64_t{0});
  auto* bytes = reinterpret_cast<uint8_t*>(limbs_ptr);
  if (rng_f) {
    rng_f(opaque, bytes, size);
  } else {
    TSecure_Rng rng;
    rng.get_buffer(bytes, size, true);
  }
}

void BigInt::random(uint64_t bit_size, uint64_t top_bits, uint64_t bottom_bits, bool secure) {
  grow_bits(bit_size);
  lset(int64_t{0});
  new_generator(secure)->get_buffer(limbs_ptr, (bit_size + 7) / 8, true);
  // Whole bytes were drawn, so surplus bits go: 12 bits take 2 bytes, and the upper 4 bits are
  // cleared.
  truncate(bit_size);
  const uint64_t top = std::min(top_bits, bit_size);
  for (uint64_t i = 0; i < top; ++i) set_bit(bit_size - 1 - i, 1);
  const uint64_t room = bit_size > top ? bit_size - top - 1 : 0;
  for (uint64_t i = 0; i < std::min(bottom_bits, room); ++i) set_bit(i, 1);
}

void BigInt::random_range(const BigInt& range, bool secure) {
  const uint64_t b = range.msb();
  if (b <= 1) {
    lset(int64_t{0});
    return;
  }
  // True when range is at least 5/4 of its top power of two, so a b-bit draw is accepted at least
  // five times in eight.
  const bool high = range.get_bit(b - 2) != 0 || (b >= 3 && range.get_bit(b - 3) != 0);
  if (high) {
    do {
      random(b, 0, 0, secure);
    } while (cmp_abs(range) >= 0);
  } else {
    do {
      // One extra bit keeps redraws rare for a range just above a power of two. Draws below
      // 3·range are folded back, three per result, so the outcome stays uniform: for range 8,
      // 0..23 are kept and 24..31 redrawn.
      random(b + 1, 0, 0, secure);
      if (cmp_abs(range) >= 0) sub_abs(*this, range);
      if (cmp_abs(range) >= 0) sub_abs(*this, range);
    } while (cmp_abs(range) >= 0);
  }
}

bool BigInt::is_prime() const {
  BigInt X;
  X.assign(*this);
  X.sign = 1;
  if (X.cmp_int(1) <= 0) return false;
  if (X.cmp_int(2) == 0) return true;
  if ((X.get_abs() & 1) == 0) return false;

  for (const uint32_t d : small_divisors()) {
    // No smaller divisor was found, so an X that is at most d is prime.
    if (X.cmp_int(d) <= 0) return true;
    if (X.mod_int(d) == 0) return false;
  }

  BigInt W, R, A, range, RR;
  W.sub_int(X, 1);
  const uint64_t s = W.lsb();
  R.shift_r(W, s);
  range.sub_int(W, 2);
  const int trials = prime_trials(X.msb());
  for (int t = 0; t < trials; ++t) {
    // Yields 0..X-4, so the base after adding 2 lies in 2..X-2, leaving out the trivial 1 and X-1.
    A.random_range(range, false);
    A.add_int(A, 2);
    A.exp_mod(A, R, X, &RR);
    if (A.cmp_int(1) == 0 || A.cmp_bn(W) == 0) continue;
    // At most s - 1 squarings look for X - 1. Reaching 1 first proves X composite, as no later
    // square can differ from 1.
    for (uint64_t j = 1; j < s && A.cmp_bn(W) != 0; ++j) {
      A.mul_mod(A, A, X);
      if (A.cmp_int(1) == 0) break;
    }
    if (A.cmp_bn(W) != 0) return false;
  }
  return true;
}

void BigInt::gen_prime(int64_t nbits, bool dh_flag, uint64_t msb_set, bool multithreaded) {
  if (nbits < 3 || nbits > 16384) throw EBnError(BN_ERR_BAD_INPUT_DATA);
  const uint64_t t = msb_set == 0 ? 1 : msb_set;
  const auto bits = static_cast<uint64_t>(nbits);
  // A step of 4 keeps X mod 4 fixed; with dh_flag only starts of 3 (mod 4) can succeed, and others
  // lead to a new draw.
  const int64_t step = dh_flag ? 4 : 2;

  if (!multithreaded) {
    for (;;) {
      random(bits, t, 1, true);
      // Still needed after random, which sets no bottom bit when the top bits leave too little
      // room, as with 3 bits and t = 2.
      set_bit(0, 1);
      for (int k = 0; k < kSearchCandidates; ++k) {
        if (qualifies(*this, dh_flag)) return;
        add_int(*this, step);
      }
    }
  }

  // One worker per processor, each on its own stretch of candidates 4 apart;
  // the first find stops the others.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  // With 8 workers and no dh_flag the stride is 125000, so worker i starts 500000·i above the base
  // and the stretches do not overlap.
  const int64_t stride = (dh_flag ? 100000 : 1000000) / static_cast<int64_t>(workers);
  std::mutex sync;
  for (;;) {
    random(bits, t, 1, true);
    set_bit(0, 1);
    std::atomic<bool> stop{false};
    bool bFound = false;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
      threads.emplace_back([&, i] {
        try {
          BigInt C;
          {
            // A quick winner may already be writing to this value. A worker that copies the result
            // instead of the base finds stop set and tests nothing.
            std::lock_guard lock(sync);
            C.assign(*this);
          }
          C.add_int(C, static_cast<int64_t>(i) * stride * 4);
          for (int64_t k = 0; k < stride && !stop.load(); ++k) {
            if (qualifies(C, dh_flag)) {
              std::lock_guard lock(sync);
              if (!stop.load()) {
                stop.store(true);
                bFound = true;
                assign(C);
              }
              return;
            }
            C.add_int(C, 4);
          }
        } catch (...) {
          // An exception leaving a thread would terminate the process, so the first is kept and
          // rethrown after the joins.
          std::lock_guard lock(sync);
          if (!failure) failure = std::current_exception();
          stop.store(true);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
    if (bFound) return;
  }
}

}  // namespace zuv
