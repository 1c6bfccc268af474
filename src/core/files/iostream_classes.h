// File streams over POSIX descriptors.
//
// TZuvFileStream opens its file through TFile::Open (access, share and open
// modes, flags, retries) and keeps the last system error. Failed reads and
// writes raise EFileStreamError naming the file, the error and a hint, unless
// ignore_error is set (they then return -1). TZUVCachedFileStream puts one
// write-back block in front of the descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/files/path_types.h"
#include "core/platform/owned_fd.h"
#include "core/files/stream.h"

namespace zuv {

// A failure of a file stream: 'File "<path>" encountered an error 0x<code>h -
// "<system text>"', then CR LF, "App. info: " and the hint.
class EFileStreamError : public EStreamError {
public:
  EFileStreamError(const std::string& message, int error_code) : EStreamError(message), error_code_(error_code) {}
  int error_code() const noexcept { return error_code_; }

private:
  int error_code_;
};

// Changes the permission bits of an open file.
class IChMod {
public:
  virtual ~IChMod() = default;
  virtual bool ChMod(uint32_t mode) = 0;
};

// Opens a second, independent stream on the same file.
class IStreamClone {
public:
  virtual ~IStreamClone() = default;
  virtual std::unique_ptr<TStream> Clone() = 0;
};

// The path of a stream's file.
class IFileName {
public:
  virtual ~IFileName() = default;
  virtual std::string GetBaseDir() = 0;  // the folder, with a trailing "/"
  virtual std::string GetPath() = 0;
};

class TZuvFileStream : public TStream, public IChMod, public IStreamClone, public IFileName {
public:
  // Opens the file at once (through the base class's open_file). An open that
  // fails raises nothing: the stream is not opened() and last_error() says why.
  TZuvFileStream(std::string_view file_name, EFileAccess access, EFileShareMode share_mode,
                 EFileOpenMode open_mode, EFileFlagSet flags, uint32_t io_timeout_ms);
  // Closes the file (and deletes it with flag_delete_on_close); never raises.
  ~TZuvFileStream() override;

  // read_access, share_allow_all, fom_open_existing, 2000 ms.
  static std::unique_ptr<TZuvFileStream> CreateToRead(std::string_view file_name);
  // all_access, share_allow_readwrite (or share_deny), fom_create_always,
  // folders created, 2000 ms (0 with no_retry).
  static std::unique_ptr<TZuvFileStream> CreateToWrite(std::string_view file_name, bool allow_sharing,
                                                       bool no_retry);
  // all_access, share_deny, fom_create_always, folders created, 2000 ms; the
  // file is deleted when the stream closes with delete_on_close.
  static std::unique_ptr<TZuvFileStream> CreateTemporary(std::string_view file_name, bool delete_on_close);

  // (Re)opens the stream on file_name with the stream's modes; closes an open
  // file first. True when the file is open.
  virtual bool open_file(std::string_view file_name);
  // Closes the file now (deleting it with flag_delete_on_close). False when
  // the system reported a failure (in last_error()).
  virtual bool Close();

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // lseek; -1 on failure (never raises). Seeking past the end is allowed.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // The length from fstat (found by seeking when fstat fails).
  int64_t GetSize() override;
  // Reserves disk space for new_size bytes (fallocate with KEEP_SIZE); it does
  // NOT change the file's length. A refusal raises ("Set file size failure").
  void SetSize(int64_t new_size) override;
  // True when the size is already at least alloc_bytes; otherwise reserves the
  // space and answers whether the stream's size now equals alloc_bytes (a
  // plain stream keeps its length: false). Never raises.
  bool Preallocate(int64_t alloc_bytes);

  std::unique_ptr<TStream> Clone() override;
  bool ChMod(uint32_t mode) override;
  std::string GetBaseDir() override;
  std::string GetPath() override;

  // Raises EFileStreamError for last_error() with the hint, unless there is no
  // error or ignore_error() is set.
  void report_error(std::string_view app_info);

