// What a conversion task and its conversion run see of each other. The task
// (tessaro_objects_task.cpp) owns one run and asks it through IConversionRun;
// the run (tessaro_objects_convert.cpp, tessaro_objects_finalize.cpp) keeps
// its own fields under its own lock and hands every outcome back to the task
// through Iconversion_run_host: a change of the task's status (TTaskChange),
// the target it names, the working output it made, the packets it counted,
// the preview it shows and the outcome of a run (TConversionOutcome). The
// task hands the run its inputs as a value when a run, a finalisation or a
// rename starts (TConversionInputs); the run never holds the task itself.
// The run's unit includes the task's header; the task's unit includes only
// this one of the run's side. The run is the listener of the child it
// starts (tessaro_run_child.h): a task that goes closes it.
//
// Lock order: each calls the other only with its own lock released. The task
// changes its status (and notifies its client) while it holds no lock of the
// run, and the run calls its host while it holds none of its own.
//
// A failing step reports its reason as a line of the task's log
// (TTaskFailureReport); the task's transition logs that line once, stores its
// text as the failure's reason and hands it on with the status.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/format_args.h"
#include "core/files/png_demuxer.h"
#include "core/log/log_interfaces.h"
#include "core/platform/caught.h"
#include "core/platform/result.h"
#include "core/process/os_runapp.h"
#include "core/process/os_runapp_queue.h"
#include "core/process/utils_named_pipes.h"
#include "core/settings/appsettings_core.h"
#include "core/text/format.h"
#include "tessaro_app/v1/tessaro_objects_task.h"
#include "tessaro_app/v1/tessaro_source_files.h"
#include "tessaro_app/v1/tessaro_task_state.h"

namespace pellora {

// A line of the task's log as a step would log it: its kind, its format and
// arguments (formatted when read, the format translated where it is shown),
// and the texts the event goes on with.
struct TTaskLogLine {
  zuv::Tlog_kind kind = zuv::Tlog_kind::LK_ERROR;
  std::string format;
  zuv::TVarRecArray args;
  std::vector<std::string> lines;

  // The event's text as the log reads it: the formatted line, then each of
  // the texts on a line of its own.
  std::string text() const {
    std::string all = args.empty() ? format : zuv::format(format, args.args());
    for (const std::string& line : lines) all += "\n" + line;
    return all;
  }
};

template <zuv::FormatArgument... A>
TTaskLogLine task_log_line(zuv::Tlog_kind kind, std::string_view format, const A&... args) {
  TTaskLogLine line{kind, std::string(format), {}, {}};
  if constexpr (sizeof...(A) > 0) {
    const zuv::TVarRec list[] = {zuv::to_varrec(args)...};
    line.args = zuv::TVarRecArray(std::span<const zuv::TVarRec>(list));
  }
  return line;
}

// A failing step's report: which step, its reason as the log tells it, and
// what the log tells after it (the working name of an output, say).
struct TTaskFailureReport {
  ETaskStep step = ETaskStep::step_none;
  TTaskLogLine reason;
  std::optional<TTaskLogLine> details;

  TTaskFailure failure() const {
    return TTaskFailure{step, reason.text(), details ? details->text() : std::string()};
  }
};

// What a step that succeeded tells: its line of the task's log, and what the
// log tells after it.
struct TTaskNoteReport {
  TTaskLogLine text;
  std::optional<TTaskLogLine> details;
  TTaskNote note() const { return TTaskNote{text.text(), details ? details->text() : std::string()}; }
};

// A report of `step` whose reason is the line of this kind and format.
template <zuv::FormatArgument... A>
TTaskFailureReport failure_report(ETaskStep step, zuv::Tlog_kind kind, std::string_view format, const A&... args) {
  return TTaskFailureReport{step, task_log_line(kind, format, args...), std::nullopt};
}

// The target the settings name with a move (the user's answer to the
// question about it).
struct TTargetName {
  std::string folder;  // with its separator
  std::string name;    // without the extension
};

// One change of a task's status, carried out by the task's transition. It
// is built with its fields named: {.to = ts_converting}.
struct TTaskChange {
  // What becomes of the failure recorded: kept, cleared, set to the report's,
  // recorded in place (the report's line is logged, and becomes the failure
  // only while none is recorded: a later error changes no reason), or told
  // (the report's line is logged, and the failure is kept: a stop the user
  // asked for is no failure).
  enum class EFailure : uint8_t { keep, clear, set, record, tell };

