// The conversion list row: what it shows for each task state, the progress
// poll, its buttons and its removal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <limits>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/qt_event_loop.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/conversion_session.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"
#include "tessaro_app/v1/forms/fake_task.h"
#include "tessaro_app/v1/forms/pellora_elided_label.h"
#include "tessaro_app/v1/forms/pellora_progress_bar.h"
#include "tessaro_app/v1/forms/prefix_translator.h"
#include "tessaro_app/v1/forms/tessaro_listitem.h"

namespace pellora {
namespace {

using testing::TFakeAuthorization;
using testing::TFakeTask;
using zuv::ERunJobAuthorizationState;
using Stop = EconversionStopReason;

// The conversion information window as the row sees it.
class TRecordingEditor : public Iffmpeg_conversion_editor {
public:
  void start_conversion_editor(const std::shared_ptr<Iffmpeg_editor_owner>&, const Pconversion_task& task,
                               bool read_only) override {
    shown.emplace_back(task.get(), read_only);
  }
  std::vector<std::pair<const Iffmpeg_conversion_task*, bool>> shown;
};

// What a window holds of a task leads nowhere near the repository; the
// engine's own parts reach it through the task's engine side.
template <class T>
constexpr bool reaches_a_repository = requires(T& holder) { holder.repo(); };

TEST(TaskAsWindowsHoldIt, HasNoWayToTheRepository) {
  EXPECT_FALSE(reaches_a_repository<Iffmpeg_conversion_task>);
  EXPECT_FALSE(reaches_a_repository<ITaskView>);
}

// What a window sees of a task changes nothing: each of the changes a window
// asks for is a command of the session, and the view offers none of them.
template <class T>
constexpr bool changes_a_task = requires(T& task) {
  task.start_convert();
} || requires(T& task) { task.stop_convert(); } || requires(T& task) { task.reset_convert(); } ||
    requires(T& task) { task.start_finalize(); } || requires(T& task) { task.Setfinal_name(std::string()); } ||
    requires(T& task, const TFFconv_settings& settings) { task.store_settings(settings, true); } ||
    requires(T& task, TFFconv_settings& settings) { task.apply_profile_defaults(settings, true, false); } ||
    requires(T& task) { task.Setgui_adapter(nullptr); };

TEST(TaskAsWindowsSeeIt, OffersNoChange) {
  EXPECT_TRUE(changes_a_task<Iffmpeg_conversion_task>);
  EXPECT_FALSE(changes_a_task<ITaskView>);
  EXPECT_FALSE(changes_a_task<const TTaskSnapshot>);
}

// What the row asks of the repository through the session: deleting its
// task (which detaches the row, as the repository does), the information
// window, and the tasks the session's commands find by id.
class TRowRepo final : public zuv::TInterfacedObjectWithLog, public Iffmpeg_conversion_repo {
public:
  std::string class_name() const override { return "TRowRepo"; }
  std::string working_folder() override { return {}; }
  std::shared_ptr<zuv::IRunQueue> probe_queue() override { return nullptr; }
  std::shared_ptr<zuv::IRunQueue> convert_queue() override { return nullptr; }
  std::string ffprobe_path() override { return {}; }
  std::string ffmpeg_path() override { return {}; }
  bool have_client(std::shared_ptr<Iffmpeg_conversion_client>&) override { return false; }
  std::shared_ptr<zuv::IAppSettings> settings_store() override { return zuv::app_settings(); }
  bool stagger_start(double) override { return false; }
  std::shared_ptr<Iffmpeg_engine_state> engine() override { return nullptr; }
  EFFmpegPrepareState prepare_state() override { return EFFmpegPrepareState::ffprepare_ok; }
  bool block_convert_queue() override { return false; }
  void Setblock_convert_queue(bool, const std::string&) override {}
  int32_t nb_converting() override { return 0; }
  std::string target_folder() override { return {}; }
  void Settarget_folder(const std::string&) override {}
  void Setworking_folder(const std::string&) override {}
  void register_client(std::shared_ptr<Iffmpeg_conversion_client>) override {}
  void register_test_client(std::shared_ptr<Iffmpeg_codec_test_client>) override {}
  void register_editor(std::shared_ptr<Iffmpeg_conversion_editor> e) override { editor = std::move(e); }
  bool have_editor(std::shared_ptr<Iffmpeg_conversion_editor>& e) override {
    e = editor;
    return e != nullptr;
  }
  void notify_editor_finished(const Pconversion_task&, bool) override {}
  bool prepare_start() override { return false; }
  bool new_task(const TMedia_source&, Pconversion_task&) override { return false; }
  bool Delete(const Pconversion_task& task, bool delete_files) override {
    deleted.emplace_back(task.get(), delete_files);
    if (auto row = task->gui_adapter()) row->remove_from_gui();
    return false;
  }
  void clear() override {}
  void cancel_all_conversion(std::function<void()>) override {}
  void sweep(bool) override {}
  std::vector<Pconversion_task> tasks() override { return listed; }
  zuv::ERunJobAuthorizationState auth_state() override { return zuv::ERunJobAuthorizationState::rjas_allow; }
  bool auth_query() override { return true; }
  std::string wait_description() override { return {}; }
  bool allowed() override { return true; }
  bool show_wait_style() override { return false; }

  std::shared_ptr<Iffmpeg_conversion_editor> editor;
  std::vector<std::pair<const Iffmpeg_conversion_task*, bool>> deleted;
  std::vector<Pconversion_task> listed;
};

class TaskRow : public ::testing::Test {
public:
  void SetUp() override {
    zuv::testing::qt_application();
    list_ = std::make_unique<QListWidget>();
    task_ = std::make_shared<TFakeTask>();
    TTessaroItem::set_opener([this](const std::string& path) {
      std::lock_guard lock(opened_mutex_);
      opened_.push_back(path);
      return opener_found_.load();
    });
  }
  void TearDown() override {
    TTessaroItem::set_opener(nullptr);
    list_.reset();
  }

