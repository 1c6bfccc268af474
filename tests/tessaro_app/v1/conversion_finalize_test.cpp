// Finalisation: the working output moved to its target, an existing target
// handled by "output_overwrite", the dialog's answer, the source's dates, the
// target name edited afterwards, and the task's sources never touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>

#include "conversion_run_support.h"
#include "core/process/ipc_test_support.h"
#include "core/files/path_utils.h"
#include "core/log/log_objects.h"
#include "core/platform/errors.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/fuse_folder.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"
#include "tessaro_app/v1/tessaro_objects_finalize.h"
#include "tessaro_app/v1/tessaro_working_folder.h"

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
    EXPECT_TRUE(task->start_convert().ok());
    EXPECT_TRUE(reaches(task, {ts_converted, ts_stopped}));
    EXPECT_EQ(task->state(), ts_converted);
    return task;
  }
  void finalise(const Pconversion_task& task, ETaskState until) {
    ASSERT_TRUE(task->start_finalize().ok());
    ASSERT_TRUE(reaches(task, {until}));
  }

  // The state the client's last notice found (new before any).
  ETaskState last_notice_of(const Pconversion_task& task) {
    const auto states = owner_->client_->states_of(task);
    return states.empty() ? ts_new : states.back();
  }

  const std::string kNew = fake_media(100);
};

// The second start of the test below, in a copy of this program: a
// repository of its own over the working folder the first one converts in,
// with the same engine, whose engine check it runs. It prints the state the
// check ended in, the tasks it took and the engine's error events.
TEST(SecondStart, Run) {
  const char* work = std::getenv("PELLORA_SECOND_START_WORK");
  const char* engine = std::getenv("PELLORA_SECOND_START_ENGINE");
  if (work == nullptr || engine == nullptr) GTEST_SKIP() << "runs only as the second start of a finalisation test";
  zuv::testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  zuv::set_snapshot_home(home.path());
  auto store = zuv::new_app_settings({});
  ASSERT_TRUE(init_settings(store));
  ASSERT_EQ(store->wait_settings_built(10000), zuv::EAppSettingsState::ss_ready) << store->get_build_error();
  ASSERT_TRUE(store->commit_value("working_folder", zuv::TValue::From(std::string(work))));
  ASSERT_TRUE(store->commit_value("bin_folder", zuv::TValue::From(std::string(engine))));
  auto repo = new_conversion_repo(store);
  ASSERT_TRUE(repo->prepare_start());
  const auto ended = [&] {
    const EFFmpegPrepareState state = repo->prepare_state();
    return state == EFFmpegPrepareState::ffprepare_ok || state == EFFmpegPrepareState::ffprepare_failed;
  };
  ASSERT_TRUE(zuv::testing::eventually(ended, std::chrono::minutes(2)));
  std::printf("STATE %s TASKS %zu\n", repo->prepare_state() == EFFmpegPrepareState::ffprepare_ok ? "ok" : "failed",
              repo->tasks().size());
  for (const auto& event : repo->engine()->Getlog_group()->Getchild_list())
    if (event->Getlog_type() == zuv::Tlog_kind::LK_ERROR) std::printf("ERROR %s\n", event->Gettext().c_str());
  std::fflush(stdout);
  repo->clear();
  store->clear();
}

// A start that could not reach the running program (another rendezvous,
// another machine over the same home) while that program converts: it finds
// the working folder owned, restores, removes and finalises nothing, and says
// why; the running conversion ends whole and its file reaches its target.
TEST_F(Finalisation, ARunningConversionIsLeftWholeByAStartThatFindsItsWorkingFolderOwned) {
  // This process is the running program, which owns its folder from its start.
  const zuv::TResultOf<PWorkingFolderOwnership> owned = own_working_folder(work_);
  ASSERT_TRUE(owned.ok()) << owned.reason();
  // Its conversion takes a while; every other run answers as the fake does.
  engine_.rules({"ffmpeg:movie.mkv\tout:[info] frame= 2500 time=00:01:40.00 speed=2x\\n\tmedia:100\tsleep:3000"});
  const auto task = ready_task({video_info(0), audio_info(1)}, 100);
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(zuv::testing::eventually([&] { return task->state() == ts_converting; }));

  std::string said;
  const int code = zuv::test::run_copy(
      "SecondStart.Run", {"PELLORA_SECOND_START_WORK=" + work_, "PELLORA_SECOND_START_ENGINE=" + engine_.path()}, said);
  EXPECT_EQ(code, 0) << said;
  EXPECT_NE(said.find("STATE failed TASKS 0\n"), std::string::npos) << said;
  EXPECT_NE(said.find("ERROR The working folder is not this run's\nPellora already runs: another running Pellora owns "
                      "the working folder \"" + work_ + "\""),
            std::string::npos)
      << said;

  ASSERT_TRUE(reaches(task, {ts_converted, ts_stopped}));
  EXPECT_EQ(task->state(), ts_converted) << task->error();
  finalise(task, ts_completed);
  EXPECT_EQ(bytes_of(task->final_path()), kNew);
}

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
  EXPECT_FALSE(task->start_finalize().ok());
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
    ASSERT_TRUE(task->start_finalize().ok());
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
  EXPECT_TRUE(task->Setfinal_name("Film").ok());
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
  // Given up: the converted file is kept under its working name. The
  // task's reason names the source and the target as the user knows them;
  // the working name is in the log.
  const auto refused = asking("refused");
  const std::string working = refused->working_output_path();
  ASSERT_TRUE(zuv::TPath::FileExists(working));
  refused->resolve_finalize_conflict(false, out_ + "/refused(1).mkv");
  EXPECT_EQ(refused->state(), ts_finalise_failed);
  EXPECT_EQ(refused->error(), "The video converted from \"refused.mkv\" is kept in the folder \"" +
                                  zuv::TPath::ExtractDirectory(working, false) +
                                  "\": the question about its target \"" + out_ + "/refused.mkv\" was given up");
  EXPECT_TRUE(contains(task_events(refused), "The converted file is kept as \"" + working + "\""));
  EXPECT_EQ(bytes_of(working), kNew);
  EXPECT_EQ(bytes_of(out_ + "/refused.mkv"), "old");
  refused->resolve_finalize_conflict(true, "");  // only while finalising
  EXPECT_EQ(refused->state(), ts_finalise_failed);
  // Finalised again, it asks again; the answer completes it.
  const size_t before = notifications_->queued().size();
  finalise(refused, ts_finalising);
  EXPECT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > before; }));
  ASSERT_EQ(::rename(working.c_str(), (out_ + "/refused(1).mkv").c_str()), 0);  // the dialog's move
  refused->resolve_finalize_conflict(true, out_ + "/refused(1).mkv");
  EXPECT_EQ(refused->state(), ts_completed);
  EXPECT_EQ(refused->final_path(), out_ + "/refused(1).mkv");
  EXPECT_FALSE(refused->start_finalize().ok());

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
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(reaches(task, {ts_converted}));
    finalise(task, ts_completed);
    EXPECT_EQ(bytes_of(source), "source");
    EXPECT_EQ(task->final_path(), tmp_ / (title + "(1).mkv"));
    EXPECT_EQ(bytes_of(task->final_path()), kNew);
    // Naming it after the source again is refused.
    EXPECT_FALSE(task->Setfinal_name(title).ok());
    EXPECT_EQ(bytes_of(source), "source");
    EXPECT_EQ(task->final_path(), tmp_ / (title + "(1).mkv"));
  }
}

