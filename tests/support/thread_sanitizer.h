// What the ThreadSanitizer build (./scripts/test --tsan) cannot check.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/unfinished_run.h"

namespace zuv::testing {

// The exit code of a test program that runs none of its tests in this build
// (CTest's SKIP_RETURN_CODE of every test program, tests/CMakeLists.txt).
inline constexpr int kProgramSkippedExitCode = 77;

// Qt is not built with ThreadSanitizer: the order its queued calls and posted
// events give (its mutexes wait on futexes of their own) is invisible to it,
// so every value a worker hands to the GUI thread would be reported as a race.
// In that build a test program of windows runs none of its tests: it says why
// and ends with kProgramSkippedExitCode, before anything of Qt starts, so
// that each of its tests is reported skipped (an end on purpose: GoogleTest's
// mark of an unfinished run goes with it). Listing the tests still works.
// Called by the programs' own main() before their QApplication is made.
inline void skip_program_without_instrumented_qt() {
#if defined(__SANITIZE_THREAD__)
  if (GTEST_FLAG_GET(list_tests)) return;
  std::printf("[  SKIPPED ] not under ThreadSanitizer: Qt is not built with it, and the order of its queued calls "
              "and posted events is invisible to it\n");
  end_run_on_purpose(kProgramSkippedExitCode);
#endif
}

// The same for a program without a main() of its own: registered with
// AddGlobalTestEnvironment, it ends the program before the first test.
class TQtNotInstrumented final : public ::testing::Environment {
public:
  void SetUp() override { skip_program_without_instrumented_qt(); }
};

// Skips the test in the ThreadSanitizer build, saying why it cannot run there.
#if defined(__SANITIZE_THREAD__)
#define PELLORA_SKIP_UNDER_TSAN(reason) GTEST_SKIP() << "not under ThreadSanitizer: " << (reason)
#else
#define PELLORA_SKIP_UNDER_TSAN(reason) static_cast<void>(0)
#endif

// ThreadSanitizer runs vfork() as fork(): what the child of a launch writes
// into the parent's frame (the error of a failed exec) never reaches it.
inline constexpr const char* kTsanVforkIsFork = "it runs vfork() as fork(), so a failed exec is not told to the parent";
// The ThreadSanitizer runtime of an instrumented child writes on its own
// (half a megabyte as it starts): the bytes a child wrote are not its output.
inline constexpr const char* kTsanChildWrites = "its runtime in the child writes on its own, so the child's written bytes "
                                                "are not its output";

}  // namespace zuv::testing
