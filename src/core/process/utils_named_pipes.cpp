/*
 * Runs a local pipe server over Unix domain sockets: an accept thread takes clients of the same
 * user, and a connection with a data sink gets a reader thread that hands the received bytes to
 * it. start() launches the accept thread, which opens the socket and loops until a stop, a
 * time-out, an error or the connection limit ends it. An accepted client stays in the server's
 * pool until close() on the connection calls connection_closed(). Each object guards its state
 * with its own lock and calls sinks without holding it, so a sink may call back in.
 */
#include "core/process/utils_named_pipes.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/text/debug_helper.h"
#include "core/text/guarded_fields.h"
#include "core/process/ipc_pipes.h"
#include "core/platform/event.h"
#include "core/platform/ipc_posix.h"
#include "core/platform/local_socket.h"
#include "core/platform/monotonic_clock.h"
#include "core/platform/owned_fd.h"
#include "core/platform/wait_set.h"
#include "core/process/posix_events.h"
#include "core/process/threading_utils.h"
#include "core/text/utils_guid.h"
#include "core/process/wait_for_multiple.h"
#include "core/platform/caught.h"

namespace zuv {

namespace {

constexpr const char* kRefused = "Can't set this while pipe server is running";
// Caps the buffer of one read at 4194304 bytes, so the amount a client has queued does not decide
// how much memory is taken at once.
constexpr size_t kLargestRead = 4u * 1024u * 1024u;

// Makes sure the folder exists and is private; 0 or the error.
int prepare_folder(const std::string& folder) {
  // The runtime folder is used as it is; another folder, such as the process's own, goes through
  // ipc_private_folder() before a socket is placed in it.
  if (folder == ipc_runtime_folder()) return 0;
  return ipc_private_folder(folder);
}

// Stops an exception of a sink from unwinding through the accept loop, the reader loop or a caller
// of close(), so the steps after the notice still run.
template <class Call>
void call_sink(Call call) {
  try {
    call();
  } catch (...) {
    // A sink's failure is its own; the thread goes on.
    log_caught("TNamedPipeServer: a sink's notice");
  }
}

class TNamedPipeServer;

// ---------------------------------------------------------------------------
// Connection

class TNamedPipeConnectionPosix final : public INamedPipeConnection,
                                        public std::enable_shared_from_this<TNamedPipeConnectionPosix> {
public:
  // Takes over the accepted socket. The object must be held by a shared_ptr, because close() and
  // the reader call shared_from_this().
  TNamedPipeConnectionPosix(std::shared_ptr<INamedPipeServerPrivate> server, TOwnedFd fd)
      : Fserver(std::move(server)), Fsocketfd(std::move(fd)) {}

  // Null once close() has run, because close() moves the reference out and so breaks the link
  // between connection and server.
  std::shared_ptr<INamedPipeServer> server() override {
    std::shared_lock lock(FMrew);
    return Fserver;
  }

  // The code the last reader ended with: 0 after the client's end of stream, ECANCELED after a
  // stop from this side, otherwise the error that ended the read or kept the thread from starting.
  uint32_t last_error() override {
    std::shared_lock lock(FMrew);
    return static_cast<uint32_t>(Flast_error);
  }

  // Only the first call does anything; Fclosed never goes back to false. The references are moved
  // into locals, so the destructors they may trigger run after FMrew is free.
  void close() override {
    std::shared_ptr<INamedPipeServerPrivate> server;
    std::shared_ptr<INamedPipeDataSink> sink;  // released after the lock
    {
      std::unique_lock lock(FMrew);
      if (Fclosed) return;
      Fclosed = true;
      // Brings the reader out of its endless wait; it then sees Fclosed and leaves with ECANCELED.
      FShutdown.SetEvent();
      sink = std::move(Fdata_sink);
      server = std::move(Fserver);
      if (Fsocketfd) {
        // A running reader may be in a read of it: it closes the descriptor
        // itself when it leaves, so the number is never reused under it.
        ::shutdown(Fsocketfd.get(), SHUT_RDWR);
        if (!Freader_running) Fsocketfd.reset();
      }
    }
    // FMrew must be free here: the server takes its own lock and then tells its sink, which may
    // well ask this connection for something.
    if (server) server->connection_closed(shared_from_this());
  }

  uint32_t read(std::vector<uint8_t>&, uint32_t) override { raise_assertion("ToDo", __FILE__, __LINE__); }
  uint32_t write(const std::vector<uint8_t>&, uint32_t) override { raise_assertion("ToDo", __FILE__, __LINE__); }

  // Swaps the sink and starts or stops the reader to match. Replacing one sink by another leaves
  // the reader alone, since it fetches the sink anew for each block of data. A null sink asks the
  // reader to stop but does not wait for it, and after close() the call does nothing.
  void register_data_sink(const std::shared_ptr<INamedPipeDataSink>& aSink) override {
    std::shared_ptr<INamedPipeDataSink> previous;  // released after the lock
    bool start_reader = false;
    {
      std::unique_lock lock(FMrew);
      if (Fdata_sink == aSink || Fclosed) return;
      previous = std::move(Fdata_sink);
      Fdata_sink = aSink;
      if (!aSink) {
        FShutdown.SetEvent();
      } else if (!previous) {
        FShutdown.ResetEvent();
        // A reader told to stop may still be on its way out; reader() then notices the new sink
        // and goes on, so that two threads never read one socket.
        if (!Freader_running) {
          Freader_running = true;
          start_reader = true;
        }
      }
    }
    if (!start_reader) return;
    try {
      // The captured reference keeps the connection alive while its reader runs, even when the
      // server has dropped it from the pool.
      Fthreads.start([self = shared_from_this()] { self->reader(); });
    } catch (const std::system_error& e) {
      std::unique_lock lock(FMrew);
      Freader_running = false;
      Flast_error = e.code().value();
    }
  }

private:
  // Thread body. It repeats read_until_end() only when a stop was overtaken by a new sink. The
  // descriptor number can be kept for the whole run because close() does not close it while
  // Freader_running is set.
  void reader() {
    int fd;
    {
      std::shared_lock lock(FMrew);
      fd = Fsocketfd.get();
    }
    for (;;) {
      int error = 0;
      bool end_of_stream = false;
      read_until_end(fd, error, end_of_stream);
      {
        std::unique_lock lock(FMrew);
        Flast_error = error;
        // A sink registered again while the reader was on its way out.
        if (error == ECANCELED && !Fclosed && Fdata_sink) {
          // Withdraws the old stop request, which could otherwise wake the next round for nothing.
          FShutdown.ResetEvent();
          continue;
        }
      }
      // The end of the stream ends the connection.
      if (end_of_stream) close();
      // close() left the descriptor open for this thread, so it is closed here, after the last
      // read of it.
      std::unique_lock lock(FMrew);
      Freader_running = false;
      if (Fclosed) Fsocketfd.reset();
      return;
    }
  }

  // Delivers data until something ends the run, and reports how through its two results:
  // `end_of_stream` with `error` 0 when the client hung up, otherwise a nonzero `error`. The
  // caller does the closing.
  void read_until_end(int fd, int& error, bool& end_of_stream) {
    std::shared_ptr<IWaitSet> ws;
    try {
      ws = create_wait_set();
    } catch (const EOSError& e) {
      debug_trace("the wait set failed: %s", std::string(e.what()));
      error = e.error_code();
      return;
    }
    if (ws->add_read(fd, nullptr, false) != 0) {
      error = errno;
      debug_trace("epoll_ctl() failed: %s", errno_text(error));
      return;
    }
    if (FShutdown.kqueue_add(ws) != 0) {
      error = errno;
      ws->del_read(fd);
      return;
    }
    {
      // Told to stop before the signal was registered here.
      std::shared_lock lock(FMrew);
      if (Fclosed || !Fdata_sink) error = ECANCELED;
    }
    std::vector<uint8_t> buffer;
    while (error == 0) {
      // Two slots suffice, as the socket and the stop signal are the only sources in this wait
      // set.
      TWaitEvent events[2];
      const int n = ws->wait(events, 2, WAIT_INFINITE);
      if (n < 0) {
        error = errno;
        debug_trace("epoll_wait() failed: %d (%s)", error, errno_text(error));
        break;
      }
      if (n == 0) {
        error = ETIMEDOUT;
        break;
      }
      bool shutdown = false, readable = false;
      for (int i = 0; i < n; ++i) {
        if (events[i].filter == EWaitFilter::wf_user) shutdown = true;
        if (events[i].filter == EWaitFilter::wf_read) readable = true;
      }
      // The signal is just a hint to look again. If a new sink was registered after the stop
      // request, neither condition holds and reading continues.
      if (shutdown) {
        std::shared_lock lock(FMrew);
        if (Fclosed || !Fdata_sink) {
          error = ECANCELED;
          break;
        }
      }
      if (!readable) continue;
      int available = 0;
      // The fallback keeps the buffer from being empty: recv() into zero bytes returns 0, which
      // the code below would take for the end of the stream.
      if (::ioctl(fd, FIONREAD, &available) != 0 || available <= 0) available = 4096;
      // With 10 MiB waiting in byte mode, this pass takes at most 4 MiB and the rest is left for
      // later passes.
      buffer.resize(std::min<size_t>(static_cast<size_t>(available), kLargestRead));
      // MSG_DONTWAIT keeps a wake-up with nothing to read from blocking the thread where the stop
      // signal cannot reach it; EAGAIN just leads back to the wait.
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got == 0) {
        std::shared_lock lock(FMrew);
        // Our own close shuts the socket down too: that end is not the client's.
        if (Fclosed)
          error = ECANCELED;
        else
          end_of_stream = true;
        break;
      }
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        error = errno;
        debug_trace("recv() failed: %d (%s)", error, errno_text(error));
        break;
      }
      // Trims the buffer to what arrived, since recv() may return less than was announced. With
      // 4096 bytes of room and 100 received, the sink sees 100.
      buffer.resize(static_cast<size_t>(got));
      std::shared_ptr<INamedPipeDataSink> sink;
      {
        std::shared_lock lock(FMrew);
        // The copied reference keeps the sink alive through the call even if another thread
        // replaces it meanwhile. The sink may also close the connection from inside
        // data_received().
        sink = Fdata_sink;
      }
      if (!sink) {
        error = ECANCELED;
        break;
      }
      auto self = shared_from_this();
      call_sink([&] { sink->data_received(self, buffer); });
    }
    // Both sources leave the wait set while the descriptor is still open; reader() may close it
    // right after this returns.
    FShutdown.kqueue_del(ws);
    ws->del_read(fd);
  }

