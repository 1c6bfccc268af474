// Helpers of the big-integer tests: small values, the error code a call
// raises, and GMP as the reference (conversions both ways, the operands of
// the size table).
#pragma once

#include <gmp.h>

#include <functional>
#include <string>
#include <vector>

#include "core/crypto/crypto_bigint.h"
#include "support/bytes.h"

namespace zuv::testing {

inline BigInt of(int64_t z) {
  BigInt value;
  value.lset(z);
  return value;
}

// The EBnError code `body` raises; 0 when it raises none.
inline int32_t code_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const EBnError& e) {
    return e.err_code();
  }
  return 0;
}

class Mpz {
public:
  Mpz() { mpz_init(v); }
  explicit Mpz(const BigInt& x) : Mpz() { set(x); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  ~Mpz() { mpz_clear(v); }

  void set(const BigInt& x) {
    std::vector<uint8_t> bytes;
    x.write(bytes, false);
    mpz_import(v, bytes.size(), 1, 1, 1, 0, bytes.data());
    if (x.sign < 0) mpz_neg(v, v);
  }
  std::string hex() const {
    std::vector<char> text(mpz_sizeinbase(v, 16) + 2);
    mpz_get_str(text.data(), 16, v);
    return text.data();
  }

  mpz_t v;
};

inline BigInt to_bigint(const mpz_t x) {
  std::vector<uint8_t> bytes((mpz_sizeinbase(x, 2) + 7) / 8 + 1);
  size_t count = 0;
  mpz_export(bytes.data(), &count, 1, 1, 1, 0, x);
  bytes.resize(count);
  BigInt value;
  value.read(bytes, false);
  if (mpz_sgn(x) < 0) value.sign = -1;
  return value;
}

// "<hex of ours> vs <hex of GMP>" when they differ, "" when equal.
inline std::string differs(const BigInt& ours, const mpz_t reference) {
  const Mpz mine(ours);
  if (mpz_cmp(mine.v, reference) == 0) return "";
  Mpz ref;
  mpz_set(ref.v, reference);
  return mine.hex() + " vs " + ref.hex();
}

// A value of `limbs` limbs whose top limb is not zero, from a fixed seed.
inline BigInt operand(size_t limbs, uint32_t seed, bool negative = false) {
  std::vector<uint8_t> bytes = pattern_bytes(limbs * 8, seed);
  if (limbs > 0) bytes[0] |= 0x01;
  BigInt value;
  value.read(bytes, false);
  if (negative && limbs > 0) value.sign = -1;
  return value;
}

}  // namespace zuv::testing
