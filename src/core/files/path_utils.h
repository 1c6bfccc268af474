// Paths and files.
//
// TPath: operations on path texts (joining, splitting, extensions,
// relativising), the expansion of "~" and relative paths, the existence tests
// and attributes, the resolution of "%NAME%" references, known folders and
// file searches, valid and generated names, file-system queries (access,
// times, volumes), DVD / Blu-ray folder recognition and write tests. TFile:
// opening descriptors with share modes (emulated with flock), file streams,
// delete with retries, rename, copy, and whole-file readers and writers.
//
// Paths are POSIX paths in UTF-8; the only separator is "/". Every path handed
// to the system goes through TPlatformMarshall::Build_Path (expanded, refused
// at 4096 bytes or more). Names are UTF-8; a name on this system holds at most
// 255 bytes, and names are never cut inside a character.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/path_known_folders.h"
#include "core/files/path_types.h"
#include "core/files/path_types_info.h"
#include "core/platform/environment_snapshot.h"
#include "core/platform/result.h"
#include "core/files/stream.h"

namespace zuv {

enum class TPathType : uint8_t { pptRelative, pptAbsolute };

// ---------------------------------------------------------------------------
// Environment snapshot, user database, expansion

// One entry of the user database.
struct TUserInfos {
  std::string name;
  std::string access_class;  // not filled
  std::string password;
  double password_change_time = 0;     // not filled
  double account_expiration_time = 0;  // not filled
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string gecos;
  std::string home_dir;
  std::string shell;
};

// Looks a user up by name; an empty name stands for the login user. False for
// an unknown user or a failed lookup.
bool get_user_infos(std::string_view name, TUserInfos& infos);

// TPath::Expand (an "smb://" address stays as it is).
std::string expand_user_path(std::string_view path);
// The same rules without the "smb://" case.
std::string expand_user_path_utf8(std::string_view path);

// The known folders that the environment and "%NAME%" references need. The
// default resolver is the known-folder unit's (create_known_folder_resolver),
// so every program that resolves references links that unit.
class IKnownFolderResolver {
public:
  virtual ~IKnownFolderResolver() = default;
  // KF_USER_ROOT: the user's home folder.
  virtual std::string UserRoot() = 0;
  // KF_USER_APPDATA: the user's application-data folder.
  virtual std::string UserAppData() = 0;
  // The folder of a known-folder name ("KF_USER_DOCUMENTS"); false when the
  // name is not one.
  virtual bool FolderOfName(std::string_view name, std::string& folder) = 0;
};
// A new resolver answering from TPath::GetSpecialFolderName and the known
// folders' names (defined in path_utils_known_folders.cpp).
std::shared_ptr<IKnownFolderResolver> create_known_folder_resolver();
// Replaces the resolver (tests, other shells); null restores the default.
void set_known_folder_resolver(std::shared_ptr<IKnownFolderResolver> resolver);
std::shared_ptr<IKnownFolderResolver> known_folder_resolver();

// ---------------------------------------------------------------------------
// TPath

struct TPath {
  // Character and type tests.
  static bool IsWildcardChar(char c) { return c == '*' || c == '?'; }
  static bool IsPathSeparatorChar(char c) { return c == '/'; }
  static bool IsPathOrVolumeSeparatorChar(char c) { return c == '/'; }
  // Absolute when the first character is "/" or "~".
  static TPathType GetPathType(std::string_view path);
  static bool IsPathAbsolute(std::string_view path) { return GetPathType(path) == TPathType::pptAbsolute; }
  static bool IsPathRelative(std::string_view path) { return GetPathType(path) == TPathType::pptRelative; }
  // "/" for an absolute path, else empty.
  static std::string ExtractRoot(std::string_view path);
  static bool IsNetworkPath(std::string_view) { return false; }
  static bool IsExtendedPrefixed(std::string_view) { return false; }
  static bool contain_wildcard(std::string_view path);

  // Separators and normalisation.
  static std::string IncludeTrailingPathDelimiter(std::string_view path);
  static std::string ExcludeTrailingPathDelimiter(std::string_view path);
  // Folds runs of "/" and resolves "./" and "../" steps after a "/".
  static std::string RemoveDirReferences(std::string_view path);
  // Removes blanks around the separators (' a / b /c ' → ' a/b/c').
  static std::string TrimNames(std::string_view path);
  static int32_t GetPathDepht(std::string_view path);

