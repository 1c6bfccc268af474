// Log dispatchers: filtering, queueing, the worker thread and shutdown.
#include "core/log/log_dispatchers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>

#include "core/text/guarded_fields.h"
#include "core/platform/caught.h"

namespace zuv {

void log_report_to_stderr(std::string_view where, std::string_view message) {
  std::string line;
  line.reserve(where.size() + message.size() + 3);
  line.append(where).append(": ").append(message).append("\n");
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

TLogDispatcherAbstract::~TLogDispatcherAbstract() {
  shutdown(true, false);
  join_worker();
}

Tlog_kinds TLogDispatcherAbstract::Getignored_kinds() { return get_locked(Fmrew, Fignored_kinds); }

void TLogDispatcherAbstract::Setignored_kinds(Tlog_kinds value) { set_locked(Fmrew, Fignored_kinds, value); }

Tlog_kinds TLogDispatcherAbstract::Gettrigger_kinds() { return get_locked(Fmrew, Ftrigger_kinds); }

void TLogDispatcherAbstract::Settrigger_kinds(Tlog_kinds value) { set_locked(Fmrew, Ftrigger_kinds, value); }

bool TLogDispatcherAbstract::push_event(const ILogEventPtr& evt) {
  if (!evt) return false;
  const Tlog_kind kind = evt->Getlog_type();
  bool wake = false;
  {
    std::unique_lock lock(Fmrew);
    const int mode = Fdispatch_mode.load();
    if (mode != dm_idle && mode != dm_running) return false;
    if (Fignored_kinds.contains(kind)) return false;
    Fqueue.push_back(evt);
    if (mode == dm_idle && (Ftrigger_kinds.empty() || Ftrigger_kinds.contains(kind))) {
      Fdispatch_mode.store(dm_running);
      // One worker in the dispatcher's life: it is never idle again.
      if (!Fworker.joinable()) {
        FDone.ResetEvent();
        Fworker = std::thread([this] { worker(); });
        Fworker_id = Fworker.get_id();
      }
    }
    if (Fworker_waiting) {
      Fworker_waiting = false;
      wake = true;
    }
  }
  if (wake) FWake.SetEvent();
  return false;
}

bool TLogDispatcherAbstract::push_group(const ILogGroupPtr& evt) { return push_event(evt); }

bool TLogDispatcherAbstract::push_category(const ILogCategoryPtr&) { return false; }

bool TLogDispatcherAbstract::push_context(const ILogContextPtr&) { return false; }

bool TLogDispatcherAbstract::used_filelist(std::vector<std::string>&) { return false; }

void TLogDispatcherAbstract::worker() {
  const auto guarded = [](auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      log_report_to_stderr("Log dispatcher", e.what());
    } catch (...) {
      // The log's own thread reports on standard error, never through itself.
      log_report_to_stderr("Log dispatcher", caught_text());
    }
  };
  // The queue and this batch trade places, so that neither side allocates
  // once both have grown: the producers' memory is never freed here.
  std::vector<ILogEventPtr> batch;
  for (;;) {
    {
      std::unique_lock lock(Fmrew);
      const int mode = Fdispatch_mode.load();
      if (mode == dm_stop) break;
      if (Fqueue.empty()) {
        if (mode == dm_drain) break;
        Fworker_waiting = true;
      } else {
        batch.swap(Fqueue);
      }
    }
    if (batch.empty()) {
      if (FWake.WaitFor(WAIT_INFINITE) != TWaitResult::wrSignaled) break;
      continue;
    }
    // A few records at a time go out together before the next are written:
    // what was counted as dispatched is in the file, whatever ends the
    // process afterwards.
    bool stopped = false;
    for (size_t i = 0; i < batch.size() && !stopped;) {
      const size_t end = std::min(batch.size(), i + kDispatchBatch);
      uint32_t written = 0;
      for (; i < end; ++i, ++written) {
        if (Fdispatch_mode.load() == dm_stop) {  // the rest is not written
          stopped = true;
          break;
        }
        guarded([&] { do_dispatch(batch[i]); });
        batch[i].reset();
      }
      guarded([this] { dispatch_flush(false); });
      Fdispatched_count.fetch_add(written);
    }
    batch.clear();
  }
  guarded([this] { dispatch_flush(true); });
  FDone.SetEvent();
}

void TLogDispatcherAbstract::shutdown(bool flush, bool async) {
  std::vector<ILogEventPtr> discarded;
  {
    std::unique_lock lock(Fmrew);
    const int mode = Fdispatch_mode.load();
    if (mode == dm_idle) {
      discarded.swap(Fqueue);  // released outside the lock
      return;
    }
    Fdispatch_mode.store(flush ? dm_drain : dm_stop);
    Fworker_waiting = false;
  }
  FWake.SetEvent();
  if (!async) join_worker();
}

void TLogDispatcherAbstract::join_worker() {
  std::lock_guard join(Fjoin_lock);
  std::thread::id worker_id;
  {
    std::shared_lock lock(Fmrew);
    worker_id = Fworker_id;
  }
  if (worker_id == std::this_thread::get_id()) return;  // the worker never waits for itself
  FDone.WaitFor(WAIT_INFINITE);
  if (Fworker.joinable()) Fworker.join();
}

}  // namespace zuv
