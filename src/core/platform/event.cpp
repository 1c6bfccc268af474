#include "core/platform/event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/platform/descriptor_order.h"
#include "core/platform/errors.h"

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's own annotations (its runtime defines them).
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace zuv {

using platform_detail::descriptor_acquired;
using platform_detail::descriptor_released;

int poll_wait_ms(const THRTimeout& timeout) {
  const uint32_t rest = timeout.RemainingMs();
  if (rest == THRTimeout::Infinite) return -1;
  return rest > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(rest);
}

namespace {

// An event's descriptor, above the standard numbers: made while those are
// closed (a run started then makes its events), it would be taken for the
// standard input or output once they are opened again.
int event_descriptor(bool initial_state) {
  const int fd = ::eventfd(initial_state ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

}  // namespace

TEvent::TEvent(bool manual_reset, bool initial_state)
    : fd_(event_descriptor(initial_state)), manual_reset_(manual_reset) {
  if (!fd_) raise_os_error("eventfd");
}

void TEvent::SetEvent() {
  const uint64_t one = 1;
  // A waiter woken by the write may end the event at once: nothing of it is
  // read after the release.
  const int fd = fd_.get();
  descriptor_released(fd);
#if defined(__SANITIZE_THREAD__)
  // The woken waiter may close the descriptor while the write returns: the
  // kernel keeps the file for the call, but ThreadSanitizer would take the
  // close for a race with the write's use of the descriptor. Only that use
  // is not looked at; the order still goes through the release above.
  AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
  // Only an overflowing counter can refuse the write, and then the event is set.
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
#if defined(__SANITIZE_THREAD__)
  AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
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
      descriptor_acquired(p.fd);
      return TWaitResult::wrSignaled;
    }
    // Automatic reset: whoever reads the counter takes the event; a waiter
    // that lost the race waits again for the rest of its time.
    uint64_t value;
    if (::read(fd_.get(), &value, sizeof value) == sizeof value) {
      descriptor_acquired(p.fd);
      return TWaitResult::wrSignaled;
    }
    if (errno != EAGAIN && errno != EINTR) return TWaitResult::wrError;
    if (timeout.Expired()) return TWaitResult::wrTimeout;
  }
}

}  // namespace zuv
