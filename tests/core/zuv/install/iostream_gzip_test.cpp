/*
 * Checks gzip reading and writing against the gzip command and against hand-made bytes. The stream
 * tests compress a file, then read, seek or append through TGzipStream and compare the
 * uncompressed content. The mode tests check how access, open mode, level and strategy become a
 * zlib mode string, and that a refused combination leaves the file alone. The decoder tests work
 * in memory, calling parse_header before the name, the size or decode.
 */
#include "core/zuv/install/iostream_gzip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zuv/install/archive_fixtures.h"
#include "support/raised.h"

namespace zuv {
namespace {

using testing::bytes_of;
using testing::file_bytes;
using testing::q;
using testing::raised;
using testing::sh;
using testing::TempDir;
using testing::write_file;

// Reads until Read returns zero or less, so an error looks the same as the end of the data.
// Callers notice it by comparing the content.
std::string read_all(TStream& s) {
  std::string out;
  char block[65536];
  for (int64_t n; (n = s.Read(block, sizeof block)) > 0;) out.append(block, static_cast<size_t>(n));
  return out;
}

// Gives each test a temporary folder of its own, and gz_file to make compressed input with the
// gzip command rather than with the code under test.
class GzipStreams : public ::testing::Test {
protected:
  std::string gz_file(const std::string& name, const std::string& content) {
    const std::string plain = dir.path() + "/" + name;
    EXPECT_TRUE(write_file(plain, content));
    // gzip replaces the plain file with name.gz, so each name can serve once per test. The -n
    // leaves the name and time out of the header.
    sh("gzip -6 -n " + q(plain));
    return plain + ".gz";
  }
  TempDir dir;
};

TEST_F(GzipStreams, TheSizeIsGivenOnlyWhenTheTrailerCanBeTrusted) {
  struct TCase {
    const char* name;
    std::string content;
    int64_t expected;
  };
  const std::string text = testing::text_bytes(100000);
  // The empty file falls under the same rule as the random one: its trailer says 0, while the .gz
  // still needs at least 18 bytes for header and trailer.
  const TCase cases[] = {
      {"text", text, static_cast<int64_t>(text.size())},
      {"random", testing::random_bytes(100000), kGzipSizeUnknown},  // the trailer is below the file's size
      {"empty", "", kGzipSizeUnknown},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = TGzipStream::CreateReader(gz_file(c.name, c.content));
    ASSERT_TRUE(s->is_open());
    EXPECT_EQ(s->GetSize(), c.expected);
    // The content has to come out complete even where the size is reported as unknown.
    EXPECT_TRUE(read_all(*s) == c.content);
  }
}

TEST_F(GzipStreams, ALargeFileMayHaveWrappedItsSize) {
  // Over 4 GiB / 1032 bytes of gzip data could stand for more than 4 GiB.
  const std::string path = gz_file("large", testing::random_bytes(4200000, 9));
  EXPECT_EQ(TGzipStream::CreateReader(path)->GetSize(), kGzipSizeUnknown);
}

TEST_F(GzipStreams, SeeksGoForwardAndBackInTheUncompressedData) {
  const std::string content = testing::text_bytes(300000);
  auto s = TGzipStream::CreateReader(gz_file("seek", content));
  char b[100];
  EXPECT_EQ(s->Seek(200000, TSeekOrigin::soBeginning), 200000);
  ASSERT_EQ(s->Read(b, 100), 100);
  EXPECT_EQ(std::string(b, 100), content.substr(200000, 100));
  // The read left the position at 200100, so going back 100100 lands on 100000. This shows that a
  // read moves the position by uncompressed bytes.
  EXPECT_EQ(s->Seek(-100100, TSeekOrigin::soCurrent), 100000);
  ASSERT_EQ(s->Read(b, 100), 100);
  EXPECT_EQ(std::string(b, 100), content.substr(100000, 100));
  // Seeking from the end is refused with -1, even though the content is text whose size could be
  // known.
  EXPECT_EQ(s->Seek(0, TSeekOrigin::soEnd), -1);
  // A clone reads the uncompressed data from their start.
  EXPECT_EQ(read_all(*s->Clone()), content);
}

TEST_F(GzipStreams, WritingAnExistingFileAppendsAMember) {
  const std::string path = dir.path() + "/log.gz";
  {
    auto w = TGzipStream::CreateWriter(path);
    ASSERT_TRUE(w->is_open());
    EXPECT_EQ(w->Write("first ", 6), 6);
    EXPECT_TRUE(w->Close());
  }
  {
    // Opening an existing file for writing gives append mode, so this adds a second gzip member
    // after the first. There is no Close here: the end of the block destroys the stream, which
    // must finish the member before the file is read below.
    TGzipStream w(path, EFileAccess::write_access, EFileOpenMode::fom_open_existing, 9, gzs_huffman);
    ASSERT_TRUE(w.is_open());
    EXPECT_EQ(w.Write("second", 6), 6);
  }
  EXPECT_EQ(sh("gzip -dc " + q(path)), "first second");
  EXPECT_EQ(read_all(*TGzipStream::CreateReader(path)), "first second");
  // A missing file is not created by a reader.
  EXPECT_FALSE(TGzipStream::CreateReader(dir.path() + "/missing.gz")->is_open());
}

TEST(GzipModes, ModeStrings) {
  struct TCase {
    EFileAccess access;
    EFileOpenMode open_mode;
    uint8_t level;
    EGZIPStrategy strategy;
    const char* expected;
  };
  // The letter for the open mode comes first, then b, the level digit and the strategy letter.
  // Level 0 adds no digit and the default strategy no letter; existing files opened for writing
  // give a instead of w.
  const TCase cases[] = {
      {EFileAccess::read_access, EFileOpenMode::fom_open_existing, 0, gzs_default, "rb"},
      {EFileAccess::write_access, EFileOpenMode::fom_create_always, 9, gzs_huffman, "wb9h"},
      {EFileAccess::write_access, EFileOpenMode::fom_open_existing, 1, gzs_rle, "ab1R"},
      {EFileAccess::write_attr_access, EFileOpenMode::fom_truncate_existing, 0, gzs_stored, "wbT"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TGzipStream::mode_string(c.access, c.open_mode, c.level, c.strategy), c.expected);
  }
  EXPECT_EQ(raised<EStreamError>([] {
              TGzipStream::mode_string(EFileAccess::rw_access, EFileOpenMode::fom_open_always, 0, gzs_default);
            }),
            "GZIP file stream can't be reading and writing at the same time.");
  EXPECT_EQ(raised<EStreamError>([] {
              TGzipStream::mode_string(EFileAccess::no_access, EFileOpenMode::fom_open_always, 0, gzs_default);
            }),
            "GZIP file stream can't be opened with such access mode");
}

TEST(GzipModes, ARefusedAccessLeavesTheFileUntouched) {
  TempDir dir;
  const std::string path = dir.path() + "/keep";
  ASSERT_TRUE(write_file(path, "precious"));
  // fom_create_always would empty the file on opening, so the access has to be refused before the
  // file is touched.
  EXPECT_THROW(TGzipStream(path, EFileAccess::rw_access, EFileOpenMode::fom_create_always), EStreamError);
  EXPECT_EQ(file_bytes(path), "precious");
}

TEST(GZipBytestreamDecoder, HeaderChecks) {
  // Ten header bytes (magic, method, no flags, six zeros) and eight more make 18, the least the
  // decoder accepts. The explicit length 4 is needed because the literal contains a NUL.
  const std::string plain = std::string("\x1F\x8B\x08\x00", 4) + std::string(6, '\0') + std::string(8, '\x01');
  struct TCase {
    const char* name;
    std::string member;
    bool ok;
  };
  const TCase cases[] = {
      {"17 bytes", plain.substr(0, 17), false},
      {"plain 18 bytes", plain, true},
      {"not gzip", "\x1F\x8C" + plain.substr(2), false},
      {"name flag without NUL", std::string("\x1F\x8B\x08\x08", 4) + std::string(6, '\0') + std::string(12, 'n'), false},
      {"extra field past the end", std::string("\x1F\x8B\x08\x04", 4) + std::string(6, '\0') + "\xFF\x00" +
                                       std::string(10, 'e'), false},
  };
  for (const TCase& c : cases) {
    TGZipBytestreamDecoder d(bytes_of(c.member));
    // The 18-byte case passes although its last eight bytes are mere filler, so parse_header
    // doesn't decompress or compare the trailer.
    EXPECT_EQ(d.parse_header(), c.ok) << c.name;
  }
}

TEST(GZipBytestreamDecoder, DecodesAMemberMadeByGzip) {
  TempDir dir;
  const std::string path = dir.path() + "/clip.txt";
  const std::string content = testing::text_bytes(20000);
  ASSERT_TRUE(write_file(path, content));
  // Without -n gzip stores the file's name in the header, which original_filename is checked
  // against; the folder isn't part of it.
  sh("gzip -9 " + q(path));
  TGZipBytestreamDecoder d(bytes_of(file_bytes(path + ".gz")));
  ASSERT_TRUE(d.parse_header());
  EXPECT_EQ(d.original_filename(), "clip.txt");
  EXPECT_EQ(d.uncompressed_size(), content.size());
  // The caller supplies the buffer, sized from the length the decoder reports. Z_STREAM_END below
  // confirms that decoding reached the end of the stream and didn't just fill the buffer.
  std::vector<uint8_t> out(d.uncompressed_size());
  EXPECT_EQ(d.decode(out), content.size());
  EXPECT_EQ(std::string(out.begin(), out.end()), content);
  EXPECT_EQ(d.zlib_result(), Z_STREAM_END);
}

}  // namespace
}  // namespace zuv
