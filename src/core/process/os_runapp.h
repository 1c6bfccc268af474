// Runs of outside programs.
//
// An IRunApp is one run of an outside program: its argument vector, working
// folder, environment and options; `run` starts it on a runner thread of its
// own (three pipes, a child started by launch_child, a wait set for output,
// process end and kill), `glue` attaches to a process that already runs. The runner thread
// reads the output pipes, cuts them into lines when asked, records the lines
// and hands every read's lines to the line sink in one call. Callers follow
// the run through a start/stop sink and a line sink, and may mirror it in a
// remote operation.
//
// How a run ends:
// - `Getterm_reason`: termreason_exited when the process ended (by itself, or
//   by a signal that `kill` did not send), termreason_killed after `kill` or a
//   cancel of the remote operation, termreason_timedout when no event came
//   for `run_timeout` ms.
// - `getexit_code`: the code given to `kill`; otherwise the process's exit
//   status, or 128 + the signal number when a signal ended it (a time-out ends
//   it with SIGKILL: 137). A program that cannot be executed ends with 127
//   after its output showed "Exec error: errno = N". Attached processes
//   (`glue`) are not children: their status is unknown and stays 0.
// - A synchronous `run` or `glue` is true only for termreason_exited with
//   exit code 0.
//
// A run holds no descriptor of its own until it starts (a run waiting in a
// queue costs none): its events are made then, and a run that cannot make
// them, its pipes or its thread ends at once as a launch that failed, with
// the reason in `Getlaunch_failure`; `run` never raises for it.
//
// Every descriptor the runner opens is close-on-exec, so concurrent runs never
// inherit each other's pipes. The runner ignores SIGPIPE for the whole process
// (once, when the unit initialises); children start with it at its default.
//
// Runs under sudo: with the sudo flag set (`Setsudo`), every launch puts
// "sudo [-u user] -k -S -p <prompt>" in front of the arguments (a new braced
// GUID as prompt each time; see sudo_argv) and holds the password dialogue
// with sudo over the child's standard input: each time the prompt shows in the
// output, the password (from the password source when one is registered, else
// the stored one) is written followed by a carriage return, and the read that
// held the prompt is neither recorded nor handed to a sink. A second prompt
// without a password source, or a source that raises, ends the dialogue as
// ss_sudo_failed with SIGQUIT to the child; output that mentions "sudo" before
// any prompt is ss_sudo_failed too. A prompt that arrives split over two reads
// is recognised. The password is wiped from memory once written and at the end
// of the run, and is never logged or recorded. sudo itself is found once per
// process on the absolute folders of the search path (never the current
// folder) and must answer "sudo -V". Its environment follows the rules of any
// run, except that a run without entries gives it an empty one.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/text/exceptions.h"
#include "core/platform/event.h"
#include "core/platform/owned_fd.h"
#include "core/process/utils_remote_operations.h"

namespace zuv {

enum class ERunAppState : uint8_t {
  runapp_ready,
  runapp_error,
  runapp_initrun,
  runapp_running,
  runapp_terminated,
};

enum class ERunAppTerminationReason : uint8_t {
  termreason_none,
  termreason_exited,
  termreason_killed,
  termreason_timedout,
};

// The run's own environment entries.
using TRunAppEnvironment = std::map<std::string, std::string>;

class IRunApp;

// The password dialogue of a run under sudo.
enum class esudo_step : uint8_t { ss_none, ss_enter_password, ss_sudo_success, ss_sudo_failed };

// The password source of a sudo run: asked at every prompt with the number
// of prompts seen so far (from 1); `password` holds the stored password and
// may be set. Called on the runner thread, never under the run's lock.
class IRootCallback {
public:
  virtual ~IRootCallback() = default;
  virtual void ask_password(int32_t attempt, std::string& password) = 0;
};

// Setsudo(true) when sudo cannot be found: "sudo not available".
class ESudoNotAvailable : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// Told when the run starts (before any pipe exists), once the process exists,
// and after it ended and its output was read to the end. Called on the runner
// thread, never under the run's lock.
class IAppStartStopSink {
public:
  virtual ~IAppStartStopSink() = default;
  virtual void app_starting(const std::shared_ptr<IRunApp>& app) = 0;
  virtual void app_started(const std::shared_ptr<IRunApp>& app) = 0;
  virtual void app_stopped(const std::shared_ptr<IRunApp>& app) = 0;
};

// Receives the lines of one read of one pipe per call, as UTF-8 bytes with
// their line terminators. Called on the runner thread. The views are valid
// only during the call: a sink that keeps a line copies it.
using TLineViews = std::vector<std::string_view>;

class IAppStdHandleSink {
public:
  virtual ~IAppStdHandleSink() = default;
  virtual void stdout_lines(const std::shared_ptr<IRunApp>& app, const TLineViews& lines) = 0;
  virtual void stderr_lines(const std::shared_ptr<IRunApp>& app, const TLineViews& lines) = 0;
};

// Completion of `schedule_kill`: outcome 0 = the run was not running when the
// kill was scheduled, 1 = the process ended by itself, 2 = it was killed.
using TAppShutdownProc = std::function<void(const std::shared_ptr<IRunApp>& app, uint8_t outcome)>;

class IRunApp {
public:
  virtual ~IRunApp() = default;

