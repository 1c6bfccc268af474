// The local-socket message server (a Unix-domain socket, not a pipe).
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "core/text/debug_helper.h"
#include "core/text/exceptions.h"
#include "core/text/format.h"
#include "core/text/guarded_fields.h"
#include "core/text/refused_input.h"
#include "core/process/ipc_pipes.h"
#include "core/process/ipc_pipes_rendezvous.h"
#include "core/files/path_utils.h"
#include "core/platform/ipc_posix.h"
#include "core/platform/local_socket.h"
#include "core/platform/owned_fd.h"
#include "core/platform/sync_objects.h"
#include "core/text/utils_guid.h"
#include "core/platform/caught.h"

namespace zuv {

namespace {

std::string os_text(int code) { return zuv::format("(%d) %s", code, errno_text(code)); }

// Servers running in this process, by rendezvous name and socket path: a
// second server of the same name would take the first one's block over.
// Never destroyed: servers may stop while the program's statics go.
std::mutex& g_running_mutex = *new std::mutex;
std::set<std::string>& g_running_names = *new std::set<std::string>;

class TPipeServerPosix;
// The server whose message handler runs on this thread, if any.
thread_local const TPipeServerPosix* t_handling = nullptr;

class TPipeServerPosix final : public IPipeServer {
public:
  TPipeServerPosix(std::string name, uid_t served_user)
      : Fname_raw(name.empty() ? new_guid_text() : std::move(name)), Fserved_uid(served_user) {}
  ~TPipeServerPosix() override;

  std::string socket_dir() override { return get_locked(FSyncObj, Fsocket_dir); }
  void Setsocket_dir(const std::string& dir) override { set_locked(FSyncObj, Fsocket_dir, dir); }
  std::string rendezvous_dir() override { return get_locked(FSyncObj, Frendezvous_dir); }
  void Setrendezvous_dir(const std::string& dir) override { set_locked(FSyncObj, Frendezvous_dir, dir); }
  std::string socket_path() override {
    std::shared_lock lk(FSyncObj);
    return socket_path_locked();
  }
  std::string name() override { return Fname_raw; }
  bool running() override { return !FServerStopped.IsSet(); }
  uint8_t max_instances() override { return Fmax_instances; }
  int32_t initial_buffer_size() override { return get_locked(FSyncObj, Finitial_buffer_size); }
  void Setinitial_buffer_size(int32_t value) override {
    set_locked(FSyncObj, Finitial_buffer_size, std::max<int32_t>(value, 1024));
  }
  uint32_t last_error() override { return get_locked(FSyncObj, Flast_error); }
  void Setlast_error(uint32_t value) override { set_locked(FSyncObj, Flast_error, value); }
  std::string last_error_text() override { return get_locked(FSyncObj, Flast_error_text); }
  TPipeMessageCallb OnMessageCallb() override { return get_locked(FSyncObj, FOnMessageCallb); }
  void SetOnMessageCallb(TPipeMessageCallb callb) override {
    std::unique_lock lk(FSyncObj);
    FOnMessageCallb = std::move(callb);
    ++Fcallb_generation;
  }
  TPipeMessageEvent OnMessageEvent() override { return get_locked(FSyncObj, FOnMessageEvent); }
  void SetOnMessageEvent(TPipeMessageEvent event) override {
    std::unique_lock lk(FSyncObj);
    FOnMessageEvent = std::move(event);
    ++Fevent_generation;
  }
  uint8_t nb_instances() override {
    std::shared_lock lk(FSyncObj);
    return static_cast<uint8_t>(FClients.size());
  }
  uint8_t max_connections() override { return get_locked(FSyncObj, Fmax_connections); }
  void Setmax_connections(uint8_t value) override {
    {
      std::unique_lock lk(FSyncObj);
      Fmax_connections = std::max<uint8_t>(value, 1);
    }
    Fslot_cv.notify_all();
  }
  uint32_t inactivity_timeout() override { return get_locked(FSyncObj, Finactive_timeout); }
  void Setinactivity_timeout(uint32_t value) override {
    set_locked(FSyncObj, Finactive_timeout, std::max<uint32_t>(value, 100));
  }
  uint32_t max_message_size() override { return get_locked(FSyncObj, Fmax_message_size); }
  void Setmax_message_size(uint32_t value) override {
    set_locked(FSyncObj, Fmax_message_size, std::clamp<uint32_t>(value, 1, PIPE_MAX_MESSAGE_SIZE));
  }

