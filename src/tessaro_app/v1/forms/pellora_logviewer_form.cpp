/*
 * Shows the program's log, or a log file dropped on it, in a tree, jumps from error to error, and
 * hands the log to a report tool. ButtonReportClick saves the log and launches the tool through a
 * starter, which reports its states from its own threads; TStarterClient passes them on, and a
 * queued call brings them to show_state on the window's thread. During the download a timer polls
 * the starter for progress. FZuvRep marks a report under way: no second one starts until
 * BtCancelClick has released a starter that is done or has failed.
 */
#include "tessaro_app/v1/forms/pellora_logviewer_form.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/text/core_interfaces.h"
#include "core/log/log_objects.h"
#include "core/log/log_text_file.h"
#include "core/log/qt/log_gui_qt.h"
#include "core/files/path_utils.h"
#include "tessaro_app/v1/forms/pellora_bubble.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/forms/pellora_hints.h"

namespace pellora {

using zuv::EStarterState;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kWidth = 664;
constexpr int kHeight = 400;
constexpr int32_t kReportProductId = 79;
constexpr int kBubbleDx = -30;
constexpr int kBubbleDy = -80;

}  // namespace

// The starter's client: hands each state to the window's thread. The
// starter calls from its own threads, so the window leaves under the lock.
class TLogViewerForm::TStarterClient : public zuv::IZuvReportNotificationClient {
public:
  explicit TStarterClient(TLogViewerForm* form) : Fform(form) {}
  // Once this returns, no callback can reach the form: one already running holds the mutex and is
  // waited for, a later one finds nullptr.
  void cut_link() {
    std::lock_guard lock(Fmutex);
    Fform = nullptr;
  }
  // Runs on a starter's thread. The lock is held through the call, so the form's destructor waits
  // in cut_link meanwhile; the wait is short, since the form only queues the state.
  void OnZuvReportStarterStateChange(const std::shared_ptr<zuv::IZuvReportStarter>&, EStarterState state) override {
    std::lock_guard lock(Fmutex);
    if (Fform != nullptr) Fform->OnZuvReportStarterStateChange(state);
  }
  // Progress is not taken from these calls: ZuvRepDownloadTimerTimer polls the starter for it.
  void display_progress_start(const std::shared_ptr<zuv::IprogressState>&) override {}
  void display_progress_end(const std::shared_ptr<zuv::IprogressState>&) override {}

private:
  std::mutex Fmutex;
  TLogViewerForm* Fform;
};

