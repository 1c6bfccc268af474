// Rational numbers for frame rates and aspect ratios as FFmpeg and ffprobe
// write them ("30000/1001", "16:9", "25").
//
// A value is two 32-bit terms. Reduction and the approximation of a real
// number work with 64-bit terms by continued fractions bounded by a largest
// numerator and denominator; the result is stored in 32 bits.
//
//   TRational r = TRational::FromText("30000/1001");   // 30000/1001, not reduced
//   r.q2d();                                           // 29.97002997...
//   TRational::FromDouble(29.97).ToRationalString();   // "2997/100"
//   TRational::FromText("abc").Empty();                // true: -1/-1
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuv {

struct TRational {
  int32_t num = 0;
  int32_t den = 0;

  constexpr TRational() = default;
  constexpr TRational(int32_t numerator, int32_t denominator) : num(numerator), den(denominator) {}

  // -1/-1: what an unreadable text gives.
  static constexpr TRational EmptyValue() { return {-1, -1}; }

  // Text reading: "" gives the empty value; every "," becomes "." and the
  // first ":" becomes "/". Without "/" the text is a decimal number ("29.97"),
  // approximated with terms up to 2^31 - 1 (an unreadable text and -1 give
  // the empty value). With "/" each side loses its decimal point and takes as
  // many zeros as the other side had decimals ("1.5/2.25" is 1500/2250); an
  // unreadable numerator reads 0, an unreadable denominator 1; no reduction.
  static TRational FromText(std::string_view text);
  // d2q(d, 536870911).
  static TRational FromDouble(double d);

  // Both terms negative.
  bool Empty() const { return num < 0 && den < 0; }
  // den/num.
  TRational Swap() const { return {den, num}; }
  // Not usable as a rate: a term zero or negative.
  bool Zero_or_invalid() const { return num <= 0 || den <= 0; }
  // The ratio scaled by a width and height (products in 32 bits), reduced to
  // terms up to 255: the screen shape of a pixel aspect, and the reverse.
  TRational ToScreenAspect(int32_t width, int32_t height) const;
  TRational ToPixelAspect(int32_t width, int32_t height) const;
  // Empty when a term is 0; otherwise the value approximated with terms up to
  // `max_numdem`, written numerator, `sep`, denominator.
  std::string ToString(std::string_view sep, int32_t max_numdem) const;
  // "" for the empty value, "25" when den is 1, else "30000/1001".
  std::string ToRationalString() const;

  // Sets the best fraction for `d` with terms up to `max`. Not a number,
  // infinities and magnitudes of 2^62 and more give the empty value.
  void d2q(double d, int32_t max);
  // num / den; with den 0: 0 for num 0, else an infinity of num's sign.
  double q2d() const;
  // d2q(q2d(), max).
  void reduce(int32_t max);
  // value × (num × new_basetime.den) / (new_basetime.num × den), the factor
  // a double of 64-bit products, the product rounded half to even.
  int64_t rescale(int64_t value, TRational new_basetime) const;

  // Sets the value to num/den with the sign of the quotient, divided by their
  // greatest common divisor and, when a term exceeds `max`, approximated by
  // continued fractions. True when the result is exact.
  bool rational_reduce(int64_t numerator, int64_t denominator, int64_t max);
  // Greatest common divisor (binary method); either 0 gives the other.
  static int64_t rational_gcd(int64_t a, int64_t b);

  double ToDouble() const { return q2d(); }
  float ToSingle() const { return static_cast<float>(q2d()); }

  // Exact arithmetic: the 64-bit results reduced by their common divisor only.
  friend TRational operator*(TRational a, TRational b);
  friend TRational operator/(TRational a, TRational b);
  friend TRational operator+(TRational a, TRational b);
  friend TRational operator-(TRational a, TRational b);

  // Cross-multiplied in 64 bits: right for positive denominators.
  friend bool operator==(TRational a, TRational b) {
    return int64_t(a.num) * b.den == int64_t(b.num) * a.den;
  }
  friend std::strong_ordering operator<=>(TRational a, TRational b) {
    return int64_t(a.num) * b.den <=> int64_t(b.num) * a.den;
  }
};

// n × r and n ÷ r as doubles: the product in 64 bits, or in 32 bits (with
// wrap-around) for a 32-bit n.
double operator*(int64_t n, TRational r);
double operator/(int64_t n, TRational r);
double operator*(int32_t n, TRational r);
double operator/(int32_t n, TRational r);
// x × r and x ÷ r rounded half to even; a result outside the 64-bit range
// (or not a number) gives the smallest 64-bit integer.
int64_t operator*(double x, TRational r);
int64_t operator/(double x, TRational r);

}  // namespace zuv
