// A conversion run from its start to its outcome, with the fake ffmpeg
// playing FFmpeg's output, exit and output file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "conversion_run_support.h"
#include "core/files/path_utils.h"
#include "core/platform/proc_info.h"
#include "support/child_process.h"
#include "support/fuse_folder.h"
#include "support/thread_state.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"

namespace pellora {
namespace {

using namespace pellora::testing;
using zuv::Tlog_kind;

bool contains(const std::vector<std::string>& texts, const std::string& wanted) {
  return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

bool contains_prefix(const std::vector<std::string>& texts, const std::string& wanted) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(wanted, 0) == 0; });
}

// The "Ffmpeg log" group of the task's last run.
zuv::ILogGroupPtr ffmpeg_log(const Pconversion_task& task) {
  const auto group = std::dynamic_pointer_cast<zuv::IObjectWithLog>(task)->Getlog_group();
  zuv::ILogGroupPtr found;
  for (const auto& g : group->Getgroup_list())
    if (g->Gettext() == "Ffmpeg log") found = g;
  return found;
}

std::string progress_line(double seconds) {
  const int s = static_cast<int>(seconds);
  return zuv::format("out:[info] frame=%5d fps= 25 q=28.0 size=    1024kB time=00:%.2d:%.2d.00 bitrate= 838.9kbits/s "
                     "speed=2.00x\\r",
                     s * 25, s / 60, s % 60);
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files of a folder whose names begin with `prefix`.
std::vector<std::string> files_named(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().string());
  return found;
}

// The process ids whose parent is `parent` and whose name is `name`.
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string pid, comm, state, ppid;
    if (!(stat >> pid >> comm >> state >> ppid)) continue;
    if (comm == "(" + name + ")" && ppid == std::to_string(parent)) found.push_back(std::stoi(pid));
  }
  ::closedir(proc);
  return found;
}

// Whether the process has ended (a zombie nobody reaped counts as ended).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, comm, state;
  return !(stat >> id >> comm >> state) || state == "Z";
}

class ConversionRun : public ConversionRunTest {
protected:
  // The fake engine plays these steps in every run.
  void play(const std::vector<std::string>& steps) {
    std::string rule = "ffmpeg:*";
    for (const auto& step : steps) rule += "\t" + step;
    engine_.rules({rule});
  }
  // A task of "<title>.mkv" (a video and an audio stream, 100 s) whose run
  // has ended; `before` sees it before it starts.
  Pconversion_task run_ended(const std::string& title,
                             const std::function<void(const Pconversion_task&)>& before = {}) {
    auto task = ready_task({video_info(0), audio_info(1)}, 100, title);
    if (before) before(task);
    EXPECT_TRUE(task->start_convert().ok());
    EXPECT_TRUE(reaches(task, {ts_stopped, ts_converted}));
    return task;
  }
};

TEST_F(ConversionRun, OutcomeOfTheProcessItsOutputAndItsLines) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    ETaskState state;
    EconversionStopReason reason;
    const char* last_event;  // the outcome's text (a prefix)
  };
  using R = EconversionStopReason;
  const Case cases[] = {
      {"complete", {progress_line(50), progress_line(100), "media:100", "exit:0"}, ts_converted,
       R::stop_reason_finished, "Conversion total time: "},
      {"half counts as done", {progress_line(50), "media:100"}, ts_converted, R::stop_reason_finished,
       "Conversion total time: "},
      {"an error at 37 %",
       {progress_line(37), "out:[h264 @ 0x5581d0] [error] Invalid NAL unit size\\n", "output:4096"}, ts_stopped,
       R::stop_reason_unrecoverable_error, "Conversion stopped at 37.00% after error: Invalid NAL unit size"},
      {"37 % without a reason", {progress_line(37), "output:4096"}, ts_stopped, R::stop_reason_unrecoverable_error,
       "Conversion stopped at 37.00%: Output file cannot be read: Invalid data found when processing input"},
      {"a fatal line and no output", {"out:[fatal] Conversion failed!\\n"}, ts_stopped,
       R::stop_reason_unrecoverable_error, "Conversion failed due to fatal error: Conversion failed!"},
      {"no output at all", {progress_line(100)}, ts_stopped, R::stop_reason_unrecoverable_error,
       "Conversion stopped without apparent reason, and output file ("},
      {"an error line and no output",
       {"out:[file @ 0x55d0] [error] Error opening output /media/film.mkv: Read-only file system\\n",
        "exit:1"},
       ts_stopped, R::stop_reason_unrecoverable_error,
       "Conversion failed due to error: Error opening output /media/film.mkv: Read-only file system"},
      {"a fatal line after an output", {progress_line(80), "out:[fatal] Broken pipe\\n", "output:4096"}, ts_stopped,
       R::stop_reason_unrecoverable_error, "Conversion stopped at 80.00%. Last fatal error: Broken pipe"},
      {"never started", {"out:[info] frame=    0 time=00:00:00.00\\n", "output:10"}, ts_stopped,
       R::stop_reason_unrecoverable_error,
       "Conversion hasn't started: Output file cannot be read: Invalid data found when processing input"},
      {"a full disk at 60 %",
       {progress_line(60), "out:[matroska @ 0x55d0] [error] Error writing trailer: No space left on device\\n",
        "output:4096", "exit:1"},
       ts_stopped, R::stop_reason_unrecoverable_error,
       "Conversion stopped at 60.00% after error: Error writing trailer: No space left on device"},
      {"a file too large at 99 %",
       {progress_line(99), "out:[error] av_interleaved_write_frame(): File too large\\n", "output:4096", "exit:1"},
       ts_stopped, R::stop_reason_unrecoverable_error,
       "Conversion stopped at 99.00%: \"case10.mkv\" is too large for the folder \""},
      // The reason is the line that says why, not the last: the muxer's
      // complaint before FFmpeg's closing lines, after a source's decoding
      // complaints.
      {"a stream the muxer refuses",
       {"out:[h264 @ 0x1] [error] non-existing PPS 0 referenced\\n", "out:[h264 @ 0x1] [error] no frame!\\n",
        "out:[matroska @ 0x2] [error] Subtitle codec 94218 is not supported.\\n",
        "out:[error] Could not write header for output file #0 (incorrect codec parameters ?): Function not "
        "implemented\\n",
        "out:[error] Error initializing output stream 0:0 -- \\n", "exit:1"},
       ts_stopped, R::stop_reason_unrecoverable_error,
       "Conversion failed due to error: Subtitle codec 94218 is not supported."},
      {"an encoder that cannot open",
       {"out:[libx265 @ 0x3] [error] Cannot open libx265 encoder.\\n",
        "out:[error] Error while opening encoder for output stream #0:0 - maybe incorrect parameters such as "
        "bit_rate, rate, width or height\\n",
        "exit:1"},
       ts_stopped, R::stop_reason_unrecoverable_error, "Conversion failed due to error: Cannot open libx265 encoder."},
      {"a write error after decoding complaints",
       {"out:[h264 @ 0x1] [error] error while decoding MB 3 4\\n", progress_line(40),
        "out:[error] av_interleaved_write_frame(): Input/output error\\n",
        "out:[error] Error writing trailer of the output: Input/output error\\n", "output:4096", "exit:1"},
       ts_stopped, R::stop_reason_unrecoverable_error,
       "Conversion stopped at 40.00% after error: av_interleaved_write_frame(): Input/output error"},
      {"exit 1 at 90 % with no error line", {progress_line(90), "output:4096", "exit:1"}, ts_stopped,
       R::stop_reason_unrecoverable_error, "Conversion stopped at 90.00% after no obvious error"},
      {"killed from outside", {progress_line(80), "output:4096", "signal:9"}, ts_stopped,
       R::stop_reason_unrecoverable_error, "Conversion stopped: FFmpeg was ended by signal 9"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    play(c.steps);
    const auto task = run_ended("case" + std::to_string(i++));
    // The finalisation is the client's business.
    EXPECT_EQ(task->state(), c.state);
    EXPECT_EQ(task->stop_reason(), c.reason);
    const auto events = task_events(task);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().rfind(c.last_event, 0), 0u) << events.back();
    if (c.state == ts_converted) {
      EXPECT_TRUE(contains(events, "Conversion finished with success."));
    }
    EXPECT_EQ(contains_prefix(events, "FFmpeg exit code: "),
              std::find(c.steps.begin(), c.steps.end(), "exit:1") != c.steps.end() ||
                  std::find(c.steps.begin(), c.steps.end(), "signal:9") != c.steps.end());
    EXPECT_EQ(encoder("libx265")->running_instances(), 0);
    EXPECT_EQ(encoder("aac")->running_instances(), 0);
  }
}

