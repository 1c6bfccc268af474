// Small platform routines of the path units: the current folder, the access
// rights of the calling user on a file, conversions between POSIX times and
// TDateTime, and the UTF-8 decoding that name rules and masks share.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/text/utils_highres_time.h"  // TDateTime

namespace zuv {

// The date-time of 1970-01-01 00:00:00.
inline constexpr TDateTime kUnixDateDelta = 25569.0;

// The current folder; empty when it cannot be read.
std::string current_folder();

// Decodes the UTF-8 sequence at s[i] into its code point and byte length.
// False, with nothing decoded, for a byte that starts no well-formed sequence
// (a stray or missing continuation byte, an overlong form, a surrogate or a
// value beyond U+10FFFF): callers take such a byte as a character of its own.
inline bool decode_utf8_at(std::string_view s, size_t i, char32_t& cp, size_t& length) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    length = 1;
    return true;
  }
  size_t n;
  char32_t c, min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  cp = c;
  length = n;
  return true;
}

// The home folder of the user with that id in the user database; empty when
// the lookup fails.
std::string home_of_uid(uid_t uid);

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
