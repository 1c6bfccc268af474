#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "core/crypto/hash_algorithms.h"
#include "core/zuv/install/install_engine.h"
#include "core/process/ipc_pipes.h"
#include "core/process/ipc_pipes_rendezvous.h"
#include "core/platform/ipc_posix.h"
#include "core/process/os_runapp_detached.h"
#include "core/process/utils_named_pipes.h"
#include "core/files/path_utils.h"
#include "core/files/stream.h"
#include "core/text/utils_guid.h"
#include "core/zuv/install/archive_fixtures.h"
#include "core/zuv/install/installer_actions.h"
#include "core/zuv/online_bundle.h"
#include "core/zuv/online_test_support.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/eventually.h"
#include "support/http_test_server.h"

namespace zuv {
namespace {

using zuv::testing::q;
using zuv::testing::sh;
using zuv::testing::signed_answer;
using zuv::testing::signts_line;
using zuv::testing::TempDir;
using zuv::testing::TTestAnswerKey;
using S = EOnlineBundleStatus;

TOnlineAnswerKey test_key() {
  TOnlineAnswerKey key;
  EXPECT_TRUE(parse_online_answer_key(TTestAnswerKey::get().entry("test"), key));
  return key;
}

// The search of an engine pack for the engine folder `folder`, which the
// answers below answer.
TUpdateQuestion engine_search(const std::string& folder) {
  return {{"t", "have_engine"}, {"target_directory", folder}};
}

// The answers' own lines: the program they are for.
const std::string kProduct = std::string("product_name=") + kProgramProductName + "\n";

// A signed answer of the update service stamped `age` seconds ago that
// offers one entry of `lines`.
std::string offer(const std::string& lines, int64_t age = 0) {
  return signed_answer(signts_line(-age) + "status=have_update\nupdate_flavor=engine\ndl_count=0\n" + kProduct +
                       lines);
}

// Our engine copied into a folder of the test's own, its settings file beside
// it with the test's answer key and the engine folders given.
struct TEngineCopy {
  TempDir dir;
  explicit TEngineCopy(const std::vector<std::string>& engine_folders = {}) {
    std::error_code ec;
    std::filesystem::create_hard_link(PELLORA_INSTALL_ENGINE, path(), ec);
    if (ec) std::filesystem::copy_file(PELLORA_INSTALL_ENGINE, path());
    settings(engine_folders);
  }
  std::string path() const { return dir / INSTALL_ENGINE_NAME; }
  void settings(const std::vector<std::string>& engine_folders) {
    std::string text = "# written by the test\nanswer_key=" + TTestAnswerKey::get().entry("test") + "\n";
    for (const std::string& folder : engine_folders) text += "engine_folder=" + folder + "\n";
    const std::string file = dir.write(INSTALL_ENGINE_CONFIG_NAME, text);
    ::chmod(file.c_str(), 0644);
  }
  // A client whose engine is this one, started without elevation.
  std::shared_ptr<IInstallerClient> client(std::shared_ptr<IRunWait>* run = nullptr) const {
    return new_installer_client(dir.path(), [run](std::shared_ptr<IRunWait>& wait, const std::vector<std::string>& args,
                                                  const std::string& folder, const std::string& input) {
      const bool ok = run_detached_with_input(wait, args, folder, false, input);
      if (run) *run = wait;
      return ok;
    });
  }
};

// The bundle's elevated run, with our engine started without elevation.
class TEngineBundle : public TOnlineBundle {
public:
  TEngineBundle(std::shared_ptr<IInstallerClient> client, const std::string& answer, const std::string& engine_folder)
      : TOnlineBundle(nullptr), client_(std::move(client)) {
    set_target_directory(engine_folder);
    EXPECT_EQ(read_signed_answer(answer, {test_key()}), S::obs_update_available);
  }
  bool elevated_client(std::shared_ptr<IInstallerClient>& client) override {
    client = client_;
    return true;
  }

private:
  std::shared_ptr<IInstallerClient> client_;
};

// An engine pack holding `ffmpeg` with the text `content`.
std::string engine_pack(const TempDir& work, const std::string& content) {
  sh("mkdir -p " + q(work / "pack") + " && printf '%s' " + q(content) + " > " + q(work / "pack/ffmpeg") +
     " && tar -J -cf " + q(work / "pack.tar.xz") + " -C " + q(work / "pack") + " ffmpeg");
  return work.read("pack.tar.xz");
}

// The lines of an entry that downloads `pack` from `url` into `folder` as
// "pack.tar.xz" and then runs `action`.
std::string pack_entry(const std::string& url, const std::string& pack, const std::string& folder,
                       const std::string& action = "untar -") {
  return "download_link=" + url + "\nfile_hash=" + sha1_string_hex(pack) + "\nfile_size=" +
         std::to_string(pack.size()) + "\ntarget_path=" + folder + "/pack.tar.xz\nok_action=" + action + "\n";
}

// Asks the engine of `client` to end, lets the client go and waits for the
// engine's end.
void end_engine(std::shared_ptr<IInstallerClient>& client, const std::shared_ptr<IRunWait>& run,
                const std::string& what = "") {
  EXPECT_TRUE(client->shutdown()) << what;
  client.reset();
  if (run) run->wait(10000);
}

// The operation `id` of the engine once it completed (a minute at most);
// null when it did not.
std::shared_ptr<IRemoteOperationObserver> completed_op(IInstallerClient& client, const std::string& id) {
  std::shared_ptr<IRemoteOperationObserver> op;
  if (!zuv::testing::eventually([&] { return client.get_remote_op(id, op) && op->is_completed(); },
                                std::chrono::seconds(60)))
    return nullptr;
  return op;
}

// An install-engine client makes the process not dumpable for good; each
// test gives back what the process was.
class InstallEngineRun : public zuv::testing::HttpServerTest {
protected:
  void TearDown() override {
    ::prctl(PR_SET_DUMPABLE, 1);
    zuv::testing::HttpServerTest::TearDown();
  }
};

TEST_F(InstallEngineRun, OurEngineInstallsAPack) {
  TempDir work;
  TempDir target;
  TEngineCopy engine({target.path()});
  std::shared_ptr<IRunWait> run;
  auto client = engine.client(&run);
  const std::string pack = engine_pack(work, "new ffmpeg");
  server_->route("/dl/engine-pack", pack);
  target.write("ffmpeg", "old ffmpeg");

  const std::string entry = "download_link=" + server_->http_url("/dl/engine-pack") + "\nfile_size=" +
                            std::to_string(pack.size()) + "\ntarget_path=" + (target / "pack.tar.xz") +
                            "\nok_action=untar -\n";
  auto bundle = std::make_shared<TEngineBundle>(client, offer(entry + "file_hash=" + sha1_string_hex(pack) + "\n"),
                                                target.path());
  bundle->run_elevated_update();
  const ILogGroupPtr group = bundle->Getlog_group();
  const std::string log = group ? group->print(nullptr, 0, "", false, true) : std::string();
  EXPECT_EQ(bundle->status(), EOnlineBundleStatus::obs_updating_success) << log;
  EXPECT_NE(log.find("Update success."), std::string::npos) << log;
  EXPECT_EQ(target.read("ffmpeg"), "new ffmpeg");
  EXPECT_FALSE(TPath::FileExists(target / "pack.tar.xz"));
  // The run's connection ended with it, and so did its engine; the program
  // stays not dumpable. The next run starts an engine of its own.
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
  EXPECT_EQ(run->wait(10000), TWaitResult::wrSignaled);

  // A pack whose digest does not match changes nothing.
  target.write("ffmpeg", "old ffmpeg");
  bundle = std::make_shared<TEngineBundle>(client, offer(entry + "file_hash=" + sha1_string_hex("another pack") + "\n"),
                                           target.path());
  bundle->run_elevated_update();
  EXPECT_EQ(bundle->status(), EOnlineBundleStatus::obs_updating_failed);
  EXPECT_EQ(target.read("ffmpeg"), "old ffmpeg");

  end_engine(client, run);
}

// Another user (uid 65534) makes the names earlier versions gave the
// engine's rendezvous first, in the shared-memory folder every user shares,
// knowing the pipe's name: the engine starts and serves all the same.
TEST_F(InstallEngineRun, NamesAnotherUserMakesFirstStopNoEngineRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
  TEngineCopy engine;
  std::shared_ptr<IRunWait> run;
  auto client = engine.client(&run);
  const std::string name = "/" + pipe_sem_name(client->pipe_name()) + "_" + std::to_string(::geteuid());
  ASSERT_EQ(zuv::testing::run_unprivileged([&] {
              sem_t* sem = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0666, 1);
              const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
              const bool made = sem != SEM_FAILED && fd >= 0 && ::ftruncate(fd, 2048) == 0;
              if (sem != SEM_FAILED) ::sem_close(sem);
              if (fd >= 0) ::close(fd);
              return made ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(client->start()) << client->error_text();
  EXPECT_TRUE(client->connect()) << client->error_text();
  EXPECT_TRUE(client->check_version());
  end_engine(client, run);
  ::sem_unlink(name.c_str());
  ::shm_unlink(name.c_str());
}

// Whatever another process sends, the engine does only what a signed answer
// lists, into the folders its settings name, for the process that started it.
TEST_F(InstallEngineRun, OnlyWhatASignedAnswerListsIsDone) {
  TempDir work;
  TempDir target;
  TempDir elsewhere;
  TEngineCopy engine({target.path()});
  std::shared_ptr<IRunWait> run;
  auto client = engine.client(&run);
  ASSERT_TRUE(client->start());
  ASSERT_TRUE(client->connect());
  const std::string pack = engine_pack(work, "new ffmpeg");
  server_->route("/dl/checked-pack", pack);
  const std::string marker = work / "ran";
  const std::string script = "#!/bin/sh\ntouch " + q(marker) + "\n";
  server_->route("/dl/unlisted-setup", script);

  const auto entry = [&](const std::string& folder, const std::string& action) {
    return pack_entry(server_->http_url("/dl/checked-pack"), pack, folder, action);
  };
  const std::string answer = offer(entry(target.path(), "untar -"));
  const std::vector<TInstallItem> items = zuv::testing::listed_items(answer, test_key(), target.path());
  ASSERT_EQ(items.size(), 1u);
  std::vector<TInstallItem> made_up = items;
  made_up[0].ok_action = "sfx $(target_path)";
  const std::string other_key =
      signed_answer(signts_line() + "status=have_update\nupdate_flavor=engine\ndl_count=0\n" + kProduct +
                        entry(target.path(), "untar -"),
                    "other");
  const std::string outside = offer(entry(elsewhere.path(), "untar -"));

  struct Case {
    const char* what;
    std::vector<TInstallItem> items;
    std::string answer;
  };
  const Case refused[] = {
      {"no answer", items, ""},
      {"an unsigned answer", items, answer.substr(0, answer.find("signki="))},
      {"a list the answer does not hold", made_up, answer},
      {"an answer of an unknown key", items, other_key},
      {"an answer sent again two hours later", items, offer(entry(target.path(), "untar -"), 7200)},
      {"a target outside the engine folders", zuv::testing::listed_items(outside, test_key(), elsewhere.path()),
       outside},
  };
  for (const Case& c : refused) {
    std::string id = "stale";
    const std::string folder = std::string(c.what) == "a target outside the engine folders" ? elsewhere.path()
                                                                                            : target.path();
    EXPECT_EQ(client->install(id, static_cast<uint32_t>(c.items.size()), encode_install_items(c.items), c.answer,
                              engine_search(folder), {work / "pack.tar.xz"}),
              EOperation_result::opres_invalid_parameter)
        << c.what;
    // No operation: the engine's reason instead.
    EXPECT_TRUE(id.starts_with("refused: ")) << c.what << ": " << id;
  }

  // The program's update: only the installer of an "auto_update" entry of
  // the answer, for the program that started the engine.
  const std::string setup_answer = signed_answer(
      signts_line() + "status=have_update\nupdate_flavor=version\nproduct_version=99.0\ndl_count=0\n" + kProduct +
      "download_link=" +
      server_->http_url("/dl/unlisted-setup") + "\nfile_hash=" + sha1_string_hex(script) +
      "\nfile_size=" + std::to_string(script.size()) + "\ntarget_path=" + (work / "setup") + "\nok_action=auto_update\n");
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  struct Update {
    const char* what;
    std::string installer, exe, answer;
  };
  const Update updates[] = {
      {"a program of the client's choice", "/bin/sh", program, setup_answer},
      {"no answer", work / "setup", program, ""},
      {"an entry without auto_update", target / "pack.tar.xz", program, answer},
      {"another program to start again", work / "setup", "/bin/sh", setup_answer},
  };
  for (const Update& u : updates)
    EXPECT_FALSE(client->launch_update(u.installer, u.exe, "-c id", 10000, u.answer, {})) << u.what;

  // Nothing was fetched, unpacked or run.
  EXPECT_TRUE(server_->requests("/dl/checked-pack").empty());
  EXPECT_TRUE(server_->requests("/dl/unlisted-setup").empty());
  EXPECT_EQ(zuv::testing::folder_names(target.path()), std::vector<std::string>{});
  EXPECT_FALSE(TPath::FileExists(marker));

  // The list of the answer itself is carried out, with the file the program
  // downloaded.
  std::string id;
  ASSERT_EQ(client->install(id, 1, encode_install_items(items), answer, engine_search(target.path()),
                            {work / "pack.tar.xz"}),
            EOperation_result::opres_pending);
  const auto op = completed_op(*client, id);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->get_error(), 0u) << op->get_reports();
  EXPECT_EQ(target.read("ffmpeg"), "new ffmpeg");
  end_engine(client, run);
}

// The engine downloads nothing: it takes the file the program names for an
// entry only when it is a plain file of the served user's, reached without a
// link, whose bytes are those the signed answer describes.
TEST_F(InstallEngineRun, OnlyTheServedUsersOwnDownloadIsInstalled) {
  TempDir work;
  TempDir target;
  TEngineCopy engine({target.path()});
  std::shared_ptr<IRunWait> run;
  auto client = engine.client(&run);
  ASSERT_TRUE(client->start());
  const std::string pack = engine_pack(work, "new ffmpeg");
  const std::string answer = offer(pack_entry("https://updates.invalid/pack", pack, target.path()));
  const std::vector<TInstallItem> items = zuv::testing::listed_items(answer, test_key(), target.path());
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(::symlink((work / "pack.tar.xz").c_str(), (work / "link.tar.xz").c_str()), 0);
  work.write("other.tar.xz", std::string(pack.size(), 'x'));
  const bool root = ::geteuid() == 0;
  if (root) {
    sh("cp " + q(work / "pack.tar.xz") + " " + q(work / "foreign.tar.xz"));
    ASSERT_EQ(::chown((work / "foreign.tar.xz").c_str(), zuv::testing::kNobody, zuv::testing::kNobody), 0);
  }
  struct Case {
    const char* what;
    std::vector<std::string> downloaded;
    const char* reason;  // in the operation's reports; empty: installed
  };
  std::vector<Case> cases = {
      {"no file named", {}, "the program handed over no downloaded file"},
      {"a missing file", {work / "missing.tar.xz"}, "not a plain file of the served user"},
      {"a link to the pack", {work / "link.tar.xz"}, "not a plain file of the served user"},
      {"a folder", {work.path()}, "not a plain file of the served user"},
      {"other bytes", {work / "other.tar.xz"}, "file signature doesn't match"},
      {"the pack itself", {work / "pack.tar.xz"}, ""},
  };
  if (root) cases.insert(cases.begin(), Case{"another user's copy", {work / "foreign.tar.xz"}, "not a plain file"});
  for (const Case& c : cases) {
    std::string id;
    ASSERT_EQ(client->install(id, 1, encode_install_items(items), answer, engine_search(target.path()), c.downloaded),
              EOperation_result::opres_pending)
        << c.what;
    const auto op = completed_op(*client, id);
    ASSERT_TRUE(op) << c.what;
    if (*c.reason) {
      EXPECT_NE(op->get_error(), 0u) << c.what;
      EXPECT_NE(op->get_reports().find(c.reason), std::string::npos) << c.what << "\n" << op->get_reports();
      // Nothing took the target's place (a failed run's ".part" file stays, as after a failed download).
      EXPECT_FALSE(TPath::FileExists(target / "pack.tar.xz")) << c.what;
      EXPECT_FALSE(TPath::FileExists(target / "ffmpeg")) << c.what;
    } else {
      EXPECT_EQ(op->get_error(), 0u) << c.what << "\n" << op->get_reports();
      EXPECT_EQ(target.read("ffmpeg"), "new ffmpeg");
    }
  }
  if (!root) std::printf("another user's copy: not tried, making a file of another user needs root\n");
  end_engine(client, run);
}

// The engine trusts its keys and folders only when nobody else could have
// chosen them: a settings file that others may write or that is a link is
// not read, and an engine folder that others may write receives nothing,
// nor does any folder below it that others may write.
TEST_F(InstallEngineRun, KeysAndFoldersOthersCouldChangeAreNotTrusted) {
  TempDir work;
  const std::string pack = engine_pack(work, "new ffmpeg");
  enum class EChange { none, settings_writable, settings_linked, folder_writable, subfolder_writable };
  struct Case {
    const char* what;
    EChange change;
  };
  for (const Case& c : {Case{"as packaged", EChange::none}, Case{"settings others may write", EChange::settings_writable},
                        Case{"settings through a link", EChange::settings_linked},
                        Case{"an engine folder others may write", EChange::folder_writable},
                        Case{"a folder inside the engine folder others may write", EChange::subfolder_writable}}) {
    TempDir target;
    TEngineCopy engine({target.path()});
    // Where the answer installs.
    std::string folder = target.path();
    const std::string settings = engine.dir / INSTALL_ENGINE_CONFIG_NAME;
    if (c.change == EChange::settings_writable) {
      ASSERT_EQ(::chmod(settings.c_str(), 0666), 0);
    }
    if (c.change == EChange::settings_linked) {
      const std::string real = work.write("linked.conf", engine.dir.read(INSTALL_ENGINE_CONFIG_NAME));
      ASSERT_EQ(::chmod(real.c_str(), 0644), 0);
      ASSERT_EQ(::unlink(settings.c_str()), 0);
      ASSERT_EQ(::symlink(real.c_str(), settings.c_str()), 0);
    }
    if (c.change == EChange::folder_writable) {
      ASSERT_EQ(::chmod(target.path().c_str(), 0777), 0);
    }
    if (c.change == EChange::subfolder_writable) {
      folder = target / "shared";
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    }

    std::shared_ptr<IRunWait> run;
    auto client = engine.client(&run);
    ASSERT_TRUE(client->start()) << c.what;
    const std::string answer = offer(pack_entry("https://updates.invalid/pack", pack, folder));
    const std::vector<TInstallItem> items = zuv::testing::listed_items(answer, test_key(), folder);
    std::string id;
    const EOperation_result r = client->install(id, 1, encode_install_items(items), answer, engine_search(folder),
                                                {work / "pack.tar.xz"});
    if (c.change == EChange::none) {
      ASSERT_EQ(r, EOperation_result::opres_pending) << c.what;
      const auto op = completed_op(*client, id);
      ASSERT_TRUE(op) << c.what;
      EXPECT_EQ(op->get_error(), 0u) << op->get_reports();
      EXPECT_EQ(target.read("ffmpeg"), "new ffmpeg");
    } else {
      EXPECT_EQ(r, EOperation_result::opres_invalid_parameter) << c.what;
      EXPECT_EQ(zuv::testing::folder_names(folder), std::vector<std::string>{}) << c.what;
    }
    end_engine(client, run, c.what);
  }
}

// Another process of the same user reaches the engine's socket, but the
// engine serves only the process that started it.
TEST_F(InstallEngineRun, AnotherProcessOfTheUserGetsNothingDone) {
  TEngineCopy engine;
  std::shared_ptr<IRunWait> run;
  auto client = engine.client(&run);
  ASSERT_TRUE(client->start());
  ASSERT_TRUE(client->check_version());
  const std::string name = client->pipe_name();
  EXPECT_EQ(zuv::testing::run_in_child([&] {
              auto other = create_pipe_client_trusting_root(name);
              other->Setrendezvous_dir(named_pipe_folder());
              other->Setconnect_timeout(2000);
              if (!other->find_server()) return 2;  // it is there to be found
              TInstallerMessage msg;
              init_engine_message(msg);
              msg.command = EOperation_code::opcode_getversion;
              return engine_transact(*other, msg, 512) ? 1 : 0;
            }),
            0);
  EXPECT_TRUE(client->check_version()) << "the engine still serves the process that started it";
  end_engine(client, run);
}

// Starts the program `argv` with the environment `env` ("NAME=value").
zuv::testing::TChild start_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args = zuv::testing::exec_array(argv), envp = zuv::testing::exec_array(env);
  return zuv::testing::TChild([&] {
    ::execve(args[0], args.data(), envp.data());
    return 127;
  });
}

// The program's own update: the program (the probe) finds a new version in a
// signed answer, downloads and verifies its installer, hands it to our engine
// and ends; the engine copies and checks the installer again, runs it once
// the program has ended and starts the program again. In the elevated run
// the program downloads the installer for the engine, which checks it,
// installs it and hands it over itself.
TEST_F(InstallEngineRun, OurEngineUpdatesTheProgramOnceItHasEnded) {
  TEngineCopy engine;
  struct Case {
    const char* what;
    bool forged;    // the answer names the digest of another file
    bool elevated;  // the update runs inside the engine
  };
  for (const Case c : {Case{"verified installer", false, false}, Case{"forged digest", true, false},
                       Case{"verified installer, elevated run", false, true},
                       Case{"forged digest, elevated run", true, true}}) {
    TempDir work;
    engine.settings({work.path()});
    // The installer notes its arguments and whether the program still runs:
    // a state of a living process (a program that has ended but that the
    // test has not reaped yet is a zombie, and one being reaped is dead or
    // already gone).
    const std::string installer = "#!/bin/sh\nstate=ended\npid=$(cat " + q(work / "report.pid") +
                                  ")\nif grep -qE '^State:[[:space:]]*[RSDTtWIP]' "
                                  "/proc/$pid/status 2>/dev/null; then state=running; fi\necho \"$* program "
                                  "$state\" > " +
                                  q(work / "installed") + "\n";
    server_->route("/dl/setup", installer);
    work.write("setup", "old setup");
    server_->route("/secure/auto_update.php",
                   zuv::testing::signed_answer(
                       zuv::testing::signts_line() +
                       "status=have_update\nupdate_flavor=version\nproduct_version=99.0\ndl_count=0\n" +
                       kProduct + "download_link=" + server_->http_url("/dl/setup") +
                       "\nfile_hash=" + sha1_string_hex(c.forged ? std::string("another setup") : installer) +
                       "\nfile_size=" + std::to_string(installer.size()) + "\ntarget_path=" + (work / "setup") +
                       "\nok_action=auto_update\n"));

    std::vector<std::string> probe{std::string(PELLORA_TEST_TOOLS_DIR) + "/update_probe", engine.dir.path(),
                                   server_->https_url(""), zuv::testing::TTestAnswerKey::get().entry("test"),
                                   zuv::testing::THttpTestServer::ca_file(), work / "report"};
    if (c.elevated) probe.push_back("elevated");
    zuv::testing::TChild program = start_program(
        probe,
        zuv::testing::environment_with({"XDG_DATA_HOME=" + (work / "data"), "XDG_CONFIG_HOME=" + (work / "config"),
                                        "PELLORA_RELAUNCH_MARKER=" + (work / "relaunched")}));
    ASSERT_EQ(program.wait_for(120000), 0) << c.what;
    const std::string report = work.read("report");
    auto values = zuv::testing::name_values(report);
    if (c.forged) {
      EXPECT_EQ(values["status"], std::to_string(static_cast<int>(S::obs_updating_failed))) << report;
      EXPECT_EQ(values["shutdown"], "0") << report;
      EXPECT_NE(report.find("download error: file signature doesn't match"), std::string::npos) << report;
      EXPECT_EQ(work.read("setup"), "old setup");
      EXPECT_FALSE(TPath::FileExists(work / "installed"));
      EXPECT_FALSE(TPath::FileExists(work / "relaunched"));
      continue;
    }
    EXPECT_EQ(values["status"], std::to_string(static_cast<int>(S::obs_updating_success))) << report;
    EXPECT_EQ(values["shutdown"], "1") << report;
    // The verified download took the old file's place.
    EXPECT_EQ(work.read("setup"), installer);
    EXPECT_FALSE(TPath::FileExists(work / "setup.part"));
    EXPECT_FALSE(TPath::FileExists(work / "setup.old"));
    // Only once the program had ended did the installer run, and then the
    // program started again as its user.
    const auto whole_line = [&](const char* name) {
      const std::string text = work.read(name);
      return text != "<missing>" && !text.empty() && text.back() == '\n';
    };
    ASSERT_TRUE(zuv::testing::eventually([&] { return whole_line("installed") && whole_line("relaunched"); },
                                         std::chrono::seconds(60)))
        << report;
    EXPECT_EQ(work.read("installed"), "/SILENT program ended\n") << c.what;
    EXPECT_EQ(work.read("relaunched"), "relaunched uid=" + std::to_string(::getuid()) + "\n");
  }
}

// An install request as the served user's program makes it, on `client`:
// the engine's answer, and once it took the request, the end code of its
// operation (99 when it did not end within a minute).
struct TServedInstall {
  EOperation_result response = EOperation_result::opres_disconnected;
  uint32_t error = 99;
  std::string infos;  // the engine's answer's: an operation id, or why it refused
};
TServedInstall served_install(IPipeClient& client, const std::string& answer, const std::vector<uint8_t>& items,
                              const TUpdateQuestion& search, const std::string& downloaded) {
  TServedInstall result;
  TInstallerMessage msg;
  init_engine_message(msg);
  msg.command = EOperation_code::opcode_install;
  msg.params = {{"nb_res", "1"}, {"signed_answer", answer}, {"downloaded_0", downloaded}};
  for (const auto& [field, value] : search) msg.params.push_back({INSTALL_ENGINE_REQUEST + field, value});
  msg.blob = items;
  if (!engine_transact(client, msg, 512)) return result;
  result.response = msg.response;
  result.infos = msg.infos;
  if (msg.response != EOperation_result::opres_pending) return result;
  const std::string uid = msg.infos;
  zuv::testing::eventually(
      [&] {
        init_engine_message(msg);
        msg.command = EOperation_code::opcode_getop;
        msg.infos = uid;
        if (!engine_transact(client, msg, 512) || msg.response != EOperation_result::opres_success) return false;
        auto op = new_remote_operation_client();
        TMemoryStream s;
        s.WriteBuffer(msg.blob.data(), static_cast<int64_t>(msg.blob.size()));
        s.SetPosition(0);
        op->LoadFromStream(s);
        const auto state = std::dynamic_pointer_cast<IRemoteOperationObserver>(op);
        if (!state || !state->is_completed()) return false;
        result.error = state->get_error();
        return true;
      },
      std::chrono::seconds(60));
  return result;
}

// The install list of the signed answer `answer` as it stands, whatever the
// program would make of it.
std::vector<TInstallItem> answer_items(const std::string& answer) {
  std::string_view body;
  EXPECT_TRUE(answer_body(answer, body));
  std::vector<TInstallItem> items;
  EXPECT_TRUE(answer_install_list(signed_answer_fields(body), "", items));
  return items;
}

// Asks the engine on `client` to end.
void end_served_engine(IPipeClient& client) {
  TInstallerMessage msg;
  init_engine_message(msg);
  msg.command = EOperation_code::opcode_shutdown;
  engine_transact(client, msg, 512);
}

// The root engine of the served user kNobody, started as pkexec starts it
// by the process that runs the test's body as that user; with the folders
// both need: the engine folder `target` (root's), the user's socket folder
// and files.
struct TServedEngine {
  TempDir work;
  TempDir target;
  TEngineCopy engine{{target.path()}};
  TempDir user_dir{zuv::testing::ETempDirAccess::everybody};
  const std::string name = new_guid_text();
  // The socket folder the engine makes for the user.
  const std::string sockets = user_dir / "sockets";

