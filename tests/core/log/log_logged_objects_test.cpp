#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "core/files/format_args.h"
#include "core/log/log_objects_classes.h"
#include "core/platform/caught.h"
#include "core/process/threading_utils.h"
#include "log_test_support.h"
#include "support/warning_lines.h"

namespace zuv {
namespace {

using K = Tlog_kind;

class TEngine final : public TInterfacedObjectWithLog {
public:
  std::string class_name() const override { return "TEngine"; }
};

class TTask final : public TInterfacedObjectWithLog {
public:
  std::string class_name() const override { return "TTask"; }
};

TEST(LogLoggedObjects, AGroupPerObjectMadeOnce) {
  testing::TRecordingScope recording;
  auto root = new_log_root();
  TEngine first, second;
  ILogGroupPtr g1, g2;
  EXPECT_TRUE(first.log_group_init(g1, root));
  EXPECT_EQ("root.TEngine", g1->Getpath());
  EXPECT_FALSE(second.log_group_init(g2, root));  // same class, same parent: shared
  EXPECT_EQ(g1, g2);
  // A second init changes nothing, whatever it asks for.
  ILogGroupPtr again;
  EXPECT_FALSE(first.log_group_init(again, "other", nullptr));
  EXPECT_EQ(g1, again);
  EXPECT_EQ(g1, first.Getlog_group());
  // The new group goes out once, with the title its maker gives it.
  size_t group_offers = 0;
  for (const auto& offer : recording.dispatcher->offers()) group_offers += offer.as_group && offer.event == g1;
  EXPECT_EQ(0u, group_offers);
  g1->AddLogText("Engine");
  for (const auto& offer : recording.dispatcher->offers()) group_offers += offer.as_group && offer.event == g1;
  EXPECT_EQ(1u, group_offers);

  TTask task;
  ILogGroupPtr tg;
  EXPECT_TRUE(task.log_group_init(tg, "jobs.first", g1));  // a dotted id names a deeper path
  EXPECT_EQ("root.TEngine.jobs.first", tg->Getpath());
}

// A logged object titles the group it made after making it: the group goes
// out once, with its title, whichever way the title comes; untitled, it goes
// out before its first child.
TEST(LogLoggedObjects, ANewGroupGoesOutWithItsTitle) {
  const std::function<void(const ILogGroupPtr&)> titles[] = {
      [](const ILogGroupPtr& g) { g->AddLogText("Conversion engine"); },
      [](const ILogGroupPtr& g) { g->InsertLogText("Conversion engine"); },
      [](const ILogGroupPtr& g) { g->Settext("  Conversion engine\n"); },
      [](const ILogGroupPtr&) {},
  };
  for (const auto& title : titles) {
    testing::TRecordingScope recording;
    auto root = new_log_root();
    TEngine engine;
    ILogGroupPtr g;
    ASSERT_TRUE(engine.log_group_init(g, root));
    title(g);
    const bool titled = !g->Gettext().empty();
    ILogEventPtr e;
    ASSERT_TRUE(engine.AddLog(e, K::LK_INFO, "first"));
    e->commit();
    e->AddLogText("second");
    g->AddLogText("more");
    std::vector<std::string> offers;
    for (const auto& offer : recording.dispatcher->offers())
      if (offer.event == g || offer.event == e) offers.push_back(offer.text);
    EXPECT_EQ(offers, (std::vector<std::string>{titled ? "Conversion engine" : "", "first"}));
  }
}

TEST(LogLoggedObjects, LoggingThroughTheObject) {
  TTask none;
  ILogEventPtr le;
  EXPECT_FALSE(none.AddLog(K::LK_INFO, "nothing"));
  EXPECT_FALSE(none.AddLog(le, K::LK_INFO, "n=%d", 1));
  EXPECT_EQ(nullptr, le);
  EXPECT_EQ("", none.log_generate_report(true));
  ILogGroupPtr lg;
  EXPECT_FALSE(none.have_log_group(lg));

  auto root = new_log_root();
  TTask task;
  ILogGroupPtr g;
  task.log_group_init(g, root);  // the root writes its session start here
  g->AddLogText("Task one");
  testing::TRecordingScope recording;
  EXPECT_TRUE(task.AddLog(K::LK_INFO, "plain"));
  EXPECT_TRUE(task.AddLog(K::LK_WARNING, "n=%d", 2));
  EXPECT_TRUE(task.AddLog(le, K::LK_ERROR, "%s failed", "copy"));
  le->AddLogText("details");
  le->commit();
  // Every form that does not hand the event back commits it.
  std::vector<std::string> committed;
  for (const auto& offer : recording.dispatcher->offers())
    if (!offer.as_group) committed.push_back(offer.text);
  EXPECT_EQ((std::vector<std::string>{"plain", "n=2", "copy failed\ndetails"}), committed);
  EXPECT_EQ("Task one<br>plain<br>n=2<br>copy failed<br>details<br>", task.log_generate_report(true));
  EXPECT_EQ("Task one\nplain\nn=2\ncopy failed\ndetails\n", task.log_generate_report(false));
}

TEST(LogLoggedObjects, AssigningAndSealing) {
  auto engine = std::make_shared<TEngine>();
  auto task = std::make_shared<TTask>();
  ILogGroupPtr g;
  engine->log_group_init(g, new_log_root());
  EXPECT_FALSE(task->log_group_assign(nullptr));
  EXPECT_TRUE(task->log_group_assign(engine));
  EXPECT_EQ(g, task->Getlog_group());
  EXPECT_TRUE(task->log_group_assign(std::make_shared<TTask>()));  // one without a group
  EXPECT_EQ(nullptr, task->Getlog_group());

  // A group never committed reaches the dispatchers when its owner goes.
  testing::TRecordingScope recording;
  ILogGroupPtr unsealed = TLogGroup::Create("unsealed");
  task->Setlog_group(unsealed);
  task->Setlog_group(g);  // only when none is set
  EXPECT_EQ(unsealed, task->Getlog_group());
  EXPECT_FALSE(unsealed->Getis_sealed());
  task.reset();
  EXPECT_TRUE(unsealed->Getis_sealed());
  ASSERT_EQ(1u, recording.dispatcher->offers().size());
  EXPECT_EQ(unsealed, recording.dispatcher->offers()[0].event);
}

TEST(LogLoggedObjects, EventsOfTheGlobalRoot) {
  testing::TRecordingScope recording;
  EXPECT_TRUE(log_root_add_commit(K::LK_ERROR, "Parsed source %s is not a blu-ray", "/media/disc"));
  EXPECT_TRUE(log_root_add_commit(K::LK_WARNING, "50% done"));  // no arguments: a plain text
  ILogEventPtr le;
  EXPECT_TRUE(log_root_add(le, K::LK_INFO, "kept %d", 1));
  EXPECT_FALSE(log_root_add(le, K::LK_DEBUG, "discarded"));
  const auto offers = recording.dispatcher->offers();
  ASSERT_GE(offers.size(), 2u);
  EXPECT_EQ("Parsed source /media/disc is not a blu-ray", offers[offers.size() - 2].text);
  EXPECT_EQ("50% done", offers.back().text);
  EXPECT_EQ(log_root(), offers.back().event->Getparent());
}

// An exception that ends an owned thread is an error of the application
// log naming the owner; what a handler of any exception caught is a warning
// naming who caught it.
TEST(LogLoggedObjects, AnExceptionThatEndsAnOwnedThreadIsAnErrorOfTheRootNamingTheOwner) {
  struct Case {
    std::function<void()> raise;
    std::string text;
    K kind;
  };
  const Case cases[] = {
      {[] {
         TOwnedThreads threads("TDiscScanner");
         threads.start([] { throw std::runtime_error("disc gone"); });
       },
       "TDiscScanner: a thread ended by an exception: disc gone", K::LK_ERROR},
      {[] {
         try {
           throw std::runtime_error("the sink is gone");
         } catch (...) {
           log_caught("TFileDownloader: the sink's ended()");
         }
       },
       "TFileDownloader: the sink's ended() caught std::runtime_error: the sink is gone", K::LK_WARNING},
  };
  // Also once the dispatchers were shut down and one is registered again.
  for (const bool after_shutdown : {false, true}) {
    SCOPED_TRACE(after_shutdown ? "after a shutdown" : "first");
    if (after_shutdown) log_dispatchers_shutdown();
    testing::TRecordingScope recording;
    ASSERT_NE(log_root(), nullptr);
    for (const Case& c : cases) c.raise();
    const auto offers = recording.dispatcher->offers();
    for (const Case& c : cases) {
      const auto found =
          std::find_if(offers.begin(), offers.end(), [&](const auto& offer) { return offer.text == c.text; });
      ASSERT_NE(found, offers.end()) << c.text;
      EXPECT_EQ(found->event->Getlog_type(), c.kind) << c.text;
      EXPECT_EQ(log_root(), found->event->Getparent()) << c.text;
    }
  }
}

// The log sets its hooks once, when it is made: with no dispatcher to take
// them their lines go to standard error, and a hook set later (a test's)
// stays when a dispatcher registers.
TEST(LogLoggedObjects, TheLogsHooksStayAndWithoutADispatcherWriteToStandardError) {
  ASSERT_NE(log_root(), nullptr);
  log_dispatchers_shutdown();
  const struct {
    std::function<void()> raise;
    std::string line;
  } cases[] = {
      {[] {
         try {
           throw std::runtime_error("no log to take it");
         } catch (...) {
           log_caught("TProbe: a call");
         }
       },
       "TProbe: a call caught std::runtime_error: no log to take it\n"},
      {[] {
         TOwnedThreads threads("TProbe");
         threads.start([] { throw std::runtime_error("gone"); });
       },
       "TProbe: a thread ended by an exception: gone\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    c.raise();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }

  testing::TWarningLines mine;
  testing::TRecordingScope recording;
  report_warning_line("a line of the test");
  EXPECT_EQ(mine.lines(), std::vector<std::string>{"a line of the test"});
  EXPECT_TRUE(recording.dispatcher->offers().empty());
}

}  // namespace
}  // namespace zuv
