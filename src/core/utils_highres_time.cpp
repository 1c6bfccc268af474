/*
 * Implements tick-based time stamps and the tools built on them: a stopwatch, a timeout, a
 * countdown, a completion estimator, timespec conversion and a running average. Spans are 64-bit
 * tick counts; integer arithmetic widens to 128 bits and comes back through a clamp, while
 * fractional input is rounded or truncated to ticks with NaN taken as 0. The tools store a start
 * tick and subtract it from the current one on demand, so nothing runs in the background. The
 * estimator keeps recent progress samples in a ring, which must be initialised before it answers.
 * The largest tick count doubles as "no estimate" or "not started". Only the average sampler
 * guards its whole state with a lock.
 */
#include "core/utils_highres_time.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "core/platform/monotonic_clock.h"

namespace zuv {

namespace {

constexpr int64_t kTps = THRTimeStamp::TicksPerSecond;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// 2^63 is exact as a double, whereas kMax is not and would round up to it, so range tests on
// doubles compare against this value.
constexpr double kTwoPow63 = 9223372036854775808.0;

// Clamps instead of wrapping: an overflowing sum or product ends at the nearest limit of the
// 64-bit range and keeps its sign.
int64_t saturate(__int128 value) noexcept {
  if (value > kMax) return kMax;
  if (value < kMin) return kMin;
  return static_cast<int64_t>(value);
}

// A tick count given as a double, rounded to the nearest tick and held to the
// 64-bit range (NaN counts as 0).
int64_t round_ticks(double ticks) noexcept {
  if (std::isnan(ticks)) return 0;
  // The upper test includes equality because 2^63 is already one past kMax; the lower test does
  // not, because -2^63 is itself a valid count. Without both tests the conversion would be
  // undefined for large values.
  if (ticks >= kTwoPow63) return kMax;
  if (ticks < -kTwoPow63) return kMin;
  return std::llround(ticks);
}

int64_t trunc_ticks(double ticks) noexcept {
  if (std::isnan(ticks)) return 0;
  if (ticks >= kTwoPow63) return kMax;
  if (ticks < -kTwoPow63) return kMin;
  return static_cast<int64_t>(ticks);
}

// The division is done in integers, so the factor is exact only while the ticks per second are a
// multiple of 1000.
constexpr double kTicksPerMillisecond = static_cast<double>(kTps / 1000);
constexpr double kTicksPerSecond = static_cast<double>(kTps);
constexpr double kTicksPerMinute = static_cast<double>(kTps) * 60;
constexpr double kTicksPerHour = static_cast<double>(kTps) * 3600;
constexpr double kTicksPerDay = static_cast<double>(kTps) * 86400;
// 365 days of 86400 seconds; leap days are not counted.
constexpr int64_t kSecondsPerYear = 31536000;

// Takes the addend in 128 bits so that callers can scale or negate it before any narrowing; only
// the final sum is clamped.
THRTimeStamp add_ticks(THRTimeStamp stamp, __int128 ticks) noexcept {
  return THRTimeStamp{saturate(static_cast<__int128>(stamp.Ticks) + ticks)};
}

// Counts the space and all control characters as blank. The unsigned cast keeps bytes from 0x80
// up, negative where char is signed, from passing as blanks.
bool is_blank(char c) noexcept { return static_cast<unsigned char>(c) <= ' '; }

// Returns a view into the same characters, so it lives no longer than the caller's text; an
// all-blank text gives an empty view.
std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// One decimal number, the whole field, finite.
bool parse_field(std::string_view field, double& value) noexcept {
  // On failure `value` may already have been overwritten: "12x" stores 12 and still answers false,
  // so callers must check the result first.
  field = trim(field);
  // std::from_chars does not accept a leading plus, so it is removed here. The second sign test is
  // needed because "+-5" would otherwise parse as -5.
  if (!field.empty() && field.front() == '+') {
    field.remove_prefix(1);
    if (!field.empty() && (field.front() == '-' || field.front() == '+')) return false;
  }
  if (field.empty()) return false;
  const char* first = field.data();
  const char* last = first + field.size();
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // The end check rejects trailing characters, and the finite check rejects "inf" and "nan", which
  // from_chars accepts.
  return ec == std::errc{} && end == last && std::isfinite(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// THRTimeStamp

int64_t THRTimeStamp::GetTimeStamp() noexcept {
  // The platform clock counts nanoseconds; scale when the tick differs.
  const int64_t ns = platform::monotonic_clock_ns();
  if constexpr (kTps == 1000000000) {
    return ns;
  } else {
    // The product with the tick rate can exceed 64 bits long before the quotient does, hence the
    // wide intermediate.
    return saturate(static_cast<__int128>(ns) * kTps / 1000000000);
  }
}

// The length of one tick as a fraction of a day, the unit of TDateTime.
double THRTimeStamp::OneTickAsDateTime() noexcept { return 1.0 / kTicksPerDay; }

// Parts are simply weighted and added, with no upper limit of 59 and with negatives allowed: 1
// hour and 90 minutes give 3600 + 5400 = 9000 seconds.
THRTimeStamp THRTimeStamp::Create(int64_t Hours, int64_t Minutes, int64_t Seconds) noexcept {
  const __int128 seconds = static_cast<__int128>(Hours) * 3600 + static_cast<__int128>(Minutes) * 60 + Seconds;
  return THRTimeStamp{saturate(seconds * kTps)};
}

THRTimeStamp THRTimeStamp::Create(int64_t Days, int64_t Hours, int64_t Minutes, int64_t Seconds) noexcept {
  const __int128 seconds = static_cast<__int128>(Days) * 86400 + static_cast<__int128>(Hours) * 3600 +
                           static_cast<__int128>(Minutes) * 60 + Seconds;
  return THRTimeStamp{saturate(seconds * kTps)};
}

// Works in whole milliseconds before scaling to ticks: 1 minute, 2 seconds and 500 ms give 62 *
// 1000 + 500 = 62500 ms. Negative milliseconds subtract.
THRTimeStamp THRTimeStamp::Create(int64_t Days, int64_t Hours, int64_t Minutes, int64_t Seconds,
                                  int64_t Milliseconds) noexcept {
  const __int128 seconds = static_cast<__int128>(Days) * 86400 + static_cast<__int128>(Hours) * 3600 +
                           static_cast<__int128>(Minutes) * 60 + Seconds;
  // Saturate the milliseconds first: days of 2^63 would overflow even 128 bits.
  const int64_t ms = saturate(seconds * 1000 + Milliseconds);
  return THRTimeStamp{saturate(static_cast<__int128>(kTps / 1000) * ms)};
}

// Parses colon-separated fields by peeling them off at the last colon: "1:02:03:04" adds 4 + 3 *
// 60 + 2 * 3600 + 1 * 86400 = 93784 seconds. Fields may have fractions, so "1.5:00" is 90 seconds.
// An empty or malformed field raises ETimeStampConvertError.
THRTimeStamp THRTimeStamp::Create(std::string_view text) {
  // Fields from the right: seconds, minutes, hours, days.
  static constexpr double kWeights[4] = {1, 60, 3600, 86400};
  double total = 0;
  std::string_view rest = text;
  bool more = true;
  for (int field = 0; field < 4 && more; ++field) {
    const size_t colon = rest.rfind(':');
    std::string_view piece = rest;
    if (colon == std::string_view::npos) {
      more = false;
    } else {
      piece = rest.substr(colon + 1);
      rest = rest.substr(0, colon);
    }
    double value = 0;
    if (!parse_field(piece, value)) {
      throw ETimeStampConvertError("string \"" + std::string(text) + "\" doesn't represent a timestamp");
    }
    total += value * kWeights[field];
  }
  const double ticks = total * kTicksPerSecond;
  // Written as a negated comparison so that NaN fails it too. Text beyond the tick range raises an
  // error here, unlike the numeric constructors, which clamp.
  if (!(std::fabs(ticks) < kTwoPow63)) {
    throw ETimeStampConvertError("string \"" + std::string(text) + "\" doesn't represent a timestamp");
  }
  THRTimeStamp result;
  result.SetSeconds(total);
  return result;
}

// The Init functions scale by a double factor and round to the nearest tick; NaN gives a zero span
// and values out of range give the nearest limit.
THRTimeStamp THRTimeStamp::InitMilliseconds(double value) noexcept {
  return THRTimeStamp{round_ticks(value * kTicksPerMillisecond)};
}
THRTimeStamp THRTimeStamp::InitSeconds(double value) noexcept {
  return THRTimeStamp{round_ticks(value * kTicksPerSecond)};
}
THRTimeStamp THRTimeStamp::InitMinutes(double value) noexcept {
  return THRTimeStamp{round_ticks(value * kTicksPerMinute)};
}
THRTimeStamp THRTimeStamp::InitHours(double value) noexcept {
  return THRTimeStamp{round_ticks(value * kTicksPerHour)};
}
THRTimeStamp THRTimeStamp::InitDays(double value) noexcept {
  return THRTimeStamp{round_ticks(value * kTicksPerDay)};
}

THRTimeStamp operator+(THRTimeStamp a, THRTimeStamp b) noexcept { return add_ticks(a, b.Ticks); }
// The operand is widened before it is negated, because the negative of kMin does not fit 64 bits.
// The unary minus does the same and turns kMin into kMax.
THRTimeStamp operator-(THRTimeStamp a, THRTimeStamp b) noexcept {
  return add_ticks(a, -static_cast<__int128>(b.Ticks));
}
THRTimeStamp operator-(THRTimeStamp a) noexcept { return THRTimeStamp{saturate(-static_cast<__int128>(a.Ticks))}; }
// Truncates toward zero. The wide quotient matters for kMin divided by -1, which is one above kMax
// and is clamped to it.
THRTimeStamp operator/(THRTimeStamp a, int32_t divisor) {
  ZUV_ASSERT(divisor != 0, "Division by zero");
  return THRTimeStamp{saturate(static_cast<__int128>(a.Ticks) / divisor)};
}
THRTimeStamp operator*(THRTimeStamp a, int32_t mult) noexcept {
  return THRTimeStamp{saturate(static_cast<__int128>(a.Ticks) * mult)};
}

// Rounds the seconds to `Round` decimals by scaling: 1.23456 with 2 becomes 123.456, then 123,
// then 1.23. A negative count rounds to tens and up, so 17 with -1 gives 20. The clamp keeps the
// power of ten from overflowing or reaching zero.
long double THRTimeStamp::GetChronoResult(int32_t Round) const noexcept {
  const long double seconds = static_cast<long double>(Ticks) / kTps;
  const long double scale = std::pow(10.0L, std::clamp(Round, -30, 30));
  return std::round(seconds * scale) / scale;
}

// The whole-number overloads multiply in 128 bits and clamp once, after the addition; multiplying
// before dividing by 1000 keeps the fraction until the end.
THRTimeStamp THRTimeStamp::AddMilliseconds(int32_t aValue) const noexcept {
  return add_ticks(*this, static_cast<__int128>(aValue) * kTps / 1000);
}
THRTimeStamp THRTimeStamp::AddSeconds(int32_t aValue) const noexcept {
  return add_ticks(*this, static_cast<__int128>(aValue) * kTps);
}
THRTimeStamp THRTimeStamp::AddMinutes(int32_t aValue) const noexcept {
  return add_ticks(*this, static_cast<__int128>(aValue) * kTps * 60);
}
THRTimeStamp THRTimeStamp::AddHours(int32_t aValue) const noexcept {
  return add_ticks(*this, static_cast<__int128>(aValue) * kTps * 3600);
}
THRTimeStamp THRTimeStamp::AddDays(int32_t aValue) const noexcept {
  return add_ticks(*this, static_cast<__int128>(aValue) * kTps * 86400);
}
THRTimeStamp THRTimeStamp::AddYear(int32_t aValue) const noexcept {
  return add_ticks(*this, static_cast<__int128>(aValue) * kTps * kSecondsPerYear);
}
// The fractional overloads first round the span to a 64-bit tick count, which may already clamp
// it, and then add it with a second clamp.
THRTimeStamp THRTimeStamp::AddMilliseconds(double aValue) const noexcept {
  return *this + InitMilliseconds(aValue);
}
THRTimeStamp THRTimeStamp::AddSeconds(double aValue) const noexcept { return *this + InitSeconds(aValue); }
THRTimeStamp THRTimeStamp::AddMinutes(double aValue) const noexcept { return *this + InitMinutes(aValue); }
THRTimeStamp THRTimeStamp::AddHours(double aValue) const noexcept { return *this + InitHours(aValue); }
THRTimeStamp THRTimeStamp::AddDays(double aValue) const noexcept { return *this + InitDays(aValue); }
THRTimeStamp THRTimeStamp::AddYear(double aValue) const noexcept {
  return *this + THRTimeStamp{round_ticks(aValue * kTicksPerSecond * kSecondsPerYear)};
}

// The conversions to double keep the fraction, so 36 hours are 1.5 days, but a double has 53 bits
// of precision and very large counts lose their lowest ticks.
TDateTime THRTimeStamp::AsDateTime() const noexcept { return static_cast<double>(Ticks) / kTicksPerDay; }
double THRTimeStamp::AsHours() const noexcept { return static_cast<double>(Ticks) / kTicksPerHour; }
double THRTimeStamp::AsMinutes() const noexcept { return static_cast<double>(Ticks) / kTicksPerMinute; }
double THRTimeStamp::AsSeconds() const noexcept { return static_cast<double>(Ticks) / kTicksPerSecond; }
double THRTimeStamp::AsMicroseconds() const noexcept {
  return static_cast<double>(Ticks) * 1e6 / kTicksPerSecond;
}

int64_t THRTimeStamp::TotalSeconds() const noexcept { return Ticks / kTps; }

// Through 128 bits, so spans of any length convert without overflow.
int64_t THRTimeStamp::TotalMilliseconds() const noexcept {
  return static_cast<int64_t>(static_cast<__int128>(Ticks) * 1000 / kTps);
}
// The part functions truncate toward zero and keep the sign of the span: -90 seconds have minute
// part -1 and second part -30.
int64_t THRTimeStamp::MinutePart() const noexcept { return (Ticks / (kTps * 60)) % 60; }
int64_t THRTimeStamp::SecondPart() const noexcept { return (Ticks / kTps) % 60; }
int64_t THRTimeStamp::MillisecondPart() const noexcept { return TotalMilliseconds() % 1000; }

// Negative spans become 0, and the top stops one below 0xFFFFFFFF so that a long span is not
// mistaken for an endless wait.
uint32_t THRTimeStamp::AsTimeoutMs() const noexcept {
  return static_cast<uint32_t>(std::clamp<int64_t>(TotalMilliseconds(), 0, 0xFFFFFFFE));
}

// The hours are the total, not the hour of a day, and are left out when zero: 65 seconds give
// "1:05", 3725 seconds "1:02:05" and 90000 seconds "25:00:00".
std::string THRTimeStamp::ToString() const {
  const auto hours = static_cast<long long>(AsHours());
  const auto minutes = static_cast<long long>(MinutePart());
  const auto seconds = static_cast<long long>(SecondPart());
  char buffer[80];
  if (hours <= 0) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", minutes, seconds);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", hours, minutes, seconds);
  }
  return buffer;
}

// As ToString, with the milliseconds truncated rather than rounded: 65.4329 seconds give
// "1:05.432".
std::string THRTimeStamp::ToStringMs() const {
  const auto hours = static_cast<long long>(AsHours());
  const auto minutes = static_cast<long long>(MinutePart());
  const auto seconds = static_cast<long long>(SecondPart());
  const auto ms = static_cast<long long>(MillisecondPart());
  char buffer[100];
  if (hours <= 0) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld.%03lld", minutes, seconds, ms);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld.%03lld", hours, minutes, seconds, ms);
  }
  return buffer;
}

