// Conversions end to end with Debian's FFmpeg, without a window: the engine
// check, the probe, the run on the convert queue behind its gate, and the
// finalisation, each output checked with ffprobe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fstream>
#include <map>
#include <optional>
#include <mutex>

#include "conversion_test_support.h"
#include "core/log/log_objects.h"
#include "core/log/log_text_file.h"
#include "support/child_process.h"
#include "support/fake_engine.h"
#include "support/fuse_folder.h"
#include "support/media_clips.h"
#include "support/open_watch.h"
#include "support/subtitle_media.h"
#include "support/temp_dir.h"
#include "support/tessaro_headless.h"

namespace pellora {
namespace {

using namespace pellora::testing;
using zuv::testing::run_program;

// The arguments of several pieces, in order.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

// Clips of a second (the song of two), made once per build
// (support/media_clips.h).
struct TClips {
  std::string folder;
  std::string film;      // 320x240 at 25 fps, H.264, stereo AAC
  std::string surround;  // 320x240, H.264, 5.1 AAC
  std::string wide;      // 2000x1000 at 50 fps, H.264, 5.1 AAC
  std::string song;      // MP3 only, 2 s
  std::string subtitled; // 320x240, H.264, stereo AAC, an SRT subtitle
};

const TClips* clips(std::string& problem) {
  static zuv::testing::TempDir dir;
  static std::string failure;
  static const TClips* made = [&]() -> const TClips* {
    static TClips c;
    auto video = [](const char* size, int rate) {
      return std::vector<std::string>{"-f", "lavfi", "-i", zuv::format("testsrc2=size=%s:rate=%d:duration=1", size, rate)};
    };
    auto tone = [](const char* layout, int seconds = 1) {
      return std::vector<std::string>{
          "-f", "lavfi", "-i",
          zuv::format("sine=frequency=440:duration=%d,aformat=channel_layouts=%s", seconds, layout)};
    };
    zuv::testing::TMediaRecipe recipe;
    recipe.inputs = {{"sub.srt", "1\n00:00:00,200 --> 00:00:00,800\nHello\n\n"}};
    recipe.outputs = {
        {"film.mkv", joined({video("320x240", 25), tone("stereo"), kH264, {"-c:a", "aac"}})},
        {"surround.mkv", joined({video("320x240", 25), tone("5.1"), kH264, {"-c:a", "aac"}})},
        {"wide.mkv", joined({video("2000x1000", 50), tone("5.1"), kH264, {"-c:a", "aac"}})},
        {"song.mp3", joined({tone("stereo", 2), {"-c:a", "libmp3lame"}})},
        {"subtitled.mkv",
         joined({video("320x240", 25), tone("stereo"), {"-i", "sub.srt"}, kH264, {"-c:a", "aac", "-c:s", "srt"}})},
    };
    const std::string folder = zuv::testing::made_media(recipe, failure);
    if (folder.empty()) return nullptr;
    for (const auto& [name, args] : recipe.outputs)
      if (!zuv::testing::copy_made_file(folder, name, dir / name)) {
        failure = "cannot copy " + name + " from " + folder;
        return nullptr;
      }
    c.folder = dir.path();
    c.film = dir / "film.mkv";
    c.surround = dir / "surround.mkv";
    c.wide = dir / "wide.mkv";
    c.song = dir / "song.mp3";
    c.subtitled = dir / "subtitled.mkv";
    return &c;
  }();
  problem = failure;
  return made;
}

// The task's log, for the failure messages.
std::string log_of(const Pconversion_task& task) {
  std::string text;
  const auto group = std::dynamic_pointer_cast<zuv::IObjectWithLog>(task)->Getlog_group();
  for (const auto& line : event_texts(group)) text += line + "\n";
  for (const auto& sub : group->Getgroup_list())
    for (const auto& line : event_texts(sub)) text += "  " + line + "\n";
  return text;
}

// ffprobe's view of a file: its format and streams.
nlohmann::json probe(const std::string& path) {
  const auto r = run_program({"/usr/bin/ffprobe", "-v", "error", "-of", "json", "-show_format", "-show_streams", path});
  return r.code == 0 ? nlohmann::json::parse(r.out, nullptr, false) : nlohmann::json();
}

// Whether the task's conversion has come to an end, well or not.
bool ended(const Pconversion_task& task) {
  const ETaskState state = task->state();
  return state == ts_completed || state == ts_stopped || state == ts_finalise_failed;
}

double duration_of(const std::string& path) { return std::stod(probe(path)["format"]["duration"].get<std::string>()); }

// The packets of the file's first video stream, read to its end.
int video_packets(const std::string& path) {
  const auto r = run_program({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                              "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
  return r.code == 0 ? std::atoi(r.out.c_str()) : -1;
}

// What FFmpeg complains of while it decodes the whole file, by its report
// (written to `report`): the lines after the command line; empty when it
// decodes cleanly.
std::string decoding_errors(const std::string& path, const std::string& report) {
  run_program({"/usr/bin/ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-f", "null", "-"},
              zuv::testing::environment_with({"FFREPORT=file=" + report + ":level=16"}));
  std::ifstream in(report);
  std::string line, errors;
  for (int n = 0; std::getline(in, line); ++n)
    if (n >= 2) errors += line + "\n";
  return errors;
}

// The seconds the file's first audio stream plays: decoded to its end.
double audio_seconds(const std::string& path) {
  const auto r = run_program({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1",
                              "-ar", "8000", "-f", "s16le", "-"});
  return r.code == 0 ? static_cast<double>(r.out.size()) / 16000.0 : -1;
}

// The output's sound plays the source's whole length: no shorter, and
// longer only by what an encoder puts before and after it (AAC's 1024
// samples of priming are 0.128 s at 8 kHz).
void expect_plays_whole(const std::string& output, const std::string& source) {
  const double whole = audio_seconds(source);
  ASSERT_GT(whole, 0) << source;
  const double played = audio_seconds(output);
  EXPECT_GE(played, whole - 0.05) << output;
  EXPECT_LE(played, whole + 0.3) << output;
}

// The demuxer the runs of the task read its source with (its "-f").
std::string read_with(const Pconversion_task& task) {
  const std::vector<std::string> args = run_input_args(task);
  const auto f = std::find(args.begin(), args.end(), "-f");
  return f != args.end() && f + 1 != args.end() ? *(f + 1) : std::string();
}

// Clips of the forms users' files have, made once per build: each a second
// or two.
struct TUsersClips {
  std::string folder;  // of made_media, shared: copy before changing
  std::vector<std::string> one_recording;   // 12 parts of 0.5 s split from one recording
  std::vector<std::string> recorded_apart;  // 12 parts of 0.5 s, each recorded on its own
};

const TUsersClips* users_clips(std::string& problem) {
  static std::string failure;
  static const TUsersClips* made = []() -> const TUsersClips* {
    static TUsersClips c;
    auto video = [](const std::string& spec) {
      return std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=" + spec};
    };
    auto tone = [](const std::string& spec) { return std::vector<std::string>{"-f", "lavfi", "-i", "sine=" + spec}; };
    zuv::testing::TMediaRecipe recipe;
    recipe.outputs = {
        // 2 s of video over 1 s of audio.
        {"short_audio.mkv",
         joined({video("size=160x120:rate=25:duration=2"), tone("duration=1"), kH264, {"-c:a", "aac"}})},
        // A second of noise, three of silence, variable bit rate, no Xing
        // header: ffprobe estimates the length from the first frames.
        {"no_xing.mp3",
         {"-f", "lavfi", "-i", "anoisesrc=d=1:a=1:r=48000:seed=1", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono",
          "-filter_complex", "[1]atrim=duration=3[s];[0][s]concat=n=2:v=0:a=1", "-c:a", "libmp3lame", "-q:a", "0",
          "-write_xing", "0"}},
        {"two.mkv", joined({video("size=160x120:rate=25:duration=2"), tone("duration=2"), kH264, {"-c:a", "aac"}})},
        // Every frame of the first second, one in ten after it.
        {"variable_rate.mkv",
         joined({video("size=160x120:rate=25:duration=2"), {"-vf", "select='lt(t,1)+not(mod(n,10))'", "-vsync", "vfr"},
               kH264})},
        {"b_frames.mp4", joined({video("size=160x120:rate=25:duration=1"), tone("duration=1"),
                               {"-c:v", "libx264", "-preset", "medium", "-bf", "3", "-pix_fmt", "yuv420p", "-c:a",
                                "aac"}})},
        {"fifty.mkv", joined({video("size=160x120:rate=50:duration=1"), tone("duration=1"), kH264, {"-c:a", "aac"}})},
        {"picture.mkv", joined({video("size=8192x4320:rate=25"), {"-frames:v", "1"}, kH264})},
        // One recording split at every second key frame: 12 parts of 10 frames.
        {"one.film.ts.%d",
         joined({video("size=160x120:rate=20:duration=6"), tone("duration=6"), {"-map", "0:v", "-map", "1:a"}, kH264,
                 {"-g", "10", "-c:a", "aac", "-f", "segment", "-segment_time", "0.5", "-segment_format", "mpegts"}})},
    };
    // Twelve parts each recorded on its own: each starts its time stamps
    // again.
    for (int i = 0; i < 12; ++i)
      recipe.outputs.push_back(
          {zuv::format("apart.film.ts.%d", i),
           joined({video("size=160x120:rate=20:duration=0.5"),
                   tone(zuv::format("frequency=%d:duration=0.5", 300 + 50 * i)), kH264,
                   {"-c:a", "aac", "-f", "mpegts"}})});
    c.folder = zuv::testing::made_media(recipe, failure);
    if (c.folder.empty()) return nullptr;
    for (int i = 0; i < 12; ++i) {
      c.one_recording.push_back(c.folder + zuv::format("/one.film.ts.%d", i));
      c.recorded_apart.push_back(c.folder + zuv::format("/apart.film.ts.%d", i));
      if (!std::filesystem::exists(c.one_recording.back())) {
        failure = "the recording was not split in 12 parts";
        return nullptr;
      }
    }
    return &c;
  }();
  problem = failure;
  return made;
}

// Songs of two seconds, made once per build: with a picture of their cover
// (a stream with the "attached_pic" disposition), in MP3 and FLAC.
struct TCoverClips {
  std::string mp3;
  std::string flac;
};

const TCoverClips* cover_clips(std::string& problem) {
  static std::string failure;
  static const TCoverClips* made = []() -> const TCoverClips* {
    static TCoverClips c;
    const std::vector<std::string> song = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-i", "cover.png",
                                           "-map", "0", "-map", "1", "-c:v", "png", "-disposition:v", "attached_pic"};
    zuv::testing::TMediaRecipe recipe;
    recipe.outputs = {
        {"cover.png", {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=1", "-frames:v", "1"}},
        {"cover.mp3", joined({song, {"-c:a", "libmp3lame"}})},
        {"cover.flac", joined({song, {"-c:a", "flac"}})},
    };
    const std::string folder = zuv::testing::made_media(recipe, failure);
    if (folder.empty()) return nullptr;
    c.mp3 = folder + "/cover.mp3";
    c.flac = folder + "/cover.flac";
    return &c;
  }();
  problem = failure;
  return made;
}

// The names of a folder that begin with "conv_" (working outputs).
std::vector<std::string> working_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : zuv::testing::folder_names(folder))
    if (name.rfind("conv_", 0) == 0) names.push_back(name);
  return names;
}

// The FFmpeg conversions that are children of this one (a conversion's
// command line asks for leveled log lines; the thumbnail runs the session
// starts for ready tasks do not).
int running_ffmpegs() {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  const std::string self = std::to_string(::getpid());
  while (dirent* entry = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string pid, comm, state, ppid;
    if (!(stat >> pid >> comm >> state >> ppid)) continue;
    if (comm != "(ffmpeg)" || ppid != self) continue;
    std::ifstream cmdline(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find("+level+verbose") != std::string::npos) ++count;
  }
  ::closedir(proc);
  return count;
}

// The FFmpeg conversions, children of this process, that hold `path` open.
std::vector<pid_t> conversions_reading(const std::string& path) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const std::string self = std::to_string(::getpid());
  while (dirent* entry = ::readdir(proc)) {
    const std::string folder = std::string("/proc/") + entry->d_name;
    std::ifstream stat(folder + "/stat");
    std::string pid, comm, state, ppid;
    if (!(stat >> pid >> comm >> state >> ppid) || comm != "(ffmpeg)" || ppid != self) continue;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(folder + "/fd", ec))
      if (std::filesystem::read_symlink(fd.path(), ec) == path) found.push_back(std::stoi(pid));
  }
  ::closedir(proc);
  return found;
}

class EndToEnd : public ConversionTest {
protected:
  void SetUp() override {
    ConversionTest::SetUp();
    if (system_.path().empty()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string problem;
    clips_ = clips(problem);
    if (!clips_) GTEST_SKIP() << problem;
    out_ = tmp_ / "out";
    set("working_folder", work_);
    set("target_folder", out_);
    set("bin_folder", system_.path());
    // The self-tests are another test's: every encoder has passed them.
    for (const auto& encoder : catalogue_->all_encoders()) {
      json set = json::array();
      for (TFFmpegCodecTestItem item : encoder_test_table()) {
        if (item.codec_name != encoder->codec_name()) continue;
        item.started = item.success = true;
        item.speed = 1;
        item.test_timestamp = 1700000000;
        json object = json::object();
        item.SaveToJson(object);
        set.push_back(object);
      }
      json cache = json::object();
      cache[encoder->codec_name()]["test_set"] = set;
      encoder->load(cache);
    }
  }

  // A task for the file, probed, under the profile.
  Pconversion_task ready(THeadlessConversion& run, const std::string& path, econvert_profiles profile,
                         const std::string& title) {
    set("convert_profile", profile);
    Pconversion_task task = probed(run, file_source({path}, title));
    if (task) {
      EXPECT_EQ(task->state(), ts_ready);
    }
    return task;
  }

  // A task for the source, probed and converted to its end under the
  // profile; its state tells how the conversion ended.
  Pconversion_task converted(THeadlessConversion& run, const TMedia_source& source, econvert_profiles profile) {
    set("convert_profile", profile);
    Pconversion_task task = probed(run, source);
    if (!task) return nullptr;
    EXPECT_EQ(task->state(), ts_ready) << log_of(task);
    if (task->state() != ts_ready) return task;
    EXPECT_TRUE(task->start_convert().ok());
    EXPECT_TRUE(run.wait_until([&] { return ended(task); }, 300000));
    return task;
  }

  // A task for the source, its probe ended.
  Pconversion_task probed(THeadlessConversion& run, const TMedia_source& source) {
    Pconversion_task task = run.add(source);
    EXPECT_NE(task, nullptr);
    if (!task) return nullptr;
    EXPECT_TRUE(run.wait_until(
        [&] {
          const ETaskState state = task->state();
          return state != ts_new && state != ts_probe_queued && state != ts_probing;
        },
        60000));
    return task;
  }

  zuv::testing::TSystemEngine system_;
  const TClips* clips_ = nullptr;
  std::string out_;
};

TEST_F(EndToEnd, EveryProfileGivesWhatItPromises) {
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  struct Case {
    econvert_profiles profile;
    std::string source;
    const char* title;
    const char* format;  // ffprobe's format name holds it
    std::vector<std::string> codecs;
    int channels;  // of the audio stream
  };
  using P = econvert_profiles;
  const Case cases[] = {
      {P::mp4_safe, clips_->wide, "safe", "mp4", {"h264", "ac3"}, 6},
      {P::hevc_normal, clips_->surround, "hevc", "matroska", {"hevc", "aac"}, 6},
      {P::webm_normal, clips_->subtitled, "web", "webm", {"vp9", "opus", "webvtt"}, 2},
      {P::hype_av1, clips_->film, "av1", "matroska", {"av1", "opus"}, 2},
      {P::mp3_audio, clips_->song, "song", "mp3", {"mp3"}, 2},
  };
  std::vector<Pconversion_task> tasks;
  for (const Case& c : cases) tasks.push_back(ready(run, c.source, c.profile, c.title));
  for (const auto& task : tasks) ASSERT_TRUE(task && task->start_convert().ok());
  ASSERT_TRUE(run.wait_until(
      [&] {
        return std::all_of(tasks.begin(), tasks.end(), ended);
      },
      600000));
  for (size_t i = 0; i < tasks.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.title);
    ASSERT_EQ(tasks[i]->state(), ts_completed) << log_of(tasks[i]);
    const std::string target = tasks[i]->final_path();
    const nlohmann::json info = probe(target);
    ASSERT_TRUE(info.is_object());
    EXPECT_NE(info["format"]["format_name"].get<std::string>().find(c.format), std::string::npos)
        << info["format"]["format_name"];
    std::vector<std::string> codecs;
    for (const auto& stream : info["streams"]) {
      codecs.push_back(stream["codec_name"].get<std::string>());
      if (stream["codec_type"] == "video") {
        EXPECT_LE(stream["width"].get<int>(), 1920);
        EXPECT_LE(stream["height"].get<int>(), 1080);
      }
      if (stream["codec_type"] == "audio") {
        EXPECT_EQ(stream["channels"].get<int>(), c.channels);
      }
    }
    EXPECT_EQ(codecs, c.codecs);
    EXPECT_NEAR(duration_of(target), duration_of(c.source), 0.1);
    EXPECT_FALSE(zuv::TPath::FileExists(tasks[i]->working_output_path()));
  }
}

// The names users give their files convert to the end under the name shown:
// names that begin with "~" or hold "%NAME%" or "~/", and names at the file
// system's limit whose target is taken, in every overwrite mode. Once a row
// is gone no working output is left.
TEST_F(EndToEnd, EveryNameConvertsUnderTheNameShown) {
  struct Case {
    std::string folder;  // below the test folder, where the source is
    std::string title;   // of the source, "<title>.mkv"
    eoverwrite_mode mode;
    bool taken;  // the target exists
  };
  const std::vector<Case> cases = {
      {"names", "~film", eoverwrite_mode::ask, false},
      {"names", "%HOME%", eoverwrite_mode::ask, false},
      {"my~/names", "film", eoverwrite_mode::ask, false},
      {"long", std::string(247, 'a'), eoverwrite_mode::always, true},
      {"long", std::string(247, 'b'), eoverwrite_mode::rename, true},
      {"long", std::string(247, 'c'), eoverwrite_mode::ask, true},
      {"long", std::string(250, 'd'), eoverwrite_mode::always, true},
      {"long", std::string(250, 'e'), eoverwrite_mode::rename, true},
      {"long", std::string(250, 'f'), eoverwrite_mode::ask, true},
  };
  set("output_mode", econvert_output::input_folder);
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  std::vector<Pconversion_task> tasks;
  std::vector<std::string> first_targets;
  for (const Case& c : cases) {
    const std::string folder = tmp_ / c.folder;
    std::filesystem::create_directories(folder);
    const std::string source = folder + "/" + c.title + ".mkv";
    std::filesystem::copy_file(clips_->film, source);
    const Pconversion_task task = ready(run, source, econvert_profiles::mp4_safe, c.title);
    ASSERT_NE(task, nullptr) << c.title;
    if (c.taken) std::ofstream(task->final_path()) << "the user's";
    first_targets.push_back(task->final_path());
    tasks.push_back(task);
  }
  // Each task reads the mode when it finalises: one at a time.
  std::map<eoverwrite_mode, const char*> names = {
      {eoverwrite_mode::always, "always"}, {eoverwrite_mode::rename, "rename"}, {eoverwrite_mode::ask, "ask"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(zuv::format("%s, %d bytes, %s", c.folder, static_cast<int32_t>(c.title.size()), names[c.mode]));
    set("output_overwrite", c.mode);
    const size_t asked = run.target_conflicts().size();
    ASSERT_TRUE(tasks[i]->start_convert().ok());
    ASSERT_TRUE(run.wait_until(
        [&] { return ended(tasks[i]) || run.target_conflicts().size() > asked; }, 300000));
    if (run.target_conflicts().size() > asked) {
      EXPECT_TRUE(run.target_conflicts().back().answer(ETargetChoice::target_new_name, {}).ok());
    }
    ASSERT_TRUE(run.wait_until([&] { return ended(tasks[i]); }, 60000)) << static_cast<int>(tasks[i]->state());
    ASSERT_EQ(tasks[i]->state(), ts_completed) << log_of(tasks[i]);
    const std::string target = tasks[i]->final_path();
    EXPECT_LE(zuv::TPath::ExtractFileName(target).size(), 255u);
    const nlohmann::json info = probe(target);
    ASSERT_TRUE(info.is_object()) << target;
    std::vector<std::string> codecs;
    for (const auto& stream : info["streams"]) codecs.push_back(stream["codec_name"].get<std::string>());
    EXPECT_EQ(codecs, (std::vector<std::string>{"h264", "ac3"}));
    EXPECT_NEAR(duration_of(target), duration_of(clips_->film), 0.1);
    const std::string folder = tmp_ / c.folder;
    EXPECT_EQ(zuv::TPath::ExtractDirectory(target, false), folder);
    // The user's file at the target is replaced only by "always".
    if (c.taken && c.mode != eoverwrite_mode::always) {
      EXPECT_NE(target, first_targets[i]);
      EXPECT_EQ(zuv::testing::file_bytes(first_targets[i]), "the user's");
    } else {
      EXPECT_EQ(target, first_targets[i]);
    }
    run.session()->remove_task(tasks[i], true);
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(working_names(folder), std::vector<std::string>{});
  }
}

// Music with a picture of its cover converts as the same music without
// it: audio alone in the profile's container, never a video made of the
// picture.
TEST_F(EndToEnd, MusicWithItsCoverConvertsToAudio) {
  std::string problem;
  const TCoverClips* covers = cover_clips(problem);
  if (!covers) GTEST_SKIP() << problem;
  using P = econvert_profiles;
  struct Case {
    P profile;
    const char* format;  // ffprobe's format name holds it
    const char* codec;   // of the one stream
  };
  const Case profiles[] = {{P::mp4_safe, "mp4", "ac3"}, {P::hevc_normal, "matroska", "aac"}, {P::mp3_audio, "mp3", "mp3"}};
  const std::pair<const char*, std::string> songs[] = {
      {"plain", clips_->song}, {"mp3 cover", covers->mp3}, {"flac cover", covers->flac}};
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  std::vector<Pconversion_task> tasks;
  std::vector<std::string> traces;
  int i = 0;
  for (const Case& c : profiles) {
    for (const auto& [name, path] : songs) {
      // A source is one task: each profile converts a copy.
      const std::string copy = tmp_ / zuv::format("song%d%s", i++, zuv::TPath::ExtractExtension(path));
      std::filesystem::copy_file(path, copy);
      const Pconversion_task task = ready(run, copy, c.profile, zuv::TPath::ExtractFileNameNoExtension(copy));
      ASSERT_NE(task, nullptr);
      traces.push_back(zuv::format("%s under %s", std::string(name), econvert_profiles_helper::ToString(c.profile)));
      // Nothing of the settings (and so of the row) is a video.
      TFFconv_video_output video;
      EXPECT_FALSE(task->convert_settings().have_video(video, 0)) << traces.back();
      tasks.push_back(task);
    }
  }
  for (const auto& task : tasks) ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(run.wait_until([&] { return std::all_of(tasks.begin(), tasks.end(), ended); }, 600000));
  for (size_t k = 0; k < tasks.size(); ++k) {
    const Case& c = profiles[k / 3];
    SCOPED_TRACE(traces[k]);
    ASSERT_EQ(tasks[k]->state(), ts_completed) << log_of(tasks[k]);
    const nlohmann::json info = probe(tasks[k]->final_path());
    ASSERT_TRUE(info.is_object());
    EXPECT_NE(info["format"]["format_name"].get<std::string>().find(c.format), std::string::npos)
        << info["format"]["format_name"];
    std::vector<std::string> codecs;
    for (const auto& stream : info["streams"]) codecs.push_back(stream["codec_name"].get<std::string>());
    EXPECT_EQ(codecs, std::vector<std::string>{c.codec});
    EXPECT_NEAR(duration_of(tasks[k]->final_path()), 2.0, 0.15);
  }
}

// A target folder whose file system fills up: the reason names the target
// file and its folder, never the descriptor FFmpeg writes through.
TEST_F(EndToEnd, AFullTargetFolderNamesTheTarget) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a small file system here";
  const std::string full = tmp_ / "full";
  std::filesystem::create_directory(full);
  if (::mount("tmpfs", full.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  struct TUnmount {
    std::string path;
    ~TUnmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{full};
  set("target_folder", full);
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  const auto task = ready(run, clips_->wide, econvert_profiles::mp4_safe, "wide");
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(run.wait_until([&] { return ended(task); }, 300000));
  EXPECT_EQ(task->state(), ts_stopped) << log_of(task);
  const std::string reason = task->error();
  EXPECT_EQ(reason.find("/dev/fd/"), std::string::npos) << reason;
  EXPECT_NE(reason.find(full + "/wide.mp4"), std::string::npos) << reason;
  RecordProperty("reason", reason);
}

// An output that grows past the largest file its folder may hold (here the
// file-size limit of the program's processes, which FFmpeg inherits, as a
// FAT stick holds nothing of 4 GiB or more): the reason names the limit,
// the target and its folder, and no part of the output is left there.
TEST_F(EndToEnd, AFileTooLargeForItsFolderLeavesNoPart) {
  const std::string small = tmp_ / "small";
  std::filesystem::create_directory(small);
  set("target_folder", small);
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  const auto task = ready(run, clips_->wide, econvert_profiles::mp4_safe, "wide");
  ASSERT_NE(task, nullptr);
  constexpr rlim_t kLimit = 64 << 10;
  // The limit holds while this conversion runs; a write past it fails with
  // EFBIG, as one past FAT's limit does.
  struct TFileSizeLimit {
    rlimit before{};
    struct sigaction handler {};
    bool set = ::getrlimit(RLIMIT_FSIZE, &before) == 0 && ::sigaction(SIGXFSZ, nullptr, &handler) == 0 &&
               zuv::testing::limit_file_size(kLimit);
    ~TFileSizeLimit() {
      ::setrlimit(RLIMIT_FSIZE, &before);
      ::sigaction(SIGXFSZ, &handler, nullptr);
    }
  };
  {
    const TFileSizeLimit limit;
    ASSERT_TRUE(limit.set) << std::strerror(errno);
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(run.wait_until([&] { return ended(task); }, 300000));
  }
  EXPECT_EQ(task->state(), ts_stopped) << log_of(task);
  const std::string reason = task->error();
  EXPECT_NE(reason.find("\"wide.mp4\" is too large for the folder \"" + small +
                        "\": this program may write no file larger than " + std::to_string(kLimit) + " bytes"),
            std::string::npos)
      << reason;
  EXPECT_EQ(zuv::testing::folder_names(small), std::vector<std::string>{});
  RecordProperty("reason", reason);
}

// A target folder on a file system with neither rename flags nor hard links
// (FAT through FUSE, as sticks and cards are mounted): FFmpeg writes there,
// and each conversion lands under the name its mode gives, the user's file
// replaced only where the mode says so. Nothing else is left there.
TEST_F(EndToEnd, EveryModeLandsOnAStickWithoutLinks) {
  zuv::testing::TFuseFolder stick(tmp_ / "back", tmp_ / "stick");
  if (!stick.mounted()) GTEST_SKIP() << stick.why();
  set("target_folder", stick.path());
  using M = eoverwrite_mode;
  struct Case {
    const char* title;
    M mode;
    bool taken;                           // the user's file is at the target
    std::optional<ETargetChoice> answer;  // to the question it puts
    const char* written;                  // the file that gets the output
  };
  const Case cases[] = {
      {"free", M::ask, false, {}, "free.mp4"},
      {"replaced", M::always, true, {}, "replaced.mp4"},
      {"renamed", M::rename, true, {}, "renamed(1).mp4"},
      {"new name", M::ask, true, ETargetChoice::target_new_name, "new name(1).mp4"},
      {"overwritten", M::ask, true, ETargetChoice::target_overwrite, "overwritten.mp4"},
  };
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  std::vector<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A source is one task: each case converts a copy.
    const std::string source = tmp_ / (std::string(c.title) + ".mkv");
    std::filesystem::copy_file(clips_->film, source);
    const auto task = ready(run, source, econvert_profiles::mp4_safe, c.title);
    ASSERT_NE(task, nullptr);
    const std::string target = stick.path() + "/" + c.title + ".mp4";
    ASSERT_EQ(task->final_path(), target);
    if (c.taken) {
      ASSERT_TRUE(zuv::testing::write_file(target, "the user's"));
    }
    // Each task reads the mode when it finalises.
    set("output_overwrite", c.mode);
    const size_t asked = run.target_conflicts().size();
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(run.wait_until([&] { return ended(task) || run.target_conflicts().size() > asked; }, 300000));
    if (run.target_conflicts().size() > asked) {
      ASSERT_TRUE(c.answer) << "asked unbidden: " << log_of(task);
      const zuv::TResult answered = run.target_conflicts().back().answer(*c.answer, {});
      EXPECT_TRUE(answered.ok()) << answered.reason();
      ASSERT_TRUE(run.wait_until([&] { return ended(task); }, 60000));
    }
    ASSERT_EQ(task->state(), ts_completed) << log_of(task);
    const std::string written = stick.path() + "/" + c.written;
    EXPECT_EQ(task->final_path(), written);
    EXPECT_NEAR(duration_of(written), duration_of(clips_->film), 0.1);
    names.push_back(c.written);
    if (c.taken && written != target) {
      EXPECT_EQ(zuv::testing::file_bytes(target), "the user's");
      names.push_back(zuv::TPath::ExtractFileName(target));
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(zuv::testing::folder_names(stick.backing()), names);
}

// The channels of the file's first audio stream; 0 without one.
int audio_channels(const std::string& path) {
  const nlohmann::json info = probe(path);
  for (const auto& stream : info["streams"])
    if (stream.value("codec_type", "") == "audio") return stream.value("channels", 0);
  return 0;
}

// The target folders that ignore case: the tests' FUSE folder with the
// backing folder's inode numbers, the same with libfuse's own (one per
// spelling of a name, as fusefat and FUSE mounts without use_ino give), and
// a real FAT image mounted by fusefat.
enum class EFoldedFolder { backing_inodes, inode_per_name, fat_image };

class FoldedTargetEndToEnd : public EndToEnd, public ::testing::WithParamInterface<EFoldedFolder> {
protected:
  std::unique_ptr<zuv::testing::TFuseFolder> mount() {
    using zuv::testing::EFuseInodes;
    using zuv::testing::EFuseNames;
    using zuv::testing::TFuseFolder;
    switch (GetParam()) {
      case EFoldedFolder::backing_inodes:
        return std::make_unique<TFuseFolder>(tmp_ / "back", tmp_ / "stick", "fuse_without_links",
                                             EFuseNames::case_folded, EFuseInodes::backing);
      case EFoldedFolder::inode_per_name:
        return std::make_unique<TFuseFolder>(tmp_ / "back", tmp_ / "stick", "fuse_without_links",
                                             EFuseNames::case_folded, EFuseInodes::per_name);
      case EFoldedFolder::fat_image: break;
    }
    return std::make_unique<TFuseFolder>(zuv::testing::TFatImage{tmp_ / "fat.img"}, tmp_ / "stick");
  }
};

// A target folder that ignores case, as FAT and exFAT sticks and SMB shares
// do: two films whose names differ only in case give two whole outputs
// under two names in every mode, and "ask" never asks about the other
// task's output.
TEST_P(FoldedTargetEndToEnd, TwoNamesThatDifferInCaseOnlyGiveTwoOutputs) {
  const std::unique_ptr<zuv::testing::TFuseFolder> stick = mount();
  if (!stick->mounted()) GTEST_SKIP() << stick->why();
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  using M = eoverwrite_mode;
  for (const M mode : {M::always, M::rename, M::ask}) {
    const std::string name = std::to_string(static_cast<int>(mode));
    SCOPED_TRACE(name);
    const std::string folder = stick->path() + "/" + name;
    std::filesystem::create_directory(folder);
    set("target_folder", folder);
    set("output_overwrite", mode);
    // "a/Film.mkv" in stereo, "b/film.mkv" in 5.1.
    struct Film {
      std::string source;
      int channels;
      Pconversion_task task;
    };
    const std::string sources = tmp_ / ("sources" + name);
    Film films[] = {{sources + "/a/Film.mkv", 2, nullptr}, {sources + "/b/film.mkv", 6, nullptr}};
    std::filesystem::create_directories(sources + "/a");
    std::filesystem::create_directories(sources + "/b");
    std::filesystem::copy_file(clips_->film, films[0].source);
    std::filesystem::copy_file(clips_->surround, films[1].source);
    const size_t asked = run.target_conflicts().size();
    for (Film& film : films) {
      film.task =
          ready(run, film.source, econvert_profiles::mp4_safe, zuv::TPath::ExtractFileNameNoExtension(film.source));
      ASSERT_NE(film.task, nullptr);
      ASSERT_TRUE(film.task->start_convert().ok());
      ASSERT_TRUE(run.wait_until([&] { return ended(film.task) || run.target_conflicts().size() > asked; }, 300000));
      ASSERT_EQ(run.target_conflicts().size(), asked) << "asked about the other task's output: " << log_of(film.task);
      ASSERT_EQ(film.task->state(), ts_completed) << log_of(film.task);
    }
    EXPECT_EQ(films[0].task->final_path(), folder + "/Film.mp4");
    EXPECT_EQ(films[1].task->final_path(), folder + "/film(1).mp4");
    EXPECT_EQ(zuv::testing::folder_names(folder), (std::vector<std::string>{"Film.mp4", "film(1).mp4"}));
    for (const Film& film : films) {
      EXPECT_EQ(audio_channels(film.task->final_path()), film.channels) << film.task->final_path();
      EXPECT_NEAR(duration_of(film.task->final_path()), duration_of(film.source), 0.1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, FoldedTargetEndToEnd,
                         ::testing::Values(EFoldedFolder::backing_inodes, EFoldedFolder::inode_per_name,
                                           EFoldedFolder::fat_image),
                         [](const ::testing::TestParamInfo<EFoldedFolder>& info) -> std::string {
                           switch (info.param) {
                             case EFoldedFolder::backing_inodes: return "BackingInodes";
                             case EFoldedFolder::inode_per_name: return "AnInodePerName";
                             case EFoldedFolder::fat_image: return "FatImage";
                           }
                           return "Unknown";
                         });

// Pictures smaller than the HEVC encoder takes (1x1 and 3x3, in RGB and in
// 4:2:0) convert, scaled up to the least it takes, and play their length.
TEST_F(EndToEnd, APictureTooSmallForTheEncoderConvertsAtTheLeastItTakes) {
  const auto tiny = [](const char* filter) {
    return std::vector<std::string>{
        "-f", "lavfi", "-i", zuv::format("testsrc2=size=16x16:rate=25:duration=1,%s", filter), "-c:v", "ffv1"};
  };
  zuv::testing::TMediaRecipe recipe;
  recipe.outputs = {{"one.mkv", tiny("format=rgb24,scale=1:1")},
                    {"three.mkv", tiny("format=rgb24,scale=3:3")},
                    {"three_420.mkv", tiny("scale=3:3,format=yuv420p")}};
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  for (const auto& [name, args] : recipe.outputs) {
    SCOPED_TRACE(name);
    const std::string source = tmp_ / name;
    std::filesystem::copy_file(made + "/" + name, source);
    const Pconversion_task task =
        converted(run, file_source({source}, "tiny " + name), econvert_profiles::hevc_normal);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->state(), ts_completed) << log_of(task);
    const nlohmann::json info = probe(task->final_path());
    ASSERT_FALSE(info["streams"].empty());
    EXPECT_EQ(info["streams"][0].value("width", 0), 16);
    EXPECT_EQ(info["streams"][0].value("height", 0), 16);
    EXPECT_NEAR(duration_of(task->final_path()), 1.0, 0.1);
  }
}

// FFmpeg ends with status 0 when its source is cut while it reads it: the
// short output is not taken for the conversion.
TEST_F(EndToEnd, ASourceCutWhileItConvertsNeverCompletes) {
  const std::string source = tmp_ / "long.mkv";
  const std::vector<std::string> make = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                         "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=20", "-f",
                                         "lavfi", "-i", "sine=frequency=440:duration=20", "-c:v", "libx264",
                                         "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", source};
  ASSERT_EQ(run_program(make).code, 0);
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  const auto task = ready(run, source, econvert_profiles::hevc_normal, "long");
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(task->start_convert().ok());
  double cut_at = -1;
  ASSERT_TRUE(run.wait_until(
      [&] {
        const double percent = task->progress().percent;
        if (cut_at < 0 && percent >= 60) {
          std::filesystem::resize_file(source, 0);
          cut_at = percent;
        }
        return ended(task);
      },
      300000));
  if (cut_at < 0 || cut_at >= 95) GTEST_SKIP() << "the conversion ended before its source could be cut";
  EXPECT_EQ(task->state(), ts_stopped) << log_of(task);
  EXPECT_FALSE(zuv::TPath::FileExists(task->final_path()));
  RecordProperty("outcome", zuv::format("cut at %.1f %%: %s", cut_at, task->error()));
}

// Numbered parts are one source only as far as their numbers run on: a
// file of another width beside them is no part.
TEST_F(EndToEnd, PartsOfASetAndAFileBesideThem) {
  const std::string parts = tmp_ / "parts";
  std::filesystem::create_directory(parts);
  const std::vector<std::string> input = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3", "-f",
                                          "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264",
                                          "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac"};
  std::vector<std::string> split = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  split.insert(split.end(), input.begin(), input.end());
  split.insert(split.end(), {"-f", "segment", "-segment_time", "1", "-segment_start_number", "1", "-segment_format",
                             "mpegts", parts + "/movie.%03d.ts"});
  ASSERT_EQ(run_program(split).code, 0);
  std::vector<std::string> year = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  year.insert(year.end(), input.begin(), input.end());
  year.insert(year.end(), {"-t", "1", "-f", "mpegts", parts + "/movie.2023.ts"});
  ASSERT_EQ(run_program(year).code, 0);
  for (const char* part : {"movie.001.ts", "movie.002.ts", "movie.003.ts"})
    ASSERT_TRUE(std::filesystem::exists(parts + "/" + part)) << part;
  ASSERT_FALSE(std::filesystem::exists(parts + "/movie.004.ts"));

  TMedia_source alone;
  ASSERT_TRUE(alone.init_type(parts + "/movie.2023.ts"));
  EXPECT_EQ(alone.source_type, eMediaSourceType::media_source_file);
  EXPECT_EQ(alone.medias, std::vector<std::string>{parts + "/movie.2023.ts"});

  TMedia_source set_source;
  ASSERT_TRUE(set_source.init_type(parts + "/movie.001.ts"));
  set_source.display_title = "movie";
  ASSERT_EQ(set_source.medias.size(), 3u);
  set("convert_profile", econvert_profiles::hevc_normal);
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  const Pconversion_task task = run.add(set_source);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(run.wait_until([&] { return task->state() == ts_ready || task->state() == ts_probe_failed; }, 60000));
  ASSERT_EQ(task->state(), ts_ready);
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(run.wait_until([&] { return ended(task); }, 300000));
  ASSERT_EQ(task->state(), ts_completed) << log_of(task);
  EXPECT_NEAR(duration_of(task->final_path()), 3.0, 0.15);
}

TEST_F(EndToEnd, TheGateLimitsAndSpacesTheStarts) {
  set("convert_max", int64_t{2});
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  std::mutex mutex;
  std::vector<zuv::THRTimeStamp> starts;
  run.set_observer([&](const Pconversion_task& task) {
    if (task->state() != ts_converting) return;
    std::lock_guard lock(mutex);
    starts.push_back(zuv::THRTimeStamp::Now());
  });
  std::vector<Pconversion_task> tasks;
  for (int i = 0; i < 4; ++i) {
    const std::string copy = tmp_ / ("clip" + std::to_string(i) + ".mkv");
    std::filesystem::copy_file(clips_->film, copy);
    tasks.push_back(ready(run, copy, econvert_profiles::hevc_normal, "clip" + std::to_string(i)));
    ASSERT_NE(tasks.back(), nullptr);
  }
  for (const auto& task : tasks) ASSERT_TRUE(task->start_convert().ok());
  int most = 0;
  ASSERT_TRUE(run.wait_until(
      [&] {
        most = std::max(most, running_ffmpegs());
        return std::all_of(tasks.begin(), tasks.end(), [](const Pconversion_task& t) {
          return t->state() == ts_completed || t->state() == ts_stopped;
        });
      },
      300000));
  for (const auto& task : tasks) EXPECT_EQ(task->state(), ts_completed) << log_of(task);
  EXPECT_LE(most, 2);
  EXPECT_GE(most, 1);
  std::lock_guard lock(mutex);
  ASSERT_EQ(starts.size(), 4u);
  for (size_t i = 1; i < starts.size(); ++i)
    EXPECT_GE((starts[i] - starts[i - 1]).AsSeconds(), 1.9) << "start " << i;
}

// Paths through the session: a folder's clip and a DVD folder's title whose
// two VOB parts are one conversion.
TEST_F(EndToEnd, AFolderAndADvdFolderConvertThroughTheSession) {
  const std::string folder = tmp_ / "folder";
  const std::string dvd = tmp_ / "MyDVD";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(dvd + "/VIDEO_TS");
  std::filesystem::copy_file(clips_->film, folder + "/film.mkv");
  for (const char* ifo : {"VIDEO_TS.IFO", "VTS_01_0.IFO"}) std::ofstream(dvd + "/VIDEO_TS/" + ifo) << "ifo";
  for (const char* vob : {"VTS_01_1.VOB", "VTS_01_2.VOB"}) {
    const auto made = run_program({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                   "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=1", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob",
                                   dvd + "/VIDEO_TS/" + vob});
    ASSERT_EQ(made.code, 0) << vob;
  }
  set("convert_profile", econvert_profiles::hevc_normal);
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  run.add_paths({folder, dvd});
  std::vector<Pconversion_task> tasks;
  ASSERT_TRUE(run.wait_until(
      [&] {
        tasks = run.repo()->tasks();
        return tasks.size() == 2 && std::all_of(tasks.begin(), tasks.end(), [](const Pconversion_task& t) {
                 return t->state() == ts_ready || t->state() == ts_probe_failed;
               });
      },
      60000));
  for (const auto& task : tasks) ASSERT_TRUE(task->start_convert().ok()) << log_of(task);
  ASSERT_TRUE(run.wait_until(
      [&] {
        return std::all_of(tasks.begin(), tasks.end(), [](const Pconversion_task& t) {
          return t->state() == ts_completed || t->state() == ts_stopped || t->state() == ts_finalise_failed;
        });
      },
      300000));
  std::map<std::string, double> durations;
  for (const auto& task : tasks) {
    ASSERT_EQ(task->state(), ts_completed) << log_of(task);
    durations[task->source().display_title] = duration_of(task->final_path());
  }
  ASSERT_EQ(durations.size(), 2u);
  EXPECT_NEAR(durations["film"], duration_of(clips_->film), 0.1);
  EXPECT_NEAR(durations["MyDVD - DVD title #1"], 2.0, 0.2);
  EXPECT_TRUE(run.not_taken().empty());
}

// Another user of a shared target folder (0777, not sticky) swaps the
// working output for a link to a private file the moment it is made:
// FFmpeg, the second pass of the MP4 muxer included, writes only the file
// made for it.
TEST_F(EndToEnd, ALinkSwappedInAtTheWorkingNameIsNeverWrittenThrough) {
  if (const std::string missing = zuv::testing::other_user_missing(); !missing.empty()) GTEST_SKIP() << missing;
  const zuv::testing::TempDir shared(zuv::testing::ETempDirAccess::shared);
  const std::string victim = tmp_ / "private.key";
  std::ofstream(victim) << "secret";
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  set("target_folder", shared.path());
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  const auto task = ready(run, clips_->film, econvert_profiles::mp4_safe, "swapped");
  ASSERT_NE(task, nullptr);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const std::vector<std::string> swapper = zuv::testing::as_other_user(
      {std::string(PELLORA_TEST_TOOLS_DIR) + "/swap_on_create", shared.path(), "conv_*", "link", victim});
  std::vector<char*> exec = zuv::testing::exec_array(swapper);
  zuv::testing::TChild other([&] {
    ::dup2(out[1], 1);
    ::execv(exec[0], exec.data());
    return 127;
  });
  ::close(out[1]);
  const zuv::TOwnedFd from_other(out[0]);
  ASSERT_EQ(zuv::testing::line_from(from_other.get(), 30000), "watching");
  ASSERT_TRUE(task->start_convert().ok());
  const std::string swapped = zuv::testing::line_from(from_other.get(), 60000);
  ASSERT_EQ(swapped.rfind("swapped conv_", 0), 0u) << swapped;
  ASSERT_TRUE(run.wait_until([&] { return ended(task); }, 300000));
  EXPECT_EQ(zuv::testing::file_bytes(victim), "secret");
  // The name no longer holds the file written: nothing completes.
  EXPECT_EQ(task->state(), ts_stopped) << log_of(task);
  // What FFmpeg wrote is the whole MP4, under the name the other user gave it.
  const std::string written = shared / (swapped.substr(8) + ".moved");
  const nlohmann::json info = probe(written);
  ASSERT_TRUE(info.is_object()) << written;
  EXPECT_NE(info["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
  EXPECT_NEAR(duration_of(written), duration_of(clips_->film), 0.1);
}

// The program's tree in the home folder lists every video the user converts:
// after a conversion that worked there, with its settings saved and its log
// written, every folder of it is the user's alone (0700) and so is every file
// (0600); the converted file in the target folder keeps the usual mode.
TEST_F(EndToEnd, TheProgramsHomeTreeIsTheUsersAlone) {
  const mode_t saved_umask = ::umask(022);
  set("working_folder", std::string("~/.ZUV/pellora/1/work"));
  auto text_log = zuv::new_legacy_log_file(zuv::log_run_file_path(), "{time} {type}", false);
  zuv::log_dispatcher_register(text_log);
  {
    THeadlessConversion run(store_, false);
    ASSERT_TRUE(run.prepare(120000));
    const Pconversion_task task = ready(run, clips_->film, econvert_profiles::mp4_safe, "private");
    ASSERT_TRUE(task && task->start_convert().ok());
    ASSERT_TRUE(run.wait_until([&] { return ended(task); }, 300000));
    ASSERT_EQ(task->state(), ts_completed) << log_of(task);
    struct stat st {};
    ASSERT_EQ(::stat(task->final_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  ASSERT_TRUE(store_->save_settings(true).ok());
  zuv::log_dispatchers_shutdown();
  ::umask(saved_umask);

  const std::string tree = home_ + "/.ZUV";
  std::vector<std::string> files, folders;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
    (S_ISDIR(st.st_mode) ? folders : files).push_back(entry.path().string());
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
  }
  struct stat top {};
  ASSERT_EQ(::stat(tree.c_str(), &top), 0);
  EXPECT_EQ(top.st_mode & 07777, 0700u);
  // The tree held what is looked at: the settings, the log and the work.
  EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.ends_with("settings.json"); }));
  EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.ends_with(".log"); }));
  EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [](const std::string& f) { return f.ends_with("/work"); }));
}

// An output is measured against the source streams its command line keeps,
// and never refused for being longer than an estimate, nor for lacking what
// its source lacks; the forms users' files have convert.
TEST_F(EndToEnd, OutputsAreMeasuredAgainstTheStreamsTheyKeep) {
  std::string problem;
  const TUsersClips* users = users_clips(problem);
  if (!users) GTEST_SKIP() << problem;
  // The source cut at 60 % of its bytes: its header still tells the whole
  // length, which its packets do not reach. What it has is converted, and
  // the task says where it ends.
  const std::string cut = tmp_ / "cut.mkv";
  ASSERT_TRUE(zuv::testing::copy_made_file(users->folder, "two.mkv", cut));
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 6 / 10);
  ASSERT_GT(duration_of(cut), 1.9);
  // A source is one task: the same clip under the second profile is a copy.
  const std::string both_kept = tmp_ / "short_audio_kept.mkv";
  ASSERT_TRUE(zuv::testing::copy_made_file(users->folder, "short_audio.mkv", both_kept));

