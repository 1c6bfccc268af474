// zuv_install_engine: the helper that carries out privileged steps for the
// program. The program starts it through pkexec as
//   zuv_install_engine - -sock_path <socket folder>
// with the pipe name (a braced GUID) on its standard input, or with the name
// itself in place of "-", and talks to it over a local-socket message pipe
// of that name (see core/zuv/install/install_engine.h for the messages).
//
// It serves exactly one process: the one that started it (its parent, held
// through a pidfd from the start), which must belong to the user pkexec
// names in PKEXEC_UID (started without pkexec: its own user), and only its
// first connection. That process is not dumpable, so that no other process
// of its user can take its connection. Its socket and rendezvous lie in the
// folder it is given, which must be a private folder of that user. It ends
// on the shutdown request, when its parent's connection ends or its parent
// ends (once an update it took over is done) and after
// INSTALL_ENGINE_IDLE_MS without a request while nothing of its own runs.
//
// What it does comes from signed answers of the update service only, checked
// with the answer keys of its settings file (beside its executable, never
// the user's settings), that answer the search the program made and offer
// something newer (core/zuv/install/update_offer.h; the engine puts the
// program's product and version into the search itself, and installs no
// language pack):
// - install: the install list of the signed answer (which must equal the
//   list the program sent), carried out as the program's own update run does,
//   inside the program's folder and the engine folders of its settings file
//   only (each a folder that only root may change), followed as a remote
//   operation whose reports are the run's log lines; an "auto_update" entry
//   hands its verified installer to the program's update below;
// - update: the installer of an "auto_update" entry of the signed answer,
//   which the engine copies into a private folder of its own and checks;
//   once the program has ended (asked to through the pidfd after a while)
//   the installer runs, then the program starts again as the served user.
// The engine runs no network code: the program downloads every file (with
// the user's rights) and names it in its request; the engine takes only a
// plain file of the served user's, opened without following links, copies
// it and checks the copy's size and SHA-1 against the signed answer.
// It also answers the version, the state of its operations, actions on its
// running operations and the shutdown; every other opcode is unknown to it.
// Its threads keep the engine's own file rights: the served user's are taken
// only to make the socket and its rendezvous.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/text/format.h"
#include "core/zuv/install/install_engine.h"
#include "core/process/ipc_pipes.h"
#include "core/log/log_objects.h"
#include "core/notifications/notif_actions.h"
#include "core/process/os_runapp_detached.h"
#include "core/process/os_runapp_finder.h"
#include "core/crypto/hash_algorithms.h"
#include "core/platform/errors.h"
#include "core/process/os_utils_version.h"
#include "core/files/folder_trust.h"
#include "core/files/path_utils.h"
#include "core/files/path_utils_directory.h"
#include "core/platform/event.h"
#include "core/platform/ipc_posix.h"
#include "core/platform/owned_fd.h"
#include "core/platform/sync_objects.h"
#include "core/process/threading_utils.h"
#include "core/text/utils_bytestring.h"
#include "core/process/utils_remote_operations.h"
#include "core/text/utils_text_numbers.h"
#include "core/text/utils_versions.h"
#include "core/zuv/install/install_item.h"
#include "core/zuv/install/installer_actions.h"
#include "core/zuv/install/update_offer.h"
#include "core/zuv/install/update_run.h"
#include "core/zuv/install/zuv_online_answer.h"
#include "core/zuv/install/zuv_online_keys.h"

