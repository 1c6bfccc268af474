/*
 * Runs a pipe server and its clients against each other within one process and checks what a
 * caller can see: replies, error codes, timings, and the files left on disk. Most tests share a
 * fixture that makes a server under a fresh name with a handler appending "!", and start it
 * themselves when the case calls for it. A client finds the server through the name's rendezvous,
 * opens a connection, and sends frames that the server hands to its handler, whose edited buffer
 * goes back as the reply. Connections end on the server's own threads, so tests poll for an end
 * instead of reading the state once. Tests about timing first wait until the other thread is seen
 * blocked, then let the event happen.
 */
#include "core/process/ipc_pipes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/process/ipc_pipes_rendezvous.h"
#include "core/files/path_utils.h"
#include "core/platform/local_socket.h"
#include "ipc_test_support.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/file_lock.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

namespace zuv {
namespace {

namespace fs = std::filesystem;

using testing::bytes_of;
using testing::text_of;

// Answers "<message>!" unless told otherwise.
void echo_handler(const std::shared_ptr<IPipeServer>&, int32_t, int32_t, std::vector<uint8_t>& io, bool&) {
  // One buffer carries the request in and the reply out, so appending is enough to answer: "hi"
  // goes back as "hi!".
  io.push_back('!');
}

// The server is made but not started, so a test can still change its handler, folder or limits
// first, or check how clients behave without it.
class PipeTest : public ::testing::Test {
protected:
  void SetUp() override {
    server_ = create_pipe_server(name_);
    server_->SetOnMessageCallb(echo_handler);
  }
  void TearDown() override {
    // The server is let go before its rendezvous is removed. Some tests have already reset the
    // pointer, and a second reset does nothing.
    server_.reset();
    test::remove_rendezvous(name_);
  }
  // The client comes back unconnected. Tests may send straight away, since send_message opens the
  // connection when there is none. Both times are in milliseconds.
  std::shared_ptr<IPipeClient> client(uint32_t message_timeout = 5000) {
    auto c = create_pipe_client(name_);
    c->Setconnect_timeout(2000);
    c->Setmessage_timeout(message_timeout);
    return c;
  }
  // Waits until the server's last error reads `code` (connections end on
  // their own threads).
  bool last_error_becomes(uint32_t code) {
    // Both must hold in the same look: the code alone could be left from an earlier connection,
    // and the count alone says nothing about how the connection ended. The 60 seconds are a
    // ceiling for slow machines, not a delay.
    return testing::eventually([&] { return server_->last_error() == code && server_->nb_instances() == 0; },
                               std::chrono::seconds(60));
  }

  std::string name_ = test::unique_server_name("pipe");
  std::shared_ptr<IPipeServer> server_;
};

TEST(PipeServerNames, SocketFileIsTheNameWithSockInThePrivateRuntimeFolder) {
  const testing::TempDir runtime;  // ours, 0700
  const testing::TEnvironmentScope environment{"XDG_RUNTIME_DIR"};
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  // What follows the dot is replaced, not kept: "engine.helper" gives "engine.sock", while a name
  // without a dot just gets ".sock" at its end.
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"{3220C3C9-E572-4E99-8FA3-F928DBF6F195}", "{3220C3C9-E572-4E99-8FA3-F928DBF6F195}.sock"},
      {"engine.helper", "engine.sock"},
      {"plain", "plain.sock"},
  };
  // The servers are never started: with a private runtime folder the path is fixed by the name
  // alone and can be asked for at once.
  for (const auto& c : cases) EXPECT_EQ(create_pipe_server(c.name)->socket_path(), runtime / c.file) << c.name;
}

