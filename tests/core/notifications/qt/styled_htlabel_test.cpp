/*
 * Checks how style sheets held by a TCSSDictionary reach registered clients, the global sheet and
 * Qt labels. A test loads kSheets with one sheet in use, switches it through set_default_css, and
 * reads the effect back from a recording client, html_global_style_sheet or a label's text
 * document. A label finds its dictionary either as the process-wide default or through
 * setCSSDictionary, so the order in which dictionaries and labels come and go is part of what is
 * tested.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <string>
#include <vector>

#include "core/notifications/qt/styled_htlabel.h"
#include "support/qt_event_loop.h"

namespace zuv {
namespace {

// LightTheme comes in two pieces, so a lookup has to join them with a line break; DarkTheme has
// one piece and must come back without a trailing break.
const std::vector<TCSSEntry> kSheets = {
    {"LightTheme", {"#t { color: #000000; }", "p { font-size: 14px; }"}},
    {"DarkTheme", {"#t { color: #ffffff; }"}},
};

// Remembers what it was told.
class TRecordingClient : public ICSSChangeNotificationClient {
public:
  void OnCSSChange(TCSSDictionary*, const std::string& name, const std::string& css) override {
    told.emplace_back(name, css);
  }
  std::vector<std::pair<std::string, std::string>> told;
};

// QTextCursor::charFormat describes the character before the cursor, so the cursor first steps
// over one character. The colour is read from the finished document, which shows that the sheet
// was applied and not merely stored.
QColor colour_of_first_character(const QTextDocument* document) {
  QTextCursor cursor(document->firstBlock());
  cursor.movePosition(QTextCursor::NextCharacter);
  return cursor.charFormat().foreground().color();
}

class StyledLabels : public ::testing::Test {
protected:
  // Qt needs its application object before a widget is constructed, so it is asked for ahead of
  // each test body.
  void SetUp() override { testing::qt_application(); }
};

TEST_F(StyledLabels, SheetsAreFoundByNameWithoutCaseAndDefaultNamesTheOneInUse) {
  TCSSDictionary dictionary;
  dictionary.load(kSheets, "DarkTheme");
  struct Case {
    const char* name;
    bool found;
    std::string text;
  };
  const Case cases[] = {
      {"LIGHTTHEME", true, "#t { color: #000000; }\np { font-size: 14px; }"},
      {"lighttheme", true, "#t { color: #000000; }\np { font-size: 14px; }"},
      {"Default", true, "#t { color: #ffffff; }"},
      {"DEFAULT", true, "#t { color: #ffffff; }"},
      {"Sepia", false, ""},
  };
  for (const Case& c : cases) {
    // A fresh string in each round: the miss on "Sepia" is expected to leave it empty.
    std::string text;
    EXPECT_EQ(dictionary.find_css(c.name, text), c.found) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST_F(StyledLabels, ClientsAreToldOnceOnRegistrationAndOnEveryChangeOfTheSheetInUse) {
  TCSSDictionary dictionary;
  dictionary.load(kSheets, "LightTheme");
  TRecordingClient client;
  dictionary.RegisterCssClient(&client);
  // Registering the same client again must neither tell it a second time nor enter it twice, or
  // the counts below would be off.
  dictionary.RegisterCssClient(&client);
  ASSERT_EQ(client.told.size(), 1u);
  EXPECT_EQ(client.told[0].first, "LightTheme");

  // Naming the sheet already in use is no change, so the count stays at 1.
  dictionary.set_default_css("LightTheme");
  EXPECT_EQ(client.told.size(), 1u);
  dictionary.set_default_css("DarkTheme");
  ASSERT_EQ(client.told.size(), 2u);
  EXPECT_EQ(client.told[1], (std::pair<std::string, std::string>{"DarkTheme", "#t { color: #ffffff; }"}));
  EXPECT_EQ(html_global_style_sheet(), "#t { color: #ffffff; }");

  // A name without a sheet empties every label's sheet.
  TCSSLookupHtLabel label;
  // Attached while DarkTheme is in use, so the empty Styles() below can only come from the switch
  // to "Sepia".
  label.setCSSDictionary(&dictionary);
  dictionary.set_default_css("Sepia");
  ASSERT_EQ(client.told.size(), 3u);
  EXPECT_EQ(client.told[2], (std::pair<std::string, std::string>{"Sepia", ""}));
  EXPECT_EQ(label.Styles(), "");
  EXPECT_EQ(html_global_style_sheet(), "");

  dictionary.UnregisterCssClient(&client);
  dictionary.set_default_css("LightTheme");
  EXPECT_EQ(client.told.size(), 3u);
}

TEST_F(StyledLabels, TheFirstDictionaryIsTheDefaultUntilItGoes) {
  auto first = std::make_unique<TCSSDictionary>();
  EXPECT_EQ(TCSSDictionary::default_dictionary(), first.get());
  auto second = std::make_unique<TCSSDictionary>();
  EXPECT_EQ(TCSSDictionary::default_dictionary(), first.get());
  first.reset();
  // The second dictionary is still alive here but does not move up. A new default appears only
  // when another dictionary is constructed, as the third shows.
  EXPECT_EQ(TCSSDictionary::default_dictionary(), nullptr);
  second.reset();
  TCSSDictionary third;
  EXPECT_EQ(TCSSDictionary::default_dictionary(), &third);
}

TEST_F(StyledLabels, ALabelRendersWithTheSheetInUseAndFollowsItsDictionary) {
  auto dictionary = std::make_unique<TCSSDictionary>();
  dictionary->load(kSheets, "LightTheme");
  TCSSLookupHtLabel label;
  // No dictionary was set on the label: it took the default one, which is the only one alive at
  // this point.
  EXPECT_EQ(label.CSSDictionary(), dictionary.get());
  label.resize(300, 40);
  label.setHTMLText("<p id=\"t\">Hello</p>");
  EXPECT_EQ(colour_of_first_character(label.document()), QColor("#000000"));

  // The theme switch restyles the text already shown.
  dictionary->set_default_css("DarkTheme");
  EXPECT_EQ(colour_of_first_character(label.document()), QColor("#ffffff"));

  TCSSDictionary other;
  // The sheet has the same name as in the first dictionary but a different colour, so red proves
  // which dictionary the label used.
  other.load({{"LightTheme", {"#t { color: #ff0000; }"}}}, "LightTheme");
  label.setCSSDictionary(&other);
  EXPECT_EQ(colour_of_first_character(label.document()), QColor("#ff0000"));
  // The old dictionary no longer reaches the label.
  dictionary->set_default_css("LightTheme");
  EXPECT_EQ(label.Styles(), "#t { color: #ff0000; }");
  dictionary.reset();

  {
    auto gone = std::make_unique<TCSSDictionary>();
    // The dictionary ends with this block while the label still refers to it, so its destructor
    // has to make the label forget it.
    label.setCSSDictionary(gone.get());
  }
  EXPECT_EQ(label.CSSDictionary(), nullptr);

  // A label that goes first leaves its dictionary able to announce.
  auto short_lived = std::make_unique<TCSSLookupHtLabel>();
  short_lived->setCSSDictionary(&other);
  short_lived.reset();
  // This dictionary has no DarkTheme, so the global sheet becomes empty. The announcement would
  // reach a destroyed label if that label had stayed registered.
  other.set_default_css("DarkTheme");
  EXPECT_EQ(html_global_style_sheet(), "");
}

TEST_F(StyledLabels, TheDocumentIsLaidOutAtTheWidthOverTheZoom) {
  TCSSLookupHtLabel label;
  std::string words;
  for (int i = 0; i < 100; ++i) words += "word ";
  label.resize(200, 100);
  label.setHTMLText("<p>" + words + "</p>");
  const qreal at_one = label.document()->textWidth();
  label.set_zoom(2.0);
  // At zoom 2 each unit of the document takes twice the room, so half the layout width fills the
  // same 200 pixels.
  EXPECT_DOUBLE_EQ(label.document()->textWidth(), at_one / 2);
  // The hundred words wrap into more lines at 200 than at 2000, so the narrower width must ask for
  // more height.
  EXPECT_GT(label.heightForWidth(200), label.heightForWidth(2000));
}

}  // namespace
}  // namespace zuv
