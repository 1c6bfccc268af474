/*
 * Draws a label's first line shortened to its width; measuring and painting use the same
 * rectangle, so the cut matches the space.
 */
#include "tessaro_app/v1/forms/pellora_elided_label.h"

#include <QPainter>
#include <QStyle>

namespace pellora {

namespace {

// The margin is taken off because contentsRect() does not exclude it.
QRect text_rect(const QLabel* label) {
  const int m = label->margin();
  return label->contentsRect().adjusted(m, m, -m, -m);
}

}  // namespace

QString TElidedLabel::shown_text() const {
  // The first line only: the label never wraps.
  const QString line = text().section(QLatin1Char('\n'), 0, 0);
  return fontMetrics().elidedText(line, Qt::ElideRight, text_rect(this).width());
}

void TElidedLabel::paintEvent(QPaintEvent* event) {
  // Eliding handles one plain line only, so these labels keep QLabel's own drawing.
  if (textFormat() == Qt::RichText || wordWrap()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  drawFrame(&painter);
  style()->drawItemText(&painter, text_rect(this), static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                        palette(), isEnabled(), shown_text(), foregroundRole());
}

}  // namespace pellora
