// The conversion repository: tasks added once and only with a ready engine,
// the start gate, deleting, sweeping and cancelling, and the tasks of an
// earlier run restored by the engine check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "conversion_test_support.h"
#include "core/platform/event.h"
#include "support/fake_engine.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"
#include "tessaro_app/v1/tessaro_owned_task.h"

namespace pellora {
namespace {

using namespace pellora::testing;
using P = EFFmpegPrepareState;
using S = zuv::ERunJobAuthorizationState;

// A list row that records its detachment and, while detached, asks the
// repository whether its task is still there (which would deadlock under the
// repository's lock).
class TRow final : public zuv::ITaskGuiAdapter {
public:
  // The row shares ownership of the repository, so the repository lives for as long as a row does;
  // a row held by a registered task would keep both alive.
  TRow(std::shared_ptr<Iffmpeg_conversion_repo> repo, std::string id) : repo_(std::move(repo)), id_(std::move(id)) {}
  void remove_from_gui() override {
    // The flag is sticky: one sighting during a detachment leaves it true, whatever later calls
    // find.
    for (const auto& task : repo_->tasks()) still_registered_ = still_registered_ || task->hash() == id_;
    ++removed_;
  }
  std::shared_ptr<Iffmpeg_conversion_repo> repo_;
  std::string id_;
  int removed_ = 0;
  bool still_registered_ = false;
};

class ConversionRepository : public ConversionTest {
protected:
  void SetUp() override {
    ConversionTest::SetUp();
    set("working_folder", work_);
    // The clock reads now_ through this at each call, so a test can move the time after the
    // repository is made, and the repository must not outlive the fixture.
    repo_ = new_conversion_repo(store_, [this] { return now_; });
    repo_->register_client(owner_->client_);
    film_ = tmp_ / "film.mkv";
    // The temporary stream closes at the end of the statement, so the byte is on disk before a
    // test uses the film.
    std::ofstream(film_) << "x";
  }
  void TearDown() override {
    // The repository goes first, while the members its clock and store come from still stand. The
    // row that also owns it is a local of its test and is gone by now.
    repo_.reset();
    ConversionTest::TearDown();
  }

  // Registers through the task factory, past new_task and its demand for a ready engine, so a test
  // can put a task straight into any state. The repository holds the same object that is returned,
  // so a later write to its state_ is what the repository sees.
  std::shared_ptr<TStubTask> stub(const std::string& id, ETaskState state) {
    auto task = std::make_shared<TStubTask>(id, state);
    EXPECT_TRUE(repo_->engine()->task_factory()->add_task(task));
    return task;
  }

