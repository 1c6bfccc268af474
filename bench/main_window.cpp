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
// A collection of thousands (BM_MainWindowCollection/N, N = 1,000 and 5,000
// files: names linked to one 2 s clip), each figure beside a bare list in the
// same run:
// - while the window takes a drop of the N files and probes them (with their
//   thumbnails) the same 10 ms ticks give p50, p99 and the longest stall; the
//   reference (BM_BareListCollection/N) is a bare QListWidget that takes the
//   same drop while a plain launcher runs the same ffprobe per file, as many
//   at once as the window probes ("probe_max"), and one picture per file as
//   its probe ends (as the window starts a row's thumbnail);
// - resident memory per row after probing (the growth from before the drop,
//   over N);
// - the process's CPU over 10 s of idle with the N rows listed (the bare
//   list's with its N entries beside it);
// - resident memory per finished conversion: 5 conversions of rows first,
//   then the growth over 10 more;
// - a restart with the N rows: from the new window to its N rows listed and
//   drawn, beside the start of the same window with an empty list (to ready
//   and drawn).
// PELLORA_BENCH_COLLECTIONS gives other counts (separated by commas);
// PELLORA_BENCH_DROP_BATCH drops the N files in drops of that many, each
// after the last one's files were probed. The collection cases run once each
// (PELLORA_BENCH_COLLECTION_ITERATIONS another number); the 200-file cases below
// are not run when PELLORA_BENCH_COLLECTION_ONLY is set.
//
// Each case runs 3 times (PELLORA_BENCH_ITERATIONS another number); the ticks
// of all its iterations make its figures. The longest stall, the p99 ratio
// and the first rows' times are printed at the end. Needs Debian's ffmpeg and ffprobe; the clips
// are made first, outside the measures. PELLORA_BENCH_CLIP_SECONDS gives the
// 8 long clips another length (a quicker run on a busy machine).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/encoder_cache_seed.h"
#include "support/resident_memory.h"
#include "core/text/format.h"
#include "core/text/international.h"
#include "core/process/os_utils_app_instance.h"
#include "core/platform/environment_snapshot.h"
#include "core/settings/appsettings_core.h"
#include "tessaro_app/v1/forms/tessaro_mainform.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"
#include "tessaro_app/v1/tessaro_source_formats.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"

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
namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr int kShortClips = 200;
constexpr int kLongClips = 8;

struct TSetup {
  fs::path root;
  std::vector<std::string> short_clips;
  std::vector<std::string> long_clips;
  std::vector<std::vector<std::string>> reference_args;
  // The collection's files, by their count: names linked to the short clip.
  std::map<int, std::vector<std::string>> collections;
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
  // A runtime folder of its own, as every test has: nothing of the run meets
  // at the rendezvous in the account's home.
  const fs::path runtime = s.root / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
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
      const zuv::TResultOf<TConvertCommand> command = build_convert_cmdline(reference_inputs(*task), "preview");
      if (!command.ok()) continue;
      std::vector<std::string> args = command.value().args;
      args.back() = "/dev/null";
      for (auto& a : args)
        if (a == task->working_output_path()) a = (s.root / ("reference_" + task->hash() + ".mkv")).string();
      s.reference_args.push_back(args);
    }
    for (const auto& task : longs)
      zuv::drop_result(task->start_convert(), "a task that does not start ends stopped, which the wait sees");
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

// --- A collection of thousands

// The collection of `count` files (made once): names linked to the short clip.
const std::vector<std::string>& collection(int count) {
  TSetup& s = setup();
  std::vector<std::string>& files = s.collections[count];
  if (!files.empty()) return files;
  const fs::path folder = s.root / zuv::format("collection%d", count);
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const fs::path link = folder / zuv::format("clip %05d.mkv", i);
    fs::create_hard_link(s.root / "short.mkv", link);
    files.push_back(link.string());
  }
  return files;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's CPU in percent of one core while the GUI thread's event loop
