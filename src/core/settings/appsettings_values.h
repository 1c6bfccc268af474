// The values of a setting.
//
// A setting holds its committed value as a read-only value object
// (IAppSettingValueReadOnly), never changed after it is made and so shared
// freely, and, while it is edited, a read-write value (IAppSettingValueReadWrite)
// that keeps the value the edit started from (the initial value) beside the
// edited value. Both read the value in every typed form; a read-write value
// changes its edited value with a result code and tells the setting of every
// change so that tracking handlers can accept, warn about or refuse it.
//
// A value refers to its setting weakly: a setting owns its values.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/appsettings_types.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

class IAppSettingInternal;

// A text-keyed index of an array value's elements.
class IAppSettingValueFinder {
public:
  virtual ~IAppSettingValueFinder() = default;
  virtual bool have_value(const std::string& key) = 0;
  // The element whose text is the key; false when the key is unknown or its
  // index is no longer below the indexed value's element count.
  virtual bool find_value(const std::string& key, TValue& value) = 0;
};

// Walks the elements of an array value (none for a single value). Also a
// range: `for (const TValue& e : value->GetEnumerator())`.
class TValueEnumerator {
public:
  explicit TValueEnumerator(const TValue& value);
  bool DoMoveNext();
  TValue DoGetCurrent() const;

  class iterator {
  public:
    iterator(TValueEnumerator* owner, bool valid) : owner_(owner), valid_(valid) {}
    TValue operator*() const { return owner_->DoGetCurrent(); }
    iterator& operator++() {
      valid_ = owner_->DoMoveNext();
      return *this;
    }
    bool operator!=(const iterator& other) const { return valid_ != other.valid_; }
    bool operator==(const iterator& other) const { return valid_ == other.valid_; }

  private:
    TValueEnumerator* owner_;
    bool valid_;
  };
  iterator begin() { return iterator(this, DoMoveNext()); }
  iterator end() { return iterator(this, false); }

private:
  TValue FValue;
  int32_t Findex = -1;
  int32_t Fcount = 0;
};

class IAppSettingValueReadOnly {
public:
  virtual ~IAppSettingValueReadOnly() = default;
  // The owning setting (nullptr once it is gone).
  virtual std::shared_ptr<IAppSetting> setting() = 0;
  virtual const TTypeInfo* datatype() = 0;
  virtual EAppValueArrayType array_type() = 0;
  // Typed reads; the read-write value reads its edited value. Casts that
  // cannot be made raise EInvalidCast.
  virtual std::vector<uint8_t> as_binary() = 0;
  // A Boolean as it is, an empty value false, else the trimmed text: false
  // for "", "0" and "false" (any case), true otherwise.
  virtual bool as_boolean() = 0;
  virtual double as_float() = 0;
  virtual double as_double() = 0;
  // An ordinal as it is, else the text as a decimal integer; raises
  // EAppSettingsException "Value cannot be transformed as an integer".
  virtual int64_t as_integer() = 0;
  // The text form of any value (enumerations by value name).
  virtual std::string as_string() = 0;
  virtual std::vector<std::string> as_string_array() = 0;
  virtual TValue as_tvalue() = 0;
  virtual uint64_t as_unsigned() = 0;
  // OR of every element as an unsigned ordinal (a single value is one element).
  virtual uint64_t as_bitmask() = 0;
  // Whether the (initial) value holds an array.
  virtual bool is_array() = 0;
  // The element count; -1 for a single value.
  virtual int32_t array_count() = 0;
  virtual bool is_default() = 0;
  // Same data type and tvalue_equals(other, this, strict).
  virtual bool compare(const std::shared_ptr<IAppSettingValueReadOnly>& other, bool strict) = 0;
  virtual bool have_finder(std::shared_ptr<IAppSettingValueFinder>& finder) = 0;
  virtual bool array_get_value(int32_t index, TValue& value) = 0;
  // Compares with the (initial) value's element.
  virtual bool array_value_is_equal(int32_t index, const TValue& value) = 0;
  virtual TValueEnumerator GetEnumerator() = 0;
};

// An adapter between an array value and a typed array object of the caller's.
class TGenericArray {
public:
  virtual ~TGenericArray() = default;
  // Takes the elements of an array value.
  virtual bool FromValue(const TValue& /*value*/) { return false; }
  // The elements as an array value.
  virtual TValue ToValue() { return TValue::From(false); }
  // Whether the object's elements are of that type.
  virtual bool IsType(const TTypeInfo* /*element_type*/) { return false; }
  virtual TValue get_item(int32_t index) = 0;
  virtual void set_item(int32_t index, const TValue& value) = 0;
  // The element type of a dynamic array type; nullptr for other types.
  static const TTypeInfo* GetDynArrayElType(const TTypeInfo* type);
  // The element type of a static or dynamic array type.
  static bool GetArrayElementType(const TTypeInfo* type, const TTypeInfo*& element);
  // The elements' JSON form.
  nlohmann::ordered_json ToJson();
};

