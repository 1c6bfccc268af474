// The encoders' FFmpeg options: the arrays each builder appends for one
// output, and those arrays run by the system's FFmpeg on a short clip.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/enum_texts.h"
#include "core/process/os_runapp.h"
#include "core/platform/process_launch.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/tessaro_interfaces.h"

namespace pellora {
namespace {

using json = nlohmann::ordered_json;
using P = eratecontrol_preset;
using Args = std::vector<std::string>;

// The catalogue is built at the first call and shared by the tests of this program, so a test must
// not change an encoder it gets from here. An unknown name records a failure without stopping the
// test, and the pointer given back starts as null.
std::shared_ptr<IffmpegEncoder> encoder(const std::string& name) {
  static const std::shared_ptr<IEncoderDictionary> catalogue = [] {
    auto c = new_encoder_dictionary();
    c->init();
    return c;
  }();
  std::shared_ptr<IffmpegEncoder> e;
  if (!catalogue->find_encoder(name, e)) ADD_FAILURE() << "no encoder " << name;
  return e;
}

// No user value where quality < 0 or bitrate <= 0.
TFFconv_video_output video_output(evideo_codec codec, int32_t width, int32_t height, P preset, float quality,
                                  int32_t bitrate) {
  TFFconv_video_output o;
  o.enabled = true;
  o.video_codec = codec;
  o.video_width = width;
  o.video_height = height;
  // The limits of this codec and size go in first; the preset and any user value are then set over
  // them.
  o.rate_control.preset_video_limits(codec, width, height);
  o.rate_control.preset = preset;
  // Zero counts as a quality but not as a bitrate: a quality of 0 is passed on, while a bitrate of
  // 0 leaves the computed one in place.
  if (quality >= 0) o.rate_control.setcurrent_quality(quality);
  if (bitrate > 0) o.rate_control.setcurrent_bitrate(bitrate);
  return o;
}

// Without the last three arguments this is an automatic output with no user value. Input and
// stream name the source to read and have nothing to do with the position in the output file,
// which is given to cmdline.
TFFconv_audio_output audio_output(eaudio_codec codec, int32_t channels, const std::string& layout, int32_t input,
                                  int32_t stream, P preset = P::automatic, float quality = -1, int32_t bitrate = 0) {
  TFFconv_audio_output o;
  o.enabled = true;
  o.audio_codec = codec;
  o.audio_channels = channels;
  o.audio_samplerate = 48000;
  o.audio_layout = layout;
  o.source_input = input;
  o.source_stream = stream;
  // The limits are worked out for 48000 Hz. A caller that changes audio_samplerate afterwards, as
  // the forced case does, keeps these limits.
  o.rate_control.preset_audio_limits(codec, channels, 48000);
  o.rate_control.preset = preset;
  if (quality >= 0) o.rate_control.setcurrent_quality(quality);
  if (bitrate > 0) o.rate_control.setcurrent_bitrate(bitrate);
  return o;
}

// Quotes each argument so that an empty one or one holding spaces can be told apart in a failure
// message: -crf and 23 print as "-crf" "23".
std::string joined(const Args& args) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + ("\"" + a + "\"");
  return text;
}

// What a builder appends after the caller's own arguments, which it keeps.
template <class Output>
Args appended(const std::string& name, int32_t index, const Output& output, bool expect_result = true) {
  // The marker stands for arguments the caller already had. A builder that clears the list or puts
  // something in front of it loses the marker from first place, and the text returned below then
  // matches no expected array.
  Args args = {"before"};
  EXPECT_EQ(encoder(name)->cmdline(index, output, args), expect_result);
  EXPECT_FALSE(args.empty());
  // The expectations above do not stop the function, so an empty list has to be caught before
  // front() is called on it.
  if (args.empty() || args.front() != "before") return {"<the caller's arguments were touched>"};
  return Args(args.begin() + 1, args.end());
}

// Each row builds one output and compares the full array. The rows cover the presets with and
// without user values, as an encoder takes a different set of options for each.
TEST(VideoArguments, EachEncoderAndPreset) {
  // 1920x1080 in every case: sane bitrates 3930 (H.264), 3952 (HEVC), 3161
  // (AV1, VP9). Quality 60 % is 21 on the H.264 and HEVC scales, 25 on the
  // AV1 (SVT, AOM) and VP9 scales, 102 on rav1e's; the sane quality of AV1
  // and VP9 outputs is 34 and 31 on their encoders' scales.
  struct Case {
    const char* encoder;
    // The limits come from the codec and not from the encoder, which is why libopenh264 and
    // h264_videotoolbox both fall back to 3930k.
    evideo_codec codec;
    P preset;
    // A percentage where higher is better, while the encoders' scales run the other way: on the
    // H.264 scale 60 becomes 21 and 2 becomes 50. A value of -1 leaves it unset.
    float quality;
    int32_t bitrate;
    // The stream's position in the output. For video it shows up only in the codec option, so
    // index 3 gives -c:3, while the bitrate stays -b:v.
    int32_t index;
    Args expected;
  };
  using V = evideo_codec;
  // Automatic ignores user values: 90 % and 9000 still give -crf 23. Quality without a value falls
  // back to the same 23. The limits are multiples of the bitrate: 5000k gives a buffer of 15000k
  // for x264 and x265, a peak of 15000k for libopenh264 in bitrate mode, and 10000k for AV1 with
  // both. Where a range is given, qmax is qmin plus 5, so 21 gives 26. For libaom and libvpx a
  // bitrate of 0 beside -crf selects constant quality.
  const Case cases[] = {
      {"libx264", V::avc, P::automatic, -1, 0, 0, {"-c:0", "libx264", "-crf", "23"}},
      {"libx264", V::avc, P::automatic, 90, 9000, 0, {"-c:0", "libx264", "-crf", "23"}},
      {"libx264", V::avc, P::bitrate, -1, 5000, 0,
       {"-c:0", "libx264", "-b:v", "5000k", "-maxrate", "5000k", "-bufsize", "15000k"}},
      {"libx264", V::avc, P::quality, 60, 0, 0, {"-c:0", "libx264", "-crf", "21"}},
      {"libx264", V::avc, P::quality, -1, 0, 3, {"-c:3", "libx264", "-crf", "23"}},
      {"libx264", V::avc, P::both, 60, 5000, 0,
       {"-c:0", "libx264", "-crf", "21", "-maxrate", "5000k", "-bufsize", "15000k"}},
      {"libx264rgb", V::avc, P::quality, 60, 0, 0, {"-c:0", "libx264rgb", "-crf", "21"}},
      {"libx264rgb", V::avc, P::bitrate, -1, 5000, 0,
       {"-c:0", "libx264rgb", "-b:v", "5000k", "-maxrate", "5000k", "-bufsize", "15000k"}},
      {"libx265", V::hevc, P::automatic, -1, 0, 0, {"-c:0", "libx265", "-crf", "28"}},
      {"libx265", V::hevc, P::quality, 60, 0, 0, {"-c:0", "libx265", "-crf", "21"}},
      {"libx265", V::hevc, P::both, 60, 5000, 1,
       {"-c:1", "libx265", "-crf", "21", "-maxrate", "5000k", "-bufsize", "15000k"}},
      {"libopenh264", V::avc, P::automatic, -1, 0, 0,
       {"-c:0", "libopenh264", "-rc_mode", "quality", "-qmin", "23", "-qmax", "28", "-b:v", "3930k"}},
      {"libopenh264", V::avc, P::bitrate, -1, 5000, 0,
       {"-c:0", "libopenh264", "-rc_mode", "bitrate", "-b:v", "5000k", "-maxrate", "15000k"}},
      // 2 % is 50 on the H.264 scale: the upper bound stops at 51.
      {"libopenh264", V::avc, P::quality, 2, 0, 0,
       {"-c:0", "libopenh264", "-rc_mode", "quality", "-qmin", "50", "-qmax", "51", "-b:v", "3930k"}},
      {"libopenh264", V::avc, P::both, 60, 5000, 0,
       {"-c:0", "libopenh264", "-rc_mode", "quality", "-qmin", "21", "-qmax", "26", "-b:v", "5000k"}},
      {"h264_videotoolbox", V::avc, P::automatic, -1, 0, 0,
       {"-c:0", "h264_videotoolbox", "-qmin", "23", "-qmax", "28", "-b:v", "3930k"}},
      {"h264_videotoolbox", V::avc, P::bitrate, -1, 5000, 0,
       {"-c:0", "h264_videotoolbox", "-b:v", "5000k", "-maxrate", "15000k"}},
      {"h264_videotoolbox", V::avc, P::both, 60, 5000, 0,
       {"-c:0", "h264_videotoolbox", "-qmin", "21", "-qmax", "26", "-b:v", "5000k"}},
      {"hevc_videotoolbox", V::hevc, P::automatic, -1, 0, 0,
       {"-c:0", "hevc_videotoolbox", "-qmin", "28", "-qmax", "33", "-b:v", "3952k"}},
      {"hevc_videotoolbox", V::hevc, P::quality, 60, 0, 0,
       {"-c:0", "hevc_videotoolbox", "-qmin", "21", "-qmax", "26", "-b:v", "3952k"}},
      {"libkvazaar", V::hevc, P::automatic, -1, 0, 0,
       {"-c:0", "libkvazaar", "-kvazaar-params", "qp=28,rc-algorithm=no-rc"}},
      {"libkvazaar", V::hevc, P::bitrate, -1, 5000, 0,
       {"-c:0", "libkvazaar", "-b:v", "5000k", "-kvazaar-params", "rc-algorithm=lambda"}},
      {"libkvazaar", V::hevc, P::quality, 60, 0, 0,
       {"-c:0", "libkvazaar", "-kvazaar-params", "qp=21,rc-algorithm=no-rc"}},
      {"libkvazaar", V::hevc, P::both, 60, 5000, 0,
       {"-c:0", "libkvazaar", "-b:v", "5000k", "-kvazaar-params", "qp=21,rc-algorithm=oba"}},
      {"libsvtav1", V::av1, P::automatic, -1, 0, 0, {"-c:0", "libsvtav1", "-preset", "6", "-crf", "34"}},
      {"libsvtav1", V::av1, P::bitrate, -1, 5000, 0, {"-c:0", "libsvtav1", "-preset", "6", "-b:v", "5000k"}},
      {"libsvtav1", V::av1, P::quality, 60, 0, 0,
       {"-c:0", "libsvtav1", "-preset", "6", "-crf", "25", "-b:v", "0"}},
      {"libsvtav1", V::av1, P::both, 60, 5000, 0,
       {"-c:0", "libsvtav1", "-preset", "6", "-crf", "25", "-b:v", "5000k", "-maxrate", "10000k"}},
      {"libaom-av1", V::av1, P::automatic, -1, 0, 0, {"-c:0", "libaom-av1", "-cpu-used", "6", "-crf", "34"}},
      {"libaom-av1", V::av1, P::quality, 60, 0, 0,
       {"-c:0", "libaom-av1", "-cpu-used", "6", "-crf", "25", "-b:v", "0"}},
      {"libaom-av1", V::av1, P::both, 60, 5000, 0,
       {"-c:0", "libaom-av1", "-cpu-used", "6", "-crf", "25", "-b:v", "5000k", "-maxrate", "10000k"}},
      {"librav1e", V::av1, P::automatic, -1, 0, 0,
       {"-c:0", "librav1e", "-speed", "6", "-tile-columns", "4", "-tile-rows", "2", "-qp", "100"}},
      {"librav1e", V::av1, P::bitrate, -1, 5000, 0,
       {"-c:0", "librav1e", "-speed", "6", "-tile-columns", "4", "-tile-rows", "2", "-b:v", "5000k"}},
      {"librav1e", V::av1, P::both, 60, 5000, 0,
       {"-c:0", "librav1e", "-speed", "6", "-tile-columns", "4", "-tile-rows", "2", "-qp", "102", "-b:v", "5000k",
        "-maxrate", "10000k"}},
      {"libvpx-vp9", V::vp9, P::automatic, -1, 0, 0,
       {"-c:0", "libvpx-vp9", "-deadline", "good", "-cpu-used", "2", "-crf", "31", "-b:v", "0"}},
      {"libvpx-vp9", V::vp9, P::bitrate, -1, 5000, 0,
       {"-c:0", "libvpx-vp9", "-deadline", "good", "-cpu-used", "2", "-b:v", "5000k"}},
      {"libvpx-vp9", V::vp9, P::quality, 60, 0, 0,
       {"-c:0", "libvpx-vp9", "-deadline", "good", "-cpu-used", "2", "-crf", "25", "-b:v", "0"}},
      {"libvpx-vp9", V::vp9, P::both, 60, 5000, 0,
       {"-c:0", "libvpx-vp9", "-deadline", "good", "-cpu-used", "2", "-crf", "25", "-b:v", "5000k"}},
  };
  for (const Case& c : cases) {
    // Names the encoder and preset in a failure, since the loop's line number is the same for all
    // rows.
    SCOPED_TRACE(std::string(c.encoder) + " " + zuv::enum_to_string(c.preset));
    const Args args =
        appended(c.encoder, c.index, video_output(c.codec, 1920, 1080, c.preset, c.quality, c.bitrate));
    // Compares order as well as content, so an added, dropped or moved option fails the row. A
    // mismatch does not stop the loop, and the remaining rows are still checked.
    EXPECT_EQ(args, c.expected) << joined(args);
  }
}

// Options carry the output index, while -map and the filter input carry the source position. Index
// 2 reading stream 1 of input 0 gives -b:2 next to -map 0:1, so swapping the two numbers would
// fail.
TEST(AudioArguments, EveryOptionNamesItsOutputStream) {
  struct Case {
    const char* name;
    const char* encoder;
    TFFconv_audio_output output;
    int32_t index;
    Args expected;
  };
  using A = eaudio_codec;
  // A plain stereo AAC output writes neither a channel count nor a sample rate. Setting both flags
  // is what brings in -ac and -ar; the bitrate stays at the 128k of the limits made for 48000 Hz.
  TFFconv_audio_output forced = audio_output(A::aac, 2, "stereo", 0, 2);
  forced.force_channels = forced.force_samplerate = true;
  forced.audio_samplerate = 44100;
  // The merge label is numbered by source stream, not by output: stream 3 at index 1 gives aud3.
  // The channel count picks the layout: 2 is stereo, 6 is 5.1, 8 is 7.1. AC-3 has no rate of 300k,
  // so the next lower step, 256k, is expected. Opus mapping family 0 covers mono and stereo, and
  // 5.1 needs family 1. For MP3 a quality of 100 % is level 0, the best. The centre mix level
  // appears in the AC-3 rows whose layout has a centre channel.
  const Case cases[] = {
      {"6 channels of no known layout are merged into 5.1", "aac",
       audio_output(A::aac, 6, "unknown", 0, 1, P::bitrate, -1, 384), 2,
       {"-c:2", "aac", "-filter_complex", "[0:1]amerge=inputs=1[aud1]", "-b:2", "384k", "-channel_layout:2", "5.1",
        "-map", "[aud1]:1"}},
      {"a known layout maps the stream as it is", "aac", audio_output(A::aac, 6, "5.1", 0, 1, P::bitrate, -1, 384), 2,
       {"-c:2", "aac", "-b:2", "384k", "-map", "0:1"}},
      {"2 channels of no known layout", "aac", audio_output(A::aac, 2, "unknown", 1, 3), 1,
       {"-c:1", "aac", "-filter_complex", "[1:3]amerge=inputs=1[aud3]", "-b:1", "128k", "-channel_layout:1", "stereo",
        "-map", "[aud3]:3"}},
      {"8 channels of no known layout", "libfdk_aac", audio_output(A::aac, 8, "unknown", 0, 1), 1,
       {"-c:1", "libfdk_aac", "-filter_complex", "[0:1]amerge=inputs=1[aud1]", "-b:1", "392k", "-channel_layout:1",
        "7.1", "-map", "[aud1]:1"}},
      {"mono of no known layout is not merged: it is given its channel count", "aac",
       audio_output(A::aac, 1, "unknown", 0, 2), 1, {"-c:1", "aac", "-ac:1", "1", "-b:1", "96k", "-map", "0:2"}},
      {"a layout named nowhere: the channel count", "ac3", audio_output(A::ac3, 2, "", 0, 1), 1,
       {"-c:1", "ac3", "-ac:1", "2", "-b:1", "160k", "-map", "0:1"}},
      {"mp3 mono of no known layout", "libmp3lame", audio_output(A::mp3, 1, "unknown", 0, 1), 1,
       {"-c:1", "libmp3lame", "-ac:1", "1", "-b:1", "160k", "-map", "0:1", "-q:1", "4"}},
      {"opus mono of no known layout: its channel count once", "libopus", audio_output(A::opus, 1, "unknown", 0, 1),
       1, {"-c:1", "libopus", "-ac:1", "1", "-mapping_family:1", "0", "-b:1", "48k", "-map", "0:1"}},
      {"forced channels and sample rate", "aac", forced, 1,
       {"-c:1", "aac", "-ac:1", "2", "-ar:1", "44100", "-b:1", "128k", "-map", "0:2"}},
      {"opus stereo", "libopus", audio_output(A::opus, 2, "stereo", 0, 2), 2,
       {"-c:2", "libopus", "-ac:2", "2", "-mapping_family:2", "0", "-b:2", "96k", "-map", "0:2"}},
      {"opus 5.1", "libopus", audio_output(A::opus, 6, "5.1", 0, 1), 1,
       {"-c:1", "libopus", "-ac:1", "6", "-mapping_family:1", "1", "-b:1", "192k", "-map", "0:1"}},
      {"ac3 stereo", "ac3", audio_output(A::ac3, 2, "stereo", 0, 2), 1,
       {"-c:1", "ac3", "-b:1", "160k", "-map", "0:2"}},
      {"ac3 5.1 with the centre mix level", "ac3", audio_output(A::ac3, 6, "5.1", 0, 1), 1,
       {"-c:1", "ac3", "-b:1", "448k", "-map", "0:1", "-center_mixlev:1", "0.707"}},
      {"ac3 fixed 3 channels", "ac3_fixed", audio_output(A::ac3, 3, "3.0", 0, 1, P::bitrate, -1, 300), 1,
       {"-c:1", "ac3_fixed", "-b:1", "256k", "-map", "0:1", "-center_mixlev:1", "0.707"}},
      {"mp3 automatic: the sane VBR level", "libmp3lame", audio_output(A::mp3, 2, "stereo", 0, 2), 1,
       {"-c:1", "libmp3lame", "-b:1", "160k", "-map", "0:2", "-q:1", "4"}},
      {"mp3 bitrate", "libmp3lame", audio_output(A::mp3, 2, "stereo", 0, 2, P::bitrate, -1, 192), 1,
       {"-c:1", "libmp3lame", "-b:1", "192k", "-map", "0:2", "-b:1", "192k"}},
      {"mp3 quality", "libmp3lame", audio_output(A::mp3, 2, "stereo", 0, 2, P::quality, 100, 0), 1,
       {"-c:1", "libmp3lame", "-b:1", "160k", "-map", "0:2", "-q:1", "0"}},
      {"mp3 both", "libmp3lame", audio_output(A::mp3, 2, "stereo", 0, 2, P::both, 100, 192), 1,
       {"-c:1", "libmp3lame", "-b:1", "192k", "-map", "0:2", "-abr:1", "1", "-b:1", "192k"}},
  };
  for (const Case& c : cases) {
    // The sentence in the row is the only label that tells the cases apart, as several share
    // encoder and preset.
    SCOPED_TRACE(c.name);
    const Args args = appended(c.encoder, c.index, c.output);
    EXPECT_EQ(args, c.expected) << joined(args);
  }
}

// A builder handed the wrong kind of output must return false and leave the list alone. The helper
// checks both: the result against its last argument, and the caller's marker still in first place
// with nothing after it.
TEST(EncoderArguments, AnOutputOfAnotherKindGetsNothing) {
  EXPECT_EQ(appended("libx264", 0, audio_output(eaudio_codec::aac, 2, "stereo", 0, 1), false), Args{});
  EXPECT_EQ(appended("aac", 1, video_output(evideo_codec::avc, 640, 480, P::automatic, -1, 0), false), Args{});
  EXPECT_EQ(appended("libx265", 2, TFFconv_subtitle_output{}, false), Args{});
}

// ---------------------------------------------------------------------------
// The arrays run by FFmpeg

struct TProbedStream {
  std::string codec_name;
  // Stays 0 for a video stream, as ffprobe reports no channels there.
  int channels = 0;
};

class EncoderRun : public ::testing::Test {
protected:
  // A machine without the tools or the clip skips these tests instead of failing them. The skip
  // returns from this method at once, so source_ may still be empty afterwards.
  void SetUp() override {
    ffmpeg_ = zuv::platform::find_program("ffmpeg");
    ffprobe_ = zuv::platform::find_program("ffprobe");
    if (ffmpeg_.empty() || ffprobe_.empty()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    std::string problem;
    source_ = zuv::testing::encoder_source_clip(&problem);
    if (source_.empty()) GTEST_SKIP() << problem;
  }

  // The encoder names this FFmpeg lists.
  std::set<std::string> ffmpeg_encoders() const {
    // FFmpeg is asked once per process and the answer is kept for later tests. The lambda uses
    // this only during that first call, so the set does not depend on the fixture that happened to
    // fill it.
    static const std::set<std::string> names = [this] {
      std::set<std::string> list;
      std::istringstream lines(zuv::testing::run_program({ffmpeg_, "-hide_banner", "-encoders"}).out);
      // A line of the list holds flags, name and description, so the first two words are read and
      // the second is kept. The legend above the list also leaves words such as = in the set,
      // which no lookup asks for.
      for (std::string flags, name; lines >> flags >> name;) {
        list.insert(name);
        // Drops the description. Its words would otherwise be read as the flags and names of
        // further encoders.
        lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      }
      return list;
    }();
    return names;
  }

  // Converts the clip with the outputs' options and answers the streams of
  // the result; a failed run fails the test.
  std::vector<TProbedStream> convert(const Args& options, const std::string& name) {
    // With -nostdin FFmpeg does not wait for input, and -y lets it overwrite without asking. At
    // log level error, stderr holds little beyond what a failure message needs.
    Args argv = {ffmpeg_, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", source_};
    // FFmpeg applies options to the next file named, so the builder's options must stand after the
    // input and before the target. Moved ahead of -i, they would be taken as options for reading
    // the clip.
    argv.insert(argv.end(), options.begin(), options.end());
    // The name keeps the runs of one test apart in the same folder.
    const std::string target = dir_ / (name + ".mkv");
    argv.insert(argv.end(), {"-f", "matroska", target});
    auto app = zuv::create_run_app(argv, "ffmpeg", "");
    // Has to be set before the run, or there would be no error lines to show below.
    app->Setrecord_stderr(true);
    // Keeps an encoder that hangs from blocking the whole test program.
    app->Setrun_timeout(120000);
    app->run(false);
    std::string errors;
    for (const std::string& line : app->getstderr_rec()) errors += line;
    // Records the failure and goes on to the probe. An unusable target gives no streams there, and
    // the callers' check of the stream count then ends the test.
    EXPECT_EQ(app->getexit_code(), 0u) << joined(argv) << "\n" << errors;

    const auto probe = zuv::testing::run_program(
        {ffprobe_, "-v", "error", "-show_entries", "stream=codec_name,channels", "-of", "json", target});
    std::vector<TProbedStream> streams;
    // Parsing without exceptions yields a discarded value for bad or empty text. That is not an
    // object, so the next line answers with an empty list.
    const json result = json::parse(probe.out, nullptr, false);
    if (!result.is_object() || !result.contains("streams")) return streams;
    // The order is that of the streams in the file, which lets callers match an entry to the index
    // they gave cmdline. A field that ffprobe leaves out gets its default.
    for (const json& s : result["streams"])
      streams.push_back({s.value("codec_name", std::string()), s.value("channels", 0)});
    return streams;
  }

  std::string ffmpeg_, ffprobe_;
  std::string source_;  // video, 5.1 and stereo
  zuv::testing::TempDir dir_;
};

// One encoder of those this FFmpeg has.
class EncoderRunOf : public EncoderRun, public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    EncoderRun::SetUp();
    // A skip in the base method returns from that method only. Without this check the code would
    // go on and run an empty FFmpeg path to get the encoder list.
    if (IsSkipped()) return;
    if (!ffmpeg_encoders().count(GetParam())) GTEST_SKIP() << "this FFmpeg has no encoder " << GetParam();
  }
};
// Two empty classes, so that the video and the audio tests can each be given their own list of
// encoders.
class VideoEncoderRun : public EncoderRunOf {};
class AudioEncoderRun : public EncoderRunOf {};

TEST_P(VideoEncoderRun, EveryPresetMakesAFileOfTheEncodersCodec) {
  const auto e = encoder(GetParam());
  for (P preset : {P::automatic, P::bitrate, P::quality, P::both}) {
    SCOPED_TRACE(zuv::enum_to_string(preset));
    // Quality 60 and 300k are handed over for all four presets, and the preset decides which of
    // them the encoder uses. The small picture keeps the runs short.
    const TFFconv_video_output output = video_output(e->video_codec(), 320, 240, preset, 60, 300);
    // Video builders write no -map, so the clip's video stream is chosen here. Without it FFmpeg
    // would also pick an audio stream by itself and the count of one below would fail.
    Args options = {"-map", "0:0"};
    ASSERT_TRUE(e->cmdline(0, output, options));
    const auto streams = convert(options, zuv::enum_to_string(preset));
    // Must stop the test on a mismatch, as the next line reads the first stream.
    ASSERT_EQ(streams.size(), 1u);
    // Compares with the format and not the encoder name, because ffprobe reports what was written:
    // a file made by libx264rgb is reported as h264.
    EXPECT_EQ(streams[0].codec_name, e->format_name());
  }
}

TEST_P(AudioEncoderRun, EveryPresetKeepsTheChannelCount) {
  // The encoder's own codec is passed on below, so the limits fit whichever encoder the parameter
  // names.
  const auto e = encoder(GetParam());
  struct Case {
    P preset;
    int32_t channels;
    // The position in the clip, which holds video at 0, 5.1 at 1 and stereo at 2. It has to agree
    // with the channel count and layout of the same row.
    int32_t stream;
    const char* layout;
  };
  std::vector<Case> cases = {{P::automatic, 2, 2, "stereo"},
                             {P::bitrate, 2, 2, "stereo"},
                             {P::quality, 2, 2, "stereo"},
                             {P::both, 2, 2, "stereo"}};
  if (e->audio_codec() != eaudio_codec::mp3) cases.push_back({P::automatic, 6, 1, "5.1"});  // MP3 is stereo at most
  for (const Case& c : cases) {
    // The channel count is part of the name because the automatic preset can run twice, with 2 and
    // with 6 channels; each run then has its own file and its own trace.
    const std::string name = zuv::enum_to_string(c.preset) + "-" + std::to_string(c.channels);
    SCOPED_TRACE(name);
    const TFFconv_audio_output output =
        audio_output(e->audio_codec(), c.channels, c.layout, 0, c.stream, c.preset, 60, 128);
    // Starts empty, unlike the video test: the audio builder adds the -map for its source stream
    // itself.
    Args options;
    ASSERT_TRUE(e->cmdline(0, output, options));
    const auto streams = convert(options, name);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].codec_name, e->format_name());
    // Catches a silent downmix, which would leave the codec and the number of streams unchanged.
    EXPECT_EQ(streams[0].channels, c.channels);
  }
}

