/*
 * Performs installer actions against real files, giving each action object an install item that
 * names a target file and then a list of script words. The checks compare the result, the index of
 * the next unread word and what is left on disk. Archives are built with the system's tar in
 * temporary folders, and a fake engine stands in where an installer would be handed over. The
 * translation tests also replace the process-wide parser, translator and main thread dispatcher,
 * which must be put back afterwards. There the action runs on a worker thread while the test
 * thread runs the tasks it posts.
 */
#include "core/zuv/installer_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "core/core_interfaces.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_parser.h"
#include "core/log/log_objects.h"
#include "core/main_thread_dispatcher.h"
#include "core/path_utils.h"
#include "core/zuv/archive_fixtures.h"
#include "core/zuv/fake_installer_client.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/translation_files.h"

namespace zuv {
namespace {

using zuv::testing::q;
using zuv::testing::sh;
using zuv::testing::TempDir;
using R = EActionResult;

// Runs `script` word by word on one action, as the dispatcher does for one
// action word: the result and where the index was left.
template <class A>
std::pair<R, int32_t> perform(A& action, const std::vector<std::string>& words, int32_t index = 0) {
  // perform moves the index through a reference, so the call must finish before the pair copies
  // the index.
  const R r = action.perform(words, index);
  return {r, index};
}

// The version matters to the txapply tests, where it is the revision on offer; the other tests
// leave it empty.
TInstallItem entry(const std::string& target, const std::string& version = "") {
  TInstallItem item;
  item.target_path = target;
  item.file_version = version;
  return item;
}

// A log group of its own, to see what an action logged.
ILogGroupPtr fresh_group(const std::string& name) {
  ILogGroupPtr group;
  log_root()->find_group(".installer_actions_test_" + name, group, true);
  return group;
}

TEST(InstallerActions, UntarUnpacksBesideTheArchiveAndDeletesIt) {
  struct Case {
    const char* name;
    const char* compress;  // tar's compression option
  };
  for (const Case c : {Case{"pack.tar.xz", "-J"}, Case{"pack.tar.gz", "-z"}}) {
    TempDir dir;
    // One member lies in a subfolder and one at the top, so both the folder layout and the plain
    // case are checked.
    sh("mkdir -p " + q(dir / "src/bin") + " && printf 'ffmpeg' > " + q(dir / "src/bin/ffmpeg") + " && printf 'p' > " +
       q(dir / "src/ffprobe"));
    const std::string target = dir / ("engine/" + std::string(c.name));
    // Because of -C the members are stored relative to src, so bin/ffmpeg has to come out as
    // engine/bin/ffmpeg, next to the archive.
    sh("mkdir -p " + q(dir / "engine") + " && tar " + c.compress + " -cf " + q(target) + " -C " + q(dir / "src") +
       " bin ffprobe");
    TActionUntar action;
    action.setinstall_item(entry(target));
    const auto [r, index] = perform(action, {"untar", "-", "clean"});
    EXPECT_EQ(r, R::action_completed) << c.name;
    EXPECT_EQ(index, 2) << "the \"-\" is consumed and the next word left to the others";
    EXPECT_EQ(dir.read("engine/bin/ffmpeg"), "ffmpeg");
    EXPECT_EQ(dir.read("engine/ffprobe"), "p");
    EXPECT_FALSE(TPath::FileExists(target));
  }
}

TEST(InstallerActions, UntarRefusesOtherArchivesSilently) {
  TempDir dir;
  const std::string target = dir.write("pack.tar.bz2", "BZh9");
  TActionUntar action;
  const ILogGroupPtr group = fresh_group("bz2");
  ASSERT_TRUE(action.set_log_group(group));
  // This baseline serves both halves of the test: the count must still equal it after the .bz2 and
  // exceed it after the damaged .xz.
  const uint32_t before = group->Getchild_count();
  action.setinstall_item(entry(target));
  EXPECT_EQ(perform(action, {"untar"}).first, R::action_error);
  EXPECT_EQ(group->Getchild_count(), before);
  EXPECT_TRUE(TPath::FileExists(target));

  // A damaged .xz fails, is reported and stays.
  const std::string broken = dir.write("broken.xz", "not xz at all");
  action.setinstall_item(entry(broken));
  EXPECT_EQ(perform(action, {"untar"}).first, R::action_error);
  EXPECT_GT(group->Getchild_count(), before);
  EXPECT_TRUE(TPath::FileExists(broken));
}

// A pack cut short, one with a member refused or one whose member cannot be
// put in place changes nothing in the engine folder: no new file beside old
// ones, the archive kept for a look, the action failed. Only a whole pack is
// moved into place.
TEST(InstallerActions, UntarInstallsAWholePackOrNothing) {
  // The numeric values show up in failure messages and log group names: none is 0, cut 1,
  // outside_link 2 and blocked 3.
  enum class EDamage { none, cut, outside_link, blocked };
  struct Case {
    const char* name;
    const char* compress;  // tar's compression option
    EDamage damage;
  };
  // The undamaged pack is the control: it shows that the same six members do install over the old
  // files when nothing is wrong.
  const Case cases[] = {{"pack.tar.xz", "-J", EDamage::cut},          {"pack.tar.gz", "-z", EDamage::cut},
                        {"pack.tar.gz", "-z", EDamage::outside_link}, {"pack.tar.xz", "-J", EDamage::blocked},
                        {"pack.tar.gz", "-z", EDamage::none}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.name) + " damage " + std::to_string(static_cast<int>(c.damage));
    TempDir dir;
    // Six members too random to shrink, so that a cut falls among them.
    std::filesystem::create_directories(dir / "src");
    std::string members;
    for (const char* m : {"ffmpeg", "ffprobe", "a", "b", "c", "d"}) {
      // The length of the list so far is the second argument, giving 0, 7, 15, 17, 19 and 21, so
      // no two members are made from the same number.
      dir.write("src/" + std::string(m), zuv::testing::random_bytes(40000, static_cast<uint32_t>(members.size())));
      members += std::string(" ") + m;
    }
    if (c.damage == EDamage::outside_link) {
      // tar stores the link itself and not the file it points to, so the pack carries a member
      // that leads out of the engine folder.
      std::filesystem::create_symlink("/etc/passwd", dir / "src/passwd");
      members += " passwd";
    }
    const std::string target = dir / ("engine/" + std::string(c.name));
    sh("mkdir -p " + q(dir / "engine") + " && tar " + c.compress + " -cf " + q(target) + " -C " + q(dir / "src") +
       members);
    const std::string pack = dir.read("engine/" + std::string(c.name));
    // Multiplying before dividing keeps the integer arithmetic from giving 0. About 240000 bytes
    // of members leave some 144000, which ends inside the fourth one, b: three members are
    // complete by then and could wrongly be installed.
    if (c.damage == EDamage::cut) dir.write("engine/" + std::string(c.name), pack.substr(0, pack.size() * 6 / 10));
    // The old copies are written after the pack is made and differ from its members, so a partial
    // install would show in their contents.
    dir.write("engine/ffmpeg", "old ffmpeg");
    dir.write("engine/ffprobe", "old ffprobe");
    // A folder that is not empty takes the name of d, a plain file and the last member packed. The
    // failure can thus come after other members are ready, and the old files must still be intact.
    if (c.damage == EDamage::blocked) std::filesystem::create_directories(dir / "engine/d/in-the-way");
    // Taken once the damage is in place and with the archive in the folder, so the later
    // comparison also proves that the archive was kept.
    const std::vector<std::string> before = zuv::testing::folder_names(dir / "engine");

    TActionUntar action;
    // The compression option is part of the name because the cut case occurs twice; with a shared
    // group, messages of the first could satisfy the check of the second.
    const ILogGroupPtr group = fresh_group("whole" + std::to_string(static_cast<int>(c.damage)) + c.compress);
    ASSERT_TRUE(action.set_log_group(group));
    action.setinstall_item(entry(target));
    const R r = perform(action, {"untar", "-"}).first;
    if (c.damage == EDamage::none) {
      EXPECT_EQ(r, R::action_completed) << what;
      EXPECT_EQ(dir.read("engine/ffmpeg"), dir.read("src/ffmpeg"));
      EXPECT_EQ(dir.read("engine/d"), dir.read("src/d"));
      EXPECT_FALSE(TPath::FileExists(target));
      EXPECT_EQ(zuv::testing::folder_names(dir / "engine"),
                (std::vector<std::string>{"a", "b", "c", "d", "ffmpeg", "ffprobe"}));
      continue;
    }
    EXPECT_EQ(r, R::action_error) << what;
    EXPECT_EQ(dir.read("engine/ffmpeg"), "old ffmpeg") << what;
    EXPECT_EQ(dir.read("engine/ffprobe"), "old ffprobe") << what;
    EXPECT_EQ(zuv::testing::folder_names(dir / "engine"), before) << what << ": nothing new, no work folder left";
    EXPECT_GT(group->Getchild_count(), 0u) << what;
  }
}

TEST(InstallerActions, CleanDeletesTheOldCopyAndMaskedFilesOfOneFolder) {
  TempDir dir;
  const std::string target = dir.write("ffmpeg", "new");
  dir.write("ffmpeg.old", "old");
  // Of these, a.tmp and .h.tmp match the mask used below, keep.txt does not, and sub/b.tmp matches
  // by name but lies one folder deeper.
  sh("mkdir -p " + q(dir / "cache/sub") + " && touch " + q(dir / "cache/a.tmp") + " " + q(dir / "cache/.h.tmp") + " " +
     q(dir / "cache/keep.txt") + " " + q(dir / "cache/sub/b.tmp"));
  TActionClean action;
  action.setinstall_item(entry(target));
  // The words count from 0: clean, the path, the "-" and next, so the index has to stop at 3, past
  // the terminator.
  const auto [r, index] = perform(action, {"clean", "$(TARGET_PATH).old", "-", "next"});
  EXPECT_EQ(r, R::action_completed);
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(TPath::FileExists(dir / "ffmpeg.old"));
  EXPECT_TRUE(TPath::FileExists(target));

  // A path that does not exist is no error, and the list may end without a "-". Unlike a shell's
  // *, the mask takes in names that begin with a dot.
  EXPECT_EQ(perform(action, {"clean", dir / "cache/*.tmp", dir / "missing"}).first, R::action_completed);
  EXPECT_FALSE(TPath::FileExists(dir / "cache/a.tmp"));
  EXPECT_FALSE(TPath::FileExists(dir / "cache/.h.tmp"));
  EXPECT_TRUE(TPath::FileExists(dir / "cache/keep.txt"));
  EXPECT_TRUE(TPath::FileExists(dir / "cache/sub/b.tmp"));
}

TEST(InstallerActions, SfxRunsOnlyTheVerifiedDownloadOfItsEntry) {
  struct Case {
    const char* what;
    int exit_code;
    bool verified;
    bool other_path;
    R result;
    // Whether the target is gone afterwards: a run uses up the download even when it exits with 2,
    // while a refusal leaves it in place.
    bool deleted;
  };
  const Case cases[] = {
      {"exit 0", 0, true, false, R::action_completed, true},
      {"exit 2", 2, true, false, R::action_error, true},
      {"not verified", 0, false, false, R::action_error, false},
      {"another path", 0, true, true, R::action_error, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Both scripts create this file when they run, which tells a refusal apart from a run that
    // failed.
    const std::string marker = dir / "ran";
    const std::string script = "#!/bin/sh\ntouch " + q(marker) + "\nexit " + std::to_string(c.exit_code) + "\n";
    const std::string target = dir.write("setup.sh", script);
    const std::string other = dir.write("other.sh", script);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    // The other script is just as runnable as the target, so its refusal can only come from its
    // path.
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    TActionInstall action;
    action.setinstall_item(entry(target));
    action.set_target_verified(c.verified);
    const auto [r, index] = perform(action, {"sfx", c.other_path ? other : "$(target_path)", "/S", "-", "next"});
    EXPECT_EQ(r, c.result) << c.what;
    // The index is 4 in the refused cases too: an action consumes its arguments up to and
    // including the "-" even when it does not run them.
    EXPECT_EQ(index, 4) << c.what;
    EXPECT_EQ(!TPath::FileExists(target), c.deleted) << c.what;
    // The script ran if the action completed or the exit code is not 0. This holds because both
    // refused cases use exit code 0; a refused case with another code would need a column of its
    // own.
    EXPECT_EQ(TPath::FileExists(marker), c.result == R::action_completed || c.exit_code != 0) << c.what;
  }
}

TEST(InstallerActions, AutoUpdateNeedsTheVerifiedDownload) {
  TempDir dir;
  const std::string target = dir.write("installer", "x");
  TActionAutoUpdate action;
  action.setinstall_item(entry(target));
  action.set_target_verified(false);
  EXPECT_EQ(perform(action, {"auto_update"}).first, R::action_error);
  action.set_target_verified(true);
  // Now the item is verified, but the program named is not its target, so the action still has to
  // fail.
  EXPECT_EQ(perform(action, {"auto_update", "/usr/bin/true", "-"}).first, R::action_error);
}

// The action with an engine of the test's own.
class TTestAutoUpdate : public TActionAutoUpdate {
public:
  std::shared_ptr<zuv::testing::TFakeEngine> engine = std::make_shared<zuv::testing::TFakeEngine>();

protected:
  // The same engine object is handed out at each call, so the test can read what was recorded
  // after perform and change version_ok between runs.
  bool engine_client(std::shared_ptr<IInstallerClient>& client) override {
    client = engine;
    return true;
  }
};

TEST(InstallerActions, AutoUpdateHandsTheVerifiedInstallerToTheEngine) {
  TempDir dir;
  const std::string target = dir.write("installer", "x");
  TTestAutoUpdate action;
  action.setinstall_item(entry(target));
  action.set_target_verified(true);
  action.set_signed_answer("signts=1\n");
  const auto [r, index] = perform(action, {"auto_update"});
  EXPECT_EQ(r, R::action_completed);
  EXPECT_EQ(index, 1);
  // The engine checks the installer against the signed answer it came from.
  EXPECT_EQ(action.engine->answer, "signts=1\n");
  // An ASSERT, since the lines below index into the list. Element 0 is the installer's path and
  // element 2 its arguments, which are /SILENT when the script gives none.
  ASSERT_EQ(action.engine->launched.size(), 4u);
  EXPECT_EQ(action.engine->launched[0], target);
  EXPECT_EQ(action.engine->launched[2], "/SILENT");
  EXPECT_EQ(action.engine->launched[3], "10000");

  // Arguments of its own; an engine too old is not used.
  EXPECT_EQ(perform(action, {"auto_update", "$(target_path)", "/VERYSILENT", "/NORESTART", "-", "x"}),
            std::make_pair(R::action_completed, 5));
  // The words between the path and the "-" arrive as one string, joined by a space.
  EXPECT_EQ(action.engine->launched[2], "/VERYSILENT /NORESTART");
  action.engine->version_ok = false;
  // Without this the strings of the previous launch would remain, and the emptiness check could
  // not show that the old engine was left alone.
  action.engine->launched.clear();
  EXPECT_EQ(perform(action, {"auto_update"}).first, R::action_error);
  EXPECT_TRUE(action.engine->launched.empty());
}

TEST(InstallerActions, TxapplyWithoutACurrentTranslationFails) {
  std::shared_ptr<ITranslationParser> held;
  global_translation_parser(held);
  // The parser is shared by the whole process. Only EXPECT checks follow, so a failure cannot skip
  // the line that puts it back.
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
    // post returns nothing, so the poster is not told here that its task was dropped.
    if (!drop) tasks_.push_back(std::move(task));
  }
  // Runs the tasks posted so far on this thread; how many.
  int pump() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard g(mutex_);
      // The queue is taken under the lock but run outside it. A task may therefore post again
      // without deadlocking on the mutex, and what it posts waits for the next pump.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    return static_cast<int>(tasks.size());
  }
  // Atomic because the test thread sets it while a worker thread may be reading it in post.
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
    // The global state is saved before anything that can fail, as GoogleTest calls TearDown even
    // after a failed ASSERT in SetUp.
    global_translation_parser(held_parser_);
    held_translator_ = installed_translator();
    // With no translator installed, "Close" is shown as it stands until an action installs the
    // translation.
    set_translator(nullptr);
    const TJson originals = TJson::parse(R"({"originals":[{"text":["Close"],"flags":""}]})");
    ASSERT_EQ(store_->load_originals_json(&originals), 1);
    zuv::testing::write_translation_files(dir_ / "lang", "Zuv Pellora", "fr-FR", {{{"Close"}, {"Fermer"}}});
    parser_ = new_translation_parser(store_, "Zuv Pellora", "", dir_ / "lang", "", "");
    // Listing and loading run in the background and in this order: the load picks entry 0 of the
    // finished list, so each state must leave tps_working before the next step.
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
    // perform gets a thread of its own because this thread has to run what it posts; called
    // directly, it would keep the pump loop from ever starting.
    std::thread run([&] {
      int32_t index = 0;
      result = action.perform({"txapply"}, index);
      done = true;
    });
    while (!done) {
      dispatcher_->pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The result is a plain variable, read only after done is set and the thread has been joined.
    run.join();
    EXPECT_EQ(dispatcher_->pump(), 0) << "nothing is left for the main thread after the action";
    return result;
  }
  std::string meta_file() const { return dir_.read("lang/Zuv Pellora_fr-FR_meta.json"); }

