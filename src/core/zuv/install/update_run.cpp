/*
 * Turns the fields of an update answer into a list of install entries and carries that list out:
 * preparation scripts first, then downloads, then the closing scripts. run_install_list resets the
 * shared state and starts internal_run_update, which loads one entry at a time, passes those with
 * a link to download_entry and hands the entry and its checked file to the script actions through
 * an observer. Progress, status and results live in members guarded by FSync, so another thread
 * can read them or ask for a cancel during the run. Long work and the status_changed calls happen
 * outside that lock. The first failure recorded becomes the reason the caller gets, unless the run
 * was cancelled.
 */
#include "core/zuv/install/update_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/crypto/hash_algorithms.h"
#include "core/files/iostream_classes.h"
#include "core/files/path_utils.h"
#include "core/notifications/notif_actions.h"
#include "core/platform/errors.h"
#include "core/text/format.h"
#include "core/text/utils_bytestring.h"
#include "core/zuv/install/installer_actions.h"
#include "core/zuv/install/zuv_online_answer.h"

namespace zuv {

namespace {

constexpr const char* kGroupId = "auto_update";

// A program the system can start: an ELF image or a script with "#!".
bool program_file(TStream& stream) {
  // The two tests need different lengths: "#!" is enough with 2 bytes read, the ELF mark needs all
  // 4, so an empty or one-byte file is no program. The read moves the stream's position, so a
  // caller that reads on must seek again.
  char head[4] = {};
  stream.Seek(0, TSeekOrigin::soBeginning);
  const int64_t got = stream.Read(head, sizeof head);
  return (got >= 2 && head[0] == '#' && head[1] == '!') || (got == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// The install list of an answer.

int64_t parse_size_text(std::string_view text, bool& approx) {
  // The flag is raised here but never lowered, so one flag can serve several sizes of an entry:
  // "~500" followed by "500" leaves it set. The caller starts with a fresh flag.
  if (!text.empty() && text.front() == '~') {
    approx = true;
    text.remove_prefix(1);
  }
  int64_t value = 0;
  // A text that is no number gives 0, which download_entry takes as "length not known" and which
  // adds nothing to the total.
  return answer_number(text, value) ? value : 0;
}

// The answer's unnumbered fields make the first entry, then "dl_count" tells how many numbered
// ones follow: with "2", the suffixes "_0" and "_1" are read and the list holds three. False means
// that the count is missing, unreadable or negative; `items` then already holds the first entry,
// so the caller must go by the result and not by the list being empty.
bool answer_install_list(const TpostParams& answer, const std::string& session, std::vector<TInstallItem>& items) {
  const auto value = [&answer](const std::string& key) {
    std::string text;
    answer.ReadStrParam(key, text);
    return text;
  };
  items.clear();
  TInstallItem first;
  int64_t number = 0;
  first.rr_version = answer_number(value("rr_version"), number) ? static_cast<int32_t>(number) : 0;
  // The session travels as the id of the first entry; internal_run_update takes it back from
  // there, so that entry must stay in front.
  first.id = session;
  first.release_note = value("release_note");
  first.file_name = value("file_name");
  first.file_version = value("file_version");
  first.file_hash = value("file_hash");
  first.download_link = value("download_link");
  // Both sizes share approx_size: a "~" on either one marks the entry as approximate.
  first.file_size = parse_size_text(value("file_size"), first.approx_size);
  first.target_size = parse_size_text(value("target_size"), first.approx_size);
  first.target_path = TPath::ResolveEnvVarReferences(value("target_path"), true);
  first.pre_action = value("pre_action");
  first.ok_action = value("ok_action");
  first.ko_action = value("ko_action");
  items.push_back(first);

  int64_t count = 0;
  if (!answer_number(value("dl_count"), count) || count < 0) return false;
  for (int64_t i = 0; i < count; ++i) {
    const std::string suffix = "_" + std::to_string(i);
    TInstallItem item;
    std::string rr;
    // A numbered entry without a readable "rr_version" of its own takes the one of the first
    // entry.
    item.rr_version = answer.ReadStrParam("rr_version" + suffix, rr) && answer_number(rr, number)
                          ? static_cast<int32_t>(number)
                          : first.rr_version;
    item.id = value("id" + suffix);
    item.release_note = value("release_note" + suffix);
    item.file_name = value("file_name" + suffix);
    item.file_version = value("file_version" + suffix);
    item.file_hash = value("file_hash" + suffix);
    item.download_link = value("download_link" + suffix);
    item.file_size = parse_size_text(value("file_size" + suffix), item.approx_size);
    // The numbered entries carry this size as "reqd_size", where the first entry has
    // "target_size".
    item.target_size = parse_size_text(value("reqd_size" + suffix), item.approx_size);
    item.target_path = TPath::ResolveEnvVarReferences(value("target_path" + suffix), true);
    item.pre_action = value("pre_action" + suffix);
    item.ok_action = value("ok_action" + suffix);
    item.ko_action = value("ko_action" + suffix);
    items.push_back(std::move(item));
  }
  return true;
}

// ---------------------------------------------------------------------------
// The run's state.

EOnlineBundleStatus TUpdateRun::status() { return locked(FStatus); }
int64_t TUpdateRun::data_size_current() { return locked(Fdata_size_current); }
int64_t TUpdateRun::data_size_total() { return locked(Fdata_size_total); }
int32_t TUpdateRun::component_count() {
  std::lock_guard g(FSync);
  // The first entry stands for the update itself and is not counted: a list of three gives 2, an
  // empty list gives -1.
  return static_cast<int32_t>(Finstall_list.size()) - 1;
}
int32_t TUpdateRun::file_index() { return locked(FFile_index); }
int64_t TUpdateRun::recv_data_current() { return locked(Frecv_data_current); }
int64_t TUpdateRun::recv_data_total() { return locked(Frecv_data_total); }
float TUpdateRun::current_percent() {
  std::lock_guard g(FSync);
  // A size of 0 means that nothing is known yet and would divide by zero. The result is capped
  // since an announced size may be too low: 150 bytes received of an announced 100 show as 100,
  // not 150.
  if (Fdata_size_current == 0) return 0;
  return std::min(100.0f, static_cast<float>(Frecv_data_current * 100.0 / Fdata_size_current));
}
float TUpdateRun::total_percent() {
  std::lock_guard g(FSync);
  if (Fdata_size_total == 0) return 0;
  return static_cast<float>(Frecv_data_total * 100.0 / Fdata_size_total);
}
void TUpdateRun::cancel() {
  std::lock_guard g(FSync);
  // This just raises a flag; the run goes on until it next looks at it. run_install_list lowers it
  // again, so a cancel counts for the run in progress and not for a later one.
  FCancel = true;
}
std::vector<TInstallItem> TUpdateRun::install_list() { return locked(Finstall_list); }
std::string TUpdateRun::signed_answer() { return locked(Fsigned_answer); }
TUpdateQuestion TUpdateRun::answer_request() { return locked(Fanswer_request); }

// Setting the status it already has reports nothing and returns false. The inner block ends the
// lock before status_changed is called, so that a handler there can use the accessors, which take
// FSync themselves.
bool TUpdateRun::set_bundle_status(EOnlineBundleStatus status) {
  {
    std::lock_guard g(FSync);
    if (FStatus == status) return false;
    FStatus = status;
  }
  status_changed(status);
  return true;
}

// The test and the change happen under one lock, so no other thread can slip a status in between.
// Unlike set_bundle_status, it also reports a status equal to the current one when `allowed`
// contains that one.
bool TUpdateRun::change_bundle_status(EOnlineBundleStatusSet allowed, EOnlineBundleStatus status) {
  {
    std::lock_guard g(FSync);
    if (!allowed.contains(FStatus)) return false;
    FStatus = status;
  }
  status_changed(status);
  return true;
}

void TUpdateRun::learn_entry_size(TInstallItem& item, int32_t index, int64_t size) {
  std::lock_guard g(FSync);
  // The total already counts the announced size, so just the difference is added: with a total of
  // 1000 and an entry announced as 300 that proves to be 350, it becomes 1050. `item` must still
  // hold the old size at this point; file_size is overwritten afterwards, so a repeated call with
  // the same size adds nothing.
  Fdata_size_total += size - item.file_size;
  Fdata_size_current = size;
  item.file_size = size;
  item.approx_size = false;
  Finstall_list.at(static_cast<size_t>(index)) = item;
}

void TUpdateRun::entry_received(int64_t bytes) {
  std::lock_guard g(FSync);
  Frecv_data_current = bytes;
  // `bytes` is the count for the current entry so far, not an increment. With 500 bytes of
  // finished entries and 200 of this one, the total is 700.
  Frecv_data_total = bytes + FDownloaded_so_far;
}

void TUpdateRun::ensure_log_group() {
  ILogGroupPtr group;
  // A group that exists already is kept, and the opening text is written just when this call
  // creates one.
  if (!have_log_group(group) && log_group_init(group, kGroupId, nullptr) && group) group->AddLogText("Updater module");
}

TInstallItem TUpdateRun::load_entry(int32_t index) {
  std::lock_guard g(FSync);
  FFile_index = index;
  // A copy is returned so that the caller can work on the entry without holding the lock. An index
  // outside the list throws.
  return Finstall_list.at(static_cast<size_t>(index));
}

TResult TUpdateRun::run_install_list(const std::vector<TInstallItem>& items) {
  {
    std::lock_guard g(FSync);
    Finstall_list = items;
    // Folders kept for an earlier list would not fit these entries. Once cleared, their count
    // differs from that of a list with entries, and internal_run_update gives its steps no
    // folders.
    Fentry_folders.clear();
    // Set directly, so no status_changed call is made for this starting point.
    FStatus = EOnlineBundleStatus::obs_update_available;
    FCancel = false;
    Fdata_size_total = 0;
    for (const TInstallItem& item : items) Fdata_size_total += item.file_size;
  }
  internal_run_update();
  if (status() == EOnlineBundleStatus::obs_updating_success) return TResult::success();
  std::lock_guard g(FSync);
  // The general text stands in when the run ended without success but no step left a reason.
  return Ffirst_failure.ok() ? TResult::failure("The update failed") : Ffirst_failure;
}

// ---------------------------------------------------------------------------
// One entry.

TResult TUpdateRun::download_entry(TInstallItem item, int32_t index, const std::string& session,
                                   const std::string& target) {
  const auto cancelled = [this] { return locked(FCancel); };
  // The partial file lies beside its target, so the rename that puts it in place stays in one
  // folder.
  const std::string part = target + ".part";
  ILogEventPtr event;

  // Nothing unchecked is ever installed: an entry without a digest is refused
  // before anything is transferred.
  if (TRawByteStringHelper::Trim(item.file_hash).empty()) {
    if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "download error: file signature doesn't match")) {
      add_line(event, "Expected signature: %s", item.file_hash);
      add_line(event, "target: %s", item.target_path);
      event->commit();
    }
    return TResult::failure(zuv::format("The entry for %s carries no signature", item.target_path));
  }

  if (const TResult allowed = install_path_check(target); !allowed.ok()) {
    if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "update error: the target may not be installed")) {
      add_line(event, "target: %s", item.target_path);
      event->AddLogText(allowed.reason());
      event->commit();
    }
    return allowed.with_context("The target may not be installed");
  }

