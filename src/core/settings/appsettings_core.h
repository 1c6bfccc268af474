// The settings engine: settings, setting groups and the settings store.
//
// A setting (IAppSetting) is one named, typed value of the configuration
// with its metadata: help, group, user level, access, flags, validation,
// array rules, preset (choice list, limits, default), its committed current
// value, the edit value of a running edit, its handlers and its row in the
// settings list. The store (IAppSettings) owns every setting, group and named
// choice list in creation order, is filled by a declaration callback on a
// build thread, loads and saves the settings file and saves lazily after
// commits on a thread of its own.
//
// Settings file: one compact JSON object, non-ASCII characters escaped,
// written with mode 0600 through TAtomicFileWriter. First member
// "zuv_settings" = {"timestamp" (Unix seconds, UTC), "revision", and when the
// executable's version object is there "exe", "exe_version", "exe_hash",
// "zuv_pid"}; then one member per setting whose value differs from its
// default, in the JSON form of tvalue_to_json with the kind ({"tk":1,"v":8}).
// A file that is not JSON or has no header is kept as
// "settings.json.corrupt-yyyymmdd-hhnnss", told as a refused file
// (set_aside_refused_file), and the defaults load.
//
// Locks: one std::shared_mutex per store and per setting; the store's is
// taken before a setting's, never the other way round. Handlers, adapters
// and validators are called with no lock held. Settings and groups refer to
// their store weakly; `clear` (or the store's end) releases what settings
// hold, so no cycle outlives the store.
//
// The list records TSettingIdNumber and TSettingCredential are described with
// the unit "appsettings.core" (qualified names "appsettings.core.TSettingIdNumber",
// ...), which the settings file stores as "iqn".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/result.h"
#include "core/settings/appsettings_choices.h"
#include "core/settings/appsettings_types.h"
#include "core/settings/appsettings_values.h"

