#include "core/process/os_utils_shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include "core/text/format.h"
#include "core/process/os_runapp.h"
#include "core/files/path_utils.h"
#include "core/platform/fs_info.h"
#include "core/platform/proc_info.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

// An executable file of that name in a folder of the current search path;
// empty when there is none.
std::string find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view list = path ? path : "";
  while (true) {
    const size_t colon = list.find(':');
    std::string dir(list.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return {};
}

// Runs a program with an argument list and waits for its end; true when it
// exited with code 0. timeout_ms: the longest silence before it is killed.
bool run_program(const std::vector<std::string>& argv, uint32_t timeout_ms) {
  try {
    std::shared_ptr<IRunApp> app = create_run_app(argv, argv.front(), "");
    app->Setrecord_stdout(false);
    app->Setrecord_stderr(false);
    if (timeout_ms) app->Setrun_timeout(timeout_ms);
    return app->run(false);
  } catch (const std::exception&) {
    return false;
  }
}

// The opener's argument: a text that starts with "-" would be read as an option.
std::string opener_argument(std::string_view text) {
  if (!text.empty() && text[0] == '-') return "./" + std::string(text);
  return std::string(text);
}

bool run_opener(std::string_view path_or_address) {
  return run_program({"xdg-open", opener_argument(path_or_address)}, 0);
}

// A "file://" address of an absolute path: every byte other than letters,
// digits, "-._~" and "/" is written as "%" and two hex digits.
std::string file_uri(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

constexpr uint32_t kFileManagerTimeoutMs = 15000;

bool show_in_file_manager(const std::string& uri) {
  static constexpr const char* kService = "org.freedesktop.FileManager1";
  static constexpr const char* kObject = "/org/freedesktop/FileManager1";
  static constexpr const char* kMethod = "org.freedesktop.FileManager1.ShowItems";
  if (!find_on_path("gdbus").empty()) {
    // The address holds no quote or backslash, so it is a valid string of
    // the call's value syntax as it is.
    return run_program({"gdbus", "call", "--session", "--timeout=10", "--dest", kService, "--object-path", kObject,
                        "--method", kMethod, "['" + uri + "']", "''"},
                       kFileManagerTimeoutMs);
  }
  if (!find_on_path("dbus-send").empty()) {
    // The address holds no ",", which would split the array.
    return run_program({"dbus-send", "--session", "--print-reply", "--reply-timeout=10000",
                        std::string("--dest=") + kService, kObject, kMethod, "array:string:" + uri, "string:"},
                       kFileManagerTimeoutMs);
  }
  return false;
}

// The kernel keeps the first 15 bytes of a process name; a longer name is
// taken from the executable when that starts with the kept bytes.
std::string process_name(int32_t pid, const platform::TProcessFacts& facts) {
  if (facts.short_name.size() < 15) return facts.short_name;
  const std::string exe_name = TPath::ExtractFileName(platform::process_executable(pid));
  if (exe_name.size() > facts.short_name.size() && exe_name.compare(0, facts.short_name.size(), facts.short_name) == 0)
    return exe_name;
  return facts.short_name;
}

bool parse_int32(std::string_view s, int32_t& value) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

bool system_open(std::string_view path_or_address) { return run_opener(path_or_address); }

bool shell_open(std::string_view path_or_address) {
  system_open(path_or_address);
  return true;
}

bool workspace_open(std::string_view path) {
  std::string full;
  try {
    full = TPath::Expand(path);
  } catch (const std::exception&) {
    return false;
  }
  if (full.empty()) return false;
  if (show_in_file_manager(file_uri(full))) return true;
  return run_opener(TPath::ExtractDirectory(full, false));
}

int32_t find_process_by_name(std::string_view name_or_path, bool exact) {
  if (name_or_path.empty()) return get_current_process_id();
  const std::string base = TPath::ExtractFileNameNoExtension(name_or_path, true);
  std::string wanted_exe;
  if (name_or_path.find('/') != std::string_view::npos) {
    try {
      wanted_exe = TPath::Expand(name_or_path);
    } catch (const std::exception&) {
      wanted_exe = std::string(name_or_path);
    }
    if (std::string real = platform::real_path(wanted_exe); !real.empty()) wanted_exe = std::move(real);
  }
  const uid_t uid = ::getuid();
  struct Candidate {
    int32_t pid;
    std::string name;
  };
  std::vector<Candidate> own;
  for (const int32_t pid : platform::list_process_ids()) {
    platform::TProcessFacts facts;
    if (!platform::process_facts(pid, facts) || facts.real_uid != uid || facts.tgid != pid) continue;
    std::string name = process_name(pid, facts);
    const bool hit = wanted_exe.empty() ? name == base : platform::process_executable(pid) == wanted_exe;
    if (hit) return pid;
    own.push_back({pid, std::move(name)});
  }
  if (exact) return -1;
  const std::string lower = ascii_lower(base);
  for (const Candidate& c : own)
    if (ascii_lower(c.name) == lower) return c.pid;
  return -1;
}

bool is_process_alive(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
  platform::TProcessFacts facts;
  if (!platform::process_facts(static_cast<int32_t>(pid), facts)) return false;
  // A thread id is not a process; a zombie or dead process has ended.
  return facts.tgid == static_cast<int32_t>(pid) && facts.state != 'Z' && facts.state != 'X';
}

int32_t get_current_process_id() { return static_cast<int32_t>(::getpid()); }

std::string get_this_module_path() {
  return platform::module_path_of_address(reinterpret_cast<const void*>(&get_this_module_path));
}

std::string get_module_file_name(void* module) { return platform::module_path_of_handle(module); }

std::string TRectHelper::ToString(const TRect& r, char32_t sep) {
  const std::string s = utf8_of(sep);
  return std::to_string(r.Left) + s + std::to_string(r.Top) + s + std::to_string(r.Right) + s +
         std::to_string(r.Bottom);
}

bool TRectHelper::FromString(TRect& r, std::string_view value, char32_t sep) {
  const std::string s = utf8_of(sep);
  const size_t i1 = value.find(s);
  if (i1 == std::string_view::npos || i1 == 0) return false;
  const size_t i2 = value.find(s, i1 + s.size());
  if (i2 == std::string_view::npos) return false;
  const size_t i3 = value.find(s, i2 + s.size());
  if (i3 == std::string_view::npos) return false;
  const std::string_view parts[4] = {value.substr(0, i1), value.substr(i1 + s.size(), i2 - i1 - s.size()),
                                     value.substr(i2 + s.size(), i3 - i2 - s.size()), value.substr(i3 + s.size())};
  int32_t* fields[4] = {&r.Left, &r.Top, &r.Right, &r.Bottom};
  for (int i = 0; i < 4; ++i) {
    int32_t v = 0;
    if (!parse_int32(parts[i], v)) return false;
    *fields[i] = v;
  }
  return true;
}

}  // namespace zuv