namespace {

using namespace zuv;

constexpr uint32_t kVersionMajor = 1;
constexpr uint32_t kVersionMinor = 0;
// How long the program's update waits for the program to end by itself, and
// then after asking it to end.
constexpr int64_t kUpdateKillTimeoutMs = 10000;
constexpr int64_t kUpdateTermTimeoutMs = 10000;
// How long the answer to the shutdown request may take to be read.
constexpr uint32_t kLastAnswerMs = 3000;
// How long the pipe name may take to come on the standard input.
constexpr int64_t kNameInputMs = 10000;

enum EExit : int {
  exit_done = 0,
  exit_usage = 2,
  exit_user = 3,
  exit_folder = 4,
  exit_server = 5,
};

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": the only names the program gives,
// so a name can never lead out of the socket folder.
bool is_braced_guid(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const char c = text[i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void append_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string param(const TInstallerMessage& m, const std::string& key) {
  for (const TRemoteOpParam& p : m.params)
    if (p.key == key) return p.value;
  return {};
}

// pidfd calls, made directly: the C library need not have them.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int signal_pidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Who the engine serves and what it trusts, fixed at its start.
struct TEngine {
  uid_t user = 0;
  pid_t parent = 0;
  TOwnedFd parent_fd;   // a pidfd of the parent, opened while it was our parent
  std::string program;  // the parent's executable
  std::vector<TOnlineAnswerKey> keys;
  std::vector<std::string> roots;  // where installs may go
  std::mutex mutex;
  std::string download_folder;  // the update's installers, made on first use
  std::atomic<int64_t> last_request{0};
  std::atomic<int> requests{0};  // requests being answered
  // Set when a request was answered, an operation ended or the update began:
  // the engine looks again at whether it is idle.
  TEvent changed{false, false};
};
TEngine& engine() {
  static TEngine instance;
  return instance;
}

bool parent_alive() {
  pollfd p{engine().parent_fd.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// Waits up to `ms` for the parent's end; whether it has ended.
bool parent_ended_within(int64_t ms) {
  pollfd p{engine().parent_fd.get(), POLLIN, 0};
  const int64_t until = now_ms() + ms;
  for (;;) {
    const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, until - now_ms())));
    if (r >= 0) return r > 0;
    // A signal is no end of the program; any other failure of poll is taken
    // as one, so that the update never waits forever.
    if (errno != EINTR) return true;
  }
}

// A folder nobody but root (or the engine's own user) can change, nor any
// folder above it: owned by root or us, not writable by others (a sticky
// folder above, such as /tmp, keeps its entries to their owners).
bool trusted_folder(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  for (size_t pos = 1; pos < path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(pos, end - pos);
    if (part == "." || part == "..") return false;
    pos = end + 1;
  }
  return first_folder_fault("/", path, ESticky::st_above).kind == EFolderFault::ff_none;
}

// A plain file of ours that nobody else may change, in a trusted folder.
bool trusted_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 022) == 0 && trusted_folder(TPath::ExtractDirectory(path, false));
}

// The engine's settings file beside its executable: answer keys and engine
// folders. A file others could have written is not read.
void read_settings_file(std::vector<TOnlineAnswerKey>& keys, std::vector<std::string>& folders) {
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || exe.empty()) return;
  const std::string path = TPath::Combine(TPath::ExtractDirectory(exe, false), INSTALL_ENGINE_CONFIG_NAME);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!trusted_file(path)) {
    std::fprintf(stderr, "zuv_install_engine: \"%s\" may be changed by others: not read\n", path.c_str());
    return;
  }
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = TRawByteStringHelper::Trim(line);
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    const std::string name = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
    TOnlineAnswerKey key;
    if (name == "answer_key" && parse_online_answer_key(value, key)) keys.push_back(std::move(key));
    if (name == "engine_folder" && !value.empty()) folders.push_back(value);
  }
}

// The engine's operations by uid, and the threads that carry them out.
struct TOperations {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<IRemoteOperationPerformer>> ops;
  std::atomic<bool> updating{false};
  TEvent update_done{true, false};
  TOwnedThreads threads{"TOperations"};  // last: joined first
};
TOperations& operations() {
  static TOperations instance;
  return instance;
}

std::shared_ptr<IRemoteOperationPerformer> find_operation(const std::string& uid) {
  TOperations& o = operations();
  std::lock_guard g(o.mutex);
  const auto it = o.ops.find(uid);
  return it == o.ops.end() ? nullptr : it->second;
}

bool operation_running() {
  TOperations& o = operations();
  std::lock_guard g(o.mutex);
  for (const auto& [uid, op] : o.ops)
    if (!op->is_completed()) return true;
  return false;
}

// The engine's executables, each with the expression the program reads its
// version with from its "-version" answer.
struct TEngineExecutable {
  const char* name;
  const char* capture;
};
constexpr TEngineExecutable kEngineExecutables[] = {{"ffmpeg", kFfmpegVersionCapture},
                                                    {"ffprobe", kFfprobeVersionCapture}};

// The folders an install list puts files in: each target's, and each folder
// an "untar" of its scripts names.
std::vector<std::string> install_list_folders(const std::vector<TInstallItem>& items) {
  std::vector<std::string> folders;
  const auto add = [&folders](std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!folder.empty() && std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
  };
  for (const TInstallItem& item : items) {
    if (item.target_path.empty()) continue;
    const std::string target_dir = TPath::ExtractDirectory(item.target_path, false);
    add(target_dir);
    for (const std::string* script : {&item.pre_action, &item.ok_action, &item.ko_action}) {
      const std::vector<std::string> words = split_action_words(*script);
      for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "untar") add(untar_destination(item, words[i + 1]));
    }
  }
  return folders;
}

