#include "core/text/text_services.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/text/utils_bytestring.h"

namespace zuv {
namespace {

// The test programs link pellora_text_icu, as the program does: text_services()
// must then answer ICU's, not the plain ones.
TEST(TextServices, AProgramLinkingTheIcuLibraryGetsIcusAnswers) {
  const auto services = text_services();
  EXPECT_NE(services, plain_text_services());
  EXPECT_EQ(services->lower("ÄÖÜ STRASSE Ǆ"), "äöü strasse ǆ");
  EXPECT_GT(services->locale_ids().size(), 100u);
  EXPECT_EQ(services->likely_id("zh_CN"), "zh_Hans_CN");
  EXPECT_EQ(services->decimal_separator("de_DE"), ",");
  std::string language, country;
  services->display_names("de_DE", "de_DE", language, country);
  EXPECT_EQ(language, "Deutsch");
  EXPECT_EQ(country, "Deutschland");
}

// The plain services stand in for ICU in the install engine: for the one
// locale they know they must answer as ICU does.
TEST(TextServices, ThePlainServicesAnswerAsIcuForEnUs) {
  const auto icu = text_services();
  const auto plain = plain_text_services();
  ASSERT_NE(icu, plain);
  EXPECT_EQ(plain->locale_ids(), std::vector<std::string>{"en_US"});
  EXPECT_EQ(plain->lcid_of("en_US"), icu->lcid_of("en_US"));
  EXPECT_EQ(plain->id_of_lcid(0x0409), icu->id_of_lcid(0x0409));
  EXPECT_EQ(plain->decimal_separator("en_US"), icu->decimal_separator("en_US"));
  std::string plain_language, plain_country, icu_language, icu_country;
  plain->display_names("en_US", "en_US", plain_language, plain_country);
  icu->display_names("en_US", "en_US", icu_language, icu_country);
  EXPECT_EQ(plain_language, icu_language);
  EXPECT_EQ(plain_country, icu_country);
  for (const EDateNames list :
       {EDateNames::weekdays, EDateNames::short_weekdays, EDateNames::months, EDateNames::short_months})
    for (int32_t index = -13; index <= 13; ++index)
      EXPECT_EQ(plain->date_name("en_US", list, index), icu->date_name("en_US", list, index))
          << static_cast<int>(list) << " " << index;
}

TEST(TextServices, ThePlainServicesReadTheCodesOfAnyIdentifier) {
  struct Case {
    const char* id;
    bool named;
    const char* language;
    const char* country;
  };
  const Case cases[] = {
      {"de_DE", true, "de", "DE"},      {"zh_Hans_CN", true, "zh", "CN"}, {"es_419", true, "es", "419"},
      {"en", true, "en", ""},           {"ast", true, "ast", ""},         {"sr_Latn", true, "sr", ""},
      {"EN-us", true, "en", "US"},      {"de_DE_PREEURO", true, "de", "DE"}, {"x", false, "", ""},
      {"", false, "", ""},              {"1234_DE", false, "", ""},       {"de_Germany", true, "de", ""},
  };
  const auto plain = plain_text_services();
  for (const Case& c : cases) {
    std::string language = "old", country = "old";
    EXPECT_EQ(plain->locale_parts(c.id, language, country), c.named) << c.id;
    EXPECT_EQ(language, c.language) << c.id;
    EXPECT_EQ(country, c.country) << c.id;
  }
  // Names it does not know are the codes themselves, never empty.
  std::string language, country;
  plain->display_names("de_DE", "en_US", language, country);
  EXPECT_EQ(language, "de");
  EXPECT_EQ(country, "DE");
  EXPECT_EQ(plain->lcid_of("de_DE"), 0);
  EXPECT_EQ(plain->id_of_lcid(0x0407), "");
  EXPECT_EQ(plain->likely_id("en"), "");  // it cannot tell: the database keeps the identifier
  EXPECT_EQ(plain->date_name("x", EDateNames::months, 0), "");  // names no locale: no names
}

TEST(TextServices, ThePlainServicesFoldAsciiAndKeepEveryOtherByte) {
  const auto plain = plain_text_services();
  EXPECT_EQ(plain->lower("ÄBC Straße"), "Äbc straße");
  const std::string bytes("A\xC3\x28Z\xFF", 5);  // not UTF-8: still kept as it is
  EXPECT_EQ(plain->lower(bytes), std::string("a\xC3\x28z\xFF", 5));
}

// Names are compared as FAT, exFAT and SMB shares compare them: each
// character's case folded on its own, one character for one.
TEST(TextServices, NamesAreOneNameWhenTheyDifferOnlyInTheCaseOfEachCharacter) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Film.mkv", "film.mkv", true},
      {"FILM.MKV", "film.mkv", true},
      {"Film.mkv", "Film.mkv ", false},
      {"Film.mkv", "Film.mp4", false},
      {"\xC3\x89t\xC3\xA9.mkv", "\xC3\xA9T\xC3\x89.MKV", true},    // "Été.mkv", "éTÉ.MKV"
      {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", true},  // "Σοφία", "σοφία"
      {"\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE", "\xD0\xBA\xD0\x98\xD0\x9D\xD0\x9E", true},  // "Кино", "кИНО"
      {"Stra\xC3\x9F" "e", "STRASSE", false},  // "Straße": one character is not two
      {"\xC3\x89t\xC3\xA9", "Ete", false},   // accents are kept
      {"A\xC3\x28", "a\xC3\x28", true},      // bytes that are no UTF-8 stay
      {"A\xC3\x28", "a\xC3\x29", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(same_name_ignoring_case(c.a, c.b), c.same);
    EXPECT_EQ(same_name_ignoring_case(c.b, c.a), c.same);
  }
  EXPECT_EQ(text_services()->fold_case("\xC3\x89T\xC3\xA9 Stra\xC3\x9F" "e"), "\xC3\xA9t\xC3\xA9 stra\xC3\x9F" "e");
  EXPECT_EQ(plain_text_services()->fold_case("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}

}  // namespace
}  // namespace zuv