// Only software encoders are run. The VideoToolbox ones, libopenh264 and libkvazaar are checked
// above by their arrays alone.
INSTANTIATE_TEST_SUITE_P(Encoders, VideoEncoderRun,
                         ::testing::Values("libx264", "libx264rgb", "libx265", "libsvtav1", "libaom-av1", "librav1e",
                                           "libvpx-vp9"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so libaom-av1 becomes libaom_av1.
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });
// No name function is given, so these tests are numbered by their place in the list; inserting an
// encoder in the middle shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(Encoders, AudioEncoderRun,
                         ::testing::Values("aac", "ac3", "ac3_fixed", "libopus", "libmp3lame"));

// Two outputs of one encoder: each keeps its own channel count, as every
// audio option names its output stream.
TEST_F(EncoderRun, TwoOpusOutputsKeepTheirOwnChannelCounts) {
  // This fixture takes no parameter, so the check that EncoderRunOf makes in SetUp has to be
  // repeated here.
  if (!ffmpeg_encoders().count("libopus")) GTEST_SKIP() << "this FFmpeg has no encoder libopus";
  const auto e = encoder("libopus");
  Args options;
  // Both calls append to the same list. The first writes -ac:0 6 with mapping family 1, the second
  // -ac:1 2 with family 0. Written without the index, the two channel counts would both address
  // all audio outputs and one would override the other.
  ASSERT_TRUE(e->cmdline(0, audio_output(eaudio_codec::opus, 6, "5.1", 0, 1), options));
  ASSERT_TRUE(e->cmdline(1, audio_output(eaudio_codec::opus, 2, "stereo", 0, 2), options));
  const auto streams = convert(options, "two-opus");
  // The entries below are read by position: 0 is the 5.1 output and 1 the stereo one, in the order
  // the options were added.
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].codec_name, "opus");
  EXPECT_EQ(streams[0].channels, 6);
  EXPECT_EQ(streams[1].codec_name, "opus");
  EXPECT_EQ(streams[1].channels, 2);
}

}  // namespace
}  // namespace pellora
