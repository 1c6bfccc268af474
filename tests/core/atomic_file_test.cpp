/*
 * Checks the atomic file writer against a real temporary folder: content gathers in a temporary
 * file beside the target and takes over the target's name at the commit. Most tests save a first
 * version, act on the writer, then compare the target's bytes and the exact folder listing, so a
 * leftover temporary file fails them too. Failures are provoked with real system errors, and the
 * file size limit is tried in a child process.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::file_bytes;
using testing::folder_names;
using testing::TempDir;

mode_t mode_of(const std::string& path) {
  // Zeroed first, so a path that cannot be read gives mode 0 and fails the comparisons.
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(AtomicFileWriter, CommitReplacesTheTargetInOneStep) {
  TempDir dir;
  const std::string path = dir / "settings.json";
  TAtomicFileWriter::save(path, "a long first version");
  // A second name for the old file still sees it whole after the save: the new
  // content went to a new file that took over the name.
  ASSERT_EQ(::link(path.c_str(), (dir / "old").c_str()), 0);

  TAtomicFileWriter writer(path);
  writer.write("new ");
  writer.write(std::string(100000, 'x'));
  // Until the commit, readers see the old content.
  EXPECT_EQ(file_bytes(path), "a long first version");
  // rfind with position 0 matches only at the start, so 0 means the path begins with this prefix.
  // The temporary file lies in the target's own folder, which keeps the rename within one file
  // system.
  EXPECT_EQ(writer.temp_path().rfind(dir.path() + "/.settings.json.", 0), 0u);
  writer.commit();
  EXPECT_FALSE(writer.is_open());
  EXPECT_EQ(file_bytes(path), "new " + std::string(100000, 'x'));
  EXPECT_EQ(file_bytes(dir / "old"), "a long first version");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"old", "settings.json"}));
}

TEST(AtomicFileWriter, ModeOfANewFileOrOfTheReplacedOne) {
  TempDir dir;
  // The umask belongs to the whole process, so it is put back right after the save. A new file
  // gets 0666 without the bits of 027, which is 0640.
  const mode_t saved_umask = ::umask(027);
  TAtomicFileWriter::save(dir / "new", "x");
  ::umask(saved_umask);
  EXPECT_EQ(mode_of(dir / "new"), 0640u);

  TAtomicFileWriter::save(dir / "private", "x");
  // The save that follows creates a new file, so 0600 can survive only if the writer copies the
  // mode of the file it replaces.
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

TEST(AtomicFileWriter, WithoutCommitNothingChanges) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> body;
  };
  // Each body gets a target that holds "old" and leaves its writer uncommitted in a different way.
  const std::vector<Case> cases = {
      {"destructor", [](const std::string& p) { TAtomicFileWriter w(p); w.write("new"); }},
      {"abort", [](const std::string& p) {
         TAtomicFileWriter w(p);
         w.write("new");
         w.abort();
         // The second call shows that aborting twice does no harm.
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
         // `other` is destroyed first, then the emptied `w`; neither destructor may touch the
         // target or leave the temporary file behind.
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
  // Lays out what the cases need: a regular file where a folder is expected (ENOTDIR) and a folder
  // where the commit wants to put a file (EISDIR).
  ASSERT_TRUE(TAtomicFileWriter::try_save(dir / "folder/file", "x", /*force_directories=*/true));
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
  // The same missing folder that raises in the constructor comes back as false from try_save.
  EXPECT_FALSE(TAtomicFileWriter::try_save(dir / "none/file", "x"));
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_EQ(folder_names(dir / "folder"), std::vector<std::string>{"file"});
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
      // The commit must raise the write's own error again; renaming the 10 bytes that fitted would
      // replace good content with a cut-off file.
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
  // lstat looks at the link itself. Had the save renamed over the link's name, a regular file
  // would be here and "real/data" would still hold "old".
  ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(file_bytes(dir / "real/data"), "new");
  EXPECT_EQ(folder_names(dir / "real"), std::vector<std::string>{"data"});
}

TEST(AtomicFileWriter, DescriptorIsCloseOnExec) {
  TempDir dir;
  TAtomicFileWriter w(dir / "f");
  // The temporary file's descriptor is the one /proc shows for its path.
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error code overload gives an empty path for an entry that cannot be read, so such an
    // entry is passed over instead of raising.
    if (std::filesystem::read_symlink(entry.path(), ec).string() != w.temp_path()) continue;
    // An entry's name under /proc/self/fd is the descriptor's number.
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    found = true;
  }
  // Without this the test would pass when no entry matched and the flag was never looked at.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zuv
