/*
 * Checks the tar reader on two kinds of archives: those built byte by byte here, for odd or
 * damaged headers, and those made by GNU tar, whose own extraction serves as the reference. Bytes
 * go into a reader, which either lists members through `next` or extracts them into the `target`
 * folder, while its warnings are gathered in the fixture. The `outside` folder and the places
 * beside `target` show whether anything was written where it should not be. Counts returned by an
 * extraction leave out folders and refused members.
 */
#include "core/zuv/install/tarball.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/zuv/install/archive_fixtures.h"
#include "core/files/iostream_classes.h"
#include "core/zuv/install/iostream_gzip.h"
#include "core/zuv/install/iostream_lzma.h"
#include "support/environment.h"
#include "support/raised.h"

namespace zuv {
namespace {

using testing::file_bytes;
using testing::q;
using testing::raised;
using testing::sh;
using testing::TempDir;
using testing::write_file;

// ---------------------------------------------------------------------------
// Archives made by hand.

// A ustar header block; `edit` changes fields before the checksum is set.
std::string header(const std::string& name, char type, int64_t size, uint32_t mode = 0644,
                   const std::string& link = "", const std::function<void(char*)>& edit = nullptr) {
  // All zero at first, so short text fields are ended by NUL and unset fields are empty.
  std::string b(512, '\0');
  // A name of 100 bytes fills its field and has no NUL after it; a longer one is cut.
  std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 100));
  std::snprintf(b.data() + 100, 8, "%07o", mode);
  std::snprintf(b.data() + 108, 8, "%07o", 0);
  std::snprintf(b.data() + 116, 8, "%07o", 0);
  // Eleven octal digits and a NUL: 5 becomes "00000000005". Larger sizes than 077777777777 need
  // `edit`.
  std::snprintf(b.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(b.data() + 136, 12, "%011o", 1700000000);
  b[156] = type;
  std::memcpy(b.data() + 157, link.data(), std::min<size_t>(link.size(), 100));
  // The literal is in two parts because "\000" in one would be read as a single octal escape,
  // losing the version digits.
  std::memcpy(b.data() + 257, "ustar\0" "00", 8);
  // Runs before the sum is taken, so an edited header still has a valid checksum and the reader
  // gets as far as the edited field.
  if (edit) edit(b.data());
  // The checksum is defined with its own eight bytes counted as spaces.
  std::memset(b.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : b) sum += c;
  // Writes six digits and a NUL over the first seven bytes; the eighth keeps its space, the usual
  // form of this field.
  std::snprintf(b.data() + 148, 8, "%06o", sum);
  return b;
}

// The outer remainder keeps full blocks from growing: 700 bytes get 324 zeros, while 512 bytes or
// none get nothing.
std::string padded(const std::string& data) { return data + std::string((512 - data.size() % 512) % 512, '\0'); }

// A member: header, data and padding.
std::string member(const std::string& name, const std::string& data, uint32_t mode = 0644) {
  return header(name, '0', static_cast<int64_t>(data.size()), mode) + padded(data);
}

// Two blocks of zeros end a tar archive.
std::string end_blocks() { return std::string(1024, '\0'); }

// A PAX or GNU extension record of `type` with `data`.
std::string extension(char type, const std::string& data) {
  return header("././@Extension", type, static_cast<int64_t>(data.size())) + padded(data);
}

std::string pax(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  // The length of a PAX record counts its own digits, so it is searched for upwards. For "comment"
  // and "x" the body has 11 bytes: 12 fails, as 2 + 11 is 13, and 13 holds, giving "13 comment=x".
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// Each test has its own temporary folder and its own list of warnings. The warnings of all readers
// made in one test add up in that list.
class TarReader : public ::testing::Test {
protected:
  std::string target() const { return dir.path() + "/target"; }
  std::string outside() const { return dir.path() + "/outside"; }

  // Only `outside` is made here; `target` is left for the extraction to create. A derived fixture
  // has to call this from its own `SetUp`.
  void SetUp() override { std::filesystem::create_directories(outside()); }

  std::shared_ptr<ITarBallReader> reader_of(const std::string& bytes) {
    auto reader = new_tarball_reader();
    reader->OpenFromStream(std::make_unique<TMemoryStream>(bytes));
    // The sink keeps a pointer to the fixture, so the reader must not outlive the test. Messages
    // of other levels are dropped.
    reader->set_log_sink([this](ETarLogLevel level, const std::string& text) {
      if (level == ETarLogLevel::tll_warning) warnings.push_back(text);
    });
    return reader;
  }

  std::vector<std::shared_ptr<ITarballFile>> list(const std::string& bytes) {
    auto reader = reader_of(bytes);
    std::vector<std::shared_ptr<ITarballFile>> members;
    // Collects until `next` returns false; an error in a header passes through as an exception and
    // the list is lost.
    for (std::shared_ptr<ITarballFile> m; reader->next(m);) members.push_back(m);
    return members;
  }

  int32_t extract(const std::string& bytes) { return reader_of(bytes)->extract(target(), nullptr); }

  // The sorted names below a folder, folders with a final "/".
  static std::vector<std::string> tree(const std::string& folder) {
    std::vector<std::string> names;
    // Throws if the folder does not exist, so a test that calls this also checks that the folder
    // was created. Links to folders are not entered.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      names.push_back(std::filesystem::relative(e.path(), folder).string() + (e.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  std::vector<std::string> warnings;
};

// ---------------------------------------------------------------------------
// Archives of GNU tar, compared with GNU tar's own extraction.

class TarReaderAgainstGnuTar : public TarReader {
protected:
  // A tree of long paths, folders, a large random file and small text files.
  void SetUp() override {
    TarReader::SetUp();
    const std::string src = dir.path() + "/src";
    // With "src/" in front and the file name behind, the longest path has 271 bytes. That is more
    // than a ustar header can hold, so GNU tar must use long name or PAX records.
    const std::string deep = src + "/" + std::string(60, 'a') + "/" + std::string(70, 'b') + "/" + std::string(40, 'c');
    std::filesystem::create_directories(deep);
    std::filesystem::create_directories(src + "/empty");
    ASSERT_TRUE(write_file(deep + "/" + std::string(90, 'n') + ".txt", testing::text_bytes(3000)));
    ASSERT_TRUE(write_file(src + "/big.bin", testing::random_bytes(700000)));
    ASSERT_TRUE(write_file(src + "/run.sh", "#!/bin/sh\n"));
    ::chmod((src + "/run.sh").c_str(), 0750);
    // Sizes run from 0 to 703 bytes: an empty file, files within one block, and from the fifteenth
    // on files of two blocks.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_file(src + "/small" + std::to_string(i), std::string(i * 37, 'x')));
  }

  // Extracts `archive` with GNU tar and with the reader on `stream`; the
  // trees must match, and so must the modes.
  void compare(const std::string& archive, std::unique_ptr<TStream> stream, int32_t files) {
    // Both trees must be absent or empty on entry, since `diff` would report anything left over
    // from an earlier call.
    const std::string gnu = dir.path() + "/gnu";
    std::filesystem::create_directories(gnu);
    sh("tar -xf " + q(archive) + " -C " + q(gnu));
    auto reader = new_tarball_reader();
    ASSERT_TRUE(reader->OpenFromStream(std::move(stream)));
    EXPECT_EQ(reader->extract(target(), nullptr), files);
    EXPECT_EQ(testing::sh_code("diff -r " + q(gnu) + " " + q(target())), 0);
    // `diff -r` compares names and contents only, so the mode is checked apart, on the one file
    // given an unusual one.
    struct stat a {}, b {};
    ASSERT_EQ(::stat((gnu + "/src/run.sh").c_str(), &a), 0);
    ASSERT_EQ(::stat((target() + "/src/run.sh").c_str(), &b), 0);
    EXPECT_EQ(a.st_mode & 0777, b.st_mode & 0777);
  }

  std::string make(const std::string& name, const std::string& options) {
    const std::string archive = dir.path() + "/" + name;
    // Run from the parent folder, so that member names begin with "src/".
    sh("cd " + q(dir.path()) + " && tar " + options + " -cf " + q(archive) + " src");
    return archive;
  }

  // The 20 small files, the large one, the script and the file with the long path; folders do not
  // count.
  static constexpr int32_t kFiles = 23;
};

TEST_F(TarReaderAgainstGnuTar, GnuLongNamesAreListedAtTheirOffsets) {
  const std::string archive = make("gnu.tar", "--format=gnu");
  // GNU tar's block numbers of the members' first headers.
  std::map<std::string, int64_t> blocks;
  std::istringstream lines(sh("tar --format=gnu -tR -f " + q(archive)));
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (line.starts_with("block ") && colon != std::string::npos) {
      // In "block 12: src/big.bin" the colon is at 8, so the number is the two characters from 6
      // and the name starts at 10.
      blocks[line.substr(colon + 2)] = std::stoll(line.substr(6, colon - 6));
    }
  }
  const auto members = list(file_bytes(archive));
  ASSERT_FALSE(members.empty());
  // GNU tar also lists the closing zero blocks, which are no member.
  EXPECT_EQ(members.size(), blocks.size() - (blocks.count("** Block of NULs **") ? 1 : 0));
  for (const auto& m : members) {
    ASSERT_TRUE(blocks.count(m->archive_path())) << m->archive_path();
    // A member with a long name starts at its extension header, not at the header that holds its
    // data size.
    EXPECT_EQ(m->header_start(), blocks[m->archive_path()] * 512) << m->archive_path();
  }
  compare(archive, TZuvFileStream::CreateToRead(archive), kFiles);
}

TEST_F(TarReaderAgainstGnuTar, PaxHeadersGiveTheirPaths) {
  const std::string archive = make("posix.tar", "--format=posix");
  const auto members = list(file_bytes(archive));
  bool long_one = false;
  // Only the text file in the deepest folder has a path this long, and it must come from a PAX
  // record.
  for (const auto& m : members) long_one |= m->archive_path().size() > 200;
  EXPECT_TRUE(long_one);
  compare(archive, TZuvFileStream::CreateToRead(archive), kFiles);
}

TEST_F(TarReaderAgainstGnuTar, CompressedArchivesThroughTheirStreams) {
  struct TCase {
    const char* name;
    const char* options;
    std::function<std::unique_ptr<TStream>(const std::string&)> open;
  };
  const TCase cases[] = {
      {"a.tar.xz", "--format=gnu -J", [](const std::string& p) { return TXZFileReaderStream::CreateReader(p); }},
      {"a.tar.gz", "--format=posix -z", [](const std::string& p) { return TGzipStream::CreateReader(p); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = make(c.name, c.options);
    compare(archive, c.open(archive), kFiles);
    // The next case extracts to the same two folders and would otherwise be compared with these
    // files.
    std::filesystem::remove_all(target());
    std::filesystem::remove_all(dir.path() + "/gnu");
  }
}

TEST_F(TarReaderAgainstGnuTar, UstarNamesWithoutNulAndFullPrefixesAreReadWhole) {
  // 50 + 1 + 50 + 1 + 53 = 155 bytes fill the prefix field, and the name fills its 100. Neither
  // has room for a NUL, so the reader must stop at the field's width.
  const std::string prefix = std::string(50, 'p') + "/" + std::string(50, 'q') + "/" + std::string(53, 'r');
  ASSERT_EQ(prefix.size(), 155u);
  const std::string name(100, 'n');
  std::filesystem::create_directories(dir.path() + "/" + prefix);
  ASSERT_TRUE(write_file(dir.path() + "/" + prefix + "/" + name, "whole"));
  const std::string archive = dir.path() + "/ustar.tar";
  sh("cd " + q(dir.path()) + " && tar --format=ustar -cf " + q(archive) + " " + q(prefix + "/" + name));
  const auto members = list(file_bytes(archive));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]->archive_path(), prefix + "/" + name);
  EXPECT_EQ(members[0]->file_name(), name);
}

// ---------------------------------------------------------------------------
// Listing rules.

TEST_F(TarReader, OnlyZeroBlocksHoldNoMember) {
  EXPECT_TRUE(list(end_blocks()).empty());
  EXPECT_EQ(extract(end_blocks()), 0);
  // An empty input counts as an archive without members, not as an error.
  EXPECT_EQ(extract(""), 0);
}

TEST_F(TarReader, Base256SizesAndPaxSizesAreRead) {
  const std::string data = testing::text_bytes(700);
  const std::string base256 = header("big", '0', 0, 0644, "", [&](char* b) {
    std::memset(b + 124, 0, 12);
    // The high bit of the first byte marks a binary size, stored with its highest byte first: 700
    // is 0x02BC, so the last two bytes are 02 and BC.
    b[124] = static_cast<char>(0x80);
    b[134] = static_cast<char>(700 >> 8);
    b[135] = static_cast<char>(700 & 0xFF);
  });
  // The header after these records states size 0. The record's 5 must win, or the data block would
  // be taken for the next header.
  const std::string archive = base256 + padded(data) + extension('x', pax("size", "5") + pax("comment", "x")) +
                              header("pax", '0', 0) + padded("12345") + end_blocks();
  const auto members = list(archive);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0]->size(), 700);
  EXPECT_EQ(members[1]->archive_path(), "pax");
  EXPECT_EQ(members[1]->size(), 5);
  // The extension header, one block with both records (22 bytes), and the member's own header.
  EXPECT_EQ(members[1]->headers_size(), 512 * 3);
  EXPECT_EQ(extract(archive), 2);
  EXPECT_EQ(file_bytes(target() + "/big"), data);
  EXPECT_EQ(file_bytes(target() + "/pax"), "12345");
}

