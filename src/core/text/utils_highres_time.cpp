/*
 * Measures elapsed time, deadlines and rates of progress by subtracting readings of one tick
 * counter. The stopwatch, the count-down and the progress estimator are plain values that read the
 * clock at the moment they are called; the estimator records nothing until it has been initialised
 * with a ring size. The largest 64-bit tick value stands for "no estimate" or "not started" and is
 * passed on unchanged. The average sampler does its own locking and takes its clock as a function,
 * so its time can be supplied from outside.
 */
#include "core/text/utils_highres_time.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <shared_mutex>

#include "core/platform/monotonic_clock.h"

namespace zuv {

namespace {

constexpr int64_t kTps = THRTimeStamp::TicksPerSecond;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// 2^63 as a double. kMax itself has no exact double and would round up to this value, so range
// checks compare against it with >=.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTicksPerSecond = static_cast<double>(kTps);
constexpr double kTicksPerDay = static_cast<double>(kTps) * 86400;

}  // namespace

// ---------------------------------------------------------------------------
// THRChrono

namespace {
std::atomic_ref<int32_t> running_flag(const int32_t& flag) noexcept {
  // The const_cast lets running(), a const method, read the flag atomically; const methods must
  // only load through the result.
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(flag));
}
}  // namespace

void THRChrono::reset() noexcept {
  FStart_time.SetZero();
  FTotal_time.SetZero();
  running_flag(FRunning).store(0);
}

void THRChrono::start() noexcept {
  // exchange returns the former value, so only the call that turns 0 into 1 sets the start.
  // Starting a running watch again leaves its start time alone and loses no elapsed time.
  if (running_flag(FRunning).exchange(1) == 0) FStart_time.SetNow();
}

void THRChrono::start(int64_t atTick) noexcept {
  // The tick must come from the same time base as THRTimeStamp::Now(), since stop() and Elapsed()
  // subtract it from that clock.
  if (running_flag(FRunning).exchange(1) == 0) FStart_time.Ticks = atTick;
}

// Unlike start(), this overwrites the start time even when the watch is already running, and the
// span in progress is discarded.
void THRChrono::restart() noexcept {
  FTotal_time.SetZero();
  FStart_time.SetNow();
  running_flag(FRunning).store(1);
}

void THRChrono::stop() noexcept {
  if (running_flag(FRunning).exchange(0) != 0) FTotal_time = FTotal_time + (THRTimeStamp::Now() - FStart_time);
}

void THRChrono::stop(THRChrono& UpdatedChrono) noexcept {
  THRTimeStamp span;
  if (running_flag(FRunning).exchange(0) != 0) {
    span = THRTimeStamp::Now() - FStart_time;
    FTotal_time = FTotal_time + span;
  }
  UpdatedChrono.FTotal_time = UpdatedChrono.FTotal_time + span;
  UpdatedChrono.FStart_time = FStart_time;
  // The flag was cleared above, so the other watch normally ends up stopped too. If it was running
  // by itself, its own unfinished span is not added to its total.
  running_flag(UpdatedChrono.FRunning).store(running_flag(FRunning).load());
}

bool THRChrono::running() const noexcept { return running_flag(FRunning).load() != 0; }

THRTimeStamp THRChrono::Elapsed() const noexcept {
  if (running()) return FTotal_time + (THRTimeStamp::Now() - FStart_time);
  return FTotal_time;
}

THRTimeStamp THRChrono::Remaining(double aCompletionPercent) const noexcept {
  // Not above 0 (or not a number): no estimate.
  if (!(aCompletionPercent > 0)) return THRTimeStamp{kMax};
  // More than 100 % counts as 100 %, which makes the remaining time 0 instead of negative.
  const double percent = std::min(aCompletionPercent, 100.0);
  const double elapsed = static_cast<double>(Elapsed().Ticks);
  // Assumes steady progress: 30 s elapsed at 25 % gives 30 * 100 / 25 - 30 = 90 s left.
  const double remaining = elapsed * 100.0 / percent - elapsed;
  // A tiny percentage can push the result past the 64-bit range; it then becomes the "no estimate"
  // value.
  if (remaining >= kTwoPow63) return THRTimeStamp{kMax};
  return THRTimeStamp{ticks::round(remaining)};
}

THRTimeStamp THRChrono::ETA(double aCompletionPercent) const noexcept {
  const THRTimeStamp remaining = Remaining(aCompletionPercent);
  // Adding the current time to the largest value would overflow, so it is handed on as it is.
  if (remaining.Ticks == kMax) return remaining;
  return remaining + THRTimeStamp::Now();
}

