// The encoder catalogue: the FFmpeg encoders the program knows. Despite the
// unit's name it does not wrap the ffmpeg executable; the catalogue is only tied
// to the executable that provides its encoders.
//
// An encoder (IffmpegEncoder) is one FFmpeg encoder as the program sees it:
// its definition (which FFmpeg encoder, which codec, display texts, accepted
// formats and quality scale), whether the FFmpeg build at hand provides it
// and whether its self-tests passed (its test state), the results of those
// self-tests (its test set), how many conversions use it right now, and the
// builder of its FFmpeg options for one output of a conversion.
//
// The catalogue (IEncoderDictionary, reached through encoder_dictionary())
// holds the seventeen encoders keyed by FFmpeg encoder name, ties them to the
// ffmpeg executable and a working folder, and keeps the test sets between
// runs of the program in a cache file per FFmpeg build:
// "encoders_dict-" + SHA-1 of the executable + ".json" in the working folder,
// one object with "binary" (the executable's path), "hash" (the SHA-1) and
// one member per encoder: {"test_set": [...]} or {} without test items.
//
// Tests put their own catalogue in place of the program's with
// set_encoder_dictionary. Every audio option an encoder appends names its
// output stream ("-b:2", "-ac:2", "-q:2"), so the index given to cmdline must be
// the stream's number in the output file. Only one encoder self-test runs at a
// time: whoever runs them holds encoder_self_test_lock().
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"
#include "core/platform/result.h"
#include "core/text/type_descriptors.h"

namespace zuv {
class IBinary;
class IRunApp;
}  // namespace zuv

namespace pellora {

struct TFFconv_video_output;
struct TFFconv_audio_output;
struct TFFconv_subtitle_output;

// ---------------------------------------------------------------------------
// Codecs

enum class ecodec_type : uint8_t { none, video, audio, subtitle, attachment };
ZUV_DESCRIBE_ENUM(ecodec_type, "FFmpeg.executable", none, video, audio, subtitle, attachment)

// Stored by value name in the conversion settings ("hevc").
enum class evideo_codec : uint8_t { none, copy, avc, hevc, av1, vp9 };
ZUV_DESCRIBE_ENUM(evideo_codec, "FFmpeg.executable", none, copy, avc, hevc, av1, vp9)

enum class eaudio_codec : uint8_t { none, copy, aac, ac3, opus, mp3 };
ZUV_DESCRIBE_ENUM(eaudio_codec, "FFmpeg.executable", none, copy, aac, ac3, opus, mp3)

// webvtt: text subtitles of a WebM target, the only kind its muxer takes;
// mov_text: text subtitles of an MP4 target.
enum class esubtitle_codec : uint8_t { none, copy, ass, srt, dvd, bd, webvtt, mov_text };
ZUV_DESCRIBE_ENUM(esubtitle_codec, "FFmpeg.executable", none, copy, ass, srt, dvd, bd, webvtt, mov_text)

enum class eencoding_speed : uint8_t { normal, streaming, slow, double_pass };
ZUV_DESCRIBE_ENUM(eencoding_speed, "FFmpeg.executable", normal, streaming, slow, double_pass)

enum class ehw_flavor : uint8_t { software, hardware, hybrid };
ZUV_DESCRIBE_ENUM(ehw_flavor, "FFmpeg.executable", software, hardware, hybrid)
using ehw_flavor_set = zuv::TEnumSet<ehw_flavor>;

enum class ecodec_test_state : uint8_t { unavailable, untested, testing, tested_broken, tested_working };
ZUV_DESCRIBE_ENUM(ecodec_test_state, "FFmpeg.executable", unavailable, untested, testing, tested_broken,
                  tested_working)

// The quality scale of one codec family: a CRF, a quantizer or a VBR level.
// On some scales the worst value is numerically larger than the best.
struct TFFmpegCodecQRange {
  int32_t absolute_worst = 0;
  int32_t reasonable_worst = 0;
  int32_t reasonable_default = 0;
  int32_t reasonable_best = 0;
  int32_t absolute_best = 0;
  int32_t automatic_default = 0;
};
ZUV_DESCRIBE_RECORD(TFFmpegCodecQRange, "FFmpeg.executable", absolute_worst, reasonable_worst,
                    reasonable_default, reasonable_best, absolute_best, automatic_default)

// The families' scales.
inline constexpr TFFmpegCodecQRange kQRangeH264{51, 28, 23, 17, 1, -1};
inline constexpr TFFmpegCodecQRange kQRangeHEVC{51, 34, 28, 22, 1, -1};  // also the rate control of AV1
inline constexpr TFFmpegCodecQRange kQRangeVP9{63, 35, 31, 15, 0, -1};
inline constexpr TFFmpegCodecQRange kQRangeMP3{9, 6, 4, 3, 0, -1};       // LAME's VBR level
inline constexpr TFFmpegCodecQRange kQRangeAV1{63, 55, 35, 25, 0, -1};   // SVT and AOM encoders
inline constexpr TFFmpegCodecQRange kQRangeRAV1E{255, 200, 100, 50, 0, -1};

// What an encoder is.
struct TffmpegCodecDefinition {
  ecodec_type codec_type = ecodec_type::none;
  evideo_codec video_codec = evideo_codec::none;
  eaudio_codec audio_codec = eaudio_codec::none;
  esubtitle_codec subtt_codec = esubtitle_codec::none;
  std::string format_name;  // FFmpeg's codec name: "h264", "hevc", "aac"
  std::string codec_name;   // FFmpeg's encoder name: "libx264"; the key in the catalogue
  std::string long_name;    // description for the user
  std::string caption;      // short display name: "Videolan x264"
  std::string in_formats;   // accepted pixel or sample formats, separated by single blanks
  TFFmpegCodecQRange q_range;