  TTessaroItem* add() {
    row_ = add_task_row(list_.get(), task_, session_);
    return row_;
  }
  void show(ETaskState state) {
    task_->state_ = state;
    refresh_task_row(row_);
  }
  template <class W = QWidget>
  W* part(const char* name) {
    auto* widget = row_->findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  std::string label() { return part<QLabel>("LabelDetail")->text().toStdString(); }
  std::string hint(const char* name) { return part(name)->toolTip().toStdString(); }
  bool shown(const char* name) { return !part(name)->isHidden(); }
  std::vector<std::string> opened() {
    std::lock_guard lock(opened_mutex_);
    return opened_;
  }
  // Waits for the opener's thread.
  std::vector<std::string> wait_opened(size_t count) {
    zuv::testing::run_until([&] { return opened().size() >= count; }, 5000);
    return opened();
  }

  // The rows' session over `repo`, which the rows reach the engine through.
  void use_repo(const std::shared_ptr<Iffmpeg_conversion_repo>& repo) {
    TConversionSessionOptions options;
    options.make_repo = [repo] { return repo; };
    session_ = new_conversion_session(options);
  }

  std::unique_ptr<QListWidget> list_;
  std::shared_ptr<TFakeTask> task_;
  // What add() gives the row to reach the engine (none by default).
  std::shared_ptr<IConversionSession> session_;
  TTessaroItem* row_ = nullptr;
  std::mutex opened_mutex_;
  std::vector<std::string> opened_;
  std::atomic<bool> opener_found_{true};
};

TEST_F(TaskRow, ShowsEachState) {
  struct Case {
    ETaskState state;
    Stop reason;
    bool video;
    std::string label;  // empty: not checked
    const char* go;     // hint, nullptr: hidden
    const char* remove;
    bool settings_shown;
    bool editable;      // settings panel and final name usable
    bool error_layer;
    bool timer;
    bool output_kept = false;  // the working output is still there
  };
  zuv::testing::TempDir dir;
  const std::string kept = dir.path() + "/conv_kept.mkv";
  std::ofstream(kept) << "x";
  const char* del = "Delete this conversion task";
  const Case cases[] = {
      {ts_new, Stop::stop_reason_not_stopped, true, "ready to parse information", nullptr, nullptr, false, true,
       false, false},
      {ts_probe_queued, Stop::stop_reason_not_stopped, true, "Please wait ...", nullptr, nullptr, false, true, false,
       false},
      {ts_probing, Stop::stop_reason_not_stopped, true, "Please wait, parsing the source ...", nullptr, nullptr,
       false, true, false, false},
      {ts_probe_failed, Stop::stop_reason_not_stopped, true,
       "Source analysis failed: not a readable audio or video file", nullptr, del, false, true, true, false},
      {ts_no_content, Stop::stop_reason_not_stopped, true, "No audio or video content found", nullptr, del, false,
       true, true, false},
      {ts_ready, Stop::stop_reason_not_stopped, true, "", "Start conversion", del, true, true, false, false},
      {ts_ready, Stop::stop_reason_not_stopped, false, "", nullptr, del, false, true, true, false},
      {ts_converting, Stop::stop_reason_not_stopped, true, "Conversion started", "Stop conversion",
       "Try to play the converted file as it is being worked on", false, false, false, true},
      {ts_stopped, Stop::stop_reason_user_request, true, "Conversion failed: User cancelled",
       "Retry the conversion", del, true, true, true, false},
      {ts_stopped, Stop::stop_reason_unrecoverable_error, true, "Conversion failed: Unrecoverable error",
       "Retry the conversion", del, true, true, true, false},
      {ts_stopped, Stop::stop_reason_finished, true, "Conversion failed", "Retry the conversion", del, true, true,
       true, false},
      {ts_converted, Stop::stop_reason_finished, true, "Conversion done, finalizing ...", nullptr, nullptr, true,
       false, false, false},
      // The folder the file was written to, wherever that is.
      {ts_completed, Stop::stop_reason_finished, true,
       "Conversion completed. The file is in the folder \"/media/card/Films\"", "Play the converted video", del,
       true, true, false, false},
      // Play only while the converted output is there to open.
      {ts_finalise_failed, Stop::stop_reason_finished, true, "Finalisation failed", "Play the converted video", del,
       true, true, true, false, true},
      {ts_finalise_failed, Stop::stop_reason_finished, true, "Finalisation failed", nullptr, del, true, true, true,
       false, false},
      {ts_invalid, Stop::stop_reason_not_stopped, true, "Generic error encountered", nullptr, del, false, true, true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << int(c.state) << " video " << c.video << " kept " << c.output_kept);
    list_->clear();
    task_ = std::make_shared<TFakeTask>();
    task_->Fhas_video = c.video;
    task_->Fstop_reason = c.reason;
    task_->Fsettings.final_name = "Holiday";
    task_->Fprogress.percent = 37;
    task_->Fworking_output = c.output_kept ? kept : dir.path() + "/conv_gone.mkv";
    task_->Ffinal_path = "/media/card/Films/Holiday.mkv";
    add();
    show(c.state);
    if (!c.label.empty()) {
      EXPECT_EQ(label(), c.label);
    }
    EXPECT_EQ(shown("ButtonGo"), c.go != nullptr);
    if (c.go) {
      EXPECT_EQ(hint("ButtonGo"), c.go);
    }
    EXPECT_EQ(shown("ButtonRemove"), c.remove != nullptr);
    if (c.remove) {
      EXPECT_EQ(hint("ButtonRemove"), c.remove);
    }
    EXPECT_EQ(shown("LayoutSettings"), c.settings_shown);
    EXPECT_EQ(part("LayoutSettings")->isEnabled(), c.editable);
    EXPECT_EQ(part("FinalNameEdit")->isEnabled(), c.editable);
    EXPECT_EQ(shown("ErrorLayer"), c.error_layer);
    EXPECT_EQ(part<QTimer>("TimerUpdate")->isActive(), c.timer);
  }
}

// The settings button draws what its tooltip says (sliders), not a block
// that reads as Stop beside the start button: its glyph's strokes cover a
// small share of the box they span, and it is not the glyph of Stop.
TEST_F(TaskRow, TheSettingsButtonDrawsSliders) {
  task_->Fhas_video = true;
  add();
  show(ts_ready);
  const auto* settings = part<QToolButton>("ButtonSettings");
  ASSERT_EQ(hint("ButtonSettings"), "Conversion settings");
  const QSize size = settings->iconSize();
  ASSERT_FALSE(settings->icon().isNull());
  const QImage glyph = settings->icon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
  QRect box;
  int inked = 0;
  for (int y = 0; y < glyph.height(); ++y)
    for (int x = 0; x < glyph.width(); ++x)
      if (qAlpha(glyph.pixel(x, y)) >= 128) {
        ++inked;
        box |= QRect(x, y, 1, 1);
      }
  ASSERT_GT(inked, 0) << "nothing drawn";
  EXPECT_LT(double(inked) / (box.width() * box.height()), 0.6) << "a block";
  QIcon stop = settings->style()->standardIcon(QStyle::SP_MediaStop);
  EXPECT_NE(glyph, stop.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32));
}

// A conversion or a finalisation that failed for a reason the task knows
// says it.
// A failed row's line is one line of its reason, cut at the row's edge; its
// tooltip, and the row's, hold the whole reason, every line of it.
TEST_F(TaskRow, AFailureShowsItsReason) {
  struct Case {
    ETaskState state;
    std::string error;
    std::string label;
    std::string tooltip;
  };
  const std::string move = "rename() failed: 13 (Permission denied): \"/v/conv_1.mp4\" -> \"/v/Holiday.mp4\"";
  const std::string read_only =
      "Conversion not started: Cannot write \"Holiday in the mountains with the whole family.mkv\" in the folder "
      "\"/media/user/Backup of the summer videos\": Read-only file system";
  const Case cases[] = {
      {ts_stopped, "Output holds 25.00 s of 40.00 s: conversion incomplete",
       "Conversion failed: Output holds 25.00 s of 40.00 s: conversion incomplete",
       "Conversion failed: Output holds 25.00 s of 40.00 s: conversion incomplete"},
      {ts_stopped, read_only, "Conversion failed: " + read_only, "Conversion failed: " + read_only},
      {ts_stopped, "Conversion stopped at 60.00% after error: No space left on device\nsee the report",
       "Conversion failed: Conversion stopped at 60.00% after error: No space left on device",
       "Conversion failed: Conversion stopped at 60.00% after error: No space left on device\nsee the report"},
      {ts_finalise_failed, move, "Finalisation failed: " + move, "Finalisation failed: " + move},
      {ts_finalise_failed, "", "Finalisation failed", "Finalisation failed"},
      // Completed from a source that changed while it was converted.
      {ts_completed, "recording.ts changed while it was converted: the output holds the 7.30 s of it that were read",
       "Conversion completed. The file is in the folder \"/media/card/Films\": recording.ts changed while it was "
       "converted: the output holds the 7.30 s of it that were read",
       "Conversion completed. The file is in the folder \"/media/card/Films\": recording.ts changed while it was "
       "converted: the output holds the 7.30 s of it that were read"},
      {ts_no_content, "notes.txt cannot be read as audio or video: Invalid data found when processing input",
       "notes.txt cannot be read as audio or video: Invalid data found when processing input",
       "notes.txt cannot be read as audio or video: Invalid data found when processing input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    list_->clear();
    task_ = std::make_shared<TFakeTask>();
    task_->Fstop_reason = EconversionStopReason::stop_reason_unrecoverable_error;
    // What a completed conversion found is its note, no failure.
    (c.state == ts_completed ? task_->Fnote : task_->Ferror) = c.error;
    task_->Ffinal_path = "/media/card/Films/recording.mkv";
    add();
    show(c.state);
    EXPECT_EQ(label(), c.label);
    EXPECT_EQ(part<QLabel>("LabelDetail")->toolTip().toStdString(), c.tooltip);
    EXPECT_EQ(row_->toolTip().toStdString(), c.tooltip);
  }
  // A row that fails no more leaves no failure in its tooltip.
  task_->Ferror.clear();
  show(ts_ready);
  EXPECT_TRUE(row_->toolTip().isEmpty());
}

// A line the row's width cuts ends with "…" after its last whole letters,
// and its tooltip holds the whole text; a line that fits shows whole. Both a
// failure's reason and the reason a queued conversion waits.
TEST_F(TaskRow, ALineTooLongForTheRowEndsWithAnEllipsisAndItsTooltipHoldsTheWhole) {
  const std::string long_reason =
      "Cannot move \"/home/user/.ZUV/pellora/1/work/conv_5f1d2c3b4a.mkv\" to \"/media/user/Backup of the summer "
      "videos/Holiday in the mountains with the whole family.mkv\": Read-only file system";
  const std::string load =
      "Please wait: the average processor load, 95.2%, is over the limit of 90% set by the slider under the load gauges";
  struct Case {
    const char* name;
    ETaskState state;
    std::string reason;
    bool cut;
  };
  const Case cases[] = {
      {"short failure", ts_finalise_failed, "Disk full", false},
      {"long failure", ts_finalise_failed, long_reason, true},
      {"held by the load", ts_convert_queued, load, true},
  };
  list_->resize(700, 300);
  list_->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list_->clear();
    task_ = std::make_shared<TFakeTask>();
    task_->Ferror = c.reason;
    if (c.state == ts_convert_queued)
      task_->Fauth = std::make_shared<TFakeAuthorization>(zuv::ERunJobAuthorizationState::rjas_wait_time_unknown, c.reason);
    add();
    show(c.state);
    QApplication::processEvents();
    auto* line = dynamic_cast<TElidedLabel*>(part<QLabel>("LabelDetail"));
    ASSERT_NE(line, nullptr);
    const QString whole = line->text();
    EXPECT_TRUE(whole.endsWith(QString::fromStdString(c.reason))) << whole.toStdString();
    EXPECT_EQ(line->toolTip(), whole);
    const QString shown = line->shown_text();
    if (c.cut) {
      ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
      EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << shown.toStdString();
      EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->contentsRect().width());
    } else {
      EXPECT_EQ(shown, whole);
    }
  }
}

// A row being probed moves its busy marker while the row shows, without the
// style's own busy animation (one per bar, at 60 frames a second, even for
// rows scrolled out of sight), and stops it with the probe or the window.
TEST_F(TaskRow, AProbingRowMovesItsMarkerOnlyWhileItShows) {
  struct TCounter : QObject {
    int paints = 0, style_frames = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      if (event->type() == QEvent::StyleAnimationUpdate) ++style_frames;
      return false;
    }
  } counter;
  list_->resize(900, 200);
  add();
  list_->show();
  const int before = TBusyMarker::moving();
  show(ts_probing);
  QWidget* marker = part("AniIndicatorPending");
  ASSERT_TRUE(shown("AniIndicatorPending"));
  marker->installEventFilter(&counter);
  zuv::testing::run_until([] { return false; }, 400);
  EXPECT_GE(counter.paints, 4) << "the marker stood still";
  EXPECT_EQ(counter.style_frames, 0) << "the style animates the marker";
  EXPECT_EQ(TBusyMarker::moving(), before + 1);
  // The window hidden, then the probe ended: nothing moves it any more.
  list_->hide();
  EXPECT_EQ(TBusyMarker::moving(), before);
  list_->show();
  EXPECT_EQ(TBusyMarker::moving(), before + 1);
  show(ts_ready);
  EXPECT_EQ(TBusyMarker::moving(), before);
  // A row deleted while probing leaves nothing behind for the timer.
  show(ts_probing);
  EXPECT_EQ(TBusyMarker::moving(), before + 1);
  list_->clear();
  EXPECT_TRUE(zuv::testing::run_until([&] { return TBusyMarker::moving() == before; }));
  zuv::testing::run_until([] { return false; }, 100);
}

