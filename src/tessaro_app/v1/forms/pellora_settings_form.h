// The settings window ("Preferences"): the settings list of the settings
// engine (TAppSettingsGUIAdapter: search field, search results, one styled
// row per setting) with what is particular to this program: the engine
// folder is checked while the user types it, the language list is filled
// from the available translations, each encoder preference list shows the
// encoders of its format with their measured speed, rows that need
// attention are listed and reached with "Verifiy", and Ok saves the settings
// (telling why when they cannot be saved) and asks for a restart when a
// changed setting needs one.
//
// The engine folder and the encoder lists are checked by their validators
// (pellora_settings.h); the engine folder's answer is kept per folder text
// while the window edits.
#pragma once

#include <QDialog>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/appsettings_core.h"
#include "core/settings/qt/appsettings_gui_qt.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/pellora_settings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zuv {
struct TTranslationAvailable;
}

namespace pellora {

class IConversionSession;

// Shows a text bubble next to a control (the splash window's by default).
using TBubbleShower = std::function<void(const std::string& text, QWidget* control, float x, float y)>;

struct TSettingsFormOptions {
  // The settings (nullptr: app_settings()).
  std::shared_ptr<zuv::IAppSettings> settings;
  // What the rows use outside (opener, folder dialog, flags).
  zuv::TSettingsGuiServices services;
  // Empty: TSplashForm::ShowBubble when a splash window exists.
  TBubbleShower bubble;
};

class TSettingsForm : public QDialog, public ITranslationAwareForm {
public:
  explicit TSettingsForm(TSettingsFormOptions options = {});
  ~TSettingsForm() override;

  // The program's window: its rows show the splash window's flags.
  static TSettingsForm* create();

  // Starts the edit and shows the window modally; true when closed with Ok.
  bool Execute(const std::shared_ptr<IConversionSession>& session);
  // Execute without showing: the list and its hooks on the first call, then
  // the edit transaction; false when the edit cannot start.
  bool prepare(const std::shared_ptr<IConversionSession>& session);

  // The translation service has a new list (any thread): announced at the
  // language row, whose choices are filled again while the window edits.
  void do_translation_list_changed(const std::vector<zuv::TTranslationAvailable>& list) override;
  // A translation was applied: the rows are rebuilt in the new language
  // (while no edit runs, at the next opening: rows built outside an edit
  // would hold edits of the values of that moment), and the warning line
  // is composed again.
  void handle_translation_changed() override;

  // The rows that need attention, errors first.
  const std::vector<std::shared_ptr<zuv::IAppSettingGuiAdapter>>& problematics() const { return FProblematics; }

  // The controls.
  QLabel* title_label() const { return LbSettingsTitle; }
  QWidget* problem_layout() const { return LayoutProblem; }
  QLabel* warn_label() const { return LblWarn; }
  QPushButton* inspect_button() const { return BtInspect; }
  QLineEdit* search_edit() const { return EditSearch; }
  QListWidget* search_list() const { return LBSearch; }
  QListWidget* settings_list() const { return LBSettings; }
  QComboBox* level_combo() const { return CbSettingLevel; }
  QPushButton* reset_button() const { return BtReset; }
  QPushButton* cancel_button() const { return BtCancel; }
  QPushButton* apply_button() const { return BtApply; }
  QPushButton* ok_button() const { return BtOk; }

  void BtOkClick();
  void BtCancelClick();
  void BtApplyClick();
  void BtInspectClick();

protected:
  // A switch of the look (the splash window's "darkTheme") makes the rows again.
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void reject() override;

private:
  void build_hooks();
  void check_engine_folder(const std::shared_ptr<zuv::IAppSetting>& setting,
                           const std::shared_ptr<zuv::IAppSettingGuiAdapter>& gui,
                           const std::shared_ptr<zuv::IAppSettingValueReadOnly>& current,
                           const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit,
                           zuv::EAppSettingAcceptState& accept);
  // A folder the program writes into (working and output folders): refused
  // with the reason when a file cannot be created there.
  void check_written_folder(const std::string& key, const std::shared_ptr<zuv::IAppSettingGuiAdapter>& gui,
                            const std::shared_ptr<zuv::IAppSettingValueReadOnly>& current,
                            const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit,
                            zuv::EAppSettingAcceptState& accept);
  // Ok and Apply take the edit only while no setting is refused.
  void set_refused(const std::string& key, bool refused);
  void check_encoder_selection(const std::shared_ptr<zuv::IAppSettingGuiAdapter>& gui,
                               const std::shared_ptr<zuv::IAppSettingValueReadOnly>& current,
                               const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit,
                               zuv::EAppSettingAcceptState& accept);
  void fill_encoder_choices(const std::shared_ptr<zuv::IOptionChoices>& choices);
  void fill_language_choices(const std::shared_ptr<zuv::IOptionChoices>& choices);
  void refresh_language_choices();
  void show_refresh_bubble(const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit);
  void update_problem_list(const std::shared_ptr<zuv::IAppSettingGuiAdapter>& gui,
                           zuv::EAppSettingAcceptState accept);
  void show_problem_count();
  void rebuild_rows();
  void look_changed();
  void CbSettingLevelChange(int index);
  void end_edit(bool cancelled);
  // Saves the committed edit now; a failure is told in a dialog, with its
  // reason.
  void save_now();
  void show_bubble(const std::string& text, QWidget* control);
  std::shared_ptr<zuv::IAppSettingGuiAdapter> adapter_of(const std::string& key) const;

  TSettingsFormOptions Foptions;
  std::shared_ptr<zuv::IAppSettings> Fsettings;
  std::unique_ptr<zuv::TAppSettingsGUIAdapter> FAdapter;
  std::shared_ptr<IConversionSession> FSession;
  std::vector<std::shared_ptr<zuv::IAppSettingGuiAdapter>> FProblematics;
  std::map<std::pair<std::string, bool>, TSettingVerdict> Fengine_checks;
  std::set<std::string> Frefused;  // keys of the settings whose edited value is refused
  // Read by do_translation_list_changed on the translation service's thread.
  std::atomic<bool> Fediting{false};
  // A translation was applied while no edit ran: the rows are rebuilt at the
  // next opening.
  bool Frows_stale = false;
  // The language list's entry of the system's language ("default" until the
  // list is first filled, then named after that language).
  std::weak_ptr<zuv::IOptionChoice> Fsystem_language;

  QWidget* FormLayout = nullptr;
  QLabel* LbSettingsTitle = nullptr;
  QWidget* LayoutProblem = nullptr;
  QLabel* LblWarn = nullptr;
  QPushButton* BtInspect = nullptr;
  QLineEdit* EditSearch = nullptr;
  QListWidget* LBSearch = nullptr;
  QListWidget* LBSettings = nullptr;
  QLabel* LabelUserLevel = nullptr;
  QComboBox* CbSettingLevel = nullptr;
  QPushButton* BtReset = nullptr;
  QPushButton* BtCancel = nullptr;
  QPushButton* BtApply = nullptr;
  QPushButton* BtOk = nullptr;
};

}  // namespace pellora
