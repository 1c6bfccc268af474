// The encoder test window over the real catalogue and settings store: what a
// row shows for each test state, the limit combo and its setting, the
// notices of a test series, re-tests with the fake and with Debian's FFmpeg,
// the result button, and screenshots in both looks.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTest>
#include <QApplication>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/notifications/qt/styled_htlabel.h"
#include "core/process/os_runapp_finder.h"
#include "support/fake_engine.h"
#include "support/qt_event_loop.h"
#include "support/qt_images.h"
#include "tessaro_app/v1/conversion_test_support.h"
#include "tessaro_app/v1/forms/pellora_codectest_form.h"
#include "tessaro_app/v1/forms/pellora_hints.h"
#include "tessaro_app/v1/forms/pellora_themes.h"

namespace pellora {
namespace {

using json = nlohmann::ordered_json;
using zuv::testing::run_until;

// One self-test outcome of an encoder. The speed is the factor that a row prints, so 0.49 becomes
// "0.49x".
struct TTestResult {
  ehw_flavor flavour;
  bool success;
  double speed;
};

// A cache member of `codec` holding those results.
json test_set(const std::string& codec, const std::vector<TTestResult>& results, const std::string& dir = "/none") {
  // All results of one codec share the same test_file and log_file, which depend on dir and codec
  // alone. With the default dir those paths are not meant to exist; tested() passes the temporary
  // folder instead.
  json items = json::array();
  for (const TTestResult& r : results) {
    items.push_back({{"format_name", "x"},
                     {"codec_name", codec},
                     {"codec_type", "video"},
                     {"hw_flavor", std::string(r.flavour == ehw_flavor::software   ? "software"
                                               : r.flavour == ehw_flavor::hardware ? "hardware"
                                                                                   : "hybrid")},
                     {"test_file", dir + "/out-" + codec + ".mkv"},
                     {"log_file", dir + "/out-" + codec + ".log"},
                     {"success", r.success},
                     {"speed", r.speed}});
  }
  json cache = json::object();
  // The shape is that of a cache: the codec's name, then "test_set", then the array of results.
  cache[codec]["test_set"] = items;
  return cache;
}

// Puts the window over the catalogue and settings store of the base fixture. Files the window
// wants to open are recorded in opened_, so no viewer is started.
class EncoderTestWindow : public pellora::testing::ConversionTest {
protected:
  void SetUp() override {
    // Qt needs its application object before the first widget is constructed, and SetUp() builds
    // the window below.
    zuv::testing::qt_application();
    ConversionTest::SetUp();
    TEncoderTestOptions options;
    options.settings = store_;
    options.open_file = [this](const std::string& path) { opened_.push_back(path); };
    form_ = std::make_unique<TFrmEncoderTest>(options);
  }
  void TearDown() override {
    // The window holds the store it was given, so it is destroyed before the base fixture.
    form_.reset();
    ConversionTest::TearDown();
  }

