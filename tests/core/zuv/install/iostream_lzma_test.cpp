/*
 * Checks the xz streams in both directions against the xz command and liblzma. For reading, a
 * fixture packs known content with xz in a temporary folder and the reader must give back its
 * size, any stretch of it, or the exact error text. For writing, the writer's output is unpacked
 * by xz and compared. Size queries rest on the index at the end of an xz file, so several tests
 * damage or multiply that part.
 */
#include "core/zuv/install/iostream_lzma.h"

#include <gtest/gtest.h>

#include <lzma.h>

#include <string>

#include "core/zuv/install/archive_fixtures.h"
#include "core/process/os_sysinfo.h"
#include "core/files/stream.h"
#include "core/zuv/install/libxz_utils.h"
#include "support/raised.h"

namespace zuv {
namespace {

using testing::file_bytes;
using testing::q;
using testing::raised;
using testing::sh;
using testing::TempDir;
using testing::write_file;

class XZStreams : public ::testing::Test {
protected:
  // `content` compressed by xz with `options` into `name`; its path.
  std::string xz_file(const std::string& name, const std::string& content, const std::string& options) {
    const std::string plain = dir.path() + "/" + name + ".plain";
    const std::string packed = dir.path() + "/" + name;
    EXPECT_TRUE(write_file(plain, content));
    // The packed file sits beside its plain source, and a later test step can reopen it by name
    // from `dir`.
    sh("cat " + q(plain) + " | xz " + options + " -c > " + q(packed));
    return packed;
  }

  static std::string read_all(TStream& s) {
    std::string out;
    char block[70000];
    // Stops at the first result of zero or less, so a short read is no end; blocks are appended
    // until nothing more comes.
    for (int64_t n; (n = s.Read(block, sizeof block)) > 0;) out.append(block, static_cast<size_t>(n));
    return out;
  }

  TempDir dir;
};

TEST_F(XZStreams, TheSizeComesFromTheIndexWithoutDecoding) {
  const std::string content = testing::text_bytes(300000);
  const std::string path = xz_file("a.xz", content, "-6");
  // Spoil the compressed data, not the index: the size must still come out.
  std::string bytes = file_bytes(path);
  // A third of the way in lies compressed data, since index and footer stand at the very end of an
  // xz file.
  bytes[bytes.size() / 3] ^= 0x55;
  ASSERT_TRUE(write_file(path, bytes));

  auto s = TXZFileReaderStream::CreateReader(path);
  ASSERT_TRUE(s->opened());
  EXPECT_EQ(s->Seek(0, TSeekOrigin::soEnd), static_cast<int64_t>(content.size()));
  EXPECT_EQ(s->Position(), static_cast<int64_t>(content.size()));
  // The seek left the position at the end, where a read would return nothing and never meet the
  // spoiled bytes.
  s->SetPosition(0);
  EXPECT_THROW(read_all(*s), ELzmaError);
}

TEST_F(XZStreams, SeeksBothWaysReadTheRightBytes) {
  const std::string content = testing::random_bytes(200000) + testing::text_bytes(200000);
  auto s = TXZFileReaderStream::CreateReader(xz_file("b.xz", content, "-1"));
  struct TStep {
    int64_t position;
    int64_t count;
  };
  // Jumps forward, back, and across the end: at 399000 only 1000 of the 5000 bytes asked for
  // remain, and at 400000, the exact end, none do. A position beyond 400000 would make `substr`
  // below throw.
  const TStep steps[] = {{150000, 1000}, {512, 512}, {399000, 5000}, {0, 70000}, {1, 1}, {400000, 10}};
  std::string buffer(70000, '\0');
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.position);
    s->Seek(step.position, TSeekOrigin::soBeginning);
    const int64_t n = s->Read(buffer.data(), step.count);
    const std::string expected = content.substr(static_cast<size_t>(step.position), static_cast<size_t>(step.count));
    // `expected` is clipped at the end of the content, so this also checks the count `n`.
    EXPECT_EQ(buffer.substr(0, static_cast<size_t>(n)), expected);
  }
  EXPECT_EQ(s->Read(buffer.data(), 10), 0);
  // The source stands at its end, yet the clone gives everything, so a clone starts at position 0.
  EXPECT_TRUE(read_all(*s->Clone()) == content);
}