TEST_F(TaskRow, FailedProbeAndMissingVideoShowTheirIconsAndOnlyDelete) {
  struct Case {
    ETaskState state;
    bool video;
    const char* icon;
  };
  for (const Case& c : {Case{ts_probe_failed, true, "SvgUnknownFormat"}, Case{ts_no_content, true, "SvgUnknownFormat"},
                        Case{ts_ready, false, "SvgNoVideoTrack"}}) {
    SCOPED_TRACE(int(c.state));
    list_->clear();
    task_ = std::make_shared<TFakeTask>();
    task_->Fhas_video = c.video;
    add();
    show(ts_probing);
    EXPECT_EQ(label(), "Please wait, parsing the source ...");
    show(c.state);
    // The probe ended: the row no longer asks the user to wait.
    EXPECT_NE(label(), "Please wait, parsing the source ...");
    for (const char* icon : {"SvgUnknownFormat", "SvgNoVideoTrack", "SvgWaitForThumb"})
      EXPECT_EQ(shown(icon), std::string(icon) == c.icon) << icon;
    EXPECT_FALSE(shown("FinalNameEdit"));
    EXPECT_FALSE(shown("ButtonGo"));
    EXPECT_TRUE(shown("ButtonRemove"));
  }
}

// A failed row says which file it is about (the source's name where the name
// box is hidden) and why it failed (the task's own last error).
TEST_F(TaskRow, EveryFailedRowNamesItsSourceAndTheTasksOwnReason) {
  struct Case {
    ETaskState state;
    bool video;
    Stop stop;
    std::string error;
    std::string label;
  };
  const Case cases[] = {
      {ts_probe_failed, true, Stop::stop_reason_finished,
       "Source analysis failed: incomplete result provided (engine issue?)",
       "Source analysis failed: incomplete result provided (engine issue?)"},
      {ts_no_content, true, Stop::stop_reason_finished, "Source analysis finished, no audio/video content found",
       "Source analysis finished, no audio/video content found"},
      {ts_ready, false, Stop::stop_reason_finished, "", "No video track to convert: "},
      {ts_stopped, true, Stop::stop_reason_unrecoverable_error,
       "Conversion stopped at 45.00% after error: Invalid data found when processing input",
       "Conversion failed: Conversion stopped at 45.00% after error: Invalid data found when processing input"},
      {ts_finalise_failed, true, Stop::stop_reason_finished,
       "Cancelled by the user: nothing was saved\nworking file removed: /w/out.mkv\nfinal file: /v/notes.mkv",
       "Finalisation failed: Cancelled by the user: nothing was saved"},
      {ts_invalid, true, Stop::stop_reason_not_stopped,
       "source validation failed. Details follow:\nfile not found: /v/notes.mkv",
       "Generic error encountered: source validation failed. Details follow: file not found: /v/notes.mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << int(c.state));
    list_->clear();
    task_ = std::make_shared<TFakeTask>();
    task_->Fhas_video = c.video;
    task_->Fstop_reason = c.stop;
    task_->Ferror = c.error;
    task_->Fsource.display_title = "notes.mkv";
    task_->Fsettings.final_name = "notes";
    add();
    show(ts_probing);
    show(c.state);
    EXPECT_EQ(label().substr(0, c.label.size()), c.label);
    // The name box, or in its place the source's name.
    if (shown("FinalNameEdit")) {
      EXPECT_EQ(part<QLineEdit>("FinalNameEdit")->text().toStdString(), "notes");
      EXPECT_FALSE(shown("LabelSource"));
    } else {
      EXPECT_TRUE(shown("LabelSource"));
      EXPECT_EQ(part<QLabel>("LabelSource")->text().toStdString(), "notes.mkv");
    }
  }
  // A given-up finalisation has no output left to play.
  EXPECT_FALSE(shown("ButtonGo"));
}

// Play on a finished row with no program to open the video says so.
TEST_F(TaskRow, PlayWithoutAnOpenerSaysSo) {
  for (const bool found : {true, false}) {
    SCOPED_TRACE(found);
    opener_found_ = found;
    list_->clear();
    task_ = std::make_shared<TFakeTask>();
    task_->Ffinal_path = "/home/user/Videos/holiday.mkv";
    add();
    show(ts_completed);
    const std::string before = label();
    part<QToolButton>("ButtonGo")->click();
    ASSERT_FALSE(wait_opened(1).empty());
    const std::string said = "No application could open \"holiday.mkv\"";
    if (found) {
      zuv::testing::run_until([] { return false; }, 200);
      EXPECT_EQ(label(), before);
    } else {
      EXPECT_TRUE(zuv::testing::run_until([&] { return label() == said; }, 5000)) << label();
    }
    std::lock_guard lock(opened_mutex_);
    opened_.clear();
  }
}

TEST_F(TaskRow, FinalisingKeepsWhatConvertedShowedAndLocksTheEditors) {
  add();
  show(ts_converting);
  show(ts_converted);
  // A row first told of state 11 (no state 10 seen) must lock its editors too.
  show(ts_finalising);
  EXPECT_EQ(label(), "Conversion done, finalizing ...");
  EXPECT_FALSE(shown("ButtonGo"));
  EXPECT_FALSE(shown("ButtonRemove"));
  EXPECT_FALSE(part("LayoutSettings")->isEnabled());
  EXPECT_FALSE(part("FinalNameEdit")->isEnabled());

  list_->clear();
  task_ = std::make_shared<TFakeTask>();
  add();
  show(ts_ready);
  ASSERT_TRUE(part("FinalNameEdit")->isEnabled());
  show(ts_finalising);
  EXPECT_FALSE(part("LayoutSettings")->isEnabled());
  EXPECT_FALSE(part("FinalNameEdit")->isEnabled());
  show(ts_completed);
  EXPECT_TRUE(part("LayoutSettings")->isEnabled());
  EXPECT_TRUE(part("FinalNameEdit")->isEnabled());
}

TEST_F(TaskRow, QueuedRowShowsTheReasonOfAWaitingAuthorisation) {
  struct Case {
    ERunJobAuthorizationState state;
    bool shows_reason;
  };
  for (const Case& c : {Case{ERunJobAuthorizationState::rjas_wait_time_unknown, true},
                        Case{ERunJobAuthorizationState::rjas_wait_time_known, true},
                        Case{ERunJobAuthorizationState::rjas_deny, false}}) {
    list_->clear();
    task_ = std::make_shared<TFakeTask>();
    task_->Fauth = std::make_shared<TFakeAuthorization>(c.state, "Waiting for a free encoder");
    add();
    show(ts_ready);
    const std::string before = label();
    show(ts_convert_queued);
    EXPECT_EQ(label(), c.shows_reason ? "Waiting for a free encoder" : before);
    EXPECT_EQ(hint("ButtonGo"), "Stop conversion");
    EXPECT_FALSE(shown("ButtonRemove"));
    EXPECT_FALSE(part("FinalNameEdit")->isEnabled());
  }
}

// The queued row's line follows the reason the authorisation gives now: the
// load limit first, then the start spacing, then nothing holding it back.
TEST_F(TaskRow, AQueuedRowFollowsTheCurrentReasonOfItsWait) {
  auto auth = std::make_shared<TFakeAuthorization>(ERunJobAuthorizationState::rjas_wait_time_unknown,
                                                   "Please wait: CPU or memory consumption too high ...");
  task_->Fauth = auth;
  add();
  show(ts_ready);
  show(ts_convert_queued);
  EXPECT_EQ(label(), "Please wait: CPU or memory consumption too high ...");
  auth->Freason = "Please wait: conversions start 2 s apart";
  EXPECT_TRUE(zuv::testing::run_until([&] { return label() == auth->Freason; }, 5000)) << label();
  task_->Fauth = nullptr;
  EXPECT_TRUE(zuv::testing::run_until([&] { return label() == "Please wait ..."; }, 5000)) << label();
  // Started, the row polls its progress instead; stopped, it polls nothing.
  show(ts_converting);
  EXPECT_TRUE(part<QTimer>("TimerUpdate")->isActive());
  show(ts_ready);
  EXPECT_FALSE(part<QTimer>("TimerUpdate")->isActive());
}

TEST_F(TaskRow, ProgressIsClampedToTheBar) {
  add();
  show(ts_converting);
  auto* bar = part<QProgressBar>("ProgressBarDL");
  const std::pair<double, double> cases[] = {{-5, 0},  {0, 0},   {42.5, 0.425},
                                             {100, 1}, {250, 1}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& [percent, fill] : cases) {
    SCOPED_TRACE(percent);
    task_->Fprogress.percent = percent;
    task_->Fprogress.have_time = true;
    task_->Fprogress.time = "00:01:02.00";
    row_->DoRefreshWaitDescription();
    EXPECT_DOUBLE_EQ(double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum()), fill);
    EXPECT_NE(label().find("00:01:02"), std::string::npos) << label();
  }
}

