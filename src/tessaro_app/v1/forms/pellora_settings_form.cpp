/*
 * Runs the preferences dialog over a settings store that outlives it. Execute goes through
 * prepare, which attaches hooks to some settings, makes the rows through the GUI adapter and opens
 * an edit, then blocks until a button or reject ends that edit. While the edit is open the hooks
 * judge folders and encoder choices: their verdicts feed the row descriptions, the list of rows to
 * check and, for folders, the set of refused keys that disables Ok and Apply. Changes of
 * translation or look redo the rows at once during an edit, and otherwise mark them stale for the
 * next prepare.
 */
#include "tessaro_app/v1/forms/pellora_settings_form.h"

#include <QAction>
#include <QDynamicPropertyChangeEvent>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "core/text/core_interfaces.h"
#include "core/text/international.h"
#include "core/localisation/localisation_available.h"
#include "core/notifications/notif_interfaces.h"
#include "core/platform/result.h"
#include "core/qt/country_flags.h"
#include "core/text/utils_html.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/forms/pellora_focus.h"
#include "tessaro_app/v1/forms/pellora_themes.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/pellora_settings.h"

namespace pellora {

using zuv::EAppSettingAcceptState;
using zuv::IAppSetting;
using zuv::IAppSettingGuiAdapter;
using zuv::IOptionChoice;
using zuv::IOptionChoices;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kWidth = 840;
constexpr int kHeight = 504;
// Results given to done(). Execute compares with kOk alone, so kCancel and the 0 that
// QDialog::reject gives both count as not accepted.
constexpr int32_t kOk = 1;
constexpr int32_t kCancel = 2;

// The encoder preference lists, in the order their hooks are attached.
// The folders the program writes into.
constexpr const char* kWrittenFolders[] = {"working_folder", "target_folder"};
// Both build_hooks and the destructor walk this list, so a key added here is hooked and unhooked
// without further change. A key the settings do not know is skipped.
constexpr const char* kEncoderSettings[] = {"encoders_h264", "encoders_hevc", "encoders_vp8",
                                            "encoders_vp9",  "encoders_av1",  "encoders_aac",
                                            "encoders_mp3",  "encoders_ac3",  "encoders_opus"};

// Cuts blanks, tabs and line ends from both ends and leaves inner ones alone. For " abc \n" first
// is 1 and last is 3, so three characters from position 1 are kept; a text of blanks only gives an
// empty string.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // Cannot fail here: the search above already found a character that is not blank.
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The text of the edited value, else of the current one.
std::string value_text(const std::shared_ptr<zuv::IAppSettingValueReadOnly>& current,
                       const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit) {
  // An edited value wins even when its text is empty, so a field the user has cleared is judged as
  // empty and not by its old value.
  if (edit) return edit->as_string();
  return current ? current->as_string() : std::string();
}

// The colour and sign of an encoding speed.
std::pair<const char*, const char*> speed_look(double speed) {
  // Tested from the fastest down, each limit belonging to the better class: 2.0 takes the first
  // pair, 1.99 the second, 0.75 the third and 0.49 the last.
  if (speed >= 2.0) return {"#109417", "😀"};
  if (speed >= 1.0) return {"#1c37d4", "😐"};
  if (speed >= 0.5) return {"#eb7d34", "😴"};
  return {"#eb3434", "🐌"};
}

// The locale code of a locale ("en-US").
std::string locale_code(const std::shared_ptr<zuv::ILocale>& locale) {
  // Turns an underscore form such as "en_US" into "en-US", the form the language choices are named
  // and marked with.
  std::string code = locale->platform_langid();
  std::replace(code.begin(), code.end(), '_', '-');
  return code;
}

}  // namespace

