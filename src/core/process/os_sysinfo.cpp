/*
 * Turns the kernel's text files and a few system calls into memory figures, a processor load, a
 * machine identifier and descriptive texts. Parsing is mostly kept apart from reading: thin
 * wrappers fetch the text and hand it to a function that works on its arguments alone. No state is
 * held here between calls; the processor load needs two samples, so the caller keeps the earlier
 * one and passes it in again. The description record is filled by calling the smaller readers in
 * turn, memory status included.
 */
#include "core/process/os_sysinfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>

#include "core/text/core_interfaces.h"
#include "core/text/format.h"
#include "core/text/international.h"
#include "core/platform/fs_info.h"
#include "core/platform/proc_readers.h"
#include "core/primitives/cpu_info.h"

namespace zuv {

namespace {

constexpr const char* kDmiFolder = "/sys/class/dmi/id";

// Drops a partial page and saturates at UINT32_MAX instead of wrapping. The page size must not be
// 0, which memory_status_from ensures before calling.
uint32_t pages(uint64_t bytes, uint64_t page_size) {
  return static_cast<uint32_t>(std::min<uint64_t>(bytes / page_size, UINT32_MAX));
}

// Strips spaces and control characters at both ends. Without the unsigned cast, UTF-8 bytes from
// 0x80 up would be negative where char is signed, and would be stripped too.
std::string_view trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// The whole text must be digits: a sign, a blank or a trailing character fails, as does a number
// beyond 64 bits. On "12x" the result is false although value already holds 12, so use value only
// after true.
bool parse_decimal(std::string_view s, uint64_t& value) {
  if (s.empty()) return false;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && ptr == s.data() + s.size();
}

std::string locale_text(const std::shared_ptr<ILocale>& locale) {
  if (!locale) return " ()";
  return zuv::format("%s (%s)", locale->lang_eng(), locale->country_eng());
}

std::string kernel_release() {
  struct utsname names {};
  if (::uname(&names) != 0) return std::string();
  return names.release;
}

}  // namespace

// --- memory ------------------------------------------------------------------

TMemoryInformation memory_status_from(std::string_view meminfo, std::string_view vmstat, uint64_t page_size) {
  TMemoryInformation rec;
  if (page_size == 0) page_size = 4096;
  static constexpr std::string_view kMemKeys[] = {"MemTotal", "MemFree", "MemAvailable", "Active", "Inactive"};
  uint64_t mem[5] = {};
  const uint32_t found = platform::meminfo_bytes(meminfo, kMemKeys, mem);
  const uint64_t total = mem[0], free = mem[1], active = mem[3], inactive = mem[4];
  // Bit i of found stands for kMemKeys[i], so 1 is MemTotal and 4 is MemAvailable. Reordering the
  // keys means changing these masks and the mem indexes. Returning here also keeps the load below
  // from dividing by 0.
  if (!(found & 1u) || total == 0) return rec;
  uint64_t available = (found & 4u) ? mem[2] : free + inactive;
  available = std::min(available, total);

  rec.info_bits = 64;
  rec.page_size = page_size;
  rec.TotalPhys = total;
  rec.AvailPhys = available;
  rec.free_count = pages(free, page_size);
  rec.active_count = pages(active, page_size);
  rec.inactive_count = pages(inactive, page_size);
  // The three counts are read separately and could exceed the total, hence the test before the
  // unsigned subtraction. With a total of 1000, 300 free, 400 active and 200 inactive, 100 is left
  // for wire_count.
  const uint64_t counted = free + active + inactive;
  rec.wire_count = pages(total > counted ? total - counted : 0, page_size);

  static constexpr std::string_view kVmKeys[] = {"pgactivate", "pgmajfault", "pswpout", "pgfault"};
  uint64_t vm[4] = {};
  platform::vmstat_counters(vmstat, kVmKeys, vm);
  rec.reactivations = vm[0];
  rec.pageins = vm[1];
  rec.pageouts = vm[2];
  rec.faults = vm[3];

  // With 5/8 of the memory available the load is 37.5 and becomes 38; with 7/8 it is 12.5 and
  // becomes 12, as halves go to the even number.
  const double load = (1.0 - static_cast<double>(available) / static_cast<double>(total)) * 100.0;
  rec.MemoryLoad = static_cast<uint32_t>(std::clamp(std::nearbyint(load), 0.0, 100.0));
  return rec;
}

TMemoryInformation get_memory_status() {
  std::string meminfo, vmstat;
  if (!platform::read_small_file("/proc/meminfo", meminfo)) return TMemoryInformation{};
  // A failure here is tolerated: the memory figures do not depend on the counters.
  platform::read_small_file("/proc/vmstat", vmstat);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  return memory_status_from(meminfo, vmstat, page_size > 0 ? static_cast<uint64_t>(page_size) : 0);
}

// --- processor load ------------------------------------------------------------

bool system_times_from(std::string_view proc_stat, TSystemTimes& times) {
  platform::TProcCpuTicks ticks;
  if (!platform::proc_stat_cpu_ticks(proc_stat, ticks)) return false;
  times.IdleTime = ticks.idle + ticks.iowait;
  times.UserTime = ticks.user;
  times.NiceTime = ticks.nice;
  times.KernelTime = ticks.system + ticks.irq + ticks.softirq + ticks.steal + ticks.idle + ticks.iowait;
  return true;
}

float cpu_usage_from(TSystemTimes& previous, std::string_view proc_stat) {
  TSystemTimes current;
  if (!system_times_from(proc_stat, current)) return 0;
  // KernelTime already contains the idle ticks, so they must not be added again. If user grows by
  // 30 and kernel by 70, of which 60 idle, the total is 100 and the load 0.4.
  const uint64_t total = (current.UserTime - previous.UserTime) + (current.KernelTime - previous.KernelTime) +
                         (current.NiceTime - previous.NiceTime);
  const uint64_t idle = current.IdleTime - previous.IdleTime;
  previous = current;
  // Also covers two samples within the same tick, where total is 0 and the division would fail.
  if (total <= idle) return 0;
  return static_cast<float>(static_cast<double>(total - idle) / static_cast<double>(total));
}

float get_cpu_usage(TSystemTimes& previous) {
  std::string text;
  if (!platform::read_small_file("/proc/stat", text, 65536)) return 0;
  return cpu_usage_from(previous, text);
}

// --- machine identifier and name ---------------------------------------------------

uint64_t serial_hash(std::u16string_view serial) {
  uint64_t h = 0;
  // Writing i + 1 < size avoids the wrap of size() - 1 on an empty text; texts of no or one unit
  // give 0. For "abc": 97, then 3104 xor 98 = 3138; the "c" is left out.
  for (size_t i = 0; i + 1 < serial.size(); ++i) h = std::rotl(h, 5) ^ serial[i];
  return h;
}

uint64_t serial_hash(std::string_view serial_utf8) { return serial_hash(utf8_to_utf16(serial_utf8)); }

uint64_t get_computer_uid() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    const std::string id = platform::read_first_line(path);
    if (!id.empty()) return serial_hash(std::string_view(id));
  }
  return 0;
}

