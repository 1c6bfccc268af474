// Events that any number of wait sets can watch next to their descriptors.
//
// A TKeventSignal registers a user event, identified by the signal's id and
// carrying the signal's address as user pointer, in each wait set it is
// added to. SetEvent triggers it in all of them. A manual-reset signal is
// then reported by every wait until ResetEvent; an automatic-reset signal is
// reported once per SetEvent in each wait set.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "core/platform/wait_set.h"

namespace zuv {

class TKeventSignal {
public:
  // Takes the next identifier of the process (the first signal gets 1).
  explicit TKeventSignal(bool aManualReset);
  // Leaves every wait set it is still registered in, so none of them reports
  // a signal that no longer exists.
  ~TKeventSignal();
  TKeventSignal(const TKeventSignal&) = delete;
  TKeventSignal& operator=(const TKeventSignal&) = delete;

  int32_t id() const { return Fid; }
  bool ManualReset() const { return FmanualReset; }

  // Registers the signal in `akq`: 0 on success or when already registered,
  // -1 for no wait set or a failed registration (the wait set stays listed).
  int32_t kqueue_add(const std::shared_ptr<IWaitSet>& akq);
  // Removes the registration: the wait set's answer, -1 when not registered.
  int32_t kqueue_del(const std::shared_ptr<IWaitSet>& akq);

  void SetEvent();
  void ResetEvent();

private:
  struct TQueueRef {
    IWaitSet* key;
    std::weak_ptr<IWaitSet> queue;
  };

  mutable std::shared_mutex FMrew;
  const int32_t Fid;
  std::vector<TQueueRef> Fqueues;
  const bool FmanualReset;
};

}  // namespace zuv
