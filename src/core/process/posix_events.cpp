#include "core/process/posix_events.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace zuv {

namespace {
std::atomic<int32_t> signal_counter{0};
}

TKeventSignal::TKeventSignal(bool aManualReset)
    : Fid(signal_counter.fetch_add(1, std::memory_order_relaxed) + 1), FmanualReset(aManualReset) {}

TKeventSignal::~TKeventSignal() {
  for (auto& ref : Fqueues)
    if (auto q = ref.queue.lock()) q->del_user(Fid);
}

int32_t TKeventSignal::kqueue_add(const std::shared_ptr<IWaitSet>& akq) {
  if (!akq) return -1;
  std::unique_lock lock(FMrew);
  // Wait sets that are gone leave the list on the way.
  std::erase_if(Fqueues, [](const TQueueRef& ref) { return ref.queue.expired(); });
  for (const auto& ref : Fqueues)
    if (ref.key == akq.get()) return 0;
  Fqueues.push_back({akq.get(), akq});
  // Registered under the lock, so a SetEvent never meets a listed wait set
  // that does not know the event yet. Wait sets never call back into signals.
  return akq->add_user(Fid, this, !FmanualReset);
}

int32_t TKeventSignal::kqueue_del(const std::shared_ptr<IWaitSet>& akq) {
  if (!akq) return -1;
  std::unique_lock lock(FMrew);
  auto it = std::find_if(Fqueues.begin(), Fqueues.end(), [&](const TQueueRef& ref) {
    return ref.key == akq.get() && !ref.queue.expired();
  });
  if (it == Fqueues.end()) return -1;
  Fqueues.erase(it);
  return akq->del_user(Fid);
}

void TKeventSignal::SetEvent() {
  std::shared_lock lock(FMrew);
  for (const auto& ref : Fqueues) {
    auto q = ref.queue.lock();
    if (!q) continue;  // a closed wait set misses nothing that matters
    if (q->trigger_user(Fid) < 0) break;
  }
}

void TKeventSignal::ResetEvent() {
  std::shared_lock lock(FMrew);
  for (const auto& ref : Fqueues) {
    auto q = ref.queue.lock();
    if (!q) continue;
    if (q->reset_user(Fid) < 0) break;
  }
}

}  // namespace zuv
