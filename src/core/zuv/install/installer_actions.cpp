/*
 * Carries out the action words of an install item: running a package, deleting files, handing an
 * update to the install engine and unpacking a tarball. Each perform() gets the whole word list
 * and an index: it returns action_unknown and leaves the index alone when the word is not its own,
 * else it consumes its words and stores a TResult as the outcome. The item, the verified
 * descriptor and the signed answer must be set first, as running, handing over and unpacking
 * refuse without a verified file. Paths pass install_path_check, which joins per-thread scopes
 * with process-wide roots.
 */
#include "core/zuv/install/installer_actions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/text/format.h"
#include "core/zuv/install/install_engine.h"
#include "core/process/os_runapp_detached.h"
#include "core/process/os_utils_shell.h"
#include "core/files/path_utils.h"
#include "core/files/path_utils_directory.h"
#include "core/platform/errors.h"
#include "core/platform/ipc_posix.h"
#include "core/platform/owned_fd.h"
#include "core/text/utils_bytestring.h"
#include "core/files/utils_rtti_storage.h"
#include "core/zuv/install/iostream_gzip.h"
#include "core/zuv/install/iostream_lzma.h"
#include "core/zuv/install/tarball.h"
#include "core/files/folder_trust.h"

namespace zuv {

namespace {

constexpr uint32_t kDeleteRetryMs = 200;
constexpr uint32_t kUpdateKillTimeoutMs = 10000;
// Shared by encode_install_items and decode_install_items; changing it alters the byte form, so
// writer and reader must change together.
const TRTTISaveOptions kItemOptions{ERTTISaveOption::rso_utf8_strings, ERTTISaveOption::rso_add_hash};

// `restricted` is kept apart from the list because an empty list has two meanings: unrestricted
// lets paths through, while restricted with no roots refuses every path.
struct TInstallRoots {
  std::mutex mutex;
  bool restricted = false;
  std::vector<std::string> roots;
};
TInstallRoots& install_roots() {
  static TInstallRoots roots;
  return roots;
}

// Absolute, without "." or ".." parts.
bool plain_absolute(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  size_t pos = 1;
  // Goes part by part, so "/opt/a/../b" yields "opt", "a" and then "..", which ends it with false.
  // Empty parts, from "//" or a trailing slash, are let through, and so is "/" alone.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(pos, end - pos);
    if (part == "." || part == "..") return false;
    pos = end + 1;
  }
  return true;
}

// Moves every entry of the folder `from` into the folder `to`: a file by one
// rename over the entry of the same name, a folder by one rename when `to`
// has none of that name, else merged into it (never through a link). Without
// `apply` only looks whether every move can be made. False with the failing
// path and call at the first failure.
bool move_entries(int from, int to, const std::string& where, bool apply, std::string& failure) {
  // The names are gathered before anything moves, because readdir gives no firm promise about
  // entries that are renamed away while it is still reading the folder.
  std::vector<std::string> names;
  {
    // A descriptor of its own: a duplicate would share (and leave at the
    // end) the reading position of `from` for the next pass.
    const int listed = ::openat(from, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the DIR owns `listed` and closedir closes it; when fdopendir fails the descriptor
    // is still ours and has to be closed by hand.
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
      if (listed >= 0) ::close(listed);
      failure = where + ": " + os_error_message("fdopendir", errno);
      return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    const std::string path = where + "/" + name;
    struct stat st {};
    // A symbolic link is judged as itself, not by what it points to, so a link to a folder is
    // moved as a plain name and never descended into.
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failure = path + ": " + os_error_message("fstatat", errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes a link of this name in `to` fail to open with an error other than ENOENT,
      // so the merge stops there instead of writing through the link.
      TOwnedFd into(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (into) {
        TOwnedFd sub(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
          failure = path + ": " + os_error_message("openat", errno);
          return false;
        }
        // After a merge the source folder itself stays behind, emptied of what was moved; the
        // caller removes it with the rest of its work folder.
        if (!move_entries(sub.get(), into.get(), path, apply, failure)) return false;
        continue;
      }
      // ENOENT means that the name is free in `to`, so the whole folder can go by the single
      // rename below. Any other error means something is in the way or cannot be opened.
      if (errno != ENOENT) {
        failure = path + ": " + os_error_message("openat", errno);
        return false;
      }
    } else if (!apply) {
      // rename cannot put a non-folder over a folder, so the look-only pass reports the EISDIR
      // that the real pass would meet.
      struct stat there {};
      if (::fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode)) {
        failure = path + ": " + os_error_message("renameat", EISDIR);
        return false;
      }
    }
    if (apply && ::renameat(from, name.c_str(), to, name.c_str()) != 0) {
      failure = path + ": " + os_error_message("renameat", errno);
      return false;
    }
  }
  return true;
}

// Reads what is left of the decompressing stream and says whether it held
// its data whole: it ended where its format says it ends, every check of its
// own (the xz checks, the gzip trailer's CRC-32 and length) matched. A pack
// cut short or damaged did not; the reason goes to `why`.
bool read_whole(TStream& stream, std::string& why) {
  if (auto* gz = dynamic_cast<TGzipStream*>(&stream)) return gz->read_whole(why);
  if (auto* xz = dynamic_cast<TXZFileReaderStream*>(&stream)) {
    try {
      // The bytes are thrown away; reading only drives the decoder to the end of its data, where
      // the closing checks are made.
      std::vector<char> rest(1 << 16);
      while (xz->Read(rest.data(), static_cast<int64_t>(rest.size())) > 0) {
      }
    } catch (const std::exception& e) {
      why = e.what();
      return false;
    }
    // A read that returns nothing does not prove a complete file; only the decoder's own end
    // status does.
    if (xz->lzma_last() == LZMA_STREAM_END) return true;
    why = "the xz data end before their end";
    return false;
  }
  // Other stream types have no end mark known here and count as whole; the untar action passes
  // only the two types above.
  return true;
}

// Replaces every `tag` in any letter case. The tag must be given in lower case and must not be
// empty, since an empty one would be found at the same place forever. Offsets found in the lowered
// copy are used on the original, so both must have equal length. With "$(TARGET_DIR)/lib" the tag
// is found at 0, the search goes on from 13, and "/lib" is appended after the value. Inserted
// values are not searched again.
std::string replace_tag(const std::string& text, std::string_view tag, const std::string& value) {
  const std::string lower = ascii_lower(text);
  std::string out;
  size_t from = 0;
  for (size_t at = lower.find(tag); at != std::string::npos; at = lower.find(tag, from)) {
    out.append(text, from, at - from);
    out += value;
    from = at + tag.size();
  }
  out.append(text, from);
  return out;
}

}  // namespace

// Without a token, or with "-", the destination is the folder of the item's own target; else the
// token is expanded. Trailing slashes are cut, so "/opt/app//" becomes "/opt/app", but a lone "/"
// stays.
std::string untar_destination(const TInstallItem& item, const std::string& token) {
  std::string destination = TPath::ExtractDirectory(item.target_path, true);
  if (!token.empty() && TRawByteStringHelper::Trim(token) != "-")
    destination = TPath::ResolveEnvVarReferences(
        replace_tag(token, "$(target_dir)", TPath::ExtractDirectory(item.target_path, false)), false);
  while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
  return destination;
}

// Replaces any earlier list and switches the restriction on; nothing here switches it off again.
// Roots lose their trailing slash because install_path_check appends one itself: a stored
// "/opt/app/" would be compared as "/opt/app//" and miss "/opt/app/x".
void restrict_install_paths(std::vector<std::string> roots) {
  for (std::string& root : roots)
    while (root.size() > 1 && root.back() == '/') root.pop_back();
  TInstallRoots& r = install_roots();
  std::lock_guard g(r.mutex);
  r.restricted = true;
  r.roots = std::move(roots);
}

namespace {
// Head of a linked list of the scopes open on this thread, innermost first. Other threads do not
// see them, so work passed to another thread runs without these limits.
thread_local const TInstallPathScope* install_path_scope = nullptr;
}  // namespace

// Links itself in front of the scope that was current. The list holds bare pointers to the
// objects, so scopes must end on the thread that made them and in reverse order, as local
// variables do.
TInstallPathScope::TInstallPathScope(std::vector<std::string> folders)
    : folders_(std::move(folders)), outer_(install_path_scope) {
  install_path_scope = this;
}

TInstallPathScope::~TInstallPathScope() { install_path_scope = outer_; }

// Succeeds when the path satisfies both layers: the scopes of this thread and, once
// restrict_install_paths was called, the process-wide roots with the state of the folders on the
// way. It judges the moment of the call, so callers ask right before they use the path.
TResult install_path_check(const std::string& path) {
  // Scopes add up: the path must lie in every folder of every open scope. With "/opt" outside and
  // "/opt/app" inside, "/opt/lib/x" fails at the inner one.
  for (const TInstallPathScope* scope = install_path_scope; scope; scope = scope->outer_)
    for (const std::string& folder : scope->folders_)
      if (const TResult in = path_in_folder(path, folder, EPathRole::pr_either); !in.ok())
        return TResult::failure(zuv::format("\"%s\" %s", path, in.reason()));
  std::string root;
  {
    // The lock covers only the choice of the root; the folder walk below touches the disk and runs
    // on the copied name.
    TInstallRoots& r = install_roots();
    std::lock_guard g(r.mutex);
    if (!r.restricted) return TResult::success();
    // The comparison is purely textual, so dotted paths are kept out first: "/opt/app/../x" begins
    // with "/opt/app/" and yet leaves it. The added slash keeps "/opt/app2" from matching
    // "/opt/app". If several roots match, the last one listed is used.
    if (plain_absolute(path))
      for (const std::string& candidate : r.roots)
        if (plain_absolute(candidate) && (path == candidate || path.starts_with(candidate + "/"))) root = candidate;
  }
  if (root.empty()) return TResult::failure(zuv::format("\"%s\" lies outside the install folders", path));
  // The root, every folder below it on the way, and the path itself when it
  // is a folder: what stops at a name that does not exist yet is made by us.
  const TFolderFault fault = first_folder_fault(root, path, ESticky::st_never);
  switch (fault.kind) {
    case EFolderFault::ff_none:
    case EFolderFault::ff_missing:
      return TResult::success();
    case EFolderFault::ff_unreadable:
      return TResult::os_failure("lstat", fault.error, fault.folder);
    case EFolderFault::ff_not_folder:
      // The path's own name is replaced or removed, never followed.
      if (fault.folder == path) return TResult::success();
      return TResult::failure(zuv::format("\"%s\" is no folder of the install folders", fault.folder));
    case EFolderFault::ff_foreign_owner:
    case EFolderFault::ff_others_write:
      break;
  }
  char mode[8];
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so a folder
  // with st_mode 040775 is shown as "0775". Four octal digits and the terminator fit the buffer.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(fault.st.st_mode & 07777));
  return TResult::failure(zuv::format("\"%s\" may be changed by others (owner %d, mode %s)", fault.folder,
                                      static_cast<int64_t>(fault.st.st_uid), std::string(mode)));
}

std::vector<uint8_t> encode_install_items(const std::vector<TInstallItem>& items) {
  TInstallItemList list{items};
  TMemoryStream s;
  rtti_save_record(list, s, kItemOptions);
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return {p, p + s.GetSize()};
}

std::vector<TInstallItem> decode_install_items(const std::vector<uint8_t>& bytes) {
  TMemoryStream s(bytes);
  s.SetPosition(0);
  TInstallItemList list;
  rtti_load_record(list, s, kItemOptions);
  return list.items;
}

// ---------------------------------------------------------------------------

TInstallItem TActionOfInstaller::getinstall_item() {
  // Hands out a copy, so a perform() works on one unchanging item even if another thread sets a
  // new one meanwhile.
  std::lock_guard g(FLock);
  return FInstallItem;
}

void TActionOfInstaller::setinstall_item(const TInstallItem& item) {
  std::lock_guard g(FLock);
  FInstallItem = item;
}

void TActionOfInstaller::set_verified_file(std::shared_ptr<TOwnedFd> file) {
  std::lock_guard g(FLock);
  FVerified_file = std::move(file);
}

// The returned pointer shares ownership and so keeps the descriptor open while an action uses it,
// even if set_verified_file replaces it. An invalid descriptor is reported as null, so callers
// need only test the pointer.
std::shared_ptr<TOwnedFd> TActionOfInstaller::verified_file() {
  std::lock_guard g(FLock);
  return FVerified_file && FVerified_file->valid() ? FVerified_file : nullptr;
}

void TActionOfInstaller::set_signed_answer(const std::string& answer) {
  std::lock_guard g(FLock);
  FSigned_answer = answer;
}

void TActionOfInstaller::set_answer_request(const TUpdateQuestion& request) {
  std::lock_guard g(FLock);
  FAnswer_request = request;
}

TUpdateQuestion TActionOfInstaller::answer_request() {
  std::lock_guard g(FLock);
  return FAnswer_request;
}

TResult TActionOfInstaller::outcome() {
  std::lock_guard g(FLock);
  return FOutcome;
}

// Turns a result into the action's return value: a failure is logged, and either kind is kept for
// outcome(). `ok` is read beforehand because the result is moved away under the lock.
EActionResult TActionOfInstaller::finish(TResult result) {
  if (!result.ok())
    if (ILogGroupPtr group = log_group()) group->AddLog(Tlog_kind::LK_ERROR, "%s", result.reason());
  const bool ok = result.ok();
  {
    std::lock_guard g(FLock);
    FOutcome = std::move(result);
  }
  return ok ? EActionResult::action_completed : EActionResult::action_error;
}

std::string TActionOfInstaller::signed_answer() {
  std::lock_guard g(FLock);
  return FSigned_answer;
}

// Descriptor and target path are read under one lock, so the answer holds for both at the same
// moment. True also guarantees a non-empty target path, on which the comparisons in the perform()
// methods rely.
bool TActionOfInstaller::target_verified() {
  std::lock_guard g(FLock);
  return FVerified_file && FVerified_file->valid() && !FInstallItem.target_path.empty();
}

std::string TActionOfInstaller::with_target(const std::string& token) {
  return replace_tag(token, "$(target_path)", getinstall_item().target_path);
}

// Collects the words up to a lone "-" or the end of the list and steps over the "-" without
// returning it. For {"clean", "a", "b", "-", "untar"} with index 1 it returns "a" and "b" and
// leaves index at 4, the next action's word.
std::vector<std::string> TActionOfInstaller::arguments(const std::vector<std::string>& words, int32_t& index) {
  std::vector<std::string> out;
  while (static_cast<size_t>(index) < words.size()) {
    const std::string word = TRawByteStringHelper::Trim(words[static_cast<size_t>(index)]);
    ++index;
    if (word == "-") break;
    out.push_back(word);
  }
  return out;
}

// An index outside the list gives an empty string, which no match() here accepts, so perform()
// then returns action_unknown instead of reading past the end.
std::string TActionOfInstaller::word_at(const std::vector<std::string>& words, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < words.size() ? words[static_cast<size_t>(index)] : std::string();
}

// ---------------------------------------------------------------------------

bool TActionInstall::match(const std::string& word) {
  // Besides recognising the word this sets the flags perform() branches on, so it must run first.
  // FShutdown means install the package as administrator and end the program; otherwise FInstall
  // decides whether elevation is asked for. An unknown word leaves both flags as they were.
  if (word == "install") {
    FInstall = true;
    FShutdown = false;
  } else if (word == "install_full" || word == "installer") {
    FInstall = FShutdown = true;
  } else if (word == "sfx") {
    FInstall = FShutdown = false;
  } else {
    return false;
  }
  return true;
}

EActionResult TActionInstall::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!match(word_at(words, index))) return EActionResult::action_unknown;
  const TInstallItem item = getinstall_item();
  ++index;
  std::string path;
  // The path word may be missing; `path` then stays empty, differs from the target and is refused
  // below, except for the words that set FShutdown, which do not compare it.
  if (static_cast<size_t>(index) < words.size())
    path = TPath::ResolveEnvVarReferences(with_target(words[static_cast<size_t>(index)]), true);
  // Advances even when there was no path word, so for {"sfx"} index ends at 2 with a size of 1.
  // arguments() copes with that and returns nothing.
  ++index;
  const std::vector<std::string> args = arguments(words, index);

  // Only the file this run downloaded and verified is ever started.
  if (!target_verified() || (!FShutdown && path != item.target_path))
    return finish(TResult::failure(zuv::format("Refused to run \"%s\": not the verified download of this entry", path)));
  if (const TResult placed = install_path_check(item.target_path); !placed.ok())
    return finish(placed.with_context(zuv::format("Refused to run \"%s\"", path)));
  if (FShutdown) {
    // Works on the item's own target path; the path word and arguments are consumed but not passed
    // on. The return below skips the deletion at the end of this method, so the package stays on
    // disk for the installer that was started.
    if (!install_package_as_admin(item.target_path, "/", "Please allow the update of " + item.release_note,
                                  static_cast<int32_t>(::getpid())))
      return finish(TResult::failure(
          zuv::format("The installer \"%s\" was not started with administrator rights", item.target_path)));
    // Reached only once the installer was started; after a failed or refused start the program
    // keeps running.
    shutdown_application();
    return finish(TResult::success());
  }
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::shared_ptr<IRunWait> wait;
  // Preset to the failure, so it stands when the start fails or gives nothing to wait for; only a
  // normal end with status 0 replaces it by success.
  TResult ran = TResult::failure(zuv::format("\"%s\" could not be started", path));
  // The very file that was verified runs, whatever the path names by now;
  // with administrator rights already held, "install" needs no elevation to
  // run it so. Only an elevation still to be asked for names the path.
  const std::shared_ptr<TOwnedFd> verified = verified_file();
  const std::string folder = TPath::ExtractDirectory(path, true);
  const bool started = !FInstall || ipc_running_as_root()
                           ? run_detached_file(wait, verified->get(), argv, folder, false)
                           : run_detached(wait, argv, folder, FInstall, false);
  if (started && wait) {
    // Blocks this thread without a time limit until the started program ends, since both the
    // result and the deletion below depend on its end.
    wait->wait(WAIT_INFINITE);
    if (wait->state() != eProcessTermState::ptsExited)
      ran = TResult::failure(zuv::format("\"%s\" did not end by itself", path));
    else if (wait->exit_code() != 0)
      ran = TResult::failure(zuv::format("\"%s\" ended with exit status %d", path, wait->exit_code()));
    else
      ran = TResult::success();
  }
  // The download is removed whether the run succeeded or not; another try needs a new download.
  if (!item.target_path.empty()) TFile::Delete(item.target_path, kDeleteRetryMs);
  return finish(std::move(ran));
}

