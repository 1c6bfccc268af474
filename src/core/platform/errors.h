// The exception base of the whole library and the errors of system calls.
// They sit in the lowest layer, so that every library can raise them; code
// above the platform layer includes them as "core/text/exceptions.h".
//
// Conversion and engine failures are Boolean results and log events. What
// raises is a programming error or broken data (an EZuvException subclass of
// the unit, with an English message) or a failed system call (EOSError, whose
// message names the call, errno and its text).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace zuv {

class EZuvException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A failed operating-system call: "open() failed: 2 (No such file or directory)".
class EOSError : public EZuvException {
public:
  EOSError(std::string_view call, int error_code);
  EOSError(std::string_view call, int error_code, std::string_view context);
  int error_code() const noexcept { return error_code_; }

private:
  int error_code_;
};

// A consistency check that failed; the message carries the source location.
class EAssertionFailed : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// The text of a system error number, thread-safe ("No such file or directory").
std::string errno_text(int error_code);

// "<call>() failed: <errno> (<text>)"
std::string os_error_message(std::string_view call, int error_code);

// Raises EOSError for `call` with `error_code` (errno when omitted).
[[noreturn]] void raise_os_error(std::string_view call);
[[noreturn]] void raise_os_error(std::string_view call, int error_code);

[[noreturn]] void raise_assertion(std::string_view text, const char* file, int line);

}  // namespace zuv

// Consistency check that stays on in release builds.
#define ZUV_ASSERT(cond, text)                                        \
  do {                                                                \
    if (!(cond)) ::zuv::raise_assertion((text), __FILE__, __LINE__); \
  } while (0)
