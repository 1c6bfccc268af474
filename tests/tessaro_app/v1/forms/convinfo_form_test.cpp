// The conversion information window: the source and target lists of a task,
// the accessories of rows naming existing files, and binding tasks in turn.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/text/core_interfaces.h"
#include "core/text/international.h"
#include "core/log/log_objects.h"
#include "support/qt_event_loop.h"
#include "tessaro_app/v1/conversion_test_support.h"
#include "tessaro_app/v1/forms/pellora_convinfo_form.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"

namespace pellora {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// A probed task.
class TProbedTask : public pellora::testing::TStubTask {
public:
  std::string final_name() override { return "movie.mkv"; }
  std::string final_path() override { return target; }
  bool get_ffmpeg_format_info(Tffmpeg_format_info& info) override {
    // A task without a format acts as one that was not probed, which is the state of a freshly
    // made TProbedTask.
    if (!format) return false;
    info = *format;
    return true;
  }
  bool get_ffmpeg_streams_info(std::vector<Tffmpeg_stream_info>& list) override {
    // An empty list is reported as having no stream information at all, not as a success with zero
    // streams.
    if (streams.empty()) return false;
    list = streams;
    return true;
  }
  TTaskStatus status() override {
    TTaskFailure failure;
    // The failure depends on the reason alone and not on state_, so a test can pair a reason with
    // a state that is no failure and see which one the window goes by.
    if (!reason.empty()) failure = {step, reason, {}};
    return {state_, EconversionStopReason::stop_reason_not_stopped, failure, 0, {note, {}}};
  }
  std::optional<Tffmpeg_format_info> format;
  std::vector<Tffmpeg_stream_info> streams;
  // Names no existing file, so the target row has no accessory unless a test sets another path.
  std::string target = "/nowhere/movie.mkv";
  std::string reason;
  ETaskStep step = ETaskStep::step_conversion;
  std::string note;  // what a completed conversion found, no failure
};

// A repository that notes the tasks its editor hands back, the rest being a
// real repository's.
class TRecordingRepo final : public zuv::TInterfacedObjectWithLog, public Iffmpeg_conversion_repo {
public:
  // Wraps a real repository and shares its ownership; everything except the hand-back below goes
  // on to it unchanged.
  explicit TRecordingRepo(std::shared_ptr<Iffmpeg_conversion_repo> inner) : inner_(std::move(inner)) {}
  std::string class_name() const override { return "TRecordingRepo"; }
  void notify_editor_finished(const Pconversion_task& task, bool modified) override {
    // Recorded in order and not passed on: the inner repository does not hear of a finished
    // editor.
    finished.emplace_back(task, modified);
  }
  std::vector<std::pair<Pconversion_task, bool>> finished;

