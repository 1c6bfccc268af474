// The two looks' colours: every text colour of the sheets the program
// applies reaches a contrast of 4.5:1 against each background it is drawn on
// (the contrast ratio of the web's accessibility guidelines), and so does
// every text and icon of every window, menu, drop-down list and tooltip of
// the program as it is drawn, selected rows and entries included, in both
// looks.
#include <gtest/gtest.h>

#include <QColor>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QtTest/QTest>
#include <QFileDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include <functional>
#include <memory>

#include <unistd.h>

#include "program_store_support.h"
#include "core/log/log_interfaces.h"
#include "core/log/qt/log_gui_qt.h"
#include "core/notifications/notif_interfaces.h"
#include "core/notifications/qt/styled_htlabel.h"
#include "core/platform/environment_snapshot.h"
#include "core/process/os_utils_app_instance.h"
#include "fake_task.h"
#include "support/qt_event_loop.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/forms/pellora_codectest_form.h"
#include "tessaro_app/v1/forms/pellora_convinfo_form.h"
#include "tessaro_app/v1/forms/pellora_generaldialog.h"
#include "tessaro_app/v1/forms/pellora_program_forms.h"
#include "tessaro_app/v1/forms/pellora_settings_form.h"
#include "tessaro_app/v1/forms/pellora_themes.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/forms/tessaro_listitem.h"
#include "tessaro_app/v1/forms/tessaro_mainform.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"
#include "tessaro_app/v1/tessaro_task_state.h"

