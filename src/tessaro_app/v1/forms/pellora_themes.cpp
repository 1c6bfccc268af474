#include "tessaro_app/v1/forms/pellora_themes.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLineEdit>
#include <QFontDatabase>
#include <QFontInfo>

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

// The widget colours of one look.
struct TWidgetColours {
  const char* window;       // panels and frames
  const char* frame;        // their border
  const char* text;         // labels and buttons
  const char* muted;        // secondary texts
  const char* accent;       // action buttons, progress
  const char* accent_text;  // text on the accent
  const char* field;        // edit boxes, list rows
  const char* bubble;       // the text bubble
  const char* good;         // fast, working
  const char* bad;          // slow, warnings
  const char* waiting;      // the engine's preparation text
  const char* selection;    // a selected row or menu entry, under the look's text
  const char* alert;        // the icons of a failed row, over its red veil too
};

constexpr TWidgetColours kLightWidgets{"#f4f6f8", "#c8ccd0", "#303840", "#555555", "#0C6FA7", "#ffffff",
                                       "#ffffff", "#fffbe6", "#0E7F14", "#DB1616", "#63717F", "#C7DFEE", "#B3121B"};
constexpr TWidgetColours kDarkWidgets{"#1e2226", "#4a5058", "#e8e8e8", "#D8D5CF", "#FBBB4E", "#1e2226",
                                      "#2a2f34", "#303840", "#13B01B", "#F16E6E", "#F5DEB3", "#5C4A1E", "#FF8A8A"};

