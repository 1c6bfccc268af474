// Attributes, existence tests, access rights and time conversions.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using A = TFileAttribute;
using testing::TempDir;

// A hidden name is a leading dot followed by something other than a dot: ".git" counts, while
// "..git", "." and ".." don't. 0x41ED is 040755, a folder with rwxr-xr-x, so platform_set must
// yield the folder bit plus seven of the nine permission bits.
TEST(FileAttributes, ModeMapping) {
  TFileAttributes a;
  a.platform_set(0x41ED, ".git");
  EXPECT_EQ(a, (TFileAttributes{A::faDirectory, A::faHidden, A::faOwnerRead, A::faOwnerWrite, A::faOwnerExecute,
                                A::faGroupRead, A::faGroupExecute, A::faOthersRead, A::faOthersExecute}));
  for (const char* name : {"..git", ".", "..", "git"}) {
    a.platform_set(0x41ED, name);
    EXPECT_FALSE(a.Has(A::faHidden)) << name;
  }
  struct Case {
    uint32_t mode;
    TFileAttribute type;
  };
  // The top octal digits carry the type, and 0644 or 0777 below them the permissions. 0160000 and
  // 0 match no type in this mapping and both read as unknown, so the original type digits are lost
  // and the mode can't be rebuilt from the set.
  const Case types[] = {{0010644, A::faNamedPipe}, {0020644, A::faCharacterDevice}, {0060644, A::faBlockDevice},
                        {0100644, A::faNormal},    {0120777, A::faSymLink},         {0140755, A::faSocket},
                        {0160644, A::faUnknown},   {0000644, A::faUnknown}};
  for (const Case& c : types) {
    a.platform_set(c.mode);
    EXPECT_TRUE(a.Has(c.type)) << std::oct << c.mode;
    // Writing the set back gives the mode, except for the types read as unknown.
    if (c.type != A::faUnknown) {
      EXPECT_EQ(a.platform_get(), c.mode) << std::oct << c.mode;
    }
  }
  // 0106755 splits into 0100000 for a regular file, 06000 for set-user-ID and set-group-ID, and
  // 0755. The sticky bit would be 01000 and must stay clear.
  a.platform_set(0106755);
  EXPECT_TRUE(a.Has(A::faUserIDExecution) && a.Has(A::faGroupIDExecution) && !a.Has(A::faStickyBit));
  EXPECT_EQ(a.platform_get(), 0106755u);
  // With both the folder and the link bit set, the folder type wins on writing: 0x4000 plus 0x100
  // for the owner's read right. A mode holds one type, so the link bit is dropped.
  EXPECT_EQ((TFileAttributes{A::faDirectory, A::faSymLink, A::faOwnerRead}).platform_get(), 0x4100u);
  EXPECT_EQ((TFileAttributes{A::faWhiteout}).platform_get(), 0160000u);
}

TEST(FileAttributes, SpecialTypesReplaceTheKind) {
  TFileAttributes a{A::faNormal, A::faOwnerRead};
  // Setting a special type clears the kind that was there and keeps the permissions. It doesn't
  // work the other way: faNormal set afterwards joins the socket, until the block device clears
  // them both.
  a.Set(A::faSocket, true);
  EXPECT_EQ(a, (TFileAttributes{A::faSocket, A::faOwnerRead}));
  a.Set(A::faNormal, true);
  EXPECT_TRUE(a.Has(A::faSocket) && a.Has(A::faNormal));
  a.Set(A::faBlockDevice, true);
  EXPECT_EQ(a, (TFileAttributes{A::faBlockDevice, A::faOwnerRead}));
  // Clearing a special type doesn't bring faNormal back, so the set is left with permissions and
  // no kind at all.
  a.Set(A::faBlockDevice, false);
  EXPECT_EQ(a, (TFileAttributes{A::faOwnerRead}));
}

TEST(FileAttributes, Texts) {
  EXPECT_EQ(attributes_mode_text({}), "000");
  TFileAttributes all;
  attributes_set_mode(all, 0777);
  EXPECT_EQ(attributes_mode_text(all), "777");
  EXPECT_EQ(attributes_to_mode(all), 0777u);
  attributes_set_mode(all, 0640);
  EXPECT_EQ(attributes_mode_text(all), "640");
  // "pure" marks a folder that isn't also a link; the next case, with the link bit, shows
  // "symlink" in its place.
  EXPECT_EQ(attributes_to_string(TFileAttributes{A::faDirectory, A::faHidden}), "directory,pure,hidden,000");
  EXPECT_EQ(attributes_to_string(TFileAttributes{A::faDirectory, A::faSymLink}), "directory,symlink,000");
  EXPECT_EQ(attributes_to_string(TFileAttributes{A::faUnknown}), "invalid,000");

  TempDir dir;
  const std::string file = dir / "f";
  ASSERT_TRUE(testing::write_file(file, "x"));
  // The mode is set explicitly because the umask of the test run could otherwise change the
  // expected "644".
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(attributes_to_string(TPath::GetAttributes(file)), "file,normal,644");
  EXPECT_TRUE(attributes_is_file(TPath::GetAttributes(file)));
  EXPECT_TRUE(attributes_is_real_directory(TPath::GetAttributes(dir.path())));
}

