// Known folders and file searches.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/platform/fs_info.h"
#include "core/platform/proc_info.h"
#include "core/platform/xdg_dirs.h"
#include "core/files/platform_marshall.h"
#include "core/text/utils_bytestring.h"
#include "core/platform/caught.h"

namespace zuv {

using enum Tknown_folder;

// ---------------------------------------------------------------------------
// Names

const TKnownFolderDictEntry kKnownFolderNames[61] = {
    {"KF_SEARCH_PATH", KF_SEARCH_PATH},
    {"KF_CURRENT", KF_CURRENT},
    {"KF_EXECUTABLE", KF_EXECUTABLE},
    {"KF_TEMP", KF_TEMP},
    {"KF_ROOT", KF_ROOT},
    {"KF_SYSTEM", KF_SYSTEM},
    {"KF_FONTS", KF_FONTS},
    {"KF_PROGRAMFILES32", KF_PROGRAMFILES32},
    {"KF_PROGRAMFILES64", KF_PROGRAMFILES64},
    {"KF_DCIM", KF_DCIM},
    {"KF_USER_ROOT", KF_USER_ROOT},
    {"KF_USER_DOCUMENTS", KF_USER_DOCUMENTS},
    {"KF_USER_PICTURES", KF_USER_PICTURES},
    {"KF_USER_MUSIC", KF_USER_MUSIC},
    {"KF_USER_VIDEOS", KF_USER_VIDEOS},
    {"KF_USER_DOWNLOADS", KF_USER_DOWNLOADS},
    {"KF_USER_RINGTONES", KF_USER_RINGTONES},
    {"KF_USER_PODCASTS", KF_USER_PODCASTS},
    {"KF_USER_NOTIFICATIONS", KF_USER_NOTIFICATIONS},
    {"KF_USER_ALARMS", KF_USER_ALARMS},
    {"KF_USER_DESKTOP", KF_USER_DESKTOP},
    {"KF_USER_APPDATA", KF_USER_APPDATA},
    {"KF_USER_LOCAL_APPDATA", KF_USER_LOCAL_APPDATA},
    {"KF_COMMON_ROOT", KF_COMMON_ROOT},
    {"KF_COMMON_DOCUMENTS", KF_COMMON_DOCUMENTS},
    {"KF_COMMON_PICTURES", KF_COMMON_PICTURES},
    {"KF_COMMON_MUSICS", KF_COMMON_MUSICS},
    {"KF_COMMON_VIDEOS", KF_COMMON_VIDEOS},
    {"KF_COMMON_DOWNLOADS", KF_COMMON_DOWNLOADS},
    {"KF_COMMON_RINGTONES", KF_COMMON_RINGTONES},
    {"KF_COMMON_PODCASTS", KF_COMMON_PODCASTS},
    {"KF_COMMON_NOTIFICATIONS", KF_COMMON_NOTIFICATIONS},
    {"KF_COMMON_ALARMS", KF_COMMON_ALARMS},
    {"KF_COMMON_DESKTOP", KF_COMMON_DESKTOP},
    {"KF_COMMON_APPDATA", KF_COMMON_APPDATA},
    // Aliases
    {"KF_WINDOWS", KF_ROOT},
    {"KF_PROGRAMFILES", KF_PROGRAMFILES32},
    {"KF_DOCUMENTS", KF_USER_DOCUMENTS},
    {"KF_PICTURES", KF_USER_PICTURES},
    {"KF_MUSIC", KF_USER_MUSIC},
    {"KF_VIDEOS", KF_USER_VIDEOS},
    {"KF_RINGTONES", KF_USER_RINGTONES},
    {"KF_DOWNLOADS", KF_USER_DOWNLOADS},
    {"KF_PODCASTS", KF_USER_PODCASTS},
    {"KF_NOTIFICATIONS", KF_USER_NOTIFICATIONS},
    {"KF_ALARMS", KF_USER_ALARMS},
    {"KF_DESKTOP", KF_USER_DESKTOP},
    {"KF_APPDATA", KF_USER_APPDATA},
    {"KF_PUBLIC", KF_COMMON_ROOT},
    {"KF_PUBLIC_DOCUMENTS", KF_COMMON_DOCUMENTS},
    {"KF_PUBLIC_PICTURES", KF_COMMON_PICTURES},
    {"KF_PUBLIC_MUSICS", KF_COMMON_MUSICS},
    {"KF_PUBLIC_VIDEOS", KF_COMMON_VIDEOS},
    {"KF_PUBLIC_DOWNLOADS", KF_COMMON_DOWNLOADS},
    {"KF_PUBLIC_RINGTONES", KF_COMMON_RINGTONES},
    {"KF_PUBLIC_PODCASTS", KF_COMMON_PODCASTS},
    {"KF_PUBLIC_NOTIFICATIONS", KF_COMMON_NOTIFICATIONS},
    {"KF_PUBLIC_ALARMS", KF_COMMON_ALARMS},
    {"KF_PUBLIC_DESKTOP", KF_COMMON_DESKTOP},
    {"KF_PUBLIC_APPDATA", KF_COMMON_APPDATA},
    {"KF_PROGRAMDATA", KF_COMMON_APPDATA},
};

namespace {

// Built on first use, kept for the life of the process.
const std::map<std::string, Tknown_folder, std::less<>>& name_dictionary() {
  // The lambda runs once: initialisation of a function-local static is thread-safe, so concurrent
  // first callers wait for the finished map. The transparent std::less<> lets find take
  // string-like keys without building a map key.
  static const std::map<std::string, Tknown_folder, std::less<>> dict = [] {
    std::map<std::string, Tknown_folder, std::less<>> d;
    // Keys go in as written and lookups are upper-cased by is_name, so a name added to the table
    // must be in upper case to be found.
    for (const TKnownFolderDictEntry& e : kKnownFolderNames) d.insert_or_assign(std::string(e.name), e.kf);
    // Short forms without the "KF_" prefix, so that a reference such as %APPDATA% finds its folder
    // through FolderOfName.
    d.insert_or_assign("PROGRAMDATA", KF_COMMON_APPDATA);
    d.insert_or_assign("APPDATA", KF_USER_APPDATA);
    return d;
  }();
  return dict;
}

}  // namespace

// Uses the enum value as an index, which works because the first KF_LAST_ENUM rows of
// kKnownFolderNames stand in enumeration order, with the aliases after them. KF_TEMP has value 3
// and gives the fourth row. An alias does not survive a round trip: "KF_WINDOWS" is read as
// KF_ROOT and written back as "KF_ROOT". Values out of range give an empty string.
std::string TKnownFolderHelper::getAsString(Tknown_folder kf) {
  const auto i = static_cast<size_t>(kf);
  if (i >= static_cast<size_t>(KF_LAST_ENUM)) return {};
  return std::string(kKnownFolderNames[i].name);
}

// Drops the result of is_name, so an unknown name silently becomes KF_SEARCH_PATH. Callers that
// must tell the two apart use is_name.
void TKnownFolderHelper::setAsString(Tknown_folder& kf, std::string_view value) { is_name(kf, value, true); }

// Looks the name up regardless of ASCII case. With do_set, kf is overwritten even when the name is
// unknown (then with KF_SEARCH_PATH); without it, kf stays untouched and only the result counts.
bool TKnownFolderHelper::is_name(Tknown_folder& kf, std::string_view name, bool do_set) {
  const auto& dict = name_dictionary();
  const auto it = dict.find(ascii_upper(name));
  const bool found = it != dict.end();
  if (do_set) kf = found ? it->second : KF_SEARCH_PATH;
  return found;
}

// ---------------------------------------------------------------------------
// Resolving the folders

namespace {

// Keeps a lone "/", so the root folder stays the root: "/a//" becomes "/a" and "///" becomes "/".
std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Creates the missing folders of an absolute path, private to the user (a
// folder made by another thread or process meanwhile counts as made). False
// when the folder does not exist afterwards.
bool force_private_folder(const std::string& path) {
  // Only absolute paths are accepted, which also guarantees that the search for the parent below
  // finds a "/".
  if (path.empty() || path[0] != '/') return false;
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder. Something else of that
  // name, such as a plain file, ends the attempt.
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.rfind('/');
  // Parents are made first, since mkdir creates one level only. For "/a/b/c" this recurses to
  // "/a", whose slash is at position 0, which ends the recursion, and then makes "/a", "/a/b" and
  // "/a/b/c" in turn. Folders that already exist keep their permissions.
  if (slash > 0 && !force_private_folder(path.substr(0, slash))) return false;
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  // EEXIST means that something appeared between the stat and the mkdir. The second stat accepts
  // it only if it is a folder.
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder of the user: created when missing; empty when it cannot be made.
std::string user_folder(std::string path) {
  // Stripping comes first so that callers get a folder without a trailing "/", which last_element
  // and the plain "/" joins below rely on.
  path = strip_trailing_slashes(std::move(path));
  if (path.empty()) return {};
  try {
    const TPlatformMarshall m = TPlatformMarshall::PathCreate(path);
    // The marshalled text serves the system calls only; the caller gets the path in its own form.
    // A failed conversion ends in the handler below and counts like a folder that cannot be made.
    return force_private_folder(m.Str) ? path : std::string();
  } catch (const EZuvException&) {
    return {};
  }
}

// Goes through GetSpecialFolderName rather than resolve_home, so a failed lookup is logged and
// yields an empty string instead of an exception.
std::string home_folder() { return TPath::GetSpecialFolderName(KF_USER_ROOT); }

// The home folder: the environment's HOME, else the user database's entry of
// the user, which then stands for HOME.
std::string resolve_home() {
  std::string home = environment_snapshot().home;
  // A bare "~" is treated like a missing HOME, as it names no real folder.
  if (!home.empty() && home != "~") return home;
  // getuid gives the real user, not the effective one, so a set-user-ID program still gets the
  // folder of the user who started it.
  std::string looked_up = home_of_uid(::getuid());
  set_snapshot_home(looked_up);
  return looked_up;
}

// How a known folder is found here. Each row says where the folder lives on
// this system; rows without an exact counterpart say so.
enum class ESource : uint8_t {
  search_path,  // the environment's search path
  current,      // the current folder
  executable,   // the running executable's folder, with "/"
  temp,         // the environment's temporary folder
  fixed,        // a fixed path (`a`)
  home,         // the home folder
  user_dir,     // an xdg-user-dirs folder: key `a`, default name `b` in the home folder; created
  base_dir,     // an XDG base folder: variable `a`, default `b` in the home folder; created
  data_dirs,    // the first folder of XDG_DATA_DIRS, default `a`
  under,        // the folder `ref` joined with `a`
  public_copy,  // the public folder joined with the last element of `ref`, else with `b`
  dcim,         // the common pictures folder, else "DCIM"
  // Belongs to the closing KF_LAST_ENUM row and resolves to an empty string.
  none,
};

// One rule for finding a folder. The source decides how `a`, `b` and `ref` are read; fields it
// does not use hold nullptr or KF_LAST_ENUM.
struct TFolderRow {
  Tknown_folder kf;
  ESource source;
  const char* a;
  const char* b;
  // Followed recursively by resolve_folder, so references must never form a circle. The longest
  // chain now starts at a row like KF_COMMON_ALARMS, which leads to KF_COMMON_MUSICS and from
  // there to KF_COMMON_ROOT and KF_USER_MUSIC.
  Tknown_folder ref;
};

// clang-format off
constexpr TFolderRow kFolderTable[] = {
  {KF_SEARCH_PATH,          ESource::search_path, nullptr, nullptr, KF_LAST_ENUM},
  {KF_CURRENT,              ESource::current,     nullptr, nullptr, KF_LAST_ENUM},
  {KF_EXECUTABLE,           ESource::executable,  nullptr, nullptr, KF_LAST_ENUM},
  {KF_TEMP,                 ESource::temp,        nullptr, nullptr, KF_LAST_ENUM},
  {KF_ROOT,                 ESource::fixed,       "/", nullptr, KF_LAST_ENUM},
  // No system library domain here: the system's libraries and their resources.
  {KF_SYSTEM,               ESource::fixed,       "/usr/lib", nullptr, KF_LAST_ENUM},
  {KF_FONTS,                ESource::fixed,       "/usr/share/fonts", nullptr, KF_LAST_ENUM},
  // No applications folder here: add-on programs are installed under /opt.
  {KF_PROGRAMFILES32,       ESource::fixed,       "/opt", nullptr, KF_LAST_ENUM},
  {KF_PROGRAMFILES64,       ESource::fixed,       "/opt", nullptr, KF_LAST_ENUM},
  {KF_DCIM,                 ESource::dcim,        nullptr, nullptr, KF_LAST_ENUM},
  {KF_USER_ROOT,            ESource::home,        nullptr, nullptr, KF_LAST_ENUM},
  {KF_USER_DOCUMENTS,       ESource::user_dir,    "DOCUMENTS", "Documents", KF_LAST_ENUM},
  {KF_USER_PICTURES,        ESource::user_dir,    "PICTURES", "Pictures", KF_LAST_ENUM},
  {KF_USER_MUSIC,           ESource::user_dir,    "MUSIC", "Music", KF_LAST_ENUM},
  {KF_USER_VIDEOS,          ESource::user_dir,    "VIDEOS", "Videos", KF_LAST_ENUM},
  {KF_USER_DOWNLOADS,       ESource::user_dir,    "DOWNLOAD", "Downloads", KF_LAST_ENUM},
  // No such folders here: sub-folders of the music folder.
  {KF_USER_RINGTONES,       ESource::under,       "Ringtones", nullptr, KF_USER_MUSIC},
  {KF_USER_PODCASTS,        ESource::under,       "Podcasts", nullptr, KF_USER_MUSIC},
  {KF_USER_NOTIFICATIONS,   ESource::under,       "Notifications", nullptr, KF_USER_MUSIC},
  {KF_USER_ALARMS,          ESource::under,       "Alarms", nullptr, KF_USER_MUSIC},
  {KF_USER_DESKTOP,         ESource::user_dir,    "DESKTOP", "Desktop", KF_LAST_ENUM},
  {KF_USER_APPDATA,         ESource::base_dir,    "XDG_DATA_HOME", ".local/share", KF_LAST_ENUM},
  // No per-user applications folder here: the user's machine-local cache
  // folder, which holds what can be fetched again.
  {KF_USER_LOCAL_APPDATA,   ESource::base_dir,    "XDG_CACHE_HOME", ".cache", KF_LAST_ENUM},
  {KF_COMMON_ROOT,          ESource::user_dir,    "PUBLICSHARE", "Public", KF_LAST_ENUM},
  // No shared media folders here: folders named like the user's inside the
  // user's public folder.
  {KF_COMMON_DOCUMENTS,     ESource::public_copy, nullptr, "Documents", KF_USER_DOCUMENTS},
  {KF_COMMON_PICTURES,      ESource::public_copy, nullptr, "Pictures", KF_USER_PICTURES},
  {KF_COMMON_MUSICS,        ESource::public_copy, nullptr, "Musics", KF_USER_MUSIC},
  {KF_COMMON_VIDEOS,        ESource::public_copy, nullptr, "Videos", KF_USER_VIDEOS},
  {KF_COMMON_DOWNLOADS,     ESource::public_copy, nullptr, "Downloads", KF_USER_DOWNLOADS},
  {KF_COMMON_RINGTONES,     ESource::under,       "Ringtones", nullptr, KF_COMMON_MUSICS},
  {KF_COMMON_PODCASTS,      ESource::under,       "Podcasts", nullptr, KF_COMMON_MUSICS},
  {KF_COMMON_NOTIFICATIONS, ESource::under,       "Notifications", nullptr, KF_COMMON_MUSICS},
  {KF_COMMON_ALARMS,        ESource::under,       "Alarms", nullptr, KF_COMMON_MUSICS},
  {KF_COMMON_DESKTOP,       ESource::public_copy, nullptr, nullptr, KF_USER_DESKTOP},
  // The system-wide application data: the first XDG data folder (locally
  // installed data by default).
  {KF_COMMON_APPDATA,       ESource::data_dirs,   "/usr/local/share", nullptr, KF_LAST_ENUM},
  {KF_LAST_ENUM,            ESource::none,        nullptr, nullptr, KF_LAST_ENUM},
};
// clang-format on

static_assert(std::size(kFolderTable) == static_cast<size_t>(KF_LAST_ENUM) + 1);
// Evaluated at compile time. resolve_folder takes the enum value as the row index, so a misplaced
// row would quietly answer with another folder; the check turns that into a build error.
constexpr bool table_in_order() {
  for (size_t i = 0; i < std::size(kFolderTable); ++i)
    if (static_cast<size_t>(kFolderTable[i].kf) != i) return false;
  return true;
}
// A new enumerator needs its row at the same position here. The size check above counts one row
// more than KF_LAST_ENUM because of the closing row.
static_assert(table_in_order(), "one row per known folder, in enumeration order");

// The last element of a folder from its last "/" on, at most 64 characters.
std::string last_element(const std::string& folder) {
  // The slash stays in the result, so it can be appended directly to another folder:
  // "/home/u/Musik" gives "/Musik". Without a slash the result is empty.
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return {};
  std::string_view tail = std::string_view(folder).substr(slash);
  size_t chars = 0, i = 0;
  // Counts UTF-8 characters, not bytes. The lead byte is taken first, then its continuation bytes
  // (binary 10xxxxxx), so the cut at 64 never splits a character. The leading "/" counts as one of
  // the 64.
  while (i < tail.size() && chars < 64) {
    ++i;
    while (i < tail.size() && (static_cast<unsigned char>(tail[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(tail.substr(0, i));
}

// Picks the first absolute entry and skips empty and relative ones, which the XDG rules call
// invalid. "share::/usr/share/:/opt/share" gives "/usr/share". The folder is neither created nor
// tested for existence.
std::string first_data_dir(const char* fallback) {
  if (const char* dirs = std::getenv("XDG_DATA_DIRS"); dirs && *dirs) {
    std::string_view list(dirs);
    while (!list.empty()) {
      const size_t colon = list.find(':');
      // With no colon left, colon is npos and the piece is the whole remainder; the break below
      // then ends the loop.
      const std::string_view piece = list.substr(0, colon);
      if (!piece.empty() && piece[0] == '/') return strip_trailing_slashes(std::string(piece));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  return fallback;
}

// Finds a folder by its table row and calls itself for rows built on other folders. It may throw,
// so code outside goes through GetSpecialFolderName. An empty result means the folder is not
// available.
std::string resolve_folder(Tknown_folder folder) {
  const auto i = static_cast<size_t>(folder);
  if (i >= std::size(kFolderTable)) return {};
  const TFolderRow& row = kFolderTable[i];
  switch (row.source) {
    case ESource::search_path:
      return environment_snapshot().search_path;
    case ESource::current:
      return current_folder();
    case ESource::executable:
      return TPath::ExtractDirectory(platform::module_path_of_handle(nullptr), true);
    case ESource::temp:
      return strip_trailing_slashes(environment_snapshot().temp_folder);
    case ESource::fixed:
      return row.a;
    case ESource::home:
      return resolve_home();
    case ESource::user_dir:
      // Creates the folder as a side effect, so merely asking for it can change the disk. The same
      // holds for base_dir and for rows that refer to such folders.
      return user_folder(platform::xdg_user_dir(row.a, home_folder(), row.b));
    case ESource::base_dir:
      return user_folder(platform::xdg_base_dir(row.a, home_folder(), row.b));
    case ESource::data_dirs:
      return first_data_dir(row.a);
    case ESource::under: {
      const std::string base = resolve_folder(row.ref);
      // An empty base must stay empty; joining it would turn "Ringtones" into a relative path. The
      // sub-folder itself is not created or checked, only its base may be.
      return base.empty() ? std::string() : TPath::Combine(base, row.a, false, false);
    }
    case ESource::public_copy: {
      const std::string pub = resolve_folder(KF_COMMON_ROOT);
      // Without a public folder there is none of its copies (not one at the
      // root of the file system).
      if (pub.empty()) return {};
      const std::string user = resolve_folder(row.ref);
      // Takes over the user's own, perhaps translated, folder name. With "/home/u/Public" and
      // "/home/u/Musik" the result is "/home/u/Public/Musik". Only when the user's folder is
      // unavailable does `b` apply, giving "/home/u/Public/Musics". The copy is not created.
      if (!user.empty()) return pub + last_element(user);
      // The desktop row has no `b`, so its fallback is the public folder itself.
      return row.b ? pub + "/" + row.b : pub;
    }
    case ESource::dcim: {
      std::string pictures = resolve_folder(KF_COMMON_PICTURES);
      // The fallback is a relative name, so this folder is not empty when the pictures folder is
      // missing.
      return pictures.empty() ? std::string("DCIM") : pictures;
    }
    case ESource::none:
      break;
  }
  return {};
}

// Answers the known folders that "%NAME%" references and the environment ask for.
class TKnownFolderResolver final : public IKnownFolderResolver {
public:
  std::string UserRoot() override { return TPath::GetSpecialFolderName(KF_USER_ROOT); }
  std::string UserAppData() override { return TPath::GetSpecialFolderName(KF_USER_APPDATA); }
  // The result tells whether the name is known, not whether the folder could be found: a known
  // name with an unavailable folder gives true and an empty string. For an unknown name, folder is
  // left as it was.
  bool FolderOfName(std::string_view name, std::string& folder) override {
    Tknown_folder kf = KF_SEARCH_PATH;
    if (!TKnownFolderHelper::is_name(kf, name, true)) return false;
    folder = TPath::GetSpecialFolderName(kf);
    return true;
  }
};

}  // namespace

std::shared_ptr<IKnownFolderResolver> create_known_folder_resolver() {
  return std::make_shared<TKnownFolderResolver>();
}

// The guarded entrance to resolve_folder: exceptions are logged and become an empty string, so
// callers only test for empty. The result is not cached here, so the folder is worked out anew on
// every call, including the creation of missing user folders.
std::string TPath::GetSpecialFolderName(Tknown_folder folder) {
  try {
    return resolve_folder(folder);
  } catch (...) {
    log_caught("TPath::GetSpecialFolderName");
    return {};
  }
}

// Splits the environment's search path without dropping or trimming anything, unlike list_pieces.
// "/a::/b" gives "/a", "" and "/b", and an empty search path gives a single empty piece, so the
// result has at least one element.
std::vector<std::string> TPath::GetEnvironmentSearchPathes() {
  const std::string path = environment_snapshot().search_path;
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    pieces.push_back(path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return pieces;
}

// Only the user has a trash folder here; with user off the result is empty. The second parameter
// is ignored. The folder is "Trash" in the XDG data folder, created together with its missing
// parents, so KF_USER_APPDATA need not be asked for first.
std::string TPath::GetTrashFolder(bool user, std::string_view) {
  if (!user) return {};
  try {
    const std::string data = platform::xdg_base_dir("XDG_DATA_HOME", home_folder(), ".local/share");
    return data.empty() ? std::string() : user_folder(data + "/Trash");
  } catch (...) {
    log_caught("TPath::GetTrashFolder");
    return {};
  }
}

// ---------------------------------------------------------------------------
// Joins with known folders

namespace {

// The pieces of a ":"-separated list, trimmed, empty ones dropped.
std::vector<std::string> list_pieces(std::string_view list) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The bound includes list.size() so that a last piece after a colon is visited as well. The
  // final piece sets start to size() + 1, which ends the loop.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    // Trimming removes spaces and control characters at both ends. The unsigned cast matters:
    // bytes of UTF-8 characters could be negative as plain char and would be trimmed too. " a :
    // :b" gives "a" and "b".
    std::string_view piece = list.substr(start, end - start);
    while (!piece.empty() && static_cast<unsigned char>(piece.front()) <= ' ') piece.remove_prefix(1);
    while (!piece.empty() && static_cast<unsigned char>(piece.back()) <= ' ') piece.remove_suffix(1);
    if (!piece.empty()) pieces.emplace_back(piece);
    start = end + 1;
  }
  return pieces;
}

}  // namespace

// An ordinary folder is turned into text and joined. KF_SEARCH_PATH stands for a list of folders,
// so nothing can be joined to it; sub_path is searched for instead. There a name found nowhere
// gives an empty string even with verify_exist off, since Resolve returns only what it found.
std::string TPath::Combine(Tknown_folder folder, std::string_view sub_path, bool verify_exist,
                             bool check_multipath) {
  if (folder != KF_SEARCH_PATH)
    return TPath::Combine(GetSpecialFolderName(folder), sub_path, verify_exist, check_multipath);
  if (check_multipath && sub_path.find(':') != std::string_view::npos) {
    // The pieces are alternatives in order of preference: the first one that is found wins.
    for (const std::string& piece : list_pieces(sub_path)) {
      std::string r = Combine(KF_SEARCH_PATH, piece, verify_exist, false);
      if (!r.empty()) return r;
    }
    return {};
  }
  std::string r = Resolve(sub_path);
  if (verify_exist && !FileExists(r, true)) r.clear();
  return r;
}

// Same split between ordinary folders and the search path as above, with a separate file name.
std::string TPath::Combine(Tknown_folder folder, std::string_view sub_path, std::string_view file_name,
                             bool verify_exist, bool check_multipath) {
  if (folder != KF_SEARCH_PATH)
    return TPath::Combine(GetSpecialFolderName(folder), sub_path, file_name, verify_exist, check_multipath);
  if (check_multipath && sub_path.find(':') != std::string_view::npos) {
    for (const std::string& piece : list_pieces(sub_path)) {
      std::string r = Combine(KF_SEARCH_PATH, piece, file_name, verify_exist, false);
      if (!r.empty()) return r;
    }
    return {};
  }
  const std::vector<std::string> dirs = SplitSearchPath(environment_snapshot().search_path);
  // The bare file name is tried before the one with sub_path. For "tools" and "run", a "run" found
  // directly or in a search folder wins over "tools/run".
  std::string r = Resolve(file_name, dirs);
  if (r.empty()) r = Resolve(IncludeTrailingPathDelimiter(sub_path) + std::string(file_name), dirs);
  if (verify_exist && !FileExists(r, true)) r.clear();
  return r;
}

// Returns the first existing match, or an empty string. Folders are tried in enumeration order,
// whatever order the set was built in.
std::string TPath::Combine(Tknown_folder_set folders, std::string_view sub_path, bool check_multipath) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < static_cast<size_t>(KF_LAST_ENUM); ++i)
    if (folders.contains(static_cast<Tknown_folder>(i)))
      texts.push_back(GetSpecialFolderName(static_cast<Tknown_folder>(i)));
  // The search starts at position 1, so a colon at the very start does not make the text a list.
  if (check_multipath && sub_path.size() > 1 && sub_path.find(':', 1) != std::string_view::npos) {
    // Pieces are the outer loop, so an earlier piece wins over an earlier folder. With "a:b" and
    // folders X and Y the order is X/a, Y/a, X/b, Y/b.
    for (const std::string& piece : list_pieces(sub_path))
      for (const std::string& text : texts) {
        std::string r = TPath::Combine(text, piece, true, false);
        if (!r.empty()) return r;
      }
    return {};
  }
  for (const std::string& text : texts) {
    std::string r = TPath::Combine(text, sub_path, true, check_multipath);
    if (!r.empty()) return r;
  }
  return {};
}

// Here the folder takes precedence: everything sub_path offers is tried in one folder before the
// next. The search path has the branches below, while other folders hand sub_path on undivided,
// with check_multipath.
std::string TPath::Combine(Tknown_folder_set folders, std::string_view sub_path, std::string_view file_name,
                             bool check_multipath) {
  const bool search_list = check_multipath && sub_path.find(':') != std::string_view::npos;
  for (size_t i = 0; i < static_cast<size_t>(KF_LAST_ENUM); ++i) {
    const auto kf = static_cast<Tknown_folder>(i);
    if (!folders.contains(kf)) continue;
    std::string r;
    if (kf != KF_SEARCH_PATH) {
      r = TPath::Combine(GetSpecialFolderName(kf), sub_path, file_name, true, check_multipath);
    } else if (!search_list) {
      // Sub-path and file name are joined first and looked up as one name, so unlike the
      // single-folder overload this does not try the bare file name.
      r = Resolve(TPath::Combine(sub_path, file_name, check_multipath, false));
      if (!FileExists(r, true)) r.clear();
    } else {
      for (const std::string& piece : list_pieces(sub_path)) {
        // No further existence check is needed, as a miss in the search path already comes back
        // empty.
        r = Combine(KF_SEARCH_PATH, piece, file_name, false, false);
        if (!r.empty()) break;
      }
    }
    if (!r.empty()) return r;
  }
  return {};
}

// Folders are the outer loop: with X and Y and the sub-paths a and b the order is X/a, X/b, Y/a,
// Y/b. An empty sub-path list gives an empty result.
std::string TPath::Combine(Tknown_folder_set folders, const std::vector<std::string>& sub_pathes) {
  for (size_t i = 0; i < static_cast<size_t>(KF_LAST_ENUM); ++i) {
    const auto kf = static_cast<Tknown_folder>(i);
    if (!folders.contains(kf)) continue;
    const std::string text = GetSpecialFolderName(kf);
    for (const std::string& sub : sub_pathes) {
      std::string r = TPath::Combine(text, sub, true, false);
      if (!r.empty()) return r;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Searches

namespace {

// Walks the entries in order and hands each joined path to hit, misses included, as empty strings.
// hit returns true to go on and false to stop the whole walk.
template <typename Hit>
void try_list(const std::vector<TKnownFolderWithSubPathes>& list, std::string_view file_name, bool multipath,
              Hit&& hit) {
  for (const TKnownFolderWithSubPathes& entry : list) {
    // An entry without sub-paths means the file directly in the folder, not an entry to skip.
    if (entry.subpathes.empty()) {
      if (!hit(TPath::Combine(entry.kf, file_name, true, multipath))) return;
      continue;
    }
    for (const std::string& sub : entry.subpathes)
      if (!hit(TPath::Combine(entry.kf, sub, file_name, true, multipath))) return;
  }
}

// stat follows links, so a link to a regular file passes; folders, devices and broken links do
// not.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// realpath of the name as written (UTF-8, not expanded).
bool real_path(std::string_view file_name, std::string& resolved) {
  // Empty and overlong names count as not found, without asking the system.
  if (file_name.empty() || file_name.size() >= static_cast<size_t>(kMaxPathBytes)) return false;
  resolved = platform::real_path(std::string(file_name));
  return !resolved.empty();
}

// Tries the name as it stands, then in each of dirs. A direct hit is returned with links resolved,
// a hit in dirs as the plain joined path. With test_realpath a direct hit must be a regular file,
// so a folder of that name does not hide a file in dirs; without it anything that exists is
// accepted.
std::string resolve_in(std::string_view file_name, const std::vector<std::string>& dirs, bool test_realpath) {
  if (std::string real; real_path(file_name, real) && (!test_realpath || is_regular_file(real))) return real;
  for (const std::string& dir : dirs) {
    std::string candidate = TPath::Combine(dir, file_name, false, false);
    if (TPath::FileExists(candidate, true)) return candidate;
  }
  return {};
}

}  // namespace

// Stops at the first existing file. combined is cleared before the search, so it is empty when the
// result is false, and file_name must not be a view into it. Sub-paths are taken literally here,
// colons included.
bool TPath::TryCombine(const std::vector<TKnownFolderWithSubPathes>& list, std::string_view file_name,
                         std::string& combined) {
  combined.clear();
  try_list(list, file_name, false, [&combined](std::string r) {
    if (r.empty()) return true;
    combined = std::move(r);
    return false;
  });
  return !combined.empty();
}

// Collects the hits in list order, with duplicates kept. Unlike TryCombine it reads a sub-path
// with colons as a list of alternatives, which yields at most one hit for that sub-path.
std::vector<std::string> TPath::TryCombineAll(const std::vector<TKnownFolderWithSubPathes>& list,
                                                std::string_view file_name) {
  std::vector<std::string> all;
  try_list(list, file_name, true, [&all](std::string r) {
    if (!r.empty()) all.push_back(Expand(r));
    return true;
  });
  return all;
}

// file_name is both input and output and changes only on success. An existing relative name is
// expanded, an existing absolute one stays as it is, and a hit in dir_list replaces it with the
// joined path.
bool TPath::FindFile(std::string& file_name, const std::vector<std::string>& dir_list, bool search_absolute) {
  std::string name = file_name;
  if (IsPathRelative(file_name)) {
    if (FileExists(file_name, true)) {
      file_name = Expand(file_name);
      return true;
    }
  } else {
    if (FileExists(file_name, true)) return true;
    if (!search_absolute || dir_list.empty()) return false;
    // Only the last part of a missing absolute path is searched for: "/old/data/x.txt" with the
    // folder "/srv" looks for "/srv/x.txt". A relative "data/x.txt" keeps its sub-folder and looks
    // for "/srv/data/x.txt".
    name = ExtractFileName(file_name);
  }
  for (const std::string& dir : dir_list) {
    std::string hit = TPath::Combine(dir, name, true, false);
    if (!hit.empty()) {
      file_name = std::move(hit);
      return true;
    }
  }
  return false;
}

// The direct test here accepts anything that exists, so a folder name resolves too. The overload
// with a list of folders, called next, accepts a direct hit only if it is a regular file.
std::string TPath::Resolve(std::string_view file_name) {
  if (std::string real; real_path(file_name, real)) return real;
  return Resolve(file_name, GetEnvironmentSearchPathes());
}

std::string TPath::Resolve(std::string_view file_name, std::string_view search_path) {
  return Resolve(file_name, SplitSearchPath(search_path));
}

std::string TPath::Resolve(std::string_view file_name, std::string_view subdir, std::string_view search_path) {
  std::vector<std::string> dirs = SplitSearchPath(search_path);
  // Appends subdir to the folders before the search: "/a" and "/b" with "bin" become "/a/bin" and
  // "/b/bin". The name as it stands is still tried first, without subdir.
  for (std::string& dir : dirs) dir = ExcludeTrailingPathDelimiter(TPath::Combine(dir, subdir, false, false));
  return Resolve(file_name, dirs);
}

std::string TPath::Resolve(std::string_view file_name, const std::vector<std::string>& other_dirs) {
  return resolve_in(file_name, other_dirs, true);
}

// Differs from the vector overload in more than the argument type: a direct hit may be a folder,
// as the regular-file test is off. Changing a call from one to the other can change its result.
std::string TPath::Resolve(std::string_view file_name, std::initializer_list<std::string_view> other_dirs) {
  return resolve_in(file_name, std::vector<std::string>(other_dirs.begin(), other_dirs.end()), false);
}

}  // namespace zuv
