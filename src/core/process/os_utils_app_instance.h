// Single-instance control: only one instance of the program serves the user.
//
// Every start creates the control with the application's identifier before
// anything else. The control tries to reach an instance that runs under that
// identifier (local-socket messaging, core/process/ipc_pipes.h):
// - one answers: the start announces itself with its command line
//   {"new_instance":true,"params":[argument 0, arguments...]} and obeys the
//   answer: {"instance_count":c,"instance_id":i,"exit_code":e} without "allow"
//   ends this process at once with exit code e, saying so on standard error; with "allow":true it goes on,
//   after waiting (at most app_instance_wait_for_timeout() ms, else it ends
//   with APP_INSTANCE_EXIT_WAIT_TIMEOUT) for the process "wait_for" when the
//   answer names one (the hand-over after a restart);
// - one runs but is busy (a burst of starts) or still starting: the start
//   waits for it, up to the 10000 ms it allows for the answer; only when
//   nobody listens (no socket, or a refusing one left by an instance that
//   ended) does it give up after one quick attempt;
// - one is reachable but does not answer in time (or answers nonsense), or
//   one holds the name but cannot be reached within that time: the start
//   ends with APP_INSTANCE_EXIT_NO_ANSWER and a message on standard error,
//   rather than running as a second, independent instance;
// - the rendezvous cannot be the user's alone (its folder is another user's
//   or a link, or the account has no home; see
//   core/process/ipc_pipes_rendezvous.h): nobody else can end the start,
//   which runs as the only instance (saying so on standard error); what it
//   may share with a running instance it cannot see is the program's to
//   guard;
// - none runs: this start becomes the running instance; it starts the message
//   server under the identifier and answers later starts one at a time,
//   asking its notification client whether to accept each one.
//
// The running instance accepts at most max_instances further starts by count;
// its notification client may refuse any start (0 accepts, any other value is
// the new start's exit code). An accepted start is answered with "allow":true.
// {"new_instance":false} tells of an accepted instance that ended: it lowers
// the count and gets no reply; other JSON that is no announcement gets no
// reply and changes nothing. A message that is not JSON is refused: its
// connection is closed without an answer and the refusal logged.
//
// Before it looks for a running instance, a start removes what ended runs of
// the user left of their rendezvous (pipe_remove_abandoned_rendezvous).
// A message larger than APP_INSTANCE_MAX_MESSAGE_SIZE or nested deeper than
// any announcement (core/text/json_limits.h) is refused: its connection is
// closed and the refusal logged (report_refused_input), and the instance
// serves on. A start whose announcement would be larger ends with
// APP_INSTANCE_EXIT_NO_ANSWER and a message on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zuv {

inline constexpr int32_t APP_INSTANCE_EXIT_REFUSED = 1;
// The process exit status seen by a parent is its low 8 bits (2).
inline constexpr int32_t APP_INSTANCE_EXIT_WAIT_TIMEOUT = 258;
inline constexpr int32_t APP_INSTANCE_EXIT_NO_ANSWER = 3;

// The largest message the running instance reads: an announcement of a
// command line of a few thousand files, many times over (a desktop start
// hands over none or a few).
inline constexpr uint32_t APP_INSTANCE_MAX_MESSAGE_SIZE = 1024u * 1024u;

// The identifier of this program.
inline constexpr const char* PELLORA_APP_UID = "{3220C3C9-E572-4E99-8FA3-F928DBF6F195}";

class IAppInstanceControl;

// The notification client of the running instance (the splash window).
class IAppInstanceNotif {
public:
  virtual ~IAppInstanceNotif() = default;
  // Another start announces itself with its command line; runs on the
  // message server's connection thread (never touch the GUI directly).
  // `exit_code` arrives as the count rule's verdict; 0 accepts the start.
  virtual void on_new_instance(const std::shared_ptr<IAppInstanceControl>& control,
                               const std::vector<std::string>& params, int32_t& exit_code) = 0;
};

class IAppInstanceControl {
public:
  virtual ~IAppInstanceControl() = default;
  virtual uint8_t max_instances() = 0;
  virtual std::string uid() = 0;
  // The control keeps only a weak reference: when the client's owner
  // releases it, the control forgets it.
  virtual void set_notification_client(const std::shared_ptr<IAppInstanceNotif>& notif) = 0;
  // Stops the message server of the running instance (3000 ms).
  virtual void stop() = 0;
  // No system mutexes on this platform: always false.
  virtual bool create_installer_mutex(const std::string& aName) = 0;
  virtual bool close_uid_mutex() = 0;
  // Starts the program again as a detached process and marks the restart:
  // the next message received is answered {"wait_for":own pid,"allow":true}.
  // The caller must end this process within app_instance_wait_for_timeout()
  // ms of the new start's announcement. True when a restart is pending.
  virtual bool restart() = 0;
};

// Creates the control, which contacts or becomes the running instance at once
// (a refused start never returns). The first control created becomes the
// process-wide one.
std::shared_ptr<IAppInstanceControl> create_app_instance_control(const std::string& app_UID, uint8_t max_instances);
// The process-wide control; EAssertionFailed "AppInstanceControl with a valid
// app_GUID must be called first" before one was created.
std::shared_ptr<IAppInstanceControl> app_instance_control();

// How `restart` starts the program again; answers the new process id, 0 when
// it failed. By default the program's executable is started again by its full
// path, without arguments, through run_detached (core/process/os_runapp_detached.h).
using TAppRestartStarter = std::function<uint64_t()>;
void set_app_restart_starter(TAppRestartStarter starter);

// How long an admitted start waits for the process named by "wait_for"
// (30000 ms).
uint32_t app_instance_wait_for_timeout();
void set_app_instance_wait_for_timeout(uint32_t ms);

}  // namespace zuv
