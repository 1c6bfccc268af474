// Finalisation: the working output moved to its target, an existing target
// handled by "output_overwrite", the dialog's answer, the source's dates, the
// target name edited afterwards, and the task's sources never touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "conversion_run_support.h"
#include "core/files/path_utils.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"

namespace pellora {
namespace {

using namespace pellora::testing;

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool contains(const std::vector<std::string>& texts, const std::string& wanted) {
  return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

class Finalisation : public ConversionRunTest {
protected:
  void SetUp() override {
    ConversionRunTest::SetUp();
    engine_.rules({"ffmpeg:*\tout:[info] frame= 2500 time=00:01:40.00 speed=2x\\n\tmedia:100"});
  }

  // A task of "<title>.mkv" whose conversion has just succeeded.
  Pconversion_task converted(const std::string& title = "movie") {
    auto task = ready_task({video_info(0), audio_info(1)}, 100, title);
    EXPECT_TRUE(task->start_convert());
    EXPECT_TRUE(reaches(task, {ts_converted, ts_stopped}));
    EXPECT_EQ(task->state(), ts_converted);
    return task;
  }
  void finalise(const Pconversion_task& task, ETaskState until) {
    ASSERT_TRUE(task->start_finalize());
    ASSERT_TRUE(reaches(task, {until}));
  }

  // The state the client's last notice found (new before any).
  ETaskState last_notice_of(const Pconversion_task& task) {
    const auto states = owner_->client_->states_of(task);
    return states.empty() ? ts_new : states.back();
  }

  const std::string kNew = fake_media(100);
};

TEST_F(Finalisation, AFreeTargetTakesTheOutput) {
  const auto task = converted();
  const std::string working = task->working_output_path();
  const ino_t output = inode_of(working);
  finalise(task, ts_completed);
  EXPECT_EQ(task->final_path(), out_ + "/movie.mkv");
  EXPECT_EQ(bytes_of(task->final_path()), kNew);
  EXPECT_EQ(inode_of(task->final_path()), output);  // moved, not copied
  EXPECT_FALSE(zuv::TPath::FileExists(working));
  EXPECT_EQ(task_events(task).back(), "Conversion task completed with success");
  // The client's notice of the last change may still be on its way.
  EXPECT_TRUE(zuv::testing::eventually([&] { return last_notice_of(task) == ts_completed; }));
  EXPECT_FALSE(task->start_finalize());
}

TEST_F(Finalisation, AnExistingTargetByTheOverwriteSetting) {
  struct Case {
    eoverwrite_mode mode;
    ETaskState state;
    const char* written;  // the file that gets the output
    const char* warning;
  };
  const Case cases[] = {
      {eoverwrite_mode::always, ts_completed, "movie.mkv",
       "target file already exist: it has been automatically deleted"},
      {eoverwrite_mode::rename, ts_completed, "movie(1).mkv",
       "target file automatically renamed to avoid overwrite of an existing file"},
      {eoverwrite_mode::ask, ts_finalising, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zuv::format("%d", static_cast<int32_t>(c.mode)));
    set("output_overwrite", c.mode);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    const auto task = converted();
    std::ofstream(out_ + "/movie.mkv") << "old";  // there before the move
    const std::string working = task->working_output_path();
    const ino_t output = inode_of(working);
    const size_t pushed = notifications_->queued().size();
    ASSERT_TRUE(task->start_finalize());
    ASSERT_TRUE(reaches(task, {c.state}));
    if (c.written) {
      EXPECT_EQ(inode_of(out_ + "/" + c.written), output);
      EXPECT_EQ(bytes_of(out_ + "/" + c.written), kNew);
      EXPECT_EQ(task->final_path(), out_ + "/" + c.written);  // the settings name the file written
      EXPECT_TRUE(contains(task_events(task), c.warning));
      EXPECT_EQ(notifications_->queued().size(), pushed);
    } else {
      // The question waits; nothing moved.
      ASSERT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > pushed; }));
      EXPECT_EQ(bytes_of(out_ + "/movie.mkv"), "old");
      EXPECT_TRUE(zuv::TPath::FileExists(working));
      const auto all = notifications_->queued();
      ASSERT_EQ(all.size(), pushed + 1);
      const auto& n = all.back();
      EXPECT_EQ(n->uid(), "file_overwrite");
      EXPECT_EQ(n->dialog_id(), "TargetFileChoice");
      EXPECT_EQ(n->dialog_flags(), zuv::SDialogFlags{zuv::EDialogFlags::dialogflag_modal});
      std::string source, target;
      Pconversion_task asked;
      EXPECT_TRUE(n->dialog_parameters().try_get("source", source));
      EXPECT_TRUE(n->dialog_parameters().try_get("target", target));
      EXPECT_TRUE(n->dialog_parameters().try_get("Iffmpeg_conversion_task", asked));
      EXPECT_EQ(source, working);
      EXPECT_EQ(target, out_ + "/movie.mkv");
      EXPECT_EQ(asked, task);
    }
    if (c.mode == eoverwrite_mode::rename) {
      EXPECT_EQ(bytes_of(out_ + "/movie.mkv"), "old");
      ASSERT_TRUE(task->load_settings());
      EXPECT_EQ(task->final_name(), "movie(1)");
    }
    repo_->Delete(task, true);
  }
}

