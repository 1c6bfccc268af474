#include "core/platform/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/platform/fs_info.h"
#include "core/platform/owned_fd.h"

namespace zuv::platform {

namespace {

constexpr std::string_view kInfoExtension = ".trashinfo";
constexpr size_t kNameMax = 255;

std::string percent_encode(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~' || c == '/';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string join(const std::string& folder, std::string_view name) {
  std::string p = folder;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

// The highest folder above `folder` (a real path) on the same file system.
std::string file_system_top(std::string folder, dev_t dev) {
  while (folder != "/") {
    const std::string parent = parent_of(folder);
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != dev) break;
    folder = parent;
  }
  return folder;
}

// A folder descriptor, closed at the end of its scope.
using TFolder = TOwnedFd;

// The folder `name` in `at`, never through a link: opened without following
// one, then checked on the open descriptor, so that nobody can swap it
// between the check and its use.
TFolder open_folder(int at, const std::string& name) {
  return TFolder(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A folder of the user's own in `at`, created with mode 0700 when missing; a
// link, another kind of entry or a folder of another owner is refused.
TFolder own_folder(int at, const std::string& name, uid_t uid) {
  if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) return TFolder();
  TFolder folder = open_folder(at, name);
  if (!folder.valid()) return folder;
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0 || st.st_uid != uid) {
    errno = EACCES;
    return TFolder();
  }
  return folder;
}

// The trash folder at the top of another file system: "<top>/.Trash/<uid>"
// when "<top>/.Trash" is a real folder with the sticky bit that belongs to
// root or to the owner of the top folder (anybody else could swap the user's
// folder in it), else "<top>/.Trash-<uid>". Not ok when neither can be used.
TFolder volume_trash(int top, uid_t uid) {
  struct stat top_st {};
  if (::fstat(top, &top_st) != 0) return TFolder();
  const TFolder shared = open_folder(top, ".Trash");
  struct stat st {};
  if (shared.valid() && ::fstat(shared.get(), &st) == 0 && (st.st_mode & S_ISVTX) &&
      (st.st_uid == 0 || st.st_uid == top_st.st_uid)) {
    TFolder mine = own_folder(shared.get(), std::to_string(uid), uid);
    if (mine.valid()) return mine;
  }
  return own_folder(top, ".Trash-" + std::to_string(uid), uid);
}

// `name` cut (at a character boundary) so that it takes at most `room` bytes.
std::string cut_name(const std::string& name, size_t room) {
  if (name.size() <= room) return name;
  size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string trash_info_text(std::string_view original_path, std::time_t deleted) {
  struct tm local {};
  ::localtime_r(&deleted, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::string text = "[Trash Info]\nPath=";
  text += percent_encode(original_path);
  text += "\nDeletionDate=";
  text += date;
  text += '\n';
  return text;
}

int move_to_trash(const std::string& path, const std::string& home_trash) {
  std::string entry = path;
  while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
  if (entry.empty() || entry[0] != '/' || entry == "/") return EINVAL;

  // The entry's folder without links, so that the top of its file system is
  // found by climbing it; from here on it is used by descriptor.
  const std::string folder = real_path(parent_of(entry));
  if (folder.empty()) return errno;
  const std::string name = entry.substr(entry.rfind('/') + 1);
  entry = join(folder, name);
  const TFolder entry_folder(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!entry_folder.valid()) return errno;
  struct stat st {};
  if (::fstatat(entry_folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  struct stat folder_st {};
  if (::fstat(entry_folder.get(), &folder_st) != 0) return errno;

  const uid_t uid = ::geteuid();
  TFolder trash;
  std::string recorded;  // the path written into the info file
  if (!home_trash.empty()) {
    ::mkdir(home_trash.c_str(), 0700);
    TFolder home(::open(home_trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat home_st {};
    if (home.valid() && ::fstat(home.get(), &home_st) == 0 && home_st.st_dev == st.st_dev) {
      trash = std::move(home);
      recorded = entry;
    }
  }
  if (!trash.valid()) {
    const std::string top = file_system_top(folder, folder_st.st_dev);
    const TFolder top_folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat top_st {};
    if (!top_folder.valid() || ::fstat(top_folder.get(), &top_st) != 0 || top_st.st_dev != folder_st.st_dev)
      return EXDEV;
    trash = volume_trash(top_folder.get(), uid);
    if (!trash.valid()) return EXDEV;
    // Relative to the top folder, as the trash of that file system expects.
    recorded = top == "/" ? entry.substr(1) : entry.substr(top.size() + 1);
  }
  const TFolder files = own_folder(trash.get(), "files", uid);
  if (!files.valid()) return errno;
  const TFolder info = own_folder(trash.get(), "info", uid);
  if (!info.valid()) return errno;

  const std::string text = trash_info_text(recorded, std::time(nullptr));
  int err = EEXIST;
  for (int n = 1; n < 10000 && err == EEXIST; ++n) {
    const std::string suffix = n == 1 ? std::string() : "." + std::to_string(n);
    const std::string candidate = cut_name(name, kNameMax - kInfoExtension.size() - suffix.size()) + suffix;
    const std::string info_file = candidate + std::string(kInfoExtension);
    struct stat taken {};
    // Contents without an info file keep their name.
    if (::fstatat(files.get(), candidate.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
    // Creating the info file exclusively reserves the name.
    const int fd = ::openat(info.get(), info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      err = errno;
      continue;
    }
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    err = written ? 0 : errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 &&
        ::renameat2(entry_folder.get(), name.c_str(), files.get(), candidate.c_str(), RENAME_NOREPLACE) != 0) {
      err = errno;
      // File systems without the exclusive form: the name was free above.
      if (err == EINVAL && ::renameat(entry_folder.get(), name.c_str(), files.get(), candidate.c_str()) == 0) err = 0;
    }
    if (err != 0) {
      ::unlinkat(info.get(), info_file.c_str(), 0);
      if (err == EEXIST) continue;
    }
  }
  return err;
}

}  // namespace zuv::platform
