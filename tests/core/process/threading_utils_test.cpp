/*
 * Drives the thread helpers with real threads: the record queue, the buffering pipeline, the timer
 * and the owner that joins its workers. To get a fixed order of events, tests hold a thread at a
 * promise or an event, poll with eventually until another thread is blocked, gone or in the wanted
 * state, and then make the next move. TPipeline joins a TBufferQueue to callbacks that record what
 * passes through it. TTestEventLoop gives the timer tests a main thread, since its tasks run on
 * the thread that calls run_until or run_pending.
 */
#include "core/process/threading_utils.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/eventually.h"
#include "support/thread_state.h"

namespace zuv {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A plain event loop standing in for the GUI thread: tasks posted from any
// thread run on whichever thread runs the loop.
class TTestEventLoop : public IMainThreadDispatcher {
public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard g(m_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
  }
  // Runs tasks until `done` holds or `timeout` passed.
  template <class P>
  bool run_until(P done, std::chrono::milliseconds timeout = 10s) {
    // The deadline is looked at after 5 ms without a task, so a steady stream of tasks can run
    // past it. The short wait also lets done be checked again when another thread makes it true
    // without posting.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lk(m_);
        if (!cv_.wait_for(lk, 5ms, [this] { return !tasks_.empty(); })) {
          if (std::chrono::steady_clock::now() > end) return done();
          continue;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Run outside the lock, because a task may post again and m_ is not recursive.
      task();
    }
    return true;
  }
  size_t pending() {
    std::lock_guard g(m_);
    return tasks_.size();
  }
  // Does not wait for tasks: it returns as soon as the queue is empty, having also run whatever
  // the tasks themselves posted.
  void run_pending() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard g(m_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

// ---------------------------------------------------------------------------
// TRecordThreadedQueue

TEST(RecordThreadedQueue, KeepsOrderAcrossThreadsAndTimesOutWhenEmpty) {
  TRecordThreadedQueue<int> q;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) q.Enqueue(i);
  });
  int item = -1;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(q.Dequeue(item, 5000), TWaitResult::wrSignaled);
    ASSERT_EQ(item, i);
  }
  producer.join();
  EXPECT_EQ(q.Dequeue(item, 30), TWaitResult::wrTimeout);
}

TEST(RecordThreadedQueue, ClearLeavesNothingToTake) {
  TRecordThreadedQueue<int> q;
  for (int i = 0; i < 3; ++i) q.Enqueue(i);
  q.Clear();
  int item = -1;
  // A timeout of 0 does not wait, and a record left behind by Clear would be returned here.
  EXPECT_EQ(q.Dequeue(item, 0), TWaitResult::wrTimeout);
  q.Enqueue(7);
  ASSERT_EQ(q.Dequeue(item, 0), TWaitResult::wrSignaled);
  EXPECT_EQ(item, 7);
}

TEST(RecordThreadedQueue, CancelableDequeue) {
  TRecordThreadedQueue<int> q;
  TEvent cancel(true, false);
  int item = -1;
  std::atomic<pid_t> taker{0};
  const auto take = [&] {
    // Stored before the wait starts, so the test can watch this thread; 0 means it has not got
    // here yet.
    taker = testing::current_thread_id();
    return q.cancelable_Dequeue(item, cancel);
  };
  // Each time the taker waits in the queue before the record or the cancel comes.
  auto waiting = std::async(std::launch::async, take);
  ASSERT_TRUE(eventually([&] { return taker != 0 && testing::thread_blocked(taker); }));
  q.Enqueue(5);
  EXPECT_EQ(waiting.get(), TWaitResult::wrSignaled);
  EXPECT_EQ(item, 5);

  // Without this the check below could look at the id of the first taker, which has finished.
  taker = 0;
  waiting = std::async(std::launch::async, take);
  ASSERT_TRUE(eventually([&] { return taker != 0 && testing::thread_blocked(taker); }));
  cancel.SetEvent();
  EXPECT_EQ(waiting.get(), TWaitResult::wrAbandoned);
  // The cancel event wins over a queued record.
  q.Enqueue(6);
  // The event is still set from above: waking the waiter did not reset it.
  EXPECT_EQ(q.cancelable_Dequeue(item, cancel), TWaitResult::wrAbandoned);
}

