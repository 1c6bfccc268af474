// Cases of every end a test run must tell apart; each test of the planted
// project runs some of them together.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/child_test_output.h"

TEST(Planted, Skips) { GTEST_SKIP() << "cannot run here"; }

TEST(Planted, Passes) {}

TEST(Planted, Fails) { ADD_FAILURE() << "a planted failure"; }

// Ends the program before GoogleTest tells what its cases did.
TEST(Planted, EndsTheProgram) { std::_Exit(3); }

// Fails, showing the output of a child test program whose case skipped.
TEST(Planted, FailsShowingAChildsSkip) {
  ADD_FAILURE() << zuv::testing::child_test_output(
      "[ RUN      ] Child.Case\nchild.cpp:1: Skipped\n\n[  SKIPPED ] Child.Case (0 ms)\n");
}
