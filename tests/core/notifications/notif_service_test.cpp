/*
 * Runs the notification service against a recording dialog and moves it forward by calling tick by
 * hand, so no real timer is involved. Instances go in through PushNotification; a tick picks one
 * that is due and has a registered connector, shows it, and gets the answer back through the
 * callback given to show_dialog. TFakeDialog answers modal instances inside show_dialog and parks
 * the others until answer is called, which lets a test keep a dialog open across ticks. Later
 * tests add shutdown managers, pop hooks, platform functions and the global accessor around this
 * path.
 */
#include <gtest/gtest.h>

#include "core/notifications/notif_actions.h"
#include "core/notifications/notif_interfaces.h"
#include "core/platform/monotonic_clock.h"

namespace zuv {
namespace {

// A dialog window: shown instances are recorded; a modal one answers inside
// show_dialog, a non-modal one waits for answer().
class TFakeDialog : public InotificationGuiConnector {
public:
  explicit TFakeDialog(std::string id) : id_(std::move(id)) {}
  std::string getdialog_id() override { return id_; }
  bool show_dialog(const INotificationInstancePtr& instance, TOnCompleteNotifEvent on_complete) override {
    // Recorded before anything can fail, so shown also lists an instance whose dialog throws
    // below.
    shown.push_back(instance->uid());
    // Runs while the service regards the dialog as active and before there is an answer; the
    // deferral test queues its closures from here.
    if (during_show) during_show(instance);
    if (throw_on_show) throw EZuvException("dialog broke");
    if (instance->dialog_flags().contains(EDialogFlags::dialogflag_modal)) {
      // The result must be set before on_complete, because completion callbacks read it from the
      // instance.
      instance->set_modal_result(modal_answer);
      on_complete(instance);
      if (complete_twice) on_complete(instance);
    } else {
      // Stays at -1 until answer replaces it. Instance and callback are kept together, since the
      // later call needs both.
      instance->set_modal_result(-1);
      pending = instance;
      pending_complete = std::move(on_complete);
    }
    return true;
  }
  bool close_dialog() override {
    ++closed;
    return true;
  }
  void update_dialog() override {}

  // Moves both members into locals first, so a dialog shown during the completion can park its own
  // pair without it being lost. Needs a parked non-modal instance; without one the null pointer
  // would be dereferenced.
  void answer(int32_t result) {
    auto instance = std::move(pending);
    auto complete = std::move(pending_complete);
    instance->set_modal_result(result);
    complete(instance);
  }

