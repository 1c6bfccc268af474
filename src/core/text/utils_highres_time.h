// One monotonic time base for the whole program and the small value types
// built on it: time stamps and spans, stopwatches, time-outs with a polling
// wait, deadlines, time-left estimates, POSIX timespec conversions and a
// moving average.
//
// Everything except the average sampler is a plain value without locks, owned
// by whoever embeds it; an owner shared between threads locks around it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"
#include "core/platform/time_stamp.h"

namespace zuv {

// Stopwatch accumulating the spans between start and stop. Concurrent starts
// record one start and concurrent stops add the span once.
struct THRChrono {
  THRTimeStamp FStart_time;
  THRTimeStamp FTotal_time;
  int32_t FRunning = 0;  // non-zero while running

  void reset() noexcept;
  void start() noexcept;
  void start(int64_t atTick) noexcept;
  // Clears the total and starts now.
  void restart() noexcept;
  void stop() noexcept;
  // Stops, adds the same span to `UpdatedChrono`'s total, then gives it this
  // chrono's start and running state.
  void stop(THRChrono& UpdatedChrono) noexcept;
  bool running() const noexcept;
  THRTimeStamp Elapsed() const noexcept;
  // Time left when `aCompletionPercent` of the work took Elapsed(); the
  // largest 64-bit value when no estimate exists (0 %).
  THRTimeStamp Remaining(double aCompletionPercent) const noexcept;
  // Remaining() from now, or the largest 64-bit value.
  THRTimeStamp ETA(double aCompletionPercent) const noexcept;
};

using THrChronoArray = std::vector<THRChrono>;

// A deadline.
struct THRCountDown {
  bool Fstarted = false;
  THRTimeStamp FStart_time;
  THRTimeStamp Fend_time;

  void Reset() noexcept;
  // Ends at `end_time`, or `end_time` after now when `relative`.
  void Start(THRTimeStamp end_time, bool relative) noexcept;
  // Ends at the local date-time `end_dt`; a negative value is that many days
  // from now.
  void Start(TDateTime end_dt) noexcept;
  void StartSeconds(int32_t seconds) noexcept;
  void StartSeconds(double seconds) noexcept;
  bool Expired() const noexcept;
  // Expired(); when it is and `auto_reset`, the count-down stops.
  bool is_finished(bool auto_reset) noexcept;
  // The time left, never below 0; the largest 64-bit value when not started.
  THRTimeStamp Remaining() const noexcept;
};

struct TCompletionSample {
  double aPercent = 0;
  double aValue = 0;  // not used by the estimate
  int64_t aTick = 0;
};

// Time-left estimate from progress samples kept in a ring over a time window.
// The *At forms take the clock reading from the caller.
struct TETA {
  THRTimeStamp FTimeWindow;
  std::vector<TCompletionSample> Fsamples;
  int32_t FFirstValid = 0;  // logical positions; stored at position mod FBufferSize
  int32_t FFirstFree = 0;
  int32_t FBufferSize = 0;

  // A window of `aTimeWindowMs` and 4..4096 samples.
  void Init(uint32_t aTimeWindowMs, int32_t aMaxSamples);
  void Reset() noexcept;
  void SetTimeWindow(uint32_t milliseconds) noexcept;
  // Adds the sample; true with the time left once an estimate exists.
  bool Remaining(double aCompletionPercent, THRTimeStamp& RemainingTime);
  bool RemainingAt(THRTimeStamp now, double aCompletionPercent, THRTimeStamp& RemainingTime);
  // Remaining() as a local date-time of arrival.
  bool ETA(double aCompletionPercent, TDateTime& TimeOfArrival);
  bool have_estimation() noexcept;
  bool have_estimation_at(THRTimeStamp now) noexcept;

private:
  int32_t held() const noexcept { return FFirstFree - FFirstValid; }
  TCompletionSample& at(int32_t position) noexcept;
};

// POSIX timespec conversions.
struct Ttimespec_helper {
  // Infinite gives tv_sec = tv_nsec = -1.
  static timespec from_ms(uint32_t ms) noexcept;
  // Infinite for a negative or too long span.
  static uint32_t to_ms(const timespec& ts) noexcept;
  // `&ts` for a timed wait, or nullptr (wait forever) for a negative or too
  // long span.
  static const timespec* as_pointer(const timespec& ts) noexcept;
};

// Moving average bounded by a number of samples and by their age. Safe to
// share between threads.
class IAverageSampler {
public:
  virtual ~IAverageSampler() = default;
  virtual uint32_t count() const = 0;
  // Seconds between the first and the last held sample.
  virtual double duration() const = 0;
  virtual double max_duration() const = 0;
  // Seconds; not above 0 means no age bound.
  virtual void set_max_duration(double value) = 0;
  virtual uint32_t max_samples() const = 0;
  // 0 means no count bound.
  virtual void set_max_samples(uint32_t value) = 0;
  virtual void clear() = 0;
  // The count after adding and trimming.
  virtual uint32_t add_sample(double value) = 0;
  // 0 when empty.
  virtual double get_average() const = 0;
  virtual uint32_t get_average(double& average) const = 0;
  virtual uint32_t get_average(double& average, double& duration) const = 0;
};

// A sampler bounded by 100 samples and 10.0 seconds.
std::shared_ptr<IAverageSampler> new_average_sampler();
// The same, timing its samples with `clock` (ticks) instead of the monotonic
// clock.
std::shared_ptr<IAverageSampler> new_average_sampler(std::function<int64_t()> clock);

}  // namespace zuv