  // Joining. Path2 alone when it is absolute or Path1 is empty; Path1 alone
  // when Path2 is empty. check_multipath: a ":"-separated Path2 is a list of
  // candidates, the first non-empty result wins. verify_exist: the result must
  // exist (a folder or a file), else it is empty.
  static std::string Combine(std::string_view path1, std::string_view path2, bool verify_exist = false,
                             bool check_multipath = false);
  // Joins the two, then appends file_name after a "/"; verify_exist asks for
  // an existing regular file.
  static std::string Combine(std::string_view path1, std::string_view path2, std::string_view file_name,
                             bool verify_exist = false, bool check_multipath = false);
  // (A literal file name must not be taken for the Boolean of the form above.)
  static std::string Combine(std::string_view path1, std::string_view path2, const char* file_name,
                             bool verify_exist = false, bool check_multipath = false) {
    return Combine(path1, path2, std::string_view(file_name), verify_exist, check_multipath);
  }
  // True and `combined` set when the join names an existing regular file.
  static bool TryCombine(std::string_view path1, std::string_view path2, std::string& combined);
  static std::string CombineDirectories(const std::vector<std::string>& elements, TPathType prefix);

  // Splitting and extracting.
  static std::vector<std::string> SplitDirectories(std::string_view path);
  // Appends the elements of path to `list` ("." dropped, ".." removing the
  // last element when there is one that is not ".."); returns the path type.
  static TPathType SplitDirectories(std::string_view path, std::vector<std::string>& list);
  static std::vector<std::string> SplitSearchPath(std::string_view search_path);
  static std::vector<std::string> SplitPathList(std::string_view path_list);
  // Splits at the last "/"; a ":" in the name part raises EPathException. An
  // empty path leaves the outputs untouched.
  static TPathType Split(std::string_view path, std::string& directory, std::string& file_name,
                         bool include_path_separator);
  static TPathType Split(std::string_view path, std::string& directory, std::string& file_name_without_extension,
                         std::string& extension, bool include_path_separator, bool last_dot);
  static std::string ExtractDirectory(std::string_view path, bool with_delimiter);
  static std::string ExtractFileName(std::string_view path);
  static void ExtractDirectoryAndFileName(std::string_view path, std::string& directory, std::string& file_name,
                                          bool with_delimiter);
  static std::string ExtractExtension(std::string_view path, bool no_dot = false, bool last_dot = true);
  static std::string ExtractFileNameNoExtension(std::string_view path, bool remove_last_extension_only = true);

  // Changing parts.
  static std::string ChangeExtension(std::string_view path, std::string_view new_ext, bool last_dot = true);
  static std::string ChangeFileName(std::string_view path, std::string_view new_name, bool last_dot = true);
  static std::string PrefixFileName(std::string_view fq_path, std::string_view prefix);
  static std::string PostfixFileName(std::string_view fq_path, std::string_view postfix, bool right_most_dot = true);

  // Comparing (byte order, case-sensitive).
  static int32_t CompareName(std::string_view fn1, std::string_view fn2);
  static bool SameName(std::string_view fn1, std::string_view fn2) { return CompareName(fn1, fn2) == 0; }
  static int32_t CompareExtension(std::string_view fn1, std::string_view fn2);
  static bool SameExtension(std::string_view fn1, std::string_view fn2) { return CompareExtension(fn1, fn2) == 0; }
  static bool IsInPathList(std::string_view path_name, const std::vector<std::string>& list);
  // path2 relative to the folder path1 ('/a/b', '/a/c/d' → '../c/d').
  static std::string Relativise(std::string_view path1, std::string_view path2);

  // Quoting.
  static std::string QuoteParameter(std::string_view param);
  static std::string AsCommandLine(std::string_view path);

  // The absolute, normalised form: "~/" under the home folder, "~name" under
  // that user's home folder (EPathException 'Unknown username "name"' when
  // there is none), relative paths under the current folder.
  static std::string Expand(std::string_view path);

