// An exclusive lock on a file, held while the object lives, the lock of the
// machine's one program instance, and folders a test leaves as it found them.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace zuv::testing {

// Holds an exclusive lock on `path` while it lives.
class TFileLock {
public:
  explicit TFileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~TFileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;
  bool held() const { return fd_ >= 0; }

private:
  int fd_;
};

// The program runs once per user on a machine. Tests that start the built
// program hold this machine-wide lock while it runs, so that test runs of two
// build trees on one machine wait for each other instead of seeing the second
// start refused. (Not the lock file a whole run may be wrapped in by hand:
// that one is held by the wrapping process, and taking it again would wait
// forever.)
inline const char* program_instance_lock_path() { return "/tmp/pellora-program-instance.lock"; }

// Of `folders`, those that did not exist when it was made: the ones still
// empty at its end go again, the deepest (the last named) first. A test that
// meets others at the rendezvous in the account's home holds the lock above
// meanwhile and leaves the home as it found it.
class TFoldersMadeMeanwhile {
public:
  explicit TFoldersMadeMeanwhile(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
      if (!std::filesystem::exists(folder)) made_.push_back(folder);
  }
  ~TFoldersMadeMeanwhile() {
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) ::rmdir(folder->c_str());
  }
  TFoldersMadeMeanwhile(const TFoldersMadeMeanwhile&) = delete;
  TFoldersMadeMeanwhile& operator=(const TFoldersMadeMeanwhile&) = delete;

private:
  std::vector<std::string> made_;
};

}  // namespace zuv::testing