TEST_F(Finalisation, EditingTheNameOfACompletedTask) {
  const auto task = converted();
  finalise(task, ts_completed);
  EXPECT_TRUE(task->Setfinal_name("renamed").ok());
  EXPECT_EQ(bytes_of(out_ + "/renamed.mkv"), kNew);
  EXPECT_FALSE(zuv::TPath::FileExists(out_ + "/movie.mkv"));
  ASSERT_TRUE(task->load_settings());
  EXPECT_EQ(task->final_name(), "renamed");

  // A name that is taken is refused, and nothing moves.
  std::ofstream(out_ + "/taken.mkv") << "theirs";
  EXPECT_FALSE(task->Setfinal_name("taken").ok());
  EXPECT_EQ(bytes_of(out_ + "/taken.mkv"), "theirs");
  EXPECT_EQ(bytes_of(out_ + "/renamed.mkv"), kNew);
  EXPECT_EQ(task->final_name(), "renamed");

  // Before completion only the setting changes.
  const auto other = ready_task({video_info(0)}, 100, "second");
  std::ofstream(out_ + "/second.mkv") << "someone's";
  EXPECT_TRUE(other->Setfinal_name("third").ok());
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
    ASSERT_TRUE(task->start_convert().ok());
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
  ASSERT_TRUE(third->start_convert().ok());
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
      {"killed between the move and its record", eoverwrite_mode::rename, ts_finalising, nullptr, ts_completed,
       "conversion already completed during previous session."},
      {"killed after replacing a target", eoverwrite_mode::always, ts_finalising, nullptr, ts_completed,
       "conversion already completed during previous session."},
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
    if (killed && c.mode == eoverwrite_mode::always) std::ofstream(task->final_path()) << "replaced";
    const ino_t written = inode_of(task->working_output_path());
    auto moved = std::make_shared<std::atomic<bool>>(false);
    if (killed) set_finalisation_after_move_hook([moved](const std::string&) {
        *moved = true;
        return false;
      });
    ASSERT_TRUE(task->start_finalize().ok());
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
    if (killed) {
      // The very file the run wrote, and no second one beside it.
      EXPECT_EQ(restored->final_path(), task->final_path());
      EXPECT_EQ(inode_of(restored->final_path()), written);
      EXPECT_EQ(bytes_of(restored->final_path()), kNew);
      EXPECT_FALSE(std::filesystem::exists(zuv::TPath::SuggestNewFileName(restored->final_path(), true)));
    }
  }
}

// Every move of the finished file, not only the first one, is recorded
// before it is made: a program killed right after the move finds, at its
// next start, the task completed by that very file under its new name.
TEST_F(Finalisation, AProgramKilledAfterAnyMoveFindsTheFileMoved) {
  const std::string other = tmp_ / "other";
  std::filesystem::create_directories(other);
  // The moves made while armed, each ended as by a kill right after it.
  struct TMoves {
    std::mutex lock;
    bool armed = false;
    std::vector<std::string> made;
  };
  const auto moves = std::make_shared<TMoves>();
  set_finalisation_after_move_hook([moves](const std::string& to) {
    std::lock_guard lock(moves->lock);
    if (moves->armed) moves->made.push_back(to);
    return !moves->armed;
  });
  const auto arm = [&] {
    std::lock_guard lock(moves->lock);
    moves->armed = true;
  };
  // The dialog's answer to the question about an existing target.
  const auto answer = [&](const Pconversion_task& task, ETargetChoice choice, const std::string& chosen) {
    const std::string working = task->working_output_path();
    std::ofstream(task->final_path()) << "old";
    const size_t pushed = notifications_->queued().size();
    EXPECT_TRUE(task->start_finalize().ok());
    EXPECT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > pushed; }));
    TTargetConflict conflict = open_target_conflict(task, working, task->final_path(), true);
    const std::string to = choice == ETargetChoice::target_chosen ? chosen : conflict.new_name;
    arm();
    EXPECT_FALSE(resolve_target_conflict(conflict, choice, chosen).ok());  // ended right after the move
    close_target_conflict(conflict);
    return to;
  };
  struct Case {
    const char* name;
    std::function<std::string(const Pconversion_task&)> move;  // where the file went
  };
  const Case cases[] = {
      {"saved as the new name",
       [&](const Pconversion_task& t) { return answer(t, ETargetChoice::target_new_name, {}); }},
      {"saved where the user chose",
       [&](const Pconversion_task& t) { return answer(t, ETargetChoice::target_chosen, other + "/chosen.mkv"); }},
      {"renamed once completed",
       [&](const Pconversion_task& t) {
         finalise(t, ts_completed);
         arm();
         zuv::drop_result(t->Setfinal_name("renamed"), "the program ends after the move; the disk tells");
         return out_ + "/renamed.mkv";
       }},
  };
  set("output_overwrite", eoverwrite_mode::ask);
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(moves->lock);
      moves->armed = false;
      moves->made.clear();
    }
    const auto task = converted("killed" + std::to_string(i++));
    const ino_t written = inode_of(task->working_output_path());
    const std::string to = c.move(task);
    {
      std::lock_guard lock(moves->lock);
      EXPECT_EQ(moves->made, std::vector<std::string>{to});  // ended right after its move
    }
    EXPECT_EQ(inode_of(to), written);

    const auto restored = conversion_task_from_cache(repo_, task->meta_path());
    EXPECT_EQ(restored->state(), ts_completed);
    EXPECT_EQ(restored->final_path(), to);
    EXPECT_EQ(inode_of(restored->final_path()), written);
    EXPECT_EQ(bytes_of(to), kNew);
  }
  set_finalisation_after_move_hook(nullptr);
}

