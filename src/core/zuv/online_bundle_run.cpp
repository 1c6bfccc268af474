// The update run of the online bundle: locally (preparation scripts,
// downloads checked by size and SHA-1, replacement of the targets, post or
// clean-up scripts) or through the install engine, whose operation it polls.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/crypto/hash_algorithms.h"
#include "core/install_engine.h"
#include "core/iostream_classes.h"
#include "core/network_http_client.h"
#include "core/os_runapp_finder.h"
#include "core/notifications/notif_actions.h"
#include "core/path_utils.h"
#include "core/utils_bytestring.h"
#include "core/utils_highres_time.h"
#include "core/zuv/installer_actions.h"
#include "core/zuv/online_bundle.h"

namespace zuv {

namespace {

constexpr uint32_t kDeleteRetryMs = 200;
constexpr const char* kGroupId = "auto_update";

template <FormatArgument... A>
void add_line(const ILogEventPtr& event, std::string_view fmt, const A&... args) {
  if (!event) return;
  const TVarRec list[] = {to_varrec(args)...};
  event->AddLogText(fmt, std::span<const TVarRec>(list));
}

std::string os_error_text(int code) { return std::string(std::strerror(code)); }

// A program the system can start: an ELF image or a script with "#!".
bool program_file(TStream& stream) {
  char head[4] = {};
  stream.Seek(0, TSeekOrigin::soBeginning);
  const int64_t got = stream.Read(head, sizeof head);
  return (got >= 2 && head[0] == '#' && head[1] == '!') || (got == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0);
}

bool same_path(const std::string& a, const std::vector<std::string>& list) {
  for (const std::string& b : list)
    if (a == b) return true;
  return false;
}

}  // namespace

void TOnlineBundle::ensure_log_group() {
  ILogGroupPtr group;
  if (!have_log_group(group) && log_group_init(group, kGroupId, nullptr) && group) group->AddLogText("Updater module");
}

bool TOnlineBundle::elevated_client(std::shared_ptr<IInstallerClient>& client) {
  return installer_client(true, client) && client != nullptr;
}

TInstallItem TOnlineBundle::load_entry(int32_t index) {
  std::lock_guard g(FSync);
  FFile_index = index;
  return Finstall_list.at(static_cast<size_t>(index));
}

void TOnlineBundle::start_run_thread() {
  std::weak_ptr<TOnlineBundle> weak = weak_from_this();
  Fworkers.start([weak] {
    const std::shared_ptr<TOnlineBundle> self = weak.lock();
    if (!self) return;
    if (self->require_elevation())
      self->run_elevated_update();
    else
      self->internal_run_update();
  });
}

bool TOnlineBundle::start_update() {
  {
    std::lock_guard g(FSync);
    if (FStatus != EOnlineBundleStatus::obs_update_available) return false;
    FCancel = false;
  }
  start_run_thread();
  return true;
}

bool TOnlineBundle::resume() { return start_update(); }

bool TOnlineBundle::run_install_list(const std::vector<TInstallItem>& items) {
  {
    std::lock_guard g(FSync);
    Finstall_list = items;
    FStatus = EOnlineBundleStatus::obs_update_available;
    FCancel = false;
    Fdata_size_total = 0;
    for (const TInstallItem& item : items) Fdata_size_total += item.file_size;
  }
  internal_run_update();
  return status() == EOnlineBundleStatus::obs_updating_success;
}

// ---------------------------------------------------------------------------
// The local run.

bool TOnlineBundle::download_entry(TInstallItem item, int32_t index, const std::string& session) {
  const auto cancelled = [this] { return locked(FCancel); };
  const std::string target = TPath::ResolveEnvVarReferences(item.target_path, true);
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
    return false;
  }

