#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QCloseEvent>
#include <QDir>
#include <QScrollBar>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QUrl>


#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "program_store_support.h"
#include "core/text/core_interfaces.h"
#include "core/log/log_objects.h"
#include "core/notifications/notif_interfaces.h"
#include "core/process/os_runapp_queue.h"
#include "core/process/os_utils_app_instance.h"
#include "core/settings/appsettings_core.h"
#include "support/fake_engine.h"
#include "core/platform/environment_snapshot.h"
#include "core/platform/event.h"
#include "support/qt_event_loop.h"
#include "support/qt_images.h"
#include "support/temp_dir.h"
#include "support/thread_sanitizer.h"
#include "support/thread_state.h"
#include "tessaro_app/v1/conversion_test_support.h"
#include "tessaro_app/v1/forms/pellora_themes.h"
#include "tessaro_app/v1/forms/prefix_translator.h"
#include "tessaro_app/v1/forms/tessaro_listitem.h"
#include "tessaro_app/v1/forms/tessaro_mainform.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"

namespace pellora {
namespace {

using namespace zuv;
using zuv::testing::run_until;
using zuv::testing::TempDir;
using pellora::testing::TStubTask;

// A new task whose probe starts (and never ends).
class TProbingStub final : public TStubTask {
public:
  explicit TProbingStub(const std::string& id) : TStubTask(id, ts_new) {}
  bool start_probe(bool, bool) override { return true; }
};

// A repository that records what the window asks of it. Its tasks are stubs
// whose states the test sets.
class TFakeRepo final : public TInterfacedObjectWithLog, public Iffmpeg_conversion_repo {
public:
  explicit TFakeRepo(const std::string& work) : Fengine(new_ffmpeg_engine_state(work)) {
    Fprobe = create_run_queue("probe", 1);
    Fconvert = create_run_queue("convert", 0);
  }
  std::string class_name() const override { return "TFakeRepo"; }

  std::string working_folder() override { return Fengine->working_folder(); }
  std::shared_ptr<IRunQueue> probe_queue() override { return Fprobe; }
  std::shared_ptr<IRunQueue> convert_queue() override { return Fconvert; }
  std::string ffprobe_path() override { return {}; }
  std::string ffmpeg_path() override { return {}; }
  bool have_client(std::shared_ptr<Iffmpeg_conversion_client>& client) override {
    std::lock_guard lock(Fmutex);
    client = Fclient;
    return client != nullptr;
  }
  std::shared_ptr<IAppSettings> settings_store() override { return app_settings(); }
  bool stagger_start(double) override { return false; }

  std::shared_ptr<Iffmpeg_engine_state> engine() override { return Fengine; }
  EFFmpegPrepareState prepare_state() override { return Fengine->prepare_state(); }
  bool block_convert_queue() override { return Fblocked; }
  void Setblock_convert_queue(bool blocked, const std::string&) override {
    Fblocked = blocked;
    ++Fblock_writes;
  }
  int32_t nb_converting() override {
    int32_t n = 0;
    for (const auto& t : tasks())
      if (t->state() == ts_converting) ++n;
    return n;
  }
  std::string target_folder() override { return {}; }
  void Settarget_folder(const std::string&) override {}
  void Setworking_folder(const std::string&) override {}
  void register_client(std::shared_ptr<Iffmpeg_conversion_client> client) override {
    std::lock_guard lock(Fmutex);
    Fclient = std::move(client);
    Fengine->register_client(Fclient);
  }
  void register_test_client(std::shared_ptr<Iffmpeg_codec_test_client>) override {}
  void register_editor(std::shared_ptr<Iffmpeg_conversion_editor>) override {}
  bool have_editor(std::shared_ptr<Iffmpeg_conversion_editor>&) override { return false; }
  void notify_editor_finished(const Pconversion_task&, bool) override {}
  bool prepare_start() override {
    ++Fprepares;
    return true;
  }
  bool new_task(const TMedia_source& source, Pconversion_task& task) override {
    if (!Fgo.IsSet()) {
      Fwaiting = true;
      Fgo.WaitFor(60000);
      Fwaiting = false;
    }
    std::lock_guard lock(Fmutex);
    if (Fengine->prepare_state() != EFFmpegPrepareState::ffprepare_ok) return false;
    const std::string hash = media_source_hash(source);
    if (Ftasks.count(hash)) return false;
    Fsources.push_back(source);
    auto stub = std::make_shared<TProbingStub>(hash);
    Ftasks[hash] = stub;
    task = stub;
    return true;
  }
  bool Delete(const Pconversion_task&, bool) override { return false; }
  void clear() override { ++Fclears; }
  void cancel_all_conversion(std::function<void()> done) override {
    Fthreads.start([this, done = std::move(done)] {
      for (const auto& t : tasks()) {
        auto stub = std::static_pointer_cast<TStubTask>(t);
        ++stub->stops_;
        if (stub->state_ == ts_convert_queued || stub->state_ == ts_converting) stub->state_ = ts_stopped;
      }
      if (done) done();
    });
  }
  void sweep(bool delete_files) override { Fsweeps.push_back(delete_files); }
  std::vector<Pconversion_task> tasks() override {
    std::lock_guard lock(Fmutex);
    std::vector<Pconversion_task> list;
    for (const auto& [h, t] : Ftasks) list.push_back(t);
    return list;
  }
  ERunJobAuthorizationState auth_state() override { return ERunJobAuthorizationState::rjas_allow; }
  bool auth_query() override { return false; }
  std::string wait_description() override { return {}; }
  bool allowed() override { return true; }
  bool show_wait_style() override { return false; }

  // A task in that state, not added through new_task.
  std::shared_ptr<TStubTask> put(const std::string& id, ETaskState state) {
    auto stub = std::make_shared<TStubTask>(id, state);
    std::lock_guard lock(Fmutex);
    Ftasks[id] = stub;
    return stub;
  }
  std::vector<std::string> titles() {
    std::lock_guard lock(Fmutex);
    std::vector<std::string> list;
    for (const auto& s : Fsources) list.push_back(s.display_title);
    return list;
  }
  std::vector<TMedia_source> sources() {
    std::lock_guard lock(Fmutex);
    return Fsources;
  }
  void set_state(EFFmpegPrepareState state) { set_prepare_state(Fengine, state, "step text"); }
  // The task's notice of its new state, as a task sends it.
  void notify(const Pconversion_task& task) {
    std::shared_ptr<Iffmpeg_conversion_client> client;
    if (have_client(client)) client->OnConversionTaskStateChanged(task, task->status());
  }

