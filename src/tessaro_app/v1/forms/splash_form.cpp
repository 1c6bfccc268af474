/*
 * Takes the program from launch to its main window behind a frameless splash. The first showing
 * loads the settings and schedules a fade-in; the end of the fade starts the popup service and
 * then the update search. A final search status, the user's answer to an offer or a timeout leads
 * to launch_engine_check, which builds the other windows and fades the main one in while the
 * splash fades out. Update reports may come from other threads, so work on widgets and timers is
 * posted to the GUI thread, with a QPointer to guard against a form destroyed meanwhile.
 * Fpopup_started and Finit_completed keep the one-time stages from running twice, whichever route
 * reaches them first.
 */
#include "tessaro_app/v1/forms/splash_form.h"

#include <QApplication>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/text/core_interfaces.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_parser.h"
#include "core/localisation/qt/localisation_engine.h"
#include "core/log/log_objects.h"
#include "core/process/main_thread_dispatcher.h"
#include "core/notifications/qt/styled_htlabel.h"
#include "core/files/path_utils.h"
#include "core/qt/country_flags.h"
#include "core/settings/appsettings_core.h"
#include "core/process/utils_gui_wait.h"
#include "core/text/utils_html.h"
#include "core/zuv/zuv_online_settings.h"
#include "tessaro_app/v1/forms/pellora_themes.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/pellora_updater.h"
#include "tessaro_app/v1/conversion_session.h"