  std::shared_ptr<INamedPipeServerPrivate> Fserver;
  std::shared_ptr<INamedPipeDataSink> Fdata_sink;
  mutable std::shared_mutex FMrew;
  TOwnedFd Fsocketfd;
  // Set by close() and by a null sink, and reset when a sink takes over again. Fclosed and
  // Fdata_sink decide what a wake-up means.
  TKeventSignal FShutdown{true};
  int32_t Flast_error = 0;
  // Tells who closes the socket: the reader while this is true, close() otherwise. It changes only
  // under FMrew.
  bool Freader_running = false;
  bool Fclosed = false;
  TOwnedThreads Fthreads{"TNamedPipeConnectionPosix"};  // the reader, which holds the connection
};

// ---------------------------------------------------------------------------
// Server

class TNamedPipeServer final : public INamedPipeServerPrivate, public std::enable_shared_from_this<TNamedPipeServer>, private TGuardedFields {
public:
  // An empty name is replaced by a new GUID. The instance count is brought into 1 to 255, so 0
  // gives 1, 254 stays and 1000 gives 255; the buffer size is held between 512 and 1048576.
  TNamedPipeServer(std::string name, uint32_t max_instances, int32_t buffer_size)
      : Fname(name.empty() ? new_guid_text() : std::move(name)),
        Fmax_instances(max_instances == 0 ? 1 : (max_instances > 254 ? 255 : max_instances)),
        Fbuffer_size(std::clamp(buffer_size, 512, 1048576)),
        Ffolder(named_pipe_folder()) {}