TEST(FileAttributes, ExistenceTests) {
  TempDir dir;
  const std::string file = dir / "file", folder = dir / "folder";
  ASSERT_TRUE(testing::write_file(file, "x"));
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(file.c_str(), (dir / "to_file").c_str()), 0);
  ASSERT_EQ(::symlink(folder.c_str(), (dir / "to_folder").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir / "sock";
  // addr was zeroed and the copy stops one byte early, so sun_path stays terminated.
  std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
  // bind creates the socket's entry in the file system, which is what the cases look up; nothing
  // has to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    bool follow;
    bool path_exists, file_exists, dir_exists;
  };
  // PathExists accepts only files and folders, so a socket and a device give false although their
  // entries exist. With follow off, a link is judged as itself, neither file nor folder, and gives
  // false in all three tests. An empty or blank path is simply absent.
  const Case cases[] = {
      {file, true, true, true, false},
      {folder, true, true, false, true},
      {dir / "to_file", true, true, true, false},
      {dir / "to_file", false, false, false, false},
      {dir / "to_folder", true, true, false, true},
      {dir / "to_folder", false, false, false, false},
      {dir / "dangling", true, false, false, false},
      {sock_path, true, false, false, false},
      {"/dev/null", true, false, false, false},
      {dir / "missing", true, false, false, false},
      {"", true, false, false, false},
      {"  ", true, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TPath::PathExists(c.path, c.follow), c.path_exists) << c.path << " " << c.follow;
    EXPECT_EQ(TPath::FileExists(c.path, c.follow), c.file_exists) << c.path << " " << c.follow;
    EXPECT_EQ(TPath::DirExists(c.path, c.follow), c.dir_exists) << c.path << " " << c.follow;
  }
  EXPECT_TRUE(TPath::GetAttributes(dir / "to_file", false).Has(A::faSymLink));
  EXPECT_TRUE(TPath::GetAttributes(sock_path).Has(A::faSocket));
  EXPECT_TRUE(TPath::GetAttributes("/dev/null").Has(A::faCharacterDevice));
  ::close(sock);

  TFileAttributes mode;
  mode.Set(A::faNormal, true);
  // attributes_set_mode fills in the permissions, 0600 giving read and write to the owner, beside
  // the faNormal set before it.
  attributes_set_mode(mode, 0600);
  EXPECT_TRUE(TPath::SetAttributes(file, mode));
  EXPECT_EQ(attributes_mode_text(TPath::GetAttributes(file)), "600");
  EXPECT_FALSE(TPath::SetAttributes(dir / "missing", mode));
}

TEST(FileAttributes, ForceDirectoriesAndSizes) {
  TempDir dir;
  EXPECT_TRUE(TPath::ForceDirectories(dir / "x/y/z/"));
  EXPECT_TRUE(TPath::DirExists(dir / "x/y/z"));
  // Only the part before the last "/" is made as folders; the file name itself is left uncreated.
  EXPECT_TRUE(TPath::ForceFilePath(dir / "p/q/file.txt"));
  EXPECT_TRUE(TPath::DirExists(dir / "p/q"));
  EXPECT_FALSE(TPath::FileExists(dir / "p/q/file.txt"));
  // A new folder directly below the root is refused, and a bare name without any folder part as
  // well.
  EXPECT_FALSE(TPath::ForceDirectories("/pellora-not-under-the-root"));
  EXPECT_FALSE(TPath::ForceDirectories("bare"));
  ASSERT_TRUE(testing::write_file(dir / "f", "12345"));
  EXPECT_FALSE(TPath::ForceDirectories(dir / "f/sub"));  // a file is in the way
  EXPECT_EQ(TPath::GetFileSize(dir / "f"), 5);
  // A missing file gives the same 0 as an empty one, so the size can't serve as an existence test.
  EXPECT_EQ(TPath::GetFileSize(dir / "none"), 0);
  EXPECT_EQ(TPath::GetFileSize(""), 0);
}