// A row's bar moved poll after poll, forward and back, shows what the bar of
// a row first drawn at the last value shows: each poll draws again only the
// strip its chunk's end crossed.
TEST_F(TaskRow, ABarMovedPollAfterPollLooksLikeOneDrawnAtItsValue) {
  list_->resize(900, 300);
  list_->show();
  auto poll = [](TTessaroItem* row, TFakeTask& task, double percent) {
    task.Fprogress.percent = percent;
    row->DoRefreshWaitDescription();
    zuv::testing::run_until([] { return false; }, 30);
  };
  add();
  show(ts_converting);
  TTessaroItem* moved = row_;
  const std::shared_ptr<TFakeTask> moved_task = task_;
  zuv::testing::run_until([] { return false; }, 30);
  for (double percent : {40.0, 41.5, 97.0, 20.0, 20.2}) poll(moved, *moved_task, percent);

  // The other row's bar is at that value before its first paint.
  task_ = std::make_shared<TFakeTask>();
  task_->Fprogress.percent = 20.2;
  add();
  show(ts_converting);
  row_->DoRefreshWaitDescription();
  zuv::testing::run_until([] { return false; }, 30);
  const QImage shown = moved->findChild<QProgressBar*>("ProgressBarDL")->grab().toImage();
  const QImage whole = row_->findChild<QProgressBar*>("ProgressBarDL")->grab().toImage();
  ASSERT_EQ(shown.size(), whole.size());
  EXPECT_TRUE(shown == whole) << "the moved bar keeps something of an earlier value";
}

