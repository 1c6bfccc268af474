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
#include "tessaro_app/v1/tessaro_source_files.h"

namespace pellora {

// The engine's side of a task, which the conversion task implements beside
// Iffmpeg_conversion_task.
class Iffmpeg_owned_task {
public:
  virtual ~Iffmpeg_owned_task() = default;
  // The owner; nullptr once the task was cleared.
  virtual std::shared_ptr<Iffmpeg_conversion_task_owner> repo() = 0;
  // The input of one run that reads the source (source_input,
  // tessaro_source_input.h): each file named by a copy of the descriptor
  // opened when the source was added ("/dev/fd/N"), which the run is to be
  // handed (TSourceInput::hand_to), read as the probe found. The reason when
  // the source is no longer the one added, or the arguments cannot be made
  // (for the caller to tell).
  virtual zuv::TResultOf<TSourceInput> source_input() = 0;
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

// The input of one run that reads the source of `task` (source_input); a
// failure for a task no repository made (a stand-in).
inline zuv::TResultOf<TSourceInput> task_source_input(const Pconversion_task& task) {
  auto* owned = dynamic_cast<Iffmpeg_owned_task*>(task.get());
  if (!owned) return zuv::TResult::failure("The task reads no source of its own");
  return owned->source_input();
}

}  // namespace pellora
