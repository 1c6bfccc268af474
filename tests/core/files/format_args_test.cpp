/*
 * Checks the tagged argument values behind formatting: their dump text, their owned copies, their
 * binary stream form, and the plain formatter that steps in when a format and its arguments
 * disagree. One table with an argument of every kind feeds both the dump test and the stream round
 * trip. Text arguments such as vtAnsiString are views of text held elsewhere, so tests keep the
 * sources alive or turn them into owned copies with copy_varrec and copy_varrec_array. The last
 * test covers align_text, which uses no arguments at all.
 */
#include "core/files/format_args.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/files/stream.h"
#include "support/bytes.h"

namespace zuv {
namespace {

using testing::spaced_hex;

// The vtVariant entry of every_kind() stores the address of this value, so it has to outlive every
// vector that function returns.
const TVariantValue kVariantTrue = true;

// One argument of every kind, with its dump.
struct KindCase {
  TVarRec arg;
  std::string dump;
};

// The entries stand in the order of the kind numbers, so a kind can serve as an index, as
// kinds[vtInterface] does in the round-trip test. The texts are literals, which keeps the views in
// the returned vector valid.
std::vector<KindCase> every_kind() {
  // Pointers dump as 32 hex digits, so each sample is 28 zeros and four digits: 0x10 ends in 0010.
  const std::string zeros28(28, '0');
  return {
      {TVarRec(std::in_place_index<vtInteger>, -7), "Integer = -7"},
      {TVarRec(std::in_place_index<vtBoolean>, true), "Boolean = -1"},
      {TVarRec(std::in_place_index<vtChar>, TArgAnsiChar{'A'}), "Ansichar = \"A\" (#$41)"},
      {TVarRec(std::in_place_index<vtExtended>, 2.5L), "Extended = 2.5"},
      {TVarRec(std::in_place_index<vtString>, TArgShortString{"short"}), "ShortString = \"short\""},
      {TVarRec(std::in_place_index<vtPointer>, TArgPointer{reinterpret_cast<void*>(0x1234)}),
       "Pointer = $" + zeros28 + "1234"},
      {TVarRec(std::in_place_index<vtPChar>, TArgPAnsiChar{"zero-terminated"}), "PAnsichar = \"zero-terminated\""},
      {TVarRec(std::in_place_index<vtObject>, TArgObject{reinterpret_cast<void*>(0xABCD)}),
       "Tobject = $" + zeros28 + "ABCD"},
      {TVarRec(std::in_place_index<vtClass>, TArgClass{reinterpret_cast<void*>(0x10)}),
       "TClass = $" + zeros28 + "0010"},
      {TVarRec(std::in_place_index<vtWideChar>, u'\u00E9'), "Widechar = \"\xC3\xA9\" (#$00E9)"},
      {TVarRec(std::in_place_index<vtPWideChar>, TArgPWideChar{u"wide"}), "PWidechar = \"wide\""},
      {TVarRec(std::in_place_index<vtAnsiString>, std::string_view("text")), "Ansistring = \"text\""},
      {TVarRec(std::in_place_index<vtCurrency>, TArgCurrency{-12345}), "Currency = -1.2345"},
      {TVarRec(std::in_place_index<vtVariant>, TArgVariant{&kVariantTrue}), "Variant = True"},
      {TVarRec(std::in_place_index<vtInterface>,
               TArgInterface{std::shared_ptr<const void>(std::shared_ptr<const void>(), reinterpret_cast<void*>(0x20))}),
       "Interface = $" + zeros28 + "0020"},
      {TVarRec(std::in_place_index<vtWideString>, TArgWideString{u"wide string"}), "Widestring = \"wide string\""},
      {TVarRec(std::in_place_index<vtInt64>, int64_t{-9000000000}), "Int64 = -9000000000"},
      {TVarRec(std::in_place_index<vtUnicodeString>, std::u16string_view(u"unicode")), "Widestring = \"unicode\""},
  };
}

TEST(FormatArgs, DumpOfEveryKind) {
  for (const auto& c : every_kind()) {
    SCOPED_TRACE(static_cast<int>(varrec_kind(c.arg)));
    EXPECT_EQ(varrec_to_string(c.arg), c.dump);
    EXPECT_EQ(varrec_to_string(copy_varrec(c.arg).arg()), c.dump);
  }
  EXPECT_EQ(varrec_to_string(to_varrec(false)), "Boolean = 0");
  // A lone E9 byte is not valid UTF-8, so the quoted part shows the replacement character (EF BF
  // BD) while the code behind it keeps the real byte.
  EXPECT_EQ(varrec_to_string(to_varrec('\xE9')), "Ansichar = \"\xEF\xBF\xBD\" (#$E9)");
}

TEST(FormatArgs, OwnedCopiesOutliveTheirSources) {
  TVarRecArray kept;
  {
    std::string text = "first text, long enough not to fit in place";
    std::u16string wide = u"wide text, long enough not to fit in place";
    std::string pchar = "zero-terminated";
    TVariantValue variant = std::string("variant text");
    auto object = std::make_shared<int>(5);
    const std::vector<TVarRec> args = {to_varrec(text), to_varrec(wide), to_varrec(pchar.c_str()),
                                       to_varrec(variant), to_varrec(object), to_varrec(42)};
    kept = copy_varrec_array(args);
    // Overwriting the sources before they go out of scope makes a copy that still points at them
    // show x's, instead of passing by luck on freed memory.
    text.assign(text.size(), 'x');
    wide.assign(wide.size(), u'x');
    pchar.assign(pchar.size(), 'x');
    variant = int64_t{0};
    object.reset();
  }
  // Copies and moves keep the texts.
  TVarRecArray copied = kept;
  std::vector<TVarRecArray> moved;
  moved.push_back(std::move(kept));
  // Growing from one element to 50 reallocates the vector, so moved[0] changes its address once
  // more and its views must still reach its own texts.
  moved.resize(50);
  const char* expected =
      "first text, long enough not to fit in place|wide text, long enough not to fit in place|"
      "zero-terminated|variant text|42";
  // Argument 4 is the interface, which has no place in this format, so %5:d jumps over it to the
  // integer 42 at index 5, counted from zero.
  EXPECT_EQ(format("%s|%s|%s|%s|%5:d", copied.args()), expected);
  EXPECT_EQ(format("%s|%s|%s|%s|%5:d", moved[0]), expected);
  // The interface copy is a counted reference.
  EXPECT_EQ(*static_cast<const int*>(std::get<vtInterface>(copied[4]).ref.get()), 5);

  TOwnedVarRec one = copy_varrec(copied[0]);
  // Freeing empties the text but leaves the kind, so a freed argument can still be asked for its
  // kind and dumped.
  free_varrec(one);
  EXPECT_EQ(one.kind(), vtAnsiString);
  EXPECT_EQ(varrec_to_string(one.arg()), "Ansistring = \"\"");
  free_varrec_array(copied);
  EXPECT_TRUE(copied.empty());
}

TEST(FormatArgs, StreamFormBytes) {
  const std::u16string wide = u"\u00E9";
  // A std::string becomes vtAnsiString (0B) where the literal "ab" becomes vtPChar (06). It needs
  // a name because the cases only hold a view of it.
  const std::string ab = "ab";
  struct Case {
    TVarRec arg;
    const char* bytes;
  };
  // The first byte is the kind number. One-byte integers and text counts carry the 80 bit, so 5 is
  // 85 and a count of 2 is 82. Int64, Currency and pointers take eight bytes, lowest first.
  // Extended takes 16: ten of value and six of zero padding. Wide text is stored as UTF-8 and
  // counted in bytes, so the single character E9 has the count 82.
  const std::vector<Case> cases = {
      {to_varrec(-1), "00 FF"},
      {to_varrec(5), "00 85"},
      {to_varrec(true), "01 01"},
      {to_varrec('A'), "02 41"},
      {to_varrec(1.0), "03 00 00 00 00 00 00 00 80 FF 3F 00 00 00 00 00 00"},
      {to_varrec(reinterpret_cast<void*>(0x0102030405060708)), "05 08 07 06 05 04 03 02 01"},
      {to_varrec("ab"), "06 82 61 62"},
      {to_varrec(u'\u00E9'), "09 E9 00"},
      {to_varrec(ab), "0B 82 61 62"},
      {TVarRec(std::in_place_index<vtCurrency>, TArgCurrency{10000}), "0C 10 27 00 00 00 00 00 00"},
      {to_varrec(int64_t{-2}), "10 FE FF FF FF FF FF FF FF"},
      {to_varrec(wide), "11 82 C3 A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(varrec_to_string(c.arg));
    TMemoryStream stream;
    write_varrec(stream, c.arg);
    EXPECT_EQ(spaced_hex(stream.AsBytes()), c.bytes);
  }
}

TEST(FormatArgs, StreamFormRoundTripsEveryKind) {
  const auto kinds = every_kind();
  TMemoryStream stream;
  // The arguments follow each other without separators, so reading too much or too little of one
  // spoils those after it, and the position check catches a surplus at the end.
  for (const auto& c : kinds) write_varrec(stream, c.arg);
  write_varrec(stream, to_varrec(std::numeric_limits<int32_t>::min()));
  // A third has no finite binary form, so the exact comparison below fails if any bit of the long
  // double is lost.
  write_varrec(stream, to_varrec(1.0L / 3.0L));
  write_varrec(stream, to_varrec(""));
  stream.SetPosition(0);
  TVarRecArray read;
  for (size_t i = 0; i < kinds.size() + 3; ++i) {
    TOwnedVarRec arg;
    read_varrec(stream, arg);
    read.push_back(std::move(arg));
  }
  EXPECT_EQ(stream.Position(), stream.GetSize());
  for (size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(varrec_kind(read[i]), varrec_kind(kinds[i].arg));
    EXPECT_EQ(varrec_to_string(read[i]), kinds[i].dump);
  }
  EXPECT_EQ(std::get<vtInteger>(read[kinds.size()]), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(std::get<vtExtended>(read[kinds.size() + 1]), 1.0L / 3.0L);
  // An empty zero-terminated text comes back as a null pointer, not as a pointer to an empty text.
  EXPECT_EQ(std::get<vtPChar>(read[kinds.size() + 2]).text, nullptr);
  // A read-back interface is a bare number: copying and freeing it touch nothing.
  TVarRecArray copy = read;
  free_varrec_array(read);
  EXPECT_EQ(varrec_to_string(copy[vtInterface]), kinds[vtInterface].dump);
}

TEST(FormatArgs, StreamFormRejectsBrokenData) {
  // The lengths are given because a literal would otherwise end at its first zero byte. "ab"
  // stands apart from \x85 because a and b would be read as further hex digits.
  const std::vector<std::string> broken = {
      std::string(""),
      std::string("\x00", 1),                 // Integer without its varint
      std::string("\x10\x01\x02", 3),        // Int64 cut short
      std::string("\x0B\x85" "ab", 4),        // text shorter than its count
      std::string("\x0B\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9),  // a huge count
      std::string("\x12", 1),                 // no such kind
  };
  for (const auto& bytes : broken) {
    SCOPED_TRACE(spaced_hex(bytes));
    TMemoryStream stream{std::string_view(bytes)};
    TOwnedVarRec arg;
    EXPECT_THROW(read_varrec(stream, arg), EReadError);
  }
}

TEST(FormatArgs, SafeFormatFallsBackOnMismatch) {
  struct Case {
    const char* fmt;
    std::vector<TVarRec> args;
    const char* expected;
  };
  // One mismatch changes the whole text, not just its own place: in "%.1f of %s" the integer does
  // not fit %s, and 2.25 then appears without its precision.
  const std::vector<Case> cases = {
      {"%d items", {to_varrec(3)}, "3 items"},
      {"%d items", {to_varrec("many")}, "many items"},
      {"%d items", {}, "[arg. out of range] items"},
      {"%.1f of %s", {to_varrec(2.25), to_varrec(5)}, "2.25 of 5"},
      {"%s: %d", {to_varrec(true), to_varrec(1.5)}, "True: 1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(safe_format(c.fmt, c.args), c.expected);
  }
  EXPECT_EQ(safe_format("%s and %d", "text", "more"), "text and more");
}

TEST(FormatArgs, FallbackWalksTheFormat) {
  struct Case {
    const char* fmt;
    std::vector<TVarRec> args;
    const char* expected;
  };
  // An explicit index also moves the place where counting goes on: after %1:s the next %s takes
  // argument 2, giving "b c". Widths and precisions are read but not applied, an index too large
  // for a number counts as out of range, and a specifier cut off before its letter writes nothing.
  const std::vector<Case> cases = {
      {"", {to_varrec(1)}, ""},
      {"%1:s then %0:s", {to_varrec("a"), to_varrec("b")}, "b then a"},
      {"%1:s %s", {to_varrec("a"), to_varrec("b"), to_varrec("c")}, "b c"},
      // "%%" writes a percent sign and uses no argument.
      {"100%% %s", {to_varrec("sure")}, "100% sure"},
      {"%d%%%d", {to_varrec(1), to_varrec(2)}, "1%2"},
      {"[%-10.2f][%3d]", {to_varrec(1.5), to_varrec(7)}, "[1.5][7]"},
      {"%s %s %s", {to_varrec("only")}, "only [arg. out of range] [arg. out of range]"},
      {"%99999999999999999999999:s", {to_varrec("x")}, "[arg. out of range]"},
      {"cut %5", {to_varrec(1)}, "cut "},
      {"%c", {to_varrec(u'\u00E9')}, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(format_fallback(c.fmt, c.args), c.expected);
  }
}

TEST(FormatArgs, AlignText) {
  struct Case {
    const char* text;
    size_t width;
    TTextAlign align;
    const char* fill;
    const char* expected;
  };
  // Width counts characters, not bytes: the last text has three characters in five bytes and gets
  // two dots to reach 5. When centring leaves an odd gap, the right side gets the extra one, so
  // abc to 6 has one space before and two after. Text already wide enough, or an empty fill, comes
  // back unchanged.
  const std::vector<Case> cases = {
      {"abc", 9, TaCenter, "<->", "<--abc>-<"},
      {"abc", 6, TaLeft, " ", "abc   "},
      {"abc", 6, TaRight, " ", "   abc"},
      {"abc", 6, TaCenter, " ", " abc  "},
      {"abc", 7, TaLeft, "123", "abc1233"},
      {"abc", 7, TaRight, "123", "3211abc"},
      {"abc", 2, TaLeft, " ", "abc"},
      {"abc", 3, TaRight, " ", "abc"},
      {"abc", 0, TaRight, " ", "abc"},
      {"abc", 8, TaRight, "", "abc"},
      {"\xC3\xA9t\xC3\xA9", 5, TaRight, "\xC2\xB7", "\xC2\xB7\xC2\xB7\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.width));
    EXPECT_EQ(align_text(c.text, c.width, c.align, c.fill), c.expected);
  }
}

}  // namespace
}  // namespace zuv
