/*
 * Holds the values of settings, in a read-only form and in an edit form that keeps the initial
 * value beside the edited one. The factories at the end build a value from a TValue, the preset
 * default, stored JSON or another value, and fill it before anyone else can see it. Typed reads
 * share one base class and pass through get_value, so the edit form answers with its edited value.
 * Edits work on copies and call the setting's tracking without holding the value's lock. The
 * setting is referenced weakly, so code that needs it locks it first and copes with its absence.
 */
#include "core/settings/appsettings_values.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/text/debug_helper.h"
#include "core/text/enum_texts.h"
#include "core/settings/appsettings_core.h"
#include "core/settings/appsettings_private.h"
#include "core/text/utils_bytestring.h"
#include "core/text/value_conversions.h"

namespace zuv {

using namespace settings_detail;

namespace {

using K = TTypeKind;
using Json = nlohmann::ordered_json;

bool is_integer_kind(K kind) { return kind == K::tkInteger || kind == K::tkInt64; }

// The range of an integer type.
void integer_range(const TTypeInfo& type, long double& low, long double& high) {
  // The limits follow from the byte size: one signed byte gives -128 to 127, one unsigned byte 0
  // to 255. A floating type carries them so that signed and unsigned 64-bit limits can be compared
  // in the same way.
  const int bits = static_cast<int>(type.size * 8);
  if (type.is_signed) {
    low = -std::ldexp(1.0L, bits - 1);
    high = std::ldexp(1.0L, bits - 1) - 1;
  } else {
    low = 0;
    high = std::ldexp(1.0L, bits) - 1;
  }
}

// The number held by an integer or float value.
bool number_of(const TValue& value, long double& number) {
  // Other kinds, enumerations and text among them, answer false and leave number untouched.
  if (is_integer_kind(value.Kind())) {
    int64_t ordinal = 0;
    value.TryAsOrdinal(ordinal);
    // An unsigned value above INT64_MAX arrives as a negative int64_t, so it is cast back to
    // uint64_t before it becomes a number.
    number = value.TypeInfo()->is_signed ? static_cast<long double>(ordinal)
                                         : static_cast<long double>(static_cast<uint64_t>(ordinal));
    return true;
  }
  if (value.Kind() == K::tkFloat) {
    switch (value.TypeInfo()->float_type) {
      case TFloatType::ftSingle: number = *static_cast<const float*>(value.Data()); break;
      case TFloatType::ftDouble: number = *static_cast<const double*>(value.Data()); break;
      default: number = *static_cast<const long double*>(value.Data()); break;
    }
    return true;
  }
  return false;
}

void set_number(TValue& value, long double number) {
  // For integer types the caller must already have checked that the number is whole and in range,
  // because converting an out-of-range float to an integer is undefined.
  if (value.Kind() == K::tkFloat) {
    switch (value.TypeInfo()->float_type) {
      case TFloatType::ftSingle: *static_cast<float*>(value.Data()) = static_cast<float>(number); break;
      case TFloatType::ftDouble: *static_cast<double*>(value.Data()) = static_cast<double>(number); break;
      default: *static_cast<long double*>(value.Data()) = number; break;
    }
  } else if (value.TypeInfo()->is_signed) {
    // The detour through int64_t keeps the two's complement bits of a negative number; casting
    // -1.0 straight to uint64_t would be undefined.
    tvalue_set_ordinal(value, static_cast<uint64_t>(static_cast<int64_t>(number)));
  } else {
    tvalue_set_ordinal(value, static_cast<uint64_t>(number));
  }
}

bool enum_has_ordinal(const TTypeInfo& type, int64_t ordinal) {
  // Searches the declared values instead of comparing with a first and last one, so an enumeration
  // with gaps is judged correctly.
  return std::any_of(type.enum_values.begin(), type.enum_values.end(),
                     [ordinal](const TEnumValue& v) { return v.ord_value == ordinal; });
}

// A number of another integer or float type, or an integer that is an
// ordinal of the enumeration, made a value of `type` when that loses
// nothing; any other value is kept as it is.
TValue coerce(const TValue& value, const TTypeInfo* type) {
  // The result can still have another type than the one asked for, so callers that depend on the
  // type have to check it.
  if (!type || value.IsEmpty() || value.TypeInfo() == type) return value;
  long double number;
  if (!number_of(value, number)) return value;
  TValue result(*type);
  if (type->kind == K::tkFloat) {
    set_number(result, number);
    return result;
  }
  // 3.0 can become the integer 3, while 3.5 stays a float. NaN also leaves here, since it is
  // unequal to itself; infinity passes and is stopped by the range tests below.
  if (number != std::trunc(number)) return value;
  if (is_integer_kind(type->kind)) {
    long double low, high;
    integer_range(*type, low, high);
    // With a one-byte unsigned target, 255 is converted and 300 is returned in its old type
    // instead of being wrapped to 44.
    if (number < low || number > high) return value;
    set_number(result, number);
    return result;
  }
  // The size test comes first because the cast to int64_t is defined only for numbers that fit it.
  if (type->kind == K::tkEnumeration && std::fabs(number) < 2147483648.0L &&
      enum_has_ordinal(*type, static_cast<int64_t>(number))) {
    tvalue_set_ordinal(result, static_cast<uint64_t>(static_cast<int64_t>(number)));
    return result;
  }
  return value;
}

// Whether the stored JSON form of a value of `type` holds what the type can
// hold: integers within the type's range, enumeration ordinals among its
// values, the same down array elements and record fields.
bool json_fits(const TTypeInfo& type, const Json& json) {
  // This looks at the JSON number itself, so a number too large for the type is caught however the
  // reader narrows it. Each nested element or field has to be an object with its own "v" member as
  // well.
  if (!json.is_object()) return false;
  const auto v = json.find("v");
  // A missing "v" counts as fitting, because there is no number to be out of range.
  if (v == json.end()) return true;
  switch (type.kind) {
    case K::tkInteger:
    case K::tkInt64: {
      // A number written with a fraction part, even 2.0, is a JSON float and is refused for an
      // integer type.
      if (!v->is_number_integer()) return false;
      const long double number = v->is_number_unsigned() ? static_cast<long double>(v->get<uint64_t>())
                                                         : static_cast<long double>(v->get<int64_t>());
      long double low, high;
      integer_range(type, low, high);
      return number >= low && number <= high;
    }
    case K::tkEnumeration:
      // The upper bound is tested on the unsigned number, since 18446744073709551615 read as
      // int64_t would turn into -1 and could match a negative ordinal.
      if (v->is_number_unsigned()) return v->get<uint64_t>() <= INT32_MAX && enum_has_ordinal(type, v->get<int64_t>());
      return v->is_number_integer() && enum_has_ordinal(type, v->get<int64_t>());
    case K::tkArray:
    case K::tkDynArray:
      // A wrong shape is not judged here; new_setting_value_from_json also requires
      // tvalue_from_json to accept the node.
      if (!v->is_array() || !type.ElementType()) return true;
      return std::all_of(v->begin(), v->end(), [&](const Json& item) { return json_fits(*type.ElementType(), item); });
    case K::tkRecord:
    case K::tkMRecord:
      if (!v->is_object()) return true;
      for (const TFieldInfo& field : type.fields) {
        const auto member = v->find(field.name);
        // Fields absent from the JSON are accepted, which lets a record stored with fewer fields
        // still load.
        if (member != v->end() && !json_fits(field.type(), *member)) return false;
      }
      return true;
    default:
      return true;
  }
}

// Whether a single number lies within the preset's minimum and maximum.
bool within_limits(IAppSettingInternal& setting, const TValue& value) {
  long double number, limit;
  // Text, arrays and other values that are not single numbers have no limits to break.
  if (!number_of(value, number)) return true;
  const auto preset = setting.get_setting_preset();
  if (!preset) return true;
  std::shared_ptr<IOptionChoice> choice;
  // Both limits are inclusive, and a limit that is missing or not a number is ignored: with 1 and
  // 10, the value 10 passes and 11 fails.
  if (preset->have_min(choice) && number_of(choice->Getchoice_value(), limit) && number < limit) return false;
  if (preset->have_max(choice) && number_of(choice->Getchoice_value(), limit) && number > limit) return false;
  return true;
}

bool preset_default(IAppSettingInternal& setting, TValue& value) {
  // Leaves value untouched when it answers false, so callers can fetch a default into a temporary
  // and keep what they had.
  const auto preset = setting.get_setting_preset();
  std::shared_ptr<IOptionChoice> def;
  if (!preset || !preset->have_def(def)) return false;
  value = def->Getchoice_value();
  return true;
}

bool equals_default(IAppSettingInternal& setting, const TValue& value) {
  // Without a preset default no value counts as the default, not even an empty one.
  TValue def;
  return preset_default(setting, def) && tvalue_equals(value, def, false);
}

double float_of(const TValue& value) {
  long double number;
  if (!number_of(value, number)) throw EInvalidCast();
  return static_cast<double>(number);
}

uint64_t unsigned_of(const TValue& value) {
  int64_t ordinal;
  // A negative ordinal keeps its bits, so -1 comes back as 18446744073709551615. Sets are tried
  // separately through their bits; other kinds raise EInvalidCast.
  if (value.TryAsOrdinal(ordinal)) return static_cast<uint64_t>(ordinal);
  uint64_t bits;
  if (value.Kind() == K::tkSet && tvalue_as_ordinal(value, bits)) return bits;
  throw EInvalidCast();
}

std::vector<uint8_t> binary_of(const TValue& value) { return value.AsType<std::vector<uint8_t>>(); }

std::vector<TValue> elements_of(const TValue& value) {
  // A single value becomes a list of one and an empty value a list of none, so callers need no
  // separate path for settings that are not arrays.
  std::vector<TValue> list;
  if (value.IsArray()) {
    const size_t n = value.GetArrayLength();
    list.reserve(n);
    for (size_t i = 0; i < n; ++i) list.push_back(value.GetArrayElement(i));
  } else if (!value.IsEmpty()) {
    list.push_back(value);
  }
  return list;
}

uint64_t bitmask_of(const TValue& value) {
  uint64_t mask = 0;
  // Elements are masks, not bit positions: 1 and 4 give 5, and a repeated element changes nothing.
  for (const TValue& element : elements_of(value)) mask |= unsigned_of(element);
  return mask;
}

bool element_at(const TValue& value, int32_t index, TValue& element) {
  // The sign is tested before the cast, as a negative index would otherwise become a huge size_t.
  // On false, element is left as it was.
  if (!value.IsArray() || index < 0 || static_cast<size_t>(index) >= value.GetArrayLength()) return false;
  element = value.GetArrayElement(static_cast<size_t>(index));
  return true;
}

int32_t count_of(const TValue& value) {
  // -1 marks a value that is not an array, which keeps it apart from an empty array with count 0.
  return value.IsArray() ? static_cast<int32_t>(value.GetArrayLength()) : -1;
}

// Looks up array elements by their text. The constructor maps each text to its position, and
// find_value uses the position to fetch the element from the value itself, so that the element
// keeps its own type.
class TAppSettingStringValueFinder final : public IAppSettingValueFinder {
public:
  explicit TAppSettingStringValueFinder(const std::shared_ptr<IAppSettingValueReadOnly>& value) : NMValue(value) {
    if (!value) return;
    const TValue indexed = value->as_tvalue();
    if (!indexed.IsArray()) return;
    const size_t n = indexed.GetArrayLength();
    Fdict.reserve(n);
    // emplace does not replace an existing key, so of several elements with equal text the first
    // one is found.
    for (size_t i = 0; i < n; ++i) Fdict.emplace(value_text(indexed.GetArrayElement(i)), static_cast<int32_t>(i));
  }

