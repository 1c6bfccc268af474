// The files of a source, held from the moment it is added: which links are
// followed, what a run's copy reads once another file took the name, what
// counts as a change, and when files let go (or of a restored task) are the
// same files again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "core/platform/errors.h"
#include "support/child_process.h"
#include "support/eventually.h"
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

// `path` rewritten in place to the same size, its times set back as they
// were, until its change time shows it (the clock of file times ticks
// coarsely).
void rewrite_as_it_was(const std::string& path, const std::string& bytes) {
  struct stat was {};
  ASSERT_EQ(::stat(path.c_str(), &was), 0);
  ASSERT_TRUE(zuv::testing::eventually([&] {
    std::ofstream(path, std::ios::binary | std::ios::in) << bytes;
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    struct stat now {};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 && ::stat(path.c_str(), &now) == 0 &&
           now.st_size == was.st_size && (now.st_ctim.tv_sec != was.st_ctim.tv_sec ||
                                          now.st_ctim.tv_nsec != was.st_ctim.tv_nsec);
  }));
}

// A file rewritten to the same size with its modification time set back is
// not the file that was added: its change time tells, to the check at the
// end of a run as to a task restored from its records.
TEST(SourceFiles, ARewriteWithItsTimeSetBackIsAChange) {
  const zuv::testing::TempDir tmp;
  const std::string path = tmp / "film.mkv";
  write(path, "recorded");
  const TMedia_source source = source_of(eMediaSourceType::media_source_file, {path});
  TSourceFiles files;
  std::vector<std::string> errors;
  ASSERT_TRUE(files.open(source, errors));
  const TSourceSnapshot added = files.snapshot();
  const std::vector<TSourceFileIdentity> recorded = files.identities();
  rewrite_as_it_was(path, "reworded");
  EXPECT_EQ(files.changed_since(added), path);
  TSourceFiles restored;
  restored.restore(source, recorded);
  const auto copies = restored.copies();
  ASSERT_FALSE(copies.ok());
  EXPECT_EQ(copies.reason(), path + " was changed since it was added: add it again");
}

// A file of the user's that has more names than the one found is taken
// from a folder only when no other user may have made that name there.
TEST(SourceFiles, AFileOfTheUsersWithMoreNamesIsNotTakenFromAFolderOthersMayWrite) {
  const zuv::testing::TempDir tmp;
  struct Case {
    const char* what;
    mode_t mode;         // of the folder the name lies in
    bool other_owner;    // the folder is the other user's (uid 65534)
    bool linked;         // the file has a second name
    bool named_by_user;  // the user named the file rather than the program finding it
    bool taken;
  };
  const Case cases[] = {
      {"a second name in a folder anybody may write", 0777, false, true, false, false},
      {"a second name in a sticky folder anybody may write", 01777, false, true, false, false},
      {"a second name in another user's folder", 0755, true, true, false, false},
      {"a second name in the user's own folder", 0755, false, true, false, true},
      {"a single name in a folder anybody may write", 0777, false, false, false, true},
      {"a second name the user named", 0777, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_owner && ::geteuid() != 0) {
      std::printf("skipped: only root can give a folder to another user (uid 65534) here\n");
      continue;
    }
    const std::string folder = tmp / c.what;
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/film.mkv";
    // The user's private file, of one name or two.
    const std::string secret = tmp / ("private/" + std::string(c.what));
    write(secret, "private");
    if (c.linked) ASSERT_EQ(::link(secret.c_str(), path.c_str()), 0);
    else write(path, "film");
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(folder.c_str(), zuv::testing::kNobody, zuv::testing::kNobody), 0);
    }
    TSourceFiles files;
    std::vector<std::string> errors;
    EXPECT_EQ(files.open(source_of(eMediaSourceType::media_source_file, {path}, !c.named_by_user), errors), c.taken);
    if (c.taken) continue;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], path + " is one of 2 names of a file of yours in a folder another user may write in: it is "
                                "not taken from there");
  }
}

