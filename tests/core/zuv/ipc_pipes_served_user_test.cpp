// A root helper serving the user who started it: its rendezvous and socket
// belong to that user, and only that user's connections are served. Needs
// root; the other users are children dropped to them.
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/zuv/install/install_engine.h"
#include "core/process/ipc_pipes.h"
#include "core/process/ipc_pipes_rendezvous.h"
#include "core/files/path_utils.h"
#include "core/platform/ipc_posix.h"
#include "core/platform/local_socket.h"
#include "core/text/utils_guid.h"
#include "core/process/ipc_test_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using zuv::testing::kNobody;
constexpr uid_t kOtherUser = 65533;

// Runs `body` in a child that became `user` (and its group) first.
int run_as(uid_t user, const std::function<int()>& body) {
  return zuv::testing::run_in_child([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) return 98;
    return body();
  });
}

bool ask(const std::shared_ptr<IPipeClient>& client, std::string& reply_text) {
  client->Setconnect_timeout(1000);
  std::vector<uint8_t> reply;
  const std::string hello = "hello";
  if (!client->send_message(hello.data(), static_cast<uint32_t>(hello.size()), reply)) return false;
  reply_text.assign(reply.begin(), reply.end());
  return true;
}

struct TOwner {
  uid_t uid = 0;
  mode_t mode = 0;
};
TOwner owner_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), 0};
  return {st.st_uid, static_cast<mode_t>(st.st_mode & 07777)};
}

class ServedUser : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "serving another user needs root";
  }
};

TEST_F(ServedUser, RootServerServesItsUserOnly) {
  const std::string name = new_guid_text();
  const std::string folder =
      TPath::Combine(TPath::GetSpecialFolderName(Tknown_folder::KF_TEMP), "zuv-ipc-" + std::to_string(kNobody));
  {
    TIpcActingUser acting(kNobody);
    ASSERT_TRUE(acting.ok());
    ASSERT_EQ(ipc_private_folder(folder), 0);
  }
  EXPECT_EQ(owner_of(folder).uid, kNobody);
  EXPECT_EQ(owner_of(folder).mode, 0700u);
  auto server = create_pipe_server_for_user(name, kNobody);
  server->Setsocket_dir(folder);
  // The served user's private socket folder holds the rendezvous too, as
  // the install engine's does (uid 65534 has no home of its own for the
  // default one).
  server->Setrendezvous_dir(folder);
  server->SetOnMessageCallb(
      [](const std::shared_ptr<IPipeServer>&, int32_t, int32_t, std::vector<uint8_t>& io, bool&) {
        io.insert(io.begin(), {'r', 'e', ':'});
      });
  ASSERT_TRUE(server->start()) << server->last_error_text();
  // Files made with the user's rights, in the user's own folder.
  const std::string block = pipe_rendezvous_file(name, folder);
  EXPECT_EQ(owner_of(block).uid, kNobody);
  EXPECT_EQ(owner_of(block).mode, 0600u);
  EXPECT_EQ(owner_of(TPath::ExtractDirectory(block, false)).uid, kNobody);
  EXPECT_EQ(owner_of(server->socket_path()).uid, kNobody);
  EXPECT_EQ(owner_of(server->socket_path()).mode, 0600u);

  // The user, with the opt-in, is served; without it the client refuses a
  // server of root.
  EXPECT_EQ(run_as(kNobody, [&] {
              std::string reply;
              auto trusting = create_pipe_client_trusting_root(name);
              trusting->Setrendezvous_dir(folder);
              if (!ask(trusting, reply) || reply != "re:hello") return 1;
              auto plain = create_pipe_client(name);
              plain->Setrendezvous_dir(folder);
              return ask(plain, reply) ? 2 : 0;
            }),
            0);
  // Another user finds nothing under its names and cannot reach the socket.
  const std::string socket_path = server->socket_path();
  EXPECT_EQ(run_as(kOtherUser, [&] {
              std::string reply;
              auto trusting = create_pipe_client_trusting_root(name);
              trusting->Setrendezvous_dir(folder);
              if (ask(trusting, reply)) return 1;
              int err = 0;
              const int fd = local_socket_connect(socket_path, 500, err);
              return fd < 0 ? 0 : 2;
            }),
            0);
  // Root reaches the socket, but is no peer of this server.
  int err = 0;
  const int fd = local_socket_connect(socket_path, 1000, err);
  ASSERT_GE(fd, 0);
  const std::string hello = "hello";
  local_socket_write_frame(fd, hello.data(), static_cast<uint32_t>(hello.size()));
  std::vector<uint8_t> reply;
  EXPECT_NE(local_socket_read_frame(fd, reply, 3000, PIPE_MAX_MESSAGE_SIZE, err), EFrameRead::fr_ok);
  ::close(fd);
  EXPECT_EQ(server->last_error(), static_cast<uint32_t>(EACCES));
  server.reset();
  EXPECT_EQ(owner_of(socket_path).uid, static_cast<uid_t>(-1));  // removed at the stop
}

