/*
 * Implements completion objects built from a flag, an event and an optional value. Completing
 * stores the outcome under Fsync, then sets Fsignal, then posts an empty main-thread task, so a
 * waiter released by the event finds the outcome in place. Blocking waiters sit on the event,
 * while a message-pumping waiter reads the flag between messages. Each installed callback gets a
 * thread that waits on the same event.
 */
#include "core/process/utils_gui_wait.h"

#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "core/process/main_thread_dispatcher.h"
#include "core/platform/event.h"
#include "core/process/threading_utils.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

namespace {

struct TProcessorSlot {
  std::mutex lock;
  std::shared_ptr<IGuiMessageProcessor> processor;
  std::thread::id gui_thread;
};

// Allocated once and never freed, so the slot stays usable while static objects are being
// destroyed.
TProcessorSlot& processor_slot() {
  static auto* slot = new TProcessorSlot;
  return *slot;
}

// Wakes a GUI thread blocked in WaitMessage: the dispatcher's empty task is a
// message of its own.
void nudge_gui_thread() {
  if (auto dispatcher = main_thread_dispatcher()) dispatcher->post([] {});
}

// Runs `call` on the GUI thread through the dispatcher and waits until it has
// run (or has been dropped with the dispatcher's queue); runs it here when no
// dispatcher is installed.
void call_on_gui_thread(std::function<void()> call) {
  auto dispatcher = main_thread_dispatcher();
  if (!dispatcher) {
    call();
    return;
  }
  // Set when the posted task is destroyed, whether it ran or was dropped.
  struct TDone {
    TEvent ran{true, false};
  };
  struct TGuard {
    std::shared_ptr<TDone> done;
    ~TGuard() { done->ran.SetEvent(); }
  };
  auto done = std::make_shared<TDone>();
  {
    auto guard = std::make_shared<TGuard>(TGuard{done});
    dispatcher->post([guard, call = std::move(call)] { call(); });
  }
  done->ran.WaitFor(WAIT_INFINITE);
}

class TGenericWait : public virtual IGenericWaitInitiator, public std::enable_shared_from_this<TGenericWait> {
public:
  bool finished() override { return Fsignal.IsSet(); }

  bool success() override {
    std::shared_lock g(Fsync);
    return FSuccess;
  }

  // Completion gives wrSignaled even when the work failed; success() tells which. Fcompleted is
  // read only at the top of a pass, so a completion that arrives while a message is handled loses
  // to termination or an expired timeout in that pass.
  TWaitResult GuiReactiveWait(const std::shared_ptr<IGuiMessageProcessor>& gmp, uint32_t timeout_ms) override {
    std::shared_ptr<IGuiMessageProcessor> processor = gmp ? gmp : gui_message_processor_for_this_thread();
    if (!processor) return Fsignal.WaitFor(timeout_ms);
    THRTimeout timeout;
    timeout.Start(timeout_ms);
    for (;;) {
      {
        std::shared_lock g(Fsync);
        if (Fcompleted) return TWaitResult::wrSignaled;
      }
      // Waiting for the next message is pointless once the time is up.
      if (!processor->HandleMessage() && !timeout.Expired()) processor->WaitMessage();
      if (processor->is_terminated()) return TWaitResult::wrAbandoned;
      if (timeout.Expired()) return TWaitResult::wrTimeout;
    }
  }

  TWaitResult Wait(uint32_t timeout_ms) override { return Fsignal.WaitFor(timeout_ms); }

  // With no dispatcher installed, a main-thread callback runs on its own callback thread instead.
  void InstallCompletionCallback(TGenericWaitCompletionCallback cb, bool DoCallInMainThread) override {
    if (!cb) return;
    std::shared_ptr<IGenericWaitClient> self = shared_from_this();
    start_callback_thread([self, cb = std::move(cb)] { cb(self); }, DoCallInMainThread);
  }

