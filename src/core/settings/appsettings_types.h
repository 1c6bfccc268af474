// Types shared by the settings engine: its enumerations, the records of the
// list settings, the exception of the unit, the handler types and the view
// side of a setting (IAppSettingGuiAdapter).
//
// Every handler is a std::function called on the thread that made the
// change, after the store's and the setting's locks are released; a GUI
// adapter that touches widgets posts that work to the main thread itself
// (core/process/main_thread_dispatcher.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/text/exceptions.h"
#include "core/text/type_descriptors.h"

namespace zuv {

class IAppSetting;
class IAppSettingGroup;
class IAppSettings;
class IAppSettingsInternal;
class IAppSettingValueReadOnly;
class IAppSettingValueReadWrite;
class IOptionChoice;
class IOptionChoices;
class IOptionChoicesPreset;
class IAppSettingGuiAdapter;
class IAppSettingRowView;

// Errors of the settings engine: broken declarations and broken data. Casts
// of a value to a type it cannot become raise EInvalidCast instead.
class EAppSettingsException : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// The store's state. ss_parsing_cmdline, ss_loading_translation and
// ss_establishing_choices are never entered.
enum class EAppSettingsState : uint8_t {
  ss_uninitialized,
  ss_build_settings,
  ss_parsing_cmdline,
  ss_loading_translation,
  ss_establishing_choices,
  ss_ready,
  ss_editing,
  ss_error,
};
ZUV_DESCRIBE_ENUM(EAppSettingsState, "appsettings.core", ss_uninitialized, ss_build_settings, ss_parsing_cmdline,
                  ss_loading_translation, ss_establishing_choices, ss_ready, ss_editing, ss_error)

// The user levels; a higher level shows more settings.
enum class EAppSettingExpertise : uint8_t {
  settingexpertise_basic,
  settingexpertise_intermediate,
  settingexpertise_advanced,
  settingexpertise_expert,
};
ZUV_DESCRIBE_ENUM(EAppSettingExpertise, "appsettings.core", settingexpertise_basic, settingexpertise_intermediate,
                  settingexpertise_advanced, settingexpertise_expert)

enum class EAppSettingAccess : uint8_t { settingaccess_rwall, settingaccess_ro };
ZUV_DESCRIBE_ENUM(EAppSettingAccess, "appsettings.core", settingaccess_rwall, settingaccess_ro)

enum class EAppSettingValueFlag : uint8_t {
  svflag_choice_only,     // the value must be one of the choices
  svflag_choice_dynamic,  // the choice list is built on demand
  svflag_modified,
  svflag_minimum,
  svflag_default,
  svflag_maximum,
  svflag_from_cmdline,
  svflag_user_defined,
  svflag_null,
};
ZUV_DESCRIBE_ENUM(EAppSettingValueFlag, "appsettings.core", svflag_choice_only, svflag_choice_dynamic,
                  svflag_modified, svflag_minimum, svflag_default, svflag_maximum, svflag_from_cmdline,
                  svflag_user_defined, svflag_null)
using EAppSettingValueFlags = TEnumSet<EAppSettingValueFlag>;

enum class EAppSettingDataValidation : uint8_t {
  datavalid_none,
  datavalid_language_code,
  datavalid_file_executable,
  datavalid_file_readonly,
  datavalid_file_readwrite,
  datavalid_dir_readonly,
  datavalid_dir_readwrite,
  datavalid_url,
  datavalid_email,
  datavalid_regex,
  datavalid_date_only,
  datavalid_time_only,
  datavalid_datetime,
  datavalid_ordered_choice,
  datavalid_custom,
};
ZUV_DESCRIBE_ENUM(EAppSettingDataValidation, "appsettings.core", datavalid_none, datavalid_language_code,
                  datavalid_file_executable, datavalid_file_readonly, datavalid_file_readwrite,
                  datavalid_dir_readonly, datavalid_dir_readwrite, datavalid_url, datavalid_email,
                  datavalid_regex, datavalid_date_only, datavalid_time_only, datavalid_datetime,
                  datavalid_ordered_choice, datavalid_custom)

enum class EAppValueArrayType : uint8_t {
  arraytype_single,  // not an array
  arraytype_choice_no_duplicate,
  arraytype_choice_allow_duplicate,
  arraytype_no_duplicate,
  arraytype_allow_duplicate,
};
ZUV_DESCRIBE_ENUM(EAppValueArrayType, "appsettings.core", arraytype_single, arraytype_choice_no_duplicate,
                  arraytype_choice_allow_duplicate, arraytype_no_duplicate, arraytype_allow_duplicate)

enum class EAppSettingAcceptState : uint8_t { acceptstate_ok, acceptstate_warn, acceptstate_error };
ZUV_DESCRIBE_ENUM(EAppSettingAcceptState, "appsettings.core", acceptstate_ok, acceptstate_warn, acceptstate_error)

// The answer of every change of an edited value.
enum class EAppSettingValueSetResult : uint8_t {
  valueset_ok,        // changed
  valueset_nochange,  // equal to the old value (or to the initial element)
  valueset_warn,      // accepted by a tracking handler with a warning; stored
  valueset_reject,    // refused by a tracking handler, or not available
  valueset_badtype,   // an element of another type than the array's elements
  valueset_badindex,  // index out of range, not an array, or array/single mismatch
};
ZUV_DESCRIBE_ENUM(EAppSettingValueSetResult, "appsettings.core", valueset_ok, valueset_nochange, valueset_warn,
                  valueset_reject, valueset_badtype, valueset_badindex)

enum class ECommandLineArgumentError : uint8_t {
  cla_noerror,
  cla_unknown_argument,
  cla_missing_value,
  cla_invalid_value,
};
ZUV_DESCRIBE_ENUM(ECommandLineArgumentError, "appsettings.core", cla_noerror, cla_unknown_argument,
                  cla_missing_value, cla_invalid_value)

// A command-line form of a setting (kept, not parsed).
struct TCommandLineArgument {
  std::string prefix;
  std::string argument;
  std::string associated_value;
  ECommandLineArgumentError error_code = ECommandLineArgumentError::cla_noerror;
  std::string help_text;
};

// One entry of an ordered preference list: a choice name, a number (for the
// encoder lists the most instances at once, 0 = no limit) and whether the
// entry is used.
struct TSettingIdNumber {
  std::string id;
  int32_t number = 0;
  bool enabled = false;
};
ZUV_DESCRIBE_RECORD(TSettingIdNumber, "appsettings.core", id, number, enabled)

// One entry of a credential list.
struct TSettingCredential {
  std::string match_string;
  std::string username;
  std::string password;
  std::string twofactor;
  std::string videopass;
};
ZUV_DESCRIBE_RECORD(TSettingCredential, "appsettings.core", match_string, username, password, twofactor, videopass)

// Handlers.
using TOnSettingValueUpdatedEvent =
    std::function<void(const std::shared_ptr<IAppSetting>& setting, const TValue& value, bool& need_restart)>;
using TOnSettingValueTrackingEvent = std::function<void(
    const std::shared_ptr<IAppSetting>& sender, const std::shared_ptr<IAppSettingGuiAdapter>& gui,
    const std::shared_ptr<IAppSettingValueReadOnly>& old_value,
    const std::shared_ptr<IAppSettingValueReadWrite>& new_value, EAppSettingAcceptState& accept)>;
using TOnSettingArrayValueTrackingEvent = std::function<void(
    const std::shared_ptr<IAppSetting>& sender, const std::shared_ptr<IAppSettingGuiAdapter>& gui, int32_t index,
    const TValue& old_value, TValue& new_value, EAppSettingValueSetResult& value_accept,
    EAppSettingAcceptState& accept)>;
using TOnSettingValueGuiEditorEvent = std::function<void(
    const std::shared_ptr<IAppSetting>& sender, const std::shared_ptr<IAppSettingGuiAdapter>& gui,
    const std::shared_ptr<IAppSettingValueReadWrite>& edit_value, EAppSettingAcceptState& accept)>;
using TOnChoiceNotifyEvent = std::function<void(const std::shared_ptr<IOptionChoices>& sender)>;
// The declaration callback of build_settings.
using TsettingsBuildCallback = std::function<void(const std::shared_ptr<IAppSettings>& settings, int32_t& revision)>;
using TValueCallback = std::function<void(const TValue& value)>;

// One list item that shows a setting, group or choice: the row of the
// settings list or the item of its navigation list. The settings list
// implements it over its widgets; the row adapter drives it on the GUI
// thread.
class IAppSettingRowView {
public:
  virtual ~IAppSettingRowView() = default;
  virtual void Settext(const std::string& value) = 0;
  // Shown as the item's tooltip when not empty.
  virtual void Sethint(const std::string& value) = 0;
  // The style the item is drawn with (its elements and editors).
  virtual void Setstyle_lookup(const std::string& value) = 0;
  // Data for the element at a path of the style ("description.Text"),
  // applied whenever the style is applied.
  virtual void Setstyle_data(const std::string& style_name, const TValue& value) = 0;
  virtual bool Getvisible() = 0;
  virtual void Setvisible(bool value) = 0;
  virtual bool Getenabled() = 0;
  virtual void Setenabled(bool value) = 0;
  // Applies the style again once the current event has been handled, never
  // inside the call (which rebuilds a row's editors).
  virtual void refresh_style() = 0;
  // Closes the item's choice drop-down when it is open.
  virtual void close_dropdown() = 0;
};

// The view side of one setting, group or choice: the settings list's row.
// It keeps what the declarations give for display and, once the settings
// list has bound it to its list items, drives them; before that its row
// operations only keep their state, which binding gives to the items. Titles, hints and search tags are kept
// untranslated and translated when read or matched.
class IAppSettingGuiAdapter {
public:
  virtual ~IAppSettingGuiAdapter() = default;
  virtual std::string Gettitle() = 0;
  virtual void Settitle(const std::string& value) = 0;
  // The stored short title, else the first four characters of the title.
  virtual std::string Getshort() = 0;
  virtual void Setshort(const std::string& value) = 0;
  virtual std::string Gethint() = 0;
  virtual void Sethint(const std::string& value) = 0;
  virtual std::string Getsearch_tags() = 0;
  virtual void Setsearch_tags(const std::string& value) = 0;
  virtual std::string Getedit_style_lookup() = 0;
  virtual void Setedit_style_lookup(const std::string& value) = 0;
  virtual std::string Getselect_style_lookup() = 0;
  virtual void Setselect_style_lookup(const std::string& value) = 0;
  // Whether the row in the settings list is shown.
  virtual bool Getvisible() = 0;
  virtual void Setvisible(bool value) = 0;
  virtual bool Getenabled() = 0;
  virtual void Setenabled(bool value) = 0;
  virtual EAppSettingAcceptState Getaccept() = 0;
  virtual void Setaccept(EAppSettingAcceptState value) = 0;
  // Style data by element path ("checkbox.Text"); an empty value removes it.
  virtual TValue Getedit_style_data(const std::string& style_name) = 0;
  virtual void Setedit_style_data(const std::string& style_name, const TValue& value) = 0;
  virtual std::string Getlocalised_style_data(const std::string& style_name) = 0;
  virtual void Setlocalised_style_data(const std::string& style_name, const std::string& value) = 0;
  virtual int32_t Getimage_index() = 0;
  virtual void Setimage_index(int32_t value) = 0;
  // Binds the row of the settings list and the item of the navigation list
  // (either may be nullptr); the adapter does not own them.
  virtual bool set_gui_objects(std::shared_ptr<IAppSettingRowView> aEdit,
                               std::shared_ptr<IAppSettingRowView> aSelect) = 0;
  // The bound items; nullptr before binding or once they are gone.
  virtual std::shared_ptr<IAppSettingRowView> Getedit_object() = 0;
  virtual std::shared_ptr<IAppSettingRowView> Getselect_object() = 0;
  // Whether the row matches the settings list's search text.
  virtual bool search_match(const std::string& search_term) = 0;
  virtual void set_description(const std::string& txt) = 0;
  // Shows or hides the item of the navigation list and the row.
  virtual void set_visibility(bool in_select, bool in_edit) = 0;
  virtual void refresh_gui(bool all) = 0;
  virtual void close_dropdown() = 0;
};

}  // namespace zuv
