#include "tessaro_app/v1/forms/pellora_themes.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QRadioButton>
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPaintEvent>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "core/text/format.h"

namespace pellora {

namespace {

// The colours of one look; the HTML rules use those of the sheets' table.
struct TThemeColours {
  const char* text;          // body, p, b, div
  const char* link;          // a
  const char* link_hover;    // a:hover (Qt's rich text does not apply it)
  const char* enhanced;      // .enhanced
  const char* muted;         // splash version and message, option help
  const char* option_name_size;
  const char* subtle;        // dialog titles and field labels
};

// Every text colour reaches 4.5:1 against the backgrounds it is drawn on.
constexpr TThemeColours kLightHtml{"black", "#0074B6", "black", "#0C6FA7", "#595959", "12px", "#766E60"};
constexpr TThemeColours kDarkHtml{"white", "#FBBB4E", "white", "#FBBB4E", "#D8D5CF", "14px", "#D8D5CF"};

std::vector<std::string> html_rules(const TThemeColours& c, const std::string& family) {
  return {
      zuv::format("body { color: %s; font-family: \"%s\"; }", std::string(c.text), family),
      zuv::format("p, b, div { color: %s; }", std::string(c.text)),
      zuv::format("a { color: %s; }", std::string(c.link)),
      zuv::format("a:hover { color: %s; }", std::string(c.link_hover)),
      zuv::format("#diagtitle { text-align: center; font-size: 18px; color: %s; }", std::string(c.subtle)),
      zuv::format("#diagcontent { text-align: center; font-size: 14px; color: %s; }", std::string(c.text)),
      zuv::format("#diagcontentverbose { font-size: 10px; color: %s; }", std::string(c.text)),
      zuv::format(".enhanced { color: %s; }", std::string(c.enhanced)),
      zuv::format("#common-title { font-size: 18px; color: %s; }", std::string(c.text)),
      zuv::format("#setting-option-name { font-size: %s; color: %s; }", std::string(c.option_name_size),
                  std::string(c.text)),
      zuv::format("#setting-option-help { font-size: 12px; color: %s; }", std::string(c.muted)),
      zuv::format("#splash-title { font-size: 20px; color: %s; }", std::string(c.text)),
      zuv::format("#splash-version { font-size: 16px; color: %s; }", std::string(c.muted)),
      zuv::format("#splash-mesg { text-align: right; font-size: 12px; white-space: nowrap; color: %s; }",
                  std::string(c.muted)),
      zuv::format("#field-label { text-align: left; font-size: 14px; color: %s; }", std::string(c.subtle)),
  };
}

// The widget colours of one look. The palette gives them to every standard
// widget, dialog, menu and tooltip (look_palette); the style sheet only
// dresses the program's own style names.
struct TWidgetColours {
  const char* window;       // panels, frames, dialogs, menus
  const char* frame;        // their border
  const char* text;         // labels and buttons
  const char* muted;        // secondary texts
  const char* accent;       // action buttons, progress, a selected entry, the focus mark
  const char* accent_text;  // text on the accent
  const char* field;        // edit boxes, list rows
  const char* bubble;       // the text bubble, tooltips
  const char* good;         // fast, working
  const char* bad;          // slow, warnings
  const char* waiting;      // the engine's preparation text
  const char* selection;    // a selected row made of widgets, under their own texts
  const char* alert;        // the icons of a failed row, over its red veil too
  const char* button;       // the face of a standard button
  const char* disabled;     // the text of a control that cannot be used
  const char* link;         // links in plain widgets
  const char* veil;         // laid over a failed row (with its alpha)
  const char* focus;        // the mark of the control that holds the focus, over every background it has
};

constexpr TWidgetColours kLightWidgets{"#f4f6f8", "#c8ccd0", "#303840", "#474747", "#0C6FA7", "#ffffff",
                                       "#ffffff", "#fffbe6", "#0B6E11", "#B3121B", "#63717F", "#D6E8F5",
                                       "#B3121B", "#e9edf1", "#5E646A", "#0061A0", "rgba(200, 40, 40, 40)",
                                       "#0A4F78"};
constexpr TWidgetColours kDarkWidgets{"#1e2226", "#4a5058", "#e8e8e8", "#D8D5CF", "#FBBB4E", "#1e2226",
                                      "#2a2f34", "#303840", "#3FD447", "#FFA0A0", "#F5DEB3", "#4D3F1C",
                                      "#FF8A8A", "#2c3137", "#B0B5BA", "#FBBB4E", "rgba(200, 40, 40, 40)",
                                      "#FFD27F"};

// The style names of the windows, their rows and their buttons. A control
// that takes the focus shows it: the buttons by a border of the look's
// focus colour in place of a transparent one of the same width (their size
// does not change), the boxes and lists by the colour of their border; the
// style's own focus frame, drawn in the button's own colour, is left out.
QString widget_rules(const TWidgetColours& c) {
  QString sheet = QStringLiteral(
      "*[styleLookup=\"PanelStyleSplash\"], *[styleLookup=\"InnerFramestyle\"], *[styleLookup=\"innerFrameStyle\"],"
      " *[styleLookup=\"OuterFrameStyle\"], *[styleLookup=\"toolbarstyle\"]"
      " { background: {window}; border: 1px solid {frame}; border-radius: 8px; }"
      "*[styleLookup=\"Phylactere\"] { background: {bubble}; color: {text}; border: 1px solid {frame}; border-radius: 8px;"
      " padding: 6px; }"
      "*[styleLookup=\"ButtonStyleAction1ZUV\"], *[styleLookup=\"ItemButtonStyleGo\"],"
      " *[styleLookup=\"ItemButtonStylePlay\"], *[styleLookup=\"ItemButtonStyleSettings\"]"
      " { background: {accent}; color: {accent_text}; border: 2px solid transparent; border-radius: 3px; padding: 2px 8px;"
      " outline: none; }"
      "*[styleLookup=\"ButtonStyleAction1ZUV\"]:focus, *[styleLookup=\"ItemButtonStyleGo\"]:focus,"
      " *[styleLookup=\"ItemButtonStylePlay\"]:focus, *[styleLookup=\"ItemButtonStyleSettings\"]:focus"
      " { border-color: {accent_text}; }"
      "*[styleLookup=\"ButtonStyleAction1ZUV\"][glyphButton=\"true\"] { padding: 2px 0px; }"
      "*[styleLookup=\"ButtonStyleActionNoZUV\"], *[styleLookup=\"ItemButtonStyleStop\"],"
      " *[styleLookup=\"ItemButtonStyleWait\"]"
      " { background: transparent; color: {text}; border: 1px solid {frame}; border-radius: 3px; padding: 4px 10px;"
      " outline: none; }"
      "*[styleLookup=\"ButtonStyleActionNoZUV\"]:focus, *[styleLookup=\"ItemButtonStyleStop\"]:focus,"
      " *[styleLookup=\"ItemButtonStyleWait\"]:focus { border: 2px solid {focus}; padding: 3px 9px; }"
      "*[styleLookup=\"ItemSmallButtonStyleClose\"], *[styleLookup=\"ItemSmallButtonStylePlay\"],"
      " *[styleLookup=\"ItemSmallButtonStyleInfo\"]"
      " { background: transparent; color: {muted}; border: 2px solid transparent; border-radius: 3px; padding: 0px;"
      " outline: none; }"
      "*[styleLookup=\"ItemSmallButtonStyleClose\"]:focus, *[styleLookup=\"ItemSmallButtonStylePlay\"]:focus,"
      " *[styleLookup=\"ItemSmallButtonStyleInfo\"]:focus { border-color: {focus}; }"
      "*[styleLookup=\"LabelStyleCountDown\"], *[styleLookup=\"ItemTextLabelStyle\"] { color: {muted}; }"
      "*[styleLookup=\"TargetExitStyleText\"], *[styleLookup=\"EncoderTestFormTitleStyle\"]"
      " { color: {text}; font-weight: bold; }"
      "*[styleLookup=\"ItemFinalNameEditStyle\"], *[styleLookup=\"SpinBoxfastsettingsStyle\"],"
      " *[styleLookup=\"ComboMaxInstancesStyle\"], *[styleLookup=\"ZUVTargetSelectionComboStyle\"]"
      " { background: {field}; color: {text}; border: 1px solid {frame}; border-radius: 3px; }"
      "*[styleLookup=\"ItemFinalNameEditStyle\"]:focus, *[styleLookup=\"SpinBoxfastsettingsStyle\"]:focus,"
      " *[styleLookup=\"ComboMaxInstancesStyle\"]:focus, *[styleLookup=\"ZUVTargetSelectionComboStyle\"]:focus"
      " { border-color: {focus}; }"
      "*[styleLookup=\"ListItemStyleConvert\"], *[styleLookup=\"ListItemStyleTestCodec\"],"
      " *[styleLookup=\"ZUVListBoxItemStyle\"], *[styleLookup=\"ZUVTargetSelectionListBoxStyle\"]"
      " { background: {field}; color: {text}; border-bottom: 1px solid {frame}; }"
      "QAbstractItemView[styleLookup=\"ZUVListBoxItemStyle\"] { border: 1px solid {frame}; }"
      "QAbstractItemView[styleLookup=\"ZUVListBoxItemStyle\"]:focus { border-color: {focus}; }"
      // A failed row's veil, over its progress bar.
      "*[styleLookup=\"ItemErrorLayerStyle\"] { background: {veil}; }"
      // Rows made of widgets draw their own texts over a selected row.
      "QAbstractItemView[styleLookup=\"SettingsListStyle\"] { selection-background-color: {selection}; selection-color: {text}; }"
      "QProgressBar[styleLookup=\"ProgressBarSplashStyleZVU\"], QProgressBar[styleLookup=\"ItemConvertProgressStyle\"],"
      " QProgressBar[styleLookup=\"pressureCPUStyle\"], QProgressBar[styleLookup=\"PressureMEMStyle\"]"
      " { background: {frame}; border: none; border-radius: 3px; }"
      "QProgressBar[styleLookup=\"ProgressBarSplashStyleZVU\"]::chunk,"
      " QProgressBar[styleLookup=\"ItemConvertProgressStyle\"]::chunk,"
      " QProgressBar[styleLookup=\"pressureCPUStyle\"]::chunk, QProgressBar[styleLookup=\"PressureMEMStyle\"]::chunk"
      " { background: {accent}; border-radius: 3px; }"
      "QSlider[styleLookup=\"TBPressureStyle\"] { border: 1px solid transparent; border-radius: 3px; }"
      "QSlider[styleLookup=\"TBPressureStyle\"]:focus { border-color: {focus}; }"
      "QSlider[styleLookup=\"TBPressureStyle\"]::groove:horizontal { background: {frame}; height: 4px; border-radius: 2px; }"
      "QSlider[styleLookup=\"TBPressureStyle\"]::handle:horizontal { background: {accent}; width: 12px; margin: -5px 0;"
      " border-radius: 6px; }"
      // The hand turns red while the load holds new conversions back.
      "QSlider[hthumbStyleLookup=\"HandRedLayout\"]::handle:horizontal { background: #eb3434; }"
      "QSlider[hthumbStyleLookup=\"HandGreenLayout\"]::handle:horizontal { background: #109417; }"
      "*[styleLookup=\"ButtonStyleAction1ZUV\"]:disabled, *[styleLookup=\"ComboMaxInstancesStyle\"]:disabled"
      " { background: {frame}; color: {muted}; }"
      // A framed button that cannot be used looks so (Apply while a setting is refused).
      "*[styleLookup=\"ButtonStyleActionNoZUV\"]:disabled, *[styleLookup=\"ItemButtonStyleStop\"]:disabled,"
      " *[styleLookup=\"ItemButtonStyleWait\"]:disabled { color: {disabled}; }"
      "*[styleLookup=\"aniFast\"] { color: {good}; font-weight: bold; }"
      "*[styleLookup=\"aniSlow\"], *[styleLookup=\"LabelStyleWarn\"] { color: {bad}; font-weight: bold; }"
      "*[styleLookup=\"LabelStyleWaitLoading\"] { color: {waiting}; }"
      "*[styleLookup=\"SettingErrorMark\"] { color: {bad}; }"
      // The row's icons, drawn in their colour (pellora::TSvgIcon).
      "*[styleLookup=\"IconStyleMuted\"] { color: {muted}; }"
      "*[styleLookup=\"IconStyleAlert\"] { color: {alert}; }");
  const std::pair<const char*, const char*> colours[] = {
      {"{window}", c.window}, {"{frame}", c.frame}, {"{text}", c.text}, {"{muted}", c.muted},
      {"{accent_text}", c.accent_text}, {"{accent}", c.accent}, {"{field}", c.field}, {"{bubble}", c.bubble},
      {"{good}", c.good}, {"{bad}", c.bad}, {"{waiting}", c.waiting}, {"{selection}", c.selection},
      {"{alert}", c.alert}, {"{veil}", c.veil}, {"{focus}", c.focus}, {"{disabled}", c.disabled},
  };
  for (const auto& [name, colour] : colours) sheet.replace(QLatin1String(name), QLatin1String(colour));
  return sheet;
}

double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// The contrast ratio of two colours (the web's accessibility guidelines').
double contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The palette of a look: what every standard widget, dialog (the file
// dialogs among them), menu and tooltip is drawn with.
QPalette look_palette(const TWidgetColours& c) {
  const QColor window(QString::fromLatin1(c.window));
  const QColor text(QString::fromLatin1(c.text));
  const QColor field(QString::fromLatin1(c.field));
  const QColor button(QString::fromLatin1(c.button));
  const QColor frame(QString::fromLatin1(c.frame));
  const bool dark = window.lightness() < 128;
  QPalette palette(button, window);
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = group == QPalette::Disabled;
    const QColor shown = off ? QColor(QString::fromLatin1(c.disabled)) : text;
    palette.setColor(group, QPalette::Window, window);
    palette.setColor(group, QPalette::WindowText, shown);
    palette.setColor(group, QPalette::Base, off ? window : field);
    palette.setColor(group, QPalette::AlternateBase, dark ? field.lighter(108) : window);
    palette.setColor(group, QPalette::Text, shown);
    palette.setColor(group, QPalette::Button, button);
    palette.setColor(group, QPalette::ButtonText, shown);
    palette.setColor(group, QPalette::BrightText, QColor(QString::fromLatin1(c.bad)));
    // A default button's face takes some of the highlight: disabled, its text
    // stays on a face like the others'.
    palette.setColor(group, QPalette::Highlight, off ? button : QColor(QString::fromLatin1(c.accent)));
    palette.setColor(group, QPalette::HighlightedText, off ? text : QColor(QString::fromLatin1(c.accent_text)));
    palette.setColor(group, QPalette::ToolTipBase, QColor(QString::fromLatin1(c.bubble)));
    palette.setColor(group, QPalette::ToolTipText, text);
    palette.setColor(group, QPalette::PlaceholderText, QColor(QString::fromLatin1(c.muted)));
    palette.setColor(group, QPalette::Link, QColor(QString::fromLatin1(c.link)));
    palette.setColor(group, QPalette::LinkVisited, QColor(QString::fromLatin1(c.link)));
    palette.setColor(group, QPalette::Light, dark ? button.lighter(130) : QColor(Qt::white));
    palette.setColor(group, QPalette::Midlight, dark ? button.lighter(115) : button.lighter(105));
    palette.setColor(group, QPalette::Mid, frame);
    palette.setColor(group, QPalette::Dark, dark ? window.darker(130) : frame.darker(130));
    palette.setColor(group, QPalette::Shadow, dark ? QColor(Qt::black) : frame.darker(200));
  }
  return palette;
}

// Fusion, as Qt programs take it for a palette of their own, with focus
// marks that read on what they are drawn over: the style's own frame is a
// faint line shown only after Tab, and it marks neither an empty list nor a
// list whose rows are widgets. Here the focus frame is a line two units wide
// in the look's focus colour (the text on the focus colour where it lies on
// a selected entry), and a list or text view that holds the focus shows it
// on its frame.
class TLookStyle final : public QProxyStyle {
public:
  TLookStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  void set_focus_colour(const QColor& colour) { Ffocus = colour; }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (!(option->state & State_HasFocus)) return;
    // The current tab of a tab bar that holds the focus; a standard button
    // along its edge (the style marks it by a change of its outline only).
    if (element == CE_TabBarTab)
      mark(option, painter, option->rect.adjusted(2, 2, -2, -2), option->palette.color(QPalette::Window));
    else if (element == CE_PushButton)
      mark(option, painter, option->rect.adjusted(1, 1, -1, -1), QColor());
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) {
      QColor under;
      if (const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(option)) under = focus->backgroundColor;
      // A button is marked along its edge, not around its text only.
      const auto* button = qobject_cast<const QAbstractButton*>(widget);
      const bool whole = button != nullptr && qobject_cast<const QCheckBox*>(widget) == nullptr &&
                         qobject_cast<const QRadioButton*>(widget) == nullptr;
      mark(option, painter, whole ? widget->rect().adjusted(1, 1, -1, -1) : option->rect, under);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_Frame && (option->state & State_HasFocus) && (option->state & State_Enabled) &&
        qobject_cast<const QAbstractScrollArea*>(widget) != nullptr)
      mark(option, painter, option->rect, option->palette.color(QPalette::Base));
  }

private:
  void mark(const QStyleOption* option, QPainter* painter, const QRect& rect, const QColor& under) const {
    if (rect.width() < 4 || rect.height() < 4) return;
    const QColor focus = Ffocus.isValid() ? Ffocus : option->palette.color(QPalette::Active, QPalette::Highlight);
    // On a selected entry, the text colour of the selection.
    const QColor on_selection = option->palette.color(QPalette::Active, QPalette::HighlightedText);
    const QColor colour =
        under.isValid() && contrast(on_selection, under) > contrast(focus, under) ? on_selection : focus;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    QPen pen(colour, 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRectF(rect).adjusted(1, 1, -1, -1));
    painter->restore();
  }