// ---------------------------------------------------------------------------
// THRCountDown

void THRCountDown::Reset() noexcept {
  Fstarted = false;
  FStart_time.SetZero();
  Fend_time.SetZero();
}

void THRCountDown::Start(THRTimeStamp end_time, bool relative) noexcept {
  Fstarted = true;
  FStart_time.SetNow();
  Fend_time = relative ? FStart_time + end_time : end_time;
}

void THRCountDown::Start(TDateTime end_dt) noexcept {
  Fstarted = true;
  FStart_time.SetNow();
  // TDateTime counts days, so -0.5 means twelve hours from now. A wall-clock end is turned into a
  // distance once, here, so later changes of the system clock do not move the deadline. An end
  // already past gives a negative distance and a count-down that has expired.
  const double days = end_dt >= 0 ? end_dt - platform::local_date_time_now() : -end_dt;
  Fend_time = FStart_time + THRTimeStamp{ticks::trunc(days * kTicksPerDay)};
}

void THRCountDown::StartSeconds(int32_t seconds) noexcept {
  Fstarted = true;
  FStart_time.SetNow();
  Fend_time = FStart_time.AddSeconds(seconds);
}

void THRCountDown::StartSeconds(double seconds) noexcept {
  Fstarted = true;
  FStart_time.SetNow();
  Fend_time = FStart_time + THRTimeStamp::InitSeconds(seconds);
}

// The comparison is strict: on the exact tick of the deadline this is still false while
// Remaining() is already 0.
bool THRCountDown::Expired() const noexcept { return Fstarted && Fend_time < THRTimeStamp::Now(); }

bool THRCountDown::is_finished(bool auto_reset) noexcept {
  const bool expired = Expired();
  // Clearing the flag makes an expiry report true once per start; after that Expired() is false
  // and Remaining() gives the largest value.
  if (expired && auto_reset) Fstarted = false;
  return expired;
}

THRTimeStamp THRCountDown::Remaining() const noexcept {
  if (!Fstarted) return THRTimeStamp{kMax};
  return std::max(Fend_time - THRTimeStamp::Now(), THRTimeStamp{0});
}

// ---------------------------------------------------------------------------
// TETA

void TETA::Init(uint32_t aTimeWindowMs, int32_t aMaxSamples) {
  SetTimeWindow(aTimeWindowMs);
  // Keeps the ring size positive, which at() needs for its modulo: a request for 1 sample gives 4,
  // one for 5000 gives 4096.
  FBufferSize = std::clamp(aMaxSamples, 4, 4096);
  Fsamples.assign(static_cast<size_t>(FBufferSize), TCompletionSample{});
  FFirstValid = 0;
  FFirstFree = 0;
}

void TETA::Reset() noexcept {
  FTimeWindow.SetZero();
  Fsamples.clear();
  FFirstValid = 0;
  FFirstFree = 0;
  // A size of 0 switches the estimator off: RemainingAt() and have_estimation_at() return false at
  // once until Init() is called again.
  FBufferSize = 0;
}

void TETA::SetTimeWindow(uint32_t milliseconds) noexcept {
  // Widened to 64 bits before the multiplication, which a 32-bit product could overflow.
  // Multiplying before dividing keeps parts of a second: 250 ms gives a quarter of kTps.
  FTimeWindow.Ticks = static_cast<int64_t>(milliseconds) * kTps / 1000;
}

TCompletionSample& TETA::at(int32_t position) noexcept {
  return Fsamples[static_cast<size_t>(position % FBufferSize)];
}

bool TETA::Remaining(double aCompletionPercent, THRTimeStamp& RemainingTime) {
  return RemainingAt(THRTimeStamp::Now(), aCompletionPercent, RemainingTime);
}

