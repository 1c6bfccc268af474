/*
 * Does arithmetic on signed integers of any length, held as a sign and a heap array of 64-bit
 * limbs, least significant first. nb_limbs is the capacity, not the length: limbs above the value
 * are kept zero, and limb_count finds the used ones. Signed sums choose between adding and
 * subtracting magnitudes, products add up one row per limb, and remainders come from the long
 * division in div_bn. Modular powers run on Montgomery products instead, which need an odd
 * modulus. Failures are thrown as EBnError.
 */
#include "core/crypto/crypto_bigint.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/text/encodings.h"

namespace zuv {

namespace {

using u128 = unsigned __int128;

std::string_view bn_error_text(int32_t code) {
  switch (code) {
    case BN_SUCCESS: return "SUCCESS";
    case BN_ERR_FILE_IO_ERROR: return "An error occurred while reading from or writing to a file or stream.";
    case BN_ERR_BAD_INPUT_DATA: return "Bad input parameters.";
    case BN_ERR_INVALID_CHARACTER: return "There is an invalid character in the digit string.";
    case BN_ERR_BUFFER_TOO_SMALL: return "The buffer is too small to write to.";
    case BN_ERR_NEGATIVE_VALUE: return "The input arguments are negative or result in illegal output.";
    case BN_ERR_DIVISION_BY_ZERO: return "The input argument for division is zero, which is not allowed.";
    case BN_ERR_NOT_ACCEPTABLE: return "The input arguments are not acceptable.";
    case BN_ERR_ALLOC_FAILED: return "Memory allocation failed, out of memory or limit reached.";
    case BN_ERR_NOT_IMPLEMENTED: return "Feature is not yet implemented.";
    default: return "Unknown error.";
  }
}

std::string bn_error_message(int32_t code) {
  std::string text = code == BN_SUCCESS ? "huge integer math: " : "huge integer math error: ";
  text += bn_error_text(code);
  return text;
}

// --- The limb loops, unrolled by eight with a one-limb tail.

uint64_t limbs_add(uint64_t* dst, const uint64_t* src, int64_t n) {
  // The carry is 0 or 1, and the last one is returned for the caller to place: the loop itself
  // never touches a limb beyond n.
  uint64_t c = 0;
  int64_t i = 0;
#define ZUV_ADD_STEP(k)                                            \
  {                                                                \
    const u128 t = static_cast<u128>(dst[i + k]) + src[i + k] + c; \
    dst[i + k] = static_cast<uint64_t>(t);                         \
    c = static_cast<uint64_t>(t >> 64);                            \
  }
  // With n = 11 this loop handles eight limbs and the tail the other three; the tail passes 0 as
  // the step offset because i itself moves.
  for (; i + 8 <= n; i += 8) {
    ZUV_ADD_STEP(0) ZUV_ADD_STEP(1) ZUV_ADD_STEP(2) ZUV_ADD_STEP(3)
    ZUV_ADD_STEP(4) ZUV_ADD_STEP(5) ZUV_ADD_STEP(6) ZUV_ADD_STEP(7)
  }
  for (; i < n; ++i) ZUV_ADD_STEP(0)
#undef ZUV_ADD_STEP
  return c;
}

uint64_t limbs_sub(uint64_t* dst, const uint64_t* src, int64_t n) {
  // A negative difference wraps in 128 bits and sets the upper half, whose low bit is the borrow.
  // A returned 1 means src was larger, and dst then holds the difference plus 2^(64n).
  uint64_t b = 0;
  int64_t i = 0;
#define ZUV_SUB_STEP(k)                                            \
  {                                                                \
    const u128 t = static_cast<u128>(dst[i + k]) - src[i + k] - b; \
    dst[i + k] = static_cast<uint64_t>(t);                         \
    b = static_cast<uint64_t>(t >> 64) & 1;                        \
  }
  for (; i + 8 <= n; i += 8) {
    ZUV_SUB_STEP(0) ZUV_SUB_STEP(1) ZUV_SUB_STEP(2) ZUV_SUB_STEP(3)
    ZUV_SUB_STEP(4) ZUV_SUB_STEP(5) ZUV_SUB_STEP(6) ZUV_SUB_STEP(7)
  }
  for (; i < n; ++i) ZUV_SUB_STEP(0)
#undef ZUV_SUB_STEP
  return b;
}

void limbs_mul_acc(const uint64_t* src, uint64_t* dst, int64_t n, uint64_t b) {
  // Adds src·b to dst. The 128-bit step cannot overflow: (2^64-1)² + 2(2^64-1) is exactly 2^128-1.
  // The last carry goes to dst[n] and ripples on from there without a bound, so dst needs at least
  // n + 1 limbs and enough room for the sum. dst[n] is touched even when the carry is 0.
  uint64_t c = 0;
  int64_t i = 0;
#define ZUV_MAC_STEP(k)                                                \
  {                                                                    \
    const u128 t = static_cast<u128>(src[i + k]) * b + dst[i + k] + c; \
    dst[i + k] = static_cast<uint64_t>(t);                             \
    c = static_cast<uint64_t>(t >> 64);                                \
  }
  for (; i + 8 <= n; i += 8) {
    ZUV_MAC_STEP(0) ZUV_MAC_STEP(1) ZUV_MAC_STEP(2) ZUV_MAC_STEP(3)
    ZUV_MAC_STEP(4) ZUV_MAC_STEP(5) ZUV_MAC_STEP(6) ZUV_MAC_STEP(7)
  }
  for (; i < n; ++i) ZUV_MAC_STEP(0)
#undef ZUV_MAC_STEP
  dst += n;
  *dst += c;
  while (*dst < c) {  // the addition overflowed
    c = 1;
    ++dst;
    *dst += c;
  }
}

void wipe_limbs(uint64_t* p, int64_t n) {
  // explicit_bzero is used since a plain memset just before a free may be optimised away.
  if (p && n > 0) ::explicit_bzero(p, static_cast<size_t>(n) * sizeof(uint64_t));
}

// A one-limb operand on the stack, for the routines that take a 64-bit one.
class TOneLimb {
public:
  // value_ points at the member limb_ instead of heap memory. That is why copying is deleted, and
  // why a value made here must not be grown or freed.
  TOneLimb(uint64_t magnitude, int32_t sign) : limb_(magnitude) {
    value_.sign = sign;
    value_.nb_limbs = 1;
    value_.limbs_ptr = &limb_;
  }
  static TOneLimb of_signed(int64_t z) {
    // Negating as unsigned also covers the smallest int64_t, whose magnitude 2^63 has no positive
    // int64_t.
    return {z < 0 ? 0 - static_cast<uint64_t>(z) : static_cast<uint64_t>(z), z < 0 ? -1 : 1};
  }
  TOneLimb(const TOneLimb&) = delete;
  TOneLimb& operator=(const TOneLimb&) = delete;
  ~TOneLimb() {
    // Detaches the limb before value_ is destroyed, so that its clean-up finds no stack address to
    // free.
    value_.limbs_ptr = nullptr;
    value_.nb_limbs = 0;
  }
  const BigInt& value() const { return value_; }

private:
  uint64_t limb_;
  BigInt value_;
};

// Signed comparison of two limb strings of `na` and `nb` used limbs.
int cmp_signed(const uint64_t* a, int64_t na, int32_t sa, const uint64_t* b, int64_t nb, int32_t sb) {
  // Zero has no used limbs, so two zeros are equal whatever their signs. The length tests below
  // rely on both counts leaving out zero top limbs: the longer number then has the larger
  // magnitude, and its sign alone decides.
  if (na == 0 && nb == 0) return 0;
  if (na > nb) return sa;
  if (nb > na) return -sb;
  if (sa > 0 && sb < 0) return 1;
  if (sb > 0 && sa < 0) return -1;
  for (int64_t i = na; i > 0; --i) {
    if (a[i - 1] > b[i - 1]) return sa;
    if (a[i - 1] < b[i - 1]) return -sa;
  }
  return 0;
}

int64_t used_limbs(const uint64_t* p, int64_t n) {
  while (n > 0 && p[n - 1] == 0) --n;
  return n;
}

// -N^-1 mod 2^64 for an odd N.
uint64_t montgomery_init(const BigInt& N) {
  const uint64_t m0 = N.limbs_ptr[0];
  // Newton iteration for the inverse of m0. The start value is right in the low 4 bits, and each
  // of the four rounds doubles that: 8, 16, 32, 64. For m0 = 3 it is 3 + 8 = 11, and 3·11 = 33 is
  // 1 mod 16. An even m0 has no inverse.
  uint64_t x = m0;
  x += ((m0 + 2) & 4) << 1;
  for (int i = 0; i < 4; ++i) x *= 2 - m0 * x;
  return ~x + 1;
}

// A := A·B·R^-1 mod N with R = 2^(64n), n the used limbs of N. A has at least
// n + 1 limbs, T at least 2(n + 1). The final subtraction is made either on
// the result or on the scratch value T, so both outcomes cost the same.
void montgomery_mul(BigInt& A, const BigInt& B, const BigInt& N, int64_t n, uint64_t mm, BigInt& T) {
  std::memset(T.limbs_ptr, 0, static_cast<size_t>(T.nb_limbs) * sizeof(uint64_t));
  const int64_t m = std::min(B.limb_count(), n);
  const uint64_t b0 = m > 0 ? B.limbs_ptr[0] : 0;
  uint64_t* d = T.limbs_ptr;
  // A is only read in this loop and first written by the copy after it, so A and B may be the same
  // number, as they are when squaring.
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t u0 = A.limbs_ptr[i];
    // u1 is chosen so that adding u0·B and u1·N makes the lowest limb zero modulo 2^64. Moving d
    // up by one limb then divides by 2^64 exactly; n rounds give the factor R^-1.
    const uint64_t u1 = (d[0] + u0 * b0) * mm;
    limb_routines.mul_acc(B.limbs_ptr, d, m, u0);
    limb_routines.mul_acc(N.limbs_ptr, d, n, u1);
    *d++ = u0;
    // In the last round this is T's limb 2n + 1, the reason T needs 2(n + 1) limbs.
    d[n + 1] = 0;
  }
  std::memcpy(A.limbs_ptr, d, static_cast<size_t>(n + 1) * sizeof(uint64_t));
  if (A.cmp_abs(N) >= 0) {
    // The subtraction covers n limbs, so its borrow has to come out of limb n.
    A.limbs_ptr[n] -= limb_routines.sub(A.limbs_ptr, N.limbs_ptr, n);
  } else {
    limb_routines.sub(T.limbs_ptr, A.limbs_ptr, n);
  }
}

void montgomery_red(BigInt& A, const BigInt& N, int64_t n, uint64_t mm, BigInt& T) {
  // Multiplying by 1 leaves only the factor R^-1, which takes A out of Montgomery form.
  const TOneLimb one(1, 1);
  montgomery_mul(A, one.value(), N, n, mm, T);
}

// Gives up to 35 whatever the radix, so callers must still compare the digit with their own radix.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

void check_radix(int radix) {
  if (radix < 2 || radix > 35) throw EBnError(BN_ERR_BAD_INPUT_DATA);
}

}  // namespace

