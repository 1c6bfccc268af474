/*
 * Starts programs by fork and exec that live on without the caller, and lets the caller watch them
 * by polling. start_detached forks a child that shares one mapped word with the parent: 0 at
 * first, 1 when the exec is about to happen, another value once it has failed. TRunWait combines
 * that word with waitid, or uses a process descriptor for a foreign process, and change_state
 * records the result, collects the last piped output and tells the receiver. The relaunch and
 * install functions fork helpers of their own and hand out no wait object.
 */
#include "core/os_runapp_detached.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/exceptions.h"
#include "core/main_thread_dispatcher.h"
#include "core/os_runapp.h"
#include "core/os_utils_shell.h"
#include "core/platform/monotonic_clock.h"
#include "core/platform/proc_info.h"
#include "core/platform/process_launch.h"
#include "core/platform/wait_set.h"
#include "core/utils_highres_time.h"

namespace zuv {

namespace {

// Zero-terminated copies of an argument list, made before a fork.
struct TArgv {
  // The pointers lead into these strings, and a short string keeps its text inside the object
  // itself, so neither the vector nor a copy of this struct may replace them while the pointers
  // are in use.
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  explicit TArgv(std::vector<std::string> args) : strings(std::move(args)) {
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  char* const* get() { return pointers.data(); }
};

// In a new child, before exec: its own session, default SIGPIPE, no blocked
// signal (the parent ignores SIGPIPE and its threads may block signals).
void detach_child() {
  ::setsid();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void redirect(int from, int to) {
  while (::dup2(from, to) < 0 && errno == EINTR) {
  }
}

void sleep_in_child(uint32_t ms) {
  // 1500 ms gives 1 s and 500 * 1000000 = 500000000 ns. nanosleep writes the time left back, so an
  // interrupted sleep goes on instead of starting over.
  struct timespec left {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) < 0 && errno == EINTR) {
  }
}

bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Sets its event when the last copy of the task that holds it is gone, run
// or dropped.
struct TDoneSignal {
  std::shared_ptr<TEvent> event = std::make_shared<TEvent>(true);
  ~TDoneSignal() { event->SetEvent(); }
};

// Polling drives the state: it changes only when has_ended runs, from wait, is_running or the
// watcher thread.
class TRunWait final : public IRunWait, public std::enable_shared_from_this<TRunWait> {
public:
  // A child of this process.
  TRunWait(pid_t pid, int32_t* status_word, std::string cmdline, std::string folder, int stdout_fd, int stderr_fd,
           bool elevated)
      : FHProcess(pid),
        Fis_child(true),
        Fcommand_line(std::move(cmdline)),
        Fworking_folder(std::move(folder)),
        Fstdout_file(stdout_fd),
        Fstderr_file(stderr_fd),
        Fshared_mem(status_word),
        Felevated(elevated) {}

  // A start that failed before any process: the error code and its text.
  TRunWait(int error_code, std::string cmdline, std::string folder, bool elevated)
      : FExit_code(static_cast<uint32_t>(error_code)),
        Fcommand_line(std::move(cmdline)),
        Fworking_folder(std::move(folder)),
        Fstderr_data(errno_text(error_code)),
        Felevated(elevated),
        Fstate(eProcessTermState::ptsError) {}

  // A process that is not a child: watched through its process descriptor.
  explicit TRunWait(pid_t pid) : FHProcess(pid) {
    Fpidfd = process_descriptor_open(pid);  // ESRCH for no process at all
    Fpidfd_error = Fpidfd < 0 ? errno : 0;
  }

  ~TRunWait() override {
    // poll_child leaves an ended child waitable, so it has to be reaped here or it would stay a
    // zombie. The program itself is not stopped when the last reference goes.
    if (Fis_child && FHProcess > 0) platform::reap_in_background(FHProcess);
    if (Fshared_mem) ::munmap(Fshared_mem, sizeof(int32_t));
    close_fd(Fstderr_file);
    close_fd(Fstdout_file);
    close_fd(Fpidfd);
  }