  // A file of the user's holding `bytes`.
  std::string user_file(const std::string& file, const std::string& bytes, mode_t mode = 0644) const {
    const std::string path = user_dir.write(file, bytes);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(::chown(path.c_str(), zuv::testing::kNobody, zuv::testing::kNobody), 0);
    return path;
  }
  // A fresh signed offer of an engine pack holding `content` for `target`:
  // the file the user downloaded, the answer, and its list as the record
  // storage writes it.
  struct TOffer {
    std::string downloaded, answer;
    std::vector<uint8_t> items;
  };
  TOffer pack_offer(const std::string& content) const {
    TOffer offered;
    const std::string pack = engine_pack(work, content);
    offered.downloaded = user_file("pack.tar.xz", pack);
    offered.answer = offer(pack_entry("https://updates.invalid/pack", pack, target.path()));
    offered.items = encode_install_items(zuv::testing::listed_items(offered.answer, test_key(), target.path()));
    return offered;
  }
  // Runs `body` as the starter of the engine (see run_as_starter_of).
  int run(const std::function<int()>& body, bool dumpable = true) const {
    return zuv::testing::run_as_starter_of(zuv::testing::kNobody, {engine.path(), name, "-sock_path", sockets}, body,
                                           dumpable);
  }
  // Whether the engine listens, once it does (a minute at most).
  bool listening() const {
    return zuv::testing::eventually([&] { return pipe()->find_server(); },
                                    std::chrono::seconds(60));
  }
  // A client of the engine's pipe, looking where the engine publishes.
  std::shared_ptr<IPipeClient> pipe() const {
    auto client = create_pipe_client_trusting_root(name);
    client->Setrendezvous_dir(sockets);
    return client;
  }
  // Nothing of the engine's rendezvous is left behind.
  bool rendezvous_gone() const {
    struct stat st {};
    return ::lstat(pipe_rendezvous_file(name, sockets).c_str(), &st) != 0;
  }
};

// Under pkexec the engine is root and serves the user who started it: its
// work is done with root's file rights, the user's taken only for its socket;
// it ends leaving nothing of its rendezvous behind.
TEST_F(InstallEngineRun, AnInstallForTheServedUserIsDoneWithTheEnginesRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving another user needs root";
  TServedEngine e;
  const TServedEngine::TOffer o = e.pack_offer("root's ffmpeg");
  EXPECT_EQ(e.run([&] {
    auto client = e.pipe();
    client->Setconnect_timeout(10000);
    const TServedInstall r = served_install(*client, o.answer, o.items, engine_search(e.target.path()), o.downloaded);
    end_served_engine(*client);
    return r.response != EOperation_result::opres_pending ? 1 : r.error != 0 ? 2 : 0;
  }),
            0);
  EXPECT_EQ(e.target.read("ffmpeg"), "root's ffmpeg");
  struct stat st {};
  ASSERT_EQ(::stat((e.target / "ffmpeg").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_TRUE(e.rendezvous_gone());
}

// The engine opens the file the program names with the served user's
// rights: a file of the user's in a folder only root may enter is not
// reached, nor copied and installed.
TEST_F(InstallEngineRun, AFileTheServedUserCannotReachIsNotTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving another user needs root";
  TServedEngine e;
  const TServedEngine::TOffer o = e.pack_offer("root's ffmpeg");
  // The same bytes, the user's, where only root may go.
  const std::string hidden = e.work / "hidden.tar.xz";
  ASSERT_TRUE(zuv::testing::write_file(hidden, zuv::testing::file_bytes(o.downloaded)));
  ASSERT_EQ(::chown(hidden.c_str(), zuv::testing::kNobody, zuv::testing::kNobody), 0);
  // The body runs in a process of its own: 0 when the engine took the
  // request and its operation failed.
  EXPECT_EQ(e.run([&] {
    auto client = e.pipe();
    client->Setconnect_timeout(10000);
    const TServedInstall r = served_install(*client, o.answer, o.items, engine_search(e.target.path()), hidden);
    end_served_engine(*client);
    return r.response != EOperation_result::opres_pending ? 1 : r.error == 0 ? 2 : 0;
  }),
            0);
  // Nothing took the target's place (the failed copy's ".part" file stays,
  // as after a failed download).
  EXPECT_FALSE(TPath::FileExists(e.target / "ffmpeg"));
  EXPECT_FALSE(TPath::FileExists(e.target / "pack.tar.xz"));
}

// A file the signed answer has the engine run as root lies in a folder of
// the user's inside the engine folder, where the user could put another file
// in its place between the check and the run. The engine refuses the request
// before it copies or runs anything, and says why: no target is installed
// where anybody but root may change it. (That what runs is the very file
// that was checked, by its descriptor, the actions' own tests show.)
TEST_F(InstallEngineRun, ATargetInAUsersFolderIsRefusedBeforeAnythingRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving another user needs root";
  TServedEngine e;
  // The program's folder, as installed: everybody may look in.
  ASSERT_EQ(::chmod(e.target.path().c_str(), 0755), 0);
  const std::string folder = e.target / "user";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), zuv::testing::kNobody, zuv::testing::kNobody), 0);
  const std::string ran = e.work / "ran";
  const std::string setup = "#!/bin/sh\necho \"the verified setup ran as $(id -u)\" > " + q(ran) + "\n";
  const std::string downloaded = e.user_file("setup", setup, 0755);
  const std::string answer = signed_answer(
      signts_line() + "status=have_update\nupdate_flavor=version\nproduct_version=99.0\ndl_count=0\n" + kProduct +
      "download_link=https://updates.invalid/setup\nfile_hash=" + sha1_string_hex(setup) +
      "\nfile_size=" + std::to_string(setup.size()) + "\ntarget_path=" + folder + "/setup\nok_action=sfx $(target_path)\n");
  const std::vector<uint8_t> items = encode_install_items(answer_items(answer));