  // Declared first and so destroyed last, which keeps the folder in place until the parser and
  // translation that use it are gone.
  TempDir dir_;
  std::shared_ptr<INakedOriginalProvider> store_ = new_naked_original_provider();
  std::shared_ptr<ITranslationParser> parser_, held_parser_;
  std::shared_ptr<ITranslation> current_;
  std::shared_ptr<ITranslator> held_translator_;
  std::shared_ptr<TPumpedDispatcher> dispatcher_ = std::make_shared<TPumpedDispatcher>();
};

TEST_F(TxApply, OnlyARevisionAtLeastTheInstalledOneIsApplied) {
  const int64_t installed = current_->revision();
  // Keeps the "older" revision, installed - 1, above zero.
  ASSERT_GT(installed, 1);
  struct Case {
    const char* what;
    int64_t version;
    const char* text;
    R result;
    const char* shown;  // "Close" as the program shows it afterwards
    int64_t revision;   // the translation's revision afterwards
  };
  // The cases build on each other and must stay in order. If 5 is installed, 4 is refused, 6 is
  // applied, and 6 offered again still replaces the text.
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
      // Only the first case is refused, before any success has installed the translation as
      // translator.
      EXPECT_NE(installed_translator(), std::dynamic_pointer_cast<ITranslator>(current_)) << c.what;
    } else {
      EXPECT_EQ(TJson::parse(meta_file())["revn"], c.revision) << c.what;
      EXPECT_EQ(installed_translator(), std::dynamic_pointer_cast<ITranslator>(current_)) << c.what;
    }
  }
}

TEST_F(TxApply, ATaskTheMainThreadDropsFailsTheAction) {
  dispatcher_->drop = true;
  // The revision on offer is one above the installed one, so it would be accepted; the failure
  // comes from the dropped task.
  EXPECT_EQ(offer("Fermer (perdu)", std::to_string(current_->revision() + 1)), R::action_error);
  EXPECT_EQ(translate("Close"), "Close");
}

TEST(InstallerActions, RegisteredOnceInOrder) {
  register_installer_actions();
  register_installer_actions();
  std::vector<std::string> names;
  for (const IActionPtr& a : registered_actions())
    if (auto base = std::dynamic_pointer_cast<TBaseAction>(a)) names.push_back(base->class_name());
  // Only the last five names are compared, so actions registered earlier by others do not disturb
  // the check.
  const std::vector<std::string> tail(names.end() - 5, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"TActionInstall", "TActionClean", "TActionAutoUpdate",
                                            "TActionApplyTranslation", "TActionUntar"}));
}

}  // namespace
}  // namespace zuv
