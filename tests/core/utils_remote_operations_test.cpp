/*
 * Follows an operation through start, progress, pause, cancel and completion, first on the
 * performer's own object and then on a client copy. State reaches the copy only through a stream,
 * by a direct transfer or through a refresher that the copy calls while it waits. Calls have an
 * order: pausing and cancelling need a started operation, and after stop_op they are refused. The
 * last test carries the whole record through JSON and through the binary stream and compares the
 * results as JSON text.
 */
#include "core/utils_remote_operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/utils_rtti_storage.h"
#include "support/eventually.h"
#include "support/thread_state.h"

namespace zuv {
namespace {

using ::testing::ElementsAre;

// Both pointers share one object; the cast gives null if the object does not implement the
// performer interface.
std::shared_ptr<IRemoteOperationPerformer> as_performer(const std::shared_ptr<IRemoteOperationTransport>& t) {
  return std::dynamic_pointer_cast<IRemoteOperationPerformer>(t);
}

// Copies the performer's state into the client copy the way the engine's
// answer carries it.
void transfer(const std::shared_ptr<IRemoteOperationPerformer>& from,
              const std::shared_ptr<IRemoteOperationTransport>& to) {
  TMemoryStream s;
  from->SaveToStream(s);
  // Writing leaves the position at the end, where loading would find nothing to read.
  s.SetPosition(0);
  to->LoadFromStream(s);
}

TEST(RemoteOperation, StartAndStopHappenOnce) {
  auto op = new_remote_operation(true, true);
  EXPECT_EQ(op->get_uid().size(), 38u);
  // The text starts with a blank because the name placed before it is still empty.
  EXPECT_EQ(op->get_description(), " waiting to start");
  op->set_op_name("copy");
  EXPECT_TRUE(op->start_op(10, 20));
  // A running operation already has an error code of its own, which stop_op later replaces with
  // the final one.
  EXPECT_EQ(op->get_error(), REMOTE_OP_RUNNING_ERROR);
  // The refused start must not touch the range, so 10 and 20 are still expected below.
  EXPECT_FALSE(op->start_op(0, 100));
  EXPECT_EQ(op->get_min_value(), 10);
  EXPECT_EQ(op->get_max_value(), 20);
  EXPECT_EQ(op->get_cur_value(), 10);
  op->set_cur_value(15);
  // The percentage is measured from the minimum: (15 - 10) / (20 - 10) is one half.
  EXPECT_EQ(op->get_description(), "copy: working 50.00%");
  EXPECT_TRUE(op->stop_op(5));
  EXPECT_FALSE(op->stop_op(7));
  EXPECT_EQ(op->get_error(), 5u);
  EXPECT_TRUE(op->is_completed());
  EXPECT_TRUE(op->wait_completed(0));
  EXPECT_EQ(op->get_description(), "copy completed with error code 5");
  // Completion is final.
  EXPECT_FALSE(op->pause());
  EXPECT_FALSE(op->resume());
  EXPECT_FALSE(op->user_cancel());
  EXPECT_FALSE(op->is_user_cancelled());
}

TEST(RemoteOperation, PauseResumeAndCancelReachTheEventsAndTheActionClient) {
  struct TActions : IRemoteActionClient {
    std::mutex m;
    std::vector<std::string> calls;
    // Notes can come from the helper thread as well as from the test's thread, so the list is
    // guarded.
    void note(std::string s) {
      std::lock_guard g(m);
      calls.push_back(std::move(s));
    }
    void cancel(const std::shared_ptr<IRemoteOperationObserver>& op) override { note("cancel " + op->get_op_name()); }
    void pause(const std::shared_ptr<IRemoteOperationObserver>& op) override { note("pause " + op->get_op_name()); }
    void resume(const std::shared_ptr<IRemoteOperationObserver>& op) override { note("resume " + op->get_op_name()); }
  };
  auto actions = std::make_shared<TActions>();
  auto op = new_remote_operation(true, true);
  op->set_op_name("x");
  op->SetActionClient(actions);
  auto cancel_evt = std::make_shared<TEvent>(true, false);
  op->SetCancelEvent(cancel_evt);
  // Besides returning false this must not reach the action client, whose call list below contains
  // a single cancel.
  EXPECT_FALSE(op->user_cancel());  // not started
  op->start_op(0, 0);
  EXPECT_FALSE(op->wait_paused(0));
  EXPECT_TRUE(op->pause());
  EXPECT_FALSE(op->pause());
  EXPECT_TRUE(op->is_paused());
  // True means the operation was still paused when the 20 ms ran out; false means there was no
  // pause or it ended.
  EXPECT_TRUE(op->wait_paused(20));
  // A paused performer wakes when the pause ends.
  const pid_t performer = testing::current_thread_id();
  std::thread t([&] {
    // Resuming before the wait has begun would test nothing, so the helper first watches until
    // this thread is blocked. If that never happens, the pause stays and the wait below returns
    // true, failing the test.
    if (testing::eventually([&] { return testing::thread_blocked(performer); })) op->set_paused(false);
  });
  EXPECT_FALSE(op->wait_paused(10000));
  t.join();
  EXPECT_FALSE(op->is_paused());
  // Paused again so that the cancel meets a paused operation.
  op->pause();
  EXPECT_TRUE(op->user_cancel());
  EXPECT_TRUE(cancel_evt->IsSet());
  EXPECT_FALSE(op->wait_paused(0));  // the cancel woke the paused performer
  EXPECT_TRUE(op->is_user_cancelled());
  EXPECT_EQ(op->get_cancel_flag().load(), -1);
  // The "resume x" came from set_paused(false), so that call notifies just as resume does. The
  // refused second pause left no entry.
  EXPECT_THAT(actions->calls, ElementsAre("pause x", "resume x", "pause x", "cancel x"));

  // An error cancel signals, but neither marks a user cancel nor tells anyone.
  auto op2 = new_remote_operation(false, true);
  auto evt2 = std::make_shared<TEvent>(true, false);
  op2->SetCancelEvent(evt2);
  // The client of the first operation is reused, so an unchanged count of 4 proves that
  // error_cancel told it nothing.
  op2->SetActionClient(actions);
  op2->start_op(0, 1);
  op2->error_cancel();
  EXPECT_TRUE(evt2->IsSet());
  EXPECT_FALSE(op2->is_user_cancelled());
  EXPECT_EQ(actions->calls.size(), 4u);
}

TEST(RemoteOperation, WithoutPauseNothingPauses) {
  auto op = new_remote_operation(false, true);
  op->start_op(0, 10);
  EXPECT_FALSE(op->pause());
  EXPECT_FALSE(op->is_paused());
  EXPECT_FALSE(op->wait_paused(0));
}

TEST(RemoteOperation, ProgressRatioAndEstimates) {
  auto op = new_remote_operation(false, false);
  op->set_op_name("job");
  // With equal limits there is no range to divide by: the ratio is 0, the description shows no
  // percentage, and the estimate is the largest 32-bit value.
  op->start_op(0, 0);
  EXPECT_EQ(op->get_progress_ratio(), 0.0f);
  EXPECT_FALSE(op->has_progress_range());
  EXPECT_EQ(op->get_description(), "job in progress...");
  EXPECT_EQ(op->estimated_total_ms(), 4294967295u);

  op->set_min_value(100);
  op->set_max_value(200);
  struct TCase {
    float ratio;
    int64_t cur;
  };
  // Ratios outside 0 to 1 are clamped to the limits. Halves round to the even number: 0.125 gives
  // 12.5 and so 112, 0.375 gives 37.5 and so 138. Both ratios are exact in binary, so these are
  // true halves.
  for (const TCase& c : {TCase{1.5f, 200}, TCase{-1.0f, 100}, TCase{0.25f, 125}, TCase{0.125f, 112}, TCase{0.375f, 138}}) {
    op->set_progress_ratio(c.ratio);
    EXPECT_EQ(op->get_cur_value(), c.cur) << c.ratio;
  }
  op->set_cur_value(150);
  EXPECT_FLOAT_EQ(op->get_progress_ratio(), 0.5f);
  EXPECT_EQ(op->get_progress_normalized(int64_t{5}), 2);  // 2.5: halves to even
  EXPECT_DOUBLE_EQ(op->get_progress_normalized(5.0), 2.5);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Read before the estimate, so time passing between the two calls can only raise the total. At a
  // ratio of 0.5 the total is twice the elapsed time, which makes 2 * elapsed a lower bound.
  const uint32_t elapsed = op->elapsed_ms();
  const uint32_t total = op->estimated_total_ms();
  EXPECT_GE(elapsed, 20u);
  EXPECT_GE(total, 2 * elapsed);
  EXPECT_LT(total, 4294967295u);
  op->set_cur_value(500);
  EXPECT_EQ(op->get_progress_ratio(), 1.0f);

  int64_t p, mn, mx;
  // Setting the single values above does not count as reported progress; only set_progress makes
  // this return true.
  EXPECT_FALSE(op->get_progress(p, mn, mx));
  // The arguments are position, minimum and maximum. A minimum above the maximum is stored as
  // given.
  op->set_progress(1, 9, 3);
  EXPECT_TRUE(op->get_progress(p, mn, mx));
  EXPECT_EQ(p, 1);
  EXPECT_EQ(mn, 9);
  EXPECT_EQ(mx, 3);
  op->stop_op(0);
  EXPECT_EQ(op->elapsed_ms(), 0u);
}

TEST(RemoteOperation, ParametersAndReports) {
  auto op = new_remote_operation(false, false);
  op->Setparams("a.x", "1");
  op->Setparams("b.y", "2");
  // The list is merged into the present parameters: "a.x" changes from 1 to 4, "a.z" is new and
  // "b.y" stays, which makes three.
  op->SetParamlist({{"a.z", "3"}, {"a.x", "4"}});
  TRemoteOpParams list;
  // The prefix selects the keys and is cut from them, so "a.x" is returned as "x". Its case
  // matters, as "A." finds nothing.
  op->GetParamList(list, "a.");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].key, "x");
  EXPECT_EQ(list[0].value, "4");
  EXPECT_EQ(list[1].key, "z");
  op->GetParamList(list, "");
  EXPECT_EQ(list.size(), 3u);
  op->GetParamList(list, "A.");
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(op->Getparams("A.x"), "");

