// The conversion repository: the one owner of every conversion task of the
// program. It keeps the tasks by their source's hash (a source is added
// once), owns the "probe" and "convert" run queues, holds the engine state
// the engine check fills, and is the start gate of every conversion: the
// engine must be ready, the machine's load must not block new conversions
// and fewer conversions may run than the user allows ("convert_max").
//
//   auto repo = new_conversion_repo();
//   repo->register_client(main_window);
//   repo->prepare_start();                   // the engine check, on a thread
//   ... OnFFmpegPrepareStateChanged: repo->prepare_state() == ffprepare_ok
//   Pconversion_task task;
//   if (repo->new_task(source, task)) task->start_probe(false, false);
//
// Receivers are called on the repository's and the tasks' threads, never
// under a lock; a window re-posts with IMainThreadDispatcher::post.
//
// Clearing the repository means the program ends: the engine's running
// self-test is killed and the rest skipped (stop_self_tests, no result stored),
// so a close during the first start's self-tests never waits for them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/process/os_runapp_queue.h"
#include "core/settings/appsettings_core.h"
#include "tessaro_app/v1/tessaro_engine_clients.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"
#include "tessaro_app/v1/conversion_editor.h"
#include "tessaro_app/v1/tessaro_objects_task.h"

namespace pellora {

// The repository is the owner of the editor's tasks (notify_editor_finished).
class Iffmpeg_conversion_repo : public Iffmpeg_conversion_task_owner,
                                public zuv::IRunJobAuthorization,
                                public Iffmpeg_editor_owner {
public:
  // The engine check's state and tables.
  virtual std::shared_ptr<Iffmpeg_engine_state> engine() = 0;
  virtual EFFmpegPrepareState prepare_state() = 0;
  // New conversions wait while the machine's load is too high; `reason` is
  // what the waiting conversions say (which load, the limit, what sets it),
  // empty for the general text.
  virtual bool block_convert_queue() = 0;
  virtual void Setblock_convert_queue(bool blocked, const std::string& reason) = 0;
  void Setblock_convert_queue(bool blocked) { Setblock_convert_queue(blocked, std::string()); }
  // Tasks in the state converting.
  virtual int32_t nb_converting() = 0;
  virtual std::string target_folder() = 0;
  virtual void Settarget_folder(const std::string& folder) = 0;
  virtual void Setworking_folder(const std::string& folder) = 0;

  virtual void register_client(std::shared_ptr<Iffmpeg_conversion_client> client) = 0;
  virtual void register_test_client(std::shared_ptr<Iffmpeg_codec_test_client> client) = 0;
  virtual void register_editor(std::shared_ptr<Iffmpeg_conversion_editor> editor) = 0;
  virtual bool have_editor(std::shared_ptr<Iffmpeg_conversion_editor>& editor) = 0;

  // Starts the engine check on a thread of its own from unprepared or
  // failed; true unless the self-tests run or the engine shuts down.
  virtual bool prepare_start() = 0;
  // A task for the source once the engine is ready. False when it is not
  // (nothing made) or when the source is registered already (`task` is then
  // the registered one; for a source refused while another refused one is
  // registered, the new task, invalid, with its reason).
  virtual bool new_task(const TMedia_source& source, Pconversion_task& task) = 0;
  // Clears a registered task (deleting its files when asked), forgets it
  // and detaches its list row; always false.
  virtual bool Delete(const Pconversion_task& task, bool delete_files) = 0;
  // Forgets every task, clearing each (files kept).
  virtual void clear() = 0;
  // Asks every task to stop on a thread of its own, then calls `done` (when
  // given) on that thread, also when a stop raised.
  virtual void cancel_all_conversion(std::function<void()> done) = 0;
  // Deletes the tasks that failed, were stopped, completed or are invalid.
  virtual void sweep(bool delete_files) = 0;
  // Every registered task.
  virtual std::vector<Pconversion_task> tasks() = 0;
};

// A new repository: the log group "Tffmpeg_conversion_repo" ("Conversion
// engine"), the queues "probe" (probe_max) and "convert" (no count limit:
// the gate limits it), the working and target folders of the settings. The
// clock is the one of the conversions' start spacing.
std::shared_ptr<Iffmpeg_conversion_repo> new_conversion_repo(
    std::shared_ptr<zuv::IAppSettings> settings = zuv::app_settings(), TStartStagger::TClock clock = nullptr);

}  // namespace pellora