  // The new state; none: the state stays (a change in place).
  std::optional<ETaskState> to = std::nullopt;
  // The states the change applies in; in any other the status stays as it
  // is and the change answers false. None: every state the table moves to
  // `to` from (task_moves_to). A request names states only to narrow those
  // (or to take in the move in place to `to`): naming a state the table
  // makes no move to `to` from raises EAssertionFailed, whatever state the
  // task is in.
  std::optional<TTaskStates> from = std::nullopt;
  // The new stop reason; none: it stays.
  std::optional<EconversionStopReason> stop_reason = std::nullopt;
  EFailure failure = EFailure::keep;
  TTaskFailureReport report = {};  // of set, record and tell
  // The note the new status carries, its lines logged; without one, a
  // change of state lets the note go.
  std::optional<TTaskNoteReport> note = std::nullopt;
  // The client hears the new status.
  bool notify = true;
  // The settings name this file as the target, with the move.
  std::optional<TTargetName> target = std::nullopt;

  // The states the change applies in.
  TTaskStates from_states() const { return from ? *from : task_moves_to(to); }
  bool applies_in(ETaskState state) const { return from_states().has(state); }
};

// The change applied to a status value: false, nothing changed, when its
// state is not among the change's; EAssertionFailed when it names a state
// the table (kTaskMoves) does not move to its `to` from. Every change counts
// the serial on.
bool apply_task_change(TTaskStatus& status, const TTaskChange& change);

// Inside a catch block: what the exception being handled says (its message,
// or what it is), as a task's reason tells it.
inline std::string caught_reason() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return zuv::caught_text();
  }
}

// The target of a task with these settings: the final folder, the final
// name made a valid file name that fits (fitted_target_stem; "conversion_" +
// id when nothing is left of it) and the extension. The name is appended to
// the folder as it stands: a name beginning with "~" is a name.
std::string final_path_of(const TFFconv_settings& settings);

// What a run is handed when it starts: the task's inputs as they stand
// then. The run keeps its own copy; a change of the task's settings later
// reaches it with the next start.
struct TConversionInputs {
  std::string id;  // the source's hash
  TFFconv_settings settings;
  TMedia_source source;
  tffmpeg_source_info source_info;
  // FFmpeg's input arguments for the source, each file named by the
  // descriptor the child is handed: made at the child's launch
  // (Iconversion_run_host::source_input), empty before.
  std::vector<std::string> input_args;
  // The name the working output is given first; a run that finds it taken
  // draws another of the same kind.
  std::string working_output;
  std::string target;       // final_path_of(settings)
  std::string report_path;  // FFmpeg's report of the task's runs
  // The engine's executables (empty without one) and the settings store
  // the encoders are chosen from.
  std::string ffmpeg;
  std::string ffprobe;
  std::shared_ptr<zuv::IAppSettings> store;
};

// The task's inputs as its public face gives them.
TConversionInputs conversion_inputs(Iffmpeg_conversion_task& task);

// What the task hands the child of a run and its job: its authorisation
// among the job's, the reader of the preview pipe, and the job's owner. The
// run itself hears the child's notices and lines.
struct TRunFaces {
  std::shared_ptr<zuv::IRunJobAuthorization> authorization;
  std::shared_ptr<zuv::INamedPipeDataSink> preview;
  void* job_owner = nullptr;
};

// How a conversion run ended, which the run answers through its host: the
// run decides what its end is, the task only carries it out.
struct TConversionOutcome {
  ETaskState state = ts_stopped;  // stopped or converted
  EconversionStopReason stop_reason = EconversionStopReason::stop_reason_unrecoverable_error;
  // What becomes of the failure: set to the report's (a run that failed),
  // told (a stop the user asked for: its line logged, no failure), or kept
  // (a success).
  TTaskChange::EFailure failure_kind = TTaskChange::EFailure::set;
  TTaskFailureReport failure;
};

// The name of a working output: "conv_<id>-<token><extension>" in the
// final folder of the settings; a new token is 16 lower-case hexadecimal
// digits nobody can guess.
std::string working_output_name(const TFFconv_settings& settings, const std::string& id, const std::string& token);
std::string new_working_token();

