/*
 * Exercises option choices, the lists that hold them and the presets that tie a list to limits and
 * a default. A choice wraps a variant value with a name, caption, help, order and locale, and
 * converts the value on typed reads or raises an exception. Lists are filled from an enumeration,
 * from "name=caption" strings or one choice at a time, and then searched or sorted. Presets match
 * a default given earlier against a list built later. Lists and presets are also written to JSON
 * and read back, where a shared list is stored by name and needs its store to be found again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/path_platform.h"
#include "core/settings/appsettings_core.h"
#include "core/text/value_conversions.h"
#include "settings_support.h"
#include "support/raised.h"

namespace zuv {

// The values count from 0, so speed_fast reads as 2 in the integer and order checks below.
enum class ETestSpeed : uint8_t { speed_slow, speed_normal, speed_fast };
ZUV_DESCRIBE_ENUM(ETestSpeed, "appsettings.tests", speed_slow, speed_normal, speed_fast)

namespace {

using testing::raised;

// Makes a choice around one value with no help and order 0, for tests where just the conversion
// matters.
std::shared_ptr<IOptionChoiceInit> choice_of(const TValue& value, const std::string& name = "c") {
  auto choice = new_option_choice();
  choice->init_value(name, value, "", 0);
  return choice;
}

// The names come in list order, so comparing them checks sorting as well as content.
std::vector<std::string> names_of(IOptionChoices& list) {
  std::vector<std::string> names;
  for (const auto& choice : list.Getlist()) names.push_back(choice->Getchoice_name());
  return names;
}

TEST(OptionChoice, CaptionFallsBackToTheNameAndIdCarriesADifferentLocale) {
  auto choice = new_option_choice();
  choice->init_value("Fr_FR", TValue::From("fr"), "", 0);
  EXPECT_EQ(choice->Getchoice_caption(), "Fr_FR");
  choice->Setchoice_caption("Français");
  EXPECT_EQ(choice->Getchoice_caption(), "Français");

  const struct {
    const char* locale;
    const char* id;
  } cases[] = {{"fr-FR", "fr_fr@fr-fr"}, {"Fr_FR", "fr_fr"}, {"", "fr_fr"}};
  // The id is the lower-cased name, followed by "@" and the lower-cased locale when the locale is
  // set and differs from the name. "fr-FR" differs from "Fr_FR" by its hyphen and gives
  // "fr_fr@fr-fr"; an equal or empty locale leaves "fr_fr".
  for (const auto& c : cases) {
    choice->Setchoice_locale(c.locale);
    EXPECT_EQ(choice->Getchoice_id(), c.id) << c.locale;
  }

  auto list = new_option_choices("langs");
  choice->Setchoice_locale("fr-FR");
  list->add_choice(choice);
  std::shared_ptr<IOptionChoice> found;
  // The lookup by id ignores case but needs the whole id. The name part alone fails below, and the
  // failed search also clears the result pointer.
  EXPECT_TRUE(list->find_choice_by_id("FR_FR@FR-FR", found));
  EXPECT_EQ(found, choice);
  EXPECT_FALSE(list->find_choice_by_id("fr_fr", found));
  EXPECT_EQ(found, nullptr);
}

TEST(OptionChoice, TypedReadsOfItsValue) {
  EXPECT_EQ(choice_of(TValue::From("42"))->Getvalue_as_integer(), 42);
  // Fractions are cut toward zero, not rounded: 4.7 gives 4 and -4.7 gives -4.
  EXPECT_EQ(choice_of(TValue::From(4.7))->Getvalue_as_integer(), 4);
  EXPECT_EQ(choice_of(TValue::From(-4.7))->Getvalue_as_integer(), -4);
  EXPECT_EQ(choice_of(TValue::From(ETestSpeed::speed_fast))->Getvalue_as_integer(), 2);
  EXPECT_DOUBLE_EQ(choice_of(TValue::From("2.5"))->Getvalue_as_float(), 2.5);
  EXPECT_TRUE(choice_of(TValue::From("True"))->Getvalue_as_boolean());
  EXPECT_FALSE(choice_of(TValue::From("0"))->Getvalue_as_boolean());
  EXPECT_FALSE(choice_of(TValue())->Getvalue_as_boolean());
  // An integer is read as a date by taking it as Unix time, whereas a number of days comes out.
  EXPECT_EQ(choice_of(TValue::From(int64_t(0)))->Getvalue_as_date(), unix_time_to_datetime(0, true));
  // Text dates have the month first. The result counts days from 30 December 1899: 31 December
  // 2000 is day 36891, and noon adds 0.5.
  EXPECT_DOUBLE_EQ(choice_of(TValue::From("12/31/2000 12:00"))->Getvalue_as_date(), 36891.5);
  // Text gives its UTF-8 bytes, two for this letter. The integer below gives its memory bytes with
  // the low byte first, so 0x0102 becomes 02 01.
  EXPECT_EQ(choice_of(TValue::From("é"))->Getvalue_as_bytes(), (std::vector<uint8_t>{0xC3, 0xA9}));
  EXPECT_EQ(choice_of(TValue::From(int16_t(0x0102)))->Getvalue_as_bytes(), (std::vector<uint8_t>{0x02, 0x01}));

  const std::string message = "Value incompatible with the requested output type";
  // An empty value reads as false for a boolean but has no integer form, so this read raises.
  EXPECT_EQ(raised<EAppSettingsException>([] { choice_of(TValue())->Getvalue_as_integer(); }), message);
  EXPECT_EQ(raised<EAppSettingsException>([] { choice_of(TValue::From("x1"))->Getvalue_as_integer(); }), message);
  EXPECT_EQ(raised<EAppSettingsException>([] { choice_of(TValue::From("maybe"))->Getvalue_as_boolean(); }), message);
  // The enumeration value that reads as signed 2 above is refused for an unsigned read.
  EXPECT_EQ(raised<EAppSettingsException>([] { choice_of(TValue::From(ETestSpeed::speed_fast))->Getvalue_as_unsigned(); }),
            message);
  EXPECT_EQ(raised<EAppSettingsException>([] { choice_of(TValue::From("tomorrow"))->Getvalue_as_date(); }), message);
}

TEST(OptionChoice, EveryWriteReplacesTheValueByOneOfItsType) {
  auto choice = choice_of(TValue::From("text"));
  choice->Setvalue_as_boolean(true);
  EXPECT_TRUE(choice->Getchoice_value().IsType<bool>());
  EXPECT_TRUE(choice->Getvalue_as_boolean());
  // The write does not convert to the bool held before: the stored type changes to int64_t.
  choice->Setvalue_as_integer(-3);
  EXPECT_TRUE(choice->Getchoice_value().IsType<int64_t>());
  // The value is now text, and the unsigned read parses it.
  choice->Setvalue_as_string("5");
  EXPECT_EQ(choice->Getvalue_as_unsigned(), 5u);
}

TEST(OptionChoices, EnumerationListHasOneChoicePerValue) {
  auto list = new_option_choices("x");
  // The return value is the number of choices, and the type's name replaces the unit name "x".
  // Help texts are matched by position, so one text leaves the second and third choices with empty
  // help.
  EXPECT_EQ(list->init_enum(&type_info_of<ETestSpeed>(), {"the slowest"}), 3);
  EXPECT_EQ(list->Getunit_name(), "ETestSpeed");
  const auto choices = list->Getlist();
  ASSERT_EQ(choices.size(), 3u);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(choices[i]->Getchoice_order(), i);
    EXPECT_EQ(choices[i]->Getchoice_help(), i == 0 ? "the slowest" : "");
  }
  EXPECT_EQ(choices[1]->Getchoice_name(), "speed_normal");
  EXPECT_EQ(choices[1]->Getchoice_value().AsType<ETestSpeed>(), ETestSpeed::speed_normal);

  // A type that is not an enumeration gives -1, and the three earlier choices are removed as well.
  EXPECT_EQ(list->init_enum(&type_info_of<int32_t>(), {}), -1);
  EXPECT_TRUE(list->Getlist().empty());
}

TEST(OptionChoices, NameValueEntriesAndTheirHelp) {
  auto list = new_option_choices("letters");
  // An entry is split at "=" into name and caption; without one the name serves as both. The value
  // is the name, not the caption. Help without "=" is handed out by position.
  EXPECT_EQ(list->init_namevalue({"a=Alpha", "b"}, {"x", "y"}), 2);
  EXPECT_EQ(list->Getunit_name(), "letters");
  auto a = list->getchoice(0), b = list->getchoice(1);
  EXPECT_EQ(a->Getchoice_name(), "a");
  EXPECT_EQ(a->Getchoice_caption(), "Alpha");
  EXPECT_EQ(a->Getchoice_value().AsType<std::string>(), "a");
  EXPECT_EQ(b->Getchoice_name(), "b");
  EXPECT_EQ(b->Getchoice_caption(), "b");
  EXPECT_EQ(b->Getchoice_value().AsType<std::string>(), "b");
  EXPECT_EQ(a->Getchoice_help(), "x");
  EXPECT_EQ(b->Getchoice_help(), "y");

  // Help written as "name=text" goes to the choice of that name, so "b=Second" reaches b although
  // it is the first entry.
  list->init_namevalue({"a=Alpha", "b"}, {"b=Second"});
  EXPECT_EQ(list->getchoice(0)->Getchoice_help(), "");
  EXPECT_EQ(list->getchoice(1)->Getchoice_help(), "Second");

  // A help name that matches no choice raises instead of being dropped.
  EXPECT_EQ(raised<EAppSettingsException>([&] { list->init_namevalue({"a=Alpha", "b"}, {"c=Third"}); }),
            "unable to map \"c=Third\" to existing value name");
}

TEST(OptionChoices, NewChoicesSortingAndLookups) {
  auto list = new_option_choices("modes");
  // Without a value of its own, a new choice takes its name as the value.
  list->new_choice("fast", "");
  auto slow = list->new_choice_with_value("slow", TValue::From(int32_t(1)), "");
  EXPECT_EQ(slow->Getchoice_order(), 1);
  EXPECT_EQ(list->getchoice(0)->Getchoice_value().AsType<std::string>(), "fast");
  // With fast at order 5 and slow at 1, the plain sort below has to swap them.
  list->getchoice(0)->Setchoice_order(5);

  list->sort();
  EXPECT_EQ(names_of(*list), (std::vector<std::string>{"slow", "fast"}));
  // A sort on demand does not mark the list as sorted.
  EXPECT_FALSE(list->Getsorted());
  // The comparison returns a negative, zero or positive number like string compare, not a
  // less-than result.
  list->sort([](const auto& l, const auto& r) { return l->Getchoice_name().compare(r->Getchoice_name()); });
  EXPECT_EQ(names_of(*list), (std::vector<std::string>{"fast", "slow"}));

  std::shared_ptr<IOptionChoice> found;
  // The text "1" finds the int32_t value 1, so this lookup compares across types.
  EXPECT_TRUE(list->find_choice_by_value(TValue::From("1"), found));
  EXPECT_EQ(found, slow);
  EXPECT_FALSE(list->find_choice_by_name("SLOW", found));
  // Lookup by name respects case unless the third argument asks otherwise.
  EXPECT_TRUE(list->find_choice_by_name("SLOW", found, true));
  // A name may occur twice. The list is now fast, slow, slow, and the index of "slow" is 2, the
  // later one.
  list->new_choice("slow", "");
  EXPECT_EQ(list->choice_name_index("slow"), 2);
  EXPECT_EQ(list->choice_value_index("1"), 1);
  EXPECT_EQ(list->choice_id_index("none"), -1);

  int updates = 0;
  // With no handler set there is nothing to call, so the update reports false.
  EXPECT_FALSE(list->update_choices());
  list->Seton_choices_update([&](const std::shared_ptr<IOptionChoices>& sender) { updates += sender == list; });
  EXPECT_TRUE(list->update_choices());
  EXPECT_EQ(updates, 1);
}

TEST(OptionChoices, HelpFromAListEndedByANullEntry) {
  auto list = new_option_choices("x");
  list->init_enum(&type_info_of<ETestSpeed>(), {});
  // The null entry ends the help, so two texts are used and "never" is not reached.
  const char* const help[] = {"first", "second", nullptr, "never"};
  EXPECT_EQ(list->init_help(help), 2);
  EXPECT_EQ(list->getchoice(1)->Getchoice_help(), "second");
  EXPECT_EQ(list->getchoice(2)->Getchoice_help(), "");
}

TEST(OptionChoices, JsonFormSurvivesARoundTrip) {
  auto list = new_option_choices("mixed");
  // The list mixes text, integer, enumeration and record values, so the round trip covers several
  // stored types.
  list->init_namevalue({"a=Alpha", "b"}, {"help of a"});
  list->new_choice_with_value("count", TValue::From(int32_t(12)), "");
  list->new_choice_with_value("level", TValue::From(ETestSpeed::speed_fast), "");
  list->new_choice_with_value("entry", TValue::From(TSettingIdNumber{"libx265", 3, true}), "");
  list->getchoice(1)->Setchoice_locale("fr-FR");

  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  list->SaveToJson(json);
  // This is the choice "a", which has a caption but no locale. The locale key is written even so,
  // and the caption key is absent.
  nlohmann::ordered_json item = json["list"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : item.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"choice_name", "choice_help", "choice_order", "choice_locale", "value"}));
  EXPECT_EQ(json.begin().key(), "list");
  EXPECT_EQ(json["unit_name"], "mixed");

  auto back = new_option_choices("");
  // Going through dump and parse tests the text form, not just the object in memory.
  back->LoadFromJson(nlohmann::ordered_json::parse(json.dump()));
  EXPECT_EQ(back->Getunit_name(), "mixed");
  const auto before = list->Getlist(), after = back->Getlist();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i]->Getchoice_name(), before[i]->Getchoice_name());
    EXPECT_EQ(after[i]->Getchoice_help(), before[i]->Getchoice_help());
    EXPECT_EQ(after[i]->Getchoice_order(), before[i]->Getchoice_order());
    EXPECT_EQ(after[i]->Getchoice_locale(), before[i]->Getchoice_locale());
    EXPECT_TRUE(tvalue_equals(before[i]->Getchoice_value(), after[i]->Getchoice_value(), false)) << i;
  }
  EXPECT_EQ(after[0]->Getchoice_caption(), "a");  // captions are not kept

  auto broken = new_option_choice();
  EXPECT_EQ(raised<EAppSettingsException>([&] {
              // The name is read before the value is refused, so the choice keeps the name "n"
              // after the exception.
              broken->LoadFromJson(nlohmann::ordered_json::parse(R"({"choice_name":"n","value":{"tk":99}})"));
            }),
            "Invalid TValue storage");
  EXPECT_EQ(broken->Getchoice_name(), "n");
}

TEST(OptionChoicesPreset, LimitsAndDefaultsMatchedInABuiltList) {
  auto preset = new_option_choices_preset();
  // An empty value means no limit on that side, so just the maximum exists.
  preset->preset_limits(TValue(), TValue::From(int32_t(32)), {"at most 32"});
  std::shared_ptr<IOptionChoice> min, max;
  EXPECT_FALSE(preset->have_min(min));
  ASSERT_TRUE(preset->have_max(max));
  EXPECT_EQ(max->Getchoice_name(), "max");
  EXPECT_EQ(max->Getchoice_help(), "at most 32");

  // No list is bound yet, so the default stands by itself. Building the list then finds "b" at
  // index 1, makes that choice the default and gives it the help text.
  EXPECT_TRUE(preset->preset_default(TValue::From("b"), "the usual"));
  auto list = preset->build_choicelist("letters", {"a", "b"}, {});
  std::shared_ptr<IOptionChoice> def;
  ASSERT_TRUE(preset->have_def(def));
  EXPECT_EQ(def, list->getchoice(1));
  EXPECT_EQ(def->Getchoice_help(), "the usual");
  EXPECT_EQ(preset->choicelist_name(), "letters");
  // A bound list's choice becomes the default itself.
  EXPECT_FALSE(preset->preset_default(TValue::From("a"), ""));

  auto other = new_option_choices_preset();
  // "z" matches neither entry, so building the list appends a choice named "default" after a and
  // b.
  other->preset_default(TValue::From("z"), "");
  auto built = other->build_choicelist("letters", {"a", "b"}, {});
  EXPECT_EQ(names_of(*built), (std::vector<std::string>{"a", "b", "default"}));
}

TEST(OptionChoicesPreset, LocaleListFromTheLocales) {
  testing::TFakeLocalesScope scope;
  auto preset = new_option_choices_preset();
  // The default is matched against the choices' values, which are the languages' own names, and so
  // selects the second locale.
  preset->preset_default(TValue::From("Deutsch"), "");
  auto list = preset->build_localelist("langs", scope.locales());
  ASSERT_EQ(list->Getlist().size(), 2u);
  auto fr = list->getchoice(0);
  EXPECT_EQ(fr->Getchoice_name(), "fr-FR");
  EXPECT_EQ(fr->Getchoice_caption(), "fr-FR - français (France)");
  EXPECT_EQ(fr->Getchoice_value().AsType<std::string>(), "français");
  std::shared_ptr<ILocale> locale;
  ASSERT_TRUE(fr->have_locale(locale));
  EXPECT_EQ(locale, scope.locales()[0]);
  std::shared_ptr<IOptionChoice> def;
  ASSERT_TRUE(preset->have_def(def));
  EXPECT_EQ(def, list->getchoice(1));
}

TEST(OptionChoicesPreset, JsonFormReadsBackOwnAndSharedLists) {
  auto own = new_option_choices_preset();
  own->build_choicelist("letters", {"a=Alpha", "b"}, {});
  own->preset_default(TValue::From("b"), "");
  own->preset_limits(TValue::From("a"), TValue(), {});
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  own->SaveToJson(json);
  EXPECT_EQ(json["choice_name"], "letters");

  auto back = new_option_choices_preset();
  // No store is given, so the list has to come from the JSON itself.
  back->LoadFromJson(json, nullptr);
  std::shared_ptr<IOptionChoices> list;
  ASSERT_TRUE(back->have_choicelist(list));
  EXPECT_EQ(names_of(*list), (std::vector<std::string>{"a", "b"}));
  std::shared_ptr<IOptionChoice> def, min;
  ASSERT_TRUE(back->have_def(def));
  EXPECT_EQ(def->Getvalue_as_string(), "b");
  ASSERT_TRUE(back->have_min(min));
  EXPECT_EQ(min->Getvalue_as_string(), "a");

  // A preset bound to one of the store's lists names it, and is bound to it again.
  auto store = new_app_settings({});
  auto shared = store->choices_create("speeds");
  auto bound = new_option_choices_preset();
  // Passing false binds the preset to a list it does not own, and the JSON then holds the unit
  // name alone, without the entries.
  bound->set_choicelist(shared, false);
  json = nlohmann::ordered_json::object();
  bound->SaveToJson(json);
  EXPECT_EQ(json.dump(), R"({"unit_name":"speeds"})");
  auto again = new_option_choices_preset();
  // The name is resolved through the store, and the same list object must come back, not an equal
  // copy.
  again->LoadFromJson(json, store);
  ASSERT_TRUE(again->have_choicelist(list));
  EXPECT_EQ(list, shared);
  store->clear();
}

TEST(OptionChoicesPreset, APresetThatOwnsItsListEmptiesItWhenItGoes) {
  auto preset = new_option_choices_preset();
  auto list = preset->build_choicelist("letters", {"a", "b"}, {});
  // The test's own pointer keeps the list object alive after the preset goes, so the emptying can
  // be seen.
  preset.reset();
  EXPECT_TRUE(list->Getlist().empty());
}

}  // namespace
}  // namespace zuv
