#include "core/process/os_runapp.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files/os_utils.h"
#include "core/platform/process_launch.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/listed_fds.h"
#include "support/thread_sanitizer.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

extern char** environ;

namespace zuv {
namespace {

using ::testing::_;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using Lines = std::vector<std::string>;
using zuv::testing::eventually;

const std::string kFakeChild = std::string(PELLORA_TEST_TOOLS_DIR) + "/fake_child";

std::shared_ptr<IRunApp> fake(std::vector<std::string> steps) {
  steps.insert(steps.begin(), kFakeChild);
  return create_run_app(steps, "fake_child", "");
}

// Records every notice and line delivery of one run.
class TRecorder : public IAppStartStopSink, public IAppStdHandleSink {
public:
  void app_starting(const std::shared_ptr<IRunApp>& app) override {
    add("starting:" + state_name(app->getstate()));
  }
  void app_started(const std::shared_ptr<IRunApp>& app) override {
    add("started:" + state_name(app->getstate()));
  }
  void app_stopped(const std::shared_ptr<IRunApp>& app) override {
    add(std::string("stopped:") + (app->getis_finished() ? "finished" : "not finished"));
  }
  void stdout_lines(const std::shared_ptr<IRunApp>&, const TLineViews& lines) override { got(lines, out_); }
  void stderr_lines(const std::shared_ptr<IRunApp>&, const TLineViews& lines) override { got(lines, err_); }

  Lines notices() {
    std::lock_guard l(mu_);
    return notices_;
  }
  Lines out() {
    std::lock_guard l(mu_);
    return out_;
  }
  Lines err() {
    std::lock_guard l(mu_);
    return err_;
  }
  size_t deliveries() {
    std::lock_guard l(mu_);
    return deliveries_;
  }