  // Gives the encoder those results and its state from them.
  void tested(const std::string& codec, const std::vector<TTestResult>& results) {
    auto e = encoder(codec);
    // A failed ASSERT leaves this helper alone; the calling test still runs on. The tests call the
    // helper before filling the rows, so that the rows are built from the finished state.
    ASSERT_TRUE(e->load(test_set(codec, results, tmp_.path())));
    e->mark_available();
  }
  TEncoderTestRow* fill_and_find(const std::string& codec) {
    // Refills the whole window, so a test that changed a setting or a state calls this again and
    // takes the new pointer rather than keep an earlier one.
    form_->fill_codecs(catalogue_->all_encoders());
    return form_->row_of(codec);
  }
  template <class W>
  static W* part(QWidget* row, const char* name) {
    W* widget = row->findChild<W*>(name);
    // ASSERT macros can't be used in a function that returns a value, so a missing child is
    // reported by name here and the null pointer is still returned.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static std::string picture(QWidget* row, const char* name = "HWGlyphStyle") {
    // Compares the name kept in the "picture" property, not pixels, which keeps the checks
    // independent of how the image is drawn.
    return part<QLabel>(row, name)->property("picture").toString().toStdString();
  }
  // isHidden() reads the widget's own flag. isVisible() would be false for every part here, as
  // most of these tests don't show the window.
  static bool shown(QWidget* row, const char* name) { return !part<QWidget>(row, name)->isHidden(); }
  // isEnabled() is also false when a parent is disabled, so a row switched off as a whole counts
  // as well.
  static bool enabled(QWidget* row, const char* name) { return part<QWidget>(row, name)->isEnabled(); }
  std::vector<zuv::TSettingIdNumber> encoders_setting(const std::string& name) {
    std::vector<zuv::TSettingIdNumber> list;
    // The callback copies the value out; if it is not called, the caller gets an empty list.
    store_->pull_value(name, [&](const zuv::TValue& v) { list = v.AsType<std::vector<zuv::TSettingIdNumber>>(); });
    return list;
  }
  int32_t stored_limit(const std::string& setting, const std::string& codec) {
    for (const auto& entry : encoders_setting(setting))
      if (entry.id == codec) return entry.number;
    // No test stores -100, so an encoder missing from the setting can't pass for one of the
    // expected limits.
    return -100;
  }
  void set_limit(const std::string& setting, const std::string& codec, int32_t number) {
    // The setting holds the whole list, so it is read, changed in one place and written back. A
    // codec without an entry is not added.
    auto list = encoders_setting(setting);
    for (auto& entry : list)
      if (entry.id == codec) entry.number = number;
    set(setting, list);
  }

  std::unique_ptr<TFrmEncoderTest> form_;
  std::vector<std::string> opened_;
};

TEST_F(EncoderTestWindow, RowsFollowTheTestStateFlavourAndSpeed) {
  struct TCase {
    const char* codec;
    std::vector<TTestResult> results;  // none: the encoder stays as it is
    // Decides whether tested() is called for the encoder, not whether its tests pass: libmp3lame
    // has true here and still ends up "unavailable".
    bool available;
    std::string hw_picture;
    std::string text;
    // The first three say which indicators are shown, the last three which controls are enabled.
    bool slow, fast, error, test, result, limit;
  };
  // The speeds sit at the edges: 0.49 is slow and 1.0 is not, 3.0 is not fast and 3.01 is. Two
  // successes in different flavours give the hybrid picture, while a failed software test beside a
  // good hardware one gives hardware. A broken encoder keeps its test and result buttons but loses
  // the limit; an absent one loses all three.
  const TCase cases[] = {
      {"libx264", {{ehw_flavor::software, true, 1.0}}, true, "software-light",
       "h264 (Videolan x264) - available\nEncoding speed : 1.00x", false, false, false, true, true, true},
      {"libx265", {{ehw_flavor::software, true, 0.49}}, true, "software-light",
       "hevc (Videolan x265) - available\nEncoding speed : 0.49x", true, false, false, true, true, true},
      {"libvpx-vp9", {{ehw_flavor::software, true, 3.0}}, true, "software-light", "", false, false, false, true,
       true, true},
      {"aac", {{ehw_flavor::software, true, 3.01}}, true, "software-light", "", false, true, false, true, true, true},
      {"h264_videotoolbox", {{ehw_flavor::software, true, 2}, {ehw_flavor::hardware, true, 2}}, true,
       "hybrid-light", "", false, false, false, true, true, true},
      {"hevc_videotoolbox", {{ehw_flavor::software, false, 0}, {ehw_flavor::hardware, true, 2}}, true,
       "hardware-light", "", false, false, false, true, true, true},
      {"libmp3lame", {{ehw_flavor::software, false, 0}}, true, "broken-light",
       "mp3 (LAME) - unavailable", false, false, true, true, true, false},
      {"libopus", {}, false, "unavailable-light", "", false, false, true, false, false, false},
  };
  // All states are set first, then the window is filled once, so every case is checked in the same
  // set of rows.
  for (const TCase& c : cases) {
    if (c.available) tested(c.codec, c.results);
  }
  form_->fill_codecs(catalogue_->all_encoders());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.codec);
    TEncoderTestRow* row = form_->row_of(c.codec);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(picture(row), c.hw_picture);
    // An empty text means that the case does not check it, not that the row is blank.
    if (!c.text.empty()) {
      EXPECT_EQ(row->text().toStdString(), c.text);
    }
    EXPECT_EQ(shown(row, "AniIndicatorSlow"), c.slow);
    EXPECT_EQ(shown(row, "AniIndicatorFast"), c.fast);
    EXPECT_EQ(shown(row, "ErrorLayer"), c.error);
    EXPECT_FALSE(shown(row, "AniIndicatorPending"));
    EXPECT_EQ(enabled(row, "BtStartTest"), c.test);
    EXPECT_EQ(enabled(row, "BtTestResult"), c.result);
    EXPECT_EQ(enabled(row, "CbMaxInstances"), c.limit);
  }
  // The absent encoder's text and the codec pictures.
  EXPECT_EQ(form_->row_of("libopus")->text().toStdString(), "opus (Xiph opus) - absent");
  EXPECT_EQ(picture(form_->row_of("libx264"), "glyphstyle"), "avc-light");
  EXPECT_EQ(picture(form_->row_of("libmp3lame"), "glyphstyle"), "mp3-light");
  // The other checks compare names; this one makes sure that such a name leads to a real image.
  EXPECT_FALSE(encoder_test_picture("hybrid-light", 48).isNull());

