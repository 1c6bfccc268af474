// TBigIntWrapper: IBigInt over one BigInt.
#include "core/crypto/crypto_interfaces.h"
#include "core/text/encodings.h"

namespace zuv {

namespace {

// Arguments arrive as shared pointers and are unwrapped by of and optional into plain BigInt
// references; BigInt does the arithmetic. In-place methods write their result into BI, while the
// const methods that return a PIBigInt compute into a fresh wrapper through made.
class TBigIntWrapper final : public IBigInt {
public:
  BigInt BI;

  bool read_b64(std::string_view s) { return BI.read_b64(s); }

  // Hands out BI's own limb pointer, not a copy, so a write through it changes this value behind
  // the other methods.
  pbi_uint limb_ptr() const override { return BI.limbs_ptr; }
  std::string Ashex() const override {
    std::string s;
    BI.write_string(s, 16);
    return s;
  }
  void set_Ashex(std::string_view value) override { BI.read_string(value, 16); }
  int32_t sign() const override { return BI.sign; }
  void set_sign(int32_t value) override { BI.sign = value; }
  // The false asks for big-endian order: 258 becomes the bytes 01 02 and then the text AQI=.
  std::string Asb64() const override {
    std::vector<uint8_t> bytes;
    BI.write(bytes, false);
    return base64_encode(bytes);
  }
  // read_b64 returns a success flag, but the setter has no way to pass it on, so it is dropped.
  void set_Asb64(std::string_view value) override { read_b64(value); }
  std::vector<uint8_t> AsBytes() const override {
    std::vector<uint8_t> bytes;
    BI.write(bytes, false);
    return bytes;
  }
  // Must use the same byte order as AsBytes, or a value written by one and read by the other would
  // come back reversed.
  void set_AsBytes(std::span<const uint8_t> value) override { BI.read(value, false); }
  bool IsEmpty() const override { return BI.IsEmpty(); }

  pbi_uint grow(int64_t new_size) override { return BI.grow(new_size); }
  pbi_uint grow_bits(uint64_t nb_bits) override { return BI.grow_bits(nb_bits); }
  pbi_uint grow_bytes(uint64_t nb_bytes) override { return BI.grow_bytes(nb_bytes); }
  void assign(const PIBigInt& Y) override { BI.assign(of(Y)); }
  // Builds a new wrapper because a second pointer to this one would show every later change to
  // both holders.
  PIBigInt Clone() const override {
    auto copy = std::make_shared<TBigIntWrapper>();
    copy->BI.assign(BI);
    return copy;
  }
  int64_t limb_count() const override { return BI.limb_count(); }
  // Exchanges the contents, not the pointers: Y is a const reference, yet the object behind it
  // changes for everyone who shares it.
  void swap(const PIBigInt& Y) override { BI.swap(of(Y)); }
  void lset(int64_t z) override { BI.lset(z); }
  void lset(uint64_t z) override { BI.lset(z); }
  void lzero() override { BI.lzero(); }
  int64_t get_int() const override { return BI.get_int(); }
  uint64_t get_abs() const override { return BI.get_abs(); }
  int get_bit(uint64_t pos) const override { return BI.get_bit(pos); }
  void set_bit(uint64_t pos, int val) override { BI.set_bit(pos, val); }
  uint64_t lsb() const override { return BI.lsb(); }
  uint64_t msb() const override { return BI.msb(); }
  uint64_t size() const override { return BI.size(); }
  void read_string(std::string_view s, int radix) override { BI.read_string(s, radix); }
  void write_string(std::string& s, int radix) const override { BI.write_string(s, radix); }
  void read_stream(TStream& stream, bool little_endian) override { BI.read_stream(stream, little_endian); }
  void write_stream(TStream& stream, bool little_endian) const override { BI.write_stream(stream, little_endian); }
  void read_binary(const void* buf, size_t buflen, bool little_endian) override {
    BI.read_binary(buf, buflen, little_endian);
  }
  void write_binary(void* buf, size_t buflen, bool little_endian) const override {
    BI.write_binary(buf, buflen, little_endian);
  }
  void read(std::span<const uint8_t> buf, bool little_endian) override { BI.read(buf, little_endian); }
  void write(std::vector<uint8_t>& buf, bool little_endian) const override { BI.write(buf, little_endian); }
  void shift_l(uint64_t count) override { BI.shift_l(count); }
  void shift_r(uint64_t count) override { BI.shift_r(count); }
  int cmp_abs(const PIBigInt& Y) const override { return BI.cmp_abs(of(Y)); }
  int cmp_bn(const PIBigInt& Y) const override { return BI.cmp_bn(of(Y)); }
  int cmp_int(int64_t z) const override { return BI.cmp_int(z); }

