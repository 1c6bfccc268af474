/*
 * Keeps questions to the user in a queue and shows them through registered dialog windows, at most
 * one queued dialog at a time. A pushed instance waits in FNotifDict until tick finds it due and
 * its dialog id registered, makes that window Fcurrent and hands it over through present. The
 * window's answer comes back through completed, which moves the instance to presented, frees
 * Fcurrent and handles the shutdown flags. Service state is shared under Fmrew, while dialogs,
 * hooks, completions and deferred closures are called with that lock released, because they may
 * call back into the service.
 */
#include "core/notifications/notif_interfaces.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/text/core_interfaces.h"
#include "core/text/guarded_fields.h"
#include "core/log/log_objects.h"
#include "core/notifications/notif_actions.h"
#include "core/platform/monotonic_clock.h"
#include "core/settings/appsettings_core.h"
#include "core/settings/appsettings_values.h"

namespace zuv {

// ===========================================================================
// Parameters.

void TNotificationParameters::add(std::string_view key, std::any value) {
  // Checked before the append, so a duplicate key throws with the list unchanged.
  if (contains(key))
    throw ENotificationParameterError(zuv::format("Duplicate notification parameter \"%s\"", key));
  items_.emplace_back(std::string(key), std::move(value));
}

bool TNotificationParameters::contains(std::string_view key) const { return find(key) != nullptr; }

// Linear search in insertion order. The pointer leads into the vector's storage, so a later add
// may invalidate it.
const std::any* TNotificationParameters::find(std::string_view key) const {
  for (const auto& [k, v] : items_)
    if (k == key) return &v;
  return nullptr;
}

// ===========================================================================
// Instances.

namespace {

const char* const kStyleNoZuv = "ButtonStyleActionNoZUV";

// The instance behind new_notification. It has to be owned by a shared_ptr, because set_state
// passes shared_from_this() to the completions.
class TNotificationInstance final : public INotificationInstanceInternal,
                                    public std::enable_shared_from_this<TNotificationInstance>,
                                    private TGuardedFields {
public:
  TNotificationInstance(std::string_view uid, std::string_view dialog_id) : Fuid(uid), Fdialog_id(dialog_id) {}

  TDateTime close_time() override { return get(Fclose_time); }
  TDateTime creation_time() override { return get(Fcreation_time); }
  std::string dialog_return() override { return get(Fdialog_return); }
  TDateTime presentation_time() override { return get(Fpresentation_time); }
  TDateTime show_time() override { return get(Fshow_time); }
  ENotificationInstanceState state() override { return get(Fstate); }
  std::string uid() override { return get(Fuid); }
  std::string dialog_id() override { return get(Fdialog_id); }
  void set_show_time(TDateTime value) override { set_locked(FMrew, Fshow_time, value); }
  SDialogFlags dialog_flags() override { return get(Fdialog_flags); }
  void set_dialog_flags(SDialogFlags value) override { set_locked(FMrew, Fdialog_flags, value); }
  int32_t modal_result() override { return get(Fmodal_result); }
  void set_modal_result(int32_t value) override { set_locked(FMrew, Fmodal_result, value); }
  TButtonList& dialog_buttons() override { return Fdialog_buttons; }
  TNotificationParameters& dialog_parameters() override { return Fdialog_parameters; }
  void set_completion_callback(NotificationCompletionCB cb) override { set_locked(FMrew, FcompCB, std::move(cb)); }
  void set_completion_interface(std::shared_ptr<INotificationCompletion> intf) override {
    set_locked(FMrew, FcompIntf, std::move(intf));
  }

  // Adding "title" throws on a second call for the same instance, before flags, modal result or
  // buttons are touched.
  void build_message_dialog(const std::string& title, const std::string& body, TMsgDlgType dialog_type,
                            TMsgDlgButtons buttons, const std::shared_ptr<IAppSetting>& option) override {
    SDialogFlags flags{EDialogFlags::dialogflag_modal};
    Fdialog_parameters.add("title", title);
    Fdialog_parameters.add("body", body);
    Fdialog_parameters.add("dialog_type", static_cast<int32_t>(dialog_type));
    if (option) {
      // Stays 0, the value for no answer, when the option has no current value.
      int32_t remembered = 0;
      if (auto value = option->get_current_value()) remembered = static_cast<int32_t>(value->as_integer());
      set_modal_result(remembered);
      flags.include(EDialogFlags::dialogflag_remember_enabled);
      Fdialog_parameters.add("ioption", option);
    }
    set_dialog_flags(flags);
    struct TOrder {
      TMsgDlgBtn button;
      int32_t modal_result;
      bool styled;
    };
    using B = TMsgDlgBtn;
    // The row order is the display order, whatever order the set was built in: {mbCancel, mbYes,
    // mbNo} gives Yes (6), No (7), Cancel (2), the last two styled with kStyleNoZuv. A button
    // without a row here is not added.
    static constexpr TOrder kOrder[] = {
        {B::mbYes, mrYes, false},       {B::mbNo, mrNo, true},         {B::mbOK, mrOk, false},
        {B::mbCancel, mrCancel, true},  {B::mbAbort, mrAbort, true},   {B::mbRetry, mrRetry, false},
        {B::mbIgnore, mrIgnore, false}, {B::mbAll, mrAll, false},      {B::mbNoToAll, mrNoToAll, true},
        {B::mbYesToAll, mrYesToAll, false}, {B::mbHelp, mrHelp, false}, {B::mbClose, mrClose, true},
    };
    // Buttons added before this call are dropped, unlike the parameters, which are kept.
    Fdialog_buttons.Clear();
    for (const TOrder& o : kOrder) {
      if (!buttons.contains(o.button)) continue;
      Fdialog_buttons.Add(create_button(translate(standard_button_caption(o.modal_result)), o.modal_result,
                                        o.styled ? kStyleNoZuv : ""));
    }
  }

  // Reads and changes no instance state. A modal result of 0 is left out because
  // TButtonRec::ModalResult() answers 0 for a missing property anyway.
  TButtonRec create_button(const std::string& caption, int32_t modal_result, const std::string& style) override {
    TButtonRec button;
    button.Caption = caption;
    if (modal_result != 0) button.props.push_back({"modalresult", std::to_string(modal_result)});
    if (!style.empty()) button.props.push_back({"StyleLookup", style});
    return button;
  }

  TButtonRec add_standard_button(int32_t modal_result, const std::string& style, const std::string& hint) override {
    TButtonRec button;
    // A hit returns a copy of the listed button, and the style and hint passed in are ignored. On
    // a miss GetButton has emptied the record, so it can be filled from scratch below.
    if (modal_result != 0 && Fdialog_buttons.GetButton(modal_result, button)) return button;
    if (modal_result != 0) {
      const std::string caption = standard_button_caption(modal_result);
      // A modal result without a standard caption, such as 20, still gives a button: its caption
      // is empty and translate is not called. A modal result of 0 skips this block, so the record
      // carries at most the hint.
      button = create_button(caption.empty() ? std::string() : translate(caption), modal_result, style);
    }
    if (!hint.empty()) button.props.push_back({"hint", hint});
    Fdialog_buttons.Add(button);
    return button;
  }

  bool build_buttons_from_script(std::string_view script, bool clear) override {
    // The old buttons go before parsing starts, so a script that breaks off does not bring them
    // back.
    if (clear) Fdialog_buttons.Clear();
    try {
      return Fdialog_buttons.ParseButtons(script);
    } catch (const EZuvException& e) {
      log_root_add_commit(Tlog_kind::LK_ERROR, "Button script of notification \"%s\" broken off: %s", uid(),
                          std::string(e.what()));
      return false;
    }
  }

  void set_auto_answer(int32_t result, uint32_t delay_seconds) override {
    // Both values change under one lock, so have_auto_answer cannot pair a new result with an old
    // delay.
    std::unique_lock lock(FMrew);
    FautoAnswer_result = result;
    FautoAnswer_delay = delay_seconds;
  }

  bool have_auto_answer(int32_t& result, uint32_t& delay_seconds) override {
    std::shared_lock lock(FMrew);
    // A result of 0 means that no automatic answer is set, whatever the delay; set_auto_answer(0,
    // 30) therefore switches it off.
    if (FautoAnswer_result == 0) return false;
    result = FautoAnswer_result;
    delay_seconds = FautoAnswer_delay;
    return true;
  }

  void set_dialog_return(const std::string& value) override { set_locked(FMrew, Fdialog_return, value); }

  // Changes state and time stamp together under the lock, then notifies from copies of the two
  // receivers.
  void set_state(ENotificationInstanceState value) override {
    NotificationCompletionCB cb;
    std::shared_ptr<INotificationCompletion> intf;
    {
      std::unique_lock lock(FMrew);
      if (Fstate == value) return;
      Fstate = value;
      const TDateTime now = platform::local_date_time_now();
      switch (value) {
        case ENotificationInstanceState::notification_state_prepared: Fcreation_time = now; break;
        case ENotificationInstanceState::notification_state_showing: Fpresentation_time = now; break;
        case ENotificationInstanceState::notification_state_presented: Fclose_time = now; break;
        default: break;
      }
      // Copied here and called after the block, since a receiver will typically read the instance,
      // and those accessors take FMrew, which is not recursive. The copies also keep both
      // receivers alive if another thread replaces them meanwhile.
      cb = FcompCB;
      intf = FcompIntf;
    }
    const INotificationInstancePtr self = shared_from_this();
    if (cb) cb(self);
    if (intf) intf->OnNotificationInstanceCompleted(self);
  }

private:
  const std::string Fuid;
  TDateTime Fclose_time = 0;
  TDateTime Fcreation_time = 0;
  TDateTime Fpresentation_time = 0;
  TDateTime Fshow_time = 0;
  int32_t Fmodal_result = 0;
  std::string Fdialog_return;
  const std::string Fdialog_id;
  SDialogFlags Fdialog_flags;
  TButtonList Fdialog_buttons;
  TNotificationParameters Fdialog_parameters;
  ENotificationInstanceState Fstate = ENotificationInstanceState::notification_state_empty;
  NotificationCompletionCB FcompCB;
  std::shared_ptr<INotificationCompletion> FcompIntf;
  int32_t FautoAnswer_result = 0;
  uint32_t FautoAnswer_delay = 0;
};

}  // namespace

INotificationInstancePtr new_notification(std::string_view uid, std::string_view dialog_id) {
  return std::make_shared<TNotificationInstance>(uid, dialog_id);
}

// ===========================================================================
// The service.

namespace {

// The cast must be dynamic because INotificationInstance is a virtual base. It gives nullptr for a
// null instance or for another implementation without the internal interface, and PushNotification
// refuses both.
std::shared_ptr<INotificationInstanceInternal> internal_of(const INotificationInstancePtr& instance) {
  return std::dynamic_pointer_cast<INotificationInstanceInternal>(instance);
}

class TnotificationService final : public InotificationService,
                                   public std::enable_shared_from_this<TnotificationService> {
public:
  explicit TnotificationService(TNotificationServicePlatform platform) : Fplatform(std::move(platform)) {}

  // By now weak references to the service have expired, so a late timer tick, watcher call or
  // dialog completion finds no service and does nothing. Instances still queued are dropped
  // without a state change.
  ~TnotificationService() override {
    InotificationGuiConnectorPtr current;
    std::vector<TGuiAdapterRec> adapters;
    {
      std::unique_lock lock(Fmrew);
      FTimer.reset();
      FNotifDict.clear();
      current = std::move(Fcurrent);
      // Moved into a local so that connectors and watchers are released after the lock, once the
      // current dialog has been asked to close.
      adapters = std::move(FGUIAdapters);
    }
    if (current) {
      try {
        // An exception leaving a destructor would end the process, hence the catch.
        current->close_dialog();
      } catch (const EZuvException&) {
      }
    }
  }

  bool RegisterGuiConnector(const InotificationGuiConnectorPtr& connector) override {
    if (!connector) return false;
    std::shared_ptr<void> watcher;
    if (Fplatform.watch_connector) {
      std::weak_ptr<TnotificationService> self = weak_from_this();
      // The watcher is stored beside the connector, so a shared_ptr in its closure could keep the
      // window alive for good. The raw pointer is only compared in drop_connector, never
      // dereferenced.
      InotificationGuiConnector* raw = connector.get();
      watcher = Fplatform.watch_connector(connector, [self, raw] {
        if (auto service = self.lock()) service->drop_connector(raw);
      });
    }
    const std::string id = connector->getdialog_id();
    // Declared before the lock and so destroyed after it: the old watch ends with Fmrew free, in
    // case ending it calls back into drop_connector.
    std::shared_ptr<void> old_watcher;
    std::unique_lock lock(Fmrew);
    for (TGuiAdapterRec& rec : FGUIAdapters) {
      if (rec.dialog_id == id) {
        old_watcher = std::move(rec.watcher);
        rec = {id, connector, std::move(watcher)};
        return true;
      }
    }
    FGUIAdapters.push_back({id, connector, std::move(watcher)});
    return true;
  }

  // Matches by dialog id, not by pointer, so another connector with the same id removes the
  // registered one. Fcurrent is untouched: a window being shown stays current until its
  // completion.
  bool UnregisterGuiConnector(const InotificationGuiConnectorPtr& connector) override {
    if (!connector) return false;
    const std::string id = connector->getdialog_id();
    TGuiAdapterRec removed;
    std::unique_lock lock(Fmrew);
    auto it = std::find_if(FGUIAdapters.begin(), FGUIAdapters.end(),
                           [&](const TGuiAdapterRec& rec) { return rec.dialog_id == id; });
    if (it == FGUIAdapters.end()) return false;
    removed = std::move(*it);
    FGUIAdapters.erase(it);
    return true;
  }

  void RegisterDialogPopNotify(std::shared_ptr<IDialogPopNotify> hooks) override {
    set_locked(Fmrew, FDialogPopNotify, std::move(hooks));
  }

  void RegisterShutdownManager(std::shared_ptr<IAppShutdown> manager) override {
    set_locked(Fmrew, FShutdown, std::move(manager));
  }

  bool PushNotification(const INotificationInstancePtr& instance) override {
    auto internal = internal_of(instance);
    if (!internal) return false;
    const SDialogFlags flags = instance->dialog_flags();
    const std::string uid = instance->uid();
    InotificationGuiConnectorPtr connector;
    {
      std::unique_lock lock(Fmrew);
      // Only the waiting queue is searched. An instance being shown has already left it, so the
      // same uid can be queued again while its dialog is open.
      if (flags.contains(EDialogFlags::dialogflag_showonce)) {
        for (const auto& queued : FNotifDict)
          if (queued->uid() == uid) return false;
      }
      // An immediate instance also takes the queue when no dialog is current, and then waits for
      // the next tick like the others.
      if (!flags.contains(EDialogFlags::Dialogflag_immediate) || !Fcurrent) {
        FNotifDict.push_back(internal);
        return true;
      }
      connector = connector_for(instance->dialog_id());
      if (!connector) return false;
    }
    // Shown on top of the current dialog. Passing false skips the hooks and leaves Fcurrent alone,
    // so the dialog underneath stays current after this one is answered.
    present(instance, connector, false);
    return true;
  }

  void start() override {
    if (!Fplatform.start_timer) return;
    std::unique_lock lock(Fmrew);
    // A second start keeps the running timer.
    if (FTimer) return;
    // The service owns the timer, so a strong reference in its closure would form a cycle and the
    // service would never be destroyed.
    std::weak_ptr<TnotificationService> self = weak_from_this();
    FTimer = Fplatform.start_timer(1000, [self] {
      if (auto service = self.lock()) service->tick();
    });
  }

  void stop() override {
    // Declared before the lock, so the timer handle is destroyed after Fmrew is released.
    std::shared_ptr<void> timer;
    std::unique_lock lock(Fmrew);
    timer = std::move(FTimer);
  }

  void clear_connectors() override {
    std::vector<TGuiAdapterRec> adapters;
    std::unique_lock lock(Fmrew);
    adapters = std::move(FGUIAdapters);
    FGUIAdapters.clear();
  }

  void call_when_none_active(std::function<void()> closure) override {
    if (!closure) return;
    {
      // Test and append share one lock, so tick cannot empty the list between them. A deferred
      // closure later runs on the thread calling tick, an undeferred one on the caller's.
      std::unique_lock lock(Fmrew);
      if (Fcurrent) {
        FDeferedCalls.push_back(std::move(closure));
        return;
      }
    }
    closure();
  }

  bool have_connector(const std::string& dialog_id) override {
    std::shared_lock lock(Fmrew);
    return connector_for(dialog_id) != nullptr;
  }

  bool is_active(const std::string& dialog_id, InotificationGuiConnectorPtr& connector) override {
    // Works on a copy, so getdialog_id is called without the lock. Immediate presentations do not
    // count here, because they never become Fcurrent.
    InotificationGuiConnectorPtr current = get_locked(Fmrew, Fcurrent);
    if (!current || current->getdialog_id() != dialog_id) return false;
    connector = std::move(current);
    return true;
  }

  void tick() override {
    INotificationInstancePtr chosen;
    InotificationGuiConnectorPtr connector;
    {
      std::unique_lock lock(Fmrew);
      // Also stops a tick that arrives while a modal dialog is still inside show_dialog further up
      // the stack.
      if (Fcurrent) return;
      const TDateTime now = platform::local_date_time_now();
      for (auto it = FNotifDict.begin(); it != FNotifDict.end(); ++it) {
        // Instances not yet due, or without a connector, stay in place and later ones may overtake
        // them. With A due in an hour, B lacking a connector and C at show time 0, C is chosen and
        // A and B keep waiting.
        if ((*it)->show_time() > now) continue;
        InotificationGuiConnectorPtr c = connector_for((*it)->dialog_id());
        if (!c) continue;
        chosen = *it;
        connector = std::move(c);
        // Set under the same lock that removes the instance, so a concurrent tick cannot present a
        // second one.
        Fcurrent = connector;
        FNotifDict.erase(it);
        break;
      }
    }
    if (chosen) present(chosen, connector, true);
    std::vector<std::function<void()>> calls;
    {
      std::unique_lock lock(Fmrew);
      // A dialog still current (shown without blocking) keeps the closures
      // waiting for its answer.
      if (Fcurrent) return;
      // Swapped out so the closures run unlocked and may push or defer again; what they defer goes
      // to a later tick.
      calls.swap(FDeferedCalls);
    }
    for (auto& call : calls) call();
  }

  std::vector<INotificationInstancePtr> queued() override {
    std::shared_lock lock(Fmrew);
    return {FNotifDict.begin(), FNotifDict.end()};
  }

private:
  // Members are destroyed in reverse order, so the watch ends before the connector is released.
  struct TGuiAdapterRec {
    std::string dialog_id;
    InotificationGuiConnectorPtr connector;
    std::shared_ptr<void> watcher;
  };

  // Under the lock.
  InotificationGuiConnectorPtr connector_for(const std::string& dialog_id) const {
    for (const TGuiAdapterRec& rec : FGUIAdapters)
      if (rec.dialog_id == dialog_id) return rec.connector;
    return nullptr;
  }

  // The window behind a connector is gone: its entries go.
  void drop_connector(const InotificationGuiConnector* connector) {
    // Outlives the lock, so windows and watchers are released after it. The whole list is scanned
    // because a connector whose dialog id changed between registrations can have several entries.
    std::vector<TGuiAdapterRec> removed;
    std::unique_lock lock(Fmrew);
    for (auto it = FGUIAdapters.begin(); it != FGUIAdapters.end();) {
      if (it->connector.get() == connector) {
        removed.push_back(std::move(*it));
        it = FGUIAdapters.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Called without the lock: a modal show_dialog returns only after completed has run, and
  // completed takes Fmrew itself.
  void present(const INotificationInstancePtr& instance, const InotificationGuiConnectorPtr& connector,
               bool queued_presentation) {
    std::shared_ptr<IDialogPopNotify> hooks;
    // One copy serves both calls, so before_show and after_show reach the same object even if
    // other hooks are registered while the dialog is open.
    if (queued_presentation) hooks = get_locked(Fmrew, FDialogPopNotify);
    // A window may keep the completion for long; the weak reference stops it from keeping the
    // service alive.
    std::weak_ptr<TnotificationService> self = weak_from_this();
    TOnCompleteNotifEvent on_complete = [self, queued_presentation](const INotificationInstancePtr& done) {
      if (auto service = self.lock()) service->completed(done, queued_presentation);
    };
    try {
      if (hooks) hooks->before_show(instance, connector);
      connector->show_dialog(instance, std::move(on_complete));
    } catch (const EZuvException& e) {
      log_root_add_commit(Tlog_kind::LK_EXCEPTION, "Dialog \"%s\" failed to show notification \"%s\": %s",
                          connector->getdialog_id(), instance->uid(), std::string(e.what()));
    }
    if (hooks) hooks->after_show(instance, connector);
  }

  void completed(const INotificationInstancePtr& instance, bool queued_presentation) {
    // The completions run inside this call, while a queued dialog still counts as current. A
    // closure they pass to call_when_none_active is therefore deferred, not run at once.
    if (auto internal = internal_of(instance))
      internal->set_state(ENotificationInstanceState::notification_state_presented);
    if (queued_presentation) set_locked(Fmrew, Fcurrent, nullptr);
    // Read after the completions, so a completion can still set or remove the shutdown flags. When
    // both are set, restart wins.
    const SDialogFlags flags = instance->dialog_flags();
    const bool restart = flags.contains(EDialogFlags::dialogflag_RestartAppOnClose);
    if (!restart && !flags.contains(EDialogFlags::dialogflag_shutdownAppOnClose)) return;
    std::shared_ptr<IAppShutdown> manager;
    {
      std::unique_lock lock(Fmrew);
      // Taken out of the field so that shutdown, which may take long or call the service, runs
      // without the lock.
      manager = std::move(FShutdown);
      FShutdown.reset();
    }
    if (!manager) {
      // Nobody to ask: leave in order, never by halting the process.
      shutdown_application();
      return;
    }
    if (manager->shutdown(restart)) return;
    // Refused (conversions still run, say): the program goes on, and the
    // manager serves the next request.
    std::unique_lock lock(Fmrew);
    // A manager registered during the refused request takes precedence over the old one.
    if (!FShutdown) FShutdown = std::move(manager);
  }

  const TNotificationServicePlatform Fplatform;
  std::shared_ptr<void> FTimer;
  std::vector<TGuiAdapterRec> FGUIAdapters;
  // In push order, with tick searching from the front.
  std::vector<std::shared_ptr<INotificationInstanceInternal>> FNotifDict;
  std::shared_mutex Fmrew;
  // The window of the queued presentation in progress, or nullptr. Owning it here keeps the window
  // object alive even when its registration goes meanwhile.
  InotificationGuiConnectorPtr Fcurrent;
  std::shared_ptr<IDialogPopNotify> FDialogPopNotify;
  // Grows only while Fcurrent is set.
  std::vector<std::function<void()>> FDeferedCalls;
  std::shared_ptr<IAppShutdown> FShutdown;
};

struct TServiceHolder {
  std::mutex mutex;
  InotificationServicePtr service;
};

TServiceHolder& service_holder() {
  // Built at first use, so code running during static initialisation can already ask for the
  // service.
  static TServiceHolder holder;
  return holder;
}

}  // namespace

InotificationServicePtr new_notification_service(TNotificationServicePlatform platform) {
  // Must be a shared_ptr: without one weak_from_this() is empty, and timer ticks, watcher calls
  // and completions would be ignored.
  return std::make_shared<TnotificationService>(std::move(platform));
}

InotificationServicePtr notification_service() {
  TServiceHolder& h = service_holder();
  std::lock_guard lock(h.mutex);
  // Made under the mutex, so threads arriving together at first use get the same service.
  if (!h.service) h.service = new_notification_service();
  return h.service;
}

InotificationServicePtr set_notification_service(InotificationServicePtr service) {
  TServiceHolder& h = service_holder();
  std::lock_guard lock(h.mutex);
  // The previous service leaves through the return value and is not destroyed under the mutex. Its
  // destructor closes a dialog, which could call notification_service() and deadlock.
  std::swap(h.service, service);
  return service;
}

}  // namespace zuv