  std::shared_ptr<Iffmpeg_engine_state> engine() override { return inner_->engine(); }
  EFFmpegPrepareState prepare_state() override { return inner_->prepare_state(); }
  bool block_convert_queue() override { return inner_->block_convert_queue(); }
  void Setblock_convert_queue(bool blocked, const std::string& reason) override {
    inner_->Setblock_convert_queue(blocked, reason);
  }
  int32_t nb_converting() override { return inner_->nb_converting(); }
  std::string target_folder() override { return inner_->target_folder(); }
  void Settarget_folder(const std::string& folder) override { inner_->Settarget_folder(folder); }
  void Setworking_folder(const std::string& folder) override { inner_->Setworking_folder(folder); }
  void register_client(std::shared_ptr<Iffmpeg_conversion_client> c) override { inner_->register_client(c); }
  void register_test_client(std::shared_ptr<Iffmpeg_codec_test_client> c) override {
    inner_->register_test_client(c);
  }
  // The editor is registered with the inner repository, so have_editor() below answers from there
  // and the real registration is what gets tested.
  void register_editor(std::shared_ptr<Iffmpeg_conversion_editor> e) override { inner_->register_editor(e); }
  bool have_editor(std::shared_ptr<Iffmpeg_conversion_editor>& e) override { return inner_->have_editor(e); }
  bool prepare_start() override { return inner_->prepare_start(); }
  bool new_task(const TMedia_source& source, Pconversion_task& task) override {
    return inner_->new_task(source, task);
  }
  bool Delete(const Pconversion_task& task, bool delete_files) override { return inner_->Delete(task, delete_files); }
  void clear() override { inner_->clear(); }
  void cancel_all_conversion(std::function<void()> done) override { inner_->cancel_all_conversion(done); }
  void sweep(bool delete_files) override { inner_->sweep(delete_files); }
  std::vector<Pconversion_task> tasks() override { return inner_->tasks(); }
  std::string working_folder() override { return inner_->working_folder(); }
  std::shared_ptr<zuv::IRunQueue> probe_queue() override { return inner_->probe_queue(); }
  std::shared_ptr<zuv::IRunQueue> convert_queue() override { return inner_->convert_queue(); }
  std::string ffprobe_path() override { return inner_->ffprobe_path(); }
  std::string ffmpeg_path() override { return inner_->ffmpeg_path(); }
  bool have_client(std::shared_ptr<Iffmpeg_conversion_client>& c) override { return inner_->have_client(c); }
  std::shared_ptr<zuv::IAppSettings> settings_store() override { return inner_->settings_store(); }
  bool stagger_start(double seconds) override { return inner_->stagger_start(seconds); }
  zuv::ERunJobAuthorizationState auth_state() override { return inner_->auth_state(); }
  bool auth_query() override { return inner_->auth_query(); }
  std::string wait_description() override { return inner_->wait_description(); }
  bool allowed() override { return inner_->allowed(); }
  bool show_wait_style() override { return inner_->show_wait_style(); }

private:
  std::shared_ptr<Iffmpeg_conversion_repo> inner_;
};

// Builds a stream with just the fields that its type shows. Video carries the short codec name,
// the others the long one. For example, (1, "audio", "eng") is listed as "#1 - audio" with "AAC
// (Advanced Audio Coding) (eng), 48000 Hz, stereo, fltp".
Tffmpeg_stream_info stream(int index, const std::string& type, const std::string& language) {
  Tffmpeg_stream_info s;
  s.index = index;
  s.codec_type = type;
  if (type == "video") {
    s.codec_name = "h264";
    s.pix_fmt = "yuv420p";
    s.width = 1920;
    s.height = 1080;
    s.display_aspect_ratio = "16:9";
    s.avg_frame_rate = "25/1";
  } else if (type == "audio") {
    s.codec_long_name = "AAC (Advanced Audio Coding)";
    s.sample_rate = 48000;
    s.channel_layout = "stereo";
    s.sample_fmt = "fltp";
  } else {
    // Any type other than video and audio lands here and is described as a SubRip subtitle.
    s.codec_long_name = "SubRip subtitle";
  }
  // An empty language adds no tag at all, which differs from a tag with an empty value.
  if (!language.empty()) s.tags.push_back({"language", language});
  return s;
}

// Holds one window that is bound to tasks in turn, the recording repository it hands them back to,
// and the list of files it asked to show.
class ConversionInfoWindow : public pellora::testing::ConversionTest {
protected:
  void SetUp() override {
    // Widgets can't be constructed before Qt's application object exists.
    zuv::testing::qt_application();
    ConversionTest::SetUp();
    repo_ = std::make_shared<TRecordingRepo>(new_conversion_repo(store_));
    TConversionInfoOptions options;
    // Takes the place of opening a file manager; the paths are checked through shown_.
    options.show_file = [this](const std::string& path) { shown_.push_back(path); };
    form_ = std::make_unique<TInfosForm>(options);
    source_ = tmp_.path() + "/movie.ts";
    // The source exists on disk, because the accessory of its row depends on that.
    tmp_.write("movie.ts", "source");
  }
  void TearDown() override {
    // The window goes first, while the repository it was bound with and the recording callback
    // still exist.
    form_.reset();
    repo_.reset();
    ConversionTest::TearDown();
  }