TLogViewerForm::TLogViewerForm(TLogViewerOptions options) : Foptions(std::move(options)) {
  setObjectName("TLogViewerForm");
  setWindowTitle(q(zuv::translate("Log Viewer")));
  if (!Foptions.make_starter)
    Foptions.make_starter = [](int32_t product_id, const std::vector<std::string>& args) {
      return zuv::new_report_starter(product_id, args);
    };
  // Shared, because the starter is handed it too and may outlive the window; cut_link leaves such
  // a client without effect.
  Fclient = std::make_shared<TStarterClient>(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  Panel2->setAttribute(Qt::WA_StyledBackground);
  Panel2->setProperty("styleLookup", "InnerFramestyle");
  outer->addWidget(Panel2);
  auto* layout = new QVBoxLayout(Panel2);
  layout->setContentsMargins(8, 8, 8, 8);

  auto* top = new QHBoxLayout();
  ButtonReport = new QPushButton(q(zuv::translate("Report")), Panel2);
  ButtonReport->setObjectName("ButtonReport");
  ButtonReport->setProperty("styleLookup", "ButtonStyleActionNoZUV");
  set_hint(ButtonReport, zuv::translate("Send a problem report to ZUV with this log"));
  ButtonReport->setAutoDefault(false);
  CkDisplayInEnglish = new QCheckBox(q(zuv::translate("Display in English")), Panel2);
  CkDisplayInEnglish->setObjectName("CkDisplayInEnglish");
  // Set before toggled is connected, so the view gets no call from it; Settranslated(false) below
  // puts the view in the matching state.
  CkDisplayInEnglish->setChecked(true);
  ButtonHighlightError = new QPushButton(q(zuv::translate("Highlight error")), Panel2);
  ButtonHighlightError->setObjectName("ButtonHighlightError");
  ButtonHighlightError->setProperty("styleLookup", "ButtonStyleActionNoZUV");
  ButtonHighlightError->setAutoDefault(false);
  CloseButton = new QPushButton(q(zuv::translate("CLOSE")), Panel2);
  CloseButton->setObjectName("CloseButton");
  CloseButton->setProperty("styleLookup", "ButtonStyleAction1ZUV");
  CloseButton->setAutoDefault(false);
  top->addWidget(ButtonReport);
  top->addWidget(CkDisplayInEnglish);
  top->addWidget(ButtonHighlightError);
  top->addStretch(1);
  top->addWidget(CloseButton);
  layout->addLayout(top);

  ZUVLogTreeview = new zuv::TZUVLogTreeview(Panel2);
  ZUVLogTreeview->setObjectName("ZUVLogTreeview");
  ZUVLogTreeview->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ZUVLogTreeview->Setevents_display_limit(1000);
  ZUVLogTreeview->Settranslated(false);
  ZUVLogTreeview->setAcceptDrops(true);
  ZUVLogTreeview->viewport()->setAcceptDrops(true);
  // A scroll area gets its drag and drop events on the viewport, so the filter sits there and not
  // on the view.
  ZUVLogTreeview->viewport()->installEventFilter(this);
  ZUVLogTreeview->OnCopyButtonClick = [this](QObject* sender) {
    auto* control = qobject_cast<QWidget*>(sender);
    PopupBubble->show_at(control ? control : ZUVLogTreeview, zuv::translate("Data copied to the clipboard"), kBubbleDx,
                         kBubbleDy);
  };
  layout->addWidget(ZUVLogTreeview, 1);

  LayoutBottom = new QWidget(Panel2);
  LayoutBottom->setObjectName("LayoutBottom");
  auto* bottom = new QHBoxLayout(LayoutBottom);
  bottom->setContentsMargins(0, 0, 0, 0);
  DlProgress = new QProgressBar(LayoutBottom);
  DlProgress->setObjectName("DlProgress");
  DlProgress->setProperty("styleLookup", "ProgressBarSplashStyleZVU");
  DlProgress->setTextVisible(false);
  DlProgress->setRange(0, 100);
  DlProgress->setValue(0);
  LbProgress = new QLabel(DlProgress);
  LbProgress->setObjectName("LbProgress");
  LbProgress->setAlignment(Qt::AlignCenter);
  auto* over = new QHBoxLayout(DlProgress);
  over->setContentsMargins(0, 0, 0, 0);
  over->addWidget(LbProgress);
  DlProgress->setMinimumHeight(24);
  BtCancel = new QPushButton(LayoutBottom);
  BtCancel->setObjectName("BtCancel");
  BtCancel->setProperty("styleLookup", "ButtonStyleActionNoZUV");
  BtCancel->setAutoDefault(false);
  bottom->addWidget(DlProgress, 1);
  bottom->addWidget(BtCancel);
  // Hidden until show_state gets starter_state_finding_local, the one state that shows it.
  LayoutBottom->hide();
  layout->addWidget(LayoutBottom);

  ZuvRepDownloadTimer = new QTimer(this);
  ZuvRepDownloadTimer->setObjectName("ZuvRepDownloadTimer");
  ZuvRepDownloadTimer->setInterval(100);
  connect(ZuvRepDownloadTimer, &QTimer::timeout, this, [this] { ZuvRepDownloadTimerTimer(); });

  PopupBubble = new TSpeechBubble(this);

  connect(ButtonReport, &QPushButton::clicked, this, [this] { ButtonReportClick(); });
  connect(ButtonHighlightError, &QPushButton::clicked, this, [this] { ButtonHighlightErrorClick(); });
  connect(BtCancel, &QPushButton::clicked, this, [this] { BtCancelClick(); });
  connect(CloseButton, &QPushButton::clicked, this, [this] { done(1); });
  connect(CkDisplayInEnglish, &QCheckBox::toggled, this,
          [this](bool english) { ZUVLogTreeview->Settranslated(!english); });
  // Escape would otherwise reject the dialog with result 0; here it gives 1, as CLOSE does.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] { done(1); });

  resize(kWidth, kHeight);
}

// The link is cut first: a state that arrives while the starter is being told to drop its client
// must not reach a half-destroyed window.
TLogViewerForm::~TLogViewerForm() {
  Fclient->cut_link();
  if (FZuvRep) FZuvRep->register_notification_client(nullptr);
}

zuv::ILogRootPtr TLogViewerForm::shown_log() const { return Foptions.log ? Foptions.log : zuv::log_root(); }

void TLogViewerForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Each showing starts on the program's log; a dropped file stays loaded.
  ZUVLogTreeview->Setdisplay_root(shown_log());
  // Centres the window over a visible main form, else leaves it where it is. With the form's
  // centre at (500, 400) and this window 664 by 400, whose rect centre is (331, 199), the corner
  // goes to (169, 201).
  if (TSplashForm* splash = TSplashForm::instance()) {
    if (QWidget* main = splash->main_form(); main != nullptr && main->isVisible())
      move(main->geometry().center() - rect().center());
  }
}

