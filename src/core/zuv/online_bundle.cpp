/*
 * Runs the online update search: asks the web services host for something newer, judges the answer
 * and starts the update. start_check_update_avail sends a request that init fills once and later
 * searches use again. The request reports through a forwarder to OnNetRequestNotification, which
 * parses the answer and gives the resulting status to a worker. The worker publishes the status,
 * saves the check record and runs the update unless it was cancelled. FSync guards the state these
 * threads share; listeners are told outside it.
 */
#include "core/zuv/online_bundle.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "core/text/core_interfaces.h"
#include "core/text/international.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_interfaces.h"
#include "core/process/os_sysinfo.h"
#include "core/process/os_utils_version.h"
#include "core/files/path_utils.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_html.h"
#include "core/text/utils_versions.h"
#include "core/zuv/install/update_offer.h"
#include "core/zuv/zuv_online_settings.h"
#include "core/platform/caught.h"

namespace zuv {

namespace {

constexpr const char* kUpdateServicePath = "/secure/auto_update.php";
constexpr const char* kGroupId = "auto_update";
constexpr TLogCategoryName kCategory{"update_response"};
// The one section of the local check record; store_check_response writes it and must_check_update
// reads it back.
constexpr const char* kSection = "update";
constexpr uint32_t kDeleteRetryMs = 200;
// A search of a language or engine pack, or of the software, is sent again
// only after this long, unless the last answer offered something.
constexpr int64_t kAntiHammerSeconds = 20 * 60;

int64_t now_unix() { return reference_unix_time(rtem_return_localclock); }

// The request's "t" for a search of `flavor`.
const char* search_word(EUpdateCheckFlavor flavor) {
  switch (flavor) {
    case EUpdateCheckFlavor::updatecheck_automatic: return "have_update";
    case EUpdateCheckFlavor::updatecheck_lang_pack: return "have_lang";
    case EUpdateCheckFlavor::updatecheck_engine: return "have_engine";
    case EUpdateCheckFlavor::updatecheck_software: return "have_version";
  }
  // Reached only by a value the switch does not name, which is then asked as an automatic search.
  return "have_update";
}

// Forwards the request's notifications to the bundle without keeping it
// alive (the bundle owns the request).
class TRequestForwarder final : public INetRequestNotifier {
public:
  explicit TRequestForwarder(std::weak_ptr<TOnlineBundle> bundle) : bundle_(std::move(bundle)) {}
  void OnNetRequestNotification(const std::shared_ptr<INetRequest>& request, ENetRequestStatus status) override {
    // lock() keeps the bundle alive for the length of the call; once the bundle is gone the
    // notification is dropped.
    if (auto b = bundle_.lock()) b->OnNetRequestNotification(request, status);
  }

private:
  std::weak_ptr<TOnlineBundle> bundle_;
};

// The folder language packs go to: the registered translation parser's
// local folder; none without one.
std::string translations_folder() {
  std::shared_ptr<ITranslationParser> parser;
  if (!global_translation_parser(parser) || !parser || parser->local_path().empty()) return {};
  return TPath::ResolveEnvVarReferences(parser->local_path(), true);
}

}  // namespace

// ---------------------------------------------------------------------------

TAvailableVersion::TAvailableVersion(const TOnlineBundle& bundle)
    : Fcategory(bundle.Fproduct_category),
      Fname(bundle.Fproduct_name),
      Fversion(bundle.Fproduct_version),
      Fversion_flavor(bundle.Fproduct_flavor),
      Frequires_elevation(bundle.Frequire_elevation) {
  // The bundle's fields are read without locking, so the caller must hold FSync, as have_update
  // does. Link and notes come from the first entry of the install list; with an empty list they
  // are not set.
  if (!bundle.Finstall_list.empty()) {
    Fdownload_link = bundle.Finstall_list.front().download_link;
    Frelease_notes = bundle.Finstall_list.front().release_note;
  }
}

// ---------------------------------------------------------------------------

TOnlineBundle::TOnlineBundle(std::shared_ptr<IExeVersion> exe, std::shared_ptr<IAppSettings> settings)
    : FSettings(std::move(settings)), FExe(std::move(exe)) {}

// What still runs ends at once: the workers are joined right after.
TOnlineBundle::~TOnlineBundle() {
  cancel();
  done();
}

// The cancel flag is set and the transfer's handle copied under the lock, but the transfer is
// cancelled outside it, so that whatever the cancelling sets off does not run with FSync held.
void TOnlineBundle::cancel() {
  std::shared_ptr<THttpCancel> transfer;
  {
    std::lock_guard g(FSync);
    TUpdateRun::cancel();
    transfer = FTransferCancel;
  }
  if (transfer) transfer->cancel();
}

bool TOnlineBundle::require_elevation() { return locked(Frequire_elevation); }
std::string TOnlineBundle::answer_note() { return locked(Fanswer_note); }
std::string TOnlineBundle::product_name() { return kProgramProductName; }
EUpdateFlavors TOnlineBundle::update_flavors() { return locked(Fupdate_flavors); }
std::string TOnlineBundle::download_link() { return locked(Fdownload_link); }

// Judges an answer that is already at hand instead of sending a search. A request is built that
// carries the given keys and the same "t" and folder a real search would send, because
// parse_update_response compares the offer with what was asked. The status is stored directly,
// without telling the listener.
EOnlineBundleStatus TOnlineBundle::read_signed_answer(std::string_view answer, std::vector<TOnlineAnswerKey> keys) {
  std::shared_ptr<INetRequest> request = new_online_request(FSettings);
  request->set_answer_keys(std::move(keys));
  // The search it answers: of the bundle's flavour, for its folder.
  request->SetPostParam("t", search_word(Fcheck_flavor), true, EF_URL);
  if (!Ftarget_directory.empty()) request->SetPostParam("target_directory", Ftarget_directory, true, EF_URL);
  {
    std::lock_guard g(FSync);
    FOnlineReq = request;
    // With this off, parse_update_response does not touch the target files to learn whether
    // elevation is needed.
    Ftry_targets = false;
  }
  // parse_update_response reads FOnlineReq, so the request has to be stored before this, and it
  // runs only if the answer was accepted.
  const EOnlineBundleStatus status =
      request->accept_answer(answer) ? parse_update_response() : EOnlineBundleStatus::obs_net_error;
  std::lock_guard g(FSync);
  FStatus = status;
  return status;
}

void TOnlineBundle::RegisterNotifier(std::shared_ptr<IOnlineBundleNotifier> notifier) {
  std::lock_guard g(FSync);
  FNotifier = std::move(notifier);
}

// Deletes the files listed in Fmess and lets go of the request, the listener and the exe data. The
// destructor calls it too, so it has to work a second time: the request is then already null and
// only files left over are tried again.
void TOnlineBundle::done() {
  std::shared_ptr<INetRequest> request;
  {
    std::lock_guard g(FSync);
    std::vector<std::string> kept;
    // Files that could not be deleted stay in the list for a later call; those deleted or already
    // gone drop out.
    for (const std::string& path : Fmess)
      if (TFile::Exists(path) && !TFile::Delete(path, kDeleteRetryMs)) kept.push_back(path);
    Fmess = std::move(kept);
    request = std::move(FOnlineReq);
    FNotifier.reset();
    FExe.reset();
  }
  if (request) {
    // The request is unhooked before it is cancelled, so the cancelling sends no notification to
    // this bundle. Both happen outside FSync.
    request->RegisterNotifier(nullptr);
    request->cancel();
  }
}

// Takes a bundle that has finished back to ready and clears the progress, the failure marks and
// the install list. Only the four statuses named below are reset. A bundle that is ready already
// returns true untouched, and any other status returns false and changes nothing.
bool TOnlineBundle::reset() {
  std::lock_guard g(FSync);
  using S = EOnlineBundleStatus;
  if (FStatus == S::obs_update_available || FStatus == S::obs_updating_failed ||
      FStatus == S::obs_updating_success || FStatus == S::obs_uptodate) {
    FStatus = S::obs_ready;
    FCancel = false;
    Finstall_list.clear();
    Frequire_elevation = false;
    Fdata_size_current = Fdata_size_total = Frecv_data_current = Frecv_data_total = FDownloaded_so_far = 0;
    FFile_index = -1;
    FPreop_failed = Fdownload_failed = Fpostop_failed = false;
    Fverified.clear();
    return true;
  }
  return FStatus == S::obs_ready;
}

// Appends one escaped paragraph per entry with a note and does not clear text first. Notes of
// blanks only are skipped, and the result tells whether anything was added.
bool TOnlineBundle::have_release_notes(std::string& text) {
  std::lock_guard g(FSync);
  bool any = false;
  for (const TInstallItem& item : Finstall_list) {
    const std::string note = TRawByteStringHelper::Trim(item.release_note);
    if (note.empty()) continue;
    text += "<p>" + html_escaped(note) + "</p><br>";
    any = true;
  }
  return any;
}

bool TOnlineBundle::have_update(std::shared_ptr<IAvailableVersion>& version) {
  std::lock_guard g(FSync);
  // Cleared first, so the caller never keeps an older version object when the answer is false.
  version.reset();
  if (FStatus != EOnlineBundleStatus::obs_update_available) return false;
  version = std::make_shared<TAvailableVersion>(*this);
  return true;
}

void TOnlineBundle::delete_local() { TFile::Delete(local_store_path(), kDeleteRetryMs); }

// Tells the listener taken under the lock of the new status, outside it; a
// listener that raises cancels the bundle's work.
void TOnlineBundle::tell_status(const std::shared_ptr<IOnlineBundleNotifier>& notifier, EOnlineBundleStatus status) {
  if (!notifier) return;
  try {
    notifier->OnOnlineBundleNotify(shared_from_this(), status);
  } catch (...) {
    log_caught("TOnlineBundle: OnOnlineBundleNotify (the bundle's work is cancelled)");
    cancel();
  }
}

void TOnlineBundle::status_changed(EOnlineBundleStatus status) { tell_status(locked(FNotifier), status); }

// ---------------------------------------------------------------------------
// The search.

std::string TOnlineBundle::update_url() {
  const std::shared_ptr<IAppSettings> store = online_settings_store(FSettings);
  const std::string host = store ? web_services_host(*store) : std::string();
  // An empty result means there is nowhere to ask; start_check_update_avail tests for it before it
  // builds a request.
  return host.empty() ? std::string() : host + kUpdateServicePath;
}

std::string TOnlineBundle::local_store_path() {
  const int32_t id = FExe ? FExe->product_id() : 0;
  char hex[16];
  // The product id names the record in upper-case hex with at least two digits: 10 gives
  // "oupdate_0A", 300 gives "oupdate_12C", and without exe data the name ends in "00".
  std::snprintf(hex, sizeof hex, "%02" PRIX32, static_cast<uint32_t>(id));
  return TPath::IncludeTrailingPathDelimiter(TPath::GetSpecialFolderPath(Tknown_folder::KF_USER_APPDATA)) + "ZUV/Online/oupdate_" +
         hex;
}

void TOnlineBundle::set_field(std::string_view key, std::string_view value) {
  // Needs a request in FOnlineReq; init calls it only after creating one.
  FOnlineReq->SetPostParam(key, value, true, EF_URL);
}

// Builds the request with what the server is told about program, system, locale and translation.
// It does this once: while a request exists it returns false and leaves the request and its fields
// alone. After done has released the request, a new one can be built.
bool TOnlineBundle::init() {
  std::lock_guard g(FSync);
  if (FOnlineReq) return false;
  FOnlineReq = new_online_request(FSettings);
  // weak_from_this gives a usable pointer only when the bundle is owned by a shared_ptr; otherwise
  // the forwarder would drop every notification.
  FOnlineReq->RegisterNotifier(std::make_shared<TRequestForwarder>(weak_from_this()));
  FOnlineReq->set_Url(update_url());

  set_field("PlatformID", "Linux");
  char uid[24];
  std::snprintf(uid, sizeof uid, "%016" PRIX64, get_computer_uid());
  set_field("ComputerUID", uid);
  set_field("ComputerName", get_computer_name());
  if (FExe) {
    set_field("ProductID", std::to_string(FExe->product_id()));
    set_field("FileVersion", FExe->version());
    set_field("ExeHash", FExe->hash_text());
    set_field("Target", ETartgetPlatformHelper::getAsString(FExe->target()));
  }
  TSystemInformation system;
  TSystemInformation::ReadSystemInformation(system);
  int64_t numbers[3];
  release_numbers(system.KernelVer, numbers);
  set_field("os_major", std::to_string(numbers[0]));
  set_field("os_minor", std::to_string(numbers[1]));
  set_field("os_build", std::to_string(numbers[2]));
  set_field("os_sp_major", "0");
  set_field("os_sp_minor", "0");
  set_field("os_name", system.OsVer);
  set_field("os_arch", TArchHelper::ToString(TOSVersion::Architecture()));
  set_field("os_platform", TPlatformHelper::ToString(TOSVersion::Platform()));
  if (const std::shared_ptr<IInternational> intl = international()) {
    if (const std::shared_ptr<ILocale> user = intl->user_default()) {
      std::string code = user->platform_langid();
      // Only the last underscore is changed, so "en_US" is sent as "en-US". A code without one is
      // sent as it is.
      if (const size_t u = code.rfind('_'); u != std::string::npos) code[u] = '-';
      set_field("LocaleID", code);
      set_field("usr_locale", user->country_eng());
    }
    if (const std::shared_ptr<ILocale> sys = intl->system_default()) set_field("sys_locale", sys->country_eng());
  }
  std::shared_ptr<ITranslationParser> parser;
  // The translation fields are sent only when language packs were asked for and a parser is
  // registered.
  if ((Finclude_langs || Fcheck_flavor == EUpdateCheckFlavor::updatecheck_lang_pack) &&
      global_translation_parser(parser) && parser) {
    const auto lang_code = [](const std::shared_ptr<ILocale>& locale) {
      std::string code = locale ? locale->platform_langid() : std::string();
      if (const size_t u = code.rfind('_'); u != std::string::npos) code[u] = '-';
      return code;
    };
    const std::shared_ptr<ITranslation> current = parser->current();
    // Three cases follow. A public translation in use is described in full, so the server can
    // compare revisions. One that is not public asks for all languages, but only if no public one
    // is present locally. Without a current translation all languages are asked for as well.
    if (current && current->is_public()) {
      set_field("translation_soft", current->soft_name());
      set_field("translation_rev", std::to_string(current->revision()));
      // The date counts days; subtracting 25569 and multiplying by 86400 gives Unix seconds. A
      // date of 25570.5 is 1.5 days after the start and is sent as 129600.
      set_field("translation_date",
                std::to_string(static_cast<int64_t>((current->translation_date() - 25569.0) * 86400.0)));
      set_field("translation_lang", lang_code(current->locale()));
      set_field("translation_chan", current->channel());
      set_field("translation_count", std::to_string(parser->count()));
    } else if (current) {
      if (!current->CheckPublicTranslationPresenceInLocal()) {
        set_field("translation_soft", parser->soft_name());
        set_field("translation_lang", "all");
      }
    } else {
      set_field("translation_soft", parser->soft_name());
      set_field("translation_lang", "all");
      set_field("translation_count", std::to_string(parser->count()));
    }
  }
  FOnlineReq->SetPostParam("rr_version", "1", false, EF_URL);
  set_field("target_directory", Ftarget_directory);
  return true;
}

// Decides from the rule and the saved record whether an automatic search is due. A recorded
// network error or a mandatory update makes it due whatever the rule says. Called with FSync held,
// by automatic_check_due.
bool TOnlineBundle::must_check_update(TAutoUpdateRules rule, const TIniRecord& record) {
  if (record.read_integer(kSection, "status", 0) == static_cast<int64_t>(EOnlineBundleStatus::obs_net_error))
    return true;
  if (Fupdate_mandatory) return true;
  const int64_t now = now_unix();
  // The age must exceed the limit: for one day, 86400 seconds are not enough and 86401 are. A
  // record without a timestamp reads as written now, so it is not old and the daily, weekly and
  // monthly rules do not search.
  const auto older_than_days = [&](int64_t days) {
    return now - record.read_unix_time(kSection, "timestamp", now) > days * 86400;
  };
  switch (rule) {
    case TAutoUpdateRules::UpdateRule_EachStart:
    case TAutoUpdateRules::UpdateRule_FullAuto: return !Fupdate_already_checked;
    case TAutoUpdateRules::UpdateRule_Daily: return older_than_days(1);
    case TAutoUpdateRules::UpdateRule_Weekly: return older_than_days(7);
    case TAutoUpdateRules::UpdateRule_Monthly: return older_than_days(30);
    case TAutoUpdateRules::UpdateRule_OnceAVersion:
      // Compares the exe's hash with the recorded one, so a replaced program searches again.
      // Without exe data there is nothing to compare and the search is due.
      return !FExe || record.read_string(kSection, "exe_h", "") != FExe->hash_text();
    case TAutoUpdateRules::UpdateRule_Never: return false;
  }
  return false;
}

// Writes the time, the status and the offered flavours as words with single spaces between, such
// as "lang version"; nothing offered gives an empty text. The exe's hash written here is what the
// once-a-version rule compares later. The caller holds FSync.
void TOnlineBundle::store_check_response(TIniRecord& record) {
  record.write_unix_time(kSection, "timestamp", now_unix());
  record.write_integer(kSection, "status", static_cast<int64_t>(FStatus));
  std::string flavors;
  const auto add = [&](EUpdateFlavor f, const char* word) {
    if (!Fupdate_flavors.contains(f)) return;
    if (!flavors.empty()) flavors += ' ';
    flavors += word;
  };
  add(EUpdateFlavor::update_langpack, "lang");
  add(EUpdateFlavor::update_enginepack, "engine");
  add(EUpdateFlavor::update_new_version, "version");
  record.write_string(kSection, "flavors", flavors);
  if (FExe) {
    record.write_string(kSection, "exe_v", FExe->version());
    record.write_string(kSection, "exe_h", FExe->hash_text());
  }
}

// Needs the request init creates, and answers false without one. If no record exists yet the
// search is due, whatever the rule, except for UpdateRule_Never, which is turned down first.
bool TOnlineBundle::automatic_check_due() {
  std::lock_guard g(FSync);
  if (!FOnlineReq || FRules == TAutoUpdateRules::UpdateRule_Never) return false;
  const std::string path = local_store_path();
  if (!TFile::Exists(path)) return true;
  TIniRecord record;
  record.load(path);
  return must_check_update(FRules, record);
}

// A record that cannot be written is only logged, since the outcome of the search stands without
// it. The later effect is that the next automatic search is judged by the older record, or by
// none.
void TOnlineBundle::save_check_record() {
  const std::string path = local_store_path();
  if (!TPath::ForceFilePath(path)) {
    AddLog(Tlog_kind::LK_WARNING, "Unable to create local file \"%s\" for auto update engine", path);
    return;
  }
  std::lock_guard g(FSync);
  TIniRecord record;
  // The existing record is loaded and then written over, so entries not written this time, such as
  // the exe's when FExe is null, are carried along.
  record.load(path);
  store_check_response(record);
  try {
    record.save(path);
  } catch (const EZuvException& e) {
    AddLog(Tlog_kind::LK_WARNING, "Unable to write local file \"%s\" for auto update engine: %s", path,
           std::string(e.what()));
  }
}

// Starts one search and returns without waiting for the answer, which arrives in
// OnNetRequestNotification. Only a bundle that is ready, or whose last search was ignored, may
// start; the change to obs_checking_update also keeps a second search from starting meanwhile.
// When nothing is sent, the status ends as obs_updatecheck_ignored so that the bundle can search
// again.
bool TOnlineBundle::start_check_update_avail(EUpdateCheckFlavor flavor) {
  using S = EOnlineBundleStatus;
  Fcheck_flavor = flavor;
  if (!change_bundle_status({S::obs_ready, S::obs_updatecheck_ignored}, S::obs_checking_update)) return false;
  {
    std::unique_lock g(FSync);
    Fanswer_note.clear();
    if (FCancel) {
      // Unlocked first, because set_bundle_status can lead to a listener, which must not be called
      // with FSync held.
      g.unlock();
      set_bundle_status(S::obs_ready);
      return false;
    }
  }
  ILogGroupPtr group;
  if (!have_log_group(group) && log_group_init(group, kGroupId, nullptr) && group) group->AddLogText("Updater module");

  bool result = false;
  if (update_url().empty()) {
    // Nowhere to ask yet: nothing is sent.
    AddLog(Tlog_kind::LK_INFO, "Update search skipped: no web services host is set");
  } else {
    init();
    if (Fversion_map.empty()) {
      AddLog(Tlog_kind::LK_INFO, "Request update for release only version");
    } else {
      std::string channels;
      const std::pair<TVersionStatus, const char*> names[] = {{TVersionStatus::version_internal, "internal,"},
                                                             {TVersionStatus::version_alpha, "alpha,"},
                                                             {TVersionStatus::version_beta, "beta,"},
                                                             {TVersionStatus::version_rc, "rc,"},
                                                             {TVersionStatus::version_release, "release,"}};
      for (const auto& [v, word] : names)
        if (Fversion_map.contains(v)) channels += word;
      AddLog(Tlog_kind::LK_INFO, "Request update for flavor(s) %s", channels);
      // Each channel word brings its own comma, so the last one is cut off: "beta,release," is
      // sent as "beta,release". The order is that of the table above, not that of the map.
      channels.pop_back();
      set_field("search", channels);
    }
    const auto send = [this](const char* t) {
      std::shared_ptr<INetRequest> request;
      {
        std::lock_guard g(FSync);
        // The pointer is copied under the lock and used outside it, so done may release FOnlineReq
        // meanwhile without the request vanishing during the call.
        request = FOnlineReq;
      }
      // A request answers once; it is made ready again for every search.
      request->init();
      request->SetPostParam("t", t, true, EF_URL);
      request->execute(true, ncp_net_only, nullptr);
    };
    switch (flavor) {
      case EUpdateCheckFlavor::updatecheck_automatic:
        if (automatic_check_due()) {
          AddLog(Tlog_kind::LK_INFO, "Automatic search for update search started");
          FSearchTimeStamp = now_unix();
          send(search_word(flavor));
          result = true;
        }
        break;
      case EUpdateCheckFlavor::updatecheck_lang_pack:
      case EUpdateCheckFlavor::updatecheck_engine:
      case EUpdateCheckFlavor::updatecheck_software: {
        static const char* const started[] = {"Search of language pack started", "Search of engine pack started",
                                              "Search of software update started"};
        static const char* const skipped[] = {"anti hammer: language pack search skipped",
                                              "anti hammer: engine search skipped",
                                              "anti hammer: software search skipped"};
        // Turns the flavour into an index of the two tables above. This relies on language pack,
        // engine and software being the enum values 1, 2 and 3, in that order; a new value in
        // between would shift the texts.
        const size_t i = static_cast<size_t>(flavor) - 1;
        // Both sides are whole minutes, so more than 20 full ones must have passed: 1259 seconds
        // still count as 20 and are skipped, 1260 count as 21 and are sent. The difference is
        // taken without its sign, so a clock set back far enough does not block the search. A
        // flavour offered by the last answer lifts the wait.
        if (std::llabs(now_unix() - FSearchTimeStamp) / 60 > kAntiHammerSeconds / 60 || !update_flavors().empty()) {
          AddLog(Tlog_kind::LK_INFO, started[i]);
          send(search_word(flavor));
          FSearchTimeStamp = now_unix();
          result = true;
        } else {
          AddLog(Tlog_kind::LK_WARNING, skipped[i]);
          set_bundle_status(S::obs_updatecheck_ignored);
          // A skipped language or engine search still returns true, with the status already set to
          // ignored; a skipped software search returns false.
          result = flavor != EUpdateCheckFlavor::updatecheck_software;
        }
        break;
      }
    }
  }
  if (!result) set_bundle_status(S::obs_updatecheck_ignored);
  return result;
}

// Receives the request's outcome. A missing or refused answer is logged, noted for the user and
// ends as obs_net_error; a valid one is parsed here and acted on by a worker. Other statuses are
// passed over.
void TOnlineBundle::OnNetRequestNotification(const std::shared_ptr<INetRequest>& request, ENetRequestStatus status) {
  const char* failure = nullptr;
  if (status == NRS_NO_ANSWER) failure = "Internet connection is not available or the update server is not responding.";
  if (status == NRS_BAD_ANSWER)
    failure = "Internet connection available but server responded with invalid/unsigned data.";
  if (failure) {
    // An answer that came and was refused is no network failure: why it
    // was refused is told.
    const std::string why = status == NRS_BAD_ANSWER && request ? request->refusal() : std::string();
    ILogEventPtr event;
    if (AddLog(event, Tlog_kind::LK_ERROR, failure)) {
      add_line(event, "URL: %s", request ? request->Url() : std::string());
      if (!why.empty()) add_line(event, "Refused: %s", why);
      event->commit();
    }
    {
      std::lock_guard g(FSync);
      // Cleared when there is no reason to give, so that a note from an earlier answer does not
      // explain this failure.
      Fanswer_note = why.empty() ? std::string() : translate_fmt("The update server's answer was refused: %s.", why);
    }
    set_bundle_status(EOnlineBundleStatus::obs_net_error);
    return;
  }
  if (status != NRS_VALID_ANSWER) return;
  // Held while the answer is parsed. parse_update_response takes FSync again on the same thread,
  // so the lock has to allow that.
  std::unique_lock g(FSync);
  // An answer that comes after the bundle has left the checking state, through a cancel for
  // instance, is dropped.
  if (FStatus != EOnlineBundleStatus::obs_checking_update) return;
  AddLog(Tlog_kind::LK_VERBOSE, "Update server returned an answer");
  perform_after_check(parse_update_response());
}

// Turns the accepted answer into a status and fills the product fields, the install list and the
// sizes. It stops early for a missing or unknown status, a reported error, no update, or an offer
// that judge_update_offer turns down; the install list is replaced only after the offer has
// passed. Fanswer_note tells the user why an answer was refused.
EOnlineBundleStatus TOnlineBundle::parse_update_response() {
  std::lock_guard g(FSync);
  INetRequest& r = *FOnlineReq;
  Fsigned_answer = r.signed_answer();
  Fdownload_link = r.GetResponseValue("download_link", "");
  Fproduct_name = r.GetResponseValue("product_name", "");
  Fproduct_category = r.GetResponseValue("product_category", "");
  Fproduct_version = r.GetResponseValue("product_version", "");
  Fproduct_flavor = r.GetResponseValue("product_flavor", "");
  Fupdate_flavors = {};
  Fanswer_note.clear();
  // The question is stored again only after the offer was accepted, so an empty Fanswer_request
  // means that this answer brought no update.
  Fanswer_request.clear();
  std::string status;
  // What the answer was refused for, as the user reads it.
  const auto refused = [this](const std::string& why) {
    Fanswer_note = translate_fmt("The update server's answer was refused: %s.", why);
    return EOnlineBundleStatus::obs_net_error;
  };
  if (!r.GetResponse("status", status)) return refused("it names no status");
  status = ascii_lower(status);
  Fupdate_mandatory = false;
  if (status == "no_update") {
    AddLog(Tlog_kind::LK_INFO, "No update available");
    return EOnlineBundleStatus::obs_uptodate;
  }
  if (status == "error") {
    std::string info;
    if (r.GetResponse("info", info)) {
      ILogEventPtr event;
      if (AddLog(event, Tlog_kind::LK_ERROR, "Online response error: Details to follow", kCategory)) {
        event->AddLogText(info);
        event->commit();
      }
    } else {
      AddLog(Tlog_kind::LK_ERROR, "Online response error: No detail provided");
    }
    AddLog(Tlog_kind::LK_ERROR, "Online response error: a network condition occured");
    Fanswer_note = translate_fmt("The update server reported an error: %s.", info.empty() ? std::string("no detail") : info);
    return EOnlineBundleStatus::obs_net_error;
  }
  if (status != "have_update") {
    const TVarRec args[] = {to_varrec(status)};
    AddLog(Tlog_kind::LK_ERROR, "Online response error: unhandled response (%s)", args, kCategory);
    return refused(zuv::format("its status \"%s\" is unknown", status));
  }

  const auto fields = std::dynamic_pointer_cast<IPostParamsAccess>(FOnlineReq);
  if (!fields) return EOnlineBundleStatus::obs_net_error;
  std::vector<TInstallItem> items;
  const TpostParams answer = fields->ResponseParams();
  const bool listed = answer_install_list(answer, r.session_id(), items);
  // The answer must answer this search and bring something newer than what
  // is installed: an old answer sent again, or one made for another search,
  // brings nothing.
  TUpdateQuestion question;
  const TpostParams sent = fields->PostParams();
  // The fields are kept in the form they are sent in, so each is decoded before the offer is
  // compared with the question.
  for (const TPostParam& field : sent.Items()) question[field.Key] = decode_post_value(field);
  std::string why;
  std::vector<TInstallItem> taken;
  std::vector<std::vector<std::string>> folders;
  // Without an install list an empty one is judged and the verdict rests on the answer's other
  // fields. taken receives the entries that may be installed, and folders is kept with them as
  // Fentry_folders.
  const EOfferVerdict verdict = judge_update_offer(answer, listed ? items : std::vector<TInstallItem>{}, question,
                                                   product_name(), why, &taken, translations_folder(), &folders);
  if (verdict == EOfferVerdict::ov_not_newer) {
    const TVarRec args[] = {to_varrec(why)};
    AddLog(Tlog_kind::LK_INFO, "No newer version: %s", args, kCategory);
    Fanswer_note = translate_fmt("No newer version is available: %s.", why);
    return EOnlineBundleStatus::obs_uptodate;
  }
  if (verdict == EOfferVerdict::ov_refused) {
    const TVarRec args[] = {to_varrec(why)};
    AddLog(Tlog_kind::LK_ERROR, "Online response error: the answer was refused: %s", args, kCategory);
    return refused(why);
  }

  if (!why.empty()) {
    // Some of what it offers is not newer: only the rest is installed.
    const TVarRec args[] = {to_varrec(why)};
    AddLog(Tlog_kind::LK_INFO, "Left out of the update: %s", args, kCategory);
  }
  // From here on items holds only the entries that passed; folders and items come from the same
  // verdict and must be replaced together.
  if (listed) items = std::move(taken);
  Fentry_folders = listed ? std::move(folders) : std::vector<std::vector<std::string>>{};
  ILogEventPtr available;
  AddLog(available, Tlog_kind::LK_INFO, "Update(s) are available:", kCategory);
  std::vector<std::string> descriptions;
  Fupdate_flavors = offered_update_flavors(r.GetResponseValue("update_flavor", ""));
  const std::pair<EUpdateFlavor, const char*> words[] = {
      {EUpdateFlavor::update_new_version, "Complete Software update"},
      {EUpdateFlavor::update_enginepack, "Engine update"},
      {EUpdateFlavor::update_langpack, "Language Pack update"}};
  for (const auto& [what, text] : words) {
    if (!Fupdate_flavors.contains(what)) continue;
    descriptions.push_back(translate(text));
    if (available) available->AddLogText(text);
  }
  if (available) available->commit();
  Fanswer_request = std::move(question);
  const TInstallItem& first = items.front();
  Fdata_size_current = 0;
  Fdata_size_total = first.file_size;
  Frecv_data_current = Frecv_data_total = 0;
  FFile_index = -1;
  Finstall_list.clear();
  // An answer without a list still counts as an available update, but Finstall_list stays empty,
  // so there are no entries to install and no release notes to show.
  if (!listed) return EOnlineBundleStatus::obs_update_available;

  ILogEventPtr components;
  if (AddLog(components, Tlog_kind::LK_VERBOSE, "%d component(s) can be updated.",
             static_cast<int32_t>(items.size() - 1))) {
    for (size_t i = 0; i < descriptions.size(); ++i)
      add_line(components, "#%d - %s", static_cast<int32_t>(i + 1), descriptions[i]);
    components->commit();
  }
  int64_t target_sum = first.target_size;
  // Starts at 1 because the first entry's sizes are already in both sums. Files of 5, 10 and 20
  // bytes give 5 before the loop and 35 after it.
  for (size_t i = 1; i < items.size(); ++i) {
    const TInstallItem& item = items[i];
    Fdata_size_total += item.file_size;
    // Elevation is needed when an entry's action begins with "install", in any case and after
    // trimming, which takes in "install_full" too. It is also needed when an entry has something
    // to download and its target cannot be touched, a test made only while Ftry_targets is on. One
    // such entry is enough for the whole bundle.
    if (ascii_lower(TRawByteStringHelper::Trim(item.ok_action)).starts_with("install") ||
        (Ftry_targets && !item.download_link.empty() &&
         TPath::Touch_dl(item.target_path, item.file_size) != ETouchResult::TOUCH_OK))
      Frequire_elevation = true;
    target_sum += item.target_size;
  }
  Finstall_list = std::move(items);
  if (Fdata_size_total + target_sum > 0) {
    const std::string download_mb = size_to_mb_text(Fdata_size_total), target_mb = size_to_mb_text(target_sum);
    const TVarRec args[] = {to_varrec(download_mb), to_varrec(target_mb)};
    AddLog(Tlog_kind::LK_VERBOSE, "Download size: %s, Needed size: %s", args, kCategory);
  }
  return EOnlineBundleStatus::obs_update_available;
}

// Moves the rest of the work to a worker, because the notification arrives with FSync held and the
// update may take long. The worker gets a weak pointer and does nothing if the bundle has gone
// before it starts.
void TOnlineBundle::perform_after_check(EOnlineBundleStatus status) {
  std::weak_ptr<TOnlineBundle> weak = weak_from_this();
  Fworkers.start([weak, status] {
    const std::shared_ptr<TOnlineBundle> self = weak.lock();
    if (!self) return;
    self->set_bundle_status(status);
    // Only a search that got a usable answer counts as done and is recorded; after a network error
    // the next automatic search is still judged by the older record.
    if (status == EOnlineBundleStatus::obs_update_available || status == EOnlineBundleStatus::obs_uptodate) {
      {
        std::lock_guard l(self->FSync);
        self->Fupdate_already_checked = true;
      }
      self->save_check_record();
    }
    if (status != EOnlineBundleStatus::obs_update_available) return;
    bool run = false;
    {
      std::lock_guard l(self->FSync);
      // Asked again under the lock, since set_bundle_status may have led a listener to cancel or
      // to change the status in the meantime.
      run = !self->FCancel && self->FStatus == EOnlineBundleStatus::obs_update_available;
    }
    if (!run) return;
    // The flag was set by parse_update_response from the entries; it chooses between the elevated
    // run and one within this process.
    if (self->require_elevation())
      self->run_elevated_update();
    else
      self->internal_run_update();
  });
}

// ---------------------------------------------------------------------------

bool global_online_bundle(std::shared_ptr<IOnlineBundle>& bundle, const TUpdateObjectFactory& factory) {
  // Guards the one bundle of the process, which is then kept until the program ends. The factory
  // runs with this mutex held, so it must not call global_online_bundle itself.
  static std::mutex mutex;
  static std::shared_ptr<IOnlineBundle> held;
  std::lock_guard g(mutex);
  // The factory is used only while no bundle is held. If it leaves held empty, the call returns
  // false and a later call with a factory tries again; a call without one only asks for what
  // exists.
  if (!held && factory) factory(held);
  bundle = held;
  return bundle != nullptr;
}

}  // namespace zuv
