/*
 * Keeps a catalogue of FFmpeg encoders, turns an output's settings into each encoder's
 * command-line options and finds out by test runs which encoders work. A catalogue starts empty,
 * is filled by init() from a fixed table, and caches its test results in a JSON file named after
 * the SHA-1 of its ffmpeg. A test starts in test_prepare, which reserves a result slot and builds
 * a process without starting it; once the caller has run it, test_analyse_result fills that slot
 * and settles the encoder's state. Catalogue and encoders have separate locks, and the catalogue
 * lets go of its own before it calls anything that takes an encoder's. The finders for ffmpeg and
 * ffprobe share one helper.
 */
#include "tessaro_app/v1/ffmpeg_executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/files/atomic_file.h"
#include "core/files/file_set_aside.h"
#include "core/text/core_interfaces.h"
#include "core/crypto/strings_hash.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/log/log_interfaces.h"
#include "core/process/os_runapp.h"
#include "core/process/os_runapp_finder.h"
#include "core/files/path_utils.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_text_numbers.h"
#include "tessaro_app/v1/tessaro_interfaces.h"

namespace pellora {

using json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Definitions and test items

bool TffmpegCodecDefinition::LoadFromJson(const json& j) {
  // Anything but an object is refused before a field is touched. The quantizer range is no member
  // of the JSON: it comes from the encoder table alone, so a definition read here keeps the range
  // it had.
  if (!j.is_object()) return false;
  read_json_member(j, "codec_type", codec_type);
  read_json_member(j, "video_codec", video_codec);
  read_json_member(j, "audio_codec", audio_codec);
  read_json_member(j, "subtt_codec", subtt_codec);
  read_json_member(j, "format_name", format_name);
  read_json_member(j, "codec_name", codec_name);
  read_json_member(j, "long_name", long_name);
  read_json_member(j, "caption", caption);
  read_json_member(j, "in_formats", in_formats);
  return true;
}

void TffmpegCodecDefinition::SaveToJson(json& j) const {
  // A value of another kind is replaced by an empty object, while an existing object keeps its
  // other members. Enumerations are written by name, so a stored definition does not depend on the
  // numeric order of the enumerators.
  if (!j.is_object()) j = json::object();
  j["codec_type"] = zuv::enum_to_string(codec_type);
  j["video_codec"] = zuv::enum_to_string(video_codec);
  j["audio_codec"] = zuv::enum_to_string(audio_codec);
  j["subtt_codec"] = zuv::enum_to_string(subtt_codec);
  j["format_name"] = format_name;
  j["codec_name"] = codec_name;
  j["long_name"] = long_name;
  j["caption"] = caption;
  j["in_formats"] = in_formats;
}

// Writes the settings of a test together with its outcome. Only the pair of fields that fits the
// codec type is stored: resolution and frame rate for video, sample rate and channels for audio.
void TFFmpegCodecTestItem::SaveToJson(json& j) const {
  if (!j.is_object()) j = json::object();
  j["format_name"] = format_name;
  j["codec_name"] = codec_name;
  j["codec_type"] = zuv::enum_to_string(codec_type);
  j["encoder_speed"] = zuv::enum_to_string(encoder_speed);
  j["hw_flavor"] = zuv::enum_to_string(hw_flavor);
  j["test_duration"] = test_duration;
  if (codec_type == ecodec_type::video) {
    j["video_resolution"] = video_resolution;
    j["video_framerate"] = video_framerate;
  } else if (codec_type == ecodec_type::audio) {
    j["audio_samplerate"] = audio_samplerate;
    j["audio_channels"] = audio_channels;
  }
  j["cmdline"] = cmdline;
  j["test_file"] = test_file;
  j["log_file"] = log_file;
  j["started"] = started;
  j["success"] = success;
  j["speed"] = speed;
  j["test_timestamp"] = test_timestamp;
}

bool TFFmpegCodecTestItem::LoadFromJson(const json& j) {
  if (!j.is_object()) {
    clear();
    return false;
  }
  // An enumeration keeps its value for an unknown name; every other field
  // reads as empty when its member is missing or of another type.
  const ecodec_type type = codec_type;
  // These copies are needed because clear() below resets the whole item, the enumerations
  // included.
  const eencoding_speed speed_kind = encoder_speed;
  const ehw_flavor flavor = hw_flavor;
  clear();
  codec_type = type;
  encoder_speed = speed_kind;
  hw_flavor = flavor;
  read_json_member(j, "format_name", format_name);
  read_json_member(j, "codec_name", codec_name);
  read_json_member(j, "codec_type", codec_type);
  read_json_member(j, "encoder_speed", encoder_speed);
  read_json_member(j, "hw_flavor", hw_flavor);
  read_json_member(j, "test_duration", test_duration);
  // The type must have been read by now, since it decides which pair is looked for. The other pair
  // stays empty from clear(), so an item that held audio values before does not carry them into a
  // video item.
  if (codec_type == ecodec_type::video) {
    read_json_member(j, "video_resolution", video_resolution);
    read_json_member(j, "video_framerate", video_framerate);
  } else if (codec_type == ecodec_type::audio) {
    read_json_member(j, "audio_samplerate", audio_samplerate);
    read_json_member(j, "audio_channels", audio_channels);
  }
  read_json_member(j, "cmdline", cmdline);
  read_json_member(j, "test_file", test_file);
  read_json_member(j, "log_file", log_file);
  read_json_member(j, "started", started);
  read_json_member(j, "success", success);
  read_json_member(j, "speed", speed);
  read_json_member(j, "test_timestamp", test_timestamp);
  return true;
}

// The text is translated as a whole, with the values put in afterwards. An item that is neither
// video nor audio gives an empty string.
std::string TFFmpegCodecTestItem::description() const {
  const std::string flavour = zuv::enum_to_string(hw_flavor);
  switch (codec_type) {
    case ecodec_type::video:
      return zuv::translate_fmt("Testing Video %s %s, %s fps (%s %s), please wait...", format_name,
                                video_resolution, video_framerate, codec_name, flavour);
    case ecodec_type::audio:
      return zuv::translate_fmt("Testing Audio %s %s Hz, %s ch. (%s %s), please wait...", format_name,
                                audio_samplerate, audio_channels, codec_name, flavour);
    default:
      return {};
  }
}

// Identifies a test by what it runs, not by how it went: file names, the started and success
// flags, speed and time stamp are left out. That is why a result read back from the cache matches
// its row of encoder_test_table(), and why test_prepare can skip it. A changed option text in the
// table gives another hash, so the old result no longer stands in for the new test.
int64_t test_item_hash(const TFFmpegCodecTestItem& item) {
  std::string text = item.format_name + item.codec_name + zuv::enum_to_string(item.codec_type) +
                     zuv::enum_to_string(item.encoder_speed) + zuv::enum_to_string(item.hw_flavor) +
                     item.test_duration;
  if (item.codec_type == ecodec_type::video) text += item.video_resolution + item.video_framerate;
  else if (item.codec_type == ecodec_type::audio) text += item.audio_samplerate + item.audio_channels;
  text += item.cmdline;
  zuv::THashSeaHash hash = zuv::THashSeaHash::Create();
  hash.Update(std::string_view(text));
  return hash.HashAsInt64();
}

// The tests an encoder can be put through, found by codec name. A name may occur more than once:
// h264_videotoolbox has a software and a hardware row, so that encoder gets two runs and two
// results. An encoder without a row here can never be tested.
const std::vector<TFFmpegCodecTestItem>& encoder_test_table() {
  struct TRow {
    const char* format_name;
    const char* codec_name;
    ecodec_type type;
    ehw_flavor flavour;
    const char* cmdline;
  };
  constexpr ehw_flavor SW = ehw_flavor::software;
  constexpr ehw_flavor HW = ehw_flavor::hardware;
  constexpr ecodec_type V = ecodec_type::video;
  constexpr ecodec_type A = ecodec_type::audio;
  // Static storage lets the lambda below use the rows without capturing them.
  static const TRow rows[] = {
      {"h264", "libopenh264", V, SW, "-b:v 4000k -maxrate 8000k"},
      {"h264", "libx264", V, SW, "-crf 23"},
      {"h264", "libx264rgb", V, SW, "-crf 23"},
      {"h264", "h264_videotoolbox", V, SW, "-b:v 4000k -maxrate 8000k -allow_sw 1 -require_sw 1"},
      {"h264", "h264_videotoolbox", V, HW, "-b:v 4000k -maxrate 8000k -allow_sw 0"},
      {"hevc", "libx265", V, SW, "-crf 28"},
      {"hevc", "libkvazaar", V, SW, "-b:v 2000k -pix_fmt yuv420p"},
      {"hevc", "hevc_videotoolbox", V, SW, "-b:v 2000k -maxrate 4000k -allow_sw 1 -require_sw 1"},
      {"hevc", "hevc_videotoolbox", V, HW, "-b:v 2000k -maxrate 4000k -allow_sw 0"},
      {"av1", "libsvtav1", V, SW, "-crf 20 -preset 6 -g 240 -svtav1-params tune=0:enable-overlays=1:scd=1:scm=0"},
      {"av1", "libaom-av1", V, SW, "-preset 7 -b:v 2000k -maxrate 4000k -cpu-used 6"},
      {"av1", "librav1e", V, SW, "-pix_fmt yuv420p -qp 80 -speed 6 -tile-columns 2 -tile-rows 2"},
      {"vp9", "libvpx-vp9", V, SW, "-deadline good -cpu-used 0 -b:v 2000k -maxrate 4000k"},
      {"aac", "aac", A, SW, ""},
      {"aac", "libfdk_aac", A, SW, ""},
      {"ac3", "ac3", A, SW, ""},
      {"ac3", "ac3_fixed", A, SW, ""},
      {"opus", "libopus", A, SW, ""},
      {"mp3", "libmp3lame", A, SW, ""},
  };
  // Built once, on the first call, and shared by all callers as a constant. The numbers are kept
  // as text because they go unchanged into FFmpeg's arguments.
  static const std::vector<TFFmpegCodecTestItem> table = [] {
    std::vector<TFFmpegCodecTestItem> items;
    for (const TRow& row : rows) {
      TFFmpegCodecTestItem& item = items.emplace_back();
      item.format_name = row.format_name;
      item.codec_name = row.codec_name;
      item.codec_type = row.type;
      item.encoder_speed = eencoding_speed::normal;
      item.hw_flavor = row.flavour;
      item.test_duration = "10";
      if (row.type == V) {
        item.video_resolution = "1920x1080";
        item.video_framerate = "30";
      } else {
        item.audio_samplerate = "48000";
        item.audio_channels = "2";
      }
      item.cmdline = row.cmdline;
    }
    return items;
  }();
  return table;
}

// Builds the value of FFmpeg's FFREPORT variable. Within the private tree the log file is created
// beforehand with rights for its owner only, so FFmpeg finds it in place instead of creating it
// with wider ones. If it cannot be opened, the value is returned all the same.
std::string ffreport_value(const std::string& log_file, int32_t level) {
  if (zuv::TPath::InPrivateTree(log_file)) {
    // Not through a link; a file that is there keeps its place and loses
    // the rights of others.
    const int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)::fchmod(fd, 0600);
      ::close(fd);
    }
  }
  // The path stands in single quotes so that a colon in it does not end the option. A quote is
  // closed, escaped and opened again, and a percent sign is doubled because FFmpeg expands it in
  // report names. With level 32, /tmp/a'b%.log becomes file='/tmp/a'\''b%%.log':level=32.
  std::string quoted;
  for (char c : log_file) {
    if (c == '\'') quoted += "'\\''";
    else if (c == '%') quoted += "%%";
    else quoted += c;
  }
  return "file='" + quoted + "':level=" + std::to_string(level);
}

