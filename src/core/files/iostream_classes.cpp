/*
 * File streams over a Linux descriptor, one plain and one with a single block of cache. The plain
 * stream sends reads and writes through one retry loop, records errno in `last_error_` and throws
 * from report_error unless errors are being ignored. The cached stream keeps three positions
 * apart: the caller's, the block's start in the file and the descriptor's own, which is moved just
 * before a transfer. Changed bytes stay in the block until Flush, which has to succeed before the
 * block may be emptied or replaced.
 */
#include "core/files/iostream_classes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text/format.h"
#include "core/files/path_utils.h"
#include "core/files/platform_marshall.h"
#include "core/platform/event.h"
#include "core/text/utils_highres_time.h"
#include "core/platform/caught.h"

namespace zuv {

namespace {

// Handed over as the stream's time-out, which serves both the opening of the file and the wait for
// a blocked descriptor.
constexpr uint32_t kStreamRetryMs = 2000;
// The most a single read(2) or write(2) transfers on Linux.
constexpr int64_t kMaxTransfer = 0x7ffff000;

}  // namespace

// ---------------------------------------------------------------------------
// TZuvFileStream

TZuvFileStream::TZuvFileStream(std::string_view file_name, EFileAccess access, EFileShareMode share_mode,
                               EFileOpenMode open_mode, EFileFlagSet flags, uint32_t io_timeout_ms)
    : access_(access), share_mode_(share_mode), open_mode_(open_mode), flags_(flags), io_timeout_(io_timeout_ms) {
  // The result is dropped: after a failed open the stream exists but is not opened, with the
  // reason in `last_error_`.
  TZuvFileStream::open_file(file_name);
}

TZuvFileStream::~TZuvFileStream() { TZuvFileStream::Close(); }

std::unique_ptr<TZuvFileStream> TZuvFileStream::CreateToRead(std::string_view file_name) {
  return std::make_unique<TZuvFileStream>(file_name, EFileAccess::read_access, EFileShareMode::share_allow_all,
                                          EFileOpenMode::fom_open_existing, EFileFlagSet{}, kStreamRetryMs);
}

std::unique_ptr<TZuvFileStream> TZuvFileStream::CreateToWrite(std::string_view file_name, bool allow_sharing,
                                                              bool no_retry) {
  return std::make_unique<TZuvFileStream>(
      file_name, EFileAccess::all_access,
      allow_sharing ? EFileShareMode::share_allow_readwrite : EFileShareMode::share_deny,
      EFileOpenMode::fom_create_always, EFileFlagSet{EFileFlags::flag_force_directories},
      no_retry ? 0 : kStreamRetryMs);
}

std::unique_ptr<TZuvFileStream> TZuvFileStream::CreateTemporary(std::string_view file_name, bool delete_on_close) {
  EFileFlagSet flags{EFileFlags::attr_temporary, EFileFlags::flag_force_directories};
  if (delete_on_close) flags.Include(EFileFlags::flag_delete_on_close);
  return std::make_unique<TZuvFileStream>(file_name, EFileAccess::all_access, EFileShareMode::share_deny,
                                          EFileOpenMode::fom_create_always, flags, kStreamRetryMs);
}

// Closes a file still open first, so one stream object can be pointed at another file with the
// same access, sharing and flags.
bool TZuvFileStream::open_file(std::string_view file_name) {
  if (opened()) TZuvFileStream::Close();
  fq_path_.clear();
  const uint64_t h = TFile::Open(file_name, fq_path_, access_, share_mode_, open_mode_, flags_, io_timeout_);
  if (h == kInvalidFileHandle) {
    // Taken at once, before another call can overwrite errno.
    last_error_ = errno;
    fd_.reset();
    return false;
  }
  last_error_ = 0;
  fd_.reset(static_cast<int>(h));
  return true;
}

bool TZuvFileStream::Close() {
  if (!opened()) return true;
  bool ok = true;
  if (delete_on_close()) {
    // Asked for before the close, because GetPath may have to look the name up from the open
    // handle.
    const std::string path = GetPath();
    if (fd_.close() != 0) ok = false, last_error_ = errno;
    try {
      TPlatformMarshall m;
      if (::unlink(m.Build_Path(path)) != 0) ok = false, last_error_ = errno;
    } catch (const EZuvException&) {
      ok = false;  // a path the system cannot take was never created by us
    }
  } else {
    if (fd_.close() != 0) ok = false, last_error_ = errno;
  }
  return ok;
}

template <class Call>
int64_t TZuvFileStream::transfer(Call call, short ready_event, std::string_view failure) {
  // Repeats `call` until it transfers something, reaches the end or fails for good. A result may
  // be shorter than asked for.
  THRTimeout timeout;
  bool armed = false;
  for (;;) {
    const ssize_t n = call();
    if (n >= 0) return n;
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN) {
      // A descriptor that would block (a pipe, a socket): wait until it is
      // ready again, within the stream's time-out.
      if (!armed) timeout.Start(io_timeout_), armed = true;
      if (!timeout.Expired()) {
        struct pollfd p {fd_.get(), ready_event, 0};
        // A poll that merely ran out also goes round again: the call is retried, and if it still
        // blocks, Expired() ends the loop.
        if (::poll(&p, 1, poll_wait_ms(timeout)) >= 0 || errno == EINTR) continue;
      }
    }
    last_error_ = e;
    // Throws unless errors are ignored, so the -1 below is seen just by callers who switched them
    // off.
    report_error(failure);
    // Building the report may have changed errno.
    errno = e;
    return -1;
  }
}

