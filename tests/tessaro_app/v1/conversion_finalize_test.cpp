// Finalisation: the working output moved to its target, an existing target
// handled by "output_overwrite", the dialog's answer, the source's dates, the
// target name edited afterwards, and the task's sources never touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "conversion_run_support.h"
#include "core/path_utils.h"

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
    engine_.rules({"ffmpeg:*\tout:[info] frame= 2500 time=00:01:40.00 speed=2x\\n\toutput:4096"});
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

  const std::string kNew = std::string(4096, 'm');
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

TEST_F(Finalisation, AMissingOutputFailsQuietly) {
  const auto task = converted();
  std::filesystem::remove(task->working_output_path());
  const size_t events = task_events(task).size();
  finalise(task, ts_finalise_failed);
  EXPECT_EQ(task_events(task).size(), events);
}

}  // namespace
}  // namespace pellora
