/*
 * Carries out the actions an install entry can name: install, clean, auto-update, apply a
 * translation and unpack an archive. Each perform checks the word at index, moves index past the
 * words it uses and works on the entry's item, which is set beforehand together with the verified
 * flag; both sit behind FLock. A word that belongs to another action gives action_unknown.
 * register_installer_actions puts one object of each kind into the action registry.
 */
#include "core/zuv/installer_actions.h"

#include <unistd.h>

#include <atomic>

#include "core/install_engine.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_interfaces.h"
#include "core/main_thread_dispatcher.h"
#include "core/os_runapp_detached.h"
#include "core/os_utils_shell.h"
#include "core/path_utils.h"
#include "core/path_utils_directory.h"
#include "core/platform/event.h"
#include "core/utils_bytestring.h"
#include "core/utils_gui_wait.h"
#include "core/utils_rtti_storage.h"
#include "core/utils_text_numbers.h"
#include "core/zuv/iostream_gzip.h"
#include "core/zuv/iostream_lzma.h"
#include "core/zuv/tarball.h"

namespace zuv {

namespace {

constexpr uint32_t kDeleteRetryMs = 200;
constexpr uint32_t kUpdateKillTimeoutMs = 10000;
// Shared by encode_install_items and decode_install_items: both sides must use the same options,
// or the bytes written by one cannot be read by the other.
const TRTTISaveOptions kItemOptions{ERTTISaveOption::rso_utf8_strings, ERTTISaveOption::rso_add_hash};

// Every occurrence of `tag` in `text`, case ignored, replaced by `value`.
std::string replace_tag(const std::string& text, std::string_view tag, const std::string& value) {
  // Positions found in the lower-case copy are used on the original text, so both must have the
  // same length. The tag itself must be lower-case and not empty. Searching goes on behind the tag
  // in the original text, so a tag inside value is not replaced again. "$(Target_Path).bak" with
  // "/tmp/a" becomes "/tmp/a.bak".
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

std::vector<uint8_t> encode_install_items(const std::vector<TInstallItem>& items) {
  TInstallItemList list{items};
  TMemoryStream s;
  rtti_save_record(list, s, kItemOptions);
  // The memory belongs to the stream, so the bytes are copied into the result before the stream
  // goes.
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
  // Returns a copy made under the lock; each perform works on such a copy, so an item set
  // meanwhile does not change a running action.
  std::lock_guard g(FLock);
  return FInstallItem;
}

void TActionOfInstaller::setinstall_item(const TInstallItem& item) {
  std::lock_guard g(FLock);
  FInstallItem = item;
}

// setinstall_item leaves this flag as it is, so it has to be set anew for each item.
void TActionOfInstaller::set_target_verified(bool verified) {
  std::lock_guard g(FLock);
  FVerified = verified;
}

bool TActionOfInstaller::target_verified() {
  std::lock_guard g(FLock);
  // An item without a target path never counts as verified, whatever the flag says. This also
  // keeps an empty path in the words from matching an empty target.
  return FVerified && !FInstallItem.target_path.empty();
}

std::string TActionOfInstaller::with_target(const std::string& token) {
  return replace_tag(token, "$(target_path)", getinstall_item().target_path);
}

// Collects trimmed words up to a lone "-" or the end. The "-" is consumed but not returned, which
// leaves index on the next action's word: with "a", " b ", "-", "c" and index 0 the result is "a",
// "b" and index ends at 3.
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

// An index out of range gives an empty word, which no match here accepts, so perform then answers
// action_unknown instead of reading past the end.
std::string TActionOfInstaller::word_at(const std::vector<std::string>& words, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < words.size() ? words[static_cast<size_t>(index)] : std::string();
}

// ---------------------------------------------------------------------------

bool TActionInstall::match(const std::string& word) {
  // The word's meaning is kept in two members that perform reads after its own call of match.
  // FShutdown selects the package installation that ends the program; without it the file is run
  // and waited for, and FInstall is only passed on to run_detached.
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

// Reads the action word, a path and the arguments up to "-". From "install", "$(target_path)",
// "/S", "-", "clean" it takes the target as path and "/S" as argument, and leaves index at 4, on
// "clean". The words are consumed before the checks, so index is past this action even when it is
// refused.
EActionResult TActionInstall::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!match(word_at(words, index))) return EActionResult::action_unknown;
  const TInstallItem item = getinstall_item();
  ++index;
  std::string path;
  if (static_cast<size_t>(index) < words.size())
    path = TPath::ResolveEnvVarReferences(with_target(words[static_cast<size_t>(index)]), true);
  ++index;
  const std::vector<std::string> args = arguments(words, index);

  // Only the file this run downloaded and verified is ever started.
  if (!target_verified() || (!FShutdown && path != item.target_path)) {
    if (ILogGroupPtr group = log_group())
      group->AddLog(Tlog_kind::LK_ERROR, "Refused to run \"%s\": not the verified download of this entry", path);
    return EActionResult::action_error;
  }
  if (FShutdown) {
    // The program shuts down only once the package installation was accepted; on a refusal it
    // keeps running and reports an error. Its own process id goes along with the call.
    if (!install_package_as_admin(item.target_path, "/", "Please allow the update of " + item.release_note,
                                  static_cast<int32_t>(::getpid())))
      return EActionResult::action_error;
    shutdown_application();
    return EActionResult::action_completed;
  }
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::shared_ptr<IRunWait> wait;
  bool ok = false;
  // Success needs three things: the process started, a wait object came back, and the process
  // exited by itself with code 0. The wait has no time limit, so this thread is held until the
  // started program ends.
  if (run_detached(wait, argv, TPath::ExtractDirectory(path, true), FInstall, false) && wait) {
    wait->wait(WAIT_INFINITE);
    ok = wait->state() == eProcessTermState::ptsExited && wait->exit_code() == 0;
  }
  // Deleted after the wait, when the started program no longer needs it, and also after a failed
  // run.
  if (!item.target_path.empty()) TFile::Delete(item.target_path, kDeleteRetryMs);
  return ok ? EActionResult::action_completed : EActionResult::action_error;
}

// ---------------------------------------------------------------------------

bool TActionClean::match(const std::string& word) { return word == "clean"; }

// Deletes the files its arguments name, up to "-" or the end. A file that cannot be deleted does
// not fail the action.
EActionResult TActionClean::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!match(word_at(words, index))) return EActionResult::action_unknown;
  ++index;
  for (const std::string& token : arguments(words, index)) {
    const std::string path = TPath::ResolveEnvVarReferences(with_target(token), false);
    // Without a wildcard the token is one file and needs no search of a folder.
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
    // The list was made before the first deletion, so each file is checked again before it is
    // deleted.
    for (const std::string& file : files)
      if (TPath::FileExists(file, false)) TFile::Delete(file, kDeleteRetryMs);
  }
  return EActionResult::action_completed;
}

