#include "tessaro_app/v1/pellora_updater.h"

#include <mutex>
#include <shared_mutex>

#include "core/guarded_fields.h"

namespace pellora {

namespace {

using namespace zuv;

class TPelloraOnlineBundle final : public IOnlineBundle,
                                   public TInterfacedObjectWithLog,
                                   public std::enable_shared_from_this<TPelloraOnlineBundle>,
                                   private TGuardedFields {
public:
  explicit TPelloraOnlineBundle(std::shared_ptr<IExeVersion> exe) : FExe(std::move(exe)) {}

  std::string class_name() const override { return "TPelloraOnlineBundle"; }

  EOnlineBundleStatus status() override { return get(FStatus); }
  int64_t data_size_current() override { return 0; }
  int64_t data_size_total() override { return 0; }
  int32_t component_count() override { return -1; }
  int32_t file_index() override { return 0; }
  int64_t recv_data_current() override { return 0; }
  int64_t recv_data_total() override { return 0; }
  float current_percent() override { return 0; }
  float total_percent() override { return 0; }
  TAutoUpdateRules rules() override { return get(FRules); }
  void set_rules(TAutoUpdateRules value) override { set_locked(FMrew, FRules, value); }
  bool require_elevation() override { return false; }
  EUpdateFlavors update_flavors() override { return {}; }
  TVersionSet version_map() override { return get(Fversion_map); }
  void set_version_map(TVersionSet value) override { set_locked(FMrew, Fversion_map, value); }
  EUpdateCheckFlavor check_flavor() override { return get(Fcheck_flavor); }
  std::string download_link() override { return {}; }
  std::string target_directory() override { return get(Ftarget_directory); }
  void set_target_directory(const std::string& value) override { set_locked(FMrew, Ftarget_directory, value); }
  bool include_langs() override { return get(Finclude_langs); }
  void set_include_langs(bool value) override { set_locked(FMrew, Finclude_langs, value); }
  void RegisterNotifier(std::shared_ptr<IOnlineBundleNotifier> notifier) override {
    set_locked(FMrew, FNotifier, std::move(notifier));
  }
  void done() override {
    std::unique_lock lock(FMrew);
    FNotifier.reset();
    FExe.reset();
  }
  bool reset() override { return status() == EOnlineBundleStatus::obs_ready; }
  bool have_release_notes(std::string&) override { return false; }
  bool have_update(std::shared_ptr<IAvailableVersion>& version) override {
    version.reset();
    return false;
  }

  // Refused only while a search is under way; otherwise skipped at once.
  bool start_check_update_avail(EUpdateCheckFlavor flavor) override {
    std::shared_ptr<IOnlineBundleNotifier> notifier;
    {
      std::unique_lock lock(FMrew);
      if (FStatus != EOnlineBundleStatus::obs_ready && FStatus != EOnlineBundleStatus::obs_updatecheck_ignored)
        return false;
      Fcheck_flavor = flavor;
      FStatus = EOnlineBundleStatus::obs_updatecheck_ignored;
      notifier = FNotifier;
    }
    if (notifier) {
      try {
        notifier->OnOnlineBundleNotify(shared_from_this(), EOnlineBundleStatus::obs_updatecheck_ignored);
      } catch (const EZuvException& e) {
        AddLog(Tlog_kind::LK_EXCEPTION, "Update listener failed: %s", std::string(e.what()));
      }
    }
    return true;
  }
  void cancel() override {}
  bool resume() override { return false; }
  bool start_update() override { return false; }

private:
  std::shared_ptr<IExeVersion> FExe;
  EOnlineBundleStatus FStatus = EOnlineBundleStatus::obs_ready;
  TAutoUpdateRules FRules = TAutoUpdateRules::UpdateRule_EachStart;
  EUpdateCheckFlavor Fcheck_flavor = EUpdateCheckFlavor::updatecheck_automatic;
  TVersionSet Fversion_map;
  std::string Ftarget_directory;
  bool Finclude_langs = false;
  std::shared_ptr<IOnlineBundleNotifier> FNotifier;
};

}  // namespace

std::shared_ptr<zuv::IOnlineBundle> online_bundle(const std::shared_ptr<zuv::IExeVersion>& exe) {
  static std::mutex mutex;
  static std::shared_ptr<zuv::IOnlineBundle> bundle;
  std::lock_guard lock(mutex);
  if (!bundle) bundle = std::make_shared<TPelloraOnlineBundle>(exe);
  return bundle;
}

}  // namespace pellora
