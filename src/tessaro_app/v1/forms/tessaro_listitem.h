// One row of the main window's conversion list, bound to one conversion task
// for the row's whole life. It shows the task's state (detail text, buttons
// with their looks and hints, icons, the progress bar behind the row, the
// thumbnail) and turns clicks into task operations: start, stop, retry, play,
// delete, information. While the task converts, and the row is in sight, a
// 500 ms timer polls its progress and newest preview picture; the task never
// calls the row. The settings panel (profile, preset, size, quality), the
// final name box and the media description line are the row's editors
// (tessaro_listitem_editors.cpp).
//
// A row is two things: its entry (TTaskRowEntry), which the list item owns
// and the task holds weakly as its GUI adapter (ITaskGuiAdapter, and
// ITaskGuiAttention for the target-exists dialog): the task, and what the row
// shows (its parts' looks, its line, its bar), kept up to date by every notice;
// and its widget (TTessaroItem), which draws the entry. A plain list gives
// every row its widget at once. The main window's list (TTaskList) makes the
// widgets of the rows in sight only, and drops those that leave it: a row's
// cost does not depend on how many rows there are, and thousands of rows
// cost about what their entries hold.
//
// The widget's parts are child widgets named by their part names
// ("ButtonGo", "LabelDetail", "ProgressBarDL", "SvgNoVideoTrack", ...); their
// looks are style names in the `styleLookup` property (pellora_themes.h).
//
// Deleting the task and opening the information window go through the
// conversion session the row is given (held weakly); the row keeps its task.
//
// Everything here runs on the GUI thread, except the adapter's
// remove_from_gui, which a worker thread may call (it is posted on).
//
//   TTaskRowEntry* entry = entry_of_task(task.get());
//   if (!entry) entry = add_task_entry(list, task, session);   // no widget yet
//   entry->show_status(status);          // the status of the task's notice
//   TTessaroItem* row = entry->make_row();                       // its widget, now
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
#include "tessaro_app/v1/tessaro_gui_attention.h"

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
class TTaskRowEntry;
class TTaskRowItem;
class TTessaroItem;

// What a row shows, whether or not it has its widget: every part's look, the
// detail line and the bar. Texts that follow the language are kept by their
// originals and translated when drawn.
struct TRowDisplay {
  bool pending = false;
  bool error_layer = false;
  bool wait_icon = false;
  bool unknown_icon = false;
  bool no_video_icon = false;
  bool thumb = true;
  bool go = true;
  bool remove = true;
  bool settings = true;
  bool name_box = true;
  const char* go_style = "ItemButtonStyleGo";
  const char* go_hint = "Start conversion";
  const char* remove_style = "ItemSmallButtonStyleClose";
  const char* remove_hint = nullptr;
  int progress = 0;  // hundredths of a percent
  std::string line;
  std::string line_whole;    // the tooltips' whole text (a failure's); empty: the line's
  std::string source_name;   // shown in the name box's place while that is hidden
  bool editable = true;      // the panel and the name box take changes
  ETaskState state = ts_new;  // of the status shown
};

// The entry of a row in its list: see above. Made by add_task_entry.
class TTaskRowEntry final : public zuv::ITaskGuiAdapter, public ITaskGuiAttention {
public:
  ~TTaskRowEntry() override;

  Pconversion_task task() const;
  Ptask_view view() const;
  std::weak_ptr<IConversionSession> session() const { return Fsession; }
  std::weak_ptr<TTaskRowEntry> weak() const { return Fself; }
  // The row's item in its list; nullptr once removed.
  QListWidgetItem* list_item() const;
  QListWidget* list() const { return Flist; }
  // The row's widget while it has one.
  TTessaroItem* row() const { return Frow; }
  // The row's widget, made now when it has none; nullptr once removed.
  TTessaroItem* make_row();
  // Drops the widget (the list keeps the entry); what it showed stays here.
  void drop_row();