  op->Setparams_asbool("flag", true);
  EXPECT_EQ(op->Getparams("flag"), "-1");
  struct TCase {
    const char* text;
    bool value;
  };
  // Numbers other than 0 and the word true count as true; other text such as "yes", and a missing
  // parameter, reads as false.
  for (const TCase& c : {TCase{"-1", true}, TCase{"0", false}, TCase{"7", true}, TCase{"true", true},
                         TCase{"False", false}, TCase{"yes", false}, TCase{"", false}}) {
    op->Setparams("b", c.text);
    EXPECT_EQ(op->Getparams_asbool("b"), c.value) << c.text;
  }
  EXPECT_FALSE(op->Getparams_asbool("missing"));

  op->add_report("one");
  op->add_report("two");
  EXPECT_EQ(op->get_reports(), "one\r\ntwo\r\n");
}

TEST(RemoteOperation, ClientCopyFollowsByLoadingOnly) {
  auto performer = new_remote_operation(true, true);
  performer->set_op_name("install");
  performer->set_blob({1, 2, 3});
  performer->start_op(0, 10);
  performer->set_cur_value(4);
  performer->pause();

  auto transport = new_remote_operation_client();
  auto copy = as_performer(transport);
  ASSERT_TRUE(copy);
  auto cancel_evt = std::make_shared<TEvent>(true, false);
  // Set before the first load, because a cancel that arrives with loaded state has to signal this
  // event.
  copy->SetCancelEvent(cancel_evt);
  transfer(performer, transport);
  EXPECT_EQ(copy->get_uid(), performer->get_uid());
  EXPECT_EQ(copy->get_cur_value(), 4);
  EXPECT_TRUE(copy->is_paused());
  EXPECT_FALSE(copy->is_completed());
  EXPECT_TRUE(copy->get_blob().empty());  // the blob does not travel with the record

  // Plain setters do nothing on a copy; progress and reports do.
  copy->set_uid("other");
  copy->set_op_name("other");
  copy->set_cur_value(9);
  copy->Setparams("k", "v");
  copy->set_blob({9});
  EXPECT_EQ(copy->get_uid(), performer->get_uid());
  EXPECT_EQ(copy->get_op_name(), "install");
  EXPECT_EQ(copy->get_cur_value(), 4);
  EXPECT_EQ(copy->Getparams("k"), "");
  EXPECT_TRUE(copy->get_blob().empty());
  copy->set_progress(7, 0, 10);
  copy->add_report("seen");
  EXPECT_EQ(copy->get_cur_value(), 7);
  EXPECT_EQ(copy->get_reports(), "seen\r\n");

  // The cancel has to come before stop_op, since a completed operation refuses it.
  performer->user_cancel();
  performer->stop_op(2);
  transfer(performer, transport);
  EXPECT_TRUE(copy->is_completed());
  EXPECT_TRUE(copy->is_user_cancelled());
  EXPECT_TRUE(cancel_evt->IsSet());
  EXPECT_EQ(copy->get_error(), 2u);

  // A damaged stream raises nothing.
  TMemoryStream bad;
  // The bytes begin like a record and then break off, so loading starts and fails inside.
  bad.WriteBuffer("RECHxx", 6);
  bad.SetPosition(0);
  EXPECT_NO_THROW(transport->LoadFromStream(bad));
}