TEST_F(Finalisation, AFreeNameKeepsTheDotsOfTheName) {
  set("output_overwrite", eoverwrite_mode::rename);
  const auto task = converted("Film.2019.720p");
  std::ofstream(out_ + "/Film.2019.720p.mkv") << "old";
  finalise(task, ts_completed);
  EXPECT_EQ(bytes_of(out_ + "/Film.2019.720p(1).mkv"), kNew);
  EXPECT_EQ(task->final_path(), out_ + "/Film.2019.720p(1).mkv");
  ASSERT_TRUE(task->load_settings());
  EXPECT_EQ(task->final_name(), "Film.2019.720p(1)");
  // The name edited afterwards moves the file written, and only it.
  EXPECT_TRUE(task->Setfinal_name("Film"));
  EXPECT_EQ(bytes_of(out_ + "/Film.mkv"), kNew);
  EXPECT_EQ(bytes_of(out_ + "/Film.2019.720p.mkv"), "old");
}

TEST_F(Finalisation, TheAnswerOfTheDialog) {
  set("output_overwrite", eoverwrite_mode::ask);
  // A task asking about its existing target.
  auto asking = [&](const std::string& title) {
    const auto task = converted(title);
    std::ofstream(task->final_path()) << "old";
    const size_t pushed = notifications_->queued().size();
    finalise(task, ts_finalising);
    EXPECT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > pushed; }));
    return task;
  };
  // Given up: the task says the user cancelled, and the working output goes.
  const auto refused = asking("refused");
  const std::string working = refused->working_output_path();
  ASSERT_TRUE(zuv::TPath::FileExists(working));
  refused->resolve_finalize_conflict(false, out_ + "/refused.mkv");
  EXPECT_EQ(refused->state(), ts_finalise_failed);
  EXPECT_EQ(refused->error(), "Cancelled by the user: nothing was saved\nworking file removed: " + working +
                                  "\nfinal file: " + out_ + "/refused.mkv");
  EXPECT_FALSE(zuv::TPath::FileExists(working));
  EXPECT_EQ(bytes_of(out_ + "/refused.mkv"), "old");
  refused->resolve_finalize_conflict(true, "");  // only while finalising
  EXPECT_EQ(refused->state(), ts_finalise_failed);

  const auto same = asking("same");
  const std::string settings_file = bytes_of(same->settings_path());
  same->resolve_finalize_conflict(true, out_ + "/same.mkv");
  EXPECT_EQ(same->state(), ts_completed);
  EXPECT_EQ(same->final_path(), out_ + "/same.mkv");
  EXPECT_EQ(task_events(same).back(), "Finalisation conflict resolved. Final file: " + out_ + "/same.mkv");
  EXPECT_EQ(bytes_of(same->settings_path()), settings_file);  // not saved again

  const auto elsewhere = asking("elsewhere");
  const std::string other = tmp_ / "other";
  elsewhere->resolve_finalize_conflict(true, other + "/my.film.mkv");
  EXPECT_EQ(elsewhere->state(), ts_completed);
  EXPECT_EQ(elsewhere->convert_settings().final_folder, other + "/");
  EXPECT_EQ(elsewhere->final_name(), "my.film");
  EXPECT_EQ(elsewhere->final_path(), other + "/my.film.mkv");  // the file the dialog wrote
  ASSERT_TRUE(elsewhere->load_settings());  // saved
  EXPECT_EQ(elsewhere->final_name(), "my.film");
  EXPECT_TRUE(zuv::testing::eventually([&] { return last_notice_of(elsewhere) == ts_completed; }));
}

