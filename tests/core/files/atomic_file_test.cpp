#include "core/files/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/text/exceptions.h"
#include "core/files/path_utils.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::ETempDirAccess;
using testing::file_bytes;
using testing::folder_names;
using testing::TempDir;

std::string folder_of_file(const std::string& path) { return path.substr(0, path.rfind('/')); }

mode_t mode_of(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

ino_t inode_of(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// The two forms of the new file: unnamed until the commit, and named from the
// start where the file system refuses unnamed files.
struct TFileForm {
  const char* name;
  bool named;
};
constexpr TFileForm kFileForms[] = {{"unnamed file", false}, {"named file", true}};

// Writers made in the scope act as on a file system without unnamed files.
class NamedFilesOnly {
public:
  explicit NamedFilesOnly(bool on) { TAtomicFileWriter::test_hooks().refuse_unnamed_files = on; }
  ~NamedFilesOnly() { TAtomicFileWriter::test_hooks().refuse_unnamed_files = false; }
  NamedFilesOnly(const NamedFilesOnly&) = delete;
  NamedFilesOnly& operator=(const NamedFilesOnly&) = delete;
};

TEST(AtomicFileWriter, CommitReplacesTheTargetInOneStep) {
  for (const TFileForm& form : kFileForms) {
    SCOPED_TRACE(form.name);
    const NamedFilesOnly scope(form.named);
    TempDir dir;
    const std::string path = dir / "settings.json";
    TAtomicFileWriter::save(path, "a long first version");
    // A second name for the old file still sees it whole after the save: the
    // new content went to a new file that took over the name.
    ASSERT_EQ(::link(path.c_str(), (dir / "old").c_str()), 0);

    TAtomicFileWriter writer(path);
    writer.write("new ");
    writer.write(std::string(100000, 'x'));
    // Until the commit, readers see the old content; the new file has no name
    // unless the file system refuses unnamed files.
    EXPECT_EQ(file_bytes(path), "a long first version");
    if (form.named) {
      EXPECT_EQ(writer.temp_path().rfind(dir.path() + "/.settings.json.", 0), 0u);
      EXPECT_EQ(folder_names(dir.path()).size(), 3u);
    } else {
      EXPECT_EQ(writer.temp_path(), "");
      EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"old", "settings.json"}));
    }
    writer.commit();
    EXPECT_FALSE(writer.is_open());
    EXPECT_EQ(file_bytes(path), "new " + std::string(100000, 'x'));
    EXPECT_EQ(file_bytes(dir / "old"), "a long first version");
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"old", "settings.json"}));
  }
}

TEST(AtomicFileWriter, AKilledWriterLeavesTheTargetWhole) {
  const std::string block(1 << 20, 'n');
  for (const TFileForm& form : kFileForms) {
    SCOPED_TRACE(form.name);
    const NamedFilesOnly scope(form.named);
    TempDir dir;
    const std::string path = dir.write("target", std::string(1024, 'o'));
    const ino_t inode = inode_of(path);
    // A 200 MB save, killed after its first 16 MB.
    testing::Signal written, never;
    testing::TChild writer([&] {
      TAtomicFileWriter w(path);
      for (int mb = 0; mb < 200; ++mb) {
        if (mb == 16) {
          written.notify();
          never.wait();
        }
        w.write(block);
      }
      w.commit();
      return 0;
    });
    ASSERT_TRUE(written.wait());
    writer.stop();
    EXPECT_EQ(inode_of(path), inode);
    EXPECT_EQ(file_bytes(path), std::string(1024, 'o'));
    const std::vector<std::string> names = folder_names(dir.path());
    if (form.named) {
      // The named form is left behind; only it is.
      ASSERT_EQ(names.size(), 2u);
      EXPECT_EQ(names[0].rfind(".target.", 0), 0u) << names[0];
      EXPECT_EQ(names[1], "target");
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"target"});
    }
  }
}

