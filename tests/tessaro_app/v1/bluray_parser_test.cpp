// The Blu-ray playlist parser: ffprobe's log read into playlists, and the
// scan of a disc folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/text/format.h"
#include "core/process/os_runapp_queue.h"
#include "support/eventually.h"
#include "support/fake_engine.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/tessaro_objects_bluray.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"

namespace pellora {
namespace {

using R = EFFMpegBdParserResult;
using zuv::testing::eventually;

// The number is padded to five digits as in the disc's file names: playlist(800, "2:05:10") gives
// "playlist 00800.mpls (2:05:10)".
std::string playlist(int id, const char* duration) {
  return zuv::format("[bluray @ 0x55d6] playlist %.5d.mpls (%s)\n", id, duration);
}

// A film keeps the selection read from the log, while episodes get a selection of their own. The
// durations on both sides of 29 minutes (1740 s) pin down where one turns into the other.
TEST(BlurayLog, DiscsAreClassifiedByTheirPlaylists) {
  struct TCase {
    const char* what;
    std::vector<std::string> lines;
    R result;
    std::vector<int64_t> ids;
    std::vector<int64_t> durations;
    std::vector<bool> selected;
  };
  // In the second case four playlists of 2640 s make episodes, and the selected one of 11400 s
  // loses its mark. In the fourth, two playlists of 1740 s are enough for episodes; the one of
  // 1739 s is then selected with them, the one of 1499 s is not. The fifth has a single playlist
  // of 1740 s, so it stays a film and nothing is selected, as its log selects nothing. In the
  // last, 99 hours cannot be read as a clock time, yet the playlist is kept with duration 0.
  const TCase cases[] = {
      {"a film",
       {playlist(800, "2:05:10"), playlist(1, "0:01:30"), playlist(2, "0:00:45"),
        "[bluray @ 0x55d6] selected 00800.mpls\n"},
       R::ffbdparser_movie, {800, 1, 2}, {7510, 90, 45}, {true, false, false}},
      {"episodes replace ffprobe's choice",
       {playlist(10, "0:44:00"), playlist(11, "0:44:00"), playlist(12, "0:44:00"), playlist(13, "0:44:00"),
        playlist(14, "3:10:00"), "[bluray @ 0x55d6] selected 00014.mpls"},
       R::ffbdparser_episodes, {10, 11, 12, 13, 14}, {2640, 2640, 2640, 2640, 11400}, {true, true, true, true, false}},
      {"one candidate is a film",
       {playlist(1, "0:45:00"), playlist(2, "2:00:00"), "[bluray @ 0x1] selected 00002.mpls"},
       R::ffbdparser_movie, {1, 2}, {2700, 7200}, {false, true}},
      {"29 minutes count, shorter ones are still selected",
       {playlist(1, "0:29:00"), playlist(2, "0:29:00"), playlist(3, "0:28:59"), playlist(4, "0:24:59")},
       R::ffbdparser_episodes, {1, 2, 3, 4}, {1740, 1740, 1739, 1499}, {true, true, true, false}},
      {"one candidate and one just too short",
       {playlist(1, "0:29:00"), playlist(2, "0:28:59")}, R::ffbdparser_movie, {1, 2}, {1740, 1739}, {false, false}},
      {"no playlist", {"[bluray @ 0x1] bd_open() failed", "bluray:/x: Input/output error"}, R::ffbdparser_not_bd, {}, {},
       {}},
      {"an unreadable duration", {playlist(5, "99:00:00")}, R::ffbdparser_movie, {5}, {0}, {false}},
  };
  for (const TCase& c : cases) {
    std::vector<TBDPlaylistEntry> playlists;
    EXPECT_EQ(parse_bd_probe_log(c.lines, playlists), c.result) << c.what;
    // The fields are gathered into one vector each, in the order of the playlists, so a missing,
    // extra or reordered playlist fails the comparison as well as a wrong value.
    std::vector<int64_t> ids, durations;
    std::vector<bool> selected;
    for (const auto& p : playlists) {
      ids.push_back(p.playlist_id);
      durations.push_back(p.duration_sec);
      selected.push_back(p.is_selected);
    }
    EXPECT_EQ(ids, c.ids) << c.what;
    EXPECT_EQ(durations, c.durations) << c.what;
    EXPECT_EQ(selected, c.selected) << c.what;
  }
}

TEST(BlurayLog, StreamsGoToTheSelectedPlaylist) {
  // The first stream line comes before any selection and must be dropped. The later ones belong to
  // playlist 800, although playlist 1 was the last one listed before them.
  const std::vector<std::string> lines = {
      playlist(800, "2:05:10"),
      "  Stream #0:9[0x1011]: Video: h264 before any selection\n",
      playlist(1, "0:01:30"),
      "[bluray @ 0x55d6] selected 00800.mpls\n",
      "Input #0, mpegts, from 'bluray:/media/disc':\n",
      "  Stream #0:0[0x1011]: Video: h264 (High) (HDMV / 0x564D4448), yuv420p, 1920x1080, 23.98 fps\r\n",
      "  Stream #0:1[0x110a]: Audio: ac3 (AC-3 / 0x332D4341), 48000 Hz, 5.1(side), fltp, 640 kb/s\n",
      "  Stream #0:2[0x1200]: Subtitle: hdmv_pgs_subtitle ([144][0][0][0] / 0x0090)\n",
  };
  std::vector<TBDPlaylistEntry> playlists;
  ASSERT_EQ(parse_bd_probe_log(lines, playlists), R::ffbdparser_movie);
  // Asserted rather than expected, because the lines below index both playlists; the same holds
  // for the three streams.
  ASSERT_EQ(playlists.size(), 2u);
  EXPECT_TRUE(playlists[1].streams.empty());
  const auto& streams = playlists[0].streams;
  ASSERT_EQ(streams.size(), 3u);
  // "#0:0[0x1011]" is read as file 0, stream 0 and the hexadecimal program number 0x1011.
  EXPECT_EQ(streams[0].file_id, 0);
  EXPECT_EQ(streams[0].stream_id, 0);
  EXPECT_EQ(streams[0].program_id, 0x1011);
  EXPECT_EQ(streams[0].stream_type, "Video");
  // The line ends in "\r\n", and neither character may stay in the description. The brackets and
  // commas inside the text are kept as they are.
  EXPECT_EQ(streams[0].description, "h264 (High) (HDMV / 0x564D4448), yuv420p, 1920x1080, 23.98 fps");
  EXPECT_EQ(streams[1].program_id, 0x110a);
  EXPECT_EQ(streams[1].stream_type, "Audio");
  EXPECT_EQ(streams[2].stream_id, 2);
  EXPECT_EQ(streams[2].stream_type, "Subtitle");
}

// Each selection selects every playlist listed so far of its number and no
// other, and a stream goes to the first selected one; ffprobe writes its
// lines from their start, and a line that holds the same words after
// anything else is none of them.
TEST(BlurayLog, SelectionsAndStreamsAsTheLinesComeFromTheirStart) {
  // Traced through: the first selection marks both playlists numbered 1, and A goes to the earlier
  // of them. Selecting 3 clears those marks and B goes there; selecting 2 moves the mark again.
  // The line starting with "x" changes nothing, so C goes to playlist 2 and not back to playlist
  // 1. Playlist 9 is accepted despite the words after its duration, while playlist 10 is refused
  // for the text before its bracket.
  const std::vector<std::string> lines = {
      playlist(1, "0:10:00"),
      playlist(2, "0:11:00"),
      playlist(1, "0:12:00"),
      "[bluray @ 0x1] selected 00001.mpls",
      "  Stream #0:0[0x1011]: Video: A",
      playlist(3, "0:13:00"),
      "[bluray @ 0x1] selected 00003.mpls",
      "  Stream #0:1[0x1100]: Audio: B",
      "[bluray @ 0x1] selected 00002.mpls",
      "x [bluray @ 0x1] selected 00001.mpls",
      "  Stream #0:2[0x1200]: Subtitle: C",
      " junk  Stream #0:3[0x1300]: Audio: D",
      "[bluray @ 0x1] playlist 00009.mpls (0:01:00) and more",
      "text [bluray @ 0x1] playlist 00010.mpls (0:01:00)",
  };
  std::vector<TBDPlaylistEntry> playlists;
  // The longest playlist lasts 13 minutes, so none counts as an episode and the log's last
  // selection stands.
  ASSERT_EQ(parse_bd_probe_log(lines, playlists), R::ffbdparser_movie);
  std::vector<int64_t> ids;
  std::vector<bool> selected;
  std::vector<std::string> streams;
  for (const auto& p : playlists) {
    ids.push_back(p.playlist_id);
    selected.push_back(p.is_selected);
    // The descriptions are joined per playlist, so a stream attached twice or to the wrong
    // playlist shows in the comparison.
    std::string names;
    for (const auto& s : p.streams) names += s.description;
    streams.push_back(names);
  }
  // Number 1 appears twice: a repeated number is a further entry and does not replace the first.
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 1, 3, 9}));
  EXPECT_EQ(selected, (std::vector<bool>{false, true, false, false, false}));
  EXPECT_EQ(streams, (std::vector<std::string>{"A", "C", "", "B", ""}));
}