// Builds the widgets only. The setting rows are not made here but by the first prepare, so a
// window that is never opened attaches no hooks to the settings.
TSettingsForm::TSettingsForm(TSettingsFormOptions options) : Foptions(std::move(options)) {
  setObjectName("TSettingsForm");
  setWindowTitle(q(zuv::translate("Preferences")));
  // Without a frame there is no title bar to drag; mousePressEvent takes over moving the window.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setModal(true);
  Fsettings = Foptions.settings ? Foptions.settings : zuv::app_settings();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  FormLayout = new QWidget(this);
  FormLayout->setObjectName("FormLayout");
  FormLayout->setAttribute(Qt::WA_StyledBackground);
  FormLayout->setProperty("styleLookup", "InnerFramestyle");
  outer->addWidget(FormLayout);
  auto* layout = new QVBoxLayout(FormLayout);
  layout->setContentsMargins(12, 8, 12, 10);

  auto* top = new QHBoxLayout();
  LbSettingsTitle = new QLabel(q(zuv::translate("Preferences")), FormLayout);
  LbSettingsTitle->setObjectName("LbSettingsTitle");
  LbSettingsTitle->setProperty("styleLookup", "TargetExitStyleText");
  QFont title_font = LbSettingsTitle->font();
  title_font.setPointSizeF(title_font.pointSizeF() * 1.5);
  LbSettingsTitle->setFont(title_font);
  LayoutProblem = new QWidget(FormLayout);
  LayoutProblem->setObjectName("LayoutProblem");
  auto* problem = new QHBoxLayout(LayoutProblem);
  problem->setContentsMargins(0, 0, 0, 0);
  LblWarn = new QLabel(LayoutProblem);
  LblWarn->setObjectName("LblWarn");
  LblWarn->setProperty("styleLookup", "LabelStyleWarn");
  BtInspect = new QPushButton(q(zuv::translate("Verifiy")), LayoutProblem);
  BtInspect->setObjectName("BtInspect");
  BtInspect->setProperty("styleLookup", "ButtonStyleActionNoZUV");
  BtInspect->setAutoDefault(false);
  problem->addWidget(LblWarn);
  problem->addWidget(BtInspect);
  // Stays hidden until update_problem_list puts a first row on the list, and is hidden again when
  // the last one leaves it.
  LayoutProblem->hide();
  top->addWidget(LbSettingsTitle);
  top->addStretch(1);
  top->addWidget(LayoutProblem);
  layout->addLayout(top);

  auto* lists = new QHBoxLayout();
  auto* left = new QVBoxLayout();
  EditSearch = new QLineEdit(FormLayout);
  EditSearch->setObjectName("EditSearch");
  EditSearch->setPlaceholderText(q(zuv::translate("search in settings")));
  EditSearch->setProperty("styleLookup", "ItemFinalNameEditStyle");
  EditSearch->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(EditSearch, &QLineEdit::customContextMenuRequested, this, [this](const QPoint& at) {
    // The menu can live on the stack because exec returns only after it has closed.
    QMenu menu(EditSearch);
    menu.addAction(q(zuv::translate("Cut")), EditSearch, &QLineEdit::cut);
    menu.addAction(q(zuv::translate("Copy")), EditSearch, &QLineEdit::copy);
    menu.addAction(q(zuv::translate("Paste")), EditSearch, &QLineEdit::paste);
    menu.addAction(q(zuv::translate("Select all")), EditSearch, &QLineEdit::selectAll);
    menu.addAction(q(zuv::translate("Clear")), EditSearch, &QLineEdit::clear);
    menu.exec(EditSearch->mapToGlobal(at));
  });
  LBSearch = new QListWidget(FormLayout);
  LBSearch->setObjectName("LBSearch");
  LBSearch->setProperty("styleLookup", "SettingsListStyle");
  LBSearch->setFixedWidth(220);
  left->addWidget(EditSearch);
  left->addWidget(LBSearch, 1);
  EditSearch->setFixedWidth(220);
  LBSettings = new QListWidget(FormLayout);
  LBSettings->setObjectName("LBSettings");
  // The lists' rows draw their own texts over the selected one.
  LBSettings->setProperty("styleLookup", "SettingsListStyle");
  // Scrolling by whole items would make the view jump by the full height of a row.
  LBSettings->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  lists->addLayout(left);
  lists->addWidget(LBSettings, 1);
  layout->addLayout(lists, 1);

  auto* bottom = new QHBoxLayout();
  LabelUserLevel = new QLabel(q(zuv::translate("Settings level")), FormLayout);
  LabelUserLevel->setObjectName("LabelUserLevel");
  CbSettingLevel = new QComboBox(FormLayout);
  CbSettingLevel->setObjectName("CbSettingLevel");
  CbSettingLevel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The order is binding: the index is cast to EAppSettingExpertise in CbSettingLevelChange and
  // the stored level is cast back to an index in prepare.
  for (const char* level : {"Basic", "Intermediate", "Advanced", "Expert"})
    CbSettingLevel->addItem(q(zuv::translate(level)));
  // Connected after the items are added. The first item put into an empty combo box moves its
  // index from -1 to 0, and an earlier connection would write that as level 0 into the settings.
  connect(CbSettingLevel, &QComboBox::currentIndexChanged, this, [this](int index) { CbSettingLevelChange(index); });
  auto make_button = [this](const char* name, const char* text, const char* style) {
    auto* button = new QPushButton(q(zuv::translate(text)), FormLayout);
    button->setObjectName(name);
    button->setProperty("styleLookup", style);
    // A push button in a QDialog is auto-default unless told otherwise, and would then take Enter
    // from BtOk while it has the focus.
    button->setAutoDefault(false);
    return button;
  };
  BtReset = make_button("BtReset", "Reset To Defaults", "ButtonStyleActionNoZUV");
  BtCancel = make_button("BtCancel", "Cancel", "ButtonStyleActionNoZUV");
  BtApply = make_button("BtApply", "Apply", "ButtonStyleActionNoZUV");
  BtOk = make_button("BtOk", "Ok", "ButtonStyleAction1ZUV");
  // Enter in a text field presses Ok, as in every dialog.
  BtOk->setDefault(true);
  bottom->addWidget(LabelUserLevel);
  bottom->addWidget(CbSettingLevel);
  bottom->addStretch(1);
  bottom->addWidget(BtReset);
  bottom->addSpacing(20);
  bottom->addWidget(BtCancel);
  bottom->addWidget(BtApply);
  bottom->addWidget(BtOk);
  layout->addLayout(bottom);

  connect(BtOk, &QPushButton::clicked, this, [this] { BtOkClick(); });
  connect(BtCancel, &QPushButton::clicked, this, [this] { BtCancelClick(); });
  connect(BtApply, &QPushButton::clicked, this, [this] { BtApplyClick(); });
  connect(BtInspect, &QPushButton::clicked, this, [this] { BtInspectClick(); });

  // Tab into a row scrolled away brings it into sight.
  keep_focus_in_view(this);
  resize(kWidth, kHeight);
}