// ---------------------------------------------------------------------------
// TBufferQueue

// A producer of `nodes` nodes of `size` bytes whose data is the node's id,
// the last node marked; a consumer that records what it receives.
struct TPipeline {
  int nodes = 10;
  int32_t size = 100;
  std::mutex m;
  std::vector<std::string> events;
  std::vector<TBufferNode> received;
  // A promise takes one value and hands out one future, so a TPipeline serves one run and
  // wait_stop may be called once.
  std::promise<TBufferingStatus> stopped;
  // Last, so that it ends (and its threads with it) before what they use.
  TBufferQueue q;

  void log(std::string e) {
    std::lock_guard g(m);
    events.push_back(std::move(e));
  }
  // Call before q.start(). Tests that need other behaviour replace single callbacks afterwards;
  // the stop callback has to stay, since wait_stop depends on it.
  void wire() {
    q.SetOnEnQueue([this](TBufferQueue&, TBufferNode& n) {
      n.data.assign(static_cast<size_t>(size), static_cast<uint8_t>(n.node_id));
      n.data_count = size;
      n.node_status = n.node_id + 1 >= nodes ? 1 : 0;
      log("produced " + std::to_string(n.node_id));
    });
    q.SetOnDeQueue([this](TBufferQueue&, TBufferNode& n) {
      std::lock_guard g(m);
      received.push_back(n);
    });
    q.SetOnStartDequeue([this](TBufferQueue&) { log("consumer started"); });
    q.SetOnStop([this](TBufferQueue&, TBufferingStatus s) { stopped.set_value(s); });
  }
  TBufferingStatus wait_stop() {
    auto f = stopped.get_future();
    // Here bstatus_ready stands for a timeout. No test expects it from wait_stop, so a hang shows
    // up as a mismatch.
    if (f.wait_for(10s) != std::future_status::ready) return TBufferingStatus::bstatus_ready;
    return f.get();
  }
};

TEST(BufferQueue, StartNeedsBothCallbacks) {
  const struct {
    bool enqueue, dequeue;
  } cases[] = {{false, false}, {true, false}, {false, true}};
  for (const auto& c : cases) {
    TBufferQueue q;
    if (c.enqueue) q.SetOnEnQueue([](TBufferQueue&, TBufferNode&) {});
    if (c.dequeue) q.SetOnDeQueue([](TBufferQueue&, TBufferNode&) {});
    try {
      q.start();
      ADD_FAILURE() << "started without both callbacks";
    } catch (const EBufferQueueException& e) {
      EXPECT_STREQ(e.what(),
                   "Cannot start buffering if it is not initialized or enqueue/dequeue events are not set");
    }
  }
}

TEST(BufferQueue, DataBelowTheDelayIsConsumedAfterTheLastNodeInOrder) {
  TPipeline p;
  p.wire();
  // Ten nodes of 100 bytes make 1000, far below the delay, so the consumer is released by the last
  // node and not by the amount buffered.
  p.q.Setdequeue_delay(100000);
  p.q.start();
  EXPECT_EQ(p.wait_stop(), TBufferingStatus::bstatus_finished_success);
  std::lock_guard g(p.m);
  const auto started = std::find(p.events.begin(), p.events.end(), "consumer started");
  const auto last = std::find(p.events.begin(), p.events.end(), "produced 9");
  ASSERT_NE(started, p.events.end());
  EXPECT_LT(last, started);
  ASSERT_EQ(p.received.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(p.received[i].node_id, i);
    EXPECT_EQ(p.received[i].data, std::vector<uint8_t>(100, static_cast<uint8_t>(i)));
  }
  EXPECT_EQ(p.q.status(), TBufferingStatus::bstatus_finished_success);
  EXPECT_EQ(p.q.buffered_size(), 0);
}

