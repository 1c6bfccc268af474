/*
 * Starts programs in processes of their own and hands the caller an object through which a run is
 * watched, read and ended. The launch functions differ in how the argument list arrives and meet
 * in start_detached, which prepares pipes and arguments, launches the child and wraps its id. The
 * end of a run is noticed only by polling: is_running, wait or the thread started by
 * SetCompletionEvent go through has_ended, which records the new state and tells the receiver. Two
 * further functions fork by hand, because their child has to wait before it executes anything.
 */
#include "core/process/os_runapp_detached.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/text/exceptions.h"
#include "core/process/main_thread_dispatcher.h"
#include "core/process/os_runapp.h"
#include "core/process/os_utils_shell.h"
#include "core/platform/child_launch.h"
#include "core/platform/monotonic_clock.h"
#include "core/platform/owned_fd.h"
#include "core/platform/proc_info.h"
#include "core/platform/process_launch.h"
#include "core/platform/wait_set.h"
#include "core/process/threading_utils.h"
#include "core/text/utils_highres_time.h"
#include "core/platform/caught.h"

namespace zuv {

namespace {

// A delay the caller asked for, or the look for a process's end where no
// process descriptor can be had; only system calls (the child of a fork).
void sleep_in_child(uint32_t ms) {
  // 2500 ms become 2 s and 500000000 ns; the nanosecond part has to stay below one second or
  // nanosleep refuses it.
  struct timespec left {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the unslept rest into `left`, so the loop goes on with that
  // rest and not with the whole delay.
  while (::nanosleep(&left, &left) < 0 && errno == EINTR) {
  }
}

// Sets its event when the last copy of the task that holds it is gone, run
// or dropped.
struct TDoneSignal {
  // Shared, so that a waiter can keep the event alive after this struct, whose destructor sets it,
  // is gone.
  std::shared_ptr<TEvent> event = std::make_shared<TEvent>(true);
  ~TDoneSignal() { event->SetEvent(); }
};

// One run, in one of three forms set by the constructor: a child, a start that failed, or a
// foreign process that can be watched but not terminated. It has to be owned by a shared_ptr,
// since SetCompletionEvent and tell call shared_from_this.
class TRunWait final : public IRunWait, public std::enable_shared_from_this<TRunWait> {
public:
  // A child of this process; `exec_result` is -1 when it could not execute
  // its program.
  TRunWait(pid_t pid, int32_t exec_result, std::string cmdline, std::string folder, TOwnedFd stdout_fd,
           TOwnedFd stderr_fd, bool elevated)
      : FHProcess(pid),
        Fis_child(true),
        Fpidfd(process_descriptor_open(pid)),  // its end is waited for through it
        Fcommand_line(std::move(cmdline)),
        Fworking_folder(std::move(folder)),
        Fstdout_file(std::move(stdout_fd)),
        Fstderr_file(std::move(stderr_fd)),
        Fexec_result(exec_result),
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
    Fpidfd.reset(process_descriptor_open(pid));  // ESRCH for no process at all
    // The error is kept because errno will have changed by the time poll_child reports it as the
    // code of a ptsInvalid run.
    Fpidfd_error = Fpidfd ? 0 : errno;
  }

  // poll_child looks at the child's end without collecting it, so the zombie remains until here.
  // Handing it to the background keeps the destructor from waiting for a child that still runs.
  ~TRunWait() override {
    if (Fis_child && FHProcess > 0) platform::reap_in_background(FHProcess);
  }

  // Gives what the last poll recorded and does not look at the process itself; call is_running or
  // wait first for a fresh value. The same holds for state.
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

  // A wait with no time is one look at the process. It can therefore change the state and call the
  // receiver, not just answer the question.
  bool is_running() override {
    if (state() != eProcessTermState::ptsRunning) return false;
    return wait(0, nullptr) == TWaitResult::wrTimeout;
  }

  // The end is checked before the time, so a finished process is reported even with a timeout of
  // 0. Given an `idle`, the loop does not sleep by itself: the pause between two looks is whatever
  // `idle` takes.
  TWaitResult wait(uint32_t timeout_ms, const TRunWaitIdle& idle) override {
    THRTimeout limit;
    limit.Start(timeout_ms);
    for (;;) {
      if (has_ended()) {
        const int32_t word = status_word();
        return word != 0 && word != 1 ? TWaitResult::wrError : TWaitResult::wrSignaled;
      }
      if (limit.Expired()) return TWaitResult::wrTimeout;
      if (idle)
        idle();
      else
        await_end(limit);
    }
  }

  // True means that SIGTERM was sent, not that the process is gone; it may handle the signal and
  // take its time. Use wait afterwards to learn of the end.
  bool terminate() override {
    std::lock_guard lock(FSync);
    if (Fstate != eProcessTermState::ptsRunning && Fstate != eProcessTermState::ptsStopped) return false;
    if (!Fis_child || FHProcess <= 0) return false;
    // Through a process descriptor, so a reused id is never hit.
    const TOwnedFd fd(process_descriptor_open(FHProcess));
    return fd && process_descriptor_signal(fd.get(), SIGTERM) == 0;
  }

  // A later call replaces the receiver, and null removes it, but the watching thread is started
  // once and serves whichever receiver is set when the state changes.
  void SetCompletionEvent(std::shared_ptr<IRunTerminationEvent> receiver) override {
    std::lock_guard lock(FSync);
    if (receiver != Fterm_event) Fterm_event = receiver;
    if (!receiver || Fthread_started) return;
    // The thread's copy keeps this object alive until the process ends, even if the caller drops
    // its own pointer at once.
    auto self = shared_from_this();
    try {
      Fthreads.start([self] {
        THRTimeout forever;
        forever.Start(WAIT_INFINITE);
        while (!self->has_ended()) self->await_end(forever);
      });
      // Set only after a successful start, so after a failure the next call tries again.
      Fthread_started = true;
    } catch (const std::system_error&) {
      // No thread: the receiver is told by the caller's own polls.
    }
  }

  bool read_stdout(std::string& value) override { return read_output(value, false); }
  bool read_stderr(std::string& value) override { return read_output(value, true); }

private:
  // Sleeps until the process ends or the time is up. Without a process
  // descriptor (the kernel gave none) its end can only be looked for again
  // after a pause.
  void await_end(const THRTimeout& limit) {
    if (!Fpidfd) {
      // At most 20 ms a look: with 500 ms left it sleeps 20, with 7 left it sleeps 7, so the limit
      // is not overrun by a full pause.
      platform::sleep_milliseconds(static_cast<uint32_t>(std::min<int64_t>(limit.RemainingMs(), 20)));
      return;
    }
    // A process descriptor becomes readable when its process ends. The remaining time is worked
    // out anew on each retry, so signals do not stretch the wait.
    struct pollfd p {Fpidfd.get(), POLLIN, 0};
    while (::poll(&p, 1, poll_wait_ms(limit)) < 0 && errno == EINTR) {
    }
  }

  // 1 once the program runs (and for a process that is not a child), -1 when
  // the child could not execute it.
  int32_t status_word() const { return Fexec_result; }

  // Gives the whole text gathered so far, not just what is new since the last call. False means
  // that the stream was not captured, as opposed to captured and still empty.
  bool read_output(std::string& value, bool is_stderr) {
    value.clear();
    std::lock_guard lock(FSync);
    if (!(is_stderr ? Fstderr_file : Fstdout_file)) return false;
    drain_pipes();
    value = is_stderr ? Fstderr_data : Fstdout_data;
    return true;
  }

  // Under FSync; only while running.
  void drain_pipes() {
    // Once the run has ended the texts stay as they are; change_state has taken the last output
    // before leaving ptsRunning.
    if (Fstate != eProcessTermState::ptsRunning) return;
    // Both pipes are emptied whichever was asked for, so a caller reading one stream also makes
    // room in the other.
    drain_one(Fstdout_file.get(), Fstdout_data);
    drain_one(Fstderr_file.get(), Fstderr_data);
  }

  // Takes what the pipe holds now.
  static void drain_one(int fd, std::string& data) {
    if (fd < 0) return;
    // The size is asked first, so the buffer fits: 300 waiting bytes give a chunk of 300. The read
    // may still return fewer, and only those are appended.
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) < 0 || available <= 0) return;
    std::string chunk(static_cast<size_t>(available), '\0');
    ssize_t n;
    do {
      n = ::read(fd, chunk.data(), chunk.size());
    } while (n < 0 && errno == EINTR);
    if (n > 0) data.append(chunk.data(), static_cast<size_t>(n));
  }

