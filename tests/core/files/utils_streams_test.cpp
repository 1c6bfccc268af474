/*
 * Checks the typed read, write, copy and save members of TStream by comparing exact stored bytes,
 * returned values, stream positions and error texts. Many tests are tables: a row holds callables
 * that write or read, and a loop runs them on a new TMemoryStream, compares the bytes in hex,
 * rewinds and reads them back. Small stream classes defined between the tests stand in for a
 * failing device, a slow pipe and a file above 4 GB. Comparing Position with GetSize after a read
 * shows that it used up exactly what the write produced.
 */
#include "core/files/utils_streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/files/stream_test_support.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;
using testing::TPipeLikeStream;
using testing::raised;
using testing::spaced_hex;

// Builds binary content from integers, so zero bytes and values above 0x7F need no string escapes.
// The cast keeps the low eight bits: 0xFF becomes the single byte FF.
std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

// ---- Byte order -------------------------------------------------------------

struct ValueCase {
  // Shown by SCOPED_TRACE when a row fails, since the loop's line number alone would not tell
  // which row it was.
  const char* name;
  uint64_t value;
  // Both callables work with uint64_t so that one table covers widths from 16 to 64 bits. The call
  // inside the lambda narrows the value, so a row's value has to fit its own width.
  std::function<bool(TStream&, uint64_t)> write;
  std::function<uint64_t(TStream&)> read;
  const char* bytes;
};