  using P = econvert_profiles;
  struct Case {
    const char* title;
    std::string source;
    P profile;
    ETaskState state;
    double seconds;  // the output's length (when completed)
  };
  const Case cases[] = {
      {"short audio under a longer video, audio alone", users->folder + "/short_audio.mkv", P::mp3_audio,
       ts_completed, 1.0},
      {"a VBR MP3 without its Xing header", users->folder + "/no_xing.mp3", P::mp3_audio, ts_completed, 4.0},
      {"a source cut at 60 %", cut, P::hevc_normal, ts_completed, 0},
      {"short audio under a longer video, both kept", both_kept, P::hevc_normal, ts_completed, 2.0},
      {"a variable frame rate", users->folder + "/variable_rate.mkv", P::hevc_normal, ts_completed, 1.64},
      {"B-frames", users->folder + "/b_frames.mp4", P::hevc_normal, ts_completed, 1.0},
      {"50 frames a second made 30000/1001", users->folder + "/fifty.mkv", P::mp4_safe, ts_completed, 1.0},
      {"one frame of 8192x4320", users->folder + "/picture.mkv", P::mp4_safe, ts_completed, 0},
  };
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  std::vector<Pconversion_task> tasks;
  for (const Case& c : cases) tasks.push_back(ready(run, c.source, c.profile, c.title));
  for (const auto& task : tasks) ASSERT_TRUE(task && task->start_convert().ok());
  ASSERT_TRUE(run.wait_until([&] { return std::all_of(tasks.begin(), tasks.end(), ended); }, 600000));
  for (size_t i = 0; i < tasks.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.title);
    EXPECT_EQ(tasks[i]->state(), c.state) << tasks[i]->error();
    if (tasks[i]->state() != c.state) continue;
    if (c.state != ts_completed) {
      EXPECT_EQ(tasks[i]->error().rfind("Output holds ", 0), 0u) << tasks[i]->error();
      EXPECT_FALSE(zuv::TPath::FileExists(tasks[i]->final_path()));
      continue;
    }
    const std::string target = tasks[i]->final_path();
    if (c.seconds > 0) {
      EXPECT_NEAR(duration_of(target), c.seconds, 0.15);
    }
    // Every frame of the source, where the frame rate stays.
    if (c.profile == P::hevc_normal) {
      EXPECT_EQ(video_packets(target), video_packets(c.source));
    }
    EXPECT_EQ(decoding_errors(target, tmp_ / "decoding.log"), "");
    EXPECT_FALSE(zuv::TPath::FileExists(tasks[i]->working_output_path()));
    EXPECT_EQ(tasks[i]->note().rfind("cut.mkv ends at ", 0) == 0, c.source == cut) << tasks[i]->note();
  }
  if (tasks[1]->state() == ts_completed)
    RecordProperty("no_xing", zuv::format("probed %.2f s, converted %.2f s", duration_of(cases[1].source),
                                          duration_of(tasks[1]->final_path())));
}

