/*
 * Checks the settings list as a whole: which rows it holds, which of them the level and the search
 * show, how navigation leads to a row, and how edits, refreshes and rebuilds treat the widgets.
 * Most tests use sample_store, and the drop-down tests build stores with an enumeration setting.
 * Rows are compared by title: titles reads them from both lists with hidden ones included, and
 * shown keeps the visible ones. Filtering hides items without removing them, so an index into
 * either list stays valid while the level or the search changes.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>

#include <functional>

#include "settings_list_support.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using namespace testing;
using Level = EAppSettingExpertise;

// Two groups: "Look" (theme at basic, scale at expert, a read-only name) and
// "Engine" (threads at advanced, with the search tag "hevc").
std::shared_ptr<IAppSettingsInternal> sample_store(const std::string& folder) {
  // The three levels and the read-only setting are spread so that each level shows a different set
  // of rows. "Engine" holds nothing below advanced, which makes its heading disappear at basic.
  return built_store(folder + "/settings.json", [](IAppSettings& store) {
    auto look = group_with_row(store, "Look");
    setting_with_row(store, look, "theme", TValue::From(true), "SettingCheckboxStyle", "Dark theme");
    setting_with_row(store, look, "scale", TValue::From(1.0), "SettingFloatEditStyle", "Visual scale",
                     Level::settingexpertise_expert);
    // The helper returns the setting, so its access can be changed in the same statement.
    setting_with_row(store, look, "name", TValue::From("x"), "SettingTextEditStyle", "Machine name")
        ->set_setting_access(EAppSettingAccess::settingaccess_ro);
    auto engine = group_with_row(store, "Engine");
    auto threads = setting_with_row(store, engine, "threads", TValue::From(int32_t(4)), "SettingIntegerEditStyle",
                                    "Threads", Level::settingexpertise_advanced);
    std::shared_ptr<IAppSettingGuiAdapter> row;
    threads->have_gui_adapter(row);
    // Neither tag occurs in a title, so a search that finds "Threads" by "hevc" can have matched
    // nothing but the tags.
    row->Setsearch_tags("x265 HEVC");
    // No row: never listed.
    declare(store, "hidden", TValue::From(int32_t(1)));
  });
}

std::vector<std::string> titles(QListWidget* list) {
  std::vector<std::string> out;
  for (int n = 0; n < list->count(); ++n) {
    QWidget* title = nullptr;
    FindStyledControl(list->itemWidget(list->item(n)), "text", title);
    out.push_back(title ? dynamic_cast<QLabel*>(title)->text().toStdString() : "<none>");
  }
  return out;
}

// Relies on titles giving one entry per item, so that the same index n means the same row in both.
std::vector<std::string> shown(QListWidget* list) {
  std::vector<std::string> all = titles(list), out;
  for (int n = 0; n < list->count(); ++n)
    if (!list->item(n)->isHidden()) out.push_back(all[static_cast<size_t>(n)]);
  return out;
}

TEST(SettingsList, HoldsEachGroupThenItsSettingsOnceAfterEveryGeneration) {
  TempDir dir;
  TSettingsWindow w(sample_store(dir.path()));
  const std::vector<std::string> expected = {"Look", "Dark theme", "Visual scale", "Machine name", "Engine", "Threads"};
  // "Visual scale" is in the list although its level hides it, because titles ignores visibility.
  // The setting "hidden" has no row and is absent altogether.
  EXPECT_EQ(titles(w.list), expected);
  EXPECT_EQ(titles(w.navigation), expected);
  // A rebuild must replace the rows and not add to them. If the old ones stayed, there would be
  // twelve titles instead of six.
  w.gui->generate_settings_gui();
  settle();
  EXPECT_EQ(titles(w.list), expected);
  EXPECT_EQ(titles(w.navigation), expected);

  // A read-only setting is shown, but cannot be changed.
  ASSERT_NE(w.item("name"), nullptr);
  EXPECT_FALSE(w.item("name")->isHidden());
  // Read-only disables the whole row widget, not just its editor.
  EXPECT_FALSE(w.row("name")->isEnabled());
  EXPECT_TRUE(w.row("threads")->isEnabled());
}

// Goes through level and search in pairs. Without a search the navigation shows group headings
// alone; with one it also shows the settings found. A heading is visible as long as one of its
// settings is.
TEST(SettingsList, ShowsRowsByLevelOrBySearch) {
  TempDir dir;
  TSettingsWindow w(sample_store(dir.path()));
  struct TCase {
    Level level;
    const char* search;
    std::vector<std::string> rows;
    std::vector<std::string> navigation;
  };
  // A search of blanks counts as none, and blanks around a word are dropped: " HEVC " finds
  // "Threads". "SCALE" finds an expert setting at the basic level, and "Look" comes with it as its
  // heading.
  const TCase cases[] = {
      {Level::settingexpertise_basic, "", {"Look", "Dark theme", "Machine name"}, {"Look"}},
      {Level::settingexpertise_basic, "   ", {"Look", "Dark theme", "Machine name"}, {"Look"}},
      {Level::settingexpertise_advanced, "", {"Look", "Dark theme", "Machine name", "Engine", "Threads"},
       {"Look", "Engine"}},
      {Level::settingexpertise_expert, "",
       {"Look", "Dark theme", "Visual scale", "Machine name", "Engine", "Threads"}, {"Look", "Engine"}},
      // The search ignores the level; tags match as titles do, in any case.
      {Level::settingexpertise_basic, " HEVC ", {"Engine", "Threads"}, {"Engine", "Threads"}},
      {Level::settingexpertise_basic, "SCALE", {"Look", "Visual scale"}, {"Look", "Visual scale"}},
      {Level::settingexpertise_basic, "nothing", {}, {}},
  };
  for (const TCase& c : cases) {
    // Both inputs are set for each case, so no case depends on what the one before it left behind.
    w.store->set_settings_expertise(c.level);
    w.search->setText(c.search);
    EXPECT_EQ(shown(w.list), c.rows) << '"' << c.search << "\" " << int(c.level);
    EXPECT_EQ(shown(w.navigation), c.navigation) << '"' << c.search << "\" " << int(c.level);
  }
}

TEST(SettingsList, NavigationScrollsToAndSelectsTheRow) {
  TempDir dir;
  TSettingsWindow w(sample_store(dir.path()));
  w.store->set_settings_expertise(Level::settingexpertise_expert);
  // The small window leaves little room for rows, so the one selected may have to be scrolled into
  // view.
  w.window.resize(400, 260);
  w.show();
  // Read once, before any search. Filtering does not change the order, so these titles keep
  // matching the items by index.
  const std::vector<std::string> titles_shown = titles(w.navigation);
  QSignalSpy selections(w.list, &QListWidget::currentRowChanged);
  for (const std::string title : {"Threads", "Engine", "Dark theme"}) {
    // A setting appears in the navigation while a search finds it, so "Threads" and "Dark theme"
    // are searched for. Headings show without a search, so for "Engine" the search is cleared.
    w.search->setText(QString::fromStdString(title == "Engine" ? "" : title));
    int n = 0;
    while (n < w.navigation->count() &&
           (w.navigation->item(n)->isHidden() || titles_shown[static_cast<size_t>(n)] != title))
      ++n;
    ASSERT_LT(n, w.navigation->count()) << title;
    QListWidgetItem* entry = w.navigation->item(n);
    // visualItemRect is in the viewport's coordinates, so the click has to be sent to the viewport
    // and not to the list widget.
    QTest::mouseClick(w.navigation->viewport(), Qt::LeftButton, {}, w.navigation->visualItemRect(entry).center());
    ASSERT_NE(w.list->currentItem(), nullptr) << title;
    QLabel* selected_title = nullptr;
    QWidget* control = nullptr;
    FindStyledControl(w.list->itemWidget(w.list->currentItem()), "text", control);
    selected_title = dynamic_cast<QLabel*>(control);
    ASSERT_NE(selected_title, nullptr);
    EXPECT_EQ(selected_title->text().toStdString(), title);
    EXPECT_TRUE(w.list->viewport()->rect().intersects(w.list->visualItemRect(w.list->currentItem()))) << title;
    // One selection per click, of the row's index.
    ASSERT_FALSE(selections.isEmpty());
    // The clicks select rows 5, 4 and 1, each different from the one before, so each gives a
    // signal. Taking the last one out must leave the spy empty; a leftover would mean that the
    // click or the new search had also changed the selection.
    EXPECT_EQ(selections.takeLast().at(0).toInt(), w.list->row(w.list->currentItem()));
    EXPECT_TRUE(selections.isEmpty());
  }
}

TEST(SettingsList, CancelKeepsEveryValueAndOkCommits) {
  TempDir dir;
  TSettingsWindow w(sample_store(dir.path()));
  w.store->set_settings_expertise(Level::settingexpertise_expert);
  // Cancel comes first: the second round finds 4 in the box again, which shows that the cancelled
  // 9 was dropped.
  for (const bool cancelled : {true, false}) {
    ASSERT_TRUE(w.gui->start_edit_settings());
    settle();
    // The editors are looked up anew in each round, after the edit has started and queued work has
    // run.
    auto* threads = w.element<QSpinBox>("threads", "spinbox");
    auto* theme = w.element<QCheckBox>("theme", "checkbox");
    ASSERT_NE(threads, nullptr);
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(threads->value(), 4);
    threads->setValue(9);
    theme->setChecked(false);
    EXPECT_EQ(w.edit("threads")->as_integer(), 9);
    ASSERT_TRUE(w.gui->end_edit_settings(cancelled));
    EXPECT_EQ(w.current("threads").AsType<int32_t>(), cancelled ? 4 : 9) << cancelled;
    // The theme starts as true and is unchecked in both rounds, so the expected value equals
    // `cancelled`: still true after a cancel, false after a commit.
    EXPECT_EQ(w.current("theme").AsType<bool>(), cancelled) << cancelled;
  }
  // With no edit open there is nothing to end, and the call reports that by returning false.
  EXPECT_FALSE(w.gui->end_edit_settings(false));
}

TEST(SettingsList, ScrollingClosesAnOpenDropDown) {
  TempDir dir;
  auto store = built_store(dir.path() + "/settings.json", [](IAppSettings& s) {
    auto group = group_with_row(s, "Main");
    auto mode = setting_with_row(s, group, "mode", TValue::From(Level::settingexpertise_basic),
                                 "SettingComboChoiceStyle", "Mode");
    auto choices = new_option_choices("levels");
    choices->init_enum(&type_info_of<Level>(), {});
    mode->get_setting_preset()->set_choicelist(choices, true);
    // These rows make the list longer than the 300 pixel window. With nothing to scroll, setting
    // the bar to its maximum would change nothing and the drop-down would stay open.
    for (int n = 0; n < 12; ++n)
      setting_with_row(s, group, "flag" + std::to_string(n), TValue::From(false), "SettingCheckboxStyle");
  });
  TSettingsWindow w(store);
  w.window.resize(400, 300);
  w.show();
  auto* box = w.element<QComboBox>("mode", "choice");
  ASSERT_NE(box, nullptr);
  // The choices come from the enumeration's description, which gives one entry for each of its
  // four levels.
  ASSERT_EQ(box->count(), 4);
  box->showPopup();
  ASSERT_TRUE(box->view()->isVisible());
  w.list->verticalScrollBar()->setValue(w.list->verticalScrollBar()->maximum());
  EXPECT_FALSE(box->view()->isVisible());
}

// A row refreshed (its setting reset, an edit started again, its choices
// changed) keeps its widget and editors: a caller that holds its choice box,
// or the user with its list open, still has it, showing the new value.
TEST(SettingsList, ARefreshedRowKeepsItsEditorsAndShowsTheNewValue) {
  TempDir dir;
  auto store = built_store(dir.path() + "/settings.json", [](IAppSettings& s) {
    auto group = group_with_row(s, "Main");
    auto mode = setting_with_row(s, group, "mode", TValue::From(Level::settingexpertise_basic),
                                 "SettingComboChoiceStyle", "Mode");
    auto choices = new_option_choices("levels");
    choices->init_enum(&type_info_of<Level>(), {});
    mode->get_setting_preset()->set_choicelist(choices, true);
    setting_with_row(s, group, "threads", TValue::From(int32_t(4)), "SettingIntegerEditStyle", "Threads");
  });
  TSettingsWindow w(store);
  w.show();
  ASSERT_TRUE(w.gui->start_edit_settings());
  settle();
  // Two ways to refresh: through the adapters, and by starting an edit while one is already open.
  // The second must return true and keep the values being edited, since the checks below expect
  // them afterwards.
  const std::function<void()> refreshes[] = {
      [&] { w.adapter("mode")->refresh_gui(true); w.adapter("threads")->refresh_gui(true); },
      [&] { ASSERT_TRUE(w.gui->start_edit_settings()); },
  };
  int round = 0;
  for (const auto& refresh : refreshes) {
    SCOPED_TRACE(round);
    // A QPointer becomes null when its widget is deleted, so a freed editor fails the test cleanly
    // instead of leaving a dangling pointer.
    QPointer<QComboBox> box = w.element<QComboBox>("mode", "choice");
    QPointer<QSpinBox> threads = w.element<QSpinBox>("threads", "spinbox");
    ASSERT_TRUE(box && threads);
    box->showPopup();
    ASSERT_TRUE(box->view()->isVisible());
    // Each round sets other values, so a stale display cannot pass: first expert and 7, then
    // advanced and 8. They go to the edit values directly, and the widgets learn of them through
    // the refresh.
    w.edit("mode")->set_tvalue(TValue::From(round == 0 ? Level::settingexpertise_expert
                                                       : Level::settingexpertise_advanced),
                               true);
    w.edit("threads")->set_integer(7 + round, true);
    refresh();
    settle();
    ASSERT_TRUE(box) << "the choice box was freed under its holder";
    ASSERT_TRUE(threads);
    EXPECT_EQ(box.data(), w.element<QComboBox>("mode", "choice"));
    EXPECT_TRUE(box->view()->isVisible()) << "the open list stays open";
    EXPECT_EQ(box->count(), 4);
    // The index follows the order of the enumeration: expert is entry 3 and advanced is entry 2.
    EXPECT_EQ(box->currentIndex(), round == 0 ? 3 : 2);
    EXPECT_EQ(threads->value(), 7 + round);
    // Closed here so that the next round opens the list itself and starts from the same state.
    box->hidePopup();
    ++round;
  }
}

TEST(SettingsList, RefreshesQueuedBeforeARebuildTouchNoFreedRow) {
  TempDir dir;
  TSettingsWindow w(sample_store(dir.path()));
  // No settle follows, so work that these calls queue is still waiting when the rebuild replaces
  // the rows.
  for (const char* name : {"theme", "scale", "name", "threads"}) w.adapter(name)->refresh_gui(true);
  w.gui->generate_settings_gui();
  w.adapter("theme")->refresh_gui(true);
  // The adapter itself goes while a refresh of a new row may be pending. The following settle then
  // runs whatever is left in the queue, with the adapter gone.
  w.gui.reset();
  settle();
  // The rows belong to the list widget, so they outlive the adapter: two headings and four
  // settings.
  EXPECT_EQ(w.list->count(), 6);
}

}  // namespace
}  // namespace zuv