  // Setters marked "ready only" change nothing unless the state is
  // runapp_ready.
  virtual int64_t Getid() = 0;
  virtual void Setid(int64_t Value) = 0;
  virtual int64_t Gettag() = 0;
  virtual void Settag(int64_t Value) = 0;
  // The argument vector joined by join_command_line.
  virtual std::string Getcommand_line() = 0;
  // Split by split_command_line; ready only.
  virtual void Setcommand_line(const std::string& Value) = 0;
  virtual bool getis_running() = 0;
  // The working folder; empty: the runner's own.
  virtual std::string Getdefault_dir() = 0;
  virtual void Setdefault_dir(const std::string& Value) = 0;  // ready only
  virtual bool getis_finished() = 0;
  // Standard-error lines are also recorded and delivered as standard output.
  virtual bool Getstderr_to_stdout() = 0;
  virtual void Setstderr_to_stdout(bool Value) = 0;  // ready only
  // Stored and reported only.
  virtual bool Gethidden() = 0;
  virtual void Sethidden(bool Value) = 0;  // ready only
  virtual ERunAppState getstate() = 0;
  virtual std::string Getapplication_name() = 0;
  virtual void Setapplication_name(const std::string& Value) = 0;  // ready only
  virtual uint32_t getexit_code() = 0;
  virtual bool Getrecord_stdout() = 0;
  virtual void Setrecord_stdout(bool Value) = 0;
  virtual bool Getrecord_stderr() = 0;
  virtual void Setrecord_stderr(bool Value) = 0;
  // Copies of the recorded lines (UTF-8, terminators kept).
  virtual std::vector<std::string> getstdout_rec() = 0;
  virtual std::vector<std::string> getstderr_rec() = 0;
  // Cut the output into lines; otherwise every read is one line.
  virtual bool Getline_split() = 0;
  virtual void Setline_split(bool Value) = 0;  // ready only
  // One output pipe only: the child's standard error is captured, its
  // standard output goes to this process's standard output.
  virtual bool Getstderr_is_stdout() = 0;
  virtual void Setstderr_is_stdout(bool Value) = 0;
  // The process is killed when this program ends, however it ends (a
  // parent-death signal, asked for by the runner thread, which lives as long
  // as the process). Off by default: a program the user started from ours
  // may outlive it.
  virtual bool Getend_with_program() = 0;
  virtual void Setend_with_program(bool Value) = 0;  // ready only
  // The longest wait without any event, in ms; WAIT_INFINITE (the default):
  // none. A run reads it once, just after its process was created.
  virtual uint32_t Getrun_timeout() = 0;
  virtual void Setrun_timeout(uint32_t Value) = 0;
  // A copy of the run's own environment entries (add with add_environment).
  virtual TRunAppEnvironment getenv() = 0;
  // Add the process environment to the own entries (the own entry wins).
  virtual bool Getmerge_env() = 0;
  virtual void Setmerge_env(bool Value) = 0;  // ready only
  virtual std::vector<std::string> Getargs() = 0;
  virtual void Setargs(const std::vector<std::string>& Value) = 0;  // in every state
  virtual std::any Gettag_value() = 0;
  virtual void Settag_value(const std::any& Value) = 0;
  virtual ERunAppTerminationReason Getterm_reason() = 0;
  // Waits without limit until the stop notice of the run was made.
  virtual void WaitAppStop(int64_t& senderid, int64_t& sendertag, ERunAppTerminationReason& reason,
                           uint32_t& exit_code) = 0;
  // Writes all of `data` to the child's standard input; false when nothing
  // runs or the child closed its input (EPIPE). The pipe stays open until the
  // process has ended.
  virtual bool write_stdin(std::string_view data) = 0;
  // Starts the run: true at once with `Async`, otherwise waits for the end
  // (see the header comment for the result). In runapp_initrun or
  // runapp_running: true, nothing starts; when terminated: false until reset.
  virtual bool run(bool Async) = 0;
  // Hands the next launch a descriptor (above the standard ones), which the
  // program gets at the same number; the run closes its own copy once the
  // process was made or the launch given up. So a program can write to a
  // file made for it without opening its path (ffmpeg's "/dev/fd/N"). Not for
  // runs under sudo, which closes such descriptors. Until the launch
  // (app_starting at the latest).
  virtual void pass_descriptor(TOwnedFd fd) = 0;
  // Called by the start/stop sink from its app_starting notice: the launch is
  // given up, no process is made, and the run ends at once with
  // termreason_none (app_stopped follows, app_started never comes). False,
  // nothing changed, outside that notice. A reset forgets it.
  virtual bool refuse_launch() = 0;
  // Attaches to the running process `aPID` and waits for its end.
  virtual bool glue(uint32_t aPID, bool Async) = 0;
  // Back to runapp_ready after the end: results, records and events cleared,
  // options kept; with `reset_env` the own environment entries are removed.
  virtual bool reset(bool reset_env) = 0;
  // Signals to a running process: SIGQUIT, SIGINT, SIGSTOP, SIGCONT. False
  // unless the run is running. Suspending sends SIGSTOP rather than the
  // terminal stop SIGTSTP: the kernel drops SIGTSTP when the child's process
  // group has no parent in another group of its session (a program started
  // by a desktop launcher), and the child would run on.
  virtual bool GenerateCtrlBreak() = 0;
  virtual bool GenerateCtrlC() = 0;
  virtual bool suspend_process() = 0;
  virtual bool resume_process() = 0;
  // Stores `aExit_code` as the exit code, marks the run killed and sends
  // SIGKILL. False unless the run is running.
  virtual bool kill(uint32_t aExit_code) = 0;
  // Kills the run `aDelay` ms from now unless it ends first; see
  // TAppShutdownProc. False (and the completion called with 0) unless the run
  // is starting or running.
  virtual bool schedule_kill(uint32_t aDelay, TAppShutdownProc acompletion, uint32_t aExit_code) = 0;
  // termreason_killed.
  virtual bool getkilled() = 0;
  // Whether the output showed a percentage, and the last one.
  virtual bool Gethave_progress() = 0;
  virtual float Getprogress() = 0;
  // Why the last launch made no process, or could not watch the one it made
  // ("pipe2() failed: 24 (Too many open files)"); empty when it did. A reset
  // forgets it.
  virtual std::string Getlaunch_failure() = 0;