// Compares the translated descriptions, which contain the test state, so the order depends on the
// language and on how far the tests have come. A run without an encoder counts as an empty text.
int TffmpegTestRunCompare::Compare(const TffmpegTestRun& left, const TffmpegTestRun& right) const {
  const std::string a = left.encoder ? left.encoder->test_description() : std::string();
  const std::string b = right.encoder ? right.encoder->test_description() : std::string();
  return zuv::compare_text_rbs(a, b);
}

void sort_test_runs(std::vector<TffmpegTestRun>& runs) {
  const TffmpegTestRunCompare comparer;
  // Stable, so runs with the same description, such as the two of one VideoToolbox encoder, stay
  // in the order they were prepared. Sorting moves the runs only: test_index still tells the place
  // at preparation, and encoder_index still names the slot in the encoder's own result list.
  std::stable_sort(runs.begin(), runs.end(), [&comparer](const TffmpegTestRun& a, const TffmpegTestRun& b) {
    return comparer.Compare(a, b) < 0;
  });
}

// One mutex for the whole process, made on first use. Taking it is up to the caller: neither
// test_prepare nor test_analyse_result does so.
std::mutex& encoder_self_test_lock() {
  static std::mutex lock;
  return lock;
}

// ---------------------------------------------------------------------------
// Encoders

