/*
 * Shows a short text in a floating label and fades it out by itself. Both show functions place the
 * window first and then call open, which stamps the start time and starts the timer; each tick
 * derives the opacity from that time and hides the bubble once it reaches zero.
 */
#include "tessaro_app/v1/forms/pellora_bubble.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace pellora {

namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TSpeechBubble::TSpeechBubble(QWidget* owner) : QWidget(owner) {
  setObjectName("PopupBubble");
  // The tool-tip flag makes this a top-level window despite its owner, so move() takes screen
  // coordinates.
  setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  PnlBubble = new QLabel(this);
  PnlBubble->setObjectName("PnlBubble");
  PnlBubble->setWordWrap(true);
  PnlBubble->setAlignment(Qt::AlignCenter);
  PnlBubble->setProperty("styleLookup", "Phylactere");
  layout->addWidget(PnlBubble);
  resize(180, 60);
  Ftimer = new QTimer(this);
  Ftimer->setInterval(50);
  connect(Ftimer, &QTimer::timeout, this, [this] { tick(); });
}

std::string TSpeechBubble::text() const { return PnlBubble->text().toStdString(); }

// Two seconds after opening, 4 - 2 = 2 is clamped to 1.0; after 3.4 seconds the result is 0.6.
double TSpeechBubble::opacity_now() const {
  const double shown = static_cast<double>(now_ms() - FPopupTime) / 1000.0;
  return std::clamp(kShowSeconds - shown, 0.0, 1.0);
}

void TSpeechBubble::open(const std::string& text) {
  PnlBubble->setText(QString::fromStdString(text));
  // Opening again restarts the full four seconds, even in the middle of a fade.
  FPopupTime = now_ms();
  setWindowOpacity(1.0);
  show();
  raise();
  Ftimer->start();
}

void TSpeechBubble::show_at(QWidget* target, const std::string& text, int dx, int dy) {
  if (isVisible() && target != Ftarget) hide();
  Ftarget = target;
  if (target != nullptr) {
    const QPoint edge = target->mapToGlobal(QPoint(target->width(), target->height() / 2));
    move(edge + QPoint(dx, dy - height() / 2));
  }
  open(text);
}

void TSpeechBubble::show_above(const QPoint& global, const std::string& text) {
  if (isVisible()) hide();
  Ftarget = nullptr;
  // At the initial width of 180 the shift is 36 pixels.
  move(global - QPoint(width() / 5, height()));
  open(text);
}

void TSpeechBubble::tick() {
  const double opacity = opacity_now();
  setWindowOpacity(opacity);
  if (opacity <= 0.0) {
    Ftimer->stop();
    hide();
  }
}

}  // namespace pellora
