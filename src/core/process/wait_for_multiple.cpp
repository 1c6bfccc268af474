/*
 * Waits on a group of objects for the first one signalled or for the whole group, either in the
 * calling thread or with one thread per object. The calling-thread wait tries the objects in turn;
 * the threaded wait starts threads that report to a shared countdown, then waits for its decision.
 * Both measure one deadline from the start of the call, so the time-out covers the group and not
 * each object. The countdown's mutex guards its count and the result it keeps.
 */
#include "core/process/wait_for_multiple.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "core/platform/monotonic_clock.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

TWaitResult THandleObject::WaitFor(uint32_t timeout_ms) const {
  // A default-constructed reference has null function pointers as well, so wait_ must not be
  // called for it.
  if (!object_) return TWaitResult::wrError;
  return wait_(object_, timeout_ms);
}

namespace {

constexpr uint32_t kDozeTime = 50;

bool is_final(TWaitResult r) { return r != TWaitResult::wrTimeout; }

class TPosixWaitForMultiple final : public IWaitForMultiple {
public:
  explicit TPosixWaitForMultiple(bool aThreadedWait) : Fthreaded_wait(aThreadedWait) {}

  TWaitResult WaitForMultiple(std::span<const THandleObject> HandleObjs, uint32_t Timeout, bool AAll,
                              THandleObject& SignaledObj) override {
    // Cleared first so that an object left over from an earlier call is not taken for this call's
    // result.
    SignaledObj = THandleObject();
    if (HandleObjs.empty()) return TWaitResult::wrError;
    return Fthreaded_wait ? threaded_wait(HandleObjs, Timeout, AAll, SignaledObj)
                          : polling_wait(HandleObjs, Timeout, AAll, SignaledObj);
  }

private:
  TWaitResult polling_wait(std::span<const THandleObject> objs, uint32_t Timeout, bool AAll,
                           THandleObject& SignaledObj) {
    THRTimeout deadline;
    deadline.Start(Timeout);
    if (AAll) {
      for (const THandleObject& obj : objs) {
        // Each object gets what is left of the shared time: with 300 ms, a first wait of 200
        // leaves 100 for the second. When one times out or fails, the waits already done are not
        // undone.
        const TWaitResult r = obj.WaitFor(deadline.RemainingMs());
        if (r != TWaitResult::wrSignaled) return r;
        SignaledObj = obj;
      }
      return TWaitResult::wrSignaled;
    }

    // Descriptors to sleep on between rounds, when every object has one.
    std::vector<pollfd> fds;
    fds.reserve(objs.size());
    for (const THandleObject& obj : objs) {
      const int fd = obj.Handle();
      if (fd < 0) {
        // One object without a descriptor rules out poll() for the group: sleeping on the others
        // alone could leave its signal unnoticed for the whole remaining time.
        fds.clear();
        break;
      }
      fds.push_back(pollfd{fd, POLLIN, 0});
    }

    for (;;) {
      for (const THandleObject& obj : objs) {
        const TWaitResult r = obj.WaitFor(0);
        if (r == TWaitResult::wrSignaled) {
          SignaledObj = obj;
          return r;
        }
        if (r != TWaitResult::wrTimeout) return r;
      }
      // Checked after a full round, so even a time-out of 0 looks at the objects once.
      if (deadline.Expired()) return TWaitResult::wrTimeout;
      const uint32_t left = deadline.RemainingMs();
      if (!fds.empty()) {
        // Wakes as soon as one is set; the next round takes it in array order.
        const int wait_ms = left == WAIT_INFINITE ? -1 : static_cast<int>(std::min<uint32_t>(left, INT32_MAX));
        // The clamp to INT32_MAX keeps a long time-out from becoming a negative int, which poll()
        // takes as endless; the loop then sleeps again for the rest. An interrupted call just
        // leads to the next round.
        if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) return TWaitResult::wrError;
      } else {
        // Objects without a descriptor can only be looked at again after a pause.
        platform::sleep_milliseconds(std::min(left, kDozeTime));
      }
    }
  }

  TWaitResult threaded_wait(std::span<const THandleObject> objs, uint32_t Timeout, bool AAll,
                            THandleObject& SignaledObj) {
    // The count is the number of signals needed: 3 for all of three objects, 1 for the first of
    // them.
    const auto countdown =
        std::make_shared<TInterfacedCountdown>(AAll ? static_cast<int32_t>(objs.size()) : 1);
    THRTimeout deadline;
    deadline.Start(Timeout);
    std::vector<std::thread> threads;
    threads.reserve(objs.size());
    for (const THandleObject& obj : objs) {
      threads.emplace_back([obj, countdown, deadline] {
        for (;;) {
          const TWaitResult r = obj.WaitFor(std::min(deadline.RemainingMs(), kDozeTime));
          if (is_final(r)) {
            countdown->Signal(obj, r);
            return;
          }
          // A slice that timed out is reported too, because the answer tells this thread whether
          // the wait has been decided or cancelled elsewhere.
          if (countdown->Signal(obj, r) || deadline.Expired()) return;
        }
      });
    }
    TWaitResult result = countdown->Wait(deadline.RemainingMs(), SignaledObj);
    // The objects belong to the caller: no thread may touch them after the
    // return. Each one stops within a slice once the wait is decided.
    if (result == TWaitResult::wrTimeout && countdown->Cancel()) {
      // Decided in the meantime: that result stands (an event may be taken).
      result = countdown->Wait(0, SignaledObj);
    }
    for (auto& t : threads) t.join();
    return result;
  }

  bool Fthreaded_wait;
};

}  // namespace

// At least 1: a count of 0 would read as decided although FEvent was never set, and Wait would
// time out.
TInterfacedCountdown::TInterfacedCountdown(int32_t count) : Fcount(std::max(count, 1)) {}

bool TInterfacedCountdown::Signal(const THandleObject& Who, TWaitResult Wr) {
  std::lock_guard lock(Fsync);
  const bool decided = Fcount <= 0;
  if (Wr == TWaitResult::wrTimeout) return decided;
  if (decided) return true;
  if (!Fhave_result) {
    Fhave_result = true;
    FSignaled = Who;
    FWaitResult = Wr;
  }
  // From a count of 3, three signals give 2, 1 and 0, and the third sets the event. It is set
  // under the mutex, so a wait that Cancel finds decided by a signal can be collected with a Wait
  // of 0.
  Fcount = Wr == TWaitResult::wrSignaled ? Fcount - 1 : 0;
  if (Fcount <= 0) FEvent.SetEvent();
  return true;
}

bool TInterfacedCountdown::Cancel() {
  std::lock_guard lock(Fsync);
  const bool decided = Fcount <= 0;
  // With the count at 0, later Signal calls answer true and store nothing. FEvent is not set here.
  Fcount = 0;
  return decided;
}

TWaitResult TInterfacedCountdown::Wait(uint32_t Timeout, THandleObject& Who) {
  const TWaitResult r = FEvent.WaitFor(Timeout);
  if (r != TWaitResult::wrSignaled) return r;
  std::lock_guard lock(Fsync);
  Who = FSignaled;
  return FWaitResult;
}

TWaitResult wait_for_multiple(std::span<const THandleObject> HandleObjs, uint32_t Timeout, bool AAll,
                              THandleObject& SignaledObj) {
  TPosixWaitForMultiple waiter(false);
  return waiter.WaitForMultiple(HandleObjs, Timeout, AAll, SignaledObj);
}

std::shared_ptr<IWaitForMultiple> create_wait_for_multiple(bool aThreadedWait) {
  return std::make_shared<TPosixWaitForMultiple>(aThreadedWait);
}

}  // namespace zuv