  std::atomic<int> Fprepares{0};
  std::atomic<int> Fclears{0};
  std::atomic<bool> Fblocked{false};
  std::atomic<int32_t> Fblock_writes{0};
  std::vector<bool> Fsweeps;
  // While reset, new_task waits for it (Fwaiting tells that one waits).
  zuv::TEvent Fgo{true, true};
  std::atomic<bool> Fwaiting{false};

private:
  std::mutex Fmutex;
  std::shared_ptr<Iffmpeg_engine_state> Fengine;
  std::shared_ptr<IRunQueue> Fprobe;
  std::shared_ptr<IRunQueue> Fconvert;
  std::shared_ptr<Iffmpeg_conversion_client> Fclient;
  std::map<std::string, Pconversion_task> Ftasks;
  std::vector<TMedia_source> Fsources;
  TOwnedThreads Fthreads{"TFakeRepo"};
};

// The windows' tests hand values to the GUI thread through Qt's queued calls.
[[maybe_unused]] ::testing::Environment* const qt_not_instrumented =
    ::testing::AddGlobalTestEnvironment(new zuv::testing::TQtNotInstrumented);

class MainWindow : public ::testing::Test {
protected:
  static void SetUpTestSuite() { pellora::testing::program_settings_home(); }

  void SetUp() override {
    settings_opened_ = 0;
    settings_answer_ = false;
    opened_urls_.clear();
    repo_ = std::make_shared<TFakeRepo>(work_.path());
    make_form();
  }

  // The window, started, on the test's repository.
  void make_form() {
    TMainFormOptions options;
    options.make_repo = [this] { return repo_; };
    options.cpu_load = [this] { return cpu_.load(); };
    options.memory_load = [this] { return memory_.load(); };
    options.choose_files = [this](QWidget*, const TOpenDialogSpec& spec, std::vector<std::string>& files,
                                  int& index) {
      asked_ = spec;
      files = chosen_;
      index = answer_index_ > 0 ? answer_index_ : spec.filter_index;
      return !chosen_.empty();
    };
    options.open_settings = [this](const std::shared_ptr<IConversionSession>&) {
      ++settings_opened_;
      return settings_answer_;
    };
    options.open_url = [this](const std::string& url) { opened_urls_.push_back(url); };
    options.show_form = [](const std::string&) {};
    options.close_poll_ms = 20;
    options.load_period_ms = 3600000;  // the tests tick the gauges themselves
    options.start_when_shown = false;
    form_ = new Ttessaro_mainform(options);
    form_->do_start();
  }

  void TearDown() override {
    delete form_;
    app_settings()->commit_value("lang_translator_id", TValue::From(std::string()));
  }

  void make_ready() {
    repo_->set_state(EFFmpegPrepareState::ffprepare_ok);
    ASSERT_TRUE(run_until([&] { return button("ButtonAdd")->isEnabled(); }));
  }

  QPushButton* button(const char* name) { return form_->findChild<QPushButton*>(name); }
  // The ready window shown at 900 x 500, its list faded in; null if it never was.
  QListWidget* shown_list() {
    repo_->set_state(EFFmpegPrepareState::ffprepare_ok);
    if (!run_until([&] { return button("ButtonAdd")->isEnabled(); })) return nullptr;
    form_->resize(900, 500);
    form_->show();
    QListWidget* list = form_->list();
    const bool faded_in =
        run_until([&] { return list->graphicsEffect() == nullptr && list->viewport()->height() > 100; });
    return faded_in ? list : nullptr;
  }
  // Whether the task's row is wholly in the list's view.
  bool in_sight(Iffmpeg_conversion_task* task) {
    TTessaroItem* row = form_->row_of(task);
    if (row == nullptr) return false;
    return form_->list()->viewport()->rect().contains(form_->list()->visualItemRect(row->list_item()));
  }
  QLabel* label(const char* name) { return form_->findChild<QLabel*>(name); }

  // Sends a drag over and a drop of `paths` as file URLs, then waits for the
  // session to take them (unless told not to); whether the drag was accepted.
  bool drop(const std::vector<std::string>& paths, bool wait = true) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_, &enter);
    QDropEvent dropped(QPointF(200, 200), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_, &dropped);
    if (wait) form_->wait_for_additions();
    return enter.isAccepted();
  }

  // Writes a file below files_, making its folders.
  std::string put(const std::string& name, const std::string& bytes = "x") {
    std::filesystem::create_directories(std::filesystem::path(files_ / name).parent_path());
    return files_.write(name, bytes);
  }

  TempDir work_;
  TempDir files_;
  std::shared_ptr<TFakeRepo> repo_;
  Ttessaro_mainform* form_ = nullptr;
  std::atomic<double> cpu_{0.0};
  std::atomic<uint32_t> memory_{10};
  TOpenDialogSpec asked_;
  std::vector<std::string> chosen_;
  int answer_index_ = 0;
  int settings_opened_ = 0;
  bool settings_answer_ = false;
  std::vector<std::string> opened_urls_;
};

// --- Engine state

TEST_F(MainWindow, PreparationTextAndReadyControls) {
  EXPECT_FALSE(button("ButtonAdd")->isEnabled());
  EXPECT_FALSE(button("ButtonSweep")->isEnabled());
  EXPECT_FALSE(button("ButtonSettings")->isEnabled());
  EXPECT_EQ(repo_->Fprepares, 1);

  // A notice from the check thread reaches the label on the GUI thread.
  std::thread([&] { repo_->set_state(EFFmpegPrepareState::ffprepare_check_ffmpeg); }).join();
  ASSERT_TRUE(run_until([&] { return label("LBWaitLoading")->text().contains("step text"); }));
  EXPECT_EQ(label("LBWaitLoading")->text().toStdString(), "Please wait while preparing the engine ... \nstep text");
  EXPECT_FALSE(button("ButtonAdd")->isEnabled());

  make_ready();
  EXPECT_TRUE(button("ButtonSweep")->isEnabled());
  EXPECT_TRUE(button("ButtonSettings")->isEnabled());
  EXPECT_TRUE(button("ButtonTestEncoders")->isEnabled());
  EXPECT_TRUE(form_->ready());
  EXPECT_EQ(settings_opened_, 0);
  // The list fades in, the text out.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(form_->list()->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  ASSERT_TRUE(run_until([&] { return effect->opacity() > 0.5; }));
  ASSERT_TRUE(run_until([&] { return form_->list()->graphicsEffect() == nullptr; }));
  EXPECT_TRUE(label("LBWaitLoading")->isHidden());
}

TEST_F(MainWindow, FailedPreparationOpensSettingsAndItsConfirmationRestarts) {
  struct TCase {
    bool confirmed;
    int prepares_after;
  };
  for (const TCase c : {TCase{false, 1}, TCase{true, 2}}) {
    SCOPED_TRACE(c.confirmed);
    TearDown();
    SetUp();
    settings_answer_ = c.confirmed;
    repo_->set_state(EFFmpegPrepareState::ffprepare_failed);
    ASSERT_TRUE(run_until([&] { return settings_opened_ == 1; }));
    EXPECT_EQ(repo_->Fprepares, c.prepares_after);
    EXPECT_FALSE(button("ButtonAdd")->isEnabled());
    EXPECT_FALSE(button("ButtonSweep")->isEnabled());
    EXPECT_TRUE(button("ButtonSettings")->isEnabled());
  }
}