  QColor Ffocus;
};

// The placeholder texts of edit boxes in the look's secondary text colour:
// the style sheet gives them the text colour at half strength, which reads
// in neither look.
class TPlaceholderColour : public QObject {
public:
  void set_colour(const QColor& colour) {
    Fcolour = colour;
    for (QWidget* widget : QApplication::allWidgets())
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) apply(edit);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Polish:
      case QEvent::PaletteChange:
      case QEvent::StyleChange:
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) apply(edit);
        break;
      default: break;
    }
    return QObject::eventFilter(watched, event);
  }

private:
  void apply(QLineEdit* edit) const {
    if (!Fcolour.isValid() || edit->palette().color(QPalette::PlaceholderText) == Fcolour) return;
    QPalette palette = edit->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      palette.setColor(group, QPalette::PlaceholderText, Fcolour);
    edit->setPalette(palette);
  }
  QColor Fcolour;
};

// The focus mark of a filled button ("+", "×", Ok, ▶): a line in the text
// colour of its face reads on the face but not on what the button lies on
// (white on the light window), so it is drawn inside a ring in the look's
// focus colour along the button's edge, which reads on the window, the row
// or the dialog around it. The ring is a child laid over the
// button, drawn after it, that lets the mouse through; it shows while the
// button holds the focus.
constexpr const char* kFilledButtonLooks[] = {"ButtonStyleAction1ZUV", "ItemButtonStyleGo", "ItemButtonStylePlay",
                                              "ItemButtonStyleSettings"};

