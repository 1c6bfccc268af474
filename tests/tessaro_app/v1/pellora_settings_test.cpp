#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/files/path_utils.h"
#include "core/settings/appsettings_core.h"
#include "core/text/utils_html.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/pellora_settings.h"

namespace pellora {
namespace {

using namespace zuv;
using zuv::testing::TempDir;
using Level = EAppSettingExpertise;
using Valid = EAppSettingDataValidation;
using Flag = EAppSettingValueFlag;
using Rule = TAutoUpdateRules;

// The program's own catalogue of encoders, filled but without an executable:
// every encoder is listed when all are asked for, none is available.
std::shared_ptr<IEncoderDictionary> unprobed_catalogue() {
  auto catalogue = new_encoder_dictionary();
  catalogue->init();
  return catalogue;
}

std::string entries_text(const std::vector<TSettingIdNumber>& entries) {
  std::string text;
  for (const auto& entry : entries)
    text += entry.id + " " + std::to_string(entry.number) + (entry.enabled ? " on; " : " off; ");
  return text;
}

// Every test has a home folder of its own, with no XDG configuration, and
// the program's catalogue without an executable.
class ProgramSettings : public ::testing::Test {
protected:
  void SetUp() override {
    environment_.unset_all();
    saved_home_ = environment_snapshot().home;
    home_ = tmp_ / "home";
    std::filesystem::create_directory(home_);
    ::setenv("HOME", home_.c_str(), 1);
    set_snapshot_home(home_);
    saved_catalogue_ = set_encoder_dictionary(unprobed_catalogue());
  }
  void TearDown() override {
    for (const auto& store : stores_) store->clear();
    set_encoder_dictionary(saved_catalogue_);
    set_snapshot_home(saved_home_);
  }

  // A store declared and loaded as the program does it, once it is ready.
  std::shared_ptr<IAppSettingsInternal> built() {
    auto store = new_app_settings({});
    stores_.push_back(store);
    EXPECT_TRUE(init_settings(store));
    EXPECT_EQ(store->wait_settings_built(10000), EAppSettingsState::ss_ready) << store->get_build_error();
    return store;
  }

  static std::shared_ptr<IAppSetting> setting_of(IAppSettings& store, const std::string& key) {
    std::shared_ptr<IAppSetting> setting;
    EXPECT_TRUE(store.setting_find(key, setting)) << key;
    return setting;
  }

  static std::shared_ptr<IAppSettingGuiAdapter> row_of(IAppSettings& store, const std::string& key) {
    std::shared_ptr<IAppSettingGuiAdapter> row;
    EXPECT_TRUE(setting_of(store, key)->have_gui_adapter(row)) << key;
    return row;
  }

  static std::shared_ptr<IOptionChoices> choices_of(IAppSettings& store, const std::string& key) {
    std::shared_ptr<IOptionChoices> choices;
    EXPECT_TRUE(setting_of(store, key)->have_choices(choices)) << key;
    return choices;
  }