TEST_F(MainWindow, TranslationButtonFollowsTheTranslatorId) {
  for (const auto& [id, visible] : std::vector<std::pair<std::string, bool>>{{"   ", false}, {"", false}, {" t42 ", true}}) {
    SCOPED_TRACE(id);
    TearDown();
    app_settings()->commit_value("lang_translator_id", TValue::From(id));
    SetUp();
    make_ready();
    EXPECT_EQ(button("ButtonUpdateTranslation")->isVisibleTo(form_), visible);
  }
}

// The window's captured texts are the translation engine's; what it composed
// itself since (the preparation step, the load figures, the rows) it
// composes again in the new language.
TEST_F(MainWindow, ATranslationRecomposesTheTextsTheWindowBuiltItself) {
  repo_->set_state(EFFmpegPrepareState::ffprepare_check_ffmpeg);
  ASSERT_TRUE(run_until([&] { return label("LBWaitLoading")->text().contains("step text"); }));
  cpu_ = 0.5;
  memory_ = 40;
  form_->sample_load();
  auto task = std::make_shared<TStubTask>("t1", ts_probe_queued);
  form_->handle_task_notice(task, task->status());
  TTessaroItem* row = form_->row_of(task.get());
  ASSERT_NE(row, nullptr);
  auto* row_label = row->findChild<QLabel*>("LabelDetail");
  ASSERT_EQ(row_label->text().toStdString(), "Please wait ...");

  pellora::testing::TPrefixTranslatorScope french("FR ");
  // Applying the translation writes the captured (design) texts back.
  label("LBWaitLoading")->setText("FR Please wait, the conversion engine is loading ...");
  label("LBPressure")->setText("FR CPU and MEM");
  form_->handle_translation_changed();
  EXPECT_EQ(label("LBWaitLoading")->text().toStdString(), "FR Please wait while preparing the engine ... \nstep text");
  const int limit = form_->findChild<QSlider*>("TBPressure")->value();
  EXPECT_EQ(label("LBPressure")->text().toStdString(),
            zuv::format("FR CPU : 50.0%% - Memory: 40%%. Convert if < %d.0%%", limit));
  EXPECT_EQ(row_label->text().toStdString(), "FR Please wait ...");
  EXPECT_EQ(row->findChild<QLineEdit*>("FinalNameEdit")->placeholderText().toStdString(), "FR Enter final name");
}

// A row added to a list already full of rows is scrolled into sight, one
// row at a time and when a turn of notices adds several.
TEST_F(MainWindow, ANewRowBelowAFullListComesIntoSight) {
  QListWidget* list = shown_list();
  ASSERT_NE(list, nullptr);
  std::vector<std::shared_ptr<TStubTask>> tasks;
  const int full = list->viewport()->height() / 64 + 3;
  for (int n = 0; n < full; ++n) {
    tasks.push_back(std::make_shared<TStubTask>("t" + std::to_string(n), ts_ready));
    form_->queue_task_notice(tasks.back(), tasks.back()->status());
    EXPECT_TRUE(run_until([&] { return in_sight(tasks.back().get()); })) << "row " << n;
  }
  EXPECT_GT(list->verticalScrollBar()->value(), 0);
  // Several at once: the last of them comes into sight.
  for (int n = 0; n < 5; ++n) {
    tasks.push_back(std::make_shared<TStubTask>("more" + std::to_string(n), ts_ready));
    form_->queue_task_notice(tasks.back(), tasks.back()->status());
  }
  EXPECT_TRUE(run_until([&] { return in_sight(tasks.back().get()); })) << "the last of five";
}

// Rows that keep coming are drawn together a few times a second, not at each
// turn (every addition lays out and scrolls the whole list); the first shows
// at once, and the list is drawn whole, at the newest row, once they stop.
TEST_F(MainWindow, RowsOfALargeAdditionAreDrawnTogether) {
  QListWidget* list = shown_list();
  ASSERT_NE(list, nullptr);
  struct TPaints : QObject {
    std::vector<std::chrono::steady_clock::time_point> at;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) at.push_back(std::chrono::steady_clock::now());
      return false;
    }
  } paints;
  list->viewport()->installEventFilter(&paints);
  std::vector<std::shared_ptr<TStubTask>> tasks;
  auto add = [&](const std::string& name) {
    tasks.push_back(std::make_shared<TStubTask>(name, ts_ready));
    form_->queue_task_notice(tasks.back(), tasks.back()->status());
  };
  add("first");
  ASSERT_TRUE(run_until([&] { return !paints.at.empty(); }, 2000)) << "the first row waited";
  EXPECT_TRUE(in_sight(tasks.back().get()));
  // One row every 5 ms for 1.2 s: about 240 turns that add a row.
  paints.at.clear();
  const auto start = std::chrono::steady_clock::now();
  auto last_add = start;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1200)) {
    add("row" + std::to_string(tasks.size()));
    last_add = std::chrono::steady_clock::now();
    run_until([] { return false; }, 5);
  }
  const size_t during = paints.at.size();
  // A few times a second (a tick may take a second paint with it).
  EXPECT_LE(during, 16u) << "the list was drawn at each turn";
  ASSERT_TRUE(run_until([&] { return in_sight(tasks.back().get()) && list->viewport()->updatesEnabled(); }));
  EXPECT_TRUE(run_until([&] { return !paints.at.empty() && paints.at.back() > last_add; }, 2000))
      << "the last rows were never drawn";
  EXPECT_EQ(list->count(), static_cast<int>(tasks.size()));
}

// Thousands of rows: those in sight have their widget, the others none; a
// row's cost does not depend on how many rows there are.
TEST_F(MainWindow, OfThousandsOfRowsOnlyThoseInSightHaveWidgets) {
  QListWidget* list = shown_list();
  ASSERT_NE(list, nullptr);
  constexpr int kRows = 3000;
  std::vector<std::shared_ptr<TStubTask>> tasks;
  for (int n = 0; n < kRows; ++n) {
    tasks.push_back(std::make_shared<TStubTask>("t" + std::to_string(n), ts_probe_queued));
    form_->queue_task_notice(tasks.back(), tasks.back()->status());
  }
  ASSERT_TRUE(run_until([&] { return list->count() == kRows && list->viewport()->updatesEnabled(); }, 120000));
  const int in_sight = list->viewport()->height() / 64 + 2;
  const auto with_widgets = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int widgets = 0;
    for (int n = 0; n < list->count(); ++n) widgets += list->itemWidget(list->item(n)) != nullptr ? 1 : 0;
    return widgets;
  };
  EXPECT_LE(with_widgets(), in_sight);
  // The newest row is in sight, with its widget.
  EXPECT_NE(list->itemWidget(list->item(kRows - 1)), nullptr);
  list->scrollToTop();
  QCoreApplication::processEvents();
  EXPECT_NE(list->itemWidget(list->item(0)), nullptr);
  EXPECT_LE(with_widgets(), in_sight);
}