// The question about an existing target may be answered in two places (the
// dialog and a client's notice, say): the first answer holds, and a later
// one moves nothing and changes nothing.
TEST_F(Finalisation, TheFirstAnswerToTheQuestionHolds) {
  struct Case {
    ETargetChoice first, second;
    ETaskState state;     // the first answer's
    const char* written;  // the file that holds the output after it, else under its working name
  };
  const Case cases[] = {
      {ETargetChoice::target_give_up, ETargetChoice::target_overwrite, ts_finalise_failed, nullptr},
      {ETargetChoice::target_give_up, ETargetChoice::target_new_name, ts_finalise_failed, nullptr},
      {ETargetChoice::target_new_name, ETargetChoice::target_overwrite, ts_completed, "answered2(1).mkv"},
      {ETargetChoice::target_overwrite, ETargetChoice::target_give_up, ts_completed, "answered3.mkv"},
  };
  set("output_overwrite", eoverwrite_mode::ask);
  int i = 0;
  for (const Case& c : cases) {
    const std::string title = "answered" + std::to_string(i++);
    SCOPED_TRACE(title);
    const auto task = converted(title);
    const std::string working = task->working_output_path();
    const std::string target = task->final_path();
    std::ofstream(target) << "old";
    const size_t pushed = notifications_->queued().size();
    finalise(task, ts_finalising);
    ASSERT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > pushed; }));
    // Both places ask before either answers.
    TTargetConflict one = open_target_conflict(task, working, target, true);
    TTargetConflict two = open_target_conflict(task, working, target, true);
    EXPECT_TRUE(resolve_target_conflict(one, c.first).ok());
    close_target_conflict(one);
    EXPECT_FALSE(resolve_target_conflict(two, c.second).ok());
    close_target_conflict(two);

    EXPECT_EQ(task->state(), c.state);
    if (c.written) {
      EXPECT_EQ(task->final_path(), out_ + "/" + c.written);
      EXPECT_EQ(bytes_of(task->final_path()), kNew);
      EXPECT_FALSE(std::filesystem::exists(working));
    } else {
      EXPECT_EQ(bytes_of(working), kNew);  // kept, to be finalised again
      EXPECT_EQ(task->final_path(), target);
    }
    if (target != task->final_path()) {
      EXPECT_EQ(bytes_of(target), "old");
    }
    repo_->Delete(task, true);
  }
}

// "film.mkv" and "film.mp4" side by side, both added: converting the first
// to MP4 beside its source never replaces the second, whatever the mode.
TEST_F(Finalisation, NoModeReplacesAnotherTasksSource) {
  set("convert_profile", econvert_profiles::mp4_safe);
  int i = 0;
  for (eoverwrite_mode mode : {eoverwrite_mode::always, eoverwrite_mode::rename, eoverwrite_mode::ask}) {
    SCOPED_TRACE(zuv::format("%d", static_cast<int32_t>(mode)));
    set("output_overwrite", mode);
    const std::string folder = tmp_ / ("beside" + std::to_string(i++));
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/film.mkv") << "the mkv";
    std::ofstream(folder + "/film.mp4") << "the mp4";
    const auto mp4 = ready_task_of(file_source({folder + "/film.mp4"}, "film"), {video_info(0), audio_info(1)}, 100);
    const auto mkv = ready_task_of(file_source({folder + "/film.mkv"}, "film"), {video_info(0), audio_info(1)}, 100);
    auto settings = mkv->convert_settings();
    settings.final_folder = folder + "/";
    mkv->Setconvert_settings(settings);
    ASSERT_EQ(mkv->final_path(), folder + "/film.mp4");
    const size_t pushed = notifications_->queued().size();
    ASSERT_TRUE(mkv->start_convert().ok());
    ASSERT_TRUE(reaches(mkv, {ts_converted, ts_stopped}));
    finalise(mkv, ts_completed);
    EXPECT_EQ(bytes_of(folder + "/film.mkv"), "the mkv");
    EXPECT_EQ(bytes_of(folder + "/film.mp4"), "the mp4");
    EXPECT_EQ(mkv->final_path(), folder + "/film(1).mp4");
    // What the fake engine writes for an MP4 of H.264 and AC-3, index first.
    EXPECT_EQ(bytes_of(mkv->final_path()), fake_media(100, "video:h264,audio:ac3 indexed"));
    EXPECT_EQ(notifications_->queued().size(), pushed);
    repo_->Delete(mkv, true);
    repo_->Delete(mp4, true);
  }
}