  void complete(bool asuccess) override {
    {
      // Must come before signal(): a pumping waiter woken by the posted task rereads Fcompleted
      // and would block again if it were still false.
      std::unique_lock g(Fsync);
      FSuccess = asuccess;
      Fcompleted = true;
    }
    signal();
  }

protected:
  void signal() {
    Fsignal.SetEvent();
    nudge_gui_thread();
  }

  // One thread per callback, holding the wait: it waits for the completion,
  // then calls. Without a thread the callback is not called.
  void start_callback_thread(std::function<void()> call, bool on_gui_thread) {
    auto self = shared_from_this();
    try {
      // The captured self keeps the wait alive until the thread ends, so once a callback is
      // installed an uncompleted wait stays in memory with its blocked thread. If this thread
      // drops the last reference, Fthreads is destroyed on it, which TOwnedThreads handles by
      // handing the thread over.
      Fthreads.start([self, call = std::move(call), on_gui_thread] {
        self->Fsignal.WaitFor(WAIT_INFINITE);
        if (on_gui_thread) {
          call_on_gui_thread(call);
        } else {
          call();
        }
      });
    } catch (const std::system_error&) {
    }
  }

  std::shared_mutex Fsync;
  TEvent Fsignal{true, false};
  bool Fcompleted = false;
  bool FSuccess = false;
  // Declared last, so it is destroyed first, while Fsignal and Fsync still exist.
  TOwnedThreads Fthreads{"TGenericWait"};
};

template <class T>
class TGenericWaitWithResult : public TGenericWait, public IGenericWaitInitiatorWithResult<T> {
public:
  using TGenericWait::complete;
  using TGenericWait::InstallCompletionCallback;

  void InstallCompletionCallback(TGenericWaitWithResultCompletionCallback<T> cb, bool DoCallInMainThread) override {
    if (!cb) return;
    auto self = std::dynamic_pointer_cast<TGenericWaitWithResult<T>>(shared_from_this());
    start_callback_thread(
        [self, cb = std::move(cb)] {
          std::shared_ptr<IGenericWaitClientWithResult<T>> client = self;
          cb(client, self->result());
        },
        DoCallInMainThread);
  }

  T result() override {
    std::shared_lock g(Fsync);
    return Freturn_value;
  }

  // Stores the value without releasing waiters. After set_result(5), complete(true) leaves 5,
  // while complete(true, 7) replaces it with 7.
  void set_result(T value) override {
    std::unique_lock g(Fsync);
    Freturn_value = std::move(value);
    Fhave_return = true;
  }

  void complete(bool asuccess, T value) override {
    {
      std::unique_lock g(Fsync);
      Fhave_return = true;
      FSuccess = asuccess;
      Fcompleted = true;
      Freturn_value = std::move(value);
    }
    signal();
  }

private:
  T Freturn_value{};
  bool Fhave_return = false;
};

}  // namespace

std::shared_ptr<IGenericWaitInitiatorWithResult<int32_t>> new_integer_wait() {
  return std::make_shared<TGenericWaitWithResult<int32_t>>();
}

std::shared_ptr<IGenericWaitInitiator> new_generic_wait() { return std::make_shared<TGenericWait>(); }

// Both fields change under one lock, so a reader never pairs a processor with another one's
// thread. The replaced processor may be destroyed while the lock is held, so its destructor must
// not call back into these functions.
void set_gui_message_processor(std::shared_ptr<IGuiMessageProcessor> processor, std::thread::id gui_thread) {
  auto& slot = processor_slot();
  std::lock_guard g(slot.lock);
  slot.processor = std::move(processor);
  slot.gui_thread = gui_thread;
}

std::shared_ptr<IGuiMessageProcessor> gui_message_processor_for_this_thread() {
  auto& slot = processor_slot();
  std::lock_guard g(slot.lock);
  if (!slot.processor || slot.gui_thread != std::this_thread::get_id()) return nullptr;
  // Copied under the lock, so the caller's processor survives an uninstall from another thread.
  return slot.processor;
}

}  // namespace zuv
