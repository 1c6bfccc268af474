/*
 * Declares the settings the online features read, the web services host and the answer keys, both
 * empty until set, and reads them back in usable form. Keys are stored as text, one entry each;
 * online_answer_keys runs every entry through parse_online_answer_key and silently leaves out
 * those that do not parse.
 */
#include "core/zuv/install/zuv_online_settings.h"

#include "core/text/encodings.h"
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

// An entry is a name, a modulus and an exponent in hex, parted by colons: "k1:C5A3:010001" gives
// the name "k1", two modulus bytes and three exponent bytes. On false, key may be partly filled.
bool parse_online_answer_key(const std::string& entry, TOnlineAnswerKey& key) {
  const size_t first = entry.find(':');
  const size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
  if (second == std::string::npos || first == 0) return false;
  const std::string modulus = entry.substr(first + 1, second - first - 1);
  const std::string exponent = entry.substr(second + 1);
  key = TOnlineAnswerKey{entry.substr(0, first), {}, {}};
  // The decoded sizes must be exactly half the text, so a partly decoded number is refused.
  return modulus.size() % 2 == 0 && exponent.size() % 2 == 0 && hex_to_bytes(modulus, key.modulus) &&
         hex_to_bytes(exponent, key.public_exponent) && key.modulus.size() * 2 == modulus.size() &&
         key.public_exponent.size() * 2 == exponent.size() && !key.modulus.empty() && !key.public_exponent.empty();
}

std::vector<TOnlineAnswerKey> online_answer_keys(IAppSettings& store) {
  std::vector<TOnlineAnswerKey> keys;
  for (const std::string& entry : store.setting_stringarray_value(kOnlineAnswerKeysSetting)) {
    TOnlineAnswerKey key;
    if (parse_online_answer_key(entry, key)) keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace zuv
