// TFile: opening with share modes, streams, delete, rename and copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/files/atomic_file.h"
#include "core/files/iostream_classes.h"
#include "core/files/path_utils.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/fuse_folder.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

namespace zuv {
namespace {

using testing::ETempDirAccess;
using testing::Signal;
using testing::TChild;
using testing::TempDir;
using testing::file_bytes;
using testing::write_file;

constexpr EFileFlagSet kNoFlags{};

// The steady clock does not jump when the system time is set, so the measured wait can be trusted
// in a time limit.
int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A child process that opens `path` with `share` and holds it until told to
// let go (release, or the end of the holder).
class Holder {
public:
  // Returns only after the child has tried to open the file, so a test can count on the lock being
  // held from its next line on.
  Holder(const std::string& path, EFileShareMode share)
      : child_([&] {
          const uint64_t h = TFile::Open(path, EFileAccess::rw_access, share, EFileOpenMode::fom_open_existing,
                                         kNoFlags, 0);
          // Signals before the handle is checked. Otherwise a failed open would end the child and
          // leave the constructor waiting.
          opened_.notify();
          if (h == kInvalidFileHandle) return 1;
          release_.wait();
          return 0;
        }) {
    opened_.wait();
  }
  ~Holder() {
    // The child has to be told to let go before it is waited for, or the wait would not end. A
    // test may have called release already, so the signal can be given twice.
    release();
    child_.wait();
  }
  void release() { release_.notify(); }

private:
  // The signals are declared before the child because members are initialised in this order and
  // the child's function uses both.
  Signal opened_, release_;
  TChild child_;
};

TEST(FileOpen, ModesOutOfRangeRaise) {
  TempDir dir;
  const std::string f = dir / "f";
  // Takes plain integers so that values outside the enums can be passed.
  const auto open = [&](int access, int share, int mode) {
    return TFile::Open(f, static_cast<EFileAccess>(access), static_cast<EFileShareMode>(share),
                       static_cast<EFileOpenMode>(mode), kNoFlags, 0);
  };
  // Each row has one value out of range and zeros for the rest, so each of the three checks has to
  // work by itself.
  for (const auto& [access, share, mode] : {std::tuple{8, 0, 0}, std::tuple{0, 5, 0}, std::tuple{0, 0, 5}}) {
    try {
      open(access, share, mode);
      ADD_FAILURE() << access << share << mode;
    } catch (const EInvalidArgument& e) {
      EXPECT_STREQ(e.what(), "Access privileges, Sharing mode or open mode arguments are out of range.");
    }
  }
  // The arguments are refused before the file system is touched, so no file appears.
  EXPECT_FALSE(TPath::FileExists(f));
}

TEST(FileOpen, AccessAndOpenModes) {
  TempDir dir;
  const std::string f = dir / "f";
  struct Case {
    EFileAccess access;
    EFileOpenMode mode;
    bool exists_before;
    bool opens;
    // The access bits that the descriptor must report. The 3 used for no_access is a special Linux
    // mode that permits neither reading nor writing.
    int accmode;
    // What file_bytes returns afterwards; for a file that is not there it gives the text
    // <missing>.
    const char* content_after;
  };
  // The mode alone decides about the content: fom_create_always empties an existing file even for
  // read_access. The open and truncate modes that need an existing file must not create one.
  const Case cases[] = {
      {EFileAccess::read_access, EFileOpenMode::fom_open_existing, false, false, 0, "<missing>"},
      {EFileAccess::read_access, EFileOpenMode::fom_open_existing, true, true, O_RDONLY, "old"},
      {EFileAccess::write_access, EFileOpenMode::fom_open_always, false, true, O_WRONLY, ""},
      {EFileAccess::rw_access, EFileOpenMode::fom_open_always, true, true, O_RDWR, "old"},
      {EFileAccess::all_access, EFileOpenMode::fom_create_always, true, true, O_RDWR, ""},
      {EFileAccess::rw_access, EFileOpenMode::fom_create_new, false, true, O_RDWR, ""},
      {EFileAccess::rw_access, EFileOpenMode::fom_truncate_existing, true, true, O_RDWR, ""},
      {EFileAccess::rw_access, EFileOpenMode::fom_truncate_existing, false, false, 0, "<missing>"},
      {EFileAccess::read_access, EFileOpenMode::fom_create_always, true, true, O_RDONLY, ""},
      {EFileAccess::no_access, EFileOpenMode::fom_open_existing, true, true, 3, "old"},
  };
  for (const Case& c : cases) {
    ::unlink(f.c_str());
    if (c.exists_before) {
      ASSERT_TRUE(write_file(f, "old"));
    }
    std::string fq;
    const uint64_t h = TFile::Open(f, fq, c.access, EFileShareMode::share_allow_all, c.mode, kNoFlags, 0);
    // The position in the table, used to name the failing row.
    const int line = static_cast<int>(&c - cases);
    EXPECT_EQ(h != kInvalidFileHandle, c.opens) << line;
    // The full name is handed back for failed opens as well; here it equals the input, which is
    // already a full path.
    EXPECT_EQ(fq, f);
    if (h != kInvalidFileHandle) {
      const int fd = static_cast<int>(h);
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, c.accmode) << line;
      // Close-on-exec keeps the descriptor out of programs that this process starts later.
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << line;
      ::close(fd);
    } else {
      EXPECT_EQ(errno, ENOENT) << line;
    }
    EXPECT_EQ(file_bytes(f), c.content_after) << line;
  }
}

TEST(FileOpen, CreateNewOnAnExistingFileFailsAtOnce) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "f", "old"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TFile::Open(dir / "f", EFileAccess::rw_access, EFileShareMode::share_deny,
                        EFileOpenMode::fom_create_new, kNoFlags, 60000),
            kInvalidFileHandle);
  EXPECT_EQ(errno, EEXIST);
  // Half of the time-out: a slow machine still passes, an open that retries for the full time does
  // not.
  EXPECT_LT(elapsed_ms(start), 30000);  // not retried for its minute
  EXPECT_EQ(file_bytes(dir / "f"), "old");
}

