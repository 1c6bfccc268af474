// A conversion run from its start to its outcome, with the fake ffmpeg
// playing FFmpeg's output, exit and output file.
#include <gtest/gtest.h>

#include "conversion_run_support.h"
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

class ConversionRun : public ConversionRunTest {};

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
      {"complete", {progress_line(50), progress_line(100), "output:4096", "exit:0"}, ts_converted,
       R::stop_reason_finished, "Conversion total time: "},
      {"half counts as done", {progress_line(50), "output:4096"}, ts_converted, R::stop_reason_finished,
       "Conversion total time: "},
      {"an error at 37 %",
       {progress_line(37), "out:[h264 @ 0x5581d0] [error] Invalid NAL unit size\\n", "output:4096"}, ts_stopped,
       R::stop_reason_unrecoverable_error, "Conversion stopped at 37.00% after error: Invalid NAL unit size"},
      {"37 % without a reason", {progress_line(37), "output:4096"}, ts_stopped, R::stop_reason_unrecoverable_error,
       "Conversion stopped at 37.00% after no obvious error"},
      {"a fatal line and no output", {"out:[fatal] Conversion failed!\\n"}, ts_stopped,
       R::stop_reason_unrecoverable_error, "Conversion failed due to fatal error: Conversion failed!"},
      {"no output at all", {progress_line(100)}, ts_stopped, R::stop_reason_unrecoverable_error,
       "Conversion stopped without apparent reason, and output file ("},
      {"a fatal line after an output", {progress_line(80), "out:[fatal] Broken pipe\\n", "output:4096"}, ts_stopped,
       R::stop_reason_unrecoverable_error, "Conversion stopped at 80.00%. Last fatal error: Broken pipe"},
      {"never started", {"out:[info] frame=    0 time=00:00:00.00\\n", "output:10"}, ts_stopped,
       R::stop_reason_unrecoverable_error, "Conversion hasn't started after no obvious error"},
      {"a full disk at 60 %",
       {progress_line(60), "out:[matroska @ 0x55d0] [error] Error writing trailer: No space left on device\\n",
        "output:4096", "exit:1"},
       ts_stopped, R::stop_reason_unrecoverable_error,
       "Conversion stopped at 60.00% after error: Error writing trailer: No space left on device"},
      {"exit 1 at 90 % with no error line", {progress_line(90), "output:4096", "exit:1"}, ts_stopped,
       R::stop_reason_unrecoverable_error, "Conversion stopped at 90.00% after no obvious error"},
      {"killed from outside", {progress_line(80), "output:4096", "signal:9"}, ts_stopped,
       R::stop_reason_unrecoverable_error, "Conversion stopped due to unrecoverable error"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rule = "ffmpeg:*";
    for (const auto& step : c.steps) rule += "\t" + step;
    engine_.rules({rule});
    const auto task = ready_task({video_info(0), audio_info(1)}, 100, "case" + std::to_string(i++));
    ASSERT_TRUE(task->start_convert());
    ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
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

TEST_F(ConversionRun, LogLinesAreCountedStoredAndLogged) {
  engine_.rules({"ffmpeg:*\treport:FFmpeg's own report\\n\t"
                 "out:[libx265 @ 0x55d0c8a4bd40] [warning] frame rate guessed\\n\t"
                 "out:[notice] just saying\\n\tout:not a log line\\n\t" +
                 progress_line(100) + "\toutput:4096"});
  const auto task = ready_task({video_info(0), audio_info(1)});
  ASSERT_TRUE(task->start_convert());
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

TEST_F(ConversionRun, StartsOnlyFromReadyOrConvertedAndTellsTheClient) {
  engine_.rules({"ffmpeg:*\t" + progress_line(100) + "\toutput:4096"});
  const auto task = ready_task({video_info(0), audio_info(1)});
  ASSERT_TRUE(task->start_convert());
  ASSERT_TRUE(reaches(task, {ts_converted}));
  // One notice per change (each reads the state when it comes); the last one
  // may still be on its way when the task is seen converted.
  EXPECT_TRUE(zuv::testing::eventually([&] { return owner_->client_->states_of(task).size() >= 3u; }));
  const auto states = owner_->client_->states_of(task);
  EXPECT_EQ(states.size(), 3u);
  EXPECT_EQ(states.back(), ts_converted);
  // Converted again from converted; a finished conversion starts no second one.
  ASSERT_TRUE(task->start_convert());
  ASSERT_TRUE(reaches(task, {ts_converted}));
  EXPECT_TRUE(task->reset_convert());

  repo_->Setblock_convert_queue(true);
  ASSERT_TRUE(task->start_convert());
  EXPECT_TRUE(task->start_convert());  // queued already
  EXPECT_EQ(repo_->convert_queue()->queued_count(), 1);
  EXPECT_TRUE(task->stop_convert());
  ASSERT_TRUE(reaches(task, {ts_stopped}));
  EXPECT_FALSE(task->start_convert());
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
    ASSERT_TRUE(task->start_convert());
    if (c.blocked) {
      ASSERT_TRUE(zuv::testing::eventually([&] {
        std::shared_ptr<zuv::IRunJobAuthorization> auth;
        return task->waiting_authorization(auth) && auth == std::dynamic_pointer_cast<zuv::IRunJobAuthorization>(repo_);
      }));
    } else {
      ASSERT_TRUE(zuv::testing::eventually([&] { return task->progress().have_frame; }));
    }
    ASSERT_TRUE(task->stop_convert());
    ASSERT_TRUE(reaches(task, {ts_stopped}));
    EXPECT_EQ(task_events(task).back(), "Conversion stopped per user request");
    EXPECT_EQ(task->stop_reason(), EconversionStopReason::stop_reason_user_request);
  }
}

TEST_F(ConversionRun, AJobRefusedWithoutAUserStopIsAnUnmetCondition) {
  repo_->engine()->Setprepare_state(EFFmpegPrepareState::ffprepare_failed);
  const auto task = ready_task({video_info(0), audio_info(1)});
  ASSERT_TRUE(task->start_convert());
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
  ASSERT_TRUE(task->start_convert());
  ASSERT_TRUE(zuv::testing::eventually([&] {
    std::shared_ptr<zuv::IRunJobAuthorization> auth;
    return task->waiting_authorization(auth);
  }));
  std::dynamic_pointer_cast<zuv::IRunJobAuthorization>(task)->auth_state();  // granted for this run
  set("encoders_hevc", std::vector<zuv::TSettingIdNumber>{{"libx265", 0, false}});
  repo_->Setblock_convert_queue(false);
  ASSERT_TRUE(reaches(task, {ts_stopped}));
  const auto events = task_events(task);
  EXPECT_EQ(events.back(), "Conversion not started: No working video encoder available");
  EXPECT_TRUE(contains(events, "No working codec found for the video format"));
  EXPECT_FALSE(zuv::TPath::FileExists(task->working_output_path()));
  EXPECT_EQ(repo_->convert_queue()->running_count(), 0);
}

TEST_F(ConversionRun, AudioOnlySourcesHaveNoPreviewOutput) {
  // The fake refuses a preview output, as FFmpeg does for a source without
  // video ("Output file #1 does not contain any stream").
  set("convert_profile", econvert_profiles::mp3_audio);
  engine_.rules({"ffmpeg: image2pipe \tout:[error] Output file #1 does not contain any stream\\n\texit:1",
                 "ffmpeg:*\tout:[info] size=      99kB time=00:01:40.00 bitrate= 161.7kbits/s speed= 129x\\r\t"
                 "output:4096"});
  const auto task = ready_task({audio_info(0)});
  ASSERT_TRUE(task->start_convert());
  ASSERT_TRUE(reaches(task, {ts_stopped, ts_converted}));
  EXPECT_EQ(task->state(), ts_converted) << task_events(task).back();
  EXPECT_DOUBLE_EQ(task->progress().percent, 100);
}

}  // namespace
}  // namespace pellora
