/*
 * Reads the kernel clocks and turns the wall clock into a local day count, by adding the zone's
 * UTC offset to the Unix seconds before dividing by the length of a day. The sleep resumes after
 * signals with the time that was left.
 */
#include "core/platform/monotonic_clock.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace zuv::platform {

int64_t monotonic_clock_ns() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleep_milliseconds(uint32_t ms) noexcept {
  // 2500 ms splits into 2 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second
  // or more.
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

double local_date_time_now() noexcept {
  constexpr double kUnixEpochAsDays = 25569.0;  // 1970-01-01 as days since 1899-12-30
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  const double local_seconds = static_cast<double>(seconds + local.tm_gmtoff) +
                               static_cast<double>(ts.tv_nsec) / 1e9;
  return kUnixEpochAsDays + local_seconds / 86400.0;
}

double local_date_time_now_ms() noexcept {
  constexpr int64_t kUnixEpochAsDays = 25569;
  constexpr double kMsPerDay = 86400000.0;
  thread_local time_t offset_minute = -1;
  thread_local long offset = 0;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t minute = ts.tv_sec / 60;
  // The cache is per thread, so it needs no lock; a changed offset is picked up when the next
  // minute begins.
  if (minute != offset_minute) {
    tm local{};
    const time_t seconds = ts.tv_sec;
    localtime_r(&seconds, &local);
    offset = local.tm_gmtoff;
    offset_minute = minute;
  }
  const int64_t local_seconds = kUnixEpochAsDays * 86400 + static_cast<int64_t>(ts.tv_sec) + offset;
  const int64_t ms = local_seconds * 1000 + ts.tv_nsec / 1000000;
  return static_cast<double>(ms) / kMsPerDay;
}

}  // namespace zuv::platform