// FFmpeg may end with status 0 and still leave less than the conversion:
// the output is checked, and the task never reaches its target.
TEST_F(ConversionRun, AnIncompleteOutputNeverBecomesTheTarget) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    const char* reason;  // the outcome's text (a prefix)
  };
  const Case cases[] = {
      {"every progress line, then half a file", {progress_line(50), progress_line(100), "media:100", "truncate:2048"},
       "Output file cannot be read: Invalid data found when processing input"},
      {"stops at 55 %", {progress_line(55), "media:55"}, "Output holds 55.00 s of 100.00 s: conversion incomplete"},
      // Below half way the check's reason is the stop's.
      {"stops at 30 %", {progress_line(30), "media:30"},
       "Conversion stopped at 30.00%: Output holds 30.00 s of 100.00 s: conversion incomplete"},
      {"stops at once", {"media:0.5"},
       "Conversion hasn't started: Output holds 0.50 s of 100.00 s: conversion incomplete"},
      {"an audio stream missing", {progress_line(100), "media:100:video"},
       "Output holds 0 audio stream(s) of 1: conversion incomplete"},
      {"writes nothing", {progress_line(100)}, "Conversion stopped without apparent reason, and output file ("},
      {"killed by a signal", {progress_line(100), "media:100", "signal:9"},
       "Conversion stopped: FFmpeg was ended by signal 9"},
  };
  // Whatever is at the target would be replaced by a finished conversion.
  set("output_overwrite", eoverwrite_mode::always);
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    play(c.steps);
    const auto task = run_ended("cut" + std::to_string(i++),
                                [](const Pconversion_task& t) { std::ofstream(t->final_path()) << "theirs"; });
    if (task->start_finalize().ok()) reaches(task, {ts_completed, ts_finalise_failed});
    EXPECT_EQ(task->state(), ts_stopped);
    EXPECT_EQ(task->stop_reason(), EconversionStopReason::stop_reason_unrecoverable_error);
    EXPECT_EQ(task_events(task).back().rfind(c.reason, 0), 0u) << task_events(task).back();
    EXPECT_EQ(task->error().rfind(c.reason, 0), 0u) << task->error();
    EXPECT_EQ(bytes_of(task->final_path()), "theirs");
  }
}

// The reason a task shows is the one its failing step logged: an error
// logged later does not replace it — the save of the thumbnail made after
// the run (kept with the probe result) failing, or any other error line —
// and going back to ready clears it.
TEST_F(ConversionRun, ALaterErrorKeepsTheFailuresReason) {
  set("output_overwrite", eoverwrite_mode::always);
  play({progress_line(55), "media:55"});
  const auto task = run_ended("later");
  ASSERT_EQ(task->state(), ts_stopped);
  const std::string reason = "Output holds 55.00 s of 100.00 s: conversion incomplete";
  ASSERT_EQ(task->error().rfind(reason, 0), 0u) << task->error();
  // The thumbnail's save: a folder stands where the probe result goes.
  std::filesystem::remove(task->meta_path());
  std::filesystem::create_directory(task->meta_path());
  const zuv::TResult saved = task->save_meta();
  ASSERT_FALSE(saved.ok());
  ASSERT_EQ(task_events(task).back(), "The probe result cannot be saved: " + saved.reason());
  EXPECT_EQ(task->error().rfind(reason, 0), 0u) << task->error();
  const auto log = std::dynamic_pointer_cast<zuv::IObjectWithLog>(task);
  ASSERT_TRUE(log);
  log->AddLog(Tlog_kind::LK_ERROR, "The thumbnail cannot be made: %s", std::string("no frame at 12 s"));
  ASSERT_EQ(task_events(task).back(), "The thumbnail cannot be made: no frame at 12 s");
  EXPECT_EQ(task->error().rfind(reason, 0), 0u) << task->error();
  // Back to ready: nothing failed since.
  ASSERT_TRUE(task->reset_convert().ok());
  EXPECT_EQ(task->error(), "");
}

