// What a `catch (...)` caught, told by the code that caught it. Every
// handler that swallows an exception of any type reports it here, once:
//
//   try {
//     sink->ended(self, success);
//   } catch (...) {
//     zuv::log_caught("TFileDownloader: the sink's ended()");
//   }
//
// A handler that hands a failure on rather than logging it takes the text
// alone: `return TResult::failure(zuv::caught_text());`. A handler that
// cleans up and rethrows (`throw;`) reports nothing: whoever catches it does.
//
// The line "<where> caught <text>" is a warning line (report_warning_line).
// The log's own code, which must not log through itself, writes
// caught_text() to standard error instead.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zuv {

// The exception being handled, inside a catch block: "<type>: <what()>" for
// a std::exception, "an exception of type <type>" for anything else; "no
// exception" outside a handler.
std::string caught_text();

// Reports the exception being handled as caught by `where` (the class and
// the call that caught it). Never raises.
void log_caught(std::string_view where) noexcept;

// A warning line of the program: what a handler caught (log_caught),
// outside input a reader refused (report_refused_input,
// core/text/refused_input.h). It goes to the hook that the log sets once it
// exists (the application log, or standard error while no log takes it),
// else, and when the hook raises, to standard error. Never raises.
void report_warning_line(const std::string& line) noexcept;

using TWarningLineHook = std::function<void(const std::string& line)>;
// The hook that was set before.
TWarningLineHook set_warning_line_hook(TWarningLineHook hook);

}  // namespace zuv