  // The accept thread holds a reference to the server, so this cannot run while that thread works.
  // Dropping the last outside reference therefore does not end a running server; stop() has to be
  // called.
  ~TNamedPipeServer() override { stop(true); }

  int32_t buffer_size() override { return get(Fbuffer_size); }
  EPipeDirection direction() override { return get(Fdirection); }
  uint32_t last_error() override { return get(Flast_error); }
  uint32_t max_instances() override { return get(Fmax_instances); }
  uint32_t max_total_connections() override { return get(Fmax_total_connections); }
  EPipeMode mode() override { return get(Fmode); }
  // Name and folder are const after construction, so name() and path() need no lock.
  std::string name() override { return Fname; }
  std::string path() override { return Ffolder + "/" + Fname; }
  uint32_t nb_connections() override {
    std::shared_lock lock(FMrew);
    return static_cast<uint32_t>(Fcnx_pool.size());
  }
  bool running() override {
    const EPipeServerState s = state();
    return s == EPipeServerState::pipeserverstate_starting || s == EPipeServerState::pipeserverstate_running;
  }
  EPipeServerState state() override { return get(Fstate); }
  int32_t total_connections() override { return get(Ftotal_connections); }

  // Values below 512 are raised to 512. Like the other setters built on set_stopped(), it throws
  // unless the server is stopped or in error.
  void Setbuffer_size(int32_t Value) override { set_stopped(Fbuffer_size, std::max(Value, 512)); }
  void Setdirection(EPipeDirection Value) override { set_stopped(Fdirection, Value); }
  void Setmax_instances(uint32_t Value) override { set_stopped(Fmax_instances, Value); }
  void Setmode(EPipeMode Value) override { set_stopped(Fmode, Value); }
  // Allowed while running: the accept thread is woken and checks the new limit at once, so a limit
  // at or below the current total ends the accepting.
  void Setmax_total_connections(uint32_t Value) override { set_waking(Fmax_total_connections, Value); }
  uint32_t connect_timeout() override { return get(Fconnect_timeout); }
  void Setconnect_timeout(uint32_t Value) override { set_waking(Fconnect_timeout, Value); }

