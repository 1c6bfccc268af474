/*
 * Runs connectivity checks against a local test server and verifies what their callback can read
 * from the checker: availability, error text, result code and the names in the downloads folder at
 * that moment. The fixture puts a temp folder in place of the home before it asks for the
 * downloads folder, so nothing is looked for in the real one. A test hands the outcome's callback
 * to the checker, waits for the outcome's event and then reads the fields under the outcome's
 * mutex.
 */
#include "core/zuv/network_check.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/network/network_http_client.h"
#include "core/files/path_utils.h"
#include "core/zuv/online_test_support.h"
#include "support/environment.h"

namespace zuv {
namespace {

using zuv::testing::closed_loopback_port;
using zuv::testing::folder_names;
using zuv::testing::THttpTestRoute;
using zuv::testing::HttpServerTest;
using zuv::testing::THttpTestServer;
using zuv::testing::TEnvironmentScope;
using zuv::testing::TempDir;

// What the callback saw when it ran.
struct TCheckOutcome {
  // The lambda holds a bare `this`, so the outcome must outlive the check; that is why the tests
  // wait for `done` before they leave scope.
  INetAvailabilityCallback callback() {
    return [this](const std::shared_ptr<INetAvailabilityChecker>& checker) {
      {
        std::lock_guard g(mutex);
        available = checker->available();
        error = checker->error();
        code = checker->ResultCode();
        // Listed inside the callback, so the tests learn whether the check's file was gone when
        // the result was told, not some time later. A folder that doesn't exist counts as empty.
        downloads = std::filesystem::exists(folder) ? folder_names(folder) : std::vector<std::string>();
        thread = std::this_thread::get_id();
      }
      // Signalled once the lock is let go: a test that ends on the signal
      // takes the outcome, its mutex with it.
      done.SetEvent();
    };
  }
  bool wait() { return done.WaitFor(120000) == TWaitResult::wrSignaled; }
  std::string folder;
  std::mutex mutex;
  bool available = false;
  std::string error;
  // Starts at a value no test expects, so an outcome never filled in can't pass for the code 0 of
  // a failed connection.
  int32_t code = -1;
  std::vector<std::string> downloads;
  std::thread::id thread;
  TEvent done;
};

class ConnectivityCheckTest : public HttpServerTest {
protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    env_.unset_all();
    // The snapshot outlives this test, so TearDown puts the old home back.
    saved_home_ = environment_snapshot().home;
    set_snapshot_home(home_.path());
    // Asked for last, once the variables are cleared and the home is replaced; asked earlier, it
    // could name a folder outside the temp home.
    downloads_ = TPath::GetSpecialFolderName(Tknown_folder::KF_USER_DOWNLOADS);
  }
  void TearDown() override {
    set_snapshot_home(saved_home_);
    HttpServerTest::TearDown();
  }
  // Runs one check of `url`; what the callback saw.
  void check(const std::string& url, TCheckOutcome& outcome) {
    // Must be set before the check starts, because the callback reads it on another thread.
    outcome.folder = downloads_;
    auto checker = new_internet_checker(store_);
    checker->set_testing_url(url);
    checker->CheckConnection(outcome.callback());
    ASSERT_TRUE(outcome.wait());
  }