  // The first nine fields under their names, enumerations by value name;
  // the quality scale is not stored. Loading leaves a field whose member is
  // missing, of the wrong type or an unknown name as it was.
  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(TffmpegCodecDefinition, "FFmpeg.executable", codec_type, video_codec, audio_codec, subtt_codec,
                    format_name, codec_name, long_name, caption, in_formats, q_range)

// One self-test of an encoder with its result.
struct TFFmpegCodecTestItem {
  std::string format_name;  // "h264"
  std::string codec_name;   // "libx264"
  ecodec_type codec_type = ecodec_type::none;
  eencoding_speed encoder_speed = eencoding_speed::normal;
  ehw_flavor hw_flavor = ehw_flavor::software;
  std::string test_duration;     // seconds, decimal text
  std::string video_resolution;  // "1920x1080"; video only
  std::string video_framerate;   // video only
  std::string audio_samplerate;  // Hz; audio only
  std::string audio_channels;    // audio only
  std::string cmdline;           // the encoder options of the test, blank-separated
  std::string test_file;         // full path of the test output
  std::string log_file;          // full path of FFmpeg's report of the test
  bool started = false;
  bool success = false;
  float speed = 0;             // multiple of real time of a passed test; 0 otherwise
  int64_t test_timestamp = 0;  // seconds since 1970 counted on the local clock

  void clear() { *this = TFFmpegCodecTestItem{}; }
  // The text shown while the test runs: "Testing Video h264 1920x1080, 30 fps
  // (libx264 software), please wait...", translated; empty for other kinds.
  std::string description() const;
  // Every field under its name, enumerations by value name; the video pair
  // only for a video item, the audio pair only for an audio item.
  void SaveToJson(nlohmann::ordered_json& json) const;
  // No object: cleared and false. Otherwise every member is read (a missing
  // one, or one of the wrong type, as empty; an unknown enumeration name
  // leaves its field as it was), the pair of the other kind cleared; true.
  bool LoadFromJson(const nlohmann::ordered_json& json);
};
ZUV_DESCRIBE_RECORD(TFFmpegCodecTestItem, "FFmpeg.executable", format_name, codec_name, codec_type, encoder_speed,
                    hw_flavor, test_duration, video_resolution, video_framerate, audio_samplerate, audio_channels,
                    cmdline, test_file, log_file, started, success, speed, test_timestamp)

class IffmpegEncoder;

// The identity of a self-test apart from its result: SeaHash (initial state)
// of the codec and encoder names, the value names of the type, speed and
// flavour, the duration, the video or audio pair and the options, joined.
int64_t test_item_hash(const TFFmpegCodecTestItem& item);

// The self-tests of every encoder, in table order (nineteen rows: one per
// encoder, two for each VideoToolbox encoder).
const std::vector<TFFmpegCodecTestItem>& encoder_test_table();

// One prepared self-test: the test item with its file names and the FFmpeg
// process, not started.
struct TffmpegTestRun {
  int32_t test_index = 0;     // position of the run in the list of runs when prepared
  int32_t encoder_index = 0;  // position of its item in the encoder's test set
  std::shared_ptr<IffmpegEncoder> encoder;
  TFFmpegCodecTestItem test_item;
  std::shared_ptr<zuv::IRunApp> runapp;
};

// Orders runs by their encoders' test_description: letters compared without
// case, other characters by code, a text before a longer one it starts.
struct TffmpegTestRunCompare {
  // <0, 0 or >0.
  int Compare(const TffmpegTestRun& left, const TffmpegTestRun& right) const;
};
// Sorts ascending with the comparer, keeping the order of runs that compare
// equal, so that one encoder's runs stay in table order and its state is
// derived after its last run.
void sort_test_runs(std::vector<TffmpegTestRun>& runs);

// Only one self-test runs at a time in the process: whoever runs self-tests
// (the engine check, the encoder test window) holds this lock meanwhile.
std::mutex& encoder_self_test_lock();

// The value of FFmpeg's FFREPORT variable that writes its report to
// `log_file` at `level`: file='<log_file>':level=32. Inside the quotes each
// "'" is written '\'' and each "%" as "%%" (FFmpeg would expand "%p" and
// "%t"); other characters stay as they are. A report in the program's
// private tree (TPath::InPrivateTree) is made first, the user's alone:
// FFmpeg would make it with the umask's mode, and keeps the mode of a file
// that is there.
std::string ffreport_value(const std::string& log_file, int32_t level = 32);

// ---------------------------------------------------------------------------
// Encoders

// One encoder. The definition getters take no lock (the definition never
// changes); the test state, the counter and the test set are guarded by the
// encoder's own lock, and the test set is handed out as copies, so a window
// may read the speed while a self-test runs.
class IffmpegEncoder {
public:
  virtual ~IffmpegEncoder() = default;

