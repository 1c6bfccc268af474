/*
 * Runs action scripts through both runners, with probe actions that record what was performed and
 * on which thread. A script is split into words, and each registered action that recognises a word
 * consumes it together with its argument. The probes stay registered for the whole process, so
 * tests share their records and have to drain them with take before the next one checks. Shutdown
 * requests are counted through a replaced hook that is put back afterwards.
 */
#include "core/notifications/notif_actions.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/log/log_objects.h"
#include "support/eventually.h"

namespace zuv {
namespace {

using zuv::testing::eventually;

// A recording action for one word with an optional argument.
class TProbeAction : public TBaseAction {
public:
  TProbeAction(std::string word, bool takes_argument, EActionResult result)
      : word_(std::move(word)), takes_argument_(takes_argument), result_(result) {}
  bool match(const std::string& word) override { return is_word(word, word_); }
  // On entry index points at the action's word; on return it points past what was consumed. For
  // "probe_show /tmp/a terminate" it moves from 0 to 2, leaving "terminate" for the next action. A
  // missing argument still consumes the word but records nothing, and a word that does not match
  // leaves index alone.
  EActionResult perform(const std::vector<std::string>& words, int32_t& index) override {
    if (!match(words[static_cast<size_t>(index)])) return EActionResult::action_unknown;
    ++index;
    std::string argument;
    if (takes_argument_) {
      if (static_cast<size_t>(index) >= words.size()) return EActionResult::action_param_invalid;
      argument = words[static_cast<size_t>(index++)];
    }
    // An asynchronous run performs on another thread while the test reads the lists, so both are
    // filled under one lock.
    std::lock_guard lock(mutex);
    performed.push_back(argument);
    threads.push_back(std::this_thread::get_id());
    return result_;
  }
  std::string class_name() const override { return "TProbeAction_" + word_; }

  // Hands over the recorded arguments and empties the list; the explicit clear is there because a
  // moved-from vector has no guaranteed content. The thread ids are left in place.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    auto list = std::move(performed);
    performed.clear();
    return list;
  }