// runs idle for `ms` (nothing of the harness wakes it meanwhile).
double idle_cpu_percent(int ms) {
  const double cpu = cpu_seconds();
  const auto start = TClock::now();
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  const double wall = std::chrono::duration<double>(TClock::now() - start).count();
  return 100.0 * (cpu_seconds() - cpu) / wall;
}

// Waits, off the GUI thread, for the window's tasks of `paths` to be probed
// with their pictures (what a poll of thousands of tasks costs is not charged
// to the GUI thread's ticks).
class TProbedWatch {
public:
  TProbedWatch(Ttessaro_mainform& form, const std::vector<std::string>& paths)
      : session_(form.session()), paths_(paths.begin(), paths.end()) {
    thread_ = std::thread([this] { watch(); });
  }
  ~TProbedWatch() {
    stop_ = true;
    thread_.join();
  }
  bool done() const { return done_; }
  std::vector<Pconversion_task> tasks() {
    std::lock_guard lock(mutex_);
    return tasks_;
  }

private:
  void watch() {
    while (!stop_ && !done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      std::vector<Pconversion_task> found;
      for (const auto& task : session_->repo()->tasks())
        if (paths_.count(media_source_first_file(task->source())) != 0) found.push_back(task);
      if (found.size() < paths_.size()) continue;
      if (!all_in(found, {ts_ready, ts_probe_failed, ts_no_content})) continue;
      std::vector<uint8_t> png;
      if (!std::all_of(found.begin(), found.end(), [&](const Pconversion_task& t) { return t->picture_to_bitmap(png); }))
        continue;
      {
        std::lock_guard lock(mutex_);
        tasks_ = std::move(found);
      }
      done_ = true;
    }
  }

  std::shared_ptr<IConversionSession> session_;
  std::set<std::string> paths_;
  std::mutex mutex_;
  std::vector<Pconversion_task> tasks_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Paints of a widget, counted.
class TPaintCount : public QObject {
public:
  explicit TPaintCount(QWidget* widget) { widget->installEventFilter(this); }
  int paints() const { return paints_; }

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints_;
    return false;
  }

private:
  int paints_ = 0;
};

// A new window on the settings' working folder, shown; the time from its
// creation to the engine ready with `rows` rows listed and the list drawn
// after that (0 when it never came). Once they are all listed the list is
// asked to draw itself, so that the measure does not wait for some later
// change to draw it.
double start_window(std::unique_ptr<Ttessaro_mainform>& form, int rows, int timeout_ms) {
  const auto start = TClock::now();
  TMainFormOptions options;
  options.start_when_shown = false;
  form = std::make_unique<Ttessaro_mainform>(options);
  form->resize(1148, 584);
  form->show();
  form->do_start();
  QListWidget* list = form->list();
  TPaintCount painted(list->viewport());
  int paints_then = -1;  // the paints when the rows were all there
  const bool shown = pump_until(
      [&] {
        if (paints_then < 0 && form->ready() && list->count() >= rows) {
          paints_then = painted.paints();
          list->viewport()->update();
        }
        return paints_then >= 0 && painted.paints() > paints_then;
      },
      timeout_ms);
  return shown ? std::chrono::duration<double, std::milli>(TClock::now() - start).count() : 0;
}

// The collections' sizes: 1,000 and 5,000, or PELLORA_BENCH_COLLECTIONS's
// (counts separated by commas).
std::vector<int> collection_counts() {
  std::vector<int> counts;
  if (const char* text = std::getenv("PELLORA_BENCH_COLLECTIONS")) {
    std::string item;
    for (const char* c = text;; ++c) {
      if (*c == ',' || *c == 0) {
        if (const int count = std::atoi(item.c_str()); count > 0) counts.push_back(count);
        item.clear();
        if (*c == 0) break;
      } else {
        item += *c;
      }
    }
  }
  if (counts.empty()) counts = {1000, 5000};
  return counts;
}

