/*
 * Checks waits that one thread completes and others follow through a stored result, a blocking
 * wait or a callback. A fake processor stands in for the GUI loop and counts its calls, while a
 * queue drained by the test stands in for the main thread. The dispatcher and the GUI processor
 * are installed through free functions and outlive a test's locals, so the tests that install them
 * also take them out.
 */
#include "core/process/utils_gui_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/process/main_thread_dispatcher.h"
#include "core/platform/event.h"

namespace zuv {
namespace {

// A GUI loop stand-in: counts the calls and can report the end of the program.
class TFakeProcessor : public IGuiMessageProcessor {
public:
  bool HandleMessage() override {
    ++handled;
    return false;
  }
  void WaitMessage() override { ++waited; }
  bool is_terminated() override { return terminated; }

  int handled = 0;
  int waited = 0;
  bool terminated = false;
};

// A main-thread queue that the test drains by hand.
class TQueueDispatcher : public IMainThreadDispatcher {
public:
  void post(std::function<void()> task) override {
    std::lock_guard g(lock);
    tasks.push_back(std::move(task));
    // Set under the same lock as the push, and reset in drain() together with the swap, so the
    // event can't stay unset while a task is queued.
    posted.SetEvent();
  }
  // Runs the tasks queued so far; how many ran.
  int drain() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard g(lock);
      // Taking the tasks out and running them after the lock is released lets a task call post()
      // without locking the mutex twice. What it posts waits for the next drain().
      now.swap(tasks);
      posted.ResetEvent();
    }
    for (auto& t : now) t();
    return static_cast<int>(now.size());
  }
  std::mutex lock;
  std::deque<std::function<void()>> tasks;
  // Manual reset and unset at first: it stays set until drain() empties the queue.
  TEvent posted{true, false};
};

// Takes the dispatcher out on every way out of a test, also when a failed ASSERT returns early.
struct TDispatcherScope {
  explicit TDispatcherScope(std::shared_ptr<IMainThreadDispatcher> d) { set_main_thread_dispatcher(std::move(d)); }
  ~TDispatcherScope() { set_main_thread_dispatcher(nullptr); }
};

TEST(GenericWait, CompletionSetsTheSignalOnceWithTheVerdict) {
  struct TCase {
    bool success;
  };
  for (const TCase c : {TCase{true}, TCase{false}}) {
    auto wait = new_generic_wait();
    EXPECT_FALSE(wait->finished());
    // A time-out of 0 only looks at the state, so the open wait answers at once.
    EXPECT_EQ(wait->Wait(0), TWaitResult::wrTimeout);
    wait->complete(c.success);
    EXPECT_TRUE(wait->finished());
    EXPECT_EQ(wait->success(), c.success);
    EXPECT_EQ(wait->Wait(0), TWaitResult::wrSignaled);
    // Completion is lasting: if the wait above had used up the signal, this one would block for
    // ever.
    EXPECT_EQ(wait->Wait(WAIT_INFINITE), TWaitResult::wrSignaled);
  }
}

TEST(GenericWait, ResultIsReadableBeforeCompletionAndCompleteStoresBoth) {
  auto wait = new_integer_wait();
  EXPECT_EQ(wait->result(), 0);
  wait->set_result(41);
  EXPECT_EQ(wait->result(), 41);
  EXPECT_FALSE(wait->finished());
  // The result is stored even with a failed verdict: -1 replaces the 41 set before.
  wait->complete(false, -1);
  EXPECT_TRUE(wait->finished());
  EXPECT_FALSE(wait->success());
  EXPECT_EQ(wait->result(), -1);
}

TEST(GenericWait, AWorkerCompletionReleasesABlockedWaiter) {
  auto wait = new_integer_wait();
  // The copied pointer keeps the wait alive for the worker. Whether complete() or Wait() comes
  // first is left open, and both orders must end signaled.
  std::thread worker([wait] { wait->complete(true, 7); });
  EXPECT_EQ(wait->Wait(WAIT_INFINITE), TWaitResult::wrSignaled);
  worker.join();
  EXPECT_EQ(wait->result(), 7);
}

