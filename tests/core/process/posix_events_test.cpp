/*
 * Checks signals that wake waiters through wait sets: their ids, the answers to adding and
 * removing them, both reset modes, and what happens when either side is destroyed first. A signal
 * must be added to a set before a wait there can report it, and one signal may be in several sets.
 * Waits go through wait_events, which polls without blocking, so an event has to be there already
 * when it is called.
 */
#include "core/process/posix_events.h"

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zuv {
namespace {

int wait_events(IWaitSet& ws, std::vector<TWaitEvent>& out) {
  // Offers room for 8 events and then shrinks the vector to those delivered. A negative result is
  // returned as it is but leaves the vector empty.
  out.assign(8, TWaitEvent{});
  const int n = ws.wait(out.data(), 8, 0);
  out.resize(std::max(n, 0));
  return n;
}

TEST(KeventSignal, IdentifiersComeFromOneCounter) {
  TKeventSignal first(true);
  TKeventSignal second(false);
  EXPECT_GE(first.id(), 1);
  EXPECT_EQ(second.id(), first.id() + 1);
  EXPECT_TRUE(first.ManualReset());
  EXPECT_FALSE(second.ManualReset());

  std::vector<int32_t> ids(8 * 200);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&ids, t] {
      // Each thread writes its own stretch of 200 slots, for example t = 2, i = 5 goes to slot
      // 405, so the vector needs no lock.
      for (int i = 0; i < 200; ++i) ids[t * 200 + i] = TKeventSignal(true).id();
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), ids.size());
}

TEST(KeventSignal, RegistrationAnswers) {
  auto ws = create_wait_set();
  TKeventSignal sig(true);
  EXPECT_EQ(sig.kqueue_add(nullptr), -1);
  EXPECT_EQ(sig.kqueue_del(ws), -1);
  EXPECT_EQ(sig.kqueue_add(ws), 0);
  EXPECT_EQ(sig.kqueue_add(ws), 0);
  sig.SetEvent();
  std::vector<TWaitEvent> evs;
  ASSERT_EQ(wait_events(*ws, evs), 1);  // registered once, reported once
  EXPECT_EQ(evs[0].filter, EWaitFilter::wf_user);
  EXPECT_EQ(evs[0].ident, sig.id());
  EXPECT_EQ(evs[0].udata, &sig);
  EXPECT_EQ(sig.kqueue_del(ws), 0);
  EXPECT_EQ(wait_events(*ws, evs), 0);
  EXPECT_EQ(sig.kqueue_del(ws), -1);
}

TEST(KeventSignal, ManualAndAutomaticResetInSeveralWaitSets) {
  struct TCase {
    bool manual;
    int second_wait;  // a second wait in the same set after one SetEvent
  };
  for (const TCase c : {TCase{true, 1}, TCase{false, 0}}) {
    SCOPED_TRACE(c.manual);
    auto a = create_wait_set();
    auto b = create_wait_set();
    TKeventSignal sig(c.manual);
    TKeventSignal unset(c.manual);  // registered, never set
    ASSERT_EQ(sig.kqueue_add(a), 0);
    ASSERT_EQ(sig.kqueue_add(b), 0);
    ASSERT_EQ(unset.kqueue_add(a), 0);
    sig.SetEvent();
    std::vector<TWaitEvent> evs;
    for (auto* ws : {a.get(), b.get()}) {
      ASSERT_EQ(wait_events(*ws, evs), 1);
      EXPECT_EQ(evs[0].ident, sig.id());
      // A manual signal is still reported by the second wait. An automatic one is used up, but
      // just in the set that waited: b still gets its own report after a has taken one.
      EXPECT_EQ(wait_events(*ws, evs), c.second_wait);
    }
    sig.ResetEvent();
    EXPECT_EQ(wait_events(*a, evs), 0);
    EXPECT_EQ(wait_events(*b, evs), 0);
    sig.SetEvent();  // set again after a reset
    EXPECT_EQ(wait_events(*b, evs), 1);
  }
}

TEST(KeventSignal, GoneSignalsAndGoneWaitSetsLeaveNoTrace) {
  auto a = create_wait_set();
  std::vector<TWaitEvent> evs;
  {
    TKeventSignal set_then_freed(true);
    set_then_freed.kqueue_add(a);
    set_then_freed.SetEvent();
  }
  EXPECT_EQ(wait_events(*a, evs), 0);

  TKeventSignal sig(true);
  sig.SetEvent();  // in no wait set: nothing happens
  auto b = create_wait_set();
  ASSERT_EQ(sig.kqueue_add(b), 0);
  ASSERT_EQ(sig.kqueue_add(a), 0);
  // Drops the test's reference to b while sig is registered there; the next SetEvent must cope
  // with that and still reach a.
  b.reset();
  sig.SetEvent();
  EXPECT_EQ(wait_events(*a, evs), 1);
}

}  // namespace
}  // namespace zuv
