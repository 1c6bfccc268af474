/*
 * Runs the pipe server against plain Unix sockets opened by the tests and checks its settings,
 * states, socket folder and treatment of clients. TServer registers one recorder as both server
 * sink and data sink; the reports may come from other threads, so the recorder guards its lists
 * with a mutex and hands out copies. Because reports arrive some time after their cause, tests
 * poll with eventually() before they compare. Two tests need a second process, one for an
 * environment read at program start and one for another user id.
 */
#include "core/process/utils_named_pipes.h"

#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/files/path_utils.h"
#include "ipc_test_support.h"
#include "support/child_process.h"
#include "support/child_test_output.h"
#include "support/environment.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

namespace zuv {
namespace {

using ::testing::HasSubstr;
using testing::eventually;

// Records what a server and its connections report.
class TRecorder : public INamedPipeServerSink, public INamedPipeDataSink {
public:
  void server_started() override { add("started"); }
  void server_stopped() override { add("stopped"); }
  void client_connected(const std::shared_ptr<INamedPipeConnection>& c) override {
    // One lock covers both lists, so a test that sees "connected" also finds the connection.
    std::lock_guard l(mu_);
    events_.push_back("connected");
    // The kept pointer lets a test ask a connection for its last error after it has ended.
    connections_.push_back(c);
  }
  void client_disconnected(const std::shared_ptr<INamedPipeConnection>&) override { add("disconnected"); }
  void data_received(const std::shared_ptr<INamedPipeConnection>&, const std::vector<uint8_t>& data) override {
    std::lock_guard l(mu_);
    // Pieces are joined into one text, so the tests don't depend on how the bytes were split on
    // the way.
    data_.append(data.begin(), data.end());
  }