  bool have_value(const std::string& key) override { return Fdict.count(key) != 0; }

  bool find_value(const std::string& key, TValue& value) override {
    const auto it = Fdict.find(key);
    const auto indexed = NMValue.lock();
    // Once the value is gone the keys are still known to have_value, but there is no element left
    // to return.
    if (it == Fdict.end() || !indexed) return false;
    return element_at(indexed->as_tvalue(), it->second, value);
  }

private:
  std::unordered_map<std::string, int32_t> Fdict;
  // The value owns its finder, so the finder refers to it weakly.
  std::weak_ptr<IAppSettingValueReadOnly> NMValue;
};

// What read-only and read-write values share. Every typed read goes through
// get_value / get_values / get_count, which the read-write value overrides to
// read its edited value.
template <class Interface>
class TValueBase : public Interface, public std::enable_shared_from_this<TValueBase<Interface>> {
public:
  // The data type is a plain pointer that is not owned here, and it may be null, as coerce allows
  // for.
  TValueBase(const std::shared_ptr<IAppSettingInternal>& setting, const TTypeInfo* datatype,
             EAppValueArrayType arraytype)
      : Nmsetting(setting), Nmvalue_datatype(datatype), Nmvalue_arraytype(arraytype) {
    ZUV_ASSERT(setting != nullptr, "A setting value needs its setting");
  }