TEST_F(TarReader, DamagedHeadersRaiseOrEndTheListing) {
  const std::string ok = member("first", "data");
  // `listed` counts the members given out before the listing stops, and `raises` tells an error
  // from a quiet end. A size of 5000 with 1024 bytes behind it still lists its member, as the
  // missing data are noticed only on the way to the next one. Sizes that are malformed or too
  // large to be accepted fail with their own header.
  struct TCase {
    const char* name;
    std::string archive;
    bool raises;
    size_t listed;
  };
  const TCase cases[] = {
      {"negative base-256 size",
       ok + header("neg", '0', 0, 0644, "", [](char* b) { std::memset(b + 124, 0xFF, 12); }) + end_blocks(), true, 1},
      {"size past the end", ok + header("cut", '0', 5000) + std::string(1024, 'z'), true, 2},
      {"non-octal checksum", ok + [] {
         std::string h = header("bad", '0', 0);
         // A checksum that is no octal number raises, unlike one that is merely wrong, which ends
         // the listing.
         std::memcpy(h.data() + 148, "12x4567", 7);
         return h;
       }() + end_blocks(), true, 1},
      {"wrong checksum", ok + [] {
         std::string h = header("bad", '0', 0);
         // Changed after the sum was taken, so the stored checksum is one too small. The listing
         // ends here and "after" is never reached.
         h[0] = 'c';
         return h;
       }() + member("after", "x") + end_blocks(), false, 1},
      {"non-octal size", ok + header("odd", '0', 0, 0644, "", [](char* b) { b[125] = '9'; }) + end_blocks(), true, 1},
      {"PAX record over 1 MiB", ok + header("././@PaxHeader", 'x', 2 * 1024 * 1024) + end_blocks(), true, 1},
      {"GNU long name over 1 MiB", ok + header("././@LongLink", 'L', 2 * 1024 * 1024) + end_blocks(), true, 1},
      {"PAX record of a wrong length", ok + extension('x', "30 path=x\n") + member("x", "") + end_blocks(), true, 1},
      {"unknown type", ok + header("v", 'V', 0) + member("after", "x") + end_blocks(), false, 1},
      {"base-256 size of INT64_MAX", ok + header("huge", '0', 0, 0644, "", [](char* b) {
         std::memset(b + 124, 0, 12);
         b[124] = static_cast<char>(0x80);
         // Bytes 128 to 135 become 7F and seven times FF, which is INT64_MAX. Rounding that up to
         // whole blocks would overflow.
         b[128] = 0x7F;
         std::memset(b + 129, 0xFF, 7);
       }) + end_blocks(), true, 1},
      {"PAX size near INT64_MAX", ok + extension('x', pax("size", "9223372036854775800")) + header("huge", '0', 0) +
                                      end_blocks(), true, 1},
      {"PAX size of 64 TiB and one byte", ok + extension('x', pax("size", "70368744177665")) + header("big", '0', 0) +
                                              end_blocks(), true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = reader_of(c.archive);
    std::vector<std::string> names;
    const std::string message = raised<ETarError>([&] {
      for (std::shared_ptr<ITarballFile> m; reader->next(m);) names.push_back(m->archive_path());
    });
    // An empty message means that nothing was raised.
    EXPECT_EQ(message, c.raises ? "TAR header error" : "");
    EXPECT_EQ(names.size(), c.listed);
    std::filesystem::remove_all(target());
    if (c.raises) {
      EXPECT_EQ(raised<ETarError>([&] { extract(c.archive); }), "TAR header error");
      // The asynchronous form carries the same error in its result, -1 without success, instead of
      // an exception.
      auto wait = reader_of(c.archive)->extract_async(target(), nullptr);
      ASSERT_EQ(wait->Wait(10000), TWaitResult::wrSignaled);
      EXPECT_FALSE(wait->success());
      EXPECT_EQ(wait->result(), -1);
    } else {
      // After a quiet end the members before it have been extracted, here just "first".
      EXPECT_EQ(extract(c.archive), 1);
    }
  }
}

TEST_F(TarReader, GlobalHeadersAreMembersAndFoldersAreNotCounted) {
  // The global header is extracted like a file under its own name, without the "./" parts, so the
  // count of 2 is "@Extension" and "dir/sub/f".
  const std::string archive = header("dir/", '5', 0, 0755) + header("dir/sub/", '5', 0, 0755) +
                              extension('g', pax("comment", "hi")) + member("dir/sub/f", "f") + end_blocks();
  const auto members = list(archive);
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[2]->file_type(), tarfiletype_pax_global);
  EXPECT_TRUE(members[0]->is_directory());
  EXPECT_EQ(members[1]->file_name(), "sub/");
  EXPECT_EQ(extract(archive), 2);
  EXPECT_EQ(tree(target()), (std::vector<std::string>{"@Extension", "dir/", "dir/sub/", "dir/sub/f"}));
}

