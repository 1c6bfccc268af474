// Conversion tasks: one media source that is probed with ffprobe, given
// conversion settings from the user's profile, kept in the working folder
// across runs of the program and authorised to start on the convert queue.
//
// A task belongs to the conversion repository (tessaro_objects_repo.h),
// which creates it, keeps it under its id (the source's hash) and owns the
// queues its outside processes run on. The task reports to the repository's
// client on whatever thread it runs, always after releasing its own lock.
//
//   std::shared_ptr<Iffmpeg_conversion_task> task;
//   if (repo->new_task(source, task)) task->start_probe(false, false);
//   ... OnConversionTaskStateChanged(task, status): status.state == ts_ready
//
// Working files, named after the id, in the working folder: "meta_<id>.json"
// (the probe result), "setting_<id>.json" (the conversion settings) and, for
// parts whose time stamps start again, "sources_<id>.txt" (the list FFmpeg's
// concat demuxer joins them by, which the probe made).
//
// A task reaches its repository through Iffmpeg_conversion_task_owner only.
// Iffmpeg_conversion_task has no way to the repository (windows see only its
// view, ITaskView); the engine's own parts get the owner from task_owner
// (tessaro_owned_task.h). The start spacing's clock is injectable (TStartStagger). A task holds
// its source's files open from the moment it is made until it completed,
// failed or was stopped (tessaro_source_files.h; a later start opens them
// again and compares them with what was added): every run reads them through their descriptors ("/dev/fd/N"), never by
// their paths, with the input made as its child launches
// (tessaro_source_input.h). Each run is the listener of the children it
// starts: the probe (tessaro_probe_run.h), the conversion
// (tessaro_task_run.h); a task that goes ends them and waits for their
// notices. Tests stand tasks in with TStubTask.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/text/core_interfaces.h"
#include "core/log/log_interfaces.h"
#include "core/process/os_runapp_queue.h"
#include "core/platform/result.h"
#include "core/settings/appsettings_core.h"
#include "core/text/utils_highres_time.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_interfaces.h"
#include "tessaro_app/v1/tessaro_engine_clients.h"
#include "tessaro_app/v1/tessaro_task_state.h"
#include "tessaro_app/v1/tessaro_task_view.h"

namespace pellora {

class Iffmpeg_conversion_task_owner;
struct TTargetConflict;
enum class ETargetChoice : uint8_t;
class IThumber;
struct Tthumb_options;

// The outcome of choose_encoder.
enum class EChooseEncoder : uint8_t {
  ce_nothing_configured,  // no preference list for the codec, or an empty one
  ce_none_usable,         // every entry disabled, unknown or not working
  ce_busy,                // the encoder handed back runs as often as allowed
  ce_use,                 // the encoder handed back may be used
};

// The names of the codecs in preference settings ("encoders_" + name) and in
// messages: "h264", "hevc", "av1", "vp9", "aac", "ac3", "opus", "mp3",
// "none", "copy".
std::string video_codec_name(evideo_codec codec);
std::string audio_codec_name(eaudio_codec codec);

// Picks the encoder for a codec from the preference list "encoders_" +
// codec name of `settings` and the busy policy "convert_busy_policy": the
// first enabled entry that the catalogue knows and that works, when it runs
// fewer times than its entry's number (0 or less: no limit); under `wait` a
// busy first usable entry ends the walk, under `try_next` the next one is
// tried. With ce_busy the encoder is the last busy one.
EChooseEncoder choose_encoder(const std::string& codec_name, std::shared_ptr<IffmpegEncoder>& encoder,
                              const std::shared_ptr<zuv::IAppSettings>& settings = zuv::app_settings());

// The earliest time of the next conversion start, shared by all tasks of a
// repository, on the monotonic clock (which tests may replace).
class TStartStagger {
public:
  using TClock = std::function<zuv::THRTimeStamp()>;
  explicit TStartStagger(TClock clock = nullptr);
  // With seconds above 0 the earliest start moves to now + seconds unless it
  // lies later already; answers whether now is still before it.
  bool stagger(double seconds);
  // How long before the earliest start, in whole milliseconds rounded up; 0
  // once it has come.
  uint32_t left_ms();

private:
  std::mutex mutex_;
  TClock clock_;
  zuv::THRTimeStamp not_before_{};
  bool have_not_before_ = false;
};

// ---------------------------------------------------------------------------
// A task as the engine holds it: its view (tessaro_task_view.h, what windows
// see) and what changes it. Windows never hold this interface: their changes
// are the session's commands.

class Iffmpeg_conversion_task : public ITaskView {
public:
  ~Iffmpeg_conversion_task() override = default;