  // Existence tests and attributes; a missing entry gives the empty set or false.
  static TFileAttributes GetAttributes(std::string_view path, bool follow_link = true,
                                       bool search_group_attr = false);
  static bool SetAttributes(std::string_view path, TFileAttributes attr, bool follow_link = true);
  static bool PathExists(std::string_view path, bool follow_link = true);
  static bool FileExists(std::string_view path, bool follow_link = true);
  static bool DirExists(std::string_view path, bool follow_link = true);

  // A leading "~" or "~name" and "%NAME%" references resolved from the
  // environment (and known-folder names with include_kf_constants). Unknown
  // names, a lone "%" and a "~name" of an unknown user stay as written.
  static std::string ResolveEnvVarReferences(std::string_view path, bool include_kf_constants = true);

  // Creates every missing folder; true when the folder exists afterwards. A
  // folder directly under the root or a bare relative name is never created.
  // Folders made in the private tree are 0700, others 0777 less the umask.
  static bool ForceDirectories(std::string_view path);
  // Whether `path` is the program's own tree in the user's home, "~/.ZUV",
  // or lies in it. The tree lists every video the user converts: the folders
  // made in it are 0700 and the files it gets 0600.
  static bool InPrivateTree(std::string_view path);
  // The permission bits of a new folder or file at `path` before the umask:
  // 0700 and 0600 in the private tree, else 0777 and 0666.
  static mode_t NewFolderMode(std::string_view path) { return InPrivateTree(path) ? 0700 : 0777; }
  static mode_t NewFileMode(std::string_view path) { return InPrivateTree(path) ? 0600 : 0666; }
  static bool ForceFilePath(std::string_view path) { return ForceDirectories(ExtractDirectory(path, false)); }
  // The size from stat (links followed); 0 when it cannot be read.
  static int64_t GetFileSize(std::string_view path);
  static bool GetFileSize(std::string_view path, int64_t& file_size);
  // The path of an open descriptor; empty when it cannot be found.
  static std::string GetFilenameByHandle(uint64_t handle);

  // --- Known folders and file searches

  // The folder's path (no trailing "/" except for KF_ROOT and KF_EXECUTABLE);
  // empty when it cannot be found. Never raises. KF_USER_ROOT is the home
  // folder of the environment, else of the user database (which then becomes
  // the environment snapshot's home).
  static std::string GetSpecialFolderName(Tknown_folder folder);
  static std::string GetSpecialFolderPath(Tknown_folder folder) { return GetSpecialFolderName(folder); }
  // The search path cut at every ":", empty pieces kept.
  static std::vector<std::string> GetEnvironmentSearchPathes();
  // The user's trash ($XDG_DATA_HOME/Trash, created when missing); there is
  // no trash of the whole system, so User = false gives the empty text.
  // `volume` does not change the result.
  static std::string GetTrashFolder(bool user, std::string_view volume = {});

  // The folder joined with sub_path (and file_name). KF_SEARCH_PATH searches
  // the search path for the name. verify_exist: the result must exist (a
  // folder or file for two parts, a regular file for three); check_multipath:
  // a ":"-separated sub_path is a list of candidates.
  static std::string Combine(Tknown_folder folder, std::string_view sub_path, bool verify_exist = false,
                             bool check_multipath = false);
  static std::string Combine(Tknown_folder folder, std::string_view sub_path, std::string_view file_name,
                             bool verify_exist = false, bool check_multipath = false);
  static std::string Combine(Tknown_folder folder, std::string_view sub_path, const char* file_name,
                             bool verify_exist = false, bool check_multipath = false) {
    return Combine(folder, sub_path, std::string_view(file_name), verify_exist, check_multipath);
  }
  // The first existing join over the folders of the set, in enumeration order.
  static std::string Combine(Tknown_folder_set folders, std::string_view sub_path, bool check_multipath = false);
  static std::string Combine(Tknown_folder_set folders, std::string_view sub_path, std::string_view file_name,
                             bool check_multipath = false);
  static std::string Combine(Tknown_folder_set folders, std::string_view sub_path, const char* file_name,
                             bool check_multipath = false) {
    return Combine(folders, sub_path, std::string_view(file_name), check_multipath);
  }
  static std::string Combine(Tknown_folder_set folders, const std::vector<std::string>& sub_pathes);

