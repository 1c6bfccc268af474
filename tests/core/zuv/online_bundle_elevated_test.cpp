/*
 * Drives the elevated update run against a fake engine and reads the result from the bundle's
 * status and its log text. TElevatedBundle hands the run its client and lets a test put the
 * install list in place directly, so no search or signed answer is needed. The tests cover the
 * engine failures that end a run, how long a lost operation is polled for, and the downloads the
 * program makes itself before it hands their file names to the engine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>

#include "core/zuv/install/install_engine.h"
#include "core/zuv/install/fake_installer_client.h"
#include "core/crypto/hash_algorithms.h"
#include "core/files/path_utils.h"
#include "core/files/path_utils_directory.h"
#include "core/zuv/online_bundle.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using S = EOnlineBundleStatus;
using zuv::testing::TFakeEngine;

class TElevatedBundle : public TOnlineBundle {
public:
  explicit TElevatedBundle(std::shared_ptr<IInstallerClient> engine) : TOnlineBundle(nullptr), engine_(std::move(engine)) {
    // The group must exist before its length is taken; what it holds by now comes from earlier
    // bundles.
    ensure_log_group();
    from_ = text().size();
  }
  // A null engine answers false, which is how the "no client" case plays a client that can't be
  // had.
  bool elevated_client(std::shared_ptr<IInstallerClient>& client) override {
    client = engine_;
    return client != nullptr;
  }
  // The list the run installs, as an answer would have given it.
  void set_list(std::vector<TInstallItem> items) {
    // The list belongs to the base class, so it is replaced under the base class's own lock.
    std::lock_guard g(FSync);
    Finstall_list = std::move(items);
  }
  // What this bundle added to the shared group.
  std::string log_text() { return text().substr(std::min(from_, text().size())); }

private:
  std::string text() {
    const ILogGroupPtr group = Getlog_group();
    return group ? group->print(nullptr, 0, "", false, true) : std::string();
  }
  // Length of the group's text at construction. log_text() cuts there, or at the end if the text
  // has become shorter, since substr throws when it starts past the end.
  size_t from_ = 0;
  std::shared_ptr<IInstallerClient> engine_;
};

TEST(OnlineBundleElevated, EngineFailuresEndTheRun) {
  struct Case {
    const char* what;
    std::function<void(TFakeEngine&)> setup;
    // When set, the bundle gets a null client and the case's engine goes unused.
    bool no_client;
    const char* message;
  };
  const Case cases[] = {
      {"no engine", [](TFakeEngine& e) { e.starts = false; }, false, "Elevator binary not available"},
      {"no client", nullptr, true, "Elevator object not available"},
      {"old engine", [](TFakeEngine& e) { e.version_ok = false; }, false, "Elevated installer core version mismatch"},
      {"refused", [](TFakeEngine& e) { e.install_result = EOperation_result::opres_invalid_data; }, false,
       "opres_invalid_data"},
      {"failed operation", [](TFakeEngine& e) { e.error = 4; }, false, "Elevated installer report: "},
  };
  for (const Case& c : cases) {
    auto engine = std::make_shared<TFakeEngine>();
    // "no client" has no setup, and calling an empty std::function would throw.
    if (c.setup) c.setup(*engine);
    auto bundle = std::make_shared<TElevatedBundle>(c.no_client ? nullptr : engine);
    bundle->run_elevated_update();
    EXPECT_EQ(bundle->status(), S::obs_updating_failed) << c.what;
    EXPECT_NE(bundle->log_text().find(c.message), std::string::npos) << c.what << "\n" << bundle->log_text();
  }
}

TEST(OnlineBundleElevated, ALostOperationIsWaitedForOnlyAtFirst) {
  // Found after 1 s of polling: the run goes on to its report.
  auto engine = std::make_shared<TFakeEngine>();
  // Five lost polls in 1 s make one poll every 200 ms.
  engine->lost_polls = 5;
  engine->report = "engine installed 2 item(s)";
  auto bundle = std::make_shared<TElevatedBundle>(engine);
  bundle->run_elevated_update();
  EXPECT_EQ(bundle->status(), S::obs_updating_success) << bundle->log_text();
  EXPECT_NE(bundle->log_text().find("Elevated installer report: engine installed 2 item(s)"), std::string::npos)
      << bundle->log_text();

  // Never found: given up after the first 5 s.
  engine = std::make_shared<TFakeEngine>();
  // At 200 ms each these would last 200 s, so the run has to give up long before the operation is
  // found.
  engine->lost_polls = 1000;
  bundle = std::make_shared<TElevatedBundle>(engine);
  bundle->run_elevated_update();
  EXPECT_EQ(bundle->status(), S::obs_updating_failed);
  EXPECT_NE(bundle->log_text().find("Elevated installer is no longer responsive"), std::string::npos);
  // 5 s at one poll every 200 ms give 25 polls; the upper bound leaves room for two more at the
  // edges of the wait.
  EXPECT_GE(engine->polls.load(), 25);
  EXPECT_LE(engine->polls.load(), 27);
}

class OnlineBundleElevatedDownloads : public zuv::testing::HttpServerTest {};

// The program downloads what the engine installs, with its own rights, into
// a private folder that the engine is told of and that goes with the run; a
// download that does not check reaches no engine.
TEST_F(OnlineBundleElevatedDownloads, TheProgramDownloadsAndHandsTheEngineItsFiles) {
  const std::string pack = "an engine pack", notes = "release notes";
  server_->route("/dl/pack", pack);
  server_->route("/dl/notes", notes);
  const auto entry = [&](const std::string& path, const std::string& body, const std::string& digest) {
    TInstallItem item;
    item.download_link = server_->https_url(path);
    // An empty digest asks for the right one; a case that wants the check to fail passes another.
    item.file_hash = digest.empty() ? sha1_string_hex(body) : digest;
    item.file_size = static_cast<int64_t>(body.size());
    // Cuts off "/dl/", so "/dl/pack" becomes "/opt/pellora/pack". The engine is told this target,
    // but the program's download lies elsewhere until then.
    item.target_path = "/opt/pellora/" + path.substr(4);
    return item;
  };
  // Has no link, so nothing is fetched for it, yet it keeps its place in the list of files: an
  // empty name at index 0.
  TInstallItem scripts_only;
  scripts_only.id = "PHPSESSID=1";
  scripts_only.ok_action = "rec done";
  auto engine = std::make_shared<TFakeEngine>();
  std::map<std::string, std::string> seen;  // what the engine found at each file
  mode_t folder_mode = 0;
  // The files are read during the engine's install call, because their folder is gone by the time
  // run_elevated_update returns.
  engine->on_install = [&](const std::vector<std::string>& files) {
    for (const std::string& file : files) {
      if (file.empty()) continue;
      std::string bytes;
      seen[file] = TFile::ReadRawByteStringFile(file, bytes) ? bytes : "<unreadable>";
      struct stat st {};
      // The mask keeps the setuid, setgid and sticky bits as well, so the comparison with 0700
      // rules those out too.
      if (::stat(TPath::ExtractDirectory(file, false).c_str(), &st) == 0) folder_mode = st.st_mode & 07777;
    }
  };
  auto bundle = std::make_shared<TElevatedBundle>(engine);
  // The order counts: the checks below find the pack at index 1 and the notes at index 2.
  bundle->set_list({scripts_only, entry("/dl/pack", pack, ""), entry("/dl/notes", notes, "")});
  bundle->run_elevated_update();
  EXPECT_EQ(bundle->status(), S::obs_updating_success) << bundle->log_text();
  ASSERT_EQ(engine->downloaded.size(), 3u);
  EXPECT_EQ(engine->downloaded[0], "") << "an entry without a download names no file";
  ASSERT_EQ(seen.size(), 2u);
  // If the engine had not seen this name, operator[] would add an empty string and the comparison
  // would fail.
  EXPECT_EQ(seen[engine->downloaded[1]], pack);
  EXPECT_EQ(seen[engine->downloaded[2]], notes);
  EXPECT_EQ(folder_mode, 0700u);
  EXPECT_EQ(TPath::ExtractDirectory(engine->downloaded[1], false), TPath::ExtractDirectory(engine->downloaded[2], false));
  EXPECT_FALSE(TPath::DirExists(TPath::ExtractDirectory(engine->downloaded[1], false))) << "the folder goes with the run";
  // The engine is sent the list as the answer gave it.
  EXPECT_EQ(decode_install_items(engine->items).at(1).target_path, "/opt/pellora/pack");

  engine = std::make_shared<TFakeEngine>();
  bundle = std::make_shared<TElevatedBundle>(engine);
  // The size is still that of the served body, so only the digest can stop this download.
  bundle->set_list({entry("/dl/pack", pack, sha1_string_hex("another pack"))});
  bundle->run_elevated_update();
  EXPECT_EQ(bundle->status(), S::obs_updating_failed);
  EXPECT_NE(bundle->log_text().find("download error: file signature doesn't match"), std::string::npos)
      << bundle->log_text();
  EXPECT_TRUE(engine->items.empty()) << "nothing reached the engine";
}

}  // namespace
}  // namespace zuv
