// The windows at their default size show every text whole: no label, button,
// combo box entry or list column is cut, in both looks, in English and in a
// translation a good deal longer than English (each text half as long again,
// as the longest translations of such texts are). Measured with each
// widget's own font metrics.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTreeWidget>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "program_store_support.h"
#include "core/text/format.h"
#include "core/platform/environment_snapshot.h"
#include "core/settings/appsettings_core.h"
#include "support/qt_event_loop.h"
#include "support/temp_dir.h"
#include "fake_task.h"
#include "tessaro_app/v1/conversion_test_support.h"
#include "tessaro_app/v1/forms/pellora_about_form.h"
#include "tessaro_app/v1/forms/pellora_codectest_form.h"
#include "tessaro_app/v1/forms/pellora_logviewer_form.h"
#include "tessaro_app/v1/forms/tessaro_mainform.h"
#include "tessaro_app/v1/forms/pellora_convinfo_form.h"
#include "tessaro_app/v1/forms/pellora_settings_form.h"
#include "tessaro_app/v1/forms/pellora_targetexistform.h"
#include "tessaro_app/v1/forms/pellora_themes.h"
#include "tessaro_app/v1/pellora_settings.h"

namespace pellora {
namespace {

using zuv::testing::TempDir;

// Every text comes out half as long again: the English text, then as many
// letters as half its length.
class TLongTranslator final : public zuv::ITranslator {
public:
  std::string local_path() override { return {}; }
  std::shared_ptr<zuv::ILocale> software_locale() override { return nullptr; }
  bool have_translation(std::string& src) override {
    src = longer(src);
    return true;
  }
  bool have_formated_translation(std::string& src, std::span<const zuv::TVarRec> params) override {
    src = longer(zuv::format(src, params));
    return true;
  }

private:
  static std::string longer(const std::string& text) {
    // Markup, and symbols without a letter (the glyphs of icon buttons), stay.
    if (text.empty() || text.find('<') != std::string::npos) return text;
    if (std::none_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
      return text;
    return text + std::string((text.size() + 1) / 2, 'w');
  }
};

// The style under the application's style sheet.
QStyle* base_style() {
  static std::unique_ptr<QStyle> style(QStyleFactory::create("Fusion"));
  return style.get();
}

// What of the window's texts does not fit, one line each.
std::vector<std::string> cut_texts(QWidget* window) {
  std::vector<std::string> cut;
  const auto note = [&](QWidget* w, const QString& text, int needed, int room) {
    if (needed > room)
      cut.push_back(w->metaObject()->className() + std::string(" ") + w->objectName().toStdString() + " \"" +
                    text.toStdString() + "\" needs " + std::to_string(needed) + " has " + std::to_string(room));
  };
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(window) || label->wordWrap() || label->text().isEmpty()) continue;
    if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) continue;
    if (label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) continue;  // elides on purpose
    const int margins = 2 * label->margin() + std::max(0, label->indent());
    note(label, label->text(), label->fontMetrics().horizontalAdvance(label->text()),
         label->contentsRect().width() - margins);
  }
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (!button->isVisibleTo(window) || button->text().isEmpty()) continue;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    note(button, button->text(), button->fontMetrics().horizontalAdvance(button->text()), contents.width());
  }
  for (QComboBox* combo : window->findChildren<QComboBox*>()) {
    if (!combo->isVisibleTo(window)) continue;
    QStyleOptionComboBox option;
    option.initFrom(combo);
    // The text's field as the style sheet places it, and as the base style
    // (Fusion here) does, which draws the text where the sheet gives the box
    // no padding: the text must fit both.
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo) &
        base_style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    for (int n = 0; n < combo->count(); ++n)
      note(combo, combo->itemText(n), combo->fontMetrics().horizontalAdvance(combo->itemText(n)), field.width());
  }
  for (QTreeWidget* list : window->findChildren<QTreeWidget*>()) {
    if (!list->isVisibleTo(window)) continue;
    // The item view's own margin round a cell's text.
    const int margin = (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) * 2;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
      QTreeWidgetItem* item = list->topLevelItem(row);
      // The last column takes what is left of the list: its texts may be
      // longer than the window (a path), the others never are cut.
      for (int column = 0; column + 1 < list->columnCount(); ++column) {
        if (list->isColumnHidden(column) || item->text(column).isEmpty()) continue;
        const int indent = column == 0 && list->rootIsDecorated() ? list->indentation() : 0;
        const int icon = item->icon(column).isNull() ? 0 : list->iconSize().width() + margin;
        note(list, item->text(column), list->fontMetrics().horizontalAdvance(item->text(column)) + margin + icon,
             list->header()->sectionSize(column) - indent);
      }
    }
  }
  return cut;
}

class WindowTextsFit : public ::testing::Test {
protected:
  static void SetUpTestSuite() { pellora::testing::program_settings_home(); }
};

TEST_F(WindowTextsFit, AtTheDefaultSizeInBothLooksAndALongerLanguage) {
  struct TWindow {
    const char* name;
    std::function<QWidget*()> make;
  };
  const std::vector<TWindow> windows = {
      {"information",
       [] {
         auto* form = new TInfosForm();
         form->start_conversion_editor(nullptr, std::make_shared<testing::TWindowTask>(), true);
         return form;
       }},
      {"about", [] { return TAboutForm::create(); }},
      {"settings",
       [] {
         auto* form = TSettingsForm::create();
         form->prepare(nullptr);
         return form;
       }},
      {"target", [] { return TFrmTargetFileChoice::create(); }},
      {"main",
       [] {
         TMainFormOptions options;
         options.start_when_shown = false;
         options.load_period_ms = 3600000;
         options.show_form = [](const std::string&) {};
         return new Ttessaro_mainform(options);
       }},
      {"encoder_test", [] { return new TFrmEncoderTest(); }},
      {"log_viewer", [] { return TLogViewerForm::create(); }},
  };
  for (const bool longer : {false, true}) {
    if (longer) zuv::set_translator(std::make_shared<TLongTranslator>());
    for (const bool dark : {false, true}) {
      apply_theme(nullptr, dark);
      for (const TWindow& w : windows) {
        SCOPED_TRACE(::testing::Message() << w.name << (dark ? " dark" : " light") << (longer ? " longer" : ""));
        std::unique_ptr<QWidget> window(w.make());
        window->show();
        QApplication::processEvents();
        EXPECT_EQ(cut_texts(window.get()), std::vector<std::string>{});
        if (!longer)
          window->grab().save(QString("window_%1_%2.png").arg(w.name, dark ? "dark" : "light"));
        if (auto* settings = dynamic_cast<TSettingsForm*>(window.get())) settings->BtCancelClick();
      }
    }
  }
  zuv::set_translator(nullptr);
  apply_theme(nullptr, false);
}

}  // namespace
}  // namespace pellora
