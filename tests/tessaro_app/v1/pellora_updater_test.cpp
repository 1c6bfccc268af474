/*
 * Tests how the updater's online bundle carries engine details into an update check and how a
 * changed engine makes a check due. The first test takes the process-wide bundle, whose settings
 * name no host, and sees the search ignored. The fixture tests build their own bundle over a
 * private settings store, a local HTTPS server and a fake engine folder. There a search is
 * started, a recorder waits for its status, and the posted fields are compared with the record
 * file written afterwards. The engine folder is set globally, so it must be chosen before a bundle
 * is asked about its engine.
 */
#include "tessaro_app/v1/pellora_updater.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text/core_interfaces.h"
#include "core/crypto/hash_algorithms.h"
#include "core/text/encodings.h"
#include "core/files/path_utils.h"
#include "core/platform/event.h"
#include "core/zuv/install/installer_actions.h"
#include "core/zuv/online_test_support.h"
#include "support/environment.h"
#include "support/eventually.h"
#include "support/fake_engine.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"

namespace pellora {
namespace {

using zuv::EOnlineBundleStatus;
using zuv::testing::eventually;
using zuv::testing::TempDir;
using S = zuv::EOnlineBundleStatus;
using R = zuv::TAutoUpdateRules;

// Collects statuses under a mutex, because a search that goes to the server can report while the
// test thread is waiting or reading.
class TRecorder : public zuv::IOnlineBundleNotifier {
public:
  void OnOnlineBundleNotify(const std::shared_ptr<zuv::IOnlineBundle>&, EOnlineBundleStatus status) override {
    {
      std::lock_guard g(mutex);
      statuses.push_back(status);
    }
    // Signalled after the lock is released, so a woken test can call seen() at once. The first
    // status other than checking sets the event, whether it means success or failure.
    if (status != S::obs_checking_update) settled.SetEvent();
  }
  std::vector<EOnlineBundleStatus> seen() {
    std::lock_guard g(mutex);
    return statuses;
  }
  std::mutex mutex;
  std::vector<EOnlineBundleStatus> statuses;
  zuv::TEvent settled;
};

TEST(PelloraUpdater, TheProgramsBundleSkipsTheSearchWithoutAHost) {
  const auto bundle = online_bundle(nullptr);
  ASSERT_TRUE(bundle);
  // A second call must give the same object, not an equal new one; the pointer comparison proves
  // it.
  EXPECT_EQ(online_bundle(nullptr), bundle);
  EXPECT_NE(std::dynamic_pointer_cast<TPelloraOnlineBundle>(bundle), nullptr);
  std::shared_ptr<zuv::IOnlineBundle> held;
  EXPECT_TRUE(zuv::global_online_bundle(held, nullptr));
  EXPECT_EQ(held, bundle);
  // Its installer actions are registered with it.
  bool untar = false;
  for (const zuv::IActionPtr& a : zuv::registered_actions()) untar = untar || a->match("untar");
  EXPECT_TRUE(untar);

  // The program's settings leave the host empty: nothing is sent, and the
  // listener hears of it before the call returns.
  auto recorder = std::make_shared<TRecorder>();
  bundle->RegisterNotifier(recorder);
  bundle->set_target_directory("/opt/engine");
  EXPECT_FALSE(bundle->start_check_update_avail(zuv::EUpdateCheckFlavor::updatecheck_automatic));
  EXPECT_EQ(recorder->seen(), (std::vector<S>{S::obs_checking_update, S::obs_updatecheck_ignored}));
  EXPECT_EQ(bundle->status(), S::obs_updatecheck_ignored);
  // The bundle outlives this test, so the recorder is detached to keep later notifications from
  // reaching it.
  bundle->RegisterNotifier(nullptr);
}

// The engine settings beside the online ones, in a store of the test's own.
std::shared_ptr<zuv::IAppSettings> engine_store(const TempDir& dir, const std::string& host, bool user_folder,
                                                bool gpl) {
  auto store = zuv::testing::built_store(dir / "settings.json", [](zuv::IAppSettings& s) {
    zuv::declare_online_settings(s);
    zuv::testing::declare(s, "bin_folder", zuv::TValue::From(std::string("~/.ZUV/pellora/1/engine")));
    zuv::testing::declare(s, "allow_gpl", zuv::TValue::From(false));
  });
  // The server's answers are signed with the test key, so the store must list that key under the
  // name "test" for them to be accepted.
  EXPECT_TRUE(store->commit_value(zuv::kOnlineAnswerKeysSetting,
                                  zuv::TValue::From(std::vector<std::string>{
                                      zuv::testing::TTestAnswerKey::get().entry("test")})));
  EXPECT_TRUE(store->commit_value(zuv::kWebServicesHostSetting, zuv::TValue::From(host)));
  // Committing any folder here makes the setting differ from its declared default, which is how
  // the tests represent a folder chosen by the user.
  if (user_folder) {
    EXPECT_TRUE(store->commit_value("bin_folder", zuv::TValue::From(dir.path())));
  }
  if (gpl) {
    EXPECT_TRUE(store->commit_value("allow_gpl", zuv::TValue::From(true)));
  }
  return store;
}

class PelloraUpdaterSearch : public zuv::testing::HttpServerTest {
protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    ::setenv("XDG_DATA_HOME", appdata_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", appdata_.path().c_str(), 1);
    server_->route("/secure/auto_update.php",
                   zuv::testing::signed_answer(zuv::testing::signts_line() + "status=no_update\n"));
  }
  void TearDown() override {
    // The temporary directory is gone once this statement ends, so the global engine folder no
    // longer points at a fake engine that the next test did not ask for.
    set_engine_folder(TempDir().path(), true);
    HttpServerTest::TearDown();
  }
  std::string record_path() {
    return zuv::TPath::IncludeTrailingPathDelimiter(
               zuv::TPath::GetSpecialFolderPath(zuv::Tknown_folder::KF_USER_APPDATA)) +
           "ZUV/Online/oupdate_4F";
  }
  // Splits a form body into decoded values: "a=1&b=x%20y" gives a as "1" and b as "x y". A piece
  // without "=" is dropped, and a repeated name keeps its last value. The last piece has no "&",
  // so amp becomes the body's size and start then passes it, ending the loop; an empty body gives
  // an empty map.
  static std::map<std::string, std::string> fields(const std::string& body) {
    std::map<std::string, std::string> out;
    for (size_t start = 0; start <= body.size();) {
      size_t amp = body.find('&', start);
      if (amp == std::string::npos) amp = body.size();
      const std::string pair = body.substr(start, amp - start);
      const size_t eq = pair.find('=');
      if (eq != std::string::npos) out[pair.substr(0, eq)] = zuv::url_decode(pair.substr(eq + 1));
      start = amp + 1;
    }
    return out;
  }