  TEnvironmentScope env_{"XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  TempDir home_;
  TempDir settings_dir_;
  std::string saved_home_;
  std::string downloads_;
  // Built during construction, before SetUp runs: the base class must already have its server, and
  // `settings_dir_` must stay declared above this member.
  std::shared_ptr<IAppSettings> store_ =
      zuv::testing::online_store(settings_dir_, "https://127.0.0.1:" + std::to_string(server_->https_port()));
};

TEST_F(ConnectivityCheckTest, AReachableAddressIsAvailableAndLeavesNoTestFile) {
  server_->route("/", std::string(100000, 'z'));
  auto checker = new_internet_checker(store_);
  // No address was set, so this is the default, taken from the store's host.
  EXPECT_EQ(checker->testing_url(), server_->https_url("/"));
  TCheckOutcome outcome;
  outcome.folder = downloads_;
  checker->CheckConnection(outcome.callback());
  ASSERT_TRUE(outcome.wait());
  std::lock_guard g(outcome.mutex);
  EXPECT_TRUE(outcome.available);
  EXPECT_EQ(outcome.code, 200);
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.downloads.empty());
  EXPECT_NE(outcome.thread, std::this_thread::get_id());
  const auto seen = server_->requests("/");
  // Keeps `size() - 2` below from wrapping around. Only the last two requests are compared, so
  // earlier ones would not matter.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2].method, "HEAD");
  EXPECT_EQ(seen.back().method, "GET");
}

TEST_F(ConnectivityCheckTest, AFailingStatusSaysWhy) {
  struct Case {
    int status;
    std::string error;
  };
  // Each text is only the start of the error; the full address follows it, so 404 expects "Page
  // not found : " and then the URL ending in /status404.
  const Case cases[] = {
      {404, "Page not found : "}, {500, "Error 500 : "}, {403, "Access denied : "}, {504, "Server did not answer : "},
  };
  for (const Case& c : cases) {
    THttpTestRoute route;
    route.status = c.status;
    route.body = "no";
    const std::string path = "/status" + std::to_string(c.status);
    server_->route(path, route);
    TCheckOutcome outcome;
    check(server_->https_url(path), outcome);
    // Declared after the outcome, so the lock is released before the mutex is destroyed.
    std::lock_guard g(outcome.mutex);
    EXPECT_FALSE(outcome.available) << c.status;
    EXPECT_EQ(outcome.code, c.status);
    EXPECT_EQ(outcome.error, c.error + server_->https_url(path));
    EXPECT_TRUE(outcome.downloads.empty()) << c.status;
  }
}

TEST_F(ConnectivityCheckTest, AFailingHeadCreatesNoTestFile) {
  TCheckOutcome outcome;
  check("http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/", outcome);
  std::lock_guard g(outcome.mutex);
  EXPECT_FALSE(outcome.available);
  EXPECT_EQ(outcome.error, "Can't resolve url (DNS error)");
  // No HTTP status ever arrived, so the code stays 0.
  EXPECT_EQ(outcome.code, 0);
  EXPECT_TRUE(outcome.downloads.empty());
}

TEST_F(ConnectivityCheckTest, AnExistingTestFileIsLeftAlone) {
  // The page comes slowly enough to see where it goes.
  THttpTestRoute slow;
  slow.body = std::string(4000, 'p');
  slow.stall_after = 1000;
  slow.stall_seconds = 2;
  server_->route("/slow", slow);
  const std::string existing = TPath::Combine(downloads_, "test_download.iso");
  ASSERT_TRUE(TPath::ForceDirectories(downloads_));
  ASSERT_TRUE(zuv::testing::write_file(existing, "keep me"));
  TCheckOutcome outcome;
  outcome.folder = downloads_;
  auto checker = new_internet_checker(store_);
  checker->set_testing_url(server_->https_url("/slow"));
  checker->CheckConnection(outcome.callback());
  // Two names mean that the check writes to a name of its own beside the existing file. The bytes
  // are compared during the transfer, as a check that opened the existing file for writing would
  // show here.
  EXPECT_TRUE(zuv::testing::eventually(
      [&] { return folder_names(downloads_).size() == 2 && zuv::testing::file_bytes(existing) == "keep me"; },
      std::chrono::seconds(60)));
  ASSERT_TRUE(outcome.wait());
  std::lock_guard g(outcome.mutex);
  EXPECT_TRUE(outcome.available);
  // Back to one name: the check removed its own file before it called back.
  EXPECT_EQ(outcome.downloads, std::vector<std::string>{"test_download.iso"});
  EXPECT_EQ(zuv::testing::file_bytes(existing), "keep me");
}

TEST_F(ConnectivityCheckTest, ACheckNeedsACallback) {
  auto checker = new_internet_checker(store_);
  EXPECT_THROW(checker->CheckConnection(nullptr), EAssertionFailed);
  TCheckOutcome outcome;
  outcome.folder = downloads_;
  checker->set_Callback(outcome.callback());
  checker->set_testing_url("http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/");
  // Null is accepted here because set_Callback stored a callback, which then receives the result.
  checker->CheckConnection(nullptr);
  EXPECT_TRUE(outcome.wait());
}

}  // namespace
}  // namespace zuv
