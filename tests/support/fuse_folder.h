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
// exFAT and SMB shares do ("Film.mkv" and "film.mkv" are one name). With
// EFuseInodes::per_name its inode numbers are libfuse's default ones (no
// use_ino): each name looked up has a number of its own, so that one file
// reached by two spellings shows two numbers.
//
// TFuseFolder(TFatImage{...}, mount point) mounts a real FAT32 image instead,
// made with mkfs.vfat (dosfstools) and mounted read-write by fusefat; no
// backing folder then (`backing()` is empty), and `why()` says which of them
// is missing.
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
enum class EFuseInodes { backing, per_name };

// A FAT32 image file to make, of `megabytes`, for TFuseFolder to mount.
struct TFatImage {
  std::string image;
  int megabytes = 64;
};

class TFuseFolder {
public:
  static constexpr long kFuseMagic = 0x65735546;

  TFuseFolder(std::string backing, std::string path, const std::string& subtype = "fuse_without_links",
              EFuseNames names = EFuseNames::case_kept, EFuseInodes inodes = EFuseInodes::backing)
      : backing_(std::move(backing)), path_(std::move(path)), errors_(path_ + ".errors") {
    const std::string helper = std::string(PELLORA_TEST_TOOLS_DIR) + "/fuse_without_links";
    if (!fuse_usable()) return;
    if (::access(helper.c_str(), X_OK) != 0) {
      why_ = "the FUSE helper " + helper + " was not built (libfuse3 was missing at the build)";
      return;
    }
    if (!made_folder(backing_) || !made_folder(path_)) return;
    std::vector<std::string> argv = {helper};
    if (names == EFuseNames::case_folded) argv.push_back("--fold-case");
    if (inodes == EFuseInodes::per_name) argv.push_back("--inode-per-name");
    argv.insert(argv.end(), {backing_, path_, "-o", "subtype=" + subtype});
    mount(argv);
  }
  TFuseFolder(const TFatImage& fat, std::string path) : path_(std::move(path)), errors_(path_ + ".errors") {
    const char* const fusefat = "/usr/bin/fusefat";
    std::string mkfs;
    for (const char* candidate : {"/usr/sbin/mkfs.vfat", "/sbin/mkfs.vfat"})
      if (::access(candidate, X_OK) == 0) mkfs = candidate;
    if (!fuse_usable()) return;
    if (::access(fusefat, X_OK) != 0) {
      why_ = std::string(fusefat) + " is not installed (Debian's fusefat)";
      return;
    }
    if (mkfs.empty()) {
      why_ = "mkfs.vfat is not installed (Debian's dosfstools)";
      return;
    }
    const int fd = ::open(fat.image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(fat.megabytes) << 20) != 0) {
      why_ = "the image " + fat.image + " cannot be made: " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    const TProgramOutput made = run_program({mkfs, "-F", "32", "-n", "PELLORA", fat.image});
    if (made.code != 0) {
      why_ = mkfs + " failed on " + fat.image + ": " + made.out;
      return;
    }
    if (!made_folder(path_)) return;
    // Read-write ("rw+"; fusefat mounts read-only unless asked).
    mount({fusefat, "-f", "-s", "-o", "rw+", fat.image, path_});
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
  // The mounted folder, and the folder that holds its entries (none for a
  // FAT image).
  const std::string& path() const { return path_; }
  const std::string& backing() const { return backing_; }
  const std::string& why() const { return why_; }

private:
  bool fuse_usable() {
    if (::access("/dev/fuse", R_OK | W_OK) == 0) return true;
    why_ = std::string("/dev/fuse cannot be used here: ") + std::strerror(errno);
    return false;
  }
  bool made_folder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) return true;
    why_ = "mkdir(" + folder + ") failed: " + std::strerror(errno);
    return false;
  }
  // Runs the FUSE program of `argv` (in the foreground, one request at a
  // time) until the folder is its file system's root.
  void mount(const std::vector<std::string>& argv) {
    const std::string program = argv.front();
    std::vector<char*> args = exec_array(argv);
    const std::string errors = errors_;
    const pid_t test = ::getpid();
    helper_ = TChild([&] {
      // A test process that dies leaves no mount behind: FUSE unmounts on
      // the signal (and a test that died before it was asked for is gone
      // already).
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != test) return 126;
      const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execv(program.c_str(), args.data());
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