// The order of the two dates does not matter. The result is a tick count with the fraction cut
// off; half a day gives 43200 seconds' worth of ticks.
int64_t THRTimeStamp::FromDateTimeSpan(TDateTime a, TDateTime b) noexcept {
  // Multiplying by the ticks of a day is the same as dividing by one tick as
  // a day, without the rounding error of that fraction.
  return trunc_ticks(std::fabs(a - b) * kTicksPerDay);
}

// ---------------------------------------------------------------------------
// THRChrono

namespace {
// Gives atomic access to the plain integer flag; the const_cast lets const methods load it. Uses
// of the flag here go through this function, since mixing in plain access would break the
// atomicity. The time fields are ordinary values.
std::atomic_ref<int32_t> running_flag(const int32_t& flag) noexcept {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(flag));
}
}  // namespace

void THRChrono::reset() noexcept {
  FStart_time.SetZero();
  FTotal_time.SetZero();
  running_flag(FRunning).store(0);
}

// The exchange lets only the call that finds the flag at 0 set the start, so starting a running
// chrono changes nothing. The total is kept, so a start after a stop goes on accumulating.
void THRChrono::start() noexcept {
  if (running_flag(FRunning).exchange(1) == 0) FStart_time.SetNow();
}

// Backdates or shifts the start; the tick must come from the same clock as Now, because the
// elapsed time is their difference.
void THRChrono::start(int64_t atTick) noexcept {
  if (running_flag(FRunning).exchange(1) == 0) FStart_time.Ticks = atTick;
}

