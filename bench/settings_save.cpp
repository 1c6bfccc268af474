// One save of the settings file against QSettings writing the same keys.
//
// Both sides hold 28 settings shaped like the program's own (texts, floats,
// integers, enumerations, Booleans and eight encoder preference lists), every
// one of them away from its default, in a file of a temporary folder. Each
// iteration sets all 28 values, one of them changed, and writes the file:
// ours commits and saves (temporary file, fsync, rename, mode 0600), QSettings
// (IniFormat) sets and syncs. The executable's version object of our file
// header is made before the timing starts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process/os_utils_version.h"
#include "core/settings/appsettings_core.h"

namespace bench_settings {

// Fills two settings stores with the same table of keys and values and times how long each takes
// to set them and write its file. entries() supplies the table; our side declares each key with
// its default, waits for the store to be ready, then commits and saves in the loop. The QSettings
// side turns the values into QVariants through qt_value() before its loop, then sets and syncs.
// Each benchmark writes into its own TTempFolder, and the enumerations exist to give the table
// values of enumeration type.
enum class EUpdateRule : uint8_t { rule_each_start, rule_daily, rule_weekly, rule_never };
ZUV_DESCRIBE_ENUM(EUpdateRule, "bench.settings", rule_each_start, rule_daily, rule_weekly, rule_never)
enum class EOutputMode : uint8_t { target_folder, source_folder };
ZUV_DESCRIBE_ENUM(EOutputMode, "bench.settings", target_folder, source_folder)
enum class EOverwrite : uint8_t { always, rename, ask };
ZUV_DESCRIBE_ENUM(EOverwrite, "bench.settings", always, rename, ask)
enum class EProfile : uint8_t { mp4_safe, mkv_hevc, mkv_av1 };
ZUV_DESCRIBE_ENUM(EProfile, "bench.settings", mp4_safe, mkv_hevc, mkv_av1)
enum class EBusy : uint8_t { wait, try_next };
ZUV_DESCRIBE_ENUM(EBusy, "bench.settings", wait, try_next)

}  // namespace bench_settings

