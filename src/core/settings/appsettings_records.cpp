// Settings declared from the fields of a record, and records filled from and
// committed to them.
#include "core/text/format.h"
#include "core/settings/appsettings_core.h"
#include "core/settings/appsettings_private.h"

namespace zuv::settings_detail {

namespace {

using K = TTypeKind;

bool is_record(const TTypeInfo* type) { return type && (type->kind == K::tkRecord || type->kind == K::tkMRecord); }

// All three record operations call this before touching any field, because their walk reads
// type_info->fields straight away. A null type fails is_record too, so it throws here and is never
// dereferenced.
void check_record(const TTypeInfo* type) {
  if (!is_record(type)) throw EAppSettingsException("instance is not a record type");
}

// The standalone default choice of a setting that has no choice list.
std::shared_ptr<IOptionChoice> default_choice(const TValue& value, int32_t index) {
  // A preset takes its default as a choice, so a plain value is wrapped in one that belongs to no
  // list. record_add passes index -1 for numbers and arrays and 0 for characters and texts.
  auto choice = new_option_choice();
  choice->init_value("default", value, "", index);
  return choice;
}

}  // namespace

std::vector<std::shared_ptr<IAppSetting>> record_add(IAppSettings& store, const std::string& field_prefix,
                                                     const TTypeInfo* type_info, const void* default_values,
                                                     const char* const* help_strings) {
  // Checked before the first setting_create, so a wrong type leaves the store as it was.
  check_record(type_info);
  std::vector<std::shared_ptr<IAppSetting>> result;
  for (const TFieldInfo& field : type_info->fields) {
    const TTypeInfo& type = field.type();
    // The prefix joins the field name without a separator: prefix "Proxy" and field "Port" make
    // the setting "ProxyPort".
    const std::string key = field_prefix + field.name;
    std::shared_ptr<IAppSetting> setting;
    switch (type.kind) {
      case K::tkInteger:
      case K::tkInt64:
      case K::tkFloat:
        setting = store.setting_create(key, &type);
        setting->get_setting_preset()->preset_default(default_choice(field.GetValue(default_values), -1));
        break;
      case K::tkChar:
      case K::tkWChar:
      case K::tkString:
      case K::tkLString:
      case K::tkWString:
      case K::tkUString:
        setting = store.setting_create(key, &type);
        setting->get_setting_preset()->preset_default(default_choice(field.GetValue(default_values), 0));
        break;
      case K::tkEnumeration: {
        std::shared_ptr<IOptionChoices> list;
        // The list is looked up by the enumeration's type first and built only when none is found,
        // so two fields of one enumeration share their choices.
        if (!store.choices_find(&type, list)) {
          list = store.choices_create(type.name);
          list->init_enum(&type, {});
        }
        setting = store.setting_create(key, &type);
        const auto preset = setting->get_setting_preset();
        preset->set_choicelist(list, false);
        setting->set_setting_flags({EAppSettingValueFlag::svflag_choice_only});
        const TValue value = field.GetValue(default_values);
        std::shared_ptr<IOptionChoice> def;
        // The default has to be an entry of the list itself, since the setting accepts choices
        // only; a value outside the list throws instead of leaving the preset without a default.
        if (!list->find_choice_by_value(value, def))
          throw EAppSettingsException("Default value for Field " + field.name + ":" + type.name + " = " +
                                      value_text(value) + " is out of range");
        preset->preset_default(def);
        break;
      }
      case K::tkDynArray:
        setting = store.setting_create(key, &type);
        setting->set_array_type(EAppValueArrayType::arraytype_no_duplicate);
        setting->get_setting_preset()->preset_default(default_choice(field.GetValue(default_values), -1));
        break;
      case K::tkRecord:
      case K::tkMRecord: {
        // The record field becomes no setting itself: its key is the prefix of the inner ones,
        // whose settings join the result in field order. The inner walk gets no help texts, and
        // the continue skips the help step, so help_strings lines up with the fields of this level
        // that do become settings.
        auto nested = record_add(store, key, &type, field.Address(default_values), nullptr);
        result.insert(result.end(), nested.begin(), nested.end());
        continue;
      }
      case K::tkUnknown:
        continue;
      default:
        ZUV_ASSERT(false, zuv::format("ToDo: Field %s (%s)", field.name, type.name));
    }
    // A null entry ends the help texts for the rest of the walk.
    if (help_strings && *help_strings) setting->set_setting_help(*help_strings++);
    result.push_back(setting);
  }
  return result;
}

// Looks settings up by the bare field name and copies their current values into the record. Fields
// without a setting keep what the caller put there; the result is true once at least one field was
// set.
bool record_fill(IAppSettings& store, const TTypeInfo* type_info, void* out_settings) {
  check_record(type_info);
  bool found = false;
  for (const TFieldInfo& field : type_info->fields) {
    if (is_record(&field.type())) continue;  // its settings carry the field's name as prefix
    std::shared_ptr<IAppSetting> setting;
    if (!store.setting_find(field.name, setting)) continue;
    // A setting of another type than the field leaves the field as it is.
    if (field.TrySetValue(out_settings, setting->get_current_value()->as_tvalue())) found = true;
  }
  return found;
}

// Counts the settings that changed, not those that were found: commit refuses a value equal to the
// current one and refuses while changes are locked. Three fields of which one differs give 1.
int32_t record_commit(IAppSettings& store, const TTypeInfo* type_info, const void* in_settings) {
  check_record(type_info);
  int32_t count = 0;
  for (const TFieldInfo& field : type_info->fields) {
    std::shared_ptr<IAppSetting> setting;
    if (store.setting_find(field.name, setting) && setting->commit(field.GetValue(in_settings))) ++count;
  }
  return count;
}

}  // namespace zuv::settings_detail