  std::shared_ptr<Iffmpeg_conversion_repo> repo_;
  std::string film_;
};

TEST_F(ConversionRepository, TasksAreMadeOnlyWithAReadyEngineAndOncePerSource) {
  EXPECT_EQ(repo_->working_folder(), work_);
  EXPECT_EQ(repo_->target_folder(), home_ + "/Videos");
  EXPECT_EQ(repo_->probe_queue()->id(), "probe");
  EXPECT_EQ(repo_->probe_queue()->running_max(), 4);
  EXPECT_EQ(repo_->convert_queue()->running_max(), 0);
  Pconversion_task task;
  for (P state : {P::ffprepare_unprepared, P::ffprepare_check_ffmpeg, P::ffprepare_failed}) {
    repo_->engine()->Setprepare_state(state);
    EXPECT_FALSE(repo_->new_task(file_source({film_}), task));
    // A refusal leaves the caller's pointer null, and the checks after the loop show that it
    // registers no task and sends the client no notice.
    EXPECT_EQ(task, nullptr);
  }
  EXPECT_TRUE(repo_->tasks().empty());
  EXPECT_EQ(owner_->client_->notices(), 0u);

  repo_->engine()->Setprepare_state(P::ffprepare_ok);
  Pconversion_task first, second;
  ASSERT_TRUE(repo_->new_task(file_source({film_}), first));
  EXPECT_EQ(first->state(), ts_new);
  EXPECT_EQ(task_owner(first), repo_);
  // The title is no part of a task's identity: the same film under another title is refused. False
  // does not mean there is no task here, because the one already registered is handed back.
  EXPECT_FALSE(repo_->new_task(file_source({film_}, "other title"), second));
  EXPECT_EQ(second, first);
  EXPECT_EQ(repo_->tasks().size(), 1u);
  // One notice in all: the refused second request does not announce the existing task again.
  EXPECT_EQ(owner_->client_->states_of(first), std::vector<ETaskState>{ts_new});
}

// An engine still on its way to ready makes a conversion wait, while a failed engine or one
// shutting down denies it. With a ready engine, the load and then the number of running
// conversions are what can hold it back.
TEST_F(ConversionRepository, TheGateTellsWhyAConversionWaits) {
  set("convert_max", int64_t{2});
  struct Case {
    P engine;
    bool blocked;
    S state;
    const char* text;
  };
  const Case cases[] = {
      {P::ffprepare_unprepared, false, S::rjas_wait_time_unknown, "Please wait: Engine is initializing ..."},
      {P::ffprepare_check_codecs, false, S::rjas_wait_time_unknown, "Please wait: Engine is initializing ..."},
      {P::ffprepare_failed, false, S::rjas_deny, "Cancelled: Engine is not ready to start conversion"},
      {P::ffprepare_shutdown, false, S::rjas_deny, "Cancelled: Engine is shutting down"},
      {P::ffprepare_ok, true, S::rjas_wait_time_unknown, "Please wait: CPU or memory consumption too high ..."},
      {P::ffprepare_ok, false, S::rjas_allow, ""},
  };
  // Both inputs are set in each pass, so no row inherits the block of the one before. The last row
  // leaves the engine ready and the queue open, which the checks after the loop rely on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    repo_->engine()->Setprepare_state(c.engine);
    repo_->Setblock_convert_queue(c.blocked);
    EXPECT_EQ(repo_->auth_state(), c.state);
    EXPECT_EQ(repo_->wait_description(), c.text);
    EXPECT_EQ(repo_->allowed(), c.state == S::rjas_allow);
  }
  // With convert_max at 2, "a" and "b" fill both places; "c" is only queued and does not count.
  // Once "a" is converted, one of two is running and the gate opens.
  const auto a = stub("a", ts_converting);
  stub("b", ts_converting);
  stub("c", ts_convert_queued);
  EXPECT_EQ(repo_->nb_converting(), 2);
  EXPECT_EQ(repo_->auth_state(), S::rjas_wait_time_unknown);
  EXPECT_EQ(repo_->wait_description(), "Please wait: maximum number of simultaneous conversion reached ...");
  // Written straight into the stub, with no call to the repository: the gate must look at the
  // tasks' states when it is asked, not at a count kept from before.
  a->state_ = ts_converted;
  EXPECT_EQ(repo_->auth_state(), S::rjas_allow);
  EXPECT_EQ(repo_->wait_description(), "");
  EXPECT_FALSE(repo_->auth_query());
  EXPECT_FALSE(repo_->show_wait_style());
}

TEST_F(ConversionRepository, SweepRemovesWhatIsOverAndKeepsWhatRuns) {
  // The order matters: ts_completed has to stay at index 9, where the row is attached below.
  const ETaskState states[] = {ts_new,     ts_probe_failed, ts_no_content, ts_ready,          ts_convert_queued,
                            ts_converting, ts_stopped,   ts_converted,  ts_finalising,     ts_completed,
                            ts_finalise_failed, ts_invalid};
  std::vector<std::shared_ptr<TStubTask>> tasks;
  // The number of the state makes each id distinct, and names the state when a check fails.
  for (ETaskState s : states) tasks.push_back(stub("task" + std::to_string(static_cast<int>(s)), s));
  const auto row = std::make_shared<TRow>(repo_, tasks[9]->id_);
  tasks[9]->row_ = row;  // the completed one
  repo_->sweep(true);
  std::vector<ETaskState> kept;
  for (const auto& task : repo_->tasks()) kept.push_back(task->state());
  // Sorting makes the comparison independent of the order in which the repository lists its tasks;
  // the expected list must therefore follow the order of the enum's values.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<ETaskState>{ts_new, ts_ready, ts_convert_queued,
                                        ts_converting, ts_converted, ts_finalising}));
  // Six of the twelve states are kept and six swept. A kept task must not have been cleared, and a
  // swept one must have been cleared and had its files deleted.
  for (const auto& task : tasks) {
    const bool swept = std::find(kept.begin(), kept.end(), task->state()) == kept.end();
    EXPECT_EQ(task->cleared_.load(), swept) << task->id_;
    if (swept) {
      EXPECT_TRUE(task->files_deleted_.load()) << task->id_;
    }
  }
  EXPECT_EQ(row->removed_, 1);
  // The task has to leave the repository's list before its row is told to go.
  EXPECT_FALSE(row->still_registered_);
}

