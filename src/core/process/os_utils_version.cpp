/*
 * Works out a version text, product id, SHA-1 digest and total size for the running program,
 * another file or a folder, and stores or reloads them as JSON. A TExeVersion gathers nothing
 * until it is asked; do_refresh then fills its fields through read_bundle_info, get_bundle_version
 * or sha1_file_digest and sets FUpToDate, so later changes on disk do not reach that object.
 * read_bundle_info lists a folder tree, sorts the paths and feeds the files to one digest. FSync
 * guards the fields of an object, and a separate lock guards the list that get_exe_version
 * searches.
 */
#include "core/process/os_utils_version.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/files/atomic_file.h"
#include "core/files/file_set_aside.h"
#include "core/text/core_interfaces.h"
#include "core/crypto/hash_algorithms.h"
#include "core/text/encodings.h"
#include "core/text/format.h"
#include "core/files/path_utils.h"
#include "core/files/path_utils_walk.h"
#include "core/platform/proc_info.h"

namespace zuv {

namespace {

// Appended to the whole path, so the file of a folder "/opt/x" is "/opt/x.version_info.json",
// beside the folder and not in it, where it would change the folder's digest.
constexpr std::string_view kVersionFileSuffix = ".version_info.json";

// The running program's executable; empty when it cannot be read.
std::string self_executable() { return platform::own_executable_path(); }

std::string install_folder() { return TPath::ExtractDirectory(self_executable(), false); }

// The canonical form of an existing path (links resolved); the expanded path
// when it cannot be resolved.
std::string resolve_path(const std::string& path) {
  const std::string expanded = TPath::Expand(path);
  // With a null buffer realpath allocates the result itself, so it has to be released with free
  // once it is copied.
  char* real = ::realpath(expanded.c_str(), nullptr);
  if (!real) return expanded;
  std::string result(real);
  ::free(real);
  return result;
}

// Every file below `folder` (links to files followed, linked folders not
// entered); false when a folder cannot be listed.
bool collect_files(const std::string& folder, std::vector<std::string>& files) {
  using A = TFileAttribute;
  const auto walk =
      create_dir_walkthrough(folder, "*", false, ENodeInfos{ENodeInfo::ninf_path, ENodeInfo::ninf_attribs});
  const bool opened = walk->last_error() == 0;
  std::vector<std::string> subfolders;
  TPathInformation entry;
  while (walk->next(entry)) {
    // A link carries its target's type (none when the target is missing).
    const TFileAttributes a = entry.Attributes;
    if (a.Has(A::faDirectory)) {
      // Entering linked folders could recurse without end when a link points to one of its own
      // parents.
      if (!a.Has(A::faSymLink)) subfolders.push_back(entry.Path);
    } else if (a.Has(A::faNormal)) {
      files.push_back(entry.Path);
    }
  }
  // A walk that read the folder to its end stops with ENOENT.
  bool ok = opened && walk->last_error() == ENOENT;
  // The recursive call stands before "&& ok" so that the remaining folders are still listed after
  // one has failed.
  for (const std::string& sub : subfolders) ok = collect_files(sub, files) && ok;
  return ok;
}

// Ordinal order of UTF-16 code units.
void sort_by_utf16(std::vector<std::string>& paths) {
  // UTF-8 byte order differs from this one above U+FFFF: U+1F600 starts with the unit D83D and
  // sorts before U+FF5E here, while its UTF-8 lead byte F0 would put it after EF. A plain string
  // sort would therefore change digests.
  std::vector<std::pair<std::u16string, std::string>> keyed;
  keyed.reserve(paths.size());
  // std::move is a mere cast here; the path is moved inside emplace_back, after utf8_to_utf16 has
  // read it.
  for (std::string& p : paths) keyed.emplace_back(utf8_to_utf16(p), std::move(p));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) paths[i] = std::move(keyed[i].second);
}

class TExeVersion final : public IExeVersion, public IExeVersionInfoWriter {
public:
  // The path is compared with the executable's as plain text, so another spelling of it, or a link
  // to it, makes an object that is not FThisExe.
  TExeVersion(int32_t product_id, const std::string& path, ETargetPlatform target) {
    FProductID = product_id;
    FTarget = target == targetplatform_unknown ? ETartgetPlatformHelper::Current() : target;
    const std::string exe = self_executable();
    FThisExe = path.empty() || path == exe;
    FPath = FThisExe ? exe : path;
  }
  // An empty object for a version file.
  TExeVersion() = default;

