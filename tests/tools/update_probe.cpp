// Plays the program in the tests of its own update through the install
// engine:
//   update_probe <engine folder> <services host> <answer key entry> <CA file> <report file> [elevated]
// searches the services for a software update as the program does (signed
// answer, verified download, the update run's scripts), with the install
// engine of <engine folder> started without elevation for "auto_update".
// With "elevated" the whole update runs as the elevated update run does:
// the engine downloads, checks and carries out the install list itself.
// It writes its process id to <report file>.pid when it starts, and at its
// end "status=<n>", "shutdown=<n>" (the number of shutdown requests made
// before the run's end was told) and the bundle's log to <report file>; then it ends a second later, as the program
// does when the update asks it to, and its end releases the engine client
// (which asks the engine to end).
//   update_probe               (no argument: started again after the
//                              update) appends "relaunched uid=<n>" to the
//                              file named by PELLORA_RELAUNCH_MARKER.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/zuv/install/install_engine.h"
#include "core/network/network_http_client.h"
#include "core/notifications/notif_actions.h"
#include "core/process/os_runapp_detached.h"
#include "core/platform/event.h"
#include "core/settings/appsettings_core.h"
#include "core/text/type_descriptors.h"
#include "core/zuv/translation_action.h"
#include "core/zuv/online_bundle.h"
#include "core/zuv/zuv_online_settings.h"

using namespace zuv;

namespace {

std::shared_ptr<IInstallerClient> g_engine;

// "auto_update" with the test's engine instead of the elevated shared one.
class TProbeAutoUpdate : public TActionAutoUpdate {
protected:
  bool engine_client(std::shared_ptr<IInstallerClient>& client) override {
    client = g_engine;
    return client != nullptr;
  }
};

// The bundle whose updates need the install engine, the test's engine.
class TElevatedBundle : public TOnlineBundle {
public:
  using TOnlineBundle::TOnlineBundle;
  bool require_elevation() override { return true; }

protected:
  bool elevated_client(std::shared_ptr<IInstallerClient>& client) override {
    client = g_engine;
    return client != nullptr;
  }
};

// Notes the run's last status and how many shutdowns had been asked for
// when it was told: a listener told of the success must find the program's
// end already asked for.
class TEnd : public IOnlineBundleNotifier {
public:
  explicit TEnd(const std::atomic<int>& shutdowns) : shutdowns_(shutdowns) {}
  void OnOnlineBundleNotify(const std::shared_ptr<IOnlineBundle>&, EOnlineBundleStatus status) override {
    using S = EOnlineBundleStatus;
    if (status == S::obs_net_error || status == S::obs_updating_failed || status == S::obs_updating_success ||
        status == S::obs_uptodate || status == S::obs_updatecheck_ignored) {
      shutdowns_at_end = shutdowns_.load();
      last = status;
      ended.SetEvent();
    }
  }
  std::atomic<EOnlineBundleStatus> last{EOnlineBundleStatus::obs_ready};
  std::atomic<int> shutdowns_at_end{0};
  TEvent ended{true, false};

private:
  const std::atomic<int>& shutdowns_;
};

int relaunched() {
  const char* marker = std::getenv("PELLORA_RELAUNCH_MARKER");
  if (marker == nullptr) return 2;
  std::ofstream(marker, std::ios::app) << "relaunched uid=" << ::getuid() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return relaunched();
  const bool elevated = argc == 7 && std::string(argv[6]) == "elevated";
  if (argc != 6 && !elevated) {
    std::fprintf(stderr, "usage: update_probe <engine folder> <host> <key entry> <CA file> <report file> [elevated]\n");
    return 2;
  }
  const std::string engine_folder = argv[1], host = argv[2], key = argv[3], ca = argv[4], report = argv[5];
  std::ofstream(report + ".pid") << ::getpid() << "\n";
  set_http_trust_file(ca);

  auto store = new_app_settings({});
  store->build_settings(report + ".settings.json",
                        [](const std::shared_ptr<IAppSettings>& settings, int32_t& revision) {
                          revision = 1;
                          declare_online_settings(*settings);
                        });
  if (store->wait_settings_built(10000) != EAppSettingsState::ss_ready ||
      !store->commit_value(kOnlineAnswerKeysSetting, TValue::From(std::vector<std::string>{key})) ||
      !store->commit_value(kWebServicesHostSetting, TValue::From(host)))
    return 3;

  g_engine = new_installer_client(engine_folder, [](std::shared_ptr<IRunWait>& wait,
                                                    const std::vector<std::string>& args, const std::string& folder,
                                                    const std::string& input) {
    return run_detached_with_input(wait, args, folder, false, input);
  });
  register_action(std::make_shared<TProbeAutoUpdate>());
  register_update_actions();
  std::atomic<int> shutdowns{0};
  set_shutdown_hook([&shutdowns] { ++shutdowns; });

  std::shared_ptr<TOnlineBundle> bundle = elevated ? std::make_shared<TElevatedBundle>(nullptr, store)
                                                   : std::make_shared<TOnlineBundle>(nullptr, store);
  auto end = std::make_shared<TEnd>(shutdowns);
  bundle->RegisterNotifier(end);
  int code = 4;
  if (bundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_software) &&
      end->ended.WaitFor(120000) == TWaitResult::wrSignaled) {
    code = 0;
  }
  const ILogGroupPtr group = bundle->Getlog_group();
  std::ofstream(report) << "status=" << static_cast<int>(end->last.load()) << "\nshutdown=" << end->shutdowns_at_end.load()
                        << "\n"
                        << (group ? group->print(nullptr, 0, "", false, true) : std::string());
  bundle->done();
  bundle.reset();
  set_shutdown_hook(nullptr);
  // A program takes its time to end (conversions stop, files are flushed):
  // whatever the engine does before this process is gone, it does meanwhile.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The program's end: its engine client goes, which asks the engine to end.
  g_engine.reset();
  return code;
}
