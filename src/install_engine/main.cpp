// zuv_install_engine: the helper that carries out privileged steps for the
// program. The program starts it through pkexec as
//   zuv_install_engine <pipe name> -sock_path <folder>
// and talks to it over a local-socket message pipe of that name (see
// core/install_engine.h for the messages).
//
// It serves exactly one user: the one pkexec names in PKEXEC_UID, who must
// own the process that started it (else it ends before it listens); started
// without pkexec, its own user. Its socket lies in "<folder>/zuv-ipc-<uid>",
// a private folder of that user, and it answers that user's connections only.
// It answers the version, the state of its operations, actions on its running
// operation and the shutdown; every other opcode is unknown to it.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/install_engine.h"
#include "core/ipc_pipes.h"
#include "core/path_utils.h"
#include "core/platform/event.h"
#include "core/platform/ipc_posix.h"
#include "core/utils_text_numbers.h"

namespace {

using namespace zuv;

constexpr uint32_t kVersionMajor = 1;
constexpr uint32_t kVersionMinor = 0;

enum EExit : int {
  exit_done = 0,
  exit_usage = 2,
  exit_user = 3,
  exit_folder = 4,
  exit_server = 5,
};

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": the only names the program gives,
// so a name can never lead out of the socket folder.
bool is_braced_guid(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const char c = text[i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void append_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The answer to one request; `shutdown` is set when the engine is to end.
TInstallerMessage answer(const std::vector<uint8_t>& bytes, bool& shutdown) {
  TInstallerMessage request;
  TInstallerMessage reply;
  init_engine_message(reply);
  bool readable = false;
  try {
    readable = decode_engine_message(bytes, request);
  } catch (const std::exception&) {
  }
  if (!readable) {
    reply.response = EOperation_result::opres_invalid_data;
    return reply;
  }
  reply.command = request.command;
  switch (request.command) {
    case EOperation_code::opcode_getversion:
      reply.response = EOperation_result::opres_success;
      append_le32(reply.blob, kVersionMajor);
      append_le32(reply.blob, kVersionMinor);
      break;
    case EOperation_code::opcode_getop:
    case EOperation_code::opcode_action:
      // No operation runs: installs and updates are not served yet.
      reply.response = EOperation_result::opres_unknown_operation;
      break;
    case EOperation_code::opcode_shutdown:
      reply.response = EOperation_result::opres_success;
      shutdown = true;
      break;
    default:
      reply.response = EOperation_result::opres_unknown_opcode;
      break;
  }
  return reply;
}

// The user to serve, or false when the start is not trustworthy.
bool served_user(uid_t& user) {
  const char* named = std::getenv("PKEXEC_UID");
  if (named == nullptr) {
    user = ::geteuid();
    return true;
  }
  int64_t value = -1;
  if (!text_to_int64(named, value) || value < 0 || value > 0x7FFFFFFF) {
    std::fprintf(stderr, "zuv_install_engine: PKEXEC_UID \"%s\" is no user id\n", named);
    return false;
  }
  uid_t parent_user = 0;
  const int err = ipc_process_user(::getppid(), parent_user);
  if (err != 0 || parent_user != static_cast<uid_t>(value)) {
    std::fprintf(stderr, "zuv_install_engine: the user %lld did not start this engine\n",
                 static_cast<long long>(value));
    return false;
  }
  user = static_cast<uid_t>(value);
  if (user != ::geteuid() && ::geteuid() != 0) {
    std::fprintf(stderr, "zuv_install_engine: cannot serve user %u without administrator rights\n", user);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() < 2 || !is_braced_guid(args[1])) {
    std::fprintf(stderr, "usage: zuv_install_engine {pipe-guid} -sock_path <folder>\n");
    return exit_usage;
  }
  std::string sock_path = TPath::GetSpecialFolderName(Tknown_folder::KF_TEMP);
  for (size_t i = 2; i + 1 < args.size(); ++i)
    if (args[i] == "-sock_path") sock_path = args[i + 1];
  if (sock_path.empty() || sock_path.front() != '/') {
    std::fprintf(stderr, "zuv_install_engine: the socket folder must be an absolute path\n");
    return exit_usage;
  }
  uid_t user = 0;
  if (!served_user(user)) return exit_user;

  const std::string folder = TPath::Combine(sock_path, "zuv-ipc-" + std::to_string(user));
  {
    // Made, or taken only when it is a real folder of the user's.
    TIpcActingUser acting(user);
    const int err = acting.ok() ? ipc_private_folder(folder) : EPERM;
    if (err != 0) {
      std::fprintf(stderr, "zuv_install_engine: unusable socket folder \"%s\": %s\n", folder.c_str(),
                   std::strerror(err));
      return exit_folder;
    }
  }

  TEvent ended(true, false);
  auto server = create_pipe_server_for_user(args[1], user);
  server->Setsocket_dir(folder);
  server->SetOnMessageCallb([&ended](const std::shared_ptr<IPipeServer>&, int32_t, int32_t,
                                     std::vector<uint8_t>& iobuff, bool& stop) {
    bool shutdown = false;
    iobuff = encode_engine_message(answer(iobuff, shutdown));
    if (shutdown) {
      stop = true;
      ended.SetEvent();
    }
  });
  if (!server->start()) {
    std::fprintf(stderr, "zuv_install_engine: %s\n", server->last_error_text().c_str());
    return exit_server;
  }
  ended.WaitFor(WAIT_INFINITE);
  // The handler has made the shutdown's answer; its connection writes it and
  // then ends. Tearing the server down first would cut the answer off.
  for (int i = 0; i < 300 && server->nb_instances() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server->stop(3000);
  server.reset();
  return exit_done;
}
