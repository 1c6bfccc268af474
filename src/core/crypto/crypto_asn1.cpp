/*
 * Reads DER values into a tree of objects, and on top of that unpacks key text and builds the
 * padded digest block for RSA signatures. Parsing starts in Parse and goes through the virtual
 * parse_value: the base version reads tag, length and content and copies the content, and the
 * sequence version then walks its own copy, creating one child after another. The input buffer can
 * therefore go away once parsing returns.
 */
#include "core/crypto/crypto_asn1.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/crypto/hash_registry.h"
#include "core/text/encodings.h"

namespace zuv {

// --- TASN1BaseValue ------------------------------------------------------------

void TASN1BaseValue::Clear() { FData.clear(); }

// Compares the whole identifier octet, so a context-specific tag such as 0xA0 is refused.
bool TASN1BaseValue::valid_tag(uint8_t Tag) const {
  switch (Tag) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:
    case 0x0C: case 0x13: case 0x14: case 0x16: case 0x1E:
      return true;
    default:
      return false;
  }
}

bool TASN1BaseValue::Parse(std::span<const uint8_t> Buf, size_t offset) {
  if (offset >= Buf.size()) return false;
  while (offset < Buf.size() && Buf[offset] == 0) ++offset;
  const uint8_t* p = Buf.data() + offset;
  size_t remain = Buf.size() - offset;
  return parse_ptr(p, remain);
}

// The outermost value counts as depth 1.
bool TASN1BaseValue::parse_ptr(const uint8_t*& Buf, size_t& Remain) { return parse_value(Buf, Remain, 1); }

// The cursor moves only on success, though FTag is already overwritten when a later check fails.
bool TASN1BaseValue::parse_value(const uint8_t*& Buf, size_t& Remain, int) {
  if (Remain < 2) return false;
  FTag = Buf[0];
  uint64_t length = Buf[1];
  size_t header = 2;
  if (length >= 0x80) {
    // Long form: the low seven bits give how many length bytes follow. 82 01 0A gives count 2,
    // length 266 and a header of 4 bytes.
    const size_t count = length & 0x7F;
    if (count > 8 || count > Remain - 2) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | Buf[2 + i];
    header += count;
  }
  // Written so that no length, however large, can wrap around.
  if (length > Remain - header) return false;
  if (!valid_tag(FTag)) return false;
  FData.assign(Buf + header, Buf + header + length);
  Buf += header + length;
  Remain -= header + length;
  return true;
}

void TASN1BaseValue::Write(BigInt& Dest) const { Dest.read(FData, false); }

void TASN1BaseValue::Read(const BigInt& Src) { Src.write(FData, false); }

std::string TASN1BaseValue::AsOidText() const { return oid_to_string(FData); }

void TASN1BaseValue::SetOidText(std::string_view text) { FData = string_to_oid(text); }

uint64_t TASN1BaseValue::AsInteger() const {
  uint64_t value = 0;
  for (size_t i = 0; i < FData.size() && i < 8; ++i) value = (value << 8) | FData[i];
  return value;
}

void TASN1BaseValue::SetInteger(uint64_t value) {
  FData.clear();
  // The body runs at least once, so 0 is stored as a single 00 byte; 0x0102 stores 02 first and
  // then puts 01 in front of it.
  do {
    FData.insert(FData.begin(), static_cast<uint8_t>(value));
    value >>= 8;
  } while (value != 0);
}

// --- TASN1Sequence -------------------------------------------------------------

void TASN1Sequence::Clear() {
  TASN1BaseValue::Clear();
  // Destroys the children, so pointers and references obtained from GetValues and GetTagValues end
  // here.
  FValues.clear();
}

bool TASN1Sequence::valid_tag(uint8_t Tag) const { return Tag == 0x30 || Tag == 0x31; }

TASN1BaseValue& TASN1Sequence::GetValues(size_t index) const {
  if (index >= FValues.size()) {
    throw EZuvException("List index out of bounds (" + std::to_string(index) + ")");
  }
  return *FValues[index];
}

TASN1BaseValue* TASN1Sequence::GetTagValues(uint8_t Tag, size_t index) const {
  for (const auto& value : FValues) {
    // The index is counted down only at children whose tag matches, because && skips the decrement
    // otherwise.
    if (value->FTag == Tag && index-- == 0) return value.get();
  }
  return nullptr;
}

size_t TASN1Sequence::GetTagCount(uint8_t Tag) const {
  size_t count = 0;
  for (const auto& value : FValues) count += value->FTag == Tag;
  return count;
}

bool TASN1Sequence::parse_value(const uint8_t*& Buf, size_t& Remain, int depth) {
  FValues.clear();
  if (depth > ASN1_MAX_DEPTH) return false;
  if (!TASN1BaseValue::parse_value(Buf, Remain, depth)) return false;
  const uint8_t* p = FData.data();
  size_t remain = FData.size();
  bool ok = true;
  while (ok && remain > 0) {
    std::unique_ptr<TASN1BaseValue> child;
    if (*p == 0x30 || *p == 0x31) {
      child = std::make_unique<TASN1Sequence>();
    } else {
      child = std::make_unique<TASN1BaseValue>();
    }
    // Taken before the move, which leaves `child` null; the object itself stays where it is.
    TASN1BaseValue& value = *child;
    FValues.push_back(std::move(child));
    ok = value.parse_value(p, remain, depth + 1);
  }
  return ok;
}

// --- Routines ----------------------------------------------------------------------

bool parse_key_text(std::string_view text, std::string& header, std::unique_ptr<TASN1Sequence>& sequence) {
  // Both outputs are reset first, so a failed decode leaves no result of an earlier call behind.
  header.clear();
  if (sequence) {
    sequence->Clear();
  } else {
    sequence = std::make_unique<TASN1Sequence>();
  }
  size_t i = 0;
  while (i < text.size() && static_cast<uint8_t>(text[i]) >= 0x01 && static_cast<uint8_t>(text[i]) <= 0x20) ++i;
  if (i < text.size() && text[i] == '-') {
    const size_t start = i;
    while (i < text.size() && text[i] != '\0' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') ++i;
    header.assign(text.substr(start, i - start));
  }
  const size_t start = i;
  while (i < text.size() && text[i] != '-' && text[i] != '\0') ++i;
  // The line break before the footer ends the block: after a single "="
  // the decoder would take it for a stray character.
  size_t end = i;
  while (end > start && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == '\t' ||
                         text[end - 1] == ' ')) {
    --end;
  }
  std::vector<uint8_t> der;
  if (!base64_decode_str(text.substr(start, end - start), der)) return false;
  const bool ok = sequence->Parse(der, 0);
  ::explicit_bzero(der.data(), der.size());
  return ok;
}

bool pkcs1_encode_digest(std::span<const uint8_t> msg, std::vector<uint8_t>& block, size_t k,
                         std::string_view hash_name) {
  std::shared_ptr<IHash> hash;
  if (!hash_by_name(hash_name, hash)) return false;
  const std::vector<uint8_t> T = hash->hash(msg.data(), static_cast<int64_t>(msg.size()), true);
  // 11 is 00 01, at least eight FF bytes and the 00 separator.
  if (k < T.size() + 11) return false;
  // Filled with FF first, then the fixed bytes overwrite it. With k = 256 and a T of 51 bytes the
  // separator lands at index 204, which leaves 202 FF bytes at 2 to 203.
  block.assign(k, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[k - T.size() - 1] = 0x00;
  std::copy(T.begin(), T.end(), block.end() - static_cast<std::ptrdiff_t>(T.size()));
  return true;
}

}  // namespace zuv
