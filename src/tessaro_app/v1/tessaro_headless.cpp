/*
 * Runs conversions by driving a repository and sleeping until it reports something. The client's
 * handlers for engine, task and progress notices set one event, changed_, and wait_until() sleeps
 * on it and then looks at its condition again. prepare() and the destructor wait the same way.
 * add() returns as soon as the probe is started, so a caller waits for the task's state before
 * converting.
 */
#include "tessaro_app/v1/tessaro_headless.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/utils_highres_time.h"

namespace pellora {

class THeadlessConversion::TClient final : public Iffmpeg_conversion_client {
public:
  void OnFFmpegPrepareStateChanged(const std::shared_ptr<Iffmpeg_engine_state>&, const std::string&) override {
    changed_.SetEvent();
  }
  void OnConversionTaskStateChanged(const std::shared_ptr<Iffmpeg_conversion_task>& task) override {
    if (task->state() == ts_converted) task->start_finalize();
    std::function<void(const Pconversion_task&)> observer;
    {
      std::lock_guard lock(mutex_);
      observer = observer_;
    }
    if (observer) observer(task);
    changed_.SetEvent();
  }
  void OnConversionProgress(const std::shared_ptr<Iffmpeg_conversion_task>&,
                            const Tffmpeg_conversion_progress&) override {
    changed_.SetEvent();
  }
  void OnThumbnailBitmap(const std::shared_ptr<Iffmpeg_conversion_task>&, ethumb_type) override {}

  zuv::TEvent changed_{false};
  std::mutex mutex_;
  std::function<void(const Pconversion_task&)> observer_;
};

THeadlessConversion::THeadlessConversion(std::shared_ptr<zuv::IAppSettings> settings, bool sample_load)
    : repo_(new_conversion_repo(settings)), client_(std::make_shared<TClient>()) {
  repo_->register_client(client_);
  if (sample_load) {
    sampler_ = std::make_unique<TConversionLoadSampler>(repo_, settings);
    sampler_->start();
  }
}

THeadlessConversion::~THeadlessConversion() {
  // The sampler goes first, as it works on the repository. The client stays registered during the
  // wait so that its notices still wake it, and is taken off before the repository is cleared.
  // After 10 seconds the teardown goes on even if a conversion is still counted.
  sampler_.reset();
  for (const auto& task : repo_->tasks()) task->stop_convert();
  wait_until([this] { return repo_->nb_converting() == 0; }, 10000);
  repo_->register_client(nullptr);
  repo_->clear();
}

void THeadlessConversion::set_observer(std::function<void(const Pconversion_task&)> observer) {
  std::lock_guard lock(client_->mutex_);
  client_->observer_ = std::move(observer);
}

bool THeadlessConversion::prepare(uint32_t timeout_ms) {
  repo_->prepare_start();
  // A failed check ends the wait too instead of using up the time. Failure and timeout both answer
  // false.
  wait_until(
      [this] {
        const auto state = repo_->prepare_state();
        return state == EFFmpegPrepareState::ffprepare_ok || state == EFFmpegPrepareState::ffprepare_failed;
      },
      timeout_ms);
  return repo_->prepare_state() == EFFmpegPrepareState::ffprepare_ok;
}

Pconversion_task THeadlessConversion::add(const TMedia_source& source) {
  Pconversion_task task;
  if (!repo_->new_task(source, task)) return nullptr;
  task->start_probe(false, false);
  return task;
}

bool THeadlessConversion::wait_until(const std::function<bool()>& done, uint32_t timeout_ms) {
  const zuv::THRTimeStamp end = zuv::THRTimeStamp::Now().AddMilliseconds(static_cast<double>(timeout_ms));
  while (!done()) {
    const zuv::THRTimeStamp now = zuv::THRTimeStamp::Now();
    // The condition is asked once more at the deadline, so one that came true during the last
    // sleep is not reported as a timeout.
    if (now >= end) return done();
    // Woken by the next notice; a condition that changes without one (a
    // process count) is looked at again at least every 100 ms.
    client_->changed_.WaitFor(std::min<uint32_t>(100, (end - now).AsTimeoutMs()));
  }
  return true;
}

}  // namespace pellora