  virtual TValue get_value() { return Nmvalue; }
  virtual int32_t get_count() { return count_of(Nmvalue); }
  std::vector<TValue> get_values() { return elements_of(get_value()); }

  // Gives nullptr once the setting has been destroyed.
  std::shared_ptr<IAppSetting> setting() override { return Nmsetting.lock(); }
  const TTypeInfo* datatype() override { return Nmvalue_datatype; }
  EAppValueArrayType array_type() override { return Nmvalue_arraytype; }

  std::vector<uint8_t> as_binary() override { return binary_of(get_value()); }
  bool as_boolean() override {
    const TValue value = get_value();
    if (value.IsEmpty()) return false;
    if (value.template IsType<bool>()) return value.template AsType<bool>();
    // Anything that is not empty, "0" or "false" counts as true, so "no" is true here. This is
    // wider than text_to_boolean, which accepts only numbers and the two words.
    const std::string text = ascii_lower(TRawByteStringHelper::Trim(value_text(value)));
    return !(text.empty() || text == "0" || text == "false");
  }
  double as_float() override { return float_of(get_value()); }
  double as_double() override { return float_of(get_value()); }
  int64_t as_integer() override {
    const TValue value = get_value();
    int64_t result;
    // The ordinal is tried first and the text form second, so the string "+42" gives 42 while
    // "3.5" raises EAppSettingsException.
    if (value.TryAsOrdinal(result)) return result;
    if (text_to_int64(value_text(value), result)) return result;
    throw EAppSettingsException("Value cannot be transformed as an integer");
  }
  std::string as_string() override {
    const TValue value = get_value();
    return value.IsEmpty() ? std::string() : value_text(value);
  }
  std::vector<std::string> as_string_array() override {
    const TValue value = get_value();
    std::vector<std::string> list;
    if (value.IsArray()) {
      // Elements of an array are cast to string, whereas a single value of any kind is turned into
      // text below.
      for (const TValue& element : elements_of(value)) list.push_back(element.template AsType<std::string>());
    } else if (!value.IsEmpty()) {
      list.push_back(value_text(value));
    }
    return list;
  }
  TValue as_tvalue() override { return get_value(); }
  uint64_t as_unsigned() override { return unsigned_of(get_value()); }
  uint64_t as_bitmask() override { return bitmask_of(get_value()); }
  bool is_array() override { return Nmvalue.IsArray(); }
  int32_t array_count() override { return get_count(); }
  bool is_default() override { return Nmis_default; }

