// Probes of sources with Debian's ffprobe and the clips the tests make.
#include <gtest/gtest.h>

#include <fstream>

#include "conversion_test_support.h"
#include "support/fake_engine.h"
#include "support/media_clips.h"
#include "support/open_watch.h"

namespace pellora {
namespace {

using namespace pellora::testing;

class SourceProbe : public ConversionTest {
protected:
  void SetUp() override {
    ConversionTest::SetUp();
    clips_ = zuv::testing::media_clips();
    if (!clips_) GTEST_SKIP() << zuv::testing::media_clips_problem();
    if (owner_->ffprobe_.empty()) GTEST_SKIP() << "ffprobe is not installed";
  }

  // Probes the source and waits for the end of the probe.
  Pconversion_task probe(const TMedia_source& source) {
    auto task = new_conversion_task(owner_, source);
    EXPECT_EQ(task->state(), ts_new) << task->error();
    EXPECT_TRUE(task->start_probe(false, false));
    EXPECT_TRUE(zuv::testing::eventually([&] {
      const ETaskState s = task->state();
      return s != ts_probe_queued && s != ts_probing;
    }));
    return task;
  }

  std::vector<std::string> events_of(const Pconversion_task& task) {
    return event_texts(std::dynamic_pointer_cast<zuv::IObjectWithLog>(task)->Getlog_group());
  }

  const zuv::testing::TMediaClips* clips_ = nullptr;
};

bool has(const std::vector<std::string>& texts, const std::string& wanted) {
  return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

TEST_F(SourceProbe, AClipWithContentBecomesReadyAndIsSaved) {
  const auto task = probe(file_source({clips_->h264_aac_mkv}));
  EXPECT_EQ(owner_->client_->states_of(task), (std::vector<ETaskState>{ts_probing, ts_ready}));
  EXPECT_EQ(task->stop_reason(), EconversionStopReason::stop_reason_finished);
  EXPECT_TRUE(has(events_of(task), "Source analysis finished, audio/video content available"));
  tffmpeg_source_info info;
  ASSERT_TRUE(task->get_probe_infos(info));
  ASSERT_EQ(info.streams.size(), 2u);
  EXPECT_EQ(info.source_hash, task->hash());
  int32_t w = 0, h = 0;
  EXPECT_TRUE(task->get_video_resolution(w, h));
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  const auto settings = task->convert_settings();
  ASSERT_EQ(settings.out_videos.size(), 1u);
  ASSERT_EQ(settings.out_audios.size(), 1u);
  EXPECT_EQ(settings.out_audios[0].audio_lang, "eng");
  EXPECT_TRUE(std::filesystem::exists(task->meta_path()));
  EXPECT_TRUE(std::filesystem::exists(task->settings_path()));
  // Restored from what the probe saved.
  const auto restored = conversion_task_from_cache(owner_, task->meta_path());
  EXPECT_EQ(restored->state(), ts_ready);
  EXPECT_EQ(restored->source_info().streams.size(), 2u);
  // A ready task asked for nothing new queues nothing.
  EXPECT_TRUE(task->start_probe(false, false));
  EXPECT_EQ(task->state(), ts_ready);
}

TEST_F(SourceProbe, PartsAreProbedAsOneInput) {
  const auto task = probe(file_source(clips_->ts_parts));
  EXPECT_EQ(task->state(), ts_ready) << task->error();
  int64_t both = 0;
  for (const auto& part : clips_->ts_parts) both += static_cast<int64_t>(std::filesystem::file_size(part));
  EXPECT_EQ(task->source_info().format.size, both);
}

TEST_F(SourceProbe, RandomBytesHaveNoContent) {
  const std::string junk = tmp_ / "x.mkv";
  {
    std::ofstream out(junk, std::ios::binary);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919 + 13) % 251));
  }
  const auto task = probe(file_source({junk}));
  EXPECT_EQ(task->state(), ts_no_content);
  EXPECT_TRUE(has(events_of(task), "Source analysis finished, no audio/video content found"));
  EXPECT_FALSE(std::filesystem::exists(task->meta_path()));
}

