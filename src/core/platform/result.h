// The outcome of an operation whose failure the user must be able to read:
// saves of whole files, renames and moves, a task's finalisation, downloads
// and install steps answer a TResult rather than a bare Boolean.
//
//   const zuv::TResult saved = zuv::TAtomicFileWriter::try_save(path, bytes);
//   if (!saved.ok()) show(saved.reason());
//
// A failure holds an English reason, worded like EOSError for a failed system
// call ("rename() failed: 18 (Invalid cross-device link): /a -> /b"), and the
// errno behind it when there is one (0 otherwise). There is no conversion to
// bool: a caller that needs only the Boolean says so with ok().
//
// The reason is logged once, where it arises (by the first code on the way up
// that has a log), and handed on unchanged; callers above it show it to the
// user and do not log it again.
//
// Both classes are [[nodiscard]]: a caller that drops one does not compile.
// A caller uses the result: it acts on ok(), logs the reason or hands it on.
// A cast to void is no use (the test results_not_cast_away refuses one). A
// result that may go unread, because its failure is told elsewhere or cannot
// matter, is dropped by name with the reason, a literal:
//
//   zuv::drop_result(resolve(choice), "a give-up moves nothing; its failure is in the task's log");
//
// An operation that answers something on success answers a TResultOf<T>: the
// value, or the failure with its reason.
//
//   zuv::TResultOf<std::string> text = read_text(path);
//   if (!text.ok()) return text.result();
//   use(text.value());
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zuv {

class [[nodiscard]] TResult {
public:
  // A success.
  TResult() = default;
  static TResult success() { return TResult(); }
  // A failure for `reason` (never empty) and the errno behind it, if any.
  static TResult failure(std::string reason, int error_code = 0);
  // A failed system call: "<call>() failed: <errno> (<text>)", then ": " and
  // `context` when one is given.
  static TResult os_failure(std::string_view call, int error_code, std::string_view context = {});
  // The failure an exception tells of: its message, and the errno of an
  // EOSError.
  static TResult from_exception(const std::exception& error);

  [[nodiscard]] bool ok() const noexcept { return ok_; }
  // Empty for a success.
  [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
  // The errno of the failure; 0 for a success or a failure without one.
  [[nodiscard]] int error_code() const noexcept { return error_code_; }

  // The same failure, its reason led by `context` ("<context>: <reason>"); a
  // success stays a success.
  TResult with_context(std::string_view context) const;

private:
  bool ok_ = true;
  std::string reason_;
  int error_code_ = 0;
};

// Raises EAssertionFailed: the value of a failed TResultOf was asked for, or a
// TResultOf was made from a success without a value.
[[noreturn]] void raise_result_misuse(const char* what);

// The value of a successful operation, or the failure with its reason.
template <class T>
class [[nodiscard]] TResultOf {
public:
  // A success holding `value`.
  TResultOf(T value) : value_(std::move(value)) {}
  // A failure; `failure` must not be a success.
  TResultOf(TResult failure) : result_(std::move(failure)) {
    if (result_.ok()) raise_result_misuse("A TResultOf made from a success needs a value");
  }

  [[nodiscard]] bool ok() const noexcept { return result_.ok(); }
  [[nodiscard]] const std::string& reason() const noexcept { return result_.reason(); }
  [[nodiscard]] int error_code() const noexcept { return result_.error_code(); }
  // The outcome without the value, to hand a failure on.
  [[nodiscard]] const TResult& result() const noexcept { return result_; }

  // The value; asking for it after a failure is a programming error.
  const T& value() const& { check(); return *value_; }
  T& value() & { check(); return *value_; }
  T&& value() && { check(); return std::move(*value_); }
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

private:
  void check() const {
    if (!value_) raise_result_misuse("The value of a failed operation was asked for");
  }

  TResult result_;
  std::optional<T> value_;
};

// Lets a result go unread on purpose; the second argument, a non-empty
// literal, says why nobody needs it. It does nothing else: the reason is for
// the reader (and for grep).
template <std::size_t N>
void drop_result(const TResult&, const char (&)[N]) {
  static_assert(N > 1, "drop_result needs the reason why the result may go unread");
}
template <class T, std::size_t N>
void drop_result(const TResultOf<T>&, const char (&)[N]) {
  static_assert(N > 1, "drop_result needs the reason why the result may go unread");
}

}  // namespace zuv