// Twelve parts, split from one recording or each recorded on its own (its
// time stamps starting again), convert to the sum of their parts, every
// frame of each, and decode cleanly.
TEST_F(EndToEnd, TwelvePartsConvertToTheSumOfTheirParts) {
  std::string problem;
  const TUsersClips* users = users_clips(problem);
  if (!users) GTEST_SKIP() << problem;
  struct Case {
    const char* title;
    const std::vector<std::string>& parts;
    bool joined_one_after_the_other;
  };
  const Case cases[] = {{"one recording", users->one_recording, false},
                        {"recorded apart", users->recorded_apart, true}};
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  set("convert_profile", econvert_profiles::hevc_normal);
  std::vector<Pconversion_task> tasks;
  std::vector<double> sums;
  for (const Case& c : cases) {
    const std::string folder = tmp_ / c.title;
    std::filesystem::create_directories(folder);
    double sum = 0;
    int frames = 0;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const std::string name = folder + (i == 0 ? std::string("/film.ts") : zuv::format("/film.ts.%d", i));
      std::filesystem::copy_file(c.parts[i], name);
      sum += duration_of(name);
      frames += video_packets(name);
    }
    EXPECT_EQ(frames, 120) << c.title;
    sums.push_back(sum);
    TMedia_source source;
    ASSERT_TRUE(source.init_type(folder + "/film.ts"));
    ASSERT_EQ(source.medias.size(), 12u);
    source.display_title = c.title;
    const Pconversion_task task = run.add(source);
    ASSERT_NE(task, nullptr);
    tasks.push_back(task);
  }
  ASSERT_TRUE(run.wait_until(
      [&] {
        return std::all_of(tasks.begin(), tasks.end(), [](const Pconversion_task& t) {
          return t->state() == ts_ready || t->state() == ts_probe_failed;
        });
      },
      60000));
  for (const auto& task : tasks) ASSERT_TRUE(task->start_convert().ok()) << log_of(task);
  ASSERT_TRUE(run.wait_until([&] { return std::all_of(tasks.begin(), tasks.end(), ended); }, 300000));
  for (size_t i = 0; i < tasks.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.title);
    ASSERT_EQ(tasks[i]->state(), ts_completed) << log_of(tasks[i]);
    const std::string target = tasks[i]->final_path();
    // The sum of the parts, within the check's tolerance: half a second and
    // 0.05 s for each part after the first.
    EXPECT_NEAR(duration_of(target), sums[i], 0.5 + 0.05 * 11);
    EXPECT_EQ(video_packets(target), 120);
    EXPECT_EQ(decoding_errors(target, tmp_ / "decoding.log"), "");
    const std::string log = log_of(tasks[i]);
    EXPECT_EQ(log.find("The parts start their time stamps again") != std::string::npos, c.joined_one_after_the_other)
        << log;
  }
}

