#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/caught.h"
#include "core/platform/errors.h"

namespace zuv {
namespace {

// What a catch (...) caught, read inside the handler: the type and text of a
// std::exception, the type of anything else.
TEST(Caught, TellsWhatWasCaughtAndWhoCaughtIt) {
  const auto text_of = [](auto raise) {
    try {
      raise();
    } catch (...) {
      return caught_text();
    }
    return std::string("nothing raised");
  };
  struct Case {
    std::function<void()> raise;
    std::string text;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("the disk is gone"); }, "std::runtime_error: the disk is gone"},
      {[] { throw std::runtime_error(""); }, "std::runtime_error: (no text)"},
      {[] { throw EOSError("open", ENOENT); }, std::string("zuv::EOSError: ") + EOSError("open", ENOENT).what()},
      {[] { throw 42; }, "an exception of type int"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.raise), c.text);
  EXPECT_EQ(caught_text(), "no exception");

  std::vector<std::string> lines;
  const TWarningLineHook before = set_warning_line_hook([&](const std::string& line) { lines.push_back(line); });
  try {
    throw std::logic_error("a broken sink");
  } catch (...) {
    log_caught("TSomething: the sink's ended()");
  }
  // A hook that raises: the line goes to standard error, nothing leaves.
  set_warning_line_hook([](const std::string&) { throw std::runtime_error("the log is gone"); });
  ::testing::internal::CaptureStderr();
  try {
    throw 7;
  } catch (...) {
    log_caught("TOther: a notice");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "TOther: a notice caught an exception of type int\n");
  set_warning_line_hook(before);
  EXPECT_EQ(lines, std::vector<std::string>{"TSomething: the sink's ended() caught std::logic_error: a broken sink"});
}

}  // namespace
}  // namespace zuv
