/*
 * Puts the same waits to two implementations: the parameter selects the polling free function or
 * the threaded object, and wait_with() hides the choice. Events and test flags are wrapped as
 * THandleObject, and the wait names the object that decided it in an output argument. Expectations
 * differ between the modes only in which object is named. The last test drives the countdown
 * directly, without threads.
 */
#include "core/process/wait_for_multiple.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/platform/monotonic_clock.h"

namespace zuv {
namespace {

// A waitable without a descriptor whose state the test sets.
struct TFlag {
  // wrTimeout stands for "nothing yet"; any other value ends WaitFor() with that value.
  std::atomic<TWaitResult> state{TWaitResult::wrTimeout};
  TWaitResult WaitFor(uint32_t timeout_ms) {
    THRTimeout t;
    t.Start(timeout_ms);
    for (;;) {
      // The state is read before the clock is asked, so even a time-out of 0 reports a state that
      // is already set. Reading doesn't reset it.
      const TWaitResult r = state.load();
      if (r != TWaitResult::wrTimeout || t.Expired()) return r;
      platform::sleep_milliseconds(1);
    }
  }
};

TWaitResult wait_with(bool threaded, std::span<const THandleObject> objs, uint32_t timeout, bool all,
                      THandleObject& who) {
  if (!threaded) return wait_for_multiple(objs, timeout, all, who);
  return create_wait_for_multiple(true)->WaitForMultiple(objs, timeout, all, who);
}

class WaitForMultipleTest : public ::testing::TestWithParam<bool> {};

TEST_P(WaitForMultipleTest, AnswersByTheStateOfTheObjects) {
  struct Case {
    const char* name;
    std::vector<bool> set;  // events set before the wait
    bool all;
    uint32_t timeout;
    TWaitResult expected;
    int signaled;  // index of SignaledObj, -1 for none
    bool order;    // the threaded wait answers the first thread that saw its object, not array order
  };
  const Case cases[] = {
      {"empty array", {}, false, 100, TWaitResult::wrError, -1, false},
      {"one set", {false, true, false}, false, 1000, TWaitResult::wrSignaled, 1, false},
      {"two set, first in array order wins", {false, true, true}, false, 1000, TWaitResult::wrSignaled, 1, true},
      {"none set, time-out", {false, false}, false, 120, TWaitResult::wrTimeout, -1, false},
      {"none set, zero time-out", {false, false}, false, 0, TWaitResult::wrTimeout, -1, false},
      {"all set, all wanted: the last one", {true, true}, true, 1000, TWaitResult::wrSignaled, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointers keep each event at its address while the vector grows; the handle objects refer
    // to those addresses.
    std::vector<std::unique_ptr<TEvent>> events;
    std::vector<THandleObject> objs;
    for (bool s : c.set) {
      events.push_back(std::make_unique<TEvent>(true, s));
      objs.emplace_back(*events.back());
    }
    THandleObject who;
    EXPECT_EQ(wait_with(GetParam(), objs, c.timeout, c.all, who), c.expected);
    // Without an expected index nothing may be named, on an error as on a time-out. With two
    // events set the threaded wait may name either, so only the polling one is held to the index.
    if (c.signaled < 0)
      EXPECT_FALSE(who.assigned());
    else if (!c.order || !GetParam())
      EXPECT_TRUE(who.is(events[static_cast<size_t>(c.signaled)].get()));
    else
      EXPECT_TRUE(who.assigned());
  }
}

TEST_P(WaitForMultipleTest, AllWantedAndOneNeverSetTimesOut) {
  TEvent first(true, true), second(true, false);
  THandleObject who;
  const THandleObject objs[] = {first, second};
  // The set event doesn't count as success: the second is still missing when the 150 ms are over.
  EXPECT_EQ(wait_with(GetParam(), objs, 150, true, who), TWaitResult::wrTimeout);
  if (!GetParam()) {
    EXPECT_TRUE(who.is(&first));  // the polling wait got that far
  }
}

TEST_P(WaitForMultipleTest, WakesWhenAnotherThreadSetsOneWithoutLimit) {
  // One event with a descriptor, one flag without: both kinds are noticed.
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which);
    // Automatic reset, which the check after the wait depends on.
    TEvent ev(false, false);
    TFlag flag;
    std::thread setter([&] {
      // The pause makes it likely that the wait has begun; the outcome is the same if it hasn't.
      platform::sleep_milliseconds(30);
      if (which == 0)
        ev.SetEvent();
      else
        flag.state = TWaitResult::wrSignaled;
    });
    THandleObject who;
    const THandleObject objs[] = {flag, ev};
    EXPECT_EQ(wait_with(GetParam(), objs, WAIT_INFINITE, false, who), TWaitResult::wrSignaled);
    setter.join();
    // The cast gives both branches a common pointer type.
    EXPECT_TRUE(who.is(which == 0 ? static_cast<const void*>(&ev) : &flag));
    if (which == 0) {
      // The successful wait has used up the signal, so a second look finds the event unset.
      EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrTimeout) << "the wait takes an automatic-reset event";
    }
  }
}

TEST_P(WaitForMultipleTest, AFailingObjectEndsTheWait) {
  TEvent never(true, false);
  TFlag broken;
  broken.state = TWaitResult::wrError;
  THandleObject who;
  // The event is never set and the wait has no limit, so only the error can end it.
  const THandleObject objs[] = {never, broken};
  EXPECT_EQ(wait_with(GetParam(), objs, WAIT_INFINITE, false, who), TWaitResult::wrError);
}

INSTANTIATE_TEST_SUITE_P(Modes, WaitForMultipleTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "threaded" : "polling"; });

TEST(InterfacedCountdownTest, KeepsTheFirstFinalResult) {
  // The events serve only as identities here and are never set.
  TEvent a, b;
  TInterfacedCountdown cd(2);
  THandleObject who;
  // A time-out doesn't count: it returns false and leaves two signals to go. The signals of a and
  // b then use up the count, and the late time-out changes nothing.
  EXPECT_FALSE(cd.Signal(a, TWaitResult::wrTimeout));
  EXPECT_TRUE(cd.Signal(a, TWaitResult::wrSignaled));
  EXPECT_EQ(cd.Wait(0, who), TWaitResult::wrTimeout) << "one of two";
  EXPECT_TRUE(cd.Signal(b, TWaitResult::wrSignaled));
  EXPECT_TRUE(cd.Signal(b, TWaitResult::wrTimeout)) << "decided";
  EXPECT_EQ(cd.Wait(0, who), TWaitResult::wrSignaled);
  // The first object that signaled is kept, although b completed the count.
  EXPECT_TRUE(who.is(&a));
}

}  // namespace
}  // namespace zuv