// The user's rights are the server's for its socket and rendezvous only:
// the handlers, on the connection threads, keep the process's own.
TEST_F(ServedUser, HandlersKeepTheServersOwnFileRights) {
  const zuv::testing::TempDir root_only;  // 0700, root's
  const zuv::testing::TempDir sockets(zuv::testing::ETempDirAccess::everybody);
  const std::string name = new_guid_text();
  const std::string made = root_only.path() + "/made";
  // The rendezvous in a private folder of the user's (uid 65534 has no home
  // of its own for the default one).
  const std::string rendezvous = sockets.path() + "/rendezvous";
  {
    TIpcActingUser acting(kNobody);
    ASSERT_TRUE(acting.ok());
    ASSERT_EQ(ipc_private_folder(rendezvous), 0);
  }
  auto server = create_pipe_server_for_user(name, kNobody);
  server->Setsocket_dir(sockets.path());
  server->Setrendezvous_dir(rendezvous);
  server->SetOnMessageCallb([&made](const std::shared_ptr<IPipeServer>&, int32_t, int32_t, std::vector<uint8_t>& io,
                                    bool&) {
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string reply = fd >= 0 ? "made" : "refused";
    if (fd >= 0) ::close(fd);
    io.assign(reply.begin(), reply.end());
  });
  ASSERT_TRUE(server->start()) << server->last_error_text();
  EXPECT_EQ(run_as(kNobody, [&] {
              std::string reply;
              auto client = create_pipe_client_trusting_root(name);
              client->Setrendezvous_dir(rendezvous);
              return ask(client, reply) && reply == "made" ? 0 : 1;
            }),
            0);
  EXPECT_EQ(owner_of(made).uid, 0u);
}

TEST_F(ServedUser, ServingAnotherUserNeedsRoot) {
  EXPECT_EQ(run_as(kNobody, [] {
              auto server = create_pipe_server_for_user(new_guid_text(), kOtherUser);
              return !server->start() && server->last_error() == static_cast<uint32_t>(EPERM) ? 0 : 1;
            }),
            0);
}

// The engine as pkexec starts it: root, with PKEXEC_UID naming the user who
// owns its parent.
TEST_F(ServedUser, EngineServesTheUserWhoStartedIt) {
  const std::string name = new_guid_text();
  const std::string engine = PELLORA_INSTALL_ENGINE;
  // The socket's folder: a private folder of the user's.
  const zuv::testing::TempDir sockets(zuv::testing::ETempDirAccess::everybody);
  const std::string tmp = sockets.path();
  EXPECT_EQ(zuv::testing::run_as_starter_of(kNobody, {engine, name, "-sock_path", tmp}, [&] {
              auto client = create_pipe_client_trusting_root(name);
              client->Setrendezvous_dir(tmp);
              client->Setconnect_timeout(10000);
              TInstallerMessage msg;
              init_engine_message(msg);
              msg.command = EOperation_code::opcode_getversion;
              const bool served = engine_transact(*client, msg, 512) && msg.blob.size() == 8 && msg.blob[0] == 1;
              const bool root_server = client->server_is_root();
              init_engine_message(msg);
              msg.command = EOperation_code::opcode_shutdown;
              const bool ended = engine_transact(*client, msg, 512);
              // Which step failed, for the report.
              return !served ? 1 : !root_server ? 2 : !ended ? 3 : 0;
            }),
            0);
}

TEST_F(ServedUser, EngineEndsWhenItsParentIsNotTheNamedUser) {
  auto client = create_pipe_client(new_guid_text());
  test::TChildProcess engine;
  test::spawn_program(engine,
                      {PELLORA_INSTALL_ENGINE, client->name(), "-sock_path",
                       TPath::GetSpecialFolderName(Tknown_folder::KF_TEMP)},
                      {"PKEXEC_UID=" + std::to_string(kNobody)});
  EXPECT_EQ(engine.process.wait_for(10000), 3);
  EXPECT_FALSE(client->find_server());
  EXPECT_NE(test::read_rest(engine.stderr_fd, 1000).find("did not start this engine"), std::string::npos);
}

}  // namespace
}  // namespace zuv