// A source that another user turns into an HLS playlist once it has been
// probed (a file of its own, or one part of a set its concat list joins) is
// read as what the probe found: no run follows the playlist to the file it
// names.
TEST_F(EndToEnd, SourcesTurnedIntoPlaylistsAfterTheirProbeAreNotFollowed) {
  std::string problem;
  const TUsersClips* users = users_clips(problem);
  if (!users) GTEST_SKIP() << problem;
  const std::string secret = tmp_ / "secret.ts";
  std::filesystem::copy_file(users->one_recording[0], secret);
  const std::string playlist =
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\n" + secret + "\n#EXT-X-ENDLIST\n";
  struct Case {
    const char* title;
    std::vector<std::string> files;
    size_t replaced;  // the file that becomes the playlist
  };
  const Case cases[] = {
      {"single", {clips_->film}, 0},
      {"recorded apart",
       {users->recorded_apart[0], users->recorded_apart[1], users->recorded_apart[2]}, 1},
  };
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  set("convert_profile", econvert_profiles::hevc_normal);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string folder = tmp_ / c.title;
    std::filesystem::create_directories(folder);
    TMedia_source source = file_source({}, c.title);
    for (size_t i = 0; i < c.files.size(); ++i) {
      source.medias.push_back(folder + zuv::format("/film.%.3d.ts", static_cast<int32_t>(i + 1)));
      std::filesystem::copy_file(c.files[i], source.medias.back());
    }
    if (c.files.size() > 1) source.source_type = eMediaSourceType::media_source_concat;
    const Pconversion_task task = probed(run, source);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->state(), ts_ready) << log_of(task);
    zuv::testing::write_file(source.medias[c.replaced], playlist);
    zuv::testing::TOpenWatch watch({secret});
    ASSERT_TRUE(watch.ok()) << watch.problem();
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(run.wait_until([&] { return ended(task); }, 300000));
    EXPECT_NE(task->state(), ts_completed) << log_of(task);
    EXPECT_EQ(watch.opened(), std::vector<std::string>{}) << log_of(task);
  }
}

