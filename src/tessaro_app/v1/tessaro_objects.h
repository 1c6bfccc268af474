// ffprobe's output as a tree of sections, and its copy into records by field
// name.
//
// ffprobe's default writer prints sections as "[NAME]" ... "[/NAME]" around
// "key=value" lines; keys of sub-objects carry a prefix ("DISPOSITION:default",
// "TAG:language"). A section keeps its values (keys lower-cased), its tags
// and its child sections:
//
//   auto root = new_ffprobe_section("probe");
//   root->parse_array(lines);            // true when every section was closed
//   tffmpeg_source_info info;
//   int32_t assigned = root->rtti_assignto(info);
//
// The default writer prints tag values as they are, so a tag holding line
// breaks can forge sections. Probes of source files therefore read ffprobe's
// JSON writer (ffprobe_json_args) and turn it into the same tree with
// new_ffprobe_section_from_json; the sectioned text stays for outputs that
// hold no file metadata (versions, pixel formats).
//
// A section has no lock: one thread builds and reads a tree at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log/log_interfaces.h"
#include "core/settings/appsettings_core.h"
#include "core/text/type_descriptors.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/ffmpeg_executable_progress.h"
#include "tessaro_app/v1/tessaro_interfaces.h"

namespace zuv {
class IRunQueue;
}

namespace pellora {

class Iffprobe_section;
using Pffprobe_section = std::shared_ptr<Iffprobe_section>;

class Iffprobe_section {
public:
  virtual ~Iffprobe_section() = default;

  virtual std::string section_name() const = 0;
  // Copies: the children in the order they opened, the values in the order
  // their keys were first set, the tags in order.
  virtual std::vector<Pffprobe_section> sections() const = 0;
  virtual std::vector<std::pair<std::string, std::string>> values() const = 0;
  virtual std::vector<Tffmpeg_tag> tags() const = 0;
  // Empties the name, values and tags, clears every child and drops them.
  virtual void clear() = 0;
  // A new child section, appended to the children.
  virtual Pffprobe_section add_section(std::string_view name) = 0;
  // Stores a value. "N/A" is ignored (false). A prefixed key ("PREFIX:name")
  // whose value reads as a Boolean adds the name to (or, when false, removes
  // it from) the comma-separated set stored under the prefix; with any other
  // value it becomes the tag (name, value). Keys and names are lower-cased.
  virtual bool set_value(std::string_view key, std::string_view value) = 0;
  // Whether the key (for a prefixed key: its prefix), lower-cased, is stored.
  virtual bool have_value(std::string_view key) const = 0;

  // The section that receives the next line: a child for "[NAME]", the parent
  // for "[/NAME]" (none at a root), else this one after storing "key=value".
  virtual Pffprobe_section parse_line(std::string_view line) = 0;
  // Clears this section, names it after the path and parses the file; true
  // when it could be read and every section was closed.
  virtual bool parse_file(std::string_view path) = 0;
  // Parses the lines from this section on; true when every section was closed.
  virtual bool parse_array(const std::vector<std::string>& lines) = 0;

  // Copies the section into `target` by field name: integer, float, Boolean,
  // set, text and character fields from the value of their name, records
  // from the first child section of their name, "tags" from the tags,
  // "side_datas" from the "SIDE_DATA" children and other lists from the
  // children named after the field without its plural "s" ("streams" from
  // "STREAM"). A text target receives the values as "key=value" lines.
  // Answers how many values were assigned (0 for a text), -1 for a target of
  // another kind.
  virtual int32_t rtti_assignto(void* target, const zuv::TTypeInfo& type) = 0;
  template <class T>
  int32_t rtti_assignto(T& target) {
    return rtti_assignto(&target, zuv::type_info_of<T>());
  }

