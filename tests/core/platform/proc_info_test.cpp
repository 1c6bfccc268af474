// What /proc tells of processes: whether a file is held open by one, and
// how many descriptors this one may still open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/platform/proc_info.h"
#include "support/temp_dir.h"

namespace zuv::platform {
namespace {

// A file is held while a descriptor of it is open, also once its name is
// gone, and no longer after the last one closes. A second name keeps the inode
// allocated to the end, so a file another test makes meanwhile cannot reuse it.
TEST(ProcInfo, AFileIsHeldOpenWhileADescriptorOfItIsOpen) {
  zuv::testing::TempDir dir;
  const std::string path = dir.write("held", "bytes");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const auto device = static_cast<int64_t>(st.st_dev);
  const auto inode = static_cast<int64_t>(st.st_ino);
  EXPECT_FALSE(file_held_open(device, inode));

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(file_held_open(device, inode));
  const std::string keeper = dir.path() + "/keeper";
  ASSERT_EQ(::link(path.c_str(), keeper.c_str()), 0);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_TRUE(file_held_open(device, inode));
  // Another file of the same device is not this one.
  const std::string other = dir.write("other", "bytes");
  struct stat other_st {};
  ASSERT_EQ(::stat(other.c_str(), &other_st), 0);
  EXPECT_FALSE(file_held_open(device, static_cast<int64_t>(other_st.st_ino)));
  ::close(fd);
  EXPECT_FALSE(file_held_open(device, inode));
}

// What is left is the limit less what is open: each descriptor opened takes
// one, and with none left the count says so rather than failing.
TEST(ProcInfo, DescriptorsLeftAreTheLimitLessThoseOpen) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  const int64_t left = descriptors_left();
  ASSERT_GT(left, 0);
  EXPECT_EQ(descriptor_limit(), static_cast<int64_t>(old.rlim_cur));
  const int64_t open = static_cast<int64_t>(old.rlim_cur) - left;
  std::vector<int> taken;
  for (int i = 0; i < 7; ++i) taken.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(descriptors_left(), left - 7);
  // A limit just above what is open now: nothing left once it is reached.
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(open + 7 + 3);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const int64_t before_filling = descriptors_left();
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  const int64_t filled = descriptors_left();
  for (int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(before_filling, 3);
  EXPECT_EQ(filled, 0);
  EXPECT_EQ(descriptors_left(), left);
}

}  // namespace
}  // namespace zuv::platform
