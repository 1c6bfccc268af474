// How responsive the GUI thread stays: a 10 ms timer on it records how late
// each tick fires (p50, p99 and the longest stall) while the real main window
// (offscreen) takes a drop of 200 files (copies of a 2 s clip under distinct
// names, probed, with thumbnails), then shows their 200 rows while 8 more rows
// (60 s 720p clips) convert to HEVC with "convert_max" 8 and the load slider
// at 100. The ticks run for a while before each drop, so that what the drop's
// own handler costs on the GUI thread is the lateness of the first tick after
// it, and the first tick is measured from the timer's start; the longest
// stall is the longest time between two ticks. Reference in the same run: the same timer in a bare QEventLoop while the same 8 FFmpeg
// argument lists run from a plain launcher.
//
// The same run also times the 200-file drop from the drop to the first row
// the window draws (first_row_ms, the longest of the iterations); its
// reference is a bare QListWidget of the same size that adds one entry per
// dropped path and draws them.
//
// Each case runs 3 times (PELLORA_BENCH_ITERATIONS another number); the ticks
// of all its iterations make its figures. The longest stall, the p99 ratio
// and the first rows' times are printed at the end. Needs Debian's ffmpeg and ffprobe; the clips
// are made first, outside the measures. PELLORA_BENCH_CLIP_SECONDS gives the
// 8 long clips another length (a quicker run on a busy machine).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QListWidget>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/encoder_cache_seed.h"
#include "core/text/format.h"
#include "core/text/international.h"
#include "core/process/os_utils_app_instance.h"
#include "core/platform/environment_snapshot.h"
#include "core/settings/appsettings_core.h"
#include "tessaro_app/v1/forms/tessaro_mainform.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"

extern char** environ;

namespace {

using namespace pellora;
namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr int kShortClips = 200;
constexpr int kLongClips = 8;

struct TSetup {
  fs::path root;
  std::vector<std::string> short_clips;
  std::vector<std::string> long_clips;
  std::vector<std::vector<std::string>> reference_args;
  std::string problem;
};

TSetup& setup() {
  static TSetup s;
  return s;
}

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

bool make_clip(const std::string& path, const char* size, int seconds) {
  return run_and_wait({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       zuv::format("testsrc2=size=%s:rate=25:duration=%d", std::string(size), seconds), "-f",
                       "lavfi", "-i", zuv::format("sine=frequency=440:duration=%d", seconds), "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", path}) == 0;
}

// How late the ticks of a 10 ms timer fire on the thread that runs it: each
// tick's gap from the tick before it (the first one's from the start) less
// 10 ms. A stall of the thread shows as the lateness of the tick after it.
class TTickRecorder {
public:
  // The timer has no parent: it lives and dies with the recorder.
  explicit TTickRecorder(std::vector<double>& late_ms) : late_ms_(late_ms) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = TClock::now();
      const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
      late_ms_.push_back(std::max(0.0, gap - 10.0));
      last_ = now;
    });
  }
  void start() {
    last_ = TClock::now();
    timer_.start();
  }
  void stop() { timer_.stop(); }

private:
  QTimer timer_;
  std::vector<double>& late_ms_;
  TClock::time_point last_;
};

// The lateness at that fraction (0..1) of the sorted ticks.
double lateness_at(std::vector<double> late_ms, double fraction) {
  if (late_ms.empty()) return 0;
  std::sort(late_ms.begin(), late_ms.end());
  const size_t index = std::min(late_ms.size() - 1, static_cast<size_t>(fraction * (late_ms.size() - 1) + 0.5));
  return late_ms[index];
}

// p50_ms, p99_ms and max_ms: the ticks' lateness; stall_ms: the longest
// time the thread gave no tick (the longest gap between two ticks).
void report_ticks(benchmark::State& state, const std::vector<double>& late_ms) {
  state.counters["p50_ms"] = lateness_at(late_ms, 0.50);
  state.counters["p99_ms"] = lateness_at(late_ms, 0.99);
  state.counters["max_ms"] = lateness_at(late_ms, 1.0);
  state.counters["stall_ms"] = late_ms.empty() ? 0 : lateness_at(late_ms, 1.0) + 10.0;
  state.counters["ticks"] = static_cast<double>(late_ms.size());
}

// How long the ticks run before a drop.
constexpr int kTicksBeforeDropMs = 500;

