// Known folders: the enumeration of the folders the program asks the system
// for (TPath::GetSpecialFolderName, TPath::Combine), their names and the
// lookups of those names.
//
// Known folders are the XDG folders of the user (see the mapping table in
// path_utils_known_folders.cpp); the folders of the user are created when
// they are missing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/type_descriptors.h"

namespace zuv {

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

}  // namespace zuv