// Makes the window as the program uses it. Without a splash window the flags stay as the options
// have them, and fill_language_choices copes with a null flag list by giving no picture.
TSettingsForm* TSettingsForm::create() {
  TSettingsFormOptions options;
  if (TSplashForm* splash = TSplashForm::instance()) options.services.flags = splash->flags();
  // Handed over as a function, not as a finished style, so that each call asks for the look in use
  // at that moment.
  options.services.rich_text_style = [] { return settings_rich_text_style(dark_look_in_use()); };
  return new TSettingsForm(std::move(options));
}

// Ends an open edit as cancelled first, while the hooks and the adapter are still there. A null
// adapter means that prepare never got as far as making the rows.
TSettingsForm::~TSettingsForm() {
  if (Fediting) end_edit(true);
  if (!FAdapter) return;
  // The settings outlive the window: its hooks go with it.
  std::shared_ptr<IAppSetting> setting;
  std::shared_ptr<IOptionChoices> choices;
  // The QPointer inside the hooks turns null only when the base class destructor runs, so until
  // then a hook would still call into this window. Every hook set in build_hooks needs its
  // counterpart here.
  if (Fsettings->setting_find("bin_folder", setting)) setting->set_on_value_tracking(nullptr);
  for (const char* key : kWrittenFolders)
    if (Fsettings->setting_find(key, setting)) setting->set_on_value_tracking(nullptr);
  if (Fsettings->setting_find("lang_langid", setting) && setting->have_choices(choices)) {
    choices->Seton_choices_update(nullptr);
    choices->Seton_choices_request_refresh(nullptr);
  }
  if (Fsettings->setting_find("lang_translator_id", setting)) setting->set_on_exit_editor(nullptr);
  for (const char* key : kEncoderSettings) {
    if (!Fsettings->setting_find(key, setting)) continue;
    setting->set_on_value_tracking(nullptr);
    if (setting->have_choices(choices)) choices->Seton_choices_update(nullptr);
  }
  // Dropped after the hooks are off, so that nothing done while the rows go can call back through
  // them.
  FAdapter.reset();
}

// Gives null when the key is unknown or its setting has no row adapter yet; callers must test the
// result.
std::shared_ptr<IAppSettingGuiAdapter> TSettingsForm::adapter_of(const std::string& key) const {
  std::shared_ptr<IAppSetting> setting;
  std::shared_ptr<IAppSettingGuiAdapter> adapter;
  if (Fsettings->setting_find(key, setting) && setting) setting->have_gui_adapter(adapter);
  return adapter;
}

// Attaches the window's checks and list fillers to the settings. The hooks are stored in objects
// that live longer than the window, so they capture a QPointer and do nothing once it is null.
// Called once, from the first prepare; a hook added here must also be cleared in the destructor.
void TSettingsForm::build_hooks() {
  QPointer<TSettingsForm> self(this);
  std::shared_ptr<IAppSetting> setting;
  std::shared_ptr<IOptionChoices> choices;
  if (Fsettings->setting_find("bin_folder", setting)) {
    setting->set_on_value_tracking([self](const std::shared_ptr<IAppSetting>& sender,
                                          const std::shared_ptr<IAppSettingGuiAdapter>& gui,
                                          const std::shared_ptr<zuv::IAppSettingValueReadOnly>& current,
                                          const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit,
                                          EAppSettingAcceptState& accept) {
      if (self) self->check_engine_folder(sender, gui, current, edit, accept);
    });
  }
  for (const char* key : kWrittenFolders) {
    if (!Fsettings->setting_find(key, setting)) continue;
    // The key travels with the hook because both folders share one check, which has a further rule
    // for "working_folder" alone.
    setting->set_on_value_tracking([self, key = std::string(key)](const std::shared_ptr<IAppSetting>&,
                                                                  const std::shared_ptr<IAppSettingGuiAdapter>& gui,
                                                                  const std::shared_ptr<zuv::IAppSettingValueReadOnly>& current,
                                                                  const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit,
                                                                  EAppSettingAcceptState& accept) {
      if (self) self->check_written_folder(key, gui, current, edit, accept);
    });
  }
  if (Fsettings->setting_find("lang_langid", setting) && setting->have_choices(choices)) {
    choices->Seton_choices_update([self](const std::shared_ptr<IOptionChoices>& sender) {
      if (self) self->fill_language_choices(sender);
    });
    choices->Seton_choices_request_refresh([self](const std::shared_ptr<IOptionChoices>&) {
      if (self) self->refresh_language_choices();
    });
  }
  if (Fsettings->setting_find("lang_translator_id", setting)) {
    // Only the edited text is used; the accept state is left as it came, so this hook never
    // refuses an entry.
    setting->set_on_exit_editor([self](const std::shared_ptr<IAppSetting>&, const std::shared_ptr<IAppSettingGuiAdapter>&,
                                       const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit,
                                       EAppSettingAcceptState&) {
      if (self) self->show_refresh_bubble(edit);
    });
  }
  // One pair of hooks serves all these settings: the tracking hook judges the value it is given,
  // and the filler tells the lists apart by their unit name.
  for (const char* key : kEncoderSettings) {
    if (!Fsettings->setting_find(key, setting)) continue;
    setting->set_on_value_tracking([self](const std::shared_ptr<IAppSetting>&,
                                          const std::shared_ptr<IAppSettingGuiAdapter>& gui,
                                          const std::shared_ptr<zuv::IAppSettingValueReadOnly>& current,
                                          const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit,
                                          EAppSettingAcceptState& accept) {
      if (self) self->check_encoder_selection(gui, current, edit, accept);
    });
    if (setting->have_choices(choices))
      choices->Seton_choices_update([self](const std::shared_ptr<IOptionChoices>& sender) {
        if (self) self->fill_encoder_choices(sender);
      });
  }
}

