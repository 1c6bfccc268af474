/*
 * Keeps a Qt application responsive while code on its GUI thread waits. The constructor ties a
 * termination flag to the application's quit signal, and handling or waiting for events goes ahead
 * only on the application's thread. The install function registers one shared processor under the
 * calling thread's id, so it must run on the GUI thread.
 */
#include "core/qt/utils_gui_wait_qt.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <thread>

#include "core/process/utils_gui_wait.h"

namespace zuv {

TGuiMessageProcessor::TGuiMessageProcessor() {
  if (auto* app = QCoreApplication::instance()) {
    // The lambda holds its own reference to the flag and never touches the processor itself.
    auto flag = Fterminated;
    Fquit_connection = QObject::connect(app, &QCoreApplication::aboutToQuit, [flag] { flag->store(true); });
  }
}

TGuiMessageProcessor::~TGuiMessageProcessor() { QObject::disconnect(Fquit_connection); }

bool TGuiMessageProcessor::on_application_thread() const {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool TGuiMessageProcessor::HandleMessage() {
  if (!on_application_thread()) return false;
  auto* dispatcher = QAbstractEventDispatcher::instance();
  return dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
}

void TGuiMessageProcessor::WaitMessage() {
  if (!on_application_thread()) return;
  // The timer is an event of its own: it ends the wait when nothing else does.
  QTimer bound;
  bound.setSingleShot(true);
  bound.start(kWaitBoundMs);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Once the flag is set it stays set for this processor.
bool TGuiMessageProcessor::is_terminated() {
  return Fterminated->load() || !on_application_thread() || QCoreApplication::closingDown();
}

void install_gui_message_processor() {
  set_gui_message_processor(std::make_shared<TGuiMessageProcessor>(), std::this_thread::get_id());
}

}  // namespace zuv