  // Typed lookups of a value by name (case ignored); false when it is missing
  // or does not convert.
  virtual bool have_boolean(std::string_view name, bool& value) const = 0;
  virtual bool have_int(std::string_view name, int32_t& value) const = 0;
  virtual bool have_int64(std::string_view name, int64_t& value) const = 0;
  // Adds the members named in the stored list to `set` (a TEnumSet of that
  // type); false when a name selects none (the others are still added).
  virtual bool have_set(std::string_view name, void* set, const zuv::TTypeInfo& set_type) const = 0;
  virtual bool have_single(std::string_view name, float& value) const = 0;
  virtual bool have_double(std::string_view name, double& value) const = 0;
  virtual bool have_string(std::string_view name, std::string& value) const = 0;
  // Appends the children of that name (case ignored); with `recursive` the
  // matches inside each matching child come before it. True when any matched.
  virtual bool have_sections(std::string_view name, std::vector<Pffprobe_section>& list,
                             bool recursive) const = 0;
};

// A new root section.
Pffprobe_section new_ffprobe_section(std::string_view name);

// The output arguments that make ffprobe print JSON with every field,
// unknown values included, as its default writer does.
inline const std::vector<std::string> ffprobe_json_args = {"-of", "json", "-show_optional_fields", "always"};

// The section tree of ffprobe's JSON output: "format" gives the child
// FORMAT; the arrays "streams", "programs", "chapters", "packets" and
// "frames" one child STREAM, PROGRAM... per element ("packets_and_frames" by
// each element's "type"); "error" the child ERROR; a program's "streams" its
// STREAM children. In a section, "disposition" members are stored as
// "DISPOSITION:name" values, "tags" members become tags (names lower-cased,
// values as they are), "side_data_list" elements SIDE_DATA children, other
// scalars values in their JSON text and other nested values their compact
// JSON text. None when the text is not one complete JSON object, or nests
// deeper than 16 levels.
Pffprobe_section new_ffprobe_section_from_json(std::string_view text, std::string_view name = {});

// ---------------------------------------------------------------------------
// The engine: its preparation state and what the FFmpeg build offers.
//
// The engine check runs on a thread of its own (engine_check): it tests the
// working folder, finds ffmpeg and ffprobe (set_engine_folder), reads the
// build's capabilities, self-tests the encoders that have no result for this
// build, reads the probe engine and loads the tasks left in the working
// folder. Every step sets the preparation state and tells the conversion
// client; the encoder-test client follows the self-tests. Clients are called
// on the check thread with no lock held; windows re-post to the GUI thread
// (IMainThreadDispatcher::post).

enum class EFFmpegPrepareState : uint8_t {
  ffprepare_unprepared,
  ffprepare_check_binaries,
  ffprepare_check_ffmpeg,
  ffprepare_check_codecs,
  ffprepare_check_ffprobe,
  ffprepare_load_cache,
  ffprepare_ok,
  ffprepare_failed,
  ffprepare_shutdown,  // never set by the check
};
ZUV_DESCRIBE_ENUM(EFFmpegPrepareState, "tessaro.objects", ffprepare_unprepared, ffprepare_check_binaries,
                  ffprepare_check_ffmpeg, ffprepare_check_codecs, ffprepare_check_ffprobe, ffprepare_load_cache,
                  ffprepare_ok, ffprepare_failed, ffprepare_shutdown)

// A conversion task's state. The numbers are the task state's stored and
// shown values; 8 is never a task's. Code names the states without their
// type (ts_ready); a switch that sorts every state lists each one without a
// default, so that a new state is a compile error there (-Wswitch).
enum class ETaskState : uint8_t {
  ts_new = 0,              // valid source, not probed yet
  ts_probe_queued = 1,
  ts_probing = 2,
  ts_probe_failed = 3,     // ffprobe's output was incomplete
  ts_no_content = 4,       // no audio or video found
  ts_ready = 5,            // probe result and settings present
  ts_convert_queued = 6,
  ts_converting = 7,
  ts_stopped = 9,          // the conversion failed or was stopped
  ts_converted = 10,       // the output still has its working name
  ts_finalising = 11,
  ts_completed = 12,       // the target file exists
  ts_finalise_failed = 13,
  ts_invalid = 255,        // bad source, unreadable cache, or cleared
};
using enum ETaskState;

// A conversion task (tessaro_objects_task.h); the engine reads its state
// (ts_invalid when unusable) and its hash, the task's key.
class Iffmpeg_conversion_task;

class Iffmpeg_engine_state;

// The kind of a task's picture notice; tasks send thumbtype_probe (the
// probe thumbnail became the current picture) and thumbtype_error (no
// thumbnail could be made).
enum class ethumb_type : uint8_t {
  thumbtype_none,
  thumbtype_access_denied,
  thumbtype_unknown_format,
  thumbtype_no_video_track,
  thumbtype_probe,
  thumbtype_convert,
  thumbtype_error,
};

// The conversion client (the conversion session, conversion_session.h).
class Iffmpeg_conversion_client {
public:
  virtual ~Iffmpeg_conversion_client() = default;
  // The preparation state changed (read it from `engine`); `text` is the
  // step's translated description.
  virtual void OnFFmpegPrepareStateChanged(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                           const std::string& text) = 0;
  // A task was added or changed its state.
  virtual void OnConversionTaskStateChanged(const std::shared_ptr<Iffmpeg_conversion_task>& task) = 0;
  // A batch of FFmpeg's output lines of a running conversion held progress;
  // `progress` is the newest record (the task's progress() gives it too).
  virtual void OnConversionProgress(const std::shared_ptr<Iffmpeg_conversion_task>& task,
                                    const Tffmpeg_conversion_progress& progress) {
    (void)task;
    (void)progress;
  }
  // The task's picture changed (the list row reads it again).
  virtual void OnThumbnailBitmap(const std::shared_ptr<Iffmpeg_conversion_task>& task, ethumb_type kind) = 0;
  // The finished output `working` cannot take its target name `target` (it
  // is taken, or the move failed) and the user is to decide; the
  // notification "file_overwrite" asks too. The task stays finalising until
  // it is answered (resolve_target_conflict). On the finalisation thread.
  virtual void OnFinalizeConflict(const std::shared_ptr<Iffmpeg_conversion_task>& /*task*/,
                                  const std::string& /*working*/, const std::string& /*target*/) {}
};

// The encoder-test client (the encoder test window); called on the check thread.
class Iffmpeg_codec_test_client {
public:
  virtual ~Iffmpeg_codec_test_client() = default;
  virtual void OnFFmpegCodecListInitialized(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                            const std::vector<std::shared_ptr<IffmpegEncoder>>& encoders) = 0;
  virtual void OnFFmpegCodecTestsListStart(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                           const std::vector<TffmpegTestRun>& runs) = 0;
  // Also after a run or its analysis raised.
  virtual void OnFFmpegCodecTestsListCompleted(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                               const std::vector<TffmpegTestRun>& runs) = 0;
  virtual void OnFFmpegCodecTestBegin(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                      const TffmpegTestRun& run) = 0;
  virtual void OnFfmpegCodecTestEnd(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                    const TffmpegTestRun& run) = 0;
};

// Makes the tasks of the previous run from their probe-result files and
// registers them; the conversion repository gives its own.
class Iffmpeg_task_factory {
public:
  virtual ~Iffmpeg_task_factory() = default;
  // A task from a "meta_*.json" file; nullptr or a task in the state
  // ts_invalid when the files are unusable.
  virtual std::shared_ptr<Iffmpeg_conversion_task> CreateFromCache(const std::string& meta_file) = 0;
  // Registers the task under its hash; false (nothing changed) when that
  // hash is registered already.
  virtual bool add_task(const std::shared_ptr<Iffmpeg_conversion_task>& task) = 0;
};

// The repository's engine fields, guarded by one lock: the preparation
// state, the working folder, the capability tables of the build, and the
// registered clients. Getters hand out copies.
class Iffmpeg_engine_state : public virtual zuv::IObjectWithLog {
public:
  // The settings store the engine folder is read from.
  virtual std::shared_ptr<zuv::IAppSettings> settings() = 0;
  virtual EFFmpegPrepareState prepare_state() = 0;
  // Stores the state; tells no one (see set_prepare_state).
  virtual void Setprepare_state(EFFmpegPrepareState state) = 0;
  virtual std::string working_folder() = 0;
  virtual void Setworking_folder(const std::string& folder) = 0;

