/*
 * Drives the dialog that asks what to do with a converted file whose target already exists or
 * could not be written. The first fixture lays out a source, a working output and an older target
 * in a temporary folder, passes the paths to the dialog as notification parameters, and presses
 * its buttons from a timer that fires inside the modal loop. Results are then read back from three
 * places: the files on disk, the modal result and the answers recorded by a stub task. The second
 * fixture runs a conversion task up to its own question, ends the dialog without a choice and asks
 * again from the task's row. Because a modal showing blocks, the code that answers it has to be
 * queued before the dialog is shown.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/notifications/notif_interfaces.h"
#include "support/qt_event_loop.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/conversion_run_support.h"
#include "tessaro_app/v1/conversion_session.h"
#include "tessaro_app/v1/conversion_test_support.h"
#include "tessaro_app/v1/forms/pellora_targetexistform.h"
#include "tessaro_app/v1/forms/tessaro_listitem.h"
#include "tessaro_app/v1/tessaro_gui_attention.h"

namespace pellora {
namespace {

using namespace zuv;
using zuv::testing::TempDir;
using pellora::testing::audio_info;
using pellora::testing::video_info;
namespace fs = std::filesystem;

// Replaces any earlier content. The stream closes on return, so the bytes are on disk before the
// caller's next step; the parent folder must already exist.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Gives nullopt for a missing path or a folder, so a comparison with expected text fails there,
// and a missing file stays distinct from an empty one.
std::optional<std::string> read_file(const std::string& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A finishing task: its source files and the answer it got.
class TFinishingTask : public pellora::testing::TStubTask {
public:
  TMedia_source source() override { return Fsource; }
  // Records the answer without touching any file, so whatever moved on disk was moved before or
  // around this call, not by the task.
  void resolve_finalize_conflict(bool accepted, const std::string& chosen_path) override {
    answers.emplace_back(accepted, chosen_path);
  }
  std::shared_ptr<ITaskGuiAdapter> gui_adapter() override { return row; }

  // The files the dialog must refuse as a target; tests reassign this between showings to turn the
  // target into a source.
  TMedia_source Fsource;
  std::vector<std::pair<bool, std::string>> answers;
  // Null unless a test sets it, so most showings run for a task without a row.
  std::shared_ptr<ITaskGuiAdapter> row;
};

// A list row that shows when it is asked about.
class TRow : public ITaskGuiAdapter, public ITaskGuiAttention {
public:
  void remove_from_gui() override {}
  // Logged in the same list as the scrolling, which lets a test check the order of the calls and
  // not just that they happened.
  void show_pending(bool visible) override { calls.push_back(visible ? "pending" : "done"); }
  void ScrollIntoView() override { calls.push_back("scrolled"); }
  std::vector<std::string> calls;
};

// Holds one dialog that a test may show several times, so state left over from an earlier showing
// is under test too. Tests that loop over cases rebuild the files themselves.
class TargetDialog : public ::testing::Test {
public:
  void SetUp() override {
    // Widgets need a QApplication, so this comes before the dialog is created.
    zuv::testing::qt_application();
    // The setter hands back the service it replaces, which TearDown puts back so that later tests
    // don't inherit this one.
    previous_ = set_notification_service(new_notification_service());
    out_ = dir_.path() + "/out";
    fs::create_directories(out_);
    source_ = dir_.path() + "/movie.ts";
    working_ = out_ + "/movie.mkv.working";
    target_ = out_ + "/movie.mkv";
    write_file(source_, "source");
    write_file(working_, "converted");
    write_file(target_, "older");
    task_ = std::make_shared<TFinishingTask>();
    task_->Fsource.medias = {source_};
    TTargetChoiceOptions options;
    // Stands in for the file save dialog. It reads choice_ when the button is pressed, so a test
    // can set it long after SetUp; an empty choice_ returns false, as a cancelled dialog would.
    options.choose = [this](QWidget*, const std::string& suggested, std::string& chosen) {
      offered_ = suggested;
      if (!choice_) return false;
      chosen = *choice_;
      return true;
    };
    dialog_ = TFrmTargetFileChoice::create(options);
  }
  void TearDown() override {
    // The dialog goes first, while the notification service it was created under is still
    // installed. A test may have swapped in another dialog, and this deletes whichever is current.
    delete dialog_;
    set_notification_service(previous_);
  }

  // Builds the question by hand. Its "source" is the working output, not the movie the task
  // converted from; that one is known through the task's Fsource.
  INotificationInstancePtr conflict(const std::string& target) {
    auto n = new_notification("file_overwrite", "TargetFileChoice");
    n->dialog_parameters().add("source", working_);
    n->dialog_parameters().add("target", target);
    // Converted to the interface pointer first, so the parameter is stored under that type and not
    // under the stub's own.
    n->dialog_parameters().add("Iffmpeg_conversion_task", std::shared_ptr<Iffmpeg_conversion_task>(task_));
    n->set_dialog_flags({EDialogFlags::dialogflag_modal});
    return n;
  }

  // Shows the conflict modally; `answer` runs inside the dialog's loop.
  int32_t show(const std::string& target, std::function<void()> answer) {
    auto n = conflict(target);
    // Queued before the blocking show_dialog call, the zero timer fires once the dialog's event
    // loop runs. If the answer leaves the dialog open, as a refused choice does, "Give up" is
    // clicked here; otherwise the loop would not end. Such a showing therefore records a declined
    // answer.
    QTimer::singleShot(0, dialog_, [this, answer] {
      EXPECT_TRUE(dialog_->isVisible());
      answer();
      if (dialog_->isVisible()) dialog_->give_up_button()->click();
    });
    EXPECT_TRUE(dialog_->show_dialog(n, nullptr));
    // In these tests 1 stands for an accepted target and 2 for "Give up".
    return n->modal_result();
  }

  TempDir dir_;
  std::string out_, source_, working_, target_;
  std::shared_ptr<TFinishingTask> task_;
  // What the replaced save dialog returns; nullopt means the user cancelled it.
  std::optional<std::string> choice_;
  // The path the dialog last proposed to the save dialog.
  std::string offered_;
  TFrmTargetFileChoice* dialog_ = nullptr;
  InotificationServicePtr previous_;
};

// With movie.mkv taken, the next free name is movie(1).mkv. Saving must move the working file
// there: the content appears under the new name, the working path is gone and the older target is
// untouched.
TEST_F(TargetDialog, AnExistingTargetOffersTheNextFreeNameAndSavesThere) {
  const std::string free_name = out_ + "/movie(1).mkv";
  // Starts as true so that the check after the showing fails if the callback never ran.
  bool file_while_shown = true;
  const int32_t answer = show(target_, [&] {
    EXPECT_EQ(dialog_->description()->text(), "File already exist");
    EXPECT_EQ(dialog_->save_as_button()->toolTip(), "New file name changed to \"movie(1).mkv\"");
    EXPECT_EQ(dialog_->overwrite_button()->toolTip(), "Overwrite the file \"movie.mkv\" in the destination");
    file_while_shown = fs::exists(free_name);
    dialog_->save_as_button()->click();
  });
  // The name offered is held for the task by no file: a program ended
  // meanwhile leaves nothing in the user's folder.
  EXPECT_FALSE(file_while_shown);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(read_file(free_name), "converted");
  EXPECT_EQ(read_file(target_), "older");
  EXPECT_FALSE(fs::exists(working_));
  EXPECT_EQ(task_->answers, (std::vector<std::pair<bool, std::string>>{{true, free_name}}));
}

TEST_F(TargetDialog, EveryOtherEndingLeavesNoReservedName) {
  struct Case {
    const char* name;
    // Takes the fixture as an argument, so the table's lambdas capture nothing. Reaching dialog_
    // through a base reference from the derived test class needs the fixture's members to be
    // public.
    std::function<void(TargetDialog&)> answer;
    bool accepted;
    const char* target_content;
    bool working_left;
  };
  const std::vector<Case> cases = {
      {"give up", [](TargetDialog& t) { t.dialog_->give_up_button()->click(); }, false, "older", true},
      {"overwrite", [](TargetDialog& t) { t.dialog_->overwrite_button()->click(); }, true, "converted", false},
      {"closed", [](TargetDialog& t) { t.dialog_->close_dialog(); }, false, "older", true},
  };
  for (const Case& c : cases) {
    // "overwrite" consumes the working file and replaces the target, so both are written again
    // before the next case.
    write_file(working_, "converted");
    write_file(target_, "older");
    task_->answers.clear();
    show(target_, [&] { c.answer(*this); });
    EXPECT_FALSE(fs::exists(out_ + "/movie(1).mkv")) << c.name;
    EXPECT_EQ(read_file(target_), c.target_content) << c.name;
    EXPECT_EQ(fs::exists(working_), c.working_left) << c.name;
    // An assertion, not an expectation, because the next line indexes the first answer. It also
    // shows that an ending answers the task exactly once, closing included.
    ASSERT_EQ(task_->answers.size(), 1u) << c.name;
    EXPECT_EQ(task_->answers[0].first, c.accepted) << c.name;
  }
}

// Enter, on the main keys or the keypad, presses the button that has the
// focus, whichever it is: the one focused when the dialog shows, or another
// one Tab or a click reached.
TEST_F(TargetDialog, EnterPressesTheFocusedButton) {
  const std::string elsewhere = dir_.path() + "/elsewhere.mkv";
  struct Case {
    const char* name;
    // A pointer to the getter, so the table names a button without holding a widget; it is
    // resolved while the dialog is shown.
    QPushButton* (TFrmTargetFileChoice::*button)() const;
    Qt::Key key;
    int32_t answer;
    std::string final_path;  // where the converted file went; empty: nowhere
  };
  const std::vector<Case> cases = {
      {"save as", &TFrmTargetFileChoice::save_as_button, Qt::Key_Return, 1, out_ + "/movie(1).mkv"},
      {"overwrite", &TFrmTargetFileChoice::overwrite_button, Qt::Key_Enter, 1, target_},
      {"choose", &TFrmTargetFileChoice::choose_button, Qt::Key_Return, 1, elsewhere},
      {"give up", &TFrmTargetFileChoice::give_up_button, Qt::Key_Enter, 2, ""},
  };
  // Used by the "choose" case alone; the other buttons don't open the save dialog.
  choice_ = elsewhere;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(working_, "converted");
    write_file(target_, "older");
    // Clears what an earlier case saved. A leftover movie(1).mkv would no longer be a free name,
    // and a leftover elsewhere.mkv could pass for a new result.
    fs::remove(out_ + "/movie(1).mkv");
    fs::remove(elsewhere);
    task_->answers.clear();
    QWidget* focused = nullptr;
    const int32_t answer = show(target_, [&] {
      // QApplication::focusWidget() answers for the active window, so the dialog is made active
      // before the focus is read or moved.
      dialog_->activateWindow();
      QApplication::setActiveWindow(dialog_);
      QPushButton* button = (dialog_->*c.button)();
      // For "save as" the focus is left alone, so that case tests the button focused on showing;
      // the others check that starting point and then move away from it.
      if (button != dialog_->save_as_button()) {
        // The dialog shows with the focus on its first button.
        EXPECT_EQ(QApplication::focusWidget(), dialog_->save_as_button());
        button->setFocus(Qt::TabFocusReason);
      }
      focused = QApplication::focusWidget();
      // Sending an event to null would crash. Returning lets the helper close the dialog, and the
      // assertion after the showing then reports the missing focus.
      if (focused == nullptr) return;
      // Qt gives the keypad's key its own code, Key_Enter, along with the keypad modifier; the
      // main key is Key_Return without one.
      QKeyEvent press(QEvent::KeyPress, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      QKeyEvent release(QEvent::KeyRelease, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      QApplication::sendEvent(focused, &press);
      // The press may already have closed the dialog, but the button still exists, since the
      // dialog is deleted in TearDown.
      QApplication::sendEvent(focused, &release);
    });
    ASSERT_EQ(focused, (dialog_->*c.button)());
    EXPECT_EQ(answer, c.answer);
    ASSERT_EQ(task_->answers.size(), 1u);
    EXPECT_EQ(task_->answers[0].first, c.answer == 1);
    if (c.final_path.empty()) {
      EXPECT_EQ(read_file(working_), "converted");
      EXPECT_EQ(read_file(target_), "older");
    } else {
      EXPECT_EQ(task_->answers[0].second, c.final_path);
      EXPECT_EQ(read_file(c.final_path), "converted");
    }
  }
}

// A cancelled or refused choice keeps the dialog open, and the declined answer then comes from the
// helper's "Give up". Choosing the working output itself is accepted and leaves the file where it
// is.
TEST_F(TargetDialog, TheChosenTargetIsTakenUnlessItIsASourceOfTheTask) {
  const std::string elsewhere = dir_.path() + "/elsewhere.mkv";
  struct Case {
    const char* name;
    std::optional<std::string> chosen;
    bool accepted;
    std::string final_path;
  };
  const std::vector<Case> cases = {
      {"cancelled", std::nullopt, false, ""},
      {"a source of the task", source_, false, ""},
      {"the working output", working_, true, working_},
      {"a new path", elsewhere, true, elsewhere},
  };
  for (const Case& c : cases) {
    write_file(working_, "converted");
    write_file(source_, "source");
    task_->answers.clear();
    choice_ = c.chosen;
    bool stayed = false;
    show(target_, [&] {
      dialog_->choose_button()->click();
      // Read right after the click, before the helper closes a dialog that stayed open.
      stayed = dialog_->isVisible();
    });
    // The save dialog starts from the target that was asked for, not from the free name
    // movie(1).mkv.
    EXPECT_EQ(offered_, target_) << c.name;
    EXPECT_EQ(stayed, !c.accepted) << c.name;
    EXPECT_EQ(read_file(source_), "source") << c.name;
    ASSERT_EQ(task_->answers.size(), 1u) << c.name;
    EXPECT_EQ(task_->answers[0].first, c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(task_->answers[0].second, c.final_path) << c.name;
      EXPECT_EQ(read_file(c.final_path), "converted") << c.name;
    } else {
      EXPECT_EQ(read_file(working_), "converted") << c.name;
    }
    EXPECT_FALSE(fs::exists(out_ + "/movie(1).mkv")) << c.name;
  }
}

// The file save dialog offers the container the task writes: a name typed
// without an extension takes the task's, not Matroska's for every task.
TEST_F(TargetDialog, TheSaveDialogOffersTheTasksContainer) {
  struct Case {
    const char* extension;
    const char* filter;
  };
  const Case cases[] = {{".mp4", "MPEG-4 Video (*.mp4)"}, {".mkv", "Matroska Video (*.mkv)"}};
  // The save dialog keeps its last folder in Qt's own settings of the user
  // ("QtProject.conf"): those of the test here, not of the user's home.
  struct TQtUserSettings {
    // Member initializers run before the constructor's body, so this captures the old folder
    // before the path is changed.
    QString saved = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    explicit TQtUserSettings(const std::string& folder) {
      QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder));
    }
    // Restores the path even when a failed assertion leaves the test early.
    ~TQtUserSettings() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, saved); }
  } qt_settings(dir_.path() + "/config");
  // SetUp's dialog has the replaced chooser, so it is swapped for one made with default options;
  // TearDown deletes the new one.
  delete dialog_;
  dialog_ = TFrmTargetFileChoice::create();  // the real save dialog
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    working_ = out_ + "/conv_0123" + c.extension;
    write_file(working_, "converted");
    const std::string target = out_ + "/movie" + c.extension;
    write_file(target, "older");
    task_->answers.clear();
    QString suffix;
    QStringList filters;
    QString selected;
    show(target, [&] {
      // Clicking "choose" blocks in the save dialog's own nested loop, so a repeating timer looks
      // for that dialog from inside it. The timer is local to the callback and is gone before the
      // variables its handler refers to.
      QTimer look;
      look.setInterval(20);
      QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
          auto* save = qobject_cast<QFileDialog*>(top);
          // The object name of the name box in Qt's own widget-based file dialog.
          auto* name = save != nullptr ? save->findChild<QLineEdit*>("fileNameEdit") : nullptr;
          // The list of top-level widgets includes hidden ones, so a dialog that exists but isn't
          // shown yet is passed over until a later tick.
          if (name == nullptr || !save->isVisible()) continue;
          // The dialog selects the offered file once its folder is read,
          // which puts that name back in the name box: typing waits for it.
          auto* files = save->findChild<QFileSystemModel*>();
          // The file system model fills in the background; zero rows mean the folder hasn't been
          // read yet.
          if (files == nullptr || files->rowCount(files->index(save->directory().absolutePath())) == 0 ||
              name->text().isEmpty())
            continue;
          // Stopped first, so that no further tick can handle the same dialog while it is being
          // accepted.
          look.stop();
          suffix = save->defaultSuffix();
          filters = save->nameFilters();
          selected = save->selectedNameFilter();
          // Typed in its name box, then saved: as a user's typing does, the
          // name stands for itself, not for the file selected in the list.
          for (QAbstractItemView* view : save->findChildren<QAbstractItemView*>())
            if (view->selectionModel() != nullptr) view->selectionModel()->clearSelection();
          name->setText(QStringLiteral("chosen name"));
          // QFileDialog declares accept() protected while QDialog's is public. The call is
          // virtual, so the file dialog's version still runs, default suffix included.
          static_cast<QDialog*>(save)->accept();
          return;
        }
      });
      // Must start before the click, which doesn't return until the save dialog has closed.
      look.start();
      dialog_->choose_button()->click();
    });
    // The default suffix has no dot: ".mp4" is expected as "mp4".
    EXPECT_EQ(suffix.toStdString(), std::string(c.extension).substr(1));
    EXPECT_EQ(filters, (QStringList{QString::fromLatin1(c.filter), QStringLiteral("Any (*)")}));
    EXPECT_EQ(selected.toStdString(), c.filter);
    // The typed name had no extension, so "chosen name" has to end up as "chosen name.mp4" in the
    // first case and "chosen name.mkv" in the second.
    const std::string written = out_ + "/chosen name" + c.extension;
    EXPECT_EQ(read_file(written), "converted");
    EXPECT_EQ(task_->answers, (std::vector<std::pair<bool, std::string>>{{true, written}}));
    EXPECT_EQ(read_file(target), "older");
  }
}

// In both parts the overwrite is refused, the dialog stays open, and the converted file keeps its
// working name.
TEST_F(TargetDialog, ATargetThatIsASourceOrCannotBeReplacedIsNeverLost) {
  // The target is the task's own source: overwriting it is refused.
  task_->Fsource.medias = {target_};
  bool stayed = false;
  show(target_, [&] {
    dialog_->overwrite_button()->click();
    stayed = dialog_->isVisible();
  });
  EXPECT_TRUE(stayed);
  EXPECT_EQ(read_file(target_), "older");
  EXPECT_EQ(read_file(working_), "converted");

  // A target that cannot be replaced (a folder with content): both stay.
  task_->Fsource.medias = {source_};
  const std::string folder_target = out_ + "/folder.mkv";
  // Creates the target as a folder together with a subfolder. A file can't be renamed over a
  // folder that has content, so the replacement fails without relying on permissions.
  fs::create_directories(folder_target + "/inside");
  stayed = false;
  show(folder_target, [&] {
    dialog_->overwrite_button()->click();
    stayed = dialog_->isVisible();
  });
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(fs::is_directory(folder_target + "/inside"));
  EXPECT_EQ(read_file(working_), "converted");
}

// A choice the engine refuses keeps the dialog open, which says why under
// its buttons; the next showing starts without it.
TEST_F(TargetDialog, ARefusedChoiceShowsItsReasonInTheDialog) {
  const std::string folder_target = out_ + "/folder.mkv";
  fs::create_directories(folder_target + "/inside");
  const struct {
    const char* name;
    std::vector<std::string> sources;
    std::string target;
    std::string reason;  // a part of what the dialog says
  } cases[] = {
      {"the task's own source", {target_}, target_, "The file " + target_ + " is a source of a conversion"},
      {"a folder", {source_}, folder_target, "rename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    task_->Fsource.medias = c.sources;
    bool hidden_before = false, stayed = false, shown = false;
    std::string said;
    show(c.target, [&] {
      // isHidden() reads the label's own state, whereas isVisible() also needs its parents shown.
      // In the second case this proves that the first case's reason was cleared.
      hidden_before = dialog_->refusal()->isHidden();
      dialog_->overwrite_button()->click();
      stayed = dialog_->isVisible();
      shown = dialog_->refusal()->isVisible();
      said = dialog_->refusal()->text().toStdString();
    });
    EXPECT_TRUE(hidden_before);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(shown);
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_EQ(read_file(working_), "converted");
  }
  bool hidden_again = false;
  // Presses nothing itself; the helper gives up. It checks that the reason from the last refused
  // case is gone when the dialog shows again.
  show(target_, [&] { hidden_again = dialog_->refusal()->isHidden(); });
  EXPECT_TRUE(hidden_again);
}

// The target doesn't exist here, so the dialog must report a write problem instead of a name
// clash. The name is free, so "save as" offers new.mkv unchanged, not new(1).mkv.
TEST_F(TargetDialog, AFailedWriteIsToldApartAndTheRowIsShownWhileAsking) {
  auto row = std::make_shared<TRow>();
  task_->row = row;
  const std::string missing = out_ + "/new.mkv";
  show(missing, [&] {
    EXPECT_EQ(dialog_->description()->text(), "Issue while trying to write the file");
    EXPECT_EQ(dialog_->save_as_button()->toolTip(), "New file name changed to \"new.mkv\"");
    dialog_->save_as_button()->click();
  });
  EXPECT_EQ(read_file(missing), "converted");
  EXPECT_EQ(task_->answers, (std::vector<std::pair<bool, std::string>>{{true, missing}}));
  // The row is marked and scrolled into view when the question opens, and the mark is removed when
  // it ends.
  EXPECT_EQ(row->calls, (std::vector<std::string>{"pending", "scrolled", "done"}));

  // Shown again for a target that exists.
  write_file(working_, "converted");
  // The same dialog object must replace the earlier write-problem text. The working file is
  // recreated first because saving moved it away.
  show(target_, [&] { EXPECT_EQ(dialog_->description()->text(), "File already exist"); });
}

// Without the modal flag show_dialog returns at once and the result stays -1 until a button is
// pressed. "Give up" then reaches the completion callback with 2, and the task itself gets no
// answer from the dialog.
TEST_F(TargetDialog, ANonModalShowingIsAnsweredThroughItsCompletionOnly) {
  auto n = conflict(target_);
  n->set_dialog_flags({});
  int32_t answered = 0;
  ASSERT_TRUE(dialog_->show_dialog(n, [&](const INotificationInstancePtr& i) { answered = i->modal_result(); }));
  EXPECT_EQ(n->modal_result(), -1);
  dialog_->give_up_button()->click();
  EXPECT_EQ(answered, 2);
  EXPECT_TRUE(task_->answers.empty());
  EXPECT_FALSE(fs::exists(out_ + "/movie(1).mkv"));
}

// The real dialog over a real task that asks about its existing target,
// shown in a real row.
class TargetDialogOfATask : public pellora::testing::ConversionRunTest {
public:
  void SetUp() override {
    zuv::testing::qt_application();
    ConversionRunTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it is checked here
    // before its members are used.
    if (HasFatalFailure()) return;
    // The scripted engine reports progress and leaves media of size 100, the content later
    // compared with fake_media(100).
    engine_.rules({"ffmpeg:*\tout:[info] frame= 2500 time=00:01:40.00 speed=2x\\n\tmedia:100"});
    set("output_overwrite", eoverwrite_mode::ask);
    dialog_ = new TFrmTargetFileChoice();
  }
  void TearDown() override {
    // Deleted before the base class takes down what the dialog was shown with.
    delete dialog_;
    ConversionRunTest::TearDown();
  }

  TFrmTargetFileChoice* dialog_ = nullptr;
};

// Esc, the window's close button and "Give up" decide nothing: the converted
// file stays under its working name, which the task's row names, and a
// later "Finalise again" from the row's menu asks once more.
TEST_F(TargetDialogOfATask, EndingWithoutAChoiceKeepsTheConvertedFile) {
  struct Case {
    const char* name;
    std::function<void(TFrmTargetFileChoice*)> end;
  };
  const Case cases[] = {
      {"escape",
       [](TFrmTargetFileChoice* d) {
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(d, &press);
       }},
      {"close button", [](TFrmTargetFileChoice* d) { d->close(); }},
      {"give up", [](TFrmTargetFileChoice* d) { d->give_up_button()->click(); }},
  };
  // Gives the cases distinct task names: asked0, asked1 and asked2.
  int i = 0;
  // The row's changes are commands of a session over the test's repository;
  // the test's client goes on hearing the repository.
  TConversionSessionOptions options;
  options.settings = store_;
  options.make_repo = [this] { return repo_; };
  const std::shared_ptr<IConversionSession> session = new_conversion_session(options);
  repo_->register_client(owner_->client_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QListWidget list;
    const auto task = ready_task({video_info(0), audio_info(1)}, 100, "asked" + std::to_string(i++));
    TTessaroItem* row = add_task_row(&list, task, session);
    // Creates the existing target that makes finalising ask. The temporary stream closes at the
    // end of the statement, so the file is complete before the conversion starts.
    std::ofstream(task->final_path()) << "old";
    ASSERT_TRUE(task->start_convert().ok());
    ASSERT_TRUE(reaches(task, {ts_converted, ts_stopped}));
    // Counted before finalising starts, since questions from earlier cases may still be queued;
    // growth past this number marks the new one.
    const size_t pushed = notifications_->queued().size();
    ASSERT_TRUE(task->start_finalize().ok());
    ASSERT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > pushed; }));
    const auto question = notifications_->queued().back();
    const std::string working = task->working_output_path();
    bool shown = false;
    // Queued ahead of the modal call, as that call blocks until the dialog ends.
    QTimer::singleShot(0, dialog_, [&] {
      shown = dialog_->isVisible();
      c.end(dialog_);
    });
    ASSERT_TRUE(dialog_->show_dialog(question, nullptr));
    EXPECT_TRUE(shown);
    // Ending without a choice counts as a failed finalise, which is what lets the row offer
    // another try.
    EXPECT_EQ(task->state(), ts_finalise_failed);
    EXPECT_EQ(read_file(working), fake_media(100));
    EXPECT_EQ(read_file(task->final_path()), "old");
    EXPECT_FALSE(fs::exists(zuv::TPath::SuggestNewFileName(task->final_path(), true)));
    // The row is refreshed explicitly before its texts are read.
    refresh_task_row(row);
    // The reason names the source and the target as the user knows them,
    // not the working name.
    const std::string label = row->findChild<QLabel*>("LabelDetail")->text().toStdString();
    const std::string reason = row->findChild<QLabel*>("LabelDetail")->toolTip().toStdString();
    EXPECT_EQ(label.find("conv_"), std::string::npos) << label;
    EXPECT_NE(reason.find("\"" + task->final_path() + "\""), std::string::npos) << reason;
    EXPECT_NE(reason.find(zuv::TPath::ExtractFileName(task->source().medias.front())), std::string::npos) << reason;

    // The row's menu finalises again: the same question comes back.
    const std::unique_ptr<QMenu> menu = row->context_menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text().toStdString(), "Finalise again");
    // Same counting as before: the second question must be a new entry, not the one already
    // answered.
    const size_t again = notifications_->queued().size();
    menu->actions()[0]->trigger();
    ASSERT_TRUE(zuv::testing::eventually([&] { return notifications_->queued().size() > again; }));
    EXPECT_EQ(task->state(), ts_finalising);
    // Asking again must refer to the same working file, so no second conversion took place.
    EXPECT_EQ(notifications_->queued().back()->dialog_parameters().value_or<std::string>("source", ""), working);
    // The task is still waiting for its second answer, so it is removed before the next case
    // starts.
    repo_->Delete(task, true);
  }
}

}  // namespace
}  // namespace pellora