class TFocusRing final : public QWidget {
public:
  explicit TFocusRing(QWidget* button) : QWidget(button) {
    setObjectName(QStringLiteral("FocusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }
  static QColor outer;  // the look's focus colour
  static QColor inner;  // the text colour of the face

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    constexpr int kLine = 2;
    const auto ring = [&](const QRect& r, const QColor& colour) {
      for (const QRect& side :
           {QRect(r.left(), r.top(), r.width(), kLine), QRect(r.left(), r.bottom() - kLine + 1, r.width(), kLine),
            QRect(r.left(), r.top(), kLine, r.height()), QRect(r.right() - kLine + 1, r.top(), kLine, r.height())})
        painter.fillRect(side, colour);
    };
    ring(rect(), outer);
    ring(rect().adjusted(kLine, kLine, -kLine, -kLine), inner);
  }
};
QColor TFocusRing::outer;
QColor TFocusRing::inner;

class TFocusRings : public QObject {
public:
  void set_colours(const QColor& outer, const QColor& inner) {
    TFocusRing::outer = outer;
    TFocusRing::inner = inner;
    for (QWidget* widget : QApplication::allWidgets())
      if (auto* ring = dynamic_cast<TFocusRing*>(widget)) ring->update();
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Polish:
      case QEvent::FocusIn:
      case QEvent::FocusOut:
      case QEvent::Resize:
      case QEvent::DynamicPropertyChange:
        if (auto* button = qobject_cast<QAbstractButton*>(watched)) follow(button);
        break;
      default: break;
    }
    return QObject::eventFilter(watched, event);
  }

private:
  static void follow(QAbstractButton* button) {
    const QByteArray look = button->property("styleLookup").toByteArray();
    const bool filled = std::any_of(std::begin(kFilledButtonLooks), std::end(kFilledButtonLooks),
                                    [&](const char* name) { return look == name; });
    // Found by its class: the ring has no meta-object of its own, so findChild
    // would take any child (a glyph's tint) for it.
    TFocusRing* ring = nullptr;
    for (QObject* child : button->children())
      if ((ring = dynamic_cast<TFocusRing*>(child)) != nullptr) break;
    if (!filled) {
      if (ring != nullptr) ring->hide();
      return;
    }
    if (ring == nullptr) ring = new TFocusRing(button);
    ring->setGeometry(button->rect());
    ring->raise();
    ring->setVisible(button->hasFocus());
  }
};

}  // namespace

