// The splash window: the first window of the program and the controller of
// start-up. It shows the current step and a status line, applies the user's
// scale and theme, runs the update step, creates the other windows in a fixed
// order through their factories, hands over to the main window, and then
// stays alive (faded out) to serve shutdown requests, later update searches
// and text bubbles.
//
// The splash window creates the others through TSplashOptions::forms,
// factories keyed by class name ("Ttessaro_mainform", "TSettingsForm", ...);
// without a main window factory a bare window ends the chain. A window that the
// repository calls (the encoder test and information windows) is registered
// through its forwarder (test_client(), editor()), which drops the calls once
// the window is gone.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/localisation/localisation_interfaces.h"
#include "core/notifications/notif_interfaces.h"
#include "core/process/os_utils_app_instance.h"
#include "core/process/os_utils_version.h"
#include "core/zuv/install/update_interfaces.h"

class QLabel;
class QProgressBar;
class QTimer;
class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace zuv {
class TFlagsImageList;
class TTranslationEngine;
class TCSSDictionary;
class TCSSLookupHtLabel;
}  // namespace zuv

namespace pellora {

// A window that shows the translations' list or follows the applied
// translation (the settings and main windows); the splash window tells it.
class ITranslationAwareForm {
public:
  virtual ~ITranslationAwareForm() = default;
  // On the GUI thread, with the translations the parser lists.
  virtual void do_translation_list_changed(const std::vector<zuv::TTranslationAvailable>&) {}
  // On the GUI thread, after a translation was applied.
  virtual void handle_translation_changed() {}
};

// The splash window's translation engine data: the capture rules, the names
// never translated, the sources and the originals of every window's texts.
inline constexpr const char* kSplashTranslationData = ":/pellora/forms/translation_engine.json";
// The program's folder of local translation files.
inline constexpr const char* kProgramLanguageFolder = "~/.ZUV/pellora/1/lang";
// The folder of flag pictures ("<flag id>.png") beside the program's own.
inline constexpr const char* kProgramFlagsFolder = "~/.ZUV/pellora/1/flags";

// Makes a window with the application as owner (no parent).
using TFormFactory = std::function<QWidget*()>;

// The windows the chain creates, by their class names: "TGeneralDialog",
// "TFrmTargetFileChoice", "TSettingsForm", "TInfosForm", "TFrmEncoderTest",
// "TLogViewerForm", "TAboutForm", "Ttessaro_mainform". A window without
// factory is skipped (its step still shows); without a main window factory a
// bare main window ends the chain.
struct TSplashOptions {
  std::map<std::string, TFormFactory> forms;
  std::function<std::shared_ptr<zuv::IOnlineBundle>(const std::shared_ptr<zuv::IExeVersion>&)> make_bundle;
  int fade_in_delay_ms = 800;
  int fade_in_ms = 1000;
  int switch_ms = 2000;
  // How long the chain waits, after the search started, for an outcome.
  int update_wait_ms = 10000;
  // The form data of the translation engine (a file or a Qt resource).
  std::string translation_data = kSplashTranslationData;
};

class TSplashForm;

// The splash window's answers to the services (held by them in shared
// pointers; the window itself belongs to Qt).
class TSplashServices : public zuv::IAppShutdown,
                        public zuv::IAppInstanceNotif,
                        public zuv::INotificationCompletion,
                        public zuv::IOnlineBundleNotifier {
public:
  explicit TSplashServices(TSplashForm* form);
  bool shutdown(bool restart) override;
  void on_new_instance(const std::shared_ptr<zuv::IAppInstanceControl>& control,
                       const std::vector<std::string>& params, int32_t& exit_code) override;
  void OnNotificationInstanceCompleted(const zuv::INotificationInstancePtr& instance) override;
  void OnOnlineBundleNotify(const std::shared_ptr<zuv::IOnlineBundle>& bundle,
                            zuv::EOnlineBundleStatus status) override;

private:
  QPointer<TSplashForm> Fform;
};

class TSplashForm : public QWidget {
public:
  explicit TSplashForm(TSplashOptions options = {});
  ~TSplashForm() override;

  // The process-wide splash window (nullptr when none exists).
  static TSplashForm* instance();
  // No update server is set: nothing is ever searched online.
  static bool online_updates_off();

  std::shared_ptr<TSplashServices> services() const { return Fservices; }

  // The steps of the chain.
  void load_settings();
  void launch_autoupdate();
  void launch_engine_check();
  void load_all_forms();
  void switch_to_mainform();

