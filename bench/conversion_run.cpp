// Eight conversions to HEVC by the conversion repository (default settings:
// at most 8 at once, the load sampler blocking new starts above 90 %, two
// seconds between starts), against the same FFmpeg argument lists run by a
// plain launcher at a fixed parallelism P = 1, 2, 4 and 8, and at P = 8 with
// each start two seconds after the last (the spacing the task's authorisation
// gives the repository: what lies above that reference is our own cost). The
// preview output is written to /dev/null. Every case runs with clips of 10 s
// and of 30 s (the benchmark's argument: clip seconds, then P).
//
// The repository, the spaced reference and P = 8 run once in each of 3
// rounds (PELLORA_BENCH_ROUNDS another number), one after the other at each
// clip length, so that each round's repository is compared with references
// run just after it: one run alone moves by several per cent from one run to
// the next on a machine this full. P = 1, 2 and 4 run in the first round.
// After the runs the ratios are printed for each clip length: the median of
// the rounds' repository over spaced reference and over the best fixed P
// (each round's ratio beside it), the repository over each fixed P, and the
// program's own CPU time over its FFmpeg children's.
//
// Needs Debian's ffmpeg and ffprobe; the clips (1280x720, 25 fps, stereo)
// are made first, outside the measures. PELLORA_BENCH_CLIP_SECONDS gives other
// clip lengths, separated by commas (a quicker run on a busy machine: "3").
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
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/encoder_cache_seed.h"
#include "support/tessaro_headless.h"
#include "core/text/format.h"
#include "core/platform/environment_snapshot.h"
#include "core/settings/appsettings_core.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"
#include "tessaro_app/v1/tessaro_source_formats.h"

extern char** environ;

