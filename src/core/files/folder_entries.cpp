#include "core/files/folder_entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <tuple>
#include <utility>

#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

// The folder of a path and its last name ("/a/b" → "/a", "b"; "/b" → "/",
// "b"; "b" → ".", "b").
std::pair<std::string, std::string> split(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

TFolderEntry::TFolderEntry(std::string path) : path_(std::move(path)) {
  std::tie(folder_, name_) = split(path_);
  struct stat st {};
  exists_ = !path_.empty() && ::lstat(path_.c_str(), &st) == 0;
  if (!exists_) return;
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
}

bool TFolderEntry::named_by(const std::string& other) {
  if (!exists_ || other.empty()) return false;
  if (other == path_) return true;
  struct stat st {};
  if (::lstat(other.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != device_) return false;
  if (static_cast<uint64_t>(st.st_ino) == inode_) return true;
  if (!same_name_ignoring_case(path_, other)) return false;
  const auto [folder, name] = split(other);
  if (name_.empty() || name.empty() || !same_folder(folder)) return false;
  const std::string* mine = entry_of(name_);
  const std::string* theirs = mine ? entry_of(name) : nullptr;
  return theirs && *theirs == *mine;
}

const std::string* TFolderEntry::entry_of(const std::string& name) {
  if (!listed_) {
    listed_ = true;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder_.c_str()), ::closedir);
    if (dir)
      while (const dirent* entry = ::readdir(dir.get())) {
        const std::string listed = entry->d_name;
        if (listed == "." || listed == "..") continue;
        entries_.insert(listed);
        folded_.emplace(name_ignoring_case(listed), listed);
      }
  }
  // The entry of that very name, else the one equal to it but for case (a
  // folder that ignores case holds one).
  if (const auto found = entries_.find(name); found != entries_.end()) return &*found;
  const auto found = folded_.find(name_ignoring_case(name));
  return found == folded_.end() ? nullptr : &found->second;
}

bool TFolderEntry::same_folder(const std::string& folder) {
  if (folder == folder_) return true;
  struct stat mine {}, theirs {};
  if (::stat(folder_.c_str(), &mine) == 0 && ::stat(folder.c_str(), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
      mine.st_ino == theirs.st_ino)
    return true;
  // Another spelling of the folder: one entry of its own folder.
  return TFolderEntry(folder_).named_by(folder);
}

}  // namespace zuv
