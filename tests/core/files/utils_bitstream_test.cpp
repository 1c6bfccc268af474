/*
 * Exercises readers and writers that work below the level of whole values: TBitstream at bit
 * positions, TByteStream at byte positions, get_bits_lsb and utf8_char_category on raw memory, and
 * TUTF8StreamReader on text decoded page by page. The stream classes keep an index that successful
 * calls advance, so the calls within a test build on one another and their order matters. Much of
 * the checking concerns the end of the data: bit reads return what is left, byte reads fail
 * without moving, and text reads without a stop character return an empty string.
 */
#include "core/files/utils_bitstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/files/stream.h"
#include "core/primitives/guard_pages.h"

namespace zuv {
namespace {

TEST(Bitstream, ReadsMostSignificantBitFirst) {
  uint8_t byte = 0xA5;
  TBitstream bits;
  // 0xA5 is 10100101: the first three bits, 101, give 5 and the remaining 00101 give 5 again.
  // show_bits looks without moving, so get_bits repeats its result.
  bits.init_bits(&byte, 8);
  EXPECT_TRUE(bits.initialized);
  EXPECT_EQ(5u, bits.show_bits(3));
  EXPECT_EQ(5u, bits.get_bits(3));
  EXPECT_EQ(5u, bits.get_bits(5));
  EXPECT_EQ(0u, bits.get_bit());
  EXPECT_EQ(8u, bits.get_bit_index());

  const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
  bits.init_bits(const_cast<uint8_t*>(data), 72);
  EXPECT_EQ(0x1u, bits.get_bits(4));
  // From bit 4 these 64 bits touch nine bytes, more than a single 64-bit load holds.
  EXPECT_EQ(0x23456789ABCDEF01ull, bits.get_bits64(64));
  // The index is 68 here, so three bits ahead is bit 71, the last one.
  EXPECT_EQ(1u, bits.show_bits_ahead(3, 1));
  EXPECT_TRUE(bits.show_bool_ahead(3));
  EXPECT_EQ(0x1u, bits.get_bits(4));
  EXPECT_EQ(0u, bits.get_bits(8));  // at the end: nothing read
  EXPECT_EQ(72u, bits.get_bit_index());

  // A read that meets the end returns the bits it got in its low part.
  bits.reset();
  bits.skip_bits(68);
  // Four bits, 0001, remain of the twelve requested. The result is 1 and not 0x100, because the
  // missing bits are not made up with zeros on the right.
  EXPECT_EQ(0x1u, bits.get_bits(12));
}

TEST(Bitstream, SizeNotAMultipleOfEight) {
  uint8_t data[] = {0xFF, 0xFF};
  TBitstream bits;
  bits.init_bits(data, 10);
  bits.skip_bits(8);
  EXPECT_EQ(1u, bits.get_bit());
  EXPECT_EQ(1u, bits.get_bit());
  EXPECT_EQ(0u, bits.get_bit());  // single bits stop at the size
  EXPECT_EQ(10u, bits.get_bit_index());
  bits.skip_bits(100);
  EXPECT_EQ(10u, bits.get_bit_index());
  bits.reset();
  bits.skip_bit();
  bits.align_byte();
  EXPECT_EQ(8u, bits.get_bit_index());
  bits.skip_bit();
  bits.align_byte();
  EXPECT_EQ(10u, bits.get_bit_index());  // never beyond the size
  // A multi-bit read may carry the index to the end of the last byte.
  bits.reset();
  bits.skip_bits(9);
  // Bits 9 to 15 are seven ones, 0x7F, although the size is 10 bits. Code that compares the index
  // with the size must therefore allow for an index above it.
  EXPECT_EQ(0x7Fu, bits.get_bits(10));
  EXPECT_EQ(16u, bits.get_bit_index());
}

TEST(Bitstream, Writes) {
  uint8_t byte = 0;
  TBitstream bits;
  bits.init_bits(&byte, 8);
  bits.skip_bits(2);
  // The four ones go into bits 2 to 5, counted from the top: 00111100 is 0x3C.
  bits.put_bits(4, 0xF);
  EXPECT_EQ(0x3C, byte);

  uint8_t buf[3] = {0xFF, 0xFF, 0xFF};
  bits.init_bits(buf, 20);
  bits.put_bits(3, 0);
  // After three zero bits, 1010101010 completes byte 0 with 10101 (0x15) and starts byte 1 with
  // 01010, which the zeros after it turn into 0x50. With the two single bits, 15 of the 20 bits
  // are used.
  bits.put_bits64(10, 0x2AA);
  bits.put_bool(false);
  bits.put_bit(0);
  bits.put_bits(8, 0);  // only 5 bits fit
  EXPECT_EQ(0x15, buf[0]);
  EXPECT_EQ(0x50, buf[1]);
  EXPECT_EQ(0x00, buf[2] & 0xF0);
  EXPECT_EQ(0x0F, buf[2] & 0x0F);  // beyond the size: untouched
  EXPECT_EQ(20u, bits.get_bit_index());
  bits.put_bit(1);  // nothing at the end
  EXPECT_EQ(0x0F, buf[2]);

  uint8_t wide[9] = {};
  bits.init_bits(wide, 72);
  // Byte 0 takes the six zeros and the top two bits of 0xFE. Byte 1 takes the other six, 111110,
  // and the top two of 0xDC, which gives 0xFB.
  bits.put_bits64(70, 0xFEDCBA9876543210ull);  // six leading zero bits
  EXPECT_EQ(0x03, wide[0]);
  EXPECT_EQ(0xFB, wide[1]);
}

TEST(Bitstream, GetBuffer) {
  const uint8_t data[] = {0x12, 0x34, 0x56};
  TBitstream bits;
  bits.init_bits(const_cast<uint8_t*>(data), 24);
  uint8_t out[4] = {};
  EXPECT_EQ(2u, bits.get_buffer(out, 2));
  EXPECT_EQ(0x12, out[0]);
  EXPECT_EQ(0x34, out[1]);
  EXPECT_EQ(1u, bits.get_buffer(out, 4));  // only whole bytes left
  EXPECT_EQ(0x56, out[0]);

  bits.reset();
  bits.skip_bits(4);
  // Twenty bits remain: 0x23, 0x45 and a last read that finds just 0110. The returned count
  // includes that partial byte.
  EXPECT_EQ(3u, bits.get_buffer(out, 4));  // off a boundary: 8-bit reads while bits remain
  EXPECT_EQ(0x23, out[0]);
  EXPECT_EQ(0x45, out[1]);
  EXPECT_EQ(0x06, out[2]);
}

TEST(ByteStream, ReadsBothByteOrders) {
  std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0x9A};
  TByteStream s;
  ASSERT_TRUE(s.init(data, 0));
  uint16_t v16 = 0;
  // read16_le takes the first byte as the high one, so 12 34 gives 0x1234, and read16_be takes it
  // as the low one. The 24-bit pair below follows the same rule.
  EXPECT_TRUE(s.read16_le(v16));
  EXPECT_EQ(0x1234, v16);
  s.skip(-2);
  EXPECT_TRUE(s.read16_be(v16));
  EXPECT_EQ(0x3412, v16);
  uint32_t v32 = 0xDEADBEEF;
  EXPECT_FALSE(s.read32_le(v32));  // three bytes left
  EXPECT_EQ(0xDEADBEEF, v32);
  EXPECT_EQ(2, s.buf_index);
  EXPECT_TRUE(s.read24_le(v32));
  EXPECT_EQ(0x56789Au, v32);
  s.skip(-3);
  EXPECT_TRUE(s.read24_be(v32));
  EXPECT_EQ(0x9A7856u, v32);
  s.skip(-100);
  EXPECT_EQ(0, s.buf_index);
  s.skip(100);
  EXPECT_EQ(5, s.buf_index);
  EXPECT_EQ(0, s.size_left());

