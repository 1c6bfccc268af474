/*
 * Checks the about window against a real settings store: the rows of its details list, its logo,
 * copying a detail by click, and the button that opens a web page. The fixture owns one window at
 * a time through form_, and open() builds it over store_ with an opener that records addresses in
 * opened_ instead of launching anything. What the window shows depends on the engine folder and
 * settings at the time it is built, so each test sets those first and then calls open(). A test
 * that opens twice deletes the earlier window itself.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPushButton>
#include <QTreeWidget>

#include <set>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "program_store_support.h"
#include "support/child_process.h"
#include "support/fake_engine.h"
#include "support/qt_event_loop.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/forms/pellora_about_form.h"
#include "tessaro_app/v1/forms/pellora_bubble.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"

namespace pellora {
namespace {

using zuv::testing::run_until;
using zuv::testing::TempDir;

// The version Debian's program prints itself: the third word of its first line.
std::string printed_version(const std::string& program) {
  // Extraction splits on white space, so a line starting "ffmpeg version X" yields X. A program
  // that prints nothing leaves the result empty.
  std::istringstream out(zuv::testing::run_program({program, "-version"}).out);
  std::string name, word, version;
  out >> name >> word >> version;
  return version;
}

class AboutForm : public testing::ProgramStoreTest {
protected:
  void TearDown() override {
    // The window was given store_ and a callback into this fixture, so it has to go before the
    // base class takes its part down.
    delete form_;
    form_ = nullptr;
    ProgramStoreTest::TearDown();
  }

  TAboutForm* open() {
    TAboutFormOptions options;
    options.settings = store_;
    options.opener = [this](const std::string& address) { opened_.push_back(address); };
    form_ = new TAboutForm(options);
    form_->show();
    // The condition can't become true, so this is a plain wait for the full limit after show().
    run_until([] { return false; }, 30);
    return form_;
  }

  std::vector<std::pair<std::string, std::string>> items() const {
    std::vector<std::pair<std::string, std::string>> list;
    for (int n = 0; n < form_->details()->topLevelItemCount(); ++n) {
      const QTreeWidgetItem* item = form_->details()->topLevelItem(n);
      list.emplace_back(item->text(0).toStdString(), item->text(1).toStdString());
    }
    return list;
  }

  TAboutForm* form_ = nullptr;
  std::vector<std::string> opened_;
};

TEST_F(AboutForm, DetailsNameTheProgramAndTheEngine) {
  zuv::testing::TSystemEngine debian;
  TempDir empty;
  struct Case {
    const char* name;
    std::string folder;
    bool present;
  };
  std::vector<Case> cases = {{"no engine", empty.path(), false}};
  // Without an installed engine the list keeps its single entry and just the absent state is
  // tested.
  if (!debian.path().empty()) cases.push_back({"Debian's engine", debian.path(), true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(set_engine_folder(c.folder, true), c.present);
    open();
    const std::string ffmpeg = c.present ? printed_version("/usr/bin/ffmpeg") : "-";
    const std::string ffprobe = c.present ? printed_version("/usr/bin/ffprobe") : "-";
    // Guards the expectation itself: an empty version would mean that the program's output was not
    // understood.
    EXPECT_NE(ffmpeg, "");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Zuv Pellora", "1.0.0"},  // the project's version
        {"ffpack", c.present ? "present" : "absent"},
        {"FFmpeg", ffmpeg},
        {"FFprobe", ffprobe},
    };
    EXPECT_EQ(items(), expected);
    // The window's title names the program as its title line does.
    EXPECT_EQ(form_->windowTitle().toStdString(), "Zuv Pellora");
    // Shown again: the list is not filled twice.
    form_->hide();
    form_->show();
    EXPECT_EQ(items(), expected);
    delete form_;
    // Cleared so that TearDown() does not delete the same window again.
    form_ = nullptr;
  }
}

// The logo panel shows the program's logo: many colours, not one.
TEST_F(AboutForm, TheLogoPanelShowsTheLogo) {
  open();
  QWidget* logo = form_->findChild<QWidget*>("PanelLogo");
  ASSERT_NE(logo, nullptr);
  ASSERT_GT(logo->height(), 60);
  const QImage shot = logo->grab().toImage();
  std::set<QRgb> colours;
  // Every second pixel in both directions is enough, about a quarter of the image. A panel of one
  // flat colour would give a set of size 1.
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 20u);
}

TEST_F(AboutForm, ClickingADetailCopiesIt) {
  zuv::testing::TFakeEngine engine;
  ASSERT_TRUE(set_engine_folder(engine.path(), true));
  open();
  QApplication::clipboard()->clear();
  // Index 2 is the FFmpeg row, after the program's own row and the ffpack row.
  const QTreeWidgetItem* ffmpeg = form_->details()->topLevelItem(2);
  ASSERT_NE(ffmpeg, nullptr);
  form_->LvDetailsItemClickEx(2);
  EXPECT_EQ(QApplication::clipboard()->text(), "FFmpeg: " + ffmpeg->text(1));
  EXPECT_TRUE(form_->bubble()->isVisible());
  EXPECT_EQ(form_->bubble()->text(), "Data copied to clipboard");
  EXPECT_GT(form_->bubble()->opacity_now(), 0.99);
  // Outside the list: nothing.
  QApplication::clipboard()->setText("kept");
  form_->LvDetailsItemClickEx(-1);
  // The list has four rows, 0 to 3, so 4 is the first index past its end.
  form_->LvDetailsItemClickEx(4);
  EXPECT_EQ(QApplication::clipboard()->text(), "kept");
}

TEST_F(AboutForm, TheOpenSourceButtonNeedsItsAddress) {
  open();
  EXPECT_TRUE(form_->open_source_button()->isHidden());
  delete form_;
  // Stored between the two windows: the first was built without an address and hid the button, the
  // second has to find it when built.
  ASSERT_TRUE(store_->commit_value("opensource_page_url", zuv::TValue::From(std::string("https://example.org/oss"))));
  open();
  EXPECT_FALSE(form_->open_source_button()->isHidden());
  form_->open_source_button()->click();
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/oss"});
  form_->ok_button()->click();
  EXPECT_EQ(form_->result(), 1);
  EXPECT_FALSE(form_->isVisible());
}

}  // namespace
}  // namespace pellora
