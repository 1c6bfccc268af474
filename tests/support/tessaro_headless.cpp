/*
 * Every notice from the session sets one event, and wait_until sleeps on that event and tests its
 * condition again after each wake. The notices arrive through TClient, which keeps what they carry
 * under its mutex and runs the observers outside it; the accessors copy that data out under the
 * same mutex. prepare and cancel_all are a request to the session followed by such a wait, and the
 * destructor cancels before it shuts the session down.
 */
#include "support/tessaro_headless.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/platform/event.h"
#include "core/text/utils_highres_time.h"

namespace pellora::testing {

// Each handler stores its data first and sets changed_ last, so a waiter woken by the event
// already finds the new state.
class THeadlessConversion::TClient final : public IConversionSessionClient {
public:
  void OnFFmpegPrepareStateChanged(const std::shared_ptr<Iffmpeg_engine_state>&, const std::string&) override {
    changed_.SetEvent();
  }
  void OnConversionTaskStateChanged(const std::shared_ptr<Iffmpeg_conversion_task>& task, const TTaskStatus&) override {
    std::function<void(const Pconversion_task&)> observer;
    {
      // The observer is copied and then called without the lock. mutex_ is not recursive, so an
      // observer that calls not_taken() or set_observer() would otherwise deadlock.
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
  void OnThumbnailBitmap(const std::shared_ptr<Iffmpeg_conversion_task>&, ethumb_type) override {
    changed_.SetEvent();
  }
  void OnPathsNotTaken(const std::vector<TPathNotTaken>& paths) override {
    {
      std::lock_guard lock(mutex_);
      for (const TPathNotTaken& p : paths) not_taken_.emplace_back(p.path, p.reason);
      // Counted once per call, not per path: a notice with three paths adds three entries to
      // not_taken_ and one here.
      ++notices_;
    }
    changed_.SetEvent();
  }
  void OnTargetConflict(const TTargetConflictNotice& notice) override {
    {
      std::lock_guard lock(mutex_);
      conflicts_.push_back(notice);
    }
    changed_.SetEvent();
  }
  void OnSessionIdle() override {
    std::function<void()> observer;
    {
      std::lock_guard lock(mutex_);
      // Stays true until cancel_all clears it, so on its own it does not say that the session is
      // idle now.
      idle_ = true;
      observer = idle_observer_;
    }
    if (observer) observer();
    changed_.SetEvent();
  }

  zuv::TEvent changed_{false};
  std::mutex mutex_;
  std::function<void(const Pconversion_task&)> observer_;
  std::function<void()> idle_observer_;
  std::vector<std::pair<std::string, std::string>> not_taken_;
  std::vector<TTargetConflictNotice> conflicts_;
  size_t notices_ = 0;
  bool idle_ = false;
};

THeadlessConversion::THeadlessConversion(std::shared_ptr<zuv::IAppSettings> settings, bool sample_load)
    : THeadlessConversion([&] {
        TConversionSessionOptions options;
        options.settings = std::move(settings);
        options.sample_period_ms = sample_load ? 250 : 0;
        return options;
      }()) {}

THeadlessConversion::THeadlessConversion(TConversionSessionOptions options)
    : client_(std::make_shared<TClient>()), session_(new_conversion_session(std::move(options))) {
  session_->register_client(client_);
}

THeadlessConversion::~THeadlessConversion() {
  cancel_all(10000);
  session_->shutdown();
}

void THeadlessConversion::set_observer(std::function<void(const Pconversion_task&)> observer) {
  std::lock_guard lock(client_->mutex_);
  client_->observer_ = std::move(observer);
}

void THeadlessConversion::set_idle_observer(std::function<void()> observer) {
  std::lock_guard lock(client_->mutex_);
  client_->idle_observer_ = std::move(observer);
}

std::vector<std::pair<std::string, std::string>> THeadlessConversion::not_taken() {
  std::lock_guard lock(client_->mutex_);
  return client_->not_taken_;
}

std::vector<TTargetConflictNotice> THeadlessConversion::target_conflicts() {
  std::lock_guard lock(client_->mutex_);
  return client_->conflicts_;
}

size_t THeadlessConversion::not_taken_notices() {
  std::lock_guard lock(client_->mutex_);
  return client_->notices_;
}

bool THeadlessConversion::prepare(uint32_t timeout_ms) {
  // The state is read once more after the wait, so a timeout and a failed check both answer false.
  const auto repo = session_->repo();
  session_->prepare_start();
  wait_until(
      [&] {
        const auto state = repo->prepare_state();
        return state == EFFmpegPrepareState::ffprepare_ok || state == EFFmpegPrepareState::ffprepare_failed;
      },
      timeout_ms);
  return repo->prepare_state() == EFFmpegPrepareState::ffprepare_ok;
}

Pconversion_task THeadlessConversion::add(const TMedia_source& source) { return session_->add_source(source); }

void THeadlessConversion::add_paths(const std::vector<std::string>& paths) { session_->add_paths(paths, true); }

bool THeadlessConversion::cancel_all(uint32_t timeout_ms) {
  {
    std::lock_guard lock(client_->mutex_);
    // Cleared before the request: an idle notice from earlier work must not end the wait, and
    // clearing it afterwards could wipe out the notice this request brings.
    client_->idle_ = false;
  }
  session_->cancel_all();
  return wait_until(
      [this] {
        std::lock_guard lock(client_->mutex_);
        return client_->idle_;
      },
      timeout_ms);
}

// `done` runs on the calling thread with no lock held, which lets the condition in cancel_all take
// the client's mutex.
bool THeadlessConversion::wait_until(const std::function<bool()>& done, uint32_t timeout_ms) {
  const zuv::THRTimeStamp end = zuv::THRTimeStamp::Now().AddMilliseconds(static_cast<double>(timeout_ms));
  while (!done()) {
    const zuv::THRTimeStamp now = zuv::THRTimeStamp::Now();
    // One last look at the deadline, so a condition that came true during the final sleep still
    // counts. With a timeout of 0, `done` is still asked.
    if (now >= end) return done();
    // Woken by the next notice; a condition that changes without one (a
    // process count) is looked at again at least every 100 ms.
    client_->changed_.WaitFor(std::min<uint32_t>(100, (end - now).AsTimeoutMs()));
  }
  return true;
}

}  // namespace pellora::testing