TEST(GenericWait, CallbacksRunOnTheirOwnThreadAfterCompletion) {
  auto wait = new_integer_wait();
  TEvent called{true, false};
  std::atomic<int32_t> seen{0};
  // A plain variable is enough: the callback writes it before SetEvent() and the test reads it
  // only after the event was seen.
  std::thread::id caller;
  wait->InstallCompletionCallback(
      [&](const std::shared_ptr<IGenericWaitClientWithResult<int32_t>>& w, int32_t result) {
        caller = std::this_thread::get_id();
        seen = w->success() ? result : -100;
        called.SetEvent();
      },
      false);
  // Installing alone must not call the callback; 50 ms of silence show it.
  EXPECT_EQ(called.WaitFor(50), TWaitResult::wrTimeout);
  wait->complete(true, 12);
  ASSERT_EQ(called.WaitFor(5000), TWaitResult::wrSignaled);
  EXPECT_EQ(seen.load(), 12);
  EXPECT_NE(caller, std::this_thread::get_id());

  // Installed after completion: called at once.
  TEvent late{true, false};
  wait->InstallCompletionCallback([&](const std::shared_ptr<IGenericWaitClient>&) { late.SetEvent(); }, false);
  EXPECT_EQ(late.WaitFor(5000), TWaitResult::wrSignaled);
}

TEST(GenericWait, AGuiCallbackRunsThroughTheDispatcherAndItsThreadWaitsForIt) {
  auto queue = std::make_shared<TQueueDispatcher>();
  TDispatcherScope scope(queue);
  auto wait = new_generic_wait();
  std::thread::id caller;
  TEvent called{true, false};
  wait->InstallCompletionCallback(
      [&](const std::shared_ptr<IGenericWaitClient>&) {
        caller = std::this_thread::get_id();
        called.SetEvent();
      },
      true);
  wait->complete(true);
  // The completion's nudge and then the callback arrive on the queue.
  bool ran = false;
  // This thread must drain the queue itself, so blocking on the callback would never end. The loop
  // gives up after 100 rounds of at most about 100 ms each, some ten seconds.
  for (int round = 0; round < 100 && !ran; ++round) {
    queue->posted.WaitFor(100);
    queue->drain();
    ran = called.IsSet();
  }
  ASSERT_TRUE(ran);
  // drain() runs the tasks on the test's thread, so equal ids show that the callback came through
  // the queue.
  EXPECT_EQ(caller, std::this_thread::get_id());
}

TEST(GenericWait, GuiReactiveWaitRoundsOfAProcessor) {
  struct TCase {
    const char* name;
    bool completed;
    bool terminated;
    uint32_t timeout_ms;
    TWaitResult expected;
    // An upper limit: 0 forbids any HandleMessage() call, 1 allows one but doesn't demand it.
    int max_handled;
  };
  // The terminated case waits without limit, so only is_terminated() can end it.
  const TCase cases[] = {
      {"completed before the call", true, false, 1000, TWaitResult::wrSignaled, 0},
      {"time-out 0 on an open wait", false, false, 0, TWaitResult::wrTimeout, 1},
      {"application terminated", false, true, WAIT_INFINITE, TWaitResult::wrAbandoned, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto wait = new_generic_wait();
    if (c.completed) wait->complete(true);
    auto processor = std::make_shared<TFakeProcessor>();
    processor->terminated = c.terminated;
    EXPECT_EQ(wait->GuiReactiveWait(processor, c.timeout_ms), c.expected);
    EXPECT_LE(processor->handled, c.max_handled);
  }
}

TEST(GenericWait, WithoutAProcessorOnThisThreadTheEventIsWaitedFor) {
  auto installed = std::make_shared<TFakeProcessor>();
  std::thread::id other;
  // Yields an id that surely differs from this thread's, which is still running.
  std::thread([&] { other = std::this_thread::get_id(); }).join();
  set_gui_message_processor(installed, other);
  auto wait = new_generic_wait();
  std::thread worker([wait] { wait->complete(true); });
  // The processor belongs to the other id, so passing null finds none here and the wait falls back
  // to its event.
  EXPECT_EQ(wait->GuiReactiveWait(nullptr, WAIT_INFINITE), TWaitResult::wrSignaled);
  worker.join();
  EXPECT_EQ(installed->handled, 0);

  // On the installed thread the processor is used.
  set_gui_message_processor(installed, std::this_thread::get_id());
  // With time-out 0 the open wait makes exactly one round of the processor before it gives up.
  EXPECT_EQ(new_generic_wait()->GuiReactiveWait(nullptr, 0), TWaitResult::wrTimeout);
  EXPECT_EQ(installed->handled, 1);
  set_gui_message_processor(nullptr, {});
}

}  // namespace
}  // namespace zuv