// Unlike start, this drops the total and moves the start time even while the chrono is running.
void THRChrono::restart() noexcept {
  FTotal_time.SetZero();
  FStart_time.SetNow();
  running_flag(FRunning).store(1);
}

// Adds the run just ended to the total, so runs of 2 and 3 seconds give 5. A second stop finds the
// flag at 0 and adds nothing.
void THRChrono::stop() noexcept {
  if (running_flag(FRunning).exchange(0) != 0) FTotal_time = FTotal_time + (THRTimeStamp::Now() - FStart_time);
}

// Stops this chrono and adds to the other one just the run that ended here, not the accumulated
// total. The other chrono also takes over this one's start time and running flag.
void THRChrono::stop(THRChrono& UpdatedChrono) noexcept {
  THRTimeStamp span;
  if (running_flag(FRunning).exchange(0) != 0) {
    span = THRTimeStamp::Now() - FStart_time;
    FTotal_time = FTotal_time + span;
  }
  UpdatedChrono.FTotal_time = UpdatedChrono.FTotal_time + span;
  UpdatedChrono.FStart_time = FStart_time;
  running_flag(UpdatedChrono.FRunning).store(running_flag(FRunning).load());
}

bool THRChrono::running() const noexcept { return running_flag(FRunning).load() != 0; }

