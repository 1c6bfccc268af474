// The log viewer ("Log Viewer"): the program's log as a tree of groups and
// events, another log file dropped on it (loaded into a log root of its own;
// the program's log is never touched), the next error selected on request,
// copies confirmed by a bubble, event texts translated or as logged, and the
// report tool started with the current log attached, its progress shown in
// a strip at the bottom until "Hide".
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log_interfaces.h"
#include "core/zuv/zuvreport_starter.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QUrl;

namespace zuv {
class TZUVLogTreeview;
}

namespace pellora {

class TSpeechBubble;
class TLogViewerForm;

// Makes the report-tool starter of a run.
using TReportStarterFactory =
    std::function<std::shared_ptr<zuv::IZuvReportStarter>(int32_t product_id, const std::vector<std::string>& args)>;

struct TLogViewerOptions {
  // The log shown and reported (nullptr: the application's log root).
  zuv::ILogRootPtr log;
  // Empty: new_report_starter.
  TReportStarterFactory make_starter;
};

class TLogViewerForm : public QDialog {
public:
  explicit TLogViewerForm(TLogViewerOptions options = {});
  ~TLogViewerForm() override;

  static TLogViewerForm* create() { return new TLogViewerForm(); }

  // Shows the log stored in a file in the window's own log root.
  void LoadLogFile(const std::string& path);
  // A state of the report run, from any thread.
  void OnZuvReportStarterStateChange(zuv::EStarterState state);

  void ButtonReportClick();
  void ButtonHighlightErrorClick();
  void BtCancelClick();

  // What the window shows and holds.
  zuv::TZUVLogTreeview* tree() const { return ZUVLogTreeview; }
  QCheckBox* english_check() const { return CkDisplayInEnglish; }
  QPushButton* report_button() const { return ButtonReport; }
  QPushButton* highlight_button() const { return ButtonHighlightError; }
  QPushButton* close_button() const { return CloseButton; }
  QWidget* bottom_layout() const { return LayoutBottom; }
  QLabel* progress_label() const { return LbProgress; }
  QProgressBar* progress_bar() const { return DlProgress; }
  QPushButton* cancel_button() const { return BtCancel; }
  QTimer* download_timer() const { return ZuvRepDownloadTimer; }
  TSpeechBubble* bubble() const { return PopupBubble; }
  zuv::ILogRootPtr loaded_log() const { return Floaded_log; }
  std::shared_ptr<zuv::IZuvReportStarter> report_starter() const { return FZuvRep; }
  bool cancel_requested() const { return Fcancel_zuvrep; }

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  class TStarterClient;

  zuv::ILogRootPtr shown_log() const;
  void show_state(zuv::EStarterState state);
  void ZuvRepDownloadTimerTimer();
  // Exactly one local file, or nothing.
  static std::string single_file(const QList<QUrl>& urls);

  TLogViewerOptions Foptions;
  zuv::ILogRootPtr Floaded_log;
  std::shared_ptr<zuv::IZuvReportStarter> FZuvRep;
  std::shared_ptr<TStarterClient> Fclient;
  bool Fcancel_zuvrep = false;

  QWidget* Panel2 = nullptr;
  QPushButton* ButtonReport = nullptr;
  QPushButton* CloseButton = nullptr;
  QCheckBox* CkDisplayInEnglish = nullptr;
  QPushButton* ButtonHighlightError = nullptr;
  zuv::TZUVLogTreeview* ZUVLogTreeview = nullptr;
  TSpeechBubble* PopupBubble = nullptr;
  QWidget* LayoutBottom = nullptr;
  QProgressBar* DlProgress = nullptr;
  QLabel* LbProgress = nullptr;
  QPushButton* BtCancel = nullptr;
  QTimer* ZuvRepDownloadTimer = nullptr;
};

}  // namespace pellora
