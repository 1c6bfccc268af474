/*
 * Checks how button scripts are parsed into captions, actions and properties, and how buttons are
 * written back as scripts. Parsing appends to a list, lowers property names and moves the action
 * attribute out of the properties. The modal result is then derived from the properties, and
 * button sets, classic codes and lookups rest on it. Expected properties are compared as ordered
 * pairs, so order and duplicates matter.
 */
#include "core/notifications/notif_buttons.h"

#include <gtest/gtest.h>

#include "support/raised.h"

namespace zuv {
namespace {

using zuv::testing::raised;

using Props = std::vector<std::pair<std::string, std::string>>;

struct ExpectedButton {
  std::string caption;
  std::string action;
  Props props;
};

Props props_of(const TButtonRec& b) {
  Props props;
  for (const TObjProp& p : b.props) props.emplace_back(p.name, p.value);
  return props;
}

// A wrong count leaves this helper before the loop can index past the list, but the calling test
// carries on. The script is printed to identify the failing row.
void expect_buttons(const TButtonList& list, const std::vector<ExpectedButton>& expected, const std::string& script) {
  ASSERT_EQ(list.Count(), expected.size()) << script;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list[i].Caption, expected[i].caption) << script << " #" << i;
    EXPECT_EQ(list[i].Action, expected[i].action) << script << " #" << i;
    EXPECT_EQ(props_of(list[i]), expected[i].props) << script << " #" << i;
  }
}

TEST(ButtonScript, ParsesCaptionsActionsAndProperties) {
  struct Case {
    std::string script;
    std::vector<ExpectedButton> buttons;
  };
  // Both onclick and action set the action and leave no property behind. Text after the closing
  // bracket joins the caption with an added space, hence two spaces in "Save  now". A script that
  // starts with a bracket has no caption before it, so the whole text becomes the caption. Numeric
  // escapes take a fixed number of digits: \x41B is "A" then "B", and \1012 is octal 101 then "2".
  const Case cases[] = {
      {"Ok", {{"Ok", "", {}}}},
      {"Yes<modalresult=6>,No<modalresult=7 StyleLookup=X>",
       {{"Yes", "", {{"modalresult", "6"}}}, {"No", "", {{"modalresult", "7"}, {"stylelookup", "X"}}}}},
      // The later action attribute wins, whatever the case of its name.
      {"Go<onclick=x ACTION=terminate>", {{"Go", "terminate", {}}}},
      // A comma inside a quoted value does not split the script.
      {R"(Ask<hint="first, second" modalresult=1>)", {{"Ask", "", {{"hint", "first, second"}, {"modalresult", "1"}}}}},
      {"<modalresult=1>", {{"<modalresult=1>", "", {}}}},
      {"Save<modalresult=1> now", {{"Save  now", "", {{"modalresult", "1"}}}}},
      {" , Ok ,, Cancel<modalresult=2>,", {{"Ok", "", {}}, {"Cancel", "", {{"modalresult", "2"}}}}},
      {"A<x= >", {{"A", "", {{"x", ""}}}}},
      {"A<x>", {{"A", "", {{"x", ""}}}}},
      {"A<x y = 2>", {{"A", "", {{"x y", "2"}}}}},
      // Escapes in unquoted and quoted values.
      {R"(A<v=a\tb>)", {{"A", "", {{"v", "a\tb"}}}}},
      {R"(A<v=\x41B>)", {{"A", "", {{"v", "AB"}}}}},
      {R"(A<v=\101>)", {{"A", "", {{"v", "A"}}}}},
      {R"(A<v=\1012>)", {{"A", "", {{"v", "A2"}}}}},
      {R"(A<v=\u00e9>)", {{"A", "", {{"v", "\xC3\xA9"}}}}},
      {R"(A<v="say \"hi\" > there">)", {{"A", "", {{"v", "say \"hi\" > there"}}}}},
      // A double quote inside an unquoted value is an ordinary character.
      {R"(A<v=a"b w=1>)", {{"A", "", {{"v", "a\"b"}, {"w", "1"}}}}},
      // A quoted value never closed keeps what was read.
      {R"(A<v="open)", {{"A", "", {{"v", "open"}}}}},
      {"Ok<modalresult=1>\nrest", {{"Ok \nrest", "", {{"modalresult", "1"}}}}},
  };
  for (const Case& c : cases) {
    TButtonList list;
    EXPECT_TRUE(list.ParseButtons(c.script));
    expect_buttons(list, c.buttons, c.script);
  }
}

