/*
 * Exercises the locale database against the ICU data at hand: lookup, LCID numbering, sorting, the
 * PHP table and the choice of default locales. Tests of lookup and order use loaded_database()
 * with fixed defaults, so the machine's own locale plays no part. Many expected values are asked
 * from ICU or from the database, because ICU's list can change. Other tests use the process-wide
 * instance: set_international(nullptr) drops it, and the next international() call builds a new
 * one from the environment.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <thread>

#include "core/text/international.h"
#include "core/text/iso639_core.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using TLocales = std::vector<std::shared_ptr<ILocale>>;

// Every ICU locale; the user speaks German, the system French.
std::shared_ptr<IInternational> loaded_database(TLocaleDefaultIds defaults = {"de_DE", "fr_FR"}) {
  auto database = create_international(defaults);
  // An ASSERT macro cannot be used here, since it needs a function returning void.
  EXPECT_TRUE(database->load_dynamic());
  return database;
}

// Gives a missing locale a printable name, so that two missing ones compare equal and a failure
// stays readable.
std::string id_of(const std::shared_ptr<ILocale>& locale) { return locale ? locale->platform_langid() : "<none>"; }

// Returns the first match in list order, or null. It serves as the reference for find(), whose
// searches by code must yield the earliest locale.
template <class Predicate>
std::shared_ptr<ILocale> first_of(const TLocales& locales, Predicate predicate) {
  for (const auto& locale : locales)
    if (predicate(*locale)) return locale;
  return nullptr;
}

TEST(LocaleDatabase, HoldsEveryIcuLocale) {
  const auto db = loaded_database();
  int32_t count = 0;
  icu::Locale::getAvailableLocales(count);
  EXPECT_EQ(db->count(), count);
  EXPECT_EQ(db->AsArray().size(), static_cast<size_t>(count));
  // The database keeps ICU's own order.
  EXPECT_EQ(id_of(db->AsArray().front()), icu::Locale::getAvailableLocales(count)[0].getName());
  EXPECT_EQ(id_of(db->user_default()), "de_DE");
  EXPECT_EQ(id_of(db->system_default()), "fr_FR");
  EXPECT_TRUE(db->user_default()->user_default());
  EXPECT_EQ(db->Getlocales(0x040C), db->system_default());
  // An LCID that belongs to no locale is answered with the undefined locale, not with null;
  // ComparersOrderLocales gets hold of that locale this way.
  EXPECT_EQ(db->Getlocales(0x7FFF0)->lang_eng(), "Undefined");
  // Loading again into a filled database must succeed as well.
  EXPECT_TRUE(db->load(true));
}

TEST(LocaleDatabase, FindsByFreeText) {
  const auto db = loaded_database();
  const TLocales all = db->AsArray();
  const auto fr_FR = db->Getlocales(0x040C);
  icu::UnicodeString text;
  std::string france;
  icu::Locale("fr_FR").getDisplayCountry(icu::Locale("en_US"), text).toUTF8String(france);
  // The loop runs to the end without a break, so the last locale of France remains. A search by
  // English country name yields the last match, unlike the searches by code.
  std::shared_ptr<ILocale> last_of_france;
  for (const auto& locale : all)
    if (locale->country_eng() == france) last_of_france = locale;
  // If both were the same locale, the france row could not tell a last match from fr_FR.
  ASSERT_NE(last_of_france, fr_FR);

  const auto c = [](auto... values) { return set_of<EIntlSearchCriterias>(values...); };
  const EIntlSearchCriterias names = c(sc_iso639_1, sc_iso639_2, sc_lang_eng, sc_lang_usr, sc_lang_loc);
  // The text is trimmed, and without sc_strict case and dash do not matter: fr-fr finds fr_FR, but
  // nothing in a strict search. 1036 is $040C in decimal, and 0 as an LCID means the user's
  // locale.
  struct Case {
    const char* text;
    EIntlSearchCriterias criteria;
    std::shared_ptr<ILocale> expected;  // nullptr: nothing found
  } const cases[] = {
      {"user", c(sc_iso3166), db->user_default()},
      {" System ", c(sc_lcid), db->system_default()},
      {"fr", c(sc_iso639_1), first_of(all, [](ILocale& l) { return l.iso639_1_lang_code() == "fr"; })},
      {"FR", c(sc_iso3166), first_of(all, [](ILocale& l) { return l.iso3166_country_code() == "FR"; })},
      {"fr_FR", c(sc_lang_code), fr_FR},
      {"fr-fr", c(sc_lang_code), fr_FR},
      {"fr-fr", c(sc_lang_code, sc_strict), nullptr},
      {"zh_CN", c(sc_lang_code), db->Getlocales(0x0804)},
      {"English (United States)", 0, db->Getlocales(0x0009)},
      {"en-US", names, nullptr},
      {"france", c(sc_country_eng), last_of_france},
      {"1036", c(sc_lcid), fr_FR},
      {"0", c(sc_lcid), db->user_default()},
      {"(eng)", c(sc_iso639_2), nullptr},  // ICU's locales carry no three-letter code
      {"xx-YY", c(sc_lang_code), nullptr},
      {"", 0, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " / " + std::to_string(k.criteria));
    std::shared_ptr<ILocale> found = db->Getlocales(0x0409);
    EXPECT_EQ(db->find(k.text, found, k.criteria), k.expected != nullptr);
    EXPECT_EQ(id_of(found), id_of(k.expected));
  }
  // ICU's identifiers hold the script, so the zh_CN row above reached a locale whose identifier is
  // spelled differently.
  EXPECT_EQ(id_of(db->Getlocales(0x0804)), "zh_Hans_CN");
  EXPECT_EQ(id_of(db->Getlocales(0x0009)), "en");
}

TEST(LocaleDatabase, FindsByLcidAndIdentifier) {
  const auto db = loaded_database();
  std::shared_ptr<ILocale> found;
  // LCID 0 answers with the user's locale even when an exact match is asked for.
  ASSERT_TRUE(db->find_lcid(0, found, true));
  EXPECT_EQ(found, db->user_default());
  ASSERT_TRUE(db->find_lcid(0x0409, found, true));
  EXPECT_EQ(id_of(found), "en_US");
  ASSERT_TRUE(db->find_lcid(0x0809, found, false));
  EXPECT_EQ(id_of(found), "en_GB");
  // The low ten bits of $7FFFFC09 are 9, the language English, but no locale has the whole number.
  // The exact search fails and must set the result to null.
  EXPECT_FALSE(db->find_lcid(0x7FFFFC09, found, true));
  EXPECT_EQ(found, nullptr);
  ASSERT_TRUE(db->find_lcid(0x7FFFFC09, found, false));  // the language-only locale of the language
  EXPECT_EQ(id_of(found), "en");

  // Keys without a script are resolved by region, CN to the simplified and TW to the traditional
  // script. The first seven characters of the identifier are just long enough to show which one
  // was chosen.
  for (const char* key : {"zh_Hans_CN", "zh_Hans-CN", "zh_CN", "zh-CN", "zh_TW", "zh-TW"}) {
    ASSERT_TRUE(db->find_lang(key, found)) << key;
    EXPECT_EQ(found->platform_langid().substr(0, 7), std::string(key).find("TW") == std::string::npos ? "zh_Hans" : "zh_Hant");
  }
  ASSERT_TRUE(db->find_lang("user", found));
  EXPECT_EQ(found, db->user_default());
  // Unlike find(), this lookup heeds case.
  EXPECT_FALSE(db->find_lang("fr_fr", found));
}

TEST(LocaleDatabase, RenumbersLocalesThatShareAnLcid) {
  const auto db = loaded_database();
  // ICU gives $0409 to en_US and to five other English locales listed before it.
  std::vector<std::string> sharing;
  for (const auto& locale : db->AsArray()) {
    // ICU's own number is asked for here, not the database's, which picks out all locales that
    // claimed $0409 before renumbering.
    if (uloc_getLCID(locale->platform_langid().c_str()) != 0x0409) continue;
    sharing.push_back(locale->platform_langid());
    if (locale->platform_langid() == "en_US")
      EXPECT_EQ(locale->windows_lcid(), 0x0409);
    else
      EXPECT_GE(locale->windows_lcid(), 0x1000) << locale->platform_langid();
  }
  // With en_US as the only claimant, the renumbering would not have been tested at all.
  EXPECT_GT(sharing.size(), 1u);
}

// A made-up LCID keeps the primary language in its low ten bits and counts upwards from $1000 in
// steps of $400: en_001 gets $1000 + 9 = $1009, en_150 gets $1409. A locale with LCID 0 has no
// language part and starts at $1000 itself. The rows share one database and build on each other,
// so their order matters. For zh, $7804 reduces to its low ten bits, 4.
TEST(LocaleDatabase, MadeUpLcids) {
  const auto db = create_international({"de_DE", "fr_FR"});
  EXPECT_EQ(db->count(), 0);
  struct Case {
    const char* id;
    int32_t lcid;
    bool added;
    const char* check;  // the locale whose LCID follows
    int32_t expected;
  } const cases[] = {
      {"en_001", 0x0009, true, "en_001", 0x1009},  // a region without an LCID of its own
      {"en_150", 0x0009, true, "en_150", 0x1409},
      {"agq_CM", 0, true, "agq_CM", 0x1000},
      {"ak_GH", 0, true, "ak_GH", 0x1400},
      {"en_AS", 0x0409, true, "en_AS", 0x0409},
      {"en_US", 0x0409, true, "en_AS", 0x1809},  // the earlier one gives way...
      {"en_US", 0x0409, false, "en_US", 0x0409},
      {"en_GU", 0x0409, true, "en_GU", 0x2009},  // ...but en_US keeps its LCID
      {"zh", 0x7804, true, "zh", 0x0004},  // no region: the primary language only
      {" fr_FR ", 0x040C, true, "fr_FR", 0x040C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(db->add_locale(c.id, c.lcid), c.added);
    std::shared_ptr<ILocale> found;
    // Looks up the locale named in check, which in the first en_US row is en_AS, the one pushed
    // off $0409.
    ASSERT_TRUE(db->find_lang(c.check, found));
    EXPECT_EQ(found->windows_lcid(), c.expected);
  }
  // fr_FR became the system default when it was added, while de_DE was never added and leaves the
  // user default null.
  EXPECT_EQ(id_of(db->system_default()), "fr_FR");
  EXPECT_EQ(db->user_default(), nullptr);

  // The low ten bits of $0C07 are 7, which becomes the LCID of the new locale.
  EXPECT_TRUE(db->add_winlcid(0x0C07));  // German: the language-only locale
  std::shared_ptr<ILocale> de;
  ASSERT_TRUE(db->find_lang("de", de));
  EXPECT_EQ(de->windows_lcid(), 0x0007);
  // German is present by now, so a second German LCID adds nothing.
  EXPECT_FALSE(db->add_winlcid(0x0407));
  // Nine of the ten rows added a locale, and German makes ten; en_AS was renumbered, not removed.
  EXPECT_EQ(db->count(), 10);
}

TEST(LocaleDatabase, SortedLists) {
  const auto db = loaded_database();
  // The limit 2047 is $07FF, so $0809 is out, while $0804 and $0816 are kept despite being above
  // it.
  const TLocales sorted = db->sorted_array(2047, true);
  ASSERT_GE(sorted.size(), 3u);
  EXPECT_EQ(id_of(sorted[0]), "en");
  EXPECT_EQ(id_of(sorted[1]), "en_US");
  // With a German user en_US has sort key 0 and the undefined locale 1, hence this order.
  EXPECT_EQ(sorted[2]->lang_eng(), "Undefined");
  const Tlocalesortid_comparer comparer;
  // Comparing i + 1 with the size avoids the unsigned wrap that size() - 1 would have on an empty
  // list.
  for (size_t i = 0; i + 1 < sorted.size(); ++i) EXPECT_LE(comparer.Compare(sorted[i], sorted[i + 1]), 0) << i;
  for (const auto& locale : sorted) {
    const int32_t lcid = locale->windows_lcid();
    EXPECT_TRUE(lcid <= 2047 || lcid == 0x0804 || lcid == 0x0816) << id_of(locale);
  }

  // From $404 on, Chinese (Simplified) and Portuguese (Portugal) stay whatever the limit.
  const TLocales short_list = db->sorted_array(0x0404, false);
  EXPECT_TRUE(std::any_of(short_list.begin(), short_list.end(), [](auto& l) { return l->windows_lcid() == 0x0804; }));
  EXPECT_TRUE(std::any_of(short_list.begin(), short_list.end(), [](auto& l) { return l->windows_lcid() == 0x0816; }));
  EXPECT_FALSE(std::any_of(short_list.begin(), short_list.end(), [](auto& l) { return l->windows_lcid() == 0x0809; }));
  // One below $0404 the two exceptions no longer apply, and the limit holds for every locale.
  for (const auto& locale : db->sorted_array(0x0403, false)) EXPECT_LE(locale->windows_lcid(), 0x0403);
  // A limit of 0 means no limit.
  EXPECT_EQ(db->sorted_array(0, false).size(), static_cast<size_t>(db->count()));

  const TLocales all = db->select_locales(select_all, false);
  // Without the flag the list is short by exactly one locale, the first of the database.
  EXPECT_EQ(all.size(), static_cast<size_t>(db->count()) - 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), db->AsArray().front()), 0);
  EXPECT_EQ(db->select_locales(select_all, true).size(), static_cast<size_t>(db->count()));
  const TLocales languages = db->select_locales(select_distinct_lang, false);
  EXPECT_FALSE(languages.empty());
  // This selection holds locales without a region only, and of these only the ones with an LCID.
  for (const auto& locale : languages) EXPECT_TRUE(locale->lang_only() && locale->have_lcid()) << id_of(locale);
  EXPECT_EQ(id_of(languages.front()), "en");

  // en_US sorts at 255 when it is the user's locale.
  const auto american = loaded_database({"en_US", "en_US"});
  const TLocales american_sorted = american->sorted_array(2047, true);
  EXPECT_EQ(id_of(american_sorted[0]), "en");
  // Key 1 of the undefined locale now comes before the 255 of en_US.
  EXPECT_EQ(american_sorted[1]->lang_eng(), "Undefined");
}

TEST(LocaleDatabase, ComparersOrderLocales) {
  const auto db = loaded_database();
  std::shared_ptr<ILocale> en_US, fr_FR, de_CH, es_US, undefined = db->Getlocales(0x7FFF0);
  ASSERT_TRUE(db->find_lang("en_US", en_US));
  ASSERT_TRUE(db->find_lang("fr_FR", fr_FR));
  ASSERT_TRUE(db->find_lang("de_CH", de_CH));
  ASSERT_TRUE(db->find_lang("es_US", es_US));
  // The results are compared as exact values, so a comparer must return -1, 0 or 1 and not just
  // any number of the right sign. The country order follows a list, not the alphabet: US comes
  // before FR.
  struct Case {
    std::shared_ptr<ILocale> left, right;
    int32_t by_sort_id, by_lcid, by_country;
  } const cases[] = {
      {en_US, fr_FR, -1, -1, -1},
      {fr_FR, en_US, 1, 1, 1},
      {de_CH, en_US, 1, 1, -1},  // a country outside the list comes first
      {en_US, es_US, -1, -1, -1},  // the same country: by LCID
      {undefined, en_US, 1, -1, -1},  // sort key 1 against 0
      {fr_FR, fr_FR, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(id_of(c.left) + " / " + id_of(c.right));
    EXPECT_EQ(Tlocalesortid_comparer().Compare(c.left, c.right), c.by_sort_id);
    EXPECT_EQ(Tlocalelcid_comparer().Compare(c.left, c.right), c.by_lcid);
    EXPECT_EQ(Tlocalecountry_comparer().Compare(c.left, c.right), c.by_country);
  }
}

TEST(LocaleDatabase, PhpTable) {
  const auto db = loaded_database();
  const std::string php = db->BuildPhpTable();
  ASSERT_TRUE(php.starts_with("$intl_table = array(\n    'en' => array (\n        'lcid'          => 9,\n"));
  EXPECT_TRUE(php.ends_with("    ),\n\n);"));
  const size_t lines = static_cast<size_t>(std::count(php.begin(), php.end(), '\n'));
  // One opening line, then 24 line breaks for each locale: the 23 lines of its item and a blank
  // one. The closing bracket ends without a line break and is not counted.
  EXPECT_EQ(lines, 1 + db->sorted_array(2047, false).size() * 24);
}

// A script is added where ICU's identifier has one; an unknown language or region and an empty
// text come back unchanged.
TEST(LocaleDatabase, IcuFormsOfIdentifiers) {
  struct Case {
    const char* id;
    const char* icu;
  } const cases[] = {
      {"zh_CN", "zh_Hans_CN"}, {"sr_RS", "sr_Cyrl_RS"}, {"pa_IN", "pa_Guru_IN"},
      {"fr_FR", "fr_FR"},      {"en", "en"},            {"xx_YY", "xx_YY"},
      {"de_XX", "de_XX"},      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(icu_locale_id(c.id), c.icu) << c.id;
}

TEST(LocaleDatabase, SystemLocaleFromItsFile) {
  testing::TEnvironmentScope environment({"LC_ALL", "LC_MESSAGES", "LANG"});
  // LC_ALL and LC_MESSAGES outrank LANG under POSIX, so they must be gone for the value set below
  // to count.
  environment.unset_all();
  // This is the fallback for a file that is missing, has no LANG line or leaves it empty. A file
  // that names the C locale does not fall back: it yields en_US.
  setenv("LANG", "it_IT.UTF-8", 1);
  testing::TempDir dir;
  struct Case {
    const char* content;  // nullptr: no file
    const char* id;
  } const cases[] = {
      {"LANG=de_DE.UTF-8\n", "de_DE"},
      {"#  File generated by update-locale\nLANGUAGE=nl\nLANG=\"fr_FR.UTF-8\"\n", "fr_FR"},
      {"LANG='C.UTF-8'", "en_US"},
      {"#  File generated by update-locale\n", "it_IT"},
      {"LANG=\n", "it_IT"},
      {nullptr, "it_IT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "no file");
    const std::string file = c.content ? dir.write("locale", c.content) : dir / "missing";
    EXPECT_EQ(system_default_locale_id(file), c.id);
  }
  // The two defaults have separate sources: the user's comes from the environment, the system's
  // from the file, and the latter is brought into ICU's form with its script.
  const TLocaleDefaultIds ids = read_default_locale_ids(dir.write("locale", "LANG=zh_CN.UTF-8\n"));
  EXPECT_EQ(ids.user_id, "it_IT");
  EXPECT_EQ(ids.system_id, "zh_Hans_CN");
}

TEST(LocaleDatabase, DefaultsFollowTheEnvironment) {
  testing::TEnvironmentScope environment({"LC_ALL", "LC_MESSAGES", "LANG"});
  environment.unset_all();
  struct Case {
    const char* lang;
    const char* id;
  } const cases[] = {
      {"fr_FR.UTF-8", "fr_FR"}, {"zh_CN.UTF-8", "zh_Hans_CN"}, {"C", "en_US"}, {"xx_YY", "en_US"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    setenv("LANG", c.lang, 1);
    // Without dropping the instance, the next call would return the database built for the
    // previous LANG.
    set_international(nullptr);
    EXPECT_EQ(id_of(international()->user_default()), c.id);
  }
  // An identifier of no listed locale: the first locale of its country.
  setenv("LANG", "xx_FR", 1);
  set_international(nullptr);
  const auto db = international();
  std::shared_ptr<ILocale> of_france;
  // The expected locale is whatever a search for the country code FR finds first.
  ASSERT_TRUE(db->find("FR", of_france, set_of<EIntlSearchCriterias>(sc_iso3166)));
  EXPECT_EQ(db->user_default(), of_france);
  std::shared_ptr<ILocale> user;
  ASSERT_TRUE(db->find_lang("user", user));
  EXPECT_EQ(user, of_france);
  // Leaves no database behind that was built from this test's LANG.
  set_international(nullptr);
}

TEST(LocaleDatabase, FirstCallsFromTwoThreadsShareOneDatabase) {
  set_international(nullptr);
  std::shared_ptr<IInternational> a, b;
  // Both threads may find no instance and start creating one; whichever is first, the two must end
  // up with the same object.
  std::thread other([&] { a = international(); });
  b = international();
  // The join has to come before a is read, because the other thread writes it.
  other.join();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_GT(a->count(), 1);
  set_international(nullptr);
  // The pointer a still keeps the old database alive, so the new one cannot reuse its address and
  // the comparison is meaningful.
  EXPECT_NE(international(), a);
}

}  // namespace
}  // namespace zuv
