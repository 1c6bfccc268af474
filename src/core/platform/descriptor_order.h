// The order that a set event gives its waiters, told to ThreadSanitizer.
// It sees the order that a read of an eventfd gives, not the one that a
// poll() or epoll_wait() finding it readable gives: TEvent::SetEvent
// releases its descriptor's order before it writes, and every wait that
// finds a descriptor readable acquires it (TEvent::WaitFor,
// wait_first_readable, IWaitSet::wait). Nothing without ThreadSanitizer.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace zuv::platform_detail {

#if defined(__SANITIZE_THREAD__)
// One place per descriptor number (numbers past the table share one: an
// order more, never one less).
inline void* descriptor_order(int fd) {
  static char places[4096];
  return &places[static_cast<unsigned>(fd) % sizeof places];
}
#endif

inline void descriptor_released([[maybe_unused]] int fd) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(descriptor_order(fd));
#endif
}

inline void descriptor_acquired([[maybe_unused]] int fd) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(descriptor_order(fd));
#endif
}

}  // namespace zuv::platform_detail
