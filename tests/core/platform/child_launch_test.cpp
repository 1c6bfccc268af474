// The launcher's sweep of the descriptors a child is not handed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/platform/child_launch.h"
#include "support/child_process.h"

namespace zuv::platform {
namespace {

// Every descriptor from the lowest one asked for is made close-on-exec, by
// either way the launcher may take: several hundred of them, more than one
// read of /proc/self/fd lists, whatever their numbers; those below it keep
// their flags. Swept in a forked child, as the launcher does.
TEST(ChildLaunch, EveryDescriptorFromTheLowestBecomesCloseOnExec) {
  const struct {
    const char* name;
    void (*sweep)(int) noexcept;
  } ways[] = {{"in one call", close_on_exec_from}, {"by the walk of /proc/self/fd", close_on_exec_by_walk}};
  const int base = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(base, 0);
  std::vector<int> fds;
  for (int i = 0; i < 400; ++i) fds.push_back(::dup(base));
  // One far above the others, near the top of what the process may open.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int top = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 16)) - 1;
  ASSERT_GT(top, 1000);
  fds.push_back(::fcntl(base, F_DUPFD, top));
  for (const int fd : fds) ASSERT_GE(fd, 0);
  const int lowest = fds[150];
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const int code = zuv::testing::run_in_child([&] {
      way.sweep(lowest);
      for (const int fd : fds) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) return 1;  // closed: the sweep only marks
        if (fd >= lowest && !(flags & FD_CLOEXEC)) return 2;
        if (fd < lowest && (flags & FD_CLOEXEC)) return 3;
      }
      for (int fd = lowest; fd <= top; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) return 4;
      }
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
  for (const int fd : fds) ::close(fd);
  ::close(base);
}

}  // namespace
}  // namespace zuv::platform
