// A failed step's reason as the windows show it: the row draws it from the
// statuses the task's notices carried, the information window puts it on the
// tab of the step that failed; neither reads the log, so a later error line
// changes nothing, and neither shows the name the output had while it was
// written.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/qt_event_loop.h"
#include "tessaro_app/v1/failing_steps_support.h"
#include "tessaro_app/v1/forms/pellora_convinfo_form.h"
#include "tessaro_app/v1/forms/tessaro_listitem.h"

namespace pellora {
namespace {

using testing::EFailingStep;
using testing::kFailingSteps;

class FailureShown : public testing::FailingStepTest {
protected:
  void SetUp() override {
    zuv::testing::qt_application();
    FailingStepTest::SetUp();
  }

  struct TShown {
    std::string label;
    std::string tooltip;
    std::vector<std::pair<std::string, std::string>> failure_rows;  // tab, detail
    std::string every_text;                                          // of both lists
  };

  static TShown shown(TTessaroItem* row, TInfosForm& info) {
    TShown s;
    auto* detail = row->findChild<QLabel*>("LabelDetail");
    s.label = detail->text().toStdString();
    s.tooltip = detail->toolTip().toStdString();
    for (QTreeWidget* list : {info.source_list(), info.target_list()}) {
      const std::string tab = list == info.source_list() ? "source" : "target";
      for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const std::string caption = list->topLevelItem(i)->text(TInfosForm::kCaptionColumn).toStdString();
        const std::string text = list->topLevelItem(i)->text(TInfosForm::kDetailColumn).toStdString();
        if (caption == "failure") s.failure_rows.emplace_back(tab, text);
        s.every_text += caption + "\t" + text + "\n";
      }
    }
    return s;
  }
};

TEST_F(FailureShown, TheRowAndTheInformationWindowShowTheReasonTheStepGave) {
  QListWidget list;
  TInfosForm info;
  for (const EFailingStep failing : kFailingSteps) {
    SCOPED_TRACE(name_of(failing));
    const testing::TFailedStep failed = fail(failing);
    const Pconversion_task& task = failed.task;
    ASSERT_TRUE(zuv::testing::eventually(
        [&] { return !owner_->client_->statuses_of(task).empty() &&
                     owner_->client_->statuses_of(task).back().serial == task->status().serial; }));
    const std::vector<TTaskStatus> told = owner_->client_->statuses_of(task);
    // Notices come on the engine's threads in any order: a row that gets
    // them in order and one that gets them newest first show the same.
    TTessaroItem* in_order = add_task_row(&list, task, {});
    for (const TTaskStatus& status : told) refresh_task_row(in_order, status);
    auto other = std::make_shared<QListWidget>();
    TTessaroItem* newest_first = add_task_row(other.get(), task, {});
    for (auto it = told.rbegin(); it != told.rend(); ++it) refresh_task_row(newest_first, *it);
    info.start_conversion_editor(repo_, task, true);

    const std::string what = failed.state == ts_stopped ? "Conversion failed" : "Finalisation failed";
    const TShown seen = shown(in_order, info);
    EXPECT_EQ(seen.tooltip, what + ": " + failed.reason);
    EXPECT_EQ(seen.label.find("conv_"), std::string::npos) << seen.label;
    EXPECT_EQ(seen.tooltip.find("conv_"), std::string::npos) << seen.tooltip;
    EXPECT_EQ(seen.every_text.find("conv_"), std::string::npos) << seen.every_text;
    // Conversion and finalisation fail over the target: on its tab, once.
    EXPECT_EQ(seen.failure_rows, (std::vector<std::pair<std::string, std::string>>{{"target", failed.reason}}));
    EXPECT_EQ(info.tabs()->currentWidget(), info.target_list());
    const TShown newest = shown(newest_first, info);
    EXPECT_EQ(newest.label, seen.label);
    EXPECT_EQ(newest.tooltip, seen.tooltip);

    // A later error line on the task: the row drawn again from the task and
    // the window opened again show what they showed.
    log_a_later_error(task);
    refresh_task_row(in_order);
    info.start_conversion_editor(repo_, task, true);
    const TShown again = shown(in_order, info);
    EXPECT_EQ(again.label, seen.label);
    EXPECT_EQ(again.tooltip, seen.tooltip);
    EXPECT_EQ(again.failure_rows, seen.failure_rows);
  }
}

// A stop the user asked for is no failure: the row tells the stop, and the
// information window lists no failure on either tab.
TEST_F(FailureShown, AUserStopShowsAsAStopAndListsNoFailure) {
  engine_.rules({std::string("ffmpeg:*\t") + kProgress + "\tsleep:20000"});
  const auto task = ready_task({testing::video_info(0), testing::audio_info(1)}, 100, "stopped");
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(zuv::testing::eventually([&] { return task->progress().have_frame; }));
  ASSERT_TRUE(task->stop_convert().ok());
  ASSERT_TRUE(reaches(task, {ts_stopped}));
  QListWidget list;
  TTessaroItem* row = add_task_row(&list, task, {});
  refresh_task_row(row, task->status());
  TInfosForm info;
  info.start_conversion_editor(repo_, task, true);
  const TShown seen = shown(row, info);
  EXPECT_EQ(seen.label, "Conversion failed: User cancelled");
  EXPECT_TRUE(seen.failure_rows.empty()) << seen.every_text;
  EXPECT_FALSE(task->status().failure.failed());
}

}  // namespace
}  // namespace pellora