namespace pellora {

using zuv::EOnlineBundleStatus;
using zuv::Tlog_kind;

namespace {

// Set by the constructor and cleared by the destructor; null outside the form's life, so users of
// instance() must test it.
TSplashForm* g_splash = nullptr;

// Product id of the program's version information.
constexpr int32_t kProductId = 79;

QString q(const std::string& s) { return QString::fromStdString(s); }

// A steady clock: a change of the system's time cannot stretch or cut a bubble's display. The
// value has no meaning as a date; just the difference of two readings counts.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs `task` on the GUI thread: at once when called there, else posted.
void on_gui(QObject* context, std::function<void()> task) {
  // In the direct case the task has finished when on_gui returns; in the posted case it has not
  // even begun. Callers may therefore not rely on its effects, and the task must own what it
  // captures.
  if (QThread::currentThread() == context->thread()) {
    task();
  } else {
    // Qt drops the posted call if the context is destroyed before the event loop reaches it.
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
  }
}

// The bundle's log as an HTML body: escaped, lines joined by <br/>.
std::string html_report(const std::string& text) {
  // Escaping comes before the line breaks are put in; in the other order the break tags would be
  // escaped too and show as text.
  std::string body;
  for (const char c : zuv::html_escaped(text)) {
    if (c == '\n')
      body += "<br/>";
    else
      body += c;
  }
  return body;
}

}  // namespace

// --- TSplashServices

TSplashServices::TSplashServices(TSplashForm* form) : Fform(form) {}

// False stands both for a form already gone and for a main window that refused to close.
bool TSplashServices::shutdown(bool restart) {
  TSplashForm* form = Fform.data();
  return form != nullptr && form->shutdown(restart);
}

void TSplashServices::on_new_instance(const std::shared_ptr<zuv::IAppInstanceControl>&,
                                      const std::vector<std::string>&, int32_t& exit_code) {
  // A second start is refused; its paths are not opened.
  exit_code = 1;
}

void TSplashServices::OnNotificationInstanceCompleted(const zuv::INotificationInstancePtr& instance) {
  // The pointer is tested twice, here and inside the task, because the form can be destroyed while
  // a posted task waits. The captured shared pointer keeps the notification alive until then.
  QPointer<TSplashForm> form = Fform;
  if (!form) return;
  on_gui(form.data(), [form, instance] {
    if (form) form->OnNotificationInstanceCompleted(instance);
  });
}

void TSplashServices::OnOnlineBundleNotify(const std::shared_ptr<zuv::IOnlineBundle>& bundle,
                                           EOnlineBundleStatus status) {
  // Passed on in the caller's thread, without posting: the form's method itself moves its label
  // and timer work to the GUI thread.
  TSplashForm* form = Fform.data();
  if (form != nullptr) form->OnOnlineBundleNotify(bundle, status);
}

// --- TSplashForm

TSplashForm::TSplashForm(TSplashOptions options) : Foptions(std::move(options)) {
  // Published first, so that instance() already answers for code called during the construction
  // below.
  g_splash = this;
  setObjectName("TSplashForm");
  setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
  // The window itself paints nothing; what the user sees is MainPanel, whose style has rounded
  // corners that need a see-through window behind them.
  setAttribute(Qt::WA_TranslucentBackground);
  Fservices = std::make_shared<TSplashServices>(this);
  if (auto control = zuv::app_instance_control()) control->set_notification_client(Fservices);

  // The application's HTML style sheets; labels made from now on follow it.
  CSSDictionary = new zuv::TCSSDictionary(this);
  CSSDictionary->setObjectName("CSSDictionary");
  CSSDictionary->load(theme_css_entries(), "LightTheme");

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  MainPanel = new QWidget(this);
  MainPanel->setObjectName("MainPanel");
  // A plain QWidget does not paint its style sheet background without this attribute, and the
  // texts would float over the desktop.
  MainPanel->setAttribute(Qt::WA_StyledBackground);
  MainPanel->setProperty("styleLookup", "PanelStyleSplash");
  outer->addWidget(MainPanel);
  auto* layout = new QVBoxLayout(MainPanel);
  htSoftTitle = new zuv::TCSSLookupHtLabel(MainPanel);
  htSoftTitle->setObjectName("htSoftTitle");
  htSoftTitle->setHTMLText(zuv::html_enclose_in_div("ZUV PELLORA", "splash-title"));
  htSoftTitle->setAlignment(Qt::AlignHCenter);
  HtCurrentStep = new zuv::TCSSLookupHtLabel(MainPanel);
  HtCurrentStep->setObjectName("HtCurrentStep");
  HtCurrentStep->setHTMLText("###");
  HtRightLabel = new zuv::TCSSLookupHtLabel(MainPanel);
  HtRightLabel->setObjectName("HtRightLabel");
  HtRightLabel->setAlignment(Qt::AlignRight);
  for (zuv::TCSSLookupHtLabel* label : {htSoftTitle, HtCurrentStep, HtRightLabel}) label->setCSSDictionary(CSSDictionary);
  ProgressBar1 = new QProgressBar(MainPanel);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setProperty("styleLookup", "ProgressBarSplashStyleZVU");
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setMaximumHeight(7);
  ProgressBar1->setVisible(false);
  // The stretches share the spare height 2 : 1 : 1. With 100 spare pixels, 50 go above the title,
  // 25 between title and step, and 25 between step and right-hand label.
  layout->addStretch(2);
  layout->addWidget(htSoftTitle);
  layout->addStretch(1);
  layout->addWidget(HtCurrentStep);
  layout->addStretch(1);
  layout->addWidget(HtRightLabel);
  layout->addWidget(ProgressBar1);

  // Opacity starts at 0, so the panel stays unseen from the first show until the fade-in runs. The
  // hand-over in switch_to_mainform uses the same effect to fade the panel out. MainPanel owns the
  // effect once it is set.
  FormLayout = new QGraphicsOpacityEffect(MainPanel);
  FormLayout->setOpacity(0.0);
  MainPanel->setGraphicsEffect(FormLayout);
  FadeInAnimation = new QVariantAnimation(this);
  FadeInAnimation->setStartValue(0.0);
  FadeInAnimation->setEndValue(1.0);
  // Qt refuses a negative duration, so zero and below become 1 ms.
  FadeInAnimation->setDuration(std::max(1, Foptions.fade_in_ms));
  FadeInAnimation->setEasingCurve(QEasingCurve::OutExpo);
  connect(FadeInAnimation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { FormLayout->setOpacity(v.toDouble()); });
  // The end of the fade is what moves start-up on. Creating windows occupies the GUI thread and
  // would freeze a fade still running.
  connect(FadeInAnimation, &QVariantAnimation::finished, this, [this] { fade_in_finished(); });

  // Polls the bundle ten times a second, from an accepted offer until download_timer_off. The
  // percentage is rounded to the nearest whole: 41.6 shows as 42.
  DownloadProgressTimer = new QTimer(this);
  DownloadProgressTimer->setInterval(100);
  connect(DownloadProgressTimer, &QTimer::timeout, this, [this] {
    if (FUpdaterBundle) ProgressBar1->setValue(static_cast<int>(std::lround(FUpdaterBundle->total_percent())));
  });
  // Bounds the wait for the search. launch_autoupdate arms it; an outcome in OnOnlineBundleNotify
  // or the hand-over stops it. An offer counts as an outcome, so the user may take longer than the
  // limit to answer.
  UpdateWaitTimer = new QTimer(this);
  UpdateWaitTimer->setSingleShot(true);
  connect(UpdateWaitTimer, &QTimer::timeout, this, [this] {
    // No outcome of the search in time: start-up goes on without it.
    if (Fupdate_outcome || Finit_completed) return;
    zuv::log_root_add_commit(Tlog_kind::LK_WARNING, "The update search gave no answer in time; start-up goes on");
    Fupdate_outcome = true;
    launch_engine_check();
  });

  PopupBubble = new QWidget(this);
  PopupBubble->setObjectName("PopupBubble");
  // With these flags the bubble is a top-level window of its own although it has a parent; the
  // parent still deletes it.
  PopupBubble->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
  PopupBubble->setAttribute(Qt::WA_TranslucentBackground);
  PopupBubble->resize(200, 160);
  auto* bubble_layout = new QVBoxLayout(PopupBubble);
  bubble_layout->setContentsMargins(0, 0, 0, 0);
  PnlBubble = new QLabel(PopupBubble);
  PnlBubble->setObjectName("PnlBubble");
  PnlBubble->setWordWrap(true);
  PnlBubble->setProperty("styleLookup", "Phylactere");
  bubble_layout->addWidget(PnlBubble);
  BubbleTimer = new QTimer(this);
  BubbleTimer->setInterval(50);
  connect(BubbleTimer, &QTimer::timeout, this, [this] {
    // Fully opaque until the last second, then fading in proportion to the time left. For a
    // duration of 8 s, the opacity is 1 at 5 s, 0.6 at 7.4 s and 0 at 8 s, where the timer stops
    // and the bubble hides.
    const double shown = static_cast<double>(now_ms() - FPopupTime) / 1000.0;
    const double opacity = std::clamp(FBubbleDuration - shown, 0.0, 1.0);
    PopupBubble->setWindowOpacity(opacity);
    if (opacity <= 0.0) {
      BubbleTimer->stop();
      PopupBubble->hide();
    }
  });

  // Must exist before the first show, as load_settings has it crawl the application and then loads
  // a translation.
  create_translation_engine();
  FlagsImageList = std::make_unique<zuv::TFlagsImageList>();
  FlagsImageList->set_flags_folder(zuv::TPath::ResolveEnvVarReferences(kProgramFlagsFolder, true));
  FlagsImageList->update_flags();

  resize(675, 400);
  // A first look until load_settings reads the user's theme; the size just above is likewise the
  // unscaled one.
  update_skin("light");
  // The screen under the mouse pointer is preferred, then the primary one; with neither, the
  // window stays where it is. On a 1920 x 1080 screen at the origin the centre is (960, 540), so
  // the 675 x 400 window goes to (960 - 337, 540 - 200) = (623, 340).
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QPointF c = QRectF(screen->geometry()).center();
    move(static_cast<int>(std::lround(c.x())) - width() / 2, static_cast<int>(std::lround(c.y())) - height() / 2);
  }
}