  std::string path() override {
    std::lock_guard lock(FSync);
    return FPath;
  }
  bool this_exe() override {
    std::lock_guard lock(FSync);
    return FThisExe;
  }
  std::string version() override {
    std::lock_guard lock(FSync);
    do_refresh();
    return FVersion;
  }
  std::string hash_text() override { return bytes_to_hex(hash_bytes()); }
  std::vector<uint8_t> hash_bytes() override {
    std::lock_guard lock(FSync);
    do_refresh();
    return FHashBytes;
  }
  int32_t product_id() override {
    std::lock_guard lock(FSync);
    return FProductID;
  }
  int64_t file_size() override {
    std::lock_guard lock(FSync);
    // Once the object is up to date do_refresh returns at once, so a true size of 0 costs no
    // second gathering.
    if (FFileSize == 0) do_refresh();
    return FFileSize;
  }
  ETargetPlatform target() override {
    std::lock_guard lock(FSync);
    return FTarget;
  }
  bool target_is_current() override {
    TOSPlatform platform;
    TOSArchitecture architecture;
    // The && chain reads platform and architecture only after ToTOSVersion has succeeded; before
    // that they are uninitialised.
    return ETartgetPlatformHelper::ToTOSVersion(target(), platform, architecture) &&
           platform == TOSVersion::Platform() && architecture == TOSVersion::Architecture();
  }
  bool up_to_date() override {
    std::lock_guard lock(FSync);
    return FUpToDate;
  }
  bool refresh() override {
    std::lock_guard lock(FSync);
    return do_refresh();
  }
  bool target_runs_here() override {
    TOSPlatform platform;
    TOSArchitecture architecture;
    if (!ETartgetPlatformHelper::ToTOSVersion(target(), platform, architecture)) return false;
    if (platform != TOSVersion::Platform()) return false;
    const TOSArchitecture here = TOSVersion::Architecture();
    // 32-bit targets also count as runnable on the 64-bit system of the same family: arIntelX86 on
    // arIntelX64 is true, arIntelX64 on arIntelX86 is false.
    switch (architecture) {
      case arIntelX86: return here == arIntelX86 || here == arIntelX64;
      case arIntelX64: return here == arIntelX64;
      case arARM32: return here == arARM32 || here == arARM64;
      case arARM64: return here == arARM64;
    }
    return false;
  }

  std::string SaveExeVersionInfoToFile(const std::string& file_path) override {
    std::lock_guard lock(FSync);
    if (!do_refresh()) return std::string();
    const nlohmann::json doc = {
        {"this_exe", FThisExe},
        {"product_id", FProductID},
        {"path", FPath},
        {"version", FVersion},
        {"file_size", FFileSize},
        {"hash_bytes", bytes_to_hex(FHashBytes)},
        {"target", ETartgetPlatformHelper::getAsString(FTarget)},
    };
    const std::string file = file_path.empty() ? FPath + std::string(kVersionFileSuffix)
                                               : TPath::ResolveEnvVarReferences(file_path, true);
    // Compact, with everything beyond ASCII escaped. The replace handler matters because a path
    // may hold bytes that are not UTF-8, on which dump would otherwise throw.
    const std::string text = doc.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (!TPath::ForceFilePath(file) || !TAtomicFileWriter::try_save(file, text).ok()) return std::string();
    return file;
  }

