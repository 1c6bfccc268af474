/*
 * Replaces a file's content in one step, so that a reader sees either the old bytes or the
 * complete new ones. The constructor settles the real target and opens a temporary file beside it,
 * writes go to that file, and commit syncs it and renames it over the target. A writer that is
 * destroyed or aborted before commit removes its temporary file and leaves the target alone. An
 * open descriptor marks a writer that still owns a temporary file; commit, abort and being moved
 * from all end that.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

#include "core/exceptions.h"

namespace zuv {
namespace {

// Longest part of the target's name kept in the temporary name, so that the
// decorations (".", ".<8 random>.tmp") stay within a file name's 255 bytes.
constexpr size_t kMaxNameStem = 200;
constexpr int kMaxNameTries = 100;

// A bare name gives "." and "/x" gives "/", so the result can be opened as a folder and is never
// empty for a non-empty path.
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
  // name[cut] is the first byte dropped. With a two-byte character at bytes 199 and 200, byte 200
  // is a continuation byte, so the cut moves back to 199 and the whole character goes.
  size_t cut = kMaxNameStem;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

// Eight base-62 digits taken from 64 bits, lowest first: bits of 63 give "BBAAAAAA". When
// getrandom has nothing ready, clock, process id and counter are mixed instead; a repeated name is
// harmless, since the constructor opens with O_EXCL and tries again.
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
    // Searching from pos + 1 steps over a leading slash: "/a/b" makes "/a", then "/a/b" once find
    // returns npos, which also ends the loop.
    pos = folder.find('/', pos + 1);
    const std::string part = folder.substr(0, pos);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat st{};
    // A folder that already exists, even one another process has just made, is accepted; anything
    // else under that name is reported as ENOTDIR.
    if (error == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    throw EOSError("mkdir", error == EEXIST ? ENOTDIR : error, part);
  }
}

// The file a save to `path` must replace: the destination when `path` is a
// symbolic link that leads somewhere (writing a file through a link updates
// the file, not the link), else `path` itself.
std::string resolve_target(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  // realpath fails on a dangling link; the link's own path is then kept, and the rename replaces
  // the link.
  return real ? std::string(real.get()) : path;
}

}  // namespace

TAtomicFileWriter::TAtomicFileWriter(std::string_view target, bool force_directories,
                                     std::optional<mode_t> mode) {
  const std::string given(target);
  if (given.empty() || given.back() == '/') throw EOSError("open", EISDIR, given);
  target_ = resolve_target(given);
  const std::string folder = folder_of(target_);
  if (force_directories) force_folders(folder);

  // The temporary file must lie in the target's own folder, because rename cannot cross file
  // systems.
  const std::string prefix =
      (folder == "/" ? std::string("/") : folder + "/") + "." + name_stem(name_of(target_)) + ".";
  int fd = -1;
  std::string candidate;
  for (int attempt = 0; fd < 0; ++attempt) {
    candidate = prefix + random_suffix() + ".tmp";
    // 0666 goes through the umask like any new file.
    fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name collision is worth another try; other errors, or the hundredth collision, end
    // the loop.
    if (fd < 0 && (errno != EEXIST || attempt + 1 >= kMaxNameTries)) {
      throw EOSError("open", errno, candidate);
    }
  }
  fd_ = fd;
  temp_path_ = candidate;

  // A replaced file keeps its permissions unless the caller names a mode.
  std::optional<mode_t> final_mode = mode;
  struct stat old{};
  if (!final_mode && ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    final_mode = old.st_mode & 07777;
  }
  if (final_mode) {
    // fchmod is not subject to the umask, so the mode is applied exactly. The destructor does not
    // run when a constructor throws, hence the explicit abort on failure.
    if (::fchmod(fd_, *final_mode & 07777) != 0) {
      const int error = errno;
      abort();
      throw EOSError("fchmod", error, candidate);
    }
  }
}

TAtomicFileWriter::~TAtomicFileWriter() { abort(); }

TAtomicFileWriter::TAtomicFileWriter(TAtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(std::exchange(other.fd_, -1)),
      write_error_(std::exchange(other.write_error_, 0)) {}

TAtomicFileWriter& TAtomicFileWriter::operator=(TAtomicFileWriter&& other) noexcept {
  if (this != &other) {
    // Drops this writer's own unfinished file before its descriptor and path are overwritten.
    abort();
    target_ = std::move(other.target_);
    temp_path_ = std::move(other.temp_path_);
    fd_ = std::exchange(other.fd_, -1);
    write_error_ = std::exchange(other.write_error_, 0);
  }
  return *this;
}

// The error is remembered, so later writes fail alike and commit refuses to publish a file with a
// gap.
void TAtomicFileWriter::fail_on_write(int error_code) {
  write_error_ = error_code;
  throw EOSError("write", error_code, temp_path_);
}

void TAtomicFileWriter::write(const void* data, size_t size) {
  ZUV_ASSERT(fd_ >= 0, "write on a closed TAtomicFileWriter");
  if (write_error_ != 0) fail_on_write(write_error_);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_on_write(errno);
    }
    // A regular file that takes nothing has no room left.
    if (n == 0) fail_on_write(ENOSPC);
    // write may take fewer bytes than asked: of 10 it may take 4, and the loop then offers the
    // other 6.
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void TAtomicFileWriter::commit() {
  ZUV_ASSERT(fd_ >= 0, "commit on a closed TAtomicFileWriter");
  if (write_error_ != 0) {
    const int error = write_error_;
    abort();
    throw EOSError("write", error, target_);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd_) != 0) {
    const int error = errno;
    abort();
    throw EOSError("fsync", error, temp_path_);
  }
  // Cleared before close so that the descriptor is never closed twice. From here abort does
  // nothing, so the failure paths below unlink the temporary file themselves.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp_path_.c_str());
    throw EOSError("close", error, temp_path_);
  }
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp_path_.c_str());
    throw EOSError("rename", error, target_);
  }
  // Make the new name durable too; a failure here leaves a complete file.
  const int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Can be called repeatedly. close and unlink may change errno, so callers copy it first.
void TAtomicFileWriter::abort() noexcept {
  if (fd_ < 0) return;
  ::close(std::exchange(fd_, -1));
  ::unlink(temp_path_.c_str());
}

// If write throws, the writer's destructor removes the temporary file.
void TAtomicFileWriter::save(std::string_view target, std::string_view bytes,
                             bool force_directories, std::optional<mode_t> mode) {
  TAtomicFileWriter writer(target, force_directories, mode);
  writer.write(bytes);
  writer.commit();
}

// The reason for a failure is lost; folders already created stay.
bool TAtomicFileWriter::try_save(std::string_view target, std::string_view bytes,
                                 bool force_directories, std::optional<mode_t> mode) noexcept {
  try {
    save(target, bytes, force_directories, mode);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zuv
