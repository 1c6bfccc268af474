#include <gtest/gtest.h>

#include <filesystem>

#include "core/crypto/hash_algorithms.h"
#include "core/install_engine.h"
#include "core/os_runapp_detached.h"
#include "core/path_utils.h"
#include "core/zuv/archive_fixtures.h"
#include "core/zuv/online_bundle.h"
#include "support/http_test_server.h"

namespace zuv {
namespace {

using zuv::testing::q;
using zuv::testing::sh;
using zuv::testing::TempDir;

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

}  // namespace
}  // namespace zuv
