/*
 * Judges an answer text in stages: the body is cut out of its markers, its fields are read, the
 * stamp is held against the clock, and the signature is checked with the key its "signki" names.
 * The stages share one byte offset, the start of the "signki" line, which bounds both the fields
 * that are kept and the bytes that are verified. read_live_signed_answer runs them all in order.
 */
#include "core/zuv/install/zuv_online_answer.h"

#include <charconv>

#include "core/crypto/crypto_rsa.h"
#include "core/text/core_interfaces.h"
#include "core/text/encodings.h"

namespace zuv {

namespace {

constexpr std::string_view kBeginMarker = "-----BEGIN ZUV RESPONSE-----";
constexpr std::string_view kEndMarker = "------END ZUV RESPONSE------";

// Canonical standard Base64 and nothing else.
bool strict_base64(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (text.empty() || text.size() % 4 != 0 || !base64_decode(text, bytes)) return false;
  // Encoding the bytes again refuses a second spelling of them: "QR==" holds the byte "A" plus
  // stray bits, but "A" encodes as "QQ==".
  return base64_encode(bytes) == text;
}

}  // namespace

bool answer_number(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first byte that is no digit, so "12a" fails on the end pointer and a
  // number beyond 64 bits on the error code.
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool answer_body(std::string_view text, std::string_view& body) {
  body = {};
  if (text.size() > kMaxAnswerSize) return false;
  body = text;
  if (const size_t begin = body.find(kBeginMarker); begin != std::string_view::npos) {
    body.remove_prefix(begin + kBeginMarker.size());
    const size_t end = body.find(kEndMarker);
    if (end == std::string_view::npos) return false;
    body = body.substr(0, end);
  }
  return true;
}

TpostParams signed_answer_fields(std::string_view body) {
  TpostParams all = TpostParams::CreateCaseSens();
  all.Decode(body.data(), body.data() + body.size());
  std::string key_id;
  int32_t key_pos = 0;
  if (!all.ReadStrParam("signki", key_id, key_pos)) return all;
  TpostParams covered = TpostParams::CreateCaseSens();
  // A second reading, of the covered bytes alone, is needed because in the first one a later line
  // may have replaced a covered field. The last "signki" line sets the limit; the items added
  // below keep their start_pos within the whole body.
  covered.Decode(body.data(), body.data() + key_pos);
  for (const char* name : {"signki", "signd"}) {
    TPostParam item;
    if (all.find(name, item)) covered.AddOrSetParam(item);
  }
  return covered;
}

ESignatureStatus answer_signature(const TpostParams& fields, std::string_view body,
                                  const std::vector<TOnlineAnswerKey>& keys) {
  std::string key_id, encoded;
  int32_t key_pos = 0, ignored = 0;
  if (!fields.ReadStrParam("signki", key_id, key_pos)) return SS_UNSIGNED;
  for (const TOnlineAnswerKey& key : keys) {
    if (key.key_id != key_id) continue;
    std::vector<uint8_t> signature;
    if (!fields.ReadStrParam("signd", encoded, ignored) || !strict_base64(encoded, signature) ||
        signature.size() > key.modulus.size())
      return SS_INVALID;
    TRSAKey rsa;
    rsa.LoadPublicKey(key.modulus, key.public_exponent);
    // key_pos is an offset into the body the fields were read from, so both arguments must belong
    // together.
    return rsa.check_sign(body.data(), body.data() + key_pos, signature) ? SS_SIGNED : SS_INVALID;
  }
  return SS_UNSIGNED;
}

bool answer_stamp(const TpostParams& fields, int64_t& stamp) {
  std::string text;
  return fields.ReadStrParam("signts", text) && answer_number(text, stamp);
}

bool answer_stamp_ahead(int64_t stamp, int64_t& now) {
  now = reference_unix_time(rtem_return_localclock);
  if (stamp <= now + kAnswerClockTolerance) return false;
  // Reached only beyond the tolerance; the time asked for here is compared without any.
  now = reference_unix_time(rtem_return_zero);
  return now < stamp;
}

bool read_live_signed_answer(std::string_view text, const std::vector<TOnlineAnswerKey>& keys, TpostParams& fields,
                             std::string& body) {
  fields.Clear();
  body.clear();
  std::string_view found;
  if (text.empty() || !answer_body(text, found)) return false;
  TpostParams read = signed_answer_fields(found);
  int64_t stamp = 0, now = 0;
  // The order matters: answer_stamp_ahead sets `now` for the age test after it. With now = 10000,
  // stamps from 6400 to 13600 pass.
  if (!answer_stamp(read, stamp) || answer_stamp_ahead(stamp, now) || stamp < now - kLiveAnswerAge) return false;
  if (answer_signature(read, found, keys) != SS_SIGNED) return false;
  // Both results are filled only here, so after a failure they are empty.
  fields = std::move(read);
  body = found;
  return true;
}

}  // namespace zuv
