// What the dialog windows of the notification service share: the connector
// the service holds, the scale a notification asks for, the place on the
// main window, dragging, and the two ways of presenting (modal, answered when
// the window closes; non-modal, pending with -1 until it closes).
#pragma once

#include <QDialog>
#include <QFont>

#include "core/notifications/notif_interfaces.h"

namespace pellora {

class TNotificationDialog : public QDialog, public zuv::InotificationGuiConnector {
public:
  explicit TNotificationDialog(const char* object_name);

  // The dialog as the service holds it: it does not own the window, and the
  // service's watch drops the registration when the window is destroyed.
  zuv::InotificationGuiConnectorPtr connector() { return Fself; }

  // Closes the window (a pending notification is answered 0); true when it
  // is no longer visible.
  bool close_dialog() override;
  void update_dialog() override {}

protected:
  // Scales the window to the parameters "scale_x" and "scale_y" (1 when
  // absent): its client size times the new scale over its present one, so
  // it keeps its unscaled size; the window's font follows.
  void apply_scale(const zuv::TNotificationParameters& params);
  // Centred on the main window when it shows, else on the screen.
  void place_on_main_form();
  // Shows `instance`, which becomes Finvoker. Modal: waits for the window to
  // close; the instance takes its result, before_completion runs, then the
  // completion; answers the result. Otherwise: the instance is answered -1
  // and the window shown; when it closes the same happens then; answers -1.
  int present(const zuv::INotificationInstancePtr& instance, zuv::TOnCompleteNotifEvent on_complete);
  // Runs just before the completion of every presentation.
  virtual void before_completion() {}

  // A non-modal showing answered now, before its window closes.
  bool non_modal() const { return Fnon_modal; }
  void finish_non_modal();

  void mousePressEvent(QMouseEvent* event) override;

  QFont Fbase_font;
  zuv::INotificationInstancePtr Finvoker;

private:
  zuv::InotificationGuiConnectorPtr Fself;
  zuv::TOnCompleteNotifEvent Fcompletion_event;
  bool Fnon_modal = false;  // a notification is shown without blocking
};

}  // namespace pellora
