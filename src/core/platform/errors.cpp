/*
 * Builds the messages of failed system calls and failed assertions and throws the matching
 * exceptions. Both constructors and both raising functions for system errors go through
 * os_error_message, so the texts share one form.
 */
#include "core/platform/errors.h"

#include <cerrno>
#include <cstring>

namespace zuv {

std::string errno_text(int error_code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = ::strerror_r(error_code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error");
}

std::string os_error_message(std::string_view call, int error_code) {
  std::string message(call);
  message += "() failed: ";
  message += std::to_string(error_code);
  message += " (";
  message += errno_text(error_code);
  message += ")";
  return message;
}

EOSError::EOSError(std::string_view call, int error_code)
    : EZuvException(os_error_message(call, error_code)), error_code_(error_code) {}

// The context follows the standard text: "open", 2 and "/x" give "open() failed: 2 (No such file
// or directory): /x".
EOSError::EOSError(std::string_view call, int error_code, std::string_view context)
    : EZuvException(os_error_message(call, error_code) + ": " + std::string(context)),
      error_code_(error_code) {}

// errno is read only here, so nothing that may change it can run between the failed call and this
// one.
void raise_os_error(std::string_view call) { raise_os_error(call, errno); }

void raise_os_error(std::string_view call, int error_code) { throw EOSError(call, error_code); }

// "bad size", "a.cpp" and 7 give "bad size (a.cpp:7)"; file must not be null.
void raise_assertion(std::string_view text, const char* file, int line) {
  std::string message(text);
  message += " (";
  message += file;
  message += ":";
  message += std::to_string(line);
  message += ")";
  throw EAssertionFailed(message);
}

}  // namespace zuv
