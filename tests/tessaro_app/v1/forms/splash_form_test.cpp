#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "end_to_end_support.h"
#include "program_store_support.h"
#include "core/log/log_objects.h"
#include "core/process/ipc_pipes.h"
#include "core/process/ipc_pipes_rendezvous.h"
#include "core/process/main_thread_dispatcher.h"
#include "core/process/os_utils_app_instance.h"
#include "core/process/os_utils_version.h"
#include "core/files/path_utils.h"
#include "core/notifications/notif_interfaces.h"
#include "core/settings/appsettings_core.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_parser.h"
#include "core/localisation/localisation_properties.h"
#include "core/localisation/qt/localisation_engine.h"
#include "core/localisation/qt/localisation_widgets.h"
#include "support/environment.h"
#include "support/fake_engine.h"
#include "support/file_lock.h"
#include "support/qt_event_loop.h"
#include "support/qt_images.h"
#include "support/temp_dir.h"
#include "support/translation_files.h"
#include "tessaro_app/v1/conversion_session.h"
#include "tessaro_app/v1/conversion_test_support.h"
#include "tessaro_app/v1/forms/pellora_logviewer_form.h"
#include "tessaro_app/v1/forms/pellora_convinfo_form.h"
#include "core/qt/country_flags.h"
#include "core/text/international.h"
#include "tessaro_app/v1/forms/pellora_program_forms.h"
#include "tessaro_app/v1/forms/pellora_settings_form.h"
#include "tessaro_app/v1/forms/tessaro_listitem.h"
#include "tessaro_app/v1/forms/pellora_themes.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/forms/tessaro_mainform.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/pellora_updater.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"
#include "core/zuv/online_test_support.h"
#include "core/zuv/zuv_online_settings.h"

namespace pellora {
namespace {

using namespace zuv;
using zuv::testing::TempDir;

using zuv::testing::run_until;

// A bundle whose statuses the test chooses.
class TScriptedBundle final : public IOnlineBundle, public TInterfacedObjectWithLog {
public:
  std::string class_name() const override { return "TScriptedBundle"; }
  EOnlineBundleStatus status() override { return Fstatus; }
  int64_t data_size_current() override { return 0; }
  int64_t data_size_total() override { return 0; }
  int32_t component_count() override { return 1; }
  int32_t file_index() override { return 0; }
  int64_t recv_data_current() override { return 0; }
  int64_t recv_data_total() override { return 0; }
  float current_percent() override { return percent; }
  float total_percent() override { return percent; }
  TAutoUpdateRules rules() override { return TAutoUpdateRules::UpdateRule_EachStart; }
  void set_rules(TAutoUpdateRules) override {}
  bool require_elevation() override { return false; }
  std::string answer_note() override { return note; }
  EUpdateFlavors update_flavors() override { return flavors; }
  TVersionSet version_map() override { return {}; }
  void set_version_map(TVersionSet) override {}
  EUpdateCheckFlavor check_flavor() override { return EUpdateCheckFlavor::updatecheck_automatic; }
  std::string download_link() override { return {}; }
  std::string target_directory() override { return Ftarget; }
  void set_target_directory(const std::string& value) override { Ftarget = value; }
  bool include_langs() override { return false; }
  void set_include_langs(bool) override {}
  void RegisterNotifier(std::shared_ptr<IOnlineBundleNotifier> n) override { notifier = std::move(n); }
  void done() override {}
  bool reset() override { return true; }
  bool have_release_notes(std::string&) override { return false; }
  bool have_update(std::shared_ptr<IAvailableVersion>&) override { return false; }
  bool start_check_update_avail(EUpdateCheckFlavor) override {
    ++searches;
    if (on_search) on_search();
    return true;
  }
  void cancel() override { ++cancels; }
  bool resume() override {
    ++resumes;
    return true;
  }
  bool start_update() override { return false; }

  void report(EOnlineBundleStatus s) {
    Fstatus = s;
    notifier->OnOnlineBundleNotify(self, s);
  }

  std::shared_ptr<IOnlineBundle> self;
  std::shared_ptr<IOnlineBundleNotifier> notifier;
  std::function<void()> on_search;
  EUpdateFlavors flavors;
  std::string note;
  float percent = 42;
  int searches = 0, cancels = 0, resumes = 0;

private:
  EOnlineBundleStatus Fstatus = EOnlineBundleStatus::obs_ready;
  std::string Ftarget;
};

class SplashForm : public ::testing::Test {
protected:
  static void SetUpTestSuite() { pellora::testing::program_settings_home(); }

  void SetUp() override {
    service_ = new_notification_service();
    previous_ = set_notification_service(service_);
    bundle_ = std::make_shared<TScriptedBundle>();
    bundle_->self = bundle_;
  }
  void TearDown() override {
    delete splash_;
    splash_ = nullptr;
    set_notification_service(previous_);
    bundle_->self.reset();
  }

  // A splash with no delays; the bundle reports what `on_search` says.
  TSplashForm* make_splash(int update_wait_ms = 10000, std::map<std::string, TFormFactory> forms = {},
                           std::string translation_data = kSplashTranslationData) {
    TSplashOptions options;
    options.forms = std::move(forms);
    options.translation_data = std::move(translation_data);
    options.fade_in_delay_ms = 0;
    options.fade_in_ms = 1;
    options.switch_ms = 1;
    options.update_wait_ms = update_wait_ms;
    auto bundle = bundle_;
    options.make_bundle = [bundle](const std::shared_ptr<IExeVersion>&) { return bundle->self; };
    splash_ = new TSplashForm(options);
    return splash_;
  }

  std::vector<std::string> queued_uids() {
    std::vector<std::string> uids;
    for (const auto& n : service_->queued()) uids.push_back(n->uid());
    return uids;
  }

  InotificationServicePtr service_, previous_;
  std::shared_ptr<TScriptedBundle> bundle_;
  TSplashForm* splash_ = nullptr;
};

TEST_F(SplashForm, ASkippedSearchRunsTheWholeChainToTheMainWindow) {
  bundle_->on_search = [this] { bundle_->report(EOnlineBundleStatus::obs_updatecheck_ignored); };
  TSplashForm* splash = make_splash();
  splash->show();
  ASSERT_TRUE(run_until([&] { return splash->init_completed(); }));

  const std::vector<std::string> expected = {
      "loading generic popup form ...", "loading target file choice form ...", "starting popup service ...",
      "online updates are off ...", "Checking conversion engine ...", "loading settings form ...",
      "loading conversion information form ...", "loading encoder test form ...", "loading log viewer form ...",
      "loading about form ...", "loading main form ..."};
  EXPECT_EQ(splash->step_history(), expected);
  // No update server is set here: the search was not skipped by a rule.
  EXPECT_NE(splash->status_caption().find("Online updates are off: no update server is set"), std::string::npos);
  ASSERT_NE(splash->main_form(), nullptr);
  EXPECT_EQ(splash->main_form()->windowTitle().toStdString(), "Zuv Pellora 1.0.0");
  EXPECT_TRUE(splash->main_form()->isVisible());

  // A second hand-over changes nothing.
  QWidget* main = splash->main_form();
  splash->switch_to_mainform();
  splash->load_all_forms();
  EXPECT_EQ(splash->main_form(), main);
  EXPECT_EQ(splash->step_history().size(), expected.size());

  // A restart request closes the main window; a second start is refused.
  EXPECT_TRUE(splash->services()->shutdown(false));
  EXPECT_FALSE(main->isVisible());
  int32_t exit_code = 0;
  splash->services()->on_new_instance(nullptr, {"/tmp/movie.mkv"}, exit_code);
  EXPECT_EQ(exit_code, 1);
  delete main;
}

TEST_F(SplashForm, TheUpdateStepAsksTheUpdateServiceThroughTheProgramsBundle) {
  zuv::testing::THttpTestServer server;
  set_http_trust_file(zuv::testing::THttpTestServer::ca_file());
  server.route("/secure/auto_update.php",
               zuv::testing::signed_answer(zuv::testing::signts_line() + "status=no_update\n"));
  TempDir dir;
  // The check record goes to a folder of the test's own: none is there yet.
  zuv::testing::TEnvironmentScope env{"XDG_DATA_HOME"};
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  auto store = zuv::testing::online_store(dir, server.https_url(""));
  TSplashOptions options;
  options.fade_in_delay_ms = 0;
  options.fade_in_ms = 1;
  options.switch_ms = 1;
  options.update_wait_ms = 60000;
  std::shared_ptr<TPelloraOnlineBundle> bundle;
  // The program's folder here is the build's folder of test programs, whose
  // digest a sanitizer build takes minutes to make: the bundle describes a
  // small folder of its own instead.
  const std::string program_folder = dir / "program";
  std::filesystem::create_directories(program_folder);
  dir.write("program/pellora", "#!/bin/sh\n");
  options.make_bundle = [&bundle, store, program_folder](const std::shared_ptr<IExeVersion>& exe)
      -> std::shared_ptr<IOnlineBundle> {
    EXPECT_TRUE(exe);
    bundle = std::make_shared<TPelloraOnlineBundle>(
        create_exe_version(kProgramProductId, program_folder, targetplatform_unknown), store);
    return bundle;
  };
  splash_ = new TSplashForm(options);
  splash_->show();
  ASSERT_TRUE(run_until([&] { return splash_->init_completed(); }, 90000));
  set_http_trust_file("");
  ASSERT_TRUE(bundle);
  const ILogGroupPtr group = bundle->Getlog_group();
  EXPECT_EQ(bundle->status(), EOnlineBundleStatus::obs_uptodate)
      << (group ? group->print(nullptr, 0, "", false, true) : std::string());
  EXPECT_EQ(server.requests("/secure/auto_update.php").size(), 1u);
  const auto steps = splash_->step_history();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "update check skipped ..."), 0);
  EXPECT_NE(splash_->status_caption().find("You are up to date"), std::string::npos) << splash_->status_caption();
  delete splash_->main_form();
}

