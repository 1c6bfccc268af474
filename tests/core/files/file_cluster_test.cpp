/*
 * Builds small files in temporary folders and checks how a cluster joins them into one byte range.
 * A cluster is made from a folder, a first part or a name list; each member then has a size on
 * disk, an optional room limit and an offset that follows from the members before it. Streams
 * opened on the cluster map a position to a member through those offsets, and the cluster points
 * back to its stream while that lives. Writing tests therefore close the stream before they
 * compare file bytes, and the cluster has to outlive a stream that was built on a reference to it.
 */
#include "core/files/file_cluster.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/files/path_utils.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace {

using namespace zuv;
using zuv::testing::file_bytes;
using zuv::testing::raised;
using zuv::testing::TempDir;
using zuv::testing::write_file;

// `n` bytes that differ from file to file (`seed`) and along the file.
std::string content(size_t n, int seed) {
  std::string out(n, '\0');
  // Seed 1 starts 31, 38, 45 and seed 2 starts 62, 69, 76, so bytes taken from the wrong member or
  // the wrong place show up. A shorter result is a prefix of a longer one with the same seed.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 31) % 253);
  return out;
}

std::vector<std::string> stored_names(const TFileCluster& c) {
  std::vector<std::string> names;
  // The names come in cluster order, not sorted, so comparisons also check the order of the
  // members.
  for (int32_t i = 0; i < c.Count(); ++i) names.push_back(c.Files(i).FileNameOnly());
  return names;
}

std::vector<int64_t> offsets(TFileCluster& c) {
  std::vector<int64_t> out;
  // The result is a snapshot. Tests call this again after each change to see the offsets
  // recomputed.
  for (int32_t i = 0; i < c.Count(); ++i) out.push_back(c.Files(i).GetCluster_offset());
  return out;
}

// Reads from the current position, so a caller that has moved the stream seeks to the start first.
// An error (-1) ends the loop just like the end of data, and then shows as a string that is too
// short.
std::string read_all(TStream& s) {
  std::string out;
  // One block is larger than the small clusters passed in here, so a single Read is asked to cross
  // the borders between members.
  char block[7000];
  for (;;) {
    const int64_t n = s.Read(block, sizeof block);
    if (n <= 0) break;
    out.append(block, static_cast<size_t>(n));
  }
  return out;
}

TEST(VobNames, Recognition) {
  struct Case {
    const char* name;
    bool vob;
    int title_set, part;
  };
  // The refused names each break one rule: title set 00, another extension, a title set of one
  // digit, a letter as the part number. VIDEO_TS.VOB is the one name that stands for title set 0,
  // part 0.
  const Case cases[] = {
      {"VTS_01_1.VOB", true, 1, 1},  {"vts_12_0.vob", true, 12, 0}, {"VIDEO_TS.VOB", true, 0, 0},
      {"VTS_00_1.VOB", false, 0, 0}, {"VTS_01_1.IFO", false, 0, 0}, {"VTS_1_1.VOB", false, 0, 0},
      {"VTS_01_X.VOB", false, 0, 0},
  };
  for (const Case& c : cases) {
    int ts = 0, part = 0;
    // The two numbers are compared only for names that match; what a refused name leaves in them
    // is not part of the contract.
    EXPECT_EQ(is_vob_file_name(c.name, ts, part), c.vob) << c.name;
    if (c.vob) {
      EXPECT_EQ(ts, c.title_set) << c.name;
      EXPECT_EQ(part, c.part) << c.name;
    }
  }
  EXPECT_EQ(vob_file_name(3, 2), "VTS_03_2.VOB");
  EXPECT_EQ(vob_file_name(0, 0), "VIDEO_TS.VOB");
  // Case matters for the extension here: .CPI and .clpi pass, .cpi does not. The base name has to
  // be digits, so the letter in 0001a is refused.
  EXPECT_TRUE(is_clip_info_name("00001.CPI"));
  EXPECT_TRUE(is_clip_info_name("00001.clpi"));
  EXPECT_FALSE(is_clip_info_name("00001.cpi"));
  EXPECT_FALSE(is_clip_info_name("0001a.CPI"));
}

