// The main window on a real X server with Debian's FFmpeg: a dropped clip
// gets its row and thumbnail, is converted to HEVC from its row, and the
// target holds what the profile promises. Run by the CTest test
// "main_window_end_to_end" (xvfb-run, PELLORA_END_TO_END=1); skipped in the
// ordinary run of the forms' tests.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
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

#include "core/process/os_utils_app_instance.h"
#include "core/platform/environment_snapshot.h"
#include "support/qt_event_loop.h"
#include "support/temp_dir.h"
#include "end_to_end_support.h"
#include "tessaro_app/v1/forms/pellora_program_forms.h"
#include "tessaro_app/v1/forms/tessaro_listitem.h"
#include "tessaro_app/v1/forms/tessaro_mainform.h"
#include "tessaro_app/v1/tessaro_objects.h"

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

TEST(MainWindowEndToEnd, ADroppedClipIsConvertedToHevcFromItsRow) {
  if (std::getenv("PELLORA_END_TO_END") == nullptr) GTEST_SKIP() << "run by the test main_window_end_to_end";
  if (!testing::debian_engine_installed()) GTEST_SKIP() << "ffmpeg is not installed";
  static TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  zuv::set_snapshot_home(home.path());
  zuv::testing::qt_application();
  static auto control = zuv::create_app_instance_control(
      "{6F1C2B7E-0D4A-4C55-9A61-main-window-e2e}-" + std::to_string(::getpid()), 1);
  std::string work;
  testing::prepare_program_home(home.path(), work);
  if (HasFatalFailure()) return;
  const std::string clip = home / "clip.mkv";
  ASSERT_TRUE(testing::make_clip(clip));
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
    for (const auto& t : form->repo()->tasks()) states += " " + std::to_string(static_cast<int>(t->state())) + ":" + t->error();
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
        return detail->text().toStdString() == "Conversion completed. Check your Videos folder" &&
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

}  // namespace
}  // namespace pellora
