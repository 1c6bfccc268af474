/*
 * Moves the secret fields of a credential list between its JSON form and the installed secret
 * store. For saving, secrets_to_store gathers the fields of all entries into one JSON array,
 * writes that as a single item and only then strips them from the node, leaving a slot number
 * behind. For loading, secrets_from_store uses the slot numbers to put the fields back. Both edit
 * the node in place and leave JSON that is not a credential list untouched.
 */
#include "core/settings/appsettings_secrets.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "core/text/format.h"
#include "core/text/guarded_fields.h"
#include "core/text/json_limits.h"

namespace zuv {

namespace {

using Json = nlohmann::ordered_json;

// Guards the pointer only. Callers work on their own shared_ptr, so installing another store does
// not destroy one that is still in use.
std::shared_mutex store_mutex;
std::shared_ptr<ISecretStore> installed_store;

constexpr const char* kCredentialType = "appsettings.core.TSettingCredential";
constexpr const char* kSecretFields[] = {"password", "twofactor", "videopass"};
constexpr int kCredentialFieldCount = 5;

// The entries of a credential list's JSON form; nullptr for other values.
Json* credential_entries(Json& node) {
  // The result points into the node, so what callers change there changes the node itself.
  if (!node.is_object()) return nullptr;
  const auto type = node.find("iqn");
  if (type == node.end() || !type->is_string() || type->get<std::string>() != kCredentialType) return nullptr;
  const auto entries = node.find("v");
  return entries != node.end() && entries->is_array() ? &*entries : nullptr;
}

std::string field_text(const Json& fields, const char* name) {
  const auto field = fields.find(name);
  if (field == fields.end() || !field->is_object()) return {};
  const auto text = field->find("v");
  return text != field->end() && text->is_string() ? text->get<std::string>() : std::string();
}

void complain(const char* what, const std::string& key) {
  std::fputs(zuv::format("settings: the secrets of \"%s\" could not be %s the secret store\n", key, what).c_str(),
             stderr);
}

}  // namespace

std::shared_ptr<ISecretStore> secret_store() { return get_locked(store_mutex, installed_store); }
void set_secret_store(std::shared_ptr<ISecretStore> store) { set_locked(store_mutex, installed_store, std::move(store)); }

namespace settings_detail {

void secrets_to_store(const std::string& key, Json& node, bool use_store) {
  Json* entries = credential_entries(node);
  if (!entries) return;
  const auto store = use_store ? secret_store() : nullptr;
  if (!store) return;
  Json blob = Json::array();
  bool any = false;
  for (const Json& entry : *entries) {
    Json secrets = Json::object();
    if (entry.is_object() && entry.contains("v") && entry["v"].is_object()) {
      for (const char* name : kSecretFields) {
        secrets[name] = field_text(entry["v"], name);
        any = any || !secrets[name].get<std::string>().empty();
      }
    }
    // Pushed for malformed entries too, as an empty object, so an entry's position in the blob
    // equals its position in the list.
    blob.push_back(std::move(secrets));
  }
  // With no secret left the old item is removed and no "ref" is written, so loading does not ask
  // the store.
  if (!any) {
    store->delete_secret(key);
  } else if (!store->write_secret(key, blob.dump())) {
    // Kept in the owner-only file rather than lost.
    complain("written to", key);
    return;
  }
  for (size_t slot = 0; slot < entries->size(); ++slot) {
    Json& entry = (*entries)[slot];
    if (!entry.is_object() || !entry.contains("v") || !entry["v"].is_object()) continue;
    for (const char* name : kSecretFields) entry["v"].erase(name);
    // The count has to match the fields that remain: 5 - 3 = 2. secrets_from_store sets it back to
    // 5.
    entry["nf"] = kCredentialFieldCount - static_cast<int>(std::size(kSecretFields));
    if (any) entry["ref"] = slot;
  }
}

void secrets_drop(const std::string& key) {
  if (const auto store = secret_store()) store->delete_secret(key);
}

bool secrets_from_store(const std::string& key, Json& node) {
  Json* entries = credential_entries(node);
  if (!entries) return true;
  bool referenced = false;
  for (const Json& entry : *entries) referenced = referenced || (entry.is_object() && entry.contains("ref"));
  Json blob;
  bool read = false;
  if (referenced) {
    std::string text;
    const auto store = secret_store();
    if (store && store->read_secret(key, text)) {
      read = read_json(text, blob) == EJsonRead::jr_ok && blob.is_array();
    }
    if (!read) complain("read from", key);
  }
  for (Json& entry : *entries) {
    if (!entry.is_object() || !entry.contains("v") || !entry["v"].is_object()) continue;
    const Json* secrets = nullptr;
    if (read && entry.contains("ref") && entry["ref"].is_number_unsigned() && entry["ref"].get<size_t>() < blob.size())
      secrets = &blob[entry["ref"].get<size_t>()];
    Json& fields = entry["v"];
    for (const char* name : kSecretFields) {
      // A field still present in the file wins over the store; lists saved without a store arrive
      // this way.
      if (fields.contains(name)) continue;
      std::string text;
      if (secrets && secrets->is_object() && secrets->contains(name) && (*secrets)[name].is_string())
        text = (*secrets)[name].get<std::string>();
      fields[name] = Json{{"v", text}};
    }
    entry["nf"] = kCredentialFieldCount;
    entry.erase("ref");
  }
  // A list without references needed nothing from the store and counts as read.
  return !referenced || read;
}

}  // namespace settings_detail

}  // namespace zuv