namespace {

// How an encoder turns an output into options: one builder per family.
enum class EBuilder : uint8_t {
  x26x,          // libx264, libx264rgb, libx265: CRF
  openh264,      // quantizer bounds, with the rate-control mode named
  videotoolbox,  // quantizer bounds
  kvazaar,
  svtav1,
  aomav1,
  rav1e,
  vpx_vp9,
  audio,  // every audio encoder
  ac3,    // the audio options, and the centre mix level beyond stereo
  mp3,    // the audio options, then LAME's own rate control
};

// One encoder of the catalogue as constant data. A row sets either the video or the audio codec
// and leaves the other at none. The codec name is both the name passed to FFmpeg and the key under
// which tests and cached results are found, so it must be unique.
struct TEncoderRow {
  ecodec_type type;
  evideo_codec video;
  eaudio_codec audio;
  const char* format_name;
  const char* codec_name;
  const char* caption;
  const char* long_name;
  bool translated;  // the long name passes through the translator
  const char* in_formats;
  TFFmpegCodecQRange q_range;
  EBuilder builder;
};

// For encoders whose options never use a quality: of the audio builders, only the one for MP3
// reads the range.
constexpr TFFmpegCodecQRange kNoQRange{};
constexpr ecodec_type V = ecodec_type::video;
constexpr ecodec_type A = ecodec_type::audio;
constexpr evideo_codec NV = evideo_codec::none;
constexpr eaudio_codec NA = eaudio_codec::none;

// The encoders in the order the catalogue creates them.
const TEncoderRow kEncoderRows[] = {
    {V, evideo_codec::avc, NA, "h264", "libopenh264", "Cisco OpenH264",
     "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 encoder via Cisco OpenH264 library", true, "yuv420p", kQRangeH264,
     EBuilder::openh264},
    {V, evideo_codec::avc, NA, "h264", "libx264", "Videolan x264",
     "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 encoder via Videolan x264 library", true,
     "yuv420p yuvj420p yuv422p yuvj422p yuv444p yuvj444p nv12 nv16 nv21 yuv420p10le yuv422p10le yuv444p10le "
     "nv20le gray gray10le",
     kQRangeH264, EBuilder::x26x},
    {V, evideo_codec::avc, NA, "h264", "libx264rgb", "Videolan x264 RGB",
     "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 RGB encoder via Videolan x264 library", true, "bgr0 bgr24 rgb24",
     kQRangeH264, EBuilder::x26x},
    {V, evideo_codec::avc, NA, "h264", "h264_videotoolbox", "VideoToolBox x264",
     "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 encoder via Apple VideoToolBox Encoder", true,
     "nv12 yuv420p videotoolbox_vld", kQRangeH264, EBuilder::videotoolbox},
    {V, evideo_codec::hevc, NA, "hevc", "libx265", "Videolan x265",
     "H.265 / HEVC software encoder via Videolan x265 library", true,
     "yuv420p yuvj420p yuv422p yuvj422p yuv444p yuvj444p gbrp yuv420p10le yuv422p10le yuv444p10le gbrp10le "
     "yuv420p12le yuv422p12le yuv444p12le gbrp12le gray gray10le",
     kQRangeHEVC, EBuilder::x26x},
    {V, evideo_codec::hevc, NA, "hevc", "libkvazaar", "kvazaar", "H.265 / HEVC encoder via kvazaar library", true,
     "yuv420p", kQRangeHEVC, EBuilder::kvazaar},
    {V, evideo_codec::hevc, NA, "hevc", "hevc_videotoolbox", "VideoToolBox hevc",
     "HEVC encoder via Apple VideoToolBox Encoder", true, "nv12 yuv420p videotoolbox_vld bgra p010le", kQRangeHEVC,
     EBuilder::videotoolbox},
    {V, evideo_codec::av1, NA, "av1", "libsvtav1", "SVT", "AV1 encoder via Scalable Video Technology (SVT) library",
     true, "yuv420p yuv420p10le", kQRangeAV1, EBuilder::svtav1},
    {V, evideo_codec::av1, NA, "av1", "libaom-av1", "AOM", "AV1 encoder via Alliance for Open Media (AOM) library",
     true,
     "yuv420p yuv422p yuv444p gbrp yuv420p10le yuv422p10le yuv444p10le yuv420p12le yuv422p12le yuv444p12le "
     "gbrp10le gbrp12le gray gray10le gray12le",
     kQRangeAV1, EBuilder::aomav1},
    {V, evideo_codec::av1, NA, "av1", "librav1e", "xiph RAV1E",
     "AV1 encoder via xiph Rust AV1 Encoder (RAV1E) library", true,
     "yuv420p yuvj420p yuv420p10le yuv420p12le yuv422p yuvj422p yuv422p10le yuv422p12le yuv444p yuvj444p "
     "yuv444p10le yuv444p12le",
     kQRangeRAV1E, EBuilder::rav1e},
    {V, evideo_codec::vp9, NA, "vp9", "libvpx-vp9", "Google VPX", "VP9 encoder via Google VPX library", true,
     "yuv420p yuva420p yuv422p yuv440p yuv444p yuv420p10le yuv422p10le yuv440p10le yuv444p10le yuv420p12le "
     "yuv422p12le yuv440p12le yuv444p12le gbrp gbrp10le gbrp12le",
     kQRangeVP9, EBuilder::vpx_vp9},
    {A, NV, eaudio_codec::aac, "aac", "aac", "FFmpeg", "AAC encoder via FFmpeg", false, "fltp", kNoQRange,
     EBuilder::audio},
    {A, NV, eaudio_codec::aac, "aac", "libfdk_aac", "Fraunhofer FDK", "AAC encoder via Fraunhofer FDK library", true,
     "fltp", kNoQRange, EBuilder::audio},
    {A, NV, eaudio_codec::ac3, "ac3", "ac3", "FFmpeg AC3 float", "AC3 floating point encoder via FFmpeg", true,
     "fltp", kNoQRange, EBuilder::ac3},
    {A, NV, eaudio_codec::ac3, "ac3", "ac3_fixed", "FFmpeg AC3 fixed", "AC3 fixed integer encoder via FFMpeg", true,
     "s32p", kNoQRange, EBuilder::ac3},
    {A, NV, eaudio_codec::opus, "opus", "libopus", "Xiph opus", "Opus encoder via Xiph Opus library", true, "fltp",
     kNoQRange, EBuilder::audio},
    {A, NV, eaudio_codec::mp3, "mp3", "libmp3lame", "LAME", "MP3 encoder via LAME library", true, "s32p",
     kQRangeMP3, EBuilder::mp3},
};

// A bitrate as FFmpeg takes it: "384k".
std::string K(int64_t kbps) { return std::to_string(kbps) + "k"; }

// Copies the given words to the end of the list. Option and value are separate elements, so a
// value needs no quoting for blanks.
void append(std::vector<std::string>& args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
}

// The video options of one family. b: the bitrate in force; q: the quality
// in force, s: the sane quality and d: the family's default, on the
// family's scale; B: the sane bitrate.
bool video_options(EBuilder builder, const TFFmpegCodecQRange& range, const TFFconv_ratecontrol& rc,
                   std::vector<std::string>& args) {
  using P = eratecontrol_preset;
  // Quality is kept in percent and mapped to the family's own scale through its range, so the same
  // percentage can give different quantizers for H.264 and AV1. The values are worked out ahead
  // for all presets; each branch below picks those it needs.
  const int64_t b = rc.getcurrent_bitrate();
  const int32_t q_value = quality_percent_to_q(range, rc.getcurrent_quality());
  const std::string q = std::to_string(q_value);
  const std::string s = std::to_string(quality_percent_to_q(range, rc.sane_quality));
  const int32_t d_value = range.reasonable_default;
  const std::string d = std::to_string(d_value);
  const int64_t B = rc.sane_bitrate;
  // The upper quantizer bound: five worse than the lower, within 1..51.
  auto m = [](int32_t x) { return std::to_string(std::clamp(x + 5, 1, 51)); };
  switch (builder) {
    case EBuilder::x26x:
      // The buffer holds three times the rate: at 4000 kbit/s the bitrate preset gives -b:v 4000k
      // -maxrate 4000k -bufsize 12000k. With both set, the CRF rules and the bitrate is only a
      // ceiling, so -b:v is left out.
      switch (rc.preset) {
        case P::automatic: append(args, {"-crf", d}); break;
        case P::bitrate: append(args, {"-b:v", K(b), "-maxrate", K(b), "-bufsize", K(3 * b)}); break;
        case P::quality: append(args, {"-crf", q}); break;
        case P::both: append(args, {"-crf", q, "-maxrate", K(b), "-bufsize", K(3 * b)}); break;
      }
      return true;
    case EBuilder::openh264:
    case EBuilder::videotoolbox: {
      // The two families share their quantizer bounds, but the mode option is written for OpenH264
      // alone.
      const bool named_mode = builder == EBuilder::openh264;
      switch (rc.preset) {
        case P::automatic:
          if (named_mode) append(args, {"-rc_mode", "quality"});
          // A lower bound of 23 gives an upper one of 28; a lower bound of 48 would give 53 and is
          // held at 51. The sane bitrate is used here because the automatic preset ignores what
          // the user has set.
          append(args, {"-qmin", d, "-qmax", m(d_value), "-b:v", K(B)});
          break;
        case P::bitrate:
          if (named_mode) append(args, {"-rc_mode", "bitrate"});
          append(args, {"-b:v", K(b), "-maxrate", K(3 * b)});
          break;
        case P::quality:
        case P::both:
          if (named_mode) append(args, {"-rc_mode", "quality"});
          // Quality alone and quality with bitrate come out the same for these encoders: the
          // quantizer window is narrowed and the bitrate in force is given in either case.
          append(args, {"-qmin", q, "-qmax", m(q_value), "-b:v", K(b)});
          break;
      }
      return true;
    }
    case EBuilder::kvazaar:
      // Kvazaar takes its own settings as one comma-separated argument. Rate control is switched
      // off whenever the quantizer alone decides, and named explicitly as soon as a bitrate is to
      // be met.
      switch (rc.preset) {
        case P::automatic: append(args, {"-kvazaar-params", "qp=" + d + ",rc-algorithm=no-rc"}); break;
        case P::bitrate: append(args, {"-b:v", K(b), "-kvazaar-params", "rc-algorithm=lambda"}); break;
        case P::quality: append(args, {"-kvazaar-params", "qp=" + q + ",rc-algorithm=no-rc"}); break;
        case P::both: append(args, {"-b:v", K(b), "-kvazaar-params", "qp=" + q + ",rc-algorithm=oba"}); break;
      }
      return true;
    case EBuilder::svtav1:
    case EBuilder::aomav1:
      // The two AV1 encoders differ only in the name of their speed option; the rate control below
      // is the same for both. The speed is fixed and does not depend on the output's settings.
      if (builder == EBuilder::svtav1) append(args, {"-preset", "6"});
      else append(args, {"-cpu-used", "6"});
      switch (rc.preset) {
        // The automatic preset uses the sane quality here, as it does for VP9, whereas the x264,
        // kvazaar and rav1e families take the default of their range.
        case P::automatic: append(args, {"-crf", s}); break;
        case P::bitrate: append(args, {"-b:v", K(b)}); break;
        // The zero bitrate belongs to the CRF: libaom otherwise treats the bitrate as a limit on
        // the quality asked for.
        case P::quality: append(args, {"-crf", q, "-b:v", "0"}); break;
        case P::both: append(args, {"-crf", q, "-b:v", K(b), "-maxrate", K(2 * b)}); break;
      }
      return true;
    case EBuilder::rav1e:
      append(args, {"-speed", "6", "-tile-columns", "4", "-tile-rows", "2"});
      switch (rc.preset) {
        case P::automatic: append(args, {"-qp", d}); break;
        case P::bitrate: append(args, {"-b:v", K(b)}); break;
        case P::quality: append(args, {"-qp", q}); break;
        // The ceiling is twice the bitrate in force, so 2000 kbit/s allows peaks of 4000k.
        case P::both: append(args, {"-qp", q, "-b:v", K(b), "-maxrate", K(2 * b)}); break;
      }
      return true;
    case EBuilder::vpx_vp9:
      append(args, {"-deadline", "good", "-cpu-used", "2"});
      switch (rc.preset) {
        // For libvpx a CRF means constant quality only together with a bitrate of zero. With a
        // real bitrate, as in the last case, it becomes a quality held within that rate.
        case P::automatic: append(args, {"-crf", s, "-b:v", "0"}); break;
        case P::bitrate: append(args, {"-b:v", K(b)}); break;
        case P::quality: append(args, {"-crf", q, "-b:v", "0"}); break;
        case P::both: append(args, {"-crf", q, "-b:v", K(b)}); break;
      }
      return true;
    default:
      // Reached with the audio families only; the false is passed on by cmdline as its own answer.
      return false;
  }
}

// The channel layout an undescribed source of that many channels is merged
// into; empty outside 2..8.
std::string merged_layout(int32_t channels) {
  // The table starts at two channels, hence the offset: six channels read entry 4, which is 5.1.
  // The range check has to come first, as it keeps the index between 0 and 6.
  static const char* const kLayouts[] = {"stereo", "3.0", "4.0", "5.0", "5.1", "7.0", "7.1"};
  return channels >= 2 && channels <= 8 ? kLayouts[channels - 2] : "";
}

// The options of every audio encoder. Each carries the output stream's
// number: an option without it applies to every audio output, and FFmpeg
// keeps the last one given.
bool audio_options(EBuilder builder, const TFFmpegCodecQRange& range, int32_t index, const TFFconv_audio_output& o,
                   std::vector<std::string>& args) {
  // The number counts all streams of the output file, video included, since the options name no
  // stream type. If audio is the second stream, its options read -b:1, -ac:1 and so on.
  const std::string n = std::to_string(index);
  const bool opus = o.audio_codec == eaudio_codec::opus;
  const bool no_layout = o.audio_layout.empty() || o.audio_layout == "unknown";
  // Only the literal layout "unknown" leads to a merge, and only with 2 to 8 channels. An empty
  // layout, or an unknown one with a single channel, falls through to the plain channel count
  // below.
  const bool merged = o.audio_layout == "unknown" && !merged_layout(o.audio_channels).empty();
  // A source that names no layout (mono Speex, TTA) is given its channel
  // count, from which FFmpeg takes the usual layout: an encoder without
  // either refuses the stream (AAC: 'Unsupported channel layout "1
  // channels"').
  const bool counted = no_layout && !merged && o.audio_channels > 0;
  // Opus is given its channel count every time because the mapping family chosen next depends on
  // it: family 0 covers mono and stereo, family 1 the surround layouts.
  if (o.force_channels || opus || counted) append(args, {"-ac:" + n, std::to_string(o.audio_channels)});
  if (opus) append(args, {"-mapping_family:" + n, o.audio_channels > 2 ? "1" : "0"});
  if (o.force_samplerate) append(args, {"-ar:" + n, std::to_string(o.audio_samplerate)});

  std::string layout;
  std::string stream_map;
  if (merged) {
    layout = merged_layout(o.audio_channels);
    // Stream 2 of input 0 gives [0:2]amerge=inputs=1[aud2]. The label carries the stream's number,
    // so two merged streams of one input do not share a name.
    append(args, {"-filter_complex", zuv::format("[%d:%d]amerge=inputs=1[aud%d]", o.source_input, o.source_stream,
                                                 o.source_stream)});
    stream_map = zuv::format("[aud%d]:%d", o.source_stream, o.source_stream);
  } else {
    // Without a filter the source stream is mapped directly, for example 0:1 for the second stream
    // of the first input.
    stream_map = zuv::format("%d:%d", o.source_input, o.source_stream);
  }
  const TFFconv_ratecontrol& rc = o.rate_control;
  // The bitrate is written for every audio encoder and every preset, even where the MP3 part below
  // adds a quality.
  append(args, {"-b:" + n, K(rc.getcurrent_bitrate())});
  if (!layout.empty()) append(args, {"-channel_layout:" + n, layout});
  append(args, {"-map", stream_map});

  // The mix level concerns a centre channel, so mono and stereo outputs go without it.
  if (builder == EBuilder::ac3 && o.audio_channels > 2) append(args, {"-center_mixlev:" + n, "0.707"});
  if (builder == EBuilder::mp3) {
    using P = eratecontrol_preset;
    // LAME takes -q as the quality of a variable rate, used for the automatic and quality presets.
    // With both set, an average bitrate is asked for instead, and the quality has no part in it.
    switch (rc.preset) {
      case P::automatic:
        append(args, {"-q:" + n, std::to_string(quality_percent_to_q(range, rc.sane_quality))});
        break;
      case P::bitrate: append(args, {"-b:" + n, K(rc.getcurrent_bitrate())}); break;
      case P::quality:
        append(args, {"-q:" + n, std::to_string(quality_percent_to_q(range, rc.getcurrent_quality()))});
        break;
      case P::both: append(args, {"-abr:" + n, "1", "-b:" + n, K(rc.getcurrent_bitrate())}); break;
    }
  }
  return true;
}

// The lines of a text file, cut at line feeds and carriage returns; none
// for a file that cannot be read.
std::vector<std::string> read_text_lines(const std::string& path) {
  std::string text;
  if (!zuv::TFile::ReadRawByteStringFile(path, text)) return {};
  return zuv::TRawByteStringHelper::Split(text, "\r\n");
}

// The encoding speed of FFmpeg's report: the last line whose first "speed="
// begins after its first 11 characters and whose value (blanks trimmed, the
// final "x" dropped) reads as a number; 0 without one.
float report_speed(const std::vector<std::string>& lines) {
  // Reading from the end finds the final progress line, whose speed stands for the whole run. A
  // line that ends in speed=2.01x gives 2.01; one with speed=N/A leaves "N/", which is no number,
  // so the search goes on to the line before.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const size_t at = line->find("speed=");
    if (at == std::string::npos || at < 11) continue;
    std::string value = zuv::TRawByteStringHelper::Trim(line->substr(at + 6));
    if (value.empty()) continue;
    value.pop_back();
    double speed = 0;
    if (zuv::text_to_float(value, speed)) return static_cast<float>(speed);
  }
  return 0;
}