// Makes the window ready for one opening, in a fixed order: forget old engine verdicts, make the
// rows or renew stale ones, start the edit, then show the level. Returns false when the edit
// cannot be started; Fediting then stays false, and end_edit has nothing to end.
bool TSettingsForm::prepare(const std::shared_ptr<IConversionSession>& session) {
  FSession = session;
  // An engine installed meanwhile is seen.
  Fengine_checks.clear();
  if (!FAdapter) {
    // The rows fill their lists through the hooks as they are made.
    build_hooks();
    FAdapter = std::make_unique<zuv::TAppSettingsGUIAdapter>(Fsettings, EditSearch, LBSearch, LBSettings,
                                                             Foptions.services);
  } else if (Frows_stale) {
    // Reached when the language or the look changed while no edit was open. The rows are renewed
    // before start_edit_settings, so the edit begins on the new ones.
    rebuild_rows();
  }
  Frows_stale = false;
  if (!FAdapter->start_edit_settings()) return false;
  // Set only once the adapter has really started the edit; it decides whether end_edit acts and
  // whether rows may be refreshed at once.
  Fediting = true;
  // Without the blocker, showing the stored level would run CbSettingLevelChange and write the
  // value just read back into the settings.
  const QSignalBlocker quiet(CbSettingLevel);
  CbSettingLevel->setCurrentIndex(static_cast<int>(Fsettings->get_settings_expertise()));
  return true;
}

// Opens the dialog and blocks until it is closed; true means that Ok was pressed. False does not
// mean that nothing changed, since Apply may have been pressed before Cancel.
bool TSettingsForm::Execute(const std::shared_ptr<IConversionSession>& session) {
  if (!prepare(session)) return false;
  // Typing searches at once; a term left from the last opening is replaced.
  EditSearch->setFocus();
  EditSearch->selectAll();
  if (TSplashForm* splash = TSplashForm::instance()) {
    // Centres the dialog on a visible main window. With that window's centre at (960, 540) and a
    // dialog of 840 by 504, whose own centre is (419, 251), the top left corner goes to (541,
    // 289). Without a visible main window no position is set.
    if (QWidget* main = splash->main_form(); main != nullptr && main->isVisible())
      move(main->geometry().center() - rect().center());
  }
  return exec() == kOk;
}

// Judges the engine folder and spreads the verdict: to the caller through accept, to the Ok and
// Apply buttons through set_refused and, if there is a row, to its description and the problem
// list.
void TSettingsForm::check_engine_folder(const std::shared_ptr<IAppSetting>& setting,
                                        const std::shared_ptr<IAppSettingGuiAdapter>& gui,
                                        const std::shared_ptr<zuv::IAppSettingValueReadOnly>& current,
                                        const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit,
                                        EAppSettingAcceptState& accept) {
  const std::string text = trimmed(value_text(current, edit));
  // Stays false when the setting has no preset or the preset has no default; the text is then
  // judged as a folder of the user's choice.
  bool is_default = false;
  std::shared_ptr<IOptionChoice> def;
  if (setting && setting->get_setting_preset() && setting->get_setting_preset()->have_def(def) && def)
    is_default = text == def->Getvalue_as_string();
  // The answer is kept per folder text while the window edits.
  const auto key = std::make_pair(text, is_default);
  // Both parts belong in the key because the validation takes both. Going from folder A to B and
  // back to A validates A once; its verdict is then reused until the next prepare clears the map,
  // even if the folder's contents change meanwhile.
  auto it = Fengine_checks.find(key);
  if (it == Fengine_checks.end()) it = Fengine_checks.emplace(key, validate_engine_folder(text, is_default)).first;
  const TSettingVerdict& verdict = it->second;
  accept = verdict.accept;
  // Anything but ok blocks here, a warning included, whereas check_written_folder blocks on an
  // error only.
  set_refused("bin_folder", accept != EAppSettingAcceptState::acceptstate_ok);
  if (gui) {
    gui->set_description(verdict.description);
    update_problem_list(gui, accept);
  }
}