int collection_iterations() {
  const char* text = std::getenv("PELLORA_BENCH_COLLECTION_ITERATIONS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 1;
}

int drop_batch(int count) {
  const char* text = std::getenv("PELLORA_BENCH_DROP_BATCH");
  const int batch = text != nullptr ? std::atoi(text) : 0;
  return batch > 0 ? std::min(batch, count) : count;
}

constexpr int kWarmConversions = 5;
constexpr int kMeasuredConversions = 10;
constexpr int kIdleMs = 10000;

void BM_MainWindowCollection(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError(setup().problem.c_str());
    return;
  }
  TSetup& s = setup();
  const int count = static_cast<int>(state.range(0));
  const std::vector<std::string>& files = collection(count);
  std::vector<double> late_ms;
  double kb_per_row = 0, idle_cpu = 0, kb_per_conversion = 0, restart_ms = 0, empty_start_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(s.root / "out");
    fs::remove_all(s.root / "work");
    fs::remove_all(s.root / "home" / ".ZUV" / "thumb_cache");
    std::unique_ptr<Ttessaro_mainform> form;
    empty_start_ms = start_window(form, 0, 300000);
    if (empty_start_ms <= 0) {
      state.SkipWithError("the engine is not ready");
      return;
    }
    pump_until([] { return false; }, 2000);
    const int64_t before = zuv::testing::resident_bytes();
    TTickRecorder ticks(late_ms);
    ticks.start();
    state.ResumeTiming();

    // The drop (in batches when asked), probed with the thumbnails.
    pump_until([] { return false; }, kTicksBeforeDropMs);
    bool probed = true;
    std::vector<Pconversion_task> tasks;
    const int batch = drop_batch(count);
    for (int first = 0; first < count && probed; first += batch) {
      const std::vector<std::string> dropped(files.begin() + first,
                                             files.begin() + std::min(count, first + batch));
      drop_on(form.get(), dropped);
      TProbedWatch watch(*form, std::vector<std::string>(files.begin(), files.begin() + first + dropped.size()));
      probed = pump_until([&] { return watch.done() && form->list()->count() >= first + static_cast<int>(dropped.size()); },
                          3600000);
      tasks = watch.tasks();
    }
    state.PauseTiming();
    ticks.stop();
    if (!probed) {
      state.SkipWithError(zuv::format("the %d rows were not all probed with their pictures (%d listed)", count,
                                      form->list()->count()).c_str());
      return;
    }
    pump_until([] { return false; }, 2000);
    kb_per_row = static_cast<double>(zuv::testing::resident_bytes() - before) / 1024.0 / count;
    idle_cpu = idle_cpu_percent(kIdleMs);

    // Conversions: a few first, then the growth over more.
    auto convert = [&](size_t from, size_t to) {
      std::vector<Pconversion_task> batch_tasks(tasks.begin() + from, tasks.begin() + to);
      for (const auto& task : batch_tasks)
        zuv::drop_result(task->start_convert(), "a task that does not start ends stopped, which the wait sees");
      return pump_until([&] { return all_in(batch_tasks, {ts_completed, ts_stopped, ts_finalise_failed}); }, 1800000) &&
             all_in(batch_tasks, {ts_completed});
    };
    if (!convert(0, kWarmConversions)) {
      state.SkipWithError("a conversion did not complete");
      return;
    }
    pump_until([] { return false; }, 1000);
    const int64_t converted_before = zuv::testing::resident_bytes();
    if (!convert(kWarmConversions, kWarmConversions + kMeasuredConversions)) {
      state.SkipWithError("a conversion did not complete");
      return;
    }
    pump_until([] { return false; }, 1000);
    kb_per_conversion =
        static_cast<double>(zuv::testing::resident_bytes() - converted_before) / 1024.0 / kMeasuredConversions;

    // The restart: the tasks come back from the working folder.
    tasks.clear();
    form.reset();
    restart_ms = start_window(form, count, 1800000);
    const int listed = form->list()->count();
    form.reset();
    state.ResumeTiming();
    if (restart_ms <= 0) {
      state.SkipWithError(zuv::format("the restart did not show its %d rows (%d listed)", count, listed).c_str());
      return;
    }
  }
  report_ticks(state, late_ms);
  state.counters["kb_per_row"] = kb_per_row;
  state.counters["idle_cpu_pct"] = idle_cpu;
  state.counters["kb_per_conversion"] = kb_per_conversion;
  state.counters["restart_ms"] = restart_ms;
  state.counters["empty_start_ms"] = empty_start_ms;
}

