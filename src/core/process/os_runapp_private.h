// The run object of the runner (core/process/os_runapp.h), shared by the files that
// hold its jobs: os_runapp.cpp (starting, watching and ending a run, its
// notices and output), os_runapp_sudo.cpp (the password dialogue with sudo).
// For the runner's own files only.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/text/guarded_fields.h"
#include "core/process/os_runapp.h"
#include "core/platform/event.h"
#include "core/platform/monotonic_clock.h"
#include "core/process/threading_utils.h"
#include "core/platform/caught.h"

namespace zuv::runapp_detail {

// Hands a failure on a runner thread to the failure hook, if one is set.
void report_failure(IRunApp& app, const std::string& message);

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret);

// The cutting state of one output pipe, and what the sudo dialogue holds
// back of it.
struct TPipeOutput {
  TOutputState state;
  std::string held;  // output that ends with the beginning of the prompt
};

// The events of one run (see TRunApp::Fevents).
struct TRunEvents {
  // Shared with a remote operation as its cancel event.
  std::shared_ptr<TEvent> kill = std::make_shared<TEvent>(true);
  TEvent finished{true};
  TEvent launch_settled{true, true};  // set while the run is not starting (runapp_initrun)
  TEvent app_stop{true};
  TEvent stdin_closing{true};  // a write to the child's input gives up
};

// One run of an outside program.
class TRunApp final : public IRunApp, public std::enable_shared_from_this<TRunApp>, private TGuardedFields {
public:
  TRunApp(std::vector<std::string> argv, std::string app_name, std::string current_dir)
      : Fapplication_name(std::move(app_name)), Fcurrent_dir(std::move(current_dir)), FArgs(std::move(argv)) {}
  ~TRunApp() override { wipe(Fsudo_pwd); }

  int64_t Getid() override { return get(Fid); }
  void Setid(int64_t Value) override { set(Fid, Value); }
  int64_t Gettag() override { return get(Ftag); }
  void Settag(int64_t Value) override { set(Ftag, Value); }

  std::string Getcommand_line() override;
  void Setcommand_line(const std::string& Value) override;

  bool getis_running() override { return getstate() == ERunAppState::runapp_running; }
  std::string Getdefault_dir() override { return get(Fcurrent_dir); }
  void Setdefault_dir(const std::string& Value) override { set_ready(Fcurrent_dir, Value); }
  bool getis_finished() override { return getstate() == ERunAppState::runapp_terminated; }
  bool Getstderr_to_stdout() override { return get(Fstderr_to_stdout); }
  void Setstderr_to_stdout(bool Value) override { set_ready(Fstderr_to_stdout, Value); }
  bool Gethidden() override { return get(Fhidden); }
  void Sethidden(bool Value) override { set_ready(Fhidden, Value); }
  ERunAppState getstate() override { return get(Fstate); }
  std::string Getapplication_name() override { return get(Fapplication_name); }
  void Setapplication_name(const std::string& Value) override { set_ready(Fapplication_name, Value); }
  uint32_t getexit_code() override { return get(Fexit_Code); }
  bool Getrecord_stdout() override { return get(Frecord_stdout); }
  void Setrecord_stdout(bool Value) override { set(Frecord_stdout, Value); }
  bool Getrecord_stderr() override { return get(Frecord_stderr); }
  void Setrecord_stderr(bool Value) override { set(Frecord_stderr, Value); }
  std::vector<std::string> getstdout_rec() override { return get(FStdoutRec); }
  std::vector<std::string> getstderr_rec() override { return get(FStderrRec); }
  bool Getline_split() override { return get(Fline_split); }
  void Setline_split(bool Value) override { set_ready(Fline_split, Value); }
  bool Getstderr_is_stdout() override { return get(Fstderr_is_stdout); }
  void Setstderr_is_stdout(bool Value) override { set(Fstderr_is_stdout, Value); }
  bool Getend_with_program() override { return get(Fend_with_program); }
  void Setend_with_program(bool Value) override { set_ready(Fend_with_program, Value); }
  uint32_t Getrun_timeout() override { return get(Frun_timeout); }
  void Setrun_timeout(uint32_t Value) override { set(Frun_timeout, Value); }
  TRunAppEnvironment getenv() override { return get(Fenv); }
  bool Getmerge_env() override { return get(Fmerge_env); }
  void Setmerge_env(bool Value) override { set_ready(Fmerge_env, Value); }
  std::vector<std::string> Getargs() override { return get(FArgs); }
  void Setargs(const std::vector<std::string>& Value) override { set(FArgs, Value); }
  std::any Gettag_value() override { return get(Ftag_value); }
  void Settag_value(const std::any& Value) override { set(Ftag_value, Value); }
  ERunAppTerminationReason Getterm_reason() override { return get(Fterm_reason); }
  bool getkilled() override { return Getterm_reason() == ERunAppTerminationReason::termreason_killed; }
  bool Gethave_progress() override { return get(Fhave_progress); }
  float Getprogress() override { return get(Fprogress); }
  std::string Getlaunch_failure() override { return get(Flaunch_failure); }

