#include "core/platform/ipc_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zuv {
namespace {

namespace fs = std::filesystem;

class TTempDir {
public:
  TTempDir() {
    char tmpl[] = "/tmp/ipc-posix-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TTempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

TEST(IpcPosix, ProcessUser) {
  uid_t uid = 12345;
  EXPECT_EQ(ipc_process_user(::getpid(), uid), 0);
  EXPECT_EQ(uid, ::geteuid());
  EXPECT_EQ(ipc_process_user(1, uid), 0);
  EXPECT_EQ(uid, 0u);
  EXPECT_EQ(ipc_process_user(0, uid), ENOENT);
  EXPECT_EQ(ipc_process_user(INT32_MAX, uid), ENOENT);
}

TEST(IpcPosix, PrivateFolderIsOursWithMode0700) {
  TTempDir tmp;
  const std::string fresh = tmp.path() + "/fresh";
  const std::string open = tmp.path() + "/open";
  const std::string link = tmp.path() + "/link";
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::symlink(open.c_str(), link.c_str()), 0);
  for (const std::string& dir : {fresh, open}) {
    EXPECT_EQ(ipc_private_folder(dir), 0) << dir;
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_EQ(ipc_private_folder(link), EACCES);
  if (::geteuid() == 0) {
    const std::string foreign = tmp.path() + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ipc_private_folder(foreign), EACCES);
  }
}

TEST(IpcPosix, DetachedProcessIsNoChildOfOursAndRunsInItsOwnSession) {
  TTempDir tmp;
  const std::string out = tmp.path() + "/out";
  int err = -1;
  const pid_t pid = ipc_spawn_detached("/bin/sh", {"sh", "-c", "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > " + out}, err);
  ASSERT_GT(pid, 0) << err;
  EXPECT_EQ(err, 0);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  std::string text;
  for (int i = 0; i < 500 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::getline(in, text);
  }
  // The shell's own process id, and a session other than ours.
  const size_t blank = text.find(' ');
  ASSERT_NE(blank, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, blank), std::to_string(pid));
  EXPECT_NE(text.substr(blank + 1), std::to_string(::getsid(0)));

  EXPECT_EQ(ipc_spawn_detached(tmp.path() + "/missing", {"missing"}, err), 0);
  EXPECT_EQ(err, ENOENT);
}

TEST(IpcPosix, OwnCommandLineStartsWithArgumentZero) {
  const std::vector<std::string> args = ipc_own_command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("test_core_platform"), std::string::npos) << args[0];
}

}  // namespace
}  // namespace zuv
