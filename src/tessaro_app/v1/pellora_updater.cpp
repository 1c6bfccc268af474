/*
 * Ties the state of the installed engine to the update search of TOnlineBundle. init() reads the
 * settings, sets the engine's fields and builds Fkey from the executables it finds.
 * must_check_update() compares Fkey with the key kept in the update record, and
 * store_check_response() writes it there, so init() has to run before both. The three methods
 * share this state under FSync.
 */
#include "tessaro_app/v1/pellora_updater.h"

#include "core/process/os_runapp_finder.h"
#include "core/settings/appsettings_core.h"
#include "core/zuv/translation_action.h"
#include "core/zuv/zuv_online_settings.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"

namespace pellora {

using namespace zuv;

namespace {
constexpr const char* kEngineSection = "Engine";
constexpr const char* kEngineKey = "ffpack_key";
}  // namespace

TPelloraOnlineBundle::TPelloraOnlineBundle(std::shared_ptr<IExeVersion> exe, std::shared_ptr<IAppSettings> settings)
    : TOnlineBundle(std::move(exe), std::move(settings)) {}

bool TPelloraOnlineBundle::init() {
  std::lock_guard g(FSync);
  const bool created = TOnlineBundle::init();
  if (!created) return created;
  FSearch_FFmpeg = true;
  const std::shared_ptr<IAppSettings> store = online_settings_store(FSettings);
  std::shared_ptr<IAppSetting> bin;
  // With no `bin_folder` setting, or one without a current value, FSearch_FFmpeg stays true and
  // the engine fields are set.
  if (store && store->setting_find("bin_folder", bin) && bin) {
    if (const auto value = bin->get_current_value()) FSearch_FFmpeg = value->is_default();
  }
  if (!FSearch_FFmpeg) return created;

  FGPL = store && store->setting_boolean_value("allow_gpl", false);
  set_field("allow_gpl", FGPL ? "1" : "0");
  set_field("ffpack_id", FGPL ? "4121" : "4131");
  std::vector<std::shared_ptr<IBinary>> binaries;
  if (engine_binaries(binaries)) {
    Fupdate_mandatory = false;
    std::string key;
    for (const std::shared_ptr<IBinary>& binary : binaries) {
      const std::string name = binary->name(), version = binary->version(), digest = binary->SHA1hash();
      // A binary named ffmpeg with version 7.1 and digest ab12 adds "ffmpeg_7.1_ab12;". The order
      // of the list counts: the same files in another order give another key.
      key += name + "_" + version + "_" + digest + ";";
      set_field(name + "_v", version);
      set_field(name + "_h", digest);
    }
    Fkey = key;
  } else {
    Fkey = "-";
    Fupdate_mandatory = true;
  }
  return created;
}

bool TPelloraOnlineBundle::must_check_update(TAutoUpdateRules rule, const TIniRecord& record) {
  std::lock_guard g(FSync);
  bool due = Fupdate_mandatory || TOnlineBundle::must_check_update(rule, record);
  if (FSearch_FFmpeg && !due) {
    const std::string stored = record.read_string(kEngineSection, kEngineKey, "-");
    // A record without a key reads as "-", the text init() also uses for an engine not found, so
    // both make a search due under whatever rule. A key that merely differs counts under
    // UpdateRule_OnceAVersion alone.
    due = stored == "-" || (rule == TAutoUpdateRules::UpdateRule_OnceAVersion && stored != Fkey);
  }
  return due;
}

void TPelloraOnlineBundle::store_check_response(TIniRecord& record) {
  std::lock_guard g(FSync);
  TOnlineBundle::store_check_response(record);
  record.write_string(kEngineSection, kEngineKey, Fkey);
}

void new_online_bundle(std::shared_ptr<IOnlineBundle>& bundle, const std::shared_ptr<IExeVersion>& exe) {
  bundle = std::make_shared<TPelloraOnlineBundle>(exe);
  register_update_actions();
}

std::shared_ptr<IOnlineBundle> online_bundle(const std::shared_ptr<IExeVersion>& exe) {
  std::shared_ptr<IOnlineBundle> bundle;
  global_online_bundle(bundle, [&exe](std::shared_ptr<IOnlineBundle>& made) { new_online_bundle(made, exe); });
  return bundle;
}

}  // namespace pellora
