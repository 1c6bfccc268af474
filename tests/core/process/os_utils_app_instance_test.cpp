#include "core/process/os_utils_app_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/text/exceptions.h"
#include "core/process/ipc_pipes.h"
#include "core/process/ipc_pipes_rendezvous.h"
#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/platform/ipc_posix.h"
#include "ipc_test_support.h"
#include "support/bytes.h"
#include "support/child_test_output.h"
#include "support/file_lock.h"
#include "support/hostile_json.h"
#include "support/warning_lines.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

constexpr const char* kChildTest = "AppInstanceChild.Run";
const std::string kProbe = std::string(PELLORA_TEST_TOOLS_DIR) + "/app_instance_probe";

using testing::bytes_of;
using testing::text_of;

// The splash window's part: every later start is refused.
struct TRefusingNotif : IAppInstanceNotif {
  std::mutex m;
  std::vector<std::vector<std::string>> announcements;
  void on_new_instance(const std::shared_ptr<IAppInstanceControl>&, const std::vector<std::string>& params,
                       int32_t& exit_code) override {
    std::lock_guard g(m);
    announcements.push_back(params);
    exit_code = 1;
  }
};

// The process the tests below start: a later start of the program.
TEST(AppInstanceChild, Run) {
  const char* mode = std::getenv("PELLORA_INSTANCE_CHILD");
  if (mode == nullptr) GTEST_SKIP() << "runs only as a child of the single-instance tests";
  const std::string uid = std::getenv("PELLORA_INSTANCE_UID");
  if (const char* wait = std::getenv("PELLORA_INSTANCE_WAIT")) set_app_instance_wait_for_timeout(std::atoi(wait));
  std::string m = mode;
  if (m == "announce-over-taken-home") {
    // The account's home is a file system of this copy's own, holding a
    // rendezvous folder of another user's.
    const std::string home = home_of_uid(::geteuid());
    const std::string tree = home + "/.ZUV";
    if (home.empty() || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", home.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0 || ::mkdir(tree.c_str(), 0700) != 0 ||
        ::mkdir((tree + "/rendezvous").c_str(), 0700) != 0 ||
        ::chown((tree + "/rendezvous").c_str(), testing::kNobody, testing::kNobody) != 0)
      std::_Exit(77);
    m = "announce";
  }
  if (m == "announce") {
    create_app_instance_control(uid, 1);
    // Went on: as an admitted start (nobody answers under the name from
    // here) or as the new running instance.
    auto probe = create_pipe_client(uid);
    probe->Setconnect_timeout(30);
    std::printf("%s\n", probe->connect() ? "SERVER" : "ADMITTED");
  } else if (m == "serve") {
    // The running instance, refusing every later start, until its standard
    // input closes.
    auto control = create_app_instance_control(uid, 1);
    auto refuse = std::make_shared<TRefusingNotif>();
    control->set_notification_client(refuse);
    auto probe = create_pipe_client(uid);
    probe->Setconnect_timeout(30);
    std::printf("%s\n", probe->connect() ? "READY" : "ALONE");
    std::fflush(stdout);
    char byte = 0;
    while (::read(0, &byte, 1) > 0) {
    }
    control->stop();
  } else if (m == "serve-restart") {
    auto control = create_app_instance_control(uid, 1);
    // The first restart is marked; asking again starts nothing once the mark
    // was handed over.
    std::atomic<int> starts{0};
    set_app_restart_starter([&starts] { return uint64_t{++starts == 1 ? 1u : 0u}; });
    std::printf("%s\n", control->restart() ? "READY" : "NO-RESTART");
    std::fflush(stdout);
    // The caller of restart ends this instance soon after the hand-over,
    // once the answer is on its way.
    for (int i = 0; i < 60000 && control->restart(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    set_app_restart_starter(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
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

struct TRaisingNotif : IAppInstanceNotif {
  void on_new_instance(const std::shared_ptr<IAppInstanceControl>&, const std::vector<std::string>&,
                       int32_t&) override {
    throw std::runtime_error("no");
  }
};

class AppInstanceTest : public ::testing::Test {
protected:
  void TearDown() override {
    set_app_restart_starter(nullptr);
    test::remove_rendezvous(uid_);
  }
  void spawn(test::TChildProcess& child, const std::string& mode, const std::string& wait_ms = "") {
    std::vector<std::string> env = {"PELLORA_INSTANCE_CHILD=" + mode, "PELLORA_INSTANCE_UID=" + uid_};
    if (!wait_ms.empty()) env.push_back("PELLORA_INSTANCE_WAIT=" + wait_ms);
    test::spawn_self(child, kChildTest, env);
    ASSERT_GT(child.process.pid(), 0);
  }
  // One message to the running instance; `reply` is empty when none came.
  bool send(const std::string& message, std::string& reply, uint32_t timeout_ms = 3000) {
    auto c = create_pipe_client(uid_);
    c->Setconnect_timeout(1000);
    c->Setmessage_timeout(timeout_ms);
    std::vector<uint8_t> r;
    const bool ok = c->send_message(bytes_of(message), r);
    reply = text_of(r);
    return ok;
  }
  std::string uid_ = test::unique_server_name("{instance}");
};

constexpr const char* kAnnouncement = R"({"new_instance":true,"params":["/bin/pellora","a.mkv"]})";

TEST_F(AppInstanceTest, SecondStartIsRefusedAndEndsWithExitCodeOne) {
  auto control = create_app_instance_control(uid_, 1);
  auto splash = std::make_shared<TRefusingNotif>();
  control->set_notification_client(splash);

  std::string reply;
  ASSERT_TRUE(send(kAnnouncement, reply));
  EXPECT_EQ(reply, R"({"instance_count":0,"instance_id":0,"exit_code":1})");

  test::TChildProcess child;
  spawn(child, "announce");
  EXPECT_EQ(child.process.wait_for(120000), 1);
  {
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
  const struct {
    std::string message;
    bool answered;  // false: no reply within the time (a closed connection is answered, empty)
    std::string reply;
  } steps[] = {
      {kAnnouncement, true, R"({"instance_count":1,"instance_id":1,"exit_code":0,"allow":true})"},
      {kAnnouncement, true, R"({"instance_count":1,"instance_id":1,"exit_code":1})"},
      // An accepted instance that ended: one accepted start less, no reply.
      {R"({"new_instance":false})", false, ""},
      {kAnnouncement, true, R"({"instance_count":1,"instance_id":2,"exit_code":0,"allow":true})"},
      // Other JSON tells nothing: no reply, and the count stays (the next
      // announcement finds the instance full).
      {R"({"anything":1})", false, ""},
      {R"({"new_instance":"false"})", false, ""},
      {R"({"new_instance":0})", false, ""},
      {"[1,2]", false, ""},
      {"42", false, ""},
      {utf16_announcement, true, R"({"instance_count":1,"instance_id":2,"exit_code":1})"},
      {utf16_surrogates, true, R"({"instance_count":1,"instance_id":2,"exit_code":1})"},
      // Not JSON: closed without an answer, nothing handed back.
      {"hello there", true, ""},
      {kAnnouncement, true, R"({"instance_count":1,"instance_id":2,"exit_code":1})"},
  };
  testing::TWarningLines refused;
  for (const auto& s : steps) {
    std::string reply;
    EXPECT_EQ(send(s.message, reply, 300), s.answered) << s.message;
    EXPECT_EQ(reply, s.reply) << s.message;
  }
  const std::vector<std::string> lines = refused.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("its connection is closed"), std::string::npos) << lines[0];
  control->stop();
}

// Messages any process of the user may send: a document nested 100,000
// deep, an announcement whose parameters nest as deep (they are printed
// recursively), one larger than any announcement. Each is refused: its
// connection is closed without an answer and the refusal reported; the
// instance answers the next announcement as before. An announcement of the
// largest size is still answered.
TEST_F(AppInstanceTest, HostileMessagesAreRefusedAndTheInstanceServesOn) {
  auto control = create_app_instance_control(uid_, 1);
  auto splash = std::make_shared<TRefusingNotif>();
  control->set_notification_client(splash);
  const std::string head = R"({"new_instance":true,"params":["/bin/pellora",")";
  const std::string tail = R"("]})";
  const std::string largest = head + std::string(APP_INSTANCE_MAX_MESSAGE_SIZE - head.size() - tail.size(), 'x') + tail;
  const std::string larger = largest + " ";
  testing::TWarningLines refused;
  for (const std::string& message :
       {testing::deep_document(100000), testing::deep_announcement(100000), larger}) {
    // Closed without an answer (a message that is only left unanswered keeps
    // its sender waiting its whole time-out).
    std::string reply;
    send(message, reply, 120000);
    EXPECT_EQ(reply, "") << message.substr(0, 40);
  }
  const std::vector<std::string> lines = refused.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_NE(line.find(uid_), std::string::npos) << line;
    EXPECT_NE(line.find("its connection is closed"), std::string::npos) << line;
  }
  EXPECT_NE(lines[2].find("larger than 1048576 bytes"), std::string::npos) << lines[2];

  std::string reply;
  ASSERT_TRUE(send(kAnnouncement, reply));
  EXPECT_EQ(reply, R"({"instance_count":0,"instance_id":0,"exit_code":1})");
  ASSERT_TRUE(send(largest, reply, 120000));
  EXPECT_EQ(reply, R"({"instance_count":0,"instance_id":0,"exit_code":1})");
  std::lock_guard g(splash->m);
  ASSERT_EQ(splash->announcements.size(), 2u);
  EXPECT_EQ(splash->announcements[1].size(), 2u);
  control->stop();
}

