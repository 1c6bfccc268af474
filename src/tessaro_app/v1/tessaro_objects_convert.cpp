#include "tessaro_app/v1/tessaro_objects_convert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <utility>

#include "core/text/core_interfaces.h"
#include "core/text/format.h"
#include "core/log/log_objects.h"
#include "core/process/os_runapp.h"
#include "core/files/path_utils.h"
#include "core/platform/errors.h"
#include "core/files/png_demuxer.h"
#include "core/text/utils_regex.h"
#include "tessaro_app/v1/tessaro_objects_task_pictures.h"

namespace pellora {

using zuv::ILogEventPtr;
using zuv::ILogGroupPtr;
using zuv::Tlog_kind;

// ---------------------------------------------------------------------------
// FFmpeg's log lines

namespace {

struct TLevelName {
  const char* name;
  int32_t level;
  Tlog_kind kind;
};

constexpr TLevelName kLevels[] = {
    {"quiet", -8, Tlog_kind::LK_UNDEFINED}, {"panic", 0, Tlog_kind::LK_CRITICAL},
    {"fatal", 8, Tlog_kind::LK_CRITICAL},   {"error", 16, Tlog_kind::LK_ERROR},
    {"warning", 24, Tlog_kind::LK_WARNING}, {"info", 32, Tlog_kind::LK_INFO},
    {"verbose", 40, Tlog_kind::LK_VERBOSE}, {"debug", 48, Tlog_kind::LK_DEBUG},
    {"trace", 56, Tlog_kind::LK_VERYVERBOSE},
};

constexpr int32_t kUnknownLevel = 56;

// "[libx264 @ 0x55d0c8a4bd40] [warning] message": FFmpeg prints the address
// with its "0x", which is not part of the address kept.
const zuv::TPcreRegex& context_pattern() {
  static const zuv::TPcreRegex rx(R"((?s)\[([\w-]+)\s+@\s+(?:0x)?([0-9a-f]+)\]\s+\[(\w+)\]\s+(.*))");
  return rx;
}
// "[error] message".
const zuv::TPcreRegex& severity_pattern() {
  static const zuv::TPcreRegex rx(R"((?s)\[(\w+)\]\s(\s*.*))");
  return rx;
}

// `text` with every `from` replaced by `to`.
std::string named_as(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool tagged(const std::string& value) {
  return !value.empty() && value != "unknown" && value != "unspecified" && value != "reserved";
}

// Whether the BT.709 tags (and the scaler's BT.709 matrix) describe the
// source: it carries them, or carries no colour tags at all. Other sources
// (BT.601, HDR) keep the tags FFmpeg carries over from them.
bool bt709_source(const tffmpeg_source_info& info, int32_t stream_index) {
  for (const auto& stream : info.streams) {
    if (stream.index != stream_index) continue;
    for (const std::string* value : {&stream.color_space, &stream.color_primaries, &stream.color_transfer})
      if (tagged(*value) && *value != "bt709") return false;
    return true;
  }
  return true;
}

bool has_video(const tffmpeg_source_info& info) {
  return std::any_of(info.streams.begin(), info.streams.end(),
                     [](const Tffmpeg_stream_info& s) { return s.codec_type == "video"; });
}

const char* subtitle_codec_text(esubtitle_codec codec) {
  switch (codec) {
    case esubtitle_codec::copy: return "copy";
    case esubtitle_codec::ass: return "ssa";
    case esubtitle_codec::srt: return "srt";
    case esubtitle_codec::dvd: return "dvdsub";
    case esubtitle_codec::webvtt: return "webvtt";
    case esubtitle_codec::none:
    case esubtitle_codec::bd: break;
  }
  return nullptr;
}

// "HH:nn:ss" of a number of seconds.
std::string elapsed_text(double seconds) { return zuv::log_format_date_time("hh:nn:ss", seconds / 86400.0); }

// The output streams of each kind a command line of these settings asks for.
struct TStreamCounts {
  int32_t video = 0;
  int32_t audio = 0;
  int32_t subtitle = 0;
  int32_t total() const { return video + audio + subtitle; }
};

TStreamCounts requested_streams(const TFFconv_settings& s) {
  TStreamCounts c;
  c.video = std::any_of(s.out_videos.begin(), s.out_videos.end(), [](const auto& v) { return v.enabled; }) ? 1 : 0;
  for (const auto& a : s.out_audios)
    if (a.enabled) ++c.audio;
  for (const auto& t : s.out_stts)
    if (t.enabled && subtitle_codec_text(t.subtitle_codec)) ++c.subtitle;
  return c;
}

// Why a conversion of these settings cannot start; empty when it can.
std::string nothing_to_convert(const TFFconv_settings& s, const tffmpeg_source_info& info) {
  if (requested_streams(s).total() > 0) return {};
  const bool audio_source = std::any_of(info.streams.begin(), info.streams.end(),
                                        [](const Tffmpeg_stream_info& stream) { return stream.codec_type == "audio"; });
  if (s.profile == econvert_profiles::mp3_audio && !audio_source)
    return zuv::format("the profile \"%s\" needs an audio stream, and the source has none",
                       econvert_profiles_helper::ToString(s.profile));
  return "no stream of the source is to be converted";
}

std::string seconds_text(double seconds) { return zuv::format("%.2f s", seconds); }

// The last line of a tool's recorded output that holds anything.
std::string last_line(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string line = *it;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (!line.empty()) return line;
  }
  return {};
}

}  // namespace

bool TConversionOutput::LoadFromJson(const nlohmann::ordered_json& json) {
  *this = TConversionOutput{};
  if (!json.is_object()) return false;
  record_from_json(*this, json);
  return true;
}

void TConversionOutput::SaveToJson(nlohmann::ordered_json& json) const { record_to_json(*this, json); }

bool ffmpeg_log_level(const std::string& severity, int32_t& level, Tlog_kind& kind) {
  for (const TLevelName& l : kLevels) {
    if (severity == l.name) {
      level = l.level;
      kind = l.kind;
      return true;
    }
  }
  level = kUnknownLevel;
  kind = Tlog_kind::LK_UNDEFINED;
  return false;
}

bool parse_ffmpeg_log_line(std::string_view line, Tffmpeg_log& record, Tlog_kind& kind) {
  record = Tffmpeg_log{};
  kind = Tlog_kind::LK_UNDEFINED;
  std::vector<std::string> groups;
  if (context_pattern().match(line, groups)) {
    record.codec_context = std::move(groups[1]);
    record.codec_address = std::move(groups[2]);
    record.severity = std::move(groups[3]);
    record.message = std::move(groups[4]);
  } else if (severity_pattern().match(line, groups)) {
    record.severity = std::move(groups[1]);
    record.message = std::move(groups[2]);
  } else {
    return false;
  }
  ffmpeg_log_level(record.severity, record.level, kind);
  return true;
}

// ---------------------------------------------------------------------------
// The command line

bool build_convert_cmdline(const Pconversion_task& task, const std::string& preview_pipe,
                           std::vector<std::string>& args, std::vector<std::shared_ptr<IffmpegEncoder>>& encoders,
                           std::string& error) {
  args.clear();
  encoders.clear();
  const auto log = std::dynamic_pointer_cast<zuv::IObjectWithLog>(task);
  auto fail = [&](const std::string& text) {
    error = zuv::translate(text);
    args.clear();
    encoders.clear();
    return false;
  };
  const auto repo = task->repo();
  const std::string ffmpeg = repo ? repo->ffmpeg_path() : std::string();
  if (ffmpeg.empty()) {
    if (log) log->AddLog(Tlog_kind::LK_ERROR, "The FFmpeg executable is not available");
    return fail("No FFmpeg executable available");
  }
  const auto store = repo->settings_store();
  const TFFconv_settings s = task->convert_settings();
  const tffmpeg_source_info info = task->source_info();
  const std::vector<std::string> input = task->ffmpeg_input_args();
  if (input.empty()) return fail("No input arguments for the source");
  args = {ffmpeg, "-hide_banner", "-y", "-loglevel", "+level+info"};
  args.insert(args.end(), input.begin(), input.end());
  int32_t n = 0;
  auto record = [&](const std::shared_ptr<IffmpegEncoder>& encoder) {
    for (const auto& e : encoders)
      if (e->codec_name() == encoder->codec_name()) return;
    encoders.push_back(encoder);
  };

  for (const auto& v : s.out_videos) {
    if (!v.enabled) continue;
    std::shared_ptr<IffmpegEncoder> encoder;
    if (choose_encoder(video_codec_name(v.video_codec), encoder, store) != EChooseEncoder::ce_use) {
      if (log) log->AddLog(Tlog_kind::LK_ERROR, "No working codec found for the video format");
      return fail("No working video encoder available");
    }
    if (log) log->AddLog(Tlog_kind::LK_INFO, "Video codec: %s", encoder->long_name());
    record(encoder);
    if (!encoder->cmdline(n, v, args)) {
      if (log) log->AddLog(Tlog_kind::LK_ERROR, "Unable to build command line for video codec %s", encoder->long_name());
      return fail("Unable to build command line for video encoding");
    }
    const bool bt709 = bt709_source(info, v.source_stream);
    std::string filter;
    if (v.video_scaling) {
      filter = zuv::format(bt709 ? "scale=%d:-2:out_color_matrix=bt709" : "scale=%d:-2", v.video_width);
      if (log)
        log->AddLog(Tlog_kind::LK_INFO, bt709 ? "Video scaling: %dx%d, color bt709" : "Video scaling: %dx%d",
                    v.video_width, v.video_height);
    }
    if (v.video_framerate) {
      if (!filter.empty()) filter += ",";
      filter += zuv::format("fps=fps=%s", v.video_fps);
      if (log) log->AddLog(Tlog_kind::LK_INFO, "Video framerate: %s", v.video_fps);
    }
    if (!filter.empty()) args.insert(args.end(), {"-filter:v", filter});
    if (encoder->in_formats().rfind("nv12", 0) == 0) {
      args.insert(args.end(), {"-pix_fmt", "nv12"});
    } else {
      args.insert(args.end(), {"-pix_fmt", "yuv420p"});
      if (bt709) args.insert(args.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
    }
    args.insert(args.end(), {"-map", zuv::format("%d:%d", v.source_input, v.source_stream)});
    ++n;
    break;  // the first enabled video output only
  }

  for (const auto& a : s.out_audios) {
    if (!a.enabled) continue;
    std::shared_ptr<IffmpegEncoder> encoder;
    if (choose_encoder(audio_codec_name(a.audio_codec), encoder, store) != EChooseEncoder::ce_use) {
      if (log) log->AddLog(Tlog_kind::LK_ERROR, "No working codec found for the audio format");
      return fail("No working audio encoder available");
    }
    if (log) log->AddLog(Tlog_kind::LK_INFO, "Audio codec: %s", encoder->long_name());
    record(encoder);
    if (!encoder->cmdline(n, a, args)) {
      if (log) log->AddLog(Tlog_kind::LK_ERROR, "Unable to build command line for audio codec %s", encoder->long_name());
      return fail("Unable to build command line for audio encoding");
    }
    ++n;
  }

  for (const auto& t : s.out_stts) {
    const char* codec = subtitle_codec_text(t.subtitle_codec);
    if (!t.enabled || !codec) continue;
    args.insert(args.end(), {"-c:" + std::to_string(n), codec, "-map",
                             zuv::format("%d:%d", t.source_input, t.source_stream)});
    ++n;
  }

  if (s.profile == econvert_profiles::mp4_safe) args.insert(args.end(), {"-movflags", "+faststart"});
  args.push_back(task->working_output_path());
  if (!preview_pipe.empty())
    args.insert(args.end(), {"-filter:v", "scale=64:64:force_original_aspect_ratio=decrease,fps=fps=1", "-f",
                             "image2pipe", "-vcodec", "png", "unix:" + preview_pipe});
  error.clear();
  return true;
}

// ---------------------------------------------------------------------------
// The run

bool TConversionRun::start_convert() {
  const auto task = host_.self_task();
  const auto repo = task->repo();
  std::shared_ptr<zuv::IRunApp> app;
  std::string refused;
  {
    std::unique_lock lock(f_.lock);
    if (f_.state == ts_convert_queued) return true;
    if (f_.state != ts_ready && f_.state != ts_converted) return false;
    if (!repo || !repo->convert_queue()) return false;
    refused = nothing_to_convert(f_.settings, f_.source_info);
    if (!refused.empty()) {
      // Refused here: FFmpeg would only say that its output holds no stream.
      f_.state = ts_stopped;
      f_.stop_reason = EconversionStopReason::stop_reason_unrecoverable_error;
    } else {
      f_.state = ts_convert_queued;
      f_.stop_reason = EconversionStopReason::stop_reason_not_stopped;
      f_.convert_allowed = false;
      f_.job.reset();
      Fbuild_error.clear();
      Fcreated = false;
      app = zuv::create_run_app({}, "", "");
      Fapp = app;
    }
  }
  if (!refused.empty()) {
    host_.task_log().AddLog(Tlog_kind::LK_CRITICAL, "Conversion not started: %s", refused);
    host_.notify_changed();
    return false;
  }
  app->register_sink(task);
  app->Setrecord_stdout(false);
  app->Setrecord_stderr(false);
  app->Setline_split(true);
  app->Setstderr_to_stdout(true);
  app->add_environment("FFREPORT", ffreport_value(task->report_path()));
  app->Setmerge_env(true);
  app->Setend_with_program(true);
  zuv::TRunJobAuthorizations auths;
  if (auto gate = std::dynamic_pointer_cast<zuv::IRunJobAuthorization>(repo)) auths.push_back(gate);
  auths.push_back(std::dynamic_pointer_cast<zuv::IRunJobAuthorization>(task));
  const auto queue = repo->convert_queue();
  const auto job = queue->queue_job(app, task.get(), task->hash(), 0, auths, true);
  {
    std::unique_lock lock(f_.lock);
    // A job given up at once has told its end already.
    if (Fapp == app && (f_.state == ts_convert_queued || f_.state == ts_converting)) f_.job = job;
  }
  queue->Setenabled(true);
  host_.notify_changed();
  return true;
}

std::vector<Tffmpeg_log> TConversionRun::convert_logs() {
  std::shared_lock lock(f_.lock);
  return FFFmpegconvertLogs;
}

Tffmpeg_conversion_progress TConversionRun::progress() {
  std::shared_lock lock(f_.lock);
  return Fprogress;
}

bool TConversionRun::get_fatal_convert_error(Tffmpeg_log& log, bool include_errors) {
  const int32_t worst = include_errors ? 16 : 8;
  std::shared_lock lock(f_.lock);
  for (auto it = FFFmpegconvertLogs.rbegin(); it != FFFmpegconvertLogs.rend(); ++it) {
    if (it->level <= worst) {
      log = *it;
      return true;
    }
  }
  return false;
}

bool TConversionRun::is_run(const std::shared_ptr<zuv::IRunApp>& app) {
  std::shared_lock lock(f_.lock);
  return app && app == Fapp;
}

void TConversionRun::app_starting(const std::shared_ptr<zuv::IRunApp>& app) {
  const auto task = host_.self_task();
  tffmpeg_source_info info;
  {
    std::unique_lock lock(f_.lock);
    if (app != Fapp || f_.state != ts_convert_queued) return;
    info = f_.source_info;
    Fconvert_eta.Init(10000, 30);
    Foperation_start_time = zuv::THRTimeStamp::Now();
    Fprogress = Tffmpeg_conversion_progress{};
    FFFmpegconvertLogs.clear();
    std::fill(std::begin(FLogseverity_count), std::end(FLogseverity_count), 0);
    FConvert_log.reset();
  }

  // The preview: one small picture a second over a pipe. A source without
  // video would leave FFmpeg's second output without any stream.
  std::shared_ptr<zuv::INamedPipeServer> pipe;
  std::shared_ptr<zuv::IPngDemuxer> demuxer;
  if (has_video(info)) {
    pipe = zuv::create_named_pipe_server("cvt_" + task->hash(), 255, 4096);
    pipe->register_data_sink(std::dynamic_pointer_cast<zuv::INamedPipeDataSink>(task));
    pipe->Setbuffer_size(32768);
    pipe->Setconnect_timeout(50000);
    pipe->Setdirection(zuv::EPipeDirection::pipedirection_inbound);
    pipe->Setmax_total_connections(1);
    if (pipe->start(true)) demuxer = zuv::create_png_demuxer();
    else pipe.reset();
  }

  std::vector<std::string> args;
  std::vector<std::shared_ptr<IffmpegEncoder>> encoders;
  std::string error;
  // The command line names the working output, which is made only for a
  // command line that could be built; a name found taken is never used.
  forget_working_output();
  bool ready = false;
  for (int attempt = 0; attempt < 8 && error.empty() && !ready; ++attempt) {
    if (!build_convert_cmdline(task, pipe ? pipe->path() : std::string(), args, encoders, error)) break;
    const int made = create_working_output(task->working_output_path(), error);
    ready = made == 0;
    if (made == EEXIST && attempt == 7)
      error = zuv::format("Cannot create the working output in \"%s\": every name tried was taken",
                          task->convert_settings().final_folder);
  }
  if (!ready) {
    if (pipe) pipe->stop(true);
    {
      std::unique_lock lock(f_.lock);
      Fbuild_error = error;
    }
    app->refuse_launch();
    return;
  }
  for (const auto& encoder : encoders) encoder->inc_instance();
  app->Setargs(args);

  {
    std::unique_lock lock(f_.lock);
    FThumbPipe = pipe;
    Fused_codecs = encoders;
    if (const ILogGroupPtr group = host_.task_log().Getlog_group()) {
      FConvert_log = group->new_group("");
      FConvert_log->AddLogText("Ffmpeg log");
      FConvert_log->commit();
    }
    f_.state = ts_converting;
  }
  // The task's pictures cut the preview pipe's bytes into PNG pictures.
  if (const auto pictures = std::dynamic_pointer_cast<TTaskPictures>(task)) pictures->set_preview_demuxer(demuxer);
  log_conversion_settings(host_.task_log(), task->convert_settings());
  host_.notify_changed();
}

void TConversionRun::output_lines(const std::shared_ptr<zuv::IRunApp>& app, const zuv::TLineViews& lines) {
  ILogGroupPtr group;
  double duration;
  // Only this thread changes the progress record while the run lasts: each
  // line is read into a copy of the last progress line's record.
  Tffmpeg_conversion_progress last, progress;
  {
    std::shared_lock lock(f_.lock);
    if (app != Fapp || f_.state != ts_converting) return;
    group = FConvert_log;
    duration = f_.source_info.format.duration;
    last = Fprogress;
  }
  bool any_progress = false;
  for (std::string_view line : lines) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    progress = last;
    if (parse_ffmpeg_progress(line, progress, duration)) {
      std::unique_lock lock(f_.lock);
      zuv::THRTimeStamp left;
      progress.have_remaining = progress.have_percent && Fconvert_eta.Remaining(progress.percent, left);
      progress.remaining_sec = progress.have_remaining ? left.AsSeconds() : 0;
      Fprogress = progress;
      std::swap(last, progress);
      any_progress = true;
      continue;
    }
    Tffmpeg_log record;
    Tlog_kind kind;
    if (!parse_ffmpeg_log_line(line, record, kind)) continue;
    {
      std::unique_lock lock(f_.lock);
      if (kind != Tlog_kind::LK_UNDEFINED) ++FLogseverity_count[static_cast<int>(kind)];
      FFFmpegconvertLogs.push_back(std::move(record));
    }
    if (kind != Tlog_kind::LK_UNDEFINED && group) group->AddLog(kind, line);
  }
  if (any_progress) client_progress();
}

void TConversionRun::client_progress() {
  const auto task = host_.self_task();
  const auto repo = task->repo();
  std::shared_ptr<Iffmpeg_conversion_client> client;
  if (repo && repo->have_client(client) && client) client->OnConversionProgress(task, progress());
}

ETaskState TConversionRun::decide_outcome(const std::shared_ptr<zuv::IRunApp>& app, EconversionStopReason& reason) {
  using R = zuv::ERunAppTerminationReason;
  const auto task = host_.self_task();
  zuv::IObjectWithLog& log = host_.task_log();
  reason = EconversionStopReason::stop_reason_unrecoverable_error;
  std::string build_error;
  bool user_stop;
  {
    std::shared_lock lock(f_.lock);
    build_error = Fbuild_error;
    user_stop = f_.stop_reason == EconversionStopReason::stop_reason_user_request;
  }
  const R term = app ? app->Getterm_reason() : R::termreason_none;
  if (!build_error.empty()) {
    log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion not started: %s", build_error);
    return ts_stopped;
  }
  if (term == R::termreason_timedout) {
    log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion stopped due to unrecoverable error");
    return ts_stopped;
  }
  if (term != R::termreason_exited) {
    // A stop the user asked for is one, whatever authorisation still waits
    // (the task counts as converting until this notice ends).
    std::shared_ptr<zuv::IRunJobAuthorization> blocking;
    std::shared_ptr<zuv::IRunJob> job;
    {
      std::shared_lock lock(f_.lock);
      job = f_.job;
    }
    if (!user_stop && job && job->blocking_auth(blocking)) {
      log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion stopped due to unmet condition");
      return ts_stopped;
    }
    log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion stopped per user request");
    reason = EconversionStopReason::stop_reason_user_request;
    return ts_stopped;
  }

  int32_t warnings, errors, fatals;
  double percent;
  bool have_percent;
  {
    std::shared_lock lock(f_.lock);
    warnings = FLogseverity_count[static_cast<int>(Tlog_kind::LK_WARNING)];
    errors = FLogseverity_count[static_cast<int>(Tlog_kind::LK_ERROR)];
    fatals = FLogseverity_count[static_cast<int>(Tlog_kind::LK_CRITICAL)];
    percent = Fprogress.percent;
    have_percent = Fprogress.have_percent;
  }
  const std::string report = task->report_path();
  if (warnings + errors + fatals > 0) {
    log.AddLog(Tlog_kind::LK_WARNING, "During conversion %d warning(s), %d error(s), %d fatal error(s) occured",
               warnings, errors, fatals);
    ILogEventPtr event;
    if (zuv::TPath::FileExists(report) &&
        log.AddLog(event, Tlog_kind::LK_WARNING, "Open file \"%s\" with a text editor for extensive details", report)) {
      event->Setfile_uri(report);
      event->commit();
    }
  }
  const uint32_t exit_code = app->getexit_code();
  if (exit_code != 0) log.AddLog(Tlog_kind::LK_WARNING, "FFmpeg exit code: %d", static_cast<int32_t>(exit_code));
  // The runner gives 128 + the signal for a process a signal ended.
  if (exit_code > 128 && exit_code <= 128 + 64) {
    log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion stopped: FFmpeg was ended by signal %d",
               static_cast<int32_t>(exit_code - 128));
    return ts_stopped;
  }
  Tffmpeg_log fatal, worst;
  const bool have_fatal = get_fatal_convert_error(fatal, false);
  const bool have_error = get_fatal_convert_error(worst, true);
  const std::string output = task->working_output_path();
  // The user knows the output by its target, not by the name it is written
  // under until it is finished: FFmpeg's lines name the target.
  const std::string target = task->final_path();
  fatal.message = named_as(fatal.message, output, target);
  worst.message = named_as(worst.message, output, target);
  int64_t size = 0;
  const bool exists = zuv::TFile::probe_size(output, size);
  if (!exists || size <= 0) {
    if (have_fatal)
      log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion failed due to fatal error: %s", fatal.message);
    else if (have_error)
      log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion failed due to error: %s", worst.message);
    else if (!exists)
      log.AddLog(Tlog_kind::LK_CRITICAL,
                 "Conversion stopped without apparent reason, and output file (%s) is not accessible", target);
    else
      log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion stopped without apparent reason, and output file (%s) is empty",
                 target);
    return ts_stopped;
  }
  const double p = have_percent ? percent : 0;
  if (have_fatal) {
    log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion stopped at %.2f%%. Last fatal error: %s", p, fatal.message);
    return ts_stopped;
  }
  if (p < 1) {
    if (have_error) log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion hasn't started due to error: %s", worst.message);
    else log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion hasn't started after no obvious error");
    return ts_stopped;
  }
  // Below half of the source, or an FFmpeg that did not end well however far
  // it came (a full disk at 60 %), the output is not the whole conversion.
  if (p < 50 || exit_code != 0) {
    if (have_error) log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion stopped at %.2f%% after error: %s", p, worst.message);
    else log.AddLog(Tlog_kind::LK_CRITICAL, "Conversion stopped at %.2f%% after no obvious error", p);
    return ts_stopped;
  }
  // FFmpeg ends with status 0 also when its input ended early (a source cut
  // while it was read), and may leave a file that does not decode: only an
  // output that holds what was asked for counts.
  std::string problem;
  if (!check_output(output, problem)) {
    log.AddLog(Tlog_kind::LK_CRITICAL, "%s", problem);
    return ts_stopped;
  }
  log.AddLog(Tlog_kind::LK_INFO, "Conversion finished with success.");
  zuv::THRTimeStamp started;
  {
    std::shared_lock lock(f_.lock);
    started = Foperation_start_time;
  }
  const double elapsed = (zuv::THRTimeStamp::Now() - started).AsSeconds();
  const TFFconv_settings s = task->convert_settings();
  double media = s.source_duration;
  if (s.duration_limit > 0 && s.duration_limit < media) media = s.duration_limit;
  const double factor = elapsed > 0 ? media / elapsed : media;
  log.AddLog(Tlog_kind::LK_INFO, "Conversion total time: %s (x%.1f)", elapsed_text(elapsed), factor);
  reason = EconversionStopReason::stop_reason_finished;
  return ts_converted;
}