TEST(BufferQueue, ProducerWaitsAtTheMaximumUntilDrainedToTheMinimum) {
  TPipeline p;
  p.nodes = 30;
  p.wire();
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::promise<void> holding;
  std::shared_future<void> consumer_holds = holding.get_future().share();
  std::atomic<int> produced{0};
  std::atomic<pid_t> producer{0};
  std::vector<int64_t> seen;  // buffered bytes when each node is asked for
  p.q.SetOnEnQueue([&](TBufferQueue& q, TBufferNode& n) {
    producer = testing::current_thread_id();
    // Node 1 waits until node 0 has left the buffer, so the filling starts from zero: the size
    // seen is 0 for nodes 0 and 1, 100 for node 2, and so on up to 900 for node 10.
    if (n.node_id == 1) consumer_holds.wait();
    seen.push_back(q.buffered_size());
    n.data.assign(100, 0);
    n.data_count = 100;
    n.node_status = n.node_id + 1 >= p.nodes ? 1 : 0;
    ++produced;
  });
  p.q.SetOnDeQueue([&](TBufferQueue&, TBufferNode& n) {
    if (n.node_id == 0) {
      holding.set_value();
      open.wait();
    }
  });
  p.q.Setmax_buffer_size(1000);
  p.q.Setmin_buffer_size(200);
  p.q.start();
  // The consumer holds node 0; ten more fill the buffer and the producer
  // stops: it waits for room, with nothing that could make any.
  ASSERT_TRUE(eventually([&] { return produced.load() == 11 && testing::thread_blocked(producer); }));
  EXPECT_EQ(produced.load(), 11);
  EXPECT_EQ(p.q.buffered_size(), 1000);
  gate.set_value();
  EXPECT_EQ(p.wait_stop(), TBufferingStatus::bstatus_finished_success);
  ASSERT_GE(seen.size(), 12u);
  // Node 10 was asked for at 900 bytes, still below 1000, and filled the buffer. Node 11 had to
  // wait for the drain to 200 or less; a producer that went on as soon as one node fitted would
  // show 900 there.
  EXPECT_EQ(*std::max_element(seen.begin(), seen.begin() + 11), 900);
  EXPECT_LE(seen[11], 200);
}

TEST(BufferQueue, CancelWaitsForTheEndAndInitRefusesWhileRunning) {
  TPipeline p;
  p.nodes = INT32_MAX;
  p.wire();
  p.q.SetOnDeQueue([](TBufferQueue&, TBufferNode&) { std::this_thread::sleep_for(1ms); });
  // Five nodes of 100 bytes fill the buffer and the consumer sleeps 1 ms on each, so the cancel
  // has to end a producer that is often waiting for room.
  p.q.Setmax_buffer_size(500);
  p.q.start();
  ASSERT_TRUE(eventually([&] { return p.q.status() == TBufferingStatus::bstatus_buffering ||
                                      p.q.status() == TBufferingStatus::bstatus_starving; }));
  try {
    p.q.init();
    ADD_FAILURE() << "init while running";
  } catch (const EBufferQueueException& e) {
    EXPECT_STREQ(e.what(), "Cannot init buffering while it is already running.");
  }
  // With true, cancel returns after the pipeline has ended, hence the zero wait for the stop
  // status below. The second call finds nothing running and answers false.
  EXPECT_TRUE(p.q.cancel(true));
  // OnStop came before cancel returned.
  auto f = p.stopped.get_future();
  ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(f.get(), TBufferingStatus::bstatus_canceled);
  EXPECT_FALSE(p.q.cancel(true));
  // Ready again for another run.
  p.q.init();
  EXPECT_EQ(p.q.status(), TBufferingStatus::bstatus_ready);
}

TEST(BufferQueue, FailuresEndThePipelineWithTheirStatus) {
  const struct {
    const char* what;
    int64_t delay;
    int fail_producer_at;  // -1: never
    int fail_consumer_at;
    TBufferingStatus status;
  } cases[] = {
      {"producer fails before the consumer starts", 1000000, 3, -1, TBufferingStatus::bstatus_queuing_failed},
      {"producer fails while the consumer waits", 0, 5, -1, TBufferingStatus::bstatus_queuing_failed},
      {"consumer fails", 0, -1, 4, TBufferingStatus::bstatus_dequeuing_failed},
  };
  // In the first case three nodes of 10 bytes stay far below the delay, so no consumer has started
  // when the producer throws. In the second the failure has to wake a waiting consumer, or the run
  // would not end.
  for (const auto& c : cases) {
    TPipeline p;
    p.nodes = INT32_MAX;
    p.wire();
    p.q.Setdequeue_delay(c.delay);
    p.q.SetOnEnQueue([&](TBufferQueue&, TBufferNode& n) {
      if (n.node_id == c.fail_producer_at) throw std::runtime_error("producer");
      // Slow enough that a fast consumer runs dry and waits.
      std::this_thread::sleep_for(1ms);
      n.data.assign(10, 0);
      n.data_count = 10;
    });
    p.q.SetOnDeQueue([&](TBufferQueue&, TBufferNode& n) {
      if (n.node_id == c.fail_consumer_at) throw std::runtime_error("consumer");
    });
    p.q.start();
    EXPECT_EQ(p.wait_stop(), c.status) << c.what;
    EXPECT_EQ(p.q.status(), c.status) << c.what;
  }
}