const TLimbRoutines limb_routines{limbs_add, limbs_sub, limbs_mul_acc};

EBnError::EBnError(int32_t code) : EZuvException(bn_error_message(code)), Ferr_code(code) {}

// --- Storage ------------------------------------------------------------------

void BigInt::init() { free(true); }

// Leaves a usable zero with no storage, so a second call does nothing more.
void BigInt::free(bool zeroize) {
  if (limbs_ptr) {
    if (zeroize) wipe_limbs(limbs_ptr, nb_limbs);
    std::free(limbs_ptr);
  }
  sign = 1;
  nb_limbs = 0;
  limbs_ptr = nullptr;
}

pbi_uint BigInt::grow(int64_t new_size) {
  // Both throws come before any change, so a failed growth leaves the number as it was.
  if (new_size > BN_MAX_LIMBS) throw EBnError(BN_ERR_ALLOC_FAILED);
  if (nb_limbs < new_size) {
    // calloc makes the new upper limbs zero, which keeps the value unchanged. The old block is
    // wiped before its release, and pointers taken into it earlier are dead after this call.
    // Capacity is never reduced.
    auto* p = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(new_size), sizeof(uint64_t)));
    if (!p) throw EBnError(BN_ERR_ALLOC_FAILED);
    if (limbs_ptr) {
      std::memcpy(p, limbs_ptr, static_cast<size_t>(nb_limbs) * sizeof(uint64_t));
      wipe_limbs(limbs_ptr, nb_limbs);
      std::free(limbs_ptr);
    }
    nb_limbs = new_size;
    limbs_ptr = p;
  }
  return limbs_ptr;
}