// Runs the GUI thread's event loop until `done` holds or `timeout_ms` pass,
// looking every 20 ms. The loop sleeps between events, as the program's own
// does: spinning here would charge the harness's polling to the window.
template <class F>
bool pump_until(F done, int timeout_ms) {
  const auto end = TClock::now() + std::chrono::milliseconds(timeout_ms);
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done() || TClock::now() >= end) loop.quit();
  });
  check.start(20);
  if (!done()) loop.exec();
  return done();
}

bool prepare() {
  TSetup& s = setup();
  if (!s.long_clips.empty() || !s.problem.empty()) return s.problem.empty();
  if (::access("/usr/bin/ffmpeg", X_OK) != 0 || ::access("/usr/bin/ffprobe", X_OK) != 0) {
    s.problem = "ffmpeg is not installed";
    return false;
  }
  char pattern[] = "/tmp/pellora-bench-mw-XXXXXX";
  s.root = ::mkdtemp(pattern);
  fs::create_directories(s.root / "home");
  fs::create_directories(s.root / "engine");
  fs::create_directories(s.root / "drop");
  fs::create_symlink("/usr/bin/ffmpeg", s.root / "engine" / "ffmpeg");
  fs::create_symlink("/usr/bin/ffprobe", s.root / "engine" / "ffprobe");
  ::setenv("HOME", (s.root / "home").c_str(), 1);
  zuv::set_snapshot_home((s.root / "home").string());
  int seconds = 60;
  if (const char* text = std::getenv("PELLORA_BENCH_CLIP_SECONDS")) seconds = std::max(1, std::atoi(text));

  const std::string short_clip = (s.root / "short.mkv").string();
  if (!make_clip(short_clip, "640x360", 2)) {
    s.problem = "cannot make the short clip";
    return false;
  }
  for (int i = 0; i < kShortClips; ++i) {
    const fs::path copy = s.root / "drop" / zuv::format("short clip %03d.mkv", i);
    fs::copy_file(short_clip, copy);
    s.short_clips.push_back(copy.string());
  }
  for (int i = 0; i < kLongClips; ++i) {
    const std::string clip = (s.root / zuv::format("long%d.mkv", i)).string();
    if (!make_clip(clip, "1280x720", seconds)) {
      s.problem = "cannot make " + clip;
      return false;
    }
    s.long_clips.push_back(clip);
  }

  // The program's settings with the folders of this run.
  init_settings();
  TPelloraSettings program;
  read_settings(program);
  const auto store = zuv::app_settings();
  store->commit_value("working_folder", zuv::TValue::From((s.root / "work").string()));
  store->commit_value("target_folder", zuv::TValue::From((s.root / "out").string()));
  store->commit_value("bin_folder", zuv::TValue::From((s.root / "engine").string()));
  store->commit_value("convert_profile", zuv::TValue::From(econvert_profiles::hevc_normal));
  store->commit_value("convert_max", zuv::TValue::From(static_cast<int32_t>(kLongClips)));
  store->commit_value("convert_pressure_max", zuv::TValue::From(100.0));

  // The program builds its locale list at start, for the splash's
  // translation: here too, outside the measures.
  zuv::international();

  // The encoders count as self-tested: their tests are not what is measured.
  auto catalogue = new_encoder_dictionary();
  catalogue->init();
  testing::mark_encoders_self_tested(catalogue);
  set_encoder_dictionary(catalogue);
  return true;
}

void drop_on(QWidget* window, const std::vector<std::string>& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(300, 200), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  QDropEvent drop(QPointF(300, 200), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
}

// The time from start() to the first paint of a widget that `drawn` takes.
class TFirstPaint : public QObject {
public:
  explicit TFirstPaint(std::function<bool(QObject*)> drawn) : drawn_(std::move(drawn)) {
    QApplication::instance()->installEventFilter(this);
  }
  void start() {
    start_ = TClock::now();
    painted_ = false;
  }
  bool painted() const { return painted_; }
  double ms() const { return std::chrono::duration<double, std::milli>(painted_at_ - start_).count(); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!painted_ && event->type() == QEvent::Paint && drawn_(watched)) {
      painted_ = true;
      painted_at_ = TClock::now();
    }
    return false;
  }

private:
  std::function<bool(QObject*)> drawn_;
  TClock::time_point start_;
  TClock::time_point painted_at_;
  bool painted_ = true;
};

bool all_in(const std::vector<Pconversion_task>& tasks, std::initializer_list<ETaskState> states) {
  return std::all_of(tasks.begin(), tasks.end(), [&](const Pconversion_task& t) {
    const ETaskState st = t->state();
    return std::find(states.begin(), states.end(), st) != states.end();
  });
}

