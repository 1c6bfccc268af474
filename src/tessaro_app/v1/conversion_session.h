// The conversion session: the one owner of the conversion pipeline of a run,
// with or without a window. It owns the conversion repository and the load
// sampler, turns the paths the user opens or drops into media sources and
// tasks, and reacts to the tasks' states the same way for every client: a
// task that becomes ready gets its thumbnail (one picture of 128 x 96 at
// 15 s), a task that has converted is finalised. Windows and the headless
// harness implement IConversionSessionClient and only present what it says.
// The session is the windows' whole way into the engine: they never reach
// the repository (tessaro_objects_repo.h) themselves.
//
//   auto session = new_conversion_session(options);
//   session->register_client(client);
//   session->prepare_start();                          // the engine check
//   ... OnFFmpegPrepareStateChanged: ffprepare_ok
//   session->add_paths({"/media/film.mkv", "/media/DVD"}, true);
//   ... OnConversionTaskStateChanged, OnPathsNotTaken
//   session->cancel_all();                             // closing
//   ... OnSessionIdle
//   session->shutdown();
//
// Threads: add_paths only queues its paths for the session's adding thread,
// which takes the additions in order: it classifies the paths (the folder
// walks and the DVD title search included) and creates the tasks; a
// Blu-ray folder is scanned on the repository's probe queue and its
// playlists become tasks on that run's thread. The repository and the tasks
// report on their threads; the session reacts there and passes every notice
// on to its client on the same thread, never under a lock. A window re-posts
// what touches a widget to the GUI thread.
//
// A finished output whose target is taken is asked about twice: through
// the notification "file_overwrite" (the target-exists dialog presents it)
// and with OnTargetConflict to the client, whose notice carries the call
// that carries out a choice (resolve_target_conflict,
// tessaro_objects_finalize.h): the first answer that is carried out holds.
//
// A path that gives no task is logged at once; the client hears of every
// such path of one addition, with its reason, in one notice once the
// addition has ended. Closing is cancel_all and the idle notice, never a poll; shutdown (also the
// session's end) stops, detaches and clears, in that order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log_interfaces.h"
#include "core/settings/appsettings_core.h"
#include "core/platform/result.h"
#include "tessaro_app/v1/conversion_editor.h"
#include "tessaro_app/v1/tessaro_load_sampler.h"
#include "tessaro_app/v1/tessaro_engine_clients.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"
#include "tessaro_app/v1/tessaro_objects_finalize.h"
#include "tessaro_app/v1/tessaro_task_view.h"

namespace pellora {

class Iffmpeg_conversion_repo;
struct Tthumb_options;

// The descriptors an addition leaves free for what runs meanwhile (probes,
// conversions, thumbnails, the windows): a source whose files would take
// them is not added.
inline constexpr int64_t kDescriptorsKeptFree = 256;

// A path of an addition that gave no task, and why (translated).
struct TPathNotTaken {
  std::string path;
  std::string reason;
  bool operator==(const TPathNotTaken&) const = default;
};

// A finished output that cannot take its target name: the task waits,
// finalising, for the user's choice.
struct TTargetConflictNotice {
  Pconversion_task task;
  std::string working;  // the finished output
  std::string target;   // the name it cannot take (taken, or the move failed)
  // Carries out a choice (`chosen`: the path of target_chosen) as
  // resolve_target_conflict does and answers the task; a failure (its reason
  // in the task's log) changes nothing, and another choice may follow.
  std::function<zuv::TResult(ETargetChoice choice, const std::string& chosen)> answer;
};

// What a session tells its client (the main window, the headless harness):
// the repository's notices after the session's own reactions, and what only
// the session knows. Every notice is the client's to answer.
class IConversionSessionClient : public Iffmpeg_conversion_client {
public:
  // An addition (one add_paths or add_source call) left paths out: every
  // path not taken with its reason, in the order they were met, once the
  // addition has ended (its tasks made, its Blu-ray scans done). Once per
  // addition, never for one that took everything. The same texts are
  // logged in the log root as they arise. On the thread that ended the
  // addition: add_source's caller, the adding thread or a Blu-ray scan's
  // thread.
  virtual void OnPathsNotTaken(const std::vector<TPathNotTaken>& paths) = 0;
  // After cancel_all: no task is queued, converting or moving its output any
  // more. Once per cancel_all, on the thread of the change that ended the
  // last one.
  virtual void OnSessionIdle() = 0;
  // A finished output waits for a decision about its target; a client
  // without windows answers with the notice's `answer`. On the
  // finalisation thread.
  virtual void OnTargetConflict(const TTargetConflictNotice& notice) = 0;
  // Every notice of the engine is the client's to answer, progress too (a
  // client that polls its tasks says so by doing nothing).
  void OnConversionProgress(const std::shared_ptr<Iffmpeg_conversion_task>& task,
                            const Tffmpeg_conversion_progress& progress) override = 0;
  // A taken target reaches the client as OnTargetConflict, with the call that
  // answers it, never in this form.
  void OnFinalizeConflict(const std::shared_ptr<Iffmpeg_conversion_task>&, const std::string&,
                          const std::string&) final {}
};

// One conversion setting a row's editor changes; `value` is the preset's
// index, the target size in kilobits or the quality in percent (within the
// sane bounds with `sane`).
struct TTaskSetting {
  enum class EKind : uint8_t { preset, target_size, quality };
  EKind kind = EKind::preset;
  double value = 0;
  bool sane = true;
};

struct TConversionSessionOptions {
  // The settings the repository and the sampler read (nullptr: app_settings()).
  std::shared_ptr<zuv::IAppSettings> settings;
  // The repository (default: new_conversion_repo(settings)).
  std::function<std::shared_ptr<Iffmpeg_conversion_repo>()> make_repo;
  // The load samples (default: the system's).
  TConversionLoadSampler::TCpuSource cpu_load;
  TConversionLoadSampler::TMemorySource memory_load;
  // The sampler ticks on a thread of its own every this many ms; 0: the
  // owner ticks it (the main window from its timer).
  uint32_t sample_period_ms = 0;
};

class IConversionSession {
public:
  virtual ~IConversionSession() = default;

