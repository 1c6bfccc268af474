// The message of the exception a piece of code raises.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace zuv::testing {

// The message of what `body` raises as E; "" when it raises nothing (what
// it raises otherwise goes on).
template <class E = std::exception, class F>
std::string raised(F&& body) {
  try {
    std::forward<F>(body)();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

}  // namespace zuv::testing
