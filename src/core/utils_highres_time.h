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

#include "core/exceptions.h"

namespace zuv {

// A calendar date-time: days since 30 December 1899, the fraction being the
// time of day.
using TDateTime = double;

// Raised when a text does not read as a time stamp.
class ETimeStampConvertError : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// A point or a span of time in ticks of the monotonic clock.
//
// Arithmetic saturates at the 64-bit limits instead of wrapping.
struct THRTimeStamp {
  // Ticks per second of the whole program; every conversion goes through it.
  static constexpr int64_t TicksPerSecond = 1000000000;

  int64_t Ticks = 0;

  // The current tick count of the monotonic clock.
  static int64_t GetTimeStamp() noexcept;
  static THRTimeStamp Now() noexcept { return THRTimeStamp{GetTimeStamp()}; }
  // One tick as a fraction of a day.
  static double OneTickAsDateTime() noexcept;

  static THRTimeStamp Create(int64_t ATicks) noexcept { return THRTimeStamp{ATicks}; }
  static THRTimeStamp Create(int64_t Hours, int64_t Minutes, int64_t Seconds) noexcept;
  static THRTimeStamp Create(int64_t Days, int64_t Hours, int64_t Minutes, int64_t Seconds) noexcept;
  static THRTimeStamp Create(int64_t Days, int64_t Hours, int64_t Minutes, int64_t Seconds,
                             int64_t Milliseconds) noexcept;
  // Reads "[[[days:]hours:]minutes:]seconds"; every field is a decimal number
  // ("1:30" and "90" are both 90 seconds, "1.5" is 1.5 seconds). Fields left
  // of the fourth from the right are ignored. Raises ETimeStampConvertError.
  static THRTimeStamp Create(std::string_view text);

  void SetNow() noexcept { Ticks = GetTimeStamp(); }
  void SetZero() noexcept { Ticks = 0; }

  // Spans rounded to the nearest tick.
  static THRTimeStamp InitMilliseconds(double value) noexcept;
  static THRTimeStamp InitSeconds(double value) noexcept;
  static THRTimeStamp InitMinutes(double value) noexcept;
  static THRTimeStamp InitHours(double value) noexcept;
  static THRTimeStamp InitDays(double value) noexcept;
  void SetSeconds(double value) noexcept { *this = InitSeconds(value); }

  friend THRTimeStamp operator+(THRTimeStamp a, THRTimeStamp b) noexcept;
  friend THRTimeStamp operator-(THRTimeStamp a, THRTimeStamp b) noexcept;
  friend THRTimeStamp operator-(THRTimeStamp a) noexcept;
  friend THRTimeStamp operator+(THRTimeStamp a) noexcept { return a; }
  // Truncating division; a divisor of 0 raises EAssertionFailed.
  friend THRTimeStamp operator/(THRTimeStamp a, int32_t divisor);
  friend THRTimeStamp operator*(THRTimeStamp a, int32_t mult) noexcept;
  friend bool operator==(THRTimeStamp a, THRTimeStamp b) noexcept = default;
  friend auto operator<=>(THRTimeStamp a, THRTimeStamp b) noexcept = default;

  // Seconds rounded to `Round` decimals, halves away from zero.
  long double GetChronoResult(int32_t Round) const noexcept;
  // This stamp minus `aTime`.
  THRTimeStamp ElapsedSince(THRTimeStamp aTime) const noexcept { return *this - aTime; }

  THRTimeStamp AddMilliseconds(int32_t aValue) const noexcept;  // truncated to whole ticks
  THRTimeStamp AddSeconds(int32_t aValue) const noexcept;
  THRTimeStamp AddMinutes(int32_t aValue) const noexcept;
  THRTimeStamp AddHours(int32_t aValue) const noexcept;
  THRTimeStamp AddDays(int32_t aValue) const noexcept;
  THRTimeStamp AddYear(int32_t aValue) const noexcept;  // years of 365 days
  THRTimeStamp AddMilliseconds(double aValue) const noexcept;
  THRTimeStamp AddSeconds(double aValue) const noexcept;
  THRTimeStamp AddMinutes(double aValue) const noexcept;
  THRTimeStamp AddHours(double aValue) const noexcept;
  THRTimeStamp AddDays(double aValue) const noexcept;
  THRTimeStamp AddYear(double aValue) const noexcept;

  // The span in days.
  TDateTime AsDateTime() const noexcept;
  double AsHours() const noexcept;
  double AsMinutes() const noexcept;
  double AsSeconds() const noexcept;
  double AsMicroseconds() const noexcept;
  // Whole units, truncated toward zero.
  int64_t TotalSeconds() const noexcept;
  int64_t TotalMilliseconds() const noexcept;
  int64_t MinutePart() const noexcept;       // 0..59 (negative for negative spans)
  int64_t SecondPart() const noexcept;       // 0..59
  int64_t MillisecondPart() const noexcept;  // 0..999
  // Milliseconds clamped to 0..$FFFFFFFE: never the infinite time-out.
  uint32_t AsTimeoutMs() const noexcept;
  // "m:ss" below one hour, "h:mm:ss" from one hour on.
  std::string ToString() const;
  // "m:ss.zzz" or "h:mm:ss.zzz".
  std::string ToStringMs() const;

  // The absolute difference of two date-times in ticks, truncated.
  static int64_t FromDateTimeSpan(TDateTime a, TDateTime b) noexcept;
};

using THRTimeStampArray = std::vector<THRTimeStamp>;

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

// Called by THRTimeout::poll with (opaque, elapsed milliseconds, result);
// setting a non-zero result ends the wait.
using TPollingProc = std::function<void(void* opaque, uint32_t elapsed_ms, int32_t& result)>;

// A time-out in milliseconds armed at a start stamp.
struct THRTimeout {
  static constexpr uint32_t Infinite = 0xFFFFFFFFu;

  THRTimeStamp FStart_time;
  uint32_t FTimeout = 0;  // Infinite never expires, 0 is expired at once

  void Start(uint32_t aTimeout) noexcept;
  THRTimeStamp Elapsed() const noexcept;
  // Infinite when infinite, otherwise the milliseconds left (0..$FFFFFFFE).
  uint32_t RemainingMs() const noexcept;
  bool Expired() const noexcept;
  // Sleeps NextTryDelayMs().
  void WaitNextTry() const noexcept;
  // The pause between two tries: a quarter of the time left, 10..500 ms.
  uint32_t NextTryDelayMs() const noexcept { return NextTryDelayMs(RemainingMs()); }
  static uint32_t NextTryDelayMs(uint32_t remaining_ms) noexcept;
  // Calls `cb` every `sleep_time` ms (steady cadence) for `poll_time` ms
  // (Infinite: until the callback sets a result). Returns the first non-zero
  // result, 0 when the time ran out, -1 without a callback or when it raised.
  int32_t poll(const TPollingProc& cb, uint32_t poll_time, uint32_t sleep_time, void* opaque);
};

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
