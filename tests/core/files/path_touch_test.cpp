// Write tests of folders and download targets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/path_utils.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::ETempDirAccess;
using testing::TempDir;
using testing::folder_names;
using testing::write_file;
using enum ETouchResult;

constexpr int64_t kHuge = int64_t{1} << 62;

TEST(Touch, WritableFolderLeavesNothing) {
  TempDir dir;
  for (int64_t min_size : {int64_t{0}, int64_t{10000}}) {
    std::string folder = dir.path();
    EXPECT_EQ(TPath::Touch(folder, "", min_size), TOUCH_OK) << min_size;
    EXPECT_EQ(folder, dir.path());
    EXPECT_TRUE(folder_names(dir.path()).empty()) << min_size;
  }
  // A named test file that does not exist is created and removed too.
  std::string folder = dir.path();
  EXPECT_EQ(TPath::Touch(folder, "probe.tmp", 16), TOUCH_OK);
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(Touch, MissingFoldersAreCreatedAndStay) {
  TempDir dir;
  std::string folder = dir / "work/deeper";
  EXPECT_EQ(TPath::Touch(folder, "", 100), TOUCH_OK);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"work"});
  EXPECT_EQ(folder_names(dir / "work"), std::vector<std::string>{"deeper"});
  EXPECT_TRUE(folder_names(dir / "work/deeper").empty());
}

TEST(Touch, ExistingFilesAreOpenedAndKept) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "settings.json", "{}"));
  // The folder text naming a file, and a named file in the folder.
  std::string as_folder = dir / "settings.json";
  EXPECT_EQ(TPath::Touch(as_folder, "", 0), TOUCH_OK);
  std::string folder = dir.path();
  EXPECT_EQ(TPath::Touch(folder, "settings.json", 0), TOUCH_OK);
  EXPECT_EQ(dir.read("settings.json"), "{}");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"settings.json"});
  // The free space is tested for an existing file as well.
  EXPECT_EQ(TPath::Touch(folder, "settings.json", kHuge), TOUCH_INSUFFICIENT_SPACE);
}

