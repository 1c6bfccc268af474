// Whether two paths name one entry of one folder, on folders that keep case
// and on folders that ignore it, with one inode number per file or one per
// spelling of a name (FUSE without use_ino, as fusefat mounts are).
#include "core/files/folder_entries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/fuse_folder.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::EFuseInodes;
using testing::EFuseNames;
using testing::TFuseFolder;

// `local` is the temporary folder itself; the other kinds are mounted for the test. A new kind
// needs a case in folder() and a name in the suite below, and it counts as ignoring case unless
// ignores_case() excludes it.
enum class EFolder { local, folded, folded_inode_per_name, kept_inode_per_name, fat_image };

class FolderEntry : public ::testing::TestWithParam<EFolder> {
protected:
  // The folder to look at; empty, with `why_`, when it cannot be mounted.
  std::string folder() {
    const std::string stick = tmp_ / "stick";
    switch (GetParam()) {
      // Returns at once because no mount is made: the code after the switch dereferences fuse_,
      // which is still null here.
      case EFolder::local: return tmp_.path();
      case EFolder::folded:
        fuse_ = std::make_unique<TFuseFolder>(tmp_ / "back", stick, "fuse_without_links", EFuseNames::case_folded,
                                              EFuseInodes::backing);
        break;
      case EFolder::folded_inode_per_name:
        fuse_ = std::make_unique<TFuseFolder>(tmp_ / "back", stick, "fuse_without_links", EFuseNames::case_folded,
                                              EFuseInodes::per_name);
        break;
      case EFolder::kept_inode_per_name:
        fuse_ = std::make_unique<TFuseFolder>(tmp_ / "back", stick, "fuse_without_links", EFuseNames::case_kept,
                                              EFuseInodes::per_name);
        break;
      case EFolder::fat_image: fuse_ = std::make_unique<TFuseFolder>(testing::TFatImage{tmp_ / "fat.img"}, stick); break;
    }
    if (fuse_->mounted()) return fuse_->path();
    why_ = fuse_->why();
    return {};
  }
  bool ignores_case() const { return GetParam() != EFolder::local && GetParam() != EFolder::kept_inode_per_name; }

  // Declared before fuse_ and so destroyed after it: the mount point and the folder behind it lie
  // in here.
  testing::TempDir tmp_;
  std::unique_ptr<TFuseFolder> fuse_;
  std::string why_;
};

TEST_P(FolderEntry, ASpellingIsTheEntryItOpensOnlyWhereTheFolderIgnoresCase) {
  const std::string at = folder();
  // A machine that cannot mount the folder skips the case with the reason and does not fail it.
  if (at.empty()) GTEST_SKIP() << why_;
  ASSERT_TRUE(testing::write_file(at + "/Film.mkv", "the film"));
  ASSERT_TRUE(testing::write_file(at + "/Other.mkv", "another file"));
  std::filesystem::create_directory(at + "/Out");
  ASSERT_TRUE(testing::write_file(at + "/Out/Clip.mkv", "a clip"));
  ASSERT_TRUE(testing::write_file(at + "/Out/Film.mkv", "another folder's film"));
  const bool folded = ignores_case();
  // A folder that keeps case holds the user's "film.mkv" beside "Film.mkv".
  if (!folded) {
    // Only where case is kept: on a folding folder this would overwrite "Film.mkv".
    ASSERT_TRUE(testing::write_file(at + "/film.mkv", "the user's"));
  }
  // Checks the folder itself before the code under test. The expectations below rest on `folded`,
  // so a folder that behaves otherwise stops the test here.
  ASSERT_EQ(testing::file_bytes(at + "/film.mkv"), folded ? "the film" : "the user's");
  struct Case {
    const char* name;
    std::string path, other;
    bool same;
  };
  // Neither the name nor the inode number is enough to answer these. Two spellings of one file can
  // have different numbers where each name gets its own, and "Film.mkv" in two folders is two
  // files. On a folder that keeps case, "Film.mkv" and "film.mkv" are separate files, so `folded`
  // is false there. Names that open nothing match nothing, even if they differ only in case.
  const Case cases[] = {
      {"the same path", at + "/Film.mkv", at + "/Film.mkv", true},
      {"another spelling", at + "/Film.mkv", at + "/film.mkv", folded},
      {"another spelling, asked the other way", at + "/FILM.MKV", at + "/Film.mkv", folded},
      {"two spellings, none the folder's", at + "/film.mkv", at + "/FILM.mkv", folded},
      {"another spelling of the folder too", at + "/Out/Clip.mkv", at + "/out/CLIP.mkv", folded},
      {"another file", at + "/Film.mkv", at + "/Other.mkv", false},
      {"a name that opens nothing", at + "/Film.mkv", at + "/Film.mp4", false},
      {"nothing at the path", at + "/Film.mp4", at + "/film.mp4", false},
      {"the same name in another folder", at + "/Out/Film.mkv", at + "/Film.mkv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFolderEntry entry(c.path);
    EXPECT_EQ(entry.named_by(c.other), c.same);
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderEntry,
                         ::testing::Values(EFolder::local, EFolder::folded, EFolder::folded_inode_per_name,
                                           EFolder::kept_inode_per_name, EFolder::fat_image),
                         [](const ::testing::TestParamInfo<EFolder>& info) -> std::string {
                           // GoogleTest puts these into the test names, so each has to be unique
                           // and made of letters, digits or underscores.
                           switch (info.param) {
                             case EFolder::local: return "Local";
                             case EFolder::folded: return "CaseFolded";
                             case EFolder::folded_inode_per_name: return "CaseFoldedInodePerName";
                             case EFolder::kept_inode_per_name: return "CaseKeptInodePerName";
                             case EFolder::fat_image: return "FatImage";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace zuv
