/*
 * Converts between 64-bit tick counts and larger units of time, and measures time-outs with them.
 * Integer conversions into ticks work in 128 bits and fractional ones in double; both are held to
 * the 64-bit range before they are narrowed. A time-out keeps a length and a start stamp, and its
 * later answers come from subtracting that stamp from the current clock, so Start has to run
 * first. The polling loop arms the time-out itself.
 */
#include "core/platform/time_stamp.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "core/platform/monotonic_clock.h"
#include "core/platform/caught.h"

namespace zuv {

namespace ticks {

namespace {
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// The limit is 2^63 because a double can hold it exactly, whereas kMax (2^63 - 1) would round up
// to it. Hence the checks use >= at the top, but < at the bottom, where -2^63 is still a valid
// tick count.
constexpr double kTwoPow63 = 9223372036854775808.0;
}  // namespace

int64_t saturate(__int128 value) noexcept {
  if (value > kMax) return kMax;
  if (value < kMin) return kMin;
  return static_cast<int64_t>(value);
}

int64_t round(double ticks) noexcept {
  // NaN fails every comparison below and would reach llround, whose result for it is unspecified,
  // so it is answered first. Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
  if (std::isnan(ticks)) return 0;
  if (ticks >= kTwoPow63) return kMax;
  if (ticks < -kTwoPow63) return kMin;
  return std::llround(ticks);
}

int64_t trunc(double ticks) noexcept {
  if (std::isnan(ticks)) return 0;
  if (ticks >= kTwoPow63) return kMax;
  if (ticks < -kTwoPow63) return kMin;
  return static_cast<int64_t>(ticks);
}

}  // namespace ticks

namespace {

constexpr int64_t kTps = THRTimeStamp::TicksPerSecond;
constexpr double kTwoPow63 = 9223372036854775808.0;

constexpr double kTicksPerMillisecond = static_cast<double>(kTps / 1000);
constexpr double kTicksPerSecond = static_cast<double>(kTps);
constexpr double kTicksPerMinute = static_cast<double>(kTps) * 60;
constexpr double kTicksPerHour = static_cast<double>(kTps) * 3600;
constexpr double kTicksPerDay = static_cast<double>(kTps) * 86400;
constexpr int64_t kSecondsPerYear = 31536000;

THRTimeStamp add_ticks(THRTimeStamp stamp, __int128 ticks) noexcept {
  return THRTimeStamp{ticks::saturate(static_cast<__int128>(stamp.Ticks) + ticks)};
}

// Control characters count as blanks too. Without the cast, bytes from 0x80 up would be negative
// where char is signed and would be trimmed as well.
bool is_blank(char c) noexcept { return static_cast<unsigned char>(c) <= ' '; }

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// One decimal number, the whole field, finite.
bool parse_field(std::string_view field, double& value) noexcept {
  field = trim(field);
  // from_chars does not accept a leading plus, so it is removed here. The second sign is refused
  // by hand because "+-5" would otherwise read as -5.
  if (!field.empty() && field.front() == '+') {
    field.remove_prefix(1);
    if (!field.empty() && (field.front() == '-' || field.front() == '+')) return false;
  }
  if (field.empty()) return false;
  const char* first = field.data();
  const char* last = first + field.size();
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // The whole field must be consumed, which refuses "12x"; isfinite refuses "inf" and "nan", which
  // from_chars reads as numbers. An exponent such as "1e3" is accepted.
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
    return ticks::saturate(static_cast<__int128>(ns) * kTps / 1000000000);
  }
}

double THRTimeStamp::OneTickAsDateTime() noexcept { return 1.0 / kTicksPerDay; }

THRTimeStamp THRTimeStamp::Create(int64_t Hours, int64_t Minutes, int64_t Seconds) noexcept {
  // Fields may be negative or exceed their usual range: 1 hour and -30 minutes give 1800 seconds.
  // Even 2^63 hours come to about 2^105 ticks, which 128 bits hold, so clamping once at the end is
  // enough.
  const __int128 seconds = static_cast<__int128>(Hours) * 3600 + static_cast<__int128>(Minutes) * 60 + Seconds;
  return THRTimeStamp{ticks::saturate(seconds * kTps)};
}

THRTimeStamp THRTimeStamp::Create(int64_t Days, int64_t Hours, int64_t Minutes, int64_t Seconds) noexcept {
  const __int128 seconds = static_cast<__int128>(Days) * 86400 + static_cast<__int128>(Hours) * 3600 +
                           static_cast<__int128>(Minutes) * 60 + Seconds;
  return THRTimeStamp{ticks::saturate(seconds * kTps)};
}

THRTimeStamp THRTimeStamp::Create(int64_t Days, int64_t Hours, int64_t Minutes, int64_t Seconds,
                                  int64_t Milliseconds) noexcept {
  const __int128 seconds = static_cast<__int128>(Days) * 86400 + static_cast<__int128>(Hours) * 3600 +
                           static_cast<__int128>(Minutes) * 60 + Seconds;
  // Saturate the milliseconds first: days of 2^63 would overflow even 128 bits.
  const int64_t ms = ticks::saturate(seconds * 1000 + Milliseconds);
  return THRTimeStamp{ticks::saturate(static_cast<__int128>(kTps / 1000) * ms)};
}

THRTimeStamp THRTimeStamp::Create(std::string_view text) {
  // Fields from the right: seconds, minutes, hours, days.
  static constexpr double kWeights[4] = {1, 60, 3600, 86400};
  double total = 0;
  std::string_view rest = text;
  bool more = true;
  // For "1:02:30" the passes add 30 * 1, 2 * 60 and 1 * 3600, which makes 3750 seconds. Any field
  // may have a fraction, so "1.5:00" is 90 seconds. An empty field, as in "1:" or an empty text,
  // raises.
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
  // Finite fields can still add up to infinity or NaN; the negated comparison catches both. A text
  // beyond the range, about 292 years, raises here instead of saturating as the numeric makers do.
  if (!(std::fabs(ticks) < kTwoPow63)) {
    throw ETimeStampConvertError("string \"" + std::string(text) + "\" doesn't represent a timestamp");
  }
  THRTimeStamp result;
  result.SetSeconds(total);
  return result;
}

// A double has 53 significant bits, so from 2^53 ticks (about 104 days) on, the result of these
// fractional makers may be off by some ticks. The integer Create and Add overloads stay exact.
THRTimeStamp THRTimeStamp::InitMilliseconds(double value) noexcept {
  return THRTimeStamp{ticks::round(value * kTicksPerMillisecond)};
}
THRTimeStamp THRTimeStamp::InitSeconds(double value) noexcept {
  return THRTimeStamp{ticks::round(value * kTicksPerSecond)};
}
THRTimeStamp THRTimeStamp::InitMinutes(double value) noexcept {
  return THRTimeStamp{ticks::round(value * kTicksPerMinute)};
}
THRTimeStamp THRTimeStamp::InitHours(double value) noexcept {
  return THRTimeStamp{ticks::round(value * kTicksPerHour)};
}
THRTimeStamp THRTimeStamp::InitDays(double value) noexcept {
  return THRTimeStamp{ticks::round(value * kTicksPerDay)};
}

THRTimeStamp operator+(THRTimeStamp a, THRTimeStamp b) noexcept { return add_ticks(a, b.Ticks); }
THRTimeStamp operator-(THRTimeStamp a, THRTimeStamp b) noexcept {
  return add_ticks(a, -static_cast<__int128>(b.Ticks));
}
// The lowest 64-bit value has no positive counterpart, so it is negated in 128 bits and then held
// to the highest value.
THRTimeStamp operator-(THRTimeStamp a) noexcept { return THRTimeStamp{ticks::saturate(-static_cast<__int128>(a.Ticks))}; }
THRTimeStamp operator/(THRTimeStamp a, int32_t divisor) {
  ZUV_ASSERT(divisor != 0, "Division by zero");
  // Dividing the lowest value by -1 gives 2^63, which overflows 64 bits; the wider type lets it
  // saturate instead.
  return THRTimeStamp{ticks::saturate(static_cast<__int128>(a.Ticks) / divisor)};
}
THRTimeStamp operator*(THRTimeStamp a, int32_t mult) noexcept {
  return THRTimeStamp{ticks::saturate(static_cast<__int128>(a.Ticks) * mult)};
}

long double THRTimeStamp::GetChronoResult(int32_t Round) const noexcept {
  const long double seconds = static_cast<long double>(Ticks) / kTps;
  // With Round 2, 1.23456789 seconds become 123.456789, then 123, then 1.23. A negative Round
  // works on tens and up: -1 turns 17 seconds into 20. The clamp keeps the scale finite and above
  // zero.
  const long double scale = std::pow(10.0L, std::clamp(Round, -30, 30));
  return std::round(seconds * scale) / scale;
}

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
THRTimeStamp THRTimeStamp::AddMilliseconds(double aValue) const noexcept {
  return *this + InitMilliseconds(aValue);
}
THRTimeStamp THRTimeStamp::AddSeconds(double aValue) const noexcept { return *this + InitSeconds(aValue); }
THRTimeStamp THRTimeStamp::AddMinutes(double aValue) const noexcept { return *this + InitMinutes(aValue); }
THRTimeStamp THRTimeStamp::AddHours(double aValue) const noexcept { return *this + InitHours(aValue); }
THRTimeStamp THRTimeStamp::AddDays(double aValue) const noexcept { return *this + InitDays(aValue); }
THRTimeStamp THRTimeStamp::AddYear(double aValue) const noexcept {
  return *this + THRTimeStamp{ticks::round(aValue * kTicksPerSecond * kSecondsPerYear)};
}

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
// The parts are cut to whole units before the remainder is taken: 3725 seconds are 62 whole
// minutes, hence minute 2 and second 5.
int64_t THRTimeStamp::MinutePart() const noexcept { return (Ticks / (kTps * 60)) % 60; }
int64_t THRTimeStamp::SecondPart() const noexcept { return (Ticks / kTps) % 60; }
int64_t THRTimeStamp::MillisecondPart() const noexcept { return TotalMilliseconds() % 1000; }

uint32_t THRTimeStamp::AsTimeoutMs() const noexcept {
  return static_cast<uint32_t>(std::clamp<int64_t>(TotalMilliseconds(), 0, 0xFFFFFFFE));
}

std::string THRTimeStamp::ToString() const {
  // Hours are not folded into days, and fractions are dropped, not rounded: 125.9 seconds give
  // "2:05", 3725 give "1:02:05" and 90000 give "25:00:00".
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

// The order of the two dates does not matter, and NaN gives 0. Near day 45000 neighbouring doubles
// lie 2^-37 day apart, about 0.63 microseconds, so the lowest digits of the tick count mean
// little.
int64_t THRTimeStamp::FromDateTimeSpan(TDateTime a, TDateTime b) noexcept {
  // Multiplying by the ticks of a day is the same as dividing by one tick as
  // a day, without the rounding error of that fraction.
  return ticks::trunc(std::fabs(a - b) * kTicksPerDay);
}

// ---------------------------------------------------------------------------
// THRTimeout

void THRTimeout::Start(uint32_t aTimeout) noexcept {
  FTimeout = aTimeout;
  FStart_time.SetNow();
}

THRTimeStamp THRTimeout::Elapsed() const noexcept { return THRTimeStamp::Now() - FStart_time; }

uint32_t THRTimeout::RemainingMs() const noexcept {
  if (FTimeout == Infinite) return Infinite;
  if (FTimeout == 0) return 0;
  // The subtraction is signed, so an overrun turns negative and is clamped to 0 instead of
  // wrapping to a huge wait.
  const int64_t left = static_cast<int64_t>(FTimeout) - Elapsed().TotalMilliseconds();
  return static_cast<uint32_t>(std::clamp<int64_t>(left, 0, 0xFFFFFFFE));
}

bool THRTimeout::Expired() const noexcept {
  if (FTimeout == Infinite) return false;
  if (FTimeout == 0) return true;
  // Elapsed time is truncated to whole milliseconds, so the strict comparison never reports expiry
  // early. For a time-out of 100 ms, RemainingMs is 0 from 100 ms on, while this turns true at 101
  // ms.
  return Elapsed().TotalMilliseconds() > static_cast<int64_t>(FTimeout);
}

uint32_t THRTimeout::NextTryDelayMs(uint32_t remaining_ms) noexcept {
  // With 1000 ms left the pause is 250 ms. Below 40 ms left the floor of 10 applies, even at 0, so
  // the last pause can outlast the time-out; an infinite one pauses for 500 ms.
  return std::clamp<uint32_t>(remaining_ms / 4, 10, 500);
}

void THRTimeout::WaitNextTry() const noexcept { platform::sleep_milliseconds(NextTryDelayMs()); }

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
      // Round n is due at n * sleep_time from the start, so the callback's own time is not added:
      // at 100 ms, a callback of 30 ms is followed by a sleep of 70. After a slow callback, rounds
      // run without sleeping until the schedule is caught up.
      const int64_t wait_ms = due_ms - Elapsed().TotalMilliseconds();
      if (wait_ms > 0) platform::sleep_milliseconds(static_cast<uint32_t>(std::min<int64_t>(wait_ms, 0xFFFFFFFE)));
      // The check comes after the callback, which therefore runs at least once even for a
      // poll_time of 0. The last sleep is not shortened: 250 ms in steps of 100 calls at 0, 100
      // and 200 and returns at about 300. AsTimeoutMs stays below Infinite, so an infinite poll
      // never ends here.
      if (Elapsed().AsTimeoutMs() >= poll_time) return 0;
    }
  } catch (...) {
    // The exception stops here and does not reach the caller. The -1 looks the same as a callback
    // that set -1 itself; only the log tells them apart.
    log_caught("THRTimeout::poll: the polling callback");
    return -1;
  }
}

}  // namespace zuv
