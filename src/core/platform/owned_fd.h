// The owner of a file descriptor: it closes the descriptor once, when it is
// reset, closed or destroyed, unless the descriptor was released to another
// owner first. Every number from 0 up is a descriptor; only -1 means none.
#pragma once

#include <unistd.h>

#include <utility>

namespace zuv {

class TOwnedFd {
public:
  TOwnedFd() noexcept = default;
  explicit TOwnedFd(int fd) noexcept : fd_(fd) {}
  TOwnedFd(TOwnedFd&& other) noexcept : fd_(other.release()) {}
  TOwnedFd& operator=(TOwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  TOwnedFd(const TOwnedFd&) = delete;
  TOwnedFd& operator=(const TOwnedFd&) = delete;
  ~TOwnedFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Hands the descriptor on: the caller owns it, this owner holds none.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and takes `fd`.
  void reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old >= 0 && old != fd) ::close(old);
  }
  // Closes the descriptor now: 0, or -1 with errno as close() left it; 0 when
  // none is held. The descriptor is gone either way.
  int close() noexcept {
    const int old = std::exchange(fd_, -1);
    return old >= 0 ? ::close(old) : 0;
  }

private:
  int fd_ = -1;
};

}  // namespace zuv
