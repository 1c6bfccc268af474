/*
 * Drives the dispatcher base class through a subclass whose writer can be stopped at a gate.
 * Events go from push_event into a queue, and a worker thread hands them to do_dispatch, which
 * records their text in a sink shared with the test. The gate lets a test hold the worker with one
 * event in hand, fill the queue behind it and then watch what shutdown does. Written lines are
 * compared once a waiting shutdown or the destruction has ended the worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/text/exceptions.h"
#include "core/log/log_dispatchers.h"
#include "core/log/log_objects_classes.h"
#include "core/platform/event.h"

namespace zuv {
namespace {

using K = Tlog_kind;

// What a dispatcher wrote; it may outlive the dispatcher.
struct TSink {
  // Guards written, which the worker appends to while the test thread may be reading.
  std::mutex mutex;
  std::vector<std::string> written;
};

// Records the text of every event handed to do_dispatch; the first one can
// be held until the test opens the gate.
class TGatedDispatcher final : public TLogDispatcherAbstract {
public:
  // Unless the first event is to be held, the gate is open from the start. Once set it stays open,
  // so later events pass it too.
  explicit TGatedDispatcher(bool hold_first = false) {
    if (!hold_first) gate.SetEvent();
  }
  // The worker calls the overrides and uses the members of this class, so it must have ended
  // before they are destroyed; the base destructor would run too late for that.
  ~TGatedDispatcher() override { shutdown(true, false); }

  std::vector<std::string> written() {
    std::lock_guard lock(sink->mutex);
    return sink->written;
  }

  std::shared_ptr<TSink> sink = std::make_shared<TSink>();
  TEvent in_hand{true, false};  // set when do_dispatch was first entered
  TEvent gate{true, false};
  std::atomic<int> flushes{0};

protected:
  void do_dispatch(const ILogEventPtr& evt) override {
    // Signalled before the wait at the gate, so a test that sees it knows the event has left the
    // queue.
    in_hand.SetEvent();
    gate.WaitFor();
    const std::string text = evt->Gettext();
    // Thrown before the sink is touched, so a failed event leaves no line.
    if (text == "raise") throw EZuvException("writer failed");
    std::lock_guard lock(sink->mutex);
    sink->written.push_back(text);
  }
  void dispatch_flush(bool) override { ++flushes; }
};

ILogEventPtr event_of(K kind, const std::string& text) {
  auto e = TLogEvent::CreateOrphan(kind, 0);
  e->AddLogText(text);
  return e;
}

constexpr Tlog_kinds kErrorKinds{K::LK_SHOWSTOPPER, K::LK_CRITICAL, K::LK_EXCEPTION, K::LK_ERROR};

TEST(LogDispatcher, TriggerAndIgnoredKinds) {
  struct Case {
    const char* name;
    // Kinds that start the writing, and kinds that are dropped on arrival. An empty trigger set
    // lets any kind start it.
    Tlog_kinds trigger, ignored;
    std::vector<std::pair<K, std::string>> pushed;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"waits for the first error, then writes in commit order", kErrorKinds, {},
       {{K::LK_WARNING, "w"}, {K::LK_INFO, "i"}, {K::LK_ERROR, "e"}, {K::LK_INFO, "after"}},
       {"w", "i", "e", "after"}},
      {"no trigger met: nothing", kErrorKinds, {}, {{K::LK_WARNING, "w"}, {K::LK_INFO, "i"}}, {}},
      {"any kind starts it without trigger kinds", {}, {}, {{K::LK_DEBUG, "d"}}, {"d"}},
      {"an ignored trigger kind is never queued", kErrorKinds, {K::LK_ERROR},
       {{K::LK_INFO, "i"}, {K::LK_ERROR, "e"}, {K::LK_CRITICAL, "c"}},
       {"i", "c"}},
  };
  for (const Case& c : cases) {
    auto d = std::make_shared<TGatedDispatcher>();
    d->Settrigger_kinds(c.trigger);
    d->Setignored_kinds(c.ignored);
    EXPECT_EQ(c.trigger, d->Gettrigger_kinds());
    // The result is false for queued and ignored kinds alike, so it does not tell whether the
    // event was taken.
    for (const auto& [kind, text] : c.pushed) EXPECT_FALSE(d->push_event(event_of(kind, text))) << c.name;
    d->shutdown(true, false);
    EXPECT_EQ(c.written, d->written()) << c.name;
    // Only events handed to the writer count: two that wait for a trigger that never comes leave
    // the count at 0.
    EXPECT_EQ(c.written.size(), d->Getdispatched_count()) << c.name;
  }
}

TEST(LogDispatcher, ShutdownWithFlushWritesEverythingQueued) {
  auto d = std::make_shared<TGatedDispatcher>(true);
  d->push_event(event_of(K::LK_INFO, "first"));
  // Waits until "first" is in the worker's hands, so that the 50 events below are sure to queue up
  // behind it.
  ASSERT_EQ(TWaitResult::wrSignaled, d->in_hand.WaitFor(5000));
  for (int i = 0; i < 50; ++i) d->push_event(event_of(K::LK_INFO, std::to_string(i)));
  TEvent returned(true, false);
  // The shutdown blocks until the gate opens, so it needs a thread of its own; called here it
  // would never return.
  std::thread closer([&] {
    d->shutdown(true, false);
    returned.SetEvent();
  });
  EXPECT_EQ(TWaitResult::wrTimeout, returned.WaitFor(100));  // the first event is still in hand
  d->gate.SetEvent();
  closer.join();
  // The held event and the 50 queued ones, with the last pushed written last.
  EXPECT_EQ(51u, d->written().size());
  EXPECT_EQ("49", d->written().back());
  EXPECT_EQ(51u, d->Getdispatched_count());
  // Shut down: nothing is queued any more.
  d->push_event(event_of(K::LK_ERROR, "late"));
  // A second shutdown must be harmless, and waiting for it shows that "late" was not merely slow
  // to arrive.
  d->shutdown(true, false);
  EXPECT_EQ(51u, d->written().size());
}

TEST(LogDispatcher, ShutdownWithoutFlushEndsAfterTheEventInHand) {
  auto d = std::make_shared<TGatedDispatcher>(true);
  d->push_event(event_of(K::LK_INFO, "first"));
  ASSERT_EQ(TWaitResult::wrSignaled, d->in_hand.WaitFor(5000));
  for (int i = 0; i < 5; ++i) d->push_event(event_of(K::LK_INFO, std::to_string(i)));
  d->shutdown(false, true);  // asks the worker to stop, does not wait
  TEvent returned(true, false);
  std::thread closer([&] {
    // This second call waits for the worker that the first call only told to stop.
    d->shutdown(false, false);
    returned.SetEvent();
  });
  EXPECT_EQ(TWaitResult::wrTimeout, returned.WaitFor(100));  // the event in hand is not finished
  d->gate.SetEvent();
  closer.join();
  // The five events still queued are dropped, as no flush was asked for.
  EXPECT_EQ(std::vector<std::string>{"first"}, d->written());
  EXPECT_EQ(1u, d->Getdispatched_count());
}

TEST(LogDispatcher, IdleShutdownDiscardsTheQueueAndStaysIdle) {
  auto d = std::make_shared<TGatedDispatcher>();
  d->Settrigger_kinds(kErrorKinds);
  // LK_INFO is no trigger, so the event waits in the queue and no writing starts.
  d->push_event(event_of(K::LK_INFO, "dropped"));
  d->shutdown(true, false);
  // After an idle shutdown the dispatcher still takes events, unlike one whose worker has already
  // run.
  d->push_event(event_of(K::LK_WARNING, "kept"));
  d->push_event(event_of(K::LK_ERROR, "error"));
  d->shutdown(true, false);
  EXPECT_EQ((std::vector<std::string>{"kept", "error"}), d->written());
}

TEST(LogDispatcher, FailuresGoToStderrAndTheWorkerGoesOn) {
  auto d = std::make_shared<TGatedDispatcher>();
  ::testing::internal::CaptureStderr();
  d->push_event(event_of(K::LK_INFO, "raise"));
  d->push_event(event_of(K::LK_INFO, "next"));
  // Waits for the worker, so its message is complete before the captured output is read.
  d->shutdown(true, false);
  EXPECT_EQ("Log dispatcher: writer failed\n", ::testing::internal::GetCapturedStderr());
  EXPECT_EQ(std::vector<std::string>{"next"}, d->written());
  // The event whose writer threw is counted as well.
  EXPECT_EQ(2u, d->Getdispatched_count());
  // At least one, since the exact number depends on how the worker's turns fall.
  EXPECT_GE(d->flushes.load(), 1);
}

TEST(LogDispatcher, ManyProducersAndDestructionWhileBusy) {
  std::shared_ptr<TSink> sink;
  {
    auto d = std::make_shared<TGatedDispatcher>();
    // Keeps the written lines readable after the dispatcher is gone.
    sink = d->sink;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
      producers.emplace_back([&d, t] {
        // The text carries producer and index: event 42 of producer 3 is "3042". With 500 events
        // each, the ranges cannot overlap.
        for (int i = 0; i < 500; ++i) d->push_event(event_of(K::LK_INFO, std::to_string(t * 1000 + i)));
      });
    }
    for (auto& p : producers) p.join();
    // The dispatcher goes while its worker may still be writing: its
    // destruction drains the queue and joins the worker.
  }
  ASSERT_EQ(2000u, sink->written.size());
  // Starts at -1 so that index 0 of each producer passes the strict comparison.
  int last[4] = {-1, -1, -1, -1};
  for (const std::string& text : sink->written) {
    const int n = std::stoi(text);
    EXPECT_LT(last[n / 1000], n % 1000);  // each producer's events in its order
    last[n / 1000] = n % 1000;
  }

  // And one that is pushed to from several threads while being shut down.
  auto d = std::make_shared<TGatedDispatcher>();
  std::atomic<bool> go{true};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; go.load(); ++i) d->push_event(event_of(K::LK_INFO, std::to_string(i)));
    });
  }
  while (d->Getdispatched_count() < 100) std::this_thread::yield();
  d->shutdown(true, false);
  // Taken while the producers are still pushing; the same number after they end shows that nothing
  // got in after the shutdown.
  const uint32_t count = d->Getdispatched_count();
  go.store(false);
  for (auto& p : producers) p.join();
  EXPECT_EQ(count, d->written().size());
  EXPECT_EQ(count, d->Getdispatched_count());
}

}  // namespace
}  // namespace zuv