// ---------------------------------------------------------------------------
// Extraction stays in its target.

TEST_F(TarReader, PathsThatLeaveTheTargetAreRefused) {
  // The first path leaves at once and the third after its steps are added up, so both are skipped
  // with a warning. The absolute path only loses its leading "/". Refusing "a/../../z" must not
  // leave a folder "a" behind.
  const std::string archive = member("../x", "escape") + member("/abs/y", "inside") + member("a/../../z", "escape") +
                              member("ok", "fine") + end_blocks();
  EXPECT_EQ(extract(archive), 2);
  EXPECT_EQ(tree(target()), (std::vector<std::string>{"abs/", "abs/y", "ok"}));
  EXPECT_EQ(file_bytes(target() + "/abs/y"), "inside");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/x"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/z"));
  EXPECT_EQ(warnings.size(), 2u);
}

TEST_F(TarReader, GnuTarPathsWithDotDotAndAbsolutePathsStayInside) {
  // An escaping "../x" would land exactly here, as `target` lies directly in `dir`.
  ASSERT_TRUE(write_file(dir.path() + "/x", "escape"));
  ASSERT_TRUE(write_file(dir.path() + "/y", "inside"));
  std::filesystem::create_directories(dir.path() + "/work");
  const std::string archive = dir.path() + "/p.tar";
  // `-P` makes GNU tar keep ".." and the leading "/", which it would otherwise strip.
  sh("cd " + q(dir.path() + "/work") + " && tar -P -cf " + q(archive) + " ../x " + q(dir.path() + "/y") +
     " 2>/dev/null");
  // Differs from the archived content, so that an overwrite would show.
  ASSERT_TRUE(write_file(dir.path() + "/x", "original"));
  auto reader = new_tarball_reader();
  reader->OpenFromStream(TZuvFileStream::CreateToRead(archive));
  EXPECT_EQ(reader->extract(target(), nullptr), 1);
  EXPECT_EQ(file_bytes(dir.path() + "/x"), "original");
  EXPECT_EQ(file_bytes(target() + dir.path() + "/y"), "inside");
}