// Without a runtime folder of ours the socket goes into a new folder of a
// name nobody knows beforehand (so nobody can make it first), which the
// client learns from the rendezvous (in the account's home then, which the
// test leaves as it found it).
TEST(PipeServerNames, SocketFolderCannotBeTakenFirst) {
  // Held until the test ends, because the rendezvous here lies in the account's real home and not
  // in a folder of the test's own.
  const testing::TFileLock instance(testing::program_instance_lock_path());
  const std::string rendezvous = pipe_home_rendezvous_folder();
  // The tree and the folder inside it are both named, since a server that finds neither makes
  // both.
  const testing::TFoldersMadeMeanwhile made({fs::path(rendezvous).parent_path().string(), rendezvous});
  const std::string name = test::unique_server_name("folder");
  const testing::TempDir others_runtime(testing::ETempDirAccess::everybody);
  struct Case {
    const char* what;
    const char* runtime;  // nullptr: unset
  } const cases[] = {{"no runtime folder", nullptr}, {"a runtime folder of another user", others_runtime.path().c_str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TEnvironmentScope environment{"XDG_RUNTIME_DIR"};
    if (c.runtime)
      ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    auto server = create_pipe_server(name);
    server->SetOnMessageCallb(echo_handler);
    EXPECT_EQ(server->socket_path(), "") << "the folder is made at start";
    ASSERT_TRUE(server->start()) << server->last_error_text();
    const std::string path = server->socket_path();
    const std::string folder = TPath::ExtractDirectory(path, false);
    EXPECT_EQ(TPath::ExtractFileName(path), name + ".sock");
    // For user 1000 with "/tmp" as the temporary folder this is "/tmp/zuv-ipc-1000-". The folder
    // must add exactly six characters to it, which is the part that can't be known beforehand.
    const std::string prefix = TPath::Combine(TPath::GetSpecialFolderName(Tknown_folder::KF_TEMP),
                                              "zuv-ipc-" + std::to_string(::geteuid()) + "-");
    EXPECT_TRUE(folder.starts_with(prefix) && folder.size() == prefix.size() + 6) << folder;
    // Never "<temp>/zuv-ipc-<uid>", a name anybody can know beforehand.
    EXPECT_NE(folder, prefix.substr(0, prefix.size() - 1));
    struct stat st {};
    // With lstat a symbolic link is not followed, so a link to a proper folder would fail the
    // S_ISDIR check below.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    auto client = create_pipe_client(name);
    client->Setconnect_timeout(2000);
    // Asked before any connection: the folder's name is new, so the client can have the path only
    // from what the server published.
    EXPECT_EQ(client->socket_path(), path);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client->send_message(bytes_of("a"), reply));
    EXPECT_EQ(text_of(reply), "a!");
    client->disconnect();
    EXPECT_EQ(server->stop(3000), TWaitResult::wrSignaled);
    EXPECT_FALSE(fs::exists(folder)) << "the folder goes with the server";
  }
  test::remove_rendezvous(name);
}

