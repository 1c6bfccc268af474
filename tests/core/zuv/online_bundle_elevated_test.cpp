#include <gtest/gtest.h>

#include <atomic>

#include "core/zuv/install_engine.h"
#include "core/zuv/fake_installer_client.h"
#include "core/zuv/online_bundle.h"

namespace zuv {
namespace {

using S = EOnlineBundleStatus;
using zuv::testing::TFakeEngine;

class TElevatedBundle : public TOnlineBundle {
public:
  explicit TElevatedBundle(std::shared_ptr<IInstallerClient> engine) : TOnlineBundle(nullptr), engine_(std::move(engine)) {
    ensure_log_group();
    from_ = text().size();
  }
  bool elevated_client(std::shared_ptr<IInstallerClient>& client) override {
    client = engine_;
    return client != nullptr;
  }
  // What this bundle added to the shared group.
  std::string log_text() { return text().substr(std::min(from_, text().size())); }

private:
  std::string text() {
    const ILogGroupPtr group = Getlog_group();
    return group ? group->print(nullptr, 0, "", false, true) : std::string();
  }
  size_t from_ = 0;
  std::shared_ptr<IInstallerClient> engine_;
};

TEST(OnlineBundleElevated, EngineFailuresEndTheRun) {
  struct Case {
    const char* what;
    std::function<void(TFakeEngine&)> setup;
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
  engine->lost_polls = 5;
  engine->report = "engine installed 2 item(s)";
  auto bundle = std::make_shared<TElevatedBundle>(engine);
  bundle->run_elevated_update();
  EXPECT_EQ(bundle->status(), S::obs_updating_success) << bundle->log_text();
  EXPECT_NE(bundle->log_text().find("Elevated installer report: engine installed 2 item(s)"), std::string::npos)
      << bundle->log_text();

  // Never found: given up after the first 5 s.
  engine = std::make_shared<TFakeEngine>();
  engine->lost_polls = 1000;
  bundle = std::make_shared<TElevatedBundle>(engine);
  bundle->run_elevated_update();
  EXPECT_EQ(bundle->status(), S::obs_updating_failed);
  EXPECT_NE(bundle->log_text().find("Elevated installer is no longer responsive"), std::string::npos);
  EXPECT_GE(engine->polls.load(), 25);
  EXPECT_LE(engine->polls.load(), 27);
}

}  // namespace
}  // namespace zuv