std::string get_computer_name() {
  // gethostname need not terminate a name it cuts short; the zeroed buffer and the byte held back
  // guarantee the terminator.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

bool get_hardware_uuid(std::string& uuid) {
  uuid.clear();
  return false;
}

// --- system description ----------------------------------------------------------

std::string os_description_from(std::string_view os_release, std::string_view kernel_release) {
  std::string text = platform::os_release_value(os_release, "PRETTY_NAME");
  if (!text.empty()) return text;
  text = platform::os_release_value(os_release, "NAME");
  const std::string version = platform::os_release_value(os_release, "VERSION");
  if (!text.empty()) return version.empty() ? text : text + " " + version;
  return kernel_release.empty() ? std::string("Linux") : "Linux " + std::string(kernel_release);
}

bool read_oem_info(const std::string& dmi_folder, std::string& manufacturer, std::string& model) {
  manufacturer = platform::read_first_line(dmi_folder + "/sys_vendor");
  model = platform::read_first_line(dmi_folder + "/product_name");
  // A model is reported only together with a maker, so both texts are empty when the answer is
  // false.
  if (!manufacturer.empty()) return true;
  model.clear();
  return false;
}

bool TSystemInformation::ReadSystemInformation(TSystemInformation& rec) {
  rec = TSystemInformation{};
  try {
    const std::string release = kernel_release();
    std::string os_release;
    if (!platform::read_small_file("/etc/os-release", os_release)) platform::read_small_file("/usr/lib/os-release", os_release);
    rec.OsVer = os_description_from(os_release, release);
    rec.KernelVer = release.empty() ? std::string("?") : release;
    rec.SysType = TOSVersion::Architecture() == arIntelX86 ? "32 Bit" : "64 Bit";
    rec.CpuName = cpu_brand_string();
    rec.CpuPerformances = CpuInfo().GetCpuPerformances(" | ");
    rec.CpuInstructionSet = cpu_features_text(CpuInfo());
    const TMemoryInformation memory = get_memory_status();
    // Without memory statistics the text stays empty rather than showing a size of zero.
    rec.TotalRam = memory.info_bits ? size_to_mb_text(static_cast<int64_t>(memory.TotalPhys)) : std::string();
    rec.HasOemInfo = read_oem_info(kDmiFolder, rec.OemManufacturer, rec.OemModel);
    rec.CompName = get_computer_name();
    rec.DirectX = "N/A";
    const auto database = international();
    rec.SystemLocale = locale_text(database->system_default());
    rec.UserLocale = locale_text(database->user_default());
    rec.AccountMembership.clear();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TMotherBoardInformation::ReadMoboInformation(TMotherBoardInformation& rec, const std::string& dmi_folder) {
  const std::string board = platform::read_first_line(dmi_folder + "/board_name");
  // The length counts bytes, not characters. On false the record is left as it was.
  if (board.empty() || board.size() > 127) return false;
  rec.product = board;
  return true;
}

bool TMotherBoardInformation::ReadMoboInformation(TMotherBoardInformation& rec) {
  return ReadMoboInformation(rec, kDmiFolder);
}

// --- report values ------------------------------------------------------------

bool TMemoryInformationData::TryAsNum(uint64_t& value) const {
  std::string text(trim(value_str));
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string_view t(text);
  uint64_t factor = 1;
  std::string_view digits = t;
  if (t.size() >= 2 && (t.ends_with("kb") || t.ends_with("mb"))) {
    factor = t.ends_with("kb") ? 1024 : 1048576;
    // The second trim removes the gap before the unit: " 2 MB " becomes "2 mb", then "2", giving
    // 2097152. A unit alone leaves no digits and fails.
    digits = trim(t.substr(0, t.size() - 2));
  }
  uint64_t number;
  if (!parse_decimal(digits, number)) return false;
  // Tested by division before multiplying, since the product itself would wrap unnoticed.
  if (number > UINT64_MAX / factor) return false;
  value = number * factor;
  return true;
}

}  // namespace zuv

namespace zuv {

void release_numbers(std::string_view release, int64_t (&numbers)[3]) {
  // All three are cleared first because the loop below may return early.
  for (int64_t& n : numbers) n = 0;
  for (int64_t& n : numbers) {
    const char* const last = release.data() + release.size();
    const auto [end, ec] = std::from_chars(release.data(), last, n);
    // The end is tested before *end is read, as a string_view need not be terminated. "6.1-rc2"
    // stores 6 and 1, stops at the dash and leaves the third number 0.
    if (ec != std::errc() || end == last || *end != '.') return;
    release.remove_prefix(static_cast<size_t>(end - release.data()) + 1);
  }
}

}  // namespace zuv