TEST(FileOpen, ForceDirectoriesOnlyForWritersThatCreate) {
  TempDir dir;
  const EFileFlagSet force{EFileFlags::flag_force_directories};
  // The flag takes effect only together with write access and a mode that may create. This open
  // lacks the first and the next one the second; neither may leave even the outer folder behind.
  uint64_t h = TFile::Open(dir / "a/b/f", EFileAccess::read_access, EFileShareMode::share_allow_all,
                           EFileOpenMode::fom_open_always, force, 0);
  EXPECT_EQ(h, kInvalidFileHandle);
  EXPECT_FALSE(TPath::DirExists(dir / "a"));
  h = TFile::Open(dir / "a/b/f", EFileAccess::write_access, EFileShareMode::share_allow_all,
                  EFileOpenMode::fom_open_existing, force, 0);
  EXPECT_EQ(h, kInvalidFileHandle);
  EXPECT_FALSE(TPath::DirExists(dir / "a"));
  h = TFile::Open(dir / "a/b/f", EFileAccess::write_access, EFileShareMode::share_allow_all,
                  EFileOpenMode::fom_open_always, force, 0);
  ASSERT_NE(h, kInvalidFileHandle);
  ::close(static_cast<int>(h));
  EXPECT_TRUE(TPath::FileExists(dir / "a/b/f"));
}

TEST(FileOpen, ShareModesBetweenProcesses) {
  TempDir dir;
  const std::string f = dir / "f";
  using S = EFileShareMode;
  struct Case {
    S holder, second;
    bool second_opens;
  };
  // The first three pairs clash although two of them allow some sharing, since both sides open for
  // reading and writing. If either side uses share_allow_readwrite or share_allow_all, the second
  // open succeeds.
  const Case cases[] = {
      {S::share_allow_read, S::share_allow_read, false}, {S::share_deny, S::share_allow_write, false},
      {S::share_allow_write, S::share_deny, false},      {S::share_deny, S::share_allow_all, true},
      {S::share_allow_readwrite, S::share_deny, true},   {S::share_allow_all, S::share_allow_readwrite, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(f, "keep"));
    // Lives for one pass, so its child has let go of the file before the next pair is tried.
    Holder holder(f, c.holder);
    const uint64_t h = TFile::Open(f, EFileAccess::rw_access, c.second, EFileOpenMode::fom_open_existing, kNoFlags,
                                   100);
    // Saved at once, because the checks and the close below may change errno.
    const int e = errno;
    EXPECT_EQ(h != kInvalidFileHandle, c.second_opens) << static_cast<int>(c.holder) << "/" << static_cast<int>(c.second);
    if (h != kInvalidFileHandle)
      ::close(static_cast<int>(h));
    else
      EXPECT_EQ(e, EWOULDBLOCK);
  }
}