TSplashForm::~TSplashForm() {
  // The engine goes first: nothing it reports reaches a window half gone.
  delete Ftranslation_engine;
  Ftranslation_engine = nullptr;
  // Withdraws the manager that fade_in_finished registers, so that no shutdown request is sent to
  // a form being destroyed.
  zuv::notification_service()->RegisterShutdownManager(nullptr);
  // The test leaves the pointer alone if another splash has taken it over since.
  if (g_splash == this) g_splash = nullptr;
}

TSplashForm* TSplashForm::instance() { return g_splash; }

// An empty host is how the settings say that there is no server. The same test leaves the
// translation engine without an update address.
bool TSplashForm::online_updates_off() { return zuv::web_services_host(*zuv::app_settings()).empty(); }

bool TSplashForm::on_gui_thread() const { return QThread::currentThread() == thread(); }

// Null both for a window never made and for one destroyed since, so callers need a single test.
QWidget* TSplashForm::form(const std::string& name) const {
  auto it = Fforms.find(name);
  return it == Fforms.end() ? nullptr : it->second.data();
}

std::string TSplashForm::current_step() const { return HtCurrentStep->HTMLText(); }
std::string TSplashForm::status_caption() const { return HtRightLabel->HTMLText(); }
QWidget* TSplashForm::bubble() const { return PopupBubble; }

// Lets the window repaint while start-up work holds the GUI thread. At most 151 messages are
// handled per call, so a steady flow cannot keep start-up from going on. Handlers run inside this
// call: a stage that must not be entered twice has to set its flag before it shows a step, as
// fade_in_finished does with Fpopup_started.
void TSplashForm::process_messages() {
  std::shared_ptr<zuv::IGuiMessageProcessor> processor = zuv::gui_message_processor_for_this_thread();
  if (!processor) return;
  for (int passes = 0; passes <= 150 && processor->HandleMessage(); ++passes) {
  }
}

void TSplashForm::set_line(zuv::TCSSLookupHtLabel* label, const std::string& text, bool wrap, const char* wrap_id, bool is_step) {
  // An empty text leaves the line as it is. OnOnlineBundleNotify relies on this: it passes both
  // its texts for every status, and many statuses fill just one of them.
  if (text.empty()) return;
  if (!on_gui_thread()) {
    // From another thread the whole call is repeated on the GUI thread. The text is copied, but
    // wrap_id stays a bare pointer, so it must be a string that lives on, such as a literal. The
    // label is a child of the form, so testing self covers it too.
    QPointer<TSplashForm> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, label, text, wrap, wrap_id, is_step] {
          if (self) self->set_line(label, text, wrap, wrap_id, is_step);
        },
        Qt::QueuedConnection);
    return;
  }
  const std::string shown = zuv::translate(text);
  // The history keeps the translated text without the enclosing div; captions are left out of it.
  if (is_step) Fsteps.push_back(shown);
  label->setHTMLText(wrap ? zuv::html_enclose_in_div(shown, wrap_id) : shown);
  // Without this the new line would not be painted until the work that follows it has ended.
  process_messages();
}

void TSplashForm::update_current_step(const std::string& text, bool wrap) {
  set_line(HtCurrentStep, text, wrap, "splash-version", true);
}

void TSplashForm::update_status_caption(const std::string& text, bool wrap) {
  set_line(HtRightLabel, text, wrap, "splash-mesg", false);
}

void TSplashForm::update_skin(const std::string& theme) {
  // Any name other than "dark" gives the light look. The flag is kept because windows made later
  // take it from make_form; the loop below reaches just those that exist now.
  Fdark = theme == "dark";
  apply_theme(CSSDictionary, Fdark);
  for (auto& [name, window] : Fforms) {
    if (window) window->setProperty("darkTheme", Fdark);
  }
}

// Bounds a scale taken from the settings: 0 becomes 0.5 and 10 becomes 4.
float TSplashForm::clamp_scale(float s) { return std::clamp(s, 0.5f, 4.0f); }

// A window never scaled has no such property and counts as 1. A zero or negative value does too,
// since scale_window divides by the result.
float TSplashForm::layout_scale(const QWidget* window, bool vertical) {
  bool ok = false;
  const float present = window->property(vertical ? "layoutScaleY" : "layoutScale").toFloat(&ok);
  return ok && present > 0.0f ? present : 1.0f;
}

void TSplashForm::set_layout_scale(QWidget* window, float sx, float sy) {
  window->setProperty("layoutScale", sx);
  window->setProperty("layoutScaleY", sy);
}

// The factor is absolute, not relative to the present size: the scale already applied is divided
// out first. A window 900 wide at 1.5 set to 2 becomes 900 * 2 / 1.5 = 1200, and setting 2 again
// leaves it at 1200.
void TSplashForm::scale_window(QWidget* window, float s) {
  if (window == nullptr) return;
  const float present_x = layout_scale(window, false);
  const float present_y = layout_scale(window, true);
  const int w = static_cast<int>(std::lround(window->width() * s / present_x));
  const int h = static_cast<int>(std::lround(window->height() * s / present_y));
  set_layout_scale(window, s, s);
  QFont font = window->font();
  // Qt gives -1 for a font sized in pixels; such a font keeps its size.
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * s / present_y);
    window->setFont(font);
  }
  window->resize(w, h);
}

void TSplashForm::update_scale(float scale) {
  // Windows not yet made come back as null and are skipped by scale_window. Those outside the
  // list, the splash among them, keep their size; load_settings scales the splash.
  Fscale = clamp_scale(scale);
  for (const char* name :
       {"TGeneralDialog", "Ttessaro_mainform", "TSettingsForm", "TFrmTargetFileChoice", "TInfosForm", "TFrmEncoderTest"})
    scale_window(form(name), Fscale);
}