  bool start() override;
  TWaitResult stop(uint32_t WaitClientTimeout) override;
  EPipeServerWaitResult wait(bool ignore_client_changes) override;
  void RegisterNotificationSink(std::shared_ptr<IpipeServerNotificationSink> notif) override {
    set_locked(FSyncObj, FNotifySink, std::move(notif));
  }
  void Setpeer_filter(TPipePeerFilter filter) override { set_locked(FSyncObj, Fpeer_filter, std::move(filter)); }

private:
  struct TClient {
    int32_t id = 0;
    TOwnedFd fd;  // handed to its thread's end under the lock
    std::thread thread;
  };

  // Empty while the folder is still to be made at start.
  std::string socket_path_locked() const {
    const std::string dir = !Fsocket_dir.empty()    ? Fsocket_dir
                            : !Fprivate_dir.empty() ? Fprivate_dir
                                                    : ipc_runtime_folder();
    return dir.empty() ? std::string() : TPath::ChangeExtension(TPath::Combine(dir, Fname_raw), ".sock", true);
  }

  void accept_loop(int listen_fd);
  void client_loop(const std::shared_ptr<TClient>& client);
  bool dispatch_message(int32_t id, int32_t message_id, std::vector<uint8_t>& buf, bool& stop);
  void add_client(TOwnedFd fd);
  void remove_client(const std::shared_ptr<TClient>& client);
  void join_ended();
  // Waits until every handler that began before this call has returned
  // (not from a handler of this server, which would wait for itself).
  void wait_for_handlers();
  // Under the lock.
  void remove_socket_file_locked();
  void unregister_name_locked();
  void start_failed_locked(uint32_t code, std::string text);
  // Publishes, binds and listens with the served user's file rights; the
  // listening socket, or -1 after start_failed_locked.
  int listen_locked();

  // Calls a sink notification outside the lock; a sink that raises is dropped.
  template <class F>
  void notify(F&& call) {
    std::shared_ptr<IpipeServerNotificationSink> sink;
    {
      std::shared_lock lk(FSyncObj);
      sink = FNotifySink;
    }
    if (!sink) return;
    try {
      call(*sink);
    } catch (...) {
      log_caught("TPipeServerPosix: the notification sink (dropped)");
      std::unique_lock lk(FSyncObj);
      if (FNotifySink == sink) FNotifySink.reset();
    }
  }

  mutable std::shared_mutex FSyncObj;
  std::condition_variable_any Fslot_cv;  // a connection ended, or stopping
  std::mutex Fstart_mutex;               // one start or stop at a time

  std::string Fsocket_dir;
  std::string Frendezvous_dir;
  std::string Fprivate_dir;  // the folder made for the socket at start, if any
  const std::string Fname_raw;
  // The user served: its peers only, its names, its files (made with its
  // rights when that is not our own user).
  const uid_t Fserved_uid;
  const uint8_t Fmax_instances = 4;
  int32_t Finitial_buffer_size = 4096;
  uint32_t Flast_error = 0;
  std::string Flast_error_text;
  uint32_t Finactive_timeout = 15000;
  uint32_t Fmax_message_size = PIPE_MAX_MESSAGE_SIZE;
  uint8_t Fmax_connections = PIPE_DEFAULT_MAX_CONNECTIONS;

  TEvent FRequestShutdown{true, false};
  TEvent FServerStopped{true, true};
  TEvent Fnbi_changed{false, false};

  TPipeMessageEvent FOnMessageEvent;
  TPipeMessageCallb FOnMessageCallb;
  uint64_t Fcallb_generation = 0;
  uint64_t Fevent_generation = 0;
  std::shared_ptr<IpipeServerNotificationSink> FNotifySink;
  TPipePeerFilter Fpeer_filter;