  // A failed call of the file system on `file` (`role`: "target", "downloaded"...).
  const auto file_error = [&](std::string_view title, std::string_view role, const std::string& file, int code) {
    // The error number arrives as an argument, read before the log calls here can change errno. A
    // cancel silences the log but not the returned failure.
    if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, title)) {
      add_line(event, "%s file : %s ", role, file);
      add_line(event, "os error: %s", errno_text(code));
      event->commit();
    }
    return TResult::failure(zuv::format("%s: %s: %s", std::string(title), file, errno_text(code)), code);
  };

  try {
    // Made by this run, never through a link: a name another user planted
    // (or anything but our own leftover) is refused, not written through.
    std::unique_ptr<TStream> stream;
    if (!TFile::PartialStream(part, stream, false) || !stream) {
      return file_error("update error: Cannot open target file for download in RW mode", "target", part, errno);
    }
    stream->SetPosition(0);
    {
      std::lock_guard g(FSync);
      Fdata_size_current = item.file_size;
      Frecv_data_current = 0;
    }
    // The transfer logs its own reason on the event.
    if (TResult transferred = transfer(item, index, session, *stream, event); !transferred.ok()) return transferred;
    const int64_t received = stream->GetSize();
    // A size of 0 skips this test and leaves the decision to the digest. approx_size is not
    // consulted: an estimate must have been replaced by the true size during the transfer, or the
    // lengths will differ here and the download fails.
    if (item.file_size != 0 && received != item.file_size) {
      if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "download error: unexpected end of download")) {
        add_line(event, "expected: %d bytes", item.file_size);
        add_line(event, "downloaded: %d bytes", received);
        event->AddLogText(
            "Please make sure your internet connection is available and retry. Contact ZUV support team if the "
            "problem persist.");
        event->commit();
      }
      return TResult::failure(
          zuv::format("The download of %s ended after %d of %d bytes", item.target_path, received, item.file_size));
    }
    {
      std::lock_guard g(FSync);
      // From here on the entry counts as finished, and entry_received adds later entries on top of
      // it.
      FDownloaded_so_far += item.file_size;
    }

    // Checked, and given its mode, through the descriptor that received it.
    stream->Seek(0, TSeekOrigin::soBeginning);
    // The digest must cover the file from its first byte, hence the seek back after the transfer
    // left the position elsewhere.
    const std::string digest = sha1_stream_hex(*stream);
    // Case and surrounding blanks do not count: "AB12 " in the answer matches a local "ab12".
    if (ascii_lower(digest) != ascii_lower(TRawByteStringHelper::Trim(item.file_hash))) {
      if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "download error: file signature doesn't match")) {
        add_line(event, "downloaded: %d bytes", received);
        add_line(event, "Expected signature: %s", item.file_hash);
        add_line(event, "local signature: %s", digest);
        event->commit();
      }
      return TResult::failure(zuv::format("The download of %s does not match its signature", item.target_path));
    }
    auto* chmod = dynamic_cast<IChMod*>(stream.get());
    // The mode follows the content, not the name: a file starting with "#!" or the ELF mark gets
    // 0755, anything else 0644.
    if (!chmod || !chmod->ChMod(program_file(*stream) ? 0755 : 0644))
      return file_error("update error: Cannot copy/rename new file", "downloaded", part, errno);
    // The very file that was checked, kept open for reading: the scripts run
    // or unpack it, not whatever its name leads to later. The writing
    // descriptor goes (a program open for writing cannot be run).
    const auto* file = dynamic_cast<TZuvFileStream*>(stream.get());
    // Opening through /proc/self/fd reaches the same file without using its name and gives a
    // separate read-only open. A duplicated descriptor would not do, as it keeps the write access
    // of the first. O_CLOEXEC keeps it from passing to programs started later.
    auto checked = std::make_shared<TOwnedFd>(
        file ? ::open(("/proc/self/fd/" + std::to_string(file->Handle())).c_str(), O_RDONLY | O_CLOEXEC) : -1);
    // Without a file stream no system call was made, so errno would be stale; EBADF is reported
    // instead.
    if (!checked->valid())
      return file_error("update error: Cannot copy/rename new file", "downloaded", part, file ? errno : EBADF);
    stream.reset();

    // One rename puts the new file in place of the old; only when that fails
    // is the old one moved aside first (and put back when the new one still
    // cannot take its place).
    int err = TFile::Rename_err(part, target);
    if (err != 0 && TPath::FileExists(target, false)) {
      const std::string old = target + ".old";
      const int old_err = TFile::Rename_err(target, old);
      // Here the old file is still in place under its own name, so the installed state has not
      // changed.
      if (old_err != 0) return file_error("update error: Cannot remove old file", "old", target, old_err);
      err = TFile::Rename_err(part, target);
      if (err != 0) {
        // The result of putting the old file back is not kept: `err` must go on telling why the
        // new file could not take its place.
        TFile::Rename_err(old, target);
      } else {
        std::lock_guard g(FSync);
        Fmess.push_back(old);
      }
    }
    if (err != 0) {
      if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "update error: Cannot copy/rename new file")) {
        add_line(event, "downloaded file : %s ", part);
        add_line(event, "target file : %s ", target);
        add_line(event, "os error: %s", errno_text(err));
        event->commit();
      }
      return TResult::failure(zuv::format("The new file cannot take the place of %s: %s", target, errno_text(err)), err);
    }
    std::lock_guard g(FSync);
    // The key is target_path as the entry holds it, not the resolved `target`, because
    // internal_run_update looks the file up by the entry's own text.
    Fverified.emplace_back(item.target_path, std::move(checked));
    return TResult::success();
  } catch (const std::exception& e) {
    if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "update error: Exception raised during download operation")) {
      add_line(event, "download link: %s", item.download_link);
      add_line(event, "target file: %s ", part);
      event->add_exception(e, "");
      event->commit();
    }
    return TResult::from_exception(e).with_context(zuv::format("The download of %s failed", item.target_path));
  }
}