  std::vector<std::string> events() {
    std::lock_guard l(mu_);
    return events_;
  }
  bool has(const std::string& e) {
    // Searches a copy. events() takes the mutex itself, so holding it here would lock it twice.
    auto ev = events();
    return std::find(ev.begin(), ev.end(), e) != ev.end();
  }
  std::string data() {
    std::lock_guard l(mu_);
    return data_;
  }
  std::shared_ptr<INamedPipeConnection> connection(size_t i) {
    std::lock_guard l(mu_);
    // Null until that many connections have been reported.
    return i < connections_.size() ? connections_[i] : nullptr;
  }

private:
  void add(std::string e) {
    std::lock_guard l(mu_);
    events_.push_back(std::move(e));
  }
  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<std::shared_ptr<INamedPipeConnection>> connections_;
  std::string data_;
};

// A client end; -1 when the connection failed.
int connect_to(const std::string& path, int type = SOCK_STREAM) {
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure starts zeroed and its last byte is never written, so the path stays terminated;
  // a longer path would be cut.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_text(int fd, const std::string& text) {
  // MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE that would end the
  // test program. A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

struct TServer {
  std::shared_ptr<INamedPipeServer> server;
  std::shared_ptr<TRecorder> rec = std::make_shared<TRecorder>();
  // The empty name asks for a generated one, so servers don't collide. With the default of 0 for
  // max_total several clients can connect.
  explicit TServer(uint32_t max_total = 0, uint32_t timeout = 10000)
      : server(create_named_pipe_server("", 255, 4096)) {
    server->register_server_sink(rec);
    server->register_data_sink(rec);
    server->Setmax_total_connections(max_total);
    server->Setconnect_timeout(timeout);
  }
  // Also runs after a test has stopped the server itself; stop() then returns false, which is
  // ignored here.
  ~TServer() { server->stop(true); }
};

TEST(NamedPipeServerTest, CreationKeepsItsValuesInRange) {
  struct Case {
    uint32_t instances;
    int32_t buffer;
    uint32_t want_instances;
    int32_t want_buffer;
  };
  // Instances are held within 1 to 255 and the buffer within 512 to 1048576. So 0 and 100 become 1
  // and 512, 1000 and 2000000 become 255 and 1048576, and values inside the ranges or on their
  // upper ends stay.
  const Case cases[] = {{0, 100, 1, 512}, {254, 4096, 254, 4096}, {255, 1048576, 255, 1048576},
                        {1000, 2000000, 255, 1048576}};
  for (const Case& c : cases) {
    auto s = create_named_pipe_server("p", c.instances, c.buffer);
    EXPECT_EQ(s->max_instances(), c.want_instances);
    EXPECT_EQ(s->buffer_size(), c.want_buffer);
  }
  auto s = create_named_pipe_server("", 1, 4096);
  const std::string name = s->name();
  // Two braces around 36 characters.
  ASSERT_EQ(name.size(), 38u) << name;
  EXPECT_EQ(name.front(), '{');
  EXPECT_EQ(name.back(), '}');
  EXPECT_NE(create_named_pipe_server("", 1, 4096)->name(), name);
  EXPECT_EQ(s->path(), named_pipe_folder() + "/" + name);
  EXPECT_EQ(s->connect_timeout(), 60000u);
  EXPECT_EQ(s->state(), EPipeServerState::pipeserverstate_stopped);
  // The setter applies the same lower limit as the creation: 10 becomes 512.
  s->Setbuffer_size(10);
  EXPECT_EQ(s->buffer_size(), 512);
}

TEST(NamedPipeServerTest, SettersRefusedWhileRunning) {
  TServer t;
  // Both values differ from the ones tried below while running, so a refused setter that still
  // changed something would show.
  t.server->Setbuffer_size(32768);
  t.server->Setdirection(EPipeDirection::pipedirection_inbound);
  ASSERT_TRUE(t.server->start(true));
  const std::function<void()> refused[] = {
      [&] { t.server->Setbuffer_size(65536); },
      [&] { t.server->Setdirection(EPipeDirection::pipedirection_outbound); },
      [&] { t.server->Setmax_instances(3); },
      [&] { t.server->Setmode(EPipeMode::pipemode_message); },
  };
  for (const auto& set : refused) {
    try {
      set();
      ADD_FAILURE() << "a setter was allowed while running";
    } catch (const ENamedPipeException& e) {
      EXPECT_STREQ(e.what(), "Can't set this while pipe server is running");
    }
  }
  EXPECT_EQ(t.server->buffer_size(), 32768);
  EXPECT_EQ(t.server->direction(), EPipeDirection::pipedirection_inbound);
  EXPECT_EQ(t.server->max_instances(), 255u);
  EXPECT_EQ(t.server->mode(), EPipeMode::pipemode_byte);
  // These two settings may change while the server runs.
  t.server->Setconnect_timeout(50000);
  t.server->Setmax_total_connections(1);
  EXPECT_EQ(t.server->connect_timeout(), 50000u);
  EXPECT_EQ(t.server->max_total_connections(), 1u);
}

TEST(NamedPipeServerTest, SocketLivesInAPrivateFolder) {
  TServer t;
  ASSERT_TRUE(t.server->start(true));
  const std::string folder = named_pipe_folder();
  struct stat st {};
  // lstat() doesn't follow links, so a symbolic link in place of the folder would fail the
  // directory check.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  // The mask 077 picks the rights of group and others; none may be set.
  EXPECT_EQ(st.st_mode & 077, 0u) << "others may enter the socket folder";
  ASSERT_EQ(::lstat(t.server->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  t.server->stop(true);
  EXPECT_NE(::lstat(t.server->path().c_str(), &st), 0) << "the socket file stays behind";
}

TEST(NamedPipeServerTest, RuntimeFolderIsUsedOnlyWhenPrivate) {
  // Declared outside the block so that the folder still exists when the variable is put back and
  // the last check runs.
  const testing::TempDir dir;
  {
    const testing::TEnvironmentScope environment{"XDG_RUNTIME_DIR"};
    struct Case {
      mode_t mode;
      bool used;
    };
    // Mode 0755 lets others enter, so the folder is passed over; 0700 is private and gets used.
    // The folder has to be worked out afresh on each call, as the mode changes between the two
    // rounds.
    for (const Case& c : {Case{0755, false}, Case{0700, true}}) {
      ::chmod(dir.path().c_str(), c.mode);
      ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
      EXPECT_EQ(named_pipe_folder() == dir.path(), c.used) << std::oct << c.mode;
    }
  }
  EXPECT_NE(named_pipe_folder(), dir.path());
}

// Without a runtime folder nobody can keep a server from its socket by
// taking a folder name first: the folder's name is random. The server runs in
// a copy of this program whose temporary folder (read at its start) holds
// the taken name.
TEST(NamedPipeServerTest, ASquattedTemporaryNameDoesNotStopTheServer) {
  // The test plays both parts: with the variable set it is the copy and runs the server, otherwise
  // it starts the copy and checks its exit code.
  if (const char* squatted = std::getenv("PELLORA_SQUATTED_FOLDER")) {
    TServer t;
    ASSERT_TRUE(t.server->start(true));
    // rfind() with position 0 tests for a prefix. The socket must lie below the folder that holds
    // the taken name, but not below the taken name itself.
    EXPECT_EQ(t.server->path().rfind(TPath::ExtractDirectory(squatted, false) + "/", 0), 0u) << t.server->path();
    EXPECT_NE(t.server->path().rfind(std::string(squatted) + "/", 0), 0u) << t.server->path();
    const int fd = connect_to(t.server->path());
    ASSERT_GE(fd, 0);
    send_text(fd, "through");
    EXPECT_TRUE(eventually([&] { return t.rec->data() == "through"; }));
    ::close(fd);
    return;
  }
  std::string output;
  // The name must match this test's suite and name, so renaming the test means changing it here
  // too.
  EXPECT_EQ(test::run_with_squatted_socket_folder("NamedPipeServerTest.ASquattedTemporaryNameDoesNotStopTheServer",
                                                  output),
            0)
      << testing::child_test_output(output);
}

TEST(NamedPipeServerTest, StartAndStopFollowTheStates) {
  TServer t(0, 60000);
  EXPECT_FALSE(t.server->stop(true)) << "not running";
  ASSERT_TRUE(t.server->start(true));
  EXPECT_TRUE(t.server->running());
  // A second start succeeds without doing anything: the event list below holds a single "started".
  EXPECT_TRUE(t.server->start(true)) << "already running";
  // The accept thread waits for a minute; the stop wakes it at once.
  EXPECT_TRUE(t.server->stop(true));
  EXPECT_EQ(t.server->state(), EPipeServerState::pipeserverstate_stopped);
  EXPECT_EQ(t.server->last_error(), 0u);
  // The sink hears of the stop just after the stopped state is published.
  ASSERT_TRUE(eventually([&] { return t.rec->has("stopped"); }));
  EXPECT_EQ(t.rec->events(), (std::vector<std::string>{"started", "stopped"}));
  EXPECT_FALSE(t.server->stop(false));
  ASSERT_TRUE(t.server->start(true)) << "again from stopped";
  EXPECT_TRUE(t.server->stop(true));
}

TEST(NamedPipeServerTest, NoClientWithinTheTimeOutIsAnError) {
  TServer t(1, 150);
  // Not waited for: on a loaded machine the time-out may run out before the
  // server is seen listening.
  ASSERT_TRUE(t.server->start(false));
  ASSERT_TRUE(eventually([&] { return !t.server->running(); }));
  EXPECT_EQ(t.server->state(), EPipeServerState::pipeserverstate_error);
  EXPECT_EQ(t.server->last_error(), static_cast<uint32_t>(ETIMEDOUT));
}

TEST(NamedPipeServerTest, APathTooLongForASocketIsRefused) {
  // 120 characters are more than the 108 bytes Linux has for a socket path, whatever the folder
  // is.
  auto s = create_named_pipe_server(std::string(120, 'n'), 1, 4096);
  s->Setconnect_timeout(5000);
  EXPECT_FALSE(s->start(true));
  ASSERT_TRUE(eventually([&] { return !s->running(); }));
  EXPECT_EQ(s->state(), EPipeServerState::pipeserverstate_error);
  EXPECT_EQ(s->last_error(), static_cast<uint32_t>(ENAMETOOLONG));
}

TEST(NamedPipeServerTest, DeliversTheBytesAndEndsWithTheClient) {
  TServer t(1);
  ASSERT_TRUE(t.server->start(true));
  const int fd = connect_to(t.server->path());
  ASSERT_GE(fd, 0);
  // The maximum of one connection is reached: the accept thread stops, the
  // connection goes on being read.
  ASSERT_TRUE(eventually([&] { return t.server->state() == EPipeServerState::pipeserverstate_stopped; }));
  EXPECT_EQ(t.server->last_error(), 0u);
  EXPECT_EQ(t.server->total_connections(), 1);
  std::string sent;
  for (int i = 0; i < 50; ++i) {
    const std::string piece = "chunk " + std::to_string(i) + ";";
    send_text(fd, piece);
    sent += piece;
  }
  // Far larger than the 4096 byte buffer, so it can't arrive in one read.
  send_text(fd, std::string(200000, 'x'));
  sent += std::string(200000, 'x');
  // Polls on the size alone and compares the whole text once afterwards.
  ASSERT_TRUE(eventually([&] { return t.rec->data().size() == sent.size(); }));
  EXPECT_EQ(t.rec->data(), sent);
  EXPECT_EQ(t.server->nb_connections(), 1u);
  ::close(fd);
  ASSERT_TRUE(eventually([&] { return t.rec->has("disconnected"); }));
  // Checked without polling: the count must already have dropped when the sink hears
  // "disconnected".
  EXPECT_EQ(t.server->nb_connections(), 0u);
  auto c = t.rec->connection(0);
  ASSERT_TRUE(c);
  // A client that closes its end is a normal end, not an error, and the connection no longer
  // points to its server.
  EXPECT_EQ(c->last_error(), 0u);
  EXPECT_EQ(c->server(), nullptr);
  EXPECT_FALSE(t.server->WaitUntilNoClient(1)) << "the server no longer runs";
}

TEST(NamedPipeServerTest, MessageModesListenForPackets) {
  struct Case {
    EPipeMode mode;
    int type;
  };
  // Both message modes listen with SOCK_SEQPACKET, which keeps packet borders, and byte mode with
  // SOCK_STREAM.
  for (const Case& c : {Case{EPipeMode::pipemode_message, SOCK_SEQPACKET},
                        Case{EPipeMode::pipemode_message_readbyte, SOCK_SEQPACKET},
                        Case{EPipeMode::pipemode_byte, SOCK_STREAM}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TServer t;
    t.server->Setmode(c.mode);
    ASSERT_TRUE(t.server->start(true));
    // A socket of the other type must already fail in connect(), so this attempt adds no client to
    // the recorder.
    EXPECT_LT(connect_to(t.server->path(), c.type == SOCK_STREAM ? SOCK_SEQPACKET : SOCK_STREAM), 0)
        << "the other socket type connects";
    const int fd = connect_to(t.server->path(), c.type);
    ASSERT_GE(fd, 0);
    send_text(fd, "one");
    send_text(fd, "two");
    // The recorder joins the two packets, so this shows their order and content, not their
    // borders.
    ASSERT_TRUE(eventually([&] { return t.rec->data() == "onetwo"; }));
    ::close(fd);
    ASSERT_TRUE(eventually([&] { return t.rec->has("disconnected"); }));
  }
}

TEST(NamedPipeServerTest, ClosingOrDroppingTheSinkEndsTheReader) {
  TServer t;
  ASSERT_TRUE(t.server->start(true));
  const int a = connect_to(t.server->path()), b = connect_to(t.server->path());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(eventually([&] { return t.server->nb_connections() == 2; }));
  // Client a connected first, so index 0 is taken as its server end and index 1 as that of b.
  auto first = t.rec->connection(0), second = t.rec->connection(1);

  // close() reports the disconnection and lowers the count before it returns, so the next three
  // checks need no polling. The reader ends later, and its ECANCELED has to be waited for.
  first->close();
  EXPECT_EQ(first->server(), nullptr);
  EXPECT_TRUE(t.rec->has("disconnected"));
  EXPECT_EQ(t.server->nb_connections(), 1u);
  ASSERT_TRUE(eventually([&] { return first->last_error() == static_cast<uint32_t>(ECANCELED); }));
  char byte;
  // A result of 0 is the orderly end of the stream; an error would give -1.
  EXPECT_EQ(::recv(a, &byte, 1, 0), 0) << "the client sees the end";

  // Removing the sink stops only the reader. The connection stays counted, and a new sink starts
  // the reading again.
  second->register_data_sink(nullptr);
  ASSERT_TRUE(eventually([&] { return second->last_error() == static_cast<uint32_t>(ECANCELED); }));
  EXPECT_EQ(t.server->nb_connections(), 1u) << "still open, just not read";
  second->register_data_sink(t.rec);
  send_text(b, "again");
  ASSERT_TRUE(eventually([&] { return t.rec->data() == "again"; }));

  std::vector<uint8_t> data;
  EXPECT_THROW(second->read(data, 1), EAssertionFailed);
  EXPECT_THROW(second->write(data, 1), EAssertionFailed);
  ::close(a);
  ::close(b);
  ASSERT_TRUE(eventually([&] { return t.server->nb_connections() == 0; }));
}

TEST(NamedPipeServerTest, WaitUntilNoClientSeesTheLastOneGo) {
  for (const bool gone_before : {true, false}) {
    SCOPED_TRACE(gone_before ? "gone before the wait" : "goes during the wait");
    TServer t;
    ASSERT_TRUE(t.server->start(true));
    const int fd = connect_to(t.server->path());
    ASSERT_GE(fd, 0);
    send_text(fd, "x");
    // Received data proves that the server has taken the client. Without this the wait could find
    // no client just because none had been accepted yet.
    ASSERT_TRUE(eventually([&] { return t.rec->data() == "x"; }));
    // The server may or may not have noticed the close when the wait begins; the answer must be
    // true in both cases.
    if (gone_before) ::close(fd);
    std::atomic<pid_t> waiter{0};
    // -1 means that the wait has not returned yet.
    std::atomic<int> result{-1};
    std::thread waiting([&] {
      waiter = testing::current_thread_id();
      result = t.server->WaitUntilNoClient(1) ? 1 : 0;
    });
    if (!gone_before) {
      // Asleep on the connections' changes, not in pauses between looks.
      EXPECT_TRUE(eventually([&] { return testing::thread_waits_for_event(waiter); }));
      // The client is still connected, so the wait must not have answered.
      EXPECT_EQ(result, -1);
      ::close(fd);
    }
    waiting.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(t.server->total_connections(), 1);
  }
}

TEST(NamedPipeServerTest, APeerOfAnotherUserIsTurnedAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TServer t;
  ASSERT_TRUE(t.server->start(true));
  const std::string path = t.server->path();
  // The child keeps its capabilities (so the private folder does not stop it)
  // but connects as user 65534.
  const int code = testing::run_in_child([&] {
    // Has to come before the change of user: without this bit, leaving user 0 clears the effective
    // capabilities. The codes tell the steps apart: 2 leads to a skip, while 3 (user not changed)
    // and 4 (not connected) fail the test.
    if (::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) != 0) return 2;
    if (::setresuid(testing::kNobody, testing::kNobody, testing::kNobody) != 0) return 3;
    const int fd = connect_to(path);
    // connect() succeeds as soon as the listener queues the client, before the server has looked
    // at who it is.
    if (fd < 0) return 4;
    // The server may have turned it away already: the send may fail.
    const char text[] = "foreign";
    ::send(fd, text, 7, MSG_NOSIGNAL);
    return 0;
  });
  if (code == 2) GTEST_SKIP() << "no right to keep capabilities here";
  ASSERT_EQ(code, 0);

  // Connections are accepted in order, so once the data of this client arrives the server has
  // dealt with the foreign one. A total of 1 and a single "connected" then show that the other was
  // neither counted nor reported.
  const int fd = connect_to(path);
  ASSERT_GE(fd, 0);
  send_text(fd, "own");
  ASSERT_TRUE(eventually([&] { return t.rec->data() == "own"; }));
  EXPECT_EQ(t.server->total_connections(), 1);
  // Compared before the client closes, which would add "disconnected" to the list.
  EXPECT_EQ(t.rec->events(), (std::vector<std::string>{"started", "connected"}));
  ::close(fd);
}

}  // namespace
}  // namespace zuv