// Runs the general check for a folder that must be writable, then lets the stricter rule for the
// working folder override it. The outcome goes to accept and the buttons even without a row.
void TSettingsForm::check_written_folder(const std::string& key, const std::shared_ptr<IAppSettingGuiAdapter>& gui,
                                         const std::shared_ptr<zuv::IAppSettingValueReadOnly>& current,
                                         const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit,
                                         EAppSettingAcceptState& accept) {
  const std::string text = value_text(current, edit);
  zuv::TFolderCheck check = zuv::check_writable_folder(text);
  if (key == "working_folder") {
    // The working folder is the user's alone: one that others may write to
    // is refused with its own reason.
    const TSettingVerdict verdict = validate_working_folder(text);
    // Only an error replaces the general result. Any milder verdict is ignored, and the state and
    // description of the first check stand.
    if (verdict.accept == EAppSettingAcceptState::acceptstate_error) {
      check.accept = verdict.accept;
      check.description = verdict.description;
    }
  }
  accept = check.accept;
  const bool refused = accept == EAppSettingAcceptState::acceptstate_error;
  set_refused(key, refused);
  if (!gui) return;
  // The description is set for every outcome, so a warning can still be read on the row although
  // it is not counted among the problems.
  gui->set_description(check.description);
  // A folder that is not there yet is made when it is first needed: only a
  // refused one needs the user's attention.
  update_problem_list(gui, refused ? accept : EAppSettingAcceptState::acceptstate_ok);
}

// Keeps the keys that forbid leaving with Ok or Apply. With both written folders refused, mending
// one removes only its key and the buttons stay disabled until the other goes too. Repeated calls
// with the same answer change nothing.
void TSettingsForm::set_refused(const std::string& key, bool refused) {
  if (refused) Frefused.insert(key);
  else Frefused.erase(key);
  BtApply->setEnabled(Frefused.empty());
  BtOk->setEnabled(Frefused.empty());
}

// Judges an encoder preference list. It does not call set_refused, so a bad selection is reported
// and listed as a problem but does not disable Ok and Apply through Frefused.
void TSettingsForm::check_encoder_selection(const std::shared_ptr<IAppSettingGuiAdapter>& gui,
                                            const std::shared_ptr<zuv::IAppSettingValueReadOnly>& current,
                                            const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit,
                                            EAppSettingAcceptState& accept) {
  // The edited value comes first and the current one stands in for it, the same precedence as in
  // value_text.
  std::shared_ptr<zuv::IAppSettingValueReadOnly> value = edit;
  if (!value) value = current;
  const TSettingVerdict verdict = validate_encoder_selection(value);
  accept = verdict.accept;
  if (!gui) return;
  // An empty description leaves the row's present text alone; the folder checks overwrite it every
  // time.
  if (!verdict.description.empty()) gui->set_description(verdict.description);
  update_problem_list(gui, accept);
}

// Brings an encoder list up to date. Availability is reset first and then granted again to each
// encoder that works, while choices are looked up by name and reused, so filling twice adds no
// duplicates.
void TSettingsForm::fill_encoder_choices(const std::shared_ptr<IOptionChoices>& choices) {
  if (!choices) return;
  choices->reset_available();
  std::vector<std::shared_ptr<IffmpegEncoder>> encoders;
  // The unit name of the choices selects which encoders are listed, which is how one filler can
  // serve every encoder setting.
  encoder_dictionary()->list_encoders(choices->Getunit_name(), encoders);
  for (const auto& encoder : encoders) {
    const std::string name = encoder->codec_name();
    std::shared_ptr<IOptionChoice> choice;
    if (!choices->find_choice_by_name(name, choice))
      choice = choices->new_choice_with_value(name, zuv::TValue::From(name), "");
    // A working encoder shows its measured speed. At 1.25 the caption gets the sign of the second
    // class, and the help text shows x1.25 in that class's colour.
    if (encoder->is_working()) {
      const double speed = encoder->speed();
      const auto [colour, sign] = speed_look(speed);
      choice->Setchoice_caption(zuv::translate_fmt("%s (%s)", encoder->caption(), std::string(sign)));
      choice->Setchoice_help(zuv::translate_fmt(
          "%s.<br/>Speed for 1920x1080 (FHD) encoding:<a style=\"color:%s; font-weight: bold;\"> x%.2f</a>",
          encoder->long_name(), std::string(colour), speed));
      choice->Setavailable(true);
    } else {
      // Setavailable is not called on this path, so the state left by reset_available stands. The
      // help text tells an encoder that is present but fails from one that is not there at all.
      choice->Setchoice_caption(zuv::translate_fmt("%s (☠)", encoder->caption()));
      choice->Setchoice_help(zuv::translate_fmt(
          encoder->is_available() ? "<a class=\"bad\" style=\"font-weight: bold;\">UNWORKABLE:</a> %s"
                                  : "<a class=\"bad\" style=\"font-weight: bold;\">UNAVAILABLE:</a> %s",
          encoder->long_name()));
    }
  }
}

