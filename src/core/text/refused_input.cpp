/*
 * Passes each refusal line on, unchanged, as a warning line.
 */
#include "core/text/refused_input.h"
#include "core/platform/caught.h"

namespace zuv {

void report_refused_input(const std::string& line) { report_warning_line(line); }

}  // namespace zuv
