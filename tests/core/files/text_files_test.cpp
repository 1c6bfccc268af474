// Whole-file readers and writers of TFile.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/files/path_utils.h"
#include "core/platform/fs_info.h"
#include "core/files/platform_marshall.h"
#include "core/files/stream_test_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;
using testing::file_bytes;
using testing::write_file;

// The length is given because the string holds zero bytes; without it the text would end after the
// first 3 bytes.
const std::string kUtf16LeHe("\xFF\xFE" "h\0\xE9\0", 6);  // FF FE, then "hé" in UTF-16 LE

// Text in several encodings must read back as UTF-8. With esDetect the leading mark picks the
// encoding; with a named encoding its own mark is dropped and a missing one is accepted. In the
// mismatched case FF, FE and E9 each become the 3-byte replacement character, while h and the two
// zeros stay: 3 * 3 + 3 = 12 bytes.
TEST(TextFiles, EncodingsAndMarks) {
  TempDir dir;
  struct Case {
    std::string bytes;
    EStreamEncoding encoding;
    std::string text;
  };
  const Case cases[] = {
      {kUtf16LeHe, EStreamEncoding::esDetect, "h\xC3\xA9"},
      {std::string("\xFE\xFF\0h\0\xE9", 6), EStreamEncoding::esDetect, "h\xC3\xA9"},
      {"\xEF\xBB\xBFh\xC3\xA9", EStreamEncoding::esDetect, "h\xC3\xA9"},
      {"plain", EStreamEncoding::esDetect, "plain"},
      {"\xEF\xBB\xBFx", EStreamEncoding::esUTF8, "x"},
      // The mark of another encoding is not one: its bytes are decoded.
      {kUtf16LeHe, EStreamEncoding::esUTF8, std::string("\xEF\xBF\xBD\xEF\xBF\xBDh\0\xEF\xBF\xBD\0", 12)},
      {std::string("h\0", 2), EStreamEncoding::esUTF16LE, "h"},
      {"", EStreamEncoding::esDetect, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(dir / "t", c.bytes));
    std::string text = "stale";
    EXPECT_TRUE(TFile::ReadTextFile(dir / "t", text, c.encoding));
    EXPECT_EQ(text, c.text) << &c - cases;
    EXPECT_EQ(TFile::ReadAllText(dir / "t", c.encoding), c.text);
  }
  std::string text = "stale";
  EXPECT_FALSE(TFile::ReadTextFile(dir / "missing", text));
  // A missing file and an empty one look alike here; ReadTextFile tells them apart by its result.
  EXPECT_EQ(TFile::ReadAllText(dir / "missing"), "");
}

