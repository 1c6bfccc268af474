#include "core/platform/event.h"

#include <poll.h>

#include <thread>

#include <gtest/gtest.h>

namespace zuv {
namespace {

bool readable(int fd) {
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

  TWaitResult a = TWaitResult::wrError, b = TWaitResult::wrError;
  std::thread ta([&] { a = ev.WaitFor(500); });
  std::thread tb([&] { b = ev.WaitFor(500); });
  ev.SetEvent();
  ta.join();
  tb.join();
  EXPECT_EQ((a == TWaitResult::wrSignaled) + (b == TWaitResult::wrSignaled), 1);
  EXPECT_EQ((a == TWaitResult::wrTimeout) + (b == TWaitResult::wrTimeout), 1);
}

TEST(Event, SetFromAnotherThreadEndsAnEndlessWait) {
  TEvent ev(true);
  std::thread t([&] { ev.SetEvent(); });
  EXPECT_EQ(ev.WaitFor(WAIT_INFINITE), TWaitResult::wrSignaled);
  t.join();
}

}  // namespace
}  // namespace zuv
