// Conversions without a window, for the engine's tests and benchmarks
// (the library pellora_headless of tests/support, not part of the engine): a
// conversion session (conversion_session.h) on the given settings store,
// whose client wakes the waits below on every notice. The session reacts to
// the tasks as it does for the main window (thumbnails, finalisation).
//
//   THeadlessConversion run(store);
//   if (!run.prepare(60000)) fail();
//   Pconversion_task task = run.add(source);            // probed
//   run.wait_until([&] { return task->state() == ts_ready; }, 10000);
//   task->start_convert();
//   run.wait_until([&] { return task->state() == ts_completed; }, 60000);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/appsettings_core.h"
#include "tessaro_app/v1/conversion_session.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"

namespace pellora::testing {

class THeadlessConversion {
public:
  // `sample_load`: the load sampler ticks every 250 ms and may block new
  // conversions.
  explicit THeadlessConversion(std::shared_ptr<zuv::IAppSettings> settings = zuv::app_settings(),
                               bool sample_load = true);
  // A session with these options (its sampler ticking when they say so).
  explicit THeadlessConversion(TConversionSessionOptions options);
  // Stops every conversion, waits (up to 10 s) for the session to be idle,
  // and shuts the session down.
  ~THeadlessConversion();
  THeadlessConversion(const THeadlessConversion&) = delete;
  THeadlessConversion& operator=(const THeadlessConversion&) = delete;

  const std::shared_ptr<IConversionSession>& session() const { return session_; }
  std::shared_ptr<Iffmpeg_conversion_repo> repo() const { return session_->repo(); }
  // Starts the engine check and waits for its end; whether the engine is ready.
  bool prepare(uint32_t timeout_ms);
  // A new task for the source with its probe started; nullptr when the
  // repository refuses it.
  Pconversion_task add(const TMedia_source& source);
  // The session takes the paths (folders allowed); the tasks follow.
  void add_paths(const std::vector<std::string>& paths);
  // Called with the task on every task-changed notice, on the notice's
  // thread, after the session's reaction.
  void set_observer(std::function<void(const Pconversion_task&)> observer);
  // Called on every idle notice of the session, on the notice's thread.
  void set_idle_observer(std::function<void()> observer);
  // The paths the session did not take, with their reasons, in order.
  std::vector<std::pair<std::string, std::string>> not_taken();
  // How many notices of paths not taken came (one per addition that left
  // some out).
  size_t not_taken_notices();
  // The target conflicts the session told of, in order; each notice's
  // `answer` decides it.
  std::vector<TTargetConflictNotice> target_conflicts();
  // Stops every conversion; whether the session's idle notice came in time.
  bool cancel_all(uint32_t timeout_ms);
  // Waits, woken by every notice of the session, until `done` answers true
  // or the time is up; answers `done`.
  bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms);

private:
  class TClient;
  std::shared_ptr<TClient> client_;
  std::shared_ptr<IConversionSession> session_;
};

}  // namespace pellora::testing
