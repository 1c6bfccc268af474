// The tree view's tests need a QApplication on the main thread; without a
// display they run on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "support/thread_sanitizer.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  zuv::testing::skip_program_without_instrumented_qt();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