TEST_F(SplashForm, WindowFactoriesPlugIntoTheChain) {
  bundle_->on_search = [this] { bundle_->report(EOnlineBundleStatus::obs_uptodate); };
  TSplashOptions options;
  options.fade_in_delay_ms = 0;
  options.fade_in_ms = 1;
  options.switch_ms = 1;
  auto bundle = bundle_;
  options.make_bundle = [bundle](const std::shared_ptr<IExeVersion>&) { return bundle->self; };
  std::vector<std::string> made;
  for (const char* name : {"TSettingsForm", "Ttessaro_mainform"})
    options.forms[name] = [&made, name] {
      made.push_back(name);
      return new QWidget();
    };
  splash_ = new TSplashForm(options);
  splash_->show();
  ASSERT_TRUE(run_until([&] { return splash_->init_completed(); }));
  EXPECT_EQ(made, (std::vector<std::string>{"TSettingsForm", "Ttessaro_mainform"}));
  EXPECT_EQ(splash_->main_form()->objectName().toStdString(), "Ttessaro_mainform");
  EXPECT_NE(splash_->status_caption().find("You are up to date"), std::string::npos);
  delete splash_->form("TSettingsForm");
  delete splash_->main_form();
}

// A main window that refuses to close, as while conversions run.
class TRefusingWindow : public QWidget {
protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

TEST_F(SplashForm, ARefusedRestartKeepsTheProgramAndItsSettingsSaving) {
  bundle_->on_search = [this] { bundle_->report(EOnlineBundleStatus::obs_uptodate); };
  make_splash(10000, {{"Ttessaro_mainform", [] { return new TRefusingWindow(); }}});
  splash_->show();
  ASSERT_TRUE(run_until([&] { return splash_->init_completed(); }));

  set_app_restart_starter([] { return uint64_t{0}; });
  EXPECT_FALSE(splash_->services()->shutdown(true));
  set_app_restart_starter(nullptr);
  EXPECT_TRUE(splash_->main_form()->isVisible());

  // A change made after the refusal still reaches the settings file.
  const std::string path = std::dynamic_pointer_cast<IAppSettingsInternal>(app_settings())->get_settings_filepath();
  const auto file_text = [&path] {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = file_text();
  // The file's header carries the digest of the program's folder (here every
  // test program of the build, large in a sanitizer build): made once per
  // process, and made here so the save below does not wait for it.
  if (const auto exe = get_exe_version(kProgramProductId)) (void)exe->hash_text();
  std::shared_ptr<IAppSetting> setting;
  ASSERT_TRUE(app_settings()->setting_find("convert_max", setting));
  std::shared_ptr<IAppSettingValueReadWrite> edit;
  ASSERT_TRUE(setting->start_edit(edit));
  edit->set_integer(setting->get_current_value()->as_integer() + 1, false);
  ASSERT_TRUE(edit->commit());
  bool stopped = false;
  for (int i = 0; i < 5 && !stopped; ++i) stopped = app_settings()->stop_lazy_save();
  ASSERT_TRUE(stopped);
  EXPECT_NE(file_text(), before);
  app_settings()->start_lazy_save();
  delete splash_->main_form();
}

// Each status: what the lines show, what is pushed, and whether start-up goes on.
TEST_F(SplashForm, EveryBundleStatusShowsAndDecidesAsItShould) {
  struct Case {
    EOnlineBundleStatus status;
    const char* step;
    const char* caption;
    const char* pushed;
    bool goes_on;
  };
  const Case cases[] = {
      {EOnlineBundleStatus::obs_checking_update, "Contacting update server ...", "", "", false},
      {EOnlineBundleStatus::obs_net_error, "unable to reach the update server", "Update operations failed",
       "update_failed", true},
      {EOnlineBundleStatus::obs_update_available, "Update available ...", "", "update_available", false},
      {EOnlineBundleStatus::obs_preupdating, "Preparing updates ...", "", "", false},
      {EOnlineBundleStatus::obs_downloading, "Downloading updates ...", "", "", false},
      {EOnlineBundleStatus::obs_postupdating, "Performing post-update operations...", "", "", false},
      {EOnlineBundleStatus::obs_updating_failed, "error during the update operation", "Update operations failed",
       "update_failed", true},
      {EOnlineBundleStatus::obs_updating_success, "", "Update operations success", "", true},
      {EOnlineBundleStatus::obs_updating_shutdown, "", "Closing app to continue update ...", "", false},
      {EOnlineBundleStatus::obs_uptodate, "", "You are up to date", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    TearDown();
    SetUp();
    bundle_->on_search = [this, c] { bundle_->report(c.status); };
    bundle_->Getlog_group();
    TSplashForm* splash = make_splash();
    splash->launch_autoupdate();
    QCoreApplication::processEvents();
    if (*c.step) {
      const auto& steps = splash->step_history();
      EXPECT_TRUE(std::any_of(steps.begin(), steps.end(),
                              [&](const std::string& s) { return s.find(c.step) != std::string::npos; }));
    }
    if (*c.caption) {
      EXPECT_NE(splash->status_caption().find(c.caption), std::string::npos);
    }
    const std::vector<std::string> pushed = queued_uids();
    EXPECT_EQ(pushed.empty() ? "" : pushed.front(), std::string(c.pushed));
    EXPECT_EQ(splash->init_completed(), c.goes_on);
    if (splash->main_form()) delete splash->main_form();
  }
}

// An answer that came but was refused is not told as a network error, and an
// offer of nothing newer says so: the splash shows what the bundle says.
TEST_F(SplashForm, ARefusedOrOldAnswerIsToldAsSuch) {
  struct Case {
    EOnlineBundleStatus status;
    const char* note;
    const char* step;
    const char* not_step;
  };
  const Case cases[] = {
      {EOnlineBundleStatus::obs_net_error, "The update server's answer was refused: it is an old answer sent again.",
       "it is an old answer sent again", "unable to reach the update server"},
      {EOnlineBundleStatus::obs_net_error, "", "unable to reach the update server", "was refused"},
      {EOnlineBundleStatus::obs_uptodate, "No newer version is available: the version offered (0.1.0) is not newer.",
       "No newer version is available", "unable to reach"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    TearDown();
    SetUp();
    bundle_->note = c.note;
    bundle_->on_search = [this, c] { bundle_->report(c.status); };
    TSplashForm* splash = make_splash();
    splash->launch_autoupdate();
    QCoreApplication::processEvents();
    const auto& steps = splash->step_history();
    const auto shown = [&](const char* text) {
      return std::any_of(steps.begin(), steps.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(shown(c.step));
    EXPECT_FALSE(shown(c.not_step));
    if (splash->main_form()) delete splash->main_form();
  }
}

// A search the rules skipped says so; without an update server the splash
// says that online updates are off.
TEST_F(SplashForm, ASkippedSearchSaysWhetherARuleOrNoServerHeldItBack) {
  struct Case {
    const char* host;
    const char* step;
    const char* caption;
  };
  for (const Case& c : {Case{"", "online updates are off ...", "Online updates are off: no update server is set"},
                        Case{"https://updates.example", "update check skipped ...",
                             "check for update skipped due to settings"}}) {
    SCOPED_TRACE(c.host);
    TearDown();
    SetUp();
    ASSERT_TRUE(app_settings()->commit_value(zuv::kWebServicesHostSetting, TValue::From(std::string(c.host))) ||
                *c.host == 0);
    bundle_->on_search = [this] { bundle_->report(EOnlineBundleStatus::obs_updatecheck_ignored); };
    TSplashForm* splash = make_splash();
    splash->launch_autoupdate();
    QCoreApplication::processEvents();
    const auto& steps = splash->step_history();
    EXPECT_NE(std::find(steps.begin(), steps.end(), c.step), steps.end());
    EXPECT_NE(splash->status_caption().find(c.caption), std::string::npos) << splash->status_caption();
    app_settings()->commit_value(zuv::kWebServicesHostSetting, TValue::From(std::string()));
    if (splash->main_form()) delete splash->main_form();
  }
}

// The start-up check names the folder whose executables it found, and says
// the engine folder was reset only when the setting took its default.
TEST_F(SplashForm, TheEngineCheckNamesTheFolderUsedAndAResetOnlyWhenDone) {
  std::shared_ptr<IAppSetting> bin;
  ASSERT_TRUE(app_settings()->setting_find("bin_folder", bin));
  bin->set_on_value_changed(nullptr);
  // Each check logs into a group of its own (groups of one name are shared).
  int checks = 0;
  const auto log_of = [&checks](const std::function<void(const ILogGroupPtr&)>& run) {
    struct TLogOwner final : TInterfacedObjectWithLog {
      std::string class_name() const override { return "TLogOwner"; }
    };
    ILogGroupPtr group;
    auto owner = std::make_shared<TLogOwner>();
    EXPECT_TRUE(owner->log_group_init(group, "engine check " + std::to_string(++checks), nullptr));
    run(group);
    return group->print(nullptr, 0, "", false, true);
  };

  // The default folder: the log names where ffmpeg really is.
  bin->set_default();
  const std::string found = log_of([](const ILogGroupPtr& g) { check_engine_folder_at_start(g); });
  const std::string marker = "available in folder \"";
  const auto at = found.find(marker);
  if (at != std::string::npos) {
    const std::string folder = found.substr(at + marker.size(), found.find('"', at + marker.size()) - at - marker.size());
    EXPECT_TRUE(TPath::FileExists(TPath::Combine(folder, "ffmpeg"))) << found;
  }

  // A folder of the user's without an engine is reset, and said only when the
  // setting took the default.
  TempDir empty;
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked);
    ASSERT_TRUE(bin->commit(TValue::From(empty.path())));
    if (locked) bin->lock_changes();
    const std::string log = log_of([](const ILogGroupPtr& g) { check_engine_folder_at_start(g); });
    if (locked) bin->unlock_changes();
    EXPECT_NE(log.find("Conversion engine not found in folder"), std::string::npos) << log;
    EXPECT_EQ(log.find("has been reset to") != std::string::npos, !locked) << log;
    EXPECT_EQ(bin->get_current_value()->is_default(), !locked);
  }
  bin->set_default();
  check_engine_folder_at_start(nullptr);
}

TEST_F(SplashForm, TheBundleLogIsEscapedInTheFailureBody) {
  bundle_->on_search = [this] {
    ILogGroupPtr group;
    bundle_->log_group_init(group, nullptr);
    bundle_->AddLog(Tlog_kind::LK_ERROR, "server said <b>no</b> & <script>x</script>\nsecond line");
    bundle_->report(EOnlineBundleStatus::obs_net_error);
  };
  TSplashForm* splash = make_splash();
  splash->launch_autoupdate();
  ASSERT_EQ(queued_uids(), std::vector<std::string>{"update_failed"});
  std::string body;
  ASSERT_TRUE(service_->queued().front()->dialog_parameters().try_get("body", body));
  EXPECT_EQ(body.find("<script>"), std::string::npos);
  EXPECT_NE(body.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(body.find("<br/>"), std::string::npos);
  delete splash->main_form();
}

TEST_F(SplashForm, AnOfferAnsweredCloseSkipsAndAcceptedDownloads) {
  bundle_->flavors = {EUpdateFlavor::update_enginepack};
  bundle_->on_search = [this] { bundle_->report(EOnlineBundleStatus::obs_update_available); };
  TSplashForm* splash = make_splash();
  splash->launch_autoupdate();
  ASSERT_EQ(bundle_->cancels, 1);
  auto offer = service_->queued().front();
  std::string body;
  offer->dialog_parameters().try_get("body", body);
  EXPECT_NE(body.find("Download engine update available"), std::string::npos);

  offer->set_modal_result(8);
  splash->OnNotificationInstanceCompleted(offer);
  const auto& steps = splash->step_history();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Available update skipped ..."), steps.end());
  EXPECT_TRUE(splash->init_completed());

  offer->set_modal_result(32);
  splash->OnNotificationInstanceCompleted(offer);
  auto* bar = splash->findChild<QProgressBar*>("ProgressBar1");
  EXPECT_TRUE(bar->isVisibleTo(splash));
  EXPECT_EQ(bar->value(), 42);
  EXPECT_EQ(bundle_->resumes, 1);
  delete splash->main_form();
}

TEST_F(SplashForm, ASearchWithoutOutcomeDoesNotHoldStartUp) {
  bundle_->on_search = [this] { bundle_->report(EOnlineBundleStatus::obs_checking_update); };
  TSplashForm* splash = make_splash(200);
  splash->launch_autoupdate();
  EXPECT_FALSE(splash->init_completed());
  EXPECT_TRUE(run_until([&] { return splash->init_completed(); }, 5000));
  delete splash->main_form();

  // An offer waits for the user's answer, however long.
  bundle_->on_search = [this] { bundle_->report(EOnlineBundleStatus::obs_update_available); };
  TSplashForm* second = new TSplashForm([&] {
    TSplashOptions o;
    o.update_wait_ms = 200;
    auto b = bundle_;
    o.make_bundle = [b](const std::shared_ptr<IExeVersion>&) { return b->self; };
    return o;
  }());
  second->launch_autoupdate();
  run_until([] { return false; }, 600);
  EXPECT_FALSE(second->init_completed());
  delete second;
}

TEST_F(SplashForm, LinesScaleThemeAndBubble) {
  TSplashForm* splash = make_splash();
  EXPECT_FLOAT_EQ(TSplashForm::clamp_scale(10), 4.0f);
  EXPECT_FLOAT_EQ(TSplashForm::clamp_scale(0.1f), 0.5f);
  splash->update_skin("Dark");
  EXPECT_FALSE(splash->dark());
  splash->update_skin("dark");
  EXPECT_TRUE(splash->dark());

  splash->update_current_step("one", true);
  splash->update_current_step("", true);
  EXPECT_NE(splash->current_step().find("one"), std::string::npos);
  EXPECT_NE(splash->current_step().find("splash-version"), std::string::npos);

  EXPECT_DOUBLE_EQ(TSplashForm::bubble_duration_seconds(std::string(12, 'x')), 4.0);
  EXPECT_DOUBLE_EQ(TSplashForm::bubble_duration_seconds(std::string(300, 'x')), 20.0);
  splash->ShowBubble("hello", nullptr, 100, 100);
  EXPECT_TRUE(splash->bubble()->isVisible());

  // Scaling a window twice to the same scale keeps its size.
  QWidget window;
  window.resize(444, 200);
  TSplashForm::scale_window(&window, 1.5f);
  EXPECT_EQ(window.width(), 666);
  TSplashForm::scale_window(&window, 1.5f);
  EXPECT_EQ(window.width(), 666);
}

TEST_F(SplashForm, WorkerTextsArriveOnTheGuiThreadInOrder) {
  TSplashForm* splash = make_splash();
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) splash->update_current_step("step " + std::to_string(i), false);
  });
  worker.join();
  EXPECT_TRUE(splash->step_history().empty());
  ASSERT_TRUE(run_until([&] { return splash->step_history().size() == 20; }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(splash->step_history()[i], "step " + std::to_string(i));
}

using zuv::testing::mean_luminance;

TEST_F(SplashForm, ScreenshotsLightAndDark) {
  TSplashForm* splash = make_splash();
  splash->show();
  ASSERT_TRUE(run_until([&] { return splash->step_history().size() >= 3; }));
  splash->update_current_step("Checking conversion engine ...", false);
  std::vector<double> luminance;
  for (const char* theme : {"light", "dark"}) {
    splash->update_skin(theme);
    QImage shot = splash->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    shot.save(QString("splash_%1.png").arg(theme));
    luminance.push_back(mean_luminance(shot));
  }
  EXPECT_GT(luminance[0], luminance[1] + 40);
  if (splash->main_form()) delete splash->main_form();
}


// --- Translations through the start-up chain

// A window of the program with a plain text and a web address (sensitive).
QWidget* new_site_window() {
  auto* window = new QWidget();
  window->setObjectName("TAboutForm");
  auto* layout = new QVBoxLayout(window);
  auto* welcome = new QLabel("Welcome to the converter", window);
  welcome->setObjectName("LblWelcome");
  auto* site = new QLabel("Visit https://www.example.com", window);
  site->setObjectName("LblSite");
  layout->addWidget(welcome);
  layout->addWidget(site);
  return window;
}

// Texts the windows compose in code, as originals of the program's sources
// would give them (a window of labels that the chain never makes).
QWidget* new_code_texts_window() {
  auto* window = new QWidget();
  window->setObjectName("TCodeTexts");
  auto* layout = new QVBoxLayout(window);
  int n = 0;
  for (const char* text : {"Please wait ...", "Translation %s (%s) applied."}) {
    auto* label = new QLabel(text, window);
    label->setObjectName(QString("LblCode%1").arg(++n));
    layout->addWidget(label);
  }
  return window;
}

// Every window the chain makes: the program's and the site window.
std::map<std::string, TFormFactory> chain_forms() {
  std::map<std::string, TFormFactory> forms = program_forms();
  forms["TAboutForm"] = [] { return new_site_window(); };
  // The main window's texts without its engine preparation (and self-tests).
  forms["Ttessaro_mainform"] = [] {
    TMainFormOptions options;
    options.start_when_shown = false;
    return new Ttessaro_mainform(options);
  };
  return forms;
}

std::string resource_text(const char* path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
  return file.readAll().toStdString();
}

// (text lines, qualified property) of every captured reference bound to a live widget.
struct TBoundText {
  zuv::IOriginalItemPtr original;
  QObject* instance;
  std::string property;
};
std::vector<TBoundText> bound_texts(zuv::TTranslationEngine* engine) {
  std::vector<TBoundText> out;
  for (const auto& o : engine->store()->original_items())
    for (const auto& r : o->internal_references())
      if (r->instance() != nullptr && r->source() == zuv::lss_component) out.push_back({o, r->instance(), r->prop_name()});
  return out;
}

std::vector<std::string> shown_lines(const TBoundText& b) {
  std::vector<std::string> lines;
  zuv::read_localised_property(b.instance, b.property, lines);
  return lines;
}

std::vector<std::string> prefixed(const std::string& prefix, std::vector<std::string> lines) {
  for (std::string& l : lines) l = prefix + l;
  return lines;
}

class SplashTranslation : public SplashForm {
protected:
  void SetUp() override {
    SplashForm::SetUp();
    zuv::install_widget_localisation();
    lang_ = std::string(::getenv("HOME")) + "/.ZUV/pellora/1/lang";
    std::filesystem::remove_all(lang_);
    // The program's data with the site window's texts added, as the
    // collector of window texts adds every window's.
    zuv::TTranslationEngine gather;
    gather.load_form_data(resource_text(kSplashTranslationData));
    std::unique_ptr<QWidget> site(new_site_window());
    gather.crawl_comps(site.get(), false, "TAboutForm");
    std::unique_ptr<QWidget> code(new_code_texts_window());
    gather.crawl_comps(code.get(), false, "TCodeTexts");
    for (const auto& o : gather.store()->original_items())
      o->set_flags(zuv::TOriginalItem::AnalyseFlags(o->as_string(), o->flags()));
    data_ = data_dir_.write("translation_engine.json", gather.save_form_data());
  }
  void TearDown() override {
    set_lang("user");
    for (const QPointer<QWidget>& w : made_)
      if (w) delete w.data();
    SplashForm::TearDown();
  }

  void set_lang(const std::string& id) {
    std::shared_ptr<IAppSetting> setting;
    ASSERT_TRUE(app_settings()->setting_find("lang_langid", setting));
    if (setting->get_current_value()->as_string() == id) return;
    ASSERT_TRUE(setting->commit(zuv::TValue::From(id))) << setting->get_current_value()->as_string();
  }
  // Translation files of every original of the data, each line prefixed.
  void write_translation(const std::string& locale, const std::string& prefix, const std::string& broken = "") {
    zuv::TTranslationEngine data;
    data.load_form_data(resource_text(data_.c_str()));
    std::vector<zuv::testing::TTestTranslatedText> texts;
    for (const auto& o : data.store()->original_items()) texts.push_back({o->as_array(), prefixed(prefix, o->as_array())});
    zuv::testing::write_translation_files(lang_, "Zuv Pellora", locale, texts, broken);
  }
  // The chain with every window, up to the main window, its lists read first.
  TSplashForm* run_chain() {
    bundle_->on_search = [this] { bundle_->report(EOnlineBundleStatus::obs_updatecheck_ignored); };
    TSplashOptions options;
    options.forms = chain_forms();
    options.fade_in_delay_ms = 0;
    options.fade_in_ms = 1;
    options.switch_ms = 1;
    options.translation_data = data_;
    auto bundle = bundle_;
    options.make_bundle = [bundle](const std::shared_ptr<IExeVersion>&) { return bundle->self; };
    splash_ = new TSplashForm(options);
    auto parser = splash_->translation_engine()->parser();
    EXPECT_TRUE(parser);
    EXPECT_TRUE(run_until([&] { return parser && parser->state() != tps_working; }, 30000));
    splash_->show();
    EXPECT_TRUE(run_until([&] { return splash_->init_completed(); }, 30000));
    // Every window the chain made goes with the test: one left over would
    // take the next test's translation in place of that test's own window.
    for (const auto& made : options.forms) made_.emplace_back(splash_->form(made.first));
    return splash_;
  }
  // A window the chain made, of its class; deleted at the end of the test.
  template <class W>
  W* chain_window(const char* name) {
    auto* window = dynamic_cast<W*>(splash_->form(name));
    EXPECT_NE(window, nullptr) << name;
    made_.emplace_back(window);
    return window;
  }
  // Ok needs an engine folder with both executables: `folder` until the
  // answer goes, set while no window listens to the setting (a change of it
  // asks for a restart).
  struct TRestore {
    std::function<void()> undo;
    ~TRestore() { undo(); }
  };
  static std::unique_ptr<TRestore> use_engine_folder(const std::string& folder) {
    std::shared_ptr<IAppSetting> bin_folder;
    EXPECT_TRUE(app_settings()->setting_find("bin_folder", bin_folder));
    const TValue old_value = bin_folder->get_current_value()->as_tvalue();
    auto set = [bin_folder](const TValue& value) {
      bin_folder->set_on_value_changed(nullptr);
      bin_folder->commit(value);
    };
    set(TValue::From(folder));
    return std::make_unique<TRestore>(TRestore{[set, old_value] { set(old_value); }});
  }
  // A bound text the window has since replaced by a value of its own (the load
  // gauges, the engine's step): neither its original nor a translation of it.
  static bool rewritten_by_window(const TBoundText& b, const std::vector<std::string>& shown) {
    const auto original = b.original->as_array();
    if (shown == original) return false;
    for (const char* prefix : {"[fr] ", "[de] "})
      if (shown == prefixed(prefix, original)) return false;
    return true;
  }
  // True when every bound non-sensitive text shows the prefix and every
  // sensitive one its English (texts the window rewrote itself aside).
  bool all_shown_in(const std::string& prefix) {
    const auto texts = bound_texts(splash_->translation_engine());
    if (texts.empty()) return false;
    for (const TBoundText& b : texts) {
      const auto shown = shown_lines(b);
      if (rewritten_by_window(b, shown)) continue;
      const bool sensitive = zuv::has_flag(b.original->flags(), zuv::tf_sensitive);
      if (shown != (sensitive ? b.original->as_array() : prefixed(prefix, b.original->as_array()))) return false;
    }
    return true;
  }

  std::string shown_report() {
    std::string report = splash_->current_translation() ? "applied\n" : "none applied\n";
    if (auto parser = splash_->translation_engine()->parser()) {
      report += "list state " + std::to_string(parser->state()) + ", load state " +
                std::to_string(parser->load_state()) + "\n";
      for (const auto& entry : parser->availables()) report += "listed " + zuv::translation_key(entry) + " " + entry.path + "\n";
      for (const auto& e : std::filesystem::directory_iterator(lang_)) report += "file " + e.path().string() + "\n";
      report += "local " + parser->local_path() + " = " + zuv::TPath::ResolveEnvVarReferences(parser->local_path()) + "\n";
    }
    for (const TBoundText& b : bound_texts(splash_->translation_engine()))
      report += b.original->as_string() + " -> " + (shown_lines(b).empty() ? "" : shown_lines(b)[0]) + "\n";
    return report;
  }

  TempDir data_dir_;
  std::string data_;
  std::string lang_;
  std::vector<QPointer<QWidget>> made_;
};

// The splash window's translation engine lists the translation service's
// translations; a service that trickles its list (2 bytes a second, for
// some 100 s) does not hold the window that goes meanwhile: the list is
// cancelled, and the window's end returns at once.
TEST_F(SplashTranslation, ClosingTheSplashWindowDuringATricklingTransferReturnsAtOnce) {
  zuv::testing::THttpTestServer server;
  set_http_trust_file(zuv::testing::THttpTestServer::ca_file());
  zuv::testing::THttpTestRoute trickle;
  trickle.body = R"({"list":[]})" + std::string(200, ' ');
  trickle.trickle_rate = 2;
  server.route(kTranslationServicePath, trickle);
  // The process's settings and trust go back as they were, whatever happens.
  struct TPutBack {
    ~TPutBack() {
      app_settings()->commit_value(kWebServicesHostSetting, TValue::From(std::string()));
      set_http_trust_file("");
    }
  } put_back;
  ASSERT_TRUE(app_settings()->commit_value(kWebServicesHostSetting, TValue::From(server.https_url(""))));
  make_splash(10000, {}, data_);
  ASSERT_TRUE(run_until([&] { return !server.requests(kTranslationServicePath).empty(); }, 60000))
      << "the splash window asked no list of the service";
  QElapsedTimer closing;
  closing.start();
  delete splash_;
  splash_ = nullptr;
  EXPECT_LT(closing.elapsed(), 1000) << "the window waited for the trickling service";
}

TEST_F(SplashTranslation, TheChosenTranslationReachesEveryWindowAndAnotherReplacesItLive) {
  write_translation("fr-FR", "[fr] ");
  write_translation("de-DE", "[de] ");
  set_lang("fr-FR|local");
  TSplashForm* splash = run_chain();
  ASSERT_TRUE(run_until([&] { return all_shown_in("[fr] "); }, 30000)) << shown_report();
  auto* welcome = splash->form("TAboutForm")->findChild<QLabel*>("LblWelcome");
  auto* site = splash->form("TAboutForm")->findChild<QLabel*>("LblSite");
  EXPECT_EQ(welcome->text(), "[fr] Welcome to the converter");
  EXPECT_EQ(site->text(), "Visit https://www.example.com");  // not signed: stays English
  ASSERT_TRUE(splash->current_translation());
  EXPECT_EQ(splash->current_translation()->locale()->language_code(), "fr-FR");
  // Widgets of several windows are bound, the splash's dialogs among them.
  std::set<QWidget*> windows;
  for (const TBoundText& b : bound_texts(splash->translation_engine()))
    if (auto* w = qobject_cast<QWidget*>(b.instance)) windows.insert(w->window());
  EXPECT_GE(windows.size(), 2u) << [&] {
    std::string r;
    for (const auto& o : splash->translation_engine()->store()->original_items())
      for (const auto& ref : o->internal_references())
        r += ref->comp_path() + "." + ref->prop_name() + (ref->instance() ? " bound\n" : " free\n");
    for (QWidget* w : QApplication::topLevelWidgets()) r += "top " + w->objectName().toStdString() + "\n";
    return r;
  }();

  // The settings' choice changes: the new translation replaces the old one.
  set_lang("de-DE|local");
  ASSERT_TRUE(run_until([&] { return all_shown_in("[de] "); }, 30000));
  EXPECT_EQ(welcome->text(), "[de] Welcome to the converter");
  EXPECT_EQ(site->text(), "Visit https://www.example.com");
}

// The settings row's combo box of a setting, or nullptr.
QComboBox* choice_box(const char* key) {
  std::shared_ptr<IAppSetting> setting;
  std::shared_ptr<IAppSettingGuiAdapter> row;
  QWidget* control = nullptr;
  if (!app_settings()->setting_find(key, setting) || !setting->have_gui_adapter(row) || !row ||
      !FindStyledControl(*row, "choice", control))
    return nullptr;
  return qobject_cast<QComboBox*>(control);
}

// Preferences, as the program opens it from the main window (its button and
// the failed engine check): the settings list is there to edit, a choice made
// in it and confirmed with Ok is kept, and Ok after a failed check starts the
// check again.
TEST_F(SplashTranslation, PreferencesOpenedFromTheMainWindowEditsTheSettingsAndOkChecksTheEngineAgain) {
  zuv::testing::TFakeEngine engine;
  const auto restore = use_engine_folder(engine.path());
  std::shared_ptr<IAppSetting> profile_setting;
  ASSERT_TRUE(app_settings()->setting_find("convert_profile", profile_setting));
  const TRestore profile_back{
      [profile_setting, old = profile_setting->get_current_value()->as_tvalue()] { profile_setting->commit(old); }};
  run_chain();
  auto* main = chain_window<Ttessaro_mainform>("Ttessaro_mainform");
  auto* settings = chain_window<TSettingsForm>("TSettingsForm");
  ASSERT_TRUE(main && settings);
  ASSERT_EQ(main->session()->repo()->prepare_state(), EFFmpegPrepareState::ffprepare_unprepared);

  struct TCase {
    const char* how;
    std::function<void()> open;
    econvert_profiles chosen;
  };
  const std::vector<TCase> cases = {
      {"after a failed engine check", [&] { main->DoRepoPrepareFinished(false); }, econvert_profiles::hevc_normal},
      {"from its button", [&] { main->findChild<QPushButton*>("ButtonSettings")->click(); },
       econvert_profiles::webm_normal},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.how);
    int rows = 0;
    bool answered = false;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, settings, [&] {
      QComboBox* profile = choice_box("convert_profile");
      if (!settings->isVisible() || profile == nullptr) return;
      answer.stop();
      rows = settings->settings_list()->count();
      profile->setCurrentIndex(static_cast<int>(c.chosen));
      answered = true;
      settings->ok_button()->click();
    });
    answer.start();
    c.open();
    ASSERT_TRUE(run_until([&] { return answered && !settings->isVisible(); }, 20000));
    EXPECT_GT(rows, 10);
    TPelloraSettings after;
    read_settings(after);
    EXPECT_EQ(after.convert_profile, c.chosen);
  }
  // The confirmation after the failure started the check again.
  EXPECT_NE(main->session()->repo()->prepare_state(), EFFmpegPrepareState::ffprepare_unprepared);
}

// The program carries its flags: on a fresh install (no flags folder) a
// stream in French shows the flag of its language in the information window.
TEST_F(SplashTranslation, TheInformationWindowShowsTheFlagOfAStreamsLanguage) {
  std::shared_ptr<ILocale> french;
  ASSERT_TRUE(
      zuv::international()->find("French", french, zuv::set_of<zuv::EIntlSearchCriterias>(zuv::sc_lang_eng)));
  const std::string flag_id = TFlagsImageList::flag_picture_id(french->lang_flag_id());
  ASSERT_FALSE(std::filesystem::exists(std::string(::getenv("HOME")) + "/.ZUV/pellora/1/flags"));
  const QImage own(QStringLiteral(":/flags/") + QString::fromStdString(flag_id));
  ASSERT_FALSE(own.isNull()) << "the program's resources hold the flag \"" << flag_id << "\"";
  struct TFrenchTask final : pellora::testing::TStubTask {
    TFrenchTask() : TStubTask("french", ts_ready) {}
    bool get_ffmpeg_format_info(Tffmpeg_format_info& info) override {
      info.filename = "/videos/film.mkv";
      info.nb_streams = 1;
      return true;
    }
    bool get_ffmpeg_streams_info(std::vector<Tffmpeg_stream_info>& list) override {
      Tffmpeg_stream_info audio;
      audio.codec_type = "audio";
      audio.tags = {{"language", "fre"}};
      list = {audio};
      return true;
    }
  };
  TSplashForm* splash = run_chain();
  ASSERT_NE(splash->flags(), nullptr);
  EXPECT_TRUE(splash->flags()->names().contains(QString::fromStdString(flag_id)));
  EXPECT_GT(splash->flags()->names().size(), 200) << "a flag for nearly every country";
  auto* infos = chain_window<TInfosForm>("TInfosForm");
  ASSERT_NE(infos, nullptr);
  infos->start_conversion_editor(nullptr, std::make_shared<TFrenchTask>(), true);
  QTreeWidget* list = infos->source_list();
  ASSERT_EQ(list->topLevelItemCount(), 8);
  const QIcon shown = list->topLevelItem(7)->icon(TInfosForm::kCaptionColumn);
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.pixmap(own.size()).toImage().convertToFormat(QImage::Format_RGB32),
            own.convertToFormat(QImage::Format_RGB32))
      << "the row shows the program's own picture";
  EXPECT_TRUE(list->topLevelItem(0)->icon(TInfosForm::kCaptionColumn).isNull());
  infos->hide();
}

// An update that brought a language pack is reported as the translation in
// use (logged and handed to the windows again); an engine pack alone is not.
TEST_F(SplashTranslation, AnInstalledLanguagePackIsReportedAsTheTranslationInUse) {
  write_translation("fr-FR", "[fr] ");
  set_lang("fr-FR|local");
  TSplashForm* splash = run_chain();
  ASSERT_TRUE(run_until([&] { return splash->current_translation() != nullptr; }, 30000)) << shown_report();
  const auto applied_reports = [] {
    int n = 0;
    zuv::ILogGroupPtr group;
    if (zuv::log_root()->find_group(".translation engine", group, false) && group)
      for (const auto& e : group->Getchild_list())
        if (e->Gettext().starts_with("Translation applied")) n += 1 + static_cast<int>(e->Getrepeat_count());
    return n;
  };
  ASSERT_TRUE(run_until([&] { return applied_reports() > 0; }, 10000));
  struct Case {
    const char* what;
    EUpdateFlavors flavors;
    int reports;  // added by the success
  };
  for (const Case& c : {Case{"an engine pack", {EUpdateFlavor::update_enginepack}, 0},
                        Case{"a language pack", {EUpdateFlavor::update_langpack}, 1}}) {
    const int before = applied_reports();
    bundle_->flavors = c.flavors;
    bundle_->set_target_directory(zuv::TPath::ResolveEnvVarReferences("%KF_USER_APPDATA%", true));
    bundle_->report(EOnlineBundleStatus::obs_updating_success);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(applied_reports() - before, c.reports) << c.what;
  }
}

// Without an update server ↻ says that online updates are off, and asks no
// search of the bundle.
TEST_F(SplashTranslation, TheUpdateButtonSaysOnlineUpdatesAreOffWithoutAServer) {
  TSplashForm* splash = run_chain();
  auto* main = chain_window<Ttessaro_mainform>("Ttessaro_mainform");
  ASSERT_NE(main, nullptr);
  int searches = 0;
  bundle_->on_search = [&] { ++searches; };
  auto* update = main->findChild<QPushButton*>("ButtonUpdateSoftware");
  ASSERT_NE(update, nullptr);
  update->setEnabled(true);
  update->click();
  auto* bubble = splash->bubble()->findChild<QLabel*>();
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->text().toStdString(), "Online updates are off: no update server is set.");
  EXPECT_EQ(searches, 0);
}

