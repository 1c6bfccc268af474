/*
 * Runs the notification service and the window actions on a real Qt event loop with real timers
 * and dialogs. A modal dialog blocks its caller while a nested loop runs, so clicks and closes
 * come from timers set up beforehand. The service accessor, registered actions and shutdown hook
 * are process-wide; the fixture puts the accessor back, and the action test the hook.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <string>

#include "core/notifications/notif_actions.h"
#include "core/notifications/notif_interfaces.h"
#include "core/notifications/qt/notif_actions_qt.h"
#include "core/notifications/qt/notif_service_qt.h"
#include "support/environment.h"
#include "support/qt_event_loop.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

QApplication& application() { return testing::qt_application(); }
using testing::run_until;

// A modal dialog window presenting one dialog id: exec inside the tick,
// answered by the button the test clicks.
class TModalDialog : public QDialog, public InotificationGuiConnector {
public:
  TModalDialog() {
    button = new QPushButton("Yes", this);
    // done(6) ends exec and becomes its return value, which show_dialog stores as the modal
    // result.
    connect(button, &QPushButton::clicked, this, [this] { done(6); });
  }
  std::string getdialog_id() override { return "TGeneralDialog"; }
  bool show_dialog(const INotificationInstancePtr& instance, TOnCompleteNotifEvent on_complete) override {
    ++shown;
    // Blocks until the dialog ends, so on_complete runs with the answer already set.
    instance->set_modal_result(exec());
    on_complete(instance);
    return true;
  }
  bool close_dialog() override { return close(); }
  void update_dialog() override {}
  QPushButton* button;
  int shown = 0;
};

class QtNotificationService : public ::testing::Test {
protected:
  void SetUp() override {
    application();
    // Null brings in the keeping service, so a push made before the Qt service exists has
    // somewhere to wait.
    previous_ = set_notification_service(nullptr);
  }
  void TearDown() override { set_notification_service(previous_); }
  InotificationServicePtr previous_;
};

TEST_F(QtNotificationService, KeptPushesArePresentedByTheTimerAndAnsweredModally) {
  // Pushed before the shell's service exists: kept, then handed over.
  auto n = new_notification("question", "TGeneralDialog");
  n->set_dialog_flags({EDialogFlags::dialogflag_modal});
  int32_t answered = 0;
  n->set_completion_callback([&](const INotificationInstancePtr& i) { answered = i->modal_result(); });
  ASSERT_TRUE(notification_service()->PushNotification(n));

  InotificationServicePtr service = install_qt_notification_service();
  EXPECT_EQ(notification_service(), service);
  ASSERT_EQ(service->queued().size(), 1u);

  // Deletes through the event loop, as Qt may still have events under way for the window when the
  // last reference goes.
  auto dialog = std::shared_ptr<TModalDialog>(new TModalDialog(), [](TModalDialog* d) { d->deleteLater(); });
  ASSERT_TRUE(service->RegisterGuiConnector(dialog));
  service->start();
  // Clicks once the dialog runs its own loop.
  QTimer clicker;
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    // Fires repeatedly, and clicks have no effect until the service's timer has opened the dialog.
    if (dialog->isVisible()) dialog->button->click();
  });
  clicker.start(50);
  ASSERT_TRUE(run_until([&] { return answered != 0; }, 5000));
  EXPECT_EQ(answered, 6);
  EXPECT_EQ(dialog->shown, 1);
  EXPECT_TRUE(service->queued().empty());
  service->stop();
  // Drops the service's reference, so that the reset below releases the last one.
  service->clear_connectors();
  dialog.reset();
  // No loop runs at this point, so the deferred deletion is carried out by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(QtNotificationService, ADestroyedDialogWindowIsNoLongerAConnector) {
  InotificationServicePtr service = install_qt_notification_service();
  auto* dialog = new TModalDialog();
  // The service holds the connector without owning the window.
  ASSERT_TRUE(service->RegisterGuiConnector(std::shared_ptr<TModalDialog>(dialog, [](TModalDialog*) {})));
  EXPECT_TRUE(service->have_connector("TGeneralDialog"));
  // The shared pointer has an empty deleter and cannot tell that the window is gone; the service
  // has to learn it from the window's destruction.
  delete dialog;
  EXPECT_FALSE(service->have_connector("TGeneralDialog"));
}

TEST(WindowActions, WordsOpenTerminateFormcloseAndRunas) {
  application();
  register_gui_actions();
  // Registering again must add nothing, which the single match for open confirms.
  register_gui_actions();
  int opens = 0;
  for (const auto& a : registered_actions()) opens += a->match("open") ? 1 : 0;
  EXPECT_EQ(opens, 1);

  // Nothing is really opened: the system opener is not on the path.
  testing::TempDir empty;
  testing::TEnvironmentScope env{"PATH"};
  ::setenv("PATH", empty.path().c_str(), 1);
  int quits = 0;
  auto saved = set_shutdown_hook([&] { ++quits; });
  // open takes the path as its argument, so the script holds two actions; without an argument, as
  // below, open is not counted.
  EXPECT_EQ(PerformActions("open /tmp/report.html terminate", false), 2);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(PerformActions("open", false), 0);

  TActionRunAs runas;
  // runas is matched by exact case, whereas open ignores case and surrounding spaces.
  EXPECT_FALSE(runas.match("RunAs"));
  EXPECT_TRUE(runas.match("runas"));
  TActionOpen open;
  EXPECT_TRUE(open.match(" OPEN "));

  // No active window: formclose fails and stops the script.
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  // terminate follows the failing action, so a quit count still at 1 shows that it was not
  // reached.
  EXPECT_FALSE(PerformActionScript("formclose 0 terminate", nullptr, nullptr));
  EXPECT_EQ(quits, 1);
  set_shutdown_hook(saved);
}

TEST(WindowActions, FormcloseAnswersTheActiveDialog) {
  application();
  register_gui_actions();
  QDialog dialog;
  int result = 0;
  // Set up before exec, which blocks; it fires inside the dialog's own loop. The dialog is made
  // active explicitly because formclose acts on the active window.
  QTimer::singleShot(50, [&] {
    QApplication::setActiveWindow(&dialog);
    EXPECT_TRUE(PerformActionScript("formclose 7", nullptr, nullptr));
  });
  // If formclose fails, this ends exec with 0, so the test fails instead of hanging.
  QTimer::singleShot(3000, [&] { dialog.reject(); });
  result = dialog.exec();
  EXPECT_EQ(result, 7);
}

}  // namespace
}  // namespace zuv
