// Child processes of the tests: bodies run in a forked child (as they are,
// without privileges or under a file-size limit), children that live until
// the test ends them, and programs whose output the test reads.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/environment.h"

namespace zuv::testing {

// The unprivileged user and group the tests drop to under root.
inline constexpr uid_t kNobody = 65534;

// Forks a child that runs `body` and ends with its result (99 when it
// raised). The child's id; -1 when there is no child.
inline pid_t fork_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return child;
}

// Waits for the end of the child `pid`: its exit code, or -1 when it did not
// exit normally (or is no child of ours).
inline int wait_child(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a forked child; returns as wait_child.
inline int run_in_child(const std::function<int()>& body) { return wait_child(fork_child(body)); }

// Runs `body` in a child without privileges: under root the child becomes
// uid/gid 65534 without supplementary groups first. Returns as run_in_child;
// 98 when the privileges could not be dropped.
inline int run_unprivileged(const std::function<int()>& body) {
  return run_in_child([&body] {
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 98;
    }
    return body();
  });
}

// Plays a program that `user` started with administrator rights, as pkexec
// starts one: a child starts `argv` as its own child with "PKEXEC_UID=<user>",
// and lets it run only once it has become `user` itself (uid and gid, no
// other groups, its /proc entry the user's); then it runs `body` as the user
// and waits for the program. Returns body's result, 100 + the program's exit
// code when body answered 0 and the program did not, 90..98 when the roles
// could not be set up. Needs root. With `dumpable` false the starter is not
// dumpable when the program starts, as the program is when it starts the
// install engine.
inline int run_as_starter_of(uid_t user, const std::vector<std::string>& argv, const std::function<int()>& body,
                             bool dumpable = true) {
  return run_in_child([&] {
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return 90;
    const std::string uid = std::to_string(user);
    const pid_t program = ::fork();
    if (program == 0) {
      char c;
      if (::read(gate[0], &c, 1) != 1) ::_exit(126);  // until the starter is the user's
      ::setenv("PKEXEC_UID", uid.c_str(), 1);
      std::vector<char*> args = exec_array(argv);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (program < 0) return 92;
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) return 98;
    ::prctl(PR_SET_DUMPABLE, dumpable ? 1 : 0);
    if (::write(gate[1], "x", 1) != 1) return 91;
    const int result = body();
    const int code = wait_child(program);
    return result != 0 ? result : code != 0 ? 100 + code : 0;
  });
}

// Files of this process may not grow beyond `limit` bytes from now on: a
// write beyond fails with EFBIG (instead of raising SIGXFSZ), a write across
// the limit is short. Only the soft limit changes, so a larger one (up to
// RLIM_INFINITY, which means the hard limit) can be set again. Whether it
// was set.
inline bool limit_file_size(rlim_t limit) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit rl{};
  if (::getrlimit(RLIMIT_FSIZE, &rl) != 0) return false;
  rl.rlim_cur = std::min(limit, rl.rlim_max);
  return ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
}

// Runs `body` in a child under limit_file_size(limit). Returns as
// run_in_child; 97 when the limit could not be set.
inline int run_with_file_size_limit(rlim_t limit, const std::function<int()>& body) {
  return run_in_child([&] { return limit_file_size(limit) ? body() : 97; });
}