  std::mutex mutex;
  std::vector<std::string> performed;
  std::vector<std::thread::id> threads;

private:
  std::string word_;
  bool takes_argument_;
  EActionResult result_;
};

// The members are initialised before the constructor body runs, so both probes exist when they are
// registered.
struct Probes {
  std::shared_ptr<TProbeAction> show = std::make_shared<TProbeAction>("probe_show", true, EActionResult::action_completed);
  std::shared_ptr<TProbeAction> fail = std::make_shared<TProbeAction>("probe_fail", false, EActionResult::action_error);
  Probes() {
    register_action(show);
    register_action(fail);
  }
};

// The registry is process-wide: the probes are registered once.
Probes& probes() {
  static Probes p;
  return p;
}

// Counts shutdown requests for the lifetime of one test. The hook captures this, so the destructor
// must restore the previous hook before the counter is gone.
struct ShutdownCounter {
  std::atomic<int> calls{0};
  TShutdownHook previous;
  ShutdownCounter() {
    previous = set_shutdown_hook([this] { ++calls; });
  }
  ~ShutdownCounter() { set_shutdown_hook(previous); }
};

TEST(ActionScripts, SplitIntoWords) {
  struct Case {
    std::string script;
    std::vector<std::string> words;
  };
  // Runs of spaces and commas yield no empty words. A script wholly in single quotes is unquoted
  // first, with doubled quotes becoming one, and only then split: the third row becomes open 'x y'
  // and so three words. An unclosed quote stays part of its word.
  const Case cases[] = {
      {"open /tmp/a terminate", {"open", "/tmp/a", "terminate"}},
      {" a,, b  ,c ", {"a", "b", "c"}},
      {"'open ''x y'''", {"open", "'x", "y'"}},
      {"'unclosed x", {"'unclosed", "x"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_action_words(c.script), c.words) << c.script;
}

TEST(ActionScripts, PerformActionsCountsWhatStartedOrCompleted) {
  auto& p = probes();
  ShutdownCounter shutdown;
  struct Case {
    std::string script;
    int32_t performed;
    std::vector<std::string> shown;
    int shutdowns;
  };
  // The terminate word counts as performed itself, so the first row gives 2. Words match whatever
  // their case.
  const Case cases[] = {
      {"probe_show /tmp/a terminate", 2, {"/tmp/a"}, 1},
      {"  PROBE_SHOW x, TERMINATE ", 2, {"x"}, 1},
      // A missing argument is not counted; unknown words are skipped.
      {"probe_show", 0, {}, 0},
      {"frobnicate twice probe_show y", 1, {"y"}, 0},
      // An error does not stop the run and is not counted.
      {"probe_fail terminate", 1, {}, 1},
      {"", 0, {}, 0},
  };
  for (const Case& c : cases) {
    shutdown.calls = 0;
    EXPECT_EQ(PerformActions(c.script, false), c.performed) << c.script;
    EXPECT_EQ(p.show->take(), c.shown) << c.script;
    EXPECT_EQ(shutdown.calls, c.shutdowns) << c.script;
  }
  // probe_fail recorded an entry above; left there, it would upset the next test, which expects
  // exactly one.
  p.fail->take();
}

TEST(ActionScripts, PerformActionScriptStopsAtAnError) {
  auto& p = probes();
  ShutdownCounter shutdown;
  // The run ends at probe_fail, so neither the second probe_show nor terminate is reached.
  EXPECT_FALSE(PerformActionScript("probe_show a probe_fail probe_show b terminate", nullptr, nullptr));
  EXPECT_EQ(p.show->take(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(p.fail->take().size(), 1u);
  EXPECT_EQ(shutdown.calls, 0);
  // Unknown words and missing arguments are no failure.
  EXPECT_TRUE(PerformActionScript("unknown words only", nullptr, nullptr));
  EXPECT_TRUE(PerformActionScript("terminate probe_show", nullptr, nullptr));
  EXPECT_EQ(shutdown.calls, 1);
}

TEST(ActionScripts, PerformActionScriptJoinsDoubleQuotedWords) {
  auto& p = probes();
  // The three words between the double quotes are rejoined with single spaces, so the two spaces
  // after "my" become one, and the quotes stay in the argument. A quote that is not closed leaves
  // its word as it was.
  EXPECT_TRUE(PerformActionScript("probe_show \"/tmp/my  video file.mkv\" probe_show \"open", nullptr, nullptr));
  EXPECT_EQ(p.show->take(), (std::vector<std::string>{"\"/tmp/my video file.mkv\"", "\"open"}));
  // The other runner does not join them.
  PerformActions("probe_show \"/tmp/my file\"", false);
  EXPECT_EQ(p.show->take(), (std::vector<std::string>{"\"/tmp/my"}));
}

TEST(ActionScripts, ObserverAndLogGroupReachEachActionBeforeItPerforms) {
  auto& p = probes();
  ILogGroupPtr group;
  log_root()->find_group(".action_test_group", group, true);
  ASSERT_TRUE(group);
  std::vector<std::string> seen;
  EXPECT_TRUE(PerformActionScript(
      "probe_show x", [&](const IActionPtr& action) {
        // The number of entries is sampled inside the observer: 0 shows it is called before
        // perform, as afterwards it would be 1.
        seen.push_back(std::dynamic_pointer_cast<TBaseAction>(action)->class_name() + " " +
                       std::to_string(p.show->performed.size()));
      },
      group));
  EXPECT_EQ(seen, (std::vector<std::string>{"TProbeAction_probe_show 0"}));
  EXPECT_EQ(p.show->log_group(), group);
  p.show->take();

  // An event that is no group is refused and leaves no group kept.
  ILogEventPtr event = group->new_event(Tlog_kind::LK_INFO);
  EXPECT_FALSE(p.show->set_log_group(event));
  EXPECT_NE(p.show->log_group(), group);
}

TEST(ActionScripts, AnActionWithoutGroupLogsUnderItsClassName) {
  TProbeAction action("probe_alone", false, EActionResult::action_completed);
  const ILogGroupPtr group = action.log_group();
  ASSERT_TRUE(group);
  EXPECT_EQ(group->Getgroup_id(), "TProbeAction_probe_alone");
  // Asking again gives the same group, so the fallback is stable across calls.
  EXPECT_EQ(action.log_group(), group);
}

TEST(ActionScripts, AsynchronousRunsAnswerAtOnceAndPerformOnAnotherThread) {
  auto& p = probes();
  {
    // Earlier synchronous runs left their thread ids here, and take does not remove them. The
    // inner block releases the mutex before the run, which needs it to record.
    std::lock_guard lock(p.show->mutex);
    p.show->threads.clear();
  }
  // The answer is 0 because nothing is counted for a run handed to another thread.
  EXPECT_EQ(PerformActions("probe_show later", true), 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(p.show->mutex);
    return !p.show->performed.empty();
  }));
  // take locks the same non-recursive mutex, so it must come before the guard below.
  EXPECT_EQ(p.show->take(), (std::vector<std::string>{"later"}));
  std::lock_guard lock(p.show->mutex);
  ASSERT_EQ(p.show->threads.size(), 1u);
  EXPECT_NE(p.show->threads[0], std::this_thread::get_id());
}

TEST(ActionScripts, TerminateWithoutHookDoesNotEndTheProcess) {
  // With no hook set, terminate still counts as performed and the process goes on.
  const TShutdownHook previous = set_shutdown_hook(nullptr);
  EXPECT_EQ(PerformActions("terminate", false), 1);
  set_shutdown_hook(previous);
}

}  // namespace
}  // namespace zuv
