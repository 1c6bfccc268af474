// The local-socket message client (a Unix-domain socket, not a pipe).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/text/exceptions.h"
#include "core/text/format.h"
#include "core/text/guarded_fields.h"
#include "core/process/ipc_pipes.h"
#include "core/process/ipc_pipes_rendezvous.h"
#include "core/platform/ipc_posix.h"
#include "core/platform/local_socket.h"
#include "core/platform/owned_fd.h"
#include "core/process/threading_utils.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

namespace {

// Sends one framed request at a time to a server's Unix-domain socket and hands back its reply,
// keeping the connection open between requests. The synchronous sends end up in send_locked, which
// connects on demand through connect_locked; that gets the path from the rendezvous and checks the
// peer's uid. Fsend_mutex covers a whole exchange, while Fsync covers the fields only briefly, so
// the getters still answer during a long wait. The asynchronous sends run the same path on threads
// that hold a shared_ptr to the client, so the object must itself be owned by one.
class TPipeClientPosix final : public IPipeClient, public std::enable_shared_from_this<TPipeClientPosix> {
public:
  // Members are initialised in declaration order, so Fname_raw takes its copy before the name is
  // moved into Frendezvous. Declaring Frendezvous first would leave Fname_raw with a moved-from
  // string.
  TPipeClientPosix(std::string name, bool trust_root)
      : Fname_raw(name),
        Ftrust_root(trust_root),
        Frendezvous(std::make_unique<TPipeRendezvousClient>(std::move(name))) {}
  ~TPipeClientPosix() override { disconnect(); }

  uint32_t error() override { return get_locked(Fsync, Flast_error); }
  std::string error_text() override { return get_locked(Fsync, Flast_error_text); }
  bool connected() override { return get_locked(Fsync, Fconnected); }
  bool server_is_root() override { return get_locked(Fsync, Fserver_is_root); }
  std::string name() override { return Fname_raw; }
  std::string rendezvous_dir() override {
    std::shared_lock lk(Fsync);
    return Frendezvous_dir;
  }
  // An empty `dir` selects the user's default folder. Clearing the path makes the next connect
  // search anew, but an open connection stays in use until it is dropped.
  void Setrendezvous_dir(const std::string& dir) override {
    std::unique_lock lk(Fsync);
    Frendezvous_dir = dir;
    Frendezvous = std::make_unique<TPipeRendezvousClient>(Fname_raw, dir);
    Fsocket_path.clear();
  }
  uint32_t connect_timeout() override { return get_locked(Fsync, Fconnect_timeout); }
  void Setconnect_timeout(uint32_t ms) override { set_locked(Fsync, Fconnect_timeout, ms); }
  uint32_t message_timeout() override { return get_locked(Fsync, Fmessage_timeout); }
  void Setmessage_timeout(uint32_t ms) override { set_locked(Fsync, Fmessage_timeout, ms); }
  // The lock is exclusive although this is a getter, since a search writes the path and error
  // fields.
  std::string socket_path() override {
    std::unique_lock lk(Fsync);
    if (Fsocket_path.empty()) find_server_locked();
    return Fsocket_path;
  }

  bool find_server() override {
    std::unique_lock lk(Fsync);
    return find_server_locked();
  }
  bool connect(bool /*Overlaped*/) override {
    std::lock_guard send(Fsend_mutex);
    return connect_locked();
  }
  bool disconnect() override;

  bool send_message(const void* msg_data, uint32_t data_size, std::vector<uint8_t>& response_data) override {
    std::lock_guard send(Fsend_mutex);
    return send_locked(msg_data, data_size, response_data);
  }
  uint32_t send_message(const void* msg_data, uint32_t data_size, void* response_data,
                        uint32_t& response_size) override;
  // An empty vector is refused here, whereas the pointer overload lets a size of 0 through.
  bool send_message(const std::vector<uint8_t>& msg_data, std::vector<uint8_t>& response_data) override {
    response_data.clear();
    if (msg_data.empty()) return false;
    return send_message(msg_data.data(), static_cast<uint32_t>(msg_data.size()), response_data);
  }
  bool send_message(TStream& send_stream, TStream& recv_stream) override;
  void send_message_async(const void* msg_data, uint32_t data_size, TIPMessageResponse completion,
                          bool src_by_ref) override;
  void send_message_async(std::shared_ptr<const std::vector<uint8_t>> msg_data,
                          TIPMessageResponse completion) override;

private:
  bool find_server_locked();
  // Under Fsend_mutex.
  bool connect_locked();
  bool send_locked(const void* msg_data, uint32_t data_size, std::vector<uint8_t>& response_data);
  void drop_connection_locked();

