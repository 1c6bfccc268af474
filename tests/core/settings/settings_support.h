// What the settings tests share: a row that records what it is asked, a
// locale database of a few made-up locales, and stores of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/text/international.h"
#include "core/process/os_utils_version.h"
#include "core/settings/appsettings_core.h"
#include "core/settings/appsettings_secrets.h"
#include "core/text/utils_bytestring.h"

namespace zuv::testing {

// A settings-list row without widgets: it matches a search when its search
// tags contain the text, and remembers the visibility it was given.
class TRecordingAdapter : public IAppSettingGuiAdapter {
public:
  // Tests pass the tags, the text search_match looks in; the title starts empty.
  explicit TRecordingAdapter(std::string tags = "") : tags_(std::move(tags)) {}

  std::string Gettitle() override { return title_; }
  void Settitle(const std::string& value) override { title_ = value; }
  // substr cuts at the end of the text, so a title shorter than four bytes, even an empty one, is
  // returned whole. The cut counts bytes and can split a UTF-8 character.
  std::string Getshort() override { return title_.substr(0, 4); }
  void Setshort(const std::string&) override {}
  std::string Gethint() override { return ""; }
  void Sethint(const std::string&) override {}
  std::string Getsearch_tags() override { return tags_; }
  void Setsearch_tags(const std::string& value) override { tags_ = value; }
  std::string Getedit_style_lookup() override { return ""; }
  void Setedit_style_lookup(const std::string&) override {}
  std::string Getselect_style_lookup() override { return ""; }
  void Setselect_style_lookup(const std::string&) override {}
  // Reports the edit side alone. After set_visibility(true, false) this answers false although the
  // row is shown in the selection.
  bool Getvisible() override { return in_edit; }
  // Sets both sides at once and leaves visibility_calls alone, so that counter covers
  // set_visibility only.
  void Setvisible(bool value) override { in_edit = in_select = value; }
  bool Getenabled() override { return true; }
  void Setenabled(bool) override {}
  EAppSettingAcceptState Getaccept() override { return accept; }
  void Setaccept(EAppSettingAcceptState value) override { accept = value; }
  TValue Getedit_style_data(const std::string&) override { return {}; }
  void Setedit_style_data(const std::string&, const TValue&) override {}
  std::string Getlocalised_style_data(const std::string&) override { return ""; }
  void Setlocalised_style_data(const std::string&, const std::string&) override {}
  int32_t Getimage_index() override { return 0; }
  void Setimage_index(int32_t) override {}
  // Accepts the views without keeping them; the two getters below go on returning null.
  bool set_gui_objects(std::shared_ptr<IAppSettingRowView>, std::shared_ptr<IAppSettingRowView>) override {
    return true;
  }
  std::shared_ptr<IAppSettingRowView> Getedit_object() override { return nullptr; }
  std::shared_ptr<IAppSettingRowView> Getselect_object() override { return nullptr; }
  // A plain, case-sensitive substring test: with the tags "folder output", "output" matches and
  // "Output" does not. An empty term is found at position 0 and so matches every row.
  bool search_match(const std::string& search_term) override { return tags_.find(search_term) != std::string::npos; }
  void set_description(const std::string&) override {}
  // Counts the call even if both values stay the same. That lets a test see whether the store
  // recomputed at all, which the flags alone cannot show.
  void set_visibility(bool select, bool edit) override {
    in_select = select;
    in_edit = edit;
    ++visibility_calls;
  }
  // Counts the full refreshes; a call with false leaves no trace.
  void refresh_gui(bool all) override { refreshed_all += all ? 1 : 0; }
  void close_dropdown() override {}

