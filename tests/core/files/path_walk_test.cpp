// The directory walker.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "core/files/path_utils_walk.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;
using testing::write_file;
using A = TFileAttribute;
using enum ENodeInfo;

// a.txt (3 bytes), b.MKV, .hidden, sub/ (with inner.txt), link_dir → sub,
// link_file → a.txt, broken → a missing file, fifo.
class WalkFixture : public ::testing::Test {
protected:
  // Runs before each test of the fixture, which gets a folder of its own. A failed ASSERT here
  // keeps the test body from running on a half-built tree.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(write_file(dir_ / "a.txt", "abc"));
    ASSERT_TRUE(write_file(dir_ / "b.MKV", "12345"));
    ASSERT_TRUE(write_file(dir_ / ".hidden", ""));
    ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir_ / "sub/inner.txt", "x"));
    // Link texts are relative and resolve from the folder that holds the link, so the current
    // folder of the test run does not matter. "missing" is deliberately never created.
    ASSERT_EQ(::symlink("sub", (dir_ / "link_dir").c_str()), 0);
    ASSERT_EQ(::symlink("a.txt", (dir_ / "link_file").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir_ / "broken").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  }

  // name → entry of a whole walk.
  std::map<std::string, TPathInformation> walk(std::string_view mask, bool all_dir, ENodeInfos req) {
    // Keyed by name because a folder is read in no particular order; tests look entries up instead
    // of relying on a sequence.
    std::map<std::string, TPathInformation> out;
    auto w = create_dir_walkthrough(dir_.path(), mask, all_dir, req);
    TPathInformation e;
    while (w->next(e)) {
      std::string name = e.Name;
      // The same entry is passed to next again, and fields that were not requested keep their
      // values. Without clearing, an old name could pass for the key of a later entry. Stored
      // entries therefore have an empty Name.
      e.Name.clear();
      // If the name was not requested the key is the last element of the path: "/t/a.txt" gives
      // "a.txt".
      out[name.empty() ? e.Path.substr(e.Path.rfind('/') + 1) : name] = e;
    }
    // The normal end of a walk leaves ENOENT, so any other code here means that reading stopped
    // early.
    EXPECT_EQ(w->last_error(), ENOENT);
    return out;
  }

  // Reduces a walk to its names, for comparison with an expected set.
  static std::set<std::string> names(const std::map<std::string, TPathInformation>& m) {
    std::set<std::string> s;
    for (const auto& [k, v] : m) s.insert(k);
    return s;
  }

  TempDir dir_;
};

TEST(DirWalk, MissingFolder) {
  TempDir dir;
  // Creating the walker does not report the missing folder; the first next does, with the same
  // code as a normal end. The paths and the mask can be read all the same.
  auto w = create_dir_walkthrough(dir / "missing", "*", false, ENodeInfos{ninf_name});
  TPathInformation e;
  EXPECT_FALSE(w->next(e));
  EXPECT_EQ(w->last_error(), ENOENT);
  EXPECT_EQ(w->base_path(), dir / "missing/");
  EXPECT_EQ(w->base_name(), "missing");
  EXPECT_EQ(w->mask(), "*");
}

TEST_F(WalkFixture, EntriesWithoutStat) {
  // An empty mask lets everything through, hidden names included. "." and ".." are not reported.
  const auto m = walk("", false, ENodeInfos{ninf_name});
  EXPECT_EQ(names(m), (std::set<std::string>{"a.txt", "b.MKV", ".hidden", "sub", "link_dir", "link_file", "broken",
                                             "fifo"}));
  // Only the type of the entry, its hidden flag and its inode are known.
  struct Case {
    const char* name;
    TFileAttributes attr;
  };
  // The type is that of the entry itself, so "link_dir" is only a link here and carries no folder
  // mark.
  const Case cases[] = {
      {"a.txt", {A::faNormal}},       {".hidden", {A::faNormal, A::faHidden}}, {"sub", {A::faDirectory}},
      {"link_dir", {A::faSymLink}},   {"broken", {A::faSymLink}},             {"fifo", {A::faNamedPipe}},
  };
  for (const Case& c : cases) {
    const TPathInformation& e = m.at(c.name);
    EXPECT_EQ(e.Attributes, c.attr) << c.name;
    // Available tells what was filled in, not what was asked for: attributes and inode come along
    // although only the name was requested.
    EXPECT_EQ(e.Available, (ENodeInfos{ninf_attribs, ninf_fileid, ninf_name})) << c.name;
    struct stat st {};
    // lstat, because the inode is that of the link itself. stat would give the target's inode for
    // "link_dir" and fail for "broken".
    ASSERT_EQ(::lstat((dir_ / c.name).c_str(), &st), 0);
    EXPECT_EQ(e.FileID.Q[0], st.st_ino) << c.name;
  }
}