namespace pellora {
namespace {

double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(const QColor& c) {
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` at `opacity` over `bottom`.
QColor blend(const QColor& top, const QColor& bottom, double opacity) {
  auto mix = [&](double t, double b) { return opacity * t + (1 - opacity) * b; };
  return QColor::fromRgbF(static_cast<float>(mix(top.redF(), bottom.redF())),
                          static_cast<float>(mix(top.greenF(), bottom.greenF())),
                          static_cast<float>(mix(top.blueF(), bottom.blueF())));
}

// A sheet's rules: selector text → property → value.
using TRules = std::vector<std::pair<QString, std::map<QString, QString>>>;

TRules rules_of(const QString& sheet) {
  TRules rules;
  static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
  for (auto it = rule.globalMatch(sheet); it.hasNext();) {
    const auto m = it.next();
    std::map<QString, QString> properties;
    for (const QString& declaration : m.captured(2).split(';', Qt::SkipEmptyParts)) {
      const auto colon = declaration.indexOf(':');
      if (colon < 0) continue;
      properties[declaration.left(colon).trimmed()] = declaration.mid(colon + 1).trimmed();
    }
    rules.push_back({m.captured(1).trimmed(), properties});
  }
  return rules;
}

// A colour as a sheet writes it: a name, "#rrggbb", "rgba(r, g, b, a)", or
// the colour of a "border" ("2px solid #c8ccd0").
QColor colour_value(const QString& value) {
  static const QRegularExpression rgba(QStringLiteral("rgba\\(\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)\\s*\\)"));
  if (const auto m = rgba.match(value); m.hasMatch())
    return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
  return QColor(value.section(' ', 0, 0));
}

// The value of `property` in the first rule whose selector names `style`.
QColor colour_of(const TRules& rules, const QString& style, const char* property) {
  for (const auto& [selector, properties] : rules) {
    if (!selector.contains(style)) continue;
    const auto it = properties.find(property);
    if (it != properties.end()) return colour_value(it->second);
  }
  ADD_FAILURE() << "no " << property << " for " << style.toStdString();
  return {};
}

TEST(Themes, EveryTextColourReadsAgainstItsBackground) {
  // The sheets name the font families the system has.
  zuv::testing::qt_application();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const TRules widgets = rules_of(theme_style_sheet(dark));
    const auto style = [](const char* name) { return QStringLiteral("\"%1\"").arg(name); };
    const QColor window = colour_of(widgets, style("InnerFramestyle"), "background");
    const QColor row = colour_of(widgets, style("ListItemStyleConvert"), "background");
    const QColor bubble = colour_of(widgets, style("Phylactere"), "background");
    const QColor bar = colour_of(widgets, style("ItemConvertProgressStyle") + "]::chunk", "background");
    // A finished row's texts lie over its full progress bar; a stopped or
    // failed row's over its red veil, and over the part of the bar it keeps.
    const QColor row_done = blend(bar, row, kRowProgressOpacity);
    const QColor veil = colour_of(widgets, style("ItemErrorLayerStyle"), "background");
    const QColor row_failed = blend(veil, row, veil.alphaF());
    const QColor row_failed_bar = blend(veil, row_done, veil.alphaF());
    const QColor settings_selected = colour_of(widgets, style("SettingsListStyle"), "selection-background-color");

    std::vector<std::tuple<std::string, QColor, QColor>> pairs;
    // Rules that give a text colour and its own background.
    for (const auto& [selector, properties] : widgets) {
      const auto text = properties.find("color");
      const auto back = properties.find("background");
      if (text == properties.end() || back == properties.end() || back->second == "transparent") continue;
      pairs.emplace_back(selector.toStdString(), colour_value(text->second), colour_value(back->second));
    }
    // The palette's texts on its own backgrounds: every standard widget,
    // dialog, menu and tooltip.
    const QPalette palette = theme_palette(dark);
    using P = QPalette;
    const std::tuple<const char*, P::ColorGroup, P::ColorRole, P::ColorRole> roles[] = {
        {"window text", P::Active, P::WindowText, P::Window},   {"text", P::Active, P::Text, P::Base},
        {"button text", P::Active, P::ButtonText, P::Button},   {"selected text", P::Active, P::HighlightedText, P::Highlight},
        {"tooltip", P::Active, P::ToolTipText, P::ToolTipBase}, {"placeholder", P::Active, P::PlaceholderText, P::Base},
        {"link", P::Active, P::Link, P::Base},                  {"link on window", P::Active, P::Link, P::Window},
        {"disabled window text", P::Disabled, P::WindowText, P::Window},
        {"disabled text", P::Disabled, P::Text, P::Base},       {"disabled button text", P::Disabled, P::ButtonText, P::Button},
    };
    for (const auto& [what, group, text, background] : roles)
      pairs.emplace_back(std::string("palette ") + what, palette.color(group, text), palette.color(group, background));
    // Texts on the backgrounds of the parts that hold them.
    const QColor window_text = palette.color(QPalette::Active, QPalette::WindowText);
    for (const auto& [where, background] : std::vector<std::pair<const char*, QColor>>{
             {"window", window}, {"row", row}, {"finished row", row_done}, {"failed row", row_failed},
             {"failed row over its bar", row_failed_bar}, {"bubble", bubble}, {"selected settings row", settings_selected}})
      pairs.emplace_back(std::string("window text on ") + where, window_text, background);
    const std::vector<std::pair<const char*, std::vector<std::pair<const char*, QColor>>>> placed = {
        {"\"ItemTextLabelStyle\"",
         {{"row", row}, {"finished row", row_done}, {"failed row", row_failed}, {"failed row over its bar", row_failed_bar}}},
        {"\"TargetExitStyleText\"", {{"window", window}, {"row", row}, {"finished row", row_done}, {"failed row", row_failed}}},
        {"\"ItemSmallButtonStyleInfo\"",
         {{"row", row}, {"finished row", row_done}, {"failed row", row_failed}, {"failed row over its bar", row_failed_bar}}},
        {"\"aniFast\"", {{"row", row}}},
        {"\"aniSlow\"", {{"row", row}}},
        {"\"LabelStyleWarn\"", {{"window", window}}},
        {"\"LabelStyleWaitLoading\"", {{"window", window}}},
        {"\"SettingErrorMark\"", {{"window", window}, {"settings row", row}}},
    };
    for (const auto& [text_style, backgrounds] : placed) {
      const QColor text = colour_of(widgets, text_style, "color");
      for (const auto& [where, background] : backgrounds)
        pairs.emplace_back(std::string(text_style) + " on " + where, text, background);
    }
    // The HTML labels' texts on the windows, the rows and the bubble.
    for (const zuv::TCSSEntry& entry : theme_css_entries()) {
      if ((entry.css_id == "DarkTheme") != dark) continue;
      for (const auto& [selector, properties] : rules_of(QString::fromStdString(entry.text()))) {
        const auto text = properties.find("color");
        if (text == properties.end()) continue;
        for (const auto& [where, background] :
             std::vector<std::pair<const char*, QColor>>{{"window", window}, {"row", row}, {"bubble", bubble}})
          pairs.emplace_back("html " + selector.toStdString() + " on " + where, colour_value(text->second), background);
      }
    }

    // The classes of the settings list's rich texts (good, bad, note) on its
    // rows and on the window.
    for (const auto& [selector, properties] : rules_of(QString::fromStdString(settings_rich_text_style(dark)))) {
      const auto text = properties.find("color");
      if (text == properties.end()) continue;
      for (const auto& [where, background] : std::vector<std::pair<const char*, QColor>>{
               {"window", window}, {"settings row", row}, {"selected settings row", settings_selected}})
        pairs.emplace_back("settings " + selector.toStdString() + " on " + where, colour_value(text->second), background);
    }

    // The focus marks: 3:1 against what they lie on, the mark of a filled
    // button against its fill.
    const QColor focus = colour_of(widgets, style("ItemSmallButtonStyleInfo") + "]:focus", "border-color");
    const QColor filled = colour_of(widgets, style("ButtonStyleAction1ZUV") + "]:focus", "border-color");
    for (const auto& [where, background] : std::vector<std::pair<const char*, QColor>>{
             {"window", window}, {"row", row}, {"finished row", row_done}, {"failed row", row_failed},
             {"failed row over its bar", row_failed_bar}, {"field", palette.color(QPalette::Base)},
             {"button", palette.color(QPalette::Button)}})
      EXPECT_GE(contrast(focus, background), 3.0) << "focus mark on " << where;
    EXPECT_GE(contrast(filled, colour_of(widgets, style("ButtonStyleAction1ZUV"), "background")), 3.0);

    ASSERT_GT(pairs.size(), 46u);
    for (const auto& [what, text, background] : pairs) {
      ASSERT_TRUE(text.isValid() && background.isValid()) << what;
      EXPECT_GE(contrast(text, background), 4.5)
          << what << ": " << text.name().toStdString() << " on " << background.name().toStdString();
    }
  }
}


// --- As drawn

// Windows are drawn at three times their size, so that the strokes of a
// text reach its full colour, as on the screens that need it most.
constexpr qreal kDrawScale = 3;

QImage drawn(QWidget* widget) {
  QImage image((QSizeF(widget->size()) * kDrawScale).toSize(), QImage::Format_RGB32);
  image.setDevicePixelRatio(kDrawScale);
  // Where a translucent window paints nothing, the desktop shows: black.
  image.fill(Qt::black);
  QPainter painter(&image);
  widget->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  painter.end();
  return image;
}

// The part `area` of a window, drawn as `drawn` draws the whole.
QImage drawn_area(QWidget* widget, const QRect& area) {
  QImage image((QSizeF(area.size()) * kDrawScale).toSize(), QImage::Format_RGB32);
  image.setDevicePixelRatio(kDrawScale);
  image.fill(Qt::black);
  QPainter painter(&image);
  painter.translate(-area.topLeft());
  widget->render(&painter, area.topLeft(), QRegion(area), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  painter.end();
  return image;
}

// The contrast of a text or icon in an area of a drawing; the area's most
// frequent colour is its background.
struct TInk {
  QColor background, ink;
  double ratio = 1;
};

// Device pixels at a text's area's edges left out: the width of a frame.
constexpr int kFrameWidth = static_cast<int>(2 * kDrawScale);
// A pixel of lower contrast to the background is background still
// (shading, the faintest edge of a stroke).
constexpr double kStandsOut = 1.2;

// A text is judged by its own strokes: the ink is the most frequent colour
// of the pixels inside the area's frame that stand out from the background
// (the strokes' full colour, not their smoothed edges), so that a border or
// a focus frame does not pass a faint text. A picture or an icon (a badge, a
// flag, a glyph drawn in its colours) is judged by its pixel that differs
// most from the background.
TInk ink_in(const QImage& image, const QRectF& logical, bool text) {
  QRect area = QRectF(logical.topLeft() * kDrawScale, logical.size() * kDrawScale).toAlignedRect() &
               QRect(QPoint(0, 0), image.size());
  if (text && area.width() > 4 * kFrameWidth && area.height() > 4 * kFrameWidth)
    area.adjust(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth);
  const auto most_frequent = [](const std::map<QRgb, int>& counts) {
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
  };
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  TInk found;
  if (counts.empty()) return found;
  found.background = QColor::fromRgb(most_frequent(counts));
  found.ink = found.background;
  std::map<QRgb, int> inks;
  for (const auto& [colour, count] : counts) {
    const double ratio = contrast(QColor::fromRgb(colour), found.background);
    if (!text && ratio > found.ratio) found.ratio = ratio, found.ink = QColor::fromRgb(colour);
    if (text && ratio >= kStandsOut) inks[colour] = count;
  }
  if (!text || inks.empty()) return found;
  found.ink = QColor::fromRgb(most_frequent(inks));
  found.ratio = contrast(found.ink, found.background);
  // A text of several colours (a rich text's bold "Error:" in red, a path in
  // the colour of a note) is judged by each: a colour of a good share of the
  // strokes that is not the smoothed edge between the background and a
  // colour already judged.
  int strokes = 0;
  for (const auto& [colour, count] : inks) strokes += count;
  std::vector<QColor> judged = {found.ink};
  const auto edge_of = [&](const QColor& c) {
    for (const QColor& ink : judged) {
      const double d[3] = {ink.redF() - found.background.redF(), ink.greenF() - found.background.greenF(),
                           ink.blueF() - found.background.blueF()};
      const double e[3] = {c.redF() - found.background.redF(), c.greenF() - found.background.greenF(),
                           c.blueF() - found.background.blueF()};
      const double length = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      const double t = length > 0 ? std::clamp((d[0] * e[0] + d[1] * e[1] + d[2] * e[2]) / length, 0.0, 1.0) : 0.0;
      double off = 0;
      for (int k = 0; k < 3; ++k) off += (e[k] - t * d[k]) * (e[k] - t * d[k]);
      if (std::sqrt(off) < 0.1) return true;
    }
    return false;
  };
  std::vector<std::pair<QRgb, int>> by_count(inks.begin(), inks.end());
  std::sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [colour, count] : by_count) {
    if (count < 40 || count * 100 < strokes * 3) break;
    const QColor ink = QColor::fromRgb(colour);
    if (edge_of(ink)) continue;
    judged.push_back(ink);
    const double ratio = contrast(ink, found.background);
    if (ratio < found.ratio) found.ratio = ratio, found.ink = ink;
  }
  return found;
}

// Whether the widget is drawn at all: shown in its window (not a window of
// its own), not faded out.
bool drawn_in(QWidget* widget, QWidget* window) {
  if (widget->window() != window || !widget->isVisibleTo(window) || widget->width() <= 0 || widget->height() <= 0)
    return false;
  for (QWidget* w = widget; w != nullptr && w != window->parentWidget(); w = w->parentWidget()) {
    const auto* fade = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (fade != nullptr && fade->isEnabled() && fade->opacity() < 0.99) return false;
  }
  return true;
}

// The part of a widget that its window shows, in the window's coordinates;
// empty when most of it is scrolled or cut away (what shows of it may hold
// none of its text).
QRectF shown_part(QWidget* widget, QWidget* window, QRect rect) {
  const double whole = static_cast<double>(rect.width()) * rect.height();
  for (QWidget* w = widget; w != window && w != nullptr; w = w->parentWidget()) {
    rect &= w->rect();
    rect.translate(w->pos());
  }
  if (whole <= 0 || static_cast<double>(rect.width()) * rect.height() < 0.9 * whole) return {};
  return rect;
}

// Where a label's text stands: the lines of a plain text where its
// alignment puts them (not a rule, a border or a busy bar beside or under
// them in the label's frame); the whole inside of a rich text.
QRect text_area(const QLabel* label) {
  QRect inside = label->contentsRect();
  if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(label->text())) return inside;
  const int margin = label->margin();
  inside.adjust(margin, margin, -margin, -margin);
  const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
  // A stroke's smoothed edge may reach a pixel past the lines' box.
  return label->fontMetrics().boundingRect(inside, flags, label->text()).adjusted(-1, -1, 1, 1) & inside;
}

// Where a button's text stands: the line of a text alone, centred in the
// button (not the shading of its face); the whole button for a picture.
QRect button_text_area(const QAbstractButton* button) {
  if (button->text().isEmpty() || !button->icon().isNull() || qobject_cast<const QPushButton*>(button) == nullptr)
    return button->rect();
  QString shown = button->text();
  shown.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  return button->fontMetrics()
             .boundingRect(button->rect(), Qt::AlignCenter, shown)
             .adjusted(-2, -2, 2, 2) &
         button->rect();
}

// A label's text as it reads (a rich text without its markup and styles).
QString shown_text(const QLabel* label) {
  if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text())) return label->text();
  QTextDocument document;
  document.setHtml(label->text());
  return document.toPlainText().trimmed();
}

// Measures what a window shows; the failures say where.
class TContrastProbe {
public:
  explicit TContrastProbe(std::string look) : Flook(std::move(look)) {}

  void window(const std::string& name, QWidget* window) {
    QApplication::processEvents();
    const QImage image = drawn(window);
    image.save(QString::fromStdString("contrast_" + name + "_" + Flook + ".png"));
    // A text, or an icon or picture (`what` in angle brackets).
    const auto check = [&](QWidget* w, const QRect& rect, const QString& what) {
      if (rect.isEmpty()) return;
      measure(image, shown_part(w, window, rect),
              name + " " + w->metaObject()->className() + " " + w->objectName().toStdString() + " \"" +
                  what.toStdString() + "\"",
              !what.startsWith('<'));
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (!drawn_in(w, window)) continue;
      if (auto* label = qobject_cast<QLabel*>(w)) {
        // A thumbnail shows the video, not a text or an icon.
        if (label->objectName() == "ImageThumb" || label->objectName() == "ThumbImage") continue;
        const bool picture = !label->pixmap().isNull();
        if (!shown_text(label).isEmpty() || picture)
          check(label, picture ? label->contentsRect() : text_area(label),
                picture ? QStringLiteral("<picture>") : shown_text(label).left(40));
      } else if (auto* html = dynamic_cast<zuv::TCSSLookupHtLabel*>(w)) {
        if (!html->HTMLText().empty()) check(html, html->rect(), QString::fromStdString(html->HTMLText()).left(40));
      } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        // The picture of a button that cannot be used is faded on purpose;
        // its text still has to read.
        if (!button->text().isEmpty() || (!button->icon().isNull() && button->isEnabled()))
          check(button, button_text_area(button), button->text().isEmpty() ? QStringLiteral("<icon>") : button->text());
      } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        if (!text.isEmpty()) check(edit, edit->rect(), text.left(40));
      } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (!combo->currentText().isEmpty() && !combo->isEditable()) {
          // Its text stands in the field beside the drop-down button.
          QStyleOptionComboBox option;
          option.initFrom(combo);
          option.currentText = combo->currentText();
          option.frame = combo->hasFrame();
          check(combo,
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo),
                combo->currentText());
        }
      } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        // A tab's text in its middle (not the outline of the tab around it).
        for (int i = 0; i < tabs->count(); ++i)
          check(tabs,
                tabs->fontMetrics().boundingRect(tabs->tabRect(i), Qt::AlignCenter, tabs->tabText(i)).adjusted(-2, -2, 2, 2) &
                    tabs->tabRect(i),
                tabs->tabText(i));
      } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
        if (bar->isTextVisible() && !bar->text().isEmpty()) check(bar, bar->rect(), bar->text());
      } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        items(image, window, name, view);
      } else if (w->inherits("pellora::TSvgIcon") || w->objectName().startsWith("Svg")) {
        check(w, w->rect(), QStringLiteral("<icon>"));
      }
    }
  }

  // A menu, shown with its first entry selected.
  void menu(const std::string& name, QMenu* menu) {
    menu->popup(QPoint(10, 10));
    QApplication::processEvents();
    const auto actions = menu->actions();
    for (QAction* a : actions)
      if (!a->isSeparator() && a->isVisible()) {
        menu->setActiveAction(a);
        break;
      }
    QApplication::processEvents();
    const QImage image = drawn(menu);
    image.save(QString::fromStdString("contrast_menu_" + name + "_" + Flook + ".png"));
    for (QAction* a : actions) {
      if (a->isSeparator() || !a->isVisible()) continue;
      measure(image, menu->actionGeometry(a),
              "menu " + name + " \"" + a->text().toStdString() + "\"" + (menu->activeAction() == a ? " selected" : ""));
    }
    menu->hide();
  }

  // The drop-down list of a combo box, its current entry selected.
  void dropdown(const std::string& name, QComboBox* combo) {
    if (combo->count() == 0) return;
    if (combo->currentIndex() < 0) combo->setCurrentIndex(0);
    combo->showPopup();
    QApplication::processEvents();
    QWidget* popup = combo->view()->window();
    items(drawn(popup), popup, "drop-down " + name, combo->view());
    combo->hidePopup();
  }

  // A tooltip over `widget`.
  void tooltip(QWidget* widget) {
    QToolTip::showText(widget->mapToGlobal(QPoint(4, 4)), QStringLiteral("Start conversion"), widget);
    QApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible() || !top->inherits("QTipLabel")) continue;
      measure(drawn(top), top->rect(), "tooltip");
      ++Ftips;
    }
    QToolTip::hideText();
  }

  // Every part that Tab reaches in a window shows that it holds the focus:
  // the pixels that change when it takes the focus differ by 3:1 from what
  // was there before, over at least a thin line around it. Tab goes round
  // the window once; a part it reaches that the window does not show (cut
  // away or scrolled out) shows nothing either.
  void focus_marks(const std::string& name, QWidget* window) {
    window->raise();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    zuv::testing::run_until([&] { return QApplication::activeWindow() == window; }, 2000);
    std::vector<QPointer<QWidget>> reached;
    for (int step = 0; step < 400; ++step) {
      QWidget* from = QApplication::focusWidget();
      QTest::keyClick(from != nullptr && from->window() == window ? from : window, Qt::Key_Tab);
      QApplication::processEvents();
      QWidget* now = QApplication::focusWidget();
      if (now == nullptr) return;
      if (now->window() != window) {
        failures.push_back(Flook + " " + name + ": Tab left the window for " + now->metaObject()->className());
        return;
      }
      if (std::find(reached.begin(), reached.end(), now) != reached.end()) break;
      reached.push_back(now);
      focus_mark(name, window, now);
    }
    focused += static_cast<int>(reached.size());
  }

  std::vector<std::string> failures;
  int measured = 0;
  int Ftips = 0;
  int focused = 0;

private:
  void items(const QImage& image, QWidget* window, const std::string& name, QAbstractItemView* view) {
    const QAbstractItemModel* model = view->model();
    if (model == nullptr) return;
    for (int row = 0; row < model->rowCount(); ++row) {
      for (int column = 0; column < model->columnCount(); ++column) {
        const QModelIndex index = model->index(row, column);
        if (view->indexWidget(index) != nullptr) continue;
        if (auto* tree = qobject_cast<QTreeView*>(view);
            tree && (tree->isColumnHidden(column) || tree->isRowHidden(row, QModelIndex())))
          continue;
        if (auto* list = qobject_cast<QListView*>(view); list && list->isRowHidden(row)) continue;
        const QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty() && index.data(Qt::DecorationRole).isNull()) continue;
        const QRect rect = view->visualRect(index) & view->viewport()->rect();
        // A row cut by the list's top or bottom edge may show none of its
        // text (the sliver of a row below the last one seen): it is judged
        // once the user scrolls it into sight.
        if (rect.isEmpty() || rect.height() < view->visualRect(index).height()) continue;
        const std::string what =
            name + " item \"" + text.left(40).toStdString() + "\"" +
            (view->selectionModel() && view->selectionModel()->isSelected(index) ? " selected" : "");
        // An entry's picture (a folder, a drive) and its text are judged
        // apart: a short text beside a picture is mostly picture.
        const QVariant decoration = index.data(Qt::DecorationRole);
        if (text.isEmpty() || decoration.isNull()) {
          measure(image, shown_part(view->viewport(), window, rect), what, !text.isEmpty());
          continue;
        }
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(index);
        option.index = index;
        option.text = text;
        option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
        option.decorationSize = view->iconSize().isValid()
                                    ? view->iconSize()
                                    : QSize(view->style()->pixelMetric(QStyle::PM_SmallIconSize),
                                            view->style()->pixelMetric(QStyle::PM_SmallIconSize));
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.decorationAlignment = Qt::AlignCenter;
        option.decorationPosition = QStyleOptionViewItem::Left;
        QRect text_rect = view->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
        QRect picture_rect = view->style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, view);
        if (dynamic_cast<const zuv::TLogRowDelegate*>(view->itemDelegate()) != nullptr) {
          // A log row lays itself out: its picture, then its time and its
          // message, with its buttons at the right.
          const zuv::TLogRowDelegate::TGeometry parts = zuv::TLogRowDelegate::geometry(
              option.rect, QFontMetrics(view->font()), index.data(zuv::TLogTreeModel::OpenVisibleRole).toBool());
          picture_rect = parts.icon;
          text_rect = parts.when.united(parts.text);
        } else if (qobject_cast<QStyledItemDelegate*>(view->itemDelegate()) == nullptr) {
          // A drop-down's entries are laid out as a menu's: the picture in a
          // column of its own at the left.
          const int column = option.decorationSize.width() + 8;
          picture_rect = QRect(option.rect.left(), option.rect.top(), column, option.rect.height());
          text_rect = option.rect.adjusted(column, 0, 0, 0);
        }
        text_rect &= view->viewport()->rect();
        picture_rect &= view->viewport()->rect();
        measure(image, shown_part(view->viewport(), window, text_rect), what, true);
        measure_picture(image, shown_part(view->viewport(), window, picture_rect),
                        shown_part(view->viewport(), window, rect), what + " <picture>");
      }
    }
  }

  // `focused` holds the focus (by Tab): drawn with it and without it.
  void focus_mark(const std::string& name, QWidget* window, QWidget* focused) {
    const std::string what = Flook + " " + name + " focus on " + focused->metaObject()->className() + " " +
                             focused->objectName().toStdString() + " " + description_of(focused);
    const QRectF shown = shown_part(focused, window, focused->rect());
    if (shown.isEmpty()) {
      failures.push_back(what + ": not shown where it is");
      return;
    }
    // A frame may be drawn just outside the part.
    const QRect area = shown.toAlignedRect().adjusted(-3, -3, 3, 3) & window->rect();
    const QImage with = drawn_area(window, area);
    QPointer<QWidget> part(focused);
    focused->clearFocus();
    QApplication::processEvents();
    const QImage without = drawn_area(window, area);
    if (part) part->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    int marked = 0;
    double best = 1;
    for (int y = 0; y < with.height(); ++y)
      for (int x = 0; x < with.width(); ++x) {
        const double ratio = contrast(QColor::fromRgb(with.pixel(x, y)), QColor::fromRgb(without.pixel(x, y)));
        best = std::max(best, ratio);
        if (ratio >= 3.0) ++marked;
      }
    // At least a line one unit wide around a box of 48 by 16 (or the part,
    // when smaller).
    const int least = static_cast<int>(2 * (std::min(shown.width(), 48.0) + std::min(shown.height(), 16.0)) *
                                       kDrawScale * kDrawScale);
    ++measured;
    if (marked < least)
      failures.push_back(what + ": " + std::to_string(marked) + " of " + std::to_string(least) +
                         " pixels change by 3:1 (at best " + std::to_string(best).substr(0, 4) + ":1)");
    // A filled part (its edge stands out by 3:1 from what lies around it)
    // stays set off from its surroundings while it holds the focus: a mark
    // along its edge in a colour close to the window's would melt into it.
    const QRect face = QRectF((shown.topLeft() - QPointF(area.topLeft())) * kDrawScale, shown.size() * kDrawScale)
                           .toAlignedRect() &
                       QRect(QPoint(0, 0), with.size());
    std::map<QRgb, int> outside;
    for (int y = 0; y < without.height(); ++y)
      for (int x = 0; x < without.width(); ++x)
        if (!face.adjusted(-1, -1, 1, 1).contains(x, y)) ++outside[without.pixel(x, y)];
    if (outside.empty() || face.width() < 4 || face.height() < 4) return;
    const QColor around = QColor::fromRgb(
        std::max_element(outside.begin(), outside.end(), [](auto a, auto b) { return a.second < b.second; })->first);
    // The share of the edge's pixels (the part's outermost device pixels,
    // its rounded corners aside) that stand out from the surroundings.
    const auto standing_out = [&](const QImage& image) {
      int edge = 0, out = 0;
      const auto count = [&](int x, int y) {
        ++edge;
        if (contrast(QColor::fromRgb(image.pixel(x, y)), around) >= 3.0) ++out;
      };
      for (int x = face.left() + 4 * kFrameWidth; x <= face.right() - 4 * kFrameWidth; ++x)
        count(x, face.top()), count(x, face.bottom());
      for (int y = face.top() + 4 * kFrameWidth; y <= face.bottom() - 4 * kFrameWidth; ++y)
        count(face.left(), y), count(face.right(), y);
      return edge == 0 ? 0.0 : double(out) / edge;
    };
    if (standing_out(without) >= 0.9 && standing_out(with) < 0.9)
      failures.push_back(what + ": its focus mark melts into " + around.name().toStdString() + " around it");
  }

  static std::string description_of(QWidget* w) {
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return "\"" + button->text().toStdString() + "\"";
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return "\"" + edit->text().left(30).toStdString() + "\"";
    if (auto* combo = qobject_cast<QComboBox*>(w)) return "\"" + combo->currentText().toStdString() + "\"";
    for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget())
      if (!p->objectName().isEmpty()) return "in " + p->objectName().toStdString();
    return {};
  }

  void measure(const QImage& image, const QRectF& area, const std::string& what, bool text = true) {
    if (area.isEmpty()) return;
    ++measured;
    report(ink_in(image, area, text), what);
  }

  // A picture drawn on `around` (an entry's picture on its entry), judged
  // against the colour around it as a graphical object is (3:1); none
  // drawn, nothing to judge.
  void measure_picture(const QImage& image, const QRectF& area, const QRectF& around, const std::string& what) {
    if (area.isEmpty() || around.isEmpty()) return;
    const QColor background = ink_in(image, around, true).background;
    const QRect pixels = QRectF(area.topLeft() * kDrawScale, area.size() * kDrawScale).toAlignedRect() &
                         QRect(QPoint(0, 0), image.size());
    TInk ink;
    ink.background = background;
    ink.ink = background;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
      for (int x = pixels.left(); x <= pixels.right(); ++x) {
        const QColor pixel = QColor::fromRgb(image.pixel(x, y));
        const double ratio = contrast(pixel, background);
        if (ratio > ink.ratio) ink.ratio = ratio, ink.ink = pixel;
      }
    if (ink.ratio <= 1.0) return;
    ++measured;
    report(ink, what, 3.0);
  }

  void report(const TInk& ink, const std::string& what, double least = 4.5) {
    if (ink.ratio < least)
      failures.push_back(Flook + " " + what + ": " + ink.ink.name().toStdString() + " on " +
                         ink.background.name().toStdString() + " (" + std::to_string(ink.ratio).substr(0, 4) + ":1)");
  }

  std::string Flook;
};

// A text is judged by its own strokes: a faint text does not read in a dark
// border or beside a dark mark, however dark they are.
TEST(Themes, AFaintTextFailsBesideADarkBorder) {
  zuv::testing::qt_application();
  struct Case {
    const char* name;
    bool button;  // else a label
    const char* sheet;
    bool reads;
  };
  const char* faint = "color: #c8c8c8; background: #ffffff;";
  const Case cases[] = {
      {"dark text in a dark border", true, "color: #202020; background: #ffffff; border: 2px solid #000000;", true},
      {"faint text in a dark border", true, "color: #c8c8c8; background: #ffffff; border: 2px solid #000000;", false},
      {"light text on dark in a light border", true,
       "color: #f0f0f0; background: #303030; border: 2px solid #ffffff;", true},
      {"faint text", false, faint, false},
      {"faint text beside a dark rule", false, "color: #c8c8c8; background: #ffffff; border-left: 8px solid #000000;",
       false},
      {"dark text beside a dark rule", false, "color: #202020; background: #ffffff; border-left: 8px solid #000000;",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.setStyleSheet(QStringLiteral("background: #ffffff;"));
    window.resize(240, 60);
    QWidget* text = c.button ? static_cast<QWidget*>(new QPushButton(QStringLiteral("Start conversion"), &window))
                             : new QLabel(QStringLiteral("Conversion completed"), &window);
    text->setStyleSheet(QString::fromLatin1(c.sheet));
    text->setGeometry(10, 10, 220, 40);
    TContrastProbe probe("fixture");
    probe.window("faint", &window);
    EXPECT_EQ(probe.measured, 1);
    EXPECT_EQ(probe.failures.empty(), c.reads) << ::testing::PrintToString(probe.failures);
  }
}

class ThemesAsDrawn : public ::testing::Test {
protected:
  static void SetUpTestSuite() { pellora::testing::program_settings_home(); }
  void SetUp() override {
    service_ = zuv::new_notification_service();
    previous_ = zuv::set_notification_service(service_);
    build_windows();
  }
  void TearDown() override {
    if (settings_ != nullptr && settings_->isVisible()) settings_->BtCancelClick();
    zuv::app_settings()->set_settings_expertise(expertise_);
    target_dialog_.reset();
    // The splash window leaves its windows to the program's end.
    if (splash_)
      for (const char* name : {"Ttessaro_mainform", "TAboutForm", "TLogViewerForm", "TFrmEncoderTest", "TInfosForm",
                               "TSettingsForm", "TGeneralDialog"})
        delete splash_->form(name);
    splash_.reset();
    apply_theme(nullptr, false);
    zuv::set_notification_service(previous_);
  }

  // The windows as the splash window makes them (the main window does not
  // start the engine), the main window's list with a row in each state that
  // looks different, Preferences editing.
  void build_windows();
  // The rows' tasks, by what they show.
  std::shared_ptr<testing::TFakeTask> add_row(const std::string& name, ETaskState state, double bar = -1,
                                              EconversionStopReason reason = EconversionStopReason::stop_reason_not_stopped,
                                              const std::string& error = {});
  // Shows each window in turn, in the light look and then the dark one.
  void each_window(const std::function<void(const std::string&, QWidget*, TContrastProbe&)>& look_at);
  // Runs `open`, which shows a modal file dialog and returns once it closed:
  // `seen` gets the dialog once it shows; the dialog is then cancelled.
  void with_file_dialog(const std::function<void()>& open, const std::function<void(QFileDialog*)>& seen);
  // The three file dialogs: the "+" open dialog, the target-exists dialog's
  // save dialog, Preferences' folder picker.
  void each_file_dialog(const std::function<void(const std::string&, QFileDialog*)>& seen);
  // A folder setting's row in Preferences, with `value` as its edited value,
  // scrolled into view, selected when asked.
  void show_folder_row(const std::string& key, const std::string& value, bool selected);

  zuv::InotificationServicePtr service_, previous_;
  std::map<std::string, std::function<QWidget*()>> forms_;
  std::unique_ptr<TSplashForm> splash_;
  std::unique_ptr<QWidget> target_dialog_;
  Ttessaro_mainform* main_ = nullptr;
  TSettingsForm* settings_ = nullptr;
  TGeneralDialog* dialog_ = nullptr;
  zuv::INotificationInstancePtr notice_;
  std::vector<std::shared_ptr<testing::TFakeTask>> tasks_;
  std::shared_ptr<testing::TFakeTask> kept_;
  zuv::EAppSettingExpertise expertise_ = zuv::EAppSettingExpertise::settingexpertise_basic;
  zuv::testing::TempDir files_;
};

std::shared_ptr<testing::TFakeTask> ThemesAsDrawn::add_row(const std::string& name, ETaskState state, double bar,
                                                           EconversionStopReason reason, const std::string& error) {
  auto task = std::make_shared<testing::TFakeTask>();
  task->Fsettings.final_name = name;
  task->Fprobe_picture = testing::png_picture(QColor(40, 120, 200));
  TTessaroItem* row = add_task_row(main_->list(), task);
  if (bar >= 0) {
    // The bar a conversion reached, which a stopped row keeps.
    task->state_ = ts_converting;
    task->Fprogress.have_percent = true;
    task->Fprogress.percent = bar;
    task->Fprogress.have_time = true;
    task->Fprogress.time = "00:12:40.00";
    refresh_task_row(row);
    row->DoConversionProgress(task->Fprogress);
  }
  task->state_ = state;
  task->Fstop_reason = reason;
  task->Ferror = error;
  refresh_task_row(row);
  if (state == ts_converting) row->DoConversionProgress(task->Fprogress);
  tasks_.push_back(task);
  return task;
}

void ThemesAsDrawn::build_windows() {
  expertise_ = zuv::app_settings()->get_settings_expertise();
  forms_ = program_forms();
  forms_["Ttessaro_mainform"] = [] {
    TMainFormOptions options;
    options.start_when_shown = false;
    options.load_period_ms = 3600000;
    options.show_form = [](const std::string&) {};
    return static_cast<QWidget*>(new Ttessaro_mainform(options));
  };
  TSplashOptions options;
  options.forms = forms_;
  options.fade_in_delay_ms = 0;
  options.fade_in_ms = 1;
  options.switch_ms = 1;
  splash_.reset(new TSplashForm(options));
  splash_->show();
  splash_->load_all_forms();
  target_dialog_.reset(forms_.at("TFrmTargetFileChoice")());

  main_ = dynamic_cast<Ttessaro_mainform*>(splash_->form("Ttessaro_mainform"));
  ASSERT_NE(main_, nullptr);
  // Tall enough for every row.
  main_->resize(1148, 800);
  // Ready: the list shows, with rows in the states that look different,
  // and the load gauges with their slider.
  main_->handle_prepare_state(EFFmpegPrepareState::ffprepare_ok, "");
  main_->sample_load();
  using R = EconversionStopReason;
  add_row("Holiday in the mountains", ts_ready);
  add_row("Converting", ts_converting, 45);
  auto held = add_row("Held by the load", ts_convert_queued);
  held->Fauth = std::make_shared<testing::TFakeAuthorization>(
      zuv::ERunJobAuthorizationState::rjas_wait_time_unknown,
      "Please wait: the average processor load, 95.2%, is over the limit of 90% set by the slider under the load "
      "gauges");
  if (TTessaroItem* row = row_of_task(held.get())) row->DoRefreshWaitDescription();
  add_row("Cancelled", ts_stopped, 45, R::stop_reason_user_request);
  add_row("Failed half way", ts_stopped, 60, R::stop_reason_unrecoverable_error,
          "Conversion failed: Error while decoding stream #0:0: Invalid data found when processing input");
  add_row("Read-only target", ts_stopped, -1, R::stop_reason_unrecoverable_error,
          "Conversion not started: Cannot write \"clip.mkv\" in the folder \"/media/ro\": Read-only file system");
  add_row("Finished", ts_completed);
  // Given up at the target question: the converted file is kept under its
  // working name, and the row's menu moves it again.
  const std::string working = files_.path() + "/conv_0123456789abcdef.mkv";
  std::ofstream(working) << "converted";
  kept_ = add_row("Kept", ts_finalise_failed, -1, R::stop_reason_not_stopped,
                  "Finalisation failed: the target question was left unanswered");
  kept_->Fworking_output = working;
  refresh_task_row(row_of_task(kept_.get()));
  add_row("notes", ts_no_content, -1, R::stop_reason_not_stopped,
                            "notes.txt cannot be read as audio or video: Invalid data found");
  ASSERT_TRUE(zuv::testing::run_until([&] { return main_->list()->graphicsEffect() == nullptr; }, 10000));

  settings_ = dynamic_cast<TSettingsForm*>(splash_->form("TSettingsForm"));
  ASSERT_NE(settings_, nullptr);
  ASSERT_TRUE(settings_->prepare(nullptr));
  // Every folder row shows.
  settings_->level_combo()->setCurrentIndex(3);
  auto* infos = dynamic_cast<TInfosForm*>(splash_->form("TInfosForm"));
  ASSERT_NE(infos, nullptr);
  infos->start_conversion_editor(nullptr, std::make_shared<testing::TWindowTask>(), true);
  auto* tests = dynamic_cast<TFrmEncoderTest*>(splash_->form("TFrmEncoderTest"));
  ASSERT_NE(tests, nullptr);
  tests->fill_codecs(encoder_dictionary()->all_encoders());
  dialog_ = dynamic_cast<TGeneralDialog*>(splash_->form("TGeneralDialog"));
  ASSERT_NE(dialog_, nullptr);
  notice_ = zuv::new_notification("paths_not_taken", "TGeneralDialog");
  notice_->dialog_parameters().add("title", std::string("Not added"));
  notice_->dialog_parameters().add("body", std::string("<div><b>DVD</b>: The DVD folder /media/DVD lacks the IFO "
                                                       "files: its titles cannot be read</div>"));
  notice_->add_standard_button(zuv::mrOk, "ButtonStyleAction1ZUV", "");
  // The log window shows a row of each kind that has a colour of its own,
  // whatever earlier tests of the program logged.
  using zuv::Tlog_kind;
  for (const Tlog_kind kind : {Tlog_kind::LK_CRITICAL, Tlog_kind::LK_ERROR, Tlog_kind::LK_WARNING,
                               Tlog_kind::LK_HINT, Tlog_kind::LK_IMPORTANT, Tlog_kind::LK_INFO})
    zuv::log_root_add_commit(kind, "A line of the log in the colour of its kind, %d", static_cast<int32_t>(kind));
}

void ThemesAsDrawn::each_window(const std::function<void(const std::string&, QWidget*, TContrastProbe&)>& look_at) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    splash_->update_skin(dark ? "dark" : "light");
    target_dialog_->setProperty("darkTheme", dark);
    TContrastProbe probe(dark ? "dark" : "light");
    std::vector<std::pair<std::string, QWidget*>> shown = {{"splash", splash_.get()}, {"target", target_dialog_.get()}};
    for (const char* name : {"Ttessaro_mainform", "TSettingsForm", "TInfosForm", "TFrmEncoderTest", "TLogViewerForm",
                             "TAboutForm", "TGeneralDialog"})
      shown.emplace_back(name, splash_->form(name));
    ASSERT_TRUE(dialog_->show_dialog(notice_, nullptr));
    for (auto& [name, window] : shown) {
      SCOPED_TRACE(name);
      ASSERT_NE(window, nullptr);
      window->show();
      QApplication::processEvents();
      look_at(name, window, probe);
    }
    look_at("", nullptr, probe);
    std::string failures;
    for (const std::string& failure : probe.failures) failures += "\n  " + failure;
    EXPECT_TRUE(probe.failures.empty()) << probe.failures.size() << " failures:" << failures;
    dialog_->hide();
    for (auto& [name, window] : shown) window->hide();
  }
}

void ThemesAsDrawn::with_file_dialog(const std::function<void()>& open, const std::function<void(QFileDialog*)>& seen) {
  bool shown = false;
  QTimer look;
  look.setInterval(20);
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(top);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      look.stop();
      shown = true;
      // The folder's entries come from a thread of the dialog's model.
      zuv::testing::run_until([] { return false; }, 300);
      seen(dialog);
      dialog->reject();
      return;
    }
  });
  look.start();
  open();
  look.stop();
  EXPECT_TRUE(shown) << "no file dialog showed";
}

void ThemesAsDrawn::each_file_dialog(const std::function<void(const std::string&, QFileDialog*)>& seen) {
  with_file_dialog([&] { main_->ButtonAddClick(); }, [&](QFileDialog* d) { seen("open dialog", d); });
  auto* choose = target_dialog_->findChild<QPushButton*>("BtChoose");
  ASSERT_NE(choose, nullptr);
  target_dialog_->show();
  with_file_dialog([&] { choose->click(); }, [&](QFileDialog* d) { seen("save dialog", d); });
  target_dialog_->hide();
  settings_->show();
  show_folder_row("working_folder", files_.path(), false);
  std::shared_ptr<zuv::IAppSetting> setting;
  std::shared_ptr<zuv::IAppSettingGuiAdapter> row;
  ASSERT_TRUE(zuv::app_settings()->setting_find("working_folder", setting) && setting->have_gui_adapter(row));
  QWidget* pick = nullptr;
  ASSERT_TRUE(zuv::FindStyledControl(*row, "popButton", pick));
  auto* button = qobject_cast<QAbstractButton*>(pick);
  ASSERT_NE(button, nullptr);
  with_file_dialog([&] { button->click(); }, [&](QFileDialog* d) { seen("folder picker", d); });
  settings_->hide();
}

void ThemesAsDrawn::show_folder_row(const std::string& key, const std::string& value, bool selected) {
  std::shared_ptr<zuv::IAppSetting> setting;
  std::shared_ptr<zuv::IAppSettingGuiAdapter> row;
  ASSERT_TRUE(zuv::app_settings()->setting_find(key, setting) && setting->have_gui_adapter(row)) << key;
  setting->get_edit_value()->set_string(value, true);
  QListWidgetItem* item = zuv::row_item(row->Getedit_object());
  ASSERT_NE(item, nullptr) << key;
  QListWidget* list = settings_->settings_list();
  list->scrollToItem(item, QAbstractItemView::PositionAtTop);
  if (selected) list->setCurrentItem(item);
  else list->setCurrentItem(nullptr);
  QApplication::processEvents();
}

TEST_F(ThemesAsDrawn, EveryWindowMenuListAndTooltipReadsInBothLooks) {
  size_t windows = 0;
  TTessaroItem* kept = row_of_task(kept_.get());
  ASSERT_NE(kept, nullptr);
  const std::string missing = files_.path() + "/not yet made";
  each_window([&](const std::string& name, QWidget* window, TContrastProbe& probe) {
    if (window == nullptr) {
      // The menus, the file dialogs, a tooltip and the bubble, once the
      // windows were drawn.
      probe.menu("help", main_->help_menu());
      for (QAction* a : main_->help_menu()->actions())
        if (a->menu()) probe.menu("help " + a->text().toStdString(), a->menu());
      for (QAction* a : main_->community_menu()->actions()) a->setVisible(true);
      probe.menu("community", main_->community_menu());
      const std::unique_ptr<QMenu> row_menu = kept->context_menu();
      ASSERT_NE(row_menu, nullptr);
      probe.menu("row", row_menu.get());
      // The search field's own menu, as its context menu opens it.
      auto* search = settings_->findChild<QLineEdit*>("EditSearch");
      ASSERT_NE(search, nullptr);
      QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
          probe.menu("search field", menu);
          menu->close();
        }
      });
      emit search->customContextMenuRequested(QPoint(4, 4));
      probe.tooltip(main_->findChild<QWidget*>("ButtonAdd"));
      each_file_dialog([&](const std::string& what, QFileDialog* dialog) {
        probe.window(what, dialog);
        for (QComboBox* combo : dialog->findChildren<QComboBox*>())
          if (combo->isVisibleTo(dialog)) probe.dropdown(what + " " + combo->objectName().toStdString(), combo);
        ++windows;
      });
      splash_->ShowBubble("Update searched not a long time ago. Please wait 1 hour.",
                          main_->findChild<QWidget*>("ButtonHelp"), 60, -80);
      QApplication::processEvents();
      size_t bubbles = 0;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        QWidget* panel = top->isVisible() ? top->findChild<QWidget*>("PnlBubble", Qt::FindDirectChildrenOnly) : nullptr;
        if (panel == nullptr || panel->property("styleLookup").toString() != "Phylactere") continue;
        probe.window("bubble", top);
        ++bubbles;
      }
      EXPECT_EQ(bubbles, 1u);
      EXPECT_GT(probe.measured, 200) << "the windows showed little";
      EXPECT_GT(probe.Ftips, 0) << "no tooltip showed";
      return;
    }
    // A selected row in every list that can select one.
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>())
      if (view->selectionMode() != QAbstractItemView::NoSelection && view->model() && view->model()->rowCount() > 0)
        view->setCurrentIndex(view->model()->index(0, 0));
    probe.window(name, window);
    for (QComboBox* combo : window->findChildren<QComboBox*>())
      if (combo->isVisibleTo(window)) probe.dropdown(name + " " + combo->objectName().toStdString(), combo);
    ++windows;
    if (window != settings_) return;
    // Folders refused, accepted (on the selected row) and to be made.
    const struct {
      const char* what;
      const char* key;
      std::string value;
      bool selected;
    } folders[] = {
        {"refused folder", "working_folder", kept_->Fworking_output, false},
        {"refused folder selected", "working_folder", kept_->Fworking_output, true},
        {"accepted folder selected", "target_folder", files_.path(), true},
        {"folder to make", "target_folder", missing, false},
    };
    for (const auto& folder : folders) {
      show_folder_row(folder.key, folder.value, folder.selected);
      probe.window(name + " " + folder.what, window);
    }
  });
  EXPECT_EQ(windows, 2u * (9 + 3));
}

TEST_F(ThemesAsDrawn, TabReachesOnlyWhatShowsItsFocus) {
  each_window([&](const std::string& name, QWidget* window, TContrastProbe& probe) {
    if (window == nullptr) {
      each_file_dialog([&](const std::string& what, QFileDialog* dialog) { probe.focus_marks(what, dialog); });
      EXPECT_GT(probe.focused, 40) << "Tab reached little";
      return;
    }
    probe.focus_marks(name, window);
  });
}

}  // namespace
}  // namespace pellora