namespace zuv {

class IExeVersion;

// A custom check of an edit value.
class IAppSettingValueValidator {
public:
  virtual ~IAppSettingValueValidator() = default;
  virtual void check(const std::shared_ptr<IAppSetting>& setting,
                     const std::shared_ptr<IAppSettingValueReadOnly>& current,
                     const std::shared_ptr<IAppSettingValueReadWrite>& edit, bool& valid) = 0;
};

class IAppSetting {
public:
  virtual ~IAppSetting() = default;
  virtual std::string get_setting_name() = 0;
  virtual void set_setting_name(const std::string& value) = 0;
  virtual std::string get_setting_help() = 0;
  virtual void set_setting_help(const std::string& value) = 0;
  virtual std::vector<TCommandLineArgument> get_setting_args() = 0;
  virtual void set_setting_args(const std::vector<TCommandLineArgument>& value) = 0;
  virtual EAppSettingExpertise get_setting_expertise() = 0;
  virtual void set_setting_expertise(EAppSettingExpertise value) = 0;
  virtual EAppSettingAccess get_setting_access() = 0;
  virtual void set_setting_access(EAppSettingAccess value) = 0;
  virtual EAppSettingValueFlags get_setting_flags() = 0;
  virtual void set_setting_flags(EAppSettingValueFlags value) = 0;
  // The current value; made from the preset default when there is none yet.
  virtual std::shared_ptr<IAppSettingValueReadOnly> get_current_value() = 0;
  virtual EAppValueArrayType get_array_type() = 0;
  virtual void set_array_type(EAppValueArrayType value) = 0;
  virtual int32_t get_value_count_min() = 0;
  virtual void set_value_count_min(int32_t value) = 0;
  virtual int32_t get_value_count_max() = 0;
  virtual void set_value_count_max(int32_t value) = 0;
  virtual std::string get_setting_group() = 0;
  virtual void set_setting_group(const std::string& value) = 0;
  virtual const TTypeInfo* get_setting_datatype() = 0;
  virtual void set_setting_datatype(const TTypeInfo* value) = 0;
  // The owning store; nullptr once it is gone or cleared.
  virtual std::shared_ptr<IAppSettingsInternal> get_parent() = 0;
  virtual EAppSettingDataValidation get_setting_validation() = 0;
  virtual void set_setting_validation(EAppSettingDataValidation value) = 0;
  virtual std::shared_ptr<IOptionChoicesPreset> get_setting_preset() = 0;
  // The edit value, started when there is none.
  virtual std::shared_ptr<IAppSettingValueReadWrite> get_edit_value() = 0;
  // The number of settings the store held when this one was created.
  virtual int32_t get_setting_index() = 0;
  virtual TOnSettingValueUpdatedEvent get_on_value_changed() = 0;
  virtual void set_on_value_changed(TOnSettingValueUpdatedEvent value) = 0;
  virtual TOnSettingValueTrackingEvent get_on_value_tracking() = 0;
  virtual void set_on_value_tracking(TOnSettingValueTrackingEvent value) = 0;
  virtual TOnSettingArrayValueTrackingEvent get_on_array_value_tracking() = 0;
  virtual void set_on_array_value_tracking(TOnSettingArrayValueTrackingEvent value) = 0;
  virtual TOnSettingValueGuiEditorEvent get_on_enter_editor() = 0;
  virtual void set_on_enter_editor(TOnSettingValueGuiEditorEvent value) = 0;
  virtual TOnSettingValueGuiEditorEvent get_on_exit_editor() = 0;
  virtual void set_on_exit_editor(TOnSettingValueGuiEditorEvent value) = 0;
  virtual std::shared_ptr<IAppSettingValueValidator> get_setting_validator() = 0;
  virtual void set_setting_validator(std::shared_ptr<IAppSettingValueValidator> value) = 0;
  // Set for good once a value-changed handler asked for a restart.
  virtual bool get_need_restart() = 0;
  virtual bool is_editing() = 0;
  virtual void enter_editor() = 0;
  virtual void exit_editor() = 0;
  virtual bool is_read_only() = 0;
  // The preset's own list, else the store's list of the preset's list name,
  // else with svflag_choice_dynamic a new list "<name>_dynchoice".
  virtual bool have_choices(std::shared_ptr<IOptionChoices>& aChoices) = 0;
  virtual bool have_group(std::shared_ptr<IAppSettingGroup>& aGroup) = 0;
  // Starts an edit (a copy of the current value) unless one runs; always true.
  virtual bool start_edit(std::shared_ptr<IAppSettingValueReadWrite>& edit_value) = 0;
  // Commits the edit value when it differs; the edit goes on. Whether it did.
  virtual bool apply_edit() = 0;
  // Ends the edit, committing it unless cancelled; whether the value changed.
  virtual bool end_edit(bool cancelled) = 0;
  // The preset default becomes the current (and edited) value; the
  // value-changed handler is always told.
  virtual void set_default() = 0;
  // Not available: stops with the assertion "ToDo".
  virtual bool set_argv(TCommandLineArgument& arg_struct) = 0;
  // The current value from src's member of the setting's name (the default
  // when absent or unfit); no handler is told, the store is not marked.
  virtual void LoadFromJson(const nlohmann::ordered_json& src) = 0;
  // Writes the setting's member into dst unless its value is the default
  // (always, with forced, when there is a value or a default).
  virtual void SaveToJson(nlohmann::ordered_json& dst, bool forced) = 0;
  virtual void set_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter> aAdapter) = 0;
  virtual bool have_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter>& aAdapter) = 0;
  // Commits are refused while changes are locked; answers the new count.
  virtual int32_t lock_changes() = 0;
  virtual int32_t unlock_changes() = 0;
  virtual bool can_commit() = 0;
  // A new current value unless locked or equal; whether it was stored.
  virtual bool commit(const TValue& aValue) = 0;
  // Asks the value-tracking handler about the current state; false for
  // acceptstate_error.
  virtual bool prevalidate_edit() = 0;
};

// What the setting's values and the store use of a setting.
class IAppSettingInternal : public IAppSetting {
public:
  // Raised by an edit value when its edited value changed.
  virtual void value_tracking(const TValue& old_value, const TValue& new_value) = 0;
  // Raised by an edit value before an element is inserted or replaced.
  virtual void array_value_tracking(int32_t index, const TValue& old_value, TValue& new_value,
                                    EAppSettingValueSetResult& value_accept) = 0;
  // The validator, or the check of the validation kind, on the edit value.
  virtual bool validate_edit() = 0;
  virtual bool request_choice_refresh() = 0;
};

class IAppSettingGroup {
public:
  virtual ~IAppSettingGroup() = default;
  virtual std::string get_group_name() = 0;
  virtual std::string get_group_help() = 0;
  virtual int32_t get_group_index() = 0;
  virtual void set_group_help(const std::string& value) = 0;
  // The group's settings in creation order.
  virtual std::vector<std::shared_ptr<IAppSetting>> get_group_settings() = 0;
  // The group's settings whose row is shown.
  virtual int32_t visible_settings_count() = 0;
  // The group's settings in the store's order; their count.
  virtual int32_t list_settings(std::vector<std::shared_ptr<IAppSetting>>& list) = 0;
  virtual bool add_setting(const std::shared_ptr<IAppSetting>& aSetting) = 0;
  virtual void set_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter> aAdapter) = 0;
  virtual bool have_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter>& aAdapter) = 0;
};