pbi_uint BigInt::grow_bytes(uint64_t nb_bytes) {
  // Rounds up without adding to nb_bytes first, which could wrap: 17 bytes give 2 + 1 = 3 limbs.
  const uint64_t limbs = nb_bytes / 8 + (nb_bytes % 8 != 0);
  if (limbs > static_cast<uint64_t>(BN_MAX_LIMBS)) throw EBnError(BN_ERR_ALLOC_FAILED);
  return grow(static_cast<int64_t>(limbs));
}

pbi_uint BigInt::grow_bits(uint64_t nb_bits) {
  const uint64_t limbs = nb_bits / 64 + (nb_bits % 64 != 0);
  if (limbs > static_cast<uint64_t>(BN_MAX_LIMBS)) throw EBnError(BN_ERR_ALLOC_FAILED);
  return grow(static_cast<int64_t>(limbs));
}

void BigInt::truncate(uint64_t nb_bits) {
  grow_bits(nb_bits);
  const auto first = static_cast<int64_t>(nb_bits / 64);
  if (first >= nb_limbs) return;
  // Keeps the low nb_bits bits of the magnitude. For 70 bits, first is 1 and bit is 6, so limb 1
  // is masked with 0x3F and the limbs from 2 up are cleared. A multiple of 64 needs no mask and
  // clears from `first` itself.
  const unsigned bit = nb_bits % 64;
  int64_t clear_from = first;
  if (bit != 0) {
    limbs_ptr[first] &= (uint64_t{1} << bit) - 1;
    clear_from = first + 1;
  }
  for (int64_t i = clear_from; i < nb_limbs; ++i) limbs_ptr[i] = 0;
}

void BigInt::assign(const BigInt& Y) {
  if (&Y == this) return;
  const int64_t n = Y.limb_count();
  // Only the used limbs count here, so a large spare capacity of Y is not passed on. At least one
  // limb is kept, so limbs_ptr[0] can be read even for zero.
  grow(std::max<int64_t>(n, 1));
  sign = Y.sign;
  if (n > 0) std::memcpy(limbs_ptr, Y.limbs_ptr, static_cast<size_t>(n) * sizeof(uint64_t));
  for (int64_t i = n; i < nb_limbs; ++i) limbs_ptr[i] = 0;
}

int64_t BigInt::limb_count() const { return used_limbs(limbs_ptr, nb_limbs); }

void BigInt::swap(BigInt& Y) noexcept {
  std::swap(sign, Y.sign);
  std::swap(nb_limbs, Y.nb_limbs);
  std::swap(limbs_ptr, Y.limbs_ptr);
}

void BigInt::lset(int64_t z) {
  grow(1);
  // Clears the whole capacity without shrinking it; callers such as mul_bn and pow grow first and
  // then rely on these zero limbs.
  std::memset(limbs_ptr, 0, static_cast<size_t>(nb_limbs) * sizeof(uint64_t));
  limbs_ptr[0] = z < 0 ? 0 - static_cast<uint64_t>(z) : static_cast<uint64_t>(z);
  sign = z < 0 ? -1 : 1;
}

void BigInt::lset(uint64_t z) {
  grow(1);
  std::memset(limbs_ptr, 0, static_cast<size_t>(nb_limbs) * sizeof(uint64_t));
  limbs_ptr[0] = z;
  sign = 1;
}

void BigInt::lzero() {
  grow(1);
  std::memset(limbs_ptr, 0, static_cast<size_t>(nb_limbs) * sizeof(uint64_t));
}

int64_t BigInt::get_int() const {
  if (nb_limbs == 0) return 0;
  // Only the lowest limb counts: larger numbers are cut to their low 64 bits, negated for a
  // negative sign.
  const uint64_t v = sign < 0 ? 0 - limbs_ptr[0] : limbs_ptr[0];
  return static_cast<int64_t>(v);
}

uint64_t BigInt::get_abs() const { return nb_limbs == 0 ? 0 : limbs_ptr[0]; }

int BigInt::get_bit(uint64_t pos) const {
  if (pos / 64 >= static_cast<uint64_t>(nb_limbs)) return 0;
  return static_cast<int>((limbs_ptr[pos / 64] >> (pos % 64)) & 1);
}