// The one-argument overload drops empty lines, the list overload keeps them. CR, LF and CR LF each
// end one line, and an ending after the last line adds no empty entry, so the file with z gives 4
// entries, not 5. The list is replaced, not added to, and may be null.
TEST(TextFiles, Lines) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "t", "a\r\n\r\nb"));
  EXPECT_EQ(TFile::ReadTextFile(dir / "t"), (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> list;
  EXPECT_TRUE(TFile::ReadTextFile(dir / "t", &list, EStreamEncoding::esDetect));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_TRUE(write_file(dir / "t", "x\ry\n\nz\r\n"));
  EXPECT_TRUE(TFile::ReadTextFile(dir / "t", &list, EStreamEncoding::esDetect));
  EXPECT_EQ(list, (std::vector<std::string>{"x", "y", "", "z"}));
  EXPECT_TRUE(TFile::ReadTextFile(dir / "t", nullptr, EStreamEncoding::esDetect));
  ASSERT_TRUE(write_file(dir / "e", ""));
  EXPECT_TRUE(TFile::ReadTextFile(dir / "e").empty());
  EXPECT_TRUE(TFile::ReadTextFile(dir / "missing").empty());
  EXPECT_FALSE(TFile::ReadTextFile(dir / "missing", &list, EStreamEncoding::esDetect));
}

TEST(TextFiles, Utf8AndRawBytes) {
  TempDir dir;
  std::string txt = "stale";
  ASSERT_TRUE(write_file(dir / "e", ""));
  EXPECT_TRUE(TFile::ReadUTF8StringFile(dir / "e", txt));
  EXPECT_EQ(txt, "");
  ASSERT_TRUE(write_file(dir / "u16", kUtf16LeHe));
  // The UTF-16 mark is honoured and the text converted. UTF-8 content, by contrast, is passed
  // through unchecked apart from its mark.
  EXPECT_TRUE(TFile::ReadUTF8StringFile(dir / "u16", txt));
  EXPECT_EQ(txt, "h\xC3\xA9");
  // UTF-8 is taken byte for byte, invalid bytes included.
  ASSERT_TRUE(write_file(dir / "raw", "\xEF\xBB\xBF" "a\xFF"));
  EXPECT_TRUE(TFile::ReadUTF8StringFile(dir / "raw", txt));
  EXPECT_EQ(txt, "a\xFF");
  EXPECT_FALSE(TFile::ReadUTF8StringFile(dir / "missing", txt));

  ASSERT_TRUE(write_file(dir / "b", "0123456789"));
  EXPECT_TRUE(TFile::ReadRawByteStringFile(dir / "b", txt));
  EXPECT_EQ(txt, "0123456789");
  // The limit truncates here; ReadBytes below treats a file over its limit as a failure instead.
  EXPECT_TRUE(TFile::ReadRawByteStringFile(dir / "b", txt, 4));
  EXPECT_EQ(txt, "0123");
  EXPECT_FALSE(TFile::ReadRawByteStringFile(dir / "missing", txt));

  std::vector<uint8_t> bytes{9};
  // A limit of 0 fails even for an empty file, so it does not mean unlimited here.
  EXPECT_FALSE(TFile::ReadBytes(dir / "e", bytes, 0));
  EXPECT_TRUE(TFile::ReadBytes(dir / "e", bytes, 1));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(TFile::ReadBytes(dir / "b", bytes, 9));
  EXPECT_TRUE(TFile::ReadBytes(dir / "b", bytes, 10));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
}

TEST(TextFiles, FilesWithoutASizeAreReadToTheirEnd) {
  // Files of /proc report a size of 0.
  const std::string status = TFile::ReadAllText("/proc/self/status");
  EXPECT_NE(status.find("Pid:"), std::string::npos);
  std::string raw;
  EXPECT_TRUE(TFile::ReadRawByteStringFile("/proc/self/status", raw, 5));
  EXPECT_EQ(raw, "Name:");
}

TEST(TextFiles, ProcFilesLongerThanOneReadAreReadWhole) {
  // /proc hands out whole lines per read: a read of maps stops short of the
  // bytes asked for while more lines follow.
  std::string whole;
  ASSERT_TRUE(platform::read_small_file("/proc/self/maps", whole));
  if (whole.size() <= 4096) GTEST_SKIP() << "the mapping list fits in one read here";
  // The mappings may change between the two reads, so the checks ask for a finished last line and
  // a late entry, not for equal text.
  const std::string maps = TFile::ReadAllText("/proc/self/maps");
  EXPECT_GT(maps.size(), 4096u);
  EXPECT_EQ(maps.back(), '\n');
  EXPECT_NE(maps.find("[stack]"), std::string::npos);  // among the last mappings
}

TEST(TextFiles, BufferFromFile) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "f", std::string(100, 'x')));
  std::vector<uint8_t> buffer;
  // size is the limit going in and the file's length coming out: with 10 the 100-byte file is
  // refused, yet size becomes 100. Going in, 0 sets no limit.
  int64_t size = 10;
  EXPECT_FALSE(TFile::BufferFromFile(buffer, size, dir / "f"));
  EXPECT_EQ(size, 100);
  EXPECT_TRUE(buffer.empty());
  size = 0;
  EXPECT_TRUE(TFile::BufferFromFile(buffer, size, dir / "f"));
  EXPECT_EQ(size, 100);
  // 64 zero bytes follow the file's 100, and size does not include them.
  ASSERT_EQ(buffer.size(), 164u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 100), std::string(100, 'x'));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 100, buffer.end()), std::vector<uint8_t>(64, 0));
  EXPECT_FALSE(TFile::BufferFromFile(buffer, size, dir / "missing"));
  EXPECT_EQ(size, -1);
}