  bool compare(const std::shared_ptr<IAppSettingValueReadOnly>& other, bool strict) override {
    // The data types have to be the same descriptor, so equal numbers of two differently typed
    // settings do not compare as equal. In the edit form it is the edited value that is compared.
    return other && other->datatype() == Nmvalue_datatype && tvalue_equals(other->as_tvalue(), as_tvalue(), strict);
  }

  bool have_finder(std::shared_ptr<IAppSettingValueFinder>& finder) override {
    finder = nullptr;
    if (!Nmvalue.IsArray()) return false;
    // Building the finder reads the value, which in the edit form takes FMrew while finder_mutex
    // is held. Code that holds FMrew must therefore not call this method, or the two locks could
    // block each other. The finder is built on first use and then shared.
    std::lock_guard lock(finder_mutex);
    if (!FFinder) FFinder = std::make_shared<TAppSettingStringValueFinder>(this->shared_from_this());
    finder = FFinder;
    return true;
  }

  bool array_get_value(int32_t index, TValue& value) override { return element_at(get_value(), index, value); }
  bool array_value_is_equal(int32_t index, const TValue& value) override {
    TValue element;
    return element_at(Nmvalue, index, element) && tvalue_equals(value, element, false);
  }
  TValueEnumerator GetEnumerator() override { return TValueEnumerator(get_value()); }

  // The held value becomes the preset default; false without one.
  bool load_default_value() {
    const auto setting = Nmsetting.lock();
    TValue def;
    // Without a preset default, or without the setting, the held value and its default flag stay
    // as they are.
    if (!setting || !preset_default(*setting, def)) return false;
    Nmvalue = def;
    Nmis_default = true;
    // The cached finder maps positions of the previous array, so it is dropped and have_finder
    // builds a new one when asked.
    std::lock_guard lock(finder_mutex);
    FFinder = nullptr;
    return true;
  }

  void set_held_value(const TValue& value) {
    // Conversion comes before the comparison below, so the default is compared with the value that
    // is really kept. A value that cannot be converted is held in its own type.
    Nmvalue = coerce(value, Nmvalue_datatype);
    const auto setting = Nmsetting.lock();
    // The flag tells equality, not origin: a value set explicitly to the same content as the
    // default is also marked as default.
    Nmis_default = setting && equals_default(*setting, Nmvalue);
  }

