// The reference-counted form of BigInt: every routine as a method, the binary
// operations both in place (X := A op B) and as functions that leave the
// receiver unchanged and return a new value (receiver op B).
//
// Every IBigInt argument must come from new_bigint; another implementation,
// or an empty pointer where the argument is not optional, raises EBnError -4.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/crypto_bigint.h"

namespace zuv {

class IBigInt;
using PIBigInt = std::shared_ptr<IBigInt>;

class IBigInt {
public:
  virtual ~IBigInt() = default;

  virtual pbi_uint limb_ptr() const = 0;
  // Hexadecimal (radix 16 of write_string / read_string).
  virtual std::string Ashex() const = 0;
  virtual void set_Ashex(std::string_view value) = 0;
  virtual int32_t sign() const = 0;
  virtual void set_sign(int32_t value) = 0;
  // Base64 of the big-endian bytes; an undecodable text leaves the value.
  virtual std::string Asb64() const = 0;
  virtual void set_Asb64(std::string_view value) = 0;
  // The big-endian bytes without leading zero bytes.
  virtual std::vector<uint8_t> AsBytes() const = 0;
  virtual void set_AsBytes(std::span<const uint8_t> value) = 0;
  virtual bool IsEmpty() const = 0;

  virtual pbi_uint grow(int64_t new_size) = 0;
  virtual pbi_uint grow_bits(uint64_t nb_bits) = 0;
  virtual pbi_uint grow_bytes(uint64_t nb_bytes) = 0;
  virtual void assign(const PIBigInt& Y) = 0;
  virtual PIBigInt Clone() const = 0;
  virtual int64_t limb_count() const = 0;
  virtual void swap(const PIBigInt& Y) = 0;
  virtual void lset(int64_t z) = 0;
  virtual void lset(uint64_t z) = 0;
  virtual void lzero() = 0;
  virtual int64_t get_int() const = 0;
  virtual uint64_t get_abs() const = 0;
  virtual int get_bit(uint64_t pos) const = 0;
  virtual void set_bit(uint64_t pos, int val) = 0;
  virtual uint64_t lsb() const = 0;
  virtual uint64_t msb() const = 0;
  virtual uint64_t size() const = 0;
  virtual void read_string(std::string_view s, int radix) = 0;
  virtual void write_string(std::string& s, int radix) const = 0;
  virtual void read_stream(TStream& stream, bool little_endian) = 0;
  virtual void write_stream(TStream& stream, bool little_endian) const = 0;
  virtual void read_binary(const void* buf, size_t buflen, bool little_endian) = 0;
  virtual void write_binary(void* buf, size_t buflen, bool little_endian) const = 0;
  virtual void read(std::span<const uint8_t> buf, bool little_endian) = 0;
  virtual void write(std::vector<uint8_t>& buf, bool little_endian) const = 0;
  virtual void shift_l(uint64_t count) = 0;
  virtual void shift_r(uint64_t count) = 0;
  virtual int cmp_abs(const PIBigInt& Y) const = 0;
  virtual int cmp_bn(const PIBigInt& Y) const = 0;
  virtual int cmp_int(int64_t z) const = 0;

  virtual void add_abs(const PIBigInt& A, const PIBigInt& B) = 0;
  virtual PIBigInt add_abs(const PIBigInt& B) const = 0;
  virtual void sub_abs(const PIBigInt& A, const PIBigInt& B) = 0;
  virtual PIBigInt sub_abs(const PIBigInt& B) const = 0;
  virtual void add_bn(const PIBigInt& A, const PIBigInt& B) = 0;
  virtual PIBigInt add_bn(const PIBigInt& B) const = 0;
  virtual void sub_bn(const PIBigInt& A, const PIBigInt& B) = 0;
  virtual PIBigInt sub_bn(const PIBigInt& B) const = 0;
  virtual void add_int(const PIBigInt& A, int64_t b) = 0;
  virtual PIBigInt add_int(int64_t b) const = 0;
  virtual void sub_int(const PIBigInt& A, int64_t b) = 0;
  virtual PIBigInt sub_int(int64_t b) const = 0;
  virtual void mul_bn(const PIBigInt& A, const PIBigInt& B) = 0;
  virtual PIBigInt mul_bn(const PIBigInt& B) const = 0;
  virtual void mul_int(const PIBigInt& A, uint64_t b) = 0;
  virtual PIBigInt mul_int(uint64_t b) const = 0;
  // R is optional (empty: not wanted).
  virtual void div_bn(const PIBigInt& A, const PIBigInt& B, const PIBigInt& R) = 0;
  virtual PIBigInt div_bn(const PIBigInt& B, const PIBigInt& R) const = 0;
  virtual void div_int(const PIBigInt& A, int64_t b, const PIBigInt& R) = 0;
  virtual PIBigInt div_int(int64_t b, const PIBigInt& R) const = 0;
  virtual void mod_bn(const PIBigInt& A, const PIBigInt& B) = 0;
  virtual PIBigInt mod_bn(const PIBigInt& B) const = 0;
  virtual uint64_t mod_int(int64_t b) const = 0;
  virtual void pow(const PIBigInt& A, uint64_t exponent) = 0;
  virtual PIBigInt pow(uint64_t exponent) const = 0;
  // RR (the R² cache) is optional.
  virtual void exp_mod(const PIBigInt& A, const PIBigInt& E, const PIBigInt& M, const PIBigInt& RR) = 0;
  virtual PIBigInt exp_mod(const PIBigInt& E, const PIBigInt& M, const PIBigInt& RR) const = 0;
  virtual void gcd(const PIBigInt& A, const PIBigInt& B) = 0;
  virtual void inv_mod(const PIBigInt& A, const PIBigInt& N) = 0;
  virtual void fill_random(size_t size, const Trng_function_ref& rng_f) = 0;
  virtual void fill_random(size_t size, Trng_function rng_f, void* opaque) = 0;
  virtual bool is_prime() const = 0;
  virtual void gen_prime(int64_t nbits, bool dh_flag, uint64_t msb_set, bool multithreaded) = 0;
};

// A new value: zero, sign +1, no limbs.
PIBigInt new_bigint();

}  // namespace zuv
