/*
 * Declares two settings of the online services with empty defaults and reads them back through the
 * same name constants. The store is the caller's, or the process-wide one when the caller passes
 * none.
 */
#include "core/zuv/zuv_online_settings.h"

#include "core/settings/appsettings_core.h"

namespace zuv {

void declare_online_settings(IAppSettings& store) {
  store.setting_create(kWebServicesHostSetting, &type_info_of<std::string>())
      ->get_setting_preset()
      ->preset_default(TValue::From(std::string()), "");
  store.setting_create(kOnlineAnswerKeysSetting, &type_info_of<std::vector<std::string>>())
      ->get_setting_preset()
      ->preset_default(TValue::From(std::vector<std::string>()), "");
}

std::shared_ptr<IAppSettings> online_settings_store(std::shared_ptr<IAppSettings> store) {
  return store ? store : app_settings();
}

std::string web_services_host(IAppSettings& store) { return store.setting_string_value(kWebServicesHostSetting, ""); }

std::vector<TOnlineAnswerKey> online_answer_keys(IAppSettings& store) {
  std::vector<TOnlineAnswerKey> keys;
  for (const std::string& entry : store.setting_stringarray_value(kOnlineAnswerKeysSetting)) {
    TOnlineAnswerKey key;
    // An entry that does not parse is dropped without notice, so the list can be shorter than the
    // setting, or empty.
    if (parse_online_answer_key(entry, key)) keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace zuv