  // The recorded state is public so that tests can read it directly. Both flags start false, so a
  // row looks hidden until the store has updated it.
  bool in_select = false;
  bool in_edit = false;
  int visibility_calls = 0;
  int refreshed_all = 0;
  EAppSettingAcceptState accept = EAppSettingAcceptState::acceptstate_ok;

private:
  std::string title_;
  std::string tags_;
};

// A locale of which only the names the settings engine reads are known.
class TFakeLocale : public ILocale {
public:
  // Five strings in a row are easy to swap: identifier with underscore, ISO 639-1 code, language
  // in English, language in itself, and display name in that language.
  TFakeLocale(std::string id, std::string iso1, std::string lang_eng, std::string lang_loc, std::string display_loc)
      : id_(std::move(id)), iso1_(std::move(iso1)), eng_(std::move(lang_eng)), loc_(std::move(lang_loc)),
        display_(std::move(display_loc)) {}

  // The identifier exactly as given, for example "fr_FR".
  std::string platform_langid() override { return id_; }
  std::string language_code() override {
    // Works on a copy, so the stored identifier keeps its underscore: "fr_FR" gives "fr-FR" here,
    // and find_lang accepts both forms.
    std::string code = id_;
    std::replace(code.begin(), code.end(), '_', '-');
    return code;
  }
  std::string iso639_1_lang_code() override { return iso1_; }
  std::string lang_eng() override { return eng_; }
  std::string lang_loc() override { return loc_; }
  std::string display_loc() override { return display_; }

  // From here on the overrides mostly return fixed neutral values, just to satisfy the interface;
  // a test that needs one of them has to give it a real value first.
  std::string country_emoji() override { return ""; }
  bool user_default() override { return false; }
  bool system_default() override { return false; }
  bool installed() override { return true; }
  bool supported() override { return true; }
  std::string Getday_name_long(int32_t) override { return ""; }
  std::string Getmonth_name_long(int32_t) override { return ""; }
  std::string Getday_name_short(int32_t) override { return ""; }
  std::string Getmonth_name_short(int32_t) override { return ""; }
  int32_t win_codepage() override { return 0; }
  int32_t codepage() override { return 0; }
  std::string country_eng() override { return ""; }
  std::string country_loc() override { return ""; }
  std::string country_usr() override { return ""; }
  std::string display_eng() override { return ""; }
  std::string display_usr() override { return ""; }
  std::string iso3166_country_code() override { return ""; }
  std::string iso639_2_lang_code() override { return ""; }
  std::string lang_usr() override { return ""; }
  int32_t mac_codepage() override { return 0; }
  int32_t sort_id() override { return 0; }
  int32_t windows_lcid() override { return 0; }
  std::string country_flag_id() override { return ""; }
  // The one flag identifier with content: it repeats the two-letter language code.
  std::string lang_flag_id() override { return iso1_; }
  ELocaleFlags flags() override { return 0; }
  char16_t duration_char(EDurationType) override { return u' '; }
  std::string duration_word(EDurationType, bool) override { return ""; }
  bool have_lcid() override { return false; }
  bool lang_only() override { return false; }
  bool load(bool) override { return true; }
  std::string locale_format(std::string_view) override { return ""; }
  bool lcid_match(int32_t, bool) override { return false; }
  std::string data_string(EInternationalData) override { return ""; }
  std::vector<std::string> BuildPhpTableItem(int32_t) override { return {}; }
  std::string build_size_string(uint64_t, bool) override { return ""; }
  std::string build_speed_string(uint64_t, bool) override { return ""; }
  std::string build_duration_string(double) override { return ""; }
  void set_flags_id(std::string_view, std::string_view) override {}

private:
  std::string id_, iso1_, eng_, loc_, display_;
};

// A database of the given locales: find looks at the ISO 639-1 code and the
// English and own names as the criteria ask, find_lang at the identifier.
class TFakeInternational : public IInternational {
public:
  // The list must not be empty, because user_default and system_default take its front element,
  // which is undefined for an empty vector. The order matters too: the first locale is the default
  // and wins when several match.
  explicit TFakeInternational(std::vector<std::shared_ptr<ILocale>> locales) : locales_(std::move(locales)) {}

