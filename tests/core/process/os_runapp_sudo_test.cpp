/*
 * Checks how a run started through sudo builds its command line, answers the password prompt and
 * reports its outcome. The dialogue tests do this at a distance: sudo_run starts a probe program
 * in a child process whose search path leads to a fake sudo, then gathers the probe's name=value
 * output and the log the fake sudo leaves beside itself. Comparing the two shows both what the run
 * reported and what sudo really received. The remaining tests call the library in this process,
 * either for the argument wrapper alone or for a run without sudo, where a recording sink collects
 * the events.
 */
#include "core/process/os_runapp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "core/platform/process_launch.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

// Folder of the helper programs, set at build time: fake_sudo, sysexec_probe and fake_child are
// all taken from here.
const std::string kTools = PELLORA_TEST_TOOLS_DIR;

struct TSudoOutcome {
  std::map<std::string, std::string> values;  // the probe's "name=value" lines
  std::vector<std::string> log;                // what the fake sudo saw
};

// Runs the probe's sudo run in a process whose search path is `path`, with
// "<bin>" standing for the folder that holds the fake sudo, and whose current
// folder (holding a fake sudo too) is that folder's parent. The probe hands
// FAKE_SUDO_MODE (unless `mode` is empty) to the run as its one environment
// entry. The log holds what either fake sudo saw.
TSudoOutcome sudo_run(const std::string& mode, const std::vector<std::string>& probe_args,
                      const std::string& path = "<bin>:/usr/bin:/bin") {
  TempDir dir;
  // copy_file does not create missing folders, so bin has to exist first.
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::copy_file(kTools + "/fake_sudo", dir / "bin/sudo");
  std::filesystem::copy_file(kTools + "/fake_sudo", dir / "sudo");
  std::string search_path = path;
  // The 5 is the length of "<bin>". A path without that mark is used as it stands, which lets a
  // test leave the fake sudo's folder out.
  if (const size_t at = search_path.find("<bin>"); at != std::string::npos) search_path.replace(at, 5, dir / "bin");
  const std::string probe = kTools + "/sysexec_probe";
  std::vector<std::string> argv{probe, "sudo"};
  argv.insert(argv.end(), probe_args.begin(), probe_args.end());
  std::vector<std::string> env{"PATH=" + search_path};
  if (!mode.empty()) env.push_back("FAKE_SUDO_MODE=" + mode);
  const auto run = testing::run_program(argv, testing::environment_with(env), dir.path());
  // An EXPECT, because gtest's ASSERT macros need a function returning void. After a failed probe
  // the caller still gets whatever output there was.
  EXPECT_EQ(run.code, 0);
  TSudoOutcome outcome;
  // Line breaks inside a value arrive as a backslash and an n, so the tests expect "ran prog\\n"
  // and not a real line break.
  outcome.values = testing::name_values(run.out);
  // A log that does not exist reads as no lines, so an empty result means that neither copy wrote
  // anything. Lines from the bin copy come first.
  for (const std::string& log : {dir / "bin/fake_sudo.log", dir / "fake_sudo.log"}) {
    std::ifstream seen(log);
    for (std::string line; std::getline(seen, line);) outcome.log.push_back(line);
  }
  // The temporary folder's name varies, so the program path becomes a fixed word:
  // "arg=/tmp/x/bin/sudo" turns into "arg=<sudo>". The copy in the parent folder does not end in
  // /bin/sudo, so the mark also tells which copy was started.
  for (auto& line : outcome.log)
    if (line.starts_with("arg=") && line.find("/bin/sudo") != std::string::npos) line = "arg=<sudo>";
  return outcome;
}

// Waits until the run's stop notice has been made.
void wait_app_stop(IRunApp& app) {
  // The call needs these to write to; the tests want just the waiting.
  int64_t id = 0, tag = 0;
  ERunAppTerminationReason reason{};
  uint32_t code = 0;
  app.WaitAppStop(id, tag, reason, code);
}

// Accepts the form of a random (version 4) GUID in upper case: the third group starts with 4 and
// the fourth with 8, 9, A or B.
bool is_braced_guid(const std::string& text) {
  static const std::regex guid("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$");
  return std::regex_match(text, guid);
}

