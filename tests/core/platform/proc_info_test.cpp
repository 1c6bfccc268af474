// What /proc tells of processes: whether a file is held open by one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace zuv::platform