// Other programs speak this format: a little-endian 32-bit length, then the
// bytes.
TEST(PipeFrames, LengthGoesFirstLittleEndian) {
  // A socket pair gives both ends of a stream without a server, so the bytes written can be looked
  // at raw, and raw bytes can be fed to the reader.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // 0x010203 is 66051 bytes. Its length bytes all differ, so a wrong byte order can't go
  // unnoticed. The same thread writes and then reads, so the whole frame has to fit into the
  // socket's buffer.
  std::vector<uint8_t> big(0x010203, 'x');
  ASSERT_EQ(local_socket_write_frame(pair[0], big.data(), static_cast<uint32_t>(big.size())), 0);
  uint8_t header[4] = {};
  ASSERT_EQ(::recv(pair[1], header, sizeof header, MSG_WAITALL), 4);
  EXPECT_EQ(std::vector<uint8_t>(header, header + 4), (std::vector<uint8_t>{0x03, 0x02, 0x01, 0x00}));
  std::vector<uint8_t> body(big.size());
  ASSERT_EQ(::recv(pair[1], body.data(), body.size(), MSG_WAITALL), static_cast<ssize_t>(body.size()));

  // Two frames go out in one send: length 2 with "hi", then a bare header whose bytes 05 00 00 01
  // read as 0x01000005.
  const uint8_t raw[] = {0x02, 0x00, 0x00, 0x00, 'h', 'i', 0x05, 0x00, 0x00, 0x01};
  ASSERT_EQ(::send(pair[0], raw, sizeof raw, 0), static_cast<ssize_t>(sizeof raw));
  std::vector<uint8_t> data;
  int err = 0;
  // The first read must take exactly six bytes, four of length and two of text, or the next header
  // would be read from the wrong place. The limit of 1u << 24 is 16777216, five less than the
  // second length. No body follows that header, so it has to be refused by its length alone,
  // without waiting for data.
  EXPECT_EQ(local_socket_read_frame(pair[1], data, 1000, 1u << 24, err), EFrameRead::fr_ok);
  EXPECT_EQ(text_of(data), "hi");
  // 0x01000005 bytes is more than the limit.
  EXPECT_EQ(local_socket_read_frame(pair[1], data, 1000, 1u << 24, err), EFrameRead::fr_too_large);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(PipeServerNames, EmptyNameGetsABracedGuid) {
  const std::string name = create_pipe_server("")->name();
  // A GUID written with its hyphens has 36 characters, and the two braces make 38.
  ASSERT_EQ(name.size(), 38u);
  EXPECT_EQ(name.front(), '{');
  EXPECT_EQ(name.back(), '}');
  EXPECT_NE(name, create_pipe_server("")->name());
}

TEST_F(PipeTest, MessagesOfAnySizeArriveWholeAndInOrder) {
  ASSERT_TRUE(server_->start()) << server_->last_error_text();
  auto c = client();
  // Messages far beyond one socket buffer must still be one message each.
  for (const size_t size : {1u, 100u, 70000u, 3000000u}) {
    std::string message(size, 'a');
    // The letters run from a to z over and over, so a piece lost or put in the wrong place shows
    // up in the comparison, which a text of one repeated letter would hide.
    for (size_t i = 0; i < size; ++i) message[i] = static_cast<char>('a' + i % 26);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(c->send_message(bytes_of(message), reply)) << size;
    EXPECT_EQ(text_of(reply), message + "!") << size;
  }
  EXPECT_TRUE(c->connected());
}

// A helper program is started and asked at once: the client waits for its
// server within the connect time, also before the name is published.
TEST_F(PipeTest, AClientWaitsForAServerThatIsStillStarting) {
  auto c = client();
  // The server starts once the client waits for it.
  const pid_t asking = testing::current_thread_id();
  std::thread starter([this, asking] {
    // The result is not used: if this thread is never seen blocked, the server is started all the
    // same and the test goes on to its own checks.
    testing::eventually([&] { return testing::thread_blocked(asking); });
    server_->start();
  });
  std::vector<uint8_t> answer;
  const bool sent = c->connect() && c->send_message(bytes_of("hi"), answer);
  // Joined before the assertion, because a failed ASSERT leaves the function at once, and
  // destroying a thread that is still joinable ends the whole program.
  starter.join();
  ASSERT_TRUE(sent) << c->error_text();
  EXPECT_EQ(text_of(answer), "hi!");
}

TEST_F(PipeTest, FolderAndSocketFileAreTheUsersOnly) {
  ASSERT_TRUE(server_->start());
  struct stat st {};
  // Folder and file are both looked at, since connecting takes search permission on the folder as
  // well as write permission on the socket file.
  ASSERT_EQ(::stat(TPath::ExtractDirectory(server_->socket_path(), false).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::stat(server_->socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PipeTest, CallerBufferSendReportsTheFullLength) {
  server_->SetOnMessageCallb([](const std::shared_ptr<IPipeServer>&, int32_t, int32_t, std::vector<uint8_t>& io,
                                 bool&) { io = bytes_of("0123456789abcdefghijklmno"); });
  ASSERT_TRUE(server_->start());
  auto c = client();
  // The reply has 25 bytes. A buffer of 10 gets the first 10 and PIPE_SEND_MORE_DATA, one of 25 is
  // filled exactly, and one of 40 keeps its last 15 bytes.
  const struct {
    uint32_t buffer;
    uint32_t status;
    size_t copied;
  } cases[] = {{10, PIPE_SEND_MORE_DATA, 10}, {25, PIPE_SEND_OK, 25}, {40, PIPE_SEND_OK, 25}};
  for (const auto& cs : cases) {
    std::vector<char> buf(cs.buffer, '#');
    // On the way in this is the room in the buffer, on the way out the length of the full reply,
    // even when less was copied. It must be set anew for each call.
    uint32_t size = cs.buffer;
    EXPECT_EQ(c->send_message("x", 1, buf.data(), size), cs.status) << cs.buffer;
    EXPECT_EQ(size, 25u);
    EXPECT_EQ(std::string(buf.data(), cs.copied), std::string("0123456789abcdefghijklmno", cs.copied));
    // The first byte after the reply must still be the filler, which shows that nothing was
    // written past it. The test skips this where the buffer is full, as there is no such byte.
    if (cs.buffer > cs.copied) {
      EXPECT_EQ(buf[cs.copied], '#');
    }
  }
  server_->stop(3000);
  uint32_t size = 10;
  char buf[10];
  auto gone = create_pipe_client(name_);
  gone->Setconnect_timeout(50);
  EXPECT_EQ(gone->send_message("x", 1, buf, size), PIPE_SEND_FAILED);
  // A failed send leaves the size as the caller gave it, so 10 here does not mean that ten bytes
  // arrived.
  EXPECT_EQ(size, 10u);
}

TEST_F(PipeTest, ConnectionEndCodes) {
  struct TCase {
    const char* what;
    TPipeMessageCallb handler;
    uint32_t code;
    bool reply_expected;
  };
  const TCase cases[] = {
      {"handler raises", [](auto&, int32_t, int32_t, auto&, bool&) { throw std::runtime_error("broken"); },
       PIPE_END_HANDLER_FAILED, false},
      {"handler stops after a reply",
       [](auto&, int32_t, int32_t, std::vector<uint8_t>& io, bool& stop) {
         io = bytes_of("bye");
         stop = true;
       },
       0, true},
  };
  ASSERT_TRUE(server_->start());
  for (const TCase& c : cases) {
    // Set again for each case while the server runs, since the raising handler of the first case
    // is dropped by the server.
    server_->SetOnMessageCallb(c.handler);
    auto cl = client();
    std::vector<uint8_t> reply;
    // Either way the server closes: the client sees success, and a reply
    // only when one was written.
    EXPECT_TRUE(cl->send_message(bytes_of("hello"), reply)) << c.what;
    EXPECT_EQ(text_of(reply), c.reply_expected ? "bye" : "") << c.what;
    // The second case expects 0 after the first one left PIPE_END_HANDLER_FAILED, so the code of
    // an earlier connection must not stick.
    EXPECT_TRUE(last_error_becomes(c.code)) << c.what << " " << server_->last_error();
  }
  // The raising handler was dropped; the one that stopped is still there.
  EXPECT_TRUE(server_->OnMessageCallb() != nullptr);

  server_->SetOnMessageCallb(echo_handler);
  {
    auto cl = client();
    std::vector<uint8_t> reply;
    ASSERT_TRUE(cl->send_message(bytes_of("x"), reply));
    // Here the client ends the connection, in contrast to the cases above where the server does,
    // and that is what gives PIPE_END_PEER_CLOSED.
    EXPECT_TRUE(cl->disconnect());
  }
  EXPECT_TRUE(last_error_becomes(PIPE_END_PEER_CLOSED));
}

TEST_F(PipeTest, RaisingHandlerIsNotCalledAgain) {
  std::atomic<int> calls{0};
  server_->SetOnMessageCallb([&](auto&, int32_t, int32_t, auto&, bool&) {
    ++calls;
    throw std::runtime_error("broken");
  });
  ASSERT_TRUE(server_->start());
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> reply;
    // The temporary client goes away with the statement, so the second round comes in on a
    // connection of its own. The count therefore shows that the handler is dropped for the server,
    // not just for the connection it failed on.
    client()->send_message(bytes_of("x"), reply);
  }
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(server_->OnMessageCallb() == nullptr);
}

// Writes down the calls in the order they come. They arrive on the server's threads while the test
// runs on another, so the list is guarded by the mutex.
struct TRecordingSink : IpipeServerNotificationSink {
  std::mutex m;
  std::vector<std::string> events;
  void add(const std::string& e) {
    std::lock_guard g(m);
    events.push_back(e);
  }
  void server_started() override { add("started"); }
  void server_stopped() override { add("stopped"); }
  void client_connected(int32_t id) override { add("connected " + std::to_string(id)); }
  void client_disconnected(int32_t id) override { add("disconnected " + std::to_string(id)); }
  void message_received(int32_t id, int32_t msg, std::vector<uint8_t>& io, bool&) override {
    add("message " + std::to_string(id) + "/" + std::to_string(msg) + " " + text_of(io));
    // The sink gets the buffer after the handler has changed it and may change it again: "a"
    // becomes "a!" in the handler and "sink:a!" here, which is what the client receives.
    io = bytes_of("sink:" + text_of(io));
  }
};

TEST_F(PipeTest, HandlersChainAndTheSinkHearsEverything) {
  auto sink = std::make_shared<TRecordingSink>();
  server_->RegisterNotificationSink(sink);
  ASSERT_TRUE(server_->start());
  {
    auto c = client();
    std::vector<uint8_t> reply;
    ASSERT_TRUE(c->send_message(bytes_of("a"), reply));
    EXPECT_EQ(text_of(reply), "sink:a!");
    ASSERT_TRUE(c->send_message(bytes_of("b"), reply));
    EXPECT_EQ(text_of(reply), "sink:b!");
  }
  // The connection has to be over before the stop. An open one survives stop, and "disconnected 0"
  // could then come after "stopped" and upset the expected order.
  EXPECT_TRUE(last_error_becomes(PIPE_END_PEER_CLOSED));
  ASSERT_EQ(server_->stop(3000), TWaitResult::wrSignaled);
  std::lock_guard g(sink->m);
  EXPECT_EQ(sink->events, (std::vector<std::string>{"started", "connected 0", "message 0/0 a!", "message 0/1 b!",
                                                     "disconnected 0", "stopped"}));
}

TEST_F(PipeTest, EmptyReplyTimesOutAndLateRepliesNeverAnswerTheNextRequest) {
  std::atomic<int> handled{0};
  server_->SetOnMessageCallb([&handled](auto&, int32_t, int32_t, std::vector<uint8_t>& io, bool&) {
    const std::string m = text_of(io);
    // An emptied buffer means that no reply is sent, so the client runs into its time-out of 200
    // ms. The "slow" request does reply, but after 600 ms. Anything else goes back unchanged.
    if (m == "silent") io.clear();
    if (m == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ++handled;
  });
  ASSERT_TRUE(server_->start());
  auto c = client(200);
  for (const char* late : {"silent", "slow"}) {
    std::vector<uint8_t> reply;
    // Remembered so that the wait below is for this very request; the counter goes up only after
    // the sleep.
    const int before = handled;
    EXPECT_FALSE(c->send_message(bytes_of(late), reply)) << late;
    EXPECT_TRUE(reply.empty());
    // Giving up on a reply costs the client its connection. That is what keeps the late "slow"
    // from being read as the answer to "next", which travels on a new one.
    EXPECT_FALSE(c->connected()) << late;
    // The server has answered (or not) and the connection is gone before
    // the next request.
    ASSERT_TRUE(testing::eventually([&] { return handled > before && server_->nb_instances() == 0; },
                                    std::chrono::seconds(60)))
        << late;
    ASSERT_TRUE(c->send_message(bytes_of("next"), reply)) << late;
    EXPECT_EQ(text_of(reply), "next") << late;
  }
}

TEST_F(PipeTest, StartStopAndRestart) {
  // Stopping a server that was never started is an error and does not wait, unlike the second
  // start below, which simply reports success.
  EXPECT_EQ(server_->stop(100), TWaitResult::wrError);
  ASSERT_TRUE(server_->start());
  EXPECT_TRUE(server_->running());
  EXPECT_TRUE(server_->start());

  auto idle = client();
  std::vector<uint8_t> reply;
  ASSERT_TRUE(idle->send_message(bytes_of("a"), reply));
  // stop wakes the accept thread although a connection stays open.
  EXPECT_EQ(server_->stop(3000), TWaitResult::wrSignaled);
  EXPECT_FALSE(server_->running());
  EXPECT_FALSE(fs::exists(server_->socket_path()));
  // The open connection is still served.
  ASSERT_TRUE(idle->send_message(bytes_of("b"), reply));
  EXPECT_EQ(text_of(reply), "b!");
  // Nobody new finds the server.
  auto late = create_pipe_client(name_);
  // Kept short because this attempt is meant to fail. The same client is used again after the
  // restart, so a failed connect must not spoil it.
  late->Setconnect_timeout(100);
  EXPECT_FALSE(late->connect());

  ASSERT_TRUE(server_->start()) << server_->last_error_text();
  ASSERT_TRUE(late->send_message(bytes_of("c"), reply));
  EXPECT_EQ(text_of(reply), "c!");
}

// A handler that runs until the test lets it go, and tells when it began and
// whether it has returned.
struct THeldHandler {
  // Guards entered and released. The flag returned is atomic instead, since the test reads it
  // without taking the lock.
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  std::atomic<bool> returned{false};
  TPipeMessageCallb handler() {
    return [this](const std::shared_ptr<IPipeServer>&, int32_t, int32_t, std::vector<uint8_t>& io, bool&) {
      std::unique_lock lk(m);
      entered = true;
      cv.notify_all();
      // The wait gives the mutex back while it sleeps; otherwise wait_entered and release could
      // never get it. The predicate also covers a release that came before the handler got here.
      cv.wait(lk, [this] { return released; });
      io.push_back('!');
      returned = true;
    };
  }
  bool wait_entered() {
    std::unique_lock lk(m);
    return cv.wait_for(lk, std::chrono::seconds(60), [this] { return entered; });
  }
  void release() {
    std::lock_guard lk(m);
    released = true;
    cv.notify_all();
  }
};

// What the owner of a server tears down once it stopped the server (or let
// it go) is no longer used by a handler: stop returns only once the handlers
// that were running have returned, and the end of the last reference waits
// for them, on the thread that lets it go.
TEST_F(PipeTest, StopAndTheServersEndWaitForTheHandlersInFlight) {
  for (const bool by_stop : {true, false}) {
    SCOPED_TRACE(by_stop ? "stop" : "last reference");
    // The first round lets its server go at the end, so the second needs a new one.
    if (!server_) server_ = create_pipe_server(name_);
    THeldHandler held;
    server_->SetOnMessageCallb(held.handler());
    ASSERT_TRUE(server_->start());
    // Long enough that the client does not give up while the handler is held back on purpose.
    auto c = client(60000);
    std::promise<std::vector<uint8_t>> answered;
    auto answer = answered.get_future();
    // Sent asynchronously because this thread has to go on while the reply is held up: it starts
    // the stop and then releases the handler.
    c->send_message_async(std::make_shared<const std::vector<uint8_t>>(bytes_of("a")),
                          [&](const std::shared_ptr<IPipeClient>&, const std::vector<uint8_t>& reply, bool) {
                            answered.set_value(reply);
                          });
    ASSERT_TRUE(held.wait_entered());
    std::atomic<pid_t> ender{0};
    std::atomic<bool> ended{false};
    bool returned_at_end = false;
    std::thread ending([&] {
      ender = testing::current_thread_id();
      if (by_stop)
        server_->stop(3000);
      else
        server_.reset();
      // Read straight after stop or reset came back. It is true only if the handler had finished
      // by then, which is the promise under test.
      returned_at_end = held.returned;
      ended = true;
    });
    // The id stays 0 until the thread has begun. Once the thread is seen blocked, the check that
    // it has not ended means that it waits, not that it has yet to start.
    ASSERT_TRUE(testing::eventually([&] { return testing::thread_blocked(ender); }));
    EXPECT_FALSE(ended) << "it returned while a handler ran";
    held.release();
    ending.join();
    EXPECT_TRUE(returned_at_end);
    // The handler's answer still reaches the client once stopped; a server
    // let go ends its connections.
    const std::vector<uint8_t> reply = answer.get();
    if (by_stop) {
      EXPECT_EQ(text_of(reply), "a!");
    }
    c->disconnect();
    // The handler holds a pointer to held, which goes at the end of the round, so the server must
    // be gone by then. In the second round it already is.
    server_.reset();
  }
}

TEST_F(PipeTest, SecondServerOfTheNameInThisProcessIsRefused) {
  ASSERT_TRUE(server_->start());
  auto second = create_pipe_server(name_);
  EXPECT_FALSE(second->start());
  // The refusal must leave the first server's socket and rendezvous alone, which the message sent
  // afterwards shows.
  EXPECT_EQ(second->last_error(), static_cast<uint32_t>(EADDRINUSE));
  EXPECT_FALSE(second->running());
  // The first one still answers.
  std::vector<uint8_t> reply;
  ASSERT_TRUE(client()->send_message(bytes_of("a"), reply));
  EXPECT_EQ(text_of(reply), "a!");
}

TEST_F(PipeTest, WaitReportsStopAndTheLastConnectionClosing) {
  server_->Setinactivity_timeout(150);
  ASSERT_TRUE(server_->start());
  // No connection for a whole time-out.
  EXPECT_EQ(server_->wait(true), EPipeServerWaitResult::WrServerNoClient);
  {
    auto c = client();
    std::vector<uint8_t> reply;
    ASSERT_TRUE(c->send_message(bytes_of("a"), reply));
    std::atomic<pid_t> waiter{0};
    auto waiting = std::async(std::launch::async, [this, &waiter] {
      waiter = testing::current_thread_id();
      return server_->wait(false);
    });
    // The waiter must be inside wait before the client leaves, so that it is the end of the last
    // connection that wakes it.
    ASSERT_TRUE(testing::eventually([&] { return testing::thread_blocked(waiter); }));
    c->disconnect();
    EXPECT_EQ(waiting.get(), EPipeServerWaitResult::WrServerNoClient);
  }
  auto waiting = std::async(std::launch::async, [this] { return server_->wait(true); });
  server_->stop(3000);
  const EPipeServerWaitResult r = waiting.get();
  // Nothing makes sure that the other thread reached wait before the stop. If it came too late it
  // finds a server that is not running, so both results are right.
  EXPECT_TRUE(r == EPipeServerWaitResult::WrServerStopped || r == EPipeServerWaitResult::WrServerNotStarted);
}

TEST_F(PipeTest, IdleConnectionsAreClosedAndTheClientReconnects) {
  server_->Setinactivity_timeout(150);
  ASSERT_TRUE(server_->start());
  auto c = client();
  std::vector<uint8_t> reply;
  ASSERT_TRUE(c->send_message(bytes_of("a"), reply));
  // The server closes a connection that was silent for the 150 ms and records ETIMEDOUT. Waiting
  // for that here makes sure that the next send meets a closed connection.
  EXPECT_TRUE(last_error_becomes(static_cast<uint32_t>(ETIMEDOUT)));
  // The next request notices the closed connection and opens a new one.
  ASSERT_TRUE(c->send_message(bytes_of("b"), reply));
  EXPECT_EQ(text_of(reply), "b!");
}

TEST_F(PipeTest, ClientWithoutServerFailsWithinItsTime) {
  auto c = create_pipe_client(name_);
  c->Setconnect_timeout(100);
  EXPECT_FALSE(c->connect());
  EXPECT_EQ(c->error(), static_cast<uint32_t>(ENOENT));
  std::vector<uint8_t> reply;
  EXPECT_FALSE(c->send_message(std::vector<uint8_t>{}, reply));
  EXPECT_FALSE(c->send_message(bytes_of("a"), reply));
}

TEST_F(PipeTest, CrashedServerLeavesARefusingSocket) {
  // A block and a socket file without anybody accepting.
  std::string dir;
  ASSERT_EQ(pipe_new_socket_dir(dir), 0);
  const std::string path = dir + "/" + name_ + ".sock";
  ELocalListenStep step;
  int err;
  // Closing a listening socket does not remove its file. The path still leads to a socket, so
  // finding the server succeeds, but connecting is refused, as after a crash.
  const int fd = local_socket_listen(path, 1, step, err);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Stands in for the server that is gone: the fixture's own server is never started, and this
  // object publishes the path under its name.
  TPipeRendezvousServer block(name_);
  ASSERT_TRUE(block.publish_socket_path(path));
  auto c = create_pipe_client(name_);
  c->Setconnect_timeout(150);
  EXPECT_TRUE(c->find_server());
  EXPECT_FALSE(c->connect());
  EXPECT_EQ(c->error(), static_cast<uint32_t>(ECONNREFUSED));
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
}

// A server whose backlog is full is there, only busy: the client waits for
// room (up to its message time-out) instead of giving up after its short
// connect time-out.
TEST_F(PipeTest, ServerWithAFullBacklogIsWaitedFor) {
  EXPECT_GE(local_socket_max_backlog(), 128);
  const testing::TempDir dir("/tmp");  // short enough for a socket path
  const std::string path = dir / "busy.sock";
  ELocalListenStep step;
  int err = 0;
  const int listener = local_socket_listen(path, 0, step, err);
  ASSERT_GE(listener, 0) << err;
  TPipeRendezvousServer block(name_);
  ASSERT_TRUE(block.publish_socket_path(path));
  // One connection fills a backlog of 0.
  const int filler = local_socket_connect(path, 1000, err);
  ASSERT_GE(filler, 0) << err;

  auto c = create_pipe_client(name_);
  // The times are far apart on purpose: 30 ms to connect, 300 ms until the backlog is emptied, 60
  // seconds for a message. Success therefore shows that the client waited well beyond its connect
  // time.
  c->Setconnect_timeout(30);
  c->Setmessage_timeout(60000);
  std::thread acceptor([&] {
    // Long after the connect time-out, the server gets to its backlog.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Two rounds, because the filler is first in the queue and the client can get in only once
    // that one has been taken.
    for (int i = 0; i < 2; ++i) {
      const int fd = local_socket_accept(listener);
      if (fd >= 0) ::close(fd);
    }
  });
  EXPECT_TRUE(c->connect()) << c->error_text();
  ::shutdown(listener, SHUT_RDWR);  // wakes the acceptor when nothing came
  acceptor.join();
  c->disconnect();
  ::close(filler);
  ::close(listener);
}

TEST_F(PipeTest, StreamSendKeepsAMemoryStreamsPositionAndAppendsTheReply) {
  ASSERT_TRUE(server_->start());
  TMemoryStream out(std::string_view("skip:payload"));
  // Behind "skip:", so just "payload" is sent. The position must still be 5 afterwards, although
  // the bytes from there on were read.
  out.SetPosition(5);
  TMemoryStream in(std::string_view("head:"));
  // At the end of "head:", so the reply lands after it and gives "head:payload!".
  in.SetPosition(5);
  ASSERT_TRUE(client()->send_message(out, in));
  EXPECT_EQ(out.Position(), 5);
  EXPECT_EQ(in.AsBytes(), "head:payload!");
}

TEST_F(PipeTest, AsyncSendsCompleteOnTheirOwnThreads) {
  ASSERT_TRUE(server_->start());
  auto c = client();
  std::promise<std::string> by_copy, by_ref, by_array;
  // Must stay alive until its send is over, since it is passed without being copied.
  const std::string ref_message = "by-ref";
  c->send_message_async("copy", 4, [&](auto&, const std::vector<uint8_t>& r, bool ok) {
    by_copy.set_value(ok ? text_of(r) : "failed");
  }, false);
  c->send_message_async(ref_message.data(), static_cast<uint32_t>(ref_message.size()),
                        [&](auto&, const std::vector<uint8_t>& r, bool ok) {
                          by_ref.set_value(ok ? text_of(r) : "failed");
                        },
                        true);
  c->send_message_async(std::make_shared<const std::vector<uint8_t>>(bytes_of("array")),
                        [&](auto&, const std::vector<uint8_t>& r, bool ok) {
                          by_array.set_value(ok ? text_of(r) : "failed");
                        });
  // Getting the three results also waits for the three callbacks, which refer to promises on this
  // stack and must not run after the test has returned.
  EXPECT_EQ(by_copy.get_future().get(), "copy!");
  EXPECT_EQ(by_ref.get_future().get(), "by-ref!");
  EXPECT_EQ(by_array.get_future().get(), "array!");
}

TEST_F(PipeTest, PeersOfAnotherUserAreNotServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // A folder everybody may enter, so that only the credential check stands.
  const testing::TempDir dir("/tmp");  // short enough for a socket path
  ::chmod(dir.path().c_str(), 0777);
  // Set before the start, when the socket file is made in it.
  server_->Setsocket_dir(dir.path());
  ASSERT_TRUE(server_->start());
  const std::string path = server_->socket_path();
  ::chmod(path.c_str(), 0666);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // The child's exit code tells what happened: 11 if it could not connect, 12 if it was sent any
  // data, 0 if the connection was closed or reset without an answer.
  const int code = testing::run_unprivileged([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 11;
    // A complete frame, length 1 and then "x", so a server that did serve this user would have
    // something to answer.
    const uint8_t frame[5] = {1, 0, 0, 0, 'x'};
    ::send(fd, frame, sizeof frame, MSG_NOSIGNAL);
    uint8_t buf[16];
    // The server closes without a word (a reset, since our frame was left unread).
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n <= 0 ? 0 : 12;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(server_->last_error(), static_cast<uint32_t>(EACCES));
  // The folder is a local and goes before TearDown runs, so the server is let go here while its
  // socket's folder still exists.
  server_.reset();
}

// 200 clients at once, 50 messages each: every reply belongs to its request,
// and the server never serves more connections than its limit.
TEST_F(PipeTest, TwoHundredClientsAtOnce) {
  constexpr int kClients = 200;
  constexpr int kMessages = 50;
  constexpr uint8_t kLimit = 8;
  std::atomic<int> peak{0};
  std::atomic<int> handled{0};
  server_->Setmax_connections(kLimit);
  server_->SetOnMessageCallb([&](const std::shared_ptr<IPipeServer>& sender, int32_t, int32_t,
                                  std::vector<uint8_t>& io, bool&) {
    const int now = sender->nb_instances();
    int seen = peak.load();
    // Raises the peak without a lock. When another thread gets in between, the exchange fails and
    // loads the newer value into seen: with now at 6 and the peak meanwhile at 7, the loop ends
    // and 7 stays.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    ++handled;
    // Reversing gives a reply that depends on the whole request, and as each text names its client
    // and message, a reply that went to the wrong client would not match.
    std::reverse(io.begin(), io.end());
  });
  ASSERT_TRUE(server_->start());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  std::mutex start_m;
  std::condition_variable start_cv;
  bool go = false;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      {
        std::unique_lock lk(start_m);
        // Holds the threads back so that they all press on the server together. A thread that gets
        // here after the notification sees go already set and does not wait.
        start_cv.wait(lk, [&] { return go; });
      }
      auto c = create_pipe_client(name_);
      // With 8 connections for 200 clients, most have to wait for others to finish, so the times
      // are generous.
      c->Setconnect_timeout(60000);
      c->Setmessage_timeout(60000);
      for (int m = 0; m < kMessages; ++m) {
        const std::string message = "client " + std::to_string(t) + " message " + std::to_string(m);
        std::vector<uint8_t> reply;
        // A client that fails once gives up its remaining messages. The total then falls short of
        // 10000, and the check after the join reports it.
        if (!c->send_message(bytes_of(message), reply)) break;
        std::string expected(message.rbegin(), message.rend());
        if (text_of(reply) == expected) ++good;
      }
      // Frees one of the 8 connections for a client that is still waiting.
      c->disconnect();
    });
  }
  {
    std::lock_guard lk(start_m);
    go = true;
  }
  start_cv.notify_all();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), kClients * kMessages);
  EXPECT_EQ(handled.load(), kClients * kMessages);
  EXPECT_LE(peak.load(), kLimit);
  EXPECT_GE(peak.load(), 1);
  EXPECT_EQ(server_->stop(3000), TWaitResult::wrSignaled);
}

}  // namespace
}  // namespace zuv
