// Starting child processes. A plan holds everything the child needs between
// its creation and exec — the program, its arguments and environment, its
// working folder, the descriptors to map onto its standard handles, whether
// it gets a session of its own and what it does when exec fails — made before
// the child exists, so that the child makes system calls only. launch_child
// starts it the way posix_spawn does: the child shares our memory until it
// executes, with every signal blocked meanwhile.
//
// In the child, handlers of ours go back to their default action before any
// signal is let through, and so does SIGPIPE, which the program ignores;
// signals that our own parent chose to ignore stay ignored. Then nothing
// stays blocked. Every descriptor above the standard ones is made
// close-on-exec in the child, whoever opened it and whatever its flags: only
// the mapped ones and those the plan keeps reach the program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/owned_fd.h"

namespace zuv::platform {

// Zero-terminated copies of strings in the form exec takes (an array ending
// with a null pointer). Moving keeps the pointers valid; copying is refused.
class TExecStrings {
public:
  TExecStrings() { pointers_.push_back(nullptr); }
  explicit TExecStrings(std::vector<std::string> strings);
  TExecStrings(TExecStrings&&) noexcept = default;
  TExecStrings& operator=(TExecStrings&&) noexcept = default;
  TExecStrings(const TExecStrings&) = delete;
  TExecStrings& operator=(const TExecStrings&) = delete;

  char* const* get() const noexcept { return pointers_.data(); }
  const std::vector<std::string>& strings() const noexcept { return strings_; }
  bool empty() const noexcept { return strings_.empty(); }

private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// What happens in the child when exec fails (and when there is no program):
// either way it ends with exit code 127.
enum class EExecFailure : uint8_t {
  ef_silent,
  // Standard error gets "Exec error: errno = N", then one line per argument
  // ("    arg[i] = <text>") and one per entry of the plan's environment, by
  // name only ("    env[i] = NAME"): values may be secrets.
  ef_report,
};

struct TChildPlan {
  std::string program;  // the file to execute; empty: none was found (ENOENT)
  // An open file executed in place of `program` (which then only names it):
  // the very file the descriptor holds, whatever its path names by now. The
  // program gets a copy of it that stays open, through which a script's
  // interpreter reads the script.
  int program_fd = -1;
  TExecStrings argv;
  // The whole environment of the program; none: it inherits ours.
  std::optional<TExecStrings> environment;
  // Entered before exec; empty, or a folder that cannot be entered: the
  // child stays in ours.
  std::string folder;
  // {source, target} descriptor pairs: each target (0, 1 or 2) becomes a copy
  // of its source, kept across exec. Sources may be standard handles too.
  std::vector<std::pair<int, int>> descriptors;
  // Descriptors above the standard ones that the program gets at their own
  // numbers (open across exec in the child only); others are ignored.
  std::vector<int> kept;
  bool new_session = false;  // setsid()
  EExecFailure on_failure = EExecFailure::ef_silent;
  // launch_child only: the signal the child gets when its launcher goes
  // (0: none), so that it does not outlive the program. Linux sends it when
  // the thread that called launch_child ends, not the process: only a thread
  // that lives as long as the child may ask for it. A child whose launcher
  // is already gone by the time it asks ends at once (exit code 127).
  int parent_death_signal = 0;
};

// Starts the plan. Answers the child's process id, or -1 with errno when no
// child could be made. When the child could not execute its program, it has
// ended (exit code 127, still to be reaped) by the time this returns, and
// `exec_error` (when given) holds exec's errno; otherwise 0.
pid_t launch_child(const TChildPlan& plan, int* exec_error = nullptr);

// The two halves of the child's side, for a child made by fork(): first the
// session, signals, descriptors and folder of the plan, then exec (with the
// failure of the plan and exit code 127). System calls only.
void enter_child(const TChildPlan& plan) noexcept;
[[noreturn]] void exec_child(const TChildPlan& plan) noexcept;

// Makes every descriptor from `lowest` up close-on-exec: one call where the
// kernel has close_range with CLOSE_RANGE_CLOEXEC (5.11 on), else the walk
// below. System calls only, nothing allocated: made between fork and exec.
void close_on_exec_from(int lowest) noexcept;
// The same by a walk of /proc/self/fd; where that cannot be read, by every
// number below the descriptor limit.
void close_on_exec_by_walk(int lowest) noexcept;

// Closes every descriptor from `lowest` up but those of `keep`: for a child
// of fork() that goes on running before it executes, or never does, and would
// hold copies of ours meanwhile. close_range around the kept ones, else the
// walk below. System calls only, nothing allocated.
void close_descriptors_from(int lowest, std::span<const int> keep = {}) noexcept;
// The same by passes over /proc/self/fd.
void close_descriptors_by_walk(int lowest, std::span<const int> keep = {}) noexcept;

// A pipe whose ends are both close-on-exec; false with errno when the system
// has none to give.
bool open_pipe(TOwnedFd& read_end, TOwnedFd& write_end);
// Makes reads or writes of `fd` fail with EAGAIN instead of blocking.
void set_nonblocking(int fd);

}  // namespace zuv::platform
