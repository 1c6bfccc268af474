/*
 * Checks single rows of the settings list: the named elements a style provides, the display of
 * style data and accept state, the reset button and description links, and the height handle. The
 * first test builds bare rows from style names. The others open a TSettingsWindow over
 * folder_store, whose three settings are a directory, an integer and a string list. Input goes in
 * through the widgets or the row's adapter, and results are read back from the edit value, the
 * widgets or the list item. After an edit starts or a row is refreshed, settle runs the queued
 * work before widgets are looked up.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>

#include "settings_list_support.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using namespace testing;
using Accept = EAppSettingAcceptState;

// Builds rows straight from their style names, with no store or setting behind them, so a failure
// here points at the style and not at the adapter.
TEST(SettingRowStyles, HaveTheirElements) {
  struct TCase {
    const char* style;
    std::vector<const char*> elements;
  };
  // The entry in lower case is deliberate input: setting_with_row asks for the same style as
  // "SettingSelectSettingStyle", so style names have to match in any case too.
  const TCase cases[] = {
      {"SettingAppEditGroupStyle", {"text"}},
      {"SettingSelectGroupStyle", {"text"}},
      {"settingselectsettingstyle", {"text"}},
      {"SettingCheckboxStyle", {"SettingIcon", "text", "checkbox", "description", "BtReset"}},
      {"SettingComboChoiceStyle", {"SettingIcon", "text", "choice", "description", "BtReset"}},
      {"SettingIntegerEditStyle", {"SettingIcon", "text", "spinbox", "description", "BtReset"}},
      {"SettingFloatEditStyle", {"SettingIcon", "text", "spinbox", "description", "BtReset"}},
      {"SettingTextEditStyle", {"SettingIcon", "text", "edit", "description", "BtReset"}},
      {"SettingRWDirectoryEditStyle", {"SettingIcon", "text", "edit", "popButton", "description", "BtReset", "ErrorFrame"}},
      {"SettingAppLangEditStyle",
       {"ErrorFrame", "SettingIcon", "text", "choice", "description", "FlagGlyph", "BtRefresh", "BtReset", "tiptext"}},
      {"SettingAppAvailableSelection",
       {"SettingIcon", "text", "description", "ListSelected", "ListAvailable", "HeightAdjust", "BtAdd", "BtRemove",
        "BtReset", "ErrorFrame"}},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<QWidget> row(create_styled_row(c.style));
    for (const char* name : c.elements) {
      QWidget* control = nullptr;
      EXPECT_TRUE(FindStyledControl(row.get(), name, control)) << c.style << ' ' << name;
      // Names are matched without regard to case.
      QWidget* again = nullptr;
      EXPECT_TRUE(FindStyledControl(row.get(), QString(name).toUpper().toStdString(), again));
      // Both spellings must lead to the same widget, not merely to some widget each.
      EXPECT_EQ(control, again);
    }
  }
  std::unique_ptr<QWidget> plain(create_styled_row("SettingCheckboxStyle"));
  QWidget* control = nullptr;
  // An element that belongs to another style must be reported as absent, or callers could not tell
  // a check box row from a number row.
  EXPECT_FALSE(FindStyledControl(plain.get(), "spinbox", control));
  std::unique_ptr<QWidget> numbers(create_styled_row("SettingFloatEditStyle"));
  EXPECT_TRUE(FindStyledControl(numbers.get(), "spinbox", control));
  // Integer and float rows use the same element name "spinbox", so the widget's class is what
  // tells them apart. A cast to QSpinBox would give null here.
  EXPECT_NE(dynamic_cast<QDoubleSpinBox*>(control), nullptr);
}

// Builds the store for the row tests. Each setting serves a different test: "work" has the error
// frame, "count" has a default of 8 to reset to, and "list" has the height handle.
std::shared_ptr<IAppSettingsInternal> folder_store(const std::string& folder) {
  return built_store(folder + "/settings.json", [](IAppSettings& store) {
    auto group = group_with_row(store, "Files");
    auto work = setting_with_row(store, group, "work", TValue::From("/tmp"), "SettingRWDirectoryEditStyle", "Work");
    work->set_setting_validation(EAppSettingDataValidation::datavalid_dir_readwrite);
    std::shared_ptr<IAppSettingGuiAdapter> row;
    work->have_gui_adapter(row);
    // Style data is addressed as element, dot, property. This entry gives the icon its picture and
    // the next one gives the edit its prompt; both are read back from the widgets later.
    row->Setedit_style_data("SettingIcon.StyleLookup", TValue::From(std::string("IconWorkingFolder")));
    row->Setlocalised_style_data("edit.TextPrompt", "A folder");
    auto count = setting_with_row(store, group, "count", TValue::From(int32_t(8)), "SettingIntegerEditStyle", "Count");
    // The limits are 1 to 32, so the values 20 and 21 typed by the reset test lie inside them.
    count->get_setting_preset()->preset_limits(TValue::From(int32_t(1)), TValue::From(int32_t(32)), {});
    auto list = setting_with_row(store, group, "list", TValue::From(std::vector<std::string>{"a"}),
                                 "SettingStringListStyle", "List");
  });
}

TEST(SettingRows, ShowStyleDataAndTheAcceptState) {
  TempDir dir;
  TSettingsWindow w(folder_store(dir.path()));
  auto* icon = w.element<QLabel>("work", "SettingIcon");
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->pixmap().isNull());
  EXPECT_EQ(w.element<QLineEdit>("work", "edit")->placeholderText(), "A folder");
  EXPECT_EQ(w.element<QLabel>("work", "description")->text(), "Hint of work");

  auto* frame = w.element<TErrorFrame>("work", "ErrorFrame");
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->isHidden());
  const auto adapter = w.adapter("work");
  struct TCase {
    Accept state;
    bool shown;
    QRgb fill;
    QRgb stroke;
  };
  // The order matters. Colours are ARGB, with a fill alpha of 0x0C, which is 12 of 255. The ok
  // case comes after the error case and expects the error's red again: returning to ok hides the
  // frame but leaves its colours as they were.
  const TCase cases[] = {
      {Accept::acceptstate_warn, true, 0x0CFFFACD, 0xFFFFA500},
      {Accept::acceptstate_error, true, 0x0CFF0000, 0xFFFF0000},
      {Accept::acceptstate_ok, false, 0x0CFF0000, 0xFFFF0000},
  };
  for (const TCase& c : cases) {
    adapter->Setaccept(c.state);
    EXPECT_EQ(!frame->isHidden(), c.shown) << int(c.state);
    EXPECT_EQ(frame->fill_color().rgba(), c.fill) << int(c.state);
    EXPECT_EQ(frame->stroke_color().rgba(), c.stroke) << int(c.state);
  }
  // The state already held changes nothing, even what was changed behind it.
  frame->show();
  // The loop ended in the ok state, so this call asks for the state already held. The frame was
  // just shown by hand and stays visible, which proves that the call returned without applying
  // anything.
  adapter->Setaccept(Accept::acceptstate_ok);
  EXPECT_FALSE(frame->isHidden());

  // A refreshed row shows its style data again, over what was changed behind it.
  adapter->Setaccept(Accept::acceptstate_error);
  frame->hide();
  frame->set_stroke_color(Qt::blue);
  // Before this call the frame is hidden and blue although the state is error. The refresh must
  // bring back both the visibility and the red stroke from the adapter's own data.
  adapter->refresh_gui(false);
  settle();
  // The frame is looked up again instead of reusing the old pointer, so the check holds for the
  // widget the row has after the refresh.
  auto* refreshed = w.element<TErrorFrame>("work", "ErrorFrame");
  ASSERT_NE(refreshed, nullptr);
  EXPECT_FALSE(refreshed->isHidden());
  EXPECT_EQ(refreshed->stroke_color().rgba(), 0xFFFF0000);
}

TEST(SettingRows, ResetLoadsTheDefaultAndLinksGoToTheOpener) {
  TempDir dir;
  TSettingsWindow w(folder_store(dir.path()));
  ASSERT_TRUE(w.gui->start_edit_settings());
  settle();
  auto* box = w.element<QSpinBox>("count", "spinbox");
  // Typing in the box writes to the edit value at once. The committed value is not touched until
  // the edit ends.
  box->setValue(20);
  EXPECT_EQ(w.edit("count")->as_integer(), 20);
  QTest::mouseClick(w.element<QAbstractButton>("count", "BtReset"), Qt::LeftButton);
  EXPECT_EQ(w.edit("count")->as_integer(), 8);
  EXPECT_EQ(w.element<QSpinBox>("count", "spinbox")->value(), 8);

  box->setValue(21);
  w.adapter("count")->set_description("Back to <a href=\"reset\">default</a> or <a href=\"https://example.org/help\">help</a>");
  auto* description = w.element<QLabel>("count", "description");
  // The signal is emitted by hand, and the address carries its own quotation marks. It must still
  // be taken as the reset link: 21 goes back to 8, and the opener is not called.
  emit description->linkActivated("\"reset\"");
  EXPECT_EQ(w.edit("count")->as_integer(), 8);
  EXPECT_EQ(w.element<QSpinBox>("count", "spinbox")->value(), 8);
  EXPECT_TRUE(w.opened.empty());
  emit description->linkActivated("https://example.org/help");
  EXPECT_EQ(w.opened, std::vector<std::string>{"https://example.org/help"});

  // Cancel after a reset leaves the value as it was.
  w.setting("count")->commit(TValue::From(int32_t(3)));
  // The last reset put 8 in the edit value, while the committed value has just been set to 3.
  // Ending with 3 shows that a cancelled edit does not write its 8 back.
  ASSERT_TRUE(w.gui->end_edit_settings(true));
  EXPECT_EQ(w.current("count").AsType<int32_t>(), 3);
}

TEST(SettingRows, HeightHandleKeepsTheRowBetween100And500) {
  TempDir dir;
  TSettingsWindow w(folder_store(dir.path()));
  w.show();
  QWidget* handle = w.element("list", "HeightAdjust");
  ASSERT_NE(handle, nullptr);
  QListWidgetItem* item = w.item("list");
  // The starting height comes from the row itself, so the first case holds whatever height the
  // style gives.
  const int start = item->sizeHint().height();
  const QPoint grip = handle->rect().center();
  struct TCase {
    int dy;
    int expected;
  };
  // The cases run on the same row, one after the other. The two large drags go far past the
  // limits, so they end at 100 and 500 from any height in between.
  const TCase cases[] = {{40, start + 40}, {-1000, 100}, {1000, 500}};
  for (const TCase& c : cases) {
    const int before = item->sizeHint().height();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // Positions are in the handle's own coordinates, measured from the point where it was gripped,
    // so c.dy is the distance dragged.
    QTest::mouseMove(handle, grip + QPoint(0, c.dy));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, c.dy));
    // The drag of 40 is judged from the height just before it and clamped as well: a row of 150
    // would become 190, but one of 480 would stop at 500.
    EXPECT_EQ(item->sizeHint().height(), std::clamp(c.dy == 40 ? before + 40 : c.expected, 100, 500)) << c.dy;
  }
}

}  // namespace
}  // namespace zuv