  // Shows the task's status as a notice tells it (see TTessaroItem); a
  // status older than the one shown (a lower serial) changes nothing.
  void show_status(const TTaskStatus& status);
  // The task's current status (asked of it).
  void show_status();
  // The texts were composed in another language: they are composed again.
  void handle_translation_changed();
  const TRowDisplay& display() const { return Fdisplay; }

  // Scrolls the list so that the row is at its top; false while removing.
  bool scroll_into_view();
  // Detaches the row from its task and deletes its list item (the widget
  // is freed a moment later). A second call answers true and does nothing.
  bool remove();
  bool is_removing() const;

  // ITaskGuiAdapter, ITaskGuiAttention.
  void remove_from_gui() override;
  void show_pending(bool visible) override;
  void ScrollIntoView() override { scroll_into_view(); }

private:
  friend class TTessaroItem;
  friend class TTaskRowItem;
  friend TTaskRowEntry* add_task_entry(QListWidget* list, const Pconversion_task& task,
                                       const std::shared_ptr<IConversionSession>& session);
  TTaskRowEntry(QListWidget* list, Pconversion_task task, std::weak_ptr<IConversionSession> session);
  // The detail line; `whole`, when given, is the whole of what it tells (a
  // failure's reason with every line): the tooltip of the line and the row.
  void set_line(const std::string& text, const std::string& whole = {});
  // A failure's line: what failed, then the reason its step gave, on one
  // line; the tooltips hold the whole reason.
  void set_failure(const TTaskFailure& failure, const std::string& what);
  // `what`, then what the task told of it (a failure's reason, a note) on
  // one line; the tooltips hold the whole text. `what` alone without one.
  void set_told(const std::string& what, const std::string& told);
  // Why a queued start waits, on the line.
  void show_wait(const Ptask_view& task);
  // The widget draws what changed.
  void draw();

  mutable std::shared_mutex Fmrew;  // Nmconvert, Fview and Fremoving
  Pconversion_task Nmconvert;
  Ptask_view Fview;  // Nmconvert's view
  bool Fremoving = false;
  std::weak_ptr<TTaskRowEntry> Fself;
  std::weak_ptr<IConversionSession> Fsession;
  QPointer<QListWidget> Flist;
  TTaskRowItem* Fitem = nullptr;  // cleared by the item when it goes
  QPointer<TTessaroItem> Frow;
  uint64_t Fshown_serial = 0;  // of the status shown
  bool Fstale_texts = false;  // composed in another language while without widget
  TRowDisplay Fdisplay;
};

// The widget of a row: it draws its entry and takes the user's clicks.
class TTessaroItem : public QWidget {
public:
  // Opens a file with the desktop's opener (an argument list, no shell);
  // false when nothing could open it. The row calls it off the GUI thread;
  // tests put a recorder in its place.
  using TOpener = std::function<bool(const std::string& path)>;

  // The widget of `entry` (TTaskRowEntry::make_row makes it); the entry's
  // session deletes the task and shows its information (none: those do
  // nothing).
  explicit TTessaroItem(std::shared_ptr<TTaskRowEntry> entry);
  ~TTessaroItem() override;

