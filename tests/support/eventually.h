// Waiting in tests for what other threads or processes bring about.
#pragma once

#include <chrono>
#include <thread>

namespace zuv::testing {

// Checks `done` every 2 ms until it holds, for up to `timeout`; whether it
// held.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zuv::testing