std::string TLogViewerForm::single_file(const QList<QUrl>& urls) {
  if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
  return urls.front().toLocalFile().toStdString();
}

// Takes over dragging on the viewport; returning true keeps the tree's own drag handling from
// changing the answer. Events of other kinds go on to QDialog.
bool TLogViewerForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched != ZUVLogTreeview->viewport()) return QDialog::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so the cast holds for both types. Only the
      // URL is checked here; whether the file exists is tested at the drop.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      const QMimeData* data = drag->mimeData();
      if (data != nullptr && !single_file(data->urls()).empty()) {
        drag->setDropAction(Qt::LinkAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QMimeData* data = drop->mimeData();
      const std::string path = data != nullptr ? single_file(data->urls()) : std::string();
      if (!path.empty() && zuv::TPath::FileExists(path)) {
        drop->setDropAction(Qt::LinkAction);
        drop->accept();
        LoadLogFile(path);
      } else {
        drop->ignore();
      }
      return true;
    }
    default:
      return QDialog::eventFilter(watched, event);
  }
}

// One root is reused for all dropped files. The view is detached before the root is cleared and
// gets it back at the end, so it does not show rows of events being removed. A file that cannot be
// read leaves a warning in the program's log, and the view still changes to this root.
void TLogViewerForm::LoadLogFile(const std::string& path) {
  if (Floaded_log) {
    ZUVLogTreeview->Setdisplay_root(nullptr);
    Floaded_log->clear();
  } else {
    Floaded_log = zuv::new_log_root();
  }
  if (!Floaded_log->LoadFromFile(path))
    zuv::log_root_add_commit(zuv::Tlog_kind::LK_WARNING, "The file %s cannot be read as a log", path);
  ZUVLogTreeview->Setdisplay_root(Floaded_log);
}

