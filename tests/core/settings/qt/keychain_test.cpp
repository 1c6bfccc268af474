/*
 * Checks that credentials saved through the desktop keyring stay out of the settings file and come
 * back on loading. Two tests form a pair: KeychainStore runs this same test program again inside a
 * private D-Bus session, and KeychainInSession does the real work there, skipping itself when the
 * session variable is absent. The parent sees the child only through its exit code and output, so
 * a marker line tells a session that never started from a test that failed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/settings/qt/secret_store_keychain.h"
#include "settings_list_support.h"
#include "support/child_process.h"
#include "support/child_test_output.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using namespace testing;
using Credentials = std::vector<TSettingCredential>;

// Set to 1 by the parent test; the child asks only whether it is present.
constexpr const char* kSessionVariable = "PELLORA_KEYRING_SESSION";
constexpr const char* kChildRan = "keyring child ran";

// Used for both builds of the store. The declared list is empty, so a credential seen after the
// second build must have come from storage.
void declare_accounts(IAppSettings& store) {
  setting_with_row(store, group_with_row(store, "Accounts"), "accounts", TValue::From(Credentials{}),
                   "SettingCredentialListStyle", "Accounts");
}

// Reads the first row only. A missing row or field and a control of another type give different
// marker texts, so a failed comparison tells which it was.
std::string field_text(QListWidget* list, const char* field) {
  QWidget* control = nullptr;
  if (!list || list->count() == 0 || !FindStyledControl(list->itemWidget(list->item(0)), field, control)) return "<none>";
  auto* edit = dynamic_cast<QLineEdit*>(control);
  return edit ? edit->text().toStdString() : "<other>";
}

// Runs inside the D-Bus session that KeychainStore starts, with its keyring
// unlocked; skipped elsewhere.
TEST(KeychainInSession, KeepsSecretsInTheKeyring) {
  if (!std::getenv(kSessionVariable)) GTEST_SKIP() << "runs inside the session of KeychainStore only";
  std::printf("%s\n", kChildRan);
  std::fflush(stdout);
  TempDir dir;
  const std::string path = dir.path() + "/settings.json";
  // Outlives both stores below, and the direct calls of secret_store() rely on it too.
  TSecretStoreScope scope(new_keychain_secret_store("Pellora test"));
  {
    auto store = built_store(path, declare_accounts);
    ASSERT_TRUE(store->commit_value(
        "accounts", TValue::From(Credentials{{"example.org", "ann", "pw-kr-1", "otp-kr-2", "vid-kr-3"}})));
    // As the lazy save does: from a thread of its own.
    bool saved = false;
    // The join must come before `saved` is read: it is a plain bool written by the other thread.
    std::thread saver([&] { saved = store->save_settings(false).ok(); });
    saver.join();
    ASSERT_TRUE(saved);
  }
  const std::string file = file_bytes(path);
  for (const char* secret : {"pw-kr-1", "otp-kr-2", "vid-kr-3"}) EXPECT_EQ(file.find(secret), std::string::npos);
  std::string kept;
  // The key is the settings path, "#" and the name of the setting, so another path would find
  // nothing.
  ASSERT_TRUE(secret_store()->read_secret(path + "#accounts", kept));
  EXPECT_NE(kept.find("pw-kr-1"), std::string::npos);

  // Loaded back into the editor of the settings list.
  {
    TSettingsWindow w(built_store(path, declare_accounts));
    auto* list = w.element<QListWidget>("accounts", "ListCredentialEdit");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(field_text(list, "username"), "ann");
    EXPECT_EQ(field_text(list, "password"), "pw-kr-1");
    EXPECT_EQ(field_text(list, "twofactor"), "otp-kr-2");
    EXPECT_EQ(field_text(list, "videopass"), "vid-kr-3");
  }
  EXPECT_TRUE(secret_store()->delete_secret(path + "#accounts"));
  // The second read has to fail, which shows that the entry is really gone.
  EXPECT_FALSE(secret_store()->read_secret(path + "#accounts", kept));
}

// Starts a D-Bus session with a keyring of its own, created and unlocked
// without a prompt, and runs KeychainInSession in it.
TEST(KeychainStore, KeepsSecretsInTheDesktopKeyring) {
  const char* tools[] = {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"};
  for (const char* tool : tools)
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  TempDir home;
  const std::string runtime = home.path() + "/run";
  std::filesystem::create_directories(runtime);
  // The runtime directory has to be accessible to its owner alone (mode 0700).
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // Resolved here because in the child /proc/self/exe would name the shell.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // `$0` is `self`, the first argument after the script. The exec makes the test's exit code that
  // of the shell; exit 77 leaves the marker unprinted, so the parent skips.
  const std::string script =
      "printf '%s' test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || "
      "{ echo 'gnome-keyring-daemon could not unlock a keyring'; exit 77; }; "
      "exec \"$0\" --gtest_filter='KeychainInSession.*' 2>&1";
  const TProgramOutput run = run_program(
      {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script, self},
      environment_with({"HOME=" + home.path(), "XDG_DATA_HOME=" + home.path() + "/data",
                        "XDG_RUNTIME_DIR=" + runtime, std::string(kSessionVariable) + "=1",
                        "QT_QPA_PLATFORM=offscreen"}));
  if (run.out.find(kChildRan) == std::string::npos)
    GTEST_SKIP() << "no D-Bus session with a keyring could be started (exit " << run.code << "): " << run.out;
  EXPECT_EQ(run.code, 0) << child_test_output(run.out);
  // A skipped child also exits with 0, so the count of passed tests is checked as well.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << child_test_output(run.out);
}

}  // namespace
}  // namespace zuv
