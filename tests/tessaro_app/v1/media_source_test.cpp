// The media source: identity, stored form and classification of paths.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tessaro_app/v1/tessaro_interfaces.h"

namespace pellora {
namespace {

using json = nlohmann::ordered_json;
using K = eMediaSourceType;

TMedia_source file_source(const std::string& path) {
  TMedia_source s;
  s.medias = {path};
  s.source_type = K::media_source_file;
  s.playlist_id = -1;
  s.angle_id = -1;
  return s;
}

TEST(MediaSource, IdentityDependsOnKindPathsAndTheIdsThatAreSet) {
  const TMedia_source film = file_source("/videos/film.mkv");
  EXPECT_EQ(media_source_hash(film), "c880470177cdd1b8fbb839fe1c17583a");

  TMedia_source first_playlist = film;
  first_playlist.playlist_id = 0;
  EXPECT_EQ(media_source_hash(first_playlist), "844dfc87524e5484fb95583f0a8d19fb");

  TMedia_source renamed = film;
  renamed.display_title = "Another title";
  EXPECT_EQ(media_source_hash(renamed), media_source_hash(film));

  TMedia_source variants[4] = {film, film, film, film};
  variants[0].angle_id = 0;
  variants[1].duration_sec = 5400;
  variants[2].source_type = K::media_source_concat;
  variants[3].medias = {"/videos/film", ".mkv"};  // same bytes without a separator
  for (int i = 0; i < 3; ++i) EXPECT_NE(media_source_hash(variants[i]), media_source_hash(film)) << i;
  EXPECT_EQ(media_source_hash(variants[3]), media_source_hash(film));
}

TEST(MediaSource, StoresItselfAsAMemberOfItsParent) {
  TMedia_source s = file_source("/videos/film.mkv");
  s.display_title = "Film";
  json parent = {{"other", 1}};
  s.SaveToJson(parent);
  EXPECT_EQ(parent.dump(),
            R"({"other":1,"media_source":{"medias":["/videos/film.mkv"],"playlist_id":-1,"angle_id":-1,)"
            R"("duration_sec":0,"source_type":"media_source_file","display_title":"Film"}})");

  TMedia_source back;
  ASSERT_TRUE(back.LoadFromJson(parent));
  EXPECT_EQ(back.medias, s.medias);
  EXPECT_EQ(back.source_type, K::media_source_file);
  EXPECT_EQ(back.playlist_id, -1);
  EXPECT_EQ(back.angle_id, -1);
  EXPECT_EQ(back.display_title, "Film");
  EXPECT_EQ(media_source_hash(back), media_source_hash(s));
}

TEST(MediaSource, LoadsOlderFormsAndBadDataWithoutRaising) {
  struct TCase {
    const char* what;
    const char* parent;
    bool result;
    K kind;
    int64_t playlist;
    size_t paths;
  };
  const TCase cases[] = {
      {"older sources list", R"({"sources":["/videos/a.mkv"]})", true, K::media_source_file, -1, 1},
      {"empty sources list", R"({"sources":[]})", false, K::media_source_unknown, 0, 0},
      {"neither form", R"({"something":"else"})", false, K::media_source_unknown, 0, 0},
      {"not an object", R"([1,2])", false, K::media_source_unknown, 0, 0},
      {"playlist of the wrong type",
       R"({"media_source":{"medias":["/d"],"playlist_id":"x","source_type":"media_source_bluray"}})", true,
       K::media_source_bluray, 0, 1},
      {"unknown kind name", R"({"media_source":{"medias":["/a"],"source_type":"media_source_tape"}})", true,
       K::media_source_unknown, 0, 1},
      {"paths of the wrong type", R"({"media_source":{"medias":"/a","source_type":"media_source_file"}})", false,
       K::media_source_file, 0, 0},
      {"media_source not an object", R"({"media_source":5,"sources":["/b"]})", true, K::media_source_file, -1, 1},
  };
  for (const TCase& c : cases) {
    TMedia_source s = file_source("/left/over.mkv");
    s.display_title = "left over";
    bool result = false;
    ASSERT_NO_THROW(result = s.LoadFromJson(json::parse(c.parent))) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(s.source_type, c.kind) << c.what;
    EXPECT_EQ(s.playlist_id, c.playlist) << c.what;
    EXPECT_EQ(s.medias.size(), c.paths) << c.what;
    EXPECT_EQ(s.display_title, "") << c.what;
  }
}

TEST(MediaSource, BaseDirectoryByKind) {
  std::string folder;
  EXPECT_TRUE(file_source("/videos/film.mkv").have_base_directory(folder));
  EXPECT_EQ(folder, "/videos/");
  TMedia_source disc = file_source("/discs/MOVIE");
  disc.source_type = K::media_source_bluray;
  EXPECT_TRUE(disc.have_base_directory(folder));
  EXPECT_EQ(folder, "/discs/MOVIE");
  TMedia_source unknown = file_source("/videos/film.mkv");
  unknown.source_type = K::media_source_unknown;
  EXPECT_FALSE(unknown.have_base_directory(folder));
  EXPECT_EQ(folder, "");
  EXPECT_EQ(media_source_first_file(TMedia_source{}), "");
}

// Makes `path` (relative to the folder) with its folders; a size makes it
// sparse.
void make_file(const zuv::testing::TempDir& dir, const std::string& path, off_t size = 0) {
  const std::string full = dir / path;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  const int fd = ::open(full.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << full;
  if (size > 0) {
    ASSERT_EQ(::ftruncate(fd, size), 0) << full;
  }
  ::close(fd);
}

// `first` (when not empty), then `prefix` + each number of `from` .. `to`
// written with at least `width` digits + `suffix`.
std::vector<std::string> numbered(const std::string& first, const std::string& prefix, int from, int to,
                                  size_t width = 1, const std::string& suffix = "") {
  std::vector<std::string> names;
  if (!first.empty()) names.push_back(first);
  for (int i = from; i <= to; ++i) {
    std::string digits = std::to_string(i);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    names.push_back(prefix + digits + suffix);
  }
  return names;
}

std::vector<std::string> without(std::vector<std::string> names, const std::string& name) {
  std::erase(names, name);
  return names;
}

TEST(MediaSource, ClassifiesPathsOfAFolder) {
  struct TCase {
    const char* what;
    std::vector<std::string> files;
    std::string given;
    K kind;
    std::vector<std::string> medias;  // relative to the folder
  };
  const TCase cases[] = {
      {"numbered transport stream parts",
       {"film.001.ts", "film.002.ts", "film.ts", "filmography.ts", "film.003.mkv"},
       "film.001.ts",
       K::media_source_concat,
       {"film.001.ts", "film.002.ts"}},
      {"parts ordered by their number", {"film.10.ts", "film.08.ts", "film.09.ts"}, "film.10.ts",
       K::media_source_concat, {"film.08.ts", "film.09.ts", "film.10.ts"}},
      // A set is a run of consecutive numbers, compared by value, from the
      // lowest one there to the first gap; numbers written with leading zeros
      // share their width, others may grow; other numbered files are sources
      // of their own.
      {"a set ends at its first gap", {"movie.001.ts", "movie.002.ts", "movie.003.ts", "movie.005.ts",
                                       "movie.2023.ts"},
       "movie.002.ts", K::media_source_concat, {"movie.001.ts", "movie.002.ts", "movie.003.ts"}},
      {"a set beside a year", {"movie.001.ts", "movie.002.ts", "movie.003.ts", "movie.2023.ts"}, "movie.001.ts",
       K::media_source_concat, {"movie.001.ts", "movie.002.ts", "movie.003.ts"}},
      {"a year beside a set", {"movie.001.ts", "movie.002.ts", "movie.003.ts", "movie.2023.ts"}, "movie.2023.ts",
       K::media_source_file, {"movie.2023.ts"}},
      {"a part beyond the gap", {"movie.001.ts", "movie.002.ts", "movie.005.ts"}, "movie.005.ts",
       K::media_source_file, {"movie.005.ts"}},
      {"numbers of another width", {"film.ts", "film.ts.1", "film.ts.2", "film.ts.10"}, "film.ts",
       K::media_source_concat, {"film.ts", "film.ts.1", "film.ts.2"}},
      {"twelve parts after the stream", numbered("film.ts", "film.ts.", 1, 12), "film.ts", K::media_source_concat,
       numbered("film.ts", "film.ts.", 1, 12)},
      {"the same set chosen from its eleventh part", numbered("film.ts", "film.ts.", 1, 12), "film.ts.11",
       K::media_source_concat, numbered("film.ts", "film.ts.", 1, 12)},
      {"twelve split parts chosen from the first", numbered("", "film.mkv.", 1, 12), "film.mkv.1",
       K::media_source_concat, numbered("", "film.mkv.", 1, 12)},
      {"twelve split parts chosen from the last", numbered("", "film.mkv.", 1, 12), "film.mkv.12",
       K::media_source_concat, numbered("", "film.mkv.", 1, 12)},
      {"twelve padded parts", numbered("", "film.", 1, 12, 3, ".ts"), "film.007.ts", K::media_source_concat,
       numbered("", "film.", 1, 12, 3, ".ts")},
      {"padded parts run on past 9", numbered("film.ts", "film.ts.", 1, 12, 2), "film.ts.10", K::media_source_concat,
       numbered("film.ts", "film.ts.", 1, 12, 2)},
      {"a gap at 7", without(numbered("film.ts", "film.ts.", 1, 12), "film.ts.7"), "film.ts", K::media_source_concat,
       numbered("film.ts", "film.ts.", 1, 6)},
      {"a part after the gap at 7", without(numbered("", "film.mkv.", 1, 12), "film.mkv.7"), "film.mkv.9",
       K::media_source_file, {"film.mkv.9"}},
      {"a padded number beside unpadded parts", {"film.ts", "film.ts.1", "film.ts.2", "film.ts.03"}, "film.ts",
       K::media_source_concat, {"film.ts", "film.ts.1", "film.ts.2"}},
      {"no number but digits", {"film.0x2.ts", "film.0x3.ts"}, "film.0x2.ts", K::media_source_file,
       {"film.0x2.ts"}},
      {"a lone numbered part", {"film.001.ts", "film.ts"}, "film.001.ts", K::media_source_file, {"film.001.ts"}},
      {"a stream followed by numbered parts", {"film.ts", "film.ts.2", "film.ts.1", "film.ts.x", "film.ts.1.bak"},
       "film.ts", K::media_source_concat, {"film.ts", "film.ts.1", "film.ts.2"}},
      {"brackets in the name are no character set",
       {"film [hd].ts", "film [hd].ts.1", "film h.ts.1", "film [hd].ts.3", "film [hd].ts.2"}, "film [hd].ts",
       K::media_source_concat, {"film [hd].ts", "film [hd].ts.1", "film [hd].ts.2", "film [hd].ts.3"}},
      {"upper-case extension", {"FILM.TS", "FILM.TS.1", "film.ts.1"}, "FILM.TS", K::media_source_concat,
       {"FILM.TS", "FILM.TS.1"}},
      {"upper-case numbered parts", {"FILM.001.TS", "FILM.002.TS", "film.003.ts"}, "FILM.001.TS",
       K::media_source_concat, {"FILM.001.TS", "FILM.002.TS"}},
      {"a stream alone", {"film.ts"}, "film.ts", K::media_source_file, {"film.ts"}},
      {"split file with its unnumbered first file", {"film.mkv", "film.mkv.002", "film.mkv.001", "film.mkv.old"},
       "film.mkv.002", K::media_source_concat, {"film.mkv", "film.mkv.001", "film.mkv.002"}},
      {"split file without an unnumbered first file", {"film.mkv.002", "film.mkv.001"}, "film.mkv.002",
       K::media_source_concat, {"film.mkv.001", "film.mkv.002"}},
      {"a single file", {"film.mkv", "film.mkv.001.txt"}, "film.mkv", K::media_source_file, {"film.mkv"}},
      {"escaped blank", {"a b.mkv"}, "a%20b.mkv", K::media_source_file, {"a b.mkv"}},
      {"plus sign of an existing file", {"a+b.mkv", "a b.mkv"}, "a+b.mkv", K::media_source_file, {"a+b.mkv"}},
      {"plus sign read as a blank", {"c d.mkv"}, "c+d.mkv", K::media_source_file, {"c d.mkv"}},
      {"doubled percent sign", {"100%.mkv"}, "100%%.mkv", K::media_source_file, {"100%.mkv"}},
      {"escaped UTF-8", {"caf\xC3\xA9.mkv"}, "caf%C3%A9.mkv", K::media_source_file, {"caf\xC3\xA9.mkv"}},
      {"escapes that are no UTF-8", {"caf\xE9.mkv"}, "caf%E9.mkv", K::media_source_unknown, {}},
      {"nothing there", {"other.mkv"}, "missing.mkv", K::media_source_unknown, {}},
      {"a file below a Blu-ray folder",
       {"disc/BDMV/index.bdmv", "disc/BDMV/MovieObject.bdmv", "disc/BDMV/STREAM/00001.m2ts"},
       "disc/BDMV/STREAM/00001.m2ts", K::media_source_bluray, {"disc"}},
      {"a Blu-ray folder without its object file", {"disc/BDMV/index.bdmv", "disc/BDMV/STREAM/00001.m2ts"},
       "disc/BDMV/STREAM/00001.m2ts", K::media_source_file, {"disc/BDMV/STREAM/00001.m2ts"}},
      {"a DVD folder", {"dvd/VIDEO_TS/VIDEO_TS.IFO", "dvd/VIDEO_TS/VTS_01_0.IFO", "dvd/VIDEO_TS/VTS_01_1.VOB"},
       "dvd/VIDEO_TS", K::media_source_dvd, {"dvd"}},
  };
  for (const TCase& c : cases) {
    const zuv::testing::TempDir dir;
    for (const std::string& f : c.files) make_file(dir, f);
    TMedia_source s;
    s.display_title = "kept";
    const bool found = s.init_type(dir / c.given);
    std::vector<std::string> expected;
    for (const std::string& m : c.medias) expected.push_back(dir / m);
    EXPECT_EQ(found, c.kind != K::media_source_unknown) << c.what;
    EXPECT_EQ(s.source_type, c.kind) << c.what;
    EXPECT_EQ(s.medias, expected) << c.what;
    EXPECT_EQ(s.playlist_id, -1) << c.what;
    EXPECT_EQ(s.angle_id, -1) << c.what;
    EXPECT_EQ(s.display_title, "kept") << c.what;
  }
}

TEST(MediaSource, DiscImagesAreBluRayOnlyAboveEightGibibytes) {
  const zuv::testing::TempDir dir;
  make_file(dir, "big.iso", off_t(9) << 30);
  make_file(dir, "small.iso", off_t(1) << 20);
  TMedia_source s;
  ASSERT_TRUE(s.init_type(dir / "big.iso"));
  EXPECT_EQ(s.source_type, K::media_source_bluray);
  EXPECT_EQ(s.medias, std::vector<std::string>{dir / "big.iso"});
  ASSERT_TRUE(s.init_type(dir / "small.iso"));
  EXPECT_EQ(s.source_type, K::media_source_file);
  EXPECT_EQ(s.medias, std::vector<std::string>{dir / "small.iso"});
}

}  // namespace
}  // namespace pellora
