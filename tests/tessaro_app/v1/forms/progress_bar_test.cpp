// A bar moved by set_bar_value paints nothing at once, then only the strip
// its chunk's end crossed, and the window shows the bar as if drawn whole.
#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QProgressBar>
#include <QScreen>
#include <QWidget>

#include <vector>

#include "support/qt_event_loop.h"
#include "tessaro_app/v1/forms/pellora_progress_bar.h"

namespace pellora {
namespace {

using zuv::testing::qt_application;
using zuv::testing::run_until;

constexpr const char* kLook =
    "QProgressBar { background: #c8c8c8; border: none; border-radius: 3px; }"
    "QProgressBar::chunk { background: #3070f0; border-radius: 3px; }";

class TPaintLog : public QProgressBar {
public:
  using QProgressBar::QProgressBar;
  std::vector<QRect> painted;

protected:
  void paintEvent(QPaintEvent* event) override {
    painted.push_back(event->rect());
    QProgressBar::paintEvent(event);
  }
};

// A window holding one 400 × 30 bar at `value`, shown and painted.
struct TBarWindow {
  QWidget window;
  TPaintLog* bar = new TPaintLog(&window);
  TBarWindow(int value, bool text) {
    window.resize(400, 30);
    bar->setGeometry(0, 0, 400, 30);
    bar->setStyleSheet(kLook);
    bar->setRange(0, 1000);
    bar->setTextVisible(text);
    bar->setValue(value);
    window.show();
    run_until([&] { return !bar->painted.empty(); });
    run_until([] { return false; }, 100);
    bar->painted.clear();
  }
  // What the window shows (its backing store, not a new paint).
  QImage shown() { return window.screen()->grabWindow(window.winId()).toImage(); }
};

TEST(ProgressBarValue, MovesWithoutAPaintOfItsOwnAndRepaintsOnlyWhatChanged) {
  qt_application();
  const struct {
    int from, to;
    bool text;
    int widest;  // the widest repaint allowed, in pixels
  } cases[] = {
      {400, 450, false, 40},     // a poll's step forward: 20 px and the chunk's corners
      {450, 430, false, 40},     // back (a new run of the task)
      {0, 1000, false, 400},     // all the way
      {400, 450, true, 400},     // the bar's text changes with it: whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << (c.text ? " with text" : ""));
    TBarWindow moved(c.from, c.text);
    set_bar_value(moved.bar, c.to);
    EXPECT_EQ(moved.bar->value(), c.to);
    EXPECT_TRUE(moved.bar->painted.empty()) << "a paint in the call itself";
    ASSERT_TRUE(run_until([&] { return !moved.bar->painted.empty(); }));
    run_until([] { return false; }, 50);
    QRect all;
    for (const QRect& r : moved.bar->painted) all |= r;
    EXPECT_LE(all.width(), c.widest);

    TBarWindow whole(c.to, c.text);
    EXPECT_EQ(moved.shown(), whole.shown()) << "the strip left something of the old value";
  }
}

TEST(ProgressBarValue, TheSameValueRepaintsNothing) {
  qt_application();
  TBarWindow same(300, false);
  set_bar_value(same.bar, 300);
  run_until([] { return false; }, 100);
  EXPECT_TRUE(same.bar->painted.empty());
}

}  // namespace
}  // namespace pellora