TEST(BufferQueue, LastNodeWithoutDataStillEndsTheConsumer) {
  TPipeline p;
  p.wire();
  p.q.SetOnEnQueue([](TBufferQueue&, TBufferNode& n) {
    if (n.node_id < 3) {
      n.data.assign(10, 1);
      n.data_count = 10;
    } else {
      n.data.clear();
      n.data_count = 0;
      // The end mark travels on a node without bytes. It still has to reach the consumer, which
      // gets nodes 0 to 3, four in all; skipping empty nodes would lose the mark.
      n.node_status = 1;
    }
  });
  p.q.start();
  EXPECT_EQ(p.wait_stop(), TBufferingStatus::bstatus_finished_success);
  std::lock_guard g(p.m);
  ASSERT_EQ(p.received.size(), 4u);
  EXPECT_EQ(p.received.back().node_status, 1);
}

TEST(BufferQueue, SeekWithFlushRestartsAFinishedProducerAtTheIndex) {
  TPipeline p;
  p.wire();
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::promise<void> holding;
  p.q.SetOnEnQueue([](TBufferQueue&, TBufferNode& n) {
    // data_index is the position in a 1000-byte source, 100 bytes a node.
    if (n.node_id > 0 && !n.seek_first) n.data_index += 100;
    n.data.assign(100, 0);
    n.data_count = 100;
    n.node_status = n.data_index + 100 >= 1000 ? 1 : 0;
  });
  p.q.SetOnDeQueue([&](TBufferQueue&, TBufferNode& n) {
    if (n.node_id == 0) {
      // A second set_value would throw, so this relies on the ids not starting from 0 again after
      // the seek.
      holding.set_value();
      open.wait();
    }
    std::lock_guard g(p.m);
    p.received.push_back(n);
  });
  // Room for the whole source, so the producer can finish while the consumer is held.
  p.q.Setmax_buffer_size(100000);
  p.q.start();
  // The consumer holds node 0 while the producer finishes.
  holding.get_future().wait();
  ASSERT_TRUE(eventually([&] { return p.q.status() == TBufferingStatus::bstatus_queuing_finished; }, 2s))
      << static_cast<int>(p.q.status());
  // The flush drops nodes 1 to 9, indexes 100 to 900, which are still queued. The producer has
  // already marked its last node and has to resume at 500, which gives five more nodes up to 900.
  p.q.seek(500, true);
  gate.set_value();
  EXPECT_EQ(p.wait_stop(), TBufferingStatus::bstatus_finished_success);
  std::lock_guard g(p.m);
  std::vector<int64_t> indexes;
  std::vector<bool> firsts;
  for (const TBufferNode& n : p.received) {
    indexes.push_back(n.data_index);
    firsts.push_back(n.seek_first);
  }
  EXPECT_EQ(indexes, (std::vector<int64_t>{0, 500, 600, 700, 800, 900}));
  EXPECT_EQ(firsts, (std::vector<bool>{false, true, false, false, false, false}));
  EXPECT_EQ(p.q.buffered_size(), 0);
}

// ---------------------------------------------------------------------------
// TThreadTimer

