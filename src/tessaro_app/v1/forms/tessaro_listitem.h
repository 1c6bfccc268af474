// One row of the main window's conversion list: a widget bound to one
// conversion task for the row's whole life. It shows the task's state
// (detail text, buttons with their looks and hints, icons, the progress bar
// behind the row, the thumbnail) and turns clicks into task operations:
// start, stop, retry, play, delete, information. While the task converts a
// 500 ms timer polls its progress and newest preview picture; the task never
// calls the row. The settings panel (profile, preset, size, quality), the
// final name box and the media description line are the row's editors
// (tessaro_listitem_editors.cpp).
//
// The row's parts are child widgets named by their part names ("ButtonGo",
// "LabelDetail", "ProgressBarDL", "SvgNoVideoTrack", ...); their looks are
// style names in the `styleLookup` property (pellora_themes.h). The task
// holds the row weakly as its GUI adapter (ITaskGuiAdapter, and
// ITaskGuiAttention for the target-exists dialog) through a small shared
// object the row owns; the list widget owns the row.
//
// Deleting the task and opening the information window go through the
// conversion session the row is given (held weakly); the row keeps its task.
//
// Everything here runs on the GUI thread, except the adapter's
// remove_from_gui, which a worker thread may call (it is posted on).
//
//   TTessaroItem* row = row_of_task(task.get());
//   if (!row) row = add_task_row(list, task, session);
//   refresh_task_row(row, status);     // the status of the task's notice
#pragma once

#include <QListWidget>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/settings/appsettings_core.h"
#include "core/text/core_interfaces.h"
#include "tessaro_app/v1/ffmpeg_executable_progress.h"
#include "core/platform/result.h"
#include "tessaro_app/v1/tessaro_task_view.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QSpinBox;
class QTimer;
class QToolButton;

namespace zuv {
class IOptionChoice;
}

namespace pellora {

class IConversionSession;
class TTessaroItemAdapter;

class TTessaroItem : public QWidget {
public:
  // Opens a file with the desktop's opener (an argument list, no shell);
  // false when nothing could open it. The row calls it off the GUI thread;
  // tests put a recorder in its place.
  using TOpener = std::function<bool(const std::string& path)>;

  // A row for `task` in `list` (add_task_row puts it there); `session`
  // deletes the task and shows its information (none: those do nothing).
  TTessaroItem(QListWidget* list, Pconversion_task task, std::weak_ptr<IConversionSession> session = {});
  ~TTessaroItem() override;

  // The task's handle (what the session takes) and its view (what the row
  // reads).
  Pconversion_task task() const;
  Ptask_view view() const;
  // The row's item in its list; nullptr once removed.
  QListWidgetItem* list_item() const { return own_item(); }
  // The object the task holds as its GUI adapter.
  std::shared_ptr<zuv::ITaskGuiAdapter> adapter() const;

  // Shows the task's status as a notice tells it: by the row's look of its
  // state (label, parts shown, buttons and hints), with the reason its
  // failure gave. A status older than the one shown (a lower serial) changes
  // nothing.
  void DoTaskStateChanged(const TTaskStatus& status);
  // Shows the task's current status (asked of the task).
  void DoTaskStateChanged();
  // Copies the task's picture into the thumbnail.
  void DoRefreshThumbnail();
  // Progress while converting, else the reason a queued start waits.
  void DoRefreshWaitDescription();
  void DoConversionProgress(const Tffmpeg_conversion_progress& progress);
  // Scrolls the list so that the row is at its top; false while removing.
  bool ScrollIntoView();
  // Detaches the row from its task and deletes its list item (the row is
  // freed a moment later). A second call answers true and does nothing.
  bool RemoveFromGUI();
  bool is_removing() const;
  // The pending indicator, while a dialog asks about the task.
  void show_pending(bool visible);

  // A translation was applied: every text the row composes, in the new
  // language (hints, editor entries, the state's line).
  void handle_translation_changed();

  // Editors: the task's settings into the four editors (no change handler
  // fires), and the one-line description of what will be produced.
  void fill_settings_editors();
  void refresh_media_description();
  // Folds or unfolds the settings panel (animated).
  void toggle_settings_panel();

  // The opener every row uses; nullptr puts zuv::system_open back.
  static void set_opener(TOpener opener);

