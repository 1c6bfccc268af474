// Secrets of the credential lists kept out of the settings file.
//
// A credential list (array of TSettingCredential) keeps its `password`,
// `twofactor` and `videopass` fields in the protected store installed with
// set_secret_store (the desktop's keyring): the settings file then holds only
// each entry's `match_string`, `username` and "ref", its slot in the store's
// item of the setting (key: settings file path, "#", setting name). Without a
// store, or when the store refuses a write, the fields stay in the settings
// file, which only its owner may read.
//
// The application installs new_keychain_secret_store("Pellora") once its
// QApplication exists, before init_settings.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace zuv {

// A protected store of secret texts, usable from any thread.
class ISecretStore {
public:
  virtual ~ISecretStore() = default;
  // Stores `secret` under `key`, replacing what was there; whether it was stored.
  virtual bool write_secret(const std::string& key, const std::string& secret) = 0;
  // The secret under `key`; false when there is none or the store cannot be
  // reached.
  virtual bool read_secret(const std::string& key, std::string& secret) = 0;
  // Removes the secret under `key`; true also when there was none.
  virtual bool delete_secret(const std::string& key) = 0;
};

// The process-wide store (nullptr: secrets stay in the settings file). The
// application installs it before the settings are built.
std::shared_ptr<ISecretStore> secret_store();
void set_secret_store(std::shared_ptr<ISecretStore> store);

namespace settings_detail {

// The JSON form of a setting's value (tvalue_to_json) made ready for the
// file: the secrets of a credential list go to the store under `key`, and
// each entry keeps its reference. Other values are left as they are. With
// `use_store` false the secrets stay in the form.
void secrets_to_store(const std::string& key, nlohmann::ordered_json& node, bool use_store);
// A credential list's entries without their secrets (the default value, or an
// empty list) no longer need the store's item.
void secrets_drop(const std::string& key);
// The stored form made whole again: every entry's reference is replaced by
// the secrets read from the store. False when referenced secrets could not be
// read; those entries then have empty secrets.
bool secrets_from_store(const std::string& key, nlohmann::ordered_json& node);

}  // namespace settings_detail

}  // namespace zuv