  // One matching criterion is enough. With sc_lang_eng set, "FRENCH" is lowered to "french" and
  // finds the French locale; with sc_iso639_1 alone the same text finds nothing.
  bool find(std::string_view something, std::shared_ptr<ILocale>& rec, EIntlSearchCriterias criteria) override {
    const std::string text = ascii_lower(something);
    for (const auto& locale : locales_) {
      // A name is compared only if its bit is in the criteria, so a text that fits a name the
      // caller did not ask for is passed over.
      if ((in_set(criteria, sc_iso639_1) && ascii_lower(locale->iso639_1_lang_code()) == text) ||
          (in_set(criteria, sc_lang_eng) && ascii_lower(locale->lang_eng()) == text) ||
          (in_set(criteria, sc_lang_loc) && ascii_lower(locale->lang_loc()) == text)) {
        rec = locale;
        return true;
      }
    }
    // Clears the caller's variable on a miss, so a record from an earlier search cannot be taken
    // for the result.
    rec = nullptr;
    return false;
  }
  // Compares exactly, unlike find: "fr_FR" and "fr-FR" are found, while "fr" and "FR-fr" are not.
  bool find_lang(std::string_view lang_code, std::shared_ptr<ILocale>& rec) override {
    for (const auto& locale : locales_) {
      if (locale->platform_langid() == lang_code || locale->language_code() == lang_code) {
        rec = locale;
        return true;
      }
    }
    rec = nullptr;
    return false;
  }

