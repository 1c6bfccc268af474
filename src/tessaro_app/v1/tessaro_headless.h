// Conversions without a window, for the engine's tests and benchmarks: a
// repository on the given settings store, the load sampler ticking every
// 250 ms, and a client that finalises every task that reaches "converted",
// as the main window does.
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

#include "core/platform/event.h"
#include "core/settings/appsettings_core.h"
#include "tessaro_app/v1/tessaro_load_sampler.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"

namespace pellora {

class THeadlessConversion {
public:
  // `sample_load`: the load sampler runs and may block new conversions.
  explicit THeadlessConversion(std::shared_ptr<zuv::IAppSettings> settings = zuv::app_settings(),
                               bool sample_load = true);
  // Stops the sampler, every conversion, and clears the repository.
  ~THeadlessConversion();
  THeadlessConversion(const THeadlessConversion&) = delete;
  THeadlessConversion& operator=(const THeadlessConversion&) = delete;

  const std::shared_ptr<Iffmpeg_conversion_repo>& repo() const { return repo_; }
  // Starts the engine check and waits for its end; whether the engine is ready.
  bool prepare(uint32_t timeout_ms);
  // A new task for the source with its probe started; nullptr when the
  // repository refuses it.
  Pconversion_task add(const TMedia_source& source);
  // Called with the task on every task-changed notice, on the notice's
  // thread, after the finalisation was asked for.
  void set_observer(std::function<void(const Pconversion_task&)> observer);
  // Waits, woken by every notice of the repository, until `done` answers
  // true or the time is up; answers `done`.
  bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms);

private:
  class TClient;
  std::shared_ptr<Iffmpeg_conversion_repo> repo_;
  std::shared_ptr<TClient> client_;
  std::unique_ptr<TConversionLoadSampler> sampler_;
};

}  // namespace pellora
