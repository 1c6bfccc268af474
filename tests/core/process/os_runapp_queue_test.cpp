/*
 * Tests a queue of program runs: when a job may start, what holds it back, how it ends and who
 * hears of it. The jobs run a small helper program that ends at once or hangs until killed.
 * RunJobTest cases leave the queue disabled and call can_start, start and cancel themselves;
 * RunQueueTest cases enable it and watch the scheduler. Sinks, notification clients and
 * authorisations note what they are told or asked in locked logs, because the calls can come from
 * other threads. For the same reason many results are awaited with eventually.
 */
#include "core/process/os_runapp_queue.h"
#include "core/platform/event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/monotonic_clock.h"
#include "support/eventually.h"

namespace zuv {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::eventually;
using Names = std::vector<std::string>;
using S = ERunJobAuthorizationState;

const std::string kFakeChild = std::string(PELLORA_TEST_TOOLS_DIR) + "/fake_child";

// Without steps the program ends by itself; with hang it stays until it is killed, so a test that
// uses it must see to the job's end. The path goes in first, as the program to run.
std::shared_ptr<IRunApp> child(std::vector<std::string> steps) {
  steps.insert(steps.begin(), kFakeChild);
  return create_run_app(steps, "fake_child", "");
}

// A thread-safe list of names.
class TLog {
public:
  void add(std::string s) {
    std::lock_guard l(mu_);
    items_.push_back(std::move(s));
  }
  Names get() const {
    std::lock_guard l(mu_);
    return items_;
  }
  bool has(const std::string& s) const {
    std::lock_guard l(mu_);
    return std::find(items_.begin(), items_.end(), s) != items_.end();
  }

private:
  mutable std::mutex mu_;
  Names items_;
};

// The caller's start/stop sink.
class TSink : public IAppStartStopSink {
public:
  void app_starting(const std::shared_ptr<IRunApp>&) override { log.add("starting"); }
  void app_started(const std::shared_ptr<IRunApp>&) override { log.add("started"); }
  void app_stopped(const std::shared_ptr<IRunApp>&) override { log.add("stopped"); }
  TLog log;
};

// Answers from a script (the last answer repeats) and notes every question.
class TAuth : public IRunJobAuthorization {
public:
  TAuth(std::string name, std::vector<S> answers, std::shared_ptr<TLog> asked)
      : name_(std::move(name)), answers_(std::move(answers)), asked_(std::move(asked)) {}
  S auth_state() override {
    std::lock_guard l(mu_);
    if (asked_) asked_->add(name_);
    // The index stops at the last answer: with {wait, allow} the questions get wait, allow, allow
    // and so on. The list must not be empty, as size() - 1 would then wrap round and the index
    // fall outside it.
    const S s = answers_[std::min(next_, answers_.size() - 1)];
    ++next_;
    return s;
  }
  bool auth_query() override { return false; }
  std::string wait_description() override { return name_; }
  bool allowed() override { return auth_state() == S::rjas_allow; }
  bool show_wait_style() override { return false; }
  // Takes the lock and starts the new script from its first answer, so a scheduler asking at the
  // same moment gets an answer from the old script or from the new one, never from a mixture.
  void set_answers(std::vector<S> answers) {
    std::lock_guard l(mu_);
    answers_ = std::move(answers);
    next_ = 0;
  }

private:
  std::mutex mu_;
  std::string name_;
  std::vector<S> answers_;
  size_t next_ = 0;
  std::shared_ptr<TLog> asked_;
};

class TClient : public IRunQueueNotificationClient {
public:
  void notify_queue_action(const std::shared_ptr<IRunQueue>&, const std::shared_ptr<IRunJob>& job,
                           ERunQueueAction action) override {
    // Indexed by the numeric value of the action, so the words must stand in the order of
    // ERunQueueAction.
    static const char* names[] = {"added", "started", "ended", "cancelled"};
    log.add(std::string(names[static_cast<int>(action)]) + ":" + job->tag());
  }
  TLog log;
};

// The sink is registered before the job is queued, because an enabled queue may start the job
// straight away and its first calls would be missed. when is in days: 0 is at once, a negative
// value a delay from now, a positive one a point in time.
std::shared_ptr<IRunJob> queue(IRunQueue& q, std::shared_ptr<IRunApp> app, const std::string& tag = "",
                               TRunJobAuthorizations auths = {}, TDateTime when = 0, bool autoschedule = true,
                               std::shared_ptr<TSink> sink = nullptr) {
  if (sink) app->register_sink(sink);
  return q.queue_job(app, nullptr, tag, when, auths, autoschedule);
}

// Waits for the state only. The caller's sink may hear of the stop a little later, which is why
// tests that read its log after a run wait for that too.
bool ended(const std::shared_ptr<IRunJob>& job) {
  return eventually([&] { return job->run_state() == ERunJobState::rjs_terminated; });
}

// ---------------------------------------------------------------------------
// Jobs

TEST(RunJobTest, JobNumbersStartAtOne) {
  // The threadsafe style runs the test program anew for the death test instead of just forking
  // this process, whose job counter earlier tests may have moved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process, so that no other test made a job before.
  EXPECT_EXIT(
      {
        auto q = create_run_queue("fresh", 0);
        auto a = q->queue_job(child({}), nullptr, "", 0, {}, false);
        auto b = q->queue_job(child({}), nullptr, "", 0, {}, false);
        std::_Exit(a->uid() == 1 && b->uid() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RunJobTest, EarliestStartIsKeptAsADelay) {
  // TDateTime counts days, so one second is 1/86400.
  const double one_second = 1.0 / 86400;
  struct Case {
    const char* name;
    double when;  // relative to the local time now when `absolute`
    bool absolute;
    bool due;
    double wait_min, wait_max;  // seconds reported by delayed_start
  };
  const Case cases[] = {
      {"zero: at once", 0, false, true, 0, 0},
      {"one second from now", -one_second, false, false, 0.5, 1.0},
      {"an absolute time in the past", -3600 * one_second, true, true, 0, 0},
      {"an absolute time two seconds ahead", 2 * one_second, true, false, 1.5, 2.0},
  };
  auto q = create_run_queue("earliest", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TDateTime now = platform::local_date_time_now();
    const TDateTime when = c.absolute ? now + c.when : c.when;
    auto job = queue(*q, child({}), "", {}, when);
    EXPECT_EQ(job->can_start(false), c.due);
    double wait = -1;
    EXPECT_EQ(job->delayed_start(wait), !c.due);
    EXPECT_GE(wait, c.wait_min);
    EXPECT_LE(wait, c.wait_max);
    // A delay turns into a fixed time: for -1 second this is now + 1 second. An absolute time is
    // kept, even when it is past, and 0 stays 0. Half a second of tolerance covers the moment
    // between reading the clock here and queueing the job.
    const TDateTime expected_start = c.when == 0 ? 0 : (c.absolute ? when : now - c.when);
    EXPECT_NEAR(job->start_dtime(), expected_start, 0.5 * one_second);
    job->cancel(false);
  }

  // The one-second job becomes due after that second.
  auto job = queue(*q, child({}), "", {}, -one_second);
  // Taken after the job was queued, when its second has already begun; the check therefore asks
  // for 0.9 instead of a full second.
  const THRTimeStamp created = THRTimeStamp::Now();
  ASSERT_TRUE(eventually([&] { return job->can_start(false); }, std::chrono::seconds(5)));
  EXPECT_GE((THRTimeStamp::Now() - created).AsSeconds(), 0.9);
  job->cancel(false);
}

// One that does not allow is asked a second time at once, and the second answer counts. With B
// answering wait_known then allow, and C only wait, the questions are A, B, B, C, C and the result
// is no. The first that holds back twice ends the round, so later ones are not asked. A repeated
// denial ends the job only when can_start may cancel; waiting leaves it scheduled.
TEST(RunJobTest, AuthorisationsAreAskedInOrderAndNoneIsSkipped) {
  struct Case {
    const char* name;
    std::vector<std::vector<S>> answers;  // of A, B, C
    bool can_cancel;
    bool result;
    Names asked;
    ERunJobState state;
    Names sink;  // what the caller's sink heard
  };
  const auto allow = S::rjas_allow, wait = S::rjas_wait_time_unknown, wait_known = S::rjas_wait_time_known,
             deny = S::rjas_deny;
  const Case cases[] = {
      {"no authorisation", {}, true, true, {}, ERunJobState::rjs_scheduled, {}},
      {"all allow", {{allow}, {allow}, {allow}}, true, true, {"A", "B", "C"}, ERunJobState::rjs_scheduled, {}},
      {"B allows when asked again: C is asked too",
       {{allow}, {wait, allow}, {allow}}, true, true, {"A", "B", "B", "C"}, ERunJobState::rjs_scheduled, {}},
      {"C holds back after B allowed on its second answer",
       {{allow}, {wait_known, allow}, {wait}}, true, false, {"A", "B", "B", "C", "C"},
       ERunJobState::rjs_scheduled, {}},
      {"B keeps waiting: C is not asked",
       {{allow}, {wait, wait_known}, {allow}}, true, false, {"A", "B", "B"}, ERunJobState::rjs_scheduled, {}},
      {"the second answer decides", {{deny, allow}}, true, true, {"A", "A"}, ERunJobState::rjs_scheduled, {}},
      {"a denial without cancel leaves the job scheduled",
       {{allow}, {deny}, {allow}}, false, false, {"A", "B", "B"}, ERunJobState::rjs_scheduled, {}},
      {"a denial with cancel gives the job up",
       {{allow}, {deny}, {allow}}, true, false, {"A", "B", "B"}, ERunJobState::rjs_terminated, {"stopped"}},
  };
  // Left disabled: a scheduler asking on its own would add to the asked log and use up answers.
  auto q = create_run_queue("auths", 0);
  const char* names[] = {"A", "B", "C"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto asked = std::make_shared<TLog>();
    TRunJobAuthorizations auths;
    for (size_t i = 0; i < c.answers.size(); ++i)
      auths.push_back(std::make_shared<TAuth>(names[i], c.answers[i], asked));
    auto sink = std::make_shared<TSink>();
    auto job = queue(*q, child({}), "", auths, 0, true, sink);
    EXPECT_EQ(job->can_start(c.can_cancel), c.result);
    EXPECT_EQ(asked->get(), c.asked);
    EXPECT_EQ(job->run_state(), c.state);
    EXPECT_EQ(job->canceled(), c.state == ERunJobState::rjs_terminated);
    EXPECT_EQ(sink->log.get(), c.sink);
    job->cancel(false);
  }
}

TEST(RunJobTest, BlockingAuthStopsAtTheFirstThatDoesNotAllow) {
  auto asked = std::make_shared<TLog>();
  auto a = std::make_shared<TAuth>("A", std::vector<S>{S::rjas_allow}, asked);
  auto b = std::make_shared<TAuth>("B", std::vector<S>{S::rjas_wait_time_known}, asked);
  auto c = std::make_shared<TAuth>("C", std::vector<S>{S::rjas_allow}, asked);
  auto q = create_run_queue("blocking", 0);
  auto job = queue(*q, child({}), "", {a, b, c});
  std::shared_ptr<IRunJobAuthorization> blocking;
  ASSERT_TRUE(job->blocking_auth(blocking));
  EXPECT_EQ(blocking, b);
  // Unlike can_start, blocking_auth asks each one only once, so B appears a single time and C,
  // behind it, not at all.
  EXPECT_EQ(asked->get(), (Names{"A", "B"}));
  b->set_answers({S::rjas_allow});
  EXPECT_FALSE(job->blocking_auth(blocking));
  EXPECT_EQ(blocking, nullptr);
  job->cancel(false);
}

TEST(RunJobTest, AuthorisationListKeepsEachOnceAndEmptiesOnNil) {
  auto a = std::make_shared<TAuth>("A", std::vector<S>{S::rjas_allow}, nullptr);
  auto b = std::make_shared<TAuth>("B", std::vector<S>{S::rjas_allow}, nullptr);
  auto q = create_run_queue("list", 0);
  auto job = queue(*q, child({}), "", {a});
  job->register_auth(a);
  job->register_auth(nullptr);
  job->register_auth(b);
  TRunJobAuthorizations got;
  ASSERT_TRUE(job->have_auths(got));
  EXPECT_THAT(got, ElementsAre(a, b));
  job->unregister_auth(a);
  EXPECT_THAT(job->auths(), ElementsAre(b));
  // Null means all of them here: it empties the list, whereas registering null is ignored.
  job->unregister_auth(nullptr);
  EXPECT_FALSE(job->have_auths(got));
  job->cancel(false);
}

TEST(RunJobTest, CancelAnswersByState) {
  auto q = create_run_queue("cancel", 0);
  {
    SCOPED_TRACE("idle");
    auto job = queue(*q, child({}), "", {}, 0, false);
    // An idle job has not been scheduled, so there is nothing to give up: even a cancel that may
    // kill is refused and the state stays.
    EXPECT_FALSE(job->cancel(true));
    EXPECT_EQ(job->run_state(), ERunJobState::rjs_idle);
    EXPECT_TRUE(job->schedule());
    EXPECT_EQ(job->run_state(), ERunJobState::rjs_scheduled);
    job->cancel(false);
  }
  {
    SCOPED_TRACE("scheduled: given up, the caller hears of the end without a start");
    auto sink = std::make_shared<TSink>();
    auto job = queue(*q, child({}), "", {}, 0, true, sink);
    EXPECT_TRUE(job->cancel(false));
    EXPECT_EQ(job->run_state(), ERunJobState::rjs_terminated);
    EXPECT_TRUE(job->canceled());
    EXPECT_EQ(sink->log.get(), Names{"stopped"});
    // For a job that is over, cancel tells how it ended: true when it was given up, false when it
    // ran to its end, as the last block shows.
    EXPECT_TRUE(job->cancel(false)) << "terminated after being given up";
    EXPECT_FALSE(job->schedule());
  }
  {
    SCOPED_TRACE("running");
    auto sink = std::make_shared<TSink>();
    auto app = child({"hang"});
    auto job = queue(*q, app, "", {}, 0, true, sink);
    ASSERT_TRUE(job->start(false));
    ASSERT_TRUE(eventually([&] { return sink->log.has("started"); }));
    EXPECT_FALSE(job->cancel(false));
    EXPECT_EQ(job->run_state(), ERunJobState::rjs_running);
    EXPECT_TRUE(job->cancel(true));
    ASSERT_TRUE(ended(job));
    EXPECT_TRUE(job->canceled());
    EXPECT_EQ(app->getexit_code(), 1u);
    EXPECT_GT(job->end_dtime(), 0);
    ASSERT_TRUE(eventually([&] { return sink->log.has("stopped"); }));
    EXPECT_EQ(sink->log.get(), (Names{"starting", "started", "stopped"}));
  }
  // The cancel races the creation of the process, and the kill must not get lost whichever comes
  // first. Five rounds give the timing a chance to vary.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("killed right after its start, while the process is being created");
    auto app = child({"hang"});
    auto job = queue(*q, app);
    ASSERT_TRUE(job->start(false));
    EXPECT_TRUE(job->cancel(true));
    ASSERT_TRUE(ended(job));
    EXPECT_EQ(app->getexit_code(), 1u);
  }
  {
    SCOPED_TRACE("ran to its end");
    auto job = queue(*q, child({}), "", {});
    ASSERT_TRUE(job->start(false));
    ASSERT_TRUE(ended(job));
    EXPECT_FALSE(job->cancel(true));
    EXPECT_FALSE(job->canceled());
  }
}

TEST(RunJobTest, StartMeetingADenialGivesTheJobUp) {
  auto q = create_run_queue("deny", 0);
  auto client = std::make_shared<TClient>();
  q->register_notification_client(client);
  auto sink = std::make_shared<TSink>();
  auto job = queue(*q, child({}), "j", {std::make_shared<TAuth>("A", std::vector<S>{S::rjas_deny}, nullptr)}, 0,
                   true, sink);
  // The denial is met inside start, which ends the job as a cancel does: the sink hears only the
  // stop, and the client hears cancelled instead of started and ended. keep_finished is not set,
  // so the job drops out of the list.
  EXPECT_FALSE(job->start(true));
  EXPECT_EQ(job->run_state(), ERunJobState::rjs_terminated);
  EXPECT_TRUE(job->canceled());
  EXPECT_EQ(sink->log.get(), Names{"stopped"});
  EXPECT_EQ(client->log.get(), (Names{"added:j", "cancelled:j"}));
  EXPECT_EQ(q->getcount(ERunJobState::rjs_terminated), 0) << "the job left the list";
}

TEST(RunJobTest, RescheduleRunsAnEndedJobAgain) {
  auto q = create_run_queue("again", 0);
  auto sink = std::make_shared<TSink>();
  auto job = queue(*q, child({}), "", {}, 0, true, sink);
  EXPECT_EQ(job->queue_index(), 1);
  EXPECT_FALSE(job->reschedule(true)) << "not terminated";
  ASSERT_TRUE(job->start(false));
  ASSERT_TRUE(ended(job));
  // The state can change before the sink has been told, so the third entry is awaited; otherwise
  // the entries of the two runs could mix.
  ASSERT_TRUE(eventually([&] { return sink->log.get().size() == 3; }));
  ASSERT_TRUE(job->reschedule(true));
  EXPECT_EQ(job->run_state(), ERunJobState::rjs_scheduled);
  // Rescheduling counts as a new addition: the job gets the next index, 2, though it is the same
  // object with the same sink.
  EXPECT_EQ(job->queue_index(), 2);
  EXPECT_EQ(q->queued_count(), 1);
  ASSERT_TRUE(job->start(false));
  ASSERT_TRUE(ended(job));
  ASSERT_TRUE(eventually([&] { return sink->log.get().size() == 6; }));
  EXPECT_THAT(sink->log.get(), ElementsAreArray({"starting", "started", "stopped", "starting", "started", "stopped"}));
}

// ---------------------------------------------------------------------------
// Queues

TEST(RunQueueTest, JobsWaitWhileDisabledAndIndexesFollowAdditions) {
  auto q = create_run_queue("indexes", 0);
  auto client = std::make_shared<TClient>();
  q->register_notification_client(client);
  auto a = queue(*q, child({}), "a");
  auto b = queue(*q, child({}), "b");
  auto c = queue(*q, child({}), "c", {}, 0, false);
  EXPECT_EQ(a->queue_index(), 1);
  EXPECT_EQ(b->queue_index(), 2);
  EXPECT_EQ(c->queue_index(), 3);
  EXPECT_EQ(q->queued_count(), 2);
  EXPECT_EQ(q->getcount(ERunJobState::rjs_idle), 1);
  platform::sleep_milliseconds(100);
  EXPECT_EQ(a->run_state(), ERunJobState::rjs_scheduled) << "disabled: nothing starts";

  q->Setenabled(true);
  ASSERT_TRUE(ended(a));
  ASSERT_TRUE(ended(b));
  EXPECT_EQ(c->run_state(), ERunJobState::rjs_idle) << "an idle job is never started";
  ASSERT_TRUE(a->reschedule(true));
  EXPECT_EQ(a->queue_index(), 4);
  EXPECT_EQ(q->queued_total(), 4);
  ASSERT_TRUE(ended(a));  // started again by the scheduler
  // Ten entries: three additions, a start and an end for both a and b, and an addition, a start
  // and an end for the second run of a.
  ASSERT_TRUE(eventually([&] { return client->log.get().size() == 10; }));
  const Names log = client->log.get();
  // Only these have a fixed order, since they were logged while the queue was disabled; after that
  // the runs of a and b may overlap.
  EXPECT_EQ(Names(log.begin(), log.begin() + 3), (Names{"added:a", "added:b", "added:c"}));
  EXPECT_THAT(log, ::testing::UnorderedElementsAreArray({"added:a", "added:b", "added:c", "started:a", "ended:a",
                                                         "started:b", "ended:b", "added:a", "started:a",
                                                         "ended:a"}));
  c->cancel(false);
}

TEST(RunQueueTest, RunningMaxHoldsTheThirdJobUntilAnEnd) {
  auto q = create_run_queue("max", 2);
  std::vector<std::shared_ptr<IRunApp>> apps = {child({"hang"}), child({"hang"}), child({"hang"})};
  std::vector<std::shared_ptr<IRunJob>> jobs;
  for (auto& app : apps) jobs.push_back(queue(*q, app));
  q->Setenabled(true);
  ASSERT_TRUE(eventually([&] { return apps[0]->getis_running() && apps[1]->getis_running(); }));
  platform::sleep_milliseconds(300);  // a few passes
  EXPECT_EQ(jobs[2]->run_state(), ERunJobState::rjs_scheduled);
  EXPECT_EQ(q->running_count(), 2);
  // Ending either running job frees one of the two places; the third job takes it and the count is
  // 2 again.
  apps[1]->kill(9);
  ASSERT_TRUE(eventually([&] { return apps[2]->getis_running(); }));
  EXPECT_EQ(q->running_count(), 2);
  q->flush_jobs(true);
  for (auto& job : jobs) ASSERT_TRUE(ended(job));
}

// A job's caller deals with its end (reads and checks a probe's output,
// saves what it found) before the job gives its place up: the next job waits
// for that too, and however slow the callers, no more than running_max are
// at work.
TEST(RunQueueTest, AJobHoldsItsPlaceUntilItsCallerHasDealtWithItsEnd) {
  class TSlowCaller : public TSink {
  public:
    void app_stopped(const std::shared_ptr<IRunApp>& app) override {
      // Logs before it blocks, so the test can tell that the call is under way. The wait has a
      // limit, so a test that fails before SetEvent does not hang for good.
      TSink::app_stopped(app);
      release.WaitFor(20000);
    }
    TEvent release{true, false};
  };
  auto q = create_run_queue("callers", 1);
  auto slow = std::make_shared<TSlowCaller>();
  auto next_app = child({});
  auto first = queue(*q, child({}), "first", {}, 0, true, slow);
  auto next = queue(*q, next_app, "next");
  q->Setenabled(true);
  ASSERT_TRUE(eventually([&] { return slow->log.has("stopped"); }));
  platform::sleep_milliseconds(300);  // a few passes
  EXPECT_EQ(next->run_state(), ERunJobState::rjs_scheduled) << "started while the first's caller was at work";
  slow->release.SetEvent();
  ASSERT_TRUE(ended(next));
  ASSERT_TRUE(ended(first));
}

TEST(RunQueueTest, JobsStartedByTheirCallerDoNotWidenTheLimit) {
  auto q = create_run_queue("own", 1);
  // Started outside the scheduler: not among the queue's starts, neither when
  // they end before its jobs run nor while they do.
  auto before = queue(*q, child({}));
  ASSERT_TRUE(before->start(false));
  ASSERT_TRUE(ended(before));
  auto beside_app = child({"hang"});
  // Started by hand and still running, this job must not take the single place: a has to start
  // next to it.
  auto beside = queue(*q, beside_app);
  ASSERT_TRUE(beside->start(false));

  auto first = child({"hang"}), second = child({"hang"});
  auto a = queue(*q, first), b = queue(*q, second);
  q->Setenabled(true);
  ASSERT_TRUE(eventually([&] { return first->getis_running(); }));
  platform::sleep_milliseconds(300);
  EXPECT_EQ(b->run_state(), ERunJobState::rjs_scheduled) << "running_max 1 exceeded";
  // Its end must not be counted as a freed place either. If the count went from 1 to 0 here, b
  // would start while a is still running.
  beside_app->kill(9);
  ASSERT_TRUE(ended(beside));
  platform::sleep_milliseconds(300);
  EXPECT_EQ(b->run_state(), ERunJobState::rjs_scheduled) << "running_max 1 exceeded";
  first->kill(9);
  ASSERT_TRUE(eventually([&] { return second->getis_running(); }));
  q->flush_jobs(true);
  ASSERT_TRUE(ended(b));
}

TEST(RunQueueTest, BlockedStopsStartsAndUnblockingStartsAtOnce) {
  auto q = create_run_queue("blocked", 0);
  q->Setblocked(true);
  q->Setenabled(true);
  auto app = child({"hang"});
  auto job = queue(*q, app);
  platform::sleep_milliseconds(300);
  EXPECT_EQ(job->run_state(), ERunJobState::rjs_scheduled);
  const THRTimeStamp unblocked = THRTimeStamp::Now();
  q->Setblocked(false);
  ASSERT_TRUE(eventually([&] { return job->run_state() == ERunJobState::rjs_running; }));
  // Woken, not found by the next one-second pass.
  EXPECT_LT((THRTimeStamp::Now() - unblocked).AsSeconds(), 0.8);
  EXPECT_TRUE(q->cancel_job(job, true));
  EXPECT_FALSE(q->cancel_job(nullptr, true));
  ASSERT_TRUE(ended(job));
}

TEST(RunQueueTest, TheSchedulerGivesUpADeniedJob) {
  auto q = create_run_queue("denied", 0);
  auto client = std::make_shared<TClient>();
  q->register_notification_client(client);
  auto sink = std::make_shared<TSink>();
  auto auth = std::make_shared<TAuth>("A", std::vector<S>{S::rjas_wait_time_unknown}, nullptr);
  auto job = queue(*q, child({}), "j", {auth}, 0, true, sink);
  q->Setenabled(true);
  platform::sleep_milliseconds(200);
  EXPECT_EQ(job->run_state(), ERunJobState::rjs_scheduled) << "waiting";
  // A single answer repeats, so the second question within one pass gets the denial too, and the
  // scheduler gives the job up without a cancel from the test.
  auth->set_answers({S::rjas_deny});
  ASSERT_TRUE(ended(job));
  EXPECT_TRUE(job->canceled());
  ASSERT_TRUE(eventually([&] { return client->log.has("cancelled:j"); }));
  // The run's own sink hears of the stop after the queue does.
  ASSERT_TRUE(eventually([&] { return !sink->log.get().empty(); }));
  EXPECT_EQ(sink->log.get(), Names{"stopped"});
  EXPECT_EQ(q->getcount(ERunJobState::rjs_terminated), 0);
}

TEST(RunQueueTest, FlushCancelsScheduledJobsAndKillsRunningOnesWhenAsked) {
  auto q = create_run_queue("flush", 1);
  // Without this the jobs given up would leave the list, and the counts of 2 and 3 below could not
  // be seen.
  q->Setkeep_finished(true);
  auto running = child({"hang"});
  auto a = queue(*q, running);
  q->Setenabled(true);
  ASSERT_TRUE(eventually([&] { return running->getis_running(); }));
  auto b = queue(*q, child({}));
  auto c = queue(*q, child({}));
  EXPECT_EQ(q->flush_jobs(false), 2) << "the two scheduled ones";
  EXPECT_EQ(a->run_state(), ERunJobState::rjs_running);
  EXPECT_EQ(q->getcount(ERunJobState::rjs_terminated), 2) << "kept finished";
  // The killed one counts, and so do the two already given up, as cancel answers true for such
  // jobs again.
  EXPECT_EQ(q->flush_jobs(true), 3) << "the running one and the two given up before";
  ASSERT_TRUE(ended(a));
  EXPECT_EQ(q->getcount(ERunJobState::rjs_terminated), 3);
}

TEST(RunQueueTest, StartSpacingSeparatesStarts) {
  auto q = create_run_queue("spacing", 0);
  auto internal = std::dynamic_pointer_cast<IRunQueueInternal>(q);
  ASSERT_NE(internal, nullptr);
  internal->Setstart_rate(0.4);
  // Each start is timed on the thread that makes it, so a watcher slowed by
  // a loaded machine cannot shorten the spacing it sees.
  class TStartClock : public IAppStartStopSink {
  public:
    void app_starting(const std::shared_ptr<IRunApp>&) override {
      std::lock_guard l(mu_);
      at_ = THRTimeStamp::Now();
    }
    void app_started(const std::shared_ptr<IRunApp>&) override {}
    void app_stopped(const std::shared_ptr<IRunApp>&) override {}
    THRTimeStamp at() {
      std::lock_guard l(mu_);
      return at_;
    }

  private:
    std::mutex mu_;
    THRTimeStamp at_;
  };
  auto first = child({}), second = child({});
  auto clock_a = std::make_shared<TStartClock>(), clock_b = std::make_shared<TStartClock>();
  first->register_sink(clock_a);
  second->register_sink(clock_b);
  auto a = queue(*q, first), b = queue(*q, second);
  q->Setenabled(true);
  ASSERT_TRUE(ended(a));
  ASSERT_TRUE(ended(b));
  ASSERT_NE(clock_a->at().Ticks, 0);
  ASSERT_NE(clock_b->at().Ticks, 0);
  // Less than the 0.4 seconds set above, because app_starting is heard a little after the
  // scheduler decides on each start, and not by the same amount both times.
  EXPECT_GE((clock_b->at() - clock_a->at()).AsSeconds(), 0.35);
}

// A job whose wait has a known end is asked again when it ends, not at the
// scheduler's next whole pass: with passes made longer than the test, only
// that end can bring the start. The same holds for an earliest start that
// lies ahead.
TEST(RunQueueTest, AWaitWithAKnownEndIsAskedAgainWhenItEnds) {
  // Waits until 300 ms after it was first asked, saying how long is left.
  class TTimedWait : public IRunJobAuthorization {
  public:
    S auth_state() override {
      std::lock_guard l(mu_);
      // The wait is counted from the first question, not from construction, so the time before the
      // queue is enabled does not use it up.
      if (!asked_) until_ = THRTimeStamp::Now().AddMilliseconds(300);
      asked_ = true;
      return THRTimeStamp::Now() < until_ ? S::rjas_wait_time_known : S::rjas_allow;
    }
    uint32_t retry_after_ms() override {
      std::lock_guard l(mu_);
      const THRTimeStamp now = THRTimeStamp::Now();
      // One millisecond is added so that the next question falls after the end and not just before
      // it; with 120 ms left the answer is about 121. Once the wait is over it is 0.
      return now < until_ ? (until_ - now).AsTimeoutMs() + 1 : 0;
    }
    bool auth_query() override { return false; }
    std::string wait_description() override { return "timed"; }
    bool allowed() override { return auth_state() == S::rjas_allow; }
    bool show_wait_style() override { return false; }

  private:
    std::mutex mu_;
    bool asked_ = false;
    THRTimeStamp until_;
  };
  struct Case {
    const char* name;
    bool timed_wait;
    TDateTime when;  // negative: that many days from now
  };
  // -0.3 / 86400 days is 300 ms, so both rows wait equally long, one through the authorisation and
  // one through the job's own start time.
  const Case cases[] = {
      {"an authorisation's wait of known end", true, 0},
      {"an earliest start 300 ms ahead", false, -0.3 / 86400.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = create_run_queue("known wait", 0);
    auto internal = std::dynamic_pointer_cast<IRunQueueInternal>(q);
    ASSERT_NE(internal, nullptr);
    // One hour, so a pass that comes by the clock alone cannot be what starts the job.
    internal->Setlongest_pass_ms(3600 * 1000);
    TRunJobAuthorizations auths;
    if (c.timed_wait) auths.push_back(std::make_shared<TTimedWait>());
    auto job = queue(*q, child({}), "", auths, c.when);
    q->Setenabled(true);
    EXPECT_TRUE(ended(job));
    q->Setenabled(false);
  }
}

TEST(RunQueueTest, ReleasingTheQueueEndsItsJobsAndItsScheduler) {
  auto sink = std::make_shared<TSink>();
  auto running = child({"hang"});
  std::shared_ptr<IRunJob> a, b;
  {
    auto q = create_run_queue("released", 1);
    a = queue(*q, running);
    q->Setenabled(true);
    ASSERT_TRUE(eventually([&] { return running->getis_running(); }));
    // The single place is taken by a, so b is still scheduled when the queue goes; it is given up,
    // and its sink hears a stop without a start.
    b = queue(*q, child({}), "", {}, 0, true, sink);
  }
  // The queue goes when its scheduler's pass ends, if one was under way.
  ASSERT_TRUE(eventually([&] { return sink->log.has("stopped"); }));
  EXPECT_TRUE(b->canceled());
  EXPECT_EQ(sink->log.get(), Names{"stopped"});
  ASSERT_TRUE(ended(a));
  EXPECT_TRUE(a->canceled());
}

TEST(RunQueueTest, TheLastReleaseMayHappenOnTheSchedulerThread) {
  // The authorisation holds the scheduler inside its pass until the test has
  // let go of the queue: the pass then releases the last reference.
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false, released = false;
  class THold : public IRunJobAuthorization {
  public:
    // A local class cannot use the variables of the function around it, so the lambda that
    // captures them is passed in.
    std::function<void()> on_ask;
    S auth_state() override {
      on_ask();
      return S::rjas_wait_time_unknown;
    }
    bool auth_query() override { return false; }
    std::string wait_description() override { return {}; }
    bool allowed() override { return false; }
    bool show_wait_style() override { return false; }
  };
  auto hold = std::make_shared<THold>();
  hold->on_ask = [&] {
    std::unique_lock l(mu);
    asked = true;
    cv.notify_all();
    // The wait gives mu up, which lets the test leave its own wait and later set released. A
    // second question in the same pass finds released set and returns at once.
    cv.wait(l, [&] { return released; });
  };
  auto sink = std::make_shared<TSink>();
  std::shared_ptr<IRunJob> job;
  {
    auto q = create_run_queue("last", 0);
    job = queue(*q, child({}), "", {hold}, 0, true, sink);
    q->Setenabled(true);
    std::unique_lock l(mu);
    // At the end of this block l is destroyed first, then q: the lock is free again before the
    // test drops its reference, while the scheduler is still held in on_ask.
    cv.wait(l, [&] { return asked; });
  }
  {
    std::lock_guard l(mu);
    // Set only now, after q is gone, so the reference the pass holds is the last one. The queue is
    // then torn down on its own scheduler thread, which must not wait for itself to end.
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(eventually([&] { return sink->log.has("stopped"); }));
  EXPECT_TRUE(job->canceled());
}

}  // namespace
}  // namespace zuv