TEST_F(XZStreams, ManyBlocksAndConcatenatedStreamsGiveTheirWholeSizeAndData) {
  const std::string a = testing::random_bytes(12 * 1024 * 1024, 3);
  const std::string b = testing::text_bytes(100000);
  // 12 MiB in blocks of 4 KiB makes 3072 blocks, hence an index with as many records.
  const std::string many = xz_file("many.xz", a, "-0 --block-size=4KiB");
  const std::string second = xz_file("second.xz", b, "-6");
  // The xz format allows streams one after another, each with its own index; the size must be the
  // sum, 12582912 + 100000 bytes.
  const std::string both = dir.path() + "/both.xz";
  sh("cat " + q(many) + " " + q(second) + " > " + q(both));
  struct TCase {
    std::string path;
    std::string content;
  };
  for (const TCase& c : {TCase{many, a}, TCase{both, a + b}}) {
    SCOPED_TRACE(c.path);
    auto s = TXZFileReaderStream::CreateReader(c.path);
    EXPECT_EQ(s->GetSize(), static_cast<int64_t>(c.content.size()));
    EXPECT_TRUE(read_all(*s) == c.content);
  }
  // The same through the reader of any stream.
  auto file = TZuvFileStream::CreateToRead(both);
  TXZStreamReader reader(std::move(file));
  EXPECT_EQ(reader.GetSize(), static_cast<int64_t>(a.size() + b.size()));
  // Two bytes before the seam, so that one read of four takes two bytes from each stream.
  reader.Seek(static_cast<int64_t>(a.size()) - 2, TSeekOrigin::soBeginning);
  char four[4];
  ASSERT_EQ(reader.Read(four, 4), 4);
  EXPECT_EQ(std::string(four, 4), a.substr(a.size() - 2) + b.substr(0, 2));
}

TEST_F(XZStreams, DamagedFilesRaiseTheirStep) {
  // A footer whose index would begin before the file does.
  lzma_stream_flags flags{};
  flags.version = 0;
  // The file below has 24 bytes, 12 of filler and 12 of footer. An index of 1024 bytes would have
  // to begin at 24 - 12 - 1024 = -1012.
  flags.backward_size = 1024;
  flags.check = LZMA_CHECK_CRC64;
  uint8_t footer[LZMA_STREAM_HEADER_SIZE];
  ASSERT_EQ(lzma_stream_footer_encode(&flags, footer), LZMA_OK);
  const std::string short_index = dir.path() + "/index.xz";
  ASSERT_TRUE(write_file(short_index, std::string(12, 'x') + std::string(reinterpret_cast<char*>(footer), 12)));
  const std::string tiny = dir.path() + "/tiny.xz";
  // Eleven bytes, one fewer than a stream footer takes.
  ASSERT_TRUE(write_file(tiny, "0123456789a"));
  const std::string bad_footer = dir.path() + "/footer.xz";
  // Long enough to hold a footer, but without its magic bytes.
  ASSERT_TRUE(write_file(bad_footer, std::string(40, 'y')));

  struct TCase {
    std::string path;
    const char* message;
  };
  const TCase cases[] = {
      {tiny, "decoder: Unable to read the stream footer (No progress is possible)"},
      {short_index, "decoder: Unable to read the stream index (No progress is possible)"},
      {bad_footer, "decoder: Corrupt stream footer (File format not recognized)"},
  };
  for (const TCase& c : cases) {
    // Opening must not raise even for these files; the error belongs to the first request for the
    // size.
    auto s = TXZFileReaderStream::CreateReader(c.path);
    EXPECT_EQ(raised<ELzmaError>([&] { s->GetSize(); }), c.message);
  }
  // Quietly with errors ignored.
  auto quiet = TXZFileReaderStream::CreateReader(tiny);
  quiet->set_ignore_error(true);
  EXPECT_EQ(quiet->GetSize(), 0);
  char b[16];
  EXPECT_EQ(quiet->Read(b, sizeof b), 0);
}

TEST_F(XZStreams, TheMemoryLimitStopsADecoderThatAsksForMore) {
  const std::string content = testing::text_bytes(100000);
  auto s = TXZFileReaderStream::CreateReader(xz_file("big_dict.xz", content, "-6"));
  // Preset 6 declares a dictionary of 8 MiB, and the decoder needs memory for that however short
  // the content is, so 1 MiB is too little.
  s->set_memory_limit(1024 * 1024);
  char b[100];
  EXPECT_EQ(raised<ELzmaError>([&] { s->Read(b, sizeof b); }),
            "decoder: read error (Memory usage limit was reached)");
  // The default limit lets it through.
  auto fine = TXZFileReaderStream::CreateReader(dir.path() + "/big_dict.xz");
  EXPECT_EQ(read_all(*fine), content);
}

