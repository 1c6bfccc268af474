// What the tests of conversion runs and finalisation share: a repository
// whose ffmpeg is the fake engine (tests/tools/fake_ffmpeg.cpp, its rules
// per test), tasks restored ready from a probe result the test writes, and
// a notification service that keeps what is pushed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conversion_test_support.h"
#include "core/notifications/notif_interfaces.h"
#include "support/fake_engine.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"

namespace pellora::testing {

inline Tffmpeg_stream_info video_info(int32_t index, int32_t width = 320, int32_t height = 240) {
  Tffmpeg_stream_info s;
  s.index = index;
  s.codec_type = "video";
  s.codec_name = "h264";
  s.width = width;
  s.height = height;
  s.r_frame_rate = "25/1";
  s.avg_frame_rate = "25/1";
  s.display_aspect_ratio = "4:3";
  return s;
}

inline Tffmpeg_stream_info audio_info(int32_t index, int32_t channels = 2) {
  Tffmpeg_stream_info s;
  s.index = index;
  s.codec_type = "audio";
  s.codec_name = "aac";
  s.sample_rate = 48000;
  s.channels = channels;
  s.channel_layout = channels == 2 ? "stereo" : "5.1";
  s.bit_rate = 128000;
  return s;
}

// The settings and the engine of the tests that convert on the fake
// engine: outputs in "out" of the test folder, the hevc profile, its
// encoders working, and a notification service that keeps what is pushed.
class FakeEngineTest : public ConversionTest {
protected:
  void SetUp() override {
    ConversionTest::SetUp();
    out_ = tmp_ / "out";
    std::filesystem::create_directory(out_);
    set("working_folder", work_);
    set("target_folder", out_);
    set("convert_profile", econvert_profiles::hevc_normal);
    for (const char* name : {"libx265", "libx264", "aac", "ac3", "libmp3lame"}) make_working(name);
    ASSERT_TRUE(set_engine_folder(engine_.path(), true));
    if (keep_notifications_) saved_service_ = zuv::set_notification_service(notifications_);
  }
  void TearDown() override {
    if (keep_notifications_) zuv::set_notification_service(saved_service_);
    ConversionTest::TearDown();
  }

  // A repository's clock for the start spacing: every reading lies 10 s
  // after the last, so conversions never wait for each other.
  static std::function<zuv::THRTimeStamp()> unspaced_clock() {
    return [ticks = std::make_shared<std::atomic<int32_t>>(0)] {
      return zuv::THRTimeStamp::Now().AddSeconds(10.0 * (*ticks)++);
    };
  }

  zuv::testing::TFakeEngine engine_;
  std::string out_;
  // A service without a timer in place of the process's: what is pushed
  // stays queued. Cleared before SetUp, the process's own service serves.
  bool keep_notifications_ = true;
  zuv::InotificationServicePtr notifications_ = zuv::new_notification_service();
  std::shared_ptr<zuv::InotificationService> saved_service_;
};

class ConversionRunTest : public FakeEngineTest {
protected:
  void SetUp() override {
    FakeEngineTest::SetUp();
    if (HasFatalFailure()) return;
    repo_ = new_conversion_repo(store_, unspaced_clock());
    repo_->register_client(owner_->client_);
    repo_->engine()->Setprepare_state(EFFmpegPrepareState::ffprepare_ok);
  }
  void TearDown() override {
    if (repo_) {
      for (const auto& task : repo_->tasks())
        zuv::drop_result(task->stop_convert(), "a task that runs no conversion has nothing to stop");
      zuv::testing::eventually([&] { return repo_->nb_converting() == 0; });
      repo_->register_client(nullptr);
      repo_->clear();
      repo_.reset();
    }
    FakeEngineTest::TearDown();
  }

  // A task of a source file "<title>.mkv" in the test folder (or in its
  // sub-folder `folder`), restored ready from a probe result of these
  // streams and duration.
  Pconversion_task ready_task(const std::vector<Tffmpeg_stream_info>& streams, double duration = 100,
                              const std::string& title = "movie", const std::string& folder = "") {
    const std::string dir = folder.empty() ? tmp_.path() : tmp_ / folder;
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + title + ".mkv";
    std::ofstream(path) << "source";
    return ready_task_of(file_source({path}, title), streams, duration);
  }

  // A task of this source, restored ready from a probe result of these
  // streams and duration (read as Matroska), which `edit` may change.
  Pconversion_task ready_task_of(const TMedia_source& source, const std::vector<Tffmpeg_stream_info>& streams,
                                 double duration, const std::function<void(tffmpeg_source_info&)>& edit = {}) {
    tffmpeg_source_info info;
    info.have_infos = true;
    info.source = source;
    info.source_hash = media_source_hash(source);
    info.streams = streams;
    info.format.duration = duration;
    info.format.format_name = "matroska,webm";
    if (edit) edit(info);
    json object = json::object();
    info.SaveToJson(object);
    const std::string meta = work_ + "/meta_" + info.source_hash + ".json";
    std::ofstream(meta) << object.dump();
    auto task = conversion_task_from_cache(repo_, meta);
    EXPECT_EQ(task->state(), ts_ready);
    EXPECT_TRUE(repo_->engine()->task_factory()->add_task(task));
    return task;
  }

  // Waits for one of the states.
  static bool reaches(const Pconversion_task& task, std::vector<ETaskState> states,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return zuv::testing::eventually(
        [&] { return std::find(states.begin(), states.end(), task->state()) != states.end(); }, timeout);
  }

  std::vector<std::string> task_events(const Pconversion_task& task) {
    return event_texts(std::dynamic_pointer_cast<zuv::IObjectWithLog>(task)->Getlog_group());
  }

  // The bytes of the fake engine's "media:S" output with these streams (a
  // video and an audio stream of the hevc profile by default).
  static std::string fake_media(int seconds, const std::string& streams = "video:hevc,audio:aac") {
    return "FAKEMEDIA " + std::to_string(seconds) + " " + streams + "\n" + std::string(4096, 'm') + "\nEND\n";
  }

  std::shared_ptr<Iffmpeg_conversion_repo> repo_;
};

}  // namespace pellora::testing
