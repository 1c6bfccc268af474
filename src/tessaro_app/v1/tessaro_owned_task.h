// A task as the engine's own parts see it: with the way to the repository
// that owns it. What windows hold of a task (Iffmpeg_conversion_task,
// tessaro_objects_task.h) has no such way, and this header is not among those
// a window may include: the run and the finalisation ask task_owner, the
// task's own units its repo().
//
//   if (const auto repo = task_owner(task)) store = repo->settings_store();
#pragma once

#include <memory>

#include "tessaro_app/v1/tessaro_objects_task.h"

namespace pellora {

// The engine's side of a task, which the conversion task implements beside
// Iffmpeg_conversion_task.
class Iffmpeg_owned_task {
public:
  virtual ~Iffmpeg_owned_task() = default;
  // The owner; nullptr once the task was cleared.
  virtual std::shared_ptr<Iffmpeg_conversion_task_owner> repo() = 0;
};

// The repository of `task`: nullptr without a task, once it was cleared, and
// for a task no repository made (a stand-in).
inline std::shared_ptr<Iffmpeg_conversion_task_owner> task_owner(Iffmpeg_conversion_task& task) {
  auto* owned = dynamic_cast<Iffmpeg_owned_task*>(&task);
  return owned ? owned->repo() : nullptr;
}
inline std::shared_ptr<Iffmpeg_conversion_task_owner> task_owner(const Pconversion_task& task) {
  return task ? task_owner(*task) : nullptr;
}

}  // namespace pellora