void TSplashForm::create_translation_engine() {
  Ftranslation_engine = new zuv::TTranslationEngine(this);
  // The callbacks that need the form hold a guarded pointer rather than the form itself, so a late
  // report finds null instead of a destroyed window.
  QPointer<TSplashForm> self(this);
  Ftranslation_engine->OnInitializeTranslationLoader = [](zuv::TTranslationEngine* engine) {
    // The folder, the service's address and the signatures' key are the
    // program's own; the host and the key are settings.
    engine->set_folder_path(kProgramLanguageFolder);
    TPelloraSettings settings;
    read_settings(settings);
    const std::string host = zuv::web_services_host(*zuv::app_settings());
    // Without a host the address is left empty; the path alone would not be a usable one.
    engine->set_update_url(host.empty() ? std::string() : host + zuv::kTranslationServicePath);
    engine->set_sensitive_key(zuv::app_settings()->setting_string_value(zuv::kTranslationSensitiveKeySetting, ""));
  };
  Ftranslation_engine->OnTranslationListChanged = [self](zuv::TTranslationEngine*,
                                                         const std::vector<zuv::TTranslationAvailable>& list) {
    // A worker thread: the windows hear of it on the GUI thread.
    if (!self) return;
    // The list is captured by copy: the reference belongs to the caller and may be gone when the
    // posted call runs.
    QMetaObject::invokeMethod(
        self.data(),
        [self, list] {
          if (!self) return;
          if (auto* form = dynamic_cast<ITranslationAwareForm*>(self->form("TSettingsForm")))
            form->do_translation_list_changed(list);
        },
        Qt::QueuedConnection);
  };
  Ftranslation_engine->OnTranslationAfterApply = [self](zuv::TTranslationEngine*,
                                                        const std::shared_ptr<zuv::ITranslation>& translation, bool) {
    if (!self) return;
    // Stored before the report, which reads it, and kept for load_all_forms, which applies it
    // again to the windows made later.
    self->Fcurrent_translation = translation;
    self->on_translation_loaded();
  };
  // Unreadable data is logged and start-up goes on with the engine object in place, so the later
  // null tests on it still pass.
  try {
    Ftranslation_engine->load_form_data_file(Foptions.translation_data);
  } catch (const zuv::EZuvException& e) {
    zuv::log_root_add_commit(Tlog_kind::LK_ERROR, "The translation engine's data cannot be read: %s",
                             std::string(e.what()));
  }
}

// True means that a load was started. A missing parser, an unavailable language and one already
// loaded all give false, and then fade_in_finished tries once more after load_settings.
bool TSplashForm::load_translation(bool force) {
  std::shared_ptr<zuv::ITranslationParser> parser;
  if (!zuv::global_translation_parser(parser) || !parser) return false;
  zuv::ILogGroupPtr group;
  if (auto logged = std::dynamic_pointer_cast<zuv::IObjectWithLog>(parser))
    if (logged->log_group_init(group, "translation engine", zuv::log_root()) && group)
      group->AddLogText("Translation engine");
  // Messages go to the parser's own log group when there is one, else to the root log, so none is
  // lost.
  auto log = [&](Tlog_kind kind, const std::string& text) {
    if (group)
      group->AddLog(kind, text);
    else
      zuv::log_root_add_commit(kind, "%s", text);
  };
  // Stays in force when the setting is not registered; otherwise the language comes from
  // read_settings.
  std::string langid = "user";
  std::shared_ptr<zuv::IAppSetting> setting;
  if (zuv::app_settings()->setting_find("lang_langid", setting) && setting) {
    TPelloraSettings settings;
    read_settings(settings);
    langid = settings.lang_langid;
  } else {
    log(Tlog_kind::LK_WARNING, "Unable to find lang setting. Use default language");
  }
  zuv::TTranslationAvailable entry;
  if (!parser->is_available(langid, entry, true)) {
    log(Tlog_kind::LK_WARNING, zuv::format("Translation \"%s\" is not available.", langid));
    return false;
  }
  // A loaded translation is loaded again just when the caller forces it.
  if (!entry.loaded || force) {
    log(Tlog_kind::LK_INFO, zuv::format("Loading translation \"%s\"", langid));
    return parser->start_load_op(entry);
  }
  log(Tlog_kind::LK_VERBOSE, zuv::format("translation \"%s\" already loaded. Skipping", langid));
  return false;
}

// The order of the tests matters: is_available fills the entry that start_load_op takes. Unlike
// load_translation, it starts the load even for an entry already loaded, since the user has just
// chosen it.
bool TSplashForm::user_translation_update(const std::string& langid) {
  std::shared_ptr<zuv::ITranslationParser> parser;
  zuv::TTranslationAvailable entry;
  return zuv::global_translation_parser(parser) && parser && parser->is_available(langid, entry, false) &&
         parser->start_load_op(entry);
}

void TSplashForm::on_translation_loaded() {
  std::shared_ptr<zuv::ITranslationParser> parser;
  // A copy of the shared pointer: the translation being described stays alive even if another is
  // applied meanwhile.
  const std::shared_ptr<zuv::ITranslation> tx = Fcurrent_translation;
  if (zuv::global_translation_parser(parser) && parser && tx) {
    const zuv::TTranslationStats stats = tx->stats();
    const std::shared_ptr<zuv::ILocale> locale = tx->locale();
    std::string text = "Translation applied";
    text += "\n" + zuv::format("Language: %s", locale ? locale->lang_eng() : std::string());
    text += "\n" + zuv::format("Source: %s", zuv::translation_source_text(tx->source()));
    if (tx->source() == zuv::txsrc_online) text += "\n" + zuv::format("Channel: %s", tx->channel());
    text += "\n" + zuv::format("Date: %s", zuv::short_date_text(tx->translation_date(), true));
    text += "\n" + zuv::format("# Available: %d", stats.available_count);
    text += "\n" + zuv::format("# Original: %d", stats.original_count);
    // 450 texts out of 600 give 75.00%. With no original texts the result is 0 rather than a
    // division by zero.
    const double completion =
        stats.original_count > 0 ? stats.available_count * 100.0 / stats.original_count : 0.0;
    text += "\n" + zuv::format("Completion: %.2f%%", completion);
    zuv::ILogGroupPtr group;
    if (auto logged = std::dynamic_pointer_cast<zuv::IObjectWithLog>(parser)) {
      if (logged->log_group_init(group, "translation engine", zuv::log_root()) && group)
        group->AddLogText("Translation engine");
      if (group) group->AddLog(Tlog_kind::LK_INFO, text);
    }
  }
  // Told even when no report could be written. Before load_all_forms these windows do not exist,
  // and the cast of a null pointer skips them.
  for (const char* name : {"TSettingsForm", "Ttessaro_mainform"})
    if (auto* aware = dynamic_cast<ITranslationAwareForm*>(form(name))) aware->handle_translation_changed();
}