// A start whose command line makes an announcement larger than the instance
// reads ends at once, saying why, and hands nothing over.
TEST_F(AppInstanceTest, AStartWithATooLongCommandLineEndsItself) {
  auto control = create_app_instance_control(uid_, 1);
  auto splash = std::make_shared<TRefusingNotif>();
  control->set_notification_client(splash);
  std::vector<std::string> argv = {"/proc/self/exe", std::string("--gtest_filter=") + kChildTest};
  // Arguments of 100,000 bytes each (the system takes 131,072 at most).
  for (size_t total = 0; total <= APP_INSTANCE_MAX_MESSAGE_SIZE; total += 100000) argv.push_back(std::string(100000, 'a'));
  test::TChildProcess child;
  test::spawn_program(child, argv, {"PELLORA_INSTANCE_CHILD=announce", "PELLORA_INSTANCE_UID=" + uid_});
  ASSERT_GT(child.process.pid(), 0);
  EXPECT_EQ(child.process.wait_for(120000), APP_INSTANCE_EXIT_NO_ANSWER);
  const std::string err = test::read_rest(child.stderr_fd, 5000);
  EXPECT_NE(err.find("The command line is too long"), std::string::npos) << err;
  std::lock_guard g(splash->m);
  EXPECT_TRUE(splash->announcements.empty());
  control->stop();
}

