// The conversion run's FFmpeg command line: inputs, encoders, filters, colour
// tags, maps, the working output and the preview output.
#include <gtest/gtest.h>

#include "conversion_run_support.h"
#include "tessaro_app/v1/tessaro_owned_task.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"

namespace pellora {
namespace {

using namespace pellora::testing;
using Args = std::vector<std::string>;

class ConversionCmdline : public ConversionRunTest {
protected:
  // The task's inputs as a run's launch has them: with the input that
  // names the source's files by the descriptors the run is handed.
  TConversionInputs launch_inputs(const Pconversion_task& task) {
    TConversionInputs inputs = conversion_inputs(*task);
    zuv::TResultOf<TSourceInput> input = task_source_input(task);
    EXPECT_TRUE(input.ok()) << input.reason();
    if (input.ok()) {
      inputs.input_args = input.value().args;
      handed_ = std::move(input.value());
    }
    return inputs;
  }
  zuv::TResultOf<TConvertCommand> command(const Pconversion_task& task, const std::string& pipe) {
    return build_convert_cmdline(launch_inputs(task), pipe, dynamic_cast<zuv::IObjectWithLog*>(task.get()));
  }
  // The name the last input handed reads the source's first file by, once
  // it is checked to be that file's.
  std::string read_as(const Pconversion_task& task) {
    if (handed_.names.names.empty()) return {};
    EXPECT_EQ(handed_.names.names[0].second, task->source().medias[0]);
    return handed_.names.names[0].first;
  }
  TSourceInput handed_;
  Args build(const Pconversion_task& task, const std::string& pipe = "/run/pipe") {
    const zuv::TResultOf<TConvertCommand> built = command(task, pipe);
    EXPECT_TRUE(built.ok()) << built.reason();
    return built.ok() ? built.value().args : Args();
  }
  static Args tail(const Args& args, size_t from) { return Args(args.begin() + static_cast<long>(from), args.end()); }
  static bool has(const Args& args, const std::vector<std::string>& run) {
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
  }
  // The working output of the task: "conv_" + id + "-" + 16 hexadecimal
  // digits + the extension, in the target folder.
  bool working_name(const Pconversion_task& task, const std::string& extension) {
    const std::string path = task->working_output_path();
    const std::string head = out_ + "/conv_" + task->hash() + "-";
    if (path.size() != head.size() + 16 + extension.size() || path.rfind(head, 0) != 0) return false;
    return path.substr(head.size() + 16) == extension &&
           path.find_first_not_of("0123456789abcdef", head.size()) == head.size() + 16;
  }
};

TEST_F(ConversionCmdline, OneVideoAndOneStereoStreamToHevc) {
  const auto task = ready_task({video_info(0), audio_info(1)});
  const Args args = build(task, "/run/cvt_pipe");
  const Args expected = {engine_.ffmpeg(), "-hide_banner", "-y", "-loglevel", "+level+verbose", "-progress", "pipe:1",
                         "-protocol_whitelist", "file,pipe", "-f", "matroska", "-i", read_as(task),
                         "-c:0", "libx265", "-crf", "28", "-pix_fmt", "yuv420p",
                         "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-map", "0:0",
                         "-c:1", "aac", "-b:1", "128k", "-map", "0:1", task->working_output_path(),
                         "-filter:v", "scale=64:64:force_original_aspect_ratio=decrease,fps=fps=1", "-f", "image2pipe",
                         "-vcodec", "png", "unix:/run/cvt_pipe"};
  EXPECT_EQ(args, expected);
  EXPECT_TRUE(working_name(task, ".mkv")) << task->working_output_path();
  const auto events = task_events(task);
  EXPECT_NE(std::find(events.begin(), events.end(), "Video codec: " + encoder("libx265")->long_name()), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "Audio codec: " + encoder("aac")->long_name()), events.end());
}

TEST_F(ConversionCmdline, ProfilesAndFilters) {
  const auto hevc = ready_task({video_info(0), audio_info(1)}, 100, "plain");
  // Without a preview pipe the output path ends the list.
  const Args plain = build(hevc, "");
  EXPECT_EQ(plain.back(), hevc->working_output_path());
  // Matroska keeps the frames' times by itself.
  EXPECT_FALSE(has(plain, {"-fps_mode:v:0"}));

  set("convert_profile", econvert_profiles::mp4_safe);
  const auto mp4 = ready_task({video_info(0, 3840, 2160), audio_info(1, 6)}, 100, "big");
  auto settings = mp4->convert_settings();
  ASSERT_TRUE(settings.out_videos[0].video_scaling);
  settings.out_videos[0].video_framerate = true;
  settings.out_videos[0].video_fps = "30000/1001";
  mp4->Setconvert_settings(settings);
  const Args args = build(mp4, "");
  EXPECT_TRUE(has(args, {"-c:0", "libx264"}));
  EXPECT_TRUE(has(args, {"-filter:v", "scale=1920:-2:out_color_matrix=bt709,fps=fps=30000/1001"}));
  EXPECT_TRUE(has(args, {"-c:1", "ac3"}));
  EXPECT_TRUE(has(args, {"-movflags", "+faststart", mp4->working_output_path()}));
  // The MP4 muxer is told to keep them: a picture that starts late (a source
  // cut in the middle of a group of pictures) starts late, not on repeats
  // of its first frame.
  EXPECT_TRUE(has(args, {"-map", "0:0", "-fps_mode:v:0", "vfr"}));
  EXPECT_TRUE(working_name(mp4, ".mp4")) << mp4->working_output_path();
  for (const char* text : {"Video scaling: 1920x1080, color bt709", "Video framerate: 30000/1001"}) {
    const auto events = task_events(mp4);
    EXPECT_NE(std::find(events.begin(), events.end(), text), events.end()) << text;
  }

}

// The frames of a joined part before its first key frame (they would be
// drawn on the last picture of the part before) are left out by their times
// on the joined time line, after every other filter; a copy or another
// stream keeps them.
TEST_F(ConversionCmdline, FramesOfAPartBeforeItsFirstKeyFrameAreLeftOut) {
  struct Case {
    const char* title;
    econvert_profiles profile;
    std::vector<TPartLeadIn> lead_ins;
    bool framerate;  // a frame-rate filter to 30000/1001
    const char* filter;  // empty: none
  };
  using P = econvert_profiles;
  const TPartLeadIn second{"rec.002.ts", 3.023222, 1.698144, 35, 0};
  const TPartLeadIn third{"rec.003.ts", 10.5, 0.48, 12, 0};
  TPartLeadIn other_stream = second;
  other_stream.stream = 2;
  const Case cases[] = {
      {"one part", P::hevc_normal, {second}, false, "select='not(gte(t,3.003222)*lt(t,4.701366))'"},
      {"two parts", P::hevc_normal, {second, third}, false,
       "select='not(gte(t,3.003222)*lt(t,4.701366)+gte(t,10.480000)*lt(t,10.960000))'"},
      {"after the frame-rate filter", P::mp4_safe, {second}, true,
       "fps=fps=30000/1001,select='not(gte(t,3.006539)*lt(t,4.704683))'"},
      {"another stream", P::hevc_normal, {other_stream}, false, ""},
      {"none", P::hevc_normal, {}, false, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    set("convert_profile", c.profile);
    const std::string dir = tmp_ / ("parts" + std::to_string(i++));
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/rec.ts") << "source";
    const auto task = ready_task_of(file_source({dir + "/rec.ts"}, "rec"), {video_info(0), audio_info(1)}, 20,
                                    [&](tffmpeg_source_info& info) { info.part_lead_ins = c.lead_ins; });
    // Kept with the probe result, as a restored task reads it.
    EXPECT_EQ(task->source_info().part_lead_ins.size(), c.lead_ins.size());
    if (c.framerate) {
      auto settings = task->convert_settings();
      settings.out_videos[0].video_framerate = true;
      settings.out_videos[0].video_fps = "30000/1001";
      task->Setconvert_settings(settings);
    }
    const Args args = build(task, "");
    const auto filter = std::find(args.begin(), args.end(), "-filter:v");
    EXPECT_EQ(filter != args.end() && filter + 1 != args.end() ? *(filter + 1) : std::string(), c.filter);
    const auto events = task_events(task);
    EXPECT_EQ(std::find(events.begin(), events.end(),
                        "Video frames left out: the 35 before the first key frame of \"rec.002.ts\"") != events.end(),
              std::string(c.filter).find("select") != std::string::npos);
  }
}

// A picture smaller than the encoder takes is scaled to the least it takes,
// each side even; a picture it takes is left as it is.
TEST_F(ConversionCmdline, APictureTooSmallForTheEncoderIsScaledToTheLeastItTakes) {
  struct Case {
    econvert_profiles profile;
    int32_t width, height;
    const char* filter;  // empty: none
  };
  using P = econvert_profiles;
  const Case cases[] = {
      {P::hevc_normal, 1, 1, "scale=16:16:out_color_matrix=bt709"},
      {P::hevc_normal, 3, 3, "scale=16:16:out_color_matrix=bt709"},
      {P::hevc_normal, 15, 15, "scale=16:16:out_color_matrix=bt709"},
      {P::hevc_normal, 3, 101, "scale=16:102:out_color_matrix=bt709"},
      {P::hevc_normal, 640, 8, "scale=640:16:out_color_matrix=bt709"},
      {P::hevc_normal, 16, 16, ""},
      {P::mp4_safe, 1, 1, "scale=2:2:out_color_matrix=bt709"},
      {P::mp4_safe, 1, 5, "scale=2:6:out_color_matrix=bt709"},
      {P::mp4_safe, 3, 3, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(zuv::format("%dx%d, profile %d", c.width, c.height, static_cast<int32_t>(c.profile)));
    set("convert_profile", c.profile);
    const auto task = ready_task({video_info(0, c.width, c.height), audio_info(1)}, 100, "tiny" + std::to_string(i++));
    const Args args = build(task, "");
    const auto filter = std::find(args.begin(), args.end(), "-filter:v");
    EXPECT_EQ(filter != args.end() && filter + 1 != args.end() ? *(filter + 1) : std::string(), c.filter);
  }
}

TEST_F(ConversionCmdline, ColourTagsOnlyWhereTheyDescribeTheSource) {
  struct Case {
    const char* name;
    std::string space, primaries, transfer;
  };
  const Case cases[] = {
      {"untagged", "", "", ""},
      {"unknown", "unknown", "unknown", "unknown"},
      {"BT.709", "bt709", "bt709", "bt709"},
      {"BT.601", "smpte170m", "smpte170m", "smpte170m"},
      {"HDR", "bt2020nc", "bt2020", "smpte2084"},
      {"partly BT.601", "bt470bg", "", ""},
  };
  set("convert_profile", econvert_profiles::mp4_safe);
  int i = 0;
  for (const Case& c : cases) {
    const bool tags = c.space.empty() || c.space == "unknown" || c.space == "bt709";
    SCOPED_TRACE(c.name);
    Tffmpeg_stream_info video = video_info(0, 3840, 2160);
    video.color_space = c.space;
    video.color_primaries = c.primaries;
    video.color_transfer = c.transfer;
    const auto task = ready_task({video}, 100, "clip" + std::to_string(i++));
    const Args args = build(task, "");
    EXPECT_TRUE(has(args, {"-pix_fmt", "yuv420p"}));
    EXPECT_EQ(has(args, {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"}), tags);
    EXPECT_TRUE(has(args, {"-filter:v", tags ? "scale=1920:-2:out_color_matrix=bt709" : "scale=1920:-2"}));
    const auto events = task_events(task);
    EXPECT_NE(std::find(events.begin(), events.end(),
                        tags ? "Video scaling: 1920x1080, color bt709" : "Video scaling: 1920x1080"),
              events.end());
  }
}

TEST_F(ConversionCmdline, SubtitlesAndAudioOnlySources) {
  const auto task = ready_task({video_info(0), audio_info(1), audio_info(2)}, 100, "subs");
  auto settings = task->convert_settings();
  const std::pair<esubtitle_codec, const char*> codecs[] = {{esubtitle_codec::copy, "copy"},
                                                            {esubtitle_codec::ass, "ssa"},
                                                            {esubtitle_codec::srt, "srt"},
                                                            {esubtitle_codec::dvd, "dvdsub"},
                                                            {esubtitle_codec::webvtt, "webvtt"},
                                                            {esubtitle_codec::none, nullptr},
                                                            {esubtitle_codec::bd, nullptr}};
  int32_t stream = 3;
  for (const auto& [codec, name] : codecs) {
    TFFconv_subtitle_output t;
    t.enabled = true;
    t.source_stream = stream++;
    t.subtitle_codec = codec;
    settings.out_stts.push_back(t);
  }
  settings.out_stts.back().enabled = false;
  task->Setconvert_settings(settings);
  const Args args = build(task, "");
  // Output numbers count the streams made: video 0, audio 1 and 2, then the
  // subtitles with a codec.
  EXPECT_TRUE(has(args, {"-c:2", "aac", "-b:2", "128k", "-map", "0:2"}));
  int32_t n = 3;
  stream = 3;
  for (const auto& [codec, name] : codecs) {
    if (name) {
      EXPECT_TRUE(has(args, {"-c:" + std::to_string(n++), name, "-map", "0:" + std::to_string(stream)})) << name;
    }
    ++stream;
  }
  EXPECT_FALSE(has(args, {"-c:" + std::to_string(n)}));

  set("convert_profile", econvert_profiles::mp3_audio);
  const auto audio = ready_task({audio_info(0)}, 100, "song");
  const Args song = build(audio, "");
  EXPECT_TRUE(has(song, {"-c:0", "libmp3lame"}));
  EXPECT_EQ(song.back(), audio->working_output_path());
  EXPECT_TRUE(working_name(audio, ".mp3")) << audio->working_output_path();
}

TEST_F(ConversionCmdline, NoUsableEncoderFailsWithTheReason) {
  set("encoders_hevc", std::vector<zuv::TSettingIdNumber>{{"libx265", 0, false}});
  const auto task = ready_task({video_info(0), audio_info(1)});
  // The input as the run's launch makes it (which tells the files held).
  const TConversionInputs inputs = launch_inputs(task);
  const auto events_before = task_events(task);
  const zuv::TResultOf<TConvertCommand> video =
      build_convert_cmdline(inputs, "", dynamic_cast<zuv::IObjectWithLog*>(task.get()));
  ASSERT_FALSE(video.ok());
  EXPECT_EQ(video.reason(), "No working video encoder available");
  // The reason is the run's to tell, once: building records nothing on the
  // task.
  EXPECT_EQ(task->error(), "");
  EXPECT_EQ(task_events(task), events_before);

  set("encoders_hevc", std::vector<zuv::TSettingIdNumber>{{"libx265", 0, true}});
  set("encoders_aac", std::vector<zuv::TSettingIdNumber>{{"aac", 0, false}});
  const zuv::TResultOf<TConvertCommand> audio = command(task, "");
  ASSERT_FALSE(audio.ok());
  EXPECT_EQ(audio.reason(), "No working audio encoder available");
  EXPECT_EQ(encoder("libx265")->running_instances(), 0);
}

TEST_F(ConversionCmdline, TheCommandLineIsMadeOfTheInputsHandedToIt) {
  const auto task = ready_task({video_info(0), audio_info(1)});
  const TConversionInputs inputs = launch_inputs(task);
  // The inputs alone make the command line: an input the task would give
  // otherwise is not looked up again.
  TConversionInputs elsewhere = inputs;
  elsewhere.working_output = out_ + "/elsewhere.mkv";
  elsewhere.input_args = {"-i", "/media/other.mkv"};
  const zuv::TResultOf<TConvertCommand> moved = build_convert_cmdline(elsewhere, "");
  ASSERT_TRUE(moved.ok()) << moved.reason();
  EXPECT_EQ(moved.value().args.back(), out_ + "/elsewhere.mkv");
  EXPECT_TRUE(has(moved.value().args, {"-progress", "pipe:1", "-i", "/media/other.mkv", "-c:0"}));

  const struct {
    const char* what;
    void (*change)(TConversionInputs&);
    const char* reason;
  } cases[] = {
      {"no ffmpeg", [](TConversionInputs& i) { i.ffmpeg.clear(); }, "No FFmpeg executable available"},
      {"no input", [](TConversionInputs& i) { i.input_args.clear(); }, "No input arguments for the source"},
  };
  for (const auto& c : cases) {
    TConversionInputs broken = inputs;
    c.change(broken);
    const zuv::TResultOf<TConvertCommand> built = build_convert_cmdline(broken, "/run/pipe");
    ASSERT_FALSE(built.ok()) << c.what;
    EXPECT_EQ(built.reason(), c.reason) << c.what;
  }
}

}  // namespace
}  // namespace pellora