  bool Getsudo() override { return get(FSudo); }
  void Setsudo(bool Value) override;
  std::string Getsudo_password() override { return get(Fsudo_pwd); }
  void Setsudo_password(const std::string& Value) override;
  std::string Getsudo_username() override { return get(Fsudo_usr); }
  void Setsudo_username(const std::string& Value) override { set(Fsudo_usr, Value); }
  esudo_step Getsudo_step() override { return get(Fsudo_step); }
  int32_t Getsudo_try() override { return get(Fsudo_try); }
  std::string Getsudo_prompt() override { return get(Fsudo_prompt); }

  void WaitAppStop(int64_t& senderid, int64_t& sendertag, ERunAppTerminationReason& reason,
                   uint32_t& exit_code) override;
  bool write_stdin(std::string_view data) override;
  bool run(bool Async) override;
  bool refuse_launch() override;
  void pass_descriptor(TOwnedFd fd) override;
  bool glue(uint32_t aPID, bool Async) override;
  bool reset(bool reset_env) override;

  bool GenerateCtrlBreak() override { return send_signal(SIGQUIT); }
  bool GenerateCtrlC() override { return send_signal(SIGINT); }
  bool suspend_process() override { return send_signal(SIGSTOP); }
  bool resume_process() override { return send_signal(SIGCONT); }

  bool kill(uint32_t aExit_code) override;
  bool schedule_kill(uint32_t aDelay, TAppShutdownProc acompletion, uint32_t aExit_code) override;

  int32_t register_sinks(std::shared_ptr<IAppStdHandleSink> line_sink,
                         std::shared_ptr<IAppStartStopSink> start_stop_sink,
                         std::shared_ptr<IRemoteOperationPerformer> remote_op,
                         std::shared_ptr<IRootCallback> root_callback) override;
  std::shared_ptr<IAppStartStopSink> register_startstop_sink(std::shared_ptr<IAppStartStopSink> asink) override;
  bool clear_sinks() override;
  void clear_stdout_rec() override;
  void clear_stderr_rec() override;
  int32_t add_environment(const std::string& key, const std::string& value) override;

private:
  template <class T, class V>
  void set(T& field, const V& value) {
    set_locked(FMrew, field, value);
  }
  template <class T, class V>
  void set_ready(T& field, const V& value) {
    std::unique_lock lock(FMrew);
    if (Fstate == ERunAppState::runapp_ready) field = value;
  }

  bool succeeded();
  bool send_signal(int sig);

  // The run's events, made when missing; under the write lock. Raises
  // EOSError (or std::bad_alloc) when they cannot be made.
  TRunEvents& events_locked() {
    if (Fevents) return *Fevents;
    Fevents = std::make_unique<TRunEvents>();
    // Made after a run that could not make them ended: it has ended.
    if (Fstate == ERunAppState::runapp_terminated || Fstate == ERunAppState::runapp_error) {
      Fevents->finished.SetEvent();
      Fevents->app_stop.SetEvent();
    }
    return *Fevents;
  }
  // The events, made when missing, outside the lock.
  TRunEvents& events() {
    std::unique_lock lock(FMrew);
    return events_locked();
  }
  // The events of a run that started (they were made then); the reference
  // stays valid for the object's life.
  TRunEvents& started_events() {
    std::shared_lock lock(FMrew);
    return *Fevents;
  }
  // A launch that failed: reported, and kept for Getlaunch_failure.
  void launch_failed(const std::string& message);

  // Starts the runner thread, which holds its own reference to the run. When
  // no thread can be made the run ends at once, as a launch that failed.
  template <class Body>
  bool start_thread(Body body) {
    auto self = shared_from_this();
    try {
      Fthreads.start([self, body] { body(*self); });
      return true;
    } catch (const std::system_error& e) {
      launch_failed(e.what());
      finish(false, 0);
      return false;
    }
  }

  // Moves a ready run to starting with its events made and runs `body` on
  // the runner thread (run, glue); unless `Async`, waits for the run's end.
  // A run that cannot make its events ends as a launch that failed.
  template <class Body>
  bool start_run(Body body, bool Async);

  void kill_after(uint32_t delay, const TAppShutdownProc& completion, uint32_t exit_code);

  // --- notices -------------------------------------------------------------

  template <class Call>
  void notify(Call call) {
    try {
      call();
    } catch (const std::exception& e) {
      report_failure(*this, e.what());
    } catch (...) {
      report_failure(*this, "a sink raised " + caught_text());
    }
  }

  void starting_notice();
  void started_notice();

  // The end of every run, whatever happened: terminated state, finished event,
  // stop notice, app-stop event. `have_status` tells whether `exit_code` is
  // the process's own.
  void finish(bool have_status, uint32_t exit_code);

  // --- output --------------------------------------------------------------