void BigInt::set_bit(uint64_t pos, int val) {
  if (val != 0 && val != 1) throw EBnError(BN_ERR_BAD_INPUT_DATA);
  const uint64_t off = pos / 64;
  if (off >= static_cast<uint64_t>(nb_limbs)) {
    // Bits above the capacity already read as 0, so clearing one needs no storage. Setting bit 130
    // grows to 3 limbs and sets bit 2 of limb 2.
    if (val == 0) return;
    if (off >= static_cast<uint64_t>(BN_MAX_LIMBS)) throw EBnError(BN_ERR_ALLOC_FAILED);
    grow(static_cast<int64_t>(off) + 1);
  }
  const uint64_t mask = uint64_t{1} << (pos % 64);
  limbs_ptr[off] = (limbs_ptr[off] & ~mask) | (val ? mask : 0);
}

uint64_t BigInt::lsb() const {
  for (int64_t i = 0; i < nb_limbs; ++i) {
    if (limbs_ptr[i] != 0) return static_cast<uint64_t>(i) * 64 + static_cast<uint64_t>(__builtin_ctzll(limbs_ptr[i]));
  }
  // Zero has no set bit and gives the capacity in bits, so the result for zero depends on storage.
  return static_cast<uint64_t>(nb_limbs) * 64;
}

uint64_t BigInt::msb() const {
  const int64_t n = limb_count();
  if (n == 0) return 0;
  // The position counts from 1, which makes it the bit length: 1 gives 1, 256 gives 9, and zero
  // gives 0 above.
  return static_cast<uint64_t>(n - 1) * 64 + 64 - static_cast<uint64_t>(__builtin_clzll(limbs_ptr[n - 1]));
}

uint64_t BigInt::size() const { return (msb() + 7) / 8; }

bool BigInt::IsEmpty() const { return limb_count() == 0; }

bool BigInt::is_one() const { return limb_count() == 1 && limbs_ptr[0] == 1; }

// --- Text ------------------------------------------------------------------------

void BigInt::read_string(std::string_view s, int radix) {
  check_radix(radix);
  const bool negative = !s.empty() && s[0] == '-';
  const size_t first = negative ? 1 : 0;
  if (radix == 16) {
    grow_bits((s.size() - first) * 4);
    lset(int64_t{0});
    uint64_t j = 0;
    // Runs from the last digit, with j counting digits from the least significant one. Sixteen
    // digits fill a limb, so j = 17 goes to limb 1 at shift 4. The OR relies on the limbs having
    // been cleared.
    for (size_t i = s.size(); i > first; --i, ++j) {
      const int d = digit_value(s[i - 1]);
      if (d < 0 || d >= radix) throw EBnError(BN_ERR_BAD_INPUT_DATA);
      limbs_ptr[j / 16] |= static_cast<uint64_t>(d) << ((j % 16) * 4);
    }
  } else {
    lset(int64_t{0});
    BigInt T;
    for (size_t i = first; i < s.size(); ++i) {
      const int d = digit_value(s[i]);
      if (d < 0 || d >= radix) throw EBnError(BN_ERR_BAD_INPUT_DATA);
      // Multiplies what has been read by the radix and adds the digit: "255" in base 10 goes 2,
      // 25, 255. An invalid digit throws with the part read so far left in the number.
      T.mul_int(*this, static_cast<uint64_t>(radix));
      add_int(T, d);
    }
  }
  // A minus sign before zero is dropped.
  sign = negative && limb_count() != 0 ? -1 : 1;
}

void BigInt::write_string(std::string& s, int radix) const {
  check_radix(radix);
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  s.clear();
  const int64_t n = limb_count();
  if (sign < 0 && n != 0) s += '-';
  if (radix == 16) {
    bool leading = true;
    for (int64_t i = n; i > 0; --i) {
      for (int k = 7; k >= 0; --k) {
        const auto byte = static_cast<unsigned>((limbs_ptr[i - 1] >> (k * 8)) & 0xFF);
        // Leading zeros are skipped by the byte, so the digits always come in pairs: 0xABC is
        // written as "0ABC". Zero gives no digits in base 16, while the other bases write "0".
        if (byte == 0 && leading) continue;
        leading = false;
        s += kDigits[byte >> 4];
        s += kDigits[byte & 15];
      }
    }
    return;
  }
  if (n == 0) {
    s += '0';
    return;
  }
  BigInt T;
  T.assign(*this);
  // mod_int turns a negative remainder into radix minus r, so the digits must be taken from the
  // magnitude.
  T.sign = 1;
  std::string digits;
  while (T.limb_count() != 0) {
    // Each division yields the lowest remaining digit, so they collect in reverse and are turned
    // round at the end.
    const uint64_t r = T.mod_int(radix);
    T.div_int(T, radix);
    digits += kDigits[r];
  }
  s.append(digits.rbegin(), digits.rend());
}

void BigInt::read_stream(TStream&, bool) { ZUV_ASSERT(false, "ToDo"); }

void BigInt::write_stream(TStream&, bool) const { ZUV_ASSERT(false, "ToDo"); }

// --- Bytes -------------------------------------------------------------------------

void BigInt::read_binary(const void* buf, size_t buflen, bool little_endian) {
  const auto* p = static_cast<const uint8_t*>(buf);
  if (!little_endian) {
    // Stripping the leading zeros keeps padded input from growing the number more than its value
    // needs.
    while (buflen > 0 && *p == 0) {
      ++p;
      --buflen;
    }
  }
  grow_bytes(std::max<size_t>(buflen, 1));
  std::memset(limbs_ptr, 0, static_cast<size_t>(nb_limbs) * sizeof(uint64_t));
  for (size_t i = 0; i < buflen; ++i) {
    // i counts from the least significant byte in both orders, so the limb placement below is the
    // same for either.
    const uint8_t byte = little_endian ? p[i] : p[buflen - 1 - i];
    limbs_ptr[i / 8] |= static_cast<uint64_t>(byte) << ((i % 8) * 8);
  }
  sign = 1;
}

