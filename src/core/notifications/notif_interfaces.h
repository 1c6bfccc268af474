// Questions to the user and the one service that presents them.
//
// A caller on any thread makes a notification instance with new_notification
// (what is asked, and the dialog id of the window that shall present it),
// fills its parameters, buttons and flags, optionally attaches a completion
// callback or interface, and pushes it to notification_service(). The service
// queues it and, when no other dialog is current, hands it to the dialog
// window registered as connector for its dialog id, which writes the answer
// (the modal result) back into the instance; the completion is then called.
// The instance is all that the asking and the presenting side share.
//
//   auto n = zuv::new_notification("file_overwrite", "TGeneralDialog");
//   n->dialog_parameters().add("title", std::string("Target exists"));
//   n->add_standard_button(zuv::mrYes, "", "");
//   n->set_dialog_flags({zuv::EDialogFlags::dialogflag_modal});
//   n->set_completion_callback([](const zuv::INotificationInstancePtr& i) { use(i->modal_result()); });
//   zuv::notification_service()->PushNotification(n);
//
// The service is Qt-free: its presentation pass (tick) is driven by a timer
// that the GUI shell supplies (TNotificationServicePlatform), and connectors
// are watched through a watcher the shell supplies too. Until the shell
// installs its service, the accessor hands out one without a timer: pushes are
// only kept, and queued() shows them.
//
// Parameters are std::any values of the types listed below ("title"
// std::string, "scale_x" float, ...). The application ends only through
// shutdown_application's hook.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/exceptions.h"
#include "core/notifications/notif_buttons.h"
#include "core/platform/time_stamp.h"
#include "core/text/type_descriptors.h"

