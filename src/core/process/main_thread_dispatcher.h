// The way back to the program's main (GUI) thread.
//
// Worker threads that must run something on the main thread post it through
// the process-wide dispatcher. The GUI shell installs one that queues into its
// event loop; a program without a GUI may install an event loop of its own.
#pragma once

#include <functional>
#include <memory>

namespace zuv {

class IMainThreadDispatcher {
public:
  virtual ~IMainThreadDispatcher() = default;
  // Runs `task` on the main thread later, tasks in the order they were
  // posted. May be called from any thread; never runs the task before it
  // returns. A task posted after the main loop ended may be dropped.
  virtual void post(std::function<void()> task) = 0;
};

// The process-wide dispatcher (nullptr until one is installed).
std::shared_ptr<IMainThreadDispatcher> main_thread_dispatcher();
void set_main_thread_dispatcher(std::shared_ptr<IMainThreadDispatcher> dispatcher);

}  // namespace zuv