// A Blu-ray is its folder, held, with the stream files that were there
// when it was added: a run gets the folder itself, and a stream replaced,
// written, added or led out of the disc since is a reason not to run.
TEST(SourceFiles, ABlurayIsTheFolderAddedWithTheStreamsItHeldThen) {
  const zuv::testing::TempDir tmp;
  const std::string secret = tmp / "private/holiday.m2ts";
  write(secret, "private");
  // A disc with two streams.
  const auto disc = [&](const std::string& name) {
    const std::string root = tmp / name;
    write(root + "/BDMV/index.bdmv", "index");
    write(root + "/BDMV/MovieObject.bdmv", "objects");
    write(root + "/BDMV/STREAM/00001.m2ts", "first");
    write(root + "/BDMV/STREAM/00002.m2ts", "second");
    return root;
  };
  const auto bluray = [](const std::string& root) { return source_of(eMediaSourceType::media_source_bluray, {root}); };
  {
    const std::string root = disc("kept");
    TSourceFiles files;
    std::vector<std::string> errors;
    ASSERT_TRUE(files.open(bluray(root), errors));
    EXPECT_EQ(files.identities().size(), 3u);
    const TSourceSnapshot added = files.snapshot();
    // The folder's name taken by another folder: the run reads the one added.
    std::filesystem::rename(root, root + ".moved");
    disc("kept");
    write(root + "/BDMV/STREAM/00001.m2ts", "other");
    auto copies = files.copies();
    ASSERT_TRUE(copies.ok()) << copies.reason();
    ASSERT_EQ(copies.value().size(), 1u);
    const int stream =
        ::open((descriptor_name(copies.value()[0].get()) + "/BDMV/STREAM/00001.m2ts").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stream, 0);
    EXPECT_EQ(read_all(stream), "first");
    ::close(stream);
    EXPECT_EQ(files.changed_since(added), root);
  }
  struct Case {
    const char* what;
    std::function<void(const std::string& streams)> change;
    std::string stream;  // the stream named
    std::string reason;  // after its path
  };
  const Case cases[] = {
      {"a stream replaced",
       [](const std::string& streams) {
         write(streams + "/new", "second");
         std::filesystem::rename(streams + "/new", streams + "/00002.m2ts");
       },
       "00002.m2ts", " was replaced since it was added: add it again"},
      {"a stream written", [](const std::string& streams) { rewrite_as_it_was(streams + "/00001.m2ts", "FIRST"); },
       "00001.m2ts", " was changed since it was added: add it again"},
      {"a stream more", [](const std::string& streams) { write(streams + "/00003.m2ts", "third"); }, "00003.m2ts",
       " was replaced since it was added: add it again"},
      {"a stream that now leads out of the disc",
       [&](const std::string& streams) {
         std::filesystem::remove(streams + "/00002.m2ts");
         std::filesystem::create_symlink(secret, streams + "/00002.m2ts");
       },
       "00002.m2ts", " leads out of the folder "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = disc(c.what);
    TSourceFiles files;
    std::vector<std::string> errors;
    ASSERT_TRUE(files.open(bluray(root), errors));
    const TSourceSnapshot added = files.snapshot();
    const std::vector<TSourceFileIdentity> recorded = files.identities();
    c.change(root + "/BDMV/STREAM");
    const std::string stream = root + "/BDMV/STREAM/" + c.stream;
    const auto copies = files.copies();
    ASSERT_FALSE(copies.ok());
    EXPECT_EQ(copies.reason().rfind(stream + c.reason, 0), 0u) << copies.reason();
    if (c.stream != "00003.m2ts") {
      EXPECT_EQ(files.changed_since(added), stream);
    }
    // A task restored from its records finds the same.
    TSourceFiles restored;
    restored.restore(bluray(root), recorded);
    const auto again = restored.copies();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.reason().rfind(stream + c.reason, 0), 0u) << again.reason();
  }
  // A stream that leads out of the disc when it is added refuses it; one
  // that stays in it is a stream.
  const std::string root = disc("linked");
  std::filesystem::create_symlink(root + "/BDMV/STREAM/00001.m2ts", root + "/BDMV/STREAM/00003.m2ts");
  TSourceFiles within;
  std::vector<std::string> errors;
  EXPECT_TRUE(within.open(bluray(root), errors));
  EXPECT_EQ(within.identities().size(), 4u);
  std::filesystem::create_symlink(secret, root + "/BDMV/STREAM/00004.m2ts");
  TSourceFiles out;
  EXPECT_FALSE(out.open(bluray(root), errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], root + "/BDMV/STREAM/00004.m2ts leads out of the folder " + root +
                           ": links that lead out of it are not followed");
  EXPECT_FALSE(out.copies().ok());

  // A disc image is held as a file is: a run reads the image added.
  const std::string image = tmp / "disc.iso";
  write(image, "image");
  TSourceFiles held;
  ASSERT_TRUE(held.open(bluray(image), errors));
  const TSourceSnapshot added = held.snapshot();
  write(image + ".new", "other");
  std::filesystem::rename(image + ".new", image);
  auto copies = held.copies();
  ASSERT_TRUE(copies.ok()) << copies.reason();
  ASSERT_EQ(copies.value().size(), 1u);
  EXPECT_EQ(read_all(copies.value()[0].get()), "image");
  EXPECT_EQ(held.changed_since(added), image);
}

