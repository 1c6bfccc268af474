// Keeps the control that holds the focus in sight in the lists of a window
// whose rows are widgets (the conversion list, the settings list and the
// lists inside its rows): Tab into a row a list has scrolled away scrolls
// the list, and every list around it, to that control, as a scroll area
// does.
//
//   keep_focus_in_view(this);
#pragma once

class QWidget;

namespace pellora {

// From now on, for as long as `window` lives.
void keep_focus_in_view(QWidget* window);

}  // namespace pellora