  bool LoadExeVersionInfoFromFile(const std::string& file_path) override {
    std::lock_guard lock(FSync);
    // An object that already has a path keeps it; one without takes the path stored in the file.
    // When FPath itself names the version file, it is replaced by the stored path as well.
    bool take_path = FPath.empty();
    std::string file;
    if (!file_path.empty()) {
      file = TPath::ResolveEnvVarReferences(file_path, true);
    } else if (FPath.ends_with(kVersionFileSuffix)) {
      file = FPath;
      take_path = true;
    } else {
      file = FPath + std::string(kVersionFileSuffix);
    }
    std::string text;
    if (!TPath::FileExists(file) || !TFile::ReadRawByteStringFile(file, text)) return false;
    nlohmann::json doc;
    if (!read_file_json(file, text, doc) || !doc.is_object()) return false;
    // Fields are assigned only from here on, after the text has parsed to a JSON object, so a
    // missing or malformed file leaves the object as it was.
    FThisExe = member<bool>(doc, "this_exe");
    FProductID = member<int32_t>(doc, "product_id");
    if (take_path) FPath = member<std::string>(doc, "path");
    FVersion = member<std::string>(doc, "version");
    FFileSize = member<int64_t>(doc, "file_size");
    FHashBytes.clear();
    hex_to_bytes(member<std::string>(doc, "hash_bytes"), FHashBytes);
    ETartgetPlatformHelper::setAsString(FTarget, member<std::string>(doc, "target"));
    // Stops do_refresh from replacing the loaded values with freshly gathered ones.
    FUpToDate = true;
    return true;
  }

private:
  // A missing key and a value of another type both give the zero value: "file_size": "12" and
  // "file_size": 12.0 are read as 0, "this_exe": 1 as false.
  template <class T>
  static T member(const nlohmann::json& doc, const char* name) {
    const auto it = doc.find(name);
    if (it == doc.end()) return T{};
    if constexpr (std::is_same_v<T, bool>) {
      return it->is_boolean() ? it->get<bool>() : false;
    } else if constexpr (std::is_same_v<T, std::string>) {
      return it->is_string() ? it->get<std::string>() : std::string();
    } else {
      return it->is_number_integer() ? it->get<T>() : T{};
    }
  }

  // Under FSync.
  bool do_refresh() {
    // FPath leads to one of three cases: the running executable, whose digest is that of its
    // folder; another file, with its date as version and its own digest; and anything else, which
    // is tried as a folder and leaves the result false.
    if (FUpToDate) return true;
    bool need_file_digest = false;
    bool result = false;
    if (TPath::FileExists(FPath)) {
      result = true;
      if (FThisExe) {
        FVersion = kProgramVersion;
        FProductID = kProgramProductId;
        std::string version, id;
        // The version and id go to locals, so the compiled-in values set above stay whatever the
        // folder gives. When the folder cannot be read, the executable's own digest is used
        // instead.
        if (!read_bundle_info(TPath::ExtractDirectory(FPath, false), FHashBytes, FFileSize, version, id))
          need_file_digest = true;
      } else {
        if (!get_bundle_version(FPath, FVersion, true)) FVersion.clear();
        need_file_digest = true;
      }
    } else {
      std::string id;
      if (!read_bundle_info(FPath, FHashBytes, FFileSize, FVersion, id)) {
        // read_bundle_info sets the version before it reads the files, so a failure can leave a
        // text behind.
        FVersion.clear();
        FHashBytes.clear();
      }
    }
    // FUpToDate is set after this line, so an exception raised here leaves the object to gather
    // again at the next query.
    if (need_file_digest) FHashBytes = sha1_file_digest(FPath);
    FUpToDate = true;
    return result;
  }

  std::recursive_mutex FSync;
  bool FThisExe = false;
  bool FUpToDate = false;
  int32_t FProductID = 0;
  std::string FPath;
  std::string FVersion;
  int64_t FFileSize = 0;
  std::vector<uint8_t> FHashBytes;
  ETargetPlatform FTarget = targetplatform_unknown;
};

// Entries are not removed, so an object handed out once lives until the process ends.
struct TExeVersionList {
  std::mutex lock;
  std::vector<std::shared_ptr<TExeVersion>> items;
};

TExeVersionList& exe_version_list() {
  static TExeVersionList list;
  return list;
}

}  // namespace

std::shared_ptr<IExeVersion> get_exe_version(int32_t product_id, const std::string& path, ETargetPlatform target) {
  std::string p;
  if (!path.empty()) {
    // Resolving first makes different spellings of a folder, and links to it, share one object.
    p = resolve_path(path);
    if (!TPath::DirExists(p)) return nullptr;
  }
  TExeVersionList& list = exe_version_list();
  std::lock_guard lock(list.lock);
  for (const auto& item : list.items) {
    // These calls take the item's FSync while the list lock is held. Code under FSync must
    // therefore not call get_exe_version, or the two locks would be taken in opposite orders.
    if (p.empty() ? item->this_exe() : item->path() == p) return item;
  }
  auto created = std::make_shared<TExeVersion>(product_id, p, target);
  list.items.push_back(created);
  return created;
}

std::shared_ptr<IExeVersion> create_exe_version(int32_t product_id, const std::string& path, ETargetPlatform target) {
  return std::make_shared<TExeVersion>(product_id, path, target);
}

std::shared_ptr<IExeVersion> create_exe_version_from_file(const std::string& file_path) {
  auto created = std::make_shared<TExeVersion>();
  // The answer is dropped and the object returned in either case; after a failed load up_to_date()
  // is false until the first query gathers.
  created->LoadExeVersionInfoFromFile(file_path);
  return created;
}