namespace {

// The inputs of a task's conversion with the reference's input: the source
// file by its path, read as the probe found (the program's own run reads it
// through a descriptor it is handed).
pellora::TConversionInputs reference_inputs(pellora::Iffmpeg_conversion_task& task) {
  pellora::TConversionInputs inputs = pellora::conversion_inputs(task);
  inputs.input_args = pellora::source_file_input_args(
      task.source().medias.at(0), pellora::source_demuxer(task.source_info().format.format_name));
  return inputs;
}

using namespace pellora;
using pellora::testing::THeadlessConversion;
namespace fs = std::filesystem;

constexpr int kClips = 8;

struct TSetup {
  fs::path root;
  std::map<int, std::vector<std::string>> clips;  // by clip seconds
  std::shared_ptr<zuv::IAppSettingsInternal> store;
  // One list per clip, by clip seconds: those of the repository's run.
  std::map<int, std::vector<std::vector<std::string>>> reference_args;
  std::string problem;
  bool prepared = false;
};

// The clip lengths the cases run with, in seconds.
std::vector<int> clip_lengths() {
  std::vector<int> lengths;
  if (const char* text = std::getenv("PELLORA_BENCH_CLIP_SECONDS")) {
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');)
      if (const int seconds = std::atoi(item.c_str()); seconds > 0) lengths.push_back(seconds);
  }
  if (lengths.empty()) lengths = {10, 30};
  return lengths;
}

// Seconds between two starts of the spaced reference, as the authorisation
// spaces the repository's.
constexpr int kStartSpacingSeconds = 2;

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

// Runs the lists with at most `parallel` processes at once, and no start
// earlier than `spacing` after the one before it.
bool run_parallel(const std::vector<std::vector<std::string>>& lists, int parallel,
                  std::chrono::seconds spacing = std::chrono::seconds(0)) {
  std::map<pid_t, size_t> running;
  size_t next = 0;
  bool ok = true;
  auto next_start = std::chrono::steady_clock::now();
  while (next < lists.size() || !running.empty()) {
    while (next < lists.size() && static_cast<int>(running.size()) < parallel) {
      // The children that end meanwhile are reaped below, after the wait.
      std::this_thread::sleep_until(next_start);
      pid_t pid;
      if (!spawn(lists[next], pid)) return false;
      running[pid] = next++;
      next_start = std::chrono::steady_clock::now() + spacing;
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
  if (s.prepared || !s.problem.empty()) return s.problem.empty();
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
  // A runtime folder of its own, as every test has: nothing of the run meets
  // at the rendezvous in the account's home.
  const fs::path runtime = s.root / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  for (const int seconds : clip_lengths())
    for (int i = 0; i < kClips; ++i) {
      const std::string clip = (s.root / zuv::format("clip%d_%ds.mkv", i, seconds)).string();
      const std::vector<std::string> make = {
          "/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
          zuv::format("testsrc2=size=1280x720:rate=25:duration=%d,noise=alls=%d:allf=t", seconds, 10 + i), "-f",
          "lavfi", "-i", zuv::format("sine=frequency=440:duration=%d", seconds), "-c:v", "libx264", "-preset",
          "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", clip};
      if (run_and_wait(make) != 0) {
        s.problem = "cannot make " + clip;
        return false;
      }
      s.clips[seconds].push_back(clip);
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
  s.prepared = true;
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
  const int seconds = static_cast<int>(state.range(0));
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
    for (const auto& clip : s.clips[seconds]) {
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
    auto& reference_args = s.reference_args[seconds];
    reference_args.clear();
    for (const auto& task : tasks) {
      const zuv::TResultOf<TConvertCommand> command =
          task ? build_convert_cmdline(reference_inputs(*task), "preview")
               : zuv::TResultOf<TConvertCommand>(zuv::TResult::failure("no task"));
      if (!command.ok()) {
        state.SkipWithError("no command line");
        return;
      }
      std::vector<std::string> args = command.value().args;
      args.back() = "/dev/null";  // the preview
      for (auto& a : args)
        if (a == task->working_output_path()) a = (s.root / ("reference_" + task->hash() + ".mkv")).string();
      reference_args.push_back(args);
    }
    const double self_before = cpu_seconds(RUSAGE_SELF);
    const double children_before = cpu_seconds(RUSAGE_CHILDREN);
    state.ResumeTiming();
    for (const auto& task : tasks)
      zuv::drop_result(task->start_convert(), "a task that does not start ends stopped, which the wait sees");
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

// The repository's lists of that clip length, or none.
const std::vector<std::vector<std::string>>* reference_of(benchmark::State& state) {
  const auto& all = setup().reference_args;
  const auto it = all.find(static_cast<int>(state.range(0)));
  if (it == all.end() || it->second.size() != kClips) {
    state.SkipWithError("the repository's run gave no argument lists");
    return nullptr;
  }
  return &it->second;
}

// Arguments: clip seconds, P.
void BM_PlainFFmpeg(benchmark::State& state) {
  const auto* lists = reference_of(state);
  if (lists == nullptr) return;
  for (auto _ : state)
    if (!run_parallel(*lists, static_cast<int>(state.range(1)))) state.SkipWithError("ffmpeg failed");
}

// P = 8, each start two seconds after the one before. Argument: clip seconds.
void BM_PlainFFmpegSpaced(benchmark::State& state) {
  const auto* lists = reference_of(state);
  if (lists == nullptr) return;
  for (auto _ : state)
    if (!run_parallel(*lists, kClips, std::chrono::seconds(kStartSpacingSeconds))) state.SkipWithError("ffmpeg failed");
}

// How many rounds run: PELLORA_BENCH_ROUNDS, else 3.
int rounds() {
  const char* text = std::getenv("PELLORA_BENCH_ROUNDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 3;
}

// Round by round, at each clip length: the repository, the spaced reference
// and P = 8 (the best fixed P here), each pair close in time; P = 1, 2 and 4
// in the first round only.
void register_cases() {
  for (int round = 0; round < rounds(); ++round)
    for (const int seconds : clip_lengths()) {
      std::vector<benchmark::internal::Benchmark*> cases = {
          benchmark::RegisterBenchmark("BM_Repository", BM_Repository)->Arg(seconds),
          benchmark::RegisterBenchmark("BM_PlainFFmpegSpaced", BM_PlainFFmpegSpaced)->Arg(seconds)};
      auto* plain = benchmark::RegisterBenchmark("BM_PlainFFmpeg", BM_PlainFFmpeg);
      for (const int parallel : {1, 2, 4, 8})
        if (round == 0 || parallel == kClips) plain->Args({seconds, parallel});
      cases.push_back(plain);
      for (auto* b : cases) b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    }
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Keeps every run's wall time for the ratios, by case and clip length, in
// the order they ran.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  struct TFigures {
    std::vector<double> repository, spaced, own_over_children;
    std::map<int, std::vector<double>> fixed;  // by P
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double seconds = run.GetAdjustedRealTime();
      // The arguments: clip seconds, then P.
      int clip = 0, parallel = 0;
      char slash = 0;
      std::istringstream(run.run_name.args) >> clip >> slash >> parallel;
      TFigures& f = figures[clip];
      const std::string& name = run.run_name.function_name;
      if (name == "BM_Repository") {
        f.repository.push_back(seconds);
        const auto it = run.counters.find("own_over_children");
        if (it != run.counters.end()) f.own_over_children.push_back(it->second.value);
      } else if (name == "BM_PlainFFmpegSpaced") {
        f.spaced.push_back(seconds);
      } else if (name == "BM_PlainFFmpeg") {
        f.fixed[parallel].push_back(seconds);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<int, TFigures> figures;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_cases();
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [clip, f] : reporter.figures) {
    if (f.repository.empty()) continue;
    std::printf("%d s clips (%zu rounds):\n", clip, f.repository.size());
    // Each round's repository over the reference run just after it; the
    // median of those ratios.
    const auto paired = [&f](const std::vector<double>& reference) {
      std::vector<double> ratios;
      for (size_t i = 0; i < std::min(f.repository.size(), reference.size()); ++i)
        ratios.push_back(f.repository[i] / reference[i]);
      return ratios;
    };
    const auto print = [](const char* what, const std::vector<double>& ratios, const char* target) {
      if (ratios.empty()) return;
      std::printf("  %-34s %.3f  (rounds:", what, median(ratios));
      for (const double r : ratios) std::printf(" %.3f", r);
      std::printf(")%s\n", target);
    };
    print(zuv::format("repository / P = 8 spaced by %d s:", kStartSpacingSeconds).c_str(), paired(f.spaced),
          " target <= 1.02");
    // The best fixed P by its median time.
    int best = 0;
    for (const auto& [parallel, walls] : f.fixed)
      if (best == 0 || median(walls) < median(f.fixed.at(best))) best = parallel;
    if (best != 0)
      print(zuv::format("repository / best fixed P (P = %d):", best).c_str(),
            best == kClips ? paired(f.fixed.at(best)) : std::vector<double>{median(f.repository) / median(f.fixed.at(best))},
            " target <= 1.05 at 30 s clips");
    for (const auto& [parallel, walls] : f.fixed)
      std::printf("  repository / P = %d (medians):       %.3f\n", parallel, median(f.repository) / median(walls));
    if (!f.own_over_children.empty())
      std::printf("  own CPU / children CPU (median):    %.4f (target <= 0.01)\n", median(f.own_over_children));
  }
  std::error_code ec;
  if (!setup().root.empty()) fs::remove_all(setup().root, ec);
  return 0;
}