  // The task's handle (what the session takes) and its view (what the row
  // reads).
  Pconversion_task task() const;
  Ptask_view view() const;
  // The row's item in its list; nullptr once removed.
  QListWidgetItem* list_item() const;
  // The object the task holds as its GUI adapter: the row's entry.
  std::shared_ptr<zuv::ITaskGuiAdapter> adapter() const;
  const std::shared_ptr<TTaskRowEntry>& entry() const { return Fentry; }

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
  // Whether the row is in its list's sight: its timer polls only then. A
  // row is in sight until its list says otherwise.
  void set_in_sight(bool in_sight);
  // The user works in the row (the focus is in it, its settings panel is
  // open or folding): its list keeps its widget out of sight too.
  bool in_use() const;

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
  friend class TTaskRowEntry;
  void build_parts();
  // Draws the entry's display on the parts.
  void draw(const TRowDisplay& shown);
  // The timer polls while a queued or running conversion's row is in sight.
  void follow_timer();
  // The widget goes: its timer and buttons act no more.
  void retire();
  // The one-line description of what the task will produce.
  static std::string media_description(const TTaskSnapshot& task);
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
  // The detail line (see TTaskRowEntry::set_line).
  void set_label(const std::string& text, const std::string& whole = {});
  // A command to the session about the row's task, by its id; a failure
  // without a session or a task.
  using TCommand = std::function<zuv::TResult(IConversionSession& session, const std::string& id)>;
  zuv::TResult command(const TCommand& call);
  // A command's refusal, shown on the detail line with its whole reason as
  // the line's tooltip, until the task's next notice; nothing for a success.
  void show_refusal(const zuv::TResult& result);
  // The texts that do not follow the task's state: the name box's prompt
  // and the hints of the parts that keep theirs.
  void show_fixed_texts();
  // The profile and preset entries in the current language.
  void translate_editor_texts();
  void set_progress(double percent);

  mutable std::shared_mutex Fmrew;  // Fthumb_id
  std::shared_ptr<TTaskRowEntry> Fentry;
  std::weak_ptr<IConversionSession> Fsession;  // the entry's
  int32_t Fthumb_id = 0;
  bool Fuse_sane = true;
  bool Ffilling = false;
  bool Fin_sight = true;
  int Ffolding = 0;  // settings panel animations running
  TRowDisplay Fdrawn;  // what the parts show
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

// The list of the main window: its rows have their widgets while they are in
// sight (and while the user works in one), and only then. It makes the
// widgets of the rows that come into sight when it scrolls or lays out its
// rows, and drops those of the rows that left it; the rows keep what they show
// in their entries meanwhile. All its rows are one height, and rows added in
// one turn of the event loop are laid out together at its end. Tab from the last
// control of the last row in sight goes on to the next row (Shift+Tab from
// the first, to the row before), which it scrolls into sight.
class TTaskList : public QListWidget {
public:
  explicit TTaskList(QWidget* parent = nullptr);
  // Makes the widgets of the rows in sight and drops the others'; while the
  // list is not shown, nothing is dropped.
  void place_rows();
  // How many rows have their widget now.
  int row_widgets() const;

protected:
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void scrollContentsBy(int dx, int dy) override;
  void updateEditorGeometries() override;
  void showEvent(QShowEvent* event) override;
  bool focusNextPrevChild(bool next) override;

private:
  bool Fplacing = false;
  bool Finserting = false;
};

// Adds the entry of `task` at the end of `list` (64 high) and makes it the
// task's GUI adapter; `session` as for the row. The widget is made when the
// row comes into the sight of a TTaskList, at once in another list, or when
// asked (make_row).
TTaskRowEntry* add_task_entry(QListWidget* list, const Pconversion_task& task,
                              const std::shared_ptr<IConversionSession>& session = nullptr);
// Adds the row of `task` as add_task_entry does, with its widget.
TTessaroItem* add_task_row(QListWidget* list, const Pconversion_task& task,
                           const std::shared_ptr<IConversionSession>& session = nullptr);
// The entry of a list item; nullptr for an item of another kind.
TTaskRowEntry* entry_of_item(QListWidgetItem* item);
// The entry of a task (its GUI adapter) unless that row is being removed;
// nullptr when it has none. On the GUI thread.
TTaskRowEntry* entry_of_task(ITaskView* task);
// The row of a task, its widget made when it had none; nullptr as for
// entry_of_task.
TTessaroItem* row_of_task(ITaskView* task);
// A task notice reached the GUI thread: the row shows the status it told
// and the task's picture.
void refresh_task_row(TTessaroItem* row, const TTaskStatus& status);
// The row shows the task's current status (asked of it) and its picture.
void refresh_task_row(TTessaroItem* row);

}  // namespace pellora