// Moves on to the next error. select_next takes the selected event as its starting point and
// leaves the found one in the same variable; the found row is then selected, so the next press
// goes on from there.
void TLogViewerForm::ButtonHighlightErrorClick() {
  const zuv::ILogGroupPtr shown = ZUVLogTreeview->Getdisplay_root();
  zuv::ILogEventPtr event = ZUVLogTreeview->Getselected_event();
  const zuv::Tlog_kinds errors{zuv::Tlog_kind::LK_SHOWSTOPPER, zuv::Tlog_kind::LK_CRITICAL,
                               zuv::Tlog_kind::LK_EXCEPTION, zuv::Tlog_kind::LK_ERROR};
  if (shown && shown->select_next(event, errors) && event) {
    // Rows below a group are made when it opens: its groups open first.
    std::vector<zuv::ILogGroupPtr> chain;
    // Collected from the inside out without the shown root, then walked in reverse: for root > A >
    // B > event the chain is B, A, and A opens first.
    for (zuv::ILogGroupPtr group = event->Getparent(); group && group != shown; group = group->Getparent())
      chain.push_back(group);
    zuv::TLogTreeModel* model = ZUVLogTreeview->log_model();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const QModelIndex index = model->index_of(std::dynamic_pointer_cast<zuv::ILogEvent>(*it));
      if (!index.isValid()) break;
      // The rows are made before the loop goes on, so that index_of can find the next group of the
      // chain, and at the end the event itself.
      if (model->canFetchMore(index)) model->fetchMore(index);
      ZUVLogTreeview->expand(index);
    }
    const QModelIndex row = model->index_of(event);
    if (row.isValid()) {
      ZUVLogTreeview->selectionModel()->setCurrentIndex(
          row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      ZUVLogTreeview->scrollTo(row);
      return;
    }
  }
  PopupBubble->show_at(ButtonHighlightError, zuv::translate("No error found in log"), kBubbleDx, kBubbleDy);
}

void TLogViewerForm::ButtonReportClick() {
  // One report at a time: the starter stays set after the tool has closed, until the user presses
  // Hide.
  if (FZuvRep) return;
  const zuv::ILogRootPtr log = shown_log();
  std::vector<std::string> args;
  std::string binary_log;
  std::vector<std::string> files;
  if (zuv::log_used_filelist(files) && !files.empty())
    binary_log = zuv::TPath::ChangeExtension(files.front(), ".binlog");
  else
    // Without a log file of the run, in the folder of the program's logs, not
    // in the folder the program was started from.
    binary_log = zuv::TPath::ChangeExtension(zuv::log_run_file_path(), ".binlog");
  zuv::TPath::ForceFilePath(binary_log);
  if (log) {
    // Without the log file the report goes without it; the reason is kept
    // in the log the report is about.
    const zuv::TResult saved = log->SaveToFile(binary_log, true);
    if (saved.ok()) {
      args.push_back("--binary_log");
      args.push_back(binary_log);
    } else {
      zuv::log_root_add_commit(zuv::Tlog_kind::LK_WARNING, "The log cannot be saved for the report: %s",
                               saved.reason());
    }
  }
  // Built whether or not the log was saved; the list is named to the tool only when the count
  // returned is above 0.
  const std::string external = zuv::TPath::ChangeExtension(binary_log, ".ext_fileset.json");
  if (log && log->build_external_filelist(external) > 0) {
    args.push_back("--external_files");
    args.push_back(external);
  }
  Fcancel_zuvrep = false;
  FZuvRep = Foptions.make_starter(kReportProductId, args);
  if (!FZuvRep) return;
  // The client goes in before start(), or the first states could be missed and the progress row
  // would not appear.
  FZuvRep->register_notification_client(Fclient);
  FZuvRep->set_min_version("3");
  FZuvRep->start();
}

// Called on a starter's thread with the client's mutex held. The call is always queued, so
// show_state runs later on the window's thread and outside that lock; the QPointer covers a window
// destroyed in between.
void TLogViewerForm::OnZuvReportStarterStateChange(EStarterState state) {
  QPointer<TLogViewerForm> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, state] {
        if (self) self->show_state(state);
      },
      Qt::QueuedConnection);
}