  virtual std::vector<std::string> buildconf() = 0;
  virtual std::map<std::string, Tffmpeg_format_support> formats() = 0;
  virtual std::map<std::string, Tffmpeg_codec_support> codecs() = 0;
  virtual std::map<std::string, Tffmpeg_encoder_support> encoders() = 0;
  virtual std::vector<std::string> bsfs() = 0;
  virtual Tffmpeg_software_version_info software_version() = 0;
  virtual std::vector<Tffmpeg_library_version_info> libraries() = 0;
  virtual std::vector<Tffmpeg_pixel_format_info> pixel_formats() = 0;
  // Each replaces its table at once; the dictionaries are keyed by name, a
  // later record of a name replacing an earlier one.
  virtual void Setbuildconf(std::vector<std::string> lines) = 0;
  virtual void Setformats(const std::vector<Tffmpeg_format_support>& records) = 0;
  virtual void Setcodecs(const std::vector<Tffmpeg_codec_support>& records) = 0;
  virtual void Setencoders(const std::vector<Tffmpeg_encoder_support>& records) = 0;
  virtual void Setbsfs(std::vector<std::string> names) = 0;
  virtual void Setprobe_versions(const Tffmpeg_software_version_info& software,
                                 std::vector<Tffmpeg_library_version_info> libraries,
                                 std::vector<Tffmpeg_pixel_format_info> pixel_formats) = 0;

  virtual void register_client(std::shared_ptr<Iffmpeg_conversion_client> client) = 0;
  virtual void register_test_client(std::shared_ptr<Iffmpeg_codec_test_client> client) = 0;
  virtual bool have_client(std::shared_ptr<Iffmpeg_conversion_client>& client) = 0;
  virtual bool have_test_client(std::shared_ptr<Iffmpeg_codec_test_client>& client) = 0;
  virtual void Settask_factory(std::shared_ptr<Iffmpeg_task_factory> factory) = 0;
  virtual std::shared_ptr<Iffmpeg_task_factory> task_factory() = 0;

