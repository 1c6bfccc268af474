// Recursive walks of /usr against find(1), in the same run.
//
//   Names:   TDirectory::Walkthrough with callbacks (names only; each entry's
//            path is built) against `find /usr > /dev/null`.
//   Listing: the listing form of TDirectory::Walkthrough (every entry's path
//            in a vector; links are examined to tell links to folders)
//            against the same find.
//   Sizes:   TDirectory::Size (every entry examined) against
//            `find /usr -printf '%s\n' > /dev/null`.
//
// The ratio to read: find's time divided by ours (above 1: we are faster).
// The first iteration of each warms the page cache; run with
// --benchmark_repetitions for steadier figures.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/files/path_utils_directory.h"

extern char** environ;

namespace {

using namespace zuv;
using enum EWalkThroughParsingOption;
using enum EWalkThroughRecurseOption;

constexpr const char* kRoot = "/usr";

// Runs the command with its output going to /dev/null; false when it could
// not be run or failed.
bool run_quiet(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Names_DirWalk(benchmark::State& state) {
  int64_t entries = 0;
  for (auto _ : state) {
    size_t bytes = 0;
    const TWalkThroughCb post = [&bytes](const std::string& folder, int32_t, TPathInformation& e,
                                         EWalkThroughResponse&) {
      std::string path;
      path.reserve(folder.size() + 1 + e.Name.size());
      path.append(folder).append("/").append(e.Name);
      bytes += path.size();
    };
    entries = TDirectory::Walkthrough(nullptr, post, kRoot, "*", {});
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_Names_Listing(benchmark::State& state) {
  size_t entries = 0;
  const EWalkThroughParsingOptions all{include_normal, include_symlink, include_hidden};
  for (auto _ : state) {
    const auto paths = TDirectory::Walkthrough(kRoot, "*", all, all, {recurse_dir, recurse_hidden});
    entries = paths.size();
    benchmark::DoNotOptimize(paths.data());
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_Names_Find(benchmark::State& state) {
  for (auto _ : state)
    if (!run_quiet({"find", kRoot})) state.SkipWithError("find failed");
}

void BM_Sizes_DirWalk(benchmark::State& state) {
  TFileOpResult r;
  for (auto _ : state) {
    r = TDirectory::Size(kRoot, "*", {include_normal, include_symlink}, {recurse_dir, recurse_hidden});
    benchmark::DoNotOptimize(r.size_processed);
  }
  state.counters["files"] = static_cast<double>(r.files_processed + r.links_processed);
}

void BM_Sizes_Find(benchmark::State& state) {
  for (auto _ : state)
    if (!run_quiet({"find", kRoot, "-printf", "%s\n"})) state.SkipWithError("find failed");
}

}  // namespace

BENCHMARK(BM_Names_DirWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Names_Listing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Names_Find)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sizes_DirWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sizes_Find)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
