/*
 * Checks single translated items: when their text may be used, when the original is shown in its
 * place, and how they are read from and written to JSON. Availability is worked out from the
 * item's revision and lines together with the flags of its original and, for sensitive texts, a
 * signature made with the key of the registered parser. Tests on signatures therefore use a
 * fixture that registers a parser, while the plain tests run without one.
 */
#include <gtest/gtest.h>

#include "core/text/format.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_parser.h"
#include "core/localisation/localisation_translation.h"

namespace zuv {
namespace {

constexpr const char* kKey = "{TEST-KEY}";

IOriginalItemPtr original_of(const std::string& text, ETranslationFlags flags = 0) {
  auto original = TOriginalItem::Create();
  original->set_flags(flags);
  original->set_as_string(text);
  return original;
}

// The item belongs to no translation, so it has only the original, the revision and the lines to
// go by.
ITranslatedItemPtr item_of(const IOriginalItemPtr& original, int64_t revision, std::vector<std::string> lines) {
  auto item = new_localised_item(nullptr, original);
  item->set_revision(revision);
  item->set_lines(lines);
  return item;
}

// Registers a parser whose sensitive key signs the items.
class SignedItems : public ::testing::Test {
protected:
  void SetUp() override { set_global_translation_parser(new_translation_parser(nullptr, "Zuv Pellora", "", "", "", kKey)); }
  void TearDown() override { set_global_translation_parser(nullptr); }
};

TEST(TranslatedItems, AvailabilityAndTextByRevision) {
  struct Case {
    int64_t revision;
    std::vector<std::string> lines;
    ETranslationAvailability availability;
    const char* text;
  };
  // Revision 0 means not translated: the line is ignored and the original "Close" is shown. A
  // negative revision marks an outdated text that is still shown, but without lines the item is
  // unavailable and its text is empty, not the original.
  const Case cases[] = {
      {0, {"Fermer"}, translation_unavailable, "Close"},
      {-1, {"Fermer"}, translation_need_update, "Fermer"},
      {-1, {}, translation_unavailable, ""},
      {3, {"Fermer"}, translation_available, "Fermer"},
  };
  for (const Case& c : cases) {
    auto item = item_of(original_of("Close"), c.revision, c.lines);
    EXPECT_EQ(item->availability(), c.availability) << c.revision;
    EXPECT_EQ(item->text(), c.text) << c.revision;
  }
  // Without original: available, and "[NO_TRANSLATION]" as identifier.
  auto orphan = item_of(nullptr, 0, {});
  orphan->set_revision(2);
  EXPECT_EQ(orphan->availability(), translation_available);
  EXPECT_EQ(orphan->original_id(), "[NO_TRANSLATION]");
}

TEST_F(SignedItems, SensitiveTextsNeedTheRightSignature) {
  auto original = original_of("Visit https://www.example.com", flag_bit(tf_sensitive));
  auto item = item_of(original, 5, {"Visitez https://www.example.com"});
  // Until the signature fits, effective_text falls back to the original.
  EXPECT_EQ(item->availability(), translation_need_signature);
  EXPECT_EQ(item->effective_text(), "Visit https://www.example.com");
  // `printf 'Visitez https://www.example.com' | openssl dgst -sha1 -hmac '{TEST-KEY}'`, in capitals.
  item->set_signature("A2691026113B85E00E2549A1573AB84A58EF49E0");
  EXPECT_EQ(item->availability(), translation_available);
  EXPECT_EQ(item->effective_text(), "Visitez https://www.example.com");
  item->set_lines({"Visitez https://evil.example.com"});
  // The stored signature was made for the old lines, so changing a line is enough to make it
  // invalid.
  EXPECT_EQ(item->availability(), translation_need_signature);
  // Signs the lines as they are now with the key of the registered parser.
  item->update_signature();
  EXPECT_EQ(item->signature(), translated_lines_signature(kKey, {"Visitez https://evil.example.com"}));
  EXPECT_EQ(item->availability(), translation_available);
}

// The signature key comes from the parser. Without one a sensitive text counts as available, and
// update_signature has nothing to sign with and leaves the field empty.
TEST(TranslatedItems, SignaturesAreNotCheckedWithoutParser) {
  auto item = item_of(original_of("Visit https://www.example.com", flag_bit(tf_sensitive)), 5, {"x"});
  EXPECT_EQ(item->availability(), translation_available);
  item->update_signature();
  EXPECT_EQ(item->signature(), "");
}

TEST(TranslatedItems, ChangedLinkTargetsAreNotShown) {
  const ETranslationFlags html = flag_bit(tf_html) | flag_bit(tf_keep_links);
  auto original = original_of(R"(<a href="https://a.example/x">here</a> and <a href='/y'>there</a>)", html);
  // Link targets are compared as a set of addresses: their order, the kind of quotes and the case
  // of the attribute name may differ from the original.
  auto kept = item_of(original, 4, {R"(<a href='/y'>là</a> et <a HREF="https://a.example/x">ici</a>)"});
  EXPECT_EQ(kept->availability(), translation_available);
  auto moved = item_of(original, 4, {R"(<a href="https://evil.example/x">ici</a> et <a href='/y'>là</a>)"});
  EXPECT_EQ(moved->availability(), translation_unavailable);
  EXPECT_EQ(moved->effective_text(), original->as_string());
  // Without tf_keep_links the links may change.
  original->set_flags(flag_bit(tf_html));
  // The item shares the original and works out its availability on each call, so clearing the flag
  // there takes effect without touching the item.
  EXPECT_EQ(moved->availability(), translation_available);
}

// The original's "\n" plays no part here. The translation's own line break is used in both
// directions, to split in set_text and to join in text.
TEST(TranslatedItems, LinesJoinWithTheTranslationsLineBreak) {
  auto store = new_naked_original_provider();
  auto original = original_of("a\nb", flag_bit(tf_array));
  store->TryAdd(original);
  auto translation = new_translation_object(store, nullptr, txsrc_local_file);
  translation->set_line_break("\r\n");
  auto item = new_localised_item(translation, original);
  item->set_revision(1);
  item->set_text("x\r\ny");
  EXPECT_EQ(item->lines(), (std::vector<std::string>{"x", "y"}));
  item->set_lines({"a", "b"});
  EXPECT_EQ(item->text(), "a\r\nb");
}

// load_json returns the number of strings it could use: 0 when the id matches no original in the
// store, -1 when there is no JSON at all.
TEST(TranslatedItems, LoadJsonCountsUsableStrings) {
  auto store = new_naked_original_provider();
  auto close = original_of("Close");
  store->TryAdd(close);
  auto translation = new_translation_object(store, nullptr, txsrc_local_file);

  auto unknown = new_localised_item(translation, nullptr);
  const TJson orphan = TJson::parse(R"({"otid":"ffff","revn":3,"trad":["x"]})");
  EXPECT_EQ(unknown->load_json(&orphan), 0);
  EXPECT_EQ(unknown->original(), nullptr);
  EXPECT_EQ(unknown->load_json(nullptr), -1);

  auto item = new_localised_item(translation, nullptr);
  const TJson three = TJson::parse(
      R"({"otid":"d3d2e617335f08df83599665eef8a418","revn":3,"q":7,"trad":["Fer&amp;mer\u0021","b","c"],"sign":"ab"})");
  // Three strings are given, but the original has a single line, so only the first counts.
  EXPECT_EQ(item->load_json(&three), 1);
  EXPECT_EQ(item->original(), close);
  EXPECT_EQ(item->lines()[0], "Fer&mer!");
  EXPECT_EQ(item->quality(), 7);
  ITranslatedItemPtr attached;
  ASSERT_TRUE(close->tx_avail(attached));
  // Loading also attaches the item to its original, and clear() below undoes that.
  EXPECT_EQ(attached, item);

  const TJson written = item->build_json(false);
  EXPECT_EQ(written["otid"], "d3d2e617335f08df83599665eef8a418");
  EXPECT_EQ(written["trad"][0], "Fer&mer!");  // entities are not encoded back
  EXPECT_EQ(written["sign"], "ab");
  EXPECT_TRUE(item->build_json(true).contains("orig"));

  item->clear();
  EXPECT_FALSE(close->tx_avail(attached));
  store->clear();
}

TEST(TranslatedItems, FormatTextRaisesWhereTheTranslatorDoesNot) {
  // The translated text asks for two arguments and only one is passed, so the "%d" has no value
  // and formatting raises.
  auto item = item_of(original_of("%s files"), 1, {"%s fichiers %d"});
  const TVarRec args[] = {to_varrec(std::string_view("3"))};
  EXPECT_THROW(item->format_text(args), EFormatError);
}

TEST(TranslatedItems, FindValueReadsNameValueLines) {
  std::string value;
  // Lines without an equal sign are skipped, names match in any case, spaces around the sign are
  // dropped and the first match wins, so the result is "12" and not "13".
  EXPECT_TRUE(find_line_value({"no equal sign", "Size = 12", "size=13"}, "size", value));
  EXPECT_EQ(value, "12");
  EXPECT_FALSE(find_line_value({"Family=Sans"}, "Style", value));
}

}  // namespace
}  // namespace zuv
