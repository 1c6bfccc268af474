// What the kernel tells of this process's threads and children. Tests wait
// for the state that proves a step (a thread blocked in its wait or ended, a
// child stopped with all it wrote read) instead of sleeping and hoping it came.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/platform/proc_info.h"

namespace zuv::testing {

// The calling thread's kernel id.
inline pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The state letter of a thread or process ('R' running, 'S' asleep in a
// blocking call, 'T' stopped, ...), from the platform's /proc reader; 0 when
// the task is gone.
inline char task_state(pid_t id) {
  platform::TProcessFacts facts;
  return id > 0 && platform::process_facts(id, facts) ? facts.state : 0;
}

// Whether thread `tid` of this process sleeps in a blocking call (0: no
// thread yet).
inline bool thread_blocked(pid_t tid) { return task_state(tid) == 'S'; }

// Whether thread `tid` of this process has ended (0: no thread yet).
inline bool thread_gone(pid_t tid) {
  if (tid <= 0) return false;
  const char state = task_state(tid);
  return state == 0 || state == 'Z' || state == 'X';
}

// Whether process `pid` is stopped by a signal.
inline bool process_stopped(pid_t pid) { return task_state(pid) == 'T'; }

// The living processes whose parent is this process; only those of the
// command name `name` (as ps shows it) unless that is empty.
inline std::vector<pid_t> child_processes(const std::string& name = "") {
  std::vector<pid_t> children;
  for (const int32_t pid : platform::list_process_ids()) {
    platform::TProcessFacts facts;
    if (!platform::process_facts(pid, facts) || facts.parent_pid != ::getpid()) continue;
    if (facts.state == 'Z' || facts.state == 'X') continue;
    if (!name.empty() && facts.short_name != name) continue;
    children.push_back(pid);
  }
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
