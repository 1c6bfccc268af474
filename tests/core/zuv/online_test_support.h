// What the tests of the online services share: a test RSA key made by
// openssl, signed answers, and a settings store of their own that declares
// the online settings.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/crypto_rsa.h"
#include "core/text/encodings.h"
#include "core/settings/appsettings_core.h"
#include "core/settings/settings_support.h"
#include "core/zuv/online_bundle.h"
#include "core/zuv/zuv_online_settings.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace zuv::testing {

// An RSA-1024 key (exponent 65537) made by openssl once per process.
class TTestAnswerKey {
public:
  static const TTestAnswerKey& get() {
    static const TTestAnswerKey key;
    return key;
  }
  // The PKCS #1 private key file.
  std::string pem_file() const { return dir_ / "key.pem"; }
  // An entry of the answer-key setting for this key under `key_id`.
  std::string entry(const std::string& key_id) const { return key_id + ":" + modulus_hex_ + ":010001"; }
  const std::string& modulus_hex() const { return modulus_hex_; }
  // The PKCS #1 v1.5 SHA-1 signature of `message`.
  std::vector<uint8_t> sign(std::string_view message) const {
    TRSAKey key;
    EXPECT_TRUE(key.LoadFromFile(pem_file()));
    return key.sign(message, "sha1");
  }
  // The same, made by openssl.
  std::vector<uint8_t> openssl_sign(std::string_view message) const {
    const TempDir work;
    work.write("message", message);
    run_openssl({"dgst", "-sha1", "-sign", pem_file(), "-out", "signature", "message"}, work.path());
    const std::string signature = work.read("signature");
    return {signature.begin(), signature.end()};
  }

private:
  TTestAnswerKey() {
    run_openssl({"genrsa", "-traditional", "-out", "key.pem", "1024"}, dir_.path());
    const TProgramOutput out =
        run_program({"/usr/bin/openssl", "rsa", "-in", "key.pem", "-noout", "-modulus"}, environment_with({}),
                    dir_.path());
    const size_t eq = out.out.find('=');
    if (out.code != 0 || eq == std::string::npos) throw std::runtime_error("no modulus from openssl");
    modulus_hex_ = out.out.substr(eq + 1);
    while (!modulus_hex_.empty() && (modulus_hex_.back() == '\n' || modulus_hex_.back() == '\r'))
      modulus_hex_.pop_back();
  }
  TempDir dir_;
  std::string modulus_hex_;
};

// Writes `bytes` to `path`, making its folders first.
inline bool write_file_forced(const std::string& path, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  return write_file(path, bytes);
}

// "signts" of the current time, shifted by `offset` seconds.
inline std::string signts_line(int64_t offset = 0) {
  return "signts=" + std::to_string(static_cast<int64_t>(std::time(nullptr)) + offset) + "\n";
}

// `covered` (the signed lines) followed by the key id and the signature
// over it; `signd` replaces the signature's text when given.
inline std::string signed_answer(const std::string& covered, const std::string& key_id = "test",
                                 const std::string* signd = nullptr) {
  const std::vector<uint8_t> signature = TTestAnswerKey::get().sign(covered);
  return covered + "signki=" + key_id + "\nsignd=" + (signd ? *signd : base64_encode(signature)) + "\n";
}

// The install list of the signed update answer `answer` as the program
// reads it, checked with `key`, its engine folder `engine_folder`.
inline std::vector<TInstallItem> listed_items(const std::string& answer, const TOnlineAnswerKey& key,
                                              const std::string& engine_folder) {
  auto bundle = std::make_shared<TOnlineBundle>(nullptr);
  bundle->set_target_directory(engine_folder);
  EXPECT_EQ(bundle->read_signed_answer(answer, {key}), EOnlineBundleStatus::obs_update_available);
  return bundle->install_list();
}

// A store of the test's own with the online settings declared, the test
// key's entry under "test", and `host` as the web services host.
inline std::shared_ptr<IAppSettings> online_store(const TempDir& dir, const std::string& host = "") {
  auto store = built_store(dir / "settings.json", [](IAppSettings& s) { declare_online_settings(s); });
  EXPECT_TRUE(store->commit_value(kOnlineAnswerKeysSetting,
                                  TValue::From(std::vector<std::string>{TTestAnswerKey::get().entry("test")})));
  if (!host.empty()) {
    EXPECT_TRUE(store->commit_value(kWebServicesHostSetting, TValue::From(host)));
  }
  return store;
}

}  // namespace zuv::testing
