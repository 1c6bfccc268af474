// A search and update run against the loopback server end to end: signed
// answers, engine packs made by GNU tar from Debian's ffmpeg and ffprobe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "core/crypto/hash_algorithms.h"
#include "core/notifications/notif_actions.h"
#include "core/files/path_utils.h"
#include "core/platform/event.h"
#include "core/zuv/install/archive_fixtures.h"
#include "core/zuv/translation_action.h"
#include "core/zuv/online_bundle.h"
#include "core/zuv/online_test_support.h"
#include "support/environment.h"
#include "support/eventually.h"

namespace zuv {
namespace {

using zuv::testing::q;
using zuv::testing::sh;
using zuv::testing::signed_answer;
using zuv::testing::signts_line;
using zuv::testing::TempDir;
using zuv::testing::THttpTestRoute;
using S = EOnlineBundleStatus;

// Waits for the end of a run. Five statuses that end one are let through and the others are
// ignored, so a waiter does not wake on a mere step such as an update having been found.
class TEnd : public IOnlineBundleNotifier {
public:
  void OnOnlineBundleNotify(const std::shared_ptr<IOnlineBundle>&, S status) override {
    if (status == S::obs_net_error || status == S::obs_updating_failed || status == S::obs_updating_success ||
        status == S::obs_uptodate || status == S::obs_updatecheck_ignored) {
      // The status is stored before the event is set: a thread that wakes from the event then
      // reads the status that woke it and not the initial one.
      last = status;
      ended.SetEvent();
    }
  }
  // Starts as obs_ready, which OnOnlineBundleNotify does not store, so this value can't be
  // mistaken for a reported end.
  std::atomic<S> last{S::obs_ready};
  TEvent ended;
};

// The packs, made once: Debian's ffmpeg and ffprobe, as .tar.xz and .tar.gz.
struct TPacks {
  TempDir dir;
  std::string xz, gz;
  // The programs are copied into one folder and packed with -C, so the archive members are plain
  // "ffmpeg" and "ffprobe" without a path and unpack straight into the engine folder. The packs
  // are kept as bytes because the tests serve, hash and cut them.
  TPacks() {
    sh("cp /usr/bin/ffmpeg /usr/bin/ffprobe " + q(dir.path()));
    sh("tar -J -cf " + q(dir / "engine.tar.xz") + " -C " + q(dir.path()) + " ffmpeg ffprobe");
    sh("tar -z -cf " + q(dir / "engine.tar.gz") + " -C " + q(dir.path()) + " ffmpeg ffprobe");
    xz = dir.read("engine.tar.xz");
    gz = dir.read("engine.tar.gz");
  }
};

class UpdateEndToEnd : public zuv::testing::HttpServerTest {
protected:
  static void SetUpTestSuite() {
    HttpServerTest::SetUpTestSuite();
    // Packing is slow, so it is done once for the suite. Where either program is missing packs_
    // stays null, and SetUp skips each test before anything reads it.
    if (::access("/usr/bin/ffmpeg", X_OK) == 0 && ::access("/usr/bin/ffprobe", X_OK) == 0) packs_ = new TPacks;
  }
  static void TearDownTestSuite() {
    delete packs_;
    packs_ = nullptr;
    HttpServerTest::TearDownTestSuite();
  }
  void SetUp() override {
    if (!packs_) GTEST_SKIP() << "Debian's ffmpeg and ffprobe are not installed";
    HttpServerTest::SetUp();
    ::setenv("XDG_DATA_HOME", appdata_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", appdata_.path().c_str(), 1);
    // The loopback server is set as the web services host, so a search asks it for the answer. The
    // store also holds the test key under "test", the id signed_answer writes unless told
    // otherwise.
    store_ = zuv::testing::online_store(settings_dir_, server_->https_url(""));
    register_update_actions();
    // Counts shutdown requests in place of acting on them. The hook holds this fixture's address,
    // so TearDown has to put the previous hook back before the fixture is gone.
    previous_hook_ = set_shutdown_hook([this] { ++shutdowns_; });
    // The working engine: a shell script that answers like ffmpeg does.
    engine_.write("ffmpeg", "#!/bin/sh\necho old ffmpeg\n");
    engine_.write("ffprobe", "#!/bin/sh\necho old ffprobe\n");
    sh("chmod 755 " + q(engine_ / "ffmpeg") + " " + q(engine_ / "ffprobe"));
  }
  void TearDown() override {
    set_shutdown_hook(previous_hook_);
    HttpServerTest::TearDown();
  }

  // The signed offer of `pack` under `name` in the engine folder.
  std::string offer(const std::string& path, const std::string& name, const std::string& pack,
                    const std::string& hash = "") {
    // The text is still unsigned; callers pass it to signed_answer. "signts" must stay the first
    // line, because the forged-answer test swaps that line by cutting at the first line break. A
    // given `hash` replaces the digest only: the size still fits `pack`, so a failure then comes
    // from the digest alone.
    return signts_line() + "status=have_update\nupdate_flavor=engine\nproduct_name=Zuv Pellora\ndl_count=0\ndownload_link=" +
           server_->https_url(path) + "\nfile_hash=" + (hash.empty() ? sha1_string_hex(pack) : hash) +
           "\nfile_size=" + std::to_string(pack.size()) + "\ntarget_path=" + (engine_ / name) +
           "\nok_action=untar -\nko_action=clean " + (engine_ / name) + ".part\n";
  }
  // A search answered by `answer`; how it ended.
  S search(const std::string& answer) {
    server_->route("/secure/auto_update.php", answer);
    auto bundle = std::make_shared<TOnlineBundle>(nullptr, store_);
    bundle->set_target_directory(engine_.path());
    auto end = std::make_shared<TEnd>();
    // Registered before the search starts, since a run that ends quickly could otherwise report
    // its end to nobody and leave the wait below to time out.
    bundle->RegisterNotifier(end);
    // A search that does not start gives obs_ready, which differs from each end the tests expect.
    if (!bundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_engine)) return S::obs_ready;
    EXPECT_EQ(end->ended.WaitFor(120000), TWaitResult::wrSignaled);
    return end->last;
  }
  std::string engine_state() {
    // Lists names, modes and sizes, then the contents of both programs. The empty time style
    // leaves out the file times and sed drops the "total" line, so two states are equal when
    // nothing was added, removed or altered; a leftover download would show as one more line.
    return sh("cd " + q(engine_.path()) + " && ls -lA --time-style=+ | sed 1d && cat ffmpeg ffprobe");
  }
  int run_ffmpeg() { return zuv::testing::sh_code(q(engine_ / "ffmpeg") + " -version > /dev/null 2>&1"); }