// A title set with a hole: part 4 is absent, so part 5 must stay out of the clusters. Parts 1 to 3
// have different sizes (1000, 2000, 500), which makes a swapped or skipped member visible in the
// offsets.
class DvdFolder : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on half a
    // folder.
    ASSERT_TRUE(write_file(dir / "VTS_01_0.VOB", content(10, 0)));
    ASSERT_TRUE(write_file(dir / "VTS_01_1.VOB", content(1000, 1)));
    ASSERT_TRUE(write_file(dir / "VTS_01_2.VOB", content(2000, 2)));
    ASSERT_TRUE(write_file(dir / "VTS_01_3.VOB", content(500, 3)));
    ASSERT_TRUE(write_file(dir / "VTS_01_5.VOB", content(5, 5)));
    ASSERT_TRUE(write_file(dir / "VIDEO_TS.VOB", content(20, 9)));
  }
  // GoogleTest makes a new fixture object for each test, so a test may change or delete these
  // files without touching the next one.
  TempDir dir;
};

TEST_F(DvdFolder, TitleSetMembersAndOffsets) {
  auto c = TFileCluster::CreateVobCluster(dir / "VTS_01_1.VOB");
  EXPECT_EQ(stored_names(*c), (std::vector<std::string>{"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB"}));
  // Each offset is the sum of the sizes before it: 0, then 1000, then 1000 + 2000 = 3000. The last
  // 500 bytes give the total of 3500.
  EXPECT_EQ(offsets(*c), (std::vector<int64_t>{0, 1000, 3000}));
  EXPECT_EQ(c->size(), 3500);
  EXPECT_EQ(c->BaseDir(), dir.path() + "/");
  EXPECT_EQ(c->Files(1).GetPath(), dir / "VTS_01_2.VOB");
  auto s = c->GetReadStream(false);
  EXPECT_TRUE(read_all(*s) == content(1000, 1) + content(2000, 2) + content(500, 3));

  struct Case {
    // The case owns its cluster and cannot be copied, which is why the loop below takes the cases
    // by reference.
    std::unique_ptr<TFileCluster> cluster;
    std::vector<std::string> names;
  };
  // Starting at part 2 drops part 1, since the search only goes upwards. The flag picks part 0
  // instead of the numbered parts, even when the given name is part 3, and an IFO name merely
  // tells which title set is meant.
  Case cases[] = {
      {TFileCluster::CreateVobCluster(dir / "VTS_01_2.VOB"), {"VTS_01_2.VOB", "VTS_01_3.VOB"}},
      {TFileCluster::CreateVobCluster(dir.path(), 1, false), {"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB"}},
      {TFileCluster::CreateVobCluster(dir.path(), 1, true), {"VTS_01_0.VOB"}},
      {TFileCluster::CreateVobCluster(dir.path(), 0, false), {"VIDEO_TS.VOB"}},
      {TFileCluster::CreateVobSetReaderCluster(dir / "VTS_01_0.IFO", false),
       {"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB"}},
      {TFileCluster::CreateVobSetReaderCluster(dir / "VTS_01_3.VOB", true), {"VTS_01_0.VOB"}},
      {TFileCluster::CreateVobSetReaderCluster(dir / "VIDEO_TS.IFO", false), {"VIDEO_TS.VOB"}},
      {TFileCluster::CreateCluster(dir / "VTS_01_1.VOB"), {"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB"}},
  };
  for (const Case& c2 : cases) EXPECT_EQ(stored_names(*c2.cluster), c2.names);
}