TEST(AccessRights, OfTheCallingUser) {
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  // The result is one rwx digit from 0 to 7. Root reads and writes regardless of the mode but
  // executes only if some execute bit is set: 0644 gives 6, while 0001 gives 7 although the
  // owner's digit is 0.
  if (::geteuid() == 0) {
    EXPECT_EQ(user_access_rights(st), 6);
    st.st_mode = S_IFREG | 0744;
    EXPECT_EQ(user_access_rights(st), 7);
    st.st_mode = S_IFREG | 0001;
    EXPECT_EQ(user_access_rights(st), 7);
  }
  // The owner, group and other cases, as a user without privileges.
  const int code = testing::run_unprivileged([] {
    struct stat st {};
    st.st_mode = S_IFREG | 0640;
    st.st_uid = ::geteuid();
    st.st_gid = ::getgid() + 1;
    if (user_access_rights(st) != 6) return 1;
    st.st_uid = ::geteuid() + 1;
    st.st_gid = ::getgid();
    if (user_access_rights(st) != 4) return 2;
    st.st_gid = ::getgid() + 1;
    if (user_access_rights(st) != 0) return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);

  TempDir dir;
  ASSERT_TRUE(testing::write_file(dir / "f", ""));
  struct stat out {};
  EXPECT_GT(path_access_rights(dir / "f", out), 0);
  EXPECT_EQ(out.st_size, 0);
  // 0 stands for a missing path as well as for no rights.
  EXPECT_EQ(path_access_rights(dir / "missing", out), 0);
}

TEST(TimeConversions, Utc) {
  // A date-time counts days from 1899-12-30, so the Unix epoch is day 25569 and a second is
  // 1/86400 of a day. Day 73051 is 47482 days later, and 47482 * 86400 = 4102444800.
  EXPECT_DOUBLE_EQ(unix_time_to_datetime(0, false), 25569.0);
  EXPECT_DOUBLE_EQ(timespec_to_datetime(0, 500000000, false), 25569.0 + 0.5 / 86400.0);
  EXPECT_EQ(datetime_to_unix_time(false, 25569.0), 0);
  // Years beyond 2038 and before 1970.
  EXPECT_EQ(datetime_to_unix_time(false, 73051.0), 4102444800);  // 2100-01-01
  EXPECT_DOUBLE_EQ(unix_time_to_datetime(4102444800, false), 73051.0);
  EXPECT_EQ(datetime_to_unix_time(false, 25568.0), -86400);  // 1969-12-31
  // An out-of-range date gives 0, which is also the valid result for the epoch itself.
  EXPECT_EQ(datetime_to_unix_time(false, 3000000.0), 0);  // after the year 9999
  timespec ts{};
  // The whole seconds are returned and the fraction goes to ts. Near day 25569 a double moves in
  // steps of about 0.3 microseconds, so getting exactly 250000000 needs rounding coarser than a
  // nanosecond.
  EXPECT_EQ(datetime_to_timespec(ts, false, 25569.0 + (3600.0 + 0.25) / 86400.0), 3600);
  EXPECT_EQ(ts.tv_nsec, 250000000);
  // Whole seconds round-trip, before and after the epoch, on a leap day and
  // before 1899-12-30 (a negative date-time).
  for (int64_t t : {int64_t{1}, int64_t{951782400}, int64_t{1700000000}, int64_t{-1000000000}, int64_t{-3772520090}})
    EXPECT_EQ(datetime_to_unix_time(false, unix_time_to_datetime(t, false)), t) << t;
}

TEST(TimeConversions, LocalTimeHonoursSummerTime) {
  const char* saved = std::getenv("TZ");
  // The value is copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved_tz = saved ? saved : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // 2024-07-01 12:00 in Berlin is summer time (UTC+2), 2024-01-15 12:00 winter time (UTC+1).
  const TDateTime summer = 45474.5, winter = 45306.5;
  // Noon in Berlin is 10:00 UTC in July and 11:00 UTC in January. The offset must therefore come
  // from the date being converted, not from the season in which the test runs.
  EXPECT_EQ(datetime_to_unix_time(true, summer), 1719828000);
  EXPECT_EQ(datetime_to_unix_time(true, winter), 1705316400);
  EXPECT_DOUBLE_EQ(unix_time_to_datetime(1719828000, true), summer);
  // Here the old pointer is only compared with null, to tell an unset TZ from an empty one; the
  // text comes from the copy.
  if (saved)
    ::setenv("TZ", saved_tz.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace zuv