// ---------------------------------------------------------------------------

bool TActionAutoUpdate::match(const std::string& word) { return word == "auto_update"; }

bool TActionAutoUpdate::engine_client(std::shared_ptr<IInstallerClient>& client) {
  return installer_client(true, client) && client != nullptr;
}

// Without further words the item's target is handed over with "/SILENT". Once a path follows, that
// default is dropped and the arguments take its place, joined by single spaces: "/A", "/B" become
// "/A /B", and no arguments give an empty text.
EActionResult TActionAutoUpdate::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!match(word_at(words, index))) return EActionResult::action_unknown;
  const TInstallItem item = getinstall_item();
  ++index;
  std::string installer = item.target_path;
  std::string params = "/SILENT";
  if (static_cast<size_t>(index) < words.size()) {
    installer = TPath::ResolveEnvVarReferences(with_target(words[static_cast<size_t>(index)]), false);
    ++index;
    params.clear();
    for (const std::string& a : arguments(words, index)) params += (params.empty() ? "" : " ") + a;
  }
  // The engine gets only the verified target of this item; the text after resolving must equal it
  // exactly.
  if (!target_verified() || installer != item.target_path) {
    if (ILogGroupPtr group = log_group())
      group->AddLog(Tlog_kind::LK_ERROR, "Refused to hand \"%s\" to the install engine: not the verified download "
                                         "of this entry", installer);
    return EActionResult::action_error;
  }
  return hand_over(installer, params);
}

