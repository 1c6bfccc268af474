// The files of a source, held from the moment it is added: which links are
// followed, what a run's copy reads once another file took the name, and
// what counts as a change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace pellora