  EXPECT_TRUE(s.init(data, 3));
  EXPECT_EQ(2, s.size_left());
  // A start offset equal to the size is refused, and buf is then null.
  EXPECT_FALSE(s.init(data, 5));
  EXPECT_EQ(nullptr, s.buf);
}

TEST(ByteStream, WritesAndVarints) {
  uint8_t buf[12] = {};
  TByteStream s;
  ASSERT_TRUE(s.init(buf, sizeof buf));
  EXPECT_TRUE(s.write16_le(0x1234));
  EXPECT_TRUE(s.write24_be(0x56789A));
  // A single byte 0xFF, with its value bits all set, is reserved in EBML for an unknown size, so
  // 127 takes the two bytes 0x40 0x7F.
  EXPECT_TRUE(s.write_ebml64(127));
  EXPECT_TRUE(s.write8(0xFF));
  EXPECT_EQ(8, s.buf_index);
  const uint8_t expected[] = {0x12, 0x34, 0x9A, 0x78, 0x56, 0x40, 0x7F, 0xFF};
  EXPECT_EQ(0, std::memcmp(expected, buf, sizeof expected));
  EXPECT_FALSE(s.write64_be(1));  // does not fit: nothing written
  EXPECT_EQ(8, s.buf_index);
  EXPECT_FALSE(s.write_ebml64(~uint64_t{0}));  // cannot be encoded

  // Reads and writes share buf_index, so the test moves it by hand to the varint, which follows
  // the 2 + 3 bytes written first.
  s.buf_index = 5;
  uint64_t v = 0;
  EXPECT_TRUE(s.read_ebml64(v));
  EXPECT_EQ(127u, v);
  EXPECT_EQ(7, s.buf_index);
  s.buf_index = 11;
  buf[11] = 0x40;  // announces two bytes, one left
  EXPECT_FALSE(s.read_ebml64(v));
  EXPECT_EQ(11, s.buf_index);
  s.buf_index = 0;
  EXPECT_TRUE(s.write_mp4_size64(5));
  s.buf_index = 0;
  EXPECT_TRUE(s.read_mp4_size64(v));
  EXPECT_EQ(5u, v);
}

TEST(BitFields, AlignmentAndLsbFirstExtraction) {
  EXPECT_EQ(6u, padding_to(10, 8));
  EXPECT_EQ(0u, padding_to(16, 8));
  EXPECT_EQ(16u, align_up64(10, 8));
  EXPECT_EQ(4096u, align_up32(1, 4096));

  const uint8_t data[] = {0xB4, 0x01};
  // 0xB4 is 10110100. Without its two lowest bits it ends in 01101, which is 0x0D.
  EXPECT_EQ(0x0Du, get_bits_lsb(data, 2, 5));
  const uint32_t word = 0x80000001;
  // The full width is an edge case: in C++ a mask built by shifting a 32-bit one by 32 is
  // undefined.
  EXPECT_EQ(0x80000001u, get_bits_lsb(&word, 0, 32));
  EXPECT_EQ(1u, get_bits_lsb(&word, 31, 1));
  EXPECT_EQ(0x40000000u, get_bits_lsb(&word, 1, 31));

  // Reads only the bytes that hold the bits: the last bytes of a page.
  testing::TGuardPages pages;
  const uint8_t tail[] = {0xAB, 0xCD};
  const uint8_t* at = pages.place_at_end(tail, 2);
  // Low byte first, AB CD reads as 0xCDAB, so bits 12 to 15 are 0xC and the lower twelve 0xDAB. A
  // four-byte load from here would run past the end of the page.
  EXPECT_EQ(0xCu, get_bits_lsb(at, 12, 4));
  EXPECT_EQ(0xDABu, get_bits_lsb(at, 0, 12));
  EXPECT_EQ(0x66u, get_bits_lsb(at + 1, 1, 7));
}

TEST(Utf8Category, DecodesAndStepsOverBadBytes) {
  const std::string text = "a \u2028\u00E9\U0001F600\x80";
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  // The call advances offset by the length of what it decoded: 1, 1, 3, 2 and 4 bytes, then 1 for
  // the stray byte, so a scan moves on over bad input too.
  std::size_t offset = 0;
  EXPECT_EQ(U_LOWERCASE_LETTER, utf8_char_category(p, offset));
  EXPECT_EQ(1u, offset);
  EXPECT_EQ(U_SPACE_SEPARATOR, utf8_char_category(p, offset));
  EXPECT_EQ(U_LINE_SEPARATOR, utf8_char_category(p, offset));
  EXPECT_EQ(5u, offset);
  EXPECT_EQ(U_LOWERCASE_LETTER, utf8_char_category(p, offset));
  EXPECT_EQ(U_OTHER_SYMBOL, utf8_char_category(p, offset));  // the code point's own category
  EXPECT_EQ(11u, offset);
  EXPECT_EQ(U_OTHER_SYMBOL, utf8_char_category(p, offset));  // a stray byte reads as U+FFFD
  EXPECT_EQ(12u, offset);
}

TEST(Utf8StreamReader, PageSizes) {
  TMemoryStream stream;
  EXPECT_EQ(128, TUTF8StreamReader(stream, "", 10, true).page_size());
  // 1001 is rounded up to a multiple of four, and the 10 above is raised to 128.
  EXPECT_EQ(1004, TUTF8StreamReader(stream, "", 1001, true).page_size());
  EXPECT_THROW(TUTF8StreamReader(stream, "no-such-encoding-x", 128, true), EZuvException);
}

TEST(Utf8StreamReader, ScansAcrossPagesForStopCharacters) {
  // A multi-byte character at every page boundary of 128 bytes.
  std::string text;
  // A round is six bytes long, so the page boundary at 128 falls inside a euro sign (bytes 126 to
  // 128) and the one at 256 inside an é (255 and 256).
  for (int i = 0; i < 60; ++i) text += "\u20AC\u00E9 ";
  text += "\u2028 \u3000 key\u2192value;rest";
  TMemoryStream stream(text);
  TUTF8StreamReader reader(stream, "", 128, true);
  const char32_t stops[] = {U'\u2192', U';'};
  std::size_t pos = 0;
  char32_t stop = 0;
  const std::string head = reader.PeekText(stops, pos, stop, false, false);
  EXPECT_EQ(U'\u2192', stop);
  EXPECT_EQ(text.substr(0, text.find("\u2192")), head);
  EXPECT_EQ(text.find("\u2192") + 3, pos);

  std::size_t from = text.find("\u2028");
  // Uses its own variable, since pos is still needed for the next read. With both flags true the
  // leading U+2028, U+3000 and spaces are dropped and the stop character is kept.
  EXPECT_EQ("key\u2192", reader.PeekText(stops, from, stop, true, true));

  EXPECT_EQ("value", reader.PeekText(stops, pos, stop, false, false));
  EXPECT_EQ(U';', stop);
  EXPECT_EQ("", reader.PeekText(stops, pos, stop, false, false));  // the stream ends first
  EXPECT_EQ(0u, stop);
  EXPECT_TRUE(reader.eos());
}

TEST(Utf8StreamReader, ByteOrderMarksAndEncodings) {
  struct Case {
    std::string bytes;
    std::string encoding;
    bool skip_bom;
    std::string first_line;
  };
  // Without an encoding name the byte order mark decides, and text without one is read as UTF-8.
  // The strings with zero bytes need an explicit length, or they would end at the first zero. D83D
  // DE00 is the surrogate pair of U+1F600.
  const Case cases[] = {
      {"\xEF\xBB\xBFh\xC3\xA9\nx", "", true, "h\u00E9"},
      {"\xEF\xBB\xBFh\xC3\xA9\nx", "", false, "\uFEFFh\u00E9"},
      {std::string("\xFF\xFEh\0\xE9\0\n\0x\0", 10), "", true, "h\u00E9"},
      {std::string("\xFE\xFF\0h\0\xE9\0\n\0x", 10), "", true, "h\u00E9"},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE\n\0", 8), "", true, "\U0001F600"},
      {"h\xE9\nx", "ISO-8859-1", true, "h\u00E9"},
      {"plain\nx", "", true, "plain"},
      {"\x80\xFFok\n", "", true, "\uFFFD\uFFFDok"},  // bad bytes read as U+FFFD, one each
  };
  for (const Case& c : cases) {
    TMemoryStream stream(c.bytes);
    TUTF8StreamReader reader(stream, c.encoding, 128, c.skip_bom);
    EXPECT_EQ(c.first_line, reader.ReadText("\n", false));
    EXPECT_EQ("", reader.ReadText("\n", false));  // the rest holds no stop character
  }
}

TEST(Utf8StreamReader, SurrogatePairSplitAcrossPages) {
  // 126 bytes of UTF-16LE text, then a pair whose halves fall into two pages.
  std::string bytes("\xFF\xFE", 2);
  // The 63 letters take 126 bytes, so counted from after the mark the high half D83D is at bytes
  // 126 and 127 and the low half DE00 at 128 and 129.
  for (int i = 0; i < 63; ++i) bytes += std::string("a\0", 2);
  bytes += std::string("\x3D\xD8\x00\xDE;\0", 6);
  TMemoryStream stream(bytes);
  TUTF8StreamReader reader(stream, "", 128, true);
  const std::string text = reader.ReadText(";", false);
  EXPECT_EQ(std::string(63, 'a') + "\U0001F600", text);
}

TEST(Utf8StreamReader, ReadTextMovesItsPosition) {
  TMemoryStream stream(std::string_view("one,two,three"));
  TUTF8StreamReader reader(stream, "UTF-8", 128, true);
  EXPECT_EQ("one", reader.ReadText(",", false));
  EXPECT_EQ("two,", reader.ReadText(",", true));
  // No comma follows "three", so nothing is returned and the position stays at 8, the length of
  // "one,two,".
  EXPECT_EQ("", reader.ReadText(",", false));
  EXPECT_EQ(8u, reader.position());
  reader.close();
  EXPECT_EQ("", reader.ReadText(",", false));
}

}  // namespace
}  // namespace zuv