TEST(AtomicFileWriter, OtherUsersCannotReadTheFileBeforeItIsCommitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  for (const ETempDirAccess access : {ETempDirAccess::shared, ETempDirAccess::sticky}) {
    for (const TFileForm& form : kFileForms) {
      SCOPED_TRACE(form.name + std::string(access == ETempDirAccess::sticky ? " in a sticky folder" : ""));
      const NamedFilesOnly scope(form.named);
      TempDir dir(access);
      const mode_t saved_umask = ::umask(022);
      TAtomicFileWriter writer(dir / "settings.json");
      ::umask(saved_umask);
      writer.write("password=secret");
      // Another user opens whatever the folder holds.
      const int opened = testing::run_unprivileged([&] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
          const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
          if (fd >= 0) ++count;
          ::close(fd);
        }
        return count;
      });
      EXPECT_EQ(opened, 0);
      // The final mode comes with the name.
      writer.commit();
      EXPECT_EQ(mode_of(dir / "settings.json"), 0644u);
    }
  }
}

TEST(AtomicFileWriter, ModeOfANewFileOrOfTheReplacedOne) {
  TempDir dir;
  const mode_t saved_umask = ::umask(027);
  TAtomicFileWriter::save(dir / "new", "x");
  ::umask(saved_umask);
  EXPECT_EQ(mode_of(dir / "new"), 0640u);

  TAtomicFileWriter::save(dir / "private", "x");
  ASSERT_EQ(::chmod((dir / "private").c_str(), 0600), 0);
  TAtomicFileWriter::save(dir / "private", "y");
  EXPECT_EQ(mode_of(dir / "private"), 0600u);
  EXPECT_EQ(file_bytes(dir / "private"), "y");

  // A mode given by the caller wins over both the umask and the old file.
  ASSERT_EQ(::chmod((dir / "private").c_str(), 0644), 0);
  TAtomicFileWriter::save(dir / "private", "z", false, 0600);
  EXPECT_EQ(mode_of(dir / "private"), 0600u);
  TAtomicFileWriter::save(dir / "fresh", "z", false, 0600);
  EXPECT_EQ(mode_of(dir / "fresh"), 0600u);
}

// The program's own tree in the home folder lists what the user converts:
// the folders made in it are the user's alone, and so are its new files;
// elsewhere the umask decides.
TEST(AtomicFileWriter, ThePrivateTreeIsTheUsersAlone) {
  TempDir dir;
  const std::string home = dir / "home";
  const testing::THomeAndUmaskScope scope(home);
  struct TCase {
    std::string folder;  // made by ForceDirectories
    std::string file;    // saved whole, its folders made
    mode_t folder_mode, file_mode;
  };
  const TCase cases[] = {
      {home + "/.ZUV/pellora/1/work", home + "/.ZUV/thumb_cache/a/b.png", 0700, 0600},
      {home + "/Videos/out", home + "/Videos/film/film.txt", 0755, 0644},
      {home + "/.ZUVX/other", home + "/.ZUVX/f/x", 0755, 0644},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.folder);
    ASSERT_TRUE(TPath::ForceDirectories(c.folder));
    TAtomicFileWriter::save(c.file, "x", true);
    for (const std::string& made : {c.folder, folder_of_file(c.file)}) {
      for (std::string f = made; f.size() > home.size(); f = folder_of_file(f)) EXPECT_EQ(mode_of(f), c.folder_mode) << f;
    }
    EXPECT_EQ(mode_of(c.file), c.file_mode);
  }
  EXPECT_FALSE(TPath::InPrivateTree(home + "/.ZUVX"));
  EXPECT_TRUE(TPath::InPrivateTree(home + "/.ZUV/"));
}