TEST_F(SourceProbe, AForgedTitleStaysATitle) {
  const auto task = probe(file_source({clips_->crafted_title_mkv}));
  ASSERT_EQ(task->state(), ts_ready);
  const auto info = task->source_info();
  ASSERT_EQ(info.streams.size(), 1u);
  EXPECT_EQ(info.streams[0].codec_type, "audio");
  const auto settings = task->convert_settings();
  EXPECT_EQ(settings.out_videos.size() + settings.out_audios.size() + settings.out_stts.size(), 1u);
}

TEST_F(SourceProbe, AProbeThatNeverStartsFails) {
  owner_->ffprobe_ = tmp_ / "no-ffprobe-here";
  const auto task = probe(file_source({clips_->h264_aac_mkv}));
  EXPECT_EQ(task->state(), ts_probe_failed);
  EXPECT_TRUE(has(events_of(task), "Source analysis failed: incomplete result provided (engine issue?)"));
}

TEST_F(SourceProbe, AProbeKilledHalfwayThroughItsOutputFails) {
  zuv::testing::TFakeEngine fake;
  fake.rules({"ffprobe:\tout:{\\n  \"streams\": [\\n    {\"index\": 0,\\n\tsleep:30000"});
  owner_->ffprobe_ = fake.ffprobe();
  const auto task = new_conversion_task(owner_, file_source({clips_->h264_aac_mkv}));
  ASSERT_TRUE(task->start_probe(false, false));
  ASSERT_TRUE(zuv::testing::eventually([&] { return task->state() == ts_probing; }));
  EXPECT_EQ(owner_->probe_queue()->flush_jobs(true), 1);
  ASSERT_TRUE(zuv::testing::eventually([&] { return task->state() == ts_probe_failed; }));
  EXPECT_TRUE(has(events_of(task), "Source analysis failed: incomplete result provided (engine issue?)"));
  EXPECT_FALSE(std::filesystem::exists(task->meta_path()));
}

// An ffprobe that names no format read the file with the demuxers it was
// allowed: the source is ready, and later runs may detect among them again.
TEST_F(SourceProbe, AResultThatNamesNoFormatIsTaken) {
  zuv::testing::TFakeEngine fake;
  fake.rules({"ffprobe: -show_programs\tout:{\"streams\": [{\"index\": 0, \"codec_type\": \"video\", \"width\": 160, "
              "\"height\": 120}], \"format\": {\"duration\": \"1.0\"}}\\n"});
  owner_->ffprobe_ = fake.ffprobe();
  const auto task = probe(file_source({clips_->h264_aac_mkv}));
  EXPECT_EQ(task->state(), ts_ready) << task->error();
  const std::vector<std::string> args = run_input_args(task);
  EXPECT_NE(std::find(args.begin(), args.end(), "-format_whitelist"), args.end());
}

TEST_F(SourceProbe, PacketsAskedOfAReadyTaskProbeAgain) {
  const auto task = probe(file_source({clips_->h264_aac_mkv}));
  ASSERT_EQ(task->state(), ts_ready);
  EXPECT_TRUE(task->source_info().packets.empty());
  EXPECT_TRUE(task->start_probe(true, false));
  ASSERT_TRUE(zuv::testing::eventually([&] { return task->state() == ts_ready; }));
  EXPECT_FALSE(task->source_info().packets.empty());
  // Now it has them: nothing is queued.
  const size_t notices = owner_->client_->notices();
  EXPECT_TRUE(task->start_probe(true, false));
  EXPECT_EQ(task->state(), ts_ready);
  EXPECT_EQ(owner_->client_->notices(), notices);
}

// Files of the kinds FFmpeg reads other files through, each named as a
// video: an HLS playlist and an FFmpeg concat list that name `secret`, a
// picture named as an image-sequence pattern beside a file its pattern
// names, a subtitle file, and a Magic Lantern recording beside the file of
// its next piece, which FFmpeg's reader opens by itself.
struct THostileFile {
  const char* name;
  std::string content;
  const char* refusal;  // what the refusal says after the file's name
};

// The head of a Magic Lantern recording ("MLVI", its size, its version).
std::string mlv_head() {
  std::string head = std::string("MLVI") + std::string("\x34\0\0\0", 4) + "v2.0";
  head.resize(52, '\0');
  return head;
}