// The steps depend on each other and stop at the first failure: get a client, start it, connect,
// compare versions, then hand over the installer together with this program's own module path.
EActionResult TActionAutoUpdate::hand_over(const std::string& installer, const std::string& params) {
  std::shared_ptr<IInstallerClient> client;
  if (!engine_client(client) || !client || !client->start() || !client->connect() || !client->check_version())
    return EActionResult::action_error;
  // A refused hand-over is no update: the program must not end for it.
  if (!client->launch_update(installer, get_this_module_path(), params, kUpdateKillTimeoutMs))
    return EActionResult::action_error;
  return EActionResult::action_completed;
}

// ---------------------------------------------------------------------------

bool TActionApplyTranslation::match(const std::string& word) { return word == "txapply"; }

// Loads the downloaded file into the current translation and applies it on the GUI thread. The
// item's file_version must be a whole number, since it is used as the revision; otherwise nothing
// is loaded.
EActionResult TActionApplyTranslation::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!match(word_at(words, index))) return EActionResult::action_unknown;
  const TInstallItem item = getinstall_item();
  ++index;
  std::shared_ptr<ITranslationParser> parser;
  if (!global_translation_parser(parser) || !parser) return EActionResult::action_error;
  const std::shared_ptr<ITranslation> translation = parser->current();
  int64_t revision = 0;
  if (!translation || !text_to_int64(item.file_version, revision) || !translation->LoadFromFile(item.target_path, revision))
    return EActionResult::action_error;
  // On a thread with a message processor it is applied directly. Posting and then waiting here
  // could block the very thread that has to run the task.
  if (gui_message_processor_for_this_thread()) {
    translation->Apply();
    return EActionResult::action_completed;
  }
  const std::shared_ptr<IMainThreadDispatcher> dispatcher = main_thread_dispatcher();
  if (!dispatcher) return EActionResult::action_error;
  // The task tells whether it ran; a task the dispatcher drops unrun says so
  // as it goes.
  struct TDone {
    // TDone is shared by the waiting thread and the guard, so the event outlives whichever of the
    // two finishes first.
    TEvent event{true, false};
    std::atomic<bool> applied{false};
  };
  struct TGuard {
    std::shared_ptr<TDone> done;
    ~TGuard() {
      if (done) done->event.SetEvent();
    }
  };
  auto done = std::make_shared<TDone>();
  // Filled in place: a temporary guard would set the event as it goes.
  auto guard = std::make_shared<TGuard>();
  guard->done = done;
  // The task holds a guard. When the task is destroyed, run or not, the last guard goes with it
  // and sets the event; applied is true only if Apply returned.
  dispatcher->post([guard, translation] {
    translation->Apply();
    guard->done->applied = true;
  });
  // This thread's guard must go before the wait. Kept, it would hold the guard alive after the
  // task is gone, the event would never be set and the wait would not end.
  guard.reset();
  done->event.WaitFor(WAIT_INFINITE);
  return done->applied ? EActionResult::action_completed : EActionResult::action_error;
}

// ---------------------------------------------------------------------------

bool TActionUntar::match(const std::string& word) { return word == "untar"; }

