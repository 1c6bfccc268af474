// Local-socket messaging: a message server that answers requests of other
// local processes, and the client that sends them. Despite the "pipes" of the
// unit's name there are no pipes here: client and server talk over a
// Unix-domain stream socket.
//
// A server is named by a text; it listens on a Unix-domain socket in a folder
// of its own and publishes the socket path under its name in a rendezvous
// folder only its user may write (core/process/ipc_pipes_rendezvous.h), so a
// client needs only the name (and that folder, when it is not the default
// one). One accept
// thread takes the connections and gives each a thread of its own; every
// message received is handed to the registered handlers, which replace it
// with the reply, and a non-empty reply is written back on that connection.
//
// Wire format: every message and every reply is one frame, a 4-byte
// little-endian length followed by that many bytes (at most
// PIPE_MAX_MESSAGE_SIZE). An empty reply is not written at all.
//
// Safety:
// - by default the socket lies in $XDG_RUNTIME_DIR when that is a private
//   folder of ours, else in a new folder "<temp>/zuv-ipc-<uid>-XXXXXX" of a
//   random name (mode 0700) made at start and removed at stop, so nobody can
//   take the folder first; the socket file gets mode 0600; the server serves
//   only peers of its own user (SO_PEERCRED) and the client talks only to a
//   server of its own user (the install engine and its client alone opt in
//   to a root server that serves one user, see create_pipe_server_for_user);
// - the server listens with the system's largest backlog and serves at most
//   max_connections() connections at once (further ones wait in the backlog)
//   and closes a connection that stays idle for inactivity_timeout();
// - a client whose reply does not come in time drops its connection, so a
//   late reply can never be read as the answer to its next request; one
//   client carries one request at a time (its sends are serialised).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/event.h"
#include "core/files/stream.h"

namespace zuv {

class IPipeServer;
class IPipeClient;

inline constexpr uint32_t PIPE_MAX_MESSAGE_SIZE = 16u * 1024u * 1024u;
inline constexpr uint8_t PIPE_DEFAULT_MAX_CONNECTIONS = 16;

// End codes of a connection, as last_error() reports them after it ended.
inline constexpr uint32_t PIPE_END_HANDLER_FAILED = 6;  // no handler, or a handler raised
inline constexpr uint32_t PIPE_END_PEER_CLOSED = 32;    // the client closed the connection

// Statuses of the caller-buffer send.
inline constexpr uint32_t PIPE_SEND_OK = 0;
inline constexpr uint32_t PIPE_SEND_FAILED = 2;
inline constexpr uint32_t PIPE_SEND_MORE_DATA = 35;  // the reply was longer than the buffer

// A message handler: `iobuff` holds the message and receives the reply;
// setting `stop` ends the connection after the reply. `InstanceID` is the
// connection's id (from 0 per server), `MessageID` the message's index on
// that connection (from 0). Handlers run on the connection threads, so
// handlers of different connections run at the same time. A handler that
// raises is unregistered and the connection ends with PIPE_END_HANDLER_FAILED.
// `Sender` is the server for the time of the call; it keeps nothing alive.
using TPipeMessageCallb = std::function<void(const std::shared_ptr<IPipeServer>& Sender, int32_t InstanceID,
                                             int32_t MessageID, std::vector<uint8_t>& iobuff, bool& stop)>;
using TPipeMessageEvent = TPipeMessageCallb;

// The server's notification sink. The started and stopped notices come on
// the accept thread, the others on the connection's thread. A sink that
// raises is unregistered.
class IpipeServerNotificationSink {
public:
  virtual ~IpipeServerNotificationSink() = default;
  virtual void server_started() = 0;
  virtual void server_stopped() = 0;
  virtual void client_connected(int32_t InstanceID) = 0;
  virtual void client_disconnected(int32_t InstanceID) = 0;
  // The third handler, after the callback and the event.
  virtual void message_received(int32_t InstanceID, int32_t MessageID, std::vector<uint8_t>& iobuff,
                                bool& stop) = 0;
};

// Decides on the accept thread whether a connection of the served user is
// served, given the id of the process that connected; a refused one is
// closed at once.
using TPipePeerFilter = std::function<bool(pid_t pid)>;

enum class EPipeServerWaitResult : uint8_t { WrServerNotStarted, WrServerStopped, WrServerNoClient, WrServerError };

class IPipeServer {
public:
  virtual ~IPipeServer() = default;