// An output that looks whole to a first look (its streams and duration)
// is read to its end: it must hold every packet, the size FFmpeg reported
// last, the codecs asked for and the frames its source holds. None of these
// becomes a target, and each says why.
TEST_F(ConversionRun, AnOutputThatLooksWholeIsReadToItsEnd) {
  struct Case {
    const char* name;
    econvert_profiles profile;
    std::vector<std::string> steps;
    std::string reason;  // the outcome's text (a prefix)
  };
  using P = econvert_profiles;
  const Case cases[] = {
      {"an MP4 with its index at the front, cut to half after every progress line",
       P::mp4_safe,
       {progress_line(50), progress_line(100), "media:100", "truncate:2100", "exit:0"},
       "Output file cannot be read to its end: [mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0] stream 0, offset 0x1000: "
       "partial file"},
      {"another size than FFmpeg reported last",
       P::hevc_normal,
       {progress_line(100), "media:100", "out:total_size=99999\\nprogress=end\\n", "exit:0"},
       "Output file holds " + std::to_string(fake_media(100).size()) +
           " bytes of the 99999 FFmpeg wrote: conversion incomplete"},
      {"the right length with the wrong codecs",
       P::mp4_safe,
       {progress_line(100), "media:100:video:mpeg4,audio:mp3", "exit:0"},
       "Output stream 0 is video mpeg4 where video h264 was asked for: conversion failed"},
      {"the wrong codecs, the progress lines stopping at 30 %",
       P::mp4_safe,
       {progress_line(30), "media:100:video:mpeg4,audio:mp3", "exit:0"},
       "Conversion stopped at 30.00%: Output stream 0 is video mpeg4 where video h264 was asked for: "
       "conversion failed"},
      {"the right audio codec, the wrong video codec",
       P::hevc_normal,
       {progress_line(100), "media:100:video:h264,audio:aac"},
       "Output stream 0 is video h264 where video hevc was asked for: conversion failed"},
      {"a gap in the time stamps: the whole length, a third of the frames",
       P::hevc_normal,
       {progress_line(100), "media:100:video:hevc:800,audio:aac"},
       "Output holds 800 of 2500 video frames: conversion incomplete"},
  };
  set("output_overwrite", eoverwrite_mode::always);
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("convert_profile", c.profile);
    play(c.steps);
    const auto task = run_ended("whole" + std::to_string(i++));
    EXPECT_FALSE(task->start_finalize().ok());
    EXPECT_EQ(task->state(), ts_stopped);
    EXPECT_EQ(task->stop_reason(), EconversionStopReason::stop_reason_unrecoverable_error);
    EXPECT_EQ(task->error().rfind(c.reason, 0), 0u) << task->error();
    EXPECT_FALSE(zuv::TPath::FileExists(task->final_path()));
  }
}

// An output short of the frames its source's frame rate promises is measured
// against the source's own packets only when the source's count is an
// estimate (a variable rate); they are counted once, and that count is kept.
TEST_F(ConversionRun, TheSourcesFramesAreCountedOnlyWhenEstimated) {
  const std::string output_rule = "ffmpeg:*\t" + progress_line(100) + "\tmedia:100:video:hevc:800,audio:aac";
  // ffprobe counting the source's packets: 800 video frames, or failing.
  const std::string counted =
      "ffprobe: -count_packets -show_streams -show_error \tout:{\"streams\": [{\"index\": 0, \"codec_type\": "
      "\"video\", \"nb_read_packets\": \"800\"}], \"format\": {\"duration\": \"100.0\"}}\\n";
  const std::string uncountable = "ffprobe: -count_packets -show_streams -show_error \texit:1";
  struct Case {
    const char* name;
    int32_t nb_frames;  // the container's count; 0: none, estimated from the rate
    ETaskState first, again;  // the state of the run, and of a second run that cannot count
  };
  const Case cases[] = {
      {"the container's count is exact", 2500, ts_stopped, ts_stopped},
      {"an estimate from a variable rate", 0, ts_converted, ts_converted},
  };
  set("convert_profile", econvert_profiles::hevc_normal);
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.rules({counted, output_rule});
    auto video = video_info(0);
    video.nb_frames = c.nb_frames;
    const auto task = ready_task({video, audio_info(1)}, 100, "counted" + std::to_string(i++));
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
    EXPECT_EQ(task->state(), c.first) << task->error();
    if (c.first == ts_stopped) {
      EXPECT_EQ(task->error().rfind("Output holds 800 of 2500 video frames: conversion incomplete", 0), 0u)
          << task->error();
    }
    // Run again where the source cannot be counted: the count found holds.
    engine_.rules({uncountable, output_rule});
    ASSERT_TRUE(task->reset_convert().ok());
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
    EXPECT_EQ(task->state(), c.again) << task->error();
  }
}

// An output short of its source's frames is whole when FFmpeg's account at
// its end tells that it read the missing ones and could not decode them:
// the task completes and says so; those at the start are told apart by
// where the output's picture starts. An account that does not explain the
// frames missing (another stream's, all decoded, a frame in two packets,
// a decoder's line) leaves the output incomplete. FFmpeg's verbose lines
// stay out of the log.
TEST_F(ConversionRun, FramesFFmpegCouldNotDecodeAreNotMissing) {
  const auto account = [](const char* stream, int packets, int frames) {
    return zuv::format("out:[verbose]   Input stream %s: %d packets read (123456 bytes); %d frames decoded; \\n",
                       stream, packets, frames);
  };
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    const char* note;  // the completed task's; empty: the run stops, its output incomplete
  };
  const Case cases[] = {
      {"a damaged stretch", {account("#0:0 (video)", 2500, 800), "media:100:video:hevc:800,audio:aac"},
       "cut0.mkv: 1700 frames could not be decoded: it is damaged"},
      {"a start in the middle of a group of pictures",
       {account("#0:0 (video)", 2500, 2300), "media:100:video:hevc:2300:8,audio:aac"},
       "cut1.mkv: 200 frames at its start could not be decoded: it begins in the middle of a group of pictures"},
      {"both", {account("#0:0 (video)", 2500, 2300), "media:100:video:hevc:2300:2,audio:aac"},
       "cut2.mkv: 50 frames at its start could not be decoded (it begins in the middle of a group of pictures), and "
       "150 further on (it is damaged)"},
      {"every frame decoded", {account("#0:0 (video)", 2500, 2500), "media:100:video:hevc:800,audio:aac"}, ""},
      {"another stream's account", {account("#0:1 (audio)", 2500, 800), "media:100:video:hevc:800,audio:aac"}, ""},
      {"each frame in two packets", {account("#0:0 (video)", 5000, 2500), "media:100:video:hevc:800,audio:aac"}, ""},
      {"fewer frames than the decoder lost",
       {account("#0:0 (video)", 2500, 2000), "media:100:video:hevc:800,audio:aac"},
       ""},
      {"a decoder's line",
       {"out:[h264 @ 0x55d0] [verbose]   Input stream #0:0 (video): 2500 packets read (1 bytes); 800 frames "
        "decoded;\\n",
        "media:100:video:hevc:800,audio:aac"},
       ""},
  };
  set("convert_profile", econvert_profiles::hevc_normal);
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> steps = {progress_line(100)};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    play(steps);
    const auto task = run_ended("cut" + std::to_string(i++));
    const std::string note = c.note;
    if (note.empty()) {
      EXPECT_EQ(task->state(), ts_stopped);
      EXPECT_EQ(task->error().rfind("Output holds ", 0), 0u) << task->error();
      EXPECT_NE(task->error().find(" video frames: conversion incomplete"), std::string::npos) << task->error();
      continue;
    }
    ASSERT_EQ(task->state(), ts_converted) << task->error();
    ASSERT_TRUE(task->start_finalize().ok());
    ASSERT_TRUE(reaches(task, {ts_completed, ts_finalise_failed}));
    EXPECT_EQ(task->state(), ts_completed);
    EXPECT_EQ(task->note(), note);
    EXPECT_FALSE(task->status().failure.failed()) << task->error();
    EXPECT_TRUE(contains(task_events(task), note));
    const auto log = ffmpeg_log(task);
    ASSERT_NE(log, nullptr);
    for (const std::string& line : event_texts(log)) EXPECT_EQ(line.find("[verbose]"), std::string::npos) << line;
  }
}

