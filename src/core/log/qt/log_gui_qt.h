// The log tree view: one log group (the application's root, or a root loaded
// from a file) shown as a tree of styled rows, groups expandable to their
// children, rows added and refreshed live while other threads commit events.
//
//   auto* tree = new TZUVLogTreeview(window);
//   tree->Setdisplay_root(log_root());
//   tree->OnCopyButtonClick = [](QObject*) { ... };
//
// The model (TLogTreeModel) keeps one node per shown event. Each node has a
// view adapter (ILogEventGuiAdapter) registered on its event; an adapter is
// called on whichever thread commits or adds, and reaches the model only
// through calls posted to the GUI thread with the model as context object,
// one pending refresh per node however often its event changes. A posted
// call finds its node by its event; a node holds its event and lets it go on
// the GUI thread only. Everything else runs on the GUI thread.
//
// Children of a group row are made when the row is expanded (fetchMore), at
// most `events_display_limit` of them (below 1: all); the top level is not
// limited.
//
// The look of a row comes from its kind: the kind names a row style (the
// fourteen names of TLogItemStyleLookups, the `by_default` name for a kind
// whose name is empty), the style table gives that style's background and
// picture, a colour set per kind replaces the style's background, and the
// four error kinds pulse their background.
#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QIcon>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVariantAnimation>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/text/core_interfaces.h"
#include "core/log/log_interfaces.h"
#include "core/qt/utils_object_reference.h"

namespace zuv {

// ---------------------------------------------------------------------------
// The look.

// The per-kind look of the rows.
struct TLogItemStyleLookups {
  // "ZUVLogEventDecorationStyle" ... "ZUVLogEventUndefinedStyle", by kind.
  static const std::array<const char*, kLogKindCount> kDefaultStyles;

  TLogItemStyleLookups();
  // The names, the colours, the display limit and the translated flag of
  // `src`; the minimum height stays.
  void assign(const TLogItemStyleLookups& src);

  // Style name per kind; the LK_UNDEFINED entry is the `by_default` name.
  std::array<std::string, kLogKindCount> styles;
  // Background per kind (ARGB); 0 leaves the style's own.
  std::array<uint32_t, kLogKindCount> bg_colors{};
  int32_t events_display_limit = 1000;
  bool translated = true;
  float minimum_height = 20;
};

// What a row style looks like.
struct TLogRowStyle {
  QColor background;  // invalid: the view's own
  QIcon icon;
};

// The name of the tree's own entry in the style table.
inline constexpr const char* kLogTreeViewStyle = "ZUVLogTreeViewStyle";

// The style names and colours, the display limit, the translated flag and the
// minimum height, shared by the tree and its rows. Readable from any thread;
// the setters run on the GUI thread and tell the model what changed.
class TLogGuiSettings final : public ILogGuiGlobalSetting {
public:
  enum class EChange { style, color, translated, minimum_height, all };
  using TChangeHandler = std::function<void(EChange change, Tlog_kind kind)>;

  // The kind's own name, or the `by_default` name when it is empty.
  std::string GetLogItemStyleLookup(Tlog_kind kind) override;
  uint32_t GetLogItemBgColor(Tlog_kind kind) override;
  int32_t Getevents_display_limit() override;
  // Only stored: it counts when a group row next makes children.
  void Setevents_display_limit(int32_t value) override;
  bool Gettranslated() override;
  void Settranslated(bool value) override;
  float Getminimum_height() override;
  void Setminimum_height(float value) override;

  // The kind's own name (LK_UNDEFINED: the `by_default` name), maybe empty.
  std::string Getstyle(Tlog_kind kind);
  void Setstyle(Tlog_kind kind, const std::string& name);
  void Setbgcolor(Tlog_kind kind, uint32_t argb);
  TLogItemStyleLookups Getitem_styles();
  void Setitem_styles(const TLogItemStyleLookups& src);

  void set_change_handler(TChangeHandler handler);

private:
  // Stores through `change` (true when something changed), then tells.
  template <class F>
  void change(EChange what, Tlog_kind kind, F&& store);

  std::shared_mutex FMrew;
  TLogItemStyleLookups Fstyles;
  TChangeHandler Fon_change;
};

// ---------------------------------------------------------------------------
// The model.

class TLogModelLink;
class TLogRowAdapter;

class TLogTreeModel : public QAbstractItemModel {
public:
  enum ERole {
    KindRole = Qt::UserRole + 1,  // int, the Tlog_kind
    StyleNameRole,                // QString
    WhenTextRole,                 // QString, "hh:nn:ss.zzz"
    CountTextRole,                // QString, "%d event(s)" for a group, else empty
    RepeatTextRole,               // QString, "repeated %d time(s)", empty at 0
    OpenVisibleRole,              // bool, the event refers to a file
    AnimatedRole,                 // bool, the background pulses
    LineCountRole,                // int
  };

  explicit TLogTreeModel(QObject* parent = nullptr);
  ~TLogTreeModel() override;

  ILogGroupPtr Getdisplay_root() const { return Fdisplay_root; }
  // Nothing when `group` is the one shown; else every row goes and the top
  // level is made anew from the group's children.
  void Setdisplay_root(const ILogGroupPtr& group);

