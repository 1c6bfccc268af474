// The conversion information window as the engine sees it: the editor that
// shows one task, and the owner it hands that task back to when it shows
// another or none. The conversion session registers the editor (it is kept
// by the repository, which is its owner); windows reach the owner only
// through this interface.
#pragma once

#include <memory>

#include "tessaro_app/v1/tessaro_task_view.h"

namespace pellora {

// Hears that the editor closed a task.
class Iffmpeg_editor_owner {
public:
  virtual ~Iffmpeg_editor_owner() = default;
  // The editor closed the task and says whether the user changed it; the
  // repository does nothing with it.
  virtual void notify_editor_finished(const Pconversion_task& task, bool modified) = 0;
};

// The conversion information window.
class Iffmpeg_conversion_editor {
public:
  virtual ~Iffmpeg_conversion_editor() = default;
  // Shows the task (none: ends the editing), read-only when asked; a task
  // shown before is first handed back to its owner with
  // notify_editor_finished.
  virtual void start_conversion_editor(const std::shared_ptr<Iffmpeg_editor_owner>& owner,
                                       const Pconversion_task& task, bool read_only) = 0;
};

}  // namespace pellora