  // The first existing file_name in the list's folders (and their sub paths).
  static bool TryCombine(const std::vector<TKnownFolderWithSubPathes>& list, std::string_view file_name,
                         std::string& combined);
  // Every hit, expanded, in list order (":"-separated sub paths are lists).
  static std::vector<std::string> TryCombineAll(const std::vector<TKnownFolderWithSubPathes>& list,
                                                std::string_view file_name);
  // Finds a file: a relative name that exists is expanded; otherwise the
  // folders of dir_list are tried in order (an absolute name only with
  // search_absolute, by its file name). The hit replaces file_name.
  static bool FindFile(std::string& file_name, const std::vector<std::string>& dir_list, bool search_absolute);

  // The canonical path of file_name (realpath, against the current folder),
  // else the first regular file of that name in the search path.
  static std::string Resolve(std::string_view file_name);
  // The same with a ":"-separated folder list.
  static std::string Resolve(std::string_view file_name, std::string_view search_path);
  // The same with subdir appended to every folder of the list.
  static std::string Resolve(std::string_view file_name, std::string_view subdir, std::string_view search_path);
  // A regular file: realpath of file_name, else the first folder of the list
  // holding it; empty when none does.
  static std::string Resolve(std::string_view file_name, const std::vector<std::string>& other_dirs);
  // As above, except that a successful realpath is taken whatever it names.
  static std::string Resolve(std::string_view file_name, std::initializer_list<std::string_view> other_dirs);

  // --- Valid names and generated names

  // Characters: invalid in paths are '"', '*', '<', '>', '?', '|' and the
  // control characters (codes below 32, DEL and U+0080 to U+009F); names
  // also exclude '/' and ':'.
  static bool IsValidPathNameChar(char32_t c);
  static bool IsValidDirNameChar(char32_t c);
  static bool IsValidFileNameChar(char32_t c) { return IsValidDirNameChar(c); }
  static bool HasValidPathChars(std::string_view path, bool allow_wildcards);
  static bool HasValidFileNameChars(std::string_view file_name, bool allow_wildcards);
  // At most kMaxPathLength bytes.
  static bool IsPathLengthValid(std::string_view path);
  // EPathException "Path is too long (actual N, max 4096)".
  static void CheckPathLength(std::string_view path);
  // EArgumentException 'Invalid characters "*" (#42) in the path at position
  // 0' at the first rejected character (positions count characters from 0).
  static void CheckPath(std::string_view path, bool allow_wildcards);
  static void CheckFileName(std::string_view file_name, bool allow_wildcards);

  // A name that the rule set accepts. pcsFileSystem: invalid characters are
  // replaced by alt_char, or dropped when it is 0; the name stops before the
  // character that would take it beyond max_length bytes (when max_length is
  // 1 or more) and never exceeds kMaxNameBytes. ISO levels and Joliet make
  // their own names (upper case, "_", short names with a 4-digit hash).
  // pcsDOS raises EAssertionFailed. `changed` is only ever set to true.
  static std::string MakeValidName(std::string_view file_name, bool dir, bool& changed, TPathCharset charset,
                                   char32_t alt_char = 0, int32_t max_length = 0);
  static std::string MakeValidName(std::string_view file_name, bool dir, TPathCharset charset,
                                   char32_t alt_char = 0, int32_t max_length = 0);
  // Every element made valid (folders as folders, the last as a file, at most
  // 250 bytes each); "." and ".." resolved. `changed` is cleared first.
  static std::string MakeValidPath(std::string_view path, bool& changed, TPathCharset charset);
  static std::string MakeValidPath(std::string_view path, TPathCharset charset);
  // The look-alike of a character that names or shells treat specially
  // (full-width forms, or the small forms where they exist).
  static char32_t HomoglyphForFileName(char32_t c, bool full_width);
  // Every character replaced by its look-alike; at most max_length bytes when
  // that is above 0, never more than kMaxNameBytes.
  static std::string MakeValidFileNameOnly(std::string_view source, int32_t max_length, bool full_width);

