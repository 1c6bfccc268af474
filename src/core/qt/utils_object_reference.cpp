#include "core/qt/utils_object_reference.h"
#include "core/platform/caught.h"

#include <mutex>

namespace zuv {

TComponentFreeNotifier::TComponentFreeNotifier(QObject* client) : client_(client) {
  if (client)
    QObject::connect(client, &QObject::destroyed, this,
                     [this](QObject* object) { client_freed(object); }, Qt::DirectConnection);
}

// QObject's destructor removes the connection to the client.
TComponentFreeNotifier::~TComponentFreeNotifier() = default;

std::unique_ptr<TComponentFreeNotifier> TComponentFreeNotifier::CreateFromComponent(QObject* src,
                                                                                TNotifyEvent free_event) {
  if (!src) return nullptr;
  auto notifier = std::make_unique<TComponentFreeNotifier>(src);
  notifier->register_notification(std::move(free_event));
  return notifier;
}

void TComponentFreeNotifier::register_notification(TNotifyEvent free_event) {
  std::unique_lock guard(lock_);
  notify_ = std::move(free_event);
}

QObject* TComponentFreeNotifier::client() const {
  std::shared_lock guard(lock_);
  return client_;
}

bool TComponentFreeNotifier::live() const {
  std::shared_lock guard(lock_);
  return client_ != nullptr;
}

void TComponentFreeNotifier::client_freed(QObject* object) noexcept {
  TNotifyEvent notify;
  {
    std::unique_lock guard(lock_);
    if (object != client_) return;  // only the client's signal is connected
    client_ = nullptr;
    notify = notify_;
  }
  // The notice may delete this notifier: nothing of it is touched after.
  // The client is inside its destructor: an exception cannot leave here.
  try {
    if (notify) notify(object);
  } catch (...) {
    log_caught("TComponentFreeNotifier::client_freed: the notice");
  }
}

}  // namespace zuv
