/*
 * Checks the conversions between bytes and text: Base64, hex, form-style URL encoding and object
 * identifiers. Most tests walk a table of input, expected output and expected success. The
 * decoders keep what they have read before an error, so the tables check the bytes even where the
 * result is false. Output variables often start with stale content, because a decoder must replace
 * it and not append to it.
 */
#include "core/text/encodings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace zuv {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::bytes_of;

TEST(Base64, EncodesRfcVectorsInBothAlphabets) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.encoded);
    EXPECT_EQ(base64_encode(bytes_of(c.plain), true), c.encoded) << "no digit 62 or 63 here";
  }
  // The first three bytes split into the digits 62, 63, 62, 63, so both characters that differ
  // between the alphabets appear. The last byte, 0xFE, gives 63 and 32, which is "/g" plus
  // padding.
  const Bytes high = {0xFB, 0xFF, 0xBF, 0xFE};
  EXPECT_EQ(base64_encode(high), "+/+//g==");
  EXPECT_EQ(base64_encode(high, true), "-_-__g==");
  EXPECT_EQ(base64_encode(Bytes{0xFB, 0xF0}, true), "-_A=") << "the URL-safe form keeps its padding";

  std::string text;
  EXPECT_EQ(base64_encode_buffer_to_string("foob", 4, text), 8u);
  EXPECT_EQ(text, "Zm9vYg==");
  Bytes out;
  EXPECT_EQ(base64_encode_text("fo", out), 4u);
  EXPECT_EQ(out, bytes_of("Zm8="));
}

TEST(Base64, DecodingRoundTripsEveryLengthAndAlphabet) {
  // A fixed seed gives the same data on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (size_t n = 0; n < 70; ++n) {
    Bytes data(n);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    for (const bool url_safe : {false, true}) {
      const std::string encoded = base64_encode(data, url_safe);
      // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
      ASSERT_EQ(encoded.size(), (n + 2) / 3 * 4);
      Bytes decoded;
      EXPECT_TRUE(base64_decode(encoded, decoded));
      EXPECT_EQ(decoded, data);
      EXPECT_TRUE(base64_decode_str(encoded, decoded));
      EXPECT_EQ(decoded, data);
      const std::u16string wide(encoded.begin(), encoded.end());
      // A length of 0 with a real pointer means "read up to the terminator", not "empty text"; -1,
      // used further down, does the same.
      EXPECT_TRUE(base64_decode_w(wide.c_str(), 0, decoded));
      EXPECT_EQ(decoded, data);
    }
  }
}

