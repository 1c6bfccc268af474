// Blu-ray playlists: the parser of ffprobe's listing of a Blu-ray folder
// (tessaro_objects_bluray.cpp).
//
// A Blu-ray folder is not converted as one source: ffprobe is run once on it
// through the "bluray:" protocol, and the log lines in which it lists the
// playlists, its selection and the selected playlist's streams tell which
// playlists the disc holds and whether it looks like one film or a set of
// episodes. The caller then makes one source per selected playlist.
//
//   auto parser = new_bd_parser(source);          // a media_source_bluray
//   parser->start_parsing([](const auto& p) {     // on the run's thread
//     std::vector<TBDPlaylistEntry> playlists;
//     if (p->get_playlists(playlists) == EFFMpegBdParserResult::ffbdparser_episodes) ...
//   }, repo->probe_queue());
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro_app/v1/tessaro_interfaces.h"

namespace zuv {
class IRunQueue;
}

namespace pellora {

enum class EFFmpegBdparserState : uint8_t {
  ffbdparser_unprepared,
  ffbdparser_ready,
  ffbdparser_analyse,
  ffbdparser_done,
};

// The parser gives not_analysed, not_bd, movie or episodes; protected and
// damaged are the caller's.
enum class EFFMpegBdParserResult : uint8_t {
  ffbdparser_not_analysed,
  ffbdparser_not_bd,
  ffbdparser_protected,
  ffbdparser_damaged,
  ffbdparser_movie,
  ffbdparser_episodes,
};

// One stream of the selected playlist; numbers are -1 when unreadable.
struct TBDStreamEntry {
  int64_t file_id = -1;
  int64_t stream_id = -1;
  int64_t program_id = -1;    // the transport identifier ("0x1100")
  std::string stream_type;    // Video, Audio, Subtitle...
  std::string description;    // the rest of the line
};

struct TBDPlaylistEntry {
  int64_t playlist_id = -1;   // the digits of "NNNNN.mpls"
  int64_t duration_sec = 0;
  bool is_selected = false;   // to be converted
  std::vector<TBDStreamEntry> streams;
};

class IFFmpeg_bd_parser;
// Called on the run's thread: a window re-posts with IMainThreadDispatcher::post.
using TFFmpegBdParserCallback = std::function<void(const std::shared_ptr<IFFmpeg_bd_parser>& parser)>;

class IFFmpeg_bd_parser {
public:
  virtual ~IFFmpeg_bd_parser() = default;
  virtual EFFmpegBdparserState state() = 0;
  virtual EFFMpegBdParserResult result() = 0;
  virtual TMedia_source source() = 0;
  // Classifies the source anew from `path` while unprepared or ready: true
  // (ready, not analysed) for a Blu-ray, else done and not_bd, false.
  virtual bool prepare(const std::string& path) = 0;
  // Once, from ready or unprepared: runs <ffprobe> "-i" "bluray:" + root
  // "-hide_banner" "-show_error" on `queue` (or on its own without one) and
  // calls `callback` when the log is parsed (state done). Without the
  // engine's ffprobe the parser stays unprepared and the callback is never
  // called. Later calls do nothing.
  virtual void start_parsing(TFFmpegBdParserCallback callback, const std::shared_ptr<zuv::IRunQueue>& queue) = 0;
  // The result and a copy of the playlists.
  virtual EFFMpegBdParserResult get_playlists(std::vector<TBDPlaylistEntry>& playlists) = 0;
};

// Ready for a Blu-ray source; done and not_bd for any other.
std::shared_ptr<IFFmpeg_bd_parser> new_bd_parser(const TMedia_source& source);

// Reads ffprobe's log lines, each from its start: "[bluray @ ...] playlist
// 00800.mpls (2:05:10)" adds a playlist, "[bluray @ ...] selected 00800.mpls"
// selects it (every one of that number listed so far, and no other), and
// "  Stream #0:1[0x1100]: Audio: ..." lines go to the first selected one.
// Linear in the lines. Two or
// more playlists of 29 to 90 minutes make a set of episodes (every playlist
// of 25 to 90 minutes selected instead of ffprobe's choice); otherwise any
// playlist makes a movie, none not_bd.
EFFMpegBdParserResult parse_bd_probe_log(const std::vector<std::string>& lines,
                                         std::vector<TBDPlaylistEntry>& playlists);

// The seconds of a time of day "H:MM:SS" or "HH:MM:SS.ff" (hours below 24,
// minutes and seconds below 60); false for any other text.
bool clock_text_seconds(std::string_view text, double& seconds);

}  // namespace pellora