TEST(TextFiles, Writers) {
  TempDir dir;
  const std::string f = dir / "sub/dir/f";  // folders are created
  struct Case {
    std::function<bool()> write;
    std::string bytes;
  };
  // esDetect writes UTF-8. The last argument of the text writers puts the encoding's mark in
  // front, WriteTextArray sets its separator between lines and not after the last, and the UTF-8
  // writer keeps the invalid byte FF as it is.
  const Case cases[] = {
      {[&] { return TFile::WriteTextFile(f, "h\xC3\xA9", EStreamEncoding::esDetect, true).ok(); }, "\xEF\xBB\xBFh\xC3\xA9"},
      {[&] { return TFile::WriteTextFile(f, "h\xC3\xA9", EStreamEncoding::esUTF16LE, true).ok(); }, kUtf16LeHe},
      {[&] { return TFile::WriteTextFile(f, "h\xC3\xA9", EStreamEncoding::esUTF16BE, false).ok(); },
       std::string("\0h\0\xE9", 4)},
      {[&] { return TFile::WriteTextArray(f, {"a", "b"}, "\r\n").ok(); }, "a\r\nb"},
      {[&] { return TFile::WriteTextArray(f, {}, "\r\n").ok(); }, ""},
      {[&] { return TFile::WriteUTF8TextFile(f, "x\xFF", true).ok(); }, "\xEF\xBB\xBFx\xFF"},
      {[&] { return TFile::WriteBytes(f, {0, 1, 2}).ok(); }, std::string("\0\1\2", 3)},
      {[&] { return TFile::WriteAllBytes(f, {}).ok(); }, ""},
  };
  for (const Case& c : cases) {
    // On the first round f does not exist, so the writer has to make sub/dir itself. Later rounds
    // start from a longer file, and a tail of it left behind would show in the comparison.
    ASSERT_TRUE(!TPath::FileExists(f) || write_file(f, "a much longer old content"));
    EXPECT_TRUE(c.write()) << &c - cases;
    EXPECT_EQ(file_bytes(f), c.bytes) << &c - cases;
  }
  // The text read back is the text written.
  ASSERT_TRUE(TFile::WriteTextFile(f, "r\xC3\xA9sum\xC3\xA9", EStreamEncoding::esUTF16BE, true).ok());
  EXPECT_EQ(TFile::ReadAllText(f), "r\xC3\xA9sum\xC3\xA9");
  EXPECT_EQ(testing::folder_names(dir / "sub/dir"), (std::vector<std::string>{"f"}));
}

TEST(TextFiles, FailedWritesLeaveTheOldFile) {
  TempDir dir;
  const std::string f = dir / "f";
  ASSERT_TRUE(write_file(f, "old content"));
  // A write cut short by the file-size limit.
  const int code = testing::run_with_file_size_limit(4, [&f] {
    return TFile::WriteTextFile(f, "new and longer content").ok() ? 1 : 0;
  });
  // The callback returns 0 when the 22-byte write reports failure under the 4-byte limit, and 1 if
  // it claims success.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(file_bytes(f), "old content");
  EXPECT_EQ(testing::folder_names(dir.path()), (std::vector<std::string>{"f"}));
  // A folder that cannot be made: the failure names the call and its errno.
  const TResult under_a_file = TFile::WriteTextFile(dir / "f/under/a/file", "x");
  EXPECT_FALSE(under_a_file.ok());
  EXPECT_NE(under_a_file.error_code(), 0);
  EXPECT_NE(under_a_file.reason().find("failed"), std::string::npos) << under_a_file.reason();
  // A path of 5001 characters is reported by an exception, not through the result.
  EXPECT_THROW(zuv::drop_result(TFile::WriteTextFile("/" + std::string(5000, 'n'), "x"), "it raises instead"),
               EPathTooLongException);
}

