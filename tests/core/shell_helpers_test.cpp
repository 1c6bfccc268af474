/*
 * Tests the helpers that open files, find processes and name modules against real programs, and
 * the text form of rectangles. For opening, small shell scripts stand in for the desktop tools on
 * an otherwise empty search path and log the arguments they get; reading a log also deletes it, so
 * each check sees one run only. For processes, renamed copies of "sleep" run as children, so a
 * lookup can be tied to a known process id. The tests change the environment of the whole process,
 * and the fixture puts PATH back afterwards.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "core/os_utils_shell.h"
#include "core/path_utils.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;
using testing::write_file;

// Fake desktop programs placed alone on the search path; each records its
// arguments (NUL-separated) in <log dir>/<name>.log and exits with its code.
class FakePrograms : public ::testing::Test {
protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // Copied before the setenv below, which may invalidate the pointer from getenv. nullopt keeps
    // an unset PATH apart from an empty one, so that TearDown can restore either; it is saved
    // before the first assertion because TearDown runs even when SetUp fails.
    saved_path_ = path ? std::optional<std::string>(path) : std::nullopt;
    ASSERT_TRUE(TPath::ForceDirectories(bin_));
    ASSERT_TRUE(TPath::ForceDirectories(logs_));
    ::setenv("PATH", bin_.c_str(), 1);
    ::setenv("FAKE_LOG_DIR", logs_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_path_)
      ::setenv("PATH", saved_path_->c_str(), 1);
    else
      ::unsetenv("PATH");
    ::unsetenv("FAKE_LOG_DIR");
  }
  void fake(const std::string& name, int exit_code) {
    const std::string script = bin_ + "/" + name;
    // The script names /bin/sh by its full path and needs printf to be built into it, as PATH
    // holds nothing but the fakes. It creates the log before the loop, so a run without arguments
    // leaves an empty file and not a missing one. Writing a name again replaces its exit code.
    ASSERT_TRUE(write_file(script, "#!/bin/sh\n"
                                   ": > \"$FAKE_LOG_DIR/" + name + ".log\"\n"
                                   "for a in \"$@\"; do printf '%s\\000' \"$a\" >> \"$FAKE_LOG_DIR/" + name +
                                       ".log\"; done\n"
                                   "exit " + std::to_string(exit_code) + "\n"));
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  }
  // The arguments a fake received; nullopt when it did not run.
  std::optional<std::vector<std::string>> args_of(const std::string& name) {
    const std::string log = logs_ + "/" + name + ".log";
    if (!TPath::FileExists(log)) return std::nullopt;
    const std::string bytes = testing::file_bytes(log);
    std::vector<std::string> args;
    size_t start = 0;
    // Each argument ends with a NUL, so "a\0\0" gives "a" and an empty text; spaces, quotes and
    // line breaks inside arguments survive.
    for (size_t nul = bytes.find('\0'); nul != std::string::npos; nul = bytes.find('\0', start)) {
      args.push_back(bytes.substr(start, nul - start));
      start = nul + 1;
    }
    ::unlink(log.c_str());
    // The log is gone by now, so a later nullopt means the program did not run again.
    return args;
  }

  // Must stay the first member: bin_ and logs_ are built from it.
  TempDir tmp_;
  std::string bin_ = tmp_ / "bin";
  std::string logs_ = tmp_ / "logs";
  std::optional<std::string> saved_path_;
};

TEST_F(FakePrograms, SystemOpenHandsTheTextOverAsOneArgument) {
  fake("xdg-open", 0);
  struct Case {
    std::string text;
    std::string argument;
  };
  // Quotes, $HOME, backquotes and $(...) must arrive unexpanded, as no shell may interpret them. A
  // text starting with a dash gets "./" in front, so the opener cannot take it for an option.
  const Case cases[] = {
      {tmp_ / "a \"quoted\" $HOME `x` name;.mkv", tmp_ / "a \"quoted\" $HOME `x` name;.mkv"},
      {"https://example.org/?a=1&b=$(reboot)", "https://example.org/?a=1&b=$(reboot)"},
      {"-rf", "./-rf"},
      {"--help", "./--help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    system_open(c.text);
    // args_of does not wait, so the opener must have written its log by the time system_open
    // returns.
    EXPECT_EQ(args_of("xdg-open"), std::vector<std::string>{c.argument});
  }
  fake("xdg-open", 4);
  EXPECT_TRUE(shell_open("/nowhere"));  // the opener's failure is not reported
  EXPECT_EQ(args_of("xdg-open"), std::vector<std::string>{"/nowhere"});
}

TEST_F(FakePrograms, WorkspaceOpenAsksTheFileManagerThenFallsBackToTheFolder) {
  const std::string file = tmp_ / "my clip,1%.mkv";
  // The space, comma and percent sign become %20, %2C and %25. The comma matters for dbus-send,
  // which splits array items at commas.
  const std::string uri = "file://" + tmp_.path() + "/my%20clip%2C1%25.mkv";
  ASSERT_EQ(tmp_.path().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/-_."),
            std::string::npos)
      << "the expected address assumes a temporary folder without characters to escape";

  fake("gdbus", 0);
  EXPECT_TRUE(workspace_open(file));
  // gdbus reads its parameters as GVariant text, hence the brackets and quotes around the address
  // and '' for the empty second parameter.
  EXPECT_EQ(args_of("gdbus"), (std::vector<std::string>{"call", "--session", "--timeout=10", "--dest",
                                                        "org.freedesktop.FileManager1", "--object-path",
                                                        "/org/freedesktop/FileManager1", "--method",
                                                        "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']",
                                                        "''"}));

  // With gdbus gone from the search path, dbus-send is the next way to reach the file manager.
  ASSERT_EQ(::unlink((bin_ + "/gdbus").c_str()), 0);
  fake("dbus-send", 0);
  EXPECT_TRUE(workspace_open(file));
  EXPECT_EQ(args_of("dbus-send"),
            (std::vector<std::string>{"--session", "--print-reply", "--reply-timeout=10000",
                                      "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                      "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"}));

  // No file manager on the bus: the folder is opened instead.
  fake("dbus-send", 1);
  fake("xdg-open", 0);
  EXPECT_TRUE(workspace_open(file));
  // The bus was asked first; only its exit code 1 led to the folder.
  EXPECT_TRUE(args_of("dbus-send").has_value());
  EXPECT_EQ(args_of("xdg-open"), std::vector<std::string>{tmp_.path()});

  ASSERT_EQ(::unlink((bin_ + "/dbus-send").c_str()), 0);
  fake("xdg-open", 3);
  // Here the opener's failure is reported, unlike with shell_open, since no further way is left to
  // try.
  EXPECT_FALSE(workspace_open(file));
  EXPECT_EQ(args_of("xdg-open"), std::vector<std::string>{tmp_.path()});
}

// A copy of "sleep" under a name of its own, running for a while.
class SleepingProcess {
public:
  // The child gets the new name as its argv[0] and sleeps for 30 seconds, long enough for the
  // checks.
  SleepingProcess(const TempDir& tmp, const std::string& name)
      : path_(copy_of_sleep(tmp / name)), child_(testing::TChild::program(path_, {name, "30"})) {
    // Wait until the new program runs under its own name.
    testing::eventually([this] {
      // Between fork and exec the link still points to the test program, so a lookup by name could
      // miss the child. A pid of 0 or less means the start failed, which ends the wait at once and
      // leaves the caller to assert on pid().
      std::error_code ec;
      return pid() <= 0 || std::filesystem::read_symlink("/proc/" + std::to_string(pid()) + "/exe", ec).string() == path_;
    }, std::chrono::seconds(30));
  }
  pid_t pid() const { return child_.pid(); }
  const std::string& path() const { return path_; }
  // Ends the process and waits until it is a zombie, without reaping it.
  void kill_unreaped() {
    ::kill(pid(), SIGKILL);
    // WNOWAIT leaves the exit status in place, so the process stays a zombie and reap() can still
    // collect it.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid()), &info, WEXITED | WNOWAIT);
  }
  void reap() { child_.wait(); }

private:
  static std::string copy_of_sleep(const std::string& path) {
    // A real copy is needed: through a symbolic link, /proc/<pid>/exe would show the original
    // program.
    std::filesystem::copy_file(TPath::Resolve("sleep", std::string("/usr/bin:/bin")), path);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Declared before child_, which is started from this path in the constructor.
  std::string path_;
  testing::TChild child_;
};

// The cast is needed here and in lower(), because toupper and tolower are undefined for negative
// char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(Processes, FindByNameOrExecutable) {
  TempDir tmp;
  const std::string name = "ZvSleep" + TPath::GetRandomFileName(6);
  // Longer than the 15 characters that Linux keeps in /proc/<pid>/comm, so a match on that name
  // alone would not find it. The random endings keep other processes from matching.
  const std::string long_name = "ZvSleepWithALongName" + TPath::GetRandomFileName(6);
  SleepingProcess sleeping(tmp, name);
  SleepingProcess long_sleeping(tmp, long_name);
  ASSERT_GT(sleeping.pid(), 0);
  ASSERT_GT(long_sleeping.pid(), 0);
  const int32_t pid = sleeping.pid();

  struct Case {
    std::string name;
    bool exact;
    int32_t expected;
  };
  // An ".exe" ending is ignored, and exact decides whether case matters. With exact, a path must
  // be that of the running executable; without it, the file name is enough even under another
  // folder. An empty name gives the calling process, and -1 means not found.
  const Case cases[] = {
      {name, true, pid},
      {name + ".exe", true, pid},
      {lower(name), true, -1},
      {lower(name), false, pid},
      {sleeping.path(), true, pid},
      {tmp / ("other/" + name), true, -1},  // a path names the executable itself
      {"/elsewhere/" + upper(name), false, pid},
      {long_name, true, long_sleeping.pid()},
      {"", true, static_cast<int32_t>(::getpid())},
      {"pellora-no-such-process-" + TPath::GetRandomFileName(6), false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.exact ? " exact" : ""));
    EXPECT_EQ(find_process_by_name(c.name, c.exact), c.expected);
  }
}

TEST(Processes, AliveUntilEnded) {
  TempDir tmp;
  SleepingProcess sleeping(tmp, "ZvAlive" + TPath::GetRandomFileName(6));
  ASSERT_GT(sleeping.pid(), 0);
  const auto pid = static_cast<uint32_t>(sleeping.pid());
  EXPECT_TRUE(is_process_alive(pid));
  EXPECT_TRUE(is_process_alive(static_cast<uint32_t>(::getpid())));
  sleeping.kill_unreaped();
  EXPECT_FALSE(is_process_alive(pid));  // ended, not reaped yet
  sleeping.reap();
  EXPECT_FALSE(is_process_alive(pid));
  // These two numbers have a special meaning for kill(): 0 addresses the caller's process group,
  // and 0xFFFFFFFF becomes -1, which addresses every process it may signal.
  EXPECT_FALSE(is_process_alive(0));
  EXPECT_FALSE(is_process_alive(0xFFFFFFFFu));

  // A thread's id is not a process.
  std::atomic<long> tid{0};
  std::promise<void> done;
  // The thread stores its id and then waits on the promise, so the id stays in use during the
  // check. Without set_value() before join(), the join would never return.
  std::thread t([&, ended = done.get_future()] {
    tid = ::syscall(SYS_gettid);
    ended.wait();
  });
  while (tid == 0) std::this_thread::yield();
  // /proc/<tid> can be opened for a thread as well, so the mere presence of that folder does not
  // prove a process.
  EXPECT_FALSE(is_process_alive(static_cast<uint32_t>(tid.load())));
  done.set_value();
  t.join();
}

TEST(Modules, OwnProcessAndModulePaths) {
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  EXPECT_EQ(get_current_process_id(), static_cast<int32_t>(::getpid()));
  EXPECT_EQ(get_this_module_path(), exe);  // the library is linked into the program
  EXPECT_EQ(get_module_file_name(nullptr), exe);
  void* zlib = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(zlib, nullptr) << ::dlerror();
  // The handle has to be open while its path is asked for, so dlclose comes last.
  const std::string lib = get_module_file_name(zlib);
  EXPECT_TRUE(TPath::IsPathAbsolute(lib)) << lib;
  // The loader may report a longer version in the name than the one requested, so just the start
  // is compared.
  EXPECT_EQ(TPath::ExtractFileName(lib).substr(0, 7), "libz.so");
  EXPECT_TRUE(TPath::FileExists(lib));
  ::dlclose(zlib);
}

TEST(Rectangles, TextForms) {
  EXPECT_EQ(TRectHelper::ToString({1, 2, 300, 400}, U','), "1,2,300,400");
  EXPECT_EQ(TRectHelper::ToString({-1, 0, 5, -7}, U'\u00D7'), "-1\u00D70\u00D75\u00D7-7");
  struct Case {
    std::string text;
    bool result;
    TRect rect;
  };
  // The nines show which fields a failed parse has written.
  const TRect start{9, 9, 9, 9};
  // Fields are written one by one, so "1,x,3,4" leaves 1 and three nines, and the last case keeps
  // 1,2,3 because its fourth number exceeds 32 bits. With too few parts, as in "1,2,3", nothing is
  // written although each number is good.
  const Case cases[] = {
      {"1,2,300,400", true, {1, 2, 300, 400}},
      {" 10 , 20 , 30 , 40 ", true, {10, 20, 30, 40}},
      {"-5,+6,7,8", true, {-5, 6, 7, 8}},
      {",2,3,4", false, start},
      {"1,2,3", false, start},
      {"1,x,3,4", false, {1, 9, 9, 9}},  // stops at the first bad number
      {"1,2,3,99999999999", false, {1, 2, 3, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TRect r = start;
    EXPECT_EQ(TRectHelper::FromString(r, c.text, U','), c.result);
    EXPECT_EQ(r, c.rect);
  }
}

}  // namespace
}  // namespace zuv