  virtual bool is_working() = 0;  // tested_working
  virtual eaudio_codec audio_codec() = 0;
  virtual std::string caption() = 0;
  virtual std::string codec_name() = 0;
  virtual ecodec_type codec_type() = 0;
  virtual std::string format_name() = 0;
  virtual std::string in_formats() = 0;
  virtual std::string long_name() = 0;
  virtual esubtitle_codec subtt_codec() = 0;
  virtual evideo_codec video_codec() = 0;
  virtual TffmpegCodecDefinition definition() = 0;
  // FFmpeg provides the encoder: the state is not unavailable.
  virtual bool is_available() = 0;
  virtual int32_t running_instances() = 0;
  // The highest speed among the passed test items; 0 when none passed.
  virtual float speed() = 0;
  virtual ecodec_test_state test_state() = 0;
  // "h264 (Videolan x264) - available", by the test state, translated.
  virtual std::string test_description() = 0;
  // The flavours of the passed test items.
  virtual ehw_flavor_set working_flavours() = 0;

  // Appends the encoder's FFmpeg options for one output whose number in the
  // command line is `index` ("-c:<index>", the encoder's name, then its own
  // options). An output of another kind than the encoder's appends nothing
  // and answers false.
  virtual bool cmdline(int32_t index, const TFFconv_video_output& output, std::vector<std::string>& args) = 0;
  virtual bool cmdline(int32_t index, const TFFconv_audio_output& output, std::vector<std::string>& args) = 0;
  virtual bool cmdline(int32_t index, const TFFconv_subtitle_output& output, std::vector<std::string>& args) = 0;

  // Appends a run for every self-test of this encoder that has no result yet
  // and answers how many; with `reset` the test set is emptied first.
  virtual int32_t test_prepare(std::vector<TffmpegTestRun>& runs, bool reset) = 0;
  // Records the outcome of a finished run of this encoder (exit code 0 and
  // an output above 1000 bytes; the speed from FFmpeg's report); deletes the
  // report after a success, the output after a failure; puts the item back
  // into the run and into the test set, and derives the test state when it
  // is the last item of the set. False for a failed test or a run without
  // encoder or process.
  virtual bool test_analyse_result(TffmpegTestRun& run) = 0;
  // A copy of the test item at `index`; false (item untouched) outside the set.
  virtual bool have_test(int32_t index, TFFmpegCodecTestItem& item) = 0;
  // Empties the test set and refills it from the member of the encoder's
  // name in a cache object; false for no object or no member. The test
  // state is not changed.
  virtual bool load(const nlohmann::ordered_json& object) = 0;
  // Puts the member of the encoder's name into a cache object: {"test_set":
  // [...]}, or {} without test items. False for no object.
  virtual bool save(nlohmann::ordered_json& object) = 0;
  virtual void inc_instance() = 0;
  virtual void dec_instance() = 0;  // never below 0
  virtual bool hw_working() = 0;
  virtual bool sw_working() = 0;
  // FFmpeg lists the encoder: an unavailable, untested or testing encoder
  // becomes untested (no test items), tested_working (an item passed) or
  // tested_broken; a tested encoder keeps its state.
  virtual void mark_available() = 0;
  // Empties the test set; the state becomes unavailable.
  virtual void reset() = 0;
};

// ---------------------------------------------------------------------------
// The catalogue

// A second init of a catalogue, or an encoder name added twice.
class EEncoderDictionary : public zuv::EZuvException {
public:
  using zuv::EZuvException::EZuvException;
};

// The folder of the self-test outputs and the cache until the engine check
// sets the working folder: the default of the working-folder setting, expanded.
std::string default_encoder_working_folder();

class IEncoderDictionary {
public:
  virtual ~IEncoderDictionary() = default;

