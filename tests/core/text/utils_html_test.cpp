#include "core/text/utils_html.h"

#include <gtest/gtest.h>

#include <set>

#include "support/raised.h"

namespace zuv {
namespace {

using zuv::testing::raised;

TEST(HtmlEntityTable, HoldsEveryNameOnceWithItsCharacter) {
  const auto table = html_entity_table();
  ASSERT_EQ(table.size(), 254u);
  EXPECT_EQ(table[2].name, "apos");
  std::set<std::string_view> names;
  for (const TCharEntity& e : table) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    // Names run from 2 to 8 characters, which fits the strict cases below: the nine letters of
    // "&abcdefghi;" are an "invalid entity", while "&bogus;" is merely "not found".
    EXPECT_GE(e.name.size(), 2u);
    EXPECT_LE(e.name.size(), 8u);
    TCharEntity found;
    ASSERT_TRUE(find_html_entity(e.name, found)) << e.name;
    EXPECT_EQ(found.value, e.value) << e.name;
  }
  struct Case {
    std::string_view name;
    char32_t value;
    EXHTMLStandard standard;
  };
  const Case cases[] = {
      {"amp", U'&', EXHTMLStandard::HTML_2_0},     {"eacute", U'é', EXHTMLStandard::HTML_2_0},
      {"copy", U'©', EXHTMLStandard::HTML_3_2},    {"times", U'×', EXHTMLStandard::HTML_3_2},
      {"euro", U'€', EXHTMLStandard::HTML_4_0},    {"thetasym", U'ϑ', EXHTMLStandard::HTML_4_0},
      {"apos", U'\'', EXHTMLStandard::XML_1},      {"vellip", U'⋮', EXHTMLStandard::HTML_5_0},
      {"Yuml", U'Ÿ', EXHTMLStandard::HTML_4_0},    {"yuml", U'ÿ', EXHTMLStandard::HTML_2_0},
  };
  for (const Case& c : cases) {
    TCharEntity found;
    ASSERT_TRUE(find_html_entity(c.name, found)) << c.name;
    EXPECT_EQ(found.value, c.value) << c.name;
    EXPECT_EQ(found.Standard, c.standard) << c.name;
  }
  TCharEntity none;
  // Lookup is case-sensitive, as it must be: "Yuml" and "yuml" above are two different characters.
  EXPECT_FALSE(find_html_entity("EACUTE", none));
}

TEST(DecodeEscapedString, DecodesEntitiesEscapesAndLineBreaks) {
  struct Case {
    std::string in;
    std::string out;
    bool ok;
  };
  // A surrogate pair joins into one character: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 =
  // 0x1F600. A lone half, or a number outside Unicode, becomes U+FFFD and still counts as success.
  // A failure keeps the text decoded before it, and a NUL ends the input early.
  const Case cases[] = {
      {"caf&eacute;", "café", true},
      {"&#233;&#xE9;&#Xe9;", "ééé", true},
      {"a\\u00e9b", "aéb", true},
      {"a\\nb", "a\\nb", true},
      {"x\r\ny\rz\n\rw", "x\ny\nz\nw", true},
      {"Save &amp; Exit", "Save & Exit", true},
      {"Save & Exit", "Save ", false},
      {"&bogus;", "", false},
      {"&apos;&vellip;", "'⋮", true},
      {"&#x1F600;", "\xF0\x9F\x98\x80", true},
      {"\\ud83d\\ude00!", "\xF0\x9F\x98\x80!", true},
      {"\\ud83d-", "\xEF\xBF\xBD-", true},
      {"\\ude00", "\xEF\xBF\xBD", true},
      {"&#x110000;&#xD800;", "\xEF\xBF\xBD\xEF\xBF\xBD", true},
      {"&#12a;", "\x0C", true},  // the digits up to the first other character
      {"ok\\u00zz", "ok", false},
      {"ok\\u00", "ok", false},
      {std::string("cut\0here", 8), "cut", true},
  };
  for (const Case& c : cases) {
    // The old content must be gone even when decoding fails, as "&bogus;" expects an empty text.
    std::string text = "stale";
    EXPECT_EQ(decode_escaped_string(c.in, text), c.ok) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(DecodeHtmlEntity, MovesPastTheEntityOrStaysOnAFailure) {
  const std::string text = "&lt;x &nope; &amp";
  const char* p = text.data();
  const char* end = text.data() + text.size();
  TCharEntity e;
  ASSERT_TRUE(decode_html_entity(p, end, e, false));
  EXPECT_EQ(p, text.data() + 4);
  EXPECT_EQ(e.value, U'<');
  p = text.data() + 6;
  EXPECT_FALSE(decode_html_entity(p, end, e, false));
  EXPECT_EQ(p, text.data() + 6);
  p = text.data() + 13;
  EXPECT_FALSE(decode_html_entity(p, end, e, false));
  // Without a semicolon the pointer runs to the end despite the failure, unlike the unknown name
  // at offset 6, where it stays on the ampersand.
  EXPECT_EQ(p, end);
}

TEST(DecodeHtmlEntity, StrictDecodingRaisesWithTheReason) {
  struct Case {
    std::string in;
    std::string message;
  };
  // 1114112 is 0x110000, one past the last Unicode code point.
  const Case cases[] = {
      {"&amp", "unterminated entity. \";\" expected"},
      {"&#x1G;", "invalid character in hex entity"},
      {"&#1a;", "invalid character in decimal entity"},
      {"&#1114112;", "unreachable codepoint in hex entity"},
      {"&abcdefghi;", "invalid entity"},
      {"&bogus;", "entity not found"},
  };
  for (const Case& c : cases) {
    const char* p = c.in.data();
    TCharEntity e;
    EXPECT_EQ(raised<EHtmlException>([&] { decode_html_entity(p, c.in.data() + c.in.size(), e, true); }),
              c.message)
        << c.in;
  }
}

TEST(DecodeUnicodeEscapes, ReplacesEscapesInPlace) {
  std::string text = "{\"t\":\"\\u00e9\\ud83d\\ude00\\u0022\",\"u\":\"\\uZZZZ\"}";
  const int64_t length = decode_unicode_escapes(text);
  EXPECT_EQ(text, "{\"t\":\"é\xF0\x9F\x98\x80\"\",\"u\":\"\\uZZZZ\"}");
  EXPECT_EQ(length, static_cast<int64_t>(text.size()));
}

TEST(HtmlEnclose, WrapsContentAndEscapesTheId) {
  // The content goes in as markup, unescaped; just the id is escaped, and an empty id drops the
  // attribute.
  EXPECT_EQ(html_enclose_in_tag("<b>x</b>", "span", "note"), "<span id=\"note\"><b>x</b></span>");
  EXPECT_EQ(html_enclose_in_tag("x", "p", ""), "<p>x</p>");
  EXPECT_EQ(html_enclose_in_div("x", "a\"b&<c>"), "<div id=\"a&quot;b&amp;&lt;c&gt;\">x</div>");
  EXPECT_EQ(html_enclose_in_div("x", ""), "<div>x</div>");
}

}  // namespace
}  // namespace zuv