TEST_F(AppInstanceTest, NotificationClientThatRaisesRefusesAndIsForgottenWithItsOwner) {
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
  set_app_restart_starter([] { return uint64_t{4242}; });
  ASSERT_TRUE(control->restart());
  EXPECT_TRUE(control->restart());

  // This process never ends, so the new start gives up.
  test::TChildProcess child;
  spawn(child, "announce", "300");
  EXPECT_EQ(child.process.wait_for(120000), APP_INSTANCE_EXIT_WAIT_TIMEOUT & 0xFF);
  // The mark is used up: the next start gets an ordinary answer.
  std::string reply;
  ASSERT_TRUE(send(kAnnouncement, reply));
  EXPECT_EQ(reply, R"({"instance_count":0,"instance_id":0,"exit_code":1})");
  control->stop();
}

TEST_F(AppInstanceTest, RestartAnswerCarriesTheRunningPid) {
  auto control = create_app_instance_control(uid_, 1);
  set_app_restart_starter([] { return uint64_t{4242}; });
  ASSERT_TRUE(control->restart());
  std::string reply;
  ASSERT_TRUE(send(R"({"anything":1})", reply));
  EXPECT_EQ(reply, R"({"wait_for":)" + std::to_string(::getpid()) + R"(,"allow":true})");
  control->stop();
}