  if (!install_path_allowed(target)) {
    if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "update error: the target lies outside the install folders")) {
      add_line(event, "target: %s", item.target_path);
      event->commit();
    }
    return false;
  }

  const auto server_error = [&](int32_t code, const std::string& info) {
    if (cancelled() || !AddLog(event, Tlog_kind::LK_ERROR, "Update server returned download error")) return;
    add_line(event, "URL: %s", item.download_link);
    add_line(event, "Session: %s", std::string(session.empty() ? "none" : "set"));
    add_line(event, "target: %s", item.target_path);
    add_line(event, "Response: %d", code);
    add_line(event, "Info: %s", info);
    event->commit();
  };

  // A failed call of the file system on `file` (`role`: "target", "downloaded"...).
  const auto file_error = [&](std::string_view title, std::string_view role, const std::string& file, int code) {
    if (cancelled() || !AddLog(event, Tlog_kind::LK_ERROR, title)) return;
    add_line(event, "%s file : %s ", role, file);
    add_line(event, "os error: %s", os_error_text(code));
    event->commit();
  };

  try {
    THttpClient client;
    client.set_connection_timeout(kDownloadConnectMs);
    client.set_response_timeout(kDownloadStallMs);

    // Made by this run, never through a link: a name another user planted
    // (or anything but our own leftover) is refused, not written through.
    std::unique_ptr<TStream> stream;
    if (!TFile::PartialStream(part, stream, false) || !stream) {
      file_error("update error: Cannot open target file for download in RW mode", "target", part, errno);
      return false;
    }
    stream->SetPosition(0);

    // The session belongs to the update service; another host never sees it.
    const size_t eq = session.find('=');
    if (eq != std::string::npos && eq > 0 && http_url_host(item.download_link) == http_url_host(update_url())) {
      THttpCookie cookie;
      cookie.name = session.substr(0, eq);
      cookie.value = session.substr(eq + 1);
      client.add_cookie(cookie, item.download_link);
    }

    THttpRequest head;
    head.method = EHttpMethod::hm_head;
    head.url = item.download_link;
    THttpResult headed = client.execute(head);
    if (!headed.have_response || headed.response.status_code >= 401) {
      server_error(headed.response.status_code,
                   headed.have_response ? headed.response.status_text : headed.error_text);
      return false;
    }
    const int64_t length = headed.response.content_length;
    if (item.approx_size) {
      if (length > 0) {
        std::lock_guard g(FSync);
        Fdata_size_total += length - item.file_size;
        item.file_size = length;
        item.approx_size = false;
        Finstall_list.at(static_cast<size_t>(index)) = item;
      }
    } else if (length > 0 && item.file_size != 0 && length != item.file_size) {
      if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "download error: unexpected file size")) {
        add_line(event, "expected: %d bytes", item.file_size);
        add_line(event, "returned: %d bytes", length);
        event->AddLogText("Please retry in a few hours, or contact ZUV support team if the problem persist.");
        event->commit();
      }
      return false;
    } else if (length > 0 && item.file_size == 0) {
      std::lock_guard g(FSync);
      Fdata_size_total += length;
      item.file_size = length;
      Finstall_list.at(static_cast<size_t>(index)) = item;
    }
    {
      std::lock_guard g(FSync);
      Fdata_size_current = item.file_size;
      Frecv_data_current = 0;
    }

    THttpRequest get;
    get.method = EHttpMethod::hm_get;
    get.url = item.download_link;
    get.target = stream.get();
    bool aborted = false;
    get.on_data = [this, &aborted](int64_t, int64_t read_count, bool& abort) {
      std::lock_guard g(FSync);
      Frecv_data_current = read_count;
      Frecv_data_total = read_count + FDownloaded_so_far;
      if (FCancel) abort = aborted = true;
    };
    get.should_abort = [this, &aborted] {
      std::lock_guard g(FSync);
      if (FCancel) aborted = true;
      return FCancel;
    };
    THttpResult got = client.execute(get);
    if (aborted || cancelled()) {
      cancel();
      return false;
    }
    // Only the file itself is taken: an error page never becomes a target.
    if (got.failed() || !got.have_response || got.response.status_code != 200) {
      server_error(got.response.status_code, got.failed() ? got.error_text : got.response.status_text);
      return false;
    }
    const int64_t received = stream->GetSize();
    if (item.file_size != 0 && received != item.file_size) {
      if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "download error: unexpected end of download")) {
        add_line(event, "expected: %d bytes", item.file_size);
        add_line(event, "downloaded: %d bytes", received);
        event->AddLogText(
            "Please make sure your internet connection is available and retry. Contact ZUV support team if the "
            "problem persist.");
        event->commit();
      }
      return false;
    }
    {
      std::lock_guard g(FSync);
      FDownloaded_so_far += item.file_size;
    }

    // Checked, and given its mode, through the descriptor that received it.
    stream->Seek(0, TSeekOrigin::soBeginning);
    const std::string digest = sha1_stream_hex(*stream);
    if (ascii_lower(digest) != ascii_lower(TRawByteStringHelper::Trim(item.file_hash))) {
      if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "download error: file signature doesn't match")) {
        add_line(event, "downloaded: %d bytes", received);
        add_line(event, "Expected signature: %s", item.file_hash);
        add_line(event, "local signature: %s", digest);
        event->commit();
      }
      return false;
    }
    auto* chmod = dynamic_cast<IChMod*>(stream.get());
    if (!chmod || !chmod->ChMod(program_file(*stream) ? 0755 : 0644)) {
      file_error("update error: Cannot copy/rename new file", "downloaded", part, errno);
      return false;
    }
    stream.reset();

    // One rename puts the new file in place of the old; only when that fails
    // is the old one moved aside first (and put back when the new one still
    // cannot take its place).
    int err = TFile::Rename_err(part, target);
    if (err != 0 && TPath::FileExists(target, false)) {
      const std::string old = target + ".old";
      const int old_err = TFile::Rename_err(target, old);
      if (old_err != 0) {
        file_error("update error: Cannot remove old file", "old", target, old_err);
        return false;
      }
      err = TFile::Rename_err(part, target);
      if (err != 0) {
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
        add_line(event, "os error: %s", os_error_text(err));
        event->commit();
      }
      return false;
    }
    std::lock_guard g(FSync);
    Fverified.push_back(item.target_path);
    return true;
  } catch (const std::exception& e) {
    if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "update error: Exception raised during download operation")) {
      add_line(event, "download link: %s", item.download_link);
      add_line(event, "target file: %s ", part);
      event->add_exception(e, "");
      event->commit();
    }
    return false;
  }
}