  // A task with all the format fields and four streams: no language, a known one, an unknown one
  // and a subtitle.
  std::shared_ptr<TProbedTask> probed_task(double duration) {
    auto task = std::make_shared<TProbedTask>();
    Tffmpeg_format_info format;
    format.filename = source_;
    format.format_long_name = "MPEG-TS (MPEG-2 Transport Stream)";
    format.duration = duration;
    format.size = 734003200;
    format.bit_rate = 2500000;
    format.probe_score = 50;
    // A number of its own, not counted from the streams below: a test that clears the streams
    // still gets the row "# streams" with 4.
    format.nb_streams = 4;
    task->format = format;
    task->streams = {stream(0, "video", ""), stream(1, "audio", "eng"), stream(2, "audio", "xqz"),
                     stream(3, "subtitle", "fre")};
    return task;
  }
  // Returns caption and detail of every row in list order, so comparing two results checks the
  // number and the order of the rows too.
  static Rows rows(QTreeWidget* list) {
    Rows r;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      r.emplace_back(list->topLevelItem(i)->text(TInfosForm::kCaptionColumn).toStdString(),
                     list->topLevelItem(i)->text(TInfosForm::kDetailColumn).toStdString());
    return r;
  }
  // A row counts when any widget sits in its accessory column; which widget it is doesn't matter
  // here.
  static std::vector<int> accessory_rows(QTreeWidget* list) {
    std::vector<int> r;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->itemWidget(list->topLevelItem(i), TInfosForm::kAccessoryColumn) != nullptr) r.push_back(i);
    return r;
  }
  static std::string flag_of(QTreeWidget* list, int row) {
    // The flag is kept as data beside the caption, so it can be checked without comparing icons.
    return list->topLevelItem(row)->data(TInfosForm::kCaptionColumn, TInfosForm::kFlagIdRole).toString().toStdString();
  }

  std::shared_ptr<TRecordingRepo> repo_;
  std::unique_ptr<TInfosForm> form_;
  std::vector<std::string> shown_;
  std::string source_;
};

TEST_F(ConversionInfoWindow, TheSourceListTellsWhatTheProbeFound) {
  struct TCase {
    double duration;
    const char* text;
  };
  // 3725.4 s is one hour, 2 minutes and 5.4 seconds: the fraction is dropped and the minutes are
  // padded to two digits, "1:02:05". Below an hour the hour part is left out and the minutes are
  // not padded, so 125 s gives "2:05".
  for (const TCase& c : {TCase{3725.4, "1:02:05"}, TCase{125.0, "2:05"}}) {
    SCOPED_TRACE(c.text);
    // The same window is bound again in the second round, so its list has to be rebuilt and not
    // extended.
    form_->start_conversion_editor(repo_, probed_task(c.duration), false);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(form_->final_title()->text().toStdString(), "movie.mkv");
    const Rows expected = {
        {"filename", source_},
        {"format", "MPEG-TS (MPEG-2 Transport Stream)"},
        {"duration", c.text},
        {"file size", zuv::size_to_mb_text(734003200)},
        {"bitrate", zuv::bitrate_to_text(2500000)},
        {"probe score", "50"},
        {"# streams", "4"},
        {"#0 - video", "h264, yuv420p, 1920x1080, DAR: 16:9, FPS: 25/1"},
        {"#1 - audio", "AAC (Advanced Audio Coding) (eng), 48000 Hz, stereo, fltp"},
        {"#2 - audio", "AAC (Advanced Audio Coding) (xqz), 48000 Hz, stereo, fltp"},
        {"#3 - subtitle", "SubRip subtitle (fre)"},
    };
    EXPECT_EQ(rows(form_->source_list()), expected);
  }
  // A known language carries its flag id as the locale database gives it;
  // an unknown one and a stream without a tag carry none.
  std::shared_ptr<zuv::ILocale> english;
  // The expected flag is looked up, not written down, so the test holds whatever id the database
  // uses. The check after it keeps two empty ids from passing as equal.
  ASSERT_TRUE(zuv::international()->find("eng", english, zuv::set_of<zuv::EIntlSearchCriterias>(zuv::sc_lang_code)));
  EXPECT_FALSE(english->lang_flag_id().empty());
  // Seven format rows, 0 to 6, come first, so stream n is in row 7 + n: row 8 is the English
  // stream, row 9 the unknown language and row 7 the video without a tag.
  EXPECT_EQ(flag_of(form_->source_list(), 8), english->lang_flag_id());
  EXPECT_EQ(flag_of(form_->source_list(), 9), "");
  EXPECT_EQ(flag_of(form_->source_list(), 7), "");
  // The output has not been written yet, so its name is known and its format is blank.
  EXPECT_EQ(rows(form_->target_list()), (Rows{{"filename", "/nowhere/movie.mkv"}, {"format", ""}}));
}