// Now as seconds since 1970 on the local clock: the local wall-clock time
// taken as UTC.
int64_t local_unix_seconds() {
  // One hour east of UTC the result is 3600 above the true Unix time, so it must not be compared
  // with plain UTC stamps. If the local time cannot be found, the UTC value is returned unchanged.
  const time_t now = ::time(nullptr);
  struct tm local {};
  if (!::localtime_r(&now, &local)) return static_cast<int64_t>(now);
  return static_cast<int64_t>(now) + local.tm_gmtoff;
}

// One encoder with its fixed definition, its test results and its state. It begins as unavailable;
// mark_available moves it to untested, working or broken, test_prepare to testing, and reset back
// to the start. The lock covers results, state and instance count, while the definition is read
// without it because it never changes. Objects must be owned by a shared_ptr, since each prepared
// run keeps its encoder alive.
class TFFmpegEncoderBase final : public IffmpegEncoder, public std::enable_shared_from_this<TFFmpegEncoderBase> {
public:
  // The long name is translated here, once, so it keeps the language in force when the catalogue
  // was filled.
  TFFmpegEncoderBase(const TEncoderRow& row, std::weak_ptr<IEncoderDictionary> catalogue)
      : builder_(row.builder), catalogue_(std::move(catalogue)) {
    definition_.codec_type = row.type;
    definition_.video_codec = row.video;
    definition_.audio_codec = row.audio;
    definition_.format_name = row.format_name;
    definition_.codec_name = row.codec_name;
    definition_.long_name = row.translated ? zuv::translate(row.long_name) : row.long_name;
    definition_.caption = row.caption;
    definition_.in_formats = row.in_formats;
    definition_.q_range = row.q_range;
  }

