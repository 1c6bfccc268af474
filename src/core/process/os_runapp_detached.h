// Programs that outlive the call: detached runs (plainly or with
// administrator rights through pkexec), watching a process found by its name,
// the relaunch of this program, a package install with administrator rights,
// and the super-user test.
//
// A detached child runs in a session of its own, so a hang-up or an
// interrupt of this program's terminal does not reach it. It is started from
// an argument list, never through a command shell; its program is taken as
// given when the first argument holds a "/", otherwise from the absolute
// folders of the search path only. The IRunWait of a run polls it, waits for
// it, gathers what it printed and tells a receiver of its end. Releasing the
// last reference never blocks: a child that still runs is reaped in the
// background when it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/event.h"

namespace zuv {

enum class eProcessTermState : uint8_t {
  ptsRunning,
  ptsExited,
  ptsKilled,
  ptsDumped,
  ptsStopped,
  ptsInvalid,
  ptsError,
};

class IRunWait;

// Told once when a watched run leaves ptsRunning.
class IRunTerminationEvent {
public:
  virtual ~IRunTerminationEvent() = default;
  // True: run_terminated is called on the main thread (through the main-thread
  // dispatcher, waited for), else on the thread that saw the end.
  virtual bool use_main_thread() = 0;
  virtual void run_terminated(const std::shared_ptr<IRunWait>& wait) = 0;
};

// A completion procedure that run_detached accepts and never calls.
using TRunWaitCb = std::function<void(const std::shared_ptr<IRunWait>& wait)>;
// Called by IRunWait::wait between its looks at the run instead of waiting.
using TRunWaitIdle = std::function<void()>;

class IRunWait {
public:
  virtual ~IRunWait() = default;
  // The exit status, the signal number or the error code of the last change.
  virtual uint32_t exit_code() = 0;
  virtual eProcessTermState state() = 0;
  virtual bool elevated() = 0;
  virtual int32_t pid() = 0;
  virtual std::string command_line() = 0;
  // Recorded only: the child does not change into it.
  virtual std::string working_folder() = 0;
  // Always false.
  virtual bool killed() = 0;
  // Running and a wait(0) still answers wrTimeout.
  virtual bool is_running() = 0;
  // Waits until the run has ended (wrSignaled), its program could not be
  // executed (wrError) or the time is up (wrTimeout); WAIT_INFINITE waits
  // without limit, 0 makes one pass. The wait sleeps on the process's
  // descriptor and wakes at its end; with `idle` the run is looked at again
  // after each call of it.
  virtual TWaitResult wait(uint32_t timeout_ms, const TRunWaitIdle& idle = nullptr) = 0;
  // Sends SIGTERM to a running or stopped child; false when there is none or
  // the signal cannot be delivered (an elevated child belongs to root).
  virtual bool terminate() = 0;
  // Stores the receiver; the first one starts a thread that waits for the
  // run's end, holding a reference to it meanwhile.
  virtual void SetCompletionEvent(std::shared_ptr<IRunTerminationEvent> receiver) = 0;
  // Everything the child wrote so far (not cleared); false when its output
  // is not captured.
  virtual bool read_stdout(std::string& value) = 0;
  virtual bool read_stderr(std::string& value) = 0;
};

// Starts `command_line` (cut at blanks and TABs outside double quotes) as a
// detached child; `elevated` runs it through pkexec, `capture_output` pipes
// its standard output and error to the wait object. False for an empty
// command, when the pipes or the child cannot be made (no wait object then), and
// when pkexec is not installed for an elevated run (the wait object then
// holds ptsError with ENOENT). A program that cannot be executed shows as
// ptsError with code $FFFFFFFF at the next poll.
bool run_detached(std::shared_ptr<IRunWait>& wait, const std::string& command_line,
                  const std::string& working_folder, bool elevated, bool capture_output, bool unused = false,
                  const TRunWaitCb& unused_cb = nullptr);
// The same with the argument list itself (argument 0 names the program, found
// as above); the wait object's command line is join_command_line(args). False
// for an empty list.
bool run_detached(std::shared_ptr<IRunWait>& wait, const std::vector<std::string>& args,
                  const std::string& working_folder, bool elevated, bool capture_output);
// The same with `input` (at most 4096 bytes) as the program's standard input:
// a pipe that holds it and then ends. Nothing is captured. False, with
// nothing started, for an empty list or a longer input.
bool run_detached_with_input(std::shared_ptr<IRunWait>& wait, const std::vector<std::string>& args,
                             const std::string& working_folder, bool elevated, const std::string& input);
// The same for the open file `program_fd`, executed itself (argument 0 only
// names it): the very file that was opened, whatever its path names by now.
// Never elevated.
bool run_detached_file(std::shared_ptr<IRunWait>& wait, int program_fd, const std::vector<std::string>& args,
                       const std::string& working_folder, bool capture_output);
// run_detached, then SetCompletionEvent(completion) on the wait object.
bool run_detached_with_callback(const std::string& command_line, const std::string& working_folder, bool elevated,
                                bool capture_output, bool unused, std::shared_ptr<IRunTerminationEvent> completion,
                                const TRunWaitCb& unused_cb = nullptr);

// Watches a running process of that name (find_process_by_name, loose
// comparison); it is not a child, so its end is seen (through a process
// descriptor) but not its status: it ends as ptsExited with code 0. False
// when no process has that name.
bool wait_for_running_process(const std::string& name, std::shared_ptr<IRunWait>& wait);

// Starts this program's executable again, without arguments, `delay_ms`
// after the call, in a session of its own; false when the fork fails.
bool relaunch_bundle(uint32_t delay_ms);

// Runs the executable `package` with `target` as its argument (when not
// empty) in the background, after the process `pid` (when above 0) has
// ended, then removes the package file. With a prompt the package runs with
// administrator rights through pkexec, which asks in its own words (the
// prompt text is not shown); without one it runs with the user's rights.
// False when the package is not an executable file, pkexec is needed but
// missing, or the background process cannot be made.
bool install_package_as_admin(const std::string& package, const std::string& target, const std::string& prompt,
                              int32_t pid);

// The effective user is root, or the real user id read as a signed 32-bit
// number is not above 0.
bool is_running_as_root();

}  // namespace zuv
