// Thread utilities: a thread-safe FIFO of records, the buffered
// producer-consumer queue built on it, a timer with a thread of its own, and
// the threads an object owns and joins.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text/exceptions.h"
#include "core/process/main_thread_dispatcher.h"
#include "core/platform/event.h"
#include "core/platform/sync_objects.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

// ---------------------------------------------------------------------------
// TRecordThreadedQueue: a FIFO of records with a counting semaphore, one
// count per queued record.

template <class T>
class TRecordThreadedQueue {
public:
  TRecordThreadedQueue() = default;
  virtual ~TRecordThreadedQueue() = default;
  TRecordThreadedQueue(const TRecordThreadedQueue&) = delete;
  TRecordThreadedQueue& operator=(const TRecordThreadedQueue&) = delete;

  // Drops every queued record (and its count).
  void Clear() {
    T item;
    while (Dequeue(item, 0) == TWaitResult::wrSignaled) {
    }
  }
  void Enqueue(T item) {
    {
      std::lock_guard g(FCriticalSection);
      FItems.push_back(std::move(item));
    }
    FSemaphore.Release();
  }
  // Takes the oldest record, waiting at most `timeout_ms` for one.
  TWaitResult Dequeue(T& item, uint32_t timeout_ms) {
    const TWaitResult r = FSemaphore.WaitFor(timeout_ms);
    if (r == TWaitResult::wrSignaled) take(item);
    return r;
  }
  // Waits without limit for a record or for `cancel`: wrSignaled with the
  // record, wrAbandoned when `cancel` is set (it wins when both are ready).
  TWaitResult cancelable_Dequeue(T& item, TEvent& cancel) {
    for (;;) {
      const int which = wait_first_readable({cancel.Handle(), FSemaphore.Handle()}, WAIT_INFINITE);
      if (which == 0) return TWaitResult::wrAbandoned;
      if (which != 1) return TWaitResult::wrError;
      if (FSemaphore.TryTake()) {
        take(item);
        return TWaitResult::wrSignaled;
      }
    }
  }

private:
  void take(T& item) {
    std::lock_guard g(FCriticalSection);
    item = std::move(FItems.front());
    FItems.pop_front();
  }

  std::mutex FCriticalSection;
  std::deque<T> FItems;
  TCountingSemaphore FSemaphore;
};

// ---------------------------------------------------------------------------
// TBufferQueue: a producer thread fills nodes, the queue buffers them up to a
// byte limit, and a consumer thread receives them in order once enough is
// buffered.

// A node's status for "a callback raised".
inline constexpr int32_t BUFFER_NODE_FAILED = INT32_MIN;

struct TBufferNode {
  int32_t node_id = -1;     // given by the queue to each produced node, from 0
  int32_t node_status = 0;  // 0: more follow; > 0: the last node; < 0: failure
  bool seek_first = false;  // the first node produced after a seek
  int32_t data_count = 0;   // bytes of `data` the node carries
  int64_t data_index = 0;   // position of the data in the source (set on a seek)
  std::vector<uint8_t> data;  // the block; the consumer may move it away
  void* data_opaque = nullptr;
};

enum class TBufferingStatus : uint8_t {
  bstatus_ready,
  bstatus_queuing_started,
  bstatus_buffering,
  bstatus_starving,
  bstatus_queuing_finished,
  bstatus_finished_success,
  bstatus_queuing_failed,
  bstatus_dequeuing_failed,
  bstatus_canceled,
};

class EBufferQueueException : public EZuvException {
public:
  using EZuvException::EZuvException;
};

class TBufferQueue : public TRecordThreadedQueue<TBufferNode> {
public:
  using TqueueProc = std::function<void(TBufferQueue& sender, TBufferNode& buffer)>;
  using TStopBufferingProc = std::function<void(TBufferQueue& Sender, TBufferingStatus Status)>;
  using TNotifyEvent = std::function<void(TBufferQueue& Sender)>;

  TBufferQueue() = default;
  // Cancels, waits for the pipeline's end and its threads; drops the nodes
  // left. Never from one of the queue's own callbacks.
  ~TBufferQueue() override;

  // Back to ready after an end; EBufferQueueException "Cannot init buffering
  // while it is already running." while running.
  void init();
  // Starts the producer thread; EBufferQueueException "Cannot start buffering
  // if it is not initialized or enqueue/dequeue events are not set" unless
  // ready with both callbacks set.
  void start();
  // Cancels a ready or running pipeline (true); with `bWait` waits until the
  // pipeline has ended. False when there was nothing to cancel.
  bool cancel(bool bWait);
  // Asks the producer to go on at `adata_index` (its next node is marked
  // seek_first). With `flush` the buffered nodes are dropped, and a producer
  // that had finished is started again.
  void seek(int64_t adata_index, bool flush);

  TBufferingStatus status();
  int64_t buffered_size() const { return Fbuffered_size.load(); }
  uint32_t starvation_count();
  // The time from start to the end.
  THRTimeStamp elapsed();

  // Only while ready (ignored otherwise). Setting the minimum raises the
  // maximum to it when needed, setting the maximum lowers the minimum.
  void Setmin_buffer_size(int64_t value);
  void Setmax_buffer_size(int64_t value);
  void Setdequeue_delay(int64_t value);
  void SetOnEnQueue(TqueueProc proc);
  void SetOnDeQueue(TqueueProc proc);
  int64_t min_buffer_size();
  int64_t max_buffer_size();
  int64_t dequeue_delay();
  // At any time. A notice that raises is ignored.
  void SetOnStop(TStopBufferingProc proc);
  void SetOnStart(TNotifyEvent proc);
  void SetOnStartEnqueue(TNotifyEvent proc);
  void SetOnStopEnqueue(TNotifyEvent proc);
  void SetOnStartDequeue(TNotifyEvent proc);
  void SetOnStopDequeue(TNotifyEvent proc);

private:
  void producer();
  void consumer();
  void end_pipeline(TBufferingStatus status);
  void notice(TNotifyEvent TBufferQueue::*which);
  void start_consumer_locked();
  void join_threads();
  static bool running(TBufferingStatus s) {
    return s >= TBufferingStatus::bstatus_queuing_started && s <= TBufferingStatus::bstatus_queuing_finished;
  }