// Without a page of the maker's community set, the community button, which
// would open nothing, does not show; with one it does.
TEST_F(MainWindow, TheCommunityButtonShowsOnlyWithAPageToOpen) {
  form_->show();
  QApplication::processEvents();
  EXPECT_FALSE(button("ButtonCommunity")->isVisible());
  app_settings()->commit_value("youtube_page_url", TValue::From(std::string("https://example.org/videos")));
  form_->hide();
  form_->show();
  QApplication::processEvents();
  EXPECT_TRUE(button("ButtonCommunity")->isVisible());
  app_settings()->commit_value("youtube_page_url", TValue::From(std::string()));
}

// --- Load gauges

TEST_F(MainWindow, LoadGaugesBlockOnAverageOrMemory) {
  app_settings()->commit_value("convert_pressure_max", TValue::From(90.0));
  auto* slider = form_->findChild<QSlider*>("TBPressure");
  auto* cpu_bar = form_->findChild<QProgressBar*>("CPUPressure");
  ASSERT_TRUE(run_until([&] { return slider->value() == 90; }));

  // Fewer than 6 samples: the CPU bar stays, only memory may block.
  cpu_ = 0.99;
  memory_ = 50;
  for (int i = 0; i < 5; ++i) form_->sample_load();
  EXPECT_EQ(cpu_bar->value(), 0);
  EXPECT_FALSE(repo_->Fblocked);
  memory_ = 95;
  form_->sample_load();  // the sixth sample: the average (99 %) blocks too
  EXPECT_TRUE(repo_->Fblocked);
  EXPECT_EQ(slider->property("hthumbStyleLookup").toString(), "HandRedLayout");
  EXPECT_EQ(cpu_bar->value(), 99);
  // The label shows the instant load, not the average.
  cpu_ = 0.125;
  form_->sample_load();
  EXPECT_EQ(form_->findChild<QLabel*>("LBPressure")->text().toStdString(),
            "CPU : 12.5% - Memory: 95%. Convert if < 90.0%");
}

TEST_F(MainWindow, LoadLimitAgainstTheAverage) {
  struct TCase {
    double cpu;
    uint32_t memory;
    bool blocked;
    const char* hand;
  };
  for (const TCase c : {TCase{0.95, 50, true, "HandRedLayout"}, TCase{0.85, 50, false, "HandGreenLayout"},
                        TCase{0.10, 91, true, "HandRedLayout"}}) {
    SCOPED_TRACE(c.cpu);
    TearDown();
    SetUp();
    app_settings()->commit_value("convert_pressure_max", TValue::From(90.0));
    ASSERT_TRUE(run_until([&] { return form_->findChild<QSlider*>("TBPressure")->value() == 90; }));
    cpu_ = c.cpu;
    memory_ = c.memory;
    for (int i = 0; i < 8; ++i) form_->sample_load();
    EXPECT_EQ(repo_->Fblocked.load(), c.blocked);
    EXPECT_EQ(form_->findChild<QSlider*>("TBPressure")->property("hthumbStyleLookup").toString(), c.hand);
  }
}

// The sampler decides alone: a limit the slider does not show yet (its
// change is still on its way to the GUI thread) is the one that holds and
// the one the load figures name, and the flag is set once per tick.
TEST_F(MainWindow, OnlyTheSamplerDecidesTheLoadBlock) {
  app_settings()->commit_value("convert_pressure_max", TValue::From(90.0));
  auto* slider = form_->findChild<QSlider*>("TBPressure");
  ASSERT_TRUE(run_until([&] { return slider->value() == 90; }));
  struct TCase {
    double limit;
    double cpu;
    bool blocked;
    const char* hand;
  };
  for (const TCase c : {TCase{50.0, 0.70, true, "HandRedLayout"}, TCase{99.0, 0.95, false, "HandGreenLayout"}}) {
    SCOPED_TRACE(c.limit);
    app_settings()->commit_value("convert_pressure_max", TValue::From(c.limit));
    cpu_ = c.cpu;
    memory_ = 10;
    const int32_t before = repo_->Fblock_writes.load();
    for (int i = 0; i < 8; ++i) form_->sample_load();
    EXPECT_EQ(repo_->Fblock_writes.load() - before, 8);
    EXPECT_EQ(form_->load_sampler()->blocked(), c.blocked);
    EXPECT_EQ(repo_->Fblocked.load(), c.blocked);
    EXPECT_EQ(slider->property("hthumbStyleLookup").toString(), c.hand);
    const std::string figures = form_->findChild<QLabel*>("LBPressure")->text().toStdString();
    EXPECT_NE(figures.find(zuv::format("Convert if < %.1f%%", c.limit)), std::string::npos) << figures;
    ASSERT_TRUE(run_until([&] { return slider->value() == static_cast<int>(c.limit); }));
  }
  app_settings()->commit_value("convert_pressure_max", TValue::From(90.0));
}

TEST_F(MainWindow, MovingTheSliderWritesTheLimitAtOnce) {
  form_->findChild<QSlider*>("TBPressure")->setValue(42);
  EXPECT_DOUBLE_EQ(app_settings()->setting_double_value("convert_pressure_max", 0), 42.0);
  app_settings()->commit_value("convert_pressure_max", TValue::From(90.0));
}

// --- Closing

TEST_F(MainWindow, ClosingWithNothingRunningClosesAtOnce) {
  form_->show();
  repo_->put("done", ts_completed);
  repo_->put("ready", ts_ready);
  const size_t before = notification_service()->queued().size();
  EXPECT_TRUE(form_->close());
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(notification_service()->queued().size(), before);
}

// The newest close question waiting in the queue.
INotificationInstancePtr pending_close_question() {
  INotificationInstancePtr found;
  for (const auto& n : notification_service()->queued())
    if (n->uid() == "conversion_still_running") found = n;
  return found;
}