void BigInt::write_binary(void* buf, size_t buflen, bool little_endian) const {
  const uint64_t n = size();
  // Only the magnitude is written. A longer buffer is padded with zeros on the most significant
  // side: 0x0102 in 4 big-endian bytes is 00 00 01 02.
  if (buflen < n) throw EBnError(BN_ERR_BUFFER_TOO_SMALL);
  auto* p = static_cast<uint8_t*>(buf);
  if (buflen) std::memset(p, 0, buflen);
  for (uint64_t i = 0; i < n; ++i) {
    const auto byte = static_cast<uint8_t>(limbs_ptr[i / 8] >> ((i % 8) * 8));
    if (little_endian) {
      p[i] = byte;
    } else {
      p[buflen - 1 - i] = byte;
    }
  }
}

void BigInt::read(std::span<const uint8_t> buf, bool little_endian) {
  read_binary(buf.data(), buf.size(), little_endian);
}

void BigInt::write(std::vector<uint8_t>& buf, bool little_endian) const {
  buf.assign(size(), 0);
  write_binary(buf.data(), buf.size(), little_endian);
}

bool BigInt::read_b64(std::string_view s) {
  std::vector<uint8_t> bytes;
  if (!base64_decode_str(s, bytes)) return false;
  read(bytes, false);
  ::explicit_bzero(bytes.data(), bytes.size());
  return true;
}

// --- Shifts ---------------------------------------------------------------------

void BigInt::shift_l(const BigInt& A, uint64_t count) {
  assign(A);
  shift_l(count);
}

void BigInt::shift_l(uint64_t count) {
  if (count > static_cast<uint64_t>(BN_MAX_LIMBS) * 64) throw EBnError(BN_ERR_ALLOC_FAILED);
  const uint64_t v0 = count / 64;
  const unsigned t1 = count % 64;
  // Room is needed only for the bits the shifted value really uses, so spare capacity is taken up
  // before any growth.
  const uint64_t bits = msb() + count;
  if (static_cast<uint64_t>(nb_limbs) * 64 < bits) grow_bits(bits);
  const int64_t n = nb_limbs;
  if (v0 > 0) {
    // Goes from the top down because source and target overlap; the other way would overwrite
    // limbs not yet moved. A shift by 70 moves by 1 limb here and by 6 bits below.
    for (int64_t i = n; i > static_cast<int64_t>(v0); --i) limbs_ptr[i - 1] = limbs_ptr[i - 1 - static_cast<int64_t>(v0)];
    for (int64_t i = std::min<int64_t>(static_cast<int64_t>(v0), n); i > 0; --i) limbs_ptr[i - 1] = 0;
  }
  // Zero is left out because the carry would then need a shift by 64, which is undefined.
  if (t1 > 0) {
    uint64_t carry = 0;
    for (int64_t i = static_cast<int64_t>(v0); i < n; ++i) {
      const uint64_t r = limbs_ptr[i] >> (64 - t1);
      limbs_ptr[i] = (limbs_ptr[i] << t1) | carry;
      carry = r;
    }
  }
}

void BigInt::shift_r(const BigInt& A, uint64_t count) {
  assign(A);
  shift_r(count);
}

void BigInt::shift_r(uint64_t count) {
  const uint64_t v0 = count / 64;
  const unsigned v1 = count % 64;
  if (count > static_cast<uint64_t>(nb_limbs) * 64) {
    lset(int64_t{0});
    return;
  }
  const int64_t n = nb_limbs;
  if (v0 > 0) {
    // The reverse of shift_l, lowest limb first for the same overlap reason. The magnitude is
    // shifted and the sign kept, so -5 shifted by 1 gives -2, not -3.
    for (int64_t i = 0; i < n - static_cast<int64_t>(v0); ++i) limbs_ptr[i] = limbs_ptr[i + static_cast<int64_t>(v0)];
    for (int64_t i = std::max<int64_t>(n - static_cast<int64_t>(v0), 0); i < n; ++i) limbs_ptr[i] = 0;
  }
  if (v1 > 0) {
    uint64_t carry = 0;
    for (int64_t i = n; i > 0; --i) {
      const uint64_t r = limbs_ptr[i - 1] << (64 - v1);
      limbs_ptr[i - 1] = (limbs_ptr[i - 1] >> v1) | carry;
      carry = r;
    }
  }
}

// --- Comparisons -------------------------------------------------------------------

int BigInt::cmp_abs(const BigInt& Y) const {
  const int64_t i = limb_count();
  const int64_t j = Y.limb_count();
  return cmp_signed(limbs_ptr, i, 1, Y.limbs_ptr, j, 1);
}

int BigInt::cmp_bn(const BigInt& Y) const {
  return cmp_signed(limbs_ptr, limb_count(), sign, Y.limbs_ptr, Y.limb_count(), Y.sign);
}

int BigInt::cmp_int(int64_t z) const {
  const uint64_t magnitude = z < 0 ? 0 - static_cast<uint64_t>(z) : static_cast<uint64_t>(z);
  // The comparison yields 0 or 1, which is just the used limb count of the magnitude.
  return cmp_signed(limbs_ptr, limb_count(), sign, &magnitude, magnitude != 0, z < 0 ? -1 : 1);
}

// --- Sums and differences ----------------------------------------------------------