TEST(AtomicFileWriter, WithoutCommitNothingChanges) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> body;
  };
  const std::vector<Case> cases = {
      {"destructor", [](const std::string& p) { TAtomicFileWriter w(p); w.write("new"); }},
      {"abort", [](const std::string& p) {
         TAtomicFileWriter w(p);
         w.write("new");
         w.abort();
         w.abort();
       }},
      {"exception", [](const std::string& p) {
         try {
           TAtomicFileWriter w(p);
           w.write("new");
           throw EZuvException("failed while writing");
         } catch (const EZuvException&) {
         }
       }},
      {"moved from", [](const std::string& p) {
         TAtomicFileWriter w(p);
         TAtomicFileWriter other = std::move(w);
         other.write("new");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "target";
    TAtomicFileWriter::save(path, "old");
    c.body(path);
    EXPECT_EQ(file_bytes(path), "old");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"target"});
  }
}

TEST(AtomicFileWriter, OperatingSystemFailuresNameTheCall) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* message_start;
  };
  ASSERT_TRUE(TAtomicFileWriter::try_save(dir / "folder/file", "x", /*force_directories=*/true).ok());
  const std::vector<Case> cases = {
      {"missing folder", [&] { TAtomicFileWriter w(dir / "none/file"); },
       "open() failed: 2 (No such file or directory)"},
      {"folder over a file", [&] { TAtomicFileWriter w(dir / "folder/file/x", true); },
       "mkdir() failed: 20 (Not a directory)"},
      {"directory as target", [&] { TAtomicFileWriter w(dir / "folder"); w.commit(); },
       "rename() failed: 21 (Is a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.body();
      ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
    }
  }
  EXPECT_FALSE(TAtomicFileWriter::try_save(dir / "none/file", "x").ok());
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_EQ(folder_names(dir / "folder"), std::vector<std::string>{"file"});
}

// A save that cannot be made answers why: the call that failed, errno and
// its text, and the path it failed on; the target's folder is left as it was.
TEST(AtomicFileWriter, AFailedTrySaveSaysWhy) {
  TempDir dir(zuv::testing::ETempDirAccess::shared);
  dir.write("file", "x");
  std::filesystem::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0555);
  struct Case {
    const char* name;
    std::string target;
    bool force_directories;
    bool unprivileged;  // as a user who may not write the folder
    const char* call;
    int error;
    std::string path;  // named in the reason
  };
  const Case cases[] = {
      {"read-only folder", dir / "locked/file", false, true, "open", EACCES, dir / "locked"},
      {"missing folder", dir / "none/file", false, false, "open", ENOENT, dir / "none"},
      {"folder over a file", dir / "file/x", false, false, "open", ENOTDIR, dir / "file"},
      {"folders made over a file", dir / "file/sub/x", true, false, "mkdir", ENOTDIR, dir / "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers 0 when the reason is right (a child cannot report more).
    const auto attempt = [&c] {
      const TResult saved = TAtomicFileWriter::try_save(c.target, "new", c.force_directories);
      if (saved.ok()) return 1;
      if (saved.error_code() != c.error) return 2;
      if (saved.reason() != os_error_message(c.call, c.error) + ": " + c.path) return 3;
      return 0;
    };
    if (!c.unprivileged) {
      const TResult saved = TAtomicFileWriter::try_save(c.target, "new", c.force_directories);
      EXPECT_EQ(saved.reason(), os_error_message(c.call, c.error) + ": " + c.path);
    }
    EXPECT_EQ(c.unprivileged ? zuv::testing::run_unprivileged(attempt) : attempt(), 0);
  }
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"file", "locked"}));
  EXPECT_TRUE(folder_names(dir / "locked").empty());
  EXPECT_EQ(dir.read("file"), "x");
}

