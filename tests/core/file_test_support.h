// Helpers of the path and file tests: child processes, unprivileged runs and
// small file fixtures.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "stream_test_support.h"

namespace zuv::testing {

inline constexpr uid_t kNobody = 65534;

// Runs `body` in a forked child; returns its result (99 when it raised, -1
// when the child did not exit normally).
inline int run_in_child(const std::function<int()>& body) {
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
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

inline bool write_file(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A temporary folder that an unprivileged child may use too.
class SharedTempDir : public TempDir {
public:
  SharedTempDir() {
    ::chmod(path().c_str(), 0777);
    if (::geteuid() == 0) (void)!::chown(path().c_str(), kNobody, kNobody);
  }
};

// A pipe to tell another process that something happened.
class Signal {
public:
  Signal() { (void)!::pipe(fds_); }
  ~Signal() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void notify() { (void)!::write(fds_[1], "x", 1); }
  bool wait() {
    char c;
    return ::read(fds_[0], &c, 1) == 1;
  }

private:
  int fds_[2] = {-1, -1};
};

}  // namespace zuv::testing
