// What a task and its probe run see of each other. The task
// (tessaro_objects_task.cpp) owns one probe run and asks it through
// IProbeRun; the run (tessaro_probe_run.cpp) is the sink of the ffprobe it
// starts, keeps its own fields under its own lock, and answers through
// Iprobe_run_host: the probe has started, and its outcome (TProbeOutcome:
// the probe result, or a refusal with its reason), which the task stores.
// The task hands the run its inputs as a value when a probe starts
// (TProbeInputs: the source and the files it holds); the run never holds
// the task itself, only keeps it alive while one of its notices lasts.
//
// Lock order: each calls the other only with its own lock released.
//
// The probe reads the source through copies of the descriptors the task
// holds, made as ffprobe launches (source_input): a probe waiting in the
// queue holds none of its own. Each file is then judged as what was added
// (a playlist, a list of other files, a picture is refused with what it
// is); a source of numbered parts is measured part by part, and a list for
// FFmpeg's concat demuxer is made when their time stamps start again.
//
//   start        the task in probe queued: ffprobe queued
//   app_starting its input handed to it; probe queued -> probing (probe_started)
//   lines        ffprobe's JSON gathered, its complaints to the task's log
//   app_stopped  the outcome: ready, probe failed or no content (probe_ended)
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/log/log_interfaces.h"
#include "core/process/os_runapp_queue.h"
#include "tessaro_app/v1/tessaro_interfaces.h"
#include "tessaro_app/v1/tessaro_source_files.h"
#include "tessaro_app/v1/tessaro_source_input.h"
#include "tessaro_app/v1/tessaro_task_run.h"

namespace pellora {

// What a probe run is handed when it starts: the task's inputs as they stand
// then.
struct TProbeInputs {
  std::string id;  // the source's hash
  TMedia_source source;
  // The files the task holds (the run makes its copies of them as ffprobe
  // launches), and how the source is read now.
  std::shared_ptr<TSourceFiles> files;
  TSourceReading reading;
  // Whether the parts are joined by the concat demuxer's list (which the
  // probe of the whole reads as "concat").
  bool joined_by_list = false;
  bool with_packets = false;
  bool with_frames = false;
  // The engine's ffprobe (empty without one) and the queue it runs on.
  std::string ffprobe;
  std::shared_ptr<zuv::IRunQueue> queue;
  void* job_owner = nullptr;
};

// How a probe ended: the state the task moves to, and what it stores.
struct TProbeOutcome {
  ETaskState state = ts_probe_failed;  // ready, probe failed or no content
  // Of ready: the probe result (its source and id the task's), with the
  // lengths of the parts joined.
  tffmpeg_source_info info = {};
  // Of ready, for parts whose time stamps start again: the list the concat
  // demuxer reads them by (concat_demuxer_list_text), for the task to keep.
  std::optional<std::string> part_list = std::nullopt;
  // Of the others: why.
  TTaskFailureReport failure = {};
};

// What the probe run needs of its task.
class Iprobe_run_host {
public:
  virtual ~Iprobe_run_host() = default;
  virtual zuv::IObjectWithLog& task_log() = 0;
  // Keeps the task alive while a notice of the probe lasts; none once the
  // task goes (nothing of it is called then).
  virtual std::shared_ptr<void> hold_task() = 0;
  // Whether the task still waits for the probe's outcome (probe queued or
  // probing); a probe that ends after its task went on only says so.
  virtual bool probe_wanted() = 0;
  // ffprobe was handed its input and launches: the task is probing.
  virtual void probe_started() = 0;
  // The probe's end: the task stores the outcome and moves to its state
  // (from probe queued or probing); none: it went on meanwhile, and only the
  // stop is told.
  virtual void probe_ended(std::optional<TProbeOutcome> outcome) = 0;
};

// What the task asks of its probe run.
class IProbeRun {
public:
  virtual ~IProbeRun() = default;
  // Queues ffprobe on the inputs' queue. A probe that cannot be queued ends
  // at once (probe_ended, before this answers): one without an ffprobe or a
  // queue as one whose output was cut, one that cannot be made (no memory,
  // say) with the reason; no task waits for a probe that never comes.
  virtual void start(TProbeInputs inputs) = 0;
  // The task goes: its probe is ended, and this waits until its stop notice
  // was dealt with (unless called from within it); no notice reaches the
  // task from now on.
  virtual void close() = 0;
};

// The probe run of the task `host`, which owns it and closes it before it
// goes.
std::shared_ptr<IProbeRun> new_probe_run(Iprobe_run_host& host);

}  // namespace pellora