TEST(StreamExtensions, IntegersUseTheStoredByteOrder) {
  // The _le members put values big-endian on the stream and the _be members
  // little-endian; stored files depend on exactly these bytes.
  const std::vector<ValueCase> cases = {
      {"write16_le", 0x1234, [](TStream& s, uint64_t v) { return s.write16_le(v); },
       [](TStream& s) { return s.read16_le(); }, "12 34"},
      {"write16_be", 0x1234, [](TStream& s, uint64_t v) { return s.write16_be(v); },
       [](TStream& s) { return s.read16_be(); }, "34 12"},
      {"write24_le", 0x010203, [](TStream& s, uint64_t v) { return s.write24_le(v); },
       [](TStream& s) { return s.read24_le(); }, "01 02 03"},
      {"write24_be", 0x010203, [](TStream& s, uint64_t v) { return s.write24_be(v); },
       [](TStream& s) { return s.read24_be(); }, "03 02 01"},
      {"write32_le", 0x01020304, [](TStream& s, uint64_t v) { return s.write32_le(v); },
       [](TStream& s) { return s.read32_le(); }, "01 02 03 04"},
      {"write32_be", 0x01020304, [](TStream& s, uint64_t v) { return s.write32_be(v); },
       [](TStream& s) { return s.read32_be(); }, "04 03 02 01"},
      {"write64_le", 0x0102030405060708, [](TStream& s, uint64_t v) { return s.write64_le(v); },
       [](TStream& s) { return s.read64_le(); }, "01 02 03 04 05 06 07 08"},
      {"write64_be", 0x0102030405060708, [](TStream& s, uint64_t v) { return s.write64_be(v); },
       [](TStream& s) { return s.read64_be(); }, "08 07 06 05 04 03 02 01"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stream for every row keeps the bytes of one row out of the comparison of the next.
    TMemoryStream s;
    EXPECT_TRUE(c.write(s, c.value));
    EXPECT_EQ(spaced_hex(s.AsBytes()), c.bytes);
    s.SetPosition(0);
    EXPECT_EQ(c.read(s), c.value);
    // Equal position and size prove that the read took the full width. A 24-bit read that consumed
    // four bytes, or only two, would show up here.
    EXPECT_EQ(s.Position(), s.GetSize());
  }
}

// The form that fills a variable replaces only the low 24 bits, so a caller must clear the
// variable first if it wants a plain number. With 0xFFFFFFFF beforehand, the bytes 01 02 03 give
// 0xFF010203 through read24_le and 0xFF030201 through read24_be. The form that returns the value
// has a zero top byte.
TEST(StreamExtensions, TwentyFourBitReadsKeepTheTopByte) {
  TMemoryStream s(bytes_of({1, 2, 3, 1, 2, 3}));
  uint32_t value = 0xFFFFFFFF;
  EXPECT_TRUE(s.read24_le(value));
  EXPECT_EQ(value, 0xFF010203u);
  value = 0xFFFFFFFF;
  EXPECT_TRUE(s.read24_be(value));
  EXPECT_EQ(value, 0xFF030201u);
  s.SetPosition(0);
  EXPECT_EQ(s.read24_le(), 0x00010203u);
}

// The count passed to the buffer members is in elements, not bytes: two 16-bit values make four
// bytes on the stream. The order is swapped inside an element, while the elements keep their
// sequence.
TEST(StreamExtensions, ArraysUseTheStoredByteOrder) {
  const uint16_t w[] = {0x1234, 0xABCD};
  const uint32_t d[] = {0x01020304};
  const uint64_t q[] = {0x0102030405060708};
  struct Case {
    const char* name;
    std::function<bool(TStream&)> write;
    // The && stops after a failed read, so the uninitialised array r is compared only once it has
    // been filled.
    std::function<bool(TStream&)> read_back;  // reads and compares with the source
    const char* bytes;
  };
  const std::vector<Case> cases = {
      {"16_le", [&](TStream& s) { return s.write_buffer16_le(w, 2); },
       [&](TStream& s) { uint16_t r[2]; return s.read_buffer16_le(r, 2) && !std::memcmp(r, w, 4); },
       "12 34 AB CD"},
      {"16_be", [&](TStream& s) { return s.write_buffer16_be(w, 2); },
       [&](TStream& s) { uint16_t r[2]; return s.read_buffer16_be(r, 2) && !std::memcmp(r, w, 4); },
       "34 12 CD AB"},
      {"32_le", [&](TStream& s) { return s.write_buffer32_le(d, 1); },
       [&](TStream& s) { uint32_t r[1]; return s.read_buffer32_le(r, 1) && r[0] == d[0]; },
       "01 02 03 04"},
      {"32_be", [&](TStream& s) { return s.write_buffer32_be(d, 1); },
       [&](TStream& s) { uint32_t r[1]; return s.read_buffer32_be(r, 1) && r[0] == d[0]; },
       "04 03 02 01"},
      {"64_le", [&](TStream& s) { return s.write_buffer64_le(q, 1); },
       [&](TStream& s) { uint64_t r[1]; return s.read_buffer64_le(r, 1) && r[0] == q[0]; },
       "01 02 03 04 05 06 07 08"},
      {"64_be", [&](TStream& s) { return s.write_buffer64_be(q, 1); },
       [&](TStream& s) { uint64_t r[1]; return s.read_buffer64_be(r, 1) && r[0] == q[0]; },
       "08 07 06 05 04 03 02 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s;
    EXPECT_TRUE(c.write(s));
    EXPECT_EQ(spaced_hex(s.AsBytes()), c.bytes);
    s.SetPosition(0);
    EXPECT_TRUE(c.read_back(s));
  }
}

TEST(StreamExtensions, LargeBigEndianArraysCrossBlockBoundaries) {
  std::vector<uint32_t> values(50000);
  // The multiplier is odd, so the products modulo 2^32 are all different for these indexes. A
  // block that is lost, repeated or exchanged therefore changes the comparison, which a constant
  // fill would hide.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint32_t>(i * 2654435761u);
  TMemoryStream s;
  ASSERT_TRUE(s.write_buffer32_le(values.data(), static_cast<int64_t>(values.size())));
  ASSERT_EQ(s.GetSize(), 200000);
  // Element 40000 starts at byte 160000. Reading it alone checks the stored form far into the
  // data, independently of the array read that follows.
  s.SetPosition(4 * 40000);
  EXPECT_EQ(s.read32_le(), values[40000]);
  std::vector<uint32_t> back(values.size());
  s.SetPosition(0);
  ASSERT_TRUE(s.read_buffer32_le(back.data(), static_cast<int64_t>(back.size())));
  EXPECT_EQ(back, values);
}

// ---- Varints -----------------------------------------------------------------

TEST(StreamExtensions, VarintsOnTheStream) {
  // The position of the first set bit gives the length of a varint. One byte holds 7 value bits
  // behind the marker 80, two bytes hold 14 behind 40. Unsigned values skip the pattern of all
  // ones, so 127 does not become FF but moves on to 40 7F. Signed values are two's complement in
  // the same bits: -1 is FF, and -65 no longer fits 7 bits and becomes 7F BF.
  struct Case {
    const char* name;
    std::function<int(TStream&)> write;
    const char* bytes;
    std::function<int64_t(TStream&)> read;  // reads the value back
    int64_t value;
  };
  // The cast to int64_t lets signed and unsigned rows share one value column. It loses nothing
  // here because the unsigned values in the table are below 2^63.
  const auto unsigned_read = [](TStream& s) {
    uint64_t v = 0;
    s.read_ebml(v);
    return static_cast<int64_t>(v);
  };
  const auto signed_read = [](TStream& s) {
    int64_t v = 0;
    s.read_ebml_signed(v);
    return v;
  };
  // The argument type selects the encoding, so a plain int goes the signed way: 64 exceeds the
  // signed 7-bit maximum of 63 and takes two bytes. The value 2^56 - 1 would be all ones in eight
  // bytes and therefore takes nine. The 32-bit readers consume the whole varint and keep its low
  // half: 0x100000005 is five bytes long and comes back as 5.
  const std::vector<Case> cases = {
      {"0", [](TStream& s) { return s.write_ebml(uint64_t{0}); }, "80", unsigned_read, 0},
      {"127", [](TStream& s) { return s.write_ebml(uint64_t{127}); }, "40 7F", unsigned_read, 127},
      {"signed -1", [](TStream& s) { return s.write_ebml(int64_t{-1}); }, "FF", signed_read, -1},
      {"signed -65", [](TStream& s) { return s.write_ebml(int64_t{-65}); }, "7F BF", signed_read,
       -65},
      {"int literal is signed", [](TStream& s) { return s.write_ebml(64); }, "40 40", signed_read,
       64},
      {"unsigned short", [](TStream& s) { return s.write_ebml(uint16_t{127}); }, "40 7F",
       unsigned_read, 127},
      {"2^56 - 1", [](TStream& s) { return s.write_ebml(uint64_t{(1ull << 56) - 1}); },
       "00 80 FF FF FF FF FF FF FF", unsigned_read, (1ll << 56) - 1},
      {"32-bit unsigned keeps the low bits",
       [](TStream& s) { return s.write_ebml(uint64_t{0x100000005}); }, "09 00 00 00 05",
       [](TStream& s) { uint32_t v = 0; s.read_ebml(v); return int64_t{v}; }, 5},
      {"32-bit signed keeps the low bits",
       [](TStream& s) { return s.write_ebml(int64_t{-0x100000001}); }, "0E FF FF FF FF",
       [](TStream& s) { int32_t v = 0; s.read_ebml_signed(v); return int64_t{v}; }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s;
    const int written = c.write(s);
    // The return value is the number of bytes written, which callers can add up. Zero means that
    // the value could not be encoded.
    EXPECT_EQ(written, s.GetSize());
    EXPECT_EQ(spaced_hex(s.AsBytes()), c.bytes);
    s.SetPosition(0);
    EXPECT_EQ(c.read(s), c.value);
    EXPECT_EQ(s.Position(), s.GetSize());
  }
  TMemoryStream s;
  // Nine bytes carry 63 value bits, and 2^63 - 1 would set all of them, which is the pattern
  // unsigned values may not use.
  EXPECT_EQ(s.write_ebml(uint64_t{(1ull << 63) - 1}), 0);  // not encodable: nothing written
  EXPECT_EQ(s.GetSize(), 0);
  // The byte 40 announces a second byte that is not there, so the error names offset 1 and one
  // missing byte.
  TMemoryStream cut(bytes_of({0x40}));
  uint64_t v;
  EXPECT_EQ(raised([&] { cut.read_ebml(v); }),
            "Read error at offset 1. Expected size 1, got 0");
}

// Varint strings are a length followed by the bytes. Tagged strings put a kind byte in front: 1
// means UTF-8 with the length in bytes, 2 means UTF-16 little-endian with the length in 16-bit
// units. That is why the three bytes of "h\xC3\xA9" have length 83 under tag 1 but 82 under tag 2.
TEST(StreamExtensions, VarintAndTaggedStrings) {
  // The length 100 would fit one byte as an unsigned varint (E4), yet it is stored as 40 64, the
  // form a signed value above 63 takes. Together with the text that makes the 102 bytes expected
  // below. Changing the length to the unsigned form would alter stored files.
  const std::string hundred(100, 'h');
  struct Case {
    const char* name;
    std::function<void(TStream&)> write;
    const char* start;  // the first bytes written
    std::function<std::string(TStream&)> read;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"100-byte varint string", [&](TStream& s) { EXPECT_EQ(s.write_ebml_str(hundred), 102); },
       "40 64 68", [](TStream& s) { std::string t; EXPECT_EQ(s.read_ebml_str(t), 102); return t; },
       hundred},
      {"empty varint bytes", [](TStream& s) { s.write_ebml_rbs(""); }, "80",
       [](TStream& s) { std::string t = "x"; s.read_ebml_rbs(t); return t; }, ""},
      {"tagged UTF-8", [](TStream& s) { s.string_write("h\xC3\xA9", true); }, "01 83 68 C3 A9",
       [](TStream& s) { return s.string_read(); }, "h\xC3\xA9"},
      {"tagged UTF-16", [](TStream& s) { s.string_write("h\xC3\xA9", false); }, "02 82 68 00 E9 00",
       [](TStream& s) { return s.string_read(); }, "h\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s;
    c.write(s);
    const std::string start = spaced_hex(s.AsBytes());
    // Only the beginning is compared, as far as the row spells it out, so the 100-byte string need
    // not be listed in full. The read below checks the rest.
    EXPECT_EQ(start.substr(0, std::strlen(c.start)), c.start);
    s.SetPosition(0);
    EXPECT_EQ(c.read(s), c.text);
    EXPECT_EQ(s.Position(), s.GetSize());
  }
  // Tag 3 is neither of the two known kinds, and the reader raises instead of guessing a layout,
  // although a valid length and text follow.
  TMemoryStream tag3(bytes_of({3, 0x81, 'a'}));
  EXPECT_EQ(raised([&] { tag3.string_read(); }),
            "Unexpected data encountered while trying to read a string");
  // The first read uses up the whole stream. The second finds no first byte of a length, so it
  // cannot name an expected size and the message stops after the offset.
  TMemoryStream ended(bytes_of({0x81, 'a'}));
  std::string bytes;
  ended.read_ebml_rbs(bytes);
  EXPECT_EQ(raised([&] { ended.read_ebml_rbs(bytes); }), "Read error at offset 2.");
}

TEST(StreamExtensions, StringArraysWithVarintLengths) {
  const std::vector<std::string> table = {"a", "", "dr\xC3\xA9i"};
  TMemoryStream s;
  // The sum follows the layout: one byte for the element count, then a length byte and the text
  // for each element. The last text has four letters but five bytes, because its length counts
  // UTF-8 bytes.
  EXPECT_EQ(s.write_string_array(table, true), 1 + 2 + 1 + 6);
  EXPECT_EQ(spaced_hex(s.AsBytes()), "83 81 61 80 85 64 72 C3 A9 69");
  s.SetPosition(0);
  std::vector<std::string> back;
  EXPECT_EQ(s.read_string_array(back, true), 10);
  EXPECT_EQ(back, table);
}

// ---- Failures ---------------------------------------------------------------

// A stream whose reads and writes fail with `error` after `good` bytes.
class TFailingStream : public TMemoryStream {
public:
  // The limit is a position, not a running total. After moving back to 0, the stream accepts
  // another `good` bytes.
  TFailingStream(int64_t good, int error) : good_(good), error_(error) {}
  int64_t Read(void* buffer, int64_t count) override {
    if (Position() >= good_) return fail();
    // A transfer that crosses the limit is cut short and still succeeds; only the next call fails.
    // Callers thus meet a partial result first and the error afterwards, as on a full disk.
    return TMemoryStream::Read(buffer, std::min(count, good_ - Position()));
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (Position() >= good_) return fail();
    return TMemoryStream::Write(buffer, std::min(count, good_ - Position()));
  }

private:
  int64_t fail() {
    // errno has to be set before returning -1, because the error texts take the system error
    // number and its description from it.
    errno = error_;
    return -1;
  }
  int64_t good_;
  int error_;
};

TEST(StreamExtensions, FailuresRaiseWithPositionsAndSystemErrors) {
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* message;
  };
  TMemoryStream two(bytes_of({1, 2}));
  // The rows share these four streams and run in order, so a row that depends on a position sets
  // it first. `broken` fails at its first byte, `full` after five bytes and `midway` at position
  // 1000.
  TFailingStream broken(0, EIO);
  TFailingStream full(5, ENOSPC);
  TFailingStream midway(1000, EIO);
  midway.SetSize(1000);
  midway.SetPosition(1000);
  const std::vector<Case> cases = {
      {"check_read32_le at the end", [&] { two.SetPosition(0); uint32_t v; two.check_read32_le(v); },
       "Read error at position 2(0x00000002)"},
      {"function form", [&] { two.SetPosition(1); two.read16_be(); },
       "Read error at position 2(0x00000002)"},
      {"checked_read", [&] { two.SetPosition(0); char b[4]; two.checked_read(b, 4); },
       "Read error at offset 2. Expected size 4, got 2"},
      {"system error", [&] { broken.read8(); },
       "Read error at position 0(0x00000000) syserror: 0x00000005 [Input/output error]"},
      {"rcheck with a message", [&] { errno = 0; midway.rcheck(false, "bad header"); },
       "Read error at position 1000(0x000003E8) - bad header"},
      {"wcheck", [&] { full.SetPosition(5); full.check_write8(1); },
       "Write error at position 5(0x00000005) syserror: 0x0000001C [No space left on device]"},
      {"checked_write", [&] { full.SetPosition(0); full.checked_write("0123456789", 10); },
       "Write error at offset 5. Expected size 10, got 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised(c.body), c.message);
  }
  // The Boolean forms answer false and keep what arrived.
  two.SetPosition(1);
  uint32_t value = 0xAAAAAAAA;
  // One byte, 02, is left for a four-byte read. It is the most significant byte in this order, so
  // it lands at the top of the variable, and the lower three keep their old AA.
  EXPECT_FALSE(two.read32_le(value));
  EXPECT_EQ(value, 0x02AAAAAAu);
  EXPECT_THROW(two.read8(), EReadError);
  EXPECT_THROW(full.check_write32_be(1), EWriteError);
}

// Takes at most 3 bytes per write and refuses every other call with EAGAIN,
// like a non-blocking pipe.
class TTrickleStream : public TMemoryStream {
public:
  int64_t Write(const void* buffer, int64_t count) override {
    // The counter is incremented before the test, so calls 1, 3, 5 and so on transfer data and the
    // even ones are refused. It runs on across separate writes, so a later write may begin with a
    // refusal.
    if (++calls_ % 2 == 0) {
      errno = EAGAIN;
      return -1;
    }
    return TMemoryStream::Write(buffer, std::min<int64_t>(count, 3));
  }
  int64_t Read(void* buffer, int64_t count) override {
    return TMemoryStream::Read(buffer, std::min<int64_t>(count, 3));
  }

private:
  int calls_ = 0;
};

// Ten bytes go through as 3, 3, 3 and 1 with refusals in between. A short count or EAGAIN must
// lead to another attempt for the remainder; otherwise checked_write would raise or data would be
// missing. The 32-bit write then spells "ABCD", which shows that the fixed-width members retry as
// well.
TEST(StreamExtensions, PartialTransfersAreCompletedNotReportedAsDone) {
  TTrickleStream s;
  EXPECT_EQ(s.checked_write("0123456789", 10), 10);
  EXPECT_TRUE(s.write32_le(0x41424344));
  EXPECT_EQ(s.AsBytes(), "0123456789ABCD");
  s.SetPosition(0);
  char back[10];
  EXPECT_EQ(s.checked_read(back, 10), 10);
  EXPECT_EQ(std::string(back, 10), "0123456789");
  EXPECT_EQ(s.read32_le(), 0x41424344u);
}

// ---- Strings ----------------------------------------------------------------

TEST(StreamExtensions, StringLayouts) {
  // The 32-bit lengths are stored little-endian. They count bytes for str and rbs, and 16-bit
  // units for the UTF-16 strings.
  struct Case {
    const char* name;
    std::function<void(TStream&)> write;
    std::function<std::string(TStream&)> read;
    const char* bytes;
    std::string text;
  };
  // U+1D11E lies outside the 16-bit range and is stored as the surrogate pair D834 DD1E. The three
  // characters therefore have the length 4, not 3.
  const std::string music = "h\xC3\xA9\xF0\x9D\x84\x9E";  // h, é, U+1D11E
  // The "as" forms store no length, so the reader has to be given one in bytes. read_as_string
  // turns each byte into a character and returns UTF-8: 68 00 E9 00 becomes four characters in
  // five bytes, as E9 grows to C3 A9. write_as_bytestring goes the opposite way and stores é as
  // the one byte E9. read_cstring stops at the zero byte, so the 62 after it is not returned.
  const std::vector<Case> cases = {
      {"32-bit string", [](TStream& s) { s.write_str("h\xC3\xA9"); },
       [](TStream& s) { std::string t; s.read_str(t); return t; }, "03 00 00 00 68 C3 A9",
       "h\xC3\xA9"},
      {"32-bit bytes", [](TStream& s) { s.write_rbs(std::string("\0\xFF", 2)); },
       [](TStream& s) { std::string t; s.read_rbs(t); return t; }, "02 00 00 00 00 FF",
       std::string("\0\xFF", 2)},
      {"empty 32-bit string", [](TStream& s) { s.write_str(""); },
       [](TStream& s) { std::string t = "x"; s.read_str(t); return t; }, "00 00 00 00", ""},
      {"UTF-16 string", [&](TStream& s) { EXPECT_TRUE(s.write_string(music)); },
       [](TStream& s) { return s.read_string(); },
       "04 00 00 00 68 00 E9 00 34 D8 1E DD", music},
      {"checked UTF-16 string", [&](TStream& s) { s.check_write_string(music); },
       [](TStream& s) { return s.check_read_string(); },
       "04 00 00 00 68 00 E9 00 34 D8 1E DD", music},
      {"as string", [](TStream& s) { s.write_as_string("h\xC3\xA9"); },
       [](TStream& s) { return s.read_as_string(4); }, "68 00 E9 00",
       std::string("h\0\xC3\xA9\0", 5)},
      {"bytes as string", [](TStream& s) { s.write_as_string_rbs("\xE9"); },
       [](TStream& s) { return s.read_as_bytestring(2); }, "E9 00", std::string("\xE9\0", 2)},
      {"as byte string", [](TStream& s) { s.write_as_bytestring("h\xC3\xA9"); },
       [](TStream& s) { return s.read_as_string(2); }, "68 E9", "h\xC3\xA9"},
      {"zero-terminated", [](TStream& s) { s.write_as_bytestring_rbs(std::string("a\xE9\0b", 4)); },
       [](TStream& s) { return s.read_cstring(); }, "61 E9 00 62", "a\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s;
    c.write(s);
    EXPECT_EQ(spaced_hex(s.AsBytes()), c.bytes);
    s.SetPosition(0);
    EXPECT_EQ(c.read(s), c.text);
  }
}

TEST(StreamExtensions, MalformedTextIsReplacedNotPassedOn) {
  // Unpaired surrogate in UTF-16, invalid UTF-8 in a 32-bit string.
  TMemoryStream utf16(bytes_of({2, 0, 0, 0, 0x00, 0xD8, 0x41, 0x00}));
  // The literal is split because A is a hex digit and would otherwise be taken into the escape
  // \xBD. EF BF BD is U+FFFD, the replacement character, here standing for the lone unit D800.
  EXPECT_EQ(utf16.read_string(), "\xEF\xBF\xBD" "A");
  // C3 opens a two-byte sequence but 28 cannot continue it. Only C3 is replaced; the 28 stays as
  // an opening parenthesis and the A after it survives.
  TMemoryStream utf8(bytes_of({3, 0, 0, 0, 0xC3, 0x28, 0x41}));
  std::string text;
  utf8.read_str(text);
  EXPECT_EQ(text, "\xEF\xBF\xBD(A");
}

// A stored length is compared with the bytes that remain before memory is reserved for it, so a
// few damaged bytes cannot request gigabytes. The offset in the message is the one after the
// length field.
TEST(StreamExtensions, CorruptLengthsRaiseBeforeAllocating) {
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(TStream&)> read;
    const char* message;  // for a seekable stream
  };
  // Sizes are worked out in bytes. 0xFFFFFFFF UTF-16 units need 8589934590 bytes, and 2^62 units
  // would need 2^63, which does not fit int64_t and is held at its maximum. Arrays are checked
  // against the smallest possible element: one byte with varint lengths, four bytes with 32-bit
  // lengths, hence 17179869180 for 0xFFFFFFFF elements. In the last row the first element is sound
  // and the second fails at 4 + 4 + 1 + 4 = 13.
  const std::vector<Case> cases = {
      {"32-bit string of 4 GB", bytes_of({0xF0, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'}),
       [](TStream& s) { std::string t; s.read_rbs(t); },
       "Read error at offset 4. Expected size 4294967280, got 3"},
      {"UTF-16 string of 4 G characters", bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}),
       [](TStream& s) { s.check_read_string(); },
       "Read error at offset 4. Expected size 8589934590, got 2"},
      {"byte string beyond the end", "abc", [](TStream& s) { s.read_as_bytestring(1ll << 40); },
       "Read error at offset 0. Expected size 1099511627776, got 3"},
      {"varint string of 4 GB", bytes_of({0x09, 0, 0, 0, 0, 'a', 'b'}),
       [](TStream& s) { std::string t; s.read_ebml_rbs(t); },
       "Read error at offset 5. Expected size 4294967296, got 2"},
      {"tagged UTF-16 string of 2^62 characters",
       bytes_of({2, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0, 'a', 0}), [](TStream& s) { s.string_read(); },
       "Read error at offset 10. Expected size 9223372036854775807, got 2"},
      {"varint array of 4 G elements", bytes_of({0, 0x80, 0, 0, 1, 0, 0, 0, 0, 0x80}),
       [](TStream& s) { std::vector<std::string> t; s.read_string_array(t, true); },
       "Read error at offset 9. Expected size 4294967296, got 1"},
      {"32-bit array of 4 G elements", bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
       [](TStream& s) { std::vector<std::string> t; s.read_string_array(t, false); },
       "Read error at offset 4. Expected size 17179869180, got 4"},
      {"array element", bytes_of({2, 0, 0, 0, 1, 0, 0, 0, 'a', 0xFF, 0xFF, 0xFF, 0x7F}),
       [](TStream& s) { std::vector<std::string> t; s.read_string_array(t, false); },
       "Read error at offset 13. Expected size 2147483647, got 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream seekable(c.bytes);
    EXPECT_EQ(raised([&] { c.read(seekable); }), c.message);
    // A stream that cannot tell its size reads in bounded steps and fails at
    // its end.
    TPipeLikeStream pipe(c.bytes, 2);
    EXPECT_THROW(c.read(pipe), EReadError);
  }
  // The lenient UTF-16 read keeps the whole characters that arrived.
  TMemoryStream partial(bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 'a', 0, 'b', 0, 'c'}));
  EXPECT_EQ(partial.read_string(), "ab");
  TPipeLikeStream partial_pipe(bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 'a', 0, 'b', 0, 'c'}), 3);
  EXPECT_EQ(partial_pipe.read_string(), "ab");
}