  zuv::testing::TEnvironmentScope env_{"XDG_DATA_HOME", "XDG_CONFIG_HOME"};
  TempDir appdata_;
};

TEST_F(PelloraUpdaterSearch, TheEngineGoesWithTheQuestion) {
  zuv::testing::TFakeEngine fake;
  const std::string digest = zuv::sha1_file_hex(fake.ffmpeg());
  struct Case {
    const char* what;
    bool engine, user_folder, gpl;
    // nullopt means the field must be absent from the request, which differs from being sent
    // empty.
    std::optional<std::string> allow_gpl, ffpack_id;
    bool engine_fields;
    std::string key_start;  // of the stored ffpack_key
  };
  const Case cases[] = {
      {"GPL allowed", true, false, true, "1", "4121", true, "ffmpeg_"},
      {"GPL not allowed", true, false, false, "0", "4131", true, "ffmpeg_"},
      {"a folder of the user's", true, true, true, std::nullopt, std::nullopt, false, ""},
      {"no engine", false, false, false, "0", "4131", false, "-"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Without an engine the folder is the case's own directory, which holds no ffmpeg. In the
    // user's folder case the fake engine is still set here, so the setting alone must suppress the
    // engine fields.
    set_engine_folder(c.engine ? fake.path() : dir.path(), true);
    auto store = engine_store(dir, server_->https_url(""), c.user_folder, c.gpl);
    auto bundle = std::make_shared<TPelloraOnlineBundle>(std::make_shared<zuv::testing::TFakeExeVersion>(), store);
    auto recorder = std::make_shared<TRecorder>();
    bundle->RegisterNotifier(recorder);
    // The cases share one record path, so the old file is removed; otherwise the wait below could
    // succeed on the previous case's record.
    zuv::TFile::Delete(record_path(), 0);
    ASSERT_TRUE(bundle->start_check_update_avail(zuv::EUpdateCheckFlavor::updatecheck_automatic)) << c.what;
    ASSERT_EQ(recorder->settled.WaitFor(60000), zuv::TWaitResult::wrSignaled) << c.what;
    // The status can arrive before the record is on disk, so the file is awaited separately.
    ASSERT_TRUE(eventually([&] { return zuv::TFile::Exists(record_path()); })) << c.what;

    // Requests pile up over the cases, so the last one belongs to this case.
    auto f = fields(server_->requests("/secure/auto_update.php").back().body);
    EXPECT_EQ(f.contains("allow_gpl") ? std::optional(f["allow_gpl"]) : std::nullopt, c.allow_gpl) << c.what;
    EXPECT_EQ(f.contains("ffpack_id") ? std::optional(f["ffpack_id"]) : std::nullopt, c.ffpack_id) << c.what;
    EXPECT_EQ(f.contains("ffmpeg_h"), c.engine_fields) << c.what;
    EXPECT_EQ(f.contains("ffprobe_v"), c.engine_fields) << c.what;
    if (c.engine_fields) {
      EXPECT_EQ(f["ffmpeg_h"], digest);
      EXPECT_FALSE(f["ffmpeg_v"].empty());
    }
    zuv::TIniRecord record;
    ASSERT_TRUE(record.load(record_path()));
    const std::string key = record.read_string("Engine", "ffpack_key", "<none>");
    EXPECT_EQ(key, bundle->engine_key()) << c.what;
    EXPECT_TRUE(key.starts_with(c.key_start)) << c.what << ": " << key;
    // Every string starts with an empty prefix, so the check above proves nothing here and the key
    // is compared directly.
    if (c.key_start.empty()) {
      EXPECT_EQ(key, "");
    }
    if (c.engine_fields) {
      EXPECT_NE(key.find("_" + digest + ";ffprobe_"), std::string::npos) << key;
    }
  }
}

TEST_F(PelloraUpdaterSearch, ACheckIsDueWhenTheEngineChanged) {
  zuv::testing::TFakeEngine fake;
  set_engine_folder(fake.path(), true);
  TempDir dir;
  auto store = engine_store(dir, server_->https_url(""), false, false);
  auto bundle = std::make_shared<TPelloraOnlineBundle>(std::make_shared<zuv::testing::TFakeExeVersion>(), store);
  // No search is started in this test, so the bundle is initialised explicitly before its key is
  // read.
  ASSERT_TRUE(bundle->init());
  const std::string key = bundle->engine_key();
  ASSERT_TRUE(key.starts_with("ffmpeg_"));
  const int64_t now = zuv::reference_unix_time(zuv::rtem_return_localclock);
  struct Case {
    const char* what;
    R rule;
    int64_t age_days;
    std::optional<std::string> stored_key;  // nullopt: no "Engine" section
    bool due;
  };
  // Ten days is inside a month, so under the monthly rule only the engine section can make the
  // check due.
  const Case cases[] = {
      {"monthly, same engine", R::UpdateRule_Monthly, 10, key, false},
      {"monthly, no engine section", R::UpdateRule_Monthly, 10, std::nullopt, true},
      {"monthly, engine missing then", R::UpdateRule_Monthly, 10, std::string("-"), true},
      {"once a version, another ffmpeg", R::UpdateRule_OnceAVersion, 1, "ffmpeg_1_abcd;ffprobe_1_abcd;", true},
      {"once a version, same engine", R::UpdateRule_OnceAVersion, 1, key, false},
  };
  for (const Case& c : cases) {
    zuv::TIniRecord record;
    // Ages are turned into seconds: 10 days puts the timestamp 864000 before now.
    record.write_unix_time("update", "timestamp", now - c.age_days * 86400);
    record.write_integer("update", "status", static_cast<int>(S::obs_uptodate));
    record.write_string("update", "exe_h", "00ff");
    if (c.stored_key) record.write_string("Engine", "ffpack_key", *c.stored_key);
    zuv::TIniRecord reread;
    // The record goes through its text form, so the rule is tested on parsed values as it would be
    // after loading a file.
    reread.parse(record.text());
    EXPECT_EQ(bundle->must_check_update(c.rule, reread), c.due) << c.what;
  }
}

}  // namespace
}  // namespace pellora