TEST_F(DvdFolder, CheckAndFix) {
  auto c = TFileCluster::CreateVobCluster(dir / "VTS_01_1.VOB");
  std::string mf;
  EXPECT_TRUE(c->Check(mf));
  EXPECT_EQ(mf, "");

  // Part 1 grows by 100 bytes and part 3 disappears, while the cluster still holds the sizes it
  // recorded when it was made.
  ASSERT_TRUE(write_file(dir / "VTS_01_1.VOB", content(1100, 1)));
  ASSERT_EQ(::unlink((dir / "VTS_01_3.VOB").c_str()), 0);
  EXPECT_FALSE(c->Check(mf));
  // Both members differ by now, but the name handed back is that of the first one.
  EXPECT_EQ(mf, dir / "VTS_01_1.VOB");

  std::vector<std::string> report;
  // The return value counts the corrected members. A changed member is reported by its bare name,
  // a missing one by its full path.
  EXPECT_EQ(c->Check_and_fix(&report), 2);
  EXPECT_EQ(report, (std::vector<std::string>{
                        "File \"VTS_01_1.VOB\" changed: expected size 1000 bytes, got 1100.\r\n",
                        "File \"" + (dir / "VTS_01_3.VOB") + "\" not found: expected size 500 bytes.\r\n"}));
  // The missing part stays in the list with size 0. The offsets become 0, 1100 and 1100 + 2000 =
  // 3100, and 3100 is also the new total.
  EXPECT_EQ(offsets(*c), (std::vector<int64_t>{0, 1100, 3100}));
  EXPECT_EQ(c->size(), 3100);
  // The recorded sizes now match the disk, and an absent member recorded as 0 bytes counts as a
  // match.
  EXPECT_TRUE(c->Check(mf));

  std::vector<std::string> list;
  // The absent member is listed too, hence 3. The flag adds a comma and the size to each path.
  EXPECT_EQ(c->Get_FileList(list, true), 3);
  EXPECT_EQ(list[1], dir / "VTS_01_2.VOB" + ",2000");
}

TEST(FileCluster, NumberedParts) {
  TempDir dir;
  // Only the names decide what is joined, so one byte per file is enough.
  for (const char* name : {"rec.ts", "rec.001", "rec.002", "clip.01.mts", "clip.02.mts", "clip.04.mts", "show.ts",
                           "show.ts.001", "one.avi", "one.avi.001"})
    ASSERT_TRUE(write_file(dir / name, "x"));
  struct Case {
    std::string first;
    std::vector<std::string> names;
  };
  // The number may replace the extension (rec.001), stand before it (clip.02.mts) or follow it
  // (show.ts.001). A gap ends the run: clip.04.mts is left out because there is no 03.
  const Case cases[] = {
      {"rec.ts", {"rec.ts", "rec.001", "rec.002"}},
      {"clip.01.mts", {"clip.01.mts", "clip.02.mts"}},
      {"show.ts", {"show.ts", "show.ts.001"}},
      {"one.avi", {"one.avi"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stored_names(*TFileCluster::CreateCluster(dir / c.first)), c.names) << c.first;
  }
  // The same first file gives two members here and one through CreateCluster, so the choice of
  // factory decides whether one.avi.001 belongs to it.
  EXPECT_EQ(stored_names(*TFileCluster::CreateTsCluster(dir / "one.avi")),
            (std::vector<std::string>{"one.avi", "one.avi.001"}));
}

TEST(FileCluster, IndexAtPos) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", content(10, 1)));
  ASSERT_TRUE(write_file(dir / "b", content(10, 2)));
  // Colons separate the paths. The one that does not exist is dropped, so b becomes member 1 at
  // offset 10.
  auto c = TFileCluster::CreateMultifileCluster(dir / "a" + ":" + dir / "missing" + ":" + dir / "b");
  ASSERT_EQ(c->Count(), 2);
  // A member covers its offset up to, but not including, the next one: 9 is the last byte of a, 10
  // the first of b. Position 20 is the end of the data and belongs to no member, so it gives -1 as
  // a negative position does.
  const std::pair<int64_t, int32_t> cases[] = {{0, 0}, {9, 0}, {10, 1}, {15, 1}, {20, -1}, {-1, -1}};
  for (const auto& [pos, index] : cases) EXPECT_EQ(c->IndexAtPos(pos), index) << pos;
  EXPECT_EQ(c->file_names(), dir / "a" + ":" + dir / "b");
}