TEST(ButtonScript, ParsingAppendsToTheList) {
  TButtonList list;
  // The default button is Ok with modal result 1, and parsing does not clear it.
  list.SetDefault();
  list.ParseButtons("Cancel<modalresult=2>");
  EXPECT_EQ(list.GetScript(), "Ok<modalresult=\"1\">,Cancel<modalresult=\"2\">");
}

TEST(ButtonScript, AnUnknownEscapeFailsTheAssertionAndKeepsTheButtonsBeforeIt) {
  TButtonList list;
  // A is already in the list when B's escape fails, while B itself and C are not added. A caller
  // that catches the error is left with a partly filled list.
  EXPECT_NE(raised<EAssertionFailed>([&] { list.ParseButtons(R"(A<modalresult=1>,B<v=\q>,C)"); })
                .find("Unknown escape sequence"),
            std::string::npos);
  expect_buttons(list, {{"A", "", {{"modalresult", "1"}}}}, "unknown escape");
}

TEST(ButtonScript, ScriptsOfButtonsReadBackAsTheSameButtons) {
  TButtonRec plain;
  plain.Caption = "  Ok  ";
  // The caption is trimmed on writing, and a button without action or properties gets no brackets.
  EXPECT_EQ(plain.GetScript(), "Ok");

  TButtonRec download;
  download.Caption = "Download";
  download.Action = "open \"/tmp/notes.html\"";
  download.props = {{"modalresult", "37"}, {"StyleLookup", "Style \"A\""}};
  const std::string script = download.GetScript();
  // The action is written first, as an ordinary attribute. Double quotes inside values are
  // dropped, not escaped, so that part of a value does not survive the round trip. The name
  // StyleLookup keeps its case here and is lowered only when read back.
  EXPECT_EQ(script, "Download<action=\"open /tmp/notes.html\" modalresult=\"37\" StyleLookup=\"Style A\">");

  TButtonList list;
  list.ParseButtons(script + ",Ok,Later<modalresult=\"8\" hint=\"a, b\">");
  expect_buttons(list,
                 {{"Download", "open /tmp/notes.html", {{"modalresult", "37"}, {"stylelookup", "Style A"}}},
                  {"Ok", "", {}},
                  {"Later", "", {{"modalresult", "8"}, {"hint", "a, b"}}}},
                 script);
  // The lists are compared as scripts: after one round of writing and parsing, a further round
  // must change nothing.
  TButtonList again;
  again.ParseButtons(list.GetScript());
  EXPECT_EQ(again.GetScript(), list.GetScript());
}

