/*
 * Checks a single locale item: its size, speed and duration texts, names, codes, flags, sort key,
 * templates and instance storage. loaded() creates an item from an identifier, an LCID and fixed
 * default locales, then loads it. Unit words are chosen at load, so a changed LCID affects them
 * only after a forced reload. Expected names are asked from ICU at run time, because their wording
 * depends on its data. Loading also reaches beyond the item, as it adds the language to the
 * process-wide table.
 */
#include <gtest/gtest.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

#include <cmath>

#include "core/text/iso639_core.h"

namespace zuv {
namespace {

// A loaded item; the user's locale is German unless said otherwise.
std::shared_ptr<ILocale> loaded(std::string_view id, int32_t lcid, TLocaleDefaultIds defaults = {"de_DE", "de_DE"}) {
  auto item = create_locale_item(id, lcid, defaults);
  EXPECT_TRUE(item->load(false));
  return item;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// ICU's name of `id`'s language and country in the language of `display`.
std::string icu_language(const char* id, const char* display) {
  // ICU fills the string it is given and returns a reference to it, so text must live until utf8()
  // has copied it.
  icu::UnicodeString text;
  return utf8(icu::Locale(id).getDisplayLanguage(icu::Locale(display), text));
}
std::string icu_country(const char* id, const char* display) {
  icu::UnicodeString text;
  return utf8(icu::Locale(id).getDisplayCountry(icu::Locale(display), text));
}

// Bytes step by 1024 and bits by 1000, and plain counts have no decimals. The unit is chosen
// before rounding: 1048575 bytes are just under 1024 kB and print as 1024.00kB, not as 1.00mB.
// Terabytes are the largest unit, so 2^50 bytes print as 1024.00tB.
TEST(LocaleItem, SizesAndSpeedsInEnglishWords) {
  const auto en = loaded("en_US", 0x0409);
  struct Case {
    uint64_t size;
    bool is_bit;
    const char* text;
  } const cases[] = {
      {1023, false, "1023B"},       {1024, false, "1.00kB"},          {1048575, false, "1024.00kB"},
      {1ULL << 20, false, "1.00mB"}, {1ULL << 50, false, "1024.00tB"}, {UINT64_MAX, false, "16777216.00tB"},
      {999, true, "999b"},          {1000, true, "1.00kb"},           {5000000, true, "5.00mb"},
      {999999999999ULL, true, "1000.00gb"}, {1000000000000ULL, true, "1.00tb"}, {0, true, "0b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(en->build_size_string(c.size, c.is_bit), c.text);
  }
  EXPECT_EQ(en->build_speed_string(1536, false), "1.50kB/s");
  EXPECT_EQ(en->build_speed_string(2500, true), "2.50kb/s");
}

// A larger unit starts only once at least one of the smaller unit is left beside it: 60 seconds
// stay 60s, 61 become 1m 1s, and a day needs 90000 seconds, 24 hours plus one. The smaller unit is
// rounded with carry, so 89999 seconds, which are 24h 59m 59s, print as 25h 0m.
TEST(LocaleItem, DurationsInEnglishLetters) {
  const auto en = loaded("en_US", 0x0409);
  struct Case {
    double seconds;
    const char* text;
  } const cases[] = {
      {60.4, "60s"},           {60.6, "61s"},          {60.5, "60s"},  // halves go to the even number
      {61, "1m 1s"},           {3659, "60m 59s"},      {3660, "1h 1m"},
      {89999, "25h 0m"},       {90000, "1d 1h"},       {31622399, "366d 0h"},
      {31622400, "1y 1d"},     {-5, "-5s"},            {0, "0s"},
      {86400.0 * 365 * 70000, "70000y 0d"},  // more years than 16 bits hold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(en->build_duration_string(c.seconds), c.text);
  }
  // NaN has no sensible duration; the check only asks for some text to come back.
  EXPECT_FALSE(en->build_duration_string(std::nan("")).empty());
}

// When no row fits, the function returns false but still fills in the English row, 1033 or $0409.
// That happens to $0816 as well, although it is Portuguese.
TEST(LocaleItem, UnitWordsFollowTheLcid) {
  struct Case {
    int32_t lcid;
    bool found;
    int32_t row;
    const char* second;   // singular word of seconds
    const char* kilobyte;
  } const cases[] = {
      {0x0409, true, 0x0409, "second", "kB"},   {0x040C, true, 0x040C, "seconde", "ko"},
      {0x0C0A, true, 0x040A, "segundo", "kB"},  // bit 10 kept: $0C0A finds the $040A row
      {0x0809, false, 1033, "second", "kB"},    {0x0816, false, 1033, "second", "kB"},
      {0x0419, true, 0x0419, "секунда", "кб"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcid);
    TLocaleDataStrings words;
    EXPECT_EQ(find_locale_data_strings(c.lcid, words), c.found);
    EXPECT_EQ(words.lcid, c.row);
    EXPECT_EQ(words.durations_one[dt_sec], c.second);
    EXPECT_EQ(words.size_bytes[cst_kilo], c.kilobyte);
  }
  // The identifier is empty here, so the Spanish words can only come from the LCID.
  const auto spanish = loaded("", 0x0C0A);
  EXPECT_EQ(spanish->duration_word(dt_year, false), "año");
  EXPECT_EQ(spanish->duration_char(dt_year), u'a');
  const auto british = loaded("en_GB", 0x0809);
  // British English has no row of its own and uses the English fallback.
  EXPECT_EQ(british->build_size_string(2048, false), "2.00kB");

  const auto french = loaded("fr_FR", 0x040C);
  // The speed text combines the localised unit with the same number format as in English: 1536 /
  // 1024 = 1.50.
  EXPECT_EQ(french->build_speed_string(1536, false), "1.50ko/s");
  EXPECT_EQ(french->data_string(intldata_kilobyte_per_second_code), "ko/s");
  EXPECT_EQ(french->build_duration_string(90000), "1j 1h");
}

// An empty identifier together with LCID 0 makes the undefined locale. It has fixed names and
// codes and English unit words, but no day names.
TEST(LocaleItem, UndefinedLocale) {
  const auto undefined = loaded("", 0);
  EXPECT_EQ(undefined->lang_eng(), "Undefined");
  EXPECT_EQ(undefined->display_loc(), "No language or country set");
  EXPECT_EQ(undefined->iso639_1_lang_code(), "un");
  EXPECT_EQ(undefined->iso639_2_lang_code(), "und");
  EXPECT_EQ(undefined->iso3166_country_code(), "UN");
  EXPECT_EQ(undefined->lang_flag_id(), "un");
  EXPECT_EQ(undefined->sort_id(), 1);
  EXPECT_EQ(undefined->build_size_string(1024, false), "1.00kB");
  EXPECT_FALSE(undefined->user_default());
  EXPECT_EQ(undefined->Getday_name_long(0), "");
  EXPECT_EQ(undefined->flags(), set_of<ELocaleFlags>(lf_updated));
}

TEST(LocaleItem, LocaleWithoutLcidKeepsItsOwnNames) {
  // ICU lists "ia" (Interlingua) without a Windows LCID: it is no undefined locale.
  const auto ia = loaded("ia", 0);
  EXPECT_EQ(ia->iso639_1_lang_code(), "ia");
  EXPECT_EQ(ia->lang_eng(), icu_language("ia", "en_US"));
  // Sort key 1 is that of the undefined locale.
  EXPECT_NE(ia->sort_id(), 1);
}

TEST(LocaleItem, NamesComeFromIcuInThreeLanguages) {
  const auto fr = loaded("fr_FR", 0x040C);
  EXPECT_EQ(fr->iso639_1_lang_code(), "fr");
  // ICU supplies no three-letter code here, so it stays empty.
  EXPECT_EQ(fr->iso639_2_lang_code(), "");
  EXPECT_EQ(fr->iso3166_country_code(), "FR");
  EXPECT_EQ(fr->lang_eng(), icu_language("fr_FR", "en_US"));
  EXPECT_EQ(fr->country_eng(), icu_country("fr_FR", "en_US"));
  EXPECT_EQ(fr->display_eng(), fr->lang_eng() + " (" + fr->country_eng() + ")");
  EXPECT_EQ(fr->lang_loc(), icu_language("fr_FR", "fr_FR"));
  EXPECT_EQ(fr->display_loc(), fr->lang_loc() + " (" + icu_country("fr_FR", "fr_FR") + ")");
  EXPECT_EQ(fr->lang_usr(), icu_language("fr_FR", "de_DE"));
  EXPECT_EQ(fr->display_usr(), fr->lang_usr() + " (" + icu_country("fr_FR", "de_DE") + ")");
  // Shows that the name for the German user is not just a copy of the English one.
  EXPECT_NE(fr->lang_usr(), fr->lang_eng());

  // The script is no part of the names, and ICU's identifier stays as it is.
  const auto zh = loaded("zh_Hans_CN", 0x0804);
  EXPECT_EQ(zh->platform_langid(), "zh_Hans_CN");
  // Only the separator before the region becomes a dash; the one before the script stays an
  // underscore.
  EXPECT_EQ(zh->language_code(), "zh_Hans-CN");
  // ICU is asked about zh and zh_CN, without the script, because its names for zh_Hans_CN could
  // mention it.
  EXPECT_EQ(zh->display_loc(), icu_language("zh", "zh_Hans_CN") + " (" + icu_country("zh_CN", "zh_Hans_CN") + ")");

  // Without a country: the language alone, and the country of the language's LCID.
  const auto en = loaded("en", 0x0009);
  EXPECT_EQ(en->country_eng(), "");
  EXPECT_EQ(en->display_eng(), en->lang_eng());
  EXPECT_EQ(en->iso3166_country_code(), "US");
  EXPECT_TRUE(en->lang_only());
  EXPECT_EQ(en->language_code(), "en");
  // The last entries of the country table.
  EXPECT_EQ(loaded("gd", 0x0091)->iso3166_country_code(), "GB");
  EXPECT_EQ(loaded("ckb", 0x0092)->iso3166_country_code(), "IQ");

  // An item of an LCID alone takes ICU's identifier.
  const auto by_lcid = loaded("", 0x040C);
  EXPECT_EQ(by_lcid->platform_langid(), "fr_FR");
  EXPECT_EQ(by_lcid->lang_eng(), fr->lang_eng());
}

// Unlike the undefined locale, an LCID unknown to ICU leaves the language name empty. The country
// code and the flag fall back to UN and un, the unit words to English.
TEST(LocaleItem, LcidWithoutIcuLocaleStillGetsCountryFlagAndWords) {
  const auto item = loaded("", 0x0ABC);
  EXPECT_EQ(item->platform_langid(), "");
  EXPECT_EQ(item->lang_eng(), "");
  EXPECT_EQ(item->iso3166_country_code(), "UN");
  EXPECT_EQ(item->lang_flag_id(), "un");
  EXPECT_EQ(item->duration_word(dt_sec, true), "seconds");
  EXPECT_FALSE(item->user_default());
}

// For listed languages the key is a language rank times 256 plus a regional rank times 65536:
// fr_FR is 256, zh_Hans_CN is 8 * 256 = 2048, and zh_Hant_TW is 2048 + 65536 = 67584. So the main
// variants of all these languages come before the second ones. sw_KE gets $FF0000 and sorts far
// behind them.
TEST(LocaleItem, SortKeys) {
  struct Case {
    const char* id;
    int32_t lcid;
    const char* user;
    int32_t key;
  } const cases[] = {
      {"en_US", 0x0409, "de_DE", 0},         {"en_US", 0x0409, "en_US", 255},
      {"fr_FR", 0x040C, "de_DE", 256},       {"en_GB", 0x0809, "de_DE", 65536},
      {"zh_Hans_CN", 0x0804, "de_DE", 2048}, {"zh_Hant_TW", 0x0404, "de_DE", 67584},
      {"sw_KE", 0x0441, "de_DE", 0xFF0000},  {"ar_001", 0x1000, "de_DE", 9 * 256 + 2 * 65536 + 0xFE0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " for " + c.user);
    const auto item = loaded(c.id, c.lcid, {c.user, "fr_FR"});
    EXPECT_EQ(item->sort_id(), c.key);
    // The conversion to std::string makes this a comparison of text and not of pointers.
    EXPECT_EQ(item->user_default(), std::string(c.id) == c.user);
    EXPECT_EQ(item->system_default(), std::string(c.id) == "fr_FR");
  }
}

TEST(LocaleItem, ForcedReloadKeepsTheFirstSortKey) {
  const auto item = loaded("en_US", 0x0409);
  // Changes only the number. The words chosen at the first load stay until load(true) reads them
  // anew, which is why the size text changes from kB to ko below.
  ASSERT_TRUE(set_locale_item_lcid(item, 0x040C));
  EXPECT_TRUE(item->load(false));  // loaded already: nothing changes
  EXPECT_EQ(item->build_size_string(2048, false), "2.00kB");
  EXPECT_TRUE(item->load(true));
  EXPECT_EQ(item->build_size_string(2048, false), "2.00ko");
  // A fresh item with $040C would have another key; the one from the first load is kept, so a
  // reload does not move the item in a sorted list.
  EXPECT_EQ(item->sort_id(), 0);
  EXPECT_EQ(item->windows_lcid(), 0x040C);
}

TEST(LocaleItem, TemplatesAndLcidMatches) {
  const auto en = loaded("en_US", 0x0409);
  // The LCID is written in hexadecimal with four digits, and lcode uses a dash.
  EXPECT_EQ(en->locale_format("{lcode} ({lcid})"), "en-US ($0409)");
  // Text in braces that is no known placeholder stays as it is, braces included.
  EXPECT_EQ(en->locale_format("plain {text} stays"), "plain {text} stays");
  // No converter is installed at this point, so the placeholder turns into empty text.
  EXPECT_EQ(en->locale_format("{country_emoji}"), "");
  EXPECT_EQ(en->locale_format("{iso639-1}/{iso3166}/{sort_order}/{codepage}/{display_eng}"),
            "en/US/0/0/" + en->display_eng());
  EXPECT_EQ(loaded("", 0x1A2B)->locale_format("{lcid}"), "$1A2B");

  // A loose match compares the primary language in the low ten bits: $0409 and $0809 both give 9,
  // while $040C gives 12.
  struct Case {
    int32_t lcid;
    bool exact;
    bool match;
  } const cases[] = {
      {0x0409, true, true}, {0x0809, true, false}, {0x0809, false, true}, {0x040C, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(en->lcid_match(c.lcid, c.exact), c.match) << c.lcid << " " << c.exact;
}

// Answers flags made of the code.
class TTestEmojis : public IEmojiConverter {
public:
  // The brackets let the test see exactly which code the item passes on, here fr in lower case.
  bool country_emoji(std::string_view code, std::string& text) override {
    text = "<" + std::string(code) + ">";
    return true;
  }
};

TEST(LocaleItem, CountryEmojiAsksTheInstalledConverter) {
  const auto fr = loaded("fr_FR", 0x040C);
  EXPECT_EQ(fr->country_emoji(), "");
  set_emoji_converter(std::make_shared<TTestEmojis>());
  EXPECT_EQ(fr->country_emoji(), "<fr>");
  EXPECT_EQ(fr->locale_format("{country_emoji} {lcode}"), "<fr> fr-FR");
  // The converter is shared by all items, so it must be removed again; TemplatesAndLcidMatches
  // relies on there being none.
  set_emoji_converter(nullptr);
}

TEST(LocaleItem, DayAndMonthNamesComeFromIcu) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::DateFormatSymbols symbols(icu::Locale("fr_FR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  int32_t n = 0;
  // ICU numbers the weekdays from 1 and leaves entry 0 unused, while the item counts from 0. Day 0
  // is therefore entry 1, and day 6 is entry 7.
  const icu::UnicodeString* days = symbols.getWeekdays(n);  // [1] is Sunday
  const icu::UnicodeString* short_days = symbols.getShortWeekdays(n);
  const icu::UnicodeString* months = symbols.getMonths(n);
  const icu::UnicodeString* short_months = symbols.getShortMonths(n);

  const auto fr = loaded("fr_FR", 0x040C);
  EXPECT_EQ(fr->Getday_name_long(0), utf8(days[1]));
  EXPECT_EQ(fr->Getday_name_long(6), utf8(days[7]));
  // The day number wraps at seven: 8 becomes 1, which is Monday, ICU's entry 2.
  EXPECT_EQ(fr->Getday_name_long(8), utf8(days[2]));
  EXPECT_EQ(fr->Getday_name_short(1), utf8(short_days[2]));
  // Months start at 0 on both sides and need no shift.
  EXPECT_EQ(fr->Getmonth_name_long(0), utf8(months[0]));
  EXPECT_EQ(fr->Getmonth_name_short(11), utf8(short_months[11]));

  // The weekday items run Monday to Sunday.
  EXPECT_EQ(fr->data_string(intldata_monday_long), utf8(days[2]));
  EXPECT_EQ(fr->data_string(intldata_saturday_long), utf8(days[7]));
  EXPECT_EQ(fr->data_string(intldata_sunday_long), utf8(days[1]));
  EXPECT_EQ(fr->data_string(intldata_monday_short), utf8(short_days[2]));
  EXPECT_EQ(fr->data_string(intldata_sunday_short), utf8(short_days[1]));
  EXPECT_EQ(fr->data_string(intldata_january_long), utf8(months[0]));
  EXPECT_EQ(fr->data_string(intldata_december_short), utf8(short_months[11]));
}

TEST(LocaleItem, DataItems) {
  const auto en = loaded("en_US", 0x0409);
  // The LCID item is decimal, 1033, where the template writes $0409. The value 91, given by a
  // cast, must yield empty text and not an error.
  struct Case {
    EInternationalData item;
    std::string text;
  } const cases[] = {
      {intldata_lcid, "1033"},
      {intldata_lang_code, "en-US"},
      {intldata_iso3166, "US"},
      {intldata_lang_english, en->lang_eng()},
      {intldata_country_localised, en->country_loc()},
      {intldata_second_charcode, "s"},
      {intldata_minutes, "minutes"},
      {intldata_month_charcode, "M"},
      {intldata_year, "year"},
      {intldata_bit_code, "b"},
      {intldata_gigabyte_code, "gB"},
      {intldata_terabit_per_second_code, "tb/s"},
      {intldata_petabyte_per_second_code, "pB/s"},
      {static_cast<EInternationalData>(91), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(en->data_string(c.item), c.text) << static_cast<int>(c.item);
}

TEST(LocaleItem, FlagIds) {
  // Some languages have a flag of their own that replaces the country's: Basque does not show the
  // flag of Spain.
  EXPECT_EQ(loaded("eu_ES", 0x042D)->lang_flag_id(), "basque");
  EXPECT_EQ(loaded("ta_IN", 0x0449)->lang_flag_id(), "tamil_nadu");
  const auto fr = loaded("fr_FR", 0x040C);
  EXPECT_EQ(fr->lang_flag_id(), "fr");
  EXPECT_EQ(fr->country_flag_id(), "fr-FR");
  // An empty argument leaves the flag as it was, so each of the two can be set without touching
  // the other.
  fr->set_flags_id("", "");
  EXPECT_EQ(fr->lang_flag_id(), "fr");
  fr->set_flags_id("breizh", "");
  EXPECT_EQ(fr->country_flag_id(), "breizh");
  EXPECT_EQ(fr->lang_flag_id(), "fr");
}

TEST(LocaleItem, PhpTableItem) {
  const auto en = loaded("en_US", 0x0409);
  // The apostrophe checks the escaping, as the value ends up inside a single-quoted PHP string.
  en->set_flags_id("it's", "");
  // The argument is the number of blanks before the inner lines; the first and the last line are
  // not indented.
  const auto lines = en->BuildPhpTableItem(2);
  // BuildPhpTable relies on this count and adds a blank line after each item.
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[0], "'en-US' => array (");
  EXPECT_EQ(lines[1], "  'lcid'          => 1033,");
  EXPECT_EQ(lines[2], "  'lang_code'     => 'en-US',");
  EXPECT_EQ(lines[17], "  'country_flag'  => 'it\\'s',");
  EXPECT_EQ(lines[20], "  'loc_native'    => 372900,");
  // The same number as L2 in the English row of the built-in language table.
  EXPECT_EQ(lines[21], "  'loc_second'    => 1080000,");
  EXPECT_EQ(lines[22], "),");
  // en_GB shares the language of en_US but gets 0, so this figure does not depend on the language
  // alone.
  EXPECT_EQ(loaded("en_GB", 0x0809)->BuildPhpTableItem(0)[20], "'loc_native'    => 0,");
}

TEST(LocaleItem, KeepsOneInstancePerClass) {
  const auto item = loaded("fr_FR", 0x040C);
  // The storage is a second interface of the same object, reached by a cast from the locale.
  const auto storage = std::dynamic_pointer_cast<IInstanceStorage>(item);
  ASSERT_NE(storage, nullptr);
  TInstanceRef found;
  EXPECT_FALSE(storage->find_instance(typeid(int), found));
  // Removing what is not there reports false and does not raise.
  EXPECT_FALSE(storage->remove_instance(typeid(int)));

  std::vector<EStorageOperation> events;
  auto notif = [&](EStorageOperation op, const TInstanceRef&, const TInstanceRef&) { events.push_back(op); };
  storage->add_instance(typeid(int), std::make_shared<int>(1), notif);
  // A second instance under the same type takes the place of the first, and the callback is told
  // op_replace instead of op_add.
  storage->add_instance(typeid(int), std::make_shared<int>(2), notif);
  ASSERT_TRUE(storage->find_instance(typeid(int), found));
  // The stored reference does not know its type, so the cast must name the type used as the key.
  EXPECT_EQ(*std::static_pointer_cast<int>(found), 2);
  EXPECT_EQ(events, (std::vector<EStorageOperation>{op_add, op_replace}));
  EXPECT_TRUE(storage->remove_instance(typeid(int)));
  EXPECT_FALSE(storage->find_instance(typeid(int), found));
}

TEST(LocaleItem, LoadingAddsTheLanguageToTheTable) {
  // The item itself is dropped at once; only its effect on the shared table matters here.
  loaded("ja_JP", 0x0411);
  const auto table = iso639_dictionary();
  EXPECT_EQ(table->win_codepage("ja"), 0);
  // The added entry has no three-letter code, so jpn still leads to the built-in row with its code
  // page.
  EXPECT_EQ(table->win_codepage("jpn"), 932);
}

}  // namespace
}  // namespace zuv