// A clock text needs three fields, with hours up to 23 and minutes and seconds below 60; only the
// seconds may carry a fraction. "2:05:10" is 2 * 3600 + 5 * 60 + 10 = 7510.
TEST(BlurayLog, ClockTexts) {
  struct TCase {
    const char* text;
    bool ok;
    double seconds;
  };
  const TCase cases[] = {{"2:05:10", true, 7510},   {"00:00:10.50", true, 10.5}, {"23:59:59", true, 86399},
                         {"24:00:00", false, 0},    {"0:60:00", false, 0},       {"0:00:60", false, 0},
                         {"1:2", false, 0},         {"a:00:00", false, 0},       {"0:00:1x", false, 0}};
  for (const TCase& c : cases) {
    double seconds = -1;
    EXPECT_EQ(clock_text_seconds(c.text, seconds), c.ok) << c.text;
    // For a refused text only the answer is checked; what it leaves in `seconds` is not part of
    // this test.
    if (c.ok) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
}

class BlurayScan : public ::testing::Test {
protected:
  // A folder that looks like a disc but is none: libbluray cannot open it.
  std::string fake_disc() {
    std::filesystem::create_directories(dir_ / "DISC/BDMV/PLAYLIST");
    dir_.write("DISC/BDMV/index.bdmv", "");
    dir_.write("DISC/BDMV/MovieObject.bdmv", "");
    return dir_ / "DISC";
  }
  static TMedia_source disc_source(const std::string& root) {
    TMedia_source source;
    source.source_type = eMediaSourceType::media_source_bluray;
    source.medias = {root};
    return source;
  }

  zuv::testing::TempDir dir_;
};

// The parser's states go one way here: a file source is done from the start, and a disc source is
// ready until a prepare() with something that is no disc ends it. After that even a proper disc
// folder is refused.
TEST_F(BlurayScan, OtherSourcesAreNoDiscs) {
  TMedia_source file;
  file.source_type = eMediaSourceType::media_source_file;
  file.medias = {dir_.write("film.mkv", "x")};
  auto parser = new_bd_parser(file);
  EXPECT_EQ(parser->state(), EFFmpegBdparserState::ffbdparser_done);
  EXPECT_EQ(parser->result(), R::ffbdparser_not_bd);

  parser = new_bd_parser(disc_source(fake_disc()));
  EXPECT_EQ(parser->state(), EFFmpegBdparserState::ffbdparser_ready);
  EXPECT_EQ(parser->result(), R::ffbdparser_not_analysed);
  EXPECT_FALSE(parser->prepare(dir_ / "film.mkv"));
  EXPECT_EQ(parser->state(), EFFmpegBdparserState::ffbdparser_done);
  EXPECT_FALSE(parser->prepare(dir_ / "DISC")) << "only an unprepared or ready parser is classified again";
}

// A start without ffprobe must neither call back nor keep anything. The two use counts show the
// second part, which a check of `calls` alone would miss if a call were still to come.
TEST_F(BlurayScan, WithoutFFprobeNothingRuns) {
  zuv::testing::TFakeEngine ffmpeg_only(false);
  set_engine_folder(ffmpeg_only.path(), true);
  auto parser = new_bd_parser(disc_source(fake_disc()));
  std::atomic<int> calls{0};
  // Whoever keeps the callback to call it later keeps this too.
  const auto callback_kept = std::make_shared<int>(0);
  // The lambda is a temporary holding a copy of callback_kept. The count is back at 1 after this
  // statement only if no copy of the lambda was stored.
  parser->start_parsing([&, callback_kept](const auto&) { ++calls; }, nullptr);
  EXPECT_EQ(parser->state(), EFFmpegBdparserState::ffbdparser_unprepared);
  // Nothing was started: no run holds the callback or the parser.
  EXPECT_EQ(callback_kept.use_count(), 1);
  EXPECT_EQ(parser.use_count(), 1);
  EXPECT_EQ(calls, 0);
}

// Runs the installed ffprobe on a folder it cannot open as a disc, and is skipped where no system
// engine is found. The run ends as done with the result "not a disc", not as an error of its own.
TEST_F(BlurayScan, DebiansFFprobeFindsNoPlaylistOnAFakeDisc) {
  zuv::testing::TSystemEngine system;
  if (system.path().empty()) GTEST_SKIP() << "no system engine";
  ASSERT_TRUE(set_engine_folder(system.path(), true));
  auto parser = new_bd_parser(disc_source(""));
  ASSERT_TRUE(parser->prepare(fake_disc()));
  const auto queue = zuv::create_run_queue("probe", 1);
  std::atomic<int> calls{0};
  std::shared_ptr<IFFmpeg_bd_parser> told;
  parser->start_parsing(
      [&](const std::shared_ptr<IFFmpeg_bd_parser>& p) {
        // Stored before the counter goes up: the test reads `told` only after it has seen the
        // atomic counter change, so this order makes the value visible to it.
        told = p;
        ++calls;
      },
      queue);
  EXPECT_EQ(parser->state(), EFFmpegBdparserState::ffbdparser_analyse);
  // A second start during the analysis must be ignored. Its callback adds 10, so if it ran as
  // well, `calls` would end at 11 instead of 1.
  parser->start_parsing([&](const auto&) { calls += 10; }, queue);
  ASSERT_TRUE(eventually([&] { return calls.load() > 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(told, parser);
  std::vector<TBDPlaylistEntry> playlists;
  // get_playlists hands back the stored result together with the list, so it can be asked after
  // the callback is over.
  EXPECT_EQ(parser->get_playlists(playlists), R::ffbdparser_not_bd);
  EXPECT_TRUE(playlists.empty());
  EXPECT_EQ(parser->state(), EFFmpegBdparserState::ffbdparser_done);
  queue->Setenabled(false);
}

}  // namespace
}  // namespace pellora