  // The row's menu (a right click) for the task's current state: "Finalise
  // again" while a finalisation that failed or was given up keeps the
  // converted file under its working name. Null when it has no entry.
  std::unique_ptr<QMenu> context_menu();

protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  friend class TTessaroItemAdapter;
  QListWidgetItem* own_item() const;
  void build_parts();
  void prepare_editors();
  // Opens `path` with the desktop's program; when none can, `otherwise` runs
  // (on the GUI thread), or the row says so.
  void open_file(const std::string& path, std::function<void()> otherwise = {});
  // The settings of the row's session; the program's without one.
  std::shared_ptr<zuv::IAppSettings> settings_store() const;
  void go_click();
  void remove_click();
  void info_click();
  void profile_changed();
  void preset_changed();
  void size_changed();
  void quality_changed();
  void final_name_edited();
  // The settings panel and the final name box can be used in this state.
  static bool editable_state(ETaskState state);
  // The detail line; `whole`, when given, is the whole of what it tells (a
  // failure's reason with every line): the tooltip of the line and the row.
  void set_label(const std::string& text, const std::string& whole = {});
  // A failure's line: what failed, then the reason its step gave, on one
  // line; the tooltips hold the whole reason.
  void set_failure(const TTaskFailure& failure, const std::string& what);
  // The source's name in the name box's place while that is hidden.
  void show_source_name(const Ptask_view& task);
  // A command to the session about the row's task, by its id; a failure
  // without a session or a task.
  using TCommand = std::function<zuv::TResult(IConversionSession& session, const std::string& id)>;
  zuv::TResult command(const TCommand& call);
  // The texts that do not follow the task's state: the name box's prompt
  // and the hints of the parts that keep theirs.
  void show_fixed_texts();
  // The profile and preset entries in the current language.
  void translate_editor_texts();
  void set_progress(double percent);

  mutable std::shared_mutex Fmrew;
  Pconversion_task Nmconvert;
  Ptask_view Fview;  // Nmconvert's view
  int32_t Fthumb_id = 0;
  uint64_t Fshown_serial = 0;  // of the status shown; GUI thread only
  bool Fremoving = false;
  bool Fuse_sane = true;
  bool Ffilling = false;
  QPointer<QListWidget> Flist;
  std::weak_ptr<IConversionSession> Fsession;
  std::shared_ptr<TTessaroItemAdapter> Fadapter;
  std::vector<std::shared_ptr<zuv::IOptionChoice>> Fprofile_choices;

  // Parts.
  QProgressBar* ProgressBarDL = nullptr;
  QWidget* ErrorLayer = nullptr;
  QProgressBar* AniIndicatorPending = nullptr;
  QLabel* ImageThumb = nullptr;
  QWidget* SvgWaitForThumb = nullptr;
  QWidget* SvgUnknownFormat = nullptr;
  QWidget* SvgNoVideoTrack = nullptr;
  QToolButton* ButtonInfo = nullptr;
  QLabel* LabelDetail = nullptr;
  QLineEdit* FinalNameEdit = nullptr;
  QWidget* LayoutSettings = nullptr;
  QWidget* LayoutSpeedSettings = nullptr;
  QComboBox* CbProfile = nullptr;
  QComboBox* CbPreset = nullptr;
  QDoubleSpinBox* SbQuality = nullptr;
  QSpinBox* SbSizeMB = nullptr;
  QToolButton* ButtonSettings = nullptr;
  QToolButton* ButtonRemove = nullptr;
  QToolButton* ButtonGo = nullptr;
  QTimer* TimerUpdate = nullptr;
  // The source's name where the name box is hidden.
  QLabel* LabelSource = nullptr;
};

// Adds the row of `task` at the end of `list` (64 high) and makes it the
// task's GUI adapter; `session` as for the row.
TTessaroItem* add_task_row(QListWidget* list, const Pconversion_task& task,
                           const std::shared_ptr<IConversionSession>& session = nullptr);
// The row of a task (the one its GUI adapter belongs to) unless that row is
// being removed; nullptr when it has none. On the GUI thread.
TTessaroItem* row_of_task(ITaskView* task);
// A task notice reached the GUI thread: the row shows the status it told
// and the task's picture.
void refresh_task_row(TTessaroItem* row, const TTaskStatus& status);
// The row shows the task's current status (asked of it) and its picture.
void refresh_task_row(TTessaroItem* row);

}  // namespace pellora
