// What the units of the settings engine share with each other (not part of
// its interface): text conversions and the constructors of settings and
// groups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/type_descriptors.h"
#include "core/text/utils_highres_time.h"

namespace zuv::settings_detail {

// Strict decimal reads of a whole text: an optional sign, then digits.
bool text_to_int64(std::string_view text, int64_t& value);
bool text_to_uint64(std::string_view text, uint64_t& value);
// A float with "." as decimal separator, exponent allowed.
bool text_to_double(std::string_view text, double& value);
// "True"/"False" in any case, or a number (not zero is true).
bool text_to_boolean(std::string_view text, bool& value);
// The invariant date-time forms "MM/DD/YYYY", "MM/DD/YYYY hh:nn[:ss[.zzz]]"
// and "hh:nn[:ss[.zzz]]" (a time alone lies on day 0).
bool text_to_datetime(std::string_view text, TDateTime& value);

// The text form of a value: texts as they are, enumerations (Boolean too)
// by value name, every other kind as tvalue_to_string writes it.
std::string value_text(const TValue& value);

bool is_text_kind(TTypeKind kind);

}  // namespace zuv::settings_detail

namespace zuv {
class IAppSetting;
class IAppSettingGroup;
class IAppSettings;
class IAppSettingsInternal;
class IAppSettingInternal;
}  // namespace zuv

namespace zuv::settings_detail {

// A setting of `parent`, the index-th it holds (made by the store only).
std::shared_ptr<IAppSettingInternal> new_app_setting(const std::shared_ptr<IAppSettingsInternal>& parent,
                                                     const std::string& name, const TTypeInfo* datatype,
                                                     int32_t index);
// Ends a setting's life: it lets go of its values, preset, parent, row,
// handlers and validator.
void clear_app_setting(IAppSetting& setting);
// A group of `settings`, the index-th it holds (made by the store only).
std::shared_ptr<IAppSettingGroup> new_app_setting_group(const std::shared_ptr<IAppSettings>& settings,
                                                        const std::string& name, int32_t index);

// The record operations of a store (IAppSettings::add_record,
// update_record without its wait, commit_record).
std::vector<std::shared_ptr<IAppSetting>> record_add(IAppSettings& store, const std::string& field_prefix,
                                                     const TTypeInfo* type_info, const void* default_values,
                                                     const char* const* help_strings);
bool record_fill(IAppSettings& store, const TTypeInfo* type_info, void* out_settings);
int32_t record_commit(IAppSettings& store, const TTypeInfo* type_info, const void* in_settings);

}  // namespace zuv::settings_detail