class IAppSettingValueReadWrite : public IAppSettingValueReadOnly {
public:
  // The edited value differs from the initial one (a change of kind counts).
  virtual bool is_modified() = 0;
  // Strict reads of the initial value.
  virtual std::vector<uint8_t> initial_binary() = 0;
  virtual uint64_t initial_bitmask() = 0;
  virtual bool initial_boolean() = 0;
  virtual double initial_float() = 0;
  virtual double initial_double() = 0;
  virtual int32_t initial_integer() = 0;
  virtual std::string initial_string() = 0;
  virtual TValue initial_tvalue() = 0;
  virtual uint64_t initial_unsigned() = 0;
  // Changes of the edited value. With `track`, an equal value answers
  // valueset_nochange and a change tells the setting's tracking handler.
  virtual EAppSettingValueSetResult set_tvalue(const TValue& value, bool track) = 0;
  virtual EAppSettingValueSetResult set_boolean(bool value, bool track) = 0;
  virtual EAppSettingValueSetResult set_integer(int64_t value, bool track) = 0;
  virtual EAppSettingValueSetResult set_unsigned(uint64_t value, bool track) = 0;
  virtual EAppSettingValueSetResult set_float(double value, bool track) = 0;
  virtual EAppSettingValueSetResult set_date(TDateTime value, bool track) = 0;
  virtual EAppSettingValueSetResult set_string(const std::string& value, bool track) = 0;
  virtual EAppSettingValueSetResult set_binary(const std::vector<uint8_t>& value, bool track) = 0;
  virtual EAppSettingValueSetResult set_choice(const std::shared_ptr<IOptionChoice>& choice, bool track) = 0;
  // Several choices cannot be set: always valueset_reject.
  virtual EAppSettingValueSetResult set_choices(const std::vector<std::shared_ptr<IOptionChoice>>& choices,
                                                bool track) = 0;
  // The edited value becomes the preset default; false without one.
  virtual bool load_default() = 0;
  // A read-only value holding the edited value.
  virtual std::shared_ptr<IAppSettingValueReadOnly> create_current() = 0;
  // Ends the setting's edit and applies it; whether its value was replaced.
  virtual bool commit() = 0;
  virtual bool array_initial_get_value(int32_t index, TValue& value) = 0;
  // An index below 0 inserts first, one above the count appends.
  virtual EAppSettingValueSetResult array_insert_value(const TValue& value, int32_t index) = 0;
  virtual EAppSettingValueSetResult array_set_value(int32_t index, const TValue& value) = 0;
  virtual bool array_delete_value(int32_t index) = 0;
  // The number of elements dropped; -1 when the edited value is no array.
  virtual int32_t array_delete_values(const std::vector<int32_t>& indexes, bool sorted) = 0;
  virtual bool to_generic(TGenericArray& array) = 0;
  virtual bool from_generic(TGenericArray& array) = 0;
  // The edited value becomes the initial value again.
  virtual void load_initial() = 0;
};

// The constructors of values; every one needs the owning setting.
// A value holding `value` (a setting's new committed value).
std::shared_ptr<IAppSettingValueReadOnly> new_setting_value(const std::shared_ptr<IAppSettingInternal>& setting,
                                                            const TValue& value);
// A value holding the preset default (empty without one).
std::shared_ptr<IAppSettingValueReadOnly> new_setting_value_with_default(
    const std::shared_ptr<IAppSettingInternal>& setting);
// A value read from its JSON form; the preset default when `node` is absent
// or does not fit the setting (another kind, an integer beyond the type, an
// ordinal outside the enumeration, a number outside the preset's limits).
std::shared_ptr<IAppSettingValueReadOnly> new_setting_value_from_json(
    const std::shared_ptr<IAppSettingInternal>& setting, const nlohmann::ordered_json* node);
// Copies of a value, read-only or as an edit whose edited value is the copy.
std::shared_ptr<IAppSettingValueReadOnly> clone_setting_value(const std::shared_ptr<IAppSettingValueReadOnly>& value);
std::shared_ptr<IAppSettingValueReadWrite> clone_setting_edit_value(
    const std::shared_ptr<IAppSettingValueReadOnly>& value);
// An edit with empty initial and edited values, of the setting's data type
// and array type.
std::shared_ptr<IAppSettingValueReadWrite> new_setting_edit_value(const std::shared_ptr<IAppSettingInternal>& setting);

}  // namespace zuv
