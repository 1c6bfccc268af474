// A folder on a FUSE file system that behaves as those of sticks and cards
// do: no hard links, no rename flags, FAT's refused name characters
// (tests/tools/fuse_without_links.cpp). Its entries lie in a backing folder
// beside it. Where FUSE cannot mount (no /dev/fuse, no helper built, the
// kernel or fusermount3 refusing), `mounted()` is false and `why()` says
// what failed, for the test's skip.
//
//   TFuseFolder stick(dir / "back", dir / "stick");
//   if (!stick.mounted()) GTEST_SKIP() << stick.why();
//   ... stick.path() refuses link() with EPERM ...
//   EXPECT_EQ(stick.unmount_now(), 0);   // nothing below it is open
//
// `subtype` names it in the mount table ("fuse.<subtype>"). With
// EFuseNames::case_folded it ignores the case of letters in names, as FAT,
// exFAT and SMB shares do ("Film.mkv" and "film.mkv" are one name).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace zuv::testing {

enum class EFuseNames { case_kept, case_folded };

class TFuseFolder {
public:
  static constexpr long kFuseMagic = 0x65735546;

  TFuseFolder(std::string backing, std::string path, const std::string& subtype = "fuse_without_links",
              EFuseNames names = EFuseNames::case_kept)
      : backing_(std::move(backing)), path_(std::move(path)), errors_(path_ + ".errors") {
    const std::string helper = std::string(PELLORA_TEST_TOOLS_DIR) + "/fuse_without_links";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = std::string("/dev/fuse cannot be used here: ") + std::strerror(errno);
      return;
    }
    if (::access(helper.c_str(), X_OK) != 0) {
      why_ = "the FUSE helper " + helper + " was not built (libfuse3 was missing at the build)";
      return;
    }
    for (const std::string& folder : {backing_, path_})
      if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        why_ = "mkdir(" + folder + ") failed: " + std::strerror(errno);
        return;
      }
    std::vector<std::string> argv = {helper, backing_, path_, "-o", "subtype=" + subtype};
    if (names == EFuseNames::case_folded) argv.insert(argv.begin() + 1, "--fold-case");
    std::vector<char*> args = exec_array(argv);
    const std::string errors = errors_;
    const pid_t test = ::getpid();
    helper_ = TChild([&] {
      // A test process that dies leaves no mount behind: FUSE unmounts on
      // the signal (and a test that died before it was asked for is gone
      // already).
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != test) return 126;
      const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) ::dup2(fd, 2);
      ::execv(helper.c_str(), args.data());
      return 127;
    });
    // Mounted once the folder is the FUSE file system's root; a helper that
    // ended says why (looked at without reaping it: the child stays ours).
    bool ended = false;
    const bool up = eventually(
        [&] {
          struct statfs fs {};
          if (::statfs(path_.c_str(), &fs) == 0 && fs.f_type == kFuseMagic) return true;
          siginfo_t info{};
          ended = ::waitid(P_PID, static_cast<id_t>(helper_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                  info.si_pid == helper_.pid();
          return ended;
        },
        std::chrono::seconds(20));
    if (!up || ended) {
      why_ = "the FUSE file system could not be mounted at " + path_ + ": " + file_bytes(errors_);
      // A mount that came too late goes with the helper.
      unmount();
      return;
    }
    mounted_ = true;
  }
  ~TFuseFolder() { unmount(); }
  TFuseFolder(const TFuseFolder&) = delete;
  TFuseFolder& operator=(const TFuseFolder&) = delete;

  bool mounted() const { return mounted_; }
  // Unmounts as a user ejecting a stick does: refused (EBUSY) while a file
  // below is open, nothing detached lazily. 0 once unmounted, else the
  // error; the folder may be mounted again by another TFuseFolder once this
  // one is gone.
  int unmount_now() {
    if (!mounted_) return EINVAL;
    int error = 0;
    if (::geteuid() == 0)
      error = ::umount2(path_.c_str(), 0) == 0 ? 0 : errno;
    else
      error = run_program({"/bin/fusermount3", "-u", path_}).code == 0 ? 0 : EBUSY;
    if (error == 0) mounted_ = false;
    return error;
  }
  // The mounted folder, and the folder that holds its entries.
  const std::string& path() const { return path_; }
  const std::string& backing() const { return backing_; }
  const std::string& why() const { return why_; }

private:
  // Whatever the helper mounted is detached (a file still open below it
  // holds no unmount back), then the helper ends: by itself once the kernel
  // lets its session go, else killed. Nothing is mounted at the path then.
  void unmount() {
    if (helper_.pid() > 0) {
      if (::geteuid() == 0)
        ::umount2(path_.c_str(), MNT_DETACH);
      else
        run_program({"/bin/fusermount3", "-u", "-z", path_});
      helper_.wait_for(20000);
    }
    ::rmdir(path_.c_str());
    ::unlink(errors_.c_str());
  }

  std::string backing_;
  std::string path_;
  std::string errors_;
  std::string why_;
  TChild helper_;
  bool mounted_ = false;
};

}  // namespace zuv::testing
