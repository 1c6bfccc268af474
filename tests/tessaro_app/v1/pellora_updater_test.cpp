#include "tessaro_app/v1/pellora_updater.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellora {
namespace {

using zuv::EOnlineBundleStatus;

class TRecorder : public zuv::IOnlineBundleNotifier {
public:
  void OnOnlineBundleNotify(const std::shared_ptr<zuv::IOnlineBundle>& bundle, EOnlineBundleStatus status) override {
    bundles.push_back(bundle);
    statuses.push_back(status);
  }
  std::vector<std::shared_ptr<zuv::IOnlineBundle>> bundles;
  std::vector<EOnlineBundleStatus> statuses;
};

TEST(OnlineBundle, EverySearchIsSkippedAndReported) {
  const auto bundle = online_bundle(nullptr);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(online_bundle(nullptr), bundle);
  auto recorder = std::make_shared<TRecorder>();
  bundle->RegisterNotifier(recorder);
  bundle->set_target_directory("/opt/engine");
  bundle->set_rules(zuv::TAutoUpdateRules::UpdateRule_Weekly);

  for (auto flavor : {zuv::EUpdateCheckFlavor::updatecheck_automatic, zuv::EUpdateCheckFlavor::updatecheck_software}) {
    EXPECT_TRUE(bundle->start_check_update_avail(flavor));
    EXPECT_EQ(bundle->check_flavor(), flavor);
  }
  EXPECT_EQ(recorder->statuses, (std::vector<EOnlineBundleStatus>(2, EOnlineBundleStatus::obs_updatecheck_ignored)));
  EXPECT_EQ(recorder->bundles[0], bundle);
  EXPECT_EQ(bundle->status(), EOnlineBundleStatus::obs_updatecheck_ignored);
  EXPECT_EQ(bundle->target_directory(), "/opt/engine");
  EXPECT_EQ(bundle->rules(), zuv::TAutoUpdateRules::UpdateRule_Weekly);
  EXPECT_EQ(bundle->total_percent(), 0.0f);
  std::shared_ptr<zuv::IAvailableVersion> version;
  EXPECT_FALSE(bundle->have_update(version));
  bundle->RegisterNotifier(nullptr);
}

}  // namespace
}  // namespace pellora
