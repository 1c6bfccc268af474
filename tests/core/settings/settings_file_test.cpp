/*
 * Builds settings stores over files in temporary folders and checks what is loaded, what is
 * refused and what ends up on disk. The build declares the settings through declare_all and reads
 * the file; commits then change values, and a direct save, the lazy-save thread or clear writes
 * them. The results are read back as raw bytes, as parsed JSON or through a second store. Failing
 * saves are judged by the returned result, the error log, the folder's contents and whether the
 * change is still pending. The last tests use the snapshot hook to place a commit or a delay
 * inside a running save.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/log/log_objects.h"
#include "core/platform/event.h"
#include "core/settings/appsettings_core.h"
#include "settings_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/warning_lines.h"

namespace zuv {
namespace {

using testing::built_store;
using testing::declare;
using testing::file_bytes;
using testing::folder_names;
using testing::TempDir;
using Json = nlohmann::ordered_json;

// The header as a bare member without the outer braces, so a case can put "{" before it and more
// members after it. Its revision 7 is the number built_store reports from its build.
const char* const kHeader = R"("zuv_settings":{"timestamp":1700000000,"revision":7})";

// The order of these declarations is a contract: the saved file lists its members in this order,
// and the tests compare that order literally.
void declare_all(IAppSettings& settings) {
  // With the limits 1 to 32, a stored 9 is accepted, while a stored 99 is refused and leaves the
  // default 8.
  declare(settings, "count", TValue::From(int32_t(8)))
      ->get_setting_preset()
      ->preset_limits(TValue::From(int32_t(1)), TValue::From(int32_t(32)), {});
  declare(settings, "name", TValue::From("x"));
  declare(settings, "ratio", TValue::From(0.5));
  // A float beside the double above: both are saved under the same kind, 4, so reading has to
  // convert to the declared type.
  declare(settings, "scale", TValue::From(1.0f));
  // The file holds the enumeration's number, expert being 3.
  declare(settings, "mode", TValue::From(EAppSettingExpertise::settingexpertise_basic));
  declare(settings, "flag", TValue::From(false));
  // Declared as int64_t because a test stores 5000000000 in it, more than the 2147483647 an
  // int32_t can hold.
  declare(settings, "big", TValue::From(int64_t(0)));
  declare(settings, "encoders", TValue::From(std::vector<TSettingIdNumber>{{"libx265", 0, true}}));
}

// The names of the file's members after the header.
std::vector<std::string> members_of(const std::string& path) {
  std::vector<std::string> names;
  // The false turns off exceptions: text that cannot be parsed gives a discarded value, which is
  // not an object and so ends at the next check.
  const Json root = Json::parse(file_bytes(path), nullptr, false);
  // A marker instead of an empty list, so that an unreadable file is not mistaken for one holding
  // just the header.
  if (!root.is_object()) return {"<not an object>"};
  // ordered_json keeps the members as they stand in the file, so callers can check the order too.
  for (const auto& [name, value] : root.items())
    if (name != "zuv_settings") names.push_back(name);
  return names;
}

// Gives the permission bits alone: the mask 07777 removes the file type, so a regular file of mode
// 0600 compares equal to 0600.
mode_t mode_of(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Each case runs the whole cycle: put the file in place, build, check the loaded values, check
// that nothing is written without a commit, then commit, save and list the members. It separates
// two degrees of refusal: a bad member costs just that setting, whereas a file that is unreadable,
// headerless or too deeply nested is set aside whole.
TEST(SettingsFile, LoadAndSave) {
  // In the case nested 65 deep, the root object and the object of "count" make two levels and the
  // 63 arrays the rest.
  const struct {
    const char* situation;
    // Without a value no file is created at all, which is not the same as an empty file.
    std::optional<std::string> file;
    int64_t count;  // as loaded
    double ratio;
    // True when the whole file is refused: it is renamed and every setting starts from its
    // default.
    bool kept_aside;
    // Committed before "name"; the value 8 is the default, so "count" has to vanish from the saved
    // file although it was loaded as 9.
    std::optional<int32_t> commit_count;
    // An unforced save leaves out settings at their default. With "ratio" loaded as 0.25 and
    // "name" committed, the list is "name", "ratio", in declaration order.
    std::vector<std::string> saved;  // members after committing name = "y" and saving
  } cases[] = {
      {"no file", std::nullopt, 8, 0.5, false, std::nullopt, {"name"}},
      {"not JSON", "{\"zuv_settings\":", 8, 0.5, true, std::nullopt, {"name"}},
      {"no header", R"({"count":{"tk":1,"v":9}})", 8, 0.5, true, std::nullopt, {"name"}},
      {"another kind", std::string("{") + kHeader + R"(,"count":{"tk":18,"v":"9"},"ratio":{"tk":4,"v":0.25}})", 8,
       0.25, false, std::nullopt, {"name", "ratio"}},
      {"out of range", std::string("{") + kHeader + R"(,"count":{"tk":1,"v":99},"ratio":{"tk":4,"v":0.25}})", 8,
       0.25, false, std::nullopt, {"name", "ratio"}},
      {"unknown setting", std::string("{") + kHeader + R"(,"gone":{"tk":1,"v":1},"count":{"tk":1,"v":9}})", 9, 0.5,
       false, std::nullopt, {"count", "name"}},
      {"back to its default", std::string("{") + kHeader + R"(,"count":{"tk":1,"v":9}})", 9, 0.5, false, 8,
       {"name"}},
      {"nested 65 deep", std::string("{") + kHeader + R"(,"count":{"tk":1,"v":)" + std::string(63, '[') + "9" +
                             std::string(63, ']') + "}}",
       8, 0.5, true, std::nullopt, {"name"}},
      {"nested 100000 deep", std::string("{") + kHeader + R"(,"count":{"tk":1,"v":)" + std::string(100000, '[') +
                                 std::string(100000, ']') + "}}",
       8, 0.5, true, std::nullopt, {"name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    TempDir dir;
    const std::string path = dir / "settings.json";
    // The file must exist before the store is built, since the build is what reads it.
    if (c.file) dir.write("settings.json", *c.file);

    // A file set aside is told as every refused file is: a warning line
    // (the application log's once it exists), nothing more.
    zuv::testing::TWarningLines warning_lines;
    ::testing::internal::CaptureStderr();
    auto store = built_store(path, declare_all);
    const std::string others = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> warnings = warning_lines.lines();
    // Apart from the warning lines collected separately, loading must print nothing to the error
    // stream.
    EXPECT_EQ(others, "");
    EXPECT_EQ(store->setting_integer_value("count", 0), c.count);
    EXPECT_EQ(store->setting_double_value("ratio", 0), c.ratio);
    // Loading does not count as a change, not even when a member was refused and its default took
    // over.
    EXPECT_FALSE(store->is_modified());

    std::vector<std::string> aside;
    // Whatever lies in the folder beside settings.json was put there by the load.
    for (const std::string& name : folder_names(dir.path()))
      if (name != "settings.json") aside.push_back(name);
    if (c.kept_aside) {
      // An ASSERT, because the lines below index the first element.
      ASSERT_EQ(aside.size(), 1u);
      // regex_match needs the whole name to fit, so an extra suffix or a missing digit fails.
      EXPECT_TRUE(std::regex_match(aside[0], std::regex(R"(settings\.json\.corrupt-\d{8}-\d{6})"))) << aside[0];
      // The refused file is kept byte for byte, so its contents can still be recovered by hand.
      EXPECT_EQ(file_bytes(dir / aside[0]), *c.file);
      ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
      EXPECT_NE(warnings[0].find(aside[0]), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find("defaults used"), std::string::npos) << warnings[0];
    } else {
      EXPECT_TRUE(aside.empty());
      EXPECT_EQ(warnings, std::vector<std::string>{});
    }

    // Nothing is written until a commit.
    store->start_lazy_save();
    EXPECT_TRUE(store->stop_lazy_save());
    // A file that was read stays exactly as it was, unknown and refused members included; after a
    // refusal, or with no file, there is still none under this name.
    EXPECT_EQ(file_bytes(path), c.file && !c.kept_aside ? *c.file : "<missing>");

    if (c.commit_count) {
      EXPECT_TRUE(store->commit_value("count", TValue::From(*c.commit_count)));
    }
    EXPECT_TRUE(store->commit_value("name", TValue::From("y")));
    EXPECT_TRUE(store->save_settings(false).ok());
    // Members that were refused or unknown at load disappear here, because the save writes from
    // the store's settings and not from the old text.
    EXPECT_EQ(members_of(path), c.saved);
    store->clear();
  }
}

// Compares the saved text itself, so a change in spacing, member order, kind numbers or escaping
// fails here. Two runs cover a header with and without details of the executable.
TEST(SettingsFile, CompactObjectWithTheHeaderFirst) {
  const struct {
    bool with_version;
    // What follows the timestamp inside the header; the header's closing brace is added by the
    // comparison below.
    const char* header_members;
  } cases[] = {
      {false, R"("revision":7)"},
      {true, R"("revision":7,"exe":"/opt/pellora/pellora","exe_version":"1.2.3","exe_hash":"00ff","zuv_pid":79)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TAppSettingsOptions options;
    // The path, version, hash and product number of the fake are what the second case expects in
    // its header, so the two must be changed together.
    if (c.with_version) options.exe_version = [] { return std::make_shared<testing::TFakeExeVersion>(); };
    auto store = built_store(dir / "settings.json", declare_all, options);
    // Each setting of declare_all gets a value other than its default; one left at its default
    // would be missing from the text.
    store->commit_value("count", TValue::From(int32_t(9)));
    store->commit_value("name", TValue::From("été"));
    store->commit_value("ratio", TValue::From(0.25));
    store->commit_value("scale", TValue::From(2.5f));
    store->commit_value("mode", TValue::From(EAppSettingExpertise::settingexpertise_expert));
    store->commit_value("flag", TValue::From(true));
    store->commit_value("big", TValue::From(int64_t(5000000000)));
    store->commit_value("encoders", TValue::From(std::vector<TSettingIdNumber>{{"libaom-av1", 2, true}}));
    // The clock is read on both sides of the save because the written second cannot be known in
    // advance, just bounded.
    const int64_t before = std::time(nullptr);
    ASSERT_TRUE(store->save_settings(false).ok());
    const int64_t after = std::time(nullptr);

    const std::string text = file_bytes(dir / "settings.json");
    const std::string start = R"({"zuv_settings":{"timestamp":)";
    // An ASSERT, since the number and the rest are cut out relative to this prefix.
    ASSERT_EQ(text.substr(0, start.size()), start);
    // stoll stops at the first character that is not a digit, here the comma after the timestamp.
    const int64_t timestamp = std::stoll(text.substr(start.size()));
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);
    // Skips the timestamp and its comma: from 1700000000,"revision":7 the comparison starts at
    // "revision".
    const std::string rest = text.substr(text.find(',', start.size()) + 1);
    EXPECT_EQ(rest, std::string(c.header_members) +
                        R"(},"count":{"tk":1,"v":9},"name":{"tk":18,"v":"\u00e9t\u00e9"},)"
                        R"("ratio":{"tk":4,"v":0.25},"scale":{"tk":4,"v":2.5},"mode":{"tk":3,"v":3},)"
                        R"("flag":{"tk":3,"v":1},"big":{"tk":16,"v":5000000000},)"
                        R"("encoders":{"tk":17,"v":[{"v":{"id":{"v":"libaom-av1"},"number":{"v":2},)"
                        R"("enabled":{"v":1}},"nf":3}],"ni":1,"itk":14,"iqn":"appsettings.core.TSettingIdNumber"}})");

    // Read back by a new store, the values are the committed ones.
    store->clear();
    // This store gets no version option, so in the second run it also has to accept a header with
    // members it would not write itself.
    auto again = built_store(dir / "settings.json", declare_all);
    EXPECT_EQ(again->setting_string_value("name", ""), "été");
    EXPECT_EQ(again->setting_integer_value("big", 0), 5000000000);
    // The enumeration is read through the integer getter, which gives its number.
    EXPECT_EQ(again->setting_integer_value("mode", 0), 3);
    EXPECT_FALSE(again->is_modified());
    again->clear();
  }
}

TEST(SettingsFile, ForcedSaveWritesEverySetting) {
  TempDir dir;
  auto store = built_store(dir / "settings.json", declare_all);
  ASSERT_TRUE(store->save_settings(true).ok());
  // A forced save also writes values at their default. The level setting comes first because the
  // store creates it before the build adds the declared ones.
  EXPECT_EQ(members_of(dir / "settings.json"), (std::vector<std::string>{"settings_expertise", "count", "name", "ratio",
                                                                         "scale", "mode", "flag", "big", "encoders"}));
  store->clear();
}

TEST(SettingsFile, OnlyTheUserMayReadIt) {
  TempDir dir;
  const std::string path = dir.write("settings.json", std::string("{") + kHeader + "}");
  // Sets the wide mode explicitly, so the starting point does not depend on the umask of the test
  // run.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto store = built_store(path, declare_all);
  store->commit_value("name", TValue::From("y"));
  ASSERT_TRUE(store->save_settings(false).ok());
  // The save must narrow the mode and not carry over the 0644 of the file it replaces.
  EXPECT_EQ(mode_of(path), 0600u);
  store->clear();
}

// Three obstacles at different points of a save: writing the data, replacing the target and
// creating the folder. In each the folder must look as before and the change must still be waiting
// for a later save.
TEST(SettingsFile, AFailedWriteKeepsTheOldFileAndTheChange) {
  const std::string old_file = std::string("{") + kHeader + R"(,"count":{"tk":1,"v":9}})";
  const struct {
    const char* situation;
    const char* target;  // under the test's folder
    std::function<void(TempDir&)> prepare;
    // Runs the attempt under a file size limit, which is why its outcome has to travel as a plain
    // number.
    bool in_small_file_limit;
  } cases[] = {
      {"the file may not grow", "settings.json", [&](TempDir& d) { d.write("settings.json", old_file); }, true},
      {"the target is a folder", "settings.json",
       [](TempDir& d) { ASSERT_EQ(::mkdir((d / "settings.json").c_str(), 0700), 0); }, false},
      {"the folder is a file", "plain/settings.json", [](TempDir& d) { d.write("plain", "keep"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    TempDir dir;
    c.prepare(dir);
    // Compared again after the attempt, so a temporary file left behind by the failed save would
    // show.
    const std::vector<std::string> names = folder_names(dir.path());
    const std::string path = dir / c.target;
    // Answers 0 for the wanted outcome, a failed save with the change still pending; 1 if the save
    // succeeded, 2 if it failed and lost the change, 3 if the store did not become ready.
    const auto attempt = [&] {
      auto store = new_app_settings({});
      store->build_settings(path, [](const std::shared_ptr<IAppSettings>& settings, int32_t&) {
        declare_all(*settings);
      });
      if (store->wait_settings_built(10000) != EAppSettingsState::ss_ready) return 3;
      // With 500 characters in the name the new file cannot fit under the limit of 100.
      store->commit_value("name", TValue::From(std::string(500, 'y')));
      const bool saved = store->save_settings(false).ok();
      // Read before clear, which empties the store.
      const bool pending = store->is_modified();
      store->clear();
      return saved ? 1 : pending ? 0 : 2;
    };
    EXPECT_EQ(c.in_small_file_limit ? testing::run_with_file_size_limit(100, attempt) : attempt(), 0);
    EXPECT_EQ(folder_names(dir.path()), names);
    if (c.in_small_file_limit) {
      EXPECT_EQ(file_bytes(path), old_file);
    }
    // Making one side a std::string compares the characters; two plain pointers would compare
    // addresses.
    if (c.target == std::string("plain/settings.json")) {
      EXPECT_EQ(file_bytes(dir / "plain"), "keep");
    }
  }
}

// A save that fails says why in the program's log, once until a save
// succeeds again.
TEST(SettingsFile, AFailedSaveIsLoggedOncePerStreak) {
  TempDir dir;
  const std::string path = dir / "plain/settings.json";
  // The texts told, a repeat (merged into the event before it) as often as
  // it came.
  const auto told = [&] {
    std::vector<std::string> texts;
    // The log is shared by the process, so the test's own errors are picked out by their path. An
    // event with a repeat count of 2 adds its text 3 times, so merged repeats cannot pass for a
    // single message.
    for (const ILogEventPtr& e : log_root()->Getchild_list())
      if (e->Getlog_type() == Tlog_kind::LK_ERROR && e->Gettext().find(path) != std::string::npos)
        texts.insert(texts.end(), 1 + e->Getrepeat_count(), e->Gettext());
    return texts;
  };
  // Commits a new name first, so that the save has something to write.
  const auto save = [&](const std::shared_ptr<IAppSettingsInternal>& store, const char* name) {
    store->commit_value("name", TValue::From(name));
    return store->save_settings(false);
  };
  dir.write("plain", "a file where the folder should be");
  auto store = built_store(path, declare_all);
  EXPECT_FALSE(save(store, "a").ok());
  EXPECT_FALSE(save(store, "b").ok());
  // Two saves failed, but the second belongs to the same streak and adds no text.
  ASSERT_EQ(told().size(), 1u);
  EXPECT_NE(told()[0].find(std::strerror(ENOTDIR)), std::string::npos) << told()[0];

  // With the blocking file gone the save can create the folder, and its success ends the streak.
  std::filesystem::remove(dir / "plain");
  EXPECT_TRUE(save(store, "c").ok());
  // The successful save left a folder under this name, so it takes remove_all to make room for the
  // file.
  std::filesystem::remove_all(dir / "plain");
  dir.write("plain", "again");
  EXPECT_FALSE(save(store, "d").ok());
  // The list covers the whole test: one text from save "a" and one from save "d".
  EXPECT_EQ(told().size(), 2u);
  store->clear();
}

// A save that fails answers why: the call, errno and its text, and the path.
TEST(SettingsFile, AFailedSaveSaysWhy) {
  TempDir dir(testing::ETempDirAccess::shared);
  dir.write("plain", "a file where a folder should be");
  // With mode 0555 the folder can be entered and listed, but no file can be created in it. Root is
  // not held by these bits, hence the unprivileged run.
  std::filesystem::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0555);
  struct Case {
    const char* name;
    const char* target;
    bool unprivileged;  // as a user who may not write the folder
    const char* call;
    int error;
    // The reason names the folder in both cases, not settings.json itself.
    std::string path;  // named in the reason
  };
  const Case cases[] = {
      {"folder over a file", "plain/settings.json", false, "mkdir", ENOTDIR, dir / "plain"},
      {"read-only folder", "locked/settings.json", true, "open", EACCES, dir / "locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = built_store(dir / c.target, declare_all);
    ASSERT_TRUE(store->commit_value("name", TValue::From(std::string("new"))));
    // Answers 0 when the reason is right (a child cannot report more).
    const auto attempt = [&] {
      const TResult saved = store->save_settings(false);
      if (saved.ok()) return 1;
      // The comparison is made before the conditional, so the reason must equal the message for
      // the call and errno, then a colon, a space and the path, with nothing after it.
      return saved.reason() == os_error_message(c.call, c.error) + ": " + c.path ? 0 : 2;
    };
    EXPECT_EQ(c.unprivileged ? testing::run_unprivileged(attempt) : attempt(), 0);
    EXPECT_TRUE(store->is_modified());
    store->clear();
  }
  // The refused open left no temporary file behind.
  EXPECT_TRUE(folder_names(dir / "locked").empty());
}

// The first save has taken 9 when the hook commits 10. If the save then marked the store as
// unmodified regardless, 10 would never reach the file.
TEST(SettingsFile, ACommitDuringASaveIsNotLost) {
  TempDir dir;
  TAppSettingsOptions options;
  options.lazy_save_period_ms = 5;
  // Declared before the hook that captures it by reference. The hook runs during saves, and the
  // first save comes after built_store has filled this variable.
  std::shared_ptr<IAppSettingsInternal> store;
  std::atomic<bool> committed{false};
  TEvent commit_made(true, false);
  options.on_save_snapshot = [&] {
    // The first save has taken its values; a commit comes before the file is replaced.
    if (committed.exchange(true)) return;
    // Succeeds from inside the hook, so the store accepts commits at this point of a save.
    EXPECT_TRUE(store->commit_value("count", TValue::From(int32_t(10))));
    commit_made.SetEvent();
  };
  store = built_store(dir / "settings.json", declare_all, options);
  store->start_lazy_save();
  EXPECT_TRUE(store->commit_value("count", TValue::From(int32_t(9))));
  // Without this wait clear could come first, and the commit would not fall inside the first save.
  ASSERT_EQ(commit_made.WaitFor(10000), TWaitResult::wrSignaled);
  store->clear();
  const Json saved = Json::parse(file_bytes(dir / "settings.json"));
  // A 9 here would mean that the later commit was lost.
  EXPECT_EQ(saved["count"]["v"], 10);
}

// An edit value is separate from the current value until it is applied, and saving must take the
// current one.
TEST(SettingsFile, TheLastSaveWritesCommittedValuesDuringAnEdit) {
  TempDir dir;
  auto store = built_store(dir / "settings.json", declare_all);
  store->start_lazy_save();
  EXPECT_TRUE(store->commit_value("count", TValue::From(int32_t(9))));
  EXPECT_TRUE(store->editing_start());
  std::shared_ptr<IAppSettingValueReadWrite> edit;
  ASSERT_TRUE(store->setting_edit("count", edit));
  // Neither applied nor ended, so 20 exists in the edit value alone.
  edit->set_integer(20, true);
  store->clear();
  const Json saved = Json::parse(file_bytes(dir / "settings.json"));
  EXPECT_EQ(saved["count"]["v"], 9);
}

// The order is forced with events: the first save takes 9 and stalls, 10 is committed meanwhile,
// the stop gives up, and clear has to wait for the thread and write 10 before it removes the
// settings.
TEST(SettingsFile, ClearWaitsForASlowSaveAndSavesNothingEmptied) {
  TempDir dir;
  TAppSettingsOptions options;
  options.lazy_save_period_ms = 5;
  options.lazy_save_stop_timeout_ms = 20;
  std::shared_ptr<IAppSettingsInternal> store;
  // "never" is not signalled anywhere, so waiting on it is a pause of the full time.
  TEvent saving(true, false), never(true, false);
  // One entry for each save, holding the number of settings it found. It is read again after
  // clear, when the saving thread has ended.
  std::vector<size_t> settings_seen;
  options.on_save_snapshot = [&] {
    settings_seen.push_back(store->get_settings().size());
    if (settings_seen.size() > 1) return;
    saving.SetEvent();
    never.WaitFor(1000);  // a slow first save, far longer than the stop waits
  };
  store = built_store(dir / "settings.json", declare_all, options);
  store->start_lazy_save();
  EXPECT_TRUE(store->commit_value("count", TValue::From(int32_t(9))));
  ASSERT_EQ(saving.WaitFor(10000), TWaitResult::wrSignaled);
  EXPECT_TRUE(store->commit_value("count", TValue::From(int32_t(10))));
  // The stop waits 20 ms while the save pauses for 1000, so it reports that the thread is still
  // running.
  EXPECT_FALSE(store->stop_lazy_save());  // the thread is still in its save
  store->clear();
  EXPECT_TRUE(store->stop_lazy_save());  // it has ended
  EXPECT_TRUE(store->get_settings().empty());
  // One pass for the 9 and one for the 10; clear must neither skip the last save nor repeat it.
  ASSERT_EQ(settings_seen.size(), 2u);
  EXPECT_EQ(settings_seen[1], settings_seen[0]);  // the last pass saw every setting
  const Json saved = Json::parse(file_bytes(dir / "settings.json"));
  EXPECT_EQ(saved["count"]["v"], 10);
  // An emptied store refuses to save, which keeps it from replacing the good file with an empty
  // one.
  EXPECT_FALSE(store->save_settings(false).ok());
}

}  // namespace
}  // namespace zuv