  // A plain assignment; nothing is reloaded.
  virtual std::string working_directory() = 0;
  virtual void Setworking_directory(const std::string& folder) = 0;
  virtual int32_t count() = 0;
  // The distinct codec names of the encoders, sorted.
  virtual std::vector<std::string> format_names() = 0;
  virtual std::shared_ptr<zuv::IBinary> ffmpeg_binary() = 0;
  virtual bool have_ffmpeg_binary() = 0;
  // Stores the executable; when it is another object than the one held,
  // loads the cache file of that build (result ignored).
  virtual void Setffmpeg_binary(std::shared_ptr<zuv::IBinary> binary) = 0;
  // Creates the seventeen encoders; EEncoderDictionary on a filled catalogue.
  virtual void init() = 0;
  virtual void clear() = 0;
  // The cache file; empty without an executable (or one whose digest
  // cannot be taken).
  virtual std::string json_path() = 0;
  // Reads the test sets from the cache file: false, every test set left as
  // it was, when there is no file, it is no JSON object or its "hash" is not
  // the executable's; otherwise every encoder loads its member and the
  // result is whether any had one.
  virtual bool json_load() = 0;
  // Writes the cache file; a success when the file was committed, else why
  // not (logged as a warning).
  virtual zuv::TResult json_save() = 0;
  // The encoders of that codec, only those FFmpeg provides unless `all`.
  virtual std::vector<std::shared_ptr<IffmpegEncoder>> list_video_encoders(evideo_codec codec, bool all) = 0;
  virtual std::vector<std::shared_ptr<IffmpegEncoder>> list_audio_encoders(eaudio_codec codec, bool all) = 0;
  virtual std::vector<std::shared_ptr<IffmpegEncoder>> all_encoders() = 0;
  // The encoders of that codec name ("hevc"), every encoder for an empty
  // name; answers their count.
  virtual int32_t list_encoders(std::string_view format_name,
                                std::vector<std::shared_ptr<IffmpegEncoder>>& encoders) = 0;
  virtual bool find_encoder(std::string_view codec_name, std::shared_ptr<IffmpegEncoder>& encoder) = 0;
  virtual bool mark_encoder_available(std::string_view codec_name) = 0;
  // Empties `runs`, then prepares the missing self-tests of one encoder
  // (known or not), or with an empty name of every available encoder;
  // answers how many runs were prepared.
  virtual int32_t prepare_tests(std::string_view codec_name, std::vector<TffmpegTestRun>& runs, bool reset) = 0;
  // The first of `names` whose encoder exists and works.
  virtual bool any_working(const std::vector<std::string>& names, std::string& name) = 0;
};

// The process-wide catalogue, created and filled on the first call.
std::shared_ptr<IEncoderDictionary> encoder_dictionary();
// Puts another catalogue in its place (tests); nullptr brings the program's
// own back. Answers the catalogue that was in place.
std::shared_ptr<IEncoderDictionary> set_encoder_dictionary(std::shared_ptr<IEncoderDictionary> dictionary);
// A catalogue of its own, empty until init(), with that executable (or none)
// and the default working folder.
std::shared_ptr<IEncoderDictionary> new_encoder_dictionary(std::shared_ptr<zuv::IBinary> ffmpeg = nullptr);

// ---------------------------------------------------------------------------
// Engine executables

// The finders of ffmpeg and ffprobe: "-version", the version pattern with
// group 1 (kFfmpegVersionCapture / kFfprobeVersionCapture). `folder` is
// expanded ("~", percent names) and searched; an empty folder stands for
// "~/.ZUV/pellora/1/engine". With `search_path_too` the search goes on in the
// folders of PATH (the default engine folder without an engine of its own).
// The finder is handed out in both cases; the result is whether a usable
// executable was found.
bool create_ffmpeg_binary(std::shared_ptr<zuv::IBinary>& finder, const std::string& folder,
                          bool search_path_too = false);
bool create_ffprobe_binary(std::shared_ptr<zuv::IBinary>& finder, const std::string& folder,
                           bool search_path_too = false);

}  // namespace pellora
