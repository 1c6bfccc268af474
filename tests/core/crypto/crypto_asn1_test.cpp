/*
 * Checks the ASN.1 reader on hand-written hex: single values, SEQUENCEs with children, nesting,
 * key text and the PKCS #1 digest block. Several tests walk a table of inputs with the expected
 * verdict, and print the input or its description when a case fails. Malformed input is reported
 * by a false return, while the object keeps the children it had reached, so both are checked. The
 * tests share no state and can run in any order.
 */
#include "core/crypto/crypto_asn1.h"

#include <gtest/gtest.h>

#include "core/text/encodings.h"
#include "support/bytes.h"

namespace zuv {
namespace {

using testing::from_hex;
using testing::spaced_hex;

TEST(Asn1, SequenceWithChildren) {
  TASN1Sequence seq;
  // The bytes split into 30 06, then 02 01 05 and 04 01 AA: six content bytes that hold an INTEGER
  // and an OCTET STRING.
  ASSERT_TRUE(seq.Parse(from_hex("3006020105040" "1AA"), 0));
  EXPECT_EQ(seq.FTag, 0x30);
  ASSERT_EQ(seq.ValueCount(), 2u);
  EXPECT_EQ(seq.GetValues(0).FTag, 0x02);
  EXPECT_EQ(seq.GetValues(0).AsInteger(), 5u);
  EXPECT_EQ(spaced_hex(seq.GetValues(1).FData), "AA");
  EXPECT_EQ(seq.GetTagCount(0x02), 1u);
  ASSERT_NE(seq.GetTagValues(0x04, 0), nullptr);
  EXPECT_EQ(seq.GetTagValues(0x04, 0)->FTag, 0x04);
  // The index counts among the children of that tag, so 1 is past the sole INTEGER and gives null,
  // whereas GetValues throws past the end.
  EXPECT_EQ(seq.GetTagValues(0x02, 1), nullptr);
  EXPECT_THROW(seq.GetValues(2), EZuvException);
}

TEST(Asn1, LengthsAndTags) {
  std::vector<uint8_t> long_form = from_hex("048180");
  long_form.resize(3 + 128, 0x5A);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool parses;
  };
  // A ten-byte header plus the length FFFFFFFFFFFFFFF8 wraps in 64 bits to 2, which a plain
  // comparison with the 12 input bytes would let through; with F0 at the end the sum stays huge.
  // The nine length bytes spell 1 and that content byte is there, so their number alone must cause
  // the refusal.
  const Case cases[] = {
      {"long form 81 80", long_form, true},
      {"nine length bytes", from_hex("0489000000000000000001AA"), false},
      {"length byte missing", from_hex("04"), false},
      {"length bytes missing", from_hex("0482"), false},
      {"eight-byte length near 2^64", from_hex("0488FFFFFFFFFFFFFFF0AABBCC"), false},
      {"eight-byte length that wraps the header", from_hex("0488FFFFFFFFFFFFFFF8AABB"), false},
      {"content cut short", from_hex("0405AABB"), false},
      {"tag outside the table", from_hex("0701AA"), false},
      {"empty length 80", from_hex("0480"), true},
  };
  for (const Case& c : cases) {
    TASN1BaseValue value;
    EXPECT_EQ(value.Parse(c.bytes, 0), c.parses) << c.what;
  }
  TASN1BaseValue value;
  ASSERT_TRUE(value.Parse(long_form, 0));
  EXPECT_EQ(value.FData.size(), 128u);
}

TEST(Asn1, SequenceFailuresKeepTheChildrenRead) {
  struct Case {
    const char* what;
    const char* hex;
    bool parses;
    size_t children;
  };
  // The child that fails is counted too: 02 01 05 is read, A0 is refused, and the count is 2. In
  // the nested case it is 1, because grandchildren belong to the inner SEQUENCE.
  const Case cases[] = {
      {"context tag A0 inside", "3005020105A000", false, 2},
      {"child cut short", "30050201050403AA", false, 2},
      {"child with a wrapping length", "300D0201050488FFFFFFFFFFFFFFF8", false, 2},
      {"leading zero, empty SEQUENCE", "003000", true, 0},
      {"SET", "3103020107", true, 1},
      {"INTEGER is no SEQUENCE", "020105", false, 0},
      {"nested", "3007300502010505" "00", true, 1},
  };
  for (const Case& c : cases) {
    TASN1Sequence seq;
    EXPECT_EQ(seq.Parse(from_hex(c.hex), 0), c.parses) << c.what;
    EXPECT_EQ(seq.ValueCount(), c.children) << c.what;
  }
  TASN1Sequence seq;
  ASSERT_FALSE(seq.Parse(from_hex("30050201050403AA"), 0));
  EXPECT_EQ(seq.GetValues(0).AsInteger(), 5u);
  EXPECT_FALSE(seq.Parse(from_hex("000000"), 0));
  EXPECT_FALSE(seq.Parse(from_hex("3000"), 2));
}

// `levels` SEQUENCEs inside each other around an INTEGER.
std::vector<uint8_t> nested(int levels) {
  std::vector<uint8_t> der = {0x02, 0x01, 0x01};
  for (int i = 0; i < levels; ++i) {
    std::vector<uint8_t> outer = {0x30};
    // Content of 129 bytes gets the header 30 82 00 81. Two length bytes reach 65535, enough for
    // 5000 levels, which come to 19,877 bytes.
    if (der.size() < 128) {
      outer.push_back(static_cast<uint8_t>(der.size()));
    } else {
      outer.insert(outer.end(), {0x82, static_cast<uint8_t>(der.size() >> 8), static_cast<uint8_t>(der.size())});
    }
    outer.insert(outer.end(), der.begin(), der.end());
    der = std::move(outer);
  }
  return der;
}

TEST(Asn1, NestingIsLimited) {
  TASN1Sequence seq;
  // The limit itself is still accepted; one level more is not.
  EXPECT_TRUE(seq.Parse(nested(ASN1_MAX_DEPTH), 0));
  EXPECT_FALSE(seq.Parse(nested(ASN1_MAX_DEPTH + 1), 0));
  EXPECT_FALSE(seq.Parse(nested(5000), 0));
}

TEST(Asn1, ValueConversions) {
  TASN1BaseValue value;
  value.FData = from_hex("0100");
  EXPECT_EQ(value.AsInteger(), 256u);
  value.FData = from_hex("010203040506070809");
  // Of nine bytes the first eight form the number and the 09 is dropped.
  EXPECT_EQ(value.AsInteger(), 0x0102030405060708u);
  value.SetInteger(256);
  EXPECT_EQ(spaced_hex(value.FData), "01 00");
  value.SetInteger(0);
  EXPECT_EQ(spaced_hex(value.FData), "00");

  value.SetOidText("1.3.14.3.2.26");
  // The first two arcs share one byte: 1 * 40 + 3 = 43, which is 2B.
  EXPECT_EQ(spaced_hex(value.FData), "2B 0E 03 02 1A");
  EXPECT_EQ(value.AsOidText(), "1.3.14.3.2.26");

  value.FData = from_hex("00FF01");
  BigInt n;
  value.Write(n);
  EXPECT_EQ(n.get_int(), 0xFF01);
  n.lset(int64_t{0x10203});
  value.Read(n);
  EXPECT_EQ(spaced_hex(value.FData), "01 02 03");
}

TEST(Asn1, KeyText) {
  const std::string body = base64_encode(from_hex("3006020105040" "1AA"));
  struct Case {
    std::string text;
    bool parses;
    const char* header;
  };
  const Case cases[] = {
      {"-----BEGIN TEST-----\n" + body + "\n-----END TEST-----\n", true, "-----BEGIN TEST-----"},
      {" \t\r\n" + body, true, ""},
      {body.substr(0, 4) + "\r\n" + body.substr(4), true, ""},
      {"-----BEGIN TEST-----", false, "-----BEGIN TEST-----"},
      {"not base64 *", false, ""},
      {base64_encode(from_hex("020105")), false, ""},
  };
  for (const Case& c : cases) {
    std::string header;
    std::unique_ptr<TASN1Sequence> seq;
    EXPECT_EQ(parse_key_text(c.text, header, seq), c.parses) << c.text;
    EXPECT_EQ(header, c.header) << c.text;
    // The sequence object is created even when the text is refused, and a header line found before
    // the failure is still reported.
    ASSERT_TRUE(seq);
    if (c.parses) {
      EXPECT_EQ(seq->ValueCount(), 2u);
    }
  }
}

TEST(Asn1, Pkcs1Block) {
  std::vector<uint8_t> block;
  ASSERT_TRUE(pkcs1_encode_digest(testing::bytes_of("abc"), block, 64, "sha1"));
  const std::string digest_info =
      "3021300906052b0e03021a05000414a9993e364706816aba3e25717850c26c9cd0d89d";
  // The digest info takes 35 bytes and the fixed bytes 00 01 and 00 take 3, which leaves 26 bytes
  // of FF in a block of 64.
  EXPECT_EQ(testing::to_hex(block), "0001" + std::string(2 * (64 - 35 - 3), 'f') + "00" + digest_info);
  // 46 is the smallest block: 35 + 3 + 8 bytes of FF. With 45 there would be seven, and the call
  // fails.
  EXPECT_TRUE(pkcs1_encode_digest(testing::bytes_of("abc"), block, 46, "SHA1"));
  EXPECT_FALSE(pkcs1_encode_digest(testing::bytes_of("abc"), block, 45, "sha1"));
  EXPECT_FALSE(pkcs1_encode_digest(testing::bytes_of("abc"), block, 64, "sha3"));
}

}  // namespace
}  // namespace zuv
