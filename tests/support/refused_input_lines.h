// The lines reported of refused outside input (core/text/refused_input.h)
// while an object of this class lives; the hook set before comes back after.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/text/refused_input.h"

namespace zuv::testing {

class TRefusedInputLines {
public:
  TRefusedInputLines()
      : previous_(set_refused_input_hook([this](const std::string& line) {
          std::lock_guard g(mutex_);
          lines_.push_back(line);
        })) {}
  ~TRefusedInputLines() { set_refused_input_hook(previous_); }
  TRefusedInputLines(const TRefusedInputLines&) = delete;
  TRefusedInputLines& operator=(const TRefusedInputLines&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard g(mutex_);
    return lines_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  TRefusedInputHook previous_;
};

}  // namespace zuv::testing