  // Records the result of a poll and reports it if the state differs from the one before, so
  // another poll with the same result tells nobody.
  bool change_state(eProcessTermState new_state, uint32_t code) {
    std::shared_ptr<IRunTerminationEvent> receiver;
    bool changed;
    {
      std::lock_guard lock(FSync);
      changed = new_state != Fstate;
      // Has to come before Fstate is set, as drain_pipes does nothing in any state but ptsRunning
      // and the last output would be lost.
      if (changed && Fstate == eProcessTermState::ptsRunning) drain_pipes();
      Fstate = new_state;
      FExit_code = code;
      receiver = Fterm_event;
    }
    // Outside the lock: tell may wait for the main thread, and that thread may itself be waiting
    // for FSync in a call such as state.
    if (changed && receiver) tell(receiver);
    return changed;
  }

  // Calls the receiver on this thread, or on the main one if it asks for that, and returns only
  // when the call is over or was dropped.
  void tell(const std::shared_ptr<IRunTerminationEvent>& receiver) {
    auto self = shared_from_this();
    try {
      const auto dispatcher = receiver->use_main_thread() ? main_thread_dispatcher() : nullptr;
      // On the initial thread the call is made directly; posting to it and then waiting would
      // block the very thread that has to run the task.
      if (!dispatcher || platform::on_initial_thread()) {
        receiver->run_terminated(self);
        return;
      }
      auto done = std::make_shared<TDoneSignal>();
      // A separate hold on the event, needed because `done` is given up before the wait.
      auto event = done->event;
      dispatcher->post([receiver, self, done] {
        try {
          receiver->run_terminated(self);
        } catch (...) {
          log_caught("TRunWait: run_terminated on the main thread");
        }
      });
      // Without this the local copy would keep TDoneSignal alive and the wait below would never
      // end. Now the task holds the last copies, so running it or throwing it away both set the
      // event.
      done.reset();
      event->WaitFor(WAIT_INFINITE);
    } catch (...) {
      // A receiver that raises changes nothing of the run.
      log_caught("TRunWait: run_terminated");
    }
  }

