#include "core/platform/process_launch.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include "core/platform/environment_snapshot.h"
#include "core/platform/wait_set.h"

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

namespace {

// The process-wide reaper: one thread sleeps in a wait set until a child that
// nobody else waits for ends, and reaps it. It starts with the first such
// child and is joined when the process ends. Its state is never freed, so a
// child handed over by a late destructor finds it still there.
class TChildReaper {
public:
  static TChildReaper& instance() {
    static TChildReaper* reaper = new TChildReaper;
    return *reaper;
  }

  // False when the child is left to be reaped by the end of this process.
  bool adopt(pid_t pid) {
    std::lock_guard lock(mutex_);
    // A forked copy of this process has the state but not the thread.
    if (closed_ || (thread_ && owner_ != ::getpid())) return false;
    try {
      if (!set_) {
        set_ = create_wait_set();
        if (set_->add_user(kStop, nullptr, false) != 0) {
          set_.reset();
          return false;
        }
      }
      if (set_->add_proc_exit(pid, nullptr, true) != 0) return false;
      if (!thread_) {
        thread_ = std::make_unique<std::thread>([set = set_] { reap(*set); });
        owner_ = ::getpid();
      }
      return true;
    } catch (const std::exception&) {
      // No wait set or no thread.
      if (set_) set_->del_proc_exit(pid);
      return false;
    }
  }

  // At the process's end: the thread is stopped and joined.
  void close() {
    std::unique_ptr<std::thread> thread;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      // A forked copy of the process has the state but not the thread, and
      // the wait set's stop event is the parent's.
      if (owner_ != ::getpid()) return;
      thread = std::move(thread_);
    }
    if (!thread) return;
    set_->trigger_user(kStop);
    thread->join();
  }

private:
  static constexpr int64_t kStop = 1;

  static void reap(IWaitSet& set) {
    for (;;) {
      TWaitEvent events[16];
      const int n = set.wait(events, 16, WAIT_INFINITE);
      if (n < 0) return;  // the set is broken: what is left is reaped by the process's end
      for (int i = 0; i < n; ++i) {
        if (events[i].filter == EWaitFilter::wf_user) return;
        const auto pid = static_cast<pid_t>(events[i].ident);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
        }
        set.del_proc_exit(pid);
      }
    }
  }

  std::mutex mutex_;
  std::shared_ptr<IWaitSet> set_;
  std::unique_ptr<std::thread> thread_;
  pid_t owner_ = 0;
  bool closed_ = false;
};

// Joins the reaper when static objects go; made with the first child handed
// over, so it goes before everything that existed earlier.
struct TReaperCloser {
  ~TReaperCloser() { TChildReaper::instance().close(); }
};

}  // namespace

void reap_in_background(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != 0) return;  // reaped, or not a child of ours
  static TReaperCloser closer;
  TChildReaper::instance().adopt(pid);
}

bool on_initial_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace zuv::platform
