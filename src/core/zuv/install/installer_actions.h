// The action words of the update service's install scripts: "install",
// "install_full", "installer" and "sfx" (run a downloaded installer),
// "clean" (delete files), "auto_update" (hand an installer to the install
// engine, which restarts the program) and "untar" (unpack a downloaded
// .tar.xz or .tar.gz). The program's "txapply" (apply a downloaded
// translation) lives with the online code (core/zuv/translation_action.h):
// the install engine has no windows to translate.
//
// Each action works on the install entry the update run hands it just before
// it performs (IInstallItemStorage). A downloaded program is run only when it
// is the entry's own target and its SHA-1 matched in this run; any other path,
// or such a word before the download, is refused. With install roots (the
// install engine sets them), every path an action or the update run writes,
// deletes or runs must lie inside one of them (restrict_install_paths).
//
// "untar" unpacks into a new private folder inside its destination and moves
// the members into place by rename only once the whole archive was read and
// every member written; a damaged archive, a refused member or a failed
// write changes nothing, keeps the archive and fails the action.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/notifications/notif_actions.h"
#include "core/platform/owned_fd.h"
#include "core/platform/result.h"
#include "core/zuv/install/install_item.h"
#include "core/zuv/install/update_offer.h"

namespace zuv {

class IInstallerClient;

class IInstallItemStorage {
public:
  virtual ~IInstallItemStorage() = default;
  virtual TInstallItem getinstall_item() = 0;
  virtual void setinstall_item(const TInstallItem& item) = 0;
  // A read-only descriptor of the file this run downloaded and verified as
  // the entry's target (none: not downloaded and verified in this run): what
  // the action runs or unpacks, whatever the path names by now. The target
  // counts as verified only with it.
  virtual void set_verified_file(std::shared_ptr<TOwnedFd> file) = 0;
  // The body of the signed answer the entry came from (for the install
  // engine, which checks it again), and the fields of the request it
  // answers.
  virtual void set_signed_answer(const std::string& answer) = 0;
  virtual void set_answer_request(const TUpdateQuestion& request) = 0;
};

class TActionOfInstaller : public TBaseAction, public IInstallItemStorage {
public:
  TInstallItem getinstall_item() override;
  void setinstall_item(const TInstallItem& item) override;
  void set_verified_file(std::shared_ptr<TOwnedFd> file) override;
  void set_signed_answer(const std::string& answer) override;
  void set_answer_request(const TUpdateQuestion& request) override;
  // How the last perform that took its word ended: a failure says why (the
  // reason it logged as an error in its group).
  TResult outcome();

protected:
  // Ends a perform: keeps `result` for outcome() and logs a failure's reason
  // once in the action's group; action_completed or action_error.
  EActionResult finish(TResult result);
  // The entry has a target, and the descriptor of its verified file is held.
  bool target_verified();
  // The descriptor of the verified target, or none.
  std::shared_ptr<TOwnedFd> verified_file();
  std::string signed_answer();
  TUpdateQuestion answer_request();
  // `token` with every "$(target_path)" (case ignored) replaced by the
  // entry's target path.
  std::string with_target(const std::string& token);
  // The trimmed words from `index` up to "-" (consumed) or the end.
  static std::vector<std::string> arguments(const std::vector<std::string>& words, int32_t& index);
  // The word at `index`, or empty past the end.
  static std::string word_at(const std::vector<std::string>& words, int32_t index);

  std::mutex FLock;
  TResult FOutcome;
  TInstallItem FInstallItem;
  std::shared_ptr<TOwnedFd> FVerified_file;
  std::string FSigned_answer;
  TUpdateQuestion FAnswer_request;
};

class TActionInstall final : public TActionOfInstaller {
public:
  bool match(const std::string& word) override;
  EActionResult perform(const std::vector<std::string>& words, int32_t& index) override;
  std::string class_name() const override { return "TActionInstall"; }

private:
  bool FInstall = false;
  bool FShutdown = false;
};

class TActionClean final : public TActionOfInstaller {
public:
  bool match(const std::string& word) override;
  EActionResult perform(const std::vector<std::string>& words, int32_t& index) override;
  std::string class_name() const override { return "TActionClean"; }
};

class TActionAutoUpdate : public TActionOfInstaller {
public:
  bool match(const std::string& word) override;
  EActionResult perform(const std::vector<std::string>& words, int32_t& index) override;
  std::string class_name() const override { return "TActionAutoUpdate"; }

protected:
  // The install engine (the shared client).
  virtual bool engine_client(std::shared_ptr<IInstallerClient>& client);
  // Hands the verified `installer` with its `params` over to whatever runs
  // it once the program has ended: by default the install engine, which the
  // program asks through `engine_client`.
  virtual EActionResult hand_over(const std::string& installer, const std::string& params);
};

class TActionUntar final : public TActionOfInstaller {
public:
  bool match(const std::string& word) override;
  EActionResult perform(const std::vector<std::string>& words, int32_t& index) override;
  std::string class_name() const override { return "TActionUntar"; }
};

// From this call on, the actions and the update run change (write, delete,
// run) files only inside `roots` (none: nowhere); before it, anywhere. A path
// is inside a root when both are absolute without "." or ".." parts and the
// path is the root or lies below it, and when nobody but root and this
// process's user can change what it names: every folder from the root down
// to the path (the path itself when it is a folder) is a real folder, not a
// link, owned by one of them and writable by no group and no other user.
// Folders that do not exist yet count: only one of those users can make
// them there.
void restrict_install_paths(std::vector<std::string> roots);
// Whether `path` may be changed: a success, or why not.
TResult install_path_check(const std::string& path);

// While it lives, install_path_check on this thread refuses besides every
// path that does not lie in each of `folders` (path_in_folder, update_offer.h:
// name by name, no link on the way): the update run holds one over each step
// of an entry of the engine or the language pack, whose folders the answer's
// judge named. None (an empty list) leaves the check as it was.
class TInstallPathScope {
public:
  explicit TInstallPathScope(std::vector<std::string> folders);
  ~TInstallPathScope();
  TInstallPathScope(const TInstallPathScope&) = delete;
  TInstallPathScope& operator=(const TInstallPathScope&) = delete;

private:
  std::vector<std::string> folders_;
  const TInstallPathScope* outer_;
  friend TResult install_path_check(const std::string& path);
};

// The folder an "untar" of `item`'s scripts unpacks into, named by `token`:
// the target's folder for "-" (or none), else the token with
// "$(target_dir)" and environment variables resolved, without a trailing
// slash.
std::string untar_destination(const TInstallItem& item, const std::string& token);

// Registers one of each action, once per process. The install engine passes
// false: it registers its own "auto_update", which runs the program's update
// itself rather than asking an engine. The program registers its actions
// through register_update_actions (core/zuv/translation_action.h).
void register_installer_actions(bool with_program_actions = true);

}  // namespace zuv