int64_t TZuvFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Larger requests are cut to the system's limit, so callers must go by the returned count.
  const auto n = static_cast<size_t>(std::min(count, kMaxTransfer));
  return transfer([&] { return ::read(fd_.get(), buffer, n); }, POLLIN, "Read failure");
}

int64_t TZuvFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto n = static_cast<size_t>(std::min(count, kMaxTransfer));
  return transfer([&] { return ::write(fd_.get(), buffer, n); }, POLLOUT, "write buffer failure");
}

int64_t TZuvFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(fd_.get(), static_cast<off_t>(offset), whence);
  // A failed seek is recorded but not thrown; the caller gets -1.
  if (r < 0) last_error_ = errno;
  return r;
}

int64_t TZuvFileStream::GetSize() {
  struct stat st {};
  if (::fstat(fd_.get(), &st) == 0) return st.st_size;
  last_error_ = errno;
  const off_t here = ::lseek(fd_.get(), 0, SEEK_CUR);
  const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
  // The detour to the end must not move the place of the next read or write.
  if (here >= 0) ::lseek(fd_.get(), here, SEEK_SET);
  return end;
}

void TZuvFileStream::SetSize(int64_t new_size) {
  if (new_size <= 0) return;  // nothing to reserve
  // Reserves the blocks of the first new_size bytes without changing the
  // length that stat reports.
  if (::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(new_size)) == 0) return;
  last_error_ = errno;
  report_error("Set file size failure");
}

bool TZuvFileStream::Preallocate(int64_t alloc_bytes) {
  last_error_ = 0;
  if (GetSize() >= alloc_bytes) return true;
  // Setting the length without writing the bytes (as a privileged call may on
  // other systems) has no counterpart here: the space is reserved instead.
  const bool ignoring = ignore_error_;
  // Makes a refused reservation return normally from SetSize instead of throwing. The earlier
  // setting is put back on both ways out.
  ignore_error_ = true;
  try {
    SetSize(alloc_bytes);
  } catch (...) {
    log_caught("TZuvFileStream: reserving the file's space");
    ignore_error_ = ignoring;
    return false;
  }
  ignore_error_ = ignoring;
  return GetSize() == alloc_bytes;
}

std::unique_ptr<TStream> TZuvFileStream::Clone() {
  // The clone reopens the existing file without creating or emptying it. The
  // share lock stays with this stream (the clone takes none, it would refuse
  // itself), and only this stream deletes a delete-on-close file.
  const EFileOpenMode mode = open_mode_ == EFileOpenMode::fom_open_always ? EFileOpenMode::fom_open_always
                                                                           : EFileOpenMode::fom_open_existing;
  const EFileShareMode share = share_mode_locks(share_mode_) ? EFileShareMode::share_allow_all : share_mode_;
  EFileFlagSet flags = flags_;
  // The file exists already, so there are no folders to create for it.
  flags.Exclude(EFileFlags::flag_delete_on_close).Exclude(EFileFlags::flag_force_directories);
  return std::make_unique<TZuvFileStream>(GetPath(), access_, share, mode, flags, io_timeout_);
}

bool TZuvFileStream::ChMod(uint32_t mode) {
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) == 0) return true;
  last_error_ = errno;
  return false;
}

std::string TZuvFileStream::GetBaseDir() { return TPath::ExtractDirectory(fq_path_, true); }

