// RSA keys in the component layout of PKCS #1: loading from key text or raw
// components, RSASSA-PKCS1-v1_5 signatures, key generation, a self-test and
// the export of a key as source text for the key table.
//
// Nothing here raises: bad key text, a short modulus, a wrong signature or an
// arithmetic failure inside (an even or zero modulus) give an empty result or
// false. Every component and temporary number is wiped before its storage
// is released.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/crypto_bigint.h"

namespace zuv {

// One public key of the services whose answers are verified: its key id and
// its components, both stored least significant byte first (the form of
// TRSAKey::LoadPublicKey with pointers, and of ExtractKeysForBinStorage).
struct TRSAKeyTableEntry {
  std::string_view key_id;
  const uint8_t* modulus = nullptr;
  uint32_t modulus_len = 0;
  const uint8_t* public_exponent = nullptr;
  uint32_t public_exponent_len = 0;
};

class TRSAKey {
public:
  TRSAKey() = default;
  TRSAKey(const TRSAKey&) = delete;
  TRSAKey& operator=(const TRSAKey&) = delete;
  ~TRSAKey() { clear(); }

  // Every component released, wiped first.
  void clear();
  // Modulus and private exponent present (not zero).
  bool have_private_key() const;
  // Modulus and public exponent present.
  bool have_public_key() const;
  const BigInt& modulus() const { return Fmodulus; }
  const BigInt& publicExponent() const { return FpublicExponent; }

  // Most significant byte first.
  void LoadPublicKey(std::span<const uint8_t> Modulus, std::span<const uint8_t> PublicExp);
  // Least significant byte first (the key table's form).
  void LoadPublicKey(const uint8_t* Modulus, uint32_t mlen, const uint8_t* PublicExp, uint32_t pelen);
  // Both forms most significant byte first; no public exponent.
  void LoadPrivateKey(std::span<const uint8_t> Modulus, std::span<const uint8_t> PrivateExp);
  void LoadPrivateKey(const uint8_t* Modulus, uint32_t mlen, const uint8_t* PrivateExp, uint32_t pelen);

  // Key text: Base64 of DER with or without header and footer lines, a
  // PKCS #1 RSAPrivateKey or a SubjectPublicKeyInfo. True whenever the text
  // decodes to a DER SEQUENCE, key or not: test have_private_key and
  // have_public_key.
  bool Load(std::string_view key_text);
  bool LoadFromFile(const std::string& name);

  // The signature under the registered hash `hash` ("sha1"): big-endian,
  // without leading zero bytes. Empty without a private key, with an
  // unknown hash or a modulus too short for its DigestInfo.
  std::vector<uint8_t> sign(std::span<const uint8_t> msg, std::string_view hash) const;
  std::vector<uint8_t> sign(std::string_view msg, std::string_view hash) const;

  // Whether `signature` is the PKCS #1 v1.5 signature of the message under
  // SHA-1, the scheme of the services: the block it opens to must equal
  // 00 01 FF..FF 00 DigestInfo(SHA-1, digest) byte for byte. A signature
  // longer than the modulus, or not below it, is refused unopened; a
  // shorter one counts as left-padded with zero bytes.
  bool check_sign(std::span<const uint8_t> msg, std::span<const uint8_t> signature) const;
  bool check_sign(std::string_view msg, std::span<const uint8_t> signature) const;
  // The bytes from `start` up to `end`.
  bool check_sign(const void* start, const void* end, std::span<const uint8_t> signature) const;

  // A new key of `keysize` bits with e = 65537; `msb_min` top bits of each
  // prime are set. The primes come from the system's random source.
  bool Generate(int keysize, uint64_t msb_min);
  // Up to `nb_test` random round trips m -> m^d -> m^d^e; needs both keys.
  bool check(int nb_test) const;
  // One byte-array declaration per present component, least significant
  // byte first, each ending CR LF; the private ones below a separator line.
  // Empty without a modulus.
  std::string ExtractKeysForBinStorage(std::string_view kn_prefix) const;

private:
  // Clears, then reads the modulus and one exponent.
  void load_pair(BigInt& exponent, std::span<const uint8_t> Modulus, std::span<const uint8_t> Exponent,
                 bool little_endian);

  int32_t Fversion = 0;
  BigInt Fmodulus;
  BigInt FpublicExponent;
  BigInt FprivateExponent;
  BigInt Fprime1;
  BigInt Fprime2;
  BigInt Fexponent1;
  BigInt Fexponent2;
  BigInt Fcoefficient;
};

}  // namespace zuv
