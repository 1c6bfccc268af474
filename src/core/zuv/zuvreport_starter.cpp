/*
 * Finds a helper tool on disk, asks a web service whether a newer one exists, fetches and unpacks
 * that one when told to, then starts the tool and watches it until it ends. The work begins on a
 * thread of start(); once a download is running, the downloader's notice to ended() carries it on
 * instead. Every state change goes through set_state, which checks it against a table and informs
 * the client. One lock guards the fields that change, and a busy flag admits one run at a time.
 */
#include "core/zuv/zuvreport_starter.h"

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <utility>

#include "core/text/format.h"
#include "core/text/guarded_fields.h"
#include "core/network/network_file_download.h"
#include "core/process/os_runapp.h"
#include "core/process/os_runapp_detached.h"
#include "core/process/os_runapp_finder.h"
#include "core/process/os_sysinfo.h"
#include "core/process/os_utils_version.h"
#include "core/files/path_utils.h"
#include "core/files/path_utils_directory.h"
#include "core/settings/appsettings_core.h"
#include "core/process/threading_utils.h"
#include "core/text/utils_bytestring.h"
#include "core/zuv/zuv_online_client.h"
#include "core/zuv/install/zuv_online_answer.h"
#include "core/zuv/zuv_online_settings.h"

namespace zuv {

// Each table entry is a bit mask, indexed by the target state, of the states it may be entered
// from. With a mask of 5 (binary 101), a change from state 2 gives (5 >> 2) & 1 = 1 and is
// allowed, one from state 1 gives 0. Staying in a state and going to failure need no entry. The
// range test must come before the indexing and the shift.
bool starter_state_change_allowed(EStarterState from, EStarterState to) {
  if (from == to || to == starter_state_failure) return true;
  if (to >= kStarterStateChanges.size() || from > starter_state_failure) return false;
  return (kStarterStateChanges[to] >> from) & 1u;
}

namespace {

constexpr const char* kToolName = "ZuvReport";
constexpr const char* kArchiveName = "ZuvReport.tar.bz2";
constexpr const char* kToolsFolder = "ZUV";
constexpr const char* kTar = "/usr/bin/tar";
// How long the archive's deletion may retry.
constexpr uint32_t kArchiveDeleteMs = 200;

constexpr std::string_view kSecureScheme = "https://";

// A Boolean field of the answer: "1" or "true".
bool flag_field(INetRequest& answer, std::string_view name) {
  // A missing field comes back as the empty default and so counts as false; "TRUE" is lowered
  // first and counts as true.
  const std::string value = ascii_lower(answer.GetResponseValue(name, ""));
  return value == "1" || value == "true";
}

// An integer field of the answer (decimal digits); 0 otherwise.
int64_t integer_field(INetRequest& answer, std::string_view name) {
  int64_t value = 0;
  return answer_number(answer.GetResponseValue(name, ""), value) ? value : 0;
}

// Must be owned by a shared_ptr, because start(), watch(), set_state() and the download code call
// shared_from_this(). The thread functions capture that pointer, which keeps the object alive
// while they run.
class TZuvRepStarter final : public TInterfacedObjectWithLog,
                             public IZuvReportStarter,
                             public IprogressState,
                             public IFileDownloaderEventSink,
                             public std::enable_shared_from_this<TZuvRepStarter> {
public:
  // The address is built once, here; a host setting changed later does not reach this object.
  // Without a store or a host only the service path is left, which query_update() turns down as
  // not HTTPS.
  TZuvRepStarter(int32_t aPid, const std::vector<std::string>& args, const std::shared_ptr<IAppSettings>& settings)
      : FPid(aPid), FArgs(args), Fsettings(settings) {
    const std::shared_ptr<IAppSettings> store = online_settings_store(settings);
    Fupdate_url = (store ? web_services_host(*store) : std::string()) + kZuvReportServicePath;
    // The group is the object's from its making on: the logged-object base
    // takes it before the object is shared.
    ILogGroupPtr group;
    if (log_group_init(group, kToolName, nullptr)) group->AddLogText("ZUV Report Tool");
  }

  std::string class_name() const override { return "TZuvRepStarter"; }
  using TInterfacedObjectWithLog::AddLog;

  // --- IZuvReportStarter
  std::string update_url() override { return get_locked(Fmrew, Fupdate_url); }
  std::string download_link() override { return get_locked(Fmrew, Fdownload_link); }
  // More than a getter: find_local() may search again and move the state, which the client is then
  // told of. local_binary_path() and prune_binary() do the same, whereas local_binary_hash() uses
  // the last search's result.
  std::string command_line() override {
    const std::vector<std::string> args = tool_arguments(find_local());
    return args.empty() ? std::string() : join_command_line(args);
  }
  std::string local_binary_hash() override {
    const std::shared_ptr<IBinary> exe = get_locked(Fmrew, FlocalExe);
    return exe ? exe->SHA1hash() : std::string();
  }
  std::string local_binary_path() override {
    const std::shared_ptr<IBinary> exe = find_local();
    return exe && exe->available() ? exe->fq_path() : std::string();
  }
  int32_t pid() override { return FPid; }
  EStarterState state() override { return get_locked(Fmrew, Fstate); }
  std::string server_info() override { return get_locked(Fmrew, Fserver_info); }
  void set_min_version(const std::string& value) override { set_locked(Fmrew, Fmin_version, value); }

  void start() override {
    {
      // Busy flag and state are tested and the flag set under one exclusive lock, so of two
      // simultaneous calls only one goes on. The other returns without any notice. The state
      // itself is changed later, by find_local() on the thread.
      std::unique_lock lock(Fmrew);
      if (Fbusy || !starter_state_change_allowed(Fstate, starter_state_finding_local)) return;
      Fbusy = true;
    }
    auto self = shared_from_this();
    Fthreads.start([self] {
      // Stays false when run() throws, so the busy flag is still cleared below. When run() returns
      // true, clearing it is the job of ended().
      bool downloading = false;
      try {
        downloading = self->run();
      } catch (const std::exception& e) {
        self->AddLog(Tlog_kind::LK_ERROR, "ZuvReport start failed: %s", std::string(e.what()));
        self->set_state(starter_state_failure);
      }
      // A download in flight ends the run itself.
      if (!downloading) self->run_ended();
    });
  }

  // The table can refuse this change, and the refusal is not reported. The busy flag, the tool
  // found and the server's text stay as they are.
  void reset() override { set_state(starter_state_ready); }

  void register_notification_client(std::shared_ptr<IZuvReportNotificationClient> client) override {
    set_locked(Fmrew, Fnotif_client, std::move(client));
  }

  bool prune_binary() override {
    const std::shared_ptr<IBinary> exe = find_local();
    if (!exe || !exe->available()) return false;
    // Removes the whole folder the tool lies in, with everything else it holds.
    return TDirectory::DelTree(exe->fq_dir());
  }

  EProgressState progress(float& position, float& maximum, bool& failed) override {
    // State and sizes are read under one lock, so they belong together. Before a download both
    // numbers are 0. The failed argument is written only in the failure state; otherwise the
    // caller's value stands, so the caller should set it beforehand.
    std::shared_lock lock(Fmrew);
    position = static_cast<float>(Freceived_size);
    maximum = static_cast<float>(Fdownload_size);
    switch (Fstate) {
      case starter_state_ready:
        return ps_not_started;
      case starter_state_finding_local:
      case starter_state_querying_update:
        return ps_progressing_undefined;
      case starter_state_downloading_update:
        return ps_progressing;
      case starter_state_running_binary:
        return ps_finished_success;
      case starter_state_run_done:
        return ps_finished_failure;
      case starter_state_failure:
        failed = true;
        return ps_finished_failure;
    }
    return ps_not_started;
  }

  // --- IprogressState
  EProgressState progress_state(float& position, float& maximum, bool& failed) override {
    return progress(position, maximum, failed);
  }

  // --- IFileDownloaderEventSink
  void started(const std::shared_ptr<IFileDownloader>&, int64_t, bool&) override {
    if (const auto client = get_locked(Fmrew, Fnotif_client)) client->display_progress_start(shared_from_this());
  }
  void progress(const std::shared_ptr<IFileDownloader>&, int64_t, int64_t ReceivedSize) override {
    set_locked(Fmrew, Freceived_size, ReceivedSize);
  }
  void ended(const std::shared_ptr<IFileDownloader>& Sender, bool Success, int64_t ContentLength,
             int64_t) override {
    // The downloader was handed a shared pointer to this object, which itself keeps the downloader
    // in FDownloader. Removing the sink undoes that mutual link.
    if (Sender) Sender->RegisterSink(nullptr);
    {
      // The end can be reported by the downloader and by query_update() when the start fails.
      // Testing and setting the flag under one lock lets the first report through and stops a
      // second from unpacking and starting the tool again.
      std::unique_lock lock(Fmrew);
      if (Fdownload_ended) return;
      Fdownload_ended = true;
    }
    // Caught here so that a failed unpacking or start still reaches the lines below, which close
    // the client's progress display and clear the busy flag.
    try {
      download_ended(Success, ContentLength);
    } catch (const std::exception& e) {
      AddLog(Tlog_kind::LK_ERROR, "ZuvReport start failed: %s", std::string(e.what()));
      set_state(starter_state_failure);
    }
    if (const auto client = get_locked(Fmrew, Fnotif_client)) client->display_progress_end(shared_from_this());
    run_ended();
  }

private:
  // Changes the state when the table allows it and tells the client.
  bool set_state(EStarterState new_state) {
    // The client is copied under the lock and called after its release, because it may call back
    // into state() or progress(), and the mutex is not recursive. It is also told when the new
    // state equals the old one. A false result means nothing changed; find_local() and
    // query_update() act on it.
    std::shared_ptr<IZuvReportNotificationClient> client;
    {
      std::unique_lock lock(Fmrew);
      if (!starter_state_change_allowed(Fstate, new_state)) return false;
      Fstate = new_state;
      client = Fnotif_client;
    }
    if (client) client->OnZuvReportStarterStateChange(shared_from_this(), new_state);
    return true;
  }

  // Marks the end of the starting work, not of the tool, which may still be running under watch().
  // From then on only the state table holds back another start().
  void run_ended() { set_locked(Fmrew, Fbusy, false); }

  // The tool's sub-folder: "ZUV" followed by "/" and the minimum version.
  std::string tool_sub_folder() {
    // A minimum version of "2.1" gives "ZUV/2.1", none gives "ZUV". The search, the archive's path
    // and the clean-up before unpacking all use this, so they agree on the place.
    const std::string version = get_locked(Fmrew, Fmin_version);
    return version.empty() ? std::string(kToolsFolder) : std::string(kToolsFolder) + "/" + version;
  }

  // The start thread; true when a download now goes on without it.
  bool run() {
    const std::shared_ptr<IBinary> exe = find_local();
    std::shared_ptr<IRunWait> running;
    // With the tool on disk and a copy of it already running, the service is not asked at all;
    // that copy is watched. The false result lets the start thread clear the busy flag.
    if (exe && exe->available() && wait_for_running_process(kToolName, running)) {
      watch(running);
      return false;
    }
    return query_update();
  }

  // A new search for the tool when the state lets the run search; otherwise
  // the tool found before.
  std::shared_ptr<IBinary> find_local() {
    // When the change is refused, the earlier result is returned, which is null if no search was
    // made yet.
    if (!set_state(starter_state_finding_local)) return get_locked(Fmrew, FlocalExe);
    std::shared_ptr<IBinary> exe = create_binary(kToolName);
    exe->Setversion_cmdline("");
    exe->Setmin_version(get_locked(Fmrew, Fmin_version));
    exe->add_search(Tknown_folder::KF_USER_LOCAL_APPDATA, tool_sub_folder());
    if (exe->available())
      AddLog(Tlog_kind::LK_INFO, "Binary found in \"%s\", version %s", exe->fq_path(), exe->version());
    else
      AddLog(Tlog_kind::LK_ERROR, "Binary not found in search path");
    // Stored even when nothing was found, so a non-null FlocalExe proves nothing; its users must
    // also ask available().
    set_locked(Fmrew, FlocalExe, exe);
    return exe;
  }

  // The tool's argument list; empty when no tool is available.
  std::vector<std::string> tool_arguments(const std::shared_ptr<IBinary>& exe) {
    if (!exe || !exe->available()) return {};
    // The program's path comes first, as run_detached() gets this list as the whole command. With
    // the caller's arguments {"-a", ""} and process 42 the result is: path, -a, -pid, 42, then
    // -ppath and the caller's path if get_exe_version() finds it. The empty argument is dropped.
    std::vector<std::string> args{exe->fq_path()};
    for (const std::string& arg : FArgs)
      if (!arg.empty()) args.push_back(arg);
    if (FPid > 0) {
      args.push_back("-pid");
      args.push_back(std::to_string(FPid));
    }
    if (const auto caller = get_exe_version(FPid)) {
      args.push_back("-ppath");
      args.push_back(caller->path());
    }
    return args;
  }

  // The service could not be asked: logged, told, and the tool at hand runs.
  void unreachable(const std::string& url, int32_t code, const std::string& text) {
    ILogEventPtr event;
    if (AddLog(event, Tlog_kind::LK_ERROR, "ZuvReport server cannot be reached.")) {
      add_line(event, "Server URL: %s", url);
      add_line(event, "Error code: %d", code);
      add_line(event, "Error text: %s", text);
      event->commit();
    }
    set_locked(Fmrew, Fserver_info, translate_fmt("ZuvReport server cannot be reached. Error: %d (%s)", code, text));
    // An unreachable service does not fail the run by itself. The state becomes failure only if no
    // tool is on disk or it cannot be started.
    run_binary();
  }

  // Asks the service for the latest tool; true when a download was started.
  bool query_update() {
    if (!set_state(starter_state_querying_update)) return false;
    const std::string url = get_locked(Fmrew, Fupdate_url);
    const std::shared_ptr<IBinary> exe = get_locked(Fmrew, FlocalExe);
    const bool have_local = exe && exe->available();
    // Only a signed answer, over HTTPS, may name what is downloaded and run:
    // another address (none while no services host is set) is not asked.
    if (!url.starts_with(kSecureScheme)) {
      unreachable(url, 0, "the address is not HTTPS");
      return false;
    }

    const std::shared_ptr<INetRequest> request = new_online_request(Fsettings);
    request->set_Url(url);
    // HttpHeaders() returns a copy, so the edited list has to be set again to take effect. Only a
    // user-agent header already present is changed; none is added.
    THttpHeaders headers = request->HttpHeaders();
    for (THttpHeader& header : headers)
      if (ascii_lower(header.name) == "user-agent") header.value = "TZuvRepStarter";
    request->set_HttpHeaders(headers);
    const auto add = [&request](std::string_view name, std::string_view value) {
      request->SetPostParam(name, value, false, EF_URL);
    };
    add("key", "latest_zuvrep");
    add("PlatformID", "Linux");
    add("ComputerUID", zuv::format("%.16X", get_computer_uid()));
    if (std::string uuid; get_hardware_uuid(uuid) && !uuid.empty()) add("HwUUID", uuid);
    add("ComputerName", get_computer_name());
    TSystemInformation system;
    TSystemInformation::ReadSystemInformation(system);
    int64_t numbers[3];
    release_numbers(system.KernelVer, numbers);
    add("os_major", std::to_string(numbers[0]));
    add("os_minor", std::to_string(numbers[1]));
    add("os_build", std::to_string(numbers[2]));
    add("os_sp_major", "0");
    add("os_sp_minor", "0");
    add("os_name", system.OsVer);
    add("os_arch", TArchHelper::ToString(TOSVersion::Architecture()));
    add("os_platform", TPlatformHelper::ToString(TOSVersion::Platform()));
    add("os_target", ETartgetPlatformHelper::getAsString(ETartgetPlatformHelper::Current()));
    add("caller_product_id", std::to_string(FPid));
    // Stands for "no tool installed" in the log lines below. It is not sent, since the version
    // field is added only for a tool that was found.
    std::string local_version = "-";
    if (have_local) {
      local_version = exe->version();
      add("zuvrep_path", exe->fq_path());
      add("zuvrep_version", local_version);
      add("zuvrep_hash", exe->SHA1hash());
    }

    // Synchronous, so the outcome is known when the call returns. No cached answer is accepted,
    // and the fields are accordingly added without being part of a cache key.
    if (!request->execute(false, ncp_net_only, nullptr)) {
      // Separates an answer that arrived but was refused from a failed transfer or an HTTP error.
      // Below, a transfer without an answer is reported as 408 even if its code is 600, while a
      // refused answer with code 503 is reported as 503. In each case the tool at hand is run.
      if (request->Status() == NRS_BAD_ANSWER && request->HttpStatusCode() == 200) {
        ILogEventPtr event;
        if (AddLog(event, Tlog_kind::LK_ERROR, "ZuvReport server answer refused: it carries no valid signature.")) {
          add_line(event, "Server URL: %s", url);
          event->commit();
        }
        set_locked(Fmrew, Fserver_info, translate("ZuvReport server answer refused: it carries no valid signature."));
        run_binary();
        return false;
      }
      // A transfer that got no answer reads as the time-out it is.
      unreachable(url, request->Status() == NRS_NO_ANSWER ? 408 : request->HttpStatusCode(),
                  request->HttpStatusText());
      return false;
    }

    const std::string info = request->GetResponseValue("info", "");
    // Kept before the success test, so that server_info() also gives the service's text when it
    // reports an error.
    set_locked(Fmrew, Fserver_info, info);
    if (!flag_field(*request, "success")) {
      ILogEventPtr event;
      if (AddLog(event, Tlog_kind::LK_ERROR, "ZUV Report online update returned an error.")) {
        if (!info.empty()) add_line(event, "Info: %s", info);
        event->commit();
      }
      run_binary();
      return false;
    }
    if (!flag_field(*request, "need_update")) {
      AddLog(Tlog_kind::LK_INFO, "local version (%s) is up to date", local_version);
      run_binary();
      return false;
    }
    if (!request->HaveResponse("latest_link")) {
      AddLog(Tlog_kind::LK_ERROR, "update server internal error");
      run_binary();
      return false;
    }
    const std::string link = request->GetResponseValue("latest_link", "");
    const std::string version = request->GetResponseValue("latest_version", "");
    const int64_t size = integer_field(*request, "latest_size");
    {
      // Set together under one lock, so that progress() cannot pair the new size with the count of
      // an earlier download.
      std::unique_lock lock(Fmrew);
      Fdownload_link = link;
      Fdownload_vers = version;
      Fdownload_size = size;
      Freceived_size = 0;
    }
    AddLog(Tlog_kind::LK_INFO, "Update needed %s -> %s", local_version, version);
    // From here on a failure ends the run in the failure state; the installed tool is not started
    // in its place, unlike on the branches above.
    if (!link.starts_with(kSecureScheme)) {
      AddLog(Tlog_kind::LK_ERROR, "ZuvReport failed to download from %s", link);
      set_locked(Fmrew, Fserver_info, zuv::format("ZuvReport failed to download from %s", link));
      set_state(starter_state_failure);
      return false;
    }

    // Without a digest the downloader refuses the download, which then ends
    // as a failed one.
    const std::shared_ptr<IFileDownloader> downloader = new_file_downloader();
    downloader->set_target_size(size);
    downloader->set_target_hash(request->GetResponseValue("latest_hash", ""));
    const std::string archive = archive_path();
    if (!set_state(starter_state_downloading_update)) return false;
    {
      // Must come before the sink is registered, since the end may be reported at once. With the
      // flag still set from an earlier run, ended() would return early and the busy flag would
      // never be cleared.
      std::unique_lock lock(Fmrew);
      FDownloader = downloader;
      Fdownload_ended = false;
    }
    downloader->RegisterSink(shared_from_this());
    const TResult started = downloader->DownloadToFile(link, archive, nullptr);
    if (!started.ok()) {
      AddLog(Tlog_kind::LK_ERROR, "ZuvReport's download did not start: %s", started.reason());
      // Refused before any notice (no partial file): the end comes from here.
      ended(downloader, false, 0, 0);
    }
    // Also true after a refused start, because ended() has then already cleared the busy flag.
    return true;
  }

  std::string archive_path() {
    // Worked out anew by query_update() and download_ended(), which name the same file as long as
    // the minimum version stays the same between them.
    return TPath::Combine(Tknown_folder::KF_USER_APPDATA, tool_sub_folder(), kArchiveName);
  }

  // The end of the archive's download: unpack it and run the new tool.
  void download_ended(bool success, int64_t content_length) {
    const std::string link = download_link();
    if (!success) {
      AddLog(Tlog_kind::LK_ERROR, "ZuvReport failed to download from %s", link);
      set_locked(Fmrew, Fserver_info, zuv::format("ZuvReport failed to download from %s", link));
      set_state(starter_state_failure);
      return;
    }
    AddLog(Tlog_kind::LK_INFO, "ZuvReport downloaded and verified, size %d", content_length);
    const std::string archive = archive_path();
    const std::string unpack_folder = TPath::Combine(Tknown_folder::KF_USER_LOCAL_APPDATA, kToolsFolder);
    const std::string tool_folder = TPath::Combine(Tknown_folder::KF_USER_LOCAL_APPDATA, tool_sub_folder());
    // Clears the old copy so that no stale files mix with the new ones. Without a minimum version
    // this is the unpack folder itself, which must then be created again because tar's -C needs an
    // existing folder. With one, the archive has to bring the version's sub-folder itself, since
    // unpacking starts one level above it.
    if (TPath::PathExists(tool_folder, false)) TDirectory::DelTree(tool_folder);
    TPath::ForceDirectories(unpack_folder);
    const auto tar = create_run_app({kTar, "-xf", archive, "-C", unpack_folder}, kTar, "");
    // The old tool's folder is already gone here, so there is nothing to fall back on and the run
    // fails.
    if (!tar->run(false)) {
      AddLog(Tlog_kind::LK_ERROR, "Unable to untar \"%s\"", archive);
      set_state(starter_state_failure);
      return;
    }
    AddLog(Tlog_kind::LK_INFO, "ZuvReport untared");
    TFile::Delete(archive, kArchiveDeleteMs);
    // run_binary() reads FlocalExe, which still holds the result from before the download; this
    // search comes first to replace it.
    find_local();
    run_binary();
  }

  // Starts the tool found, or watches a copy that already runs.
  void run_binary() {
    const std::shared_ptr<IBinary> exe = get_locked(Fmrew, FlocalExe);
    const std::vector<std::string> args = tool_arguments(exe);
    if (args.empty()) {
      AddLog(Tlog_kind::LK_ERROR, "cannot start %s. binary not found", std::string());
      set_state(starter_state_failure);
      return;
    }
    std::shared_ptr<IRunWait> wait;
    // Asked again although run() did so, because a copy may have been started during the query or
    // the download.
    if (wait_for_running_process(kToolName, wait)) {
      AddLog(Tlog_kind::LK_WARNING, "Already running from %s", wait->command_line());
      watch(wait);
      return;
    }
    if (!run_detached(wait, args, "", false, false)) {
      AddLog(Tlog_kind::LK_ERROR, "cannot start %s. shell_run returned an error", join_command_line(args));
      set_state(starter_state_failure);
      return;
    }
    AddLog(Tlog_kind::LK_INFO, "Started %s", wait->command_line());
    watch(wait);
  }

  // Follows the running tool until it ends. The state changes to running
  // first, so that a tool that ends at once still ends the run.
  void watch(const std::shared_ptr<IRunWait>& wait) {
    set_locked(Fmrew, FWaiter, wait);
    set_state(starter_state_running_binary);
    auto self = shared_from_this();
    // Waits on a thread of its own, so that the caller can return and the busy flag be cleared
    // while the tool runs. An exception from the wait still leads to the final state change.
    Fthreads.start([self, wait] {
      try {
        wait->wait(WAIT_INFINITE);
      } catch (const std::exception&) {
        // the run counts as ended
      }
      self->set_state(starter_state_run_done);
    });
  }

  // Guards the changing fields below; the const ones are read without it. Do not call set_state(),
  // get_locked() or set_locked() while holding it, as each takes it again.
  std::shared_mutex Fmrew;
  // Null until the first search.
  std::shared_ptr<IBinary> FlocalExe;
  std::shared_ptr<IRunWait> FWaiter;
  const int32_t FPid;
  const std::vector<std::string> FArgs;
  std::string Fupdate_url;
  std::string Fdownload_link;
  int64_t Fdownload_size = 0;
  int64_t Freceived_size = 0;
  std::string Fdownload_vers;
  std::string Fserver_info;
  std::shared_ptr<IFileDownloader> FDownloader;
  // After construction it is written only by set_state(), which keeps the table's rules and the
  // client's notices in force.
  EStarterState Fstate = starter_state_ready;
  std::shared_ptr<IZuvReportNotificationClient> Fnotif_client;
  std::string Fmin_version;
  // The store the service's host and answer keys come from.
  const std::shared_ptr<IAppSettings> Fsettings;
  // A run (start thread or download) is under way.
  bool Fbusy = false;
  // Cleared by query_update() before each download, set by the first call of ended().
  bool Fdownload_ended = false;
  // Last: joined before the rest goes.
  TOwnedThreads Fthreads{"TZuvRepStarter"};
};

}  // namespace

std::shared_ptr<IZuvReportStarter> new_report_starter(int32_t pid, const std::vector<std::string>& args,
                                                      std::shared_ptr<IAppSettings> settings) {
  // Created through make_shared because the class relies on shared_from_this(). Nothing is
  // searched or sent until start() or one of the searching getters is called.
  return std::make_shared<TZuvRepStarter>(pid, args, settings);
}

}  // namespace zuv