TEST(ThreadTimer, TicksStopWhenDisabledAndComeBackWhenEnabledAgain) {
  TThreadTimer timer;
  std::atomic<int> ticks{0};
  timer.Setinterval(5);
  std::atomic<pid_t> ticking{0};
  timer.SetOnTimer([&](TThreadTimer&) {
    ticking = testing::current_thread_id();
    ++ticks;
  });
  timer.Setenabled(true);
  ASSERT_TRUE(eventually([&] { return ticks.load() >= 3; }));
  timer.Setenabled(false);
  // Disabled, the timer's thread ends: nothing is left to tick.
  ASSERT_TRUE(eventually([&] { return testing::thread_gone(ticking); }));
  // Read once the thread is gone; before that, a tick under way could still raise the count.
  const int after = ticks.load();
  EXPECT_FALSE(timer.enabled());
  timer.Setenabled(true);
  EXPECT_TRUE(eventually([&] { return ticks.load() >= after + 3; }));
}

TEST(ThreadTimer, RaisingCallbackDisablesTheTimerUntilEnabledAgain) {
  const TTimerEventMode modes[] = {TTimerEventMode::tem_direct, TTimerEventMode::tem_synchronize,
                                   TTimerEventMode::tem_queue};
  for (const TTimerEventMode mode : modes) {
    auto loop = std::make_shared<TTestEventLoop>();
    TThreadTimer timer;
    std::atomic<int> ticks{0};
    timer.Setdispatcher(loop);
    timer.Setevent_mode(mode);
    timer.Setinterval(5);
    timer.SetOnTimer([&](TThreadTimer&) {
      ++ticks;
      throw std::runtime_error("tick");
    });
    timer.Setenabled(true);
    ASSERT_TRUE(loop->run_until([&] { return ticks.load() == 1; }));
    // The count rises before the callback throws and the timer is disabled after it, so the change
    // has to be polled for.
    ASSERT_TRUE(eventually([&] { return !timer.enabled(); })) << static_cast<int>(mode);
    // Ten intervals of 5 ms, in which a timer still running would tick again.
    loop->run_until([] { return false; }, 50ms);
    EXPECT_EQ(ticks.load(), 1) << static_cast<int>(mode);
    timer.Setenabled(true);
    EXPECT_TRUE(loop->run_until([&] { return ticks.load() == 2; })) << static_cast<int>(mode);
  }
}

TEST(ThreadTimer, MainThreadModesRunOnTheLoopsThread) {
  for (const TTimerEventMode mode : {TTimerEventMode::tem_synchronize, TTimerEventMode::tem_queue}) {
    auto loop = std::make_shared<TTestEventLoop>();
    TThreadTimer timer;
    std::mutex m;
    std::vector<std::thread::id> threads;
    timer.Setdispatcher(loop);
    timer.Setevent_mode(mode);
    timer.Setinterval(2);
    timer.SetOnTimer([&](TThreadTimer&) {
      std::lock_guard g(m);
      threads.push_back(std::this_thread::get_id());
    });
    timer.Setenabled(true);
    ASSERT_TRUE(loop->run_until([&] {
      std::lock_guard g(m);
      return threads.size() >= 3;
    }));
    timer.Setenabled(false);
    std::lock_guard g(m);
    // The loop ran on this thread, so each recorded id must be this thread's and not the timer's
    // own.
    for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id()) << static_cast<int>(mode);
  }
}

TEST(ThreadTimer, MainThreadMayDestroyATimerWhoseTickWaitsForIt) {
  for (const TTimerEventMode mode : {TTimerEventMode::tem_synchronize, TTimerEventMode::tem_queue}) {
    auto loop = std::make_shared<TTestEventLoop>();
    std::atomic<int> ticks{0};
    {
      // The loop and the counter outlive the timer, because tasks it posted stay queued after it
      // is gone. Its destructor must not wait for such a task to run: this thread is the one that
      // would run it, and the test would hang.
      TThreadTimer timer;
      timer.Setdispatcher(loop);
      timer.Setevent_mode(mode);
      timer.Setinterval(1);
      timer.SetOnTimer([&](TThreadTimer&) { ++ticks; });
      timer.Setenabled(true);
      // The "main thread" is busy: a tick is posted and waits for it.
      ASSERT_TRUE(eventually([&] { return loop->pending() > 0; })) << static_cast<int>(mode);
    }
    // Ticks posted before the timer went are dropped.
    loop->run_pending();
    EXPECT_EQ(ticks.load(), 0) << static_cast<int>(mode);
  }
}