// The window's tasks whose first file is one of `paths`.
std::vector<Pconversion_task> tasks_of(Ttessaro_mainform& form, const std::vector<std::string>& paths) {
  std::vector<Pconversion_task> found;
  for (const auto& task : form.session()->repo()->tasks()) {
    const std::string first = media_source_first_file(task->source());
    if (std::find(paths.begin(), paths.end(), first) != paths.end()) found.push_back(task);
  }
  return found;
}

void BM_MainWindow(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError(setup().problem.c_str());
    return;
  }
  TSetup& s = setup();
  std::vector<double> late_ms;  // of every iteration
  double first_row_ms = 0;      // the longest of the iterations
  // A row of the list drawn: the row widget itself.
  TFirstPaint first_row([](QObject* o) { return o->objectName() == QLatin1String("TTessaroItem"); });
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(s.root / "out");
    fs::remove_all(s.root / "work");
    fs::remove_all(s.root / "home" / ".ZUV" / "thumb_cache");
    TMainFormOptions options;
    options.start_when_shown = false;
    auto form = std::make_unique<Ttessaro_mainform>(options);
    form->resize(1148, 584);
    form->show();
    form->do_start();
    if (!pump_until([&] { return form->ready(); }, 300000)) {
      state.SkipWithError("the engine is not ready");
      return;
    }
    TTickRecorder ticks(late_ms);
    ticks.start();
    state.ResumeTiming();

    // The ticks run before the drop: the handler's own time is the lateness
    // of the first tick after it.
    pump_until([] { return false; }, kTicksBeforeDropMs);
    first_row.start();
    drop_on(form.get(), s.short_clips);
    const bool row_drawn = pump_until([&] { return first_row.painted(); }, 600000);
    if (row_drawn) first_row_ms = std::max(first_row_ms, first_row.ms());
    std::vector<Pconversion_task> shorts;
    const bool probed = pump_until(
        [&] {
          if (shorts.size() < kShortClips) shorts = tasks_of(*form, s.short_clips);
          if (shorts.size() < kShortClips || !all_in(shorts, {ts_ready, ts_probe_failed, ts_no_content}))
            return false;
          std::vector<uint8_t> png;
          return std::all_of(shorts.begin(), shorts.end(),
                             [&](const Pconversion_task& t) { return t->picture_to_bitmap(png); }) &&
                 form->list()->count() >= kShortClips;
        },
        1800000);
    pump_until([] { return false; }, kTicksBeforeDropMs);
    drop_on(form.get(), s.long_clips);
    std::vector<Pconversion_task> longs;
    pump_until(
        [&] {
          if (longs.size() < kLongClips) longs = tasks_of(*form, s.long_clips);
          return longs.size() == kLongClips && all_in(longs, {ts_ready, ts_probe_failed, ts_no_content});
        },
        600000);
    // The reference runs the same command lines.
    s.reference_args.clear();
    for (const auto& task : longs) {
      const zuv::TResultOf<TConvertCommand> command = build_convert_cmdline(conversion_inputs(*task, true), "preview");
      if (!command.ok()) continue;
      std::vector<std::string> args = command.value().args;
      args.back() = "/dev/null";
      for (auto& a : args)
        if (a == task->working_output_path()) a = (s.root / ("reference_" + task->hash() + ".mkv")).string();
      s.reference_args.push_back(args);
    }
    for (const auto& task : longs) task->start_convert();
    const bool converted = pump_until([&] { return all_in(longs, {ts_completed, ts_stopped, ts_finalise_failed}); },
                                      3600000);
    state.PauseTiming();
    ticks.stop();
    if (!row_drawn) state.SkipWithError("no row of the 200 was drawn");
    if (!probed) state.SkipWithError("the 200 rows did not all get their thumbnails");
    if (!converted || !all_in(longs, {ts_completed})) state.SkipWithError("a conversion did not complete");
    form.reset();
    state.ResumeTiming();
  }
  report_ticks(state, late_ms);
  state.counters["first_row_ms"] = first_row_ms;
}

// The reference of the first row: a bare list that takes the same drop,
// adding an entry per path at once, and draws them.
class TBareDropList : public QListWidget {
public:
  TBareDropList() { setAcceptDrops(true); }

protected:
  void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
  void dropEvent(QDropEvent* event) override {
    for (const QUrl& url : event->mimeData()->urls()) addItem(url.toLocalFile());
    event->acceptProposedAction();
  }
};

