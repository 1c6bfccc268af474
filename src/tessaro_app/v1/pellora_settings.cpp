/*
 * Declares the program's settings, dresses them for the settings window and judges folder and
 * encoder values. init_settings hands the store a callback, init_settings_build, which creates the
 * record, the text settings and the online settings and then runs present_settings; the order
 * matters, because presentation finds settings by key and passes over those it does not find.
 * Presentation is driven by constant tables that are joined by key or by position. The defaults
 * sit in one shared record, filled and copied under a mutex. The validators at the end answer with
 * a state and a text for the row.
 */
#include "tessaro_app/v1/pellora_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/text/core_interfaces.h"
#include "core/localisation/localisation_parser.h"
#include "core/files/folder_trust.h"
#include "core/files/path_utils.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_html.h"
#include "core/platform/xdg_dirs.h"
#include "core/zuv/zuv_online_settings.h"
#include "tessaro_app/v1/ffmpeg_executable.h"

namespace pellora {

using namespace zuv;

// Shared by the whole process: fill_defaults writes it while init_settings_build holds
// defaults_mutex. engine_folder reads its bin_folder when the store has no such setting.
TPelloraSettings default_settings;

// The encoders of one codec must stand together, and the codecs must follow the order of the lists
// in fill_defaults, which finds them by position alone. A new encoder needs both the array size
// here and the matching count there raised.
const std::array<TSettingIdNumber, 17> default_encoders = {{
    {"h264_videotoolbox", 8, true},
    {"libx264", 0, true},
    {"libx264rgb", 0, false},
    {"libopenh264", 0, true},
    {"hevc_videotoolbox", 8, true},
    {"libx265", 0, true},
    {"libkvazaar", 0, true},
    {"libvpx-vp9", 0, true},
    {"libsvtav1", 0, true},
    {"libaom-av1", 0, true},
    {"librav1e", 2, true},
    {"ac3", 0, true},
    {"ac3_fixed", 0, true},
    {"aac", 0, true},
    {"libfdk_aac", 0, false},
    {"libopus", 0, true},
    {"libmp3lame", 0, true},
}};

namespace {

using Level = EAppSettingExpertise;
using Valid = EAppSettingDataValidation;
using Flag = EAppSettingValueFlag;
using Flags = EAppSettingValueFlags;

// The text of `index` in a table of texts; empty outside it.
template <size_t N>
std::string caption_of(const char* const (&texts)[N], size_t index) {
  // An enumerator beyond the table, or a negative one, which the cast to size_t makes very large,
  // gives an empty text and no read past the end.
  return index < N ? texts[index] : "";
}

// The value of the enumerator is the index, so the entries must keep the order of econvert_output,
// as the tables below keep that of their own enumerations. A busy policy of value 1, for example,
// gives "try next".
constexpr const char* kOutputCaptions[] = {"target folder", "input folder"};
constexpr const char* kOverwriteCaptions[] = {"always overwrite", "rename", "ask"};
constexpr const char* kProfileCaptions[] = {"mp4 safe", "webm", "hevc", "av1", "mp3 audio"};
constexpr const char* kBusyCaptions[] = {"wait", "try next"};

// Help texts of the choices of the enumeration settings, ended by a null
// entry.
constexpr const char* output_mode_texts[] = {"Save the converted file to a defined target folder",
                                             "Save the converted file to the source folder", nullptr};
constexpr const char* overwrite_mode_texts[] = {"Always overwrite without asking",
                                                "Automatically rename the file as filename(index)", "Ask what to do",
                                                nullptr};
constexpr const char* busy_policy_texts[] = {"Wait until the prefered encoder is available again",
                                             "Try to use the next encoder available or if none, wait", nullptr};

// The declaration writes the defaults; stores of their own (tests) may
// declare at the same time.
std::mutex defaults_mutex;

// Text settings of the program beside the record: no group, no row, read by
// key. Their keys and defaults.
struct TTextSetting {
  const char* key;
  const char* default_value;
};

// Named once because three places must agree on it: the table below that creates the setting,
// present_settings, which reads it for the first link text, and TTranslatorIdAdapter, which reads
// it again later.
constexpr const char* kTranslatorPageSetting = "translator_page_url";

constexpr TTextSetting kTextSettings[] = {
    // The translator page behind the "Translator ID" link; none is known, and
    // while it is empty the link leads nowhere.
    {kTranslatorPageSetting, ""},
    // The maker's page about the open-source software the program uses (the
    // about window); none is known, and while it is empty its button is
    // hidden.
    {"opensource_page_url", ""},
    // The key of the signatures of sensitive translated texts; the
    // translation service signs with the same one. Never logged.
    {kTranslationSensitiveKeySetting, "{DFCCD660-B3D4-4138-B962-8A6411D023AB}"},
    // The main window's help and community pages; an empty address hides
    // its menu entry.
    {"guide_page_url", ""},
    {"forum_page_url", ""},
    {"discord_page_url", ""},
    {"facebook_page_url", ""},
    {"reddit_page_url", ""},
    {"twitter_page_url", ""},
    {"youtube_page_url", ""},
    {"instagram_page_url", ""},
    // The folder the open dialog of the main window ("+") last took files
    // from; empty until then.
    {"OpenAVFile_folder", ""},
};

// The user's videos folder, under "~" when it lies in the home folder.
std::string videos_folder() {
  const std::string home = TPath::GetSpecialFolderName(Tknown_folder::KF_USER_ROOT);
  // Without a home folder there is no place to look under, so videos stays empty and the fixed
  // "~/Videos" is the answer.
  const std::string videos = home.empty() ? std::string() : platform::xdg_user_dir("VIDEOS", home, "Videos");
  if (videos.empty()) return "~/Videos";
  if (videos == home) return "~";
  // The slash after the home folder keeps its neighbours out: with the home "/home/u",
  // "/home/u/Videos" becomes "~/Videos", while "/home/u2/Videos" is given whole.
  if (home != "/" && videos.starts_with(home + "/")) return "~" + videos.substr(home.size());
  return videos;
}

// Cuts default_encoders into consecutive runs: h264 takes entries 0 to 3, hevc 4 to 6, vp9 7, av1
// 8 to 10, ac3 11 and 12, aac 13 and 14, opus 15 and mp3 16. The caller must hold defaults_mutex,
// as the lists belong to the shared record.
void fill_defaults() {
  std::vector<TSettingIdNumber>* lists[] = {
      &default_settings.encoders_h264, &default_settings.encoders_hevc, &default_settings.encoders_vp9,
      &default_settings.encoders_av1,  &default_settings.encoders_ac3,  &default_settings.encoders_aac,
      &default_settings.encoders_opus, &default_settings.encoders_mp3,
  };
  // One count for each list above, in the same order. Their sum must be 17, the size of
  // default_encoders: a larger sum would read past its end, and a smaller one would leave the last
  // encoders out.
  constexpr size_t counts[] = {4, 3, 1, 3, 2, 2, 1, 1};
  size_t next = 0;
  for (size_t n = 0; n < std::size(lists); ++n) {
    *lists[n] = std::vector<TSettingIdNumber>(default_encoders.begin() + next,
                                              default_encoders.begin() + next + counts[n]);
    next += counts[n];
  }
  default_settings.target_folder = videos_folder();
}

// Works in one pass over the input, so the ampersand of an entity it has just written is not
// escaped again. The single quote passes unchanged, so an attribute that takes the result must be
// in double quotes.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// --- Presentation tables

struct TGroupRow {
  const char* name;  // also the group's title
  const char* hint;  // also the group's help
  const char* icon;
};

// The rows of setting_rows name their group by its position here, 0 to 3. A group put in between
// needs the numbers in the rows after it raised.
constexpr TGroupRow kGroups[] = {
    {"Appearance", "All settings about user language and interface look", "IconGroupAppearance"},
    {"Automatic update", "All settings about the automatic update system", "IconGroupUpdate"},
    {"Conversion", "All settings about the conversion engine", "IconGroupConversion"},
    {"Encoder preferences", "Choice of preferred encoders", "IconGroupEncoder"},
};

// How a setting is dressed besides its level, validation, flags and row.
enum class EDress : uint8_t {
  plain,
  theme,        // a new list "theme_profile"
  enumeration,  // rows for the choices of its enumeration
  profile,      // the same, each choice helped by its row's hint, before the setting's row
  encoders,     // a new list from the encoder catalogue
};

struct TStyleText {
  std::string name;
  std::string text;  // untranslated
};

// One setting as the settings window shows it: present_settings finds the setting by key and
// passes the other members to the setting or to its adapter. setting_rows fills the members by
// position, so a new member in the middle shifts the values behind it in each row.
struct TSettingRow {
  const char* key;
  size_t group;
  Level level;
  Valid validation;
  Flags flags;
  EDress dress;
  const char* title;
  const char* hint;  // nullptr: the setting's help
  const char* edit_style;
  const char* icon;
  std::vector<TStyleText> extra_texts;
};

// Rows of the choices of an enumeration setting, by ordinal.
struct TChoiceRow {
  const char* title;
  const char* hint;
};

// The range of one setting and its help, with the text for the lower end first and the one for the
// upper end second. The help may be empty, as for the filter index, which has no row to show it.
struct TLimits {
  const char* key;
  TValue min;
  TValue max;
  std::vector<std::string> help;  // untranslated
};

// The flag video tells encoder_choices which of the two codec members to ask the catalogue with;
// the other one holds none.
struct TEncoderList {
  const char* key;
  bool video;
  evideo_codec video_codec;
  eaudio_codec audio_codec;
  const char* list_name;
};

constexpr Level b = Level::settingexpertise_basic;
constexpr Level i = Level::settingexpertise_intermediate;
constexpr Level a = Level::settingexpertise_advanced;
constexpr Level e = Level::settingexpertise_expert;
constexpr Valid none = Valid::datavalid_none;

// setting_rows stores the first link text under this name, and TTranslatorIdAdapter recognises and
// renews it by the same name, so both must use this constant.
constexpr const char* kTranslatorLinkStyle = "description.Text";

// The address is escaped because it lands inside a double-quoted attribute, where a quote of its
// own would end the attribute early.
std::string translator_link_text(const std::string& translator_page_url) {
  return "Set your <a href=\"" + html_escaped(translator_page_url) +
         "\">Translator ID</a> to load your own software translation.";
}

// The row of the translator id: its description links to the translator
// page as the settings give it when the text is read (the rows are made
// before the settings file is read).
class TTranslatorIdAdapter final : public IAppSettingGuiAdapter {
public:
  // Takes over an adapter that is already dressed and forwards to it. The store is held weakly, so
  // a row does not keep it alive.
  TTranslatorIdAdapter(std::shared_ptr<IAppSettingGuiAdapter> inner, std::weak_ptr<IAppSettings> settings)
      : inner_(std::move(inner)), settings_(std::move(settings)) {}