TEST_F(TarReader, LinksOutOfTheTargetAreRefusedAndOthersBecomeFiles) {
  // Three links are refused: "lnk" with its absolute target, "up", and "d/out", which climbs one
  // folder too far. A symbolic link's target counts from the link's folder, so "../ok" in "d"
  // stays inside; a hard link's counts from the top of the archive. With "lnk" refused,
  // "lnk/passwd" gets a real folder in the target.
  const std::string archive = header("lnk", '2', 0, 0777, outside()) + member("lnk/passwd", "root::0") +
                              header("up", '1', 0, 0644, "../secret") + header("local", '2', 0, 0777, "ok") +
                              header("d/sibling", '2', 0, 0777, "../ok") + header("d/out", '2', 0, 0777, "../../x") +
                              header("hard", '1', 0, 0644, "d/../ok") + end_blocks();
  EXPECT_EQ(extract(archive), 4);
  EXPECT_TRUE(std::filesystem::is_empty(outside()));
  EXPECT_EQ(tree(target()), (std::vector<std::string>{"d/", "d/sibling", "hard", "lnk/", "lnk/passwd", "local"}));
  // `symlink_status` looks at the entry itself; a plain status would follow a link and report its
  // target.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target() + "/local")));
  EXPECT_EQ(warnings.size(), 3u);
}

