/*
 * Opens Unix-domain sockets by path and moves length-prefixed frames over them. Listening and
 * connecting share make_address, and connecting also sets the send time-out that later frame
 * writes on that socket are subject to. Writing sends header and data in one gathered call and
 * resumes after partial sends; reading runs read_exact twice, for header and body, against one
 * shared deadline. A frame that failed or timed out may leave the stream in its middle, where the
 * next read would take body bytes for a length.
 */
#include "core/platform/local_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/platform/block_bytes.h"
#include "core/platform/event.h"

namespace zuv {

namespace {

// False for an empty path or one that leaves no room for the terminating zero, which the cleared
// structure supplies. The length counts that zero: with sun_path at offset 2, a 6-byte path gives
// 2 + 6 + 1 = 9.
bool make_address(const std::string& path, sockaddr_un& addr, socklen_t& len) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() > local_socket_path_max()) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

int new_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Reads exactly `count` bytes before the deadline. 0 = done; otherwise the
// failure, with `got` the bytes read so far.
EFrameRead read_exact(int fd, uint8_t* buf, size_t count, const THRTimeout& deadline, size_t& got, int& error) {
  got = 0;
  while (got < count) {
    pollfd p{fd, POLLIN, 0};
    // The wait is worked out anew each round, so signals and small pieces do not restart the time
    // allowed.
    const int n = ::poll(&p, 1, poll_wait_ms(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return EFrameRead::fr_error;
    }
    if (n == 0) {
      error = ETIMEDOUT;
      return EFrameRead::fr_timeout;
    }
    // Readiness from poll can turn out false; without MSG_DONTWAIT this recv could then block past
    // the deadline. EAGAIN just leads back to poll.
    const ssize_t r = ::recv(fd, buf + got, count - got, MSG_DONTWAIT);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) {
      error = EPIPE;
      return EFrameRead::fr_closed;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    error = errno;
    return EFrameRead::fr_error;
  }
  return EFrameRead::fr_ok;
}

}  // namespace

size_t local_socket_path_max() { return sizeof(sockaddr_un::sun_path) - 1; }

int local_socket_listen(const std::string& path, int backlog, ELocalListenStep& step, int& error, int type) {
  step = ELocalListenStep::lls_socket;
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  step = ELocalListenStep::lls_bind;
  sockaddr_un addr;
  socklen_t len = 0;
  if (!make_address(path, addr, len)) {
    error = path.empty() ? ENOENT : ENAMETOOLONG;
    ::close(fd);
    return -1;
  }
  ::unlink(path.c_str());
  // bind fails with EADDRINUSE while the name exists, hence the unlink before it. The mode is set
  // before listen because no client can connect until then.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::chmod(path.c_str(), 0600) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  step = ELocalListenStep::lls_listen;
  if (::listen(fd, backlog) != 0) {
    error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return -1;
  }
  step = ELocalListenStep::lls_none;
  error = 0;
  return fd;
}

int local_socket_max_backlog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int value = 0;
  return in >> value && value > 0 ? value : SOMAXCONN;
}

int local_socket_accept(int listen_fd) { return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC); }

int local_socket_connect(const std::string& path, uint32_t timeout_ms, int& error) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!make_address(path, addr, len)) {
    error = path.empty() ? ENOENT : ENAMETOOLONG;
    return -1;
  }
  const int fd = new_socket();
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // A full backlog makes a blocking connect wait up to the send time-out.
  local_socket_send_timeout(fd, timeout_ms == 0 ? 1 : timeout_ms);
  int rc;
  while ((rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    error = errno == EINPROGRESS ? EAGAIN : errno;
    ::close(fd);
    return -1;
  }
  error = 0;
  return fd;
}

// A zeroed timeval means no limit to SO_SNDTIMEO, so 0 ms lifts the limit just as WAIT_INFINITE
// does; local_socket_connect passes 1 in place of 0 for that reason. 1500 ms becomes 1 s and
// 500000 microseconds.
void local_socket_send_timeout(int fd, uint32_t timeout_ms) {
  timeval tv{};
  if (timeout_ms != WAIT_INFINITE) {
    tv.tv_sec = static_cast<time_t>(timeout_ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool local_socket_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

int local_socket_write_frame(int fd, const void* data, uint32_t size) {
  uint8_t header[4];
  blocks::store_le32(header, size);
  iovec iov[2] = {{header, sizeof header}, {const_cast<void*>(data), size}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = size == 0 ? 1 : 2;
  size_t total = sizeof header + size;
  while (total > 0) {
    const ssize_t w = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      // On a blocking socket EAGAIN means that the send time-out ran out. That limit holds for
      // each sendmsg, not for the frame as a whole.
      return errno == EAGAIN ? ETIMEDOUT : errno;
    }
    total -= static_cast<size_t>(w);
    // Skip what was written.
    size_t done = static_cast<size_t>(w);
    // With 10 bytes of data and 6 bytes sent, the 4-byte header entry is dropped and the data
    // entry moves on by 2, leaving 8 to send.
    while (done > 0 && msg.msg_iovlen > 0) {
      if (done >= msg.msg_iov[0].iov_len) {
        done -= msg.msg_iov[0].iov_len;
        ++msg.msg_iov;
        --msg.msg_iovlen;
      } else {
        msg.msg_iov[0].iov_base = static_cast<uint8_t*>(msg.msg_iov[0].iov_base) + done;
        msg.msg_iov[0].iov_len -= done;
        done = 0;
      }
    }
  }
  return 0;
}

EFrameRead local_socket_read_frame(int fd, std::vector<uint8_t>& data, uint32_t timeout_ms, uint32_t max_size,
                                   int& error) {
  data.clear();
  THRTimeout deadline;
  deadline.Start(timeout_ms);
  uint8_t header[4];
  size_t got = 0;
  EFrameRead r = read_exact(fd, header, sizeof header, deadline, got, error);
  // A close counts as fr_closed only between frames; after one to three header bytes it is an
  // error.
  if (r != EFrameRead::fr_ok) return r == EFrameRead::fr_closed && got != 0 ? EFrameRead::fr_error : r;
  const uint32_t size = blocks::load_le32(header);
  // Checked before the resize, so a length sent by the peer cannot make this process allocate more
  // than max_size. The body stays unread in the socket.
  if (size > max_size) {
    error = EMSGSIZE;
    return EFrameRead::fr_too_large;
  }
  data.resize(size);
  r = read_exact(fd, data.data(), size, deadline, got, error);
  if (r != EFrameRead::fr_ok) {
    data.clear();
    return r == EFrameRead::fr_closed ? EFrameRead::fr_error : r;
  }
  error = 0;
  return EFrameRead::fr_ok;
}

}  // namespace zuv
