/*
 * Checks how setting values are read as other types, edited, tracked, searched, loaded from JSON
 * and committed. The fixture gives each test a store of its own, in which settings are declared;
 * the tests then mostly work on an edit taken from a setting. Changes to an edit are held there
 * until commit() hands them to the setting, whose current value is read back separately. The
 * storing and array calls answer with a result code or a count, and the tests pair that answer
 * with a look at the value left behind, because a refusal must leave it untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/appsettings_core.h"
#include "core/text/value_conversions.h"
#include "settings_support.h"
#include "support/raised.h"

namespace zuv {
namespace {

using testing::declare;
using testing::raised;
using Result = EAppSettingValueSetResult;
using Ids = std::vector<TSettingIdNumber>;

class SettingValues : public ::testing::Test {
protected:
  // This body runs before the members are destroyed, so the store still exists when it is cleared.
  ~SettingValues() override { store->clear(); }

  // An edit of a new setting holding `value` as its default.
  std::shared_ptr<IAppSettingValueReadWrite> edit_of(const TValue& value) {
    // The counter gives the ids s1, s2 and so on, so one test can ask for several edits without
    // two settings sharing an id. The setting stays reachable through edit->setting().
    auto setting = declare(*store, "s" + std::to_string(++count), value);
    return setting->get_edit_value();
  }

  std::shared_ptr<IAppSettingsInternal> store = new_app_settings({});
  int count = 0;
};

// Compares lists by id and order alone; the number and enabled fields of the elements play no
// part.
std::vector<std::string> ids_of(const TValue& value) {
  std::vector<std::string> ids;
  for (const TSettingIdNumber& entry : value.AsType<Ids>()) ids.push_back(entry.id);
  return ids;
}

TEST_F(SettingValues, TypedReads) {
  // Text is trimmed and compared without regard to case, so " FALSE " is false, while other words
  // and numbers such as "yes" and "2" are true. An empty value reads as false.
  const struct {
    TValue value;
    bool boolean;
  } booleans[] = {{TValue::From(" FALSE "), false}, {TValue::From("2"), true},    {TValue(), false},
                  {TValue::From("yes"), true},      {TValue::From(int32_t(0)), false}, {TValue::From(true), true}};
  for (const auto& c : booleans)
    EXPECT_EQ(edit_of(c.value)->as_boolean(), c.boolean) << tvalue_to_string(c.value, true);

  EXPECT_EQ(edit_of(TValue::From("12"))->as_integer(), 12);
  EXPECT_EQ(edit_of(TValue::From(true))->as_integer(), 1);
  // A fraction is refused, not cut down to 1.
  EXPECT_EQ(raised<EAppSettingsException>([&] { edit_of(TValue::From("1.5"))->as_integer(); }),
            "Value cannot be transformed as an integer");
  EXPECT_EQ(edit_of(TValue::From(EAppSettingExpertise::settingexpertise_expert))->as_string(),
            "settingexpertise_expert");
  EXPECT_EQ(edit_of(TValue::From(std::vector<std::string>{"a", "b"}))->as_string_array(),
            (std::vector<std::string>{"a", "b"}));
  // A single value reads as a list of one text, although array_count() below does not count it as
  // an array.
  EXPECT_EQ(edit_of(TValue::From(int32_t(7)))->as_string_array(), (std::vector<std::string>{"7"}));
  // The elements are the bits' values, not their positions: 1 | 4 | 8 = 13, where positions would
  // give 2 + 16 + 256 = 274.
  EXPECT_EQ(edit_of(TValue::From(std::vector<uint32_t>{1, 4, 8}))->as_bitmask(), 13u);
  // Unlike as_integer(), which parses "12", as_double() does not parse text at all.
  EXPECT_THROW(edit_of(TValue::From("1.5"))->as_double(), EInvalidCast);
  EXPECT_THROW(edit_of(TValue::From(Ids{{"x", 1, true}}))->as_string_array(), EInvalidCast);

  // -1 means "not an array", which keeps a single value apart from an empty list with its count of
  // 0.
  EXPECT_EQ(edit_of(TValue::From(int32_t(3)))->array_count(), -1);
  EXPECT_EQ(edit_of(TValue::From(Ids{}))->array_count(), 0);
}

TEST_F(SettingValues, StoringWithAndWithoutTracking) {
  auto edit = edit_of(TValue::From(int32_t(5)));
  int tracked = 0;
  edit->setting()->set_on_value_tracking([&](auto&&...) { ++tracked; });

  // With tracking on, 5 and "5" both equal the stored integer 5, so the call ends as no change
  // before the handler runs and the integer stays in place.
  EXPECT_EQ(edit->set_integer(5, true), Result::valueset_nochange);
  EXPECT_EQ(edit->set_string("5", true), Result::valueset_nochange);
  EXPECT_EQ(tracked, 0);
  // With tracking off the same text is stored as it is: the value turns from an integer into a
  // string, and the handler is not told.
  EXPECT_EQ(edit->set_string("5", false), Result::valueset_ok);
  EXPECT_TRUE(edit->as_tvalue().IsType<std::string>());
  EXPECT_TRUE(edit->is_modified());  // another kind counts as a change
  // 6 differs from the stored "5", so this is the first store that reaches the handler.
  EXPECT_EQ(edit->set_integer(6, true), Result::valueset_ok);
  EXPECT_EQ(tracked, 1);
  EXPECT_EQ(edit->as_integer(), 6);
  // The initial value is still the one the edit started with, whatever was stored since.
  EXPECT_EQ(edit->initial_integer(), 5);

  auto list = edit_of(TValue::From(Ids{{"a", 0, true}}));
  // A plain integer cannot replace a whole list; the call fails and the one element remains.
  EXPECT_EQ(list->set_integer(1, true), Result::valueset_badindex);
  EXPECT_EQ(list->array_count(), 1);

  EXPECT_EQ(edit->set_choices({new_option_choice()}, true), Result::valueset_reject);
  EXPECT_EQ(edit->as_integer(), 6);
}

TEST_F(SettingValues, InsertingElements) {
  auto edit = edit_of(TValue::From(Ids{{"b", 0, true}, {"c", 0, true}}));
  // An insert position outside the list is moved to the nearest end: -3 becomes 0 and puts "a"
  // first, 1000 becomes the count and puts "d" last.
  EXPECT_EQ(edit->array_insert_value(TValue::From(TSettingIdNumber{"a", 1, true}), -3), Result::valueset_ok);
  EXPECT_EQ(edit->array_insert_value(TValue::From(TSettingIdNumber{"d", 1, true}), 1000), Result::valueset_ok);
  EXPECT_EQ(ids_of(edit->as_tvalue()), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(edit->array_insert_value(TValue::From("e"), 0), Result::valueset_badtype);
  EXPECT_EQ(edit_of(TValue::From(int32_t(1)))->array_insert_value(TValue::From(int32_t(2)), 0),
            Result::valueset_badindex);

  // A tracking handler sees the place and may change the element or refuse it.
  edit->setting()->set_on_array_value_tracking(
      [](auto&&, auto&&, int32_t index, const TValue& old_value, TValue& new_value, Result& accept, auto&&) {
        // An insert replaces nothing, so the handler gets an empty old value.
        EXPECT_TRUE(old_value.IsEmpty());
        if (index == 0) accept = Result::valueset_reject;
        else new_value = TValue::From(TSettingIdNumber{"changed", 0, true});
      });
  EXPECT_EQ(edit->array_insert_value(TValue::From(TSettingIdNumber{"x", 0, true}), 0), Result::valueset_reject);
  // The handler swaps the element before it is stored, so "changed" lands at index 2, between "b"
  // and "c", and "x" never enters the list.
  EXPECT_EQ(edit->array_insert_value(TValue::From(TSettingIdNumber{"x", 0, true}), 2), Result::valueset_ok);
  EXPECT_EQ(ids_of(edit->as_tvalue()), (std::vector<std::string>{"a", "b", "changed", "c", "d"}));
}

TEST_F(SettingValues, ReplacingElements) {
  auto edit = edit_of(TValue::From(Ids{{"a", 0, true}, {"b", 0, true}}));
  EXPECT_EQ(edit->array_set_value(1, TValue::From(TSettingIdNumber{"z", 0, true})), Result::valueset_ok);
  EXPECT_TRUE(edit->is_modified());
  // The result compares the list with the initial value, not with the element being replaced: "z"
  // does become "b" again, yet the answer is no change because the list is back where it began.
  EXPECT_EQ(edit->array_set_value(1, TValue::From(TSettingIdNumber{"b", 0, true})), Result::valueset_nochange);
  EXPECT_EQ(ids_of(edit->as_tvalue()), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(edit->is_modified());
  // Index 2 is one past the last element. Inserting would move it to the end, but replacing needs
  // an existing element.
  EXPECT_EQ(edit->array_set_value(2, TValue::From(TSettingIdNumber{"c", 0, true})), Result::valueset_badindex);

  // A refused element is not stored, so committing the edit cannot keep it.
  edit->setting()->set_on_array_value_tracking(
      [](auto&&, auto&&, int32_t, const TValue&, TValue&, Result& accept, auto&&) {
        accept = Result::valueset_reject;
      });
  EXPECT_EQ(edit->array_set_value(0, TValue::From(TSettingIdNumber{"refused", 0, true})), Result::valueset_reject);
  EXPECT_EQ(ids_of(edit->as_tvalue()), (std::vector<std::string>{"a", "b"}));
  edit->commit();
  EXPECT_EQ(ids_of(edit->setting()->get_current_value()->as_tvalue()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SettingValues, DeletingElements) {
  auto edit = edit_of(TValue::From(std::vector<std::string>{"0", "1", "2", "3", "4"}));
  // The indexes refer to the list before any deletion. The repeated 1 counts once and 9 is past
  // the end, so "1" and "4" go and the result is 2.
  EXPECT_EQ(edit->array_delete_values({4, 1, 1, 9}, false), 2);
  EXPECT_EQ(edit->as_string_array(), (std::vector<std::string>{"0", "2", "3"}));
  EXPECT_TRUE(edit->array_delete_value(0));
  // The call before left two elements, so index 2 no longer exists.
  EXPECT_FALSE(edit->array_delete_value(2));
  EXPECT_EQ(edit->as_string_array(), (std::vector<std::string>{"2", "3"}));
  // -1 tells a value that is no array from an array in which nothing was deleted.
  EXPECT_EQ(edit_of(TValue::From("single"))->array_delete_values({0}, true), -1);
}

TEST_F(SettingValues, FinderIndexesTheFirstOfEqualTexts) {
  std::shared_ptr<IAppSettingValueFinder> finder;
  EXPECT_FALSE(edit_of(TValue::From("single"))->have_finder(finder));
  auto setting = declare(*store, "names", TValue::From(std::vector<std::string>{"a", "b", "a"}));
  auto current = setting->get_current_value();
  ASSERT_TRUE(current->have_finder(finder));
  TValue found;
  EXPECT_TRUE(finder->find_value("b", found));
  EXPECT_EQ(found.AsType<std::string>(), "b");
  EXPECT_TRUE(finder->have_value("a"));
  EXPECT_FALSE(finder->find_value("c", found));
  // A second request on the same value object returns the finder built by the first, not a new
  // one.
  std::shared_ptr<IAppSettingValueFinder> again;
  current->have_finder(again);
  EXPECT_EQ(again, finder);

  // An edit's finder indexes the list as it was at the first request.
  auto edit = setting->get_edit_value();
  ASSERT_TRUE(edit->have_finder(finder));
  // This leaves just the second "a". The finder still knows "b" at index 1, so have_value()
  // answers from the index alone, while find_value() has to fetch the element and finds only one
  // left.
  edit->array_delete_values({0, 1}, true);
  EXPECT_TRUE(finder->have_value("b"));
  EXPECT_FALSE(finder->find_value("b", found));  // its index is past the end now
}

TEST_F(SettingValues, EnumeratorWalksTheElements) {
  std::vector<std::string> seen;
  for (const TValue& element : edit_of(TValue::From(std::vector<std::string>{"x", "y"}))->GetEnumerator())
    seen.push_back(element.AsType<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "y"}));
  // A single value yields no elements here, although as_string_array() would give it as a list of
  // one.
  int singles = 0;
  for ([[maybe_unused]] const TValue& element : edit_of(TValue::From("x"))->GetEnumerator()) ++singles;
  EXPECT_EQ(singles, 0);
}

// An array adapter over a list of integers.
class TIntArray : public TGenericArray {
public:
  bool FromValue(const TValue& value) override {
    // Another kind is refused before items is touched, so a failed call keeps the old content.
    if (!value.IsType<std::vector<int32_t>>()) return false;
    items = value.AsType<std::vector<int32_t>>();
    return true;
  }
  TValue ToValue() override { return TValue::From(items); }
  // Compares addresses, which relies on type_info_of returning the same object for a type each
  // time.
  bool IsType(const TTypeInfo* element_type) override { return element_type == &type_info_of<int32_t>(); }
  // at() raises std::out_of_range for a bad index, here and in set_item, instead of reading past
  // the vector.
  TValue get_item(int32_t index) override { return TValue::From(items.at(index)); }
  void set_item(int32_t index, const TValue& value) override { items.at(index) = value.AsType<int32_t>(); }
  std::vector<int32_t> items;
};

TEST_F(SettingValues, GenericArraysInAndOut) {
  auto edit = edit_of(TValue::From(std::vector<int32_t>{1, 2}));
  TIntArray array;
  ASSERT_TRUE(edit->to_generic(array));
  // The array holds its own copy of the list, so the edit sees the 3 only after from_generic().
  array.items.push_back(3);
  ASSERT_TRUE(edit->from_generic(array));
  EXPECT_EQ(edit->as_tvalue().AsType<std::vector<int32_t>>(), (std::vector<int32_t>{1, 2, 3}));
  // The list is empty, but its element type is still text, so integers are refused.
  EXPECT_FALSE(edit_of(TValue::From(std::vector<std::string>{}))->from_generic(array));
  EXPECT_EQ(array.ToJson().dump(), R"({"v":[{"v":1},{"v":2},{"v":3}],"ni":3,"itk":1})");
}

TEST_F(SettingValues, StoredValueThatDoesNotFitGivesTheDefault) {
  // This local hides the fixture's counter of the same name for the rest of the test.
  auto count = declare(*store, "count", TValue::From(int32_t(8)));
  count->get_setting_preset()->preset_limits(TValue::From(int32_t(1)), TValue::From(int32_t(32)), {});
  auto flag = declare(*store, "flag", TValue::From(false));
  auto level = declare(*store, "level", TValue::From(EAppSettingExpertise::settingexpertise_basic));
  auto list = declare(*store, "list", TValue::From(Ids{{"default", 0, true}}));
  // It has a type but no default, so a refused load leaves it with an empty value.
  auto bare = store->setting_create("bare", &type_info_of<int32_t>());

  const struct {
    std::shared_ptr<IAppSetting> setting;
    const char* json;
    bool loads;
  } cases[] = {
      {count, R"({"tk":1,"v":9})", true},
      {count, R"({"tk":18,"v":"9"})", false},            // another kind
      {count, R"({"tk":1,"v":8589934601})", false},      // beyond 32 bits (its low bytes are 9)
      {count, R"({"tk":1,"v":33})", false},              // above the maximum
      {count, R"({"tk":1,"v":0})", false},               // below the minimum
      {flag, R"({"tk":3,"v":1})", true},
      {flag, R"({"tk":3,"v":2})", false},                // no Boolean ordinal
      {level, R"({"tk":3,"v":3})", true},
      {level, R"({"tk":3,"v":9})", false},               // outside the enumeration
      {list, R"({"tk":17,"ni":0})", true},               // an emptied list stays empty
      {list, R"({"tk":17,"ni":1,"itk":14,"iqn":"appsettings.core.TSettingIdNumber",
                 "v":[{"v":{"id":{"v":"x"},"number":{"v":1},"enabled":{"v":5}},"nf":3}]})", false},
      {bare, R"({"tk":1,"v":4})", true},
      {bare, R"({"tk":4,"v":4.5})", false},
  };
  // The cases run in order on shared settings. After the first one count holds 9, so the refused
  // loads that follow must bring back the default 8, not keep the earlier value.
  for (const auto& c : cases) {
    const std::string name = c.setting->get_setting_name();
    c.setting->LoadFromJson(nlohmann::ordered_json::parse("{\"" + name + "\":" + c.json + "}"));
    const auto value = c.setting->get_current_value();
    std::shared_ptr<IOptionChoice> def;
    // have_def() fills def, so it has to be evaluated before def is read; the conditional ensures
    // that order.
    const TValue expected = c.loads ? TValue()
                            : c.setting->get_setting_preset()->have_def(def) ? def->Getchoice_value()
                                                                             : TValue();
    if (c.loads) {
      // Parsing and dumping the expected text again removes its line breaks and spaces. The
      // ordered JSON type keeps the order of the keys, so that order must match too.
      EXPECT_EQ(tvalue_to_json(value->as_tvalue(), true).dump(), nlohmann::ordered_json::parse(c.json).dump())
          << c.json;
      EXPECT_FALSE(value->is_default()) << c.json;
    } else {
      EXPECT_EQ(tvalue_to_string(value->as_tvalue(), true), tvalue_to_string(expected, true)) << c.json;
      // After a refusal a setting with a default reports it as such, while bare has none and
      // reports false.
      EXPECT_EQ(value->is_default(), !expected.IsEmpty()) << c.json;
    }
  }
}

TEST_F(SettingValues, CommittedNumbersTakeTheSettingsType) {
  auto count = declare(*store, "count", TValue::From(int32_t(8)));
  // The number 9 arrives as 64 bits but fits the setting's 32-bit type, so it is converted on
  // commit.
  EXPECT_TRUE(count->commit(TValue::From(int64_t(9))));
  EXPECT_TRUE(count->get_current_value()->as_tvalue().IsType<int32_t>());
  auto edit = count->get_edit_value();
  // 8 is the declared default: once committed in the setting's own type it compares equal to it
  // and counts as default again.
  edit->set_integer(8, true);
  edit->commit();
  const auto current = count->get_current_value();
  EXPECT_TRUE(current->as_tvalue().IsType<int32_t>());
  EXPECT_TRUE(current->is_default());
  // The 1 is widened before the shift, since 2^40 needs more than 32 bits.
  EXPECT_TRUE(count->commit(TValue::From(int64_t(1) << 40)));  // does not fit: kept as it is
  EXPECT_TRUE(count->get_current_value()->as_tvalue().IsType<int64_t>());
}

}  // namespace
}  // namespace zuv
