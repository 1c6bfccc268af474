// Feeds arbitrary bytes to the settings store as its settings file, with
// settings of every stored kind declared, as the program starts: the build
// reads the file, every value is read, and a forced save writes it again.
// Anything that escapes or crashes is a finding, and so is a store that does
// not become ready. Files past half a megabyte are let go (kLargestFile).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/atomic_file.h"
#include "core/settings/appsettings_core.h"
#include "fuzz_support.h"

namespace {

using namespace zuv;

const std::string& scratch() {
  static const std::string folder = fuzz_support::new_scratch_folder("settings");
  return folder;
}

// The store reads a file in time linear in it, but at about 2.5 s a
// megabyte in this instrumented build (the JSON parse, the values, the
// save): a valid file of megabytes is only a campaign's timeout, never a
// finding. Inputs past this bound are let go; the hostile one nested 100,000
// deep (200 KB) lies within it.
constexpr size_t kLargestFile = 512 * 1024;

void declare(IAppSettings& store, const std::string& name, const TValue& def) {
  store.setting_create(name, def.TypeInfo())->get_setting_preset()->preset_default(def, "");
}

void declare_all(IAppSettings& settings) {
  declare(settings, "count", TValue::From(int32_t(8)));
  settings.setting_create("limited", &type_info_of<int32_t>())
      ->get_setting_preset()
      ->preset_limits(TValue::From(int32_t(1)), TValue::From(int32_t(32)), {});
  declare(settings, "name", TValue::From("x"));
  declare(settings, "ratio", TValue::From(0.5));
  declare(settings, "scale", TValue::From(1.0f));
  declare(settings, "mode", TValue::From(EAppSettingExpertise::settingexpertise_basic));
  declare(settings, "flag", TValue::From(false));
  declare(settings, "big", TValue::From(int64_t(0)));
  declare(settings, "names", TValue::From(std::vector<std::string>{"a"}));
  declare(settings, "encoders", TValue::From(std::vector<TSettingIdNumber>{{"libx265", 0, true}}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kLargestFile) return 0;
  std::filesystem::remove_all(scratch());
  std::filesystem::create_directories(scratch());
  const std::string path = scratch() + "/settings.json";
  TAtomicFileWriter::save(path, std::string(reinterpret_cast<const char*>(data), size));

  auto store = new_app_settings({});
  store->build_settings(path, [](const std::shared_ptr<IAppSettings>& settings, int32_t& revision) {
    revision = 7;
    declare_all(*settings);
  });
  if (store->wait_settings_built(10000) != EAppSettingsState::ss_ready) std::abort();
  for (const auto& setting : store->get_settings()) {
    try {
      (void)store->setting_string_value(setting->get_setting_name(), "");
      (void)store->setting_stringarray_value(setting->get_setting_name());
    } catch (const EZuvException&) {
      // A value read as a kind it is not.
    }
  }
  (void)store->save_settings(true);
  store->clear();
  return 0;
}