// A link planted at the target name: "always" replaces the link itself,
// "rename" takes the next free name; nothing is written through it and
// nobody is asked.
TEST_F(Finalisation, ALinkAtTheTargetIsNeverWrittenThrough) {
  const std::string victim = tmp_ / "victim.txt";
  struct Case {
    eoverwrite_mode mode;
    std::string leads_to;  // the link's target
    const char* written;   // the file that gets the output
  };
  const Case cases[] = {
      {eoverwrite_mode::always, victim, "linked0.mkv"},
      {eoverwrite_mode::always, tmp_ / "nowhere", "linked1.mkv"},
      {eoverwrite_mode::rename, victim, "linked2(1).mkv"},
      {eoverwrite_mode::rename, tmp_ / "nowhere", "linked3(1).mkv"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    set("output_overwrite", c.mode);
    std::ofstream(victim) << "private";
    const auto task = converted("linked" + std::to_string(i++));
    ASSERT_EQ(::symlink(c.leads_to.c_str(), task->final_path().c_str()), 0);
    const size_t pushed = notifications_->queued().size();
    finalise(task, ts_completed);
    EXPECT_EQ(bytes_of(victim), "private");
    EXPECT_EQ(task->final_path(), out_ + "/" + c.written);
    struct stat st {};
    ASSERT_EQ(::lstat(task->final_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(bytes_of(task->final_path()), kNew);
    EXPECT_EQ(notifications_->queued().size(), pushed);
  }
}

// FFmpeg's report goes with the task's other working files.
TEST_F(Finalisation, ATaskSweptTakesItsReportAlong) {
  engine_.rules({"ffmpeg:*\tout:[info] frame= 2500 time=00:01:40.00 speed=2x\\n\treport:[info] done\\n\tmedia:100"});
  const auto task = converted();
  finalise(task, ts_completed);
  const std::string report = task->report_path();
  const std::string meta = task->meta_path();
  const std::string target = task->final_path();
  ASSERT_TRUE(std::filesystem::exists(report));
  repo_->sweep(true);
  EXPECT_FALSE(std::filesystem::exists(report));
  EXPECT_FALSE(std::filesystem::exists(meta));
  EXPECT_EQ(bytes_of(target), kNew);
}

// The record of a task's files counts only for files the task makes: one
// that names other files of the user's moves, deletes and completes nothing.
TEST_F(Finalisation, ARecordNamingOtherFilesIsIgnored) {
  const std::string mine = tmp_ / "mine.mkv";
  std::string hash;  // the task's of the case
  struct Case {
    const char* name;
    std::function<void(nlohmann::ordered_json&, const struct stat&)> record;
  };
  const Case cases[] = {
      {"an unfinished working output", [&](nlohmann::ordered_json& r, const struct stat& st) {
         r = {{"working", mine}, {"working_device", st.st_dev}, {"working_inode", st.st_ino}, {"converted", false}};
       }},
      {"a converted working output", [&](nlohmann::ordered_json& r, const struct stat& st) {
         r = {{"working", mine}, {"working_device", st.st_dev}, {"working_inode", st.st_ino}, {"converted", true}};
       }},
      {"a finished target", [&](nlohmann::ordered_json& r, const struct stat& st) {
         r = {{"target", mine}, {"target_device", st.st_dev}, {"target_inode", st.st_ino},
              {"target_size", st.st_size},
              {"target_mtime_ns", int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec}};
       }},
      // Only the name moved to is foreign: the working output is named as
      // this task's, and the record has the identity of the file there.
      {"a target being moved to", [&](nlohmann::ordered_json& r, const struct stat& st) {
         r = {{"working", out_ + "/conv_" + hash + "-0123456789abcdef.mkv"}, {"working_device", st.st_dev},
              {"working_inode", st.st_ino}, {"converted", true}, {"moving_to", mine},
              {"moving_device", st.st_dev}, {"moving_inode", st.st_ino}};
       }},
      {"a target being moved to, recorded by an older version", [&](nlohmann::ordered_json& r, const struct stat& st) {
         r = {{"working", out_ + "/conv_" + hash + "-0123456789abcdef.mkv"}, {"working_device", st.st_dev},
              {"working_inode", st.st_ino}, {"converted", true}, {"moving_to", mine}};
       }},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(mine) << "mine";
    struct stat st {};
    ASSERT_EQ(::stat(mine.c_str(), &st), 0);
    const auto task = ready_task({video_info(0), audio_info(1)}, 100, "recorded" + std::to_string(i++));
    hash = task->hash();
    nlohmann::ordered_json record;
    c.record(record, st);
    std::ofstream(work_ + "/output_" + task->hash() + ".json") << record.dump();
    const auto restored = conversion_task_from_cache(repo_, task->meta_path());
    EXPECT_EQ(restored->state(), ts_ready);
    EXPECT_EQ(bytes_of(mine), "mine");
    EXPECT_NE(restored->working_output_path(), mine);
    EXPECT_FALSE(restored->start_finalize().ok());
  }
}

// Another user's records in a working folder anyone may write to (1777):
// the folder is refused, and the records, even when read, move, delete and
// complete nothing.
TEST_F(Finalisation, AnotherUsersPlantedRecordsMoveNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user (uid 65534) here";
  // As /tmp: every user may add files.
  const zuv::testing::TempDir shared_dir(zuv::testing::ETempDirAccess::sticky);
  const std::string shared = shared_dir.path();
  // Records of a task of the user's film, made as the program makes them.
  const std::string film = tmp_ / "film.mkv";
  std::ofstream(film) << "mine";
  std::ofstream(out_ + "/film.mkv") << "old";
  const auto task = ready_task_of(file_source({film}, "film"), {video_info(0), audio_info(1)}, 100);
  ASSERT_TRUE(task->save_settings().ok());
  struct stat st {};
  ASSERT_EQ(::stat(film.c_str(), &st), 0);
  // Planted: the film as the task's converted output, to be moved over the
  // old file.
  const nlohmann::ordered_json record = {
      {"working", film}, {"working_device", st.st_dev}, {"working_inode", st.st_ino}, {"converted", true}};
  const std::string meta = bytes_of(task->meta_path());
  const std::string settings = bytes_of(task->settings_path());
  const std::string id = task->hash();
  repo_->Delete(task, true);
  ASSERT_EQ(zuv::testing::run_unprivileged([&] {
              return zuv::testing::write_file(shared + "/meta_" + id + ".json", meta) &&
                             zuv::testing::write_file(shared + "/setting_" + id + ".json", settings) &&
                             zuv::testing::write_file(shared + "/output_" + id + ".json", record.dump())
                         ? 0
                         : 1;
            }),
            0);

  // The engine check refuses the folder and restores nothing from it.
  set("working_folder", shared);
  set("bin_folder", engine_.path());
  const auto repo = new_conversion_repo(store_, unspaced_clock());
  ASSERT_TRUE(repo->prepare_start());
  ASSERT_TRUE(zuv::testing::eventually([&] {
    return repo->prepare_state() == EFFmpegPrepareState::ffprepare_failed ||
           repo->prepare_state() == EFFmpegPrepareState::ffprepare_ok;
  }, std::chrono::seconds(60)));
  EXPECT_EQ(repo->prepare_state(), EFFmpegPrepareState::ffprepare_failed);
  EXPECT_TRUE(repo->tasks().empty());
  repo->clear();

  // Read all the same, the records are not the user's: nothing is restored.
  const auto planted = conversion_task_from_cache(repo_, shared + "/meta_" + id + ".json");
  EXPECT_EQ(planted->state(), ts_invalid);
  EXPECT_FALSE(planted->start_finalize().ok());
  EXPECT_EQ(bytes_of(film), "mine");
  EXPECT_EQ(bytes_of(out_ + "/film.mkv"), "old");
  EXPECT_EQ(zuv::testing::folder_names(out_), std::vector<std::string>{"film.mkv"});
}

// Names a user gives are names: a title or a folder holding "~" or
// "%NAME%" is never read as a home folder or a variable of the environment.
TEST_F(Finalisation, NamesAreNeverExpanded) {
  set("convert_profile", econvert_profiles::mp4_safe);
  set("output_mode", econvert_output::input_folder);
  struct Case {
    const char* title;
    const char* folder;  // of the source, and so of the target
  };
  const Case cases[] = {
      {"~film", "plain"}, {"~", "plain"}, {"%HOME%", "plain"}, {"film", "my~"}, {"film", "~"}, {"~root", "~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.title);
    const auto task = ready_task({video_info(0), audio_info(1)}, 100, c.title, c.folder);
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(reaches(task, {ts_converted, ts_stopped}));
    const ino_t output = inode_of(task->working_output_path());
    ASSERT_TRUE(task->start_finalize().ok());
    ASSERT_TRUE(reaches(task, {ts_completed, ts_finalise_failed}, std::chrono::seconds(10)))
        << "still " << static_cast<int>(task->state());
    EXPECT_EQ(task->state(), ts_completed) << task->error();
    const std::string folder = tmp_ / c.folder;
    EXPECT_EQ(task->final_path(), folder + "/" + c.title + ".mp4");
    EXPECT_EQ(inode_of(task->final_path()), output);
    for (const std::string& name : zuv::testing::folder_names(folder)) EXPECT_NE(name.rfind("conv_", 0), 0u) << name;
    // A restart finds it completed by that file.
    const auto restored = conversion_task_from_cache(repo_, task->meta_path());
    EXPECT_EQ(restored->state(), ts_completed);
    EXPECT_EQ(restored->final_path(), task->final_path());
    repo_->Delete(task, true);
  }
}

// Names at the file system's limit of 255 bytes whose target is taken: the
// name written is the name the task shows and keeps, in every mode, also
// after a restart.
TEST_F(Finalisation, ALongNameIsWrittenUnderTheNameShown) {
  std::string accents;  // 125 characters of two bytes
  for (int i = 0; i < 125; ++i) accents += "\xC3\xA9";
  const std::string titles[] = {std::string(248, 'n'), std::string(250, 'f'), accents};
  int i = 0;
  for (eoverwrite_mode mode : {eoverwrite_mode::always, eoverwrite_mode::rename, eoverwrite_mode::ask}) {
    for (const std::string& long_title : titles) {
      // Told apart by a digit in place of the first character.
      const std::string title = std::to_string(i++) + long_title.substr(long_title[0] & 0x80 ? 2 : 1);
      SCOPED_TRACE(zuv::format("mode %d, %d bytes", static_cast<int32_t>(mode), static_cast<int32_t>(title.size())));
      set("output_overwrite", mode);
      const auto task = converted(title);
      const std::string target = task->final_path();
      ASSERT_LE(zuv::TPath::ExtractFileName(target).size(), 255u);
      std::ofstream(target) << "old";
      const ino_t output = inode_of(task->working_output_path());
      const size_t pushed = notifications_->queued().size();
      ASSERT_TRUE(task->start_finalize().ok());
      if (mode == eoverwrite_mode::ask) {
        ASSERT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > pushed; }));
        TTargetConflict conflict = open_target_conflict(task, task->working_output_path(), target, true);
        EXPECT_LE(zuv::TPath::ExtractFileName(conflict.new_name).size(), 255u);
        EXPECT_TRUE(resolve_target_conflict(conflict, ETargetChoice::target_new_name).ok());
        close_target_conflict(conflict);
      }
      ASSERT_TRUE(reaches(task, {ts_completed, ts_finalise_failed}, std::chrono::seconds(10)))
          << "still " << static_cast<int>(task->state());
      EXPECT_EQ(task->state(), ts_completed) << task->error();
      const std::string shown = task->final_path();
      EXPECT_LE(zuv::TPath::ExtractFileName(shown).size(), 255u);
      EXPECT_EQ(inode_of(shown), output) << shown;
      EXPECT_TRUE(bytes_of(shown) == kNew) << shown;
      if (mode != eoverwrite_mode::always) {
        EXPECT_EQ(bytes_of(target), "old");
      }
      const auto restored = conversion_task_from_cache(repo_, task->meta_path());
      EXPECT_EQ(restored->state(), ts_completed);
      EXPECT_EQ(restored->final_path(), shown);
      repo_->Delete(task, true);
      std::filesystem::remove_all(out_);
      std::filesystem::create_directory(out_);
    }
  }
}

// A finalisation that ends by an exception leaves its task failed with the
// reason, never finalising.
TEST_F(Finalisation, AFinalisationThatRaisesFailsWithItsReason) {
  const auto task = converted();
  set_finalisation_after_move_hook([](const std::string&) -> bool { throw std::runtime_error("planted failure"); });
  ASSERT_TRUE(task->start_finalize().ok());
  const bool ended = reaches(task, {ts_finalise_failed, ts_completed}, std::chrono::seconds(10));
  set_finalisation_after_move_hook(nullptr);
  ASSERT_TRUE(ended) << "still " << static_cast<int>(task->state());
  EXPECT_EQ(task->state(), ts_finalise_failed);
  EXPECT_EQ(task->error(), "The converted file could not be finalised: planted failure");
  EXPECT_TRUE(zuv::testing::eventually([&] { return last_notice_of(task) == ts_finalise_failed; }));
}

// While the user is asked about a taken target, the free name offered is
// held for the task without a file in the user's folder: another task takes
// another name, and a name taken on disk meanwhile gives the next one.
TEST_F(Finalisation, TheNameOfferedIsHeldWithoutAFile) {
  set("output_overwrite", eoverwrite_mode::ask);
  const auto task = converted("asked");
  const std::string target = task->final_path();
  std::ofstream(target) << "old";
  const size_t pushed = notifications_->queued().size();
  finalise(task, ts_finalising);
  ASSERT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > pushed; }));
  TTargetConflict conflict = open_target_conflict(task, task->working_output_path(), target, true);
  EXPECT_EQ(conflict.new_name, out_ + "/asked(1).mkv");
  EXPECT_FALSE(std::filesystem::exists(conflict.new_name));

  // Another task of the same name, in "rename" mode.
  set("output_overwrite", eoverwrite_mode::rename);
  const auto other = ready_task({video_info(0), audio_info(1)}, 100, "asked", "b");
  ASSERT_TRUE(other->start_convert().ok());
  ASSERT_TRUE(reaches(other, {ts_converted}));
  finalise(other, ts_completed);
  EXPECT_EQ(other->final_path(), out_ + "/asked(2).mkv");

  // Taken on disk after the offer: the next free name.
  std::ofstream(out_ + "/asked(1).mkv") << "someone's";
  ASSERT_TRUE(resolve_target_conflict(conflict, ETargetChoice::target_new_name).ok());
  close_target_conflict(conflict);
  EXPECT_EQ(task->state(), ts_completed);
  EXPECT_EQ(task->final_path(), out_ + "/asked(3).mkv");
  EXPECT_TRUE(bytes_of(task->final_path()) == kNew) << task->final_path();
  EXPECT_EQ(bytes_of(out_ + "/asked(1).mkv"), "someone's");
  EXPECT_EQ(bytes_of(target), "old");
}

