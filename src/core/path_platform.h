// Small platform routines of the path units: the current folder, the access
// rights of the calling user on a file, and conversions between POSIX times
// and TDateTime.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/utils_highres_time.h"  // TDateTime

namespace zuv {

// The date-time of 1970-01-01 00:00:00.
inline constexpr TDateTime kUnixDateDelta = 25569.0;

// The current folder; empty when it cannot be read.
std::string current_folder();

// Access rights: 4 read, 2 write, 1 execute.
bool is_group_member(gid_t gid);
// The rights of the calling user on a file of that stat record.
int user_access_rights(const struct stat& st);
// The rights on the expanded path (links followed); 0 when stat fails.
int path_access_rights(std::string_view path, struct stat& st);

// POSIX seconds → TDateTime, broken down in local time or UTC; 0 when the
// time cannot be broken down or encoded.
TDateTime unix_time_to_datetime(int64_t seconds, bool local);
TDateTime timespec_to_datetime(int64_t seconds, int64_t nanoseconds, bool local);
// TDateTime → POSIX seconds, the date-time read as local time (summer time
// as it applies at that moment) or UTC; milliseconds are dropped. 0 for a
// date outside the years 1..9999.
int64_t datetime_to_unix_time(bool local, TDateTime dt);
// As datetime_to_unix_time, with the milliseconds in ts.tv_nsec.
int64_t datetime_to_timespec(struct timespec& ts, bool local, TDateTime dt);

}  // namespace zuv