  bool is_working() override { return test_state() == ecodec_test_state::tested_working; }
  eaudio_codec audio_codec() override { return definition_.audio_codec; }
  std::string caption() override { return definition_.caption; }
  std::string codec_name() override { return definition_.codec_name; }
  ecodec_type codec_type() override { return definition_.codec_type; }
  std::string format_name() override { return definition_.format_name; }
  std::string in_formats() override { return definition_.in_formats; }
  std::string long_name() override { return definition_.long_name; }
  esubtitle_codec subtt_codec() override { return definition_.subtt_codec; }
  evideo_codec video_codec() override { return definition_.video_codec; }
  TffmpegCodecDefinition definition() override { return definition_; }

  // Available means present in the engine, not usable: an untested encoder and one whose tests
  // failed both count. is_working() is the stricter question.
  bool is_available() override { return test_state() != ecodec_test_state::unavailable; }

  int32_t running_instances() override {
    std::shared_lock l(lock_);
    return running_instances_;
  }

  // The best speed among the passed tests, so the faster of a software and a hardware run wins; 0
  // if none has passed.
  float speed() override {
    std::shared_lock l(lock_);
    float best = 0;
    for (const TFFmpegCodecTestItem& item : test_set_)
      if (item.success && item.speed > best) best = item.speed;
    return best;
  }

  ecodec_test_state test_state() override {
    std::shared_lock l(lock_);
    return test_state_;
  }

  std::string test_description() override {
    // The wording differs from the state names: the state unavailable reads as absent, while
    // "unavailable" in the text means that the encoder was tested and failed.
    const char* fmt = "%s (%s) - absent";
    switch (test_state()) {
      case ecodec_test_state::unavailable: break;
      case ecodec_test_state::untested: fmt = "%s (%s) - untested"; break;
      case ecodec_test_state::testing: fmt = "%s (%s) - testing"; break;
      case ecodec_test_state::tested_broken: fmt = "%s (%s) - unavailable"; break;
      case ecodec_test_state::tested_working: fmt = "%s (%s) - available"; break;
    }
    return zuv::translate_fmt(fmt, definition_.format_name, definition_.caption);
  }

  // Judged by the stored results alone, whatever the state is. Results just loaded from the cache
  // therefore count even before mark_available has been called.
  ehw_flavor_set working_flavours() override {
    std::shared_lock l(lock_);
    ehw_flavor_set flavours;
    for (const TFFmpegCodecTestItem& item : test_set_)
      if (item.success) flavours.include(item.hw_flavor);
    return flavours;
  }

  bool cmdline(int32_t index, const TFFconv_video_output& output, std::vector<std::string>& args) override {
    // An output of the wrong kind is answered with false and leaves the arguments as they were.
    // True means that the arguments are complete, which includes the cases where add_codec says
    // that no options follow.
    if (definition_.codec_type != ecodec_type::video) return definition_.codec_type == ecodec_type::none;
    if (!add_codec(index, definition_.video_codec == evideo_codec::none,
                   definition_.video_codec == evideo_codec::copy, args))
      return true;
    return video_options(builder_, definition_.q_range, output.rate_control, args);
  }

  bool cmdline(int32_t index, const TFFconv_audio_output& output, std::vector<std::string>& args) override {
    // The counterpart for audio. The index is passed on to the options as well, because each of
    // them has to name its stream.
    if (definition_.codec_type != ecodec_type::audio) return definition_.codec_type == ecodec_type::none;
    if (!add_codec(index, definition_.audio_codec == eaudio_codec::none,
                   definition_.audio_codec == eaudio_codec::copy, args))
      return true;
    return audio_options(builder_, definition_.q_range, index, output, args);
  }

  bool cmdline(int32_t, const TFFconv_subtitle_output&, std::vector<std::string>&) override {
    // No encoder of the catalogue writes subtitles.
    return definition_.codec_type == ecodec_type::none;
  }

  // Prepares the table rows of this encoder that have no result yet, or all of them after a reset,
  // and answers how many were added. With three runs already in the list and no results,
  // h264_videotoolbox gets test_index 3 and 4, encoder_index 0 and 1, and the answer is 2.
  int32_t test_prepare(std::vector<TffmpegTestRun>& runs, bool reset) override {
    if (reset) {
      std::unique_lock l(lock_);
      test_set_.clear();
    }
    int32_t appended = 0;
    for (const TFFmpegCodecTestItem& row : encoder_test_table()) {
      if (row.codec_name != definition_.codec_name) continue;
      // The hash of the bare row also fits the stored items, because test_build changes only file
      // names and flags, which the hash leaves out.
      const int64_t hash = test_item_hash(row);
      {
        std::shared_lock l(lock_);
        if (std::any_of(test_set_.begin(), test_set_.end(),
                        [hash](const TFFmpegCodecTestItem& item) { return test_item_hash(item) == hash; }))
          continue;
      }
      TffmpegTestRun run;
      // Built without holding the lock, since this calls into the catalogue, which takes its own.
      // A row that cannot be built is passed over and does not change the state.
      if (!test_build(row, run)) continue;
      std::unique_lock l(lock_);
      test_state_ = ecodec_test_state::testing;
      run.test_index = static_cast<int32_t>(runs.size());
      // Both numbers are taken before the item is added, so they are the positions it is about to
      // get. The stored item is a placeholder without success until test_analyse_result overwrites
      // it.
      run.encoder_index = static_cast<int32_t>(test_set_.size());
      test_set_.push_back(run.test_item);
      runs.push_back(std::move(run));
      ++appended;
    }
    return appended;
  }