TEST_F(Finalisation, TheSourcesDates) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    set("output_keep_original_date", keep);
    const auto task = converted(keep ? "kept" : "fresh");
    const std::string source = task->source().medias[0];
    const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    finalise(task, ts_completed);
    struct stat st {};
    ASSERT_EQ(::stat(task->final_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec == 1200000000, keep);
    EXPECT_EQ(st.st_atim.tv_sec == 1000000000, keep);
    EXPECT_EQ(contains(task_events(task), "Target date/time has been set to match source data/time"), keep);
  }
}

TEST_F(Finalisation, TheSourceIsNeverTheTarget) {
  // The target folder is the source's and the name its own: every mode
  // writes beside it.
  int i = 0;
  for (eoverwrite_mode mode : {eoverwrite_mode::always, eoverwrite_mode::rename, eoverwrite_mode::ask}) {
    SCOPED_TRACE(zuv::format("%d", static_cast<int32_t>(mode)));
    set("output_overwrite", mode);
    const std::string title = "own" + std::to_string(i++);
    auto task = ready_task({video_info(0), audio_info(1)}, 100, title);
    auto settings = task->convert_settings();
    settings.final_folder = tmp_.path() + "/";
    task->Setconvert_settings(settings);
    const std::string source = task->source().medias[0];
    ASSERT_EQ(task->final_path(), source);
    ASSERT_TRUE(task->start_convert());
    ASSERT_TRUE(reaches(task, {ts_converted}));
    finalise(task, ts_completed);
    EXPECT_EQ(bytes_of(source), "source");
    EXPECT_EQ(task->final_path(), tmp_ / (title + "(1).mkv"));
    EXPECT_EQ(bytes_of(task->final_path()), kNew);
    // Naming it after the source again is refused.
    EXPECT_FALSE(task->Setfinal_name(title));
    EXPECT_EQ(bytes_of(source), "source");
    EXPECT_EQ(task->final_path(), tmp_ / (title + "(1).mkv"));
  }
}

TEST_F(Finalisation, EditingTheNameOfACompletedTask) {
  const auto task = converted();
  finalise(task, ts_completed);
  EXPECT_TRUE(task->Setfinal_name("renamed"));
  EXPECT_EQ(bytes_of(out_ + "/renamed.mkv"), kNew);
  EXPECT_FALSE(zuv::TPath::FileExists(out_ + "/movie.mkv"));
  ASSERT_TRUE(task->load_settings());
  EXPECT_EQ(task->final_name(), "renamed");

  // A name that is taken is refused, and nothing moves.
  std::ofstream(out_ + "/taken.mkv") << "theirs";
  EXPECT_FALSE(task->Setfinal_name("taken"));
  EXPECT_EQ(bytes_of(out_ + "/taken.mkv"), "theirs");
  EXPECT_EQ(bytes_of(out_ + "/renamed.mkv"), kNew);
  EXPECT_EQ(task->final_name(), "renamed");

  // Before completion only the setting changes.
  const auto other = ready_task({video_info(0)}, 100, "second");
  std::ofstream(out_ + "/second.mkv") << "someone's";
  EXPECT_TRUE(other->Setfinal_name("third"));
  EXPECT_EQ(bytes_of(out_ + "/second.mkv"), "someone's");
  EXPECT_EQ(other->final_path(), out_ + "/third.mkv");
}

