// Waitable events over eventfd.
//
// A TEvent is the library's event object: manual reset (stays set until
// ResetEvent) or automatic reset (one waiter is released per SetEvent). Its
// descriptor is readable exactly while the event is set, so besides WaitFor
// it can be watched by poll() or by a wait set (core/platform/wait_set.h)
// next to other descriptors.
#pragma once

#include <cstdint>

#include "core/platform/owned_fd.h"
#include "core/platform/time_stamp.h"

namespace zuv {

// Waits given in milliseconds use this value for "no limit".
inline constexpr uint32_t WAIT_INFINITE = THRTimeout::Infinite;

enum class TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

class TEvent {
public:
  // Raises EOSError "eventfd() failed: …" when no descriptor can be made.
  explicit TEvent(bool manual_reset = true, bool initial_state = false);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits until the event is set (and takes it, for automatic reset), at most
  // `timeout_ms` (WAIT_INFINITE: no limit; 0: a test without waiting).
  TWaitResult WaitFor(uint32_t timeout_ms = WAIT_INFINITE);
  // True while a manual-reset event is set; for an automatic-reset event this
  // takes the event like WaitFor(0).
  bool IsSet() { return WaitFor(0) == TWaitResult::wrSignaled; }

  bool ManualReset() const { return manual_reset_; }
  // Readable while the event is set; close-on-exec, non-blocking.
  int Handle() const { return fd_.get(); }

private:
  TOwnedFd fd_;
  bool manual_reset_;
};

// The rest of a time-out as the int that poll()/epoll_wait() take: -1 for no
// limit, otherwise the milliseconds left, at most INT_MAX.
int poll_wait_ms(const THRTimeout& timeout);

}  // namespace zuv
