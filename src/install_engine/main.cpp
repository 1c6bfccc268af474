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
// It answers the version, installs (an install list carried out as the
// program's own update run does, followed as a remote operation whose reports
// are the run's log lines; its "auto_update" starts the program's update
// below), the program's update (once the program ended, the
// installer runs, then the program again as the served user), the state of its
// operations, actions on its running operations and the shutdown; every other
// opcode is unknown to it.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/install_engine.h"
#include "core/log/log_objects.h"
#include "core/notifications/notif_actions.h"
#include "core/os_runapp_detached.h"
#include "core/threading_utils.h"
#include "core/utils_remote_operations.h"
#include "core/zuv/install_item.h"
#include "core/zuv/installer_actions.h"
#include "core/zuv/online_bundle.h"
#include "core/ipc_pipes.h"
#include "core/path_utils.h"
#include "core/platform/event.h"
#include "core/platform/ipc_posix.h"
#include "core/utils_text_numbers.h"

namespace {

using namespace zuv;

constexpr uint32_t kVersionMajor = 1;
constexpr uint32_t kVersionMinor = 0;
// How long the program's update waits for the program to end by itself.
constexpr int64_t kUpdateKillTimeoutMs = 10000;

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

std::string param(const TInstallerMessage& m, const std::string& key) {
  for (const TRemoteOpParam& p : m.params)
    if (p.key == key) return p.value;
  return {};
}

// The served user and the program that asked for the engine.
uid_t g_user = 0;
pid_t g_requester = 0;

// The engine's operations by uid, and the threads that carry them out.
struct TOperations {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<IRemoteOperationPerformer>> ops;
  std::atomic<bool> updating{false};
  TEvent* ended = nullptr;
  TOwnedThreads threads;  // last: joined first
};
TOperations& operations() {
  static TOperations instance;
  return instance;
}

std::shared_ptr<IRemoteOperationPerformer> find_operation(const std::string& uid) {
  TOperations& o = operations();
  std::lock_guard g(o.mutex);
  const auto it = o.ops.find(uid);
  return it == o.ops.end() ? nullptr : it->second;
}

// The install list of `request` carried out by the update run's own code;
// its log lines become the operation's reports.
EOperation_result start_install(const TInstallerMessage& request, std::string& uid) {
  std::vector<TInstallItem> items;
  try {
    items = decode_install_items(request.blob);
  } catch (const std::exception&) {
    return EOperation_result::opres_invalid_data;
  }
  int64_t count = -1;
  if (!text_to_int64(param(request, "nb_res"), count) || count != static_cast<int64_t>(items.size()) || items.empty())
    return EOperation_result::opres_invalid_data;
  auto op = new_remote_operation(false, true);
  op->set_op_name("install");
  op->start_op(0, 100);
  uid = op->get_uid();
  TOperations& o = operations();
  {
    std::lock_guard g(o.mutex);
    o.ops[uid] = op;
  }
  // The engine knows nothing of the update service: the session stays with
  // the program.
  items.front().id.clear();
  o.threads.start([op, items] {
    auto bundle = std::make_shared<TOnlineBundle>(nullptr);
    ILogGroupPtr group;
    bundle->log_group_init(group, "install_" + op->get_uid(), nullptr);
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread run([&] {
      ok = bundle->run_install_list(items);
      done = true;
    });
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      op->set_cur_value(static_cast<int64_t>(bundle->total_percent()));
      if (op->is_user_cancelled()) bundle->cancel();
    }
    run.join();
    if (group) {
      const std::string text = group->print(nullptr, 0, "", false, true);
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) op->add_report(line);
        start = end + 1;
      }
    }
    op->stop_op(ok ? 0 : 1);
  });
  return EOperation_result::opres_pending;
}

bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Runs `argv` and waits for its end; its exit status, or -1.
int run_and_wait(const std::vector<std::string>& argv, const std::string& folder) {
  std::shared_ptr<IRunWait> wait;
  if (!run_detached(wait, argv, folder, false, false) || !wait) return -1;
  wait->wait(WAIT_INFINITE);
  return wait->state() == eProcessTermState::ptsExited ? static_cast<int>(wait->exit_code()) : -1;
}

// Starts `exe` again as the served user, in a session of its own.
void relaunch_as_user(const std::string& exe) {
  // Looked up before the fork: the child only makes system calls.
  const passwd* pw = ::getpwuid(g_user);
  const std::string name = pw ? pw->pw_name : std::string();
  const gid_t gid = pw ? pw->pw_gid : 0;
  const pid_t child = ::fork();
  if (child != 0) {
    if (child > 0) ::waitpid(child, nullptr, 0);
    return;
  }
  if (::fork() != 0) ::_exit(0);
  ::setsid();
  if (::geteuid() == 0 && g_user != 0) {
    if (name.empty() || ::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(g_user) != 0)
      ::_exit(127);
  }
  char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  ::execv(exe.c_str(), argv);
  ::_exit(127);
}

