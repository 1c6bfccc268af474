// The secret store of the settings on the desktop's keyring (the Secret
// Service, through QtKeychain).
#pragma once

#include <memory>
#include <string>

#include "core/settings/appsettings_secrets.h"

namespace zuv {

// A store whose items belong to `service` ("Pellora"). Each call waits for
// the keyring's answer, at most `timeout_ms`; it needs a QCoreApplication.
std::shared_ptr<ISecretStore> new_keychain_secret_store(const std::string& service, int timeout_ms = 10000);

}  // namespace zuv
