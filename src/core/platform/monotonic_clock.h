// Linux clock and sleep calls used by the time unit.
#pragma once

#include <cstdint>

namespace zuv::platform {

// Nanoseconds of the monotonic clock (CLOCK_MONOTONIC); never goes back.
int64_t monotonic_clock_ns() noexcept;

// Sleeps `ms` milliseconds; a signal does not cut the sleep short.
void sleep_milliseconds(uint32_t ms) noexcept;

// The local wall-clock date-time: days since 30 December 1899, the fraction
// being the time of day.
double local_date_time_now() noexcept;

// The same to the millisecond, for time stamps taken at a high rate: the
// offset from UTC is asked of the time zone once a minute on each thread
// (localtime_r takes a lock of the whole process).
double local_date_time_now_ms() noexcept;

}  // namespace zuv::platform