// Includes the open run without closing it, so it can be read repeatedly while running.
THRTimeStamp THRChrono::Elapsed() const noexcept {
  if (running()) return FTotal_time + (THRTimeStamp::Now() - FStart_time);
  return FTotal_time;
}

// Extrapolates linearly from the elapsed time: 10 seconds at 25 percent give 10 * 100 / 25 - 10 =
// 30 seconds left. Percentages above 100 count as 100 and leave nothing.
THRTimeStamp THRChrono::Remaining(double aCompletionPercent) const noexcept {
  // Not above 0 (or not a number): no estimate.
  if (!(aCompletionPercent > 0)) return THRTimeStamp{kMax};
  const double percent = std::min(aCompletionPercent, 100.0);
  const double elapsed = static_cast<double>(Elapsed().Ticks);
  const double remaining = elapsed * 100.0 / percent - elapsed;
  if (remaining >= kTwoPow63) return THRTimeStamp{kMax};
  return THRTimeStamp{round_ticks(remaining)};
}

// The result is a point on the Now clock, not a calendar date. The "no estimate" value is passed
// on unchanged rather than used in the addition.
THRTimeStamp THRChrono::ETA(double aCompletionPercent) const noexcept {
  const THRTimeStamp remaining = Remaining(aCompletionPercent);
  if (remaining.Ticks == kMax) return remaining;
  return remaining + THRTimeStamp::Now();
}