// What is installed of the engine pack, as the engine finds it itself,
// replaces what the request says of it ("<name>_v" beside "<name>_h"): in
// every folder the install list puts files in (what the request names is
// not taken: the program could name a folder without the engine), each of
// the engine's executables tells its version as the program reads it, and
// gives its SHA-1; of one found in several folders the newest counts, so
// that none of them is replaced by an older one; one found nowhere is not
// installed. False, and why, when one lies where others could change it:
// nothing it would tell is trusted, and it is not run.
bool find_installed_engine(TUpdateQuestion& question, const std::vector<TInstallItem>& items, std::string& why) {
  for (auto it = question.begin(); it != question.end();)
    it = it->first.ends_with("_v") || it->first.ends_with("_h") ? question.erase(it) : std::next(it);
  for (const std::string& folder : install_list_folders(items)) {
    for (const TEngineExecutable& executable : kEngineExecutables) {
      const std::string path = TPath::Combine(folder, executable.name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) continue;
        why = zuv::format("the installed engine \"%s\" cannot be looked at: %s", path, errno_text(errno));
        return false;
      }
      if (const TResult placed = install_path_check(path); !placed.ok()) {
        why = zuv::format("the installed engine cannot be told: %s", placed.reason());
        return false;
      }
      if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & 022) != 0) {
        why = zuv::format("the installed engine \"%s\" is no plain file that only the engine's user may change", path);
        return false;
      }
      const std::shared_ptr<IBinary> binary = create_binary(executable.name);
      binary->Setversion_cmdline("-version");
      binary->Setversion_capture(executable.capture);
      binary->Setcapture_group(1);
      binary->add_search(Tknown_folder::KF_ROOT, folder);
      // One that does not tell its version is damaged: any version replaces
      // it, unless another folder holds one that tells.
      const std::string version = binary->available() ? binary->version() : std::string();
      const std::string name(executable.name);
      const auto known = question.find(name + "_v");
      if (known != question.end() && (version.empty() || (!known->second.empty() &&
                                                          compare_versions(version, known->second) <= 0)))
        continue;
      question[name + "_v"] = version;
      question[name + "_h"] = sha1_file_hex(path);
    }
  }
  return true;
}

// The install list of the signed answer of the update service that
// `request` carries; false when the answer is refused or offers nothing.
// The answer must answer the search the program says it made, in which the
// engine puts what it knows itself (the program's product and version), and
// must offer something newer (core/zuv/install/update_offer.h). Language
// packs are the user's own files: the engine installs none.
bool signed_list(const TInstallerMessage& request, std::vector<TInstallItem>& items, std::string& why) {
  TpostParams fields = TpostParams::CreateCaseSens();
  std::string body, status;
  if (!read_live_signed_answer(param(request, "signed_answer"), engine().keys, fields, body)) {
    why = "the answer is not a live answer signed by a key of the engine's";
    return false;
  }
  if (!fields.ReadStrParam("status", status) || ascii_lower(status) != "have_update") {
    why = "the answer offers no update";
    return false;
  }
  if (!answer_install_list(fields, "", items) || items.empty()) {
    why = "the answer lists nothing to install";
    return false;
  }
  TUpdateQuestion question;
  const std::string_view prefix = INSTALL_ENGINE_REQUEST;
  for (const TRemoteOpParam& p : request.params)
    if (p.key.starts_with(prefix)) question[p.key.substr(prefix.size())] = p.value;
  question["ProductID"] = std::to_string(kProgramProductId);
  question["FileVersion"] = kProgramVersion;
  std::string flavor;
  fields.ReadStrParam("update_flavor", flavor);
  const EUpdateFlavors offered = offered_update_flavors(flavor);
  if (offered.contains(EUpdateFlavor::update_langpack)) {
    why = "the engine installs no language pack";
    return false;
  }
  if (offered.contains(EUpdateFlavor::update_enginepack) && !find_installed_engine(question, items, why)) return false;
  std::vector<TInstallItem> taken;
  if (judge_update_offer(fields, items, question, kProgramProductName, why, &taken) != EOfferVerdict::ov_taken)
    return false;
  items = std::move(taken);
  return !items.empty();
}

