#include "core/platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/platform/errors.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace zuv {

namespace {

// ThreadSanitizer sees the order a read of the counter gives, not the one a
// poll() that finds it set gives: a setter's release, the waiter's acquire.
void event_released([[maybe_unused]] TEvent* event) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(event);
#endif
}
void event_acquired([[maybe_unused]] TEvent* event) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(event);
#endif
}

}  // namespace

int poll_wait_ms(const THRTimeout& timeout) {
  const uint32_t rest = timeout.RemainingMs();
  if (rest == THRTimeout::Infinite) return -1;
  return rest > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(rest);
}

TEvent::TEvent(bool manual_reset, bool initial_state)
    : fd_(::eventfd(initial_state ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)), manual_reset_(manual_reset) {
  if (!fd_) raise_os_error("eventfd");
}

void TEvent::SetEvent() {
  const uint64_t one = 1;
  // A waiter woken by the write may end the event at once: nothing of it is
  // read after the release.
  const int fd = fd_.get();
  event_released(this);
  // Only an overflowing counter can refuse the write, and then the event is set.
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void TEvent::ResetEvent() {
  uint64_t value;
  while (::read(fd_.get(), &value, sizeof value) < 0 && errno == EINTR) {
  }
}

TWaitResult TEvent::WaitFor(uint32_t timeout_ms) {
  THRTimeout timeout;
  timeout.Start(timeout_ms);
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    const int n = ::poll(&p, 1, poll_wait_ms(timeout));
    if (n < 0) {
      if (errno == EINTR) continue;
      return TWaitResult::wrError;
    }
    if (n == 0) return TWaitResult::wrTimeout;
    if (manual_reset_) {
      event_acquired(this);
      return TWaitResult::wrSignaled;
    }
    // Automatic reset: whoever reads the counter takes the event; a waiter
    // that lost the race waits again for the rest of its time.
    uint64_t value;
    if (::read(fd_.get(), &value, sizeof value) == sizeof value) return TWaitResult::wrSignaled;
    if (errno != EAGAIN && errno != EINTR) return TWaitResult::wrError;
    if (timeout.Expired()) return TWaitResult::wrTimeout;
  }
}

}  // namespace zuv