// A source of one frame (a picture) ends at 0 s: FFmpeg's progress lines
// never pass 0 %, yet the output holds the conversion.
TEST_F(ConversionRun, AOneFrameSourceConvertsThoughItsProgressStaysAtNought) {
  play({"out:[info] frame=    1 fps=0.0 q=28.0 size=       2kB time=00:00:00.00 bitrate=N/A speed=   0x\\r",
        "media:0.04:video:hevc:1"});
  const auto task = ready_task({video_info(0, 8192, 4320)}, 0.04, "picture");
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
  ASSERT_EQ(task->state(), ts_converted) << task->error();
  EXPECT_DOUBLE_EQ(task->progress().percent, 0);
  ASSERT_TRUE(task->start_finalize().ok());
  ASSERT_TRUE(reaches(task, {ts_completed, ts_finalise_failed}));
  EXPECT_EQ(task->state(), ts_completed) << task->error();
  EXPECT_EQ(bytes_of(task->final_path()).rfind("FAKEMEDIA 0.04 video:hevc:1\n", 0), 0u);
  EXPECT_TRUE(files_named(out_, "conv_").empty());
}

// An output is measured against what is known of its source's length: a
// file's to within 1 %, a disc playlist's to the whole second only, parts
// joined into one source by the sum of theirs; it is never refused for
// being longer (the source's length may be an estimate).
TEST_F(ConversionRun, AnOutputIsMeasuredAgainstWhatIsKnownOfItsSourcesLength) {
  enum class Kind { file, playlist, parts };
  struct Case {
    Kind kind;
    const char* media;  // the output's seconds; the source's are 30
    ETaskState state;
  };
  const Case cases[] = {
      {Kind::file, "30.2", ts_converted},    {Kind::file, "29", ts_stopped},
      {Kind::file, "31", ts_converted},      {Kind::playlist, "30.9", ts_converted},
      {Kind::playlist, "28", ts_stopped},    {Kind::playlist, "32", ts_converted},
      {Kind::parts, "61.5", ts_converted},   {Kind::parts, "28", ts_stopped},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = "source" + std::to_string(i++);
    SCOPED_TRACE(name + " into " + c.media + " s");
    const std::string folder = tmp_ / name;
    std::filesystem::create_directories(folder);
    TMedia_source source;
    switch (c.kind) {
      case Kind::file: source = file_source({tmp_.write(name + "/film.mkv", "x")}, name); break;
      case Kind::playlist: source = bluray_source(folder, 30); break;
      case Kind::parts:
        source = file_source({tmp_.write(name + "/film.ts.1", "x"), tmp_.write(name + "/film.ts.2", "x")}, name);
        break;
    }
    play({progress_line(30), std::string("media:") + c.media});
    const auto task = ready_task_of(source, {video_info(0), audio_info(1)}, 30);
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
    EXPECT_EQ(task->state(), c.state) << task_events(task).back();
  }
}

// Settings that would convert no picture or sound: the start is refused with
// the reason, and FFmpeg never runs. A profile the source cannot serve; the
// outputs of picture and sound turned off, the subtitles left.
TEST_F(ConversionRun, SettingsThatConvertNoPictureOrSoundAreRefused) {
  engine_.rules({"ffmpeg:*\t" + progress_line(100) + "\tmedia:100"});
  Tffmpeg_stream_info subtitle;
  subtitle.index = 2;
  subtitle.codec_type = "subtitle";
  subtitle.codec_name = "subrip";
  const struct {
    const char* title;
    econvert_profiles profile;
    bool subtitles_only;
    const char* reason;
  } cases[] = {
      {"silent", econvert_profiles::mp3_audio, false,
       "Conversion not started: the profile \"mp3 audio\" needs an audio stream, and the source has none"},
      {"subtitles", econvert_profiles::hevc_normal, true,
       "Conversion not started: only subtitles are to be converted: the output would hold no picture or sound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    set("convert_profile", c.profile);
    const auto task = c.subtitles_only ? ready_task({video_info(0), audio_info(1), subtitle}, 100, c.title)
                                       : ready_task({video_info(0)}, 100, c.title);
    if (c.subtitles_only) {
      TFFconv_settings settings = task->convert_settings();
      for (auto& video : settings.out_videos) video.enabled = false;
      for (auto& audio : settings.out_audios) audio.enabled = false;
      ASSERT_FALSE(settings.out_stts.empty());
      ASSERT_TRUE(settings.out_stts.front().enabled);
      task->Setconvert_settings(settings);
    }
    EXPECT_FALSE(task->start_convert().ok());
    EXPECT_EQ(task->state(), ts_stopped);
    EXPECT_EQ(task->stop_reason(), EconversionStopReason::stop_reason_unrecoverable_error);
    EXPECT_EQ(task_events(task).back(), c.reason);
    EXPECT_EQ(task->error(), task_events(task).back());
    EXPECT_EQ(repo_->convert_queue()->queued_count() + repo_->convert_queue()->running_count(), 0);
    EXPECT_TRUE(files_named(out_, "conv_").empty());
  }
}

// FFmpeg writes only into a file the run made for it: a link planted at the
// name it used to write, or at the one the run is about to take, is never
// written through, and the finished file has the mode of a new file of the
// user.
TEST_F(ConversionRun, LinksPlantedAtTheWorkingNameAreNeverWrittenThrough) {
  engine_.rules({"ffmpeg:*\t" + progress_line(100) + "\tmedia:100"});
  const mode_t saved_mask = ::umask(027);
  struct Case {
    const char* name;
    bool predictable;  // the name conversions used to write to; else the next working name
    bool foreign;      // the victim belongs to another user
  };
  int i = 0;
  for (const Case& c : {Case{"the name conversions used to write", true, false},
                        Case{"the working name", false, false}, Case{"another user's file", false, true}}) {
    SCOPED_TRACE(c.name);
    const std::string victim = tmp_ / ("victim" + std::to_string(i));
    std::ofstream(victim) << "precious";
    if (c.foreign && (::geteuid() != 0 || ::chown(victim.c_str(), zuv::testing::kNobody, zuv::testing::kNobody) != 0)) {
      std::printf("skipped \"%s\": only root can give a file to another user here\n", c.name);
      continue;
    }
    const auto task = ready_task({video_info(0), audio_info(1)}, 100, "link" + std::to_string(i++));
    const std::string planted =
        c.predictable ? out_ + "/conv_" + task->hash() + ".mkv" : task->working_output_path();
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
    ASSERT_EQ(task->state(), ts_converted) << task_events(task).back();
    EXPECT_NE(task->working_output_path(), planted);
    ASSERT_TRUE(task->start_finalize().ok());
    ASSERT_TRUE(reaches(task, {ts_completed, ts_finalise_failed}));
    EXPECT_EQ(task->state(), ts_completed);
    EXPECT_EQ(bytes_of(victim), "precious");
    struct stat st {};
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat(task->final_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(bytes_of(task->final_path()), fake_media(100));
  }

  // The working output swapped for a link once the run is over: the
  // finalisation moves nothing.
  const std::string victim = tmp_ / "victim";
  std::ofstream(victim) << "precious";
  const auto task = ready_task({video_info(0), audio_info(1)}, 100, "swapped");
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
  const std::string working = task->working_output_path();
  ASSERT_TRUE(std::filesystem::remove(working));
  ASSERT_EQ(::symlink(victim.c_str(), working.c_str()), 0);
  ASSERT_TRUE(task->start_finalize().ok());
  ASSERT_TRUE(reaches(task, {ts_completed, ts_finalise_failed}));
  EXPECT_EQ(task->state(), ts_finalise_failed);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(task->final_path())));
  EXPECT_EQ(bytes_of(victim), "precious");
  ::umask(saved_mask);
}

