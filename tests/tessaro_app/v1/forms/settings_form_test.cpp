/*
 * Drives the settings window over a store, an encoder catalogue and a notification service that
 * belong to the test. A test first puts values or fake engines in place, then opens the window,
 * which starts an edit, and changes edit values or widgets. It then reads the rows' acceptance,
 * the descriptions, the list of problems and the buttons. Ok and Apply carry edit values over to
 * the current values, and Cancel drops them, so many checks compare the two. Work queued to the
 * window's thread needs the event loop to run before its result can be checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/localisation/localisation_interfaces.h"
#include "core/notifications/notif_interfaces.h"
#include "core/text/value_conversions.h"
#include "core/settings/qt/appsettings_gui_qt.h"
#include "core/text/utils_html.h"
#include "program_store_support.h"
#include "support/fake_engine.h"
#include "support/read_only_mount.h"
#include "support/qt_images.h"
#include "tessaro_app/v1/forms/pellora_settings_form.h"
#include "tessaro_app/v1/forms/pellora_themes.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/forms/prefix_translator.h"

namespace pellora {
namespace {

using namespace zuv;
using zuv::testing::run_until;
using zuv::testing::TempDir;

// One call of the window's bubble callback. The widget pointers are borrowed from the window and
// serve for comparison alone, so they are not to be dereferenced after the rows are rebuilt or the
// window is gone.
struct TBubbleShown {
  std::string text;
  QWidget* control = nullptr;
  float x = 0, y = 0;
  QWidget* language_row = nullptr;  // the language row's widget when the bubble showed
};

// Adds the window and a notification service of the test's own to the store fixture. The window
// reads the store and the service while it lives, so it is set up last and taken down first.
class SettingsForm : public testing::ProgramStoreTest {
protected:
  void SetUp() override {
    ProgramStoreTest::SetUp();
    service_ = new_notification_service();
    // The earlier service is kept so that TearDown can put it back; otherwise the next test in the
    // process would find this test's notifications in the queue.
    previous_service_ = set_notification_service(service_);
  }
  void TearDown() override {
    // The window goes before the service and the store it works on. A test that opened no window
    // leaves form_ null, and deleting null does nothing.
    delete form_;
    form_ = nullptr;
    set_notification_service(previous_service_);
    ProgramStoreTest::TearDown();
  }

  // The window over the test's store, its edit started.
  TSettingsForm* open() {
    TSettingsFormOptions options;
    options.settings = store_;
    options.bubble = [this](const std::string& text, QWidget* control, float x, float y) {
      // The language row's widget is looked up at the moment of the call, because a later rebuild
      // of the rows may put another widget in its place.
      bubbles_.push_back({text, control, x, y, row_widget(row("lang_langid")->Getedit_object())});
    };
    // The pointer is overwritten without a delete, so a test that opens a second window must
    // delete the first itself, as EnterInATextFieldPressesOk does.
    form_ = new TSettingsForm(options);
    EXPECT_TRUE(form_->prepare(nullptr));
    return form_;
  }

  // The pointer starts out null and the result of the lookup is not checked here, so a row without
  // an adapter comes back as null.
  std::shared_ptr<IAppSettingGuiAdapter> row(const std::string& key) {
    std::shared_ptr<IAppSettingGuiAdapter> adapter;
    setting(key)->have_gui_adapter(adapter);
    return adapter;
  }
  std::string description(const std::string& key) {
    QWidget* control = nullptr;
    const auto adapter = row(key);
    if (!adapter || !FindStyledControl(*adapter, "description", control)) return "<none>";
    auto* label = dynamic_cast<QLabel*>(control);
    return label ? label->text().toStdString() : "<none>";
  }
  // Changes the edit value, as typing would; the current value stays until Ok or Apply.
  void edit_text(const std::string& key, const std::string& text) {
    setting(key)->get_edit_value()->set_string(text, true);
  }
  // An encoder list with these entries (id, enabled).
  void edit_encoders(const std::string& key, const std::vector<std::pair<std::string, bool>>& entries) {
    std::vector<TSettingIdNumber> list;
    for (const auto& [id, enabled] : entries) list.push_back({id, 0, enabled});
    setting(key)->get_edit_value()->set_tvalue(TValue::From(list), true);
  }
  // The catalogue knows Debian's or the fake engine's ffmpeg, and every
  // encoder has passed its self-tests at normal speed.
  void engine_for_catalogue(const std::string& folder) {
    std::shared_ptr<IBinary> finder;
    // A failed ASSERT in a helper leaves the helper alone: the calling test goes on, with encoders
    // that have no test results.
    ASSERT_TRUE(create_ffmpeg_binary(finder, folder));
    catalogue_->Setffmpeg_binary(finder);
    // tested() resets an encoder before it loads the new record. A test that wants one encoder to
    // fail must therefore record that after this call, or the pass written here replaces it.
    for (const auto& encoder : catalogue_->all_encoders()) tested(encoder->codec_name(), true, 1.0);
  }

  InotificationServicePtr service_, previous_service_;
  // Owned by the fixture through a plain pointer and deleted in TearDown.
  TSettingsForm* form_ = nullptr;
  std::vector<TBubbleShown> bubbles_;
};

TEST_F(SettingsForm, TheEngineFolderPassesOnlyWithUsableExecutables) {
  zuv::testing::TFakeEngine both;
  zuv::testing::TFakeEngine without_ffprobe(false);
  TempDir ffmpeg_is_a_folder, ffmpeg_not_executable;
  // A folder named ffmpeg carries execute bits like a program, so a check of the permissions alone
  // would accept it. The working ffprobe linked beside it leaves ffmpeg as the one thing at fault.
  ASSERT_TRUE(std::filesystem::create_directory(ffmpeg_is_a_folder / "ffmpeg"));
  ::symlink((both.path() + "/ffprobe").c_str(), (ffmpeg_is_a_folder / "ffprobe").c_str());
  // The script would print a plausible version line if it ran; mode 0644 takes away the execute
  // bits, so the refusal comes from the mode and not from the content.
  ffmpeg_not_executable.write("ffmpeg", "#!/bin/sh\necho 'ffmpeg version 9.9 Copyright'\n");
  ::chmod((ffmpeg_not_executable / "ffmpeg").c_str(), 0644);
  ::symlink((both.path() + "/ffprobe").c_str(), (ffmpeg_not_executable / "ffprobe").c_str());
  // Whether the machine has an engine of its own decides if the default folder case can be tested
  // at all.
  const bool debian_engine = ::access("/usr/bin/ffmpeg", X_OK) == 0 && ::access("/usr/bin/ffprobe", X_OK) == 0;

  const std::string found = "<a class=\"good\" style=\"font-weight: bold;\">FFmpeg and FFprobe</a> binaries found.";
  const std::string no_ffmpeg =
      "<a class=\"bad\" style=\"font-weight: bold;\">ffmpeg</a> binary not found in this folder";
  const std::string no_ffprobe =
      "<a class=\"bad\" style=\"font-weight: bold;\">ffprobe</a> binary not found in this folder";
  struct Case {
    const char* name;
    std::string folder;
    std::string text;
  };
  std::vector<Case> cases = {
      {"fake engine", both.path(), found},
      {"ffmpeg without ffprobe", without_ffprobe.path(), no_ffprobe},
      {"ffmpeg is a folder", ffmpeg_is_a_folder.path(), no_ffmpeg},
      {"ffmpeg cannot run", ffmpeg_not_executable.path(), no_ffmpeg},
      {"no folder", "", no_ffmpeg},
      {"missing folder", home_.path() + "/nowhere", no_ffmpeg},
  };
  // The default folder holds nothing here: Debian's engine in PATH is taken.
  if (debian_engine) cases.push_back({"default folder", "~/.ZUV/pellora/1/engine", found});

  open();
  const auto bin = row("bin_folder");
  // The cases share one window, so a usable folder followed by a bad one also shows that the
  // buttons are switched off again and that the row enters the list of problems.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit_text("bin_folder", c.folder);
    EXPECT_EQ(description("bin_folder"), c.text);
    // The expected text decides the rest: a case that expects the "found" text must enable both
    // buttons and have its row accepted, and the others must do the opposite.
    const bool usable = c.text == found;
    EXPECT_EQ(form_->ok_button()->isEnabled(), usable);
    EXPECT_EQ(form_->apply_button()->isEnabled(), usable);
    EXPECT_EQ(bin->Getaccept(),
              usable ? EAppSettingAcceptState::acceptstate_ok : EAppSettingAcceptState::acceptstate_error);
    if (usable) {
      EXPECT_EQ(std::find(form_->problematics().begin(), form_->problematics().end(), bin),
                form_->problematics().end());
    } else {
      // Stops the test here if the list is empty, since front() of an empty vector is undefined.
      ASSERT_FALSE(form_->problematics().empty());
      EXPECT_EQ(form_->problematics().front(), bin);  // an error comes first
      EXPECT_FALSE(form_->problem_layout()->isHidden());
    }
  }
}

// A working folder others may write to is refused, and its row says why
// as soon as the window opens.
TEST_F(SettingsForm, AWorkingFolderOthersMayWriteToIsRefusedWithItsReason) {
  const TempDir shared(zuv::testing::ETempDirAccess::shared);
  const TempDir own;
  // Committed before the window opens, so the refusal has to come from the check made at opening
  // and not from an edit.
  ASSERT_TRUE(store_->commit_value("working_folder", TValue::From(shared.path())));
  open();
  const auto work = row("working_folder");
  EXPECT_EQ(work->Getaccept(), EAppSettingAcceptState::acceptstate_error);
  // The description shows the reason as HTML, so the plain reason is escaped before it is searched
  // for, and it may stand inside a longer text.
  EXPECT_NE(description("working_folder").find(html_escaped(working_folder_refusal(shared.path()))), std::string::npos)
      << description("working_folder");
  ASSERT_FALSE(form_->problematics().empty());
  EXPECT_EQ(form_->problematics().front(), work);
  // A folder only the user can write is taken again.
  edit_text("working_folder", own.path());
  EXPECT_EQ(work->Getaccept(), EAppSettingAcceptState::acceptstate_ok);
  EXPECT_EQ(description("working_folder"), check_writable_folder(own.path()).description);
  EXPECT_EQ(std::find(form_->problematics().begin(), form_->problematics().end(), work), form_->problematics().end());
}

// The output folder typed into its row: one on a file system mounted
// read-only is refused with that reason, though its mode bits allow every
// write; Ok and Apply wait for a folder that takes files.
TEST_F(SettingsForm, AnOutputFolderOnAReadOnlyFileSystemIsRefusedWithTheReason) {
  zuv::testing::TReadOnlyMount ro(home_.path() + "/ro");
  // Where the mount cannot be made, the test is skipped with the reason and does not fail.
  if (!ro.mounted()) GTEST_SKIP() << ro.why();
  store_->set_settings_expertise(EAppSettingExpertise::settingexpertise_expert);
  open();
  form_->show();
  const auto target = row("target_folder");
  ASSERT_NE(target, nullptr);
  QLineEdit* box = nullptr;
  // Keeps the first line edit found: once box is set, the later ones leave it unchanged.
  for (QLineEdit* edit : row_widget(target->Getedit_object())->findChildren<QLineEdit*>()) box = box ? box : edit;
  ASSERT_NE(box, nullptr);
  // The text goes into the widget and not into the edit value, so the way from the typed text to
  // the setting is tested too. The events are then handled before the row is read.
  box->setText(QString::fromStdString(ro.path()));
  QApplication::processEvents();
  EXPECT_NE(description("target_folder").find("its file system is mounted read-only"), std::string::npos)
      << description("target_folder");
  EXPECT_EQ(target->Getaccept(), EAppSettingAcceptState::acceptstate_error);
  EXPECT_FALSE(form_->ok_button()->isEnabled());
  EXPECT_FALSE(form_->apply_button()->isEnabled());
  ASSERT_FALSE(form_->problematics().empty());
  EXPECT_EQ(form_->problematics().front(), target);
  // A folder that takes files: the edit may be kept.
  box->setText(QString::fromStdString(home_.path()));
  QApplication::processEvents();
  EXPECT_NE(description("target_folder").find("can be used"), std::string::npos) << description("target_folder");
  EXPECT_TRUE(form_->ok_button()->isEnabled());
  EXPECT_TRUE(std::find(form_->problematics().begin(), form_->problematics().end(), target) ==
              form_->problematics().end());
}

TEST_F(SettingsForm, SettingsThatNeedAttentionAreCountedAndTheErrorIsReached) {
  zuv::testing::TFakeEngine engine;
  // With each encoder of the catalogue passing its tests and a usable engine folder, the window
  // opens without a problem, and the three counted below come from the edits alone.
  engine_for_catalogue(engine.path());
  ASSERT_TRUE(store_->commit_value("bin_folder", TValue::From(engine.path())));
  store_->set_settings_expertise(EAppSettingExpertise::settingexpertise_expert);
  open();
  form_->resize(840, 504);
  form_->show();
  // The condition is constantly false, so this simply runs the event loop for 50 ms and lets
  // pending layout and paint work finish.
  run_until([] { return false; }, 50);
  EXPECT_TRUE(form_->problematics().empty());
  EXPECT_TRUE(form_->problem_layout()->isHidden());
  EXPECT_EQ(form_->level_combo()->currentIndex(), 3);

  edit_encoders("encoders_aac", {{"aac", false}});
  edit_encoders("encoders_mp3", {});
  // The home folder holds no ffmpeg, so this is an error, while the two encoder edits before it
  // are warnings. Edited last, it must still come first in the list.
  edit_text("bin_folder", home_.path());
  EXPECT_FALSE(form_->problem_layout()->isHidden());
  EXPECT_EQ(form_->warn_label()->text().toStdString(), "3 setting(s) must be checked.");
  // The size is asserted before the entries are read by index.
  ASSERT_EQ(form_->problematics().size(), 3u);
  EXPECT_EQ(form_->problematics()[0], row("bin_folder"));
  EXPECT_EQ(form_->problematics()[1], row("encoders_aac"));
  EXPECT_EQ(form_->problematics()[2], row("encoders_mp3"));

  QListWidgetItem* item = row_item(row("bin_folder")->Getedit_object());
  ASSERT_NE(item, nullptr);
  form_->inspect_button()->click();
  run_until([] { return false; }, 50);
  // A top of 0 means the list has scrolled until the row of the first problem stands at the upper
  // edge of the view.
  EXPECT_EQ(form_->settings_list()->visualItemRect(item).top(), 0);

  // The basic level hides the engine folder's row; "Verifiy" shows it.
  form_->level_combo()->setCurrentIndex(0);
  // The level chosen in the combo box reaches the store at once, without Ok or Apply.
  EXPECT_EQ(store_->get_settings_expertise(), EAppSettingExpertise::settingexpertise_basic);
  run_until([] { return false; }, 50);
  EXPECT_TRUE(item->isHidden());
  form_->inspect_button()->click();
  run_until([] { return false; }, 50);
  EXPECT_FALSE(item->isHidden());

  // Corrected, the rows leave the list; the last one hides the warning.
  edit_text("bin_folder", engine.path());
  edit_encoders("encoders_aac", {{"aac", true}});
  // Of the three problems, the engine folder and the AAC list are corrected, which leaves the MP3
  // list: 3 - 2 = 1.
  EXPECT_EQ(form_->warn_label()->text().toStdString(), "1 setting(s) must be checked.");
  edit_encoders("encoders_mp3", {{"libmp3lame", true}});
  EXPECT_TRUE(form_->problem_layout()->isHidden());
  EXPECT_TRUE(form_->problematics().empty());
}

TEST_F(SettingsForm, AnEncoderSelectionNeedsAWorkingEncoder) {
  open();
  struct Case {
    const char* name;
    bool engine;
    std::vector<std::pair<std::string, bool>> entries;
    EAppSettingAcceptState accept;
    std::string text;  // empty: the description is left as it was
  };
  const std::string none_working = "There is no working encoder in selection. This format will not be available.";
  // The order matters. The first case needs a catalogue without an engine, and the last expects
  // the text of the case before it, because an accepted selection leaves the description
  // untouched.
  const std::vector<Case> cases = {
      {"no engine", false, {{"libx264", true}}, EAppSettingAcceptState::acceptstate_warn,
       "FFmpeg/FFprobe missing. Correct the problem first."},
      {"nothing chosen", true, {{"libx264", false}}, EAppSettingAcceptState::acceptstate_warn,
       "You must have at least one working encoder selected. This format will not be available."},
      {"only a broken one", true, {{"h264_videotoolbox", true}}, EAppSettingAcceptState::acceptstate_warn,
       none_working},
      {"an unknown name", true, {{"x264_nowhere", true}}, EAppSettingAcceptState::acceptstate_warn, none_working},
      {"a working one after a broken one", true, {{"h264_videotoolbox", true}, {"libx264", true}},
       EAppSettingAcceptState::acceptstate_ok, none_working},
  };
  zuv::testing::TFakeEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine is installed once, at the first case that needs it, and stays for the later ones.
    // The failing result is recorded after it, since engine_for_catalogue marks the whole
    // catalogue as passing.
    if (c.engine && !catalogue_->have_ffmpeg_binary()) {
      engine_for_catalogue(engine.path());
      tested("h264_videotoolbox", false, 0);
    }
    edit_encoders("encoders_h264", c.entries);
    EXPECT_EQ(row("encoders_h264")->Getaccept(), c.accept);
    EXPECT_EQ(description("encoders_h264"), c.text);
    const auto& listed = form_->problematics();
    // The row is among the problems exactly when it is not accepted, so a warning is enough to
    // list it.
    EXPECT_EQ(std::find(listed.begin(), listed.end(), row("encoders_h264")) != listed.end(),
              c.accept != EAppSettingAcceptState::acceptstate_ok);
  }
}

TEST_F(SettingsForm, EncoderChoicesShowTheirSpeedAndWhetherTheyWork) {
  open();
  std::shared_ptr<IOptionChoices> choices;
  ASSERT_TRUE(setting("encoders_h264")->have_choices(choices));
  struct Case {
    const char* name;
    bool success;
    double speed;
    bool absent;
    std::string caption;
    std::string colour;  // of the speed; empty when the encoder does not work
    std::string help_start;
  };
  // The speeds sit on the bounds. A bound belongs to the faster group: 2.0 gets the fast face
  // while 1.99 does not, and 0.5 is still above the snail given to 0.49. The last case passes its
  // tests but is not marked as provided, which alone makes it unavailable.
  const std::vector<Case> cases = {
      {"real time", true, 1.0, false, "Videolan x264 (😐)", "#1c37d4", ""},
      {"just below twice", true, 1.99, false, "Videolan x264 (😐)", "#1c37d4", ""},
      {"twice", true, 2.0, false, "Videolan x264 (😀)", "#109417", ""},
      {"half", true, 0.5, false, "Videolan x264 (😴)", "#eb7d34", ""},
      {"below half", true, 0.49, false, "Videolan x264 (🐌)", "#eb3434", ""},
      {"failed", false, 0, false, "Videolan x264 (☠)", "",
       "<a class=\"bad\" style=\"font-weight: bold;\">UNWORKABLE:</a> "},
      {"not in the build", true, 1.0, true, "Videolan x264 (☠)", "",
       "<a class=\"bad\" style=\"font-weight: bold;\">UNAVAILABLE:</a> "},
  };
  std::shared_ptr<IffmpegEncoder> x264;
  ASSERT_TRUE(catalogue_->find_encoder("libx264", x264));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tested("libx264", c.success, c.speed, c.absent);
    // The choices take their captions and help from the catalogue when they are updated, so this
    // must follow each new test record.
    ASSERT_TRUE(choices->update_choices());
    std::shared_ptr<IOptionChoice> choice;
    ASSERT_TRUE(choices->find_choice_by_name("libx264", choice));
    EXPECT_EQ(choice->Getchoice_caption(), c.caption);
    // An empty colour stands for an encoder that cannot be used, so it also gives the expected
    // availability.
    EXPECT_EQ(choice->Getavailable(), !c.colour.empty());
    if (!c.colour.empty()) {
      char speed[32];
      // Two decimals, as in the help text: 0.5 is shown as x0.50. They also hide the rounding of
      // the speed, which tested() stores as a float.
      std::snprintf(speed, sizeof speed, "%.2f", c.speed);
      EXPECT_EQ(choice->Getchoice_help(), x264->long_name() +
                                              ".<br/>Speed for 1920x1080 (FHD) encoding:<a style=\"color:" + c.colour +
                                              "; font-weight: bold;\"> x" + speed + "</a>");
    } else {
      EXPECT_EQ(choice->Getchoice_help(), c.help_start + x264->long_name());
    }
  }
  // Every encoder of the format has its choice; nothing else is available.
  std::vector<std::shared_ptr<IffmpegEncoder>> encoders;
  // This looks at the state the last case left: libx264 is absent there, and the other H.264
  // encoders were given no test record, so none is available.
  catalogue_->list_encoders("h264", encoders);
  for (const auto& encoder : encoders) {
    std::shared_ptr<IOptionChoice> choice;
    EXPECT_TRUE(choices->find_choice_by_name(encoder->codec_name(), choice)) << encoder->codec_name();
    if (choice) {
      EXPECT_FALSE(choice->Getavailable()) << encoder->codec_name();
    }
  }
}

TEST_F(SettingsForm, WithoutTranslationsTheDefaultLanguageIsTheSoftwaresOwn) {
  open();
  std::shared_ptr<IOptionChoices> choices;
  ASSERT_TRUE(setting("lang_langid")->have_choices(choices));
  ASSERT_TRUE(choices->update_choices());
  std::shared_ptr<IOptionChoice> choice;
  ASSERT_TRUE(choices->find_choice_by_name("en-US|public", choice));
  EXPECT_EQ(choice->Getchoice_locale(), "en-US");
  EXPECT_TRUE(choice->Getavailable());
  std::shared_ptr<IAppSettingGuiAdapter> adapter;
  ASSERT_TRUE(choice->have_gui_adapter(adapter));
  EXPECT_EQ(adapter->Gettitle(), "Software language (English, United States)");
  EXPECT_EQ(adapter->Gethint(), "English, United States");
  // With no translation there is no separate "default" entry; the software's own language stands
  // under its own name.
  EXPECT_FALSE(choices->find_choice_by_name("default", choice));
}

TEST_F(SettingsForm, ALongerTranslatorIdPointsAtTheRefreshButton) {
  open();
  form_->show();
  run_until([] { return false; }, 50);
  QWidget* refresh = nullptr;
  ASSERT_TRUE(FindStyledControl(*row("lang_langid"), "BtRefresh", refresh));
  const auto translator = setting("lang_translator_id");
  // The lengths 0, 3 and 4 lie around the limit: three characters bring no bubble and the fourth
  // does.
  for (const std::string id : {"", "abc", "abcd"}) {
    SCOPED_TRACE(id);
    bubbles_.clear();
    edit_text("lang_translator_id", id);
    // Entering and leaving the editor stands for a user who finishes typing; the bubble is
    // expected during these calls, so no event loop runs before the check.
    translator->enter_editor();
    translator->exit_editor();
    if (id.size() <= 3) {
      EXPECT_TRUE(bubbles_.empty());
      continue;
    }
    ASSERT_EQ(bubbles_.size(), 1u);
    EXPECT_EQ(bubbles_[0].text, "Please click here to refresh the list of available translations");
    EXPECT_EQ(bubbles_[0].control, refresh);
    EXPECT_EQ(bubbles_[0].x, 80);
    EXPECT_EQ(bubbles_[0].y, -80);
  }
}

TEST_F(SettingsForm, ANewTranslationListIsAnnouncedAtTheLanguageRow) {
  open();
  // Three translations, two of them in the channel "team42", give the counts 3 and 2 expected
  // below; the middle one keeps its default channel.
  std::vector<TTranslationAvailable> list(3);
  list[0].channel = "team42";
  list[2].channel = "team42";
  struct Case {
    std::string id;
    std::string text;
  };
  // The second identifier has spaces around it, and the expected text shows that they are removed
  // before the channels are compared and the name is shown.
  const std::vector<Case> cases = {
      {"", "3 translation(s) available."},
      {"  team42 ", "3 translation(s) available.\nFound 2 from \"team42\""},
      {"other", "3 translation(s) available.\nFound 0 from \"other\""},
  };
  // Hidden, the window shows no bubble.
  std::thread([&] { form_->do_translation_list_changed(list); }).join();
  // Leaves time for a wrongly queued bubble to arrive, as an empty list right after the call would
  // prove nothing.
  run_until([] { return false; }, 30);
  EXPECT_TRUE(bubbles_.empty());
  form_->show();
  run_until([] { return false; }, 50);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    bubbles_.clear();
    edit_text("lang_translator_id", c.id);
    // The translation service calls from its own thread.
    std::thread([&] { form_->do_translation_list_changed(list); }).join();
    // The calling thread has ended, but this thread has not run its event loop since, so a bubble
    // here would have been shown from the wrong thread.
    EXPECT_TRUE(bubbles_.empty());  // queued to the window's thread
    run_until([&] { return !bubbles_.empty(); }, 2000);
    ASSERT_EQ(bubbles_.size(), 1u);
    EXPECT_EQ(bubbles_[0].text, c.text);
    EXPECT_NE(bubbles_[0].control, nullptr);
    // Compared with the widget recorded during the call, so a rebuild of the row afterwards cannot
    // upset the check.
    EXPECT_EQ(bubbles_[0].control, bubbles_[0].language_row);
  }
}

// While the window edits, a translation rebuilds its rows and its warning
// line at once; closed, the rows wait for the next opening, and neither a
// translation nor a new translation list leaves an edit behind that the next
// Ok would write back over values changed meanwhile.
TEST_F(SettingsForm, ATranslationReachesTheRowsWithoutKeepingEditsOfAClosedWindow) {
  auto title = [this](const char* key) {
    QWidget* control = nullptr;
    const auto adapter = row(key);
    if (!adapter || !FindStyledControl(*adapter, "text", control)) return std::string("<none>");
    auto* label = dynamic_cast<QLabel*>(control);
    return label ? label->text().toStdString() : std::string("<none>");
  };
  open();
  form_->show();
  run_until([] { return false; }, 50);
  ASSERT_EQ(title("lang_langid"), "Language");
  // An empty encoder list makes a problem, so that there is a warning line to translate.
  edit_encoders("encoders_mp3", {});
  ASSERT_FALSE(form_->problematics().empty());
  {
    pellora::testing::TPrefixTranslatorScope french("FR ");
    form_->handle_translation_changed();
    EXPECT_TRUE(run_until([&] { return title("lang_langid") == "FR Language"; }, 2000)) << title("lang_langid");
    // The count is taken from the window, because no engine is set up here and other rows may have
    // problems besides the MP3 list.
    EXPECT_EQ(form_->warn_label()->text().toStdString(),
              zuv::format("FR %d setting(s) must be checked.", static_cast<int32_t>(form_->problematics().size())));
    EXPECT_TRUE(form_->settings_list()->isEnabled());
  }
  form_->BtCancelClick();
  run_until([] { return false; }, 50);

  // Picks a value that differs from the current one, 4 if it is 3 and otherwise 3, so that an old
  // edit value written back by Ok would be noticed.
  const int32_t convert_max = setting("convert_max")->get_current_value()->as_integer() == 3 ? 4 : 3;
  pellora::testing::TPrefixTranslatorScope german("DE ");
  form_->handle_translation_changed();
  // The vector holds two default entries. The call comes from another thread while the window is
  // closed, and must not start an edit.
  std::thread([&] { form_->do_translation_list_changed(std::vector<TTranslationAvailable>(2)); }).join();
  run_until([] { return false; }, 100);
  EXPECT_EQ(title("lang_langid"), "FR Language");  // closed: not rebuilt yet
  // Changed elsewhere while the window is closed.
  ASSERT_TRUE(store_->commit_value("convert_max", TValue::From(convert_max)));
  ASSERT_TRUE(store_->commit_value("lang_translator_id", TValue::From(std::string("team42"))));
  ASSERT_TRUE(store_->commit_value("lang_langid", TValue::From(std::string("de-DE|local"))));

  // Starts a new edit from the values just committed, and it is this opening that brings the rows
  // up to the German prefix.
  ASSERT_TRUE(form_->prepare(nullptr));
  EXPECT_TRUE(run_until([&] { return title("lang_langid") == "DE Language"; }, 2000)) << title("lang_langid");
  // Ok writes the edit values over the current ones. Had an edit survived from before the commits,
  // the three checks below would find its old values.
  form_->BtOkClick();
  EXPECT_EQ(setting("convert_max")->get_current_value()->as_integer(), convert_max);
  EXPECT_EQ(setting("lang_translator_id")->get_current_value()->as_string(), "team42");
  EXPECT_EQ(setting("lang_langid")->get_current_value()->as_string(), "de-DE|local");
}

TEST_F(SettingsForm, OkAsksForARestartOnlyWhenAChangeNeedsOne) {
  // As the splash window does: a changed allow_gpl needs a restart.
  setting("allow_gpl")->set_on_value_changed(
      [](const std::shared_ptr<IAppSetting>&, const TValue&, bool& restart) { restart = true; });
  struct Case {
    const char* key;
    TValue value;
    bool restart;
  };
  // In this order: a restart once asked for stays pending.
  const std::vector<Case> cases = {
      {"convert_max", TValue::From(int32_t(3)), false},
      {"allow_gpl", TValue::From(true), true},
  };
  zuv::testing::TFakeEngine engine;
  // Ok is disabled while the engine folder is unusable, and a click on a disabled button does
  // nothing, so a working folder comes first.
  ASSERT_TRUE(store_->commit_value("bin_folder", TValue::From(engine.path())));
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Ok ended the edit in the pass before, so the window has to be prepared again before a value
    // can be edited.
    ASSERT_TRUE(form_->prepare(nullptr));
    setting(c.key)->get_edit_value()->set_tvalue(c.value, true);
    form_->ok_button()->click();
    EXPECT_EQ(form_->result(), 1);
    EXPECT_EQ(store_->get_settings_state(), EAppSettingsState::ss_ready);
    EXPECT_TRUE(tvalue_equals(setting(c.key)->get_current_value()->as_tvalue(), c.value, false));
    const auto queued = service_->queued();
    if (!c.restart) {
      EXPECT_TRUE(queued.empty());
      continue;
    }
    ASSERT_EQ(queued.size(), 1u);
    const auto& n = queued[0];
    EXPECT_EQ(n->uid(), "need_restart");
    EXPECT_EQ(n->dialog_id(), "TGeneralDialog");
    EXPECT_EQ(n->dialog_parameters().value_or<std::string>("title", ""), "Restart needed");
    EXPECT_EQ(n->dialog_parameters().value_or<std::string>("body", ""),
              "<div>The software need to be restarted to apply some settings.</div>\n"
              "<div>Click the Close button when you are ready.</div>");
    // The fallback of 0 makes a missing scale fail the check, just as the empty fallbacks do for
    // the title and the body.
    EXPECT_EQ(n->dialog_parameters().value_or<float>("scale_x", 0), 1.0f);
    EXPECT_EQ(n->dialog_parameters().value_or<float>("scale_y", 0), 1.0f);
    ASSERT_EQ(n->dialog_buttons().Count(), 1u);
    EXPECT_EQ(n->dialog_buttons()[0].ModalResult(), mrClose);
    EXPECT_EQ(n->dialog_buttons()[0].Caption, "Close");
    EXPECT_TRUE(n->dialog_flags() ==
                (SDialogFlags{EDialogFlags::dialogflag_modal, EDialogFlags::dialogflag_RestartAppOnClose}));
  }
}

// Ok saves the settings at once; a save that fails is told with its reason.
TEST_F(SettingsForm, OkTellsWhyTheSettingsCannotBeSaved) {
  zuv::testing::TFakeEngine engine;
  ASSERT_TRUE(store_->commit_value("bin_folder", TValue::From(engine.path())));
  const std::string path = store_->get_settings_filepath();
  open();
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "a folder in the way" : "saved");
    // Removes the file a former save left, so a file found after Ok was written by this pass.
    std::filesystem::remove_all(path);
    // A folder that is not empty stands where the settings file belongs, so a file cannot be
    // renamed over it.
    if (blocked) std::filesystem::create_directories(path + "/in-the-way");
    // Counted before Ok, so that the check sees just the notifications this pass added.
    const size_t pushed = service_->queued().size();
    ASSERT_TRUE(form_->prepare(nullptr));
    setting("convert_max")->get_edit_value()->set_integer(blocked ? 4 : 3, true);
    form_->ok_button()->click();
    EXPECT_EQ(form_->result(), 1);
    // The new value is taken over even when the save fails; the store then stays marked as
    // modified.
    EXPECT_EQ(setting("convert_max")->get_current_value()->as_integer(), blocked ? 4 : 3);
    const auto queued = service_->queued();
    EXPECT_EQ(store_->is_modified(), blocked);
    if (!blocked) {
      EXPECT_EQ(queued.size(), pushed);
      EXPECT_TRUE(std::filesystem::is_regular_file(path));
      continue;
    }
    ASSERT_EQ(queued.size(), pushed + 1);
    const auto& n = queued.back();
    EXPECT_EQ(n->uid(), "settings_not_saved");
    EXPECT_EQ(n->dialog_id(), "TGeneralDialog");
    EXPECT_EQ(n->dialog_parameters().value_or<std::string>("title", ""), "Settings not saved");
    // The message names the failed call, the system's reason and the path: renaming a file onto a
    // folder gives EISDIR.
    EXPECT_EQ(n->dialog_parameters().value_or<std::string>("body", ""),
              "<div>The settings could not be saved: " + os_error_message("rename", EISDIR) + ": " + path + "</div>");
    ASSERT_EQ(n->dialog_buttons().Count(), 1u);
    EXPECT_EQ(n->dialog_buttons()[0].ModalResult(), mrClose);
  }
}

// Enter in a text field of the window, the search field or a setting's,
// presses the default button, Ok, as in every dialog: the window accepts.
TEST_F(SettingsForm, EnterInATextFieldPressesOk) {
  zuv::testing::TFakeEngine engine;
  ASSERT_TRUE(store_->commit_value("bin_folder", TValue::From(engine.path())));
  for (const char* field : {"search", "working_folder"}) {
    SCOPED_TRACE(field);
    // A fresh window for each field, since Enter closes the one before. In the first pass the
    // pointer is null and nothing is deleted.
    delete form_;
    open();
    form_->show();
    // Qt gives keyboard focus to a widget in the active window, so the window is made active
    // before setFocus.
    QApplication::setActiveWindow(form_);
    QLineEdit* edit = form_->search_edit();
    if (std::string(field) != "search") {
      QWidget* control = nullptr;
      ASSERT_TRUE(FindStyledControl(*row(field), "edit", control));
      edit = qobject_cast<QLineEdit*>(control);
      ASSERT_NE(edit, nullptr);
    }
    // Enter goes through the default button, so a disabled Ok would make the key press do nothing
    // and hide what is tested.
    ASSERT_TRUE(form_->ok_button()->isEnabled());
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(form_->result(), QDialog::Accepted);
  }
}

TEST_F(SettingsForm, CancelLeavesEverySettingAsItWas) {
  zuv::testing::TFakeEngine engine;
  open();
  setting("convert_max")->get_edit_value()->set_integer(5, true);
  // Apply needs a usable engine folder; this value is applied too, and the last check of the test
  // expects it.
  edit_text("bin_folder", engine.path());
  form_->apply_button()->click();
  EXPECT_EQ(setting("convert_max")->get_current_value()->as_integer(), 5);  // applied, still editing
  setting("convert_max")->get_edit_value()->set_integer(7, true);
  form_->cancel_button()->click();
  // Cancel ends with 2, not with QDialog::Rejected, which is 0, so the result cannot be tested as
  // a plain yes or no.
  EXPECT_EQ(form_->result(), 2);
  EXPECT_EQ(setting("convert_max")->get_current_value()->as_integer(), 5);
  EXPECT_EQ(store_->get_settings_state(), EAppSettingsState::ss_ready);

  // Shown modally and cancelled: nothing of the edit stays, the answer is no.
  QTimer::singleShot(100, form_, [this] {
    setting("convert_max")->get_edit_value()->set_integer(9, true);
    edit_text("bin_folder", home_.path());
    form_->cancel_button()->click();
  });
  EXPECT_FALSE(form_->Execute(nullptr));
  EXPECT_EQ(setting("convert_max")->get_current_value()->as_integer(), 5);
  EXPECT_TRUE(tvalue_equals(setting("bin_folder")->get_current_value()->as_tvalue(), TValue::From(engine.path()), false));
}

TEST_F(SettingsForm, ScreenshotsLightAndDark) {
  zuv::testing::TFakeEngine engine;
  ASSERT_TRUE(store_->commit_value("bin_folder", TValue::From(engine.path())));
  open();
  std::vector<double> luminance;
  for (bool dark : {false, true}) {
    apply_theme(nullptr, dark);
    form_->show();
    // The rows take their styles once the events of the showing are handled.
    run_until([] { return false; }, 600);
    // One fixed pixel format, so that pixels can be compared and averaged the same way in both
    // themes.
    QImage shot = form_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(840, 504));
    shot.save(QString("settings_form_%1.png").arg(dark ? "dark" : "light"));
    // Shrunk to 64 × 32, the picture has 2048 pixels. More than 20 must differ from the top left
    // one, which a blank window would not reach.
    QImage small = shot.scaled(64, 32);
    int differing = 0;
    for (int y = 0; y < small.height(); ++y)
      for (int x = 0; x < small.width(); ++x) differing += small.pixel(x, y) != small.pixel(0, 0) ? 1 : 0;
    EXPECT_GT(differing, 20);
    luminance.push_back(zuv::testing::mean_luminance(shot));
  }
  // The first picture is the light one; its mean must be more than 40 above the dark one's, so a
  // theme that changes little fails.
  EXPECT_GT(luminance[0], luminance[1] + 40);
  // The theme belongs to the whole process, so the light one is put back for the tests that
  // follow.
  apply_theme(nullptr, false);
}

}  // namespace
}  // namespace pellora