void TOnlineBundle::internal_run_update() {
  using S = EOnlineBundleStatus;
  ensure_log_group();
  const ILogGroupPtr group = Getlog_group();
  int32_t count = 0;
  std::string session, answer;
  {
    std::lock_guard g(FSync);
    count = static_cast<int32_t>(Finstall_list.size());
    if (count > 0) session = Finstall_list.front().id;
    answer = Fsigned_answer;
    FPreop_failed = Fdownload_failed = Fpostop_failed = false;
    Fverified.clear();
  }
  const auto cancelled = [this] { return locked(FCancel); };

  // Each action is handed the entry in progress just before it performs.
  TInstallItem current;
  bool current_verified = false;
  const TActionObserver observer = [&](const IActionPtr& action) {
    if (auto storage = std::dynamic_pointer_cast<IInstallItemStorage>(action)) {
      storage->setinstall_item(current);
      storage->set_target_verified(current_verified);
      storage->set_signed_answer(answer);
    }
  };

  set_bundle_status(S::obs_preupdating);
  bool failed = false;
  for (int32_t i = 0; i < count && !failed; ++i) {
    current = load_entry(i);
    current_verified = false;
    if (current.pre_action.empty()) continue;
    try {
      if (!PerformActionScript(current.pre_action, observer, group)) {
        failed = true;
        if (!cancelled()) AddLog(Tlog_kind::LK_ERROR, "Preparation action failed: \"%s\"", current.pre_action);
      }
    } catch (const std::exception& e) {
      failed = true;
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
    if (item.download_link.empty()) continue;
    try {
      download_failed = !download_entry(item, i, session);
    } catch (const std::exception& e) {
      download_failed = true;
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
  set_bundle_status(S::obs_postupdating);

  bool post_failed = false;
  for (int32_t i = count - 1; i >= 0; --i) {
    current = load_entry(i);
    {
      std::lock_guard g(FSync);
      current_verified = same_path(current.target_path, Fverified);
    }
    if (cancelled()) break;
    try {
      if (download_failed) {
        if (!current.ko_action.empty() && !PerformActionScript(current.ko_action, observer, group)) {
          if (!cancelled()) AddLog(Tlog_kind::LK_WARNING, "Failed cleanup action \"%s\"", current.ko_action);
          post_failed = true;
        }
        continue;
      }
      if (current.ok_action.empty()) continue;
      if (!PerformActionScript(current.ok_action, observer, group)) {
        if (!cancelled()) AddLog(Tlog_kind::LK_WARNING, "Failed post installation action \"%s\"", current.ok_action);
        post_failed = true;
        break;
      }
      if (current.ok_action.starts_with("auto_update")) shutdown_application();
    } catch (const std::exception&) {
      post_failed = true;
      break;
    }
  }
  bool any_failed = false;
  {
    std::lock_guard g(FSync);
    Fpostop_failed = post_failed;
    any_failed = FPreop_failed || Fdownload_failed || Fpostop_failed;
  }
  if (any_failed) {
    if (cancelled()) AddLog(Tlog_kind::LK_WARNING, "Update cancelled by user.");
    set_bundle_status(S::obs_updating_failed);
  } else {
    AddLog(Tlog_kind::LK_INFO, "Update success.");
    set_bundle_status(S::obs_updating_success);
  }
}

// ---------------------------------------------------------------------------
// The run through the install engine.

void TOnlineBundle::run_elevated_update() {
  using S = EOnlineBundleStatus;
  ensure_log_group();
  set_bundle_status(S::obs_preupdating);
  std::shared_ptr<IInstallerClient> client;
  const bool have_client = elevated_client(client);
  if (!have_client || !client->start() || !client->connect()) {
    ILogEventPtr event;
    if (AddLog(event, Tlog_kind::LK_ERROR, "Elevated installer core failed to start")) {
      if (!client) {
        event->AddLogText("Elevator object not available");
      } else if (const std::shared_ptr<IBinary> binary = client->installer_binary()) {
        add_line(event, "Elevator binary: %s", binary->fq_path());
        add_line(event, "Elevator version: %s", binary->version());
        add_line(event, "Elevator hash: %s", binary->SHA1hash());
      } else {
        event->AddLogText("Elevator binary not available");
      }
      event->commit();
    }
    set_bundle_status(S::obs_updating_failed);
    return;
  }
  if (!client->check_version()) {
    AddLog(Tlog_kind::LK_ERROR, "Elevated installer core version mismatch");
    set_bundle_status(S::obs_updating_failed);
    return;
  }
  const std::vector<TInstallItem> items = install_list();
  std::string uid;
  // The engine carries out only what the signed answer itself lists.
  const EOperation_result result =
      client->install(uid, static_cast<uint32_t>(items.size()), encode_install_items(items), signed_answer());
  if (result != EOperation_result::opres_pending && result != EOperation_result::opres_success) {
    ILogEventPtr event;
    if (AddLog(event, Tlog_kind::LK_ERROR, "Elevated installer failed. Details follow")) {
      event->AddLogText(EOperation_result_helper::ToString(result));
      event->commit();
    }
    set_bundle_status(S::obs_updating_failed);
    return;
  }

  set_bundle_status(S::obs_downloading);
  uint64_t polled_ms = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kElevatedPollMs));
    polled_ms += kElevatedPollMs;
    std::shared_ptr<IRemoteOperationObserver> op;
    if (!client->get_remote_op(uid, op) || !op) {
      if (polled_ms <= kElevatedLostGraceMs) continue;
      AddLog(Tlog_kind::LK_ERROR, "Elevated installer is no longer responsive");
      set_bundle_status(S::obs_updating_failed);
      return;
    }
    if (!op->is_completed()) {
      bool cancel_asked = false;
      {
        std::lock_guard g(FSync);
        Frecv_data_current = Frecv_data_total = op->get_progress_normalized(Fdata_size_total);
        cancel_asked = FCancel;
      }
      if (cancel_asked) op->user_cancel();
      continue;
    }
    {
      std::lock_guard g(FSync);
      Frecv_data_current = Frecv_data_total;
    }
    AddLog(Tlog_kind::LK_INFO, "Elevated installer report: %s", op->get_reports());
    const bool success = op->get_error() == 0;
    set_bundle_status(success ? S::obs_updating_success : S::obs_updating_failed);
    // As after the local run's "auto_update": the engine now waits for the
    // program's end to run the new installer.
    if (success && std::any_of(items.begin(), items.end(), [](const TInstallItem& item) {
          return item.ok_action.starts_with("auto_update");
        }))
      shutdown_application();
    return;
  }
}

}  // namespace zuv