// The update run inside the engine: each entry's bytes are copied from the
// file the program downloaded for it (a plain file of the served user's,
// opened without following links), then checked by size and digest against
// the signed answer like any download.
class TEngineRun final : public TUpdateRun {
public:
  // `op`, when given, follows the run: its progress is the run's, and its
  // cancel cancels the run.
  TEngineRun(uid_t user, std::vector<std::string> downloaded, std::shared_ptr<IRemoteOperationPerformer> op)
      : user_(user), downloaded_(std::move(downloaded)), op_(std::move(op)) {}
  std::string class_name() const override { return "TEngineRun"; }

protected:
  void status_changed(EOnlineBundleStatus) override { follow(); }
  // Hands the progress to the operation and takes its cancel.
  void follow() {
    if (!op_) return;
    op_->set_cur_value(static_cast<int64_t>(total_percent()));
    if (op_->is_user_cancelled()) cancel();
  }

  TResult transfer(TInstallItem& item, int32_t index, const std::string&, TStream& stream,
                   ILogEventPtr& event) override {
    const std::string from =
        index >= 0 && static_cast<size_t>(index) < downloaded_.size() ? downloaded_[static_cast<size_t>(index)] : "";
    const auto refuse = [&](const std::string& why) {
      if (!locked(FCancel) && AddLog(event, Tlog_kind::LK_ERROR, why)) {
        add_line(event, "downloaded file : %s ", from);
        add_line(event, "target: %s", item.target_path);
        event->commit();
      }
      return TResult::failure(zuv::format("%s (%s for %s)", why, from, item.target_path));
    };
    if (from.empty()) return refuse("update error: the program handed over no downloaded file");
    // The program names the file: it is opened with the served user's rights
    // (nothing the user could not read is reached), never through a link, as
    // no terminal of ours, and checked by descriptor before a byte is read.
    TOwnedFd fd;
    {
      TIpcActingUser acting(user_);
      if (acting.ok()) fd.reset(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    }
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user_)
      return refuse("update error: the downloaded file is not a plain file of the served user");
    std::vector<char> buffer(1 << 16);
    int64_t copied = 0;
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return refuse(zuv::format("update error: the downloaded file cannot be read: %s", errno_text(errno)));
      if (got == 0) break;
      stream.WriteBuffer(buffer.data(), got);
      copied += got;
      entry_received(copied);
      follow();
      if (locked(FCancel)) return TResult::failure("Update cancelled by user.");
    }
    if (item.approx_size) learn_entry_size(item, index, copied);
    return TResult::success();
  }

private:
  const uid_t user_;
  const std::vector<std::string> downloaded_;
  const std::shared_ptr<IRemoteOperationPerformer> op_;
};

// The entries as the record storage writes them, every field but the
// session cookie (the program's alone): two lists that give the same bytes
// are the same list.
std::vector<uint8_t> without_ids(std::vector<TInstallItem> items) {
  for (TInstallItem& item : items) item.id.clear();
  return encode_install_items(items);
}

// Carries `items` out as the program's update run does, with the files the
// program downloaded for them; its log lines become the reports of `op`.
// True when the run succeeded.
bool run_items(const std::vector<TInstallItem>& items, const std::vector<std::string>& downloaded,
               const std::shared_ptr<IRemoteOperationPerformer>& op) {
  auto bundle = std::make_shared<TEngineRun>(engine().user, downloaded, op);
  ILogGroupPtr group;
  bundle->log_group_init(group, "install_" + (op ? op->get_uid() : std::string("update")), nullptr);
  // The details of a failed step are lines of the run's group, reported
  // below, and its reason the last report.
  const TResult ran = bundle->run_install_list(items);
  const bool ok = ran.ok();
  // Without an operation nobody follows the run.
  if (!op) return ok;
  op->set_cur_value(static_cast<int64_t>(bundle->total_percent()));
  if (group) {
    const std::string text = group->print(nullptr, 0, "", false, true);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty()) op->add_report(line);
      start = end + 1;
    }
  }
  if (!ok) op->add_report("install failed: " + ran.reason());
  return ok;
}

