// Feeds arbitrary bytes to the DER reader and the RSA check as the online
// client meets them: the first byte chooses a DER value walked through its
// children, a key text loaded as a key, or a message and a signature (split
// at the second byte's share of the rest) checked with a key of this
// process, and the same bytes as a signed answer. What the program catches
// is caught here too (a value too large for a big integer, EBnError);
// anything else that escapes, or a crash, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/crypto_asn1.h"
#include "core/crypto/crypto_bigint.h"
#include "core/crypto/crypto_rsa.h"
#include "core/zuv/install/zuv_online_answer.h"

namespace {

using namespace zuv;

void walk(const TASN1BaseValue& value, int depth) {
  (void)value.AsInteger();
  (void)value.AsOidText();
  // As the key reader takes a value: one too large for a big integer raises
  // EBnError, which it catches.
  try {
    BigInt n;
    value.Write(n);
  } catch (const EBnError&) {
  }
  const auto* sequence = dynamic_cast<const TASN1Sequence*>(&value);
  if (!sequence || depth > ASN1_MAX_DEPTH) return;
  (void)sequence->GetTagCount(0x02);
  (void)sequence->GetTagValues(0x30, 0);
  for (const auto& child : sequence->FValues)
    if (child) walk(*child, depth + 1);
}

// A key of this process, made once before the first input (see
// LLVMFuzzerInitialize), as the answer keys hold it.
const TOnlineAnswerKey& key() {
  static const TOnlineAnswerKey made = [] {
    TRSAKey rsa;
    if (!rsa.Generate(1024, 2)) std::abort();
    TOnlineAnswerKey k;
    k.key_id = "fuzz";
    rsa.modulus().write(k.modulus, false);
    rsa.publicExponent().write(k.public_exponent, false);
    return k;
  }();
  return made;
}

}  // namespace

// Making the key takes a while in this instrumented build, however long the
// search for its primes runs: made here, it counts against no input's time
// limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)key();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::span<const uint8_t> rest(data + 2, size - 2);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (data[0] % 3) {
    case 0: {
      TASN1Sequence sequence;
      if (sequence.Parse(rest, 0)) walk(sequence, 0);
      TASN1BaseValue value;
      if (value.Parse(rest, 0)) walk(value, 0);
      break;
    }
    case 1: {
      TRSAKey rsa;
      if (rsa.Load(text) && rsa.have_public_key()) (void)rsa.check_sign(std::string_view("x"), rest);
      break;
    }
    default: {
      const size_t cut = rest.size() * data[1] / 256;
      TRSAKey rsa;
      rsa.LoadPublicKey(key().modulus, key().public_exponent);
      (void)rsa.check_sign(rest.subspan(0, cut), rest.subspan(cut));
      TpostParams fields = TpostParams::CreateCaseSens();
      std::string body;
      (void)read_live_signed_answer(text, {key()}, fields, body);
      break;
    }
  }
  return 0;
}
