#include <gtest/gtest.h>

#include <atomic>

#include "core/install_engine.h"
#include "core/zuv/online_bundle.h"

namespace zuv {
namespace {

using S = EOnlineBundleStatus;

// An install engine that answers as each test says.
class TFakeEngine : public IInstallerClient {
public:
  bool starts = true;
  bool version_ok = true;
  EOperation_result install_result = EOperation_result::opres_pending;
  int lost_polls = 0;  // polls that find no operation before it is found
  uint32_t error = 0;
  std::atomic<int> polls{0};
  std::vector<uint8_t> items;
  std::string report = "engine installed 1 item(s)";

  bool is_connected() override { return starts; }
  void set_active(bool) override {}
  bool connect() override { return starts; }
  bool start() override { return starts; }
  bool shutdown() override { return true; }
  bool disconnect() override { return true; }
  bool check_version() override { return version_ok; }
  std::shared_ptr<IBinary> installer_binary() override { return nullptr; }
  std::string pipe_name() override { return "{fake}"; }
  bool get_version(uint32_t& major, uint32_t& minor) override {
    major = 0;
    minor = version_ok ? 2 : 1;
    return true;
  }
  EOperation_result copy_file(std::string&, const std::string&, const std::string&, bool) override { return {}; }
  EOperation_result move_file(std::string&, const std::string&, const std::string&) override { return {}; }
  EOperation_result delete_file(std::string&, const std::string&) override { return {}; }
  EOperation_result execute(std::string&, const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  EOperation_result download(std::string&, const std::string&, const std::string&, bool,
                             const TRemoteOpParams&) override {
    return {};
  }
  EOperation_result install(std::string& id, uint32_t, const std::vector<uint8_t>& list) override {
    items = list;
    id = "{op}";
    return install_result;
  }
  bool launch_update(const std::string&, const std::string&, const std::string&, uint32_t) override { return false; }
  EOperation_result install_certificate(std::string&, const std::string&, const std::string&,
                                        const std::string&) override {
    return {};
  }
  EOperation_result remove_certificate(std::string&, const std::string&, const std::string&) override { return {}; }
  bool set_var(const std::string&, const std::string&) override { return false; }
  bool get_var(const std::string&, std::string&) override { return false; }
  bool get_remote_op(const std::string& id, std::shared_ptr<IRemoteOperationObserver>& progress) override {
    const int n = ++polls;
    if (n <= lost_polls || id != "{op}") return false;
    auto op = new_remote_operation(false, true);
    op->start_op(0, 100);
    op->add_report(report);
    op->stop_op(error);
    progress = op;
    return true;
  }
};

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
