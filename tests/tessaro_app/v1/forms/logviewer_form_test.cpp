/*
 * Drives the log viewer window through its buttons and through drops on its tree, then reads the
 * tree, the bubble and the report panel. A log root built by the test goes in with the options; a
 * dropped file is loaded into a second root, so the first stays as it was. For the report button
 * the fixture supplies a scripted starter, whose states the test reports by hand; the last test
 * leaves the starter to the form and runs a fake tool script. After most actions the event loop is
 * run for a moment, since the window may react through queued events.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/log/log_objects.h"
#include "core/log/log_text_file.h"
#include "core/platform/environment_snapshot.h"
#include "core/log/qt/log_gui_qt.h"
#include "core/zuv/report_tool_support.h"
#include "support/eventually.h"
#include "support/environment.h"
#include "support/qt_event_loop.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/forms/pellora_bubble.h"
#include "tessaro_app/v1/forms/pellora_logviewer_form.h"

namespace pellora {
namespace {

using namespace zuv;
using K = Tlog_kind;
using zuv::testing::run_until;
using zuv::testing::TempDir;

// Each call makes a separate root, so a search for errors in it meets just what the test added or
// loaded.
ILogRootPtr fresh_root() {
  auto root = new_log_root();
  root->Setheader("");
  root->Setfooter("");
  return root;
}

// The text goes in before the commit. The event is returned so that a test can compare it with the
// tree's selection; a root is accepted as the group too.
ILogEventPtr add(const ILogGroupPtr& g, K kind, const std::string& text) {
  ILogEventPtr e = g->new_event(kind);
  e->AddLogText(text);
  e->commit();
  return e;
}

// The predicate is never true, so the event loop runs for the full 30 ms and delivers what the
// last action queued.
void settle() { run_until([] { return false; }, 30); }

// A starter that only reports what it is told to.
class TScriptedStarter : public TInterfacedObjectWithLog, public IZuvReportStarter {
public:
  std::string class_name() const override { return "TScriptedStarter"; }
  std::string update_url() override { return {}; }
  std::string download_link() override { return {}; }
  std::string command_line() override { return {}; }
  std::string local_binary_hash() override { return {}; }
  std::string local_binary_path() override { return {}; }
  int32_t pid() override { return 0; }
  EStarterState state() override { return Fstate; }
  std::string server_info() override { return {}; }
  // Kept so that a test can check which version the form asks for.
  void set_min_version(const std::string& value) override { min_version = value; }
  void start() override { ++starts; }
  void reset() override {}
  void register_notification_client(std::shared_ptr<IZuvReportNotificationClient> c) override { client = c; }
  bool prune_binary() override { return false; }
  // A fixed position, 25 of 100, from which the form's timer should make the text "25%".
  EProgressState progress(float& position, float& maximum, bool&) override {
    position = 25;
    maximum = 100;
    return ps_progressing;
  }

  // Stores the state before telling the client, so a client that asks state() from the call gets
  // the new one. It runs on the caller's thread and passes null as the starter, so the client must
  // work from the state alone.
  void report(EStarterState s) {
    Fstate = s;
    if (client) client->OnZuvReportStarterStateChange(nullptr, s);
  }

  // Set when the form registers; null until then, in which case report changes just the state.
  std::shared_ptr<IZuvReportNotificationClient> client;
  std::string min_version;
  int starts = 0;
  EStarterState Fstate = starter_state_ready;
};

// A home of the test's own ("HOME" and "~" both) while it lives.
class TTestHome {
public:
  // By the time this body runs, the members below have already noted the old home, so overwriting
  // it here loses nothing.
  TTestHome() {
    ::setenv("HOME", folder_.path().c_str(), 1);
    // The snapshot is set as well as the variable, because code that reads the one does not see a
    // change to the other.
    zuv::set_snapshot_home(folder_.path());
  }
  // Puts back the snapshot alone; the variable is left to variable_, which is destroyed after this
  // body.
  ~TTestHome() { zuv::set_snapshot_home(saved_); }
  // Not copyable, since a second object would put the old home back while the first is still in
  // use.
  TTestHome(const TTestHome&) = delete;
  TTestHome& operator=(const TTestHome&) = delete;

private:
  // The order of the members matters: they are destroyed in reverse, so the folder outlasts the
  // settings that point to it.
  TempDir folder_;
  zuv::testing::TEnvironmentScope variable_{"HOME"};
  std::string saved_ = zuv::environment_snapshot().home;
};

class LogViewer : public ::testing::Test {
protected:
  static void SetUpTestSuite() { zuv::testing::qt_application(); }
  // The form is deleted here while home_ still exists, as a fixture's members are destroyed after
  // TearDown.
  void TearDown() override { delete form_; }

  // What the report button saves without a log file of the run goes to the
  // program's log folder in "~", which is the test's.
  TTestHome home_;

  // Shows the form on this log with the scripted starter. Call it once per test, since TearDown
  // deletes just the form that form_ points to.
  TLogViewerForm* open(ILogRootPtr log) {
    TLogViewerOptions options;
    options.log = std::move(log);
    // Notes each request and keeps the new starter, so a test can count the runs and then report
    // states through starter_.
    options.make_starter = [this](int32_t product, const std::vector<std::string>& args) {
      made_.push_back({product, args});
      starter_ = std::make_shared<TScriptedStarter>();
      return starter_;
    };
    form_ = new TLogViewerForm(options);
    form_->show();
    // Lets the first showing finish before the test starts to click or drop.
    settle();
    return form_;
  }

  // Drops these paths on the tree.
  void drop(const std::vector<std::string>& paths) {
    // Both events point to this object, which is enough because sendEvent returns after the event
    // is handled.
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    data.setUrls(urls);
    QWidget* viewport = form_->tree()->viewport();
    // Copy and link are both offered with copy as the natural choice, so a link action afterwards
    // shows that the tree chose it.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    offered_ = enter.isAccepted() && enter.dropAction() == Qt::LinkAction;
    // Sent even when the enter event was refused, so the form's own drop handling has to turn away
    // what it does not want.
    QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
    settle();
  }

  // One call of make_starter: the product number and the arguments the form passed.
  struct TMade {
    int32_t product;
    std::vector<std::string> args;
  };
  TLogViewerForm* form_ = nullptr;
  std::vector<TMade> made_;
  std::shared_ptr<TScriptedStarter> starter_;
  // Tells whether the latest drag was accepted as a link; each drop overwrites it.
  bool offered_ = false;
};

// The log holds, in order, an info, a group with an info and an error, a warning and a critical
// event. The clicks must select the error, then the critical event, and pass over the warning.
TEST_F(LogViewer, HighlightErrorWalksTheErrorsInOrder) {
  auto root = fresh_root();
  add(root, K::LK_INFO, "started");
  const ILogGroupPtr task = root->new_group("task");
  task->AddLogText("Conversion of clip.mkv");
  task->commit();
  add(task, K::LK_INFO, "probing");
  const ILogEventPtr first = add(task, K::LK_ERROR, "ffprobe failed");
  add(root, K::LK_WARNING, "slow disk");
  const ILogEventPtr second = add(root, K::LK_CRITICAL, "engine lost");
  open(root);
  EXPECT_EQ(form_->tree()->Getdisplay_root(), root);
  // The form sets this display limit itself; the test gives no such option.
  EXPECT_EQ(form_->tree()->Getevents_display_limit(), 1000);

  form_->highlight_button()->click();
  settle();
  EXPECT_EQ(form_->tree()->Getselected_event(), first);  // inside a closed group
  EXPECT_FALSE(form_->bubble()->isVisible());
  form_->highlight_button()->click();
  settle();
  EXPECT_EQ(form_->tree()->Getselected_event(), second);
  // No error after the last: the selection stays, the bubble says so.
  form_->highlight_button()->click();
  settle();
  // A search that finds nothing leaves the selection alone, and does not start again from the
  // first error.
  EXPECT_EQ(form_->tree()->Getselected_event(), second);
  EXPECT_TRUE(form_->bubble()->isVisible());
  EXPECT_EQ(form_->bubble()->text(), "No error found in log");
  EXPECT_EQ(form_->bubble()->target(), form_->highlight_button());
}

// A warning does not count as an error, so with no selection to begin with there is none after the
// click.
TEST_F(LogViewer, ALogWithoutErrorSelectsNothing) {
  auto root = fresh_root();
  add(root, K::LK_INFO, "started");
  add(root, K::LK_WARNING, "slow disk");
  open(root);
  form_->highlight_button()->click();
  settle();
  EXPECT_EQ(form_->tree()->Getselected_event(), nullptr);
  EXPECT_TRUE(form_->bubble()->isVisible());
  EXPECT_EQ(form_->bubble()->text(), "No error found in log");
}

TEST_F(LogViewer, CopiesAreConfirmedAndEnglishIsTheStart) {
  auto root = fresh_root();
  add(root, K::LK_ERROR, "ffprobe failed");
  open(root);
  EXPECT_TRUE(form_->english_check()->isChecked());
  // The check box and the tree's flag are opposites: English ticked means not translated.
  EXPECT_FALSE(form_->tree()->Gettranslated());
  form_->english_check()->setChecked(false);
  EXPECT_TRUE(form_->tree()->Gettranslated());

  // Emptied first, so the text found below must come from this copy.
  QApplication::clipboard()->clear();
  // Selects the error, so that the copy has an event to take.
  form_->highlight_button()->click();
  form_->tree()->copy_button_click();
  settle();
  // Searches within the text, since a copied event may carry more than its message.
  EXPECT_NE(QApplication::clipboard()->text().toStdString().find("ffprobe failed"), std::string::npos);
  EXPECT_EQ(form_->bubble()->text(), "Data copied to the clipboard");
  EXPECT_TRUE(form_->bubble()->isVisible());
}

// Goes from drops that must be ignored to a real log, then to files that are no log, and at the
// end shows the window again.
TEST_F(LogViewer, ADroppedFileIsShownInALogOfItsOwn) {
  TempDir dir;
  auto root = fresh_root();
  add(root, K::LK_INFO, "the program's own");
  // A log of another run, saved as the report button saves one.
  auto other = fresh_root();
  add(other, K::LK_ERROR, "from another run");
  ASSERT_TRUE(other->SaveToFile(dir / "other.binlog", true).ok());
  dir.write("notes.txt", "just some text\nwithout any log header\n");
  std::string junk(4096, '\0');
  // The multiplier is odd, so each run of 256 bytes holds every byte value once, starting 0, 239,
  // 222. The pattern is the same on each run of the test, which makes a failure repeatable.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) & 0xff);
  dir.write("junk.bin", junk);
  ASSERT_TRUE(std::filesystem::create_directory(dir / "folder"));

  open(root);
  // Counted once the form is open, to show at the end that no drop added to the program's own log.
  const size_t own_count = root->Getchild_list().size();

  // Ignored: two files, a folder, a missing file.
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{dir / "other.binlog", dir / "notes.txt"}, {dir / "folder"}, {dir / "missing.log"}}) {
    drop(paths);
    EXPECT_EQ(form_->loaded_log(), nullptr);
    EXPECT_EQ(form_->tree()->Getdisplay_root(), root);
  }
  // Repeated because offered_ still tells of the missing file, the last drop of the loop; this
  // time the refusal of two files is what is checked.
  drop({dir / "other.binlog", dir / "notes.txt"});
  EXPECT_FALSE(offered_);

  drop({dir / "other.binlog"});
  EXPECT_TRUE(offered_);
  const ILogRootPtr loaded = form_->loaded_log();
  ASSERT_NE(loaded, nullptr);
  // A separate root: loading into the program's log would mix another run's events with its own.
  EXPECT_NE(loaded, root);
  EXPECT_EQ(form_->tree()->Getdisplay_root(), loaded);
  ILogEventPtr error;
  // Starting from a null event, the search begins at the top of the log.
  ASSERT_TRUE(loaded->select_next(error, Tlog_kinds{K::LK_ERROR}));
  EXPECT_EQ(error->Gettext(), "from another run");

  // Files that are no log: whatever the text reader finds, in the same root.
  for (const char* name : {"notes.txt", "junk.bin"}) {
    SCOPED_TRACE(name);
    drop({dir / name});
    // The same root is used again for each further file, so its old contents have to go before the
    // new ones come in.
    EXPECT_EQ(form_->loaded_log(), loaded);
    EXPECT_EQ(form_->tree()->Getdisplay_root(), loaded);
    ILogEventPtr none;
    EXPECT_FALSE(loaded->select_next(none, Tlog_kinds{K::LK_ERROR}));  // the earlier file is gone
  }
  EXPECT_EQ(root->Getchild_list().size(), own_count);

  // Shown again, the window starts on the program's log.
  form_->hide();
  form_->show();
  // Hiding and showing brings back the program's log but does not discard the loaded one.
  EXPECT_EQ(form_->tree()->Getdisplay_root(), root);
  EXPECT_EQ(form_->loaded_log(), loaded);
}

// Follows one run from the first click to "Hide". A run blocks further ones until it is hidden,
// even after it has failed.
TEST_F(LogViewer, OneReportRunAtATimeAndHideAllowsTheNext) {
  auto root = fresh_root();
  add(root, K::LK_INFO, "started");
  open(root);
  EXPECT_TRUE(form_->bottom_layout()->isHidden());
  form_->report_button()->click();
  // The second click comes while the first run is open and must make no second starter.
  form_->report_button()->click();
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_EQ(made_[0].product, 79);
  EXPECT_EQ(starter_->starts, 1);
  EXPECT_EQ(starter_->min_version, "3");
  ASSERT_NE(starter_->client, nullptr);

  // A reported state and what the panel shows for it: the label, the button's text, whether it can
  // be clicked, and whether the progress timer runs.
  struct Step {
    EStarterState state;
    const char* label;
    const char* button;
    bool enabled;
    bool timer;
  };
  const Step steps[] = {
      {starter_state_finding_local, "Searching for ZUV Report tool locally", "Please wait...", false, false},
      {starter_state_querying_update, "Searching for ZUV Report tool online", "Please wait...", false, false},
      {starter_state_downloading_update, "Downloading ZUV Report tool", "CANCEL DOWNLOAD", true, true},
      {starter_state_running_binary, "Running ZUV Report tool", "Running...", false, false},
      {starter_state_failure, "ZUV Report tool can't start. See log for details", "Hide", true, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    // Reported from the starter's own thread.
    std::thread([&] { starter_->report(s.state); }).join();
    settle();
    EXPECT_FALSE(form_->bottom_layout()->isHidden());
    // This label changes twice: first to the plain text, then on a timer tick to the text with the
    // percentage, so it is waited for and not compared at once.
    if (s.state == starter_state_downloading_update) {
      // The timer shows the download's progress.
      run_until([&] { return form_->progress_label()->text().toStdString() != s.label; }, 1000);
      EXPECT_EQ(form_->progress_label()->text().toStdString(), "Downloading ZUV Report tool: 25%");
      // Cancelling sets a request and no more. The checks after this branch still expect the same
      // button text and a running timer, until the starter reports another state.
      form_->cancel_button()->click();
      EXPECT_TRUE(form_->cancel_requested());
      EXPECT_NE(form_->report_starter(), nullptr);  // the run goes on
    } else {
      EXPECT_EQ(form_->progress_label()->text().toStdString(), s.label);
    }
    EXPECT_EQ(form_->cancel_button()->text().toStdString(), s.button);
    EXPECT_EQ(form_->cancel_button()->isEnabled(), s.enabled);
    EXPECT_EQ(form_->download_timer()->isActive(), s.timer);
  }
  // After the failure the bar stands full, not at the 25 of the download.
  EXPECT_EQ(form_->progress_bar()->value(), form_->progress_bar()->maximum());

  form_->cancel_button()->click();  // "Hide"
  EXPECT_TRUE(form_->bottom_layout()->isHidden());
  // Letting go of the starter is what frees the report button for the next run.
  EXPECT_EQ(form_->report_starter(), nullptr);
  form_->report_button()->click();
  EXPECT_EQ(made_.size(), 2u);
}

// Runs the form with its own starter against a script in the tool's place, then reads back the
// arguments and the log file that the script was given.
TEST_F(LogViewer, TheReportToolGetsTheLogAsABinaryFile) {
  // Declared first and so released last, after the environment and the home have been put back.
  zuv::testing::TReportToolLock lock;
  TempDir home, cwd;
  // Taken before the calls to setenv below, which change these three variables.
  zuv::testing::TEnvironmentScope env{"XDG_CACHE_HOME", "XDG_DATA_HOME", "HOME"};
  // The program's log folder ("~/...") in the test's home.
  struct THome {
    // Read before the snapshot is changed below. What it keeps is the home of the fixture's home_,
    // which this test replaces for its own length.
    std::string saved = zuv::environment_snapshot().home;
    ~THome() { zuv::set_snapshot_home(saved); }
  } kept_home;
  ::setenv("HOME", home.path().c_str(), 1);
  zuv::set_snapshot_home(home.path());
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  // The last folder matches the "3" that the form asks for as least version, so the script can be
  // found locally without a download.
  std::filesystem::create_directories(home / "cache/ZUV/3");
  // The script writes its arguments to the first of the three paths, which the test reads once the
  // tool has closed.
  const std::string tool = home.write(
      "cache/ZUV/3/ZuvReport", zuv::testing::fake_report_tool_script(home / "args", home / "runs", home / "hold"));
  ::chmod(tool.c_str(), 0755);
  const std::filesystem::path before = std::filesystem::current_path();
  // An empty folder to start from, so a log saved in the current folder by mistake would show up
  // there.
  std::filesystem::current_path(cwd.path());

  auto root = fresh_root();
  add(root, K::LK_ERROR, "what the user reports");
  // No make_starter here, so the form makes its own starter.
  TLogViewerOptions options;
  options.log = root;
  form_ = new TLogViewerForm(options);
  form_->show();
  form_->report_button()->click();
  // Waits for either ending, so a tool that cannot start ends the wait at once and not after 60
  // seconds.
  const bool ended = run_until(
      [&] {
        const std::string text = form_->progress_label()->text().toStdString();
        return text == "ZUV Report tool has been closed." || text == "ZUV Report tool can't start. See log for details";
      },
      60000);
  // Put back before the assertion, which would leave the test and keep later ones in a folder that
  // is deleted.
  std::filesystem::current_path(before);
  ASSERT_TRUE(ended);
  EXPECT_EQ(form_->progress_label()->text().toStdString(), "ZUV Report tool has been closed.");
  EXPECT_EQ(form_->cancel_button()->text().toStdString(), "Hide");

  std::vector<std::string> args;
  std::istringstream in(zuv::testing::file_bytes(home / "args"));
  // One argument per line, so an argument must not hold a line break.
  for (std::string line; std::getline(in, line);) args.push_back(line);
  // Guards args[0] and args[1], the option and the path that follows it.
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "--binary_log");
  // Without a log file of the run: the program's name and the time, in the
  // folder of the program's logs; nothing in the folder it was started from.
  const std::filesystem::path saved_at = args[1];
  EXPECT_EQ(saved_at.extension(), ".binlog");
  EXPECT_EQ(saved_at.parent_path(), home / ".ZUV/pellora/1/log");
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  const std::string saved = zuv::testing::file_bytes(saved_at);
  // The signature is 16 characters long. It shows that the binary form was written, whatever the
  // file's extension says.
  EXPECT_EQ(saved.substr(0, 16), "ZUV BINLOG FMT01");
  // Read into a new root, so the event found below can come from nowhere but the file.
  auto reread = fresh_root();
  ASSERT_TRUE(reread->LoadFromFile(saved_at));
  ILogEventPtr error;
  ASSERT_TRUE(reread->select_next(error, Tlog_kinds{K::LK_ERROR}));
  EXPECT_EQ(error->Gettext(), "what the user reports");
  // No event refers to a file: no list of them.
  EXPECT_EQ(std::find(args.begin(), args.end(), "--external_files"), args.end());
}

}  // namespace
}  // namespace pellora
