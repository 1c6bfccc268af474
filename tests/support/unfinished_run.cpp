// Linked into every test program: once GoogleTest has made its mark of an
// unfinished run (unfinished_run.h), the children the tests start do not
// inherit its name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/unfinished_run.h"

namespace {

class THideUnfinishedRunFile final : public ::testing::Environment {
public:
  void SetUp() override {
    zuv::testing::unfinished_run_file();
    ::unsetenv("TEST_PREMATURE_EXIT_FILE");
  }
};

[[maybe_unused]] ::testing::Environment* const hide_unfinished_run_file =
    ::testing::AddGlobalTestEnvironment(new THideUnfinishedRunFile);

}  // namespace
