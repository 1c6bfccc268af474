// Feeds arbitrary bytes to the readers of the install engine's messages, as
// both ends meet them: the engine reads a request (its marker, opcode,
// parameters and the signed answer it carries, checked as the engine checks
// it), and the program reads an answer, whose blob is the record of a remote
// operation loaded into a client copy and read back. Raising the storage's
// exceptions is fine; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/files/stream.h"
#include "core/zuv/install/install_engine.h"
#include "core/zuv/install/zuv_online_answer.h"

namespace {

using namespace zuv;

std::string param(const TInstallerMessage& m, const std::string& key) {
  for (const TRemoteOpParam& p : m.params)
    if (p.key == key) return p.value;
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  TInstallerMessage message;
  bool readable = false;
  try {
    readable = decode_engine_message(bytes, message);
  } catch (const EZuvException&) {
  }
  if (!readable) return 0;
  // The engine's side: the request's parameters and its signed answer.
  TpostParams fields = TpostParams::CreateCaseSens();
  std::string body;
  (void)read_live_signed_answer(param(message, "signed_answer"), {}, fields, body);
  (void)param(message, "installer_path");
  // The program's side: the answer's operation record.
  if (!message.blob.empty()) {
    auto copy = new_remote_operation_client();
    TMemoryStream s;
    s.WriteBuffer(message.blob.data(), static_cast<int64_t>(message.blob.size()));
    s.SetPosition(0);
    try {
      copy->LoadFromStream(s);
    } catch (const EZuvException&) {
    }
    if (auto seen = std::dynamic_pointer_cast<IRemoteOperationObserver>(copy)) {
      (void)seen->get_description();
      (void)seen->get_reports();
      (void)seen->Getparams("target");
    }
  }
  TRemoteOpRecord record;
  (void)record.JSONdecode(message.infos);
  (void)encode_engine_message(message);
  return 0;
}