  uint32_t exit_code() override {
    std::lock_guard lock(FSync);
    return FExit_code;
  }
  eProcessTermState state() override {
    std::lock_guard lock(FSync);
    return Fstate;
  }
  bool elevated() override { return Felevated; }
  int32_t pid() override { return FHProcess; }
  std::string command_line() override {
    std::lock_guard lock(FSync);
    return Fcommand_line;
  }
  std::string working_folder() override {
    std::lock_guard lock(FSync);
    return Fworking_folder;
  }
  bool killed() override { return false; }

  bool is_running() override {
    if (state() != eProcessTermState::ptsRunning) return false;
    return wait(0, nullptr) == TWaitResult::wrTimeout;
  }

  // Polls at least once, even with a timeout of 0. Between polls it calls idle, which then sets
  // the pace, or sleeps: 5 ms for a timeout of 5, 20 ms for one of 1000.
  TWaitResult wait(uint32_t timeout_ms, const TRunWaitIdle& idle) override {
    const uint32_t pause = std::min<uint32_t>(timeout_ms, 20);
    THRTimeout limit;
    limit.Start(timeout_ms);
    do {
      if (has_ended()) {
        const int32_t word = status_word();
        return word != 0 && word != 1 ? TWaitResult::wrError : TWaitResult::wrSignaled;
      }
      if (idle)
        idle();
      else
        platform::sleep_milliseconds(pause);
    } while (!limit.Expired());
    return TWaitResult::wrTimeout;
  }

  bool terminate() override {
    std::lock_guard lock(FSync);
    if (Fstate != eProcessTermState::ptsRunning && Fstate != eProcessTermState::ptsStopped) return false;
    if (!Fis_child || FHProcess <= 0) return false;
    // Through a process descriptor, so a reused id is never hit.
    const int fd = process_descriptor_open(FHProcess);
    if (fd < 0) return false;
    const bool sent = process_descriptor_signal(fd, SIGTERM) == 0;
    ::close(fd);
    return sent;
  }

  // Replaces the receiver, or removes it when null. The first non-null one starts a single watcher
  // thread; a later one reuses it, because change_state reads the receiver at the moment of the
  // change.
  void SetCompletionEvent(std::shared_ptr<IRunTerminationEvent> receiver) override {
    std::lock_guard lock(FSync);
    if (receiver != Fterm_event) Fterm_event = receiver;
    if (!receiver || Fthread_started) return;
    auto self = shared_from_this();
    try {
      // The thread owns a reference, so the object, its pipes and its mapping last until the
      // process has ended, even if the caller drops its own.
      std::thread([self] {
        while (!self->has_ended()) platform::sleep_milliseconds(50);
      }).detach();
      Fthread_started = true;
    } catch (const std::system_error&) {
      // No thread: the receiver is told by the caller's own polls.
    }
  }

  bool read_stdout(std::string& value) override { return read_output(value, false); }
  bool read_stderr(std::string& value) override { return read_output(value, true); }

private:
  // Without a mapping the answer is 1, as after a normal exec, so a foreign process is judged by
  // its descriptor alone.
  int32_t status_word() const { return Fshared_mem ? __atomic_load_n(Fshared_mem, __ATOMIC_ACQUIRE) : 1; }

  // Gives the whole output gathered so far, not just the new part. False with an empty value means
  // the stream was not captured.
  bool read_output(std::string& value, bool is_stderr) {
    value.clear();
    std::lock_guard lock(FSync);
    if ((is_stderr ? Fstderr_file : Fstdout_file) < 0) return false;
    drain_pipes(1);
    value = is_stderr ? Fstderr_data : Fstdout_data;
    return true;
  }

  // Under FSync; only while running.
  void drain_pipes(int tries) {
    if (Fstate != eProcessTermState::ptsRunning) return;
    drain_one(Fstdout_file, Fstdout_data, tries);
    drain_one(Fstderr_file, Fstderr_data, tries);
  }

  // Reads once what FIONREAD reports, so the read does not have to wait. When nothing is there it
  // sleeps 1 ms and looks again, up to `tries` looks: with 1 it sleeps once and returns.
  static void drain_one(int fd, std::string& data, int tries) {
    if (fd < 0) return;
    for (int done = 0;;) {
      int available = 0;
      if (::ioctl(fd, FIONREAD, &available) < 0) return;
      if (available > 0) {
        std::string chunk(static_cast<size_t>(available), '\0');
        ssize_t n;
        do {
          n = ::read(fd, chunk.data(), chunk.size());
        } while (n < 0 && errno == EINTR);
        if (n > 0) data.append(chunk.data(), static_cast<size_t>(n));
        return;
      }
      platform::sleep_milliseconds(1);
      if (++done >= std::max(tries, 1)) return;
    }
  }