class IAppSettings {
public:
  virtual ~IAppSettings() = default;
  virtual std::vector<std::shared_ptr<IAppSetting>> get_settings() = 0;
  virtual std::vector<std::shared_ptr<IAppSettingGroup>> get_groups() = 0;
  virtual std::vector<std::shared_ptr<IAppSetting>> get_sorted_settings() = 0;
  virtual EAppSettingExpertise get_settings_expertise() = 0;
  // A new level starts an edit of "settings_expertise" holding it and
  // updates the visibility.
  virtual void set_settings_expertise(EAppSettingExpertise value) = 0;
  virtual std::vector<std::shared_ptr<IAppSettingGuiAdapter>> get_gui_adapters() = 0;
  virtual std::string get_search_term() = 0;
  virtual void set_search_term(const std::string& value) = 0;
  virtual bool need_restart() = 0;
  // Starts the lazy-save thread unless it runs.
  virtual void start_lazy_save() = 0;
  // Wakes the lazy-save thread for a last save of the pending commits (also
  // while an edit is open) and waits up to 11000 ms for its end; true when it
  // ended (at once when none runs).
  virtual bool stop_lazy_save() = 0;
  virtual void update_visibility() = 0;
  // Stops the lazy save (whose last pass still saves), waits for its thread
  // however long it takes, then empties the store. No other save starts once
  // it has begun.
  virtual void clear() = 0;
  // Settings declared from the fields of a record type: one setting per
  // field, keyed field_prefix + field name, of the field's type, with the
  // field's value in default_values as default. Enumerations (Boolean too)
  // are choice-only and share the store's choice list named after their
  // type; dynamic arrays admit no duplicates; nested records give settings
  // keyed by the field's key followed by theirs; fields of a type without
  // information are skipped. help_strings (may be nullptr) holds one help
  // text per created setting, ended by a null entry. The created settings,
  // in field order. Raises "instance is not a record type" for another type,
  // the out-of-range message for an enumeration default that is no choice
  // and the assertion "ToDo: Field <name> (<type>)" for sets, static arrays
  // and pointers.
  virtual std::vector<std::shared_ptr<IAppSetting>> add_record(const std::string& field_prefix,
                                                               const TTypeInfo* type_info, const void* default_values,
                                                               const char* const* help_strings) = 0;
  // Copies the committed value of the setting named like each field (no
  // prefix, nested records not filled) into out_settings, once the build has
  // ended; during an edit the committed values are read. Whether a field had
  // a setting; false at once, with out_settings untouched, after a failed
  // build or before any build began.
  virtual bool update_record(const TTypeInfo* type_info, void* out_settings) = 0;
  // Commits each field of in_settings to the setting of its name; the number
  // of settings whose value changed.
  virtual int32_t commit_record(const TTypeInfo* type_info, const void* in_settings) = 0;
  virtual std::shared_ptr<IAppSettingGroup> group_create(const std::string& aGroup_name) = 0;
  virtual bool group_find(const std::string& agroup_name, std::shared_ptr<IAppSettingGroup>& aGroup) = 0;
  virtual std::shared_ptr<IAppSettingGroup> group_build(const std::string& agroup_name,
                                                        const std::vector<std::string>& included_settings) = 0;
  virtual std::shared_ptr<IAppSettingGroup> group_build(
      const std::string& agroup_name, const std::vector<std::shared_ptr<IAppSetting>>& included_settings) = 0;
  virtual int32_t group_select(const std::string& agroup_name, std::vector<std::shared_ptr<IAppSetting>>& list) = 0;
  // The existing setting of that name and type, or a new one; another type
  // raises "Setting already exist with a different data type".
  virtual std::shared_ptr<IAppSetting> setting_create(const std::string& aSetting_name,
                                                      const TTypeInfo* aDataType) = 0;
  virtual bool setting_find(const std::string& aSetting_name, std::shared_ptr<IAppSetting>& aSetting) = 0;
  virtual bool setting_edit(const std::string& aSetting_name, std::shared_ptr<IAppSettingValueReadWrite>& aValue) = 0;
  // Typed reads of the current value; the default when there is no such setting.
  virtual std::string setting_string_value(const std::string& aSetting_name, const std::string& adefault) = 0;
  virtual std::vector<std::string> setting_stringarray_value(const std::string& aSetting_name) = 0;
  virtual bool setting_boolean_value(const std::string& aSetting_name, bool adefault) = 0;
  virtual int64_t setting_integer_value(const std::string& aSetting_name, int64_t adefault) = 0;
  virtual float setting_single_value(const std::string& aSetting_name, float adefault) = 0;
  virtual double setting_double_value(const std::string& aSetting_name, double adefault) = 0;
  // Only while ready (not during an edit): the setting's commit.
  virtual bool commit_value(const std::string& aSetting_name, const TValue& aValue) = 0;
  // Calls aCb with the current value while the setting's changes are locked.
  virtual bool pull_value(const std::string& aSetting_name, const TValueCallback& aCb) = 0;
  virtual std::shared_ptr<IOptionChoices> choices_create(const std::string& aChoices_name) = 0;
  virtual bool choices_find(const std::string& aChoices_name, std::shared_ptr<IOptionChoices>& aChoices) = 0;
  virtual bool choices_find(const TTypeInfo* atype_info, std::shared_ptr<IOptionChoices>& aChoices) = 0;
  // Declares (cb) and loads the settings on a build thread; an empty path is
  // KF_USER_APPDATA/ZUV/<exe name>/<major version>/settings.json. Raises
  // "can't build settings now" unless the store is uninitialized.
  virtual void build_settings(const std::string& settings_filepath, TsettingsBuildCallback cb) = 0;
  virtual bool editing_start() = 0;
  virtual bool editing_apply() = 0;
  virtual bool editing_end(bool was_cancelled) = 0;
  virtual bool editing_set_defaults() = 0;
};

