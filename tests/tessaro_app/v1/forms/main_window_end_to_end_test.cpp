// The main window on a real X server with Debian's FFmpeg: a dropped clip
// gets its row and thumbnail, is converted to HEVC from its row, and the
// target holds what the profile promises. Run by the CTest tests
// "main_window_end_to_end" and "main_window_read_only_target" (xvfb-run,
// PELLORA_END_TO_END=1); skipped in the ordinary run of the forms' tests.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/files/path_utils.h"
#include "core/process/os_utils_app_instance.h"
#include "core/platform/environment_snapshot.h"
#include "support/qt_event_loop.h"
#include "support/read_only_mount.h"
#include "support/temp_dir.h"
#include "end_to_end_support.h"
#include "tessaro_app/v1/forms/pellora_program_forms.h"
#include "tessaro_app/v1/forms/tessaro_listitem.h"
#include "tessaro_app/v1/forms/tessaro_mainform.h"
#include "tessaro_app/v1/tessaro_task_state.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"

namespace pellora {
namespace {

using zuv::testing::run_until;
using zuv::testing::TempDir;
namespace fs = std::filesystem;

// Drags `path` over the window and drops it there.
void drop_file(QWidget* window, const std::string& path) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  QDragEnterEvent enter(QPoint(300, 200), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  QDropEvent drop(QPointF(300, 200), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
}

// The program's files and a clip, made once for the tests of this file.
struct TEndToEndHome {
  TempDir home;
  std::string clip;
  bool ready = false;
};

TEndToEndHome& end_to_end_home() {
  static TEndToEndHome made;
  if (made.ready) return made;
  ::setenv("HOME", made.home.path().c_str(), 1);
  zuv::set_snapshot_home(made.home.path());
  zuv::testing::qt_application();
  static auto control = zuv::create_app_instance_control(
      "{6F1C2B7E-0D4A-4C55-9A61-main-window-e2e}-" + std::to_string(::getpid()), 1);
  std::string work;
  testing::prepare_program_home(made.home.path(), work);
  made.clip = made.home / "clip.mkv";
  made.ready = !::testing::Test::HasFatalFailure() && testing::make_clip(made.clip);
  return made;
}

// The main window as the program makes it, shown, its engine ready.
std::unique_ptr<QWidget> ready_main_window(Ttessaro_mainform*& form) {
  std::unique_ptr<QWidget> window(program_forms().at("Ttessaro_mainform")());
  form = dynamic_cast<Ttessaro_mainform*>(window.get());
  if (form == nullptr) return window;
  form->show();
  auto* add = form->findChild<QPushButton*>("ButtonAdd");
  if (!run_until([&] { return add->isEnabled(); }, 120000)) form = nullptr;
  return window;
}

// The row whose task's source begins with `path` (a file, or a file in
// that folder), waited for; nullptr when none came. Rows of earlier tests'
// tasks, which the repository restores, are left alone.
TTessaroItem* row_for(Ttessaro_mainform* form, const std::string& path) {
  TTessaroItem* found = nullptr;
  run_until(
      [&] {
        for (int n = 0; n < form->list()->count(); ++n) {
          auto* row = dynamic_cast<TTessaroItem*>(form->list()->itemWidget(form->list()->item(n)));
          if (row && row->task() && media_source_first_file(row->task()->source()).rfind(path, 0) == 0) found = row;
        }
        return found != nullptr;
      },
      60000);
  return found;
}

// The main window as the program makes it, its engine ready, with `path`
// dropped on it, and the row of that task once the task is ready (nullptr
// when none came).
struct TDropped {
  std::unique_ptr<QWidget> window;
  Ttessaro_mainform* form = nullptr;
  TTessaroItem* row = nullptr;
};

TDropped drop_on_ready_window(const std::string& path) {
  TDropped dropped;
  dropped.window = ready_main_window(dropped.form);
  if (dropped.form == nullptr) return dropped;
  drop_file(dropped.form, path);
  TTessaroItem* row = row_for(dropped.form, path);
  const Pconversion_task task = row ? row->task() : nullptr;
  if (task && run_until([&] { return task->state() == ts_ready; }, 60000)) dropped.row = row;
  return dropped;
}

TEST(MainWindowEndToEnd, ADroppedClipIsConvertedToHevcFromItsRow) {
  if (std::getenv("PELLORA_END_TO_END") == nullptr) GTEST_SKIP() << "run by the test main_window_end_to_end";
  if (!testing::debian_engine_installed()) GTEST_SKIP() << "ffmpeg is not installed";
  TEndToEndHome& made = end_to_end_home();
  ASSERT_TRUE(made.ready);
  TempDir& home = made.home;
  const std::string clip = made.clip;
  std::string clip_codec;
  double clip_duration = 0;
  ASSERT_TRUE(testing::probe_video(clip, clip_codec, clip_duration));

  // The program's own main window factory.
  std::unique_ptr<QWidget> window(program_forms().at("Ttessaro_mainform")());
  auto* form = dynamic_cast<Ttessaro_mainform*>(window.get());
  ASSERT_NE(form, nullptr);
  form->show();
  auto* add = form->findChild<QPushButton*>("ButtonAdd");
  ASSERT_TRUE(run_until([&] { return add->isEnabled(); }, 120000)) << "the engine did not get ready";

  drop_file(form, clip);
  ASSERT_TRUE(run_until([&] { return form->list()->count() == 1; }, 60000)) << [&] {
    std::string states;
    for (const auto& t : form->session()->repo()->tasks()) states += " " + std::to_string(static_cast<int>(t->state())) + ":" + t->error();
    return "tasks:" + states;
  }();
  auto* row = dynamic_cast<TTessaroItem*>(form->list()->itemWidget(form->list()->item(0)));
  ASSERT_NE(row, nullptr);

  // A text file under a video's name: its probe fails, and its row says so
  // and offers only to delete it.
  const std::string text = home.write("x.mkv", "not a video at all\n");
  drop_file(form, text);
  ASSERT_TRUE(run_until([&] { return form->list()->count() == 2; }, 60000));
  auto* text_row = dynamic_cast<TTessaroItem*>(form->list()->itemWidget(form->list()->item(1)));
  ASSERT_NE(text_row, nullptr);
  auto* text_detail = text_row->findChild<QLabel*>("LabelDetail");
  // ffprobe reads the text and finds nothing: the probe fails (3) or finds
  // no stream (4); the row says why in the task's own words and names the file.
  auto probed_out = [&] {
    const ETaskState state = text_row->task()->state();
    return state == ts_probe_failed || state == ts_no_content;
  };
  ASSERT_TRUE(run_until(probed_out, 60000)) << "state " << int(text_row->task()->state());
  const std::string reason = text_row->task()->error();
  ASSERT_FALSE(reason.empty());
  const std::string expected_text = reason.substr(0, reason.find('\n'));
  ASSERT_TRUE(run_until([&] { return text_detail->text().toStdString().starts_with(expected_text); }, 10000))
      << text_detail->text().toStdString();
  auto* source_label = text_row->findChild<QLabel*>("LabelSource");
  ASSERT_NE(source_label, nullptr);
  EXPECT_TRUE(source_label->isVisible());
  EXPECT_EQ(source_label->text().toStdString(), "x.mkv");
  for (const char* name : {"ButtonGo", "ButtonSettings"})
    EXPECT_FALSE(text_row->findChild<QAbstractButton*>(name)->isVisible()) << name;
  if (text_row->task()->state() == ts_probe_failed) {
    EXPECT_FALSE(text_row->findChild<QAbstractButton*>("ButtonInfo")->isVisible());
  }
  EXPECT_TRUE(text_row->findChild<QAbstractButton*>("ButtonRemove")->isVisible());
  const Pconversion_task task = row->task();
  auto* thumb = row->findChild<QLabel*>("ImageThumb");
  ASSERT_TRUE(run_until(
      [&] { return task->state() == ts_ready && !thumb->pixmap().isNull() && thumb->pixmap().width() > 16; },
      60000))
      << "state " << int(task->state());

  auto* profile = row->findChild<QComboBox*>("CbProfile");
  ASSERT_NE(profile, nullptr);
  // The profiles are listed in their order: "hevc" is hevc_normal.
  const int hevc = static_cast<int>(econvert_profiles::hevc_normal);
  ASSERT_GT(profile->count(), hevc);
  profile->setCurrentIndex(hevc);
  QCoreApplication::processEvents();
  row->findChild<QAbstractButton*>("ButtonGo")->click();

  auto* detail = row->findChild<QLabel*>("LabelDetail");
  auto* bar = row->findChild<QProgressBar*>("ProgressBarDL");
  ASSERT_TRUE(run_until(
      [&] {
        return detail->text().toStdString() == "Conversion completed. The file is in the folder \"" +
                                                    zuv::TPath::ExtractDirectory(task->final_path(), false) + "\"" &&
               bar->value() == bar->maximum();
      },
      300000))
      << "state " << int(task->state()) << ": " << detail->text().toStdString();

  const std::string target = task->final_path();
  std::string video_codec;
  double duration = 0;
  ASSERT_TRUE(testing::probe_video(target, video_codec, duration)) << target;
  EXPECT_EQ(video_codec, "hevc");
  EXPECT_NEAR(duration, clip_duration, 0.1);
  window.reset();
}

// Three parts of 2 s each, recorded one after the other (their time stamps
// start again in each), dropped as their folder: one row, named by the set,
// as long as the three together; the output holds all of it.
TEST(MainWindowEndToEnd, AFolderOfThreePartsIsOneRowWithTheSetsNameAndWholeLength) {
  if (std::getenv("PELLORA_END_TO_END") == nullptr) GTEST_SKIP() << "run by the test main_window_end_to_end";
  if (!testing::debian_engine_installed()) GTEST_SKIP() << "ffmpeg is not installed";
  TEndToEndHome& made = end_to_end_home();
  ASSERT_TRUE(made.ready);
  const std::string parts = made.home / "Recording";
  std::filesystem::create_directories(parts);
  for (int n = 1; n <= 3; ++n) {
    const std::string part = parts + "/name.00" + std::to_string(n) + ".ts";
    testing::output_of({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=320x180:rate=25:duration=2", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                        "-f", "mpegts", part});
    ASSERT_TRUE(std::filesystem::exists(part)) << part;
  }
  const TDropped dropped = drop_on_ready_window(parts);
  ASSERT_NE(dropped.row, nullptr) << "no ready row for the parts";
  Ttessaro_mainform* form = dropped.form;
  TTessaroItem* row = dropped.row;
  const Pconversion_task task = row->task();
  form->wait_for_additions();
  QCoreApplication::processEvents();
  int rows_of_parts = 0;
  for (int n = 0; n < form->list()->count(); ++n) {
    auto* other = dynamic_cast<TTessaroItem*>(form->list()->itemWidget(form->list()->item(n)));
    if (other && other->task() && media_source_first_file(other->task()->source()).rfind(parts, 0) == 0)
      ++rows_of_parts;
  }
  EXPECT_EQ(rows_of_parts, 1);
  EXPECT_EQ(task->source().medias.size(), 3u);
  EXPECT_EQ(row->findChild<QLineEdit*>("FinalNameEdit")->text().toStdString(), "name");
  auto* detail = row->findChild<QLabel*>("LabelDetail");
  ASSERT_TRUE(run_until([&] { return detail->text().startsWith("00:00:06"); }, 10000))
      << detail->text().toStdString();

  row->findChild<QAbstractButton*>("ButtonGo")->click();
  ASSERT_TRUE(run_until([&] { return task->state() == ts_completed || task->state() == ts_stopped ||
                                     task->state() == ts_finalise_failed; },
                        300000));
  ASSERT_EQ(task->state(), ts_completed) << task->error();
  EXPECT_EQ(std::filesystem::path(task->final_path()).stem(), "name");
  std::string codec;
  double duration = 0;
  ASSERT_TRUE(testing::probe_video(task->final_path(), codec, duration));
  EXPECT_NEAR(duration, 6.0, 0.3);
}

// A target folder on a file system mounted read-only: the row fails, and
// its tooltip holds the whole reason, which names the target file and the
// folder the user chose, never the output's working name. A test of its own
// ("main_window_read_only_target"): it skips wherever the mount is refused.
TEST(MainWindowReadOnlyTarget, ARowFailingOnAReadOnlyTargetShowsTheWholeReason) {
  if (std::getenv("PELLORA_END_TO_END") == nullptr) GTEST_SKIP() << "run by the test main_window_read_only_target";
  if (!testing::debian_engine_installed()) GTEST_SKIP() << "ffmpeg is not installed";
  TEndToEndHome& made = end_to_end_home();
  ASSERT_TRUE(made.ready);
  zuv::testing::TReadOnlyMount ro(made.home / "ReadOnly");
  if (!ro.mounted()) GTEST_SKIP() << ro.why();
  zuv::app_settings()->commit_value("target_folder", zuv::TValue::From(ro.path()));
  const std::string clip = made.home / "ontheway.mkv";
  std::filesystem::copy_file(made.clip, clip);
  const TDropped dropped = drop_on_ready_window(clip);
  ASSERT_NE(dropped.row, nullptr) << "no ready row for the clip";
  TTessaroItem* row = dropped.row;
  const Pconversion_task task = row->task();
  ASSERT_EQ(task->convert_settings().final_folder, ro.path());
  row->findChild<QAbstractButton*>("ButtonGo")->click();
  ASSERT_TRUE(run_until([&] { return task->state() == ts_stopped; }, 120000)) << "state " << int(task->state());
  auto* detail = row->findChild<QLabel*>("LabelDetail");
  const std::string reason = "Cannot write \"" + zuv::TPath::ExtractFileName(task->final_path()) + "\" in the folder \"" +
                             ro.path() + "\": Read-only file system";
  ASSERT_TRUE(run_until([&] { return detail->toolTip().toStdString().find(reason) != std::string::npos; }, 10000))
      << detail->toolTip().toStdString();
  EXPECT_EQ(row->toolTip(), detail->toolTip());
  EXPECT_EQ(detail->toolTip().toStdString().find("conv_"), std::string::npos) << detail->toolTip().toStdString();
  EXPECT_NE(task->error().find(reason), std::string::npos) << task->error();
  zuv::app_settings()->commit_value("target_folder", zuv::TValue::From(std::string("%KF_USER_VIDEOS%")));
}

}  // namespace
}  // namespace pellora