// "Zuv Technical support tool" shows the log viewer and starts its report run.
TEST_F(SplashTranslation, TheTechnicalSupportToolShowsTheLogAndStartsTheReport) {
  run_chain();
  auto* main = chain_window<Ttessaro_mainform>("Ttessaro_mainform");
  auto* viewer = chain_window<TLogViewerForm>("TLogViewerForm");
  ASSERT_TRUE(main && viewer);
  ASSERT_EQ(viewer->report_starter(), nullptr);
  QAction* tech = main->help_menu()->findChild<QAction*>("MenuItemTechCenter");
  ASSERT_NE(tech, nullptr);
  tech->trigger();
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_NE(viewer->report_starter(), nullptr);
}

// A translation found in the user's folder before Preferences first opens is
// offered in its language list at that first opening (no later change of
// the list comes to add it).
TEST_F(SplashTranslation, TheLanguageListOffersATranslationFoundBeforePreferencesOpened) {
  zuv::testing::TFakeEngine engine;
  const auto restore = use_engine_folder(engine.path());
  write_translation("de-DE", "[de] ");
  TSplashForm* splash = run_chain();
  auto* settings = chain_window<TSettingsForm>("TSettingsForm");
  ASSERT_NE(settings, nullptr);
  std::string german;
  for (const auto& entry : splash->translation_engine()->parser()->availables())
    if (zuv::translation_key(entry) == "de-DE|local") german = zuv::translation_display_text(entry);
  ASSERT_FALSE(german.empty());
  // The list's news posted so far are handled before the window opens.
  QCoreApplication::processEvents();

  std::vector<std::string> offered;
  bool german_flag = false;
  QTimer::singleShot(0, settings, [&] {
    if (QComboBox* box = choice_box("lang_langid"))
      for (int n = 0; n < box->count(); ++n) {
        offered.push_back(box->itemText(n).toStdString());
        if (offered.back() == german) german_flag = !box->itemIcon(n).isNull();
      }
    settings->cancel_button()->click();
  });
  settings->Execute(nullptr);
  EXPECT_NE(std::find(offered.begin(), offered.end(), german), offered.end())
      << "offered: " << ::testing::PrintToString(offered);
  EXPECT_TRUE(german_flag) << "the German entry shows its flag";
}