  // The socket folder; empty: the default folder (see above). Read at start.
  virtual std::string socket_dir() = 0;
  virtual void Setsocket_dir(const std::string& dir) = 0;
  // The folder the rendezvous block lies in, which must be the served
  // user's alone (EACCES at start otherwise); empty: the default folder
  // (pipe_default_rendezvous_folder). Read at start.
  virtual std::string rendezvous_dir() = 0;
  virtual void Setrendezvous_dir(const std::string& dir) = 0;
  // The folder joined with the name, its extension (from the last dot)
  // replaced by ".sock" or ".sock" appended; empty when the default folder is
  // made at the next start.
  virtual std::string socket_path() = 0;
  virtual std::string name() = 0;
  virtual bool running() = 0;
  // 4, kept for callers; the socket listens with local_socket_max_backlog().
  virtual uint8_t max_instances() = 0;
  // Kept for callers; at least 1024 (4096 by default); not used by the socket.
  virtual int32_t initial_buffer_size() = 0;
  virtual void Setinitial_buffer_size(int32_t value) = 0;
  // The last error of the server, or the end code of the connection that
  // ended last (PIPE_END_PEER_CLOSED, PIPE_END_HANDLER_FAILED, 0 after a
  // handler's stop, ETIMEDOUT after the idle time-out, otherwise errno).
  virtual uint32_t last_error() = 0;
  virtual void Setlast_error(uint32_t value) = 0;
  // The text of the last start failure, empty when there was none.
  virtual std::string last_error_text() = 0;
  virtual TPipeMessageCallb OnMessageCallb() = 0;
  virtual void SetOnMessageCallb(TPipeMessageCallb callb) = 0;
  virtual TPipeMessageEvent OnMessageEvent() = 0;
  virtual void SetOnMessageEvent(TPipeMessageEvent event) = 0;
  // Open connections.
  virtual uint8_t nb_instances() = 0;
  // Connections served at once, 1..255 (PIPE_DEFAULT_MAX_CONNECTIONS).
  virtual uint8_t max_connections() = 0;
  virtual void Setmax_connections(uint8_t value) = 0;
  // 15000 ms; at least 100 when set; WAIT_INFINITE: none. How long `wait`
  // waits between looks at the connections, and how long a connection may
  // stay idle (or take to send one message) before the server closes it.
  virtual uint32_t inactivity_timeout() = 0;
  virtual void Setinactivity_timeout(uint32_t value) = 0;
  // The largest message served, 1..PIPE_MAX_MESSAGE_SIZE (the default). A
  // larger one is refused: its connection is closed and the refusal reported
  // (report_refused_input, core/text/refused_input.h).
  virtual uint32_t max_message_size() = 0;
  virtual void Setmax_message_size(uint32_t value) = 0;

  // Publishes the socket path, binds, listens and starts the accept thread.
  // True when running (also when it ran already); false with last_error()
  // (and last_error_text()) when it cannot start, e.g. when a live server of
  // the same name and user exists.
  virtual bool start() = 0;
  // Stops accepting: the accept thread is woken and ends, the socket file and
  // the rendezvous are removed. Open connections are served on until their
  // peers close them. Returns once every handler that was running when it was
  // called has returned (called from a handler, it does not wait for them).
  // wrError when not running; else wrSignaled once the accept thread ended
  // within `WaitClientTimeout` ms, wrTimeout otherwise.
  virtual TWaitResult stop(uint32_t WaitClientTimeout) = 0;
  // Waits until the server stops (WrServerNotStarted), a stop was asked
  // (WrServerStopped), or no connection is left (WrServerNoClient: at once
  // when the last one closes, or after inactivity_timeout() without one when
  // `ignore_client_changes`).
  virtual EPipeServerWaitResult wait(bool ignore_client_changes) = 0;
  // Stores the sink; nullptr unregisters.
  virtual void RegisterNotificationSink(std::shared_ptr<IpipeServerNotificationSink> notif) = 0;
  // Null (the default): every peer of the served user is served.
  virtual void Setpeer_filter(TPipePeerFilter filter) = 0;
};

// A stopped server of that name; an empty name gets a new braced GUID text.
// Destroying the last reference stops the server, ends its connections and
// waits for its threads, handlers included (never do that from one of its
// handlers).
std::shared_ptr<IPipeServer> create_pipe_server(const std::string& name);
// Only for a helper that runs as root on behalf of the user `user` who
// started it (the install engine): the server publishes its rendezvous in
// that user's folder, makes its block and socket with that user's rights (so
// they belong to the user), and serves peers of that user only. Its socket
// and rendezvous folders (Setsocket_dir, Setrendezvous_dir) must be private
// folders of the user.
// Starting one for another user fails with EPERM unless running as root.
std::shared_ptr<IPipeServer> create_pipe_server_for_user(const std::string& name, uid_t user);

// Makes a new socket folder of ours, "<temp>/zuv-ipc-<uid>-" and a random end
// nobody can take first (mode 0700), and sets `path` to it. 0 or the error.
int pipe_new_socket_dir(std::string& path);

// Completion of an asynchronous send, called on the send's own thread.
using TIPMessageResponse =
    std::function<void(const std::shared_ptr<IPipeClient>& client, const std::vector<uint8_t>& reply, bool success)>;

class IPipeClient {
public:
  virtual ~IPipeClient() = default;

