#include "core/platform/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/platform/fs_info.h"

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

// A folder of the user's own, created with mode 0700 when missing; a link,
// another kind of entry or a folder of another owner is refused.
bool own_folder(const std::string& path, uid_t uid) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
    errno = EACCES;
    return false;
  }
  return true;
}

// The trash folder at the top of another file system; empty when neither
// form can be used.
std::string volume_trash(const std::string& top, uid_t uid) {
  const std::string shared = join(top, ".Trash");
  struct stat st {};
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const std::string mine = join(shared, std::to_string(uid));
    if (own_folder(mine, uid)) return mine;
  }
  const std::string own = join(top, ".Trash-" + std::to_string(uid));
  if (own_folder(own, uid)) return own;
  return {};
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

  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return errno;
  // The entry's folder without links, so that the top of its file system is
  // found by climbing it.
  const std::string folder = real_path(parent_of(entry));
  if (folder.empty()) return errno;
  const std::string name = entry.substr(entry.rfind('/') + 1);
  entry = join(folder, name);
  struct stat folder_st {};
  if (::stat(folder.c_str(), &folder_st) != 0) return errno;

  const uid_t uid = ::geteuid();
  std::string trash;
  std::string recorded;  // the path written into the info file
  struct stat home_st {};
  if (!home_trash.empty()) {
    ::mkdir(home_trash.c_str(), 0700);
    if (::stat(home_trash.c_str(), &home_st) == 0 && home_st.st_dev == st.st_dev) {
      trash = home_trash;
      recorded = entry;
    }
  }
  if (trash.empty()) {
    const std::string top = file_system_top(folder, folder_st.st_dev);
    trash = volume_trash(top, uid);
    if (trash.empty()) return EXDEV;
    // Relative to the top folder, as the trash of that file system expects.
    recorded = top == "/" ? entry.substr(1) : entry.substr(top.size() + 1);
  }
  const std::string files = join(trash, "files");
  const std::string info = join(trash, "info");
  for (const std::string& f : {files, info})
    if (::mkdir(f.c_str(), 0700) != 0 && errno != EEXIST) return errno;

  const std::string text = trash_info_text(recorded, std::time(nullptr));
  int err = EEXIST;
  for (int n = 1; n < 10000 && err == EEXIST; ++n) {
    const std::string suffix = n == 1 ? std::string() : "." + std::to_string(n);
    const std::string candidate = cut_name(name, kNameMax - kInfoExtension.size() - suffix.size()) + suffix;
    const std::string info_file = join(info, candidate + std::string(kInfoExtension));
    const std::string target = join(files, candidate);
    struct stat taken {};
    if (::lstat(target.c_str(), &taken) == 0) continue;  // contents without an info file
    // Creating the info file exclusively reserves the name.
    const int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      err = errno;
      continue;
    }
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    err = written ? 0 : errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      err = errno;
      // File systems without the exclusive form: the name was free above.
      if (err == EINVAL && ::rename(entry.c_str(), target.c_str()) == 0) err = 0;
    }
    if (err != 0) {
      ::unlink(info_file.c_str());
      if (err == EEXIST) continue;
    }
  }
  return err;
}

}  // namespace zuv::platform
