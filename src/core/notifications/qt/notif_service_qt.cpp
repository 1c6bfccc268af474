/*
 * Supplies the notification service with its timer and its connector watch as type-erased handles,
 * and swaps the process-wide service for one built on them.
 */
#include "core/notifications/qt/notif_service_qt.h"

#include <QTimer>

#include "core/qt/utils_object_reference.h"

namespace zuv {

TNotificationServicePlatform qt_notification_platform() {
  TNotificationServicePlatform platform;
  platform.start_timer = [](uint32_t interval_ms, std::function<void()> tick) -> std::shared_ptr<void> {
    auto timer = std::make_shared<QTimer>();
    timer->setInterval(static_cast<int>(interval_ms));
    QObject::connect(timer.get(), &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    timer->start();
    // The handle keeps the QTimer's own deleter, so dropping the last copy destroys the timer and
    // ends the ticks.
    return timer;
  };
  platform.watch_connector = [](const InotificationGuiConnectorPtr& connector,
                                std::function<void()> gone) -> std::shared_ptr<void> {
    std::shared_ptr<TComponentFreeNotifier> watch = TComponentFreeNotifier::CreateFromInterface(
        connector, [gone = std::move(gone)](QObject*) { gone(); });
    return watch;
  };
  return platform;
}

InotificationServicePtr install_qt_notification_service() {
  InotificationServicePtr service = new_notification_service(qt_notification_platform());
  InotificationServicePtr previous = set_notification_service(service);
  // The new service is already installed when the kept notifications are pushed into it; a null
  // previous leaves nothing to carry over.
  if (previous) {
    for (const INotificationInstancePtr& kept : previous->queued()) service->PushNotification(kept);
  }
  return service;
}

}  // namespace zuv