TEST(SudoRun, ArgumentListIsExactAndThePasswordGoesToStandardInput) {
  // The probe's arguments are user, password, kind of password source, then the command. A "-" as
  // user leaves out "-u", as the later tests show.
  const auto o = sudo_run("once", {"bob", "s3cret", "none", "prog", "a b"});
  ASSERT_EQ(o.values.at("setsudo"), "ok");
  const std::string prompt = o.values.at("prompt");
  EXPECT_TRUE(is_braced_guid(prompt)) << prompt;
  // The exact list proves that the password is in no argument and that "a b" stays one argument.
  // With -k sudo ignores cached credentials, -S makes it read the password from standard input,
  // and -p sets the text by which the prompt is recognised.
  EXPECT_THAT(o.log, ElementsAre("arg=<sudo>", "arg=-u", "arg=bob", "arg=-k", "arg=-S", "arg=-p", "arg=" + prompt,
                                 "arg=--", "arg=prog", "arg=a b", "env=FAKE_SUDO_MODE", "password=s3cret"));
  EXPECT_EQ(o.values.at("result"), "1");
  EXPECT_EQ(o.values.at("step"), std::to_string(static_cast<int>(esudo_step::ss_sudo_success)));
  EXPECT_EQ(o.values.at("try"), "1");
  // The prompt is not output of the run: neither recorded nor handed to a sink.
  EXPECT_EQ(o.values.at("stdout"), "ran prog\\n");
  EXPECT_EQ(o.values.at("stderr"), "");
  EXPECT_EQ(o.values.at("sink"), "ran prog\\n");
  EXPECT_EQ(o.values.at("password_left"), "");
}

TEST(SudoRun, SudoGetsTheEnvironmentOfTheRun) {
  struct Case {
    std::string mode;
    std::vector<std::string> seen;  // the names sudo found in its environment
  } const cases[] = {
      {"once", {"env=FAKE_SUDO_MODE"}},
      {"", {}},  // no entries: an empty environment, not this process's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto o = sudo_run(c.mode, {"-", "pw", "none", "prog"});
    // Since sudo's list must match exactly, a PATH inherited from the probe would show up here as
    // an extra entry.
    std::vector<std::string> seen;
    for (const auto& line : o.log)
      if (line.starts_with("env=")) seen.push_back(line);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(o.values.at("stdout"), "ran prog\\n");
  }
}

TEST(SudoRun, SecondPromptWithoutPasswordSourceEndsTheRunWithSigquit) {
  const auto o = sudo_run("twice", {"-", "pw", "none", "prog"});
  EXPECT_THAT(o.log, ElementsAre("arg=<sudo>", "arg=-k", "arg=-S", "arg=-p", "arg=" + o.values.at("prompt"),
                                 "arg=--", "arg=prog", "env=FAKE_SUDO_MODE", "password=pw"));
  EXPECT_EQ(o.values.at("step"), std::to_string(static_cast<int>(esudo_step::ss_sudo_failed)));
  EXPECT_EQ(o.values.at("try"), "2");
  // The usual code for an end by signal: SIGQUIT is 3, so 131 is expected.
  EXPECT_EQ(o.values.at("exit"), std::to_string(128 + SIGQUIT));
  EXPECT_EQ(o.values.at("result"), "0");
  EXPECT_THAT(o.values.at("stdout"), Not(HasSubstr("ran")));
}

TEST(SudoRun, PasswordSourceIsAskedAtEveryPrompt) {
  const auto o = sudo_run("twice", {"-", "-", "answer", "prog"});
  EXPECT_EQ(o.values.at("registered"), "1");
  // The source is given the number of the try, and its answers cb1 and cb2 reach sudo in turn.
  EXPECT_EQ(o.values.at("asked"), "1,2,");
  EXPECT_THAT(o.log, ::testing::IsSupersetOf({"password=cb1", "password=cb2"}));
  EXPECT_EQ(o.values.at("step"), std::to_string(static_cast<int>(esudo_step::ss_sudo_success)));
  EXPECT_EQ(o.values.at("result"), "1");
  EXPECT_EQ(o.values.at("stdout"), "ran prog\\n");
}

