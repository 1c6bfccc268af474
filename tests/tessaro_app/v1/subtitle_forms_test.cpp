// What each output container holds of a source's subtitle streams, judged
// against the installed FFmpeg, and the form each is written in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "core/text/utils_bytestring.h"
#include "core/text/utils_regex.h"
#include "support/child_process.h"
#include "support/media_clips.h"
#include "support/subtitle_media.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/tessaro_subtitle_forms.h"

namespace pellora {
namespace {

using zuv::testing::run_program;
using E = esubtitle_codec;

// The subtitle codecs of the installed FFmpeg: " D.S... dvb_teletext  DVB teletext".
std::vector<std::string> installed_subtitle_codecs() {
  const auto listed = run_program({"/usr/bin/ffmpeg", "-hide_banner", "-codecs"});
  if (listed.code != 0) return {};
  static const zuv::TPcreRegex line(R"(^ [D.][E.]S[I.][L.][S.] (\S+) )");
  std::vector<std::string> names;
  std::vector<std::string> groups;
  for (const std::string& text : zuv::TRawByteStringHelper::Split(listed.out, "\r\n"))
    if (line.match(text, groups) && groups.size() > 1 && groups[1] != "=") names.push_back(groups[1]);
  return names;
}

// The codec of the file's first subtitle stream; `format` names its reader
// when it is not found by its content.
std::string codec_of(const std::string& path, const std::string& format = "") {
  std::vector<std::string> argv = {"/usr/bin/ffprobe", "-v", "quiet", "-select_streams", "s:0", "-show_entries",
                                   "stream=codec_name", "-of", "csv=p=0"};
  if (!format.empty()) argv.insert(argv.end(), {"-f", format});
  argv.push_back(path);
  const auto r = run_program(argv);
  // A transport stream lists its streams again in its programme.
  const std::string out = r.code == 0 ? r.out : std::string();
  return out.substr(0, out.find_first_of("\r\n"));
}

TEST(SubtitleForms, EverySubtitleCodecOfTheInstalledFFmpegIsJudged) {
  if (::access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<std::string> codecs = installed_subtitle_codecs();
  // Debian's FFmpeg 5.1 knows some 25.
  ASSERT_GT(codecs.size(), 15u);
  std::vector<std::string> unjudged;
  for (const std::string& codec : codecs)
    if (subtitle_kind(codec) == ESubtitleKind::unjudged) unjudged.push_back(codec);
  EXPECT_EQ(unjudged, std::vector<std::string>{});
}

// Each container holds as they are the subtitle codecs the installed FFmpeg
// writes into it and reads back as they were, and no other; a text stream
// it does not hold is written in its text form, which FFmpeg makes of it and
// reads back as that form.
TEST(SubtitleForms, EachContainerHoldsWhatTheInstalledFFmpegWritesAndReadsBack) {
  zuv::testing::TMediaRecipe recipe;
  recipe.inputs = zuv::testing::subtitle_inputs();
  recipe.inputs.push_back({"cues.srt", "1\n00:00:00,200 --> 00:00:00,800\nHello\n\n"});
  recipe.inputs.push_back({"cues.sub", "{5}{20}Hello\n"});
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1"};
  recipe.outputs = {
      {"subrip.mkv", {"-i", "cues.srt", "-c:s", "srt"}},
      {"ass.mkv", {"-i", "cues.srt", "-c:s", "ass"}},
      {"webvtt.mkv", {"-i", "cues.srt", "-c:s", "webvtt"}},
      {"mov_text.mp4", {"-i", "cues.srt", "-c:s", "mov_text"}},
      {"eia_608.mov",
       {picture[0], picture[1], picture[2], picture[3], "-i", "captions.scc", "-map", "0", "-map", "1", "-c:v",
        "mpeg4", "-c:s", "copy"}},
      {"dvb_teletext.ts", {picture[0], picture[1], picture[2], picture[3], "-f", "dvbtxt", "-raw_packet_size", "184",
                           "-i", "teletext.raw", "-map", "0", "-map", "1", "-c:v", "mpeg2video", "-c:s", "copy",
                           "-bsf:s", "setts=ts=N*3600+50400", "-shortest", "-f", "mpegts"}},
      {"hdmv_pgs_subtitle.mkv", {"-i", "picture.sup", "-map", "0", "-c", "copy"}},
      {"dvd_subtitle.mkv", {"-i", "picture.sup", "-c:s", "dvdsub"}},
      {"dvb_subtitle.mkv", {"-i", "picture.sup", "-c:s", "dvbsub"}},
  };
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  if (made.empty() && problem == "ffmpeg is not installed") GTEST_SKIP() << problem;
  ASSERT_FALSE(made.empty()) << problem;
  const zuv::testing::TempDir out;
  const char* const muxers[] = {"matroska", "webm", "mp4", "mp3"};
  struct Sample {
    std::string name;    // in the folder made
    std::string format;  // the reader it needs; empty: found by its content
    std::string codec;
  };
  std::vector<Sample> samples;
  for (const auto& output : recipe.outputs)
    samples.push_back({output.first, "", output.first.substr(0, output.first.find('.'))});
  // A text format no container holds, FFmpeg reads only from its own file.
  samples.push_back({"cues.sub", "microdvd", "microdvd"});
  for (const Sample& s : samples) {
    const std::string sample = made + "/" + s.name;
    const std::string codec = codec_of(sample, s.format);
    ASSERT_EQ(codec, s.codec) << sample;
    std::vector<std::string> input;
    if (!s.format.empty()) input = {"-f", s.format};
    input.insert(input.end(), {"-i", sample});
    EXPECT_NE(subtitle_kind(codec), ESubtitleKind::unjudged) << codec;
    for (const char* muxer : muxers) {
      SCOPED_TRACE(codec + " into " + muxer);
      const std::string copied = out / (codec + "." + muxer);
      std::vector<std::string> copy = {"/usr/bin/ffmpeg", "-nostdin", "-v", "quiet", "-y"};
      copy.insert(copy.end(), input.begin(), input.end());
      copy.insert(copy.end(), {"-map", "0:s:0", "-c", "copy", "-f", muxer, copied});
      const auto run = run_program(copy);
      const bool held = run.code == 0 && codec_of(copied) == codec;
      EXPECT_EQ(muxer_holds_subtitle(muxer, codec), held);
      const E form = written_subtitle_form(muxer, E::copy, codec);
      if (held) {
        EXPECT_EQ(form, E::copy);
        continue;
      }
      if (subtitle_kind(codec) != ESubtitleKind::text) {
        EXPECT_EQ(form, E::none);
        continue;
      }
      // Text in the container's own form, where it has one.
      if (std::string(muxer) == "mp3") {
        EXPECT_EQ(form, E::none);
        continue;
      }
      const char* encoder = form == E::srt        ? "srt"
                            : form == E::webvtt   ? "webvtt"
                            : form == E::mov_text ? "mov_text"
                                                  : "";
      ASSERT_NE(std::string(encoder), "") << static_cast<int>(form);
      const std::string converted = out / (codec + "-text." + muxer);
      std::vector<std::string> make = {"/usr/bin/ffmpeg", "-nostdin", "-v", "quiet", "-y"};
      make.insert(make.end(), input.begin(), input.end());
      make.insert(make.end(), {"-map", "0:s:0", "-c:s", encoder, "-f", muxer, converted});
      const auto convert = run_program(make);
      EXPECT_EQ(convert.code, 0);
      EXPECT_EQ(codec_of(converted), written_codec_name(form, codec));
    }
  }
}

// The form a subtitle output is written in, whatever was asked for: what
// the container takes, else a copy it holds, its text form for text, or
// nothing.
TEST(SubtitleForms, AnAskedFormGivesWayToWhatTheContainerHolds) {
  struct Case {
    const char* muxer;
    E asked;
    const char* codec;
    E written;
  };
  const Case cases[] = {
      {"matroska", E::copy, "subrip", E::copy},
      {"matroska", E::copy, "mov_text", E::srt},
      {"matroska", E::copy, "text", E::srt},
      {"matroska", E::copy, "dvb_teletext", E::none},
      {"matroska", E::copy, "eia_608", E::none},
      {"matroska", E::srt, "ass", E::srt},
      {"matroska", E::ass, "subrip", E::ass},
      {"matroska", E::srt, "hdmv_pgs_subtitle", E::copy},
      {"matroska", E::dvd, "hdmv_pgs_subtitle", E::dvd},
      {"matroska", E::dvd, "subrip", E::copy},
      {"matroska", E::mov_text, "subrip", E::srt},
      {"matroska", E::none, "subrip", E::none},
      {"matroska", E::copy, "", E::copy},
      {"webm", E::copy, "subrip", E::webvtt},
      {"webm", E::srt, "subrip", E::webvtt},
      {"webm", E::copy, "webvtt", E::copy},
      {"webm", E::copy, "dvd_subtitle", E::none},
      {"webm", E::dvd, "dvd_subtitle", E::none},
      {"mp4", E::copy, "ass", E::mov_text},
      {"mp4", E::srt, "subrip", E::mov_text},
      {"mp4", E::copy, "mov_text", E::copy},
      {"mp4", E::copy, "dvb_subtitle", E::none},
      {"mp3", E::copy, "subrip", E::none},
      {"matroska", E::copy, "newcaptions", E::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.muxer) + " " + c.codec + " asked " + std::to_string(static_cast<int>(c.asked)));
    EXPECT_EQ(written_subtitle_form(c.muxer, c.asked, c.codec), c.written);
  }
}

TFFconv_subtitle_output subtitle_output(int32_t stream, E codec, bool enabled = true) {
  TFFconv_subtitle_output t;
  t.enabled = enabled;
  t.source_stream = stream;
  t.subtitle_codec = codec;
  return t;
}

// A completed conversion tells which streams its container could not hold,
// by what they are; not those the user or the programme left out, nor the
// container's own data.
TEST(SubtitleForms, TheStreamsLeftOutAreToldByWhatTheyAre) {
  struct Case {
    const char* title;
    econvert_profiles profile;
    std::string format;
    std::vector<std::string> codecs;  // the source's subtitle streams, from index 1
    std::vector<TFFconv_subtitle_output> outputs;
    std::string note;
  };
  using P = econvert_profiles;
  const Case cases[] = {
      {"teletext in MKV", P::hevc_normal, "mpegts", {"dvb_teletext"}, {subtitle_output(1, E::none)},
       "the teletext stream was left out: MKV cannot hold it"},
      {"an old copy of teletext", P::hype_av1, "mpegts", {"dvb_teletext"}, {subtitle_output(1, E::copy)},
       "the teletext stream was left out: MKV cannot hold it"},
      {"two teletext streams and captions", P::hevc_normal, "mpegts", {"dvb_teletext", "eia_608", "dvb_teletext"},
       {subtitle_output(1, E::copy), subtitle_output(2, E::copy), subtitle_output(3, E::copy)},
       "the 2 teletext streams and the CEA-608 caption stream were left out: MKV cannot hold them"},
      {"pictures and captions in WebM", P::webm_normal, "matroska,webm", {"dvd_subtitle", "eia_608", "subrip"},
       {subtitle_output(1, E::none), subtitle_output(2, E::none), subtitle_output(3, E::webvtt)},
       "the DVD subtitle stream and the CEA-608 caption stream were left out: WebM cannot hold them"},
      {"DVB subtitles in MP4", P::mp4_safe, "mpegts", {"dvb_subtitle"}, {subtitle_output(1, E::none)},
       "the DVB subtitle stream was left out: MP4 cannot hold it"},
      {"left out by the user", P::hevc_normal, "mpegts", {"dvb_teletext"}, {subtitle_output(1, E::copy, false)}, ""},
      {"held, none asked", P::mp4_safe, "mov,mp4", {"mov_text"}, {subtitle_output(1, E::none)}, ""},
      {"all written", P::hevc_normal, "matroska", {"subrip", "mov_text"},
       {subtitle_output(1, E::copy), subtitle_output(2, E::srt)}, ""},
      {"an FLV's script data", P::hevc_normal, "flv", {"text"}, {subtitle_output(1, E::copy)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    tffmpeg_source_info info;
    info.format.format_name = c.format;
    Tffmpeg_stream_info video;
    video.codec_type = "video";
    video.codec_name = "h264";
    info.streams.push_back(video);
    for (const std::string& codec : c.codecs) {
      Tffmpeg_stream_info stream;
      stream.index = static_cast<int32_t>(info.streams.size());
      stream.codec_type = "subtitle";
      stream.codec_name = codec;
      info.streams.push_back(stream);
    }
    TFFconv_settings settings;
    settings.profile = c.profile;
    settings.out_stts = c.outputs;
    EXPECT_EQ(left_out_subtitles_note(settings, info), c.note);
    for (const TFFconv_subtitle_output& t : c.outputs) {
      const TSubtitleWrite write = subtitle_write(settings, info, t);
      EXPECT_EQ(write.not_held, !c.note.empty() && write.form == E::none && t.enabled) << t.source_stream;
    }
  }
}

}  // namespace
}  // namespace pellora