// ---------------------------------------------------------------------------

bool TActionClean::match(const std::string& word) { return word == "clean"; }

EActionResult TActionClean::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!match(word_at(words, index))) return EActionResult::action_unknown;
  ++index;
  // Each argument stands alone: one that may not be touched is logged and skipped, and the rest
  // are still cleaned.
  for (const std::string& token : arguments(words, index)) {
    const std::string path = TPath::ResolveEnvVarReferences(with_target(token), false);
    if (const TResult placed = install_path_check(path); !placed.ok()) {
      if (ILogGroupPtr group = log_group())
        group->AddLog(Tlog_kind::LK_WARNING, "clean: \"%s\" is left: %s", path, placed.reason());
      continue;
    }
    if (path.find_first_of("*?") == std::string::npos) {
      TFile::Delete(path, kDeleteRetryMs);
      continue;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::vector<std::string> files = TDirectory::Walkthrough(
        folder, mask, EWalkThroughParsingOptions{},
        EWalkThroughParsingOptions{EWalkThroughParsingOption::include_normal, EWalkThroughParsingOption::include_hidden},
        EWalkThroughRecurseOptions{});
    for (const std::string& file : files)
      if (TPath::FileExists(file, false)) TFile::Delete(file, kDeleteRetryMs);
  }
  // Cleaning reports success even when paths were skipped or files could not be deleted, so
  // leftovers do not fail the item.
  return finish(TResult::success());
}