TEST(TextFiles, WriteStream) {
  TempDir dir;
  TMemoryStream src(std::string_view("0123456789"));
  src.SetPosition(4);
  // The last argument chooses the start: false copies from the current position, here 4, and true
  // from the beginning of the source.
  EXPECT_TRUE(TFile::WriteStream(dir / "s", src, false).ok());
  EXPECT_EQ(file_bytes(dir / "s"), "456789");
  EXPECT_TRUE(TFile::WriteStream(dir / "s", src, true).ok());
  EXPECT_EQ(file_bytes(dir / "s"), "0123456789");
  // Nothing left in the source: an empty file.
  EXPECT_TRUE(TFile::WriteStream(dir / "s", src, false).ok());
  EXPECT_EQ(file_bytes(dir / "s"), "");
}

TEST(TextFiles, PreloadAndSamples) {
  std::string bytes(100, '\0');
  // Byte i has the value i, so a sample's bytes name the positions they came from.
  for (int i = 0; i < 100; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i);
  TMemoryStream src{std::string_view(bytes)};
  std::vector<uint8_t> sample = TFile::read_sample(src, 10, 4, 100);
  std::vector<uint8_t> expected;
  // The four samples are spread so that the last one ends with the range: their starts lie (100 -
  // 10) / 3 = 30 apart.
  for (int start : {0, 30, 60, 90})
    for (int i = 0; i < 10; ++i) expected.push_back(static_cast<uint8_t>(start + i));
  EXPECT_EQ(sample, expected);
  // A range not longer than the samples is read whole from the position.
  src.SetPosition(5);
  sample = TFile::read_sample(src, 10, 4, 12);
  EXPECT_EQ(sample.size(), 12u);
  EXPECT_EQ(sample.front(), 5);
  // One sample is the start of the range.
  sample = TFile::read_sample(src, 10, 1, -1);
  // The sample starts at byte 0 although the position was set to 5 before: with -1 the range is
  // the whole stream.
  EXPECT_EQ(sample, std::vector<uint8_t>(expected.begin(), expected.begin() + 10));
  EXPECT_TRUE(TFile::read_sample(src, 0, 4, -1).empty());

  std::string big(10000, 'b');
  std::unique_ptr<TStream> source = std::make_unique<testing::TPipeLikeStream>(big, 1000);
  std::unique_ptr<TMemoryStream> loaded;
  EXPECT_EQ(TFile::preload_stream(source, loaded, false, 3000), 3000);  // short reads do not end it
  // false leaves the source with the caller, 3000 bytes further on.
  ASSERT_NE(source, nullptr);
  TMemoryStream whole{std::string_view(big)};
  EXPECT_EQ(TFile::preload_stream(whole, loaded, -1), 10000);
  EXPECT_EQ(loaded->AsBytes(), big);
  whole.SetPosition(0);
  EXPECT_EQ(TFile::preload_stream(whole, loaded, 5000), 5000);
  EXPECT_EQ(loaded->GetSize(), 5000);
  // The pipe goes on from byte 3000, so 7000 are left, and as it cannot tell its size it has to be
  // read until it gives nothing more. true gives the source up, and the pointer is null
  // afterwards.
  EXPECT_EQ(TFile::preload_stream(source, loaded, true, -1), 7000);
  EXPECT_EQ(loaded->AsBytes(), std::string(7000, 'b'));
  EXPECT_EQ(source, nullptr);
}

}  // namespace
}  // namespace zuv