TEST(FileCluster, OffsetsFollowTheRooms) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", content(10, 1)));
  ASSERT_TRUE(write_file(dir / "b", content(20, 2)));
  ASSERT_TRUE(write_file(dir / "c", content(30, 3)));
  TFileCluster c;
  c.SetBaseDir(dir.path());
  // The file holds 10 bytes but is given room for 100, so its limit and its size can be told apart
  // below.
  c.AddFileAtom(dir / "a", 100);
  EXPECT_EQ(c.Files(0).MaxFileSize(), 100);
  // A member with data after it gives up its spare room: no gap in between.
  c.AddFileAtom(dir / "b", 0);
  EXPECT_EQ(c.Files(0).MaxFileSize(), 10);
  EXPECT_EQ(offsets(c), (std::vector<int64_t>{0, 10}));
  c.InsertFileAtom(0, dir / "c", 0);
  // Inserting 30 bytes in front moves a from 0 to 30 and b from 10 to 40.
  EXPECT_EQ(offsets(c), (std::vector<int64_t>{0, 30, 40}));
  EXPECT_TRUE(c.RemoveFileAtom(1));
  // Two members are left after the removal, so index 2 is out of range and is refused without an
  // exception.
  EXPECT_FALSE(c.RemoveFileAtom(2));
  EXPECT_EQ(offsets(c), (std::vector<int64_t>{0, 30}));
  // This changes the recorded size only; the file keeps its 30 bytes. The next offset follows the
  // record, and the reader opened below compares the record with the disk and throws.
  c.Files(0).SetFileSize(45);
  EXPECT_EQ(offsets(c), (std::vector<int64_t>{0, 45}));
  EXPECT_THROW(c.GetReadStream(false), EStreamError) << "the size on disk is not 45";
}

TEST(FileClusterStreams, WriteFillsMembersUpToTheirRoom) {
  TempDir dir;
  TFileCluster c;
  c.SetBaseDir(dir.path());
  c.AddFileAtom(dir / "part0", 10);
  c.AddFileAtom(dir / "part1", 10);
  {
    // The inner block ends the stream before the cluster, so the files can be compared afterwards
    // and the cluster's pointer to the stream is seen to be cleared.
    TFileClusterRWStream s(c);
    EXPECT_EQ(c.Stream(), &s);
    const std::string data = content(15, 4);
    // The 15 bytes are split by room: 10 fill part0 and 5 go to part1, which leaves the stream in
    // member 1.
    EXPECT_EQ(s.Write(data.data(), 15), 15);
    EXPECT_EQ(s.GetSize(), 15);
    EXPECT_EQ(s.CurrentFileIndex(), 1);
    EXPECT_EQ(s.Seek(12, TSeekOrigin::soBeginning), 12);
    char back[3];
    EXPECT_EQ(s.Read(back, 3), 3);
    EXPECT_EQ(std::string(back, 3), data.substr(12));
    // The read ended at 15, so 5 of part1's 10 bytes are free and a request for 10 is cut to 5. A
    // full cluster answers 0 and does not throw, so callers have to look at the count.
    EXPECT_EQ(s.Write(data.data(), 10), 5) << "the last member has room for 5 more";
    EXPECT_EQ(s.Write("z", 1), 0) << "the last member is full";
    EXPECT_EQ(s.GetSize(), 20);
  }
  EXPECT_EQ(c.Stream(), nullptr);
  EXPECT_EQ(file_bytes(dir / "part0"), content(15, 4).substr(0, 10));
  EXPECT_EQ(file_bytes(dir / "part1"), content(15, 4).substr(10) + content(15, 4).substr(0, 5));
}