TEST_F(TarReader, LinksAlreadyOnDiskAreNeverFollowed) {
  std::filesystem::create_directories(target() + "/engine");
  ASSERT_TRUE(write_file(outside() + "/user_file", "user's own"));
  // One link stands where a file will go, the other where a folder is needed. The first is
  // replaced by the new file and the file it pointed to stays as it was; a member below the second
  // is refused with a warning.
  std::filesystem::create_symlink(outside() + "/user_file", target() + "/engine/ffmpeg");
  std::filesystem::create_symlink(outside(), target() + "/bin");
  const std::string archive = member("engine/ffmpeg", "new engine", 0755) + member("bin/tool", "planted") + end_blocks();
  EXPECT_EQ(extract(archive), 1);
  EXPECT_EQ(file_bytes(outside() + "/user_file"), "user's own");
  EXPECT_FALSE(std::filesystem::exists(outside() + "/tool"));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target() + "/engine/ffmpeg")));
  EXPECT_EQ(file_bytes(target() + "/engine/ffmpeg"), "new engine");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("bin/tool"), std::string::npos);
}

// Members keep their permission bits less the umask (never set-id or sticky
// bits); in the program's private tree only the user keeps any right.
TEST_F(TarReader, OnlyPermissionBitsLessTheUmaskAreAppliedAndFilesAreReplacedWhole) {
  struct TCase {
    mode_t umask;
    bool private_tree;
    mode_t tool, sticky, shared, folder;
  };
  // The sticky file's 01777 shows the steps: the special bit goes, leaving 0777, and umask 027
  // makes it 0750. In the private tree group and others lose everything, so it ends as 0700. The
  // folder "data" has no header and starts from 0777.
  const TCase cases[] = {
      {022, false, 0755, 0755, 0644, 0755},
      {027, false, 0750, 0750, 0640, 0750},
      {0, false, 0755, 0777, 0666, 0777},
      {022, true, 0700, 0700, 0600, 0700},
  };
  const std::string archive = member("tool", "short", 04755) + member("sticky", "s", 01777) +
                              member("data/shared", "x", 0666) + end_blocks();
  const std::string home = dir.path() + "/home";
  const testing::THomeAndUmaskScope scope(home);
  const auto mode_of = testing::permission_bits;
  for (const TCase& c : cases) {
    // The umask is printed in decimal, so 022 appears as 18.
    SCOPED_TRACE("umask " + std::to_string(c.umask) + (c.private_tree ? ", private tree" : ""));
    // The place alone makes the tree private: this path lies below ".ZUV" in the home folder set
    // by `scope`.
    const std::string to = c.private_tree ? home + "/.ZUV/pellora/1/engine" : target();
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to);
    // Longer than the new content, so writing over it without replacing it would leave a tail of
    // "L".
    ASSERT_TRUE(write_file(to + "/tool", std::string(5000, 'L')));
    ::umask(c.umask);
    EXPECT_EQ(reader_of(archive)->extract(to, nullptr), 3);
    ::umask(022);
    EXPECT_EQ(file_bytes(to + "/tool"), "short");
    EXPECT_EQ(mode_of(to + "/tool"), c.tool);
    EXPECT_EQ(mode_of(to + "/sticky"), c.sticky);
    EXPECT_EQ(mode_of(to + "/data/shared"), c.shared);
    EXPECT_EQ(mode_of(to + "/data"), c.folder);
    // No temporary file stays behind.
    EXPECT_EQ(tree(to), (std::vector<std::string>{"data/", "data/shared", "sticky", "tool"}));
  }
}