  void progress_found(float percent);
  void deliver(const TLineViews& lines, bool is_stderr);

  // Progress, cutting and delivery of one chunk of output.
  void hand_out(TPipeOutput& pipe, std::string_view chunk, bool is_stderr);

  // Reads what the pipe holds, one delivery per read, until it is empty or at
  // its end, or `budget` bytes were read. Returns false at the end of the pipe.
  bool read_pipe(int fd, TPipeOutput& pipe, bool is_stderr, size_t budget = SIZE_MAX);

  // After the process's end its output is whatever the pipe holds: at most
  // the pipe's size. More would come from a process it left behind, which
  // is not waited for.
  void drain_pipe(int fd, TPipeOutput& pipe, bool is_stderr);

  // --- password dialogue with sudo -------------------------------------------

  // One read of a sudo run's output while the dialogue is open (or with output
  // held back from before). A read that shows the prompt is answered and
  // dropped; output that ends with the beginning of the prompt waits for the
  // next read; the first other output ends the dialogue and goes on.
  void sudo_dialogue(TPipeOutput& pipe, std::string_view chunk, bool is_stderr);
  void end_dialogue(esudo_step step, int32_t attempt = -1);
  void sudo_failed(int32_t attempt);

  // Writes the password (the password source's answer, else the stored one)
  // to sudo. Every copy of it is wiped.
  void answer_prompt();

  // Starts the dialogue of a launch (none without `sudo`): `args` go through
  // sudo with a new prompt.
  void open_dialogue(bool sudo, const std::string& user, std::vector<std::string>& args);

  // --- launch --------------------------------------------------------------

  void set_reason(ERunAppTerminationReason reason);
  void ended_reason();

  // The program's arguments, and its environment when it gets one of its own:
  // the run's entries (names trimmed; blank names dropped), then with
  // `merge` the process's entries that the run does not set.
  static std::vector<std::string> environment_entries(const TRunAppEnvironment& env, bool merge);
  void run_loop();

  void wait_for_end(pid_t pid, int out_fd, int err_fd, bool separate, TPipeOutput& out_pipe,
                    TPipeOutput& err_pipe, uint32_t timeout);
  void glue_loop(pid_t pid);

  ERunAppState Fstate = ERunAppState::runapp_ready;
  int64_t Fid = 0;
  int64_t Ftag = 0;
  std::any Ftag_value;
  std::string Fapplication_name;
  std::string Fcurrent_dir;
  std::vector<std::string> FArgs;
  TRunAppEnvironment Fenv;
  bool Fmerge_env = false;
  bool Fstderr_to_stdout = true;
  bool Fstderr_is_stdout = false;
  bool Fhidden = true;
  bool Frecord_stderr = true;
  bool Frecord_stdout = true;
  bool Fline_split = false;
  bool Fend_with_program = false;
  uint32_t Frun_timeout = WAIT_INFINITE;
  pid_t Fpid = 0;
  // The run's events, made when it first starts or is first waited for: a
  // run that waits in a queue holds no descriptor. Never replaced once made.
  std::unique_ptr<TRunEvents> Fevents;
  ERunAppTerminationReason Fterm_reason = ERunAppTerminationReason::termreason_none;
  std::string Flaunch_failure;  // why the last launch failed
  uint32_t Fexit_Code = 0;
  bool Fkill_code_given = false;
  bool Fstarting = false;         // the start notice is being made
  bool Flaunch_refused = false;   // its sink gave the launch up
  std::vector<TOwnedFd> Fpassed;  // descriptors for the next launch's program
  bool Fhave_progress = false;
  float Fprogress = 0;
  std::vector<std::string> FStdoutRec;
  std::vector<std::string> FStderrRec;
  std::shared_ptr<IAppStdHandleSink> FStdHandleSink;
  std::shared_ptr<IAppStartStopSink> FStartStopSink;
  std::shared_ptr<IRemoteOperationPerformer> FRemoteOp;
  bool FSudo = false;
  std::shared_ptr<IRootCallback> FSudoCB;
  std::string Fsudo_prompt;
  std::string Fsudo_usr;
  std::string Fsudo_pwd;
  esudo_step Fsudo_step = esudo_step::ss_none;
  int32_t Fsudo_try = 0;
  uint64_t Fgeneration = 0;  // counts resets

  // The write end of the child's standard input while it runs; its own lock,
  // so a blocked write never holds up the object and the descriptor is not
  // closed under a write.
  std::mutex FStdinLock;
  int FStdInWriteHandle = -1;

  // Runner-thread state.
  std::unique_ptr<char[]> Fbuffer;
  size_t Fbuffer_size = 0;
  TLineViews Flines;
  bool Fsudo_dialogue = false;  // the password dialogue of this launch is open
  std::string Fdialogue_prompt;

  // The runner and kill-timer threads; each holds the run while it works.
  TOwnedThreads Fthreads{"TRunApp"};
};

}  // namespace zuv::runapp_detail