// Takes the rate of progress between the oldest sample still held and the new reading, then
// extends it to 100 %. With a ring in place the reading is recorded even when the answer is false,
// so repeated calls build up the history. RemainingTime is written only on success.
bool TETA::RemainingAt(THRTimeStamp now, double aCompletionPercent, THRTimeStamp& RemainingTime) {
  if (FBufferSize <= 0) return false;
  const int64_t cutoff = (now - FTimeWindow).Ticks;
  // Drop expired samples, always keeping the newest.
  while (held() >= 2 && at(FFirstValid).aTick < cutoff) ++FFirstValid;
  // Keep the logical positions small; only their difference and their value
  // modulo the ring size matter.
  if (FFirstValid >= FBufferSize) {
    // With a ring of 4, positions 5 and 7 become 1 and 3, which are the same slots.
    FFirstValid -= FBufferSize;
    FFirstFree -= FBufferSize;
  }
  const TCompletionSample sample{aCompletionPercent, 0, now.Ticks};
  if (held() == 0) {
    at(FFirstFree++) = sample;
    return false;
  }
  // Makes room in a full ring by giving up the oldest sample: with 4 slots and FFirstFree at 6,
  // FFirstValid moves from 2 to 3. Choosing the baseline after this step ensures that the new
  // sample does not overwrite it.
  if (held() >= FBufferSize) FFirstValid = FFirstFree - (FBufferSize - 1);
  const TCompletionSample baseline = at(FFirstValid);
  at(FFirstFree++) = sample;

  const int64_t span = now.Ticks - baseline.aTick;
  // An estimate needs a full ring or a third of the time window, so that it does not rest on two
  // readings taken almost together. A window of 9000 ms needs 3 s.
  const bool full = held() == FBufferSize;
  if (!(aCompletionPercent > 0) || !(full || span >= FTimeWindow.Ticks / 3)) return false;
  // A full ring can hold readings of the same tick; the division below needs a positive span.
  if (span <= 0) return false;
  // Percent per second: going from 20 % to 30 % in 5 s is a rate of 2, so the remaining 70 % take
  // 35 s.
  const double rate = (aCompletionPercent - baseline.aPercent) * kTicksPerSecond / static_cast<double>(span);
  // Written as a negation so that a NaN is refused along with standstill and backward progress.
  if (!(rate > 0)) return false;
  RemainingTime = THRTimeStamp::InitSeconds((100.0 - aCompletionPercent) / rate);
  return true;
}

bool TETA::ETA(double aCompletionPercent, TDateTime& TimeOfArrival) {
  THRTimeStamp remaining;
  if (!Remaining(aCompletionPercent, remaining)) return false;
  TimeOfArrival = platform::local_date_time_now() + remaining.AsDateTime();
  return true;
}

bool TETA::have_estimation() noexcept { return have_estimation_at(THRTimeStamp::Now()); }

// Not a pure query: it drops expired samples, including the newest, so after a long pause it can
// empty the ring and the next RemainingAt() starts over. It also asks for half the window where
// RemainingAt() is content with a third.
bool TETA::have_estimation_at(THRTimeStamp now) noexcept {
  if (FBufferSize <= 0) return false;
  const int64_t cutoff = (now - FTimeWindow).Ticks;
  while (held() > 0 && at(FFirstValid).aTick < cutoff) ++FFirstValid;
  if (FFirstValid >= FBufferSize) {
    FFirstValid -= FBufferSize;
    FFirstFree -= FBufferSize;
  }
  return held() > 0 && now.Ticks - at(FFirstValid).aTick >= FTimeWindow.Ticks / 2;
}

// ---------------------------------------------------------------------------
// Ttimespec_helper

namespace {
constexpr int64_t kLongestTimespecSeconds = 4294966;  // the last whole second below $FFFFFFFF ms
bool waits_forever(const timespec& ts) noexcept {
  return ts.tv_sec < 0 || ts.tv_sec > kLongestTimespecSeconds;
}
}  // namespace

timespec Ttimespec_helper::from_ms(uint32_t ms) noexcept {
  timespec ts{};
  if (ms == THRTimeout::Infinite) {
    ts.tv_sec = -1;
    ts.tv_nsec = -1;
  } else {
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    // The rest below a second becomes nanoseconds: 1500 ms gives 1 s and 500000000 ns.
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  }
  return ts;
}

uint32_t Ttimespec_helper::to_ms(const timespec& ts) noexcept {
  if (waits_forever(ts)) return THRTimeout::Infinite;
  // Parts of a millisecond are cut off, so 999999 ns gives 0 ms.
  const int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, THRTimeout::Infinite));
}

// The result points at the caller's own object, which must outlive the wait; a temporary argument
// would leave it dangling.
const timespec* Ttimespec_helper::as_pointer(const timespec& ts) noexcept {
  return waits_forever(ts) ? nullptr : &ts;
}

// ---------------------------------------------------------------------------
// TAverageSampler

namespace {

// Keeps samples oldest first in a list, with count_ always equal to the list's length. mutex_
// guards the list, the count and both limits: readers share it, writers hold it alone. The _locked
// helpers expect the caller to hold it already, because a shared_mutex must not be locked twice by
// one thread.
class TAverageSampler final : public IAverageSampler {
public:
  explicit TAverageSampler(std::function<int64_t()> clock) : clock_(std::move(clock)) {}