  uint64_t Handle() const { return fd_ ? static_cast<uint64_t>(fd_.get()) : kInvalidFileHandle; }
  bool opened() const { return fd_.valid(); }
  int32_t last_error() const { return last_error_; }
  bool delete_on_close() const { return flags_.Has(EFileFlags::flag_delete_on_close); }
  bool ignore_error() const { return ignore_error_; }
  void set_ignore_error(bool value) { ignore_error_ = value; }
  uint32_t io_timeout() const { return io_timeout_; }
  void set_io_timeout(uint32_t value) { io_timeout_ = value; }
  EFileAccess access() const { return access_; }
  EFileShareMode share_mode() const { return share_mode_; }
  EFileOpenMode open_mode() const { return open_mode_; }
  EFileFlagSet flags() const { return flags_; }

protected:
  int fd() const { return fd_.get(); }
  void set_last_error(int32_t code) { last_error_ = code; }

private:
  // One read(2) or write(2) by `call`, again after EINTR, and after EAGAIN
  // once the descriptor is ready for `ready_event` (POLLIN, POLLOUT) until
  // the I/O time-out has run out; a failure is reported with `failure`.
  template <class Call>
  int64_t transfer(Call call, short ready_event, std::string_view failure);

  TOwnedFd fd_;
  int32_t last_error_ = 0;
  std::string fq_path_;
  EFileAccess access_;
  EFileShareMode share_mode_;
  EFileOpenMode open_mode_;
  EFileFlagSet flags_;
  bool ignore_error_ = false;
  uint32_t io_timeout_;
};

// A file stream with one write-back block. Written bytes stay in the block
// until a flush point (a full block, a write away from the block, a refill, a
// transfer of at least one block, SetSize, a change of Capacity, Flush, Close,
// destruction). A flush that fails keeps the block dirty.
class TZUVCachedFileStream : public TZuvFileStream {
public:
  static constexpr uint32_t kDefaultCapacity = 33554432;  // 32 MiB

  // Opens with a 2000 ms retry time-out; cache_size 0 means kDefaultCapacity.
  TZUVCachedFileStream(std::string_view file_name, EFileAccess access, EFileShareMode share_mode,
                       EFileOpenMode open_mode, EFileFlagSet flags, uint32_t cache_size);
  // Flushes (failures are dropped silently: call Close to learn of them).
  ~TZUVCachedFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Moves the stream position only, clamped to [0, GetSize()].
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // The larger of the known length and the end of the block.
  int64_t GetSize() override;
  // Flushes, reserves the space, and takes new_size as the stream's size.
  void SetSize(int64_t new_size) override;

  // Writes a dirty block back; raises like a write (false with ignore_error).
  bool Flush();
  // Flushes, then closes; a failed flush raises (false with ignore_error) and
  // leaves the stream open with its block.
  bool Close() override;

  uint32_t Capacity() const { return capacity_; }
  // 0 means kDefaultCapacity; another size flushes and empties the block.
  void SetCapacity(uint32_t capacity);

private:
  // Moves the descriptor to `position` unless it is there already.
  bool place_descriptor(int64_t position);
  // Loads the block at the stream position; the count read, -1 on failure.
  int64_t refill();
  // Reports a failure through report_error; false when it did not raise.
  bool fail(std::string_view hint);
  // Runs `transfer`, a read or write of the file itself at the stream
  // position, and advances the position by the count it gives; -1 when the
  // descriptor cannot be placed (reported with `hint`) or the transfer fails.
  template <class Transfer>
  int64_t transfer_direct(std::string_view hint, Transfer transfer);

  int64_t position_ = 0;
  int64_t size_ = 0;
  std::unique_ptr<uint8_t[]> cache_;
  uint32_t capacity_ = 0;
  int64_t cache_position_ = 0;
  uint32_t cache_size_ = 0;
  uint32_t cache_ptr_ = 0;
  bool dirty_ = false;
  int64_t descriptor_position_ = -1;  // where the descriptor is; -1 unknown
};

}  // namespace zuv