  // User and system default are the same locale, the first in the list; with TFakeLocalesScope
  // that is French.
  std::shared_ptr<ILocale> user_default() override { return locales_.front(); }
  std::shared_ptr<ILocale> system_default() override { return locales_.front(); }
  // Returns null for any index. Code that needs the locales one by one has to use AsArray.
  std::shared_ptr<ILocale> Getlocales(int32_t) override { return nullptr; }
  int32_t count() override { return static_cast<int32_t>(locales_.size()); }
  std::vector<std::shared_ptr<ILocale>> AsArray() override { return locales_; }
  std::shared_ptr<ILocale> software_locale() override { return nullptr; }
  std::string BuildPhpTable() override { return ""; }
  // Locking does nothing, since the list does not change after construction.
  void lock() override {}
  void unlock() override {}
  void load_static() override {}
  bool load_dynamic() override { return true; }
  bool load(bool) override { return true; }
  bool add_locale(std::string_view, int32_t) override { return false; }
  bool add_winlcid(int32_t) override { return false; }
  bool find_lcid(int32_t, std::shared_ptr<ILocale>&, bool) override { return false; }
  // The sort order asked for is ignored, as are the criteria below: both return the full list in
  // the order given.
  std::vector<std::shared_ptr<ILocale>> sorted_array(int32_t, bool) override { return locales_; }
  std::vector<std::shared_ptr<ILocale>> select_locales(EIntlSelectCriteria, bool) override { return locales_; }
  bool software_is_localised(std::shared_ptr<ILocale>&) override { return false; }

private:
  std::vector<std::shared_ptr<ILocale>> locales_;
};

// French and German, installed as the locale database while it lives.
class TFakeLocalesScope {
public:
  // set_international returns the database it replaces, which is kept for the destructor.
  TFakeLocalesScope()
      : locales_{std::make_shared<TFakeLocale>("fr_FR", "fr", "French", "français", "français (France)"),
                 std::make_shared<TFakeLocale>("de_DE", "de", "German", "Deutsch", "Deutsch (Deutschland)")},
        previous_(set_international(std::make_shared<TFakeInternational>(locales_))) {}
  // Puts the earlier database back. Nested scopes must end in reverse order, as local variables
  // do, or an older database would overwrite a newer one.
  ~TFakeLocalesScope() { set_international(previous_); }
  // The reference is valid only as long as the scope object lives.
  const std::vector<std::shared_ptr<ILocale>>& locales() const { return locales_; }

private:
  // Must stay declared before previous_: members are initialised in declaration order, and the
  // initialiser of previous_ already copies this list.
  std::vector<std::shared_ptr<ILocale>> locales_;
  std::shared_ptr<IInternational> previous_;
};

// A version object of a made-up executable.
class TFakeExeVersion : public IExeVersion {
public:
  // The path, version, hash text and product number appear literally in the header that the
  // settings file test expects.
  std::string path() override { return "/opt/pellora/pellora"; }
  bool this_exe() override { return true; }
  std::string version() override { return "1.2.3"; }
  std::string hash_text() override { return "00ff"; }
  // The same two bytes that hash_text spells as "00ff"; change them together.
  std::vector<uint8_t> hash_bytes() override { return {0x00, 0xff}; }
  // Written to the file's header as "zuv_pid".
  int32_t product_id() override { return 79; }
  int64_t file_size() override { return 0; }
  ETargetPlatform target() override { return targetplatform_unknown; }
  bool target_is_current() override { return true; }
  bool up_to_date() override { return true; }
  bool refresh() override { return true; }
  bool target_runs_here() override { return true; }
};

// A setting of the type of `def` with `def` as its preset default.
inline std::shared_ptr<IAppSetting> declare(IAppSettings& store, const std::string& name, const TValue& def) {
  // The C++ type of the default decides the setting's type, so callers write int32_t(8) or
  // int64_t(0) explicitly. Declaring a name again with another type raises EAppSettingsException.
  auto setting = store.setting_create(name, def.TypeInfo());
  setting->get_setting_preset()->preset_default(def, "");
  return setting;
}

// A store of the test's own whose build declared its settings and loaded
// `path`; the test fails unless it became ready.
inline std::shared_ptr<IAppSettingsInternal> built_store(const std::string& path,
                                                         std::function<void(IAppSettings&)> declarations,
                                                         TAppSettingsOptions options = {}) {
  auto store = new_app_settings(std::move(options));
  // The declarations are captured by value because the callback runs while this function is
  // already waiting and could still be running if the wait times out.
  store->build_settings(path, [declarations](const std::shared_ptr<IAppSettings>& settings, int32_t& revision) {
    // The revision that ends up in the header of a saved file, where the tests look for 7.
    revision = 7;
    // An empty std::function may be passed for a store with no settings of its own; calling it
    // would throw.
    if (declarations) declarations(*settings);
  });
  // An EXPECT and not an ASSERT, because an ASSERT returns without a value and cannot be used in a
  // function that returns one. The store is therefore handed back even if the build failed.
  EXPECT_EQ(store->wait_settings_built(10000), EAppSettingsState::ss_ready);
  return store;
}

// A secret store in memory; it refuses writes while `refuse` is set.
class TFakeSecretStore : public ISecretStore {
public:
  // Overwrites an existing secret of the same key. While refuse is set the map is left as it was.
  bool write_secret(const std::string& key, const std::string& secret) override {
    if (refuse) return false;
    secrets[key] = secret;
    return true;
  }
  bool read_secret(const std::string& key, std::string& secret) override {
    const auto it = secrets.find(key);
    // Refusal covers reading as well, and looks the same to the caller as an unknown key: false,
    // with the secret variable untouched.
    if (refuse || it == secrets.end()) return false;
    secret = it->second;
    return true;
  }
  // Ignores refuse and reports success for an absent key too, since erasing one from a map does
  // nothing.
  bool delete_secret(const std::string& key) override {
    secrets.erase(key);
    return true;
  }

  // Public, so a test can place secrets beforehand or inspect what was written.
  std::map<std::string, std::string> secrets;
  bool refuse = false;
};

// Installs a secret store while it lives.
class TSecretStoreScope {
public:
  // The current store is fetched in the initialiser, before the body replaces it; afterwards it
  // could no longer be obtained.
  explicit TSecretStoreScope(std::shared_ptr<ISecretStore> store) : previous_(secret_store()) {
    set_secret_store(std::move(store));
  }
  // Restores whatever was set before. As with the locale scope, nested scopes have to end in
  // reverse order.
  ~TSecretStoreScope() { set_secret_store(previous_); }

private:
  // Shares ownership, so the earlier store stays alive while it is replaced.
  std::shared_ptr<ISecretStore> previous_;
};

}  // namespace zuv::testing
