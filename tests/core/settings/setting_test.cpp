/*
 * Checks the life of one setting: its current value, the edit value that runs beside it, and the
 * handlers, rows, groups, choices and JSON attached to it. An edit works on its own value and
 * reaches the current one through apply_edit, end_edit or its own commit; a real change then calls
 * the value-changed handler with further commits locked. Tests share a fixture with a fresh store
 * and an integer setting whose default is 8. Recording adapters stand in for the rows and keep the
 * refreshes and accept states they receive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/appsettings_core.h"
#include "core/text/value_conversions.h"
#include "settings_support.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::declare;
using testing::raised;
using testing::TRecordingAdapter;
using Accept = EAppSettingAcceptState;

class Setting : public ::testing::Test {
protected:
  // A destructor body runs before the members are destroyed, so the store is emptied while
  // `changes` and `last` still exist for handlers that captured `this`.
  ~Setting() override { store->clear(); }

  // Counts the value-changed calls of `setting`.
  void count_changes(const std::shared_ptr<IAppSetting>& setting) {
    setting->set_on_value_changed([this](const std::shared_ptr<IAppSetting>&, const TValue& value, bool&) {
      ++changes;
      last = value;
    });
  }

  // `store` has to be declared before `count`: members are initialised in this order, and `count`
  // is declared in the store.
  std::shared_ptr<IAppSettingsInternal> store = new_app_settings({});
  std::shared_ptr<IAppSetting> count = declare(*store, "count", TValue::From(int32_t(8)));
  int changes = 0;
  TValue last;
};

TEST_F(Setting, CurrentValueIsMadeOnceFromTheDefault) {
  const auto value = count->get_current_value();
  EXPECT_EQ(value->as_integer(), 8);
  EXPECT_TRUE(value->is_default());
  // This compares pointers, not numbers: the value object is made at the first request and handed
  // out again afterwards.
  EXPECT_EQ(count->get_current_value(), value);
}

TEST_F(Setting, EditLife) {
  count_changes(count);
  std::shared_ptr<IAppSettingValueReadWrite> edit, again;
  EXPECT_TRUE(count->start_edit(edit));
  EXPECT_TRUE(count->start_edit(again));
  // Starting a second edit does not reset the first; both callers get the same edit value and see
  // each other's changes.
  EXPECT_EQ(again, edit);
  EXPECT_TRUE(count->is_editing());

  EXPECT_FALSE(count->apply_edit());  // unchanged
  EXPECT_EQ(changes, 0);
  edit->set_integer(9, true);
  // apply_edit copies 9 into the current value and keeps the edit open. The end_edit below then
  // compares 9 with 9 and returns false, although it does close the edit: the result tells whether
  // the value changed, not whether the edit ended.
  EXPECT_TRUE(count->apply_edit());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(last.AsType<int32_t>(), 9);
  EXPECT_TRUE(count->is_editing());
  EXPECT_FALSE(count->end_edit(false));  // nothing left to change
  EXPECT_FALSE(count->is_editing());
  EXPECT_EQ(count->get_current_value()->as_integer(), 9);

  // get_edit_value opens an edit when none is running. end_edit(true) throws the 10 away, so the
  // current value stays 9 and the handler is not called.
  count->get_edit_value()->set_integer(10, true);
  EXPECT_FALSE(count->end_edit(true));
  EXPECT_EQ(count->get_current_value()->as_integer(), 9);
  EXPECT_FALSE(count->end_edit(false));  // no edit
  EXPECT_FALSE(count->apply_edit());
  EXPECT_EQ(changes, 1);

  // An edit value's own commit ends the edit.
  edit = count->get_edit_value();
  edit->set_integer(11, false);
  EXPECT_TRUE(edit->commit());
  EXPECT_FALSE(count->is_editing());
  EXPECT_EQ(count->get_current_value()->as_integer(), 11);
}

TEST_F(Setting, CommitIsRefusedForAnEqualValueAndWhileChangesAreLocked) {
  count_changes(count);
  EXPECT_FALSE(count->commit(TValue::From(int32_t(8))));
  EXPECT_EQ(count->lock_changes(), 1);
  EXPECT_FALSE(count->can_commit());
  EXPECT_FALSE(count->commit(TValue::From(int32_t(9))));
  EXPECT_EQ(count->unlock_changes(), 0);
  // An unlock too many stays at 0. A negative count would swallow the next lock and let commits
  // through while the caller believes them blocked.
  EXPECT_EQ(count->unlock_changes(), 0);
  EXPECT_TRUE(count->commit(TValue::From(int32_t(9))));
  // Of the three commits, the equal one and the locked one were refused without a call to the
  // handler.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(store->is_modified());
}

TEST_F(Setting, ValueChangedHandler) {
  // It runs with the setting's changes locked, so it cannot commit into it.
  count->set_on_value_changed([](const std::shared_ptr<IAppSetting>& setting, const TValue&, bool& need_restart) {
    EXPECT_FALSE(setting->commit(TValue::From(int32_t(100))));
    need_restart = true;
  });
  EXPECT_FALSE(count->get_need_restart());
  count->commit(TValue::From(int32_t(9)));
  EXPECT_TRUE(count->get_need_restart());
  // The handler's need_restart flag is kept by the setting and also reported by the store as a
  // whole.
  EXPECT_TRUE(store->need_restart());
  EXPECT_TRUE(count->can_commit());

  // One that raises is called once, then dropped.
  int calls = 0;
  // The value is committed even though the handler throws: both commits below return true, while
  // `calls` stops at 1. The lock taken around the call has to be released on this path too, or
  // can_commit would remain false.
  count->set_on_value_changed([&](auto&&...) {
    ++calls;
    throw std::runtime_error("broken handler");
  });
  EXPECT_TRUE(count->commit(TValue::From(int32_t(10))));
  EXPECT_TRUE(count->commit(TValue::From(int32_t(11))));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(count->get_on_value_changed());
  EXPECT_TRUE(count->can_commit());
}

TEST_F(Setting, SetDefaultAlwaysTellsAndRefreshesAnEdit) {
  count_changes(count);
  // The value is already the default, and the handler is told all the same. A commit of an equal
  // value would be refused in silence.
  count->set_default();
  EXPECT_EQ(changes, 1);

  auto adapter = std::make_shared<TRecordingAdapter>();
  count->set_gui_adapter(adapter);
  count->commit(TValue::From(int32_t(3)));
  auto edit = count->get_edit_value();
  edit->set_integer(4, true);
  count->set_default();
  // One call from each set_default and one from the commit of 3; setting 4 in the edit adds none.
  // The adapter was attached after the first set_default, so it counts a single full refresh.
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(count->get_current_value()->as_integer(), 8);
  EXPECT_EQ(edit->as_integer(), 8);
  EXPECT_EQ(adapter->refreshed_all, 1);
}

TEST_F(Setting, JsonMemberOnlyWhenNotTheDefaultUnlessForced) {
  // `never_read` has a default but nobody has asked for its current value; `without_default` is
  // created directly and has neither.
  auto never_read = declare(*store, "name", TValue::From("x"));
  auto without_default = store->setting_create("bare", &type_info_of<int32_t>());
  const auto saved = [&](bool forced) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& setting : {count, never_read, without_default}) setting->SaveToJson(json, forced);
    return json.dump();
  };
  // Asking for the value creates it, but it still equals the default, so an unforced save leaves
  // it out.
  count->get_current_value();
  EXPECT_EQ(saved(false), "{}");
  // Forcing writes the default of a setting that was never read, while "bare" is skipped because
  // it has no value to write.
  EXPECT_EQ(saved(true), R"({"count":{"tk":1,"v":8},"name":{"tk":18,"v":"x"}})");
  count->commit(TValue::From(int32_t(12)));
  EXPECT_EQ(saved(false), R"({"count":{"tk":1,"v":12}})");

  count->LoadFromJson(nlohmann::ordered_json::parse(R"({"count":{"tk":1,"v":5}})"));
  EXPECT_EQ(count->get_current_value()->as_integer(), 5);
  // A missing member means the default: the 5 loaded before does not survive, which matches
  // saving, where default values are left out.
  count->LoadFromJson(nlohmann::ordered_json::object());
  EXPECT_EQ(count->get_current_value()->as_integer(), 8);
}

TEST_F(Setting, ChoicesOfThePresetTheStoreOrMadeOnDemand) {
  std::shared_ptr<IOptionChoices> choices;
  EXPECT_FALSE(count->have_choices(choices));

  auto shared = store->choices_create("counts");
  auto bound = declare(*store, "bound", TValue::From(int32_t(1)));
  // Choices bound through the preset are the store's own list object, so several settings can
  // share one list.
  bound->get_setting_preset()->set_choicelist(shared, false);
  ASSERT_TRUE(bound->have_choices(choices));
  EXPECT_EQ(choices, shared);

  // With this flag and no bound list, the first have_choices makes a list named after the setting,
  // "count" plus "_dynchoice", and later calls return the same one.
  count->set_setting_flags({EAppSettingValueFlag::svflag_choice_dynamic});
  ASSERT_TRUE(count->have_choices(choices));
  EXPECT_EQ(choices->Getunit_name(), "count_dynchoice");
  std::shared_ptr<IOptionChoices> again;
  count->have_choices(again);
  EXPECT_EQ(again, choices);
}

TEST_F(Setting, AccessGroupAndArgv) {
  EXPECT_FALSE(count->is_read_only());
  count->set_setting_access(EAppSettingAccess::settingaccess_ro);
  EXPECT_TRUE(count->is_read_only());

  std::shared_ptr<IAppSettingGroup> group;
  EXPECT_FALSE(count->have_group(group));
  store->group_create("Conversion")->add_setting(count);
  ASSERT_TRUE(count->have_group(group));
  EXPECT_EQ(group->get_group_name(), "Conversion");

  TCommandLineArgument argument;
  EXPECT_NE(raised<EAssertionFailed>([&] { count->set_argv(argument); }).find("ToDo"), std::string::npos);
}

TEST_F(Setting, TrackingHandlersAndTheRowsAcceptState) {
  auto adapter = std::make_shared<TRecordingAdapter>();
  count->set_gui_adapter(adapter);
  std::vector<int64_t> seen;
  // `accept` is the handler's answer, which the setting passes on to the row. `new_value` is
  // tested before use because it may be null.
  count->set_on_value_tracking([&](const std::shared_ptr<IAppSetting>& sender,
                                   const std::shared_ptr<IAppSettingGuiAdapter>& gui,
                                   const std::shared_ptr<IAppSettingValueReadOnly>& old_value,
                                   const std::shared_ptr<IAppSettingValueReadWrite>& new_value, Accept& accept) {
    EXPECT_EQ(sender, count);
    EXPECT_EQ(gui, adapter);
    seen.push_back(old_value->as_integer());
    if (new_value) seen.push_back(new_value->as_integer());
    accept = new_value && new_value->as_integer() > 20 ? Accept::acceptstate_error : Accept::acceptstate_ok;
  });
  auto edit = count->get_edit_value();
  edit->set_integer(30, true);
  // One change gives one call, with the old value first. It is 8 because the edit has not been
  // applied, so the current value is untouched.
  EXPECT_EQ(seen, (std::vector<int64_t>{8, 30}));
  EXPECT_EQ(adapter->accept, Accept::acceptstate_error);
  // 30 is above the handler's limit of 20, so the edit is turned down; 12 passes and brings the
  // row back to ok.
  EXPECT_FALSE(count->prevalidate_edit());
  edit->set_integer(12, true);
  EXPECT_TRUE(count->prevalidate_edit());
  EXPECT_EQ(adapter->accept, Accept::acceptstate_ok);

  int entered = 0;
  count->set_on_enter_editor([&](auto&&, auto&&, const std::shared_ptr<IAppSettingValueReadWrite>& value,
                                 Accept& accept) {
    // Adds one only when the handler receives the running edit value. Entering and then leaving
    // the editor ends at 1, so exit_editor does not count as another entry.
    entered += value == edit;
    accept = Accept::acceptstate_warn;
  });
  count->enter_editor();
  count->exit_editor();
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(adapter->accept, Accept::acceptstate_warn);
}

class TMaxLength : public IAppSettingValueValidator {
public:
  void check(const std::shared_ptr<IAppSetting>&, const std::shared_ptr<IAppSettingValueReadOnly>&,
             const std::shared_ptr<IAppSettingValueReadWrite>& edit, bool& valid) override {
    // size() counts bytes, so three accented letters in UTF-8 would already be too long.
    valid = edit->as_string().size() <= 3;
  }
};

TEST_F(Setting, ValidationOfTheEditValue) {
  testing::TFakeLocalesScope locales;
  testing::TempDir dir;
  const std::string readable = dir.write("readable", "x");
  auto text = declare(*store, "text", TValue::From("fr"));
  auto internal = std::dynamic_pointer_cast<IAppSettingInternal>(text);
  EXPECT_TRUE(internal->validate_edit());  // no edit

  const struct {
    EAppSettingDataValidation kind;
    std::string edit;
    bool valid;
  } cases[] = {
      {EAppSettingDataValidation::datavalid_language_code, "fr", true},
      {EAppSettingDataValidation::datavalid_language_code, "German", true},
      {EAppSettingDataValidation::datavalid_language_code, "Klingon", false},
      {EAppSettingDataValidation::datavalid_file_readonly, readable, true},
      {EAppSettingDataValidation::datavalid_file_readonly, dir / "missing", false},
      {EAppSettingDataValidation::datavalid_url, "not checked", true},
  };
  // The edit is not closed between the cases, so each round overwrites the text of the same edit
  // value. A language is accepted by its code, "fr", or by its name, "German".
  for (const auto& c : cases) {
    text->set_setting_validation(c.kind);
    text->get_edit_value()->set_string(c.edit, false);
    EXPECT_EQ(internal->validate_edit(), c.valid) << c.edit;
  }
  // The kind left over from the loop is the URL one, which accepted free text, so the refusal of
  // the four-byte "abcd" comes from the validator.
  text->set_setting_validator(std::make_shared<TMaxLength>());
  text->get_edit_value()->set_string("abcd", false);
  EXPECT_FALSE(internal->validate_edit());
}

TEST_F(Setting, GroupsListTheirSettings) {
  auto b = declare(*store, "b", TValue::From(int32_t(0)));
  auto a = declare(*store, "a", TValue::From(int32_t(0)));
  auto group = store->group_create("G");
  EXPECT_FALSE(group->add_setting(nullptr));
  group->add_setting(a);
  group->add_setting(b);
  std::vector<std::shared_ptr<IAppSetting>> listed;
  EXPECT_EQ(group->list_settings(listed), 2);
  // `b` was created first but added last, and its name sorts last. It is listed first, so groups
  // follow the order of creation.
  EXPECT_EQ(listed, (std::vector<std::shared_ptr<IAppSetting>>{b, a}));
  EXPECT_EQ(group->get_group_settings(), listed);

  auto shown = std::make_shared<TRecordingAdapter>();
  a->set_gui_adapter(shown);
  b->set_gui_adapter(std::make_shared<TRecordingAdapter>());
  shown->in_edit = true;
  // Both settings have an adapter, but one of them reports being in edit, and that is what the
  // count goes by.
  EXPECT_EQ(group->visible_settings_count(), 1);
}

TEST_F(Setting, ComparersOrderByCreation) {
  auto c = declare(*store, "A", TValue::From(int32_t(0)));
  auto b = declare(*store, "B", TValue::From(int32_t(0)));
  auto a = declare(*store, "C", TValue::From(int32_t(0)));
  EXPECT_EQ(TAppSettingComparer()(c, b), -1);
  EXPECT_EQ(TAppSettingComparer()(a, b), 1);
  EXPECT_EQ(TAppSettingComparer()(a, a), 0);
  auto g1 = store->group_create("z"), g2 = store->group_create("a");
  // The groups separate creation order from name order: "z" was created before "a" and still
  // compares as the smaller.
  EXPECT_EQ(TAppSettingGroupComparer()(g1, g2), -1);
  EXPECT_EQ(store->get_groups(), (std::vector<std::shared_ptr<IAppSettingGroup>>{g1, g2}));
}

TEST_F(Setting, AnEditWithoutInitialValueHasTheSettingsTypes) {
  auto list = declare(*store, "list", TValue::From(std::vector<TSettingIdNumber>{}));
  // The array type has to be set before the edit value is made, which takes it over from the
  // setting.
  list->set_array_type(EAppValueArrayType::arraytype_no_duplicate);
  auto edit = new_setting_edit_value(std::dynamic_pointer_cast<IAppSettingInternal>(list));
  EXPECT_EQ(edit->datatype(), &type_info_of<std::vector<TSettingIdNumber>>());
  EXPECT_EQ(edit->array_type(), EAppValueArrayType::arraytype_no_duplicate);
  // The edit knows its element type while holding no value yet, and that is enough for the insert
  // at index 0 to start the list.
  EXPECT_TRUE(edit->as_tvalue().IsEmpty());
  EXPECT_EQ(edit->array_insert_value(TValue::From(TSettingIdNumber{"x", 0, true}), 0),
            EAppSettingValueSetResult::valueset_ok);
  EXPECT_EQ(edit->array_count(), 1);
}

}  // namespace
}  // namespace zuv