  static inline TPacks* packs_ = nullptr;
  zuv::testing::TEnvironmentScope env_{"XDG_DATA_HOME", "XDG_CONFIG_HOME"};
  TempDir appdata_, settings_dir_, engine_;
  std::shared_ptr<IAppSettings> store_;
  TShutdownHook previous_hook_;
  std::atomic<int> shutdowns_{0};
};

TEST_F(UpdateEndToEnd, ASignedOfferInstallsThePack) {
  struct Case {
    const char* name;
    const std::string* pack;
  };
  for (const Case c : {Case{"engine.tar.xz", &packs_->xz}, Case{"engine.tar.gz", &packs_->gz}}) {
    // Each round starts without a working engine: ffprobe is gone and ffmpeg is a script that
    // would exit with 3. An exit code of 0 afterwards can therefore come only from the pack of
    // this round, not from the one before.
    sh("rm -f " + q(engine_ / "ffmpeg") + " " + q(engine_ / "ffprobe"));
    engine_.write("ffmpeg", "#!/bin/sh\nexit 3\n");
    server_->route(std::string("/dl/") + c.name, *c.pack);
    EXPECT_EQ(search(signed_answer(offer(std::string("/dl/") + c.name, c.name, *c.pack))), S::obs_updating_success)
        << c.name;
    EXPECT_EQ(run_ffmpeg(), 0) << c.name;
    EXPECT_EQ(engine_.read("ffprobe"), zuv::testing::file_bytes("/usr/bin/ffprobe")) << c.name;
    // After a successful install the downloaded pack itself is removed from the engine folder.
    EXPECT_FALSE(TPath::FileExists(engine_ / c.name)) << c.name;
  }
  EXPECT_EQ(shutdowns_, 0);
}

TEST_F(UpdateEndToEnd, ALineAfterTheSignatureIsIgnored) {
  server_->route("/dl/signed.tar.xz", packs_->xz);
  server_->route("/dl/other.tar.xz", std::string("evil"));
  // The extra link stands after the "signd" line, outside the signed text. It must not even be
  // tried, which is why the test also looks at the requests the server received for it.
  const std::string answer = signed_answer(offer("/dl/signed.tar.xz", "engine.tar.xz", packs_->xz)) +
                             "download_link_0=" + server_->https_url("/dl/other.tar.xz") + "\n";
  EXPECT_EQ(search(answer), S::obs_updating_success);
  EXPECT_EQ(run_ffmpeg(), 0);
  EXPECT_TRUE(server_->requests("/dl/other.tar.xz").empty());
}

// A pack cut at 60 % that the answer vouches for (its digest is the cut
// pack's): nothing of it is installed, no mixed engine, the run fails and
// the pack stays for a look.
TEST_F(UpdateEndToEnd, APackCutShortInstallsNothing) {
  struct Case {
    const char* name;
    const std::string* pack;
  };
  for (const Case c : {Case{"engine.tar.xz", &packs_->xz}, Case{"engine.tar.gz", &packs_->gz}}) {
    // The offer below is made from the cut bytes, so file_hash and file_size both match what is
    // served. The download passes its checks and the fault shows only when the pack is unpacked.
    const std::string cut = c.pack->substr(0, c.pack->size() * 6 / 10);
    const std::string path = std::string("/dl/cut-") + c.name;
    server_->route(path, cut);
    EXPECT_EQ(search(signed_answer(offer(path, c.name, cut))), S::obs_updating_failed) << c.name;
    EXPECT_EQ(engine_.read("ffmpeg"), "#!/bin/sh\necho old ffmpeg\n") << c.name;
    EXPECT_EQ(engine_.read("ffprobe"), "#!/bin/sh\necho old ffprobe\n") << c.name;
    EXPECT_EQ(engine_.read(c.name), cut) << c.name;
    ::unlink((engine_ / c.name).c_str());
  }
  EXPECT_EQ(shutdowns_, 0);
}

TEST_F(UpdateEndToEnd, ForgedAnswersAndFailedDownloadsLeaveTheEngineAlone) {
  const std::string good = offer("/dl/pack.tar.xz", "engine.tar.xz", packs_->xz);
  std::string changed = signed_answer(good);
  // The first match is in target_path, as the link ends in "pack.tar.xz". The signature was made
  // before the change and no longer fits the text.
  changed[changed.find("engine.tar.xz")] = 'E';  // one byte of the signed body
  // Replaces the "signts" line by one 7200 seconds ahead and signs the result, so the signature is
  // right and only the time is wrong.
  std::string late = signed_answer("signts=" + std::to_string(std::time(nullptr) + 7200) + "\n" +
                                   good.substr(good.find('\n') + 1));
  THttpTestRoute missing;
  missing.status = 404;
  THttpTestRoute cut;
  cut.body = packs_->xz.substr(0, packs_->xz.size() / 2);
  // Without an announced length, half a pack can pass for a complete body, so the shortfall has to
  // be found by comparing it with the offer.
  cut.no_length = true;
  struct Case {
    const char* what;
    std::string answer;
    THttpTestRoute route;
    S end;
  };
  THttpTestRoute served;
  served.body = packs_->xz;
  // The first three cases fail while the answer is judged and end in obs_net_error, although the
  // pack is served whole. The last three carry a properly signed offer and fail at the pack, which
  // ends in obs_updating_failed.
  const Case cases[] = {
      {"a changed body byte", changed, served, S::obs_net_error},
      {"signed two hours ahead", late, served, S::obs_net_error},
      {"no signature", good, served, S::obs_net_error},
      {"wrong digest", signed_answer(offer("/dl/pack.tar.xz", "engine.tar.xz", packs_->xz, sha1_string_hex("x"))),
       served, S::obs_updating_failed},
      {"not found", signed_answer(good), missing, S::obs_updating_failed},
      {"cut transfer", signed_answer(good), cut, S::obs_updating_failed},
  };
  // Taken once, before the loop, so that anything a case leaves behind also fails the cases after
  // it.
  const std::string before = engine_state();
  for (const Case& c : cases) {
    server_->route("/dl/pack.tar.xz", c.route);
    EXPECT_EQ(search(c.answer), c.end) << c.what;
    EXPECT_EQ(engine_state(), before) << c.what;
    EXPECT_EQ(sh(q(engine_ / "ffmpeg")), "old ffmpeg\n") << c.what;
  }
  EXPECT_EQ(shutdowns_, 0);
}

}  // namespace
}  // namespace zuv