// The reference: a bare list takes the same drop and draws its entries while
// a plain launcher runs each file's probe, as many at once as the window
// probes, and its picture as its probe ends.
void BM_BareListCollection(benchmark::State& state) {
  TSetup& s = setup();
  const int count = static_cast<int>(state.range(0));
  if (s.collections[count].size() != static_cast<size_t>(count)) {
    state.SkipWithError("the window's run made no collection");
    return;
  }
  const std::vector<std::string>& files = s.collections[count];
  const int parallel = static_cast<int>(std::max<int64_t>(1, zuv::app_settings()->setting_integer_value("probe_max", 2)));
  std::vector<double> late_ms;
  double idle_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<TBareDropList>();
    list->resize(1148, 584);
    list->show();
    pump_until([] { return false; }, 2000);
    TTickRecorder ticks(late_ms);
    ticks.start();
    state.ResumeTiming();
    pump_until([] { return false; }, kTicksBeforeDropMs);
    drop_on(list->viewport(), files);
    // As in the window: the probes run "probe_max" at once, and each file's
    // picture starts as its probe ends, beside the next probes.
    std::atomic<size_t> next{0};
    std::atomic<int> left{parallel};
    QEventLoop loop;
    std::mutex pictures_lock;
    std::vector<std::thread> pictures;
    std::vector<std::thread> launchers;
    for (int p = 0; p < parallel; ++p)
      launchers.emplace_back([&] {
        for (size_t n = next++; n < files.size(); n = next++) {
          run_and_wait({"/usr/bin/ffprobe", "-hide_banner", "-v", "error", "-of", "json", "-show_optional_fields",
                        "always", "-show_format", "-show_streams", files[n]});
          const std::lock_guard hold(pictures_lock);
          pictures.emplace_back([&files, n] {
            run_and_wait({"/usr/bin/ffmpeg", "-y", "-i", files[n], "-threads", "1", "-hide_banner", "-ss", "0.6",
                          "-frames:v", "1", "-vf", "thumbnail,scale=128:96", "-f", "image2pipe", "-vcodec", "png",
                          "/dev/null"});
          });
        }
        if (--left == 0) QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
      });
    loop.exec();
    for (auto& t : launchers) t.join();
    for (auto& t : pictures) t.join();
    state.PauseTiming();
    ticks.stop();
    idle_cpu = idle_cpu_percent(kIdleMs);
    list.reset();
    state.ResumeTiming();
  }
  report_ticks(state, late_ms);
  state.counters["idle_cpu_pct"] = idle_cpu;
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
      for (const char* counter : {"p99_ms", "stall_ms", "first_row_ms", "kb_per_row", "idle_cpu_pct",
                                  "kb_per_conversion", "restart_ms", "empty_start_ms"}) {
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
  // Thousands of sources hold their files open: as many descriptors as the
  // system lets this user have.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  benchmark::Initialize(&argc, argv);
  QApplication app(argc, argv);
  static auto control = zuv::create_app_instance_control(
      "{6F1C2B7E-0D4A-4C55-9A61-main-window-bench}-" + std::to_string(::getpid()), 1);
  if (std::getenv("PELLORA_BENCH_COLLECTION_ONLY") == nullptr)
    for (const auto& [name, run] : {std::pair{"BM_MainWindow", &BM_MainWindow}, std::pair{"BM_BareListDrop", &BM_BareListDrop},
                                    std::pair{"BM_BareEventLoop", &BM_BareEventLoop}})
      benchmark::RegisterBenchmark(name, run)->Iterations(iterations())->Unit(benchmark::kSecond)->UseRealTime();
  // Each collection beside its bare list, one after the other.
  for (const int count : collection_counts()) {
    benchmark::RegisterBenchmark("BM_MainWindowCollection", &BM_MainWindowCollection)
        ->Arg(count)
        ->Iterations(collection_iterations())
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_BareListCollection", &BM_BareListCollection)
        ->Arg(count)
        ->Iterations(collection_iterations())
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
  TStallReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double longest = reporter.figure("BM_MainWindow/", "stall_ms");
  const double window = reporter.figure("BM_MainWindow/", "p99_ms");
  const double bare = reporter.figure("BM_BareEventLoop/", "p99_ms");
  const double bare_longest = reporter.figure("BM_BareEventLoop/", "stall_ms");
  if (longest >= 0)
    std::printf("main window longest stall: %.1f ms (goal <= 50 ms; bare event loop %.1f ms)\n", longest, bare_longest);
  if (window >= 0) std::printf("main window p99: %.2f ms, bare event loop p99: %.2f ms\n", window, bare);
  if (window >= 0 && bare > 0) std::printf("p99 main window / bare event loop: %.2f (goal <= 1.5)\n", window / bare);
  const double first_row = reporter.figure("BM_MainWindow/", "first_row_ms");
  const double bare_first_row = reporter.figure("BM_BareListDrop/", "first_row_ms");
  if (first_row >= 0 && bare_first_row > 0)
    std::printf("first row after the 200-file drop: main window %.1f ms, bare list %.1f ms, ratio %.2f\n", first_row,
                bare_first_row, first_row / bare_first_row);
  for (const int count : collection_counts()) {
    const std::string window = zuv::format("BM_MainWindowCollection/%d/", count);
    const std::string bare = zuv::format("BM_BareListCollection/%d/", count);
    const double stall = reporter.figure(window, "stall_ms");
    if (stall < 0) continue;
    const double p99 = reporter.figure(window, "p99_ms");
    const double bare_p99 = reporter.figure(bare, "p99_ms");
    std::printf("%d files: longest stall %.1f ms (goal <= 50 ms; bare list %.1f ms)\n", count, stall,
                reporter.figure(bare, "stall_ms"));
    std::printf("%d files: p99 %.2f ms, bare list %.2f ms, ratio %.2f (goal <= 1.5)\n", count, p99, bare_p99,
                bare_p99 > 0 ? p99 / bare_p99 : -1.0);
    std::printf("%d files: %.1f KB resident per row after probing (goal < 100 KB)\n", count,
                reporter.figure(window, "kb_per_row"));
    std::printf("%d files: idle CPU %.2f %% with the rows listed, bare list %.2f %% (goal < 2 %%)\n", count,
                reporter.figure(window, "idle_cpu_pct"), reporter.figure(bare, "idle_cpu_pct"));
    std::printf("%d files: %.1f KB resident per finished conversion (goal: none)\n", count,
                reporter.figure(window, "kb_per_conversion"));
    const double restart = reporter.figure(window, "restart_ms");
    const double empty = reporter.figure(window, "empty_start_ms");
    std::printf("%d files: restart with the rows shown in %.0f ms, empty list's start %.0f ms, ratio %.2f (goal <= 2)\n",
                count, restart, empty, empty > 0 ? restart / empty : -1.0);
  }
  pellora::clear_settings();
  std::error_code ec;
  if (!setup().root.empty()) fs::remove_all(setup().root, ec);
  return 0;
}
