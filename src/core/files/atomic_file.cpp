#include "core/files/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/text/exceptions.h"
#include "core/files/path_utils.h"
#include "core/platform/proc_info.h"
#include "core/platform/caught.h"

namespace zuv {
namespace {

// Longest part of the target's name kept in the temporary name, so that the
// decorations (".", ".<8 random>.tmp") stay within a file name's 255 bytes.
constexpr size_t kMaxNameStem = 200;
constexpr int kMaxNameTries = 100;
// The most links followed from the target, as the kernel allows.
constexpr int kMaxLinks = 40;

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name cut to at most kMaxNameStem bytes, on a UTF-8 character boundary.
std::string name_stem(std::string name) {
  if (name.size() <= kMaxNameStem) return name;
  size_t cut = kMaxNameStem;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

std::string random_suffix() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    bits = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
           (static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1);
  }
  std::string suffix(8, 'x');
  for (char& c : suffix) {
    c = kAlphabet[bits % (sizeof kAlphabet - 1)];
    bits /= sizeof kAlphabet - 1;
  }
  return suffix;
}

// Creates `folder` and every missing parent; raises EOSError("mkdir").
void force_folders(const std::string& folder) {
  if (folder.empty() || folder == "." || folder == "/") return;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    const std::string part = folder.substr(0, pos);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), TPath::NewFolderMode(part)) == 0) continue;
    const int error = errno;
    struct stat st{};
    if (error == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    throw EOSError("mkdir", error == EEXIST ? ENOTDIR : error, part);
  }
}

// The permission bits of a new file at `path`: 0666 (0600 in the private
// tree) less the umask.
mode_t new_file_mode(const std::string& path) { return TPath::NewFileMode(path) & ~platform::process_umask(); }

// The text of the link `name` in the folder `dir`; raises EOSError("readlink").
std::string link_text(int dir, const std::string& name, const std::string& shown) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), text.data(), text.size());
    if (n < 0) throw EOSError("readlink", errno, shown);
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// Whether the user may follow a link of `owner` found in the folder `dir`:
// in a folder that others may write, only the user's own links and root's.
bool may_follow(int dir, uid_t owner, const std::string& shown) {
  if (owner == ::geteuid() || owner == 0) return true;
  struct stat folder{};
  if (::fstat(dir, &folder) != 0) throw EOSError("fstat", errno, shown);
  return (folder.st_mode & (S_ISVTX | S_IWOTH)) == 0;
}

// Where the O_PATH descriptor `dir` leads, for messages.
std::string folder_path(int dir, const std::string& fallback) {
  const std::string proc = "/proc/self/fd/" + std::to_string(dir);
  char path[PATH_MAX];
  const ssize_t n = ::readlink(proc.c_str(), path, sizeof path);
  return n > 0 && static_cast<size_t>(n) < sizeof path ? std::string(path, static_cast<size_t>(n)) : fallback;
}

std::string in_folder(const std::string& folder, const std::string& name) {
  return (folder == "/" ? folder : folder + "/") + name;
}

}  // namespace

TAtomicFileWriter::TTestHooks& TAtomicFileWriter::test_hooks() {
  static TTestHooks hooks;
  return hooks;
}

