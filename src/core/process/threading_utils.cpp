/*
 * Runs background work in three forms: a buffering pipeline, a timer and a set of owned worker
 * threads. In TBufferQueue init comes before start; the producer thread queues nodes and starts
 * the consumer thread once enough is buffered, and both follow Fstatus under FStatusCS until one
 * of them calls end_pipeline, which sets Fdone. TThreadTimer sleeps on FKill between ticks and
 * runs its procedure directly, on a dispatcher with waiting, or queued there. TOwnedThreads joins
 * its workers in its destructor and passes the one it is running on to TEndingThreads, which joins
 * it later.
 */
#include "core/process/threading_utils.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "core/text/guarded_fields.h"
#include "core/platform/caught.h"

namespace zuv {

// ---------------------------------------------------------------------------
// TBufferQueue

namespace {

// The notice callbacks' exceptions are ignored.
template <class F, class... A>
void call_quietly(const F& f, A&&... args) {
  // An unset callback is skipped, so callers need not test for one.
  if (!f) return;
  try {
    f(std::forward<A>(args)...);
  } catch (...) {
    log_caught("TBufferQueue: a notice callback");
  }
}

}  // namespace

// Fdone alone is not enough here: the producer still gives its stop notice after the pipeline has
// ended. Both threads are therefore joined before the queue is cleared and the members go.
TBufferQueue::~TBufferQueue() {
  cancel(true);
  join_threads();
  Clear();
}

// The threads are swapped out under the mutex and joined after it is released, so a join does not
// block code that needs Fthreads_mutex. A second call finds empty, non-joinable threads and does
// nothing.
void TBufferQueue::join_threads() {
  std::thread producer, consumer;
  {
    std::lock_guard g(Fthreads_mutex);
    producer.swap(Fproducer_thread);
    consumer.swap(Fconsumer_thread);
  }
  if (producer.joinable()) producer.join();
  if (consumer.joinable()) consumer.join();
}

TBufferingStatus TBufferQueue::status() { return get_locked(FStatusCS, Fstatus); }

uint32_t TBufferQueue::starvation_count() { return get_locked(FStatusCS, Fstarvation_count); }

THRTimeStamp TBufferQueue::elapsed() {
  std::shared_lock g(FStatusCS);
  return FChrono.Elapsed();
}

void TBufferQueue::Setmin_buffer_size(int64_t value) {
  std::lock_guard g(FStatusCS);
  if (Fstatus != TBufferingStatus::bstatus_ready) return;
  Fmin_buffer_size = value;
  // Keeps the minimum at or below the maximum, since the producer pauses at the maximum and is let
  // go again at the minimum. With a maximum of 50, setting the minimum to 100 raises both to 100.
  // Outside the ready state the call is ignored.
  Fmax_buffer_size = std::max(Fmax_buffer_size, value);
}

void TBufferQueue::Setmax_buffer_size(int64_t value) {
  std::lock_guard g(FStatusCS);
  if (Fstatus != TBufferingStatus::bstatus_ready) return;
  Fmax_buffer_size = value;
  // The same rule from the other side: with a minimum of 100, setting the maximum to 60 lowers
  // both to 60.
  Fmin_buffer_size = std::min(Fmin_buffer_size, value);
}

void TBufferQueue::Setdequeue_delay(int64_t value) {
  std::lock_guard g(FStatusCS);
  // The amount that must be buffered before the consumer is started; it is compared after each
  // node, so 0 starts the consumer after the first one that is not the last.
  if (Fstatus == TBufferingStatus::bstatus_ready) Fdequeue_delay = value;
}

void TBufferQueue::SetOnEnQueue(TqueueProc proc) {
  std::lock_guard g(FStatusCS);
  // Fixed once the pipeline has started, because the producer works with one copy for its whole
  // run; the same holds for the consumer and FOnDeQueue.
  if (Fstatus == TBufferingStatus::bstatus_ready) FOnEnQueue = std::move(proc);
}

void TBufferQueue::SetOnDeQueue(TqueueProc proc) {
  std::lock_guard g(FStatusCS);
  if (Fstatus == TBufferingStatus::bstatus_ready) FOnDeQueue = std::move(proc);
}

int64_t TBufferQueue::min_buffer_size() { return get_locked(FStatusCS, Fmin_buffer_size); }

int64_t TBufferQueue::max_buffer_size() { return get_locked(FStatusCS, Fmax_buffer_size); }

int64_t TBufferQueue::dequeue_delay() { return get_locked(FStatusCS, Fdequeue_delay); }

// The notices can be replaced in any state; they are copied under the lock each time one is given.
void TBufferQueue::SetOnStop(TStopBufferingProc proc) { set_locked(FStatusCS, FOnStop, std::move(proc)); }
void TBufferQueue::SetOnStart(TNotifyEvent proc) { set_locked(FStatusCS, FOnStart, std::move(proc)); }
void TBufferQueue::SetOnStartEnqueue(TNotifyEvent proc) { set_locked(FStatusCS, FOnStartEnqueue, std::move(proc)); }
void TBufferQueue::SetOnStopEnqueue(TNotifyEvent proc) { set_locked(FStatusCS, FOnStopEnqueue, std::move(proc)); }
void TBufferQueue::SetOnStartDequeue(TNotifyEvent proc) { set_locked(FStatusCS, FOnStartDequeue, std::move(proc)); }
void TBufferQueue::SetOnStopDequeue(TNotifyEvent proc) { set_locked(FStatusCS, FOnStopDequeue, std::move(proc)); }

void TBufferQueue::notice(TNotifyEvent TBufferQueue::*which) {
  TNotifyEvent proc;
  {
    std::lock_guard g(FStatusCS);
    // Copied under the lock and called without it, so a callback can call methods that take
    // FStatusCS.
    proc = this->*which;
  }
  call_quietly(proc, *this);
}

void TBufferQueue::init() {
  {
    std::lock_guard g(FStatusCS);
    if (running(Fstatus)) throw EBufferQueueException("Cannot init buffering while it is already running.");
  }
  // A pipeline that ended may still be leaving its threads.
  Fdone.WaitFor(WAIT_INFINITE);
  // Joined without FStatusCS, which the leaving threads still need for their last notices.
  join_threads();
  std::lock_guard g(FStatusCS);
  // The lock was free during the wait, so another caller may have initialised and started the
  // pipeline meanwhile.
  if (running(Fstatus)) throw EBufferQueueException("Cannot init buffering while it is already running.");
  // A cancelled or failed run can leave nodes in the queue, which must not reach the next
  // consumer.
  Clear();
  Fstatus = TBufferingStatus::bstatus_ready;
  Fin_node = TBufferNode{};
  Fout_node = TBufferNode{};
  Fbuffered_size = 0;
  Fstarvation_count = 0;
  Fseek_request = false;
  Fconsumer_started = false;
  FChrono.reset();
}

void TBufferQueue::start() {
  TNotifyEvent on_start;
  {
    std::lock_guard g(FStatusCS);
    if (Fstatus != TBufferingStatus::bstatus_ready || !FOnEnQueue || !FOnDeQueue)
      throw EBufferQueueException(
          "Cannot start buffering if it is not initialized or enqueue/dequeue events are not set");
    Fstatus = TBufferingStatus::bstatus_queuing_started;
    // The events still carry the state of the last run: a cancel leaves FDeQueue_cancel set, which
    // would end the new consumer at its first wait. They are put right before the thread exists.
    FEnqueue_allow.SetEvent();
    FDeQueue_cancel.ResetEvent();
    Fdone.ResetEvent();
    Fconsumer_started = false;
    FChrono.restart();
    on_start = FOnStart;
  }
  // Given before the producer thread is created, so this notice comes ahead of the ones from the
  // two threads.
  call_quietly(on_start, *this);
  std::lock_guard t(Fthreads_mutex);
  Fproducer_thread = std::thread(&TBufferQueue::producer, this);
}

// The caller holds FStatusCS, which sets the lock order: FStatusCS first, then Fthreads_mutex.
// Fconsumer_started tells the producer whether it must end the pipeline itself.
void TBufferQueue::start_consumer_locked() {
  Fconsumer_started = true;
  std::lock_guard t(Fthreads_mutex);
  Fconsumer_thread = std::thread(&TBufferQueue::consumer, this);
}

void TBufferQueue::end_pipeline(TBufferingStatus status) {
  TStopBufferingProc on_stop;
  {
    std::lock_guard g(FStatusCS);
    FChrono.stop();
    on_stop = FOnStop;
  }
  // The stop notice runs before Fdone is set, so whoever waits in cancel or init returns after it
  // has finished. For the same reason this callback must not call init, which would wait for an
  // event that this thread has yet to set.
  call_quietly(on_stop, *this, status);
  Fdone.SetEvent();
}

void TBufferQueue::producer() {
  {
    std::lock_guard g(FStatusCS);
    // This state on entry means that seek started the producer again. The consumer is already
    // running, so the start-up phase is skipped.
    if (Fstatus == TBufferingStatus::bstatus_queuing_finished)
      Fstatus = TBufferingStatus::bstatus_buffering;
    else if (Fstatus != TBufferingStatus::bstatus_queuing_started)
      return;
    // A producer that was started again finds the positive status of its last node here and would
    // leave the loop at once.
    Fin_node.node_status = 0;
  }
  notice(&TBufferQueue::FOnStartEnqueue);
  TqueueProc on_enqueue;
  {
    std::lock_guard g(FStatusCS);
    on_enqueue = FOnEnQueue;
  }
  while (Fin_node.node_status == 0) {
    {
      std::lock_guard g(FStatusCS);
      // Taken up between two nodes; of several seeks in the meantime the last one counts.
      // seek_first marks just the one node made right after the seek.
      if (Fseek_request) {
        Fseek_request = false;
        Fin_node.seek_first = true;
        Fin_node.data_index = Fseek_data_index;
      } else {
        Fin_node.seek_first = false;
      }
      // Counts calls, including those that bring no data and are not queued, so the consumer can
      // see gaps in the ids.
      ++Fin_node.node_id;
    }
    try {
      on_enqueue(*this, Fin_node);
    } catch (...) {
      log_caught("TBufferQueue: on_enqueue");
      Fin_node.node_status = BUFFER_NODE_FAILED;
    }
    // The status steers the loop: 0 goes on, a positive value marks the last node, a negative one
    // a failure. A failed node is neither counted nor queued.
    if (Fin_node.node_status < 0) break;
    const int32_t count = Fin_node.data_count;
    // Counted before it is queued, so the count never lags behind the queue.
    Fbuffered_size += count;
    // The last node is queued even without data: it tells the consumer that
    // nothing follows.
    if (count > 0 || Fin_node.node_status > 0) {
      // Fin_node keeps its other fields for the next call of on_enqueue; only the data goes to the
      // queue, and the clear gives the moved-from member a known state.
      TBufferNode copy = Fin_node;
      copy.data = std::move(Fin_node.data);
      Fin_node.data.clear();
      Enqueue(std::move(copy));
    }
    if (Fin_node.node_status > 0) break;
    std::unique_lock lk(FStatusCS);
    // With a delay of 1000 and nodes of 400, the sizes 400 and 800 pass and the consumer starts at
    // 1200.
    if (Fstatus == TBufferingStatus::bstatus_queuing_started && Fbuffered_size >= Fdequeue_delay) {
      Fstatus = TBufferingStatus::bstatus_buffering;
      start_consumer_locked();
    }
    if (Fstatus == TBufferingStatus::bstatus_buffering && Fbuffered_size >= Fmax_buffer_size) {
      // Reset while FStatusCS is held: cancel and the refilling consumer set the event under the
      // same lock, so their signal comes after the reset and is not lost. With limits of 300 and
      // 1000 the producer pauses at 1000 and goes on at 300, or when the consumer runs dry.
      FEnqueue_allow.ResetEvent();
      lk.unlock();
      FEnqueue_allow.WaitFor(WAIT_INFINITE);
      lk.lock();
      // The wake-up may come from a cancel or a failed consumer instead of free space.
      if (Fstatus != TBufferingStatus::bstatus_buffering && Fstatus != TBufferingStatus::bstatus_starving) break;
    } else if (Fstatus != TBufferingStatus::bstatus_queuing_started &&
               Fstatus != TBufferingStatus::bstatus_buffering && Fstatus != TBufferingStatus::bstatus_starving) {
      break;
    }
  }
  bool end_now = false;
  TBufferingStatus end_status{};
  {
    std::lock_guard g(FStatusCS);
    // A failure replaces whatever status was there, even a cancel. Without a consumer the nodes
    // already buffered are not delivered and this thread ends the pipeline.
    if (Fin_node.node_status < 0) {
      const bool consumer_never_started = !Fconsumer_started;
      Fstatus = TBufferingStatus::bstatus_queuing_failed;
      if (consumer_never_started) {
        end_now = true;
        end_status = Fstatus;
      } else {
        // The consumer may be waiting for nodes that will never come.
        FDeQueue_cancel.SetEvent();
      }
    } else {
      switch (Fstatus) {
        // The input was shorter than the delay, for example 700 in all with a delay of 1000, so
        // the consumer is started now.
        case TBufferingStatus::bstatus_queuing_started:
          Fstatus = TBufferingStatus::bstatus_queuing_finished;
          start_consumer_locked();
          break;
        case TBufferingStatus::bstatus_buffering:
        case TBufferingStatus::bstatus_starving:
          Fstatus = TBufferingStatus::bstatus_queuing_finished;
          break;
        case TBufferingStatus::bstatus_canceled:
          // With no consumer there is nobody else to set Fdone for a waiting cancel.
          if (!Fconsumer_started) {
            end_now = true;
            end_status = Fstatus;
          }
          break;
        default:
          break;
      }
    }
  }
  // Called after the lock is released, because end_pipeline takes FStatusCS itself.
  if (end_now) end_pipeline(end_status);
  notice(&TBufferQueue::FOnStopEnqueue);
}

void TBufferQueue::consumer() {
  notice(&TBufferQueue::FOnStartDequeue);
  bool run;
  TqueueProc on_dequeue;
  {
    std::lock_guard g(FStatusCS);
    // A producer that finished already stays marked so, so that a seek
    // with flush still knows to start it again.
    run = Fstatus == TBufferingStatus::bstatus_buffering || Fstatus == TBufferingStatus::bstatus_queuing_finished;
    on_dequeue = FOnDeQueue;
  }
  if (run) {
    Fout_node.node_status = 0;
    while (Fout_node.node_status == 0) {
      TBufferNode node;
      bool waited = false;
      // A first try without waiting tells a filled queue from an empty one.
      if (Dequeue(node, 0) != TWaitResult::wrSignaled) {
        {
          std::lock_guard g(FStatusCS);
          // Counted on the change from buffering to starving only, so one long shortage counts
          // once, and waiting after the producer has finished does not count.
          if (Fstatus == TBufferingStatus::bstatus_buffering) {
            Fstatus = TBufferingStatus::bstatus_starving;
            ++Fstarvation_count;
          }
          // An empty queue lets the producer go on whatever the limits are.
          FEnqueue_allow.SetEvent();
        }
        waited = true;
        // Ends the loop when FDeQueue_cancel is set, by a cancel or by a producer that failed.
        if (cancelable_Dequeue(node, FDeQueue_cancel) != TWaitResult::wrSignaled) break;
      }
      Fout_node = std::move(node);
      // The node leaves the count before on_dequeue runs, so a slow callback does not hold back
      // the refill.
      const int64_t left = Fbuffered_size -= Fout_node.data_count;
      if (!waited) {
        std::lock_guard g(FStatusCS);
        if (left <= Fmin_buffer_size) FEnqueue_allow.SetEvent();
      }
      try {
        on_dequeue(*this, Fout_node);
      } catch (...) {
        log_caught("TBufferQueue: on_dequeue");
        Fout_node.node_status = BUFFER_NODE_FAILED;
      }
      std::lock_guard g(FStatusCS);
      if (Fout_node.node_status < 0) {
        Fstatus = TBufferingStatus::bstatus_dequeuing_failed;
        // Goes to the loop condition, which ends the loop on the negative status.
        continue;
      }
      bool leave = false;
      switch (Fstatus) {
        case TBufferingStatus::bstatus_buffering:
          // Possible when a producer restarted by seek put the status back to buffering during the
          // wait.
          if (waited) Fstatus = TBufferingStatus::bstatus_starving;
          break;
        case TBufferingStatus::bstatus_starving:
          // Buffering is reported again only once a node was there without waiting.
          if (!waited) Fstatus = TBufferingStatus::bstatus_buffering;
          break;
        case TBufferingStatus::bstatus_queuing_finished:
          break;
        default:
          // Ended meanwhile (the consumer never sees ready or queuing started).
          leave = true;
          break;
      }
      if (leave) break;
    }
  }
  // Wakes a producer that is paused at the upper limit, since this thread takes nothing more out
  // of the queue.
  FEnqueue_allow.SetEvent();
  TBufferingStatus end_status;
  {
    std::lock_guard g(FStatusCS);
    // A cancelled or failed status is kept for the stop notice; the states of a normal run become
    // success.
    if (Fstatus == TBufferingStatus::bstatus_buffering || Fstatus == TBufferingStatus::bstatus_starving ||
        Fstatus == TBufferingStatus::bstatus_queuing_finished)
      Fstatus = TBufferingStatus::bstatus_finished_success;
    end_status = Fstatus;
  }
  notice(&TBufferQueue::FOnStopDequeue);
  end_pipeline(end_status);
}

bool TBufferQueue::cancel(bool bWait) {
  bool result = false;
  {
    std::lock_guard g(FStatusCS);
    // Relies on the order of the enum: the values up to bstatus_queuing_finished are those of a
    // pipeline that has not ended. Otherwise nothing changes and the answer is false.
    if (Fstatus <= TBufferingStatus::bstatus_queuing_finished) {
      Fstatus = TBufferingStatus::bstatus_canceled;
      // Either thread may be asleep, the producer at the upper limit and the consumer at an empty
      // queue, so both events are set.
      FEnqueue_allow.SetEvent();
      FDeQueue_cancel.SetEvent();
      result = true;
    }
  }
  // The wait is done without the lock, which the threads need to finish. A callback of the
  // pipeline must not ask for it, as Fdone is set after the callback has returned.
  if (result && bWait) Fdone.WaitFor(WAIT_INFINITE);
  return result;
}

void TBufferQueue::seek(int64_t adata_index, bool flush) {
  bool restart = false;
  {
    std::lock_guard g(FStatusCS);
    Fseek_request = true;
    Fseek_data_index = adata_index;
    if (flush) {
      TBufferNode node;
      while (Dequeue(node, 0) == TWaitResult::wrSignaled) Fbuffered_size -= node.data_count;
      // The flush also removed the last node of a finished producer, so the consumer would wait
      // for nodes that nobody makes. Without flush a finished producer is not started again.
      restart = Fstatus == TBufferingStatus::bstatus_queuing_finished;
    }
  }
  FEnqueue_allow.SetEvent();
  if (!restart) return;
  std::thread old;
  {
    std::lock_guard t(Fthreads_mutex);
    old.swap(Fproducer_thread);
  }
  // The finished producer is at most handing out its stop notice.
  if (old.joinable()) old.join();
  std::lock_guard t(Fthreads_mutex);
  Fproducer_thread = std::thread(&TBufferQueue::producer, this);
}

// ---------------------------------------------------------------------------
// TThreadTimer

// What queued ticks share with the timer: they run only while it lives.
struct TThreadTimer::TLife {
  // Recursive, because a queued tick holds it while the procedure runs, and that procedure may
  // destroy the timer, whose destructor locks it again on the same thread.
  std::recursive_mutex m;
  TThreadTimer* timer = nullptr;
  std::atomic<bool> failed{false};
  // Changes with every enabling and disabling: ticks queued before that are
  // dropped, like those queued before a tick raised.
  std::atomic<uint64_t> generation{0};
};

namespace {

// One synchronised tick.
struct TSyncCall {
  // Guards started and cancelled, so either the main thread begins the tick or the timer thread
  // drops it, not both. The object is shared, as a dropped call may be run long after the timer
  // thread has moved on.
  std::mutex m;
  bool started = false;
  bool cancelled = false;
  std::atomic<bool> raised{false};
  TEvent done{true, false};
};

}  // namespace

TThreadTimer::TThreadTimer() : Flife(std::make_shared<TLife>()) { Flife->timer = this; }

// The timer thread is joined without FCs, which it needs to leave. Taking Flife->m afterwards
// waits for a queued tick running on another thread; later ones find a null timer and return. A
// direct tick must not destroy its timer, as the thread would join itself.
TThreadTimer::~TThreadTimer() {
  {
    std::lock_guard g(FCs);
    FDestroying = true;
    FKill.SetEvent();
  }
  if (FTimerThread.joinable()) FTimerThread.join();
  std::lock_guard g(Flife->m);
  Flife->timer = nullptr;
}

bool TThreadTimer::enabled() { return get_locked(FCs, Fenabled); }

void TThreadTimer::Setenabled(bool value) {
  std::lock_guard g(FCs);
  // Enabling a timer that is already enabled does not restart its interval.
  if (FDestroying || value == Fenabled) return;
  Fenabled = value;
  ++Flife->generation;
  if (!value) {
    // Disabling does not wait: the thread leaves on its own and a tick under way runs to its end.
    FKill.SetEvent();
    return;
  }
  FKill.ResetEvent();
  Flife->failed = false;
  // When the old thread has not yet noticed the disabling, it is kept and goes on in run. The flag
  // is cleared under FCs as the thread's last step, so a false value means it is on its way out.
  if (!Fthread_running) {
    // A thread that left has nothing more to do under this lock.
    if (FTimerThread.joinable()) FTimerThread.join();
    Fthread_running = true;
    FTimerThread = std::thread(&TThreadTimer::run, this);
  }
}

uint32_t TThreadTimer::interval() { return get_locked(FCs, Finterval); }

// Read at the start of a round, so a wait already under way keeps its old length. The procedure,
// mode and dispatcher are taken at the same moment.
void TThreadTimer::Setinterval(uint32_t ms) { set_locked(FCs, Finterval, ms); }

TTimerEventMode TThreadTimer::event_mode() { return get_locked(FCs, Fevent_mode); }

void TThreadTimer::Setevent_mode(TTimerEventMode mode) {
  ZUV_ASSERT(mode == TTimerEventMode::tem_direct || mode == TTimerEventMode::tem_synchronize ||
                 mode == TTimerEventMode::tem_queue,
             "ToDo");
  std::lock_guard g(FCs);
  Fevent_mode = mode;
}

void TThreadTimer::SetOnTimer(TNotifyEvent proc) { set_locked(FCs, FOnTimer, std::move(proc)); }

uint32_t TThreadTimer::message_id() { return get_locked(FCs, FMessageID); }

void TThreadTimer::Setmessage_id(uint32_t id) { set_locked(FCs, FMessageID, id); }

void TThreadTimer::Setdispatcher(std::shared_ptr<IMainThreadDispatcher> dispatcher) {
  set_locked(FCs, Fdispatcher, std::move(dispatcher));
}

void TThreadTimer::run() {
  for (;;) {
    uint32_t interval;
    TNotifyEvent proc;
    TTimerEventMode mode;
    std::shared_ptr<IMainThreadDispatcher> dispatcher;
    {
      std::lock_guard g(FCs);
      // A tick that raised disables the timer here, at the next round, and the new generation
      // drops the ticks still queued.
      if (Flife->failed.exchange(false)) {
        Fenabled = false;
        ++Flife->generation;
      }
      if (!Fenabled || FDestroying) {
        Fthread_running = false;
        return;
      }
      interval = Finterval;
      proc = FOnTimer;
      mode = Fevent_mode;
      dispatcher = Fdispatcher;
    }
    // A timeout is the normal case and means that a tick is due. The next wait begins when tick
    // returns, so an interval of 100 ms with a direct tick of 30 ms gives a period of about 130
    // ms.
    if (FKill.WaitFor(interval) != TWaitResult::wrTimeout) {
      std::lock_guard g(FCs);
      // Disabled and enabled again before this thread noticed: go on.
      if (Fenabled && !FDestroying && !FKill.IsSet()) continue;
      Fthread_running = false;
      return;
    }
    // The timer keeps running without a procedure and uses one that is set later.
    if (!proc) continue;
    if (mode != TTimerEventMode::tem_direct && !dispatcher) dispatcher = main_thread_dispatcher();
    if (!tick(proc, mode, dispatcher)) Flife->failed = true;
  }
}

// False makes run disable the timer. For a queued tick true means just that it was posted; its
// failure arrives later through Flife->failed.
bool TThreadTimer::tick(const TNotifyEvent& proc, TTimerEventMode mode,
                        const std::shared_ptr<IMainThreadDispatcher>& dispatcher) {
  switch (mode) {
    case TTimerEventMode::tem_direct:
      try {
        proc(*this);
        return true;
      } catch (...) {
        log_caught("TThreadTimer: the timer's procedure");
        return false;
      }
    case TTimerEventMode::tem_synchronize: {
      if (!dispatcher) return false;
      auto call = std::make_shared<TSyncCall>();
      // Capturing this is possible because a tick that has begun is waited for below, and the
      // timer's destructor joins the waiting thread.
      dispatcher->post([call, proc, this] {
        {
          std::lock_guard g(call->m);
          if (call->cancelled) return;
          call->started = true;
        }
        try {
          proc(*this);
        } catch (...) {
          log_caught("TThreadTimer: the timer's procedure on the main thread");
          call->raised = true;
        }
        call->done.SetEvent();
      });
      // Position 0 is the finished tick; anything else means the timer is being stopped.
      if (wait_first_readable({call->done.Handle(), FKill.Handle()}, WAIT_INFINITE) != 0) {
        std::lock_guard g(call->m);
        // Stopping: a tick that has not begun is dropped, so that a main
        // thread waiting for this thread cannot be waited for in turn.
        if (!call->started) {
          call->cancelled = true;
          // A dropped tick is not a failure, so the timer is not marked as failed.
          return true;
        }
      }
      // Returns at once when the tick is done. Otherwise the procedure is still using the timer
      // and has to end first, even while stopping.
      call->done.WaitFor(WAIT_INFINITE);
      return !call->raised;
    }
    case TTimerEventMode::tem_queue: {
      if (!dispatcher) return false;
      // The queued call holds TLife instead of the timer, which may be gone by the time it runs.
      std::shared_ptr<TLife> life = Flife;
      const uint64_t generation = life->generation.load();
      dispatcher->post([life, proc, generation] {
        // Held while the procedure runs, so the timer cannot finish its destruction on another
        // thread in the meantime.
        std::lock_guard g(life->m);
        if (life->timer == nullptr || life->failed || life->generation != generation) return;
        try {
          proc(*life->timer);
        } catch (...) {
          log_caught("TThreadTimer: the timer's queued procedure");
          life->failed = true;
        }
      });
      return true;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// TOwnedThreads

namespace {

std::mutex failure_hook_lock;
TOwnedThreadFailureHook failure_hook;

// Runs as the last resort of a worker thread, so nothing may escape it. When the hook itself
// throws, the message still goes to stderr. The hook is called without the lock and can replace
// itself.
void report_worker_failure(const std::string& owner, const std::string& message) noexcept {
  TOwnedThreadFailureHook hook;
  {
    std::lock_guard lock(failure_hook_lock);
    hook = failure_hook;
  }
  try {
    if (hook) {
      hook(owner, message);
      return;
    }
  } catch (...) {
    log_caught("report_worker_failure: the owned-thread failure hook");
  }
  std::fprintf(stderr, "%s: a thread ended by an exception: %s\n", owner.c_str(), message.c_str());
}

// The process's owner of threads that outlived the object that owned them:
// each is joined at its next hand-over once it has ended, the rest when the
// process ends. Never freed, so a late destructor still finds it.
class TEndingThreads {
public:
  struct TEntry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // nullptr: joined at the process's end only
    pid_t process = ::getpid();               // a forked copy has none of its parent's threads
  };

  static TEndingThreads& instance() {
    static TEndingThreads* threads = new TEndingThreads;
    return *threads;
  }

  void adopt(TEntry entry) {
    std::vector<TEntry> ended;
    {
      std::lock_guard g(mutex_);
      if (closed_) {
        // The process is ending and nobody is left to join it.
        left_.push_back(std::move(entry.thread));
        return;
      }
      for (auto it = entries_.begin(); it != entries_.end();) {
        // A set done flag means the thread has finished its body, so the join below takes little
        // time.
        if (it->done && it->done->load() && it->process == ::getpid()) {
          ended.push_back(std::move(*it));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
      entries_.push_back(std::move(entry));
    }
    for (TEntry& e : ended) e.thread.join();
  }

  void close() {
    std::vector<TEntry> entries;
    {
      std::lock_guard g(mutex_);
      // Set together with the swap, so a thread handed over later goes to left_ and is not put in
      // a list that nobody reads again.
      closed_ = true;
      entries.swap(entries_);
    }
    for (TEntry& e : entries) {
      if (e.process == ::getpid() && e.thread.get_id() != std::this_thread::get_id()) {
        // An entry without a done flag may still be working, and the end of the process waits for
        // it here.
        e.thread.join();
        continue;
      }
      // The thread that ends the process cannot join itself, and a forked
      // copy cannot join its parent's threads.
      std::lock_guard g(mutex_);
      left_.push_back(std::move(e.thread));
    }
  }

private:
  std::mutex mutex_;
  std::vector<TEntry> entries_;
  // Destroying a joinable std::thread ends the process with std::terminate. These are kept in an
  // object that is not freed, so that does not happen.
  std::vector<std::thread> left_;  // nobody joins these
  bool closed_ = false;
};

// Joins the handed-over threads when static objects go; made with the first
// hand-over, so it goes before everything that existed earlier.
struct TEndingThreadsCloser {
  ~TEndingThreadsCloser() { TEndingThreads::instance().close(); }
};

void adopt_ending_thread(TEndingThreads::TEntry entry) {
  static TEndingThreadsCloser closer;
  TEndingThreads::instance().adopt(std::move(entry));
}

}  // namespace

void set_owned_thread_failure_hook(TOwnedThreadFailureHook hook) {
  std::lock_guard lock(failure_hook_lock);
  failure_hook = std::move(hook);
}

void hand_over_ending_thread(std::thread thread) {
  // A thread that is not joinable is ignored. Without a done flag it cannot be recognised as
  // ended, so it stays listed until close.
  if (thread.joinable()) adopt_ending_thread({std::move(thread), nullptr, ::getpid()});
}

TOwnedThreads::TOwnedThreads(std::string owner) : owner_(std::move(owner)) {}

TOwnedThreads::~TOwnedThreads() {
  std::vector<TEntry> entries;
  {
    std::lock_guard g(mutex_);
    entries.swap(entries_);
  }
  for (TEntry& e : entries) {
    if (!e.thread.joinable()) continue;
    // The last reference to this object may be released on one of its own workers, which cannot
    // join itself. Its done flag goes along, so a later hand-over can join it.
    if (e.thread.get_id() == std::this_thread::get_id())
      adopt_ending_thread({std::move(e.thread), std::move(e.done), ::getpid()});
    else
      e.thread.join();
  }
}

void TOwnedThreads::start(std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::vector<TEntry> ended;
  {
    std::lock_guard g(mutex_);
    // Finished workers are collected at each start, so the list does not grow with every thread
    // ever started.
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->done->load()) {
        ended.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    // The thread works with its own copies of the owner's name and the flag and does not touch
    // this object, which may be destroyed before the thread ends.
    std::thread thread([owner = owner_, body = std::move(body), done]() mutable {
      try {
        // An exception leaving a thread's function would end the process, so each one is reported
        // instead.
        body();
      } catch (const std::exception& e) {
        report_worker_failure(owner, e.what());
      } catch (...) {
        report_worker_failure(owner, caught_text());
      }
      // What the body holds goes here, on this thread: it may be the owner's
      // last reference.
      body = nullptr;
      // Set after the body is released, so whoever sees the flag has little left to wait for in
      // join.
      done->store(true);
    });
    entries_.push_back({std::move(thread), std::move(done)});
  }
  // Joined after mutex_ is released, so other callers of start are not held up.
  for (TEntry& e : ended) e.thread.join();
}

}  // namespace zuv
