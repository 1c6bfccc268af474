// Whole-file writer that never leaves a half-written file behind.
//
// The bytes go to a new unnamed file in the target's folder (O_TMPFILE).
// commit() gives it its final mode (and times, when set), makes it durable
// (fsync), links it under a temporary name and renames it over the target in
// one step, so a reader sees either the old file or the new one, never a mix,
// and the old file stays as it was until the new one is complete. A writer
// that ends without a commit (an exception, an early return, abort(), even
// SIGKILL) leaves nothing beside the target.
//
//   TAtomicFileWriter writer(path);
//   writer.write(header);
//   writer.write(body);
//   writer.commit();
//
// Where the file system refuses unnamed files, the bytes go to a named
// temporary file (".<name>.<random>.tmp", created exclusively) instead; it is
// removed when no commit happens, but a killed writer leaves it behind.
//
// Modes: while it is written, nobody else can open the new file (it has no
// name, or a name with mode 0600). Its final mode is set by descriptor just
// before it is linked or renamed into place: the caller's `mode`, else that
// of the regular file it replaces, else that of a new file (0666 less the
// umask; 0600 in the program's private tree, TPath::InPrivateTree). Folders
// made for it are 0777 less the umask (0700 in the private tree).
//
// Links: the target's folder is opened once and used by descriptor. A target
// that is a symbolic link is followed link by link, by descriptor: the file it
// leads to is replaced and the link kept. A link owned by another user (not
// root) in a folder that others may write (sticky or world-writable) is
// refused with EACCES, so that nobody can plant a link that turns a save into
// a write over another of the user's files. A link that leads nowhere is
// replaced itself.
//
// Every descriptor is close-on-exec. One owner uses a writer at a time; it
// holds no lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/owned_fd.h"
#include "core/platform/result.h"

namespace zuv {

class TAtomicFileWriter {
public:
  // Opens the target's folder and creates the new file there; with
  // `force_directories` the missing folders of the target are created first.
  // Raises EOSError naming the failed call ("mkdir", "open", "fstat"...), with
  // the path. With a `mode`, the new file gets exactly those permission bits,
  // whatever the replaced file or the umask say (a commit that cannot set
  // them fails).
  explicit TAtomicFileWriter(std::string_view target, bool force_directories = false,
                             std::optional<mode_t> mode = std::nullopt);
  // Removes the new file unless commit() succeeded.
  ~TAtomicFileWriter();

  TAtomicFileWriter(TAtomicFileWriter&& other) noexcept;
  TAtomicFileWriter& operator=(TAtomicFileWriter&& other) noexcept;
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

  // Appends all of `size` bytes, looping over partial writes. A failed write
  // raises EOSError("write") and the writer can then only be aborted: a later
  // commit() raises the same error.
  void write(const void* data, size_t size);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }

  // The permission bits the file gets at commit(), instead of those chosen
  // at construction (where the file system keeps modes).
  void set_mode(mode_t mode);
  // The access and modification times the file gets at commit(), after the
  // last write (where the file system takes them).
  void set_times(const timespec& accessed, const timespec& modified);

  // Final mode (and times), fsync, a temporary name, rename over the target
  // (the old file is never removed first). Raises EOSError naming the failed
  // call; the new file is then removed and the target left as it was.
  void commit();
  // Closes and removes the new file; the target is left as it was. Does
  // nothing after commit() or a previous abort().
  void abort() noexcept;

  // The file that commit() replaces (where the links lead when the target
  // given was a symbolic link), for messages.
  const std::string& target() const { return target_; }
  // The path of the named temporary file; empty while the file has no name.
  const std::string& temp_path() const { return temp_path_; }
  // True from construction until commit() or abort().
  bool is_open() const { return fd_.valid(); }

  // Writes `bytes` as the whole content of `target`; raises like the members.
  static void save(std::string_view target, std::string_view bytes, bool force_directories = false,
                   std::optional<mode_t> mode = std::nullopt);
  // The same, answering a failure instead of raising (nothing changed then);
  // its reason is the EOSError's text: the call, errno, its text and the path.
  [[nodiscard]] static TResult try_save(std::string_view target, std::string_view bytes,
                       bool force_directories = false,
                       std::optional<mode_t> mode = std::nullopt) noexcept;

  // For tests only, changed while no writer runs: behave as on a file system
  // that refuses unnamed files, and a call at the end of every successful
  // commit() (given target()).
  struct TTestHooks {
    bool refuse_unnamed_files = false;
    std::function<void(const std::string& target)> after_commit;
  };
  static TTestHooks& test_hooks();

private:
  void resolve_target(const std::string& given);
  void create_file();
  std::string temp_name() const;
  void fail_on_write(int error_code);
  [[noreturn]] void fail_commit(const char* call, int error_code, const std::string& path);
  // Closes what is open and removes the temporary name if there is one.
  void release() noexcept;

  std::string target_;
  std::string temp_path_;
  std::string folder_path_;  // the resolved folder, for messages
  std::string name_;         // the target's name in dir_fd_
  std::string temp_name_;    // the temporary name in dir_fd_, while it exists
  TOwnedFd dir_fd_;          // the target's folder (O_PATH)
  TOwnedFd fd_;
  int write_error_ = 0;  // errno of a failed write, 0 while none failed
  mode_t mode_ = 0600;
  bool exact_mode_ = false;  // the caller named the mode
  bool has_times_ = false;
  timespec times_[2] = {};
};

}  // namespace zuv
