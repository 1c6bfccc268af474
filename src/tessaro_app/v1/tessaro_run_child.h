// A run's hold on the children it starts. A run (the probe, the conversion)
// is the start/stop and line sink of its own children, and the children's
// runner threads call it; its host (the task) may go meanwhile. The watch
// lets a notice reach the host only while the host is there, and lets the
// host's going end the children and wait until the stop notice of each was
// dealt with, so that no thread of a child calls anything of the host, nor
// runs on past the program's end, once the host went.
//
//   job = watch.queue(*queue, app, owner, id, auths);   // expects its stop
//   ... in a notice: if (!watch.hears()) return;  then the host may be called
//   ... at the end of the stop notice: watch.stop_heard();
//   ... the host's going: watch.close([&] { job->cancel(true); });
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/process/os_runapp_queue.h"

namespace pellora {

class TChildWatch {
public:
  // A child is about to be queued: its stop notice is waited for.
  void expect_stop() {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  // The child expected will never tell its end (it could not be queued).
  void never_started() { stop_heard(); }
  // Queues `app` on `queue` with its stop expected; a queue that raises
  // leaves nothing expected and raises on. A job given up at once has told
  // its end before this answers.
  std::shared_ptr<zuv::IRunJob> queue(zuv::IRunQueue& queue, const std::shared_ptr<zuv::IRunApp>& app, void* owner,
                                      const std::string& id, const zuv::TRunJobAuthorizations& auths) {
    expect_stop();
    try {
      return queue.queue_job(app, owner, id, 0, auths, true);
    } catch (...) {
      never_started();
      throw;
    }
  }
  // Whether a notice of the child may reach the host: false once it went.
  // The calling thread is the one the child's notices come on.
  bool hears() {
    std::lock_guard lock(mutex_);
    listener_ = std::this_thread::get_id();
    return !closed_;
  }
  // The stop notice of a child was dealt with: the last step of that notice.
  void stop_heard() {
    {
      std::lock_guard lock(mutex_);
      if (pending_ > 0) --pending_;
      if (listener_ == std::this_thread::get_id()) listener_ = {};
    }
    changed_.notify_all();
  }
  // The host goes: from now on no notice reaches it. `end` ends the
  // children (a job cancelled with force: one queued is given up, one
  // running killed); then the stop notice of each is waited for, unless the
  // host goes from within a notice of a child (on its thread), whose stop
  // cannot come before that notice returned.
  void close(const std::function<void()>& end) {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    if (end) end();
    std::unique_lock lock(mutex_);
    if (listener_ == std::this_thread::get_id()) return;
    changed_.wait(lock, [this] { return pending_ == 0; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t pending_ = 0;  // children queued whose stop notice was not dealt with
  bool closed_ = false;
  std::thread::id listener_;  // the thread inside a notice now
};

}  // namespace pellora
