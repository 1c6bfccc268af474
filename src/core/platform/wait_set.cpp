#include "core/platform/wait_set.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/platform/descriptor_order.h"
#include "core/platform/errors.h"
#include "core/platform/owned_fd.h"

namespace zuv {

int process_descriptor_open(pid_t pid) {
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  // Process descriptors are always close-on-exec.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int process_descriptor_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

namespace {

struct TRegistration {
  EWaitFilter filter;
  int64_t ident;
  void* udata;
  int fd;          // the watched descriptor
  TOwnedFd owned;  // the same, when it is a process or user-event descriptor made here
  bool clear;
};

class TWaitSet final : public IWaitSet {
public:
  TWaitSet() : epfd_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (!epfd_) raise_os_error("epoll_create1");
  }

  int handle() const override { return epfd_.get(); }

  int add_read(int fd, void* udata, bool clear) override {
    if (fd < 0) return fail(EBADF);
    std::unique_lock lock(mu_);
    const uint32_t events = EPOLLIN | (clear ? EPOLLET : 0u);
    if (auto it = reads_.find(fd); it != reads_.end()) {
      TRegistration& reg = regs_.at(it->second);
      // The number may belong to a new descriptor when the old one was closed
      // without being deleted first; the kernel then knows it no more.
      if (ctl(EPOLL_CTL_MOD, fd, events, it->second) < 0 &&
          (errno != ENOENT || ctl(EPOLL_CTL_ADD, fd, events, it->second) < 0))
        return -1;
      reg.udata = udata;
      reg.clear = clear;
      return 0;
    }
    return add_new(reads_, fd, events, TRegistration{EWaitFilter::wf_read, fd, udata, fd, TOwnedFd(), clear});
  }

  int del_read(int fd) override {
    std::unique_lock lock(mu_);
    return remove(reads_, fd);
  }

  int add_proc_exit(pid_t pid, void* udata, bool oneshot) override {
    std::unique_lock lock(mu_);
    if (auto it = procs_.find(pid); it != procs_.end()) {
      TRegistration& reg = regs_.at(it->second);
      if (ctl(EPOLL_CTL_MOD, reg.fd, EPOLLIN | (oneshot ? EPOLLONESHOT : 0u), it->second) < 0) return -1;
      reg.udata = udata;
      reg.clear = oneshot;
      return 0;
    }
    TOwnedFd pfd(process_descriptor_open(pid));
    if (!pfd) return -1;
    const int fd = pfd.get();
    return add_new(procs_, pid, EPOLLIN | (oneshot ? EPOLLONESHOT : 0u),
                   TRegistration{EWaitFilter::wf_proc_exit, pid, udata, fd, std::move(pfd), oneshot});
  }

  int del_proc_exit(pid_t pid) override {
    std::unique_lock lock(mu_);
    return remove(procs_, pid);
  }

  int signal_process(pid_t pid, int sig) override {
    std::shared_lock lock(mu_);
    auto it = procs_.find(pid);
    if (it == procs_.end()) return fail(ENOENT);
    return process_descriptor_signal(regs_.at(it->second).fd, sig);
  }

  int add_user(int64_t ident, void* udata, bool clear) override {
    std::unique_lock lock(mu_);
    if (auto it = users_.find(ident); it != users_.end()) {
      TRegistration& reg = regs_.at(it->second);
      reg.udata = udata;
      reg.clear = clear;
      return 0;
    }
    TOwnedFd efd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!efd) return -1;
    const int fd = efd.get();
    return add_new(users_, ident, EPOLLIN, TRegistration{EWaitFilter::wf_user, ident, udata, fd, std::move(efd), clear});
  }

  int trigger_user(int64_t ident) override {
    std::shared_lock lock(mu_);
    auto it = users_.find(ident);
    if (it == users_.end()) return fail(ENOENT);
    const uint64_t one = 1;
    ssize_t n;
    do {
      n = ::write(regs_.at(it->second).fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    // A full counter (EAGAIN) is still a triggered event.
    return (n < 0 && errno != EAGAIN) ? -1 : 0;
  }

  int reset_user(int64_t ident) override {
    std::shared_lock lock(mu_);
    auto it = users_.find(ident);
    if (it == users_.end()) return fail(ENOENT);
    drain(regs_.at(it->second).fd);
    return 0;
  }

  int del_user(int64_t ident) override {
    std::unique_lock lock(mu_);
    return remove(users_, ident);
  }

  int wait(TWaitEvent* events, int max_events, uint32_t timeout_ms) override {
    if (max_events <= 0) return fail(EINVAL);
    constexpr int kBatch = 64;
    epoll_event raw[kBatch];
    THRTimeout timeout;
    timeout.Start(timeout_ms);
    for (;;) {
      const int n = ::epoll_wait(epfd_.get(), raw, std::min(max_events, kBatch), poll_wait_ms(timeout));
      if (n < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (n == 0) return 0;
      int count = 0;
      {
        std::shared_lock lock(mu_);
        for (int i = 0; i < n; ++i) {
          auto it = regs_.find(raw[i].data.u64);
          if (it == regs_.end()) continue;  // deleted meanwhile
          const TRegistration& reg = it->second;
          // A cleared user event is taken by the wait that reports it; when
          // another thread took it first, it is not reported here.
          if (reg.filter == EWaitFilter::wf_user && reg.clear && !drain(reg.fd)) continue;
          // An event's order (descriptor_order.h).
          if (reg.filter == EWaitFilter::wf_read) platform_detail::descriptor_acquired(reg.fd);
          TWaitEvent& out = events[count++];
          out.filter = reg.filter;
          out.ident = reg.ident;
          out.udata = reg.udata;
          out.eof = reg.filter == EWaitFilter::wf_read && (raw[i].events & EPOLLHUP) != 0;
          out.error = reg.filter == EWaitFilter::wf_read && (raw[i].events & EPOLLERR) != 0;
        }
      }
      if (count > 0) return count;
      if (timeout.Expired()) return 0;
    }
  }

private:
  static int fail(int error) {
    errno = error;
    return -1;
  }

  // Reads an eventfd counter to zero; true when it was set.
  static bool drain(int fd) {
    uint64_t value;
    ssize_t n;
    do {
      n = ::read(fd, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
    return n == sizeof value;
  }

  int ctl(int op, int fd, uint32_t events, uint64_t key) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    return ::epoll_ctl(epfd_.get(), op, fd, &ev);
  }

  // Watches the registration's descriptor under a new key, kept in `index`
  // under `ident`. A descriptor made here is closed when it cannot be watched.
  template <class Map, class Key>
  int add_new(Map& index, Key ident, uint32_t events, TRegistration reg) {
    const uint64_t key = next_key_++;
    if (ctl(EPOLL_CTL_ADD, reg.fd, events, key) < 0) {
      const int e = errno;
      reg.owned.reset();
      return fail(e);
    }
    regs_.emplace(key, std::move(reg));
    index.emplace(ident, key);
    return 0;
  }

  template <class Map, class Key>
  int remove(Map& index, Key ident) {
    auto it = index.find(ident);
    if (it == index.end()) return fail(ENOENT);
    auto reg = regs_.find(it->second);
    int result = ::epoll_ctl(epfd_.get(), EPOLL_CTL_DEL, reg->second.fd, nullptr);
    const int e = errno;
    regs_.erase(reg);
    index.erase(it);
    // A descriptor closed by its owner before its removal is already gone
    // from the kernel's set; the registration is dropped all the same.
    if (result < 0 && (e == EBADF || e == ENOENT)) result = 0;
    if (result < 0) errno = e;
    return result;
  }

  TOwnedFd epfd_;
  mutable std::shared_mutex mu_;
  uint64_t next_key_ = 1;
  std::unordered_map<uint64_t, TRegistration> regs_;
  std::unordered_map<int, uint64_t> reads_;
  std::unordered_map<pid_t, uint64_t> procs_;
  std::unordered_map<int64_t, uint64_t> users_;
};

}  // namespace

std::shared_ptr<IWaitSet> create_wait_set() { return std::make_shared<TWaitSet>(); }

}  // namespace zuv
