// The warning lines of the program (report_warning_line,
// core/platform/caught.h: refused outside input, what a handler caught)
// while an object of this class lives; the hook set before comes back after.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/platform/caught.h"

namespace zuv::testing {

class TWarningLines {
public:
  TWarningLines()
      : previous_(set_warning_line_hook([this](const std::string& line) {
          std::lock_guard g(mutex_);
          lines_.push_back(line);
        })) {}
  ~TWarningLines() { set_warning_line_hook(previous_); }
  TWarningLines(const TWarningLines&) = delete;
  TWarningLines& operator=(const TWarningLines&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard g(mutex_);
    return lines_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  TWarningLineHook previous_;
};

}  // namespace zuv::testing
