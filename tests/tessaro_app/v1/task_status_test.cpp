#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/platform/errors.h"
#include "support/raised.h"
#include "tessaro_app/v1/tessaro_task_run.h"
#include "tessaro_app/v1/tessaro_task_state.h"

namespace pellora {
namespace {

using zuv::Tlog_kind;
using F = TTaskChange::EFailure;

// A change to `to` (none: in place), from the states the table moves it from.
TTaskChange to(std::optional<ETaskState> state, F failure = F::keep, TTaskFailureReport report = {}) {
  return {.to = state, .failure = failure, .report = std::move(report), .notify = false};
}

TTaskStatus in(ETaskState state) { return {state, EconversionStopReason::stop_reason_not_stopped, {}, 7, {}}; }

// The refusal a move the table does not hold raises.
std::string refusal_of(ETaskState from, ETaskState target) {
  return "cannot move from state " + std::to_string(int(from)) + " to state " + std::to_string(int(target));
}

// Every pair of states, a change asked from the one to the other: a move the
// table holds is made (the serial counts on), any other raises and leaves
// the status as it was.
TEST(TaskStatus, EveryMoveIsMadeOrRefusedAsTheTableSays) {
  for (ETaskState from : kTaskStates) {
    for (ETaskState target : kTaskStates) {
      SCOPED_TRACE(::testing::Message() << int(from) << " -> " << int(target));
      TTaskStatus status = in(from);
      TTaskChange change = to(target);
      change.from = TTaskStates{from};
      const std::string refusal =
          zuv::testing::raised<zuv::EAssertionFailed>([&] { EXPECT_TRUE(apply_task_change(status, change)); });
      if (task_move_allowed(from, target)) {
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(status.state, target);
        EXPECT_EQ(status.serial, 8u);
      } else {
        EXPECT_NE(refusal.find(refusal_of(from, target)), std::string::npos) << refusal;
        EXPECT_EQ(status, in(from));
      }
    }
  }
}

// What the table must and must not hold, whatever else it says: a task is
// probed before it is converted and converted before it is finalised, a run
// that goes on is not reset under it, a finished task is converted again
// only after a reset, and any task can be cleared.
TEST(TaskStatus, TheTableHoldsTheMovesATasksLifeNeedsAndNoShortCuts) {
  const struct {
    ETaskState from, to;
    bool held;
  } cases[] = {
      {ts_invalid, ts_new, true},
      {ts_new, ts_probe_queued, true},
      {ts_probing, ts_ready, true},
      {ts_ready, ts_convert_queued, true},
      {ts_converting, ts_converted, true},
      {ts_converted, ts_finalising, true},
      {ts_finalise_failed, ts_finalising, true},
      {ts_finalising, ts_completed, true},
      {ts_completed, ts_ready, true},
      {ts_converting, ts_invalid, true},
      {ts_converting, ts_converting, true},
      {ts_new, ts_convert_queued, false},
      {ts_probing, ts_convert_queued, false},
      {ts_ready, ts_converting, false},
      {ts_converting, ts_ready, false},
      {ts_convert_queued, ts_ready, false},
      {ts_stopped, ts_finalising, false},
      {ts_ready, ts_completed, false},
      {ts_completed, ts_convert_queued, false},
      {ts_invalid, ts_converting, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(task_move_allowed(c.from, c.to), c.held) << int(c.from) << " -> " << int(c.to);
}

// A request that names no states applies in those the table moves to its
// state from, never in that state itself (that is a change in place, asked
// as such); a change in place applies in every state.
TEST(TaskStatus, ARequestAppliesWhereTheTableMovesToItsState) {
  for (ETaskState target : kTaskStates) {
    for (ETaskState state : kTaskStates) {
      SCOPED_TRACE(::testing::Message() << int(state) << " -> " << int(target));
      const bool moved = state != target && task_move_allowed(state, target);
      TTaskStatus status = in(state);
      EXPECT_EQ(apply_task_change(status, to(target)), moved);
      EXPECT_EQ(status.state, moved ? target : state);
      EXPECT_TRUE(to(std::nullopt).applies_in(state));
    }
  }
  // What the requests of a task's steps then apply in.
  const struct {
    ETaskState to;
    TTaskStates from;
  } cases[] = {
      {ts_probe_queued, {ts_new, ts_ready}},
      {ts_probing, {ts_probe_queued}},
      {ts_convert_queued, {ts_ready, ts_converted}},
      {ts_converting, {ts_convert_queued}},
      {ts_finalising, {ts_converted, ts_finalise_failed}},
      {ts_completed, {ts_invalid, ts_finalising}},
  };
  for (const auto& c : cases) EXPECT_TRUE(to(c.to).from_states() == c.from) << int(c.to);
}

// A request narrows the table's states; one that names a state the table
// makes no move to its state from raises at its first use, whichever state
// the task is in, and leaves the status as it was.
TEST(TaskStatus, ARequestNamingAStateTheTableDoesNotMoveFromRaisesInAnyState) {
  const struct {
    const char* name;
    TTaskChange change;
    ETaskState in;
    std::string refusal;  // empty: none
    bool applied;
  } cases[] = {
      {"narrowed, in a state it names", {.to = ts_ready, .from = TTaskStates{ts_stopped, ts_completed}}, ts_stopped,
       "", true},
      {"narrowed, in a state the table moves from", {.to = ts_ready, .from = TTaskStates{ts_stopped, ts_completed}},
       ts_probing, "", false},
      {"naming a state with no such move, in another", {.to = ts_stopped, .from = TTaskStates{ts_ready, ts_new}},
       ts_ready, refusal_of(ts_new, ts_stopped), false},
      {"naming a state with no such move, in it", {.to = ts_converting, .from = TTaskStates{ts_ready}}, ts_ready,
       refusal_of(ts_ready, ts_converting), false},
      {"clearing, an invalid task too", {.to = ts_invalid, .from = TTaskStates::all()}, ts_invalid, "", true},
      {"in place, narrowed", {.from = TTaskStates{ts_ready}}, ts_stopped, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTaskStatus status = in(c.in);
    bool applied = false;
    const std::string refusal =
        zuv::testing::raised<zuv::EAssertionFailed>([&] { applied = apply_task_change(status, c.change); });
    if (c.refusal.empty()) EXPECT_EQ(refusal, "");
    else EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(status.state, c.applied ? c.change.to.value_or(c.in) : c.in);
    EXPECT_EQ(status.serial, c.applied ? 8u : 7u);
  }
}

// A change asked only from some states leaves a task in another as it is,
// and raises nothing: it answers false.
TEST(TaskStatus, AChangeFromOtherStatesLeavesTheStatusAsItIs) {
  TTaskStatus status = in(ts_invalid);
  const TTaskChange start = to(ts_convert_queued, F::clear);
  EXPECT_FALSE(apply_task_change(status, start));
  EXPECT_EQ(status, in(ts_invalid));
  status = in(ts_converted);
  EXPECT_TRUE(apply_task_change(status, start));
  EXPECT_EQ(status.state, ts_convert_queued);
}

// What becomes of a failure: a step's failure replaces what was recorded, a
// failure recorded in place (a save, a later error) never replaces one, a
// new start clears it, and other changes keep it.
TEST(TaskStatus, AFailureIsSetRecordedOnceClearedOrKept) {
  const auto report = [](ETaskStep step, const std::string& reason) {
    return failure_report(step, Tlog_kind::LK_ERROR, "%s", reason);
  };
  TTaskStatus status = in(ts_converting);
  ASSERT_TRUE(apply_task_change(status, to(std::nullopt, F::record, report(ETaskStep::step_save, "save"))));
  EXPECT_EQ(status.failure, (TTaskFailure{ETaskStep::step_save, "save", {}}));
  ASSERT_TRUE(apply_task_change(status, to(ts_stopped, F::set, report(ETaskStep::step_conversion, "run"))));
  EXPECT_EQ(status.failure, (TTaskFailure{ETaskStep::step_conversion, "run", {}}));
  ASSERT_TRUE(apply_task_change(status, to(std::nullopt, F::record, report(ETaskStep::step_save, "later"))));
  EXPECT_EQ(status.failure.reason, "run");
  ASSERT_TRUE(apply_task_change(status, to(ts_invalid)));
  EXPECT_EQ(status.failure.reason, "run");
  status = in(ts_stopped);
  status.failure = {ETaskStep::step_conversion, "run", {}};
  ASSERT_TRUE(apply_task_change(status, to(ts_ready, F::clear)));
  EXPECT_FALSE(status.failure.failed());
  EXPECT_EQ(status.failure.reason, "");
  EXPECT_EQ(status.serial, 8u);
}

// A report's reason is its line as the log reads it, arguments formatted and
// the event's texts on lines of their own; what follows it is the details.
TEST(TaskStatus, AReportsReasonIsItsLineAsTheLogReadsIt) {
  TTaskFailureReport report = failure_report(ETaskStep::step_conversion, Tlog_kind::LK_CRITICAL,
                                             "Conversion stopped at %.2f%% after error: %s", 37.0, std::string("EOF"));
  report.details = task_log_line(Tlog_kind::LK_INFO, "written as \"%s\"", std::string("/v/conv_1-ab.mkv"));
  EXPECT_EQ(report.failure(), (TTaskFailure{ETaskStep::step_conversion, "Conversion stopped at 37.00% after error: EOF",
                                            "written as \"/v/conv_1-ab.mkv\""}));
  TTaskFailureReport validation =
      failure_report(ETaskStep::step_source, Tlog_kind::LK_ERROR, "source validation failed. Details follow:");
  validation.reason.lines = {"file not found: /v/a 100%.mkv", "no source uri provided"};
  EXPECT_EQ(validation.failure().reason,
            "source validation failed. Details follow:\nfile not found: /v/a 100%.mkv\nno source uri provided");
}

// The reason on one line, as a row shows it.
TEST(TaskStatus, TheHeadlineIsTheFirstLineWithTheOneItAnnounces) {
  const struct {
    std::string reason;
    std::string headline;
  } cases[] = {
      {"Output holds 25.00 s of 40.00 s: conversion incomplete", "Output holds 25.00 s of 40.00 s: conversion incomplete"},
      {"Conversion stopped at 60.00% after error: No space left on device\nsee the report",
       "Conversion stopped at 60.00% after error: No space left on device"},
      {"source validation failed. Details follow:\nfile not found: /v/notes.mkv\nno source uri provided",
       "source validation failed. Details follow: file not found: /v/notes.mkv"},
      {"Details follow:\n\nfile not found", "Details follow:"},
      {"trailing blanks  \r\nnext", "trailing blanks"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ((TTaskFailure{ETaskStep::step_probe, c.reason, {}}.headline()), c.headline);
}

}  // namespace
}  // namespace pellora