// A new size cuts (or grows) the members' files to their share of it, and the
// position goes to the new end: what the stream says is what the files hold.
TEST(FileClusterStreams, SetSizeCutsTheMembersAndMovesThePositionToTheEnd) {
  const std::string data = content(15, 4);
  struct Case {
    int64_t new_size;
    int64_t size;  // the stream's size and position afterwards
    int64_t part0, part1;  // the members' lengths on disk
  };
  // The first member fills before the second gets a share: 18 becomes 10 + 8. A negative size
  // counts as 0, and 25 stops at the 20 bytes of room.
  const Case cases[] = {
      {12, 12, 10, 2}, {10, 10, 10, 0}, {4, 4, 4, 0}, {0, 0, 0, 0}, {-3, 0, 0, 0},
      {18, 18, 10, 8}, {25, 20, 10, 10},  // beyond the last member's room
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.new_size);
    TempDir dir;
    TFileCluster c;
    c.SetBaseDir(dir.path());
    c.AddFileAtom(dir / "part0", 10);
    c.AddFileAtom(dir / "part1", 10);
    TFileClusterRWStream s(c);
    ASSERT_EQ(s.Write(data.data(), 15), 15);
    // Leaves the position away from the old end, so a SetSize that failed to move it would show 3
    // instead of the new size.
    s.Seek(3, TSeekOrigin::soBeginning);
    s.SetSize(k.new_size);
    EXPECT_EQ(s.GetSize(), k.size);
    EXPECT_EQ(s.Position(), k.size);
    EXPECT_EQ(c.size(), k.size) << "the members' sizes add up to the stream's";
    EXPECT_EQ(c.Files(0).GetFileSize(), k.part0);
    EXPECT_EQ(c.Files(1).GetFileSize(), k.part1);
    EXPECT_EQ(TPath::GetFileSize(dir / "part0"), k.part0);
    EXPECT_EQ(TPath::GetFileSize(dir / "part1"), std::max<int64_t>(k.part1, 0));
    EXPECT_EQ(s.Seek(0, TSeekOrigin::soEnd), k.size);
    // What the stream reads back is the old data, cut, or followed by zeros.
    std::string expected = data.substr(0, static_cast<size_t>(std::min<int64_t>(k.size, 15)));
    // For 18 this gives the 15 old bytes and 3 zeros; for 12 it changes nothing, as the string was
    // already cut.
    expected.resize(static_cast<size_t>(k.size), '\0');
    s.Seek(0, TSeekOrigin::soBeginning);
    EXPECT_TRUE(read_all(s) == expected);
  }
}

// A last member without a size limit takes the whole new size; a member the
// stream has not opened yet is cut as well.
TEST(FileClusterStreams, SetSizeCutsAnUnlimitedAndAnUnopenedMember) {
  TempDir dir;
  {
    TFileCluster c;
    c.SetBaseDir(dir.path());
    // A limit of 0 means no limit, so growing to 30 is not capped here.
    c.AddFileAtom(dir / "new", 0);
    TFileClusterRWStream s(c);
    const std::string data = content(15, 3);
    ASSERT_EQ(s.Write(data.data(), 15), 15);
    s.SetSize(12);
    EXPECT_EQ(s.GetSize(), 12);
    EXPECT_EQ(s.Position(), 12);
    EXPECT_EQ(TPath::GetFileSize(dir / "new"), 12);
    s.SetSize(30);
    EXPECT_EQ(s.GetSize(), 30);
    EXPECT_EQ(TPath::GetFileSize(dir / "new"), 30);
  }
  // Only the first member is open when the stream starts.
  for (const int64_t new_size : {13, 5}) {
    SCOPED_TRACE(new_size);
    // The files are written again in each pass because the pass before has cut them. Size 13
    // leaves 3 bytes in b; size 5 cuts inside a and has to empty b.
    ASSERT_TRUE(write_file(dir / "a", content(10, 1)));
    ASSERT_TRUE(write_file(dir / "b", content(10, 2)));
    auto s = TFileCluster::GetRWStream(
        TFileCluster::CreateMultifileCluster(std::vector<std::string>{dir / "a", dir / "b"}));
    s->SetSize(new_size);
    EXPECT_EQ(s->GetSize(), new_size);
    const std::string all = content(10, 1) + content(10, 2);
    // The files are read while the stream is still open, so the cut must have reached the disk
    // already.
    EXPECT_EQ(file_bytes(dir / "a") + file_bytes(dir / "b"), all.substr(0, static_cast<size_t>(new_size)));
  }
}