TEST_F(ConversionInfoWindow, ATaskWithoutProbeShowsAnEmptySourceList) {
  // Fills the list first, so that the bare task has to clear rows left from another one.
  form_->start_conversion_editor(repo_, probed_task(60), false);
  auto bare = std::make_shared<TProbedTask>();
  form_->start_conversion_editor(repo_, bare, true);
  EXPECT_TRUE(rows(form_->source_list()).empty());
  // The target list does not depend on the probe and keeps its two rows.
  EXPECT_EQ(rows(form_->target_list()).size(), 2u);
  // Without streams only the seven format rows.
  auto no_streams = probed_task(60);
  no_streams->streams.clear();
  form_->start_conversion_editor(repo_, no_streams, false);
  EXPECT_EQ(rows(form_->source_list()).size(), 7u);
}

// A failed task's whole reason is in the window, on the tab of the step
// that failed, every line of it.
TEST_F(ConversionInfoWindow, AFailureShowsItsWholeReasonOnTheTabOfItsStep) {
  // Long and with a line break in it, so that shortening it or keeping just its first line would
  // fail the comparison below.
  const std::string long_reason =
      "Conversion failed due to error: Error opening output file /media/Videos/Holiday in the mountains.mkv: "
      "Read-only file system\nSee the report for the whole of FFmpeg's output";
  struct Case {
    ETaskState state;
    ETaskStep step;
    bool on_source;  // else on the target tab
  };
  // Steps up to the probe belong to the source tab, later ones to the target tab. ts_stopped comes
  // twice with different steps.
  for (const Case c : {Case{ts_stopped, ETaskStep::step_conversion, false},
                       Case{ts_finalise_failed, ETaskStep::step_finalisation, false},
                       Case{ts_probe_failed, ETaskStep::step_probe, true},
                       Case{ts_no_content, ETaskStep::step_probe, true},
                       Case{ts_invalid, ETaskStep::step_source, true},
                       // A restored task whose settings could not be saved, then failed to convert.
                       Case{ts_stopped, ETaskStep::step_save, false}}) {
    SCOPED_TRACE(static_cast<int>(c.state));
    auto task = probed_task(60);
    task->state_ = c.state;
    task->step = c.step;
    task->reason = long_reason;
    form_->start_conversion_editor(repo_, task, true);
    QTreeWidget* list = c.on_source ? form_->source_list() : form_->target_list();
    QTreeWidget* other = c.on_source ? form_->target_list() : form_->source_list();
    // The window is reused, so it has to bring the right tab to the front for each task, whichever
    // one the case before left there.
    EXPECT_EQ(form_->tabs()->currentWidget(), list);
    const Rows shown = rows(list);
    // Caption and detail are compared together, so the whole reason has to stand in one row.
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::make_pair(std::string("failure"), long_reason)), shown.end());
    for (const auto& [caption, detail] : rows(other)) EXPECT_NE(caption, "failure");
  }
  // A task that did not fail has no such row.
  auto ready = probed_task(60);
  // status() still delivers the reason here, so the missing row shows that the window looks at the
  // state first.
  ready->state_ = ts_ready;
  ready->reason = long_reason;
  form_->start_conversion_editor(repo_, ready, true);
  for (QTreeWidget* list : {form_->source_list(), form_->target_list()})
    for (const auto& [caption, detail] : rows(list)) EXPECT_NE(caption, "failure");
}

// What a completed conversion found (its source changed while it was read)
// is a note on the target's tab: no failure is listed for it.
TEST_F(ConversionInfoWindow, ACompletedTasksNoteIsNoFailure) {
  const std::string note =
      "recording.ts changed while it was converted: the output holds the 7.30 s of it that were read";
  auto task = probed_task(60);
  // The reason stays empty and the note is set, so status() reports a remark without a failure.
  task->state_ = ts_completed;
  task->note = note;
  form_->start_conversion_editor(repo_, task, true);
  for (QTreeWidget* list : {form_->source_list(), form_->target_list()})
    for (const auto& [caption, detail] : rows(list)) EXPECT_NE(caption, "failure");
  const Rows shown = rows(form_->target_list());
  EXPECT_NE(std::find(shown.begin(), shown.end(), std::make_pair(std::string("note"), note)), shown.end());
  // The note belongs to the output, so the source tab must not repeat it.
  for (const auto& [caption, detail] : rows(form_->source_list())) EXPECT_NE(caption, "note");
}