TEST_F(TarReader, ProgressAndTheAsynchronousForm) {
  const std::string archive = member("a", testing::text_bytes(3000)) + member("b", "bb") + end_blocks();
  std::vector<std::pair<std::string, int64_t>> calls;
  auto reader = reader_of(archive);
  // The callback fills `calls` from the extraction's side, so the vector is read only after `Wait`
  // has returned.
  auto wait = reader->extract_async(target(), [&](const std::shared_ptr<ITarballFile>& m, int64_t pos, int64_t total) {
    calls.emplace_back(m->archive_path(), pos);
    EXPECT_EQ(total, static_cast<int64_t>(archive.size()));
  });
  ASSERT_EQ(wait->Wait(10000), TWaitResult::wrSignaled);
  EXPECT_TRUE(wait->success());
  EXPECT_EQ(wait->result(), 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::make_pair(std::string("a"), int64_t{512}));
  // The position given is where a member's data begin: after the first header, its 3000 bytes
  // padded to 3072, and the second header, that is 4096.
  EXPECT_EQ(calls[1].second, 512 + 3072 + 512);

  // An abort from the callback ends the extraction quietly.
  auto stopped = reader_of(archive);
  std::filesystem::remove_all(target());
  EXPECT_EQ(stopped->extract(target(), [](const std::shared_ptr<ITarballFile>&, int64_t, int64_t) { throw EAbort(); }),
            0);
  // `tree` would throw without the folder, so the target was created before the first callback,
  // and nothing of "a" was written.
  EXPECT_TRUE(tree(target()).empty());
}