TEST_F(WalkFixture, MasksAndFolders) {
  // The mask is case-sensitive; without all_dir folders must match it too.
  EXPECT_EQ(names(walk("*.txt", false, ENodeInfos{ninf_name})), std::set<std::string>{"a.txt"});
  EXPECT_EQ(names(walk("*.mkv", false, ENodeInfos{ninf_name})), std::set<std::string>{});
  // With all_dir folders and links to folders pass whatever the mask.
  EXPECT_EQ(names(walk("*.txt", true, ENodeInfos{ninf_name})),
            (std::set<std::string>{"a.txt", "sub", "link_dir"}));
  // A leading "." is matched by wildcards like any other character.
  EXPECT_EQ(names(walk("*hidden", false, ENodeInfos{ninf_name})), std::set<std::string>{".hidden"});
  // "?" stands for exactly one character, here the "b".
  EXPECT_EQ(names(walk("?.MKV", false, ENodeInfos{ninf_name})), (std::set<std::string>{"b.MKV"}));

  // The last element of the path as the mask.
  auto w = create_dir_walkthrough(dir_ / "*.MKV", false, ENodeInfos{ninf_path});
  TPathInformation e;
  ASSERT_TRUE(w->next(e));
  EXPECT_EQ(e.Path, dir_ / "b.MKV");
  EXPECT_FALSE(w->next(e));
  EXPECT_EQ(w->base_path(), dir_.path() + "/");
  EXPECT_EQ(w->mask(), "*.MKV");
}

// Unlike the text mask, this matcher ignores case: "*.mkv" accepts "b.MKV" and "*.MP4" accepts
// "c.mp4". The masks are reported back joined with ";".
TEST_F(WalkFixture, MatcherInPlaceOfTheMask) {
  std::set<std::string> seen;
  ASSERT_TRUE(write_file(dir_ / "c.mp4", ""));
  auto w = create_dir_walkthrough(dir_.path(), create_masks_matcher({"*.mkv", "*.MP4"}), false, ENodeInfos{ninf_name});
  EXPECT_EQ(w->mask(), "*.mkv;*.MP4");
  TPathInformation e;
  while (w->next(e)) seen.insert(e.Name);
  EXPECT_EQ(seen, (std::set<std::string>{"b.MKV", "c.mp4"}));
}

TEST_F(WalkFixture, StatItems) {
  // Size and time are not part of a folder entry, so this request makes the walker stat each one.
  const auto m = walk("*", false, ENodeInfos{ninf_name, ninf_size, ninf_lastwritetime});
  EXPECT_EQ(m.at("a.txt").Size, 3u);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "a.txt").c_str(), &st), 0);
  // The expected set is built from the real mode of the file, so the test does not depend on the
  // umask.
  TFileAttributes expected;
  expected.platform_set(st.st_mode, "a.txt");
  EXPECT_EQ(m.at("a.txt").Attributes, expected) << attributes_to_string(m.at("a.txt").Attributes);
  EXPECT_GT(m.at("a.txt").LastWriteTime, 40000.0);
  // Links are followed and keep their own mark.
  EXPECT_EQ(m.at("link_file").Size, 3u);
  EXPECT_TRUE(m.at("link_file").Attributes.Has(A::faNormal));
  EXPECT_TRUE(m.at("link_file").Attributes.Has(A::faSymLink));
  // The same entry has faSymLink alone in EntriesWithoutStat; the folder mark comes from following
  // the link.
  EXPECT_TRUE(m.at("link_dir").Attributes.Has(A::faDirectory));
  EXPECT_TRUE(m.at("link_dir").Attributes.Has(A::faSymLink));
  EXPECT_TRUE(m.at(".hidden").Attributes.Has(A::faHidden));
  EXPECT_TRUE(m.at("a.txt").Available.contains(ninf_size));
  // A failed stat leaves the entry in the walk with its error and zeros.
  const TPathInformation& broken = m.at("broken");
  EXPECT_EQ(broken.error_code, ENOENT);
  EXPECT_EQ(broken.Size, 0u);
  EXPECT_EQ(broken.LastWriteTime, 0.0);
  // The link mark known from the folder entry survives the failed stat, and nothing is added to
  // it.
  EXPECT_EQ(broken.Attributes, TFileAttributes{A::faSymLink});
  EXPECT_FALSE(broken.Available.contains(ninf_size));
}

