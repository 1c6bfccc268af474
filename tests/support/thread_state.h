// What the kernel tells of this process's threads and children. Tests wait
// for the state that proves a step (a thread blocked in its wait or ended, a
// child stopped with all it wrote read) instead of sleeping and hoping it came.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace zuv::testing {

// The calling thread's kernel id.
inline pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The state letter of a /proc/.../stat file ('R' running, 'S' asleep in a
// blocking call, 'T' stopped, ...); 0 when the task is gone.
inline char proc_state(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The name in parentheses may hold spaces and parentheses of its own.
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : 0;
}

// Whether thread `tid` of this process sleeps in a blocking call (0: no
// thread yet).
inline bool thread_blocked(pid_t tid) {
  return tid > 0 && proc_state("/proc/self/task/" + std::to_string(tid) + "/stat") == 'S';
}

// Whether thread `tid` of this process has ended (0: no thread yet).
inline bool thread_gone(pid_t tid) {
  if (tid <= 0) return false;
  const char state = proc_state("/proc/self/task/" + std::to_string(tid) + "/stat");
  return state == 0 || state == 'Z' || state == 'X';
}

// Whether process `pid` is stopped by a signal.
inline bool process_stopped(pid_t pid) { return proc_state("/proc/" + std::to_string(pid) + "/stat") == 'T'; }

// The living processes whose parent is this process; only those of the
// command name `name` (as ps shows it) unless that is empty.
inline std::vector<pid_t> child_processes(const std::string& name = "") {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const size_t begin = line.find('(');
    const size_t end = line.rfind(')');
    if (begin == std::string::npos || end == std::string::npos || end < begin) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + end + 1, " %c %ld", &state, &parent) != 2 || parent != ::getpid()) continue;
    if (state == 'Z' || state == 'X') continue;
    if (!name.empty() && line.substr(begin + 1, end - begin - 1) != name) continue;
    children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

// The bytes process `pid` has written so far (its "wchar"); -1 when unknown.
inline long long process_bytes_written(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long long value = 0;
  while (in >> name >> value)
    if (name == "wchar:") return value;
  return -1;
}

}  // namespace zuv::testing
