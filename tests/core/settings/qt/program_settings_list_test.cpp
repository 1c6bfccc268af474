/*
 * Tests the program's real settings declaration in the settings window, against a temporary home
 * folder and a catalogue of encoders that was not probed. The fixture swaps both in before
 * building the store and puts the old ones back afterwards. One test checks rows and editors by
 * position. The other two work as a pair: ProgramSettingsScreenshot runs this program again under
 * a virtual display, where ScreenshotOnADisplay grabs the screen and examines its pixels.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <cstdlib>
#include <filesystem>

#include "core/files/path_utils.h"
#include "settings_list_support.h"
#include "support/child_process.h"
#include "support/child_test_output.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/pellora_settings.h"

namespace zuv {
namespace {

using namespace testing;
using pellora::IEncoderDictionary;

// The program's own catalogue of encoders, filled but without an executable.
std::shared_ptr<IEncoderDictionary> unprobed_catalogue() {
  auto catalogue = pellora::new_encoder_dictionary();
  catalogue->init();
  return catalogue;
}

// The program's settings in a home folder of the test's own.
class ProgramSettingsList : public ::testing::Test {
protected:
  // The home folder and the catalogue are replaced before build_settings, so the build already
  // finds them in place. Both are process-wide, so the former values are kept for TearDown.
  void SetUp() override {
    saved_home_ = environment_snapshot().home;
    set_snapshot_home(home_.path());
    saved_catalogue_ = pellora::set_encoder_dictionary(unprobed_catalogue());
    store_ = new_app_settings({});
    store_->build_settings(home_.path() + "/settings.json", pellora::init_settings_build);
    // Waits up to 10 seconds for the build. If this fails, the test body does not run, but
    // TearDown still does.
    ASSERT_EQ(store_->wait_settings_built(10000), EAppSettingsState::ss_ready) << store_->get_build_error();
  }
  void TearDown() override {
    // The store is emptied while the test's catalogue and home are still set; only then do the
    // former ones return.
    store_->clear();
    pellora::set_encoder_dictionary(saved_catalogue_);
    set_snapshot_home(saved_home_);
  }

  // Declared first and so destroyed last: the folder outlives the store that has its file in
  // there.
  TempDir home_;
  std::string saved_home_;
  std::shared_ptr<IEncoderDictionary> saved_catalogue_;
  std::shared_ptr<IAppSettingsInternal> store_;
};

// Group headings and setting rows share one numbering, so `row` counts both. It serves the
// navigation list as well.
std::string title_of(QListWidget* list, int row) {
  QWidget* control = nullptr;
  FindStyledControl(list->itemWidget(list->item(row)), "text", control);
  auto* label = dynamic_cast<QLabel*>(control);
  return label ? label->text().toStdString() : "<none>";
}

TEST_F(ProgramSettingsList, ListsTheGroupsAndTheirRowsWithTheirEditors) {
  TSettingsWindow w(store_);
  // 4 group headings and 27 settings, so the rows run from 0 to 30.
  ASSERT_EQ(w.list->count(), 4 + 27);
  // Each heading's row follows from the sizes of the groups before it: 4 settings after row 0 put
  // the next one at 5, then 2 settings lead to 8 and 10 to 19. The last 11 settings fill rows 20
  // to 30. Adding a setting shifts every later number here.
  const std::pair<int, const char*> groups[] = {
      {0, "Appearance"}, {5, "Automatic update"}, {8, "Conversion"}, {19, "Encoder preferences"}};
  for (const auto& [row, title] : groups) EXPECT_EQ(title_of(w.list, row), title);
  EXPECT_EQ(title_of(w.list, 20), "Sane conversion");
  EXPECT_EQ(title_of(w.navigation, 30), "MP3 encoder");

  auto* selected = w.element<QListWidget>("encoders_hevc", "ListSelected");
  ASSERT_NE(selected, nullptr);
  // The declared default: VideoToolbox at most 8 at once, then the two
  // software encoders without a limit, all chosen.
  ASSERT_EQ(selected->count(), 3);
  const char* const numbers[] = {"8", "∞", "∞"};
  for (int n = 0; n < 3; ++n) {
    QWidget* number = nullptr;
    ASSERT_TRUE(FindStyledControl(selected->itemWidget(selected->item(n)), "number", number));
    EXPECT_EQ(dynamic_cast<QLineEdit*>(number)->text().toStdString(), numbers[n]) << n;
  }
  EXPECT_EQ(w.element<QListWidget>("encoders_hevc", "ListAvailable")->count(), 0);
  // These elements stand for different kinds of editor: path, number, choice and checkbox.
  EXPECT_NE(w.element<QLineEdit>("working_folder", "edit"), nullptr);
  EXPECT_NE(w.element<QWidget>("convert_max", "spinbox"), nullptr);
  EXPECT_NE(w.element<QWidget>("update_rule", "choice"), nullptr);
  EXPECT_NE(w.element<QWidget>("allow_gpl", "checkbox"), nullptr);
  EXPECT_EQ(w.element<QLineEdit>("lang_translator_id", "edit")->placeholderText(), "Enter your Translator ID");
}

// Serves as switch and as data: its presence enables the child test, and its value is the path of
// the picture.
constexpr const char* kScreenshotVariable = "PELLORA_SETTINGS_SCREENSHOT";

// Runs under Xvfb only (see Screenshot below): the settings window with the
// working folder in error, grabbed from the screen.
TEST_F(ProgramSettingsList, ScreenshotOnADisplay) {
  const char* target = std::getenv(kScreenshotVariable);
  if (!target) GTEST_SKIP() << "runs under the display of ProgramSettingsScreenshot only";
  std::printf("screenshot child ran\n");
  store_->set_settings_expertise(EAppSettingExpertise::settingexpertise_expert);
  TSettingsWindow w(store_);
  w.window.setWindowTitle("Settings");
  w.window.resize(720, 820);
  w.show();
  ASSERT_TRUE(w.gui->start_edit_settings());
  settle();
  auto* edit = w.element<QLineEdit>("working_folder", "edit");
  ASSERT_NE(edit, nullptr);
  // An empty working folder is what brings up the error frame.
  edit->clear();
  // The grab holds only what is in view, so the scroll position decides whether the pixel checks
  // find their row.
  w.list->scrollToItem(w.item("output_keep_original_date"), QAbstractItemView::PositionAtTop);
  settle();
  // Leaves the display time to draw before the screen is read.
  QTest::qWait(200);

  QScreen* screen = QGuiApplication::primaryScreen();
  // Window 0 is the whole screen, so global coordinates can be used directly as pixel positions in
  // the picture.
  const QImage shot = screen->grabWindow(0).toImage();
  ASSERT_FALSE(shot.isNull());
  // Saved before the pixels are checked, so the picture is there to look at when a check fails.
  ASSERT_TRUE(shot.save(QString::fromUtf8(target)));

  // The frame's border, left of the row's middle, is red.
  auto* frame = w.element<TErrorFrame>("working_folder", "ErrorFrame");
  ASSERT_TRUE(frame && frame->isVisible());
  const QPoint border = frame->mapToGlobal(QPoint(1, frame->height() / 2));
  const QColor red = shot.pixelColor(border);
  // Bounds instead of one exact colour leave room for different shades of red.
  EXPECT_GT(red.red(), 200) << red.name().toStdString();
  EXPECT_LT(red.green(), 80) << red.name().toStdString();
  // Titles are drawn: the title of the row holds dark pixels and light ones.
  auto* title = w.element<QLabel>("working_folder", "text");
  const QRect area(title->mapToGlobal(QPoint(0, 0)), title->size());
  // An area without text would have pixels of one kind only, so both counts must exceed 20. This
  // holds for dark text on light and the reverse. At most 201 columns are counted.
  int dark = 0, light = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= std::min(area.right(), area.left() + 200); ++x)
      (shot.pixelColor(x, y).lightness() < 100 ? dark : light)++;
  EXPECT_GT(dark, 20);
  EXPECT_GT(light, 20);
  ASSERT_TRUE(w.gui->end_edit_settings(true));
}

// Shows the program's settings on a virtual display (xvfb-run) and keeps
// its picture as "settings_screenshot.png" in the build folder.
TEST(ProgramSettingsScreenshot, ShowsTitlesAndTheRedFrame) {
  if (::access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string target = (self.parent_path() / "settings_screenshot.png").string();
  // An old picture is removed first, so the one found at the end comes from this run.
  std::filesystem::remove(target);
  // With -a, xvfb-run picks a free display number. The screen of 1024 x 900 has room for the
  // window of 720 x 820.
  const TProgramOutput run = run_program(
      {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1024x900x24", self.string(),
       "--gtest_filter=ProgramSettingsList.ScreenshotOnADisplay"},
      environment_with({"QT_QPA_PLATFORM=xcb", std::string(kScreenshotVariable) + "=" + target,
                        "LSAN_OPTIONS=suppressions=" PELLORA_TEST_DATA_DIR "/lsan/display.supp"}));
  // Without the marker the child test never began, which counts as a missing display and not as a
  // failure.
  if (run.out.find("screenshot child ran") == std::string::npos)
    GTEST_SKIP() << "no virtual display could be started (exit " << run.code << "): " << run.out;
  EXPECT_EQ(run.code, 0) << child_test_output(run.out);
  EXPECT_TRUE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace zuv
