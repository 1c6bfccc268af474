// The property adapter's tests work on real widgets: a QApplication on the
// main thread, on the offscreen platform without a display.
#include <gtest/gtest.h>

#include <QApplication>

#include "core/localisation/qt/localisation_widgets.h"
#include "support/thread_sanitizer.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  zuv::testing::skip_program_without_instrumented_qt();
  QApplication app(argc, argv);
  zuv::install_widget_localisation();
  return RUN_ALL_TESTS();
}