TEST(AtomicFileWriter, AFailedWriteCannotBeCommitted) {
  TempDir dir;
  const std::string path = dir / "target";
  TAtomicFileWriter::save(path, "old");
  // Files may not grow beyond 10 bytes in the child: the write is short, then
  // fails with EFBIG.
  const int code = testing::run_with_file_size_limit(10, [&] {
    TAtomicFileWriter w(path);
    try {
      w.write(std::string(64, 'n'));
      return 1;
    } catch (const EOSError& e) {
      if (e.error_code() != EFBIG) return 2;
    }
    try {
      w.commit();
      return 3;
    } catch (const EOSError& e) {
      return e.error_code() == EFBIG ? 0 : 4;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(file_bytes(path), "old");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"target"});
}

TEST(AtomicFileWriter, ALinkKeepsPointingAtTheUpdatedFile) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  TAtomicFileWriter::save(dir / "real/data", "old");
  ASSERT_EQ(::symlink("real/data", (dir / "link").c_str()), 0);
  TAtomicFileWriter::save(dir / "link", "new");
  struct stat st{};
  ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(file_bytes(dir / "real/data"), "new");
  EXPECT_EQ(folder_names(dir / "real"), std::vector<std::string>{"data"});
}

TEST(AtomicFileWriter, AForeignLinkInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant links as another user";
  // The user's other file, in a folder of its own.
  TempDir home;
  const std::string credentials = home.write("credentials", "secret");
  ASSERT_EQ(::chmod(credentials.c_str(), 0600), 0);
  struct Case {
    const char* name;
    ETempDirAccess access;
    bool planted_by_other;  // else the user made the link
    bool saved;
  };
  const Case cases[] = {
      {"other's link, shared folder", ETempDirAccess::shared, true, false},
      {"other's link, sticky folder", ETempDirAccess::sticky, true, false},
      {"own link, shared folder", ETempDirAccess::shared, false, true},
      {"own link, sticky folder", ETempDirAccess::sticky, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testing::write_file(credentials, "secret"));
    TempDir shared(c.access);
    const std::string link = shared / "out.json";
    const auto plant = [&] { return ::symlink(credentials.c_str(), link.c_str()) == 0 ? 0 : 1; };
    ASSERT_EQ(c.planted_by_other ? testing::run_unprivileged(plant) : plant(), 0);
    EXPECT_EQ(TAtomicFileWriter::try_save(link, "new").ok(), c.saved);
    EXPECT_EQ(file_bytes(credentials), c.saved ? "new" : "secret");
    EXPECT_EQ(mode_of(credentials), 0600u);
    struct stat st{};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(folder_names(shared.path()), std::vector<std::string>{"out.json"});
    EXPECT_EQ(folder_names(home.path()), std::vector<std::string>{"credentials"});
  }
}

TEST(AtomicFileWriter, AChainOfLinksIsCheckedAtEveryStep) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant links as another user";
  TempDir home, shared(ETempDirAccess::sticky);
  const std::string credentials = home.write("credentials", "secret");
  // The user's own link leads to a name in the sticky folder, where another
  // user put a link to the credentials.
  ASSERT_EQ(testing::run_unprivileged([&] {
              return ::symlink(credentials.c_str(), (shared / "cache").c_str()) == 0 ? 0 : 1;
            }),
            0);
  ASSERT_EQ(::symlink((shared / "cache").c_str(), (home / "settings").c_str()), 0);
  try {
    TAtomicFileWriter::save(home / "settings", "new");
    ADD_FAILURE() << "the save went through the other user's link";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.error_code(), EACCES);
  }
  EXPECT_EQ(file_bytes(credentials), "secret");
}

TEST(AtomicFileWriter, DescriptorsAreCloseOnExec) {
  for (const TFileForm& form : kFileForms) {
    SCOPED_TRACE(form.name);
    const NamedFilesOnly scope(form.named);
    TempDir dir;
    TAtomicFileWriter w(dir / "f");
    // The writer's descriptors are those /proc shows in the folder: the
    // folder itself and the new file.
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path(), ec).string().rfind(dir.path(), 0) != 0) continue;
      const int fd = std::stoi(entry.path().filename().string());
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
      ++found;
    }
    EXPECT_EQ(found, 2);
  }
}

}  // namespace
}  // namespace zuv