TEST(FileOpen, RefusedOpenerLeavesTheHoldersFileWhole) {
  TempDir dir;
  const std::string f = dir / "f";
  ASSERT_TRUE(write_file(f, "precious"));
  Holder holder(f, EFileShareMode::share_deny);
  // Both modes empty the file. Truncating before the lock is held would destroy the holder's data
  // even though the open fails.
  for (EFileOpenMode mode : {EFileOpenMode::fom_create_always, EFileOpenMode::fom_truncate_existing}) {
    EXPECT_EQ(TFile::Open(f, EFileAccess::rw_access, EFileShareMode::share_deny, mode, kNoFlags, 0),
              kInvalidFileHandle);
    EXPECT_EQ(file_bytes(f), "precious");
  }
  // This factory returns an object even when the open is refused, so callers have to ask opened()
  // and find the reason in last_error().
  auto stream = TZuvFileStream::CreateToWrite(f, false, true);
  EXPECT_FALSE(stream->opened());
  EXPECT_EQ(stream->last_error(), EWOULDBLOCK);
  EXPECT_EQ(file_bytes(f), "precious");
}

TEST(FileOpen, RetriesUntilTheHolderLetsGo) {
  TempDir dir;
  const std::string f = dir / "f";
  ASSERT_TRUE(write_file(f, "data"));
  Holder holder(f, EFileShareMode::share_deny);
  // The holder lets go once the opener waits to try again.
  const pid_t opener = testing::current_thread_id();
  std::thread releaser([&] {
    // Waiting until the opener's thread sleeps makes it likely that its first attempt was refused,
    // without a fixed delay. The thread id has to be taken before, in the opener's own thread.
    testing::eventually([&] { return testing::thread_blocked(opener); });
    holder.release();
  });
  const uint64_t h = TFile::Open(f, EFileAccess::rw_access, EFileShareMode::share_deny,
                                 EFileOpenMode::fom_create_always, kNoFlags, 20000);
  // Joined before the ASSERT: that returns from the test on failure, and destroying a thread that
  // is still joinable ends the program.
  releaser.join();
  ASSERT_NE(h, kInvalidFileHandle);
  EXPECT_EQ(file_bytes(f), "");  // emptied once it held the lock
  ::close(static_cast<int>(h));
}

TEST(FileOpen, ReparsePointIsNotFollowed) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "target", "t"));
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(TFile::Open(dir / "link", EFileAccess::read_access, EFileShareMode::share_allow_all,
                        EFileOpenMode::fom_open_existing, EFileFlagSet{EFileFlags::flag_open_reparse_point}, 0),
            kInvalidFileHandle);
  // ELOOP is the error Linux gives when a link is opened with the order not to follow it.
  EXPECT_EQ(errno, ELOOP);
  // The same flag does no harm on a plain file, also when combined with the caching and access
  // hints.
  const uint64_t h = TFile::Open(dir / "target", EFileAccess::read_access, EFileShareMode::share_allow_all,
                                 EFileOpenMode::fom_open_existing,
                                 EFileFlagSet{EFileFlags::flag_open_reparse_point, EFileFlags::flag_no_buffering,
                                              EFileFlags::flag_random_access, EFileFlags::flag_write_through},
                                 0);
  ASSERT_NE(h, kInvalidFileHandle);
  ::close(static_cast<int>(h));
}