TEST(ThreadTimer, WindowMessageModesAreNotAvailable) {
  TThreadTimer timer;
  for (const TTimerEventMode mode : {TTimerEventMode::tem_broadcastmessage, TTimerEventMode::tem_postmessage,
                                     TTimerEventMode::tem_sendmessage}) {
    EXPECT_THROW(timer.Setevent_mode(mode), EAssertionFailed);
  }
  // The refused values leave the mode as it was.
  EXPECT_EQ(timer.event_mode(), TTimerEventMode::tem_direct);
}

// --- TOwnedThreads ------------------------------------------------------------

TEST(OwnedThreads, AWorkersExceptionIsReportedWithItsOwnersName) {
  struct TCase {
    const char* name;
    std::function<void()> body;
    std::string message;
  };
  // A standard exception is reported with its what() text; a thrown int has none, so the report
  // names its type instead.
  const TCase cases[] = {
      {"standard", [] { throw std::runtime_error("disc gone"); }, "disc gone"},
      {"other", [] { throw 7; }, "an exception of type int"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> reports;
    set_owned_thread_failure_hook([&](const std::string& owner, const std::string& message) {
      std::lock_guard g(m);
      reports.emplace_back(owner, message);
    });
    {
      TOwnedThreads threads("TDiscScanner");
      threads.start(c.body);
    }  // joined here
    // The hook is global and refers to the local m and reports, so it is removed after the worker
    // is joined and before those two go.
    set_owned_thread_failure_hook(nullptr);
    const std::vector<std::pair<std::string, std::string>> expected{{"TDiscScanner", c.message}};
    EXPECT_EQ(reports, expected);
  }
}

// Set by the last exit handler, so at the process's end.
TEvent* exit_began = nullptr;

TEST(OwnedThreads, AWorkerThatEndsItsOwnerIsJoinedWhenTheProcessEnds) {
  // The worker drops the owner's last reference and so cannot be joined by
  // it; what the owner's end still does on that thread is done before the
  // process ends.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = testing::fork_child([&]() -> int {
    ::close(fds[0]);
    struct TTail {
      int fd;
      TEvent handed_over{true};
      TEvent end{true};
      // Runs on the worker, which drops the last reference. It waits for the exit to begin and
      // then for the main thread, whose id on Linux is the process id, to sit in a futex call,
      // that is, to be blocked. The pipe is written after that.
      ~TTail() {
        handed_over.SetEvent();
        end.WaitFor(WAIT_INFINITE);
        // Once the process's end waits for this thread; a process that does
        // not has ended by then.
        const pid_t main_thread = ::getpid();
        eventually([&] { return testing::thread_syscall(main_thread) == SYS_futex; });
        (void)!::write(fd, "joined", 6);
      }
    };
    struct TOwner {
      explicit TOwner(int fd) : tail{fd} {}
      TTail tail;              // goes after the threads: on the worker, once handed over
      TOwnedThreads threads{"TOwner"};
    };
    auto owner = std::make_shared<TOwner>(fds[1]);
    TEvent* handed_over = &owner->tail.handed_over;
    exit_began = &owner->tail.end;
    TEvent go{true};
    // The lambda holds the owner that holds its thread. The wait on go lasts until the reference
    // here has been dropped, so the worker's copy is the last one and the owner ends on the
    // worker.
    owner->threads.start([owner, &go]() mutable { go.WaitFor(WAIT_INFINITE); });
    owner.reset();
    go.SetEvent();
    handed_over->WaitFor(WAIT_INFINITE);
    // Exit handlers run in reverse order of registration, so this one runs before those registered
    // earlier and lets the worker go on once the exit has begun. The event is reached through a
    // global because a function given to atexit cannot capture.
    std::atexit([] { exit_began->SetEvent(); });
    std::exit(0);
  });
  ASSERT_GT(child, 0);
  ::close(fds[1]);
  // The loop ends when no write end is left open: the parent's was closed just above, and the
  // child's closes with the child. An empty result means the process ended without waiting for its
  // worker.
  std::string got;
  char buffer[16];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(testing::wait_child(child), 0);
  EXPECT_EQ(got, "joined");
}

}  // namespace
}  // namespace zuv