  std::unique_ptr<TPipeRendezvousServer> Frendezvous;
  std::string Frendezvous_used;  // the folder Frendezvous was made for
  std::string Fregistered_name;
  TOwnedFd Fsock_fd;  // the listening socket; its accept thread closes it
  bool Fstopping = false;
  std::string Fbound_path;
  dev_t Fbound_dev = 0;
  ino_t Fbound_ino = 0;
  int32_t Fcur_id = 0;
  std::list<std::shared_ptr<TClient>> FClients;
  // Handlers in flight, by the stop epoch they began in: a stop waits for
  // those that began before it.
  uint64_t Fhandler_epoch = 0;
  std::map<uint64_t, int> Fhandlers_running;
  std::condition_variable_any Fhandlers_cv;
  std::vector<std::thread> Fended;
  std::thread Faccept_thread;
};

TPipeServerPosix::~TPipeServerPosix() {
  {
    TIpcActingUser acting(Fserved_uid);
    std::unique_lock lk(FSyncObj);
    Fstopping = true;
    FRequestShutdown.SetEvent();
    if (Fsock_fd) ::shutdown(Fsock_fd.get(), SHUT_RDWR);
    for (const auto& c : FClients)
      if (c->fd) ::shutdown(c->fd.get(), SHUT_RDWR);
    remove_socket_file_locked();
    if (Frendezvous) Frendezvous->release();
    unregister_name_locked();
  }
  Fslot_cv.notify_all();
  if (Faccept_thread.joinable()) Faccept_thread.join();
  {
    // The accept thread is gone: no connection can be added any more.
    std::unique_lock lk(FSyncObj);
    Fslot_cv.wait(lk, [this] { return FClients.empty(); });
  }
  join_ended();
}

void TPipeServerPosix::remove_socket_file_locked() {
  if (!Fbound_path.empty()) {
    struct stat st {};
    // Only our own socket: a server started since may have bound the path anew.
    if (::lstat(Fbound_path.c_str(), &st) == 0 && st.st_dev == Fbound_dev && st.st_ino == Fbound_ino)
      ::unlink(Fbound_path.c_str());
    Fbound_path.clear();
  }
  if (!Fprivate_dir.empty()) {
    ::rmdir(Fprivate_dir.c_str());
    Fprivate_dir.clear();
  }
}

void TPipeServerPosix::unregister_name_locked() {
  if (Fregistered_name.empty()) return;
  std::lock_guard g(g_running_mutex);
  g_running_names.erase(Fregistered_name);
  Fregistered_name.clear();
}

void TPipeServerPosix::start_failed_locked(uint32_t code, std::string text) {
  remove_socket_file_locked();
  Flast_error = code;
  Flast_error_text = std::move(text);
  if (!Flast_error_text.empty()) debug_trace(Flast_error_text);
  unregister_name_locked();
  FServerStopped.SetEvent();
}

bool TPipeServerPosix::start() {
  std::lock_guard start_guard(Fstart_mutex);
  if (Faccept_thread.joinable() && FServerStopped.IsSet()) Faccept_thread.join();
  join_ended();
  std::unique_lock lk(FSyncObj);
  if (!FServerStopped.IsSet()) return true;
  const int fd = listen_locked();
  if (fd < 0) return false;
  Fsock_fd.reset(fd);
  // Started once the served user's rights are given back: a thread takes the
  // file rights of the thread that makes it, and the accept thread makes the
  // connection threads, whose handlers keep the process's own rights.
  Faccept_thread = std::thread(&TPipeServerPosix::accept_loop, this, fd);
  return true;
}

int TPipeServerPosix::listen_locked() {
  TIpcActingUser acting(Fserved_uid);
  if (!acting.ok()) {
    FServerStopped.SetEvent();
    Flast_error = EPERM;
    Flast_error_text = "only root may serve another user";
    return -1;
  }
  FRequestShutdown.ResetEvent();
  FServerStopped.ResetEvent();
  Fstopping = false;
  Flast_error_text.clear();

  const std::string key = (Frendezvous_dir.empty() ? "default rendezvous of " + std::to_string(Fserved_uid)
                                                   : Frendezvous_dir) +
                          "/" + pipe_sem_name(Fname_raw);
  bool registered;
  {
    std::lock_guard g(g_running_mutex);
    registered = g_running_names.insert(key).second;
  }
  if (!registered) {
    start_failed_locked(EADDRINUSE, "A server named \"" + Fname_raw + "\" runs in this process already");
    return -1;
  }
  Fregistered_name = key;
  if (Fsocket_dir.empty() && ipc_runtime_folder().empty()) {
    // A folder of a name nobody can know beforehand, so that nobody can take
    // it first; its path travels in the rendezvous block.
    const int err = pipe_new_socket_dir(Fprivate_dir);
    if (err != 0) {
      start_failed_locked(static_cast<uint32_t>(err), "unable to make a socket folder in \"" +
                                                          TPath::GetSpecialFolderName(Tknown_folder::KF_TEMP) +
                                                          "\": " + os_text(err));
      return -1;
    }
  }
  const std::string path = socket_path_locked();
  if (!Frendezvous || Frendezvous_used != Frendezvous_dir) {
    Frendezvous = std::make_unique<TPipeRendezvousServer>(Fname_raw, Frendezvous_dir);
    Frendezvous_used = Frendezvous_dir;
  }
  if (!Frendezvous->publish_socket_path(path)) {
    std::string text = Frendezvous->last_error_text();
    if (text.empty()) text = "unable to publish the socket path \"" + path + "\": " + os_text(Frendezvous->last_error());
    start_failed_locked(Frendezvous->last_error(), std::move(text));
    return -1;
  }
  ELocalListenStep step;
  int err = 0;
  const int fd = local_socket_listen(path, local_socket_max_backlog(), step, err);
  if (fd < 0) {
    const char* what = step == ELocalListenStep::lls_socket ? "unable to create the socket: "
                       : step == ELocalListenStep::lls_bind ? "unable to bind the socket: "
                                                            : "unable to set the socket to listen: ";
    Frendezvous->release();
    start_failed_locked(static_cast<uint32_t>(err), what + os_text(err));
    return -1;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    Fbound_path = path;
    Fbound_dev = st.st_dev;
    Fbound_ino = st.st_ino;
  }
  return fd;
}

void TPipeServerPosix::wait_for_handlers() {
  if (t_handling == this) return;
  std::unique_lock lk(FSyncObj);
  const uint64_t before = Fhandler_epoch++;
  Fhandlers_cv.wait(lk, [&] { return Fhandlers_running.empty() || Fhandlers_running.begin()->first > before; });
}

TWaitResult TPipeServerPosix::stop(uint32_t WaitClientTimeout) {
  // Whatever the owner tears down once the server stopped is no longer in
  // use by a handler that was running.
  struct TAfterHandlers {
    TPipeServerPosix& server;
    ~TAfterHandlers() { server.wait_for_handlers(); }
  } after_handlers{*this};
  {
    std::lock_guard start_guard(Fstart_mutex);
    TIpcActingUser acting(Fserved_uid);
    std::unique_lock lk(FSyncObj);
    if (FServerStopped.IsSet()) return TWaitResult::wrError;
    FRequestShutdown.SetEvent();
    Fstopping = true;
    // close() would not wake a thread blocked in accept(); shutdown() does.
    if (Fsock_fd) ::shutdown(Fsock_fd.get(), SHUT_RDWR);
    remove_socket_file_locked();
    if (Frendezvous) Frendezvous->release();
    unregister_name_locked();
  }
  Fslot_cv.notify_all();
  const bool ended = FServerStopped.WaitFor(WaitClientTimeout) == TWaitResult::wrSignaled;
  return ended ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
}

EPipeServerWaitResult TPipeServerPosix::wait(bool ignore_client_changes) {
  for (;;) {
    uint32_t timeout;
    {
      std::shared_lock lk(FSyncObj);
      timeout = Finactive_timeout;
    }
    if (timeout == WAIT_INFINITE) ignore_client_changes = false;
    const int which =
        wait_first_readable({FServerStopped.Handle(), FRequestShutdown.Handle(), Fnbi_changed.Handle()}, timeout);
    if (which == 0) return EPipeServerWaitResult::WrServerNotStarted;
    if (which == 1) return EPipeServerWaitResult::WrServerStopped;
    if (which < -1) return EPipeServerWaitResult::WrServerError;
    if (which == 2 && Fnbi_changed.WaitFor(0) != TWaitResult::wrSignaled) continue;
    if (nb_instances() > 0) continue;
    if (which == -1 || !ignore_client_changes) return EPipeServerWaitResult::WrServerNoClient;
  }
}

void TPipeServerPosix::join_ended() {
  std::vector<std::thread> ended;
  {
    std::unique_lock lk(FSyncObj);
    ended.swap(Fended);
  }
  for (std::thread& t : ended) t.join();
}

void TPipeServerPosix::accept_loop(int listen_fd) {
  FServerStopped.ResetEvent();
  notify([](IpipeServerNotificationSink& s) { s.server_started(); });
  for (;;) {
    join_ended();
    {
      std::unique_lock lk(FSyncObj);
      Fslot_cv.wait(lk, [this] { return Fstopping || FClients.size() < Fmax_connections; });
      if (Fstopping) break;
    }
    TOwnedFd fd(local_socket_accept(listen_fd));
    if (!fd) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of resources for a moment: try again after a back-off instead of
        // going deaf.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      break;  // shut down by stop, or broken
    }
    uid_t peer = 0;
    pid_t peer_pid = 0;
    const int err = ipc_peer_process(fd.get(), peer, peer_pid);
    const TPipePeerFilter filter = get_locked(FSyncObj, Fpeer_filter);
    if (err != 0 || peer != Fserved_uid || (filter && !filter(peer_pid))) {
      debug_trace(zuv::format("refused a connection of user %d, process %d", static_cast<int64_t>(peer),
                              static_cast<int64_t>(peer_pid)));
      {
        std::unique_lock lk(FSyncObj);
        Flast_error = EACCES;
      }
      continue;
    }
    add_client(std::move(fd));
  }
  {
    TIpcActingUser acting(Fserved_uid);
    std::unique_lock lk(FSyncObj);
    // A new start waits for this run's end: the socket is still this run's.
    Fsock_fd.reset();
    remove_socket_file_locked();
  }
  notify([](IpipeServerNotificationSink& s) { s.server_stopped(); });
  FServerStopped.SetEvent();
}

void TPipeServerPosix::add_client(TOwnedFd fd) {
  {
    std::unique_lock lk(FSyncObj);
    auto client = std::make_shared<TClient>();
    client->id = Fcur_id++;
    client->fd = std::move(fd);
    FClients.push_back(client);
    // The thread moves its own handle away only under this lock.
    client->thread = std::thread(&TPipeServerPosix::client_loop, this, client);
  }
  Fnbi_changed.SetEvent();
}

void TPipeServerPosix::remove_client(const std::shared_ptr<TClient>& client) {
  notify([&](IpipeServerNotificationSink& s) { s.client_disconnected(client->id); });
  {
    std::unique_lock lk(FSyncObj);
    FClients.remove(client);
    Fended.push_back(std::move(client->thread));
  }
  Fslot_cv.notify_all();
  Fnbi_changed.SetEvent();
}

bool TPipeServerPosix::dispatch_message(int32_t id, int32_t message_id, std::vector<uint8_t>& buf, bool& stop) {
  TPipeMessageCallb callb;
  TPipeMessageEvent event;
  uint64_t callb_gen, event_gen, epoch;
  {
    std::unique_lock lk(FSyncObj);
    callb = FOnMessageCallb;
    event = FOnMessageEvent;
    callb_gen = Fcallb_generation;
    event_gen = Fevent_generation;
    epoch = Fhandler_epoch;
    ++Fhandlers_running[epoch];
  }
  struct TRunning {
    TPipeServerPosix& server;
    uint64_t epoch;
    const TPipeServerPosix* outer = t_handling;
    ~TRunning() {
      t_handling = outer;
      {
        std::unique_lock lk(server.FSyncObj);
        if (--server.Fhandlers_running[epoch] == 0) server.Fhandlers_running.erase(epoch);
      }
      server.Fhandlers_cv.notify_all();
    }
  } running{*this, epoch};
  t_handling = this;
  // The handlers' view of the server, which keeps nothing alive: the server
  // is never destroyed on one of its own threads, and its destruction waits
  // for every handler.
  const std::shared_ptr<IPipeServer> self(std::shared_ptr<IPipeServer>(), this);
  // Runs one handler; one that raises is dropped (unless it was replaced
  // meanwhile). The last handler run decides the result.
  bool result = false;
  const auto run = [&](auto&& call, auto&& drop_locked) {
    try {
      call();
      result = true;
    } catch (...) {
      log_caught("TPipeServerPosix: a message handler (dropped)");
      std::unique_lock lk(FSyncObj);
      drop_locked();
      result = false;
    }
  };
  if (callb) {
    run([&] { callb(self, id, message_id, buf, stop); },
        [&] { if (Fcallb_generation == callb_gen) FOnMessageCallb = nullptr; });
    if (result && stop) return true;
  }
  if (event) {
    run([&] { event(self, id, message_id, buf, stop); },
        [&] { if (Fevent_generation == event_gen) FOnMessageEvent = nullptr; });
    if (result && stop) return true;
  }
  std::shared_ptr<IpipeServerNotificationSink> sink;
  {
    std::shared_lock lk(FSyncObj);
    sink = FNotifySink;
  }
  if (sink) {
    run([&] { sink->message_received(id, message_id, buf, stop); },
        [&] { if (FNotifySink == sink) FNotifySink.reset(); });
  }
  return result;
}

void TPipeServerPosix::client_loop(const std::shared_ptr<TClient>& client) {
  notify([&](IpipeServerNotificationSink& s) { s.client_connected(client->id); });
  int fd;
  uint32_t idle;
  {
    std::shared_lock lk(FSyncObj);
    fd = client->fd.get();
    idle = Finactive_timeout;
  }
  local_socket_send_timeout(fd, idle);
  uint32_t end_code = 0;
  int32_t message_id = 0;
  std::vector<uint8_t> buf;
  for (;;) {
    uint32_t max_size;
    {
      std::shared_lock lk(FSyncObj);
      idle = Finactive_timeout;
      max_size = Fmax_message_size;
    }
    int err = 0;
    const EFrameRead r = local_socket_read_frame(fd, buf, idle, max_size, err);
    if (r == EFrameRead::fr_too_large)
      report_refused_input(zuv::format("A message to \"%s\" is refused (larger than %d bytes); its connection is closed",
                                       Fname_raw, static_cast<int64_t>(max_size)));
    if (r != EFrameRead::fr_ok) {
      end_code = r == EFrameRead::fr_closed ? PIPE_END_PEER_CLOSED : static_cast<uint32_t>(err);
      break;
    }
    bool stop = false;
    if (!dispatch_message(client->id, message_id, buf, stop)) {
      end_code = PIPE_END_HANDLER_FAILED;
      break;
    }
    ++message_id;
    if (stop && buf.empty()) break;
    if (!buf.empty()) {
      err = local_socket_write_frame(fd, buf.data(), static_cast<uint32_t>(buf.size()));
      if (err != 0) {
        end_code = static_cast<uint32_t>(err);
        break;
      }
      if (stop) break;
    }
  }
  TOwnedFd ended;
  {
    std::unique_lock lk(FSyncObj);
    Flast_error = end_code;
    ended = std::move(client->fd);
  }
  ended.reset();
  remove_client(client);
}

}  // namespace

int pipe_new_socket_dir(std::string& path) {
  return ipc_new_private_folder(TPath::GetSpecialFolderName(Tknown_folder::KF_TEMP),
                                "zuv-ipc-" + std::to_string(ipc_user_id()) + "-", path);
}

std::shared_ptr<IPipeServer> create_pipe_server(const std::string& name) {
  return std::make_shared<TPipeServerPosix>(name, ipc_user_id());
}

std::shared_ptr<IPipeServer> create_pipe_server_for_user(const std::string& name, uid_t user) {
  return std::make_shared<TPipeServerPosix>(name, user);
}

}  // namespace zuv
