// The online bundle: the update search of the running program (which
// question goes to the update service, what its signed answer says, when an
// automatic search is due) and the record of the last search.
//
// The search posts a signed form to web_services_host + "/secure/
// auto_update.php" (core/zuv/zuv_online_client.h); while that setting is
// empty a search sends nothing and ends in obs_updatecheck_ignored. The
// record "oupdate_<product id in hex>" under the user's application data
// ("ZUV/Online/") is an INI file (section "update") written after every
// search that ended in obs_update_available or obs_uptodate.
//
// An offer is taken only when it answers the search made and brings
// something newer than what is installed (core/zuv/install/update_offer.h):
// an old answer sent again, or one made for another search, brings nothing
// back. One that is not newer ends the search as up to date, one that does
// not answer it as refused; answer_note says which, and why.
//
// The status goes through one re-entrant lock; the listener is told of
// every change outside it, on the thread that made the change.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/log_interfaces.h"
#include "core/process/threading_utils.h"
#include "core/zuv/ini_record.h"
#include "core/zuv/install/install_item.h"
#include "core/zuv/install/update_interfaces.h"
#include "core/zuv/install/update_run.h"
#include "core/zuv/zuv_online_client.h"

namespace zuv {

class IAppSettings;
class IExeVersion;
class IInstallerClient;

class TOnlineBundle;

// A snapshot of an available update.
class TAvailableVersion : public IAvailableVersion {
public:
  // Copies the bundle's product fields and its first entry's address and
  // note; the caller holds the bundle's lock.
  explicit TAvailableVersion(const TOnlineBundle& bundle);
  std::string version() override { return Fversion; }
  std::string version_flavor() override { return Fversion_flavor; }
  std::string download_link() override { return Fdownload_link; }
  std::string category() const { return Fcategory; }
  std::string name() const { return Fname; }
  bool requires_elevation() const { return Frequires_elevation; }
  std::string release_notes() const { return Frelease_notes; }

private:
  std::string Fcategory, Fname, Fversion, Fversion_flavor, Fdownload_link;
  bool Frequires_elevation = false;
  std::string Frelease_notes;
};

// The update run (core/zuv/install/update_run.h) downloads its entries over
// HTTP; the elevated run downloads them into a private folder of the user's
// and hands the install engine the files.
class TOnlineBundle : public TUpdateRun,
                      public IOnlineBundle,
                      public INetRequestNotifier,
                      public std::enable_shared_from_this<TOnlineBundle> {
public:
  // `settings`: the store the request reads its host and keys from (the
  // process-wide one when null).
  explicit TOnlineBundle(std::shared_ptr<IExeVersion> exe, std::shared_ptr<IAppSettings> settings = nullptr);
  ~TOnlineBundle() override;

  std::string class_name() const override { return "TOnlineBundle"; }

  EOnlineBundleStatus status() override { return TUpdateRun::status(); }
  int64_t data_size_current() override { return TUpdateRun::data_size_current(); }
  int64_t data_size_total() override { return TUpdateRun::data_size_total(); }
  int32_t component_count() override { return TUpdateRun::component_count(); }
  int32_t file_index() override { return TUpdateRun::file_index(); }
  int64_t recv_data_current() override { return TUpdateRun::recv_data_current(); }
  int64_t recv_data_total() override { return TUpdateRun::recv_data_total(); }
  float current_percent() override { return TUpdateRun::current_percent(); }
  float total_percent() override { return TUpdateRun::total_percent(); }
  TAutoUpdateRules rules() override { return FRules; }
  void set_rules(TAutoUpdateRules value) override { FRules = value; }
  bool require_elevation() override;
  std::string answer_note() override;
  EUpdateFlavors update_flavors() override;
  TVersionSet version_map() override { return Fversion_map; }
  void set_version_map(TVersionSet value) override { Fversion_map = value; }
  EUpdateCheckFlavor check_flavor() override { return Fcheck_flavor; }
  std::string download_link() override;
  std::string target_directory() override { return Ftarget_directory; }
  void set_target_directory(const std::string& value) override { Ftarget_directory = value; }
  bool include_langs() override { return Finclude_langs; }
  void set_include_langs(bool value) override { Finclude_langs = value; }
  void RegisterNotifier(std::shared_ptr<IOnlineBundleNotifier> notifier) override;
  // Also ends the transfer of a search in flight at once.
  void done() override;
  bool reset() override;
  // Each non-blank note, trimmed and HTML-escaped, as "<p>note</p><br>".
  bool have_release_notes(std::string& text) override;
  bool have_update(std::shared_ptr<IAvailableVersion>& version) override;
  bool start_check_update_avail(EUpdateCheckFlavor flavor) override;
  // Also ends the download in flight at once.
  void cancel() override;
  // In obs_update_available: clears the cancel flag and starts the update
  // run on a thread of the bundle's; false in any other status.
  bool resume() override;
  bool start_update() override;

  void OnNetRequestNotification(const std::shared_ptr<INetRequest>& request, ENetRequestStatus status) override;

  // Reads `answer` as a live answer of the update service that arrived now,
  // checked with `keys` (nothing is sent, no target is tried): the status it
  // gives, obs_net_error when it is refused.
  EOnlineBundleStatus read_signed_answer(std::string_view answer, std::vector<TOnlineAnswerKey> keys);
  // Deletes the check record.
  void delete_local();

  // The record file of the search.
  virtual std::string local_store_path();
  // Creates the request and fills the fields that stay for the process; true
  // only for the call that created it.
  virtual bool init();
  // Whether an automatic search is due by `rule` and the record.
  virtual bool must_check_update(TAutoUpdateRules rule, const TIniRecord& record);
  virtual void store_check_response(TIniRecord& record);
  virtual std::string update_url();
  // The product's name the answers may name (kProgramProductName).
  virtual std::string product_name();

  // The run through the install engine.
  void run_elevated_update();

  // How often the elevated run asks the install engine, and how long it
  // waits for an operation the engine does not know (yet).
  static constexpr uint32_t kElevatedPollMs = 200;
  static constexpr uint32_t kElevatedLostGraceMs = 5000;
  // Time-outs of a download: the connection, and a transfer that stalls.
  static constexpr uint32_t kDownloadConnectMs = 15000;
  static constexpr uint32_t kDownloadStallMs = 60000;

protected:
  // The install engine the elevated run talks to (the shared client).
  virtual bool elevated_client(std::shared_ptr<IInstallerClient>& client);
  // Downloads entry `index` over HTTP into `stream`.
  TResult transfer(TInstallItem& item, int32_t index, const std::string& session, TStream& stream,
                   ILogEventPtr& event) override;
  void status_changed(EOnlineBundleStatus status) override;
  // Downloads every entry of `items` that has a download address into a new
  // private folder (`folder`): `downloaded` holds each entry's file (empty
  // for those without). A failure, with the reason, when one could not be
  // downloaded.
  TResult stage_downloads(const std::vector<TInstallItem>& items, std::string& folder,
                          std::vector<std::string>& downloaded);
  void start_run_thread();

  // Tells the listener of a status, outside the lock.
  void tell_status(const std::shared_ptr<IOnlineBundleNotifier>& notifier, EOnlineBundleStatus status);
  bool automatic_check_due();
  void save_check_record();
  EOnlineBundleStatus parse_update_response();
  void perform_after_check(EOnlineBundleStatus status);
  // Sets a fixed request field (URL-encoded, part of the cache key).
  void set_field(std::string_view key, std::string_view value);

  friend class TAvailableVersion;

  std::shared_ptr<IAppSettings> FSettings;
  TAutoUpdateRules FRules = TAutoUpdateRules::UpdateRule_EachStart;
  EUpdateCheckFlavor Fcheck_flavor = EUpdateCheckFlavor::updatecheck_automatic;
  std::string Ftarget_directory;
  bool Finclude_langs = false;
  EUpdateFlavors Fupdate_flavors;
  std::shared_ptr<IOnlineBundleNotifier> FNotifier;
  std::shared_ptr<IExeVersion> FExe;
  bool Fupdate_already_checked = false;
  bool Frequire_elevation = false;
  std::string Fdownload_link;
  std::string Fproduct_name, Fproduct_category, Fproduct_version, Fproduct_flavor;
  int64_t FSearchTimeStamp = 0;  // Unix seconds of the last request sent; 0: none
  TVersionSet Fversion_map;
  bool Fupdate_mandatory = false;
  std::string Fanswer_note;  // why the last answer was refused or brought nothing newer
  std::shared_ptr<INetRequest> FOnlineReq;
  std::shared_ptr<THttpCancel> FTransferCancel;  // the download in flight's
  bool Ftry_targets = true;  // an answer's targets are tried for the rights they need
  TOwnedThreads Fworkers{"TOnlineBundle"};  // the threads that finish a search and run updates
};

// The process-wide bundle: made by `factory` when none is held and a factory
// is given; false (bundle null) when none is held.
bool global_online_bundle(std::shared_ptr<IOnlineBundle>& bundle, const TUpdateObjectFactory& factory);

}  // namespace zuv
