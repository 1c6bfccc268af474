// Whether files are opened, by any process, while a test watches them: an
// inotify watch for IN_OPEN on each file (its access time proves nothing
// under relatime). Set the watch once the test has made the files, and do
// not open them from the test afterwards.
//
//   TOpenWatch watch({secret});
//   ASSERT_TRUE(watch.ok()) << watch.problem();
//   ... the children run ...
//   EXPECT_EQ(watch.opened(), std::vector<std::string>{});
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zuv::testing {

class TOpenWatch {
public:
  explicit TOpenWatch(const std::vector<std::string>& paths) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0) {
      problem_ = std::string("inotify_init1: ") + std::strerror(errno);
      return;
    }
    for (const std::string& path : paths) {
      const int wd = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
      if (wd < 0) {
        problem_ = "inotify_add_watch " + path + ": " + std::strerror(errno);
        return;
      }
      watched_[wd] = path;
    }
  }
  ~TOpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  TOpenWatch(const TOpenWatch&) = delete;
  TOpenWatch& operator=(const TOpenWatch&) = delete;

  // Every file is watched.
  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

  // The watched files opened since the watch began, each once, in the order
  // of their first opening.
  std::vector<std::string> opened() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = fd_ < 0 ? -1 : ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const auto it = watched_.find(event->wd);
        if ((event->mask & IN_OPEN) && it != watched_.end() &&
            std::find(opened_.begin(), opened_.end(), it->second) == opened_.end())
          opened_.push_back(it->second);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opened_;
  }

private:
  int fd_ = -1;
  std::string problem_;
  std::map<int, std::string> watched_;
  std::vector<std::string> opened_;
};

}  // namespace zuv::testing
