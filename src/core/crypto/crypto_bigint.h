// Signed multi-precision integers on 64-bit limbs, for the signature code:
// arithmetic, Knuth division, Montgomery modular exponentiation, text and
// byte forms, and the number theory of key creation (gcd, inverse, random
// values, primality test, prime search).
//
// A BigInt owns its limb buffer; copies are deep (`assign`), and the buffer
// is overwritten with zeros before it is released. Results go to the value a
// routine is called on (X below); X may be one of the operands unless a
// routine says otherwise. Failures raise EBnError with a negative code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"

namespace zuv {

class TStream;

using bi_uint = uint64_t;
using pbi_uint = uint64_t*;
using pbi_sint = int64_t*;
struct BigInt;
using PBigInt = BigInt*;

// The error codes of EBnError.
inline constexpr int32_t BN_SUCCESS = 0;
inline constexpr int32_t BN_ERR_FILE_IO_ERROR = -2;
inline constexpr int32_t BN_ERR_BAD_INPUT_DATA = -4;
inline constexpr int32_t BN_ERR_INVALID_CHARACTER = -6;
inline constexpr int32_t BN_ERR_BUFFER_TOO_SMALL = -8;
inline constexpr int32_t BN_ERR_NEGATIVE_VALUE = -10;
inline constexpr int32_t BN_ERR_DIVISION_BY_ZERO = -12;
inline constexpr int32_t BN_ERR_NOT_ACCEPTABLE = -14;
inline constexpr int32_t BN_ERR_ALLOC_FAILED = -16;
inline constexpr int32_t BN_ERR_NOT_IMPLEMENTED = -32766;

// The largest value: 10,000 limbs (640,000 bits).
inline constexpr int64_t BN_MAX_LIMBS = 10000;

// "huge integer math error: <text of the code>" ("huge integer math: SUCCESS"
// for 0).
class EBnError : public EZuvException {
public:
  explicit EBnError(int32_t code);
  int32_t err_code() const noexcept { return Ferr_code; }

private:
  int32_t Ferr_code;
};

// The three limb loops every multi-limb sum, difference and product goes
// through.
struct TLimbRoutines {
  // dst[i] += src[i] + carry for i < n; the final carry (0 or 1).
  uint64_t (*add)(uint64_t* dst, const uint64_t* src, int64_t n);
  // dst[i] -= src[i] + borrow for i < n; the final borrow (0 or 1).
  uint64_t (*sub)(uint64_t* dst, const uint64_t* src, int64_t n);
  // dst[0..n) += src[0..n) * b; the carry goes into dst[n] and on upward
  // while it overflows, so dst must have at least n + 1 limbs.
  void (*mul_acc)(const uint64_t* src, uint64_t* dst, int64_t n, uint64_t b);
};
extern const TLimbRoutines limb_routines;

// Fills `buf_size` bytes at `buf` with random bytes.
using Trng_function = void (*)(void* opaque, uint8_t* buf, size_t buf_size);
using Trng_function_ref = std::function<void(uint8_t* buf, size_t buf_size)>;

// The trial divisors of is_prime: the odd primes 3..997, then the numbers
// 1003..2311 prime to 2310.
extern const std::vector<uint32_t>& small_divisors();

struct BigInt {
  int32_t sign = 1;         // +1 or -1
  int64_t nb_limbs = 0;     // allocated limbs
  pbi_uint limbs_ptr = nullptr;  // least significant first

  BigInt() = default;
  BigInt(const BigInt& other) { assign(other); }
  BigInt(BigInt&& other) noexcept { swap(other); }
  BigInt& operator=(const BigInt& other) {
    assign(other);
    return *this;
  }
  BigInt& operator=(BigInt&& other) noexcept {
    swap(other);
    return *this;
  }
  ~BigInt() { free(true); }

  // Zero with no limbs (a buffer held is released, wiped).
  void init();
  // Releases the limbs (overwritten with zeros first when `zeroize`); zero
  // with no limbs afterwards.
  void free(bool zeroize = true);
  // At least `new_size` limbs; new limbs are zero. More than BN_MAX_LIMBS,
  // or no memory, raises -16.
  pbi_uint grow(int64_t new_size);
  pbi_uint grow_bytes(uint64_t nb_bytes);
  pbi_uint grow_bits(uint64_t nb_bits);
  // Room for `nb_bits` bits, every bit from `nb_bits` up cleared.
  void truncate(uint64_t nb_bits);
  // X := Y; X keeps at least one limb.
  void assign(const BigInt& Y);
  // Limbs up to the highest non-zero one (0 for zero).
  int64_t limb_count() const;
  void swap(BigInt& Y) noexcept;
  void lset(int64_t z);
  void lset(uint64_t z);
  // Every limb cleared (at least one); the sign stays.
  void lzero();
  // sign × lowest limb; higher limbs are ignored.
  int64_t get_int() const;
  uint64_t get_abs() const;
  int get_bit(uint64_t pos) const;
  // `val` 0 or 1 (else -4); grows when a bit beyond the limbs is set.
  void set_bit(uint64_t pos, int val);
  // Index of the lowest set bit; 64 × the allocated limbs for zero.
  uint64_t lsb() const;
  // Bit length of the magnitude.
  uint64_t msb() const;
  // Byte length of the magnitude.
  uint64_t size() const;
  // Every allocated limb is zero.
  bool IsEmpty() const;
  // Exactly one limb used and it is 1 (the sign is not looked at).
  bool is_one() const;