  // The body runs in a process of its own: the engine's answer is its end,
  // 0 when it refused for the folder.
  EXPECT_EQ(e.run([&] {
    auto client = e.pipe();
    client->Setconnect_timeout(10000);
    const TServedInstall r = served_install(*client, answer, items, {{"t", "have_version"}}, downloaded);
    end_served_engine(*client);
    if (r.response != EOperation_result::opres_invalid_parameter) return 1;
    return r.infos.find("\"" + folder + "\" may be changed by others") != std::string::npos ? 0 : 2;
  }),
            0);
  EXPECT_FALSE(TPath::FileExists(ran)) << e.work.read("ran");
  EXPECT_FALSE(TPath::FileExists(folder + "/setup"));
}

// The engine takes a signed answer only when it answers the search the
// program made and offers something newer: a fresh, validly signed answer
// for another product, of another flavour, or of an older version, installs
// nothing.
TEST_F(InstallEngineRun, AnAnswerToAnotherSearchOrOfAnOlderVersionInstallsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving another user needs root";
  TServedEngine e;
  const std::string pack = engine_pack(e.work, "root's ffmpeg");
  const std::string downloaded = e.user_file("pack.tar.xz", pack);
  const std::string entry = pack_entry("https://updates.invalid/pack", pack, e.target.path());
  const auto answer_of = [&](const std::string& head, const std::string& lines) {
    const std::string product = head.find("product_name=") == std::string::npos ? kProduct : std::string();
    return signed_answer(signts_line() + "status=have_update\n" + product + head + "dl_count=0\n" + lines);
  };
  struct Case {
    const char* what;
    std::string answer;
    TUpdateQuestion search;
    bool installs;
    const char* reason = "";  // in the refusal, when given
  };
  // The engine installed: a stand-in that tells version 6.1.1, as root
  // installed it.
  const std::string installed = e.target / "ffmpeg";
  std::filesystem::copy_file(std::string(PELLORA_TEST_TOOLS_DIR) + "/fake_ffmpeg", installed);
  ASSERT_EQ(::chmod(installed.c_str(), 0755), 0);
  const std::string installed_hash = sha1_file_hex(installed);
  const std::string folder = e.target.path();
  const TUpdateQuestion engine_search{
      {"t", "have_engine"}, {"ffmpeg_v", "6.1.1"}, {"ffmpeg_h", installed_hash}, {"target_directory", folder}};
  const Case cases[] = {
      // What is installed is what the engine finds, whatever the request
      // says of it.
      {"an engine pack older than the installed one, the request claiming 0.1",
       answer_of("update_flavor=engine\nproduct_version=5.0\n", entry),
       {{"t", "have_engine"}, {"ffmpeg_v", "0.1"}, {"ffmpeg_h", installed_hash}, {"target_directory", folder}}, false},
      {"an engine pack older than the installed one, the request naming none",
       answer_of("update_flavor=engine\nproduct_version=5.0\n", entry),
       {{"t", "have_engine"}, {"target_directory", folder}}, false},
      {"an engine pack older than the installed one, the request naming another executable at 0.1",
       answer_of("update_flavor=engine\nproduct_version=5.0\n", entry),
       {{"t", "have_engine"}, {"ffmpeg_v", "6.1.1"}, {"ffmpeg_h", installed_hash}, {"x_v", "0.1"}, {"x_h", "00"},
        {"target_directory", folder}},
       false},
      {"an engine pack older than the installed one, the request naming a folder above it as the engine's",
       answer_of("update_flavor=engine\nproduct_version=5.0\n", entry),
       {{"t", "have_engine"}, {"target_directory", TPath::ExtractDirectory(e.target.path(), false)}}, false},
      {"another product", answer_of("update_flavor=engine\nproduct_name=Zuv Other\nproduct_version=7.0\n", entry),
       engine_search, false},
      {"the translation flavour, version 0.0.1",
       answer_of("update_flavor=lang\nproduct_version=0.0.1\n", entry), {{"t", "have_update"}}, false},
      {"the program for an engine search", answer_of("update_flavor=version\nproduct_version=99.0\n", entry),
       engine_search, false},
      {"an older program", answer_of("update_flavor=version\nproduct_version=0.0.1\n", entry), {{"t", "have_version"}},
       false},
      {"an older engine pack", answer_of("update_flavor=engine\nproduct_version=0.1.0\n", entry), engine_search, false},
      // Everything of a pack lies in its folder, and the answer names the
      // product.
      {"a pack whose target leaves the engine folder by \"..\"",
       answer_of("update_flavor=engine\nproduct_version=7.0\n",
                 pack_entry("https://updates.invalid/pack", pack, folder + "/sub/..")),
       engine_search, false, "lies outside the engine folder"},
      {"a pack unpacked outside the engine folder",
       answer_of("update_flavor=engine\nproduct_version=7.0\n",
                 pack_entry("https://updates.invalid/pack", pack, folder, "untar " + e.work.path())),
       engine_search, false, "outside the engine folder"},
      {"an answer naming no product", answer_of("update_flavor=engine\nproduct_name=\nproduct_version=7.0\n", entry),
       engine_search, false, "it names no product"},
      {"a newer engine pack", answer_of("update_flavor=engine\nproduct_version=7.0\n", entry), engine_search, true},
  };
  // The body runs in a process of its own: it ends with 0, or with 10 and
  // the index of the first case the engine answered otherwise.
  const int code = e.run([&] {
    auto client = e.pipe();
    client->Setconnect_timeout(10000);
    int first_wrong = 0;
    for (size_t i = 0; i < std::size(cases) && first_wrong == 0; ++i) {
      const TServedInstall r = served_install(*client, cases[i].answer,
                                              encode_install_items(answer_items(cases[i].answer)), cases[i].search,
                                              downloaded);
      const bool as_expected = cases[i].installs
                                   ? r.response == EOperation_result::opres_pending && r.error == 0
                                   : r.response == EOperation_result::opres_invalid_parameter &&
                                         r.infos.find(cases[i].reason) != std::string::npos;
      if (!as_expected) first_wrong = 10 + static_cast<int>(i);
    }
    end_served_engine(*client);
    return first_wrong;
  });
  EXPECT_EQ(code, 0) << (code >= 10 && code < 10 + static_cast<int>(std::size(cases)) ? cases[code - 10].what : "");
  // The one taken, last, installed; nothing before it did.
  EXPECT_EQ(zuv::testing::folder_names(e.target.path()), std::vector<std::string>{"ffmpeg"});
}

// The descriptors of this process that are sockets.
std::vector<int> socket_descriptors() {
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:")) fds.push_back(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

// Writes one frame of the message pipe (length, then bytes) and reads the
// answer's; false when either fails.
bool raw_exchange(int fd, const std::vector<uint8_t>& request, std::vector<uint8_t>& answer) {
  std::vector<uint8_t> frame(4);
  for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<uint8_t>(request.size() >> (8 * i));
  frame.insert(frame.end(), request.begin(), request.end());
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
  uint8_t head[4];
  if (::recv(fd, head, 4, MSG_WAITALL) != 4) return false;
  const size_t length = head[0] | head[1] << 8 | head[2] << 16 | static_cast<size_t>(head[3]) << 24;
  answer.resize(length);
  return ::recv(fd, answer.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length);
}

// Another process of the served user takes the program's connection to the
// engine with pidfd_getfd and sends its own request on it. The program is
// not dumpable while it holds the connection, so the descriptor is not
// given and the engine does nothing for that process. (The kernel must let
// a process of a user take another's descriptors at all: without Yama's
// ptrace restriction it does; where it does not, there is nothing to show.)
TEST_F(InstallEngineRun, AConnectionTakenWithPidfdGetfdGetsNothingDone) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving another user needs root";
  TServedEngine e;
  const TServedEngine::TOffer o = e.pack_offer("root's ffmpeg");
  enum : int { kNothingDone = 0, kServed = 1, kNoProbe = 3, kNoConnection = 4 };
  const int outcome = e.run([&] {
    // The other process, made before the connection (so that it has none of
    // its own): it is told the numbers of the program's sockets and tries
    // each.
    int to_other[2], from_other[2];
    if (::pipe2(to_other, O_CLOEXEC) != 0 || ::pipe2(from_other, O_CLOEXEC) != 0) return 90;
    zuv::testing::TChild other([&] {
      const int program = static_cast<int>(::syscall(SYS_pidfd_open, ::getppid(), 0));
      // Whether the kernel lets it take a descriptor of a dumpable process.
      const bool kernel_lets = ::syscall(SYS_pidfd_getfd, program, 2, 0) >= 0;
      (void)!::write(from_other[1], kernel_lets ? "y" : "n", 1);
      std::string numbers;
      char c;
      while (::read(to_other[0], &c, 1) == 1 && c != '\n') numbers += c;
      TInstallerMessage msg;
      init_engine_message(msg);
      msg.command = EOperation_code::opcode_install;
      msg.params = {{"nb_res", "1"}, {"signed_answer", o.answer}, {"downloaded_0", o.downloaded}};
      msg.blob = o.items;
      const std::vector<uint8_t> request = encode_engine_message(msg);
      std::istringstream list(numbers);
      for (int n; list >> n;) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, program, n, 0));
        std::vector<uint8_t> reply;
        TInstallerMessage back;
        if (fd >= 0 && raw_exchange(fd, request, reply) && decode_engine_message(reply, back) &&
            back.response == EOperation_result::opres_pending)
          return static_cast<int>(kServed);
      }
      return static_cast<int>(kNothingDone);
    });
    char lets = 0;
    if (::read(from_other[0], &lets, 1) != 1) return 91;
    if (lets != 'y') return static_cast<int>(kNoProbe);
    // The program's own client, connected to the engine that started for it.
    auto client = new_installer_client("", nullptr, e.name, e.sockets);
    if (!e.listening() || !client->connect() || !client->check_version()) return static_cast<int>(kNoConnection);
    std::string numbers;
    for (const int fd : socket_descriptors()) numbers += std::to_string(fd) + " ";
    numbers += "\n";
    (void)!::write(to_other[1], numbers.data(), numbers.size());
    const int taken = other.wait();
    client.reset();  // which asks the engine to end
    return taken;
  });
  if (outcome == kNoProbe)
    GTEST_SKIP() << "this kernel lets no process of a user take another's descriptors (Yama): nothing to show";
  EXPECT_EQ(outcome, kNothingDone);
  EXPECT_EQ(zuv::testing::folder_names(e.target.path()), std::vector<std::string>{});
  EXPECT_TRUE(e.rendezvous_gone());
}

// The program is not dumpable when it starts the engine: the engine still
// knows it for the user who started it and serves it.
TEST_F(InstallEngineRun, AProgramThatIsNotDumpableIsServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving another user needs root";
  TServedEngine e;
  EXPECT_EQ(e.run(
                [&] {
                  auto client = new_installer_client("", nullptr, e.name, e.sockets);
                  const bool served = e.listening() && client->connect() && client->check_version();
                  client.reset();  // which asks the engine to end
                  return served ? 0 : 1;
                },
                false),
            0);
  EXPECT_TRUE(e.rendezvous_gone());
}
}  // namespace
}  // namespace zuv