// ---------------------------------------------------------------------------
// THRTimeout

void THRTimeout::Start(uint32_t aTimeout) noexcept {
  FTimeout = aTimeout;
  FStart_time.SetNow();
}

THRTimeStamp THRTimeout::Elapsed() const noexcept { return THRTimeStamp::Now() - FStart_time; }

// The two special timeouts are answered without reading the clock. Otherwise a 500 ms timeout
// after 120 ms has 380 left, and an overrun gives 0.
uint32_t THRTimeout::RemainingMs() const noexcept {
  if (FTimeout == Infinite) return Infinite;
  if (FTimeout == 0) return 0;
  const int64_t left = static_cast<int64_t>(FTimeout) - Elapsed().TotalMilliseconds();
  return static_cast<uint32_t>(std::clamp<int64_t>(left, 0, 0xFFFFFFFE));
}

// The comparison is strict on truncated milliseconds: a 100 ms timeout expires once 101 whole
// milliseconds have passed, although RemainingMs already shows 0 at 100.
bool THRTimeout::Expired() const noexcept {
  if (FTimeout == Infinite) return false;
  if (FTimeout == 0) return true;
  return Elapsed().TotalMilliseconds() > static_cast<int64_t>(FTimeout);
}

// Waits a quarter of what is left, between 10 and 500 ms: 1000 left gives 250, and 20 left gives
// 10 rather than 5. With less than 10 ms left the wait runs past the deadline.
uint32_t THRTimeout::NextTryDelayMs(uint32_t remaining_ms) noexcept {
  return std::clamp<uint32_t>(remaining_ms / 4, 10, 500);
}