QString theme_font_family() {
  static const QString family = [] {
    if (QFontDatabase::hasFamily(QStringLiteral("Roboto Condensed"))) return QStringLiteral("Roboto Condensed");
    QFont sans;
    sans.setStyleHint(QFont::SansSerif);
    sans.setFamily(QString());
    return QFontInfo(sans).family();
  }();
  return family;
}

std::vector<zuv::TCSSEntry> theme_css_entries() {
  const std::string family = theme_font_family().toStdString();
  return {{"LightTheme", html_rules(kLightHtml, family)}, {"DarkTheme", html_rules(kDarkHtml, family)}};
}

std::string settings_rich_text_style(bool dark) {
  const TWidgetColours& c = dark ? kDarkWidgets : kLightWidgets;
  return zuv::format(".good { color: %s; } .bad { color: %s; } .note { color: %s; }", std::string(c.good),
                     std::string(c.bad), std::string(c.link));
}

bool dark_look_in_use() {
  const zuv::TCSSDictionary* dictionary = zuv::TCSSDictionary::default_dictionary();
  return dictionary != nullptr && dictionary->default_css() == "DarkTheme";
}

QString theme_style_sheet(bool dark) { return widget_rules(dark ? kDarkWidgets : kLightWidgets); }

QPalette theme_palette(bool dark) { return look_palette(dark ? kDarkWidgets : kLightWidgets); }