  // The next free name: "clip.mkv" → "clip(1).mkv", "clip(7).mkv" →
  // "clip(8).mkv", counting up while the name is taken. Only the file name is
  // numbered. Unless new_filename_can_exist, the returned name is reserved by
  // creating it empty (exclusively), so two callers never get the same name;
  // with new_filename_can_exist the first candidate is returned untested.
  static std::string SuggestNewFileName(std::string_view path, bool new_filename_can_exist = false);
  // name_len characters of "A".."Z", "0".."9", "a".."z".
  static std::string GetRandomFileName(int32_t name_len);
  // A new file prefix + 6 random characters in custom_folder (else the
  // temporary folder), made by mkstemp with mode 0600 (0700 with can_exec).
  // With delete_file only a free name is returned: prefix + 6 random
  // characters inside a new folder of that name (mkdtemp, mode 0700), so
  // that nobody else can take it; the caller removes that folder when done.
  // Empty on failure.
  static std::string GetTempFileName(std::string_view prefix, bool delete_file = false,
                                     std::string_view custom_folder = {}, bool can_exec = false);
  static std::string GetTempDirectory();

  // --- File-system queries

  static bool GetInfos(std::string_view path, TPathInformation& rec, ENodeInfos req_infos, bool follow_link);
  // Not available on this system: raises EAssertionFailed "ToDo".
  static bool VolExists(std::string_view path, bool follow_link);
  static bool FileIsReadable(std::string_view path);
  // The current user's access and the entry's type: a regular file or a
  // character device is a file, a directory a directory, anything else
  // neither. Empty for a missing path; [access_check_path_too_long] for a
  // path of 4096 bytes or more.
  static EAccessCheckResults CheckAccess(std::string_view path);
  // What a file created in the folder needs: a file system not mounted
  // read-only (statvfs's ST_RDONLY) and write and search permission for the
  // current user (access with W_OK | X_OK), tried in that order; the first
  // that fails is the answer.
  static EFolderWriteCheck CheckFolderWrite(std::string_view path);

  static std::string GetSymlinkTarget(std::string_view path);
  // One level of link followed, a relative target taken from the link's
  // folder; not a link: the path itself (Resolve for a relative one).
  static std::string GetTarget(std::string_view path);

  // Times: creation is the birth time (the modification time where the file
  // system keeps none). False (outputs untouched) when the entry cannot be
  // examined.
  static bool GetDateTimeInfo(std::string_view path, TDateTime& creation_time, TDateTime& last_access_time,
                              TDateTime& last_write_time, TDateTime& last_change_time, bool use_local_time_zone,
                              bool follow_link);
  static TDateTime CreationTime(std::string_view path, bool local_tz = true, bool follow_link = true);
  static TDateTime LastAccessTime(std::string_view path, bool local_tz = true, bool follow_link = true);
  static TDateTime LastWriteTime(std::string_view path, bool local_tz = true, bool follow_link = true);
  static TDateTime LastChangeTime(std::string_view path, bool local_tz = true, bool follow_link = true);
  // The creation time, local, links followed; 0 when it cannot be read.
  static TDateTime GetDate(std::string_view path);
  // Sets the access and modification times that are given (null: unchanged).
  // This system cannot set a creation or status-change time: those are
  // ignored, and a call that gives neither an access nor a modification
  // time changes nothing and answers false. Links are followed either way.
  static bool SetDateTimeInfo(std::string_view path, const TDateTime* creation_time,
                              const TDateTime* last_access_time, const TDateTime* last_write_time,
                              const TDateTime* last_change_time, bool use_local_time_zone, bool follow_link);
  static bool SetDateTimeInfo(uint64_t handle, const TDateTime* creation_time, const TDateTime* last_access_time,
                              const TDateTime* last_write_time, const TDateTime* last_change_time,
                              bool use_local_time_zone);
  // The times of infos that are in its Available set (local time).
  static bool SetDateTimeInfo(uint64_t handle, const TPathInformation& infos);
  static bool SetDateTimeInfo(const TPathInformation& infos);
  // Would set the creation time only, which this system cannot: false.
  static bool SetDate(std::string_view path, TDateTime new_date);