// Two tasks whose targets have one name: neither output replaces the other,
// whatever "output_overwrite" says.
TEST_F(Finalisation, AnotherTasksOutputIsNeverReplaced) {
  set("output_overwrite", eoverwrite_mode::always);
  const auto first = ready_task({video_info(0), audio_info(1)}, 100, "clip", "a");
  const auto second = ready_task({video_info(0), audio_info(1)}, 100, "clip", "b");
  ASSERT_EQ(first->final_path(), second->final_path());
  for (const auto& task : {first, second}) {
    ASSERT_TRUE(task->start_convert());
    ASSERT_TRUE(reaches(task, {ts_converted, ts_stopped}));
    finalise(task, ts_completed);
  }
  EXPECT_EQ(first->final_path(), out_ + "/clip.mkv");
  EXPECT_EQ(second->final_path(), out_ + "/clip(1).mkv");
  EXPECT_NE(inode_of(first->final_path()), inode_of(second->final_path()));
  EXPECT_EQ(bytes_of(first->final_path()), kNew);
  EXPECT_EQ(bytes_of(second->final_path()), kNew);
  EXPECT_TRUE(contains(task_events(second), "target file is the output of another conversion: a new name is used"));
  // Once the first task is gone its name is free again, and the setting holds.
  repo_->Delete(first, false);
  const auto third = ready_task({video_info(0), audio_info(1)}, 100, "clip", "c");
  ASSERT_TRUE(third->start_convert());
  ASSERT_TRUE(reaches(third, {ts_converted, ts_stopped}));
  finalise(third, ts_completed);
  EXPECT_EQ(third->final_path(), out_ + "/clip.mkv");
}

// A restored task is completed only when its target is the file it
// produced; otherwise it is converted while its checked output waits under
// the working name, else ready, and its log says why.
TEST_F(Finalisation, ARestoredTaskIsCompletedOnlyByItsOwnOutput) {
  struct Case {
    const char* name;
    eoverwrite_mode mode;
    ETaskState finalised;                                 // the state the finalisation leaves
    std::function<void(const Pconversion_task&)> then;  // before the restart
    ETaskState restored;
    const char* reason;  // an event of the restored task (a prefix)
  };
  const Case cases[] = {
      {"asked about an existing target", eoverwrite_mode::ask, ts_finalising, nullptr, ts_converted,
       "The converted file was not moved to its target: it waits as \""},
      {"killed between the move and its record", eoverwrite_mode::rename, ts_finalising, nullptr, ts_ready,
       "The file at \""},
      {"a foreign file at the target", eoverwrite_mode::rename, ts_completed,
       [](const Pconversion_task& t) {
         std::filesystem::remove(t->final_path());
         std::ofstream(t->final_path()) << "foreign";
       },
       ts_ready, "The file at \""},
      {"its own output at the target", eoverwrite_mode::rename, ts_completed, nullptr, ts_completed,
       "conversion already completed during previous session."},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("output_overwrite", c.mode);
    const auto task = converted("restored" + std::to_string(i++));
    if (c.mode == eoverwrite_mode::ask) std::ofstream(task->final_path()) << "the user's";
    // The program "killed" right after the move: the finalisation ends there.
    const bool killed = c.finalised == ts_finalising && c.mode != eoverwrite_mode::ask;
    auto moved = std::make_shared<std::atomic<bool>>(false);
    if (killed) set_finalisation_after_move_hook([moved](const std::string&) {
        *moved = true;
        return false;
      });
    ASSERT_TRUE(task->start_finalize());
    if (killed) {
      ASSERT_TRUE(zuv::testing::eventually([&] { return moved->load(); }));
      set_finalisation_after_move_hook(nullptr);
      EXPECT_TRUE(std::filesystem::exists(task->final_path()));
    }
    ASSERT_TRUE(reaches(task, {c.finalised}));
    if (c.then) c.then(task);

    const auto restored = conversion_task_from_cache(repo_, task->meta_path());
    EXPECT_EQ(restored->state(), c.restored);
    const auto events = task_events(restored);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [&](const std::string& e) { return e.rfind(c.reason, 0) == 0; }))
        << c.reason;
    if (c.restored == ts_converted) {
      EXPECT_TRUE(std::filesystem::exists(restored->working_output_path()));
    }
  }
}

// A finalisation that fails says why in the task's error, which its row
// shows.
TEST_F(Finalisation, AMissingOutputFailsWithItsReason) {
  const auto task = converted();
  std::filesystem::remove(task->working_output_path());
  finalise(task, ts_finalise_failed);
  EXPECT_EQ(task->error(), "The converted file \"" + task->working_output_path() + "\" is missing");
}

}  // namespace
}  // namespace pellora