TEST_F(WalkFixture, UnrequestedFieldsKeepTheirValues) {
  auto w = create_dir_walkthrough(dir_.path(), "a.txt", false, ENodeInfos{ninf_path});
  TPathInformation e;
  // Preset values show what next touches: the name and size were not requested and stay, while
  // error_code is reset from 5 to 0 for every entry delivered.
  e.Name = "kept";
  e.Size = 77;
  e.error_code = 5;
  ASSERT_TRUE(w->next(e));
  EXPECT_EQ(e.Path, dir_ / "a.txt");
  EXPECT_EQ(e.Name, "kept");
  EXPECT_EQ(e.Size, 77u);
  EXPECT_EQ(e.error_code, 0);
  EXPECT_FALSE(w->next(e));
  // Asking again after the end is allowed and gives the same answer.
  EXPECT_FALSE(w->next(e));
  EXPECT_EQ(w->last_error(), ENOENT);
}

TEST_F(WalkFixture, LinkTargets) {
  // The target must not depend on the name being requested too, hence both sets. The link holds
  // just "sub", but Target is the full path.
  for (ENodeInfos req : {ENodeInfos{ninf_name, ninf_target}, ENodeInfos{ninf_target}}) {
    auto w = create_dir_walkthrough(dir_.path(), "link_dir", false, req);
    TPathInformation e;
    ASSERT_TRUE(w->next(e));
    EXPECT_EQ(e.Target, dir_ / "sub");
    EXPECT_TRUE(e.Attributes.Has(A::faSymLink));
  }
}

TEST_F(WalkFixture, EntriesOfUnknownTypeAreTypedByLstat) {
  // Names are looked up relative to this descriptor, so entry_type needs no full path.
  const int fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Case {
    const char* name;
    unsigned char type;
  };
  // "link_dir" must come out as DT_LNK, since following it would give DT_DIR. "gone" does not
  // exist, and its type stays DT_UNKNOWN instead of raising an error.
  const Case cases[] = {{"a.txt", DT_REG}, {"sub", DT_DIR}, {"link_dir", DT_LNK}, {"fifo", DT_FIFO},
                        {"gone", DT_UNKNOWN}};
  for (const Case& c : cases) EXPECT_EQ(walk_detail::entry_type(fd, c.name, DT_UNKNOWN), c.type) << c.name;
  // A type the folder reported is taken as it is.
  EXPECT_EQ(walk_detail::entry_type(fd, "sub", DT_REG), DT_REG);
  ::close(fd);
}

TEST(DirWalk, BaseNameAndCurrentFolder) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "clips").c_str(), 0755), 0);
  // No entry is read in this test, so the request can be empty.
  EXPECT_EQ(create_dir_walkthrough(dir / "clips", "*", false, {})->base_name(), "clips");
  // The root has no last element, so its name is empty.
  EXPECT_EQ(create_dir_walkthrough("/", "*", false, {})->base_name(), "");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // An empty path means the current folder, reported as an absolute path with a trailing
  // delimiter.
  EXPECT_EQ(create_dir_walkthrough("", "", false, {})->base_path(), std::string(cwd) + "/");
}

TEST(DirWalk, BareMaskWalksTheCurrentFolder) {
  TempDir dir;
  for (const char* name : {"a.mkv", "b.mkv", "c.txt"}) ASSERT_TRUE(write_file(dir / name, ""));
  // The current folder changes in a child only.
  const int code = testing::run_in_child([&] {
    // The child reports through its return code: 2 if the folder could not be changed, 1 if the
    // walk was wrong, 0 if all is well.
    if (::chdir(dir.path().c_str()) != 0) return 2;
    auto w = create_dir_walkthrough("*.mkv", false, ENodeInfos{ninf_name});
    std::set<std::string> seen;
    TPathInformation e;
    while (w->next(e)) seen.insert(e.Name);
    // The conditional covers both comparisons: the names found and the base path must be right for
    // 0.
    return seen == std::set<std::string>{"a.mkv", "b.mkv"} && w->base_path() == dir.path() + "/" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zuv