// Unpacks the item's target, chosen by its extension in any case, ".xz" or ".gz"; another
// extension is an error. An optional word names the destination, and the archive is deleted
// afterwards.
EActionResult TActionUntar::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!match(word_at(words, index))) return EActionResult::action_unknown;
  const TInstallItem item = getinstall_item();
  ++index;
  const std::string archive = TPath::ResolveEnvVarReferences(item.target_path, true);
  const std::string ext = ascii_lower(TPath::ExtractExtension(archive));
  const ILogGroupPtr group = log_group();
  std::unique_ptr<TStream> stream;
  if (ext == ".xz") {
    std::unique_ptr<TXZFileReaderStream> xz;
    // An exception leaves xz null, so it ends in the same log line and error as a stream that did
    // not open.
    try {
      xz = TXZFileReaderStream::CreateReader(archive);
    } catch (const std::exception&) {
    }
    if (!xz || !xz->opened()) {
      if (group) group->AddLog(Tlog_kind::LK_ERROR, "untar: can't open XZ file stream from \"%s\"", archive);
      return EActionResult::action_error;
    }
    stream = std::move(xz);
  } else if (ext == ".gz") {
    std::unique_ptr<TGzipStream> gz;
    try {
      gz = TGzipStream::CreateReader(archive);
    } catch (const std::exception&) {
    }
    if (!gz || !gz->opened()) {
      if (group) group->AddLog(Tlog_kind::LK_ERROR, "untar: can't open GZ file stream from \"%s\"", archive);
      return EActionResult::action_error;
    }
    stream = std::move(gz);
  } else {
    return EActionResult::action_error;
  }
  std::shared_ptr<ITarBallReader> reader = new_tarball_reader();
  // The sink holds its own copy of the group pointer, which keeps the group alive as long as the
  // reader may log.
  reader->set_log_sink([group](ETarLogLevel level, const std::string& text) {
    if (group)
      group->AddLog(level == ETarLogLevel::tll_error ? Tlog_kind::LK_ERROR : Tlog_kind::LK_WARNING, "%s", text);
  });
  bool opened = false;
  try {
    // The reader takes over the decompressing stream, and with it the open archive file.
    opened = reader->OpenFromStream(std::move(stream));
  } catch (const std::exception&) {
  }
  if (!opened) {
    if (group) group->AddLog(Tlog_kind::LK_ERROR, "untar: can't open tar archive from \"%s\"", archive);
    return EActionResult::action_error;
  }
  const std::string folder = TPath::ExtractDirectory(item.target_path, true);
  std::string destination = folder;
  if (static_cast<size_t>(index) < words.size()) {
    const std::string token = words[static_cast<size_t>(index)];
    // A lone "-" keeps the archive's own folder as destination. The word is consumed in either
    // case, so the next action starts behind it.
    if (TRawByteStringHelper::Trim(token) != "-")
      destination = TPath::ResolveEnvVarReferences(
          replace_tag(token, "$(target_dir)", TPath::ExtractDirectory(item.target_path, false)), false);
    ++index;
  }
  try {
    reader->extract(destination, nullptr);
  } catch (const std::exception& e) {
    if (group) group->AddLog(Tlog_kind::LK_ERROR, "untar: %s", std::string(e.what()));
  }
  // The reader is emptied and released first, so that its stream no longer holds the archive open
  // when the file is deleted.
  reader->clear();
  reader.reset();
  if (!TFile::Delete(archive, kDeleteRetryMs) && group)
    group->AddLog(Tlog_kind::LK_WARNING, "untar: can't cleanup tar archive \"%s\"", archive);
  return EActionResult::action_completed;
}

// ---------------------------------------------------------------------------

void register_installer_actions(bool with_program_actions) {
  // Registration happens once per process, and the first call decides: if it passed false, a later
  // call with true does not add the auto-update and translation actions.
  static std::once_flag once;
  std::call_once(once, [with_program_actions] {
    register_action(std::make_shared<TActionInstall>());
    register_action(std::make_shared<TActionClean>());
    if (with_program_actions) {
      register_action(std::make_shared<TActionAutoUpdate>());
      register_action(std::make_shared<TActionApplyTranslation>());
    }
    register_action(std::make_shared<TActionUntar>());
  });
}

}  // namespace zuv
