#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "core/crypto/crypto_bigint.h"
#include "bigint_support.h"
#include "support/eventually.h"

namespace zuv {
namespace {

using testing::code_of;
using testing::differs;
using testing::Mpz;
using testing::of;
using testing::operand;

bool gmp_prime(const BigInt& x) {
  const Mpz m(x);
  return mpz_probab_prime_p(m.v, 40) > 0;
}

// The threads of this process, from /proc.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(BigIntPrimes, SmallDivisorTable) {
  const std::vector<uint32_t>& table = small_divisors();
  ASSERT_EQ(table.size(), 441u);
  EXPECT_EQ(table.front(), 3u);
  EXPECT_EQ(table[166], 997u);
  EXPECT_EQ(table[167], 1003u);
  EXPECT_EQ(table.back(), 2311u);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
}

TEST(BigIntPrimes, GcdAndInverse) {
  struct GcdCase {
    int64_t a, b, gcd;
  };
  // gcd(x, 0) is |x|: the binary loop alone would answer 0.
  for (const GcdCase& c : {GcdCase{0, 12, 12}, {12, 18, 6}, {12, 0, 12}, {-12, 18, 6}, {0, 0, 0}, {17, 5, 1}}) {
    BigInt x;
    x.gcd(of(c.a), of(c.b));
    EXPECT_EQ(x.get_int(), c.gcd) << c.a << ", " << c.b;
  }
  BigInt x;
  x.inv_mod(of(3), of(7));
  EXPECT_EQ(x.get_int(), 5);
  x.inv_mod(of(-3), of(7));
  EXPECT_EQ(x.get_int(), 2);
  // Modulo 1 every value is its own inverse 0 (the loop would not end).
  x.inv_mod(of(5), of(1));
  EXPECT_EQ(x.cmp_int(0), 0);
  EXPECT_EQ(code_of([&] { x.inv_mod(of(2), of(4)); }), -14);
  EXPECT_EQ(code_of([&] { x.inv_mod(of(2), of(0)); }), -4);
  EXPECT_EQ(code_of([&] { x.inv_mod(of(2), of(-5)); }), -4);
}

TEST(BigIntPrimes, IsPrime) {
  struct Case {
    int64_t value;
    bool prime;
  };
  const Case cases[] = {{2311, true}, {2313, false}, {2, true}, {1, false}, {-1, false}, {0, false},
                        {-7, true},   {4, false},    {997, true}, {1003, false},
                        // Above the trial table: Miller–Rabin decides.
                        {2333, true}, {2333 * 2339, false}, {4294967291, true}, {1000003LL * 1000033, false}};
  for (const Case& c : cases) EXPECT_EQ(of(c.value).is_prime(), c.prime) << c.value;

  // Odd values and products of two primes of 64 to 512 bits, as GMP sees them.
  int primes = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    BigInt x = operand(1 + seed % 8, seed);
    x.set_bit(0, 1);
    const bool expected = gmp_prime(x);
    primes += expected;
    EXPECT_EQ(x.is_prime(), expected) << Mpz(x).hex();
  }
  BigInt p, q, n;
  p.gen_prime(160, false, 1, false);
  q.gen_prime(160, false, 1, false);
  n.mul_bn(p, q);
  EXPECT_FALSE(n.is_prime());
}

TEST(BigIntPrimes, RandomValues) {
  for (bool secure : {false, true}) {
    BigInt x;
    for (int i = 0; i < 20; ++i) {
      x.random(64, 1, 1, secure);
      EXPECT_EQ(x.get_bit(63), 1);
      EXPECT_EQ(x.get_bit(0), 1);
      EXPECT_EQ(x.msb(), 64u);
      x.random(130, 3, 2, secure);
      EXPECT_EQ(x.msb(), 130u);
      EXPECT_EQ(x.get_bit(128), 1);
      EXPECT_EQ(x.get_bit(127), 1);
      EXPECT_EQ(x.get_abs() & 3, 3u);
    }
  }
  // Every value of the range comes up, none beyond, for ranges of both
  // kinds (a set bit below the top one, or none).
  for (int64_t range : {1, 2, 6, 9, 17}) {
    std::set<int64_t> seen;
    BigInt x;
    for (int i = 0; i < 400; ++i) {
      x.random_range(of(range), false);
      ASSERT_GE(x.cmp_int(0), 0);
      ASSERT_LT(x.cmp_int(range), 0);
      seen.insert(x.get_int());
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(range)) << range;
  }
}

TEST(BigIntPrimes, FillRandomFromAFunction) {
  BigInt x;
  x.fill_random(3, [](uint8_t* buf, size_t size) {
    for (size_t i = 0; i < size; ++i) buf[i] = static_cast<uint8_t>(i + 1);
  });
  EXPECT_EQ(x.get_int(), 0x030201);
  uint8_t fill = 0xAB;
  x.fill_random(2, [](void* opaque, uint8_t* buf, size_t size) {
    for (size_t i = 0; i < size; ++i) buf[i] = *static_cast<uint8_t*>(opaque);
  }, &fill);
  EXPECT_EQ(x.get_int(), 0xABAB);
  x.fill_random(16, nullptr, nullptr);
  EXPECT_LE(x.msb(), 128u);
  x.fill_random(16, Trng_function_ref());
  EXPECT_LE(x.msb(), 128u);
}

TEST(BigIntPrimes, GenPrime) {
  BigInt x;
  for (int i = 0; i < 10; ++i) {
    x.gen_prime(3, false, 0, false);
    EXPECT_TRUE(x.cmp_int(5) == 0 || x.cmp_int(7) == 0) << x.get_int();
    x.gen_prime(3, true, 0, false);
    EXPECT_EQ(x.get_int(), 7);
  }
  EXPECT_EQ(code_of([&] { x.gen_prime(2, false, 0, false); }), -4);
  EXPECT_EQ(code_of([&] { x.gen_prime(16385, false, 0, false); }), -4);
  // More top bits asked than leave room for the low bit: still odd.
  x.gen_prime(5, false, 4, false);
  EXPECT_EQ(x.get_int(), 31);

  x.gen_prime(192, false, 2, false);
  EXPECT_TRUE(gmp_prime(x));
  EXPECT_EQ(x.msb(), 192u);
  EXPECT_EQ(x.get_bit(190), 1);

  x.gen_prime(48, true, 1, false);
  BigInt y;
  y.shift_r(x, 1);
  EXPECT_TRUE(gmp_prime(x));
  EXPECT_TRUE(gmp_prime(y));
}

TEST(BigIntPrimes, ParallelSearchFindsAPrimeAndEndsItsWorkers) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime starts a thread of its own with the first thread
  // made: counted before, not taken for a worker left over.
  std::thread([] {}).join();
#endif
  const int before = thread_count();
  for (bool dh_flag : {false, true}) {
    BigInt x;
    x.gen_prime(dh_flag ? 64 : 256, dh_flag, 1, true);
    EXPECT_TRUE(gmp_prime(x));
    EXPECT_EQ(x.msb(), dh_flag ? 64u : 256u);
    if (dh_flag) {
      BigInt y;
      y.shift_r(x, 1);
      EXPECT_TRUE(gmp_prime(y));
    }
    // A joined thread leaves the kernel's count a moment after the join.
    EXPECT_TRUE(zuv::testing::eventually([&] { return thread_count() == before; }, std::chrono::seconds(5)))
        << thread_count() << " threads, " << before << " before";
  }
}

}  // namespace
}  // namespace zuv