// One second for every six bytes, between 4 and 20 s: 60 bytes give 10 s, 24 or fewer give 4 s,
// 120 or more give 20 s. The size is in UTF-8 bytes, so accented letters count more than once.
double TSplashForm::bubble_duration_seconds(const std::string& text) {
  return std::clamp(static_cast<double>(text.size()) / 6.0, 4.0, 20.0);
}

void TSplashForm::ShowBubble(const std::string& text, QWidget* control, float x, float y) {
  // A bubble moving to another control is hidden first; on the same control it stays up and
  // changes its text. The stored pointer is compared, never followed, so the control may have been
  // destroyed since.
  if (PopupBubble->isVisible() && control != PopupBubble->property("placementTarget").value<QWidget*>())
    PopupBubble->hide();
  PnlBubble->setText(q(text));
  FPopupTime = now_ms();
  FBubbleDuration = bubble_duration_seconds(text);
  PopupBubble->setProperty("placementTarget", QVariant::fromValue(control));
  QPoint at;
  // With a control, x and y are an offset from its centre, and the bubble is centred there.
  // Without one they are a screen position: for (500, 400) and a bubble of 200 x 160, its corner
  // goes to (500 - 50, 400 - 160) = (450, 240), which puts it above the point.
  if (control != nullptr) {
    at = control->mapToGlobal(control->rect().center()) + QPoint(static_cast<int>(x), static_cast<int>(y)) -
         QPoint(PopupBubble->width() / 2, PopupBubble->height() / 2);
  } else {
    at = QPoint(static_cast<int>(x - PopupBubble->width() / 4.0f), static_cast<int>(y - PopupBubble->height()));
  }
  PopupBubble->move(at);
  PopupBubble->setWindowOpacity(1.0);
  PopupBubble->show();
  // Starting a running timer restarts it. With FPopupTime renewed above, a second text gets its
  // full duration.
  BubbleTimer->start();
}

void TSplashForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (Fsettings_loaded) return;
  // Set before the loading, so that neither a later show nor one arriving during load_settings
  // repeats it.
  Fsettings_loaded = true;
  load_settings();
  // The delay counts from the end of load_settings. A splash destroyed in the meantime cancels the
  // call, as it is its context.
  QTimer::singleShot(std::max(0, Foptions.fade_in_delay_ms), this, [this] { FadeInAnimation->start(); });
}

void TSplashForm::mousePressEvent(QMouseEvent* event) {
  // A frameless window has no title bar to drag, so pressing the left button anywhere the event
  // reaches moves it. The handle is null until the native window exists.
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
  QWidget::mousePressEvent(event);
}

void TSplashForm::load_settings() {
  TPelloraSettings settings;
  read_settings(settings);
  if (auto root = zuv::log_root()) {
    if (auto info = root->AddStartupInfoLog()) info->seal();
  }
  const float s = clamp_scale(settings.gui_scale);
  scale_window(this, s);
  update_skin(settings.gui_theme);
  if (Ftranslation_engine) Ftranslation_engine->crawl_application();
  // The result is kept: fade_in_finished tries again if no load was started here.
  Ftx_preloaded = load_translation(false);
}

void TSplashForm::make_form(const std::string& step, const std::string& name) {
  if (!step.empty()) update_current_step(step, false);
  auto it = Foptions.forms.find(name);
  // A window without a factory is passed over silently, after its step has been shown. Callers
  // that need the window must look for it with form().
  if (it == Foptions.forms.end() || !it->second) return;
  try {
    QWidget* window = it->second();
    if (window == nullptr) return;
    // A name given by the factory is kept. Lookups in Fforms use the map's key, not this name.
    if (window->objectName().isEmpty()) window->setObjectName(q(name));
    window->setProperty("darkTheme", Fdark);
    Fforms[name] = window;
  } catch (const zuv::EZuvException& e) {
    zuv::log_root_add_commit(Tlog_kind::LK_ERROR, "Cannot create the window %s: %s", name, std::string(e.what()));
  }
}

void TSplashForm::fade_in_finished() {
  // load_all_forms tests the same flag, so the popup service is started once, by whichever of the
  // two comes first.
  if (!Fpopup_started) {
    Fpopup_started = true;
    make_form("loading generic popup form ...", "TGeneralDialog");
    make_form("loading target file choice form ...", "TFrmTargetFileChoice");
    TPelloraSettings settings;
    read_settings(settings);
    update_skin(settings.gui_theme);
    update_current_step("starting popup service ...", false);
    // Registered before the service starts, so that it has a manager from its first moment.
    zuv::notification_service()->RegisterShutdownManager(Fservices);
    zuv::notification_service()->start();
  }
  QPointer<TSplashForm> self(this);
  // Posted rather than called, so the animation's finished signal returns before the search
  // begins.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        if (!self->Ftx_preloaded) self->Ftx_preloaded = self->load_translation(false);
        self->launch_autoupdate();
      },
      Qt::QueuedConnection);
}