  static std::string state_name(ERunAppState s) {
    switch (s) {
      case ERunAppState::runapp_ready: return "ready";
      case ERunAppState::runapp_error: return "error";
      case ERunAppState::runapp_initrun: return "initrun";
      case ERunAppState::runapp_running: return "running";
      case ERunAppState::runapp_terminated: return "terminated";
    }
    return "?";
  }

private:
  void add(std::string s) {
    std::lock_guard l(mu_);
    notices_.push_back(std::move(s));
  }
  void got(const TLineViews& lines, Lines& into) {
    std::lock_guard l(mu_);
    EXPECT_FALSE(lines.empty());
    ++deliveries_;
    into.insert(into.end(), lines.begin(), lines.end());
  }
  std::mutex mu_;
  Lines notices_, out_, err_;
  size_t deliveries_ = 0;
};

struct TEnd {
  int64_t id = 0, tag = 0;
  ERunAppTerminationReason reason = ERunAppTerminationReason::termreason_none;
  uint32_t code = 0;
};

TEnd wait_stop(IRunApp& app) {
  TEnd e;
  app.WaitAppStop(e.id, e.tag, e.reason, e.code);
  return e;
}

// kill() and the other signals need the process to exist; this retries until
// the run has one.
template <class Op>
bool when_running(Op op) {
  return eventually(op, std::chrono::seconds(60));
}

// --- text rules -----------------------------------------------------------

TEST(RunAppText, LineCutting) {
  struct TCase {
    bool split;
    Lines chunks;
    Lines lines;         // handed out while running
    std::string last;    // handed out by the final read
  };
  const TCase cases[] = {
      {true, {"abc\r\ndef"}, {"abc\r\n"}, "def"},
      {true, {"abc\r", "\ndef\n"}, {"abc\r", "\n", "def\n"}, ""},
      {true, {"a\n\rb\r\n\n"}, {"a\n\r", "b\r\n", "\n"}, ""},
      {true, {"par", "tial", " line\nnext"}, {"partial line\n"}, "next"},
      {true, {std::string("x\0y\nz\0", 6)}, {std::string("x\0y\n", 4)}, std::string("z\0", 2)},
      {false, {"ab\ncd", "ef"}, {"ab\ncd", "ef"}, ""},
  };
  // Lines of every length from 0 to 150 bytes, so that terminators and CR LF
  // pairs fall on every position of the blocks the cutter scans at once.
  TCase long_chunk{true, {""}, {}, "tail"};
  for (size_t n = 0; n <= 150; ++n) {
    const std::string line = std::string(n, 'a' + n % 26) + (n % 3 == 0 ? "\r\n" : n % 3 == 1 ? "\n" : "\r");
    long_chunk.chunks[0] += line;
    long_chunk.lines.push_back(line);
  }
  long_chunk.chunks[0] += "tail";
  std::vector<TCase> all(std::begin(cases), std::end(cases));
  all.push_back(long_chunk);
  for (const auto& c : all) {
    SCOPED_TRACE(::testing::PrintToString(c.chunks));
    TOutputState state;
    state.split = c.split;
    Lines lines;
    TLineViews views;
    for (const auto& chunk : c.chunks) {
      cut_output(state, chunk, views);
      lines.insert(lines.end(), views.begin(), views.end());
    }
    EXPECT_EQ(lines, c.lines);
    state.flush = true;
    cut_output(state, {}, views);
    EXPECT_EQ(Lines(views.begin(), views.end()), c.last.empty() ? Lines{} : Lines{c.last});
  }
}

TEST(RunAppText, ProgressBeforeThePercentSign) {
  struct TCase {
    std::string chunk;
    bool found;
    float percent;
  };
  const TCase cases[] = {
      {"frame 45.3 %", true, 45.3f}, {"1,5%", true, 1.5f},       {"1.2.3%", true, 12.3f},
      {"x\t12\t %", true, 12.0f},    {"7% of 9%", true, 7.0f},   {"%45", false, 0},
      {"done %", false, 0},          {"no sign", false, 0},      {".%", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    float percent = -1;
    EXPECT_EQ(parse_progress(c.chunk, percent), c.found);
    if (c.found) {
      EXPECT_FLOAT_EQ(percent, c.percent);
    }
  }
}

TEST(RunAppText, CommandLineJoinAndSplit) {
  struct TCase {
    Lines args;
    std::string joined;
  };
  const TCase cases[] = {
      {{"ffmpeg", "-i", "my file.mkv"}, "ffmpeg -i \"my file.mkv\""},
      {{"a", ""}, "a \"\""},
      {{"*.mkv", "x|y", "t\tab"}, "\"*.mkv\" \"x|y\" \"t\tab\""},
      {{"say\"hi"}, "\"say\\\"hi\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_command_line(c.args), c.joined);
    EXPECT_EQ(split_command_line(c.joined), c.args);
  }
  EXPECT_THAT(split_command_line("  a  \t b "), ElementsAre("a", "b"));
  // Stored command lines may write a quote as "".
  EXPECT_THAT(split_command_line("\"a\"\"b\" c"), ElementsAre("a\"b", "c"));
  EXPECT_THAT(split_command_line("\"a\"\"\"\"b\""), ElementsAre("a\"\"b"));
  EXPECT_THAT(split_command_line("x\"y z\""), ElementsAre("x\"y z\""));
  EXPECT_EQ(create_run_app_cmdline("prog \"two words\"", "p", "")->Getargs(), (Lines{"prog", "two words"}));
}

// Whatever the arguments hold, their command line gives them back.
TEST(RunAppText, CommandLineRoundTrip) {
  const Lines cases[] = {
      {"ffmpeg", "-i", "say \"hi\".mkv"},
      {"tail\\", "two words\\", "\\"},
      {"a\\\"b", "a\\\\\"b c", "\\\\\""},
      {"", "x", "", " ", "\t"},
      {"$HOME/clips", "\"$HOME\"", "é.mkv", "résumé final.mkv"},
      {"line\nbreak", "two\nlines here"},
      {"\"\"", "\"", "a\"\"b", "\"quoted\""},
      {"C:\\dir\\", "*\\?", "<in|out>"},
  };
  for (const Lines& args : cases) {
    const std::string line = join_command_line(args);
    SCOPED_TRACE(line);
    EXPECT_EQ(split_command_line(line), args);
    // Through the run object's text form as callers use it.
    auto app = create_run_app(args, "p", "");
    app->Setcommand_line(app->Getcommand_line());
    EXPECT_EQ(app->Getargs(), args);
  }
}

// --- life of a run --------------------------------------------------------

TEST(RunApp, DefaultsStatesAndNotices) {
  auto app = fake({"out:hello\\n", "exit:0"});
  EXPECT_TRUE(app->Getstderr_to_stdout());
  EXPECT_TRUE(app->Gethidden());
  EXPECT_TRUE(app->Getrecord_stdout());
  EXPECT_TRUE(app->Getrecord_stderr());
  EXPECT_FALSE(app->Getline_split());
  EXPECT_FALSE(app->Getstderr_is_stdout());
  EXPECT_FALSE(app->Getmerge_env());
  EXPECT_EQ(app->Getrun_timeout(), 0xFFFFFFFFu);
  EXPECT_EQ(app->getstate(), ERunAppState::runapp_ready);
  EXPECT_EQ(app->Getterm_reason(), ERunAppTerminationReason::termreason_none);
  EXPECT_EQ(app->Getapplication_name(), "fake_child");
  EXPECT_FALSE(app->write_stdin("x"));
  EXPECT_FALSE(app->kill(1));

  auto rec = std::make_shared<TRecorder>();
  EXPECT_EQ(app->register_sink(rec), 2);
  app->Setid(7);
  app->Settag(9);
  EXPECT_TRUE(app->run(false));
  const TEnd end = wait_stop(*app);
  EXPECT_EQ(end.id, 7);
  EXPECT_EQ(end.tag, 9);
  EXPECT_EQ(end.reason, ERunAppTerminationReason::termreason_exited);
  EXPECT_EQ(app->getstate(), ERunAppState::runapp_terminated);
  // The finished event comes before the stop notice.
  EXPECT_THAT(rec->notices(), ElementsAre("starting:initrun", "started:running", "stopped:finished"));
  EXPECT_THAT(app->getstdout_rec(), ElementsAre("hello\n"));

  // Terminated: refuses to run, to take sinks and ready-only options, until reset.
  EXPECT_FALSE(app->run(false));
  EXPECT_EQ(app->register_sink(rec), -1);
  EXPECT_FALSE(app->clear_sinks());
  app->Setline_split(true);
  app->Setcommand_line("other");
  EXPECT_FALSE(app->Getline_split());
  EXPECT_EQ(app->Getargs().at(0), kFakeChild);
  app->Setargs({kFakeChild, "exit:4"});  // in any state
  EXPECT_THAT(app->Getargs(), ElementsAre(kFakeChild, "exit:4"));

  app->add_environment("K", "V");
  EXPECT_TRUE(app->reset(true));
  EXPECT_FALSE(app->reset(true));
  EXPECT_EQ(app->getstate(), ERunAppState::runapp_ready);
  EXPECT_TRUE(app->getstdout_rec().empty());
  EXPECT_TRUE(app->getenv().empty());
  EXPECT_EQ(app->Getterm_reason(), ERunAppTerminationReason::termreason_none);
  EXPECT_EQ(app->Getid(), 7);  // options stay
  EXPECT_FALSE(app->run(false));
  EXPECT_EQ(app->getexit_code(), 4u);
}

TEST(RunApp, HowRunsEnd) {
  struct TCase {
    const char* name;
    Lines args;
    uint32_t timeout;
    bool result;
    ERunAppTerminationReason reason;
    uint32_t code;
  };
  using R = ERunAppTerminationReason;
  const TCase cases[] = {
      {"success", {kFakeChild, "exit:0"}, 0xFFFFFFFF, true, R::termreason_exited, 0},
      {"failure status", {kFakeChild, "exit:1"}, 0xFFFFFFFF, false, R::termreason_exited, 1},
      {"crash", {kFakeChild, "crash"}, 0xFFFFFFFF, false, R::termreason_exited, 128 + SIGSEGV},
      {"shell", {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 0xFFFFFFFF, false, R::termreason_exited, 3},
      {"missing program", {"/nonexistent/prog", "-x"}, 0xFFFFFFFF, false, R::termreason_exited, 127},
      {"silent too long", {kFakeChild, "hang"}, 200, false, R::termreason_timedout, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = create_run_app(c.args, c.name, "");
    app->Setrun_timeout(c.timeout);
    EXPECT_EQ(app->run(false), c.result);
    EXPECT_EQ(app->Getterm_reason(), c.reason);
    EXPECT_EQ(app->getexit_code(), c.code);
  }
}

TEST(RunApp, ExecFailureIsReportedAsOutput) {
  auto app = create_run_app({"/nonexistent/prog", "two words"}, "missing", "");
  app->Setline_split(true);
  app->add_environment("SECRET_TOKEN", "hunter2");
  EXPECT_FALSE(app->run(false));
  EXPECT_THAT(app->getstdout_rec(), ElementsAre("Exec error: errno = 2\n", "    arg[0] = /nonexistent/prog\n",
                                                "    arg[1] = two words\n", "    env[0] = SECRET_TOKEN\n"));
}

TEST(RunApp, PipesTakingTheStandardNumbersReachTheRightHandles) {
  // With our own 0, 1 and 2 closed, the run's pipes get those numbers: the
  // child still reads its input and writes its two outputs where they belong,
  // and an exec failure is still reported on its standard error.
  struct TCase {
    const char* name;
    Lines args;
    std::string input;
    Lines out, err;
    uint32_t code;
  };
  const TCase cases[] = {
      {"program", {kFakeChild, "readline", "err:e\\n"}, "ping\n", {"ping\n"}, {"e\n"}, 0},
      {"exec failure", {"/nonexistent/prog"}, "", {}, {"Exec error: errno = 2\n", "    arg[0] = /nonexistent/prog\n"},
       127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = create_run_app(c.args, c.name, "");
    app->Setline_split(true);
    app->Setstderr_to_stdout(false);
    TEnd end;
    bool started, written = true;
    {
      testing::TStandardHandlesClosed closed;
      started = app->run(true);
      if (started && !c.input.empty()) written = when_running([&] { return app->write_stdin(c.input); });
      if (started) end = wait_stop(*app);
    }
    ASSERT_TRUE(started);
    EXPECT_TRUE(written);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(app->getstdout_rec(), c.out);
    EXPECT_EQ(app->getstderr_rec(), c.err);
  }
}

TEST(RunApp, RealProgram) {
  auto app = create_run_app({"ffprobe", "-version"}, "ffprobe", "");
  app->Setline_split(true);
  EXPECT_TRUE(app->run(false));
  const Lines out = app->getstdout_rec();
  ASSERT_FALSE(out.empty());
  EXPECT_THAT(out[0], StartsWith("ffprobe version "));
}

TEST(RunApp, TimeOutIsTheLongestSilence) {
  struct TCase {
    std::string step;
    ERunAppTerminationReason reason;
    size_t ticks;
  };
  // Runs longer than the time-out, silent for much less of it: a start slowed
  // by a loaded machine still counts as silence.
  const TCase cases[] = {
      {"ticks:8:500", ERunAppTerminationReason::termreason_exited, 8},
      {"sleep:4500", ERunAppTerminationReason::termreason_timedout, 0},
  };
  std::vector<std::shared_ptr<IRunApp>> apps;
  for (const auto& c : cases) {
    apps.push_back(fake({c.step}));
    apps.back()->Setrun_timeout(3000);
    apps.back()->Setline_split(true);
    apps.back()->run(true);
  }
  for (size_t i = 0; i < apps.size(); ++i) {
    SCOPED_TRACE(cases[i].step);
    EXPECT_EQ(wait_stop(*apps[i]).reason, cases[i].reason);
    EXPECT_EQ(apps[i]->getstdout_rec().size(), cases[i].ticks);
  }
}

// --- output -----------------------------------------------------------------

TEST(RunApp, RecordsAndSinksOfBothPipes) {
  struct TCase {
    const char* name;
    bool to_stdout, rec_out, rec_err;
    Lines stdout_rec, stderr_rec, sink_out, sink_err;
  };
  const TCase cases[] = {
      {"merged", true, true, true, {"e\n", "o\n"}, {"e\n"}, {"e\n", "o\n"}, {}},
      {"separate", false, true, true, {"o\n"}, {"e\n"}, {"o\n"}, {"e\n"}},
      {"stdout unrecorded", true, false, true, {}, {"e\n"}, {"e\n", "o\n"}, {}},
      {"stderr unrecorded", true, true, false, {"e\n", "o\n"}, {}, {"e\n", "o\n"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = fake({"out:o\\n", "err:e\\n"});
    auto rec = std::make_shared<TRecorder>();
    app->register_sink(rec);
    app->Setstderr_to_stdout(c.to_stdout);
    app->Setrecord_stdout(c.rec_out);
    app->Setrecord_stderr(c.rec_err);
    app->Setline_split(true);
    ASSERT_TRUE(app->run(false));
    wait_stop(*app);
    auto sorted = [](Lines v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(sorted(app->getstdout_rec()), c.stdout_rec);
    EXPECT_EQ(app->getstderr_rec(), c.stderr_rec);
    EXPECT_EQ(sorted(rec->out()), c.sink_out);
    EXPECT_EQ(rec->err(), c.sink_err);
  }
}

TEST(RunApp, OnlyStandardErrorWhenItIsTheOnlyPipe) {
  auto app = fake({"out:not captured\\n", "err:captured\\n"});
  app->Setstderr_is_stdout(true);
  app->Setline_split(true);
  ASSERT_TRUE(app->run(false));
  EXPECT_THAT(app->getstdout_rec(), ElementsAre("captured\n"));
}

TEST(RunApp, LinesAcrossReadsAndTheLastUnterminatedLine) {
  struct TCase {
    bool split;
    Lines steps;
    Lines lines;
  };
  const TCase cases[] = {
      {true, {"out:abc\\r\\ndef", "sleep:100"}, {"abc\r\n", "def"}},
      {true, {"out:par", "sleep:100", "out:tial\\nend"}, {"partial\n", "end"}},
      {true, {"out:a\\0b\\nc"}, {std::string("a\0b\n", 4), "c"}},
      {false, {"out:one\\n", "sleep:100", "out:two\\nthree"}, {"one\n", "two\nthree"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.steps));
    auto app = fake(c.steps);
    app->Setline_split(c.split);
    ASSERT_TRUE(app->run(false));
    EXPECT_EQ(app->getstdout_rec(), c.lines);
  }
}

TEST(RunApp, FloodOfOutputIsReadToTheEnd) {
  // Far more than a pipe holds, on both pipes: a reader that stopped at the
  // process end, or waited for it first, would lose lines or hang.
  auto app = create_run_app(
      {"/bin/sh", "-c", "'" + kFakeChild + "' flood:300000 && '" + kFakeChild + "' flood:100000 >&2 && echo last"},
      "flood", "");
  auto rec = std::make_shared<TRecorder>();
  app->register_sink(rec);
  app->Setline_split(true);
  app->Setrecord_stdout(false);
  app->Setrecord_stderr(false);
  ASSERT_TRUE(app->run(false));
  wait_stop(*app);
  const Lines out = rec->out();
  EXPECT_EQ(out.size(), 400001u);
  EXPECT_EQ(std::count(out.begin(), out.end(), "0123456\n"), 400000);
  EXPECT_EQ(std::count(out.begin(), out.end(), "last\n"), 1);
  // One delivery per read, not per line.
  EXPECT_LT(rec->deliveries(), out.size() / 100);
}

TEST(RunApp, EndsWithItsProcessNotWithWhatItLeftBehind) {
  // A background process keeps the output pipes open: silent, or writing
  // without end. The run ends when its own process does.
  for (const char* step : {"hang", "flood:2000000000"}) {
    SCOPED_TRACE(step);
    auto app = create_run_app({"/bin/sh", "-c", "'" + kFakeChild + "' " + step + " & echo pid=$!"}, "sh", "");
    app->Setline_split(true);
    app->Setrecord_stdout(false);
    auto rec = std::make_shared<TRecorder>();
    app->register_sink(rec);
    app->Setrun_timeout(30000);
    EXPECT_TRUE(app->run(false));
    wait_stop(*app);
    const Lines out = rec->out();
    const auto line = std::find_if(out.begin(), out.end(), [](auto& l) { return l.rfind("pid=", 0) == 0; });
    ASSERT_NE(line, out.end());
    const pid_t left = std::atoi(line->c_str() + 4);
    ASSERT_GT(left, 0);
    ::kill(left, SIGKILL);
  }
}

TEST(RunApp, ProgressIsTakenFromTheOutput) {
  auto app = fake({"out:frame=1 12.5 %\\n", "sleep:50", "out:frame=2 45,3%\\n"});
  EXPECT_FALSE(app->Gethave_progress());
  ASSERT_TRUE(app->run(false));
  EXPECT_TRUE(app->Gethave_progress());
  EXPECT_FLOAT_EQ(app->Getprogress(), 45.3f);
}

// --- input, signals, kill ---------------------------------------------------

TEST(RunApp, StandardInput) {
  auto app = fake({"readline", "closein", "sigpipe", "sleep:300"});
  app->Setline_split(true);
  ASSERT_TRUE(app->run(true));
  EXPECT_TRUE(when_running([&] { return app->write_stdin("hello\n"); }));
  // The child closed its input: a write fails with EPIPE and does not end us.
  EXPECT_TRUE(when_running([&] { return !app->write_stdin(std::string(256 * 1024, 'x')); }));
  wait_stop(*app);
  // The child itself does not inherit our ignored SIGPIPE.
  EXPECT_THAT(app->getstdout_rec(), ElementsAre("hello\n", "default\n"));
  EXPECT_FALSE(app->write_stdin("late"));
}

TEST(RunApp, WriteToAFullInputEndsWithTheRun) {
  // The child ends at once, leaving behind a process that holds its input
  // without reading: a write waiting for room must not hold up the end.
  auto app = create_run_app(
      {"/bin/sh", "-c", "exec 3<&0; '" + kFakeChild + "' hang <&3 3<&- & echo pid=$!; sleep 0.2"}, "sh", "");
  app->Setline_split(true);
  ASSERT_TRUE(app->run(true));
  ASSERT_TRUE(when_running([&] { return app->write_stdin("x"); }));
  bool written = true;
  std::thread writer([&] { written = app->write_stdin(std::string(4 << 20, 'x')); });
  wait_stop(*app);
  writer.join();
  EXPECT_FALSE(written);
  const Lines out = app->getstdout_rec();
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].rfind("pid=", 0), 0u);
  const pid_t left = std::atoi(out[0].c_str() + 4);
  ASSERT_GT(left, 0);
  ::kill(left, SIGKILL);
}

TEST(RunApp, KillAndSignals) {
  struct TCase {
    const char* name;
    bool use_kill;
    int sig;
    ERunAppTerminationReason reason;
    uint32_t code;
  };
  const TCase cases[] = {
      {"kill", true, 0, ERunAppTerminationReason::termreason_killed, 5},
      {"ctrl-c", false, SIGINT, ERunAppTerminationReason::termreason_exited, 128 + SIGINT},
      {"ctrl-break", false, SIGQUIT, ERunAppTerminationReason::termreason_exited, 128 + SIGQUIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = fake({"hang"});
    app->Setrun_timeout(30000);  // a signal that does not arrive fails, not hangs
    bool sync_result = true;
    std::thread runner([&] { sync_result = app->run(false); });
    EXPECT_TRUE(when_running([&] {
      return c.use_kill ? app->kill(5) : c.sig == SIGINT ? app->GenerateCtrlC() : app->GenerateCtrlBreak();
    }));
    runner.join();
    EXPECT_FALSE(sync_result);
    EXPECT_EQ(app->Getterm_reason(), c.reason);
    EXPECT_EQ(app->getkilled(), c.use_kill);
    EXPECT_EQ(app->getexit_code(), c.code);
    EXPECT_FALSE(app->kill(1));
  }
}

// Suspends a ticking child and checks that it is held (stopped, so no line
// can come) and that lines come again once it is resumed. 0 when all held,
// else the number of the step that failed.
int suspend_and_resume_once() {
  auto app = fake({"ticks:100:20"});
  app->Setline_split(true);
  if (!app->run(true)) return 1;
  if (!when_running([&] { return app->getstdout_rec().size() >= 2 && app->suspend_process(); })) return 2;
  const std::vector<pid_t> children = zuv::testing::child_processes();
  if (children.size() != 1) return 3;
  const pid_t child = children[0];
  // Stopped, with every byte it wrote recorded: nothing more can come while
  // it is held.
  const auto recorded_bytes = [&] {
    long long bytes = 0;
    for (const std::string& line : app->getstdout_rec()) bytes += static_cast<long long>(line.size());
    return bytes;
  };
  if (!eventually([&] {
        return zuv::testing::process_stopped(child) && recorded_bytes() == zuv::testing::process_bytes_written(child);
      }))
    return 4;
  const size_t held = app->getstdout_rec().size();
  int failed = app->resume_process() ? 0 : 5;
  if (failed == 0 && !when_running([&] { return app->getstdout_rec().size() > held; })) failed = 6;
  app->kill(0);
  wait_stop(*app);
  return failed;
}

TEST(RunApp, SuspendAndResume) {
  PELLORA_SKIP_UNDER_TSAN(zuv::testing::kTsanChildWrites);
  EXPECT_EQ(suspend_and_resume_once(), 0);
  // A program started by a desktop launcher leads its own session, so the
  // group its children share has no parent in another group of the session:
  // the kernel drops the terminal stop signal for such groups. Suspending
  // must hold the child all the same.
  const int orphaned = zuv::testing::run_in_child([] {
    if (::setsid() < 0) return 90;
    return suspend_and_resume_once();
  });
  EXPECT_EQ(orphaned, 0) << "in a session of its own";
}

TEST(RunApp, ScheduledKill) {
  struct TCase {
    const char* name;
    Lines steps;
    bool start;
    uint32_t delay;
    bool result;
    uint8_t outcome;
  };
  const TCase cases[] = {
      {"not started", {"hang"}, false, 0, false, 0},
      // Scheduled right after an asynchronous start, while still starting.
      {"killed", {"hang"}, true, 100, true, 2},
      {"ended first", {"sleep:50"}, true, 5000, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = fake(c.steps);
    app->Setrun_timeout(30000);
    if (c.start) app->run(true);
    std::atomic<int> outcome{-1};
    TEvent done(true);
    EXPECT_EQ(app->schedule_kill(c.delay, [&](const std::shared_ptr<IRunApp>&, uint8_t o) {
      outcome = o;
      done.SetEvent();
    }, 9), c.result);
    ASSERT_EQ(done.WaitFor(10000), TWaitResult::wrSignaled);
    EXPECT_EQ(outcome, c.outcome);
    if (c.start) {
      const TEnd end = wait_stop(*app);
      EXPECT_EQ(end.reason == ERunAppTerminationReason::termreason_killed, c.outcome == 2);
      if (c.outcome == 2) {
        EXPECT_EQ(end.code, 9u);
      }
    }
  }
}

TEST(RunApp, AKillDueWhileTheRunStartsWaitsForTheLaunch) {
  // The start notice holds the run in its start; the kill's thread sleeps
  // until the run leaves it, then kills the process at once.
  class TGate : public IAppStartStopSink {
  public:
    void app_starting(const std::shared_ptr<IRunApp>&) override { open.WaitFor(WAIT_INFINITE); }
    void app_started(const std::shared_ptr<IRunApp>&) override {}
    void app_stopped(const std::shared_ptr<IRunApp>&) override {}
    TEvent open{true};
  };
  auto gate = std::make_shared<TGate>();
  auto app = fake({"hang"});
  app->register_startstop_sink(gate);
  ASSERT_TRUE(app->run(true));
  ASSERT_TRUE(eventually([&] { return app->getstate() == ERunAppState::runapp_initrun; }));
  const std::vector<pid_t> before = testing::thread_ids();
  std::atomic<int> outcome{-1};
  TEvent done(true);
  EXPECT_TRUE(app->schedule_kill(0, [&](const std::shared_ptr<IRunApp>&, uint8_t o) {
    outcome = o;
    done.SetEvent();
  }, 9));
  EXPECT_TRUE(eventually([&] { return testing::new_threads_wait_for_events(before); }));
  EXPECT_EQ(app->getstate(), ERunAppState::runapp_initrun);
  gate->open.SetEvent();
  ASSERT_EQ(done.WaitFor(10000), TWaitResult::wrSignaled);
  EXPECT_EQ(outcome, 2);
  const TEnd end = wait_stop(*app);
  EXPECT_EQ(end.reason, ERunAppTerminationReason::termreason_killed);
  EXPECT_EQ(end.code, 9u);
}

// --- environment, folder, descriptors ---------------------------------------

TEST(RunApp, EnvironmentAndFolder) {
  ::setenv("ZUV_RUNAPP_PROCESS", "process", 1);
  ::setenv("ZUV_RUNAPP_BOTH", "process", 1);
  get_environment()->Refresh();  // the shared snapshot may be older
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "<unset>";
  const testing::TempDir dir;
  struct TCase {
    const char* name;
    bool merge;
    std::string folder;
    Lines expected;
  };
  const std::string here = std::filesystem::current_path().string();
  const TCase cases[] = {
      {"own entries only", false, dir.path(), {"own\n", "<unset>\n", "<unset>\n", dir.path() + "\n"}},
      {"merged", true, "", {"own\n", "process\n", home + "\n", here + "\n"}},
      {"missing folder", false, dir / "missing", {"own\n", "<unset>\n", "<unset>\n", here + "\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = create_run_app({kFakeChild, "env:ZUV_RUNAPP_BOTH", "env:ZUV_RUNAPP_PROCESS", "env:HOME", "cwd"},
                              "env", c.folder);
    EXPECT_EQ(app->add_environment("  ZUV_RUNAPP_BOTH\t", "own"), 1);
    EXPECT_EQ(app->add_environment(" ", "dropped"), 2);
    app->Setmerge_env(c.merge);
    app->Setline_split(true);
    ASSERT_TRUE(app->run(false));
    EXPECT_EQ(app->getstdout_rec(), c.expected);
  }

  // A bare name is looked up on the search path, with environment entries
  // or without.
  auto searched = create_run_app({"sh", "-c", "echo found"}, "sh", "");
  EXPECT_TRUE(searched->run(false));
  auto with_entries = create_run_app({"sh", "-c", "echo found"}, "sh", "");
  with_entries->add_environment("A", "B");
  EXPECT_TRUE(with_entries->run(false));
}

// Another user plants an executable "ffprobe" in a shared working folder:
// the run still executes the one on the search path.
TEST(RunApp, WorkingFolderNeverSuppliesTheProgram) {
  const testing::TempDir shared;
  ASSERT_EQ(::chmod(shared.path().c_str(), 0777), 0);
  const std::string planted = shared / "ffprobe";
  ASSERT_EQ(testing::run_unprivileged([&] {
              return testing::write_file(planted, "#!/bin/sh\necho planted\n") && ::chmod(planted.c_str(), 0755) == 0
                         ? 0
                         : 1;
            }),
            0);
  const std::string on_path = platform::find_program("ffprobe");
  ASSERT_FALSE(on_path.empty()) << "ffprobe is not installed";
  for (const bool entries : {false, true}) {
    SCOPED_TRACE(entries ? "with an environment entry" : "without environment entries");
    auto app = create_run_app({"ffprobe", "-version"}, "ffprobe", shared.path());
    if (entries) app->add_environment("LC_ALL", "C");
    app->Setline_split(true);
    EXPECT_TRUE(app->run(false));
    const Lines out = app->getstdout_rec();
    ASSERT_FALSE(out.empty());
    EXPECT_THAT(out[0], StartsWith("ffprobe version "));
  }
  // A name with a folder in it is the caller's choice and stays as given.
  auto explicit_path = create_run_app({"./ffprobe"}, "planted", shared.path());
  explicit_path->Setline_split(true);
  EXPECT_TRUE(explicit_path->run(false));
  EXPECT_THAT(explicit_path->getstdout_rec(), ElementsAre("planted\n"));
}

// Nothing but its standard handles reaches a run's program: no descriptor of
// ours, none that our own parent handed us inheritable (CTest's log in a
// build folder whose path holds a blank, a file deleted since it was opened),
// none that a library opened without close-on-exec.
TEST(RunApp, ChildrenInheritNoDescriptorOfOurs) {
#ifdef PELLORA_ASAN
  GTEST_SKIP() << "the sanitizer runtime opens inheritable pipes of its own while it checks types";
#endif
  const testing::TempDir dir;
  std::filesystem::create_directory(dir / "build folder");
  const std::string spaced_path = dir / "build folder/Last Test.log";
  const TOwnedFd spaced(::open(spaced_path.c_str(), O_WRONLY | O_CREAT, 0600));
  const TOwnedFd deleted(::open((dir / "deleted.log").c_str(), O_WRONLY | O_CREAT, 0600));
  const TOwnedFd library_socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_GE(spaced.get(), 0);
  ASSERT_GE(deleted.get(), 0);
  ASSERT_GE(library_socket.get(), 0);
  ASSERT_EQ(::unlink((dir / "deleted.log").c_str()), 0);
  const std::set<int> inheritable = testing::inheritable_fds();
  for (const int fd : {spaced.get(), deleted.get(), library_socket.get()}) ASSERT_TRUE(inheritable.count(fd)) << fd;
  // Several runs at once, each listing what it inherited.
  std::vector<std::shared_ptr<IRunApp>> apps;
  for (int i = 0; i < 4; ++i) {
    apps.push_back(fake({"sleep:100", "fds", "sleep:100"}));
    apps.back()->Setline_split(true);
    apps.back()->run(true);
  }
  for (auto& app : apps) {
    wait_stop(*app);
    for (const auto& [fd, target] : testing::listed_fds(app->getstdout_rec()))
      ADD_FAILURE() << "inherited descriptor " << fd << "=" << target;
  }
}

// A descriptor handed to a run reaches its program at the same number, and
// only that run's; the run closes its own copy once the program started (or
// the launch was given up).
TEST(RunApp, APassedDescriptorReachesOnlyItsProgram) {
  const testing::TempDir dir;
  const std::string file = dir / "for the child";
  // Whether any descriptor of ours still names the file.
  auto held = [&] {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(e.path(), error).string() == file) return true;
    }
    return false;
  };
  TOwnedFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(fd.get(), 3);
  const int number = fd.get();
  auto app = fake({"fds"});
  auto other = fake({"sleep:200", "fds"});
  app->Setline_split(true);
  other->Setline_split(true);
  ASSERT_TRUE(other->run(true));
  app->pass_descriptor(std::move(fd));
  ASSERT_TRUE(app->run(false));
  wait_stop(*other);
  EXPECT_THAT(testing::listed_fds(app->getstdout_rec()), Contains(Pair(number, file)));
  EXPECT_THAT(testing::listed_fds(other->getstdout_rec()), Each(Pair(_, Not(file))));
  EXPECT_FALSE(held());

  // Given up in the start notice: closed all the same.
  class TRefuser : public IAppStartStopSink {
  public:
    void app_starting(const std::shared_ptr<IRunApp>& app) override { app->refuse_launch(); }
    void app_started(const std::shared_ptr<IRunApp>&) override {}
    void app_stopped(const std::shared_ptr<IRunApp>&) override {}
  };
  auto refused = fake({"fds"});
  refused->register_sink(std::make_shared<TRefuser>());
  refused->pass_descriptor(TOwnedFd(::open(file.c_str(), O_WRONLY | O_CLOEXEC)));
  EXPECT_TRUE(held());
  EXPECT_FALSE(refused->run(false));
  EXPECT_FALSE(held());
}

// --- sinks, remote operation, attach, failures ------------------------------

// A remote operation as a performer hands it to a run: the command line in
// its source, the application name in its target, the folder in a parameter.
std::shared_ptr<IRemoteOperationPerformer> remote_op_for(const std::string& source) {
  auto op = new_remote_operation(true, false);
  op->set_source(source);
  op->set_target("from target");
  op->Setparams("current_directory", "/");
  return op;
}

TEST(RunApp, RemoteOperationMirrorsTheRun) {
  auto app = create_run_app({}, "", "");
  auto op = remote_op_for(kFakeChild + " out:45.3\\x20%\\n sleep:1000 exit:3");
  EXPECT_EQ(app->register_sink(op), 1);
  EXPECT_EQ(app->Getargs(), split_command_line(op->get_source()));
  EXPECT_EQ(app->Getapplication_name(), "from target");
  EXPECT_EQ(app->Getdefault_dir(), "/");
  EXPECT_FALSE(op->is_pausable());
  EXPECT_TRUE(op->is_cancelable());
  ASSERT_TRUE(app->run(true));
  // Started with the range 0..0, then the percentage as hundredths of 10000.
  EXPECT_TRUE(eventually([&] { return op->get_cur_value() == 4530; }));
  EXPECT_TRUE(op->is_started());
  EXPECT_EQ(op->get_error(), REMOTE_OP_RUNNING_ERROR);
  EXPECT_FALSE(op->is_completed());
  wait_stop(*app);
  EXPECT_TRUE(op->wait_completed(5000));
  int64_t progress = 0, min = -1, max = 0;
  op->get_progress(progress, min, max);
  EXPECT_EQ(progress, 4530);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 10000);
  EXPECT_EQ(op->get_error(), 3u);

  // A cancel of the operation sets the kill event: the run is killed.
  auto hung = fake({"hang"});
  hung->Setrun_timeout(30000);
  auto op2 = remote_op_for(kFakeChild + " out:x");
  EXPECT_EQ(hung->register_sink(op2), 1);
  EXPECT_EQ(hung->Getargs().at(1), "hang");  // arguments already given are kept
  ASSERT_TRUE(hung->run(true));
  ASSERT_TRUE(eventually([&] { return op2->is_started(); }));
  EXPECT_TRUE(op2->user_cancel());
  const TEnd end = wait_stop(*hung);
  EXPECT_EQ(end.reason, ERunAppTerminationReason::termreason_killed);
  EXPECT_EQ(end.code, 128u + SIGKILL);
  EXPECT_TRUE(op2->wait_completed(5000));
  EXPECT_EQ(op2->get_error(), 128u + SIGKILL);
}

TEST(RunApp, SinksCanBeReplacedAndCleared) {
  auto app = fake({"out:x\\n"});
  auto first = std::make_shared<TRecorder>();
  auto second = std::make_shared<TRecorder>();
  EXPECT_EQ(app->register_sink(first), 2);
  EXPECT_EQ(app->register_startstop_sink(second), first);
  EXPECT_TRUE(app->clear_sinks());
  EXPECT_EQ(app->register_startstop_sink(second), nullptr);
  ASSERT_TRUE(app->run(false));
  wait_stop(*app);
  EXPECT_TRUE(first->notices().empty());
  EXPECT_TRUE(first->out().empty());
  EXPECT_EQ(second->notices().size(), 3u);
}

TEST(RunApp, AttachToARunningProcess) {
  struct TCase {
    const char* name;
    std::string step;
    uint32_t timeout;
    ERunAppTerminationReason reason;
    int signal;  // what ended the process
  };
  const TCase cases[] = {
      {"ends by itself", "sleep:200", 0xFFFFFFFF, ERunAppTerminationReason::termreason_exited, 0},
      {"silent too long", "hang", 200, ERunAppTerminationReason::termreason_timedout, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = 0;
    const char* argv[] = {kFakeChild.c_str(), c.step.c_str(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    auto app = create_run_app({}, "attached", "");
    auto rec = std::make_shared<TRecorder>();
    app->register_sink(rec);
    app->Setrun_timeout(c.timeout);
    ASSERT_TRUE(app->glue(static_cast<uint32_t>(pid), true));
    EXPECT_FALSE(app->kill(1));  // never running
    EXPECT_EQ(wait_stop(*app).reason, c.reason);
    EXPECT_THAT(rec->notices(), ElementsAre("starting:initrun", "started:initrun", "stopped:finished"));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.signal);
  }
  auto gone = create_run_app({}, "gone", "");
  EXPECT_FALSE(gone->glue(0x7FFFFFF0u, false));  // no such process: ends at once
  EXPECT_EQ(gone->Getterm_reason(), ERunAppTerminationReason::termreason_none);
}

// A start sink that gives the launch up while it is told of the start.
class TRefuser final : public IAppStartStopSink {
public:
  void app_starting(const std::shared_ptr<IRunApp>& app) override { refused = app->refuse_launch(); }
  void app_started(const std::shared_ptr<IRunApp>&) override { ++started; }
  void app_stopped(const std::shared_ptr<IRunApp>&) override { ++stopped; }
  std::atomic<bool> refused{false};
  std::atomic<int> started{0}, stopped{0};
};

TEST(RunApp, TheStartSinkCanRefuseTheLaunch) {
  const testing::TempDir dir;
  const std::string marker = dir / "ran";
  auto app = create_run_app({"/bin/sh", "-c", "touch '" + marker + "'"}, "refused", "");
  EXPECT_FALSE(app->refuse_launch());  // only from the start notice
  auto refuser = std::make_shared<TRefuser>();
  app->register_sink(refuser);
  EXPECT_FALSE(app->run(false));
  // run() comes back when the run is over; the stop notice may still be on
  // its way.
  const TEnd end = wait_stop(*app);
  EXPECT_EQ(end.reason, ERunAppTerminationReason::termreason_none);
  EXPECT_TRUE(refuser->refused);
  EXPECT_EQ(refuser->started, 0);
  EXPECT_EQ(refuser->stopped, 1);
  EXPECT_EQ(app->Getterm_reason(), ERunAppTerminationReason::termreason_none);
  EXPECT_EQ(app->getstate(), ERunAppState::runapp_terminated);
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A reset forgets the refusal.
  ASSERT_TRUE(app->reset(false));
  EXPECT_TRUE(app->run(false));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// The descriptors the process has open now.
std::set<std::string> open_descriptors() {
  std::set<std::string> open;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", error))
    open.insert(e.path().filename().string());
  return open;
}

// A run costs no descriptor until it starts (hundreds may wait in a queue):
// it makes its events then, and a run that ended lets its pipes go.
TEST(RunApp, ARunHoldsNoDescriptorUntilItStarts) {
  std::vector<std::shared_ptr<IRunApp>> waiting;
  const std::set<std::string> before = open_descriptors();
  for (int i = 0; i < 50; ++i) {
    waiting.push_back(fake({"exit:0"}));
    waiting.back()->Setline_split(true);
    waiting.back()->register_sink(std::make_shared<TRecorder>());
  }
  EXPECT_EQ(open_descriptors().size(), before.size());
  ASSERT_TRUE(waiting.front()->run(false));
  wait_stop(*waiting.front());
  // Its events, kept for a later run; nothing else.
  EXPECT_LE(open_descriptors().size(), before.size() + 5);
}

TEST(RunApp, FailedLaunchStillEnds) {
#ifdef PELLORA_ASAN
  GTEST_SKIP() << "the sanitizer runtime needs free descriptors for its own checks";
#endif
  // With no descriptor left (a low limit, and every free slot below it
  // taken), the run fails and still ends: a run that never ran cannot make
  // its events, one that ran before (which made them) cannot make its
  // pipes. The failure reaches the hook, or standard error while no hook
  // (no log) takes it, and the run keeps it.
  struct TCase {
    const char* what;
    bool ran_before;
    Lines notices;
    const char* failure;
  };
  const TCase cases[] = {
      {"a first run", false, {"stopped:finished"}, "eventfd() failed: 24"},
      {"a run that ran before", true, {"starting:initrun", "stopped:finished"}, "pipe2() failed: 24"},
  };
  for (const TCase& c : cases) {
    for (const bool hooked : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (hooked ? ", a hook" : ", no hook"));
      auto app = fake({"exit:0"});
      if (c.ran_before) {
        ASSERT_TRUE(app->run(false));
        wait_stop(*app);
        ASSERT_TRUE(app->reset(false));
      }
      std::string reported;
      if (hooked) set_runapp_failure_hook([&](IRunApp&, const std::string& message) { reported = message; });
      auto rec = std::make_shared<TRecorder>();
      app->register_sink(rec);
      if (!hooked) ::testing::internal::CaptureStderr();
      rlimit old{};
      ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
      int highest = 0;
      for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(e.path().filename().string()));
      rlimit tight = old;
      tight.rlim_cur = static_cast<rlim_t>(highest + 1);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
      std::vector<int> fillers;
      for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
      const bool result = app->run(false);
      for (int fd : fillers) ::close(fd);
      ::setrlimit(RLIMIT_NOFILE, &old);
      set_runapp_failure_hook(nullptr);
      if (!hooked) reported = ::testing::internal::GetCapturedStderr();
      EXPECT_FALSE(result);
      const TEnd end = wait_stop(*app);
      EXPECT_EQ(end.reason, ERunAppTerminationReason::termreason_none);
      EXPECT_EQ(app->getstate(), ERunAppState::runapp_terminated);
      EXPECT_EQ(rec->notices(), c.notices);
      EXPECT_THAT(reported, HasSubstr(c.failure));
      EXPECT_THAT(app->Getlaunch_failure(), HasSubstr(c.failure));
    }
  }
}

}  // namespace
}  // namespace zuv