// Hostile members of every kind: paths given by PAX records and GNU long
// names stay inside like header paths, devices and pipes become plain files,
// set-id bits go, and a size larger than what follows raises.
TEST_F(TarReader, HostileMembersStayInsideAndPlain) {
  const std::string long_name = std::string(120, 'n');
  // Each path from an extension replaces the name of the header after it, so no "ignored" name may
  // appear. The two with "../" are refused; the two absolute ones, the three special files and
  // "setgid" make the six extracted.
  const std::string archive =
      extension('x', pax("path", "../pax-escape")) + member("ignored1", "escape") +
      extension('x', pax("path", "/pax-abs")) + member("ignored2", "inside") +
      extension('L', "../" + long_name) + member("ignored3", "escape") + extension('L', "/" + long_name) +
      member("ignored4", "long") + header("char", '3', 0) + header("block", '4', 0) + header("fifo", '6', 0) +
      member("setgid", "g", 02755) + end_blocks();
  EXPECT_EQ(extract(archive), 6);
  EXPECT_EQ(tree(target()),
            (std::vector<std::string>{"block", "char", "fifo", long_name, "pax-abs", "setgid"}));
  EXPECT_EQ(file_bytes(target() + "/pax-abs"), "inside");
  EXPECT_EQ(file_bytes(target() + "/" + long_name), "long");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pax-escape"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + long_name));
  for (const char* name : {"char", "block", "fifo"})
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target() + "/" + name))) << name;
  struct stat st {};
  ASSERT_EQ(::stat((target() + "/setgid").c_str(), &st), 0);
  // Compared with 07777 rather than 0777, so that a surviving set-id bit would be seen.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(warnings.size(), 2u);

  // A size of 8 GiB before a few bytes: the data are not there.
  const std::string huge = member("first", "data") + header("huge", '0', 077777777777LL) + std::string(1024, 'z');
  EXPECT_EQ(raised<ETarError>([&] { extract(huge); }), "TAR header error");
}

}  // namespace
}  // namespace zuv
