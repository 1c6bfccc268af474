#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/errors.h"
#include "support/raised.h"
#include "tessaro_app/v1/tessaro_task_run.h"
#include "tessaro_app/v1/tessaro_task_state.h"

namespace pellora {
namespace {

using zuv::Tlog_kind;
using F = TTaskChange::EFailure;

// A change to `to` (none: in place) from every state.
TTaskChange to(std::optional<ETaskState> state, F failure = F::keep, TTaskFailureReport report = {}) {
  return {TTaskStates::all(), state, std::nullopt, failure, std::move(report), false, std::nullopt};
}

TTaskStatus in(ETaskState state) { return {state, EconversionStopReason::stop_reason_not_stopped, {}, 7}; }

// The moves a task's steps make, as a reader of the program expects them;
// besides these every state may be cleared (to invalid) and changed in place.
const std::vector<std::pair<ETaskState, ETaskState>> kMoves = {
    // Created new; restored ready, converted or completed.
    {ts_invalid, ts_new},
    {ts_invalid, ts_ready},
    {ts_invalid, ts_converted},
    {ts_invalid, ts_completed},
    // The probe, queued from new or (for packets and frames) from ready.
    {ts_new, ts_probe_queued},
    {ts_ready, ts_probe_queued},
    {ts_probe_queued, ts_probing},
    {ts_probe_queued, ts_ready},
    {ts_probing, ts_ready},
    {ts_probe_queued, ts_no_content},
    {ts_probing, ts_no_content},
    {ts_probe_queued, ts_probe_failed},
    {ts_probing, ts_probe_failed},
    // The run, from ready or converted; a start refused at once stops.
    {ts_ready, ts_convert_queued},
    {ts_converted, ts_convert_queued},
    {ts_ready, ts_stopped},
    {ts_converted, ts_stopped},
    {ts_convert_queued, ts_converting},
    {ts_convert_queued, ts_stopped},
    {ts_converting, ts_stopped},
    {ts_convert_queued, ts_converted},
    {ts_converting, ts_converted},
    // The finalisation, and again after a failure.
    {ts_converted, ts_finalising},
    {ts_finalise_failed, ts_finalising},
    {ts_finalising, ts_completed},
    {ts_finalising, ts_finalise_failed},
    // Back to ready.
    {ts_stopped, ts_ready},
    {ts_converted, ts_ready},
    {ts_completed, ts_ready},
    {ts_finalise_failed, ts_ready},
};

// Every pair of states: a move the table holds is made (the serial counts
// on), any other raises and leaves the status as it was.
TEST(TaskStatus, EveryMoveIsMadeOrRefusedAsTheTableSays) {
  for (ETaskState from : kTaskStates) {
    for (ETaskState target : kTaskStates) {
      SCOPED_TRACE(::testing::Message() << int(from) << " -> " << int(target));
      const bool expected = from == target || target == ts_invalid ||
                            std::find(kMoves.begin(), kMoves.end(), std::make_pair(from, target)) != kMoves.end();
      EXPECT_EQ(task_move_allowed(from, target), expected);
      TTaskStatus status = in(from);
      const std::string refusal =
          zuv::testing::raised<zuv::EAssertionFailed>([&] { EXPECT_TRUE(apply_task_change(status, to(target))); });
      if (expected) {
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(status.state, target);
        EXPECT_EQ(status.serial, 8u);
      } else {
        EXPECT_NE(refusal.find("cannot move from state " + std::to_string(int(from)) + " to state " +
                               std::to_string(int(target))),
                  std::string::npos)
            << refusal;
        EXPECT_EQ(status, in(from));
      }
    }
  }
}

// A change asked only from some states leaves a task in another as it is,
// and raises nothing: it answers false.
TEST(TaskStatus, AChangeFromOtherStatesLeavesTheStatusAsItIs) {
  TTaskStatus status = in(ts_invalid);
  TTaskChange start = to(ts_convert_queued, F::clear);
  start.from = {ts_ready, ts_converted};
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
