// Questions to the user: a notification instance names what is asked (its
// uid, "file_overwrite") and the dialog that presents it (its dialog id,
// "TargetFileChoice"), carries named parameters for that dialog and the
// answer (the modal result), and is pushed to the process-wide notification
// service, which presents it when no other dialog shows.
//
//   auto n = new_notification("file_overwrite", "TargetFileChoice");
//   n->dialog_parameters().add("target", path);
//   n->set_dialog_flags(SDialogFlags{EDialogFlags::dialogflag_modal});
//   notification_service()->PushNotification(n);
//
// Until the application installs its service (set_notification_service), the
// service in place only keeps what is pushed.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/exceptions.h"
#include "core/type_descriptors.h"

namespace zuv {

// A second parameter of the same name.
class ENotificationError : public EZuvException {
public:
  using EZuvException::EZuvException;
};

enum class EDialogFlags : uint8_t {
  dialogflag_modal,               // the dialog blocks until answered
  dialogflag_showonce,            // refused while an instance of the same uid is queued
  dialogflag_showOnAppTerminate,
  dialogflag_shutdownAppOnClose,
  dialogflag_RestartAppOnClose,
  dialogflag_remember_enabled,
  Dialogflag_immediate,           // presented at once, beside a dialog already showing
};
ZUV_DESCRIBE_ENUM(EDialogFlags, "notif_interfaces", dialogflag_modal, dialogflag_showonce,
                  dialogflag_showOnAppTerminate, dialogflag_shutdownAppOnClose, dialogflag_RestartAppOnClose,
                  dialogflag_remember_enabled, Dialogflag_immediate)
using SDialogFlags = TEnumSet<EDialogFlags>;

// Named values for the presenting dialog, in the order they were added. The
// instance's creator fills them before the push; the dialog reads them after.
class TDialogParameters {
public:
  // Raises ENotificationError when the name is present already.
  void add(const std::string& name, std::any value);
  // The value of the name; false when it is absent.
  bool have(const std::string& name, std::any& value) const;
  // The value when it is present and of type T.
  template <class T>
  bool have_value(const std::string& name, T& value) const {
    std::any any;
    if (!have(name, any)) return false;
    const T* typed = std::any_cast<T>(&any);
    if (!typed) return false;
    value = *typed;
    return true;
  }
  std::vector<std::string> names() const;

private:
  std::vector<std::pair<std::string, std::any>> items_;
};

class INotificationInstance {
public:
  virtual ~INotificationInstance() = default;
  virtual std::string uid() = 0;
  virtual std::string dialog_id() = 0;
  virtual SDialogFlags dialog_flags() = 0;
  // Replaces the whole set.
  virtual void set_dialog_flags(SDialogFlags flags) = 0;
  // The answer; 0 while there is none.
  virtual int32_t modal_result() = 0;
  virtual void set_modal_result(int32_t result) = 0;
  // The dictionary itself (not locked: filled before the push).
  virtual TDialogParameters& dialog_parameters() = 0;
};

// A new instance: no flags, no parameters, modal result 0.
std::shared_ptr<INotificationInstance> new_notification(const std::string& uid, const std::string& dialog_id);

class InotificationService {
public:
  virtual ~InotificationService() = default;
  // Queues the instance for presentation; false when it is refused.
  virtual bool PushNotification(const std::shared_ptr<INotificationInstance>& instance) = 0;
};

// The process-wide service; never nullptr.
std::shared_ptr<InotificationService> notification_service();
// Puts a service in place (nullptr: one that keeps what is pushed); answers
// the one that was in place.
std::shared_ptr<InotificationService> set_notification_service(std::shared_ptr<InotificationService> service);

}  // namespace zuv
