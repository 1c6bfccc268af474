// A one-line label that ends with "…" where its width cuts its text, rather
// than cutting a word in two; text() and the tooltip the caller gives keep
// the whole text.
//
//   auto* line = new TElidedLabel(parent);
//   line->setText(reason);
//   line->setToolTip(reason);   // the whole text one hover away
#pragma once

#include <QLabel>

namespace pellora {

class TElidedLabel : public QLabel {
public:
  using QLabel::QLabel;
  // The text as drawn at the label's width.
  QString shown_text() const;

protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace pellora
