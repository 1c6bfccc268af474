#include "tessaro_app/v1/forms/pellora_progress_bar.h"

#include <QProgressBar>
#include <QRect>

#include <algorithm>
#include <cstdlib>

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

}  // namespace

void set_bar_value(QProgressBar* bar, int value) {
  const int before = bar->value();
  if (value == before) return;
  // A bar drawn another way (busy, vertical, from the right, with its
  // text) changes as a whole.
  const bool strip = bar->maximum() > bar->minimum() && bar->orientation() == Qt::Horizontal &&
                     !bar->invertedAppearance() && bar->layoutDirection() == Qt::LeftToRight && !bar->isTextVisible();
  const bool held = bar->testAttribute(Qt::WA_UpdatesDisabled);
  bar->setAttribute(Qt::WA_UpdatesDisabled, true);
  bar->setValue(value);
  bar->setAttribute(Qt::WA_UpdatesDisabled, held);
  if (bar->value() == before) return;
  if (!strip) {
    bar->update();
    return;
  }
  const int from = chunk_end(bar, before);
  const int to = chunk_end(bar, bar->value());
  bar->update(QRect(std::min(from, to) - kChunkEdge, 0, std::abs(to - from) + 2 * kChunkEdge, bar->height()));
}

}  // namespace pellora