  // The rows are in the order of their texts.
  std::vector<std::string> texts;
  for (TEncoderTestRow* row : form_->rows()) texts.push_back(row->text().toStdString());
  EXPECT_EQ(texts.size(), catalogue_->all_encoders().size());
  // The order is that of std::string, byte by byte, so capitals sort before small letters.
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));

  // The dark look changes every picture's suffix.
  form_->setProperty("darkTheme", true);
  // The rows are not filled again: the property change alone has to reach those that exist.
  EXPECT_EQ(picture(form_->row_of("libx264")), "software-dark");
  EXPECT_EQ(picture(form_->row_of("libx264"), "glyphstyle"), "avc-dark");
}

TEST_F(EncoderTestWindow, ARunningTestShowsItsPictureAndDisablesTheRow) {
  zuv::testing::TFakeEngine fake;
  std::shared_ptr<zuv::IBinary> ffmpeg;
  ASSERT_TRUE(create_ffmpeg_binary(ffmpeg, fake.path()));
  catalogue_->Setffmpeg_binary(ffmpeg);
  catalogue_->Setworking_directory(work_);
  tested("libx264", {{ehw_flavor::software, true, 1.0}});
  std::vector<TffmpegTestRun> runs;
  // The prepared run is never started, so the encoder stays in its testing state while the row is
  // examined.
  ASSERT_EQ(encoder("libx264")->test_prepare(runs, true), 1);
  form_->fill_codecs(catalogue_->all_encoders());
  TEncoderTestRow* row = form_->row_of("libx264");
  EXPECT_EQ(picture(row), "test-light");
  // The speed of the earlier successful test is left out while a new one is pending.
  EXPECT_EQ(row->text().toStdString(), "h264 (Videolan x264) - testing");
  EXPECT_TRUE(shown(row, "AniIndicatorPending"));
  EXPECT_FALSE(enabled(row, "BtStartTest"));
  EXPECT_FALSE(enabled(row, "BtTestResult"));
  EXPECT_FALSE(enabled(row, "CbMaxInstances"));
}