TEST_F(MainWindow, ClosingWhileQueuedOrConvertingAsksAndFollowsTheAnswer) {
  for (const ETaskState state : {ts_convert_queued, ts_converting}) {
    for (const int answer : {7, 6}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(state)) + "/" + std::to_string(answer));
      TearDown();
      SetUp();
      form_->show();
      const auto task = repo_->put("busy", state);
      EXPECT_FALSE(form_->close());
      EXPECT_TRUE(form_->isVisible());
      const INotificationInstancePtr question = pending_close_question();
      ASSERT_NE(question, nullptr);
      EXPECT_EQ(question->dialog_id(), "TGeneralDialog");
      std::vector<int> results;
      for (const auto& b : question->dialog_buttons()) results.push_back(b.ModalResult());
      EXPECT_EQ(results, (std::vector<int>{6, 7}));
      question->set_modal_result(answer);
      form_->client()->OnNotificationInstanceCompleted(question);
      if (answer == 7) {
        run_until([] { return false; }, 200);
        EXPECT_TRUE(form_->isVisible());
        EXPECT_EQ(task->stops_, 0);
        EXPECT_EQ(task->state_, state);
      } else {
        ASSERT_TRUE(run_until([&] { return !form_->isVisible(); }));
        EXPECT_EQ(task->stops_, 1);
      }
    }
  }
}

// An output still to be moved (converted, finalising) is work under way,
// beside a conversion or alone: closing asks, and waits for the move.
TEST_F(MainWindow, CloseWaitsForFinalisation) {
  for (const bool alone : {false, true}) {
    for (const ETaskState state : {ts_converted, ts_finalising}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(state)) + (alone ? " alone" : " beside a conversion"));
      TearDown();
      SetUp();
      form_->show();
      const auto converting = alone ? nullptr : repo_->put("a", ts_converting);
      const auto moving = repo_->put("b", state);
      EXPECT_FALSE(form_->close());
      const INotificationInstancePtr question = pending_close_question();
      ASSERT_NE(question, nullptr);
      question->set_modal_result(6);
      form_->client()->OnNotificationInstanceCompleted(question);
      if (converting) {
        ASSERT_TRUE(run_until([&] { return converting->stops_ == 1; }));
      }
      run_until([] { return false; }, 300);
      EXPECT_TRUE(form_->isVisible());  // the output is still being moved
      moving->state_ = ts_completed;
      repo_->notify(moving);
      ASSERT_TRUE(run_until([&] { return !form_->isVisible(); }));
    }
  }
}

TEST_F(MainWindow, ClosingDuringTheEncoderSelfTestsEndsAtOnce) {
  // Self-tests that would each take a minute.
  zuv::testing::TFakeEngine fake;
  fake.rules({"ffmpeg: -f matroska \tsleep:60000\tcanned"});
  TempDir work;
  const auto store = app_settings();
  const std::string old_bin = store->setting_string_value("bin_folder", "");
  const std::string old_work = store->setting_string_value("working_folder", "");
  ASSERT_TRUE(store->commit_value("bin_folder", TValue::From(fake.path())));
  ASSERT_TRUE(store->commit_value("working_folder", TValue::From(work.path())));
  auto catalogue = new_encoder_dictionary();
  catalogue->init();
  const auto saved = set_encoder_dictionary(catalogue);

  TMainFormOptions options;
  options.start_when_shown = false;
  options.load_period_ms = 3600000;
  auto* form = new Ttessaro_mainform(options);
  form->do_start();
  const std::weak_ptr<Iffmpeg_conversion_repo> repo = form->session()->repo();
  const auto engine = form->session()->repo()->engine();
  ASSERT_TRUE(run_until([&] { return engine->prepare_state() == EFFmpegPrepareState::ffprepare_check_codecs; }, 20000));
  // The first self-test runs: its FFmpeg is this process's child.
  ASSERT_TRUE(run_until([&] { return !zuv::testing::child_processes("ffmpeg").empty(); }, 60000));
  // The window owns the repository: its end joins the engine check, well
  // before the self-test's minute.
  const auto closing = std::chrono::steady_clock::now();
  delete form;
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(30));
  EXPECT_TRUE(repo.expired());
  // The engine check has ended without storing a result.
  EXPECT_EQ(engine->prepare_state(), EFFmpegPrepareState::ffprepare_shutdown);
  EXPECT_FALSE(std::filesystem::exists(catalogue->json_path()));

  set_encoder_dictionary(saved);
  store->commit_value("bin_folder", TValue::From(old_bin));
  store->commit_value("working_folder", TValue::From(old_work));
}

// --- The open dialog