  bool change_state(eProcessTermState new_state, uint32_t code) {
    std::shared_ptr<IRunTerminationEvent> receiver;
    bool changed;
    {
      std::lock_guard lock(FSync);
      changed = new_state != Fstate;
      // Must come before Fstate is set, since drain_pipes does nothing in any other state; this
      // picks up what the process wrote just before it ended.
      if (changed && Fstate == eProcessTermState::ptsRunning) drain_pipes(1);
      Fstate = new_state;
      FExit_code = code;
      receiver = Fterm_event;
    }
    // Called after the lock is released: tell may wait for the main thread, and a receiver there
    // that asks for state() would otherwise wait for FSync forever.
    if (changed && receiver) tell(receiver);
    return changed;
  }

  void tell(const std::shared_ptr<IRunTerminationEvent>& receiver) {
    auto self = shared_from_this();
    try {
      const auto dispatcher = receiver->use_main_thread() ? main_thread_dispatcher() : nullptr;
      // On the initial thread the receiver is called directly; posting and then waiting would make
      // that thread wait for itself.
      if (!dispatcher || platform::on_initial_thread()) {
        receiver->run_terminated(self);
        return;
      }
      auto done = std::make_shared<TDoneSignal>();
      auto event = done->event;
      dispatcher->post([receiver, self, done] {
        try {
          receiver->run_terminated(self);
        } catch (...) {
        }
      });
      // Drops the local copy, so that the task holds the last one. Otherwise the signal would live
      // as long as this function and the wait below would not end.
      done.reset();
      event->WaitFor(WAIT_INFINITE);
    } catch (...) {
      // A receiver that raises changes nothing of the run.
    }
  }

  bool has_ended() {
    {
      std::lock_guard lock(FSync);
      if (Fstate != eProcessTermState::ptsRunning && Fstate != eProcessTermState::ptsStopped) return true;
    }
    if (FHProcess == 0) {
      change_state(eProcessTermState::ptsInvalid, 0);
      return true;
    }
    // A child that has not come to its exec yet is polled all the same: it
    // may have been killed before it got there.
    const int32_t word = status_word();
    if (word != 0 && word != 1) {
      change_state(eProcessTermState::ptsError, static_cast<uint32_t>(word));
      return true;
    }
    return poll_child() != eProcessTermState::ptsRunning;
  }

  eProcessTermState poll_child() {
    eProcessTermState next = eProcessTermState::ptsRunning;
    uint32_t code = 0;
    if (Fis_child) {
      siginfo_t info{};
      int r;
      do {
        // WNOWAIT leaves the child unreaped. Later polls find the same status, and its id cannot
        // go to another process while terminate or the destructor may still use it.
        r = ::waitid(P_PID, static_cast<id_t>(FHProcess), &info, WEXITED | WNOHANG | WNOWAIT);
      } while (r < 0 && errno == EINTR);
      if (r < 0) {
        next = eProcessTermState::ptsInvalid;
        code = static_cast<uint32_t>(errno);
      } else if (info.si_pid != 0) {
        // An exit gives the exit code, a kill the signal number: a child ended by SIGTERM yields
        // ptsKilled with 15.
        code = static_cast<uint32_t>(info.si_status);
        switch (info.si_code) {
          case CLD_EXITED: next = eProcessTermState::ptsExited; break;
          case CLD_KILLED: next = eProcessTermState::ptsKilled; break;
          case CLD_DUMPED: next = eProcessTermState::ptsDumped; break;
          case CLD_STOPPED: next = eProcessTermState::ptsStopped; break;
          case CLD_CONTINUED: next = eProcessTermState::ptsRunning; break;
          default: next = eProcessTermState::ptsError; break;
        }
        // An exec that failed after the word was read shows now.
        const int32_t word = status_word();
        // After a failed exec the child leaves with _exit(0), which alone would look like success;
        // the word decides.
        if (next == eProcessTermState::ptsExited && word != 0 && word != 1) {
          next = eProcessTermState::ptsError;
          code = static_cast<uint32_t>(word);
        }
      }
    } else if (Fpidfd < 0) {
      next = eProcessTermState::ptsInvalid;
      code = static_cast<uint32_t>(Fpidfd_error);
    } else {
      struct pollfd p {Fpidfd, POLLIN, 0};
      int r;
      do {
        r = ::poll(&p, 1, 0);
      } while (r < 0 && errno == EINTR);
      if (r < 0) {
        next = eProcessTermState::ptsInvalid;
        code = static_cast<uint32_t>(errno);
      } else if (r > 0) {
        next = eProcessTermState::ptsExited;  // not a child: its status is not ours to read
      }
    }
    change_state(next, code);
    return next;
  }

