/*
 * Turns error codes and exceptions into results that carry a readable reason. The other makers
 * only prepare arguments for failure(), which demands a reason and sets flag, text and errno
 * together.
 */
#include "core/platform/result.h"

#include <utility>

#include "core/platform/errors.h"

namespace zuv {

TResult TResult::failure(std::string reason, int error_code) {
  ZUV_ASSERT(!reason.empty(), "A failure needs a reason");
  TResult result;
  result.ok_ = false;
  result.reason_ = std::move(reason);
  result.error_code_ = error_code;
  return result;
}

TResult TResult::os_failure(std::string_view call, int error_code, std::string_view context) {
  std::string reason = os_error_message(call, error_code);
  if (!context.empty()) reason.append(": ").append(context);
  return failure(std::move(reason), error_code);
}

TResult TResult::from_exception(const std::exception& error) {
  const auto* os = dynamic_cast<const EOSError*>(&error);
  // An empty what() gets a substitute text, since failure() asserts on an empty reason; other
  // exception types than EOSError give errno 0.
  const std::string text = error.what();
  return failure(text.empty() ? std::string("Unknown error") : text, os ? os->error_code() : 0);
}

void raise_result_misuse(const char* what) {
  raise_assertion(what, __FILE__, __LINE__);
}

TResult TResult::with_context(std::string_view context) const {
  if (ok_ || context.empty()) return *this;
  return failure(std::string(context) + ": " + reason_, error_code_);
}

}  // namespace zuv
