// Types shared by the path and file units: the path and argument exceptions,
// the attribute set of a file-system entry with its POSIX mode mapping, the
// modes with which files are opened, the rule sets of names, the results of
// access and file-system queries, and the results of write tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/text/exceptions.h"
#include "core/text/type_descriptors.h"

namespace zuv {

// The exception of the path units; carries an error code (0 unless set).
class EPathException : public EZuvException {
public:
  explicit EPathException(const std::string& message, int error_code = 0)
      : EZuvException(message), error_code_(error_code) {}
  int error_code() const noexcept { return error_code_; }

private:
  int error_code_;
};

// An argument outside the range an operation accepts.
class EInvalidArgument : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// ---------------------------------------------------------------------------
// File attributes

// The position of a member is its bit number in TFileAttributes.
enum class TFileAttribute : uint8_t {
  faNormal,  // regular file
  faDirectory,
  faSymLink,
  faHidden,
  faReadOnly,
  faOwnerRead,
  faOwnerWrite,
  faOwnerExecute,
  faGroupRead,
  faGroupWrite,
  faGroupExecute,
  faOthersRead,
  faOthersWrite,
  faOthersExecute,
  faNamedPipe,
  faCharacterDevice,
  faBlockDevice,
  faSocket,
  faWhiteout,
  faUserIDExecution,
  faGroupIDExecution,
  faStickyBit,
  faUnknown,
};

// What a file-system entry is and who may use it, stored in 32 bits.
struct TFileAttributes {
  uint32_t bits = 0;

  constexpr TFileAttributes() = default;
  constexpr TFileAttributes(std::initializer_list<TFileAttribute> members) {
    for (TFileAttribute a : members) bits |= bit(a);
  }

  static constexpr uint32_t bit(TFileAttribute a) { return uint32_t{1} << static_cast<unsigned>(a); }

  bool Has(TFileAttribute a) const { return (bits & bit(a)) != 0; }
  // Sets or clears one member. Setting one of the special types (named pipe,
  // character or block device, socket, whiteout) clears the regular-file and
  // directory members and the other special types.
  void Set(TFileAttribute a, bool value);
  bool empty() const { return bits == 0; }
  void clear() { bits = 0; }

  // Replaces the set by the members of a POSIX mode; with a name, adds
  // faHidden when it starts with "." and is neither "." nor starts with "..".
  void platform_set(uint32_t mode, const char* name = nullptr);
  // The POSIX mode: the type of the first type member present (pipe, char
  // device, directory, block device, regular, link, socket, whiteout) plus the
  // twelve permission and special bits.
  uint32_t platform_get() const;

  bool operator==(const TFileAttributes&) const = default;
};

bool attributes_is_file(TFileAttributes a);
bool attributes_is_directory(TFileAttributes a);
bool attributes_is_real_directory(TFileAttributes a);
// The nine permission members as mode bits 0..0777.
uint32_t attributes_to_mode(TFileAttributes a);
// Sets or clears the nine permission members from mode bits, leaving the rest.
void attributes_set_mode(TFileAttributes& a, uint32_t mode);
// The nine permission members as three octal digits ("644", "000").
std::string attributes_mode_text(TFileAttributes a);
// "file,normal,644" for a regular file of mode 0644.
std::string attributes_to_string(TFileAttributes a);

// ---------------------------------------------------------------------------
// Open modes

enum class EFileAccess : uint8_t {
  no_access,
  read_attr_access,
  read_access,
  write_attr_access,
  write_access,
  rw_attr_access,
  rw_access,
  all_access,
};

enum class EFileShareMode : uint8_t {
  share_deny,
  share_allow_read,
  share_allow_write,
  share_allow_readwrite,
  share_allow_all,
};

// Whether an opener with this share mode takes the file's exclusive lock
// (share_allow_readwrite and share_allow_all let every other opener in).
inline bool share_mode_locks(EFileShareMode mode) {
  return mode == EFileShareMode::share_deny || mode == EFileShareMode::share_allow_read ||
         mode == EFileShareMode::share_allow_write;
}

enum class EFileOpenMode : uint8_t {
  fom_create_always,
  fom_create_new,
  fom_open_always,
  fom_open_existing,
  fom_truncate_existing,
};

enum class EFileFlags : uint8_t {
  attr_archive,
  attr_encrypted,
  attr_hidden,
  attr_normal,
  attr_offline,
  attr_readonly,
  attr_system,
  attr_temporary,
  flag_force_directories,
  flag_backup_semantics,
  flag_delete_on_close,
  flag_no_buffering,
  flag_open_reparse_point,
  flag_overlapped,
  flag_posix_semantics,
  flag_random_access,
  flag_sequential_scan,
  flag_write_through,
};

// A set of EFileFlags: bit n is the n-th flag.
struct EFileFlagSet {
  uint32_t bits = 0;

