/*
 * Checks how details of a file are fetched as a chosen set of items and kept. TPathInformation
 * works with return values: init looks the asked items up, Available records which ones it holds,
 * and a failure leaves the system's error number in error_code. IFileInformations keeps what it
 * has loaded, fetches other items on first use and raises an exception when one cannot be had. The
 * tests change or delete the files between calls, so a kept value can be told from a fresh look.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/path_platform.h"
#include "core/files/path_types_info.h"
#include "core/files/path_utils.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using enum ENodeInfo;
using testing::TempDir;
using testing::write_file;

TEST(PathInformation, LinkWithoutFollowingGivesItsOwnAttributesAndResolvedTarget) {
  TempDir tmp;
  ASSERT_TRUE(TPath::ForceDirectories(tmp / "d/sub"));
  ASSERT_TRUE(write_file(tmp / "d/sub/f", "12345"));
  // The link's text is relative to the folder that holds the link: "d" plus "sub/./f" gives
  // "d/sub/f" once the "." is dropped.
  ASSERT_EQ(::symlink("sub/./f", (tmp / "d/link").c_str()), 0);

  TPathInformation info;
  ASSERT_TRUE(info.init(tmp / "d/link", {ninf_target, ninf_size}, false));
  EXPECT_EQ(info.Target, tmp / "d/sub/f");
  EXPECT_TRUE(info.Attributes.Has(TFileAttribute::faSymLink));
  // Attributes were not asked for, yet they come along with the other items.
  EXPECT_TRUE(info.Available.contains(ninf_attribs));
  EXPECT_EQ(info.Path, tmp / "d/link");
  EXPECT_EQ(info.Name, "");  // only asked items are filled

  // Following the link gives the size and attributes of the file behind it, 5 bytes for "12345",
  // while the name is still that of the path passed in.
  ASSERT_TRUE(info.init(tmp / "d/link", {ninf_size, ninf_attribs, ninf_name}, true));
  EXPECT_EQ(info.Size, 5u);
  EXPECT_TRUE(info.Attributes.Has(TFileAttribute::faNormal));
  EXPECT_EQ(info.Name, "link");

  // Not a link: the target stays missing, with the system's reason.
  TPathInformation plain;
  EXPECT_FALSE(plain.init(tmp / "d/sub/f", {ninf_target}, true));
  // EINVAL is the system's answer when the target of something other than a link is read.
  EXPECT_EQ(plain.error_code, EINVAL);
}

TEST(PathInformation, StatItemsAndFailures) {
  TempDir tmp;
  const std::string f = tmp / "f";
  ASSERT_TRUE(write_file(f, "hello"));
  struct stat st {};
  // An independent look at the same file, for the expected values below.
  ASSERT_EQ(::stat(f.c_str(), &st), 0);

  TPathInformation info;
  const ENodeInfos all{ninf_path,    ninf_name,    ninf_size,         ninf_attribs,        ninf_access,
                       ninf_fileid,  ninf_volumeid, ninf_allocsize,   ninf_nblink,         ninf_userid,
                       ninf_groupid, ninf_creationtime, ninf_lastaccesstime, ninf_lastwritetime, ninf_lastchangetime};
  ASSERT_TRUE(info.init(f, all, true));
  EXPECT_EQ(info.Size, 5u);
  // The inode number fills the low half of the 128-bit identifier; the high half stays zero.
  EXPECT_EQ(info.FileID.Q[0], st.st_ino);
  EXPECT_EQ(info.FileID.Q[1], 0u);
  EXPECT_EQ(info.VolumeID, st.st_dev);
  EXPECT_EQ(info.NbLinks, 1u);
  EXPECT_EQ(info.UserID, ::getuid());
  // The space taken on disk, in bytes (blocks of 512).
  EXPECT_EQ(info.AllocationSize, static_cast<uint64_t>(st.st_blocks) * 512u);
  // Both sides pass through the same conversion, so the times can be compared exactly.
  EXPECT_EQ(info.LastWriteTime, timespec_to_datetime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, true));
  EXPECT_GE(info.LastChangeTime, info.CreationTime);
  EXPECT_FALSE(info.init(f, {ninf_shortname}, true));  // there are no short names here

  TPathInformation missing;
  EXPECT_FALSE(missing.init(tmp / "missing", {ninf_size}, true));
  EXPECT_EQ(missing.error_code, ENOENT);
  // The path is recorded even though the lookup failed.
  EXPECT_EQ(missing.Path, tmp / "missing");

  // complete asks only for what is missing, about the known path.
  TPathInformation partial;
  ASSERT_TRUE(partial.init(f, {ninf_size}, true));
  // With f gone, a second look at it must fail, which tells kept values from fetched ones.
  ASSERT_EQ(::unlink(f.c_str()), 0);
  ASSERT_TRUE(write_file(tmp / "other", "x"));
  // The size is already held, so this succeeds without touching the disk, and it stays 5 rather
  // than the 1 byte of "other".
  EXPECT_TRUE(partial.complete(tmp / "other", {ninf_size}, true));
  EXPECT_EQ(partial.Size, 5u);
  // The creation time is still missing, so f is looked up again and ENOENT comes back. Had the
  // path passed in been used, the call would have succeeded, since "other" exists.
  EXPECT_FALSE(partial.complete(tmp / "other", {ninf_size, ninf_creationtime}, true));
  EXPECT_EQ(partial.error_code, ENOENT);
  partial.clear();
  EXPECT_TRUE(partial.Available.empty());
  EXPECT_EQ(partial.Path, "");
}

TEST(FileInformations, LoadedAtCreationAndOnDemand) {
  TempDir tmp;
  // The folder "sub" is never made, so the system could not open this spelling; the path must be
  // shortened as text first.
  const std::string f = tmp / "sub/../clip.mkv";
  ASSERT_TRUE(write_file(tmp / "clip.mkv", "1234567"));
  std::shared_ptr<IFileInformations> info = get_file_informations(f, false);
  EXPECT_EQ(info->Path(), tmp / "clip.mkv");
  EXPECT_EQ(info->Name(), "clip.mkv");
  // The size was loaded when the object was made: no second look. The same
  // look gave the times, so the write time is the one from before the cut.
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "clip.mkv").c_str(), &st), 0);
  // Cutting the file to 2 bytes changes its size and write time on disk, so the 7 and the old time
  // expected below can only be kept values.
  ASSERT_EQ(::truncate((tmp / "clip.mkv").c_str(), 2), 0);
  EXPECT_EQ(info->Size(), 7u);
  EXPECT_TRUE(info->Attributes().Has(TFileAttribute::faNormal));
  // Items that were not loaded yet are loaded on first use.
  EXPECT_GT(info->LastWriteTime(), 40000.0);
  EXPECT_EQ(info->UserID(), ::getuid());
  EXPECT_EQ(info->error_code(), 0);
  // The tolerance is one millisecond, written as a fraction of a day.
  EXPECT_NEAR(info->LastWriteTimeUtc(), timespec_to_datetime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, false),
              1.0 / 86400000);

  try {
    info->ShortName();
    FAIL() << "no exception";
  } catch (const EPathException& e) {
    // Only the first 15 characters are compared, since the rest depends on the path and the
    // system's reason.
    EXPECT_EQ(std::string(e.what()).substr(0, 15), "Can't get short");
  }

  // Making the object for a missing file raises nothing; the error number is kept, and the
  // exception comes when an item is asked for.
  std::shared_ptr<IFileInformations> gone = get_file_informations(tmp / "missing.mkv", true);
  EXPECT_EQ(gone->error_code(), ENOENT);
  try {
    gone->Size();
    FAIL() << "no exception";
  } catch (const EPathException& e) {
    EXPECT_STREQ(e.what(), ("Can't get size for \"" + tmp / "missing.mkv" + "\" (No such file or directory)").c_str());
    EXPECT_EQ(e.error_code(), ENOENT);
  }
}

}  // namespace
}  // namespace zuv