  uint32_t count() const override {
    std::shared_lock lock(mutex_);
    return count_;
  }

  double duration() const override {
    std::shared_lock lock(mutex_);
    return duration_locked();
  }

  double max_duration() const override {
    std::shared_lock lock(mutex_);
    return max_duration_;
  }

  // A NaN never equals anything, so it is always stored.
  void set_max_duration(double value) override { set_limit(max_duration_, value); }

  uint32_t max_samples() const override {
    std::shared_lock lock(mutex_);
    return max_samples_;
  }

  void set_max_samples(uint32_t value) override { set_limit(max_samples_, value); }

  void clear() override {
    // Declared before the lock and so destroyed after it: the swap is quick, and freeing the
    // samples does not hold up other threads.
    std::list<Sample> dropped;
    std::unique_lock lock(mutex_);
    dropped.swap(samples_);
    count_ = 0;
  }

  uint32_t add_sample(double value) override {
    // Allocated before the lock; the dropped items are freed after it.
    std::list<Sample> item{Sample{value, clock_()}};
    std::list<Sample> dropped;
    std::unique_lock lock(mutex_);
    // Relinks the node that was already allocated, so nothing under the lock can fail for lack of
    // memory.
    samples_.splice(samples_.end(), item);
    ++count_;
    trim(dropped);
    return count_;
  }

  double get_average() const override {
    double average = 0;
    get_average(average);
    return average;
  }

  uint32_t get_average(double& average) const override {
    std::shared_lock lock(mutex_);
    average = average_locked();
    return count_;
  }

  uint32_t get_average(double& average, double& duration) const override {
    std::shared_lock lock(mutex_);
    average = average_locked();
    duration = duration_locked();
    return count_;
  }

private:
  struct Sample {
    double value;
    int64_t tick;
  };

  double duration_locked() const {
    // A single sample has a duration of 0, so the age bound cannot remove the last one.
    if (samples_.empty()) return 0;
    return (THRTimeStamp{samples_.back().tick} - THRTimeStamp{samples_.front().tick}).AsSeconds();
  }

  double average_locked() const {
    if (samples_.empty()) return 0;
    long double sum = 0;
    // Summed anew on each call; there is no running total that could gather rounding errors as
    // samples come and go.
    for (const Sample& s : samples_) sum += s.value;
    return static_cast<double>(sum / static_cast<long double>(samples_.size()));
  }

  // Stores a changed bound and drops what it no longer holds; the dropped
  // samples are freed after the lock is released.
  template <class T>
  void set_limit(T& limit, T value) {
    std::list<Sample> dropped;
    std::unique_lock lock(mutex_);
    if (value != limit) {
      limit = value;
      trim(dropped);
    }
  }

  // Drops the oldest items beyond the count bound, then one more when the
  // held span is longer than the age bound.
  void trim(std::list<Sample>& dropped) {
    while (max_samples_ > 0 && count_ > max_samples_) drop_first(dropped);
    // At most one sample goes per call, so the span may stay too long for a while. With a bound of
    // 10 s and samples at 0, 1 and 12 s, the first is dropped and 11 s remain until the next
    // change.
    if (max_duration_ > 0 && count_ > 0 && duration_locked() > max_duration_) drop_first(dropped);
  }

  void drop_first(std::list<Sample>& dropped) {
    // Moves the node without freeing it. The list must not be empty; both loops and tests in
    // trim() check count_ first.
    dropped.splice(dropped.end(), samples_, samples_.begin());
    --count_;
  }

  // add_sample() calls this outside the lock, so a supplied clock must cope with calls from
  // several threads at once.
  const std::function<int64_t()> clock_;
  mutable std::shared_mutex mutex_;
  uint32_t max_samples_ = 100;
  double max_duration_ = 10.0;
  uint32_t count_ = 0;
  std::list<Sample> samples_;
};

}  // namespace

std::shared_ptr<IAverageSampler> new_average_sampler() {
  return std::make_shared<TAverageSampler>([] { return THRTimeStamp::GetTimeStamp(); });
}

std::shared_ptr<IAverageSampler> new_average_sampler(std::function<int64_t()> clock) {
  // An empty function would otherwise show up only at the first add_sample(), as
  // std::bad_function_call.
  ZUV_ASSERT(static_cast<bool>(clock), "new_average_sampler: no clock");
  return std::make_shared<TAverageSampler>(std::move(clock));
}

}  // namespace zuv