std::vector<THostileFile> hostile_files(const std::string& secret, const std::string& picture) {
  return {
      {"cats.mkv", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n" + secret +
                       "\n#EXT-X-ENDLIST\n",
       " is not a video file: it is an HLS playlist"},
      {"list.mkv", "ffconcat version 1.0\nfile 'secret.ts'\n", " is not a video file: it is a list of other files"},
      {"shot-%03d.mkv", picture, " is not a video file: it is a picture"},
      {"subtitles.mkv", "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n",
       " is not a video file: it is a subtitle file"},
      {"rec.mlv", mlv_head(), " is in a format this program does not convert: mlv"},
  };
}

TEST_F(SourceProbe, FilesOfOtherKindsAreRefusedAloneOrAsAPartAndWhatTheyNameIsNeverOpened) {
  std::string problem;
  zuv::testing::TMediaRecipe recipe;
  recipe.outputs = {{"still.png", {"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", "-update", "1"}}};
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  const std::string picture = zuv::testing::file_bytes(made + "/still.png");
  // What the files name: the playlist's and the list's target, the file
  // the pattern names, and the recording's next piece.
  const std::string secret = tmp_ / "secret.ts";
  const std::string named = tmp_ / "shot-001.mkv";
  const std::string next_piece = tmp_ / "rec.m00";
  std::filesystem::copy_file(clips_->ts_parts[1], secret);
  zuv::testing::write_file(named, picture);
  zuv::testing::write_file(next_piece, mlv_head());
  const std::string first_part = tmp_ / "film.001.ts";
  std::filesystem::copy_file(clips_->ts_parts[0], first_part);
  zuv::testing::TOpenWatch watch({secret, named, next_piece});
  ASSERT_TRUE(watch.ok()) << watch.problem();
  for (const THostileFile& f : hostile_files(secret, picture)) {
    const std::string path = tmp_ / f.name;
    zuv::testing::write_file(path, f.content);
    struct Case {
      const char* form;
      TMedia_source source;
    };
    TMedia_source set = file_source({first_part, path});
    set.source_type = eMediaSourceType::media_source_concat;
    for (const Case& c : {Case{"alone", file_source({path})}, Case{"second part of a set", set}}) {
      SCOPED_TRACE(std::string(f.name) + ", " + c.form);
      const auto task = probe(c.source);
      EXPECT_EQ(task->state(), ts_no_content);
      EXPECT_EQ(task->error(), path + f.refusal);
      EXPECT_FALSE(std::filesystem::exists(task->meta_path()));
    }
  }
  EXPECT_EQ(watch.opened(), std::vector<std::string>{});
}

// Containers and audio files a user opens, each of a fraction of a second.
TEST_F(SourceProbe, SingleMediaFilesOfEveryCommonKindAreRead) {
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.5"};
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"};
  auto with = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* demuxer;  // what the later runs are told to read it with
  };
  const Case cases[] = {
      {"a.mp4", with({video, tone, {"-c:v", "mpeg4", "-c:a", "aac"}}), "mov"},
      {"a.webm", with({video, tone, {"-c:v", "libvpx", "-c:a", "libvorbis"}}), "matroska"},
      {"a.avi", with({video, tone, {"-c:v", "mpeg4", "-c:a", "mp3"}}), "avi"},
      {"a.mpg", with({video, tone, {"-c:v", "mpeg2video", "-c:a", "mp2"}}), "mpeg"},
      {"a.ts", with({video, tone, {"-c:v", "mpeg2video", "-c:a", "mp2"}}), "mpegts"},
      {"a.flv", with({video, tone, {"-c:v", "flv", "-c:a", "aac"}}), "flv"},
      {"a.wmv", with({video, tone, {"-c:v", "wmv2", "-c:a", "wmav2"}}), "asf"},
      {"a.ogv", with({video, tone, {"-c:v", "libtheora", "-c:a", "libvorbis"}}), "ogg"},
      {"a.mxf", with({video, {"-c:v", "mpeg2video", "-r", "25"}}), "mxf"},
      {"a.nut", with({video, tone, {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}}), "nut"},
      {"a.h264", with({video, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}}), "h264"},
      {"a.mp3", with({tone, {"-c:a", "libmp3lame"}}), "mp3"},
      {"a.flac", with({tone, {"-c:a", "flac"}}), "flac"},
      {"a.wav", with({tone, {"-c:a", "pcm_s16le"}}), "wav"},
      {"a.m4a", with({tone, {"-c:a", "aac"}}), "mov"},
      {"a.ac3", with({tone, {"-c:a", "ac3"}}), "ac3"},
  };
  zuv::testing::TMediaRecipe recipe;
  for (const Case& c : cases) recipe.outputs.push_back({c.name, c.args});
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto task = probe(file_source({made + "/" + c.name}));
    EXPECT_EQ(task->state(), ts_ready) << task->error();
    const std::vector<std::string> args = run_input_args(task);
    const auto f = std::find(args.begin(), args.end(), "-f");
    ASSERT_NE(f, args.end());
    ASSERT_NE(f + 1, args.end());
    EXPECT_EQ(*(f + 1), c.demuxer);
  }
}

