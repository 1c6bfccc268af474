// A start of a program under the single-instance control, for its tests.
//   app_instance_probe <uid> serve <delay ms> <exit code>
//       contacts the running instance of <uid> or becomes it. As the running
//       instance it prints "READY", then answers every later start after
//       <delay ms> with <exit code>, printing the start's last argument (one
//       line each), until its standard input ends.
//   app_instance_probe <uid> start <argument>
//       a later start: ends with the running instance's answer; when it goes
//       on instead it prints "WENT-ON" and ends with 0.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/process/os_utils_app_instance.h"

namespace {

class TAnnouncementPrinter final : public zuv::IAppInstanceNotif {
public:
  TAnnouncementPrinter(uint32_t delay_ms, int32_t exit_code) : delay_ms_(delay_ms), exit_code_(exit_code) {}
  void on_new_instance(const std::shared_ptr<zuv::IAppInstanceControl>&, const std::vector<std::string>& params,
                       int32_t& exit_code) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
    {
      std::lock_guard g(m_);
      std::printf("%s\n", params.empty() ? "" : params.back().c_str());
      std::fflush(stdout);
    }
    exit_code = exit_code_;
  }

private:
  const uint32_t delay_ms_;
  const int32_t exit_code_;
  std::mutex m_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  const std::string uid = argv[1];
  const std::string mode = argv[2];
  if (mode == "serve" && argc == 5) {
    auto control = zuv::create_app_instance_control(uid, 1);
    auto printer = std::make_shared<TAnnouncementPrinter>(static_cast<uint32_t>(std::atoi(argv[3])),
                                                          static_cast<int32_t>(std::atoi(argv[4])));
    control->set_notification_client(printer);
    std::printf("READY\n");
    std::fflush(stdout);
    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    control->stop();
    return 0;
  }
  if (mode == "start") {
    zuv::create_app_instance_control(uid, 1);
    std::printf("WENT-ON\n");
    return 0;
  }
  return 64;
}