TEST(FileClusterStreams, SpannedWriterAndReaderAgreeOnNames) {
  TempDir dir;
  for (const char* base : {"movie.mkv", "data"}) {
    auto writer = std::make_unique<TFileCluster>();
    writer->SetBaseDir(dir.path());
    // Three parts of 10 bytes take the 25 bytes as 10 + 10 + 5. The first keeps the plain name and
    // the next ones get 00 and 01 before the extension; a name without one ends in a dot, as in
    // data00.
    writer->BuildSpannedWriterFileCluster(dir / base, 3, 10);
    auto s = TFileCluster::GetRWStream(std::move(writer));
    const std::string data = content(25, 6);
    s->WriteBuffer(data.data(), 25);
    // Closes the writer first, so the reader finds the files with their final sizes.
    s.reset();

    auto reader = TFileCluster::CreateSpannedReaderStream(dir / base, true);
    EXPECT_EQ(reader->FileCluster().Count(), 3);
    EXPECT_EQ(reader->GetSize(), 25);
    EXPECT_TRUE(read_all(*reader) == data) << base;
  }
  EXPECT_EQ(zuv::testing::folder_names(dir.path()),
            (std::vector<std::string>{"data", "data00.", "data01.", "movie.mkv", "movie00.mkv", "movie01.mkv"}));
}

TEST(FileClusterStreams, ReadOnlyRefusesChangedMembers) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", content(10, 1)));
  ASSERT_TRUE(write_file(dir / "b", content(10, 2)));
  auto c = TFileCluster::CreateMultifileCluster(std::vector<std::string>{dir / "a", dir / "b"});
  ASSERT_EQ(::unlink((dir / "b").c_str()), 0);
  EXPECT_EQ(raised<EStreamError>([&] { c->GetReadStream(false); }),
            "File \"b\" has been modified or deleted, or you do not have sufficient rights to read it.");
  // A failed open leaves no stream attached, and the same cluster can be opened again below.
  EXPECT_EQ(c->Stream(), nullptr);

  ASSERT_TRUE(write_file(dir / "b", content(12, 2)));
  EXPECT_NE(raised<EStreamError>([&] { c->GetReadStream(false); }), "");
  // Without the size check the reader takes the sizes found on disk, so the total is 10 + 12 = 22
  // and not the recorded 20.
  c->SetNoSizeCheck(true);
  auto s = c->GetReadStream(false);
  EXPECT_EQ(s->GetSize(), 22);
  EXPECT_TRUE(read_all(*s) == content(10, 1) + content(12, 2));
}

TEST(FileClusterStreams, ReadErrorsUpToTheTolerance) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", content(10, 1)));
  ASSERT_TRUE(write_file(dir / "b", content(10, 2)));
  auto c = TFileCluster::CreateMultifileCluster(std::vector<std::string>{dir / "a", dir / "b"});
  // The second argument is the number of read errors that are tolerated: two pass quietly, the
  // third marks the stream as corrupted and runs the callback.
  auto s = c->GetReadStream(false, 2);
  int calls = 0;
  s->SetOnUntoleratedError([&](TFileClusterStream& sender) {
    EXPECT_EQ(&sender, s.get());
    ++calls;
  });
  ASSERT_EQ(::truncate((dir / "b").c_str(), 4), 0);  // the second member loses most of its data
  char buffer[20];
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // Position 12 is byte 2 of b. The cut file ends at byte 4, so two bytes arrive before the
    // failure: Read returns -1, yet the position has moved to 14.
    s->Seek(12, TSeekOrigin::soBeginning);
    EXPECT_EQ(s->Read(buffer, 5), -1) << attempt;
    EXPECT_EQ(s->Corrupted(), attempt == 3) << attempt;
    EXPECT_EQ(s->Position(), 14) << "the two bytes that were read count, the rest does not";
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s->ErrorsReported(), 3);
  s->Seek(0, TSeekOrigin::soBeginning);
  EXPECT_EQ(s->Read(buffer, 10), 10) << "the first member still reads";
}