TEST(SudoRun, PromptSplitOverTwoReadsIsRecognised) {
  const auto o = sudo_run("split", {"-", "pw", "none", "prog"});
  EXPECT_EQ(o.log.back(), "password=pw");
  EXPECT_EQ(o.values.at("step"), std::to_string(static_cast<int>(esudo_step::ss_sudo_success)));
  EXPECT_EQ(o.values.at("stdout"), "ran prog\\n");
  EXPECT_EQ(o.values.at("stderr"), "");
  EXPECT_EQ(o.values.at("sink"), "ran prog\\n");
}

TEST(SudoRun, FailuresOfTheDialogue) {
  const auto raised = sudo_run("once", {"-", "pw", "raise", "prog"});
  EXPECT_EQ(raised.values.at("step"), std::to_string(static_cast<int>(esudo_step::ss_sudo_failed)));
  // The largest 32-bit int stands in place of the real try count when the source fails.
  EXPECT_EQ(raised.values.at("try"), "2147483647");
  EXPECT_EQ(raised.values.at("exit"), std::to_string(128 + SIGQUIT));
  // The stored "pw" is not sent as a substitute.
  EXPECT_THAT(raised.log, Not(::testing::Contains(HasSubstr("password="))));

  const auto refused = sudo_run("refuse", {"-", "pw", "none", "prog"});
  EXPECT_EQ(refused.values.at("step"), std::to_string(static_cast<int>(esudo_step::ss_sudo_failed)));
  // Sudo gave up without prompting, so no try is counted, and the exit code and message are its
  // own.
  EXPECT_EQ(refused.values.at("try"), "0");
  EXPECT_EQ(refused.values.at("exit"), "1");
  EXPECT_EQ(refused.values.at("stderr"), "sudo: a password is required\\n");
}

// An empty entry and "." both mean the current folder, and "bin" resolves below it, so both fake
// copies could be reached by a lookup that accepted relative entries.
TEST(SudoRun, SudoOnlyFromAbsoluteSearchPathFolders) {
  // A sudo in the current folder and in a relative search-path entry.
  const auto o = sudo_run("once", {"-", "pw", "none", "prog"}, ":.:bin:/nonexistent");
  EXPECT_EQ(o.values.at("setsudo"), "sudo not available sudo=0");
  EXPECT_TRUE(o.log.empty());
}

TEST(SudoRun, ArgumentWrapper) {
  struct Case {
    std::vector<std::string> args;
    std::string user;
    std::vector<std::string> expected;
  } const cases[] = {
      {{"prog", "x"}, "", {"/s", "-k", "-S", "-p", "P", "--", "prog", "x"}},
      // An argument "sudo" of the command stays where it is.
      {{"svctool", "restart", "sudo"}, "", {"/s", "-k", "-S", "-p", "P", "--", "svctool", "restart", "sudo"}},
      {{"env", "sudo", "prog", "sudo"}, "u", {"/s", "-u", "u", "-k", "-S", "-p", "P", "--", "env", "sudo", "prog", "sudo"}},
      // A command that looks like an option of sudo is still the command.
      {{"-u", "x"}, "", {"/s", "-k", "-S", "-p", "P", "--", "-u", "x"}},
      {{"sudo", "prog"}, "", {"/s", "-k", "-S", "-p", "P", "--", "prog"}},
      {{"sudo"}, "", {"/s", "-k", "-S", "-p", "P"}},
      {{}, "root", {"/s", "-u", "root", "-k", "-S", "-p", "P"}},
  };
  // A leading "sudo" is dropped, so {"sudo", "prog"} wraps just prog. The "--" ends sudo's own
  // options, which keeps a command such as "-u" from being read as one; with no command left it is
  // omitted.
  for (const Case& c : cases) EXPECT_EQ(sudo_argv(c.args, "/s", c.user, "P"), c.expected);
}

