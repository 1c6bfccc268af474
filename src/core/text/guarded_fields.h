// The lock of an object whose fields one std::shared_mutex guards, and the
// accessors that copy a field out or store one under it.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace zuv {

// A copy of `field`, taken with `mutex` shared.
template <class T>
T get_locked(std::shared_mutex& mutex, const T& field) {
  std::shared_lock lock(mutex);
  return field;
}

// Stores `value` in `field` with `mutex` exclusive; the old value goes while
// the lock is held.
template <class T, class V>
void set_locked(std::shared_mutex& mutex, T& field, V&& value) {
  std::unique_lock lock(mutex);
  field = std::forward<V>(value);
}

class TGuardedFields {
protected:
  // A copy of `field`, taken with the lock shared.
  template <class T>
  T get(const T& field) const { return get_locked(FMrew, field); }

  mutable std::shared_mutex FMrew;
};

}  // namespace zuv
