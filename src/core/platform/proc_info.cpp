/*
 * Answers questions about processes, descriptors and loaded modules by reading /proc and asking
 * the dynamic loader. Numeric names in a /proc folder are picked out by parse_pid, and fields of a
 * status text by status_value, with leading_number for the decimal ones. Processes can end while
 * they are being looked at, so an entry that cannot be read is an ordinary outcome: it is skipped
 * or answered with false, an empty value or a fallback.
 */
#include "core/platform/proc_info.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/platform/fs_info.h"

namespace zuv::platform {

namespace {

// Takes only names made wholly of digits, which drops ".", ".." and names such as "self". The
// check against INT32_MAX after each digit keeps v far from overflowing; pid is left untouched on
// failure.
bool parse_pid(const char* s, int32_t& pid) {
  if (!*s) return false;
  int64_t v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    if (v > INT32_MAX) return false;
  }
  pid = static_cast<int32_t>(v);
  return true;
}

std::string read_link(const std::string& link) {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink neither adds a zero nor reports truncation, so a result that fills the whole buffer
  // may have been cut and is answered as empty.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

// The value after "Key:" on its line of a status text.
std::string_view status_value(std::string_view status, std::string_view key) {
  size_t pos = 0;
  while (pos < status.size()) {
    size_t end = status.find('\n', pos);
    if (end == std::string_view::npos) end = status.size();
    const std::string_view line = status.substr(pos, end - pos);
    // The colon must follow the key directly, so a key does not match a longer name that merely
    // begins with it.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      std::string_view v = line.substr(key.size() + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      return v;
    }
    pos = end + 1;
  }
  return {};
}

// Stops after 18 digits, which always fit into int64_t, and ignores whatever follows: "1000 1001"
// gives 1000. False when the text does not begin with a digit.
bool leading_number(std::string_view s, int64_t& value) {
  size_t i = 0;
  value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 18) value = value * 10 + (s[i++] - '0');
  return i > 0;
}

}  // namespace

std::vector<int32_t> list_process_ids() {
  std::vector<int32_t> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  while (const dirent* d = ::readdir(dir)) {
    int32_t pid;
    if (parse_pid(d->d_name, pid)) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::vector<int> own_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  // Listing the folder takes a descriptor of its own, which closedir gives back, so it is left out
  // of the result.
  const int own = ::dirfd(dir);
  while (const dirent* d = ::readdir(dir)) {
    int32_t fd;
    if (parse_pid(d->d_name, fd) && fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

bool process_facts(int32_t pid, TProcessFacts& facts) {
  if (pid <= 0) return false;
  const std::string base = "/proc/" + std::to_string(pid);
  std::string status;
  if (!read_small_file(base + "/status", status, 65536)) return false;
  const std::string_view state = status_value(status, "State");
  int64_t tgid = 0, parent = 0, uid = 0;
  // The Uid line holds the real, effective, saved and filesystem ids in that order, so its leading
  // number is the real one. Nothing is written to facts until all these fields have been read, so
  // a failure leaves it as it was.
  if (state.empty() || !leading_number(status_value(status, "Tgid"), tgid) ||
      !leading_number(status_value(status, "PPid"), parent) || !leading_number(status_value(status, "Uid"), uid))
    return false;
  facts.state = state[0];
  facts.tgid = static_cast<int32_t>(tgid);
  facts.parent_pid = static_cast<int32_t>(parent);
  facts.real_uid = static_cast<uid_t>(uid);
  std::string comm;
  if (read_small_file(base + "/comm", comm, 64) && !comm.empty() && comm.back() == '\n') comm.pop_back();
  facts.short_name = std::move(comm);
  return true;
}

std::string process_executable(int32_t pid) {
  if (pid <= 0) return {};
  std::string exe = read_link("/proc/" + std::to_string(pid) + "/exe");
  // A replaced or removed executable is shown with this mark.
  static constexpr std::string_view kDeleted = " (deleted)";
  if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    exe.resize(exe.size() - kDeleted.size());
  return exe;
}

bool file_held_open(int64_t device, int64_t inode) {
  for (const int32_t pid : list_process_ids()) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (!fds) continue;  // another user's process, or one that has ended
    bool held = false;
    while (!held) {
      const dirent* fd = ::readdir(fds);
      if (!fd) break;
      struct stat st {};
      // stat follows the /proc entry to the open file itself, so device and inode are compared
      // without relying on the file's name. An entry closed in the meantime fails the stat and
      // does not match.
      held = fd->d_name[0] != '.' && ::stat((folder + "/" + fd->d_name).c_str(), &st) == 0 &&
             static_cast<int64_t>(st.st_dev) == device && static_cast<int64_t>(st.st_ino) == inode;
    }
    ::closedir(fds);
    if (held) return true;
  }
  return false;
}

mode_t process_umask() {
  std::string status;
  if (!read_small_file("/proc/self/status", status, 65536)) return 022;
  const std::string value(status_value(status, "Umask"));
  if (value.empty()) return 022;
  // The kernel prints the mask in octal, hence base 8: "0022" gives 022, which is 18 in decimal.
  return static_cast<mode_t>(std::strtoul(value.c_str(), nullptr, 8)) & 0777;
}

int32_t process_tracer() {
  std::string status;
  if (!read_small_file("/proc/self/status", status, 65536)) return -1;
  int64_t pid = -1;
  if (!leading_number(status_value(status, "TracerPid"), pid) || pid < 0 || pid > INT32_MAX) return -1;
  return static_cast<int32_t>(pid);
}

std::string own_executable_path() { return read_link("/proc/self/exe"); }

std::string module_path_of_address(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
  // The executable's own entry has no name (the loader reports the name it
  // was started by); /proc knows its full path.
  if (!map || !map->l_name || !map->l_name[0]) return own_executable_path();
  return map->l_name;
}

std::string module_path_of_handle(void* handle) {
  // A null handle is answered before dlinfo, which needs a handle from dlopen. An object without a
  // name in the loader's list is likewise taken to be the executable.
  if (!handle) return own_executable_path();
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
  if (!map->l_name || !map->l_name[0]) return own_executable_path();
  return map->l_name;
}

int64_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<int64_t>(limit.rlim_cur);
}

int64_t descriptors_left() {
  const int64_t limit = descriptor_limit();
  if (limit < 0) return -1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return errno == EMFILE || errno == ENFILE ? 0 : -1;
  // The listing's own descriptor is open only while it counts.
  int64_t open = -1;
  // Starting at -1 cancels out the listing's own entry: with a limit of 1024 and descriptors 0, 1
  // and 2 open, four entries bring the count to 3 and the answer to 1021.
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++open;
  ::closedir(dir);
  // The soft limit can be lowered beneath the number of descriptors already open; the answer is
  // then 0 instead of a negative number, which would read as unknown.
  return std::max<int64_t>(0, limit - std::max<int64_t>(open, 0));
}

}  // namespace zuv::platform