TEST(RemoteOperation, ClientCopyRefreshesWhileWaiting) {
  // Plays the engine's part: it saves the current state of the performer and loads it into the
  // waiting copy.
  struct TRefresher : IRemoteOperationRefresher {
    std::shared_ptr<IRemoteOperationPerformer> source;
    std::vector<std::chrono::steady_clock::time_point> calls;
    std::string uid;
    int complete_at = 0;  // refresh number that sees the operation completed; 0: never
    void refresh(const std::string& id, const std::shared_ptr<IRemoteOperationTransport>& t) override {
      uid = id;
      calls.push_back(std::chrono::steady_clock::now());
      // Stopped before the transfer, so that this same refresh already carries the completion to
      // the copy.
      if (static_cast<int>(calls.size()) == complete_at) source->stop_op(0);
      transfer(source, t);
    }
  };
  auto performer = new_remote_operation(false, false);
  performer->start_op(0, 1);
  auto transport = new_remote_operation_client();
  // The copy needs one load before it waits, because it passes the loaded uid to the refresher.
  transfer(performer, transport);
  auto copy = as_performer(transport);
  auto refresher = std::make_shared<TRefresher>();
  refresher->source = performer;
  transport->RegisterRefresher(refresher);

  EXPECT_FALSE(copy->wait_completed(1000));
  // Refreshes about 250 ms apart fit five times into one second, counting the one at the start.
  // The check below allows 5 ms for timer error.
  ASSERT_EQ(refresher->calls.size(), 5u);
  EXPECT_EQ(refresher->uid, performer->get_uid());
  for (size_t i = 1; i < refresher->calls.size(); ++i)
    EXPECT_GE(refresher->calls[i] - refresher->calls[i - 1], std::chrono::milliseconds(245));
  // A timeout of 0 still refreshes once, so a poll sees the current state.
  EXPECT_FALSE(copy->wait_completed(0));
  EXPECT_EQ(refresher->calls.size(), 6u);

  // complete_at is compared with the number of calls, so the count has to begin again at zero.
  refresher->calls.clear();
  refresher->complete_at = 2;
  // The endless wait returns only because the second refresh brings the completed state.
  EXPECT_TRUE(copy->wait_completed(WAIT_INFINITE));
  EXPECT_EQ(refresher->calls.size(), 2u);

  // Without a refresher a copy only waits on what it loaded.
  auto lone = new_remote_operation_client();
  EXPECT_FALSE(as_performer(lone)->wait_completed(10));
}