TEST_F(EncoderTestWindow, TheLimitComboReadsAndWritesTheEncoderSetting) {
  tested("libx264", {{ehw_flavor::software, true, 1.0}});
  struct TCase {
    int32_t stored;
    int index;
  };
  // Both -1 and 0 select the first entry, which stands for no limit, and 2 and 5 select the entry
  // of the same index. 7 is beyond what the combo offers and gives -1, Qt's index for no
  // selection.
  for (const TCase& c : {TCase{-1, 0}, TCase{0, 0}, TCase{2, 2}, TCase{5, 5}, TCase{7, -1}}) {
    SCOPED_TRACE(c.stored);
    set_limit("encoders_h264", "libx264", c.stored);
    TEncoderTestRow* row = fill_and_find("libx264");
    EXPECT_EQ(part<QComboBox>(row, "CbMaxInstances")->currentIndex(), c.index);
    // Filling never writes.
    EXPECT_EQ(stored_limit("encoders_h264", "libx264"), c.stored);
  }
  // A neighbour in the same list setting, noted before the writes to show that they replace one
  // number and not the list.
  const int32_t other = stored_limit("encoders_h264", "h264_videotoolbox");
  TEncoderTestRow* row = fill_and_find("libx264");
  auto* combo = part<QComboBox>(row, "CbMaxInstances");
  // The last case left 7 stored and nothing selected, so choosing index 2 is a real change and the
  // combo signals it.
  combo->setCurrentIndex(2);
  EXPECT_EQ(stored_limit("encoders_h264", "libx264"), 2);
  combo->setCurrentText(QString::fromUtf8("∞"));
  EXPECT_EQ(stored_limit("encoders_h264", "libx264"), 0);
  // The other entries keep their numbers, and a limit alone saves nothing on close.
  EXPECT_EQ(stored_limit("encoders_h264", "h264_videotoolbox"), other);
  EXPECT_FALSE(form_->modified());
}

TEST_F(EncoderTestWindow, ASeriesShowsTheWindowAndHoldsOkUntilItEnds) {
  tested("libx264", {{ehw_flavor::software, true, 1.0}});
  // The client is held apart from the window, which lets the test go on calling it after the
  // window is destroyed.
  auto client = form_->test_client();
  TffmpegTestRun run;
  run.encoder = encoder("libx264");
  // The first table row is a fallback that keeps the item valid. The loop has no break, so the
  // last libx264 row is the one used.
  run.test_item = encoder_test_table().front();
  for (const auto& row : encoder_test_table())
    if (row.codec_name == "libx264") run.test_item = row;
  EXPECT_FALSE(form_->isVisible());
  // The notices come from another thread; the window follows on its own.
  std::thread([&] {
    // The thread is joined before the event loop runs again, so a notice that waited for the
    // window's thread to answer would hang the test.
    client->OnFFmpegCodecTestsListStart(nullptr, {run});
    client->OnFFmpegCodecTestBegin(nullptr, run);
  }).join();
  ASSERT_TRUE(run_until([&] { return form_->row_of("libx264") != nullptr; }));
  EXPECT_TRUE(form_->isVisible());
  EXPECT_FALSE(form_->ok_button()->isEnabled());
  // A test of an encoder without a row added it.
  EXPECT_EQ(form_->rows().size(), 1u);
  EXPECT_EQ(form_->info_label()->text().toStdString(), run.test_item.description());
  std::thread([&] {
    client->OnFfmpegCodecTestEnd(nullptr, run);
    client->OnFFmpegCodecTestsListCompleted(nullptr, {run});
  }).join();
  ASSERT_TRUE(run_until([&] { return form_->ok_button()->isEnabled(); }));
  EXPECT_EQ(form_->info_label()->text().toStdString(), "Test of encoder(s) finished.");

  // A notice after the window went reaches no one.
  form_.reset();
  // Passing means no crash: the client has outlived its window and has to drop the call.
  client->OnFFmpegCodecListInitialized(nullptr, catalogue_->all_encoders());
  // Runs the loop a little longer so that anything the notice might have queued would be delivered
  // within the test.
  run_until([] { return false; }, 50);
}

