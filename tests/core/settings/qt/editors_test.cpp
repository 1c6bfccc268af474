/*
 * Checks the editors of a settings window, from a folder check without widgets to number boxes,
 * choice lists, folder rows and language flags. A store is built with a row for each setting, a
 * window is opened on it, and tests act on the widgets as a user would. They then compare the
 * value being edited with what the row shows, such as its description, frame, tip or flag. Folder
 * texts are judged as ok, warning or error, and that judgement drives both the message and the
 * frame.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>

#include <map>

#include "core/files/path_utils.h"
#include "core/qt/country_flags.h"
#include "settings_list_support.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/read_only_mount.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using namespace testing;
using Accept = EAppSettingAcceptState;
using Level = EAppSettingExpertise;

// The expected messages are compared character for character, markup included, so a change of
// wording or style in the check has to be repeated here.
const std::string kNote = "<b>Note</b>: A path to a writable directory must be set.";
const std::string kCannotWrite =
    "<span class=\"bad\" style=\"font-weight: bold;\">Error:</span> Cannot create file(s) in this directory: you may "
    "not write into it.";
const std::string kReadOnlyMount =
    "<span class=\"bad\" style=\"font-weight: bold;\">Error:</span> Cannot create file(s) in this directory: its file "
    "system is mounted read-only.";
const std::string kIsFile =
    "<span class=\"bad\" style=\"font-weight: bold;\">Error:</span> This path points to an existing file.";

// The path is inserted as given, so a caller expecting special characters must pass them already
// escaped.
std::string ok_text(const std::string& path) {
  return "<span class=\"good\" style=\"font-weight: bold;\">Ok:</span> \"" + path + "\" can be used.";
}
// This text goes with a warning, not an error: a folder that can still be created is acceptable.
std::string missing_text(const std::string& path) {
  return "<b>Note</b>: Directory <a class=\"note\" style=\"font-weight: bold;\">\"" + path +
         "\"</a> don't exist, it will be created.";
}

TEST(FolderCheck, TellsWhatTheTextPointsTo) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() + "/file", "x"));
  TEnvironmentScope env({"PELLORA_DIR"});
  ::setenv("PELLORA_DIR", dir.path().c_str(), 1);
  // "~" is resolved from the process-wide snapshot, so the old home is kept here and put back at
  // the end.
  const std::string saved_home = environment_snapshot().home;
  set_snapshot_home(dir.path());
  struct TCase {
    std::string text;
    std::string description;
    Accept accept;
  };
  // Surrounding blanks are trimmed, so blanks alone count as empty. "~" and %PELLORA_DIR% are
  // expanded before the path is checked. An unknown %name% stays as it is and passes for a folder
  // still to be made. "<" appears as "&lt;" because the description is rich text.
  const TCase cases[] = {
      {"", kNote, Accept::acceptstate_error},
      {"   ", kNote, Accept::acceptstate_error},
      {"  " + dir.path() + "  ", ok_text(dir.path()), Accept::acceptstate_ok},
      {"~", ok_text(dir.path()), Accept::acceptstate_ok},
      {"%PELLORA_DIR%/new", missing_text(dir.path() + "/new"), Accept::acceptstate_warn},
      {dir.path() + "/file", kIsFile, Accept::acceptstate_error},
      {"~/missing", missing_text(dir.path() + "/missing"), Accept::acceptstate_warn},
      // Known folders are not names of the environment.
      {"%KF_USER_DOCUMENTS%", missing_text("%KF_USER_DOCUMENTS%"), Accept::acceptstate_warn},
      {dir.path() + "/a<b", missing_text(dir.path() + "/a&lt;b"), Accept::acceptstate_warn},
  };
  // The loop uses EXPECT, not ASSERT, so a failing case does not skip restoring the home folder
  // below.
  for (const TCase& c : cases) {
    const TFolderCheck check = check_writable_folder(c.text);
    EXPECT_EQ(check.description, c.description) << c.text;
    EXPECT_EQ(check.accept, c.accept) << c.text;
  }
  set_snapshot_home(saved_home);
}

TEST(FolderCheck, RefusesAFolderWithoutWriteAccess) {
  // The folder has to be reachable for the unprivileged user too; otherwise the check would fail
  // on the way and not at "locked".
  TempDir dir(ETempDirAccess::everybody);
  const std::string locked = dir.path() + "/locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  // A user other than root may still be able to write here despite the mode, and then the refusal
  // cannot be observed.
  if (::geteuid() != 0 && ::access(locked.c_str(), W_OK) == 0)
    GTEST_SKIP() << "this user may write into a folder of mode 0555";
  // Under root the check runs as nobody, for whom the folder is read-only.
  const int code = run_unprivileged([&] {
    const TFolderCheck check = check_writable_folder(locked);
    // The verdict is passed out as a number, 0 for success, and compared by the test itself below.
    return check.description == kCannotWrite && check.accept == Accept::acceptstate_error ? 0 : 1;
  });
  // Code 98 is kept apart from the lambda's own 0 and 1: it says the check could not be run in the
  // intended way.
  if (code == 98) GTEST_SKIP() << "the privileges could not be dropped";
  EXPECT_EQ(code, 0);
}

TEST(FolderCheck, RefusesAFolderOnAReadOnlyFileSystemAndSaysSo) {
  TempDir dir;
  TReadOnlyMount ro(dir.path() + "/ro");
  if (!ro.mounted()) GTEST_SKIP() << ro.why();
  // Its mode bits (0777) allow everything; the mount refuses every new file.
  EXPECT_EQ(TPath::CheckFolderWrite(ro.path()), EFolderWriteCheck::folder_write_read_only_fs);
  // The parent folder is still writable, so the refusal comes from the mount and not from the
  // user's rights in general.
  EXPECT_EQ(TPath::CheckFolderWrite(dir.path()), EFolderWriteCheck::folder_write_ok);
  const TFolderCheck check = check_writable_folder(ro.path());
  EXPECT_EQ(check.description, kReadOnlyMount);
  EXPECT_EQ(check.accept, Accept::acceptstate_error);
  // The mode bits alone allow the write.
  EXPECT_TRUE(TPath::CheckAccess(ro.path()).contains(EAccessCheckResult::access_check_write));
}

// Builds the store shared by most editor tests: two limited numbers, a choice list, a folder and a
// flag. The limits and start values are the source of the numbers expected later.
std::shared_ptr<IAppSettingsInternal> editor_store(const std::string& folder) {
  return built_store(folder + "/settings.json", [](IAppSettings& store) {
    auto group = group_with_row(store, "Main");
    setting_with_row(store, group, "scale", TValue::From(50.0), "SettingFloatEditStyle", "Scale")
        ->get_setting_preset()
        ->preset_limits(TValue::From(10.0), TValue::From(100.0), {});
    setting_with_row(store, group, "count", TValue::From(int32_t(4)), "SettingIntegerEditStyle", "Count")
        ->get_setting_preset()
        ->preset_limits(TValue::From(int32_t(1)), TValue::From(int32_t(32)), {});
    // The start value is the second enumeration value, so the box opens at index 1, "Regular".
    auto level = setting_with_row(store, group, "level", TValue::From(Level::settingexpertise_intermediate),
                                  "SettingComboChoiceStyle", "Level");
    auto choices = new_option_choices("levels");
    choices->init_enum(&type_info_of<Level>(), {});
    level->get_setting_preset()->set_choicelist(choices, true);
    const char* titles[] = {"Beginner", "Regular", "Advanced", "Expert"};
    // Each choice gets a row of its own for its title and hint. The order picks the title, so the
    // titles must stay in the order of the enumeration and be as many as its values.
    for (const auto& choice : choices->Getlist()) {
      auto row = new_setting_gui_adapter(level);
      row->Settitle(titles[choice->Getchoice_order()]);
      row->Sethint(std::string("For the ") + titles[choice->Getchoice_order()]);
      choice->set_gui_adapter(row);
    }
    auto folder = setting_with_row(store, group, "folder", TValue::From("/"), "SettingRWDirectoryEditStyle", "Folder");
    folder->set_setting_validation(EAppSettingDataValidation::datavalid_dir_readwrite);
    setting_with_row(store, group, "flag", TValue::From(false), "SettingCheckboxStyle", "Flag");
  });
}

TEST(ValueEditors, NumberBoxesStepByTheirLimits) {
  TempDir dir;
  TSettingsWindow w(editor_store(dir.path()));
  w.store->set_settings_expertise(Level::settingexpertise_expert);
  auto* scale = w.element<QDoubleSpinBox>("scale", "spinbox");
  auto* count = w.element<QSpinBox>("count", "spinbox");
  ASSERT_NE(scale, nullptr);
  ASSERT_NE(count, nullptr);
  // The step is a hundredth of the range: (100 - 10) / 100 = 0.9. The integer box below has a
  // range of 31, where a hundredth would be less than one, and steps by 1.
  EXPECT_DOUBLE_EQ(scale->singleStep(), 0.9);
  EXPECT_EQ(scale->decimals(), 2);
  EXPECT_EQ(scale->minimum(), 10.0);
  EXPECT_EQ(scale->maximum(), 100.0);
  EXPECT_EQ(scale->value(), 50.0);
  EXPECT_EQ(count->singleStep(), 1);
  EXPECT_EQ(count->maximum(), 32);
  // Stepping reaches the edited values without a further commit: 50.0 + 0.9 = 50.9 and 4 + 1 = 5.
  scale->stepBy(1);
  count->stepBy(1);
  EXPECT_DOUBLE_EQ(w.edit("scale")->as_double(), 50.9);
  EXPECT_EQ(w.edit("count")->as_integer(), 5);
}

TEST(ValueEditors, ChoiceBoxWritesTheChoiceAndShowsItsHelp) {
  TempDir dir, flags_folder;
  // Flag pictures are at hand, but a row without a flag shows none of them.
  for (const char* id : {"de", "fr", "za"}) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString(flags_folder.path() + "/" + id + ".png"), "PNG"));
  }
  TFlagsImageList flags;
  flags.set_flags_folder(flags_folder.path());
  // With an empty flag list the null icons below would prove nothing.
  ASSERT_FALSE(flags.names().isEmpty());
  TSettingsWindow w(editor_store(dir.path()), &flags);
  // The window is shown first because focus, which the description depends on, needs a visible
  // widget.
  w.show();
  auto* box = w.element<QComboBox>("level", "choice");
  auto* description = w.element<QLabel>("level", "description");
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->count(), 4);
  for (int n = 0; n < box->count(); ++n) EXPECT_TRUE(box->itemIcon(n).isNull()) << "entry " << n;
  EXPECT_EQ(box->itemText(0), "Beginner");
  EXPECT_EQ(box->currentIndex(), 1);
  box->setFocus();
  // Focus changes are delivered through the event loop, so they are processed before the text is
  // read.
  QApplication::processEvents();
  EXPECT_EQ(description->text(), "For the Regular");

  box->setCurrentIndex(3);
  EXPECT_EQ(w.edit("level")->as_tvalue().AsType<Level>(), Level::settingexpertise_expert);
  EXPECT_EQ(description->text(), "For the Expert");
  // Moving the focus away brings back the setting's own hint in place of the selected choice's.
  w.element<QCheckBox>("flag", "checkbox")->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(description->text(), "Hint of level");

  // Index -1 means no selection, and the value returns to the one the setting was created with.
  box->setCurrentIndex(-1);
  EXPECT_EQ(w.edit("level")->as_tvalue().AsType<Level>(), Level::settingexpertise_intermediate);

  // The tip under the drop-down list follows the highlighted entry.
  emit box->highlighted(0);
  EXPECT_EQ(w.element<QLabel>("level", "tiptext")->text(), "For the Beginner");
}

TEST(ValueEditors, FolderRowChecksWhileTypingAndTakesTheChosenFolder) {
  TempDir dir;
  TSettingsWindow w(editor_store(dir.path()));
  auto* edit = w.element<QLineEdit>("folder", "edit");
  auto* frame = w.element<TErrorFrame>("folder", "ErrorFrame");
  ASSERT_NE(edit, nullptr);
  // Clearing the text runs the check at once, without leaving the field: the note appears along
  // with the error frame.
  edit->clear();
  EXPECT_EQ(w.element<QLabel>("folder", "description")->text().toStdString(), kNote);
  EXPECT_FALSE(frame->isHidden());
  // The colour is ARGB, so this is opaque red, used for an error.
  EXPECT_EQ(frame->stroke_color().rgba(), 0xFFFF0000);
  // The path is typed key by key, and partial paths may be judged on the way. Just the finished
  // one is checked here: the value is taken and the frame disappears.
  QTest::keyClicks(edit, QString::fromStdString(dir.path()));
  EXPECT_EQ(w.edit("folder")->as_string(), dir.path());
  EXPECT_TRUE(frame->isHidden());
  EXPECT_EQ(w.element<QLabel>("folder", "description")->text().toStdString(), ok_text(dir.path()));

  // The answer has blanks around it and names a folder that does not exist. The blanks must be
  // gone from the field and the value, and the frame turns orange for a warning.
  w.folder_dialog->answer = "  " + dir.path() + "/chosen ";
  QTest::mouseClick(w.element<QAbstractButton>("folder", "popButton"), Qt::LeftButton);
  EXPECT_EQ(w.folder_dialog->started_in, std::vector<std::string>{dir.path()});
  EXPECT_EQ(edit->text().toStdString(), dir.path() + "/chosen");
  EXPECT_EQ(w.edit("folder")->as_string(), dir.path() + "/chosen");
  EXPECT_EQ(frame->stroke_color().rgba(), 0xFFFFA500);

  // An empty answer stands for a dialog closed without a choice, so the text stays.
  w.folder_dialog->answer.clear();
  QTest::mouseClick(w.element<QAbstractButton>("folder", "popButton"), Qt::LeftButton);
  EXPECT_EQ(edit->text().toStdString(), dir.path() + "/chosen");
}

// A folder setting that judges its values itself (its value tracking) is
// judged there alone: the row's own folder check does not run as well.
TEST(ValueEditors, FolderRowWithItsOwnJudgeLeavesTheCheckToIt) {
  TempDir dir;
  TSettingsWindow w(editor_store(dir.path()));
  auto* edit = w.element<QLineEdit>("folder", "edit");
  ASSERT_NE(edit, nullptr);
  std::vector<std::string> judged;
  w.setting("folder")->set_on_value_tracking(
      [&judged](const std::shared_ptr<IAppSetting>&, const std::shared_ptr<IAppSettingGuiAdapter>&,
                const std::shared_ptr<IAppSettingValueReadOnly>&, const std::shared_ptr<IAppSettingValueReadWrite>& value,
                Accept&) { judged.push_back(value->as_string()); });
  // setText changes the text in one go, so the handler is expected to run once; typing would
  // change it with every key.
  edit->setText(QString::fromStdString(dir.path()));
  EXPECT_EQ(judged, std::vector<std::string>{dir.path()});
  EXPECT_NE(w.element<QLabel>("folder", "description")->text().toStdString(), ok_text(dir.path()));
  // The handler refers to judged, which is destroyed before the window, so it is taken off first.
  w.setting("folder")->set_on_value_tracking(nullptr);
}

// A rich text's classes take the colours of the style the list is given, as
// it stands when the text is shown (the look in use).
TEST(ValueEditors, RichTextsTakeTheColoursOfTheLookInUse) {
  TempDir dir;
  std::string style = ".good { color: #00c000; }";
  // The style is passed as a function that reads the local string, so a later assignment to style
  // reaches the window without rebuilding it.
  TSettingsWindow w(editor_store(dir.path()), nullptr, [&style] { return style; });
  auto* edit = w.element<QLineEdit>("folder", "edit");
  ASSERT_NE(edit, nullptr);
  // The share of the description's pixels in `colour`.
  const auto pixels_of = [&](QRgb colour) {
    auto* description = w.element<QLabel>("folder", "description");
    // A fixed size gives the text room to be drawn, whatever the window's layout has done so far.
    description->resize(400, 40);
    QImage picture(description->size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    description->render(&picture);
    int n = 0;
    // Pixels must match the colour exactly. Blended edges of letters do not count, which is why
    // the checks ask for more than 10 pixels and not a precise number.
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) n += picture.pixel(x, y) == colour ? 1 : 0;
    return n;
  };
  edit->clear();
  QTest::keyClicks(edit, QString::fromStdString(dir.path()));
  EXPECT_GT(pixels_of(qRgb(0, 0xc0, 0)), 10) << "\"Ok:\" in the look's green";
  style = ".good { color: #0000d0; }";
  // Clearing and typing again makes the row produce its text anew, now with the blue style. No
  // green pixel may be left.
  edit->clear();
  QTest::keyClicks(edit, QString::fromStdString(dir.path()));
  EXPECT_GT(pixels_of(qRgb(0, 0, 0xd0)), 10) << "the look that is in use now";
  EXPECT_EQ(pixels_of(qRgb(0, 0xc0, 0)), 0);
}

// The flag beside the language box is the selected language's.
TEST(ValueEditors, LanguageFlagFollowsTheSelection) {
  TempDir dir, flags_folder;
  // The order equals that of the choices built below, so a box index can also be used as an index
  // here.
  const char* const languages[] = {"de", "fr", "it"};
  // One picture per language, told apart by their widths.
  std::map<std::string, int> widths;
  // The file name is found the way the window finds it, from language to locale to flag id to
  // picture id, so the test does not fix which flag stands for a language.
  for (const char* lang : languages) {
    std::shared_ptr<ILocale> locale;
    ASSERT_TRUE(international()->find_lang(lang, locale)) << lang;
    const std::string id = TFlagsImageList::flag_picture_id(locale->lang_flag_id());
    // The right side is evaluated before the new map entry is made, so the widths are 3, 4 and 5.
    widths[lang] = 3 + static_cast<int>(widths.size());
    QImage image(widths[lang], 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString(flags_folder.path() + "/" + id + ".png"), "PNG"));
  }
  TFlagsImageList flags;
  flags.set_flags_folder(flags_folder.path());
  auto store = built_store(dir.path() + "/settings.json", [&](IAppSettings& s) {
    auto group = group_with_row(s, "Look");
    auto lang = setting_with_row(s, group, "lang", TValue::From(std::string("fr")), "SettingAppLangEditStyle", "Language");
    auto choices = lang->get_setting_preset()->build_choicelist("langs", {"de", "fr", "it"}, {"German", "French", "Italian"});
    // The names double as locales, which ties each choice to a language and so to a flag.
    for (const auto& choice : choices->Getlist()) choice->Setchoice_locale(choice->Getchoice_name());
  });
  TSettingsWindow w(store, &flags);
  auto* box = w.element<QComboBox>("lang", "choice");
  auto* glyph = w.element<QLabel>("lang", "FlagGlyph");
  ASSERT_TRUE(box && glyph);
  EXPECT_EQ(box->currentIndex(), 1);
  EXPECT_EQ(glyph->pixmap().width(), widths["fr"]);
  EXPECT_EQ(w.element<QLabel>("lang", "tiptext")->text(), "French");
  // Both steps leave the index shown before, 1 to 2 and then 2 to 0, so each is a real change and
  // the flag has to follow.
  for (const int index : {2, 0}) {
    box->setCurrentIndex(index);
    EXPECT_EQ(glyph->pixmap().width(), widths[languages[index]]) << index;
    EXPECT_EQ(w.edit("lang")->as_string(), languages[index]);
  }
}

}  // namespace
}  // namespace zuv