  // The last error of connect or find_server.
  virtual uint32_t error() = 0;
  virtual std::string error_text() = 0;
  virtual bool connected() = 0;
  virtual bool server_is_root() = 0;
  virtual std::string name() = 0;
  // The folder the server's rendezvous lies in (IPipeServer::rendezvous_dir);
  // empty: the default folder. Set before the first search.
  virtual std::string rendezvous_dir() = 0;
  virtual void Setrendezvous_dir(const std::string& dir) = 0;
  // 15000 ms.
  virtual uint32_t connect_timeout() = 0;
  virtual void Setconnect_timeout(uint32_t ms) = 0;
  // 3000 ms; WAIT_INFINITE: no limit.
  virtual uint32_t message_timeout() = 0;
  virtual void Setmessage_timeout(uint32_t ms) = 0;
  // The server's socket path, searched first when none is known yet.
  virtual std::string socket_path() = 0;

  // Reads the rendezvous again.
  virtual bool find_server() = 0;
  // Connects, searching the server first when its path is not known; tries
  // again every 32 ms while the socket is missing or refuses (searching the
  // server anew each time), for at most connect_timeout() ms. A server whose
  // backlog is full is there but busy: it is waited for up to the larger of
  // connect_timeout() and message_timeout(). `Overlaped` is ignored.
  virtual bool connect(bool Overlaped = false) = 0;
  // True when a connection was closed.
  virtual bool disconnect() = 0;

  // The basic send: connects when needed, sends the message and waits
  // message_timeout() ms for the reply. False on a failure or a time-out
  // (the connection is then dropped). A server that closes the connection
  // without replying gives true and an empty reply.
  virtual bool send_message(const void* msg_data, uint32_t data_size, std::vector<uint8_t>& response_data) = 0;
  // Into a caller's buffer of `response_size` bytes: PIPE_SEND_FAILED
  // (response_size unchanged), PIPE_SEND_OK, or PIPE_SEND_MORE_DATA with the
  // buffer filled; `response_size` becomes the reply's length.
  virtual uint32_t send_message(const void* msg_data, uint32_t data_size, void* response_data,
                                uint32_t& response_size) = 0;
  // False at once for an empty message.
  virtual bool send_message(const std::vector<uint8_t>& msg_data, std::vector<uint8_t>& response_data) = 0;
  // Sends `send_stream` from its position to its end (a memory stream's
  // position stays, another stream's moves to its end) and writes the reply
  // to `recv_stream` at its position.
  virtual bool send_message(TStream& send_stream, TStream& recv_stream) = 0;
  // Sends on a thread of its own and returns at once; `completion` is called
  // there. With `src_by_ref` the caller keeps the bytes unchanged and alive
  // until the completion; otherwise they are copied.
  virtual void send_message_async(const void* msg_data, uint32_t data_size, TIPMessageResponse completion,
                                  bool src_by_ref) = 0;
  virtual void send_message_async(std::shared_ptr<const std::vector<uint8_t>> msg_data,
                                  TIPMessageResponse completion) = 0;
};

std::shared_ptr<IPipeClient> create_pipe_client(const std::string& name);
// Only for the client of the install engine: it also talks to a server that
// runs as root (one that serves this user, see create_pipe_server_for_user).
std::shared_ptr<IPipeClient> create_pipe_client_trusting_root(const std::string& name);

}  // namespace zuv
