/*
 * Checks that a wait on the GUI thread keeps the Qt event loop turning until the wait completes,
 * times out or is abandoned. Tests queue a small task or timer and look at whether it ran, which
 * tells if the wait handled messages. A completion made on a worker thread travels through the
 * main thread dispatcher into the same loop. The dispatcher and the installed message processor
 * are process-wide, so tests that set them put them back to null.
 */
#include "core/qt/utils_gui_wait_qt.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <atomic>
#include <thread>

#include "core/process/main_thread_dispatcher.h"
#include "core/platform/event.h"
#include "core/process/utils_gui_wait.h"

namespace zuv {
namespace {

// The process's one application, whichever test makes it first: a GUI one,
// which the flags' tests need for their pictures (offscreen in tests).
QCoreApplication& application() {
  // The argument storage is static because the application refers to it for as long as it exists.
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "test_core_qt";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
  }
  return *QCoreApplication::instance();
}

// Posts into the Qt event loop, as the GUI shell's dispatcher does.
class TQtDispatcher : public IMainThreadDispatcher {
public:
  // The queued connection makes the task run when the application's thread next handles events,
  // even if post is called from that thread. The counter is atomic because a worker's completion
  // posts from its own thread.
  void post(std::function<void()> task) override {
    ++posted;
    QMetaObject::invokeMethod(&application(), std::move(task), Qt::QueuedConnection);
  }
  std::atomic<int> posted{0};
};

class GuiMessageProcessor : public ::testing::Test {
protected:
  void SetUp() override { application(); }
  // The dispatcher is removed first, then the queue is drained, so that tasks still pending do not
  // run inside the next test.
  void TearDown() override {
    set_main_thread_dispatcher(nullptr);
    QCoreApplication::processEvents();
  }
};

TEST_F(GuiMessageProcessor, ACompletedWaitReturnsWithoutHandlingAMessage) {
  auto processor = std::make_shared<TGuiMessageProcessor>();
  bool handled = false;
  QMetaObject::invokeMethod(&application(), [&] { handled = true; }, Qt::QueuedConnection);
  auto wait = new_generic_wait();
  // The wait is complete before it starts, so it returns signaled without a round of the loop. The
  // queued task stays pending until processEvents below.
  wait->complete(true);
  EXPECT_EQ(wait->GuiReactiveWait(processor, WAIT_INFINITE), TWaitResult::wrSignaled);
  EXPECT_FALSE(handled);
  QCoreApplication::processEvents();
  EXPECT_TRUE(handled);
}

TEST_F(GuiMessageProcessor, TimeOutZeroHandlesPendingMessagesOnce) {
  auto processor = std::make_shared<TGuiMessageProcessor>();
  bool handled = false;
  QMetaObject::invokeMethod(&application(), [&] { handled = true; }, Qt::QueuedConnection);
  auto wait = new_generic_wait();
  // A timeout of 0 still gives the loop one round: the queued task runs, and then the wait reports
  // a timeout.
  EXPECT_EQ(wait->GuiReactiveWait(processor, 0), TWaitResult::wrTimeout);
  EXPECT_TRUE(handled);
  EXPECT_FALSE(processor->is_terminated());
}

TEST_F(GuiMessageProcessor, AWorkerCompletionReachesTheWaitingLoop) {
  auto dispatcher = std::make_shared<TQtDispatcher>();
  set_main_thread_dispatcher(dispatcher);
  auto wait = new_integer_wait();
  // The worker completes once a GUI timer has fired during the wait.
  TEvent timer_ran{true, false};
  // The timer can fire only while the wait below turns the event loop, and the worker blocks until
  // it has. The completion therefore arrives in the middle of the wait.
  QTimer::singleShot(0, &application(), [&] { timer_ran.SetEvent(); });
  std::thread worker([wait, &timer_ran] {
    timer_ran.WaitFor(WAIT_INFINITE);
    wait->complete(true, 5);
  });
  EXPECT_EQ(wait->GuiReactiveWait(std::make_shared<TGuiMessageProcessor>(), 10000), TWaitResult::wrSignaled);
  worker.join();
  EXPECT_EQ(wait->result(), 5);
  // The one completion makes exactly one post.
  EXPECT_EQ(dispatcher->posted.load(), 1);
}

TEST_F(GuiMessageProcessor, InstalledForTheGuiThreadAndUsedWithoutAProcessor) {
  install_gui_message_processor();
  bool handled = false;
  QMetaObject::invokeMethod(&application(), [&] { handled = true; }, Qt::QueuedConnection);
  EXPECT_EQ(new_generic_wait()->GuiReactiveWait(nullptr, 0), TWaitResult::wrTimeout);
  EXPECT_TRUE(handled);
  // The processor is global, so it is taken out again before the next test.
  set_gui_message_processor(nullptr, {});
}

TEST_F(GuiMessageProcessor, AfterAboutToQuitTheFirstRoundAbandons) {
  // The processor has to exist before exec() runs, since it learns of the end from the
  // application's quit notice during that run.
  auto processor = std::make_shared<TGuiMessageProcessor>();
  QTimer::singleShot(0, &application(), [] { QCoreApplication::quit(); });
  application().exec();
  ASSERT_TRUE(processor->is_terminated());
  EXPECT_EQ(new_generic_wait()->GuiReactiveWait(processor, WAIT_INFINITE), TWaitResult::wrAbandoned);
  // A processor made afterwards has not seen the end.
  EXPECT_FALSE(std::make_shared<TGuiMessageProcessor>()->is_terminated());
}

TEST(GuiMessageProcessorOffThread, AWorkerThreadCannotRunTheLoop) {
  application();
  TGuiMessageProcessor processor;
  // Both flags start with the opposite of the expected outcome, so the thread must really have
  // changed them.
  bool handled = true;
  bool terminated = false;
  std::thread([&] {
    handled = processor.HandleMessage();
    terminated = processor.is_terminated();
  }).join();
  EXPECT_FALSE(handled);
  EXPECT_TRUE(terminated);
}

}  // namespace
}  // namespace zuv
