// Progress bars that move without a repaint of their own.
#pragma once

#include <QProgressBar>
#include <QRect>

namespace pellora {

// Moves `bar` to `value`. QProgressBar::setValue repaints the bar at once,
// with everything over it (a row's texts, buttons and pictures); here only
// the strip between the chunk's old and new end is marked for the window's
// next repaint, which takes every change of the turn together.
void set_bar_value(QProgressBar* bar, int value);

// What of `bar` looks different at value `to` than at `from`: the strip
// between the chunk's two ends, with its rounded corners; the whole bar for
// one drawn another way (busy, vertical, from the right, with its text).
QRect bar_change_rect(const QProgressBar* bar, int from, int to);

// A busy marker: a chunk that runs along its track while the marker shows.
// One timer moves every marker shown, 25 times a second; the style's own busy
// bar runs an animation for each bar at 60 frames a second, whether the bar
// is in sight or its row is scrolled far away, and a list of many rows being
// probed spends its time on them.
class TBusyMarker : public QProgressBar {
public:
  explicit TBusyMarker(QWidget* parent = nullptr);
  ~TBusyMarker() override;
  // How many markers the timer moves now (shown ones).
  static int moving();

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace pellora
