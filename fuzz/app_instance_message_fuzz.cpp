// Feeds arbitrary bytes as single-instance messages, as any process of the
// user may send them to the running instance: this process runs the
// instance (its message server, with a notification client that refuses
// every start as the splash window does), and each input is sent on a
// connection of its own, which is then closed for writing, and the answer
// (or the end of the connection) is read. Anything that crashes, and an
// instance that stops answering, are findings.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/platform/local_socket.h"
#include "core/process/ipc_pipes.h"
#include "core/process/ipc_pipes_rendezvous.h"
#include "core/process/os_utils_app_instance.h"
#include "core/platform/caught.h"
#include "core/text/utils_guid.h"

namespace {

using namespace zuv;

struct TRefuse final : IAppInstanceNotif {
  void on_new_instance(const std::shared_ptr<IAppInstanceControl>&, const std::vector<std::string>&,
                       int32_t& exit_code) override {
    exit_code = APP_INSTANCE_EXIT_REFUSED;
  }
};

// The running instance and the path of its socket.
const std::string& socket_path() {
  static const std::string path = [] {
    set_warning_line_hook([](const std::string&) {});
    const std::string uid = new_guid_text();
    static auto control = create_app_instance_control(uid, 1);
    static auto notif = std::make_shared<TRefuse>();
    control->set_notification_client(notif);
    TPipeRendezvousClient rendezvous(uid);
    if (!rendezvous.find_server()) std::abort();
    return rendezvous.socket_path();
  }();
  return path;
}

// One message on a connection of its own; false when the instance cannot be
// reached or does not end the exchange in time.
bool exchange(const uint8_t* data, size_t size) {
  int err = 0;
  const int fd = local_socket_connect(socket_path(), 10000, err);
  if (fd < 0) return false;
  local_socket_write_frame(fd, data, static_cast<uint32_t>(size));
  ::shutdown(fd, SHUT_WR);
  std::vector<uint8_t> reply;
  EFrameRead read;
  while ((read = local_socket_read_frame(fd, reply, 10000, PIPE_MAX_MESSAGE_SIZE, err)) == EFrameRead::fr_ok) {
  }
  ::close(fd);
  return read != EFrameRead::fr_timeout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!exchange(data, size)) std::abort();
  // The instance still answers an announcement.
  static const std::string announcement = R"({"new_instance":true,"params":["/bin/pellora"]})";
  if (!exchange(reinterpret_cast<const uint8_t*>(announcement.data()), announcement.size())) std::abort();
  return 0;
}