namespace {

using namespace bench_settings;
using zuv::TSettingIdNumber;
using zuv::TValue;
using Ids = std::vector<TSettingIdNumber>;

// One row of the table both benchmarks share. Only our store reads def, as QSettings has no
// declared defaults here.
struct TEntry {
  std::string key;
  TValue def;    // the declared default
  TValue value;  // the saved value, not the default
};

// Yields 28 rows: 19 written out, 8 encoder lists and the filter index at the end.
std::vector<TEntry> entries() {
  // Wraps the braces in an Ids vector, so that the TValue holds exactly the type qt_value() asks
  // for.
  const auto list = [](std::initializer_list<TSettingIdNumber> ids) { return TValue::From(Ids(ids)); };
  const std::string encoders[] = {"h264", "hevc", "vp9", "av1", "ac3", "aac", "opus", "mp3"};
  std::vector<TEntry> e = {
      {"lang_langid", TValue::From("user"), TValue::From("fr_FR")},
      {"lang_translator_id", TValue::From(""), TValue::From("translator-42")},
      {"gui_scale", TValue::From(1.0f), TValue::From(1.25f)},
      {"gui_theme", TValue::From("light"), TValue::From("dark")},
      {"update_rule", TValue::From(EUpdateRule::rule_daily), TValue::From(EUpdateRule::rule_weekly)},
      {"search_beta", TValue::From(false), TValue::From(true)},
      {"output_mode", TValue::From(EOutputMode::target_folder), TValue::From(EOutputMode::source_folder)},
      {"output_overwrite", TValue::From(EOverwrite::ask), TValue::From(EOverwrite::rename)},
      {"output_keep_original_date", TValue::From(false), TValue::From(true)},
      {"working_folder", TValue::From("~/.ZUV/pellora/1/work"), TValue::From("/srv/video/work")},
      {"bin_folder", TValue::From("~/.ZUV/pellora/1/engine"), TValue::From("/opt/ffmpeg/bin")},
      {"target_folder", TValue::From("~/Movies"), TValue::From("/srv/video/converted")},
      {"convert_max", TValue::From(int32_t(8)), TValue::From(int32_t(12))},
      {"probe_max", TValue::From(int32_t(4)), TValue::From(int32_t(6))},
      {"convert_pressure_max", TValue::From(90.0), TValue::From(75.5)},
      {"convert_profile", TValue::From(EProfile::mp4_safe), TValue::From(EProfile::mkv_hevc)},
      {"convert_sane_values", TValue::From(true), TValue::From(false)},
      {"allow_gpl", TValue::From(false), TValue::From(true)},
      {"convert_busy_policy", TValue::From(EBusy::wait), TValue::From(EBusy::try_next)},
  };
  // For h264 the default is libh264 0, h264_hw 8; the saved list is h264_hw 4, libh264 2 and a
  // disabled h264_alt 0, so it differs in order, numbers and length.
  for (const std::string& codec : encoders)
    e.push_back({"encoders_" + codec, list({{"lib" + codec, 0, true}, {codec + "_hw", 8, true}}),
                 list({{codec + "_hw", 4, true}, {"lib" + codec, 2, true}, {codec + "_alt", 0, false}})});
  e.push_back({"OpenAVFile_filterIndex", TValue::From(int32_t(9)), TValue::From(int32_t(3))});
  return e;
}

// The QSettings form of a value.
QVariant qt_value(const TValue& value) {
  if (value.IsType<std::string>()) return QString::fromStdString(value.AsType<std::string>());
  if (value.IsType<float>()) return value.AsType<float>();
  if (value.IsType<double>()) return value.AsType<double>();
  // Booleans must be caught before the ordinal conversion at the end, or they would be handed to
  // QSettings as integers.
  if (value.IsType<bool>()) return value.AsType<bool>();
  if (value.IsType<Ids>()) {
    QStringList list;
    // Each list item becomes one text of id, number and flag: h264_hw with 4, enabled, gives
    // "h264_hw,4,1".
    for (const TSettingIdNumber& e : value.AsType<Ids>())
      list << QString::fromStdString(e.id + "," + std::to_string(e.number) + "," + (e.enabled ? "1" : "0"));
    return list;
  }
  int64_t ordinal = 0;
  value.TryAsOrdinal(ordinal);  // integers and enumerations
  return static_cast<qlonglong>(ordinal);
}

// Owns a fresh folder for the life of one benchmark and deletes it with its contents. If the
// folder cannot be made, the path is empty and the destructor removes nothing.
class TTempFolder {
public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellora-bench-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the string's writable buffer.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TTempFolder() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

void BM_SettingsSave_zuv(benchmark::State& state) {
  // Declared first and so destroyed last, after the store that writes into it.
  TTempFolder folder;
  const auto all = entries();
  const auto version = zuv::get_exe_version(zuv::kProgramProductId);
  version->version();
  version->hash_text();
  zuv::TAppSettingsOptions options;
  // The lambda holds the object prepared above, so each request gets that one and none is built
  // during the timing.
  options.exe_version = [version] { return version; };
  auto store = zuv::new_app_settings(options);
  store->build_settings(folder.path() + "/settings.json",
                        [&all](const std::shared_ptr<zuv::IAppSettings>& settings, int32_t&) {
                          for (const TEntry& e : all)
                            settings->setting_create(e.key, e.def.TypeInfo())
                                ->get_setting_preset()
                                ->preset_default(e.def, "");
                        });
  // Commits may start only once the settings declared in the callback are ready; any other state
  // skips the benchmark.
  if (store->wait_settings_built(10000) != zuv::EAppSettingsState::ss_ready) {
    state.SkipWithError("the settings were not built");
    return;
  }
  int32_t changing = 3;
  for (auto _ : state) {
    for (const TEntry& e : all) store->commit_value(e.key, e.value);
    // Must follow the loop, which sets this same key to 3. The value alternates 2, 3, 2, so each
    // save differs from the one before; set earlier, it would be overwritten by 3 every time.
    store->commit_value("OpenAVFile_filterIndex", TValue::From(changing ^= 1));
    if (!store->save_settings(false).ok()) {
      state.SkipWithError("the save failed");
      break;
    }
  }
  store->clear();
}

void BM_SettingsSave_QSettings(benchmark::State& state) {
  // Outlives the QSettings object below, whose destructor may still write pending changes to the
  // file.
  TTempFolder folder;
  const auto all = entries();
  std::vector<std::pair<QString, QVariant>> values;
  // Converted once, outside the timing, so that the loop measures QSettings and not the building
  // of QVariants.
  for (const TEntry& e : all) values.emplace_back(QString::fromStdString(e.key), qt_value(e.value));
  QSettings settings(QString::fromStdString(folder.path() + "/settings.ini"), QSettings::IniFormat);
  int32_t changing = 3;
  for (auto _ : state) {
    for (const auto& [key, value] : values) settings.setValue(key, value);
    settings.setValue("OpenAVFile_filterIndex", changing ^= 1);
    // setValue changes the values in memory; sync writes them out. It returns nothing, so the
    // outcome is read from status().
    settings.sync();
    if (settings.status() != QSettings::NoError) {
      state.SkipWithError("the sync failed");
      break;
    }
  }
}

// Without UseRealTime the iteration count follows CPU time; waiting for the disk shows in the
// wall-clock column.
BENCHMARK(BM_SettingsSave_zuv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsSave_QSettings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
