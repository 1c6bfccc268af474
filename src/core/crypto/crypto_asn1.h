// A small reader of DER values (definite lengths): the key files of the RSA
// code (PKCS #1 RSAPrivateKey, SubjectPublicKeyInfo) and DigestInfo. A value
// keeps its identifier octet and its content; a SEQUENCE or SET also keeps
// its parsed children.
//
// Parsing never raises: a bad length, a short buffer, a tag outside the
// accepted ones or nesting deeper than ASN1_MAX_DEPTH gives false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/crypto_bigint.h"

namespace zuv {

// SEQUENCEs and SETs nest at most this deep.
inline constexpr int ASN1_MAX_DEPTH = 32;

class TASN1BaseValue {
public:
  TASN1BaseValue() = default;
  virtual ~TASN1BaseValue() = default;
  TASN1BaseValue(const TASN1BaseValue&) = delete;
  TASN1BaseValue& operator=(const TASN1BaseValue&) = delete;

  uint8_t FTag = 0;            // the identifier octet as read
  std::vector<uint8_t> FData;  // the content octets

  virtual void Clear();
  // BOOLEAN, INTEGER, BIT STRING, OCTET STRING, NULL, OBJECT IDENTIFIER and
  // the string types UTF8String, PrintableString, TeletexString, IA5String,
  // BMPString.
  virtual bool valid_tag(uint8_t Tag) const;
  // Skips zero bytes from `offset`, then reads one value; false when nothing
  // is left.
  bool Parse(std::span<const uint8_t> Buf, size_t offset);
  // Reads one value at Buf and moves Buf and Remain past it.
  bool parse_ptr(const uint8_t*& Buf, size_t& Remain);

  // Dest := the content as an unsigned big-endian number.
  void Write(BigInt& Dest) const;
  // The content := Src's big-endian bytes.
  void Read(const BigInt& Src);
  std::string AsOidText() const;
  void SetOidText(std::string_view text);
  // At most the first 8 content bytes, big-endian.
  uint64_t AsInteger() const;
  // The value's bytes, most significant first, at least one.
  void SetInteger(uint64_t value);

protected:
  friend class TASN1Sequence;
  virtual bool parse_value(const uint8_t*& Buf, size_t& Remain, int depth);
};

class TASN1Sequence : public TASN1BaseValue {
public:
  std::vector<std::unique_ptr<TASN1BaseValue>> FValues;

  void Clear() override;
  // SEQUENCE (0x30) and SET (0x31).
  bool valid_tag(uint8_t Tag) const override;
  // The child at `index`; beyond the last raises EZuvException.
  TASN1BaseValue& GetValues(size_t index) const;
  // The index-th child (from 0) with that tag, or none.
  TASN1BaseValue* GetTagValues(uint8_t Tag, size_t index) const;
  size_t GetTagCount(uint8_t Tag) const;
  size_t ValueCount() const { return FValues.size(); }

protected:
  // The children are read in order; the result is that of the last one
  // (true for no content). A child that failed stays in the list.
  bool parse_value(const uint8_t*& Buf, size_t& Remain, int depth) override;
};

// Key text: leading bytes 0x01..0x20 are skipped; a line that begins with
// "-" is the header (returned in `header`); the Base64 block up to the next
// "-" (the footer) or NUL is decoded and parsed as one SEQUENCE into
// `sequence` (made when empty, else cleared).
bool parse_key_text(std::string_view text, std::string& header, std::unique_ptr<TASN1Sequence>& sequence);

// The EMSA-PKCS1-v1_5 block of `k` bytes for the message under the hash
// `hash_name`: 00 01 FF..FF 00 DigestInfo. False when the hash is not
// registered or k < DigestInfo + 11.
bool pkcs1_encode_digest(std::span<const uint8_t> msg, std::vector<uint8_t>& block, size_t k,
                         std::string_view hash_name);

}  // namespace zuv