std::string TZuvFileStream::GetPath() {
  // Looked up from the descriptor on first need and kept for later calls.
  if (fq_path_.empty() && opened()) fq_path_ = TPath::GetFilenameByHandle(Handle());
  return fq_path_;
}

void TZuvFileStream::report_error(std::string_view app_info) {
  // Callers must set `last_error_` first: with 0 there nothing is raised.
  if (last_error_ == 0 || ignore_error_) return;
  std::string message = zuv::format("File \"%s\" encountered an error 0x%.8Xh - \"%s\"", GetPath(),
                                    static_cast<uint32_t>(last_error_), errno_text(last_error_));
  if (!app_info.empty()) {
    message += "\r\nApp. info: ";
    message.append(app_info);
  }
  throw EFileStreamError(message, last_error_);
}

// ---------------------------------------------------------------------------
// TZUVCachedFileStream

TZUVCachedFileStream::TZUVCachedFileStream(std::string_view file_name, EFileAccess access,
                                           EFileShareMode share_mode, EFileOpenMode open_mode, EFileFlagSet flags,
                                           uint32_t cache_size)
    : TZuvFileStream(file_name, access, share_mode, open_mode, flags, kStreamRetryMs) {
  // Without a file no block is allocated.
  if (!opened()) return;
  size_ = TZuvFileStream::GetSize();
  descriptor_position_ = 0;
  SetCapacity(cache_size);
}

TZUVCachedFileStream::~TZUVCachedFileStream() {
  set_ignore_error(true);
  try {
    // Done here because the base destructor calls its own Close, which knows nothing of the block.
    Flush();
  } catch (...) {
    // A destructor never raises.
    log_caught("TZUVCachedFileStream: the destructor's flush");
  }
}

// Throws, or gives false when errors are ignored, so callers can write `return fail(...)`.
bool TZUVCachedFileStream::fail(std::string_view hint) {
  report_error(hint);
  return false;
}

bool TZUVCachedFileStream::place_descriptor(int64_t position) {
  if (descriptor_position_ == position) return true;
  // -1 stands for an unknown position. It is set before the seek so that a failure forces a new
  // seek next time.
  descriptor_position_ = -1;
  if (TZuvFileStream::Seek(position, TSeekOrigin::soBeginning) != position) return false;
  descriptor_position_ = position;
  return true;
}

bool TZUVCachedFileStream::Flush() {
  if (!dirty_) return true;
  if (!place_descriptor(cache_position_)) return fail("write buffer failure");
  // The whole block goes out, also when the system takes it in pieces; until
  // then it stays dirty.
  uint32_t done = 0;
  while (done < cache_size_) {
    // The write may throw, and then nobody knows how far the descriptor got.
    descriptor_position_ = -1;
    const int64_t n = TZuvFileStream::Write(cache_.get() + done, cache_size_ - done);
    if (n <= 0) {
      // A write of 0 bytes sets no error of its own, and report_error stays silent without one.
      if (n == 0) set_last_error(EIO);
      return fail("write buffer failure");
    }
    done += static_cast<uint32_t>(n);
    descriptor_position_ = cache_position_ + done;
  }
  size_ = std::max(size_, cache_position_ + cache_size_);
  dirty_ = false;
  return true;
}

int64_t TZUVCachedFileStream::refill() {
  if (!Flush()) return -1;  // the dirty block is kept
  if (!place_descriptor(position_)) {
    fail("Read failure");
    return -1;
  }
  cache_position_ = position_;
  // The block is emptied before the read, so a failed read cannot leave old bytes posing as those
  // at the new position.
  cache_size_ = 0;
  cache_ptr_ = 0;
  descriptor_position_ = -1;
  const int64_t n = TZuvFileStream::Read(cache_.get(), capacity_);
  if (n < 0) return -1;
  descriptor_position_ = position_ + n;
  cache_size_ = static_cast<uint32_t>(n);
  // 0 means the end of the file.
  return n;
}

template <class Transfer>
int64_t TZUVCachedFileStream::transfer_direct(std::string_view hint, Transfer transfer) {
  // Moves data between the caller's buffer and the file without touching the block; the callers
  // flush or empty it beforehand.
  if (!place_descriptor(position_)) {
    fail(hint);
    return -1;
  }
  descriptor_position_ = -1;  // unknown while the transfer runs
  const int64_t n = transfer();
  if (n < 0) return -1;
  position_ += n;
  descriptor_position_ = position_;
  return n;
}