void BigInt::add_abs(const BigInt& A, const BigInt& B) {
  // When this object is B the operands trade places, so the assign below cannot overwrite the one
  // still to be added. If all three are the same number, the limb loop still works because it
  // reads each limb before writing it.
  const BigInt& a = this == &B ? B : A;
  const BigInt& b = this == &B ? A : B;
  if (this != &a) assign(a);
  sign = 1;
  const int64_t j = b.limb_count();
  grow(std::max<int64_t>(j, 1));
  uint64_t carry = limb_routines.add(limbs_ptr, b.limbs_ptr, j);
  for (int64_t i = j; carry != 0; ++i) {
    // A carry out of the top limb adds one: 2^64-1 plus 1 leaves limb 0 at 0 and puts 1 into a new
    // limb 1.
    if (i >= nb_limbs) grow(i + 1);
    limbs_ptr[i] += carry;
    carry = limbs_ptr[i] == 0 ? 1 : 0;
  }
}

void BigInt::sub_abs(const BigInt& A, const BigInt& B) {
  if (A.cmp_abs(B) < 0) throw EBnError(BN_ERR_NEGATIVE_VALUE);
  BigInt copy;
  const BigInt* b = &B;
  if (this == &B) {
    // Copied first, since the assign of A below would overwrite B.
    copy.assign(B);
    b = &copy;
  }
  if (this != &A) assign(A);
  sign = 1;
  const int64_t n = b->limb_count();
  uint64_t borrow = limb_routines.sub(limbs_ptr, b->limbs_ptr, n);
  // Needs no bound: |A| >= |B| was checked above, so some higher limb is non-zero and stops the
  // borrow.
  for (int64_t i = n; borrow != 0; ++i) {
    const uint64_t old = limbs_ptr[i];
    limbs_ptr[i] = old - 1;
    borrow = old == 0 ? 1 : 0;
  }
}

void BigInt::add_bn(const BigInt& A, const BigInt& B) {
  // Saved now because this object may be A, and add_abs and sub_abs set the sign to 1.
  const int32_t s = A.sign;
  if (A.sign * B.sign < 0) {
    if (A.cmp_abs(B) >= 0) {
      sub_abs(A, B);
      sign = s;
    } else {
      // The larger magnitude gives the sign: 5 + (-8) computes 8 - 5 = 3 and stores -3.
      sub_abs(B, A);
      sign = -s;
    }
  } else {
    add_abs(A, B);
    sign = s;
  }
}

void BigInt::sub_bn(const BigInt& A, const BigInt& B) {
  const int32_t s = A.sign;
  // Mirrors add_bn: equal signs subtract magnitudes, so 5 - 8 gives -3, and different signs add
  // them, so -5 - 8 gives -13.
  if (A.sign * B.sign > 0) {
    if (A.cmp_abs(B) >= 0) {
      sub_abs(A, B);
      sign = s;
    } else {
      sub_abs(B, A);
      sign = -s;
    }
  } else {
    add_abs(A, B);
    sign = s;
  }
}

// The temporary limb lives until the end of the full expression, which covers the whole call.
void BigInt::add_int(const BigInt& A, int64_t b) { add_bn(A, TOneLimb::of_signed(b).value()); }

void BigInt::sub_int(const BigInt& A, int64_t b) { sub_bn(A, TOneLimb::of_signed(b).value()); }

// --- Products ------------------------------------------------------------------------

void BigInt::mul_bn(const BigInt& A, const BigInt& B) {
  BigInt copy_a, copy_b;
  const BigInt* a = &A;
  const BigInt* b = &B;
  if (this == &A) {
    copy_a.assign(A);
    a = &copy_a;
  }
  if (this == &B) {
    if (&A == &B) {
      // When a number is multiplied by itself in place, one copy serves as both operands.
      b = a;
    } else {
      copy_b.assign(B);
      b = &copy_b;
    }
  }
  const int64_t i = a->limb_count();
  const int64_t j = b->limb_count();
  // A product of i and j limbs fits in i + j, which also leaves room for the carry limb of each
  // row. Growth must come before lset, which clears the limbs that the rows are added to.
  grow(std::max<int64_t>(i + j, 1));
  lset(int64_t{0});
  if (i > 0) {
    for (int64_t k = j; k > 0; --k) limb_routines.mul_acc(a->limbs_ptr, limbs_ptr + k - 1, i, b->limbs_ptr[k - 1]);
  }
  sign = i == 0 ? 1 : a->sign * b->sign;
}

void BigInt::mul_int(const BigInt& A, uint64_t b) { mul_bn(A, TOneLimb(b, 1).value()); }

void BigInt::sqr_bn(const BigInt& a) { mul_bn(a, a); }

void BigInt::mul_mod(const BigInt& A, const BigInt& B, const BigInt& N) {
  // The product is built apart, so this object may also be A, B or N.
  BigInt T;
  if (&A == &B) {
    T.sqr_bn(A);
  } else {
    T.mul_bn(A, B);
  }
  mod_bn(T, N);
}

// --- Division ----------------------------------------------------------------------