TEST_F(ConversionRepository, DeleteAndClear) {
  const auto known = stub("known", ts_ready);
  const auto stranger = std::make_shared<TStubTask>("stranger", ts_ready);
  // A task that was never registered is left untouched, even when the deletion of its files is
  // asked for.
  EXPECT_FALSE(repo_->Delete(stranger, true));
  EXPECT_FALSE(stranger->cleared_.load());
  EXPECT_FALSE(repo_->Delete(nullptr, true));
  EXPECT_EQ(repo_->tasks().size(), 1u);
  // The result is false here too, as for the stranger and null, so it does not tell whether the
  // task was found; the cleared flag and the empty list do.
  EXPECT_FALSE(repo_->Delete(known, false));
  EXPECT_TRUE(known->cleared_.load());
  EXPECT_FALSE(known->files_deleted_.load());
  EXPECT_TRUE(repo_->tasks().empty());

  const auto kept_files = stub("kept files", ts_ready);
  // Clearing treats the tasks as Delete does with false: they are cleared and dropped, but their
  // files stay.
  repo_->clear();
  EXPECT_TRUE(repo_->tasks().empty());
  EXPECT_TRUE(kept_files->cleared_.load());
  EXPECT_FALSE(kept_files->files_deleted_.load());
}

// A target another task holds is taken under every name the file system
// reaches that file by, not only under the path it was held by; a name that
// reaches another file, or none, is free.
TEST_F(ConversionRepository, ATargetHeldIsTakenUnderEveryNameOfItsFile) {
  const std::string out = tmp_ / "out";
  std::filesystem::create_directories(out);
  std::filesystem::create_directory_symlink(out, tmp_ / "through");
  std::ofstream(out + "/film.mkv") << "the first task's";
  std::ofstream(out + "/other.mkv") << "another file";
  // A hard link has another path but the same inode, so comparing resolved paths alone would miss
  // it.
  ASSERT_EQ(::link((out + "/film.mkv").c_str(), (out + "/second name.mkv").c_str()), 0);
  std::filesystem::create_symlink(out + "/film.mkv", out + "/link.mkv");
  ASSERT_TRUE(repo_->reserve_target("first", out + "/film.mkv"));
  struct Case {
    const char* name;
    std::string path;
    bool free;
  };
  const Case cases[] = {
      {"the path held", out + "/film.mkv", false},
      {"the same path spelled with a dot", out + "/./film.mkv", false},
      {"through a link to its folder", tmp_ / "through/film.mkv", false},
      {"a second hard link", out + "/second name.mkv", false},
      {"a link to it, which a move replaces", out + "/link.mkv", true},
      {"another file", out + "/other.mkv", true},
      {"no file yet", out + "/new.mkv", true},
  };
  // The taken names come first in the table, so "second" holds no target yet while they are tried.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repo_->reserve_target("second", c.path), c.free);
  }
  // Once the first task lets it go, each of them is free.
  repo_->release_target("first");
  EXPECT_TRUE(repo_->reserve_target("second", tmp_ / "through/film.mkv"));
  // The roles are now reversed: the target is held by its name through the linked folder and
  // refused under its plain path, so the match works in both directions.
  EXPECT_FALSE(repo_->reserve_target("first", out + "/film.mkv"));
}