// Parts joined byte by byte, the first of which ends with a blank, beside a
// file of that name without the blank: the set converts whole from its own
// parts, and the other file is never opened.
TEST_F(EndToEnd, APartWhoseNameEndsWithABlankIsReadFromThatVeryFile) {
  std::string problem;
  const TUsersClips* users = users_clips(problem);
  if (!users) GTEST_SKIP() << problem;
  const std::string folder = tmp_ / "blank";
  std::filesystem::create_directories(folder);
  TMedia_source source = file_source({}, "blank");
  source.source_type = eMediaSourceType::media_source_concat;
  for (const char* name : {"film.001.ts ", "film.002.ts", "film.003.ts"}) {
    source.medias.push_back(folder + "/" + name);
    std::filesystem::copy_file(users->one_recording[source.medias.size() - 1], source.medias.back());
  }
  const std::string other = folder + "/film.001.ts";
  std::filesystem::copy_file(users->folder + "/two.mkv", other);
  zuv::testing::TOpenWatch watch({other});
  ASSERT_TRUE(watch.ok()) << watch.problem();
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  const Pconversion_task task = converted(run, source, econvert_profiles::hevc_normal);
  ASSERT_NE(task, nullptr);
  ASSERT_EQ(task->state(), ts_completed) << log_of(task);
  EXPECT_EQ(video_packets(task->final_path()), 30);
  EXPECT_EQ(watch.opened(), std::vector<std::string>{});
}

// Video and sound of the forms cameras, recorders, phones and old players
// write, each read by its own demuxer, convert whole: every video frame and
// the whole sound. Forms Debian's FFmpeg cannot write are fixtures.
TEST_F(EndToEnd, FormsOfCamerasRecordersAndPhonesConvertWhole) {
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1"};
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=8000"};
  zuv::testing::TMediaRecipe recipe;
  recipe.outputs = {
      {"movie.swf", joined({video, tone, {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "11025"}})},
      {"ipcam.mjpg", joined({video, {"-c:v", "mjpeg", "-f", "mpjpeg"}})},
      // Frames larger than FFmpeg's first look: it takes the stream for
      // pictures.
      {"motion.mjpeg", joined({video, {"-c:v", "mjpeg", "-q:v", "1", "-f", "mjpeg"}})},
      {"film.dnxhd",
       {"-f", "lavfi", "-i", "testsrc2=size=256x144:rate=10:duration=1", "-c:v", "dnxhd", "-profile:v", "dnxhr_lb",
        "-pix_fmt", "yuv422p"}},
      {"ring.mmf", joined({tone, {"-c:a", "adpcm_yamaha"}})},
  };
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  using P = econvert_profiles;
  struct Case {
    const char* name;
    std::string from;  // its folder
    const char* demuxer;
    P profile;
  };
  const std::string fixtures = std::string(PELLORA_TEST_DATA_DIR) + "/media";
  const Case cases[] = {
      {"cam01.dav", fixtures, "dhav", P::hevc_normal},       {"jupiter.ser", fixtures, "ser", P::hevc_normal},
      {"movie.swf", made, "swf", P::hevc_normal},            {"ipcam.mjpg", made, "mpjpeg", P::hevc_normal},
      {"motion.mjpeg", made, "jpeg_pipe", P::hevc_normal},   {"film.dnxhd", made, "dnxhd", P::hevc_normal},
      {"ring.mmf", made, "mmf", P::hevc_normal},             {"ring.mmf", made, "mmf", P::mp3_audio},
  };
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  std::vector<Pconversion_task> tasks;
  std::vector<std::string> sources;
  for (const Case& c : cases) {
    // A source of its own for each profile.
    const std::string folder = tmp_ / zuv::format("%d", static_cast<int32_t>(sources.size()));
    std::filesystem::create_directories(folder);
    sources.push_back(folder + "/" + c.name);
    std::filesystem::copy_file(c.from + "/" + c.name, sources.back());
    const std::string title = zuv::format("%s %d", c.name, static_cast<int32_t>(c.profile));
    tasks.push_back(ready(run, sources.back(), c.profile, title));
    ASSERT_TRUE(tasks.back()) << c.name;
    EXPECT_EQ(read_with(tasks.back()), c.demuxer) << c.name;
  }
  for (const auto& task : tasks) ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(run.wait_until([&] { return std::all_of(tasks.begin(), tasks.end(), ended); }, 600000));
  for (size_t i = 0; i < tasks.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(zuv::format("%s, profile %d", c.name, static_cast<int32_t>(c.profile)));
    ASSERT_EQ(tasks[i]->state(), ts_completed) << log_of(tasks[i]);
    const std::string target = tasks[i]->final_path();
    const nlohmann::json info = probe(sources[i]);
    bool has_video = false, has_audio = false;
    for (const auto& stream : info["streams"]) {
      has_video = has_video || stream["codec_type"] == "video";
      has_audio = has_audio || stream["codec_type"] == "audio";
    }
    if (has_video && c.profile != P::mp3_audio) {
      EXPECT_EQ(video_packets(target), video_packets(sources[i]));
    }
    if (has_audio) expect_plays_whole(target, sources[i]);
    EXPECT_EQ(decoding_errors(target, tmp_ / "decoding.log"), "");
  }
}

// A file cut into byte pieces whose second piece happens to begin with "["
// (what FFmpeg's lyrics reader claims) converts whole: the pieces are read
// on from the first, as its format says.
TEST_F(EndToEnd, AFileCutInPiecesConvertsWholeWhateverItsPiecesBeginWith) {
  zuv::testing::TMediaRecipe recipe;
  recipe.outputs = {{"film.mp4",
                     joined({{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=2"},
                             kH264, {"-c:a", "aac"}})}};
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  const std::string whole = zuv::testing::file_bytes(made + "/film.mp4");
  const size_t cut = whole.find('[', whole.size() / 3);
  ASSERT_NE(cut, std::string::npos);
  const std::string folder = tmp_ / "pieces";
  std::filesystem::create_directories(folder);
  zuv::testing::write_file(folder + "/film.mp4", whole.substr(0, cut));
  zuv::testing::write_file(folder + "/film.mp4.001", whole.substr(cut));
  TMedia_source source;
  ASSERT_TRUE(source.init_type(folder + "/film.mp4.001"));
  ASSERT_EQ(source.medias, (std::vector<std::string>{folder + "/film.mp4", folder + "/film.mp4.001"}));
  source.display_title = "pieces";
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  const Pconversion_task task = converted(run, source, econvert_profiles::hevc_normal);
  ASSERT_NE(task, nullptr);
  ASSERT_EQ(task->state(), ts_completed) << log_of(task);
  EXPECT_NEAR(duration_of(task->final_path()), 2.0, 0.1);
  EXPECT_EQ(video_packets(task->final_path()), video_packets(made + "/film.mp4"));
  expect_plays_whole(task->final_path(), made + "/film.mp4");
}

// Sound whose source names no channel layout (a Flash webcam's FLV1 with
// mono Speex, Speex and TTA files) converts on every profile, and the
// output's sound plays its whole length.
TEST_F(EndToEnd, SoundThatNamesNoChannelLayoutConvertsOnEveryProfile) {
  const std::vector<std::string> voice = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=16000"};
  zuv::testing::TMediaRecipe recipe;
  recipe.outputs = {
      {"webcam.flv", joined({{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1"}, voice,
                             {"-c:v", "flv", "-c:a", "libspeex", "-ac", "1"}})},
      {"voice.spx", joined({voice, {"-c:a", "libspeex", "-ac", "1"}})},
      {"voice.tta", joined({voice, {"-c:a", "tta", "-ac", "1"}})},
  };
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  using P = econvert_profiles;
  const P profiles[] = {P::mp4_safe, P::webm_normal, P::hevc_normal, P::hype_av1, P::mp3_audio};
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  struct Run {
    std::string source;
    P profile;
    Pconversion_task task;
  };
  std::vector<Run> runs;
  for (const auto& [name, args] : recipe.outputs) {
    for (const P profile : profiles) {
      // A source of its own for each profile.
      const std::string folder = tmp_ / zuv::format("%s-%d", name, static_cast<int32_t>(profile));
      std::filesystem::create_directories(folder);
      const std::string source = folder + "/" + name;
      std::filesystem::copy_file(made + "/" + name, source);
      runs.push_back({source, profile, ready(run, source, profile, name)});
      ASSERT_TRUE(runs.back().task) << source;
    }
  }
  for (const Run& r : runs) ASSERT_TRUE(r.task->start_convert().ok());
  ASSERT_TRUE(run.wait_until(
      [&] { return std::all_of(runs.begin(), runs.end(), [](const Run& r) { return ended(r.task); }); }, 600000));
  for (const Run& r : runs) {
    SCOPED_TRACE(zuv::format("%s, profile %d", r.source, static_cast<int32_t>(r.profile)));
    ASSERT_EQ(r.task->state(), ts_completed) << log_of(r.task);
    const std::string target = r.task->final_path();
    expect_plays_whole(target, r.source);
    EXPECT_EQ(decoding_errors(target, tmp_ / "decoding.log"), "");
  }
}

// Files another user (uid 65534) owns in a folder of theirs; the test is
// the user who adds them.
void give_to_other_user(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), zuv::testing::kNobody, zuv::testing::kNobody), 0) << path;
}

