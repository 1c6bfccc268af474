#include "core/platform/child_launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuv::platform {

TExecStrings::TExecStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
  pointers_.reserve(strings_.size() + 1);
  for (auto& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

namespace {

// Moves a descriptor above the standard ones, so that the mappings cannot
// overwrite each other's sources.
int lift_fd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return moved < 0 ? fd : moved;
}

void map_fd(int from, int to) {
  if (from == to) {
    ::fcntl(to, F_SETFD, 0);  // keep it across exec
    return;
  }
  while (::dup2(from, to) < 0 && errno == EINTR) {
  }
}

void set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Where even /proc/self/fd cannot be read: every number below the limit on
// descriptors (at most the kernel's own bound by default).
int descriptor_limit() {
  rlimit limit{};
  rlim_t end = 1 << 20;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < end)
    end = limit.rlim_cur;
  return static_cast<int>(end);
}

void close_on_exec_by_number(int lowest) {
  const int end = descriptor_limit();
  for (int fd = lowest; fd < end; ++fd) set_close_on_exec(fd);
}

// The descriptor a name of /proc/self/fd stands for; -1 for "." and "..".
int descriptor_number(const char* name) {
  if (name[0] == '\0') return -1;
  int value = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > 100000000) return -1;
    value = value * 10 + (*c - '0');
  }
  return value;
}

// Decimal digits of `value` into `buf` (at least 12 bytes); returns the length.
size_t format_uint(char* buf, unsigned value) {
  char tmp[12];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

void write_all(int fd, const iovec* parts, int count) {
  while (::writev(fd, parts, count) < 0 && errno == EINTR) {
  }
}

// "    <kind>[<index>] = <text>\n" in one write.
void write_indexed_line(const char* kind, size_t index, const char* text, size_t length) {
  char number[12];
  const size_t digits = format_uint(number, static_cast<unsigned>(index));
  iovec parts[7] = {
      {const_cast<char*>("    "), 4},
      {const_cast<char*>(kind), std::strlen(kind)},
      {const_cast<char*>("["), 1},
      {number, digits},
      {const_cast<char*>("] = "), 4},
      {const_cast<char*>(text), length},
      {const_cast<char*>("\n"), 1},
  };
  write_all(2, parts, 7);
}

// The failure report, one write per line.
void report_exec_failure(const TChildPlan& plan, int error) {
  char head[48] = "Exec error: errno = ";
  size_t length = std::strlen(head);
  length += format_uint(head + length, static_cast<unsigned>(error));
  head[length++] = '\n';
  while (::write(2, head, length) < 0 && errno == EINTR) {
  }
  char* const* argv = plan.argv.get();
  for (size_t i = 0; argv[i] != nullptr; ++i) write_indexed_line("arg", i, argv[i], std::strlen(argv[i]));
  if (!plan.environment) return;
  char* const* envp = plan.environment->get();
  for (size_t i = 0; envp[i] != nullptr; ++i) {
    const char* entry = envp[i];
    const char* eq = std::strchr(entry, '=');
    write_indexed_line("env", i, entry, eq ? static_cast<size_t>(eq - entry) : std::strlen(entry));
  }
}

// Executes the plan's program; when that fails, tells `error_out` (memory
// shared with the parent of a vfork child), reports as the plan says and ends.
[[noreturn]] void exec_or_end(const TChildPlan& plan, volatile int* error_out) {
  char* const* argv = plan.argv.get();
  if (argv[0] != nullptr && plan.program_fd >= 0) {
    // A copy without close-on-exec: "/dev/fd/<n>", the name a script's
    // interpreter is given, must still be open after the exec.
    const int fd = ::fcntl(plan.program_fd, F_DUPFD, 3);
    if (fd >= 0)
      ::syscall(SYS_execveat, fd, "", argv, plan.environment ? plan.environment->get() : environ, AT_EMPTY_PATH);
  } else if (argv[0] == nullptr || plan.program.empty()) {
    errno = ENOENT;
  } else if (plan.environment) {
    ::execve(plan.program.c_str(), argv, plan.environment->get());
  } else {
    ::execv(plan.program.c_str(), argv);
  }
  const int error = errno;
  if (error_out) *error_out = error;
  if (plan.on_failure == EExecFailure::ef_report) report_exec_failure(plan, error);
  ::_exit(127);
}

}  // namespace

void close_on_exec_by_walk(int lowest) noexcept {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    close_on_exec_by_number(lowest);
    return;
  }
  // Flags do not change the folder's entries: one pass sees every descriptor.
  alignas(dirent64) char entries[4096];
  for (;;) {
    const ssize_t length = ::getdents64(dir, entries, sizeof entries);
    if (length == 0) break;
    if (length < 0) {
      if (errno == EINTR) continue;
      close_on_exec_by_number(lowest);
      break;
    }
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const int fd = descriptor_number(entry->d_name);
      if (fd >= lowest && fd != dir) set_close_on_exec(fd);
    }
  }
  ::close(dir);
}