  std::weak_ptr<IAppSettingInternal> Nmsetting;
  const TTypeInfo* Nmvalue_datatype;
  EAppValueArrayType Nmvalue_arraytype;
  TValue Nmvalue;
  bool Nmis_default = false;

private:
  std::mutex finder_mutex;
  std::shared_ptr<IAppSettingValueFinder> FFinder;
};

// Has no lock for its held value: the factories complete it before they hand it out, and later
// calls are expected only to read it.
class TAppSettingValueReadOnly final : public TValueBase<IAppSettingValueReadOnly> {
public:
  using TValueBase::TValueBase;
};

// Here the inherited Nmvalue is the initial value and FEdit the edited one. FMrew guards FEdit
// alone; Nmvalue is filled before the object is shared and read without a lock, so nothing may
// change it afterwards.
class TAppSettingValueReadWrite final : public TValueBase<IAppSettingValueReadWrite> {
public:
  using TValueBase::TValueBase;

  TValue get_value() override {
    std::shared_lock lock(FMrew);
    return FEdit;
  }
  int32_t get_count() override {
    std::shared_lock lock(FMrew);
    return count_of(FEdit);
  }

  bool is_modified() override {
    std::shared_lock lock(FMrew);
    // The strict comparison runs under the lock, so it sees one complete state of the edited
    // value.
    return !tvalue_equals(Nmvalue, FEdit, true);
  }

  std::vector<uint8_t> initial_binary() override { return binary_of(Nmvalue); }
  uint64_t initial_bitmask() override { return bitmask_of(Nmvalue); }
  bool initial_boolean() override { return Nmvalue.AsType<bool>(); }
  double initial_float() override { return float_of(Nmvalue); }
  double initial_double() override { return float_of(Nmvalue); }
  int32_t initial_integer() override {
    int64_t ordinal;
    // Narrower than as_integer: text and enumerations are refused, and so is a number outside 32
    // bits such as 3000000000.
    if (!is_integer_kind(Nmvalue.Kind()) || !Nmvalue.TryAsOrdinal(ordinal) || ordinal < INT32_MIN ||
        ordinal > INT32_MAX)
      throw EInvalidCast();
    return static_cast<int32_t>(ordinal);
  }
  std::string initial_string() override {
    const K kind = Nmvalue.Kind();
    // Numbers and enumerations are refused rather than written out as text, unlike in as_string.
    if (!is_text_kind(kind) && kind != K::tkChar && kind != K::tkWChar) throw EInvalidCast();
    return value_text(Nmvalue);
  }
  TValue initial_tvalue() override { return Nmvalue; }
  uint64_t initial_unsigned() override { return unsigned_of(Nmvalue); }

  EAppSettingValueSetResult set_tvalue(const TValue& value, bool track) override {
    return store_edit_value(value, track);
  }
  EAppSettingValueSetResult set_boolean(bool value, bool track) override {
    return store_edit_value(TValue::From(value), track);
  }
  EAppSettingValueSetResult set_integer(int64_t value, bool track) override {
    // The edited value keeps the type of the setter, here int64_t, whatever the setting's type is.
    // create_current converts it when the edit becomes a read-only value.
    return store_edit_value(TValue::From(value), track);
  }
  EAppSettingValueSetResult set_unsigned(uint64_t value, bool track) override {
    return store_edit_value(TValue::From(value), track);
  }
  EAppSettingValueSetResult set_float(double value, bool track) override {
    return store_edit_value(TValue::From(value), track);
  }
  EAppSettingValueSetResult set_date(TDateTime value, bool track) override {
    return store_edit_value(TValue::From(value), track);
  }
  EAppSettingValueSetResult set_string(const std::string& value, bool track) override {
    return store_edit_value(TValue::From(value), track);
  }
  EAppSettingValueSetResult set_binary(const std::vector<uint8_t>& value, bool track) override {
    return store_edit_value(TValue::From(value), track);
  }
  EAppSettingValueSetResult set_choice(const std::shared_ptr<IOptionChoice>& choice, bool track) override {
    // A null choice sets an empty value.
    return store_edit_value(choice ? choice->Getchoice_value() : TValue(), track);
  }
  EAppSettingValueSetResult set_choices(const std::vector<std::shared_ptr<IOptionChoice>>& choices,
                                        bool /*track*/) override {
    std::vector<TValue> values(choices.size());
    for (size_t i = 0; i < choices.size(); ++i)
      if (choices[i]) choices[i]->tvalue_set(values[i]);
    return EAppSettingValueSetResult::valueset_reject;
  }

  bool load_default() override {
    const auto setting = Nmsetting.lock();
    TValue def;
    // The default is fetched before the lock is taken, so the setting's code does not run while
    // FMrew is held. No tracking is called, and the initial value stays what it was.
    if (!setting || !preset_default(*setting, def)) return false;
    std::unique_lock lock(FMrew);
    FEdit = def;
    return true;
  }

