// The update run of the online bundle over the network: each entry
// downloaded over HTTP (checked by the run of core/zuv/install/update_run.h),
// and the run through the install engine, which installs the files this
// program downloaded into a private folder of the user's.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/files/path_utils.h"
#include "core/files/path_utils_directory.h"
#include "core/network/network_http_client.h"
#include "core/notifications/notif_actions.h"
#include "core/platform/ipc_posix.h"
#include "core/process/os_runapp_finder.h"
#include "core/zuv/install/install_engine.h"
#include "core/zuv/install/installer_actions.h"
#include "core/zuv/online_bundle.h"

namespace zuv {

bool TOnlineBundle::elevated_client(std::shared_ptr<IInstallerClient>& client) {
  return installer_client(true, client) && client != nullptr;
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

// ---------------------------------------------------------------------------
// A download.

TResult TOnlineBundle::transfer(TInstallItem& item, int32_t index, const std::string& session, TStream& stream,
                                ILogEventPtr& event) {
  const auto cancelled = [this] { return locked(FCancel); };
  const auto server_error = [&](int32_t code, const std::string& info) {
    TResult failed = TResult::failure(
        code > 0 ? zuv::format("The update server answered the download of %s with %d (%s)", item.target_path, code, info)
                 : zuv::format("The download of %s failed: %s", item.target_path, info));
    if (cancelled() || !AddLog(event, Tlog_kind::LK_ERROR, "Update server returned download error")) return failed;
    add_line(event, "URL: %s", item.download_link);
    add_line(event, "Session: %s", std::string(session.empty() ? "none" : "set"));
    add_line(event, "target: %s", item.target_path);
    add_line(event, "Response: %d", code);
    add_line(event, "Info: %s", info);
    event->commit();
    return failed;
  };

  THttpClient client;
  client.set_connection_timeout(kDownloadConnectMs);
  client.set_response_timeout(kDownloadStallMs);
  // A cancel of the bundle ends the transfers at once.
  const auto transfer_cancel = std::make_shared<THttpCancel>();
  {
    std::lock_guard g(FSync);
    FTransferCancel = transfer_cancel;
    if (FCancel) transfer_cancel->cancel();
  }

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
  head.cancel = transfer_cancel;
  THttpResult headed = client.execute(head);
  if (cancelled()) return TResult::failure("Update cancelled by user.");
  if (!headed.have_response || headed.response.status_code >= 401) {
    return server_error(headed.response.status_code,
                        headed.have_response ? headed.response.status_text : headed.error_text);
  }
  const int64_t length = headed.response.content_length;
  if (length > 0 && (item.approx_size || item.file_size == 0)) {
    learn_entry_size(item, index, length);
  } else if (length > 0 && length != item.file_size) {
    if (!cancelled() && AddLog(event, Tlog_kind::LK_ERROR, "download error: unexpected file size")) {
      add_line(event, "expected: %d bytes", item.file_size);
      add_line(event, "returned: %d bytes", length);
      event->AddLogText("Please retry in a few hours, or contact ZUV support team if the problem persist.");
      event->commit();
    }
    return TResult::failure(zuv::format("The update server gives %s as %d bytes, not the %d the answer names",
                                        item.target_path, length, item.file_size));
  }

  THttpRequest get;
  get.method = EHttpMethod::hm_get;
  get.url = item.download_link;
  get.target = &stream;
  get.cancel = transfer_cancel;
  // A size known for sure is the most the transfer receives.
  const bool sized = item.file_size > 0 && !item.approx_size;
  get.max_body = sized ? item.file_size : kHttpUnboundedBody;
  bool aborted = false;
  get.on_data = [this, &aborted](int64_t, int64_t read_count, bool& abort) {
    entry_received(read_count);
    std::lock_guard g(FSync);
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
    return TResult::failure("Update cancelled by user.");
  }
  if (got.error == EHttpErrorClass::he_too_large)
    return server_error(0, zuv::format("it is longer than the %d bytes it should have", item.file_size));
  // Only the file itself is taken: an error page never becomes a target.
  if (got.failed() || !got.have_response || got.response.status_code != 200) {
    return server_error(got.response.status_code, got.failed() ? got.error_text : got.response.status_text);
  }
  return TResult::success();
}

// ---------------------------------------------------------------------------
// The run through the install engine.

TResult TOnlineBundle::stage_downloads(const std::vector<TInstallItem>& items, std::string& folder,
                                       std::vector<std::string>& downloaded) {
  downloaded.assign(items.size(), std::string());
  folder.clear();
  if (std::none_of(items.begin(), items.end(), [](const TInstallItem& item) { return !item.download_link.empty(); }))
    return TResult::success();
  const int err = ipc_new_private_folder(TPath::GetSpecialFolderName(Tknown_folder::KF_TEMP), "zuv-update-", folder);
  if (err != 0) {
    ILogEventPtr event;
    if (AddLog(event, Tlog_kind::LK_ERROR, "update error: Cannot make a folder for the downloads")) {
      add_line(event, "os error: %s", errno_text(err));
      event->commit();
    }
    return TResult::os_failure("mkdtemp", err, TPath::GetSpecialFolderName(Tknown_folder::KF_TEMP));
  }
  const std::string session = items.front().id;
  {
    std::lock_guard g(FSync);
    FDownloaded_so_far = 0;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].download_link.empty()) continue;
    const std::string file = TPath::Combine(folder, std::to_string(i));
    // The entry's details are logged on the run's group where they arose.
    if (TResult got = download_entry(load_entry(static_cast<int32_t>(i)), static_cast<int32_t>(i), session, file);
        !got.ok())
      return got;
    downloaded[i] = file;
  }
  return TResult::success();
}

