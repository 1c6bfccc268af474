// The speech bubble of a window: a short confirmation ("Data copied to the
// clipboard") shown for 4 seconds, fully visible for 3 and fading out during
// the last one.
//
// Texts that point at another window's control go through the splash window's
// ShowBubble instead.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

class QLabel;
class QTimer;

namespace pellora {

class TSpeechBubble : public QWidget {
public:
  explicit TSpeechBubble(QWidget* owner);

  // Next to `target`: its right edge plus `dx`, its vertical centre plus
  // `dy`. A bubble open at another control closes first.
  void show_at(QWidget* target, const std::string& text, int dx, int dy);
  // Above a global point, moved left by a fifth of the bubble's width.
  void show_above(const QPoint& global, const std::string& text);

  std::string text() const;
  QWidget* target() const { return Ftarget; }
  // 0..1: 4 seconds minus the seconds since opening.
  double opacity_now() const;

  static constexpr double kShowSeconds = 4.0;

private:
  void open(const std::string& text);
  void tick();

  QLabel* PnlBubble = nullptr;
  QTimer* Ftimer = nullptr;
  QWidget* Ftarget = nullptr;
  int64_t FPopupTime = 0;  // steady clock, ms
};

}  // namespace pellora
