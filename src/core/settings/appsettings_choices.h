// Option choices, choice lists and a setting's preset.
//
// A choice (IOptionChoice) is a named TValue with a caption, help, order and
// optional locale. Choice lists (IOptionChoices) are filled from an
// enumeration, from "name=caption" texts, from locales or one choice at a
// time; the settings store keeps shared lists by name. Every setting has a
// preset (IOptionChoicesPreset): its choice list (shared or its own) and its
// minimum, maximum and default choices. All three have a JSON form.
//
// None of them has a lock: they are filled while the settings are declared,
// on the build thread, before other threads read them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/text/core_interfaces.h"
#include "core/settings/appsettings_types.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

using TOptionChoiceComparer =
    std::function<int(const std::shared_ptr<IOptionChoice>& left, const std::shared_ptr<IOptionChoice>& right)>;

class IOptionChoice {
public:
  virtual ~IOptionChoice() = default;
  virtual std::string Getchoice_name() = 0;
  virtual void Setchoice_name(const std::string& value) = 0;
  // The caption, or the name when the caption is empty.
  virtual std::string Getchoice_caption() = 0;
  virtual void Setchoice_caption(const std::string& value) = 0;
  virtual std::string Getchoice_help() = 0;
  virtual void Setchoice_help(const std::string& value) = 0;
  virtual int32_t Getchoice_order() = 0;
  virtual void Setchoice_order(int32_t value) = 0;
  // Typed reads of the value raise EAppSettingsException "Value incompatible
  // with the requested output type" for kinds they cannot convert; each
  // write replaces the value by one of its own type.
  virtual std::string Getvalue_as_string() = 0;
  virtual void Setvalue_as_string(const std::string& value) = 0;
  virtual std::vector<uint8_t> Getvalue_as_bytes() = 0;
  virtual void Setvalue_as_bytes(const std::vector<uint8_t>& value) = 0;
  virtual bool Getvalue_as_boolean() = 0;
  virtual void Setvalue_as_boolean(bool value) = 0;
  virtual int64_t Getvalue_as_integer() = 0;
  virtual void Setvalue_as_integer(int64_t value) = 0;
  virtual uint64_t Getvalue_as_unsigned() = 0;
  virtual void Setvalue_as_unsigned(uint64_t value) = 0;
  virtual double Getvalue_as_float() = 0;
  virtual void Setvalue_as_float(double value) = 0;
  // Integers are Unix seconds (UTC) and read as local date-times.
  virtual TDateTime Getvalue_as_date() = 0;
  virtual void Setvalue_as_date(TDateTime value) = 0;
  virtual std::string Getchoice_locale() = 0;
  virtual void Setchoice_locale(const std::string& value) = 0;
  // The name in lower case, followed by "@" and the locale in lower case when
  // the locale is set and differs from the name.
  virtual std::string Getchoice_id() = 0;
  virtual TValue Getchoice_value() = 0;
  virtual void Setchoice_value(const TValue& value) = 0;
  virtual bool Getchoice_inuse() = 0;
  virtual void Setchoice_inuse(bool value) = 0;
  virtual bool Getavailable() = 0;
  virtual void Setavailable(bool value) = 0;
  // Any object the caller attaches.
  virtual std::shared_ptr<void> Gettag_interface() = 0;
  virtual void Settag_interface(std::shared_ptr<void> value) = 0;
  // "choice_name", "choice_help", "choice_order", "choice_locale" (missing:
  // empty or 0), then "value"; raises "Invalid TValue storage" when the value
  // cannot be read (the members before it stay read).
  virtual void LoadFromJson(const nlohmann::ordered_json& node) = 0;
  virtual void SaveToJson(nlohmann::ordered_json& node) = 0;
  virtual void set_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter> adapter) = 0;
  virtual bool have_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter>& adapter) = 0;
  virtual void tvalue_set(TValue& value) = 0;
  // The locale database's locale of the choice's locale code.
  virtual bool have_locale(std::shared_ptr<ILocale>& locale) = 0;
};

// The builders' side of a choice.
class IOptionChoiceInit : public IOptionChoice {
public:
  // Sets the name, help, order (index) and value; caption, flags and locale
  // stay.
  virtual void init_value(const std::string& name, const TValue& value, const std::string& help,
                          int32_t index) = 0;
};

