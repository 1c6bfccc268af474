/*
 * Checks BigInt arithmetic in two ways. The first tests use small fixed values to pin down
 * conventions: error codes, text and byte forms, bit numbering, signs and operands that are also
 * the result. The later ones build operands from a limb count and a seed, run the same operation
 * in BigInt and in GMP, and expect `differs` to return an empty string. Expected failures go
 * through `code_of`, which gives the error code for comparison. Each test builds its own values,
 * so their order does not matter.
 */
#include "core/crypto/crypto_bigint.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "bigint_support.h"
#include "support/bytes.h"

namespace zuv {
namespace {

using testing::code_of;
using testing::differs;
using testing::from_hex;
using testing::Mpz;
using testing::of;
using testing::operand;
using testing::spaced_hex;

// Builds operands wider than the 64-bit integers the fixed cases use; the division pairs need
// exact limb patterns, which are easiest to see in hex.
BigInt of_hex(std::string_view hex) {
  BigInt value;
  value.read_string(hex, 16);
  return value;
}

TEST(EBnError, MessagesByCode) {
  struct Case {
    int32_t code;
    const char* message;
  };
  // -3 stands for a code without a text of its own: the message falls back to the general one, but
  // err_code() must still return -3.
  const Case cases[] = {
      {0, "huge integer math: SUCCESS"},
      {-4, "huge integer math error: Bad input parameters."},
      {-12, "huge integer math error: The input argument for division is zero, which is not allowed."},
      {-16, "huge integer math error: Memory allocation failed, out of memory or limit reached."},
      {-32766, "huge integer math error: Feature is not yet implemented."},
      {-3, "huge integer math error: Unknown error."},
  };
  for (const Case& c : cases) {
    const EBnError e(c.code);
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.err_code(), c.code);
  }
}

TEST(BigInt, FailuresRaiseTheirCodes) {
  struct Case {
    const char* what;
    std::function<void()> body;
    int32_t code;
  };
  BigInt x;
  // The lambdas capture x by reference and run later, in the loop below, so x must outlive the
  // table. Limbs have 64 bits, so 10,000 of them hold 640,000 bits and a shift of 1 by 640,001
  // cannot fit. sub_abs ignores signs: 2 and -3 give 2 - 3, which is below zero.
  const Case cases[] = {
      {"grow beyond 10,000 limbs", [&] { x.grow(10001); }, -16},
      {"pow asks for 20,000 limbs", [&] { x.pow(of(3), 20000); }, -16},
      {"shift beyond the limit", [&] { x.shift_l(of(1), 640001); }, -16},
      {"division by zero", [&] { x.div_bn(of(7), of(0)); }, -12},
      {"mod_bn by zero", [&] { x.mod_bn(of(7), of(0)); }, -12},
      {"mod_int by zero", [&] { of(7).mod_int(0); }, -12},
      {"mod_bn by a negative", [&] { x.mod_bn(of(7), of(-2)); }, -10},
      {"mod_int by a negative", [&] { of(7).mod_int(-2); }, -10},
      {"sub_abs below zero", [&] { x.sub_abs(of(2), of(-3)); }, -10},
      {"radix 36", [&] { x.read_string("1", 36); }, -4},
      {"radix 1", [&] { std::string s; of(1).write_string(s, 1); }, -4},
      {"1g in radix 16", [&] { x.read_string("1g", 16); }, -4},
      {"9 in radix 8", [&] { x.read_string("19", 8); }, -4},
      {"a minus sign inside", [&] { x.read_string("1-2", 10); }, -4},
      {"set_bit to 2", [&] { x.set_bit(3, 2); }, -4},
      {"write_binary short", [&] { uint8_t b[1]; of(256).write_binary(b, 1, false); }, -8},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of(c.body), c.code) << c.what;
}

TEST(BigInt, TextForms) {
  struct Case {
    int64_t value;
    int radix;
    const char* text;
  };
  // Radix 16 writes whole bytes, so 5 becomes "05" and zero, having no bytes, becomes an empty
  // string; the other radices write plain digits and "0". The empty text must also read back as
  // zero.
  const Case cases[] = {
      {5, 16, "05"}, {0, 16, ""}, {-255, 16, "-FF"}, {0, 10, "0"}, {-1234567, 10, "-1234567"},
      {35, 35, "10"}, {34, 35, "Y"}, {5, 2, "101"}, {4096, 16, "1000"},
  };
  for (const Case& c : cases) {
    std::string s;
    of(c.value).write_string(s, c.radix);
    EXPECT_EQ(s, c.text) << c.value << " radix " << c.radix;
    BigInt back;
    back.read_string(c.text, c.radix);
    EXPECT_EQ(back.cmp_int(c.value), 0) << c.text;
  }
  BigInt x;
  x.read_string("-ff", 16);
  EXPECT_EQ(x.get_int(), -255);
  x.read_string("", 10);
  EXPECT_EQ(x.cmp_int(0), 0);
  EXPECT_EQ(code_of([&] { x.read_string("z", 35); }), -4);  // "z" is 35, not a digit of radix 35
  // Both letter cases are digits: y and Y are each 34, the highest digit in radix 35.
  x.read_string("yY", 35);
  EXPECT_EQ(x.get_int(), 34 * 35 + 34);
}

TEST(BigInt, LongTextAgainstGmp) {
  const BigInt value = operand(17, 11, true);
  const Mpz ref(value);
  for (int radix : {2, 7, 10, 16, 35}) {
    std::string ours;
    value.write_string(ours, radix);
    // mpz_sizeinbase counts digits alone; the 2 extra characters are for the minus sign and the
    // terminating zero.
    std::vector<char> text(mpz_sizeinbase(ref.v, radix) + 2);
    // A negative radix makes GMP write upper-case digits, as write_string does.
    mpz_get_str(text.data(), -radix, ref.v);
    std::string expected = text.data();
    // The value is negative, so the digit count is size() - 1 and the padding goes in at index 1,
    // after the minus sign. With a positive operand both numbers would have to change.
    if (radix == 16 && (expected.size() - 1) % 2 == 1) expected.insert(1, "0");  // whole bytes
    EXPECT_EQ(ours, expected) << "radix " << radix;
    BigInt back;
    back.read_string(ours, radix);
    EXPECT_EQ(back.cmp_bn(value), 0) << "radix " << radix;
  }
}

TEST(BigInt, ByteForms) {
  BigInt x;
  const uint8_t three[] = {0x01, 0x00, 0x00};
  // The last argument selects the byte order: true takes the first byte as the lowest, false as
  // the highest.
  x.read_binary(three, 3, true);
  EXPECT_EQ(x.get_int(), 1);
  x.read_binary(three, 3, false);
  EXPECT_EQ(x.get_int(), 65536);

  std::vector<uint8_t> block(128, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  x.read(block, false);
  std::vector<uint8_t> out;
  x.write(out, false);
  // Leading zero bytes do not survive a round trip: 128 bytes that start with 00 come back as 127.
  // Code that needs a fixed width has to use write_binary, which pads.
  ASSERT_EQ(out.size(), 127u);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0xFF);
  x.write(out, true);
  EXPECT_EQ(out.back(), 0x01);

  uint8_t four[4];
  // write_binary fills the whole buffer, with the zeros in front for big-endian order and behind
  // for little-endian.
  of(1).write_binary(four, 4, false);
  EXPECT_EQ(spaced_hex(four, 4), "00 00 00 01");
  of(1).write_binary(four, 4, true);
  EXPECT_EQ(spaced_hex(four, 4), "01 00 00 00");
  // `out` still holds 127 bytes here, so this also shows that writing zero empties the vector.
  of(0).write(out, false);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(of(0).size(), 0u);

  // A value read over a larger one keeps no stale limbs.
  x = operand(4, 3);
  x.read(from_hex("0102"), false);
  EXPECT_EQ(x.get_int(), 0x102);
  EXPECT_EQ(x.limb_count(), 1);

  EXPECT_TRUE(x.read_b64("AQAB"));
  EXPECT_EQ(x.get_int(), 65537);
  // A refused text leaves the earlier value in place.
  EXPECT_FALSE(x.read_b64("A*AB"));
  EXPECT_EQ(x.get_int(), 65537);
}

TEST(BigInt, BitsAndLimbs) {
  BigInt x;
  x.grow(2);
  // Without a set bit, lsb() returns the number of bits held, 2 * 64 = 128, while msb() returns 0.
  EXPECT_EQ(x.lsb(), 128u);
  EXPECT_EQ(x.msb(), 0u);
  EXPECT_TRUE(x.IsEmpty());
  EXPECT_EQ(of(1).msb(), 1u);
  EXPECT_TRUE(of(1).is_one());
  EXPECT_TRUE(of(-1).is_one());

  x.set_bit(130, 1);
  // Bit 130 lies in limb 130 / 64 = 2, the third one. lsb() counts positions from 0 and msb() from
  // 1, hence 130 and 131 for the same bit.
  EXPECT_EQ(x.nb_limbs, 3);
  EXPECT_EQ(x.lsb(), 130u);
  EXPECT_EQ(x.msb(), 131u);
  EXPECT_EQ(x.get_bit(130), 1);
  EXPECT_EQ(x.get_bit(100000), 0);
  x.set_bit(5000, 0);  // clearing beyond the limbs does not grow
  EXPECT_EQ(x.nb_limbs, 3);

  x = operand(3, 5);
  x.truncate(70);
  // Bit 69 may happen to be clear, so the length is at most 70 rather than exactly 70.
  EXPECT_LE(x.msb(), 70u);
  // 193 places is more than three limbs hold, so nothing remains, and the zero must carry sign 1.
  x.shift_r(64 * 3 + 1);
  EXPECT_TRUE(x.IsEmpty());
  EXPECT_EQ(x.sign, 1);

  EXPECT_EQ(of(-5).get_int(), -5);
  EXPECT_EQ(of(-5).get_abs(), 5u);
  EXPECT_EQ(BigInt().get_int(), 0);
}

TEST(BigInt, SignedDivisionRules) {
  BigInt q, r;
  // div_bn rounds toward zero, so -7 / 2 is -3 with remainder -1. The mod functions give the
  // non-negative residue instead: -7 = -4 * 2 + 1.
  q.div_bn(of(-7), of(2), &r);
  EXPECT_EQ(q.get_int(), -3);
  EXPECT_EQ(r.get_int(), -1);
  q.mod_bn(of(-7), of(2));
  EXPECT_EQ(q.get_int(), 1);
  EXPECT_EQ(of(-7).mod_int(2), 1u);
  q.div_bn(of(3), of(-7), &r);  // |A| < |B|: quotient 0, remainder A
  EXPECT_EQ(q.get_int(), 0);
  EXPECT_EQ(r.get_int(), 3);
  q.div_int(of(-9), -3, &r);
  EXPECT_EQ(q.get_int(), 3);
  EXPECT_EQ(r.cmp_int(0), 0);
  // A zero remainder has sign 1 even though the dividend was negative.
  EXPECT_EQ(r.sign, 1);
}

TEST(BigInt, ModIntIsExactForWideDivisors) {
  const BigInt value = operand(9, 21, true);
  const Mpz ref(value);
  // The divisors lie on both sides of 2^32, since a remainder for a larger divisor no longer fits
  // in half a limb.
  for (int64_t divisor : {int64_t{3}, int64_t{2}, int64_t{4294967295}, int64_t{4294967311},
                          int64_t{0x7FFFFFFFFFFFFFE7}}) {
    // mpz_fdiv_ui rounds the quotient down, so its remainder is non-negative for this negative
    // value too, as mod_int's is. The cast keeps the wide divisors whole only where unsigned long
    // has 64 bits.
    EXPECT_EQ(value.mod_int(divisor), mpz_fdiv_ui(ref.v, static_cast<unsigned long>(divisor))) << divisor;
  }
}

TEST(BigInt, ExpModEdges) {
  BigInt x;
  x.exp_mod(of(5), of(0), of(7));
  EXPECT_EQ(x.get_int(), 1);
  x.exp_mod(of(9), of(5), of(7));  // A = N + 2 behaves as 2
  EXPECT_EQ(x.get_int(), 32 % 7);
  x.exp_mod(of(12345), of(3), of(1));
  EXPECT_EQ(x.cmp_int(0), 0);
  // Powers that vanish modulo N: the Montgomery product can land on N itself.
  for (const auto& [a, e, n] : {std::tuple{3, 2, 9}, {6, 3, 27}, {15, 5, 225}, {7, 1, 7}}) {
    // For example 6^3 = 216 = 8 * 27. A result left at N instead of 0 is congruent but not
    // reduced, and the comparison with 0 would catch it.
    x.exp_mod(of(a), of(e), of(n));
    EXPECT_EQ(x.cmp_int(0), 0) << a << "^" << e << " mod " << n;
  }
  // (-2)^3 = -8, and -8 + 14 = 6.
  x.exp_mod(of(-2), of(3), of(7));  // N - (2^3 mod 7)
  EXPECT_EQ(x.get_int(), 6);
  EXPECT_EQ(code_of([&] { x.exp_mod(of(2), of(3), of(-7)); }), -4);
  EXPECT_EQ(code_of([&] { x.exp_mod(of(2), of(-3), of(7)); }), -4);
  // Montgomery reduction needs an odd modulus, so 8 is refused as bad input. Zero is even as well
  // but must give the division code, so it has to be told apart before the parity matters.
  EXPECT_EQ(code_of([&] { x.exp_mod(of(2), of(3), of(8)); }), -4);
  EXPECT_EQ(code_of([&] { x.exp_mod(of(2), of(3), of(0)); }), -12);

  // The result may be one of the operands.
  x = of(3);
  x.exp_mod(x, of(4), of(11));
  EXPECT_EQ(x.get_int(), 81 % 11);
  x = of(13);
  // Here the result overwrites the modulus, which the calculation needs until its end: 1024 % 13 =
  // 10 comes out only if N is kept intact or copied first.
  x.exp_mod(of(2), of(10), x);
  EXPECT_EQ(x.get_int(), 1024 % 13);
}

TEST(BigInt, PowAndShifts) {
  BigInt x;
  x.pow(of(-3), 5);
  EXPECT_EQ(x.get_int(), -243);
  x.pow(of(0), 5);
  EXPECT_EQ(x.cmp_int(0), 0);
  x.pow(of(7), 0);
  EXPECT_EQ(x.get_int(), 1);
  x.pow(of(2), 200);
  Mpz ref;
  mpz_ui_pow_ui(ref.v, 2, 200);
  EXPECT_EQ(differs(x, ref.v), "");
  BigInt y;
  y.shift_l(of(1), 200);
  EXPECT_EQ(y.cmp_bn(x), 0);
  // 199 = 3 * 64 + 7, so this shift moves by whole limbs and by bits at once; 2^200 becomes 2.
  y.shift_r(199);
  EXPECT_EQ(y.get_int(), 2);
  y = of(-12);
  y.shift_r(2);
  EXPECT_EQ(y.get_int(), -3);
}

// --- Against GMP over a table of sizes -------------------------------------------

constexpr size_t kSizes[] = {0, 1, 2, 16, 17, 32, 160};

// Keeps the limb count and sign next to the value, so that the tests can skip cases and name the
// pair that failed.
struct TOperand {
  size_t limbs;
  bool negative;
  BigInt value;
};

// Builds one operand per size and sign, with a new seed for each: 7 sizes * 2 signs, less the
// negative zero, gives 13. Callers should keep their seed ranges apart, as 100 and 200 do, or
// operands of equal size would be the same number and quotients trivial.
std::vector<TOperand> table_operands(uint32_t seed) {
  std::vector<TOperand> list;
  for (size_t limbs : kSizes) {
    for (bool negative : {false, true}) {
      if (limbs == 0 && negative) continue;
      list.push_back({limbs, negative, operand(limbs, seed++, negative)});
    }
  }
  return list;
}

// Describes a pair for failure messages, for example "-16 limbs, +2 limbs".
std::string label(const TOperand& a, const TOperand& b) {
  return (a.negative ? "-" : "+") + std::to_string(a.limbs) + " limbs, " + (b.negative ? "-" : "+") +
         std::to_string(b.limbs) + " limbs";
}

TEST(BigIntAgainstGmp, SumsProductsQuotients) {
  const auto as = table_operands(100);
  const auto bs = table_operands(200);
  for (const TOperand& a : as) {
    for (const TOperand& b : bs) {
      const Mpz A(a.value), B(b.value);
      Mpz expected, expected_r;
      BigInt x;

      x.add_bn(a.value, b.value);
      mpz_add(expected.v, A.v, B.v);
      EXPECT_EQ(differs(x, expected.v), "") << "add " << label(a, b);
      x.sub_bn(a.value, b.value);
      mpz_sub(expected.v, A.v, B.v);
      EXPECT_EQ(differs(x, expected.v), "") << "sub " << label(a, b);
      x.mul_bn(a.value, b.value);
      mpz_mul(expected.v, A.v, B.v);
      EXPECT_EQ(differs(x, expected.v), "") << "mul " << label(a, b);

      // In place: the result is also the first operand.
      x = a.value;
      x.sub_bn(x, b.value);
      mpz_sub(expected.v, A.v, B.v);
      EXPECT_EQ(differs(x, expected.v), "") << "sub in place " << label(a, b);
      // This time the second operand is overwritten, so a product that stores limbs before it has
      // finished reading B would show up.
      x = b.value;
      x.mul_bn(a.value, x);
      mpz_mul(expected.v, A.v, B.v);
      EXPECT_EQ(differs(x, expected.v), "") << "mul in place " << label(a, b);

      // Sums, differences and products with zero have been checked by now; division by zero raises
      // an error, so the rest is left out.
      if (b.limbs == 0) continue;
      BigInt r;
      x.div_bn(a.value, b.value, &r);
      // mpz_tdiv_qr truncates toward zero like div_bn. The rounding variant matters, since floor
      // division would differ for operands of opposite sign.
      mpz_tdiv_qr(expected.v, expected_r.v, A.v, B.v);
      EXPECT_EQ(differs(x, expected.v), "") << "quotient " << label(a, b);
      EXPECT_EQ(differs(r, expected_r.v), "") << "remainder " << label(a, b);
      // A = q·B + r with |r| < |B| and r of A's sign.
      BigInt back;
      back.mul_bn(x, b.value);
      back.add_bn(back, r);
      EXPECT_EQ(back.cmp_bn(a.value), 0) << label(a, b);
      EXPECT_LT(r.cmp_abs(b.value), 0) << label(a, b);
      // Zero is exempt because it has sign 1 whatever the sign of A.
      EXPECT_TRUE(r.IsEmpty() || r.sign == a.value.sign) << label(a, b);

      // A negative modulus raises -10 in mod_bn, so only non-negative ones are compared.
      if (!b.negative) {
        x.mod_bn(a.value, b.value);
        mpz_mod(expected.v, A.v, B.v);
        EXPECT_EQ(differs(x, expected.v), "") << "mod " << label(a, b);
      }
    }
  }
}

TEST(BigIntAgainstGmp, DivisionAddBackSteps) {
  // Each pair makes a quotient digit estimate one too large even after its
  // correction from the third limb, so the long division adds the divisor
  // back once.
  const std::pair<const char*, const char*> cases[] = {
      {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE7FFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF"},
      {"FFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFE7FFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFE8000000000000000"},
      {"FFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFE80000000000000000000000000000000",
       "FFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF"},
      {"01800000000000000000000000000000000000000000000001", "80000000000000000000000000000000FFFFFFFFFFFFFFFE"},
  };
  // With 64-bit digits, random operands need the add-back with a chance in the order of 2 in 2^64
  // per quotient digit, so a table of sizes cannot be relied on to reach it; these fixed pairs do.
  for (const auto& [dividend, divisor] : cases) {
    for (bool negative : {false, true}) {
      BigInt A = of_hex(dividend);
      const BigInt B = of_hex(divisor);
      // The sign changes after parsing, so the magnitudes, and with them the digit estimates, stay
      // the same; quotient and remainder both turn negative.
      if (negative) A.sign = -1;
      const Mpz a(A), b(B);
      Mpz q, r;
      mpz_tdiv_qr(q.v, r.v, a.v, b.v);
      BigInt x, rest;
      x.div_bn(A, B, &rest);
      EXPECT_EQ(differs(x, q.v), "") << dividend << " / " << divisor;
      EXPECT_EQ(differs(rest, r.v), "") << dividend << " % " << divisor;
    }
  }
}

TEST(BigIntAgainstGmp, ModularProductsAndPowers) {
  for (size_t n_limbs : {size_t{1}, size_t{2}, size_t{16}, size_t{17}, size_t{32}, size_t{160}}) {
    BigInt N = operand(n_limbs, 300 + static_cast<uint32_t>(n_limbs));
    // exp_mod refuses an even modulus, so the low bit is forced on.
    N.set_bit(0, 1);
    const Mpz mod(N);
    // n_limbs + 3 makes A larger than the modulus, which must then be reduced first, and 0 makes
    // it zero.
    for (size_t a_limbs : {size_t{0}, size_t{1}, n_limbs, n_limbs + 3}) {
      const BigInt A = operand(a_limbs, 400 + static_cast<uint32_t>(a_limbs));
      const BigInt B = operand(n_limbs, 500 + static_cast<uint32_t>(a_limbs), true);
      const Mpz a(A), b(B);
      Mpz expected;
      BigInt x;
      x.mul_mod(A, B, N);
      mpz_mul(expected.v, a.v, b.v);
      mpz_mod(expected.v, expected.v, mod.v);
      EXPECT_EQ(differs(x, expected.v), "") << "mul_mod " << a_limbs << " of " << n_limbs;

      // Full exponents up to 32 limbs, short ones beyond (time).
      const size_t e_full = n_limbs <= 32 ? n_limbs : 1;
      for (size_t e_limbs : {size_t{0}, size_t{1}, e_full}) {
        const BigInt E = operand(e_limbs, 600 + static_cast<uint32_t>(e_limbs));
        const Mpz e(E);
        // R² depends on N, so a cache may be reused for the same modulus only. This one starts
        // empty for each exponent, which makes the first call compute it and the second read it.
        BigInt RR;
        x.exp_mod(A, E, N, &RR);
        mpz_powm(expected.v, a.v, e.v, mod.v);
        EXPECT_EQ(differs(x, expected.v), "") << "exp_mod " << a_limbs << "^" << e_limbs << " mod " << n_limbs;
        // Again with the R² cache filled by the first call.
        x.exp_mod(A, E, N, &RR);
        EXPECT_EQ(differs(x, expected.v), "") << "cached " << a_limbs << "^" << e_limbs << " mod " << n_limbs;
      }
    }
    // Every window width (exponents of 20 to 700 bits).
    const BigInt A = operand(n_limbs, 700);
    const Mpz a(A);
    for (uint64_t bits : {20u, 60u, 200u, 600u, 700u}) {
      // The modulus size does not change in this loop, so 160 limbs leave it on the first pass.
      if (n_limbs > 32) break;
      // 11 limbs are 704 bits, enough for the longest exponent of 700. Cutting to `bits` and then
      // setting bit `bits` - 1 gives exactly that length, which decides the window width.
      BigInt E = operand(11, 800 + static_cast<uint32_t>(bits));
      E.truncate(bits);
      E.set_bit(bits - 1, 1);
      const Mpz e(E);
      Mpz expected;
      BigInt x;
      x.exp_mod(A, E, N);
      mpz_powm(expected.v, a.v, e.v, mod.v);
      EXPECT_EQ(differs(x, expected.v), "") << bits << "-bit exponent mod " << n_limbs << " limbs";
    }
  }
}

TEST(BigIntAgainstGmp, GcdAndInverse) {
  for (size_t a_limbs : {size_t{1}, size_t{2}, size_t{16}, size_t{17}}) {
    for (size_t n_limbs : {size_t{1}, size_t{2}, size_t{16}, size_t{32}}) {
      // The operands of 2 and 16 limbs are negative, so the gcd and the inverse are checked for
      // both signs of A.
      const BigInt A = operand(a_limbs, 900 + static_cast<uint32_t>(a_limbs), a_limbs % 2 == 0);
      BigInt N = operand(n_limbs, 950 + static_cast<uint32_t>(n_limbs));
      const Mpz a(A), n(N);
      Mpz expected;
      BigInt x;
      x.gcd(A, N);
      mpz_gcd(expected.v, a.v, n.v);
      EXPECT_EQ(differs(x, expected.v), "") << "gcd " << a_limbs << ", " << n_limbs;
      // mpz_invert returns 0 when A and N share a factor. Which branch runs depends on the
      // operands, and in the second one inv_mod must raise -14 instead of returning a number.
      if (mpz_invert(expected.v, a.v, n.v) != 0) {
        x.inv_mod(A, N);
        EXPECT_EQ(differs(x, expected.v), "") << "inv_mod " << a_limbs << ", " << n_limbs;
      } else {
        EXPECT_EQ(code_of([&] { x.inv_mod(A, N); }), -14);
      }
    }
  }
}

}  // namespace
}  // namespace zuv