void TSplashForm::launch_autoupdate() {
  // The bundle is made and set up once; a later call reuses it and just starts another search.
  if (!FUpdaterBundle) {
    FExeVersion = zuv::get_exe_version(kProductId);
    TPelloraSettings settings;
    read_settings(settings);
    // A factory in the options takes the place of the program's own bundle.
    FUpdaterBundle = Foptions.make_bundle ? Foptions.make_bundle(FExeVersion) : online_bundle(FExeVersion);
    if (!FUpdaterBundle) return;
    zuv::ILogGroupPtr group;
    if (FUpdaterBundle->log_group_init(group, zuv::log_root()) && group) group->AddLogText("automatic updates");
    const std::string folder = check_engine_folder_at_start(group);
    FUpdaterBundle->set_target_directory(folder);
    // Folder, notifier and rules are all set before the search starts, so its first status already
    // reaches the form.
    FUpdaterBundle->RegisterNotifier(Fservices);
    FUpdaterBundle->set_rules(settings.update_rule);
  }
  // Armed before the search: an answer can come during the call below and stops the timer. Started
  // afterwards, the timer would run on after that answer.
  UpdateWaitTimer->start(std::max(0, Foptions.update_wait_ms));
  FUpdaterBundle->start_check_update_avail(zuv::EUpdateCheckFlavor::updatecheck_automatic);
}

// A QTimer must be stopped in its own thread, and the statuses that end a download may arrive in
// another.
void TSplashForm::download_timer_off() {
  QPointer<TSplashForm> self(this);
  on_gui(this, [self] {
    if (self) self->DownloadProgressTimer->stop();
  });
}

void TSplashForm::push_update_failed(const std::shared_ptr<zuv::IOnlineBundle>& bundle, bool network) {
  std::string report;
  zuv::ILogGroupPtr group = bundle ? bundle->Getlog_group() : nullptr;
  // Escaped here, so the report can be put into the HTML bodies below as it is; without a log
  // group it stays empty.
  if (group) report = html_report(group->print(nullptr, 0, "", true, true));
  // An answer that came but was refused is no network error: the bundle
  // says what it was refused for.
  const std::string note = bundle ? bundle->answer_note() : std::string();
  // A network failure with a note shows the note, one without shows the general network text, and
  // any other failure ignores the note.
  const std::string body =
      network && !note.empty()
          ? zuv::translate_fmt("<div>%s See error report below.</div><div>%s</div>", zuv::html_escaped(note), report)
      : network ? zuv::translate_fmt("<div>We were unable to reach the update server due to a network error. See "
                                     "error report below.</div><div>%s</div>",
                                     report)
                : zuv::translate_fmt("<div>There was an error during the update operation. See error report "
                                     "below.</div><div>%s</div>",
                                     report);
  auto n = zuv::new_notification("update_failed", "TGeneralDialog");
  n->dialog_parameters().add("scale_x", Fscale);
  n->dialog_parameters().add("scale_y", Fscale);
  n->dialog_parameters().add("title", zuv::translate("Update failed"));
  n->dialog_parameters().add("body", body);
  n->set_dialog_flags({zuv::EDialogFlags::dialogflag_modal});
  n->add_standard_button(52, "ButtonStyleAction1ZUV", "");
  n->add_standard_button(8, "ButtonStyleAction1ZUV", "");
  zuv::notification_service()->PushNotification(n);
  // The splash shows the failure as well. The caller's own step is empty for this status, so it
  // does not overwrite this text.
  update_current_step(body, true);
}

void TSplashForm::push_update_available(const std::shared_ptr<zuv::IOnlineBundle>& bundle) {
  const zuv::EUpdateFlavors flavors = bundle->update_flavors();
  std::string first;
  // One headline is shown even if several kinds of update come together: a new version goes before
  // an engine, and an engine before a language pack.
  if (flavors.contains(zuv::EUpdateFlavor::update_new_version))
    first = zuv::translate("<strong>New version available</strong>");
  else if (flavors.contains(zuv::EUpdateFlavor::update_enginepack))
    first = zuv::translate("<strong>Download engine update available</strong>");
  else if (flavors.contains(zuv::EUpdateFlavor::update_langpack))
    first = zuv::translate("<strong>langage pack available</strong>");
  std::string response;
  if (zuv::ILogGroupPtr group = bundle->Getlog_group())
    response = html_report(group->print_category("update_response", 0, "", true, true));
  const std::string body = "<div>" + first + "</div><div>" + response + "</div><div>" +
                           zuv::translate("Would you like to download this update now?") + "</div>";
  auto n = zuv::new_notification("update_available", "TGeneralDialog");
  n->dialog_parameters().add("scale_x", Fscale);
  n->dialog_parameters().add("scale_y", Fscale);
  n->dialog_parameters().add("title", zuv::translate("Software updates are available!"));
  n->dialog_parameters().add("body", body);
  n->add_standard_button(32, "ButtonStyleAction1ZUV", "");
  n->add_standard_button(8, "ButtonStyleAction1ZUV", "");
  n->set_dialog_flags({zuv::EDialogFlags::dialogflag_modal});
  // Set before the push, so the answer finds its way to OnNotificationInstanceCompleted, which
  // knows the offer by its uid "update_available". The failure message asks nothing and sets no
  // such interface.
  n->set_completion_interface(Fservices);
  zuv::notification_service()->PushNotification(n);
}

