// Waiting for the first of several events (or for all of them).
//
// THandleObject is a non-owning reference to anything that can be waited on:
// any object with `TWaitResult WaitFor(uint32_t timeout_ms)` (TEvent, a
// semaphore...). When the object also has `int Handle() const`, a descriptor
// that is readable exactly while the object is signalled, the wait sleeps in
// poll() on those descriptors between rounds instead of dozing, so a signal is
// noticed at once.
//
// wait_for_multiple tries the objects in array order with zero waits; the
// first signalled one wins (an automatic-reset event is taken by the wait that
// reports it). Between rounds it sleeps at most 50 ms, never past the
// time-out. A time-out of 0 tries once; WAIT_INFINITE waits until an object is
// signalled or fails.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "core/platform/event.h"

namespace zuv {

class THandleObject {
public:
  // No object.
  THandleObject() = default;

  template <class T>
    requires(!std::same_as<std::remove_cv_t<T>, THandleObject>) && requires(T& t, uint32_t ms) {
      { t.WaitFor(ms) } -> std::same_as<TWaitResult>;
    }
  THandleObject(T& object)  // NOLINT: implicit on purpose, arrays are written {ev1, ev2}
      : object_(&object), wait_(&wait_thunk<T>), handle_(&handle_thunk<T>) {}

  bool assigned() const { return object_ != nullptr; }
  // The object referred to, for comparisons.
  const void* object() const { return object_; }
  bool is(const void* p) const { return object_ == p && p != nullptr; }
  friend bool operator==(const THandleObject& a, const THandleObject& b) { return a.object_ == b.object_; }

  // wrError for no object.
  TWaitResult WaitFor(uint32_t timeout_ms) const;
  // The object's descriptor, or -1 when it has none.
  int Handle() const { return object_ ? handle_(object_) : -1; }

private:
  template <class T>
  static TWaitResult wait_thunk(void* p, uint32_t ms) {
    return static_cast<T*>(p)->WaitFor(ms);
  }
  template <class T>
  static int handle_thunk(void* p) {
    if constexpr (requires(const T& t) {
                    { t.Handle() } -> std::convertible_to<int>;
                  })
      return static_cast<const T*>(p)->Handle();
    else
      return -1;
  }

  void* object_ = nullptr;
  TWaitResult (*wait_)(void*, uint32_t) = nullptr;
  int (*handle_)(void*) = nullptr;
};

// Waits until one of `HandleObjs` is signalled (AAll false) or all of them
// (AAll true, waited for one after the other in array order), at most
// `Timeout` ms. An empty array gives wrError. With AAll false the first
// signalled object in array order is `SignaledObj`; a result other than
// wrSignaled or wrTimeout from any object is returned at once. With AAll true
// `SignaledObj` is the last object signalled so far.
TWaitResult wait_for_multiple(std::span<const THandleObject> HandleObjs, uint32_t Timeout, bool AAll,
                              THandleObject& SignaledObj);

inline TWaitResult wait_for_multiple(std::initializer_list<THandleObject> HandleObjs, uint32_t Timeout, bool AAll,
                                     THandleObject& SignaledObj) {
  return wait_for_multiple(std::span<const THandleObject>(HandleObjs.begin(), HandleObjs.size()), Timeout, AAll,
                           SignaledObj);
}

class IWaitForMultiple {
public:
  virtual ~IWaitForMultiple() = default;
  virtual TWaitResult WaitForMultiple(std::span<const THandleObject> HandleObjs, uint32_t Timeout, bool AAll,
                                      THandleObject& SignaledObj) = 0;
};

// The polling wait above, or with `aThreadedWait` one waiting thread per
// object: each waits on its object in slices of 50 ms until the time-out and
// reports to a shared countdown; the call returns when the countdown decides
// (the first final result for AAll false, every object signalled or a failure
// for AAll true) or the time-out passes (wrTimeout). The threads have ended
// when the call returns.
std::shared_ptr<IWaitForMultiple> create_wait_for_multiple(bool aThreadedWait);

// A countdown that keeps the first final result (any result but wrTimeout)
// reported to it and the object that gave it.
class TInterfacedCountdown {
public:
  explicit TInterfacedCountdown(int32_t count);

  // wrTimeout: answers whether the wait is decided, so the caller may stop.
  // Another result: kept when it is the first final one; wrSignaled counts
  // down by one, any other final result decides the wait at once. True.
  bool Signal(const THandleObject& Who, TWaitResult Wr);
  // Waits for the decision at most `Timeout` ms. Not decided in time: that
  // wait's result (wrTimeout). Decided: the first final result and its object.
  TWaitResult Wait(uint32_t Timeout, THandleObject& Who);
  // Ends the countdown without a result, so every waiting thread stops; true
  // when the wait had been decided already.
  bool Cancel();

private:
  std::mutex Fsync;
  TEvent FEvent{true, false};
  int32_t Fcount;
  THandleObject FSignaled;
  bool Fhave_result = false;
  TWaitResult FWaitResult = TWaitResult::wrTimeout;
};

}  // namespace zuv