// ---------------------------------------------------------------------------
// The run.

void TUpdateRun::internal_run_update() {
  using S = EOnlineBundleStatus;
  // The group has to exist before Getlog_group is asked for it on the next line.
  ensure_log_group();
  const ILogGroupPtr group = Getlog_group();
  int32_t count = 0;
  std::string session, answer;
  TUpdateQuestion request;
  std::vector<std::vector<std::string>> entry_folders;
  {
    std::lock_guard g(FSync);
    count = static_cast<int32_t>(Finstall_list.size());
    // Folders are matched to entries by position, so they are used just when there is one set for
    // each entry; otherwise the steps get none.
    if (Fentry_folders.size() == Finstall_list.size()) entry_folders = Fentry_folders;
    if (count > 0) session = Finstall_list.front().id;
    answer = Fsigned_answer;
    request = Fanswer_request;
    FPreop_failed = Fdownload_failed = Fpostop_failed = false;
    Ffirst_failure = TResult::success();
    Fverified.clear();
  }
  const auto cancelled = [this] { return locked(FCancel); };
  // The folders the steps of entry `i` may change files in.
  const auto folders_of = [&entry_folders](int32_t i) {
    // An index without a set of its own gives an empty list rather than reading past the end.
    return i >= 0 && static_cast<size_t>(i) < entry_folders.size() ? entry_folders[static_cast<size_t>(i)]
                                                                   : std::vector<std::string>{};
  };
  // The run answers the reason of its first failed step.
  const auto note_failure = [this](TResult failure) {
    std::lock_guard g(FSync);
    // Later failures are often consequences of the first, so they do not replace it.
    if (Ffirst_failure.ok()) Ffirst_failure = std::move(failure);
  };

  // Why a script failed: its failing action's own reason, or `what` when
  // that action gives none.
  const auto script_failure = [](const IActionPtr& action, std::string what) {
    if (const auto installer = std::dynamic_pointer_cast<TActionOfInstaller>(action))
      if (TResult outcome = installer->outcome(); !outcome.ok()) return outcome;
    return TResult::failure(std::move(what));
  };
  // Each action is handed the entry in progress just before it performs.
  TInstallItem current;
  // The observer holds `current` and this pointer by reference: what the loops below put in them
  // before a script starts is what its actions receive.
  std::shared_ptr<TOwnedFd> current_file;
  // The last action handed over: when a script fails, its outcome says why.
  IActionPtr last_action;
  const TActionObserver observer = [&](const IActionPtr& action) {
    last_action = action;
    // Actions without this interface are still remembered in last_action, but take nothing from
    // the entry.
    if (auto storage = std::dynamic_pointer_cast<IInstallItemStorage>(action)) {
      storage->setinstall_item(current);
      storage->set_verified_file(current_file);
      storage->set_signed_answer(answer);
      storage->set_answer_request(request);
    }
  };

  set_bundle_status(S::obs_preupdating);
  bool failed = false;
  // The preparation scripts of the whole list run before the first download. One failure ends the
  // run at the return below, with no download and no cleanup script.
  for (int32_t i = 0; i < count && !failed; ++i) {
    current = load_entry(i);
    current_file.reset();
    if (current.pre_action.empty()) continue;
    last_action.reset();
    // The scope lasts for this turn of the loop, so the folders of one entry do not carry over to
    // the next, even after a `continue` or an exception.
    const TInstallPathScope scope(folders_of(i));
    try {
      if (!PerformActionScript(current.pre_action, observer, group)) {
        failed = true;
        if (!cancelled()) AddLog(Tlog_kind::LK_ERROR, "Preparation action failed: \"%s\"", current.pre_action);
        note_failure(script_failure(last_action, zuv::format("Preparation action failed: \"%s\"", current.pre_action)));
      }
    } catch (const std::exception& e) {
      failed = true;
      note_failure(TResult::from_exception(e).with_context(
          zuv::format("Preparation action \"%s\" raised an exception", current.pre_action)));
      ILogEventPtr event;
      if (!cancelled() &&
          AddLog(event, Tlog_kind::LK_ERROR, "preparation action \"%s\" raised an exception. Details follow:",
                 current.pre_action)) {
        event->add_exception(e, "");
        event->commit();
      }
    }
  }
  if (failed) {
    {
      std::lock_guard g(FSync);
      FPreop_failed = true;
    }
    set_bundle_status(S::obs_updating_failed);
    return;
  }

  set_bundle_status(S::obs_downloading);
  {
    std::lock_guard g(FSync);
    FDownloaded_so_far = 0;
  }
  bool download_failed = false;
  for (int32_t i = 0; i < count && !download_failed; ++i) {
    const TInstallItem item = load_entry(i);
    // An entry without a link has nothing to fetch; its scripts still take part in the other
    // phases.
    if (item.download_link.empty()) continue;
    const TInstallPathScope scope(folders_of(i));
    try {
      // Resolved here as well, since a list given to run_install_list need not have come from
      // answer_install_list.
      const TResult downloaded = download_entry(item, i, session, TPath::ResolveEnvVarReferences(item.target_path, true));
      download_failed = !downloaded.ok();
      if (download_failed) note_failure(downloaded);
    } catch (const std::exception& e) {
      download_failed = true;
      note_failure(TResult::from_exception(e).with_context(zuv::format("The download of %s failed", item.target_path)));
      ILogEventPtr event;
      if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "download exception raised")) {
        add_line(event, "target: %s", item.target_path);
        event->add_exception(e, "");
        event->commit();
      }
    }
  }
  {
    std::lock_guard g(FSync);
    Fdownload_failed = download_failed;
  }
  // This phase is entered after a failed download too: the loop then runs the cleanup scripts in
  // place of the installation ones.
  set_bundle_status(S::obs_postupdating);

  bool post_failed = false;
  // Backwards, so that the first entry comes last: three entries run as 2, 1, 0. A script of that
  // entry that shuts the application down thus does so after the others have had their turn.
  for (int32_t i = count - 1; i >= 0; --i) {
    current = load_entry(i);
    {
      std::lock_guard g(FSync);
      const auto found = std::ranges::find(Fverified, current.target_path, &decltype(Fverified)::value_type::first);
      // An entry that was not downloaded in this run gets a null file, which also drops the one of
      // the previous turn.
      current_file = found != Fverified.end() ? found->second : nullptr;
    }
    if (cancelled()) break;
    last_action.reset();
    const TInstallPathScope scope(folders_of(i));
    try {
      if (download_failed) {
        // A cleanup script that returns false does not stop the loop, so the remaining entries are
        // still cleaned up. Entries the download never reached are included: when entry 1 of three
        // fails, the scripts of 2, 1 and 0 run.
        if (!current.ko_action.empty() && !PerformActionScript(current.ko_action, observer, group)) {
          if (!cancelled()) AddLog(Tlog_kind::LK_WARNING, "Failed cleanup action \"%s\"", current.ko_action);
          note_failure(script_failure(last_action, zuv::format("Failed cleanup action \"%s\"", current.ko_action)));
          post_failed = true;
        }
        continue;
      }
      if (current.ok_action.empty()) continue;
      if (!PerformActionScript(current.ok_action, observer, group)) {
        if (!cancelled()) AddLog(Tlog_kind::LK_WARNING, "Failed post installation action \"%s\"", current.ok_action);
        note_failure(
            script_failure(last_action, zuv::format("Failed post installation action \"%s\"", current.ok_action)));
        post_failed = true;
        // Installation scripts do stop at a failure: the entries with lower indexes, the first one
        // among them, are then not installed.
        break;
      }
      // Reached just when the whole script succeeded. The test is for a prefix, so "auto_update"
      // later in the script does not count.
      if (current.ok_action.starts_with("auto_update")) shutdown_application();
    } catch (const std::exception& e) {
      const TResult raised = TResult::from_exception(e).with_context(
          zuv::format("The installation action of %s raised an exception", current.target_path));
      if (!cancelled()) AddLog(Tlog_kind::LK_ERROR, "%s", raised.reason());
      note_failure(raised);
      post_failed = true;
      break;
    }
  }
  // The run's own reference must go as well, or clearing Fverified below would leave the last
  // file's descriptor open.
  current_file.reset();
  bool any_failed = false;
  {
    std::lock_guard g(FSync);
    // The checked files are needed no more (an archive unpacked and deleted
    // would keep its space while its descriptor is open).
    Fverified.clear();
    Fpostop_failed = post_failed;
    any_failed = FPreop_failed || Fdownload_failed || Fpostop_failed;
  }
  if (any_failed) {
    if (cancelled()) {
      AddLog(Tlog_kind::LK_WARNING, "Update cancelled by user.");
      std::lock_guard g(FSync);
      // This replaces the recorded reason on purpose, unlike note_failure: after a cancel, the
      // step that broke off is not what the caller should be told.
      Ffirst_failure = TResult::failure("Update cancelled by user.");
    }
    set_bundle_status(S::obs_updating_failed);
  } else {
    AddLog(Tlog_kind::LK_INFO, "Update success.");
    set_bundle_status(S::obs_updating_success);
  }
}

}  // namespace zuv
