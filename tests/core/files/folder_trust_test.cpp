/*
 * Checks the walk of first_folder_fault from a private folder down to a path, which has to stop at
 * the first folder that others could change or that cannot be judged. Each row of a table gives
 * the modes, the path and the sticky rule; the loop builds a new tree for it, makes the call and
 * compares the fault's kind and folder. The row with another user's folder needs root and is
 * skipped otherwise.
 */
#include "core/files/folder_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using zuv::testing::TempDir;
using K = EFolderFault;

// Under a private folder: "a" (mode `a_mode`) holding "b" (mode `b_mode`),
// a file "file", a link "link" to "a", and "c" that is given to another
// user when root runs the test.
TEST(FolderTrust, TheFirstFolderOthersCouldChangeIsFound) {
  struct Case {
    const char* what;
    mode_t a_mode, b_mode;
    std::string path;  // below the private folder
    ESticky sticky;
    K kind;
    std::string folder;  // below the private folder; empty: none
  };
  // 300 characters exceed the 255 a name may have on common Linux file systems, so the look-up
  // fails with ENAMETOOLONG, not ENOENT, and the result is ff_unreadable, not ff_missing.
  const std::string long_name(300, 'x');
  const Case cases[] = {
      {"all private", 0755, 0700, "a/b", ESticky::st_never, K::ff_none, ""},
      {"a name not made yet", 0755, 0700, "a/new/deeper", ESticky::st_never, K::ff_missing, "a/new"},
      {"a group-writable folder on the way", 0775, 0700, "a/b", ESticky::st_never, K::ff_others_write, "a"},
      {"the path itself world-writable", 0755, 0777, "a/b", ESticky::st_never, K::ff_others_write, "a/b"},
      {"a sticky folder above, refused", 01777, 0700, "a/b", ESticky::st_never, K::ff_others_write, "a"},
      {"a sticky folder above, allowed", 01777, 0700, "a/b", ESticky::st_above, K::ff_none, ""},
      {"a sticky path, allowed only above", 0755, 01777, "a/b", ESticky::st_above, K::ff_others_write, "a/b"},
      {"a sticky path, allowed everywhere", 0755, 01777, "a/b", ESticky::st_everywhere, K::ff_none, ""},
      {"a link on the way is not followed", 0755, 0700, "link/b", ESticky::st_never, K::ff_not_folder, "link"},
      {"a file on the way", 0755, 0700, "file/b", ESticky::st_never, K::ff_not_folder, "file"},
      {"a name too long to look at", 0755, 0700, "a/" + long_name, ESticky::st_never, K::ff_unreadable,
       "a/" + long_name},
      {"another user's folder", 0755, 0700, "c/d", ESticky::st_never, K::ff_foreign_owner, "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool foreign = c.kind == K::ff_foreign_owner;
    // Skips this row alone; GTEST_SKIP would end the whole test and lose the other rows.
    if (foreign && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a folder to another user\n", c.what);
      continue;
    }
    const TempDir top;
    std::filesystem::create_directories(top / "a/b");
    std::filesystem::create_directories(top / "c/d");
    // The modes are set with chmod because the umask would take bits from modes given at creation.
    ASSERT_EQ(::chmod((top / "a/b").c_str(), c.b_mode), 0);
    ASSERT_EQ(::chmod((top / "a").c_str(), c.a_mode), 0);
    top.write("file", "x");
    ASSERT_EQ(::symlink((top / "a").c_str(), (top / "link").c_str()), 0);
    if (foreign) {
      ASSERT_EQ(::chown((top / "c").c_str(), zuv::testing::kNobody, zuv::testing::kNobody), 0);
    }
    const TFolderFault fault = first_folder_fault(top.path(), top / c.path, c.sticky);
    EXPECT_EQ(fault.kind, c.kind);
    // With no fault the folder is an empty string; joining an empty name to `top` would give a
    // path instead.
    EXPECT_EQ(fault.folder, c.folder.empty() ? std::string() : top / c.folder);
    if (c.kind == K::ff_unreadable) {
      EXPECT_EQ(fault.error, ENAMETOOLONG);
    }
  }
}

}  // namespace
}  // namespace zuv