// An opened choice list shows its entries as rows to choose from, as many as
// fit up to five, in both looks: the language list with several translations
// at hand and the profile list.
TEST_F(SplashTranslation, AnOpenedChoiceListShowsSeveralOfItsRows) {
  zuv::testing::TFakeEngine engine;
  const auto restore = use_engine_folder(engine.path());
  for (const char* locale : {"de-DE", "fr-FR", "es-ES", "it-IT", "nl-NL", "pt-PT"})
    write_translation(locale, std::string("[") + locale + "] ");
  run_chain();
  auto* settings = chain_window<TSettingsForm>("TSettingsForm");
  ASSERT_NE(settings, nullptr);
  QCoreApplication::processEvents();

  struct TShown {
    std::string look, key;
    int count = 0, row = 0, visible = 0;
  };
  std::vector<TShown> shown;
  QTimer::singleShot(0, settings, [&] {
    for (bool dark : {false, true}) {
      apply_theme(nullptr, dark);
      QCoreApplication::processEvents();
      for (const char* key : {"lang_langid", "convert_profile"}) {
        QComboBox* box = choice_box(key);
        std::shared_ptr<IAppSetting> setting;
        std::shared_ptr<IAppSettingGuiAdapter> row;
        if (box == nullptr || !app_settings()->setting_find(key, setting) || !setting->have_gui_adapter(row)) continue;
        // The row is in sight, at the top of the list, as when the user opens its list.
        settings->settings_list()->scrollToItem(row_item(row->Getedit_object()), QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
        box->showPopup();
        QCoreApplication::processEvents();
        QAbstractItemView* view = box->view();
        shown.push_back({dark ? "dark" : "light", key, box->count(), view->sizeHintForRow(0),
                         view->isVisible() ? view->viewport()->height() : 0});
        box->hidePopup();
      }
    }
    apply_theme(nullptr, false);
    settings->cancel_button()->click();
  });
  settings->Execute(nullptr);
  ASSERT_EQ(shown.size(), 4u);
  for (const TShown& s : shown) {
    SCOPED_TRACE(s.look + " " + s.key);
    EXPECT_GE(s.count, 5);
    ASSERT_GT(s.row, 0);
    EXPECT_GE(s.visible, std::min(s.count, 5) * s.row) << s.count << " rows of " << s.row << " px";
  }
}

// The user picks another language in the settings window's list and presses
// Ok: every window, the texts they compose themselves included, follows
// without a restart.
TEST_F(SplashTranslation, ChoosingAnotherLanguageInTheSettingsWindowTranslatesEveryWindowLive) {
  zuv::testing::TFakeEngine engine;
  const auto restore = use_engine_folder(engine.path());

  write_translation("fr-FR", "[fr] ");
  write_translation("de-DE", "[de] ");
  set_lang("fr-FR|local");
  TSplashForm* splash = run_chain();
  auto* main = dynamic_cast<Ttessaro_mainform*>(splash->main_form());
  auto* settings = dynamic_cast<TSettingsForm*>(splash->form("TSettingsForm"));
  ASSERT_NE(main, nullptr);
  ASSERT_NE(settings, nullptr);
  made_.emplace_back(settings);
  ASSERT_TRUE(run_until([&] { return all_shown_in("[fr] "); }, 30000)) << shown_report();

  auto* add = main->findChild<QPushButton*>("ButtonAdd");
  auto* site = splash->form("TAboutForm")->findChild<QLabel*>("LblSite");
  auto task = std::make_shared<pellora::testing::TStubTask>("t1", ts_probe_queued);
  main->handle_task_notice(task, task->status());
  ASSERT_NE(main->row_of(task.get()), nullptr);
  auto* row_label = main->row_of(task.get())->findChild<QLabel*>("LabelDetail");
  EXPECT_EQ(add->toolTip().toStdString(), "[fr] Add new video to convert");
  EXPECT_EQ(settings->apply_button()->text().toStdString(), "[fr] Apply");
  EXPECT_EQ(row_label->text().toStdString(), "[fr] Please wait ...");
  // The user's translator id shows the reload button (the engine is ready).
  main->findChild<QPushButton*>("ButtonUpdateTranslation")->setVisible(true);

  // The German entry of the language list, as the list shows it.
  std::string german;
  for (const auto& entry : splash->translation_engine()->parser()->availables())
    if (zuv::translation_key(entry) == "de-DE|local") german = zuv::translation_display_text(entry);
  ASSERT_FALSE(german.empty()) << shown_report();
  auto language_box = [] { return choice_box("lang_langid"); };
  std::vector<std::string> offered;
  QElapsedTimer waited;
  waited.start();
  QTimer pick;
  pick.setInterval(20);
  QObject::connect(&pick, &QTimer::timeout, settings, [&] {
    QComboBox* box = language_box();
    if (settings->isVisible() && box != nullptr) {
      const int at = box->findText(QString::fromStdString(german));
      if (at >= 0) {
        pick.stop();
        box->setCurrentIndex(at);
        settings->ok_button()->click();
        return;
      }
      offered.clear();
      for (int n = 0; n < box->count(); ++n) offered.push_back(box->itemText(n).toStdString());
    }
    if (waited.elapsed() > 20000) {
      pick.stop();
      settings->cancel_button()->click();
    }
  });
  pick.start();
  const bool confirmed = settings->Execute(nullptr);
  ASSERT_TRUE(confirmed) << "offered: " << ::testing::PrintToString(offered);
  EXPECT_EQ(app_settings()->setting_string_value("lang_langid", ""), "de-DE|local");

  ASSERT_TRUE(run_until([&] { return all_shown_in("[de] "); }, 30000)) << shown_report();
  ASSERT_TRUE(splash->current_translation());
  EXPECT_EQ(splash->current_translation()->locale()->language_code(), "de-DE");
  EXPECT_EQ(add->toolTip().toStdString(), "[de] Add new video to convert");
  EXPECT_EQ(settings->apply_button()->text().toStdString(), "[de] Apply");
  EXPECT_EQ(row_label->text().toStdString(), "[de] Please wait ...");
  EXPECT_EQ(site->text().toStdString(), "Visit https://www.example.com");
  // The main window names the translation it now shows.
  auto* bubble = splash->bubble()->findChild<QLabel*>();
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->text().toStdString(),
            "[de] Translation " + splash->current_translation()->locale()->display_loc() + " (" +
                splash->current_translation()->channel() + ") applied.");
}

