/*
 * Finds the working folder, works out the current user's rights to a path, and converts between
 * Unix time and TDateTime, a count of days whose fraction is the time of day. The conversions go
 * through calendar fields: one helper packs fields into a TDateTime, the other unpacks them.
 * Failures come back as an empty string or zero rather than as exceptions.
 */
#include "core/files/path_platform.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <vector>

#include "core/files/platform_marshall.h"

namespace zuv {

namespace {

namespace chr = std::chrono;

constexpr double kMsPerDay = 86400000.0;

bool try_encode_datetime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         TDateTime& dt) {
  // The ranges are checked before the chrono types are built, because chrono::month and
  // chrono::day hold only small values and an oversized number could turn into a valid one.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 || millisecond > 999)
    return false;
  const chr::year_month_day ymd{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                chr::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return false;  // a day the month does not have
  const double date = static_cast<double>(chr::sys_days{ymd}.time_since_epoch().count()) + kUnixDateDelta;
  const double time = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMsPerDay;
  // Before the epoch of TDateTime the time of day counts away from zero.
  dt = date < 0 ? date - time : date + time;
  return true;
}

void decode_datetime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute, int& second,
                     int& millisecond) {
  double date = std::trunc(dt);
  // The fraction is a distance from the whole day whatever the sign: -2.75 gives day -2 and 0.75,
  // which is 64800000 ms or 18:00. Rounding absorbs the binary error of the fraction, where
  // truncating could lose a millisecond.
  int64_t ms = std::llround(std::fabs(dt - date) * kMsPerDay);
  if (ms >= static_cast<int64_t>(kMsPerDay)) {  // rounded up to the next day
    ms -= static_cast<int64_t>(kMsPerDay);
    date += dt < 0 ? -1 : 1;
  }
  const chr::year_month_day ymd{
      chr::sys_days{chr::days{static_cast<int64_t>(date) - static_cast<int64_t>(kUnixDateDelta)}}};
  year = static_cast<int>(ymd.year());
  month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  millisecond = static_cast<int>(ms % 1000);
  second = static_cast<int>(ms / 1000 % 60);
  minute = static_cast<int>(ms / 60000 % 60);
  hour = static_cast<int>(ms / 3600000);
}

}  // namespace

std::string current_folder() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Only ERANGE, a buffer too small for the path, is worth another try with double the size;
    // other errors, or a buffer already above 1 MiB, give an empty result.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// ---------------------------------------------------------------------------
// Access rights

bool is_group_member(gid_t gid) {
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  // If this second call fails, got is -1, the loop does not run and the answer is false.
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

// Returns read, write and execute as 4, 2 and 1. The first class that matches decides alone, even
// if a later one grants more: mode 0640 gives the owner 6, the group 4 and others 0. Root gets 6,
// or 7 once any execute bit is set.
int user_access_rights(const struct stat& st) {
  const mode_t mode = st.st_mode;
  if (::geteuid() == 0) return (mode & 0111) ? 7 : 6;
  if (::geteuid() == st.st_uid) return static_cast<int>((mode >> 6) & 7);
  if (::getgid() == st.st_gid || is_group_member(st.st_gid)) return static_cast<int>((mode >> 3) & 7);
  return static_cast<int>(mode & 7);
}

int path_access_rights(std::string_view path, struct stat& st) {
  const TPlatformMarshall m = TPlatformMarshall::PathCreate(path);
  // stat follows symbolic links, so the rights are those of the target. Zero means either no
  // rights or a failed stat, in which case st must not be relied on.
  if (::stat(m.c_str(), &st) != 0) return 0;
  return user_access_rights(st);
}

// ---------------------------------------------------------------------------
// Time conversions

TDateTime unix_time_to_datetime(int64_t seconds, bool local) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  if ((local ? ::localtime_r(&t, &parts) : ::gmtime_r(&t, &parts)) == nullptr) return 0;
  TDateTime dt = 0;
  // Tested first so that adding 1900 below cannot overflow an int.
  if (parts.tm_year > INT32_MAX - 1900 ||
      !try_encode_datetime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                           parts.tm_sec, 0, dt))
    return 0;
  return dt;
}

TDateTime timespec_to_datetime(int64_t seconds, int64_t nanoseconds, bool local) {
  return unix_time_to_datetime(seconds, local) + static_cast<double>(nanoseconds) / (86400.0 * 1e9);
}

namespace {
// The TDateTime range of the years 1..9999.
bool in_calendar(TDateTime dt) { return std::isfinite(dt) && dt > -693595.0 && dt < 2958466.0; }
}  // namespace

int64_t datetime_to_unix_time(bool local, TDateTime dt) {
  // Must come before decoding, since converting a NaN or a huge value to an integer is undefined.
  if (!in_calendar(dt)) return 0;
  int year, month, day, hour, minute, second, ms;
  decode_datetime(dt, year, month, day, hour, minute, second, ms);
  // The range test is slightly wide at the lower end, and rounding in the last half millisecond of
  // 9999 reaches year 10000; both are caught here.
  if (year < 1 || year > 9999) return 0;
  struct tm parts {};
  parts.tm_sec = second;
  parts.tm_min = minute;
  parts.tm_hour = hour;
  parts.tm_mday = day;
  parts.tm_mon = month - 1;
  parts.tm_year = year - 1900;
  parts.tm_isdst = -1;  // the system decides whether summer time applies
  return static_cast<int64_t>(local ? ::mktime(&parts) : ::timegm(&parts));
}

int64_t datetime_to_timespec(struct timespec& ts, bool local, TDateTime dt) {
  ts.tv_sec = static_cast<time_t>(datetime_to_unix_time(local, dt));
  ts.tv_nsec = 0;
  if (in_calendar(dt)) {
    int year, month, day, hour, minute, second, ms;
    decode_datetime(dt, year, month, day, hour, minute, second, ms);
    // The milliseconds count forward from the whole second, also before 1970: 23:59:59.250 UTC on
    // 1969-12-31 becomes tv_sec -1 and tv_nsec 250000000.
    ts.tv_nsec = static_cast<long>(ms) * 1000000L;
  }
  return ts.tv_sec;
}

}  // namespace zuv
