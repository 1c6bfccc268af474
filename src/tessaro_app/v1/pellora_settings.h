// The program's settings: the record whose 28 fields are the settings (each
// field name is the setting's key in the store and in the settings file),
// their defaults, the enumerations they use, and the routines that declare,
// read and clear them.
//
// The settings are declared on the store's build thread (init_settings) and
// read into a record by any thread (read_settings, which waits for the end of
// the build); the store is the process-wide one unless a test gives its own.
//
// A text setting outside the record (addresses and the like) is one line of
// kTextSettings in pellora_settings.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/appsettings_core.h"
#include "core/zuv/install/update_interfaces.h"
#include "tessaro_app/v1/tessaro_interfaces.h"  // econvert_profiles

namespace pellora {

// Where converted files are written.
enum class econvert_output : uint8_t { target_folder, input_folder };
ZUV_DESCRIBE_ENUM(econvert_output, "pellora.settings", target_folder, input_folder)

// What happens when the output file exists.
enum class eoverwrite_mode : uint8_t { always, rename, ask };
ZUV_DESCRIBE_ENUM(eoverwrite_mode, "pellora.settings", always, rename, ask)

// What a task does when its preferred encoder is busy.
enum class ebusy_policy : uint8_t { wait, try_next };
ZUV_DESCRIBE_ENUM(ebusy_policy, "pellora.settings", wait, try_next)

// Plain, untranslated captions of the values; empty outside the enumeration.
struct econvert_output_helper {
  static std::string ToString(econvert_output value);
};
struct eoverwrite_mode_helper {
  static std::string ToString(eoverwrite_mode value);
};
struct econvert_profiles_helper {
  static std::string ToString(econvert_profiles value);
};
struct ebusy_policy_helper {
  static std::string ToString(ebusy_policy value);
};

// The program's settings. A new record holds the defaults, except the eight
// encoder lists, which the declaration fills (see default_settings).
struct TPelloraSettings {
  std::string lang_langid = "user";  // translation of the user interface
  std::string lang_translator_id;    // the user's translator id
  float gui_scale = 1.0f;
  std::string gui_theme = "light";  // "dark" or "light"
  zuv::TAutoUpdateRules update_rule = zuv::TAutoUpdateRules::UpdateRule_Daily;
  bool search_beta = false;
  econvert_output output_mode = econvert_output::target_folder;
  eoverwrite_mode output_overwrite = eoverwrite_mode::ask;
  bool output_keep_original_date = false;
  std::string working_folder = "~/.ZUV/pellora/1/work";
  std::string bin_folder = "~/.ZUV/pellora/1/engine";  // ffmpeg and ffprobe
  std::string target_folder = "~/Videos";              // the declaration puts the user's videos folder here
  int32_t convert_max = 8;                              // simultaneous conversions
  int32_t probe_max = 4;                                // simultaneous source analyses
  double convert_pressure_max = 90.0;                   // CPU and memory load (%) under which a conversion starts
  econvert_profiles convert_profile = econvert_profiles::mp4_safe;
  bool convert_sane_values = true;
  bool allow_gpl = false;  // GPL encoders, from the engine folder's "gpl" sub-folder
  ebusy_policy convert_busy_policy = ebusy_policy::wait;
  // Ordered encoder preferences: the first enabled entry is preferred;
  // `number` is the most instances at once (0: no limit).
  std::vector<zuv::TSettingIdNumber> encoders_h264;
  std::vector<zuv::TSettingIdNumber> encoders_hevc;
  std::vector<zuv::TSettingIdNumber> encoders_vp9;
  std::vector<zuv::TSettingIdNumber> encoders_av1;
  std::vector<zuv::TSettingIdNumber> encoders_ac3;
  std::vector<zuv::TSettingIdNumber> encoders_aac;
  std::vector<zuv::TSettingIdNumber> encoders_opus;
  std::vector<zuv::TSettingIdNumber> encoders_mp3;
  int32_t OpenAVFile_filterIndex = 9;  // file-type filter of the open-file dialog
};
ZUV_DESCRIBE_RECORD(TPelloraSettings, "pellora.settings", lang_langid, lang_translator_id, gui_scale, gui_theme,
                    update_rule, search_beta, output_mode, output_overwrite, output_keep_original_date,
                    working_folder, bin_folder, target_folder, convert_max, probe_max, convert_pressure_max,
                    convert_profile, convert_sane_values, allow_gpl, convert_busy_policy, encoders_h264,
                    encoders_hevc, encoders_vp9, encoders_av1, encoders_ac3, encoders_aac, encoders_opus,
                    encoders_mp3, OpenAVFile_filterIndex)

// The defaults of the settings. Its encoder lists and videos folder are
// filled by the declaration (init_settings_build), before the settings are
// declared from it.
extern TPelloraSettings default_settings;

// The default encoder preferences, cut in this order into the lists of
// H.264 (4), HEVC (3), VP9 (1), AV1 (3), AC-3 (2), AAC (2), Opus (1) and MP3 (1).
extern const std::array<zuv::TSettingIdNumber, 17> default_encoders;

// The settings file.
inline constexpr const char* kSettingsFilePath = "~/.ZUV/pellora/1/settings.json";

// Starts the declaration and load of the settings on the store's build
// thread and its lazy save; always true.
bool init_settings(const std::shared_ptr<zuv::IAppSettings>& settings = zuv::app_settings());
// The declaration step that init_settings hands to the store: the record's
// settings with their defaults, then their presentation.
void init_settings_build(const std::shared_ptr<zuv::IAppSettings>& settings, int32_t& revision);
// The presentation of the declared settings in the settings list: groups,
// levels, validation, flags, limits, choice lists and rows. Raises "Missing
// choice in <key> setting" for an enumeration setting without its list.
void present_settings(const std::shared_ptr<zuv::IAppSettings>& settings);
// Copies the settings into `settings` once the build has ended; a field
// without a setting keeps what it held. False when none was filled (after a
// failed build, at once).
bool read_settings(TPelloraSettings& settings,
                   const std::shared_ptr<zuv::IAppSettings>& store = zuv::app_settings());
// The folder of ffmpeg and ffprobe, "~" not expanded: bin_folder, or its
// "gpl" sub-folder when it is the default and allow_gpl is set.
std::string engine_folder(bool& is_default, const std::shared_ptr<zuv::IAppSettings>& settings = zuv::app_settings());
// What a check of a setting's value found while it is edited: the accept
// state of its row and the row's description (translated; empty leaves the
// description as it is).
struct TSettingVerdict {
  zuv::EAppSettingAcceptState accept = zuv::EAppSettingAcceptState::acceptstate_ok;
  std::string description;
};
// "bin_folder": accepted when the engine check's finders find a usable ffmpeg
// and ffprobe in the folder (text with "~" and %NAME% references; the default
// folder, `is_default`, also through PATH); an error names the missing one.
TSettingVerdict validate_engine_folder(const std::string& folder_text, bool is_default);
// Why the working folder `folder` (a path, references resolved) must not be
// used, translated; empty when it may. The task records it holds are read
// back as the program's own, so nobody else may write there: the folder must
// belong to the user (or root) with no write permission for group or others,
// and every folder above it, as written and as the links lead, must belong
// to the user or root and, when others may write to it, be sticky (else they
// could put another folder in its place). A folder that does not exist yet
// is not judged.
std::string working_folder_refusal(const std::string& folder);
// "working_folder": an error naming why others could plant files there
// (working_folder_refusal); otherwise ok with no description.
TSettingVerdict validate_working_folder(const std::string& folder_text);
// An encoder preference list ("encoders_h264"...): accepted when the
// catalogue finds a working encoder among its enabled entries; a warning
// without ffmpeg, without an enabled entry, or without a working one.
TSettingVerdict validate_encoder_selection(const std::shared_ptr<zuv::IAppSettingValueReadOnly>& value);

// Empties the store at exit, after a last save.
void clear_settings(const std::shared_ptr<zuv::IAppSettings>& settings = zuv::app_settings());

}  // namespace pellora