int64_t TZUVCachedFileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    const uint32_t avail = cache_size_ - cache_ptr_;
    if (avail == 0) {
      // With a 4096-byte block holding 100 unread bytes, a read of 5000 copies those 100 and
      // fetches the other 4900 directly.
      if (count >= capacity_) {
        // Changed bytes must reach the file before it is read directly. If that fails, bytes
        // already copied count as a short read rather than an error.
        if (!Flush()) return total > 0 ? total : -1;
        const int64_t n =
            transfer_direct("Read failure", [&] { return TZuvFileStream::Read(out + total, count); });
        if (n < 0) return total > 0 ? total : -1;
        return total + n;
      }
      const int64_t n = refill();
      if (n <= 0) return total > 0 || n == 0 ? total : -1;
      continue;
    }
    const uint32_t take = static_cast<uint32_t>(std::min<int64_t>(count, avail));
    std::memcpy(out + total, cache_.get() + cache_ptr_, take);
    position_ += take;
    cache_ptr_ += take;
    total += take;
    count -= take;
  }
  return total;
}

int64_t TZUVCachedFileStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    // A transfer of at least one block goes straight to the file when the
    // block holds nothing to write back (it is then emptied, so that it never
    // shows bytes older than the file's).
    if (position_ != cache_position_ + cache_ptr_ || cache_ptr_ == capacity_ || (!dirty_ && count >= capacity_)) {
      // Also reached when the caller's position no longer matches the block, after a direct read
      // or a seek outside it, and when the block is full.
      if (!Flush()) return total > 0 ? total : -1;  // the dirty block is kept
      cache_ptr_ = 0;
      cache_size_ = 0;
      // With a 4096-byte block holding 96 changed bytes, a write of 10000 first fills it with
      // 4000, flushes, then sends the remaining 6000 directly.
      if (count >= capacity_) {
        const int64_t n =
            transfer_direct("write buffer failure", [&] { return TZuvFileStream::Write(in + total, count); });
        if (n < 0) return total > 0 ? total : -1;
        // The empty block follows the position, so the next small write starts filling it there.
        cache_position_ = position_;
        size_ = std::max(size_, position_);
        return total + n;
      }
      cache_position_ = position_;
    }
    const uint32_t take = static_cast<uint32_t>(std::min<int64_t>(count, capacity_ - cache_ptr_));
    std::memcpy(cache_.get() + cache_ptr_, in + total, take);
    position_ += take;
    cache_ptr_ += take;
    total += take;
    count -= take;
    dirty_ = true;
    // Overwriting the middle of a loaded block must not cut off the valid bytes after it.
    cache_size_ = std::max(cache_size_, cache_ptr_);
  }
  size_ = std::max(size_, position_);
  return total;
}

int64_t TZUVCachedFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) target += position_;
  if (origin == TSeekOrigin::soEnd) target += GetSize();
  // A target before the start or past the end is moved to the nearest limit, so seeking leaves no
  // gap in the file.
  target = std::clamp<int64_t>(target, 0, GetSize());
  const int64_t in_block = target - cache_position_;
  // No file access happens here. For a block at 4096 with 1000 bytes, a seek to 4196 sets the
  // pointer to 100. A target outside sets it to the block's end, which makes the next Read refill
  // and the next Write start a new block.
  cache_ptr_ = in_block >= 0 && in_block <= cache_size_ ? static_cast<uint32_t>(in_block) : cache_size_;
  position_ = target;
  return target;
}

// The block may reach past the file's known end while its bytes are still unwritten.
int64_t TZUVCachedFileStream::GetSize() { return std::max(size_, cache_position_ + cache_size_); }

void TZUVCachedFileStream::SetSize(int64_t new_size) {
  Flush();
  TZuvFileStream::SetSize(new_size);
  size_ = new_size;
}

bool TZUVCachedFileStream::Close() {
  // When the flush fails the file stays open and the block stays dirty, so closing can be tried
  // again.
  if (!Flush()) return false;
  return TZuvFileStream::Close();
}

void TZUVCachedFileStream::SetCapacity(uint32_t capacity) {
  if (capacity == 0) capacity = kDefaultCapacity;
  if (capacity == capacity_ && cache_) return;
  if (!Flush()) return;  // keeps the old block with its bytes
  cache_position_ = position_;
  cache_size_ = 0;
  cache_ptr_ = 0;
  // The new block is allocated before the old one is freed and before `capacity_` changes, so a
  // failed allocation leaves block and capacity matching.
  cache_.reset(new uint8_t[capacity]);
  capacity_ = capacity;
}

}  // namespace zuv
