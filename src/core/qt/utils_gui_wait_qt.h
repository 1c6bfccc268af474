// The Qt message processor of the GUI-reactive waits (core/process/utils_gui_wait.h).
//
// HandleMessage is one round of the thread's event dispatcher, WaitMessage
// waits for the next event (at most kWaitBoundMs, so a completion that posts
// nothing is still noticed), and is_terminated follows the application's
// aboutToQuit signal. Without a QCoreApplication, or off the application's
// thread, nothing is handled and the processor reports the application as
// terminated, since no event loop can keep anything responsive there.
#pragma once

#include <QObject>

#include <atomic>
#include <memory>

#include "core/text/core_interfaces.h"

namespace zuv {

class TGuiMessageProcessor : public IGuiMessageProcessor {
public:
  static constexpr int kWaitBoundMs = 50;

  // Watches the running QCoreApplication, if any.
  TGuiMessageProcessor();
  ~TGuiMessageProcessor() override;

  bool HandleMessage() override;
  void WaitMessage() override;
  bool is_terminated() override;

private:
  // The application's event loop is usable from here.
  bool on_application_thread() const;

  std::shared_ptr<std::atomic<bool>> Fterminated = std::make_shared<std::atomic<bool>>(false);
  QMetaObject::Connection Fquit_connection;
};

// Installs a new processor process-wide for the calling (GUI) thread; the GUI
// shell calls it once its QApplication exists.
void install_gui_message_processor();

}  // namespace zuv
