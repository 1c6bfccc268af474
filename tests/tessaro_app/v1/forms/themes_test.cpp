// The two looks' colours, read from the sheets the program applies: every
// text colour reaches a contrast of 4.5:1 against each background it is drawn
// on (the contrast ratio of the web's accessibility guidelines).
#include <gtest/gtest.h>

#include <QColor>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/qt_event_loop.h"
#include "tessaro_app/v1/forms/pellora_themes.h"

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
      properties[declaration.left(colon).trimmed()] = declaration.mid(colon + 1).trimmed().section(' ', 0, 0);
    }
    rules.push_back({m.captured(1).trimmed(), properties});
  }
  return rules;
}

// The value of `property` in the first rule whose selector names `style`.
QColor colour_of(const TRules& rules, const QString& style, const char* property) {
  for (const auto& [selector, properties] : rules) {
    if (!selector.contains(style)) continue;
    const auto it = properties.find(property);
    if (it != properties.end()) return QColor(it->second);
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
    // A finished row's texts lie over its full progress bar.
    const QColor row_done = blend(bar, row, kRowProgressOpacity);

    std::vector<std::tuple<std::string, QColor, QColor>> pairs;
    // Rules that give a text colour and its own background.
    for (const auto& [selector, properties] : widgets) {
      const auto text = properties.find("color");
      const auto back = properties.find("background");
      if (text == properties.end() || back == properties.end() || back->second == "transparent") continue;
      pairs.emplace_back(selector.toStdString(), QColor(text->second), QColor(back->second));
    }
    // Texts on the backgrounds of the parts that hold them.
    const std::vector<std::pair<const char*, std::vector<std::pair<const char*, QColor>>>> placed = {
        {"QWidget", {{"window", window}, {"row", row}, {"finished row", row_done}, {"bubble", bubble}}},
        {"\"ItemTextLabelStyle\"", {{"row", row}, {"finished row", row_done}}},
        {"\"TargetExitStyleText\"", {{"window", window}, {"row", row}, {"finished row", row_done}}},
        {"\"ItemSmallButtonStyleInfo\"", {{"row", row}, {"finished row", row_done}}},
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
          pairs.emplace_back("html " + selector.toStdString() + " on " + where, QColor(text->second), background);
      }
    }

    // The classes of the settings list's rich texts (good, bad, note) on its
    // rows and on the window.
    for (const auto& [selector, properties] : rules_of(QString::fromStdString(settings_rich_text_style(dark)))) {
      const auto text = properties.find("color");
      if (text == properties.end()) continue;
      for (const auto& [where, background] : std::vector<std::pair<const char*, QColor>>{{"window", window}, {"settings row", row}})
        pairs.emplace_back("settings " + selector.toStdString() + " on " + where, QColor(text->second), background);
    }

    ASSERT_GT(pairs.size(), 46u);
    for (const auto& [what, text, background] : pairs) {
      ASSERT_TRUE(text.isValid() && background.isValid()) << what;
      EXPECT_GE(contrast(text, background), 4.5)
          << what << ": " << text.name().toStdString() << " on " << background.name().toStdString();
    }
  }
}

}  // namespace
}  // namespace pellora
