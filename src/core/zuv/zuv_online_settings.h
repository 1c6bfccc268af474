// The settings that the online services read by name: the maker's web
// services host and the public keys that signed answers are verified with.
// Both are filled in when the program is packaged and empty until then (no
// address; every signed answer refused). The program's settings build step
// declares them with declare_online_settings, in no group and without a row.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/zuv/install/zuv_online_keys.h"

namespace zuv {

class IAppSettings;

// Scheme and host of the maker's web services ("https://services.example");
// a service's address is it followed by the service's path.
inline constexpr const char* kWebServicesHostSetting = "web_services_host";
// The keys of signed answers, one entry each in the form of
// parse_online_answer_key (zuv_online_keys.h).
inline constexpr const char* kOnlineAnswerKeysSetting = "online_answer_keys";

// Declares both settings with empty defaults.
void declare_online_settings(IAppSettings& store);

// The store given, else the process-wide one.
std::shared_ptr<IAppSettings> online_settings_store(std::shared_ptr<IAppSettings> store);
// The host setting's value; empty when it is not declared.
std::string web_services_host(IAppSettings& store);
// The well-formed entries of the key setting, in order.
std::vector<TOnlineAnswerKey> online_answer_keys(IAppSettings& store);

}  // namespace zuv
