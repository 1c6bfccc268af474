/*
 * Exercises a settings store through its interface: looking up settings, building, editing,
 * visibility of rows, groups and the lazy-save thread. A store moves from uninitialized through
 * its build to ready or error, and many checks confirm that an operation is refused in the wrong
 * state, above all a commit outside the ready state. EditingStore supplies a ready store with two
 * settings to the tests that begin from there. Edits live beside the current values until they are
 * applied or the edit ends, and the row visibility follows the search text and the level.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/path_utils.h"
#include "core/platform/event.h"
#include "core/settings/appsettings_core.h"
#include "settings_support.h"
#include "support/environment.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::built_store;
using testing::declare;
using testing::raised;
using testing::TempDir;
using testing::TRecordingAdapter;
using State = EAppSettingsState;
using Level = EAppSettingExpertise;

TEST(SettingsStore, LevelSettingIsThereFromTheStart) {
  // No build follows, so everything checked below comes from the constructor of the store itself.
  auto store = new_app_settings({});
  EXPECT_EQ(store->get_settings_state(), State::ss_uninitialized);
  EXPECT_EQ(store->get_settings_expertise(), Level::settingexpertise_intermediate);
  std::shared_ptr<IAppSetting> setting;
  ASSERT_TRUE(store->setting_find("settings_expertise", setting));
  // Index 0 is why this setting leads the member list when a forced save writes everything.
  EXPECT_EQ(setting->get_setting_index(), 0);
  EXPECT_TRUE(setting->get_setting_flags().contains(EAppSettingValueFlag::svflag_choice_only));
  // The value carries the enumeration type and not a bare integer, so it can be taken out as Level
  // directly.
  EXPECT_EQ(setting->get_current_value()->as_tvalue().AsType<Level>(), Level::settingexpertise_intermediate);
  std::shared_ptr<IOptionChoices> choices;
  ASSERT_TRUE(store->choices_find("settings_expertise", choices));
  EXPECT_EQ(choices->Getlist().size(), 4u);
  std::shared_ptr<IOptionChoices> bound;
  ASSERT_TRUE(setting->have_choices(bound));
  // The setting must refer to the very object registered under its name; an equal copy would not
  // do.
  EXPECT_EQ(bound, choices);
  store->clear();
}

TEST(SettingsStore, OneStoreForTheProcess) {
  const auto store = app_settings();
  // Compares the pointers: the second call returns the same store and not a new one.
  EXPECT_EQ(app_settings(), store);
  std::shared_ptr<IAppSetting> level;
  EXPECT_TRUE(store->setting_find("settings_expertise", level));
}

TEST(SettingsStore, SettingsByExactNameAndType) {
  auto store = new_app_settings({});
  // "size" and "Size" are two settings, since names are compared with their case.
  auto lower = store->setting_create("size", &type_info_of<int32_t>());
  auto upper = store->setting_create("Size", &type_info_of<int32_t>());
  EXPECT_NE(lower, upper);
  // Creating an existing name with the same type returns the setting already there, so repeated
  // declarations do no harm.
  EXPECT_EQ(store->setting_create("size", &type_info_of<int32_t>()), lower);
  EXPECT_EQ(raised<EAppSettingsException>([&] { store->setting_create("size", &type_info_of<int64_t>()); }),
            "Setting already exist with a different data type");
  // The refused attempt with int64_t has not altered the type of the setting.
  EXPECT_EQ(store->setting_create("size", &type_info_of<int32_t>())->get_setting_datatype(), &type_info_of<int32_t>());
  std::shared_ptr<IAppSetting> found;
  EXPECT_FALSE(store->setting_find("SIZE", found));
  EXPECT_EQ(found, nullptr);
  // A missing setting is no error for the getters; they answer with the fallback passed in.
  EXPECT_EQ(store->setting_integer_value("missing", 42), 42);
  EXPECT_EQ(store->setting_string_value("missing", "fallback"), "fallback");
  EXPECT_TRUE(store->setting_stringarray_value("missing").empty());
  std::shared_ptr<IAppSettingValueReadWrite> edit;
  EXPECT_FALSE(store->setting_edit("missing", edit));
  EXPECT_FALSE(store->pull_value("missing", [](const TValue&) {}));
  store->clear();
}

TEST(SettingsStore, BuildRunsOnceAndEndsReadyOrInError) {
  TempDir dir;
  // Holds the build in its callback, so that the state during a build can be checked without a
  // race.
  TEvent release(true, false);
  auto store = new_app_settings({});
  store->build_settings(dir / "settings.json", [&](const std::shared_ptr<IAppSettings>& settings, int32_t& revision) {
    release.WaitFor(10000);
    declare(*settings, "count", TValue::From(int32_t(8)));
    revision = 3;
  });
  EXPECT_EQ(store->get_settings_state(), State::ss_build_settings);
  // The level setting already exists at this point, so it is the running build that makes the
  // commit fail.
  EXPECT_FALSE(store->commit_value("settings_expertise", TValue::From(Level::settingexpertise_expert)));
  // A second build raises instead of queueing, and the path check further down shows that
  // other.json did not replace the first path.
  EXPECT_EQ(raised<EAppSettingsException>([&] { store->build_settings(dir / "other.json", nullptr); }),
            "can't build settings now");
  release.SetEvent();
  EXPECT_EQ(store->wait_settings_built(10000), State::ss_ready);
  EXPECT_EQ(store->get_settings_filepath(), dir / "settings.json");
  EXPECT_EQ(store->setting_integer_value("count", 0), 8);
  EXPECT_FALSE(store->is_modified());
  store->clear();

  auto failing = new_app_settings({});
  failing->build_settings(dir / "settings.json", [](const std::shared_ptr<IAppSettings>& settings, int32_t&) {
    declare(*settings, "kept", TValue::From(true));
    // The name already exists with type bool, so this raises inside the build callback, and the
    // store turns that into the error state.
    settings->setting_create("kept", &type_info_of<int32_t>());
  });
  EXPECT_EQ(failing->wait_settings_built(10000), State::ss_error);
  std::shared_ptr<IAppSetting> kept;
  // A failed build is not rolled back: what was declared before the exception stays and can be
  // looked up, but commits are refused.
  EXPECT_TRUE(failing->setting_find("kept", kept));
  EXPECT_FALSE(failing->commit_value("kept", TValue::From(false)));
  failing->clear();
}

TEST(SettingsStore, PathOfAnEmptyNameIsUnderTheUsersDataFolder) {
  TempDir dir;
  // Created before the variable is changed, and named for it.
  testing::TEnvironmentScope environment({"XDG_DATA_HOME"});
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  auto store = new_app_settings({});
  // A null callback is allowed: the store then has just its level setting.
  store->build_settings("", nullptr);
  // The state is not checked; the wait is needed because the path is read next.
  store->wait_settings_built(10000);
  // The executable's name up to its first dot, the program's major version.
  EXPECT_EQ(store->get_settings_filepath(), dir / "ZUV/test_core_settings/1/settings.json");
  store->clear();

  auto home = new_app_settings({});
  // A leading "~" stands for the user's home folder and is replaced when the path is stored.
  home->build_settings("~/.pellora-absent-folder/settings.json", nullptr);
  home->wait_settings_built(10000);
  EXPECT_EQ(home->get_settings_filepath(),
            TPath::GetSpecialFolderName(Tknown_folder::KF_USER_ROOT) + "/.pellora-absent-folder/settings.json");
  home->clear();
}

class EditingStore : public ::testing::Test {
protected:
  EditingStore() {
    store = built_store(dir / "settings.json", [](IAppSettings& settings) {
      declare(settings, "count", TValue::From(int32_t(8)));
      declare(settings, "name", TValue::From("x"));
    });
  }
  // The body of a destructor runs before the members are destroyed, so clear still finds the
  // temporary folder.
  ~EditingStore() override { store->clear(); }

  // Declared before the store, and so destroyed after it.
  TempDir dir;
  std::shared_ptr<IAppSettingsInternal> store;
};

// Goes through two edits: the first applies 9 and then discards 10, the second resets to the
// defaults and keeps the result.
TEST_F(EditingStore, TransactionsOnlyWhileEditing) {
  EXPECT_FALSE(store->editing_apply());
  EXPECT_FALSE(store->editing_end(false));
  EXPECT_FALSE(store->editing_set_defaults());
  EXPECT_TRUE(store->editing_start());
  // Starting again while editing is accepted and changes nothing.
  EXPECT_TRUE(store->editing_start());
  EXPECT_EQ(store->get_settings_state(), State::ss_editing);
  // Direct commits are refused during an edit, so they cannot collide with the edited values.
  EXPECT_FALSE(store->commit_value("count", TValue::From(int32_t(9))));

  std::shared_ptr<IAppSettingValueReadWrite> edit;
  ASSERT_TRUE(store->setting_edit("count", edit));
  edit->set_integer(9, true);
  // Makes 9 the current value and leaves the edit open, which is why the same edit value can be
  // changed again below.
  EXPECT_TRUE(store->editing_apply());
  EXPECT_EQ(store->setting_integer_value("count", 0), 9);
  edit->set_integer(10, true);
  // True cancels: the 10 is dropped and the applied 9 stays.
  EXPECT_TRUE(store->editing_end(true));
  EXPECT_EQ(store->get_settings_state(), State::ss_ready);
  EXPECT_EQ(store->setting_integer_value("count", 0), 9);

  EXPECT_TRUE(store->commit_value("count", TValue::From(int32_t(11))));
  EXPECT_TRUE(store->editing_start());
  store->setting_edit("name", edit);
  edit->set_string("y", true);
  // Covers the settings not being edited as well: "count" was committed as 11 and had no edit
  // value, yet it ends at 8.
  EXPECT_TRUE(store->editing_set_defaults());
  EXPECT_EQ(edit->as_string(), "x");
  EXPECT_TRUE(store->editing_end(false));
  EXPECT_EQ(store->setting_integer_value("count", 0), 8);
  EXPECT_EQ(store->setting_string_value("name", ""), "x");
}

TEST_F(EditingStore, PullValueSeesAStableValue) {
  std::vector<int64_t> seen;
  EXPECT_TRUE(store->pull_value("count", [&](const TValue& value) {
    seen.push_back(value.AsType<int32_t>());
    // The store is held while the reader runs; a commit from inside it is refused at once and does
    // not deadlock.
    EXPECT_FALSE(store->commit_value("count", TValue::From(int32_t(1))));
  }));
  EXPECT_EQ(seen, (std::vector<int64_t>{8}));
  EXPECT_EQ(raised<std::runtime_error>([&] {
              store->pull_value("count", [](const TValue&) { throw std::runtime_error("reader failed"); });
            }),
            "reader failed");
  // Succeeds only if the store was released when the reader threw.
  EXPECT_TRUE(store->commit_value("count", TValue::From(int32_t(1))));
}

TEST_F(EditingStore, LevelChangeEditsTheLevelSettingAndUpdatesTheRows) {
  auto row = std::make_shared<TRecordingAdapter>();
  std::shared_ptr<IAppSetting> count;
  store->setting_find("count", count);
  // The store starts at intermediate, below this level, so the row appears only after the level is
  // raised.
  count->set_setting_expertise(Level::settingexpertise_advanced);
  count->set_gui_adapter(row);

  store->set_settings_expertise(Level::settingexpertise_intermediate);  // unchanged: nothing happens
  EXPECT_EQ(row->visibility_calls, 0);
  store->set_settings_expertise(Level::settingexpertise_expert);
  EXPECT_TRUE(row->in_edit);
  std::shared_ptr<IAppSetting> level;
  store->setting_find("settings_expertise", level);
  EXPECT_TRUE(level->is_editing());
  // The level change is an ordinary edit: the rows already follow the new level, 3, while the
  // current value remains 1.
  EXPECT_EQ(level->get_edit_value()->as_integer(), 3);
  EXPECT_EQ(level->get_current_value()->as_integer(), 1);  // until the edit is committed
  store->set_settings_expertise(Level::settingexpertise_basic);
  EXPECT_FALSE(row->in_edit);
}

// Without a search text the level decides and rows show on the edit side. With one, the tags
// decide for both sides and the level no longer matters.
TEST_F(EditingStore, VisibilityFollowsTheSearchTextAndTheLevel) {
  struct Row {
    const char* name;
    Level level;
    const char* tags;
    const char* group;
  };
  const Row rows[] = {
      {"r_basic", Level::settingexpertise_basic, "folder output", "Files"},
      {"r_inter", Level::settingexpertise_intermediate, "threads", "Files"},
      {"r_expert", Level::settingexpertise_expert, "output codec", "Codecs"},
  };
  std::vector<std::shared_ptr<TRecordingAdapter>> adapters;
  for (const Row& r : rows) {
    auto setting = declare(*store, r.name, TValue::From(int32_t(0)));
    setting->set_setting_expertise(r.level);
    adapters.push_back(std::make_shared<TRecordingAdapter>(r.tags));
    setting->set_gui_adapter(adapters.back());
    // Called twice for "Files": the second call adds to the group and does not replace its first
    // setting.
    store->group_build(r.group, std::vector<std::shared_ptr<IAppSetting>>{setting});
  }
  auto files = std::make_shared<TRecordingAdapter>(), codecs = std::make_shared<TRecordingAdapter>();
  std::shared_ptr<IAppSettingGroup> group;
  store->group_find("Files", group);
  group->set_gui_adapter(files);
  store->group_find("Codecs", group);
  group->set_gui_adapter(codecs);

  // Two characters a row, S for select and E for edit, then F and C for the two groups. "SE -- SE
  // FC" means that the first and third rows match and both groups are shown.
  const auto shown = [&] {
    std::string text;
    for (const auto& a : adapters) text += std::string(a->in_select ? "S" : "-") + (a->in_edit ? "E" : "-") + " ";
    return text + (files->in_edit ? "F" : "-") + (codecs->in_edit ? "C" : "-");
  };
  store->update_visibility();
  // The expert row is above the intermediate level, and its group disappears because it has no
  // visible row left.
  EXPECT_EQ(shown(), "-E -E -- F-");
  store->set_search_term("output");
  // The expert row shows up here because the search ignores the level.
  EXPECT_EQ(shown(), "SE -- SE FC");
  const int calls = adapters[0]->visibility_calls;
  store->set_search_term("output");
  // Setting the same text again is recognised and does not recompute the rows.
  EXPECT_EQ(adapters[0]->visibility_calls, calls);
  store->set_search_term("nothing");
  EXPECT_EQ(shown(), "-- -- -- --");
  store->set_search_term("");
  EXPECT_EQ(shown(), "-E -E -- F-");
  // The three rows only; the adapters of the two groups are not in this list.
  EXPECT_EQ(store->get_gui_adapters().size(), 3u);
}

TEST_F(EditingStore, GroupsBuiltFromNames) {
  // The unknown name is skipped silently, leaving two settings.
  auto group = store->group_build("Main", std::vector<std::string>{"name", "unknown", "count"});
  EXPECT_EQ(store->group_create("Main"), group);
  std::vector<std::shared_ptr<IAppSetting>> list;
  EXPECT_EQ(store->group_select("Main", list), 2);
  // The order differs from the names passed in, where "name" came first.
  EXPECT_EQ(list[0]->get_setting_name(), "count");
  EXPECT_EQ(list[1]->get_setting_name(), "name");
  EXPECT_EQ(store->group_select("main", list), 0);
}

TEST(SettingsStore, LazySaveStartsOnceAndStopsAtOnceWithoutThread) {
  TempDir dir;
  TAppSettingsOptions options;
  options.lazy_save_period_ms = 10;
  // A plain int is enough, because it is read only once stop_lazy_save or clear has seen the
  // thread end.
  int saves = 0;
  TEvent saved(false, false);
  options.on_save_snapshot = [&] {
    ++saves;
    saved.SetEvent();
  };
  auto store = built_store(dir / "settings.json",
                           [](IAppSettings& settings) { declare(settings, "count", TValue::From(int32_t(8))); },
                           options);
  // With no thread running there is nothing to wait for, and that counts as stopped.
  EXPECT_TRUE(store->stop_lazy_save());
  store->start_lazy_save();
  // The second start must not create another thread, which could save a second time.
  store->start_lazy_save();
  EXPECT_TRUE(store->commit_value("count", TValue::From(int32_t(9))));
  ASSERT_EQ(saved.WaitFor(10000), TWaitResult::wrSignaled);
  EXPECT_TRUE(store->stop_lazy_save());
  EXPECT_EQ(saves, 1);  // one thread, and nothing new to save on its last pass
  EXPECT_FALSE(store->is_modified());
  EXPECT_TRUE(store->stop_lazy_save());

  // A stopped store can be started again; clear then ends the thread in place of stop_lazy_save.
  store->start_lazy_save();
  EXPECT_TRUE(store->commit_value("count", TValue::From(int32_t(10))));
  ASSERT_EQ(saved.WaitFor(10000), TWaitResult::wrSignaled);
  store->clear();
  // The one save of this second run; clear adds none, since nothing was left to write.
  EXPECT_EQ(saves, 2);
  EXPECT_TRUE(store->get_settings().empty());
}

}  // namespace
}  // namespace zuv
