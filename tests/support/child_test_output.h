// A child test program's output as a test's failure message shows it.
#pragma once

#include <string>
#include <string_view>

namespace zuv::testing {

// A child's marks of skipped cases, "[  SKIPPED ]", would read as the test's
// own to whoever reads its output (the test report gathers the reasons of
// skips from those lines). The child's marks are shown as "[  skipped ]".
inline std::string child_test_output(std::string text) {
  constexpr std::string_view kMark = "[  SKIPPED ]";
  for (size_t at = 0; (at = text.find(kMark, at)) != std::string::npos; at += kMark.size())
    text.replace(at, kMark.size(), "[  skipped ]");
  return text;
}

}  // namespace zuv::testing