// Rows that come into sight together share the picture of their empty bar,
// but a row made under another look draws its own.
TEST_F(TaskRow, AnEmptyBarIsDrawnInTheLookOfItsRow) {
  list_->resize(900, 300);
  list_->show();
  auto empty_bar = [&] {
    task_ = std::make_shared<TFakeTask>();
    add();
    show(ts_converting);
    auto* bar = row_->findChild<QProgressBar*>("ProgressBarDL");
    EXPECT_TRUE(zuv::testing::run_until([&] { return bar->width() > 100 && bar->isVisible(); }));
    zuv::testing::run_until([] { return false; }, 30);
    return bar->grab().toImage();
  };
  const QString sheet = qApp->styleSheet();
  // Sheets of the test's own, whatever look earlier tests left.
  const QString green = "QProgressBar#ProgressBarDL { background: #00ff00; border: none; }";
  qApp->setStyleSheet(green);
  const QImage first = empty_bar();
  EXPECT_TRUE(empty_bar() == first);
  // The same colours, other corners.
  qApp->setStyleSheet("QProgressBar#ProgressBarDL { background: #00ff00; border: none; border-radius: 12px; }");
  const QImage other = empty_bar();
  qApp->setStyleSheet(green);
  const QImage again = empty_bar();
  qApp->setStyleSheet(sheet);
  EXPECT_FALSE(other == first) << "a bar kept the picture of the look before (" << first.width() << " x "
                               << first.height() << ")";
  EXPECT_TRUE(again == first);
}

TEST_F(TaskRow, PollCopiesAPreviewOnlyWhenItChanged) {
  task_->Fpicture = testing::png_picture(Qt::red);
  task_->Fpicture_index = 7;
  add();
  show(ts_converting);
  auto* thumb = part<QLabel>("ImageThumb");
  row_->DoRefreshWaitDescription();
  ASSERT_EQ(task_->Fpicture_copies, 1);
  const qint64 first = thumb->pixmap().cacheKey();
  EXPECT_FALSE(thumb->pixmap().isNull());
  // The timer's poll, twice with the same preview.
  for (int n = 0; n < 2; ++n) row_->DoRefreshWaitDescription();
  EXPECT_EQ(task_->Fpicture_copies, 1);
  EXPECT_EQ(task_->Findices_asked.back(), 7);
  EXPECT_EQ(thumb->pixmap().cacheKey(), first);
  // A new preview is copied once.
  task_->Fpicture = testing::png_picture(Qt::blue);
  task_->Fpicture_index = 8;
  row_->DoRefreshWaitDescription();
  row_->DoRefreshWaitDescription();
  EXPECT_EQ(task_->Fpicture_copies, 2);
  EXPECT_EQ(thumb->pixmap().toImage().pixelColor(thumb->pixmap().width() / 2, thumb->pixmap().height() / 2),
            QColor(Qt::blue));
}

TEST_F(TaskRow, TimerPollsWhileConverting) {
  task_->Fprogress.percent = 50;
  add();
  show(ts_converting);
  auto* bar = part<QProgressBar>("ProgressBarDL");
  EXPECT_TRUE(zuv::testing::run_until([&] { return bar->value() == (bar->maximum() + bar->minimum()) / 2; }, 3000));
  show(ts_completed);
  EXPECT_FALSE(part<QTimer>("TimerUpdate")->isActive());
}

TEST_F(TaskRow, ThumbnailIsDecodedFromThePngBytes) {
  task_->Fprobe_picture = testing::png_picture(Qt::green, 128, 96);
  add();
  show(ts_ready);
  row_->DoRefreshThumbnail();
  const QPixmap pixmap = part<QLabel>("ImageThumb")->pixmap();
  ASSERT_FALSE(pixmap.isNull());
  EXPECT_LE(pixmap.width(), 64);
  EXPECT_EQ(pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2), QColor(Qt::green));
  EXPECT_TRUE(shown("ImageThumb"));
}

TEST_F(TaskRow, ButtonsActOnTheTask) {
  zuv::testing::TempDir dir;
  const std::string working = dir.path() + "/film.mkv.working";
  const std::string report = dir.path() + "/conv_fake.log";
  std::ofstream(working) << "x";
  std::ofstream(report) << "x";
  const std::string odd_target = dir.path() + "/a \"quoted\" $(x)\nname.mkv";
  // The row's changes are the session's commands.
  auto repo = std::make_shared<TRowRepo>();
  use_repo(repo);
  enum class Button { go, remove, info };
  struct Case {
    ETaskState state;
    Button button;
    bool working_exists;
    int starts, stops, resets;
    bool reset_answer;
    std::optional<std::string> opens;
  };
  const Case cases[] = {
      {ts_ready, Button::go, true, 1, 0, 0, true, std::nullopt},
      {ts_convert_queued, Button::go, true, 0, 1, 0, true, std::nullopt},
      {ts_converting, Button::go, true, 0, 1, 0, true, std::nullopt},
      {ts_stopped, Button::go, true, 1, 0, 1, true, std::nullopt},
      {ts_stopped, Button::go, true, 0, 0, 1, false, std::nullopt},
      {ts_converted, Button::go, true, 0, 0, 0, true, working},
      {ts_completed, Button::go, true, 0, 0, 0, true, odd_target},
      {ts_finalise_failed, Button::go, true, 0, 0, 0, true, working},
      {ts_finalise_failed, Button::go, false, 0, 0, 0, true, std::nullopt},
      {ts_converting, Button::remove, true, 0, 0, 0, true, working},
      {ts_stopped, Button::info, true, 0, 0, 0, true, report},
      {ts_invalid, Button::info, true, 0, 0, 0, true, report},
  };
  const char* names[] = {"ButtonGo", "ButtonRemove", "ButtonInfo"};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << int(c.state) << " button " << names[int(c.button)]);
    list_->clear();
    {
      std::lock_guard lock(opened_mutex_);
      opened_.clear();
    }
    task_ = std::make_shared<TFakeTask>();
    task_->Freset_answer = c.reset_answer;
    task_->Fworking_output = c.working_exists ? working : dir.path() + "/gone.mkv.working";
    task_->Freport = report;
    task_->Ffinal_path = odd_target;
    repo->listed = {task_};
    add();
    show(c.state);
    part<QToolButton>(names[int(c.button)])->click();
    EXPECT_EQ(task_->Fstarts, c.starts);
    EXPECT_EQ(task_->stops_, c.stops);
    EXPECT_EQ(task_->Fresets, c.resets);
    // A refused retry says why on the row.
    if (!c.reset_answer) {
      EXPECT_EQ(label(), task_->Frefusal);
    }
    if (c.opens) {
      EXPECT_EQ(wait_opened(1), std::vector<std::string>{*c.opens});
    } else {
      QCoreApplication::processEvents();
      EXPECT_TRUE(opened().empty());
    }
  }
}

