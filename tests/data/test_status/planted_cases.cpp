// Cases of every end a test run must tell apart; each test of the planted
// project runs some of them together.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/child_test_output.h"
#include "support/unfinished_run.h"

namespace {

// With PLANTED_RUNS_NONE set, the program runs none of its tests in this
// build, as the windows' programs under ThreadSanitizer do.
class TRunsNone final : public ::testing::Environment {
public:
  void SetUp() override {
    if (std::getenv("PLANTED_RUNS_NONE") == nullptr) return;
    std::printf("[  SKIPPED ] planted: runs none of its tests here\n");
    zuv::testing::end_run_on_purpose(77);
  }
};
[[maybe_unused]] ::testing::Environment* const runs_none = ::testing::AddGlobalTestEnvironment(new TRunsNone);

}  // namespace

TEST(Planted, Skips) { GTEST_SKIP() << "cannot run here"; }

TEST(Planted, Passes) {}

TEST(Planted, Fails) { ADD_FAILURE() << "a planted failure"; }

// Ends the program before GoogleTest tells what its cases did.
TEST(Planted, EndsTheProgram) { std::_Exit(3); }

// Fails, then ends the program well (code under test that calls exit(0), a
// forked child that returns): the cases after it never run.
TEST(Planted, FailsThenEndsWell) {
  ADD_FAILURE() << "a planted failure";
  std::exit(0);
}

// Fails, then ends the program with the code of a program that runs none of
// its tests.
TEST(Planted, FailsThenEndsAsSkipped) {
  ADD_FAILURE() << "a planted failure";
  std::exit(77);
}

// Fails, showing the output of a child test program whose case skipped.
TEST(Planted, FailsShowingAChildsSkip) {
  ADD_FAILURE() << zuv::testing::child_test_output(
      "[ RUN      ] Child.Case\nchild.cpp:1: Skipped\n\n[  SKIPPED ] Child.Case (0 ms)\n");
}

// Fails, and what it started (a child on the same standard output, a log)
// prints GoogleTest's mark of a skipped case as it stands.
TEST(Planted, FailsPrintingTheSkipMark) {
  std::printf("[  SKIPPED ] Child.Case (0 ms)\n");
  std::fflush(stdout);
  ADD_FAILURE() << "a planted failure";
}

// Writes into "~", as code under test may: nothing of it may reach the home
// of the account that runs the tests.
TEST(Planted, WritesIntoItsHome) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  std::ofstream(std::string(home) + "/.pellora-planted-home-write") << "planted\n";
}

// Leaves a process in the background, one that left its parent, and never
// ends: past its time-out neither may run on. The process writes its pid to
// the file PLANTED_BACKGROUND names.
TEST(Planted, DISABLED_LeavesAProcessAndHangs) {
  const char* note = std::getenv("PLANTED_BACKGROUND");
  ASSERT_NE(note, nullptr);
  const pid_t between = ::fork();
  ASSERT_GE(between, 0);
  if (between == 0) {
    if (::fork() == 0) {
      std::ofstream(note) << ::getpid() << "\n";
      for (;;) ::pause();
    }
    ::_exit(0);
  }
  for (;;) ::pause();
}