  std::shared_ptr<IAppSettingValueReadOnly> create_current() override {
    auto current = std::make_shared<TAppSettingValueReadOnly>(Nmsetting.lock(), Nmvalue_datatype, Nmvalue_arraytype);
    // set_held_value converts the edited value to the setting's type where it can and works out
    // the default flag afresh. The setting must still exist, as the constructor asserts it.
    current->set_held_value(get_value());
    return current;
  }

  bool commit() override {
    const auto setting = Nmsetting.lock();
    // The setting ends the edit itself; without a setting there is nothing to commit to.
    return setting && setting->end_edit(false);
  }

  bool array_initial_get_value(int32_t index, TValue& value) override { return element_at(Nmvalue, index, value); }

  EAppSettingValueSetResult array_insert_value(const TValue& value, int32_t index) override {
    const TTypeInfo* element_type = nullptr;
    std::vector<TValue> list;
    size_t p;
    {
      std::shared_lock lock(FMrew);
      if (!array_element_type(Nmvalue_datatype, element_type)) return EAppSettingValueSetResult::valueset_badindex;
      // The element must have exactly the array's element type; nothing is converted here, so an
      // int64_t for a 32-bit element is refused.
      if (value.TypeInfo() != element_type) return EAppSettingValueSetResult::valueset_badtype;
      list = elements_of(FEdit.IsArray() ? FEdit : TValue());
      // The index is clamped instead of refused: in a list of three, -1 inserts at the front and
      // 99 appends at position 3.
      p = static_cast<size_t>(std::clamp<int64_t>(index, 0, static_cast<int64_t>(list.size())));
      // An empty placeholder takes the slot until tracking has accepted the element. All of this
      // happens on a copy, so a refusal leaves the edited value unchanged.
      list.insert(list.begin() + static_cast<ptrdiff_t>(p), TValue());
    }
    TValue element = value;
    auto accept = EAppSettingValueSetResult::valueset_ok;
    // FMrew has been released by now, because a handler may read or edit this value and the lock
    // is not recursive. Without a setting the element counts as accepted.
    if (const auto setting = Nmsetting.lock())
      setting->array_value_tracking(static_cast<int32_t>(p), TValue(), element, accept);
    if (accept != EAppSettingValueSetResult::valueset_ok && accept != EAppSettingValueSetResult::valueset_warn)
      return accept;
    // Tracking receives the element by reference and may replace it, so its type is checked a
    // second time before it enters the list.
    if (element.TypeInfo() != element_type) return EAppSettingValueSetResult::valueset_badtype;
    list[p] = std::move(element);
    store_list(list);
    return accept;
  }

  EAppSettingValueSetResult array_set_value(int32_t index, const TValue& value) override {
    const TTypeInfo* element_type = nullptr;
    std::vector<TValue> list;
    {
      std::shared_lock lock(FMrew);
      if (!array_element_type(Nmvalue_datatype, element_type)) return EAppSettingValueSetResult::valueset_badindex;
      if (value.TypeInfo() != element_type) return EAppSettingValueSetResult::valueset_badtype;
      list = elements_of(FEdit.IsArray() ? FEdit : TValue());
    }
    // Unlike an insert, a replacement needs an existing element, so an index outside the list is
    // refused.
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return EAppSettingValueSetResult::valueset_badindex;
    const TValue old = list[static_cast<size_t>(index)];
    TValue element = value;
    auto accept = EAppSettingValueSetResult::valueset_ok;
    if (const auto setting = Nmsetting.lock()) setting->array_value_tracking(index, old, element, accept);
    TValue initial;
    // The comparison is with the initial element, not the one being replaced, and the element is
    // still stored. With initial [1, 2] edited to [1, 5], setting index 1 to 2 restores [1, 2] and
    // answers valueset_nochange. A warning is passed on even when the element equals the initial
    // one.
    if (accept == EAppSettingValueSetResult::valueset_ok && element_at(Nmvalue, index, initial) &&
        tvalue_equals(element, initial, false))
      accept = EAppSettingValueSetResult::valueset_nochange;
    // A refused element is not stored: committing the edit would keep it.
    if (accept != EAppSettingValueSetResult::valueset_ok && accept != EAppSettingValueSetResult::valueset_nochange &&
        accept != EAppSettingValueSetResult::valueset_warn)
      return accept;
    if (element.TypeInfo() != element_type) return EAppSettingValueSetResult::valueset_badtype;
    list[static_cast<size_t>(index)] = std::move(element);
    store_list(list);
    return accept;
  }