namespace zuv {

class IAppSetting;

// A parameter key added twice to one instance.
class ENotificationParameterError : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// Presentation flags; SDialogFlags is the set, one byte.
enum class EDialogFlags : uint8_t {
  dialogflag_modal,
  dialogflag_showonce,
  dialogflag_showOnAppTerminate,
  dialogflag_shutdownAppOnClose,
  dialogflag_RestartAppOnClose,
  dialogflag_remember_enabled,
  Dialogflag_immediate,
};
ZUV_DESCRIBE_ENUM(EDialogFlags, "notif_interfaces", dialogflag_modal, dialogflag_showonce,
                  dialogflag_showOnAppTerminate, dialogflag_shutdownAppOnClose, dialogflag_RestartAppOnClose,
                  dialogflag_remember_enabled, Dialogflag_immediate)
using SDialogFlags = TEnumSet<EDialogFlags, uint8_t>;

enum class ENotificationInstanceState : uint8_t {
  notification_state_empty,
  notification_state_prepared,
  notification_state_queued,
  notification_state_showing,
  notification_state_presented,
};
ZUV_DESCRIBE_ENUM(ENotificationInstanceState, "notif_interfaces", notification_state_empty,
                  notification_state_prepared, notification_state_queued, notification_state_showing,
                  notification_state_presented)

// The named parameters of a notification: each key once, values of any type.
// Known keys and their types: "title", "body", "source", "target"
// (std::string); "dialog_type" (int32_t); "scale_x", "scale_y" (float);
// "ioption" (std::shared_ptr<IAppSetting>); "Iffmpeg_conversion_task" (the
// task's shared_ptr); "StyleBook" (the dialog's choice). Not locked: the
// creating thread fills it before the push, the dialog reads it after.
class TNotificationParameters {
public:
  // Adds a pair; a key already present raises ENotificationParameterError.
  void add(std::string_view key, std::any value);
  bool contains(std::string_view key) const;
  // The value under `key`, or nullptr when absent.
  const std::any* find(std::string_view key) const;
  // `value` := the value under `key` when present and of type T; else false,
  // `value` unchanged.
  template <class T>
  bool try_get(std::string_view key, T& value) const {
    const std::any* v = find(key);
    if (v == nullptr) return false;
    const T* typed = std::any_cast<T>(v);
    if (typed == nullptr) return false;
    value = *typed;
    return true;
  }
  template <class T>
  T value_or(std::string_view key, T fallback) const {
    try_get(key, fallback);
    return fallback;
  }
  size_t size() const { return items_.size(); }

private:
  std::vector<std::pair<std::string, std::any>> items_;
};

class INotificationInstance;
using INotificationInstancePtr = std::shared_ptr<INotificationInstance>;

// Called with the finished instance.
using NotificationCompletionCB = std::function<void(const INotificationInstancePtr& instance)>;

class INotificationCompletion {
public:
  virtual ~INotificationCompletion() = default;
  virtual void OnNotificationInstanceCompleted(const INotificationInstancePtr& instance) = 0;
};

// One question to the user. Every accessor locks the instance; the button
// list and the parameters are handed out as they are (not locked).
class INotificationInstance {
public:
  virtual ~INotificationInstance() = default;
  virtual TDateTime close_time() = 0;
  virtual TDateTime creation_time() = 0;
  virtual std::string dialog_return() = 0;
  virtual TDateTime presentation_time() = 0;
  // The earliest local date-time at which it may be presented; 0 = at once.
  virtual TDateTime show_time() = 0;
  virtual ENotificationInstanceState state() = 0;
  virtual std::string uid() = 0;
  virtual std::string dialog_id() = 0;
  virtual void set_show_time(TDateTime value) = 0;
  virtual SDialogFlags dialog_flags() = 0;
  // Replaces the whole set.
  virtual void set_dialog_flags(SDialogFlags value) = 0;
  // The answer: the closing button's modal result; -1 while shown without
  // blocking; 0 for none.
  virtual int32_t modal_result() = 0;
  virtual void set_modal_result(int32_t value) = 0;
  virtual TButtonList& dialog_buttons() = 0;
  virtual TNotificationParameters& dialog_parameters() = 0;
  virtual void set_completion_callback(NotificationCompletionCB cb) = 0;
  virtual void set_completion_interface(std::shared_ptr<INotificationCompletion> intf) = 0;
  // Message-box set-up: flags {modal}; "title", "body", "dialog_type"; with
  // an option, its value as the modal result, remember_enabled and "ioption";
  // the buttons of the set in message-box order. A key already present raises
  // ENotificationParameterError.
  virtual void build_message_dialog(const std::string& title, const std::string& body, TMsgDlgType dialog_type,
                                    TMsgDlgButtons buttons, const std::shared_ptr<IAppSetting>& option) = 0;
  // A button record (caption, "modalresult" unless 0, "StyleLookup" unless
  // the style is empty), not added.
  virtual TButtonRec create_button(const std::string& caption, int32_t modal_result, const std::string& style) = 0;
  // Adds the standard button of that modal result (translated caption) with
  // the style and, when not empty, the hint; an existing button of the same
  // non-zero modal result is returned instead.
  virtual TButtonRec add_standard_button(int32_t modal_result, const std::string& style,
                                         const std::string& hint) = 0;
  // Parses a button script into the list (emptied first with `clear`). A
  // script that breaks off (an unknown escape) keeps the buttons before the
  // fault, is logged, and answers false.
  virtual bool build_buttons_from_script(std::string_view script, bool clear) = 0;
  virtual void set_auto_answer(int32_t result, uint32_t delay_seconds) = 0;
  // True with both values when an automatic answer is set; else false and the
  // out values untouched.
  virtual bool have_auto_answer(int32_t& result, uint32_t& delay_seconds) = 0;
};

// What only the service sets.
class INotificationInstanceInternal : public virtual INotificationInstance {
public:
  virtual void set_dialog_return(const std::string& value) = 0;
  // Moves to a state (stamping prepared, showing and presented with the
  // local date-time); entering a new state calls the completion callback and
  // then the completion interface, outside the lock; the same state again
  // calls nobody.
  virtual void set_state(ENotificationInstanceState value) = 0;
};

// A new empty instance. Never fails.
INotificationInstancePtr new_notification(std::string_view uid, std::string_view dialog_id);

// --- The service.

// Called by a dialog, exactly once, when the instance has its answer.
using TOnCompleteNotifEvent = std::function<void(const INotificationInstancePtr& instance)>;

// A dialog window that presents notifications of one dialog id.
class InotificationGuiConnector {
public:
  virtual ~InotificationGuiConnector() = default;
  virtual std::string getdialog_id() = 0;
  // Presents the instance; a modal presentation returns after `on_complete`
  // was called. True when the instance was accepted.
  virtual bool show_dialog(const INotificationInstancePtr& instance, TOnCompleteNotifEvent on_complete) = 0;
  // Closes the window; true when it is no longer visible.
  virtual bool close_dialog() = 0;
  virtual void update_dialog() = 0;
};
using InotificationGuiConnectorPtr = std::shared_ptr<InotificationGuiConnector>;

// Hooks around every queued presentation.
class IDialogPopNotify {
public:
  virtual ~IDialogPopNotify() = default;
  virtual void before_show(const INotificationInstancePtr& instance, const InotificationGuiConnectorPtr& connector) = 0;
  virtual void after_show(const INotificationInstancePtr& instance, const InotificationGuiConnectorPtr& connector) = 0;
};

// The application's shutdown manager (the splash window).
class IAppShutdown {
public:
  virtual ~IAppShutdown() = default;
  // True when the application accepted to close.
  virtual bool shutdown(bool restart) = 0;
};

class InotificationService {
public:
  virtual ~InotificationService() = default;
  // Registers a dialog window for its dialog id, replacing one registered
  // for the same id; false for nullptr.
  virtual bool RegisterGuiConnector(const InotificationGuiConnectorPtr& connector) = 0;
  // Removes the first entry of the connector's dialog id; true when one went.
  virtual bool UnregisterGuiConnector(const InotificationGuiConnectorPtr& connector) = 0;
  virtual void RegisterDialogPopNotify(std::shared_ptr<IDialogPopNotify> hooks) = 0;
  virtual void RegisterShutdownManager(std::shared_ptr<IAppShutdown> manager) = 0;
  // Queues the instance (or, flagged immediate while a dialog is current,
  // presents it at once on this thread). False for nullptr, a show-once
  // instance whose uid is queued already, or an immediate one without
  // connector.
  virtual bool PushNotification(const INotificationInstancePtr& instance) = 0;
  // Starts and stops the 1000 ms presentation timer.
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void clear_connectors() = 0;
  // Runs the closure now when no dialog is current, else after the current
  // one is answered (in the order deferred).
  virtual void call_when_none_active(std::function<void()> closure) = 0;
  virtual bool have_connector(const std::string& dialog_id) = 0;
  // True, with the current connector, when a dialog is current and shows
  // that dialog id.
  virtual bool is_active(const std::string& dialog_id, InotificationGuiConnectorPtr& connector) = 0;
  // One presentation pass (what each timer tick runs, on the GUI thread):
  // presents the first due instance that has a connector, then runs the
  // deferred closures. Does nothing while a dialog is current.
  virtual void tick() = 0;
  // The instances waiting in the queue, oldest first.
  virtual std::vector<INotificationInstancePtr> queued() = 0;
};
using InotificationServicePtr = std::shared_ptr<InotificationService>;

// What the GUI shell gives the service.
struct TNotificationServicePlatform {
  // Starts a periodic timer calling `tick` every `interval_ms` on the GUI
  // thread; the timer stops when the returned handle goes.
  std::function<std::shared_ptr<void>(uint32_t interval_ms, std::function<void()> tick)> start_timer;
  // Watches the window behind a connector and calls `gone` when it is
  // destroyed; the watch ends when the returned handle goes.
  std::function<std::shared_ptr<void>(const InotificationGuiConnectorPtr& connector, std::function<void()> gone)>
      watch_connector;
};

// A new service. Without a timer, start does nothing and pushes wait for
// tick(); without a watcher, connectors stay until unregistered.
InotificationServicePtr new_notification_service(TNotificationServicePlatform platform = {});

// The process-wide service: the installed one, or, until one is installed,
// one made at first use without a timer (pushes are only kept).
InotificationServicePtr notification_service();
// Installs the process-wide service (nullptr drops it, so that the next use
// makes a new keeping one); returns the previous one.
InotificationServicePtr set_notification_service(InotificationServicePtr service);

}  // namespace zuv
