/*
 * Keeps a count in a kernel descriptor, so one poll can watch it beside other descriptors. Poll
 * only tells that a count may be there; the non-blocking read takes it, so a waiter that loses the
 * race polls again.
 */
#include "core/platform/sync_objects.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/platform/descriptor_order.h"
#include "core/platform/errors.h"

namespace zuv {

TCountingSemaphore::TCountingSemaphore(uint32_t initial_count)
    : fd_(::eventfd(initial_count, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {
  if (!fd_) raise_os_error("eventfd");
}

void TCountingSemaphore::Release(uint32_t count) {
  if (count == 0) return;
  const uint64_t value = count;
  while (::write(fd_.get(), &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool TCountingSemaphore::TryTake() {
  uint64_t value;
  for (;;) {
    if (::read(fd_.get(), &value, sizeof value) == sizeof value) return true;
    if (errno != EINTR) return false;
  }
}

TWaitResult TCountingSemaphore::WaitFor(uint32_t timeout_ms) {
  THRTimeout timeout;
  timeout.Start(timeout_ms);
  for (;;) {
    if (TryTake()) return TWaitResult::wrSignaled;
    // TryTake leaves the errno of its read: EAGAIN means the count is 0, while other values end
    // the wait.
    if (errno != EAGAIN) return TWaitResult::wrError;
    pollfd p{fd_.get(), POLLIN, 0};
    const int n = ::poll(&p, 1, poll_wait_ms(timeout));
    if (n < 0 && errno != EINTR) return TWaitResult::wrError;
    // Another waiter may take the count first; then wait for the rest.
    if (n == 0 || timeout.Expired()) return TryTake() ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
  }
}

int wait_first_readable(std::initializer_list<int> fds, uint32_t timeout_ms) {
  std::vector<pollfd> p;
  p.reserve(fds.size());
  for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
  THRTimeout timeout;
  timeout.Start(timeout_ms);
  for (;;) {
    const int n = ::poll(p.data(), p.size(), poll_wait_ms(timeout));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -2;
    }
    if (n == 0) return -1;
    // Poll also reports POLLERR, POLLHUP and POLLNVAL unasked, so a hung-up or invalid descriptor
    // ends the wait as well. With several ready at once, the earliest in the list wins.
    for (size_t i = 0; i < p.size(); ++i)
      if (p[i].revents != 0) {
        // An event's order (descriptor_order.h).
        platform_detail::descriptor_acquired(p[i].fd);
        return static_cast<int>(i);
      }
  }
}

}  // namespace zuv
