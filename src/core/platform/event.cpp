#include "core/platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/exceptions.h"

namespace zuv {

uint64_t monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int remaining_wait_ms(uint64_t start_ms, uint32_t timeout_ms) {
  if (timeout_ms == WAIT_INFINITE) return -1;
  const uint64_t elapsed = monotonic_ms() - start_ms;
  if (elapsed >= timeout_ms) return 0;
  const uint64_t rest = timeout_ms - elapsed;
  return rest > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(rest);
}

TEvent::TEvent(bool manual_reset, bool initial_state) : manual_reset_(manual_reset) {
  fd_ = ::eventfd(initial_state ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0) raise_os_error("eventfd");
}

TEvent::~TEvent() { ::close(fd_); }

void TEvent::SetEvent() {
  const uint64_t one = 1;
  // Only an overflowing counter can refuse the write, and then the event is set.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void TEvent::ResetEvent() {
  uint64_t value;
  while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

TWaitResult TEvent::WaitFor(uint32_t timeout_ms) {
  const uint64_t start = monotonic_ms();
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, remaining_wait_ms(start, timeout_ms));
    if (n < 0) {
      if (errno == EINTR) continue;
      return TWaitResult::wrError;
    }
    if (n == 0) return TWaitResult::wrTimeout;
    if (manual_reset_) return TWaitResult::wrSignaled;
    // Automatic reset: whoever reads the counter takes the event; a waiter
    // that lost the race waits again for the rest of its time.
    uint64_t value;
    if (::read(fd_, &value, sizeof value) == sizeof value) return TWaitResult::wrSignaled;
    if (errno != EAGAIN && errno != EINTR) return TWaitResult::wrError;
    if (remaining_wait_ms(start, timeout_ms) == 0) return TWaitResult::wrTimeout;
  }
}

}  // namespace zuv
