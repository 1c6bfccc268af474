// Unix-domain stream sockets for the message server and client: listening,
// connecting, and whole frames (a 4-byte little-endian length and the bytes)
// read and written within a time.
//
// Every socket is close-on-exec; writes never raise SIGPIPE.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zuv {

// The longest path a socket address holds on this system (without its zero).
size_t local_socket_path_max();

enum class ELocalListenStep : uint8_t { lls_none, lls_socket, lls_bind, lls_listen };

// Creates a socket of `type` (SOCK_STREAM or SOCK_SEQPACKET, SOCK_NONBLOCK
// may be added), removes any file at `path`, binds the socket there, gives
// the file mode 0600 and listens with `backlog`. The socket or -1; on failure
// `step` and `error` tell which call failed (a path that does not fit into a
// socket address fails at binding with ENAMETOOLONG).
int local_socket_listen(const std::string& path, int backlog, ELocalListenStep& step, int& error,
                        int type = SOCK_STREAM);

// The longest listen backlog the system grants (net.core.somaxconn, else
// SOMAXCONN): a burst of connections waits there instead of being refused.
int local_socket_max_backlog();

// Accepts one connection (close-on-exec, blocking); -1 and errno on failure.
int local_socket_accept(int listen_fd);

// One connection attempt, waiting at most `timeout_ms` for room in the
// server's backlog. The socket, or -1 and `error` (ENAMETOOLONG for a path
// that does not fit; EAGAIN when the backlog stayed full).
int local_socket_connect(const std::string& path, uint32_t timeout_ms, int& error);

// Sets how long one send may block (WAIT_INFINITE: no limit).
void local_socket_send_timeout(int fd, uint32_t timeout_ms);

// True when the connection has something to read or was closed by the peer.
bool local_socket_readable(int fd);

// Writes the frame of `size` bytes whole; 0 or the error.
int local_socket_write_frame(int fd, const void* data, uint32_t size);

enum class EFrameRead : uint8_t {
  fr_ok,
  fr_closed,     // the peer closed before the first byte of a frame
  fr_timeout,    // the frame did not come whole in time
  fr_too_large,  // its length exceeds the limit
  fr_error,      // read failure, or the peer closed within the frame
};

// Reads one frame whole within `timeout_ms` (WAIT_INFINITE: no limit).
EFrameRead local_socket_read_frame(int fd, std::vector<uint8_t>& data, uint32_t timeout_ms, uint32_t max_size,
                                   int& error);

}  // namespace zuv
