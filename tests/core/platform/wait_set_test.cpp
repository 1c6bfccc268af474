/*
 * Exercises a wait set on real pipes, child processes, user events and signals. The tests follow
 * one pattern: register a source with a tag, see that a zero-timeout wait reports nothing, make
 * the source ready, then check the reported filter, ident and tag. A further wait tells one-time
 * reports from those that repeat while the condition lasts. Children block on a pipe that the
 * parent holds open, so the parent decides when they end.
 */
#include "core/platform/wait_set.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/eventually.h"
#include "support/thread_state.h"

namespace zuv {
namespace {

// Owns both ends of a non-blocking pipe. An end set to -1 is no longer owned, and the destructor
// skips it.
struct TPipe {
  int r = -1, w = -1;
  TPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    r = fds[0];
    w = fds[1];
  }
  ~TPipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  void close_write() {
    ::close(w);
    // Without this the destructor would close the same number again, which may belong to another
    // descriptor by then.
    w = -1;
  }
};

// Takes at most one event, so the answer is 1 for an event and 0 for a timeout.
int wait_one(IWaitSet& ws, TWaitEvent& ev, uint32_t ms) { return ws.wait(&ev, 1, ms); }

TEST(WaitSet, ReadReadinessEdgeOrLevel) {
  struct TCase {
    bool clear;
    int second_wait;  // what a second wait answers when the data was not read
  };
  for (const TCase c : {TCase{true, 0}, TCase{false, 1}}) {
    SCOPED_TRACE(c.clear);
    auto ws = create_wait_set();
    TPipe p;
    int tag = 0;
    ASSERT_EQ(ws->add_read(p.r, &tag, c.clear), 0);
    TWaitEvent ev;
    EXPECT_EQ(wait_one(*ws, ev, 0), 0);
    ASSERT_EQ(::write(p.w, "abc", 3), 3);
    ASSERT_EQ(wait_one(*ws, ev, WAIT_INFINITE), 1);
    EXPECT_EQ(ev.filter, EWaitFilter::wf_read);
    EXPECT_EQ(ev.ident, p.r);
    EXPECT_EQ(ev.udata, &tag);
    EXPECT_FALSE(ev.eof);
    // The three bytes are still unread. With `clear` their arrival was already reported, so the
    // answer is 0; without it the pipe is still readable, so it is 1.
    EXPECT_EQ(wait_one(*ws, ev, 0), c.second_wait);
    // New data is a new edge in both modes.
    ASSERT_EQ(::write(p.w, "d", 1), 1);
    EXPECT_EQ(wait_one(*ws, ev, 0), 1);
  }
}

TEST(WaitSet, ClosedWriterReportsEndOfFile) {
  auto ws = create_wait_set();
  TPipe p;
  ASSERT_EQ(ws->add_read(p.r, nullptr, true), 0);
  p.close_write();
  TWaitEvent ev;
  ASSERT_EQ(wait_one(*ws, ev, 1000), 1);
  EXPECT_TRUE(ev.eof);
}

TEST(WaitSet, DeletedDescriptorsAreNoLongerReported) {
  auto ws = create_wait_set();
  TPipe p;
  ASSERT_EQ(ws->add_read(p.r, nullptr, false), 0);
  ASSERT_EQ(::write(p.w, "x", 1), 1);
  EXPECT_EQ(ws->del_read(p.r), 0);
  TWaitEvent ev;
  EXPECT_EQ(wait_one(*ws, ev, 0), 0);
  EXPECT_EQ(ws->del_read(p.r), -1);
  EXPECT_EQ(errno, ENOENT);
  // A descriptor closed before its removal still leaves the set cleanly.
  TPipe q;
  ASSERT_EQ(ws->add_read(q.r, nullptr, false), 0);
  ::close(q.r);
  EXPECT_EQ(ws->del_read(q.r), 0);
  // The descriptor was closed directly above, so the destructor must not close it again.
  q.r = -1;
}

// A child that waits until the pipe `release` closes, then ends with `code`.
pid_t spawn_waiting_child(const int release[2], int code) {
  // The child inherits a copy of the write end and must close it, or its own copy would keep the
  // read below from ever seeing end of file.
  return testing::fork_child([&] {
    ::close(release[1]);
    char c;
    // Nothing is written to the pipe: read returns 0 once the last write end closes, and that ends
    // the loop. Only an interrupted read is repeated.
    while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    return code;
  });
}

TEST(WaitSet, ProcessExitIsReportedWithoutReaping) {
  auto ws = create_wait_set();
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t pid = spawn_waiting_child(release, 7);
  ASSERT_GT(pid, 0);
  ::close(release[0]);
  int tag = 0;
  ASSERT_EQ(ws->add_proc_exit(pid, &tag, true), 0);
  TWaitEvent ev;
  // The parent still holds the write end, so the child cannot have ended yet.
  EXPECT_EQ(wait_one(*ws, ev, 0), 0);
  ::close(release[1]);
  ASSERT_EQ(wait_one(*ws, ev, 5000), 1);
  EXPECT_EQ(ev.filter, EWaitFilter::wf_proc_exit);
  EXPECT_EQ(ev.ident, pid);
  EXPECT_EQ(ev.udata, &tag);
  // One shot: not reported again.
  EXPECT_EQ(wait_one(*ws, ev, 0), 0);
  int status = 0;
  // waitpid still finds the child, which shows that the wait set left its exit status for the
  // caller to collect.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(ws->del_proc_exit(pid), 0);
}

TEST(WaitSet, SignalsReachOnlyRegisteredProcesses) {
  auto ws = create_wait_set();
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t pid = spawn_waiting_child(release, 0);
  ::close(release[0]);
  // The child is alive here, yet the call fails because its pid has not been added to this set.
  EXPECT_EQ(ws->signal_process(pid, SIGKILL), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(ws->add_proc_exit(pid, nullptr, false), 0);
  EXPECT_EQ(ws->signal_process(pid, SIGKILL), 0);
  TWaitEvent ev;
  // release[1] is still open, so the child cannot end by itself: this exit comes from the signal.
  ASSERT_EQ(wait_one(*ws, ev, 5000), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  ::close(release[1]);
}

TEST(WaitSet, ProcessThatDoesNotExistIsRefused) {
  auto ws = create_wait_set();
  // A reaped child's id is free (and nearly never reused this fast).
  const pid_t pid = testing::fork_child([] { return 0; });
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_EQ(ws->add_proc_exit(pid, nullptr, true), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(ws->add_proc_exit(0, nullptr, true), -1);
}

TEST(WaitSet, UserEventsManualAndClearing) {
  struct TCase {
    bool clear;
    int second_wait;
  };
  for (const TCase c : {TCase{false, 1}, TCase{true, 0}}) {
    SCOPED_TRACE(c.clear);
    auto ws = create_wait_set();
    int tag = 0;
    ASSERT_EQ(ws->add_user(42, &tag, c.clear), 0);
    TWaitEvent ev;
    EXPECT_EQ(wait_one(*ws, ev, 0), 0);
    ASSERT_EQ(ws->trigger_user(42), 0);
    ASSERT_EQ(ws->trigger_user(42), 0);  // two triggers before a wait are one event
    ASSERT_EQ(wait_one(*ws, ev, 0), 1);
    EXPECT_EQ(ev.filter, EWaitFilter::wf_user);
    EXPECT_EQ(ev.ident, 42);
    EXPECT_EQ(ev.udata, &tag);
    EXPECT_EQ(wait_one(*ws, ev, 0), c.second_wait);
    // In the mode that keeps reporting, the reset is what ends the event. In the clearing mode the
    // wait has already used it up, and the reset still succeeds.
    ASSERT_EQ(ws->reset_user(42), 0);
    EXPECT_EQ(wait_one(*ws, ev, 0), 0);
    EXPECT_EQ(ws->del_user(42), 0);
    EXPECT_EQ(ws->trigger_user(42), -1);
  }
}

TEST(WaitSet, EmptyTimeOutWaitsItsTime) {
  auto ws = create_wait_set();
  TWaitEvent ev;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_one(*ws, ev, 60), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(59));
}

std::atomic<int> g_interruptions{0};
void counting_handler(int) { ++g_interruptions; }

TEST(WaitSet, InterruptedWaitGoesOn) {
  struct sigaction sa {};
  sa.sa_handler = counting_handler;  // no SA_RESTART: the kernel answers EINTR
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  g_interruptions = 0;
  auto ws = create_wait_set();
  ASSERT_EQ(ws->add_user(1, nullptr, true), 0);
  std::atomic<pid_t> waiting{0};
  // Neither an event count nor the -1 of a failure. The waiter writes it and this thread reads it
  // only after join, which orders the two, so it need not be atomic.
  int result = -2;
  std::thread waiter([&] {
    waiting = testing::current_thread_id();
    TWaitEvent ev;
    // The limit lets the thread end, and join return, even if the event never wakes it.
    result = ws->wait(&ev, 1, 60000);
  });
  // The signal comes while the waiter waits; once handled, it waits again
  // before its event comes. A wait that ends at the signal fails here and
  // below, and the waiter is still joined.
  EXPECT_TRUE(testing::eventually([&] { return testing::thread_blocked(waiting); }));
  ::pthread_kill(waiter.native_handle(), SIGUSR1);
  // Both conditions are needed: the thread may look blocked before the signal arrives, and the
  // count may rise while the handler is still running.
  EXPECT_TRUE(testing::eventually([&] { return g_interruptions == 1 && testing::thread_blocked(waiting); }));
  ws->trigger_user(1);
  waiter.join();
  EXPECT_EQ(result, 1);
  ::sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
}  // namespace zuv