// A set of numbered parts, probed as one input and part by part by the fake
// ffprobe: what each probe answers is the test's.
class PartSetProbe : public ConversionTest {
protected:
  void SetUp() override {
    ConversionTest::SetUp();
    set("convert_profile", econvert_profiles::hevc_normal);  // keeps the frame rate
    owner_->ffprobe_ = fake_.ffprobe();
  }

  // ffprobe's JSON of streams of these kinds ("video", "audio",
  // "subtitle"), the video at `rate`, and a format of `seconds`.
  static std::string json_of(const std::vector<std::string>& kinds, const std::string& rate, double seconds) {
    std::string streams;
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (i) streams += ",";
      streams += zuv::format(R"({"index":%d,"codec_type":"%s","duration":"%.6f")", static_cast<int32_t>(i), kinds[i],
                             seconds);
      if (kinds[i] == "video")
        streams += zuv::format(R"(,"codec_name":"h264","width":320,"height":240,"r_frame_rate":"%s",)"
                               R"("avg_frame_rate":"25/1")",
                               rate);
      if (kinds[i] == "audio") streams += R"(,"codec_name":"aac","sample_rate":"48000","channels":2)";
      streams += "}";
    }
    return zuv::format(R"({"streams":[%s],"format":{"format_name":"mpegts","duration":"%.6f","start_time":"0"}})",
                       streams, seconds);
  }

  // Probes the set and waits for the end of the probe.
  Pconversion_task probe(const std::vector<std::string>& parts) {
    auto task = new_conversion_task(owner_, file_source(parts));
    EXPECT_EQ(task->state(), ts_new) << task->error();
    EXPECT_TRUE(task->start_probe(false, false));
    EXPECT_TRUE(zuv::testing::eventually([&] {
      const ETaskState s = task->state();
      return s != ts_probe_queued && s != ts_probing;
    }));
    return task;
  }

  zuv::testing::TFakeEngine fake_;
};

