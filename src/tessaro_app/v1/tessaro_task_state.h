// A conversion task's status as one value: its state (ETaskState, named
// without its type in code: ts_ready), why its last run stopped, and why a
// step failed. The task (tessaro_objects_task.h) keeps one and hands out
// copies; its client hears each new one with the task-changed notice.
//
// A task changes its status in one place only (its transition), and only by
// a move the table kTaskMoves holds; a move the table does not hold is a
// programming error (EAssertionFailed). A request applies in the states the
// table moves to its state from (task_moves_to), and may only narrow them:
// the table is the one place a move is written. A failing step hands its
// reason to that transition, which logs it once in the task's log: the
// reason a row and the information window show is the status's, never read
// back from the log. A stop the user asked for is no failure, nor is what a
// step that succeeded found to tell (a note).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace pellora {

// A conversion task's state. The numbers are the task state's stored and
// shown values; 8 is never a task's. Code names the states without their
// type (ts_ready); a switch that sorts every state lists each one without a
// default, so that a new state is a compile error there (-Wswitch).
enum class ETaskState : uint8_t {
  ts_new = 0,              // valid source, not probed yet
  ts_probe_queued = 1,
  ts_probing = 2,
  ts_probe_failed = 3,     // ffprobe's output was incomplete
  ts_no_content = 4,       // no audio or video found
  ts_ready = 5,            // probe result and settings present
  ts_convert_queued = 6,
  ts_converting = 7,
  ts_stopped = 9,          // the conversion failed or was stopped
  ts_converted = 10,       // the output still has its working name
  ts_finalising = 11,
  ts_completed = 12,       // the target file exists
  ts_finalise_failed = 13,
  ts_invalid = 255,        // bad source, unreadable cache, or cleared
};
using enum ETaskState;

// Every state, in the order of their numbers.
inline constexpr ETaskState kTaskStates[] = {
    ts_new,       ts_probe_queued, ts_probing,    ts_probe_failed, ts_no_content,  ts_ready,     ts_convert_queued,
    ts_converting, ts_stopped,     ts_converted,  ts_finalising,   ts_completed,   ts_finalise_failed, ts_invalid,
};

// Why the last run stopped; kept in memory only.
enum class EconversionStopReason : uint8_t {
  stop_reason_not_stopped,
  stop_reason_finished,
  stop_reason_user_request,
  stop_reason_unrecoverable_error,
};

// The steps of a task that can fail.
enum class ETaskStep : uint8_t {
  step_none,          // nothing failed
  step_source,        // the source's validation, or remaking the settings of a restored task
  step_probe,         // the probe and what it found
  step_save,          // a working file (the probe result, the settings) could not be written
  step_conversion,    // the command line, the run and the check of its output
  step_finalisation,  // the move of the output to its target, and the question about it
};

// A reason or a note on one line: its first line, followed by the line it
// announces when it ends with ":" (the first finding of a validation).
inline std::string headline_of(const std::string& text) {
  const size_t end = text.find('\n');
  std::string first = text.substr(0, end);
  while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.pop_back();
  if (end == std::string::npos || first.empty() || first.back() != ':') return first;
  const size_t next_end = text.find('\n', end + 1);
  std::string next = text.substr(end + 1, next_end == std::string::npos ? std::string::npos : next_end - end - 1);
  while (!next.empty() && (next.back() == '\r' || next.back() == ' ')) next.pop_back();
  return next.empty() ? first : first + " " + next;
}

// Why a step failed.
struct TTaskFailure {
  ETaskStep step = ETaskStep::step_none;
  // What the step gave: the task's error(), which its row and the information
  // window show. Names the source and the target as the user knows them; may
  // go on over lines (a validation's findings after its "Details follow:").
  std::string reason;
  // What the log tells after the reason, for the one who reads it (the name
  // the output was written under); never shown on a row.
  std::string details;

  bool failed() const { return step != ETaskStep::step_none; }
  // The reason on one line (headline_of).
  std::string headline() const { return headline_of(reason); }
  bool operator==(const TTaskFailure&) const = default;
};

// What a step that succeeded found worth telling, which is no failure: a
// conversion completed from a source that changed while it was read, or
// whose frames could not all be decoded. A row and the information window
// tell it beside the state; a later change of state lets it go.
struct TTaskNote {
  std::string text;     // what the row shows; empty: nothing to tell
  std::string details;  // what the log tells after it
  bool any() const { return !text.empty(); }
  bool operator==(const TTaskNote&) const = default;
};

