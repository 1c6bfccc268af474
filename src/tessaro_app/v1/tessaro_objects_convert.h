// A task's conversion: the FFmpeg command line, the run on the convert queue
// with its output lines, progress and outcome, and the finalisation that
// moves the finished output to its target name.
//
// The task (tessaro_objects_task.cpp) keeps one TConversionRun and hands it
// the fields they share, which stay guarded by the task's own lock:
//
//   start_convert            state 5 or 10 -> 6, the job queued
//   app_starting             6 -> 7: preview pipe, command line, log group
//   output lines             progress records and FFmpeg's leveled log lines
//   app_stopped              6 or 7 -> 9 (stopped) or 10 (converted)
//   start_finalize           10 -> 11 -> 12 (completed) or 13, or 11 while
//                            the user is asked about an existing target
//
// A conversion succeeds only when FFmpeg exited by itself with status 0 after
// writing an output, with no fatal line and at least 50 % of the source done.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_interfaces.h"
#include "core/os_runapp_queue.h"
#include "core/threading_utils.h"
#include "core/utils_highres_time.h"
#include "core/utils_named_pipes.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/ffmpeg_executable_progress.h"
#include "tessaro_app/v1/tessaro_objects_task.h"

namespace pellora {

// The FFmpeg log levels by name ("fatal" 8, "error" 16, "warning" 24...),
// with the task log's kind of each; false for a name FFmpeg does not use.
bool ffmpeg_log_level(const std::string& severity, int32_t& level, zuv::Tlog_kind& kind);

// Reads an FFmpeg log line: "[context @ 0xaddress] [severity] message" or
// "[severity] message". The level and kind are the severity's (56 and
// LK_UNDEFINED for an unknown word). False when the line has neither form.
bool parse_ffmpeg_log_line(std::string_view line, Tffmpeg_log& record, zuv::Tlog_kind& kind);

// The conversion run's whole argument list: the engine's ffmpeg, the source's
// input arguments, every enabled output's encoder arguments with filters,
// pixel format, colour tags and map, the working output path, and with a
// preview pipe (its socket path, not empty) a second output of one small PNG
// picture a second. The encoders chosen are handed back in `encoders`, not
// reserved. False with the reason in `error` (the task's log has the event).
bool build_convert_cmdline(const Pconversion_task& task, const std::string& preview_pipe,
                           std::vector<std::string>& args, std::vector<std::shared_ptr<IffmpegEncoder>>& encoders,
                           std::string& error);

// The target of a task with these settings: the final folder, the final
// name made a valid file name ("conversion_" + id when nothing is left of it)
// and the extension.
std::string final_path_of(const TFFconv_settings& settings);
// The same file: the same device and inode, or, when either cannot be
// examined, the same normalised absolute path.
bool is_same_file(const std::string& a, const std::string& b);

// What the run and the finalisation need of their task beside its fields.
class Iconversion_task_host {
public:
  virtual ~Iconversion_task_host() = default;
  virtual std::shared_ptr<Iffmpeg_conversion_task> self_task() = 0;
  virtual zuv::IObjectWithLog& task_log() = 0;
  // The task-changed notice to the repository's client.
  virtual void notify_changed() = 0;
};

// The task's fields the run shares; every access holds `lock`.
struct TConversionTaskFields {
  std::shared_mutex& lock;
  ETaskState& state;
  EconversionStopReason& stop_reason;
  TFFconv_settings& settings;
  tffmpeg_source_info& source_info;
  std::shared_ptr<zuv::IRunJob>& job;
  bool& convert_allowed;
};

class TConversionRun {
public:
  TConversionRun(Iconversion_task_host& host, TConversionTaskFields fields) : host_(host), f_(fields) {}
  TConversionRun(const TConversionRun&) = delete;
  TConversionRun& operator=(const TConversionRun&) = delete;

  // --- the run (tessaro_objects_convert.cpp)
  bool start_convert();
  std::vector<Tffmpeg_log> convert_logs();
  Tffmpeg_conversion_progress progress();
  bool get_fatal_convert_error(Tffmpeg_log& log, bool include_errors);
  // Whether `app` is the process of the current conversion run.
  bool is_run(const std::shared_ptr<zuv::IRunApp>& app);
  void app_starting(const std::shared_ptr<zuv::IRunApp>& app);
  void output_lines(const std::shared_ptr<zuv::IRunApp>& app, const zuv::TLineViews& lines);
  void app_stopped(const std::shared_ptr<zuv::IRunApp>& app);

  // --- finalisation (tessaro_objects_finalize.cpp)
  bool start_finalize();
  void resolve_finalize_conflict(bool accepted, const std::string& chosen_path);
  bool set_final_name(const std::string& name);

private:
  void finalize_conversion();
  void ask_target_choice(const std::string& working_path, const std::string& final_path);
  // The outcome of an ended run: the state and stop reason, events logged.
  ETaskState decide_outcome(const std::shared_ptr<zuv::IRunApp>& app, EconversionStopReason& reason);
  void client_progress();

  Iconversion_task_host& host_;
  TConversionTaskFields f_;
  // Guarded by f_.lock:
  std::shared_ptr<zuv::IRunApp> Fapp;
  std::shared_ptr<zuv::INamedPipeServer> FThumbPipe;
  Tffmpeg_conversion_progress Fprogress;
  zuv::TETA Fconvert_eta;
  zuv::THRTimeStamp Foperation_start_time;
  std::vector<std::shared_ptr<IffmpegEncoder>> Fused_codecs;
  zuv::ILogGroupPtr FConvert_log;
  std::vector<Tffmpeg_log> FFFmpegconvertLogs;
  int32_t FLogseverity_count[zuv::kLogKindCount] = {};
  std::string Fbuild_error;  // why the command line could not be made
  zuv::TOwnedThreads Fthreads;  // the finalisation threads
};

}  // namespace pellora
