#include "core/os_runapp.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/exceptions.h"
#include "core/guarded_fields.h"
#include "core/utils_guid.h"
#include "core/os_runapp_finder.h"
#include "core/os_utils.h"
#include "core/platform/monotonic_clock.h"
#include "core/platform/process_launch.h"
#include "core/platform/wait_set.h"

namespace zuv {

namespace {

// A write to a pipe whose reader is gone must fail with EPIPE, not end the
// program.
struct TIgnoreSigpipe {
  TIgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }
} ignore_sigpipe;

std::mutex failure_hook_lock;
TRunAppFailureHook failure_hook;

void report_failure(IRunApp& app, const std::string& message) {
  TRunAppFailureHook hook;
  {
    std::lock_guard lock(failure_hook_lock);
    hook = failure_hook;
  }
  if (!hook) return;
  try {
    hook(app, message);
  } catch (...) {
  }
}

bool is_blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// A pipe end owned by the runner thread.
struct TFd {
  int fd = -1;
  TFd() = default;
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(TFd& read_end, TFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

// Vectors of zero-terminated strings for exec, made before the fork.
struct TCStringArray {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  void seal() {
    pointers.clear();
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

// What the child needs between fork and exec; everything is ready before the
// fork, so the child makes only system calls.
struct TChildPlan {
  int stdin_fd = -1;
  int stdout_fd = -1;  // -1: standard output is not redirected
  int stderr_fd = -1;
  const char* dir = nullptr;
  const char* program = nullptr;  // the file to execute; nullptr: none was found
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  bool use_execve = false;
};

// Moves a descriptor above the standard ones, so the three redirections
// cannot overwrite each other's sources.
int lift_fd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return moved < 0 ? fd : moved;
}

void redirect_fd(int from, int to) {
  if (from == to) {
    ::fcntl(to, F_SETFD, 0);  // keep it across exec
    return;
  }
  while (::dup2(from, to) < 0 && errno == EINTR) {
  }
}

// Decimal digits of `value` into `buf` (at least 12 bytes); returns the length.
size_t format_uint(char* buf, unsigned value) {
  char tmp[12];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

void write_all(int fd, const iovec* parts, int count) {
  while (::writev(fd, parts, count) < 0 && errno == EINTR) {
  }
}

// "    <kind>[<index>] = <text>\n" in one write.
void write_indexed_line(const char* kind, size_t index, const char* text, size_t length) {
  char number[12];
  const size_t digits = format_uint(number, static_cast<unsigned>(index));
  iovec parts[7] = {
      {const_cast<char*>("    "), 4},
      {const_cast<char*>(kind), std::strlen(kind)},
      {const_cast<char*>("["), 1},
      {number, digits},
      {const_cast<char*>("] = "), 4},
      {const_cast<char*>(text), length},
      {const_cast<char*>("\n"), 1},
  };
  write_all(2, parts, 7);
}

// Runs in the child, which shares the parent's memory until it executes: it
// makes system calls only, on data made before the child was created.
[[noreturn]] void exec_child(const TChildPlan& plan) {
  // No handler of the parent may run here: caught signals go back to their
  // default action, and so does SIGPIPE, which the parent ignores. Signals
  // that the parent's own parent chose to ignore stay ignored. Then nothing
  // stays blocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0) continue;
    if (sig == SIGPIPE || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
      ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  const int in = lift_fd(plan.stdin_fd);
  const int out = lift_fd(plan.stdout_fd);
  const int err = lift_fd(plan.stderr_fd);
  redirect_fd(in, 0);
  if (out >= 0) redirect_fd(out, 1);
  redirect_fd(err, 2);
  if (plan.dir) {
    // A folder that cannot be entered leaves the child in the runner's.
    [[maybe_unused]] const int ignored = ::chdir(plan.dir);
  }
  if (plan.argv[0] == nullptr || plan.program == nullptr) {
    errno = ENOENT;
  } else if (plan.use_execve) {
    ::execve(plan.program, plan.argv, plan.envp);
  } else {
    ::execv(plan.program, plan.argv);
  }

  // The failure report, one write per line.
  const int error = errno;
  char head[48] = "Exec error: errno = ";
  size_t length = std::strlen(head);
  length += format_uint(head + length, static_cast<unsigned>(error));
  head[length++] = '\n';
  while (::write(2, head, length) < 0 && errno == EINTR) {
  }
  for (size_t i = 0; plan.argv[i] != nullptr; ++i)
    write_indexed_line("arg", i, plan.argv[i], std::strlen(plan.argv[i]));
  // Environment entries by name only: their values may be secrets.
  for (size_t i = 0; plan.envp[i] != nullptr; ++i) {
    const char* entry = plan.envp[i];
    const char* eq = std::strchr(entry, '=');
    write_indexed_line("env", i, entry, eq ? static_cast<size_t>(eq - entry) : std::strlen(entry));
  }
  ::_exit(127);
}

// Creates the child the way posix_spawn does: sharing our memory until it
// executes (no copy of the page tables), with every signal blocked meanwhile
// so that none of our handlers runs in it.
pid_t spawn_child(const TChildPlan& plan) {
  sigset_t all, old;
  ::sigfillset(&all);
  ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &old, _NSIG / 8);
  const pid_t pid = ::vfork();
  if (pid == 0) exec_child(plan);
  const int error = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, _NSIG / 8);
  errno = error;
  return pid;
}

uint32_t status_to_exit_code(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 0;
}

// The cutting state of one output pipe, and what the sudo dialogue holds
// back of it.
struct TPipeOutput {
  TOutputState state;
  std::string held;  // output that ends with the beginning of the prompt
};

// --- sudo ------------------------------------------------------------------

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret) {
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// A secret that is wiped when it goes out of scope.
struct TSecret {
  std::string text;
  TSecret() = default;
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  ~TSecret() { wipe(text); }
};

// The process-wide finder of sudo, made by the first Setsudo(true).
std::mutex sudo_finder_lock;
std::shared_ptr<IBinary> sudo_finder;

// The path of sudo for a launch: the finder's, else a search of the absolute
// search-path folders, else the system's place (which fails to run when it
// is not there): never a bare name that the current folder could supply.
std::string sudo_path() {
  std::shared_ptr<IBinary> finder;
  {
    std::lock_guard lock(sudo_finder_lock);
    finder = sudo_finder;
  }
  std::string path = finder ? finder->fq_path() : std::string();
  if (path.empty()) path = platform::find_program("sudo");
  return path.empty() ? std::string("/usr/bin/sudo") : path;
}

// The search path as the process has it now (PATH), for a bare program name.
std::string current_search_path() {
  const char* path = std::getenv("PATH");
  return path ? std::string(path) : std::string();
}

// Whether `text` ends with the beginning of `prompt` (not all of it).
bool ends_with_prompt_start(std::string_view text, std::string_view prompt) {
  for (size_t n = std::min(text.size(), prompt.size() - 1); n > 0; --n)
    if (text.substr(text.size() - n) == prompt.substr(0, n)) return true;
  return false;
}

class TRunApp final : public IRunApp, public std::enable_shared_from_this<TRunApp>, private TGuardedFields {
public:
  TRunApp(std::vector<std::string> argv, std::string app_name, std::string current_dir)
      : Fapplication_name(std::move(app_name)), Fcurrent_dir(std::move(current_dir)), FArgs(std::move(argv)) {}
  ~TRunApp() override { wipe(Fsudo_pwd); }

  int64_t Getid() override { return get(Fid); }
  void Setid(int64_t Value) override { set(Fid, Value); }
  int64_t Gettag() override { return get(Ftag); }
  void Settag(int64_t Value) override { set(Ftag, Value); }

  std::string Getcommand_line() override {
    std::shared_lock lock(FMrew);
    return join_command_line(FArgs);
  }
  void Setcommand_line(const std::string& Value) override {
    auto args = split_command_line(Value);
    std::unique_lock lock(FMrew);
    if (Fstate == ERunAppState::runapp_ready) FArgs = std::move(args);
  }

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

  bool Getsudo() override { return get(FSudo); }
  void Setsudo(bool Value) override {
    std::unique_lock lock(FMrew);
    if (Value == FSudo) return;
    if (!Value) {
      FSudo = false;
      return;
    }
    std::unique_lock finder_lock(sudo_finder_lock);
    if (!sudo_finder) {
      auto finder = create_binary("sudo");
      finder->add_search(Tknown_folder::KF_SEARCH_PATH, std::vector<std::string>{});
      // sudo takes "-version" for -v -e ...; -V prints its version.
      finder->Setversion_cmdline("-V");
      if (!finder->available()) {
        finder_lock.unlock();
        lock.unlock();
        throw ESudoNotAvailable("sudo not available");
      }
      sudo_finder = finder;
    }
    FSudo = true;
  }
  std::string Getsudo_password() override { return get(Fsudo_pwd); }
  void Setsudo_password(const std::string& Value) override {
    std::unique_lock lock(FMrew);
    wipe(Fsudo_pwd);
    Fsudo_pwd = Value;
  }
  std::string Getsudo_username() override { return get(Fsudo_usr); }
  void Setsudo_username(const std::string& Value) override { set(Fsudo_usr, Value); }
  esudo_step Getsudo_step() override { return get(Fsudo_step); }
  int32_t Getsudo_try() override { return get(Fsudo_try); }
  std::string Getsudo_prompt() override { return get(Fsudo_prompt); }

  void WaitAppStop(int64_t& senderid, int64_t& sendertag, ERunAppTerminationReason& reason,
                   uint32_t& exit_code) override {
    FAppStop.WaitFor(WAIT_INFINITE);
    std::shared_lock lock(FMrew);
    senderid = Fid;
    sendertag = Ftag;
    reason = Fterm_reason;
    exit_code = Fexit_Code;
  }

  bool write_stdin(std::string_view data) override {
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
      pollfd fds[2] = {{FStdInWriteHandle, POLLOUT, 0}, {FStdinClosing.Handle(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
      if (fds[1].revents != 0) return false;
    }
    return true;
  }

  bool run(bool Async) override {
    {
      std::unique_lock lock(FMrew);
      if (Fstate == ERunAppState::runapp_initrun || Fstate == ERunAppState::runapp_running) return true;
      if (Fstate != ERunAppState::runapp_ready) return false;
      Fstate = ERunAppState::runapp_initrun;
    }
    if (!start_thread([](TRunApp& self) { self.run_loop(); })) return false;
    if (Async) return true;
    while (FFinished.WaitFor(10000) != TWaitResult::wrSignaled) {
    }
    return succeeded();
  }

  bool glue(uint32_t aPID, bool Async) override {
    {
      std::unique_lock lock(FMrew);
      if (Fstate == ERunAppState::runapp_initrun || Fstate == ERunAppState::runapp_running) return true;
      if (Fstate != ERunAppState::runapp_ready) return false;
      Fstate = ERunAppState::runapp_initrun;
    }
    const pid_t pid = static_cast<pid_t>(aPID);
    if (!start_thread([pid](TRunApp& self) { self.glue_loop(pid); })) return false;
    if (Async) return true;
    FFinished.WaitFor(WAIT_INFINITE);
    return succeeded();
  }

  bool reset(bool reset_env) override {
    std::unique_lock lock(FMrew);
    if (Fstate != ERunAppState::runapp_terminated && Fstate != ERunAppState::runapp_error) return false;
    Fstate = ERunAppState::runapp_ready;
    ++Fgeneration;
    Fpid = 0;
    FKill->ResetEvent();
    FFinished.ResetEvent();
    FAppStop.ResetEvent();
    Fterm_reason = ERunAppTerminationReason::termreason_none;
    Fexit_Code = 0;
    Fkill_code_given = false;
    Fhave_progress = false;
    Fprogress = 0;
    FStdoutRec.clear();
    FStderrRec.clear();
    Fsudo_step = esudo_step::ss_none;
    Fsudo_try = 0;
    if (reset_env) Fenv.clear();
    return true;
  }

  bool GenerateCtrlBreak() override { return send_signal(SIGQUIT); }
  bool GenerateCtrlC() override { return send_signal(SIGINT); }
  bool suspend_process() override { return send_signal(SIGSTOP); }
  bool resume_process() override { return send_signal(SIGCONT); }

  bool kill(uint32_t aExit_code) override {
    // The process is reaped only after its id was cleared under this lock, so
    // the id cannot belong to another process yet.
    // Between the start and the moment the process id is known the kill
    // event is enough: the wait loop kills the process as soon as it watches it.
    std::unique_lock lock(FMrew);
    if (Fstate != ERunAppState::runapp_running) return false;
    Fexit_Code = aExit_code;
    Fkill_code_given = true;
    FKill->SetEvent();
    return Fpid == 0 || ::kill(Fpid, SIGKILL) == 0;
  }

  bool schedule_kill(uint32_t aDelay, TAppShutdownProc acompletion, uint32_t aExit_code) override {
    const ERunAppState state = getstate();
    if (state == ERunAppState::runapp_initrun || state == ERunAppState::runapp_running) {
      auto self = shared_from_this();
      try {
        std::thread([self, aDelay, acompletion, aExit_code] {
          self->kill_after(aDelay, acompletion, aExit_code);
        }).detach();
        return true;
      } catch (const std::system_error&) {
        // No thread: answered like a run that cannot be killed.
      }
    }
    if (acompletion) acompletion(shared_from_this(), 0);
    return false;
  }

  int32_t register_sinks(std::shared_ptr<IAppStdHandleSink> line_sink,
                         std::shared_ptr<IAppStartStopSink> start_stop_sink,
                         std::shared_ptr<IRemoteOperationPerformer> remote_op,
                         std::shared_ptr<IRootCallback> root_callback) override {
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
    if (remote_op) remote_op->SetCancelEvent(FKill);
    return (line_sink ? 1 : 0) + (start_stop_sink ? 1 : 0) + (remote_op ? 1 : 0) + (root_callback ? 1 : 0);
  }

  std::shared_ptr<IAppStartStopSink> register_startstop_sink(std::shared_ptr<IAppStartStopSink> asink) override {
    std::unique_lock lock(FMrew);
    std::swap(FStartStopSink, asink);
    return asink;
  }

  bool clear_sinks() override {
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

  void clear_stdout_rec() override {
    std::unique_lock lock(FMrew);
    FStdoutRec.clear();
  }
  void clear_stderr_rec() override {
    std::unique_lock lock(FMrew);
    FStderrRec.clear();
  }

  int32_t add_environment(const std::string& key, const std::string& value) override {
    std::unique_lock lock(FMrew);
    Fenv[key] = value;
    return static_cast<int32_t>(Fenv.size());
  }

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

  bool succeeded() {
    std::shared_lock lock(FMrew);
    return Fterm_reason == ERunAppTerminationReason::termreason_exited && Fexit_Code == 0;
  }

  bool send_signal(int sig) {
    std::shared_lock lock(FMrew);
    if (Fstate != ERunAppState::runapp_running || Fpid == 0) return false;
    return ::kill(Fpid, sig) == 0;
  }

  // Starts the runner thread, which holds its own reference to the run. When
  // no thread can be made the run ends at once, as a launch that failed.
  template <class Body>
  bool start_thread(Body body) {
    auto self = shared_from_this();
    try {
      std::thread([self, body] { body(*self); }).detach();
      return true;
    } catch (const std::system_error& e) {
      report_failure(*this, e.what());
      finish(false, 0);
      return false;
    }
  }

  void kill_after(uint32_t delay, const TAppShutdownProc& completion, uint32_t exit_code) {
    auto self = shared_from_this();
    // The count-down also runs while the run is still starting, so a kill
    // scheduled right after an asynchronous run is not lost.
    for (;;) {
      const ERunAppState state = getstate();
      if (delay == 0 ||
          (state != ERunAppState::runapp_running && state != ERunAppState::runapp_initrun))
        break;
      const uint32_t step = std::min<uint32_t>(delay, 100);
      platform::sleep_milliseconds(step);
      delay -= step;
    }
    // A run still starting when the time is up is killed once it runs.
    while (getstate() == ERunAppState::runapp_initrun) platform::sleep_milliseconds(10);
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

  // --- notices -------------------------------------------------------------

  template <class Call>
  void notify(Call call) {
    try {
      call();
    } catch (const std::exception& e) {
      report_failure(*this, e.what());
    } catch (...) {
      report_failure(*this, "unknown exception in a sink");
    }
  }

  void starting_notice() {
    std::shared_ptr<IAppStartStopSink> sink;
    std::shared_ptr<IRemoteOperationPerformer> remote;
    {
      std::unique_lock lock(FMrew);
      sink = FStartStopSink;
      remote = FRemoteOp;
    }
    auto self = shared_from_this();
    if (sink) notify([&] { sink->app_starting(self); });
    if (remote) notify([&] { remote->start_op(0, 0); });
  }

  void started_notice() {
    std::shared_ptr<IAppStartStopSink> sink = get(FStartStopSink);
    auto self = shared_from_this();
    if (sink) notify([&] { sink->app_started(self); });
  }

  // The end of every run, whatever happened: terminated state, finished event,
  // stop notice, app-stop event. `have_status` tells whether `exit_code` is
  // the process's own.
  void finish(bool have_status, uint32_t exit_code) {
    std::shared_ptr<IAppStdHandleSink> line;
    std::shared_ptr<IAppStartStopSink> start_stop;
    std::shared_ptr<IRemoteOperationPerformer> remote;
    uint64_t generation;
    uint32_t final_code;
    {
      std::unique_lock lock(FMrew);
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
    FFinished.SetEvent();
    auto self = shared_from_this();
    if (start_stop) notify([&] { start_stop->app_stopped(self); });
    if (remote) notify([&] { remote->stop_op(final_code); });
    std::unique_lock lock(FMrew);
    // A reset during the stop notice belongs to the next run.
    if (generation == Fgeneration) FAppStop.SetEvent();
  }

  // --- output --------------------------------------------------------------

  void progress_found(float percent) {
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

  void deliver(const TLineViews& lines, bool is_stderr) {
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

  // Progress, cutting and delivery of one chunk of output.
  void hand_out(TPipeOutput& pipe, std::string_view chunk, bool is_stderr) {
    float percent;
    if (parse_progress(chunk, percent)) progress_found(percent);
    cut_output(pipe.state, chunk, Flines);
    deliver(Flines, is_stderr);
  }

  // Reads what the pipe holds, one delivery per read, until it is empty or at
  // its end, or `budget` bytes were read. Returns false at the end of the pipe.
  bool read_pipe(int fd, TPipeOutput& pipe, bool is_stderr, size_t budget = SIZE_MAX) {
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

  // After the process's end its output is whatever the pipe holds: at most
  // the pipe's size. More would come from a process it left behind, which
  // is not waited for.
  void drain_pipe(int fd, TPipeOutput& pipe, bool is_stderr) {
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

  // --- password dialogue with sudo -------------------------------------------

  // One read of a sudo run's output while the dialogue is open (or with output
  // held back from before). A read that shows the prompt is answered and
  // dropped; output that ends with the beginning of the prompt waits for the
  // next read; the first other output ends the dialogue and goes on.
  void sudo_dialogue(TPipeOutput& pipe, std::string_view chunk, bool is_stderr) {
    std::string text;
    text.reserve(pipe.held.size() + chunk.size());
    text.append(pipe.held).append(chunk);
    pipe.held.clear();
    if (Fsudo_dialogue) {
      if (text.find(Fdialogue_prompt) != std::string::npos) {
        answer_prompt();
        return;
      }
      if (ends_with_prompt_start(text, Fdialogue_prompt)) {
        pipe.held.swap(text);
        return;
      }
      end_dialogue(text.find("sudo") != std::string::npos ? esudo_step::ss_sudo_failed
                                                          : esudo_step::ss_sudo_success);
    }
    hand_out(pipe, text, is_stderr);
  }

  void end_dialogue(esudo_step step, int32_t attempt = -1) {
    Fsudo_dialogue = false;
    std::unique_lock lock(FMrew);
    Fsudo_step = step;
    if (attempt >= 0) Fsudo_try = attempt;
  }

  void sudo_failed(int32_t attempt) {
    end_dialogue(esudo_step::ss_sudo_failed, attempt);
    GenerateCtrlBreak();
  }

  // Writes the password (the password source's answer, else the stored one)
  // to sudo. Every copy of it is wiped.
  void answer_prompt() {
    std::shared_ptr<IRootCallback> callback;
    int32_t attempt;
    TSecret password;
    // Room for the source's answer, so that setting it does not leave the
    // stored password behind in a freed buffer.
    password.text.reserve(128);
    {
      std::unique_lock lock(FMrew);
      attempt = ++Fsudo_try;
      callback = FSudoCB;
      password.text.append(Fsudo_pwd);
    }
    try {
      if (callback) {
        callback->ask_password(attempt, password.text);
      } else if (attempt >= 2) {
        sudo_failed(attempt);
        return;
      }
      TSecret line;
      line.text.reserve(password.text.size() + 1);
      line.text.append(password.text).push_back('\r');
      {
        // Only what was written is wiped: a source may answer anew next time.
        std::unique_lock lock(FMrew);
        wipe(Fsudo_pwd);
      }
      if (!write_stdin(line.text)) throw EZuvException("the password could not be written");
    } catch (...) {
      sudo_failed(INT32_MAX);
    }
  }

  // --- launch --------------------------------------------------------------

  void set_reason(ERunAppTerminationReason reason) {
    std::unique_lock lock(FMrew);
    if (Fterm_reason == ERunAppTerminationReason::termreason_none) Fterm_reason = reason;
  }

  void ended_reason() {
    set_reason(FKill->IsSet() ? ERunAppTerminationReason::termreason_killed
                             : ERunAppTerminationReason::termreason_exited);
  }

  void build_vectors(const std::vector<std::string>& args, const TRunAppEnvironment& env, bool merge,
                     TCStringArray& argv, TCStringArray& envp) {
    argv.strings = args;
    argv.seal();
    std::vector<std::string> own_keys;
    for (const auto& [key, value] : env) {
      size_t b = 0, e = key.size();
      while (b < e && is_blank(key[b])) ++b;
      while (e > b && is_blank(key[e - 1])) --e;
      if (b == e) continue;
      own_keys.push_back(key.substr(b, e - b));
      envp.strings.push_back(own_keys.back() + "=" + value);
    }
    if (merge) {
      for (const auto& [key, value] : get_environment()->Items())
        if (std::find(own_keys.begin(), own_keys.end(), key) == own_keys.end())
          envp.strings.push_back(key + "=" + value);
    }
    envp.seal();
  }

  void run_loop() {
    starting_notice();

    std::vector<std::string> args;
    TRunAppEnvironment env;
    bool merge, separate, sudo;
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
    }

    TFd in_r, in_w, out_r, out_w, err_r, err_w;
    pid_t pid = -1;
    bool have_status = false;
    uint32_t exit_code = 0;
    try {
      if (!make_pipe(in_r, in_w) || (separate && !make_pipe(out_r, out_w)) || !make_pipe(err_r, err_w)) {
        report_failure(*this, os_error_message("pipe2", errno));
        finish(false, 0);
        return;
      }
      for (int fd : {out_r.fd, err_r.fd})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);
      {
        std::lock_guard lock(FStdinLock);
        FStdinClosing.ResetEvent();
        FStdInWriteHandle = in_w.fd;
      }

      Fsudo_dialogue = false;
      std::string prompt;
      if (sudo) {
        prompt = new_guid_text();
        args = sudo_argv(args, sudo_path(), sudo_user, prompt);
        Fdialogue_prompt = prompt;
        Fsudo_dialogue = true;
      }
      {
        std::unique_lock lock(FMrew);
        Fsudo_step = sudo ? esudo_step::ss_enter_password : esudo_step::ss_none;
        Fsudo_try = 0;
        if (sudo) Fsudo_prompt = prompt;
      }

      TCStringArray argv, envp;
      build_vectors(args, env, merge, argv, envp);
      TChildPlan plan;
      plan.stdin_fd = in_r.fd;
      plan.stdout_fd = separate ? out_w.fd : -1;
      plan.stderr_fd = err_w.fd;
      plan.dir = dir.empty() ? nullptr : dir.c_str();
      // A bare name is looked up here, before the child changes its folder,
      // in the absolute folders of the search path only: the working folder
      // (a downloads folder, say) never supplies the program.
      std::string program;
      if (!args.empty())
        program = args[0].find('/') != std::string::npos ? args[0]
                                                         : platform::find_program(args[0], current_search_path());
      plan.program = program.empty() ? nullptr : program.c_str();
      plan.argv = argv.pointers.data();
      plan.envp = envp.pointers.data();
      // sudo is given as a path, and gets an empty environment when the run
      // has none.
      plan.use_execve = sudo || !envp.strings.empty();

      {
        std::unique_lock lock(FMrew);
        Fstate = ERunAppState::runapp_running;
      }
      pid = spawn_child(plan);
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
      for (int fd : {out_r.fd, err_r.fd})
        if (fd >= 0) buffer_size = std::max<size_t>(buffer_size, std::max(0, ::fcntl(fd, F_GETPIPE_SZ)));
      Fbuffer.reset(new char[buffer_size]);
      Fbuffer_size = buffer_size;

      wait_for_end(pid, out_r.fd, err_r.fd, separate, out_pipe, err_pipe, timeout);

      // Everything the child wrote is in the pipes now: read it to the end.
      if (separate) drain_pipe(out_r.fd, out_pipe, false);
      drain_pipe(err_r.fd, err_pipe, separate);
    } catch (const std::exception& e) {
      report_failure(*this, e.what());
      // A process that can no longer be watched is not left running.
      if (pid > 0) ::kill(pid, SIGKILL);
    }

    FStdinClosing.SetEvent();  // a write waiting for room gives up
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

  void wait_for_end(pid_t pid, int out_fd, int err_fd, bool separate, TPipeOutput& out_pipe,
                    TPipeOutput& err_pipe, uint32_t timeout) {
    auto ws = create_wait_set();
    if (out_fd >= 0 && ws->add_read(out_fd, nullptr, true) < 0) raise_os_error("epoll_ctl");
    if (ws->add_read(err_fd, nullptr, true) < 0) raise_os_error("epoll_ctl");
    if (ws->add_proc_exit(pid, nullptr, true) < 0) raise_os_error("pidfd_open");
    // A cancel of the remote operation sets the kill event: the process is
    // killed then, not left to run to its end.
    const int kill_fd = FKill->Handle();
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

  void glue_loop(pid_t pid) {
    {
      std::unique_lock lock(FMrew);
      Fpid = pid;
    }
    starting_notice();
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
  uint32_t Frun_timeout = WAIT_INFINITE;
  pid_t Fpid = 0;
  // Shared with a remote operation as its cancel event.
  std::shared_ptr<TEvent> FKill = std::make_shared<TEvent>(true);
  ERunAppTerminationReason Fterm_reason = ERunAppTerminationReason::termreason_none;
  TEvent FFinished{true};
  TEvent FAppStop{true};
  uint32_t Fexit_Code = 0;
  bool Fkill_code_given = false;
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
  TEvent FStdinClosing{true};

  // Runner-thread state.
  std::unique_ptr<char[]> Fbuffer;
  size_t Fbuffer_size = 0;
  TLineViews Flines;
  bool Fsudo_dialogue = false;  // the password dialogue of this launch is open
  std::string Fdialogue_prompt;
};

}  // namespace

std::shared_ptr<IRunApp> create_run_app(const std::vector<std::string>& argv, const std::string& app_name,
                                        const std::string& current_dir) {
  return std::make_shared<TRunApp>(argv, app_name, current_dir);
}

std::shared_ptr<IRunApp> create_run_app_cmdline(const std::string& cmd_line, const std::string& app_name,
                                                const std::string& current_dir) {
  return std::make_shared<TRunApp>(split_command_line(cmd_line), app_name, current_dir);
}

std::vector<std::string> sudo_argv(const std::vector<std::string>& args, const std::string& sudo_path,
                                   const std::string& user, const std::string& prompt) {
  // Only a "sudo" written as the program itself stands for sudo; any later
  // argument of that text belongs to the command.
  const bool sudo_first = !args.empty() && args.front() == "sudo";
  std::vector<std::string> out{sudo_path};
  if (!user.empty()) out.insert(out.end(), {"-u", user});
  out.insert(out.end(), {"-k", "-S", "-p", prompt});
  const auto command = args.begin() + (sudo_first ? 1 : 0);
  if (command != args.end()) {
    // Nothing of the command can be read as an option of sudo.
    out.emplace_back("--");
    out.insert(out.end(), command, args.end());
  }
  return out;
}

void set_runapp_failure_hook(TRunAppFailureHook hook) {
  std::lock_guard lock(failure_hook_lock);
  failure_hook = std::move(hook);
}

std::string join_command_line(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    const std::string& a = args[i];
    if (!a.empty() && a.find_first_of("\t \"*?<>|") == std::string::npos) {
      out += a;
      continue;
    }
    // Between quotes a quote is written \", and the backslashes right before
    // a quote (or before the closing one) are doubled, so that splitting
    // gives the argument back.
    out += '"';
    size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
      } else {
        if (c == '"') out.append(backslashes + 1, '\\');
        backslashes = 0;
      }
      out += c;
    }
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

namespace {

// The inside of a piece enclosed in quotes: 2n backslashes before a quote
// stand for n of them, 2n+1 for n and a literal quote; a doubled quote ""
// is one quote; other backslashes are themselves.
std::string unquote_piece(std::string_view inner) {
  std::string out;
  size_t i = 0;
  while (i < inner.size()) {
    if (inner[i] == '\\') {
      size_t n = 0;
      while (i < inner.size() && inner[i] == '\\') ++n, ++i;
      if (i == inner.size() || inner[i] == '"') {
        // Before a quote, or before the closing one.
        out.append(n / 2, '\\');
        if (n % 2 == 1 && i < inner.size()) {
          out += '"';
          ++i;
        } else if (n % 2 == 1) {
          out += '\\';
        }
      } else {
        out.append(n, '\\');
      }
    } else if (inner[i] == '"') {
      out += '"';
      i += i + 1 < inner.size() && inner[i + 1] == '"' ? 2 : 1;
    } else {
      out += inner[i++];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view cmd_line) {
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  size_t backslashes = 0;  // the backslashes right before this character, within quotes
  for (size_t i = 0; i < cmd_line.size(); ++i) {
    const char c = cmd_line[i];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (backslashes % 2 == 1) {
        // An escaped quote: no end of the quotes.
      } else if (i + 1 < cmd_line.size() && cmd_line[i + 1] == '"') {
        // A doubled quote inside quotes stands for one.
        current += c;
        ++i;
      } else {
        quoted = false;
      }
    }
    backslashes = quoted && c == '\\' ? backslashes + 1 : 0;
    if (!quoted && (c == ' ' || c == '\t')) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  for (auto& piece : pieces) {
    if (piece.size() < 2 || piece.front() != '"' || piece.back() != '"') continue;
    piece = unquote_piece(std::string_view(piece).substr(1, piece.size() - 2));
  }
  return pieces;
}

bool parse_progress(std::string_view chunk, float& percent) {
  const size_t sign = chunk.find('%');
  if (sign == std::string_view::npos || sign == 0) return false;
  size_t i = sign - 1;
  while (i > 0 && (chunk[i] == ' ' || chunk[i] == '\t')) --i;
  std::string digits;  // collected backwards
  bool have_point = false;
  for (;;) {
    const char c = chunk[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' || c == ',') {
      if (!have_point) digits += '.';
      have_point = true;
    } else {
      break;
    }
    if (i == 0) break;
    --i;
  }
  std::reverse(digits.begin(), digits.end());
  double value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return false;
  percent = static_cast<float>(value);
  return true;
}

namespace {

// Bit i set when p[i] is a CR or an LF, for the 64 bytes at p.
uint64_t line_break_mask64(const char* p) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    mask |= static_cast<uint64_t>(bits) << (16 * i);
  }
  return mask;
}

// The same for the `n` (< 64) bytes at p.
uint64_t line_break_mask_short(const char* p, size_t n) {
  uint64_t mask = 0;
  for (size_t i = 0; i < n; ++i)
    if (p[i] == '\n' || p[i] == '\r') mask |= uint64_t{1} << i;
  return mask;
}

}  // namespace

void cut_output(TOutputState& state, std::string_view chunk, TLineViews& lines) {
  lines.clear();
  if (!chunk.empty() && !state.split) {
    lines.push_back(chunk);
    return;
  }
  const char* const end = chunk.data() + chunk.size();
  const char* start = chunk.data();
  // The terminators of a block are found at once, then taken one by one.
  for (const char* block = chunk.data(); block < end; block += 64) {
    const size_t n = static_cast<size_t>(end - block);
    uint64_t mask = n >= 64 ? line_break_mask64(block) : line_break_mask_short(block, n);
    for (; mask != 0; mask &= mask - 1) {
      const char* brk = block + __builtin_ctzll(mask);
      if (brk < start) continue;  // the second byte of a pair
      const char* stop = brk + 1;
      // LF CR and CR LF are one terminator when both bytes are in this chunk.
      if (stop < end && *stop != *brk && (*stop == '\n' || *stop == '\r')) ++stop;
      if (state.pending.empty()) {
        lines.emplace_back(start, static_cast<size_t>(stop - start));
      } else {
        // Only the first line of a chunk can continue a partial line.
        state.pending.append(start, stop);
        state.joined = std::move(state.pending);
        state.pending.clear();
        lines.emplace_back(state.joined);
      }
      start = stop;
    }
  }
  state.pending.append(start, end);
  if (state.flush && state.split && !state.pending.empty()) {
    state.last = std::move(state.pending);
    state.pending.clear();
    lines.emplace_back(state.last);
  }
}

}  // namespace zuv