  constexpr EFileFlagSet() = default;
  constexpr EFileFlagSet(std::initializer_list<EFileFlags> flags) {
    for (EFileFlags f : flags) bits |= bit(f);
  }
  static constexpr uint32_t bit(EFileFlags f) { return uint32_t{1} << static_cast<unsigned>(f); }
  constexpr bool Has(EFileFlags f) const { return (bits & bit(f)) != 0; }
  constexpr EFileFlagSet& Include(EFileFlags f) {
    bits |= bit(f);
    return *this;
  }
  constexpr EFileFlagSet& Exclude(EFileFlags f) {
    bits &= ~bit(f);
    return *this;
  }
  bool operator==(const EFileFlagSet&) const = default;
};

// How a stream opener shares its file with other openers.
enum class ESharePolicy : uint8_t {
  SHARE_WANT_EXCLUSIVITY,  // share_deny
  SHARE_ACCEPT_READERS,    // share_allow_read
  SHARE_ACCEPT_WRITERS,    // share_allow_all
};

// The value of a descriptor that is not open (TFile::Open's failure value).
inline constexpr uint64_t kInvalidFileHandle = 4294967295u;

// ---------------------------------------------------------------------------
// Names

// The rule set of a name.
enum class TPathCharset : uint8_t {
  pcsFileSystem,  // this file system's rules
  pcsDOS,         // 8.3 names (not made on this system)
  pcsISO9960_1,   // ISO 9660 level 1
  pcsISO9960_2,   // ISO 9660 level 2
  pcsJOLIET,
};
ZUV_DESCRIBE_ENUM(TPathCharset, "path.utils", pcsFileSystem, pcsDOS, pcsISO9960_1, pcsISO9960_2, pcsJOLIET)

// An argument that an operation refuses ('Invalid characters "/" (#47) in the
// file name at position 1').
class EArgumentException : public EInvalidArgument {
public:
  using EInvalidArgument::EInvalidArgument;
};

// The longest name this file system stores, in bytes.
inline constexpr int32_t kMaxNameBytes = 255;
// The longest path IsPathLengthValid accepts, in bytes.
inline constexpr int32_t kMaxPathLength = 4096;

// ---------------------------------------------------------------------------
// File-system queries

enum class EAccessCheckResult : uint8_t {
  access_check_invalid_path,
  access_check_path_too_long,
  access_check_file,
  access_check_directory,
  access_check_read,
  access_check_write,
  access_check_execute,
};
ZUV_DESCRIBE_ENUM(EAccessCheckResult, "path.utils", access_check_invalid_path, access_check_path_too_long,
                  access_check_file, access_check_directory, access_check_read, access_check_write,
                  access_check_execute)
using EAccessCheckResults = TEnumSet<EAccessCheckResult>;

// Whether the current user can create files in an existing folder, and
// what stands in the way.
enum class EFolderWriteCheck : uint8_t {
  folder_write_ok,
  folder_write_not_permitted,  // no write or search permission on the folder
  folder_write_read_only_fs,   // its file system is mounted read-only
  folder_write_not_a_folder,   // missing, or no folder
};

enum class TFileSystemAttribute : uint8_t {
  fsCaseSensitive,
  fsCasePreserving,
  fsLocal,
  fsNetwork,
  fsRemovable,
  fsSymLink,
};
ZUV_DESCRIBE_ENUM(TFileSystemAttribute, "path.utils", fsCaseSensitive, fsCasePreserving, fsLocal, fsNetwork,
                  fsRemovable, fsSymLink)
using TFileSystemAttributes = TEnumSet<TFileSystemAttribute>;

// ---------------------------------------------------------------------------
// Write tests (TPath::Touch, TPath::Touch_dl)

enum class ETouchResult : uint8_t {
  TOUCH_OK,
  TOUCH_DRIVE_NOT_MOUNTED,   // the volume cannot be examined (other than a denied permission)
  TOUCH_CANT_CREATE_FILE,    // the test file cannot be created, or examining the volume was refused
  TOUCH_CANT_WRITE_FILE,     // the test file cannot be opened for writing, written, reopened or moved
  TOUCH_INSUFFICIENT_SPACE,  // less free space than asked
  TOUCH_NEED_ELEVATION,      // never returned by these tests
};
ZUV_DESCRIBE_ENUM(ETouchResult, "path.utils", TOUCH_OK, TOUCH_DRIVE_NOT_MOUNTED, TOUCH_CANT_CREATE_FILE,
                  TOUCH_CANT_WRITE_FILE, TOUCH_INSUFFICIENT_SPACE, TOUCH_NEED_ELEVATION)

// Told of every failed attempt. `path` is the test file (or the download
// target) and may be changed; leaving `retry` true (as it comes) starts a new
// attempt: Touch then tests the folder of the changed path, Touch_dl the
// changed path itself.
class ITouchResultNotify {
public:
  virtual ~ITouchResultNotify() = default;
  virtual void touch_failed(std::string& path, ETouchResult result, bool& retry) = 0;
};

}  // namespace zuv