  bool array_delete_value(int32_t index) override {
    // Reading, erasing and storing happen under one exclusive lock, so the index checked is still
    // the index erased. Tracking is not called for deletions.
    std::unique_lock lock(FMrew);
    if (!FEdit.IsArray() || index < 0 || static_cast<size_t>(index) >= FEdit.GetArrayLength()) return false;
    std::vector<TValue> list = elements_of(FEdit);
    list.erase(list.begin() + index);
    FEdit = TValue::FromArray(array_type_of(FEdit), list);
    return true;
  }

  int32_t array_delete_values(const std::vector<int32_t>& indexes, bool sorted) override {
    std::unique_lock lock(FMrew);
    if (!FEdit.IsArray()) return -1;
    std::vector<int32_t> drop = indexes;
    // A caller that passes sorted as true promises ascending order, which the binary search below
    // depends on.
    if (!sorted) std::sort(drop.begin(), drop.end());
    const std::vector<TValue> list = elements_of(FEdit);
    std::vector<TValue> kept;
    for (size_t i = 0; i < list.size(); ++i)
      if (!std::binary_search(drop.begin(), drop.end(), static_cast<int32_t>(i))) kept.push_back(list[i]);
    // Counted from the list sizes, so repeated or out-of-range indexes do no harm: {0, 0, 9} on
    // three elements drops one. All indexes refer to positions before the call.
    const auto dropped = static_cast<int32_t>(list.size() - kept.size());
    FEdit = TValue::FromArray(array_type_of(FEdit), kept);
    return dropped;
  }

  bool to_generic(TGenericArray& array) override { return array.FromValue(get_value()); }

  bool from_generic(TGenericArray& array) override {
    const TTypeInfo* element_type = nullptr;
    // The element types must match before anything is stored; the edited value is then replaced as
    // a whole, without tracking.
    if (!TGenericArray::GetArrayElementType(Nmvalue_datatype, element_type) || !array.IsType(element_type))
      return false;
    TValue value = array.ToValue();
    std::unique_lock lock(FMrew);
    FEdit = std::move(value);
    return true;
  }

  void load_initial() override {
    // Discards all edits, after which is_modified compares two equal values.
    std::unique_lock lock(FMrew);
    FEdit = Nmvalue;
  }

  // The edited value, for a new edit.
  void set_edit(const TValue& value) {
    std::unique_lock lock(FMrew);
    FEdit = value;
  }

private:
  EAppSettingValueSetResult store_edit_value(const TValue& value, bool track) {
    // Untracked changes are stored without any check, even if a single value replaces an array.
    if (!track) {
      set_edit(value);
      return EAppSettingValueSetResult::valueset_ok;
    }
    const TValue old = get_value();
    // A tracked change may not turn an array into a single value or the reverse.
    if (old.IsArray() != value.IsArray()) return EAppSettingValueSetResult::valueset_badindex;
    if (tvalue_equals(old, value, false)) return EAppSettingValueSetResult::valueset_nochange;
    // The new value is stored before tracking runs, so a handler that reads this value sees the
    // change. set_edit has released its lock by then, which lets the handler do so without
    // blocking.
    set_edit(value);
    if (const auto setting = Nmsetting.lock()) setting->value_tracking(old, value);
    return EAppSettingValueSetResult::valueset_ok;
  }

  // The array type new edited values are made of: the setting's type when
  // it is one, else the type the edited value has.
  const TTypeInfo& array_type_of(const TValue& current) const {
    if (Nmvalue_datatype && (Nmvalue_datatype->kind == K::tkDynArray || Nmvalue_datatype->kind == K::tkArray))
      return *Nmvalue_datatype;
    return *current.TypeInfo();
  }

  void store_list(const std::vector<TValue>& list) {
    std::unique_lock lock(FMrew);
    // The data type is used without a test, so this may be called only after array_element_type
    // has accepted it, as the insert and set methods do.
    FEdit = TValue::FromArray(*Nmvalue_datatype, list);
  }

