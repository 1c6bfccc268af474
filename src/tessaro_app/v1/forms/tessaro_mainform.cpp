#include "tessaro_app/v1/forms/tessaro_mainform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/text/core_interfaces.h"
#include "core/localisation/localisation_available.h"
#include "core/log/log_interfaces.h"
#include "core/process/os_utils_shell.h"
#include "core/settings/appsettings_core.h"
#include "tessaro_app/v1/forms/pellora_codectest_form.h"
#include "tessaro_app/v1/forms/pellora_convinfo_form.h"
#include "tessaro_app/v1/forms/pellora_focus.h"
#include "tessaro_app/v1/forms/pellora_hints.h"
#include "tessaro_app/v1/forms/pellora_logviewer_form.h"
#include "tessaro_app/v1/forms/pellora_progress_bar.h"
#include "tessaro_app/v1/forms/pellora_settings_form.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/forms/tessaro_listitem.h"

namespace pellora {

namespace {

// How often the list is drawn while rows keep being added.
constexpr int kListSettleMs = 200;

QString q(const std::string& text) { return QString::fromStdString(text); }
QString tr_q(const char* text) { return q(zuv::translate(text)); }
std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

struct TCommunityPage {
  const char* name;
  const char* caption;
  const char* setting;
};
// The entries of the community menu, in order.
const std::vector<TCommunityPage>& community_pages() {
  static const std::vector<TCommunityPage> pages = {
      {"MenuDiscord", "Discord", "discord_page_url"},       {"MenuFacebook", "Facebook", "facebook_page_url"},
      {"MenuReddit", "Reddit", "reddit_page_url"},          {"MenuTwitter", "Twitter (\U0001D54F)", "twitter_page_url"},
      {"MenuYoutube", "Youtube", "youtube_page_url"},       {"MenuInstagram", "Instagram", "instagram_page_url"},
  };
  return pages;
}

QPushButton* side_button(QWidget* parent, const char* name, const char* caption, const char* hint, bool enabled) {
  auto* button = new QPushButton(tr_q(caption), parent);
  button->setObjectName(name);
  set_hint(button, zuv::translate(hint));
  button->setProperty("styleLookup", "ButtonStyleAction1ZUV");
  // A glyph alone: the button's whole width is its text's.
  button->setProperty("glyphButton", true);
  button->setFixedSize(32, 32);
  button->setEnabled(enabled);
  return button;
}

}  // namespace

// ---------------------------------------------------------------------------
// The client

void TMainFormClient::post(std::function<void(Ttessaro_mainform*)> work) {
  std::lock_guard lock(Fmutex);
  if (Fform == nullptr) return;
  Ttessaro_mainform* form = Fform;
  // Held under the lock: the window cannot go before the call is queued,
  // and Qt drops calls queued for a window that went since.
  QMetaObject::invokeMethod(
      form, [form, work = std::move(work)] { work(form); }, Qt::QueuedConnection);
}

void TMainFormClient::cut_link() {
  std::lock_guard lock(Fmutex);
  Fform = nullptr;
}

void TMainFormClient::OnFFmpegPrepareStateChanged(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                                  const std::string& text) {
  const EFFmpegPrepareState state = engine ? engine->prepare_state() : EFFmpegPrepareState::ffprepare_unprepared;
  post([state, text](Ttessaro_mainform* form) { form->handle_prepare_state(state, text); });
}

void TMainFormClient::OnConversionTaskStateChanged(const std::shared_ptr<Iffmpeg_conversion_task>& task,
                                                   const TTaskStatus& status) {
  if (!task) return;
  post([task, status](Ttessaro_mainform* form) { form->queue_task_notice(task, status); });
}

void TMainFormClient::OnThumbnailBitmap(const std::shared_ptr<Iffmpeg_conversion_task>& task, ethumb_type) {
  if (!task) return;
  post([task](Ttessaro_mainform* form) { form->queue_task_notice(task, std::nullopt); });
}

void TMainFormClient::OnPathsNotTaken(const std::vector<TPathNotTaken>& paths) {
  if (paths.empty()) return;
  post([paths](Ttessaro_mainform* form) { form->handle_paths_not_taken(paths); });
}

void TMainFormClient::OnSessionIdle() {
  post([](Ttessaro_mainform* form) { form->handle_session_idle(); });
}

void TMainFormClient::OnTargetConflict(const TTargetConflictNotice&) {
  // The target-exists dialog presents the task's notification and answers it.
}

void TMainFormClient::OnNotificationInstanceCompleted(const zuv::INotificationInstancePtr& instance) {
  post([instance](Ttessaro_mainform* form) { form->handle_close_answer(instance); });
}

// ---------------------------------------------------------------------------
// The window

Ttessaro_mainform::Ttessaro_mainform(TMainFormOptions options) : Foptions(std::move(options)) {
  setObjectName("Ttessaro_mainform");
  setAttribute(Qt::WA_DeleteOnClose, false);
  setMinimumSize(640, 400);
  resize(1148, 584);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  setAcceptDrops(true);
  Fclient = std::make_shared<TMainFormClient>(this);
  build_parts();
  build_menus();
  // Tab into a row scrolled away brings it into sight.
  keep_focus_in_view(this);

  ButtonAdd->setEnabled(false);
  TConversionSessionOptions session;
  session.make_repo = Foptions.make_repo;
  session.cpu_load = Foptions.cpu_load;
  session.memory_load = Foptions.memory_load;
  Fsession = new_conversion_session(std::move(session));
  Fsession->register_client(Fclient);
  LbConvert->clear();
}

Ttessaro_mainform::~Ttessaro_mainform() {
  CpuUsageTimer->stop();
  Fclient->cut_link();
  Fnotice_order.clear();
  Fnotices.clear();
  Fsession->shutdown();
  // The rows go with the list before the repository they may still ask.
  delete LbConvert;
  LbConvert = nullptr;
  const auto service = zuv::notification_service();
  service->stop();
  service->clear_connectors();
  service->RegisterShutdownManager(nullptr);
}

void Ttessaro_mainform::build_parts() {
  FormLayout = new QWidget(this);
  FormLayout->setObjectName("FormLayout");
  FormLayout->setProperty("styleLookup", "InnerFramestyle");
  FormLayout->setAttribute(Qt::WA_StyledBackground, true);
  setCentralWidget(FormLayout);
  auto* outer = new QHBoxLayout(FormLayout);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  PanelLeft = new QWidget(FormLayout);
  PanelLeft->setObjectName("PanelLeft");
  PanelLeft->setFixedWidth(40);
  auto* left = new QVBoxLayout(PanelLeft);
  left->setContentsMargins(4, 8, 4, 8);
  left->setSpacing(6);
  ButtonUpdateSoftware = side_button(PanelLeft, "ButtonUpdateSoftware", "\u21bb", "Search for Updates", false);
  ButtonUpdateTranslation =
      side_button(PanelLeft, "ButtonUpdateTranslation", "\u2691", "Reload your custom translations", false);
  ButtonUpdateTranslation->setVisible(false);
  ButtonTestEncoders = side_button(PanelLeft, "ButtonTestEncoders", "\u2699", "Test encoders|Test encoders", false);
  ButtonCommunity = side_button(PanelLeft, "ButtonCommunity", "\u263a", "Community", true);
  ButtonSettings = side_button(PanelLeft, "ButtonSettings", "\u2630", "Open Settings Panel", false);
  ButtonHelp = side_button(PanelLeft, "ButtonHelp", "?", "Help, About, Support", true);
  for (QPushButton* b : {ButtonUpdateSoftware, ButtonUpdateTranslation, ButtonTestEncoders})
    left->addWidget(b);
  left->addStretch(1);
  for (QPushButton* b : {ButtonCommunity, ButtonSettings, ButtonHelp}) left->addWidget(b);
  outer->addWidget(PanelLeft);

  CenterPanel = new QWidget(FormLayout);
  CenterPanel->setObjectName("CenterPanel");
  auto* center = new QVBoxLayout(CenterPanel);
  center->setContentsMargins(8, 8, 8, 8);
  center->setSpacing(6);

  // The list and the preparation text share one place.
  auto* stack = new QWidget(CenterPanel);
  auto* stack_layout = new QGridLayout(stack);
  stack_layout->setContentsMargins(0, 0, 0, 0);
  LbConvert = new TTaskList(stack);
  LbConvert->setObjectName("LbConvert");
  // The list takes the list-box look; its rows take theirs ("ListItemStyleConvert").
  LbConvert->setProperty("styleLookup", "ZUVListBoxItemStyle");
  LbConvert->setSelectionMode(QAbstractItemView::NoSelection);
  LbConvert->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  auto* list_fade = new QGraphicsOpacityEffect(LbConvert);
  list_fade->setOpacity(0.0);
  LbConvert->setGraphicsEffect(list_fade);
  LBWaitLoading = new QLabel(tr_q("Please wait, the conversion engine is loading ..."), stack);
  LBWaitLoading->setObjectName("LBWaitLoading");
  LBWaitLoading->setAlignment(Qt::AlignCenter);
  LBWaitLoading->setWordWrap(true);
  LBWaitLoading->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  QFont wait_font = LBWaitLoading->font();
  wait_font.setPointSize(30);
  wait_font.setWeight(QFont::Black);
  LBWaitLoading->setFont(wait_font);
  LBWaitLoading->setProperty("styleLookup", "LabelStyleWaitLoading");
  auto* wait_fade = new QGraphicsOpacityEffect(LBWaitLoading);
  wait_fade->setOpacity(1.0);
  LBWaitLoading->setGraphicsEffect(wait_fade);
  stack_layout->addWidget(LbConvert, 0, 0);
  stack_layout->addWidget(LBWaitLoading, 0, 0);
  center->addWidget(stack, 1);

  // The bottom bar: add, sweep, then the gauges with their slider.
  auto* bottom = new QWidget(CenterPanel);
  auto* bar = new QHBoxLayout(bottom);
  bar->setContentsMargins(0, 0, 0, 0);
  ButtonAdd = new QPushButton("+", bottom);
  ButtonAdd->setObjectName("ButtonAdd");
  set_hint(ButtonAdd, zuv::translate("Add new video to convert"));
  ButtonAdd->setProperty("styleLookup", "ButtonStyleAction1ZUV");
  ButtonAdd->setFixedSize(40, 40);
  ButtonSweep = new QPushButton("\u2715", bottom);
  ButtonSweep->setObjectName("ButtonSweep");
  set_hint(ButtonSweep, zuv::translate("Clear all the finished conversion"));
  ButtonSweep->setProperty("styleLookup", "ButtonStyleAction1ZUV");
  ButtonSweep->setFixedSize(40, 40);
  ButtonSweep->setEnabled(false);
  bar->addWidget(ButtonAdd);
  bar->addWidget(ButtonSweep);

  auto* gauges = new QWidget(bottom);
  gauges->setFixedWidth(320);
  auto* gauge_layout = new QVBoxLayout(gauges);
  gauge_layout->setContentsMargins(0, 0, 0, 0);
  gauge_layout->setSpacing(2);
  LBPressure = new QLabel(tr_q("CPU and MEM"), gauges);
  LBPressure->setObjectName("LBPressure");
  CPUPressure = new QProgressBar(gauges);
  CPUPressure->setObjectName("CPUPressure");
  CPUPressure->setProperty("styleLookup", "pressureCPUStyle");
  MemPressure = new QProgressBar(gauges);
  MemPressure->setObjectName("MemPressure");
  MemPressure->setProperty("styleLookup", "PressureMEMStyle");
  for (QProgressBar* p : {CPUPressure, MemPressure}) {
    p->setRange(0, 100);
    p->setValue(0);
    p->setTextVisible(false);
    p->setFixedHeight(8);
    p->setVisible(false);
  }
  CpuMarker = new QWidget(CPUPressure);
  CpuMarker->setObjectName("hindicatorinst");
  CpuMarker->setAttribute(Qt::WA_StyledBackground, true);
  CpuMarker->setStyleSheet("background: #e04040;");
  CpuMarker->setVisible(false);
  TBPressure = new QSlider(Qt::Horizontal, gauges);
  TBPressure->setObjectName("TBPressure");
  TBPressure->setProperty("styleLookup", "TBPressureStyle");
  TBPressure->setRange(0, 100);
  TBPressure->setValue(90);
  set_hint(TBPressure,
           zuv::translate("Move the hand to set the maximum pressure under which conversion task is allowed to start."));
  TBPressure->setVisible(false);
  gauge_layout->addWidget(LBPressure);
  gauge_layout->addWidget(CPUPressure);
  gauge_layout->addWidget(MemPressure);
  gauge_layout->addWidget(TBPressure);
  bar->addStretch(1);
  bar->addWidget(gauges);
  center->addWidget(bottom);
  outer->addWidget(CenterPanel, 1);

  FListSettle = new QTimer(this);
  FListSettle->setObjectName("FListSettle");
  FListSettle->setSingleShot(true);
  FListSettle->setInterval(kListSettleMs);
  connect(FListSettle, &QTimer::timeout, this, [this] { list_settled(); });

  CpuUsageTimer = new QTimer(this);
  CpuUsageTimer->setObjectName("CpuUsageTimer");
  CpuUsageTimer->setInterval(std::max(1, Foptions.load_period_ms));
  connect(CpuUsageTimer, &QTimer::timeout, this, [this] { sample_load(); });

  connect(ButtonAdd, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
  connect(ButtonSweep, &QPushButton::clicked, this, [this] { Fsession->sweep(true); });
  connect(ButtonSettings, &QPushButton::clicked, this, [this] { open_settings_window(); });
  connect(ButtonTestEncoders, &QPushButton::clicked, this, [this] { show_form("TFrmEncoderTest"); });
  connect(ButtonUpdateSoftware, &QPushButton::clicked, this, [this] { start_update_search(ButtonUpdateSoftware); });
  connect(ButtonUpdateTranslation, &QPushButton::clicked, this, [] {
    if (TSplashForm* splash = TSplashForm::instance()) splash->load_translation(false);
  });
  connect(TBPressure, &QSlider::valueChanged, this, [](int value) {
    zuv::app_settings()->commit_value("convert_pressure_max", zuv::TValue::From(static_cast<double>(value)));
  });
}

void Ttessaro_mainform::build_menus() {
  PopupHelp = new QMenu(this);
  PopupHelp->setObjectName("PopupHelp");
  QMenu* need_help = PopupHelp->addMenu(tr_q("Need Help?"));
  QAction* open_log = need_help->addAction(tr_q("View Log"));
  open_log->setObjectName("MenuOpenLog");
  QAction* tech = need_help->addAction(tr_q("Zuv Technical support tool"));
  tech->setObjectName("MenuItemTechCenter");
  QAction* guide = need_help->addAction(tr_q("Guide"));
  guide->setObjectName("MenuGuide");
  QAction* forum = need_help->addAction(tr_q("Ask for help on our forum!"));
  forum->setObjectName("MenuForum");
  PopupHelp->addSeparator();
  QAction* check = PopupHelp->addAction(tr_q("Check Update"));
  check->setObjectName("MenuCheckUpdate");
  PopupHelp->addSeparator();
  QAction* about = PopupHelp->addAction(tr_q("About"));
  about->setObjectName("MenuAbout");
  connect(open_log, &QAction::triggered, this, [this] { show_form("TLogViewerForm"); });
  connect(tech, &QAction::triggered, this, [this] {
    show_form("TLogViewerForm");
    // The support tool is the log viewer's report run.
    TSplashForm* splash = TSplashForm::instance();
    if (auto* viewer = dynamic_cast<TLogViewerForm*>(splash ? splash->form("TLogViewerForm") : nullptr))
      viewer->ButtonReportClick();
  });
  connect(guide, &QAction::triggered, this, [this] { open_page("guide_page_url"); });
  connect(forum, &QAction::triggered, this, [this] { open_page("forum_page_url"); });
  connect(check, &QAction::triggered, this, [this] { start_update_search(ButtonHelp); });
  connect(about, &QAction::triggered, this, [this] { show_form("TAboutForm"); });

  PopupMenuCommunity = new QMenu(this);
  PopupMenuCommunity->setObjectName("PopupMenuCommunity");
  // The maker's community pages; an entry shows while its address is set.
  for (const auto& [name, caption, setting] : community_pages()) {
    QAction* page = PopupMenuCommunity->addAction(tr_q(caption));
    page->setObjectName(name);
    connect(page, &QAction::triggered, this, [this, setting = setting] { open_page(setting); });
  }

  connect(ButtonHelp, &QPushButton::clicked, this, [this] {
    update_page_entries();
    PopupHelp->popup(QCursor::pos());
  });
  connect(ButtonCommunity, &QPushButton::clicked, this, [this] {
    update_page_entries();
    const auto actions = PopupMenuCommunity->actions();
    if (std::any_of(actions.begin(), actions.end(), [](QAction* a) { return a->isVisible(); }))
      PopupMenuCommunity->popup(QCursor::pos());
  });
  update_page_entries();
}

void Ttessaro_mainform::update_page_entries() {
  const auto settings = zuv::app_settings();
  auto set = [&](QMenu* menu, const char* action, const char* key) {
    if (QAction* a = menu->findChild<QAction*>(action))
      a->setVisible(!trimmed(settings->setting_string_value(key, "")).empty());
  };
  set(PopupHelp, "MenuGuide", "guide_page_url");
  set(PopupHelp, "MenuForum", "forum_page_url");
  for (const auto& [name, caption, setting] : community_pages()) set(PopupMenuCommunity, name, setting);
  // Without a page of the maker's community set, its button would open
  // nothing: it goes, as the menus' online entries without an address do.
  const auto actions = PopupMenuCommunity->actions();
  ButtonCommunity->setVisible(std::any_of(actions.begin(), actions.end(), [](QAction* a) { return a->isVisible(); }));
}

void Ttessaro_mainform::open_page(const char* setting) {
  const std::string address = trimmed(zuv::app_settings()->setting_string_value(setting, ""));
  if (address.empty()) return;
  if (Foptions.open_url) Foptions.open_url(address);
  else zuv::shell_open(address);
}

void Ttessaro_mainform::show_form(const std::string& name) {
  if (Foptions.show_form) {
    Foptions.show_form(name);
    return;
  }
  TSplashForm* splash = TSplashForm::instance();
  QWidget* window = splash ? splash->form(name) : nullptr;
  if (window == nullptr) {
    zuv::log_root_add_commit(zuv::Tlog_kind::LK_WARNING, "The window %s is not available", name);
    return;
  }
  window->show();
  window->raise();
  window->activateWindow();
}

bool Ttessaro_mainform::open_settings_window() {
  bool confirmed = false;
  if (Foptions.open_settings) {
    confirmed = Foptions.open_settings(Fsession);
  } else {
    TSplashForm* splash = TSplashForm::instance();
    auto* settings = splash ? dynamic_cast<TSettingsForm*>(splash->form("TSettingsForm")) : nullptr;
    if (settings == nullptr) {
      zuv::log_root_add_commit(zuv::Tlog_kind::LK_WARNING, "The window %s is not available", std::string("TSettingsForm"));
      return false;
    }
    // Already open (the failed check's own opening): that edit goes on.
    if (settings->isVisible()) return false;
    confirmed = settings->Execute(Fsession);
  }
  // An engine that could not be used is checked again with what was confirmed.
  if (confirmed && !FReady) Fsession->prepare_start();
  return confirmed;
}

void Ttessaro_mainform::start_update_search(QWidget* anchor) {
  TSplashForm* splash = TSplashForm::instance();
  const auto bundle = splash ? splash->updater_bundle() : nullptr;
  if (!bundle) return;
  if (TSplashForm::online_updates_off()) {
    splash->ShowBubble(zuv::translate("Online updates are off: no update server is set."), anchor, 60, -80);
    return;
  }
  bundle->reset();
  if (!bundle->start_check_update_avail(zuv::EUpdateCheckFlavor::updatecheck_software))
    splash->ShowBubble(zuv::translate("Update searched not a long time ago. Please wait 1 hour."), anchor, 60, -80);
}

void Ttessaro_mainform::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  update_page_entries();
  if (Foptions.start_when_shown && !Fstarted) do_start();
}

void Ttessaro_mainform::do_start() {
  if (Fstarted) return;
  Fstarted = true;
  if (Foptions.editor) {
    Fsession->register_editor(Foptions.editor);
  } else if (TSplashForm* splash = TSplashForm::instance()) {
    // The details and encoder test windows hear the engine through their
    // forwarders, which stop passing calls on once the window is gone.
    if (auto* infos = dynamic_cast<TInfosForm*>(splash->form("TInfosForm"))) Fsession->register_editor(infos->editor());
    if (auto* tests = dynamic_cast<TFrmEncoderTest*>(splash->form("TFrmEncoderTest")))
      Fsession->register_test_client(tests->test_client());
  }
  Fsession->prepare_start();
  std::shared_ptr<zuv::IAppSetting> setting;
  if (zuv::app_settings()->setting_find("convert_pressure_max", setting) && setting) {
    const std::weak_ptr<TMainFormClient> weak = Fclient;
    setting->set_on_value_changed([weak](const std::shared_ptr<zuv::IAppSetting>&, const zuv::TValue& value, bool&) {
      if (!value.IsType<double>()) return;
      const int position = static_cast<int>(std::lround(value.AsType<double>()));
      if (auto client = weak.lock())
        client->post([position](Ttessaro_mainform* form) {
          if (form->TBPressure->value() != position) form->TBPressure->setValue(position);
        });
    });
  }
  pull_settings();
  CpuUsageTimer->start();
}

void Ttessaro_mainform::pull_settings() {
  QSlider* slider = TBPressure;
  zuv::app_settings()->pull_value("convert_pressure_max", [slider](const zuv::TValue& value) {
    if (value.IsType<double>()) {
      const QSignalBlocker quiet(slider);
      slider->setValue(static_cast<int>(std::lround(value.AsType<double>())));
    }
  });
}

void Ttessaro_mainform::handle_translation_changed() {
  if (isVisible()) {
    LbConvert->style()->unpolish(LbConvert);
    LbConvert->style()->polish(LbConvert);
  }
  // The rows compose their texts in code. The translation set the window's
  // captured texts, the preparation line and the load figures among them,
  // back to their design texts: the window composes those two again.
  for (int n = 0; n < LbConvert->count(); ++n)
    if (TTaskRowEntry* entry = entry_of_item(LbConvert->item(n))) entry->handle_translation_changed();
  if (Fprepare_shown) show_prepare_text();
  if (Fpressure_shown) show_pressure_text();

  TSplashForm* splash = TSplashForm::instance();
  std::shared_ptr<zuv::ITranslationParser> parser;
  if (splash == nullptr || splash->form("TSettingsForm") == nullptr) return;
  if (!zuv::global_translation_parser(parser) || !parser || !ButtonUpdateTranslation->isVisibleTo(this)) return;
  const std::shared_ptr<zuv::ITranslation> current = parser->current();
  if (!current) return;
  const std::shared_ptr<zuv::ILocale> locale = current->locale();
  const std::string text = zuv::translate_fmt("Translation %s (%s) applied.",
                                              locale ? locale->display_loc() : std::string(), current->channel());
  splash->ShowBubble(text, ButtonUpdateTranslation, 70, -90);
}

void Ttessaro_mainform::show_prepare_text() {
  LBWaitLoading->setText(q(zuv::translate("Please wait while preparing the engine ... ") + "\n" + Fprepare_text));
}

void Ttessaro_mainform::show_pressure_text() {
  // The limit the sampler judged by: the slider follows a change of the
  // setting only once its notice reached the GUI thread, and shows whole
  // percents.
  LBPressure->setText(q(zuv::translate_fmt("CPU : %.1f%% - Memory: %d%%. Convert if < %.1f%%", Flast_cpu * 100.0,
                                           static_cast<int32_t>(Flast_memory), Fsession->load_sampler().limit())));
}

// --- Engine preparation

void Ttessaro_mainform::handle_prepare_state(EFFmpegPrepareState state, const std::string& text) {
  Fprepare_text = text;
  Fprepare_shown = true;
  show_prepare_text();
  if (state == EFFmpegPrepareState::ffprepare_ok) DoRepoPrepareFinished(true);
  else if (state == EFFmpegPrepareState::ffprepare_failed) DoRepoPrepareFinished(false);
}

void Ttessaro_mainform::DoRepoPrepareFinished(bool ready) {
  const std::weak_ptr<TMainFormClient> weak = Fclient;
  auto work = [ready](Ttessaro_mainform* form) {
    form->ButtonSweep->setEnabled(ready);
    form->ButtonAdd->setEnabled(ready);
    form->ButtonSettings->setEnabled(true);
    form->ButtonUpdateSoftware->setEnabled(true);
    form->ButtonUpdateTranslation->setEnabled(true);
    form->ButtonUpdateTranslation->setVisible(
        !trimmed(zuv::app_settings()->setting_string_value("lang_translator_id", "")).empty());
    form->ButtonTestEncoders->setEnabled(true);
    form->FReady = ready;
    if (ready) {
      // Once faded, the effects go: the rows draw their own, which an
      // effect around the list would paint a second time.
      auto fade = [form](QWidget* widget, double to, int ms) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        if (effect == nullptr) return;
        auto* animation = new QPropertyAnimation(effect, "opacity", form);
        animation->setDuration(ms);
        animation->setEndValue(to);
        QPointer<QWidget> target(widget);
        QObject::connect(animation, &QPropertyAnimation::finished, form, [target, to] {
          if (!target) return;
          target->setGraphicsEffect(nullptr);
          if (to <= 0.0) target->hide();
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
      };
      fade(form->LbConvert, 1.0, 600);
      fade(form->LBWaitLoading, 0.0, 400);
      return;
    }
    form->open_settings_window();
  };
  // The deferred closure may run on whatever thread answers the dialog.
  zuv::notification_service()->call_when_none_active([weak, work] {
    if (auto client = weak.lock()) client->post(work);
  });
}

// --- Tasks

QListWidget* Ttessaro_mainform::list() const { return LbConvert; }

TTessaroItem* Ttessaro_mainform::row_of(ITaskView* task) const {
  return LbConvert ? row_of_task(task) : nullptr;
}

TTaskRowEntry* Ttessaro_mainform::handle_task_notice(const Pconversion_task& task,
                                                    const std::optional<TTaskStatus>& status) {
  if (!LbConvert || !task) return nullptr;
  // A task that was deleted meanwhile gets no row again.
  const Ptask_view shown = task_view(task);
  TTaskRowEntry* entry = entry_of_task(shown.get());
  if ((status ? status->state : shown->state()) == ts_invalid && !entry) return nullptr;
  bool added = false;
  if (entry == nullptr) {
    // Rows that come while the list still fades in end the fade: an effect
    // around the list lays out every row again at each of its frames.
    if (LbConvert->graphicsEffect() != nullptr) LbConvert->setGraphicsEffect(nullptr);
    // Within a run of additions the list (its rows and its scroll bar) is
    // drawn at the next tick only.
    if (FListSettle->isActive() && LbConvert->updatesEnabled()) LbConvert->setUpdatesEnabled(false);
    // Its widget comes when the row comes into sight.
    entry = add_task_entry(LbConvert, task, Fsession);
    added = entry != nullptr;
  }
  if (entry == nullptr) return nullptr;
  if (status) entry->show_status(*status);
  // A row out of sight reads the picture when it comes into sight.
  if (TTessaroItem* row = entry->row()) row->DoRefreshThumbnail();
  return added ? entry : nullptr;
}

void Ttessaro_mainform::queue_task_notice(const Pconversion_task& task, const std::optional<TTaskStatus>& status) {
  if (!task) return;
  auto [it, added] = Fnotices.try_emplace(task.get());
  if (added) {
    it->second.task = task;
    Fnotice_order.push_back(task.get());
  }
  // Notices come on the engine's threads, not always in the order of their
  // changes.
  std::optional<TTaskStatus>& kept = it->second.status;
  if (status && (!kept || status->serial >= kept->serial)) kept = status;
  if (Fnotices_turn) return;
  Fnotices_turn = true;
  QTimer::singleShot(0, this, [this] { handle_queued_notices(); });
}

void Ttessaro_mainform::handle_queued_notices() {
  // About a third of the 10 ms a frame or a timer may wait at most.
  constexpr auto kTurn = std::chrono::milliseconds(3);
  Fnotices_turn = false;
  const auto end = std::chrono::steady_clock::now() + kTurn;
  std::weak_ptr<TTaskRowEntry> newest;
  // At least one notice per turn, however slow its row is to make.
  while (!Fnotice_order.empty()) {
    const auto node = Fnotices.extract(Fnotice_order.front());
    Fnotice_order.pop_front();
    const TQueuedNotice& notice = node.mapped();
    // The status's refresh shows the picture too.
    if (TTaskRowEntry* added = handle_task_notice(notice.task, notice.status)) newest = added->weak();
    if (std::chrono::steady_clock::now() >= end) break;
  }
  if (const auto added = newest.lock()) rows_added(added.get());
  if (Fnotice_order.empty()) return;
  Fnotices_turn = true;
  QTimer::singleShot(0, this, [this] { handle_queued_notices(); });
}

void Ttessaro_mainform::rows_added(TTaskRowEntry* newest) {
  if (!LbConvert) return;
  // A new row below what a full list shows comes into sight: the first of a
  // run at once.
  if (!FListSettle->isActive()) {
    newest->scroll_into_view();
    FListSettle->start();
    draw_rows_now();
    return;
  }
  // The rows that follow soon after it (added with the list's drawing held)
  // are shown together at the next tick.
  Fnewest_row = newest->weak();
}

void Ttessaro_mainform::list_settled() {
  if (!LbConvert) return;
  const std::shared_ptr<TTaskRowEntry> newest = Fnewest_row.lock();
  const bool came = newest || !LbConvert->updatesEnabled();
  if (newest) newest->scroll_into_view();
  Fnewest_row.reset();
  if (!LbConvert->updatesEnabled()) LbConvert->setUpdatesEnabled(true);
  // The run goes on while rows keep coming.
  if (came) {
    FListSettle->start();
    draw_rows_now();
  }
}

// The list's drawing is held again by the next row of a run, which the
// engine's notices bring before a posted repaint is done (it waits behind
// every other event): while they keep coming, nothing would be drawn. The
// rows shown so far are laid out and drawn here, at the start of a run and
// at each of its ticks.
void Ttessaro_mainform::draw_rows_now() {
  if (!LbConvert->updatesEnabled() || !LbConvert->isVisible()) return;
  LbConvert->doItemsLayout();
  LbConvert->repaint();
}

// --- Load gauges

void Ttessaro_mainform::sample_load() {
  CPUPressure->setVisible(true);
  MemPressure->setVisible(true);
  TBPressure->setVisible(true);
  // The sampler alone decides whether new conversions wait (it sets the
  // repository's flag); the window shows its figures and its decision.
  TConversionLoadSampler& sampler = Fsession->load_sampler();
  const bool blocked = sampler.tick();
  const double cpu = sampler.cpu();
  uint32_t samples = 0;
  const double average = sampler.cpu_average(samples);
  const uint32_t memory = sampler.memory();

  // The live marker of the instant load.
  const int span = std::max(0, CPUPressure->width() - 6);
  CpuMarker->setGeometry(std::clamp(static_cast<int>(span * cpu - 3), 0, span), 1, 6,
                         std::max(1, CPUPressure->height() - 2));
  CpuMarker->setVisible(true);
  // The gauge's rounded ends and its chunk are drawn again with the marker:
  // a repaint of only the marker's old and new places leaves slivers.
  CPUPressure->update();

  if (samples >= TConversionLoadSampler::kLeastAverageSamples)
    set_bar_value(CPUPressure, static_cast<int>(std::lround(average * CPUPressure->maximum())));
  set_bar_value(MemPressure, static_cast<int>(std::min<uint32_t>(memory, 100)));
  Flast_cpu = cpu;
  Flast_memory = memory;
  Fpressure_shown = true;
  show_pressure_text();
  const char* hand = blocked ? "HandRedLayout" : "HandGreenLayout";
  if (TBPressure->property("hthumbStyleLookup").toString() != hand) {
    TBPressure->setProperty("hthumbStyleLookup", hand);
    TBPressure->style()->unpolish(TBPressure);
    TBPressure->style()->polish(TBPressure);
  }
}

// --- Closing

bool Ttessaro_mainform::conversions_unfinished() { return Fsession->conversions_running(); }

void Ttessaro_mainform::closeEvent(QCloseEvent* event) {
  if (Fclose_pending || !conversions_unfinished()) {
    event->accept();
    QMainWindow::closeEvent(event);
    return;
  }
  event->ignore();
  if (Fasking_close) return;
  Fasking_close = true;
  auto n = zuv::new_notification("conversion_still_running", "TGeneralDialog");
  n->dialog_parameters().add("scale_x", TSplashForm::layout_scale(this, false));
  n->dialog_parameters().add("scale_y", TSplashForm::layout_scale(this, true));
  n->dialog_parameters().add("title", zuv::translate("Unfinished conversions"));
  n->dialog_parameters().add(
      "body", zuv::translate("<div>There is still some conversion jobs not yet finished.</div><div>Do you want to "
                             "immediately stop all the jobs and close the software ?</div><div>WARNING: Resuming "
                             "is not possible. All cancelled jobs will be lost."));
  n->add_standard_button(6, "ButtonStyleAction1ZUV", "");
  n->add_standard_button(7, "ButtonStyleAction1ZUV", "");
  n->set_dialog_flags({zuv::EDialogFlags::dialogflag_modal});
  n->set_completion_interface(Fclient);
  zuv::notification_service()->PushNotification(n);
}

void Ttessaro_mainform::handle_close_answer(const zuv::INotificationInstancePtr& instance) {
  if (!instance || instance->uid() != "conversion_still_running") return;
  Fasking_close = false;
  if (instance->modal_result() != 6) return;
  close_when_idle();
}

void Ttessaro_mainform::close_when_idle() {
  // The session's idle notice closes the window (handle_session_idle).
  Fsession->cancel_all();
}

void Ttessaro_mainform::handle_session_idle() {
  Fclose_pending = true;
  close();
}

// --- Window drag on the free background

void Ttessaro_mainform::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    Fdragging = true;
    Fdrag_offset = event->globalPosition().toPoint() - frameGeometry().topLeft();
  }
  QMainWindow::mousePressEvent(event);
}

void Ttessaro_mainform::mouseMoveEvent(QMouseEvent* event) {
  if (Fdragging && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - Fdrag_offset);
  else Fdragging = false;
  QMainWindow::mouseMoveEvent(event);
}

}  // namespace pellora
