// Completion signals between a worker and whoever waits for it.
//
// A worker completes a wait once, with a success flag and, for a result
// wait, a value; a waiter blocks on it (Wait), polls it (finished), has a
// callback called when it completes, or waits on the GUI thread while the GUI
// keeps handling its messages (GuiReactiveWait). The asynchronous tar
// operations return such waits.
//
// The GUI layer installs its message processor process-wide, naming its GUI
// thread; GuiReactiveWait without a processor uses it on that thread and
// waits on the completion event elsewhere. Completing a wait posts an empty
// task through main_thread_dispatcher(), so a GuiReactiveWait blocked in
// WaitMessage returns at once.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "core/text/core_interfaces.h"

namespace zuv {

// A new result wait with an Integer result (not completed, result 0).
std::shared_ptr<IGenericWaitInitiatorWithResult<int32_t>> new_integer_wait();
// A new plain wait (not completed).
std::shared_ptr<IGenericWaitInitiator> new_generic_wait();

// The process-wide message processor and its GUI thread (nullptr until the GUI
// layer installs one; nullptr uninstalls).
void set_gui_message_processor(std::shared_ptr<IGuiMessageProcessor> processor, std::thread::id gui_thread);
// The installed processor when called on its GUI thread, else nullptr.
std::shared_ptr<IGuiMessageProcessor> gui_message_processor_for_this_thread();

}  // namespace zuv