  // The engine is going away: the encoder self-test that runs is stopped
  // and the remaining ones are skipped, none of them storing a result; the
  // check then ends. For good.
  virtual void stop_self_tests() = 0;
  virtual bool self_tests_stopped() = 0;
  // The self-test run in progress (nullptr once it ended), which
  // stop_self_tests kills; false, nothing kept, once stopped.
  virtual bool Setself_test_run(std::shared_ptr<zuv::IRunApp> run) = 0;
};

// A new engine state, unprepared, with that working folder ("~" and percent
// names expanded) and settings store, logging to the group
// "Tffmpeg_conversion_repo" of the log root ("Conversion engine").
std::shared_ptr<Iffmpeg_engine_state> new_ffmpeg_engine_state(
    const std::string& working_folder, std::shared_ptr<zuv::IAppSettings> settings = zuv::app_settings());

// Under the engine's lock stores the state, then tells the client (if any)
// with `text`. No log event.
void set_prepare_state(const std::shared_ptr<Iffmpeg_engine_state>& engine, EFFmpegPrepareState state,
                       const std::string& text);

// Makes sure the process-wide ffmpeg and ffprobe finders exist for `folder`:
// a changed folder (or `force`) rebuilds them, a missing or unavailable one
// is made again. ffprobe is not looked for when ffmpeg is missing.
// `is_default` (the default engine folder, as engine_folder() tells) lets
// the search go on in PATH when the folder holds no engine.
bool set_engine_folder(const std::string& folder, bool force, bool is_default = false);
// Always two entries, ffmpeg then ffprobe (either may be nullptr); true when
// both exist and are available.
bool engine_binaries(std::vector<std::shared_ptr<zuv::IBinary>>& binaries);
// Whether the source can be converted; `errors` gets the translated reasons.
bool validate_media_source(const TMedia_source& source, std::vector<std::string>& errors);

// The capability queries, run with the process-wide executables; each
// replaces its table (a query whose process cannot run stores nothing).
void read_build_configuration(const std::shared_ptr<Iffmpeg_engine_state>& engine);
void read_formats(const std::shared_ptr<Iffmpeg_engine_state>& engine);
void read_codecs(const std::shared_ptr<Iffmpeg_engine_state>& engine);
// Also hands the catalogue the ffmpeg finder and the working folder and
// marks the encoders the build lists.
void read_encoders(const std::shared_ptr<Iffmpeg_engine_state>& engine);
void read_bitstream_filters(const std::shared_ptr<Iffmpeg_engine_state>& engine);
void read_probe_versions(const std::shared_ptr<Iffmpeg_engine_state>& engine);
// Logs every catalogue encoder: "Available encoder: %s" (with its best
// speed), "Unsupported encoder: %s" (listed, not working) or "Unavailable
// encoder: %s" (not listed).
void log_encoder_availability(const std::shared_ptr<Iffmpeg_engine_state>& engine);

// Runs the missing self-tests one at a time under encoder_self_test_lock(),
// then saves the catalogue's cache.
void run_encoder_tests(const std::shared_ptr<Iffmpeg_engine_state>& engine);
// Hands every "meta_*.json" of the working folder to the task factory and
// announces each task it registered.
void load_cached_tasks(const std::shared_ptr<Iffmpeg_engine_state>& engine);
// The body of the check thread; the caller set ffprepare_check_binaries
// ("Check engine binaries") first. A step that raises ends the check in
// ffprepare_failed after an LK_ERROR event with the exception's text.
void engine_check(const std::shared_ptr<Iffmpeg_engine_state>& engine);

// ---------------------------------------------------------------------------
// Blu-ray playlists.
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

// Reads ffprobe's log lines: "[bluray @ ...] playlist 00800.mpls (2:05:10)"
// adds a playlist, "[bluray @ ...] selected 00800.mpls" selects it, and
// "  Stream #0:1[0x1100]: Audio: ..." lines go to the selected one. Two or
// more playlists of 29 to 90 minutes make a set of episodes (every playlist
// of 25 to 90 minutes selected instead of ffprobe's choice); otherwise any
// playlist makes a movie, none not_bd.
EFFMpegBdParserResult parse_bd_probe_log(const std::vector<std::string>& lines,
                                         std::vector<TBDPlaylistEntry>& playlists);

// The seconds of a time of day "H:MM:SS" or "HH:MM:SS.ff" (hours below 24,
// minutes and seconds below 60); false for any other text.
bool clock_text_seconds(std::string_view text, double& seconds);

}  // namespace pellora