bool TConversionRun::check_output(const std::string& output, std::string& problem) {
  const auto task = host_.self_task();
  if (!working_output_intact()) {
    problem = zuv::format("Output file (%s) was replaced during the conversion", output);
    return false;
  }
  const auto repo = task->repo();
  const std::string ffprobe = repo ? repo->ffprobe_path() : std::string();
  if (ffprobe.empty()) {
    problem = "Output cannot be checked: no ffprobe executable available";
    return false;
  }
  std::vector<std::string> args = {ffprobe, "-hide_banner"};
  args.insert(args.end(), ffprobe_json_args.begin(), ffprobe_json_args.end());
  args.insert(args.end(), {"-show_streams", "-show_format", "-show_error", "-i", output});
  const auto app = zuv::create_run_app(args, "", "");
  app->Setrecord_stdout(true);
  app->Setrecord_stderr(true);
  app->Setstderr_to_stdout(false);
  app->Setline_split(true);
  app->Setend_with_program(true);
  app->Setrun_timeout(60000);
  const bool ran = app->run(false);
  std::string text;
  for (const std::string& line : app->getstdout_rec()) text += line;
  const auto root = new_ffprobe_section_from_json(text, output);
  std::string reason;
  std::vector<Pffprobe_section> errors;
  if (root && root->have_sections("ERROR", errors, false)) errors.front()->have_string("string", reason);
  if (!ran || !root || !reason.empty()) {
    if (reason.empty()) reason = last_line(app->getstderr_rec());
    if (reason.empty()) reason = zuv::format("ffprobe exit code %d", static_cast<int32_t>(app->getexit_code()));
    problem = zuv::format("Output file cannot be read: %s", reason);
    return false;
  }
  tffmpeg_source_info info;
  root->rtti_assignto(info);
  root->clear();

  TFFconv_settings settings;
  double probed = 0;
  {
    std::shared_lock lock(f_.lock);
    settings = f_.settings;
    probed = f_.source_info.format.duration;
  }
  const TStreamCounts wanted = requested_streams(settings);
  TStreamCounts found;
  for (const auto& stream : info.streams) {
    if (stream.codec_type == "video") ++found.video;
    else if (stream.codec_type == "audio") ++found.audio;
    else if (stream.codec_type == "subtitle") ++found.subtitle;
  }
  const struct {
    const char* kind;
    int32_t found, wanted;
  } kinds[] = {{"video", found.video, wanted.video},
               {"audio", found.audio, wanted.audio},
               {"subtitle", found.subtitle, wanted.subtitle}};
  for (const auto& k : kinds) {
    if (k.found == k.wanted) continue;
    problem = zuv::format("Output holds %s of %s: conversion incomplete",
                          zuv::format("%d %s stream(s)", k.found, k.kind), zuv::format("%d", k.wanted));
    return false;
  }
  // The command line converts the whole source. A playlist's duration is
  // known to the second only.
  const double expected = settings.source_duration > 0 ? settings.source_duration : probed;
  if (expected > 0) {
    const double held = info.format.duration;
    const double slack = std::max(0.5, expected / 100) + (settings.source.duration_sec > 0 ? 1.0 : 0.0);
    // A source joined from several files is timed by ffprobe from its time
    // stamps, which start again in every part of a title set recorded
    // piece by piece: its length is then too short, never too long.
    const bool joined = settings.source.medias.size() > 1;
    if (expected - held > slack || (!joined && held - expected > slack)) {
      problem = zuv::format("Output holds %s of %s: conversion incomplete", seconds_text(held), seconds_text(expected));
      return false;
    }
  }
  return true;
}