  std::vector<std::string> shown;
  int32_t modal_answer = mrOk;
  bool complete_twice = false;
  bool throw_on_show = false;
  int closed = 0;
  std::function<void(const INotificationInstancePtr&)> during_show;
  INotificationInstancePtr pending;
  TOnCompleteNotifEvent pending_complete;

private:
  std::string id_;
};

// Without flags this gives a queued, non-modal instance for the dialog that the fixture registers.
INotificationInstancePtr make(const std::string& uid, SDialogFlags flags = {},
                              const std::string& dialog = "TGeneralDialog") {
  auto n = new_notification(uid, dialog);
  n->set_dialog_flags(flags);
  return n;
}

using F = EDialogFlags;

// The service is created without platform functions, so nothing happens between the calls a test
// makes. A fresh service and dialog are built for each test.
struct NotificationService : ::testing::Test {
  InotificationServicePtr service = new_notification_service();
  std::shared_ptr<TFakeDialog> dialog = std::make_shared<TFakeDialog>("TGeneralDialog");
  void SetUp() override { service->RegisterGuiConnector(dialog); }
};

TEST_F(NotificationService, PresentsOneQueuedInstanceAtATime) {
  std::vector<std::string> completed;
  auto first = make("first");
  first->set_completion_callback([&](const INotificationInstancePtr& i) { completed.push_back(i->uid()); });
  EXPECT_TRUE(service->PushNotification(first));
  EXPECT_TRUE(service->PushNotification(make("second")));
  EXPECT_EQ(service->queued().size(), 2u);

  service->tick();
  EXPECT_EQ(dialog->shown, (std::vector<std::string>{"first"}));
  InotificationGuiConnectorPtr current;
  EXPECT_TRUE(service->is_active("TGeneralDialog", current));
  EXPECT_EQ(current, dialog);
  EXPECT_FALSE(service->is_active("TargetFileChoice", current));
  // first is still unanswered, so this tick must not start second.
  service->tick();
  EXPECT_EQ(dialog->shown.size(), 1u);

  dialog->answer(mrYes);
  // The answer completes within the call: callback, state and result are in place before the next
  // tick.
  EXPECT_EQ(completed, (std::vector<std::string>{"first"}));
  EXPECT_EQ(first->state(), ENotificationInstanceState::notification_state_presented);
  EXPECT_EQ(first->modal_result(), mrYes);
  service->tick();
  EXPECT_EQ(dialog->shown, (std::vector<std::string>{"first", "second"}));
  // second is open and unanswered, yet the queue is empty: an instance leaves it when shown, not
  // when answered.
  EXPECT_TRUE(service->queued().empty());
}

TEST_F(NotificationService, ADialogThatCompletesTwiceCompletesOnce) {
  int completions = 0;
  auto n = make("once", {F::dialogflag_modal});
  n->set_completion_callback([&](const INotificationInstancePtr&) { ++completions; });
  // Both calls of on_complete come from the same show; the second must change nothing.
  dialog->complete_twice = true;
  service->PushNotification(n);
  service->tick();
  EXPECT_EQ(completions, 1);
}

TEST_F(NotificationService, SkipsInstancesNotYetDueOrWithoutDialog) {
  auto later = make("later");
  // A show time ahead of the local clock keeps this instance waiting for the whole test.
  later->set_show_time(platform::local_date_time_now() + 1.0);
  service->PushNotification(later);
  service->PushNotification(make("elsewhere", {F::dialogflag_modal}, "TargetFileChoice"));
  service->PushNotification(make("now", {F::dialogflag_modal}));
  // One tick passes over two entries and shows the third. Skipped entries keep their place, so
  // later is still at index 0.
  service->tick();
  EXPECT_EQ(dialog->shown, (std::vector<std::string>{"now"}));
  ASSERT_EQ(service->queued().size(), 2u);
  EXPECT_EQ(service->queued()[0]->uid(), "later");

  // The other dialog's instance waits until its window registers.
  auto target = std::make_shared<TFakeDialog>("TargetFileChoice");
  EXPECT_TRUE(service->RegisterGuiConnector(target));
  service->tick();
  EXPECT_EQ(target->shown, (std::vector<std::string>{"elsewhere"}));
  EXPECT_EQ(service->queued().size(), 1u);
}

TEST_F(NotificationService, ShowOnceIsRefusedOnlyWhileTheSameUidIsQueued) {
  EXPECT_TRUE(service->PushNotification(make("need_restart", {F::dialogflag_showonce})));
  EXPECT_FALSE(service->PushNotification(make("need_restart", {F::dialogflag_showonce})));
  // Without the flag the same uid is taken.
  EXPECT_TRUE(service->PushNotification(make("need_restart")));
  // The first tick shows the show-once instance, which stays open, so the second shows nothing.
  // After the answer the third tick shows the plain one, which makes 2.
  service->tick();
  service->tick();
  dialog->answer(mrOk);
  service->tick();
  ASSERT_EQ(dialog->shown.size(), 2u);
  EXPECT_TRUE(service->queued().empty());
  // The plain instance is still open, but neither is queued any longer, so the flagged uid is
  // accepted again.
  EXPECT_TRUE(service->PushNotification(make("need_restart", {F::dialogflag_showonce})));
  EXPECT_FALSE(service->PushNotification(nullptr));
}

TEST_F(NotificationService, ImmediateInstancesShowBesideTheCurrentDialogOrQueue) {
  // With no dialog open, an immediate instance is queued too and waits for the next tick.
  EXPECT_TRUE(service->PushNotification(make("alone", {F::Dialogflag_immediate, F::dialogflag_modal})));
  EXPECT_TRUE(dialog->shown.empty());
  EXPECT_EQ(service->queued().size(), 1u);
  service->tick();
  EXPECT_EQ(dialog->shown, (std::vector<std::string>{"alone"}));

  service->PushNotification(make("open"));
  service->tick();
  // open is still unanswered, so this one is shown inside PushNotification, with no tick in
  // between.
  EXPECT_TRUE(service->PushNotification(make("beside", {F::Dialogflag_immediate, F::dialogflag_modal})));
  EXPECT_EQ(dialog->shown, (std::vector<std::string>{"alone", "open", "beside"}));
  // With another dialog open, an immediate instance whose own dialog has no connector is refused
  // instead of waiting for one.
  EXPECT_FALSE(
      service->PushNotification(make("nowhere", {F::Dialogflag_immediate}, "TargetFileChoice")));
  // The immediate answer leaves the current dialog current.
  InotificationGuiConnectorPtr current;
  EXPECT_TRUE(service->is_active("TGeneralDialog", current));
}

TEST_F(NotificationService, DeferredClosuresRunAfterTheModalAnswerInOrder) {
  std::vector<std::string> order;
  // The closures are handed over in the middle of the show, so running them at once would put them
  // ahead of "shown" and "answered" in the list.
  dialog->during_show = [&](const INotificationInstancePtr&) {
    service->call_when_none_active([&] { order.push_back("deferred 1"); });
    service->call_when_none_active([&] { order.push_back("deferred 2"); });
    order.push_back("shown");
  };
  auto n = make("ask", {F::dialogflag_modal});
  n->set_completion_callback([&](const INotificationInstancePtr&) { order.push_back("answered"); });
  service->PushNotification(n);
  service->tick();
  EXPECT_EQ(order, (std::vector<std::string>{"shown", "answered", "deferred 1", "deferred 2"}));
  // With no dialog active, the closure runs before the call returns.
  service->call_when_none_active([&] { order.push_back("at once"); });
  EXPECT_EQ(order.back(), "at once");
}

TEST_F(NotificationService, ClosuresDeferredBehindADialogShownWithoutBlockingWaitForItsAnswer) {
  bool ran = false;
  // show_dialog returns at once for this instance, so the closure must wait for the answer and not
  // merely for that return. The extra tick below must not release it either.
  service->PushNotification(make("non_modal"));
  service->tick();
  service->call_when_none_active([&] { ran = true; });
  service->tick();
  EXPECT_FALSE(ran);
  dialog->answer(mrClose);
  // The check comes after a tick, so the test leaves open whether the answer itself or the
  // following tick runs the closure.
  service->tick();
  EXPECT_TRUE(ran);
}

// Records the restart argument of each request. accept is the reply, so one class plays both a
// program that agrees to leave and one that refuses.
class TShutdownManager : public IAppShutdown {
public:
  bool shutdown(bool restart) override {
    calls.push_back(restart);
    return accept;
  }
  std::vector<bool> calls;
  bool accept = true;
};

// Installs a counting hook for its own lifetime and puts the previous one back at the end, so a
// request to leave is counted and the test process goes on. The lambda captures this, so the
// object must stay where it is while installed.
struct ShutdownHook {
  int calls = 0;
  TShutdownHook previous;
  ShutdownHook() {
    previous = set_shutdown_hook([this] { ++calls; });
  }
  ~ShutdownHook() { set_shutdown_hook(previous); }
};

TEST_F(NotificationService, ARestartAnswerAsksTheManagerOnceThenLeavesInOrder) {
  ShutdownHook hook;
  auto manager = std::make_shared<TShutdownManager>();
  service->RegisterShutdownManager(manager);
  service->PushNotification(make("need_restart", {F::dialogflag_modal, F::dialogflag_RestartAppOnClose}));
  service->tick();
  // RestartAppOnClose passes true, whereas shutdownAppOnClose passes false, as the next test
  // shows. The manager accepted, so the hook is not called.
  EXPECT_EQ(manager->calls, (std::vector<bool>{true}));
  EXPECT_EQ(hook.calls, 0);

  // The manager served once: the next request finds none and the
  // application is asked to leave through the hook, not halted.
  service->PushNotification(make("bye", {F::dialogflag_modal, F::dialogflag_shutdownAppOnClose}));
  service->tick();
  EXPECT_EQ(manager->calls.size(), 1u);
  EXPECT_EQ(hook.calls, 1);
}

TEST_F(NotificationService, ARefusedShutdownKeepsTheProgramAndItsManager) {
  ShutdownHook hook;
  auto manager = std::make_shared<TShutdownManager>();
  manager->accept = false;
  service->RegisterShutdownManager(manager);
  // Two rounds, because a manager that refuses stays registered: it is asked both times, and its
  // refusal does not fall through to the hook.
  for (int i = 0; i < 2; ++i) {
    service->PushNotification(make("conversion_still_running", {F::dialogflag_modal, F::dialogflag_shutdownAppOnClose}));
    service->tick();
  }
  EXPECT_EQ(manager->calls, (std::vector<bool>{false, false}));
  EXPECT_EQ(hook.calls, 0);
  // Answers without the flags ask nobody.
  service->PushNotification(make("plain", {F::dialogflag_modal}));
  service->tick();
  EXPECT_EQ(manager->calls.size(), 2u);
}

TEST_F(NotificationService, PopHooksWrapQueuedPresentationsEvenWhenTheDialogFails) {
  struct THooks : IDialogPopNotify {
    std::vector<std::string> calls;
    void before_show(const INotificationInstancePtr& i, const InotificationGuiConnectorPtr&) override {
      calls.push_back("before " + i->uid());
    }
    void after_show(const INotificationInstancePtr& i, const InotificationGuiConnectorPtr&) override {
      calls.push_back("after " + i->uid());
    }
  };
  auto hooks = std::make_shared<THooks>();
  service->RegisterDialogPopNotify(hooks);
  service->PushNotification(make("queued"));
  service->tick();
  service->PushNotification(make("immediate", {F::Dialogflag_immediate, F::dialogflag_modal}));
  // queued is still open here, so after_show runs when show_dialog returns and not when the answer
  // comes. immediate was shown beside it without going through the queue and leaves no entry.
  EXPECT_EQ(hooks->calls, (std::vector<std::string>{"before queued", "after queued"}));
  dialog->answer(mrOk);

  dialog->throw_on_show = true;
  service->PushNotification(make("broken"));
  // The exception stays inside tick and after_show still runs, so a hook can undo there what it
  // did in before_show.
  EXPECT_NO_THROW(service->tick());
  EXPECT_EQ(hooks->calls.back(), "after broken");
}

TEST_F(NotificationService, ConnectorsAreReplacedByDialogIdAndDroppedWithTheirWindow) {
  std::vector<std::pair<InotificationGuiConnectorPtr, std::function<void()>>> watched;
  TNotificationServicePlatform platform;
  // Keeps the gone callback of each registration, so the test can announce a destroyed window at a
  // moment of its choosing. The returned pointer is the watch handle, for which a plain int will
  // do.
  platform.watch_connector = [&](const InotificationGuiConnectorPtr& c, std::function<void()> gone) {
    watched.emplace_back(c, std::move(gone));
    return std::make_shared<int>(0);
  };
  auto watching = new_notification_service(platform);
  auto first = std::make_shared<TFakeDialog>("TGeneralDialog");
  auto second = std::make_shared<TFakeDialog>("TGeneralDialog");
  EXPECT_FALSE(watching->RegisterGuiConnector(nullptr));
  EXPECT_TRUE(watching->RegisterGuiConnector(first));
  // Has the same dialog id as first and takes its place.
  EXPECT_TRUE(watching->RegisterGuiConnector(second));
  ASSERT_EQ(watched.size(), 2u);
  // A late notice about the replaced window must not remove its successor, which still shows the
  // next instance.
  watched[0].second();  // the first window is destroyed
  watching->PushNotification(make("q", {F::dialogflag_modal}));
  watching->tick();
  EXPECT_TRUE(first->shown.empty());
  EXPECT_EQ(second->shown.size(), 1u);
  watched[1].second();
  EXPECT_FALSE(watching->have_connector("TGeneralDialog"));

  EXPECT_TRUE(watching->RegisterGuiConnector(first));
  // The entry is found by dialog id, not by object: passing second removes first, and the repeat
  // finds nothing.
  EXPECT_TRUE(watching->UnregisterGuiConnector(second));  // same dialog id
  EXPECT_FALSE(watching->UnregisterGuiConnector(second));
  watching->RegisterGuiConnector(first);
  watching->clear_connectors();
  EXPECT_FALSE(watching->have_connector("TGeneralDialog"));
}

TEST(NotificationServiceTimer, StartsOneSecondTimerOnceAndStopsIt) {
  int started = 0;
  std::function<void()> tick;
  std::weak_ptr<int> handle;
  TNotificationServicePlatform platform;
  // Captures the tick function and keeps just a weak reference to the handle. The service then
  // holds the sole strong one, so expiry proves that stop has let the timer go.
  platform.start_timer = [&](uint32_t interval_ms, std::function<void()> t) {
    EXPECT_EQ(interval_ms, 1000u);
    ++started;
    tick = std::move(t);
    auto h = std::make_shared<int>(0);
    handle = h;
    return std::shared_ptr<void>(h);
  };
  auto service = new_notification_service(platform);
  auto dialog = std::make_shared<TFakeDialog>("TGeneralDialog");
  service->RegisterGuiConnector(dialog);
  service->start();
  service->start();
  EXPECT_EQ(started, 1);
  service->PushNotification(make("q", {F::dialogflag_modal}));
  // Does what one firing of the timer would do.
  tick();
  EXPECT_EQ(dialog->shown.size(), 1u);
  EXPECT_FALSE(handle.expired());
  service->stop();
  EXPECT_TRUE(handle.expired());
}

TEST(NotificationServiceAccessor, KeepsPushesUntilAServiceIsInstalled) {
  // With null installed, the accessor supplies a keeping service of its own, the same object on
  // repeated calls.
  set_notification_service(nullptr);
  auto kept = notification_service();
  EXPECT_EQ(notification_service(), kept);
  kept->start();  // no timer: nothing is ever shown
  auto n = make("file_overwrite", {F::dialogflag_modal}, "TargetFileChoice");
  EXPECT_TRUE(notification_service()->PushNotification(n));
  ASSERT_EQ(kept->queued().size(), 1u);
  EXPECT_EQ(kept->queued()[0], n);

  auto mine = new_notification_service();
  // The setter returns the service it replaced, through which the kept pushes can still be
  // reached.
  EXPECT_EQ(set_notification_service(mine), kept);
  EXPECT_EQ(notification_service(), mine);
  // The accessor is shared by the whole process; resetting it keeps mine out of later tests.
  set_notification_service(nullptr);
}

TEST(NotificationServiceEnd, TheCurrentDialogIsClosedWhenTheServiceGoes) {
  auto dialog = std::make_shared<TFakeDialog>("TGeneralDialog");
  {
    // The scope ends the service while open is unanswered, and dialog outlives it so that closed
    // can be read. The fake still holds on_complete then, so that callback must not keep the
    // service alive, or the dialog would not be closed.
    auto service = new_notification_service();
    service->RegisterGuiConnector(dialog);
    service->PushNotification(make("open"));
    service->tick();
  }
  EXPECT_EQ(dialog->closed, 1);
}

}  // namespace
}  // namespace zuv
