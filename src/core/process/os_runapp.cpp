#include "core/process/os_runapp.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/text/exceptions.h"
#include "core/process/os_runapp_private.h"
#include "core/files/os_utils.h"
#include "core/platform/child_launch.h"
#include "core/platform/monotonic_clock.h"
#include "core/platform/owned_fd.h"
#include "core/platform/process_launch.h"
#include "core/platform/wait_set.h"
#include "core/platform/caught.h"

namespace zuv {

namespace {

// A write to a pipe whose reader is gone must fail with EPIPE, not end the
// program.
struct TIgnoreSigpipe {
  TIgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }
} ignore_sigpipe;

std::mutex failure_hook_lock;
TRunAppFailureHook failure_hook;

bool is_blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

uint32_t status_to_exit_code(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 0;
}

// The search path as the process has it now (PATH), for a bare program name.
std::string current_search_path() {
  const char* path = std::getenv("PATH");
  return path ? std::string(path) : std::string();
}

}  // namespace

namespace runapp_detail {

void report_failure(IRunApp& app, const std::string& message) {
  TRunAppFailureHook hook;
  {
    std::lock_guard lock(failure_hook_lock);
    hook = failure_hook;
  }
  if (!hook) {
    // No log takes it (yet): the failure still reaches standard error.
    std::fprintf(stderr, "%s: %s\n", app.Getapplication_name().c_str(), message.c_str());
    return;
  }
  try {
    hook(app, message);
  } catch (...) {
    log_caught("report_failure: the runner's failure hook");
  }
}

std::string TRunApp::Getcommand_line() {
  std::shared_lock lock(FMrew);
  return join_command_line(FArgs);
}

void TRunApp::Setcommand_line(const std::string& Value) {
  auto args = split_command_line(Value);
  std::unique_lock lock(FMrew);
  if (Fstate == ERunAppState::runapp_ready) FArgs = std::move(args);
}

void TRunApp::WaitAppStop(int64_t& senderid, int64_t& sendertag, ERunAppTerminationReason& reason,
                          uint32_t& exit_code) {
  events().app_stop.WaitFor(WAIT_INFINITE);
  std::shared_lock lock(FMrew);
  senderid = Fid;
  sendertag = Ftag;
  reason = Fterm_reason;
  exit_code = Fexit_Code;
}

bool TRunApp::write_stdin(std::string_view data) {
  std::lock_guard lock(FStdinLock);
  if (FStdInWriteHandle < 0) return false;
  while (!data.empty()) {
    const ssize_t n = ::write(FStdInWriteHandle, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    // A full pipe: wait until the child reads, or until the run ends (a
    // process it left behind may hold the pipe open without reading).
    // A child's input is open only while its run runs: the events are made.
    pollfd fds[2] = {{FStdInWriteHandle, POLLOUT, 0}, {started_events().stdin_closing.Handle(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) return false;
  }
  return true;
}

template <class Body>
bool TRunApp::start_run(Body body, bool Async) {
  TRunEvents* events = nullptr;
  std::string failure;
  {
    std::unique_lock lock(FMrew);
    if (Fstate == ERunAppState::runapp_initrun || Fstate == ERunAppState::runapp_running) return true;
    if (Fstate != ERunAppState::runapp_ready) return false;
    Fstate = ERunAppState::runapp_initrun;
    try {
      events = &events_locked();
      events->launch_settled.ResetEvent();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!events) {
    // No descriptor for the events: the run ends as a launch that failed.
    launch_failed(failure);
    finish(false, 0);
    return false;
  }
  if (!start_thread(std::move(body))) return false;
  if (Async) return true;
  while (events->finished.WaitFor(10000) != TWaitResult::wrSignaled) {
  }
  return succeeded();
}

bool TRunApp::run(bool Async) {
  return start_run([](TRunApp& self) { self.run_loop(); }, Async);
}

bool TRunApp::refuse_launch() {
  std::unique_lock lock(FMrew);
  if (!Fstarting) return false;
  Flaunch_refused = true;
  return true;
}

void TRunApp::pass_descriptor(TOwnedFd fd) {
  if (fd.get() <= 2) return;
  std::unique_lock lock(FMrew);
  Fpassed.push_back(std::move(fd));
}

bool TRunApp::glue(uint32_t aPID, bool Async) {
  const pid_t pid = static_cast<pid_t>(aPID);
  return start_run([pid](TRunApp& self) { self.glue_loop(pid); }, Async);
}

bool TRunApp::reset(bool reset_env) {
  std::unique_lock lock(FMrew);
  if (Fstate != ERunAppState::runapp_terminated && Fstate != ERunAppState::runapp_error) return false;
  Fstate = ERunAppState::runapp_ready;
  ++Fgeneration;
  Fpid = 0;
  if (Fevents) {
    Fevents->kill->ResetEvent();
    Fevents->finished.ResetEvent();
    Fevents->app_stop.ResetEvent();
  }
  Fterm_reason = ERunAppTerminationReason::termreason_none;
  Flaunch_failure.clear();
  Fexit_Code = 0;
  Fkill_code_given = false;
  Flaunch_refused = false;
  Fpassed.clear();
  Fhave_progress = false;
  Fprogress = 0;
  FStdoutRec.clear();
  FStderrRec.clear();
  Fsudo_step = esudo_step::ss_none;
  Fsudo_try = 0;
  if (reset_env) Fenv.clear();
  return true;
}

bool TRunApp::kill(uint32_t aExit_code) {
  // The process is reaped only after its id was cleared under this lock, so
  // the id cannot belong to another process yet.
  // Between the start and the moment the process id is known the kill
  // event is enough: the wait loop kills the process as soon as it watches it.
  std::unique_lock lock(FMrew);
  if (Fstate != ERunAppState::runapp_running) return false;
  Fexit_Code = aExit_code;
  Fkill_code_given = true;
  // Running: the events were made at the start.
  Fevents->kill->SetEvent();
  return Fpid == 0 || ::kill(Fpid, SIGKILL) == 0;
}

bool TRunApp::schedule_kill(uint32_t aDelay, TAppShutdownProc acompletion, uint32_t aExit_code) {
  const ERunAppState state = getstate();
  if (state == ERunAppState::runapp_initrun || state == ERunAppState::runapp_running) {
    auto self = shared_from_this();
    try {
      Fthreads.start([self, aDelay, acompletion, aExit_code] { self->kill_after(aDelay, acompletion, aExit_code); });
      return true;
    } catch (const std::system_error&) {
      // No thread: answered like a run that cannot be killed.
    }
  }
  if (acompletion) acompletion(shared_from_this(), 0);
  return false;
}

int32_t TRunApp::register_sinks(std::shared_ptr<IAppStdHandleSink> line_sink,
                                std::shared_ptr<IAppStartStopSink> start_stop_sink,
                                std::shared_ptr<IRemoteOperationPerformer> remote_op,
                                std::shared_ptr<IRootCallback> root_callback) {
  if (getstate() != ERunAppState::runapp_ready) return -1;
  std::string source, target, folder;
  if (remote_op) {
    // The operation is asked outside the lock: it is not ours to call under it.
    remote_op->set_pausable(false);
    remote_op->set_cancelable(true);
    source = remote_op->get_source();
    target = remote_op->get_target();
    folder = remote_op->Getparams("current_directory");
  }
  {
    std::unique_lock lock(FMrew);
    if (Fstate != ERunAppState::runapp_ready) return -1;
    if (line_sink) FStdHandleSink = line_sink;
    if (start_stop_sink) FStartStopSink = start_stop_sink;
    if (root_callback) FSudoCB = root_callback;
    if (remote_op) {
      FRemoteOp = remote_op;
      if (FArgs.empty()) {
        FArgs = split_command_line(source);
        Fapplication_name = target;
        Fcurrent_dir = folder;
      }
    }
  }
  if (remote_op) remote_op->SetCancelEvent(events().kill);
  return (line_sink ? 1 : 0) + (start_stop_sink ? 1 : 0) + (remote_op ? 1 : 0) + (root_callback ? 1 : 0);
}

std::shared_ptr<IAppStartStopSink> TRunApp::register_startstop_sink(std::shared_ptr<IAppStartStopSink> asink) {
  std::unique_lock lock(FMrew);
  std::swap(FStartStopSink, asink);
  return asink;
}

bool TRunApp::clear_sinks() {
  std::shared_ptr<IAppStdHandleSink> line;
  std::shared_ptr<IAppStartStopSink> start_stop;
  std::shared_ptr<IRemoteOperationPerformer> remote;
  std::unique_lock lock(FMrew);
  // Released after the lock: a sink's destructor may call back.
  line.swap(FStdHandleSink);
  start_stop.swap(FStartStopSink);
  remote.swap(FRemoteOp);
  const bool result = Fstate != ERunAppState::runapp_terminated;
  lock.unlock();
  return result;
}

void TRunApp::clear_stdout_rec() {
  std::unique_lock lock(FMrew);
  FStdoutRec.clear();
}

void TRunApp::clear_stderr_rec() {
  std::unique_lock lock(FMrew);
  FStderrRec.clear();
}

int32_t TRunApp::add_environment(const std::string& key, const std::string& value) {
  std::unique_lock lock(FMrew);
  Fenv[key] = value;
  return static_cast<int32_t>(Fenv.size());
}

void TRunApp::launch_failed(const std::string& message) {
  set(Flaunch_failure, message);
  report_failure(*this, message);
}

bool TRunApp::succeeded() {
  std::shared_lock lock(FMrew);
  return Fterm_reason == ERunAppTerminationReason::termreason_exited && Fexit_Code == 0;
}

bool TRunApp::send_signal(int sig) {
  std::shared_lock lock(FMrew);
  if (Fstate != ERunAppState::runapp_running || Fpid == 0) return false;
  return ::kill(Fpid, sig) == 0;
}

void TRunApp::kill_after(uint32_t delay, const TAppShutdownProc& completion, uint32_t exit_code) {
  auto self = shared_from_this();
  // The count-down also runs while the run is still starting, so a kill
  // scheduled right after an asynchronous run is not lost.
  const ERunAppState state = getstate();
  // The run's end cuts the count-down short.
  // Scheduled while it started or ran: its events are made, unless the
  // start could not make them, and then the run ends without running.
  TRunEvents* events;
  {
    std::shared_lock lock(FMrew);
    events = Fevents.get();
  }
  if (events && delay > 0 && (state == ERunAppState::runapp_running || state == ERunAppState::runapp_initrun))
    events->finished.WaitFor(delay);
  // A run still starting when the time is up is killed once it runs (or has
  // ended without running).
  if (events && getstate() == ERunAppState::runapp_initrun) events->launch_settled.WaitFor(WAIT_INFINITE);
  // Killed (2) when a kill reached the process, whether or not the run
  // has already seen its end by the time we look again.
  uint8_t outcome = 1;
  if (getstate() == ERunAppState::runapp_running) {
    bool killed = kill(exit_code);
    if (getstate() == ERunAppState::runapp_running) killed = kill(exit_code) || killed;
    if (killed) outcome = 2;
  }
  if (completion) {
    try {
      completion(self, outcome);
    } catch (const std::exception& e) {
      report_failure(*this, e.what());
    }
  }
}

void TRunApp::starting_notice() {
  std::shared_ptr<IAppStartStopSink> sink;
  std::shared_ptr<IRemoteOperationPerformer> remote;
  {
    std::unique_lock lock(FMrew);
    sink = FStartStopSink;
    remote = FRemoteOp;
    Fstarting = true;
  }
  auto self = shared_from_this();
  if (sink) notify([&] { sink->app_starting(self); });
  {
    std::unique_lock lock(FMrew);
    Fstarting = false;
  }
  if (remote) notify([&] { remote->start_op(0, 0); });
}

void TRunApp::started_notice() {
  std::shared_ptr<IAppStartStopSink> sink = get(FStartStopSink);
  auto self = shared_from_this();
  if (sink) notify([&] { sink->app_started(self); });
}

void TRunApp::finish(bool have_status, uint32_t exit_code) {
  std::shared_ptr<IAppStdHandleSink> line;
  std::shared_ptr<IAppStartStopSink> start_stop;
  std::shared_ptr<IRemoteOperationPerformer> remote;
  uint64_t generation;
  uint32_t final_code;
  // None when they could not be made: then nobody waits on them either.
  TRunEvents* events;
  {
    std::unique_lock lock(FMrew);
    events = Fevents.get();
    Fstate = ERunAppState::runapp_terminated;
    Fpid = 0;
    // The code given to kill stands for a killed run; any other run keeps
    // the process's own status.
    const bool kill_code = Fkill_code_given && Fterm_reason == ERunAppTerminationReason::termreason_killed;
    if (have_status && !kill_code) Fexit_Code = exit_code;
    final_code = Fexit_Code;
    // Taken together with the state change, so sinks registered after a
    // reset are never cleared by the end of the run before.
    line.swap(FStdHandleSink);
    start_stop.swap(FStartStopSink);
    remote.swap(FRemoteOp);
    generation = Fgeneration;
    wipe(Fsudo_pwd);
  }
  if (events) {
    events->launch_settled.SetEvent();
    events->finished.SetEvent();
  }
  auto self = shared_from_this();
  if (start_stop) notify([&] { start_stop->app_stopped(self); });
  if (remote) notify([&] { remote->stop_op(final_code); });
  std::unique_lock lock(FMrew);
  // A reset during the stop notice belongs to the next run; a waiter for
  // the stop made the events meanwhile.
  if (generation == Fgeneration && Fevents) Fevents->app_stop.SetEvent();
}

void TRunApp::progress_found(float percent) {
  std::shared_ptr<IRemoteOperationPerformer> remote;
  {
    std::unique_lock lock(FMrew);
    Fhave_progress = true;
    Fprogress = percent;
    remote = FRemoteOp;
  }
  if (remote) {
    const auto p = static_cast<int64_t>(std::nearbyint(static_cast<double>(percent) * 100.0));
    notify([&] { remote->set_progress(p, 0, std::max<int64_t>(p, 10000)); });
  }
}

void TRunApp::deliver(const TLineViews& lines, bool is_stderr) {
  if (lines.empty()) return;
  std::shared_ptr<IAppStdHandleSink> sink;
  bool as_stdout = !is_stderr;
  {
    std::unique_lock lock(FMrew);
    sink = FStdHandleSink;
    if (is_stderr) {
      if (Frecord_stderr) FStderrRec.insert(FStderrRec.end(), lines.begin(), lines.end());
      if (Fstderr_to_stdout) {
        if (Frecord_stdout) FStdoutRec.insert(FStdoutRec.end(), lines.begin(), lines.end());
        as_stdout = true;
      }
    } else if (Frecord_stdout) {
      FStdoutRec.insert(FStdoutRec.end(), lines.begin(), lines.end());
    }
  }
  if (sink) {
    auto self = shared_from_this();
    if (as_stdout)
      notify([&] { sink->stdout_lines(self, lines); });
    else
      notify([&] { sink->stderr_lines(self, lines); });
  }
}

void TRunApp::hand_out(TPipeOutput& pipe, std::string_view chunk, bool is_stderr) {
  float percent;
  if (parse_progress(chunk, percent)) progress_found(percent);
  cut_output(pipe.state, chunk, Flines);
  deliver(Flines, is_stderr);
}

bool TRunApp::read_pipe(int fd, TPipeOutput& pipe, bool is_stderr, size_t budget) {
  for (;;) {
    const ssize_t n = ::read(fd, Fbuffer.get(), std::min(Fbuffer_size, budget));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
    if (n == 0) return false;
    const std::string_view chunk(Fbuffer.get(), static_cast<size_t>(n));
    // Only a run under sudo ever leaves the plain path.
    if (Fsudo_dialogue || !pipe.held.empty()) [[unlikely]]
      sudo_dialogue(pipe, chunk, is_stderr);
    else
      hand_out(pipe, chunk, is_stderr);
    budget -= static_cast<size_t>(n);
    if (static_cast<size_t>(n) < Fbuffer_size || budget == 0) return true;
  }
}

void TRunApp::drain_pipe(int fd, TPipeOutput& pipe, bool is_stderr) {
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  read_pipe(fd, pipe, is_stderr, size > 0 ? static_cast<size_t>(size) : Fbuffer_size);
  if (!pipe.held.empty()) {
    // It looked like the start of a prompt, but no more came.
    hand_out(pipe, pipe.held, is_stderr);
    pipe.held.clear();
  }
  pipe.state.flush = true;
  cut_output(pipe.state, {}, Flines);
  deliver(Flines, is_stderr);
}

void TRunApp::set_reason(ERunAppTerminationReason reason) {
  std::unique_lock lock(FMrew);
  if (Fterm_reason == ERunAppTerminationReason::termreason_none) Fterm_reason = reason;
}

void TRunApp::ended_reason() {
  set_reason(started_events().kill->IsSet() ? ERunAppTerminationReason::termreason_killed
                           : ERunAppTerminationReason::termreason_exited);
}

std::vector<std::string> TRunApp::environment_entries(const TRunAppEnvironment& env, bool merge) {
  std::vector<std::string> entries;
  std::vector<std::string> own_keys;
  for (const auto& [key, value] : env) {
    size_t b = 0, e = key.size();
    while (b < e && is_blank(key[b])) ++b;
    while (e > b && is_blank(key[e - 1])) --e;
    if (b == e) continue;
    own_keys.push_back(key.substr(b, e - b));
    entries.push_back(own_keys.back() + "=" + value);
  }
  if (merge) {
    for (const auto& [key, value] : get_environment()->Items())
      if (std::find(own_keys.begin(), own_keys.end(), key) == own_keys.end())
        entries.push_back(key + "=" + value);
  }
  return entries;
}

void TRunApp::run_loop() {
  TRunEvents& events = started_events();
  starting_notice();
  // The descriptors for this launch: closed here once the process was made.
  std::vector<TOwnedFd> passed;
  {
    std::unique_lock lock(FMrew);
    passed.swap(Fpassed);
  }
  if (get(Flaunch_refused)) {
    passed.clear();
    finish(false, 0);
    return;
  }

  std::vector<std::string> args;
  TRunAppEnvironment env;
  bool merge, separate, sudo, end_with_program;
  std::string dir, sudo_user;
  TPipeOutput out_pipe, err_pipe;
  {
    std::shared_lock lock(FMrew);
    args = FArgs;
    env = Fenv;
    merge = Fmerge_env;
    separate = !Fstderr_is_stdout;
    dir = Fcurrent_dir;
    out_pipe.state.split = err_pipe.state.split = Fline_split;
    sudo = FSudo;
    if (sudo) sudo_user = Fsudo_usr;
    end_with_program = Fend_with_program;
  }

  TOwnedFd in_r, in_w, out_r, out_w, err_r, err_w;
  pid_t pid = -1;
  bool have_status = false;
  uint32_t exit_code = 0;
  try {
    if (!platform::open_pipe(in_r, in_w) || (separate && !platform::open_pipe(out_r, out_w)) ||
        !platform::open_pipe(err_r, err_w)) {
      launch_failed(os_error_message("pipe2", errno));
      finish(false, 0);
      return;
    }
    for (int fd : {out_r.get(), err_r.get(), in_w.get()})
      if (fd >= 0) platform::set_nonblocking(fd);
    {
      std::lock_guard lock(FStdinLock);
      events.stdin_closing.ResetEvent();
      FStdInWriteHandle = in_w.get();
    }

    open_dialogue(sudo, sudo_user, args);

    platform::TChildPlan plan;
    // A bare name is looked up here, before the child changes its folder,
    // in the absolute folders of the search path only: the working folder
    // (a downloads folder, say) never supplies the program.
    if (!args.empty())
      plan.program = args[0].find('/') != std::string::npos
                         ? args[0]
                         : platform::find_program(args[0], current_search_path());
    plan.argv = platform::TExecStrings(args);
    // sudo is given as a path, and gets an empty environment when the run
    // has none.
    std::vector<std::string> entries = environment_entries(env, merge);
    if (sudo || !entries.empty()) plan.environment.emplace(std::move(entries));
    plan.folder = dir;
    plan.descriptors.emplace_back(in_r.get(), 0);
    if (separate) plan.descriptors.emplace_back(out_w.get(), 1);
    plan.descriptors.emplace_back(err_w.get(), 2);
    for (const TOwnedFd& fd : passed) plan.kept.push_back(fd.get());
    plan.on_failure = platform::EExecFailure::ef_report;
    // This thread waits for the process to its end: it may ask for the signal.
    if (end_with_program) plan.parent_death_signal = SIGKILL;

    {
      std::unique_lock lock(FMrew);
      Fstate = ERunAppState::runapp_running;
    }
    events.launch_settled.SetEvent();
    pid = platform::launch_child(plan);
    passed.clear();
    if (pid < 0) raise_os_error("vfork");

    in_r.close();
    out_w.close();
    err_w.close();
    started_notice();
    uint32_t timeout;
    {
      std::unique_lock lock(FMrew);
      Fpid = pid;
      timeout = Frun_timeout;
    }
    // Beyond about 49.7 days a limit means none.
    if (timeout >= 4294967000u) timeout = WAIT_INFINITE;
    size_t buffer_size = 65536;
    for (int fd : {out_r.get(), err_r.get()})
      if (fd >= 0) buffer_size = std::max<size_t>(buffer_size, std::max(0, ::fcntl(fd, F_GETPIPE_SZ)));
    Fbuffer.reset(new char[buffer_size]);
    Fbuffer_size = buffer_size;

    wait_for_end(pid, out_r.get(), err_r.get(), separate, out_pipe, err_pipe, timeout);

    // Everything the child wrote is in the pipes now: read it to the end.
    if (separate) drain_pipe(out_r.get(), out_pipe, false);
    drain_pipe(err_r.get(), err_pipe, separate);
  } catch (const std::exception& e) {
    launch_failed(e.what());
    // A process that can no longer be watched is not left running.
    if (pid > 0) ::kill(pid, SIGKILL);
  }

  events.stdin_closing.SetEvent();  // a write waiting for room gives up
  {
    std::lock_guard lock(FStdinLock);
    FStdInWriteHandle = -1;
    in_w.close();
  }
  out_r.close();
  err_r.close();
  if (pid > 0) {
    {
      // No signal may reach the id once it can be reused.
      std::unique_lock lock(FMrew);
      Fpid = 0;
    }
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      have_status = true;
      exit_code = status_to_exit_code(status);
    }
  }
  Fbuffer.reset();
  finish(have_status, exit_code);
}

void TRunApp::wait_for_end(pid_t pid, int out_fd, int err_fd, bool separate, TPipeOutput& out_pipe,
                           TPipeOutput& err_pipe, uint32_t timeout) {
  auto ws = create_wait_set();
  if (out_fd >= 0 && ws->add_read(out_fd, nullptr, true) < 0) raise_os_error("epoll_ctl");
  if (ws->add_read(err_fd, nullptr, true) < 0) raise_os_error("epoll_ctl");
  if (ws->add_proc_exit(pid, nullptr, true) < 0) raise_os_error("pidfd_open");
  // A cancel of the remote operation sets the kill event: the process is
  // killed then, not left to run to its end.
  const int kill_fd = started_events().kill->Handle();
  if (ws->add_read(kill_fd, nullptr, false) < 0) raise_os_error("epoll_ctl");

  TWaitEvent events[4];
  bool out_open = out_fd >= 0, err_open = true;
  for (;;) {
    const int n = ws->wait(events, 4, timeout);
    if (n < 0) return;  // the pipes are read and the process reaped as it ends
    if (n == 0) {
      set_reason(ERunAppTerminationReason::termreason_timedout);
      ::kill(pid, SIGKILL);
      return;
    }
    bool ended = false;
    for (int i = 0; i < n; ++i) {
      const TWaitEvent& ev = events[i];
      if (ev.filter == EWaitFilter::wf_proc_exit) {
        ended = true;
      } else if (ev.ident == kill_fd) {
        ::kill(pid, SIGKILL);
        ws->del_read(kill_fd);
      } else if (ev.ident == out_fd && out_open) {
        out_open = read_pipe(out_fd, out_pipe, false);
      } else if (ev.ident == err_fd && err_open) {
        err_open = read_pipe(err_fd, err_pipe, separate);
      }
    }
    if (ended) {
      ended_reason();
      return;
    }
  }
}

void TRunApp::glue_loop(pid_t pid) {
  {
    std::unique_lock lock(FMrew);
    Fpid = pid;
  }
  starting_notice();
  if (get(Flaunch_refused)) {
    finish(false, 0);
    return;
  }
  const uint32_t timeout = Getrun_timeout();
  try {
    auto ws = create_wait_set();
    started_notice();
    if (ws->add_proc_exit(pid, nullptr, true) == 0) {
      TWaitEvent ev;
      const int n = ws->wait(&ev, 1, timeout >= 4294967000u ? WAIT_INFINITE : timeout);
      if (n == 0) {
        set_reason(ERunAppTerminationReason::termreason_timedout);
        ws->signal_process(pid, SIGKILL);
      } else if (n > 0) {
        ended_reason();
      }
    }
  } catch (const std::exception& e) {
    report_failure(*this, e.what());
  }
  finish(false, 0);
}

}  // namespace runapp_detail

std::shared_ptr<IRunApp> create_run_app(const std::vector<std::string>& argv, const std::string& app_name,
                                        const std::string& current_dir) {
  return std::make_shared<runapp_detail::TRunApp>(argv, app_name, current_dir);
}

std::shared_ptr<IRunApp> create_run_app_cmdline(const std::string& cmd_line, const std::string& app_name,
                                                const std::string& current_dir) {
  return std::make_shared<runapp_detail::TRunApp>(split_command_line(cmd_line), app_name, current_dir);
}

void set_runapp_failure_hook(TRunAppFailureHook hook) {
  std::lock_guard lock(failure_hook_lock);
  failure_hook = std::move(hook);
}

}  // namespace zuv