  // Replaces the settings; does not save them.
  virtual void Setconvert_settings(const TFFconv_settings& settings) = 0;
  virtual void Setgui_adapter(const std::shared_ptr<zuv::ITaskGuiAdapter>& adapter) = 0;
  // Stores a new target name and saves the settings; a finished target file
  // of this task is renamed to it at once, unless that name is another
  // task's target or the move fails (the edit is then refused with why,
  // nothing changed).
  virtual zuv::TResult Setfinal_name(const std::string& name) = 0;

  // Working files. Paths are empty without an id; the operations on them
  // then answer false (a failure). A failed save is logged as an error of
  // the task, with its reason.
  virtual std::string meta_path() = 0;
  virtual zuv::TResult save_meta() = 0;
  virtual bool load_meta() = 0;
  virtual bool delete_meta() = 0;
  virtual std::string settings_path() = 0;
  // Fresh settings for a source: the target from the program settings, the
  // profile and the id; writes the source's description to the task's log
  // and validates the source (its errors logged). Whether it is valid.
  virtual bool settings_from_source(TFFconv_settings& settings, const TMedia_source& source) = 0;
  // The profile's defaults from the probe result (with `with_outputs` one
  // output per probed stream), handed to store_settings without saving when
  // `store`. False, nothing changed, before a successful probe.
  virtual bool apply_profile_defaults(TFFconv_settings& settings, bool with_outputs, bool store) = 0;
  // Replaces the settings; with `save` also writes them, answering why the
  // file was not committed.
  virtual zuv::TResult store_settings(const TFFconv_settings& settings, bool save) = 0;
  // Writes the settings; a success only when the file was committed.
  virtual zuv::TResult save_settings() = 0;
  // Adopts the settings file; false, nothing changed, when it is missing,
  // unparsable or holds no saved record.
  virtual bool load_settings() = 0;
  virtual bool delete_settings() = 0;
  // Every path of the source exists; false without paths.
  virtual bool sources_exist() = 0;
  virtual bool delete_sources_list() = 0;

  // Ends the children of its runs (a probe, a conversion) and waits for
  // their notices; empties the task (state invalid) and drops its
  // repository; with
  // `delete_files` also deletes its working files (meta, settings, list,
  // the record of its outputs and FFmpeg's report) and the output of a run
  // that failed; a converted or finished file stays.
  virtual void clear(bool delete_files) = 0;
  // Queues ffprobe on the repository's probe queue (from new, or from ready
  // when packets or frames are asked that the result lacks). True while a
  // probe is queued or running; false in other states.
  virtual bool start_probe(bool with_packets, bool with_frames) = 0;
  // The commands below answer why they did nothing, as it was decided: the
  // state the task was in (refused_in_state, tessaro_task_view.h), nothing
  // to convert, a target that is taken or a move that failed.
  //
  // Queues the conversion on the repository's convert queue (from ready or
  // converted); a success while one is queued; refused in other states, and
  // when nothing is to be converted (the task then stopped with that reason).
  virtual zuv::TResult start_convert() = 0;
  // Cancels a queued or running conversion with force; refused when none
  // runs.
  virtual zuv::TResult stop_convert() = 0;
  // From converted, or from finalisation failed while the converted file
  // still waits under its working name: finalising, and the working output
  // is moved to its target on a thread of its own. Refused otherwise.
  virtual zuv::TResult start_finalize() = 0;
  // The answer of the target-exists dialog while finalising: accepted (the
  // dialog put the file at `chosen_path`), or refused.
  virtual void resolve_finalize_conflict(bool accepted, const std::string& chosen_path) = 0;
  // Carries out the user's choice about the task's own question
  // (resolve_target_conflict, tessaro_objects_finalize.h): the answer is
  // claimed before anything moves (while the task asks, one claim succeeds),
  // the finished output is moved with the settings and the record of outputs
  // naming `to` before the move, and the finalisation is told.
  virtual zuv::TResult answer_target_conflict(TTargetConflict& conflict, ETargetChoice choice,
                                              const std::string& chosen) = 0;
  // Before the task goes with its files: a converted file kept under its
  // working name (the question about its target given up) is moved to the
  // next free target name, and the logs and the screen say where.
  virtual void keep_converted_output() = 0;
  // Back to ready from ready, stopped, converted, completed or finalisation
  // failed; refused in other states.
  virtual zuv::TResult reset_convert() = 0;