// The style names of the windows, their rows and their buttons.
QString widget_rules(const TWidgetColours& c, const QString& family) {
  QString sheet = QStringLiteral(
      "QWidget { color: %3; font-family: \"%9\"; }"
      "*[styleLookup=\"PanelStyleSplash\"], *[styleLookup=\"InnerFramestyle\"], *[styleLookup=\"innerFrameStyle\"],"
      " *[styleLookup=\"OuterFrameStyle\"], *[styleLookup=\"toolbarstyle\"]"
      " { background: %1; border: 1px solid %2; border-radius: 8px; }"
      "*[styleLookup=\"Phylactere\"] { background: %8; color: %3; border: 1px solid %2; border-radius: 8px;"
      " padding: 6px; }"
      "*[styleLookup=\"ButtonStyleAction1ZUV\"], *[styleLookup=\"ItemButtonStyleGo\"],"
      " *[styleLookup=\"ItemButtonStylePlay\"], *[styleLookup=\"ItemButtonStyleSettings\"]"
      " { background: %5; color: %6; border: none; border-radius: 3px; padding: 4px 10px; }"
      "*[styleLookup=\"ButtonStyleAction1ZUV\"][glyphButton=\"true\"] { padding: 4px 0px; }"
      "*[styleLookup=\"ButtonStyleActionNoZUV\"], *[styleLookup=\"ItemButtonStyleStop\"],"
      " *[styleLookup=\"ItemButtonStyleWait\"]"
      " { background: transparent; color: %3; border: 1px solid %2; border-radius: 3px; padding: 4px 10px; }"
      "*[styleLookup=\"ItemSmallButtonStyleClose\"], *[styleLookup=\"ItemSmallButtonStylePlay\"],"
      " *[styleLookup=\"ItemSmallButtonStyleInfo\"]"
      " { background: transparent; color: %4; border: none; padding: 2px; }"
      "*[styleLookup=\"LabelStyleCountDown\"], *[styleLookup=\"ItemTextLabelStyle\"] { color: %4; }"
      "*[styleLookup=\"TargetExitStyleText\"], *[styleLookup=\"EncoderTestFormTitleStyle\"]"
      " { color: %3; font-weight: bold; }"
      "*[styleLookup=\"ItemFinalNameEditStyle\"], *[styleLookup=\"SpinBoxfastsettingsStyle\"],"
      " *[styleLookup=\"ComboMaxInstancesStyle\"], *[styleLookup=\"ZUVTargetSelectionComboStyle\"]"
      " { background: %7; color: %3; border: 1px solid %2; border-radius: 3px; }"
      "*[styleLookup=\"ListItemStyleConvert\"], *[styleLookup=\"ListItemStyleTestCodec\"],"
      " *[styleLookup=\"ZUVListBoxItemStyle\"], *[styleLookup=\"ZUVTargetSelectionListBoxStyle\"]"
      " { background: %7; color: %3; border-bottom: 1px solid %2; }"
      "QProgressBar[styleLookup=\"ProgressBarSplashStyleZVU\"], QProgressBar[styleLookup=\"ItemConvertProgressStyle\"],"
      " QProgressBar[styleLookup=\"pressureCPUStyle\"], QProgressBar[styleLookup=\"PressureMEMStyle\"]"
      " { background: %2; border: none; border-radius: 3px; }"
      "QProgressBar[styleLookup=\"ProgressBarSplashStyleZVU\"]::chunk,"
      " QProgressBar[styleLookup=\"ItemConvertProgressStyle\"]::chunk,"
      " QProgressBar[styleLookup=\"pressureCPUStyle\"]::chunk, QProgressBar[styleLookup=\"PressureMEMStyle\"]::chunk"
      " { background: %5; border-radius: 3px; }"
      "QSlider[styleLookup=\"TBPressureStyle\"]::groove:horizontal { background: %2; height: 4px; border-radius: 2px; }"
      "QSlider[styleLookup=\"TBPressureStyle\"]::handle:horizontal { background: %5; width: 12px; margin: -5px 0;"
      " border-radius: 6px; }"
      // The hand turns red while the load holds new conversions back.
      "QSlider[hthumbStyleLookup=\"HandRedLayout\"]::handle:horizontal { background: #eb3434; }"
      "QSlider[hthumbStyleLookup=\"HandGreenLayout\"]::handle:horizontal { background: #109417; }"
      "*[styleLookup=\"ButtonStyleAction1ZUV\"]:disabled, *[styleLookup=\"ComboMaxInstancesStyle\"]:disabled"
      " { background: %2; color: %4; }"
      "*[styleLookup=\"aniFast\"] { color: %10; font-weight: bold; }"
      "*[styleLookup=\"aniSlow\"], *[styleLookup=\"LabelStyleWarn\"] { color: %11; font-weight: bold; }"
      "*[styleLookup=\"LabelStyleWaitLoading\"] { color: %12; }"
      "*[styleLookup=\"SettingErrorMark\"] { color: %11; }"
      // The row's icons, drawn in their colour (pellora::TSvgIcon).
      "*[styleLookup=\"IconStyleMuted\"] { color: %4; }"
      "*[styleLookup=\"IconStyleAlert\"] { color: %14; }"
      "QToolTip { background: %8; color: %3; border: 1px solid %2; }"
      // Tabs (the information window's): the look's colours, not the base palette's.
      "QTabWidget::pane { border: 1px solid %2; }"
      "QTabBar::tab { background: %1; color: %3; border: 1px solid %2; padding: 4px 10px; }"
      "QTabBar::tab:selected { background: %7; color: %3; }"
      // Menus: the look's own background under its text (the base style's
      // is light in both looks), the selected entry as a selected row.
      "QMenu { background: %1; color: %3; border: 1px solid %2; padding: 2px; }"
      "QMenu::item { background: transparent; color: %3; padding: 4px 24px 4px 12px; }"
      "QMenu::item:selected { background: %13; color: %3; }"
      "QMenu::item:disabled { color: %4; }"
      "QMenu::separator { height: 1px; background: %2; margin: 3px 6px; }"
      // Lists, edit boxes and combo boxes without a style name of their own.
      // A selected row keeps the look's text colour: rows made of widgets
      // (the settings window's sections) draw their own text over it.
      "QAbstractItemView, QLineEdit, QComboBox, QAbstractSpinBox"
      " { background: %7; color: %3; border: 1px solid %2; selection-background-color: %13;"
      " selection-color: %3; }"
      "QAbstractItemView QLineEdit, QAbstractItemView QComboBox, QAbstractItemView QAbstractSpinBox"
      " { background: %1; }"
      // A box of its own: the sheet, which sizes the combo box, also places
      // its text (else the base style draws it in a narrower field).
      "QComboBox { padding: 0px 4px; }");
  // QString::arg with more than nine arguments takes them in two calls.
  return sheet.arg(c.window, c.frame, c.text, c.muted, c.accent, c.accent_text, c.field, c.bubble, family)
      .arg(c.good, c.bad, c.waiting, c.selection, c.alert);
}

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
                     std::string(c.bad), std::string(c.accent));
}

bool dark_look_in_use() {
  const zuv::TCSSDictionary* dictionary = zuv::TCSSDictionary::default_dictionary();
  return dictionary != nullptr && dictionary->default_css() == "DarkTheme";
}

QString theme_style_sheet(bool dark) { return widget_rules(dark ? kDarkWidgets : kLightWidgets, theme_font_family()); }

void apply_theme(zuv::TCSSDictionary* dictionary, bool dark) {
  if (dictionary != nullptr) dictionary->set_default_css(dark ? "DarkTheme" : "LightTheme");
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    // Texts without a family of their own (the HTML documents' base font).
    QFont font = QApplication::font();
    if (font.family() != theme_font_family()) {
      font.setFamily(theme_font_family());
      QApplication::setFont(font);
    }
    const QString sheet = theme_style_sheet(dark);
    if (app->styleSheet() != sheet) app->setStyleSheet(sheet);
    static TPlaceholderColour* placeholders = [app] {
      auto* filter = new TPlaceholderColour();
      filter->setParent(app);
      app->installEventFilter(filter);
      return filter;
    }();
    placeholders->set_colour(QColor(QString::fromLatin1((dark ? kDarkWidgets : kLightWidgets).muted)));
  }
}

}  // namespace pellora