// The row of a converted file kept under its working name (the question
// about its target given up) is deleted: the file is kept under the next
// free target name, and the log and the screen say where.
TEST_F(Finalisation, DeletingTheRowOfAKeptFileKeepsItUnderAFreeName) {
  set("output_overwrite", eoverwrite_mode::ask);
  const auto task = converted("kept");
  std::ofstream(task->final_path()) << "old";
  const size_t asked = notifications_->queued().size();
  finalise(task, ts_finalising);
  ASSERT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > asked; }));
  task->resolve_finalize_conflict(false, "");
  ASSERT_EQ(task->state(), ts_finalise_failed);
  const std::string working = task->working_output_path();
  const ino_t output = inode_of(working);
  const size_t pushed = notifications_->queued().size();

  repo_->Delete(task, true);
  const std::string kept = out_ + "/kept(1).mkv";
  EXPECT_EQ(inode_of(kept), output);
  EXPECT_TRUE(bytes_of(kept) == kNew) << kept;
  EXPECT_EQ(bytes_of(out_ + "/kept.mkv"), "old");
  EXPECT_EQ(zuv::testing::folder_names(out_), (std::vector<std::string>{"kept(1).mkv", "kept.mkv"}));
  // Said on screen, and in the program's log (the task's goes with it).
  const auto all = notifications_->queued();
  ASSERT_EQ(all.size(), pushed + 1);
  std::string body;
  EXPECT_TRUE(all.back()->dialog_parameters().try_get("body", body));
  EXPECT_NE(body.find(kept), std::string::npos) << body;
  const auto root = std::dynamic_pointer_cast<zuv::ILogGroup>(zuv::log_root());
  ASSERT_NE(root, nullptr);
  const auto events = event_texts(root);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [&](const std::string& e) { return e.find(kept) != std::string::npos; }));
}

