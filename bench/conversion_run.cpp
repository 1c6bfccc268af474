// Eight conversions to HEVC by the conversion repository (default settings:
// at most 8 at once, the load sampler blocking new starts above 90 %, two
// seconds between starts), against the same FFmpeg argument lists run by a
// plain launcher at a fixed parallelism P = 1, 2, 4 and 8, the preview
// output written to /dev/null.
//
// Each case runs once. After the runs the ratios are printed: the
// repository's wall time over the best P's and over P = 1's, and the
// program's own CPU time over its FFmpeg children's.
//
// Needs Debian's ffmpeg and ffprobe; the clips (30 s, 1280x720, 25 fps,
// stereo) are made first, outside the measures. PELLORA_BENCH_CLIP_SECONDS
// gives the clips another length (a quicker run on a busy machine).
// PELLORA_BENCH_PRESSURE_MAX gives "convert_pressure_max" another value: on a
// machine others keep above the limit, the sampler holds every start back
// (100 never holds one).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/encoder_cache_seed.h"
#include "support/tessaro_headless.h"
#include "core/text/format.h"
#include "core/platform/environment_snapshot.h"
#include "core/settings/appsettings_core.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"

extern char** environ;

namespace {

using namespace pellora;
using pellora::testing::THeadlessConversion;
namespace fs = std::filesystem;

constexpr int kClips = 8;

struct TSetup {
  fs::path root;
  std::vector<std::string> clips;
  std::shared_ptr<zuv::IAppSettingsInternal> store;
  std::vector<std::vector<std::string>> reference_args;  // one list per clip
  std::string problem;
};

TSetup& setup() {
  static TSetup s;
  return s;
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// Starts the program with its standard handles on /dev/null, as the runner
// gives FFmpeg no terminal either.
bool spawn(const std::vector<std::string>& args, pid_t& pid) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const bool ok = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  return ok;
}

int run_and_wait(const std::vector<std::string>& args) {
  pid_t pid;
  if (!spawn(args, pid)) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Runs the lists with at most `parallel` processes at once.
bool run_parallel(const std::vector<std::vector<std::string>>& lists, int parallel) {
  std::map<pid_t, size_t> running;
  size_t next = 0;
  bool ok = true;
  while (next < lists.size() || !running.empty()) {
    while (next < lists.size() && static_cast<int>(running.size()) < parallel) {
      pid_t pid;
      if (!spawn(lists[next], pid)) return false;
      running[pid] = next++;
    }
    int status = 0;
    const pid_t done = ::wait(&status);
    if (done < 0) return false;
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    running.erase(done);
  }
  return ok;
}

bool prepare() {
  TSetup& s = setup();
  if (!s.clips.empty() || !s.problem.empty()) return s.problem.empty();
  if (::access("/usr/bin/ffmpeg", X_OK) != 0 || ::access("/usr/bin/ffprobe", X_OK) != 0) {
    s.problem = "ffmpeg is not installed";
    return false;
  }
  char pattern[] = "/tmp/pellora-bench-XXXXXX";
  s.root = ::mkdtemp(pattern);
  fs::create_directories(s.root / "home");
  fs::create_directories(s.root / "engine");
  fs::create_symlink("/usr/bin/ffmpeg", s.root / "engine" / "ffmpeg");
  fs::create_symlink("/usr/bin/ffprobe", s.root / "engine" / "ffprobe");
  ::setenv("HOME", (s.root / "home").c_str(), 1);
  zuv::set_snapshot_home((s.root / "home").string());
  int seconds = 30;
  if (const char* text = std::getenv("PELLORA_BENCH_CLIP_SECONDS")) seconds = std::max(1, std::atoi(text));
  for (int i = 0; i < kClips; ++i) {
    const std::string clip = (s.root / zuv::format("clip%d.mkv", i)).string();
    const std::vector<std::string> make = {
        "/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        zuv::format("testsrc2=size=1280x720:rate=25:duration=%d,noise=alls=%d:allf=t", seconds, 10 + i), "-f",
        "lavfi", "-i", zuv::format("sine=frequency=440:duration=%d", seconds), "-c:v", "libx264", "-preset",
        "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", clip};
    if (run_and_wait(make) != 0) {
      s.problem = "cannot make " + clip;
      return false;
    }
    s.clips.push_back(clip);
  }

  // The settings as the program makes them, with the folders of this run.
  s.store = zuv::new_app_settings({});
  if (!init_settings(s.store) || s.store->wait_settings_built(10000) != zuv::EAppSettingsState::ss_ready) {
    s.problem = "the settings cannot be built";
    return false;
  }
  s.store->commit_value("working_folder", zuv::TValue::From((s.root / "work").string()));
  s.store->commit_value("target_folder", zuv::TValue::From((s.root / "out").string()));
  s.store->commit_value("bin_folder", zuv::TValue::From((s.root / "engine").string()));
  s.store->commit_value("convert_profile", zuv::TValue::From(econvert_profiles::hevc_normal));
  if (const char* text = std::getenv("PELLORA_BENCH_PRESSURE_MAX"))
    s.store->commit_value("convert_pressure_max", zuv::TValue::From(std::atof(text)));

  // The encoders count as self-tested: their tests are not what is measured.
  auto catalogue = new_encoder_dictionary();
  catalogue->init();
  testing::mark_encoders_self_tested(catalogue);
  set_encoder_dictionary(catalogue);
  return true;
}

// The repository's run: probes first (not measured), then the eight
// conversions from their start to their completion.
void BM_Repository(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError(setup().problem.c_str());
    return;
  }
  TSetup& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(s.root / "out");
    fs::remove_all(s.root / "work");
    THeadlessConversion run(s.store, true);
    if (!run.prepare(300000)) {
      state.SkipWithError("the engine is not ready");
      return;
    }
    std::vector<Pconversion_task> tasks;
    for (const auto& clip : s.clips) {
      TMedia_source source;
      source.display_title = fs::path(clip).stem().string();
      source.medias = {clip};
      source.source_type = eMediaSourceType::media_source_file;
      source.playlist_id = source.angle_id = -1;
      tasks.push_back(run.add(source));
    }
    // Ready, with the thumbnail the session asks for made: no thumbnail run
    // overlaps the measure.
    run.wait_until(
        [&] {
          std::vector<uint8_t> png;
          return std::all_of(tasks.begin(), tasks.end(), [&](const Pconversion_task& t) {
            return t && t->state() == ts_ready && t->picture_to_bitmap(png);
          });
        },
        60000);
    s.reference_args.clear();
    for (const auto& task : tasks) {
      std::vector<std::string> args;
      std::vector<std::shared_ptr<IffmpegEncoder>> encoders;
      std::string error;
      if (!task || !build_convert_cmdline(task, "preview", args, encoders, error)) {
        state.SkipWithError("no command line");
        return;
      }
      args.back() = "/dev/null";  // the preview
      for (auto& a : args)
        if (a == task->working_output_path()) a = (s.root / ("reference_" + task->hash() + ".mkv")).string();
      s.reference_args.push_back(args);
    }
    const double self_before = cpu_seconds(RUSAGE_SELF);
    const double children_before = cpu_seconds(RUSAGE_CHILDREN);
    state.ResumeTiming();
    for (const auto& task : tasks) task->start_convert();
    const bool done = run.wait_until(
        [&] {
          return std::all_of(tasks.begin(), tasks.end(), [](const Pconversion_task& t) {
            const ETaskState st = t->state();
            return st == ts_completed || st == ts_stopped || st == ts_finalise_failed;
          });
        },
        3600000);
    state.PauseTiming();
    const double self = cpu_seconds(RUSAGE_SELF) - self_before;
    const double children = cpu_seconds(RUSAGE_CHILDREN) - children_before;
    state.counters["own_cpu_s"] = self;
    state.counters["children_cpu_s"] = children;
    state.counters["own_over_children"] = children > 0 ? self / children : 0;
    for (const auto& task : tasks)
      if (!done || task->state() != ts_completed) state.SkipWithError("a conversion did not complete");
    state.ResumeTiming();
  }
}