// Escape and Enter close the window as its Ok does, but only while Ok may
// be pressed (not during a series of tests).
TEST_F(EncoderTestWindow, EscapeAndEnterCloseTheWindowOnceOkIsEnabled) {
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    // Shown anew for each key, because the previous round ended with the window closed.
    form_->show();
    form_->activateWindow();
    QApplication::setActiveWindow(form_.get());
    ASSERT_TRUE(run_until([&] { return form_->isActiveWindow(); }, 5000));
    // Setting the button by hand stands for a running series; the keys go by the button's state.
    form_->ok_button()->setEnabled(false);
    QTest::keyClick(form_.get(), key);
    // Lets a close that was merely queued take effect, so that the check after it means something.
    QApplication::processEvents();
    EXPECT_TRUE(form_->isVisible());
    form_->ok_button()->setEnabled(true);
    QTest::keyClick(form_.get(), key);
    EXPECT_TRUE(run_until([&] { return !form_->isVisible(); }, 5000));
  }
}

// The status line shows the long part of the hint of the control under the
// mouse, its tooltip the short part; leaving the control brings the line's
// own text back, also one changed meanwhile.
TEST_F(EncoderTestWindow, TheStatusLineShowsTheLongHintOfTheControlUnderTheMouse) {
  form_->fill_codecs(catalogue_->all_encoders());
  form_->show();
  QApplication::processEvents();
  ASSERT_FALSE(form_->rows().empty());
  auto* button = form_->rows().front()->findChild<QPushButton*>("BtStartTest");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->toolTip().toStdString(), "Start test sequence");
  // The part before the bar becomes the tooltip and the rest the status tip.
  set_hint(button, "Test again|Runs every self-test of this encoder again");
  EXPECT_EQ(button->toolTip().toStdString(), "Test again");
  const QString own = form_->info_label()->text();
  // Qt sends such an event when the mouse enters a control, and one with an empty tip when it
  // leaves. Sending them by hand avoids moving a real pointer.
  QStatusTipEvent enter(button->statusTip());
  QApplication::sendEvent(button, &enter);
  EXPECT_EQ(form_->info_label()->text().toStdString(), "Runs every self-test of this encoder again");
  // Changes the line's own text while the hint covers it. The hint has to stay, and the new text
  // has to wait until the mouse leaves.
  form_->OnFFmpegCodecTestsListCompleted(nullptr, {});
  QApplication::processEvents();
  EXPECT_EQ(form_->info_label()->text().toStdString(), "Runs every self-test of this encoder again");
  QStatusTipEvent leave{QString()};
  QApplication::sendEvent(button, &leave);
  EXPECT_EQ(form_->info_label()->text().toStdString(), "Test of encoder(s) finished.");
  // Confirms that the own text did change in between; otherwise bringing back an outdated copy
  // would pass as well.
  EXPECT_NE(own, form_->info_label()->text());
}

TEST_F(EncoderTestWindow, NoReTestWhileTheEngineCheckTests) {
  tested("aac", {{ehw_flavor::software, true, 1.0}});
  auto engine = new_ffmpeg_engine_state(work_, store_);
  // Set before the window gets the engine, so the row is first filled with the codec check already
  // going on.
  engine->Setprepare_state(EFFmpegPrepareState::ffprepare_check_codecs);
  form_->set_engine(engine);
  TEncoderTestRow* row = fill_and_find("aac");
  EXPECT_FALSE(enabled(row, "BtStartTest"));
  // Qt ignores click() on a disabled button, so no series may be queued and the window stays
  // unmodified.
  part<QPushButton>(row, "BtStartTest")->click();
  EXPECT_FALSE(form_->modified());
  // Once the check moves on, the button comes back by itself.
  engine->Setprepare_state(EFFmpegPrepareState::ffprepare_check_ffprobe);
  // Same row and no refill: the window itself has to notice the new state within the limit.
  EXPECT_TRUE(run_until([&] { return enabled(row, "BtStartTest"); }, 3000));
}