TEST(StreamExtensions, StringArraysWithThirtyTwoBitLengths) {
  const std::vector<std::string> table = {"one", "", "dr\xC3\xA9i"};
  TMemoryStream s;
  // The parts are the element count and then, per element, four length bytes plus the text: 4 + 3,
  // 4 + 0 and 4 + 5.
  EXPECT_EQ(s.write_string_array(table, false), 4 + 7 + 4 + 9);
  EXPECT_EQ(spaced_hex(s.AsBytes().substr(0, 11)), "03 00 00 00 03 00 00 00 6F 6E 65");
  s.SetPosition(0);
  // The existing element must disappear, because a read replaces the list instead of adding to it.
  std::vector<std::string> back = {"left over"};
  EXPECT_EQ(s.read_string_array(back, false), 24);
  EXPECT_EQ(back, table);
}

TEST(StreamExtensions, ReadLineKeepsLineEnds) {
  struct Case {
    std::string bytes;
    std::string line;
    int32_t count;
    int64_t position_after;
  };
  // The pairs \r\n and \n\r count as one line end and stay in the line, while a repeated \n or \r
  // ends the line at the first. A zero byte also ends the line: it is consumed but neither kept
  // nor counted, so "A\0B" gives count 1 and position 2. At the end of the stream the rest is
  // returned, and a count of 0 tells the caller that nothing was left.
  const std::vector<Case> cases = {
      {"AB\r\nC", "AB\r\n", 4, 4}, {"A\rC", "A\r", 2, 2},   {"A\n\rB", "A\n\r", 3, 3},
      {"A\n\nB", "A\n", 2, 2},     {"A\r\r", "A\r", 2, 2},  {std::string("A\0B", 3), "A", 1, 2},
      {"AB", "AB", 2, 2},          {"", "", 0, 0},          {"A\r", "A\r", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(spaced_hex(c.bytes));
    TMemoryStream s(c.bytes);
    std::string line = "old";
    EXPECT_EQ(s.read_line(line), c.count);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(s.Position(), c.position_after);
  }
}

// Unlike the readers that replace their target, iread_zbstring appends, so a caller that reuses a
// variable must clear it. The zero byte is consumed but not stored. If the stream ends first, the
// answer is false and the bytes read so far are kept.
TEST(StreamExtensions, ZeroTerminatedBytesAppend) {
  TMemoryStream s(std::string("ab\0cd", 5));
  std::string bytes = "x";
  EXPECT_TRUE(s.iread_zbstring(bytes));
  EXPECT_EQ(bytes, "xab");
  EXPECT_EQ(s.Position(), 3);
  EXPECT_FALSE(s.iread_zbstring(bytes));  // ends without a zero byte
  EXPECT_EQ(bytes, "xabcd");
}

// ---- Reserved bytes, padding, length marks ----------------------------------

TEST(StreamExtensions, ReservedBytesAndPadding) {
  struct Case {
    const char* name;
    int64_t start;
    std::function<int64_t(TStream&)> op;
    int64_t result;
    int64_t size_after;
  };
  // Padding depends on the position, not on the size: from 3 to the next multiple of 8 takes five
  // bytes, which overwrite old content and leave the size at 8. At a multiple nothing is written.
  // write_reserved_to takes an absolute target and returns the distance written, 40000 - 4 =
  // 39996, or 0 for a target behind the position. write_reserved answers true, seen here as 1.
  const std::vector<Case> cases = {
      {"padding to 8 from 3", 3, [](TStream& s) { return s.write_padding(8); }, 5, 8},
      {"padding at a multiple", 8, [](TStream& s) { return s.write_padding(8); }, 0, 8},
      {"reserved to 40000", 4, [](TStream& s) { return s.write_reserved_to(40000); }, 39996, 40000},
      {"reserved to behind", 6, [](TStream& s) { return s.write_reserved_to(2); }, 0, 8},
      {"20 reserved", 8, [](TStream& s) { return int64_t{s.write_reserved(20)}; }, 1, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s(std::string(8, 'x'));
    s.SetPosition(c.start);
    EXPECT_EQ(c.op(s), c.result);
    EXPECT_EQ(s.GetSize(), c.size_after);
    // Only bytes beyond the original eight are compared, so this covers the part that made the
    // stream grow and shows that it is filled with zeros.
    EXPECT_EQ(s.AsBytes().substr(8), std::string(static_cast<size_t>(c.size_after - 8), '\0'));
  }

  TMemoryStream s(std::string(1000, 'x'));
  EXPECT_TRUE(s.read_reserved(10));
  EXPECT_TRUE(s.read_reserved(300));  // by seeking
  EXPECT_EQ(s.Position(), 310);
  // Five bytes remain, so skipping ten has to fail. A plain seek could pass the end without
  // complaint, which is why the read is checked against the size.
  s.SetPosition(995);
  EXPECT_FALSE(s.read_reserved(10));
  EXPECT_THROW(s.check_read_reserved(10), EReadError);
}

// A length mark is a field reserved before its payload and filled in afterwards. mark_start
// returns the payload's first position, and mark_end writes the distance from there into the field
// and returns to the end. Here EE is at 0, the 32-bit field at 1 to 4 and its payload at 5 to 14.
// The 64-bit field follows at 15 to 22, its payload at 23 to 25 and FF at 26.
TEST(StreamExtensions, LengthMarks) {
  TMemoryStream s;
  s.write8(0xEE);
  const int64_t start32 = s.mark_start32();
  EXPECT_EQ(start32, 5);
  s.WriteBuffer("0123456789", 10);
  s.mark_end32(start32);
  const int64_t start64 = s.mark_start64();
  s.WriteBuffer("abc", 3);
  s.mark_end64(start64);
  s.write8(0xFF);
  EXPECT_EQ(spaced_hex(s.AsBytes().substr(0, 5)), "EE 0A 00 00 00");
  EXPECT_EQ(spaced_hex(s.AsBytes().substr(15, 8)), "03 00 00 00 00 00 00 00");
  EXPECT_EQ(s.Position(), s.GetSize());

  s.SetPosition(1);
  const int64_t jump32 = s.mark_read32();
  // The mark reader returns the position after the payload: the field ends at 5 and holds 10,
  // giving 15.
  EXPECT_EQ(jump32, 15);
  s.skip(10);
  EXPECT_FALSE(s.mark_goto(jump32));  // payload read exactly
  const int64_t jump64 = s.mark_read64();
  s.skip(1);                          // payload not read to its end
  // True means that the position had to be moved, here from 24 to 26. This lets a reader step over
  // payload bytes it does not know, and reading FF next proves the landing place.
  EXPECT_TRUE(s.mark_goto(jump64));
  EXPECT_EQ(s.read8(), 0xFF);

  // A corrupt 64-bit mark cannot lead beyond any position.
  TMemoryStream corrupt(std::string(8, '\xFF'));
  EXPECT_THROW(corrupt.mark_read64(), EReadError);
}

// Tracks a position and a size without storing anything, to reach sizes above
// 4 GB.
class TSparseStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  // Only the count matters; the data is discarded. The size grows here and not in Seek, as with a
  // file.
  int64_t Write(const void*, int64_t count) override {
    position_ += count;
    size_ = std::max(size_, position_);
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    position_ = offset + (origin == TSeekOrigin::soCurrent ? position_
                          : origin == TSeekOrigin::soEnd   ? size_
                                                           : 0);
    return position_;
  }

private:
  int64_t position_ = 0;
  int64_t size_ = 0;
};

TEST(StreamExtensions, ThirtyTwoBitMarkRefusesMoreThanFourGigabytes) {
  TSparseStream s;
  const int64_t start32 = s.mark_start32();
  const int64_t start64 = s.mark_start64();
  // Moves 5 GB ahead without writing. The 64-bit mark can hold that distance, while the 32-bit
  // field cannot, and a truncated length would send later readers to a wrong position. The error
  // names offset 4, where the 32-bit payload starts.
  s.Seek(int64_t{5} << 30, TSeekOrigin::soCurrent);
  EXPECT_NO_THROW(s.mark_end64(start64));
  EXPECT_EQ(raised([&] { s.mark_end32(start32); }),
            "Write error at offset 4. Distance exceed 4 Gb. Use 64 bits values");
}

// ---- Whole stream -----------------------------------------------------------

TEST(StreamExtensions, CompareWithBytes) {
  struct Case {
    const char* content;
    int64_t position;
    const char* bytes;
    bool match_size;
    bool equal;
  };
  // With match_size the whole content is compared whatever the position, so position 3 still
  // matches and a length difference of one byte does not. Without it, the given bytes must follow
  // from the current position, and content after them is ignored. "efg" at 4 fails because only
  // two bytes are left.
  const std::vector<Case> cases = {
      {"abcdef", 3, "abcdef", true, true},  {"abcdef", 0, "abcde", true, false},
      {"abcde", 0, "abcdef", true, false},  {"abcdef", 2, "cde", false, true},
      {"abcdef", 2, "cdf", false, false},   {"abcdef", 4, "efg", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes) + " at " + std::to_string(c.position));
    TMemoryStream s(std::string_view(c.content));
    s.SetPosition(c.position);
    EXPECT_EQ(s.Compare(c.bytes, c.match_size), c.equal);
  }
  std::string big(300000, 'z');
  TMemoryStream s(big);
  EXPECT_TRUE(s.Compare(big, true));
  // The only difference is far from the start, so a comparison that stopped after an early part of
  // the data would wrongly answer true.
  big[250000] = 'y';
  EXPECT_FALSE(s.Compare(big, true));
}