void BM_PlainFFmpeg(benchmark::State& state) {
  TSetup& s = setup();
  if (s.reference_args.size() != kClips) {
    state.SkipWithError("the repository's run gave no argument lists");
    return;
  }
  for (auto _ : state)
    if (!run_parallel(s.reference_args, static_cast<int>(state.range(0)))) state.SkipWithError("ffmpeg failed");
}

BENCHMARK(BM_Repository)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PlainFFmpeg)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Keeps every run's wall time for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const double seconds = run.GetAdjustedRealTime();
      if (run.error_occurred) continue;
      walls[run.benchmark_name()] = seconds;
      if (run.benchmark_name().rfind("BM_Repository", 0) == 0) {
        const auto it = run.counters.find("own_over_children");
        if (it != run.counters.end()) own_over_children = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> walls;
  double own_over_children = -1;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double repo = -1, best = -1, p1 = -1;
  for (const auto& [name, wall] : reporter.walls) {
    if (name.rfind("BM_Repository", 0) == 0) repo = wall;
    if (name.rfind("BM_PlainFFmpeg", 0) == 0) {
      best = best < 0 ? wall : std::min(best, wall);
      if (name.find("/1/") != std::string::npos) p1 = wall;
    }
  }
  if (repo > 0 && best > 0 && p1 > 0) {
    std::printf("repository / best P:   %.3f (target <= 1.05)\n", repo / best);
    std::printf("repository / P = 1:    %.3f (target <= 0.70)\n", repo / p1);
    for (const auto& [name, wall] : reporter.walls)
      if (name.rfind("BM_PlainFFmpeg", 0) == 0) std::printf("repository / %s: %.3f\n", name.c_str(), repo / wall);
  }
  if (reporter.own_over_children >= 0)
    std::printf("own CPU / children CPU: %.4f (target <= 0.01)\n", reporter.own_over_children);
  std::error_code ec;
  if (!setup().root.empty()) fs::remove_all(setup().root, ec);
  return 0;
}