TAtomicFileWriter::TAtomicFileWriter(std::string_view target, bool force_directories,
                                     std::optional<mode_t> mode) {
  const std::string given(target);
  if (given.empty() || given.back() == '/') throw EOSError("open", EISDIR, given);
  if (force_directories) force_folders(folder_of(given));
  resolve_target(given);
  try {
    // A replaced file keeps its permissions unless the caller names a mode.
    struct stat old{};
    if (mode) {
      mode_ = *mode & 07777;
      exact_mode_ = true;
    } else if (::fstatat(dir_fd_.get(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
      mode_ = old.st_mode & 07777;
    } else {
      mode_ = new_file_mode(given);
    }
    create_file();
  } catch (...) {
    release();
    throw;
  }
}

// Opens the folder of `given` and follows a final link, link by link, each
// from the folder that holds it.
void TAtomicFileWriter::resolve_target(const std::string& given) {
  TOwnedFd dir(::open(folder_of(given).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) throw EOSError("open", errno, folder_of(given));
  std::string name = name_of(given);
  for (int links = 0;; ++links) {
    struct stat st{};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) break;
    if (!may_follow(dir.get(), st.st_uid, given)) throw EOSError("open", EACCES, given);
    if (links == kMaxLinks) throw EOSError("open", ELOOP, given);
    const std::string text = link_text(dir.get(), name, given);
    const std::string next_name = name_of(text);
    if (next_name.empty() || next_name == "." || next_name == "..") throw EOSError("open", EISDIR, given);
    // A link that leads nowhere is replaced itself.
    TOwnedFd next(::openat(dir.get(), folder_of(text).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next || ::fstatat(next.get(), next_name.c_str(), &st, 0) != 0) break;
    dir.reset(next.release());
    name = next_name;
  }
  dir_fd_ = std::move(dir);
  name_ = name;
  folder_path_ = folder_path(dir_fd_.get(), folder_of(given));
  target_ = in_folder(folder_path_, name_);
}

std::string TAtomicFileWriter::temp_name() const {
  return "." + name_stem(name_) + "." + random_suffix() + ".tmp";
}

void TAtomicFileWriter::create_file() {
  // Unnamed while it is written; the descriptor must reach it through /proc
  // to give it a name at the commit.
  if (!test_hooks().refuse_unnamed_files && ::access("/proc/self/fd", X_OK) == 0) {
    fd_.reset(::openat(dir_fd_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_) return;
    // Without O_TMPFILE in the kernel the open asks for a folder (EISDIR).
    if (errno != EOPNOTSUPP && errno != EISDIR) throw EOSError("open", errno, folder_path_);
  }
  for (int attempt = 0;; ++attempt) {
    const std::string name = temp_name();
    fd_.reset(::openat(dir_fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd_) {
      temp_name_ = name;
      temp_path_ = in_folder(folder_path_, name);
      return;
    }
    if (errno != EEXIST || attempt + 1 >= kMaxNameTries) throw EOSError("open", errno, in_folder(folder_path_, name));
  }
}

TAtomicFileWriter::~TAtomicFileWriter() { abort(); }

TAtomicFileWriter::TAtomicFileWriter(TAtomicFileWriter&& other) noexcept { *this = std::move(other); }

TAtomicFileWriter& TAtomicFileWriter::operator=(TAtomicFileWriter&& other) noexcept {
  if (this != &other) {
    abort();
    target_ = std::move(other.target_);
    temp_path_ = std::move(other.temp_path_);
    folder_path_ = std::move(other.folder_path_);
    name_ = std::move(other.name_);
    temp_name_ = std::exchange(other.temp_name_, std::string());
    dir_fd_ = std::move(other.dir_fd_);
    fd_ = std::move(other.fd_);
    write_error_ = std::exchange(other.write_error_, 0);
    mode_ = other.mode_;
    exact_mode_ = other.exact_mode_;
    has_times_ = other.has_times_;
    times_[0] = other.times_[0];
    times_[1] = other.times_[1];
  }
  return *this;
}

void TAtomicFileWriter::fail_on_write(int error_code) {
  write_error_ = error_code;
  throw EOSError("write", error_code, temp_path_.empty() ? target_ : temp_path_);
}

void TAtomicFileWriter::write(const void* data, size_t size) {
  ZUV_ASSERT(fd_.valid(), "write on a closed TAtomicFileWriter");
  if (write_error_ != 0) fail_on_write(write_error_);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_.get(), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_on_write(errno);
    }
    // A regular file that takes nothing has no room left.
    if (n == 0) fail_on_write(ENOSPC);
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void TAtomicFileWriter::set_mode(mode_t mode) {
  ZUV_ASSERT(fd_.valid(), "set_mode on a closed TAtomicFileWriter");
  mode_ = mode & 07777;
}

void TAtomicFileWriter::set_times(const timespec& accessed, const timespec& modified) {
  ZUV_ASSERT(fd_.valid(), "set_times on a closed TAtomicFileWriter");
  times_[0] = accessed;
  times_[1] = modified;
  has_times_ = true;
}

void TAtomicFileWriter::fail_commit(const char* call, int error_code, const std::string& path) {
  release();
  throw EOSError(call, error_code, path);
}

void TAtomicFileWriter::commit() {
  ZUV_ASSERT(fd_.valid(), "commit on a closed TAtomicFileWriter");
  if (write_error_ != 0) fail_commit("write", write_error_, target_);
  // Mode and times go to the descriptor, before the file has its name. A
  // file system without modes of its own (FAT) may refuse the mode: only a
  // mode the caller named is a must. Times are kept where they can be.
  if (::fchmod(fd_.get(), mode_) != 0 && exact_mode_) fail_commit("fchmod", errno, target_);
  if (has_times_) ::futimens(fd_.get(), times_);
  if (::fsync(fd_.get()) != 0) fail_commit("fsync", errno, target_);
  if (temp_name_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0;; ++attempt) {
      const std::string name = temp_name();
      if (::linkat(AT_FDCWD, self.c_str(), dir_fd_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_name_ = name;
        temp_path_ = in_folder(folder_path_, name);
        break;
      }
      if (errno != EEXIST || attempt + 1 >= kMaxNameTries) fail_commit("linkat", errno, in_folder(folder_path_, name));
    }
  }
  if (fd_.close() != 0) fail_commit("close", errno, temp_path_);
  if (::renameat(dir_fd_.get(), temp_name_.c_str(), dir_fd_.get(), name_.c_str()) != 0) fail_commit("rename", errno, target_);
  temp_name_.clear();
  // Make the new name durable too; a failure here leaves a complete file.
  const TOwnedFd dir(::openat(dir_fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  release();
  if (test_hooks().after_commit) test_hooks().after_commit(target_);
}

void TAtomicFileWriter::release() noexcept {
  fd_.reset();
  if (!temp_name_.empty()) ::unlinkat(dir_fd_.get(), temp_name_.c_str(), 0);
  temp_name_.clear();
  dir_fd_.reset();
}

void TAtomicFileWriter::abort() noexcept {
  if (!fd_) return;
  release();
}

void TAtomicFileWriter::save(std::string_view target, std::string_view bytes,
                             bool force_directories, std::optional<mode_t> mode) {
  TAtomicFileWriter writer(target, force_directories, mode);
  writer.write(bytes);
  writer.commit();
}

TResult TAtomicFileWriter::try_save(std::string_view target, std::string_view bytes,
                                    bool force_directories, std::optional<mode_t> mode) noexcept {
  try {
    save(target, bytes, force_directories, mode);
    return TResult::success();
  } catch (const std::exception& e) {
    return TResult::from_exception(e);
  } catch (...) {
    return TResult::failure("The file cannot be written: " + caught_text());
  }
}

}  // namespace zuv