TEST_F(AppInstanceTest, RestartedStartGoesOnOnceTheOldInstanceEnded) {
  test::TChildProcess old_instance;
  spawn(old_instance, "serve-restart");
  std::string out;
  ASSERT_TRUE(test::read_until(old_instance.stdout_fd, "READY", 120000, out)) << testing::child_test_output(out);

  test::TChildProcess new_start;
  spawn(new_start, "announce", "60000");
  EXPECT_EQ(new_start.process.wait_for(120000), 0) << test::read_rest(new_start.stderr_fd, 5000);
  const std::string new_out = test::read_rest(new_start.stdout_fd, 5000);
  EXPECT_NE(new_out.find("ADMITTED"), std::string::npos) << new_out;
  EXPECT_EQ(old_instance.process.wait_for(120000), 0);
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
    EXPECT_EQ(child.process.wait_for(120000), APP_INSTANCE_EXIT_NO_ANSWER) << c.what;
    const std::string err = test::read_rest(child.stderr_fd, 5000);
    EXPECT_NE(err.find("The running instance of this program did not answer"), std::string::npos) << err;
    server->stop(3000);
  }
}

TEST_F(AppInstanceTest, UnreachableInstanceHoldingTheNameEndsTheNewStart) {
  // The name is held by this live process, but no socket answers.
  TPipeRendezvousServer held(uid_);
  const testing::TempDir folder;
  ASSERT_TRUE(held.publish_socket_path(folder / "nobody-listens.sock"));
  test::TChildProcess child;
  spawn(child, "announce");
  EXPECT_EQ(child.process.wait_for(120000), APP_INSTANCE_EXIT_NO_ANSWER);
  const std::string err = test::read_rest(child.stderr_fd, 5000);
  EXPECT_NE(err.find("is still held by PID " + std::to_string(::getpid())), std::string::npos) << err;
}