// The working output swapped for a link between its creation and FFmpeg's
// start: FFmpeg writes the file made for it (by its descriptor), never the
// file the name leads to now.
TEST_F(ConversionRun, FFmpegWritesTheFileMadeForItWhereverItsNameLeads) {
  engine_.rules({"ffmpeg:*\tsleep:1500\t" + progress_line(100) + "\tmedia:100"});
  const std::string victim = tmp_ / "victim";
  std::ofstream(victim) << "precious";
  const auto task = ready_task({video_info(0), audio_info(1)}, 100, "swapped early");
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_converting, ts_stopped}));
  const std::string working = task->working_output_path();
  ASSERT_EQ(::rename(working.c_str(), (working + ".moved").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), working.c_str()), 0);
  ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
  EXPECT_EQ(bytes_of(victim), "precious");
  EXPECT_EQ(bytes_of(working + ".moved"), fake_media(100));
  // The name no longer holds what was written: nothing is taken from it.
  EXPECT_EQ(task->state(), ts_stopped);
  EXPECT_TRUE(contains_prefix(task_events(task), "Output file (" + working + ") was replaced"));
}

// What a failed run wrote stays while the task shows the failure, and goes
// when the task is reset, converted again, deleted, or the disk is full;
// what a run the user stopped wrote goes when it ends.
TEST_F(ConversionRun, AFailedRunsOutputGoesWhenItIsOfNoMoreUse) {
  const std::string cut = "ffmpeg:*\t" + progress_line(30) + "\tmedia:30";
  struct Case {
    const char* name;
    std::string rule;
    bool kept;  // after the failure
    std::function<void(const Pconversion_task&)> then;
    bool stopped = false;  // by the user, once FFmpeg has written
  };
  const Case cases[] = {
      {"reset", cut, true, [](const Pconversion_task& t) { EXPECT_TRUE(t->reset_convert().ok()); }},
      {"converted again", cut, true,
       [&](const Pconversion_task& t) {
         engine_.rules({"ffmpeg:*\t" + progress_line(100) + "\tmedia:100"});
         EXPECT_TRUE(t->reset_convert().ok());
         EXPECT_TRUE(t->start_convert().ok());
         EXPECT_TRUE(reaches(t, {ts_converted, ts_stopped}));
         EXPECT_EQ(files_named(out_, "conv_" + t->hash()), std::vector<std::string>{t->working_output_path()});
       }},
      {"deleted", cut, true, [&](const Pconversion_task& t) { repo_->Delete(t, true); }},
      {"a full disk",
       "ffmpeg:*\t" + progress_line(60) +
           "\tmedia:60\tout:[matroska @ 0x55d0] [error] Error writing trailer: No space left on device\\n\texit:1",
       false, nullptr},
      {"a file too large",
       "ffmpeg:*\t" + progress_line(99) + "\tmedia:99\tout:[error] av_interleaved_write_frame(): File too large\\n\texit:1",
       false, nullptr},
      {"stopped by the user", "ffmpeg:*\tmedia:10\t" + progress_line(10) + "\tsleep:20000", false, nullptr, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.rules({c.rule});
    const auto task = ready_task({video_info(0), audio_info(1)}, 100, "failed" + std::to_string(i++));
    ASSERT_TRUE(task->start_convert().ok());
    if (c.stopped) {
      ASSERT_TRUE(zuv::testing::eventually([&] { return task->progress().have_frame; }));
      ASSERT_TRUE(std::filesystem::exists(task->working_output_path()));
      ASSERT_TRUE(task->stop_convert().ok());
    }
    ASSERT_TRUE(reaches(task, {ts_stopped}));
    const std::string failed = task->working_output_path();
    EXPECT_EQ(std::filesystem::exists(failed), c.kept);
    EXPECT_EQ(files_named(out_, "conv_" + task->hash()).empty(), !c.kept);
    if (!c.then) continue;
    c.then(task);
    EXPECT_FALSE(std::filesystem::exists(failed));
  }
}

// A target folder removed while FFmpeg writes in it (FFmpeg writes on
// through its descriptor, and says nothing): the reason says the folder is
// gone, and names no file (the target was never written); the details name
// the file that went.
TEST_F(ConversionRun, ATargetFolderRemovedWhileConvertingIsSaid) {
  play({"media:10", progress_line(10), "sleep:1000", progress_line(100), "media:100"});
  const auto task = ready_task({video_info(0), audio_info(1)}, 100, "long");
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(zuv::testing::eventually([&] { return task->progress().have_frame; }));
  const std::string working = task->working_output_path();
  ASSERT_TRUE(std::filesystem::exists(working));
  std::filesystem::remove_all(out_);
  ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
  EXPECT_EQ(task->state(), ts_stopped);
  EXPECT_EQ(task->error(), "Conversion stopped: the target folder \"" + out_ +
                               "\" no longer exists, and what was converted went with it");
  EXPECT_EQ(task->status().failure.details, "The output was written as \"" + working + "\"");
}

// Before FFmpeg writes, a source larger than the largest file the target
// folder's file system holds is said: FAT holds no file of 4 GiB or more,
// also mounted by fusefat through FUSE.
TEST_F(ConversionRun, ASourceLargerThanTheTargetHoldsIsSaidBeforeTheRun) {
  zuv::testing::TFuseFolder stick(tmp_ / "back", tmp_ / "stick", "fusefat");
  if (!stick.mounted()) GTEST_SKIP() << stick.why();
  play({progress_line(100), "media:100"});
  struct Case {
    const char* title;
    std::string folder;
    int64_t source_size;  // sparse: nothing is written
    bool said;
  };
  const Case cases[] = {
      {"larger", stick.path(), int64_t{4} << 30, true},
      {"largest", stick.path(), (int64_t{4} << 30) - 1, false},
      {"no limit", out_, int64_t{4} << 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    set("target_folder", c.folder);
    const auto task = ready_task({video_info(0), audio_info(1)}, 100, c.title);
    std::filesystem::resize_file(task->source().medias.front(), static_cast<uintmax_t>(c.source_size));
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(reaches(task, {ts_converted, ts_stopped}));
    const auto events = task_events(task);
    const std::string warning = zuv::format(
        "The file system of the folder \"%s\" holds no file larger than 4294967295 bytes, and the source \"%s.mkv\" "
        "has %s bytes: the converted file may not fit",
        task->convert_settings().final_folder, std::string(c.title), std::to_string(c.source_size));
    EXPECT_EQ(contains(events, warning), c.said) << ::testing::PrintToString(events);
    EXPECT_EQ(task->state(), ts_converted);
  }
}

// A task restored while an FFmpeg of the earlier session still writes its
// output waits for that FFmpeg to end before it converts again.
TEST_F(ConversionRun, ARestoredTaskWaitsForTheEarlierFFmpeg) {
  set("convert_max", int64_t{8});
  engine_.rules({"ffmpeg:*\tmedia:10\thold\t" + progress_line(10) + "\tsleep:30000"});
  const auto earlier = ready_task({video_info(0), audio_info(1)});
  ASSERT_TRUE(earlier->start_convert().ok());
  ASSERT_TRUE(zuv::testing::eventually([&] { return earlier->progress().have_frame; }));
  struct stat written {};
  ASSERT_EQ(::stat(earlier->working_output_path().c_str(), &written), 0);

  const auto restored = conversion_task_from_cache(repo_, earlier->meta_path());
  ASSERT_EQ(restored->state(), ts_ready);
  engine_.rules({"ffmpeg:*\t" + progress_line(100) + "\tmedia:100"});
  ASSERT_TRUE(restored->start_convert().ok());
  const auto own = std::dynamic_pointer_cast<zuv::IRunJobAuthorization>(restored);
  ASSERT_TRUE(zuv::testing::eventually([&] {
    std::shared_ptr<zuv::IRunJobAuthorization> auth;
    return restored->waiting_authorization(auth) && auth == own;
  }));
  EXPECT_EQ(own->wait_description(), "Waiting for the FFmpeg of an earlier session to end ...");
  // What would have to change for it to start still holds: the earlier
  // FFmpeg, the only one, runs and has the file it wrote open.
  const std::vector<pid_t> ffmpegs = zuv::testing::child_processes("ffmpeg");
  EXPECT_EQ(ffmpegs.size(), 1u);
  EXPECT_TRUE(zuv::platform::file_held_open(written.st_dev, written.st_ino));
  EXPECT_EQ(restored->state(), ts_convert_queued);

  ASSERT_TRUE(earlier->stop_convert().ok());
  ASSERT_TRUE(reaches(restored, {ts_converted, ts_stopped}));
  EXPECT_EQ(restored->state(), ts_converted) << task_events(restored).back();
  zuv::drop_result(restored->stop_convert(), "a converted task has nothing to stop");
}

// The conversion a killed program ran: its FFmpeg ends with it. The child
// runs DISABLED_ConvertsUntilKilled of this program.
TEST_F(ConversionRun, FFmpegEndsWithTheProgram) {
  const std::string note = tmp_ / "child_folder";
  std::vector<std::string> argv = {"/proc/self/exe", "--gtest_filter=ConversionRun.DISABLED_ConvertsUntilKilled",
                                   "--gtest_also_run_disabled_tests"};
  ::setenv("PELLORA_CHILD_NOTE", note.c_str(), 1);
  zuv::testing::TChild child = zuv::testing::TChild::program("/proc/self/exe", argv);
  ::unsetenv("PELLORA_CHILD_NOTE");
  std::vector<pid_t> ffmpegs;
  ASSERT_TRUE(zuv::testing::eventually(
      [&] {
        ffmpegs = children_named(child.pid(), "ffmpeg");
        return !ffmpegs.empty();
      },
      std::chrono::seconds(30)));
  ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  child.wait();
  EXPECT_TRUE(zuv::testing::eventually([&] { return process_gone(ffmpegs.front()); }));
  if (!process_gone(ffmpegs.front())) ::kill(ffmpegs.front(), SIGKILL);
  std::error_code ec;
  std::filesystem::remove_all(bytes_of(note), ec);
}

TEST_F(ConversionRun, DISABLED_ConvertsUntilKilled) {
  const char* note = std::getenv("PELLORA_CHILD_NOTE");
  if (!note) GTEST_SKIP() << "run by FFmpegEndsWithTheProgram";
  std::ofstream(note) << tmp_.path();
  engine_.rules({"ffmpeg:*\t" + progress_line(10) + "\tsleep:30000"});
  const auto task = ready_task({video_info(0), audio_info(1)});
  ASSERT_TRUE(task->start_convert().ok());
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

// A run keeps a bounded part of FFmpeg's lines, however many it writes: the
// latest lines, the latest errors and the newest fatal line, which is what
// the outcome reads, with the count of the others; its log group shows the
// first lines, then errors, then the latest lines, and says how many it
// leaves out.
TEST_F(ConversionRun, ALongRunKeepsABoundedPartOfItsLogLines) {
  engine_.rules({"ffmpeg:*\treport:FFmpeg's own report\\n\tout:[h264 @ 0x1] [fatal] the first fatal\\n\t"
                 "repeat:5000:[h264 @ 0x1] [error] error {i}\\n\t"
                 "repeat:20000:[h264 @ 0x1] [warning] frame {i} is late\\n\t" +
                 progress_line(100) + "\tmedia:100"});
  const auto task = ready_task({video_info(0), audio_info(1)});
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
  // The fatal line decides, however many errors came after it.
  EXPECT_EQ(task->state(), ts_stopped);
  EXPECT_NE(task->error().find("the first fatal"), std::string::npos) << task->error();
  Tffmpeg_log fatal, worst;
  ASSERT_TRUE(task->get_fatal_convert_error(fatal, false));
  EXPECT_EQ(fatal.message, "the first fatal");
  ASSERT_TRUE(task->get_fatal_convert_error(worst, true));
  EXPECT_EQ(worst.message, "error 5000");

  const auto logs = task->convert_logs();
  EXPECT_LE(logs.size(), 400u);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().message, "frame 20000 is late");
  EXPECT_EQ(task->convert_logs_left_out() + static_cast<int64_t>(logs.size()), 25001);
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const Tffmpeg_log& l) { return l.message == "error 4999"; }));
  // In the order they came.
  const auto at = [&](const std::string& message) {
    return std::find_if(logs.begin(), logs.end(), [&](const Tffmpeg_log& l) { return l.message == message; });
  };
  EXPECT_LT(at("error 4999"), at("frame 20000 is late"));

  const auto group = ffmpeg_log(task);
  ASSERT_NE(group, nullptr);
  const auto children = group->Getchild_list();
  EXPECT_LE(children.size(), 700u);
  ASSERT_FALSE(children.empty());
  EXPECT_EQ(children.front()->Gettext(), "[h264 @ 0x1] [fatal] the first fatal");
  EXPECT_EQ(children.back()->Gettext(), "[h264 @ 0x1] [warning] frame 20000 is late");
  const bool told = std::any_of(children.begin(), children.end(), [](const zuv::ILogEventPtr& e) {
    return e->Gettext().find("FFmpeg log lines are left out") != std::string::npos;
  });
  EXPECT_TRUE(told);
}