  // The repository, for the engine's own parts and the tests; windows go
  // through the calls below.
  virtual std::shared_ptr<Iffmpeg_conversion_repo> repo() = 0;
  // The settings the repository reads: what the windows that show its tasks
  // read of them (a row's profile choices, its sane bounds).
  virtual std::shared_ptr<zuv::IAppSettings> settings_store() = 0;
  virtual TConversionLoadSampler& load_sampler() = 0;
  // The client that hears every notice (nullptr: none); replaces the last.
  virtual void register_client(std::shared_ptr<IConversionSessionClient> client) = 0;
  // The conversion information window and the encoder test window (nullptr:
  // none); each replaces the last.
  virtual void register_editor(std::shared_ptr<Iffmpeg_conversion_editor> editor) = 0;
  virtual void register_test_client(std::shared_ptr<Iffmpeg_codec_test_client> client) = 0;

  // Starts the engine check on a thread of its own when the engine was never
  // checked or the check failed; false while the self-tests run or the
  // engine shuts down.
  virtual bool prepare_start() = 0;

  // Turns paths into sources: a plain file or a set of part files, every
  // title of a DVD folder, the selected playlists of a Blu-ray folder, and,
  // with `folders_allowed`, the media files of a folder (not its
  // sub-folders). Each source becomes a task whose probe starts; a set of
  // part files is one source named by the set's stem, however many of its
  // parts are given. The paths that give nothing are reported together
  // with OnPathsNotTaken. Returns at once: the session's adding thread
  // does the work, one addition after the other in the order given.
  virtual void add_paths(const std::vector<std::string>& paths, bool folders_allowed) = 0;
  // A task for one source, its probe started, on the caller's thread;
  // nullptr (reported with OnPathsNotTaken) when none was made.
  virtual Pconversion_task add_source(const TMedia_source& source) = 0;
  // Waits until the adding thread has taken every addition made so far
  // (their sources are tasks; Blu-ray scans may still run).
  virtual void wait_for_additions() = 0;

  // Forgets a task, clearing it (its files deleted when asked) and detaching
  // its row; a task the session does not hold is left alone.
  virtual void remove_task(const Pconversion_task& task, bool delete_files) = 0;
  // Removes every task that failed, was stopped, completed or is invalid.
  virtual void sweep(bool delete_files) = 0;
  // Shows the task in the registered information window (nothing without
  // one).
  virtual void edit_task(const Pconversion_task& task, bool read_only) = 0;

  // --- Commands on a task, by its id (ITaskView::hash). Each answers why it
  // did nothing (no task of that id, a state that does not allow it, a
  // change the settings refuse); the task's notices tell what it did.

  // Queues the conversion (from ready or converted).
  virtual zuv::TResult start_task(const std::string& id) = 0;
  // Cancels a queued or running conversion.
  virtual zuv::TResult stop_task(const std::string& id) = 0;
  // Back to ready (from ready, stopped, converted, completed or finalisation
  // failed).
  virtual zuv::TResult reset_task(const std::string& id) = 0;
  // A new target name, saved; a finished target is renamed to it at once,
  // unless that name is taken (then refused, nothing changed).
  virtual zuv::TResult rename_task(const std::string& id, const std::string& name) = 0;
  // Changes one conversion setting and saves the settings.
  virtual zuv::TResult set_task_setting(const std::string& id, const TTaskSetting& setting) = 0;
  // A new profile: its defaults from the probe result (one output per probed
  // stream), saved, and the task back to ready.
  virtual zuv::TResult apply_task_profile(const std::string& id, econvert_profiles profile) = 0;
  // Finalises anew a task whose finalisation failed while its converted file
  // still waits under its working name.
  virtual zuv::TResult finalize_task(const std::string& id) = 0;

  // Whether a task is queued, converting or moving its output (converted,
  // finalising): closing the window asks and waits for them.
  virtual bool conversions_running() = 0;
  // Whether no task is queued, converting or moving its output.
  virtual bool idle() = 0;
  // Stops every conversion on a thread of the repository; OnSessionIdle
  // follows once the session is idle (at once when it is).
  virtual void cancel_all() = 0;
  // Ends the pipeline in order: the sampler stops, the clients are
  // forgotten, the adding threads end, the repository is cleared (the
  // engine's self-tests stopped). Nothing is added afterwards. Once; the
  // session's end does it too.
  virtual void shutdown() = 0;
};

// A new session with its repository and load sampler; the sampler's thread
// starts when the options give a period.
std::shared_ptr<IConversionSession> new_conversion_session(TConversionSessionOptions options = {});

// The thumbnail a session asks for when a task is ready: one picture of
// 128 x 96 at 15 s.
Tthumb_options ready_thumbnail_options();

// --- The engine at start-up, before a session exists (the splash window)

// Makes the process-wide ffmpeg and ffprobe for the settings' engine folder
// (set_engine_folder). An engine missing from a folder other than the
// default puts "bin_folder" back to its default. Logs the outcome in `group`
// (may be nullptr); answers the engine folder in use.
std::string check_engine_folder_at_start(const zuv::ILogGroupPtr& group,
                                         const std::shared_ptr<zuv::IAppSettings>& settings = zuv::app_settings());
// An engine pack was installed into `folder`: the executables are made from
// it anew.
void reload_engine_folder(const std::string& folder);

}  // namespace pellora
