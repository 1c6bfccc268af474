// The files of a source, held from the moment it is added: which links are
// followed, what a run's copy reads once another file took the name, what
// counts as a change, and when files let go (or of a restored task) are the
// same files again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.h"
#include "tessaro_app/v1/tessaro_source_files.h"

namespace pellora {
namespace {

void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

TMedia_source source_of(eMediaSourceType type, std::vector<std::string> paths, bool from_folder = false) {
  TMedia_source source;
  source.source_type = type;
  source.medias = std::move(paths);
  source.from_folder = from_folder;
  return source;
}

// A link the user named is followed; a file the program found itself may
// be reached through a link only when it lies in the folder it was found
// in (a DVD's files: in the DVD's folder).
TEST(SourceFiles, LinksAreFollowedWhereTheUserNamedThemOrWhereTheyStayInTheirFolder) {
  const zuv::testing::TempDir tmp;
  const std::string secret = tmp / "private/holiday.mkv";
  write(secret, "private");
  write(tmp / "private/VIDEO_TS/VTS_01_1.VOB", "private");
  const std::string folder = tmp / "shared";
  write(folder + "/cats.mkv", "cats");
  write(folder + "/film.001.ts", "one");
  write(folder + "/film.002.ts", "two");
  write(tmp / "dvd/VIDEO_TS/VTS_01_1.VOB", "vob");
  std::filesystem::create_directories(tmp / "linked_dvd");
  std::filesystem::create_directory_symlink(tmp / "private/VIDEO_TS", tmp / "linked_dvd/VIDEO_TS");
  std::filesystem::create_symlink(secret, folder + "/out.mkv");
  std::filesystem::create_symlink(folder + "/cats.mkv", folder + "/in.mkv");
  std::filesystem::create_symlink(secret, folder + "/film.003.ts");
  std::filesystem::create_symlink(secret, tmp / "dvd/VIDEO_TS/VTS_01_2.VOB");
  using K = eMediaSourceType;
  struct Case {
    const char* what;
    TMedia_source source;
    std::string refused;  // the file refused; empty when all are taken
  };
  const Case cases[] = {
      {"a link the user named", source_of(K::media_source_file, {folder + "/out.mkv"}), ""},
      {"a dropped folder's link out of it", source_of(K::media_source_file, {folder + "/out.mkv"}, true),
       folder + "/out.mkv"},
      {"a dropped folder's link within it", source_of(K::media_source_file, {folder + "/in.mkv"}, true), ""},
      {"parts in their folder", source_of(K::media_source_concat, {folder + "/film.001.ts", folder + "/film.002.ts"}),
       ""},
      {"a part that links out of the folder",
       source_of(K::media_source_concat, {folder + "/film.001.ts", folder + "/film.003.ts"}), folder + "/film.003.ts"},
      {"a VOB that links out of the DVD",
       source_of(K::media_source_dvd, {tmp / "dvd/VIDEO_TS/VTS_01_1.VOB", tmp / "dvd/VIDEO_TS/VTS_01_2.VOB"}),
       tmp / "dvd/VIDEO_TS/VTS_01_2.VOB"},
      {"a DVD whose VIDEO_TS links out of it",
       source_of(K::media_source_dvd, {tmp / "linked_dvd/VIDEO_TS/VTS_01_1.VOB"}),
       tmp / "linked_dvd/VIDEO_TS/VTS_01_1.VOB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSourceFiles files;
    std::vector<std::string> errors;
    EXPECT_EQ(files.open(c.source, errors), c.refused.empty());
    if (c.refused.empty()) {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(files.identities().size(), c.source.medias.size());
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(c.refused + " leads out of the folder ", 0), 0u) << errors[0];
    EXPECT_FALSE(files.copies().ok());
  }
}

// A run's copy reads the file that was added, also once another file (or a
// link to one) took its name; what changed since a snapshot is told by its
// path, the name's new file as much as a file written in place.
TEST(SourceFiles, ARunReadsTheFileThatWasAddedAndChangesAreSeen) {
  const zuv::testing::TempDir tmp;
  const std::string path = tmp / "film.mkv";
  const std::string other = tmp / "other.mkv";
  write(path, "added");
  write(other, "another file");
  TSourceFiles files;
  std::vector<std::string> errors;
  ASSERT_TRUE(files.open(source_of(eMediaSourceType::media_source_file, {path}), errors));
  const TSourceSnapshot added = files.snapshot();
  EXPECT_EQ(files.changed_since(added), "");

  std::filesystem::remove(path);
  std::filesystem::create_symlink(other, path);
  auto copies = files.copies();
  ASSERT_TRUE(copies.ok()) << copies.reason();
  ASSERT_EQ(copies.value().size(), 1u);
  EXPECT_GE(copies.value()[0].get(), 3);
  EXPECT_EQ(read_all(copies.value()[0].get()), "added");
  EXPECT_EQ(files.changed_since(added), path);

  // Written in place: the same file, grown.
  const std::string kept = tmp / "kept.mkv";
  write(kept, "recording");
  TSourceFiles growing;
  ASSERT_TRUE(growing.open(source_of(eMediaSourceType::media_source_file, {kept}), errors));
  const TSourceSnapshot before = growing.snapshot();
  std::ofstream(kept, std::ios::binary | std::ios::app) << " goes on";
  EXPECT_EQ(growing.changed_since(before), kept);

  files.close();
  EXPECT_FALSE(files.copies().ok());
}

// What the file at `path` is as a source's file.
TSourceFileIdentity identity_of(const std::string& path) {
  TSourceFiles files;
  std::vector<std::string> errors;
  if (!files.open(source_of(eMediaSourceType::media_source_file, {path}), errors)) return {};
  return files.identities().front();
}

// Files let go while the task does not need them are opened again at its
// next run, and taken only when they are still the files added; while let
// go, nothing of them is open.
TEST(SourceFiles, FilesLetGoAreOpenedAgainOnlyWhenTheyAreTheFilesAdded) {
  const zuv::testing::TempDir tmp;
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;  // while let go
    const char* reason;                                    // after the path; none: taken again
  };
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, nullptr},
      {"replaced",
       [](const std::string& path) {
         write(path + ".new", "added");
         std::filesystem::rename(path + ".new", path);
       },
       " was replaced since it was added: add it again"},
      {"written since", [](const std::string& path) { std::ofstream(path, std::ios::app) << " and more"; },
       " was changed since it was added: add it again"},
      {"gone", [](const std::string& path) { std::filesystem::remove(path); },
       " cannot be opened: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tmp / (std::string(c.what) + ".mkv");
    write(path, "added");
    TSourceFiles files;
    std::vector<std::string> errors;
    ASSERT_TRUE(files.open(source_of(eMediaSourceType::media_source_file, {path}), errors));
    EXPECT_EQ(files.held(), std::vector<std::string>{path});
    const std::vector<TSourceFileIdentity> added = files.identities();
    ASSERT_TRUE(files.let_go());
    EXPECT_FALSE(files.let_go());
    EXPECT_TRUE(files.held().empty());
    EXPECT_EQ(files.identities(), added);
    c.change(path);
    bool opened = false;
    auto copies = files.copies(&opened);
    if (!c.reason) {
      ASSERT_TRUE(copies.ok()) << copies.reason();
      EXPECT_TRUE(opened);
      EXPECT_EQ(read_all(copies.value()[0].get()), "added");
      EXPECT_EQ(files.held(), std::vector<std::string>{path});
      // Held again: the next run's copies open nothing.
      EXPECT_TRUE(files.copies(&opened).ok());
      EXPECT_FALSE(opened);
      continue;
    }
    ASSERT_FALSE(copies.ok());
    EXPECT_EQ(copies.reason(), path + c.reason);
    EXPECT_TRUE(files.held().empty());
  }
}

// A file system mounted again (a stick taken out and put back) may give its
// files another device number: a recorded device that is mounted no more
// counts as the one the file lies on now, when the rest of the identity is
// the file's; a device still mounted is another file system.
TEST(SourceFiles, AFileOnADeviceMountedAgainIsTheSameWhenAllElseIsTheSame) {
  const zuv::testing::TempDir tmp;
  const std::string path = tmp / "film.mkv";
  write(path, "added");
  const TSourceFileIdentity now = identity_of(path);
  struct stat proc {};
  ASSERT_EQ(::stat("/proc", &proc), 0);
  const int64_t mounted_elsewhere = static_cast<int64_t>(proc.st_dev);
  ASSERT_NE(mounted_elsewhere, now.device);
  // A number no file system of this machine has.
  const int64_t unmounted = static_cast<int64_t>(makedev(4000, 999999));
  const auto with = [&](int64_t device, int64_t inode, int64_t size) {
    TSourceFileIdentity identity = now;
    identity.device = device;
    identity.inode = inode;
    identity.size = size;
    return identity;
  };
  struct Case {
    const char* what;
    TSourceFileIdentity recorded;
    const char* reason;  // after the path; none: taken
  };
  const Case cases[] = {
      {"as recorded", now, nullptr},
      {"its device mounted again under another number", with(unmounted, now.inode, now.size), nullptr},
      {"on another device still mounted", with(mounted_elsewhere, now.inode, now.size),
       " was replaced since it was added: add it again"},
      {"another inode of a device mounted again", with(unmounted, now.inode + 1, now.size),
       " was replaced since it was added: add it again"},
      {"a device mounted again, the file written since", with(unmounted, now.inode, now.size + 1),
       " was changed since it was added: add it again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSourceFiles files;
    files.restore(source_of(eMediaSourceType::media_source_file, {path}), {c.recorded});
    auto copies = files.copies();
    if (!c.reason) {
      ASSERT_TRUE(copies.ok()) << copies.reason();
      EXPECT_EQ(read_all(copies.value()[0].get()), "added");
      EXPECT_EQ(files.identities(), std::vector<TSourceFileIdentity>{now});
      continue;
    }
    ASSERT_FALSE(copies.ok());
    EXPECT_EQ(copies.reason(), path + c.reason);
  }
}

}  // namespace
}  // namespace pellora