TEST(RemoteOperation, RecordTravelsAsRechAndAsJson) {
  TRemoteOpRecord rec;
  rec.uid = "{1}";
  rec.op_name = "op";
  rec.source = "ü src";
  rec.target = "dst";
  rec.reports = {"r1", "r2"};
  rec.parameters = {{"k", "v"}, {"k2", ""}};
  rec.tag = -5;
  // Above the signed 32-bit range, so the code must stay unsigned on both ways.
  rec.error = 4000000000u;
  rec.min_value = -1;
  rec.cur_value = 2;
  rec.max_value = 3;
  rec.Chrono.FStart_time.Ticks = 0x0102030405060708;
  rec.Chrono.FTotal_time.Ticks = 0x10;
  rec.Chrono.FRunning = 1;
  rec.user_cancelled = -1;
  rec.pausable = true;
  rec.completed = true;
  rec.log = {{1, 2, 3, -4, 5, "text", {"a", "b"}}};

  const std::string json = rec.JSONencode();
  // Parameters are flattened into one list of keys and values in turn; an empty value keeps its
  // place, or later pairs would shift.
  EXPECT_THAT(json, ::testing::HasSubstr(R"("parameters":["k","v","k2",""])"));
  // The chrono part is the hexadecimal dump of its memory, lowest byte first: the start ticks
  // 0x0102030405060708 begin with 08, then come 0x10 and the running flag, eight bytes for each.
  EXPECT_THAT(json, ::testing::HasSubstr(R"("chrono":"080706050403020110000000000000000100000000000000")"));
  EXPECT_EQ(json.find("\"uid\""), 1u);
  TRemoteOpRecord back;
  // A leftover name shows that decoding replaces what the record held before.
  back.op_name = "stale";
  ASSERT_TRUE(back.JSONdecode(json));
  EXPECT_EQ(back.JSONencode(), json);
  EXPECT_EQ(back.user_cancelled, -1);
  EXPECT_EQ(back.Chrono.FStart_time.Ticks, 0x0102030405060708);

  // Odd parameter lists lose their last item; text that is not JSON clears.
  ASSERT_TRUE(back.JSONdecode(R"({"parameters":["a","1","b"]})"));
  ASSERT_EQ(back.parameters.size(), 1u);
  EXPECT_EQ(back.parameters[0].key, "a");
  // The failed decode also empties the record, so the parameter read just before is gone.
  EXPECT_FALSE(back.JSONdecode("{not json"));
  EXPECT_EQ(back.parameters.size(), 0u);

  TMemoryStream s;
  rtti_save_record(rec, s, {ERTTISaveOption::rso_utf8_strings, ERTTISaveOption::rso_add_hash});
  s.SetPosition(0);
  TRemoteOpRecord loaded;
  // No options are passed for loading, although the stream was saved with UTF-8 strings and a
  // hash.
  rtti_load_record(loaded, s, {});
  EXPECT_EQ(loaded.JSONencode(), json);
}

}  // namespace
}  // namespace zuv