  TValue FEdit;
  std::shared_mutex FMrew;
};

template <class T>
std::shared_ptr<T> make_value(const std::shared_ptr<IAppSettingInternal>& setting) {
  // Asserted here as well as in the constructor, because the setting is already used to compute
  // the constructor's arguments.
  ZUV_ASSERT(setting != nullptr, "A setting value needs its setting");
  return std::make_shared<T>(setting, setting->get_setting_datatype(), setting->get_array_type());
}

// The setting, data type, array type, default flag and value of a value.
template <class T>
std::shared_ptr<T> copy_value(const std::shared_ptr<IAppSettingValueReadOnly>& value) {
  ZUV_ASSERT(value != nullptr, "A setting value needs its setting");
  auto setting = std::dynamic_pointer_cast<IAppSettingInternal>(value->setting());
  auto copy = std::make_shared<T>(setting, value->datatype(), value->array_type());
  // Copied directly instead of through set_held_value, so nothing is converted and the default
  // flag is taken over as it stands. From an edit value, as_tvalue delivers the edited content,
  // which becomes the held value of the copy.
  copy->Nmvalue = value->as_tvalue();
  copy->Nmis_default = value->is_default();
  return copy;
}

}  // namespace

// A value that is not an array has nothing to enumerate, unlike in elements_of, where a single
// value counts as one element.
TValueEnumerator::TValueEnumerator(const TValue& value)
    : FValue(value), Fcount(value.IsArray() ? static_cast<int32_t>(value.GetArrayLength()) : 0) {}

// The position advances before the test, so this has to be called before the first element is read
// too.
bool TValueEnumerator::DoMoveNext() { return ++Findex < Fcount; }

// Valid only after DoMoveNext has answered true, since the position is not checked here.
TValue TValueEnumerator::DoGetCurrent() const { return FValue.GetArrayElement(static_cast<size_t>(Findex)); }

const TTypeInfo* TGenericArray::GetDynArrayElType(const TTypeInfo* type) {
  // Answers for dynamic arrays only and gives nullptr for other types, a null type included.
  return type && type->kind == K::tkDynArray ? type->ElementType() : nullptr;
}

bool TGenericArray::GetArrayElementType(const TTypeInfo* type, const TTypeInfo*& element) {
  return array_element_type(type, element);
}

nlohmann::ordered_json TGenericArray::ToJson() { return tvalue_to_json(ToValue(), false); }

std::shared_ptr<IAppSettingValueReadOnly> new_setting_value(const std::shared_ptr<IAppSettingInternal>& setting,
                                                            const TValue& value) {
  auto result = make_value<TAppSettingValueReadOnly>(setting);
  // The preset's limits are not checked on this path; only values read from JSON go through
  // within_limits.
  result->set_held_value(value);
  return result;
}

std::shared_ptr<IAppSettingValueReadOnly> new_setting_value_with_default(
    const std::shared_ptr<IAppSettingInternal>& setting) {
  auto result = make_value<TAppSettingValueReadOnly>(setting);
  // A setting without a preset default yields an empty value, since the result of the call is not
  // needed.
  result->load_default_value();
  return result;
}

std::shared_ptr<IAppSettingValueReadOnly> new_setting_value_from_json(
    const std::shared_ptr<IAppSettingInternal>& setting, const nlohmann::ordered_json* node) {
  auto result = make_value<TAppSettingValueReadOnly>(setting);
  // Loaded first, so that a missing node gives the default and a record has defaults to start
  // from.
  result->load_default_value();
  if (!node) return result;
  const TTypeInfo* type = result->Nmvalue_datatype;
  // An array is read into an empty one: a stored empty list stays empty. Other
  // values start from the default, so a record keeps the defaults of fields
  // the file does not have.
  TValue value;
  if (type) {
    const bool from_default = !type->array.length && result->Nmvalue.TypeInfo() == type;
    value = from_default ? result->Nmvalue : TValue(*type);
  }
  // The reader runs first, then the raw JSON is checked for range, and the limits are tested last
  // on the value that was read. A failure rejects the whole value: one element out of range in a
  // stored list brings back the default list, not a shortened one.
  if (type && tvalue_from_json(value, *node) && json_fits(*type, *node) && within_limits(*setting, value)) {
    result->set_held_value(value);
  } else {
    result->load_default_value();
    debug_trace("Unable to load stored value of %s. Using default", setting->get_setting_name());
  }
  return result;
}

std::shared_ptr<IAppSettingValueReadOnly> clone_setting_value(const std::shared_ptr<IAppSettingValueReadOnly>& value) {
  return copy_value<TAppSettingValueReadOnly>(value);
}

std::shared_ptr<IAppSettingValueReadWrite> clone_setting_edit_value(
    const std::shared_ptr<IAppSettingValueReadOnly>& value) {
  auto result = copy_value<TAppSettingValueReadWrite>(value);
  // Initial and edited value start out equal, so a fresh edit is not modified.
  result->set_edit(result->Nmvalue);
  return result;
}

std::shared_ptr<IAppSettingValueReadWrite> new_setting_edit_value(const std::shared_ptr<IAppSettingInternal>& setting) {
  // Both the initial and the edited value are empty at first; the preset default is not loaded
  // until load_default is called.
  return make_value<TAppSettingValueReadWrite>(setting);
}

}  // namespace zuv