// A later start of the probe program for `uid` with the argument `arg`; its
// standard output and error go to the file `output`.
testing::TChild spawn_start(const std::string& uid, const std::string& arg, const std::string& output,
                            const std::vector<std::string>& env = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::string args[] = {kProbe, uid, "start", arg};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
  pid_t pid = -1;
  const std::vector<std::string> envs = testing::environment_with(env);
  std::vector<char*> envp = testing::exec_array(envs);
  if (::posix_spawn(&pid, kProbe.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return testing::TChild::adopt(pid);
}

// A file manager starts the program once per selected file: 200 starts at
// once against an instance that takes 20 ms per announcement. Every start
// gets the instance's answer, and every file is announced exactly once.
TEST_F(AppInstanceTest, BurstOfStartsIsAnsweredWhole) {
#if defined(__SANITIZE_ADDRESS__)
  // A process of the sanitizer build holds some 20 MB of its own: fewer
  // starts, each answered later, keep the instance as busy.
  constexpr int kStarts = 50;
  constexpr const char* kDelayMs = "50";
#else
  constexpr int kStarts = 200;
  constexpr const char* kDelayMs = "20";
#endif
  constexpr int kAnswer = 42;
  test::TChildProcess instance;
  test::spawn_program(instance, {kProbe, uid_, "serve", kDelayMs, std::to_string(kAnswer)});
  ASSERT_GT(instance.process.pid(), 0);
  std::string announced;
  ASSERT_TRUE(test::read_until(instance.stdout_fd, "READY\n", 60000, announced)) << announced;
  announced.clear();

  const testing::TempDir outputs;
  std::vector<testing::TChild> starts;
  for (int i = 0; i < kStarts; ++i)
    starts.push_back(spawn_start(uid_, "clip " + std::to_string(i) + ".mkv", outputs / std::to_string(i)));
  std::map<int, std::string> wrong;  // start → exit code and output
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(200);
  for (int i = 0; i < kStarts; ++i) {
    ASSERT_GT(starts[i].pid(), 0) << i;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int code = starts[i].wait_for(static_cast<int>(std::max<int64_t>(left.count(), 1)));
    if (code != kAnswer) wrong[i] = std::to_string(code) + ": " + testing::file_bytes(outputs / std::to_string(i));
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " starts did not get the answer, the first: " << wrong.begin()->first
                             << " ended with " << wrong.begin()->second;

  instance.close_stdin();
  EXPECT_EQ(instance.process.wait_for(60000), 0);
  announced = test::read_rest(instance.stdout_fd, 5000);
  std::map<std::string, int> times;
  std::istringstream lines(announced);
  for (std::string line; std::getline(lines, line);) ++times[line];
  for (int i = 0; i < kStarts; ++i) EXPECT_EQ(times["clip " + std::to_string(i) + ".mkv"], 1) << i;
  EXPECT_EQ(times.size(), static_cast<size_t>(kStarts));
}

// An instance killed outright leaves its block and a socket nobody listens
// on: the next start becomes the running instance.
TEST_F(AppInstanceTest, StartAfterAKilledInstanceBecomesTheInstance) {
  // Out of reach of the clean-up of other tests' starts, which would take
  // the killed instance's leftovers first.
  const test::TPrivateIpcFolders folders;
  test::TChildProcess killed;
  test::spawn_program(killed, {kProbe, uid_, "serve", "0", "42"}, folders.env());
  std::string out;
  ASSERT_TRUE(test::read_until(killed.stdout_fd, "READY\n", 60000, out)) << testing::child_test_output(out);
  TPipeRendezvousClient rendezvous(uid_, folders.runtime);
  ASSERT_TRUE(rendezvous.find_server());
  const std::string stale = rendezvous.socket_path();
  killed.process.stop();
  struct stat st {};
  ASSERT_EQ(::lstat(stale.c_str(), &st), 0) << "the killed instance leaves its socket behind";

  test::TChildProcess next;
  test::spawn_program(next, {kProbe, uid_, "serve", "0", "43"}, folders.env());
  out.clear();
  EXPECT_TRUE(test::read_until(next.stdout_fd, "READY\n", 60000, out)) << testing::child_test_output(out);
  const testing::TempDir outputs;
  EXPECT_EQ(spawn_start(uid_, "after.mkv", outputs / "start", folders.env()).wait_for(60000), 43)
      << testing::file_bytes(outputs / "start");
  next.close_stdin();
  EXPECT_EQ(next.process.wait_for(60000), 0);
}

// Another user makes the names earlier versions used for ours first, in the
// shared-memory folder every user shares: the start does not care, becomes
// the running instance, and leaves the other user's files alone.
TEST_F(AppInstanceTest, NamesAnotherUserMakesFirstInTheSharedMemoryFolderStopNoStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
  const std::string name = test::old_shm_name(uid_, ::geteuid());
  ASSERT_EQ(testing::run_unprivileged([&] {
              sem_t* sem = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0666, 1);
              const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
              const bool made = sem != SEM_FAILED && fd >= 0 && ::ftruncate(fd, PIPE_SHARED_MEM_SIZE) == 0;
              if (sem != SEM_FAILED) ::sem_close(sem);
              if (fd >= 0) ::close(fd);
              return made ? 0 : 1;
            }),
            0);
  test::TChildProcess child;
  spawn(child, "announce");
  EXPECT_EQ(child.process.wait_for(60000), 0) << test::read_rest(child.stderr_fd, 5000);
  const std::string out = test::read_rest(child.stdout_fd, 5000);
  EXPECT_NE(out.find("SERVER"), std::string::npos) << testing::child_test_output(out);
  struct stat st {};
  for (const std::string& file : {ipc_semaphore_file(name), ipc_shm_file(name)}) {
    ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_uid, testing::kNobody) << file;
  }
  ipc_semaphore_unlink(name);
  ipc_shm_unlink(name);
}

// Without a private runtime folder the rendezvous lies in the program's tree
// in the account's home, where only the user makes names. The name earlier
// versions used in the shared temporary folder, "<temp>/zuv-rendezvous-<uid>",
// made first by another user (uid 65534) as an open folder, a link or a
// plain file, keeps no start from finding the running instance: the second
// start is refused and says so, and the files another user made stay theirs.
// Both starts run in copies of this program whose temporary folder is a
// shared one (1777) holding that name; they meet under an instance name of
// their own, and the account's home is left as it was found.
TEST_F(AppInstanceTest, AFallbackNameAnotherUserTookFirstKeepsNoStartFromTheRunningInstance) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
  const testing::TFileLock instance(testing::program_instance_lock_path());
  const std::string rendezvous = pipe_home_rendezvous_folder();
  const testing::TFoldersMadeMeanwhile made({std::filesystem::path(rendezvous).parent_path().string(), rendezvous});
  const struct {
    const char* what;
    std::function<int(const std::string&)> make;
  } cases[] = {
      {"an open folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0777) == 0 && ::chmod(p.c_str(), 0777) == 0 ? 0 : 1; }},
      {"a link", [](const std::string& p) { return ::symlink("/", p.c_str()) == 0 ? 0 : 1; }},
      {"a plain file", [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
         if (fd >= 0) ::close(fd);
         return fd >= 0 ? 0 : 1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir temp;
    ASSERT_EQ(::chmod(temp.path().c_str(), 01777), 0);
    const std::string taken = temp / ("zuv-rendezvous-" + std::to_string(::geteuid()));
    ASSERT_EQ(testing::run_unprivileged([&] { return c.make(taken); }), 0);
    const std::vector<std::string> env = {"PELLORA_INSTANCE_UID=" + uid_, "TMPDIR=" + temp.path(), "XDG_RUNTIME_DIR="};
    std::vector<std::string> first_env = env, second_env = env;
    first_env.push_back("PELLORA_INSTANCE_CHILD=serve");
    second_env.push_back("PELLORA_INSTANCE_CHILD=announce");

    test::TChildProcess first;
    test::spawn_self(first, kChildTest, first_env);
    ASSERT_GT(first.process.pid(), 0);
    std::string out;
    ASSERT_TRUE(test::read_until(first.stdout_fd, "READY\n", 60000, out)) << testing::child_test_output(out);
    test::TChildProcess second;
    test::spawn_self(second, kChildTest, second_env);
    ASSERT_GT(second.process.pid(), 0);
    EXPECT_EQ(second.process.wait_for(60000), 1);
    const std::string err = test::read_rest(second.stderr_fd, 5000);
    EXPECT_NE(err.find("This program already runs and refused this start"), std::string::npos) << err;
    // It ended inside the control: it went on neither alone nor as the server.
    const std::string said = test::read_rest(second.stdout_fd, 5000);
    EXPECT_EQ(said.find("ADMITTED"), std::string::npos) << said;
    EXPECT_EQ(said.find("SERVER"), std::string::npos) << said;
    first.close_stdin();
    EXPECT_EQ(first.process.wait_for(60000), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(taken.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, testing::kNobody);
  }
}

// A rendezvous folder that cannot be the user's alone (here: another user's
// in the account's home, which only root can make) keeps no start from
// running: it runs as the only instance, saying so. The start runs in a copy
// of this program with a home of its own, mounted over the account's home in
// a mount namespace of its own.
TEST_F(AppInstanceTest, ARendezvousFolderThatIsNotTheUsersAloneLetsTheStartRunAlone) {
  constexpr const char* kNoNamespace = "needs root and a mount namespace of its own to lay out the account's home";
  if (::geteuid() != 0) GTEST_SKIP() << kNoNamespace;
  test::TChildProcess child;
  test::spawn_self(child, kChildTest,
                   {"PELLORA_INSTANCE_CHILD=announce-over-taken-home", "PELLORA_INSTANCE_UID=" + uid_,
                    "XDG_RUNTIME_DIR="});
  ASSERT_GT(child.process.pid(), 0);
  const int code = child.process.wait_for(60000);
  const std::string out = test::read_rest(child.stdout_fd, 5000);
  if (code == 77) GTEST_SKIP() << kNoNamespace;
  EXPECT_EQ(code, 0);
  const std::string err = test::read_rest(child.stderr_fd, 5000);
  EXPECT_NE(err.find("runs without finding or answering other starts"), std::string::npos) << err;
  EXPECT_NE(err.find(pipe_home_rendezvous_folder()), std::string::npos) << err;
  EXPECT_NE(out.find("ADMITTED"), std::string::npos) << testing::child_test_output(out);
}

// Every crashed run of an earlier version left its block and its lock in the
// shared-memory folder for good. A start removes those of the user whose
// server is gone, and keeps those of a live one.
TEST_F(AppInstanceTest, AStartRemovesTheNamesOfEndedRuns) {
  pid_t gone = 0;
  {
    testing::TChild child([] { return 0; });
    gone = child.pid();
  }
  const std::string ended = test::old_shm_name(test::unique_server_name("{ended}"), ::geteuid());
  const std::string live = test::old_shm_name(test::unique_server_name("{live}"), ::geteuid());
  for (const auto& [name, owner] : {std::pair{ended, gone}, std::pair{live, ::getpid()}}) {
    sem_t* sem = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1);
    ASSERT_NE(sem, SEM_FAILED) << name;
    ::sem_close(sem);
    const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0) << name;
    TPipeSharedMem block{};
    block.signature = PIPE_SHARED_MEM_SIGNATURE;
    block.owner_pid = owner;
    ASSERT_EQ(::write(fd, &block, sizeof block), static_cast<ssize_t>(sizeof block));
    ::close(fd);
  }
  test::TChildProcess child;
  spawn(child, "announce");
  EXPECT_EQ(child.process.wait_for(60000), 0) << test::read_rest(child.stderr_fd, 5000);
  struct stat st {};
  EXPECT_NE(::lstat(ipc_shm_file(ended).c_str(), &st), 0);
  EXPECT_NE(::lstat(ipc_semaphore_file(ended).c_str(), &st), 0);
  EXPECT_EQ(::lstat(ipc_shm_file(live).c_str(), &st), 0);
  EXPECT_EQ(::lstat(ipc_semaphore_file(live).c_str(), &st), 0);
  for (const std::string& name : {ended, live}) {
    ipc_shm_unlink(name);
    ipc_semaphore_unlink(name);
  }
}

TEST_F(AppInstanceTest, ProcessWideControlBeforeCreationIsAnAssertion) {
  test::TChildProcess child;
  spawn(child, "no-control");
  std::string out;
  EXPECT_TRUE(test::read_until(child.stdout_fd, "AppInstanceControl with a valid app_GUID must be called first",
                               120000, out))
      << testing::child_test_output(out);
  EXPECT_EQ(child.process.wait_for(120000), 0);
}

}  // namespace
}  // namespace zuv