void BigInt::div_bn(const BigInt& A, const BigInt& B, BigInt* R) {
  const int64_t nv = B.limb_count();
  if (nv == 0) throw EBnError(BN_ERR_DIVISION_BY_ZERO);
  if (A.cmp_abs(B) < 0) {
    // A smaller dividend is its own remainder. It is copied first because this object or R may be
    // A.
    BigInt rest;
    rest.assign(A);
    lset(int64_t{0});
    if (R) R->assign(rest);
    return;
  }
  // The signs are saved because R may be A or B and is written before the quotient's sign is set.
  const int32_t sa = A.sign;
  const int32_t sb = B.sign;
  const int64_t nu = A.limb_count();

  // Normalise: the top bit of the divisor's top limb becomes 1.
  const unsigned shift = static_cast<unsigned>(__builtin_clzll(B.limbs_ptr[nv - 1]));
  BigInt U, V, Z, P;
  // The extra top limb takes the bits shifted out of A and stays zero when there is no shift. That
  // case is copied separately, since it would need a shift by 64.
  U.grow(nu + 1);
  V.grow(nv);
  Z.grow(nu - nv + 1);
  P.grow(nv + 1);
  uint64_t* u = U.limbs_ptr;
  uint64_t* v = V.limbs_ptr;
  if (shift == 0) {
    std::memcpy(u, A.limbs_ptr, static_cast<size_t>(nu) * sizeof(uint64_t));
    std::memcpy(v, B.limbs_ptr, static_cast<size_t>(nv) * sizeof(uint64_t));
  } else {
    for (int64_t i = nv - 1; i > 0; --i) v[i] = (B.limbs_ptr[i] << shift) | (B.limbs_ptr[i - 1] >> (64 - shift));
    v[0] = B.limbs_ptr[0] << shift;
    u[nu] = A.limbs_ptr[nu - 1] >> (64 - shift);
    for (int64_t i = nu - 1; i > 0; --i) u[i] = (A.limbs_ptr[i] << shift) | (A.limbs_ptr[i - 1] >> (64 - shift));
    u[0] = A.limbs_ptr[0] << shift;
  }

  const uint64_t vt = v[nv - 1];
  const uint64_t vt1 = nv > 1 ? v[nv - 2] : 0;
  for (int64_t j = nu - nv; j >= 0; --j) {
    // Estimate the quotient digit from the top two limbs, then correct it
    // with the third so that it is at most one too large.
    const u128 top = (static_cast<u128>(u[j + nv]) << 64) | u[j + nv - 1];
    u128 qhat = top / vt;
    u128 rhat = top % vt;
    const uint64_t below = nv > 1 ? u[j + nv - 2] : 0;
    // The same in base 10, for 412 / 59: 41 / 5 gives digit 8, rest 1; 8·9 > 12 lowers it to 7,
    // rest 6; 7·9 > 62 lowers it to 6, rest 11. A rest that no longer fits one digit ends the
    // loop, as the test could not hold any more.
    while (qhat >> 64 != 0 || qhat * vt1 > ((rhat << 64) | below)) {
      --qhat;
      rhat += vt;
      if (rhat >> 64 != 0) break;
    }
    auto q = static_cast<uint64_t>(qhat);
    // U -= q·V·2^(64j); when that went negative, add V back once.
    std::memset(P.limbs_ptr, 0, static_cast<size_t>(P.nb_limbs) * sizeof(uint64_t));
    limb_routines.mul_acc(v, P.limbs_ptr, nv, q);
    if (limb_routines.sub(u + j, P.limbs_ptr, nv + 1) != 0) {
      // The carry of adding V back cancels the borrow in the top limb, so wrapping there is
      // intended.
      u[j + nv] += limb_routines.add(u + j, v, nv);
      --q;
    }
    Z.limbs_ptr[j] = q;
  }

  if (R) {
    BigInt rest;
    rest.grow(nv);
    for (int64_t i = 0; i < nv; ++i) {
      // The remainder is what is left in the low limbs of U, shifted back. u[i + 1] exists at the
      // top as well, because U has nu + 1 limbs.
      rest.limbs_ptr[i] = shift == 0 ? u[i] : (u[i] >> shift) | (u[i + 1] << (64 - shift));
    }
    // Division truncates toward zero and the rest follows the dividend: -7 / 2 gives -3, rest -1.
    rest.sign = rest.limb_count() == 0 ? 1 : sa;
    R->assign(rest);
  }
  Z.sign = sa * sb;
  assign(Z);
}

void BigInt::div_int(const BigInt& A, int64_t b, BigInt* R) { div_bn(A, TOneLimb::of_signed(b).value(), R); }

void BigInt::mod_bn(const BigInt& A, const BigInt& B) {
  if (B.cmp_int(0) < 0) throw EBnError(BN_ERR_NEGATIVE_VALUE);
  BigInt Q, rest;
  // The rest has the sign of A, so a negative one is lifted by B into 0..B-1: -7 mod 3 goes from
  // -1 to 2. A zero B passes the test above and is refused by div_bn.
  Q.div_bn(A, B, &rest);
  while (rest.cmp_int(0) < 0) rest.add_bn(rest, B);
  while (rest.cmp_bn(B) >= 0) rest.sub_bn(rest, B);
  assign(rest);
}

uint64_t BigInt::mod_int(int64_t b) const {
  if (b == 0) throw EBnError(BN_ERR_DIVISION_BY_ZERO);
  if (b < 0) throw EBnError(BN_ERR_NEGATIVE_VALUE);
  if (b == 1) return 0;
  const auto d = static_cast<uint64_t>(b);
  uint64_t y = 0;
  if (b == 2) {
    y = get_abs() & 1;
  } else {
    for (int64_t i = limb_count(); i > 0; --i) {
      // Takes the limbs from the top, carrying the rest down as the upper half. y stays below d,
      // so the result fits 64 bits.
      y = static_cast<uint64_t>(((static_cast<u128>(y) << 64) | limbs_ptr[i - 1]) % d);
    }
  }
  // Maps a negative number to the non-negative residue: for -7 and 3, y = 1 becomes 2.
  if (sign < 0 && y != 0) y = d - y;
  return y;
}

// --- Powers ------------------------------------------------------------------------

