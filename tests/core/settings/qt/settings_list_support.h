// What the settings list's tests share: a window with the search box and the
// two lists over a store of the test's own, fakes of the opener and the
// folder dialog, and look-ups of rows and their elements.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/appsettings_core.h"
#include "core/settings/qt/appsettings_gui_qt.h"
#include "core/settings/settings_support.h"

namespace zuv::testing {

// Stands in for the folder dialog so that no window opens. A test sets `answer` before the call
// and reads `started_in` after it.
class TFakeFolderDialog : public IFolderDialog {
public:
  bool choose_folder(QWidget*, const std::string& start_folder, std::string& folder) override {
    // The start folder is recorded before the answer is looked at, so cancelled calls are recorded
    // too.
    started_in.push_back(start_folder);
    // On cancel `folder` is left untouched, so a caller can see whether its value was wrongly
    // replaced.
    if (answer.empty()) return false;
    folder = answer;
    return true;
  }
  std::string answer;  // empty: the user cancels
  std::vector<std::string> started_in;
};

// A group of the store with its row.
inline std::shared_ptr<IAppSettingGroup> group_with_row(IAppSettings& store, const std::string& name) {
  auto group = store.group_create(name);
  // A group's row has no setting behind it, hence the null. Settings pass themselves here instead.
  auto row = new_setting_gui_adapter(nullptr);
  row->Settitle(name);
  row->Setselect_style_lookup("SettingSelectGroupStyle");
  row->Setedit_style_lookup("SettingAppEditGroupStyle");
  group->set_gui_adapter(row);
  return group;
}

// A setting of the store in `group` with a row of `style`.
inline std::shared_ptr<IAppSetting> setting_with_row(IAppSettings& store, const std::shared_ptr<IAppSettingGroup>& group,
                                                     const std::string& name, const TValue& def,
                                                     const std::string& style, const std::string& title = "",
                                                     EAppSettingExpertise level =
                                                         EAppSettingExpertise::settingexpertise_basic) {
  // The setting is declared first because its row adapter is built on it. The setting is returned
  // so that a test can go on to change its access, limits or choices.
  auto setting = declare(store, name, def);
  setting->set_setting_expertise(level);
  auto row = new_setting_gui_adapter(setting);
  // Without a title the row shows the setting's name.
  row->Settitle(title.empty() ? name : title);
  row->Sethint("Hint of " + name);
  row->Setselect_style_lookup("SettingSelectSettingStyle");
  row->Setedit_style_lookup(style);
  setting->set_gui_adapter(row);
  group->add_setting(setting);
  return setting;
}

// The settings window's controls over a store, with fakes of the opener and
// the folder dialog.
class TSettingsWindow {
public:
  // `flags` is a plain pointer passed on to the services, so the caller keeps ownership.
  explicit TSettingsWindow(std::shared_ptr<IAppSettingsInternal> store, const TFlagsImageList* flags = nullptr,
                           std::function<std::string()> rich_text_style = nullptr)
      : store(std::move(store)), folder_dialog(std::make_shared<TFakeFolderDialog>()) {
    window.resize(640, 900);
    auto* layout = new QVBoxLayout(&window);
    search = new QLineEdit(&window);
    navigation = new QListWidget(&window);
    list = new QListWidget(&window);
    // Scrolling by pixels lets a tall row be partly visible, where scrolling by item would jump
    // from row to row.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(search);
    layout->addWidget(navigation, 1);
    layout->addWidget(list, 4);
    TSettingsGuiServices services;
    // The lambda captures this window object, so the adapter that holds the services must not
    // outlive it.
    services.opener = [this](const std::string& address) { opened.push_back(address); };
    services.folder_dialog = folder_dialog;
    services.flags = flags;
    services.rich_text_style = std::move(rich_text_style);
    // `this->store` is needed: the parameter of the same name hides the member and has already
    // been moved from, so plain `store` would pass a null pointer.
    gui = std::make_unique<TAppSettingsGUIAdapter>(this->store, search, navigation, list, services);
  }
  // The adapter works on widgets owned by `window`, so it goes before them. A test may have reset
  // it already; resetting an empty pointer does nothing.
  ~TSettingsWindow() { gui.reset(); }

  void show() {
    window.show();
    window.activateWindow();
    // Mouse clicks and drop-down lists need a window that is really on screen, so this waits for
    // it.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // An unknown name fails the test but does not stop it, and gives null. The row look-ups below
  // pass that null on instead of using it.
  std::shared_ptr<IAppSetting> setting(const std::string& name) {
    std::shared_ptr<IAppSetting> found;
    EXPECT_TRUE(store->setting_find(name, found)) << name;
    return found;
  }
  std::shared_ptr<IAppSettingGuiAdapter> adapter(const std::string& name) {
    std::shared_ptr<IAppSettingGuiAdapter> found;
    if (auto s = setting(name)) s->have_gui_adapter(found);
    return found;
  }
  QWidget* row(const std::string& name) {
    const auto a = adapter(name);
    return a ? row_widget(a->Getedit_object()) : nullptr;
  }
  QListWidgetItem* item(const std::string& name) {
    const auto a = adapter(name);
    return a ? row_item(a->Getedit_object()) : nullptr;
  }
  // Gives null for an unknown setting, for a missing element and for an element of another class
  // than W, so one null check in a test covers the three.
  template <class W = QWidget>
  W* element(const std::string& name, const std::string& element_name) {
    QWidget* control = nullptr;
    const auto a = adapter(name);
    if (!a || !FindStyledControl(*a, element_name, control)) return nullptr;
    return dynamic_cast<W*>(control);
  }
  // This and `current` use the found setting without a null check, so the name must be one the
  // store has.
  std::shared_ptr<IAppSettingValueReadWrite> edit(const std::string& name) { return setting(name)->get_edit_value(); }
  TValue current(const std::string& name) { return setting(name)->get_current_value()->as_tvalue(); }

  std::shared_ptr<IAppSettingsInternal> store;
  std::shared_ptr<TFakeFolderDialog> folder_dialog;
  std::vector<std::string> opened;
  QWidget window;
  QLineEdit* search;
  QListWidget* navigation;
  QListWidget* list;
  std::unique_ptr<TAppSettingsGUIAdapter> gui;
};

// Lets queued calls run.
inline void settle() {
  // Handling an event may post another, hence several rounds. Objects given to deleteLater need
  // the second call, because processEvents does not delete them when no event loop is running.
  for (int n = 0; n < 3; ++n) {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace zuv::testing