TEST_F(ConversionRun, LogLinesAreCountedStoredAndLogged) {
  engine_.rules({"ffmpeg:*\treport:FFmpeg's own report\\n\t"
                 "out:[libx265 @ 0x55d0c8a4bd40] [warning] frame rate guessed\\n\t"
                 "out:[notice] just saying\\n\tout:not a log line\\n\t" +
                 progress_line(100) + "\tmedia:100"});
  const auto task = ready_task({video_info(0), audio_info(1)});
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
  EXPECT_EQ(task->state(), ts_converted);

  const auto logs = task->convert_logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].codec_context, "libx265");
  EXPECT_EQ(logs[0].codec_address, "55d0c8a4bd40");
  EXPECT_EQ(logs[0].severity, "warning");
  EXPECT_EQ(logs[0].message, "frame rate guessed");
  EXPECT_EQ(logs[0].level, 24);
  EXPECT_EQ(logs[1].severity, "notice");
  EXPECT_EQ(logs[1].level, 56);
  Tffmpeg_log worst;
  EXPECT_FALSE(task->get_fatal_convert_error(worst, true));

  const auto group = ffmpeg_log(task);
  ASSERT_NE(group, nullptr);
  const auto children = group->Getchild_list();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]->Getlog_type(), Tlog_kind::LK_WARNING);
  EXPECT_EQ(children[0]->Gettext(), "[libx265 @ 0x55d0c8a4bd40] [warning] frame rate guessed");

  const auto events = task_events(task);
  EXPECT_TRUE(contains(events, "During conversion 1 warning(s), 0 error(s), 0 fatal error(s) occured"));
  EXPECT_TRUE(contains(events, "Open file \"" + task->report_path() + "\" with a text editor for extensive details"));
  const auto progress = task->progress();
  EXPECT_EQ(progress.frame, 2500);
  EXPECT_DOUBLE_EQ(progress.percent, 100);
}

