// The program's monotonic time stamp and the time-out built on it: the time
// base every wait of the library measures against, down to the platform
// layer's events and wait sets. Include them through core/text/utils_highres_time.h
// above the platform layer.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/errors.h"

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

// Tick arithmetic shared by the time values built on the stamp.
namespace ticks {
// `value` held to the 64-bit range.
int64_t saturate(__int128 value) noexcept;
// A tick count given as a double, rounded to the nearest tick (round) or
// toward zero (trunc) and held to the 64-bit range; NaN counts as 0.
int64_t round(double ticks) noexcept;
int64_t trunc(double ticks) noexcept;
}  // namespace ticks

}  // namespace zuv
