/*
 * Checks TRational, a fraction of two 32-bit terms used for frame rates, aspect ratios and time
 * bases. It covers reading and writing text, approximating doubles within a bound on the terms,
 * reduction, arithmetic and rescaling. Cases without a usable result have fixed answers, such as
 * the empty value, an infinity or the smallest int64_t, and callers have to know which one
 * applies.
 */
#include "core/text/utils_rational.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zuv {
namespace {

// Compares the terms themselves, because operator== takes 1/2 and 2/4 as equal and would hide a
// missing reduction.
void expect_terms(TRational r, int32_t num, int32_t den, const std::string& what) {
  EXPECT_EQ(r.num, num) << what;
  EXPECT_EQ(r.den, den) << what;
}

TEST(Rational, ReadsFrameRatesAndAspectRatiosFromText) {
  struct TCase {
    const char* text;
    int32_t num, den;
  };
  // Decimals are scaled to whole terms, both by the same factor: 1.5/2.25 times 1000 gives
  // 1500/2250. What can't be read depends on the divider: a single bad or negative number gives
  // -1/-1, while in a pair a bad numerator becomes 0 and a bad denominator 1.
  const TCase cases[] = {
      {"30000/1001", 30000, 1001},
      {"16:9", 16, 9},
      {" 25 / 1 ", 25, 1},
      {"29.97", 2997, 100},
      {"29,97", 2997, 100},
      {"29.97/1", 2997, 100},  // not reduced
      {"1.5/2.25", 1500, 2250},
      {"60/2", 60, 2},
      {"25", 25, 1},
      {"abc", -1, -1},
      {"-1", -1, -1},
      {"nan", -1, -1},
      {"inf", -1, -1},
      {"", -1, -1},
      {"abc/def", 0, 1},
      {"24/x", 24, 1},
      {"99999999999/1", 0, 1},  // beyond 32 bits: unreadable
  };
  for (const TCase& c : cases) expect_terms(TRational::FromText(c.text), c.num, c.den, c.text);
}

TEST(Rational, WritesItselfAsText) {
  EXPECT_EQ(TRational(25, 1).ToRationalString(), "25");
  EXPECT_EQ(TRational(30000, 1001).ToRationalString(), "30000/1001");
  EXPECT_EQ(TRational::EmptyValue().ToRationalString(), "");
  // ToString reduces first, here by 2, and gives an empty text when either term is zero.
  EXPECT_EQ(TRational(32, 18).ToString(":", 255), "16:9");
  EXPECT_EQ(TRational(0, 5).ToString(":", 255), "");
  EXPECT_EQ(TRational(5, 0).ToString(":", 255), "");
}

TEST(Rational, ApproximatesRealsWithBoundedTerms) {
  struct TCase {
    double value;
    int32_t max, num, den;
  };
  // The bound holds for both terms. 29.97 is exactly 2997/100, but under 1001 the numerator is too
  // large, so 989/33 (about 29.9697) is taken. Under 255 even 989 is too large, which leaves 30/1
  // for 30000/1001.
  const TCase cases[] = {
      {0.5, 255, 1, 2},
      {29.97, 2147483647, 2997, 100},
      {29.97, 1001, 989, 33},
      {30000.0 / 1001.0, 255, 30, 1},
      {-0.75, 255, -3, 4},
      {0.0, 255, 0, 1},
      {1e-30, 255, 0, 1},
  };
  for (const TCase& c : cases) {
    TRational r;
    r.d2q(c.value, c.max);
    expect_terms(r, c.num, c.den, std::to_string(c.value) + " within " + std::to_string(c.max));
  }
  expect_terms(TRational::FromDouble(0.25), 1, 4, "from a double");
}

TEST(Rational, ValuesWithoutAFractionGiveTheEmptyValue) {
  // 4611686018427387904 is 2^62, the first magnitude refused here.
  const double cases[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 4611686018427387904.0, -1e300};
  for (const double d : cases) {
    // Starting from 7/7 shows that d2q overwrites the old value instead of leaving it.
    TRational r(7, 7);
    r.d2q(d, 255);
    EXPECT_TRUE(r.Empty()) << d;
  }
  // Just below 2^62 a fraction still exists; its numerator exceeds the bound.
  TRational r;
  // Doubles just below 2^62 lie 512 apart, so subtracting 1024 gives an exact, smaller value;
  // subtracting 1 would round back to 2^62.
  r.d2q(4611686018427387904.0 - 1024.0, 2147483647);
  EXPECT_FALSE(r.Empty());
  EXPECT_EQ(r.den, 1);
}

TEST(Rational, ReducesExactlyOrApproximatesWithinTheBound) {
  TRational r;
  EXPECT_TRUE(r.rational_reduce(6, 4, 255));
  expect_terms(r, 3, 2, "6/4");
  // The result tells whether the fraction is exact. 30000 and 1001 share no factor, so within 255
  // it is approximated and false comes back.
  EXPECT_FALSE(r.rational_reduce(30000, 1001, 255));
  expect_terms(r, 30, 1, "30000/1001 within 255");
  EXPECT_TRUE(r.rational_reduce(-6, 4, 255));
  expect_terms(r, -3, 2, "-6/4");
  EXPECT_TRUE(r.rational_reduce(6, -4, 255));
  // The sign moves to the numerator, so the denominator stays positive.
  expect_terms(r, -3, 2, "6/-4");
  EXPECT_TRUE(r.rational_reduce(0, 7, 255));
  expect_terms(r, 0, 1, "0/7");

  r = TRational(60, 2);
  r.reduce(255);
  expect_terms(r, 30, 1, "60/2 reduced");

  // A zero operand gives the other one, and the sign is dropped.
  EXPECT_EQ(TRational::rational_gcd(0, 5), 5);
  EXPECT_EQ(TRational::rational_gcd(12, 18), 6);
  EXPECT_EQ(TRational::rational_gcd(-12, 18), 6);
  EXPECT_EQ(TRational::rational_gcd(1024, 96), 32);
}

TEST(Rational, ConvertsToDoublesWithInfinitiesForZeroDenominators) {
  EXPECT_DOUBLE_EQ(TRational(30000, 1001).q2d(), 30000.0 / 1001.0);
  EXPECT_EQ(TRational(5, 0).q2d(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(TRational(-5, 0).q2d(), -std::numeric_limits<double>::infinity());
  // 0/0 gives 0, not NaN, so a zero result doesn't prove a valid fraction.
  EXPECT_EQ(TRational(0, 0).q2d(), 0.0);
  EXPECT_FLOAT_EQ(TRational(1, 3).ToSingle(), 1.0f / 3.0f);
}

TEST(Rational, TellsEmptyAndUnusableValues) {
  EXPECT_TRUE(TRational::EmptyValue().Empty());
  EXPECT_FALSE(TRational(-1, 2).Empty());
  EXPECT_TRUE(TRational(0, 1).Zero_or_invalid());
  // A negative denominator counts as unusable.
  EXPECT_TRUE(TRational(25, -1).Zero_or_invalid());
  EXPECT_FALSE(TRational(25, 1).Zero_or_invalid());
  expect_terms(TRational(16, 9).Swap(), 9, 16, "swap");
}

TEST(Rational, ArithmeticIsExactAndComparisonsCrossMultiply) {
  expect_terms(TRational(1, 2) + TRational(1, 3), 5, 6, "sum");
  expect_terms(TRational(1, 2) - TRational(1, 3), 1, 6, "difference");
  expect_terms(TRational(1, 2) * TRational(2, 3), 1, 3, "product");
  // Results come out reduced: 1/2 divided by 1/4 is 4/2, stored as 2/1.
  expect_terms(TRational(1, 2) / TRational(1, 4), 2, 1, "quotient");
  expect_terms(TRational(1, 3) - TRational(1, 2), -1, 6, "negative difference");
  EXPECT_TRUE(TRational(1, 2) == TRational(2, 4));
  EXPECT_TRUE(TRational(1, 3) < TRational(1, 2));
  EXPECT_TRUE(TRational(30000, 1001) > TRational(29, 1));
  EXPECT_TRUE(TRational(25, 1) >= TRational(50, 2));
}

TEST(Rational, ScalesIntegersAndDoubles) {
  // The left operand's type picks the result: integers give an unrounded double, doubles give a
  // rounded int64_t.
  EXPECT_DOUBLE_EQ(int64_t(10) * TRational(3, 4), 7.5);
  EXPECT_DOUBLE_EQ(int64_t(10) / TRational(3, 4), 10.0 * 4 / 3);
  EXPECT_DOUBLE_EQ(int32_t(10) * TRational(3, 4), 7.5);
  EXPECT_DOUBLE_EQ(int32_t(10) / TRational(4, 3), 7.5);
  // Rounded half to even.
  EXPECT_EQ(2.5 * TRational(1, 1), 2);
  EXPECT_EQ(3.5 * TRational(1, 1), 4);
  EXPECT_EQ(5.0 / TRational(2, 1), 2);
  // The product is infinite and fits no int64_t, so the smallest value stands for it.
  EXPECT_EQ(1.0 * TRational(1, 0), std::numeric_limits<int64_t>::min());
}

TEST(Rational, RescalesTimestampsBetweenTimeBases) {
  // The object is the source time base, the argument the target: 90000 ticks of 1/90000 are one
  // second, or 1000 ticks of 1/1000.
  EXPECT_EQ(TRational(1, 90000).rescale(90000, TRational(1, 1000)), 1000);
  EXPECT_EQ(TRational(1, 2).rescale(5, TRational(1, 1)), 2);  // 2.5 to even
  EXPECT_EQ(TRational(1, 2).rescale(7, TRational(1, 1)), 4);  // 3.5 to even
}

TEST(Rational, GivesScreenAndPixelShapes) {
  // Screen shape is pixel shape times width over height. ToPixelAspect goes back: 16/9 * 1080/1440
  // = 4/3.
  expect_terms(TRational(1, 1).ToScreenAspect(1920, 1080), 16, 9, "square pixels in full HD");
  expect_terms(TRational(16, 9).ToPixelAspect(1440, 1080), 4, 3, "anamorphic pixels");
}

}  // namespace
}  // namespace zuv
