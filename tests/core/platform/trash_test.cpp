#include "core/platform/trash.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;
using testing::file_bytes;
using testing::folder_names;
using testing::run_unprivileged;
using testing::write_file;

// Runs `body` in a child in a private mount namespace, where a new tmpfs at
// `volume` (its top folder root's, with `top_mode`) stands for another
// volume. The child's result; 77 when no such namespace can be made.
int on_another_volume(const std::string& volume, mode_t top_mode, const std::function<int()>& body) {
  return testing::run_in_child([&] {
    const std::string options = "size=1m,mode=" + std::to_string(top_mode >> 9 & 7) +
                                std::to_string(top_mode >> 6 & 7) + std::to_string(top_mode >> 3 & 7) +
                                std::to_string(top_mode & 7);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", volume.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return 77;
    return body();
  });
}

TEST(Trash, AnotherVolumeTrustsOnlyTrashFoldersItsOwnersMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a volume and act as another user";
  TempDir home, data;  // the user's private folder, and the user's own trash
  const std::string uid = std::to_string(::geteuid());
  const std::string own = ".Trash-" + uid;
  struct Case {
    const char* name;
    std::function<bool(const std::string& top)> prepare;  // as the user, before the other user
    std::function<int(const std::string& top)> plant;     // as the other user; 0 when done
    std::string trash;                                     // where the entry goes; empty: it stays
    std::string untouched;                                 // the other user's folder that stays empty
  };
  const auto plant_link = [&](const std::string& at) { return ::symlink(home.path().c_str(), at.c_str()); };
  const auto shared_trash = [](const std::string& top) {
    return ::mkdir((top + "/.Trash").c_str(), 0777) == 0 && ::chmod((top + "/.Trash").c_str(), 01777) == 0;
  };
  const auto nothing = [](const std::string&) { return true; };
  const Case cases[] = {
      {"another user's sticky .Trash", nothing, [&](const std::string& top) { return shared_trash(top) ? 0 : 1; },
       own, ".Trash"},
      {"the top owner's sticky .Trash", shared_trash, [](const std::string&) { return 0; }, ".Trash/" + uid, ""},
      {"another user's link in the top owner's .Trash", shared_trash,
       [&](const std::string& top) { return plant_link(top + "/.Trash/" + uid); }, own, ""},
      {"another user's link for the user's own trash", nothing,
       [&](const std::string& top) { return plant_link(top + "/" + own); }, "", ""},
      {"another user's folder for the user's own trash", nothing,
       [&](const std::string& top) { return ::mkdir((top + "/" + own).c_str(), 0777); }, "", own},
  };
  for (const mode_t top_mode : {mode_t{0777}, mode_t{01777}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (top_mode & S_ISVTX ? ", sticky top folder" : ", shared top folder"));
      TempDir dir;  // other users may pass through it to the volume
      ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
      const std::string volume = dir / "volume";
      ASSERT_EQ(::mkdir(volume.c_str(), 0755), 0);
      const int rc = on_another_volume(volume, top_mode, [&] {
        if (!c.prepare(volume)) return 1;
        if (run_unprivileged([&] { return c.plant(volume); }) != 0) return 2;
        if (::mkdir((volume + "/clips").c_str(), 0755) != 0 || !write_file(volume + "/clips/a.mkv", "data")) return 3;
        const int moved = platform::move_to_trash(volume + "/clips/a.mkv", data / "Trash");
        if (c.trash.empty()) {
          // Refused: the entry stays where it was.
          if (moved != EXDEV) return 10;
          if (file_bytes(volume + "/clips/a.mkv") != "data") return 11;
        } else {
          if (moved != 0) return 20;
          if (file_bytes(volume + "/" + c.trash + "/files/a.mkv") != "data") return 21;
          if (file_bytes(volume + "/" + c.trash + "/info/a.mkv.trashinfo").find("\nPath=clips/a.mkv\n") ==
              std::string::npos)
            return 22;
        }
        // Nothing went into the user's other folders or the other user's ones.
        if (!folder_names(home.path()).empty()) return 30;
        if (!c.untouched.empty() && !folder_names(volume + "/" + c.untouched).empty()) return 31;
        return 0;
      });
      if (rc == 77) GTEST_SKIP() << "no private mount namespace with a tmpfs here";
      EXPECT_EQ(rc, 0);
    }
  }
}

}  // namespace
}  // namespace zuv
