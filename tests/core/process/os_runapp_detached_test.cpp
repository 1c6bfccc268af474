/*
 * Starts real child processes through the detached launcher and checks what the wait object tells
 * of them: how they ended, with which code, what they wrote, and that no zombie stays behind. A
 * child is usually the fake_child tool, whose arguments are steps such as out:a, sleep:50 or
 * exit:3, so the command line sets its behaviour. The end is seen either by blocking in wait() or
 * through a receiver that records under a lock what the test then polls. The later tests watch a
 * process that is not a child, start a program again after a delay, and install a package once
 * another process has ended. A child that hangs has to be ended by its test.
 */
#include "core/process/os_runapp_detached.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/process/main_thread_dispatcher.h"
#include "core/process/os_runapp.h"
#include "core/platform/monotonic_clock.h"
#include "core/platform/owned_fd.h"
#include "core/platform/process_launch.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/thread_sanitizer.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

namespace zuv {
namespace {

using testing::TempDir;
using testing::eventually;
using testing::file_bytes;
using testing::write_file;

const std::string kTools = PELLORA_TEST_TOOLS_DIR;
const std::string kFakeChild = kTools + "/fake_child";

// A zombie keeps its entry in /proc, so false means that the process has ended and was reaped as
// well.
bool process_listed(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value: after a
// failed start the test goes on with whatever wait object it got.
std::shared_ptr<IRunWait> start(const std::string& steps, bool capture = false) {
  std::shared_ptr<IRunWait> wait;
  EXPECT_TRUE(run_detached(wait, kFakeChild + " " + steps, "/", false, capture));
  return wait;
}

TEST(RunDetached, EmptyCommandStartsNothing) {
  for (const char* command : {"", "   ", "\t \t"}) {
    // The pointer holds a real run first, so the null check below shows that a refused command
    // clears an older wait object.
    std::shared_ptr<IRunWait> wait = start("exit:0");
    EXPECT_FALSE(run_detached(wait, command, "", false, false)) << '"' << command << '"';
    EXPECT_EQ(wait, nullptr);
  }
}

TEST(RunDetached, EndStatesAndCodes) {
  auto exited = start("exit:3");
  EXPECT_EQ(exited->wait(WAIT_INFINITE), TWaitResult::wrSignaled);
  EXPECT_EQ(exited->state(), eProcessTermState::ptsExited);
  EXPECT_EQ(exited->exit_code(), 3u);
  EXPECT_FALSE(exited->is_running());
  EXPECT_FALSE(exited->terminate());

  auto hanging = start("hang");
  EXPECT_GT(hanging->pid(), 0);
  // A timeout of 0 only looks: the child still runs, so the answer is a timeout at once.
  EXPECT_EQ(hanging->wait(0), TWaitResult::wrTimeout);
  EXPECT_TRUE(hanging->is_running());
  EXPECT_EQ(hanging->command_line(), kFakeChild + " hang");
  EXPECT_EQ(hanging->working_folder(), "/");
  EXPECT_FALSE(hanging->elevated());
  // The signal goes straight to the pid, past the wait object. The state is therefore ptsKilled
  // with the signal's number, 9, as the code, while killed() stays false.
  ASSERT_EQ(::kill(hanging->pid(), SIGKILL), 0);
  EXPECT_EQ(hanging->wait(WAIT_INFINITE), TWaitResult::wrSignaled);
  EXPECT_EQ(hanging->state(), eProcessTermState::ptsKilled);
  EXPECT_EQ(hanging->exit_code(), 9u);
  EXPECT_FALSE(hanging->killed());

  auto terminated = start("hang");
  EXPECT_TRUE(terminated->terminate());
  EXPECT_EQ(terminated->wait(WAIT_INFINITE), TWaitResult::wrSignaled);
  EXPECT_EQ(terminated->state(), eProcessTermState::ptsKilled);
  // A child ended by a signal has that number as its code, here SIGTERM, even when terminate()
  // sent it.
  EXPECT_EQ(terminated->exit_code(), static_cast<uint32_t>(SIGTERM));
}

TEST(RunDetached, ProgramThatCannotRunIsAnError) {
  PELLORA_SKIP_UNDER_TSAN(zuv::testing::kTsanVforkIsFork);
  std::shared_ptr<IRunWait> wait;
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "not-executable", "#!/bin/sh\n"));
  // The first name is found in no folder of the search path; the second file exists but is not
  // executable. Both starts still answer true, and the failure shows only in the wait object, as
  // wrError with 0xFFFFFFFF for a code.
  for (const std::string& command : {std::string("pellora-no-such-program --x"), dir / "not-executable"}) {
    ASSERT_TRUE(run_detached(wait, command, "", false, true)) << command;
    EXPECT_EQ(wait->wait(WAIT_INFINITE), TWaitResult::wrError) << command;
    EXPECT_EQ(wait->state(), eProcessTermState::ptsError) << command;
    EXPECT_EQ(wait->exit_code(), 0xFFFFFFFFu) << command;
  }
}

TEST(RunDetached, PipesTakingTheStandardNumbersReachTheRightHandles) {
  PELLORA_SKIP_UNDER_TSAN(zuv::testing::kTsanVforkIsFork);
  // With our own 0, 1 and 2 closed, the output pipes get those numbers: the
  // child still writes each output where it belongs, and a program that
  // cannot run is still an error.
  struct TCase {
    const char* name;
    std::string command;
    TWaitResult result;
    std::string out, err;
  };
  const TCase cases[] = {
      {"program", kFakeChild + " out:a err:b", TWaitResult::wrSignaled, "a", "b"},
      {"exec failure", "pellora-no-such-program", TWaitResult::wrError, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The results are kept in variables and checked after the inner block, because gtest reports
    // failures on the standard output, which is closed inside it.
    bool started;
    TWaitResult result = TWaitResult::wrTimeout;
    std::string out, err;
    {
      testing::TStandardHandlesClosed closed;
      // Declared after `closed`, so it is destroyed first and lets go of its pipes while the
      // standard handles are still closed.
      std::shared_ptr<IRunWait> wait;
      started = run_detached(wait, c.command, "", false, true);
      if (started) {
        result = wait->wait(WAIT_INFINITE);
        wait->read_stdout(out);
        wait->read_stderr(err);
      }
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
}

TEST(RunDetached, ArgumentsKeepTheirBlanksAndOutputGrows) {
  std::shared_ptr<IRunWait> wait;
  // The quotes keep "out:a  b" one argument with both blanks. The sleep between the steps gives
  // the test time to see the first half of the output before the rest is written.
  ASSERT_TRUE(run_detached(wait, "\"" + kFakeChild + "\" \"out:a  b\" err:e1 sleep:300 out:-c err:e2", "", false,
                           true));
  std::string out, err;
  ASSERT_TRUE(eventually([&] { return wait->read_stdout(out) && out == "a  b"; })) << out;
  EXPECT_TRUE(wait->read_stderr(err));
  EXPECT_EQ(err, "e1");
  EXPECT_EQ(wait->wait(WAIT_INFINITE), TWaitResult::wrSignaled);
  // Each read gives all output so far, not only what is new: first "a  b", now "a  b-c".
  EXPECT_TRUE(wait->read_stdout(out));
  EXPECT_EQ(out, "a  b-c");
  EXPECT_TRUE(wait->read_stderr(err));
  EXPECT_EQ(err, "e1e2");

  auto quiet = start("exit:0");
  quiet->wait(WAIT_INFINITE);
  // Started without capture, so there is nothing to read: the call answers false and also empties
  // `out`, which still held "a  b-c".
  EXPECT_FALSE(quiet->read_stdout(out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(quiet->read_stderr(err));
}

TEST(RunDetached, ArgumentListIsPassedAsItIs) {
  std::shared_ptr<IRunWait> wait;
  // A list is not split or unquoted: the quotes and both blanks in the second entry reach the
  // child as they stand. Only command_line() shows the joined form.
  const std::vector<std::string> args{kFakeChild, "out:a \"b\"  c"};
  ASSERT_TRUE(run_detached(wait, args, "", false, true));
  EXPECT_EQ(wait->wait(WAIT_INFINITE), TWaitResult::wrSignaled);
  EXPECT_EQ(wait->state(), eProcessTermState::ptsExited);
  std::string out;
  EXPECT_TRUE(wait->read_stdout(out));
  EXPECT_EQ(out, "a \"b\"  c");
  EXPECT_EQ(wait->command_line(), join_command_line(args));

  // An empty list is refused like an empty command, and the older wait object is cleared.
  EXPECT_FALSE(run_detached(wait, std::vector<std::string>{}, "", false, false));
  EXPECT_EQ(wait, nullptr);
}

TEST(RunDetached, ChildRunsInASessionOfItsOwn) {
  auto wait = start("hang");
  // A session has the pid of the process that opened it as its id, so equal numbers mean that the
  // child leads its own session. Polled, so the test does not rely on that being so when
  // run_detached returns.
  EXPECT_TRUE(eventually([&] { return ::getsid(wait->pid()) == wait->pid(); }));
  EXPECT_NE(::getsid(0), wait->pid());
  ::kill(wait->pid(), SIGKILL);
  wait->wait(WAIT_INFINITE);
}

TEST(RunDetached, ReleasingARunningChildDoesNotBlockAndItIsReapedLater) {
  auto wait = start("hang");
  // Kept aside, because the wait object that knows the pid is dropped next.
  const pid_t pid = wait->pid();
  wait.reset();  // would block for ever if it waited for the child
  // Dropping the wait object does not end the child either.
  EXPECT_TRUE(process_listed(pid));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Reaped, not left as a zombie.
  EXPECT_TRUE(eventually([&] { return !process_listed(pid); }));
}

TEST(RunDetached, CurrentFolderAndRelativeSearchPathNeverSupplyTheProgram) {
  PELLORA_SKIP_UNDER_TSAN(zuv::testing::kTsanVforkIsFork);
  TempDir dir;
  const std::string marker = dir / "ran";
  // The script writes the marker file when it runs, so a missing marker at the end shows that
  // neither copy was started.
  ASSERT_TRUE(write_file(dir / "pellora-planted", "#!/bin/sh\necho planted > \"" + marker + "\"\n"));
  ::chmod((dir / "pellora-planted").c_str(), 0755);
  std::filesystem::create_directories(dir / "bin");
  // The second copy is what the relative entry "bin" would find; the first is what the empty entry
  // and "." would find.
  std::filesystem::copy_file(dir / "pellora-planted", dir / "bin/pellora-planted");
  ::chmod((dir / "bin/pellora-planted").c_str(), 0755);

  const std::string probe = kTools + "/sysexec_probe";
  // The search path and current folder belong to the whole process, so a separate program gets
  // them. The PATH starts with an empty entry, then "." and "bin", before the absolute folders.
  const auto run = testing::run_program({probe, "detached", "pellora-planted"},
                                        testing::environment_with({"PATH=:.:bin:/usr/bin:/bin"}), dir.path());
  // 4294967295 is 0xFFFFFFFF, the code of a program that could not be run; the start itself still
  // answers 1.
  EXPECT_EQ(run.out, "started=1 state=6 code=4294967295\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunDetached, ElevatedRunWithoutPkexecIsAnError) {
  if (!platform::elevation_helper().empty()) GTEST_SKIP() << "pkexec is installed; a run would ask for a password";
  std::shared_ptr<IRunWait> wait;
  // Here the start itself answers false, unlike for a program that is not found, yet there is a
  // wait object to ask: state ptsError, ENOENT as the code and pid 0.
  EXPECT_FALSE(run_detached(wait, kFakeChild + " exit:0", "", true, true));
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->state(), eProcessTermState::ptsError);
  EXPECT_EQ(wait->exit_code(), static_cast<uint32_t>(ENOENT));
  EXPECT_TRUE(wait->elevated());
  EXPECT_EQ(wait->pid(), 0);
  std::string err;
  EXPECT_FALSE(wait->read_stderr(err));
  // No process exists to wait for, so even a wait of 0 answers wrSignaled and not a timeout.
  EXPECT_EQ(wait->wait(0), TWaitResult::wrSignaled);
}

// Records the ends it is told of, and on which thread.
class TEndRecorder : public IRunTerminationEvent {
public:
  explicit TEndRecorder(bool main_thread) : main_thread_(main_thread) {}
  bool use_main_thread() override { return main_thread_; }
  // Each call adds one entry to every list, so being told twice would show as a second element.
  void run_terminated(const std::shared_ptr<IRunWait>& wait) override {
    std::lock_guard lock(lock_);
    states_.push_back(wait->state());
    codes_.push_back(wait->exit_code());
    on_initial_thread_.push_back(platform::on_initial_thread());
  }
  std::vector<eProcessTermState> states() {
    std::lock_guard lock(lock_);
    return states_;
  }
  std::vector<uint32_t> codes() {
    std::lock_guard lock(lock_);
    return codes_;
  }
  std::vector<bool> threads() {
    std::lock_guard lock(lock_);
    return on_initial_thread_;
  }

private:
  const bool main_thread_;
  std::mutex lock_;
  std::vector<eProcessTermState> states_;
  std::vector<uint32_t> codes_;
  std::vector<bool> on_initial_thread_;
};

// Queues tasks; the test's own thread runs them.
class TQueueDispatcher : public IMainThreadDispatcher {
public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(lock_);
    tasks_.push_back(std::move(task));
  }
  // Takes the list under the lock but runs the tasks without it, so a task may post another one
  // without a deadlock. Such a task runs at the next call.
  void run_pending() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(lock_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
  }

private:
  std::mutex lock_;
  std::vector<std::function<void()>> tasks_;
};

TEST(RunDetached, CompletionIsToldOnceOnTheWatchingThreadOrTheMainThread) {
  // The thread checks below mean something only if the test itself runs on the initial thread.
  ASSERT_TRUE(platform::on_initial_thread());
  auto plain = std::make_shared<TEndRecorder>(false);
  EXPECT_TRUE(run_detached_with_callback(kFakeChild + " sleep:50 exit:5", "", false, false, false, plain));
  EXPECT_TRUE(eventually([&] { return !plain->states().empty(); }));
  // Leaves time for a wrong second call to arrive before the lists are compared with exactly one
  // entry.
  platform::sleep_milliseconds(150);
  EXPECT_EQ(plain->states(), std::vector<eProcessTermState>{eProcessTermState::ptsExited});
  EXPECT_EQ(plain->codes(), std::vector<uint32_t>{5});
  EXPECT_EQ(plain->threads(), std::vector<bool>{false});

  auto dispatcher = std::make_shared<TQueueDispatcher>();
  // Set before the run starts, so the receiver that asks for the main thread finds it when the
  // child ends.
  set_main_thread_dispatcher(dispatcher);
  auto on_main = std::make_shared<TEndRecorder>(true);
  EXPECT_TRUE(run_detached_with_callback(kFakeChild + " exit:7", "", false, false, false, on_main));
  EXPECT_TRUE(eventually([&] {
    // Nothing else runs the queued tasks: the receiver is called from here, on the initial thread,
    // which is why it records true.
    dispatcher->run_pending();
    return !on_main->states().empty();
  }));
  // The dispatcher is global to the process, so it is taken out again before the other tests run.
  set_main_thread_dispatcher(nullptr);
  EXPECT_EQ(on_main->codes(), std::vector<uint32_t>{7});
  EXPECT_EQ(on_main->threads(), std::vector<bool>{true});

  // Without a wait object nothing is registered.
  EXPECT_FALSE(run_detached_with_callback("", "", false, false, false, plain));
}

TEST(RunDetached, WaitsSleepUntilTheChildEnds) {
  // wait() and the receiver's thread sleep on the child's end itself, not in
  // pauses between looks, and wake when it comes.
  auto wait = start("hang");
  std::atomic<pid_t> waiter{0};
  std::atomic<bool> waited{false};
  std::thread caller([&] {
    // Tells the test which thread to look at before this one blocks in wait().
    waiter = testing::current_thread_id();
    waited = wait->wait(WAIT_INFINITE) == TWaitResult::wrSignaled;
  });
  // Taken after `caller` was started and before the receiver is set, so the threads counted as new
  // are those that came with the receiver.
  const std::vector<pid_t> before = testing::thread_ids();
  auto told = std::make_shared<TEndRecorder>(false);
  wait->SetCompletionEvent(told);
  EXPECT_TRUE(eventually([&] { return testing::thread_waits_for_event(waiter); }));
  EXPECT_TRUE(eventually([&] { return testing::new_threads_wait_for_events(before); }));
  EXPECT_TRUE(told->states().empty());
  // One end has to wake both sleepers: the thread in wait() and the one that tells the receiver.
  EXPECT_TRUE(wait->terminate());
  caller.join();
  EXPECT_TRUE(waited);
  EXPECT_TRUE(eventually([&] { return !told->states().empty(); }));
  EXPECT_EQ(told->states(), std::vector<eProcessTermState>{eProcessTermState::ptsKilled});
}

TEST(WaitForRunningProcess, WatchesAProcessThatIsNotAChild) {
  TempDir dir;
  // The watch looks a process up by the path of its program. A copy in a folder of its own makes
  // sure that only this test's process matches.
  const std::string hanger = dir / "pellora-watched";
  std::filesystem::copy_file(kFakeChild, hanger);
  ::chmod(hanger.c_str(), 0755);
  // A grandchild, so the watch cannot read its status.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child in between starts the grandchild, sends its pid through the pipe and ends. The test
  // is then not the parent of the process it watches.
  testing::run_in_child([&] {
    const pid_t grandchild = testing::fork_child([&] {
      ::execl(hanger.c_str(), hanger.c_str(), "hang", static_cast<char*>(nullptr));
      return 127;
    });
    return ::write(fds[1], &grandchild, sizeof grandchild) == static_cast<ssize_t>(sizeof grandchild) ? 0 : 1;
  });
  pid_t watched = 0;
  ASSERT_EQ(::read(fds[0], &watched, sizeof watched), static_cast<ssize_t>(sizeof watched));
  ::close(fds[0]);
  ::close(fds[1]);
  // Until execl has run, the grandchild is still a copy of this test program. Looking for `hanger`
  // before the link names it would find nothing.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists("/proc/" + std::to_string(watched) + "/exe") &&
                                      std::filesystem::read_symlink("/proc/" + std::to_string(watched) + "/exe") ==
                                          hanger; }));

  std::shared_ptr<IRunWait> wait;
  ASSERT_TRUE(wait_for_running_process(hanger, wait));
  EXPECT_EQ(wait->pid(), watched);
  EXPECT_TRUE(wait->is_running());
  ::kill(watched, SIGKILL);
  EXPECT_EQ(wait->wait(WAIT_INFINITE), TWaitResult::wrSignaled);
  // It was killed with SIGKILL, but only a parent can read that, so the watch reports a plain exit
  // with code 0.
  EXPECT_EQ(wait->state(), eProcessTermState::ptsExited);
  EXPECT_EQ(wait->exit_code(), 0u);

  // When nothing runs the program, the answer is false, but the wait object is there with the
  // state ptsInvalid; the older one does not stay.
  EXPECT_FALSE(wait_for_running_process(dir / "pellora-nobody-runs-this", wait));
  ASSERT_NE(wait, nullptr);
  EXPECT_FALSE(wait->is_running());
  EXPECT_EQ(wait->state(), eProcessTermState::ptsInvalid);
}

TEST(RelaunchBundle, TheProgramStartsAgainAfterTheDelay) {
  TempDir dir;
  const std::string marker = dir / "marker";
  const std::string probe = kTools + "/sysexec_probe";
  // Done in a child, because the variables must not stay in the test's environment and execl
  // replaces the whole process. 127 is reached only if execl fails.
  const int code = testing::run_in_child([&] {
    ::setenv("PELLORA_RELAUNCH_MARKER", marker.c_str(), 1);
    // Long enough for the first run to end (a sanitizer build checks for
    // leaks on its way out) before the second starts.
    ::setenv("PELLORA_RELAUNCH_DELAY", "5000", 1);
    ::execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  // This is the code of the first run; the second is a process of its own, seen only through the
  // marker file.
  ASSERT_EQ(code, 0);
  // The first run has ended; the second has not started yet.
  EXPECT_EQ(file_bytes(marker), "first\n");
  // The second line can come only after the delay set above, so the limit is a long one.
  EXPECT_TRUE(eventually([&] { return file_bytes(marker) == "first\nsecond\n"; }, std::chrono::seconds(60)))
      << file_bytes(marker);
}

TEST(InstallPackage, RunsAfterTheProcessEndedAndRemovesThePackage) {
  TempDir dir;
  const std::string package = dir / "installer";
  const std::string marker = dir / "installed";
  // The script writes its first argument and the number of arguments. "/target volume|1" then
  // shows that the folder arrived as one argument with its blank.
  ASSERT_TRUE(write_file(package, "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > '" + marker + "'\n"));
  ::chmod(package.c_str(), 0755);

  // Stands for the process whose end the installation waits for; it sleeps until the test stops
  // it.
  testing::TChild blocker([] {
    ::pause();
    return 0;
  });
  // Ours, inheritable or not: the helper holds neither while it waits.
  const TOwnedFd ours(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  // Without O_CLOEXEC this one would survive an exec, so the helper has to close it itself.
  const TOwnedFd inheritable(::open(package.c_str(), O_RDONLY));
  ASSERT_TRUE(ours && inheritable);
  EXPECT_TRUE(install_package_as_admin(package, "/target volume", "", blocker.pid()));
  // The helper sleeps on the blocker's end, not in pauses between looks.
  EXPECT_TRUE(eventually([&] {
    const std::vector<pid_t> children = testing::child_processes();
    // Two children are expected, the blocker and the helper, and both must be asleep.
    return children.size() == 2 && std::all_of(children.begin(), children.end(), testing::thread_waits_for_event);
  }));
  // Beside its standard handles it holds what it waits on, nothing else.
  for (const pid_t child : testing::child_processes()) {
    if (child == blocker.pid()) continue;
    std::vector<std::string> held;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
      if (std::stoi(e.path().filename().string()) <= 2) continue;
      // Takes the error instead of an exception, should the handle be gone by the time its link is
      // read.
      std::error_code error;
      held.push_back(std::filesystem::read_symlink(e.path(), error).string());
    }
    // A pidfd refers to a process and becomes readable when that process ends, so the helper can
    // sleep on it.
    EXPECT_EQ(held, std::vector<std::string>{"anon_inode:[pidfd]"});
  }
  // With the blocker alive the package must not run, so the marker is still missing after this
  // pause.
  platform::sleep_milliseconds(300);
  EXPECT_FALSE(std::filesystem::exists(marker));
  blocker.stop();
  // Waits for the package to go, not for the marker to appear: a marker that exists could still be
  // half written.
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(package); }));
  EXPECT_EQ(file_bytes(marker), "/target volume|1");

  EXPECT_FALSE(install_package_as_admin(dir / "missing", "", "", 0));
  // The package exists now but lacks the execute permission, which is refused just like a missing
  // file.
  ASSERT_TRUE(write_file(package, "#!/bin/sh\n"));
  ::chmod(package.c_str(), 0644);
  EXPECT_FALSE(install_package_as_admin(package, "", "", 0));
  // With an empty third argument the installation above needed no helper. With a text there it
  // does, so without pkexec the call answers false and leaves the package in place.
  if (platform::elevation_helper().empty()) {
    ::chmod(package.c_str(), 0755);
    EXPECT_FALSE(install_package_as_admin(package, "", "Install?", 0));
    EXPECT_TRUE(std::filesystem::exists(package));
  }
}

TEST(RunningAsRoot, FollowsTheUser) {
  EXPECT_EQ(is_running_as_root(), ::geteuid() == 0);
  if (::geteuid() != 0) GTEST_SKIP() << "the unprivileged case needs root to drop to";
  // The check runs in a process without root's rights, which ends with 1 if it is still taken for
  // root. An answer remembered from the line above would fail here.
  EXPECT_EQ(testing::run_unprivileged([] { return is_running_as_root() ? 1 : 0; }), 0);
}

}  // namespace
}  // namespace zuv