  TempDir tmp_;
  std::string home_;
  std::string saved_home_;
  std::shared_ptr<IEncoderDictionary> saved_catalogue_;
  std::vector<std::shared_ptr<IAppSettingsInternal>> stores_;
  zuv::testing::TEnvironmentScope environment_{"HOME", "XDG_CONFIG_HOME"};
};

TEST_F(ProgramSettings, WithNoFileEverySettingReadsItsDefault) {
  auto store = built();
  EXPECT_EQ(store->get_settings_filepath(), home_ + "/.ZUV/pellora/1/settings.json");

  // Every field starts away from its default.
  TPelloraSettings record;
  record.lang_langid = "x";
  record.lang_translator_id = "x";
  record.gui_scale = 3;
  record.gui_theme = "x";
  record.update_rule = Rule::UpdateRule_Never;
  record.search_beta = true;
  record.output_mode = econvert_output::input_folder;
  record.output_overwrite = eoverwrite_mode::always;
  record.output_keep_original_date = true;
  record.working_folder = record.bin_folder = record.target_folder = "x";
  record.convert_max = record.probe_max = 0;
  record.convert_pressure_max = 0;
  record.convert_profile = econvert_profiles::mp3_audio;
  record.convert_sane_values = false;
  record.allow_gpl = true;
  record.convert_busy_policy = ebusy_policy::try_next;
  for (auto* list : {&record.encoders_h264, &record.encoders_hevc, &record.encoders_vp9, &record.encoders_av1,
                     &record.encoders_ac3, &record.encoders_aac, &record.encoders_opus, &record.encoders_mp3})
    *list = {{"x", 1, false}};
  record.OpenAVFile_filterIndex = 0;

  ASSERT_TRUE(read_settings(record, store));
  EXPECT_EQ(record.lang_langid, "user");
  EXPECT_EQ(record.lang_translator_id, "");
  EXPECT_EQ(record.gui_scale, 1.0f);
  EXPECT_EQ(record.gui_theme, "light");
  EXPECT_EQ(record.update_rule, Rule::UpdateRule_Daily);
  EXPECT_FALSE(record.search_beta);
  EXPECT_EQ(record.output_mode, econvert_output::target_folder);
  EXPECT_EQ(record.output_overwrite, eoverwrite_mode::ask);
  EXPECT_FALSE(record.output_keep_original_date);
  EXPECT_EQ(record.working_folder, "~/.ZUV/pellora/1/work");
  EXPECT_EQ(record.bin_folder, "~/.ZUV/pellora/1/engine");
  EXPECT_EQ(record.target_folder, "~/Videos");
  EXPECT_EQ(record.convert_max, 8);
  EXPECT_EQ(record.probe_max, 4);
  EXPECT_EQ(record.convert_pressure_max, 90.0);
  EXPECT_EQ(record.convert_profile, econvert_profiles::mp4_safe);
  EXPECT_TRUE(record.convert_sane_values);
  EXPECT_FALSE(record.allow_gpl);
  EXPECT_EQ(record.convert_busy_policy, ebusy_policy::wait);
  EXPECT_EQ(entries_text(record.encoders_h264),
            "h264_videotoolbox 8 on; libx264 0 on; libx264rgb 0 off; libopenh264 0 on; ");
  EXPECT_EQ(entries_text(record.encoders_hevc), "hevc_videotoolbox 8 on; libx265 0 on; libkvazaar 0 on; ");
  EXPECT_EQ(entries_text(record.encoders_vp9), "libvpx-vp9 0 on; ");
  EXPECT_EQ(entries_text(record.encoders_av1), "libsvtav1 0 on; libaom-av1 0 on; librav1e 2 on; ");
  EXPECT_EQ(entries_text(record.encoders_ac3), "ac3 0 on; ac3_fixed 0 on; ");
  EXPECT_EQ(entries_text(record.encoders_aac), "aac 0 on; libfdk_aac 0 off; ");
  EXPECT_EQ(entries_text(record.encoders_opus), "libopus 0 on; ");
  EXPECT_EQ(entries_text(record.encoders_mp3), "libmp3lame 0 on; ");
  EXPECT_EQ(record.OpenAVFile_filterIndex, 9);

  // The file's header carries the declaration's revision.
  ASSERT_TRUE(store->save_settings(false).ok());
  const auto file = nlohmann::json::parse(zuv::testing::file_bytes(store->get_settings_filepath()));
  EXPECT_EQ(file["zuv_settings"]["revision"], 1);
}

// The "Translator ID" link leads to the translator page the settings give,
// also when it comes from the settings file, read after the rows were made.
TEST_F(ProgramSettings, TheTranslatorLinkFollowsTheStoredPage) {
  std::filesystem::create_directories(home_ + "/.ZUV/pellora/1");
  zuv::testing::write_file(home_ + "/.ZUV/pellora/1/settings.json",
                           R"({"zuv_settings":{"timestamp":1700000000,"revision":1},)"
                           R"("translator_page_url":{"tk":18,"v":"https://t.example/id?a=1&b=\"c\""}})");
  auto store = built();
  const auto link = [&] {
    std::shared_ptr<IAppSettingGuiAdapter> row;
    EXPECT_TRUE(setting_of(*store, "lang_translator_id")->have_gui_adapter(row));
    return row ? row->Getlocalised_style_data("description.Text") : std::string();
  };
  EXPECT_EQ(link(), "Set your <a href=\"https://t.example/id?a=1&amp;b=&quot;c&quot;\">Translator ID</a> to load "
                    "your own software translation.");
  ASSERT_TRUE(store->commit_value("translator_page_url", TValue::From(std::string("https://other.example/"))));
  EXPECT_EQ(link(),
            "Set your <a href=\"https://other.example/\">Translator ID</a> to load your own software translation.");
}

TEST_F(ProgramSettings, TheTargetFolderIsTheUsersVideosFolder) {
  struct TCase {
    const char* user_dirs;  // nullptr: no user-dirs.dirs
    const char* target;
  };
  const TCase cases[] = {
      {nullptr, "~/Videos"},
      {"XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", "~/Filme"},
      {"XDG_VIDEOS_DIR=\"/srv/media\"\n", "/srv/media"},
  };
  std::filesystem::create_directory(home_ + "/.config");
  for (const TCase& c : cases) {
    std::filesystem::remove(home_ + "/.config/user-dirs.dirs");
    if (c.user_dirs) {
      ASSERT_TRUE(zuv::testing::write_file(home_ + "/.config/user-dirs.dirs", c.user_dirs));
    }
    EXPECT_EQ(built()->setting_string_value("target_folder", ""), c.target) << c.target;
  }
}

TEST_F(ProgramSettings, ASecondDeclarationKeepsTheEncoderLists) {
  auto first = built();
  auto second = built();
  EXPECT_EQ(default_settings.encoders_h264.size(), 4u);
  EXPECT_EQ(default_settings.encoders_mp3.size(), 1u);
  TPelloraSettings record;
  ASSERT_TRUE(read_settings(record, second));
  EXPECT_EQ(record.encoders_h264.size(), 4u);
  EXPECT_EQ(record.encoders_av1.size(), 3u);
}

TEST_F(ProgramSettings, EngineFolderFollowsTheGplChoiceOnlyForTheDefaultFolder) {
  struct TCase {
    const char* bin_folder;  // nullptr: the default
    bool allow_gpl;
    const char* folder;
    bool is_default;
  };
  const TCase cases[] = {
      {nullptr, false, "~/.ZUV/pellora/1/engine", true},
      {nullptr, true, "~/.ZUV/pellora/1/engine/gpl", true},
      {"~/my-engine", true, "~/my-engine", false},
      {"~/my-engine", false, "~/my-engine", false},
  };
  auto store = built();
  for (const TCase& c : cases) {
    setting_of(*store, "bin_folder")->set_default();
    if (c.bin_folder) {
      ASSERT_TRUE(store->commit_value("bin_folder", TValue::From(std::string(c.bin_folder))));
    }
    store->commit_value("allow_gpl", TValue::From(c.allow_gpl));
    bool is_default = !c.is_default;
    EXPECT_EQ(engine_folder(is_default, store), c.folder);
    EXPECT_EQ(is_default, c.is_default) << c.folder;
  }

  // Before the settings exist: the default folder, without "gpl".
  auto empty = new_app_settings({});
  bool is_default = false;
  EXPECT_EQ(engine_folder(is_default, empty), "~/.ZUV/pellora/1/engine");
  EXPECT_TRUE(is_default);
}

// The task records in the working folder are read back as the program's
// own: a folder others may write to, or put another folder in place of, is
// refused with its reason.
TEST(WorkingFolder, OnlyAFolderNobodyElseCanWriteIsUsed) {
  const TempDir tmp;
  struct Case {
    const char* name;
    mode_t parent_mode;  // of the folder above it
    mode_t mode;         // of the working folder
    bool foreign;        // it belongs to another user (needs root)
    const char* refusal; // {folder}, {parent}: the paths; empty: used
  };
  const Case cases[] = {
      {"private", 0755, 0700, false, ""},
      {"readable", 0755, 0755, false, ""},
      {"group-writable", 0755, 0770, false, "Other users can write to the working folder \"{folder}\": only you may"},
      {"shared", 0755, 0777, false, "Other users can write to the working folder \"{folder}\": only you may"},
      {"sticky", 0755, 01777, false, "Other users can write to the working folder \"{folder}\": only you may"},
      {"in a shared folder", 0777, 0700, false,
       "Other users can put another folder in place of the working folder \"{folder}\": they may write to "
       "\"{parent}\""},
      {"in a sticky folder", 01777, 0700, false, ""},
      {"another user's", 0755, 0700, true, "The working folder \"{folder}\" belongs to another user"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foreign && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a folder to another user\n", c.name);
      continue;
    }
    const std::string parent = tmp / ("parent" + std::to_string(i++));
    const std::string folder = parent + "/work";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(parent.c_str(), c.parent_mode), 0);
    if (c.foreign) {
      ASSERT_EQ(::chown(folder.c_str(), zuv::testing::kNobody, zuv::testing::kNobody), 0);
    }
    std::string expected = c.refusal;
    for (const auto& [mark, path] : {std::pair<std::string, std::string>{"{folder}", folder}, {"{parent}", parent}}) {
      if (const size_t at = expected.find(mark); at != std::string::npos) expected.replace(at, mark.size(), path);
    }
    EXPECT_EQ(working_folder_refusal(folder), expected);
    const TSettingVerdict verdict = validate_working_folder(folder);
    EXPECT_EQ(verdict.accept, expected.empty() ? EAppSettingAcceptState::acceptstate_ok
                                               : EAppSettingAcceptState::acceptstate_error);
    if (!expected.empty()) {
      EXPECT_NE(verdict.description.find(html_escaped(expected)), std::string::npos) << verdict.description;
    } else {
      EXPECT_EQ(verdict.description, "");
    }
  }

  // Reached through a link in a folder others may write to: they could
  // point the link elsewhere.
  const std::string shared = tmp / "shared";
  const std::string own = tmp / "own";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(own);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(own.c_str(), (shared + "/work").c_str()), 0);
  EXPECT_EQ(working_folder_refusal(shared + "/work"),
            "Other users can put another folder in place of the working folder \"" + shared +
                "/work\": they may write to \"" + shared + "\"");
  // A folder not made yet is judged once it is there.
  EXPECT_EQ(working_folder_refusal(own + "/not yet"), "");
}

TEST(ProgramSettingsCaptions, EveryValueHasItsCaptionAndOthersNone) {
  struct TCase {
    std::string caption;
    std::string expected;
  };
  const TCase cases[] = {
      {econvert_output_helper::ToString(econvert_output::target_folder), "target folder"},
      {econvert_output_helper::ToString(econvert_output::input_folder), "input folder"},
      {econvert_output_helper::ToString(static_cast<econvert_output>(2)), ""},
      {eoverwrite_mode_helper::ToString(eoverwrite_mode::always), "always overwrite"},
      {eoverwrite_mode_helper::ToString(eoverwrite_mode::rename), "rename"},
      {eoverwrite_mode_helper::ToString(eoverwrite_mode::ask), "ask"},
      {eoverwrite_mode_helper::ToString(static_cast<eoverwrite_mode>(3)), ""},
      {econvert_profiles_helper::ToString(econvert_profiles::mp4_safe), "mp4 safe"},
      {econvert_profiles_helper::ToString(econvert_profiles::webm_normal), "webm"},
      {econvert_profiles_helper::ToString(econvert_profiles::hevc_normal), "hevc"},
      {econvert_profiles_helper::ToString(econvert_profiles::hype_av1), "av1"},
      {econvert_profiles_helper::ToString(econvert_profiles::mp3_audio), "mp3 audio"},
      {econvert_profiles_helper::ToString(static_cast<econvert_profiles>(255)), ""},
      {ebusy_policy_helper::ToString(ebusy_policy::wait), "wait"},
      {ebusy_policy_helper::ToString(ebusy_policy::try_next), "try next"},
      {ebusy_policy_helper::ToString(static_cast<ebusy_policy>(2)), ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.caption, c.expected);
}

TEST_F(ProgramSettings, FourGroupsAndSettingsWithoutRow) {
  auto store = built();
  struct TGroup {
    const char* name;
    const char* hint;
    const char* icon;
    size_t count;
  };
  const TGroup expected[] = {
      {"Appearance", "All settings about user language and interface look", "IconGroupAppearance", 4},
      {"Automatic update", "All settings about the automatic update system", "IconGroupUpdate", 2},
      {"Conversion", "All settings about the conversion engine", "IconGroupConversion", 10},
      {"Encoder preferences", "Choice of preferred encoders", "IconGroupEncoder", 11},
  };
  const auto groups = store->get_groups();
  ASSERT_EQ(groups.size(), std::size(expected));
  for (size_t n = 0; n < groups.size(); ++n) {
    const TGroup& g = expected[n];
    EXPECT_EQ(groups[n]->get_group_name(), g.name);
    EXPECT_EQ(groups[n]->get_group_help(), g.hint);
    EXPECT_EQ(groups[n]->get_group_settings().size(), g.count) << g.name;
    std::shared_ptr<IAppSettingGuiAdapter> row;
    ASSERT_TRUE(groups[n]->have_gui_adapter(row));
    EXPECT_EQ(row->Gettitle(), g.name);
    EXPECT_EQ(row->Gethint(), g.hint);
    EXPECT_EQ(row->Getselect_style_lookup(), "SettingSelectGroupStyle");
    EXPECT_EQ(row->Getedit_style_lookup(), "SettingAppEditGroupStyle");
    EXPECT_EQ(row->Getedit_style_data("SettingIcon.StyleLookup").AsType<std::string>(), g.icon);
  }

  for (const char* key :
       {"OpenAVFile_filterIndex", "translator_page_url", "opensource_page_url", "web_services_host",
        "online_answer_keys", "translation_sensitive_key"}) {
    const auto setting = setting_of(*store, key);
    std::shared_ptr<IAppSettingGuiAdapter> row;
    std::shared_ptr<IAppSettingGroup> group;
    EXPECT_FALSE(setting->have_gui_adapter(row)) << key;
    EXPECT_FALSE(setting->have_group(group)) << key;
    EXPECT_EQ(setting->get_setting_expertise(), Level::settingexpertise_basic) << key;  // a new setting's
  }
  EXPECT_EQ(setting_of(*store, "OpenAVFile_filterIndex")->get_setting_flags(),
            (EAppSettingValueFlags{Flag::svflag_minimum, Flag::svflag_default, Flag::svflag_maximum}));
  EXPECT_EQ(store->setting_string_value("translator_page_url", "unset"), "");
  EXPECT_EQ(store->setting_string_value("opensource_page_url", "unset"), "");
  // The online services' address and answer keys are declared, packaged empty.
  EXPECT_EQ(store->setting_string_value("web_services_host", "unset"), "");
  EXPECT_TRUE(store->setting_stringarray_value("online_answer_keys").empty());
  // The signatures' key: a braced GUID fixed for this program.
  EXPECT_EQ(store->setting_string_value("translation_sensitive_key", ""), "{DFCCD660-B3D4-4138-B962-8A6411D023AB}");
  EXPECT_EQ(type_info_of<TPelloraSettings>().fields.size(), 28u);  // the address is not in the record
}

TEST_F(ProgramSettings, LimitsCarryTheirTexts) {
  auto store = built();
  struct TCase {
    const char* key;
    double min;
    double max;
    const char* min_text;
    const char* max_text;
  };
  const TCase cases[] = {
      {"gui_scale", 0.5, 4.0, "Minimum scale (1/2x) for the user interface",
       "Maximum scale for the user interface, 4x magnification"},
      {"convert_max", 1, 32, "Only one conversion at a time", "Maximum of 32 simultaneous conversions"},
      {"probe_max", 1, 32, "Only one probing at a time", "Maximum of 32 simultaneous probing"},
      {"convert_pressure_max", 10, 100,
       "Do not start conversion if there is more than 10% of CPU time / Memory size used",
       "Always start conversion no matter CPU / memory pressure"},
      {"OpenAVFile_filterIndex", 1, 9, "", ""},
  };
  for (const TCase& c : cases) {
    const auto preset = setting_of(*store, c.key)->get_setting_preset();
    std::shared_ptr<IOptionChoice> min, max;
    ASSERT_TRUE(preset->have_min(min) && preset->have_max(max)) << c.key;
    EXPECT_EQ(min->Getvalue_as_float(), c.min) << c.key;
    EXPECT_EQ(max->Getvalue_as_float(), c.max) << c.key;
    EXPECT_EQ(min->Getchoice_help(), c.min_text) << c.key;
    EXPECT_EQ(max->Getchoice_help(), c.max_text) << c.key;
  }
}

TEST_F(ProgramSettings, RowsOfTheShownSettings) {
  auto store = built();
  using Extras = std::vector<std::pair<std::string, std::string>>;
  struct TRow {
    const char* key;
    const char* group;
    Level level;
    Valid validation;
    const char* title;
    const char* hint;
    const char* edit_style;
    const char* icon;
    Extras extras;
  };
  constexpr Level b = Level::settingexpertise_basic, i = Level::settingexpertise_intermediate,
                  a = Level::settingexpertise_advanced, e = Level::settingexpertise_expert;
  constexpr Valid none = Valid::datavalid_none, rw = Valid::datavalid_dir_readwrite,
                  ordered = Valid::datavalid_ordered_choice;
  const TRow rows[] = {
      {"lang_langid", "Appearance", b, Valid::datavalid_language_code, "Language", "", "SettingAppLangEditStyle",
       "IconLang", {}},
      {"lang_translator_id", "Appearance", i, none, "Custom translation", "", "SettingTextEditStyle",
       "IconCustomTranslation",
       {{"edit.TextPrompt", "Enter your Translator ID"},
        {"description.Text",
         "Set your <a href=\"\">Translator ID</a> to load your own software translation."}}},
      {"gui_scale", "Appearance", b, none, "Visual scale", "", "SettingFloatEditStyle", "IconVisualScale", {}},
      {"gui_theme", "Appearance", b, none, "Visual theme", "", "SettingComboChoiceStyle", "IconVisualTheme", {}},
      {"update_rule", "Automatic update", i, none, "Update rules",
       "Set how and when the software updates are searched from Internet", "SettingComboChoiceStyle",
       "IconUpdateRule", {}},
      {"search_beta", "Automatic update", a, none, "Allow Beta version",
       "Allow the update engine to search for Beta (unstable) version", "SettingCheckboxStyle", "IconAllowBeta",
       {{"checkbox.Text", "Enable search of Beta build"}}},
      {"output_mode", "Conversion", i, none, "Output mode", "Define how and where the output file is created",
       "SettingComboChoiceStyle", "IconOutputMode", {}},
      {"output_overwrite", "Conversion", i, none, "Output overwrite",
       "If the output file already exist, define what should be done", "SettingComboChoiceStyle",
       "IconOutputOverwrite", {}},
      {"output_keep_original_date", "Conversion", a, none, "Keep source date/time",
       "Set to the output file the date and time of the input file", "SettingCheckboxStyle", "IconKeepDate",
       {{"checkbox.Text", "Keep the date/time of the source"}}},
      {"working_folder", "Conversion", e, rw, "Working folder",
       "Set the directory where to store the temporary data and files.", "SettingRWDirectoryEditStyle",
       "IconWorkingFolder", {}},
      {"bin_folder", "Conversion", e, Valid::datavalid_custom, "Engine folder",
       "Set the folder were engine binaries (ffmpeg and ffprobe) are located.", "SettingRWDirectoryEditStyle",
       "IconWorkingFolder", {}},
      {"target_folder", "Conversion", i, rw, "Output folder", "Set the destination directory for the converted files.",
       "SettingRWDirectoryEditStyle", "IconOutputFolder", {}},
      {"convert_max", "Conversion", a, none, "Maximum simultaneous conversion",
       "Set the maximum number of simultaneous conversion that can run at the same time", "SettingIntegerEditStyle",
       "IconMaxConversion", {}},
      {"probe_max", "Conversion", a, none, "Maximum simultaneous Analysis",
       "Set the maximum number of simultaneous source analysis that can run at the same time",
       "SettingIntegerEditStyle", "IconMaxAnalysis", {}},
      {"convert_pressure_max", "Conversion", i, none, "Maximum system pressure",
       "Set the maximum system pressure to allow starting of a conversion job", "SettingFloatEditStyle",
       "IconMaxPressure", {}},
      {"convert_profile", "Conversion", b, none, "Default conversion profile",
       "Set the default output profile to be used as a target conversion", "SettingComboChoiceStyle",
       "IconDefaultConversionProfile", {}},
      {"convert_sane_values", "Encoder preferences", a, none, "Sane conversion",
       "Ensure the conversion settings are sane - such as bitrate, quality or encoding speed", "SettingCheckboxStyle",
       "IconSaneSetting", {{"checkbox.Text", "Make sure conversion settings are sane"}}},
      {"allow_gpl", "Encoder preferences", a, none, "Use of GPL licensed software",
       "Allow usage of GPL licensed encoder, to enable software encoding thru libx264 and libx265",
       "SettingCheckboxStyle", "IconGPL", {{"checkbox.Text", "Yes, I want to use GPL licensed software"}}},
      {"convert_busy_policy", "Encoder preferences", a, none, "Encoder busy policy",
       "What do when a encoder is busy ?", "SettingComboChoiceStyle", "IconBusyPolicy", {}},
      {"encoders_h264", "Encoder preferences", e, ordered, "H264 encoder",
       "Preferred encoders for H264 video format (mp4,mkv)", "SettingAppAvailableSelection", "IconVideoh264", {}},
      {"encoders_hevc", "Encoder preferences", e, ordered, "H.265/HEVC encoder",
       "Preferred encoders for H265/HEVC video format (mp4,mkv)", "SettingAppAvailableSelection", "IconVideohevc",
       {}},
      {"encoders_vp9", "Encoder preferences", e, ordered, "VP9 encoder",
       "Preferred encoders for VP9 video format (webm,mkv)", "SettingAppAvailableSelection", "IconVideovp9", {}},
      {"encoders_av1", "Encoder preferences", e, ordered, "AV1 encoder",
       "Preferred encoders for AV1 video format (mp4,mkv)", "SettingAppAvailableSelection", "IconVideoav1", {}},
      {"encoders_ac3", "Encoder preferences", e, ordered, "AC3 encoder", "Preferred encoders for AC3 audio format",
       "SettingAppAvailableSelection", "IconAudioac3", {}},
      {"encoders_aac", "Encoder preferences", e, ordered, "AAC encoder", "Preferred encoders for AAC audio format",
       "SettingAppAvailableSelection", "IconAudioaac", {}},
      {"encoders_opus", "Encoder preferences", e, ordered, "OPUS encoder", "Preferred encoders for Opus audio format",
       "SettingAppAvailableSelection", "IconAudioOpus", {}},
      {"encoders_mp3", "Encoder preferences", e, ordered, "MP3 encoder", "Preferred encoders for MP3 audio format",
       "SettingAppAvailableSelection", "IconAudiomp3", {}},
  };
  const EAppSettingValueFlags dynamic_choice{Flag::svflag_choice_only, Flag::svflag_choice_dynamic};

  std::vector<std::string> listed;  // the groups' settings, in group order
  for (const auto& group : store->get_groups())
    for (const auto& setting : group->get_group_settings()) listed.push_back(setting->get_setting_name());
  std::vector<std::string> keys;
  for (const TRow& r : rows) keys.push_back(r.key);
  EXPECT_EQ(listed, keys);

  for (const TRow& r : rows) {
    SCOPED_TRACE(r.key);
    const auto setting = setting_of(*store, r.key);
    EXPECT_EQ(setting->get_setting_group(), r.group);
    EXPECT_EQ(setting->get_setting_expertise(), r.level);
    EXPECT_EQ(setting->get_setting_validation(), r.validation);
    const bool dynamic = r.validation == ordered || std::string(r.key) == "lang_langid";
    EXPECT_EQ(setting->get_setting_flags() == dynamic_choice, dynamic);
    const auto row = row_of(*store, r.key);
    EXPECT_EQ(row->Gettitle(), r.title);
    EXPECT_EQ(row->Gethint(), r.hint);
    EXPECT_EQ(row->Getselect_style_lookup(), "SettingSelectSettingStyle");
    EXPECT_EQ(row->Getedit_style_lookup(), r.edit_style);
    EXPECT_EQ(row->Getedit_style_data("SettingIcon.StyleLookup").AsType<std::string>(), r.icon);
    for (const auto& [name, text] : r.extras) EXPECT_EQ(row->Getlocalised_style_data(name), text) << name;
    if (r.extras.empty()) {
      EXPECT_EQ(row->Getlocalised_style_data("checkbox.Text"), "");
    }
  }
  EXPECT_TRUE(row_of(*store, "encoders_hevc")->search_match(" HEVC "));
}

TEST_F(ProgramSettings, ChoicesOfTheEnumerationsAndOfTheTheme) {
  auto store = built();
  struct TChoiceRow {
    const char* title;
    const char* help;
  };
  const auto check = [&](const std::string& key, const std::vector<TChoiceRow>& expected) {
    SCOPED_TRACE(key);
    const auto choices = choices_of(*store, key)->Getlist();
    ASSERT_EQ(choices.size(), expected.size());
    for (size_t n = 0; n < choices.size(); ++n) {
      std::shared_ptr<IAppSettingGuiAdapter> row;
      ASSERT_TRUE(choices[n]->have_gui_adapter(row)) << n;
      EXPECT_EQ(row->Gettitle(), expected[n].title);
      EXPECT_EQ(choices[n]->Getchoice_help(), expected[n].help ? expected[n].help : row->Gethint());
      EXPECT_EQ(row->Getedit_style_lookup(), "");  // choices have neither styles nor icons
      EXPECT_TRUE(row->Getedit_style_data("SettingIcon.StyleLookup").IsEmpty());
    }
  };
  std::vector<TChoiceRow> rules;
  const char* const titles[] = {"each start", "daily", "weekly", "monthly", "once a version", "never", "automatic"};
  for (size_t n = 0; n < std::size(titles); ++n) rules.push_back({titles[n], update_rule_texts[n]});
  check("update_rule", rules);
  check("output_mode", {{"target folder", "Save the converted file to a defined target folder"},
                        {"input folder", "Save the converted file to the source folder"}});
  check("output_overwrite", {{"overwrite", "Always overwrite without asking"},
                             {"rename", "Automatically rename the file as filename(index)"},
                             {"ask", "Ask what to do"}});
  check("convert_busy_policy", {{"Wait available", "Wait until the prefered encoder is available again"},
                                {"Try next available or wait", "Try to use the next encoder available or if none, wait"}});
  // Each profile is helped by its row's hint.
  check("convert_profile", {{"Compatible (MP4, H.264 FHD + AC3)", nullptr},
                            {"For the web (WEBM, VP9, OPUS)", nullptr},
                            {"Recent players (MKV, HEVC, AAC)", nullptr},
                            {"High quality Web (MKV, AV1, Opus)", nullptr},
                            {"Audio only (MP3)", nullptr}});
  EXPECT_EQ(row_of(*store, "update_rule")->Gethint(),
            "Set how and when the software updates are searched from Internet");
  std::shared_ptr<IAppSettingGuiAdapter> daily;
  ASSERT_TRUE(choices_of(*store, "update_rule")->getchoice(1)->have_gui_adapter(daily));
  EXPECT_EQ(daily->Gethint(), "Search for update once a day, prompt for installation");
  std::shared_ptr<IAppSettingGuiAdapter> av1;
  ASSERT_TRUE(choices_of(*store, "convert_profile")->getchoice(3)->have_gui_adapter(av1));
  EXPECT_EQ(av1->Gethint(), "AV1 video, Opus audio, MKV container. For high end computer");

  const auto themes = choices_of(*store, "gui_theme");
  EXPECT_EQ(themes->Getunit_name(), "theme_profile");
  check("gui_theme", {{"dark", "Visual theme with dark background and light text color"},
                      {"light", "Visual theme with light background and dark text color"}});
  EXPECT_EQ(themes->getchoice(0)->Getchoice_name(), "dark");
}

TEST_F(ProgramSettings, EncoderChoicesFollowTheCatalogue) {
  auto store = built();
  const auto hevc = choices_of(*store, "encoders_hevc");
  EXPECT_EQ(hevc->Getunit_name(), "hevc");
  const auto choices = hevc->Getlist();
  // Unavailable encoders are offered too: the list is the whole catalogue's.
  const char* const expected[][3] = {
      {"libx265", "Videolan x265", "H.265 / HEVC software encoder via Videolan x265 library"},
      {"libkvazaar", "kvazaar", "H.265 / HEVC encoder via kvazaar library"},
      {"hevc_videotoolbox", "VideoToolBox hevc", "HEVC encoder via Apple VideoToolBox Encoder"}};
  ASSERT_EQ(choices.size(), std::size(expected));
  for (size_t n = 0; n < choices.size(); ++n) {
    EXPECT_EQ(choices[n]->Getchoice_name(), expected[n][0]);
    EXPECT_EQ(choices[n]->Getvalue_as_string(), expected[n][0]);
    EXPECT_EQ(choices[n]->Getchoice_caption(), expected[n][1]);
    EXPECT_EQ(choices[n]->Getchoice_help(), expected[n][2]);
  }
  const auto catalogue = encoder_dictionary();
  const std::pair<const char*, const char*> others[] = {{"encoders_h264", "h264"}, {"encoders_vp9", "vp9"},
                                                        {"encoders_av1", "av1"},   {"encoders_ac3", "ac3"},
                                                        {"encoders_aac", "aac"},   {"encoders_opus", "opus"},
                                                        {"encoders_mp3", "mp3"}};
  for (const auto& [key, list] : others) {
    const auto choices_of_key = choices_of(*store, key);
    EXPECT_EQ(choices_of_key->Getunit_name(), list);
    std::vector<std::shared_ptr<IffmpegEncoder>> encoders;
    catalogue->list_encoders(list, encoders);
    std::vector<std::string> expected_names, names;
    for (const auto& encoder : encoders) expected_names.push_back(encoder->codec_name());
    for (const auto& choice : choices_of_key->Getlist()) names.push_back(choice->Getchoice_name());
    EXPECT_FALSE(names.empty()) << key;
    EXPECT_EQ(names, expected_names) << key;
  }
  // The new lists leave the declared defaults.
  TPelloraSettings record;
  ASSERT_TRUE(read_settings(record, store));
  EXPECT_EQ(record.encoders_hevc.size(), 3u);
}

TEST_F(ProgramSettings, AMissingChoiceListEndsTheBuildAndReadersGoOn) {
  struct TCase {
    const char* key;
    const TTypeInfo* type;
    const char* error;  // empty: the build succeeds
  };
  const TCase cases[] = {
      {"convert_max", &type_info_of<int32_t>(), ""},  // the others are missing: skipped
      {"update_rule", &type_info_of<Rule>(), "Missing choice in update_rule setting"},
      {"output_mode", &type_info_of<econvert_output>(), "Missing choice in output_mode setting"},
      {"output_overwrite", &type_info_of<eoverwrite_mode>(), "Missing choice in output_overwrite setting"},
      {"convert_profile", &type_info_of<econvert_profiles>(), "Missing choice in convert_profile setting"},
      {"convert_busy_policy", &type_info_of<ebusy_policy>(), "Missing choice in convert_busy_policy setting"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.key);
    auto store = new_app_settings({});
    stores_.push_back(store);
    ::testing::internal::CaptureStderr();
    store->build_settings(tmp_ / "settings.json", [&c](const std::shared_ptr<IAppSettings>& settings, int32_t&) {
      const auto setting = settings->setting_create(c.key, c.type);
      if (*c.error == 0) setting->get_setting_preset()->preset_default(TValue::From(int32_t(5)), "");
      present_settings(settings);
    });
    const auto state = store->wait_settings_built(10000);
    const std::string told = ::testing::internal::GetCapturedStderr();
    TPelloraSettings record;
    record.convert_max = -1;
    if (*c.error == 0) {
      ASSERT_EQ(state, EAppSettingsState::ss_ready);
      EXPECT_EQ(setting_of(*store, c.key)->get_setting_group(), "Conversion");
      EXPECT_TRUE(read_settings(record, store));
      EXPECT_EQ(record.convert_max, 5);
      continue;
    }
    ASSERT_EQ(state, EAppSettingsState::ss_error);
    EXPECT_EQ(store->get_build_error(), c.error);
    EXPECT_THAT(told, ::testing::HasSubstr(c.error));
    EXPECT_FALSE(read_settings(record, store));
    EXPECT_EQ(record.convert_max, -1);
  }
}

}  // namespace
}  // namespace pellora