  // Pictures (tessaro_objects_task_pictures.h). The probe thumbnail is the
  // probe result's thumb_data when it holds more than 32 bytes.
  // Makes the probe thumbnail the current picture; with `notify` the client
  // hears OnThumbnailBitmap (thumbtype_probe). False without one.
  virtual bool use_probe_thumbnail(bool notify) = 0;
  // Shows the known probe thumbnail, or starts a thumbnail maker with
  // `options` (the task its client); false while a maker exists or when the
  // maker cannot start (the client then hears thumbtype_error).
  virtual bool start_thumber(const Tthumb_options& options) = 0;
  // The task's maker, made (without client, options or start) when none.
  virtual std::shared_ptr<IThumber> get_thumber() = 0;
};

// What a task needs of its repository.
class Iffmpeg_conversion_task_owner : public virtual zuv::IObjectWithLog {
public:
  virtual ~Iffmpeg_conversion_task_owner() = default;
  virtual std::string working_folder() = 0;
  virtual std::shared_ptr<zuv::IRunQueue> probe_queue() = 0;
  virtual std::shared_ptr<zuv::IRunQueue> convert_queue() = 0;
  // The full paths of the engine's executables; empty without one.
  virtual std::string ffprobe_path() = 0;
  virtual std::string ffmpeg_path() = 0;
  virtual bool have_client(std::shared_ptr<Iffmpeg_conversion_client>& client) = 0;
  // The settings store the tasks read (the program's own unless a test
  // gives another).
  virtual std::shared_ptr<zuv::IAppSettings> settings_store() = 0;
  // The shared start spacing of the conversions (TStartStagger::stagger).
  virtual bool stagger_start(double seconds) = 0;
  // How long before the spacing lets the next conversion start, in
  // milliseconds (TStartStagger::left_ms); 0 when not known or over.
  virtual uint32_t start_spacing_left_ms() { return 0; }
  // The targets of the tasks: a file another task has produced or is about
  // to produce is taken, whatever "output_overwrite" says. Reserves `path`
  // for the task `id` in place of what it held; false, nothing changed, when
  // another task holds it: that path, or a name the file at `path` is also
  // reached by (another spelling on a folder that ignores case, a link to a
  // folder on the way). An owner of a single task holds nothing.
  virtual bool reserve_target(const std::string& /*id*/, const std::string& /*path*/) { return true; }
  // Gives up what the task `id` holds.
  virtual void release_target(const std::string& /*id*/) {}
  // Whether `path` is a file of the source of any of the owner's tasks
  // (is_source_file): never a target, whatever "output_overwrite" says.
  virtual bool is_task_source(const std::string& /*path*/) { return false; }
};

// A new task for a source: state new, or invalid (empty id) when the source
// fails validation.
Pconversion_task new_conversion_task(const std::shared_ptr<Iffmpeg_conversion_task_owner>& repo,
                                     const TMedia_source& source);
// A task of an earlier run restored from its meta file: ready, completed
// when its target exists, or invalid when the file is missing or damaged (the
// reason logged in the repository's log group).
Pconversion_task conversion_task_from_cache(const std::shared_ptr<Iffmpeg_conversion_task_owner>& repo,
                                            const std::string& meta_file);

// The task's log text of the source's description (when its settings are
// made or restored), of kind LK_INFO, in the task's log group.
void log_task_source(zuv::IObjectWithLog& task, const TMedia_source& source, const std::string& id);

}  // namespace pellora