// In a shared folder (sticky, as /tmp), "always" never replaces a file of
// another user's: the next free name is taken, as "rename" does.
TEST_F(Finalisation, AnotherUsersFileInASharedFolderIsNeverReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user (uid 65534) here";
  const zuv::testing::TempDir shared(zuv::testing::ETempDirAccess::sticky);
  set("target_folder", shared.path());
  set("output_overwrite", eoverwrite_mode::always);
  const auto task = converted("theirs");
  const std::string target = task->final_path();
  ASSERT_EQ(target, shared / "theirs.mkv");
  ASSERT_EQ(zuv::testing::run_unprivileged([&] { return zuv::testing::write_file(target, "their file") ? 0 : 1; }), 0);
  const size_t pushed = notifications_->queued().size();
  finalise(task, ts_completed);
  EXPECT_EQ(bytes_of(target), "their file");
  EXPECT_EQ(task->final_path(), shared / "theirs(1).mkv");
  EXPECT_TRUE(bytes_of(task->final_path()) == kNew) << task->final_path();
  EXPECT_EQ(notifications_->queued().size(), pushed);
}

// A target folder on a file system without rename flags and without hard
// links (FAT through FUSE, as sticks and cards are mounted): the output
// lands under its target name in every mode, and a file no mode may replace
// stays. A name FAT cannot hold is said as such, and the user is asked.
TEST_F(Finalisation, EveryModeOnAFileSystemWithoutLinks) {
  zuv::testing::TFuseFolder stick(tmp_ / "back", tmp_ / "stick");
  if (!stick.mounted()) GTEST_SKIP() << stick.why();
  const std::string at = stick.path();
  set("target_folder", at);
  struct Case {
    const char* title;
    eoverwrite_mode mode;
    bool taken;                           // the user's file is at the target
    std::optional<ETargetChoice> answer;  // to the question it puts
    const char* written;                  // the file that gets the output
  };
  using M = eoverwrite_mode;
  const Case cases[] = {
      {"free", M::always, false, {}, "free.mkv"},
      {"replaced", M::always, true, {}, "replaced.mkv"},
      {"renamed", M::rename, true, {}, "renamed(1).mkv"},
      {"asked", M::ask, false, {}, "asked.mkv"},
      {"new name", M::ask, true, ETargetChoice::target_new_name, "new name(1).mkv"},
      {"overwritten", M::ask, true, ETargetChoice::target_overwrite, "overwritten.mkv"},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    set("output_overwrite", c.mode);
    const auto task = converted(c.title);
    const std::string target = at + "/" + c.title + ".mkv";
    ASSERT_EQ(task->final_path(), target);
    if (c.taken) {
      ASSERT_TRUE(zuv::testing::write_file(target, "old"));
    }
    const std::string working = task->working_output_path();
    const ino_t output = inode_of(working);
    const size_t pushed = notifications_->queued().size();
    ASSERT_TRUE(task->start_finalize().ok());
    if (c.answer) {
      ASSERT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > pushed; }));
      TTargetConflict conflict = open_target_conflict(task, working, target, true);
      const zuv::TResult answered = resolve_target_conflict(conflict, *c.answer);
      EXPECT_TRUE(answered.ok()) << answered.reason();
    }
    ASSERT_TRUE(reaches(task, {ts_completed})) << ::testing::PrintToString(task_events(task));
    const std::string written = at + "/" + c.written;
    EXPECT_EQ(task->final_path(), written);
    EXPECT_EQ(inode_of(written), output);  // moved, not copied
    EXPECT_EQ(bytes_of(written), kNew);
    EXPECT_FALSE(zuv::TPath::FileExists(working));
    names.push_back(c.written);
    if (c.taken && written != target) {
      EXPECT_EQ(bytes_of(target), "old");  // the user's file stays
      names.push_back(zuv::TPath::ExtractFileName(target));
    }
  }
  // Nothing else is left there: no working output, no file of a move.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(zuv::testing::folder_names(stick.backing()), names);

  set("output_overwrite", eoverwrite_mode::always);
  // Of the characters FAT refuses, a valid target name may hold a backslash.
  const auto task = converted("part\\one");
  const std::string working = task->working_output_path();
  const size_t pushed = notifications_->queued().size();
  ASSERT_TRUE(task->start_finalize().ok());
  ASSERT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > pushed; }))
      << ::testing::PrintToString(task_events(task));
  EXPECT_EQ(task->state(), ts_finalising);
  EXPECT_TRUE(contains(task_events(task), "The converted file cannot be moved to its target: The file system of the "
                                          "folder \"" + at + "\" cannot hold the name \"part\\one.mkv\" (" +
                                              zuv::os_error_message("open", EINVAL) + ")"))
      << ::testing::PrintToString(task_events(task));
  EXPECT_EQ(bytes_of(working), kNew);
  EXPECT_FALSE(zuv::TPath::FileExists(at + "/part\\one.mkv", false));
}