// As that user: `path` becomes a link to `target`.
void replace_with_link_as_other_user(const std::string& path, const std::string& target) {
  ASSERT_EQ(zuv::testing::run_unprivileged(
                [&] { return ::unlink(path.c_str()) == 0 && ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : 1; }),
            0)
      << path;
}

// The user's private video (0600), in a folder of the user's.
std::string private_video(const zuv::testing::TempDir& tmp, const std::string& copy_of) {
  std::filesystem::create_directories(tmp / "private");
  const std::string path = tmp / "private/holiday.mkv";
  std::filesystem::copy_file(copy_of, path);
  ::chmod(path.c_str(), 0600);
  return path;
}

// Another user leaves a video, a set of parts or a DVD title in a shared
// folder (0777, not sticky); once the user added it and it was probed, that
// user replaces it (or one part, one VOB file) with a link to the user's
// private video: the conversion reads what was added, and the private video
// is never opened.
TEST_F(EndToEnd, ASourceReplacedByALinkAfterItWasAddedConvertsAsAdded) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user (uid 65534) here";
  std::string problem;
  const TUsersClips* users = users_clips(problem);
  if (!users) GTEST_SKIP() << problem;
  const std::string holiday = private_video(tmp_, users->folder + "/two.mkv");
  const zuv::testing::TempDir shared(zuv::testing::ETempDirAccess::shared);
  // Two VOB files of one second each.
  std::vector<std::string> vobs;
  for (const char* vob : {"1.VOB", "2.VOB"}) {
    vobs.push_back(tmp_ / vob);
    const auto made = run_program({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                   "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=1", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob",
                                   vobs.back()});
    ASSERT_EQ(made.code, 0) << vob;
  }
  using K = eMediaSourceType;
  struct Case {
    const char* title;
    K type;
    std::vector<std::pair<std::string, std::string>> files;  // name in the title's folder, copy of
    size_t replaced;
    double seconds;  // of what was added
    double slack;
  };
  const Case cases[] = {
      {"cats", K::media_source_file, {{"cats.mkv", clips_->film}}, 0, duration_of(clips_->film), 0.15},
      {"film",
       K::media_source_concat,
       {{"film.001.ts", users->one_recording[0]},
        {"film.002.ts", users->one_recording[1]},
        {"film.003.ts", users->one_recording[2]}},
       1,
       1.5,
       0.15},
      {"MyDVD",
       K::media_source_dvd,
       {{"VIDEO_TS/VTS_01_1.VOB", vobs[0]}, {"VIDEO_TS/VTS_01_2.VOB", vobs[1]}},
       1,
       2.0,
       0.2},
  };
  set("convert_profile", econvert_profiles::hevc_normal);
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  const auto folder_of_other_user = [](const std::string& path) {
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), 0777);
    give_to_other_user(path);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string folder = shared / c.title;
    folder_of_other_user(folder);
    TMedia_source source = file_source({}, c.title);
    source.source_type = c.type;
    if (c.type == K::media_source_dvd) {
      folder_of_other_user(folder + "/VIDEO_TS");
      source.playlist_id = 1;
    }
    for (const auto& [name, copy_of] : c.files) {
      source.medias.push_back(folder + "/" + name);
      std::filesystem::copy_file(copy_of, source.medias.back());
      give_to_other_user(source.medias.back());
    }
    const Pconversion_task task = probed(run, source);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->state(), ts_ready) << log_of(task);
    zuv::testing::TOpenWatch watch({holiday});
    ASSERT_TRUE(watch.ok()) << watch.problem();
    replace_with_link_as_other_user(source.medias[c.replaced], holiday);
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(run.wait_until([&] { return ended(task); }, 300000));
    ASSERT_EQ(task->state(), ts_completed) << log_of(task);
    EXPECT_NEAR(duration_of(task->final_path()), c.seconds, c.slack);
    EXPECT_EQ(watch.opened(), std::vector<std::string>{}) << log_of(task);
  }
}

// A folder another user made holds a link to the user's private video,
// beside a video of theirs; a DVD folder of theirs has such a link for its
// second VOB file, and a set of parts of theirs for its second part.
// Dropped, no link is taken (a DVD title or a set with one is refused
// whole), and the notice of the drop tells the user which and why; the
// private video is never opened.
TEST_F(EndToEnd, ADroppedFolderTakesNoLinkThatLeadsOutOfIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user (uid 65534) here";
  const std::string holiday = private_video(tmp_, clips_->film);
  const zuv::testing::TempDir shared(zuv::testing::ETempDirAccess::shared);
  const auto folder_of_other_user = [&](const std::string& path) {
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), 0777);
    give_to_other_user(path);
  };
  const std::string cats = shared / "cats";
  folder_of_other_user(cats);
  std::filesystem::copy_file(clips_->film, cats + "/cats.mkv");
  give_to_other_user(cats + "/cats.mkv");
  const std::string parts = shared / "parts";
  folder_of_other_user(parts);
  std::filesystem::copy_file(clips_->film, parts + "/set.ts");
  give_to_other_user(parts + "/set.ts");
  const std::string dvd = shared / "MyDVD";
  folder_of_other_user(dvd);
  folder_of_other_user(dvd + "/VIDEO_TS");
  for (const char* ifo : {"VIDEO_TS.IFO", "VTS_01_0.IFO"}) std::ofstream(dvd + "/VIDEO_TS/" + ifo) << "ifo";
  const auto made = run_program({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                 "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                                 "sine=frequency=440:duration=1", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob",
                                 dvd + "/VIDEO_TS/VTS_01_1.VOB"});
  ASSERT_EQ(made.code, 0);
  struct Case {
    const char* what;
    std::string dropped;
    std::string link;  // made by the other user, to the private video
  };
  const Case cases[] = {{"a folder", cats, cats + "/zz_bonus.mkv"},
                        {"a DVD folder", dvd, dvd + "/VIDEO_TS/VTS_01_2.VOB"},
                        {"a set of parts", parts, parts + "/set.ts.1"}};
  for (const Case& c : cases) {
    std::ofstream(c.link) << "placeholder";
    replace_with_link_as_other_user(c.link, holiday);
  }
  zuv::testing::TOpenWatch watch({holiday});
  ASSERT_TRUE(watch.ok()) << watch.problem();
  set("convert_profile", econvert_profiles::hevc_normal);
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run.add_paths({c.dropped});
    run.session()->wait_for_additions();
    std::vector<Pconversion_task> tasks;
    ASSERT_TRUE(run.wait_until(
        [&] {
          tasks.clear();
          for (const auto& task : run.repo()->tasks())
            if (media_source_first_file(task->source()).rfind(c.dropped + "/", 0) == 0) tasks.push_back(task);
          return std::none_of(tasks.begin(), tasks.end(), [](const Pconversion_task& t) {
            const ETaskState state = t->state();
            return state == ts_new || state == ts_probe_queued || state == ts_probing;
          });
        },
        60000));
    // What the drop's notice tells the user: the paths not taken, and why.
    std::string told;
    for (const auto& [path, reason] : run.not_taken()) told += path + ": " + reason + "\n";
    for (const auto& task : tasks) {
      const auto& medias = task->source().medias;
      // A task that lists the link reads none of its files, and says why.
      if (std::find(medias.begin(), medias.end(), c.link) != medias.end()) {
        EXPECT_EQ(task->state(), ts_invalid) << log_of(task);
        EXPECT_NE(task->error().find(c.link + " leads out of the folder "), std::string::npos) << task->error();
        // A task refused as it is made has no id: the list holds one at a time.
        run.session()->remove_task(task, false);
      }
    }
    EXPECT_NE(told.find(c.link + " leads out of the folder "), std::string::npos) << told;
    if (c.dropped == cats) {
      ASSERT_EQ(tasks.size(), 1u);
      EXPECT_EQ(tasks[0]->source().medias, std::vector<std::string>{cats + "/cats.mkv"});
      EXPECT_EQ(tasks[0]->state(), ts_ready) << log_of(tasks[0]);
    }
  }
  EXPECT_EQ(watch.opened(), std::vector<std::string>{});
}