// ---------------------------------------------------------------------------

bool TActionAutoUpdate::match(const std::string& word) { return word == "auto_update"; }

bool TActionAutoUpdate::engine_client(std::shared_ptr<IInstallerClient>& client) {
  return installer_client(true, client) && client != nullptr;
}

EActionResult TActionAutoUpdate::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!match(word_at(words, index))) return EActionResult::action_unknown;
  const TInstallItem item = getinstall_item();
  ++index;
  // Defaults for a bare "auto_update" word: the item's own target, run with "/SILENT".
  std::string installer = item.target_path;
  std::string params = "/SILENT";
  if (static_cast<size_t>(index) < words.size()) {
    installer = TPath::ResolveEnvVarReferences(with_target(words[static_cast<size_t>(index)]), false);
    ++index;
    // Once an installer is named, the default parameter is dropped, even if no arguments follow.
    // The arguments "/A" and "/B" become the single string "/A /B".
    params.clear();
    for (const std::string& a : arguments(words, index)) params += (params.empty() ? "" : " ") + a;
  }
  if (!target_verified() || installer != item.target_path)
    return finish(TResult::failure(zuv::format(
        "Refused to hand \"%s\" to the install engine: not the verified download of this entry", installer)));
  if (const TResult placed = install_path_check(installer); !placed.ok())
    return finish(placed.with_context(zuv::format("Refused to hand \"%s\" to the install engine", installer)));
  return hand_over(installer, params);
}

