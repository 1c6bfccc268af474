// A finished output that cannot take its target name, decided by the user:
// the task asks with the notification "file_overwrite" (dialog id
// "TargetFileChoice", parameters "source" = the working output, "target",
// "Iffmpeg_conversion_task"), a window presents it, and one call carries out
// the user's choice. Every file move lives here, none in a window.
//
//   TTargetConflict conflict = open_target_conflict(task, working, target, true);
//   ... conflict.target_exists: "File already exist", conflict.new_name offered
//   if (!resolve_target_conflict(conflict, ETargetChoice::target_new_name).ok()) ... ask again
//   close_target_conflict(conflict);   // however the question ended
//
// A move replaces a present file in one rename (never deleted first; across
// file systems a copy beside it is renamed into place), and never a file of
// the task's source: such a choice is refused, and the user may choose again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/platform/result.h"
#include "tessaro_app/v1/tessaro_task_view.h"

namespace pellora {

enum class ETargetChoice : uint8_t {
  target_new_name,   // the next free name beside the target
  target_overwrite,  // the target itself, replaced
  target_chosen,     // a path the user chose (the working output itself: stays where it is)
  target_give_up,    // nothing moves; the finalisation fails
};

struct TTargetConflict {
  Pconversion_task task;      // may be none: nothing to protect or answer
  bool answers_task = false;  // the decision answers the task's finalisation
  std::string working;        // the finished output
  std::string target;         // the target it was meant to take
  // The target exists (else writing it failed); new_name is then the next
  // free name, held for the task among the repository's targets while the
  // user is asked (no file holds it), else the target itself. Taken on disk
  // meanwhile, the choice of the new name takes the next free one.
  bool target_exists = false;
  std::string new_name;
  // Once decided: where the output is (empty after giving up).
  bool decided = false;
  std::string final_path;
  std::string reserved;  // new_name while it is held for the task
};

// The question about `working` and `target`; a present target gets its free
// name held.
TTargetConflict open_target_conflict(const Pconversion_task& task, const std::string& working,
                                     const std::string& target, bool answers_task);
// Carries out the choice (`chosen`: the path of target_chosen). True when it
// is done: the output is in place (or the user gave up) and, when the
// conflict answers its task, the task told (resolve_finalize_conflict). The
// new name, taken on disk meanwhile, gives the next free one (new_name and
// final_path then name it). A failure, nothing
// changed, when the move failed or the path is a file of the task's source
// (its reason logged in the task's log), or when the conflict was decided
// already.
zuv::TResult resolve_target_conflict(TTargetConflict& conflict, ETargetChoice choice, const std::string& chosen = {});
// What carries out the answer to a task's own question: the task's run.
// The claim holds the answer before anything moves (one claim succeeds
// while the task asks); `release` gives it back when carrying it out
// failed; `move` moves the finished output for the answer, the settings and
// the record of outputs naming the new place before the move; `resolve`
// tells the finalisation.
struct TConflictAnswer {
  std::function<zuv::TResult()> claim;
  std::function<zuv::TResult(const std::string& from, const std::string& to, bool replace)> move;
  std::function<void()> release;
  std::function<void(bool accepted, const std::string& path)> resolve;
};
// resolve_target_conflict's work; with `answer` the moves and the claim are
// the answer's. A conflict that answers its task is carried out by it.
zuv::TResult carry_out_choice(TTargetConflict& conflict, ETargetChoice choice, const std::string& chosen,
                              const TConflictAnswer* answer);
// The question ended (nothing on disk to remove: no file held the name).
void close_target_conflict(TTargetConflict& conflict);

}  // namespace pellora