  void register_server_sink(const std::shared_ptr<INamedPipeServerSink>& aSink) override {
    // Declared before the lock, so it is destroyed after the unlock and an old sink's destructor
    // never runs under FMrew.
    std::shared_ptr<INamedPipeServerSink> previous;
    std::unique_lock lock(FMrew);
    previous = std::exchange(Fserver_sink, aSink);
  }

  // Applies to clients accepted from now on; existing connections keep the sink they have.
  void register_data_sink(const std::shared_ptr<INamedPipeDataSink>& aSink) override {
    std::shared_ptr<INamedPipeDataSink> previous;
    std::unique_lock lock(FMrew);
    previous = std::exchange(Fdata_sink, aSink);
  }

  // Begins a new run from stopped or error. A server already starting or running gives true at
  // once, without the wait, and one still stopping gives false.
  bool start(bool WaitForAcceptableConnection) override {
    std::vector<std::shared_ptr<INamedPipeConnection>> dropped;  // released after the lock
    uint32_t timeout;
    {
      std::unique_lock lock(FMrew);
      switch (Fstate) {
        case EPipeServerState::pipeserverstate_starting:
        case EPipeServerState::pipeserverstate_running:
          return true;
        case EPipeServerState::pipeserverstate_stopping:
          return false;
        case EPipeServerState::pipeserverstate_stopped:
        case EPipeServerState::pipeserverstate_error:
          break;
      }
      Fstate = EPipeServerState::pipeserverstate_starting;
      Ftotal_connections = 0;
      dropped.swap(Fcnx_pool);
      timeout = Fconnect_timeout;
      // Both events are reset under the same lock that sets the starting state, so a stop() that
      // sees this state cannot be answered by signals of the previous run.
      Fserver_stopped.ResetEvent();
      Faccept_waiting = false;
      Flistening.ResetEvent();
    }
    Fclients_changed.notify_all();
    try {
      Fthreads.start([self = shared_from_this()] { self->accept_thread(); });
    } catch (const std::system_error& e) {
      std::unique_lock lock(FMrew);
      Fstate = EPipeServerState::pipeserverstate_error;
      Flast_error = static_cast<uint32_t>(e.code().value());
      // No accept thread exists to report the end, so anyone waiting for it is released here.
      Fserver_stopped.SetEvent();
      return false;
    }
    if (!WaitForAcceptableConnection) return true;
    // A thread that fails to listen ends at once: no need to wait it out.
    THandleObject who;
    // Whichever event comes first ends the wait, but only Flistening counts as success; a failed
    // start or a time-out gives false.
    return wait_for_multiple({Flistening, Fserver_stopped}, timeout, false, who) == TWaitResult::wrSignaled &&
           who.is(&Flistening);
  }

