// Whole-file writer that never leaves a half-written file behind.
//
// The bytes go to a new temporary file in the target's folder; commit() makes
// them durable (fsync), closes the file and renames it over the target in one
// step, so a reader sees either the old file or the new one, never a mix, and
// the old file stays as it was until the new one is complete. Without a commit
// (an exception, an early return, abort()) the temporary file is removed.
//
//   TAtomicFileWriter writer(path);
//   writer.write(header);
//   writer.write(body);
//   writer.commit();
//
// The temporary file is created close-on-exec with a unique name
// (".<name>.<random>.tmp"), with the mode of a normal new file (0666 less the
// umask), or with the mode of the file it replaces. When the target is a
// symbolic link, the file it points to is replaced and the link is kept.
//
// One owner uses a writer at a time; it holds no lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zuv {

class TAtomicFileWriter {
public:
  // Creates the temporary file next to `target`; with `force_directories` the
  // missing folders of the target are created first. Raises EOSError naming
  // the failed call ("mkdir", "open", "fstat"...), with the path. With a
  // `mode`, the new file gets exactly those permission bits (set before the
  // first byte is written), whatever the replaced file or the umask say.
  explicit TAtomicFileWriter(std::string_view target, bool force_directories = false,
                             std::optional<mode_t> mode = std::nullopt);
  // Removes the temporary file unless commit() succeeded.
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

  // fsync, close, then rename over the target (the old file is never removed
  // first). Raises EOSError naming the failed call; the temporary file is then
  // removed and the target left as it was.
  void commit();
  // Closes and removes the temporary file; the target is left as it was.
  // Does nothing after commit() or a previous abort().
  void abort() noexcept;

  // The file that commit() replaces (a link's destination when the target
  // given was a symbolic link).
  const std::string& target() const { return target_; }
  const std::string& temp_path() const { return temp_path_; }
  // True from construction until commit() or abort().
  bool is_open() const { return fd_ >= 0; }

  // Writes `bytes` as the whole content of `target`; raises like the members.
  static void save(std::string_view target, std::string_view bytes, bool force_directories = false,
                   std::optional<mode_t> mode = std::nullopt);
  // The same, answering false instead of raising (nothing changed then).
  static bool try_save(std::string_view target, std::string_view bytes,
                       bool force_directories = false,
                       std::optional<mode_t> mode = std::nullopt) noexcept;

private:
  void fail_on_write(int error_code);

  std::string target_;
  std::string temp_path_;
  int fd_ = -1;
  int write_error_ = 0;  // errno of a failed write, 0 while none failed
};

}  // namespace zuv
