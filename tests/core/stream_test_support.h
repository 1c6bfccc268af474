// Small helpers shared by the stream and file-writer tests.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stream.h"

namespace zuv::testing {

// A fresh folder removed with its content at the end of the test.
class TempDir {
public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pellora-test-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
  std::string path_;
};

// Names in `folder`, sorted.
inline std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string file_bytes(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
  std::fclose(f);
  return bytes;
}

// Runs `body` in a child process whose files may not grow beyond `limit`
// bytes (a write beyond fails with EFBIG, a write across the limit is short).
// Returns the child's exit code: `body`'s result, or 99 when it raised.
inline int run_with_file_size_limit(rlim_t limit, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stream over fixed bytes that gives at most `chunk` bytes per call, cannot
// seek and cannot tell its size (like a pipe).
class TPipeLikeStream : public TStream {
public:
  explicit TPipeLikeStream(std::string_view bytes, int64_t chunk = 1 << 30)
      : bytes_(bytes), chunk_(chunk) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::min({count, chunk_, static_cast<int64_t>(bytes_.size() - pos_)});
    if (n <= 0) return 0;
    std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return n;
  }
  int64_t Write(const void*, int64_t) override {
    errno = EBADF;
    return -1;
  }
  int64_t Seek(int64_t, TSeekOrigin) override {
    errno = ESPIPE;
    return -1;
  }

private:
  std::string bytes_;
  int64_t chunk_;
  size_t pos_ = 0;
};

}  // namespace zuv::testing