  const std::shared_ptr<TLogGuiSettings>& settings() const { return Fsettings; }
  // Style name -> look; filled with a look for each of the fifteen names.
  std::map<std::string, TLogRowStyle>& row_styles() { return Frow_styles; }
  // The look of a style name: its entry, else the `by_default` name's.
  const TLogRowStyle& row_style(const std::string& name) const;
  // Runs while an animated row exists; its value (0..1) is the pulse.
  QVariantAnimation* background_animation() const { return Fbg_animation; }

  ILogEventPtr event_at(const QModelIndex& index) const;
  // The row of a shown event; invalid when it has none (yet).
  QModelIndex index_of(const ILogEventPtr& event) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

private:
  friend class TLogRowAdapter;
  struct TNode;

  // The node of an event identity, or nullptr.
  TNode* node_of(const void* key) const;
  QModelIndex index_of(const TNode* node) const;
  std::unique_ptr<TNode> make_node(const ILogEventPtr& event, TNode* parent, int row);
  // Unregisters the adapters of the node and everything below it.
  void release_node(TNode& node);
  // Children up to the limit (all for the top level), new ones at the end;
  // when the group lost children, its rows are made anew.
  void sync_children(TNode& node);
  // The row's cached look from its event.
  void render(TNode& node);
  // A refresh posted by the node's adapter.
  void refresh(const void* key);
  void update_row(const void* key);
  void sync_row(const void* key);
  void remove_row(const void* key, const TLogRowAdapter* adapter);
  void settings_changed(TLogGuiSettings::EChange change, Tlog_kind kind);
  QColor background_of(const TNode& node) const;

  std::shared_ptr<TLogModelLink> Flink;
  std::shared_ptr<TLogGuiSettings> Fsettings = std::make_shared<TLogGuiSettings>();
  ILogGroupPtr Fdisplay_root;
  std::unique_ptr<TNode> Froot;
  std::unordered_map<const void*, TNode*> Fnodes;
  std::map<std::string, TLogRowStyle> Frow_styles;
  QVariantAnimation* Fbg_animation = nullptr;
};

// ---------------------------------------------------------------------------
// The view.

// Where a copy goes; the default is the application's clipboard.
class ILogClipboard {
public:
  virtual ~ILogClipboard() = default;
  virtual void set_text(const QString& text) = 0;
};
std::shared_ptr<ILogClipboard> new_application_clipboard();

// Opens a file with the desktop's default program (system_open by default).
using TLogFileOpener = std::function<void(const std::string& path)>;

// Paints the rows: background, picture, time, lines, count, repeat text and
// the copy and open buttons.
class TLogRowDelegate final : public QStyledItemDelegate {
public:
  struct TGeometry {
    QRect icon, when, text, count, repeat, open, copy;
  };
  using QStyledItemDelegate::QStyledItemDelegate;
  // The parts of a row in `rect`.
  static TGeometry geometry(const QRect& rect, const QFontMetrics& metrics, bool open_visible);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The rows translate themselves (`translated`): the translation engine
// leaves the tree alone.
class TZUVLogTreeview : public QTreeView, public IlocalisationTrigger {
public:
  explicit TZUVLogTreeview(QWidget* parent = nullptr);
  ~TZUVLogTreeview() override;

  bool localisable() override { return false; }

  TLogTreeModel* log_model() const { return Fmodel; }
  ILogGroupPtr Getdisplay_root() const { return Fmodel->Getdisplay_root(); }
  void Setdisplay_root(const ILogGroupPtr& group) { Fmodel->Setdisplay_root(group); }
  // The event of the selected row; nullptr when none is selected.
  ILogEventPtr Getselected_event() const;

  TLogItemStyleLookups Getitem_styles() const { return Fmodel->settings()->Getitem_styles(); }
  void Setitem_styles(const TLogItemStyleLookups& value);
  int32_t Getevents_display_limit() const { return Fmodel->settings()->Getevents_display_limit(); }
  void Setevents_display_limit(int32_t value) { Fmodel->settings()->Setevents_display_limit(value); }
  bool Gettranslated() const { return Fmodel->settings()->Gettranslated(); }
  void Settranslated(bool value) { Fmodel->settings()->Settranslated(value); }
  float Getminimum_height() const { return Fmodel->settings()->Getminimum_height(); }
  void Setminimum_height(float value) { Fmodel->settings()->Setminimum_height(value); }

  void set_clipboard(std::shared_ptr<ILogClipboard> clipboard) { Fclipboard = std::move(clipboard); }
  void set_opener(TLogFileOpener opener) { Fopener = std::move(opener); }

  // A row's copy button: the print of the selected rows (each once, with
  // its children, English, header "{time} {type}", indent 4) to the
  // clipboard, then OnCopyButtonClick.
  void copy_button_click();
  // A row's open button: its file, when it exists, to the opener.
  void open_button_click(const QModelIndex& index);
  // The buttons of a shown row, in viewport coordinates; empty when the
  // row shows none.
  QRect copy_button_rect(const QModelIndex& index) const;
  QRect open_button_rect(const QModelIndex& index) const;

  // Called after every copy, with the tree as sender.
  TNotifyEvent OnCopyButtonClick;

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  // The button under a viewport position: 1 copy, 2 open, 0 none.
  int button_at(const QPoint& pos, QModelIndex& index) const;

  TLogTreeModel* Fmodel;
  std::shared_ptr<ILogClipboard> Fclipboard;
  TLogFileOpener Fopener;
  int Fpressed_button = 0;
  QPersistentModelIndex Fpressed_index;
};

}  // namespace zuv
