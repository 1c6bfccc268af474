/*
 * Exercises the single-instance handshake within this process and between real processes.
 * AppInstanceTest usually plays the running instance and starts this same test binary again
 * through spawn, passing the child's role in environment variables; AppInstanceChild.Run acts that
 * role and reports through its output and exit code. Both sides meet under uid_, and TearDown
 * removes that name. A control keeps count of the starts it accepted, so the messages within one
 * test depend on their order.
 */
#include "core/os_utils_app_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/exceptions.h"
#include "core/ipc_pipes.h"
#include "core/ipc_pipes_rendezvous.h"
#include "ipc_test_support.h"
#include "support/bytes.h"
#include "support/eventually.h"

namespace zuv {
namespace {

// Must match the suite and test name below, since it becomes the child's --gtest_filter; a
// mismatch would leave the child with nothing to run.
constexpr const char* kChildTest = "AppInstanceChild.Run";

using testing::bytes_of;
using testing::text_of;

// The process the tests below start: a later start of the program.
TEST(AppInstanceChild, Run) {
  const char* mode = std::getenv("PELLORA_INSTANCE_CHILD");
  if (mode == nullptr) GTEST_SKIP() << "runs only as a child of the single-instance tests";
  // Whoever sets the mode must set the uid as well, because a std::string cannot be built from a
  // null pointer. spawn sets both.
  const std::string uid = std::getenv("PELLORA_INSTANCE_UID");
  if (const char* wait = std::getenv("PELLORA_INSTANCE_WAIT")) set_app_instance_wait_for_timeout(std::atoi(wait));
  const std::string m = mode;
  if (m == "announce") {
    // A refused start ends inside this call, with the exit code it was given. The lines after it
    // run only for a start that may go on.
    create_app_instance_control(uid, 1);
    // Went on: as an admitted start (nobody answers under the name from
    // here) or as the new running instance.
    auto probe = create_pipe_client(uid);
    probe->Setconnect_timeout(30);
    // Nobody else serves the name at this point, so a successful connection means that this
    // process itself became the server.
    std::printf("%s\n", probe->connect() ? "SERVER" : "ADMITTED");
  } else if (m == "serve-restart") {
    auto control = create_app_instance_control(uid, 1);
    std::atomic<int> starts{0};
    // A non-zero result stands for a started child and 0 for none. The first call claims a child,
    // and later ones fail, which is what finally turns restart() false in the wait below.
    set_app_restart_starter([&starts] { return ++starts == 1 ? uint64_t{1} : uint64_t{0}; });
    std::printf("%s\n", control->restart() ? "READY" : "NO-RESTART");
    // Output to a pipe is buffered, and the parent waits for READY while this process stays alive.
    std::fflush(stdout);
    // The caller of restart ends this instance after the hand-over, however
    // slowly the new start comes up: once the new start has been told to
    // wait, restart() asks for a new child again (and gets none here).
    testing::eventually([&] { return !control->restart(); }, std::chrono::seconds(60));
    // The starter refers to the local counter, so it is taken out before that counter goes away.
    set_app_restart_starter(nullptr);
  } else if (m == "no-control") {
    try {
      app_instance_control();
      std::printf("NO-ASSERTION\n");
    } catch (const EAssertionFailed& e) {
      std::printf("%s\n", e.what());
    }
  }
  std::fflush(stdout);
}

// The splash window's part: every later start is refused.
struct TRefusingNotif : IAppInstanceNotif {
  // Guards announcements, which are filled when a message arrives and read by the test's own
  // thread.
  std::mutex m;
  std::vector<std::vector<std::string>> announcements;
  void on_new_instance(const std::shared_ptr<IAppInstanceControl>&, const std::vector<std::string>& params,
                       int32_t& exit_code) override {
    std::lock_guard g(m);
    announcements.push_back(params);
    // A non-zero code refuses the start; it travels in the reply and becomes the exit code of the
    // new process.
    exit_code = 1;
  }
};

struct TRaisingNotif : IAppInstanceNotif {
  void on_new_instance(const std::shared_ptr<IAppInstanceControl>&, const std::vector<std::string>&,
                       int32_t&) override {
    // exit_code is left untouched, so the refusal the test expects has to come from how the
    // control treats the exception.
    throw std::runtime_error("no");
  }
};

class AppInstanceTest : public ::testing::Test {
protected:
  void TearDown() override {
    // The starter is process-wide and would otherwise carry over into the next test. TearDown also
    // runs after a failed assertion.
    set_app_restart_starter(nullptr);
    test::remove_rendezvous(uid_);
  }
  void spawn(test::TChildProcess& child, const std::string& mode, const std::string& wait_ms = "") {
    std::vector<std::string> env = {"PELLORA_INSTANCE_CHILD=" + mode, "PELLORA_INSTANCE_UID=" + uid_};
    // Without a value the variable is not added, and the child keeps its default waiting time.
    if (!wait_ms.empty()) env.push_back("PELLORA_INSTANCE_WAIT=" + wait_ms);
    test::spawn_self(child, kChildTest, env);
    // A fatal failure here leaves only spawn, not the test that called it.
    ASSERT_GT(child.process.pid(), 0);
  }
  // One message to the running instance; `reply` is empty when none came.
  bool send(const std::string& message, std::string& reply, uint32_t timeout_ms = 3000) {
    // Each message uses a new client, as separate starts would.
    auto c = create_pipe_client(uid_);
    c->Setconnect_timeout(1000);
    c->Setmessage_timeout(timeout_ms);
    std::vector<uint8_t> r;
    const bool ok = c->send_message(bytes_of(message), r);
    // Converted even after a failure, so an old reply in the caller's string is never mistaken for
    // a new one.
    reply = text_of(r);
    return ok;
  }
  std::string uid_ = test::unique_server_name("{instance}");
};

// How a start announces itself: the flag, and its command line as params.
constexpr const char* kAnnouncement = R"({"new_instance":true,"params":["/bin/pellora","a.mkv"]})";

TEST_F(AppInstanceTest, SecondStartIsRefusedAndEndsWithExitCodeOne) {
  auto control = create_app_instance_control(uid_, 1);
  // The control does not keep its client alive, so the test has to hold this pointer for as long
  // as refusals are expected.
  auto splash = std::make_shared<TRefusingNotif>();
  control->set_notification_client(splash);

  std::string reply;
  ASSERT_TRUE(send(kAnnouncement, reply));
  // The client's refusal comes before counting: nothing was accepted, so count and id stay 0
  // although one start would be allowed.
  EXPECT_EQ(reply, R"({"instance_count":0,"instance_id":0,"exit_code":1})");

  test::TChildProcess child;
  spawn(child, "announce");
  // The child got the same answer and ended with its exit_code, 1.
  EXPECT_EQ(child.process.wait_for(30000), 1);
  {
    // The extra block releases the lock before the next message, whose handler needs the same
    // mutex.
    std::lock_guard g(splash->m);
    ASSERT_EQ(splash->announcements.size(), 2u);
    EXPECT_EQ(splash->announcements[0], (std::vector<std::string>{"/bin/pellora", "a.mkv"}));
    EXPECT_EQ(splash->announcements[1],
              (std::vector<std::string>{"/proc/self/exe", std::string("--gtest_filter=") + kChildTest}));
  }
  // Refusals leave count and id alone.
  ASSERT_TRUE(send(kAnnouncement, reply));
  EXPECT_EQ(reply, R"({"instance_count":0,"instance_id":0,"exit_code":1})");
  control->stop();
}

TEST_F(AppInstanceTest, AnswersFollowTheCountRule) {
  auto control = create_app_instance_control(uid_, 1);
  // Writes the byte order mark FF FE and then each unit with its low byte first, as UTF-16LE
  // requires.
  const auto utf16le = [](std::u16string_view text) {
    std::string s = "\xFF\xFE";
    for (char16_t c : text) {
      s += static_cast<char>(c & 0xFF);
      s += static_cast<char>(c >> 8);
    }
    return s;
  };
  const std::string utf16_announcement = utf16le(u"{\"new_instance\":true}");
  // A surrogate pair and an unpaired surrogate (a broken file name): still an
  // announcement, not bytes to echo.
  const std::string utf16_surrogates = utf16le(u"{\"new_instance\":true,\"params\":[\"\U0001F3AC\xD800.mkv\"]}");
  // With a limit of 1 the first start gets count 1 and id 1, and the second is refused. The false
  // announcement lowers the count to 0, so the next start is accepted with count 1 again but id 2:
  // ids are not reused. Later refusals leave both numbers as they are.
  const struct {
    std::string message;
    bool answered;
    std::string reply;
  } steps[] = {
      {kAnnouncement, true, R"({"instance_count":1,"instance_id":1,"exit_code":0,"allow":true})"},
      {kAnnouncement, true, R"({"instance_count":1,"instance_id":1,"exit_code":1})"},
      // Valid JSON but no announcement: one accepted start less, no reply.
      {R"({"new_instance":false})", false, ""},
      {kAnnouncement, true, R"({"instance_count":1,"instance_id":2,"exit_code":0,"allow":true})"},
      {utf16_announcement, true, R"({"instance_count":1,"instance_id":2,"exit_code":1})"},
      {utf16_surrogates, true, R"({"instance_count":1,"instance_id":2,"exit_code":1})"},
      // Not JSON: the bytes come back.
      {"hello there", true, "hello there"},
  };
  for (const auto& s : steps) {
    std::string reply;
    // The step without a reply waits out its whole message timeout, so 300 ms keeps it short.
    EXPECT_EQ(send(s.message, reply, 300), s.answered) << s.message;
    EXPECT_EQ(reply, s.reply) << s.message;
  }
  control->stop();
}

TEST_F(AppInstanceTest, NotificationClientThatRaisesRefusesAndIsForgottenWithItsOwner) {
  // With a limit of 5 the count rule would accept this start, so the refusal can only come from
  // the exception.
  auto control = create_app_instance_control(uid_, 5);
  auto raising = std::make_shared<TRaisingNotif>();
  control->set_notification_client(raising);
  std::string reply;
  ASSERT_TRUE(send(kAnnouncement, reply));
  EXPECT_EQ(reply, R"({"instance_count":0,"instance_id":0,"exit_code":1})");
  // Its owner let it go: the count rule alone decides.
  raising.reset();
  ASSERT_TRUE(send(kAnnouncement, reply));
  EXPECT_EQ(reply, R"({"instance_count":1,"instance_id":1,"exit_code":0,"allow":true})");
  control->stop();
}

TEST_F(AppInstanceTest, RestartAnswersWaitForOnceAndTheNewStartTimesOut) {
  auto control = create_app_instance_control(uid_, 1);
  auto splash = std::make_shared<TRefusingNotif>();
  control->set_notification_client(splash);
  // Claims a child without starting one.
  set_app_restart_starter([] { return uint64_t{4242}; });
  ASSERT_TRUE(control->restart());
  // While the first restart is still waiting for its new start, asking again also succeeds.
  EXPECT_TRUE(control->restart());

  // This process never ends, so the new start gives up.
  test::TChildProcess child;
  spawn(child, "announce", "300");
  // An exit status carries only the low 8 bits, so the constant is cut to those before the
  // comparison.
  EXPECT_EQ(child.process.wait_for(30000), APP_INSTANCE_EXIT_WAIT_TIMEOUT & 0xFF);
  // The mark is used up: the next start gets an ordinary answer.
  std::string reply;
  ASSERT_TRUE(send(kAnnouncement, reply));
  // This is the splash client's refusal again, and the count of 0 shows that the start told to
  // wait was not counted.
  EXPECT_EQ(reply, R"({"instance_count":0,"instance_id":0,"exit_code":1})");
  control->stop();
}

TEST_F(AppInstanceTest, RestartAnswerCarriesTheRunningPid) {
  auto control = create_app_instance_control(uid_, 1);
  set_app_restart_starter([] { return uint64_t{4242}; });
  ASSERT_TRUE(control->restart());
  std::string reply;
  // While a restart is pending, JSON that is no announcement gets the waiting answer too.
  ASSERT_TRUE(send(R"({"anything":1})", reply));
  // The id is that of this process, which has to end first, not the 4242 from the starter.
  EXPECT_EQ(reply, R"({"wait_for":)" + std::to_string(::getpid()) + R"(,"allow":true})");
  control->stop();
}

TEST_F(AppInstanceTest, RestartedStartGoesOnOnceTheOldInstanceEnded) {
  test::TChildProcess old_instance;
  spawn(old_instance, "serve-restart");
  std::string out;
  // The new start may only be launched once the restart is pending; earlier it would find no
  // server, or one that gives an ordinary answer.
  ASSERT_TRUE(test::read_until(old_instance.stdout_fd, "READY", 30000, out)) << out;

  test::TChildProcess new_start;
  // Up to 20 seconds to wait, since the old instance ends only after it has noticed the hand-over.
  spawn(new_start, "announce", "20000");
  EXPECT_EQ(new_start.process.wait_for(30000), 0);
  const std::string new_out = test::read_rest(new_start.stdout_fd, 5000);
  // Exit code 0 alone would also fit a start that became the server.
  EXPECT_NE(new_out.find("ADMITTED"), std::string::npos) << new_out;
  EXPECT_EQ(old_instance.process.wait_for(30000), 0);
}

TEST_F(AppInstanceTest, InstanceWithoutAProperAnswerEndsTheNewStart) {
  const struct {
    const char* what;
    TPipeMessageCallb handler;
  } cases[] = {
      {"nonsense", [](auto&, int32_t, int32_t, std::vector<uint8_t>& io, bool&) { io = bytes_of("garbage"); }},
      {"hang-up",
       [](auto&, int32_t, int32_t, std::vector<uint8_t>& io, bool& stop) {
         io.clear();
         stop = true;
       }},
  };
  for (const auto& c : cases) {
    auto server = create_pipe_server(uid_);
    server->SetOnMessageCallb(c.handler);
    ASSERT_TRUE(server->start());
    test::TChildProcess child;
    spawn(child, "announce");
    EXPECT_EQ(child.process.wait_for(30000), APP_INSTANCE_EXIT_NO_ANSWER) << c.what;
    const std::string err = test::read_rest(child.stderr_fd, 5000);
    EXPECT_NE(err.find("The running instance of this program did not answer"), std::string::npos) << err;
    // The next round serves the same name, so this server has to be gone first.
    server->stop(3000);
  }
}

TEST_F(AppInstanceTest, UnreachableInstanceHoldingTheNameEndsTheNewStart) {
  // The name is held by this live process, but no socket answers.
  TPipeRendezvousServer held(uid_);
  // Connecting fails, yet the owner of the name is alive, so the new start may not take the name
  // over and must give up.
  ASSERT_TRUE(held.publish_socket_path(pipe_default_socket_dir() + "/nobody-listens.sock"));
  test::TChildProcess child;
  spawn(child, "announce");
  EXPECT_EQ(child.process.wait_for(30000), APP_INSTANCE_EXIT_NO_ANSWER);
  const std::string err = test::read_rest(child.stderr_fd, 5000);
  EXPECT_NE(err.find("Shared memory is still held by PID " + std::to_string(::getpid())), std::string::npos)
      << err;
}

TEST_F(AppInstanceTest, ProcessWideControlBeforeCreationIsAnAssertion) {
  // Run in a child because earlier tests in this process may already have created a control.
  test::TChildProcess child;
  spawn(child, "no-control");
  std::string out;
  EXPECT_TRUE(test::read_until(child.stdout_fd, "AppInstanceControl with a valid app_GUID must be called first",
                               30000, out))
      << out;
  EXPECT_EQ(child.process.wait_for(30000), 0);
}

}  // namespace
}  // namespace zuv
