// Readers of the kernel's text files: /proc/meminfo, /proc/vmstat,
// /proc/stat, /etc/os-release and the one-line files of /etc and /sys.
//
// The parsers take the text itself, so callers can feed them fixtures; files
// are read with read_small_file (core/platform/fs_info.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zuv::platform {

// The first line of a file without its line end and without blanks around it;
// empty when the file cannot be read.
std::string read_first_line(const std::string& path);

// The values of "Key:   <number> kB" lines of /proc/meminfo text, in bytes
// (a value without unit is taken as it is), in one pass: values[i] is set for
// keys[i] when found; bit i of the result tells whether it was.
uint32_t meminfo_bytes(std::string_view text, std::span<const std::string_view> keys, uint64_t* values);

// The same for "<name> <number>" lines of /proc/vmstat text.
uint32_t vmstat_counters(std::string_view text, std::span<const std::string_view> names, uint64_t* values);

// The processor tick counts of the "cpu" line of /proc/stat, summed over all
// processors (missing trailing columns read as 0).
struct TProcCpuTicks {
  uint64_t user = 0;
  uint64_t nice = 0;
  uint64_t system = 0;
  uint64_t idle = 0;
  uint64_t iowait = 0;
  uint64_t irq = 0;
  uint64_t softirq = 0;
  uint64_t steal = 0;
};
// False when the text has no "cpu" line with at least four numbers.
bool proc_stat_cpu_ticks(std::string_view text, TProcCpuTicks& ticks);

// The value of KEY=value in os-release text: a value in double or single
// quotes loses them and its backslash escapes; empty when the key is missing.
std::string os_release_value(std::string_view text, std::string_view key);

}  // namespace zuv::platform