bool extract_app_bundle_path(std::string_view path, std::string& bundle_path) {
  // The last match counts, and 4 characters keep ".app" without its slash:
  // "/a/One.app/b/Two.app/c" gives "/a/One.app/b/Two.app". "X.app" without a slash behind it does
  // not match.
  const size_t at = path.rfind(".app/");
  if (at == std::string_view::npos || at == 0) return false;
  bundle_path = std::string(path.substr(0, at + 4));
  return true;
}

std::string app_bundle_root(std::string_view path) {
  const size_t at = path.rfind(".app/");
  // Unlike extract_app_bundle_path, a match at the very start is cut too: ".app/x" gives ".app".
  return std::string(at == std::string_view::npos ? path : path.substr(0, at + 4));
}

bool read_bundle_info(const std::string& folder, std::vector<uint8_t>& hash, int64_t& total_size,
                      std::string& version, std::string& product_id) {
  hash.clear();
  version.clear();
  product_id.clear();
  total_size = 0;
  if (!TPath::DirExists(folder)) return false;
  const std::string root = TPath::ExcludeTrailingPathDelimiter(resolve_path(folder));
  // The comparison is textual, which is why links and a trailing delimiter were removed from root
  // first.
  if (root == install_folder()) {
    version = kProgramVersion;
    product_id = std::to_string(kProgramProductId);
  }
  std::vector<std::string> files;
  if (!collect_files(root, files)) return false;
  // The listing order is up to the file system; without the sort the same files could give
  // different digests.
  sort_by_utf16(files);
  auto digest = TSha1::Create();
  digest->Init();
  std::vector<uint8_t> content;
  for (const std::string& file : files) {
    if (!TFile::ReadBytes(file, content, INT32_MAX)) {
      digest->Burn();
      return false;
    }
    digest->Update(content);
    // Counts the bytes that went into the digest, not a size reported by the file system.
    total_size += static_cast<int64_t>(content.size());
  }
  digest->finalize(hash);
  return true;
}

bool get_bundle_info(const std::string& folder, std::string& hash, int64_t& total_size, std::string& version,
                     std::string& product_id) {
  std::vector<uint8_t> bytes;
  const bool ok = read_bundle_info(folder, bytes, total_size, version, product_id);
  hash = bytes_to_hex(bytes);
  return ok;
}

bool get_bundle_version(const std::string& path, std::string& version, bool use_file_date) {
  if (path.empty()) {
    version = kProgramVersion;
    return true;
  }
  struct stat info {};
  const std::string root = TPath::Expand(app_bundle_root(path));
  if (::stat(root.c_str(), &info) != 0) return false;
  version.clear();
  // Without the file date a non-empty path has no version, so the two functions below give a real
  // version for an empty path only.
  if (!use_file_date) return false;
  version = file_date_version(static_cast<int64_t>(info.st_mtim.tv_sec));
  return true;
}

std::string get_bundle_major_version(const std::string& bundle_path) {
  std::string version;
  if (!get_bundle_version(bundle_path, version, false)) return std::string();
  return version_major_part(version);
}

std::string get_bundle_version_text(const std::string& path, const std::string& default_text) {
  std::string version;
  if (!get_bundle_version(path, version, false) || version.empty()) return default_text;
  return version_display_text(version);
}

std::string get_app_version_text(const std::string& default_text) {
  return get_bundle_version_text(std::string(), default_text);
}

std::string version_major_part(std::string_view version) {
  // When no separator is found, find_first_of gives npos and substr keeps the whole text: "12"
  // stays "12", and ",5" becomes empty.
  return std::string(version.substr(0, version.find_first_of(",. \t")));
}

std::string version_display_text(std::string_view version) {
  std::string text;
  for (char c : version) {
    // Only blanks are dropped; a TAB stays in the text.
    if (c == ' ') continue;
    text += c == ',' ? '.' : c;
  }
  return text;
}

std::string file_date_version(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm utc {};
  // gmtime_r fails when the year does not fit its int field. Otherwise 90061 seconds, one day and
  // 01:01:01, give "1970.01.02.61"; the seconds are lost, so two changes within a minute look
  // alike.
  if (!::gmtime_r(&t, &utc)) return std::string();
  return zuv::format("%.4d.%.2d.%.2d.%d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour * 60 + utc.tm_min);
}

}  // namespace zuv
