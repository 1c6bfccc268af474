#include "core/process/os_utils_app_instance.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "core/text/core_interfaces.h"
#include "core/text/exceptions.h"
#include "core/text/format.h"
#include "core/text/json_limits.h"
#include "core/text/refused_input.h"
#include "core/process/ipc_pipes.h"
#include "core/process/ipc_pipes_rendezvous.h"
#include "core/process/os_runapp_detached.h"
#include "core/platform/ipc_posix.h"
#include "core/platform/proc_info.h"
#include "core/platform/wait_set.h"
#include "core/platform/caught.h"

namespace zuv {

namespace {

using ordered_json = nlohmann::ordered_json;

std::atomic<uint32_t> g_wait_for_timeout{30000};

// How long a start tries to connect when nobody may be listening, and how
// long it waits for a running instance (to accept it, and to answer).
constexpr uint32_t kFirstConnectMs = 30;
constexpr uint32_t kAnswerTimeoutMs = 10000;

std::mutex& starter_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
TAppRestartStarter& restart_starter() {
  static auto* s = new TAppRestartStarter;
  return *s;
}

// The program's executable, detached and without arguments; its process id.
uint64_t default_restart_starter() {
  const std::vector<std::string> args{platform::own_executable_path()};
  if (args[0].empty()) return 0;
  std::shared_ptr<IRunWait> wait;
  if (!run_detached(wait, args, std::string(), false, false)) return 0;
  return wait->pid() > 0 ? static_cast<uint64_t>(wait->pid()) : 0;
}

// JSON as the bytes of the wire: a UTF-16 LE text when it starts with its
// byte-order mark (an unpaired surrogate reads as U+FFFD), UTF-8 otherwise.
// Anything but jr_ok leaves `message` discarded.
EJsonRead parse_message(const std::vector<uint8_t>& bytes, ordered_json& message) {
  std::string text;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    std::u16string units((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(bytes[2 + 2 * i] | bytes[3 + 2 * i] << 8);
    text = utf16_to_utf8(units);
  } else {
    text.assign(bytes.begin(), bytes.end());
  }
  return read_json(text, message);
}

// Plain ASCII, no line breaks.
std::vector<uint8_t> message_bytes(const ordered_json& j) {
  const std::string text = j.dump(-1, ' ', true);
  return {text.begin(), text.end()};
}

int64_t int_member(const ordered_json& j, const char* key) {
  if (!j.is_object()) return 0;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

bool true_member(const ordered_json& j, const char* key) {
  if (!j.is_object()) return false;
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

bool false_member(const ordered_json& j, const char* key) {
  if (!j.is_object()) return false;
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && !it->get<bool>();
}

class TAppInstanceControl;

// The message server's sink; holds the control weakly so that the server it
// owns does not keep it alive.
class TInstanceSink final : public IpipeServerNotificationSink {
public:
  explicit TInstanceSink(std::weak_ptr<TAppInstanceControl> control) : Fcontrol(std::move(control)) {}
  void server_started() override {}
  void server_stopped() override {}
  void client_connected(int32_t) override {}
  void client_disconnected(int32_t) override {}
  void message_received(int32_t InstanceID, int32_t MessageID, std::vector<uint8_t>& iobuff, bool& stop) override;

private:
  std::weak_ptr<TAppInstanceControl> Fcontrol;
};

class TAppInstanceControl final : public IAppInstanceControl, public std::enable_shared_from_this<TAppInstanceControl> {
public:
  TAppInstanceControl(std::string uid, uint8_t max_instances)
      : Fuid(std::move(uid)), Fmax_instances(max_instances == 0 ? 1 : max_instances) {}
  ~TAppInstanceControl() override { stop(); }

  uint8_t max_instances() override { return Fmax_instances; }
  std::string uid() override { return Fuid; }
  void set_notification_client(const std::shared_ptr<IAppInstanceNotif>& notif) override {
    std::unique_lock lk(Fsync);
    FNotif = notif;
  }
  void stop() override;
  bool create_installer_mutex(const std::string&) override { return false; }
  bool close_uid_mutex() override { return false; }
  bool restart() override;

  // False when this start must end, with `exit_code`.
  bool contact_running_instance(int32_t& exit_code);
  void handle_instance_message(std::vector<uint8_t>& iobuff, bool& stop);

private:
  void wait_for_process(pid_t pid);

  std::mutex Fserial;             // one announcement at a time
  std::shared_mutex Fsync;        // the fields below
  const std::string Fuid;
  const uint8_t Fmax_instances;
  int32_t Finstance_id = 0;
  uint8_t Finstance_count = 0;
  std::weak_ptr<IAppInstanceNotif> FNotif;
  std::shared_ptr<IPipeServer> FPipeServer;
  uint64_t Fchild_process = 0;
};

void TInstanceSink::message_received(int32_t, int32_t, std::vector<uint8_t>& iobuff, bool& stop) {
  if (auto control = Fcontrol.lock()) control->handle_instance_message(iobuff, stop);
}

bool TAppInstanceControl::contact_running_instance(int32_t& exit_code) {
  std::shared_ptr<IPipeClient> client = create_pipe_client(Fuid);
  // One quick attempt finds out whether anybody listens; a running instance
  // that is busy with other starts is waited for (the client does so when it
  // finds the backlog full) as long as for its answer.
  client->Setconnect_timeout(kFirstConnectMs);
  client->Setmessage_timeout(kAnswerTimeoutMs);
  if (!client->connect(false)) {
    std::shared_ptr<IPipeServer> server = create_pipe_server(Fuid);
    server->Setmax_message_size(APP_INSTANCE_MAX_MESSAGE_SIZE);
    server->RegisterNotificationSink(std::make_shared<TInstanceSink>(weak_from_this()));
    if (server->start()) {
      std::unique_lock lk(Fsync);
      FPipeServer = std::move(server);
      return true;
    }
    const uint32_t err = server->last_error();
    const std::string reason = server->last_error_text();
    server->RegisterNotificationSink(nullptr);
    if (err == EACCES || err == EPERM) {
      // What the rendezvous needs is not the user's alone (another user took
      // its folder first): nobody else can end this start, which runs as the
      // only instance, as when no instance answers.
      const std::string text = translate_fmt(
          "This start runs without finding or answering other starts of this program: %s", reason);
      std::fprintf(stderr, "%s\n", text.c_str());
      return true;
    }
    if (err != EEXIST && err != EADDRINUSE) {
      // Nobody else runs, but no server either: this instance goes on alone.
      return true;
    }
    // A live instance holds the name: it is still starting or busy. It is
    // waited for as long as for its answer.
    client->Setconnect_timeout(kAnswerTimeoutMs);
    if (!client->connect(false)) {
      const std::string text =
          translate_fmt("Another instance of this program is running but cannot be reached: %s", reason);
      std::fprintf(stderr, "%s\n", text.c_str());
      exit_code = APP_INSTANCE_EXIT_NO_ANSWER;
      return false;
    }
  }
  ordered_json announcement = ordered_json::object();
  announcement["new_instance"] = true;
  announcement["params"] = ipc_own_command_line();
  const std::vector<uint8_t> message = message_bytes(announcement);
  if (message.size() > APP_INSTANCE_MAX_MESSAGE_SIZE) {
    client->disconnect();
    const std::string text =
        translate("The command line is too long to be handed to the running instance of this program; this start ends.");
    std::fprintf(stderr, "%s\n", text.c_str());
    exit_code = APP_INSTANCE_EXIT_NO_ANSWER;
    return false;
  }
  std::vector<uint8_t> reply;
  const bool sent = client->send_message(message, reply);
  client->disconnect();
  ordered_json answer(nlohmann::json::value_t::discarded);
  if (sent) parse_message(reply, answer);
  if (!answer.is_object()) {
    const std::string text = translate("The running instance of this program did not answer; this start ends.");
    std::fprintf(stderr, "%s\n", text.c_str());
    exit_code = APP_INSTANCE_EXIT_NO_ANSWER;
    return false;
  }
  if (!true_member(answer, "allow")) {
    exit_code = static_cast<int32_t>(int_member(answer, "exit_code"));
    const std::string text =
        translate_fmt("This program already runs and refused this start; this start ends (exit code %d).", exit_code);
    std::fprintf(stderr, "%s\n", text.c_str());
    return false;
  }
  {
    std::unique_lock lk(Fsync);
    Finstance_id = static_cast<int32_t>(int_member(answer, "instance_id"));
    Finstance_count = static_cast<uint8_t>(int_member(answer, "instance_count"));
  }
  const int64_t pid = int_member(answer, "wait_for");
  if (pid > 0 && pid <= INT32_MAX) wait_for_process(static_cast<pid_t>(pid));
  return true;
}

void TAppInstanceControl::wait_for_process(pid_t pid) {
  std::shared_ptr<IWaitSet> ws;
  try {
    ws = create_wait_set();
  } catch (const EOSError&) {
    return;
  }
  // A process that is gone already (or cannot be watched) lets us go on.
  if (ws->add_proc_exit(pid, nullptr, true) != 0) return;
  TWaitEvent ev;
  const int n = ws->wait(&ev, 1, g_wait_for_timeout.load());
  if (n == 0) std::exit(APP_INSTANCE_EXIT_WAIT_TIMEOUT);
}

void TAppInstanceControl::handle_instance_message(std::vector<uint8_t>& iobuff, bool& stop) {
  std::lock_guard serial(Fserial);
  ordered_json message;
  const EJsonRead read = parse_message(iobuff, message);
  if (read == EJsonRead::jr_too_deep) {
    // Refused: no answer, and the connection is closed.
    report_refused_input(zuv::format("A message to the running instance \"%s\" is refused (%s); its connection is closed",
                                     Fuid, json_refusal_text(read)));
    iobuff.clear();
    stop = true;
    return;
  }
  if (read != EJsonRead::jr_ok) {
    // Nothing a start sends: no answer, and the connection is closed (an
    // answer would only hand the sender's bytes back).
    report_refused_input(zuv::format("A message to the running instance \"%s\" is refused (%s); its connection is closed",
                                     Fuid, json_refusal_text(read)));
    iobuff.clear();
    stop = true;
    return;
  }
  ordered_json answer;
  std::unique_lock lk(Fsync);
  if (Fchild_process != 0) {
    answer["wait_for"] = static_cast<int64_t>(::getpid());
    answer["allow"] = true;
    Fchild_process = 0;
  } else if (true_member(message, "new_instance")) {
    int32_t exit_code = Finstance_count >= Fmax_instances ? APP_INSTANCE_EXIT_REFUSED : 0;
    std::shared_ptr<IAppInstanceNotif> notif = FNotif.lock();
    if (notif) {
      std::vector<std::string> params;
      const auto it = message.find("params");
      if (it != message.end() && it->is_array())
        for (const auto& p : *it) params.push_back(p.is_string() ? p.get<std::string>() : p.dump());
      lk.unlock();
      try {
        notif->on_new_instance(shared_from_this(), params, exit_code);
      } catch (...) {
        log_caught("TAppInstanceControl: on_new_instance");
        exit_code = APP_INSTANCE_EXIT_REFUSED;
      }
      lk.lock();
    }
    if (exit_code == 0) {
      ++Finstance_count;
      ++Finstance_id;
    }
    answer["instance_count"] = Finstance_count;
    answer["instance_id"] = Finstance_id;
    answer["exit_code"] = exit_code;
    // An accepted start is told to go on.
    if (exit_code == 0) answer["allow"] = true;
  } else if (false_member(message, "new_instance")) {
    // An accepted instance that ended.
    if (Finstance_count > 0) --Finstance_count;
  }
  lk.unlock();
  iobuff = answer.is_null() ? std::vector<uint8_t>{} : message_bytes(answer);
  stop = false;
}

void TAppInstanceControl::stop() {
  std::shared_ptr<IPipeServer> server;
  {
    std::unique_lock lk(Fsync);
    server.swap(FPipeServer);
  }
  if (!server) return;
  server->stop(3000);
  server->RegisterNotificationSink(nullptr);
}

bool TAppInstanceControl::restart() {
  {
    std::shared_lock lk(Fsync);
    if (Fchild_process != 0) return true;
  }
  TAppRestartStarter starter;
  {
    std::lock_guard g(starter_mutex());
    starter = restart_starter();
  }
  const uint64_t pid = starter ? starter() : default_restart_starter();
  if (pid == 0) return false;
  std::unique_lock lk(Fsync);
  Fchild_process = pid;
  return true;
}

// The process-wide control; stopped when the program ends.
struct TProcessControl {
  std::mutex m;
  std::shared_ptr<IAppInstanceControl> control;
  ~TProcessControl() {
    if (control) control->stop();
  }
};
TProcessControl g_process_control;

}  // namespace

std::shared_ptr<IAppInstanceControl> create_app_instance_control(const std::string& app_UID, uint8_t max_instances) {
  // What runs of the user that ended (or crashed) left of their rendezvous
  // goes first.
  pipe_remove_abandoned_rendezvous();
  auto control = std::make_shared<TAppInstanceControl>(app_UID, max_instances);
  int32_t exit_code = 0;
  if (!control->contact_running_instance(exit_code)) {
    std::fflush(stdout);
    std::exit(exit_code);
  }
  std::lock_guard g(g_process_control.m);
  if (!g_process_control.control) g_process_control.control = control;
  return control;
}

std::shared_ptr<IAppInstanceControl> app_instance_control() {
  std::lock_guard g(g_process_control.m);
  ZUV_ASSERT(g_process_control.control != nullptr, "AppInstanceControl with a valid app_GUID must be called first");
  return g_process_control.control;
}

void set_app_restart_starter(TAppRestartStarter starter) {
  std::lock_guard g(starter_mutex());
  restart_starter() = std::move(starter);
}

uint32_t app_instance_wait_for_timeout() { return g_wait_for_timeout.load(); }
void set_app_instance_wait_for_timeout(uint32_t ms) { g_wait_for_timeout.store(ms); }

}  // namespace zuv
