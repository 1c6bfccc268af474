/*
 * Runs ffprobe once on a Blu-ray folder and turns its log into a list of playlists with the ones
 * to convert marked. A parser is made ready or done by its source type, start_parsing launches the
 * process, and app_stopped parses the recorded lines, stores the outcome and calls the callback.
 * State, result and playlists are shared with the run's thread, so they change under FMrew. The
 * log reading itself is free functions without state.
 */
#include "tessaro_app/v1/tessaro_objects_bluray.h"

#include <any>
#include <filesystem>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "core/text/guarded_fields.h"
#include "core/process/os_runapp.h"
#include "core/process/os_runapp_finder.h"
#include "core/process/os_runapp_queue.h"
#include "core/text/utils_regex.h"
#include "core/text/utils_text_numbers.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"

namespace pellora {

namespace {

// Episode candidates last 29 to 90 minutes; an episodes disc selects every
// playlist of 25 to 90 minutes.
constexpr int64_t kEpisodeMin = 1740;
// Wider than the candidate range: beside two 45-minute episodes, a 26-minute playlist (1560 s) is
// selected too, though it does not count towards the two candidates.
constexpr int64_t kEpisodeSelectMin = 1500;
constexpr int64_t kEpisodeMax = 5400;

// The result is a view into the caller's text, so that text must outlive it. Without the trim a
// carriage return could end up in a stream's description.
std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

int64_t number_or_none(const std::string& text) {
  int64_t value;
  return zuv::text_to_int64(text, value) ? value : -1;
}

// Empty text is no number here, and a sign or blank is refused before the number conversion sees
// it.
bool digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

class Tffmpeg_bd_parser final : public IFFmpeg_bd_parser,
                                public zuv::IAppStartStopSink,
                                public std::enable_shared_from_this<Tffmpeg_bd_parser>,
                                private zuv::TGuardedFields {
public:
  explicit Tffmpeg_bd_parser(const TMedia_source& source) : Nmsource(source) {
    if (source.source_type == eMediaSourceType::media_source_bluray) {
      Fstate = EFFmpegBdparserState::ffbdparser_ready;
      Fresult = EFFMpegBdParserResult::ffbdparser_not_analysed;
    } else {
      Fstate = EFFmpegBdparserState::ffbdparser_done;
      Fresult = EFFMpegBdParserResult::ffbdparser_not_bd;
    }
  }

  EFFmpegBdparserState state() override { return get(Fstate); }
  EFFMpegBdParserResult result() override { return get(Fresult); }
  TMedia_source source() override { return get(Nmsource); }

  bool prepare(const std::string& path) override {
    std::unique_lock lock(FMrew);
    if (Fstate == EFFmpegBdparserState::ffbdparser_unprepared || Fstate == EFFmpegBdparserState::ffbdparser_ready) {
      // Classified on a copy, so a path that is no Blu-ray leaves the stored source as it was.
      TMedia_source source = Nmsource;
      if (source.init_type(path) && source.source_type == eMediaSourceType::media_source_bluray) {
        Nmsource = std::move(source);
        Fstate = EFFmpegBdparserState::ffbdparser_ready;
        Fresult = EFFMpegBdParserResult::ffbdparser_not_analysed;
        return true;
      }
    }
    Fstate = EFFmpegBdparserState::ffbdparser_done;
    Fresult = EFFMpegBdParserResult::ffbdparser_not_bd;
    return false;
  }

  void start_parsing(TFFmpegBdParserCallback callback, const std::shared_ptr<zuv::IRunQueue>& queue) override {
    std::string root;
    std::string ffprobe;
    {
      std::unique_lock lock(FMrew);
      if (Fstate == EFFmpegBdparserState::ffbdparser_analyse || Fstate == EFFmpegBdparserState::ffbdparser_done)
        return;
      std::vector<std::shared_ptr<zuv::IBinary>> binaries;
      engine_binaries(binaries);
      // The second entry of the engine's list is the one run; a short list, a null entry or an
      // unavailable binary leaves the path empty.
      if (binaries.size() > 1 && binaries[1] && binaries[1]->available()) ffprobe = binaries[1]->fq_path();
      if (ffprobe.empty()) {
        // Not a final state: a later start_parsing passes the check above and looks for the binary
        // again.
        Fstate = EFFmpegBdparserState::ffbdparser_unprepared;
        return;
      }
      // Set before the lock is released, so a second start arriving meanwhile returns at the
      // check.
      Fstate = EFFmpegBdparserState::ffbdparser_analyse;
      // Held until the run has ended.
      Fself = shared_from_this();
      root = media_source_first_file(Nmsource);
    }
    std::error_code ec;
    // The error_code form does not throw for a path that cannot be resolved; the root is then used
    // as given.
    const auto absolute = std::filesystem::absolute(root, ec);
    if (!ec) root = absolute.string();
    // Only the disc's own reader opens anything, and only as a transport stream.
    auto app = zuv::create_run_app({ffprobe, "-protocol_whitelist", "bluray", "-format_whitelist", "mpegts", "-i",
                                    "bluray:" + root, "-hide_banner", "-show_error"},
                                   "", "");
    app->register_sink(shared_from_this());
    app->Setrecord_stdout(true);
    app->Setrecord_stderr(true);
    app->Setline_split(true);
    // The callback travels with the run and app_stopped takes it back by its exact type, so both
    // places must name TFFmpegBdParserCallback.
    app->Settag_value(std::any(std::move(callback)));
    if (queue) {
      queue->queue_job(app, nullptr, "", 0, {}, true);
      queue->Setenabled(true);
    } else if (!app->run(true)) {
      std::unique_lock lock(FMrew);
      Fself.reset();
    }
  }

  EFFMpegBdParserResult get_playlists(std::vector<TBDPlaylistEntry>& playlists) override {
    // One lock covers both reads, so the result belongs to the playlists copied.
    std::shared_lock lock(FMrew);
    playlists = Fplaylists;
    return Fresult;
  }

  void app_starting(const std::shared_ptr<zuv::IRunApp>&) override {}
  void app_started(const std::shared_ptr<zuv::IRunApp>&) override {}

  void app_stopped(const std::shared_ptr<zuv::IRunApp>& app) override {
    std::shared_ptr<Tffmpeg_bd_parser> self;
    {
      std::unique_lock lock(FMrew);
      // Ends the parser's ownership of itself, while the local pointer keeps it alive until the
      // callback has returned.
      self = std::move(Fself);
    }
    if (!self) self = shared_from_this();
    app->clear_sinks();
    std::vector<TBDPlaylistEntry> playlists;
    // Parsed into a local list without the lock, so readers are not held up by a long log.
    const EFFMpegBdParserResult result = parse_bd_probe_log(app->getstdout_rec(), playlists);
    {
      // The three change together: whoever sees the state done under the lock also sees the final
      // playlists.
      std::unique_lock lock(FMrew);
      Fplaylists = std::move(playlists);
      Fresult = result;
      Fstate = EFFmpegBdparserState::ffbdparser_done;
    }
    const std::any tag = app->Gettag_value();
    // Called with no lock held, because the callback usually calls get_playlists, which takes
    // FMrew itself.
    if (const auto* callback = std::any_cast<TFFmpegBdParserCallback>(&tag); callback && *callback) (*callback)(self);
  }

private:
  TMedia_source Nmsource;
  EFFMpegBdParserResult Fresult;
  EFFmpegBdparserState Fstate;
  std::vector<TBDPlaylistEntry> Fplaylists;
  std::shared_ptr<Tffmpeg_bd_parser> Fself;
};

}  // namespace

std::shared_ptr<IFFmpeg_bd_parser> new_bd_parser(const TMedia_source& source) {
  // shared_from_this needs an object owned by a shared_ptr, so parsers are made here.
  return std::make_shared<Tffmpeg_bd_parser>(source);
}

EFFMpegBdParserResult parse_bd_probe_log(const std::vector<std::string>& lines,
                                         std::vector<TBDPlaylistEntry>& playlists) {
  // ffprobe writes these lines from their start: anchored, each pattern
  // tries one start per line, and the context in brackets ends at its "]".
  static const zuv::TPcreRegex playlist_rx(R"(^\[bluray[^\]]*\] playlist (\d+)\.mpls \(([0-9:]+)\))");
  static const zuv::TPcreRegex selected_rx(R"(^\[bluray[^\]]*\] selected (\d+)\.mpls)");
  // Transport identifiers are hexadecimal ("0x110a").
  static const zuv::TPcreRegex stream_rx(R"(^\s+Stream #(\d+):(\d+)\[(0x[0-9a-fA-F]+)]: (\w+):\s+(.*))");
  playlists.clear();
  int32_t candidates = 0;
  // A selection selects the playlists listed so far of its number: the
  // selection is its number and how many were listed then, and the
  // selected ones are set once, after the last line. The first playlist of
  // each number is what a stream line needs.
  std::unordered_map<int64_t, size_t> first_of;
  int64_t selected_id = 0;
  size_t selection_end = 0;  // no selection yet
  std::vector<std::string> groups;
  for (const std::string& text : lines) {
    const std::string_view line = without_line_end(text);
    if (playlist_rx.match(line, groups)) {
      TBDPlaylistEntry entry;
      entry.playlist_id = number_or_none(groups[1]);
      double seconds = 0;
      // An unreadable time leaves the duration 0, which is outside both episode ranges; fractions
      // of a second are cut off.
      if (clock_text_seconds(groups[2], seconds)) entry.duration_sec = static_cast<int64_t>(seconds);
      if (entry.duration_sec >= kEpisodeMin && entry.duration_sec <= kEpisodeMax) ++candidates;
      // emplace keeps the first index when a number is listed again.
      first_of.emplace(entry.playlist_id, playlists.size());
      playlists.push_back(std::move(entry));
    } else if (selected_rx.match(line, groups)) {
      selected_id = number_or_none(groups[1]);
      selection_end = playlists.size();
    } else if (stream_rx.match(line, groups)) {
      const auto first = first_of.find(selected_id);
      // Before any selection selection_end is 0, so every stream line is skipped; so are those of
      // a selected number not listed before its selection.
      if (first == first_of.end() || first->second >= selection_end) continue;
      TBDStreamEntry stream;
      stream.file_id = number_or_none(groups[1]);
      stream.stream_id = number_or_none(groups[2]);
      stream.program_id = number_or_none(groups[3]);
      stream.stream_type = groups[4];
      stream.description = groups[5];
      playlists[first->second].streams.push_back(std::move(stream));
    }
  }
  // With 1, 2, 1 listed, then "selected 1", then another 1, selection_end is 3: indexes 0 and 2
  // are selected, index 3 is not.
  for (size_t i = 0; i < selection_end; ++i) playlists[i].is_selected = playlists[i].playlist_id == selected_id;
  if (candidates >= 2) {
    // Overwrites the selection both ways: of 44, 45, 26 and 150 minutes the first three are
    // selected, even if ffprobe chose the last. Streams already attached stay where they are.
    for (auto& entry : playlists)
      entry.is_selected = entry.duration_sec >= kEpisodeSelectMin && entry.duration_sec <= kEpisodeMax;
    return EFFMpegBdParserResult::ffbdparser_episodes;
  }
  return playlists.empty() ? EFFMpegBdParserResult::ffbdparser_not_bd : EFFMpegBdParserResult::ffbdparser_movie;
}

// "2:05:10" splits at indexes 1 and 4 and gives 7200 + 300 + 10 = 7510. The output is written only
// on success.
bool clock_text_seconds(std::string_view text, double& seconds) {
  const size_t first = text.find(':');
  const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view h = text.substr(0, first);
  const std::string_view m = text.substr(first + 1, second - first - 1);
  const std::string_view s = text.substr(second + 1);
  // Without a point find gives npos, and the whole of the seconds is checked. A third colon, as in
  // "1:02:03:04", stays in this part and fails the digit check.
  const std::string_view whole = s.substr(0, s.find('.'));
  if (!digits(h) || !digits(m) || m.size() > 2 || !digits(whole) || whole.size() > 2) return false;
  int64_t hours, minutes;
  double secs;
  if (!zuv::text_to_int64(h, hours) || !zuv::text_to_int64(m, minutes) || !zuv::text_to_float(s, secs)) return false;
  if (hours >= 24 || minutes >= 60 || secs >= 60) return false;
  seconds = static_cast<double>(hours * 3600 + minutes * 60) + secs;
  return true;
}

}  // namespace pellora
