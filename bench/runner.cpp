// The outside-process runner against the bare system:
// - line throughput: a child printing 20 million short lines, read and cut by
//   the runner, against `wc -l` reading the same child's pipe;
// - start-to-stop cost of a run of /bin/true against posix_spawn + waitpid.
//
// The flooding child is this program itself, started with "--flood N".
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/process/os_runapp.h"

// Times child processes run through the runner and through plain posix_spawn, once for line flow
// and once for a child that ends at once. The executable plays two roles: main sends a --flood
// call into flood(), which writes lines to standard output, and otherwise runs the benchmarks,
// which find the program again through self_path(). TLineCounter tallies what the runner delivers;
// the reference side connects flood child and wc with pipes. Both line benchmarks compare the
// tally with kLines, so a lost line becomes an error and not a fast result.
extern char** environ;

namespace {

constexpr long kLines = 20000000;

std::string self_path() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length; a failure gives
  // an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int flood(long count) {
  constexpr std::string_view kLine = "0123456\n";
  std::string block;
  for (int i = 0; i < 8192; ++i) block += kLine;
  auto write_all = [](std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(1, data.data(), data.size());
      // A write may take only part of the data or be interrupted: the loop retries after EINTR and
      // otherwise drops just the bytes written.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) std::_Exit(1);
      data.remove_prefix(static_cast<size_t>(n));
    }
  };
  for (; count >= 8192; count -= 8192) write_all(block);
  // The rest after the full blocks: 20,000,000 is 2,441 blocks of 8,192 lines plus 3,328 lines,
  // here 26,624 bytes. A rest of 0 writes nothing.
  write_all(std::string_view(block).substr(0, static_cast<size_t>(count) * kLine.size()));
  return 0;
}

class TLineCounter : public zuv::IAppStdHandleSink {
public:
  void stdout_lines(const std::shared_ptr<zuv::IRunApp>&, const zuv::TLineViews& lines) override {
    count += static_cast<long>(lines.size());
    ++calls;
  }
  // Error lines go into the same count, so a message from the child also breaks the comparison
  // with kLines.
  void stderr_lines(const std::shared_ptr<zuv::IRunApp>&, const zuv::TLineViews& lines) override {
    count += static_cast<long>(lines.size());
  }
  long count = 0;
  long calls = 0;
};

void BM_RunnerLines(benchmark::State& state) {
  const std::string self = self_path();
  for (auto _ : state) {
    auto app = zuv::create_run_app({self, "--flood", std::to_string(kLines)}, "flood", "");
    auto counter = std::make_shared<TLineCounter>();
    app->register_sink(counter);
    app->Setline_split(true);
    app->Setrecord_stdout(false);
    app->Setrecord_stderr(false);
    // The tally is read as soon as run returns, so this relies on every line having reached the
    // sink by then.
    if (!app->run(false) || counter->count != kLines) state.SkipWithError("lines lost");
    state.counters["reads"] = static_cast<double>(counter->calls);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
// Wall-clock time is the measure, because much of the work happens in the child and not in this
// process.
BENCHMARK(BM_RunnerLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// A negative descriptor leaves that stream inherited. Returns -1 if the child could not be
// started.
pid_t spawn(const char* path, char* const* argv, int in_fd, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = -1;
  if (::posix_spawn(&pid, path, &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void BM_WcLines(benchmark::State& state) {
  std::string self = self_path();
  std::string flag = "--flood", count = std::to_string(kLines), wc = "wc", l = "-l";
  char* flood_argv[] = {self.data(), flag.data(), count.data(), nullptr};
  char* wc_argv[] = {wc.data(), l.data(), nullptr};
  for (auto _ : state) {
    int lines[2], result[2];
    // Close-on-exec keeps the pipe ends out of the children, except for the copies dup2 makes on 0
    // and 1. A stray write end in wc would keep it from ever seeing the end of its input.
    if (::pipe2(lines, O_CLOEXEC) != 0 || ::pipe2(result, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    const pid_t producer = spawn(self.c_str(), flood_argv, -1, lines[1]);
    const pid_t reader = spawn("/usr/bin/wc", wc_argv, lines[0], result[1]);
    ::close(lines[0]);
    ::close(lines[1]);
    ::close(result[1]);
    char text[64] = {};
    const ssize_t n = ::read(result[0], text, sizeof text - 1);
    ::close(result[0]);
    ::waitpid(producer, nullptr, 0);
    ::waitpid(reader, nullptr, 0);
    if (n <= 0 || std::atol(text) != kLines) state.SkipWithError("wc counted otherwise");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_WcLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunnerTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto app = zuv::create_run_app({"/bin/true"}, "true", "");
    if (!app->run(false)) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_RunnerTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SpawnTrue(benchmark::State& state) {
  std::string path = "/bin/true";
  char* argv[] = {path.data(), nullptr};
  for (auto _ : state) {
    const pid_t pid = spawn(path.c_str(), argv, -1, -1);
    int status = 0;
    // The order matters: waitpid with -1 would wait for any child. A nonzero status covers both a
    // failing exit code and a death by signal.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || status != 0) state.SkipWithError("spawn failed");
  }
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Must come before the library reads the arguments, which would reject --flood as unknown.
  if (argc == 3 && std::strcmp(argv[1], "--flood") == 0) return flood(std::atol(argv[2]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