TEST_F(SplashTranslation, ATranslationThatDoesNotParseLeavesTheEnglishTexts) {
  write_translation("fr-FR", "[fr] ", "{\"zuv_type\":\"translation_data\", broken");
  set_lang("fr-FR|local");
  TSplashForm* splash = run_chain();
  auto parser = splash->translation_engine()->parser();
  ASSERT_TRUE(run_until([&] { return parser->load_state() == tps_error; }, 30000));
  run_until([] { return false; }, 300);
  auto* welcome = splash->form("TAboutForm")->findChild<QLabel*>("LblWelcome");
  EXPECT_EQ(welcome->text(), "Welcome to the converter");
  EXPECT_FALSE(splash->current_translation());
  for (const TBoundText& b : bound_texts(splash->translation_engine())) {
    const auto shown = shown_lines(b);
    if (rewritten_by_window(b, shown)) continue;
    EXPECT_EQ(shown, b.original->as_array());
  }
}

// The committed data: the engine's stored values, and every text of every
// window the program's factories make. When a window changes, run
//   build/tests/tools/collect_window_texts <data> <data>
// with <data> src/tessaro_app/v1/forms/data/translation_engine.json.
TEST_F(SplashForm, TheTranslationDataHoldsItsRulesAndEveryWindowText) {
  zuv::install_widget_localisation();
  TSplashForm* splash = make_splash();
  zuv::TTranslationEngine* stored = splash->translation_engine();
  EXPECT_EQ(stored->soft_name(), "Zuv Pellora");
  EXPECT_EQ(stored->save_timestamp(), 1707923494);
  EXPECT_EQ(stored->revision_update(), zuv::txrev_unixtime);
  EXPECT_EQ(stored->autoload_sources(), zuv::source_bit(zuv::txsrc_local_file) | zuv::source_bit(zuv::txsrc_online));
  EXPECT_EQ(stored->folder_path(), kProgramLanguageFolder);
  EXPECT_EQ(stored->not_localised().size(), 8u);
  const zuv::Tcaptured_properties& capture = stored->capture();
  std::vector<std::string> names;
  for (const auto& e : capture.items()) names.push_back(e->property_name);
  EXPECT_EQ(names, (std::vector<std::string>{"TextPrompt", "Caption", "HTMLText", "Hint", "HTMLHint", "Items",
                                             "Strings", "Text", "Lines"}));
  EXPECT_EQ(capture.ignore_tags, "### xxx XXX <<< >>>");

  // A fresh gathering of every window must find nothing the data lacks.
  std::vector<std::unique_ptr<QWidget>> windows;
  const auto forms = program_forms();
  for (const auto& [name, factory] : forms) {
    windows.emplace_back(factory());
    if (windows.back()->objectName().isEmpty()) windows.back()->setObjectName(QString::fromStdString(name));
  }
  if (!forms.contains("Ttessaro_mainform")) windows.emplace_back(new_bare_main_form());
  zuv::TTranslationEngine fresh;
  fresh.load_form_data(resource_text(kSplashTranslationData));
  fresh.store()->clear();
  fresh.crawl_comps(splash, false, "");
  for (const auto& w : windows) fresh.crawl_comps(w.get(), false, "");
  ASSERT_FALSE(fresh.store()->original_items().empty());
  for (const auto& o : fresh.store()->original_items())
    for (const auto& r : o->internal_references()) {
      zuv::IOriginalItemPtr known;
      bool found = stored->store()->ByString(o->as_string(), known);
      if (found) {
        found = false;
        for (const auto& k : known->internal_references())
          found = found || (k->comp_path() == r->comp_path() && k->prop_name() == r->prop_name());
      }
      EXPECT_TRUE(found) << "\"" << o->as_string() << "\" of " << r->comp_path() << "." << r->prop_name()
                         << " is missing: run collect_window_texts";
    }
}