  // The volume of the nearest existing folder of the path ("/" for a path
  // without one): its size and the space the calling user may use.
  static bool GetVolumeStats(std::string_view path, int64_t& disc_size, int64_t& disc_free);
  static int64_t GetVolumeSize(std::string_view path);  // -1 on failure
  static int64_t GetVolumeFree(std::string_view path);  // -1 on failure
  // The low 32 bits of the file-system identifier; 0 on failure.
  static uint32_t GetVolumeSerialNumber(std::string_view path);
  // The label of the device the path's volume is mounted from; empty when it
  // has none.
  static std::string GetVolumeName(std::string_view path);
  // What the path's file system supports; empty for a missing path.
  static TFileSystemAttributes GetFsAttributes(std::string_view path);
  static TFileSystemAttributes GetFsAttributes(TPathCharset fs_type);
  // The largest file the file system of the path's nearest existing folder
  // holds, in bytes (4 GiB less one byte on FAT); 0 when it sets no limit
  // we know of, or the folder cannot be examined.
  static int64_t GetLargestFileSize(std::string_view path);

  // --- DVD and Blu-ray folders

  // "VIDEO_TS" or "VTS_nn_k" (n, k number characters) with ".VOB", ".IFO"
  // or ".BUP", case-sensitive.
  static bool IsDVDVideoFile(std::string_view path);
  // Five digits, ".", then "CPI" or "clpi".
  static bool IsClipInformationFile(std::string_view path);
  // "VTS_12_3.VOB" → 12, 3; "VIDEO_TS.VOB" → 0, 0.
  static bool DVDGetVobTitlesetNumber(std::string_view path, int32_t& ts_number, int32_t& ts_index);
  // The VOB files of the title set a VOB belongs to.
  static bool DVDGetVobSet(std::string_view path, std::vector<std::string>& titleset_list);
  // The VOB files of title set ts_number of the DVD folder dvd_path.
  static bool DVDBuildVobSet(std::string_view dvd_path, int32_t ts_number, std::vector<std::string>& vob_list);
  // Whether the path lies in a DVD (Blu-ray) folder, and its root. A
  // Blu-ray image (".iso" above 8 GiB) is its own root.
  static bool IsDVDPathLikely(std::string_view any_path, std::string& dvd_root);
  static bool IsBDPathLikely(std::string_view any_path, std::string& bd_root);

  // --- Write tests

  // Tests that `folder` can be written: the free space (at least min_size
  // bytes), then a test file — `filename` in the folder when given (an existing
  // one is only opened for writing and kept), `folder` itself when it names an
  // existing file and no filename is given, else a new "touch_" file with a
  // random name — is created (exclusively, never through a link), filled with
  // min(min_size, 4096) bytes, reopened and removed. Missing folders on the
  // way are created and stay. `folder` is changed by a notify object's
  // retries.
  static ETouchResult Touch(std::string& folder, std::string_view filename, int64_t min_size,
                            const std::shared_ptr<ITouchResultNotify>& notify = nullptr);

  // Tests that a download target can be written: the free space, then an
  // existing target is opened for writing and kept; a new one is tried through
  // "<path>.<random>.part", filled, moved onto the target and removed again.
  // Test files are created exclusively, never through a link, and only the
  // file the test created is removed.
  static ETouchResult Touch_dl(std::string_view path, int64_t min_size,
                               const std::shared_ptr<ITouchResultNotify>& notify = nullptr);
};

// ---------------------------------------------------------------------------
// TFile

// The text readers and writers take an EStreamEncoding: esDetect lets a reader
// pick the encoding from a byte-order mark (UTF-8, UTF-16 LE or BE; the mark is
// skipped) and take UTF-8 without one; a given encoding skips its own mark; a
// writer given esDetect writes UTF-8.

struct TFile {
  // Opens a descriptor. Raises EInvalidArgument for modes out of range.
  // Returns kInvalidFileHandle on failure with errno telling why (a refused
  // share lock gives EWOULDBLOCK). retry_timeout_ms: 0 one attempt,
  // 0xFFFFFFFF without end; opens and locks that fail with EAGAIN or
  // EWOULDBLOCK are retried until it runs out. fq_path receives the expanded
  // path.
  static uint64_t Open(std::string_view file_name, std::string& fq_path, EFileAccess access,
                       EFileShareMode share_mode, EFileOpenMode open_mode, EFileFlagSet flags,
                       uint32_t retry_timeout_ms);
  static uint64_t Open(std::string_view file_name, EFileAccess access, EFileShareMode share_mode,
                       EFileOpenMode open_mode, EFileFlagSet flags, uint32_t retry_timeout_ms);