  // Judges a run that has ended and stores the result in the slot reserved by test_prepare.
  // Success takes a normal exit with code 0 and an output of more than 1000 bytes. Runs of one
  // encoder have to be handed in by ascending encoder_index, because the last slot is the one that
  // settles the state.
  bool test_analyse_result(TffmpegTestRun& run) override {
    if (!run.encoder || !run.runapp) return false;
    TFFmpegCodecTestItem item = run.test_item;
    int64_t size = 0;
    // A process that never ran leaves no exit code to trust, and the output
    // of an earlier test may still lie there.
    const bool success = run.runapp->Getterm_reason() == zuv::ERunAppTerminationReason::termreason_exited &&
                         run.runapp->getexit_code() == 0 &&
                         zuv::TPath::GetFileSize(item.test_file, size) && size > 1000;
    item.success = success;
    // The speed has to be read before the next lines delete the log of a passed test.
    item.speed = success ? report_speed(read_text_lines(item.log_file)) : 0;
    item.test_timestamp = local_unix_seconds();
    // Passed tests keep their output and lose the log; failed ones keep the log, which tells the
    // reason, and lose the output.
    zuv::TFile::Delete(success ? item.log_file : item.test_file, 200);
    run.test_item = item;

    bool last = false;
    {
      std::unique_lock l(lock_);
      if (run.encoder_index >= 0 && static_cast<size_t>(run.encoder_index) < test_set_.size()) {
        test_set_[run.encoder_index] = item;
        last = static_cast<size_t>(run.encoder_index) + 1 == test_set_.size();
      } else {
        // The slot is gone if the results were cleared or replaced while the test ran. The result
        // is then added at the end instead of being lost, but it does not settle the state.
        test_set_.push_back(item);
      }
    }
    // Called after the lock has been released, because mark_available takes the same lock and a
    // shared_mutex cannot be locked twice by one thread.
    if (last) mark_available();
    return success;
  }

  bool have_test(int32_t index, TFFmpegCodecTestItem& item) override {
    std::shared_lock l(lock_);
    // The index is a slot of this encoder's own list, not the test_index of a run. Outside the
    // list the caller's item stays as it was.
    if (index < 0 || static_cast<size_t>(index) >= test_set_.size()) return false;
    item = test_set_[index];
    return true;
  }

  // Replaces the results by those filed under the codec name. If there is no such entry the list
  // ends up empty and the answer is false; an entry without a test set counts as found. The state
  // is left alone, so mark_available has to follow before the loaded results show in it.
  bool load(const json& object) override {
    std::vector<TFFmpegCodecTestItem> items;
    bool found = false;
    if (object.is_object()) {
      const auto member = object.find(definition_.codec_name);
      if (member != object.end() && member->is_object()) {
        found = true;
        const auto set = member->find("test_set");
        if (set != member->end() && set->is_array()) {
          for (const json& element : *set) {
            TFFmpegCodecTestItem item;
            if (item.LoadFromJson(element)) items.push_back(std::move(item));
          }
        }
      }
    }
    std::unique_lock l(lock_);
    test_set_ = std::move(items);
    return found;
  }

  bool save(json& object) override {
    if (!object.is_object()) return false;
    // An encoder without results still gets an empty entry, which load later recognises as found.
    json member = json::object();
    {
      std::shared_lock l(lock_);
      if (!test_set_.empty()) {
        json& set = member["test_set"] = json::array();
        for (const TFFmpegCodecTestItem& item : test_set_) item.SaveToJson(set.emplace_back(json::object()));
      }
    }
    object[definition_.codec_name] = std::move(member);
    return true;
  }

  void inc_instance() override {
    std::unique_lock l(lock_);
    ++running_instances_;
  }

  void dec_instance() override {
    std::unique_lock l(lock_);
    // Never goes below zero, so a surplus call does no harm to later counts.
    if (running_instances_ > 0) --running_instances_;
  }

  bool hw_working() override { return working_flavours().contains(ehw_flavor::hardware); }
  bool sw_working() override { return working_flavours().contains(ehw_flavor::software); }

  void mark_available() override {
    std::unique_lock l(lock_);
    // A verdict once reached stays until reset() or a newly prepared test changes the state.
    if (test_state_ == ecodec_test_state::tested_broken || test_state_ == ecodec_test_state::tested_working) return;
    // Without results the encoder is merely known to exist. With cached ones it goes straight to
    // working or broken, and no test has to be run.
    if (test_set_.empty()) {
      test_state_ = ecodec_test_state::untested;
      return;
    }
    // One passed test is enough: a VideoToolbox encoder whose hardware run failed but whose
    // software run passed counts as working. working_flavours() tells which of them it was.
    const bool passed = std::any_of(test_set_.begin(), test_set_.end(),
                                    [](const TFFmpegCodecTestItem& item) { return item.success; });
    test_state_ = passed ? ecodec_test_state::tested_working : ecodec_test_state::tested_broken;
  }

  // Forgets results and verdict, but not the running instances, whose users still have to call
  // dec_instance.
  void reset() override {
    std::unique_lock l(lock_);
    test_set_.clear();
    test_state_ = ecodec_test_state::unavailable;
  }

private:
  // One run of a table row: the file names in the catalogue's working
  // folder and the FFmpeg process, not started. False (run empty) for an
  // item that is neither video nor audio or a catalogue without ffmpeg.
  bool test_build(const TFFmpegCodecTestItem& row, TffmpegTestRun& run) {
    run = TffmpegTestRun{};
    // The local pointer keeps the catalogue alive while the run is built. It is null once the
    // catalogue has been destroyed, and then no run is made.
    const std::shared_ptr<IEncoderDictionary> catalogue = catalogue_.lock();
    if (row.codec_type != ecodec_type::video && row.codec_type != ecodec_type::audio) return false;
    const std::shared_ptr<zuv::IBinary> ffmpeg = catalogue ? catalogue->ffmpeg_binary() : nullptr;
    if (!ffmpeg) return false;
    TFFmpegCodecTestItem item = row;
    const std::string folder = catalogue->working_directory();
    // The flavour is part of the name so that the software and hardware runs of the same encoder
    // do not overwrite each other's files.
    const std::string base = "encode_test-" + item.format_name + "_" + zuv::enum_to_string(item.hw_flavor) + "-" +
                             item.codec_name;
    item.test_file = zuv::TPath::Combine(folder, base + ".mkv");
    item.log_file = zuv::TPath::Combine(folder, base + ".log");
    item.started = false;
    item.success = false;

    // The input is generated by FFmpeg's lavfi device, so no media file is needed. A video row
    // reads testsrc=duration=10:size=1920x1080:rate=30, followed by the encoder, the row's options
    // and a Matroska output.
    std::vector<std::string> args = {ffmpeg->fq_path(), "-y", "-loglevel", "+level+info", "-f", "lavfi", "-i"};
    if (item.codec_type == ecodec_type::video) {
      append(args, {zuv::format("testsrc=duration=%s:size=%s:rate=%s", item.test_duration, item.video_resolution,
                                item.video_framerate),
                    "-c:v", item.codec_name});
    } else {
      append(args, {zuv::format("anoisesrc=d=%s:c=pink:r=%s:a=0.5", item.test_duration, item.audio_samplerate),
                    "-ac", item.audio_channels, "-c:a", item.codec_name});
    }
    // The option text is cut at blanks without regard to quotes, so a value in the test table must
    // not contain one. "-crf 23" becomes two arguments.
    for (std::string& option : zuv::TRawByteStringHelper::Split(item.cmdline, " ")) args.push_back(std::move(option));
    append(args, {"-f", "matroska", item.test_file});

    run.runapp = zuv::create_run_app(args, {}, {});
    // FFmpeg writes its report to this file, and test_analyse_result later reads the speed from
    // it. The item is moved away below, so its log name has to be used before that.
    run.runapp->add_environment("FFREPORT", ffreport_value(item.log_file));
    run.runapp->Setmerge_env(true);
    run.runapp->Setend_with_program(true);
    run.test_item = std::move(item);
    run.encoder = shared_from_this();
    return true;
  }

