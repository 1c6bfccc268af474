// What a window sees of a conversion task: a read-only view. A window never
// changes a task itself; every change is a command to the conversion session
// by the task's id (conversion_session.h), which answers why it did nothing.
//
//   const Ptask_view view = task_view(task);      // a notice's task
//   const TTaskSnapshot shown = view->snapshot();
//   ... shown.status.state == ts_ready
//   if (const auto started = session->start_task(shown.id); !started.ok()) ... started.reason()
//
// The full interface of a task (tessaro_objects_task.h) is the engine's: what a
// window holds of a task besides its view is a handle it hands back to the
// session (Pconversion_task), through which it can call nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/result.h"
#include "core/process/os_runapp_queue.h"
#include "core/text/core_interfaces.h"
#include "tessaro_app/v1/ffmpeg_executable_progress.h"
#include "tessaro_app/v1/tessaro_interfaces.h"
#include "tessaro_app/v1/tessaro_task_state.h"

namespace pellora {

class Iffmpeg_conversion_task;
using Pconversion_task = std::shared_ptr<Iffmpeg_conversion_task>;

// What a row and the information window show of a task, read at one time.
struct TTaskSnapshot {
  std::string id;          // the source's hash; empty for an invalid source
  TTaskStatus status;
  TMedia_source source;    // the source's name and paths
  std::string target_name; // the name the user gave the target
  std::string target_path; // where the target goes (final folder, name, extension)
  std::string working_output_path;
  std::string report_path;
  TFFconv_settings settings;  // the conversion settings
  tffmpeg_source_info media;  // the probe's description of the source
  bool have_video_size = false;
  int32_t video_width = 0;
  int32_t video_height = 0;
  Tffmpeg_conversion_progress progress;
  std::vector<uint8_t> picture;  // the current picture's PNG bytes; empty without one (or not asked for)
};

class ITaskView {
public:
  virtual ~ITaskView() = default;

  // The task's status (tessaro_task_state.h), a copy made under its lock:
  // its state, why its last run stopped, and why a step failed — an invalid
  // source, a failed probe, conversion or finalisation, a save that failed
  // — with the reason that step gave. A later error (a thumbnail that cannot
  // be made, a save after a failed run) does not replace it; a new probe,
  // conversion, finalisation or reset clears it.
  virtual TTaskStatus status() = 0;
  ETaskState state() { return status().state; }
  EconversionStopReason stop_reason() { return status().stop_reason; }
  // Why the task's last step failed (what its row and the information window
  // show); empty when nothing failed.
  std::string error() { return status().failure.reason; }
  // What the step that brought the task to its state found to tell, which is
  // no failure (TTaskNote); empty when it found nothing.
  std::string note() { return status().note.text; }
  // The id: the source's hash; empty for a source that failed validation.
  virtual std::string hash() = 0;
  virtual tffmpeg_source_info source_info() = 0;
  virtual TMedia_source source() = 0;
  virtual TFFconv_settings convert_settings() = 0;
  // The list row that shows the task; held weakly, never called by the task.
  virtual std::shared_ptr<zuv::ITaskGuiAdapter> gui_adapter() = 0;
  virtual std::string final_name() = 0;
  // FFmpeg's log lines of the current or last run that it keeps (the latest
  // lines and errors, a bounded number of each), and its newest progress.
  virtual std::vector<Tffmpeg_log> convert_logs() = 0;
  // How many of that run's log lines are no longer kept.
  virtual int64_t convert_logs_left_out() = 0;
  virtual Tffmpeg_conversion_progress progress() = 0;
  // The newest log line of the run at level fatal or worse (with
  // `include_errors`: error or worse); false when there is none.
  virtual bool get_fatal_convert_error(Tffmpeg_log& log, bool include_errors) = 0;
  virtual std::string working_output_path() = 0;
  virtual std::string report_path() = 0;
  // The target: the final folder, the final name made a valid file name
  // ("conversion_" + id when nothing is left of it) and the extension.
  virtual std::string final_path() = 0;
  // While the conversion job waits: the authorisation that holds it.
  virtual bool waiting_authorization(std::shared_ptr<zuv::IRunJobAuthorization>& auth) = 0;
  // Views of the probe result; false, the out value untouched, before a
  // successful probe.
  virtual bool get_ffmpeg_format_info(Tffmpeg_format_info& info) = 0;
  virtual bool get_ffmpeg_streams_info(std::vector<Tffmpeg_stream_info>& streams) = 0;
  virtual bool get_probe_infos(tffmpeg_source_info& info) = 0;
  // The largest width and height of the video streams; false without one.
  virtual bool get_video_resolution(int32_t& width, int32_t& height) = 0;
  // The current picture's PNG bytes, or else the probe thumbnail's.
  virtual bool picture_to_bitmap(std::vector<uint8_t>& png) = 0;
  // The current picture when its index is not `picture_index` (which then
  // becomes its index); else, while converting, nothing; else the probe
  // thumbnail (index -1).
  virtual bool picture_to_bitmap_if_changed(std::vector<uint8_t>& png, int32_t& picture_index) = 0;

  // What a row shows, read now; the picture only `with_picture`.
  TTaskSnapshot snapshot(bool with_picture = true);
};

using Ptask_view = std::shared_ptr<ITaskView>;

// The view of a task a notice or the session handed over; nullptr for none.
Ptask_view task_view(const Pconversion_task& task);

// Makes `row` the list row that shows the task (nullptr: none); with
// `replacing` given, only while that row shows it (a row that goes detaches
// itself and no later row). The task holds the row weakly and never calls it.
void show_task_in_row(const Pconversion_task& task, const std::shared_ptr<zuv::ITaskGuiAdapter>& row,
                      const std::shared_ptr<zuv::ITaskGuiAdapter>& replacing = nullptr);

// Whether the user may change a task's target and settings in `state`:
// queued or converting, the run reads the settings; converted or
// finalising, the output is being moved to the final name.
inline bool settings_editable(ETaskState state) {
  return state != ts_convert_queued && state != ts_converting && state != ts_converted && state != ts_finalising;
}

// What a task in `state` is, as a refusal tells it ("it is being converted").
std::string state_phrase(ETaskState state);
// A command refused in the state the task was in when it was asked:
// "\"<name>\" cannot <what> now: <state_phrase>", where `name` is the task's
// target name and `what` the command ("start converting").
zuv::TResult refused_in_state(const std::string& name, std::string_view what, ETaskState state);

}  // namespace pellora