// A failed finalisation whose converted file waits under its working name
// offers "Finalise again", with a tooltip that names the file; a refusal
// (the file went meanwhile) says on the row why the task refused, whole in
// the line's tooltip.
TEST_F(TaskRow, FinaliseAgainFromTheMenuSaysWhyItWasRefused) {
  zuv::testing::TempDir dir;
  const std::string working = dir.path() + "/film.mkv.working";
  std::ofstream(working) << "x";
  auto repo = std::make_shared<TRowRepo>();
  use_repo(repo);
  struct Case {
    ETaskState state;
    bool working_exists;
    bool answer;           // of start_finalize
    bool menu;             // offered
    const char* refusal;   // shown on the row, nullptr: nothing said
  };
  const Case cases[] = {
      {ts_finalise_failed, true, true, true, nullptr},
      {ts_finalise_failed, true, false, true,
       "Cannot finalise again: the converted file \"film.mkv.working\" is gone or was replaced"},
      {ts_finalise_failed, false, true, false, nullptr},
      {ts_completed, true, true, false, nullptr},
      {ts_stopped, true, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << int(c.state) << " answer " << c.answer);
    list_->clear();
    task_ = std::make_shared<TFakeTask>();
    task_->Fworking_output = c.working_exists ? working : dir.path() + "/gone.mkv.working";
    task_->Ffinalize_answer = c.answer;
    if (c.refusal) task_->Frefusal = c.refusal;
    repo->listed = {task_};
    add();
    show(c.state);
    const std::string before = label();
    const std::unique_ptr<QMenu> menu = row_->context_menu();
    ASSERT_EQ(menu != nullptr, c.menu);
    if (!menu) continue;
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* again = menu->actions()[0];
    EXPECT_TRUE(menu->toolTipsVisible());
    EXPECT_NE(again->toolTip().toStdString().find("film.mkv.working"), std::string::npos);
    again->trigger();
    EXPECT_EQ(task_->Ffinalizes, 1);
    if (c.refusal) {
      EXPECT_EQ(label(), c.refusal);
      EXPECT_EQ(part<QLabel>("LabelDetail")->toolTip().toStdString(), c.refusal);
    } else {
      EXPECT_EQ(label(), before);
    }
  }
}

// The menu is the caller's alone: a row deleted while its menu is open (its
// task removed meanwhile) does not take the menu with it, and the menu
// then does nothing.
TEST_F(TaskRow, AMenuOutlivesItsDeletedRow) {
  zuv::testing::TempDir dir;
  task_->Fworking_output = dir.path() + "/film.mkv.working";
  std::ofstream(task_->Fworking_output) << "x";
  auto repo = std::make_shared<TRowRepo>();
  repo->listed = {task_};
  use_repo(repo);
  add();
  show(ts_finalise_failed);
  std::unique_ptr<QMenu> menu = row_->context_menu();
  ASSERT_NE(menu, nullptr);
  QPointer<QMenu> alive(menu.get());
  QPointer<TTessaroItem> row = row_;
  list_->clear();
  delete row.data();
  ASSERT_FALSE(alive.isNull()) << "the row's deletion deleted the menu its caller owns";
  menu->actions()[0]->trigger();
  EXPECT_EQ(task_->Ffinalizes, 0);
  menu.reset();
}

TEST_F(TaskRow, DeleteAndInformationGoThroughTheRepository) {
  zuv::testing::TempDir dir;
  auto repo = std::make_shared<TRowRepo>();
  auto editor = std::make_shared<TRecordingEditor>();
  use_repo(repo);
  struct Case {
    ETaskState state;
    bool report_exists;
    bool opens_report;  // else the information window
  };
  for (const Case& c : {Case{ts_stopped, false, false}, Case{ts_invalid, false, false}, Case{ts_completed, true, false},
                        Case{ts_ready, true, false}}) {
    SCOPED_TRACE(int(c.state));
    list_->clear();
    editor->shown.clear();
    task_ = std::make_shared<TFakeTask>();
    task_->Freport = dir.path() + "/conv.log";
    if (c.report_exists) std::ofstream(task_->Freport) << "x";
    add();
    show(c.state);
    part<QToolButton>("ButtonInfo")->click();
    EXPECT_TRUE(editor->shown.empty()) << "no editor registered yet";
    repo->register_editor(editor);
    part<QToolButton>("ButtonInfo")->click();
    ASSERT_EQ(editor->shown.size(), 1u);
    EXPECT_EQ(editor->shown[0].first, task_.get());
    EXPECT_FALSE(editor->shown[0].second);
    repo->register_editor(nullptr);
    std::filesystem::remove(task_->Freport);
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(opened().empty());

  list_->clear();
  repo->deleted.clear();
  task_ = std::make_shared<TFakeTask>();
  add();
  show(ts_completed);
  part<QToolButton>("ButtonRemove")->click();
  ASSERT_EQ(repo->deleted.size(), 1u);
  EXPECT_EQ(repo->deleted[0], std::make_pair(static_cast<const Iffmpeg_conversion_task*>(task_.get()), true));
  EXPECT_EQ(list_->count(), 0);
}

// A failed row's report that no application can open: the information
// window shows the failure instead, and the row keeps its reason.
TEST_F(TaskRow, AReportNothingCanOpenShowsTheInformationAndTheRowKeepsItsReason) {
  zuv::testing::TempDir dir;
  auto repo = std::make_shared<TRowRepo>();
  auto editor = std::make_shared<TRecordingEditor>();
  use_repo(repo);
  repo->register_editor(editor);
  opener_found_ = false;
  task_ = std::make_shared<TFakeTask>();
  task_->Freport = dir.path() + "/conv.log";
  std::ofstream(task_->Freport) << "x";
  task_->Fstop_reason = EconversionStopReason::stop_reason_unrecoverable_error;
  task_->Ferror = "Conversion stopped at 40.36% after error: File ended prematurely";
  add();
  show(ts_stopped);
  const std::string reason = label();
  part<QToolButton>("ButtonInfo")->click();
  ASSERT_FALSE(wait_opened(1).empty());
  EXPECT_TRUE(zuv::testing::run_until([&] { return !editor->shown.empty(); }, 5000)) << label();
  ASSERT_EQ(editor->shown.size(), 1u);
  EXPECT_EQ(editor->shown[0].first, task_.get());
  EXPECT_EQ(label(), reason);
  repo->register_editor(nullptr);
}

TEST_F(TaskRow, RemovedOnceAndThenInert) {
  auto other = std::make_shared<TFakeTask>();
  add_task_row(list_.get(), other);
  add();
  show(ts_ready);
  ASSERT_EQ(list_->count(), 2);
  EXPECT_EQ(row_of_task(task_.get()), row_);
  EXPECT_EQ(task_->gui_adapter(), row_->adapter());

  QPointer<TTessaroItem> row = row_;
  EXPECT_TRUE(row_->RemoveFromGUI());
  EXPECT_EQ(list_->count(), 1);
  EXPECT_EQ(task_->gui_adapter(), nullptr);
  EXPECT_EQ(row_of_task(task_.get()), nullptr);
  ASSERT_TRUE(row);  // freed later, by the event loop
  EXPECT_TRUE(row->RemoveFromGUI());
  EXPECT_FALSE(row->ScrollIntoView());
  EXPECT_EQ(list_->count(), 1);
  const std::string shown_before = label();
  task_->state_ = ts_invalid;
  row->DoTaskStateChanged();
  EXPECT_EQ(label(), shown_before);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(row.isNull());
  EXPECT_NE(row_of_task(other.get()), nullptr);
}

TEST_F(TaskRow, RowOfAnEmptiedListTouchesNoFreedItem) {
  add();
  QPointer<TTessaroItem> row = row_;
  list_->clear();
  ASSERT_TRUE(row);  // freed later, by the event loop
  EXPECT_FALSE(row->ScrollIntoView());
  EXPECT_FALSE(row->RemoveFromGUI());
  EXPECT_EQ(row->list_item(), nullptr);
}

TEST_F(TaskRow, RemovalFromAWorkerThreadIsPostedToTheGuiThread) {
  add();
  auto adapter = task_->gui_adapter();
  ASSERT_NE(adapter, nullptr);
  std::thread worker([adapter] { adapter->remove_from_gui(); });
  worker.join();
  EXPECT_TRUE(zuv::testing::run_until([&] { return list_->count() == 0; }, 3000));
}

TEST_F(TaskRow, ScrollIntoViewPutsTheRowAtTheTop) {
  std::vector<std::shared_ptr<TFakeTask>> tasks;
  for (int n = 0; n < 30; ++n) {
    tasks.push_back(std::make_shared<TFakeTask>());
    add_task_row(list_.get(), tasks.back());
  }
  list_->resize(400, 200);
  list_->show();
  auto* row = row_of_task(tasks[20].get());
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->ScrollIntoView());
  QCoreApplication::processEvents();
  EXPECT_EQ(list_->row(list_->itemAt(5, 5)), 20);
}