  // Gives false when there is nothing to stop. A second caller during stopping may still wait for
  // the end. A notice running on the accept thread must not wait here, since that thread is the
  // one that sets Fserver_stopped.
  bool stop(bool WaitForServerStopped) override {
    {
      std::unique_lock lock(FMrew);
      for (;;) {
        if (Fstate != EPipeServerState::pipeserverstate_starting &&
            Fstate != EPipeServerState::pipeserverstate_running && Fstate != EPipeServerState::pipeserverstate_stopping)
          return false;
        if (Fstate != EPipeServerState::pipeserverstate_starting) break;
        // A server still starting is stopped once it listens, or has failed to.
        lock.unlock();
        THandleObject who;
        // The accept thread changes the state before it sets either event, so the next pass no
        // longer finds this run starting.
        wait_for_multiple({Flistening, Fserver_stopped}, WAIT_INFINITE, false, who);
        lock.lock();
      }
      if (Fstate == EPipeServerState::pipeserverstate_running) Fstate = EPipeServerState::pipeserverstate_stopping;
    }
    Fsignal.SetEvent();
    // Fserver_stopped is set before the server_stopped() notice, so this can return while the sink
    // is still being told.
    if (WaitForServerStopped) Fserver_stopped.WaitFor(WAIT_INFINITE);
    return true;
  }

  // Waits for an idle moment: no clients, at least `min_total` accepted in this run and the accept
  // thread back in its wait. With `min_total` 1 a fresh server does not count as idle until its
  // first client has come and gone. Once the server is stopping or ended, it gives false as soon
  // as the pool is empty.
  bool WaitUntilNoClient(int32_t min_total) override {
    std::unique_lock lock(FMrew);
    for (;;) {
      if (Fstate == EPipeServerState::pipeserverstate_starting || Fstate == EPipeServerState::pipeserverstate_running) {
        if (Faccept_waiting && Fcnx_pool.empty() && Ftotal_connections >= min_total) return true;
      } else if (Fcnx_pool.empty()) {
        return false;
      }
      Fclients_changed.wait(lock);
    }
  }

  // Runs on the thread that called close(). The sink is told even if the connection is no longer
  // in the pool, for instance because a new start() emptied it.
  void connection_closed(const std::shared_ptr<INamedPipeConnection>& connection) override {
    std::shared_ptr<INamedPipeServerSink> sink;
    std::shared_ptr<INamedPipeConnection> dropped;
    {
      std::unique_lock lock(FMrew);
      auto it = std::find(Fcnx_pool.begin(), Fcnx_pool.end(), connection);
      if (it != Fcnx_pool.end()) {
        dropped = std::move(*it);
        Fcnx_pool.erase(it);
      }
      sink = Fserver_sink;
    }
    Fclients_changed.notify_all();
    if (sink) call_sink([&] { sink->client_disconnected(connection); });
  }

private:

  // Writes a setting that must stay fixed during a run. The state check and the write share one
  // lock, so no start can slip in between.
  template <class T, class V>
  void set_stopped(T& field, V value) {
    std::unique_lock lock(FMrew);
    if (Fstate == EPipeServerState::pipeserverstate_starting || Fstate == EPipeServerState::pipeserverstate_running ||
        Fstate == EPipeServerState::pipeserverstate_stopping)
      throw ENamedPipeException(kRefused);
    field = value;
  }

  template <class T>
  void set_waking(T& field, T value) {
    bool changed;
    {
      std::unique_lock lock(FMrew);
      changed = field != value;
      field = value;
    }
    // Wakes the accept thread so it does not sleep on with the old value. An unchanged value
    // causes no wake-up.
    if (changed) Fsignal.SetEvent();
  }

  // Opens the listening socket; none with `error` set on failure.
  TOwnedFd listen_socket(const std::shared_ptr<IWaitSet>& ws, int& error) {
    std::string path;
    int type, backlog;
    {
      std::shared_lock lock(FMrew);
      path = Ffolder + "/" + Fname;
      type = Fmode == EPipeMode::pipemode_byte ? SOCK_STREAM : SOCK_SEQPACKET;
      // Fmax_instances serves as the queue length for clients not yet accepted, held to 1 to 128:
      // 0 gives 1 and 255 gives 128.
      backlog = static_cast<int>(std::clamp<uint32_t>(Fmax_instances, 1, 128));
    }
    if ((error = prepare_folder(Ffolder)) != 0) {
      debug_trace("socket folder failed, %s", errno_text(error));
      return TOwnedFd();
    }
    ELocalListenStep step;
    // Non-blocking, so that accept4() returns EAGAIN instead of hanging when a client has gone
    // between the wake-up and the accept.
    TOwnedFd fd(local_socket_listen(path, backlog, step, error, type | SOCK_NONBLOCK));
    if (!fd) {
      debug_trace(step == ELocalListenStep::lls_socket ? "socket failed, %s"
                  : step == ELocalListenStep::lls_bind ? "bind failed, %s"
                                                       : "listen failed, %s",
                  errno_text(error));
      return TOwnedFd();
    }
    auto fail = [&](int code, const char* what) {
      error = code;
      debug_trace(what, errno_text(error));
      return TOwnedFd();
    };
    if (ws->add_read(fd.get(), nullptr, false) != 0) return fail(errno, "epoll_ctl() of the socket failed, %s");
    if (Fsignal.kqueue_add(ws) != 0) {
      // The failure's own code, before the clean-up can change errno.
      const int code = errno;
      ws->del_read(fd.get());
      return fail(code, "epoll_ctl() of the stop signal failed, %s");
    }
    // Kept for the unlink at the end of the accept thread, and set only once everything has
    // succeeded.
    Fsocket_path = path;
    return fd;
  }

