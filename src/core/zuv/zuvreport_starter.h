// The report-tool starter: finds the maker's report tool "ZuvReport" on this
// machine, asks the report-tool service whether a newer one exists, downloads
// and unpacks it when needed, and starts it with the caller's product id and
// executable path, or attaches to a copy that already runs.
//
// The tool lives in the user's local application-data folder under "ZUV/"
// followed by the minimum version ("ZUV" without one). The service is the web
// services host (setting "web_services_host") followed by
// "/secure/lm/zuvrep.php", asked over HTTPS only. Its answer is a signed
// answer of the web services (core/zuv/zuv_online_client.h: checked with the
// answer keys like the update search's, refused when unsigned, badly signed
// or old) with the fields "info", "success", "need_update" and, for a newer
// tool, "latest_link" (an HTTPS address), "latest_version", "latest_size" and
// "latest_hash". It may offer an archive
// "ZuvReport.tar.bz2", which is downloaded into the user's application-data
// folder (same sub-folder), must match the answer's size and SHA-1 ("hash";
// an answer without one is a failed download), and is unpacked into "ZUV" of
// the local application-data folder by /usr/bin/tar after the tool's old
// folder was removed. The tool and tar are started from argument lists, never
// through a shell.
//
// Every state change goes to the one registered notification client on the
// thread that made it (during a run the starter's own: the start thread, the
// downloader's worker, the thread that watches the running tool), never
// under the starter's lock.
// Failures are log events of the group "ZuvReport" and, where they end the
// run, the state starter_state_failure; nothing raises to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/core_interfaces.h"
#include "core/log/log_interfaces.h"

namespace zuv {

class IAppSettings;

enum EStarterState : uint8_t {
  starter_state_ready,
  starter_state_finding_local,
  starter_state_querying_update,
  starter_state_downloading_update,
  starter_state_running_binary,
  starter_state_run_done,
  starter_state_failure,
};

// The allowed state changes: one byte per new state from ready to run_done,
// whose bit n allows the change from state n. A change to the current state
// and a change to starter_state_failure are always allowed.
inline constexpr std::array<uint8_t, 6> kStarterStateChanges = {0x70, 0x49, 0x43, 0x44, 0x46, 0x50};
bool starter_state_change_allowed(EStarterState from, EStarterState to);

// The service's path below the web services host.
inline constexpr const char* kZuvReportServicePath = "/secure/lm/zuvrep.php";

class IZuvReportStarter;

// The receiver of a starter's state changes and of its download's start and
// end (display_progress_start / display_progress_end).
class IZuvReportNotificationClient : public IprogressDisplay {
public:
  virtual void OnZuvReportStarterStateChange(const std::shared_ptr<IZuvReportStarter>& starter,
                                             EStarterState state) = 0;
};

class IZuvReportStarter : public virtual IObjectWithLog {
public:
  // The service's address.
  virtual std::string update_url() = 0;
  // The download address of the last answer that offered one.
  virtual std::string download_link() = 0;
  // The tool's command line (searched first), empty when no tool is found:
  // the tool, the caller's non-empty arguments, "-pid" and the product id
  // when it is above 0, "-ppath" and the running program's path.
  virtual std::string command_line() = 0;
  // SHA-1 text of the tool found last; empty when none is known.
  virtual std::string local_binary_hash() = 0;
  // The tool's full path after a new search; empty when it is not found.
  virtual std::string local_binary_path() = 0;
  virtual int32_t pid() = 0;
  virtual EStarterState state() = 0;
  // The last information or error text about the service.
  virtual std::string server_info() = 0;
  virtual void set_min_version(const std::string& value) = 0;
  // Begins the search, query, download and start on a thread of the
  // starter's own; nothing happens when the run cannot begin in this state
  // or a run is under way.
  virtual void start() = 0;
  // Back to starter_state_ready after the tool ran or the run failed.
  virtual void reset() = 0;
  virtual void register_notification_client(std::shared_ptr<IZuvReportNotificationClient> client) = 0;
  // Deletes the found tool's folder with everything in it; false when no
  // tool is found or the folder cannot be removed.
  virtual bool prune_binary() = 0;
  // The download's progress (position, maximum: bytes) and the run's
  // progress state; sets `failed` in starter_state_failure and never clears it.
  virtual EProgressState progress(float& position, float& maximum, bool& failed) = 0;
};

// A starter for the product `pid` that gives the tool `args`. The service's
// host comes from `settings` (the process-wide store when null).
std::shared_ptr<IZuvReportStarter> new_report_starter(int32_t pid, const std::vector<std::string>& args,
                                                      std::shared_ptr<IAppSettings> settings = nullptr);

}  // namespace zuv