  std::string Gettitle() override { return inner_->Gettitle(); }
  void Settitle(const std::string& value) override { inner_->Settitle(value); }
  std::string Getshort() override { return inner_->Getshort(); }
  void Setshort(const std::string& value) override { inner_->Setshort(value); }
  std::string Gethint() override { return inner_->Gethint(); }
  void Sethint(const std::string& value) override { inner_->Sethint(value); }
  std::string Getsearch_tags() override { return inner_->Getsearch_tags(); }
  void Setsearch_tags(const std::string& value) override { inner_->Setsearch_tags(value); }
  std::string Getedit_style_lookup() override { return inner_->Getedit_style_lookup(); }
  void Setedit_style_lookup(const std::string& value) override { inner_->Setedit_style_lookup(value); }
  std::string Getselect_style_lookup() override { return inner_->Getselect_style_lookup(); }
  void Setselect_style_lookup(const std::string& value) override { inner_->Setselect_style_lookup(value); }
  bool Getvisible() override { return inner_->Getvisible(); }
  void Setvisible(bool value) override { inner_->Setvisible(value); }
  bool Getenabled() override { return inner_->Getenabled(); }
  void Setenabled(bool value) override { inner_->Setenabled(value); }
  EAppSettingAcceptState Getaccept() override { return inner_->Getaccept(); }
  void Setaccept(EAppSettingAcceptState value) override { inner_->Setaccept(value); }
  TValue Getedit_style_data(const std::string& style_name) override { return inner_->Getedit_style_data(style_name); }
  void Setedit_style_data(const std::string& style_name, const TValue& value) override {
    inner_->Setedit_style_data(style_name, value);
  }
  // The link is renewed just before it is read, so a page address that came after the rows were
  // made shows at the next read. Other styles go straight to the inner adapter.
  std::string Getlocalised_style_data(const std::string& style_name) override {
    if (style_name == kTranslatorLinkStyle) refresh_link();
    return inner_->Getlocalised_style_data(style_name);
  }
  void Setlocalised_style_data(const std::string& style_name, const std::string& value) override {
    inner_->Setlocalised_style_data(style_name, value);
  }
  int32_t Getimage_index() override { return inner_->Getimage_index(); }
  void Setimage_index(int32_t value) override { inner_->Setimage_index(value); }
  bool set_gui_objects(std::shared_ptr<IAppSettingRowView> aEdit,
                       std::shared_ptr<IAppSettingRowView> aSelect) override {
    // The inner adapter knows nothing of this wrapper: if it reads its own texts for the views,
    // the override above is not called. The link must therefore be up to date before the views are
    // handed over.
    refresh_link();
    return inner_->set_gui_objects(std::move(aEdit), std::move(aSelect));
  }
  std::shared_ptr<IAppSettingRowView> Getedit_object() override { return inner_->Getedit_object(); }
  std::shared_ptr<IAppSettingRowView> Getselect_object() override { return inner_->Getselect_object(); }
  bool search_match(const std::string& search_term) override { return inner_->search_match(search_term); }
  void set_description(const std::string& txt) override { inner_->set_description(txt); }
  void set_visibility(bool in_select, bool in_edit) override { inner_->set_visibility(in_select, in_edit); }
  void refresh_gui(bool all) override { inner_->refresh_gui(all); }
  void close_dropdown() override { inner_->close_dropdown(); }

private:
  // Writes the text into the inner adapter, where both callers then find it. With the store gone
  // the last text stays, and with an empty page setting the link has an empty address.
  void refresh_link() {
    if (const auto settings = settings_.lock())
      inner_->Setlocalised_style_data(kTranslatorLinkStyle,
                                      translator_link_text(settings->setting_string_value(kTranslatorPageSetting, "")));
  }