// --- The main window's list

// What a row shows, read from its widget.
struct TRowShown {
  std::map<std::string, bool> parts;  // shown or not, by part
  std::string line, line_tip, row_tip, go_look, go_tip, remove_look, remove_tip, source;
  int bar = 0;
  bool editable = false;
  bool picture = false;  // the thumbnail holds a picture
  bool polls = false;    // its timer runs
  bool operator==(const TRowShown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TRowShown& r) {
  for (const auto& [name, on] : r.parts) out << name << (on ? "+ " : "- ");
  return out << "| line \"" << r.line << "\" tip \"" << r.line_tip << "\" row tip \"" << r.row_tip << "\" go "
             << r.go_look << " \"" << r.go_tip << "\" remove " << r.remove_look << " \"" << r.remove_tip
             << "\" source \"" << r.source << "\" bar " << r.bar << " editable " << r.editable << " picture "
             << r.picture << " polls " << r.polls;
}

TRowShown shown_by(TTessaroItem* row) {
  TRowShown r;
  for (const char* name : {"AniIndicatorPending", "ErrorLayer", "SvgWaitForThumb", "SvgUnknownFormat",
                           "SvgNoVideoTrack", "ImageThumb", "ButtonGo", "ButtonRemove", "LayoutSettings",
                           "FinalNameEdit", "LabelSource"})
    r.parts[name] = !row->findChild<QWidget*>(name)->isHidden();
  auto* line = row->findChild<QLabel*>("LabelDetail");
  r.line = line->text().toStdString();
  r.line_tip = line->toolTip().toStdString();
  r.row_tip = row->toolTip().toStdString();
  auto* go = row->findChild<QWidget*>("ButtonGo");
  r.go_look = go->property("styleLookup").toString().toStdString();
  r.go_tip = go->toolTip().toStdString();
  auto* remove = row->findChild<QWidget*>("ButtonRemove");
  r.remove_look = remove->property("styleLookup").toString().toStdString();
  r.remove_tip = remove->toolTip().toStdString();
  r.source = row->findChild<QLabel*>("LabelSource")->text().toStdString();
  r.bar = row->findChild<QProgressBar*>("ProgressBarDL")->value();
  r.editable = row->findChild<QWidget*>("LayoutSettings")->isEnabled();
  r.picture = !row->findChild<QLabel*>("ImageThumb")->pixmap().isNull();
  r.polls = row->findChild<QTimer*>("TimerUpdate")->isActive();
  return r;
}

// A shown TTaskList of `fillers` ready rows, a few in sight.
std::unique_ptr<TTaskList> shown_task_list(int fillers, std::vector<std::shared_ptr<TFakeTask>>& tasks) {
  auto list = std::make_unique<TTaskList>();
  list->resize(400, 200);
  for (int n = 0; n < fillers; ++n) {
    tasks.push_back(std::make_shared<TFakeTask>());
    add_task_entry(list.get(), tasks.back());
  }
  list->show();
  zuv::testing::run_until([&] { return fillers == 0 || list->row_widgets() > 0; }, 5000);
  return list;
}

// How many of the list's rows have their widget (those being freed aside).
int rows_with_widgets(QListWidget* list) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  int widgets = 0;
  for (int n = 0; n < list->count(); ++n) widgets += list->itemWidget(list->item(n)) != nullptr ? 1 : 0;
  return widgets;
}

