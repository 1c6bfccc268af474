// What the ThreadSanitizer build (./scripts/test --tsan) cannot check.
#pragma once

#include <gtest/gtest.h>

namespace zuv::testing {

// Qt is not built with ThreadSanitizer: the order its queued calls and posted
// events give (its mutexes wait on futexes of their own) is invisible to it,
// so every value a worker hands to the GUI thread would be reported as a race.
// A test program of windows registers it (AddGlobalTestEnvironment) and is
// skipped whole in that build.
class TQtNotInstrumented final : public ::testing::Environment {
public:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Qt is not built with ThreadSanitizer: the order of its queued calls and posted events is "
                    "invisible to it";
#endif
  }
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
