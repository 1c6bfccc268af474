/*
 * Checks the tar writer by taking its archives apart at fixed offsets and by handing them to GNU
 * tar and, once, to the reader. Members are added first, with their metadata set before the build;
 * sizes and limits are then checked against the bytes the build produces. The cases cover the
 * split of long paths, PAX records, sizes too large for octal digits, whole folders and a source
 * that disappears.
 */
#include "core/zuv/install/tarball.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/zuv/install/archive_fixtures.h"
#include "core/files/iostream_classes.h"
#include "support/bytes.h"
#include "support/raised.h"

namespace zuv {
namespace {

using testing::file_bytes;
using testing::q;
using testing::raised;
using testing::sh;
using testing::TempDir;
using testing::write_file;

// The header block at `offset`: its checksum as stored and as summed.
void expect_checksum(const std::string& archive, size_t offset) {
  const std::string block = archive.substr(offset, 512);
  unsigned sum = 0;
  // The eight bytes of the checksum field count as spaces, as they did when the sum was made. The
  // archive must hold a full block from `offset` on.
  for (size_t i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(block[i]);
  EXPECT_EQ(std::stoul(block.substr(148, 6), nullptr, 8), sum) << offset;
}

std::string built(ITarBallWriter& writer) {
  TMemoryStream out;
  // A complete build returns the number of members, folders included, so a negative result or a
  // missing member fails here.
  EXPECT_EQ(writer.build(out, nullptr), writer.count());
  return out.AsBytes();
}

class TarWriter : public ::testing::Test {
protected:
  // The archive written to a file, for GNU tar.
  std::string saved(const std::string& bytes) {
    // One fixed name: a second call in the same test replaces the first archive.
    const std::string path = dir.path() + "/out.tar";
    EXPECT_TRUE(write_file(path, bytes));
    return path;
  }
  TempDir dir;
};

TEST_F(TarWriter, PathsUpTo254BytesAreSplitForUstar) {
  const std::string p99 = std::string(49, 'a') + "/" + std::string(49, 'b');
  const std::string p254 = std::string(155, 'c') + "/" + std::string(98, 'd');
  // The first "/" is too early for a name of at most 99 bytes; the second fits.
  const std::string p254_short_name = std::string(100, 'e') + "/" + std::string(50, 'f') + "/" + std::string(98, 'g');
  auto writer = new_tarball_writer();
  writer->add_text("99", p99);
  writer->add_text("254", p254);
  writer->add_text("short", p254_short_name);
  const std::string archive = built(*writer);
  // The 99-byte path in the name field alone.
  EXPECT_EQ(archive.substr(0, 99), p99);
  // An empty prefix, as nothing had to be split off.
  EXPECT_EQ(archive[345], '\0');
  // The 254-byte path: prefix and name.
  const size_t second = 1024;
  EXPECT_EQ(archive.substr(second + 345, 155), std::string(155, 'c'));
  EXPECT_EQ(archive.substr(second, 98), std::string(98, 'd'));
  EXPECT_EQ(archive.substr(second + 257, 6), std::string("ustar\0", 6));
  for (size_t offset : {size_t{0}, second, size_t{2048}}) expect_checksum(archive, offset);
  EXPECT_EQ(sh("tar -tf " + q(saved(archive))), p99 + "\n" + p254 + "\n" + p254_short_name + "\n");

  // Each fails for another reason: no "/" to split at, a prefix of 200 bytes where 155 fit, and a
  // name of 120 bytes although the whole path has only 131.
  for (const std::string& bad : {std::string(255, 'h'), std::string(200, 'i') + "/" + std::string(20, 'j'),
                                 std::string(10, 'k') + "/" + std::string(120, 'l')}) {
    auto w = new_tarball_writer();
    // Adding such a path is accepted; the error comes from the build, when the header is made.
    w->add_text("x", bad);
    TMemoryStream out;
    EXPECT_EQ(raised<EPathTooLongException>([&] { w->build(out, nullptr); }), "Path too long for TAR ustar encoding");
  }
}

TEST_F(TarWriter, HeadersSizeCountsOnlyTheBlocksWritten) {
  auto writer = new_tarball_writer();
  const std::string long_path = std::string(150, 'm') + "/" + std::string(99, 'n');
  auto plain = writer->add_text("abc", long_path);
  auto with_pax = writer->add_text("def", "pax");
  with_pax->set_metadata("comment", "made here");
  EXPECT_EQ(plain->headers_size(), 512);
  // The extension header, one block of records and the member's own header; the member without
  // metadata has just the last.
  EXPECT_EQ(with_pax->headers_size(), 1536);
  const std::string archive = built(*writer);
  EXPECT_EQ(static_cast<int64_t>(archive.size()), writer->total_size());
  // The final 1024 are the two zero blocks at the end, which `total_size` includes.
  EXPECT_EQ(static_cast<int64_t>(archive.size()), 512 + 512 + 1536 + 512 + 1024);
  const std::string path = saved(archive);
  EXPECT_EQ(sh("tar -tf " + q(path)), long_path + "\npax\n");
  EXPECT_EQ(sh("tar -xOf " + q(path) + " pax"), "def");
}

TEST_F(TarWriter, PaxRecordsStateTheirOwnLength) {
  auto writer = new_tarball_writer();
  auto m = writer->add_text("x", "f");
  // " comment=" + value + "\n" is 98 bytes.
  const std::string value(88, 'v');
  m->set_metadata("comment", value);
  const std::string archive = built(*writer);
  EXPECT_EQ(archive[156], 'x');
  EXPECT_EQ(archive.substr(0, 12), std::string("PaxHeader/f\0", 12));
  const std::string records = archive.substr(512, 512);
  EXPECT_EQ(records.substr(0, 101), "101 comment=" + value + "\n");
  // The mtime record follows, and GNU tar takes the extended header.
  EXPECT_EQ(records.substr(101, 3).back(), ' ');
  EXPECT_NE(records.find(" mtime="), std::string::npos);
  expect_checksum(archive, 0);
  // The member's own header, behind the extension header and its block of records.
  expect_checksum(archive, 1024);
  EXPECT_EQ(sh("tar -tf " + q(saved(archive))), "f\n");
}

// A stream that keeps the first bytes written and refuses the rest.
class TCaptureStream : public TMemoryStream {
public:
  explicit TCaptureStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    // Relies on writes being appended, so that the size is also the number of bytes taken so far.
    const int64_t room = std::max<int64_t>(limit_ - GetSize(), 0);
    // Returns the shortened count, zero once the limit is reached, which the writer must treat as
    // an error.
    return TMemoryStream::Write(buffer, std::min(room, count));
  }

private:
  int64_t limit_;
};

TEST_F(TarWriter, SizesOf8GiBAndMoreAreBase256WithASizeRecord) {
  const std::string sparse = dir.path() + "/sparse";
  const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Sets the length without writing data, so no 8 GiB of content has to be produced.
  ASSERT_EQ(::ftruncate(fd, 8589934592LL), 0);
  ::close(fd);
  auto writer = new_tarball_writer();
  auto m = writer->add_file(sparse, "sparse", nullptr);
  ASSERT_TRUE(m->valid());
  // 8589934592 is 2^33, in octal a 1 with eleven zeros: twelve digits, one more than the field
  // holds.
  EXPECT_EQ(m->size(), 8589934592LL);
  EXPECT_EQ(m->headers_size(), 1536);
  // Only the headers are kept: the 8 GiB of data are refused.
  TCaptureStream out(1536);
  EXPECT_THROW(m->WriteToStream(out, nullptr), EStreamError);
  const std::string bytes = out.AsBytes();
  ASSERT_EQ(bytes.size(), 1536u);
  // The body " size=8589934592" with its newline has 17 bytes, and the two digits of the length
  // make 19.
  EXPECT_NE(bytes.substr(512, 512).find("19 size=8589934592\n"), std::string::npos);
  const std::string size_field = bytes.substr(1024 + 124, 12);
  // The leading 80 marks a binary number. The 02 has four bytes behind it, so it stands for 2 *
  // 2^32.
  EXPECT_EQ(testing::spaced_hex(size_field), "80 00 00 00 00 00 00 02 00 00 00 00");
  expect_checksum(bytes, 0);
  expect_checksum(bytes, 1024);
  // The reader takes the same size back.
  auto reader = new_tarball_reader();
  // Zeros stand in for the data: `next` gives out the member from its headers, before its size is
  // held against what follows.
  TMemoryStream in(bytes + std::string(1024, '\0'));
  reader->OpenFromStream(&in);
  std::shared_ptr<ITarballFile> back;
  ASSERT_TRUE(reader->next(back));
  EXPECT_EQ(back->size(), 8589934592LL);
  EXPECT_EQ(back->archive_path(), "sparse");
}

TEST_F(TarWriter, FoldersAreAddedWholeAndGnuTarExtractsThem) {
  const std::string src = dir.path() + "/tree";
  std::filesystem::create_directories(src + "/sub/deeper");
  ASSERT_TRUE(write_file(src + "/a.txt", testing::text_bytes(5000)));
  ASSERT_TRUE(write_file(src + "/.hidden", "h"));
  ASSERT_TRUE(write_file(src + "/sub/deeper/b.bin", testing::random_bytes(70000)));
  ::chmod((src + "/a.txt").c_str(), 0751);
  auto writer = new_tarball_writer();
  // Names are taken relative to this folder, so it is set before anything is added; "tree/" comes
  // out instead of a path from the root.
  writer->set_base_path(dir.path());
  std::vector<std::string> seen;
  auto root = writer->add_file(src, "", [&](const std::shared_ptr<ITarballFile>& m, int64_t, int64_t) {
    seen.push_back(m->archive_path());
  });
  EXPECT_EQ(root->archive_path(), "tree/");
  // Three folders and three files, the hidden one among them. The callback is called once for
  // each.
  EXPECT_EQ(writer->count(), 6);
  EXPECT_EQ(seen.size(), 6u);
  const std::string archive = built(*writer);
  const std::string out = dir.path() + "/gnu";
  std::filesystem::create_directories(out);
  sh("tar -xf " + q(saved(archive)) + " -C " + q(out));
  EXPECT_EQ(testing::sh_code("diff -r " + q(src) + " " + q(out + "/tree")), 0);
  struct stat st {};
  ASSERT_EQ(::stat((out + "/tree/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0751u);

  // Under another name, on threads of their own.
  auto again = new_tarball_writer();
  auto added = again->add_file_async(src + "/sub", nullptr, "renamed");
  ASSERT_EQ(added->Wait(10000), TWaitResult::wrSignaled);
  EXPECT_TRUE(added->success());
  // The folder itself, "deeper" and the file in it; the given name replaces "sub" at the front of
  // all three.
  EXPECT_EQ(added->result(), 3);
  const std::string path = dir.path() + "/async.tar";
  auto built_async = again->build_async(TZuvFileStream::CreateToWrite(path, false, true), nullptr);
  ASSERT_EQ(built_async->Wait(10000), TWaitResult::wrSignaled);
  EXPECT_EQ(built_async->result(), 3);
  EXPECT_EQ(sh("tar -tf " + q(path)), "renamed/\nrenamed/deeper/\nrenamed/deeper/b.bin\n");
}

TEST_F(TarWriter, AMissingSourceStopsTheBuildAtItsMember) {
  auto writer = new_tarball_writer();
  writer->add_text("first", "one");
  const std::string path = dir.path() + "/vanishing";
  ASSERT_TRUE(write_file(path, "soon gone"));
  writer->add_file(path, "two", nullptr);
  // Removed after it was added: the content is read only during the build, so that is where the
  // loss shows.
  std::filesystem::remove(path);
  TMemoryStream out;
  std::vector<int64_t> positions;
  // The build reports the failure by its result and not by an exception, and the callback's last
  // position carries the same -2.
  EXPECT_EQ(writer->build(out, [&](const std::shared_ptr<ITarballFile>&, int64_t pos, int64_t) {
    positions.push_back(pos);
  }), -2);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), -2);
}

}  // namespace
}  // namespace zuv