TEST_F(ConversionRepository, CancelAllAsksEveryTaskThenCallsBackOnce) {
  std::vector<std::shared_ptr<TStubTask>> tasks = {stub("a", ts_converting), stub("b", ts_convert_queued),
                                                   stub("c", ts_ready)};
  zuv::TEvent done;
  std::atomic<int> calls{0};
  std::atomic<int> stops_seen{0};
  repo_->cancel_all_conversion([&] {
    // Summed inside the callback, so the total of 3 shows that the stops were asked for before it
    // ran, including that of the task which was only ready. The event is set last, when both
    // counters are final.
    for (const auto& t : tasks) stops_seen += t->stops_;
    ++calls;
    done.SetEvent();
  });
  ASSERT_EQ(done.WaitFor(10000), zuv::TWaitResult::wrSignaled);
  EXPECT_TRUE(zuv::testing::eventually([&] { return calls == 1; }));
  EXPECT_EQ(stops_seen, 3);
}

// None of these four states starts a check. The result is true when the engine is ready or loading
// its cache, so true does not mean that a check was started.
TEST_F(ConversionRepository, PrepareStartRunsTheCheckOnlyFromItsStartStates) {
  struct Case {
    P state;
    bool result;
  };
  for (const Case& c : {Case{P::ffprepare_check_codecs, false}, Case{P::ffprepare_shutdown, false},
                        Case{P::ffprepare_ok, true}, Case{P::ffprepare_load_cache, true}}) {
    repo_->engine()->Setprepare_state(c.state);
    EXPECT_EQ(repo_->prepare_start(), c.result);
    EXPECT_EQ(repo_->prepare_state(), c.state);
  }
  // A check announces itself to the client with a text, as the next test shows, so an empty list
  // means that none began.
  EXPECT_TRUE(owner_->client_->prepare_texts().empty());
}

TEST_F(ConversionRepository, TheEngineCheckRestoresTheTasksOfAnEarlierRun) {
  // A task probed and saved by an earlier run of the program.
  {
    // Made for owner_ and not for the repository under test, and gone at the end of the block: the
    // saved probe result is all the repository has to restore it from.
    auto earlier = new_conversion_task(owner_, file_source({film_}));
    tffmpeg_source_info info;
    info.have_infos = true;
    info.source = earlier->source();
    info.source_hash = earlier->hash();
    info.streams.resize(1);
    info.streams[0].codec_type = "video";
    json object = json::object();
    info.SaveToJson(object);
    std::ofstream(earlier->meta_path()) << object.dump();
  }
  // A record cut off in the middle must neither stop the check nor yield a task: one task is
  // expected below, not two.
  std::ofstream(work_ + "/meta_broken.json") << "{\"have_infos\": tru";
  zuv::testing::TFakeEngine fake;
  set("bin_folder", fake.path());
  // Failed is a state the check may start from. It goes on after prepare_start returns, hence the
  // polling for ready.
  repo_->engine()->Setprepare_state(P::ffprepare_failed);
  ASSERT_TRUE(repo_->prepare_start());
  ASSERT_TRUE(zuv::testing::eventually([&] { return repo_->prepare_state() == P::ffprepare_ok; },
                                       std::chrono::seconds(60)))
      << static_cast<int>(repo_->prepare_state());
  EXPECT_EQ(owner_->client_->prepare_texts().front(), "Check engine binaries");
  const auto tasks = repo_->tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]->state(), ts_ready);
  EXPECT_EQ(tasks[0]->source().medias, std::vector<std::string>{film_});
  // The restored task is announced once, already ready; it does not pass through ts_new as an
  // added one does.
  EXPECT_EQ(owner_->client_->states_of(tasks[0]), std::vector<ETaskState>{ts_ready});
  EXPECT_TRUE(std::filesystem::exists(tasks[0]->settings_path()));
  EXPECT_EQ(repo_->ffprobe_path(), fake.ffprobe());
}

}  // namespace
}  // namespace pellora