// A recording still being written grows once its conversion has started:
// the conversion ends with what it read kept under the target, and the
// task says that its source changed while it was converted.
TEST_F(EndToEnd, ARecordingThatGrowsWhileItConvertsSaysSo) {
  std::string problem;
  zuv::testing::TMediaRecipe recipe;
  // One recording cut in two: the second half runs on from the first.
  recipe.outputs = {{"growing.ts.%d", joined({{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4"},
                                              {"-f", "lavfi", "-i", "sine=frequency=440:duration=4"},
                                              {"-map", "0:v", "-map", "1:a"},
                                              kH264,
                                              {"-g", "25", "-c:a", "aac", "-f", "segment", "-segment_time", "2",
                                               "-segment_format", "mpegts"}})}};
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  const std::string rest = made + "/growing.ts.1";
  ASSERT_TRUE(std::filesystem::exists(rest));
  const std::string source = tmp_ / "recording.ts";
  std::filesystem::copy_file(made + "/growing.ts.0", source);
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  const auto task = ready(run, source, econvert_profiles::hevc_normal, "recording");
  ASSERT_NE(task, nullptr);
  // The recorder writes on as the conversion starts.
  std::atomic<bool> grown{false};
  run.set_observer([&](const Pconversion_task& t) {
    if (t != task || t->state() != ts_converting || grown.exchange(true)) return;
    std::ofstream(source, std::ios::binary | std::ios::app) << zuv::testing::file_bytes(rest);
  });
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(run.wait_until([&] { return ended(task); }, 300000));
  ASSERT_TRUE(grown);
  ASSERT_EQ(task->state(), ts_completed) << log_of(task);
  EXPECT_TRUE(zuv::TPath::FileExists(task->final_path()));
  EXPECT_EQ(task->note().rfind("recording.ts changed while it was converted: the output holds the ", 0), 0u)
      << task->note();
}

// A source cut short once its conversion has started (a file truncated, a
// download replaced by a shorter one) gives an output shorter than what was
// probed: the conversion fails, and its reason names the file that changed.
TEST_F(EndToEnd, ASourceCutWhileItConvertsFailsNamingTheFile) {
  std::string problem;
  zuv::testing::TMediaRecipe recipe;
  recipe.outputs = {{"cut.ts", joined({{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=12"},
                                       kH264,
                                       {"-b:v", "6M", "-f", "mpegts"}})}};
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  const std::string source = tmp_ / "movie.ts";
  std::filesystem::copy_file(made + "/cut.ts", source);
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  const auto task = ready(run, source, econvert_profiles::mp4_safe, "movie");
  ASSERT_NE(task, nullptr);
  std::atomic<bool> cut{false};
  run.set_observer([&](const Pconversion_task& t) {
    if (t != task || t->state() != ts_converting || cut.exchange(true)) return;
    std::filesystem::resize_file(source, std::filesystem::file_size(source) / 4);
  });
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(run.wait_until([&] { return ended(task); }, 300000));
  ASSERT_TRUE(cut);
  EXPECT_EQ(task->state(), ts_stopped) << log_of(task);
  EXPECT_NE(task->error().find("movie.ts changed while it was converted"), std::string::npos) << task->error();
  EXPECT_FALSE(zuv::TPath::FileExists(task->final_path()));
}

// The frames of the file's first video stream that decode.
int decoded_frames(const std::string& path) {
  const auto r = run_program({"/usr/bin/ffprobe", "-v", "quiet", "-select_streams", "v:0", "-count_frames",
                              "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
  return r.code == 0 ? std::atoi(r.out.c_str()) : -1;
}

// Sources whose time stamps start late convert whole, and their progress
// reaches their end: a recorder's second Matroska segment, a Matroska file
// cut with its time stamps kept 25 hours into a recording, an MP4 segment,
// a transport stream, and a Matroska part mkvmerge linked to the part
// before it (a length where FFmpeg's Matroska gives an end), longer than
// its start.
TEST_F(EndToEnd, SourcesThatStartLateConvertWhole) {
  const std::string mkvmerge = "/usr/bin/mkvmerge";
  if (::access(mkvmerge.c_str(), X_OK) != 0) GTEST_SKIP() << "mkvmerge (mkvtoolnix) is not installed";
  const auto video = [](int seconds) {
    return std::vector<std::string>{"-f", "lavfi", "-i",
                                    zuv::format("testsrc2=size=160x120:rate=25:duration=%d", seconds),
                                    "-f", "lavfi", "-i",
                                    zuv::format("sine=frequency=440:duration=%d", seconds)};
  };
  const auto segments = [](const char* format) {
    return std::vector<std::string>{"-f", "segment", "-segment_time", "2", "-segment_format", format};
  };
  const std::vector<std::string> codecs = joined({kH264, {"-g", "25", "-c:a", "aac"}});
  zuv::testing::TMediaRecipe recipe;
  recipe.outputs = {
      {"segment%d.mkv", joined({video(6), codecs, segments("matroska")})},
      {"segment%d.mp4", joined({video(6), codecs, segments("mp4")})},
      {"late.mkv", joined({video(2), codecs, {"-output_ts_offset", "90000"}})},
      {"late.ts", joined({video(2), codecs, {"-output_ts_offset", "3600", "-f", "mpegts"}})},
      {"whole.mkv", joined({video(4), codecs})},
  };
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  // Split at 1 s, linked: the second part starts at 1 s and lasts 3.
  const std::string linked = tmp_ / "linked.mkv";
  const auto split = run_program({mkvmerge, "-q", "-o", linked, "--split", "timestamps:00:00:01", "--link",
                                  made + "/whole.mkv"});
  ASSERT_LE(split.code, 1) << split.out;
  struct Case {
    const char* title;
    std::string source;
    double seconds;  // what it plays
  };
  const Case cases[] = {
      {"a recorder's second Matroska segment", made + "/segment1.mkv", 2.0},
      {"Matroska 25 hours late", made + "/late.mkv", 2.0},
      {"an MP4 segment", made + "/segment1.mp4", 2.0},
      {"a transport stream an hour late", made + "/late.ts", 2.0},
      {"a linked Matroska part", tmp_ / "linked-002.mkv", 3.0},
  };
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  std::vector<Pconversion_task> tasks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_GT(std::stod(probe(c.source)["format"]["start_time"].get<std::string>()), 0.9);
    tasks.push_back(ready(run, c.source, econvert_profiles::hevc_normal, c.title));
    ASSERT_TRUE(tasks.back());
    EXPECT_NEAR(tasks.back()->source_info().format.duration, c.seconds, 0.05);
  }
  for (const auto& task : tasks) ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(run.wait_until([&] { return std::all_of(tasks.begin(), tasks.end(), ended); }, 600000));
  for (size_t i = 0; i < tasks.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.title);
    ASSERT_EQ(tasks[i]->state(), ts_completed) << log_of(tasks[i]);
    const std::string target = tasks[i]->final_path();
    EXPECT_NEAR(duration_of(target), c.seconds, 0.15);
    EXPECT_EQ(video_packets(target), video_packets(c.source));
    expect_plays_whole(target, c.source);
    EXPECT_GE(tasks[i]->progress().percent, 95) << log_of(tasks[i]);
  }
}

// Frames a source cannot give are not missing from its conversion: a
// transport stream cut in its bytes in the middle of a long group of
// pictures, and one with a stretch of its bytes overwritten, complete with
// every frame that decodes, and say what could not be decoded. An FFmpeg
// killed while it converts still fails.
TEST_F(EndToEnd, FramesASourceCannotGiveAreToldNotMissing) {
  zuv::testing::TMediaRecipe recipe;
  recipe.outputs = {{"recording.ts", joined({{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-f",
                                              "lavfi", "-i", "sine=frequency=440:duration=4"},
                                             kH264,
                                             {"-g", "50", "-c:a", "aac", "-f", "mpegts"}})},
                    {"long.ts", joined({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=60"}, kH264,
                                        {"-f", "mpegts"}})}};
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  const std::string whole = zuv::testing::file_bytes(made + "/recording.ts");
  const size_t packets = whole.size() / 188;
  // Cut at 30 %, in the first group of pictures; 60 packets overwritten
  // after 45 %, their headers kept.
  const std::string cut = tmp_ / "cut.ts";
  zuv::testing::write_file(cut, whole.substr(packets * 3 / 10 * 188));
  std::string damaged_bytes = whole;
  for (size_t at = packets * 45 / 100 * 188; at < (packets * 45 / 100 + 60) * 188; ++at)
    if (at % 188 >= 4) damaged_bytes[at] = '\0';
  const std::string damaged = tmp_ / "damaged.ts";
  zuv::testing::write_file(damaged, damaged_bytes);
  const std::string killed = tmp_ / "killed.ts";
  std::filesystem::copy_file(made + "/long.ts", killed);
  struct Case {
    const char* title;
    std::string source;
    const char* note;  // what the completed task says; empty: it fails
  };
  const Case cases[] = {
      {"cut", cut, " frames at its start could not be decoded: it begins in the middle of a group of pictures"},
      {"damaged", damaged, " frames could not be decoded: it is damaged"},
      {"killed", killed, ""},
  };
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  std::vector<Pconversion_task> tasks;
  for (const Case& c : cases) {
    tasks.push_back(ready(run, c.source, econvert_profiles::hevc_normal, c.title));
    ASSERT_TRUE(tasks.back()) << c.title;
  }
  for (const auto& task : tasks) ASSERT_TRUE(task->start_convert().ok());
  // The long one's FFmpeg is killed once it has begun.
  bool sent = false;
  ASSERT_TRUE(run.wait_until(
      [&] {
        if (!sent && tasks[2]->progress().percent > 5)
          for (const pid_t pid : conversions_reading(killed)) sent = ::kill(pid, SIGKILL) == 0 || sent;
        return std::all_of(tasks.begin(), tasks.end(), ended);
      },
      600000));
  for (size_t i = 0; i < tasks.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.title);
    if (std::string(c.note).empty()) {
      EXPECT_TRUE(sent);
      EXPECT_EQ(tasks[i]->state(), ts_stopped) << log_of(tasks[i]);
      EXPECT_FALSE(zuv::TPath::FileExists(tasks[i]->final_path()));
      continue;
    }
    ASSERT_EQ(tasks[i]->state(), ts_completed) << log_of(tasks[i]);
    const int decodable = decoded_frames(c.source);
    ASSERT_LT(decodable, video_packets(c.source));
    EXPECT_EQ(video_packets(tasks[i]->final_path()), decodable);
    const std::string note = zuv::format("%s.ts: %d%s", c.title, video_packets(c.source) - decodable, c.note);
    EXPECT_EQ(tasks[i]->note(), note) << log_of(tasks[i]);
  }
}

// The bytes of an MP4 up to its first fragment ("moof"): the initialisation
// segment of a stream cut into fragments, which holds no frame.
std::string init_segment_of(const std::string& mp4) {
  size_t at = 0;
  while (at + 8 <= mp4.size() && mp4.compare(at + 4, 4, "moof") != 0) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(mp4[at + i])); };
    const uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (size < 8) return {};
    at += size;
  }
  return mp4.substr(0, std::min(at, mp4.size()));
}

// An MP4 whose index ("moov") holds no stream: its header alone.
std::string mp4_without_streams() {
  const auto box = [](const char* type, const std::string& payload) {
    const uint32_t size = static_cast<uint32_t>(8 + payload.size());
    std::string out = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                       static_cast<char>(size)};
    return out + type + payload;
  };
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // Version and flags, times, a time scale of 1000, no duration, rate 1.0,
  // volume 1.0, the unit matrix, and the next track number.
  std::string mvhd = be32(0) + be32(0) + be32(0) + be32(1000) + be32(0) + be32(0x00010000) + std::string("\x01\x00", 2) +
                     std::string(10, '\0');
  for (const uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) mvhd += be32(v);
  mvhd += std::string(24, '\0') + be32(2);
  return box("ftyp", "isom" + be32(512) + "isomiso2mp41") + box("moov", box("mvhd", mvhd));
}