TEST_F(MainWindow, OpenDialogFiltersAndRememberedIndex) {
  make_ready();
  const std::vector<std::string> expected = {
      "Matroska (*.mkv)",   "Transport Stream (*.ts)",       "Blu-Ray Transport Stream (*.m2ts)",
      "DVD Transport Stream (*.VOB)", "Audio Video Interleave (*.avi)", "Apple (*.mov)",
      "Mpeg-4 (*.mp4)",     "Web Media (*.webm)",            "Any file (*)"};
  struct TCase {
    int stored;
    int opened;
  };
  for (const TCase c : {TCase{0, 1}, TCase{12, 9}, TCase{4, 4}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(app_settings()->commit_value("OpenAVFile_filterIndex", TValue::From(int32_t(c.stored))));
    chosen_.clear();
    form_->ButtonAddClick();
    EXPECT_EQ(asked_.title, "Open AV source (must contain a video track)");
    EXPECT_EQ(asked_.filters, expected);
    EXPECT_EQ(asked_.filter_index, c.opened);
  }
  // A changed index is stored.
  chosen_ = {files_.write("one.mkv", "x")};
  answer_index_ = 3;
  form_->ButtonAddClick();
  EXPECT_EQ(app_settings()->setting_integer_value("OpenAVFile_filterIndex", -1), 3);
}

// The open dialog opens first at the user's videos folder (the XDG one, in
// the home folder), then where the user last chose files while that folder
// is there, also in the next window and after a restart (the settings file
// holds it).
TEST_F(MainWindow, TheOpenDialogOpensAtTheVideosFolderThenWhereTheUserLastChose) {
  const std::string kept = app_settings()->setting_string_value("OpenAVFile_folder", "");
  app_settings()->commit_value("OpenAVFile_folder", TValue::From(std::string()));  // false when already empty
  make_ready();
  const std::string videos = QDir::homePath().toStdString() + "/Videos";
  chosen_.clear();
  form_->ButtonAddClick();
  EXPECT_EQ(asked_.folder, videos);
  // Files chosen in a folder: the next opening is there, and again.
  auto elsewhere = std::make_unique<TempDir>();
  chosen_ = {elsewhere->write("clip.mkv", "x")};
  form_->ButtonAddClick();
  form_->wait_for_additions();
  chosen_.clear();
  for (int n = 0; n < 2; ++n) {
    form_->ButtonAddClick();
    EXPECT_EQ(asked_.folder, elsewhere->path());
  }
  // A window made anew opens there too.
  delete form_;
  form_ = nullptr;
  make_form();
  make_ready();
  form_->ButtonAddClick();
  EXPECT_EQ(asked_.folder, elsewhere->path());
  // The settings file, saved as at the program's end and read again as the
  // next start reads it, holds it.
  {
    const auto program_store = std::dynamic_pointer_cast<zuv::IAppSettingsInternal>(app_settings());
    ASSERT_NE(program_store, nullptr);
    ASSERT_TRUE(program_store->save_settings(true).ok());
    TempDir copy;
    std::filesystem::copy_file(program_store->get_settings_filepath(), copy.path() + "/settings.json");
    const auto store = zuv::new_app_settings({});
    store->build_settings(copy.path() + "/settings.json", init_settings_build);
    ASSERT_EQ(store->wait_settings_built(10000), zuv::EAppSettingsState::ss_ready) << store->get_build_error();
    EXPECT_EQ(store->setting_string_value("OpenAVFile_folder", ""), elsewhere->path());
    store->clear();
  }
  // That folder gone: the videos folder again.
  elsewhere.reset();
  form_->ButtonAddClick();
  EXPECT_EQ(asked_.folder, videos);
  ASSERT_TRUE(app_settings()->commit_value("OpenAVFile_folder", TValue::From(kept)));
}

TEST_F(MainWindow, ChoosingTheSameFilesTwiceAddsOneTask) {
  make_ready();
  chosen_ = {files_.write("one.mkv", "x"), files_.write("two.mp4", "y")};
  form_->ButtonAddClick();
  form_->wait_for_additions();
  form_->ButtonAddClick();
  form_->wait_for_additions();
  EXPECT_EQ(repo_->titles(), (std::vector<std::string>{"one", "two"}));
}

// --- Drops

TEST_F(MainWindow, DropsAreRefusedWhileTheEngineIsPrepared) {
  const std::string file = files_.write("movie.mkv", "x");
  EXPECT_FALSE(drop({file}));
  EXPECT_TRUE(repo_->titles().empty());
  make_ready();
  EXPECT_TRUE(drop({file}));
  EXPECT_EQ(repo_->titles(), (std::vector<std::string>{"movie"}));
}

TEST_F(MainWindow, DroppedPathsBecomeSources) {
  make_ready();
  // A folder: its media files only, letter case ignored, no sub-folder.
  put("folder/a.mkv", "x");
  put("folder/b.txt", "x");
  put("folder/C.AVI", "x");
  put("folder/sub/d.mkv", "x");
  // A DVD with titles 1, 2 and 4.
  for (const char* f : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_01_1.VOB", "VTS_02_1.VOB", "VTS_04_1.VOB"})
    put(std::string("MyDVD/VIDEO_TS/") + f);
  const std::string dotted = files_.write("My.Movie.2020.mkv", "x");
  // A name a shell would read otherwise.
  const std::string odd = files_.write("a\"$(x)\nb.mkv", "x");

  drop({files_ / "folder"});
  std::vector<std::string> folder_titles = repo_->titles();
  std::sort(folder_titles.begin(), folder_titles.end());
  EXPECT_EQ(folder_titles, (std::vector<std::string>{"C", "a"}));

  drop({files_ / "MyDVD", dotted, odd});
  const auto sources = repo_->sources();
  ASSERT_EQ(sources.size(), 6u);
  EXPECT_EQ(sources[2].display_title, "MyDVD - DVD title #1");
  EXPECT_EQ(sources[2].playlist_id, 1);
  EXPECT_EQ(sources[3].display_title, "MyDVD - DVD title #2");
  ASSERT_EQ(sources[3].medias.size(), 1u);
  EXPECT_NE(sources[3].medias[0].find("VTS_02_1.VOB"), std::string::npos);
  EXPECT_EQ(sources[4].display_title, "My.Movie.2020");
  EXPECT_EQ(sources[5].medias, (std::vector<std::string>{odd}));
}

// What a drop leaves out is said in one notice of the general dialog that
// names each path with its reason.
TEST_F(MainWindow, ADropTellsInOneNoticeEachPathItLeftOutAndWhy) {
  make_ready();
  put("NoIfo/VIDEO_TS/VTS_01_1.VOB");
  put("Papers/notes.txt");
  const std::string film = put("film.mkv");
  const size_t before = notification_service()->queued().size();
  drop({files_ / "NoIfo", film, files_ / "Papers", files_ / "gone.mkv"});
  ASSERT_TRUE(run_until([&] { return notification_service()->queued().size() > before; }));
  QApplication::processEvents();
  const auto queued = notification_service()->queued();
  ASSERT_EQ(queued.size(), before + 1);
  const auto notice = queued.back();
  EXPECT_EQ(notice->uid(), "paths_not_taken");
  EXPECT_EQ(notice->dialog_id(), "TGeneralDialog");
  const std::string body = notice->dialog_parameters().value_or<std::string>("body", "");
  for (const std::string& told :
       {"<b>NoIfo</b>: The DVD folder " + (files_ / "NoIfo") +
            " lacks the IFO files VIDEO_TS.IFO and VTS_01_0.IFO: its titles cannot be read",
        "<b>Papers</b>: The folder " + (files_ / "Papers") + " holds no video file",
        "<b>gone.mkv</b>: " + (files_ / "gone.mkv") + " does not exist"})
    EXPECT_NE(body.find(told), std::string::npos) << told << "\n" << body;
  EXPECT_NE(body.find("3 of the files and folders"), std::string::npos) << body;
  EXPECT_EQ(repo_->titles(), std::vector<std::string>{"film"});
  // A drop that takes everything says nothing.
  drop({put("second.mkv")});
  QApplication::processEvents();
  EXPECT_EQ(notification_service()->queued().size(), before + 1);
}

// A hint's short part is the tooltip; the long part waits for a status line.
TEST_F(MainWindow, TooltipsShowTheShortPartOfTheirHints) {
  auto* gear = button("ButtonTestEncoders");
  ASSERT_NE(gear, nullptr);
  EXPECT_EQ(gear->toolTip().toStdString(), "Test encoders");
  for (QWidget* w : form_->findChildren<QWidget*>())
    EXPECT_FALSE(w->toolTip().contains('|')) << w->objectName().toStdString() << ": " << w->toolTip().toStdString();
}

// The texts of the log root's error events.
std::vector<std::string> logged_errors() {
  std::vector<std::string> texts;
  const auto root = std::dynamic_pointer_cast<ILogGroup>(log_root());
  if (!root) return texts;
  for (const auto& event : root->Getchild_list())
    if (event->Getlog_type() == Tlog_kind::LK_ERROR) texts.push_back(event->Gettext());
  return texts;
}

// A drag's paths, as a drag from another program brings them: each read of
// them counts (it asks the source over X), and they go when the source ends.
class TRemoteDragData : public QMimeData {
public:
  mutable int reads = 0;
  bool source_gone = false;

protected:
  QVariant retrieveData(const QString& mime_type, QMetaType type) const override {
    if (mime_type == QStringLiteral("text/uri-list")) ++reads;
    if (source_gone) return {};
    return QMimeData::retrieveData(mime_type, type);
  }
};

// The paths are read once, when the drag enters; a drop whose source ended
// when it heard the drop taken (before the window asked for them) adds the
// paths read then, and the log says so.
TEST_F(MainWindow, ADragsPathsAreReadOnceAndServeItsDropAfterTheSourceWent) {
  make_ready();
  const std::string film = put("film.mkv");
  TRemoteDragData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(film))});
  const QPoint at(200, 200);
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_, &enter);
  EXPECT_TRUE(enter.isAccepted());
  for (int step = 0; step < 5; ++step) {
    QDragMoveEvent move(at + QPoint(step, step), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(form_, &move);
    EXPECT_TRUE(move.isAccepted()) << step;
  }
  EXPECT_EQ(data.reads, 1);
  data.source_gone = true;
  QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_, &dropped);
  EXPECT_TRUE(dropped.isAccepted());
  form_->wait_for_additions();
  EXPECT_EQ(repo_->titles(), std::vector<std::string>{"film"});
  bool told = false;
  if (const auto root = std::dynamic_pointer_cast<ILogGroup>(log_root()))
    for (const auto& event : root->Getchild_list())
      told = told || (event->Getlog_type() == Tlog_kind::LK_WARNING &&
                      event->Gettext() == "A drop on the main window brought no path; 1 read when the drag entered are added");
  EXPECT_TRUE(told);
}