// Without an executable no run is prepared: the row comes back as it was.
TEST_F(EncoderTestWindow, AReTestThatPreparesNothingLeavesTheRowUsable) {
  tested("aac", {{ehw_flavor::software, true, 1.0}});
  TEncoderTestRow* row = fill_and_find("aac");
  part<QPushButton>(row, "BtStartTest")->click();
  EXPECT_TRUE(run_until([&] { return enabled(row, "BtStartTest"); }, 3000));
  EXPECT_TRUE(form_->ok_button()->isEnabled());
  // The line still carries its opening text, so no series was announced.
  EXPECT_EQ(form_->info_label()->text().toStdString(), "Click on \"Test\" button to start an encoder test");
}

// With the fake engine: the re-test waits for any other self-test, then runs,
// the row follows it and closing saves the catalogue.
TEST_F(EncoderTestWindow, AReTestRunsAfterOtherSelfTestsAndIsSavedOnClose) {
  zuv::testing::TFakeEngine fake;
  std::shared_ptr<zuv::IBinary> ffmpeg;
  ASSERT_TRUE(create_ffmpeg_binary(ffmpeg, fake.path()));
  catalogue_->Setffmpeg_binary(ffmpeg);
  // A run needs both the binary and a folder to work in; the test above sets neither, and there
  // nothing is prepared.
  catalogue_->Setworking_directory(work_);
  tested("aac", {{ehw_flavor::software, false, 0}});
  form_->show();
  TEncoderTestRow* row = fill_and_find("aac");
  EXPECT_EQ(picture(row), "broken-light");
  {
    // Plays another self-test by holding the lock until the end of this block. It is held on the
    // window's own thread, so a click that waited for it right here would never return.
    std::unique_lock other_test(encoder_self_test_lock());
    part<QPushButton>(row, "BtStartTest")->click();
    EXPECT_TRUE(form_->modified());
    // A second click cannot queue a second series.
    EXPECT_FALSE(enabled(row, "BtStartTest"));
    // Gives a series that ignored the lock the time to start and show itself in the checks below.
    run_until([] { return false; }, 300);
    // Nothing ran yet: the series waits for the lock.
    EXPECT_TRUE(form_->ok_button()->isEnabled());
    EXPECT_EQ(encoder("aac")->test_state(), ecodec_test_state::tested_broken);
  }
  // Ok alone would not do as a condition, since it is enabled while the series is still queued.
  // The encoder began as broken, so is_working() turning true marks the new result.
  ASSERT_TRUE(run_until([&] { return encoder("aac")->is_working() && form_->ok_button()->isEnabled(); }));
  // The row follows the encoder through notices, possibly a little later, hence a wait of its own.
  ASSERT_TRUE(run_until([&] { return picture(row) == "software-light"; }));
  // The measured speed can't be known beforehand, so the expected text is made from the encoder's
  // own value.
  EXPECT_EQ(row->text().toStdString(), "aac (FFmpeg) - available\nEncoding speed : " +
                                           zuv::format("%.2fx", static_cast<double>(encoder("aac")->speed())));
  EXPECT_EQ(form_->info_label()->text().toStdString(), "Test of encoder(s) finished.");
  ASSERT_FALSE(catalogue_->json_path().empty());
  // The result is in memory by now, but the file must not appear before the window closes.
  EXPECT_FALSE(std::filesystem::exists(catalogue_->json_path()));
  form_->close();
  EXPECT_TRUE(std::filesystem::exists(catalogue_->json_path()));
}

// Debian's FFmpeg re-tests the aac row; the row shows the measured speed.
TEST_F(EncoderTestWindow, AReTestWithTheSystemEngine) {
  zuv::testing::TSystemEngine system;
  if (system.path().empty()) GTEST_SKIP() << "Debian's ffmpeg is not installed";
  std::shared_ptr<zuv::IBinary> ffmpeg;
  ASSERT_TRUE(create_ffmpeg_binary(ffmpeg, system.path()));
  catalogue_->Setffmpeg_binary(ffmpeg);
  catalogue_->Setworking_directory(work_);
  // Marks the encoder available without loading results, so a speed in the row can come from this
  // run alone.
  catalogue_->mark_encoder_available("aac");
  TEncoderTestRow* row = fill_and_find("aac");
  part<QPushButton>(row, "BtStartTest")->click();
  // A real encode takes far longer than the fake one, hence the larger limit.
  ASSERT_TRUE(run_until([&] { return form_->ok_button()->isEnabled() && encoder("aac")->is_working(); }, 60000));
  ASSERT_TRUE(run_until([&] { return row->text().contains("Encoding speed"); }));
  EXPECT_GT(encoder("aac")->speed(), 0.0f);
  EXPECT_EQ(row->text().toStdString(), "aac (FFmpeg) - available\nEncoding speed : " +
                                           zuv::format("%.2fx", static_cast<double>(encoder("aac")->speed())));
}

