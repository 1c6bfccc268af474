/*
 * Runs updates of TOnlineBundle against the local HTTPS server and checks what they leave on disk,
 * in the log, in the statuses told to a listener and in the words recorded from scripts. bundle()
 * makes a bundle that works in the engine temp folder, notes how much its log group already holds
 * and registers a new TStatusLog. A test then either passes entries to run_install_list, which
 * blocks and returns the outcome, or serves a signed answer, starts a search and waits for the
 * listener's `ended` event. `log_` and `log_from_` belong to the bundle made last, so an older one
 * can't be read through them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>

#include "core/crypto/hash_algorithms.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_parser.h"
#include "core/log/log_objects.h"
#include "core/files/path_utils.h"
#include "core/platform/event.h"
#include "core/settings/settings_support.h"
#include "core/text/utils_bytestring.h"
#include "core/zuv/translation_action.h"
#include "core/zuv/online_bundle.h"
#include "core/zuv/online_test_support.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/eventually.h"

namespace zuv {
namespace {

using zuv::testing::eventually;
using zuv::testing::HttpServerTest;
using zuv::testing::signed_answer;
using zuv::testing::signts_line;
using zuv::testing::TEnvironmentScope;
using zuv::testing::TempDir;
using zuv::testing::THttpTestRoute;
using S = EOnlineBundleStatus;

// Keeps the statuses in the order they were told and signals `ended` on those that finish a search
// or a run. An offer is not among them, because the run may follow at once or wait for resume().
class TStatusLog : public IOnlineBundleNotifier {
public:
  void OnOnlineBundleNotify(const std::shared_ptr<IOnlineBundle>& bundle, S status) override {
    // Held through the call of cancel() too. The mutex is not recursive, so nothing called under
    // it may notify this listener again on the same thread.
    std::lock_guard g(mutex);
    // Held before it is told: whoever sees the status told has seen the hold.
    if (status == S::obs_update_available && hold) bundle->cancel();
    seen.push_back(status);
    if (status == S::obs_updating_failed || status == S::obs_updating_success || status == S::obs_net_error ||
        status == S::obs_uptodate)
      ended.SetEvent();
  }
  std::vector<S> statuses() {
    std::lock_guard g(mutex);
    return seen;
  }
  std::mutex mutex;
  std::vector<S> seen;
  // Set it after bundle(), which makes a new listener, and before the search starts, or the offer
  // goes through unheld.
  bool hold = false;
  TEvent ended;
};

// Records the words "rec <word>" of scripts and the words "auto_update_probe".
class TRecordingAction : public TBaseAction {
public:
  bool match(const std::string& word) override { return word == "rec" || word == "auto_update_probe"; }
  // `index` is read and moved on: for the words "rec ko0" from index 0 it records "ko0" and leaves
  // the index at 2. A "rec" at the very end records nothing and still completes. A word that is
  // not its own leaves the index untouched.
  EActionResult perform(const std::vector<std::string>& words, int32_t& index) override {
    const std::string word = words[static_cast<size_t>(index)];
    if (!match(word)) return EActionResult::action_unknown;
    ++index;
    std::lock_guard g(mutex);
    if (word == "rec" && static_cast<size_t>(index) < words.size()) seen.push_back(words[static_cast<size_t>(index++)]);
    return EActionResult::action_completed;
  }
  std::string class_name() const override { return "TRecordingAction"; }
  std::vector<std::string> take() {
    std::lock_guard g(mutex);
    // Hands the words over and empties the list in one step, so the next take() returns only what
    // was recorded since.
    return std::exchange(seen, {});
  }
  std::mutex mutex;
  std::vector<std::string> seen;
};

// The actions are registered for the whole process, so the static makes that happen once, on the
// first call, however many tests ask for the recorder.
TRecordingAction& recorder_action() {
  static const std::shared_ptr<TRecordingAction> action = [] {
    auto a = std::make_shared<TRecordingAction>();
    register_action(a);
    register_update_actions();
    return a;
  }();
  return *action;
}

class OnlineBundleRun : public HttpServerTest {
protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    ::setenv("XDG_DATA_HOME", appdata_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", appdata_.path().c_str(), 1);
    store_ = zuv::testing::online_store(settings_dir_, server_->https_url(""));
    // Registers the actions if no test has yet, and drops words an earlier test left behind.
    recorder_action().take();
  }
  // The bundles may share their log group with those of earlier tests:
  // each test reads what its bundle's group got after the bundle was made.
  static std::string group_text(const std::shared_ptr<TOnlineBundle>& b) {
    const ILogGroupPtr group = b->Getlog_group();
    return group ? group->print(nullptr, 0, "", false, true) : std::string();
  }
  std::shared_ptr<TOnlineBundle> bundle() {
    auto b = std::make_shared<TOnlineBundle>(nullptr, store_);
    // Measured before the bundle has run anything, so log_text() later returns only what was
    // logged after this point.
    log_from_ = group_text(b).size();
    b->set_target_directory(engine_.path());
    log_ = std::make_shared<TStatusLog>();
    b->RegisterNotifier(log_);
    return b;
  }
  // Holds only for the bundle made last, since each call of bundle() moves `log_from_`. Without
  // new text the result is empty.
  std::string log_text(const std::shared_ptr<TOnlineBundle>& b) {
    const std::string text = group_text(b);
    return text.size() > log_from_ ? text.substr(log_from_) : std::string();
  }
  // An entry downloading `path` of the server into the engine folder.
  TInstallItem item(const std::string& path, const std::string& body, const std::string& name = "ffmpeg") {
    TInstallItem i;
    i.download_link = server_->https_url(path);
    // Digest and size are worked out from `body`, so the entry is right as made and a test breaks
    // only the field it is about.
    i.file_hash = sha1_string_hex(body);
    i.file_size = static_cast<int64_t>(body.size());
    i.target_path = engine_ / name;
    return i;
  }

  TEnvironmentScope env_{"XDG_DATA_HOME", "XDG_CONFIG_HOME"};
  TempDir appdata_;
  TempDir settings_dir_;
  TempDir engine_;
  std::shared_ptr<IAppSettings> store_;
  std::shared_ptr<TStatusLog> log_;
  size_t log_from_ = 0;
};

TEST_F(OnlineBundleRun, AnEntryWithNothingToDoSucceeds) {
  auto b = bundle();
  // Without link and scripts the entry still passes through every phase, so a listener sees the
  // same statuses as for a real download.
  TInstallItem empty;
  EXPECT_TRUE(b->run_install_list({empty}).ok());
  EXPECT_EQ(log_->statuses(),
            (std::vector<S>{S::obs_preupdating, S::obs_downloading, S::obs_postupdating, S::obs_updating_success}));
  EXPECT_NE(log_text(b).find("Update success."), std::string::npos);
}

TEST_F(OnlineBundleRun, DownloadsAreCheckedBeforeTheyReplaceTheTarget) {
  const std::string body = "new ffmpeg build\n";
  struct Case {
    const char* what;
    THttpTestRoute route;
    std::function<void(TInstallItem&)> change;
    bool ok;
    // Null when the case expects no particular text in the log.
    const char* message;
    const char* reason = nullptr;  // a part of the run's reason
  };
  // HEAD gets a status and a length of its own, so a case can make it disagree with the GET that
  // follows. An empty `b` serves the right body.
  const auto route = [&](int head_status, int64_t head_length, int status = 200, std::string b = "") {
    THttpTestRoute r;
    r.body = b.empty() ? body : b;
    r.status = status;
    r.head_status = head_status;
    r.head_length = head_length;
    return r;
  };
  // The right body is 17 bytes long, which is where the 17 in the reasons comes from. "new ffmpeg"
  // stops after 10, and the longer body goes on for 100000 more. A body that is too long must fail
  // whether or not HEAD gave a length.
  const Case cases[] = {
      {"plain", route(-1, -2), nullptr, true, nullptr},
      {"no length in HEAD, exact size", route(-1, -1), nullptr, true, nullptr},
      {"no length in HEAD, short body", route(-1, -1, 200, "new ffmpeg"), nullptr, false,
       "download error: unexpected end of download"},
      {"no length in HEAD, longer body", route(-1, -1, 200, body + std::string(100000, 'x')), nullptr, false,
       "Update server returned download error", "is longer than the 17 bytes"},
      {"the size in HEAD, a longer body", route(-1, 17, 200, body + std::string(100000, 'x')), nullptr, false,
       "Update server returned download error", "is longer than the 17 bytes"},
      {"HEAD 400 passes", route(400, -2), nullptr, true, nullptr},
      {"HEAD 401", route(401, -2), nullptr, false, "Update server returned download error",
       "answered the download of"},
      {"GET 404 after a good HEAD", route(200, -2, 404), nullptr, false, "Update server returned download error",
       "answered the download of"},
      {"wrong length in HEAD", route(-1, -2), [](TInstallItem& i) { i.file_size += 5; }, false,
       "download error: unexpected file size", "not the"},
      {"digest in capitals", route(-1, -2), [](TInstallItem& i) { i.file_hash = ascii_upper(i.file_hash); }, true,
       nullptr},
      {"wrong digest", route(-1, -2), [](TInstallItem& i) { i.file_hash = sha1_string_hex("other"); }, false,
       "download error: file signature doesn't match"},
      {"no digest", route(-1, -2), [](TInstallItem& i) { i.file_hash.clear(); }, false,
       "download error: file signature doesn't match"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A path of its own for each case keeps the request counts apart.
    const std::string path = "/dl/case" + std::to_string(n++);
    server_->route(path, c.route);
    // Written again for each case, because a case that succeeds has replaced it.
    const std::string target = engine_.write("ffmpeg", "old ffmpeg");
    // A leftover of an earlier run, longer than the download.
    engine_.write("ffmpeg.part", std::string(100, 'x'));
    TInstallItem i = item(path, body);
    // Starts from a right entry, so the case fails for this one difference: `file_size += 5` asks
    // for 22 bytes where the body has 17.
    if (c.change) c.change(i);
    auto b = bundle();
    const size_t before = server_->requests(path).size();
    const TResult ran = b->run_install_list({i});
    EXPECT_EQ(ran.ok(), c.ok) << c.what << "\n" << log_text(b);
    // The run answers why, naming the entry's target.
    if (!c.ok) {
      EXPECT_NE(ran.reason().find(i.target_path), std::string::npos) << c.what << ": " << ran.reason();
    }
    if (c.reason) {
      EXPECT_NE(ran.reason().find(c.reason), std::string::npos) << c.what << ": " << ran.reason();
    }
    // The download goes to the ".part" name and takes the target's place only after its size and
    // digest match, so a failure leaves the old bytes. The leftover of 100 bytes must not show
    // behind the 17 new ones either.
    EXPECT_EQ(engine_.read("ffmpeg"), c.ok ? body : "old ffmpeg") << c.what;
    // No backup copy may stay behind, whether the run succeeded or failed.
    EXPECT_FALSE(TPath::FileExists(target + ".old")) << c.what;
    if (c.message) {
      EXPECT_NE(log_text(b).find(c.message), std::string::npos) << c.what << "\n" << log_text(b);
    }
    if (c.ok) {
      // Data, not a program: nobody may run it.
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u) << c.what;
    }
    if (std::string(c.what) == "no digest") {
      // HEAD requests are counted as well, so the entry has to be refused before the first contact
      // with the server.
      EXPECT_EQ(server_->requests(path).size(), before) << "nothing is transferred without a digest";
    }
  }
}

// Only programs (ELF images, "#!" scripts) become executable; their mode is
// set on the descriptor that received them.
TEST_F(OnlineBundleRun, OnlyProgramsBecomeExecutable) {
  // The ELF literal is split after \x7f because the E would otherwise be read as one more hex
  // digit. Its length of 7 is given by hand: four bytes of magic and three more.
  const std::pair<std::string, mode_t> cases[] = {
      {"#!/bin/sh\nexit 0\n", 0755}, {std::string("\x7f" "ELF\x02\x01\x01", 7), 0755}, {"engine data", 0644}};
  int n = 0;
  for (const auto& [body, mode] : cases) {
    const std::string path = "/dl/mode" + std::to_string(n++);
    server_->route(path, body);
    auto b = bundle();
    ASSERT_TRUE(b->run_install_list({item(path, body)}).ok()) << log_text(b);
    struct stat st {};
    // Every case writes the same target. The plain data comes last, over an executable file, so
    // 0644 also shows that the mode is not inherited from the file it replaces.
    ASSERT_EQ(::stat((engine_ / "ffmpeg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << body;
  }
}

// A ".part" name planted in a folder others may write is never written
// through, whatever the download's digest: the run fails and the file the
// name leads to keeps its bytes and its mode.
TEST_F(OnlineBundleRun, APlantedPartialFileIsNeverWrittenThrough) {
  TempDir shared(zuv::testing::ETempDirAccess::shared);
  TempDir victims;
  // Starts with "#!", so a download written through the link would also turn the victim's mode
  // into 0755, which the check for 0600 would catch.
  const std::string body = "#!/bin/sh\necho replaced\n";
  server_->route("/dl/planted", body);
  const std::string part = shared / "ffmpeg.part";
  struct Case {
    const char* what;
    // Only root can act as a second user, so without root such a case is skipped.
    bool root_only;
    std::function<int()> plant;  // as another user, when there is one
  };
  const std::string victim = victims.write("precious", "mine");
  ::chmod(victim.c_str(), 0600);
  const Case cases[] = {
      {"a link to another file", false, [&] { return ::symlink(victim.c_str(), part.c_str()) == 0 ? 0 : 1; }},
      {"another user's file", true, [&] { return zuv::testing::write_file(part, "theirs") ? 0 : 1; }},
  };
  // The run must fail even with the right digest: the refusal comes when the partial file is
  // opened, before there is any content to check.
  for (const bool right_digest : {true, false}) {
    for (const Case& c : cases) {
      if (c.root_only && ::geteuid() != 0) continue;
      ::unlink(part.c_str());
      // `plant` answers 0 when the name is in place; without that the case would prove nothing.
      ASSERT_EQ(zuv::testing::run_unprivileged(c.plant), 0) << c.what;
      TInstallItem i = item("/dl/planted", body);
      i.target_path = shared / "ffmpeg";
      if (!right_digest) i.file_hash = sha1_string_hex("another file");
      auto b = bundle();
      EXPECT_FALSE(b->run_install_list({i}).ok()) << c.what;
      EXPECT_NE(log_text(b).find("update error: Cannot open target file for download in RW mode"), std::string::npos)
          << c.what << "\n" << log_text(b);
      EXPECT_EQ(victims.read("precious"), "mine") << c.what;
      struct stat st {};
      ASSERT_EQ(::stat(victim.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
      EXPECT_FALSE(TPath::FileExists(shared / "ffmpeg")) << c.what;
      if (c.root_only) {
        // Only for the case with a real file: in the link case this name leads to the victim,
        // which is checked above.
        EXPECT_EQ(zuv::testing::file_bytes(part), "theirs") << c.what;
      }
    }
  }
}

TEST_F(OnlineBundleRun, AnEstimatedSizeTakesTheAnnouncedOne) {
  const std::string body(5000, 'z');
  server_->route("/dl/approx", body);
  TInstallItem i = item("/dl/approx", body);
  // 1000 bytes less than the server announces. Without `approx_size` such a difference fails the
  // entry as an unexpected file size; with it the announced 5000 replaces the estimate and the
  // flag is cleared.
  i.file_size = 4000;
  i.approx_size = true;
  auto b = bundle();
  EXPECT_TRUE(b->run_install_list({i}).ok()) << log_text(b);
  EXPECT_EQ(b->data_size_total(), 5000);
  // The entry's own progress is measured against the announced size too.
  EXPECT_EQ(b->data_size_current(), 5000);
  // Measured against the estimate, 5000 of 4000 bytes would come to 125 percent.
  EXPECT_FLOAT_EQ(b->current_percent(), 100.0f);
  EXPECT_EQ(b->install_list()[0].file_size, 5000);
  EXPECT_FALSE(b->install_list()[0].approx_size);
}

TEST_F(OnlineBundleRun, OnlyTheUpdateHostSeesTheSession) {
  const std::string body = "x";
  server_->route("/dl/session", body);
  struct Case {
    std::string link;
    bool cookie;
  };
  // The update host is the HTTPS address of 127.0.0.1; "localhost" is
  // another host name of the same server.
  const std::string other = "https://localhost:" + server_->https_url("").substr(server_->https_url("").rfind(':') + 1);
  // The second link takes its port from behind the last colon of the server's address, so both
  // reach the same server and only the host name differs.
  const Case cases[] = {{server_->https_url("/dl/session"), true}, {other + "/dl/session", false}};
  for (const Case& c : cases) {
    TInstallItem i = item("/dl/session", body);
    i.download_link = c.link;
    i.id = "PHPSESSID=secret42";
    auto b = bundle();
    const size_t before = server_->requests("/dl/session").size();
    EXPECT_TRUE(b->run_install_list({i}).ok()) << c.link << "\n" << log_text(b);
    const auto requests = server_->requests("/dl/session");
    // Both cases use one route, so there must be a new request before back() can be taken for this
    // run's.
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests.back().header("cookie").find("secret42") != std::string::npos, c.cookie) << c.link;
    // The session's value stays out of the log even in the case where it is sent.
    EXPECT_EQ(log_text(b).find("secret42"), std::string::npos);
  }
}

TEST_F(OnlineBundleRun, AFailedDownloadRunsEveryCleanupLastFirst) {
  server_->route("/dl/good", "good");
  THttpTestRoute missing;
  missing.status = 404;
  server_->route("/dl/missing", missing);
  TInstallItem first = item("/dl/good", "good", "ffprobe");
  // Every script records a word of its own, so the recorded list shows both which scripts ran and
  // in what order.
  first.ko_action = "rec ko0";
  first.ok_action = "rec ok0";
  TInstallItem second = item("/dl/missing", "never", "ffmpeg");
  second.ko_action = "rec ko1";
  TInstallItem third;
  third.ko_action = "rec ko2";
  engine_.write("ffmpeg", "old ffmpeg");
  auto b = bundle();
  EXPECT_FALSE(b->run_install_list({first, second, third}).ok());
  // The third entry's script runs although its turn never came, and the first one's although its
  // download was good. "ok0" is missing because a later entry's failure keeps the success scripts
  // from running.
  EXPECT_EQ(recorder_action().take(), (std::vector<std::string>{"ko2", "ko1", "ko0"}));
  EXPECT_EQ(b->status(), S::obs_updating_failed);
  EXPECT_EQ(engine_.read("ffmpeg"), "old ffmpeg");
}

TEST_F(OnlineBundleRun, DownloadedInstallersRunOnlyAfterTheirCheck) {
  // "sfx" in a preparation script runs before any download: refused.
  const std::string script = "#!/bin/sh\nexit 0\n";
  server_->route("/dl/setup", script);
  TInstallItem i = item("/dl/setup", script, "setup.sh");
  i.pre_action = "sfx $(target_path)";
  auto b = bundle();
  // The run's reason is the refusing action's own.
  const TResult refused = b->run_install_list({i});
  EXPECT_FALSE(refused.ok());
  // The action's own words must come through in the result, while the log line below names the
  // phase that failed.
  EXPECT_NE(refused.reason().find("not the verified download of this entry"), std::string::npos) << refused.reason();
  EXPECT_NE(log_text(b).find("Preparation action failed"), std::string::npos);

  // In the post script, after the digest matched, it runs (and is deleted).
  i.pre_action.clear();
  // The "rec done" behind the installer shows that the script goes on once the installer has
  // ended.
  i.ok_action = "sfx $(target_path) - rec done";
  b = bundle();
  EXPECT_TRUE(b->run_install_list({i}).ok()) << log_text(b);
  EXPECT_EQ(recorder_action().take(), (std::vector<std::string>{"done"}));
  EXPECT_FALSE(TPath::FileExists(engine_ / "setup.sh"));
}

TEST_F(OnlineBundleRun, AnAutoUpdateScriptEndsTheProgram) {
  std::atomic<int> shutdowns{0};
  // The hook is shared by the whole process and takes a local by reference, so the previous one
  // has to be back before this test returns.
  const TShutdownHook previous = set_shutdown_hook([&] { ++shutdowns; });
  TInstallItem i;
  i.ok_action = "auto_update_probe";
  auto b = bundle();
  EXPECT_TRUE(b->run_install_list({i}).ok());
  EXPECT_EQ(shutdowns, 1);
  i.ok_action = "rec x";
  b = bundle();
  EXPECT_TRUE(b->run_install_list({i}).ok());
  // Still 1: an ordinary script doesn't ask for a shutdown.
  EXPECT_EQ(shutdowns, 1);
  set_shutdown_hook(previous);
}

TEST_F(OnlineBundleRun, CancelStopsATransfer) {
  THttpTestRoute slow;
  slow.body = std::string(200000, 's');
  // The server pauses after 1000 of 200000 bytes, which leaves the transfer open long enough to be
  // cancelled in the middle.
  slow.stall_after = 1000;
  slow.stall_seconds = 30;
  server_->route("/dl/slow", slow);
  engine_.write("ffmpeg", "old ffmpeg");
  auto b = bundle();
  TResult ran;
  // run_install_list blocks until the run ends, so it needs a thread of its own. `ran` is read
  // only after join(), which makes the other thread's write visible here.
  std::thread run([&] { ran = b->run_install_list({item("/dl/slow", slow.body)}); });
  // Waits for the first bytes, so that cancel() meets a running transfer and not a run that has
  // yet to start.
  EXPECT_TRUE(eventually([&] { return b->recv_data_current() > 0; }));
  b->cancel();
  EXPECT_EQ(log_->ended.WaitFor(20000), TWaitResult::wrSignaled);
  run.join();
  EXPECT_EQ(b->status(), S::obs_updating_failed);
  EXPECT_NE(log_text(b).find("Update cancelled by user."), std::string::npos);
  EXPECT_EQ(ran.reason(), "Update cancelled by user.");
  EXPECT_EQ(engine_.read("ffmpeg"), "old ffmpeg");
}

TEST_F(OnlineBundleRun, ASearchWithAnOfferRunsTheUpdate) {
  const std::string body = "pack";
  server_->route("/dl/pack", body);
  // The size of 4 is the length of "pack"; a different body needs a different number here, as the
  // size is checked.
  const std::string answer = signed_answer(
      signts_line() + "status=have_update\nupdate_flavor=engine\nproduct_name=Zuv Pellora\ndl_count=0\ndownload_link=" +
      server_->https_url("/dl/pack") + "\nfile_hash=" + sha1_string_hex(body) + "\nfile_size=4\ntarget_path=" +
      (engine_ / "ffmpeg") + "\n");
  server_->route("/secure/auto_update.php", answer);
  auto b = bundle();
  // No further call is needed after this one: an offer that no listener holds goes straight on
  // into the run.
  ASSERT_TRUE(b->start_check_update_avail(EUpdateCheckFlavor::updatecheck_automatic));
  ASSERT_EQ(log_->ended.WaitFor(60000), TWaitResult::wrSignaled);
  ASSERT_TRUE(eventually([&] { return log_->statuses().size() >= 6; }));
  EXPECT_EQ(log_->statuses(), (std::vector<S>{S::obs_checking_update, S::obs_update_available, S::obs_preupdating,
                                              S::obs_downloading, S::obs_postupdating, S::obs_updating_success}))
      << log_text(b);
  EXPECT_EQ(engine_.read("ffmpeg"), body);

  // A listener that holds the offer gets the run only when it resumes.
  engine_.write("ffmpeg", "old");
  auto held = bundle();
  log_->hold = true;
  ASSERT_TRUE(held->start_check_update_avail(EUpdateCheckFlavor::updatecheck_engine));
  // Once the listener has held the offer (the status alone is visible a
  // moment before the listener is told).
  ASSERT_TRUE(eventually([&] {
    const auto seen = log_->statuses();
    return std::find(seen.begin(), seen.end(), S::obs_update_available) != seen.end();
  }));
  // A cancel() on an offer keeps it open, unlike one during a transfer, which ends in
  // obs_updating_failed.
  ASSERT_EQ(held->status(), S::obs_update_available);
  EXPECT_EQ(engine_.read("ffmpeg"), "old");
  EXPECT_TRUE(held->resume());
  ASSERT_TRUE(eventually([&] { return held->status() == S::obs_updating_success; }))
      << static_cast<int>(held->status()) << "\n" << log_text(held);
  EXPECT_EQ(engine_.read("ffmpeg"), body);
  // The offer has been used up by the run, so there is nothing left to resume.
  EXPECT_FALSE(held->resume());
}

// A signed answer writes only inside its own folder on the program's side:
// one whose pack leaves the engine folder by "..", unpacks into the home,
// whose language pack writes the profile, or that names no product is
// refused with its reason, and nothing is fetched or written.
TEST_F(OnlineBundleRun, ASignedAnswerWritesOnlyInsideItsOwnFolder) {
  TempDir home, lang;
  // Makes `lang` the folder of the global translation parser for this test. It is declared after
  // the temp folders, so the parser is unset before they are removed.
  struct TParserScope {
    explicit TParserScope(const std::string& folder) {
      set_global_translation_parser(new_translation_parser(nullptr, "Zuv Pellora", "", folder, "", ""));
    }
    ~TParserScope() { set_global_translation_parser(nullptr); }
  } parser(lang.path());
  const std::string body = "written";
  server_->route("/dl/file", body);
  // The cases differ in head, target and script only. The size of 7 is the length of "written", so
  // link, digest and size give no other ground for a refusal.
  const auto offer = [&](const std::string& head, const std::string& target, const std::string& action) {
    return signed_answer(signts_line() + "status=have_update\n" + head + "dl_count=0\ndownload_link=" +
                         server_->https_url("/dl/file") + "\nfile_hash=" + sha1_string_hex(body) +
                         "\nfile_size=7\ntarget_path=" + target + "\nok_action=" + action + "\n");
  };
  const std::string engine_head = "update_flavor=engine\nproduct_name=Zuv Pellora\nproduct_version=7.0\n";
  // Climbs out of the engine folder into the home beside it: with /tmp/a and /tmp/b this gives
  // /tmp/a/../b. It relies on both temp folders having the same parent.
  const std::string up = engine_.path() + "/../" + TPath::ExtractFileName(home.path());
  struct Case {
    const char* what;
    EUpdateCheckFlavor flavor;
    std::string answer;
    const char* reason;
  };
  // The second and the last case have a target inside the engine folder, so they show that the
  // folder named in a script and the missing product each suffice for a refusal.
  const Case cases[] = {
      {"a pack out of the engine folder by \"..\"", EUpdateCheckFlavor::updatecheck_engine,
       offer(engine_head, up + "/.bashrc", "untar -"), "lies outside the engine folder"},
      {"a pack unpacked into the home", EUpdateCheckFlavor::updatecheck_engine,
       offer(engine_head, engine_ / "pack.tar.gz", "untar " + home.path()), "outside the engine folder"},
      {"a language pack writing the profile", EUpdateCheckFlavor::updatecheck_lang_pack,
       offer("update_flavor=lang\nproduct_name=Zuv Pellora\nfile_version=13\n", home / ".profile", "txapply"),
       "lies outside the translations folder"},
      {"no product named", EUpdateCheckFlavor::updatecheck_engine,
       offer("update_flavor=engine\nproduct_version=7.0\n", engine_ / "ffmpeg", "clean " + (home / ".bashrc")),
       "it names no product"},
  };
  home.write(".bashrc", "mine");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->route("/secure/auto_update.php", c.answer);
    auto b = bundle();
    ASSERT_TRUE(b->start_check_update_avail(c.flavor));
    ASSERT_EQ(log_->ended.WaitFor(60000), TWaitResult::wrSignaled);
    // The refusal comes while the answer is judged, before any run, so the search ends as a net
    // error and not as a failed update.
    EXPECT_EQ(b->status(), S::obs_net_error);
    EXPECT_NE(b->answer_note().find(c.reason), std::string::npos) << b->answer_note();
  }
  // Checked once for all cases, which share this path: not even a HEAD was sent.
  EXPECT_TRUE(server_->requests("/dl/file").empty());
  EXPECT_EQ(zuv::testing::folder_names(home.path()), std::vector<std::string>{".bashrc"});
  EXPECT_EQ(home.read(".bashrc"), "mine");
  EXPECT_TRUE(zuv::testing::folder_names(lang.path()).empty());
}

// What the judge does not read of an answer its run still keeps to: the
// scripts of an engine pack's entry change files in the engine folder only.
TEST_F(OnlineBundleRun, TheRunOfAnEnginePackChangesNothingOutsideItsFolder) {
  TempDir home;
  home.write("keep", "mine");
  // The script below names this file as its second word, behind one outside the folder. It has to
  // be gone at the end, which shows that leaving the first file neither stops the script nor fails
  // the run.
  engine_.write("ffmpeg.old", "old copy");
  const std::string body = "new ffmpeg";
  server_->route("/dl/ffmpeg", body);
  server_->route("/secure/auto_update.php",
                 signed_answer(signts_line() +
                               "status=have_update\nupdate_flavor=engine\nproduct_name=Zuv Pellora\n"
                               "product_version=7.0\ndl_count=0\ndownload_link=" +
                               server_->https_url("/dl/ffmpeg") + "\nfile_hash=" + sha1_string_hex(body) +
                               "\nfile_size=10\ntarget_path=" + (engine_ / "ffmpeg") + "\nok_action=clean " +
                               (home / "keep") + " $(target_path).old\n"));
  auto b = bundle();
  // The answer is accepted even though its script names a file in the home; the limit takes effect
  // when the script runs.
  ASSERT_TRUE(b->start_check_update_avail(EUpdateCheckFlavor::updatecheck_engine));
  ASSERT_EQ(log_->ended.WaitFor(60000), TWaitResult::wrSignaled);
  EXPECT_EQ(b->status(), S::obs_updating_success) << log_text(b);
  EXPECT_EQ(engine_.read("ffmpeg"), body);
  EXPECT_FALSE(TPath::FileExists(engine_ / "ffmpeg.old"));
  EXPECT_EQ(home.read("keep"), "mine");
  // The path appears twice in the message, first as the file that is left and then as the path
  // found to lie outside.
  EXPECT_NE(log_text(b).find("clean: \"" + (home / "keep") + "\" is left: \"" + (home / "keep") + "\" lies outside"),
            std::string::npos)
      << log_text(b);
}

}  // namespace
}  // namespace zuv