TEST_F(ConversionInfoWindow, OnlyRowsNamingAnExistingFileGetTheAccessory) {
  auto task = probed_task(60);
  // The folder "out" does not exist yet, so the target path names nothing on disk when the task is
  // bound.
  task->target = tmp_.path() + "/out/movie.mkv";
  form_->start_conversion_editor(repo_, task, false);
  // The source file's row alone.
  EXPECT_EQ(accessory_rows(form_->source_list()), std::vector<int>{0});
  EXPECT_TRUE(accessory_rows(form_->target_list()).empty());

  // Once the output is written, the target row gets it when looked at.
  std::filesystem::create_directory(tmp_.path() + "/out");
  tmp_.write("out/movie.mkv", "converted");
  // Changing the tab is what makes the window look at the disk again; the task is not bound anew.
  form_->tabs()->setCurrentIndex(1);
  // Stops the test if the accessory is missing, because its widget is fetched and clicked next.
  ASSERT_EQ(accessory_rows(form_->target_list()), std::vector<int>{0});
  auto* more = qobject_cast<QToolButton*>(
      form_->target_list()->itemWidget(form_->target_list()->topLevelItem(0), TInfosForm::kAccessoryColumn));
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->width(), 30);
  more->click();
  EXPECT_EQ(shown_, std::vector<std::string>{task->target});

  // A file that went away loses its accessory, and a click on a stale one opens nothing.
  std::filesystem::remove(task->target);
  // The button is still there, since nothing has refreshed the list. The click has to check the
  // file itself, and shown_ keeps its one entry.
  more->click();
  EXPECT_EQ(shown_.size(), 1u);
  // Going back to the source tab refreshes the target list as well, although it is no longer the
  // one in front.
  form_->tabs()->setCurrentIndex(0);
  EXPECT_TRUE(accessory_rows(form_->target_list()).empty());
}

TEST_F(ConversionInfoWindow, BindingAnotherTaskHandsThePreviousOneBack) {
  auto first = probed_task(60);
  auto second = probed_task(90);
  form_->start_conversion_editor(repo_, first, false);
  // The first binding has no task before it, so there is nothing to hand back.
  EXPECT_TRUE(repo_->finished.empty());
  form_->close();
  // Closing does not unbind: the next binding hands the first task back.
  form_->start_conversion_editor(repo_, second, false);
  ASSERT_EQ(repo_->finished.size(), 1u);
  EXPECT_EQ(repo_->finished[0].first, first);
  // The window merely displays the task, so it comes back as not modified.
  EXPECT_FALSE(repo_->finished[0].second);
  EXPECT_EQ(form_->task(), second);

  // No task: the window is only unbound, neither shown nor hidden.
  form_->hide();
  // Binding no task still hands the second one back, just as binding another would.
  form_->start_conversion_editor(repo_, nullptr, false);
  ASSERT_EQ(repo_->finished.size(), 2u);
  EXPECT_EQ(repo_->finished[1].first, second);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(form_->task(), nullptr);
  form_->start_conversion_editor(repo_, first, false);
  // The window was unbound before this call, so the count stays at two and no null task is
  // reported.
  EXPECT_EQ(repo_->finished.size(), 2u);
}

TEST_F(ConversionInfoWindow, TheRepositoryReachesTheWindowOnlyWhileItExists) {
  // The repository gets the window's editor object and not the window itself, so the two can have
  // different lifetimes.
  repo_->register_editor(form_->editor());
  std::shared_ptr<Iffmpeg_conversion_editor> editor;
  ASSERT_TRUE(repo_->have_editor(editor));
  // Goes through the editor that the repository returned, the way another part of the program
  // would open the window.
  editor->start_conversion_editor(repo_, probed_task(60), false);
  EXPECT_TRUE(form_->isVisible());
  // The test still holds the editor, so the call after this reaches an object whose window is gone
  // and has to do nothing.
  form_.reset();
  editor->start_conversion_editor(repo_, probed_task(60), false);
  // Neither the destruction of a window with a bound task nor the late call hands anything back.
  EXPECT_TRUE(repo_->finished.empty());
}

}  // namespace
}  // namespace pellora
