#include "core/platform/process_launch.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/platform/environment_snapshot.h"

namespace zuv::platform {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_program(std::string_view name) { return find_program(name, environment_snapshot().search_path); }

std::string find_program(std::string_view name, std::string_view search_path) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return is_executable_file(path) ? path : std::string();
  }
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string folder(search_path.substr(start, end - start));
    start = end + 1;
    if (folder.empty() || folder.front() != '/') continue;  // the current folder in disguise
    std::string candidate = folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::string();
}

std::string elevation_helper() {
  for (const char* path : {"/usr/bin/pkexec", "/bin/pkexec"})
    if (is_executable_file(path)) return path;
  return std::string();
}

void reap_in_background(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != 0) return;  // reaped, or not a child of ours
  try {
    std::thread([pid] {
      int s = 0;
      while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the child is reaped when this process ends.
  }
}

bool on_initial_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace zuv::platform