  mutable std::shared_mutex Fsync;  // the fields
  std::mutex Fsend_mutex;           // one request at a time; taken before Fsync
  const std::string Fname_raw;
  const bool Ftrust_root;  // a server of root is accepted too
  uint32_t Flast_error = 0;
  std::string Flast_error_text;
  bool Fconnected = false;
  uint32_t Fconnect_timeout = 15000;
  uint32_t Fmessage_timeout = 3000;
  bool Fserver_is_root = false;
  TOwnedFd fsock_fd;
  std::string Fsocket_path;
  std::string Frendezvous_dir;
  // Never null: the constructor makes it and Setrendezvous_dir only replaces it.
  std::unique_ptr<TPipeRendezvousClient> Frendezvous;
  TOwnedThreads Fthreads{"TPipeClientPosix"};  // the asynchronous sends, each holding the client
};

// The caller holds Fsync exclusively.
bool TPipeClientPosix::find_server_locked() {
  const bool found = Frendezvous->find_server();
  Flast_error = Frendezvous->last_error();
  Flast_error_text = Frendezvous->last_error_text();
  // The rendezvous stores a path before it checks that a socket is there, so one may be taken over
  // even when `found` is false. Without any path the earlier one stays. Fserver_is_root is only
  // what the block says; connect_locked decides by the peer's uid instead.
  if (!Frendezvous->socket_path().empty()) {
    Fsocket_path = Frendezvous->socket_path();
    Fserver_is_root = Frendezvous->server_is_root();
  }
  return found;
}

// Fsync must not be held by the caller, as it is taken here for short steps and released while
// waiting. The callback sets `res` to 1 when connected, 0 to try again and -1 to give up.
bool TPipeClientPosix::connect_locked() {
  std::string path;
  uint32_t timeout, busy_timeout;
  {
    std::unique_lock lk(Fsync);
    if (Fconnected) return true;
    if (Fsocket_path.empty()) find_server_locked();
    path = Fsocket_path;
    timeout = Fconnect_timeout;
    // A server that is there but busy is waited for as long as its answer
    // would be.
    busy_timeout = timeout == WAIT_INFINITE || Fmessage_timeout == WAIT_INFINITE
                       ? WAIT_INFINITE
                       : std::max(timeout, Fmessage_timeout);
  }
  TOwnedFd fd;
  // Starting with ENOENT makes the first pass take the path under Fsync like any later one.
  int err = ENOENT;
  bool busy = false;
  THRTimeout poller;
  const int32_t result = poller.poll(
      [&](void*, uint32_t elapsed_ms, int32_t& res) {
        // Once the server was seen busy, the longer limit holds for the rest of the wait. With a
        // connect timeout of 500 and a message timeout of 3000, an absent server is given up after
        // 500 ms, a busy one after 3000.
        const uint32_t limit = busy ? busy_timeout : timeout;
        // The test for elapsed_ms > 0 grants one try even with a timeout of 0.
        if (limit != WAIT_INFINITE && elapsed_ms >= limit && elapsed_ms > 0) {
          res = -1;
          return;
        }
        if (err == ENOENT || err == ECONNREFUSED) {
          // Nobody listens there (yet): the server may have started anew,
          // under another path.
          std::unique_lock lk(Fsync);
          // At 0 ms the known path is tried as it is; a stale one fails and is looked up again on
          // the next pass.
          if (elapsed_ms > 0) find_server_locked();
          path = Fsocket_path;
        }
        // The subtraction can't wrap: past the check above, elapsed_ms is below the limit or 0. At
        // 14990 of 15000 ms 10 are left; a limit of 0 gives 1.
        const uint32_t left = limit == WAIT_INFINITE ? WAIT_INFINITE : std::max<uint32_t>(limit - elapsed_ms, 1);
        fd.reset(local_socket_connect(path, left, err));
        if (fd) {
          uid_t peer = 0;
          // A peer whose uid can't be read is refused like a foreign one.
          if (ipc_peer_uid(fd.get(), peer) != 0 || (peer != ipc_user_id() && !(Ftrust_root && peer == 0))) {
            // Never talk to a server of another user.
            fd.reset();
            err = EACCES;
            res = -1;
            return;
          }
          res = 1;
        } else if (err == EAGAIN) {
          // Its backlog is full: the server is there, only busy.
          busy = true;
          res = 0;
        } else if (err == ENOENT || err == ECONNREFUSED) {
          res = 0;
        } else {
          // Any other error won't pass by waiting, so the poll ends at once.
          res = -1;
        }
      },
      busy_timeout, 32, nullptr);
  std::unique_lock lk(Fsync);
  if (result == 1 && fd) {
    fsock_fd = std::move(fd);
    Fconnected = true;
    return true;
  }
  fd.reset();
  // Replaces whatever the lookups during the wait recorded, so the caller sees why the connect
  // itself failed.
  Flast_error = static_cast<uint32_t>(err);
  Flast_error_text = zuv::format("unable to connect to \"%s\": (%d) %s", path, err, errno_text(err));
  Fconnected = false;
  return false;
}

// The suffix refers to Fsend_mutex here, not Fsync: this method locks Fsync itself, and that lock
// is not recursive.
void TPipeClientPosix::drop_connection_locked() {
  std::unique_lock lk(Fsync);
  fsock_fd.reset();
  Fconnected = false;
}

// Works in two steps, because a running send holds Fsend_mutex until its reply comes. The result
// tells whether the descriptor was still open at the second step, so it is false when the woken
// send has dropped the connection first.
bool TPipeClientPosix::disconnect() {
  {
    // Wakes a send that waits for its reply.
    std::shared_lock lk(Fsync);
    // Only shuts the socket down; closing it here could let the number be reused while the send
    // still reads from it.
    if (fsock_fd) ::shutdown(fsock_fd.get(), SHUT_RDWR);
  }
  std::lock_guard send(Fsend_mutex);
  std::unique_lock lk(Fsync);
  const bool was_open = fsock_fd.valid();
  fsock_fd.reset();
  Fconnected = false;
  return was_open;
}

// On false the request may still have reached the server, as a lost reply fails too; nothing is
// sent a second time.
bool TPipeClientPosix::send_locked(const void* msg_data, uint32_t data_size, std::vector<uint8_t>& response_data) {
  response_data.clear();
  if (data_size > PIPE_MAX_MESSAGE_SIZE || (data_size > 0 && msg_data == nullptr)) return false;
  int fd;
  {
    std::shared_lock lk(Fsync);
    fd = Fconnected ? fsock_fd.get() : -1;
  }
  // Anything to read before a request is sent means the server closed the
  // connection (or sent what nobody asked for): start afresh.
  if (fd >= 0 && local_socket_readable(fd)) drop_connection_locked();
  // Returns at once when the connection outlived the check above.
  if (!connect_locked()) return false;
  uint32_t timeout;
  {
    std::shared_lock lk(Fsync);
    // The number stays valid after Fsync is released, because each place that closes the socket
    // holds Fsend_mutex, as this send does.
    fd = fsock_fd.get();
    timeout = Fmessage_timeout;
  }
  local_socket_send_timeout(fd, timeout);
  if (local_socket_write_frame(fd, msg_data, data_size) != 0) {
    // A frame may be half written, and the next one would then be taken for its remainder.
    drop_connection_locked();
    return false;
  }
  int err = 0;
  switch (local_socket_read_frame(fd, response_data, timeout, PIPE_MAX_MESSAGE_SIZE, err)) {
    case EFrameRead::fr_ok:
      return true;
    case EFrameRead::fr_closed:
      // The server ended the connection without a reply.
      drop_connection_locked();
      // True therefore means that the request was written, not that a reply came.
      return true;
    default:
      // A reply that comes later must never be read as the next one's.
      drop_connection_locked();
      response_data.clear();
      return false;
  }
}

// `response_size` is the buffer's room on entry and the reply's full length on return. A reply of
// 100 bytes with room for 64 copies 64, sets 100 and returns PIPE_SEND_MORE_DATA. The other 36
// bytes are discarded, so calling again repeats the request. On failure `response_size` is left
// alone.
uint32_t TPipeClientPosix::send_message(const void* msg_data, uint32_t data_size, void* response_data,
                                        uint32_t& response_size) {
  std::vector<uint8_t> reply;
  if (!send_message(msg_data, data_size, reply)) return PIPE_SEND_FAILED;
  const auto length = static_cast<uint32_t>(reply.size());
  uint32_t status = PIPE_SEND_OK;
  uint32_t copy = length;
  if (length > response_size) {
    copy = response_size;
    status = PIPE_SEND_MORE_DATA;
  }
  if (copy > 0) std::memcpy(response_data, reply.data(), copy);
  response_size = length;
  return status;
}

bool TPipeClientPosix::send_message(TStream& send_stream, TStream& recv_stream) {
  std::vector<uint8_t> reply;
  bool ok;
  const int64_t pos = send_stream.Position();
  const int64_t rest = send_stream.GetSize() - pos;
  // Checked before the size is narrowed to 32 bits below.
  if (rest < 0 || rest > static_cast<int64_t>(PIPE_MAX_MESSAGE_SIZE)) return false;
  // A memory stream is sent straight from its buffer, without a copy.
  if (auto* mem = dynamic_cast<TMemoryStream*>(&send_stream)) {
    ok = send_message(mem->Memory() + pos, static_cast<uint32_t>(rest), reply);
  } else {
    std::vector<uint8_t> bytes(static_cast<size_t>(rest));
    if (rest > 0) send_stream.ReadBuffer(bytes.data(), rest);
    ok = send_message(bytes, reply);
  }
  if (ok && !reply.empty()) recv_stream.WriteBuffer(reply.data(), static_cast<int64_t>(reply.size()));
  return ok;
}

// With `src_by_ref` the caller must keep the bytes unchanged until the completion runs. Sends
// started one after another may go out in another order, since their threads compete for
// Fsend_mutex.
void TPipeClientPosix::send_message_async(const void* msg_data, uint32_t data_size, TIPMessageResponse completion,
                                          bool src_by_ref) {
  std::shared_ptr<TPipeClientPosix> self = shared_from_this();
  // Without `src_by_ref` the thread sends its own copy of the bytes.
  std::shared_ptr<const std::vector<uint8_t>> copy;
  if (!src_by_ref) {
    const auto* p = static_cast<const uint8_t*>(msg_data);
    copy = std::make_shared<const std::vector<uint8_t>>(p, p + data_size);
    msg_data = copy->data();
  }
  // Capturing `copy` keeps the bytes behind `msg_data` alive. The completion runs on this thread
  // after Fsend_mutex is released, so it may send again.
  Fthreads.start([self, msg_data, data_size, copy, completion = std::move(completion)] {
    std::vector<uint8_t> reply;
    const bool ok = self->send_message(msg_data, data_size, reply);
    if (completion) completion(self, reply, ok);
  });
}

void TPipeClientPosix::send_message_async(std::shared_ptr<const std::vector<uint8_t>> msg_data,
                                          TIPMessageResponse completion) {
  std::shared_ptr<TPipeClientPosix> self = shared_from_this();
  Fthreads.start([self, msg_data = std::move(msg_data), completion = std::move(completion)] {
    std::vector<uint8_t> reply;
    // A null or empty message sends nothing, yet the completion is still called, with false.
    const bool ok = msg_data && self->send_message(*msg_data, reply);
    if (completion) completion(self, reply, ok);
  });
}

}  // namespace

// Accepts only a server that runs under the user's own uid.
std::shared_ptr<IPipeClient> create_pipe_client(const std::string& name) {
  return std::make_shared<TPipeClientPosix>(name, false);
}

std::shared_ptr<IPipeClient> create_pipe_client_trusting_root(const std::string& name) {
  return std::make_shared<TPipeClientPosix>(name, true);
}

}  // namespace zuv