void TConversionRun::app_stopped(const std::shared_ptr<zuv::IRunApp>& app) {
  std::vector<std::shared_ptr<IffmpegEncoder>> used;
  {
    std::unique_lock lock(f_.lock);
    if (app != Fapp || (f_.state != ts_convert_queued && f_.state != ts_converting)) return;
    used.swap(Fused_codecs);
  }
  for (const auto& encoder : used) encoder->dec_instance();

  EconversionStopReason reason;
  const ETaskState state = decide_outcome(app, reason);
  bool wrote = false, disk_full = false;
  {
    std::unique_lock lock(f_.lock);
    wrote = Fcreated;
    if (wrote) Foutput.converted = state == ts_converted;
    for (const auto& line : FFFmpegconvertLogs)
      disk_full = disk_full || (line.level <= 16 && line.message.find("No space left on device") != std::string::npos);
  }
  // The record was saved, not converted, when the run created its output:
  // only a success changes it.
  if (wrote && state == ts_converted) keep_output_record();
  // What was written only keeps the disk full.
  if (wrote && state == ts_stopped && disk_full) remove_working_output(false);

  std::shared_ptr<zuv::INamedPipeServer> pipe;
  {
    std::unique_lock lock(f_.lock);
    pipe = std::move(FThumbPipe);
  }
  if (pipe) pipe->stop(true);
  const auto pictures = std::dynamic_pointer_cast<TTaskPictures>(host_.self_task());
  if (pictures) pictures->set_preview_demuxer(nullptr);
  std::shared_ptr<zuv::IRunJob> job;
  {
    std::unique_lock lock(f_.lock);
    f_.state = state;
    f_.stop_reason = reason;
    job = std::move(f_.job);  // released after the lock
    Fapp.reset();
  }
  // The run is over: the source's own thumbnail is shown again.
  if (pictures && (state == ts_stopped || state == ts_converted)) pictures->use_probe_thumbnail(true);
  host_.notify_changed();
}

}  // namespace pellora