TEST(FileClusterStreams, CachedReadsMatchTheFiles) {
  TempDir dir;
  const std::string a = content(200000, 1), b = content(70000, 2), tail = content(5, 3);
  ASSERT_TRUE(write_file(dir / "a", a));
  ASSERT_TRUE(write_file(dir / "b", b));
  ASSERT_TRUE(write_file(dir / "c", tail));
  const std::string all = a + b + tail;
  auto c = TFileCluster::CreateMultifileCluster(std::vector<std::string>{dir / "a", dir / "b", dir / "c"});
  auto s = c->GetReadStream(true);
  EXPECT_EQ(s->GetSize(), static_cast<int64_t>(all.size()));

  struct Step {
    int64_t seek;  // -1: keep reading where the last step stopped
    int64_t count;
  };
  // The third step starts at 151000 and asks for more than the 119005 bytes left. The step at
  // 199990 crosses from a to b, and the one at 269995 gets 5 bytes of b and all 5 of c.
  const Step steps[] = {{0, 1000}, {-1, 150000}, {-1, 140000}, {100, 50}, {199990, 20}, {269995, 100}, {5, 131072}};
  for (const Step& step : steps) {
    if (step.seek >= 0) {
      EXPECT_EQ(s->Seek(step.seek, TSeekOrigin::soBeginning), step.seek);
    }
    const int64_t from = s->Position();
    std::string got(static_cast<size_t>(step.count), '\0');
    const int64_t n = s->Read(got.data(), step.count);
    const int64_t expected = std::min<int64_t>(step.count, static_cast<int64_t>(all.size()) - from);
    // Has to be fatal: an n of -1 would turn into a huge size in the resize below.
    ASSERT_EQ(n, expected) << from;
    got.resize(static_cast<size_t>(n));
    EXPECT_TRUE(got == all.substr(static_cast<size_t>(from), static_cast<size_t>(n))) << from;
    EXPECT_EQ(s->Position(), from + n);
  }
  EXPECT_EQ(s->Write("x", 1), 0);
}

TEST(FileClusterStreams, VoidStreamCountsOnly) {
  TFileCluster c;
  TFileClusterVoidStream s(c);
  EXPECT_EQ(c.Stream(), &s);
  std::string data(100, 'd');
  EXPECT_EQ(s.Write(data.data(), 100), 100);
  EXPECT_EQ(s.Seek(0, TSeekOrigin::soEnd), 100);
  EXPECT_EQ(s.Seek(0, TSeekOrigin::soBeginning), 0);
  std::string buffer(150, 'b');
  // The read is limited by the counted size of 100 and leaves the buffer as it was, so a caller
  // must not take the returned count as data received.
  EXPECT_EQ(s.Read(buffer.data(), 150), 100);
  EXPECT_EQ(buffer, std::string(150, 'b'));
  s.SetSize(-5);
  EXPECT_EQ(s.GetSize(), 0);
}

TEST(FileCluster, FileNamesStayInTheBaseFolder) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "a.bin", content(4, 1)));
  ASSERT_TRUE(write_file(dir / "b c.bin", content(6, 2)));
  TFileCluster c;
  c.SetBaseDir(" " + dir.path() + " ");
  EXPECT_EQ(c.BaseDir(), dir.path() + "/");
  // Comma, semicolon and space all separate names, and quotes keep a space inside one. The
  // absolute path is accepted because it lies in the base folder, and the repeated file counts
  // twice: 4 + 6 + 4 = 14.
  c.Setfile_names("a.bin, \"b c.bin\";" + dir / "a.bin");
  EXPECT_EQ(stored_names(c), (std::vector<std::string>{"a.bin", "b c.bin", "a.bin"}));
  EXPECT_EQ(c.size(), 14);

  for (const std::string& refused : {std::string("../etc/passwd"), std::string("sub/../../x"),
                                    std::string("/etc/passwd"), dir.path() + "/../x", std::string("~/x")}) {
    // The acceptable name in front shows that the whole list is checked before the members are
    // replaced.
    EXPECT_NE(raised<EFileClusterError>([&] { c.Setfile_names("a.bin " + refused); }), "") << refused;
    EXPECT_EQ(c.Count(), 3) << "a refused list changes nothing";
  }
}

