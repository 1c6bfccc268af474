// Log dispatchers: consumers of committed events, each with its own queue
// and worker thread.
//
// Every committed event or group is offered to every registered dispatcher
// (log_dispatch_event, log_objects.h). A dispatcher drops the kinds it
// ignores, queues the rest and hands them one at a time, oldest first, to
// do_dispatch on its worker thread. A new dispatcher is idle: it queues
// without writing until an event of one of its trigger kinds arrives (any
// kind when the set is empty); that event starts the worker, which then
// writes everything queued so far.
//
//   class TMyDispatcher final : public TLogDispatcherAbstract {
//   public:
//     ~TMyDispatcher() override { shutdown(true, false); }   // before members go
//   protected:
//     void do_dispatch(const ILogEventPtr& evt) override { ... }
//   };
//
// A dispatcher writes a small batch at a time (kDispatchBatch) and counts it
// dispatched once it went out; a log read back from a file into a tree other
// than the program's own reaches no dispatcher (commit_unlisted).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/log/log_interfaces.h"
#include "core/platform/event.h"

namespace zuv {

// Writes "<where>: <message>" and a line end to stderr: the failures of the
// log's own writers, which must never log through the dispatchers.
void log_report_to_stderr(std::string_view where, std::string_view message);

class TLogDispatcherAbstract : public ILogDispatcher {
public:
  TLogDispatcherAbstract() = default;
  // Shuts down with a flush and waits for the worker. A concrete dispatcher
  // calls shutdown(true, false) first thing in its own destructor, so that
  // the worker never reaches a do_dispatch whose object is gone.
  ~TLogDispatcherAbstract() override;
  TLogDispatcherAbstract(const TLogDispatcherAbstract&) = delete;
  TLogDispatcherAbstract& operator=(const TLogDispatcherAbstract&) = delete;

  Tlog_kinds Getignored_kinds() override;
  void Setignored_kinds(Tlog_kinds value) override;
  Tlog_kinds Gettrigger_kinds() override;
  void Settrigger_kinds(Tlog_kinds value) override;
  // Events written so far: handed to do_dispatch and then to dispatch_flush.
  uint32_t Getdispatched_count() override { return Fdispatched_count.load(); }
  // Queue the event (or the group, as an event) unless the dispatcher was
  // shut down or ignores its kind; always false.
  bool push_event(const ILogEventPtr& evt) override;
  bool push_group(const ILogGroupPtr& evt) override;
  bool push_category(const ILogCategoryPtr& evt) override;
  bool push_context(const ILogContextPtr& evt) override;
  // Idle: the queue is discarded and the dispatcher stays idle. Running: no
  // further event is accepted; with `flush` the worker writes what is queued
  // and ends, without it ends after the event in hand. Unless `async` the
  // call returns when the worker has ended (and was joined).
  void shutdown(bool flush, bool async) override;
  bool used_filelist(std::vector<std::string>& list) override;

protected:
  // Writes one event; runs on the worker thread, outside every lock. What it
  // raises is reported on stderr and the worker goes on.
  virtual void do_dispatch(const ILogEventPtr& evt) = 0;
  // The worker wrote a small batch of events (`last` false; at most
  // kDispatchBatch, before it takes the next), or it is about to end (`last`
  // true): what do_dispatch kept back goes out.
  virtual void dispatch_flush(bool /*last*/) {}
  static constexpr size_t kDispatchBatch = 64;

private:
  enum : int { dm_idle = 0, dm_running = 1, dm_drain = 2, dm_stop = 3 };

  void worker();
  // Waits for the worker to end and joins it; not from the worker itself.
  void join_worker();

  std::shared_mutex Fmrew;  // the mode, the queue, the kind sets, the worker
  std::atomic<int> Fdispatch_mode{dm_idle};
  std::vector<ILogEventPtr> Fqueue;  // oldest first
  bool Fworker_waiting = false;  // the worker waits (or is about to) for FWake
  Tlog_kinds Ftrigger_kinds;
  Tlog_kinds Fignored_kinds;
  TEvent FWake{false, false};  // automatic reset: there may be work
  TEvent FDone{true, true};    // set while no worker runs
  std::atomic<uint32_t> Fdispatched_count{0};
  std::thread Fworker;
  std::thread::id Fworker_id;
  std::mutex Fjoin_lock;
};

}  // namespace zuv