  // Accepts one waiting client; false when the accept thread must end.
  bool accept_one(int listen_fd, int& error) {
    TOwnedFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
      // These concern a single attempt, not the listening socket, so the server carries on.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return true;
      error = errno;
      debug_trace("accept4() failed: %s", errno_text(error));
      return false;
    }
    uid_t peer = 0;
    // Only clients with this process's user id are let in. Returning true drops this one, whose
    // descriptor closes with `fd`, and keeps the server accepting.
    if (ipc_peer_uid(fd.get(), peer) != 0 || peer != ipc_user_id()) {
      debug_trace("refused a connection of user %d", static_cast<int64_t>(peer));
      return true;
    }
    auto connection = std::make_shared<TNamedPipeConnectionPosix>(shared_from_this(), std::move(fd));
    std::shared_ptr<INamedPipeServerSink> server_sink;
    std::shared_ptr<INamedPipeDataSink> data_sink;
    {
      std::unique_lock lock(FMrew);
      Fcnx_pool.push_back(connection);
      ++Ftotal_connections;
      server_sink = Fserver_sink;
      data_sink = Fdata_sink;
    }
    Fclients_changed.notify_all();
    if (server_sink) call_sink([&] { server_sink->client_connected(connection); });
    // Comes after client_connected(), so the server's sink knows the connection before its first
    // data arrives. Without a data sink no reader is started here.
    connection->register_data_sink(data_sink);
    return true;
  }

  // Thread body for one run: notify, listen, accept in a loop, clean up, publish the result.
  // server_started() goes out while the state is still starting; Flistening is the sign that
  // clients can connect. Accepted connections are not closed at the end and live on.
  void accept_thread() {
    std::shared_ptr<INamedPipeServerSink> sink = get(Fserver_sink);
    if (sink) call_sink([&] { sink->server_started(); });

    int error = 0;
    std::shared_ptr<IWaitSet> ws;
    TOwnedFd listen_fd;
    try {
      ws = create_wait_set();
      listen_fd = listen_socket(ws, error);
    } catch (const EOSError& e) {
      error = e.error_code();
    }
    if (listen_fd) {
      {
        std::unique_lock lock(FMrew);
        if (Fstate == EPipeServerState::pipeserverstate_starting) Fstate = EPipeServerState::pipeserverstate_running;
      }
      // Stays set for this run, however fast a first client comes and goes.
      Flistening.SetEvent();
      for (;;) {
        uint32_t waited_with;
        {
          std::unique_lock lock(FMrew);
          waited_with = Fconnect_timeout;
          Faccept_waiting = true;
        }
        Fclients_changed.notify_all();
        TWaitEvent events[2];
        // A time-out under 100 ms is raised to 100, so 0 does not make the loop spin.
        const int n = ws->wait(events, 2, std::max<uint32_t>(waited_with, 100));
        set_locked(FMrew, Faccept_waiting, false);
        if (n == 0) {
          std::shared_lock lock(FMrew);
          // Time runs out only for a server without clients and with an unchanged time-out. If the
          // setting changed during the wait, the next pass waits afresh with the new value.
          if (waited_with == Fconnect_timeout && Fcnx_pool.empty()) {
            error = ETIMEDOUT;
            break;
          }
          continue;
        }
        if (n < 0) {
          if (errno == EAGAIN) continue;
          error = errno;
          debug_trace("epoll_wait() failed: %d (%s)", error, errno_text(error));
          break;
        }
        bool signalled = false, client = false;
        for (int i = 0; i < n; ++i) {
          if (events[i].filter == EWaitFilter::wf_user) signalled = true;
          if (events[i].filter == EWaitFilter::wf_read) client = true;
        }
        // A stop wins over a client waiting at the same moment. A signal in another state comes
        // from a changed setting and just lets the loop look again.
        if (signalled && state() == EPipeServerState::pipeserverstate_stopping) break;
        if (client && !accept_one(listen_fd.get(), error)) break;
        std::shared_lock lock(FMrew);
        // 0 means no limit. With 3, the loop ends right after the third accept with `error` still
        // 0, so the server finishes as stopped, not as failed.
        if (Fmax_total_connections > 0 && Ftotal_connections >= static_cast<int64_t>(Fmax_total_connections)) break;
      }
      Fsignal.kqueue_del(ws);
      ws->del_read(listen_fd.get());
      listen_fd.reset();
      // Nobody can connect any more: the socket file goes too.
      ::unlink(Fsocket_path.c_str());
    }
    ws.reset();
    {
      std::unique_lock lock(FMrew);
      Flast_error = static_cast<uint32_t>(error);
      // State and error code are published before Fserver_stopped is set, so whoever that event
      // wakes reads the final values.
      Fstate = error == 0 ? EPipeServerState::pipeserverstate_stopped : EPipeServerState::pipeserverstate_error;
      Faccept_waiting = false;
      sink = Fserver_sink;
    }
    Fclients_changed.notify_all();
    Fserver_stopped.SetEvent();
    if (sink) call_sink([&] { sink->server_stopped(); });
  }

  const std::string Fname;
  EPipeDirection Fdirection = EPipeDirection::pipedirection_duplex;
  EPipeMode Fmode = EPipeMode::pipemode_byte;
  uint32_t Fmax_instances;
  uint32_t Fmax_total_connections = 0;
  uint32_t Fconnect_timeout = 60000;
  int32_t Fbuffer_size;
  const std::string Ffolder;
  std::string Fsocket_path;  // the accept thread's
  int32_t Ftotal_connections = 0;
  uint32_t Flast_error = 0;
  EPipeServerState Fstate = EPipeServerState::pipeserverstate_stopped;
  TKeventSignal Fsignal{false};
  // Set from the start and between runs, so waiting for a server that never ran does not block.
  TEvent Fserver_stopped{true, true};
  TEvent Flistening{true, false};  // the socket of this run listens
  bool Faccept_waiting = false;    // the accept thread waits for clients
  // Told of every change of the connections, the accept thread's wait and the state.
  std::condition_variable_any Fclients_changed;
  std::vector<std::shared_ptr<INamedPipeConnection>> Fcnx_pool;
  std::shared_ptr<INamedPipeServerSink> Fserver_sink;
  std::shared_ptr<INamedPipeDataSink> Fdata_sink;
  TOwnedThreads Fthreads{"TNamedPipeServer"};  // the accept thread, which holds the server
};

}  // namespace

