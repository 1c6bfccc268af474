// Write tests of folders and download targets.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "core/files/iostream_classes.h"
#include "core/files/path_utils.h"
#include "core/files/platform_marshall.h"

namespace zuv {

namespace {

using enum ETouchResult;
using F = EFileFlags;

constexpr int64_t kMaxTestBytes = 4096;

// The spacing the test keeps between making its file and using it again (a
// delay of its own, not a wait for a state).
void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The free space of the volume that will hold `path`; TOUCH_OK when there is
// enough.
ETouchResult test_space(std::string_view path, int64_t min_size) {
  int64_t size = 0, free = 0;
  errno = 0;
  if (!TPath::GetVolumeStats(path, size, free)) return errno == EACCES ? TOUCH_CANT_CREATE_FILE : TOUCH_DRIVE_NOT_MOUNTED;
  return free < min_size ? TOUCH_INSUFFICIENT_SPACE : TOUCH_OK;
}

// An existing file opened for writing and closed again.
ETouchResult test_existing(std::string_view path) {
  TZuvFileStream s(path, EFileAccess::all_access, EFileShareMode::share_allow_read, EFileOpenMode::fom_open_existing,
                   EFileFlagSet{F::attr_normal}, 200);
  return s.opened() ? TOUCH_OK : TOUCH_CANT_WRITE_FILE;
}

// A test file that this call created: its path and its identity.
struct TTestFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Removes the test file, provided its name still holds the file this call
// created: what someone else put there in the meantime is left alone.
void delete_test_file(const TTestFile& file) {
  const TPlatformMarshall path = TPlatformMarshall::PathCreate(file.path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && st.st_dev == file.dev && st.st_ino == file.ino)
    TFile::Delete(file.path, 200);
}

// Creates `path` (and missing folders) and writes the test bytes. The file is
// created exclusively and never through a link: an entry that appeared at the
// name (a link planted there above all) makes the creation fail instead of
// being opened. A file that was created is removed again when the writing
// fails.
ETouchResult create_test_file(std::string_view path, int64_t min_size, TTestFile& created) {
  TZuvFileStream s(path, EFileAccess::all_access, EFileShareMode::share_allow_readwrite,
                   EFileOpenMode::fom_create_new, EFileFlagSet{F::flag_force_directories, F::flag_open_reparse_point},
                   0);
  struct stat st {};
  if (!s.opened() || ::fstat(static_cast<int>(s.Handle()), &st) != 0) return TOUCH_CANT_CREATE_FILE;
  created = {std::string(path), st.st_dev, st.st_ino};
  bool written = true;
  if (min_size > 0) {
    const std::vector<uint8_t> bytes(static_cast<size_t>(std::min(min_size, kMaxTestBytes)), 0x69);
    written = s.Write(bytes.data(), static_cast<int64_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
  }
  if (!s.Close()) written = false;
  if (!written) {
    delete_test_file(created);
    return TOUCH_CANT_WRITE_FILE;
  }
  return TOUCH_OK;
}

ETouchResult touch_attempt(const std::string& folder, std::string_view filename, int64_t min_size,
                           std::string& test_file) {
  bool existing;
  if (!filename.empty()) {
    test_file = TPath::Combine(folder, filename);
    existing = TPath::FileExists(test_file);
  } else if (TPath::FileExists(folder)) {
    test_file = folder;
    existing = true;
  } else {
    test_file = TPath::Combine(folder, "touch_" + TPath::GetRandomFileName(10));
    existing = false;
  }
  // The space is tested first whatever the test file is.
  ETouchResult r = test_space(test_file, min_size);
  if (r != TOUCH_OK) return r;
  if (existing) return test_existing(test_file);

  TTestFile created;
  r = create_test_file(test_file, min_size, created);
  if (r != TOUCH_OK) return r;
  pause_ms(200);
  {
    TZuvFileStream s(test_file, EFileAccess::rw_access, EFileShareMode::share_allow_readwrite,
                     EFileOpenMode::fom_open_existing, EFileFlagSet{}, 800);
    r = s.opened() ? TOUCH_OK : TOUCH_CANT_WRITE_FILE;
  }
  delete_test_file(created);
  return r;
}

ETouchResult touch_dl_attempt(const std::string& path, int64_t min_size) {
  const bool existing = TPath::FileExists(path);
  ETouchResult r = test_space(path, min_size);
  if (r != TOUCH_OK) return r;
  if (existing) return test_existing(path);

  // A name nobody can foresee: a link planted at a fixed ".part" name would
  // turn the test into a write over the file it leads to.
  TTestFile created;
  r = create_test_file(path + "." + TPath::GetRandomFileName(8) + ".part", min_size, created);
  if (r != TOUCH_OK) return r;
  pause_ms(50);
  if (TFile::Rename_err(created.path, path) != 0) {
    delete_test_file(created);
    return TOUCH_CANT_WRITE_FILE;
  }
  created.path = path;
  delete_test_file(created);
  return TOUCH_OK;
}

// Asks the notify object after a failed attempt; true for another attempt.
bool ask_retry(const std::shared_ptr<ITouchResultNotify>& notify, std::string& path, ETouchResult r) {
  if (r == TOUCH_OK || !notify) return false;
  bool retry = true;
  notify->touch_failed(path, r, retry);
  return retry;
}

}  // namespace

ETouchResult TPath::Touch(std::string& folder, std::string_view filename, int64_t min_size,
                          const std::shared_ptr<ITouchResultNotify>& notify) {
  for (;;) {
    std::string test_file;
    const ETouchResult r = touch_attempt(folder, filename, min_size, test_file);
    if (!ask_retry(notify, test_file, r)) return r;
    folder = TPath::ExtractDirectory(test_file, true);
  }
}

ETouchResult TPath::Touch_dl(std::string_view path, int64_t min_size,
                             const std::shared_ptr<ITouchResultNotify>& notify) {
  std::string target(path);
  for (;;) {
    const ETouchResult r = touch_dl_attempt(target, min_size);
    if (!ask_retry(notify, target, r)) return r;
  }
}

}  // namespace zuv