TEST(ButtonRec, ModalResultIsTheFirstDecimalModalresultProperty) {
  struct Case {
    Props props;
    int32_t expected;
  };
  // The first property of that name wins, so 52 is taken over 3. The name must match in lower
  // case, as the parser stores it; a property set directly as "ModalResult" is not found. Text
  // that is not a plain decimal number, such as "$10", gives 0.
  const Case cases[] = {
      {{{"modalresult", "12"}}, 12},
      {{{"hint", "7"}, {"modalresult", "52"}, {"modalresult", "3"}}, 52},
      {{{"modalresult", "x"}}, 0},
      {{{"modalresult", "$10"}}, 0},
      {{{"modalresult", ""}}, 0},
      {{{"ModalResult", "6"}}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    TButtonRec b;
    for (const auto& [name, value] : c.props) b.props.push_back({name, value});
    EXPECT_EQ(b.ModalResult(), c.expected) << (c.props.empty() ? "" : c.props.back().second);
  }
}

TEST(ButtonList, ButtonSetsAndTheirClassicCodes) {
  struct Case {
    std::string script;
    uint16_t bits;
    int32_t classic;
  };
  // The bits are added up per button: modal results 1 and 2 give 1 + 2 = 3, and 4 with 2 gives 32
  // + 2 = 34. A bit does not follow from the modal result by shifting. Classic code 0 is the
  // answer for Ok alone but also for sets without a classic counterpart, so it does not prove that
  // the set is just Ok.
  const Case cases[] = {
      {"Yes<modalresult=6>,No<modalresult=7>", 12, 4},
      {"Ok<modalresult=1>,Cancel<modalresult=2>", 3, 1},
      {"A<modalresult=3>,R<modalresult=4>,I<modalresult=5>", 112, 2},
      {"Y<modalresult=6>,N<modalresult=7>,C<modalresult=2>", 14, 3},
      {"R<modalresult=4>,C<modalresult=2>", 34, 5},
      {"Ok<modalresult=1>", 1, 0},
      // Modal results outside the standard set add nothing.
      {"Plain,U<modalresult=32>,Y<modalresult=14>", 8192, 0},
      {"C<modalresult=8>,H<modalresult=9>,T<modalresult=10>,Go<modalresult=11>,All<modalresult=12>,N<modalresult=13>",
       128 | 256 | 512 | 1024 | 2048 | 4096, 0},
  };
  for (const Case& c : cases) {
    TButtonList list;
    list.ParseButtons(c.script);
    EXPECT_EQ(list.GetButtonSet().bits, c.bits) << c.script;
    EXPECT_EQ(list.GetMSWindowsButtonSet(), c.classic) << c.script;
  }
}

TEST(ButtonList, FindsButtonsByModalResultAndByControl) {
  TButtonList list;
  list.ParseButtons("Yes<modalresult=6>,No<modalresult=7>,Again<modalresult=6>");
  TButtonRec found;
  // Two buttons carry modal result 6, and the first in the list is returned.
  ASSERT_TRUE(list.GetButton(6, found));
  EXPECT_EQ(found.Caption, "Yes");
  EXPECT_FALSE(list.GetButton(2, found));
  // A miss also resets the record, which still held "Yes" from the call before, so no stale button
  // is left for the caller.
  EXPECT_TRUE(found.Caption.empty());

  int control = 0;
  // Positions count from 0, so 1 is the "No" button. The control is recognised by its address
  // alone, which is why a plain int will do.
  list.SetButtonObject(1, &control);
  ASSERT_TRUE(list.FindButton(&control, found));
  EXPECT_EQ(found.Caption, "No");
  list.ClearButtonObjects();
  EXPECT_FALSE(list.FindButton(&control, found));
  // With three buttons the last valid position is 2, so 3 must raise the assertion.
  EXPECT_FALSE(raised<EAssertionFailed>([&] { list.SetButtonObject(3, &control); }).empty());
}

TEST(ButtonList, ForEachStopsAfterTheCallThatClearsTheFlag) {
  TButtonList list;
  list.ParseButtons("A,B,C");
  std::string seen;
  // The flag is read after the callback returns, so the button that clears it is still counted: A
  // and B make 2. Buttons are passed by reference, and their changed captions show up in the
  // list's script, while C stays untouched.
  EXPECT_EQ(list.ForEach([&](TButtonRec& b, bool& go_on) {
    seen += b.Caption;
    b.Caption += "!";
    go_on = b.Caption != "B!";
  }),
            2);
  EXPECT_EQ(seen, "AB");
  EXPECT_EQ(list.GetScript(), "A!,B!,C");
}

}  // namespace
}  // namespace zuv