// Each part of a set is measured on its own: a part that cannot be read, or
// holds other streams than the set, refuses the set with a reason naming
// it; the set shows what its parts hold (their frame rate, not the one
// ffprobe guesses across the joins). A file cut byte by byte into pieces,
// of which only the first can be read alone, is measured whole.
TEST_F(PartSetProbe, EveryPartIsMeasuredOrTheSetIsRefused) {
  const std::string set = json_of({"video", "audio"}, "50/1", 3);
  const std::string part = json_of({"video", "audio"}, "25/1", 1);
  const std::string unreadable = R"({"error":{"code":-1,"string":"Invalid data found when processing input"}})";
  struct Case {
    const char* name;
    std::vector<std::string> files;          // the set's, in the test folder
    std::vector<std::string> answers;        // ffprobe's of each file
    ETaskState state;
    const char* reason;  // held by the task's error, with the name of the last file
  };
  const Case cases[] = {
      {"parts of one recording", {"a.001.ts", "a.002.ts", "a.003.ts"}, {part, part, part}, ts_ready, nullptr},
      {"a part that cannot be read", {"b.001.ts", "b.002.ts", "b.003.ts"}, {part, part, unreadable},
       ts_probe_failed, "cannot be read: Invalid data found when processing input"},
      {"a part with another stream", {"c.001.ts", "c.002.ts", "c.003.ts"},
       {part, part, json_of({"video", "audio", "subtitle"}, "25/1", 1)}, ts_probe_failed,
       "holds video h264, audio aac, subtitle where the set holds video h264, audio aac"},
      {"a part without its audio", {"d.ts", "d.ts.1", "d.ts.2"}, {part, part, json_of({"video"}, "25/1", 1)},
       ts_probe_failed, "holds video h264 where the set holds video h264, audio aac"},
      {"a file cut into pieces", {"e.mkv", "e.mkv.001", "e.mkv.002"}, {part, unreadable, unreadable}, ts_ready,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> rules = {"ffprobe: concatf:\tout:" + set + "\\n\texit:0"};
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.files.size(); ++i) {
      paths.push_back(tmp_.write(c.files[i], "part"));
      rules.push_back("ffprobe: " + paths.back() + " \tout:" + c.answers[i] + "\\n\texit:" +
                      (c.answers[i] == unreadable ? "1" : "0"));
    }
    fake_.rules(rules);
    const auto task = probe(paths);
    EXPECT_EQ(task->state(), c.state) << task->error();
    if (c.reason) {
      const std::string reason = task->error();
      EXPECT_EQ(reason.rfind("Source analysis failed: ", 0), 0u) << reason;
      EXPECT_NE(reason.find("\"" + c.files.back() + "\""), std::string::npos) << reason;
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      continue;
    }
    TFFconv_video_output video;
    ASSERT_TRUE(task->convert_settings().have_video(video, 0));
    const bool pieces = c.files.front().ends_with(".mkv");
    // The pieces of one file keep what the whole file says.
    EXPECT_EQ(video.video_fps, pieces ? "50/1" : "25/1");
    EXPECT_DOUBLE_EQ(task->source_info().format.duration, 3.0);
  }
}

// Parts whose time stamps start again are joined by the concat demuxer's
// list their probe keeps in the working folder, which later runs read; a
// list that cannot be kept fails the probe, with why.
TEST_F(PartSetProbe, PartsStartingAgainAreJoinedByTheListTheProbeKeeps) {
  const std::string part = json_of({"video", "audio"}, "25/1", 1);  // each starts at 0
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept" : "not kept");
    std::vector<std::string> rules = {"ffprobe: concatf:\tout:" + json_of({"video", "audio"}, "25/1", 3) +
                                      "\\n\texit:0"};
    std::vector<std::string> paths;
    for (const char* name : {"f.001.ts", "f.002.ts", "f.003.ts"}) {
      paths.push_back(tmp_.write(std::string(kept ? "k" : "n") + name, "part"));
      rules.push_back("ffprobe: " + paths.back() + " \tout:" + part + "\\n\texit:0");
    }
    fake_.rules(rules);
    if (!kept) {
      std::filesystem::remove_all(work_);
      zuv::testing::write_file(work_, "a file where the working folder should be");
    }
    const auto task = probe(paths);
    if (!kept) {
      EXPECT_EQ(task->state(), ts_probe_failed);
      EXPECT_EQ(task->error().rfind("Source analysis failed: Unable to write the list of sources: ", 0), 0u)
          << task->error();
      continue;
    }
    ASSERT_EQ(task->state(), ts_ready) << task->error();
    const std::string list = work_ + "/sources_" + task->hash() + ".txt";
    EXPECT_EQ(zuv::testing::file_bytes(list).rfind("ffconcat version 1.0\n", 0), 0u);
    const std::vector<std::string> args = run_input_args(task);
    const std::vector<std::string> by_list = {"-f", "concat"};
    EXPECT_NE(std::search(args.begin(), args.end(), by_list.begin(), by_list.end()), args.end());
    // Without its list no child reads the parts another way.
    std::filesystem::remove(list);
    const auto input = run_input(task);
    EXPECT_FALSE(input.ok());
    EXPECT_EQ(input.reason(), "The list of sources " + list +
                                  " cannot be read: the source's parts cannot be joined without it");
  }
}

}  // namespace
}  // namespace pellora