// A file dragged onto a row's name box is added as a source, as anywhere
// on the list, and the name stays what it was; dropped text still edits it.
TEST_F(MainWindow, AFileDroppedOnARowsNameBoxIsAddedAndTheNameStays) {
  make_ready();
  auto task = repo_->put("row", ts_ready);
  form_->handle_task_notice(task, task->status());
  TTessaroItem* row = form_->row_of(task.get());
  ASSERT_NE(row, nullptr);
  form_->resize(1148, 584);
  form_->show();
  auto* name = row->findChild<QLineEdit*>("FinalNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText("Holiday");
  const auto drag_onto_name = [&](QMimeData& data) {
    const QPoint at = name->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(name, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(name, &move);
    QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(name, &dropped);
    form_->wait_for_additions();
  };

  const std::string clip = put("surround51.mkv");
  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(QString::fromStdString(clip))});
  drag_onto_name(file);
  EXPECT_EQ(repo_->titles(), std::vector<std::string>{"surround51"});
  EXPECT_EQ(name->text().toStdString(), "Holiday");

  QMimeData text;
  text.setText(" at the sea");
  name->setCursorPosition(name->text().size());
  drag_onto_name(text);
  EXPECT_EQ(repo_->titles().size(), 1u);
}

// Each tick repaints the whole CPU gauge, its rounded ends and chunk with
// the marker, not only the marker's old and new places.
TEST_F(MainWindow, EachLoadTickRepaintsTheWholeCpuGauge) {
  make_ready();
  form_->resize(1148, 584);
  form_->show();
  auto* gauge = form_->findChild<QProgressBar*>("CPUPressure");
  ASSERT_NE(gauge, nullptr);
  form_->sample_load();
  ASSERT_TRUE(run_until([&] { return gauge->isVisible(); }));
  struct TPaints : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
      return false;
    }
  } paints;
  run_until([] { return false; }, 100);
  gauge->installEventFilter(&paints);
  for (const double cpu : {0.2, 0.8}) {
    paints.painted = QRegion();
    cpu_ = cpu;
    form_->sample_load();
    run_until([&] { return paints.painted.intersected(gauge->rect()) == QRegion(gauge->rect()); }, 1000);
    EXPECT_EQ(paints.painted.intersected(gauge->rect()), QRegion(gauge->rect())) << cpu;
  }
  gauge->removeEventFilter(&paints);
}

TEST_F(MainWindow, BlurayFoldersGiveTheirSelectedPlaylists) {
  make_ready();
  zuv::testing::TFakeEngine fake;
  ASSERT_TRUE(set_engine_folder(fake.path(), true));
  auto disc = [this](const std::string& name) {
    put(name + "/BDMV/index.bdmv", "");
    put(name + "/BDMV/MovieObject.bdmv", "");
    return files_ / name;
  };
  const std::string line = "[bluray @ 0x5581] ";
  struct TCase {
    std::string disc;
    std::string out;  // ffprobe's log of the disc
    std::vector<std::string> titles;
  };
  const std::vector<TCase> cases = {
      {"Film.2020", line + "playlist 00800.mpls (2:05:10)\\n" + line + "playlist 00801.mpls (0:03:00)\\n" + line +
                        "selected 00800.mpls\\n",
       {"Film playlist #800"}},
      {"Show.S01", line + "playlist 00001.mpls (0:45:00)\\n" + line + "playlist 00002.mpls (0:44:00)\\n" + line +
                       "playlist 00003.mpls (0:46:00)\\n" + line + "selected 00001.mpls\\n",
       {"Show.S01 episode #1", "Show.S01 episode #2", "Show.S01 episode #3"}},
  };
  size_t seen = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.disc);
    fake.rules({"ffprobe: bluray:\tout:" + c.out + "\texit:0"});
    drop({disc(c.disc)});
    ASSERT_TRUE(run_until([&] { return repo_->titles().size() >= seen + c.titles.size(); }, 20000));
    const auto titles = repo_->titles();
    EXPECT_EQ(std::vector<std::string>(titles.begin() + seen, titles.end()), c.titles);
    seen = titles.size();
  }

  // A folder that only looks like a disc: an error in the log, no source.
  fake.rules({});
  const std::string other = disc("Other");
  drop({other});
  ASSERT_TRUE(run_until(
      [&] {
        for (const std::string& error : logged_errors())
          if (error.rfind("Parsed source " + other, 0) == 0 && error.ends_with(" is not a blu-ray")) return true;
        return false;
      },
      20000));
  EXPECT_EQ(repo_->titles().size(), seen);
}

// A drop returns at once: the session's adding thread classifies what was
// dropped (walks a folder), not the GUI thread. While that thread waits for
// the repository, a folder dropped next is not walked yet.
TEST_F(MainWindow, ADropReturnsBeforeItsFolderIsWalked) {
  make_ready();
  const std::string first = put("first.mkv");
  put("Papers/notes.txt");
  const std::string papers = "The folder " + (files_ / "Papers") + " holds no video file";
  const auto logged = [&] {
    const auto root = std::dynamic_pointer_cast<ILogGroup>(log_root());
    if (!root) return false;
    for (const auto& event : root->Getchild_list())
      if (event->Gettext() == papers) return true;
    return false;
  };
  repo_->Fgo.ResetEvent();
  struct TLetGo {
    TFakeRepo& repo;
    ~TLetGo() { repo.Fgo.SetEvent(); }
  } let_go{*repo_};
  drop({first}, false);
  ASSERT_TRUE(run_until([&] { return repo_->Fwaiting.load(); }, 20000));

  const size_t before = notification_service()->queued().size();
  EXPECT_TRUE(drop({files_ / "Papers"}, false));
  EXPECT_FALSE(logged());
  repo_->Fgo.SetEvent();
  form_->wait_for_additions();
  EXPECT_TRUE(logged());
  ASSERT_TRUE(run_until([&] { return notification_service()->queued().size() > before; }));
  EXPECT_EQ(notification_service()->queued().back()->uid(), "paths_not_taken");
  EXPECT_EQ(repo_->titles(), std::vector<std::string>{"first"});
}