  // Guards the state, exit code, receiver and gathered output. The process id and the flags set at
  // construction are const and read without it.
  std::recursive_mutex FSync;
  const pid_t FHProcess = 0;
  const bool Fis_child = false;
  int Fpidfd = -1;
  int Fpidfd_error = 0;
  uint32_t FExit_code = 0;
  std::string Fcommand_line;
  std::string Fworking_folder;
  int Fstdout_file = -1;
  int Fstderr_file = -1;
  std::string Fstderr_data;
  std::string Fstdout_data;
  int32_t* Fshared_mem = nullptr;
  bool Fthread_started = false;
  std::shared_ptr<IRunTerminationEvent> Fterm_event;
  const bool Felevated = false;
  eProcessTermState Fstate = eProcessTermState::ptsRunning;
};

// Only spaces and tabs go: " \tls -l " gives "ls -l", and text of blanks alone gives an empty
// string.
std::string trim_blanks(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return text.substr(b, e - b);
}

// Starts the non-empty argument list; `command_line` is what the wait object
// reports.
bool start_detached(std::shared_ptr<IRunWait>& wait, const std::vector<std::string>& args,
                    const std::string& command_line, const std::string& working_folder, bool elevated,
                    bool capture_output) {
  // An empty path: the program cannot be found, and the child reports an
  // exec failure without executing anything.
  const std::string program = platform::find_program(args[0]);
  // For an elevated run {"tool", "-x"} becomes {helper, full path of tool, "-x"} and the helper is
  // executed. exec_path stays empty when the program was not found, so the helper is not started
  // for nothing.
  std::string exec_path = program;
  std::vector<std::string> exec_args = args;
  if (elevated) {
    const std::string helper = platform::elevation_helper();
    if (helper.empty()) {
      // The start fails but still hands out a wait object that carries ENOENT; the other failures
      // below leave `wait` as it was.
      wait = std::make_shared<TRunWait>(ENOENT, command_line, working_folder, true);
      return false;
    }
    exec_args[0] = program;
    exec_args.insert(exec_args.begin(), helper);
    if (!program.empty()) exec_path = helper;
  }
  // Built before the fork, because allocating memory in the child of a multithreaded process could
  // block on a lock that another thread held.
  TArgv argv(std::move(exec_args));

  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (capture_output && (!make_pipe(out) || !make_pipe(err))) {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    return false;
  }
  // Shared and anonymous, so child and parent see the same word after the fork. A successful exec
  // drops the child's mapping and leaves the word at 1.
  void* mem = ::mmap(nullptr, sizeof(int32_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    return false;
  }
  auto* word = static_cast<int32_t*>(mem);
  *word = 0;

  const pid_t pid = ::fork();
  if (pid == 0) {
    detach_child();
    if (capture_output) {
      redirect(out[1], 1);
      redirect(err[1], 2);
    }
    __atomic_store_n(word, 1, __ATOMIC_RELEASE);
    int result = -1;
    if (!exec_path.empty()) result = ::execv(exec_path.c_str(), argv.get());
    __atomic_store_n(word, result, __ATOMIC_RELEASE);
    ::munmap(word, sizeof(int32_t));
    ::_exit(0);
  }
  close_fd(out[1]);
  close_fd(err[1]);
  if (pid < 0) {
    close_fd(out[0]);
    close_fd(err[0]);
    ::munmap(word, sizeof(int32_t));
    return false;
  }
  wait = std::make_shared<TRunWait>(pid, word, command_line, working_folder, out[0], err[0], elevated);
  return true;
}

}  // namespace

bool run_detached(std::shared_ptr<IRunWait>& wait, const std::string& command_line,
                  const std::string& working_folder, bool elevated, bool capture_output, bool, const TRunWaitCb&) {
  // A wait object from an earlier run must not survive a failed start. The trimmed text is split,
  // but the wait object reports the line as it was passed.
  wait.reset();
  const std::vector<std::string> args = split_command_line(trim_blanks(command_line));
  if (args.empty()) return false;
  return start_detached(wait, args, command_line, working_folder, elevated, capture_output);
}

bool run_detached(std::shared_ptr<IRunWait>& wait, const std::vector<std::string>& args,
                  const std::string& working_folder, bool elevated, bool capture_output) {
  wait.reset();
  if (args.empty()) return false;
  return start_detached(wait, args, join_command_line(args), working_folder, elevated, capture_output);
}

bool run_detached_with_callback(const std::string& command_line, const std::string& working_folder, bool elevated,
                                bool capture_output, bool unused, std::shared_ptr<IRunTerminationEvent> completion,
                                const TRunWaitCb& unused_cb) {
  std::shared_ptr<IRunWait> wait;
  const bool result = run_detached(wait, command_line, working_folder, elevated, capture_output, unused, unused_cb);
  if (wait) wait->SetCompletionEvent(std::move(completion));
  return result;
}

bool wait_for_running_process(const std::string& name, std::shared_ptr<IRunWait>& wait) {
  const int32_t pid = find_process_by_name(name, false);
  // The object is made even when no process was found, so the result, not `wait`, tells whether
  // there is one.
  wait = std::make_shared<TRunWait>(static_cast<pid_t>(pid));
  return pid != -1;
}

// The delay passes in the child, so the caller returns at once and can exit meanwhile. The new
// instance gets its path as its only argument. True means that the fork worked, not the exec.
bool relaunch_bundle(uint32_t delay_ms) {
  const std::string exe = platform::own_executable_path();
  if (exe.empty()) return false;
  TArgv argv({exe});
  const pid_t pid = ::fork();
  if (pid == 0) {
    detach_child();
    if (delay_ms) sleep_in_child(delay_ms);
    ::execv(exe.c_str(), argv.get());
    ::_exit(127);
  }
  if (pid < 0) return false;
  platform::reap_in_background(pid);
  return true;
}

// True means that the helper was started; the outcome of the installation is not reported. A
// non-empty prompt selects the elevated run, and its text is not passed on.
bool install_package_as_admin(const std::string& package, const std::string& target, const std::string& prompt,
                              int32_t pid) {
  const std::string program = platform::find_program(package.find('/') == std::string::npos ? "./" + package : package);
  if (program.empty()) return false;
  std::vector<std::string> args{program};
  if (!target.empty()) args.push_back(target);
  if (!prompt.empty()) {
    const std::string helper = platform::elevation_helper();
    if (helper.empty()) return false;
    args.insert(args.begin(), helper);
  }
  const std::string exec_path = args.front();
  TArgv argv(std::move(args));
  const pid_t waiter = static_cast<pid_t>(pid);

  // A helper process waits for `pid`, runs the installer, waits for it and
  // removes the package; between fork and exec only system calls are made.
  const pid_t helper_pid = ::fork();
  if (helper_pid == 0) {
    detach_child();
    // Signal 0 only tests for the process. An id of 0 or below would address process groups, so no
    // wait is made for it.
    if (waiter > 0) {
      while (::kill(waiter, 0) == 0 || errno == EPERM) sleep_in_child(1000);
    }
    const pid_t installer = ::fork();
    if (installer == 0) {
      ::execv(exec_path.c_str(), argv.get());
      ::_exit(127);
    }
    // The package has to stay until the installer has ended, so its removal waits for that.
    if (installer > 0) {
      int status;
      while (::waitpid(installer, &status, 0) < 0 && errno == EINTR) {
      }
    }
    ::unlink(program.c_str());
    ::_exit(0);
  }
  if (helper_pid < 0) return false;
  platform::reap_in_background(helper_pid);
  return true;
}

bool is_running_as_root() { return ::geteuid() == 0 || static_cast<int32_t>(::getuid()) <= 0; }

}  // namespace zuv