void BM_BareListDrop(benchmark::State& state) {
  TSetup& s = setup();
  if (s.short_clips.size() != kShortClips) {
    state.SkipWithError("the window's run made no clips");
    return;
  }
  double first_row_ms = 0;  // the longest of the iterations
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<TBareDropList>();
    list->resize(1148, 584);
    list->show();
    pump_until([] { return false; }, kTicksBeforeDropMs);
    // Its entries are drawn by its viewport, once it has some.
    QWidget* viewport = list->viewport();
    TFirstPaint first_row([&](QObject* o) { return o == viewport && list->count() > 0; });
    state.ResumeTiming();
    first_row.start();
    // A list takes drops on its viewport, as a drag delivers them.
    drop_on(viewport, s.short_clips);
    if (!pump_until([&] { return first_row.painted(); }, 60000)) {
      state.SkipWithError("the bare list drew no entry");
      return;
    }
    first_row_ms = std::max(first_row_ms, first_row.ms());
  }
  state.counters["first_row_ms"] = first_row_ms;
}

void BM_BareEventLoop(benchmark::State& state) {
  TSetup& s = setup();
  if (s.reference_args.size() != kLongClips) {
    state.SkipWithError("the window's run gave no argument lists");
    return;
  }
  std::vector<double> late_ms;  // of every iteration
  for (auto _ : state) {
    TTickRecorder ticks(late_ms);
    QEventLoop loop;
    std::atomic<int> left{kLongClips};
    std::vector<std::thread> launchers;
    ticks.start();
    for (const auto& args : s.reference_args)
      launchers.emplace_back([&, args] {
        run_and_wait(args);
        if (--left == 0) QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
      });
    loop.exec();
    for (auto& t : launchers) t.join();
    ticks.stop();
  }
  report_ticks(state, late_ms);
}

int iterations() {
  const char* text = std::getenv("PELLORA_BENCH_ITERATIONS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 3;
}

// Keeps the tick figures of every case for the comparison.
class TStallReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      for (const char* counter : {"p99_ms", "stall_ms", "first_row_ms"}) {
        const auto it = run.counters.find(counter);
        if (it != run.counters.end()) figures[run.benchmark_name()][counter] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The figure of the case whose name starts with `name`; -1 without one.
  double figure(const std::string& name, const char* counter) const {
    for (const auto& [run, values] : figures)
      if (run.rfind(name, 0) == 0 && values.count(counter) != 0) return values.at(counter);
    return -1;
  }
  std::map<std::string, std::map<std::string, double>> figures;
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  QApplication app(argc, argv);
  static auto control = zuv::create_app_instance_control(
      "{6F1C2B7E-0D4A-4C55-9A61-main-window-bench}-" + std::to_string(::getpid()), 1);
  for (const auto& [name, run] : {std::pair{"BM_MainWindow", &BM_MainWindow}, std::pair{"BM_BareListDrop", &BM_BareListDrop},
                                  std::pair{"BM_BareEventLoop", &BM_BareEventLoop}})
    benchmark::RegisterBenchmark(name, run)->Iterations(iterations())->Unit(benchmark::kSecond)->UseRealTime();
  TStallReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double longest = reporter.figure("BM_MainWindow", "stall_ms");
  const double window = reporter.figure("BM_MainWindow", "p99_ms");
  const double bare = reporter.figure("BM_BareEventLoop", "p99_ms");
  const double bare_longest = reporter.figure("BM_BareEventLoop", "stall_ms");
  if (longest >= 0)
    std::printf("main window longest stall: %.1f ms (goal <= 50 ms; bare event loop %.1f ms)\n", longest, bare_longest);
  if (window >= 0) std::printf("main window p99: %.2f ms, bare event loop p99: %.2f ms\n", window, bare);
  if (window >= 0 && bare > 0) std::printf("p99 main window / bare event loop: %.2f (goal <= 1.5)\n", window / bare);
  const double first_row = reporter.figure("BM_MainWindow", "first_row_ms");
  const double bare_first_row = reporter.figure("BM_BareListDrop", "first_row_ms");
  if (first_row >= 0 && bare_first_row > 0)
    std::printf("first row after the 200-file drop: main window %.1f ms, bare list %.1f ms, ratio %.2f\n", first_row,
                bare_first_row, first_row / bare_first_row);
  pellora::clear_settings();
  std::error_code ec;
  if (!setup().root.empty()) fs::remove_all(setup().root, ec);
  return 0;
}
