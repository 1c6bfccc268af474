// The resident memory of this process as /proc/self/status tells it: now
// (VmRSS) and at its peak (VmHWM), which restart_resident_peak brings down
// to what is resident now, so that a test sees the peak of one step.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace zuv::testing {

// The value of a "<name>: <n> kB" line of /proc/self/status in bytes; -1
// when there is none.
inline int64_t process_status_bytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream value(line.substr(name.size() + 1));
    int64_t kib = -1;
    value >> kib;
    return kib < 0 ? -1 : kib * 1024;
  }
  return -1;
}

// How many times its own size a bounded step may make the peak grow: a few
// times; twice that under AddressSanitizer, which keeps freed memory in
// quarantine and adds its red zones around every block; four times that
// under ThreadSanitizer, whose shadow of each byte touched is four times its
// size and counts as resident. An unbounded step that takes forty times the
// bound still fails every one of these.
inline int64_t resident_growth_allowed(int64_t bound) {
#if defined(__SANITIZE_THREAD__)
  return 20 * bound;
#elif defined(__SANITIZE_ADDRESS__)
  return 10 * bound;
#else
  return 5 * bound;
#endif
}

inline int64_t resident_bytes() { return process_status_bytes("VmRSS"); }
inline int64_t resident_peak_bytes() { return process_status_bytes("VmHWM"); }

// Sets the peak to what is resident now (writing "5" to
// /proc/self/clear_refs); false when the system does not let it.
inline bool restart_resident_peak() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return refs.good() && resident_peak_bytes() <= resident_bytes() + 256 * 1024;
}

}  // namespace zuv::testing