  std::shared_ptr<IAppSettingGuiAdapter> inner_;
  std::weak_ptr<IAppSettings> settings_;
};

// Settings are added to their groups in the order of this table. Rows of one group must stand
// together, since present_settings creates a group whenever the index differs from that of the row
// before.
std::vector<TSettingRow> setting_rows(const std::string& translator_page_url) {
  const Flags dynamic_choice{Flag::svflag_choice_only, Flag::svflag_choice_dynamic};
  // The encoder rows share group 3, the expert level, the ordered choice and the dynamic choice
  // flags, and differ in key, texts and icon. A change here therefore reaches all eight of them.
  const auto encoder = [&](const char* key, const char* title, const char* hint, const char* icon) {
    return TSettingRow{key,  3,    e,    Valid::datavalid_ordered_choice, dynamic_choice, EDress::encoders, title,
                       hint, "SettingAppAvailableSelection", icon, {}};
  };
  return {
      {"lang_langid", 0, b, Valid::datavalid_language_code, dynamic_choice, EDress::plain, "Language", nullptr,
       "SettingAppLangEditStyle", "IconLang", {}},
      {"lang_translator_id", 0, i, none, {}, EDress::plain, "Custom translation", nullptr, "SettingTextEditStyle",
       "IconCustomTranslation",
       {{"edit.TextPrompt", "Enter your Translator ID"},
        {kTranslatorLinkStyle, translator_link_text(translator_page_url)}}},
      {"gui_scale", 0, b, none, {}, EDress::plain, "Visual scale", nullptr, "SettingFloatEditStyle",
       "IconVisualScale", {}},
      {"gui_theme", 0, b, none, {}, EDress::theme, "Visual theme", nullptr, "SettingComboChoiceStyle",
       "IconVisualTheme", {}},
      {"update_rule", 1, i, none, {}, EDress::enumeration, "Update rules",
       "Set how and when the software updates are searched from Internet", "SettingComboChoiceStyle",
       "IconUpdateRule", {}},
      {"search_beta", 1, a, none, {}, EDress::plain, "Allow Beta version",
       "Allow the update engine to search for Beta (unstable) version", "SettingCheckboxStyle", "IconAllowBeta",
       {{"checkbox.Text", "Enable search of Beta build"}}},
      {"output_mode", 2, i, none, {}, EDress::enumeration, "Output mode",
       "Define how and where the output file is created", "SettingComboChoiceStyle", "IconOutputMode", {}},
      {"output_overwrite", 2, i, none, {}, EDress::enumeration, "Output overwrite",
       "If the output file already exist, define what should be done", "SettingComboChoiceStyle",
       "IconOutputOverwrite", {}},
      {"output_keep_original_date", 2, a, none, {}, EDress::plain, "Keep source date/time",
       "Set to the output file the date and time of the input file", "SettingCheckboxStyle", "IconKeepDate",
       {{"checkbox.Text", "Keep the date/time of the source"}}},
      {"working_folder", 2, e, Valid::datavalid_dir_readwrite, {}, EDress::plain, "Working folder",
       "Set the directory where to store the temporary data and files.", "SettingRWDirectoryEditStyle",
       "IconWorkingFolder", {}},
      {"bin_folder", 2, e, Valid::datavalid_custom, {}, EDress::plain, "Engine folder",
       "Set the folder were engine binaries (ffmpeg and ffprobe) are located.", "SettingRWDirectoryEditStyle",
       "IconWorkingFolder", {}},
      {"target_folder", 2, i, Valid::datavalid_dir_readwrite, {}, EDress::plain, "Output folder",
       "Set the destination directory for the converted files.", "SettingRWDirectoryEditStyle", "IconOutputFolder",
       {}},
      {"convert_max", 2, a, none, {}, EDress::plain, "Maximum simultaneous conversion",
       "Set the maximum number of simultaneous conversion that can run at the same time", "SettingIntegerEditStyle",
       "IconMaxConversion", {}},
      {"probe_max", 2, a, none, {}, EDress::plain, "Maximum simultaneous Analysis",
       "Set the maximum number of simultaneous source analysis that can run at the same time",
       "SettingIntegerEditStyle", "IconMaxAnalysis", {}},
      {"convert_pressure_max", 2, i, none, {}, EDress::plain, "Maximum system pressure",
       "Set the maximum system pressure to allow starting of a conversion job", "SettingFloatEditStyle",
       "IconMaxPressure", {}},
      {"convert_profile", 2, b, none, {}, EDress::profile, "Default conversion profile",
       "Set the default output profile to be used as a target conversion", "SettingComboChoiceStyle",
       "IconDefaultConversionProfile", {}},
      {"convert_sane_values", 3, a, none, {}, EDress::plain, "Sane conversion",
       "Ensure the conversion settings are sane - such as bitrate, quality or encoding speed",
       "SettingCheckboxStyle", "IconSaneSetting", {{"checkbox.Text", "Make sure conversion settings are sane"}}},
      {"allow_gpl", 3, a, none, {}, EDress::plain, "Use of GPL licensed software",
       "Allow usage of GPL licensed encoder, to enable software encoding thru libx264 and libx265",
       "SettingCheckboxStyle", "IconGPL", {{"checkbox.Text", "Yes, I want to use GPL licensed software"}}},
      {"convert_busy_policy", 3, a, none, {}, EDress::enumeration, "Encoder busy policy",
       "What do when a encoder is busy ?", "SettingComboChoiceStyle", "IconBusyPolicy", {}},
      encoder("encoders_h264", "H264 encoder", "Preferred encoders for H264 video format (mp4,mkv)", "IconVideoh264"),
      encoder("encoders_hevc", "H.265/HEVC encoder", "Preferred encoders for H265/HEVC video format (mp4,mkv)",
              "IconVideohevc"),
      encoder("encoders_vp9", "VP9 encoder", "Preferred encoders for VP9 video format (webm,mkv)", "IconVideovp9"),
      encoder("encoders_av1", "AV1 encoder", "Preferred encoders for AV1 video format (mp4,mkv)", "IconVideoav1"),
      encoder("encoders_ac3", "AC3 encoder", "Preferred encoders for AC3 audio format", "IconAudioac3"),
      encoder("encoders_aac", "AAC encoder", "Preferred encoders for AAC audio format", "IconAudioaac"),
      encoder("encoders_opus", "OPUS encoder", "Preferred encoders for Opus audio format", "IconAudioOpus"),
      encoder("encoders_mp3", "MP3 encoder", "Preferred encoders for MP3 audio format", "IconAudiomp3"),
  };
}

// Rows of the choices of the enumeration settings, by ordinal.
const std::vector<TChoiceRow>& choice_rows(const std::string& key) {
  // The position in each of these tables is the ordinal of the choice, as choice_adapters reads
  // rows[ordinal]: "weekly", at position 2, serves ordinal 2. An entry put in between would give
  // the choices after it the wrong texts.
  static const std::vector<TChoiceRow> update_rule = {
      {"each start", "Search for update each time the software start, prompt for installation (best)"},
      {"daily", "Search for update once a day, prompt for installation"},
      {"weekly", "Search for update once a week, prompt for installation"},
      {"monthly", "Search for update once a month, prompt for installation"},
      {"once a version",
       "Search for a new update once for each newly installed version, prompt for installation (not recommended)"},
      {"never", "Do not search for update. The software will not be automatically updated"},
      {"automatic",
       "Search for update each time the software start, automatically start the installation without prompting"},
  };
  static const std::vector<TChoiceRow> output_mode = {
      {"target folder", "The converted file will be written in the target folder"},
      {"input folder", "The converted file will be written in the same folder as the source file"},
  };
  static const std::vector<TChoiceRow> output_overwrite = {
      {"overwrite", "overwrite the existing file without notice"},
      {"rename", "rename the file to avoid an overwrite"},
      {"ask", "ask what to do"},
  };
  // Runs parallel to kProfileCaptions: position 2 is "hevc" there and the MKV, HEVC and AAC
  // profile here, so a new profile needs an entry at the same place in both.
  static const std::vector<TChoiceRow> convert_profile = {
      {"Compatible (MP4, H.264 FHD + AC3)",
       "H264 video up to Full HD (1920*1080), AC3 audio up to 5.1 channels, MP4 container"},
      {"For the web (WEBM, VP9, OPUS)",
       "VP9 video up to 8k, OPUS audio up to 8 channels, WEBM container. Suitable for WEB publication"},
      {"Recent players (MKV, HEVC, AAC)", "HEVC video, AAC audio, MKV container. Suitable for recent media players"},
      {"High quality Web (MKV, AV1, Opus)", "AV1 video, Opus audio, MKV container. For high end computer"},
      {"Audio only (MP3)", "MP3 audio, to keep only the audio track"},
  };
  static const std::vector<TChoiceRow> convert_busy_policy = {
      {"Wait available", "Wait until the prefered encoder is available again"},
      {"Try next available or wait", "Use immediately the next available encoder"},
  };
  // With this empty table choice_adapters finds no row for any ordinal and sets neither title nor
  // hint. Inside the function the name hides the validation constant of the same name.
  static const std::vector<TChoiceRow> none;
  if (key == "update_rule") return update_rule;
  if (key == "output_mode") return output_mode;
  if (key == "output_overwrite") return output_overwrite;
  if (key == "convert_profile") return convert_profile;
  if (key == "convert_busy_policy") return convert_busy_policy;
  return none;
}

// The help texts of an enumeration's choices, given after their rows.
const char* const* choice_help_texts(const std::string& key) {
  // The four keys are those of the rows dressed as enumeration, and a new row of that kind needs
  // an entry both here and in choice_rows. The profile setting gets null, since its choices take
  // their help from the hints of their rows.
  if (key == "update_rule") return update_rule_texts;
  if (key == "output_mode") return output_mode_texts;
  if (key == "output_overwrite") return overwrite_mode_texts;
  if (key == "convert_busy_policy") return busy_policy_texts;
  return nullptr;
}

// The literals fix the type each limit carries: 0.5f gives a float, 10.0 a double and int32_t(1) a
// 32-bit integer. The 9 of the filter index is the number of filters the open dialog offers and
// must follow it.
std::vector<TLimits> limit_rows() {
  return {
      {"gui_scale", TValue::From(0.5f), TValue::From(4.0f),
       {"Minimum scale (1/2x) for the user interface", "Maximum scale for the user interface, 4x magnification"}},
      {"convert_max", TValue::From(int32_t(1)), TValue::From(int32_t(32)),
       {"Only one conversion at a time", "Maximum of 32 simultaneous conversions"}},
      {"probe_max", TValue::From(int32_t(1)), TValue::From(int32_t(32)),
       {"Only one probing at a time", "Maximum of 32 simultaneous probing"}},
      {"convert_pressure_max", TValue::From(10.0), TValue::From(100.0),
       {"Do not start conversion if there is more than 10% of CPU time / Memory size used",
        "Always start conversion no matter CPU / memory pressure"}},
      {"OpenAVFile_filterIndex", TValue::From(int32_t(1)), TValue::From(int32_t(9)), {}},
  };
}

// The key must be spelled as in setting_rows. A setting dressed as encoders without an entry here
// would get no choice list, and encoder_choices would not report it.
constexpr TEncoderList kEncoderLists[] = {
    {"encoders_h264", true, evideo_codec::avc, eaudio_codec::none, "h264"},
    {"encoders_hevc", true, evideo_codec::hevc, eaudio_codec::none, "hevc"},
    {"encoders_vp9", true, evideo_codec::vp9, eaudio_codec::none, "vp9"},
    {"encoders_av1", true, evideo_codec::av1, eaudio_codec::none, "av1"},
    {"encoders_ac3", false, evideo_codec::none, eaudio_codec::ac3, "ac3"},
    {"encoders_aac", false, evideo_codec::none, eaudio_codec::aac, "aac"},
    {"encoders_opus", false, evideo_codec::none, eaudio_codec::opus, "opus"},
    {"encoders_mp3", false, evideo_codec::none, eaudio_codec::mp3, "mp3"},
};

// A setting whose name is not in the table is left as it is, which lets present_settings call this
// for each setting it finds. The help texts are translated at this moment, so they are in the
// language then in use.
void apply_limits(IAppSetting& setting, const std::vector<TLimits>& limits) {
  for (const TLimits& row : limits) {
    if (setting.get_setting_name() != row.key) continue;
    std::vector<std::string> help;
    for (const std::string& text : row.help) help.push_back(translate(text));
    setting.get_setting_preset()->preset_limits(row.min, row.max, help);
  }
}

// A row of the settings list for a setting, with its texts and styles.
std::shared_ptr<IAppSettingGuiAdapter> setting_adapter(const std::shared_ptr<IAppSetting>& setting,
                                                       const TSettingRow& row) {
  auto adapter = new_setting_gui_adapter(setting);
  adapter->Settitle(row.title);
  adapter->Sethint(row.hint ? row.hint : setting->get_setting_help());
  adapter->Setselect_style_lookup("SettingSelectSettingStyle");
  adapter->Setedit_style_lookup(row.edit_style);
  for (const TStyleText& extra : row.extra_texts) adapter->Setlocalised_style_data(extra.name, extra.text);
  // The icon name is made a std::string first, so that the value holds a text and not a character
  // pointer.
  adapter->Setedit_style_data("SettingIcon.StyleLookup", TValue::From(std::string(row.icon)));
  return adapter;
}

std::shared_ptr<IOptionChoices> required_choices(IAppSetting& setting) {
  std::shared_ptr<IOptionChoices> choices;
  // A row dressed for choices on a setting that has none is a mismatch between setting_rows and
  // the record. It ends in an exception that names the setting, and callers may use the answer
  // without a test.
  if (!setting.have_choices(choices))
    throw EAppSettingsException("Missing choice in " + setting.get_setting_name() + " setting");
  return choices;
}

// Rows for the choices of an enumeration setting, by the choices' ordinals;
// with help_is_hint each choice is helped by its row's hint.
void choice_adapters(const std::shared_ptr<IAppSetting>& setting, IOptionChoices& choices, bool help_is_hint) {
  const auto& rows = choice_rows(setting->get_setting_name());
  for (const auto& choice : choices.Getlist()) {
    auto adapter = new_setting_gui_adapter(setting);
    // Starts at -1, so that a value without an ordinal finds no row. Such a choice, or one whose
    // ordinal lies beyond the table, still gets an adapter, but without a title and hint from
    // here. The sign is tested before the cast, which would turn -1 into a huge index.
    int64_t ordinal = -1;
    choice->Getchoice_value().TryAsOrdinal(ordinal);
    if (ordinal >= 0 && static_cast<size_t>(ordinal) < rows.size()) {
      adapter->Settitle(rows[static_cast<size_t>(ordinal)].title);
      adapter->Sethint(rows[static_cast<size_t>(ordinal)].hint);
    }
    choice->set_gui_adapter(adapter);
    // Used for the profile setting. The other enumerations come with false, because init_help has
    // been given their help texts just before and the hints must not replace them.
    if (help_is_hint) choice->Setchoice_help(adapter->Gethint());
  }
}

void theme_choices(const std::shared_ptr<IAppSetting>& setting) {
  // The two lists run in parallel, and the position is also the index of the choice in the list
  // built from them: "dark" and its text belong to getchoice(0), "light" to getchoice(1).
  static const std::vector<std::string> names = {"dark", "light"};
  static const std::vector<std::string> texts = {"Visual theme with dark background and light text color",
                                                 "Visual theme with light background and dark text color"};
  const auto list = setting->get_setting_preset()->build_choicelist("theme_profile", names, texts);
  for (size_t n = 0; n < names.size(); ++n) {
    auto adapter = new_setting_gui_adapter(setting);
    adapter->Settitle(names[n]);
    adapter->Sethint(texts[n]);
    list->getchoice(static_cast<int32_t>(n))->set_gui_adapter(adapter);
  }
}

void encoder_choices(IAppSetting& setting, IEncoderDictionary& catalogue) {
  for (const TEncoderList& row : kEncoderLists) {
    if (setting.get_setting_name() != row.key) continue;
    const auto encoders = row.video ? catalogue.list_video_encoders(row.video_codec, true)
                                    : catalogue.list_audio_encoders(row.audio_codec, true);
    std::vector<std::string> names, helps;
    for (const auto& encoder : encoders) {
      const TffmpegCodecDefinition definition = encoder->definition();
      // Codec name and caption travel in one string, parted by an equals sign. The help is pushed
      // in the same round, so names and helps keep the same length and order.
      names.push_back(definition.codec_name + "=" + definition.caption);
      helps.push_back(definition.long_name);
    }
    setting.get_setting_preset()->build_choicelist(row.list_name, names, helps);
  }
}

}  // namespace

std::string econvert_output_helper::ToString(econvert_output value) {
  return caption_of(kOutputCaptions, static_cast<size_t>(value));
}
std::string eoverwrite_mode_helper::ToString(eoverwrite_mode value) {
  return caption_of(kOverwriteCaptions, static_cast<size_t>(value));
}
std::string econvert_profiles_helper::ToString(econvert_profiles value) {
  return caption_of(kProfileCaptions, static_cast<size_t>(value));
}
std::string ebusy_policy_helper::ToString(ebusy_policy value) {
  return caption_of(kBusyCaptions, static_cast<size_t>(value));
}

bool init_settings(const std::shared_ptr<IAppSettings>& settings) {
  settings->build_settings(kSettingsFilePath, init_settings_build);
  // Comes after the call that declares the settings, so that lazy saving is not asked for before
  // the build.
  settings->start_lazy_save();
  return true;
}

void init_settings_build(const std::shared_ptr<IAppSettings>& settings, int32_t& revision) {
  revision = 1;
  TPelloraSettings defaults;
  {
    // Stores may be built on several threads at once. Filling the shared record and copying it
    // happen under one lock, so the copy holds the result of one complete filling, and the slower
    // work on the store runs without the lock.
    std::lock_guard lock(defaults_mutex);
    fill_defaults();
    defaults = default_settings;
  }
  // The record is passed by address and is a local variable, so the pointer is good until this
  // function returns.
  settings->add_record("", &type_info_of<TPelloraSettings>(), &defaults, nullptr);
  // These settings are no members of TPelloraSettings, so add_record does not bring them and each
  // is created by key. The default is turned into a std::string to match the type the setting is
  // created with.
  for (const TTextSetting& text : kTextSettings)
    settings->setting_create(text.key, &type_info_of<std::string>())
        ->get_setting_preset()
        ->preset_default(TValue::From(std::string(text.default_value)), "");
  declare_online_settings(*settings);
  present_settings(settings);
}

void present_settings(const std::shared_ptr<IAppSettings>& settings) {
  const auto limits = limit_rows();
  std::shared_ptr<IAppSettingGroup> group;
  // Starts at 4, one past the last group. No row carries that index, so the first row creates its
  // group and group is set before a setting is added to it.
  size_t group_index = std::size(kGroups);
  std::shared_ptr<IEncoderDictionary> catalogue;
  for (const TSettingRow& row :
       setting_rows(settings->setting_string_value(kTranslatorPageSetting, ""))) {
    if (row.group != group_index) {
      group_index = row.group;
      const TGroupRow& g = kGroups[group_index];
      group = settings->group_create(g.name);
      // The null setting makes an adapter that belongs to the group itself; below, setting_adapter
      // passes the real setting.
      auto adapter = new_setting_gui_adapter(nullptr);
      adapter->Settitle(g.name);
      adapter->Sethint(g.hint);
      adapter->Setselect_style_lookup("SettingSelectGroupStyle");
      adapter->Setedit_style_lookup("SettingAppEditGroupStyle");
      adapter->Setedit_style_data("SettingIcon.StyleLookup", TValue::From(std::string(g.icon)));
      group->set_gui_adapter(adapter);
      group->set_group_help(adapter->Gethint());
    }
    std::shared_ptr<IAppSetting> setting;
    // An unknown key is passed over without notice. Its group has been made by then, so the later
    // rows of the same group still find it.
    if (!settings->setting_find(row.key, setting)) continue;
    setting->set_setting_expertise(row.level);
    // The value none, like the empty flags in the next line, means that the row has nothing to
    // say: what the setting already carries is not overwritten.
    if (row.validation != none) setting->set_setting_validation(row.validation);
    if (!row.flags.empty()) setting->set_setting_flags(row.flags);
    apply_limits(*setting, limits);
    switch (row.dress) {
      case EDress::theme:
        theme_choices(setting);
        break;
      case EDress::profile:
        choice_adapters(setting, *required_choices(*setting), true);
        break;
      case EDress::encoders:
        // Fetched at the first encoder row and reused for the rows after it; without such a row
        // the catalogue is not asked for at all.
        if (!catalogue) catalogue = encoder_dictionary();
        encoder_choices(*setting, *catalogue);
        break;
      // Plain rows need no choices, and enumeration rows get theirs further down, once the setting
      // is in its group.
      default:
        break;
    }
    auto adapter = setting_adapter(setting, row);
    // The string_view compares the characters. Two char pointers compared directly would compare
    // addresses, which may differ for equal texts.
    if (row.key == std::string_view("lang_translator_id"))
      adapter = std::make_shared<TTranslatorIdAdapter>(std::move(adapter), settings);
    setting->set_gui_adapter(adapter);
    group->add_setting(setting);
    // The help texts go to the choices first, and the final false keeps choice_adapters from
    // replacing them with the shorter hints of the rows.
    if (row.dress == EDress::enumeration) {
      const auto choices = required_choices(*setting);
      choices->init_help(choice_help_texts(row.key));
      choice_adapters(setting, *choices, false);
    }
  }
  // The open-file dialog's filter index: limited, in no group and without a row.
  std::shared_ptr<IAppSetting> filter;
  // setting_rows has no entry for this key, so the loop above does not reach it, and its limits of
  // 1 to 9 have to be applied here.
  if (settings->setting_find("OpenAVFile_filterIndex", filter)) {
    filter->set_setting_flags({Flag::svflag_minimum, Flag::svflag_default, Flag::svflag_maximum});
    apply_limits(*filter, limits);
  }
}

bool read_settings(TPelloraSettings& settings, const std::shared_ptr<IAppSettings>& store) {
  return store->update_record(&type_info_of<TPelloraSettings>(), &settings);
}

// Both branches write is_default, so the caller need not set it, and the answer also decides about
// the GPL folder. With allow_gpl on, a default of "/opt/engine" gives "/opt/engine/gpl", while a
// folder "/srv/ff" chosen by the user is returned unchanged.
std::string engine_folder(bool& is_default, const std::shared_ptr<IAppSettings>& settings) {
  std::string folder;
  std::shared_ptr<IAppSetting> setting;
  if (settings->setting_find("bin_folder", setting)) {
    const auto value = setting->get_current_value();
    folder = value->as_string();
    is_default = value->is_default();
  } else {
    folder = default_settings.bin_folder;
    is_default = true;
  }
  // The GPL engine lives beside the default one; a folder the user chose is
  // taken as it is.
  if (is_default && settings->setting_boolean_value("allow_gpl", false)) folder = TPath::Combine(folder, "gpl");
  return folder;
}

void clear_settings(const std::shared_ptr<IAppSettings>& settings) { settings->clear(); }

TSettingVerdict validate_engine_folder(const std::string& folder_text, bool is_default) {
  // The verdict is good when both programs are found. ffprobe is looked for after ffmpeg has been
  // found, so with both absent the error names ffmpeg, and it names ffprobe when that one alone is
  // absent. An empty folder skips the search and ends in the error for ffmpeg.
  const std::string folder = zuv::TPath::ResolveEnvVarReferences(folder_text, false);
  bool ffmpeg = false;
  bool ffprobe = false;
  // An empty text would stand for the default folder in the finder.
  if (!folder.empty()) {
    std::shared_ptr<zuv::IBinary> finder;
    ffmpeg = create_ffmpeg_binary(finder, folder, is_default);
    if (ffmpeg) ffprobe = create_ffprobe_binary(finder, folder, is_default);
  }
  if (ffmpeg && ffprobe)
    return {zuv::EAppSettingAcceptState::acceptstate_ok,
            zuv::translate("<a class=\"good\" style=\"font-weight: bold;\">FFmpeg and FFprobe</a> binaries found.")};
  return {zuv::EAppSettingAcceptState::acceptstate_error,
          zuv::translate_fmt("<a class=\"bad\" style=\"font-weight: bold;\">%s</a> binary not found in this folder",
                             std::string(ffmpeg ? "ffprobe" : "ffmpeg"))};
}

namespace {

// Root is accepted beside the user, since system folders such as "/" normally belong to it;
// without that, the walk over the parent folders would refuse ordinary paths. The effective user
// id is the one file access goes by.
bool foreign_owner(const struct stat& st) { return st.st_uid != ::geteuid() && st.st_uid != 0; }
// Tests the write bits of group and others together: mode 0775 leaves 0020 and gives true, mode
// 0755 leaves nothing and gives false. A folder shared with a group counts as writable by others.
bool others_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Why a folder above the working folder on `path` lets others replace it;
// empty when none does. A link on the way is not followed (the resolved
// path is judged too): only its owner counts.
std::string ancestor_refusal(const std::string& folder, const std::string& path) {
  // Judges the parents, not the folder itself: "/a/b/work" has "/a/b" examined, and "/work", with
  // its slash at position 0, has "/" examined. The path "/" is shorter than two characters, has no
  // parent and gives no refusal.
  const size_t slash = path.rfind('/');
  if (path.size() < 2 || slash == std::string::npos) return {};
  const TFolderFault fault =
      first_folder_fault("/", slash == 0 ? std::string("/") : path.substr(0, slash), ESticky::st_everywhere);
  if (fault.kind == EFolderFault::ff_foreign_owner ||
      (fault.kind == EFolderFault::ff_not_folder && foreign_owner(fault.st)))
    return zuv::translate_fmt("The folder \"%s\" above the working folder \"%s\" belongs to another user",
                              fault.folder, folder);
  if (fault.kind == EFolderFault::ff_others_write)
    return zuv::translate_fmt(
        "Other users can put another folder in place of the working folder \"%s\": they may write to \"%s\"",
        folder, fault.folder);
  // Other faults end here with no refusal, among them a part of the path that is not a folder but
  // belongs to the user or to root.
  return {};
}

}  // namespace

// Tells why the working folder is in the hands of others, or gives an empty text. It judges
// folders that exist: an empty text, a path that cannot be read and a path that is no folder give
// no refusal here, so an empty answer does not prove that the folder can be used.
std::string working_folder_refusal(const std::string& folder) {
  if (folder.empty()) return {};
  std::error_code error;
  // Makes the path absolute and removes "." and ".." by text alone. Links stay in it, so that the
  // way as written can be judged beside the resolved one.
  const std::string written = std::filesystem::absolute(folder, error).lexically_normal().string();
  struct stat st {};
  if (error || ::stat(written.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  char resolved[PATH_MAX];
  // If the links cannot be resolved, the written path serves in both places.
  const std::string real = ::realpath(written.c_str(), resolved) ? std::string(resolved) : written;
  // A trailing slash would make lstat follow a link, so "/a/link/" is cut to "/a/link" before the
  // link's own owner is read. The size test keeps "/" whole.
  std::string clean = written;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  // The folder's own name, a link perhaps, must be the user's too.
  struct stat named {};
  // st describes the folder a link leads to and named the link itself, and both owners must pass.
  // If lstat fails, the owner of the folder alone decides.
  if (foreign_owner(st) || (::lstat(clean.c_str(), &named) == 0 && foreign_owner(named)))
    return zuv::translate_fmt("The working folder \"%s\" belongs to another user", folder);
  if (others_write(st))
    return zuv::translate_fmt("Other users can write to the working folder \"%s\": only you may", folder);
  // Both ways to the folder count. If "/home/u/work" is a link to "/data/work", whoever may write
  // to "/home/u" can replace the link, and whoever may write to "/data" can replace the folder.
  // Without links the two paths are the same and give the same answer.
  for (const std::string& path : {clean, real}) {
    std::string refusal = ancestor_refusal(folder, path);
    if (!refusal.empty()) return refusal;
  }
  return {};
}

TSettingVerdict validate_working_folder(const std::string& folder_text) {
  // The text is trimmed and its environment references are resolved before it is judged. The
  // refusal quotes the folder's name, so it is escaped before it goes into the markup of the
  // verdict.
  const std::string refusal =
      working_folder_refusal(zuv::TPath::ResolveEnvVarReferences(zuv::TRawByteStringHelper::Trim(folder_text), true));
  if (refusal.empty()) return {};
  return {zuv::EAppSettingAcceptState::acceptstate_error,
          "<a class=\"bad\" style=\"font-weight: bold;\">" + zuv::html_escaped(refusal) + "</a>"};
}

// Answers whether the format can be produced with the encoders the user has enabled. Nothing in
// here gives an error, in contrast to the folder validators: a selection that cannot work gets a
// warning.
TSettingVerdict validate_encoder_selection(const std::shared_ptr<zuv::IAppSettingValueReadOnly>& value) {
  using A = zuv::EAppSettingAcceptState;
  const auto catalogue = encoder_dictionary();
  // Asked before the selection is read, because without the program no encoder could work, and the
  // warning about the selection would hide the real cause.
  if (!catalogue->have_ffmpeg_binary()) return {A::acceptstate_warn, zuv::translate("FFmpeg/FFprobe missing. Correct the problem first.")};
  std::vector<std::string> ids;
  // A null value is handled as an empty selection: the loop does not run, and the warning about
  // having no encoder selected follows.
  for (int32_t n = 0; value && n < value->array_count(); ++n) {
    zuv::TValue element;
    // Elements that cannot be read or are of another type are skipped, and disabled entries do not
    // count. With libx264 enabled and libx264rgb disabled, ids holds libx264 alone.
    if (!value->array_get_value(n, element) || !element.IsType<zuv::TSettingIdNumber>()) continue;
    const auto entry = element.AsType<zuv::TSettingIdNumber>();
    if (entry.enabled) ids.push_back(entry.id);
  }
  if (ids.empty())
    return {A::acceptstate_warn,
            zuv::translate("You must have at least one working encoder selected. This format will not be available.")};
  std::string working;
  // One working encoder among the enabled ones is enough; the others may fail without changing the
  // verdict.
  if (catalogue->any_working(ids, working)) return {A::acceptstate_ok, {}};
  return {A::acceptstate_warn,
          zuv::translate("There is no working encoder in selection. This format will not be available.")};
}

}  // namespace pellora