void THRTimeout::WaitNextTry() const noexcept { platform::sleep_milliseconds(NextTryDelayMs()); }

// Calls `cb` until it sets a non-zero result, which is returned; 0 means the time ran out. The
// callback runs at least once, even with a zero poll time. The call restarts this timeout object,
// replacing any earlier start.
int32_t THRTimeout::poll(const TPollingProc& cb, uint32_t poll_time, uint32_t sleep_time, void* opaque) {
  if (!cb) return -1;
  Start(poll_time);
  int32_t result = 0;
  try {
    for (uint64_t round = 1;; ++round) {
      cb(opaque, Elapsed().AsTimeoutMs(), result);
      if (result != 0) return result;
      // Keep a steady cadence whatever the callback costs.
      const int64_t due_ms = static_cast<int64_t>(std::min<uint64_t>(uint64_t{sleep_time} * round, 1ull << 40));
      // Each round is due at a multiple of `sleep_time` from the start: with 100 ms, a third round
      // finishing at 250 ms sleeps 50. A late round does not sleep at all.
      const int64_t wait_ms = due_ms - Elapsed().TotalMilliseconds();
      if (wait_ms > 0) platform::sleep_milliseconds(static_cast<uint32_t>(std::min<int64_t>(wait_ms, 0xFFFFFFFE)));
      // The elapsed value stops at 0xFFFFFFFE, so a poll time of 0xFFFFFFFF is not reached and
      // polling goes on until the callback answers.
      if (Elapsed().AsTimeoutMs() >= poll_time) return 0;
    }
  } catch (...) {
    // Exceptions from the callback end the polling and stay inside. The answer is the same as for
    // a missing callback, so a callback that returns -1 itself cannot be told apart.
    return -1;
  }
}

// ---------------------------------------------------------------------------
// THRCountDown

void THRCountDown::Reset() noexcept {
  Fstarted = false;
  FStart_time.SetZero();
  Fend_time.SetZero();
}

// A relative end is counted from the start just taken; an absolute one must be a time stamp of the
// Now clock.
void THRCountDown::Start(THRTimeStamp end_time, bool relative) noexcept {
  Fstarted = true;
  FStart_time.SetNow();
  Fend_time = relative ? FStart_time + end_time : end_time;
}