// FFmpeg names the files it reads and writes by the descriptors it was
// handed; the task's log names them as the user knows them: the source, and
// the target for the output.
TEST_F(ConversionRun, FFmpegsOwnLinesNameTheFilesAsTheUserKnowsThem) {
  engine_.rules({"ffmpeg:*\tout:[info] Input #0, matroska,webm, from '{input}':\\n\t"
                 "out:[info] Output #0, matroska, to '{output}':\\n\t"
                 "out:[error] {input}: Invalid data found when processing input\\n\t" +
                 progress_line(100) + "\tmedia:100"});
  const auto task = ready_task({video_info(0), audio_info(1)});
  const std::string source = media_source_first_file(task->source());
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
  const auto group = ffmpeg_log(task);
  ASSERT_NE(group, nullptr);
  std::vector<std::string> lines;
  for (const auto& child : group->Getchild_list()) lines.push_back(child->Gettext());
  const std::vector<std::string> expected = {
      "[info] Input #0, matroska,webm, from '" + source + "':",
      "[info] Output #0, matroska, to '" + task->final_path() + "':",
      "[error] " + source + ": Invalid data found when processing input",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(ConversionRun, StartsOnlyFromReadyOrConvertedAndTellsTheClient) {
  engine_.rules({"ffmpeg:*\t" + progress_line(100) + "\tmedia:100"});
  const auto task = ready_task({video_info(0), audio_info(1)});
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_converted}));
  // One notice per change (each reads the state when it comes); the last one
  // may still be on its way when the task is seen converted.
  EXPECT_TRUE(zuv::testing::eventually([&] { return owner_->client_->states_of(task).size() >= 3u; }));
  const auto states = owner_->client_->states_of(task);
  EXPECT_EQ(states.size(), 3u);
  EXPECT_EQ(states.back(), ts_converted);
  // Converted again from converted; a finished conversion starts no second one.
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_converted}));
  EXPECT_TRUE(task->reset_convert().ok());

  repo_->Setblock_convert_queue(true);
  ASSERT_TRUE(task->start_convert().ok());
  EXPECT_TRUE(task->start_convert().ok());  // queued already
  EXPECT_EQ(repo_->convert_queue()->queued_count(), 1);
  EXPECT_TRUE(task->stop_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_stopped}));
  EXPECT_FALSE(task->start_convert().ok());
}

TEST_F(ConversionRun, AUserStopIsOneWhereverTheJobIs) {
  struct Case {
    const char* name;
    bool blocked;  // the load holds the job in the queue
    int64_t convert_max;
  };
  const Case cases[] = {{"queued behind the load", true, 8},
                        {"running", false, 8},
                        {"the only one allowed, running", false, 1}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.rules({"ffmpeg:*\t" + progress_line(10) + "\tsleep:20000"});
    set("convert_max", c.convert_max);
    repo_->Setblock_convert_queue(c.blocked);
    const auto task = ready_task({video_info(0), audio_info(1)}, 100, "stop" + std::to_string(i++));
    ASSERT_TRUE(task->start_convert().ok());
    if (c.blocked) {
      ASSERT_TRUE(zuv::testing::eventually([&] {
        std::shared_ptr<zuv::IRunJobAuthorization> auth;
        return task->waiting_authorization(auth) && auth == std::dynamic_pointer_cast<zuv::IRunJobAuthorization>(repo_);
      }));
    } else {
      ASSERT_TRUE(zuv::testing::eventually([&] { return task->progress().have_frame; }));
    }
    ASSERT_TRUE(task->stop_convert().ok());
    ASSERT_TRUE(reaches(task, {ts_stopped}));
    EXPECT_EQ(task_events(task).back(), "Conversion stopped per user request");
    EXPECT_EQ(task->stop_reason(), EconversionStopReason::stop_reason_user_request);
    // The stop was asked for: no step failed.
    EXPECT_EQ(task->status().failure, TTaskFailure{});
    EXPECT_EQ(task->error(), "");
  }
}

