// The notification service on Qt: its presentation pass runs on a QTimer of
// the GUI thread, and a dialog window registered as connector is dropped when
// it is destroyed (watched through TComponentFreeNotifier). A connector that
// presents modally runs QDialog::exec inside the tick.
#pragma once

#include "core/notifications/notif_interfaces.h"

namespace zuv {

// What the Qt shell gives the Qt-free service: a QTimer on the calling
// (GUI) thread and a destruction watch on the QObject behind a connector.
TNotificationServicePlatform qt_notification_platform();

// Makes a service on qt_notification_platform and installs it process-wide,
// replacing the keeping one; the pushes it kept move to the new service in
// order. Call on the GUI thread once the QApplication exists.
InotificationServicePtr install_qt_notification_service();

}  // namespace zuv
