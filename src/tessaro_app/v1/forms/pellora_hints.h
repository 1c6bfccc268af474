// The hints of the windows' controls, in one place. A hint may hold a short
// and a long part, "short|long" (core/text/utils_hints.h): the control's
// tooltip is the short part, its status tip the long part, which a window's
// status line (TStatusLine) shows while the mouse is over the control.
//
//   set_hint(ButtonTestEncoders, zuv::translate("Test encoders|Test every encoder again"));
//   auto* status = new TStatusLine(this, LBInfo);   // the window's status line
//   status->set_text(tr("Test of encoder(s) finished."));
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <string>

class QLabel;
class QWidget;

namespace pellora {

// The control's tooltip and status tip from a hint (already translated).
void set_hint(QWidget* widget, const std::string& hint);

// A window's status line: it shows the long hint of the control under the
// mouse, and its own text otherwise. Owned by the window it watches.
class TStatusLine : public QObject {
public:
  TStatusLine(QWidget* window, QLabel* line);
  // The line's own text, shown at once unless a hint is shown meanwhile.
  void set_text(const QString& text);
  QString text() const { return Ftext; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QPointer<QLabel> Fline;
  QString Ftext;
  QString Ftip;
};

}  // namespace pellora