// What the run needs of its task.
class Iconversion_run_host {
public:
  virtual ~Iconversion_run_host() = default;
  virtual zuv::IObjectWithLog& task_log() = 0;
  // The task's status now.
  virtual TTaskStatus task_status() = 0;
  // The task's repository; none once the task was cleared.
  virtual std::shared_ptr<Iffmpeg_conversion_task_owner> run_owner() = 0;
  // Keeps the task alive while the run's own thread, or a notice of its
  // child, lasts; none once the task goes (nothing of it is called then).
  virtual std::shared_ptr<void> hold_task() = 0;
  // The task's record of its outputs (TConversionOutput); empty without an id.
  virtual std::string output_record_path() = 0;
  // The task's transition: the one way its status changes. Whether it
  // changed.
  virtual bool change_status(const TTaskChange& change) = 0;
  // The transition a command asks for: a success when the status changed,
  // else the refusal naming the state the task was in (refused_in_state,
  // with `what` the command: "start converting").
  virtual zuv::TResult command_change(const TTaskChange& change, std::string_view what) = 0;
  // The refusal of `what` in the state the task is in now.
  virtual zuv::TResult refused_now(std::string_view what) = 0;
  // The settings name this target (a name the finalisation chose, or the one
  // they named before it failed).
  virtual void name_target(const TTargetName& target) = 0;
  // Writes the task's settings (the target they name).
  virtual zuv::TResult save_task_settings() = 0;
  // The run's working output is now `path`; empty: none, the next run's
  // name is the task's to give.
  virtual void name_working_output(const std::string& path) = 0;
  // The video packets the run counted of a source stream, kept with the
  // probe result (a new probe replaces them).
  virtual void keep_packet_count(int32_t stream, int64_t packets) = 0;
  // The pictures of the running conversion's preview pipe; nullptr: none.
  virtual void show_preview(std::shared_ptr<zuv::IPngDemuxer> demuxer) = 0;
  // The client hears the run's newest progress.
  virtual void report_progress(const Tffmpeg_conversion_progress& progress) = 0;
  // The user is asked where the finished output `working` goes, its target
  // `target` being taken or not writable.
  virtual void ask_target(const std::string& working, const std::string& target) = 0;
  // The run's end: the task moves from queued or converting to the
  // outcome's state, and shows its own thumbnail again. Whether it moved.
  virtual bool conversion_ended(TConversionOutcome outcome) = 0;
  // The source's files as they are now, and the first of them that changed
  // since such a snapshot (TSourceFiles); empty when none did.
  virtual TSourceSnapshot source_snapshot() = 0;
  // The input arguments of one run of a child that reads the source, each
  // file named by a copy of the descriptor held since the source was added
  // ("/dev/fd/N"), which the child is to be handed; the reason when the
  // source is no longer the one added or its arguments cannot be made.
  virtual zuv::TResultOf<TSourceInput> source_input() = 0;
  virtual std::string source_changed_since(const TSourceSnapshot& before) = 0;
};

// What the task asks of its run. The states named are the task's.
class IConversionRun {
public:
  virtual ~IConversionRun() = default;

  // --- the run
  // From ready or converted: queued, or stopped when nothing is to be
  // converted (refused with that reason); a success while queued; refused
  // in other states. The run keeps the inputs for its child's notices.
  virtual zuv::TResult start_convert(const TConversionInputs& inputs, const TRunFaces& faces) = 0;
  // Cancels a queued or running conversion with force; refused when none
  // was asked.
  virtual zuv::TResult stop_convert() = 0;
  // The authorisation that holds the queued job back.
  virtual bool blocking_auth(std::shared_ptr<zuv::IRunJobAuthorization>& auth) = 0;
  virtual std::vector<Tffmpeg_log> convert_logs() = 0;
  virtual int64_t convert_logs_left_out() = 0;
  virtual Tffmpeg_conversion_progress progress() = 0;
  virtual bool get_fatal_convert_error(Tffmpeg_log& log, bool include_errors) = 0;
  // The task goes: a queued or running conversion is ended, and this waits
  // until its stop notice was dealt with (unless called from within it);
  // no notice of the child reaches the task from now on.
  virtual void close() = 0;
  // Whether the task may start now; otherwise the reason it waits.
  virtual bool may_start(std::string& wait_reason) = 0;

  // --- the working output and the target
  // A restored task's state from its record of outputs (ready, converted or
  // completed).
  virtual ETaskState restore(const TConversionInputs& inputs) = 0;
  virtual void remove_working_output(bool any_run) = 0;

  // --- finalisation
  virtual zuv::TResult start_finalize(const TConversionInputs& inputs) = 0;
  virtual void resolve_finalize_conflict(const TConversionInputs& inputs, bool accepted,
                                         const std::string& chosen_path) = 0;
  // The user's choice about the task's question, carried out by the run;
  // `inputs` makes the task's inputs as they stand at each step.
  virtual zuv::TResult answer_target_conflict(const std::function<TConversionInputs()>& inputs,
                                              TTargetConflict& conflict, ETargetChoice choice,
                                              const std::string& chosen) = 0;
  virtual zuv::TResult set_final_name(const TConversionInputs& inputs, const std::string& name) = 0;
  virtual void keep_converted_output(const TConversionInputs& inputs) = 0;
};

// The run of the task `host`, which owns it and closes it before it goes.
// The run is the listener of its child (IAppStartStopSink,
// IAppStdHandleSink), which holds it as long as it runs.
std::shared_ptr<IConversionRun> new_conversion_run(Iconversion_run_host& host);

}  // namespace pellora
