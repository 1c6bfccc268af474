// The performing side of a long operation that other parties observe (a
// copy, a download, an installation, an outside process). The performer
// reports its start, progress and end here; observers read the operation and
// may ask to cancel it. Every operation takes the operation's own lock, and
// none of them calls back into the performer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/platform/event.h"

namespace zuv {

class IRemoteOperationPerformer {
public:
  virtual ~IRemoteOperationPerformer() = default;

  // The operation's source text (a run reads it as its command line when it
  // has none) and target text (a run reads it as its application name).
  virtual std::string source() = 0;
  virtual std::string target() = 0;
  // True once cancellation was asked.
  virtual bool canceled() = 0;
  // The named parameter as text, empty when there is none.
  virtual std::string Getparams(const std::string& name) = 0;
  // The operation's cancellation flag (0 = no cancellation asked).
  virtual std::atomic<int32_t>& cancel_request() = 0;
  // False at once when not paused; otherwise waits up to `ms` for the pause to
  // end and answers whether it is still paused.
  virtual bool wait_paused(uint32_t ms) = 0;
  // Sets the progress position unless the operation has finished.
  virtual void set_position(int64_t value) = 0;
  // Store the flag unless the operation is read-only.
  virtual void set_pausable(bool value) = 0;
  virtual void set_cancelable(bool value) = 0;
  // Current, lowest and highest progress values.
  virtual void set_progress(int64_t progress, int64_t min, int64_t max) = 0;
  // The event that the operation sets when it is cancelled.
  virtual void SetCancelEvent(std::shared_ptr<TEvent> Evt) = 0;
  // When not started yet: min becomes the lowest and current value, max the
  // highest, the cancellation flag is cleared, the operation is started and
  // timed; true. Otherwise false.
  virtual bool start_op(int64_t min, int64_t max) = 0;
  // When not completed yet: stops the timing, stores `err_code` as the error,
  // sets the completion event, completes; true. Otherwise false.
  virtual bool stop_op(uint32_t err_code) = 0;
};

}  // namespace zuv
