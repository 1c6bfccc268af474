// GoogleTest's mark of an unfinished run: the file TEST_PREMATURE_EXIT_FILE
// names, which it makes as its run starts and removes after its summary. The
// test runner (cmake/gtest_status.sh) fails a program that leaves it behind,
// whatever its exit code: a case that ended the program, with exit(0) or
// exit(77) as well, ran no further case.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zuv::testing {

// The mark's path, as GoogleTest read it at its start; empty when the runner
// asked for none. Every test program hides the variable from the children its
// tests start (unfinished_run.cpp), or a child test program would make and
// remove the same file, or leave it when it is killed.
inline const std::string& unfinished_run_file() {
  static const std::string path = [] {
    const char* value = std::getenv("TEST_PREMATURE_EXIT_FILE");
    return std::string(value != nullptr ? value : "");
  }();
  return path;
}

// Ends the program with `code` before GoogleTest's summary on purpose (a
// program that runs none of its tests in this build): the mark goes, so that
// the runner takes the code for the program's own.
[[noreturn]] inline void end_run_on_purpose(int code) {
  if (!unfinished_run_file().empty()) std::remove(unfinished_run_file().c_str());
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace zuv::testing
