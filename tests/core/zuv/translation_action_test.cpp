#include <algorithm>
#include "core/zuv/translation_action.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/text/core_interfaces.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_parser.h"
#include "core/process/main_thread_dispatcher.h"
#include "core/zuv/install/action_test_support.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/translation_files.h"

namespace zuv {
namespace {

using zuv::testing::TempDir;
using R = EActionResult;

using zuv::testing::entry;
using zuv::testing::perform;

TEST(TranslationAction, WithoutACurrentTranslationItFails) {
  std::shared_ptr<ITranslationParser> held;
  global_translation_parser(held);
  set_global_translation_parser(nullptr);
  TempDir dir;
  TActionApplyTranslation action;
  action.setinstall_item(entry(dir.write("tx.json", "{}"), "12"));
  const auto [r, index] = perform(action, {"txapply", "next"});
  EXPECT_EQ(r, R::action_error);
  EXPECT_EQ(index, 1);
  set_global_translation_parser(held);
}

// The program's main thread as the test sees it: posted tasks wait until the
// test runs them, or are dropped unrun.
class TPumpedDispatcher : public IMainThreadDispatcher {
public:
  void post(std::function<void()> task) override {
    std::lock_guard g(mutex_);
    if (!drop) tasks_.push_back(std::move(task));
  }
  // Runs the tasks posted so far on this thread; how many.
  int pump() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard g(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    return static_cast<int>(tasks.size());
  }
  std::atomic<bool> drop{false};

private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// "txapply" as the update run does it: a parser whose current translation
// (French, loaded from the language folder) is installed process-wide, and
// the action performed on a worker thread while this thread plays the main
// thread.
class TxApply : public ::testing::Test {
protected:
  void SetUp() override {
    global_translation_parser(held_parser_);
    held_translator_ = installed_translator();
    set_translator(nullptr);
    const TJson originals = TJson::parse(R"({"originals":[{"text":["Close"],"flags":""}]})");
    ASSERT_EQ(store_->load_originals_json(&originals), 1);
    zuv::testing::write_translation_files(dir_ / "lang", "Zuv Pellora", "fr-FR", {{{"Close"}, {"Fermer"}}});
    parser_ = new_translation_parser(store_, "Zuv Pellora", "", dir_ / "lang", "", "");
    ASSERT_TRUE(parser_->start_list_op(txsrc_local_file, ""));
    ASSERT_TRUE(zuv::testing::eventually([&] { return parser_->state() != tps_working; }, std::chrono::seconds(60)));
    ASSERT_TRUE(parser_->start_load_op(0));
    ASSERT_TRUE(
        zuv::testing::eventually([&] { return parser_->load_state() != tps_working; }, std::chrono::seconds(60)));
    current_ = parser_->current();
    ASSERT_TRUE(current_);
    set_global_translation_parser(parser_);
    set_main_thread_dispatcher(dispatcher_);
  }
  void TearDown() override {
    set_main_thread_dispatcher(nullptr);
    set_global_translation_parser(held_parser_);
    set_translator(held_translator_);
    current_.reset();
    parser_.reset();
    store_->clear();
  }

  // A downloaded data file translating "Close" as `text`, offered as
  // revision `version`; what the action answered.
  R offer(const std::string& text, const std::string& version) {
    const std::string file = dir_.write(
        "tx_" + version + ".json",
        zuv::testing::translation_data_document("Zuv Pellora", "fr-FR", {{{"Close"}, {text}}}).dump());
    TActionApplyTranslation action;
    action.setinstall_item(entry(file, version));
    std::atomic<bool> done{false};
    R result = R::action_unknown;
    std::thread run([&] {
      int32_t index = 0;
      result = action.perform({"txapply"}, index);
      done = true;
    });
    while (!done) {
      dispatcher_->pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.join();
    EXPECT_EQ(dispatcher_->pump(), 0) << "nothing is left for the main thread after the action";
    return result;
  }
  std::string meta_file() const { return dir_.read("lang/Zuv Pellora_fr-FR_meta.json"); }

  TempDir dir_;
  std::shared_ptr<INakedOriginalProvider> store_ = new_naked_original_provider();
  std::shared_ptr<ITranslationParser> parser_, held_parser_;
  std::shared_ptr<ITranslation> current_;
  std::shared_ptr<ITranslator> held_translator_;
  std::shared_ptr<TPumpedDispatcher> dispatcher_ = std::make_shared<TPumpedDispatcher>();
};

TEST_F(TxApply, OnlyARevisionAtLeastTheInstalledOneIsApplied) {
  const int64_t installed = current_->revision();
  ASSERT_GT(installed, 1);
  struct Case {
    const char* what;
    int64_t version;
    const char* text;
    R result;
    const char* shown;  // "Close" as the program shows it afterwards
    int64_t revision;   // the translation's revision afterwards
  };
  const Case cases[] = {
      {"older", installed - 1, "Fermer (ancien)", R::action_error, "Close", installed},
      {"newer", installed + 1, "Fermer (nouveau)", R::action_completed, "Fermer (nouveau)", installed + 1},
      {"the same again", installed + 1, "Fermer (encore)", R::action_completed, "Fermer (encore)", installed + 1},
  };
  for (const Case& c : cases) {
    const std::string meta_before = meta_file();
    EXPECT_EQ(offer(c.text, std::to_string(c.version)), c.result) << c.what;
    EXPECT_EQ(translate("Close"), c.shown) << c.what;
    EXPECT_EQ(current_->revision(), c.revision) << c.what;
    if (c.result == R::action_error) {
      EXPECT_EQ(meta_file(), meta_before) << c.what << ": nothing is written for a refused file";
      EXPECT_NE(installed_translator(), std::dynamic_pointer_cast<ITranslator>(current_)) << c.what;
    } else {
      EXPECT_EQ(TJson::parse(meta_file())["revn"], c.revision) << c.what;
      EXPECT_EQ(installed_translator(), std::dynamic_pointer_cast<ITranslator>(current_)) << c.what;
    }
  }
}

TEST_F(TxApply, ATaskTheMainThreadDropsFailsTheAction) {
  dispatcher_->drop = true;
  EXPECT_EQ(offer("Fermer (perdu)", std::to_string(current_->revision() + 1)), R::action_error);
  EXPECT_EQ(translate("Close"), "Close");
}

TEST(TranslationAction, TheProgramRegistersEveryInstallerActionAndTxapplyOnce) {
  register_update_actions();
  register_update_actions();
  // Other tests of this program may register actions of their own, before or after: only the program's
  // actions are looked at, each must be there once and in the order the runner tries them.
  const std::vector<std::string> ours{"TActionInstall", "TActionClean", "TActionAutoUpdate", "TActionUntar",
                                      "TActionApplyTranslation"};
  std::vector<std::string> names;
  for (const IActionPtr& a : registered_actions())
    if (auto base = std::dynamic_pointer_cast<TBaseAction>(a))
      if (std::find(ours.begin(), ours.end(), base->class_name()) != ours.end()) names.push_back(base->class_name());
  EXPECT_EQ(names, ours);
}

}  // namespace
}  // namespace zuv
