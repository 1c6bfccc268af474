/*
 * Converts texts and real numbers to 32-bit fractions and back, and does arithmetic on them. Real
 * numbers are first scaled to a 64-bit fraction over a power of two, and rational_reduce then
 * shrinks that fraction to the allowed term size. The operators between two fractions and the
 * aspect conversions end in the same function, so sign handling and reduction live in one place.
 * Fractions read from text with a slash bypass it and keep their terms as written.
 */
#include "core/text/utils_rational.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "core/text/exceptions.h"
#include "core/text/format.h"
#include "core/text/utils_text_numbers.h"

namespace zuv {

namespace {

// As the bound of rational_reduce this switches approximation off: the terms are divided by their
// common divisor and nothing more.
constexpr int64_t kExactMax = std::numeric_limits<int64_t>::max();

// The builtin is undefined for 0, so callers must rule out zero first.
int ctz64(int64_t v) { return __builtin_ctzll(static_cast<uint64_t>(v)); }

// Signed 32-bit product with wrap-around.
int32_t mul32(int32_t a, int32_t b) {
  // Signed overflow is undefined in C++, while unsigned multiplication wraps.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Rounded half to even; the smallest 64-bit integer when out of range.
int64_t round_even(double x) {
  const double r = std::nearbyint(x);
  // The upper bound is exclusive because 2^63 is a double but does not fit the integer. Writing
  // the test negated also catches NaN, which fails both comparisons.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal 32-bit integer with an optional sign; false when unreadable.
bool decimal_int32(std::string_view s, int32_t& value) {
  // from_chars accepts a minus sign but no plus, so the plus is removed by hand.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  int32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // Trailing characters and values beyond 32 bits are both rejected, and `value` then keeps what
  // the caller put there.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  value = v;
  return true;
}

// The text without its first ".", and the count of characters after it.
std::string drop_point(std::string_view s, size_t& decimals) {
  // "29.97" gives "2997" with 2 decimals. A second point stays in the text and makes decimal_int32
  // reject it later.
  const size_t dot = s.find('.');
  decimals = dot == std::string_view::npos ? 0 : s.size() - dot - 1;
  if (dot == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, dot));
  out.append(s.substr(dot + 1));
  return out;
}

}  // namespace

int64_t TRational::rational_gcd(int64_t a, int64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  const int za = ctz64(a), zb = ctz64(b);
  const int k = za < zb ? za : zb;
  // With their factors of two removed both numbers are odd, so each difference below is even and
  // loses at least one bit. For 12 and 18 the shared power is 2 and the odd parts are 3 and 9; 9 -
  // 3 = 6 shifts to 3, the two are equal, and 3 shifted back by one gives 6.
  uint64_t u = static_cast<uint64_t>(std::llabs(a >> za));
  uint64_t v = static_cast<uint64_t>(std::llabs(b >> zb));
  while (u != v) {
    if (u > v) std::swap(u, v);
    v -= u;
    v >>= __builtin_ctzll(v);
  }
  return static_cast<int64_t>(u << k);
}

bool TRational::rational_reduce(int64_t numerator, int64_t denominator, int64_t max) {
  // Terms are kept as unsigned 64-bit numbers so that the bounds arithmetic
  // wraps instead of overflowing; they are compared as signed ones.
  struct TTerms {
    int64_t num, den;
  };
  const bool sign = (numerator < 0) != (denominator < 0);
  // Negating as unsigned also works for the smallest 64-bit integer, whose magnitude has no signed
  // form.
  uint64_t n = static_cast<uint64_t>(numerator < 0 ? -static_cast<uint64_t>(numerator) : numerator);
  uint64_t d = static_cast<uint64_t>(denominator < 0 ? -static_cast<uint64_t>(denominator) : denominator);
  const int64_t g = rational_gcd(static_cast<int64_t>(n), static_cast<int64_t>(d));
  if (g != 0) {
    // The divisor can be 2^63, which reads as negative when signed; the unsigned negation restores
    // its magnitude.
    n /= static_cast<uint64_t>(g < 0 ? -static_cast<uint64_t>(g) : g);
    d /= static_cast<uint64_t>(g < 0 ? -static_cast<uint64_t>(g) : g);
  }
  int64_t num64 = static_cast<int64_t>(n), den64 = static_cast<int64_t>(d);
  // Starting terms of the continued fraction, 0/1 and 1/0. Each round forms the next convergent as
  // quotient × a1 + a0.
  TTerms a0{0, 1}, a1{1, 0};
  if (num64 <= max && den64 <= max) {
    a1 = {num64, den64};
    // A zero den64 skips the loop and makes the function report an exact result.
    den64 = 0;
  }
  while (den64 != 0) {
    uint64_t x = static_cast<uint64_t>(num64) / static_cast<uint64_t>(den64);
    const int64_t next_den = static_cast<int64_t>(static_cast<uint64_t>(num64) - static_cast<uint64_t>(den64) * x);
    const int64_t a2n = static_cast<int64_t>(x * static_cast<uint64_t>(a1.num) + static_cast<uint64_t>(a0.num));
    const int64_t a2d = static_cast<int64_t>(x * static_cast<uint64_t>(a1.den) + static_cast<uint64_t>(a0.den));
    if (a2n > max || a2d > max) {
      // The full quotient would exceed the bound, so x is cut to the largest one that keeps both
      // terms within it. The comparison below takes that fraction only if it lies closer than a1.
      // For 30000/1001 with max 255, a0 is 29/1, a1 is 30/1 and x falls from 32 to 7; 450 is not
      // above 971, so 30/1 stays instead of 239/8.
      if (a1.num != 0) x = static_cast<uint64_t>((max - a0.num) / a1.num);
      if (a1.den != 0) {
        const int64_t y = (max - a0.den) / a1.den;
        if (y < 0 || static_cast<uint64_t>(y) < x) x = static_cast<uint64_t>(y);
      }
      const uint64_t lhs =
          static_cast<uint64_t>(den64) * (2 * x * static_cast<uint64_t>(a1.den) + static_cast<uint64_t>(a0.den));
      const uint64_t rhs = static_cast<uint64_t>(num64) * static_cast<uint64_t>(a1.den);
      if (lhs > rhs) {
        a1 = {static_cast<int64_t>(x * static_cast<uint64_t>(a1.num) + static_cast<uint64_t>(a0.num)),
              static_cast<int64_t>(x * static_cast<uint64_t>(a1.den) + static_cast<uint64_t>(a0.den))};
      }
      break;
    }
    a0 = a1;
    a1 = {a2n, a2d};
    num64 = den64;
    den64 = next_den;
  }
  const int64_t common = rational_gcd(a1.num, a1.den);
  // Convergents have no common factor, so this guards an invariant. A divisor of 0 passes, because
  // 0/0 is stored as it is.
  if (common >= 2 || common <= -2) {
    const TRational shown(static_cast<int32_t>(a1.num), static_cast<int32_t>(a1.den));
    ZUV_ASSERT(false, zuv::format("GCD redux failed: %s (%.4f) is not <= 1", shown.ToRationalString(), shown.q2d()));
  }
  // The sign goes to the numerator alone, so -3/-2 becomes 3/2 and 3/-2 becomes -3/2.
  num = static_cast<int32_t>(sign ? -static_cast<uint64_t>(a1.num) : static_cast<uint64_t>(a1.num));
  den = static_cast<int32_t>(a1.den);
  return den64 == 0;
}

void TRational::d2q(double d, int32_t max) {
  // The exponent step needs |d| < 2^62 for a positive shift; NaN and
  // infinities have no fraction.
  if (!std::isfinite(d) || std::fabs(d) >= 4611686018427387904.0) {
    *this = EmptyValue();
    return;
  }
  // The small addend keeps log2 away from zero. e is the exponent of the leading bit, and a scale
  // of 2^(61 - e) keeps the scaled value below 2^62: 29.97 gives e = 4 and a scale of 2^57.
  int e = static_cast<int>(std::log2(std::fabs(d) + 1e-20));
  if (e < 0) e = 0;
  if (e > 61) e = 61;  // log2 may round up just below 2^62
  const int64_t scale = int64_t(1) << (61 - e);
  const int64_t n = static_cast<int64_t>(d * static_cast<double>(scale) + 0.5);
  rational_reduce(n, scale, max);
}

double TRational::q2d() const {
  if (den == 0) {
    if (num == 0) return 0.0;
    return num > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  }
  return static_cast<double>(num) / static_cast<double>(den);
}

// Going through a double means that a nonzero numerator over 0 becomes infinite and ends as the
// empty value, while 0/0 ends as 0/1.
void TRational::reduce(int32_t max) { d2q(q2d(), max); }

int64_t TRational::rescale(int64_t value, TRational new_basetime) const {
  // Widening one factor first keeps each product of two 32-bit terms in range. Moving 48000 from
  // 1/48000 to 1/1000 uses the factor 1000/48000 and gives 1000.
  const double factor = static_cast<double>(int64_t(num) * new_basetime.den) /
                        static_cast<double>(int64_t(new_basetime.num) * den);
  return round_even(static_cast<double>(value) * factor);
}

TRational TRational::ToScreenAspect(int32_t width, int32_t height) const {
  TRational r;
  // Square pixels at 1920 by 1080 give 1920/1080, reduced to 16/9.
  r.rational_reduce(mul32(num, width), mul32(den, height), 255);
  return r;
}

TRational TRational::ToPixelAspect(int32_t width, int32_t height) const {
  TRational r;
  // Width and height trade places here: 16/9 at 720 by 576 gives 9216/6480, reduced to 64/45.
  r.rational_reduce(mul32(num, height), mul32(den, width), 255);
  return r;
}

std::string TRational::ToString(std::string_view sep, int32_t max_numdem) const {
  if (num == 0 || den == 0) return {};
  TRational r;
  r.d2q(q2d(), max_numdem);
  std::string out = std::to_string(r.num);
  out.append(sep);
  out += std::to_string(r.den);
  return out;
}

std::string TRational::ToRationalString() const {
  if (Empty()) return {};
  if (den == 1) return std::to_string(num);
  return std::to_string(num) + "/" + std::to_string(den);
}

TRational TRational::FromText(std::string_view text) {
  if (text.empty()) return EmptyValue();
  std::string s(text);
  for (char& c : s)
    if (c == ',') c = '.';
  // Only the first colon is turned into a slash; a further one stays in its term, which then fails
  // to read.
  if (const size_t colon = s.find(':'); colon != std::string::npos) s[colon] = '/';
  const size_t slash = s.find('/');
  if (slash == std::string::npos) {
    double value = -1;
    // -1 doubles as the failure mark, so whatever a failed read left in `value` is overwritten.
    if (!text_to_float(s, value)) value = -1;
    if (value == -1) return EmptyValue();
    TRational r;
    r.d2q(value, 2147483647);
    return r;
  }
  size_t num_decimals = 0, den_decimals = 0;
  std::string n = drop_point(trim(std::string_view(s).substr(0, slash)), num_decimals);
  std::string d = drop_point(trim(std::string_view(s).substr(slash + 1)), den_decimals);
  // Each side is padded with the other's decimal count, which keeps the ratio: "23.976/1" becomes
  // 23976 over 1000.
  n.append(den_decimals, '0');
  d.append(num_decimals, '0');
  // These defaults survive when a side is unreadable, since decimal_int32 writes only on success.
  TRational r(0, 1);
  decimal_int32(n, r.num);
  decimal_int32(d, r.den);
  return r;
}

TRational TRational::FromDouble(double d) {
  TRational r;
  r.d2q(d, 536870911);
  return r;
}

TRational operator*(TRational a, TRational b) {
  TRational r;
  r.rational_reduce(int64_t(a.num) * b.num, int64_t(a.den) * b.den, kExactMax);
  return r;
}

TRational operator/(TRational a, TRational b) {
  TRational r;
  // Multiplies by the reciprocal. A negative divisor puts a minus into the denominator, which
  // rational_reduce moves up: 1/2 ÷ -1/3 is 3/-2, stored as -3/2.
  r.rational_reduce(int64_t(a.num) * b.den, int64_t(a.den) * b.num, kExactMax);
  return r;
}

TRational operator+(TRational a, TRational b) {
  TRational r;
  // Brings both to the product of the denominators: 1/4 + 1/6 is 10/24, reduced to 5/12.
  r.rational_reduce(int64_t(a.den) * b.num + int64_t(a.num) * b.den, int64_t(a.den) * b.den, kExactMax);
  return r;
}

TRational operator-(TRational a, TRational b) {
  TRational r;
  r.rational_reduce(int64_t(a.num) * b.den - int64_t(a.den) * b.num, int64_t(a.den) * b.den, kExactMax);
  return r;
}

double operator*(int64_t n, TRational r) {
  // The product is complete before the division turns to doubles, so a zero denominator gives an
  // infinity or NaN and not an integer division by zero.
  return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(n) * static_cast<uint64_t>(int64_t(r.num)))) /
         r.den;
}
double operator/(int64_t n, TRational r) {
  return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(n) * static_cast<uint64_t>(int64_t(r.den)))) /
         r.num;
}
// The type of n decides the result: 100000 × 30000/1001 wraps its product to -1294967296 here,
// while a 64-bit n keeps 3000000000.
double operator*(int32_t n, TRational r) { return static_cast<double>(mul32(n, r.num)) / r.den; }
double operator/(int32_t n, TRational r) { return static_cast<double>(mul32(n, r.den)) / r.num; }

// Evaluation runs left to right from the double, so no integer product can overflow; 2.5 × 1/1
// rounds to 2.
int64_t operator*(double x, TRational r) { return round_even(x * r.num / r.den); }
int64_t operator/(double x, TRational r) { return round_even(x * r.den / r.num); }

}  // namespace zuv
