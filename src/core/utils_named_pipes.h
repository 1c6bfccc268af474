// Named pipes: a local socket into which an outside process streams bytes.
//
// A named-pipe server listens on a Unix-domain socket named after the pipe in
// the user's private socket folder (named_pipe_folder()), accepts connections
// on an accept thread of its own and reads each accepted connection on a
// reader thread of its own, handing every chunk read to a data sink. Server
// events (started, stopped, a client connected or disconnected) go to a
// server sink. An encoder reaches it as "unix:" followed by `path`.
//
// Safety: the socket folder is open to its owner only (mode 0700) and the
// socket file gets mode 0600; a connecting process is served only when the
// kernel reports (SO_PEERCRED) that it runs under our own user id. Others are
// closed at once and count for nothing.
//
// A connection ends when its client closes its end (the reader then closes the
// connection, which leaves the server and tells the server sink
// `client_disconnected`), when `close` is called, or when its data sink is
// removed. The accept thread ends on `stop`, when the maximum of connections
// was accepted, or when no client came within the connect time-out while no
// connection was open (state pipeserverstate_error, last_error ETIMEDOUT).
//
// Sinks are called on the accept and reader threads, never under a lock of
// the server or a connection; an exception a sink raises is swallowed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.h"

namespace zuv {

enum class EPipeDirection : uint8_t { pipedirection_duplex, pipedirection_inbound, pipedirection_outbound };

// Byte mode listens on a stream socket, both message modes on a
// sequenced-packet socket.
enum class EPipeMode : uint8_t { pipemode_byte, pipemode_message, pipemode_message_readbyte };

enum class EPipeServerState : uint8_t {
  pipeserverstate_stopped,
  pipeserverstate_starting,
  pipeserverstate_running,
  pipeserverstate_stopping,
  pipeserverstate_error,
};

// Raised by a setter that is refused while the server runs.
class ENamedPipeException : public EZuvException {
public:
  using EZuvException::EZuvException;
};

class INamedPipeServer;
class INamedPipeConnection;

class INamedPipeDataSink {
public:
  virtual ~INamedPipeDataSink() = default;
  // Every chunk read, on the connection's reader thread.
  virtual void data_received(const std::shared_ptr<INamedPipeConnection>& connection,
                             const std::vector<uint8_t>& data) = 0;
};

class INamedPipeServerSink {
public:
  virtual ~INamedPipeServerSink() = default;
  // On the accept thread.
  virtual void server_started() = 0;
  virtual void server_stopped() = 0;
  virtual void client_connected(const std::shared_ptr<INamedPipeConnection>& connection) = 0;
  // On the thread that closed the connection.
  virtual void client_disconnected(const std::shared_ptr<INamedPipeConnection>& connection) = 0;
};

class INamedPipeConnection {
public:
  virtual ~INamedPipeConnection() = default;
  // nullptr after close.
  virtual std::shared_ptr<INamedPipeServer> server() = 0;
  // Why the reader ended: 0 at the end of the stream, ECANCELED when it was
  // told to stop, otherwise the failing call's errno.
  virtual uint32_t last_error() = 0;
  // Stops the reader, drops the data sink, closes the socket, leaves the
  // server (which tells its sink client_disconnected). Once only.
  virtual void close() = 0;
  // Not available: raise EAssertionFailed "ToDo".
  virtual uint32_t read(std::vector<uint8_t>& data, uint32_t len) = 0;
  virtual uint32_t write(const std::vector<uint8_t>& data, uint32_t len) = 0;
  // A sink where there was none starts the reader; nullptr stops it; another
  // sink only changes where the reader delivers.
  virtual void register_data_sink(const std::shared_ptr<INamedPipeDataSink>& aSink) = 0;
};

class INamedPipeServer {
public:
  virtual ~INamedPipeServer() = default;

  // Stored for the callers; no effect on this system.
  virtual int32_t buffer_size() = 0;
  virtual EPipeDirection direction() = 0;
  // Why the accept thread ended (0: a normal stop).
  virtual uint32_t last_error() = 0;
  virtual uint32_t max_instances() = 0;
  virtual uint32_t max_total_connections() = 0;
  virtual EPipeMode mode() = 0;
  virtual std::string name() = 0;
  // The socket: named_pipe_folder() + "/" + name.
  virtual std::string path() = 0;
  // Open connections.
  virtual uint32_t nb_connections() = 0;
  // Starting or running.
  virtual bool running() = 0;
  virtual EPipeServerState state() = 0;
  // Connections accepted since the last start.
  virtual int32_t total_connections() = 0;

  // These four raise ENamedPipeException "Can't set this while pipe server is
  // running" while the server is starting, running or stopping.
  virtual void Setbuffer_size(int32_t Value) = 0;  // at least 512
  virtual void Setdirection(EPipeDirection Value) = 0;
  virtual void Setmax_instances(uint32_t Value) = 0;  // the listen backlog, within 1..128
  virtual void Setmode(EPipeMode Value) = 0;
  // After this many accepted connections the server stops accepting; 0: no
  // limit. Allowed at any time; taken at the accept thread's next wait.
  virtual void Setmax_total_connections(uint32_t Value) = 0;
  // ms (at least 100 are waited). Allowed at any time, like the maximum.
  virtual uint32_t connect_timeout() = 0;
  virtual void Setconnect_timeout(uint32_t Value) = 0;
  // nullptr removes it.
  virtual void register_server_sink(const std::shared_ptr<INamedPipeServerSink>& aSink) = 0;
  // For connections accepted afterwards.
  virtual void register_data_sink(const std::shared_ptr<INamedPipeDataSink>& aSink) = 0;

  // Starts the accept thread from stopped or error (true at once when
  // starting or running, false while stopping). With
  // `WaitForAcceptableConnection`: whether the socket listens within the
  // connect time-out.
  virtual bool start(bool WaitForAcceptableConnection) = 0;
  // Asks the accept thread to end (open connections stay); with
  // `WaitForServerStopped` waits until it has. False unless starting,
  // running or stopping.
  virtual bool stop(bool WaitForServerStopped) = 0;
  // While the server runs: true once it waits for connections with none
  // open and at least `min_total` accepted. Once it no longer runs: waits
  // until no connection is open, then false.
  virtual bool WaitUntilNoClient(int32_t min_total) = 0;
};

// The side of a server that its connections report to.
class INamedPipeServerPrivate : public INamedPipeServer {
public:
  virtual void connection_closed(const std::shared_ptr<INamedPipeConnection>& connection) = 0;
};

// `name`: empty for a new braced GUID text. `max_instances` 0 becomes 1 and
// above 254 becomes 255; `buffer_size` is kept within 512..1048576. The
// connect time-out starts at 60000 ms.
std::shared_ptr<INamedPipeServer> create_named_pipe_server(const std::string& name, uint32_t max_instances,
                                                           int32_t buffer_size);

// The folder of the pipes' sockets: $XDG_RUNTIME_DIR when it names a folder
// of ours that nobody else may enter, otherwise a private folder of this
// process under the temporary folder, "zuv-ipc-<uid>-" and a random end (made
// on first use, mode 0700, removed at the end when empty); empty when none
// can be made.
std::string named_pipe_folder();

}  // namespace zuv