TEST(StreamExtensions, AsStringDetectsByteOrderMarks) {
  struct Case {
    const char* name;
    std::string bytes;
    EStreamEncoding encoding;
    int64_t size_max;
    std::string text;
  };
  // With esDetect a mark chooses the encoding and is left out of the text. With a given encoding
  // no foreign mark is honoured: FF and FE are invalid in UTF-8 and become one replacement
  // character each. A size_max of 0 sets no limit and a positive one cuts the text. A negative one
  // is all or nothing: at -10, 20 bytes give an empty text and 5 bytes come back whole.
  const std::vector<Case> cases = {
      {"UTF-8 mark", bytes_of({0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xA9}), EStreamEncoding::esDetect, 0,
       "h\xC3\xA9"},
      {"UTF-16 LE mark", bytes_of({0xFF, 0xFE, 'h', 0, 0xE9, 0}), EStreamEncoding::esDetect, 0,
       "h\xC3\xA9"},
      {"UTF-16 BE mark", bytes_of({0xFE, 0xFF, 0, 'h', 0, 0xE9}), EStreamEncoding::esDetect, 0,
       "h\xC3\xA9"},
      {"no mark", "plain", EStreamEncoding::esDetect, 0, "plain"},
      {"given UTF-16 LE without mark", bytes_of({'h', 0, 'i', 0}), EStreamEncoding::esUTF16LE, 0,
       "hi"},
      {"given UTF-8 keeps a foreign mark", bytes_of({0xFF, 0xFE, 'h'}), EStreamEncoding::esUTF8, 0,
       "\xEF\xBF\xBD\xEF\xBF\xBDh"},
      {"size_max 3", "abcdef", EStreamEncoding::esDetect, 3, "abc"},
      {"size_max -10 on 20 bytes", std::string(20, 'a'), EStreamEncoding::esDetect, -10, ""},
      {"size_max -10 on 5 bytes", "abcde", EStreamEncoding::esDetect, -10, "abcde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s(c.bytes);
    // Starting at 1 shows two things: the text still begins at byte 0, and the position is put
    // back afterwards. With false, as in the raw read below, the position stays at the end.
    s.SetPosition(1);
    EXPECT_EQ(s.AsString(c.encoding, true, c.size_max), c.text);
    EXPECT_EQ(s.Position(), 1);
  }
  TMemoryStream s(bytes_of({0xEF, 0xBB, 0xBF, 'a'}));
  EXPECT_EQ(s.AsRawByteString(false), bytes_of({0xEF, 0xBB, 0xBF, 'a'}));
  EXPECT_EQ(s.Position(), 4);
}

TEST(StreamExtensions, SaveToFileReplacesTheWholeFile) {
  TempDir dir;
  const std::string path = dir / "sub/folder/out.bin";
  // The extra 17 bytes keep the size from being a round number, so the last stretch of the copy is
  // an uneven one.
  TMemoryStream s(std::string(3 * 1048576 + 17, 'q'));
  s.SetPosition(42);
  ASSERT_TRUE(s.SaveToFile(path).ok());  // missing folders are created
  EXPECT_EQ(testing::file_bytes(path), s.AsBytes());
  EXPECT_EQ(s.Position(), 42);

  // A shorter stream leaves nothing of the longer old content.
  TMemoryStream shorter(std::string_view("short"));
  ASSERT_TRUE(shorter.SaveToFile(path).ok());
  EXPECT_EQ(testing::file_bytes(path), "short");
  // The listing must hold the target alone, which would expose any helper file remaining after the
  // replacement.
  EXPECT_EQ(testing::folder_names(dir / "sub/folder"), std::vector<std::string>{"out.bin"});

  // A folder in the way: a failure that says why, and nothing is left behind.
  const TResult in_the_way = shorter.SaveToFile(dir / "sub");
  EXPECT_FALSE(in_the_way.ok());
  EXPECT_NE(in_the_way.error_code(), 0) << in_the_way.reason();
  EXPECT_EQ(testing::folder_names(dir.path()), std::vector<std::string>{"sub"});
}

TEST(StreamExtensions, SaveToFileNeverReportsAFailedWriteAsSuccess) {
  TempDir dir;
  const std::string path = dir / "kept.bin";
  ASSERT_TRUE(TMemoryStream(std::string_view("old content")).SaveToFile(path).ok());
  // Files may not grow beyond 1000 bytes in the child: the first block is
  // written short, so the save must fail and leave the old file whole.
  const int code = testing::run_with_file_size_limit(1000, [&] {
    TMemoryStream big(std::string(5000, 'n'));
    // The body answers 0 when the save failed, so the expected code 0 means that the failure was
    // reported. The parent then checks the old content and the folder listing.
    return big.SaveToFile(path).ok() ? 1 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testing::file_bytes(path), "old content");
  EXPECT_EQ(testing::folder_names(dir.path()), std::vector<std::string>{"kept.bin"});
}

// The callback runs before each block with the bytes copied so far, and not again after the last
// one: 10000 bytes in blocks of 4096 give calls at 0, 4096 and 8192. A count of 0 or below copies
// the whole source from its start, although the position is 100, while a positive count starts at
// the position. A buffer size of 0 gives the same calls as 4096.
TEST(StreamExtensions, CopyWithProgress) {
  struct Call {
    int64_t copied, total;
    bool operator==(const Call&) const = default;
  };
  const std::string content(10000, 'c');
  struct Case {
    const char* name;
    int64_t count, buffer_size, abort_at_call;
    std::vector<Call> calls;
    int64_t copied;
  };
  const std::vector<Case> cases = {
      {"whole source", 0, 4096, -1, {{0, 10000}, {4096, 10000}, {8192, 10000}}, 10000},
      {"default buffer", -1, 0, -1, {{0, 10000}, {4096, 10000}, {8192, 10000}}, 10000},
      {"a count from the position", 5000, 4096, -1, {{0, 5000}, {4096, 5000}}, 5000},
      {"cancelled", 0, 4096, 1, {{0, 10000}, {4096, 10000}}, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream source(content);
    source.SetPosition(100);
    TMemoryStream target;
    std::vector<Call> calls;
    const int64_t copied = target.CopyFromWithProgress(
        source,
        [&](TStream& from, TStream& to, int64_t done, int64_t total) {
          EXPECT_EQ(&from, &source);
          EXPECT_EQ(&to, &target);
          calls.push_back({done, total});
          // The index of the current call is the list size minus one, so -1 never matches. EAbort
          // ends the copy quietly: it does not reach the caller, who sees the cancellation only in
          // the smaller count. Thrown at call 1, it leaves the one block of 4096 already copied.
          if (static_cast<int64_t>(calls.size()) - 1 == c.abort_at_call) throw EAbort();
        },
        c.count, c.buffer_size);
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(target.GetSize(), c.copied);
    EXPECT_TRUE(calls == c.calls);
  }
  TMemoryStream source(std::string_view("abc"));
  TMemoryStream target;
  // An explicit count is a demand, not an upper limit: three bytes cannot satisfy ten, so the copy
  // raises instead of returning a short count.
  EXPECT_THROW(target.CopyFromNoProgress(source, 10), EReadError);
}

}  // namespace
}  // namespace zuv
