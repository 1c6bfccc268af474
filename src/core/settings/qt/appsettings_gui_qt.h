// The settings list on Qt Widgets: the navigation list and the settings list
// of the settings window, one styled row per setting with its editors.
//
// A row style is a widget class made by one factory from its style name
// ("SettingCheckboxStyle", ...). Its elements are child widgets named after
// them ("text", "description", "BtReset", ...), found without regard to case
// by FindStyledControl. The row adapters of the settings engine
// (new_setting_gui_adapter) drive their rows through the row views made here
// (IAppSettingRowView): texts, style data ("description.Text",
// "ErrorFrame.Visible", ...) applied by one table of property setters each
// time the row's style is applied, visibility and the accept frame. The
// editors of a row are built from the setting's edit value whenever its style
// is applied.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QIcon>
#include <QListWidget>
#include <QLineEdit>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/appsettings_core.h"

class QAbstractButton;

namespace zuv {

class TFlagsImageList;

// Asks the user for a folder.
class IFolderDialog {
public:
  virtual ~IFolderDialog() = default;
  // The chosen folder in `folder`; false when the user cancelled.
  virtual bool choose_folder(QWidget* parent, const std::string& start_folder, std::string& folder) = 0;
};

// QFileDialog::getExistingDirectory.
std::shared_ptr<IFolderDialog> new_qt_folder_dialog();

// What the rows use of the world outside.
struct TSettingsGuiServices {
  // Opens the address of a description link other than "reset" (default
  // shell_open).
  std::function<void(const std::string& address)> opener;
  // The folder chooser of folder rows (default new_qt_folder_dialog).
  std::shared_ptr<IFolderDialog> folder_dialog;
  // The pictures of language flags for the language row and its choices; none
  // when nullptr. Not owned.
  const TFlagsImageList* flags = nullptr;
  // The style sheet the list's rich texts (descriptions, choice tips) are
  // shown with, asked each time one is shown: the look's colours of the
  // classes "good", "bad" and "note" that such texts use. None when empty.
  std::function<std::string()> rich_text_style;
};

// `html` with the rich-text style of `services` in front (unchanged without one).
QString styled_rich_text(const TSettingsGuiServices& services, const QString& html);

// The row widget of a style (case-blind name); a row with only a "text"
// element for an unknown style.
QWidget* create_styled_row(const std::string& style_name, QWidget* parent = nullptr);
// The element of that name (case-blind) in a styled widget, the widget itself
// included; false when there is none.
bool FindStyledControl(QWidget* root, const std::string& name, QWidget*& control);
// The element of the row that an adapter is bound to.
bool FindStyledControl(IAppSettingGuiAdapter& adapter, const std::string& name, QWidget*& control);
// The list item and the widget of a row view made by the settings list;
// nullptr for other views or once they are gone.
QListWidgetItem* row_item(const std::shared_ptr<IAppSettingRowView>& row);
QWidget* row_widget(const std::shared_ptr<IAppSettingRowView>& row);

// The accept frame of a row: a faint fill with a border in front of the row.
class TErrorFrame : public QWidget {
public:
  explicit TErrorFrame(QWidget* parent = nullptr);
  QColor fill_color() const { return Ffill; }
  QColor stroke_color() const { return Fstroke; }
  void set_fill_color(const QColor& color);
  void set_stroke_color(const QColor& color);

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QColor Ffill;
  QColor Fstroke;
};

// The folder check of a folder row's text: the description to show and the
// accept state. The text is trimmed, "~" and %NAME% come from the
// environment, never from known folders.
struct TFolderCheck {
  std::string description;
  EAppSettingAcceptState accept = EAppSettingAcceptState::acceptstate_ok;
};
TFolderCheck check_writable_folder(const std::string& text);

// The button's icon drawn in the button's text colour (its palette's
// ButtonText), again whenever its look changes: a glyph, the shape of
// `shape`, that reads wherever the button's text reads.
void set_glyph_icon(QAbstractButton* button, const QIcon& shape, const QSize& size);

// The settings list: fills the navigation list and the settings list from
// the store's groups and settings, searches, navigates, closes drop-downs
// while the settings list scrolls and runs the edit transaction.
class TAppSettingsGUIAdapter {
public:
  TAppSettingsGUIAdapter(std::shared_ptr<IAppSettings> aSettings, QLineEdit* aSearchEdit, QListWidget* aSearchResult,
                         QListWidget* aSettingListBox, TSettingsGuiServices services = {});
  ~TAppSettingsGUIAdapter();
  TAppSettingsGUIAdapter(const TAppSettingsGUIAdapter&) = delete;
  TAppSettingsGUIAdapter& operator=(const TAppSettingsGUIAdapter&) = delete;

  // (Re)builds both lists: a group entry followed by its settings' entries,
  // group after group.
  void generate_settings_gui();
  // The store's editing_start; the rows then show the edit values.
  bool start_edit_settings();
  // The store's editing_end.
  bool end_edit_settings(bool was_cancelled);

private:
  class TImpl;
  std::unique_ptr<TImpl> Fimpl;
};

}  // namespace zuv
