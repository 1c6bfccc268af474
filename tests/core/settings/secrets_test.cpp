/*
 * Checks how credentials are split on saving: the secret parts go to a secret store and the rest
 * to the JSON file, with the file as fallback when the store refuses. The tests install a fake
 * store first, then save through one settings store and read back through a new one on the same
 * path, so values have to survive outside memory. The fake's `refuse` flag plays a keyring that is
 * out of reach.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/appsettings_core.h"
#include "core/settings/appsettings_secrets.h"
#include "settings_support.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::built_store;
using testing::declare;
using testing::file_bytes;
using testing::TempDir;
using testing::TFakeSecretStore;
using testing::TSecretStoreScope;
using Credentials = std::vector<TSettingCredential>;

const Credentials kAccounts = {{"example.org", "ann", "pw-ann-1", "otp-ann-2", "vid-ann-3"},
                               {"example.net", "bob", "pw-bob-1", "", "vid-bob-3"}};

void declare_credentials(IAppSettings& settings) { declare(settings, "accounts", TValue::From(Credentials{})); }

// ASSERT_TRUE needs a function returning void, so a helper that returns a value has to use
// EXPECT_TRUE.
Credentials stored_accounts(IAppSettings& store) {
  std::shared_ptr<IAppSetting> setting;
  EXPECT_TRUE(store.setting_find("accounts", setting));
  return setting->get_current_value()->as_tvalue().AsType<Credentials>();
}

// A failed ASSERT leaves this helper alone; the calling test carries on with its next line.
void save_accounts(IAppSettingsInternal& store, const Credentials& accounts) {
  ASSERT_TRUE(store.commit_value("accounts", TValue::From(accounts)));
  ASSERT_TRUE(store.save_settings(false).ok());
}

// Entries are compared by position, so the same accounts in another order count as different.
bool same(const Credentials& a, const Credentials& b) {
  if (a.size() != b.size()) return false;
  for (size_t n = 0; n < a.size(); ++n) {
    if (a[n].match_string != b[n].match_string || a[n].username != b[n].username || a[n].password != b[n].password ||
        a[n].twofactor != b[n].twofactor || a[n].videopass != b[n].videopass)
      return false;
  }
  return true;
}

TEST(SettingSecrets, StayOutOfTheFileAndComeBackFromTheStore) {
  TempDir dir;
  const std::string path = dir.path() + "/settings.json";
  auto keyring = std::make_shared<TFakeSecretStore>();
  TSecretStoreScope scope(keyring);
  save_accounts(*built_store(path, declare_credentials), kAccounts);

  const std::string file = file_bytes(path);
  for (const char* secret : {"pw-ann-1", "otp-ann-2", "vid-ann-3", "pw-bob-1", "vid-bob-3"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  // "ann" and "bob" are also parts of the secrets, as in "pw-ann-1", so finding them proves
  // something only after the loop above has ruled the secrets out.
  for (const char* kept : {"example.org", "ann", "example.net", "bob"}) EXPECT_NE(file.find(kept), std::string::npos);
  // Two accounts make one item: the secrets of a setting are stored together under the file path,
  // "#" and the setting's name.
  ASSERT_EQ(keyring->secrets.size(), 1u);
  EXPECT_EQ(keyring->secrets.begin()->first, path + "#accounts");

  EXPECT_TRUE(same(stored_accounts(*built_store(path, declare_credentials)), kAccounts));

  // Back to the default (no entry): the store's item goes too.
  save_accounts(*built_store(path, declare_credentials), {});
  EXPECT_TRUE(keyring->secrets.empty());
}

TEST(SettingSecrets, StayInTheOwnersFileWhenNoStoreTakesThem) {
  TempDir dir;
  const std::string path = dir.path() + "/settings.json";
  auto keyring = std::make_shared<TFakeSecretStore>();
  keyring->refuse = true;
  {
    TSecretStoreScope scope(keyring);
    save_accounts(*built_store(path, declare_credentials), kAccounts);
  }
  EXPECT_NE(file_bytes(path).find("pw-ann-1"), std::string::npos);
  EXPECT_TRUE(same(stored_accounts(*built_store(path, declare_credentials)), kAccounts));
}

TEST(SettingSecrets, AStoreThatCannotBeReadKeepsItsSecrets) {
  TempDir dir;
  const std::string path = dir.path() + "/settings.json";
  auto keyring = std::make_shared<TFakeSecretStore>();
  TSecretStoreScope scope(keyring);
  save_accounts(*built_store(path, declare_credentials), kAccounts);
  const auto kept = keyring->secrets;

  // The refusal has to start before the store is built, because the secrets are fetched while
  // loading.
  keyring->refuse = true;
  auto store = built_store(path, declare_credentials);
  const Credentials loaded = stored_accounts(*store);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].username, "ann");
  EXPECT_EQ(loaded[0].password, "");
  // The keyring comes back during the run: what this run saves stays in the
  // file, and the item it could not read is left as it was.
  keyring->refuse = false;
  // This list was loaded without its secrets. Writing it to the keyring would replace the stored
  // passwords with nothing, which is why the save must leave that item alone.
  Credentials changed = loaded;
  changed.push_back({"example.com", "cy", "pw-cy", "", ""});
  save_accounts(*store, changed);
  EXPECT_EQ(keyring->secrets, kept);
  EXPECT_NE(file_bytes(path).find("pw-cy"), std::string::npos);
}

}  // namespace
}  // namespace zuv