TEST(LzmaRetHelper, NamesTextsAndBack) {
  EXPECT_EQ(lzma_ret_helper::name(4), "LZMA_GET_CHECK");
  EXPECT_EQ(lzma_ret_helper::text(6), "Memory usage limit was reached");
  EXPECT_EQ(lzma_ret_helper::name(42), "42");
  EXPECT_EQ(lzma_ret_helper::text(42), "Unknown LZMA error code (42)");
  struct TCase {
    const char* text;
    int32_t expected;
  };
  // Names match in any case, with blanks around them and with or without the "LZMA_" prefix, but
  // only as a whole: "CHECK" is just part of "LZMA_GET_CHECK".
  const TCase cases[] = {
      {"lzma_get_check", 4}, {"  BUF_ERROR ", 10}, {"ok", 0}, {"LZMA_PROG_ERROR", 11},
      {"CHECK", -7},          // inside a word
      {"no such code", -7}, {"", -7},
  };
  for (const TCase& c : cases) {
    // Set anew for each case, since an unknown name must leave the variable as it was; -7 is no
    // liblzma code.
    int32_t value = -7;
    lzma_ret_helper::from_name(c.text, value);
    EXPECT_EQ(value, c.expected) << c.text;
  }
}

TEST_F(XZStreams, TheWriterMakesFilesThatXzReads) {
  const std::string path = dir.path() + "/written.xz";
  const std::string content = testing::text_bytes(50000);
  {
    // No call finishes the archive. Leaving the scope destroys `w` before `out`, and only then may
    // xz read the file.
    auto out = TZuvFileStream::CreateToWrite(path, false, true);
    TXZStreamWriter w(*out);
    w.set_threads(2);
    w.set_preset(1);
    ASSERT_TRUE(w.init());
    w.Write(content.data(), 1000);
    w.Seek(100, TSeekOrigin::soCurrent);  // a gap of zero bytes
    w.Write(content.data() + 1000, static_cast<int64_t>(content.size()) - 1000);
    EXPECT_EQ(w.GetSize(), static_cast<int64_t>(content.size()) + 100);
    // Going back does not raise by itself; the write that follows does, as compressed output can't
    // be rewritten.
    w.Seek(0, TSeekOrigin::soBeginning);
    EXPECT_EQ(raised<ELzmaError>([&] { w.Write("x", 1); }), "Can't seek reverse in compression stream writer");
  }
  EXPECT_EQ(sh("xz -dc " + q(path)), content.substr(0, 1000) + std::string(100, '\0') + content.substr(1000));
}

TEST(XZStreamWriter, ABudgetInPercentStepsTheThreadsDown) {
  TMemoryStream sink;
  TXZStreamWriter w(sink);
  w.set_threads(16);
  w.set_preset(9);
  // Taken with all 16 threads and before `init`, which is the step that may lower them. Whether
  // they must drop depends on the memory of the machine, hence the two branches.
  const uint64_t before = w.memory_usage();
  const double budget = static_cast<double>(get_memory_status().TotalPhys) * 0.25;
  // A negative budget is a share of physical memory: -25 must agree with the 0.25 above.
  w.set_memory_budget(-25);
  ASSERT_TRUE(w.init());
  if (static_cast<double>(before) > budget) {
    EXPECT_LT(w.threads(), 16u);
  } else {
    EXPECT_EQ(w.threads(), 16u);
  }
  // The budget may still be exceeded, but only once the blocks are down to 128 KiB.
  EXPECT_TRUE(static_cast<double>(w.memory_usage()) <= budget || w.block_size() <= 131072);
  // A budget that no thread count fits ends at one thread and small blocks.
  TXZStreamWriter tight(sink);
  tight.set_threads(16);
  tight.set_memory_budget(1000);
  ASSERT_TRUE(tight.init());
  EXPECT_EQ(tight.threads(), 1u);
  EXPECT_LE(tight.block_size(), 131072u);
  // Options are fixed once set up.
  tight.set_threads(4);
  EXPECT_EQ(tight.threads(), 1u);
}

}  // namespace
}  // namespace zuv