void TOnlineBundle::run_elevated_update() {
  using S = EOnlineBundleStatus;
  ensure_log_group();
  set_bundle_status(S::obs_preupdating);
  std::shared_ptr<IInstallerClient> client;
  const bool have_client = elevated_client(client);
  // The connection ends with the run, however it ends, and so does the
  // engine.
  struct TDisconnect {
    std::shared_ptr<IInstallerClient>& client;
    ~TDisconnect() {
      if (client) client->disconnect();
    }
  } disconnect_at_end{client};
  if (!have_client || !client->start() || !client->connect()) {
    ILogEventPtr event;
    if (AddLog(event, Tlog_kind::LK_ERROR, "Elevated installer core failed to start")) {
      if (client && !client->error_text().empty()) add_line(event, "Reason: %s", client->error_text());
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
  // The list as the signed answer gives it, before the downloads learn
  // their sizes: the engine compares the two.
  const std::vector<TInstallItem> items = install_list();
  // What the engine installs is downloaded here, with the user's rights; the
  // engine copies each file out of this folder and checks it against the
  // signed answer itself. The folder goes when the run ends.
  struct TStaging {
    std::string folder;
    ~TStaging() {
      if (!folder.empty()) TDirectory::DelTree(folder);
    }
  } staging;
  std::vector<std::string> downloaded;
  set_bundle_status(S::obs_downloading);
  const TResult staged = stage_downloads(items, staging.folder, downloaded);
  {
    // The engine takes the files by their names; nothing here runs them.
    std::lock_guard g(FSync);
    Fverified.clear();
  }
  if (!staged.ok()) {
    if (locked(FCancel))
      AddLog(Tlog_kind::LK_WARNING, "Update cancelled by user.");
    else
      AddLog(Tlog_kind::LK_ERROR, "The update's downloads failed: %s", staged.reason());
    set_bundle_status(S::obs_updating_failed);
    return;
  }
  std::string uid;
  // The engine carries out only what the signed answer itself lists.
  const EOperation_result result = client->install(uid, static_cast<uint32_t>(items.size()),
                                                   encode_install_items(items), signed_answer(), answer_request(),
                                                   downloaded);
  if (result != EOperation_result::opres_pending && result != EOperation_result::opres_success) {
    ILogEventPtr event;
    if (AddLog(event, Tlog_kind::LK_ERROR, "Elevated installer failed. Details follow")) {
      event->AddLogText(EOperation_result_helper::ToString(result));
      // A refusal's reason, as the engine gave it.
      if (!uid.empty()) event->AddLogText(uid);
      event->commit();
    }
    set_bundle_status(S::obs_updating_failed);
    return;
  }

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
    // As after the local run's "auto_update": the engine now waits for the
    // program's end to run the new installer. The end is asked for before
    // the success is told, in the local run's order, so that whoever hears
    // of the success already finds the program ending.
    if (success && std::any_of(items.begin(), items.end(), [](const TInstallItem& item) {
          return item.ok_action.starts_with("auto_update");
        }))
      shutdown_application();
    set_bundle_status(success ? S::obs_updating_success : S::obs_updating_failed);
    return;
  }
}

}  // namespace zuv