// A child process that the test ends: killed and reaped at the latest when
// this goes.
class TChild {
public:
  // No child.
  TChild() = default;
  // A child running `body` (see fork_child).
  explicit TChild(const std::function<int()>& body) : pid_(fork_child(body)) {}
  // A child running the program at `path` with the arguments `argv` (argv[0]
  // first, which need not be the path).
  static TChild program(const std::string& path, const std::vector<std::string>& argv) {
    std::vector<char*> args = exec_array(argv);
    return TChild([&] {
      ::execv(path.c_str(), args.data());
      return 127;
    });
  }
  // The child `pid`, started otherwise.
  static TChild adopt(pid_t pid) {
    TChild child;
    child.pid_ = pid;
    return child;
  }
  TChild(TChild&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  TChild& operator=(TChild&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }
  ~TChild() { stop(); }

  // The child's id; -1 when there is none (any more).
  pid_t pid() const { return pid_; }
  // Waits for its end; returns as wait_child.
  int wait() {
    const int code = wait_child(pid_);
    pid_ = -1;
    return code;
  }
  // Waits up to `timeout_ms` for its end; returns as wait_child, or -1 after
  // killing it when it did not end in time.
  int wait_for(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) {
        pid_ = -1;
        return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= end) {
        stop();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  // Kills it and waits for its end (nothing when it was waited for already).
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
  }

private:
  pid_t pid_ = -1;
};

// Closes this process's standard handles 0, 1 and 2 until restore() or the
// end of the scope, so that descriptors made meanwhile take those numbers.
// Whatever still holds one of them when they come back loses it: close or
// drop it first. Nothing may be printed meanwhile.
class TStandardHandlesClosed {
public:
  TStandardHandlesClosed() {
    std::fflush(nullptr);
    for (int fd = 0; fd < 3; ++fd) {
      saved_[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
      ::close(fd);
    }
  }
  ~TStandardHandlesClosed() { restore(); }
  TStandardHandlesClosed(const TStandardHandlesClosed&) = delete;
  TStandardHandlesClosed& operator=(const TStandardHandlesClosed&) = delete;

  void restore() {
    for (int fd = 0; fd < 3; ++fd) {
      if (saved_[fd] < 0) continue;
      ::dup2(saved_[fd], fd);
      ::close(saved_[fd]);
      saved_[fd] = -1;
    }
  }

private:
  int saved_[3] = {-1, -1, -1};
};

// A pipe to tell another process that something happened.
class Signal {
public:
  Signal() { (void)!::pipe(fds_); }
  ~Signal() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void notify() { (void)!::write(fds_[1], "x", 1); }
  bool wait() {
    char c;
    return ::read(fds_[0], &c, 1) == 1;
  }

private:
  int fds_[2] = {-1, -1};
};

struct TProgramOutput {
  int code = -1;    // as wait_child; 127 when the program could not be started
  std::string out;  // everything it wrote to its standard output
};

// Runs the program argv[0] with the arguments `argv` and `env` ("NAME=value"
// entries) as its whole environment, in the folder `folder` unless that is
// empty (126 when it cannot go there); collects its standard output until
// the end.
inline TProgramOutput run_program(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env = environment_with({}),
                                  const std::string& folder = "") {
  std::vector<char*> args = exec_array(argv), envp = exec_array(env);
  TProgramOutput result;
  int fds[2];
  if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t child = fork_child([&] {
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) return 126;
    ::dup2(fds[1], 1);
    ::execve(args[0], args.data(), envp.data());
    return 127;
  });
  ::close(fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      result.out.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(fds[0]);
  result.code = wait_child(child);
  return result;
}

// The next line read from `fd` (without its line feed); empty when none
// came whole within `timeout_ms`.
inline std::string line_from(int fd, int timeout_ms) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
    char c;
    if (::read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

// The arguments that run `argv` as the other user (uid/gid 65534, no other
// groups) through setpriv, for run_program or TChild::program; setpriv
// needs root.
inline std::vector<std::string> as_other_user(std::vector<std::string> argv) {
  std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  args.insert(args.end(), argv.begin(), argv.end());
  return args;
}

// Why a test that needs the other user through setpriv cannot run here;
// empty when it can.
inline std::string other_user_missing() {
  if (::geteuid() != 0) return "only root can act as another user (uid 65534) here";
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is not installed";
  return {};
}

// The "name=value" lines of a probe's output, by name.
inline std::map<std::string, std::string> name_values(const std::string& output) {
  std::map<std::string, std::string> values;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace zuv::testing
