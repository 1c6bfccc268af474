/*
 * Checks TEvent through its own waits, its descriptor under poll, and the wait helpers. A
 * manual-reset event satisfies any number of waits until it is reset, while an automatic one is
 * used up by the wait that succeeds. The last test repeats the race in which a waiter destroys the
 * event while its setter may still be inside SetEvent.
 */
#include "core/platform/event.h"
#include "core/platform/sync_objects.h"
#include "core/platform/wait_set.h"

#include <poll.h>

#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace zuv {
namespace {

bool readable(int fd) {
  // A timeout of 0 makes poll look without blocking, and it does not consume the signal.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(Event, ManualResetStaysSetUntilReset) {
  TEvent ev(true);
  EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrTimeout);
  EXPECT_FALSE(readable(ev.Handle()));
  ev.SetEvent();
  ev.SetEvent();
  EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(ev.WaitFor(WAIT_INFINITE), TWaitResult::wrSignaled);
  EXPECT_TRUE(readable(ev.Handle()));
  // Two sets came before, and a single reset must clear them both.
  ev.ResetEvent();
  EXPECT_EQ(ev.WaitFor(10), TWaitResult::wrTimeout);
  EXPECT_FALSE(readable(ev.Handle()));
  TEvent initially_set(true, true);
  EXPECT_TRUE(initially_set.IsSet());
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  TEvent ev(false);
  ev.SetEvent();
  ev.SetEvent();  // not counted: one set releases one wait
  EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrTimeout);

  // Preset to a value that neither outcome gives, so a result that was not stored would fail the
  // sums below.
  TWaitResult a = TWaitResult::wrError, b = TWaitResult::wrError;
  std::thread ta([&] { a = ev.WaitFor(500); });
  std::thread tb([&] { b = ev.WaitFor(500); });
  // The set may come before either thread waits; it then stays until one of them takes it, and the
  // other runs into its timeout.
  ev.SetEvent();
  ta.join();
  tb.join();
  EXPECT_EQ((a == TWaitResult::wrSignaled) + (b == TWaitResult::wrSignaled), 1);
  EXPECT_EQ((a == TWaitResult::wrTimeout) + (b == TWaitResult::wrTimeout), 1);
}

TEST(Event, SetFromAnotherThreadEndsAnEndlessWait) {
  TEvent ev(true);
  // The set may land before or during the wait, and both orders must end it.
  std::thread t([&] { ev.SetEvent(); });
  EXPECT_EQ(ev.WaitFor(WAIT_INFINITE), TWaitResult::wrSignaled);
  t.join();
}

// What the setter wrote before it set the event is seen by a waiter woken
// by it however it waits, and the waiter may end the event at once (the
// setter's write may not have returned yet). The order is what
// ThreadSanitizer checks here (./scripts/test --tsan).
TEST(Event, AWaiterSeesWhatWasWrittenBeforeTheSetAndMayEndTheEvent) {
  const struct {
    const char* way;
    bool manual_reset;
    std::function<void(TEvent&)> wait;
  } cases[] = {
      {"WaitFor, manual reset", true, [](TEvent& e) { EXPECT_EQ(e.WaitFor(), TWaitResult::wrSignaled); }},
      {"WaitFor, automatic reset", false, [](TEvent& e) { EXPECT_EQ(e.WaitFor(), TWaitResult::wrSignaled); }},
      {"wait_first_readable", true,
       [](TEvent& e) { EXPECT_EQ(wait_first_readable({e.Handle()}, WAIT_INFINITE), 0); }},
      {"a wait set", true,
       [](TEvent& e) {
         auto set = create_wait_set();
         ASSERT_EQ(set->add_read(e.Handle(), nullptr, false), 0);
         TWaitEvent got{};
         EXPECT_EQ(set->wait(&got, 1, WAIT_INFINITE), 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    // Repeated so that the two threads meet in different orders.
    for (int round = 0; round < 50; ++round) {
      auto event = std::make_unique<TEvent>(c.manual_reset);
      auto written = std::make_unique<int>(0);
      std::thread setter([&, round] {
        *written = round + 1;
        event->SetEvent();
      });
      c.wait(*event);
      // No lock or join comes before this read; the event alone orders it after the write.
      EXPECT_EQ(*written, round + 1);
      written.reset();
      // Destroyed before the join on purpose: the setter may not have returned from SetEvent yet.
      event.reset();
      setter.join();
    }
  }
}

}  // namespace
}  // namespace zuv
