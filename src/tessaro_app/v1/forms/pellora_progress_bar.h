// Progress bars that move without a repaint of their own.
#pragma once

class QProgressBar;

namespace pellora {

// Moves `bar` to `value`. QProgressBar::setValue repaints the bar at once,
// with everything over it (a row's texts, buttons and pictures); here only
// the strip between the chunk's old and new end is marked for the window's
// next repaint, which takes every change of the turn together.
void set_bar_value(QProgressBar* bar, int value);

}  // namespace pellora