TEST(FileStreams, ReadOnlyAndReadWriteOpeners) {
  TempDir dir;
  std::unique_ptr<TStream> s;
  EXPECT_FALSE(TFile::ROStream(dir / "missing", s, ESharePolicy::SHARE_ACCEPT_READERS, false));
  EXPECT_EQ(s, nullptr);
  // Puts in a stream that the next call must keep, to tell an early refusal from a failed open.
  s = std::make_unique<TMemoryStream>();
  EXPECT_FALSE(TFile::RWStream(dir / "x", s, static_cast<ESharePolicy>(3), false));
  EXPECT_NE(s, nullptr);  // a policy out of range leaves the stream alone

  for (bool buffered : {false, true}) {
    // The folders b and c do not exist yet, so the first read-write open also has to create them.
    const std::string f = dir / (buffered ? "b/c/buffered" : "b/c/plain");
    ASSERT_TRUE(TFile::RWStream(f, s, ESharePolicy::SHARE_WANT_EXCLUSIVITY, buffered));
    EXPECT_EQ(dynamic_cast<TZUVCachedFileStream*>(s.get()) != nullptr, buffered);
    s->WriteBuffer("hello", 5);
    // The stream wanted the file for itself, so it is closed before the next open. That also
    // brings buffered bytes to the file before its size is checked.
    s.reset();
    ASSERT_TRUE(TFile::RWStream(f, s, ESharePolicy::SHARE_ACCEPT_READERS, buffered));
    EXPECT_EQ(s->GetSize(), 5);  // the content stays
    s.reset();
    ASSERT_TRUE(TFile::ROStream(f, s, ESharePolicy::SHARE_ACCEPT_READERS, buffered));
    EXPECT_EQ(s->GetSize(), 5);
    char buf[5];
    s->ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    if (buffered) {
      EXPECT_EQ(static_cast<TZUVCachedFileStream&>(*s).Capacity(), 32678u);
    }
    s.reset();
  }
}