// Fills the language list in two parts: the translations the parser knows, then the entry for the
// system language, which is kept apart because its name and text follow the user's locale.
void TSettingsForm::fill_language_choices(const std::shared_ptr<IOptionChoices>& choices) {
  if (!choices) return;
  choices->reset_available();
  const zuv::TFlagsImageList* flags = Foptions.services.flags;
  // -1 stands for no picture in each case: no flag list, no locale, or a picture name that indexOf
  // does not find.
  auto flag_of = [flags](const std::shared_ptr<zuv::ILocale>& locale) -> int32_t {
    if (!flags || !locale) return -1;
    return static_cast<int32_t>(
        flags->names().indexOf(q(zuv::TFlagsImageList::flag_picture_id(locale->lang_flag_id()))));
  };
  std::shared_ptr<zuv::ITranslationParser> parser;
  // Without a parser the first part is skipped, and the system entry falls back to English below.
  const bool have_parser = zuv::global_translation_parser(parser) && parser;
  if (have_parser) {
    for (const zuv::TTranslationAvailable& entry : parser->availables()) {
      const std::string key = zuv::translation_key(entry);
      if (key.empty()) continue;
      std::shared_ptr<IOptionChoice> choice;
      // Order, locale, title and flag are set only when a choice is first made. One found again is
      // just marked available, so it keeps the texts it was created with.
      if (!choices->find_choice_by_name(key, choice)) {
        choice = choices->new_choice_with_value(key, zuv::TValue::From(key), "");
        choice->Setchoice_order(zuv::translation_sort_key(entry));
        if (entry.lang) choice->Setchoice_locale(locale_code(entry.lang));
        auto adapter = zuv::new_setting_gui_adapter(nullptr);
        adapter->Settitle(zuv::translation_display_text(entry));
        adapter->Sethint(zuv::translation_display_text(entry));
        adapter->Setimage_index(flag_of(entry.lang));
        choice->set_gui_adapter(adapter);
      }
      choice->Setavailable(true);
    }
  }
  choices->sort();

  // Looked up by the name "default" the first time only. The entry is renamed further down, for
  // example to "fr-FR|public", so a later call could no longer find it by that name and relies on
  // this weak reference.
  std::shared_ptr<IOptionChoice> system = Fsystem_language.lock();
  if (!system && !choices->find_choice_by_name("default", system)) return;
  Fsystem_language = system;
  std::shared_ptr<IAppSettingGuiAdapter> adapter;
  if (!system->have_gui_adapter(adapter) || !adapter) {
    adapter = zuv::new_setting_gui_adapter(nullptr);
    system->set_gui_adapter(adapter);
  }
  const auto locale = zuv::international()->user_default();
  zuv::TTranslationAvailable entry;
  // The user's own language is offered only if a translation for it exists. A locale with code
  // "fr-FR" then gives the name "fr-FR|public"; otherwise the entry becomes English, United
  // States.
  if (have_parser && locale && parser->is_available(locale, entry)) {
    const std::string code = locale_code(locale);
    system->Setchoice_name(code + "|public");
    system->Setchoice_locale(code);
    adapter->Settitle(zuv::translate_fmt("System language (%s)", locale->display_eng()));
    adapter->Sethint(locale->display_eng());
    adapter->Setimage_index(flag_of(locale));
  } else {
    system->Setchoice_name("en-US|public");
    system->Setchoice_locale("en-US");
    adapter->Settitle(zuv::translate("Software language (English, United States)"));
    adapter->Sethint(zuv::translate("English, United States"));
    adapter->Setimage_index(flags ? static_cast<int32_t>(flags->names().indexOf("us")) : -1);
  }
  system->Setavailable(true);
}

// Starts an online listing for the translator id and uses no result here.
void TSettingsForm::refresh_language_choices() {
  std::shared_ptr<IAppSetting> setting;
  if (!Fsettings->setting_find("lang_translator_id", setting)) return;
  // During an edit the typed id counts, so the list can be refreshed for a new id before it is
  // applied. Asking is_editing first means that no edit is started just to read the value.
  const std::string id = setting->is_editing() ? setting->get_edit_value()->as_string()
                                               : setting->get_current_value()->as_string();
  std::shared_ptr<zuv::ITranslationParser> parser;
  if (zuv::global_translation_parser(parser) && parser) parser->start_list_op(zuv::txsrc_online, id);
}

// The bubble function from the options goes before the splash window's own. With neither of them
// the text is dropped without notice.
void TSettingsForm::show_bubble(const std::string& text, QWidget* control) {
  if (Foptions.bubble) {
    Foptions.bubble(text, control, 80, -80);
  } else if (TSplashForm* splash = TSplashForm::instance()) {
    splash->ShowBubble(text, control, 80, -80);
  }
}

// Runs when the translator id's editor is left. Texts of up to three bytes are ignored: "abc"
// shows nothing, "abcd" does. The bubble points at the refresh button in the language row, not at
// the field just left, and is skipped if that button cannot be found.
void TSettingsForm::show_refresh_bubble(const std::shared_ptr<zuv::IAppSettingValueReadWrite>& edit) {
  if (!edit || edit->as_string().size() <= 3) return;
  const auto adapter = adapter_of("lang_langid");
  QWidget* control = nullptr;
  if (!adapter || !zuv::FindStyledControl(*adapter, "BtRefresh", control)) return;
  show_bubble(zuv::translate("Please click here to refresh the list of available translations"), control);
}