TEST(Base64, DecodingStopRules) {
  struct Case {
    const char* text;
    Bytes bytes;
    bool ok;
  };
  // A character that is no digit ends the decoding if it stands inside a group of four; blanks and
  // line breaks are skipped. The result then depends on what follows the stop: the end or another
  // "=" is accepted, but in "QUI=QUI=" a "Q" follows, so joined texts fail after the first. In
  // "QUJDQ" the last Q is digit 16, binary 010000, whose top two bits give 0x01.
  const Case cases[] = {
      {"QQ==", {0x41}, true},
      {"QQ", {0x41}, true},
      {"QQ=", {0x41}, true},
      {"QUJD!", {0x41, 0x42, 0x43}, true},    // "!" starts a quantum: passed over
      {"QU!D", {0x41}, false},                // the character after the stop is D
      {"!QUJD", {0x41, 0x42, 0x43}, true},
      {"QU\r\nJ D\t", {0x41, 0x42, 0x43}, true},
      {"+/-_", {0xFB, 0xFF, 0xBF}, true},      // both alphabets, mixed
      {"QUJDQ", {0x41, 0x42, 0x43, 0x01}, true},  // a lone digit gives its top two bits
      {"Q=x", {0x01}, false},
      {"QUI=QUI=", {0x41, 0x42}, false},
      {"", {}, true},
      {"====", {}, true},
  };
  for (const Case& c : cases) {
    Bytes out{9, 9};
    EXPECT_EQ(base64_decode(std::string_view(c.text), out), c.ok) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
    EXPECT_EQ(base64_decode_str(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

TEST(Base64, TextDecodersWalkCharacters) {
  struct Case {
    const char* utf8;
    const char16_t* utf16;
    Bytes bytes;
    bool ok;
  };
  const Case cases[] = {
      // A character above U+00FF inside a quantum stops there, unread.
      {"QU\u4e2d", u"QU\u4e2d", {0x41}, false},
      // At the start of a quantum it is passed over.
      {"QUJD\u4e2d", u"QUJD\u4e2d", {0x41, 0x42, 0x43}, true},
      // é is one character: read as invalid, then the end.
      {"QU\u00e9", u"QU\u00e9", {0x41}, true},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(base64_decode_str(c.utf8, out), c.ok) << c.utf8;
    EXPECT_EQ(out, c.bytes) << c.utf8;
    EXPECT_EQ(base64_decode_w(c.utf16, -1, out), c.ok) << c.utf8;
    EXPECT_EQ(out, c.bytes) << c.utf8;
  }
  Bytes out;
  EXPECT_FALSE(base64_decode(std::string_view("QU\u00e9"), out)) << "bytes: the second byte of é follows the stop";
  // There is no terminator, so the count alone ends the reading; the two letters after the fourth
  // must not be decoded.
  const char16_t counted[] = {u'Q', u'U', u'J', u'D', u'Q', u'Q'};
  EXPECT_TRUE(base64_decode_w(counted, 4, out));
  EXPECT_EQ(out, (Bytes{0x41, 0x42, 0x43}));
  EXPECT_TRUE(base64_decode_w(nullptr, 0, out));
  EXPECT_TRUE(out.empty());
}

TEST(Base64, DecodeAtWantsTheExpectedCountAndAClean) {
  struct Case {
    const char* text;
    size_t start;
    size_t expected;
    Bytes bytes;
    bool ok;
  };
  // Success needs exactly the expected number of bytes and nothing but blanks after the stop. This
  // is stricter than the plain decoder, which accepts "QQ==". Four characters hold at most three
  // bytes, so asking for four is refused before anything is written. A start beyond the end counts
  // as empty text.
  const Case cases[] = {
      {"QUJD", 0, 3, {0x41, 0x42, 0x43}, true},
      {"xxQUJD", 2, 3, {0x41, 0x42, 0x43}, true},
      {"QQ==", 0, 1, {0x41}, false},  // the second "=" follows the stop
      {"QQ=\n", 0, 1, {0x41}, true},
      {"QUJD", 0, 2, {0x41, 0x42, 0x43}, false},
      {"QUJD", 0, 4, {}, false},  // cannot hold four bytes: nothing decoded
      {"QUJD", 9, 0, {}, true},
  };
  for (const Case& c : cases) {
    Bytes out{9};
    EXPECT_EQ(base64_decode_at(c.text, c.start, c.expected, out), c.ok) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

TEST(Hex, EncodesAndDecodes) {
  EXPECT_EQ(bytes_to_hex(Bytes{0x0A, 0xBC, 0xFF}), "0abcff");
  EXPECT_EQ(bytes_to_hex(Bytes{0x0A, 0xBC, 0xFF}, true), "0ABCFF");
  EXPECT_EQ(bytes_to_hex(Bytes{}), "");

  struct Case {
    const char* text;
    Bytes bytes;
    bool ok;
  };
  // Digits are read in pairs, and blanks are skipped even between the two halves. One character
  // left over after complete pairs is ignored, whether it is a digit or not, but a full pair that
  // is invalid fails and keeps the bytes before it. A single "a" with no pair before it fails as
  // well.
  const Case cases[] = {
      {"0a0b", {0x0A, 0x0B}, true},
      {"0a0", {0x0A}, true},
      {"0a0bZ", {0x0A, 0x0B}, true},
      {"0a0bZZ", {0x0A, 0x0B}, false},
      {" 0A\r\n0 b\t", {0x0A, 0x0B}, true},
      {" ", {}, true},
      {"", {}, true},
      {"a", {}, false},
      {"\u00e9", {}, false},
      {"0a\u4e2d", {0x0A}, false},
  };
  for (const Case& c : cases) {
    Bytes out{9};
    EXPECT_EQ(hex_to_bytes(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

TEST(Hex, SourceDumps) {
  const uint8_t data[] = {0x01, 0x02, 0xFF};
  // The third argument is the number of items per line, so with 2 the third byte wraps. The last
  // one chooses between Pascal and C notation.
  EXPECT_EQ(hex_dump_source(data, 3, 2, false), "  (\r\n    $01, $02,\r\n    $FF\r\n  );");
  EXPECT_EQ(hex_dump_source(data, 2, 2, true), "  {\r\n    0x01, 0x02\r\n  };");
  EXPECT_EQ(hex_dump_source(data, 0, 0, false), "  (\r\n    \r\n  );");
  EXPECT_EQ(bytes_to_array_source(data, 3, "key"),
            "key: Array[0..3-1] of byte =   (\r\n    $01, $02, $FF\r\n  );");
}

TEST(UrlForm, EncodesAndDecodes) {
  EXPECT_EQ(url_encode("a b~\u00e9"), "a+b%7E%C3%A9");
  EXPECT_EQ(url_encode("AZaz09-_."), "AZaz09-_.");
  Bytes out;
  EXPECT_EQ(url_encode_bytes(Bytes{0x00, '/', ' '}, out), 7u);
  EXPECT_EQ(out, bytes_of("%00%2F+"));
  Bytes utf8;
  // Gives the length without building the text: three plain characters, 3 for "%7E" and 6 for the
  // two bytes of é make 12. The UTF-8 bytes come back through the second argument.
  EXPECT_EQ(url_encoded_length("a b~\u00e9", utf8), 12u);
  EXPECT_EQ(utf8, bytes_of("a b~\u00e9"));

  struct Case {
    const char* encoded;
    const char* decoded;
  };
  // An escape without two hex digits is left as it stands, and reading goes on with the next
  // character. In "%%41" the first "%" is therefore kept and "%41" still becomes "A".
  const Case cases[] = {
      {"a+b%7E%C3%A9", "a b~\u00e9"},
      {"%41%4a%4A", "AJJ"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"% 41", "% 41"},
      {"%%41", "%A"},
  };
  for (const Case& c : cases) EXPECT_EQ(url_decode(c.encoded), c.decoded) << c.encoded;

  std::string text = "stale";
  EXPECT_FALSE(url_decode_range(nullptr, nullptr, text));
  EXPECT_EQ(text, "");
  const std::string range = "x%41y";
  // The end pointer is exclusive: the range covers just "%41" and leaves out the letters on both
  // sides.
  EXPECT_TRUE(url_decode_range(range.data() + 1, range.data() + 4, text));
  EXPECT_EQ(text, "A");
}

TEST(ObjectIdentifiers, BothDirections) {
  struct Case {
    Bytes bytes;
    const char* text;
  };
  // The first number packs two arcs as 40 * first + second: 0x2A is 42, hence 1.2. Larger numbers
  // use seven bits per byte, with the top bit meaning "more follows": 0x86 0x48 is 6 * 128 + 72 =
  // 840. Under arc 2 the second may exceed 39: 0x88 0x37 is 1079, less 80 gives 2.999.
  const Case cases[] = {
      {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D}, "1.2.840.113549"},
      {{0x55, 0x04, 0x03}, "2.5.4.3"},
      {{0x88, 0x37, 0x03}, "2.999.3"},
      {{0x06}, "0.6"},
      {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, "2.16.840.1.101.3.4.2.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oid_to_string(c.bytes), c.text);
    EXPECT_EQ(string_to_oid(c.text), c.bytes) << c.text;
  }
  EXPECT_EQ(oid_to_string(Bytes{}), "");
  EXPECT_EQ(oid_to_string(Bytes{0x2A, 0x86, 0x48, 0x86}), "1.2.840") << "an unfinished arc is dropped";
  EXPECT_EQ(oid_to_string(Bytes{0x88}), "");
  // Blanks are skipped, and the "x" ends the parsing, so the arc 5 is lost but 840 is kept.
  EXPECT_EQ(string_to_oid(" 1. 2.840x.5"), (Bytes{0x2A, 0x86, 0x48}));
  // A missing second arc counts as 0, so the byte is 40 * 1 + 0 = 0x28.
  EXPECT_EQ(string_to_oid("1"), (Bytes{0x28}));
  EXPECT_EQ(string_to_oid("abc"), Bytes{});
}

}  // namespace
}  // namespace zuv