  // The step and status lines: translated; an empty text changes nothing;
  // from another thread, posted to the GUI thread.
  void update_current_step(const std::string& text, bool wrap);
  void update_status_caption(const std::string& text, bool wrap);
  // "dark" (exactly) selects the dark look, anything else the light one:
  // the CSS dictionary's sheet in use and the application's style sheet.
  void update_skin(const std::string& theme);
  // Clamped to 0.5 .. 4.0; scales the dialogs and the main window.
  void update_scale(float scale);
  // Starts loading the translation of the `lang_langid` setting ("user"
  // without it) when it is not loaded yet, or always with `force`; false
  // without parser, for a translation not available, or one loaded already.
  bool load_translation(bool force);
  // Starts loading the translation of that key (a listed one only).
  bool user_translation_update(const std::string& langid);
  // Logs the applied translation and tells the windows that follow it.
  void on_translation_loaded();
  zuv::TTranslationEngine* translation_engine() const { return Ftranslation_engine; }
  // The country and language flags, by flag id (the settings window's
  // language choices, the information window's streams).
  const zuv::TFlagsImageList* flags() const { return FlagsImageList.get(); }
  std::shared_ptr<zuv::ITranslation> current_translation() const { return Fcurrent_translation; }
  // Shows the text bubble for text length / 6 seconds, 4 .. 20.
  void ShowBubble(const std::string& text, QWidget* control, float x, float y);
  static double bubble_duration_seconds(const std::string& text);

  // The answers of the services.
  bool shutdown(bool restart);
  void OnOnlineBundleNotify(const std::shared_ptr<zuv::IOnlineBundle>& bundle, zuv::EOnlineBundleStatus status);
  void OnNotificationInstanceCompleted(const zuv::INotificationInstancePtr& instance);

  // What the window holds, for the other windows.
  float scale() const { return Fscale; }
  bool dark() const { return Fdark; }
  bool init_completed() const { return Finit_completed; }
  // The application's HTML style sheets ("LightTheme", "DarkTheme").
  zuv::TCSSDictionary* css_dictionary() const { return CSSDictionary; }
  QWidget* form(const std::string& name) const;
  QWidget* main_form() const { return form("Ttessaro_mainform"); }
  std::shared_ptr<zuv::IOnlineBundle> updater_bundle() const { return FUpdaterBundle; }
  std::string current_step() const;
  std::string status_caption() const;
  // Every text the step line showed, in order.
  const std::vector<std::string>& step_history() const { return Fsteps; }
  QWidget* bubble() const;

  // Window scaling: the client size times s over the window's present scale.
  static void scale_window(QWidget* window, float s);
  // A window's present scale, horizontal or vertical (1 until one is set).
  static float layout_scale(const QWidget* window, bool vertical);
  static void set_layout_scale(QWidget* window, float sx, float sy);
  static float clamp_scale(float s);

protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  void set_line(zuv::TCSSLookupHtLabel* label, const std::string& text, bool wrap, const char* wrap_id, bool is_step);
  void fade_in_finished();
  void make_form(const std::string& step, const std::string& name);
  void download_timer_off();
  void push_update_failed(const std::shared_ptr<zuv::IOnlineBundle>& bundle, bool network);
  void push_update_available(const std::shared_ptr<zuv::IOnlineBundle>& bundle);
  void process_messages();
  bool on_gui_thread() const;
  void create_translation_engine();

  TSplashOptions Foptions;
  std::shared_ptr<TSplashServices> Fservices;
  std::shared_ptr<zuv::IOnlineBundle> FUpdaterBundle;
  std::shared_ptr<zuv::IExeVersion> FExeVersion;
  bool Finit_completed = false;
  bool Fsettings_loaded = false;
  bool Fupdate_outcome = false;
  bool Ftx_preloaded = false;
  std::shared_ptr<zuv::ITranslation> Fcurrent_translation;
  zuv::TTranslationEngine* Ftranslation_engine = nullptr;
  // The dialogs were made and the notification service started.
  bool Fpopup_started = false;
  bool Fdark = false;
  float Fscale = 1.0f;
  std::vector<std::string> Fsteps;
  std::map<std::string, QPointer<QWidget>> Fforms;

  zuv::TCSSDictionary* CSSDictionary = nullptr;
  QWidget* MainPanel = nullptr;
  zuv::TCSSLookupHtLabel* htSoftTitle = nullptr;
  zuv::TCSSLookupHtLabel* HtCurrentStep = nullptr;
  zuv::TCSSLookupHtLabel* HtRightLabel = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QTimer* DownloadProgressTimer = nullptr;
  QTimer* UpdateWaitTimer = nullptr;
  QGraphicsOpacityEffect* FormLayout = nullptr;
  QVariantAnimation* FadeInAnimation = nullptr;
  QWidget* PopupBubble = nullptr;
  QLabel* PnlBubble = nullptr;
  QTimer* BubbleTimer = nullptr;
  double FBubbleDuration = 4.0;
  int64_t FPopupTime = 0;
  std::unique_ptr<zuv::TFlagsImageList> FlagsImageList;
};

// The window that ends the chain until the program's main window exists.
QWidget* new_bare_main_form();

// Centres a window on the main window while that shows, else on the screen.
void place_on_main_form(QWidget* window);

}  // namespace pellora