// Composes the message at once but shows it later, from the event loop. With 12 entries, 3 of them
// on channel "abcd", and that id set, it reads "12 translation(s) available." and, on a second
// line, Found 3 from "abcd".
void TSettingsForm::do_translation_list_changed(const std::vector<zuv::TTranslationAvailable>& list) {
  std::string message;
  std::shared_ptr<IAppSettingGuiAdapter> anchor;
  if (auto translator = adapter_of("lang_translator_id")) {
    message = zuv::translate_fmt("%d translation(s) available.", static_cast<int32_t>(list.size()));
    std::shared_ptr<IAppSetting> setting;
    if (Fsettings->setting_find("lang_translator_id", setting)) {
      // The edited id while the window edits; closed, the current one (an
      // edit started now would outlive the window and later write back the
      // value of this moment).
      std::string id;
      std::shared_ptr<zuv::IAppSettingValueReadWrite> edit;
      if (Fediting && setting->start_edit(edit) && edit)
        id = trimmed(edit->as_string());
      else if (const auto current = setting->get_current_value())
        id = trimmed(current->as_string());
      // Without an id there is nothing to compare the channels with, so the message keeps its
      // first line only.
      if (!id.empty()) {
        const auto found = std::count_if(list.begin(), list.end(),
                                         [&](const zuv::TTranslationAvailable& e) { return e.channel == id; });
        message += "\n" + zuv::translate_fmt("Found %d from \"%s\"", static_cast<int32_t>(found), id);
      }
    }
    anchor = translator;
  }
  // The language row is preferred as the place for the bubble; the translator row serves only when
  // there is none.
  if (auto language = adapter_of("lang_langid")) anchor = language;
  if (!anchor) return;
  QPointer<TSettingsForm> self(this);
  // Queued, so it runs after the caller has returned. The captured anchor keeps the row's adapter
  // alive until then, while a window destroyed in the meantime makes the call fall away.
  QMetaObject::invokeMethod(
      this,
      [self, message, anchor] {
        if (!self) return;
        // Tested when the call runs and not when it was queued, since the window may have been
        // closed in between.
        if (self->isVisible()) {
          QWidget* control = zuv::row_widget(anchor->Getedit_object());
          self->show_bubble(message, control);
        }
        // Closed, the next opening shows every row again; refreshed now, the
        // row would start an edit of the value of this moment.
        if (self->Fediting) anchor->refresh_gui(false);
      },
      Qt::QueuedConnection);
}

void TSettingsForm::handle_translation_changed() {
  // The warning line is composed here; the window's other texts are the
  // translation engine's.
  if (!FProblematics.empty()) show_problem_count();
  // Never opened so far: the first prepare will make the rows in the new language anyway.
  if (!FAdapter) return;
  if (!Fediting) {
    // prepare picks this flag up and renews the rows before it starts the next edit.
    Frows_stale = true;
    return;
  }
  rebuild_rows();
}

// Setting the dynamic property "darkTheme" on the window is the signal for a changed look. The
// cast is valid because the event type is tested first, and the base class still gets the event.
bool TSettingsForm::event(QEvent* event) {
  if (event->type() == QEvent::DynamicPropertyChange &&
      static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "darkTheme")
    look_changed();
  return QDialog::event(event);
}

void TSettingsForm::look_changed() {
  // The rows' rich texts (the folders' and encoders' verdicts) carry the
  // colours of the look they were made in. While the window edits, each row
  // takes its style again, with the texts it shows; closed, the rows are
  // made again at the next opening (a row styled outside an edit would
  // start an edit of the values of this moment).
  if (!FAdapter) return;
  if (!Fediting) {
    Frows_stale = true;
    return;
  }
  // Goes through the settings and not the list items, so rows hidden at the moment are restyled as
  // well. A setting without a row adapter is passed over.
  for (const auto& group : Fsettings->get_groups())
    for (const auto& setting : group->get_group_settings()) {
      std::shared_ptr<IAppSettingGuiAdapter> row;
      if (setting && setting->have_gui_adapter(row) && row) row->refresh_gui(true);
    }
}

// Makes all rows again, both before an edit (from prepare) and in the middle of one (after a
// change of language). The lists are disabled meanwhile, so they take no input while their rows
// are being replaced.
void TSettingsForm::rebuild_rows() {
  LBSearch->setEnabled(false);
  LBSettings->setEnabled(false);
  try {
    FAdapter->generate_settings_gui();
  } catch (...) {
    // Enabled again before the exception goes on; otherwise a failed rebuild would leave both
    // lists dead for as long as the window lives.
    LBSearch->setEnabled(true);
    LBSettings->setEnabled(true);
    throw;
  }
  LBSearch->setEnabled(true);
  LBSettings->setEnabled(true);
}

// Keeps one entry per row adapter, with new errors put in front and new warnings at the back,
// because BtInspectClick goes to the first. Warnings A and B followed by error C give C, A, B. A
// row already listed keeps its place until its state is ok.
void TSettingsForm::update_problem_list(const std::shared_ptr<IAppSettingGuiAdapter>& gui,
                                        EAppSettingAcceptState accept) {
  const auto it = std::find(FProblematics.begin(), FProblematics.end(), gui);
  const bool listed = it != FProblematics.end();
  bool changed = false;
  switch (accept) {
    case EAppSettingAcceptState::acceptstate_ok:
      if (listed) {
        FProblematics.erase(it);
        changed = true;
      }
      break;
    case EAppSettingAcceptState::acceptstate_warn:
      if (!listed) {
        FProblematics.push_back(gui);
        changed = true;
      }
      break;
    case EAppSettingAcceptState::acceptstate_error:
      if (!listed) {
        FProblematics.insert(FProblematics.begin(), gui);
        changed = true;
      }
      break;
  }
  // The same verdict arriving again, as it may while the user types, leaves the warning line
  // untouched.
  if (!changed) return;
  if (FProblematics.empty()) {
    LayoutProblem->hide();
    return;
  }
  LayoutProblem->show();
  show_problem_count();
}

