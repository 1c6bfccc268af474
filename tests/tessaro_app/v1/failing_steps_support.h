// The steps of a conversion that fail over a file, each driven on the fake
// engine: the output replaced while FFmpeg writes it, the output gone before
// its move, a target folder where no file can be made, a target the output
// cannot be moved to (the question about it then given up). Each failure
// names the source and the target as the user knows them; the name the
// output was written under is the log's.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conversion_run_support.h"
#include "core/files/path_utils.h"
#include "core/text/format.h"

namespace pellora::testing {

enum class EFailingStep { replaced_output, missing_output, creation_refused, move_refused };

inline constexpr EFailingStep kFailingSteps[] = {EFailingStep::replaced_output, EFailingStep::missing_output,
                                                 EFailingStep::creation_refused, EFailingStep::move_refused};

// A task failed by one of those steps.
struct TFailedStep {
  Pconversion_task task;
  ETaskState state = ts_invalid;  // where it ends
  ETaskStep step = ETaskStep::step_none;
  std::string reason;   // its error(), as its row and the information window show it
  std::string working;  // the name the output had while it was written
};

class FailingStepTest : public ConversionRunTest {
protected:
  static constexpr const char* kProgress = "out:[info] frame= 2500 time=00:01:40.00 speed=2x\\n";

  static const char* name_of(EFailingStep failing) {
    switch (failing) {
      case EFailingStep::replaced_output: return "replaced output";
      case EFailingStep::missing_output: return "missing output";
      case EFailingStep::creation_refused: return "creation refused";
      case EFailingStep::move_refused: return "move refused";
    }
    return "?";
  }

  // Fails a new task "<step's title>.mkv" by that step; the task is in its
  // failed state on return (failures are reported through GoogleTest).
  TFailedStep fail(EFailingStep failing) {
    TFailedStep failed;
    set("output_overwrite", failing == EFailingStep::move_refused ? eoverwrite_mode::always : eoverwrite_mode::rename);
    engine_.rules({std::string("ffmpeg:*\t") + (failing == EFailingStep::replaced_output ? "sleep:1500\t" : "") +
                   kProgress + "\tmedia:100"});
    const std::string title = failing == EFailingStep::replaced_output    ? "replaced"
                              : failing == EFailingStep::missing_output   ? "missing"
                              : failing == EFailingStep::creation_refused ? "refused"
                                                                           : "blocked";
    const auto task = ready_task({video_info(0), audio_info(1)}, 100, title);
    failed.task = task;
    if (failing == EFailingStep::creation_refused) {
      // The target folder lies under a file: nothing can be made there.
      std::ofstream(out_ + "/a file") << "not a folder";
      TFFconv_settings settings = task->convert_settings();
      settings.final_folder = out_ + "/a file/Videos/";
      task->Setconvert_settings(settings);
    }
    const std::string target = task->final_path();
    EXPECT_TRUE(task->start_convert().ok());
    switch (failing) {
      case EFailingStep::replaced_output: {
        EXPECT_TRUE(reaches(task, {ts_converting, ts_stopped}));
        failed.working = task->working_output_path();
        // Another file takes the name while FFmpeg writes.
        std::ofstream(failed.working + ".other") << "another file";
        EXPECT_EQ(std::rename((failed.working + ".other").c_str(), failed.working.c_str()), 0);
        EXPECT_TRUE(reaches(task, {ts_stopped, ts_converted}));
        failed.state = ts_stopped;
        failed.step = ETaskStep::step_conversion;
        failed.reason = zuv::format(
            "The video converted from \"replaced.mkv\" was replaced during the conversion: it is not saved as \"%s\"",
            target);
        break;
      }
      case EFailingStep::missing_output:
        EXPECT_TRUE(reaches(task, {ts_converted, ts_stopped}));
        failed.working = task->working_output_path();
        std::filesystem::remove(failed.working);
        EXPECT_TRUE(task->start_finalize().ok());
        EXPECT_TRUE(reaches(task, {ts_finalise_failed, ts_completed}));
        failed.state = ts_finalise_failed;
        failed.step = ETaskStep::step_finalisation;
        failed.reason = zuv::format("The video converted from \"missing.mkv\" is missing: it cannot be saved as \"%s\"",
                                    target);
        break;
      case EFailingStep::creation_refused:
        EXPECT_TRUE(reaches(task, {ts_stopped, ts_converted}));
        failed.working = out_ + "/a file/Videos/conv_" + task->hash();
        failed.state = ts_stopped;
        failed.step = ETaskStep::step_conversion;
        failed.reason = zuv::format("Conversion not started: Cannot write \"refused.mkv\" in the folder \"%s\": %s",
                                    task->convert_settings().final_folder, "Not a directory");
        break;
      case EFailingStep::move_refused: {
        EXPECT_TRUE(reaches(task, {ts_converted, ts_stopped}));
        failed.working = task->working_output_path();
        // A folder holds the target's name: no file replaces it.
        std::filesystem::create_directories(target + "/inside");
        const size_t asked = notifications_->queued().size();
        EXPECT_TRUE(task->start_finalize().ok());
        EXPECT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > asked; }));
        EXPECT_EQ(task->state(), ts_finalising);
        task->resolve_finalize_conflict(false, "");
        EXPECT_TRUE(reaches(task, {ts_finalise_failed, ts_completed}));
        failed.state = ts_finalise_failed;
        failed.step = ETaskStep::step_finalisation;
        failed.reason = zuv::format(
            "The video converted from \"blocked.mkv\" is kept in the folder \"%s\": the question about its "
            "target \"%s\" was given up",
            zuv::TPath::ExtractDirectory(failed.working, false), target);
        break;
      }
    }
    EXPECT_EQ(task->state(), failed.state);
    return failed;
  }

  // An error line a later step logs on the task (its thumbnail's).
  static void log_a_later_error(const Pconversion_task& task) {
    std::dynamic_pointer_cast<zuv::IObjectWithLog>(task)->AddLog(
        zuv::Tlog_kind::LK_ERROR, "Thumbnail extraction failed: the picture could not be decoded");
  }
};

}  // namespace pellora::testing