void BigInt::pow(const BigInt& A, uint64_t exponent) {
  if (A.limb_count() == 0) {
    lset(int64_t{0});
    return;
  }
  if (exponent == 0) {
    lset(int64_t{1});
    return;
  }
  BigInt T;
  // A is copied because this object may be A and is overwritten below.
  T.assign(A);
  const auto used = static_cast<uint64_t>(A.limb_count());
  if (exponent > static_cast<uint64_t>(BN_MAX_LIMBS) || used * exponent > static_cast<uint64_t>(BN_MAX_LIMBS)) {
    throw EBnError(BN_ERR_ALLOC_FAILED);
  }
  grow(static_cast<int64_t>(used * exponent));
  lset(int64_t{1});
  // Takes the exponent bits from the lowest up. For 5, the result becomes A, T goes to A² and then
  // A⁴, and the multiplication after the loop gives A⁵. Stopping at 1 spares a last squaring of T
  // that nothing would use.
  while (exponent > 1) {
    if (exponent & 1) mul_bn(*this, T);
    exponent /= 2;
    T.sqr_bn(T);
  }
  mul_bn(*this, T);
}

void BigInt::exp_mod(const BigInt& A, const BigInt& E, const BigInt& N, BigInt* _RR) {
  if (N.cmp_int(0) < 0 || E.cmp_int(0) < 0) throw EBnError(BN_ERR_BAD_INPUT_DATA);
  if (N.limb_count() == 0) throw EBnError(BN_ERR_DIVISION_BY_ZERO);
  // Montgomery arithmetic needs an odd modulus.
  if ((N.limbs_ptr[0] & 1) == 0) throw EBnError(BN_ERR_BAD_INPUT_DATA);

  const uint64_t ebits = E.msb();
  // A wider window saves multiplications but needs a larger table, so it pays off only for long
  // exponents: 65537 has 17 bits and uses 1, a 2048-bit exponent uses 6.
  const int w = ebits >= 672 ? 6 : ebits >= 240 ? 5 : ebits >= 80 ? 4 : ebits >= 24 ? 3 : 1;
  const uint64_t mm = montgomery_init(N);
  const int64_t n = N.limb_count();

  BigInt X, T;
  // Only W[1] and the upper half are filled, because a window always starts with a 1 bit.
  std::vector<BigInt> W(size_t{1} << w);
  X.grow(n + 1);
  W[1].grow(n + 1);
  T.grow(2 * (n + 1));

  const bool neg = A.sign == -1;
  BigInt base;
  base.assign(A);
  base.sign = 1;

  // R² mod N, R = 2^(64n).
  BigInt RR_local;
  const BigInt* RR = &RR_local;
  // A filled _RR is used as it stands. It depends on N alone, so a caller may keep it between
  // calls only for the same modulus; an empty one is filled below.
  if (_RR && _RR->limbs_ptr != nullptr) {
    RR = _RR;
  } else {
    RR_local.lset(int64_t{1});
    // R² is 2^(2·64n), hence the shift by 128n bits.
    RR_local.shift_l(static_cast<uint64_t>(n) * 128);
    RR_local.mod_bn(RR_local, N);
    if (_RR) _RR->assign(RR_local);
  }

  if (base.cmp_bn(N) >= 0) {
    W[1].mod_bn(base, N);
  } else {
    W[1].assign(base);
  }
  // base·R²·R^-1 is base·R mod N, the Montgomery form that the later products expect.
  montgomery_mul(W[1], *RR, N, n, mm, T);

  // Reducing R² gives R mod N, which is 1 in Montgomery form. With a zero exponent the loops below
  // do nothing and the result is 1 mod N.
  X.assign(*RR);
  montgomery_red(X, N, n, mm, T);

  if (w > 1) {
    const size_t j = size_t{1} << (w - 1);
    W[j].grow(n + 1);
    W[j].assign(W[1]);
    // With w = 3, two squarings turn base into W[4], and W[5] to W[7] each follow by one more
    // product with base.
    for (int i = 0; i < w - 1; ++i) montgomery_mul(W[j], W[j], N, n, mm, T);
    for (size_t i = j + 1; i < W.size(); ++i) {
      W[i].grow(n + 1);
      W[i].assign(W[i - 1]);
      montgomery_mul(W[i], W[1], N, n, mm, T);
    }
  }

  // Left to right over the bits of E: state 0 before the first 1 bit, 1
  // between windows, 2 while a window fills.
  int state = 0;
  int nbits = 0;
  uint64_t wbits = 0;
  for (int64_t limb = E.limb_count(); limb > 0; --limb) {
    const uint64_t ei_limb = E.limbs_ptr[limb - 1];
    for (int bit = 63; bit >= 0; --bit) {
      const uint64_t ei = (ei_limb >> bit) & 1;
      if (ei == 0 && state == 0) continue;
      if (ei == 0 && state == 1) {
        montgomery_mul(X, X, N, n, mm, T);
        continue;
      }
      state = 2;
      ++nbits;
      // Bits fill the window from its top. With w = 3 the bits 1, 0, 1 make wbits 4, 4 and 5; X is
      // then squared three times and multiplied by W[5].
      wbits |= ei << (w - nbits);
      if (nbits == w) {
        for (int i = 0; i < w; ++i) montgomery_mul(X, X, N, n, mm, T);
        montgomery_mul(X, W[wbits], N, n, mm, T);
        state = 1;
        nbits = 0;
        wbits = 0;
      }
    }
  }
  // Bits left in an unfinished window are taken one by one, since no table entry fits them. With w
  // = 3 and the bits 1, 0 left, wbits is 100: the first shift brings a 1 to bit 3 and multiplies,
  // the second brings a 0 and only squares.
  for (int i = 0; i < nbits; ++i) {
    montgomery_mul(X, X, N, n, mm, T);
    wbits <<= 1;
    if (wbits & (uint64_t{1} << w)) montgomery_mul(X, W[1], N, n, mm, T);
  }
  montgomery_red(X, N, n, mm, T);

  if (neg) {
    X.sign = -1;
    X.add_bn(N, X);
  }
  assign(X);
}

}  // namespace zuv
