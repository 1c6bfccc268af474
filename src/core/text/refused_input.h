// Outside input that a reader refused (a document that is no JSON or nests
// too deep, a message too large): each refusal is reported here in one line
// that names the input and says what became of it, a warning line of the
// program (report_warning_line, core/platform/caught.h).
#pragma once

#include <string>

namespace zuv {

void report_refused_input(const std::string& line);

}  // namespace zuv
