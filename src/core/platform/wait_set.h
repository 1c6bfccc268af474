// Wait sets: one thread sleeps in the kernel until any of several things
// happens — a descriptor has data, a process has ended, or a user event was
// triggered — over epoll, pidfd and eventfd.
//
// Every registration carries an identifier (descriptor, process id or user
// event id) and an opaque user pointer that comes back with its events.
// "clear" registrations report each change once (edge-triggered, or consumed
// when reported); the others keep reporting while the condition holds.
//
// Calls answer 0 on success and -1 with errno on failure; a wait set is safe
// to use from several threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "core/platform/event.h"

namespace zuv {

enum class EWaitFilter : uint8_t { wf_read, wf_proc_exit, wf_user };

struct TWaitEvent {
  EWaitFilter filter = EWaitFilter::wf_read;
  int64_t ident = 0;      // descriptor, process id or user event id
  void* udata = nullptr;  // the pointer given at registration
  bool eof = false;       // read: the writing side has closed
  bool error = false;     // read: the descriptor reports an error
};

class IWaitSet {
public:
  virtual ~IWaitSet() = default;

  // The epoll descriptor (close-on-exec).
  virtual int handle() const = 0;

  // Data to read on `fd`. Adding a descriptor again replaces its user pointer
  // and mode. The descriptor stays owned by the caller; delete it from the set
  // before closing it.
  virtual int add_read(int fd, void* udata, bool clear) = 0;
  virtual int del_read(int fd) = 0;

  // The end of process `pid` (any process, not only children; it is not
  // reaped). ESRCH when no such process exists. With `oneshot` the end is
  // reported once.
  virtual int add_proc_exit(pid_t pid, void* udata, bool oneshot) = 0;
  virtual int del_proc_exit(pid_t pid) = 0;
  // Sends `sig` to a registered process through its process descriptor, so a
  // reused process id can never be hit; ENOENT when `pid` is not registered.
  virtual int signal_process(pid_t pid, int sig) = 0;

  // User events: `ident` is the caller's number. A triggered event is reported
  // by every wait until reset; with `clear` it is reported once per trigger.
  virtual int add_user(int64_t ident, void* udata, bool clear) = 0;
  virtual int trigger_user(int64_t ident) = 0;
  virtual int reset_user(int64_t ident) = 0;
  virtual int del_user(int64_t ident) = 0;

  // Waits up to `timeout_ms` (WAIT_INFINITE: no limit) for events and fills at
  // most `max_events` of them. Returns the count, 0 when the time ran out, or
  // -1 with errno. An interrupted wait goes on for the rest of its time.
  virtual int wait(TWaitEvent* events, int max_events, uint32_t timeout_ms) = 0;
};

// Raises EOSError "epoll_create1() failed: …" when the kernel refuses.
std::shared_ptr<IWaitSet> create_wait_set();

// Process descriptor of `pid` (close-on-exec), or -1 with errno.
int process_descriptor_open(pid_t pid);
// Sends `sig` to the process behind a process descriptor; 0, or -1 with errno.
int process_descriptor_signal(int pidfd, int sig);

}  // namespace zuv
