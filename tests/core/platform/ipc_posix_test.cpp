/*
 * Checks three queries against the live system: which user a process runs as, whether a folder can
 * be made private to the current user, and how the running program was started. The first two
 * return an errno value directly, 0 for success, so the tests compare return codes and never read
 * errno.
 */
#include "core/platform/ipc_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;

TEST(IpcPosix, ProcessUser) {
  uid_t uid = 12345;
  EXPECT_EQ(ipc_process_user(::getpid(), uid), 0);
  EXPECT_EQ(uid, ::geteuid());
  EXPECT_EQ(ipc_process_user(1, uid), 0);
  EXPECT_EQ(uid, 0u);
  EXPECT_EQ(ipc_process_user(0, uid), ENOENT);
  // Linux keeps process ids far below INT32_MAX, so no process can have this one.
  EXPECT_EQ(ipc_process_user(INT32_MAX, uid), ENOENT);
}

TEST(IpcPosix, PrivateFolderIsOursWithMode0700) {
  TempDir tmp;
  const std::string fresh = tmp / "fresh";
  const std::string open = tmp / "open";
  const std::string link = tmp / "link";
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask (022 leaves 0755), so only chmod makes the folder really
  // open.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::symlink(open.c_str(), link.c_str()), 0);
  for (const std::string& dir : {fresh, open}) {
    EXPECT_EQ(ipc_private_folder(dir), 0) << dir;
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  // The link's target already passed in the loop, so the refusal is about the link itself.
  EXPECT_EQ(ipc_private_folder(link), EACCES);
  if (::geteuid() == 0) {
    const std::string foreign = tmp / "foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), testing::kNobody, testing::kNobody), 0);
    EXPECT_EQ(ipc_private_folder(foreign), EACCES);
  }
}

TEST(IpcPosix, OwnCommandLineStartsWithArgumentZero) {
  const std::vector<std::string> args = ipc_own_command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("test_core_platform"), std::string::npos) << args[0];
}

}  // namespace
}  // namespace zuv
