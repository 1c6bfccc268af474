// A child test program's output as a test's failure message shows it.
#pragma once

#include <string>
#include <string_view>

namespace zuv::testing {

// CTest takes a test whose output holds GoogleTest's mark of a skipped case,
// "[  SKIPPED ]", for skipped whatever its status (the skip rule of every
// test it discovers): a failure that showed the output of a child whose case
// skipped would be reported as a skip. The child's marks are shown as
// "[  skipped ]".
inline std::string child_test_output(std::string text) {
  constexpr std::string_view kMark = "[  SKIPPED ]";
  for (size_t at = 0; (at = text.find(kMark, at)) != std::string::npos; at += kMark.size())
    text.replace(at, kMark.size(), "[  skipped ]");
  return text;
}

}  // namespace zuv::testing
