// The settings list's tests run in one QApplication (offscreen unless the
// test starts its own display).
#include <gtest/gtest.h>

#include <QApplication>

#include "support/thread_sanitizer.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zuv::testing::skip_program_without_instrumented_qt();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