// On a folder that ignores case (FAT, exFAT, an SMB share), "Film.mkv" and
// "film.mkv" are one name: another task's output there is never replaced,
// nor asked about, in any mode; the second output takes the next free name.
// A question about a file that another task's output has replaced since
// cannot be answered by replacing that output. So where each file has one
// inode number, and where each spelling of its name has one of its own (a
// FUSE file system without use_ino, as fusefat mounts are).
TEST_F(Finalisation, AnotherTasksOutputUnderAnotherSpellingIsNeverReplaced) {
  using zuv::testing::EFuseInodes;
  int n = 0;
  for (const EFuseInodes inodes : {EFuseInodes::backing, EFuseInodes::per_name}) {
    const std::string kind = inodes == EFuseInodes::backing ? "backing" : "per_name";
    SCOPED_TRACE(kind);
    zuv::testing::TFuseFolder stick(tmp_ / ("back_" + kind), tmp_ / ("stick_" + kind), "fuse_without_links",
                                    zuv::testing::EFuseNames::case_folded, inodes);
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    const std::string at = stick.path();
    ASSERT_TRUE(zuv::testing::write_file(at + "/Folded", "x"));
    ASSERT_EQ(bytes_of(at + "/fOLDED"), "x");
    if (inodes == EFuseInodes::per_name) {
      ASSERT_NE(inode_of(at + "/Folded"), inode_of(at + "/fOLDED"));
    }
    std::filesystem::remove(at + "/Folded");
    set("target_folder", at);
    // A task of "<title>.mkv" in its own folder, converted, and the identity
    // of the file it wrote.
    const auto converted_in = [&](const std::string& title, const std::string& folder, ino_t& output) {
      const auto task = ready_task({video_info(0), audio_info(1)}, 100, title, folder);
      EXPECT_TRUE(task->start_convert().ok());
      EXPECT_TRUE(reaches(task, {ts_converted, ts_stopped}));
      output = inode_of(task->working_output_path());
      return task;
    };
    using M = eoverwrite_mode;
    for (const M mode : {M::always, M::rename, M::ask}) {
      SCOPED_TRACE(static_cast<int>(mode));
      set("output_overwrite", mode);
      const std::string number = std::to_string(n++);
      ino_t first_output = 0, second_output = 0;
      const auto first = converted_in("Film" + number, "a" + number, first_output);
      finalise(first, ts_completed);
      ASSERT_EQ(first->final_path(), at + "/Film" + number + ".mkv");
      const auto second = converted_in("film" + number, "b" + number, second_output);
      const size_t pushed = notifications_->queued().size();
      finalise(second, ts_completed);
      EXPECT_EQ(notifications_->queued().size(), pushed);  // never asked
      EXPECT_EQ(second->final_path(), at + "/film" + number + "(1).mkv");
      EXPECT_TRUE(
          contains(task_events(second), "target file is the output of another conversion: a new name is used"));
      EXPECT_EQ(inode_of(first->final_path()), first_output);
      EXPECT_EQ(inode_of(second->final_path()), second_output);
      EXPECT_NE(first_output, second_output);
    }

    // The first task asks about the user's file at "Clip.mkv", and the dialog
    // offers "Clip(1).mkv"; the second, "clip.mkv" with "always", replaces the
    // user's file as the setting says.
    set("output_overwrite", M::ask);
    ino_t asking_output = 0, replacing_output = 0;
    const auto asking = converted_in("Clip", "c" + kind, asking_output);
    ASSERT_TRUE(zuv::testing::write_file(at + "/Clip.mkv", "the user's"));
    const size_t pushed = notifications_->queued().size();
    finalise(asking, ts_finalising);
    ASSERT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > pushed; }));
    const std::string working = asking->working_output_path();
    TTargetConflict conflict = open_target_conflict(asking, working, at + "/Clip.mkv", true);
    ASSERT_EQ(conflict.new_name, at + "/Clip(1).mkv");
    set("output_overwrite", M::always);
    const auto replacing = converted_in("clip", "d" + kind, replacing_output);
    finalise(replacing, ts_completed);
    ASSERT_EQ(inode_of(at + "/clip.mkv"), replacing_output);
    EXPECT_NE(bytes_of(at + "/Clip.mkv"), "the user's");
    // "Replace" now names the other task's output: refused, the question
    // stays; the name offered is taken.
    EXPECT_FALSE(resolve_target_conflict(conflict, ETargetChoice::target_overwrite).ok());
    EXPECT_EQ(asking->state(), ts_finalising);
    EXPECT_EQ(inode_of(replacing->final_path()), replacing_output);
    const zuv::TResult renamed = resolve_target_conflict(conflict, ETargetChoice::target_new_name);
    EXPECT_TRUE(renamed.ok()) << renamed.reason();
    ASSERT_TRUE(reaches(asking, {ts_completed}));
    EXPECT_EQ(asking->final_path(), at + "/Clip(1).mkv");
    EXPECT_EQ(inode_of(asking->final_path()), asking_output);
    EXPECT_EQ(inode_of(replacing->final_path()), replacing_output);

    // A source on the stick whose target is its own name spelled otherwise
    // is kept, even with "always".
    const std::string own = at + "/Own_" + kind + ".MKV";
    ASSERT_TRUE(zuv::testing::write_file(own, "source"));
    const auto converting_own =
        ready_task_of(file_source({own}, "Own_" + kind), {video_info(0), audio_info(1)}, 100);
    ASSERT_EQ(converting_own->final_path(), at + "/Own_" + kind + ".mkv");
    ASSERT_TRUE(converting_own->start_convert().ok());
    ASSERT_TRUE(reaches(converting_own, {ts_converted}));
    finalise(converting_own, ts_completed);
    EXPECT_EQ(bytes_of(own), "source");
    EXPECT_EQ(converting_own->final_path(), at + "/Own_" + kind + "(1).mkv");
    EXPECT_EQ(bytes_of(converting_own->final_path()), kNew);
    EXPECT_TRUE(contains(task_events(converting_own),
                         "target file is a source file: a new name is used to keep the source"));
  }
}

// A finalisation that fails says why in the task's error, which its row
// shows: of the source and the target as the user knows them. The name the
// output had while it was written is the log's.
TEST_F(Finalisation, AMissingOutputFailsWithItsReason) {
  const auto task = converted();
  const std::string working = task->working_output_path();
  std::filesystem::remove(working);
  finalise(task, ts_finalise_failed);
  EXPECT_EQ(task->error(), "The video converted from \"movie.mkv\" is missing: it cannot be saved as \"" +
                               task->final_path() + "\"");
  EXPECT_TRUE(contains(task_events(task), "The converted file \"" + working + "\" is missing"));
}

}  // namespace
}  // namespace pellora
