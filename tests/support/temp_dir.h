// A temporary folder of the test's own, and small helpers to write, read and
// list files.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace zuv::testing {

// Writes `bytes` to `path` (created or emptied first); whether all went out.
inline bool write_file(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The whole content of `path`; "<missing>" when it cannot be opened.
inline std::string file_bytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string bytes;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
  std::fclose(f);
  return bytes;
}

// Names in `folder`, sorted.
inline std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Who may use a temporary folder.
enum class ETempDirAccess {
  owner,      // the test's own user only
  everybody,  // every user, the children of run_unprivileged too (under root
              // the folder belongs to them)
  shared,     // every user may add and remove entries (0777); the folder
              // stays the test user's
  sticky,     // as /tmp: every user may add entries, only their owners
              // remove them (01777); the folder stays the test user's
};

// A fresh folder of a unique name, removed with everything in it at the end.
class TempDir {
public:
  // In `base`, or in the temporary folder ($TMPDIR, else /tmp) when empty.
  explicit TempDir(ETempDirAccess access = ETempDirAccess::owner, const std::string& base = "") {
    std::string root = base;
    if (root.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      root = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = root + "/pellora-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder in " + root);
    path_ = pattern;
    if (access == ETempDirAccess::everybody) {
      ::chmod(path_.c_str(), 0777);
      if (::geteuid() == 0) (void)!::chown(path_.c_str(), kNobody, kNobody);
    }
    if (access == ETempDirAccess::shared) ::chmod(path_.c_str(), 0777);
    if (access == ETempDirAccess::sticky) ::chmod(path_.c_str(), 01777);
  }
  explicit TempDir(const std::string& base) : TempDir(ETempDirAccess::owner, base) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` in the folder ("a/b" for deeper ones).
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Writes `bytes` to `name` in the folder; its path.
  std::string write(std::string_view name, std::string_view bytes) const {
    const std::string file = *this / name;
    if (!write_file(file, bytes)) throw std::runtime_error("cannot write " + file);
    return file;
  }
  std::string write(std::string_view name, const std::vector<uint8_t>& bytes) const {
    return write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // The content of `name` in the folder; "<missing>" when it cannot be opened.
  std::string read(std::string_view name) const { return file_bytes(*this / name); }

private:
  std::string path_;
};

}  // namespace zuv::testing
