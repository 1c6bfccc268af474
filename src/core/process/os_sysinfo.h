// Facts about the machine and the running system: memory status and
// processor load (the main window's gauges), the machine identifier, the
// computer name and a description of the system.
//
// The memory status comes from /proc/meminfo and /proc/vmstat, the processor
// ticks from /proc/stat, the machine identifier from /etc/machine-id, the
// system description from /etc/os-release and uname, the maker and model
// from the firmware tables under /sys/class/dmi/id. Every routine that reads
// the system has a form that takes the text or the folder it reads, for
// tests. Failures give neutral values: a cleared record, a load of 0, an
// identifier of 0, an empty text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuv {

struct TMemoryInformation {
  int32_t info_bits = 0;     // 64 when filled, 0 when the statistics could not be read
  uint32_t MemoryLoad = 0;   // percentage of memory in use, 0 to 100
  uint64_t TotalPhys = 0;    // bytes of physical memory
  uint64_t AvailPhys = 0;    // bytes available to new work
  uint64_t page_size = 0;
  // Page counts; wire_count is the rest of the memory (kernel, buffers,
  // unevictable), so the four add up to TotalPhys.
  uint32_t free_count = 0;
  uint32_t active_count = 0;
  uint32_t inactive_count = 0;
  uint32_t wire_count = 0;
  // The kernel's cumulative counters; those the kernel does not keep are 0.
  uint64_t zero_fill_count = 0;
  uint64_t reactivations = 0;  // pgactivate
  uint64_t pageins = 0;        // pgmajfault
  uint64_t pageouts = 0;       // pswpout
  uint64_t faults = 0;         // pgfault
  uint64_t cow_faults = 0;
  uint64_t lookups = 0;
  uint64_t hits = 0;
};

TMemoryInformation get_memory_status();
// The record from the texts of /proc/meminfo and /proc/vmstat. Cleared when
// MemTotal is missing or 0. AvailPhys is MemAvailable, or MemFree + Inactive
// on kernels without it; MemoryLoad is (1 - AvailPhys / TotalPhys) x 100,
// rounded half to even and kept within 0..100.
TMemoryInformation memory_status_from(std::string_view meminfo, std::string_view vmstat, uint64_t page_size);

// Processor ticks summed over all processors; KernelTime includes the idle
// ticks.
struct TSystemTimes {
  uint64_t IdleTime = 0;    // idle + iowait
  uint64_t UserTime = 0;    // user (guest time included)
  uint64_t KernelTime = 0;  // system + irq + softirq + steal + idle + iowait
  uint64_t NiceTime = 0;
};

// The busy fraction (0 to 1) since `previous`, which becomes the current
// sample. 0, with `previous` unchanged, when the ticks cannot be read; a
// zeroed `previous` measures since the system started.
float get_cpu_usage(TSystemTimes& previous);
// The same step from a /proc/stat text.
float cpu_usage_from(TSystemTimes& previous, std::string_view proc_stat);
bool system_times_from(std::string_view proc_stat, TSystemTimes& times);

// The machine identifier: serial_hash of /etc/machine-id (or of
// /var/lib/dbus/machine-id); 0 when neither can be read.
uint64_t get_computer_uid();
// h := 0; for every UTF-16 code unit but the last, h := rotl(h, 5) xor unit.
// Services know machines by this value, so it stays exactly so.
uint64_t serial_hash(std::u16string_view serial);
uint64_t serial_hash(std::string_view serial_utf8);

// The host name; empty when it cannot be read.
std::string get_computer_name();
// Always false with an empty text: no hardware identifier is read.
bool get_hardware_uuid(std::string& uuid);

struct TSystemInformation {
  std::string KernelVer;
  std::string OsVer;
  std::string SysType;
  std::string CpuName;
  std::string CpuInstructionSet;
  std::string CpuPerformances;
  std::string TotalRam;
  std::string OemManufacturer;
  std::string OemModel;
  std::string CompName;
  std::string DirectX;
  std::string SystemLocale;
  std::string UserLocale;
  std::string AccountMembership;
  bool HasOemInfo = false;

  // Clears the record and fills it; false when something raised (the fields
  // set so far stay).
  static bool ReadSystemInformation(TSystemInformation& rec);
};

// The numbers of a kernel release ("6.1.0-13-amd64": 6, 1, 0); 0 where
// there is none.
void release_numbers(std::string_view release, int64_t (&numbers)[3]);

// The system's display name from os-release text: PRETTY_NAME, else NAME
// and VERSION, else "Linux" followed by the kernel release.
std::string os_description_from(std::string_view os_release, std::string_view kernel_release);

// The maker and model from the firmware tables below `dmi_folder`
// (sys_vendor, product_name); false when there is no maker.
bool read_oem_info(const std::string& dmi_folder, std::string& manufacturer, std::string& model);

struct TMotherBoardInformation {
  bool have_infos = false;
  std::string manufacturer;
  std::string product;
  std::string version;
  std::string serial_number;

  // product := the board name (1 to 127 bytes); the other fields are not
  // touched.
  static bool ReadMoboInformation(TMotherBoardInformation& rec);
  static bool ReadMoboInformation(TMotherBoardInformation& rec, const std::string& dmi_folder);
};

// A memory amount as written in a report.
struct TMemoryInformationData {
  std::string name;
  std::string value_str;

  // value_str lower-cased and trimmed: "<n> kb" × 1024, "<n> mb" × 1048576,
  // else the whole text as an unsigned decimal; false when it does not parse.
  bool TryAsNum(uint64_t& value) const;
};

}  // namespace zuv
