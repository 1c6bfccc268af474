/*
 * Checks how described records and the settings store work together. add_record makes one setting
 * per supported field, with the field's value as default; update_record fills a record from the
 * settings of the same names, and commit_record writes changed fields back. The records declared
 * first each stand for one case, such as nested, unsupported or out of range fields. The later
 * tests cover timing: readers wait for a running build, see committed values during an edit, and
 * get nothing after a failed build. Fields are matched by plain name, so prefixed settings are out
 * of reach for update and commit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/platform/event.h"
#include "core/text/value_conversions.h"
#include "core/settings/appsettings_core.h"
#include "settings_support.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace zuv {

// The values run from 0 to 2, which makes the 7 used further down a value without a name.
enum class ERecordColour : uint8_t { red, green, blue };
ZUV_DESCRIBE_ENUM(ERecordColour, "records_test", red, green, blue)

// Bytes the settings know nothing of.
struct TRecordBlob {
  uint8_t bytes[4];
};
ZUV_DESCRIBE_OPAQUE(TRecordBlob, "records_test")

struct TRecordEntry {
  std::string id;
  int32_t number = 0;
};
ZUV_DESCRIBE_RECORD(TRecordEntry, "records_test", id, number)

struct TRecordAll {
  // The opaque field comes first on purpose: skipping it must not shift the names, defaults or
  // help texts of the fields after it.
  TRecordBlob blob{};
  int32_t count = 8;
  bool enabled = true;
  float scale = 1.5f;
  double ratio = 0.25;
  std::string name = "main";
  // Two fields of the same enumeration with different defaults, to show that they share a list of
  // choices but not a default.
  ERecordColour colour = ERecordColour::green;
  ERecordColour border = ERecordColour::blue;
  std::vector<TRecordEntry> entries = {{"a", 1}, {"b", 0}};
};
ZUV_DESCRIBE_RECORD(TRecordAll, "records_test", blob, count, enabled, scale, ratio, name, colour, border, entries)

struct TRecordInner {
  // Nested fields are named by joining the parts without a separator: field "inner" and "x" give
  // "innerx".
  int32_t x = 3;
};
ZUV_DESCRIBE_RECORD(TRecordInner, "records_test", x)

struct TRecordOuter {
  int32_t size = 10;
  TRecordInner inner;
};
ZUV_DESCRIBE_RECORD(TRecordOuter, "records_test", size, inner)

struct TRecordBadColour {
  // The cast makes a default that the enumeration has no name for, which add_record must refuse.
  ERecordColour colour = static_cast<ERecordColour>(7);
};
ZUV_DESCRIBE_RECORD(TRecordBadColour, "records_test", colour)

struct TRecordWithSet {
  // Declared ahead of the unsupported set, so one setting already exists when the declaration
  // fails.
  int32_t before = 1;
  TEnumSet<ERecordColour> colours;
};
ZUV_DESCRIBE_RECORD(TRecordWithSet, "records_test", before, colours)

struct TRecordWithArray {
  std::array<int32_t, 2> pair{};
};
ZUV_DESCRIBE_RECORD(TRecordWithArray, "records_test", pair)

struct TRecordWithPointer {
  int32_t* where = nullptr;
};
ZUV_DESCRIBE_RECORD(TRecordWithPointer, "records_test", where)

// A record of which only `count` is a setting of TRecordAll.
struct TRecordPartial {
  // Both fields start at -1, which is neither a default nor a value used in the store, so it is
  // plain which of them was filled.
  int32_t count = -1;
  int32_t unknown = -1;
};
ZUV_DESCRIBE_RECORD(TRecordPartial, "records_test", count, unknown)

namespace {

using testing::raised;
using testing::TempDir;
using State = EAppSettingsState;

template <class R>
const TTypeInfo* info() {
  return &type_info_of<R>();
}

// Declares the settings of TRecordAll with its defaults.
void declare_all(IAppSettings& settings) {
  // The defaults are a local that ends with this function, so the store has to take what it needs
  // from them during the call.
  const TRecordAll defaults;
  settings.add_record("", info<TRecordAll>(), &defaults, nullptr);
}

// Keeps the order of the settings, so comparing the result also checks that they follow the order
// of the fields.
std::vector<std::string> names_of(const std::vector<std::shared_ptr<IAppSetting>>& settings) {
  std::vector<std::string> names;
  for (const auto& setting : settings) names.push_back(setting->get_setting_name());
  return names;
}

TEST(SettingsRecords, OneSettingPerFieldWithItsTypeAndDefault) {
  auto store = new_app_settings({});
  const TRecordAll defaults;
  const auto created = store->add_record("", info<TRecordAll>(), &defaults, nullptr);

  // The opaque field is skipped.
  EXPECT_EQ(names_of(created),
            (std::vector<std::string>{"count", "enabled", "scale", "ratio", "name", "colour", "border", "entries"}));
  for (const auto& setting : created) {
    // The setting's name leads back to the field it was made from, so type and default are
    // compared with the record's description and not with a second list kept here.
    const TFieldInfo* field = info<TRecordAll>()->FindField(setting->get_setting_name());
    ASSERT_NE(field, nullptr);
    // Compares addresses: the setting must point to the very description of the field's type.
    EXPECT_EQ(setting->get_setting_datatype(), &field->type()) << field->name;
    EXPECT_TRUE(tvalue_equals(setting->get_current_value()->as_tvalue(), field->GetValue(&defaults), true))
        << field->name;
    // True for "enabled", "colour" and "border". These must be limited to their choices, and the
    // other five must have no choices.
    const bool enumeration = field->type().kind == TTypeKind::tkEnumeration;
    EXPECT_EQ(setting->get_setting_flags().contains(EAppSettingValueFlag::svflag_choice_only), enumeration)
        << field->name;
    std::shared_ptr<IOptionChoices> choices;
    EXPECT_EQ(setting->have_choices(choices), enumeration) << field->name;
    if (enumeration) {
      // The list carries the name of the type, which is how fields of the same type come to share
      // one.
      EXPECT_EQ(choices->Getunit_name(), field->type().name);
    }
  }
  std::shared_ptr<IAppSetting> setting;
  ASSERT_TRUE(store->setting_find("entries", setting));
  EXPECT_EQ(setting->get_array_type(), EAppValueArrayType::arraytype_no_duplicate);

  // A Boolean is an enumeration: choice-only, over the shared list "Boolean".
  std::shared_ptr<IOptionChoices> booleans;
  ASSERT_TRUE(store->choices_find("Boolean", booleans));
  EXPECT_EQ(booleans->Getlist().size(), 2u);
  // Both colour fields share one list.
  std::shared_ptr<IAppSetting> colour, border;
  ASSERT_TRUE(store->setting_find("colour", colour));
  ASSERT_TRUE(store->setting_find("border", border));
  std::shared_ptr<IOptionChoices> colours, borders;
  ASSERT_TRUE(colour->have_choices(colours));
  ASSERT_TRUE(border->have_choices(borders));
  // Compares pointers, so it takes the same list object and not just equal contents.
  EXPECT_EQ(colours, borders);
  std::shared_ptr<IOptionChoice> def;
  ASSERT_TRUE(border->get_setting_preset()->have_def(def));
  EXPECT_EQ(def->Getchoice_name(), "blue");

  // Declared again, the same settings get their defaults again.
  TRecordAll other;
  other.count = 2;
  const auto again = store->add_record("", info<TRecordAll>(), &other, nullptr);
  // Also a comparison of pointers: the second declaration must hand back the existing settings.
  // What changes is the default of "count", from 8 to 2.
  EXPECT_EQ(again, created);
  // Eight from the record and one of the store's own. Duplicates from the second declaration would
  // make it more.
  EXPECT_EQ(store->get_settings().size(), 9u);  // with the store's own level setting
  ASSERT_TRUE(store->setting_find("count", setting));
  ASSERT_TRUE(setting->get_setting_preset()->have_def(def));
  EXPECT_EQ(def->Getvalue_as_integer(), 2);
  store->clear();
}

TEST(SettingsRecords, PrefixedAndNestedKeysAreNotFilledNorCommitted) {
  TempDir dir;
  auto store = testing::built_store(dir / "settings.json", nullptr);
  const TRecordOuter defaults;
  // The prefix goes before the whole joined name: "a_" with "inner" and "x" gives "a_innerx".
  EXPECT_EQ(names_of(store->add_record("a_", info<TRecordOuter>(), &defaults, nullptr)),
            (std::vector<std::string>{"a_size", "a_innerx"}));
  std::shared_ptr<IAppSetting> innerx;
  ASSERT_TRUE(store->setting_find("a_innerx", innerx));
  EXPECT_EQ(innerx->get_current_value()->as_integer(), 3);

  TRecordOuter record;
  record.size = 99;
  record.inner.x = 99;
  // The record's fields are looked up as "size" and "innerx", which the store does not have under
  // those names. Nothing matches, so the result is false and both values stay at 99.
  EXPECT_FALSE(store->update_record(info<TRecordOuter>(), &record));
  EXPECT_EQ(record.size, 99);
  EXPECT_EQ(record.inner.x, 99);
  // The same mismatch when writing: no setting is changed, so the count is 0 and "a_innerx" keeps
  // its default of 3.
  EXPECT_EQ(store->commit_record(info<TRecordOuter>(), &record), 0);
  EXPECT_EQ(innerx->get_current_value()->as_integer(), 3);
  store->clear();
}

TEST(SettingsRecords, HelpTextsGoToTheCreatedSettingsUntilTheNullEntry) {
  auto store = new_app_settings({});
  const TRecordAll defaults;
  // Texts are given out in the order in which settings are created, and the null ends the list.
  // The entry after it would reach the third setting if the end were missed.
  const char* const help[] = {"how many", "whether on", nullptr, "never given"};
  const auto created = store->add_record("", info<TRecordAll>(), &defaults, help);
  ASSERT_EQ(created.size(), 8u);
  EXPECT_EQ(created[0]->get_setting_help(), "how many");  // not taken by the skipped field before it
  EXPECT_EQ(created[1]->get_setting_help(), "whether on");
  for (size_t n = 2; n < created.size(); ++n) EXPECT_EQ(created[n]->get_setting_help(), "") << n;
  store->clear();
}

TEST(SettingsRecords, BrokenDeclarationsRaise) {
  auto store = new_app_settings({});
  int32_t number = 0;
  // Runs an operation on something that is not a record and expects the same message whether the
  // type is a number, a string or null.
  const auto not_record = [&](auto&& operation) {
    EXPECT_EQ(raised<EAppSettingsException>(operation), "instance is not a record type");
  };
  not_record([&] { store->add_record("", &type_info_of<int32_t>(), &number, nullptr); });
  not_record([&] { store->add_record("", nullptr, &number, nullptr); });
  not_record([&] { store->commit_record(&type_info_of<std::string>(), &number); });

  const TRecordBadColour bad;
  // The message names the field, its type and the number that was refused.
  EXPECT_EQ(raised<EAppSettingsException>([&] { store->add_record("", info<TRecordBadColour>(), &bad, nullptr); }),
            "Default value for Field colour:ERecordColour = 7 is out of range");

  struct TCase {
    const TTypeInfo* type;
    const void* defaults;
    std::string text;
  };
  const TRecordWithSet with_set;
  const TRecordWithArray with_array;
  const TRecordWithPointer with_pointer;
  const TCase cases[] = {
      {info<TRecordWithSet>(), &with_set, "ToDo: Field colours (set of ERecordColour)"},
      {info<TRecordWithArray>(), &with_array, "ToDo: Field pair (array[0..1] of Integer)"},
      {info<TRecordWithPointer>(), &with_pointer, "ToDo: Field where (Pointer)"},
  };
  // The messages go on after the opening bracket, so just their start is compared. Up to there
  // each names the field and spells out its type.
  for (const TCase& c : cases)
    EXPECT_THAT(raised<EAssertionFailed>([&] { store->add_record("", c.type, c.defaults, nullptr); }),
                ::testing::StartsWith(c.text + " ("));
  // The settings made before the failing field stay.
  std::shared_ptr<IAppSetting> before;
  // A failed declaration is not rolled back: "before" was made ahead of the set field and is still
  // found.
  EXPECT_TRUE(store->setting_find("before", before));
  store->clear();
}

TEST(SettingsRecords, RecordsAreFilledFromAndCommittedToTheSettings) {
  TempDir dir;
  auto store = testing::built_store(dir / "settings.json", declare_all);
  // The type is refused with an exception even though the record pointer is null.
  EXPECT_THROW(store->update_record(&type_info_of<int32_t>(), nullptr), EAppSettingsException);

  TRecordAll record;
  EXPECT_EQ(store->commit_record(info<TRecordAll>(), &record), 0);  // the values it holds already
  record.count = 12;
  record.colour = ERecordColour::red;
  record.entries = {{"c", 3}};
  // The result counts the settings changed: "count", "colour" and "entries". Fields equal to their
  // setting are not counted, so the untouched record above gave 0.
  EXPECT_EQ(store->commit_record(info<TRecordAll>(), &record), 3);
  EXPECT_EQ(store->setting_integer_value("count", 0), 12);
  // An enumeration read as a string gives the name of its value, not its number.
  EXPECT_EQ(store->setting_string_value("colour", ""), "red");

  TRecordAll filled;
  filled.name = "changed by the caller";
  // Filling overwrites whatever the caller had put in a matching field, so `name` goes back to
  // "main".
  ASSERT_TRUE(store->update_record(info<TRecordAll>(), &filled));
  EXPECT_EQ(filled.count, 12);
  EXPECT_EQ(filled.colour, ERecordColour::red);
  ASSERT_EQ(filled.entries.size(), 1u);
  EXPECT_EQ(filled.entries[0].id, "c");
  EXPECT_EQ(filled.name, "main");

  // A field without a setting keeps its value.
  TRecordPartial partial;
  // One matching field is enough for a true result, and the one without a setting is left alone.
  // The outer record below has no match and gives false.
  EXPECT_TRUE(store->update_record(info<TRecordPartial>(), &partial));
  EXPECT_EQ(partial.count, 12);
  EXPECT_EQ(partial.unknown, -1);
  TRecordOuter outer;
  EXPECT_FALSE(store->update_record(info<TRecordOuter>(), &outer));
  store->clear();
}

TEST(SettingsRecords, ReadersWaitForTheBuildAndGetTheLoadedValues) {
  TempDir dir;
  dir.write("settings.json", R"({"zuv_settings":{"revision":1},"count":{"tk":1,"v":31}})");
  TEvent release(true, false);
  auto store = new_app_settings({});
  // The builder runs apart from this thread and uses `release` by reference, so the event has to
  // live until the build is over.
  store->build_settings(dir / "settings.json", [&](const std::shared_ptr<IAppSettings>& settings, int32_t&) {
    // Holds the build open until the test allows it to go on. The limit keeps a broken test from
    // hanging for good.
    release.WaitFor(10000);
    const TRecordAll defaults;
    settings->add_record("", info<TRecordAll>(), &defaults, nullptr);
  });
  // Returns -1 when nothing was filled, so a refused read cannot be mistaken for the loaded 31 or
  // the default 8.
  auto reader = std::async(std::launch::async, [&] {
    TRecordAll record;
    const bool filled = store->update_record(info<TRecordAll>(), &record);
    return filled ? record.count : -1;
  });
  // The reader must still be blocked, because the builder has not declared a single setting yet.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.SetEvent();
  // The builder declares 8 and the file holds 31. Getting 31 shows that the reader waited for the
  // file's values as well, not just for the declarations.
  EXPECT_EQ(reader.get(), 31);
  store->clear();
}

TEST(SettingsRecords, DuringAnEditReadersGetTheCommittedValuesAtOnce) {
  TempDir dir;
  auto store = testing::built_store(dir / "settings.json", declare_all);
  ASSERT_TRUE(store->editing_start());
  std::shared_ptr<IAppSettingValueReadWrite> edit;
  ASSERT_TRUE(store->setting_edit("count", edit));
  // Changes the edit value alone; the committed value stays 8 until editing_end.
  edit->set_integer(20, false);

  TRecordAll record;
  // Zero is neither the committed 8 nor the edited 20, so whatever is found afterwards came from
  // the store.
  record.count = 0;
  // The edit is open on this same thread, so waiting for it to end here would never finish. The
  // call has to answer at once with the committed value.
  EXPECT_TRUE(store->update_record(info<TRecordAll>(), &record));  // the editor's thread
  EXPECT_EQ(record.count, 8);
  ASSERT_TRUE(store->editing_end(false));
  EXPECT_TRUE(store->update_record(info<TRecordAll>(), &record));
  EXPECT_EQ(record.count, 20);
  store->clear();
}

TEST(SettingsRecords, AFailedBuildFillsNothingAndKeepsItsReason) {
  TempDir dir;
  auto store = new_app_settings({});
  TRecordAll unbuilt;
  unbuilt.count = -5;
  // No build was ever started, so this must return false straight away instead of waiting.
  EXPECT_FALSE(store->update_record(info<TRecordAll>(), &unbuilt));  // no build to wait for
  EXPECT_EQ(unbuilt.count, -5);

  ::testing::internal::CaptureStderr();
  // The error output is captured from before the build starts, since the reason is written while
  // it runs. The good record is declared first, so its settings exist by the time the bad one
  // fails.
  store->build_settings(dir / "settings.json", [](const std::shared_ptr<IAppSettings>& settings, int32_t&) {
    const TRecordAll defaults;
    settings->add_record("", info<TRecordAll>(), &defaults, nullptr);
    const TRecordBadColour bad;
    settings->add_record("", info<TRecordBadColour>(), &bad, nullptr);
  });
  // Waiting comes before reading the captured output; read earlier, the text might not have been
  // written yet.
  ASSERT_EQ(store->wait_settings_built(10000), State::ss_error);
  const std::string told = ::testing::internal::GetCapturedStderr();
  const std::string reason = "Default value for Field colour:ERecordColour = 7 is out of range";
  EXPECT_EQ(store->get_build_error(), reason);
  EXPECT_THAT(told, ::testing::HasSubstr(reason));

  TRecordAll record;
  record.count = -5;
  // Although "count" was declared before the failure, a store in the error state fills nothing,
  // and the caller's -5 stays.
  EXPECT_FALSE(store->update_record(info<TRecordAll>(), &record));
  EXPECT_EQ(record.count, -5);
  store->clear();
}

}  // namespace
}  // namespace zuv
