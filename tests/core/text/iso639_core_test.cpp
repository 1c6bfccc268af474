/*
 * Checks the table that finds a language by two- or three-letter code, English name or Windows id.
 * Tests that add or change entries make their own table with create_iso639_dictionary(), which
 * starts from the built-in rows, so they do not disturb each other. Rows that come straight from
 * the built-in array carry from_const; added and changed entries do not.
 */
#include "core/text/iso639_core.h"

#include <gtest/gtest.h>

#include <optional>

namespace zuv {
namespace {

// Code pages left out become 0, and from_const keeps the value of a new tiso639_codes.
tiso639_codes entry(std::string iso639_2, std::string iso639_1, std::string eng_name, int32_t win_id,
                    int32_t oem_cp = 0, int32_t win_cp = 0, int32_t mac_cp = 0) {
  tiso639_codes e;
  e.iso639_2 = std::move(iso639_2);
  e.iso639_1 = std::move(iso639_1);
  e.eng_name = std::move(eng_name);
  e.win_id = win_id;
  e.oem_cp = oem_cp;
  e.win_cp = win_cp;
  e.mac_cp = mac_cp;
  return e;
}

// Input is trimmed and compared without regard to case. One letter is no key, and neither is a
// part of a name such as fren.
TEST(LanguageTable, BuiltInRowsAreFoundByCodeOrEnglishName) {
  const auto table = create_iso639_dictionary();
  struct Case {
    const char* input;
    std::optional<std::pair<const char*, const char*>> found;  // iso639_2, English name
  } const cases[] = {
      {" FR ", {{"fra", "French"}}},
      {"FRENCH", {{"fra", "French"}}},
      {"pt", {{"bra", "Portuguese (Brasil)"}}},  // the earlier of two rows keeps a shared key
      {"por", {{"por", "Portuguese (Portugal)"}}},
      {"zho", {{"zho", "Chinese (Traditional)"}}},
      {"norwegian bokmål", {{"nob", "Norwegian Bokmål"}}},
      {"f", std::nullopt},
      {"", std::nullopt},
      {"xx", std::nullopt},
      {"fren", std::nullopt},  // four characters or more: English names only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Filled with old values, so that a failed lookup has to reset the result to an empty entry.
    tiso639_codes res = entry("old", "ol", "Old", 1);
    const bool found = table->lang_code(c.input, res);
    ASSERT_EQ(found, c.found.has_value());
    if (found) {
      EXPECT_EQ(res.iso639_2, c.found->first);
      EXPECT_EQ(res.eng_name, c.found->second);
      EXPECT_TRUE(res.from_const);
    } else {
      EXPECT_EQ(res, tiso639_codes());
    }
  }
}

TEST(LanguageTable, CodePagesAndCodes) {
  const auto table = create_iso639_dictionary();
  EXPECT_EQ(table->win_codepage("ja"), 932);
  EXPECT_EQ(table->oem_codepage("Hindi"), 1);
  EXPECT_EQ(table->mac_codepage("uk"), 10017);
  EXPECT_EQ(table->win_codepage("ron"), 1250);
  // An unknown language gives -1. That differs from 0, which is a valid answer for an added entry
  // that has no code pages.
  for (const char* unknown : {"qq", "q", "Klingon"}) {
    EXPECT_EQ(table->oem_codepage(unknown), -1) << unknown;
    EXPECT_EQ(table->win_codepage(unknown), -1) << unknown;
    EXPECT_EQ(table->mac_codepage(unknown), -1) << unknown;
  }
  EXPECT_EQ(table->lang_iso("German", true), "deu");
  EXPECT_EQ(table->lang_iso("German", false), "de");
  EXPECT_EQ(table->lang_iso("Klingon", true), "");
  // Other checks address rows by position, so the size and the order of the built-in array matter.
  ASSERT_EQ(iso639_conversion_table().size(), 123u);
  EXPECT_EQ(iso639_conversion_table()[21].eng_name, "English");
  EXPECT_EQ(iso639_conversion_table()[21].L2, 1080000);
}

// A new entry takes over the keys it has, even from a built-in row, and leaves those it lacks with
// their former owner.
TEST(LanguageTable, AddedEntriesTakeTheirKeys) {
  const auto table = create_iso639_dictionary();
  // What a Japanese locale item adds: no three-letter code, code pages 0.
  EXPECT_TRUE(table->add_code(entry("", "ja", "Japanese", 0x0411)));
  EXPECT_EQ(table->win_codepage("ja"), 0);
  EXPECT_EQ(table->win_codepage("japanese"), 0);
  EXPECT_EQ(table->win_codepage("jpn"), 932);  // the built-in row keeps its three-letter key

  EXPECT_TRUE(table->add_code(entry("und", "un", "Undefined", 0)));
  tiso639_codes res;
  // This entry answers to its three-letter code although its Windows id is 0.
  ASSERT_TRUE(table->lang_code("und", res));
  EXPECT_EQ(res.eng_name, "Undefined");
  EXPECT_FALSE(res.from_const);
  // A Windows id of 0 is no key: nothing answers to "0", while "1041" does.
  EXPECT_FALSE(table->update_code(entry("", "0", "", 0)));
  // $0411 is 1041 in decimal, the Windows id of the Japanese entry added above.
  EXPECT_TRUE(table->update_code(entry("", "1041", "", 0x0411)));

  // An entry that could never be found again is refused.
  EXPECT_FALSE(table->add_code(tiso639_codes()));  // no key at all
}

TEST(LanguageTable, UpdateReplacesBuiltInRowsAndChangesAddedEntriesInPlace) {
  const auto table = create_iso639_dictionary();
  tiso639_codes french;
  ASSERT_TRUE(table->lang_code("fr", french));
  // An update equal to the present row succeeds without making a copy, which the from_const check
  // after it confirms.
  EXPECT_TRUE(table->update_code(french));  // unchanged: nothing to do
  ASSERT_TRUE(table->lang_code("fra", french));
  EXPECT_TRUE(french.from_const);

  tiso639_codes changed = french;
  changed.win_cp = 65001;
  // The changed row becomes an entry of this table and takes all three keys of the built-in one,
  // so each of them must now lead to the new code page.
  EXPECT_TRUE(table->update_code(changed));
  for (const char* key : {"fr", "fra", "french"}) {
    tiso639_codes res;
    ASSERT_TRUE(table->lang_code(key, res)) << key;
    EXPECT_EQ(res.win_cp, 65001) << key;
    EXPECT_FALSE(res.from_const) << key;
  }
  EXPECT_EQ(iso639_conversion_table()[29].win_cp, 1252);  // the row itself stays

  ASSERT_TRUE(table->add_code(entry("xxx", "xx", "Xish", 0x1234, 1, 2, 3)));
  // The entry is found through xx and $1234, which both versions share, and its contents are
  // overwritten. The keys are not rebuilt: xxx still leads to the entry that now says yyy, while
  // yyy and yish find nothing.
  EXPECT_TRUE(table->update_code(entry("yyy", "xx", "Yish", 0x1234, 4, 5, 6)));
  tiso639_codes res;
  ASSERT_TRUE(table->lang_code("xxx", res));  // the keys stay with the entry
  EXPECT_EQ(res.iso639_2, "yyy");
  EXPECT_EQ(res.eng_name, "Yish");
  EXPECT_EQ(res.oem_cp, 4);
  EXPECT_FALSE(table->lang_code("yyy", res));
  EXPECT_FALSE(table->lang_code("yish", res));

  // No key matches, and an update never adds an entry.
  EXPECT_FALSE(table->update_code(entry("qqq", "qq", "Nowhere", 0)));
}

TEST(LanguageTable, GeneratedDeclarationListsAddedEntriesOldestFirst) {
  const auto table = create_iso639_dictionary();
  // The built-in rows are not listed. Without added entries the upper bound is the count minus
  // one, hence -1.
  EXPECT_EQ(table->gen_static_table(false),
            "const\r\n  iso639_conversion_table: array[0..-1] of tiso639_codes = (\r\n");

  // The three entries show the layout: names are padded to 24 characters with their quotes, a
  // longer one is written whole and shifts its line, and an apostrophe is doubled as Pascal
  // requires.
  table->add_code(entry("gsw", "", "Swiss German", 0x0484));
  table->add_code(entry("", "ab", "Ab'khaz", 0x0abc, 866, 1251, 10007));
  table->add_code(entry("", "bq", "An English name over twenty-four", 0x1000));
  EXPECT_EQ(table->gen_static_table(false),
            "const\r\n  iso639_conversion_table: array[0..2] of tiso639_codes = (\r\n"
            "    (iso639_2: 'gsw'; iso639_1: ''   ; eng_name: 'Swiss German'          ; win_id: $0484; "
            "oem_cp:     0; win_cp:     0; mac_cp:     0;),\r\n"
            "    (iso639_2: ''; iso639_1: 'ab' ; eng_name: 'Ab''khaz'              ; win_id: $0ABC; "
            "oem_cp:   866; win_cp:  1251; mac_cp: 10007;),\r\n"
            "    (iso639_2: ''; iso639_1: 'bq' ; eng_name: 'An English name over twenty-four'; win_id: $1000; "
            "oem_cp:     0; win_cp:     0; mac_cp:     0;));\r\n");
  // The strict list leaves out gsw, which has no two-letter code; the other two stay, although
  // they lack the three-letter one.
  const std::string strict = table->gen_static_table(true);
  EXPECT_NE(strict.find("array[0..1]"), std::string::npos);
  EXPECT_EQ(strict.find("gsw"), std::string::npos);
}

TEST(LanguageTable, ProcessWideTableIsCreatedOnce) {
  const auto table = iso639_dictionary();
  ASSERT_NE(table, nullptr);
  // A second call must return the same object, not an equal copy.
  EXPECT_EQ(iso639_dictionary(), table);
  EXPECT_EQ(table->lang_iso("ita", false), "it");
}

}  // namespace
}  // namespace zuv