// The order matters: the engine must listen before the client connects, and its version is checked
// before it is given any work. Each failing step ends the hand-over with its own reason.
EActionResult TActionAutoUpdate::hand_over(const std::string& installer, const std::string& params) {
  std::shared_ptr<IInstallerClient> client;
  if (!engine_client(client) || !client)
    return finish(TResult::failure("The install engine is not available"));
  // The connection ends with the hand-over, however it ends (and so does
  // the engine, once the update it took over is done).
  struct TDisconnect {
    // A reference is enough, because the shared pointer is declared earlier and therefore
    // destroyed after this guard.
    IInstallerClient& client;
    ~TDisconnect() { client.disconnect(); }
  } disconnect_at_end{*client};
  if (!client->start() || !client->connect()) {
    // Fetched while the client is still untouched by the guard, whose disconnect runs only when
    // this function returns.
    const std::string why = client->error_text();
    return finish(TResult::failure(why.empty() ? std::string("The install engine did not start")
                                               : zuv::format("The install engine did not start: %s", why)));
  }
  if (!client->check_version()) return finish(TResult::failure("The install engine is of another version"));
  // A refused hand-over is no update: the program must not end for it.
  if (!client->launch_update(installer, get_this_module_path(), params, kUpdateKillTimeoutMs, signed_answer(),
                             answer_request()))
    return finish(TResult::failure(zuv::format("The install engine refused the installer \"%s\"", installer)));
  // Success means that the engine accepted the installer, not that the update is already in place.
  return finish(TResult::success());
}

