// An install-engine client whose answers the test chooses.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/zuv/install/install_engine.h"

namespace zuv::testing {

// An install engine that answers as each test says.
class TFakeEngine : public IInstallerClient {
public:
  // One switch for start(), connect() and is_connected(): while it is true the engine counts as
  // connected even before start() is called, and shutdown() or disconnect() does not change that.
  bool starts = true;
  // Decides check_version() and the minor number of get_version() together, so the two cannot
  // disagree.
  bool version_ok = true;
  EOperation_result install_result = EOperation_result::opres_pending;
  // With 2, polls 1 and 2 return false and poll 3 finds the operation.
  int lost_polls = 0;  // polls that find no operation before it is found
  uint32_t error = 0;
  // Never reset here: a second install on the same fake goes on counting, so its first poll may
  // already be past lost_polls.
  std::atomic<int> polls{0};
  std::vector<uint8_t> items;
  std::string answer;  // the signed answer of the last install or launch_update
  TUpdateQuestion request;  // and the fields of the search it answers
  std::vector<std::string> downloaded;  // the files the last install named
  // Called with those files while the install request is made.
  std::function<void(const std::vector<std::string>&)> on_install;
  std::string report = "engine installed 1 item(s)";
  std::vector<std::string> launched;  // the last launch_update's arguments

  bool is_connected() override { return starts; }
  void set_active(bool) override {}
  bool connect() override { return starts; }
  bool start() override { return starts; }
  bool shutdown() override { return true; }
  bool disconnect() override { return true; }
  bool check_version() override { return version_ok; }
  std::shared_ptr<IBinary> installer_binary() override { return nullptr; }
  std::string pipe_name() override { return "{fake}"; }
  // Gives 0.2 or, with version_ok false, 0.1; the call itself succeeds either way, so a refused
  // version is not a failed exchange.
  bool get_version(uint32_t& major, uint32_t& minor) override {
    major = 0;
    minor = version_ok ? 2 : 1;
    return true;
  }
  // The empty braces give the result of value 0, which is not opres_success (1); the id is left as
  // it was.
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
  EOperation_result install(std::string& id, uint32_t, const std::vector<uint8_t>& list,
                            const std::string& signed_answer, const TUpdateQuestion& search,
                            const std::vector<std::string>& files) override {
    items = list;
    answer = signed_answer;
    request = search;
    downloaded = files;
    // Runs after the request is recorded and before install_result is read, so the callback can
    // inspect the fields above and still change the result.
    if (on_install) on_install(files);
    // Set whatever install_result says; get_remote_op() finds an operation under this id only.
    id = "{op}";
    return install_result;
  }
  bool launch_update(const std::string& installer, const std::string& exe, const std::string& params,
                     uint32_t kill_timeout, const std::string& signed_answer, const TUpdateQuestion& search) override {
    // In the order of the parameters, the time-out as decimal text: 10000 becomes "10000".
    launched = {installer, exe, params, std::to_string(kill_timeout)};
    answer = signed_answer;
    request = search;
    return true;
  }
  EOperation_result install_certificate(std::string&, const std::string&, const std::string&,
                                        const std::string&) override {
    return {};
  }
  EOperation_result remove_certificate(std::string&, const std::string&, const std::string&) override { return {}; }
  bool set_var(const std::string&, const std::string&) override { return false; }
  bool get_var(const std::string&, std::string&) override { return false; }
  bool get_remote_op(const std::string& id, std::shared_ptr<IRemoteOperationObserver>& progress) override {
    // Counted before the id is looked at, so a poll for an unknown id also uses up one of
    // lost_polls.
    const int n = ++polls;
    if (n <= lost_polls || id != "{op}") return false;
    // Each successful poll builds a new operation and takes it through start, report and stop
    // before handing it over; a failed poll leaves `progress` untouched.
    auto op = new_remote_operation(false, true);
    op->start_op(0, 100);
    op->add_report(report);
    op->stop_op(error);
    progress = op;
    return true;
  }
};

}  // namespace zuv::testing