TEST_F(EncoderTestWindow, TheResultButtonOpensTheOutputOrTheReport) {
  struct TCase {
    bool success;
    bool file_present;
    std::string opened;  // suffix of the opened path; empty: nothing
  };
  // A success opens the output and a failure the log. When the output is gone nothing opens; the
  // log does not take its place.
  for (const TCase& c : {TCase{true, true, "out-aac.mkv"}, TCase{false, true, "out-aac.log"},
                         TCase{true, false, ""}}) {
    SCOPED_TRACE(c.opened);
    opened_.clear();
    // Removes what the case before wrote. An absent file is no error for remove().
    std::filesystem::remove(tmp_.path() + "/out-aac.mkv");
    std::filesystem::remove(tmp_.path() + "/out-aac.log");
    if (c.file_present) tmp_.write(c.success ? "out-aac.mkv" : "out-aac.log", "x");
    // The encoder still holds the previous case's result, so it is reset before the next is
    // loaded.
    encoder("aac")->reset();
    // tested() names the files in the same temporary folder, so the result points at the file
    // written above.
    tested("aac", {{ehw_flavor::software, c.success, 1.0}});
    part<QPushButton>(fill_and_find("aac"), "BtTestResult")->click();
    if (c.opened.empty()) {
      EXPECT_TRUE(opened_.empty());
    } else {
      ASSERT_EQ(opened_.size(), 1u);
      EXPECT_EQ(opened_[0], tmp_.path() + "/" + c.opened);
    }
  }
}

TEST_F(EncoderTestWindow, ScreenshotsLightAndDark) {
  zuv::TCSSDictionary dictionary;
  dictionary.load(theme_css_entries(), "LightTheme");
  tested("libx264", {{ehw_flavor::software, true, 1.2}});
  tested("libx265", {{ehw_flavor::software, true, 0.4}});
  tested("aac", {{ehw_flavor::software, true, 40}});
  tested("libmp3lame", {{ehw_flavor::software, false, 0}});
  tested("h264_videotoolbox", {{ehw_flavor::software, true, 2}, {ehw_flavor::hardware, true, 2}});
  // Available but without any test result, which adds one more kind of row to the picture.
  catalogue_->mark_encoder_available("libopus");
  std::vector<double> luminance;
  // Light comes first, so luminance[0] is the light picture and luminance[1] the dark one.
  for (bool dark : {false, true}) {
    apply_theme(&dictionary, dark);
    form_->setProperty("darkTheme", dark);
    form_->fill_codecs(catalogue_->all_encoders());
    form_->show();
    run_until([] { return false; }, 100);
    QImage shot = form_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(868, 576));
    // Written to the current directory as encoder_test_light.png and encoder_test_dark.png, for
    // looking at by eye; the test does not read them back.
    shot.save(QString("encoder_test_%1.png").arg(dark ? "dark" : "light"));
    luminance.push_back(zuv::testing::mean_luminance(shot));
    form_->hide();
  }
  // The margin of 40 makes sure that the look really changed and that the two pictures don't
  // differ by mere details.
  EXPECT_GT(luminance[0], luminance[1] + 40);
  // apply_theme() is not tied to this window, so the light look is put back for whatever runs next
  // in the process.
  apply_theme(&dictionary, false);
}

}  // namespace
}  // namespace pellora
