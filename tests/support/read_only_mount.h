// A folder on a file system mounted read-only, for tests of what a write
// needs: a small tmpfs mounted "ro" on a new folder of the test's own. Only
// root may mount (CI runs as root); elsewhere, or where the kernel refuses,
// `mounted()` is false and `why()` says what failed, for the test's skip.
//
//   TReadOnlyMount ro(dir.path() + "/ro");
//   if (!ro.mounted()) GTEST_SKIP() << ro.why();
//   ... ro.path() refuses every new file with EROFS ...
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zuv::testing {

class TReadOnlyMount {
public:
  explicit TReadOnlyMount(std::string path) : path_(std::move(path)) {
    if (::mkdir(path_.c_str(), 0755) != 0 && errno != EEXIST) {
      why_ = "mkdir(" + path_ + ") failed: " + std::strerror(errno);
      return;
    }
    if (::geteuid() != 0) {
      why_ = "only root may mount a read-only file system for the test";
      return;
    }
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k,mode=0777") !=
        0) {
      why_ = std::string("mount(tmpfs, ro) failed: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~TReadOnlyMount() {
    // Detached: a file still open below it (a window's watcher) holds no
    // unmount back.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
  }
  TReadOnlyMount(const TReadOnlyMount&) = delete;
  TReadOnlyMount& operator=(const TReadOnlyMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

private:
  std::string path_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace zuv::testing
