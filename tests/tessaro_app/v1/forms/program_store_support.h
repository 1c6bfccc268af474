// What the tests of the program's windows share: the process's program
// settings, built once whichever suite comes first (program_settings_home),
// and the program's settings in a store of the test's own, in a home folder
// of the test's own, with an encoder catalogue of the test's own in place of
// the process-wide one (ProgramStoreTest).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files/path_utils.h"
#include "core/platform/environment_snapshot.h"
#include "core/process/os_utils_app_instance.h"
#include "core/settings/appsettings_core.h"
#include "support/qt_event_loop.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/pellora_settings.h"

namespace pellora::testing {

// The home folder of this test process, with the program's settings built in
// the process-wide store (zuv::app_settings(), which every window reads) and
// read once. That store can be built only once in a process: every suite that
// needs it calls this from its SetUpTestSuite, in whatever order the suites
// run, and is in that home again ("HOME" and "~" both) whatever an earlier
// suite set. An instance identifier of the process's own: neither a running
// program of the user nor the tests run side by side are turned away.
inline const std::string& program_settings_home() {
  static zuv::testing::TempDir home;
  static const bool built = [] {
    ::setenv("HOME", home.path().c_str(), 1);
    zuv::set_snapshot_home(home.path());
    zuv::testing::qt_application();
    static auto control = zuv::create_app_instance_control(
        "{6F1C2B7E-0D4A-4C55-9A61-window-tests}-" + std::to_string(::getpid()), 1);
    init_settings();
    TPelloraSettings settings;
    return read_settings(settings);
  }();
  EXPECT_TRUE(built) << "the program's settings could not be read";
  ::setenv("HOME", home.path().c_str(), 1);
  zuv::set_snapshot_home(home.path());
  return home.path();
}

class ProgramStoreTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { zuv::testing::qt_application(); }

  void SetUp() override {
    const char* home = std::getenv("HOME");
    saved_home_env_ = home ? home : "";
    ::setenv("HOME", home_.path().c_str(), 1);
    saved_home_ = zuv::environment_snapshot().home;
    zuv::set_snapshot_home(home_.path());
    catalogue_ = new_encoder_dictionary();
    catalogue_->init();
    saved_catalogue_ = set_encoder_dictionary(catalogue_);
    store_ = zuv::new_app_settings({});
    store_->build_settings(home_.path() + "/settings.json", init_settings_build);
    ASSERT_EQ(store_->wait_settings_built(10000), zuv::EAppSettingsState::ss_ready) << store_->get_build_error();
  }
  void TearDown() override {
    store_->clear();
    set_encoder_dictionary(saved_catalogue_);
    zuv::set_snapshot_home(saved_home_);
    ::setenv("HOME", saved_home_env_.c_str(), 1);
  }

  std::shared_ptr<zuv::IAppSetting> setting(const std::string& key) const {
    std::shared_ptr<zuv::IAppSetting> found;
    EXPECT_TRUE(store_->setting_find(key, found)) << key;
    return found;
  }

  // Every self-test of `codec` recorded with that outcome and speed, then
  // the encoder marked as provided by FFmpeg (unless `absent`).
  void tested(const std::string& codec, bool success, double speed, bool absent = false) {
    std::shared_ptr<IffmpegEncoder> encoder;
    ASSERT_TRUE(catalogue_->find_encoder(codec, encoder)) << codec;
    nlohmann::ordered_json set = nlohmann::ordered_json::array();
    for (TFFmpegCodecTestItem item : encoder_test_table()) {
      if (item.codec_name != codec) continue;
      item.started = true;
      item.success = success;
      item.speed = static_cast<float>(speed);
      item.test_timestamp = 1700000000;
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      item.SaveToJson(object);
      set.push_back(object);
    }
    nlohmann::ordered_json cache = nlohmann::ordered_json::object();
    cache[codec]["test_set"] = set;
    encoder->reset();
    encoder->load(cache);
    if (!absent) encoder->mark_available();
  }

  zuv::testing::TempDir home_;
  std::string saved_home_, saved_home_env_;
  std::shared_ptr<IEncoderDictionary> catalogue_, saved_catalogue_;
  std::shared_ptr<zuv::IAppSettingsInternal> store_;
};

}  // namespace pellora::testing