// A task's status, as the task hands it out (a copy made under its lock).
struct TTaskStatus {
  ETaskState state = ts_invalid;
  EconversionStopReason stop_reason = EconversionStopReason::stop_reason_not_stopped;
  TTaskFailure failure;
  // Counts the changes of the task's status: of two statuses of one task the
  // one with the higher serial is the newer (notices may arrive out of
  // order, each on its thread).
  uint64_t serial = 0;
  // What the step that brought the task to its state found (completed only).
  TTaskNote note;
  bool operator==(const TTaskStatus&) const = default;
};

// A set of states.
class TTaskStates {
public:
  constexpr TTaskStates() = default;
  constexpr TTaskStates(std::initializer_list<ETaskState> states) {
    for (ETaskState state : states) bits_ |= bit(state);
  }
  static constexpr TTaskStates all() {
    TTaskStates every;
    for (ETaskState state : kTaskStates) every.bits_ |= bit(state);
    return every;
  }
  constexpr bool has(ETaskState state) const { return (bits_ & bit(state)) != 0; }
  constexpr TTaskStates with(ETaskState state) const {
    TTaskStates more = *this;
    more.bits_ |= bit(state);
    return more;
  }
  constexpr bool operator==(const TTaskStates&) const = default;

private:
  // 255 takes the bit after 13.
  static constexpr uint32_t bit(ETaskState state) {
    const auto n = static_cast<uint32_t>(state);
    return uint32_t{1} << (n < 16 ? n : 16);
  }
  uint32_t bits_ = 0;
};

// The moves of a task's state: to `to` from each state of `from`. A move to
// the state a task is in changes no state: it records a failure or a stop
// reason, or clears them, in place. A task starts invalid, and creation or
// restoration moves it on from there.
struct TTaskMove {
  TTaskStates from;
  ETaskState to;
};

// The states of a probe that is queued or running, and of a conversion run
// that is.
inline constexpr TTaskStates kProbeRunStates{ts_probe_queued, ts_probing};
inline constexpr TTaskStates kConvertRunStates{ts_convert_queued, ts_converting};

inline constexpr TTaskMove kTaskMoves[] = {
    // Clearing, from every state.
    {TTaskStates::all(), ts_invalid},
    // In place, in every state: a failed save, a stop asked for, a probe's
    // late end, a reset of a ready task.
    {{ts_new}, ts_new},
    {{ts_probe_queued}, ts_probe_queued},
    {{ts_probing}, ts_probing},
    {{ts_probe_failed}, ts_probe_failed},
    {{ts_no_content}, ts_no_content},
    {{ts_ready}, ts_ready},
    {{ts_convert_queued}, ts_convert_queued},
    {{ts_converting}, ts_converting},
    {{ts_stopped}, ts_stopped},
    {{ts_converted}, ts_converted},
    {{ts_finalising}, ts_finalising},
    {{ts_completed}, ts_completed},
    {{ts_finalise_failed}, ts_finalise_failed},
    // Creation (new) and restoration (ready, converted or completed).
    {{ts_invalid}, ts_new},
    {{ts_invalid}, ts_converted},
    {{ts_invalid}, ts_completed},
    // The probe: queued from new, or from ready for packets or frames; its
    // outcome ready, no content or failed.
    {{ts_new, ts_ready}, ts_probe_queued},
    {{ts_probe_queued}, ts_probing},
    {kProbeRunStates, ts_no_content},
    {kProbeRunStates, ts_probe_failed},
    // Ready: restored, probed, or reset after a run or a finalisation.
    {{ts_invalid, ts_probe_queued, ts_probing, ts_stopped, ts_converted, ts_completed, ts_finalise_failed}, ts_ready},
    // The run: queued from ready or converted (or refused there, stopped),
    // started, ended converted or stopped.
    {{ts_ready, ts_converted}, ts_convert_queued},
    {{ts_convert_queued}, ts_converting},
    {{ts_ready, ts_converted}, ts_stopped},
    {kConvertRunStates, ts_stopped},
    {kConvertRunStates, ts_converted},
    // The finalisation: from converted, or again after a failure while the
    // converted file waits; completed or failed.
    {{ts_converted, ts_finalise_failed}, ts_finalising},
    {{ts_finalising}, ts_completed},
    {{ts_finalising}, ts_finalise_failed},
};

// Whether the table holds the move from `from` to `to`.
constexpr bool task_move_allowed(ETaskState from, ETaskState to) {
  for (const TTaskMove& move : kTaskMoves)
    if (move.to == to && move.from.has(from)) return true;
  return false;
}

// The states the table moves a task to `to` from, other than `to` itself (a
// change that leaves a task in its state is one in place). Without `to`, in
// place: every state.
constexpr TTaskStates task_moves_to(std::optional<ETaskState> to) {
  if (!to) return TTaskStates::all();
  TTaskStates from;
  for (ETaskState state : kTaskStates)
    if (state != *to && task_move_allowed(state, *to)) from = from.with(state);
  return from;
}

}  // namespace pellora