TEST(FileStreams, UnreadableFileGivesNoStream) {
  // The folder is open to everybody so that the unprivileged child can reach the file and fails on
  // the file's own mode.
  TempDir dir(ETempDirAccess::everybody);
  const std::string f = dir / "secret";
  ASSERT_TRUE(write_file(f, "x"));
  ASSERT_EQ(::chmod(f.c_str(), 0000), 0);
  // Root may read a file of mode 0000, so the check runs without privileges. Exit code 1 means
  // that the file was opened, 2 that the stream or errno was wrong.
  const int code = testing::run_unprivileged([&f] {
    std::unique_ptr<TStream> s;
    if (TFile::ROStream(f, s, ESharePolicy::SHARE_ACCEPT_WRITERS, false)) return 1;
    return s == nullptr && errno == EACCES ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
}

TEST(FileDelete, Results) {
  TempDir dir;
  // An empty name counts as nothing to delete and succeeds, while internal_delete reports it as
  // -1.
  EXPECT_TRUE(TFile::Delete("", 0));
  EXPECT_FALSE(TFile::Delete(dir / "missing", 0));
  // With a time-out a missing file counts as deleted; with a single attempt (0) it is a failure.
  EXPECT_TRUE(TFile::Delete(dir / "missing", 200));
  ASSERT_TRUE(write_file(dir / "f", "x"));
  EXPECT_TRUE(TFile::Delete(dir / "f", 0));
  EXPECT_FALSE(TPath::FileExists(dir / "f"));
  ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
  EXPECT_FALSE(TFile::Delete(dir / "d", 200));  // not a file: no retry
  EXPECT_EQ(TFile::internal_delete(""), -1);
  // The inner call returns the errno value itself.
  EXPECT_EQ(TFile::internal_delete(dir / "missing"), ENOENT);
}

TEST(FileDelete, RetriesWhileAccessIsRefused) {
  TempDir dir(ETempDirAccess::everybody);
  const std::string folder = dir / "locked";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(write_file(folder + "/f", "x"));
  if (::geteuid() == 0) {
    // As root the folder is given to the unprivileged user, because the child has to be its owner
    // to change the mode back later.
    ASSERT_EQ(::chown(folder.c_str(), testing::kNobody, testing::kNobody), 0);
  }
  // Removing a file needs write permission on its folder, not on the file, so the folder is what
  // gets locked.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const int code = testing::run_unprivileged([&folder] {
    const std::string f = folder + "/f";
    if (TFile::Delete(f, 0)) return 1;    // one attempt, refused
    if (TFile::Delete(f, 100)) return 2;  // refused until the time-out
    // Access comes back while the delete waits to try again.
    const pid_t deleter = testing::current_thread_id();
    std::thread opener([&folder, deleter] {
      // The permission returns only once the deleting thread sleeps between attempts, so the call
      // has to succeed through a retry.
      testing::eventually([&] { return testing::thread_blocked(deleter); });
      ::chmod(folder.c_str(), 0755);
    });
    const bool deleted = TFile::Delete(f, 20000);
    // The thread has to be joined on every way out from here, so the result is kept first and
    // returned afterwards.
    opener.join();
    return deleted && !TPath::FileExists(f) ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
}

TEST(FileRename, WithinAndAcrossFileSystems) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", "aaa"));
  EXPECT_TRUE(TFile::Rename(dir / "a", dir / "b").ok());
  EXPECT_EQ(file_bytes(dir / "b"), "aaa");
  EXPECT_FALSE(TPath::FileExists(dir / "a"));
  EXPECT_EQ(TFile::Rename_err(dir / "a", dir / "c"), ENOENT);

  // Onto itself, spelled another way: nothing changes.
  char saved[4096];
  // The working folder belongs to the whole process, so it is saved here and restored for the
  // tests that follow.
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_TRUE(TFile::Rename("b", dir / "./b").ok());
  EXPECT_TRUE(TFile::Rename("b", "b").ok());
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(file_bytes(dir / "b"), "aaa");

  // Another file system: copied beside the target, then the source removed.
  struct stat here {}, there {};
  ASSERT_EQ(::stat(dir.path().c_str(), &here), 0);
  // Different device numbers prove that a plain rename cannot work between the two folders. Where
  // they are equal, the rest would not test the copy.
  if (::stat("/dev/shm", &there) != 0 || there.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const std::string target = "/dev/shm/pellora-rename-" + std::to_string(::getpid());
  // The old target is longer than the new content, so bytes left over from it would show.
  ASSERT_TRUE(write_file(target, "older and longer"));
  ASSERT_EQ(::chmod((dir / "b").c_str(), 0640), 0);
  // The first entry is the access time, the second the modification time; only the second is
  // compared below.
  const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "b").c_str(), times, 0), 0);
  EXPECT_EQ(TFile::Rename_err(dir / "b", target), 0);
  EXPECT_EQ(file_bytes(target), "aaa");
  EXPECT_FALSE(TPath::FileExists(dir / "b"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions with the set-user, set-group and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  // The copy is made under a hidden name beside the target, and none of those names may be left.
  // The process id keeps parallel runs apart.
  for (const std::string& name : testing::folder_names("/dev/shm"))
    EXPECT_EQ(name.find(".pellora-rename-" + std::to_string(::getpid())), std::string::npos) << name;
  ::unlink(target.c_str());
}

// A move that fails says why: the call, errno and its text, and both paths;
// nothing moved.
TEST(FileRename, AFailedMoveSaysWhy) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", "aaa"));
  ASSERT_TRUE(write_file(dir / "taken", "kept"));
  struct Case {
    const char* name;
    bool no_replace;
    std::string from, to;
    const char* call;
    int error;
  };
  // The plain move reports the call rename and the careful one renameat2, so the text tells which
  // way was taken. The last row shows that a missing folder is reported as such and not as a taken
  // name.
  const Case cases[] = {
      {"into a missing folder", false, dir / "a", dir / "none/b", "rename", ENOENT},
      {"from a missing folder", false, dir / "none/a", dir / "b", "rename", ENOENT},
      {"into a file as folder", false, dir / "a", dir / "taken/b", "rename", ENOTDIR},
      {"onto a taken name", true, dir / "a", dir / "taken", "renameat2", EEXIST},
      {"into a missing folder, no replace", true, dir / "a", dir / "none/b", "renameat2", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TResult moved = c.no_replace ? TFile::RenameNoReplace(c.from, c.to) : TFile::Rename(c.from, c.to);
    EXPECT_FALSE(moved.ok());
    EXPECT_EQ(moved.error_code(), c.error);
    EXPECT_EQ(moved.reason(), os_error_message(c.call, c.error) + ": \"" + c.from + "\" -> \"" + c.to + "\"");
    // Repeats the same move through the variant that returns only the error number. The equal
    // result also shows that the first attempt left both paths as they were.
    EXPECT_EQ((c.no_replace ? TFile::RenameNoReplace_err : TFile::Rename_err)(c.from, c.to), c.error);
  }
  EXPECT_EQ(file_bytes(dir / "a"), "aaa");
  EXPECT_EQ(file_bytes(dir / "taken"), "kept");
}

TEST(FileRename, WithoutReplacing) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", "aaa"));
  ASSERT_TRUE(write_file(dir / "taken", "theirs"));
  EXPECT_EQ(TFile::RenameNoReplace_err(dir / "a", dir / "taken"), EEXIST);
  EXPECT_EQ(file_bytes(dir / "taken"), "theirs");
  EXPECT_EQ(file_bytes(dir / "a"), "aaa");
  EXPECT_EQ(TFile::RenameNoReplace_err(dir / "a", dir / "b"), 0);
  EXPECT_EQ(file_bytes(dir / "b"), "aaa");
  EXPECT_FALSE(TPath::FileExists(dir / "a"));
  EXPECT_EQ(TFile::RenameNoReplace_err(dir / "a", dir / "c"), ENOENT);

  struct stat here {}, there {};
  ASSERT_EQ(::stat(dir.path().c_str(), &here), 0);
  if (::stat("/dev/shm", &there) != 0 || there.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const std::string target = "/dev/shm/pellora-noreplace-" + std::to_string(::getpid());
  // Unlike Rename, this call does not fall back to copying: it returns EXDEV and leaves the source
  // in place.
  EXPECT_EQ(TFile::RenameNoReplace_err(dir / "b", target), EXDEV);
  EXPECT_TRUE(TPath::FileExists(dir / "b"));
  EXPECT_FALSE(TPath::FileExists(target));
}

// On a file system without rename flags and without hard links (FAT through
// FUSE, as sticks and cards are mounted): a free name takes the file itself,
// a taken name is never replaced, a name FAT cannot hold is said as such,
// and a failure leaves nothing at the new name.
TEST(FileRename, WithoutReplacingWhereNoLinkCanBeMade) {
  TempDir dir;
  testing::TFuseFolder stick(dir / "back", dir / "stick");
  // The mount may not be possible on the machine, so the test is skipped with the reason instead
  // of failing.
  if (!stick.mounted()) GTEST_SKIP() << stick.why();
  const std::string at = stick.path();
  ASSERT_TRUE(write_file(at + "/a", "aaa"));
  ASSERT_TRUE(write_file(at + "/taken", "theirs"));
  // Proves the precondition: if hard links worked here, the cases below would not reach the way
  // without links.
  ASSERT_NE(::link((at + "/a").c_str(), (at + "/b").c_str()), 0);
  ASSERT_EQ(errno, EPERM);
  struct Case {
    const char* name;
    std::string to;
    int error;
    std::string reason;
  };
  // The name with a colon gets a message of its own, which names the folder and the refused name;
  // the other two use the usual text with both paths.
  const Case cases[] = {
      {"a taken name", at + "/taken", EEXIST,
       os_error_message("renameat2", EEXIST) + ": \"" + at + "/a\" -> \"" + at + "/taken\""},
      {"a name FAT cannot hold", at + "/a:b", EINVAL,
       "The file system of the folder \"" + at + "\" cannot hold the name \"a:b\" (" +
           os_error_message("open", EINVAL) + ")"},
      {"a missing folder", at + "/none/b", ENOENT,
       os_error_message("renameat2", ENOENT) + ": \"" + at + "/a\" -> \"" + at + "/none/b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TResult moved = TFile::RenameNoReplace(at + "/a", c.to);
    EXPECT_FALSE(moved.ok());
    EXPECT_EQ(moved.error_code(), c.error);
    EXPECT_EQ(moved.reason(), c.reason);
    EXPECT_EQ(file_bytes(at + "/a"), "aaa");
    EXPECT_EQ(file_bytes(at + "/taken"), "theirs");
    // Looks into the folder behind the mount, where a helper file left by a failed move would be
    // seen.
    EXPECT_EQ(testing::folder_names(stick.backing()), (std::vector<std::string>{"a", "taken"}));
  }
  struct stat before {}, after {};
  ASSERT_EQ(::stat((at + "/a").c_str(), &before), 0);
  const TResult moved = TFile::RenameNoReplace(at + "/a", at + "/b");
  ASSERT_TRUE(moved.ok()) << moved.reason();
  ASSERT_EQ(::stat((at + "/b").c_str(), &after), 0);
  // The same inode number means that the file itself moved; a copy would have a new one.
  EXPECT_EQ(after.st_ino, before.st_ino);  // moved, not copied
  EXPECT_EQ(file_bytes(at + "/b"), "aaa");
  EXPECT_EQ(testing::folder_names(stick.backing()), (std::vector<std::string>{"b", "taken"}));
}

TEST(FileCopy, ContentTimesAndPermissions) {
  TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  // Three mebibytes, so the content is unlikely to pass in a single small block.
  std::string payload(3 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write_file(src, payload));
  // An unusual mode that a newly created file would not get by default, so finding it on the copy
  // shows that it was carried over.
  ASSERT_EQ(::chmod(src.c_str(), 0604), 0);
  const timespec times[2] = {{1000000000, 0}, {1100000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  ASSERT_TRUE(write_file(dst, "old"));
  EXPECT_TRUE(TFile::Copy(src, dst));
  EXPECT_EQ(file_bytes(dst), payload);
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  // The nanoseconds are compared too, since a copy through whole seconds would lose the 500.
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);

  // The set-user and set-group bits are not carried over to the copy.
  ASSERT_EQ(::chmod(src.c_str(), 06751), 0);
  EXPECT_TRUE(TFile::Copy(src, dst));
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  ASSERT_TRUE(write_file(dir / "empty", ""));
  EXPECT_TRUE(TFile::Copy(dir / "empty", dir / "empty2"));
  EXPECT_EQ(file_bytes(dir / "empty2"), "");
  // A file copied onto itself stays whole.
  EXPECT_TRUE(TFile::Copy(src, dir / "./src"));
  EXPECT_EQ(file_bytes(src), payload);
  // A copy that fails part-way leaves the old target.
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  // The source can be opened but not read as a file, so the failure comes after the start, and the
  // old target has to survive it.
  EXPECT_EQ(TFile::internal_copy(dir / "folder", dst), EISDIR);
  EXPECT_EQ(file_bytes(dst), payload);
  try {
    // A source that cannot be opened raises an exception, unlike internal_copy, which returns the
    // error number.
    TFile::Copy(dir / "missing", dst);
    ADD_FAILURE() << "a missing source raises";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.error_code(), ENOENT);
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + dir / "missing" + "\". No such file or directory");
  }
  // The complete list shows that neither the successful nor the failed copies left a working file
  // behind.
  EXPECT_EQ(testing::folder_names(dir.path()),
            (std::vector<std::string>{"dst", "empty", "empty2", "folder", "src"}));
}

// The file at `path` itself (not a link) holds `bytes`, with `mode` and the
// modification time `mtime`.
void expect_file(const std::string& path, std::string_view bytes, mode_t mode, time_t mtime) {
  EXPECT_EQ(file_bytes(path), bytes);
  struct stat st {};
  // Uses lstat, so a link at this path is described as a link and its mode does not pass for that
  // of the target.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode);
  EXPECT_EQ(st.st_mtim.tv_sec, mtime);
}

// The user's other file, in a folder of its own: mode 0600, an old time.
struct TOtherFile {
  // Declared before the path, whose initial value is built from it.
  TempDir home;
  std::string path = home / "credentials";

  // Sets content, mode and time anew for each round. The old time matters: a write or a copied
  // timestamp would change it even if the content stayed the same.
  void reset() const {
    ASSERT_TRUE(write_file(path, "secret"));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const timespec times[2] = {{900000000, 0}, {900000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // Untouched: the same content, mode and time.
  void expect_untouched() const { expect_file(path, "secret", 0600, 900000000); }
};

TEST(WholeFileWriters, ALinkPlantedByAnotherUserIsNeverWrittenThrough) {
  // Root could write through the link without a permission error, so an untouched file proves that
  // the writers themselves refuse.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant links as another user";
  const TOtherFile other;
  const std::string source = other.home.write("clip.mkv", "new content");
  ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::function<bool(const std::string& target)> write;
  };
  // The four writers are reduced to one result, true for written. Copy reports a refused target by
  // an exception, so that one type is turned into false and others still fail the test.
  const Case cases[] = {
      {"WriteTextFile", [](const std::string& t) { return TFile::WriteTextFile(t, "new content").ok(); }},
      {"WriteStream",
       [](const std::string& t) {
         TMemoryStream m(std::string_view("new content"));
         return TFile::WriteStream(t, m, true).ok();
       }},
      {"SaveToFile",
       [](const std::string& t) {
         TMemoryStream m(std::string_view("new content"));
         return m.SaveToFile(t).ok();
       }},
      {"Copy",
       [&](const std::string& t) {
         try {
           return TFile::Copy(source, t);
         } catch (const EFCreateError&) {
           return false;
         }
       }},
  };
  for (const ETempDirAccess access : {ETempDirAccess::shared, ETempDirAccess::sticky}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (access == ETempDirAccess::sticky ? " in a sticky folder" : ""));
      other.reset();
      // Each writer gets a new folder, so the link and any files left behind belong to this round.
      TempDir shared(access);
      const std::string target = shared / "out.mkv";
      // The link is made in a child without privileges, so it belongs to another user than the
      // writer.
      ASSERT_EQ(testing::run_unprivileged([&] { return ::symlink(other.path.c_str(), target.c_str()) == 0 ? 0 : 1; }),
                0);
      EXPECT_FALSE(c.write(target));
      other.expect_untouched();
      struct stat st {};
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      // The link has to be still there: the refusal must neither replace nor remove it.
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(testing::folder_names(shared.path()), std::vector<std::string>{"out.mkv"});
    }
  }
}

TEST(FileCopy, ASwapAfterTheCommitCannotRedirectModeOrTimes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const TOtherFile other;
  const std::string source = other.home.write("clip.mkv", "public");
  ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  // The hook is shared by the whole process and refers to local variables. The destructor clears
  // it even when an ASSERT leaves the test early.
  struct HookScope {
    ~HookScope() { TAtomicFileWriter::test_hooks().after_commit = nullptr; }
  } hook_scope;
  for (const ETempDirAccess access : {ETempDirAccess::shared, ETempDirAccess::sticky}) {
    const bool sticky = access == ETempDirAccess::sticky;
    SCOPED_TRACE(sticky ? "sticky folder" : "shared folder");
    other.reset();
    TempDir shared(access);
    const std::string target = shared / "clip.mkv";
    // Right after the copy took its name, another user puts a link to the
    // user's other file in its place.
    int swapped = -1;
    // Runs between the moment the copy has its final name and the end of Copy. Mode or times set
    // by name after this point would land on the file behind the planted link.
    TAtomicFileWriter::test_hooks().after_commit = [&](const std::string&) {
      swapped = testing::run_unprivileged([&] {
        const std::string planted = shared / ".swap";
        // The link is made under a spare name and then renamed over the copy, which replaces it in
        // one step. Exit code 2 means that the link could not be made, 1 that the rename was
        // refused.
        if (::symlink(other.path.c_str(), planted.c_str()) != 0) return 2;
        return ::rename(planted.c_str(), target.c_str()) == 0 ? 0 : 1;
      });
    };
    EXPECT_TRUE(TFile::Copy(source, target));
    TAtomicFileWriter::test_hooks().after_commit = nullptr;
    // Mode 0644 or the time 1000000000 on this file would mean that the copy's attributes followed
    // the link.
    other.expect_untouched();
    // In a sticky folder the swap is refused and the copy stays as made.
    EXPECT_EQ(swapped, sticky ? 1 : 0);
    if (sticky) expect_file(target, "public", 0644, 1000000000);
  }
}

TEST(FileOperations, AttributesSizesAndLinks) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "f", "12345"));
  TFileAttributes attr{TFileAttribute::faNormal};
  attributes_set_mode(attr, 0600);
  EXPECT_TRUE(TFile::SetAttributes(dir / "f", attr));
  EXPECT_EQ(attributes_mode_text(TPath::GetAttributes(dir / "f")), "600");
  EXPECT_FALSE(TFile::SetAttributes(dir.path(), attr));  // only regular files
  EXPECT_TRUE(TFile::Exists(dir / "f"));

  // A value that no file can have, so the 5 must have been written by the call.
  int64_t size = -7;
  EXPECT_TRUE(TFile::probe_size(dir / "f", size));
  EXPECT_EQ(size, 5);
  EXPECT_FALSE(TFile::probe_size(dir / "none", size));
  // The flag chooses the answer for a file that cannot be measured: 0 when true, -1 when false, so
  // only the second can be told from an empty file.
  EXPECT_EQ(TFile::probe_size(dir / "none", true), 0);
  EXPECT_EQ(TFile::probe_size(dir / "none", false), -1);

  // The target stays as written, relative to the link.
  EXPECT_TRUE(TFile::CreateSymLink(dir / "link", "f"));
  char target[64] = {};
  // readlink does not add a terminating zero. The array starts zeroed and one byte is held back,
  // so the text is terminated; the 1 is the length of "f".
  ASSERT_EQ(::readlink((dir / "link").c_str(), target, sizeof target - 1), 1);
  EXPECT_STREQ(target, "f");
  EXPECT_TRUE(TPath::FileExists(dir / "link"));
  // A name that is taken is refused, so the link made above keeps its target.
  EXPECT_FALSE(TFile::CreateSymLink(dir / "link", "g"));
}

}  // namespace
}  // namespace zuv