  // True for any final state, a failed one included. A recorded end is answered without another
  // system call; otherwise the checks run from the cheapest to the real poll.
  bool has_ended() {
    {
      std::lock_guard lock(FSync);
      if (Fstate != eProcessTermState::ptsRunning && Fstate != eProcessTermState::ptsStopped) return true;
    }
    if (FHProcess == 0) {
      change_state(eProcessTermState::ptsInvalid, 0);
      return true;
    }
    const int32_t word = status_word();
    if (word != 0 && word != 1) {
      // The -1 of a failed execution becomes exit code 4294967295 here.
      change_state(eProcessTermState::ptsError, static_cast<uint32_t>(word));
      return true;
    }
    return poll_child() != eProcessTermState::ptsRunning;
  }

  // Looks once without waiting, stores the result through change_state and returns it. Still
  // running is stored too, with code 0.
  eProcessTermState poll_child() {
    eProcessTermState next = eProcessTermState::ptsRunning;
    uint32_t code = 0;
    if (Fis_child) {
      // Zeroed because waitid with WNOHANG also returns 0 when nothing has happened; si_pid still
      // being 0 is what tells that case from an ended child.
      siginfo_t info{};
      int r;
      do {
        // WNOWAIT leaves the child uncollected, so its id cannot be given to another process while
        // this object uses it, and later polls can look again.
        r = ::waitid(P_PID, static_cast<id_t>(FHProcess), &info, WEXITED | WNOHANG | WNOWAIT);
      } while (r < 0 && errno == EINTR);
      if (r < 0) {
        next = eProcessTermState::ptsInvalid;
        code = static_cast<uint32_t>(errno);
      } else if (info.si_pid != 0) {
        // The exit code after a normal exit, but the signal number after a kill: a child ended by
        // SIGKILL gives ptsKilled with 9.
        code = static_cast<uint32_t>(info.si_status);
        switch (info.si_code) {
          case CLD_EXITED: next = eProcessTermState::ptsExited; break;
          case CLD_KILLED: next = eProcessTermState::ptsKilled; break;
          case CLD_DUMPED: next = eProcessTermState::ptsDumped; break;
          case CLD_STOPPED: next = eProcessTermState::ptsStopped; break;
          case CLD_CONTINUED: next = eProcessTermState::ptsRunning; break;
          default: next = eProcessTermState::ptsError; break;
        }
      }
    } else if (!Fpidfd) {
      next = eProcessTermState::ptsInvalid;
      code = static_cast<uint32_t>(Fpidfd_error);
    } else {
      struct pollfd p {Fpidfd.get(), POLLIN, 0};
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

  // Guards the state, the exit code, the gathered texts and the receiver, which callers and the
  // watching thread share. The const fields are read without it.
  std::recursive_mutex FSync;
  const pid_t FHProcess = 0;
  const bool Fis_child = false;
  TOwnedFd Fpidfd;
  int Fpidfd_error = 0;
  // To be read together with Fstate: an exit code, a signal number or an errno value, depending on
  // how the run ended.
  uint32_t FExit_code = 0;
  std::string Fcommand_line;
  std::string Fworking_folder;
  TOwnedFd Fstdout_file;
  TOwnedFd Fstderr_file;
  std::string Fstderr_data;
  std::string Fstdout_data;
  // Stays 1 in the constructors that do not set it, so has_ended and wait see an execution failure
  // only for a child that reported one.
  const int32_t Fexec_result = 1;
  bool Fthread_started = false;
  std::shared_ptr<IRunTerminationEvent> Fterm_event;
  const bool Felevated = false;
  eProcessTermState Fstate = eProcessTermState::ptsRunning;
  // Declared last and so destroyed first, while the fields its thread uses still exist.
  TOwnedThreads Fthreads{"TRunWait"};  // the thread that tells the receiver
};

// Strips only spaces and tabs at the ends; text made up of blanks gives an empty string, which
// run_detached then refuses.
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
                    bool capture_output, int program_fd = -1, const std::string* input = nullptr) {
  // An empty path: the program cannot be found, and the child reports an
  // exec failure without executing anything.
  const std::string program = program_fd >= 0 ? args[0] : platform::find_program(args[0]);
  std::string exec_path = program;
  std::vector<std::string> exec_args = args;
  if (elevated) {
    const std::string helper = platform::elevation_helper();
    if (helper.empty()) {
      // The caller gets an object in state ptsError with ENOENT and its text as error output,
      // besides the false.
      wait = std::make_shared<TRunWait>(ENOENT, command_line, working_folder, true);
      return false;
    }
    // The helper gets the path already found: {"prog", "x"} becomes {helper, "/usr/bin/prog",
    // "x"}. If nothing was found, exec_path stays empty, so the launch fails instead of starting
    // the helper for nothing.
    exec_args[0] = program;
    exec_args.insert(exec_args.begin(), helper);
    if (!program.empty()) exec_path = helper;
  }
  platform::TChildPlan plan;
  plan.program = exec_path;
  plan.program_fd = program_fd;
  plan.argv = platform::TExecStrings(std::move(exec_args));
  plan.new_session = true;

  TOwnedFd out_r, out_w, err_r, err_w;
  if (capture_output) {
    // A failure here returns with `wait` still null, as the callers reset it beforehand.
    if (!platform::open_pipe(out_r, out_w) || !platform::open_pipe(err_r, err_w)) return false;
    // The reads happen under FSync, so one that waited for output would hold up every other call
    // that needs the lock.
    platform::set_nonblocking(out_r.get());
    platform::set_nonblocking(err_r.get());
    plan.descriptors = {{out_w.get(), 1}, {err_w.get(), 2}};
  }
  TOwnedFd in_r, in_w;
  if (input) {
    // Small enough for the pipe to hold it whole before the program reads.
    if (!platform::open_pipe(in_r, in_w)) return false;
    size_t done = 0;
    // Nobody reads yet, so input beyond the pipe's capacity would block here forever;
    // run_detached_with_input caps it at 4096 bytes. A short write goes on from `done`.
    while (done < input->size()) {
      const ssize_t n = ::write(in_w.get(), input->data() + done, input->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    // Closed before the launch, so that the child does not inherit a write end and meets the end
    // of input after the last byte.
    in_w.reset();
    plan.descriptors.push_back({in_r.get(), 0});
  }
  int exec_error = 0;
  const pid_t pid = platform::launch_child(plan, &exec_error);
  if (pid < 0) return false;
  // A child that could not execute its program still yields an object and true; the failure shows
  // as ptsError at the first poll. Without capture the moved descriptors are empty, which makes
  // read_stdout and read_stderr return false.
  wait = std::make_shared<TRunWait>(pid, exec_error == 0 ? 1 : -1, command_line, working_folder, std::move(out_r),
                                    std::move(err_r), elevated);
  return true;
}

}  // namespace

bool run_detached(std::shared_ptr<IRunWait>& wait, const std::string& command_line,
                  const std::string& working_folder, bool elevated, bool capture_output, bool, const TRunWaitCb&) {
  wait.reset();
  const std::vector<std::string> args = split_command_line(trim_blanks(command_line));
  if (args.empty()) return false;
  return start_detached(wait, args, command_line, working_folder, elevated, capture_output);
}

// The list is used as it is; joining it serves only the text that command_line reports, so quoting
// cannot alter an argument.
bool run_detached(std::shared_ptr<IRunWait>& wait, const std::vector<std::string>& args,
                  const std::string& working_folder, bool elevated, bool capture_output) {
  wait.reset();
  if (args.empty()) return false;
  return start_detached(wait, args, join_command_line(args), working_folder, elevated, capture_output);
}

bool run_detached_with_input(std::shared_ptr<IRunWait>& wait, const std::vector<std::string>& args,
                             const std::string& working_folder, bool elevated, const std::string& input) {
  wait.reset();
  if (args.empty() || input.size() > 4096) return false;
  return start_detached(wait, args, join_command_line(args), working_folder, elevated, false, -1, &input);
}

// The program comes from the open descriptor, so args[0] is passed on as a name and not searched
// for.
bool run_detached_file(std::shared_ptr<IRunWait>& wait, int program_fd, const std::vector<std::string>& args,
                       const std::string& working_folder, bool capture_output) {
  wait.reset();
  if (args.empty() || program_fd < 0) return false;
  return start_detached(wait, args, join_command_line(args), working_folder, false, capture_output, program_fd);
}

bool run_detached_with_callback(const std::string& command_line, const std::string& working_folder, bool elevated,
                                bool capture_output, bool unused, std::shared_ptr<IRunTerminationEvent> completion,
                                const TRunWaitCb& unused_cb) {
  std::shared_ptr<IRunWait> wait;
  const bool result = run_detached(wait, command_line, working_folder, elevated, capture_output, unused, unused_cb);
  // The local pointer ends with this function; from then on the watching thread's reference keeps
  // the run alive.
  if (wait) wait->SetCompletionEvent(std::move(completion));
  return result;
}

// `wait` is set even when no process was found, so go by the return value. The process is not a
// child, so its end is seen but its exit code is not: poll_child leaves it at 0.
bool wait_for_running_process(const std::string& name, std::shared_ptr<IRunWait>& wait) {
  const int32_t pid = find_process_by_name(name, false);
  wait = std::make_shared<TRunWait>(static_cast<pid_t>(pid));
  return pid != -1;
}

bool relaunch_bundle(uint32_t delay_ms) {
  const std::string exe = platform::own_executable_path();
  if (exe.empty()) return false;
  platform::TChildPlan plan;
  plan.program = exe;
  // Built before the fork: in the child of a process with several threads another thread may have
  // held the allocator's lock, so allocating there could hang.
  plan.argv = platform::TExecStrings({exe});
  plan.new_session = true;
  // A child of its own, not a launch: it waits before it executes.
  const pid_t pid = ::fork();
  if (pid == 0) {
    platform::enter_child(plan);
    // It waits with none of ours.
    platform::close_descriptors_from(3);
    if (delay_ms) sleep_in_child(delay_ms);
    platform::exec_child(plan);
  }
  if (pid < 0) return false;
  // True says only that the child was forked; the caller does not wait for the delay or the start.
  platform::reap_in_background(pid);
  return true;
}

bool install_package_as_admin(const std::string& package, const std::string& target, const std::string& prompt,
                              int32_t pid) {
  // "setup" becomes "./setup", so a bare name means a file in the current folder and not a command
  // to search for; a name with a slash is left alone.
  const std::string program = platform::find_program(package.find('/') == std::string::npos ? "./" + package : package);
  if (program.empty()) return false;
  std::vector<std::string> args{program};
  if (!target.empty()) args.push_back(target);
  // Only whether `prompt` is empty counts, its text is not passed on. With it the list is {helper,
  // program, target}, without it {program, target}.
  if (!prompt.empty()) {
    const std::string helper = platform::elevation_helper();
    if (helper.empty()) return false;
    args.insert(args.begin(), helper);
  }
  platform::TChildPlan plan;
  // Has to precede the next statement, which moves `args` away.
  plan.program = args.front();
  plan.argv = platform::TExecStrings(std::move(args));
  plan.new_session = true;
  const pid_t waiter = static_cast<pid_t>(pid);
  // Taken here, while `pid` is surely the process meant.
  const TOwnedFd waiter_fd(waiter > 0 ? process_descriptor_open(waiter) : -1);
  // ESRCH means that the process had already ended. Any other failure leaves it possibly alive,
  // and the helper then looks for it by id.
  const bool waiter_gone = waiter > 0 && !waiter_fd && errno == ESRCH;

  // A helper process waits for `pid`, runs the installer, waits for it and
  // removes the package; between fork and exec only system calls are made.
  const pid_t helper_pid = ::fork();
  if (helper_pid == 0) {
    platform::enter_child(plan);
    // It waits, and the installer runs, with none of ours but what it waits on.
    const int waited = waiter_fd.get();
    platform::close_descriptors_from(3, std::span<const int>(&waited, 1));
    if (waiter_fd) {
      struct pollfd p {waiter_fd.get(), POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    } else if (waiter > 0 && !waiter_gone) {
      while (::kill(waiter, 0) == 0 || errno == EPERM) sleep_in_child(1000);
    }
    // A second fork, because executing the installer in this process would leave nobody to wait
    // for it and remove the package.
    const pid_t installer = ::fork();
    if (installer == 0) platform::exec_child(plan);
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

// Either id is enough: a set-user-ID root program started by an ordinary user has effective id 0
// and counts as root.
bool is_running_as_root() { return ::geteuid() == 0 || static_cast<int32_t>(::getuid()) <= 0; }

}  // namespace zuv
