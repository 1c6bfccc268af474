// What the units of the Qt settings list share: the widgets of its styles,
// the row view and the editors' entry points.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QToolButton>

#include <map>
#include <memory>
#include <string>

#include "core/qt/utils_object_reference.h"
#include "core/settings/qt/appsettings_gui_qt.h"

class QAbstractButton;

namespace zuv::settings_qt {

// The picture of an icon of the settings list by name ("IconLang", "reset",
// ...) at a size in pixels; a null pixmap for an unknown name.
QPixmap settings_icon(const std::string& name, int size);
// The button's icon of that name. The glyphs of the buttons (reset,
// refresh, add, remove, the arrows, folder) are drawn in the button's text
// colour, and follow it when the look changes; the coloured pictures keep
// their colours.
void set_settings_icon(QAbstractButton* button, const std::string& name, int size);

// Applies one style data entry ("description.Text") to the styled widget
// `root`: the element before the last property path is looked up by name, the
// property is set by the setters' table. Unknown elements and properties are
// left alone.
void apply_style_data(QWidget* root, const std::string& path, const TValue& value,
                      const TSettingsGuiServices& services);

// A text value as text (any kind through its text form).
std::string value_as_text(const TValue& value);

// The rich-text description of a row.
class TDescriptionLabel : public QLabel {
public:
  explicit TDescriptionLabel(QWidget* parent = nullptr);
  // The rich text; the keyboard reaches the label only when it holds a link.
  void set_description(const QString& html);
  // Called when the label is clicked outside a link.
  std::function<void()> on_click;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

// A choice box whose drop-down list shows a rich-text tip ("tiptext") under
// its entries.
class TChoiceBox : public QComboBox {
public:
  explicit TChoiceBox(QWidget* parent = nullptr);
  QLabel* tip() const { return Ftip; }
  void showPopup() override;
  void hidePopup() override;
  bool popup_open() const { return Fopen; }

private:
  QLabel* Ftip;
  bool Fopen = false;
};

// A text edit with a button ("popButton") at its right end.
class TFolderEdit : public QLineEdit {
public:
  explicit TFolderEdit(QWidget* parent = nullptr);
  QToolButton* button() const { return Fbutton; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QToolButton* Fbutton;
};

// The lists of list editors: entries are list items with a widget each. The
// ordered selection's two lists take drops of each other's entries.
class TEntryList : public QListWidget {
public:
  explicit TEntryList(QWidget* parent = nullptr);
  // Drag and drop of the ordered selection, set by its editor: whether a drag
  // from `source` may be dropped here, and the drop of the entries at rows
  // `rows` of `source` at point `pos` (viewport coordinates).
  std::function<bool(QListWidget* source)> accepts;
  std::function<void(QListWidget* source, const std::vector<int>& rows, const QPoint& pos)> dropped;
  // Pressing the right button on a list with a selected entry starts a drag.
  void start_drag();
  // The picture of a drag: the union of the visible selected entries, cut
  // from a picture of the list.
  QPixmap drag_picture() const;

  // The list that a drop's data came from (nullptr when it is none of ours),
  // and the dragged rows.
  static QListWidget* drag_source(const QMimeData* data, std::vector<int>& rows);
  // The drop of drag data at `pos` (viewport coordinates); whether it was
  // taken.
  bool drop_data(const QMimeData* data, const QPoint& pos);
  // Drag data of the entries at `rows` of `source`.
  static QMimeData* drag_data(QListWidget* source, const std::vector<int>& rows);

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

class TSettingRowView;

// Builds the editors of a row from its setting's edit value (run whenever
// the row's style is applied, and by the reset).
void build_row_editors(TSettingRowView& row);

// One row of the settings list or entry of the navigation list: a list item
// with the widget of its style.
class TSettingRowView final : public IAppSettingRowView, public std::enable_shared_from_this<TSettingRowView> {
public:
  TSettingRowView(QListWidget* list, QListWidgetItem* item, std::shared_ptr<IAppSetting> setting,
                  const TSettingsGuiServices& services);
  ~TSettingRowView() override;

  void Settext(const std::string& value) override;
  void Sethint(const std::string& value) override;
  void Setstyle_lookup(const std::string& value) override;
  void Setstyle_data(const std::string& style_name, const TValue& value) override;
  bool Getvisible() override;
  void Setvisible(bool value) override;
  bool Getenabled() override;
  void Setenabled(bool value) override;
  void refresh_style() override;
  void close_dropdown() override;

  // The row's adapter, told by the settings list before binding.
  void set_adapter(std::weak_ptr<IAppSettingGuiAdapter> adapter) { Fadapter = std::move(adapter); }
  std::shared_ptr<IAppSettingGuiAdapter> adapter() const { return Fadapter.lock(); }
  const std::shared_ptr<IAppSetting>& setting() const { return FSetting; }
  const TSettingsGuiServices& services() const { return Fservices; }
  QListWidget* list() const { return Flist; }
  QListWidgetItem* item() const { return Flist ? Fitem : nullptr; }
  QWidget* widget() const { return Fwidget; }
  // The element of the row's style; nullptr when absent.
  QWidget* element(const std::string& name) const;
  template <class W>
  W* element_as(const std::string& name) const {
    return dynamic_cast<W*>(element(name));
  }

  // The style is applied: the row's texts and style data on its widget (a new
  // one when the style changed), then its editors.
  void apply_style();
  // A context object for the handlers of the editors: replaced at every
  // build, which drops the handlers of the build before.
  QObject* new_editor_context();
  QObject* editor_context() const { return Feditor_context; }
  // The row's height, kept within the handle's limits by the caller.
  int height() const;
  void set_height(int height);

  // The choice box of the row's style, watched until it is freed with its
  // style.
  void set_choice_object(QComboBox* box);

  // The ordered selection's state (the editors' own fields of the row).
  bool FlistOfIdNumber = false;
  QPointer<QWidget> FActiveEdit;
  bool FChanging_height = false;
  QPointF FOriginalPos;
  int ForiginalHeight = 0;

private:
  struct TStyleEntry {
    std::string name;
    TValue value;
  };
  void fit_item();

  QPointer<QListWidget> Flist;
  QListWidgetItem* Fitem;
  const std::shared_ptr<IAppSetting> FSetting;
  const TSettingsGuiServices& Fservices;
  std::weak_ptr<IAppSettingGuiAdapter> Fadapter;
  std::string Ftext;
  std::string Fhint;
  std::string Fstyle;
  // Style data by element path in lower case.
  std::map<std::string, TStyleEntry> Fstyle_data;
  bool Fenabled = true;
  int Fheight = 0;  // 0: the style's own height
  QPointer<QWidget> Fwidget;
  std::string Fwidget_style;  // the style Fwidget was made of
  QPointer<QObject> Feditor_context;
  QComboBox* FchoiceObject = nullptr;
  std::unique_ptr<TComponentFreeNotifier> Fchoice_notifier;
};

}  // namespace zuv::settings_qt