  // Run under sudo (see the header comment). True: finds sudo first (once per
  // process); raises ESudoNotAvailable and leaves the flag false when it
  // cannot. Read by each launch.
  virtual bool Getsudo() = 0;
  virtual void Setsudo(bool Value) = 0;
  // The stored password; empty once it was written to sudo or the run ended.
  virtual std::string Getsudo_password() = 0;
  virtual void Setsudo_password(const std::string& Value) = 0;
  // The user to run as; empty: sudo's default.
  virtual std::string Getsudo_username() = 0;
  virtual void Setsudo_username(const std::string& Value) = 0;
  // The dialogue of the last launch: its step (ss_none without sudo), the
  // prompts seen and the prompt given to sudo.
  virtual esudo_step Getsudo_step() = 0;
  virtual int32_t Getsudo_try() = 0;
  virtual std::string Getsudo_prompt() = 0;

  // Registers every sink interface that `asink` implements (line sink,
  // start/stop sink, remote operation, sudo password source) and answers how
  // many; -1 unless ready. A remote operation is made not pausable and
  // cancelable; its cancel sets the run's kill event, which kills the process.
  // When the run has no arguments yet, they come from the operation's source,
  // the application name from its target and the folder from its
  // "current_directory". The password source stays registered across runs.
  template <class T>
  int32_t register_sink(const std::shared_ptr<T>& asink) {
    static_assert(std::is_polymorphic_v<T>, "a sink is an interface");
    return register_sinks(std::dynamic_pointer_cast<IAppStdHandleSink>(asink),
                          std::dynamic_pointer_cast<IAppStartStopSink>(asink),
                          std::dynamic_pointer_cast<IRemoteOperationPerformer>(asink),
                          std::dynamic_pointer_cast<IRootCallback>(asink));
  }
  virtual int32_t register_sinks(std::shared_ptr<IAppStdHandleSink> line_sink,
                                 std::shared_ptr<IAppStartStopSink> start_stop_sink,
                                 std::shared_ptr<IRemoteOperationPerformer> remote_op,
                                 std::shared_ptr<IRootCallback> root_callback) = 0;
  // Puts `asink` in place of the start/stop sink and returns the one before,
  // in any state.
  virtual std::shared_ptr<IAppStartStopSink> register_startstop_sink(std::shared_ptr<IAppStartStopSink> asink) = 0;
  // Drops the line sink, the start/stop sink and the remote operation (not
  // the password source); true unless the run is terminated.
  virtual bool clear_sinks() = 0;
  virtual void clear_stdout_rec() = 0;
  virtual void clear_stderr_rec() = 0;
  // Adds or replaces an own environment entry; answers the number of entries.
  virtual int32_t add_environment(const std::string& key, const std::string& value) = 0;
};

std::shared_ptr<IRunApp> create_run_app(const std::vector<std::string>& argv, const std::string& app_name,
                                        const std::string& current_dir);
std::shared_ptr<IRunApp> create_run_app_cmdline(const std::string& cmd_line, const std::string& app_name,
                                                const std::string& current_dir);

// Arguments separated by one space; an argument that is empty or holds a TAB,
// a blank, '"', '*', '?', '<', '>' or '|' is written between double quotes,
// with every '"' inside written as \" and the backslashes right before a '"'
// or before the closing quote doubled. split_command_line gives the
// arguments back.
std::string join_command_line(const std::vector<std::string>& args);
// Cuts at blanks and TABs outside double quotes and drops empty pieces; a
// piece enclosed in double quotes loses them, and inside it \" and "" are a
// quote, and 2n backslashes before a quote are n backslashes.
std::vector<std::string> split_command_line(std::string_view cmd_line);

// The argument list of a launch under sudo: `sudo_path` in front of the
// arguments (in place of argument 0 when that is "sudo"), then "-u" and
// `user` when a user is given, then "-k", "-S", "-p" and `prompt`, then "--"
// and the command when there is one.
std::vector<std::string> sudo_argv(const std::vector<std::string>& args, const std::string& sudo_path,
                                   const std::string& user, const std::string& prompt);

// The percentage written before the first '%' of `chunk` ("45.3 %", "1,5%");
// false when there is none.
bool parse_progress(std::string_view chunk, float& percent);

// The cutting state of one output pipe.
struct TOutputState {
  std::string pending;  // a partial line waiting for its end
  bool split = false;   // cut into lines; otherwise each chunk is one line
  bool flush = false;   // the last read of a run: hand out the partial line
  // Lines that began in an earlier chunk, kept while their views are in use.
  std::string joined;
  std::string last;
};

// Sets `lines` to the lines of one chunk of output: views into `chunk` and
// into `state`, valid until the next call with this state. A line ends after
// LF, LF CR, CR or CR LF (a pair only within one chunk); a zero byte is data.
void cut_output(TOutputState& state, std::string_view chunk, TLineViews& lines);

// Failures on a runner thread (a launch that could not be made, a sink that
// raised) have no caller to reach; they go to this hook when one is set, and
// are dropped otherwise. Until the program's log exists this is where they
// can be logged.
using TRunAppFailureHook = std::function<void(IRunApp& app, const std::string& message)>;
void set_runapp_failure_hook(TRunAppFailureHook hook);

}  // namespace zuv