TEST(Touch, NotEnoughSpaceCreatesNothing) {
  TempDir dir;
  std::string folder = dir / "new";
  EXPECT_EQ(TPath::Touch(folder, "", kHuge), TOUCH_INSUFFICIENT_SPACE);
  EXPECT_EQ(TPath::Touch_dl(dir / "download.tar.xz", kHuge), TOUCH_INSUFFICIENT_SPACE);
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(Touch, ReadOnlyFolder) {
  TempDir dir(ETempDirAccess::everybody);
  ASSERT_EQ(::mkdir((dir / "ro").c_str(), 0555), 0);
  const std::string ro = dir / "ro";
  const int rc = testing::run_unprivileged([&] {
    std::string folder = ro;
    if (TPath::Touch(folder, "", 16) != TOUCH_CANT_CREATE_FILE) return 1;
    if (TPath::Touch_dl(ro + "/engine.tar.xz", 16) != TOUCH_CANT_CREATE_FILE) return 2;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(folder_names(ro).empty());
}

TEST(Touch, ShortWritesRemoveTheTestFile) {
  TempDir dir;
  // Files may not grow beyond 100 bytes in the child: the 4096 test bytes
  // are written short.
  const int rc = testing::run_with_file_size_limit(100, [&] {
    std::string folder = dir.path();
    if (TPath::Touch(folder, "", 5000) != TOUCH_CANT_WRITE_FILE) return 1;
    if (TPath::Touch_dl(dir / "engine.tar.xz", 5000) != TOUCH_CANT_WRITE_FILE) return 2;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(Touch, DownloadTarget) {
  TempDir dir;
  EXPECT_EQ(TPath::Touch_dl(dir / "sub/engine.tar.xz", 5000), TOUCH_OK);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"sub"});
  EXPECT_TRUE(folder_names(dir / "sub").empty());
  // An existing target is only opened.
  ASSERT_TRUE(write_file(dir / "sub/engine.tar.xz", "old"));
  EXPECT_EQ(TPath::Touch_dl(dir / "sub/engine.tar.xz", 5000), TOUCH_OK);
  EXPECT_EQ(dir.read("sub/engine.tar.xz"), "old");
  EXPECT_EQ(folder_names(dir / "sub"), std::vector<std::string>{"engine.tar.xz"});
}

TEST(Touch, LinksPlantedAtTheTestNamesAreNeverWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant links as another user";
  // The user's other files, in a folder of its own.
  TempDir home;
  const std::string credentials = home / "credentials";
  struct Case {
    const char* name;
    const char* planted;  // the name of the link, in the shared folder
    const char* to;       // where it leads, in the user's folder
    bool download;        // Touch_dl of "engine.tar.xz", else Touch with "probe.tmp"
    ETouchResult result;
    bool link_stays;  // else the test file was moved over it, and removed
  };
  const Case cases[] = {
      {"fixed part name", "engine.tar.xz.part", "credentials", true, TOUCH_OK, true},
      {"dangling target", "engine.tar.xz", "created", true, TOUCH_OK, false},
      {"dangling test file", "probe.tmp", "created", false, TOUCH_CANT_CREATE_FILE, true},
  };
  for (const ETempDirAccess access : {ETempDirAccess::shared, ETempDirAccess::sticky}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (access == ETempDirAccess::sticky ? " in a sticky folder" : ""));
      ASSERT_TRUE(write_file(credentials, "secret"));
      ASSERT_EQ(::chmod(credentials.c_str(), 0600), 0);
      ::unlink((home / "created").c_str());
      TempDir shared(access);
      const std::string link = shared / c.planted;
      const std::string to = home / c.to;
      ASSERT_EQ(testing::run_unprivileged([&] { return ::symlink(to.c_str(), link.c_str()) == 0 ? 0 : 1; }), 0);

      std::string folder = shared.path();
      const ETouchResult r = c.download ? TPath::Touch_dl(shared / "engine.tar.xz", 1000)
                                        : TPath::Touch(folder, "probe.tmp", 1000);
      EXPECT_EQ(r, c.result);
      EXPECT_EQ(testing::file_bytes(credentials), "secret");
      EXPECT_EQ(folder_names(home.path()), std::vector<std::string>{"credentials"});
      // Only what the test created is gone.
      EXPECT_EQ(folder_names(shared.path()),
                c.link_stays ? std::vector<std::string>{c.planted} : std::vector<std::string>{});
    }
  }
}

// Answers the first failure by pointing at another place.
class MoveOnce : public ITouchResultNotify {
public:
  explicit MoveOnce(std::string replacement) : replacement_(std::move(replacement)) {}
  void touch_failed(std::string& path, ETouchResult result, bool& retry) override {
    failures.push_back(path);
    results.push_back(result);
    retry = failures.size() == 1;
    if (retry) path = replacement_;
  }
  std::vector<std::string> failures;
  std::vector<ETouchResult> results;

private:
  std::string replacement_;
};

TEST(Touch, NotifyRetriesElsewhere) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "file", "x"));
  ASSERT_EQ(::mkdir((dir / "good").c_str(), 0755), 0);

  // A folder below a file cannot hold a test file.
  auto notify = std::make_shared<MoveOnce>(dir / "good/anything");
  std::string folder = dir / "file/sub";
  EXPECT_EQ(TPath::Touch(folder, "", 10, notify), TOUCH_OK);
  ASSERT_EQ(notify->failures.size(), 1u);
  EXPECT_EQ(notify->results[0], TOUCH_CANT_CREATE_FILE);
  EXPECT_EQ(notify->failures[0].substr(0, (dir / "file/sub/touch_").size()), dir / "file/sub/touch_");
  EXPECT_EQ(folder, dir / "good/");
  EXPECT_TRUE(folder_names(dir / "good").empty());

  auto dl = std::make_shared<MoveOnce>(dir / "good/target.bin");
  EXPECT_EQ(TPath::Touch_dl(dir / "file/target.bin", 10, dl), TOUCH_OK);
  ASSERT_EQ(dl->failures.size(), 1u);
  EXPECT_EQ(dl->failures[0], dir / "file/target.bin");
  EXPECT_TRUE(folder_names(dir / "good").empty());

  // Without a retry the failure is the result.
  auto twice = std::make_shared<MoveOnce>(dir / "file/again");
  folder = dir / "file/sub";
  EXPECT_EQ(TPath::Touch(folder, "", 10, twice), TOUCH_CANT_CREATE_FILE);
  EXPECT_EQ(twice->failures.size(), 2u);
}

}  // namespace
}  // namespace zuv
