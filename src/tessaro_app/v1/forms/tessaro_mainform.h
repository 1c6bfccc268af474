// The main window: the conversion list with one row per task, the engine's
// preparation text, the load gauges and their limit slider, and the side
// buttons and menus of the program. It owns the conversion session
// (conversion_session.h), which owns the repository and the load sampler,
// and is the session's client: notices arrive on the engine's threads, and
// the window posts everything that touches a widget to the GUI thread.
//
// Paths come from the open dialog behind "ButtonAdd" or from files and
// folders dropped on the window (tessaro_mainform_sources.cpp); the session
// turns them into sources and tasks, and the paths of one addition that gave
// none come back in one notice ("paths_not_taken", a general dialog) that
// names each with its reason.
//
//   TMainFormOptions options;               // every member has a default
//   auto* main = new Ttessaro_mainform(options);
//   main->do_start();                       // the engine preparation begins
//
// Closing asks "conversion_still_running" while any task is queued or
// converting; after "yes" the session stops every conversion and the window
// closes on the session's idle notice (no task queued, converting or being
// finalised).
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/notifications/notif_interfaces.h"
#include "tessaro_app/v1/conversion_session.h"
#include "tessaro_app/v1/forms/splash_form.h"

class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;

namespace pellora {

class Ttessaro_mainform;
class TTaskList;
class TTaskRowEntry;
class TTessaroItem;

// What the open dialog is asked to show.
struct TOpenDialogSpec {
  std::string title;
  // "Text (pattern)" entries, in order.
  std::vector<std::string> filters;
  // 1-based index of the selected filter.
  int filter_index = 9;
  // The folder it opens at.
  std::string folder;
};

// Runs the open dialog: true with the chosen files and the filter index the
// dialog ended with, false when cancelled.
using TFileChooser =
    std::function<bool(QWidget* parent, const TOpenDialogSpec& spec, std::vector<std::string>& files, int& filter_index)>;

struct TMainFormOptions {
  // The repository of the window's session (default: new_conversion_repo()).
  std::function<std::shared_ptr<Iffmpeg_conversion_repo>()> make_repo;
  // The open dialog (default: a QFileDialog).
  TFileChooser choose_files;
  // The load samples (default: the system's).
  TConversionLoadSampler::TCpuSource cpu_load;
  TConversionLoadSampler::TMemorySource memory_load;
  // The settings window for the session; true when it was confirmed
  // (default: the splash window's TSettingsForm, run by its Execute).
  std::function<bool(const std::shared_ptr<IConversionSession>&)> open_settings;
  // Opens a web page (default: zuv::shell_open).
  std::function<void(const std::string&)> open_url;
  // Shows another window of the program by class name (default: the
  // splash window's window of that name).
  std::function<void(const std::string&)> show_form;
  // The conversion information window, registered as the session's editor.
  std::shared_ptr<Iffmpeg_conversion_editor> editor;
  int load_period_ms = 250;
  int close_poll_ms = 500;
  // The engine preparation starts when the window is first shown.
  bool start_when_shown = true;
};

// The window's own answers to the session and the notification service;
// they hold the window weakly and reach it only on the GUI thread.
class TMainFormClient final : public IConversionSessionClient, public zuv::INotificationCompletion {
public:
  explicit TMainFormClient(Ttessaro_mainform* form) : Fform(form) {}
  void OnFFmpegPrepareStateChanged(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                   const std::string& text) override;
  void OnConversionTaskStateChanged(const std::shared_ptr<Iffmpeg_conversion_task>& task,
                                    const TTaskStatus& status) override;
  void OnThumbnailBitmap(const std::shared_ptr<Iffmpeg_conversion_task>& task, ethumb_type kind) override;
  // Nothing: each row polls its task for progress while it converts.
  void OnConversionProgress(const std::shared_ptr<Iffmpeg_conversion_task>&,
                            const Tffmpeg_conversion_progress&) override {}
  void OnPathsNotTaken(const std::vector<TPathNotTaken>& paths) override;
  void OnSessionIdle() override;
  void OnTargetConflict(const TTargetConflictNotice& notice) override;
  void OnNotificationInstanceCompleted(const zuv::INotificationInstancePtr& instance) override;
  // Runs `work` on the GUI thread while the window exists.
  void post(std::function<void(Ttessaro_mainform*)> work);
  void cut_link();

private:
  std::mutex Fmutex;
  Ttessaro_mainform* Fform;
};

class Ttessaro_mainform : public QMainWindow, public ITranslationAwareForm {
public:
  explicit Ttessaro_mainform(TMainFormOptions options = {});
  ~Ttessaro_mainform() override;

  // Registers the editor, starts the engine preparation and binds the load
  // slider to its setting. Once.
  void do_start();
  // A translation was applied: the texts the window composes itself (the
  // rows, the preparation text, the load figures) in the new language, and
  // the bubble that names the translation of the user's translator id.
  void handle_translation_changed() override;
  void DoRepoPrepareFinished(bool ready);
  void pull_settings();

  // Adding sources: the session takes the paths.
  void ButtonAddClick();
  void DoHandleSourceFileList(const std::vector<std::string>& paths, bool folders_allowed);
  // The nine filters of the open dialog, in order.
  static std::vector<std::string> open_dialog_filters();

