// A counting semaphore that can be watched next to other descriptors, and a
// wait for the first of several events.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/platform/event.h"
#include "core/platform/owned_fd.h"

namespace zuv {

// A counting semaphore over an eventfd in semaphore mode: its descriptor is
// readable while the count is above 0, and each successful wait takes one.
class TCountingSemaphore {
public:
  // Raises EOSError "eventfd() failed: …" when no descriptor can be made.
  explicit TCountingSemaphore(uint32_t initial_count = 0);
  TCountingSemaphore(const TCountingSemaphore&) = delete;
  TCountingSemaphore& operator=(const TCountingSemaphore&) = delete;

  void Release(uint32_t count = 1);
  // Takes one count, waiting at most `timeout_ms` (WAIT_INFINITE: no limit).
  TWaitResult WaitFor(uint32_t timeout_ms = WAIT_INFINITE);
  // Takes one count when there is one, without waiting.
  bool TryTake();
  int Handle() const { return fd_.get(); }

private:
  TOwnedFd fd_;
};

// Waits until one of the descriptors is readable, at most `timeout_ms`.
// Answers the index of the first readable one in list order, -1 when the time
// ran out and -2 (errno set) when the wait failed. Nothing is read.
int wait_first_readable(std::initializer_list<int> fds, uint32_t timeout_ms);

}  // namespace zuv
