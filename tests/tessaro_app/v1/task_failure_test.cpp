// A step that fails hands its reason to the task: the task's error, its
// status and the client's notices all hold that reason, once and unchanged,
// and a later error line changes none of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "failing_steps_support.h"

namespace pellora {
namespace {

using testing::EFailingStep;
using testing::kFailingSteps;

class TaskFailure : public testing::FailingStepTest {};

bool holds(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST_F(TaskFailure, AFailedStepsReasonReachesTheClientOnceAndNothingLaterChangesIt) {
  for (const EFailingStep failing : kFailingSteps) {
    SCOPED_TRACE(name_of(failing));
    const testing::TFailedStep failed = fail(failing);
    const Pconversion_task& task = failed.task;
    ASSERT_EQ(task->state(), failed.state);
    EXPECT_EQ(task->error(), failed.reason);
    EXPECT_EQ(failed.reason.find("conv_"), std::string::npos);
    const TTaskStatus status = task->status();
    EXPECT_EQ(status.failure.step, failed.step);
    EXPECT_EQ(status.failure.reason, failed.reason);

    // The client heard the failure with its reason; every notice that told a
    // failure told this one.
    ASSERT_TRUE(zuv::testing::eventually([&] {
      const auto told = owner_->client_->statuses_of(task);
      return !told.empty() && told.back().serial == status.serial;
    }));
    const std::vector<TTaskStatus> told = owner_->client_->statuses_of(task);
    EXPECT_EQ(told.back(), status);
    for (const TTaskStatus& notice : told) {
      if (notice.failure.failed()) {
        EXPECT_EQ(notice.failure.reason, failed.reason);
      }
    }

    // The log tells the reason once, and the working name after it.
    const std::vector<std::string> events = task_events(task);
    EXPECT_EQ(std::count(events.begin(), events.end(), failed.reason), 1) << ::testing::PrintToString(events);
    if (failing != EFailingStep::creation_refused) {
      EXPECT_TRUE(holds(events, failed.working)) << failed.working;
    }

    // A later error line is the log's alone.
    log_a_later_error(task);
    EXPECT_EQ(task->error(), failed.reason);
    EXPECT_EQ(task->status(), status);
    EXPECT_EQ(owner_->client_->statuses_of(task).back(), status);
  }
}

}  // namespace
}  // namespace pellora
