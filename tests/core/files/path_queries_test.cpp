/*
 * Checks the questions TPath answers about real files and volumes: access rights, link targets,
 * times, space and file system traits. Each test builds its own temporary folder, mostly with
 * direct system calls, and compares the answers with known values or with what stat, statx and
 * statvfs report. Parsing of the mount table and the traits by type name run on fixed text
 * instead. Where the machine lacks a feature, such as birth times or a fusefat mount, the test is
 * skipped. The current folder is shared by the whole process, so the test that changes it puts it
 * back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/platform/fs_info.h"
#include "support/child_process.h"
#include "support/fuse_folder.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using enum EAccessCheckResult;
using testing::TempDir;
using testing::write_file;

// One millisecond as a fraction of a day, the unit of TDateTime. Comparing within half of it
// demands the right millisecond.
constexpr double kMs = 1.0 / 86400000.0;

TEST(PathQueries, CheckAccessTellsTypeAndRights) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "file", "x"));
  // The mode is set explicitly because the umask decides what a new file starts with.
  ASSERT_EQ(::chmod((tmp / "file").c_str(), 0644), 0);
  ASSERT_TRUE(write_file(tmp / "tool", "x"));
  ASSERT_EQ(::chmod((tmp / "tool").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = tmp / "sock";
  // sun_path is a fixed array, so a long temporary folder would not fit. Being strictly shorter
  // also leaves room for the final zero, which the zeroed addr already holds.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    EAccessCheckResults expected;
  };
  // The type must be compared as a whole: a socket's type bits (0140000) contain those of a
  // regular file (0100000) and of a folder (0040000), so testing single bits would report both.
  // /dev/null counts as a file although it is a device. A missing path gives the empty set, a path
  // over the length limit a result of its own.
  const Case cases[] = {
      {tmp.path(), {access_check_directory, access_check_read, access_check_write, access_check_execute}},
      {tmp / "file", {access_check_file, access_check_read, access_check_write}},
      {tmp / "tool", {access_check_file, access_check_read, access_check_write, access_check_execute}},
      // Neither file nor folder, whatever bits their types share.
      {sock_path, {access_check_read, access_check_write, access_check_execute}},
      {tmp / "fifo", {access_check_read, access_check_write}},
      {"/dev/null", {access_check_file, access_check_read, access_check_write}},
      {tmp / "missing", {}},
      {"/" + std::string(5000, 'a'), {access_check_path_too_long}},
  };
  for (const Case& c : cases) {
    // Shortened because the last path has 5001 characters.
    SCOPED_TRACE(c.path.substr(0, 80));
    EXPECT_EQ(TPath::CheckAccess(c.path).bits, c.expected.bits);
  }
  ::close(sock);
}

TEST(PathQueries, AccessWithoutPrivileges) {
  // Under root the check runs as uid 65534, to whom the files belong to
  // another user; otherwise the files are the caller's own. The modes give
  // the owner and everybody else the same rights, so both views agree.
  TempDir tmp(testing::ETempDirAccess::everybody);
  const std::string secret = tmp / "secret";
  const std::string readable = tmp / "readable";
  // Both files are written before their modes change, since neither mode lets an ordinary owner
  // write.
  ASSERT_TRUE(write_file(secret, "x"));
  ASSERT_TRUE(write_file(readable, "x"));
  ASSERT_EQ(::chmod(secret.c_str(), 0000), 0);
  ASSERT_EQ(::chmod(readable.c_str(), 0404), 0);
  // The type is known even without any right to the file: looking at an entry needs only access to
  // its folder.
  const EAccessCheckResults secret_view{access_check_file};
  const EAccessCheckResults readable_view{access_check_file, access_check_read};
  // The checks answer with numbers, so rc tells which one failed: 1 and 2 are the rights of the
  // two files, 3 and 4 their readability.
  const int rc = testing::run_unprivileged([&] {
    if (TPath::CheckAccess(secret).bits != secret_view.bits) return 1;
    if (TPath::CheckAccess(readable).bits != readable_view.bits) return 2;
    if (TPath::FileIsReadable(secret)) return 3;
    if (!TPath::FileIsReadable(readable)) return 4;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(PathQueries, FileIsReadable) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "f", "x"));
  // Opening a pipe for reading normally waits for a writer, so a plain open in FileIsReadable
  // would hang here.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(TPath::FileIsReadable(tmp / "f"));
  EXPECT_TRUE(TPath::FileIsReadable(tmp / "fifo"));  // returns at once without a writer
  EXPECT_FALSE(TPath::FileIsReadable(tmp / "missing"));
  EXPECT_FALSE(TPath::FileIsReadable(""));
  // With true as second argument VolExists raises instead of answering, even for a folder that
  // exists.
  EXPECT_THROW(TPath::VolExists(tmp.path(), true), EAssertionFailed);
}

// Eight threads build the same chain of six folders. A thread that finds a level just made by
// another must take that as success, not as an error. Every round uses a new name (r0, r1 and so
// on), because once the chain exists there is nothing left to race for.
TEST(PathQueries, ForceDirectoriesWhileOthersCreateTheSameFolders) {
  TempDir tmp;
  for (int round = 0; round < 20; ++round) {
    const std::string deep = tmp / ("r" + std::to_string(round) + "/a/b/c/d/e");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        if (!TPath::ForceDirectories(deep)) ++failures;
      });
    // The threads use deep and failures by reference, so they must end before the count is read
    // and the round's variables go away.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << deep;
    EXPECT_TRUE(TPath::DirExists(deep));
  }
}

TEST(PathQueries, LinkTargets) {
  TempDir tmp;
  ASSERT_TRUE(TPath::ForceDirectories(tmp / "d/sub"));
  ASSERT_TRUE(write_file(tmp / "d/sub/f", "x"));
  ASSERT_EQ(::symlink("sub/f", (tmp / "d/rel").c_str()), 0);
  ASSERT_EQ(::symlink("../d/./sub/f", (tmp / "d/up").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "d/sub/f").c_str(), (tmp / "d/abs").c_str()), 0);
  ASSERT_EQ(::symlink("rel", (tmp / "d/chain").c_str()), 0);
  struct Case {
    std::string path, symlink_target, target;
  };
  // GetSymlinkTarget gives the link's text as stored, and "" for anything that is not a link.
  // GetTarget resolves that text against the link's folder: for "up", "d" plus "../d/./sub/f"
  // becomes "d/sub/f". For a plain file it gives the path itself.
  const Case cases[] = {
      {tmp / "d/rel", "sub/f", tmp / "d/sub/f"},
      {tmp / "d/up", "../d/./sub/f", tmp / "d/sub/f"},
      {tmp / "d/abs", tmp / "d/sub/f", tmp / "d/sub/f"},
      {tmp / "d/chain", "rel", tmp / "d/rel"},  // one level only
      {tmp / "d/sub/f", "", tmp / "d/sub/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TPath::GetSymlinkTarget(c.path), c.symlink_target);
    EXPECT_EQ(TPath::GetTarget(c.path), c.target);
  }
}

TEST(PathQueries, TimesAreReadAndAccessAndModificationTimesSet) {
  TempDir tmp;
  const std::string f = tmp / "f";
  ASSERT_TRUE(write_file(f, "x"));
  ASSERT_EQ(::symlink("f", (tmp / "link").c_str()), 0);

  // The fractions are times of day: .25 is 06:00 and .5 is noon, here with 123 ms added.
  const TDateTime access = 45000.25, write = 45100.5 + 123 * kMs;  // 2023, with milliseconds
  for (bool local : {false, true}) {
    SCOPED_TRACE(local);
    // The times are set through the link but read from f below, so this fails to match unless the
    // link is followed. A null pointer leaves that time alone.
    ASSERT_TRUE(TPath::SetDateTimeInfo(tmp / "link", nullptr, &access, &write, nullptr, local, true));
    TDateTime c = -1, a = -1, w = -1, ch = -1;
    ASSERT_TRUE(TPath::GetDateTimeInfo(f, c, a, w, ch, local, true));
    EXPECT_NEAR(a, access, kMs / 2);
    EXPECT_NEAR(w, write, kMs / 2);
    EXPECT_NEAR(TPath::LastWriteTime(f, local), write, kMs / 2);
    EXPECT_NEAR(TPath::LastAccessTime(f, local), access, kMs / 2);
    EXPECT_GT(c, 40000.0);
    EXPECT_GT(ch, 40000.0);
  }
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // Near 45100 a double moves in steps of about 0.6 microseconds, so an exact 123000000 means the
  // value was rounded to whole milliseconds on its way to the file.
  EXPECT_EQ(st.st_mtim.tv_nsec, 123000000);

  // The creation time (or the status-change time) alone cannot be set.
  const TDateTime other = 40000.0;
  EXPECT_FALSE(TPath::SetDateTimeInfo(f, &other, nullptr, nullptr, &other, true, true));
  EXPECT_FALSE(TPath::SetDate(f, other));
  // The refused calls must not have touched the write time.
  EXPECT_NEAR(TPath::LastWriteTime(f, true), write, kMs / 2);
  // A call that names no time at all is refused as well.
  EXPECT_FALSE(TPath::SetDateTimeInfo(f, nullptr, nullptr, nullptr, nullptr, true, true));

  // Missing entries.
  TDateTime untouched = 7;
  // One variable serves as all four outputs, so a single check shows that none of them was
  // written.
  EXPECT_FALSE(TPath::GetDateTimeInfo(tmp / "missing", untouched, untouched, untouched, untouched, true, true));
  EXPECT_EQ(untouched, 7);
  // The getters that return a time have no error result; 0 stands for failure.
  EXPECT_EQ(TPath::GetDate(tmp / "missing"), 0);
  EXPECT_EQ(TPath::CreationTime(tmp / "missing"), 0);
  EXPECT_FALSE(TPath::SetDateTimeInfo(tmp / "missing", nullptr, &access, nullptr, nullptr, true, true));

  // A relative name that is missing here is not looked for along the search
  // path. (Its namesake's own time is given, so a wrong hit changes little.)
  const std::string sh = TPath::Combine(Tknown_folder::KF_SEARCH_PATH, "sh", true);
  ASSERT_FALSE(sh.empty());
  const TDateTime sh_time = TPath::LastWriteTime(sh, true);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // This folder holds no "sh", so the call below can only succeed by wrongly finding the program
  // on the search path.
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  EXPECT_FALSE(TPath::SetDateTimeInfo("sh", nullptr, nullptr, &sh_time, nullptr, true, true));
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(PathQueries, CreationTimeIsTheBirthTime) {
  TempDir tmp;
  const std::string f = tmp / "f";
  ASSERT_TRUE(write_file(f, "x"));
  struct statx sx {};
  ASSERT_EQ(::statx(AT_FDCWD, f.c_str(), 0, STATX_BTIME, &sx), 0);
  // stx_mask tells which of the asked fields the file system really filled in.
  if (!(sx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "the file system of " << tmp.path() << " keeps no birth time";
  int64_t s = 0, ns = 0;
  ASSERT_TRUE(platform::entry_creation_time(f.c_str(), true, s, ns));
  const TDateTime born = timespec_to_datetime(s, ns, true);
  // Moving the modification time into the past leaves the creation time.
  const TDateTime long_ago = 36526.0;
  // The new write time lies before the file's creation, so a creation time derived from the other
  // times would be pulled back with it.
  ASSERT_TRUE(TPath::SetDateTimeInfo(f, nullptr, nullptr, &long_ago, nullptr, true, true));
  // Both values come from the same seconds and nanoseconds through the same conversion, so they
  // can be compared exactly.
  EXPECT_EQ(TPath::GetDate(f), born);
  EXPECT_GT(TPath::CreationTime(f), long_ago + 1);
}

TEST(PathQueries, TimesThroughDescriptorsAndRecords) {
  TempDir tmp;
  const std::string src = tmp / "src", dst = tmp / "dst";
  ASSERT_TRUE(write_file(src, "s"));
  ASSERT_TRUE(write_file(dst, "d"));
  const TDateTime when = 44000.75;
  // No open descriptor has this number, so the call must fail without an exception.
  EXPECT_FALSE(TPath::SetDateTimeInfo(uint64_t{0xFFFFFFFF}, nullptr, &when, &when, nullptr, true));
  // Read access is enough, because setting times depends on owning the file, not on how it was
  // opened.
  const int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The cast to uint64_t selects the overload that takes a descriptor.
  EXPECT_TRUE(TPath::SetDateTimeInfo(static_cast<uint64_t>(fd), nullptr, &when, &when, nullptr, false));
  ::close(fd);
  EXPECT_NEAR(TPath::LastWriteTime(src, false), when, kMs / 2);

  // A source's times copied to another file through its record.
  TPathInformation info;
  ASSERT_TRUE(TPath::GetInfos(src, info,
                                {ENodeInfo::ninf_creationtime, ENodeInfo::ninf_lastaccesstime,
                                 ENodeInfo::ninf_lastwritetime},
                                true));
  // The record's path decides which file receives the times, so changing it turns src's record
  // into an order for dst.
  info.Path = dst;
  // The creation time in the record cannot be set, but the other two can, and that is enough for
  // success.
  EXPECT_TRUE(TPath::SetDateTimeInfo(info));
  EXPECT_NEAR(TPath::LastWriteTime(dst, false), when, kMs / 2);
  const int dfd = ::open(dst.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dfd, 0);
  // Available decides which times are applied. The excluded fields still hold their values but no
  // longer count.
  info.Available.exclude(ENodeInfo::ninf_lastaccesstime);
  info.Available.exclude(ENodeInfo::ninf_lastwritetime);
  EXPECT_FALSE(TPath::SetDateTimeInfo(static_cast<uint64_t>(dfd), info));  // only the creation time left
  ::close(dfd);
}

TEST(PathQueries, VolumeStatisticsOfTheNearestExistingFolder) {
  TempDir tmp;
  struct statvfs vs {};
  ASSERT_EQ(::statvfs(tmp.path().c_str(), &vs), 0);
  // f_blocks counts units of f_frsize, which may differ from f_bsize.
  const int64_t size = static_cast<int64_t>(vs.f_blocks * vs.f_frsize);
  int64_t got_size = 0, got_free = 0;
  // None of the four names below tmp exists, so the query climbs until it reaches tmp itself.
  ASSERT_TRUE(TPath::GetVolumeStats(tmp / "not/yet/made/file.mkv", got_size, got_free));
  EXPECT_EQ(got_size, size);
  // The space an unprivileged user may take, even for root's own folders.
  EXPECT_LE(got_free, static_cast<int64_t>(vs.f_bfree * vs.f_frsize));
  // Other programs may write between the two looks at the volume, so the free space may differ by
  // up to 64 MiB.
  EXPECT_NEAR(static_cast<double>(got_free), static_cast<double>(vs.f_bavail * vs.f_frsize), 64.0 * 1024 * 1024);
  EXPECT_EQ(TPath::GetVolumeSize(tmp.path()), size);
  EXPECT_GE(TPath::GetVolumeFree(tmp.path()), 0);
  // A missing path takes its number from the nearest existing folder too, cut to the low 32 bits
  // of f_fsid.
  EXPECT_EQ(TPath::GetVolumeSerialNumber(tmp / "missing"), static_cast<uint32_t>(vs.f_fsid));

  ASSERT_EQ(::statvfs("/", &vs), 0);
  int64_t root_size = 0, root_free = 0;
  // An empty path stands for the root folder.
  ASSERT_TRUE(TPath::GetVolumeStats("", root_size, root_free));
  EXPECT_EQ(root_size, static_cast<int64_t>(vs.f_blocks * vs.f_frsize));
  EXPECT_NEAR(static_cast<double>(root_free), static_cast<double>(vs.f_bavail * vs.f_frsize), 64.0 * 1024 * 1024);
}

TEST(PathQueries, FileSystemAttributes) {
  TempDir tmp;
  using enum TFileSystemAttribute;
  const TFileSystemAttributes here = TPath::GetFsAttributes(tmp.path());
  EXPECT_TRUE(here.contains(fsCaseSensitive));
  EXPECT_TRUE(here.contains(fsSymLink));
  // Exactly one of the two must be set: a file system is either local or on the network.
  EXPECT_NE(here.contains(fsLocal), here.contains(fsNetwork));
  // Unlike the volume statistics, attributes are not taken from a parent folder: a missing path
  // gives the empty set.
  EXPECT_TRUE(TPath::GetFsAttributes(tmp / "missing").empty());
  EXPECT_TRUE(TPath::GetFsAttributes(std::string_view()).empty());

  struct Case {
    TPathCharset charset;
    TFileSystemAttributes expected;
  };
  // This overload answers from the character set alone, without looking at a disk.
  const Case cases[] = {{TPathCharset::pcsFileSystem, {}},
                        {TPathCharset::pcsDOS, {fsLocal}},
                        {TPathCharset::pcsISO9960_1, {fsRemovable}},
                        {TPathCharset::pcsISO9960_2, {fsRemovable}},
                        {TPathCharset::pcsJOLIET, {fsCasePreserving, fsRemovable}}};
  for (const Case& c : cases) EXPECT_EQ(TPath::GetFsAttributes(c.charset).bits, c.expected.bits);

  struct TypeCase {
    const char* type;
    bool sensitive, preserving, symlinks, network;
  };
  // Ignoring case and keeping it are separate traits: vfat ignores it in comparisons but stores
  // names as written, msdos does neither. "fuse.sshfs" must count as a network type in spite of
  // its "fuse." prefix.
  const TypeCase types[] = {{"ext4", true, true, true, false},   {"vfat", false, true, false, false},
                            {"msdos", false, false, false, false}, {"nfs4", true, true, true, true},
                            {"cifs", false, true, false, true},   {"fuse.sshfs", true, true, true, true}};
  for (const TypeCase& t : types) {
    SCOPED_TRACE(t.type);
    const platform::TFsTypeTraits traits = platform::fs_type_traits(t.type);
    EXPECT_EQ(traits.case_sensitive, t.sensitive);
    EXPECT_EQ(traits.case_preserving, t.preserving);
    EXPECT_EQ(traits.symlinks, t.symlinks);
    EXPECT_EQ(traits.network, t.network);
  }
}

// The largest file a folder's file system holds, by its type in the mount
// table: FAT's 4 GiB less one byte, also where fusefat mounts it through
// FUSE ("fuse.fusefat"); no limit known on other file systems. A missing
// folder is its nearest existing folder's.
TEST(PathQueries, LargestFileOfAFoldersFileSystem) {
  TempDir tmp;
  // Declared after tmp, so both mounts are destroyed before the folder they lie in.
  testing::TFuseFolder fat(tmp / "fat_back", tmp / "fat", "fusefat");
  if (!fat.mounted()) GTEST_SKIP() << fat.why();
  // A FUSE folder without the FAT type, to show that the limit comes from the type and not from
  // FUSE.
  testing::TFuseFolder other(tmp / "other_back", tmp / "other");
  ASSERT_TRUE(other.mounted()) << other.why();
  struct Case {
    std::string path;
    int64_t largest;
  };
  // 4294967295 is 4 * 1024 * 1024 * 1024 - 1.
  const Case cases[] = {
      {fat.path(), 4294967295},
      {fat.path() + "/missing/deeper", 4294967295},
      {other.path(), 0},
      {tmp.path(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TPath::GetLargestFileSize(c.path), c.largest) << c.path;
}

TEST(VolumeNames, MountTableAndLabels) {
  // The layout of /proc/self/mountinfo. The number of optional fields before the lone "-" varies
  // (none, "shared:1", or "master:2 unbindable"), so the type and the source must be found from
  // that dash and not by counting from the start. Blanks in a path are written as the octal \040.
  const std::string table =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "28 1 253:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "30 28 8:17 / /media/my\\040stick rw - vfat /dev/sdb1 rw,fmask=0022\n"
      "31 30 8:33 / /media/my\\040stick/inner rw master:2 unbindable - ext4 /dev/sdc1 rw\n"
      "broken line\n"
      "32 28 0:40 / /srv\n";
  const std::vector<platform::TMountEntry> entries = platform::parse_mountinfo(table);
  // Two of the six lines are no entries, the broken one and the last, which stops before the dash;
  // they are dropped and the others keep their order.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].mount_point, "/media/my stick");
  EXPECT_EQ(entries[3].fs_type, "ext4");
  EXPECT_EQ(entries[3].source, "/dev/sdc1");
  EXPECT_EQ(entries[1].major, 253u);

  struct Case {
    const char* folder;
    const char* source;
  };
  // The deepest mount point that holds the folder wins, so "inner/x" is on sdc1 and not on sdb1.
  // Only whole names count: "/media/my sticker" merely begins like "/media/my stick" and belongs
  // to "/".
  const Case cases[] = {{"/media/my stick/films", "/dev/sdb1"},
                        {"/media/my stick", "/dev/sdb1"},
                        {"/media/my stick/inner/x", "/dev/sdc1"},
                        {"/media/my sticker", "/dev/vda"},
                        {"/", "/dev/vda"},
                        {"/proc/self", "proc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    platform::TMountEntry e;
    ASSERT_TRUE(platform::mount_of(entries, c.folder, e));
    EXPECT_EQ(e.source, c.source);
  }

  // Labels are the names of links to the device, with udev's escapes.
  TempDir tmp;
  // Plain files take the place of device nodes, since only the names and the links to them matter
  // here.
  ASSERT_TRUE(write_file(tmp / "sdb1", ""));
  ASSERT_TRUE(write_file(tmp / "sdc1", ""));
  ASSERT_TRUE(TPath::ForceDirectories(tmp / "by-label"));
  // The target is relative to by-label, so "../sdb1" is the file just made in tmp. In the link's
  // own name "\x20" stands for a blank.
  ASSERT_EQ(::symlink("../sdb1", (tmp / "by-label/My\\x20Films").c_str()), 0);
  ASSERT_EQ(::symlink("../sdc1", (tmp / "by-label/DATA").c_str()), 0);
  EXPECT_EQ(platform::label_of_device(tmp / "sdb1", tmp / "by-label"), "My Films");
  EXPECT_EQ(platform::label_of_device(tmp / "sdc1", tmp / "by-label"), "DATA");
  // A path that no link points to has no label, and a missing label folder below gives "" as well,
  // not an error.
  EXPECT_EQ(platform::label_of_device(tmp / "by-label", tmp / "by-label"), "");
  EXPECT_EQ(platform::label_of_device(tmp / "sdb1", tmp / "none"), "");
  // This machine's own volume: a label when the device has one, else nothing.
  EXPECT_NO_THROW(TPath::GetVolumeName(tmp.path()));
}

}  // namespace
}  // namespace zuv