class IAppSettingsInternal : public IAppSettings {
public:
  // A committed value has not been saved yet: counts one more change.
  virtual void set_modified() = 0;
  // What the program's own units and the tests use besides.
  virtual EAppSettingsState get_settings_state() = 0;
  virtual std::string get_settings_filepath() = 0;
  // Waits up to timeout_ms for the build thread's end; the state then.
  virtual EAppSettingsState wait_settings_built(uint32_t timeout_ms) = 0;
  // The message of the exception that ended the build in ss_error; empty
  // otherwise.
  virtual std::string get_build_error() = 0;
  // Whether a committed change waits for a save.
  virtual bool is_modified() = 0;
  // One save of the file, as the lazy save makes it (forced: every setting
  // with a value or a default). True only when the new file replaced the
  // old one; the store stays modified when a commit came after the save's
  // snapshot. Refused once clear has begun. A failure is logged here (once
  // until a save succeeds again) and says why (the call, errno, the path).
  virtual TResult save_settings(bool forced) = 0;
};

// Orders by creation index: -1, 0 or 1.
struct TAppSettingComparer {
  int operator()(const std::shared_ptr<IAppSetting>& left, const std::shared_ptr<IAppSetting>& right) const;
};
struct TAppSettingGroupComparer {
  int operator()(const std::shared_ptr<IAppSettingGroup>& left, const std::shared_ptr<IAppSettingGroup>& right) const;
};

// Parameters of a store.
struct TAppSettingsOptions {
  // How long the lazy-save thread sleeps between two looks at the store.
  uint32_t lazy_save_period_ms = 10000;
  // How long stop_lazy_save waits for the thread's end.
  uint32_t lazy_save_stop_timeout_ms = 11000;
  // The running executable's version object for the file's header (nullptr:
  // the header has no "exe" members). Asked at every save.
  std::function<std::shared_ptr<IExeVersion>()> exe_version;
  // Called by a save after it took its snapshot of the values and before the
  // file is replaced, with no lock held (tests).
  std::function<void()> on_save_snapshot;
};

// The process-wide store, made on the first call (which must come before
// other threads use it).
std::shared_ptr<IAppSettings> app_settings();
// A store of its own (tests, tools); the process-wide one uses the defaults
// with the running program's version object.
std::shared_ptr<IAppSettingsInternal> new_app_settings(TAppSettingsOptions options);

// A row of the settings list for `aSetting` (nullptr for a group's or a
// choice's row).
std::shared_ptr<IAppSettingGuiAdapter> new_setting_gui_adapter(std::shared_ptr<IAppSetting> aSetting);

// Run by a setting after its current value changed (not on load): marks the
// store modified and calls the value-changed handler with the setting's
// changes locked; a handler that raises is removed and its exception dropped.
void notify_value_changed(const std::shared_ptr<IAppSetting>& setting);

}  // namespace zuv