// Only builds the server; nothing listens until start().
std::shared_ptr<INamedPipeServer> create_named_pipe_server(const std::string& name, uint32_t max_instances,
                                                           int32_t buffer_size) {
  return std::make_shared<TNamedPipeServer>(name, max_instances, buffer_size);
}

namespace {

// The folder of this process's pipes when there is no runtime folder: made on
// first use under the temporary folder with a random name nobody can take
// first, kept for the process (made anew should it go), removed at the
// process's end when it is empty.
class TProcessPipeFolder {
public:
  ~TProcessPipeFolder() {
    // rmdir() removes only an empty folder, so one that still holds socket files stays.
    if (!Fpath.empty()) ::rmdir(Fpath.c_str());
  }
  // The lock keeps two threads from each making a folder. Gives an empty string when none can be
  // made, and the next call tries again.
  std::string get() {
    std::lock_guard lock(Fmutex);
    if (!Fpath.empty() && ipc_private_folder(Fpath) == 0) return Fpath;
    std::string made;
    if (pipe_new_socket_dir(made) != 0) return {};
    Fpath = made;
    return Fpath;
  }

private:
  std::mutex Fmutex;
  std::string Fpath;
};

}  // namespace

std::string named_pipe_folder() {
  std::string folder = ipc_runtime_folder();
  if (!folder.empty()) return folder;
  // Created only when first needed; the language makes this initialisation thread-safe.
  static TProcessPipeFolder process_folder;
  return process_folder.get();
}

}  // namespace zuv
