// The lock of an object whose fields one std::shared_mutex guards, and the
// getter that copies a field under it.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace zuv {

class TGuardedFields {
protected:
  // A copy of `field`, taken with the lock shared.
  template <class T>
  T get(const T& field) const {
    std::shared_lock lock(FMrew);
    return field;
  }

  mutable std::shared_mutex FMrew;
};

}  // namespace zuv