  TEvent FEnqueue_allow{true, true};
  TEvent FDeQueue_cancel{true, false};
  TEvent Fdone{true, true};
  std::shared_mutex FStatusCS;
  std::mutex Fthreads_mutex;  // the thread handles
  TBufferNode Fin_node;
  TBufferNode Fout_node;
  int64_t Fmax_buffer_size = 0;
  int64_t Fdequeue_delay = 0;
  int64_t Fmin_buffer_size = 0;
  std::atomic<int64_t> Fbuffered_size{0};
  TBufferingStatus Fstatus = TBufferingStatus::bstatus_ready;
  TqueueProc FOnEnQueue, FOnDeQueue;
  uint32_t Fstarvation_count = 0;
  TNotifyEvent FOnStopDequeue, FOnStartDequeue, FOnStart, FOnStopEnqueue, FOnStartEnqueue;
  TStopBufferingProc FOnStop;
  THRChrono FChrono;
  bool Fseek_request = false;
  int64_t Fseek_data_index = 0;
  bool Fconsumer_started = false;
  std::thread Fproducer_thread;
  std::thread Fconsumer_thread;
};

// ---------------------------------------------------------------------------
// TThreadTimer: a timer whose own thread waits for the interval and then
// calls the callback, on the timer thread or on the main thread.

enum class TTimerEventMode : uint8_t {
  tem_direct,       // on the timer thread
  tem_synchronize,  // on the main thread; the timer thread waits for it
  tem_queue,        // queued to the main thread
  tem_broadcastmessage,
  tem_postmessage,
  tem_sendmessage,  // window-message modes: not on this platform
};

class TThreadTimer {
public:
  using TNotifyEvent = std::function<void(TThreadTimer& Sender)>;

  // Interval 1000 ms, direct mode, disabled.
  TThreadTimer();
  // Stops the timer thread and waits for it. A synchronised tick that has not
  // begun on the main thread is dropped (so the main thread may destroy the
  // timer); queued ticks that have not run yet are dropped, as they are when
  // the timer is disabled or a tick raised.
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  // The first tick comes one interval after enabling; the interval counts
  // from the end of the previous tick. A callback that raises disables the
  // timer.
  bool enabled();
  void Setenabled(bool value);
  uint32_t interval();
  void Setinterval(uint32_t ms);
  TTimerEventMode event_mode();
  // The window-message modes raise EAssertionFailed "ToDo".
  void Setevent_mode(TTimerEventMode mode);
  void SetOnTimer(TNotifyEvent proc);
  uint32_t message_id();
  void Setmessage_id(uint32_t id);
  // Where the main-thread modes post; nullptr: main_thread_dispatcher(). A
  // tick that finds no dispatcher counts as a failed tick.
  void Setdispatcher(std::shared_ptr<IMainThreadDispatcher> dispatcher);

private:
  struct TLife;
  void run();
  bool tick(const TNotifyEvent& proc, TTimerEventMode mode, const std::shared_ptr<IMainThreadDispatcher>& dispatcher);

  std::shared_mutex FCs;
  std::thread FTimerThread;
  bool Fthread_running = false;
  TEvent FKill{true, false};
  TTimerEventMode Fevent_mode = TTimerEventMode::tem_direct;
  bool Fenabled = false;
  TNotifyEvent FOnTimer;
  uint32_t Finterval = 1000;
  bool FDestroying = false;
  uint32_t FMessageID = 0;
  std::shared_ptr<IMainThreadDispatcher> Fdispatcher;
  std::shared_ptr<TLife> Flife;
};

// ---------------------------------------------------------------------------
// TOwnedThreads

// An exception that ended a worker of a TOwnedThreads: `owner` is the name
// its owner gave, `message` the exception's text. The log sets the hook once
// it exists; until then, and when the hook raises, the failure is written to
// standard error.
using TOwnedThreadFailureHook = std::function<void(const std::string& owner, const std::string& message)>;
void set_owned_thread_failure_hook(TOwnedThreadFailureHook hook);

// Threads that an object starts and joins when it goes. A thread whose body
// drops the object's last reference cannot join itself: it is handed over to
// the process's owner of such threads (it ends right after), which joins it
// at the next hand-over or when the process ends.
class TOwnedThreads {
public:
  // `owner` names the owning class in the report of a worker's exception.
  explicit TOwnedThreads(std::string owner);
  ~TOwnedThreads();
  TOwnedThreads(const TOwnedThreads&) = delete;
  TOwnedThreads& operator=(const TOwnedThreads&) = delete;

  // Starts `body` on a new thread; threads that have ended are joined first.
  // An exception that leaves `body` ends its thread and is reported with the
  // owner's name (set_owned_thread_failure_hook).
  void start(std::function<void()> body);

private:
  struct TEntry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  const std::string owner_;
  std::mutex mutex_;
  std::vector<TEntry> entries_;
};

// Takes over `thread`, a thread on its way out that nobody else can join (it
// has just dropped the last reference to the object that held it); it is
// joined when the process ends.
void hand_over_ending_thread(std::thread thread);

}  // namespace zuv