  void add_abs(const PIBigInt& A, const PIBigInt& B) override { BI.add_abs(of(A), of(B)); }
  // The lambda holds BI and B by reference, and made runs it before returning, so neither
  // reference outlives its target. X is a new BigInt and never aliases an operand, whereas the
  // in-place form can be given its own receiver as A or B.
  PIBigInt add_abs(const PIBigInt& B) const override {
    return made([&](BigInt& X) { X.add_abs(BI, of(B)); });
  }
  void sub_abs(const PIBigInt& A, const PIBigInt& B) override { BI.sub_abs(of(A), of(B)); }
  PIBigInt sub_abs(const PIBigInt& B) const override {
    return made([&](BigInt& X) { X.sub_abs(BI, of(B)); });
  }
  void add_bn(const PIBigInt& A, const PIBigInt& B) override { BI.add_bn(of(A), of(B)); }
  PIBigInt add_bn(const PIBigInt& B) const override {
    return made([&](BigInt& X) { X.add_bn(BI, of(B)); });
  }
  // The argument count picks the form: sub_bn(A, B) with 10 and 3 sets the receiver to 7, while
  // sub_bn(B) on a receiver of 10 returns a new 7 and keeps the 10.
  void sub_bn(const PIBigInt& A, const PIBigInt& B) override { BI.sub_bn(of(A), of(B)); }
  PIBigInt sub_bn(const PIBigInt& B) const override {
    return made([&](BigInt& X) { X.sub_bn(BI, of(B)); });
  }
  void add_int(const PIBigInt& A, int64_t b) override { BI.add_int(of(A), b); }
  PIBigInt add_int(int64_t b) const override {
    return made([&](BigInt& X) { X.add_int(BI, b); });
  }
  void sub_int(const PIBigInt& A, int64_t b) override { BI.sub_int(of(A), b); }
  PIBigInt sub_int(int64_t b) const override {
    return made([&](BigInt& X) { X.sub_int(BI, b); });
  }
  void mul_bn(const PIBigInt& A, const PIBigInt& B) override { BI.mul_bn(of(A), of(B)); }
  PIBigInt mul_bn(const PIBigInt& B) const override {
    return made([&](BigInt& X) { X.mul_bn(BI, of(B)); });
  }
  void mul_int(const PIBigInt& A, uint64_t b) override { BI.mul_int(of(A), b); }
  PIBigInt mul_int(uint64_t b) const override {
    return made([&](BigInt& X) { X.mul_int(BI, b); });
  }
  // The quotient goes to BI and the remainder to R: 17 by 5 leaves 3 here and 2 in R. An empty R
  // is passed down as a null pointer.
  void div_bn(const PIBigInt& A, const PIBigInt& B, const PIBigInt& R) override {
    BI.div_bn(of(A), of(B), optional(R));
  }
  // Const covers only the receiver; an R that is given is still overwritten.
  PIBigInt div_bn(const PIBigInt& B, const PIBigInt& R) const override {
    return made([&](BigInt& X) { X.div_bn(BI, of(B), optional(R)); });
  }
  void div_int(const PIBigInt& A, int64_t b, const PIBigInt& R) override { BI.div_int(of(A), b, optional(R)); }
  PIBigInt div_int(int64_t b, const PIBigInt& R) const override {
    return made([&](BigInt& X) { X.div_int(BI, b, optional(R)); });
  }
  void mod_bn(const PIBigInt& A, const PIBigInt& B) override { BI.mod_bn(of(A), of(B)); }
  PIBigInt mod_bn(const PIBigInt& B) const override {
    return made([&](BigInt& X) { X.mod_bn(BI, of(B)); });
  }
  uint64_t mod_int(int64_t b) const override { return BI.mod_int(b); }
  void pow(const PIBigInt& A, uint64_t exponent) override { BI.pow(of(A), exponent); }
  PIBigInt pow(uint64_t exponent) const override {
    return made([&](BigInt& X) { X.pow(BI, exponent); });
  }
  // RR is passed down as a writable pointer so that its value can serve later calls. R² depends on
  // the modulus, so an RR must not be carried over to a different M.
  void exp_mod(const PIBigInt& A, const PIBigInt& E, const PIBigInt& M, const PIBigInt& RR) override {
    BI.exp_mod(of(A), of(E), of(M), optional(RR));
  }
  PIBigInt exp_mod(const PIBigInt& E, const PIBigInt& M, const PIBigInt& RR) const override {
    return made([&](BigInt& X) { X.exp_mod(BI, of(E), of(M), optional(RR)); });
  }
  // gcd and inv_mod have only the in-place form, so a caller who still needs the receiver's old
  // value must Clone it first.
  void gcd(const PIBigInt& A, const PIBigInt& B) override { BI.gcd(of(A), of(B)); }
  void inv_mod(const PIBigInt& A, const PIBigInt& N) override { BI.inv_mod(of(A), of(N)); }
  void fill_random(size_t size, const Trng_function_ref& rng_f) override { BI.fill_random(size, rng_f); }
  void fill_random(size_t size, Trng_function rng_f, void* opaque) override { BI.fill_random(size, rng_f, opaque); }
  bool is_prime() const override { return BI.is_prime(); }
  void gen_prime(int64_t nbits, bool dh_flag, uint64_t msb_set, bool multithreaded) override {
    BI.gen_prime(nbits, dh_flag, msb_set, multithreaded);
  }

private:
  // The record behind an argument; not one of ours, or none, is a caller error.
  static BigInt& of(const PIBigInt& value) {
    // dynamic_cast gives null both for an empty pointer and for an object of another class, so the
    // one test below covers both. The reference returned is writable and lasts only while a shared
    // pointer keeps the wrapper alive.
    auto* wrapper = dynamic_cast<TBigIntWrapper*>(value.get());
    if (!wrapper) throw EBnError(BN_ERR_BAD_INPUT_DATA);
    return wrapper->BI;
  }
  // Only emptiness is excused: a non-empty pointer to another implementation still throws in of.
  static BigInt* optional(const PIBigInt& value) { return value ? &of(value) : nullptr; }

  // If compute throws, for example when of rejects an argument, the new wrapper is freed and no
  // result is returned.
  template <class F>
  static PIBigInt made(F&& compute) {
    auto result = std::make_shared<TBigIntWrapper>();
    compute(result->BI);
    return result;
  }
};

}  // namespace

PIBigInt new_bigint() { return std::make_shared<TBigIntWrapper>(); }

}  // namespace zuv
