#include "tessaro_app/v1/forms/pellora_hints.h"

#include <QEvent>
#include <QLabel>
#include <QStatusTipEvent>
#include <QWidget>

#include "core/text/utils_hints.h"

namespace pellora {

void set_hint(QWidget* widget, const std::string& hint) {
  if (widget == nullptr) return;
  widget->setToolTip(QString::fromStdString(zuv::short_hint(hint)));
  widget->setStatusTip(QString::fromStdString(zuv::long_hint(hint)));
}

TStatusLine::TStatusLine(QWidget* window, QLabel* line) : QObject(window), Fline(line) {
  if (line) Ftext = line->text();
  // A control's status tip goes up its parents to the window.
  window->installEventFilter(this);
}

void TStatusLine::set_text(const QString& text) {
  Ftext = text;
  if (Fline && Ftip.isEmpty()) Fline->setText(text);
}

bool TStatusLine::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    // What the line showed before the first hint (a translation may have
    // changed it since) comes back after the last.
    if (Fline && Ftip.isEmpty() && !tip.isEmpty()) Ftext = Fline->text();
    Ftip = tip;
    if (Fline) Fline->setText(Ftip.isEmpty() ? Ftext : Ftip);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace pellora