// Maps each state to the label, the button and the poll timer. Only starter_state_finding_local
// shows the row; later states change what it holds. The timer runs from the download state until
// the tool runs, closes or fails.
void TLogViewerForm::show_state(EStarterState state) {
  auto button = [this](const char* text, bool enabled) {
    BtCancel->setText(q(zuv::translate(text)));
    BtCancel->setEnabled(enabled);
  };
  switch (state) {
    case zuv::starter_state_ready:
      return;
    case zuv::starter_state_finding_local:
      LayoutBottom->show();
      LbProgress->setText(q(zuv::translate("Searching for ZUV Report tool locally")));
      button("Please wait...", false);
      Fcancel_zuvrep = false;
      break;
    case zuv::starter_state_querying_update:
      LbProgress->setText(q(zuv::translate("Searching for ZUV Report tool online")));
      Fcancel_zuvrep = false;
      break;
    case zuv::starter_state_downloading_update:
      LbProgress->setText(q(zuv::translate("Downloading ZUV Report tool")));
      button("CANCEL DOWNLOAD", true);
      ZuvRepDownloadTimer->start();
      break;
    case zuv::starter_state_running_binary:
      LbProgress->setText(q(zuv::translate("Running ZUV Report tool")));
      button("Running...", false);
      ZuvRepDownloadTimer->stop();
      // Filled outright, since a tool found locally may get here without a download and so without
      // any progress.
      DlProgress->setValue(DlProgress->maximum());
      break;
    case zuv::starter_state_run_done:
      LbProgress->setText(q(zuv::translate("ZUV Report tool has been closed.")));
      button("Hide", true);
      ZuvRepDownloadTimer->stop();
      break;
    case zuv::starter_state_failure:
      LbProgress->setText(q(zuv::translate("ZUV Report tool can't start. See log for details")));
      button("Hide", true);
      ZuvRepDownloadTimer->stop();
      break;
  }
}

// Copies the starter's progress to the bar at each tick. For position 30 of 120 the range is 0 to
// 120, the value 30, and the label says 25%.
void TLogViewerForm::ZuvRepDownloadTimerTimer() {
  if (!FZuvRep) {
    ZuvRepDownloadTimer->stop();
    return;
  }
  float position = 0, maximum = 0;
  bool failed = false;
  const zuv::EProgressState progress = FZuvRep->progress(position, maximum, failed);
  const int top = static_cast<int>(std::lround(std::max(0.0f, maximum)));
  // At least 1, because QProgressBar shows a busy bar for the range 0 to 0. A maximum of 0 or less
  // gives the range 0 to 1 with value 0.
  DlProgress->setRange(0, std::max(top, 1));
  DlProgress->setValue(static_cast<int>(std::lround(std::clamp(position, 0.0f, std::max(maximum, 0.0f)))));
  const char* text = nullptr;
  switch (progress) {
    case zuv::ps_not_started:
      return;
    case zuv::ps_progressing_undefined:
      text = "Downloading ZUV Report tool ...";
      break;
    case zuv::ps_progressing:
      LbProgress->setText(q(zuv::translate_fmt("Downloading ZUV Report tool: %.0f%%",
                                               maximum > 0 ? position * 100.0 / maximum : 0.0)));
      return;
    case zuv::ps_paused:
      text = "Downloading ZUV Report tool, in pause ...";
      break;
    case zuv::ps_stalled:
      text = "Downloading ZUV Report tool, stalled ...";
      break;
    case zuv::ps_finished_success:
      text = "ZUV Report tool downloaded";
      break;
    case zuv::ps_finished_failure:
      text = "ZUV Report tool download failed";
      break;
    case zuv::ps_finished_cancelled:
      text = "ZUV Report tool download cancelled";
      break;
  }
  if (text != nullptr) LbProgress->setText(q(zuv::translate(text)));
}

// Only a starter that is done or has failed is released here, which hides the row and lets Report
// start anew.
void TLogViewerForm::BtCancelClick() {
  if (!FZuvRep) {
    LayoutBottom->hide();
    return;
  }
  const EStarterState state = FZuvRep->state();
  if (state == zuv::starter_state_run_done || state == zuv::starter_state_failure) {
    FZuvRep->register_notification_client(nullptr);
    FZuvRep.reset();
    LayoutBottom->hide();
    return;
  }
  Fcancel_zuvrep = true;
}

}  // namespace pellora