void close_descriptors_from(int lowest, std::span<const int> keep) noexcept {
  if (lowest < 0) lowest = 0;
  // The ranges between the kept ones, lowest first.
  bool ranges_closed = true;
  for (unsigned from = static_cast<unsigned>(lowest); ranges_closed;) {
    unsigned next = ~0u;  // the lowest kept descriptor from `from` up
    for (const int fd : keep)
      if (fd >= 0 && static_cast<unsigned>(fd) >= from && static_cast<unsigned>(fd) < next)
        next = static_cast<unsigned>(fd);
    if (next > from && ::syscall(SYS_close_range, from, next == ~0u ? ~0u : next - 1, 0u) != 0) ranges_closed = false;
    if (next == ~0u) break;
    from = next + 1;
  }
  if (!ranges_closed) close_descriptors_by_walk(lowest, keep);
}

void close_descriptors_by_walk(int lowest, std::span<const int> keep) noexcept {
  // Pass after pass (closing while the folder is read may hide entries),
  // until one closes nothing.
  for (bool closed_any = true; closed_any;) {
    closed_any = false;
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      // Every number below the descriptor limit.
      const int end = descriptor_limit();
      for (int fd = lowest; fd < end; ++fd) {
        bool kept = false;
        for (const int k : keep) kept = kept || k == fd;
        if (!kept) ::close(fd);
      }
      return;
    }
    alignas(dirent64) char entries[4096];
    for (ssize_t length; (length = ::getdents64(dir, entries, sizeof entries)) > 0;) {
      for (ssize_t at = 0; at < length;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        const int fd = descriptor_number(entry->d_name);
        bool kept = fd < lowest || fd == dir;
        for (const int k : keep) kept = kept || k == fd;
        if (!kept && ::close(fd) == 0) closed_any = true;
      }
    }
    ::close(dir);
  }
}

void close_on_exec_from(int lowest) noexcept {
  if (lowest < 0) lowest = 0;
  if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 have no such call, or not that flag.
  close_on_exec_by_walk(lowest);
}

void enter_child(const TChildPlan& plan) noexcept {
  if (plan.new_session) ::setsid();
  // No handler of the parent may run here: caught signals go back to their
  // default action, and so does SIGPIPE, which the parent ignores. Signals
  // that the parent's own parent chose to ignore stay ignored. Then nothing
  // stays blocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0) continue;
    if (sig == SIGPIPE || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
      ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // At most the three standard handles are mapped.
  int sources[3];
  const size_t count = plan.descriptors.size() < 3 ? plan.descriptors.size() : 3;
  for (size_t i = 0; i < count; ++i) sources[i] = lift_fd(plan.descriptors[i].first);
  for (size_t i = 0; i < count; ++i) map_fd(sources[i], plan.descriptors[i].second);
  // Whatever opened a descriptor (a library that leaves out close-on-exec, a
  // descriptor our own parent handed us), only the mapped and the kept ones
  // reach the program. Marked rather than closed: the program's own file
  // (`program_fd`) is still needed for the exec.
  close_on_exec_from(3);
  // The lifted sources took free numbers only: a kept descriptor is still
  // the one the plan names.
  for (const int fd : plan.kept)
    if (fd > 2) ::fcntl(fd, F_SETFD, 0);
  if (!plan.folder.empty()) {
    // A folder that cannot be entered leaves the child in ours.
    [[maybe_unused]] const int ignored = ::chdir(plan.folder.c_str());
  }
}

void exec_child(const TChildPlan& plan) noexcept { exec_or_end(plan, nullptr); }

pid_t launch_child(const TChildPlan& plan, int* exec_error) {
  // Written by the child, which shares this frame until it executes or ends.
  volatile int child_error = 0;
  const pid_t parent = ::getpid();
  sigset_t all, old;
  ::sigfillset(&all);
  ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &old, _NSIG / 8);
  const pid_t pid = ::vfork();
  if (pid == 0) {
    enter_child(plan);
    // Asked for before exec (which keeps it); a parent that ended before the
    // request would never send it.
    if (plan.parent_death_signal != 0 &&
        (::prctl(PR_SET_PDEATHSIG, plan.parent_death_signal) != 0 || ::getppid() != parent)) {
      child_error = ESRCH;
      ::_exit(127);
    }
    exec_or_end(plan, &child_error);
  }
  const int error = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, _NSIG / 8);
  if (exec_error) *exec_error = pid > 0 ? child_error : 0;
  errno = error;
  return pid;
}

bool open_pipe(TOwnedFd& read_end, TOwnedFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace zuv::platform
