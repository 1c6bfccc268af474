#include "tessaro_app/v1/forms/pellora_progress_bar.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace pellora {

namespace {

// Past the chunk's end on either side: its rounded corners.
constexpr int kChunkEdge = 8;

// Where the chunk of a left-to-right bar ends at `value`.
int chunk_end(const QProgressBar* bar, int value) {
  const qint64 span = static_cast<qint64>(bar->maximum()) - bar->minimum();
  if (span <= 0) return 0;
  const qint64 done = std::clamp<qint64>(static_cast<qint64>(value) - bar->minimum(), 0, span);
  return static_cast<int>(done * bar->width() / span);
}

// The markers shown, and the timer that moves them while there are any.
class TMarkerDriver {
public:
  void add(TBusyMarker* marker) {
    if (std::find(Fmarkers.begin(), Fmarkers.end(), marker) != Fmarkers.end()) return;
    Fmarkers.push_back(marker);
    if (!Ftimer) {
      // The application owns the timer: it goes with it.
      Ftimer = new QTimer(QCoreApplication::instance());
      Ftimer->setInterval(kFrameMs);
      QObject::connect(Ftimer, &QTimer::timeout, [this] {
        for (TBusyMarker* shown : Fmarkers) shown->update();
      });
    }
    if (!Ftimer->isActive()) Ftimer->start();
  }
  void remove(TBusyMarker* marker) {
    Fmarkers.erase(std::remove(Fmarkers.begin(), Fmarkers.end(), marker), Fmarkers.end());
    if (Fmarkers.empty() && Ftimer) Ftimer->stop();
  }
  int count() const { return static_cast<int>(Fmarkers.size()); }

  static constexpr int kFrameMs = 40;

private:
  std::vector<TBusyMarker*> Fmarkers;
  QPointer<QTimer> Ftimer;
};

TMarkerDriver& driver() {
  static TMarkerDriver d;
  return d;
}

// How long the chunk takes to cross the track.
constexpr int kCrossingMs = 1400;

}  // namespace

TBusyMarker::TBusyMarker(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 0);
  setTextVisible(false);
}

TBusyMarker::~TBusyMarker() { driver().remove(this); }

int TBusyMarker::moving() { return driver().count(); }

void TBusyMarker::showEvent(QShowEvent* event) {
  driver().add(this);
  QProgressBar::showEvent(event);
}

void TBusyMarker::hideEvent(QHideEvent* event) {
  driver().remove(this);
  QProgressBar::hideEvent(event);
}

void TBusyMarker::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  // Every marker shows the same moment: rows being probed side by side move
  // together.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const double phase =
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % kCrossingMs) /
      kCrossingMs;
  const QRectF track(rect());
  const double radius = track.height() / 2.0;
  const double chunk = track.width() * 0.3;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor groove = palette().color(QPalette::Mid);
  groove.setAlphaF(0.5);
  painter.setBrush(groove);
  painter.drawRoundedRect(track, radius, radius);
  painter.setClipRect(track);
  painter.setBrush(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight));
  painter.drawRoundedRect(QRectF(track.left() - chunk + (track.width() + chunk) * phase, track.top(), chunk,
                                 track.height()),
                          radius, radius);
}

QRect bar_change_rect(const QProgressBar* bar, int from, int to) {
  // A bar drawn another way (busy, vertical, from the right, with its
  // text) changes as a whole.
  const bool strip = bar->maximum() > bar->minimum() && bar->orientation() == Qt::Horizontal &&
                     !bar->invertedAppearance() && bar->layoutDirection() == Qt::LeftToRight && !bar->isTextVisible();
  if (!strip) return bar->rect();
  const int start = chunk_end(bar, from);
  const int end = chunk_end(bar, to);
  return QRect(std::min(start, end) - kChunkEdge, 0, std::abs(end - start) + 2 * kChunkEdge, bar->height());
}

void set_bar_value(QProgressBar* bar, int value) {
  const int before = bar->value();
  if (value == before) return;
  const bool held = bar->testAttribute(Qt::WA_UpdatesDisabled);
  bar->setAttribute(Qt::WA_UpdatesDisabled, true);
  bar->setValue(value);
  bar->setAttribute(Qt::WA_UpdatesDisabled, held);
  if (bar->value() == before) return;
  bar->update(bar_change_rect(bar, before, bar->value()));
}

}  // namespace pellora
