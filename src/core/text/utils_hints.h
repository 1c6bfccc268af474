// Hint texts of controls. A hint may hold two parts, "short|long": the
// short part is the control's tooltip, the long part what a window's status
// line shows while the mouse is over the control. A hint without "|" is both.
//
//   short_hint("Test encoders|Test every encoder again")  // "Test encoders"
//   long_hint("Test encoders|Test every encoder again")   // "Test every encoder again"
#pragma once

#include <string>
#include <string_view>

namespace zuv {

// The text before the first "|"; the whole hint when it has none.
std::string short_hint(std::string_view hint);
// The text after the first "|"; the whole hint when it has none.
std::string long_hint(std::string_view hint);

}  // namespace zuv
