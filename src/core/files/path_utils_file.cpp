// TFile: opening with share modes, streams, delete, rename, copy, and the
// whole-file readers and writers.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "core/files/atomic_file.h"
#include "core/text/format.h"
#include "core/files/iostream_classes.h"
#include "core/files/path_utils.h"
#include "core/platform/owned_fd.h"
#include "core/files/platform_marshall.h"
#include "core/platform/errors.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

namespace {

constexpr uint32_t kStreamRetryMs = 2000;
constexpr uint32_t kStreamBlock = 32678;
constexpr int64_t kCopyBlock = 1 << 20;
// The result of a copy that moved another byte count than the source's size.
constexpr int kShortCopy = static_cast<int>(0x8000FFFFu);

bool access_writes(EFileAccess a) {
  return a == EFileAccess::write_access || a == EFileAccess::rw_attr_access || a == EFileAccess::rw_access ||
         a == EFileAccess::all_access;
}

int access_flags(EFileAccess a) {
  switch (a) {
    case EFileAccess::no_access:
      return 3;  // both access bits: the descriptor reads and writes nothing
    case EFileAccess::read_attr_access:
    case EFileAccess::read_access:
      return O_RDONLY;
    case EFileAccess::write_attr_access:
    case EFileAccess::write_access:
      return O_WRONLY;
    default:
      return O_RDWR;
  }
}

// Retries a system call interrupted by a signal.
template <typename Call>
auto no_eintr(Call call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Reads until `count` bytes came or the file ended; -1 on failure.
int64_t read_up_to(TStream& s, void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = s.Read(p + done, count - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

// The bytes of a file: as many as its size, or, for a file that reports no
// size (a special file), whatever it delivers up to preload_max_size. False
// when the file cannot be opened or read.
bool read_file_bytes(std::string_view file_name, std::string& bytes) {
  std::unique_ptr<TStream> s;
  if (!TFile::ROStream(file_name, s, ESharePolicy::SHARE_ACCEPT_WRITERS, false)) return false;
  static_cast<TZuvFileStream&>(*s).set_ignore_error(true);
  const int64_t size = s->GetSize();
  if (size < 0) return false;
  if (size == 0 && TFile::preload_zero_size) {
    std::unique_ptr<TMemoryStream> loaded;
    TFile::preload_stream(*s, loaded, TFile::preload_max_size);
    bytes = loaded->AsBytes();
    return true;
  }
  bytes.resize(static_cast<size_t>(size));
  const int64_t n = read_up_to(*s, bytes.data(), size);
  if (n < 0) return false;
  bytes.resize(static_cast<size_t>(n));
  return true;
}

std::string decode_text(std::string bytes, EStreamEncoding encoding) {
  TMemoryStream m(std::move(bytes));
  return m.AsString(encoding, false);
}

std::string utf16_bytes(std::string_view utf8, bool big_endian) {
  const std::u16string units = utf8_to_utf16(utf8);
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

// The bytes a text writer writes: the mark (with bom) and the encoded text.
std::string encode_text(std::string_view txt, EStreamEncoding encoding, bool bom) {
  switch (encoding) {
    case EStreamEncoding::esUTF16LE:
      return (bom ? std::string("\xFF\xFE", 2) : std::string()) + utf16_bytes(txt, false);
    case EStreamEncoding::esUTF16BE:
      return (bom ? std::string("\xFE\xFF", 2) : std::string()) + utf16_bytes(txt, true);
    default:
      return (bom ? std::string("\xEF\xBB\xBF") : std::string()) + std::string(txt);
  }
}

// Writes `bytes` as the whole content of the file. Only a path the system
// cannot take raises; every other failure says why, the old file intact.
TResult save_file(std::string_view file_name, std::string_view bytes) {
  const TPlatformMarshall path = TPlatformMarshall::PathCreate(file_name);
  return TAtomicFileWriter::try_save(path.Str, bytes, /*force_directories=*/true);
}

std::vector<std::string> split_lines(std::string_view text, bool keep_empty) {
  std::vector<std::string> lines;
  size_t start = 0;
  const size_t n = text.size();
  while (start < n) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = n;
    if (keep_empty || end > start) lines.emplace_back(text.substr(start, end - start));
    if (end == n) break;
    // A kept list ends each line at CR LF, LF or CR; the other form splits at
    // every CR and LF and drops the empty pieces anyway.
    start = end + 1;
    if (keep_empty && text[end] == '\r' && start < n && text[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace

// ---------------------------------------------------------------------------
// Open

uint64_t TFile::Open(std::string_view file_name, EFileAccess access, EFileShareMode share_mode,
                     EFileOpenMode open_mode, EFileFlagSet flags, uint32_t retry_timeout_ms) {
  std::string fq_path;
  return Open(file_name, fq_path, access, share_mode, open_mode, flags, retry_timeout_ms);
}

uint64_t TFile::Open(std::string_view file_name, std::string& fq_path, EFileAccess access,
                     EFileShareMode share_mode, EFileOpenMode open_mode, EFileFlagSet flags,
                     uint32_t retry_timeout_ms) {
  if (static_cast<unsigned>(access) >= 8 || static_cast<unsigned>(share_mode) >= 5 ||
      static_cast<unsigned>(open_mode) >= 5)
    throw EInvalidArgument("Access privileges, Sharing mode or open mode arguments are out of range.");
  fq_path = TPath::Expand(file_name);

  const bool may_create = open_mode == EFileOpenMode::fom_create_always ||
                          open_mode == EFileOpenMode::fom_create_new ||
                          open_mode == EFileOpenMode::fom_open_always;
  if (flags.Has(EFileFlags::flag_force_directories) && access_writes(access) && may_create &&
      !TPath::ForceFilePath(fq_path)) {
    if (errno == 0) errno = ENOENT;
    return kInvalidFileHandle;
  }

  // The file is emptied only once the share lock is held (below): emptying it
  // on open would destroy the content of a file that another opener holds.
  int oflags = access_flags(access) | O_CLOEXEC;
  if (may_create) oflags |= O_CREAT;
  if (open_mode == EFileOpenMode::fom_create_new) oflags |= O_EXCL;
  const bool empty_file =
      open_mode == EFileOpenMode::fom_create_always || open_mode == EFileOpenMode::fom_truncate_existing;
  // A symbolic link cannot be opened as itself for reading or writing here:
  // with flag_open_reparse_point a link is never followed and opening one
  // fails with ELOOP.
  if (flags.Has(EFileFlags::flag_open_reparse_point)) oflags |= O_NOFOLLOW;
  if (flags.Has(EFileFlags::flag_write_through)) oflags |= O_SYNC;

  TPlatformMarshall path;
  const char* p = path.Build_Path(fq_path);
  THRTimeout timeout;
  timeout.Start(retry_timeout_ms);
  for (;;) {
    const int fd = no_eintr([&] { return ::open(p, oflags, 0666); });
    if (fd < 0) {
      const int e = errno;
      if (e == EAGAIN && !timeout.Expired()) {
        timeout.WaitNextTry();
        continue;
      }
      errno = e;
      return kInvalidFileHandle;
    }
    if (share_mode_locks(share_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      if (e != EINVAL && e != ENOTSUP) {  // file systems that cannot lock keep the file unlocked
        ::close(fd);
        if (timeout.Expired()) {
          errno = e;
          return kInvalidFileHandle;
        }
        timeout.WaitNextTry();
        continue;
      }
    }
    struct stat st {};
    // A file that is empty already is left alone (cutting it would still
    // count as a truncation, which some file systems answer with a flush at
    // close).
    if (empty_file && !(::fstat(fd, &st) == 0 && st.st_size == 0) && ::ftruncate(fd, 0) != 0) {
      int e = errno;
      // A descriptor opened for reading only cannot cut the file; a second
      // one for writing, on the same file, can when the caller may write it.
      const int mode = oflags & O_ACCMODE;
      if ((mode == O_RDONLY || mode == 3) && (e == EBADF || e == EINVAL)) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const int writer = no_eintr([&] { return ::open(self.c_str(), O_WRONLY | O_CLOEXEC); });
        e = writer < 0 ? errno : (::ftruncate(writer, 0) == 0 ? 0 : errno);
        if (writer >= 0) ::close(writer);
      }
      if (e != 0) {
        ::close(fd);
        errno = e;
        return kInvalidFileHandle;
      }
    }
    // Neither hint failing fails the open.
    if (flags.Has(EFileFlags::flag_no_buffering)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (flags.Has(EFileFlags::flag_random_access)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return static_cast<uint64_t>(fd);
  }
}

// ---------------------------------------------------------------------------
// Streams

namespace {

bool open_stream(std::string_view file_name, std::unique_ptr<TStream>& s, ESharePolicy policy, bool buffered,
                 EFileAccess access, EFileOpenMode open_mode, EFileFlagSet flags) {
  EFileShareMode share;
  switch (policy) {
    case ESharePolicy::SHARE_WANT_EXCLUSIVITY:
      share = EFileShareMode::share_deny;
      break;
    case ESharePolicy::SHARE_ACCEPT_READERS:
      share = EFileShareMode::share_allow_read;
      break;
    case ESharePolicy::SHARE_ACCEPT_WRITERS:
      share = EFileShareMode::share_allow_all;
      break;
    default:
      return false;
  }
  std::unique_ptr<TZuvFileStream> stream;
  if (buffered)
    stream = std::make_unique<TZUVCachedFileStream>(file_name, access, share, open_mode, flags, kStreamBlock);
  else
    stream = std::make_unique<TZuvFileStream>(file_name, access, share, open_mode, flags, kStreamRetryMs);
  if (!stream->opened()) {
    const int e = stream->last_error();
    s.reset();
    errno = e;
    return false;
  }
  s = std::move(stream);
  return true;
}

}  // namespace

bool TFile::ROStream(std::string_view file_name, std::unique_ptr<TStream>& s, ESharePolicy share_policy,
                     bool buffered) {
  return open_stream(file_name, s, share_policy, buffered, EFileAccess::read_access,
                     EFileOpenMode::fom_open_existing, EFileFlagSet{});
}

bool TFile::RWStream(std::string_view file_name, std::unique_ptr<TStream>& s, ESharePolicy share_policy,
                     bool buffered) {
  return open_stream(file_name, s, share_policy, buffered, EFileAccess::rw_access, EFileOpenMode::fom_open_always,
                     EFileFlagSet{EFileFlags::flag_force_directories});
}

bool TFile::PartialStream(std::string_view file_name, std::unique_ptr<TStream>& s, bool keep_content) {
  s.reset();
  const EFileFlagSet flags{EFileFlags::flag_force_directories, EFileFlags::flag_open_reparse_point};
  auto stream = std::make_unique<TZuvFileStream>(file_name, EFileAccess::rw_access, EFileShareMode::share_deny,
                                                 EFileOpenMode::fom_create_new, flags, kStreamRetryMs);
  bool made = stream->opened();
  if (made) {
    // Nobody reads a transfer before it is complete.
    if (!stream->ChMod(0600)) return false;
  } else {
    if (stream->last_error() != EEXIST) {
      errno = stream->last_error();
      return false;
    }
    stream = std::make_unique<TZuvFileStream>(file_name, EFileAccess::rw_access, EFileShareMode::share_deny,
                                              EFileOpenMode::fom_open_existing, flags, kStreamRetryMs);
    if (!stream->opened()) {
      errno = stream->last_error();
      return false;
    }
    struct stat st {};
    const int fd = static_cast<int>(stream->Handle());
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
      errno = EEXIST;
      return false;
    }
    if (!keep_content && ::ftruncate(fd, 0) != 0) return false;
  }
  s = std::move(stream);
  return true;
}

// ---------------------------------------------------------------------------
// Delete, rename, copy

bool TFile::Delete(std::string_view file_name, uint32_t timeout_ms) {
  if (file_name.empty()) return true;
  TPlatformMarshall path;
  const char* p = path.Build_Path(file_name);
  if (timeout_ms == 0) return no_eintr([&] { return ::unlink(p); }) == 0;
  // The pause between attempts, kept short enough for a long time-out to be
  // noticed when it runs out.
  const auto pause = std::chrono::milliseconds(std::clamp<uint32_t>(timeout_ms / 8, 5, 500));
  THRTimeout timeout;
  timeout.Start(timeout_ms);
  for (;;) {
    if (no_eintr([&] { return ::unlink(p); }) == 0) return true;
    const int e = errno;
    if (e == ENOENT) return true;
    if (e != EACCES && e != EBUSY) return false;
    std::this_thread::sleep_for(pause);
    if (timeout.Expired()) return false;
  }
}

int TFile::internal_delete(std::string_view file_name) {
  if (file_name.empty()) return -1;
  TPlatformMarshall path;
  return no_eintr([&] { return ::unlink(path.Build_Path(file_name)); }) == 0 ? 0 : errno;
}

int TFile::internal_rename(std::string_view old_name, std::string_view new_name) {
  TPlatformMarshall from, to;
  from.Build_Path(old_name);
  to.Build_Path(new_name);
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {

// "\"<from>\" -> \"<to>\"", for the reasons of moves.
std::string move_text(std::string_view from, std::string_view to) {
  return zuv::format("\"%s\" -> \"%s\"", from, to);
}

}  // namespace

TResult TFile::Rename(std::string_view old_name, std::string_view new_name) {
  // rename(2) also settles a move onto the same file (any spelling of its
  // path): it does nothing and succeeds.
  const int r = internal_rename(old_name, new_name);
  if (r == 0) return TResult::success();
  if (r != EXDEV) return TResult::os_failure("rename", r, move_text(old_name, new_name));
  // Across file systems: a copy is written beside the target and renamed over
  // it, then the source is removed. A source that stays keeps the copy too.
  int copied;
  try {
    copied = internal_copy(old_name, new_name);
  } catch (const EFOpenError& e) {
    return TResult::failure(e.what(), e.error_code());
  }
  if (copied == kShortCopy)
    return TResult::failure("The copy is shorter than its source: " + move_text(old_name, new_name), copied);
  if (copied != 0) return TResult::os_failure("copy", copied, move_text(old_name, new_name));
  const int removed = internal_delete(old_name);
  if (removed != 0) return TResult::os_failure("unlink", removed, old_name);
  return TResult::success();
}

int TFile::Rename_err(std::string_view old_name, std::string_view new_name) {
  return Rename(old_name, new_name).error_code();
}

namespace {

// Whether a failed call says only that the file system lacks it.
bool unsupported(int error) { return error == ENOSYS || error == EOPNOTSUPP; }

// The name `new_name` taken by an empty file of our own, made exclusively
// and never through a link, then the file at `from` renamed over it while it
// is still that file (the same file, still empty); the name goes again when
// the rename fails. For file systems that have neither renameat2's flag nor
// hard links, but a plain rename: FAT and exFAT through FUSE, as sticks and
// cards are mounted. Only a file that appeared between the last look and
// the rename itself could be replaced; none is written through.
TResult rename_over_own_file(const char* from, const char* to, std::string_view old_name,
                             std::string_view new_name) {
  const int fd = no_eintr([&] { return ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (fd < 0) {
    const int e = errno;
    // FAT refuses " * : < > ? \ | in a name, and every file system a name
    // beyond its length.
    if (e == EINVAL || e == ENAMETOOLONG)
      return TResult::failure(zuv::format("The file system of the folder \"%s\" cannot hold the name \"%s\" (%s)",
                                          TPath::ExtractDirectory(new_name, false), TPath::ExtractFileName(new_name),
                                          os_error_message("open", e)),
                              e);
    return TResult::os_failure("open", e, move_text(old_name, new_name));
  }
  TOwnedFd own_file(fd);
  struct stat own {};
  if (::fstat(fd, &own) != 0) return TResult::os_failure("fstat", errno, new_name);
  const auto still_own = [&] {
    struct stat at {};
    return ::lstat(to, &at) == 0 && S_ISREG(at.st_mode) && at.st_dev == own.st_dev && at.st_ino == own.st_ino &&
           at.st_size == 0;
  };
  // Checked while the descriptor holds the file: its number is nobody
  // else's meanwhile. Closed before the rename, which a FUSE file system
  // would otherwise carry out by hiding the open file first.
  const bool ours = still_own();
  own_file.reset();
  if (!ours)
    return TResult::failure(zuv::format("The name was taken meanwhile: %s", move_text(old_name, new_name)), EEXIST);
  if (::rename(from, to) != 0) {
    const int e = errno;
    if (still_own()) ::unlink(to);
    return TResult::os_failure("rename", e, move_text(old_name, new_name));
  }
  return TResult::success();
}

}  // namespace

TResult TFile::RenameNoReplace(std::string_view old_name, std::string_view new_name) {
  TPlatformMarshall from, to;
  from.Build_Path(old_name);
  to.Build_Path(new_name);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return TResult::success();
  // EINVAL is what FUSE answers for a file system that knows no flags.
  if (errno != EINVAL && !unsupported(errno))
    return TResult::os_failure("renameat2", errno, move_text(old_name, new_name));
  // A file system without the flag: a second name fails on a taken one, then
  // the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) {
    const int e = errno;
    // EPERM: the file system makes no hard links.
    if (e != EPERM && !unsupported(e)) return TResult::os_failure("link", e, move_text(old_name, new_name));
    return rename_over_own_file(from.c_str(), to.c_str(), old_name, new_name);
  }
  if (::unlink(from.c_str()) != 0) {
    const int e = errno;
    ::unlink(to.c_str());
    return TResult::os_failure("unlink", e, old_name);
  }
  return TResult::success();
}

int TFile::RenameNoReplace_err(std::string_view old_name, std::string_view new_name) {
  return RenameNoReplace(old_name, new_name).error_code();
}

bool TFile::Copy(std::string_view old_name, std::string_view new_name) {
  return internal_copy(old_name, new_name) == 0;
}

int TFile::internal_copy(std::string_view source_name, std::string_view dest_name) {
  const TPlatformMarshall source = TPlatformMarshall::PathCreate(source_name);
  const TPlatformMarshall dest = TPlatformMarshall::PathCreate(dest_name);
  const int in = no_eintr([&] { return ::open(source.c_str(), O_RDONLY | O_CLOEXEC); });
  if (in < 0) {
    const int e = errno;
    throw EFOpenError(zuv::format("Cannot open file \"%s\". %s", source.Str, errno_text(e)), e);
  }
  const TOwnedFd closer(in);

  struct stat info {};
  const bool have_info = ::fstat(in, &info) == 0;
  // Copying a file onto itself changes nothing (and must not empty it).
  struct stat target {};
  if (have_info && ::stat(dest.c_str(), &target) == 0 && target.st_dev == info.st_dev &&
      target.st_ino == info.st_ino)
    return 0;

  std::optional<TAtomicFileWriter> writer;
  try {
    writer.emplace(dest.Str, false);
  } catch (const EOSError& e) {
    throw EFCreateError(zuv::format("Cannot create file \"%s\". %s", dest.Str, errno_text(e.error_code())),
                        e.error_code());
  }
  std::vector<char> block(static_cast<size_t>(kCopyBlock));
  int64_t copied = 0;
  for (;;) {
    const ssize_t n = no_eintr([&] { return ::read(in, block.data(), block.size()); });
    if (n < 0) return errno;  // the writer removes its temporary file
    if (n == 0) break;
    try {
      writer->write(block.data(), static_cast<size_t>(n));
    } catch (const EOSError& e) {
      return e.error_code();
    }
    copied += n;
  }
  if (have_info && S_ISREG(info.st_mode) && copied != info.st_size) return kShortCopy;
  if (have_info) {
    // The copy keeps the source's times and permission bits; it is not the
    // source owner's file, so it does not run with that owner's rights. They
    // go to the new file before it takes the destination's name: the path is
    // not touched after the commit, when someone else may have put a link
    // there.
    writer->set_mode(info.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
    writer->set_times(info.st_atim, info.st_mtim);
  }
  try {
    writer->commit();
  } catch (const EOSError& e) {
    return e.error_code();
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Attributes, sizes, links

bool TFile::SetAttributes(std::string_view path, TFileAttributes attr, bool follow_link) {
  return TPath::FileExists(path, follow_link) && TPath::SetAttributes(path, attr, follow_link);
}

bool TFile::probe_size(std::string_view file_name, int64_t& size) { return TPath::GetFileSize(file_name, size); }

int64_t TFile::probe_size(std::string_view file_name, bool zero_if_not_found) {
  int64_t size = 0;
  if (probe_size(file_name, size)) return size;
  return zero_if_not_found ? 0 : -1;
}

bool TFile::CreateSymLink(std::string_view sym_link_name, std::string_view target_name) {
  const TPlatformMarshall link = TPlatformMarshall::Create(sym_link_name);
  const TPlatformMarshall target = TPlatformMarshall::Create(target_name);
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

// ---------------------------------------------------------------------------
// Readers

bool TFile::ReadTextFile(std::string_view file_name, std::string& txt, EStreamEncoding encoding) {
  std::string bytes;
  if (!read_file_bytes(file_name, bytes)) return false;
  txt = decode_text(std::move(bytes), encoding);
  return true;
}

std::vector<std::string> TFile::ReadTextFile(std::string_view file_name, EStreamEncoding encoding) {
  std::string txt;
  if (!ReadTextFile(file_name, txt, encoding)) return {};
  return split_lines(txt, false);
}

bool TFile::ReadTextFile(std::string_view file_name, std::vector<std::string>* lines, EStreamEncoding encoding) {
  std::string txt;
  if (!ReadTextFile(file_name, txt, encoding)) return false;
  if (lines) *lines = split_lines(txt, true);
  return true;
}

std::string TFile::ReadAllText(std::string_view file_name, EStreamEncoding encoding) {
  std::string txt;
  return ReadTextFile(file_name, txt, encoding) ? txt : std::string();
}

bool TFile::ReadUTF8StringFile(std::string_view file_name, std::string& txt, EStreamEncoding encoding) {
  std::string bytes;
  if (!read_file_bytes(file_name, bytes)) return false;
  const std::string_view view(bytes);
  if (encoding == EStreamEncoding::esDetect) {
    encoding = view.starts_with("\xFF\xFE")       ? EStreamEncoding::esUTF16LE
               : view.starts_with("\xFE\xFF")     ? EStreamEncoding::esUTF16BE
                                                  : EStreamEncoding::esUTF8;
  }
  if (encoding == EStreamEncoding::esUTF8) {
    // UTF-8 is taken byte for byte, after its mark.
    txt.assign(view.substr(view.starts_with("\xEF\xBB\xBF") ? 3 : 0));
    return true;
  }
  txt = decode_text(std::move(bytes), encoding);
  return true;
}

bool TFile::ReadRawByteStringFile(std::string_view file_name, std::string& txt, int64_t size_limit) {
  std::unique_ptr<TStream> s;
  if (!ROStream(file_name, s, ESharePolicy::SHARE_ACCEPT_WRITERS, false)) return false;
  static_cast<TZuvFileStream&>(*s).set_ignore_error(true);
  const int64_t size = s->GetSize();
  int64_t count = size_limit > 0 ? std::min(size, size_limit) : size;
  if (size == 0 && preload_zero_size)
    count = size_limit > 0 && size_limit < preload_max_size ? size_limit : preload_max_size;
  if (count < 0) return false;
  txt.resize(static_cast<size_t>(count));
  const int64_t n = read_up_to(*s, txt.data(), count);
  if (n < 0) {
    txt.clear();
    return false;
  }
  txt.resize(static_cast<size_t>(n));
  return n == count || preload_zero_size;
}

bool TFile::ReadBytes(std::string_view file_name, std::vector<uint8_t>& buffer, int32_t size_limit) {
  if (size_limit <= 0) return false;
  std::unique_ptr<TStream> s;
  if (!ROStream(file_name, s, ESharePolicy::SHARE_ACCEPT_WRITERS, false)) return false;
  static_cast<TZuvFileStream&>(*s).set_ignore_error(true);
  const int64_t size = s->GetSize();
  if (size < 0 || size > size_limit) return false;
  buffer.resize(static_cast<size_t>(size));
  return read_up_to(*s, buffer.data(), size) == size;
}

bool TFile::BufferFromFile(std::vector<uint8_t>& buffer, int64_t& size, std::string_view file_name) {
  std::unique_ptr<TStream> s;
  if (!ROStream(file_name, s, ESharePolicy::SHARE_ACCEPT_WRITERS, false)) {
    size = -1;
    return false;
  }
  const int64_t file_size = s->GetSize();
  if (size != 0 && size < file_size) {
    size = file_size;
    return false;
  }
  size = file_size;
  buffer.assign(static_cast<size_t>(file_size) + 64, 0);
  s->ReadBuffer(buffer.data(), file_size);
  return true;
}

// ---------------------------------------------------------------------------
// Writers

TResult TFile::WriteTextFile(std::string_view file_name, std::string_view txt, EStreamEncoding encoding, bool bom) {
  return save_file(file_name, encode_text(txt, encoding, bom));
}

TResult TFile::WriteTextArray(std::string_view file_name, const std::vector<std::string>& txt,
                              std::string_view separator, EStreamEncoding encoding, bool bom) {
  std::string joined;
  for (size_t i = 0; i < txt.size(); ++i) {
    if (i > 0) joined.append(separator);
    joined += txt[i];
  }
  return WriteTextFile(file_name, joined, encoding, bom);
}

TResult TFile::WriteUTF8TextFile(std::string_view file_name, std::string_view txt, bool bom) {
  return save_file(file_name, encode_text(txt, EStreamEncoding::esUTF8, bom));
}

TResult TFile::WriteBytes(std::string_view file_name, const std::vector<uint8_t>& buffer) {
  return save_file(file_name, std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
}

TResult TFile::WriteStream(std::string_view file_name, TStream& src, bool from_start) {
  const TPlatformMarshall path = TPlatformMarshall::PathCreate(file_name);
  if (from_start) src.Seek(0, TSeekOrigin::soBeginning);
  const int64_t count = src.GetSize() - src.Position();
  if (count < 0) return TResult::failure(zuv::format("The source for \"%s\" has no size", path.Str));
  try {
    TAtomicFileWriter writer(path.Str, /*force_directories=*/true);
    std::vector<char> block(static_cast<size_t>(std::min(count, kCopyBlock)));
    int64_t copied = 0;
    while (copied < count) {
      const int64_t n = read_up_to(src, block.data(), std::min(count - copied, kCopyBlock));
      // A short source: the old file stays.
      if (n <= 0)
        return TResult::failure(
            zuv::format("The source for \"%s\" ended after %d of %d bytes", path.Str, copied, count));
      writer.write(block.data(), static_cast<size_t>(n));
      copied += n;
    }
    writer.commit();
    return TResult::success();
  } catch (const EZuvException& e) {
    return TResult::from_exception(e);
  }
}

// ---------------------------------------------------------------------------
// Preloading and sampling

int64_t TFile::preload_stream(TStream& src, std::unique_ptr<TMemoryStream>& dst, int64_t max_size) {
  if (max_size < 0) max_size = 2147483647;
  std::vector<uint8_t> bytes;
  int64_t chunk = 2048;
  while (static_cast<int64_t>(bytes.size()) < max_size) {
    if (chunk <= 134217727) chunk *= 2;
    const int64_t want = std::min(chunk, max_size - static_cast<int64_t>(bytes.size()));
    const size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(want));
    int64_t n = src.Read(bytes.data() + at, want);
    if (n < 0) n = 0;
    bytes.resize(at + static_cast<size_t>(n));
    // Only the end (or a failure) stops the reading: pipes and the files of
    // /proc deliver less than asked while more follows.
    if (n == 0) break;
  }
  const auto count = static_cast<int64_t>(bytes.size());
  dst = std::make_unique<TMemoryStream>(std::move(bytes));
  return count;
}

int64_t TFile::preload_stream(std::unique_ptr<TStream>& src, std::unique_ptr<TMemoryStream>& dst, bool free_src,
                              int64_t max_size) {
  const int64_t count = preload_stream(*src, dst, max_size);
  if (free_src) src.reset();
  return count;
}

std::vector<uint8_t> TFile::read_sample(TStream& src, int32_t sample_size, int32_t nb, int64_t len) {
  std::vector<uint8_t> out;
  if (sample_size <= 0 || nb <= 0) return out;
  if (len < 0) len = src.GetSize();
  const int64_t total = static_cast<int64_t>(nb) * sample_size;
  if (len <= total) {
    out.resize(static_cast<size_t>(std::max<int64_t>(len, 0)));
    const int64_t n = read_up_to(src, out.data(), len);
    out.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
    return out;
  }
  // One sample is the start of the range; more are spread so that the first
  // starts at 0 and the last ends near len.
  const int64_t step = nb > 1 ? (len - total) / (nb - 1) + sample_size : 0;
  out.resize(static_cast<size_t>(total));
  size_t filled = 0;
  for (int32_t i = 0; i < nb; ++i) {
    if (src.Seek(i * step, TSeekOrigin::soBeginning) < 0) break;
    const int64_t n = read_up_to(src, out.data() + filled, sample_size);
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
    if (n < sample_size) break;
  }
  out.resize(filled);
  return out;
}

}  // namespace zuv