  // An existing file for reading (TZuvFileStream, or TZUVCachedFileStream
  // with a 32678-byte block when buffered). False with no stream when the
  // file cannot be opened; false with `s` untouched for a policy out of range.
  static bool ROStream(std::string_view file_name, std::unique_ptr<TStream>& s, ESharePolicy share_policy,
                       bool buffered);
  // A file opened or created for reading and writing, folders created.
  static bool RWStream(std::string_view file_name, std::unique_ptr<TStream>& s, ESharePolicy share_policy,
                       bool buffered);
  // A file for a transfer in progress (a ".part" file), for reading and
  // writing and never through a link, folders created: made exclusively
  // with mode 0600, or, when the name exists, opened only when it is a plain
  // file of the effective user's with no other name (what an earlier
  // transfer left), and then emptied unless `keep_content`. False with errno
  // otherwise (EEXIST for anything else at the name, ELOOP for a link).
  // The stream is a TZuvFileStream (IChMod sets its mode by descriptor).
  static bool PartialStream(std::string_view file_name, std::unique_ptr<TStream>& s, bool keep_content);

  // Deletes a file; an empty name is true. timeout 0: one attempt (a missing
  // file is false); else a missing file is true and EACCES/EBUSY are retried
  // until the time-out runs out.
  static bool Delete(std::string_view file_name, uint32_t timeout_ms);
  // Renames or moves a file, across file systems too (copied beside the
  // target, then renamed into place, then the source removed). A failure
  // names the call that failed, errno and both paths.
  [[nodiscard]] static TResult Rename(std::string_view old_name, std::string_view new_name);
  // As Rename; returns 0 or the error code.
  static int Rename_err(std::string_view old_name, std::string_view new_name);
  // Renames a file only when nothing holds the new name (renameat2 with
  // RENAME_NOREPLACE; a link and an unlink where the file system lacks it;
  // where it has no hard links either, a rename over an empty file of its
  // own made exclusively at the new name); never across file systems. A
  // failure's error code is EEXIST when the name is taken, EXDEV across file
  // systems; a name the file system cannot hold (EINVAL, ENAMETOOLONG) is
  // said as such, with its folder.
  [[nodiscard]] static TResult RenameNoReplace(std::string_view old_name, std::string_view new_name);
  // As RenameNoReplace; returns 0 or the error code.
  static int RenameNoReplace_err(std::string_view old_name, std::string_view new_name);
  // Copies a file with its times and permissions; the destination is written
  // by TAtomicFileWriter, which gives it the times and permissions before it
  // takes its name. A source that cannot be opened raises EFOpenError, a
  // destination that cannot be created EFCreateError.
  static bool Copy(std::string_view old_name, std::string_view new_name);

  // Single attempts returning 0 or an error code.
  static int internal_copy(std::string_view source_name, std::string_view dest_name);
  static int internal_rename(std::string_view old_name, std::string_view new_name);
  // -1 for an empty name.
  static int internal_delete(std::string_view file_name);

  // Only existing regular files get attributes.
  static bool SetAttributes(std::string_view path, TFileAttributes attr, bool follow_link = true);
  static bool Exists(std::string_view name, bool follow_link = true) { return TPath::FileExists(name, follow_link); }
  static bool probe_size(std::string_view file_name, int64_t& size);
  // The size, or 0 (zero_if_not_found) or -1 when stat fails.
  static int64_t probe_size(std::string_view file_name, bool zero_if_not_found);
  // Creates a symbolic link; neither text is expanded.
  static bool CreateSymLink(std::string_view sym_link_name, std::string_view target_name);

  // --- Whole-file readers. None raises for a missing or unreadable file.

  // Files that report a size of 0 (special files) are read up to this size.
  static constexpr bool preload_zero_size = true;
  static constexpr int64_t preload_max_size = 134217728;

