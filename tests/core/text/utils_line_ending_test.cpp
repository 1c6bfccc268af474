/*
 * Checks how a text's dominant line ending is detected and how its endings are rewritten into one
 * form. One TLineEndingConverter holds the results of a conversion: counts per kind, detected
 * ending, text format and output buffer, all replaced by the next conversion. Binary and UTF-16
 * input is refused, and text already in the target form succeeds without a buffer.
 */
#include "core/text/utils_line_ending.h"

#include <gtest/gtest.h>

#include <string>

namespace zuv {
namespace {

using namespace std::string_literals;

// A fresh converter for each call keeps counts of one text from reaching the next.
TLineEnding detect(const std::string& text, int nb_check) {
  TLineEndingConverter converter;
  return converter.find_ending(text.data(), text.data() + text.size(), nb_check);
}

TEST(LineEndings, DetectsTheEndingOfAText) {
  struct Case {
    std::string text;
    int nb_check;
    TLineEnding ending;
  };
  // nb_check is the count at which the scan settles early; if no kind reaches it, the totals
  // decide. In the last case CR LF reaches 2 and wins, although three lone LF follow.
  const Case cases[] = {
      {"", 3, Unknown_ending},
      {"no ending", 3, Unknown_ending},
      {"a\r\nb\r\nc\nd\ne\nf\n", 3, Unix_lf},  // LF reaches 3 first
      {"a\r\nb\n", 3, Windows_crlf},           // a tie goes to CR LF
      {"a\nb\r", 3, Unix_lf},                  // then to LF
      {"a\r", 3, Mac_cr},                      // a CR at the very end is a lone CR
      {"a\rb\rc\n\n", 3, Unix_lf},  // a tie of LF and CR goes to LF
      {"a\rb\rc\n\n", 2, Mac_cr},  // CR reaches 2 before LF does
      {"a\nb\r\r\r", 0, Unix_lf},  // a count below 1 counts as 1
      {"\r\n\r\n\n\n\n", 2, Windows_crlf},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ending, detect(c.text, c.nb_check)) << c.text;
}

struct ConvertCase {
  std::string text;
  // The target form; Unknown_ending asks for the ending detected in the text itself, so three LF
  // against two CR LF rewrite the two.
  TLineEnding ending;
  bool result;
  TTextFormat format;
  TLineEnding detected;
  // Endings rewritten, not endings found: those already in the target form don't count.
  int changed;
  const char* output;  // null: no buffer
};

TEST(LineEndings, ConvertsEveryEndingIntoOneForm) {
  // The s suffix keeps embedded NULs, which a plain literal would cut at. The UTF-16 LE mark is a
  // separate literal because "\xFE" would otherwise take the following "a" as another hex digit.
  // Bytes 0x80 and 0xFF pass as text, but 0x7F makes it binary.
  const ConvertCase cases[] = {
      {"", Unknown_ending, true, tf_ascii, Unknown_ending, 0, nullptr},
      {"", Unix_lf, true, tf_ascii, Unknown_ending, 0, nullptr},
      {"a\r\nb\r\nc\nd\ne\n", Unknown_ending, true, tf_ascii, Unix_lf, 2, "a\nb\nc\nd\ne\n"},
      {"a\nb\n", Unix_lf, true, tf_ascii, Unix_lf, 0, nullptr},  // already in the target form
      {"a\nb\rc\r\n", Windows_crlf, true, tf_ascii, Windows_crlf, 2, "a\r\nb\r\nc\r\n"},
      {"a\nb\r\n", Mac_cr, true, tf_ascii, Windows_crlf, 2, "a\rb\r"},
      {"x\ty\x80\xFF\r", Unix_lf, true, tf_ascii, Mac_cr, 1, "x\ty\x80\xFF\n"},
      {"\xEF\xBB\xBFz\r\n", Unix_lf, true, tf_utf8, Windows_crlf, 1, "\xEF\xBB\xBFz\n"},  // the mark stays
      {"a\r\nb\0c"s, Unix_lf, false, tf_binary, Windows_crlf, 1, nullptr},  // binary after a rewrite
      {"a\x7F\n", Unix_lf, false, tf_binary, Unix_lf, 0, nullptr},
      {"\xFE\xFF\0a\0\n"s, Unix_lf, false, tf_utf16be, Unknown_ending, 0, nullptr},
      {"\xFF\xFE" "a\0\r\0"s, Unix_lf, false, tf_utf16le, Unknown_ending, 0, nullptr},
  };
  TLineEndingConverter converter;  // reused: each conversion replaces the last
  for (const ConvertCase& c : cases) {
    EXPECT_EQ(c.result, converter.convert_line_ending(c.text.data(), c.text.data() + c.text.size(), c.ending))
        << c.text;
    EXPECT_EQ(c.format, converter.text_format) << c.text;
    EXPECT_EQ(c.detected, converter.text_ending) << c.text;
    EXPECT_EQ(c.changed, converter.nb_changed) << c.text;
    if (c.output == nullptr) {
      EXPECT_EQ(nullptr, converter.dst_base) << c.text;
    } else {
      ASSERT_NE(nullptr, converter.dst_base) << c.text;
      EXPECT_EQ(std::string(c.output), std::string(converter.dst_base, static_cast<size_t>(converter.dst_size)));
      // The terminating NUL lies just past dst_size and isn't counted in it.
      EXPECT_EQ('\0', converter.dst_base[converter.dst_size]);
    }
  }
}

TEST(LineEndings, CountsEveryKindAndStopsAtBinaryData) {
  TLineEndingConverter converter;
  const std::string text = "a\r\nb\nc\rd\r\ne\n";
  ASSERT_TRUE(converter.convert_line_ending(text.data(), text.data() + text.size(), Unix_lf));
  EXPECT_EQ(2, converter.nb_crlf);
  EXPECT_EQ(2, converter.nb_lf);
  EXPECT_EQ(1, converter.nb_cr);
  // Two CR LF and one CR are rewritten; the two LF already fit.
  EXPECT_EQ(3, converter.nb_changed);
  EXPECT_EQ("a\nb\nc\nd\ne\n", std::string(converter.dst_base, static_cast<size_t>(converter.dst_size)));

  const std::string binary = "a\r\nbc\x01 rest";
  // The byte 0x01 stops the conversion. dst_size keeps what was produced, while the table above
  // expects a null dst_base after such a stop, so the size alone doesn't prove that there is a
  // buffer.
  EXPECT_FALSE(converter.convert_line_ending(binary.data(), binary.data() + binary.size(), Unix_lf));
  EXPECT_EQ(tf_binary, converter.text_format);
  EXPECT_EQ(2, converter.dst_size);  // "a\n" was produced before the stop
  // Freeing also resets the counts and the detected ending, so read them first.
  converter.free();
  EXPECT_EQ(0, converter.nb_crlf);
  EXPECT_EQ(Unknown_ending, converter.text_ending);
}

}  // namespace
}  // namespace zuv