class IOptionChoices {
public:
  virtual ~IOptionChoices() = default;
  virtual std::string Getunit_name() = 0;
  virtual void Setunit_name(const std::string& value) = 0;
  // A copy of the list; the choices are shared.
  virtual std::vector<std::shared_ptr<IOptionChoice>> Getlist() = 0;
  // Stored for the list's users only.
  virtual TOptionChoiceComparer Getcomparer() = 0;
  virtual void Setcomparer(TOptionChoiceComparer value) = 0;
  virtual bool Getsorted() = 0;
  virtual void Setsorted(bool value) = 0;
  // The choice at index (0..count - 1).
  virtual std::shared_ptr<IOptionChoice> getchoice(int32_t index) = 0;
  virtual TOnChoiceNotifyEvent Geton_choices_update() = 0;
  virtual void Seton_choices_update(TOnChoiceNotifyEvent value) = 0;
  virtual TOnChoiceNotifyEvent Geton_choices_request_refresh() = 0;
  virtual void Seton_choices_request_refresh(TOnChoiceNotifyEvent value) = 0;
  // Empties the list and its name.
  virtual void clear() = 0;
  // Sorts in place with the comparer given, else by ascending choice_order.
  virtual void sort(TOptionChoiceComparer comparer = nullptr) = 0;
  virtual void LoadFromJson(const nlohmann::ordered_json& node) = 0;
  virtual void SaveToJson(nlohmann::ordered_json& node) = 0;
  // Calls the handler when one is set; whether one was.
  virtual bool update_choices() = 0;
  virtual bool request_refresh() = 0;
  // One choice per value of an enumeration, named after the type; -1 (and
  // an empty list) for another type.
  virtual int32_t init_enum(const TTypeInfo* type, const std::vector<std::string>& help) = 0;
  // Help texts for the choices in order from a list ended by a null entry.
  virtual int32_t init_help(const char* const* help) = 0;
  // One choice per "name=caption" entry; help texts go in order or to the
  // choice their "name=" part names.
  virtual int32_t init_namevalue(const std::vector<std::string>& entries, const std::vector<std::string>& help) = 0;
  virtual int32_t add_choice(std::shared_ptr<IOptionChoice> choice) = 0;
  // A new choice whose value is the name as a string.
  virtual std::shared_ptr<IOptionChoice> new_choice(const std::string& name, const std::string& help) = 0;
  virtual std::shared_ptr<IOptionChoice> new_choice_with_value(const std::string& name, const TValue& value,
                                                               const std::string& help) = 0;
  virtual void reset_available() = 0;
  virtual bool find_choice_by_name(const std::string& name, std::shared_ptr<IOptionChoice>& choice,
                                   bool case_insensitive = false) = 0;
  virtual bool find_choice_by_id(const std::string& id, std::shared_ptr<IOptionChoice>& choice) = 0;
  virtual bool find_choice_by_value(const TValue& value, std::shared_ptr<IOptionChoice>& choice) = 0;
  // The index of the last choice whose name, id or value text equals the
  // text exactly; -1 when none does.
  virtual int32_t choice_name_index(const std::string& text) = 0;
  virtual int32_t choice_id_index(const std::string& text) = 0;
  virtual int32_t choice_value_index(const std::string& text) = 0;
};

class IOptionChoicesPreset {
public:
  virtual ~IOptionChoicesPreset() = default;
  // The bound list's name; empty when none is bound.
  virtual std::string choicelist_name() = 0;
  virtual bool have_min(std::shared_ptr<IOptionChoice>& choice) = 0;
  virtual bool have_max(std::shared_ptr<IOptionChoice>& choice) = 0;
  virtual bool have_def(std::shared_ptr<IOptionChoice>& choice) = 0;
  // Drops the default and the limits; the list stays bound.
  virtual void clear() = 0;
  // Binds a list of its own ("own_choices") or the store's list named by
  // "unit_name" (when a store is given), then reads "default", "max", "min".
  virtual void LoadFromJson(const nlohmann::ordered_json& node, const std::shared_ptr<IAppSettings>& settings) = 0;
  virtual void SaveToJson(nlohmann::ordered_json& node) = 0;
  virtual bool preset(std::shared_ptr<IOptionChoice> min, std::shared_ptr<IOptionChoice> max,
                      std::shared_ptr<IOptionChoice> def) = 0;
  virtual bool preset_default(std::shared_ptr<IOptionChoice> choice) = 0;
  // The bound list's choice of that value becomes the default (false), else
  // a new standalone choice "default" (true).
  virtual bool preset_default(const TValue& value, const std::string& help) = 0;
  // Standalone choices "min" and "max" for the limits that are not empty.
  virtual bool preset_limits(const TValue& min, const TValue& max, const std::vector<std::string>& help) = 0;
  virtual std::shared_ptr<IOptionChoices> build_choicelist(const std::string& name,
                                                           const std::vector<std::string>& entries,
                                                           const std::vector<std::string>& help) = 0;
  virtual std::shared_ptr<IOptionChoices> build_localelist(const std::string& name,
                                                           const std::vector<std::shared_ptr<ILocale>>& locales) = 0;
  virtual void set_choicelist(std::shared_ptr<IOptionChoices> list, bool own) = 0;
  virtual bool have_choicelist(std::shared_ptr<IOptionChoices>& list) = 0;
};

// Orders choices by ascending choice_order: -1, 0 or 1.
struct TDefaultChoiceComparer {
  int operator()(const std::shared_ptr<IOptionChoice>& left, const std::shared_ptr<IOptionChoice>& right) const;
};

// New, empty objects.
std::shared_ptr<IOptionChoiceInit> new_option_choice();
std::shared_ptr<IOptionChoices> new_option_choices(const std::string& unit_name);
std::shared_ptr<IOptionChoicesPreset> new_option_choices_preset();

}  // namespace zuv
