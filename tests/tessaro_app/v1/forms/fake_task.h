// A conversion task for widget tests: it answers what the test sets (state,
// stop reason, settings, probe result, progress, pictures, paths, waiting
// authorisation) and records what the list row asked of it.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "core/process/os_runapp_queue.h"
#include "tessaro_app/v1/conversion_test_support.h"

namespace pellora::testing {

// PNG bytes of a small picture of one colour.
inline std::vector<uint8_t> png_picture(QColor colour, int width = 32, int height = 24) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// An authorisation that answers a fixed state and reason.
class TFakeAuthorization : public zuv::IRunJobAuthorization {
public:
  TFakeAuthorization(zuv::ERunJobAuthorizationState state, std::string reason)
      : Fstate(state), Freason(std::move(reason)) {}
  zuv::ERunJobAuthorizationState auth_state() override { return Fstate; }
  bool auth_query() override { return Fstate == zuv::ERunJobAuthorizationState::rjas_allow; }
  std::string wait_description() override { return Freason; }
  bool allowed() override { return auth_query(); }
  bool show_wait_style() override { return true; }

  zuv::ERunJobAuthorizationState Fstate;
  std::string Freason;
};

class TFakeTask : public TStubTask {
public:
  TFakeTask() : TStubTask("fake", ts_ready) {}

  // The task's status: its state, stop reason and failure (the reason
  // Ferror, of the step Fstep) as the test sets them.
  TTaskStatus status() override {
    TTaskFailure failure;
    if (!Ferror.empty()) failure = {Fstep, Ferror, {}};
    return {state_, Fstop_reason, failure, 0, {Fnote, {}}};
  }
  TMedia_source source() override { return Fsource; }
  tffmpeg_source_info source_info() override { return Fsource_info; }
  TFFconv_settings convert_settings() override { return Fsettings; }
  void Setconvert_settings(const TFFconv_settings& settings) override { Fsettings = settings; }
  std::string final_name() override { return Fsettings.final_name; }
  zuv::TResult Setfinal_name(const std::string& name) override {
    Fnames_asked.push_back(name);
    if (!Faccept_names) return zuv::TResult::failure(Frefusal);
    Fsettings.final_name = name;
    return zuv::TResult::success();
  }
  Tffmpeg_conversion_progress progress() override { return Fprogress; }
  bool apply_profile_defaults(TFFconv_settings& settings, bool, bool) override {
    ++Fprofile_defaults;
    settings.final_ext = settings.file_extension();
    return true;
  }
  zuv::TResult store_settings(const TFFconv_settings& settings, bool save) override {
    Fstored.push_back(settings);
    Fstored_saved.push_back(save);
    if (!Faccept_settings) return zuv::TResult::failure(Frefusal);
    Fsettings = settings;
    return zuv::TResult::success();
  }
  zuv::TResult start_convert() override {
    ++Fstarts;
    return zuv::TResult::success();
  }
  zuv::TResult reset_convert() override {
    ++Fresets;
    return Freset_answer ? zuv::TResult::success() : zuv::TResult::failure(Frefusal);
  }
  zuv::TResult start_finalize() override {
    ++Ffinalizes;
    return Ffinalize_answer ? zuv::TResult::success() : zuv::TResult::failure(Frefusal);
  }
  std::string working_output_path() override { return Fworking_output; }
  std::string report_path() override { return Freport; }
  std::string final_path() override { return Ffinal_path; }
  bool waiting_authorization(std::shared_ptr<zuv::IRunJobAuthorization>& auth) override {
    auth = Fauth;
    return auth != nullptr;
  }
  bool get_video_resolution(int32_t& width, int32_t& height) override {
    if (!Fhas_video) return false;
    width = 1920;
    height = 1080;
    return true;
  }
  bool picture_to_bitmap(std::vector<uint8_t>& png) override {
    png = Fpicture.empty() ? Fprobe_picture : Fpicture;
    return !png.empty();
  }
  // As the task does: the current picture when its index differs, nothing
  // more while converting, else the probe thumbnail.
  bool picture_to_bitmap_if_changed(std::vector<uint8_t>& png, int32_t& picture_index) override {
    Findices_asked.push_back(picture_index);
    if (!Fpicture.empty() && Fpicture_index != picture_index) {
      png = Fpicture;
      picture_index = Fpicture_index;
      ++Fpicture_copies;
      return true;
    }
    if (state() == ts_converting || Fprobe_picture.empty()) return false;
    png = Fprobe_picture;
    picture_index = -1;
    return true;
  }

  EconversionStopReason Fstop_reason = EconversionStopReason::stop_reason_not_stopped;
  std::string Ferror;  // why its failing step failed
  ETaskStep Fstep = ETaskStep::step_conversion;
  // What the task's last step found to tell, which is no failure.
  std::string Fnote;
  TMedia_source Fsource;
  tffmpeg_source_info Fsource_info;
  TFFconv_settings Fsettings;
  bool Faccept_names = true;
  // Why a command this task refuses (a name, a reset, a finalisation) did
  // nothing.
  std::string Frefusal = "refused by the fake task";
  bool Faccept_settings = true;  // store_settings refuses with Frefusal when false
  std::vector<std::string> Fnames_asked;
  Tffmpeg_conversion_progress Fprogress;
  int Fprofile_defaults = 0;
  std::vector<TFFconv_settings> Fstored;
  std::vector<bool> Fstored_saved;
  int Fstarts = 0;
  int Fresets = 0;
  bool Freset_answer = true;
  int Ffinalizes = 0;
  bool Ffinalize_answer = true;
  std::string Fworking_output;
  std::string Freport;
  std::string Ffinal_path;
  std::shared_ptr<zuv::IRunJobAuthorization> Fauth;
  bool Fhas_video = true;
  std::vector<uint8_t> Fpicture;
  int32_t Fpicture_index = -1;
  std::vector<uint8_t> Fprobe_picture;
  std::vector<int32_t> Findices_asked;
  int Fpicture_copies = 0;
};

// A probed task with a stream of each kind, for the windows that show one.
class TWindowTask : public TStubTask {
public:
  TWindowTask() : TStubTask("probed", ts_ready) {}
  std::string final_name() override { return "Holiday in the mountains"; }
  std::string final_path() override { return "/home/user/Videos/Holiday in the mountains.mkv"; }
  bool get_ffmpeg_format_info(Tffmpeg_format_info& info) override {
    info.filename = "/home/user/Videos/Holiday in the mountains.mp4";
    info.format_long_name = "QuickTime / MOV";
    info.duration = 3725.4;
    info.size = 123456789;
    info.bit_rate = 4500000;
    info.probe_score = 100;
    info.nb_streams = 2;
    return true;
  }
  bool get_ffmpeg_streams_info(std::vector<Tffmpeg_stream_info>& list) override {
    Tffmpeg_stream_info video;
    video.index = 0;
    video.codec_type = "video";
    video.codec_name = "h264";
    Tffmpeg_stream_info audio;
    audio.index = 1;
    audio.codec_type = "audio";
    audio.codec_long_name = "AAC (Advanced Audio Coding)";
    list = {video, audio};
    return true;
  }
};

}  // namespace pellora::testing