// ---------------------------------------------------------------------------

bool TActionUntar::match(const std::string& word) { return word == "untar"; }

EActionResult TActionUntar::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!match(word_at(words, index))) return EActionResult::action_unknown;
  const TInstallItem item = getinstall_item();
  ++index;
  const std::string archive = TPath::ResolveEnvVarReferences(item.target_path, true);
  // Only the last extension counts, so "pack.tar.xz" is judged by ".xz". It comes from the item's
  // path, as the descriptor path used for reading has none.
  const std::string ext = ascii_lower(TPath::ExtractExtension(archive));
  const ILogGroupPtr group = log_group();
  // The archive this run downloaded and verified is read through its own
  // descriptor, whatever the path names by now; nothing else is unpacked.
  const std::shared_ptr<TOwnedFd> verified = verified_file();
  if (!verified)
    return finish(TResult::failure(
        zuv::format("untar: refused to unpack \"%s\": not the verified download of this entry", archive)));
  // On Linux, opening this name opens the same file anew with a reading position of its own, so it
  // starts at byte 0 wherever the verified descriptor stands. `verified` must stay open until the
  // reader is created.
  const std::string source = "/proc/self/fd/" + std::to_string(verified->get());
  std::unique_ptr<TStream> stream;
  if (ext == ".xz") {
    std::unique_ptr<TXZFileReaderStream> xz;
    try {
      xz = TXZFileReaderStream::CreateReader(source);
    } catch (const std::exception&) {
    }
    if (!xz || !xz->opened())
      return finish(TResult::failure(zuv::format("untar: can't open XZ file stream from \"%s\"", archive)));
    stream = std::move(xz);
  } else if (ext == ".gz") {
    std::unique_ptr<TGzipStream> gz;
    try {
      gz = TGzipStream::CreateReader(source);
    } catch (const std::exception&) {
    }
    if (!gz || !gz->opened())
      return finish(TResult::failure(zuv::format("untar: can't open GZ file stream from \"%s\"", archive)));
    stream = std::move(gz);
  } else {
    // Refused without a word in the log: no archive of this action's.
    std::lock_guard g(FLock);
    FOutcome = TResult::failure(zuv::format("untar: \"%s\" is neither a .tar.xz nor a .tar.gz archive", archive));
    return EActionResult::action_error;
  }
  std::shared_ptr<ITarBallReader> reader = new_tarball_reader();
  bool refused = false;
  // Any message from the reader, a warning included, marks the archive as refused, and then
  // nothing is moved into the destination.
  reader->set_log_sink([group, &refused](ETarLogLevel level, const std::string& text) {
    refused = true;
    if (group)
      group->AddLog(level == ETarLogLevel::tll_error ? Tlog_kind::LK_ERROR : Tlog_kind::LK_WARNING, "%s", text);
  });
  bool opened = false;
  try {
    opened = reader->OpenFromStream(stream.get());
  } catch (const std::exception&) {
  }
  if (!opened) return finish(TResult::failure(zuv::format("untar: can't open tar archive from \"%s\"", archive)));
  const std::string folder = TPath::ExtractDirectory(item.target_path, true);
  std::string token;
  // Exactly one word is taken as the destination. In {"untar", "-", "clean"} the "-" selects the
  // item's own folder and index moves on to "clean".
  if (static_cast<size_t>(index) < words.size()) token = words[static_cast<size_t>(index++)];
  const std::string destination = untar_destination(item, token);
  for (const std::string& path : {archive, destination})
    if (const TResult placed = install_path_check(path); !placed.ok())
      return finish(placed.with_context("untar: can't unpack"));

  // Everything goes to a private folder inside the destination first; only
  // a whole archive reaches the destination, by renames.
  std::string work;
  TResult made;
  if (!TPath::ForceDirectories(destination))
    // A name that exists yet stops the folders is no folder.
    made = TResult::os_failure("mkdir", errno == EEXIST ? ENOTDIR : errno != 0 ? errno : ENOENT, destination);
  else if (const int error = ipc_new_private_folder(destination, ".untar-", work); error != 0)
    made = TResult::os_failure("mkdtemp", error, destination);
  // No work folder exists yet on this way out, so there is nothing to remove.
  if (!made.ok()) return finish(made.with_context("untar: can't unpack"));
  bool whole = true;
  try {
    reader->extract(work, nullptr);
  } catch (const std::exception& e) {
    // Does not return here: the work folder still has to be deleted and the failure reported
    // below.
    whole = false;
    if (group) group->AddLog(Tlog_kind::LK_ERROR, "untar: %s", std::string(e.what()));
  }
  // Whole: every member read and written, the archive's end blocks reached
  // and the compressed data read to their own end with every check matched.
  std::string why;
  if (whole && !refused && !reader->end_blocks_read()) why = "the archive ends before its end blocks";
  // read_whole comes last and only if all else held, because it uses up the rest of the stream; it
  // fills `why` when the compressed data are cut short or damaged.
  whole = whole && !refused && why.empty() && read_whole(*stream, why);
  // The reader was given a bare pointer to the stream, so it is cleared and released before the
  // stream is.
  reader->clear();
  reader.reset();
  stream.reset();
  std::string failure;
  if (whole) {
    TOwnedFd from(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    TOwnedFd to(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The look-only pass runs over the whole tree first, so a clash it can foresee stops the move
    // before the first rename. Renames work here because the work folder lies inside the
    // destination; across file systems they would fail with EXDEV.
    if (!from || !to)
      failure = destination + ": " + os_error_message("open", errno);
    else if (move_entries(from.get(), to.get(), destination, false, failure))
      move_entries(from.get(), to.get(), destination, true, failure);
  }
  // Runs on success and failure alike, removing either the unpacked files or the emptied folders
  // that merging left behind.
  TDirectory::DelTree(work);
  if (!whole || !failure.empty()) {
    std::string reason = zuv::format("untar: \"%s\" was not unpacked whole; it is kept", archive);
    if (!why.empty()) reason += " (" + why + ")";
    if (!failure.empty()) reason += " (can't move into place " + failure + ")";
    return finish(TResult::failure(std::move(reason)));
  }
  // Deleted only after everything is in place. If that fails the unpacking still counts as done,
  // so it is just a warning.
  if (!TFile::Delete(archive, kDeleteRetryMs) && group)
    group->AddLog(Tlog_kind::LK_WARNING, "untar: can't cleanup tar archive \"%s\"", archive);
  return finish(TResult::success());
}

// ---------------------------------------------------------------------------

void register_installer_actions(bool with_program_actions) {
  // Only the first call registers anything, and its argument decides for the whole process: after
  // a first call with false, a later call with true does not add the auto_update action.
  static std::once_flag once;
  std::call_once(once, [with_program_actions] {
    register_action(std::make_shared<TActionInstall>());
    register_action(std::make_shared<TActionClean>());
    if (with_program_actions) {
      register_action(std::make_shared<TActionAutoUpdate>());
    }
    register_action(std::make_shared<TActionUntar>());
  });
}

}  // namespace zuv