void TSplashForm::OnOnlineBundleNotify(const std::shared_ptr<zuv::IOnlineBundle>& bundle,
                                       EOnlineBundleStatus status) {
  std::string step;
  std::string caption;
  // True for a status that ends the search or the update and lets start-up continue without the
  // user.
  bool goes_on = false;
  switch (status) {
    case EOnlineBundleStatus::obs_ready:
      break;
    case EOnlineBundleStatus::obs_checking_update:
      step = "Contacting update server ...";
      break;
    case EOnlineBundleStatus::obs_net_error:
    case EOnlineBundleStatus::obs_updating_failed:
      caption = "Update operations failed";
      download_timer_off();
      push_update_failed(bundle, status == EOnlineBundleStatus::obs_net_error);
      goes_on = true;
      break;
    case EOnlineBundleStatus::obs_update_available:
      step = "Update available ...";
      if (bundle) {
        // The bundle is halted while the question is open; an accepting answer calls resume() on
        // it.
        bundle->cancel();
        push_update_available(bundle);
      }
      break;
    case EOnlineBundleStatus::obs_preupdating:
      step = "Preparing updates ...";
      break;
    case EOnlineBundleStatus::obs_downloading:
      step = "Downloading updates ...";
      break;
    case EOnlineBundleStatus::obs_postupdating:
      step = "Performing post-update operations...";
      break;
    case EOnlineBundleStatus::obs_updating_success:
      caption = "Update operations success";
      download_timer_off();
      if (bundle && bundle->update_flavors().contains(zuv::EUpdateFlavor::update_langpack)) {
        // The new language pack is reported like any applied translation.
        QPointer<TSplashForm> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
              if (self) self->on_translation_loaded();
            },
            Qt::QueuedConnection);
      }
      // Tested apart from the language pack, as one update can bring both.
      if (bundle && bundle->update_flavors().contains(zuv::EUpdateFlavor::update_enginepack))
        reload_engine_folder(bundle->target_directory());
      goes_on = true;
      break;
    case EOnlineBundleStatus::obs_updating_shutdown:
      // goes_on stays false: the program is about to close, so the other windows are not built.
      caption = "Closing app to continue update ...";
      download_timer_off();
      break;
    case EOnlineBundleStatus::obs_uptodate:
      // An offer that brought nothing newer says so.
      if (bundle) step = bundle->answer_note();
      caption = "You are up to date";
      download_timer_off();
      goes_on = true;
      break;
    case EOnlineBundleStatus::obs_updatecheck_ignored:
      if (online_updates_off()) {
        // No server to ask: no rule of the user's held the search back.
        step = "online updates are off ...";
        caption = "Online updates are off: no update server is set";
      } else {
        step = "update check skipped ...";
        caption = "check for update skipped due to settings";
      }
      download_timer_off();
      goes_on = true;
      break;
  }
  update_current_step(step, true);
  update_status_caption(caption, true);
  // An offer stops the wait but does not move start-up on; that is left to the user's answer.
  const bool outcome = goes_on || status == EOnlineBundleStatus::obs_update_available;
  QPointer<TSplashForm> self(this);
  on_gui(this, [self, outcome, goes_on] {
    if (!self) return;
    if (outcome) {
      self->Fupdate_outcome = true;
      self->UpdateWaitTimer->stop();
    }
    // A status that arrives after the hand-over, from a later search for instance, changes the
    // texts but builds nothing.
    if (goes_on && !self->Finit_completed) self->launch_engine_check();
  });
}

void TSplashForm::OnNotificationInstanceCompleted(const zuv::INotificationInstancePtr& instance) {
  // Other notifications may report here too; just the offer's answer drives start-up.
  if (!instance || instance->uid() != "update_available") return;
  const int32_t answer = instance->modal_result();
  // 32 is also the number given to the offer's first button. Any value outside these three, such
  // as the 8 of its second button, counts as a refusal.
  if (answer == 1 || answer == 6 || answer == 32) {
    ProgressBar1->setRange(0, 100);
    if (FUpdaterBundle) ProgressBar1->setValue(static_cast<int>(std::lround(FUpdaterBundle->total_percent())));
    ProgressBar1->setVisible(true);
    // Bar and timer are ready before resume(), because a status ending the download may follow at
    // once and must find the timer running to stop it.
    DownloadProgressTimer->start();
    if (FUpdaterBundle) FUpdaterBundle->resume();
    // Start-up waits here: the bundle's success or failure status launches the engine check later.
    return;
  }
  update_current_step("Available update skipped ...", false);
  if (!Finit_completed) launch_engine_check();
}

void TSplashForm::launch_engine_check() {
  // The timeout, a final status and a refused offer can each lead here; once the main window has
  // taken over, further calls do nothing.
  if (Finit_completed) return;
  update_current_step("Checking conversion engine ...", false);
  load_all_forms();
}

void TSplashForm::load_all_forms() {
  if (!on_gui_thread()) {
    QPointer<TSplashForm> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self) self->load_all_forms();
        },
        Qt::QueuedConnection);
    return;
  }
  // The second test covers the time between the making of the main window and the end of the
  // hand-over's first steps.
  if (Finit_completed || form("Ttessaro_mainform") != nullptr) return;
  if (!Fpopup_started) {
    Fpopup_started = true;
    make_form("loading generic popup form ...", "TGeneralDialog");
    update_current_step("starting popup service ...", false);
    zuv::notification_service()->start();
  }
  make_form("loading settings form ...", "TSettingsForm");
  make_form("loading conversion information form ...", "TInfosForm");
  make_form("loading encoder test form ...", "TFrmEncoderTest");
  make_form("loading log viewer form ...", "TLogViewerForm");
  make_form("loading about form ...", "TAboutForm");
  // Made last, after the windows it may call on; its presence is what the guard above looks for.
  make_form("loading main form ...", "Ttessaro_mainform");
  // With no factory, or one that failed, a bare window takes its place, because the title and the
  // hand-over below need a main window.
  if (form("Ttessaro_mainform") == nullptr) {
    QWidget* bare = new_bare_main_form();
    Fforms["Ttessaro_mainform"] = bare;
  }
  main_form()->setWindowTitle(q("Zuv Pellora " + zuv::get_app_version_text("")));
  // The engine captures the new windows; the translation in use reaches them.
  zuv::TFormsCreatedMessage::send();
  if (Fcurrent_translation && Fcurrent_translation->is_valid()) Fcurrent_translation->Apply();
  switch_to_mainform();
}