  // One tick of the load gauges.
  void sample_load();
  // Whether the close question would be asked now.
  bool conversions_unfinished();
  // Work on the client's threads (public for the client object).
  void handle_prepare_state(EFFmpegPrepareState state, const std::string& text);
  // A task's notice: of its new status (the row shows it), or with none of
  // its new picture. Answers the row it added, if it added one.
  TTaskRowEntry* handle_task_notice(const Pconversion_task& task, const std::optional<TTaskStatus>& status);
  // A task notice reached the GUI thread: it waits for the window's next
  // turn with the task's other notices (see Fnotices); of its statuses the
  // newest is shown.
  void queue_task_notice(const Pconversion_task& task, const std::optional<TTaskStatus>& status);
  // An addition left paths out: one notice lists each with its reason.
  void handle_paths_not_taken(const std::vector<TPathNotTaken>& paths);
  void handle_close_answer(const zuv::INotificationInstancePtr& instance);
  // Every conversion stopped after the close question: the window closes.
  void handle_session_idle();

  std::shared_ptr<IConversionSession> session() const { return Fsession; }
  std::shared_ptr<TMainFormClient> client() const { return Fclient; }
  TConversionLoadSampler* load_sampler() const { return &Fsession->load_sampler(); }
  bool ready() const { return FReady; }
  QListWidget* list() const;
  // The row of a task (its widget made when it had none), or nullptr.
  TTessaroItem* row_of(ITaskView* task) const;
  // Waits until the session's adding thread has taken the additions made so far.
  void wait_for_additions();
  // The popup menus, for their entries.
  QMenu* help_menu() const { return PopupHelp; }
  QMenu* community_menu() const { return PopupMenuCommunity; }

protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

private:
  void build_parts();
  // Takes a drag that enters or moves over the window when it brings paths
  // and sources can be added.
  void answer_drag(QDragMoveEvent* event);
  void build_menus();
  void update_page_entries();
  void open_page(const char* setting);
  void start_update_search(QWidget* anchor);
  void show_form(const std::string& name);
  // Runs the settings window; after a confirmation an engine that is not
  // ready is checked again. True when confirmed.
  bool open_settings_window();
  void close_when_idle();
  void show_prepare_text();
  void show_pressure_text();
  // One turn of the queued task notices.
  void handle_queued_notices();

  TMainFormOptions Foptions;
  std::shared_ptr<TMainFormClient> Fclient;
  std::shared_ptr<IConversionSession> Fsession;
  bool FReady = false;
  bool Fstarted = false;
  bool Fasking_close = false;
  bool Fclose_pending = false;
  // What the composed texts were made of: the engine's last preparation
  // step and the last load sample.
  bool Fprepare_shown = false;
  std::string Fprepare_text;
  bool Fpressure_shown = false;
  double Flast_cpu = 0;
  uint32_t Flast_memory = 0;
  QPoint Fdrag_offset;
  bool Fdragging = false;
  // The paths of the drag over the window, read when it entered.
  std::vector<std::string> Fdrag_paths;
  // Task notices waiting for the GUI thread, one entry per task in the order
  // of its first notice. A turn handles them for a few milliseconds and
  // leaves the rest to the next turn, after the timers and input that came
  // meanwhile: the rows of a large addition never hold the event loop.
  struct TQueuedNotice {
    Pconversion_task task;
    std::optional<TTaskStatus> status;  // the newest status told; none: a picture only
  };
  std::deque<const Iffmpeg_conversion_task*> Fnotice_order;
  std::unordered_map<const Iffmpeg_conversion_task*, TQueuedNotice> Fnotices;
  bool Fnotices_turn = false;  // a turn is posted
  // Rows added in a run of turns: the first shows at once; while more come,
  // the list is drawn, and scrolled to the newest row, at each tick of
  // FListSettle only. Each addition lays out and scrolls the list, and the
  // rows of a large drop would otherwise be drawn again at every turn.
  QTimer* FListSettle = nullptr;
  std::weak_ptr<TTaskRowEntry> Fnewest_row;  // added since the list was last drawn
  void rows_added(TTaskRowEntry* newest);
  void draw_rows_now();
  void list_settled();

  QWidget* FormLayout = nullptr;
  QWidget* PanelLeft = nullptr;
  QPushButton* ButtonUpdateSoftware = nullptr;
  QPushButton* ButtonUpdateTranslation = nullptr;
  QPushButton* ButtonTestEncoders = nullptr;
  QPushButton* ButtonCommunity = nullptr;
  QPushButton* ButtonSettings = nullptr;
  QPushButton* ButtonHelp = nullptr;
  QWidget* CenterPanel = nullptr;
  TTaskList* LbConvert = nullptr;
  QPushButton* ButtonAdd = nullptr;
  QPushButton* ButtonSweep = nullptr;
  QLabel* LBWaitLoading = nullptr;
  QProgressBar* CPUPressure = nullptr;
  QProgressBar* MemPressure = nullptr;
  QWidget* CpuMarker = nullptr;
  QSlider* TBPressure = nullptr;
  QLabel* LBPressure = nullptr;
  QTimer* CpuUsageTimer = nullptr;
  QMenu* PopupHelp = nullptr;
  QMenu* PopupMenuCommunity = nullptr;
};

}  // namespace pellora
