// Qt widget tests: the one QApplication of a test program and a bounded run
// of its event loop.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

namespace zuv::testing {

inline QApplication& qt_application() {
  static int argc = 1;
  static char name[] = "pellora_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop until `done` holds or `timeout_ms` passed; `done`.
template <class F>
bool run_until(F done, int timeout_ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace zuv::testing
