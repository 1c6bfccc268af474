#include <gtest/gtest.h>

#include <filesystem>

#include "core/crypto/hash_algorithms.h"
#include "core/install_engine.h"
#include "core/os_runapp_detached.h"
#include "core/path_utils.h"
#include "core/zuv/archive_fixtures.h"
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
using zuv::testing::TempDir;
using S = EOnlineBundleStatus;

// The bundle's elevated run, with our engine started without elevation.
class TEngineBundle : public TOnlineBundle {
public:
  TEngineBundle(std::shared_ptr<IInstallerClient> client, std::vector<TInstallItem> items)
      : TOnlineBundle(nullptr), client_(std::move(client)) {
    Finstall_list = std::move(items);
  }
  bool elevated_client(std::shared_ptr<IInstallerClient>& client) override {
    client = client_;
    return true;
  }

private:
  std::shared_ptr<IInstallerClient> client_;
};

class InstallEngineRun : public zuv::testing::HttpServerTest {};

TEST_F(InstallEngineRun, OurEngineInstallsAPack) {
  TempDir engine_dir;
  std::filesystem::create_symlink(PELLORA_INSTALL_ENGINE, engine_dir / INSTALL_ENGINE_NAME);
  std::shared_ptr<IRunWait> run;
  auto client = new_installer_client(engine_dir.path(), [&run](std::shared_ptr<IRunWait>& wait,
                                                               const std::vector<std::string>& args,
                                                               const std::string& folder) {
    const bool ok = run_detached(wait, args, folder, false, false);
    run = wait;
    return ok;
  });

  TempDir work;
  TempDir target;
  sh("mkdir -p " + q(work / "pack") + " && printf 'new ffmpeg' > " + q(work / "pack/ffmpeg") + " && tar -J -cf " +
     q(work / "pack.tar.xz") + " -C " + q(work / "pack") + " ffmpeg");
  const std::string pack = work.read("pack.tar.xz");
  server_->route("/dl/engine-pack", pack);
  target.write("ffmpeg", "old ffmpeg");

  TInstallItem item;
  item.download_link = server_->http_url("/dl/engine-pack");
  item.file_hash = sha1_string_hex(pack);
  item.file_size = static_cast<int64_t>(pack.size());
  item.target_path = target / "pack.tar.xz";
  item.ok_action = "untar -";
  auto bundle = std::make_shared<TEngineBundle>(client, std::vector<TInstallItem>{item});
  bundle->run_elevated_update();
  const ILogGroupPtr group = bundle->Getlog_group();
  const std::string log = group ? group->print(nullptr, 0, "", false, true) : std::string();
  EXPECT_EQ(bundle->status(), EOnlineBundleStatus::obs_updating_success) << log;
  EXPECT_NE(log.find("Update success."), std::string::npos) << log;
  EXPECT_EQ(target.read("ffmpeg"), "new ffmpeg");
  EXPECT_FALSE(TPath::FileExists(target / "pack.tar.xz"));

  // A pack whose digest does not match changes nothing.
  target.write("ffmpeg", "old ffmpeg");
  item.file_hash = sha1_string_hex("another pack");
  bundle = std::make_shared<TEngineBundle>(client, std::vector<TInstallItem>{item});
  bundle->run_elevated_update();
  EXPECT_EQ(bundle->status(), EOnlineBundleStatus::obs_updating_failed);
  EXPECT_EQ(target.read("ffmpeg"), "old ffmpeg");

  EXPECT_TRUE(client->shutdown());
  client.reset();
  if (run) run->wait(10000);
}

// Starts the program `argv` with the environment `env` ("NAME=value").
zuv::testing::TChild start_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return zuv::testing::TChild([&] {
    ::execve(args[0], args.data(), envp.data());
    return 127;
  });
}

// The program's own update: the program (the probe) finds a new version in a
// signed answer, downloads and verifies its installer, hands it to our engine
// and ends; the engine then runs the installer and starts the program again.
// In the elevated run the engine downloads, verifies and hands over itself.
TEST_F(InstallEngineRun, OurEngineUpdatesTheProgramOnceItHasEnded) {
  TempDir engine_dir;
  std::filesystem::create_symlink(PELLORA_INSTALL_ENGINE, engine_dir / INSTALL_ENGINE_NAME);
  struct Case {
    const char* what;
    bool forged;    // the answer names the digest of another file
    bool elevated;  // the update runs inside the engine
  };
  for (const Case c : {Case{"verified installer", false, false}, Case{"forged digest", true, false},
                       Case{"verified installer, elevated run", false, true},
                       Case{"forged digest, elevated run", true, true}}) {
    TempDir work;
    // The installer notes its arguments and whether the program still runs.
    const std::string installer = "#!/bin/sh\nstate=ended\nkill -0 \"$(cat " + q(work / "report.pid") +
                                  ")\" 2>/dev/null && state=running\necho \"$* program $state\" > " +
                                  q(work / "installed") + "\n";
    server_->route("/dl/setup", installer);
    work.write("setup", "old setup");
    server_->route("/secure/auto_update.php",
                   zuv::testing::signed_answer(
                       zuv::testing::signts_line() + "status=have_update\nupdate_flavor=version\ndl_count=0\n" +
                       // The engine knows no test authority: its download is plain.
                       "download_link=" + (c.elevated ? server_->http_url("/dl/setup") : server_->https_url("/dl/setup")) +
                       "\nfile_hash=" + sha1_string_hex(c.forged ? std::string("another setup") : installer) +
                       "\nfile_size=" + std::to_string(installer.size()) + "\ntarget_path=" + (work / "setup") +
                       "\nok_action=auto_update\n"));

    std::vector<std::string> probe{std::string(PELLORA_TEST_TOOLS_DIR) + "/update_probe", engine_dir.path(),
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
    EXPECT_EQ(work.read("installed"), "/SILENT program ended\n");
    EXPECT_EQ(work.read("relaunched"), "relaunched uid=" + std::to_string(::getuid()) + "\n");
  }
}

}  // namespace
}  // namespace zuv
