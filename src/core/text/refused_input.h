// Outside input that a reader refused (a document that is no JSON or nests
// too deep, a message too large): each refusal is reported here in one line
// that names the input and says what became of it. The lines go to the hook
// that the log sets once it exists (the application log), else, and when
// the hook raises, to standard error.
#pragma once

#include <functional>
#include <string>

namespace zuv {

using TRefusedInputHook = std::function<void(const std::string& line)>;
// The hook that was set before.
TRefusedInputHook set_refused_input_hook(TRefusedInputHook hook);

void report_refused_input(const std::string& line);

}  // namespace zuv