// The program's update: once the program that asked has ended (asked to
// after `kill_timeout`), `installer` runs with the blank-separated `params`,
// then the program `exe` starts again.
EOperation_result start_update(const std::string& installer, const std::string& params, const std::string& exe,
                               int64_t kill_timeout) {
  if (installer.empty() || installer.front() != '/' || exe.empty() || exe.front() != '/')
    return EOperation_result::opres_missing_parameter;
  TOperations& o = operations();
  if (o.updating.exchange(true)) return EOperation_result::opres_action_failed;
  std::vector<std::string> argv{installer};
  size_t start = 0;
  while (start < params.size()) {
    size_t end = params.find(' ', start);
    if (end == std::string::npos) end = params.size();
    if (end > start) argv.push_back(params.substr(start, end - start));
    start = end + 1;
  }
  o.threads.start([argv, exe, kill_timeout] {
    const auto waited = [](int64_t ms) {
      for (int64_t t = 0; t < ms && process_alive(g_requester); t += 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return !process_alive(g_requester);
    };
    if (!waited(kill_timeout)) {
      ::kill(g_requester, SIGTERM);
      waited(10000);
    }
    run_and_wait(argv, TPath::ExtractDirectory(argv[0], true));
    relaunch_as_user(exe);
    if (operations().ended) operations().ended->SetEvent();
  });
  return EOperation_result::opres_pending;
}

EOperation_result start_update(const TInstallerMessage& request) {
  int64_t kill_timeout = kUpdateKillTimeoutMs;
  text_to_int64(param(request, "kill_timeout"), kill_timeout);
  return start_update(param(request, "installer_path"), param(request, "installer_params"),
                      param(request, "exe_path"), kill_timeout);
}

// "auto_update" in an install list the engine carries out (an elevated
// update): the engine itself is what runs the installer once the program has
// ended, so the verified installer goes straight to the program's update,
// which starts again the program that asked for the engine.
class TEngineAutoUpdate final : public TActionAutoUpdate {
protected:
  EActionResult hand_over(const std::string& installer, const std::string& params) override {
    std::error_code ec;
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(g_requester) + "/exe", ec);
    if (ec || !exe.is_absolute() || !std::filesystem::is_regular_file(exe, ec)) {
      if (ILogGroupPtr group = log_group())
        group->AddLog(Tlog_kind::LK_ERROR, "The program that asked for the update is not found: \"%s\"",
                      ec ? ec.message() : exe.string());
      return EActionResult::action_error;
    }
    if (start_update(installer, params, exe.string(), kUpdateKillTimeoutMs) != EOperation_result::opres_pending)
      return EActionResult::action_error;
    return EActionResult::action_completed;
  }
};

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
    case EOperation_code::opcode_install:
      reply.response = start_install(request, reply.infos);
      break;
    case EOperation_code::opcode_update:
      reply.response = start_update(request);
      break;
    case EOperation_code::opcode_getop:
      if (const auto op = find_operation(request.infos)) {
        TMemoryStream s;
        op->SaveToStream(s);
        const auto* p = static_cast<const uint8_t*>(s.Memory());
        reply.blob.assign(p, p + s.GetSize());
        reply.infos = request.infos;
        reply.response = EOperation_result::opres_success;
      } else {
        reply.response = EOperation_result::opres_unknown_operation;
      }
      break;
    case EOperation_code::opcode_action: {
      // The request names no operation: it goes to every one that runs.
      const std::string what = param(request, "action");
      std::vector<std::shared_ptr<IRemoteOperationPerformer>> running;
      {
        std::lock_guard g(operations().mutex);
        for (const auto& [uid, op] : operations().ops)
          if (!op->is_completed()) running.push_back(op);
      }
      if (running.empty() || (what != "cancel" && what != "pause" && what != "resume")) {
        reply.response = EOperation_result::opres_unknown_operation;
        break;
      }
      for (const auto& op : running) {
        if (what == "cancel") op->user_cancel();
        if (what == "pause") op->pause();
        if (what == "resume") op->resume();
      }
      reply.response = EOperation_result::opres_success;
      break;
    }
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
  g_user = user;
  g_requester = ::getppid();
  // Registered first, so that it takes "auto_update" before anything else.
  register_action(std::make_shared<TEngineAutoUpdate>());
  register_installer_actions(false);
  // The program that asked ends itself once the run it followed succeeded
  // (and the update ends it after its time-out otherwise): nothing to do here
  // when the run asks for the end of the application.
  set_shutdown_hook([] {});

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
  operations().ended = &ended;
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
  operations().ended = nullptr;
  return exit_done;
}