  // The whole text, decoded (a byte-order mark selects the encoding and is skipped).
  static bool ReadTextFile(std::string_view file_name, std::string& txt,
                           EStreamEncoding encoding = EStreamEncoding::esDetect);
  // The lines of the text, split at every CR and LF, empty lines dropped.
  static std::vector<std::string> ReadTextFile(std::string_view file_name,
                                               EStreamEncoding encoding = EStreamEncoding::esDetect);
  // A list loaded from the file: lines ended by CR LF, LF or CR, empty lines
  // kept. True when the file opened, even without a list.
  static bool ReadTextFile(std::string_view file_name, std::vector<std::string>* lines, EStreamEncoding encoding);
  static std::string ReadAllText(std::string_view file_name, EStreamEncoding encoding = EStreamEncoding::esDetect);
  // The text as UTF-8 bytes; a UTF-8 file is taken byte for byte.
  static bool ReadUTF8StringFile(std::string_view file_name, std::string& txt,
                                 EStreamEncoding encoding = EStreamEncoding::esDetect);
  // The bytes, at most size_limit when it is positive.
  static bool ReadRawByteStringFile(std::string_view file_name, std::string& txt, int64_t size_limit = 0);
  // False when size_limit is not positive or the file is larger.
  static bool ReadBytes(std::string_view file_name, std::vector<uint8_t>& buffer, int32_t size_limit);
  // A block of the file's size plus 64 zero bytes. size != 0 on entry and
  // smaller than the file: false with size := the file's size. -1 when the
  // file cannot be opened.
  static bool BufferFromFile(std::vector<uint8_t>& buffer, int64_t& size, std::string_view file_name);

  // --- Whole-file writers (TAtomicFileWriter): the file is written in its
  // folder and renamed over the target; a short write fails and leaves the
  // old file as it was. Missing folders are created. A final link owned by
  // another user in a sticky or world-writable folder is refused. A failure
  // says why (the call, errno and the path).
  static TResult WriteTextFile(std::string_view file_name, std::string_view txt,
                               EStreamEncoding encoding = EStreamEncoding::esDetect, bool bom = false);
  static TResult WriteTextArray(std::string_view file_name, const std::vector<std::string>& txt,
                                std::string_view separator, EStreamEncoding encoding = EStreamEncoding::esDetect,
                                bool bom = false);
  static TResult WriteUTF8TextFile(std::string_view file_name, std::string_view txt, bool bom = false);
  static TResult WriteBytes(std::string_view file_name, const std::vector<uint8_t>& buffer);
  static TResult WriteAllBytes(std::string_view file_name, const std::vector<uint8_t>& buffer) {
    return WriteBytes(file_name, buffer);
  }
  // The source from its position (from its start with from_start) to its
  // end; a source that ends early is a failure.
  static TResult WriteStream(std::string_view file_name, TStream& src, bool from_start);

  // Reads up to max_size bytes (negative: 2147483647) from src's position in
  // doubling chunks into a new memory stream, until src ends, fails or the
  // limit is reached (a short read goes on); returns the count read.
  static int64_t preload_stream(TStream& src, std::unique_ptr<TMemoryStream>& dst, int64_t max_size);
  // The same; the source is freed afterwards when free_src.
  static int64_t preload_stream(std::unique_ptr<TStream>& src, std::unique_ptr<TMemoryStream>& dst, bool free_src,
                                int64_t max_size);
  // nb samples of sample_size bytes spread over the first len bytes (len < 0:
  // the source's size); the whole range when it is not longer than the samples.
  static std::vector<uint8_t> read_sample(TStream& src, int32_t sample_size, int32_t nb, int64_t len);
};

// A file that the copy could not open (EFOpenError) or create (EFCreateError):
// 'Cannot open file "<path>". <system text>'.
class EFOpenError : public EStreamError {
public:
  EFOpenError(const std::string& message, int error_code) : EStreamError(message), error_code_(error_code) {}
  int error_code() const noexcept { return error_code_; }

private:
  int error_code_;
};
class EFCreateError : public EFOpenError {
public:
  using EFOpenError::EFOpenError;
};

}  // namespace zuv
