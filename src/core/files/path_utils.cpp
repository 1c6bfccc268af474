// TPath: path texts, expansion, existence tests, "%NAME%" references.
#include "core/files/path_utils.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/files/os_utils.h"
#include "core/files/path_platform.h"
#include "core/files/platform_marshall.h"

// Turns path texts into other path texts, and asks the system about them only in a few places. The
// text operations find the last "/" and cut or join around it, while expansion puts a home or
// current folder in front and passes the result through normalise. The existence tests go through
// GetAttributes, which has TPlatformMarshall build the system form before lstat or stat, and the
// verifying joins and ForceDirectories build on those tests. The state kept here between calls is
// the known-folder resolver, guarded by a shared mutex and handed out as a shared_ptr. Home
// folders come from the environment snapshot, from that resolver or from the user database,
// depending on how the "~" is written and which method reads it.
extern char** environ;

namespace zuv {

namespace {

std::string snapshot_home() { return environment_snapshot().home; }

// ---------------------------------------------------------------------------
// Known folders

struct TResolverHolder {
  std::shared_mutex mutex;
  std::shared_ptr<IKnownFolderResolver> resolver = create_known_folder_resolver();
};

// A function-local static is built on the first call, and C++ makes that construction thread-safe,
// so the default resolver exists before either accessor locks the mutex.
TResolverHolder& resolver_holder() {
  static TResolverHolder holder;
  return holder;
}

// ---------------------------------------------------------------------------
// User database

size_t passwd_buffer_size() {
  // sysconf answers -1 when the system names no limit, hence the fallback. The value is only a
  // starting size, since lookup_passwd doubles the buffer on ERANGE.
  const long n = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  return n > 0 ? static_cast<size_t>(n) : 4096;
}

void copy_passwd(const passwd& pw, TUserInfos& infos) {
  // Clearing the whole record first keeps the fields that are not filled here from holding values
  // of an earlier lookup.
  infos = TUserInfos{};
  // The database fields are C pointers that may be null, and building a std::string from null is
  // undefined, so null becomes the empty text here and below.
  infos.name = pw.pw_name ? pw.pw_name : "";
  infos.password = pw.pw_passwd ? pw.pw_passwd : "";
  infos.uid = pw.pw_uid;
  infos.gid = pw.pw_gid;
  infos.gecos = pw.pw_gecos ? pw.pw_gecos : "";
  infos.home_dir = pw.pw_dir ? pw.pw_dir : "";
  infos.shell = pw.pw_shell ? pw.pw_shell : "";
}

// Calls a getpw*_r routine, growing the buffer while it is too small.
template <typename Lookup>
bool lookup_passwd(Lookup lookup, TUserInfos& infos) {
  std::vector<char> buffer(passwd_buffer_size());
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = lookup(&pw, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. Doubling stops once the buffer holds 1 MiB (1u << 20):
    // from 4096 bytes that is eight doublings, after which a further ERANGE falls through to the
    // failure return.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // The getpw*_r calls report an unknown user as rc 0 with a null result, so both values have to
    // be tested.
    if (rc != 0 || !found) return false;
    // The pointers in pw lead into buffer, which dies with this function, so the texts must be
    // copied before returning.
    copy_passwd(pw, infos);
    return true;
  }
}

bool user_by_uid(uid_t uid, TUserInfos& infos) {
  return lookup_passwd(
      [uid](passwd* pw, char* buf, size_t len, passwd** found) { return ::getpwuid_r(uid, pw, buf, len, found); },
      infos);
}

}  // namespace

// An unknown uid and an entry without a home folder both give the empty text, so a caller cannot
// tell the two apart.
std::string home_of_uid(uid_t uid) {
  TUserInfos infos;
  return user_by_uid(uid, infos) ? infos.home_dir : std::string();
}

namespace {

// ---------------------------------------------------------------------------
// Normalisation shared by Expand and RemoveDirReferences

// Folds runs of "/", drops "./" after a "/" and resolves "../" after a "/" by
// removing the element written before it. A ".." that finds no element to
// remove stays (relative paths) or is dropped at the root, so an absolute path
// stays absolute ('/../x' gives '/x').
std::string normalise(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const char c = in[i];
    if (c == '/') {
      if (out.empty() || out.back() != '/') out += '/';
      ++i;
      continue;
    }
    // The test on out.back() makes sure the dot starts an element. In "a./b" the dot follows a
    // letter and is copied as part of the name.
    if (c == '.' && !out.empty() && out.back() == '/') {
      if (i + 1 < n && in[i + 1] == '/') {  // "./"
        i += 2;
        continue;
      }
      if (i + 2 < n && in[i + 1] == '.' && in[i + 2] == '/') {  // "../"
        const size_t slash = out.size() - 1;
        if (slash == 0) {  // only the root: nothing to climb
          i += 3;
          continue;
        }
        // Finds where the last element begins. For "/a/b/../c", out is "/a/b/" with slash 4, so
        // prev is 2 and start is 3; cutting to 3 characters leaves "/a/", and the result is
        // "/a/c". Searching from slash - 1 skips the closing "/" and cannot wrap, because slash 0
        // was handled above.
        const size_t prev = out.rfind('/', slash - 1);
        const size_t start = prev == std::string::npos ? 0 : prev + 1;
        // A kept ".." must not be popped by the next one, or "../../x" would shrink to "x" instead
        // of climbing two folders.
        if (out.compare(start, slash - start, "..") == 0) {
          out += "../";  // a ".." kept from the start of a relative path
        } else {
          out.resize(start);
        }
        i += 3;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// System calls stop at the first NUL, while a string_view may carry more. Cutting here keeps bytes
// after it from becoming part of a result.
std::string_view up_to_nul(std::string_view s) {
  const size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// Blanks are all bytes up to the space, so tabs and line ends go too. The unsigned cast is needed
// because UTF-8 bytes from 0x80 up are negative where char is signed, and would count as blanks.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// The home folder of the user named after "~" (empty name: the login user).
bool home_of_user(std::string_view name, std::string& home) {
  TUserInfos infos;
  if (get_user_infos(name, infos)) {
    home = infos.home_dir;
    return true;
  }
  // Without a login name (no terminal, services, containers) "~" is the home
  // folder of the user the process runs as.
  if (name.empty() && user_by_uid(::getuid(), infos)) {
    home = infos.home_dir;
    return true;
  }
  return false;
}

std::string expand(std::string_view path, bool smb_case) {
  if (path.empty()) return {};
  if (smb_case && path.substr(0, 6) == "smb://") return std::string(path);
  std::string result;
  if (path[0] == '/') {
    result.assign(path);
  } else if (path[0] == '~') {
    // "~/x" takes the home folder from the environment snapshot, whereas a bare "~" goes to the
    // branch below with an empty name and is answered from the user database. The two can differ
    // when the environment names another home.
    if (path.size() > 1 && path[1] == '/') {
      result = snapshot_home();
      result.append(path.substr(1));
    } else {
      const size_t slash = path.find('/');
      // For "~bob/x" the slash is at 4, so the name is the 3 characters from 1, "bob". Without a
      // slash the name runs to the end.
      const std::string_view name = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
      std::string home;
      if (!home_of_user(name, home))
        throw EPathException("Unknown username \"" + std::string(name) + "\"");
      result = std::move(home);
      if (slash != std::string_view::npos) result.append(path.substr(slash));
    }
  } else {
    result = current_folder();
    if (result.empty() || result.back() != '/') result += '/';
    result.append(path);
  }
  // Normalising after the prefix is added lets a leading ".." climb out of the current folder: in
  // "/a/b", "../c" becomes "/a/b/../c" and then "/a/c".
  return normalise(result);
}

// The position of the dot that starts the extension of the file name, or npos.
size_t extension_dot(std::string_view path, bool last_dot) {
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  // The search for the last dot covers the whole path, so the next line rejects a dot in a folder
  // name: "/a.b/c" finds 2, which lies before name_start 5. A dot that begins the name does count,
  // which makes ".bashrc" all extension.
  const size_t dot = last_dot ? path.rfind('.') : path.find('.', name_start);
  if (dot == std::string_view::npos || dot < name_start) return std::string_view::npos;
  return dot;
}

// The plain join: Path2 when Path1 is empty or Path2 absolute, Path1 when
// Path2 is empty, else the two with one "/" between them.
std::string join(std::string_view path1, std::string_view path2) {
  if (path1.empty()) return std::string(path2);
  if (path2.empty()) return std::string(path1);
  // Absolute includes a leading "~", so joining "/a" and "~/b" gives "~/b" and not a path below
  // "/a".
  if (TPath::IsPathAbsolute(path2)) return std::string(path2);
  std::string r(path1);
  if (r.back() != '/') r += '/';
  r.append(path2);
  return r;
}

// The candidates of a ":"-separated Path2, trimmed, empty ones dropped; no
// list when Path2 has no ":" after its first character.
bool search_list(std::string_view path2, std::vector<std::string_view>& pieces) {
  // A ":" in first place alone does not make a list. True with no pieces is possible too, for
  // example for " : ", and the callers then return the empty text. The pieces are views into path2
  // and live only as long as its text.
  if (path2.size() < 2 || path2.find(':', 1) == std::string_view::npos) return false;
  size_t start = 0;
  // The bound is <= so that the text after a final ":" is visited as an empty piece; the last
  // round sets start to size + 1, which ends the loop.
  while (start <= path2.size()) {
    size_t end = path2.find(':', start);
    if (end == std::string_view::npos) end = path2.size();
    const std::string_view piece = trim_blanks(path2.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(piece);
    start = end + 1;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Snapshot, users, expansion

bool get_user_infos(std::string_view name, TUserInfos& infos) {
  // getpwnam_r needs a NUL-terminated name, which a string_view does not promise, so the name is
  // copied before the lookup borrows it.
  std::string user(name);
  if (user.empty()) {
    char login[1024];
    // getlogin_r fails when the process has no login session. This function then answers false,
    // and home_of_user is what falls back to the uid.
    if (::getlogin_r(login, sizeof login) != 0) return false;
    user = login;
  }
  return lookup_passwd(
      [&user](passwd* pw, char* buf, size_t len, passwd** found) {
        return ::getpwnam_r(user.c_str(), pw, buf, len, found);
      },
      infos);
}

std::string expand_user_path(std::string_view path) { return expand(path, true); }
std::string expand_user_path_utf8(std::string_view path) { return expand(path, false); }

void set_known_folder_resolver(std::shared_ptr<IKnownFolderResolver> resolver) {
  // The default is created before the lock is taken, so that readers do not wait for its
  // construction.
  if (!resolver) resolver = create_known_folder_resolver();
  TResolverHolder& h = resolver_holder();
  std::unique_lock lock(h.mutex);
  h.resolver = std::move(resolver);
}

std::shared_ptr<IKnownFolderResolver> known_folder_resolver() {
  TResolverHolder& h = resolver_holder();
  std::shared_lock lock(h.mutex);
  // The caller gets its own reference, copied under the lock, so a resolver in use stays alive
  // when set_known_folder_resolver replaces it meanwhile.
  return h.resolver;
}

// ---------------------------------------------------------------------------
// Character and type tests, separators

TPathType TPath::GetPathType(std::string_view path) {
  // "~" counts as absolute because expansion puts a home folder in its place. Joining, ExtractRoot
  // and Relativise all follow this test, so "~/x" has the root "/".
  return !path.empty() && (path[0] == '/' || path[0] == '~') ? TPathType::pptAbsolute : TPathType::pptRelative;
}

std::string TPath::ExtractRoot(std::string_view path) { return IsPathAbsolute(path) ? "/" : ""; }

bool TPath::contain_wildcard(std::string_view path) {
  return path.find_first_of("*?") != std::string_view::npos;
}

// The empty path becomes "/", which turns "no folder" into the root; callers that mean the current
// folder must test for empty first.
std::string TPath::IncludeTrailingPathDelimiter(std::string_view path) {
  std::string r(path);
  if (r.empty() || r.back() != '/') r += '/';
  return r;
}

// Removes the whole run of closing slashes, so "/" and "//" both become empty. ForceDirectories
// therefore tests the untrimmed path first.
std::string TPath::ExcludeTrailingPathDelimiter(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string TPath::RemoveDirReferences(std::string_view path) { return normalise(up_to_nul(path)); }

std::string TPath::TrimNames(std::string_view path) {
  path = up_to_nul(path);
  std::string out;
  auto trim_out = [&out] {
    while (!out.empty() && out.back() == ' ') out.pop_back();
  };
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      trim_out();
      // The blanks before a separator are already in `out` and are taken off by trim_out; those
      // after it are skipped with any further slashes, so "a / / b" gives "a/b". Only the space
      // counts here, unlike in trim_blanks.
      out += '/';
      while (i < path.size() && (path[i] == '/' || path[i] == ' ')) ++i;
      continue;
    }
    out += path[i++];
  }
  trim_out();
  return out;
}

// Adds one for a name, takes one off for "..", and leaves the count alone for ".": "/a/../b/./c"
// goes 1, 0, 1, 1, 2. The result can be negative, as ".." alone gives -1.
int32_t TPath::GetPathDepht(std::string_view path) {
  int32_t depth = 0;
  size_t i = 0;
  const size_t n = path.size();
  for (;;) {
    while (i < n && path[i] == '/') ++i;
    if (i >= n) break;
    // Besides ignoring a final ".", this stop guarantees that a character follows any dot that
    // reaches the tests below, so they may read path[i + 1].
    if (path[i] == '.' && i + 1 == n) break;
    if (path[i] == '.' && path[i + 1] == '.')
      --depth;
    else if (!(path[i] == '.' && path[i + 1] == '/'))
      ++depth;
    while (i < n && path[i] != '/') ++i;
  }
  return depth;
}

// ---------------------------------------------------------------------------
// Joining

std::string TPath::Combine(std::string_view path1, std::string_view path2, bool verify_exist,
                           bool check_multipath) {
  if (check_multipath) {
    std::vector<std::string_view> pieces;
    if (search_list(path2, pieces)) {
      for (std::string_view piece : pieces) {
        // The candidate is joined with check_multipath off, as it is already one piece. Since
        // pieces are never empty, neither is a plain join, so without verify_exist the first
        // candidate always wins; later ones matter only when existence is tested.
        std::string r = Combine(path1, piece, verify_exist, false);
        if (!r.empty()) return r;
      }
      return {};
    }
  }
  std::string r = join(path1, path2);
  if (verify_exist && !PathExists(r, true)) r.clear();
  return r;
}

std::string TPath::Combine(std::string_view path1, std::string_view path2, std::string_view file_name,
                           bool verify_exist, bool check_multipath) {
  if (check_multipath) {
    std::vector<std::string_view> pieces;
    if (search_list(path2, pieces)) {
      for (std::string_view piece : pieces) {
        std::string r = Combine(path1, piece, file_name, verify_exist, false);
        if (!r.empty()) return r;
      }
      return {};
    }
  }
  std::string r = join(path1, path2);
  // When both folders are empty no "/" is added, so the file name stays relative instead of
  // landing under the root.
  if (!r.empty() && r.back() != '/') r += '/';
  r.append(file_name);
  if (verify_exist && !FileExists(r, true)) r.clear();
  return r;
}

bool TPath::TryCombine(std::string_view path1, std::string_view path2, std::string& combined) {
  std::string r = join(path1, path2);
  // The result goes through a local string, so `combined` keeps its old value when the file does
  // not exist.
  if (!FileExists(r, true)) return false;
  combined = std::move(r);
  return true;
}

std::string TPath::CombineDirectories(const std::vector<std::string>& elements, TPathType prefix) {
  if (elements.empty()) return {};
  // An enum can hold a value outside its names after a cast; such a prefix gives the empty text
  // rather than being taken for relative.
  if (prefix != TPathType::pptAbsolute && prefix != TPathType::pptRelative) return {};
  std::string r;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0 || prefix == TPathType::pptAbsolute) r += '/';
    r += elements[i];
  }
  return r;
}

// ---------------------------------------------------------------------------
// Splitting and extracting

std::vector<std::string> TPath::SplitDirectories(std::string_view path) {
  std::vector<std::string> list;
  SplitDirectories(path, list);
  return list;
}

TPathType TPath::SplitDirectories(std::string_view path, std::vector<std::string>& list) {
  const std::string_view p = up_to_nul(path);
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    const size_t start = i;
    while (i < p.size() && p[i] != '/') ++i;
    if (i == start) break;
    const std::string_view element = p.substr(start, i - start);
    if (element == ".") continue;
    // ".." removes the last element even if it was in `list` before this call, so pass an empty
    // list to split one path alone. A ".." with nothing to remove is kept, for absolute paths too:
    // "/../x" gives "..", "x".
    if (element == ".." && !list.empty() && list.back() != "..") {
      list.pop_back();
      continue;
    }
    list.emplace_back(element);
  }
  return GetPathType(path);
}

// Empty pieces are dropped but blanks are kept, so "/a:: /b" gives "/a" and " /b". SplitPathList
// is the one that trims.
std::vector<std::string> TPath::SplitSearchPath(std::string_view search_path) {
  std::vector<std::string> r;
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    if (end > start) r.emplace_back(search_path.substr(start, end - start));
    start = end + 1;
  }
  return r;
}

std::vector<std::string> TPath::SplitPathList(std::string_view path_list) {
  std::vector<std::string> r;
  const size_t n = path_list.size();
  size_t i = 0;
  for (;;) {
    while (i < n && path_list[i] == ':') ++i;
    size_t end = path_list.find(':', i);
    if (end == std::string_view::npos) end = n;
    // After a run of ":" reaches the end, find gives npos and the piece is empty; an empty input
    // therefore gives one empty element, not an empty list. A single closing ":" adds nothing,
    // because the loop ends when end is n - 1.
    r.emplace_back(trim_blanks(path_list.substr(std::min(i, n), end - std::min(i, n))));
    if (end >= n || end == n - 1) break;
    i = end + 1;
  }
  return r;
}

TPathType TPath::Split(std::string_view path, std::string& directory, std::string& file_name,
                       bool include_path_separator) {
  const TPathType type = GetPathType(path);
  if (path.empty()) return type;
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  if (path.find(':', name_start) != std::string_view::npos)
    throw EPathException("Tpath.split don't support multiple path list");
  // A name directly under the root keeps its slash: "/x" gives an empty directory and the file
  // name "/x". This is how the root is not lost when include_path_separator is off.
  if (slash == std::string_view::npos || slash == 0) {
    directory.clear();
    file_name.assign(path);
  } else {
    directory.assign(path.substr(0, include_path_separator ? slash + 1 : slash));
    file_name.assign(path.substr(slash + 1));
  }
  return type;
}

TPathType TPath::Split(std::string_view path, std::string& directory, std::string& file_name_without_extension,
                       std::string& extension, bool include_path_separator, bool last_dot) {
  const TPathType type = GetPathType(path);
  if (path.empty()) return type;
  std::string name;
  // Raises before writing any output when the name holds a ":", so the caller's strings are
  // unchanged in that case.
  Split(path, directory, name, include_path_separator);
  // The dot is looked for after the last "/" only (a name under the root
  // keeps its "/" in `name`).
  const size_t slash = name.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  // For "/x.tar" the name is still "/x.tar", so name_start is 1 and the dot at 2 gives "/x" and
  // ".tar". The dot stays with the extension, and the three parts can be put together again.
  size_t dot = last_dot ? name.rfind('.') : name.find('.', name_start);
  if (dot != std::string::npos && dot < name_start) dot = std::string::npos;
  if (dot == std::string::npos) {
    file_name_without_extension = std::move(name);
    extension.clear();
  } else {
    file_name_without_extension = name.substr(0, dot);
    extension = name.substr(dot);
  }
  return type;
}

std::string TPath::ExtractDirectory(std::string_view path, bool with_delimiter) {
  const size_t slash = path.rfind('/');
  std::string r(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
  if (with_delimiter) r += '/';
  return r;
}

std::string TPath::ExtractFileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Unlike Split, a name under the root loses its slash here: "/x" gives the file name "x", with the
// directory "/" when with_delimiter is set and an empty one otherwise. A ":" in the name is
// accepted.
void TPath::ExtractDirectoryAndFileName(std::string_view path, std::string& directory, std::string& file_name,
                                        bool with_delimiter) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    directory.clear();
    file_name.assign(path);
    return;
  }
  directory.assign(path.substr(0, with_delimiter ? slash + 1 : slash));
  file_name.assign(path.substr(slash + 1));
}

std::string TPath::ExtractExtension(std::string_view path, bool no_dot, bool last_dot) {
  // With last_dot, "a.tar.gz" gives ".gz"; without it the first dot of the name counts and the
  // result is ".tar.gz".
  const size_t dot = extension_dot(path, last_dot);
  if (dot == std::string_view::npos) return {};
  return std::string(path.substr(no_dot ? dot + 1 : dot));
}

std::string TPath::ExtractFileNameNoExtension(std::string_view path, bool remove_last_extension_only) {
  const std::string name = ExtractFileName(path);
  const size_t dot = remove_last_extension_only ? name.rfind('.') : name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// ---------------------------------------------------------------------------
// Changing parts

std::string TPath::ChangeExtension(std::string_view path, std::string_view new_ext, bool last_dot) {
  if (path.empty()) return std::string(new_ext);
  const size_t dot = extension_dot(path, last_dot);
  std::string r(dot == std::string_view::npos ? path : path.substr(0, dot));
  // new_ext is appended as given, so it must bring its own dot: "a.txt" with ".mkv" gives "a.mkv",
  // with "mkv" it gives "amkv". An empty new_ext removes the extension.
  r.append(new_ext);
  return r;
}

std::string TPath::ChangeFileName(std::string_view path, std::string_view new_name, bool last_dot) {
  return ExtractDirectory(path, true) + std::string(new_name) + ExtractExtension(path, false, last_dot);
}

std::string TPath::PrefixFileName(std::string_view fq_path, std::string_view prefix) {
  if (prefix.empty()) return std::string(fq_path);
  if (fq_path.empty()) return std::string(prefix);
  const size_t slash = fq_path.rfind('/');
  if (slash == std::string_view::npos) return std::string(prefix) + std::string(fq_path);
  return std::string(fq_path.substr(0, slash + 1)) + std::string(prefix) + std::string(fq_path.substr(slash + 1));
}

std::string TPath::PostfixFileName(std::string_view fq_path, std::string_view postfix, bool right_most_dot) {
  if (postfix.empty()) return std::string(fq_path);
  if (fq_path.empty()) return std::string(postfix);
  // The text goes in before the extension: "/d/a.txt" with "_1" gives "/d/a_1.txt". For
  // "a.tar.gz", right_most_dot decides between "a.tar_1.gz" and "a_1.tar.gz".
  const size_t dot = extension_dot(fq_path, right_most_dot);
  if (dot == std::string_view::npos) return std::string(fq_path) + std::string(postfix);
  return std::string(fq_path.substr(0, dot)) + std::string(postfix) + std::string(fq_path.substr(dot));
}

// ---------------------------------------------------------------------------
// Comparing

int32_t TPath::CompareName(std::string_view fn1, std::string_view fn2) {
  // compare promises only the sign of its result, so it is reduced to -1, 0 or 1 for callers that
  // test for exact values.
  const int c = fn1.compare(fn2);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t TPath::CompareExtension(std::string_view fn1, std::string_view fn2) {
  return CompareName(ExtractExtension(fn1, false, true), ExtractExtension(fn2, false, true));
}

bool TPath::IsInPathList(std::string_view path_name, const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& p) { return SameName(p, path_name); });
}

std::string TPath::Relativise(std::string_view path1, std::string_view path2) {
  if (IsPathRelative(path2)) return std::string(path2);
  const std::string base = IsPathAbsolute(path1) ? std::string(path1) : Combine(current_folder(), path1);
  // Splitting resolves "." and ".." first, so the common part is counted on whole elements:
  // "/a/bc" and "/a/b" share only "a". A "~" is compared as an ordinary element and not expanded.
  const std::vector<std::string> from = SplitDirectories(base);
  const std::vector<std::string> to = SplitDirectories(path2);
  size_t common = 0;
  while (common < from.size() && common < to.size() && SameName(from[common], to[common])) ++common;
  // Without a shared first element the relative form would climb to the root, so path2 is returned
  // as given.
  if (common == 0) return std::string(path2);
  std::string r;
  for (size_t i = common; i < from.size(); ++i) {
    if (!r.empty()) r += '/';
    r += "..";
  }
  // Below the base nothing is climbed and the result starts with "./": "/a" and "/a/b/c" give
  // "./b/c". Two equal folders give the empty text.
  const bool climbed = !r.empty();
  for (size_t i = common; i < to.size(); ++i) {
    if (!r.empty())
      r += '/';
    else if (!climbed)
      r += "./";
    r += to[i];
  }
  return r;
}

// ---------------------------------------------------------------------------
// Quoting

std::string TPath::QuoteParameter(std::string_view param) {
  // Text already between quotes passes unchanged, so a second call does not add another pair.
  // Otherwise quotes inside are doubled, and a"b becomes "a""b".
  if (param.size() >= 2 && param.front() == '"' && param.back() == '"') return std::string(param);
  std::string r = "\"";
  for (char c : param) {
    if (c == '"') r += '"';
    r += c;
  }
  r += '"';
  return r;
}

std::string TPath::AsCommandLine(std::string_view path) {
  std::string r;
  for (char c : path) {
    if (c == ' ') r += '\\';
    r += c;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Expansion, attributes, existence

std::string TPath::Expand(std::string_view path) { return expand(path, true); }

TFileAttributes TPath::GetAttributes(std::string_view path, bool follow_link, bool) {
  TFileAttributes attr;
  TPlatformMarshall m;
  const char* p = m.Build_Path(path);
  struct stat st {};
  // lstat describes the entry itself. Only a link that is to be followed needs the second call,
  // and a link whose target is gone fails there, so it counts as missing.
  if (::lstat(p, &st) != 0) return attr;
  if (S_ISLNK(st.st_mode) && follow_link && ::stat(p, &st) != 0) return attr;
  // The closing "/" must go first, as ExtractFileName would give an empty name for "/a/b/".
  const std::string name = ExtractFileName(ExcludeTrailingPathDelimiter(m.Str));
  attr.platform_set(st.st_mode, name.c_str());
  return attr;
}

bool TPath::SetAttributes(std::string_view path, TFileAttributes attr, bool) {
  TPlatformMarshall m;
  // The mask keeps the permission, set-id and sticky bits and drops the file-type bits, which
  // chmod cannot change. chmod follows links, so the target of a link is what changes.
  return ::chmod(m.Build_Path(path), attr.platform_get() & 07777) == 0;
}

bool TPath::PathExists(std::string_view path, bool follow_link) {
  const TFileAttributes a = GetAttributes(path, follow_link);
  return a.Has(TFileAttribute::faDirectory) || a.Has(TFileAttribute::faNormal);
}

bool TPath::FileExists(std::string_view path, bool follow_link) {
  if (path.empty()) return false;
  return GetAttributes(path, follow_link).Has(TFileAttribute::faNormal);
}

bool TPath::DirExists(std::string_view path, bool follow_link) {
  // A path of blanks alone is refused before the system is asked; any other path is tested with
  // its blanks in place.
  if (trim_blanks(path).empty()) return false;
  return GetAttributes(path, follow_link).Has(TFileAttribute::faDirectory);
}

// ---------------------------------------------------------------------------
// "~" and "%NAME%" references

std::string TPath::ResolveEnvVarReferences(std::string_view path, bool include_kf_constants) {
  std::string result;
  size_t pos = 0;
  if (!path.empty() && path[0] == '~') {
    const size_t slash = path.find('/');
    const size_t name_end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view name = path.substr(1, name_end - 1);
    if (name.empty()) {
      // A bare "~" asks the known-folder resolver, so a replaced resolver takes effect here, while
      // "~name" goes to the user database. pos then points behind the replaced part and the rest
      // is scanned for "%".
      result = known_folder_resolver()->UserRoot();
      pos = 1;
    } else if (std::string home; home_of_user(name, home)) {
      result = std::move(home);
      pos = name_end;
    }
    // A "~name" of an unknown user stays as written.
  }
  // Both sources are fetched when a reference first needs them and then kept for the whole call,
  // so a text without "%" costs neither and all references in one text are answered by the same
  // objects.
  std::shared_ptr<IEnvironment> env;
  std::shared_ptr<IKnownFolderResolver> folders;
  const size_t n = path.size();
  while (pos < n) {
    const size_t open = path.find('%', pos);
    if (open == std::string_view::npos) {
      result.append(path.substr(pos));
      break;
    }
    result.append(path.substr(pos, open - pos));
    const size_t close = path.find('%', open + 1);
    if (close == std::string_view::npos) {  // a lone "%" stays, with what follows
      result.append(path.substr(open));
      break;
    }
    const std::string name(path.substr(open + 1, close - open - 1));
    std::string value;
    bool found = false;
    if (include_kf_constants) {
      if (!folders) folders = known_folder_resolver();
      // Known-folder names are tried first, so they win over an environment variable of the same
      // name.
      found = folders->FolderOfName(name, value);
    }
    if (!found) {
      if (!env) env = get_environment(true);
      found = env->find_var(name, value);
      if (found) value = std::string(up_to_nul(value));
    }
    if (found) {
      // The value goes straight to the result and is not scanned again, so a "%" inside it cannot
      // start another reference.
      result += value;
      pos = close + 1;
    } else {
      // Not a reference: the text stays as written, and its closing "%" may
      // open the next name.
      result.append(path.substr(open, close - open));
      pos = close;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Folders, sizes, descriptors

bool TPath::ForceDirectories(std::string_view path) {
  if (DirExists(path, true)) return true;
  const std::string trimmed = ExcludeTrailingPathDelimiter(path);
  const size_t slash = trimmed.rfind('/');
  // The recursion has to end at a folder that exists. Reaching "/x" or a bare "x" that does not
  // exist gives false, and nothing below it is created.
  if (slash == std::string::npos || slash == 0) return false;
  // Parents come first because mkdir makes only the last folder of a path. Folders already made
  // stay when a later one fails.
  if (!ForceDirectories(trimmed.substr(0, slash))) return false;
  TPlatformMarshall m;
  if (::mkdir(m.Build_Path(trimmed), NewFolderMode(trimmed)) == 0) return true;
  // Another thread or process may have made it meanwhile.
  return errno == EEXIST && DirExists(trimmed, true);
}

bool TPath::InPrivateTree(std::string_view path) {
  const std::string tree = ResolveEnvVarReferences("~/.ZUV", false);
  if (tree.empty() || tree.front() != '/') return false;
  const std::string_view p = path.ends_with('/') && path.size() > 1 ? path.substr(0, path.size() - 1) : path;
  // The "/" after the tree's name keeps a neighbour such as "~/.ZUV2" out. Reading p[tree.size()]
  // is within bounds, because a p that starts with tree and differs from it is longer.
  return p == tree || (p.starts_with(tree) && p[tree.size()] == '/');
}

int64_t TPath::GetFileSize(std::string_view path) {
  int64_t size = 0;
  // An empty file and a failed stat both give 0 here; the form with the output parameter tells
  // them apart and leaves the output untouched on failure.
  return GetFileSize(path, size) ? size : 0;
}

bool TPath::GetFileSize(std::string_view path, int64_t& file_size) {
  if (path.empty()) return false;
  TPlatformMarshall m;
  struct stat st {};
  if (::stat(m.Build_Path(path), &st) != 0) return false;
  file_size = st.st_size;
  return true;
}

std::string TPath::GetFilenameByHandle(uint64_t handle) {
  // Descriptors are ints, so a larger value cannot name one and is refused before the system is
  // asked.
  if (handle == kInvalidFileHandle || handle > INT_MAX) return {};
  const std::string link = "/proc/self/fd/" + std::to_string(handle);
  char buffer[4096];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink cuts a long target without an error and adds no NUL. A result that fills the buffer
  // may be cut and is refused, and the text is built from the returned length.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace zuv