// Kept apart from update_problem_list because a change of language must compose the text again
// with the count unchanged.
void TSettingsForm::show_problem_count() {
  LblWarn->setText(q(zuv::translate_fmt("%d setting(s) must be checked.", static_cast<int32_t>(FProblematics.size()))));
}

// Brings the first listed problem to the top of the view. It stays on the list; only a new verdict
// of ok removes it.
void TSettingsForm::BtInspectClick() {
  if (FProblematics.empty()) return;
  QListWidgetItem* item = zuv::row_item(FProblematics.front()->Getedit_object());
  if (item == nullptr) return;
  if (item->isHidden()) {
    item->setHidden(false);
    // The list has to lay out the row just shown before scrollToItem can find its place.
    QApplication::processEvents();
  }
  LBSettings->scrollToItem(item, QAbstractItemView::PositionAtTop);
}

// The clamp keeps the cast within the four levels: -1, the index of a combo box without a
// selection, becomes 0. The level goes to the settings at once and does not wait for Ok.
void TSettingsForm::CbSettingLevelChange(int index) {
  const int level = std::clamp(index, 0, 3);
  Fsettings->set_settings_expertise(static_cast<zuv::EAppSettingExpertise>(level));
}

// Takes over the edited values but leaves the edit open, so Fediting stays true. Unlike Ok it does
// not call save_now.
void TSettingsForm::BtApplyClick() { Fsettings->editing_apply(); }

// The one place where an edit ends: true drops the changes, false keeps them. A second call does
// nothing, so the buttons, reject and the destructor can all call it without knowing who came
// first.
void TSettingsForm::end_edit(bool cancelled) {
  if (!Fediting) return;
  // Cleared before the adapter is called, so that whatever runs during the closing already sees
  // the window as not editing.
  Fediting = false;
  if (FAdapter) FAdapter->end_edit_settings(cancelled);
}

void TSettingsForm::BtCancelClick() {
  end_edit(true);
  done(kCancel);
}

// The order matters: the edit must be taken over before save_now can see the changes, and the
// question about a restart comes after both. The dialog closes with kOk even if saving failed; a
// notification of its own reports that.
void TSettingsForm::BtOkClick() {
  end_edit(false);
  save_now();
  if (Fsettings->need_restart()) {
    auto n = zuv::new_notification("need_restart", "TGeneralDialog");
    n->dialog_parameters().add("scale_x", TSplashForm::layout_scale(this, false));
    n->dialog_parameters().add("scale_y", TSplashForm::layout_scale(this, true));
    n->dialog_parameters().add("title", zuv::translate("Restart needed"));
    n->dialog_parameters().add("body",
                               zuv::translate("<div>The software need to be restarted to apply some settings.</div>") +
                                   "\n" + zuv::translate("<div>Click the Close button when you are ready.</div>"));
    n->add_standard_button(zuv::mrClose, "ButtonStyleAction1ZUV", "");
    n->set_dialog_flags({zuv::EDialogFlags::dialogflag_modal, zuv::EDialogFlags::dialogflag_RestartAppOnClose});
    zuv::notification_service()->PushNotification(n);
  }
  done(kOk);
}

void TSettingsForm::save_now() {
  // Saved at once rather than by the next lazy save, so that a failure is
  // told while the user still knows what was changed.
  const auto store = std::dynamic_pointer_cast<zuv::IAppSettingsInternal>(Fsettings);
  // Nothing is written when the store lacks the internal interface or holds no changes, so Ok in
  // an untouched window costs no save.
  if (!store || !store->is_modified()) return;
  const zuv::TResult saved = store->save_settings(false);
  if (saved.ok()) return;
  auto n = zuv::new_notification("settings_not_saved", "TGeneralDialog");
  n->dialog_parameters().add("scale_x", TSplashForm::layout_scale(this, false));
  n->dialog_parameters().add("scale_y", TSplashForm::layout_scale(this, true));
  n->dialog_parameters().add("title", zuv::translate("Settings not saved"));
  // The body is HTML, so the reason is escaped; a "<" in it would otherwise be read as the start
  // of a tag.
  n->dialog_parameters().add(
      "body", zuv::translate_fmt("<div>The settings could not be saved: %s</div>", zuv::html_escaped(saved.reason())));
  n->add_standard_button(zuv::mrClose, "ButtonStyleAction1ZUV", "");
  n->set_dialog_flags({zuv::EDialogFlags::dialogflag_modal});
  zuv::notification_service()->PushNotification(n);
}

// QDialog comes here on Escape and when the window is closed by the system. Execute then returns
// false, as after Cancel.
void TSettingsForm::reject() {
  // Closed another way than by its buttons: the edit is dropped.
  end_edit(true);
  QDialog::reject();
}

void TSettingsForm::mousePressEvent(QMouseEvent* event) {
  // Hands the drag to the window system when the press lands on a part of the dialog that no child
  // widget claims. The handle is null until the native window exists.
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
  QDialog::mousePressEvent(event);
}

}  // namespace pellora
