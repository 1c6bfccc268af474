/*
 * Turns RSA key material into big numbers and uses them to sign, verify, generate and export keys.
 * The loaders empty the object before filling it, so components of two keys never mix, and an
 * arithmetic exception while loading leaves it empty again. Signing builds a padded digest block
 * and raises it to the private exponent; verification raises the signature to the public exponent
 * and compares the result with a freshly built block. Since loading can fail quietly, callers have
 * to ask have_private_key or have_public_key before relying on a key.
 */
#include "core/crypto/crypto_rsa.h"

#include <cstring>
#include <memory>

#include "core/crypto/crypto_asn1.h"
#include "core/text/encodings.h"
#include "core/files/utf8_string_stream.h"

namespace zuv {

namespace {

constexpr std::string_view kPrivateSeparator =
    "// **************** Do not copy below this line for public application ****************";

// The scheme the services sign with.
constexpr std::string_view kVerifyHash = "sha1";

// explicit_bzero is used because a plain memset on storage about to be freed may be optimized
// away. The vector keeps its size.
void wipe(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
}

// Compares every byte whatever the first difference is.
bool equal_constant_time(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from ending the loop early once a difference is known.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

// Overwrites the contents of a parsed value and of its children.
void wipe(TASN1BaseValue& value) {
  wipe(value.FData);
  if (auto* sequence = dynamic_cast<TASN1Sequence*>(&value)) {
    for (const auto& child : sequence->FValues) wipe(*child);
  }
}

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

void TRSAKey::clear() {
  Fversion = 0;
  for (BigInt* value : {&Fmodulus, &FpublicExponent, &FprivateExponent, &Fprime1, &Fprime2, &Fexponent1,
                        &Fexponent2, &Fcoefficient}) {
    value->free(true);
  }
}

// The primes and CRT values are not asked for, because sign and check work from the modulus and
// the private exponent alone.
bool TRSAKey::have_private_key() const { return !Fmodulus.IsEmpty() && !FprivateExponent.IsEmpty(); }

bool TRSAKey::have_public_key() const { return !Fmodulus.IsEmpty() && !FpublicExponent.IsEmpty(); }

// `exponent` refers to one of this object's own members. Clearing first also empties the other
// exponent, so loading a public pair and then a private one leaves only the private pair.
void TRSAKey::load_pair(BigInt& exponent, std::span<const uint8_t> Modulus, std::span<const uint8_t> Exponent,
                        bool little_endian) {
  clear();
  try {
    Fmodulus.read(Modulus, little_endian);
    exponent.read(Exponent, little_endian);
  } catch (const EBnError&) {
    clear();
  }
}

void TRSAKey::LoadPublicKey(std::span<const uint8_t> Modulus, std::span<const uint8_t> PublicExp) {
  load_pair(FpublicExponent, Modulus, PublicExp, false);
}

void TRSAKey::LoadPublicKey(const uint8_t* Modulus, uint32_t mlen, const uint8_t* PublicExp, uint32_t pelen) {
  load_pair(FpublicExponent, {Modulus, mlen}, {PublicExp, pelen}, true);
}

void TRSAKey::LoadPrivateKey(std::span<const uint8_t> Modulus, std::span<const uint8_t> PrivateExp) {
  load_pair(FprivateExponent, Modulus, PrivateExp, false);
}

void TRSAKey::LoadPrivateKey(const uint8_t* Modulus, uint32_t mlen, const uint8_t* PrivateExp, uint32_t pelen) {
  load_pair(FprivateExponent, {Modulus, mlen}, {PrivateExp, pelen}, false);
}

bool TRSAKey::Load(std::string_view key_text) {
  clear();
  std::string header;
  std::unique_ptr<TASN1Sequence> sequence;
  if (!parse_key_text(key_text, header, sequence)) return false;
  try {
    // Nine INTEGERs are needed: the version at index 0, then the eight components at indexes 1 to
    // 8, in the order of the array below.
    if (sequence->GetTagCount(0x02) > 8) {
      // PKCS #1 RSAPrivateKey.
      Fversion = static_cast<int32_t>(sequence->GetValues(0).AsInteger());
      BigInt* components[] = {&Fmodulus, &FpublicExponent, &FprivateExponent, &Fprime1, &Fprime2,
                              &Fexponent1, &Fexponent2, &Fcoefficient};
      for (size_t i = 0; i < std::size(components); ++i) sequence->GetValues(i + 1).Write(*components[i]);
    } else if (const TASN1BaseValue* bits = sequence->GetTagValues(0x03, 0)) {
      // SubjectPublicKeyInfo: the BIT STRING holds SEQUENCE { n, e }.
      TASN1Sequence key;
      if (key.Parse(bits->FData, 0) && key.GetTagCount(0x02) >= 2) {
        key.GetTagValues(0x02, 0)->Write(Fmodulus);
        key.GetTagValues(0x02, 1)->Write(FpublicExponent);
      }
    }
  } catch (const EBnError&) {
    // A failure halfway drops the components already read, yet the result is still true because
    // the text did decode.
    clear();
  }
  // Placed after the catch so that the parsed numbers are overwritten on the failure path too.
  wipe(*sequence);
  return true;
}

bool TRSAKey::LoadFromFile(const std::string& name) {
  clear();
  TUtf8StringStream stream;
  if (!stream.LoadFromFile(name)) return false;
  std::string text(static_cast<size_t>(stream.GetSize()), '\0');
  stream.Read(text.data(), static_cast<int64_t>(text.size()));
  const bool ok = Load(text);
  // The key text is overwritten in both places it was held.
  if (!text.empty()) {
    ::explicit_bzero(text.data(), text.size());
    // `text` is all zeros by now, so writing it back from the start covers the stream's copy. This
    // has to come before Clear, which gives up that storage.
    stream.Seek(0, TSeekOrigin::soBeginning);
    stream.Write(text.data(), static_cast<int64_t>(text.size()));
  }
  stream.Clear();
  return ok;
}

std::vector<uint8_t> TRSAKey::sign(std::span<const uint8_t> msg, std::string_view hash) const {
  if (!have_private_key()) return {};
  std::vector<uint8_t> EM, signature;
  try {
    if (!pkcs1_encode_digest(msg, EM, Fmodulus.size(), hash)) return {};
    BigInt m, s;
    m.read(EM, false);
    s.exp_mod(m, FprivateExponent, Fmodulus);
    s.write(signature, false);
  } catch (const EBnError&) {
    signature.clear();
  }
  // Reached after success and after an arithmetic exception, where the signature has been emptied.
  wipe(EM);
  return signature;
}

std::vector<uint8_t> TRSAKey::sign(std::string_view msg, std::string_view hash) const {
  return sign(bytes_of(msg), hash);
}

bool TRSAKey::check_sign(std::span<const uint8_t> msg, std::span<const uint8_t> signature) const {
  if (!have_public_key()) return false;
  try {
    const size_t k = Fmodulus.size();
    if (signature.size() > k) return false;
    BigInt s, m;
    s.read(signature, false);
    if (s.cmp_bn(Fmodulus) >= 0) return false;
    m.exp_mod(s, FpublicExponent, Fmodulus);
    std::vector<uint8_t> EM(k), expected;
    // The block begins with a zero byte, so it is written at the fixed width k; a minimal-length
    // form would not line up with the expected block.
    m.write_binary(EM.data(), k, false);
    // The expected block is rebuilt and compared whole instead of parsing the opened one, so no
    // stray bytes can hide in the padding. For k = 256 it is 00 01, 218 bytes FF, 00 and the
    // 35-byte SHA-1 DigestInfo.
    if (!pkcs1_encode_digest(msg, expected, k, kVerifyHash)) return false;
    return equal_constant_time(EM, expected);
  } catch (const EBnError&) {
    return false;
  }
}

bool TRSAKey::check_sign(std::string_view msg, std::span<const uint8_t> signature) const {
  return check_sign(bytes_of(msg), signature);
}

bool TRSAKey::check_sign(const void* start, const void* end, std::span<const uint8_t> signature) const {
  const auto* first = static_cast<const uint8_t*>(start);
  const auto* last = static_cast<const uint8_t*>(end);
  // Equal non-null pointers are accepted and mean an empty message.
  if (!first || last < first) return false;
  return check_sign(std::span<const uint8_t>(first, last), signature);
}

bool TRSAKey::Generate(int keysize, uint64_t msb_min) {
  clear();
  try {
    FpublicExponent.lset(int64_t{65537});
    BigInt P1, Q1, H, G;
    for (;;) {
      // The public exponent has an inverse modulo (p-1)(q-1) only if it shares no factor with
      // either p-1 or q-1, so a prime failing this is drawn again.
      do {
        Fprime1.gen_prime(keysize / 2, false, msb_min, false);
        P1.sub_int(Fprime1, 1);
        G.gcd(P1, FpublicExponent);
      } while (G.cmp_int(1) != 0);
      do {
        Fprime2.gen_prime(keysize / 2, false, msb_min, false);
        Q1.sub_int(Fprime2, 1);
        G.gcd(Q1, FpublicExponent);
      } while (G.cmp_int(1) != 0);
      if (Fprime1.cmp_bn(Fprime2) == 0) continue;
      // Keeps the first prime the larger. P1 and Q1 move along with their primes, otherwise the
      // two CRT exponents below would be reduced by the wrong values.
      if (Fprime1.cmp_bn(Fprime2) < 0) {
        Fprime1.swap(Fprime2);
        P1.swap(Q1);
      }
      Fmodulus.mul_bn(Fprime1, Fprime2);
      H.mul_bn(P1, Q1);
      // With small numbers and e = 3: primes 11 and 5 give n = 55 and H = 40, so d = 27 (3 * 27 =
      // 81 = 2 * 40 + 1), the CRT exponents are 7 and 3, and the coefficient is 9 (5 * 9 = 45 = 4
      // * 11 + 1).
      FprivateExponent.inv_mod(FpublicExponent, H);
      if (FprivateExponent.IsEmpty()) continue;
      Fexponent1.mod_bn(FprivateExponent, P1);
      Fexponent2.mod_bn(FprivateExponent, Q1);
      Fcoefficient.inv_mod(Fprime2, Fprime1);
      return true;
    }
  } catch (const EBnError&) {
    clear();
    return false;
  }
}

bool TRSAKey::check(int nb_test) const {
  if (!have_private_key() || !have_public_key()) return false;
  // Stays false if `nb_test` is zero or negative, so a check without rounds does not count as
  // passed.
  bool passed = false;
  try {
    BigInt m, c, back;
    for (int i = 0; i < nb_test; ++i) {
      m.random_range(Fmodulus, true);
      c.exp_mod(m, FprivateExponent, Fmodulus);
      back.exp_mod(c, FpublicExponent, Fmodulus);
      // c must differ from m, since exponents that change nothing would also survive the round
      // trip. With n = 55, d = 27, e = 3 and m = 2, c is 18 and back is 2.
      passed = c.cmp_bn(m) != 0 && back.cmp_bn(m) == 0;
      if (!passed) break;
    }
  } catch (const EBnError&) {
    return false;
  }
  return passed;
}

std::string TRSAKey::ExtractKeysForBinStorage(std::string_view kn_prefix) const {
  if (Fmodulus.IsEmpty()) return {};
  std::string text;
  std::vector<uint8_t> bytes;
  // Absent components are skipped without a trace. The buffer is shared between calls and wiped
  // after each, but the returned text itself still carries the private values.
  const auto declare = [&](const BigInt& value, std::string_view suffix) {
    if (value.IsEmpty()) return;
    value.write(bytes, true);
    std::string name(kn_prefix);
    name += suffix;
    text += bytes_to_array_source(bytes.data(), bytes.size(), name);
    text += "\r\n";
    wipe(bytes);
  };
  declare(Fmodulus, "_modulus");
  declare(FpublicExponent, "_publicExponent");
  if (!FprivateExponent.IsEmpty()) {
    text += kPrivateSeparator;
    text += "\r\n";
    declare(FprivateExponent, "_private");
    declare(Fprime1, "_prime1");
    declare(Fprime2, "_prime2");
    declare(Fexponent1, "_exponent1");
    declare(Fexponent2, "_exponent2");
    declare(Fcoefficient, "_coeff");
  }
  return text;
}

}  // namespace zuv
