// The launcher's sweeps of the descriptors a child is not handed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <vector>

#include "core/platform/child_launch.h"
#include "support/child_process.h"

namespace zuv::platform {
namespace {

// Several hundred descriptors, more than one read of /proc/self/fd lists,
// and one far above them, near the top of what the process may open; none
// close-on-exec. Closed again at the end.
class ChildLaunch : public ::testing::Test {
protected:
  void SetUp() override {
    base_ = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(base_, 0);
    for (int i = 0; i < 400; ++i) fds_.push_back(::dup(base_));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    top_ = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 16)) - 1;
    ASSERT_GT(top_, 1000);
    fds_.push_back(::fcntl(base_, F_DUPFD, top_));
    for (const int fd : fds_) ASSERT_GE(fd, 0);
    lowest_ = fds_[150];
  }
  void TearDown() override {
    for (const int fd : fds_) ::close(fd);
    ::close(base_);
  }

  int base_ = -1;
  std::vector<int> fds_;
  int top_ = 0;
  int lowest_ = 0;
};

// Every descriptor from the lowest one asked for is made close-on-exec, by
// either way the launcher may take; those below it keep their flags. Swept
// in a forked child, as the launcher does.
TEST_F(ChildLaunch, EveryDescriptorFromTheLowestBecomesCloseOnExec) {
  const struct {
    const char* name;
    void (*sweep)(int) noexcept;
  } ways[] = {{"in one call", close_on_exec_from}, {"by the walk of /proc/self/fd", close_on_exec_by_walk}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const int code = zuv::testing::run_in_child([&] {
      way.sweep(lowest_);
      for (const int fd : fds_) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) return 1;  // closed: the sweep only marks
        if (fd >= lowest_ && !(flags & FD_CLOEXEC)) return 2;
        if (fd < lowest_ && (flags & FD_CLOEXEC)) return 3;
      }
      for (int fd = lowest_; fd <= top_; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) return 4;
      }
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
}

// Every descriptor from the lowest one asked for is closed but the kept
// ones (given in any order, the first and the last among them), by either
// way; those below it stay open.
TEST_F(ChildLaunch, EveryDescriptorFromTheLowestButTheKeptOnesIsClosed) {
  const struct {
    const char* name;
    void (*sweep)(int, std::span<const int>) noexcept;
  } ways[] = {{"around the kept ones", close_descriptors_from},
              {"by the walk of /proc/self/fd", close_descriptors_by_walk}};
  const std::vector<int> kept = {top_, fds_[201], lowest_, fds_[200], fds_[399]};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const int code = zuv::testing::run_in_child([&] {
      way.sweep(lowest_, kept);
      for (int fd = 0; fd <= top_; ++fd) {
        const bool open = ::fcntl(fd, F_GETFD) >= 0;
        const bool wanted = std::find(kept.begin(), kept.end(), fd) != kept.end();
        if (fd >= lowest_ && open != wanted) return wanted ? 1 : 2;
      }
      for (const int fd : fds_)
        if (fd < lowest_ && ::fcntl(fd, F_GETFD) < 0) return 3;
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
}  // namespace zuv::platform