TEST(FileCluster, DeleteAndDeleteOnDestroy) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", content(4, 1)));
  ASSERT_TRUE(write_file(dir / "b", content(4, 2)));
  {
    auto c = TFileCluster::CreateMultifileCluster(std::vector<std::string>{dir / "a"});
    EXPECT_TRUE(c->Exists());
    EXPECT_TRUE(c->Files(0).Delete_File());
    EXPECT_EQ(c->Files(0).GetFileSize(), 0);
    EXPECT_FALSE(c->Exists());
  }
  {
    auto c = TFileCluster::CreateMultifileCluster(std::vector<std::string>{dir / "b"});
    // The file goes when the cluster is destroyed at the end of this block, which the empty folder
    // below confirms.
    c->SetDeleteOnDestroy(true);
  }
  EXPECT_TRUE(zuv::testing::folder_names(dir.path()).empty());
}

TEST(FileCluster, WriterSets) {
  TempDir dir;
  auto c = TFileCluster::CreateVobWriterCluster(dir.path(), 2, false);
  ASSERT_EQ(c->Count(), 9);
  EXPECT_EQ(c->Files(8).FileNameOnly(), "VTS_02_9.VOB");
  EXPECT_EQ(c->Files(8).MaxFileSize(), kVobPartLimit);
  // No part has been written yet, so the offsets assume full parts: the ninth starts after eight
  // times the limit.
  EXPECT_EQ(c->Files(8).GetCluster_offset(), 8 * kVobPartLimit);
  EXPECT_EQ(stored_names(*TFileCluster::CreateVobWriterCluster(dir.path(), 2, true)),
            (std::vector<std::string>{"VTS_02_0.VOB"}));

  TFileCluster from_vob;
  from_vob.BuildVobWriterCluster(dir / "VIDEO_TS.VOB");
  EXPECT_EQ(from_vob.BaseDir(), dir.path() + "/");
  EXPECT_EQ(stored_names(from_vob), (std::vector<std::string>{"VIDEO_TS.VOB"}));

  TFileCluster clip;
  // A clip info name leads to the stream file in the STREAM folder beside CLIPINF. The extension
  // follows the spelling of the source: .clpi gives .m2ts and .CPI gives .MTS.
  clip.BuildVobWriterCluster(dir / "BDMV/CLIPINF/00001.clpi");
  ASSERT_EQ(clip.Count(), 1);
  EXPECT_EQ(clip.Files(0).GetPath(), dir / "BDMV/STREAM/00001.m2ts");
  TFileCluster avchd;
  avchd.BuildVobWriterCluster(dir / "PRIVATE/CLIPINF/00002.CPI");
  EXPECT_EQ(avchd.Files(0).GetPath(), dir / "PRIVATE/STREAM/00002.MTS");
}

TEST(FileCluster, EqualsAndAssign) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", content(4, 1)));
  ASSERT_TRUE(write_file(dir / "b", content(5, 2)));
  auto c = TFileCluster::CreateMultifileCluster(std::vector<std::string>{dir / "a", dir / "b"});
  TFileCluster copy;
  copy.Assign(*c);
  EXPECT_TRUE(copy.Equals(*c));
  EXPECT_EQ(copy.BaseDir(), c->BaseDir());
  EXPECT_EQ(offsets(copy), (std::vector<int64_t>{0, 4}));
  // Only the copy is changed, so a comparison that still succeeded would mean the member lists are
  // not compared.
  copy.RemoveFileAtom(0);
  EXPECT_FALSE(copy.Equals(*c));
}

}  // namespace