// The install list of the signed answer of `request`, when the list the
// program sent is that one and every target lies in the install folders.
EOperation_result start_install(const TInstallerMessage& request, std::string& uid) {
  std::vector<TInstallItem> sent;
  try {
    sent = decode_install_items(request.blob);
  } catch (const std::exception&) {
    return EOperation_result::opres_invalid_data;
  }
  int64_t count = -1;
  if (!text_to_int64(param(request, "nb_res"), count) || count != static_cast<int64_t>(sent.size()) || sent.empty())
    return EOperation_result::opres_invalid_data;
  std::vector<TInstallItem> items;
  // A refusal says why in the answer's infos, and on the engine's standard
  // error.
  const auto refuse = [&uid](const std::string& why) {
    uid = "refused: " + why;
    std::fprintf(stderr, "zuv_install_engine: install refused: %s\n", why.c_str());
    return EOperation_result::opres_invalid_parameter;
  };
  std::string why;
  if (!signed_list(request, items, why)) return refuse(why);
  if (without_ids(items) != without_ids(sent)) return refuse("the list sent is not the one the answer gives");
  for (const TInstallItem& item : items)
    if (!item.target_path.empty())
      if (const TResult placed = install_path_check(item.target_path); !placed.ok()) return refuse(placed.reason());
  auto op = new_remote_operation(false, true);
  op->set_op_name("install");
  op->start_op(0, 100);
  uid = op->get_uid();
  TOperations& o = operations();
  {
    std::lock_guard g(o.mutex);
    o.ops[uid] = op;
  }
  // The files the program downloaded, by entry.
  std::vector<std::string> downloaded(items.size());
  for (size_t i = 0; i < items.size(); ++i) downloaded[i] = param(request, INSTALL_ENGINE_DOWNLOADED + std::to_string(i));
  // The engine knows nothing of the update service: the session stays with
  // the program.
  items.front().id.clear();
  o.threads.start([op, items, downloaded] {
    op->stop_op(run_items(items, downloaded, op) ? 0 : 1);
    engine().changed.SetEvent();
  });
  return EOperation_result::opres_pending;
}

// Runs `argv` and waits for its end; its exit status, or -1.
int run_and_wait(const std::vector<std::string>& argv, const std::string& folder) {
  std::shared_ptr<IRunWait> wait;
  if (!run_detached(wait, argv, folder, false, false) || !wait) return -1;
  wait->wait(WAIT_INFINITE);
  return wait->state() == eProcessTermState::ptsExited ? static_cast<int>(wait->exit_code()) : -1;
}

// Starts `exe` again as the served user, in a session of its own.
void relaunch_as_user(const std::string& exe) {
  const uid_t user = engine().user;
  // Looked up before the fork: the child only makes system calls.
  const passwd* pw = ::getpwuid(user);
  const std::string name = pw ? pw->pw_name : std::string();
  const gid_t gid = pw ? pw->pw_gid : 0;
  const pid_t child = ::fork();
  if (child != 0) {
    if (child > 0) ::waitpid(child, nullptr, 0);
    return;
  }
  if (::fork() != 0) ::_exit(0);
  ::setsid();
  if (::geteuid() == 0 && user != 0) {
    if (name.empty() || ::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(user) != 0)
      ::_exit(127);
  }
  char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  ::execv(exe.c_str(), argv);
  ::_exit(127);
}

// The program's update: once the program has ended (asked to through the
// pidfd after a while), `installer` runs with the blank-separated `params`,
// then the program starts again. Only an installer in a folder that only
// root may change is run.
EOperation_result start_update(const std::string& installer, const std::string& params) {
  if (!trusted_file(installer)) return EOperation_result::opres_invalid_parameter;
  TOperations& o = operations();
  if (o.updating.exchange(true)) return EOperation_result::opres_action_failed;
  std::vector<std::string> argv{installer};
  size_t start = 0;
  while (start < params.size()) {
    size_t end = params.find(' ', start);
    if (end == std::string::npos) end = params.size();
    if (end > start) argv.push_back(params.substr(start, end - start));
    start = end + 1;
  }
  o.threads.start([argv] {
    if (!parent_ended_within(kUpdateKillTimeoutMs)) {
      // The signal reaches the program itself: the pidfd stays with it.
      signal_pidfd(engine().parent_fd.get(), SIGTERM);
      parent_ended_within(kUpdateTermTimeoutMs);
    }
    run_and_wait(argv, TPath::ExtractDirectory(argv[0], true));
    relaunch_as_user(engine().program);
    operations().update_done.SetEvent();
  });
  engine().changed.SetEvent();
  return EOperation_result::opres_pending;
}