// A dropped folder is held through the links the user or root made, never
// through another user's, and its files are those of the folder held,
// whatever comes to lie at its path afterwards.
TEST(SourceFolder, AFolderIsHeldThroughTrustedLinksAndReadAsHeld) {
  const zuv::testing::TempDir tmp;
  write(tmp / "real/videos/a.mkv", "a");
  write(tmp / "real/videos/b.mkv", "b");
  write(tmp / "elsewhere.mkv", "elsewhere");
  std::filesystem::create_directories(tmp / "real/videos/sub");
  std::filesystem::create_symlink(tmp / "real/videos/a.mkv", tmp / "real/videos/in.mkv");
  std::filesystem::create_symlink(tmp / "elsewhere.mkv", tmp / "real/videos/out.mkv");
  std::filesystem::create_symlink(tmp / "real/videos/sub", tmp / "real/videos/folder.mkv");
  std::filesystem::create_symlink("real", tmp / "own");
  std::filesystem::create_symlink(tmp / "real", tmp / "theirs");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::lchown((tmp / "theirs").c_str(), zuv::testing::kNobody, zuv::testing::kNobody), 0);
  }
  struct Case {
    const char* what;
    std::string path;
    std::string foreign_link;  // the link refused; empty when the folder is held
  };
  const Case cases[] = {
      {"a folder", tmp / "real/videos", ""},
      {"a folder through the user's link", tmp / "own/videos", ""},
      {"a folder through its parent's name", tmp / "real/sub/../videos/", ""},
      {"a folder through another user's link", tmp / "theirs/videos", root ? tmp / "theirs" : ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSourceFolder::TRefusal refusal;
    std::filesystem::create_directories(tmp / "real/sub");
    const auto folder = TSourceFolder::hold(c.path, refusal);
    EXPECT_EQ(refusal.foreign_link, c.foreign_link);
    if (!c.foreign_link.empty()) {
      EXPECT_EQ(folder, nullptr);
      continue;
    }
    ASSERT_NE(folder, nullptr) << zuv::errno_text(refusal.error);
    std::map<std::string, bool> entries;
    for (const auto& entry : folder->files()) entries[entry.name] = entry.leads_out;
    const std::map<std::string, bool> expected = {
        {"a.mkv", false}, {"b.mkv", false}, {"in.mkv", false}, {"out.mkv", true}};
    EXPECT_EQ(entries, expected);
    const std::string shown = c.path.back() == '/' ? c.path.substr(0, c.path.size() - 1) : c.path;
    EXPECT_EQ(folder->path(), shown);
    EXPECT_EQ(folder->shown(folder->reach("a.mkv")), shown + "/a.mkv");
    EXPECT_EQ(folder->name_of(shown + "/a.mkv"), "a.mkv");
    EXPECT_EQ(folder->name_of(shown + "/sub/a.mkv"), "");
  }
  // Its files are opened in the folder held, not at its path.
  TSourceFolder::TRefusal refusal;
  const auto folder = TSourceFolder::hold(tmp / "own/videos", refusal);
  ASSERT_NE(folder, nullptr);
  std::filesystem::rename(tmp / "real", tmp / "moved");
  write(tmp / "real/videos/a.mkv", "another a");
  TMedia_source source = source_of(eMediaSourceType::media_source_file, {tmp / "own/videos/a.mkv"}, true);
  source.folder = folder;
  TSourceFiles files;
  std::vector<std::string> errors;
  ASSERT_TRUE(files.open(source, errors)) << errors.front();
  auto copies = files.copies();
  ASSERT_TRUE(copies.ok());
  EXPECT_EQ(read_all(copies.value()[0].get()), "a");
  // A link of it is judged where it leads now.
  source.medias = {tmp / "own/videos/out.mkv"};
  EXPECT_FALSE(files.open(source, errors));
  EXPECT_EQ(errors.back(), tmp / "own/videos/out.mkv leads out of the folder " + (tmp / "own/videos") +
                               ": links that lead out of it are not followed");
}

}  // namespace
}  // namespace pellora