  // "-c:<index>" and the encoder's name ("copy" for a copying definition);
  // false when the definition names no codec and nothing more follows.
  bool add_codec(int32_t index, bool no_codec, bool copies, std::vector<std::string>& args) const {
    // False tells the caller to stop, not that something went wrong. It is also the answer for a
    // copying definition, after "-c:0 copy" has been added, since a copied stream takes no encoder
    // options.
    if (no_codec) return false;
    append(args, {"-c:" + std::to_string(index), copies ? "copy" : definition_.codec_name});
    return !copies;
  }

  const EBuilder builder_;
  TffmpegCodecDefinition definition_;  // never changed after construction
  // Weak because the catalogue owns its encoders; a strong pointer back would keep both alive for
  // ever.
  const std::weak_ptr<IEncoderDictionary> catalogue_;  // the catalogue that made the encoder

  std::shared_mutex lock_;
  // Runs refer to these items by position, so an item must keep its place while its test is under
  // way.
  std::vector<TFFmpegCodecTestItem> test_set_;
  ecodec_test_state test_state_ = ecodec_test_state::unavailable;
  int32_t running_instances_ = 0;
};

// ---------------------------------------------------------------------------
// The catalogue

class TEncoderDictionary final : public IEncoderDictionary,
                                 public std::enable_shared_from_this<TEncoderDictionary> {
public:
  // The list is still empty here. Filling it needs weak_from_this(), which works only once a
  // shared_ptr owns the object, so init() is a separate call.
  explicit TEncoderDictionary(std::shared_ptr<zuv::IBinary> ffmpeg)
      : working_directory_(default_encoder_working_folder()), ffmpeg_(std::move(ffmpeg)) {}

  std::string working_directory() override {
    std::shared_lock l(lock_);
    return working_directory_;
  }

  // Takes effect with the next test or cache access; results already held are neither moved nor
  // read again.
  void Setworking_directory(const std::string& folder) override {
    std::unique_lock l(lock_);
    working_directory_ = folder;
  }

  int32_t count() override { return static_cast<int32_t>(encoders().size()); }

  std::vector<std::string> format_names() override {
    std::vector<std::string> names;
    for (const auto& e : encoders()) names.push_back(e->format_name());
    // Sorted first because unique removes neighbours only. The 17 encoders of the table give eight
    // names, from aac to vp9.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }

  std::shared_ptr<zuv::IBinary> ffmpeg_binary() override {
    std::shared_lock l(lock_);
    return ffmpeg_;
  }

  bool have_ffmpeg_binary() override {
    std::shared_lock l(lock_);
    return ffmpeg_ != nullptr;
  }

  // Setting the same object again does nothing. For another one its cached results are looked up,
  // outside the block because json_load takes the lock itself. The executable is kept whether or
  // not a cache is found.
  void Setffmpeg_binary(std::shared_ptr<zuv::IBinary> binary) override {
    {
      std::unique_lock l(lock_);
      if (binary == ffmpeg_) return;
      ffmpeg_ = std::move(binary);
    }
    json_load();
  }

  // Needs an empty list: a second call without clear() throws at the first row and adds nothing.
  // Names are compared with the rows added so far as well, so a duplicate within the table would
  // be noticed too.
  void init() override {
    std::unique_lock l(lock_);
    for (const TEncoderRow& row : kEncoderRows) {
      for (const auto& e : encoders_)
        if (e->codec_name() == row.codec_name)
          throw EEncoderDictionary(zuv::format("The encoder \"%s\" is already catalogued", row.codec_name));
      encoders_.push_back(std::make_shared<TFFmpegEncoderBase>(row, weak_from_this()));
    }
  }

  // Encoders that a caller or a prepared run still holds live on; only the catalogue lets go of
  // them.
  void clear() override {
    std::unique_lock l(lock_);
    encoders_.clear();
  }

  std::string json_path() override {
    std::shared_ptr<zuv::IBinary> ffmpeg;
    std::string key;
    return cache_path(ffmpeg, key);
  }

  // Reads the cached results into the encoders. Any early return leaves their present results
  // untouched, whereas after the hash check each encoder takes over what the file says about it.
  // True if at least one encoder had an entry.
  bool json_load() override {
    std::shared_ptr<zuv::IBinary> ffmpeg;
    std::string key;
    const std::string path = cache_path(ffmpeg, key);
    if (path.empty() || !zuv::TPath::FileExists(path)) return false;
    std::string text;
    if (!zuv::TFile::ReadRawByteStringFile(path, text)) return false;
    json object;
    if (!zuv::read_file_json(path, text, object) || !object.is_object()) return false;
    const auto hash = object.find("hash");
    // The digest is checked inside the file as well as in its name, so a renamed or copied cache
    // of another build is not accepted.
    if (hash == object.end() || !hash->is_string() || hash->get_ref<const std::string&>() != key) return false;
    int32_t loaded = 0;
    for (const auto& e : encoders())
      if (e->load(object)) ++loaded;
    return loaded > 0;
  }

  zuv::TResult json_save() override {
    std::shared_ptr<zuv::IBinary> ffmpeg;
    std::string key;
    const std::string path = cache_path(ffmpeg, key);
    // The failure is set up first, so a catalogue without an executable or digest is logged and
    // reported in the same way as a failed write.
    zuv::TResult saved = zuv::TResult::failure("The encoder tests have no cache file: no FFmpeg is known");
    if (!path.empty()) {
      json object = json::object();
      // The pointer cannot be null here: cache_path gives a path only if an executable provided
      // the digest.
      object["binary"] = ffmpeg->fq_path();
      object["hash"] = key;
      for (const auto& e : encoders()) e->save(object);
      saved = zuv::TAtomicFileWriter::try_save(path, json_document_text(object));
    }
    if (!saved.ok())
      zuv::log_root_add_commit(zuv::Tlog_kind::LK_WARNING, "The encoder tests cannot be kept: %s", saved.reason());
    return saved;
  }

  // Encoders come in the order of the table, so for AVC libopenh264 stands before libx264. Without
  // `all`, those in the state unavailable are left out, but broken and untested ones are kept.
  std::vector<std::shared_ptr<IffmpegEncoder>> list_video_encoders(evideo_codec codec, bool all) override {
    std::vector<std::shared_ptr<IffmpegEncoder>> list;
    for (const auto& e : encoders())
      if (e->codec_type() == ecodec_type::video && e->video_codec() == codec && (all || e->is_available()))
        list.push_back(e);
    return list;
  }

  std::vector<std::shared_ptr<IffmpegEncoder>> list_audio_encoders(eaudio_codec codec, bool all) override {
    std::vector<std::shared_ptr<IffmpegEncoder>> list;
    for (const auto& e : encoders())
      if (e->codec_type() == ecodec_type::audio && e->audio_codec() == codec && (all || e->is_available()))
        list.push_back(e);
    return list;
  }

  std::vector<std::shared_ptr<IffmpegEncoder>> all_encoders() override { return encoders(); }

  // Selects by format name, an empty one meaning the whole catalogue. Availability plays no part,
  // unlike in the two lists above.
  int32_t list_encoders(std::string_view format_name,
                        std::vector<std::shared_ptr<IffmpegEncoder>>& list) override {
    list.clear();
    for (const auto& e : encoders())
      if (format_name.empty() || e->format_name() == format_name) list.push_back(e);
    return static_cast<int32_t>(list.size());
  }

  bool find_encoder(std::string_view codec_name, std::shared_ptr<IffmpegEncoder>& encoder) override {
    // Emptied first, so the caller never keeps an earlier encoder after a failed search.
    encoder.reset();
    for (const auto& e : encoders()) {
      if (e->codec_name() == codec_name) {
        encoder = e;
        return true;
      }
    }
    return false;
  }

  bool mark_encoder_available(std::string_view codec_name) override {
    std::shared_ptr<IffmpegEncoder> encoder;
    if (!find_encoder(codec_name, encoder)) return false;
    encoder->mark_available();
    return true;
  }

  // A named encoder is prepared even in the state unavailable, while the call for all skips such
  // encoders. On a catalogue just filled the latter therefore gives nothing until mark_available
  // has been called. Earlier runs in the list are dropped in either case.
  int32_t prepare_tests(std::string_view codec_name, std::vector<TffmpegTestRun>& runs, bool reset) override {
    runs.clear();
    if (!codec_name.empty()) {
      std::shared_ptr<IffmpegEncoder> encoder;
      return find_encoder(codec_name, encoder) ? encoder->test_prepare(runs, reset) : 0;
    }
    int32_t prepared = 0;
    for (const auto& e : encoders())
      if (e->is_available()) prepared += e->test_prepare(runs, reset);
    return prepared;
  }

  // The order of the names is the order of preference: the first working one is taken. Unknown
  // names are skipped, and the result is empty if none works.
  bool any_working(const std::vector<std::string>& names, std::string& name) override {
    name.clear();
    for (const std::string& candidate : names) {
      std::shared_ptr<IffmpegEncoder> encoder;
      if (find_encoder(candidate, encoder) && encoder->is_working()) {
        name = candidate;
        return true;
      }
    }
    return false;
  }

private:
  // A copy of the encoder list, so that no lock is held while encoders work.
  std::vector<std::shared_ptr<IffmpegEncoder>> encoders() {
    std::shared_lock l(lock_);
    return {encoders_.begin(), encoders_.end()};
  }

  // The cache file, the executable and its key (its SHA-1); the path is
  // empty without an executable or when its digest cannot be taken, since
  // files of different builds must never share a name.
  std::string cache_path(std::shared_ptr<zuv::IBinary>& ffmpeg, std::string& key) {
    std::string folder;
    {
      // Executable and folder are copied under one lock so that they belong together; the digest
      // is taken afterwards, without holding it.
      std::shared_lock l(lock_);
      ffmpeg = ffmpeg_;
      folder = working_directory_;
    }
    key = ffmpeg ? ffmpeg->SHA1hash() : std::string();
    if (key.empty()) return {};
    return zuv::TPath::Combine(folder, "encoders_dict-" + key + ".json");
  }

  // Guards every field: the encoders are fixed once init ran, yet clear()
  // and init() may still change the list.
  std::shared_mutex lock_;
  std::string working_directory_;
  std::shared_ptr<zuv::IBinary> ffmpeg_;
  std::vector<std::shared_ptr<TFFmpegEncoderBase>> encoders_;  // in creation order
};

}  // namespace