TEST_F(ConversionRun, AJobRefusedWithoutAUserStopIsAnUnmetCondition) {
  repo_->engine()->Setprepare_state(EFFmpegPrepareState::ffprepare_failed);
  const auto task = ready_task({video_info(0), audio_info(1)});
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_stopped}));
  EXPECT_EQ(task_events(task).back(), "Conversion stopped due to unmet condition");
  EXPECT_EQ(task->stop_reason(), EconversionStopReason::stop_reason_unrecoverable_error);
}

TEST_F(ConversionRun, ACommandLineThatCannotBeBuiltStartsNoProcess) {
  engine_.rules({"ffmpeg:*\toutput:1"});  // would leave a file behind
  set("encoders_hevc", std::vector<zuv::TSettingIdNumber>{{"libx265", 0, false}});
  // The task's own authorisation refuses such a run before it starts: let
  // the encoder be usable then, and gone when the command line is built.
  const auto task = ready_task({video_info(0), audio_info(1)});
  set("encoders_hevc", std::vector<zuv::TSettingIdNumber>{{"libx265", 0, true}});
  repo_->Setblock_convert_queue(true);
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(zuv::testing::eventually([&] {
    std::shared_ptr<zuv::IRunJobAuthorization> auth;
    return task->waiting_authorization(auth);
  }));
  std::dynamic_pointer_cast<zuv::IRunJobAuthorization>(task)->auth_state();  // granted for this run
  set("encoders_hevc", std::vector<zuv::TSettingIdNumber>{{"libx265", 0, false}});
  repo_->Setblock_convert_queue(false);
  ASSERT_TRUE(reaches(task, {ts_stopped}));
  const auto events = task_events(task);
  // One failure, told in one wording: the task's reason.
  EXPECT_EQ(events.back(), "Conversion not started: No working video encoder available");
  EXPECT_EQ(task->error(), events.back());
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.find("No working") != std::string::npos; }),
            1);
  EXPECT_FALSE(zuv::TPath::FileExists(task->working_output_path()));
  EXPECT_EQ(repo_->convert_queue()->running_count(), 0);
}

TEST_F(ConversionRun, AudioOnlySourcesHaveNoPreviewOutput) {
  // The fake refuses a preview output, as FFmpeg does for a source without
  // video ("Output file #1 does not contain any stream").
  set("convert_profile", econvert_profiles::mp3_audio);
  engine_.rules({"ffmpeg: image2pipe \tout:[error] Output file #1 does not contain any stream\\n\texit:1",
                 "ffmpeg:*\tout:[info] size=      99kB time=00:01:40.00 bitrate= 161.7kbits/s speed= 129x\\r\t"
                 "media:100"});
  const auto task = ready_task({audio_info(0)});
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
  EXPECT_EQ(task->state(), ts_converted) << task_events(task).back();
  EXPECT_DOUBLE_EQ(task->progress().percent, 100);
}

// A source name that a shell or an option parser would take apart never
// reaches FFmpeg, which reads the file through the descriptor it is handed,
// and converts; nothing in it runs.
TEST_F(ConversionRun, SourcesWithAwkwardNamesConvert) {
  const std::string title = "-y $(touch pwned); 'it''s' `touch pwned` \"x\" |& *";
  const auto task = ready_task({video_info(0), audio_info(1)}, 100, title);
  engine_.rules({"ffmpeg: -i /dev/fd/\t" + progress_line(100) + "\tmedia:100\texit:0", "ffmpeg:*\texit:3"});
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
  EXPECT_EQ(task->state(), ts_converted) << task_events(task).back();
  EXPECT_FALSE(zuv::TPath::FileExists(tmp_ / "pwned"));
  EXPECT_FALSE(zuv::TPath::FileExists("pwned"));
}

// A task restored at a later start converts its source only while the file
// at its path is the one that was added, as its records say: replaced (by a
// link to another file, say) or written since, its conversion does not
// start, and says why.
TEST_F(ConversionRun, ARestoredTaskConvertsOnlyTheFileItWasAddedWith) {
  engine_.rules({"ffmpeg:*\t" + progress_line(100) + "\tmedia:100\texit:0"});
  const std::string other = tmp_ / "other.mkv";
  std::ofstream(other) << "another file";
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
    const char* reason;  // after the path; none: it converts
  };
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, nullptr},
      {"replaced by a link",
       [&](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_symlink(other, path);
       },
       " was replaced since it was added: add it again"},
      {"written since", [](const std::string& path) { std::ofstream(path, std::ios::app) << " and more"; },
       " was changed since it was added: add it again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = tmp_ / c.what;
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/movie.mkv";
    std::ofstream(path) << "source";
    // The record of the task as the first start left it: the probe result,
    // with the file's identity when it was added.
    const TMedia_source source = file_source({path}, "movie");
    tffmpeg_source_info info;
    info.have_infos = true;
    info.source = source;
    info.source_hash = media_source_hash(source);
    info.streams = {video_info(0), audio_info(1)};
    info.format.duration = 100;
    info.format.format_name = "matroska,webm";
    json object = json::object();
    info.SaveToJson(object);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    object["source_files"] = json::array(
        {json{{"device", static_cast<int64_t>(st.st_dev)},
              {"inode", static_cast<int64_t>(st.st_ino)},
              {"size", static_cast<int64_t>(st.st_size)},
              {"mtime_ns", static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec}}});
    const std::string meta = work_ + "/meta_" + info.source_hash + ".json";
    std::ofstream(meta) << object.dump();
    c.change(path);
    const auto task = conversion_task_from_cache(repo_, meta);
    ASSERT_EQ(task->state(), ts_ready);
    ASSERT_TRUE(repo_->engine()->task_factory()->add_task(task));
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
    if (!c.reason) {
      EXPECT_EQ(task->state(), ts_converted) << task->error();
      continue;
    }
    EXPECT_EQ(task->state(), ts_stopped);
    EXPECT_EQ(task->error(), "Conversion not started: " + path + c.reason);
  }
}

}  // namespace
}  // namespace pellora