// A non-negative value is a local date and time to count down to; a negative one is a span in
// days, so -0.5 ends in 12 hours. The date is turned into a tick target once, and a date already
// past gives an expired countdown.
void THRCountDown::Start(TDateTime end_dt) noexcept {
  Fstarted = true;
  FStart_time.SetNow();
  const double days = end_dt >= 0 ? end_dt - platform::local_date_time_now() : -end_dt;
  Fend_time = FStart_time + THRTimeStamp{trunc_ticks(days * kTicksPerDay)};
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

// A countdown that was not started does not count as expired.
bool THRCountDown::Expired() const noexcept { return Fstarted && Fend_time < THRTimeStamp::Now(); }

// With `auto_reset` the end is reported once: the started flag is cleared, so the next call
// answers false until a new start. The stored times are left as they are.
bool THRCountDown::is_finished(bool auto_reset) noexcept {
  const bool expired = Expired();
  if (expired && auto_reset) Fstarted = false;
  return expired;
}

// The largest span stands for "not started", while an expired countdown gives 0 rather than a
// negative span.
THRTimeStamp THRCountDown::Remaining() const noexcept {
  if (!Fstarted) return THRTimeStamp{kMax};
  return std::max(Fend_time - THRTimeStamp::Now(), THRTimeStamp{0});
}

// ---------------------------------------------------------------------------
// TETA

void TETA::Init(uint32_t aTimeWindowMs, int32_t aMaxSamples) {
  SetTimeWindow(aTimeWindowMs);
  FBufferSize = std::clamp(aMaxSamples, 4, 4096);
  Fsamples.assign(static_cast<size_t>(FBufferSize), TCompletionSample{});
  FFirstValid = 0;
  FFirstFree = 0;
}

// Leaves the ring without storage; the zero buffer size makes the queries answer false until Init
// is called again.
void TETA::Reset() noexcept {
  FTimeWindow.SetZero();
  Fsamples.clear();
  FFirstValid = 0;
  FFirstFree = 0;
  FBufferSize = 0;
}

void TETA::SetTimeWindow(uint32_t milliseconds) noexcept {
  FTimeWindow.Ticks = static_cast<int64_t>(milliseconds) * kTps / 1000;
}

// Positions are logical and keep growing past the ring size; the remainder picks the slot. The
// buffer size must be above 0, which the public queries check before they get here.
TCompletionSample& TETA::at(int32_t position) noexcept {
  return Fsamples[static_cast<size_t>(position % FBufferSize)];
}

bool TETA::Remaining(double aCompletionPercent, THRTimeStamp& RemainingTime) {
  return RemainingAt(THRTimeStamp::Now(), aCompletionPercent, RemainingTime);
}

// Records the progress and extrapolates from the oldest sample kept. With a 30 second window, 10
// percent at 0 s and 20 percent at 10 s give 1 percent per second and 80 seconds left. Each call
// with an initialised ring adds a sample, and `RemainingTime` is untouched when the answer is
// false.
bool TETA::RemainingAt(THRTimeStamp now, double aCompletionPercent, THRTimeStamp& RemainingTime) {
  if (FBufferSize <= 0) return false;
  const int64_t cutoff = (now - FTimeWindow).Ticks;
  // Drop expired samples, always keeping the newest.
  while (held() >= 2 && at(FFirstValid).aTick < cutoff) ++FFirstValid;
  // Keep the logical positions small; only their difference and their value
  // modulo the ring size matter.
  if (FFirstValid >= FBufferSize) {
    FFirstValid -= FBufferSize;
    FFirstFree -= FBufferSize;
  }
  const TCompletionSample sample{aCompletionPercent, 0, now.Ticks};
  if (held() == 0) {
    at(FFirstFree++) = sample;
    return false;
  }
  // Makes room for one sample in a full ring: with size 4 and the next free position at 9, the
  // first valid one moves to 6, and the store fills the ring again.
  if (held() >= FBufferSize) FFirstValid = FFirstFree - (FBufferSize - 1);
  // Read before the new sample is stored, so the rate is measured against an earlier one.
  const TCompletionSample baseline = at(FFirstValid);
  at(FFirstFree++) = sample;

  const int64_t span = now.Ticks - baseline.aTick;
  const bool full = held() == FBufferSize;
  // The samples must span at least a third of the window, unless the ring is full, when no longer
  // span can be had. The negated test also turns away a NaN percentage.
  if (!(aCompletionPercent > 0) || !(full || span >= FTimeWindow.Ticks / 3)) return false;
  if (span <= 0) return false;
  const double rate = (aCompletionPercent - baseline.aPercent) * kTicksPerSecond / static_cast<double>(span);
  // Stalled or falling progress gives no estimate; it also keeps the division below from using a
  // zero rate.
  if (!(rate > 0)) return false;
  RemainingTime = THRTimeStamp::InitSeconds((100.0 - aCompletionPercent) / rate);
  return true;
}

// Goes through Remaining, so it too records a sample. The remaining span, as days, is added to the
// local wall clock.
bool TETA::ETA(double aCompletionPercent, TDateTime& TimeOfArrival) {
  THRTimeStamp remaining;
  if (!Remaining(aCompletionPercent, remaining)) return false;
  TimeOfArrival = platform::local_date_time_now() + remaining.AsDateTime();
  return true;
}

bool TETA::have_estimation() noexcept { return have_estimation_at(THRTimeStamp::Now()); }

// Changes the ring although it only asks: unlike RemainingAt it drops even the newest sample once
// expired, so the next estimate may have to start over. It asks for half a window of history where
// RemainingAt is content with a third.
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
// 4294966 seconds and 999 ms still fit below the 32-bit limit; one second more could pass it, so
// longer times count as endless.
constexpr int64_t kLongestTimespecSeconds = 4294966;  // the last whole second below $FFFFFFFF ms
bool waits_forever(const timespec& ts) noexcept {
  return ts.tv_sec < 0 || ts.tv_sec > kLongestTimespecSeconds;
}
}  // namespace