std::string default_encoder_working_folder() {
  return zuv::TPath::ResolveEnvVarReferences("~/.ZUV/pellora/1/work");
}

// The catalogue returned has no encoders yet; init() has to be called before it is of use.
std::shared_ptr<IEncoderDictionary> new_encoder_dictionary(std::shared_ptr<zuv::IBinary> ffmpeg) {
  return std::make_shared<TEncoderDictionary>(std::move(ffmpeg));
}

namespace {

// The program's own catalogue, made and filled on the first call.
std::shared_ptr<IEncoderDictionary> own_dictionary() {
  // C++ runs this initialiser once even if several threads arrive together, and the others wait,
  // so nobody sees the catalogue half filled.
  static const std::shared_ptr<IEncoderDictionary> dictionary = [] {
    auto d = new_encoder_dictionary();
    d->init();
    return d;
  }();
  return dictionary;
}

// A catalogue put in the place of the program's own.
struct TDictionaryReplacement {
  std::mutex mutex;
  // Null means that the program's own catalogue is in force.
  std::shared_ptr<IEncoderDictionary> dictionary;
};

TDictionaryReplacement& dictionary_replacement() {
  static TDictionaryReplacement replacement;
  return replacement;
}

}  // namespace

// The replacement wins if there is one. The mutex is released before the own catalogue is asked
// for, so filling that on first use does not hold it.
std::shared_ptr<IEncoderDictionary> encoder_dictionary() {
  {
    TDictionaryReplacement& r = dictionary_replacement();
    std::lock_guard l(r.mutex);
    if (r.dictionary) return r.dictionary;
  }
  return own_dictionary();
}

// Passing nullptr brings the program's own catalogue back. The answer is the one in force until
// now and never null, so a caller can hand it back later to restore the earlier situation.
std::shared_ptr<IEncoderDictionary> set_encoder_dictionary(std::shared_ptr<IEncoderDictionary> dictionary) {
  std::shared_ptr<IEncoderDictionary> previous;
  {
    TDictionaryReplacement& r = dictionary_replacement();
    std::lock_guard l(r.mutex);
    previous = std::exchange(r.dictionary, std::move(dictionary));
  }
  return previous ? previous : own_dictionary();
}

// ---------------------------------------------------------------------------
// Engine executables

namespace {

bool create_engine_binary(std::shared_ptr<zuv::IBinary>& finder, const char* name, const char* capture,
                          const std::string& folder, bool search_path_too) {
  // The caller's pointer is replaced in any case, so after a false answer it still holds a finder,
  // only one without an executable.
  finder = zuv::create_binary(name);
  finder->Setversion_cmdline("-version");
  // The capture pattern is applied to the output of -version, and its first group is the version
  // number.
  finder->Setversion_capture(capture);
  finder->Setcapture_group(1);
  // An absolute folder replaces the base of the home folder; a relative one
  // lies below it.
  if (folder.empty())
    finder->add_search(zuv::Tknown_folder::KF_USER_ROOT, std::vector<std::string>{".ZUV/pellora/1/engine"});
  else
    finder->add_search(zuv::Tknown_folder::KF_USER_ROOT,
                       std::vector<std::string>{zuv::TPath::ResolveEnvVarReferences(folder)});
  // The search path is added only on request, so that otherwise a system-wide FFmpeg does not pass
  // for the engine in the folder.
  if (search_path_too) finder->add_search(zuv::Tknown_folder::KF_SEARCH_PATH, std::vector<std::string>{});
  return finder->available();
}

}  // namespace

bool create_ffmpeg_binary(std::shared_ptr<zuv::IBinary>& finder, const std::string& folder, bool search_path_too) {
  return create_engine_binary(finder, "ffmpeg", zuv::kFfmpegVersionCapture, folder, search_path_too);
}

// Differs from the ffmpeg finder only in the program name and the version pattern; the two can be
// found independently of each other.
bool create_ffprobe_binary(std::shared_ptr<zuv::IBinary>& finder, const std::string& folder, bool search_path_too) {
  return create_engine_binary(finder, "ffprobe", zuv::kFfprobeVersionCapture, folder, search_path_too);
}

}  // namespace pellora