void TSplashForm::switch_to_mainform() {
  if (Finit_completed) return;
  // Set before the subscriptions, as these run handlers at once, and before the window is shown,
  // so nothing started from there enters the hand-over again.
  Finit_completed = true;
  UpdateWaitTimer->stop();
  QPointer<TSplashForm> self(this);
  // A setting that is not registered is passed over. With apply_now the handler also runs for the
  // present value, which brings the new windows to the saved scale and look; a restart asked for
  // in that first run is ignored.
  auto subscribe = [](const char* name, zuv::TOnSettingValueUpdatedEvent handler, bool apply_now) {
    std::shared_ptr<zuv::IAppSetting> setting;
    if (!zuv::app_settings()->setting_find(name, setting) || !setting) return;
    setting->set_on_value_changed(handler);
    if (apply_now) {
      bool restart = false;
      if (auto current = setting->get_current_value()) handler(setting, current->as_tvalue(), restart);
    }
  };
  subscribe(
      "gui_scale",
      [self](const std::shared_ptr<zuv::IAppSetting>&, const zuv::TValue& value, bool&) {
        float s = 0;
        // The value may be held as either floating type; any other type is ignored.
        if (value.IsType<float>())
          s = value.AsType<float>();
        else if (value.IsType<double>())
          s = static_cast<float>(value.AsType<double>());
        else
          return;
        // A splash gone: its subscription answers nothing.
        if (!self) return;
        on_gui(self.data(), [self, s] {
          if (self) self->update_scale(s);
        });
      },
      true);
  subscribe(
      "gui_theme",
      [self](const std::shared_ptr<zuv::IAppSetting>&, const zuv::TValue& value, bool&) {
        if (!value.IsType<std::string>()) return;
        const std::string theme = value.AsType<std::string>();
        // A splash gone: its subscription answers nothing.
        if (!self) return;
        on_gui(self.data(), [self, theme] {
          if (self) self->update_skin(theme);
        });
      },
      true);
  // For settings that are read at start: the handler changes nothing itself and just reports that
  // a restart is needed.
  auto needs_restart = [](const std::shared_ptr<zuv::IAppSetting>&, const zuv::TValue&, bool& restart) {
    restart = true;
  };
  // Not run for the present value, since the start-up has already loaded that language.
  subscribe(
      "lang_langid",
      [self](const std::shared_ptr<zuv::IAppSetting>&, const zuv::TValue& value, bool&) {
        if (!value.IsType<std::string>()) return;
        const std::string langid = value.AsType<std::string>();
        // A splash gone: its subscription answers nothing.
        if (!self) return;
        on_gui(self.data(), [self, langid] {
          if (self) self->user_translation_update(langid);
        });
      },
      false);
  subscribe("allow_gpl", needs_restart, false);
  subscribe("bin_folder", needs_restart, false);

  QWidget* main = main_form();
  // Made transparent before it is shown, so it does not flash at full strength before the
  // animation's first value.
  main->setWindowOpacity(0.0);
  main->show();
  auto* handover = new QVariantAnimation(this);
  handover->setStartValue(0.0);
  handover->setEndValue(1.0);
  handover->setDuration(std::max(1, Foptions.switch_ms));
  handover->setEasingCurve(QEasingCurve::OutExpo);
  QPointer<QWidget> main_ref(main);
  // The two windows cross over: at 0.3 the main one has opacity 0.3 and the splash panel 0.7. The
  // main window is tested at each step as it may be destroyed during the fade.
  connect(handover, &QVariantAnimation::valueChanged, this, [this, main_ref](const QVariant& v) {
    if (main_ref) main_ref->setWindowOpacity(v.toDouble());
    FormLayout->setOpacity(1.0 - v.toDouble());
  });
  // Hidden, not destroyed: the form still owns the translation engine and the dictionary, and
  // answers the settings' handlers and the update reports.
  connect(handover, &QVariantAnimation::finished, this, [this] { hide(); });
  handover->start(QAbstractAnimation::DeleteWhenStopped);
}

bool TSplashForm::shutdown(bool restart) {
  if (restart) {
    // Saving is halted and the restart asked for before the window closes, as a successful close
    // may end the program.
    zuv::app_settings()->stop_lazy_save();
    if (auto control = zuv::app_instance_control()) control->restart();
  }
  QWidget* main = main_form();
  // close() gives false when the window refuses it, for example because the user wants to stay. No
  // main window also counts as not closed.
  const bool closed = main != nullptr && main->close();
  // A refused close keeps the program running: its settings are saved again
  // as they change.
  if (restart && !closed) zuv::app_settings()->start_lazy_save();
  return closed;
}

// --- The bare main window

void place_on_main_form(QWidget* window) {
  QRect area;
  TSplashForm* splash = TSplashForm::instance();
  QWidget* main = splash != nullptr ? splash->main_form() : nullptr;
  // The main window is no reference for itself, nor while hidden; then the primary screen's free
  // area is used.
  if (main != nullptr && main != window && main->isVisible()) {
    area = main->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  // With no area found the window stays put. A main frame of 900 x 600 at (100, 100) has its
  // centre at (549, 399), so a dialog of 400 x 200 goes to (349, 299).
  if (area.isValid()) window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

QWidget* new_bare_main_form() {
  auto* window = new QMainWindow();
  window->setObjectName("Ttessaro_mainform");
  // Closing just hides the window, so the pointer held in Fforms stays good and the window can be
  // shown again. It has no parent to delete it.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* label = new QLabel(window);
  label->setAlignment(Qt::AlignCenter);
  label->setText(q(zuv::translate("Zuv Pellora")));
  window->setCentralWidget(label);
  window->resize(900, 600);
  return window;
}

}  // namespace pellora