// An endless wait is written as -1 in both fields, which waits_forever recognises by the negative
// seconds. Otherwise 2500 ms become 2 s and 500000000 ns.
timespec Ttimespec_helper::from_ms(uint32_t ms) noexcept {
  timespec ts{};
  if (ms == THRTimeout::Infinite) {
    ts.tv_sec = -1;
    ts.tv_nsec = -1;
  } else {
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  }
  return ts;
}

uint32_t Ttimespec_helper::to_ms(const timespec& ts) noexcept {
  if (waits_forever(ts)) return THRTimeout::Infinite;
  // Nanoseconds are truncated to whole milliseconds, so a wait shorter than one millisecond
  // becomes 0.
  const int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, THRTimeout::Infinite));
}

// Suits calls such as ppoll, where a null timeout means waiting without limit. The pointer refers
// to the argument itself, so `ts` must outlive its use and must not be a temporary.
const timespec* Ttimespec_helper::as_pointer(const timespec& ts) noexcept {
  return waits_forever(ts) ? nullptr : &ts;
}

// ---------------------------------------------------------------------------
// TAverageSampler

namespace {

// Keeps recent samples, bounded by count and by age, for use from several threads: readers share
// the lock and changes take it exclusively. Samples live in a list so that they can be linked in
// and out under the lock without allocating. The methods ending in _locked, and the ones that drop
// samples, expect the caller to hold it.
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
    // Declared before the lock, hence destroyed after it: the samples are freed when other threads
    // can already go on.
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
    // Moves the ready-made node into the list without allocating. The count must change along with
    // each splice, as it mirrors the list's length.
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

  // Average and count are read under one lock, so they describe the same set of samples. An empty
  // sampler gives 0 for both.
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

  // The span from the oldest to the newest sample in seconds, not the age of the oldest; a single
  // sample gives 0.
  double duration_locked() const {
    if (samples_.empty()) return 0;
    return (THRTimeStamp{samples_.back().tick} - THRTimeStamp{samples_.front().tick}).AsSeconds();
  }

  // Sums the list afresh on each call, so the cost grows with the number of samples but no
  // rounding error builds up as samples come and go.
  double average_locked() const {
    if (samples_.empty()) return 0;
    long double sum = 0;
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
    if (max_duration_ > 0 && count_ > 0 && duration_locked() > max_duration_) drop_first(dropped);
  }

  // Needs at least one sample in the list; the node moves to `dropped`, whose owner frees it.
  void drop_first(std::list<Sample>& dropped) {
    dropped.splice(dropped.end(), samples_, samples_.begin());
    --count_;
  }

  const std::function<int64_t()> clock_;
  mutable std::shared_mutex mutex_;
  // A bound of 0 switches that limit off; the age bound is in seconds.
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
  // Caught at creation, because an empty function would otherwise throw only at the first added
  // sample.
  ZUV_ASSERT(static_cast<bool>(clock), "new_average_sampler: no clock");
  return std::make_shared<TAverageSampler>(std::move(clock));
}

}  // namespace zuv