// A row whose notices came while it was out of sight shows, once in sight,
// what a row that was in sight all along shows after the same notices: its
// entry keeps every part's look, its line and its bar meanwhile.
TEST(TaskList, ARowOutOfSightShowsWhatItsNoticesToldOnceInSight) {
  zuv::testing::qt_application();
  using TStep = std::function<void(TFakeTask&, TTaskRowEntry&)>;
  // A notice of the task's state, as the main window hands it on.
  const auto state = [](ETaskState to) {
    return TStep([to](TFakeTask& task, TTaskRowEntry& entry) {
      task.state_ = to;
      entry.show_status(task.status());
      if (TTessaroItem* row = entry.row()) row->DoRefreshThumbnail();
    });
  };
  // A tick of the timer of a row that polls (only a row in sight has one).
  const TStep poll = [](TFakeTask&, TTaskRowEntry& entry) {
    if (TTessaroItem* row = entry.row()) row->DoRefreshWaitDescription();
  };
  std::optional<pellora::testing::TPrefixTranslatorScope> translation;
  struct TCase {
    const char* name;
    std::function<void(TFakeTask&)> task;
    std::vector<TStep> steps;
  };
  const std::vector<uint8_t> picture = testing::png_picture(Qt::darkCyan);
  const std::vector<TCase> cases = {
      {"probed, with its picture", [&](TFakeTask& t) { t.Fprobe_picture = picture; },
       {state(ts_probe_queued), state(ts_probing), state(ts_ready)}},
      {"converted, then finalising", [](TFakeTask& t) { t.Fprogress.percent = 37; },
       {state(ts_ready), state(ts_convert_queued), state(ts_converting), poll, state(ts_converted),
        state(ts_finalising)}},
      {"stopped by a failure where the conversion got to",
       [](TFakeTask& t) {
         t.Fprogress.percent = 62;
         t.Ferror = "No space left on the target's disk";
       },
       {state(ts_ready), state(ts_converting), poll, state(ts_stopped)}},
      // Its line tells where the conversion is at once, as the row in sight's
      // first poll does.
      {"converting",
       [](TFakeTask& t) {
         t.Fprogress.percent = 12;
         t.Fprogress.frame = 300;
       },
       {state(ts_ready), state(ts_converting), poll}},
      {"pending while a dialog asks", nullptr,
       {state(ts_ready), [](TFakeTask&, TTaskRowEntry& entry) { entry.show_pending(true); }}},
      {"a failed probe",
       [](TFakeTask& t) {
         t.Ferror = "Invalid data found when processing input";
         t.Fstep = ETaskStep::step_probe;
       },
       {state(ts_probe_queued), state(ts_probe_failed)}},
      {"ready without video", [](TFakeTask& t) { t.Fhas_video = false; }, {state(ts_ready)}},
      {"a translation applied meanwhile", nullptr,
       {state(ts_ready), state(ts_stopped),
        [&](TFakeTask&, TTaskRowEntry& entry) {
          if (!translation) translation.emplace("FR ");
          entry.handle_translation_changed();
        }}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    translation.reset();
    const auto make_task = [&] {
      auto task = std::make_shared<TFakeTask>();
      task->state_ = ts_new;
      task->Fsettings.final_name = "Holiday";
      task->Fsource.medias = {"/videos/holiday.mkv"};
      if (c.task) c.task(*task);
      return task;
    };
    QListWidget plain;
    const auto in_sight_task = make_task();
    TTaskRowEntry* in_sight = add_task_entry(&plain, in_sight_task);
    std::vector<std::shared_ptr<TFakeTask>> fillers;
    const std::unique_ptr<TTaskList> list = shown_task_list(20, fillers);
    const auto out_of_sight_task = make_task();
    TTaskRowEntry* out_of_sight = add_task_entry(list.get(), out_of_sight_task);
    QCoreApplication::processEvents();
    ASSERT_NE(in_sight->row(), nullptr);
    ASSERT_EQ(out_of_sight->row(), nullptr);
    for (const TStep& step : c.steps) {
      step(*in_sight_task, *in_sight);
      step(*out_of_sight_task, *out_of_sight);
    }
    EXPECT_EQ(out_of_sight->row(), nullptr);
    ASSERT_TRUE(out_of_sight->scroll_into_view());
    QCoreApplication::processEvents();
    ASSERT_NE(out_of_sight->row(), nullptr);
    EXPECT_EQ(shown_by(out_of_sight->row()), shown_by(in_sight->row()));
  }
}

// Of thousands of rows only those in sight have a widget, wherever the list
// is scrolled; the others' widgets go.
TEST(TaskList, OnlyTheRowsInSightHaveWidgets) {
  zuv::testing::qt_application();
  std::vector<std::shared_ptr<TFakeTask>> tasks;
  const std::unique_ptr<TTaskList> list = shown_task_list(3000, tasks);
  const int in_sight = list->viewport()->height() / 64 + 2;
  EXPECT_LE(rows_with_widgets(list.get()), in_sight);
  EXPECT_NE(list->itemWidget(list->item(0)), nullptr);
  list->scrollToItem(list->item(1500), QAbstractItemView::PositionAtTop);
  QCoreApplication::processEvents();
  EXPECT_NE(list->itemWidget(list->item(1500)), nullptr);
  EXPECT_EQ(list->itemWidget(list->item(0)), nullptr);
  EXPECT_LE(rows_with_widgets(list.get()), in_sight);
  list->scrollToBottom();
  QCoreApplication::processEvents();
  EXPECT_NE(list->itemWidget(list->item(2999)), nullptr);
  EXPECT_LE(rows_with_widgets(list.get()), in_sight);
}

// A converting row polls its task while it is in sight only: scrolled away
// it has no timer (nor widget, unless the user works in it); back in sight
// it shows where the conversion is at once and polls again.
TEST(TaskList, AConvertingRowPollsOnlyWhileInSight) {
  zuv::testing::qt_application();
  struct TPolledTask : TFakeTask {
    Tffmpeg_conversion_progress progress() override {
      ++polls;
      return TFakeTask::progress();
    }
    std::atomic<int> polls{0};
  };
  std::vector<std::shared_ptr<TFakeTask>> fillers;
  const std::unique_ptr<TTaskList> list = shown_task_list(0, fillers);
  auto task = std::make_shared<TPolledTask>();
  task->Fprogress.percent = 40;
  task->Fprogress.frame = 1000;
  TTaskRowEntry* entry = add_task_entry(list.get(), task);
  for (int n = 0; n < 30; ++n) {
    fillers.push_back(std::make_shared<TFakeTask>());
    add_task_entry(list.get(), fillers.back());
  }
  task->state_ = ts_converting;
  entry->show_status(task->status());
  ASSERT_TRUE(zuv::testing::run_until([&] { return entry->row() != nullptr; }));
  const auto polling = [&](TTessaroItem* row) { return row->findChild<QTimer*>("TimerUpdate")->isActive(); };
  EXPECT_TRUE(polling(entry->row()));
  EXPECT_TRUE(zuv::testing::run_until([&] { return task->polls >= 2; }, 5000)) << "the row in sight polled not";

  // In use (its stop button has the focus): scrolled away it keeps its
  // widget, which polls no more.
  list->activateWindow();
  QApplication::setActiveWindow(list.get());
  entry->row()->findChild<QWidget*>("ButtonGo")->setFocus();
  ASSERT_TRUE(zuv::testing::run_until([&] { return entry->row()->in_use(); }, 2000));
  list->scrollToBottom();
  QCoreApplication::processEvents();
  ASSERT_NE(entry->row(), nullptr);
  EXPECT_FALSE(polling(entry->row()));
  // No longer in use: it goes with the next move of the list.
  list->setFocus();
  list->scrollToItem(list->item(20), QAbstractItemView::PositionAtTop);
  QCoreApplication::processEvents();
  EXPECT_EQ(entry->row(), nullptr);

  task->Fprogress.percent = 75;
  task->Fprogress.frame = 2000;
  list->scrollToTop();
  QCoreApplication::processEvents();
  ASSERT_NE(entry->row(), nullptr);
  EXPECT_TRUE(polling(entry->row()));
  EXPECT_EQ(entry->row()->findChild<QLabel*>("LabelDetail")->text().toStdString(), task->Fprogress.progress_text());
  EXPECT_EQ(entry->row()->findChild<QProgressBar*>("ProgressBarDL")->value(), 7500);
}

// Tab from the last control of the last row in sight goes on to the next
// row, which comes into sight; Shift+Tab from the first control of the first
// row in sight to the row before.
TEST(TaskList, TabGoesOnToTheRowsOutOfSight) {
  zuv::testing::qt_application();
  std::vector<std::shared_ptr<TFakeTask>> tasks;
  const std::unique_ptr<TTaskList> list = shown_task_list(30, tasks);
  list->activateWindow();
  QApplication::setActiveWindow(list.get());
  ASSERT_TRUE(zuv::testing::run_until([&] { return QApplication::activeWindow() == list.get(); }, 2000));
  struct TCase {
    const char* name;
    int top;    // the row at the top of the list
    bool next;  // Tab, else Shift+Tab
  };
  for (const TCase c : {TCase{"Tab", 0, true}, TCase{"Shift+Tab", 10, false}}) {
    SCOPED_TRACE(c.name);
    list->scrollToItem(list->item(c.top), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    // The last row in sight, or the first.
    int from = c.top;
    if (c.next)
      while (from + 1 < list->count() && list->itemWidget(list->item(from + 1)) != nullptr) ++from;
    const int to = from + (c.next ? 1 : -1);
    ASSERT_EQ(list->itemWidget(list->item(to)), nullptr);
    auto* row = dynamic_cast<TTessaroItem*>(list->itemWidget(list->item(from)));
    ASSERT_NE(row, nullptr);
    QWidget* start = row->findChild<QWidget*>(c.next ? "ButtonGo" : "FinalNameEdit");
    start->setFocus();
    ASSERT_TRUE(zuv::testing::run_until([&] { return QApplication::focusWidget() == start; }, 2000));
    QTest::keyClick(start, Qt::Key_Tab, c.next ? Qt::NoModifier : Qt::ShiftModifier);
    QCoreApplication::processEvents();
    auto* reached = dynamic_cast<TTessaroItem*>(list->itemWidget(list->item(to)));
    ASSERT_NE(reached, nullptr);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(reached->isAncestorOf(QApplication::focusWidget()))
        << QApplication::focusWidget()->objectName().toStdString();
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), c.next ? "FinalNameEdit" : "ButtonGo");
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualItemRect(list->item(to))));
  }
}

}  // namespace
}  // namespace pellora
