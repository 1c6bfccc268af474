/*
 * Checks the frame around a stored log object: a header of 16 bytes, then the body. Reading takes
 * two steps that share the header and a blob: load_from_stream checks the frame and copies out its
 * body, then the Load of the matching class builds the object from it. The tests recompute both
 * hashes, compare a stored line byte for byte, damage frames, and make writing fail. They also pin
 * the type ids, by which a frame is matched to its class.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/crypto/strings_hash.h"
#include "core/log/log_objects_classes.h"
#include "core/files/stream.h"
#include "log_test_support.h"
#include "support/bytes.h"

namespace zuv {
namespace {

// A text line "ab" without glyph and arguments: a body of 5 bytes.
ILogTextFormatEntryPtr five_byte_line() {
  // The five bytes are a length byte, the two letters, a byte for the missing glyph and a byte for
  // the number of arguments.
  auto line = new_log_text_entry();
  line->store("ab");
  return line;
}

// The header holds the type id at 0, the header hash at 4, the body size at 8 and the body hash at
// 12. The body follows at 16, so the frame takes 16 + 5 = 21 bytes.
TEST(LogFrames, FrameOfAFiveByteBody) {
  TMemoryStream body;
  five_byte_line()->save_to_stream(body, false);
  ASSERT_EQ(5, body.GetSize());

  TMemoryStream framed;
  five_byte_line()->save_to_stream(framed, true);
  ASSERT_EQ(21, framed.GetSize());
  const auto& b = framed.Bytes();
  // Puts the number together byte by byte, low byte first, so the check does not depend on the
  // byte order of the machine.
  const auto le32 = [&b](size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
  };
  EXPECT_EQ(kTypeId_TLogTextFormatEntry, le32(0));
  EXPECT_EQ(5u, le32(8));
  EXPECT_EQ(body.AsBytes(), framed.AsBytes().substr(16));

  // The hashes start from the seeded state over the prefix texts.
  THashSeaHash data = THashSeaHash::Create();
  EXPECT_EQ(0xFFFFFFFFFFFFFFC5ull, data.FHash);
  // Body and header are hashed behind different prefix texts, so the same bytes give different
  // hashes in the two roles.
  data.Update(std::string_view("zuv_log_data"));
  data.Update(body.Memory(), 5);
  EXPECT_EQ(data.HashAsCardinal(), le32(12));
  std::string header = framed.AsBytes().substr(0, 16);
  // The header hash covers the field it is stored in, so that field counts as zero during the
  // calculation. The body hash at 12 is covered too and must therefore be known first.
  for (int i = 4; i < 8; ++i) header[static_cast<size_t>(i)] = 0;
  THashSeaHash h = THashSeaHash::Create();
  h.Update(std::string_view("zuv_log_header"));
  h.Update(std::string_view(header));
  EXPECT_EQ(h.HashAsCardinal(), le32(4));

  TBinLogHeader read;
  TMemoryStream blob;
  // Saving left the position at the end of the stream.
  framed.SetPosition(0);
  ASSERT_TRUE(read.load_from_stream(framed, blob));
  EXPECT_EQ(21, framed.Position());
  EXPECT_EQ(body.AsBytes(), blob.AsBytes());
  ILogTextFormatEntryPtr loaded;
  ASSERT_TRUE(TLogTextFormatEntry::Load(read, &blob, loaded));
  EXPECT_EQ("ab", loaded->Gettext());
}

// The report tool reads these bytes: a line "n=%d" with the integer 42 as it
// goes into a binary log, every byte written out.
TEST(LogFrames, GoldenBytesOfOneStoredLine) {
  auto line = new_log_text_entry();
  line->store("n=%d", testing::log_args(int32_t{42}).args());
  TMemoryStream framed;
  line->save_to_stream(framed, true);
  // The length 25 is given because the bytes contain zeros, where a string made from the literal
  // alone would end. It is 16 for the header and 9 for the body: 5 for the format with its count,
  // 1 for the glyph, 1 for the argument count and 2 for the argument.
  const std::string expected(
      "\x8C\xF4\x1F\xAA"   // type id of TLogTextFormatEntry
      "\x6B\x76\x78\x3E"   // header hash
      "\x09\x00\x00\x00"   // body size
      "\x31\xBE\xC0\x38"   // body hash
      "\x84n=%d"          // format text, its byte count first
      "\x00"              // no glyph
      "\x81"              // one argument
      "\x00\xAA",         // a 32-bit integer, 42
      25);
  // Compared as hex text, so that a failure shows readable bytes.
  EXPECT_EQ(testing::spaced_hex(framed.AsBytes()), testing::spaced_hex(expected));
}

TEST(LogFrames, AnyDamageFailsAndRewindsToTheFrame) {
  TMemoryStream good;
  good.write_reserved(3);  // the frame does not start at 0
  five_byte_line()->save_to_stream(good, true);
  const std::string bytes = good.AsBytes();

  // Flips the lowest bit of one byte at a time, through header and body. A body size of 5 becomes
  // 4, which still fits in the stream, so a check against the remaining length would not be enough
  // to catch it.
  for (size_t i = 3; i < bytes.size(); ++i) {
    std::string damaged = bytes;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    TMemoryStream src(damaged);
    src.SetPosition(3);
    TBinLogHeader header;
    TMemoryStream blob;
    EXPECT_FALSE(header.load_from_stream(src, blob)) << "byte " << i;
    EXPECT_EQ(3, src.Position()) << "byte " << i;
  }
  // A body cut short: the size is beyond what is left, nothing is copied.
  TMemoryStream cut(bytes.substr(0, bytes.size() - 1));
  cut.SetPosition(3);
  TBinLogHeader header;
  TMemoryStream blob;
  EXPECT_FALSE(header.load_from_stream(cut, blob));
  EXPECT_EQ(3, cut.Position());
  EXPECT_EQ(0, blob.GetSize());
  // A header cut short.
  TMemoryStream stub(bytes.substr(0, 10));
  // Of the 10 bytes 3 come before the frame, which leaves 7 of the 16 header bytes.
  stub.SetPosition(3);
  EXPECT_FALSE(header.load_from_stream(stub, blob));
  EXPECT_EQ(3, stub.Position());
}

// Each id is the hash of the class name followed by "01". The loop would still pass if hash_key
// and the constants changed together; the literal values at the end catch that, since files
// already stored would no longer be recognized.
TEST(LogFrames, TypeIdsAreDistinctAndFixed) {
  const std::pair<const char*, uint32_t> ids[] = {
      {"TLogEvent01", kTypeId_TLogEvent},     {"TLogGroup01", kTypeId_TLogGroup},
      {"TLogRoot01", kTypeId_TLogRoot},       {"TLogContext01", kTypeId_TLogContext},
      {"TLogCategory01", kTypeId_TLogCategory}, {"TLogTextFormatEntry01", kTypeId_TLogTextFormatEntry},
  };
  std::set<uint32_t> distinct;
  for (const auto& [name, id] : ids) {
    EXPECT_EQ(TBinLogHeader::hash_key(name), id) << name;
    distinct.insert(id);
  }
  EXPECT_EQ(6u, distinct.size());
  // Stored files carry these values.
  EXPECT_EQ(0xEF770F72u, kTypeId_TLogEvent);
  EXPECT_EQ(0x05F2A0C1u, kTypeId_TLogGroup);
  EXPECT_EQ(0x5A7F45E8u, kTypeId_TLogRoot);
  EXPECT_EQ(0x0F9497D1u, kTypeId_TLogContext);
  EXPECT_EQ(0x63345E46u, kTypeId_TLogCategory);
  EXPECT_EQ(0xAA1FF48Cu, kTypeId_TLogTextFormatEntry);
}

// A refused Load leaves the pointer null and the blob unread, so a caller can offer the same frame
// to the next class. The right class without a blob is refused as well.
TEST(LogFrames, LoadRefusesAnotherClass) {
  testing::TFramed frame(*five_byte_line());
  ASSERT_TRUE(frame.ok);
  ILogEventPtr event;
  EXPECT_FALSE(TLogEvent::Load(frame.header, &frame.blob, event));
  EXPECT_EQ(nullptr, event);
  EXPECT_EQ(0, frame.blob.Position());
  ILogTextFormatEntryPtr line;
  EXPECT_FALSE(TLogTextFormatEntry::Load(frame.header, nullptr, line));
}

// A stream that takes no bytes at all.
class TFullStream final : public TMemoryStream {
public:
  // Reporting 0 bytes written is how this stream signals failure; it does not throw by itself, so
  // the exception in the test below must come from save_to_stream.
  int64_t Write(const void*, int64_t) override { return 0; }
};

TEST(LogFrames, AFrameThatCannotBeWrittenRaisesWithTheObject) {
  // The two arrays are matched by index, so a new class needs an entry at the same place in both.
  const std::shared_ptr<ILogSaver> savers[] = {new_log_text_entry(), new_log_context(), new_log_category("c"),
                                               TLogEvent::CreateEmpty(), TLogGroup::Create("g"), new_log_root()};
  const char* messages[] = {"TLogTextFormatEntry.save_to_stream failed", "TLogContext.save_to_stream failed",
                            "TLogCategory.save_to_stream failed",        "TLogEvent.save_to_stream failed",
                            "TLogGroup.save_to_stream failed",           "TLogRoot.save_to_stream failed"};
  for (size_t i = 0; i < std::size(savers); ++i) {
    TFullStream full;
    try {
      savers[i]->save_to_stream(full, true);
      // Reached only when no exception was raised; the message tells which class failed to raise
      // it.
      ADD_FAILURE() << messages[i];
    } catch (const ELogEngineException& e) {
      EXPECT_STREQ(messages[i], e.what());
      // The exception must hold the very object that was being saved, not a copy, so the pointers
      // are compared.
      EXPECT_EQ(savers[i], e.flog_object);
    }
  }
}

}  // namespace
}  // namespace zuv