  // Text in radix 2..35 (else -4): an optional "-", digits "0"-"9" and
  // letters of either case from 10 up; any other character, or a digit not
  // below the radix, raises -4. An empty text is 0.
  void read_string(std::string_view s, int radix);
  // Upper-case digits, "-" first for a negative value; radix 16 writes whole
  // bytes ("05"; zero is ""), other radices zero as "0".
  void write_string(std::string& s, int radix) const;
  // Stream forms: not provided.
  void read_stream(TStream& stream, bool little_endian);
  void write_stream(TStream& stream, bool little_endian) const;
  // The value of `buflen` bytes; sign +1.
  void read_binary(const void* buf, size_t buflen, bool little_endian);
  // The magnitude into exactly `buflen` bytes, padded with zero bytes;
  // shorter than `size` raises -8.
  void write_binary(void* buf, size_t buflen, bool little_endian) const;
  void read(std::span<const uint8_t> buf, bool little_endian);
  // Exactly `size` bytes (none for zero); the sign is not written.
  void write(std::vector<uint8_t>& buf, bool little_endian) const;
  // Base64 of the big-endian bytes; false (X unchanged) when it does not decode.
  bool read_b64(std::string_view s);

  void shift_l(const BigInt& A, uint64_t count);
  void shift_l(uint64_t count);
  // On the magnitude, the sign kept.
  void shift_r(const BigInt& A, uint64_t count);
  void shift_r(uint64_t count);

  int cmp_abs(const BigInt& Y) const;
  int cmp_bn(const BigInt& Y) const;
  int cmp_int(int64_t z) const;

  void add_abs(const BigInt& A, const BigInt& B);
  // abs(A) − abs(B); abs(A) < abs(B) raises -10.
  void sub_abs(const BigInt& A, const BigInt& B);
  void add_bn(const BigInt& A, const BigInt& B);
  void sub_bn(const BigInt& A, const BigInt& B);
  void add_int(const BigInt& A, int64_t b);
  void sub_int(const BigInt& A, int64_t b);
  void mul_bn(const BigInt& A, const BigInt& B);
  void mul_int(const BigInt& A, uint64_t b);
  // Quotient truncated toward zero; R (when given) gets the remainder, with
  // A's sign. B = 0 raises -12.
  void div_bn(const BigInt& A, const BigInt& B, BigInt* R = nullptr);
  void div_int(const BigInt& A, int64_t b, BigInt* R = nullptr);
  // 0 <= X < B; B < 0 raises -10, B = 0 -12.
  void mod_bn(const BigInt& A, const BigInt& B);
  // X mod b in 0..b-1; b = 0 raises -12, b < 0 -10.
  uint64_t mod_int(int64_t b) const;
  // X := A^exponent; asks for used limbs × exponent limbs up front.
  void pow(const BigInt& A, uint64_t exponent);
  // X := A^E mod N by Montgomery multiplication with a sliding window. N or
  // E negative, or N even, raises -4; N = 0 raises -12. `_RR` caches
  // R² mod N: used when it holds limbs, filled when it holds none. A negative
  // base gives N − (abs(A)^E mod N).
  void exp_mod(const BigInt& A, const BigInt& E, const BigInt& N, BigInt* _RR = nullptr);
  void sqr_bn(const BigInt& a);
  void mul_mod(const BigInt& A, const BigInt& B, const BigInt& N);

  // X := greatest common divisor (non-negative).
  void gcd(const BigInt& A, const BigInt& B);
  // X := A^-1 mod N in 0..N-1; N <= 0 raises -4, no inverse -14.
  void inv_mod(const BigInt& A, const BigInt& N);
  // X := `size` random bytes, little-endian, from the function; without one
  // from a time-seeded generator (first form) or the system's (second form).
  void fill_random(size_t size, const Trng_function_ref& rng_f);
  void fill_random(size_t size, Trng_function rng_f, void* opaque);
  // A value of `bit_size` bits whose `top_bits` highest bits are set, and
  // then its lowest `bottom_bits` bits (below the top ones).
  void random(uint64_t bit_size, uint64_t top_bits, uint64_t bottom_bits, bool secure);
  // Uniform in 0..range-1 (0 when range < 2).
  void random_range(const BigInt& range, bool secure);
  // Trial division, then Miller–Rabin on the magnitude.
  bool is_prime() const;
  // A random prime of `nbits` bits (3..16384, else -4) whose top `msb_set`
  // bits (at least one) are set; with `dh_flag` (X - 1) / 2 is prime too.
  // `multithreaded` searches on one thread per processor.
  void gen_prime(int64_t nbits, bool dh_flag, uint64_t msb_set, bool multithreaded);
};

}  // namespace zuv
