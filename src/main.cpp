// Pellora's entry: one running instance, the settings, this run's log file,
// the splash window and the event loop, then the tear-down.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/text/core_interfaces.h"
#include "core/text/exceptions.h"
#include "core/log/log_objects.h"
#include "core/localisation/qt/localisation_widgets.h"
#include "core/log/log_text_file.h"
#include "core/process/main_thread_dispatcher.h"
#include "core/notifications/notif_actions.h"
#include "core/notifications/qt/notif_actions_qt.h"
#include "core/notifications/qt/notif_service_qt.h"
#include "core/process/os_utils_app_instance.h"
#include "core/files/path_utils.h"
#include "core/qt/utils_gui_wait_qt.h"
#include "core/settings/appsettings_secrets.h"
#include "core/settings/qt/secret_store_keychain.h"
#include "tessaro_app/v1/forms/pellora_program_forms.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_working_folder.h"

namespace {

// Runs posted tasks in the Qt event loop of the GUI thread.
class TQtMainThreadDispatcher : public zuv::IMainThreadDispatcher {
public:
  void post(std::function<void()> task) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [task = std::move(task)] {
          try {
            task();
          } catch (const zuv::EZuvException& e) {
            zuv::log_root_add_commit(zuv::Tlog_kind::LK_ERROR, "%s", std::string(e.what()));
          }
        },
        Qt::QueuedConnection);
  }
};

// A second start is refused until the splash window answers for the run.
class TRefuseSecondStart : public zuv::IAppInstanceNotif {
public:
  void on_new_instance(const std::shared_ptr<zuv::IAppInstanceControl>&, const std::vector<std::string>&,
                       int32_t& exit_code) override {
    exit_code = 1;
  }
};

// No exception leaves a handler of the event loop: it is logged.
class TPelloraApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const zuv::EZuvException& e) {
      zuv::log_root_add_commit(zuv::Tlog_kind::LK_ERROR, "%s", std::string(e.what()));
      return false;
    }
  }
};

// SIGTERM and SIGINT (a session ending, Ctrl+C) end the program in order,
// as "terminate" does: the handler only wakes the event loop.
int g_signal_pipe[2] = {-1, -1};

void on_end_signal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
}

void watch_end_signals(QObject* owner) {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
    char byte;
    while (::read(g_signal_pipe[0], &byte, 1) > 0) {
    }
    zuv::shutdown_application();
  });
  struct sigaction action {};
  action.sa_handler = on_end_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

// Another running program owns the working folder, out of reach of the
// single-instance control (another rendezvous, another machine over the same
// home): this start tells the user and ends as a refused second start does,
// having touched nothing. An end signal closes the message.
int end_as_second_start(const std::string& reason) {
  std::fprintf(stderr, "%s\n", reason.c_str());
  std::fflush(stderr);
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Zuv Pellora"), QString::fromStdString(reason), QMessageBox::Ok);
  zuv::set_shutdown_hook([&box] { box.reject(); });
  box.exec();
  zuv::set_shutdown_hook(nullptr);
  return zuv::APP_INSTANCE_EXIT_REFUSED;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Not dumpable for its whole life: no other process of the user may trace
  // it, read its memory or take its descriptors (its connection with the
  // install engine above all). The children it starts are dumpable again.
  ::prctl(PR_SET_DUMPABLE, 0);
  // Every task holds its source's files open until its conversion ends (a
  // folder of hundreds of videos, a DVD title of many VOB files): as many
  // descriptors as the system lets the user have.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // A second start hands its arguments over and ends here with the answer.
  std::shared_ptr<zuv::IAppInstanceControl> control =
      zuv::create_app_instance_control(zuv::PELLORA_APP_UID, 1);
  auto refuse = std::make_shared<TRefuseSecondStart>();
  if (control) control->set_notification_client(refuse);

  TPelloraApplication app(argc, argv);
  watch_end_signals(&app);
  zuv::log_set_command_line(argc, argv);
  zuv::set_main_thread_dispatcher(std::make_shared<TQtMainThreadDispatcher>());
  zuv::install_gui_message_processor();
  zuv::install_widget_localisation();
  zuv::set_secret_store(zuv::new_keychain_secret_store("Pellora"));
  pellora::init_settings();
  // Owned from here to the end, before any task is read: a start that finds
  // it owned ends here. A folder that is not there yet, or is refused (no
  // lock file is made where others may write), is the engine check's to make
  // or report (it takes the ownership then).
  pellora::PWorkingFolderOwnership working_folder;
  {
    pellora::TPelloraSettings settings;
    pellora::read_settings(settings);
    const std::string folder = zuv::TPath::ResolveEnvVarReferences(settings.working_folder);
    if (pellora::working_folder_refusal(folder).empty()) {
      zuv::TResultOf<pellora::PWorkingFolderOwnership> owned = pellora::own_working_folder(folder);
      if (owned.ok()) {
        working_folder = std::move(owned).value();
      } else if (pellora::owned_by_another_run(owned.result())) {
        const int refused = end_as_second_start(owned.reason());
        pellora::clear_settings();
        if (control) control->stop();
        return refused;
      }
    }
  }

  auto text_log = zuv::new_legacy_log_file(zuv::log_run_file_path(), "{time} {type}", false);
  zuv::log_dispatcher_register(text_log);

  zuv::install_qt_notification_service();
  zuv::register_gui_actions();
  zuv::set_shutdown_hook([] {
    // Ends the event loop in order: the tear-down below flushes everything.
    QMetaObject::invokeMethod(qApp, [] { QApplication::closeAllWindows(); QCoreApplication::exit(0); },
                              Qt::QueuedConnection);
  });

  int code = 0;
  {
    pellora::TSplashOptions options;
    options.forms = pellora::program_forms();
    auto* splash = new pellora::TSplashForm(options);
    splash->show();
    code = app.exec();
    zuv::notification_service()->stop();
    zuv::notification_service()->clear_connectors();
    // Deleting a window deletes its children, some of which are listed too.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->parentWidget() == nullptr) windows.emplace_back(window);
    for (const QPointer<QWidget>& window : windows) delete window.data();
  }

  zuv::set_shutdown_hook(nullptr);
  pellora::clear_settings();
  if (auto root = zuv::log_root()) root->stop();
  zuv::log_dispatchers_shutdown();
  zuv::set_main_thread_dispatcher(nullptr);
  text_log.reset();
  if (control) control->stop();
  return code;
}