void apply_theme(zuv::TCSSDictionary* dictionary, bool dark) {
  if (dictionary != nullptr) dictionary->set_default_css(dark ? "DarkTheme" : "LightTheme");
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    // The style first: a new style gives the application its own palette.
    static TLookStyle* const style = [app] {
      auto* look = new TLookStyle();
      app->setStyle(look);
      return look;
    }();
    const TWidgetColours& colours = dark ? kDarkWidgets : kLightWidgets;
    style->set_focus_colour(QColor(QString::fromLatin1(colours.focus)));
    // Texts without a family of their own (the HTML documents' base font).
    QFont font = QApplication::font();
    if (font.family() != theme_font_family()) {
      font.setFamily(theme_font_family());
      QApplication::setFont(font);
    }
    const QPalette palette = theme_palette(dark);
    if (QApplication::palette() != palette) QApplication::setPalette(palette);
    if (QToolTip::palette() != palette) QToolTip::setPalette(palette);
    const QString sheet = theme_style_sheet(dark);
    if (app->styleSheet() != sheet) app->setStyleSheet(sheet);
    static TPlaceholderColour* placeholders = [app] {
      auto* filter = new TPlaceholderColour();
      filter->setParent(app);
      app->installEventFilter(filter);
      return filter;
    }();
    placeholders->set_colour(QColor(QString::fromLatin1((dark ? kDarkWidgets : kLightWidgets).muted)));
    static TFocusRings* rings = [app] {
      auto* filter = new TFocusRings();
      filter->setParent(app);
      app->installEventFilter(filter);
      return filter;
    }();
    rings->set_colours(QColor(QString::fromLatin1(colours.focus)), QColor(QString::fromLatin1(colours.accent_text)));
  }
}

}  // namespace pellora