// --- Menus

TEST_F(MainWindow, PageEntriesFollowTheirAddresses) {
  app_settings()->commit_value("guide_page_url", TValue::From(std::string("https://example.org/guide")));
  app_settings()->commit_value("forum_page_url", TValue::From(std::string()));
  button("ButtonHelp")->click();
  QAction* guide = form_->help_menu()->findChild<QAction*>("MenuGuide");
  QAction* forum = form_->help_menu()->findChild<QAction*>("MenuForum");
  ASSERT_NE(guide, nullptr);
  ASSERT_NE(forum, nullptr);
  EXPECT_TRUE(guide->isVisible());
  EXPECT_FALSE(forum->isVisible());
  guide->trigger();
  EXPECT_EQ(opened_urls_, (std::vector<std::string>{"https://example.org/guide"}));
  form_->help_menu()->hide();
  app_settings()->commit_value("guide_page_url", TValue::From(std::string()));
}

TEST_F(MainWindow, TheCommunityMenuHasItsSixPagesEachShownWithItsAddress) {
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"MenuDiscord", "discord_page_url"}, {"MenuFacebook", "facebook_page_url"},
      {"MenuReddit", "reddit_page_url"},   {"MenuTwitter", "twitter_page_url"},
      {"MenuYoutube", "youtube_page_url"}, {"MenuInstagram", "instagram_page_url"}};
  std::vector<std::string> names;
  for (QAction* a : form_->community_menu()->actions()) names.push_back(a->objectName().toStdString());
  std::vector<std::string> expected;
  for (const auto& [name, setting] : pages) expected.push_back(name);
  EXPECT_EQ(names, expected);
  for (const auto& [name, setting] : pages) {
    SCOPED_TRACE(name);
    QAction* entry = form_->community_menu()->findChild<QAction*>(QString::fromStdString(name));
    ASSERT_NE(entry, nullptr);
    // Empty by default: hidden.
    EXPECT_EQ(app_settings()->setting_string_value(setting, "unset"), "");
    button("ButtonCommunity")->click();
    EXPECT_FALSE(entry->isVisible());
    const std::string address = "https://example.org/" + name;
    app_settings()->commit_value(setting, TValue::From(address));
    button("ButtonCommunity")->click();
    EXPECT_TRUE(entry->isVisible());
    opened_urls_.clear();
    entry->trigger();
    EXPECT_EQ(opened_urls_, std::vector<std::string>{address});
    form_->community_menu()->hide();
    app_settings()->commit_value(setting, TValue::From(std::string()));
  }
}

// --- Screenshots

// A task that shows a title, a picture and a progress of the test's choice.
class TSceneTask final : public TStubTask {
public:
  TSceneTask(const std::string& id, ETaskState state, const std::string& title, QColor colour, double percent)
      : TStubTask(id, state), title_(title), percent_(percent) {
    if (!colour.isValid()) return;
    QImage picture(128, 72, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), colour);
    painter.fillRect(QRect(20, 12, 40, 40), colour.darker(180));
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    png_.assign(buffer.data().begin(), buffer.data().end());
  }
  TMedia_source source() override {
    TMedia_source s;
    s.display_title = title_;
    s.medias = {"/videos/" + title_ + ".mkv"};
    return s;
  }
  std::string final_name() override { return title_; }
  TTaskStatus status() override {
    TTaskFailure failure;
    if (state_ == ts_probe_failed)
      failure = {ETaskStep::step_probe, "Source analysis failed: incomplete result provided (engine issue?)", {}};
    if (state_ == ts_stopped)
      failure = {ETaskStep::step_conversion,
                 "Conversion stopped at 45.00% after error: Invalid data found when processing input", {}};
    return {state_, EconversionStopReason::stop_reason_unrecoverable_error, failure, 0, {}};
  }
  Tffmpeg_conversion_progress progress() override {
    Tffmpeg_conversion_progress p;
    p.have_percent = true;
    p.percent = percent_;
    p.have_speed = true;
    p.speed = 1.7;
    p.have_remaining = true;
    p.remaining_sec = 95;
    return p;
  }
  bool picture_to_bitmap(std::vector<uint8_t>& png) override {
    png = png_;
    return !png_.empty();
  }
  bool picture_to_bitmap_if_changed(std::vector<uint8_t>& png, int32_t& index) override {
    if (png_.empty() || index == 1) return false;
    index = 1;
    png = png_;
    return true;
  }

private:
  std::string title_;
  double percent_;
  std::vector<uint8_t> png_;
};

TEST_F(MainWindow, ScreenshotsLightAndDark) {
  make_ready();
  const std::vector<std::shared_ptr<TSceneTask>> scene = {
      std::make_shared<TSceneTask>("1", ts_converting, "Holiday 2023", QColor(40, 120, 200), 37),
      std::make_shared<TSceneTask>("2", ts_converting, "Concert", QColor(200, 90, 40), 72),
      std::make_shared<TSceneTask>("3", ts_probe_failed, "notes", QColor(), 0),
      std::make_shared<TSceneTask>("4", ts_completed, "Birthday", QColor(60, 160, 80), 100),
      std::make_shared<TSceneTask>("5", ts_stopped, "Trip", QColor(150, 60, 160), 45),
  };
  for (const auto& task : scene) form_->client()->OnConversionTaskStateChanged(task, task->status());
  ASSERT_TRUE(run_until([&] { return form_->list()->count() == 5; }));
  form_->resize(1148, 584);
  form_->show();
  cpu_ = 0.35;
  memory_ = 48;
  for (int i = 0; i < 6; ++i) form_->sample_load();
  std::vector<double> luminance;
  for (const bool dark : {false, true}) {
    apply_theme(nullptr, dark);
    run_until([] { return false; }, 700);  // the rows poll their progress
    QImage shot = form_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    shot.save(QString("main_window_%1.png").arg(dark ? "dark" : "light"));
    luminance.push_back(zuv::testing::mean_luminance(shot));
    // Not blank: more than a handful of colours.
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
      for (int x = 0; x < shot.width(); x += 4) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 20u);
  }
  apply_theme(nullptr, false);
  EXPECT_GT(luminance[0], luminance[1] + 40);
}

}  // namespace
}  // namespace pellora