// Records what a sink is given.
class TSink : public IAppStdHandleSink, public IAppStartStopSink {
public:
  void app_starting(const std::shared_ptr<IRunApp>& app) override { note("starting", app); }
  void app_started(const std::shared_ptr<IRunApp>& app) override { note("started", app); }
  void app_stopped(const std::shared_ptr<IRunApp>& app) override { note("stopped", app); }
  void stdout_lines(const std::shared_ptr<IRunApp>& app, const TLineViews& lines) override {
    // The view is copied into a string, so the record does not depend on the caller's buffer.
    for (auto l : lines) note("out:" + std::string(l), app);
  }
  void stderr_lines(const std::shared_ptr<IRunApp>& app, const TLineViews& lines) override {
    for (auto l : lines) note("err:" + std::string(l), app);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(lock_);
    return events_;
  }
  // Used for comparison and not dereferenced. Set it before the run starts, or events are marked
  // as coming from another run.
  IRunApp* expected = nullptr;

private:
  void note(const std::string& what, const std::shared_ptr<IRunApp>& app) {
    std::lock_guard lock(lock_);
    events_.push_back(app.get() == expected ? what : what + " (other run)");
  }
  // Guards events_, so that notices from the run's threads and reads by the test do not collide;
  // events() hands out a copy for the same reason.
  std::mutex lock_;
  std::vector<std::string> events_;
};

TEST(SudoRun, WithoutSudoItIsAPlainRun) {
  // "tw" and "o\n" are written 50 apart and must be joined into the one line "two\n", while "tail"
  // has no line break and must still be delivered at the end.
  auto run = create_run_app({kTools + "/fake_child", "out:one\\ntw", "err:e\\n", "sleep:50", "out:o\\n",
                             "out:tail"},
                            "", "");
  EXPECT_FALSE(run->Getsudo());
  auto sink = std::make_shared<TSink>();
  sink->expected = run.get();
  // TSink implements two sink interfaces, and the result matches that number.
  EXPECT_EQ(run->register_sink(sink), 2);
  run->Setline_split(true);
  run->Setstderr_to_stdout(false);
  EXPECT_TRUE(run->run(false));
  EXPECT_EQ(run->getstate(), ERunAppState::runapp_terminated);
  EXPECT_EQ(run->Getsudo_step(), esudo_step::ss_none);
  EXPECT_EQ(run->getstdout_rec(), (std::vector<std::string>{"one\n", "two\n", "tail"}));
  EXPECT_EQ(run->getstderr_rec(), (std::vector<std::string>{"e\n"}));
  // The program and its five actions, with no sudo arguments added.
  EXPECT_EQ(run->Getargs().size(), 6u);
  // A synchronous run returns at the finished event; the stop notice follows
  // it, and the app-stop event follows the notice.
  wait_app_stop(*run);
  const auto events = sink->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "starting");
  EXPECT_EQ(events.back(), "stopped");
  // Order is left open, since standard output and standard error are separate streams.
  EXPECT_THAT(events, ::testing::IsSupersetOf({"out:one\n", "out:two\n", "out:tail", "err:e\n"}));

  // Run again after a reset, with the sink registered anew.
  EXPECT_TRUE(run->reset(false));
  EXPECT_TRUE(run->getstdout_rec().empty());
  EXPECT_TRUE(run->run(false));
  // Three lines again, not six: the reset emptied the earlier record.
  EXPECT_EQ(run->getstdout_rec().size(), 3u);
  wait_app_stop(*run);
  EXPECT_EQ(sink->events().size(), events.size());  // the sink was cleared at the first end
}

TEST(SudoRun, NoSudoHereMeansNotAvailable) {
  // With a real sudo on the search path the failure expected below would not occur.
  if (!platform::find_program("sudo").empty()) GTEST_SKIP() << "sudo is installed on this machine";
  auto run = create_run_app({"true"}, "", "");
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the message, then rethrows so that EXPECT_THROW can still check
          // the type.
          run->Setsudo(true);
        } catch (const ESudoNotAvailable& e) {
          EXPECT_STREQ(e.what(), "sudo not available");
          throw;
        }
      },
      ESudoNotAvailable);
  // A refused request leaves the run as a plain one.
  EXPECT_FALSE(run->Getsudo());
}

}  // namespace
}  // namespace zuv