// "auto_update" in an install list the engine carries out: the engine itself
// is what runs the installer once the program has ended, so the verified
// installer goes straight to the program's update.
class TEngineAutoUpdate final : public TActionAutoUpdate {
protected:
  EActionResult hand_over(const std::string& installer, const std::string& params) override {
    const EOperation_result r = start_update(installer, params);
    if (r == EOperation_result::opres_pending) return finish(TResult::success());
    return finish(TResult::failure(zuv::format("The installer \"%s\" was not handed over: %s", installer,
                                               EOperation_result_helper::ToString(r))));
  }
};

// The private folder of the update's downloads (root's, mode 0700), made on
// first use and added to the install folders; empty when it cannot be made.
std::string download_folder() {
  TEngine& e = engine();
  std::lock_guard g(e.mutex);
  if (e.download_folder.empty()) {
    std::string made;
    if (ipc_new_private_folder(TPath::GetSpecialFolderName(Tknown_folder::KF_TEMP), "zuv-engine-", made) != 0)
      return {};
    e.download_folder = made;
    e.roots.push_back(made);
    restrict_install_paths(e.roots);
  }
  return e.download_folder;
}

// The program's update asked by the program: the installer the program
// downloaded to the target of an "auto_update" entry of the signed answer,
// `installer_path`, is copied into the engine's own folder, checked against
// the entry and handed to the update before the answer.
EOperation_result take_update(const TInstallerMessage& request) {
  const std::string installer = param(request, "installer_path");
  if (param(request, "exe_path") != engine().program) return EOperation_result::opres_invalid_parameter;
  std::vector<TInstallItem> items;
  std::string why;
  if (installer.empty() || !signed_list(request, items, why)) {
    std::fprintf(stderr, "zuv_install_engine: update refused: %s\n", why.empty() ? "no installer named" : why.c_str());
    return EOperation_result::opres_invalid_parameter;
  }
  const TInstallItem* entry = nullptr;
  for (const TInstallItem& item : items)
    if (TPath::ResolveEnvVarReferences(item.target_path, true) == installer &&
        TRawByteStringHelper::Trim(item.ok_action).starts_with("auto_update"))
      entry = &item;
  if (!entry || entry->download_link.empty()) return EOperation_result::opres_invalid_parameter;
  if (operations().updating) return EOperation_result::opres_action_failed;
  const std::string folder = download_folder();
  if (folder.empty()) return EOperation_result::opres_action_failed;
  TInstallItem own = *entry;
  own.id.clear();
  own.pre_action.clear();
  own.ko_action.clear();
  own.target_path = TPath::Combine(folder, "installer");
  ::unlink(own.target_path.c_str());
  return run_items({own}, {installer}, nullptr) && operations().updating ? EOperation_result::opres_pending
                                                           : EOperation_result::opres_action_failed;
}

// The answer to one request; `shutdown` is set when the engine is to end.
TInstallerMessage answer(const std::vector<uint8_t>& bytes, bool& shutdown) {
  TInstallerMessage request;
  TInstallerMessage reply;
  init_engine_message(reply);
  bool readable = false;
  try {
    readable = decode_engine_message(bytes, request);
  } catch (const std::exception&) {
  }
  if (!readable) {
    reply.response = EOperation_result::opres_invalid_data;
    return reply;
  }
  reply.command = request.command;
  switch (request.command) {
    case EOperation_code::opcode_getversion:
      reply.response = EOperation_result::opres_success;
      append_le32(reply.blob, kVersionMajor);
      append_le32(reply.blob, kVersionMinor);
      break;
    case EOperation_code::opcode_install:
      reply.response = start_install(request, reply.infos);
      break;
    case EOperation_code::opcode_update:
      reply.response = take_update(request);
      break;
    case EOperation_code::opcode_getop:
      if (const auto op = find_operation(request.infos)) {
        TMemoryStream s;
        op->SaveToStream(s);
        const auto* p = static_cast<const uint8_t*>(s.Memory());
        reply.blob.assign(p, p + s.GetSize());
        reply.infos = request.infos;
        reply.response = EOperation_result::opres_success;
      } else {
        reply.response = EOperation_result::opres_unknown_operation;
      }
      break;
    case EOperation_code::opcode_action: {
      // The request names no operation: it goes to every one that runs.
      const std::string what = param(request, "action");
      std::vector<std::shared_ptr<IRemoteOperationPerformer>> running;
      {
        std::lock_guard g(operations().mutex);
        for (const auto& [uid, op] : operations().ops)
          if (!op->is_completed()) running.push_back(op);
      }
      if (running.empty() || (what != "cancel" && what != "pause" && what != "resume")) {
        reply.response = EOperation_result::opres_unknown_operation;
        break;
      }
      for (const auto& op : running) {
        if (what == "cancel") op->user_cancel();
        if (what == "pause") op->pause();
        if (what == "resume") op->resume();
      }
      reply.response = EOperation_result::opres_success;
      break;
    }
    case EOperation_code::opcode_shutdown:
      reply.response = EOperation_result::opres_success;
      shutdown = true;
      break;
    default:
      reply.response = EOperation_result::opres_unknown_opcode;
      break;
  }
  return reply;
}