// A source that holds nothing to convert is said to be so at its probe (no
// picture or sound: subtitles alone, an MP4 whose index holds no stream;
// streams without a frame: an HLS initialisation segment alone). A source
// cut short converts what it has: a Matroska file whose header names twice
// its length completes with a note of where it ends, as a transport stream
// cut short completes.
TEST_F(EndToEnd, WhatASourceHoldsIsSaidOfTheSource) {
  zuv::testing::TMediaRecipe recipe;
  recipe.inputs = {{"sub.srt", "1\n00:00:00,200 --> 00:00:01,800\nHello\n\n"}};
  const std::vector<std::string> film = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-f",
                                         "lavfi", "-i", "sine=frequency=440:duration=4"};
  recipe.outputs = {
      {"subs.mkv", {"-i", "sub.srt", "-c:s", "srt"}},
      {"fragments.mp4", joined({film, kH264, {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov", "-f", "mp4"}})},
      {"long.mkv", joined({film, kH264, {"-c:a", "aac"}})},
      {"long.ts", joined({film, kH264, {"-c:a", "aac", "-f", "mpegts"}})},
  };
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  const std::string mkv = zuv::testing::file_bytes(made + "/long.mkv");
  const std::string ts = zuv::testing::file_bytes(made + "/long.ts");
  const std::pair<std::string, std::string> files[] = {
      {"init.mp4", init_segment_of(zuv::testing::file_bytes(made + "/fragments.mp4"))},
      {"empty.mp4", mp4_without_streams()},
      {"cut.mkv", mkv.substr(0, mkv.size() / 2)},
      {"cut.ts", ts.substr(0, ts.size() / 188 / 2 * 188)},
  };
  for (const auto& [name, bytes] : files) ASSERT_TRUE(zuv::testing::write_file(tmp_ / name, bytes)) << name;
  std::filesystem::copy_file(made + "/subs.mkv", tmp_ / "subs.mkv");
  struct Case {
    const char* name;
    ETaskState state;  // after the probe
    std::string said;  // the reason of no content, or the start of the completed task's note
    std::string note_end;
  };
  const Case cases[] = {
      {"subs.mkv", ts_no_content, "subs.mkv holds no picture or sound", ""},
      {"empty.mp4", ts_no_content, "empty.mp4 holds no picture or sound", ""},
      {"init.mp4", ts_no_content,
       "init.mp4 holds no frames: it describes its streams, but holds no picture or sound of them", ""},
      {"cut.mkv", ts_ready, "cut.mkv ends at 2.",
       " s of the 4.0 s its header names: it was cut short, and the output holds what it has"},
      {"cut.ts", ts_ready, "", ""},
  };
  set("convert_profile", econvert_profiles::hevc_normal);
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = tmp_ / c.name;
    const Pconversion_task task = probed(run, file_source({source}, c.name));
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->state(), c.state) << log_of(task);
    if (task->state() != c.state) continue;
    if (c.state != ts_ready) {
      EXPECT_EQ(task->error(), c.said) << log_of(task);
      EXPECT_EQ(log_of(task).find("audio/video content available"), std::string::npos) << log_of(task);
      continue;
    }
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(run.wait_until([&] { return ended(task); }, 300000));
    EXPECT_EQ(task->state(), ts_completed) << log_of(task);
    if (task->state() != ts_completed) continue;
    // Whole, as far as the source goes.
    EXPECT_EQ(video_packets(task->final_path()), decoded_frames(source));
    EXPECT_LT(duration_of(task->final_path()), 2.5);
    const std::string note = task->note();
    if (c.said.empty()) continue;
    EXPECT_TRUE(note.starts_with(c.said) && note.ends_with(c.note_end)) << note << "\n" << log_of(task);
  }
}

// A broadcast recording of two programmes converts the first programme's
// picture with its sound only.
TEST_F(EndToEnd, ABroadcastOfTwoProgrammesGivesTheFirstProgrammeOnly) {
  zuv::testing::TMediaRecipe recipe;
  recipe.outputs = {{"broadcast.ts",
                     {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=1", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1",
                      "-f", "lavfi", "-i", "sine=frequency=880:duration=1,aformat=channel_layouts=stereo", "-map",
                      "0:v", "-map", "1:a", "-map", "2:v", "-map", "3:a", "-c:v:0", "mpeg2video", "-c:a:0", "mp2",
                      "-c:v:1", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a:1", "aac", "-program",
                      "program_num=101:title=One:st=0:st=1", "-program", "program_num=102:title=Two:st=2:st=3",
                      "-f", "mpegts"}}};
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  const Pconversion_task task = converted(run, file_source({made + "/broadcast.ts"}, "broadcast"),
                                          econvert_profiles::hevc_normal);
  ASSERT_NE(task, nullptr);
  ASSERT_EQ(task->state(), ts_completed) << log_of(task);
  const nlohmann::json output = probe(task->final_path());
  std::vector<std::string> streams;
  for (const auto& stream : output["streams"]) {
    const std::string kind = stream["codec_type"];
    streams.push_back(kind == "video" ? zuv::format("video %dx%d", stream["width"].get<int32_t>(),
                                                    stream["height"].get<int32_t>())
                                      : zuv::format("%s %d", kind, stream.value("channels", 0)));
  }
  EXPECT_EQ(streams, (std::vector<std::string>{"video 160x120", "audio 1"}));
}

// The profiles that convert a picture, each with its container's name.
struct TPictureProfile {
  econvert_profiles profile;
  const char* container;  // as a note names it
};
constexpr TPictureProfile kPictureProfiles[] = {{econvert_profiles::mp4_safe, "MP4"},
                                                {econvert_profiles::webm_normal, "WebM"},
                                                {econvert_profiles::hevc_normal, "MKV"},
                                                {econvert_profiles::hype_av1, "MKV"}};

// The source `made/name` copied into a folder of its own under `tmp`, as
// `as`: a source is one task, so each profile converts a copy.
std::string own_copy(const zuv::testing::TempDir& tmp, const std::string& made, const std::string& name,
                     const std::string& folder, const std::string& as) {
  const std::string dir = tmp / folder;
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(made + "/" + name, dir + "/" + as);
  return dir + "/" + as;
}

// A transport stream cut in its bytes in the middle of a long group of
// pictures (at 15 %) converts on every profile from its first frame that
// decodes: every such frame once, none repeated before it, and the task
// says what could not be decoded.
TEST_F(EndToEnd, ASourceCutInAGroupOfPicturesStartsAtItsFirstDecodableFrameOnEveryProfile) {
  zuv::testing::TMediaRecipe recipe;
  recipe.outputs = {{"recording.ts", joined({{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=8", "-f",
                                              "lavfi", "-i", "sine=frequency=440:duration=8"},
                                             kH264,
                                             {"-g", "100", "-c:a", "aac", "-f", "mpegts"}})}};
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  const std::string whole = zuv::testing::file_bytes(made + "/recording.ts");
  const size_t packets = whole.size() / 188;
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  std::vector<Pconversion_task> tasks;
  std::vector<std::string> sources;
  for (const TPictureProfile& p : kPictureProfiles) {
    const std::string dir = tmp_ / zuv::format("cut%d", static_cast<int32_t>(p.profile));
    std::filesystem::create_directories(dir);
    sources.push_back(dir + "/cut.ts");
    zuv::testing::write_file(sources.back(), whole.substr(packets * 15 / 100 * 188));
    tasks.push_back(ready(run, sources.back(), p.profile, zuv::format("cut %d", static_cast<int32_t>(p.profile))));
    ASSERT_TRUE(tasks.back());
  }
  for (const auto& task : tasks) ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(run.wait_until([&] { return std::all_of(tasks.begin(), tasks.end(), ended); }, 600000));
  const int decodable = decoded_frames(sources.front());
  const int read = video_packets(sources.front());
  ASSERT_LT(decodable, read);
  for (size_t i = 0; i < tasks.size(); ++i) {
    SCOPED_TRACE(kPictureProfiles[i].container + std::string(" ") +
                 std::to_string(static_cast<int>(kPictureProfiles[i].profile)));
    ASSERT_EQ(tasks[i]->state(), ts_completed) << log_of(tasks[i]);
    EXPECT_EQ(video_packets(tasks[i]->final_path()), decodable);
    EXPECT_EQ(tasks[i]->note(),
              zuv::format("cut.ts: %d frames at its start could not be decoded: it begins in the middle of a group "
                          "of pictures",
                          read - decodable))
        << log_of(tasks[i]);
  }
}

// Subtitle streams a container cannot hold (a broadcast's teletext, a
// camera's CEA-608 captions) are left out on every profile, and the task
// says so; the picture and the sound convert whole.
TEST_F(EndToEnd, StreamsTheContainerCannotHoldAreLeftOutAndSaid) {
  zuv::testing::TMediaRecipe recipe;
  recipe.inputs = zuv::testing::subtitle_inputs();
  const std::vector<std::string> av = {"-f",    "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2",
                                       "-f",    "lavfi", "-i", "sine=frequency=440:duration=2"};
  recipe.outputs = {
      {"teletext.ts", joined({av, zuv::testing::teletext_input(), {"-map", "0", "-map", "1", "-map", "2"}, kH264,
                              {"-c:a", "aac", "-c:s", "copy"}, zuv::testing::teletext_times(),
                              {"-shortest", "-f", "mpegts"}})},
      {"captions.mov", joined({av, {"-i", "captions.scc", "-map", "0", "-map", "1", "-map", "2"}, kH264,
                               {"-c:a", "aac", "-c:s", "copy"}})},
  };
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  struct Case {
    const char* name;
    const char* codec;  // of its subtitle stream
    const char* shown;  // what the note calls it
  };
  const Case sources[] = {{"teletext.ts", "dvb_teletext", "teletext"}, {"captions.mov", "eia_608", "CEA-608 caption"}};
  struct Run {
    std::string source;
    const Case* c;
    econvert_profiles profile;
    std::string note;
    Pconversion_task task;
  };
  std::vector<Run> runs;
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  for (const Case& c : sources) {
    const nlohmann::json info = probe(made + "/" + c.name);
    ASSERT_EQ(info["streams"].size(), 3u) << c.name;
    ASSERT_EQ(info["streams"][2]["codec_name"], c.codec) << c.name;
    for (const TPictureProfile& p : kPictureProfiles)
      runs.push_back({own_copy(tmp_, made, c.name, zuv::format("%s-%d", c.name, static_cast<int32_t>(p.profile)),
                               c.name),
                      &c, p.profile,
                      zuv::format("the %s stream was left out: %s cannot hold it", c.shown, p.container), nullptr});
    // The audio profile writes sound alone, and has nothing to say.
    runs.push_back({own_copy(tmp_, made, c.name, std::string(c.name) + "-mp3", c.name), &c,
                    econvert_profiles::mp3_audio, "", nullptr});
  }
  for (Run& r : runs) {
    r.task = ready(run, r.source, r.profile, zuv::format("%s %d", r.c->name, static_cast<int32_t>(r.profile)));
    ASSERT_TRUE(r.task);
  }
  for (const Run& r : runs) ASSERT_TRUE(r.task->start_convert().ok());
  ASSERT_TRUE(run.wait_until(
      [&] { return std::all_of(runs.begin(), runs.end(), [](const Run& r) { return ended(r.task); }); }, 600000));
  for (const Run& r : runs) {
    SCOPED_TRACE(zuv::format("%s, profile %d", r.c->name, static_cast<int32_t>(r.profile)));
    ASSERT_EQ(r.task->state(), ts_completed) << log_of(r.task);
    EXPECT_EQ(r.task->note(), r.note);
    const nlohmann::json out = probe(r.task->final_path());
    std::vector<std::string> kinds;
    for (const auto& stream : out["streams"]) kinds.push_back(stream["codec_type"]);
    const std::vector<std::string> audio_only = {"audio"}, both = {"video", "audio"};
    EXPECT_EQ(kinds, r.profile == econvert_profiles::mp3_audio ? audio_only : both);
    if (r.profile != econvert_profiles::mp3_audio) {
      EXPECT_EQ(video_packets(r.task->final_path()), video_packets(r.source));
    }
    expect_plays_whole(r.task->final_path(), r.source);
  }
}

// An FLV that GStreamer's flvmux writes for streaming sends its metadata
// again along the file, which FFmpeg's reader exposes as a "text" subtitle
// stream: it is no subtitle, and the FLV converts on every profile with its
// picture and its sound, and nothing else.
TEST_F(EndToEnd, AnFlvFromGStreamerConvertsWithItsPictureAndSound) {
  const std::string gst = "/usr/bin/gst-launch-1.0";
  if (::access(gst.c_str(), X_OK) != 0) GTEST_SKIP() << "GStreamer (gstreamer1.0-tools) is not installed";
  const std::string made = tmp_ / "made";
  std::filesystem::create_directories(made);
  // A second of H.264 picture and MP3 sound, muxed as for a live stream.
  const auto written = run_program(
      {gst, "-q", "flvmux", "streamable=true", "name=mux", "!", "filesink", "location=" + made + "/live.flv",
       "videotestsrc", "num-buffers=25", "!", "video/x-raw,format=I420,width=160,height=120,framerate=25/1", "!",
       "x264enc", "!", "mux.", "audiotestsrc", "num-buffers=43", "!", "audioconvert", "!", "audioresample", "!",
       "audio/x-raw,rate=44100", "!", "lamemp3enc", "!", "mpegaudioparse", "!", "mux."});
  ASSERT_EQ(written.code, 0) << written.out;
  std::vector<std::string> kinds;
  const nlohmann::json live = probe(made + "/live.flv");
  for (const auto& stream : live["streams"])
    kinds.push_back(stream["codec_type"].get<std::string>() + " " + stream["codec_name"].get<std::string>());
  ASSERT_EQ(kinds, (std::vector<std::string>{"video h264", "audio mp3", "subtitle text"}));
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  std::vector<Pconversion_task> tasks;
  std::vector<std::string> sources;
  std::vector<econvert_profiles> profiles;
  for (const TPictureProfile& p : kPictureProfiles) profiles.push_back(p.profile);
  profiles.push_back(econvert_profiles::mp3_audio);
  for (const econvert_profiles profile : profiles) {
    sources.push_back(
        own_copy(tmp_, made, "live.flv", zuv::format("flv%d", static_cast<int32_t>(profile)), "live.flv"));
    tasks.push_back(ready(run, sources.back(), profile, zuv::format("live %d", static_cast<int32_t>(profile))));
    ASSERT_TRUE(tasks.back());
  }
  for (const auto& task : tasks) ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(run.wait_until([&] { return std::all_of(tasks.begin(), tasks.end(), ended); }, 600000));
  for (size_t i = 0; i < tasks.size(); ++i) {
    SCOPED_TRACE(zuv::format("profile %d", static_cast<int32_t>(profiles[i])));
    ASSERT_EQ(tasks[i]->state(), ts_completed) << log_of(tasks[i]);
    EXPECT_EQ(tasks[i]->note(), "");
    std::vector<std::string> out;
    const nlohmann::json output = probe(tasks[i]->final_path());
    for (const auto& stream : output["streams"]) out.push_back(stream["codec_type"]);
    const bool audio_only = profiles[i] == econvert_profiles::mp3_audio;
    const std::vector<std::string> sound = {"audio"}, both = {"video", "audio"};
    EXPECT_EQ(out, audio_only ? sound : both);
    if (!audio_only) {
      EXPECT_EQ(video_packets(tasks[i]->final_path()), video_packets(sources[i]));
    }
    expect_plays_whole(tasks[i]->final_path(), sources[i]);
  }
}

// Numbered parts of two recordings, the second cut at a packet boundary in
// the middle of a group of pictures (its time stamps start again, so that
// the parts are joined one after the other): the second part's frames
// before its first key frame are left out, as they are when it converts
// alone, never drawn on the first part's last picture, and the task says so.
TEST_F(EndToEnd, APartThatStartsInAGroupOfPicturesIsJoinedAsItConvertsAlone) {
  zuv::testing::TMediaRecipe recipe;
  recipe.outputs = {
      {"rec.001.ts", joined({{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=3"},
                             kH264,
                             {"-g", "50", "-c:a", "aac", "-f", "mpegts"}})},
      {"other.ts", joined({{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
                            "sine=frequency=880:duration=4"},
                           kH264,
                           {"-g", "50", "-c:a", "aac", "-f", "mpegts"}})},
  };
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  const std::string other = zuv::testing::file_bytes(made + "/other.ts");
  const size_t packets = other.size() / 188;
  using P = econvert_profiles;
  const P profiles[] = {P::hevc_normal, P::mp4_safe};
  THeadlessConversion run(store_, false);
  ASSERT_TRUE(run.prepare(120000));
  std::vector<Pconversion_task> tasks;
  std::string second;
  for (const P profile : profiles) {
    const std::string dir = tmp_ / zuv::format("parts%d", static_cast<int32_t>(profile));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(made + "/rec.001.ts", dir + "/rec.001.ts");
    second = dir + "/rec.002.ts";
    zuv::testing::write_file(second, other.substr(packets * 15 / 100 * 188));
    set("convert_profile", profile);
    TMedia_source source;
    ASSERT_TRUE(source.init_type(dir + "/rec.001.ts"));
    ASSERT_EQ(source.medias.size(), 2u);
    source.display_title = zuv::format("rec %d", static_cast<int32_t>(profile));
    const Pconversion_task task = probed(run, source);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->state(), ts_ready) << log_of(task);
    EXPECT_NE(log_of(task).find("The parts start their time stamps again"), std::string::npos) << log_of(task);
    tasks.push_back(task);
  }
  for (const auto& task : tasks) ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(run.wait_until([&] { return std::all_of(tasks.begin(), tasks.end(), ended); }, 600000));
  const int first = decoded_frames(made + "/rec.001.ts");
  const int decodable = decoded_frames(second);
  const int read = video_packets(second);
  ASSERT_LT(decodable, read);
  for (size_t i = 0; i < tasks.size(); ++i) {
    SCOPED_TRACE(zuv::format("profile %d", static_cast<int32_t>(profiles[i])));
    ASSERT_EQ(tasks[i]->state(), ts_completed) << log_of(tasks[i]);
    // Every frame of the first part and every frame the second gives alone.
    EXPECT_EQ(video_packets(tasks[i]->final_path()), first + decodable);
    EXPECT_EQ(tasks[i]->note(),
              zuv::format("rec.002.ts: %d frames at its start could not be decoded: it begins in the middle of a "
                          "group of pictures",
                          read - decodable))
        << log_of(tasks[i]);
    EXPECT_EQ(decoding_errors(tasks[i]->final_path(), tmp_ / "decoding.log"), "");
  }
}

}  // namespace
}  // namespace pellora
