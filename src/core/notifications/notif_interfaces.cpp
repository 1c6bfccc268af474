#include "core/notifications/notif_interfaces.h"

#include <mutex>
#include <shared_mutex>

#include "core/format.h"
#include "core/guarded_fields.h"

namespace zuv {

void TDialogParameters::add(const std::string& name, std::any value) {
  for (const auto& item : items_)
    if (item.first == name) throw ENotificationError(zuv::format("Duplicate dialog parameter \"%s\"", name));
  items_.emplace_back(name, std::move(value));
}

bool TDialogParameters::have(const std::string& name, std::any& value) const {
  for (const auto& item : items_) {
    if (item.first == name) {
      value = item.second;
      return true;
    }
  }
  return false;
}

std::vector<std::string> TDialogParameters::names() const {
  std::vector<std::string> list;
  for (const auto& item : items_) list.push_back(item.first);
  return list;
}

namespace {

class TNotificationInstance final : public INotificationInstance {
public:
  TNotificationInstance(std::string uid, std::string dialog_id)
      : Fuid(std::move(uid)), Fdialog_id(std::move(dialog_id)) {}

  std::string uid() override { return Fuid; }
  std::string dialog_id() override { return Fdialog_id; }
  SDialogFlags dialog_flags() override { return get_locked(Fmrew, Fdialog_flags); }
  void set_dialog_flags(SDialogFlags flags) override { set_locked(Fmrew, Fdialog_flags, flags); }
  int32_t modal_result() override { return get_locked(Fmrew, Fmodal_result); }
  void set_modal_result(int32_t result) override { set_locked(Fmrew, Fmodal_result, result); }
  TDialogParameters& dialog_parameters() override { return Fdialog_parameters; }

private:
  const std::string Fuid;
  const std::string Fdialog_id;
  std::shared_mutex Fmrew;
  SDialogFlags Fdialog_flags;
  int32_t Fmodal_result = 0;
  TDialogParameters Fdialog_parameters;
};

// Before the application's service exists: what is pushed waits here.
class TKeepingService final : public InotificationService {
public:
  bool PushNotification(const std::shared_ptr<INotificationInstance>& instance) override {
    if (!instance) return false;
    std::lock_guard lock(mutex_);
    kept_.push_back(instance);
    return true;
  }

private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<INotificationInstance>> kept_;
};

struct TServiceSlot {
  std::mutex lock;
  std::shared_ptr<InotificationService> service;
};

TServiceSlot& slot() {
  static TServiceSlot* const instance = new TServiceSlot;
  return *instance;
}

}  // namespace

std::shared_ptr<INotificationInstance> new_notification(const std::string& uid, const std::string& dialog_id) {
  return std::make_shared<TNotificationInstance>(uid, dialog_id);
}

std::shared_ptr<InotificationService> notification_service() {
  TServiceSlot& s = slot();
  std::lock_guard lock(s.lock);
  if (!s.service) s.service = std::make_shared<TKeepingService>();
  return s.service;
}

std::shared_ptr<InotificationService> set_notification_service(std::shared_ptr<InotificationService> service) {
  TServiceSlot& s = slot();
  std::lock_guard lock(s.lock);
  return std::exchange(s.service, std::move(service));
}

}  // namespace zuv