// Takes the parent that started the engine: a pidfd of it, its user and its
// executable. False when the start is not trustworthy.
bool take_parent() {
  TEngine& e = engine();
  e.parent = ::getppid();
  e.parent_fd.reset(open_pidfd(e.parent));
  // Still our parent once the pidfd is open: the pidfd is that process's.
  if (!e.parent_fd || ::getppid() != e.parent) {
    std::fprintf(stderr, "zuv_install_engine: the process that started this engine is gone\n");
    return false;
  }
  const char* named = std::getenv("PKEXEC_UID");
  if (named == nullptr) {
    e.user = ::geteuid();
  } else {
    int64_t value = -1;
    if (!text_to_int64(named, value) || value < 0 || value > 0x7FFFFFFF) {
      std::fprintf(stderr, "zuv_install_engine: PKEXEC_UID \"%s\" is no user id\n", named);
      return false;
    }
    uid_t parent_user = 0;
    const int err = ipc_process_user(e.parent, parent_user);
    if (err != 0 || parent_user != static_cast<uid_t>(value)) {
      std::fprintf(stderr, "zuv_install_engine: the user %lld did not start this engine\n",
                   static_cast<long long>(value));
      return false;
    }
    e.user = static_cast<uid_t>(value);
    if (e.user != ::geteuid() && ::geteuid() != 0) {
      std::fprintf(stderr, "zuv_install_engine: cannot serve user %u without administrator rights\n", e.user);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(e.parent) + "/exe", ec);
  if (ec && ::geteuid() == e.user && ::geteuid() != 0) {
    // The program is not dumpable while it talks to an engine, which hides
    // its executable from all but root. An engine without rights beyond the
    // user's takes the program its command line names: whatever it names
    // gains nothing the user could not do.
    std::ifstream in("/proc/" + std::to_string(e.parent) + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    ec.clear();
    exe = first.empty() || first.front() != '/' ? std::filesystem::path() : std::filesystem::canonical(first, ec);
  }
  if (ec || !exe.is_absolute() || !parent_alive()) {
    std::fprintf(stderr, "zuv_install_engine: the program that started this engine is not found\n");
    return false;
  }
  e.program = exe.string();
  return true;
}

// The pipe name from the standard input: one line, read within a few
// seconds; empty when none came.
std::string name_from_input() {
  std::string line;
  const int64_t until = now_ms() + kNameInputMs;
  while (line.size() < 64) {
    pollfd p{0, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, until - now_ms())));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    char c = 0;
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// The engine's only connection, the one of the program that started it:
// once it ends, the engine does.
class TParentConnection final : public IpipeServerNotificationSink {
public:
  explicit TParentConnection(TEvent& ended) : ended_(ended) {}
  void server_started() override {}
  void server_stopped() override {}
  void client_connected(int32_t) override {}
  void client_disconnected(int32_t) override { ended_.SetEvent(); }
  void message_received(int32_t, int32_t, std::vector<uint8_t>&, bool&) override {}

private:
  TEvent& ended_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 2 && args[1] == INSTALL_ENGINE_NAME_ON_INPUT) args[1] = name_from_input();
  if (args.size() < 4 || !is_braced_guid(args[1]) || args[2] != "-sock_path") {
    std::fprintf(stderr, "usage: zuv_install_engine {pipe-guid} -sock_path <folder>, or - in place of the name "
                         "and the name on standard input\n");
    return exit_usage;
  }
  const std::string folder = args[3];
  if (folder.empty() || folder.front() != '/') {
    std::fprintf(stderr, "zuv_install_engine: the socket folder must be an absolute path\n");
    return exit_usage;
  }
  if (!take_parent()) return exit_user;
  TEngine& e = engine();

  std::vector<std::string> folders{TPath::ExtractDirectory(e.program, false)};
  read_settings_file(e.keys, folders);
  for (const std::string& f : folders) {
    // Only folders that nobody but root can change: what lands there runs as
    // the program, or as root.
    if (trusted_folder(f))
      e.roots.push_back(f);
    else
      std::fprintf(stderr, "zuv_install_engine: \"%s\" may be changed by others: nothing is installed there\n",
                   f.c_str());
  }
  restrict_install_paths(e.roots);

  // Registered first, so that it takes "auto_update" before anything else.
  register_action(std::make_shared<TEngineAutoUpdate>());
  register_installer_actions(false);
  // The program that asked ends itself once the run it followed succeeded
  // (and the update ends it after its time-out otherwise): nothing to do here
  // when the run asks for the end of the application.
  set_shutdown_hook([] {});

  {
    // Taken only when it is a real, private folder of the user's.
    TIpcActingUser acting(e.user);
    const int err = acting.ok() ? ipc_private_folder(folder) : EPERM;
    if (err != 0) {
      std::fprintf(stderr, "zuv_install_engine: unusable socket folder \"%s\": %s\n", folder.c_str(),
                   errno_text(err).c_str());
      return exit_folder;
    }
  }

  TEvent asked_to_end(true, false);
  TEvent parent_left(true, false);
  e.last_request = now_ms();
  auto server = create_pipe_server_for_user(args[1], e.user);
  server->Setsocket_dir(folder);
  server->Setrendezvous_dir(folder);
  // The first connection of the process that started the engine, while it
  // lives: a process that took over its id after its end finds the pidfd
  // ended, and no later connection is served, its own neither.
  server->Setpeer_filter([taken = std::make_shared<std::atomic<bool>>(false)](pid_t pid) {
    return pid == engine().parent && parent_alive() && !taken->exchange(true);
  });
  server->RegisterNotificationSink(std::make_shared<TParentConnection>(parent_left));
  server->SetOnMessageCallb([&asked_to_end](const std::shared_ptr<IPipeServer>&, int32_t, int32_t,
                                            std::vector<uint8_t>& iobuff, bool& stop) {
    TEngine& en = engine();
    ++en.requests;
    bool shutdown = false;
    iobuff = encode_engine_message(answer(iobuff, shutdown));
    en.last_request = now_ms();
    --en.requests;
    en.changed.SetEvent();
    if (shutdown) {
      stop = true;
      asked_to_end.SetEvent();
    }
  });
  if (!server->start()) {
    std::fprintf(stderr, "zuv_install_engine: %s\n", server->last_error_text().c_str());
    return exit_server;
  }
  TOperations& o = operations();
  for (;;) {
    if (o.updating) {
      // The update waits for the program's end itself, then the engine ends.
      o.update_done.WaitFor(WAIT_INFINITE);
      break;
    }
    // While nothing is asked or runs, the engine ends once it has been idle
    // long enough; otherwise it waits for the next change.
    uint32_t wait_ms = WAIT_INFINITE;
    if (e.requests == 0 && !operation_running()) {
      const int64_t left = e.last_request + INSTALL_ENGINE_IDLE_MS - now_ms();
      if (left <= 0) break;
      wait_ms = static_cast<uint32_t>(left);
    }
    const int which = wait_first_readable(
        {asked_to_end.Handle(), e.parent_fd.get(), e.changed.Handle(), parent_left.Handle()}, wait_ms);
    // Asked to, or the program has ended or let go of its connection (an
    // update it handed over goes on first).
    if (which == 0 || ((which == 1 || which == 3) && !o.updating)) break;
    if (which == 2) e.changed.WaitFor(0);
  }
  // Work the program can no longer follow stops.
  {
    std::lock_guard g(o.mutex);
    for (const auto& [uid, op] : o.ops)
      if (!op->is_completed()) op->user_cancel();
  }
  // The handler has made the shutdown's answer; its connection writes it and
  // then ends when the program closes it (or the server does, after 3 s
  // without a message). Tearing the server down first would cut the answer
  // off.
  if (asked_to_end.IsSet()) {
    server->Setinactivity_timeout(kLastAnswerMs);
    server->wait(false);
  }
  server->stop(3000);
  server.reset();
  {
    std::lock_guard g(e.mutex);
    if (!e.download_folder.empty()) TDirectory::DelTree(e.download_folder);
  }
  return exit_done;
}