#ifdef PELLORA_APP_PATH
// Starts the program with `args` in a home of its own, with the environment
// entries `env` besides, its standard error appended to `err_path` (empty:
// ours); its exit code.
int start_program(const std::string& home, const std::vector<std::string>& args, pid_t* running = nullptr,
                  const std::vector<std::string>& env = {}, const std::string& err_path = {}) {
  std::vector<std::string> all = {PELLORA_APP_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::string> entries = {"HOME=" + home, "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"};
  entries.insert(entries.end(), env.begin(), env.end());
  // The sanitizers' options (the leak checker's suppressions) hold for the program too.
  const pid_t pid = pellora::testing::spawn_child(all, entries, {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}, {},
                                                  err_path);
  if (pid <= 0) return -1;
  if (running != nullptr) {
    *running = pid;
    return 0;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::filesystem::path> log_files(const std::string& home) {
  std::vector<std::filesystem::path> files;
  const auto folder = std::filesystem::path(home) / ".ZUV/pellora/1/log";
  if (std::filesystem::exists(folder))
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  return files;
}

// How long a start may take until its log is there: a sanitizer build on a
// busy machine takes far longer than the few seconds of a plain build.
constexpr int kStartMs = 120000;

// A program this test started: ended (SIGTERM, SIGKILL when it does not go)
// and waited for when the test leaves, whichever assertion failed.
class TStartedProgram {
public:
  TStartedProgram(const std::string& home, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}, const std::string& err_path = {}) {
    if (start_program(home, args, &pid_, env, err_path) != 0) pid_ = 0;
  }
  ~TStartedProgram() {
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGTERM);
    if (!run_until([this] { return has_ended(); }, 30000)) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  TStartedProgram(const TStartedProgram&) = delete;
  TStartedProgram& operator=(const TStartedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether it has ended (reaped here; its code in exit_code()).
  bool has_ended() {
    if (ended_ || pid_ <= 0) return ended_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    ended_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
  }
  // Its exit code, or minus the signal that ended it.
  int exit_code() const { return code_; }
  pid_t pid() const { return pid_; }
  // Asks it to end (SIGTERM) and waits: its exit code, as exit_code().
  int end() {
    if (!has_ended()) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      ended_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    return code_;
  }
  // Why a start that should run ended at once.
  std::string why_it_ended() const { return "the program ended at once with code " + std::to_string(code_); }

private:
  pid_t pid_ = 0;
  bool ended_ = false;
  int code_ = 0;
};

// Whether a program answers at the rendezvous in the account's home, where
// every start of the user without a private runtime folder meets (another
// session's program, say).
bool program_answers_in_the_accounts_home() {
  const auto client = zuv::create_pipe_client(zuv::PELLORA_APP_UID);
  client->Setrendezvous_dir(zuv::pipe_home_rendezvous_folder());
  client->Setconnect_timeout(1000);
  if (!client->connect(false)) return false;
  client->disconnect();
  return true;
}

// Without a private runtime folder the starts meet at the rendezvous in the
// account's home, whatever HOME says; a start with folders of its own runs
// beside them. The one test of the program there: it
// holds the machine's lock of that rendezvous, which the test runs of other
// build trees take too, is skipped while a program it did not start answers
// there, and leaves the account's home as it found it. Every other test that
// starts the program gives it folders of its own (TPrivateInstanceFolders).
TEST(ProgramEntry, OneRunsASecondIsRefusedAndEachRunLeavesItsLog) {
  const ::zuv::testing::TFileLock instance(::zuv::testing::program_instance_lock_path());
  if (program_answers_in_the_accounts_home())
    GTEST_SKIP() << "a Pellora this test did not start runs with its rendezvous in the account's home ("
                 << zuv::pipe_home_rendezvous_folder() << "): the starts there would meet it";
  const std::string rendezvous = zuv::pipe_home_rendezvous_folder();
  const ::zuv::testing::TFoldersMadeMeanwhile made({std::filesystem::path(rendezvous).parent_path().string(), rendezvous});
  TempDir home;
  TempDir other_home;
  {
    TStartedProgram first(home.path(), {});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(run_until([&] { return log_files(home.path()).size() == 1 || first.has_ended(); }, kStartMs))
        << "no log after " << kStartMs << " ms";
    ASSERT_FALSE(first.has_ended()) << first.why_it_ended();
    run_until([] { return false; }, 1500);

    // The second start ends at once, before its own settings or log exist.
    EXPECT_EQ(start_program(other_home.path(), {"/tmp/movie.mkv"}), 1);
    EXPECT_TRUE(log_files(other_home.path()).empty());
    EXPECT_FALSE(std::filesystem::exists(other_home.path() + "/.ZUV"));

    // A start given single-instance folders of its own, as every other test
    // gives its starts, meets none of it: it runs beside it.
    {
      TempDir beside_home;
      const pellora::testing::TPrivateInstanceFolders folders;
      TStartedProgram beside(beside_home.path(), {}, folders.environment());
      ASSERT_TRUE(beside.started());
      ASSERT_TRUE(run_until([&] { return log_files(beside_home.path()).size() == 1 || beside.has_ended(); }, kStartMs))
          << "no log after " << kStartMs << " ms";
      ASSERT_FALSE(beside.has_ended()) << beside.why_it_ended();
      EXPECT_EQ(beside.end(), 0);
    }

    EXPECT_EQ(first.end(), 0);
    const auto files = log_files(home.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(pellora::testing::log_file_text(files[0]).find("Log session stop"), std::string::npos);
  }

  // A second run writes a second file.
  TStartedProgram again(home.path(), {});
  ASSERT_TRUE(again.started());
  ASSERT_TRUE(run_until([&] { return log_files(home.path()).size() == 2 || again.has_ended(); }, kStartMs))
      << "no second log after " << kStartMs << " ms";
  ASSERT_FALSE(again.has_ended()) << again.why_it_ended();
  run_until([] { return false; }, 1500);
  EXPECT_EQ(again.end(), 0);
}

// Two starts of the user that cannot see each other's rendezvous (two
// private runtime folders here; a home shared by two machines alike) meet at
// the working folder: the second finds it owned by the first, says so and
// ends as a refused second start does, with exit code 1, before its log or
// anything else of the folder; the first runs on and ends as it should.
TEST(ProgramEntry, AStartThatCannotReachTheRunningProgramLeavesItsWorkingFolderAlone) {
  TempDir home;
  const pellora::testing::TPrivateInstanceFolders first_folders, second_folders;
  const std::string work = home / ".ZUV/pellora/1/work";
  std::filesystem::create_directories(work);
  const std::string task_file = zuv::TPath::Combine(work, "meta_1.json");
  {
    std::ofstream(task_file) << "{}";
  }

  TStartedProgram first(home.path(), {}, first_folders.environment());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(run_until([&] { return log_files(home.path()).size() == 1 || first.has_ended(); }, kStartMs))
      << "no log after " << kStartMs << " ms";
  ASSERT_FALSE(first.has_ended()) << first.why_it_ended();
  const std::string said = home / "second.err";
  {
    TStartedProgram second(home.path(), {"/tmp/movie.mkv"}, second_folders.environment(), said);
    ASSERT_TRUE(second.started());
    const std::string why = "Pellora already runs: another running Pellora owns the working folder \"" + work + "\"";
    EXPECT_TRUE(run_until([&] { return zuv::testing::file_bytes(said).find(why) != std::string::npos || second.has_ended(); },
                          kStartMs))
        << zuv::testing::file_bytes(said);
    EXPECT_FALSE(second.has_ended()) << "the message is shown until the user closes it";
    // An end signal closes the message, as the user's answer does.
    EXPECT_EQ(second.end(), 1) << zuv::testing::file_bytes(said);
  }
  EXPECT_EQ(log_files(home.path()).size(), 1u);
  EXPECT_EQ(zuv::testing::file_bytes(task_file), "{}");
  EXPECT_FALSE(first.has_ended());
  EXPECT_EQ(first.end(), 0);
}
#endif

}  // namespace
}  // namespace pellora
