/*
 * Holds the process-wide dispatcher behind a mutex; a caller gets its own shared reference and
 * posts outside the lock.
 */
#include "core/process/main_thread_dispatcher.h"

#include <mutex>

namespace zuv {

namespace {

std::mutex& dispatcher_mutex() {
  // Never deleted, so code running during static destruction can still lock it.
  static auto* m = new std::mutex;
  return *m;
}

std::shared_ptr<IMainThreadDispatcher>& dispatcher_slot() {
  static auto* slot = new std::shared_ptr<IMainThreadDispatcher>;
  return *slot;
}

}  // namespace

std::shared_ptr<IMainThreadDispatcher> main_thread_dispatcher() {
  std::lock_guard g(dispatcher_mutex());
  return dispatcher_slot();
}

void set_main_thread_dispatcher(std::shared_ptr<IMainThreadDispatcher> dispatcher) {
  std::lock_guard g(dispatcher_mutex());
  // A replaced dispatcher lives on while earlier callers hold it.
  dispatcher_slot() = std::move(dispatcher);
}

}  // namespace zuv
