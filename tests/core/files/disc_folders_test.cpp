/*
 * Checks how disc structures are recognised from paths: first by file name alone, then against
 * small folder trees built in a temporary directory. The name tests need no files, while the DVD
 * and Blu-ray tests create empty or sparse ones, since names, folders and sizes decide the
 * results. Many cases also fix what happens to the output arguments on failure, which differs
 * between functions: some clear them, some leave them alone and one may fill them and still return
 * false.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/files/path_utils.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(DiscNames, DvdAndClipInformationNames) {
  struct Case {
    const char* path;
    bool dvd_file;
    bool clip_info;
  };
  // Letter case matters in both checks: "vts_01_1.vob" and "00001.cpi" are rejected. The DVD
  // extension must end the name, whereas text after ".clpi" is tolerated. A clip name needs five
  // digits, so "0001.CPI" fails.
  const Case cases[] = {
      {"/d/VIDEO_TS/VTS_01_1.VOB", true, false},
      {"VIDEO_TS.IFO", true, false},
      {"VIDEO_TS.BUP", true, false},
      {"VTS_99_0.IFO", true, false},
      {"VTS_\u0663\u0664_1.VOB", true, false},  // other digits count as numbers
      {"vts_01_1.vob", false, false},
      {"VTS_01_1.VOB1", false, false},
      {"VTS_01_1.MPG", false, false},
      {"VTS_AB_1.VOB", false, false},
      {"/d/BDMV/CLIPINF/00001.clpi", false, true},
      {"00001.CPI", false, true},
      {"00001.clpi.bak", false, true},
      {"0001.CPI", false, false},
      {"0000A.CPI", false, false},
      {"00001.cpi", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TPath::IsDVDVideoFile(c.path), c.dvd_file);
    EXPECT_EQ(TPath::IsClipInformationFile(c.path), c.clip_info);
  }
}

TEST(DiscNames, TitleSetNumbers) {
  struct Case {
    const char* path;
    bool result;
    int32_t number, index;  // -1: untouched
  };
  // Unlike the DVD name check above, this one accepts lower case. "VTS_00_1.VOB" is parsed into 0
  // and 1 but still refused, so callers must test the result and not the numbers. A two-digit part
  // such as 12 does not match, and nothing is written.
  const Case cases[] = {
      {"VTS_12_3.VOB", true, 12, 3},     {"/x/vts_12_3.vob", true, 12, 3}, {"VIDEO_TS.VOB", true, 0, 0},
      {"VTS_00_1.VOB", false, 0, 1},     {"VTS_01_1.IFO", false, -1, -1},  {"VTS_01_12.VOB", false, -1, -1},
      {"XTS_01_1.VOB", false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // No parsed name can yield -1, so it reveals whether the outputs were touched.
    int32_t number = -1, index = -1;
    EXPECT_EQ(TPath::DVDGetVobTitlesetNumber(c.path, number, index), c.result);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(index, c.index);
  }
}

// A DVD folder with a menu, title set 1 (parts 1..3) and title set 2 (parts
// 1 and 2), below tmp/disc.
class DiscFolders : public ::testing::Test {
protected:
  void SetUp() override {
    video_ts_ = tmp_ / "disc/VIDEO_TS";
    ASSERT_TRUE(TPath::ForceDirectories(video_ts_));
    // Title set 2 has neither an IFO nor a menu VOB, so its parts must be found without them.
    for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_1.VOB",
                             "VTS_01_2.VOB", "VTS_01_3.VOB", "VTS_02_1.VOB", "VTS_02_2.VOB"})
      ASSERT_TRUE(write_file(video_ts_ + "/" + name, ""));
  }
  TempDir tmp_;
  std::string video_ts_;
};

TEST_F(DiscFolders, VobSets) {
  std::vector<std::string> list;
  ASSERT_TRUE(TPath::DVDBuildVobSet(tmp_ / "disc", 2, list));
  EXPECT_EQ(list, (std::vector<std::string>{video_ts_ + "/VTS_02_1.VOB", video_ts_ + "/VTS_02_2.VOB"}));
  ASSERT_TRUE(TPath::DVDBuildVobSet(tmp_ / "disc", 0, list));
  EXPECT_EQ(list, (std::vector<std::string>{video_ts_ + "/VIDEO_TS.VOB"}));
  // A title set without files fails and empties the list, which still held VIDEO_TS.VOB from the
  // call before.
  EXPECT_FALSE(TPath::DVDBuildVobSet(tmp_ / "disc", 3, list));
  EXPECT_TRUE(list.empty());

  // Starting from the middle part still gives the whole set in order from part 1. The menu
  // VTS_01_0.VOB exists but is not included.
  ASSERT_TRUE(TPath::DVDGetVobSet(video_ts_ + "/VTS_01_2.VOB", list));
  EXPECT_EQ(list, (std::vector<std::string>{video_ts_ + "/VTS_01_1.VOB", video_ts_ + "/VTS_01_2.VOB",
                                            video_ts_ + "/VTS_01_3.VOB"}));
  ASSERT_TRUE(TPath::DVDGetVobSet(video_ts_ + "/VTS_05_0.VOB", list));  // a menu, not tested
  EXPECT_EQ(list, (std::vector<std::string>{video_ts_ + "/VTS_05_0.VOB"}));
  ASSERT_TRUE(TPath::DVDGetVobSet(video_ts_ + "/VIDEO_TS.VOB", list));
  EXPECT_EQ(list, (std::vector<std::string>{video_ts_ + "/VIDEO_TS.VOB"}));
  // A name that is not a VOB fails before the list is changed, in contrast to DVDBuildVobSet,
  // which clears it.
  list = {"kept"};
  EXPECT_FALSE(TPath::DVDGetVobSet(video_ts_ + "/VTS_01_1.IFO", list));
  EXPECT_EQ(list, (std::vector<std::string>{"kept"}));
}

TEST_F(DiscFolders, RootsFromAnyPathInside) {
  ASSERT_TRUE(TPath::ForceDirectories(video_ts_ + "/deeper/still"));
  const std::string root = tmp_ / "disc";
  // The starts cover a file, the marker folder, the root itself, a folder two levels deeper and a
  // path with "..". Each must give the same root, the parent of VIDEO_TS.
  for (const std::string& start : {video_ts_ + "/VTS_01_1.VOB", video_ts_, root, video_ts_ + "/deeper/still",
                                   tmp_ / "disc/VIDEO_TS/../VIDEO_TS/VTS_02_2.VOB"}) {
    SCOPED_TRACE(start);
    std::string found = "stale";
    EXPECT_TRUE(TPath::IsDVDPathLikely(start, found));
    EXPECT_EQ(found, root);
    // The Blu-ray check fails on the same path and must clear the root that the DVD check just
    // stored.
    EXPECT_FALSE(TPath::IsBDPathLikely(start, found));
    EXPECT_EQ(found, "");
  }
  std::string found;
  // The disc lies one level below this folder, and the search does not descend to find it.
  EXPECT_FALSE(TPath::IsDVDPathLikely(tmp_.path(), found));
  EXPECT_FALSE(TPath::IsDVDPathLikely(tmp_ / "missing", found));
  // Both markers are needed.
  ASSERT_EQ(::unlink((video_ts_ + "/VTS_01_0.IFO").c_str()), 0);
  EXPECT_FALSE(TPath::IsDVDPathLikely(video_ts_, found));
}

TEST(BlurayFolders, RootsAndImages) {
  TempDir tmp;
  const std::string bdmv = tmp / "movie/BDMV";
  ASSERT_TRUE(TPath::ForceDirectories(bdmv + "/STREAM"));
  ASSERT_TRUE(write_file(bdmv + "/index.bdmv", ""));
  ASSERT_TRUE(write_file(bdmv + "/MovieObject.bdmv", ""));
  ASSERT_TRUE(write_file(bdmv + "/STREAM/00001.m2ts", ""));
  std::string root;
  // The search climbs from the stream file through STREAM and BDMV and answers the folder that
  // holds BDMV.
  EXPECT_TRUE(TPath::IsBDPathLikely(bdmv + "/STREAM/00001.m2ts", root));
  EXPECT_EQ(root, tmp / "movie");

  // Sparse images: above 8 GiB an image is its own root; below, its folders
  // are searched.
  struct Case {
    std::string name;
    int64_t size;
    bool result;
    std::string root;
  };
  // The limit is strict: exactly 8 GiB is not enough, and 9 GiB counts only with the ISO
  // extension. The 4 GiB image inside BDMV succeeds through its folders, so its root is the movie
  // folder, not the image.
  const Case cases[] = {
      {"big.ISO", 9LL << 30, true, tmp / "big.ISO"},
      {"exact.iso", 8LL << 30, false, ""},
      {"small.iso", 4LL << 30, false, ""},
      {"movie/BDMV/small.iso", 4LL << 30, true, tmp / "movie"},
      {"big.img", 9LL << 30, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp / c.name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Extending by ftruncate sets the reported size without writing gigabytes of data.
    ASSERT_EQ(::ftruncate(fd, c.size), 0);
    ::close(fd);
    // The old value shows that a failed check also resets the root to empty.
    root = "stale";
    EXPECT_EQ(TPath::IsBDPathLikely(path, root), c.result);
    EXPECT_EQ(root, c.root);
  }
}

}  // namespace
}  // namespace zuv
