// Known folders, valid and generated names, file-system queries and DVD /
// Blu-ray folder recognition.
//
// TPathEx adds these operations to the path operations of TPath (it derives
// from TPath, so TPathEx::Combine reaches every Combine overload of both).
//
// Known folders are the XDG folders of the user (see the mapping table in
// path_utils_known_folders.cpp); the folders of the user are created when
// they are missing. Names are UTF-8; a name on this system holds at most 255
// bytes, and names are never cut inside a character.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/path_types_info.h"
#include "core/path_utils.h"
#include "core/type_descriptors.h"

namespace zuv {

// ---------------------------------------------------------------------------
// Known folders

enum class Tknown_folder : uint8_t {
  KF_SEARCH_PATH,
  KF_CURRENT,
  KF_EXECUTABLE,
  KF_TEMP,
  KF_ROOT,
  KF_SYSTEM,
  KF_FONTS,
  KF_PROGRAMFILES32,
  KF_PROGRAMFILES64,
  KF_DCIM,
  KF_USER_ROOT,
  KF_USER_DOCUMENTS,
  KF_USER_PICTURES,
  KF_USER_MUSIC,
  KF_USER_VIDEOS,
  KF_USER_DOWNLOADS,
  KF_USER_RINGTONES,
  KF_USER_PODCASTS,
  KF_USER_NOTIFICATIONS,
  KF_USER_ALARMS,
  KF_USER_DESKTOP,
  KF_USER_APPDATA,
  KF_USER_LOCAL_APPDATA,
  KF_COMMON_ROOT,
  KF_COMMON_DOCUMENTS,
  KF_COMMON_PICTURES,
  KF_COMMON_MUSICS,
  KF_COMMON_VIDEOS,
  KF_COMMON_DOWNLOADS,
  KF_COMMON_RINGTONES,
  KF_COMMON_PODCASTS,
  KF_COMMON_NOTIFICATIONS,
  KF_COMMON_ALARMS,
  KF_COMMON_DESKTOP,
  KF_COMMON_APPDATA,
  KF_LAST_ENUM,  // the end marker; names no folder
};
ZUV_DESCRIBE_ENUM(Tknown_folder, "path.utils", KF_SEARCH_PATH, KF_CURRENT, KF_EXECUTABLE, KF_TEMP, KF_ROOT, KF_SYSTEM,
                  KF_FONTS, KF_PROGRAMFILES32, KF_PROGRAMFILES64, KF_DCIM, KF_USER_ROOT, KF_USER_DOCUMENTS,
                  KF_USER_PICTURES, KF_USER_MUSIC, KF_USER_VIDEOS, KF_USER_DOWNLOADS, KF_USER_RINGTONES,
                  KF_USER_PODCASTS, KF_USER_NOTIFICATIONS, KF_USER_ALARMS, KF_USER_DESKTOP, KF_USER_APPDATA,
                  KF_USER_LOCAL_APPDATA, KF_COMMON_ROOT, KF_COMMON_DOCUMENTS, KF_COMMON_PICTURES, KF_COMMON_MUSICS,
                  KF_COMMON_VIDEOS, KF_COMMON_DOWNLOADS, KF_COMMON_RINGTONES, KF_COMMON_PODCASTS,
                  KF_COMMON_NOTIFICATIONS, KF_COMMON_ALARMS, KF_COMMON_DESKTOP, KF_COMMON_APPDATA, KF_LAST_ENUM)

using Tknown_folder_set = TEnumSet<Tknown_folder, uint64_t>;
using Tknown_folder_array = std::vector<Tknown_folder>;

struct TKnownFolderDictEntry {
  std::string_view name;
  Tknown_folder kf;
};
// The name table: the names of KF_SEARCH_PATH .. KF_COMMON_APPDATA in order
// (rows 0 to 34), then the aliases ("KF_MUSIC", "KF_PUBLIC_MUSICS", ...).
extern const TKnownFolderDictEntry kKnownFolderNames[61];

// Names of known folders. Lookups upper-case the name first; besides the
// table's names, "PROGRAMDATA" (KF_COMMON_APPDATA) and "APPDATA"
// (KF_USER_APPDATA) are known.
struct TKnownFolderHelper {
  // The value's own name; empty for KF_LAST_ENUM and values out of range.
  static std::string getAsString(Tknown_folder kf);
  // The folder of a name; KF_SEARCH_PATH for a name that is not known.
  static void setAsString(Tknown_folder& kf, std::string_view value);
  // Whether the name is known; with do_set, kf is set as by setAsString.
  static bool is_name(Tknown_folder& kf, std::string_view name, bool do_set);
};

// A known folder and the sub-folders to try inside it.
struct TKnownFolderWithSubPathes {
  Tknown_folder kf = Tknown_folder::KF_SEARCH_PATH;
  std::vector<std::string> subpathes;
};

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

struct TPathEx : TPath {
  using TPath::Combine;
  using TPath::TryCombine;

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

  // Characters: invalid in paths are '"', '*', '<', '>', '?', '|' and codes
  // below 32; names also exclude '/' and ':'.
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
  // With delete_file it is removed again and only its name is returned.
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
};

}  // namespace zuv
