/*
 * Checks the functions that describe an available translation: its key, sort key, completion,
 * caption and order in time. The tests build entries with one helper, always for fr-FR and the
 * same timestamp, and then vary the source, channel or counts. The last test covers the
 * process-wide parser holder and leaves it empty again.
 */
#include <gtest/gtest.h>

#include "core/text/international.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_parser.h"

namespace zuv {
namespace {

// EXPECT is used because the ASSERT macros return without a value and do not compile in a function
// that returns one. After a failed lookup the caller still gets whatever the pointer holds.
std::shared_ptr<ILocale> locale_of(const char* code) {
  std::shared_ptr<ILocale> locale;
  EXPECT_TRUE(international()->find_lang(code, locale)) << code;
  return locale;
}

TTranslationAvailable entry(ETranslationSource source, const char* channel, int32_t tx = 0, int32_t orig = 0) {
  TTranslationAvailable e;
  e.source = source;
  e.lang = locale_of("fr-FR");
  e.channel = channel;
  e.tx_count = tx;
  e.or_count = orig;
  // Timestamps count days, so the fraction .5 is half a day.
  e.timestamp = 46000.5;
  return e;
}

// The base decides the order between sources and the sort id of the locale the order within one.
// An online entry without channel counts as "public", while any other online channel such as
// "beta" has base 0 and is not public.
TEST(TranslationAvailable, KeysAndSortKeysBySource) {
  struct Case {
    ETranslationSource source;
    const char* channel;
    const char* key;
    int32_t base;
  };
  const Case cases[] = {
      {txsrc_online, "public", "fr-FR|public", 0x10000},
      {txsrc_online, "", "fr-FR|public", 0x10000},
      {txsrc_online, "beta", "fr-FR|beta", 0},
      {txsrc_local_file, "local", "fr-FR|local", 0x20000},
      {txsrc_resource, "", "fr-FR|resource", 0x30000},
  };
  const int32_t sort_id = locale_of("fr-FR")->sort_id();
  for (const Case& c : cases) {
    const TTranslationAvailable e = entry(c.source, c.channel);
    EXPECT_EQ(translation_key(e), c.key);
    EXPECT_EQ(translation_sort_key(e), c.base + sort_id) << c.key;
    EXPECT_EQ(translation_is_public(e), c.base != 0) << c.key;
  }
  TTranslationAvailable none = entry(txsrc_resource, "");
  none.lang = nullptr;
  EXPECT_EQ(translation_key(none), "");
  // Without a locale 0xF000 stands in for the sort id, giving 0x3F000, while the key and the
  // caption are empty.
  EXPECT_EQ(translation_sort_key(none), 0x30000 + 0xF000);
  EXPECT_EQ(translation_display_text(none), "");
}

// The result is the translated count divided by the original count, kept between 0 and 1: 9 of 4
// gives 1 instead of 2.25, and an original count of 0 gives 0 instead of a division by zero.
TEST(TranslationAvailable, CompletionIsLimited) {
  EXPECT_EQ(translation_completion(entry(txsrc_resource, "", 5, 0)), 0.0f);
  EXPECT_EQ(translation_completion(entry(txsrc_resource, "", 9, 4)), 1.0f);
  EXPECT_FLOAT_EQ(translation_completion(entry(txsrc_resource, "", 1, 4)), 0.25f);
}

TEST(TranslationAvailable, CaptionsBySource) {
  const std::shared_ptr<ILocale> fr = locale_of("fr-FR");
  // Expected captions are built from the locale's own names and the shared date function, so they
  // do not depend on how the names or dates are written.
  const std::string names = fr->lang_usr() + "," + fr->country_usr();
  const std::string date = short_date_text(46000.5, false);
  // An empty date would be missing from both sides of the comparisons below and go unnoticed.
  EXPECT_FALSE(date.empty());
  EXPECT_EQ(translation_display_text(entry(txsrc_resource, "", 1, 4)), names + " (internal) - " + date + " - 25.0%");
  EXPECT_EQ(translation_display_text(entry(txsrc_local_file, "local", 1, 0)), names + " (local) - " + date + " - 0.0%");
  EXPECT_EQ(translation_display_text(entry(txsrc_online, "public", 4, 4)), names + " (public) - " + date + " - 100.0%");
  // A caption for a channel that is not public leaves out the country and the percentage and uses
  // the other date form.
  EXPECT_EQ(translation_display_text(entry(txsrc_online, "beta")),
            fr->lang_usr() + " (beta) - " + short_date_text(46000.5, true));
}

TEST(TranslationAvailable, ComparesByLocaleAndTimeWithinAMillisecond) {
  // One millisecond as a fraction of a day. Doubles near 46000 are about 7e-12 apart, far finer
  // than this, so the half-millisecond step is not lost in rounding.
  const double ms = 1.0 / 86400000.0;
  TTranslationAvailable a = entry(txsrc_local_file, "local");
  TTranslationAvailable b = a;
  b.timestamp += 0.5 * ms;
  EXPECT_EQ(a.compare(b, true), txc_same);
  b.timestamp = a.timestamp + 2 * ms;
  // The result describes the argument as seen from the object: b is later than a, so b is newer.
  EXPECT_EQ(a.compare(b, true), txc_newer);
  b.timestamp = a.timestamp - 2 * ms;
  EXPECT_EQ(a.compare(b, true), txc_older);
  b.source = txsrc_online;
  EXPECT_EQ(a.compare(b, true), txc_different);
  // With false the source is ignored and the time decides, and b is still 2 ms older from the step
  // above. A different locale gives txc_different even then.
  EXPECT_EQ(a.compare(b, false), txc_older);
  b.lang = locale_of("de-DE");
  EXPECT_EQ(a.compare(b, false), txc_different);
}

TEST(TranslationAvailable, EnumerationTexts) {
  EXPECT_EQ(translation_source_text(txsrc_local_file), "local file");
  // Values outside the enumeration give an empty text for sources, but "unknown" for references
  // and flags.
  EXPECT_EQ(translation_source_text(static_cast<ETranslationSource>(9)), "");
  EXPECT_EQ(source_reference_text(lss_stylebook), "stylebook");
  EXPECT_EQ(source_reference_text(static_cast<ESourceReference>(9)), "unknown");
  EXPECT_EQ(translation_flag_text(tf_var_dollar), "variables");
  EXPECT_EQ(translation_flag_text(static_cast<ETranslationFlag>(12)), "unknown");
}

TEST(TranslationAvailable, TheParserHolder) {
  std::shared_ptr<ITranslationParser> parser;
  EXPECT_FALSE(global_translation_parser(parser));
  EXPECT_EQ(parser, nullptr);
  auto registered = new_translation_parser(nullptr, "Zuv Pellora", "", "", "", "");
  set_global_translation_parser(registered);
  EXPECT_TRUE(global_translation_parser(parser));
  EXPECT_EQ(parser, registered);
  // The holder is shared by the whole process, so it is emptied for later tests, which may expect
  // no parser, as the first check here does.
  set_global_translation_parser(nullptr);
  EXPECT_FALSE(global_translation_parser(parser));
}

}  // namespace
}  // namespace zuv
