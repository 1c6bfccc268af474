/*
 * Holds the choices a setting offers, each a named value of varying type, together with lists of
 * them and presets that mark the default and the limits. Choices are shared by pointer: a preset's
 * default may be the very object in its list, so a change to its help shows in both. Lists are
 * filled from an enumeration, from name=caption texts, from locales or from JSON, and a preset
 * either owns its list or borrows one that the settings know by name. Objects are created through
 * the factory functions at the end, which the classes here also use themselves.
 */
#include "core/settings/appsettings_choices.h"

#include <algorithm>
#include <cmath>

#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/text/international.h"
#include "core/files/path_platform.h"
#include "core/settings/appsettings_core.h"
#include "core/settings/appsettings_private.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_versions.h"
#include "core/text/value_conversions.h"

namespace zuv {

using namespace settings_detail;

namespace {

using K = TTypeKind;

// Never returns, so the typed getters can end with it and need no value for the kinds they refuse.
[[noreturn]] void incompatible() {
  throw EAppSettingsException("Value incompatible with the requested output type");
}

// A missing key or a value that is not a string reads as empty text, so partial JSON still loads.
std::string text_member(const nlohmann::ordered_json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Any JSON number is accepted, and a fraction is cut: 2.7 reads as 2. A missing or non-numeric
// member reads as 0.
int32_t int_member(const nlohmann::ordered_json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_number() ? it->get<int32_t>() : 0;
}

// Reads the JSON form of a value into an empty value, whose type the form
// must tell: kinds with a default value, records by their qualified name, and
// enumerations, whose ordinal an Integer keeps (the form names no
// enumeration type).
bool read_untyped_value(const nlohmann::ordered_json& json, TValue& value) {
  const auto tk = json.find("tk");
  if (tk == json.end() || !tk->is_number_integer()) return false;
  const auto kind = static_cast<K>(tk->get<int>());
  if (kind == K::tkEnumeration) {
    const auto v = json.find("v");
    if (v == json.end() || !v->is_number_integer()) return false;
    value = TValue::From(v->get<int32_t>());
    return true;
  }
  // The kind alone does not tell which record it is, so the type is looked up by name, and a type
  // that is not registered makes the read fail.
  if (kind == K::tkRecord || kind == K::tkMRecord) {
    const TTypeInfo* type = find_type_info(text_member(json, "qn"));
    if (!type) return false;
    value = TValue(*type);
  } else if (!tvalue_default(kind, value) || value.IsEmpty()) {
    return false;
  }
  // The value now has its type, which decides how the JSON content is read into it.
  return tvalue_from_json(value, json);
}

// The raw bytes of an array whose elements have no managed parts.
std::vector<uint8_t> array_bytes(const TValue& value) {
  const TTypeInfo& type = *value.TypeInfo();
  const TTypeInfo* element = type.ElementType();
  // Managed elements hold references, so their raw bytes would be addresses and not content.
  if (!element || element->managed) incompatible();
  const size_t n = value.GetArrayLength();
  // Returns before the address of element 0 is taken, since an empty array has none.
  if (n == 0) return {};
  const auto* first = static_cast<const uint8_t*>(type.array.element(const_cast<void*>(value.Data()), 0));
  // The length counts elements, not bytes: three elements of 4 bytes give 12 bytes.
  return std::vector<uint8_t>(first, first + n * element->size);
}

// One choice, built around a value that keeps its own type. The value_as getters convert from
// whatever kind is held and throw when the kind or its text does not fit; the setters replace the
// value and its type. After Setvalue_as_string("12") the value is text, and Getvalue_as_integer
// parses it to 12.
class TOptionChoice final : public IOptionChoiceInit {
public:
  std::string Getchoice_name() override { return Fchoice_name; }
  void Setchoice_name(const std::string& value) override { Fchoice_name = value; }
  // Without a caption of its own a choice shows its name, so later renaming also changes the
  // caption shown.
  std::string Getchoice_caption() override { return Fchoice_caption.empty() ? Fchoice_name : Fchoice_caption; }
  void Setchoice_caption(const std::string& value) override { Fchoice_caption = value; }
  std::string Getchoice_help() override { return Fchoice_help; }
  void Setchoice_help(const std::string& value) override { Fchoice_help = value; }
  int32_t Getchoice_order() override { return Fchoice_order; }
  void Setchoice_order(int32_t value) override { Fchoice_order = value; }

  std::string Getvalue_as_string() override { return tvalue_to_string(Fchoice_value, false); }
  void Setvalue_as_string(const std::string& value) override { Fchoice_value = TValue::From(value); }

  std::vector<uint8_t> Getvalue_as_bytes() override {
    const K kind = Fchoice_value.Kind();
    switch (kind) {
      // A choice without a value gives no bytes and does not throw.
      case K::tkUnknown:
        return {};
      case K::tkInteger:
      case K::tkChar:
      case K::tkEnumeration:
      case K::tkFloat:
      case K::tkSet:
      case K::tkInt64:
        return tvalue_to_bytes(Fchoice_value);
      case K::tkArray:
      case K::tkDynArray:
        return array_bytes(Fchoice_value);
      default:
        // Text gives the characters of its string form, with no length prefix or terminator.
        if (kind == K::tkWChar || is_text_kind(kind)) {
          const std::string text = tvalue_to_string(Fchoice_value, false);
          return std::vector<uint8_t>(text.begin(), text.end());
        }
        incompatible();
    }
  }
  void Setvalue_as_bytes(const std::vector<uint8_t>& value) override { Fchoice_value = TValue::From(value); }

  bool Getvalue_as_boolean() override {
    const K kind = Fchoice_value.Kind();
    uint64_t bits = 0;
    switch (kind) {
      case K::tkUnknown:
        return false;
      case K::tkInteger:
        return ordinal() != 0;
      case K::tkEnumeration:
      case K::tkSet:
      case K::tkInt64:
        // For a set, any member makes the result true; an empty set is false.
        return tvalue_as_ordinal(Fchoice_value, bits) && bits != 0;
      case K::tkFloat:
        return float_value() != 0;
      default:
        // Characters and text must read as a boolean word or number that text_to_boolean accepts;
        // anything else throws and is not taken as false.
        if (kind == K::tkChar || kind == K::tkWChar || is_text_kind(kind)) {
          bool result;
          if (!text_to_boolean(tvalue_to_string(Fchoice_value, false), result)) incompatible();
          return result;
        }
        incompatible();
    }
  }
  void Setvalue_as_boolean(bool value) override { Fchoice_value = TValue::From(value); }

  int64_t Getvalue_as_integer() override {
    const K kind = Fchoice_value.Kind();
    if (kind == K::tkInteger || kind == K::tkInt64) return ordinal();
    if (kind == K::tkEnumeration) {
      uint64_t bits = 0;
      // The result is not checked: bits starts at 0, which is what remains if no ordinal is
      // written.
      tvalue_as_ordinal(Fchoice_value, bits);
      return static_cast<int64_t>(bits);
    }
    // The fraction is dropped toward zero, so 2.9 gives 2 and -2.9 gives -2.
    if (kind == K::tkFloat) return truncated(float_value());
    int64_t result;
    if (is_text_kind(kind) && text_to_int64(tvalue_to_string(Fchoice_value, false), result)) return result;
    incompatible();
  }
  void Setvalue_as_integer(int64_t value) override { Fchoice_value = TValue::From(value); }

  uint64_t Getvalue_as_unsigned() override {
    const K kind = Fchoice_value.Kind();
    // A negative number wraps around: -1 becomes 18446744073709551615.
    if (kind == K::tkInteger || kind == K::tkInt64) return static_cast<uint64_t>(ordinal());
    // Goes through the signed conversion, so the signed 64-bit range applies here too and -1.5
    // wraps in the same way as -1.
    if (kind == K::tkFloat) return static_cast<uint64_t>(truncated(float_value()));
    uint64_t result;
    if (is_text_kind(kind) && text_to_uint64(tvalue_to_string(Fchoice_value, false), result)) return result;
    incompatible();
  }
  void Setvalue_as_unsigned(uint64_t value) override { Fchoice_value = TValue::From(value); }

  double Getvalue_as_float() override {
    const K kind = Fchoice_value.Kind();
    if (kind == K::tkInteger || kind == K::tkInt64) return static_cast<double>(ordinal());
    if (kind == K::tkFloat) return float_value();
    double result;
    if (is_text_kind(kind) && text_to_double(tvalue_to_string(Fchoice_value, false), result)) return result;
    incompatible();
  }
  void Setvalue_as_float(double value) override { Fchoice_value = TValue::From(value); }

  TDateTime Getvalue_as_date() override {
    const K kind = Fchoice_value.Kind();
    // Whole numbers are taken as Unix time and converted, while a float is taken as a TDateTime
    // already and returned unchanged.
    if (kind == K::tkInteger || kind == K::tkInt64) return unix_time_to_datetime(ordinal(), true);
    if (kind == K::tkFloat) return float_value();
    TDateTime result;
    if (is_text_kind(kind) && text_to_datetime(tvalue_to_string(Fchoice_value, false), result)) return result;
    incompatible();
  }
  void Setvalue_as_date(TDateTime value) override { Fchoice_value = TValue::From(value); }

  std::string Getchoice_locale() override { return Fchoice_locale; }
  void Setchoice_locale(const std::string& value) override { Fchoice_locale = value; }
  // The id is the lower-case name, with the locale added only when it differs from the name. Name
  // "Colour" with locale "en-GB" gives "colour@en-gb"; a choice both named and located "en-GB" is
  // just "en-gb".
  std::string Getchoice_id() override {
    std::string id = ascii_lower(Fchoice_name);
    if (!Fchoice_locale.empty() && Fchoice_locale != Fchoice_name) id += "@" + ascii_lower(Fchoice_locale);
    return id;
  }
  TValue Getchoice_value() override { return Fchoice_value; }
  void Setchoice_value(const TValue& value) override { Fchoice_value = value; }
  bool Getchoice_inuse() override { return Fchoice_inuse; }
  void Setchoice_inuse(bool value) override { Fchoice_inuse = value; }
  bool Getavailable() override { return Favailable; }
  void Setavailable(bool value) override { Favailable = value; }
  std::shared_ptr<void> Gettag_interface() override { return Ftag_interface; }
  void Settag_interface(std::shared_ptr<void> value) override { Ftag_interface = std::move(value); }

  void LoadFromJson(const nlohmann::ordered_json& node) override {
    Fchoice_name = text_member(node, "choice_name");
    Fchoice_help = text_member(node, "choice_help");
    Fchoice_order = int_member(node, "choice_order");
    Fchoice_locale = text_member(node, "choice_locale");
    const auto it = node.find("value");
    // Works on a copy. If the choice already has a value, its type governs the reading; only an
    // empty one takes its type from the JSON.
    TValue value = Fchoice_value;
    const bool read = it != node.end() && it->is_object() &&
                      (value.IsEmpty() ? read_untyped_value(*it, value) : tvalue_from_json(value, *it));
    // Thrown before the held value is replaced, but the name, help, order and locale have already
    // been overwritten by then.
    if (!read) throw EAppSettingsException("Invalid TValue storage");
    Fchoice_value = std::move(value);
  }

  void SaveToJson(nlohmann::ordered_json& node) override {
    node["choice_name"] = Fchoice_name;
    node["choice_help"] = Fchoice_help;
    node["choice_order"] = Fchoice_order;
    node["choice_locale"] = Fchoice_locale;
    node["value"] = tvalue_to_json(Fchoice_value, true);
  }

  void set_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter> adapter) override { Fgui_adapter = std::move(adapter); }
  bool have_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter>& adapter) override {
    adapter = Fgui_adapter;
    return adapter != nullptr;
  }
  void tvalue_set(TValue& value) override { value = Fchoice_value; }
  // The locale is reset first, so a choice without a locale code returns false with a null
  // pointer. Otherwise the answer is that of the locale database.
  bool have_locale(std::shared_ptr<ILocale>& locale) override {
    locale = nullptr;
    if (Fchoice_locale.empty()) return false;
    return international()->find_lang(Fchoice_locale, locale);
  }

  // Leaves caption and locale alone; builders that need them set them afterwards.
  void init_value(const std::string& name, const TValue& value, const std::string& help, int32_t index) override {
    Fchoice_name = name;
    Fchoice_help = help;
    Fchoice_order = index;
    Fchoice_value = value;
  }

private:
  // Ignores whether the conversion succeeded; the result starts at 0 for that case.
  int64_t ordinal() const {
    int64_t result = 0;
    Fchoice_value.TryAsOrdinal(result);
    return result;
  }
  // Call it only after checking for tkFloat. The storage must be read at the width its float_type
  // names, because reading a 4-byte float as a double would run past the value.
  double float_value() const {
    switch (Fchoice_value.TypeInfo()->float_type) {
      case TFloatType::ftSingle: return *static_cast<const float*>(Fchoice_value.Data());
      case TFloatType::ftDouble: return *static_cast<const double*>(Fchoice_value.Data());
      default: return static_cast<double>(*static_cast<const long double*>(Fchoice_value.Data()));
    }
  }
  // Toward zero; a float outside the 64-bit range cannot be read as an integer.
  static int64_t truncated(double x) {
    // The bound is 2 to the power 63, and converting a double beyond it to int64_t is undefined.
    // The comparison is negated so that NaN, which fails every comparison, is refused as well.
    if (!(std::fabs(x) < 9.2233720368547758e18)) incompatible();
    return static_cast<int64_t>(x);
  }

  int32_t Fchoice_order = 0;
  std::string Fchoice_name;
  std::string Fchoice_caption;
  std::string Fchoice_help;
  std::string Fchoice_locale;
  TValue Fchoice_value;
  std::shared_ptr<IAppSettingGuiAdapter> Fgui_adapter;
  bool Favailable = true;
  bool Fchoice_inuse = false;
  std::shared_ptr<void> Ftag_interface;
};

std::shared_ptr<IOptionChoiceInit> make_choice(const std::string& name, const TValue& value,
                                               const std::string& help, int32_t index) {
  auto choice = new_option_choice();
  choice->init_value(name, value, help, index);
  return choice;
}

// Returns a reference, so the empty text for a missing entry is static and outlives the call. Help
// lists may therefore be shorter than the choices they describe.
const std::string& help_at(const std::vector<std::string>& help, size_t index) {
  static const std::string none;
  return index < help.size() ? help[index] : none;
}

// An ordered list of shared choices with two optional event handlers. It must be owned by a
// shared_ptr, because the handlers receive the list itself through shared_from_this. The searches
// that hand out a choice take the first match, while those returning an index take the last, which
// matters when names or values repeat.
class ToptionChoices final : public IOptionChoices, public std::enable_shared_from_this<ToptionChoices> {
public:
  explicit ToptionChoices(std::string name) : Funit_name(std::move(name)) {}

  std::string Getunit_name() override { return Funit_name; }
  void Setunit_name(const std::string& value) override { Funit_name = value; }
  std::vector<std::shared_ptr<IOptionChoice>> Getlist() override { return FList; }
  TOptionChoiceComparer Getcomparer() override { return Fcomparer; }
  void Setcomparer(TOptionChoiceComparer value) override { Fcomparer = std::move(value); }
  bool Getsorted() override { return Fsorted; }
  void Setsorted(bool value) override { Fsorted = value; }
  // The bounds are checked: a negative index turns into a huge unsigned one and throws
  // std::out_of_range like any index past the end.
  std::shared_ptr<IOptionChoice> getchoice(int32_t index) override { return FList.at(static_cast<size_t>(index)); }
  TOnChoiceNotifyEvent Geton_choices_update() override { return Fon_choices_update; }
  void Seton_choices_update(TOnChoiceNotifyEvent value) override { Fon_choices_update = std::move(value); }
  TOnChoiceNotifyEvent Geton_choices_request_refresh() override { return Fon_choices_request_refresh; }
  void Seton_choices_request_refresh(TOnChoiceNotifyEvent value) override {
    Fon_choices_request_refresh = std::move(value);
  }

  // Drops the unit name too, so callers that refill the list must set the name after this call.
  void clear() override {
    FList.clear();
    Funit_name.clear();
  }

  // Only the sign of the comparer's result counts. An empty comparer is replaced by the one on
  // choice order. Choices that compare equal may change places, as std::sort is not stable.
  void sort(TOptionChoiceComparer comparer) override {
    if (!comparer) comparer = TDefaultChoiceComparer();
    std::sort(FList.begin(), FList.end(),
              [&comparer](const auto& left, const auto& right) { return comparer(left, right) < 0; });
  }

  void LoadFromJson(const nlohmann::ordered_json& node) override {
    clear();
    Funit_name = text_member(node, "unit_name");
    const auto list = node.find("list");
    // Without a list array the result is an empty list that still carries its name, not an error.
    if (list == node.end() || !list->is_array()) return;
    for (const auto& item : *list) {
      // Each item starts as a choice without a value, so the JSON has to tell the value's type; an
      // item that cannot be read throws out of the whole load.
      auto choice = new_option_choice();
      FList.push_back(choice);
      choice->LoadFromJson(item);
    }
  }

  void SaveToJson(nlohmann::ordered_json& node) override {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& choice : FList) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      choice->SaveToJson(item);
      list.push_back(std::move(item));
    }
    node["list"] = std::move(list);
    node["unit_name"] = Funit_name;
  }

  // True means that a handler was set and called, not that the list changed.
  bool update_choices() override { return notify(Fon_choices_update); }
  bool request_refresh() override { return notify(Fon_choices_request_refresh); }

  // Replaces the content with one choice per enumeration name and returns their number. Anything
  // but an enumeration gives -1, and the list has been emptied by then. Names and help texts are
  // paired by position: the third name gets order 2 and help[2].
  int32_t init_enum(const TTypeInfo* type, const std::vector<std::string>& help) override {
    clear();
    if (!type || type->kind != K::tkEnumeration) return -1;
    Funit_name = type->name;
    const std::vector<TEnumValue> values = enum_name_values(type);
    for (size_t i = 0; i < values.size(); ++i) {
      // The value is created with the enumeration's own type and then given the ordinal, so the
      // choice keeps its type and does not become a plain integer.
      TValue value(*type);
      tvalue_set_ordinal(value, static_cast<uint64_t>(values[i].ord_value));
      FList.push_back(make_choice(values[i].name, value, help_at(help, i), static_cast<int32_t>(i)));
    }
    return static_cast<int32_t>(FList.size());
  }

  // The array must end with a null pointer, which is looked for one entry ahead. With two texts
  // for five choices the loop sets two, sees the null after them and returns 2; the other three
  // keep their help.
  int32_t init_help(const char* const* help) override {
    if (!help) return 0;
    int32_t given = 0;
    for (size_t i = 0; i < FList.size(); ++i) {
      FList[i]->Setchoice_help(help[i] ? help[i] : "");
      ++given;
      if (!help[i] || !help[i + 1]) break;
    }
    return given;
  }

  int32_t init_namevalue(const std::vector<std::string>& entries, const std::vector<std::string>& help) override {
    // Clears only the choices, not through clear(), so the unit name given at creation survives.
    FList.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string name, caption;
      // When the split fails, the text it left in caption serves as the name as well.
      if (!split_name_value(entries[i], name, caption, '=', true)) name = caption;
      auto choice = make_choice(name, TValue::From(name), "", static_cast<int32_t>(i));
      choice->Setchoice_caption(caption);
      FList.push_back(choice);
    }
    // p is the choice the next help text goes to. A text of the form name=help moves p to that
    // choice, and plain texts carry on from there: with choices a, b, c, the texts "b=Second" and
    // "Third" go to b and c. Reading stops once p passes the last choice.
    size_t p = 0;
    for (const std::string& text : help) {
      if (p >= FList.size()) break;
      std::string name, value;
      if (split_name_value(text, name, value, '=', false)) {
        const int32_t index = choice_name_index(name);
        // The choices are already in the list when this is thrown.
        if (index < 0) throw EAppSettingsException(zuv::format("unable to map \"%s\" to existing value name", text));
        p = static_cast<size_t>(index);
        FList[p]->Setchoice_help(value);
      } else {
        FList[p]->Setchoice_help(text);
      }
      ++p;
    }
    return static_cast<int32_t>(entries.size());
  }

  // Returns the new number of choices, not the index of the added one, and leaves the order stored
  // in the choice as it is.
  int32_t add_choice(std::shared_ptr<IOptionChoice> choice) override {
    FList.push_back(std::move(choice));
    return static_cast<int32_t>(FList.size());
  }

  // The name doubles as the value, stored as text.
  std::shared_ptr<IOptionChoice> new_choice(const std::string& name, const std::string& help) override {
    return new_choice_with_value(name, TValue::From(name), help);
  }

  std::shared_ptr<IOptionChoice> new_choice_with_value(const std::string& name, const TValue& value,
                                                       const std::string& help) override {
    // The order is the size before the addition, which equals the new choice's index.
    auto choice = make_choice(name, value, help, static_cast<int32_t>(FList.size()));
    FList.push_back(choice);
    return choice;
  }

  // Only the flag changes: the choices stay in the list, and the searches still find them.
  void reset_available() override {
    for (const auto& choice : FList) choice->Setavailable(false);
  }

  bool find_choice_by_name(const std::string& name, std::shared_ptr<IOptionChoice>& choice,
                           bool case_insensitive) override {
    // The wanted name is lowered once, outside the search. Only ASCII letters are folded, so
    // accented letters must match exactly.
    const std::string wanted = case_insensitive ? ascii_lower(name) : name;
    return find_first(choice, [&](IOptionChoice& c) {
      return case_insensitive ? ascii_lower(c.Getchoice_name()) == wanted : c.Getchoice_name() == wanted;
    });
  }

  bool find_choice_by_id(const std::string& id, std::shared_ptr<IOptionChoice>& choice) override {
    // Ids are built in lower case, so lowering the wanted text makes the search ignore ASCII case.
    const std::string wanted = ascii_lower(id);
    return find_first(choice, [&](IOptionChoice& c) { return c.Getchoice_id() == wanted; });
  }

  bool find_choice_by_value(const TValue& value, std::shared_ptr<IOptionChoice>& choice) override {
    return find_first(choice, [&](IOptionChoice& c) { return tvalue_equals(c.Getchoice_value(), value, false); });
  }

  int32_t choice_name_index(const std::string& text) override {
    return find_last([&](IOptionChoice& c) { return c.Getchoice_name() == text; });
  }
  // The text is compared as given and must already be in lower case, like the ids.
  int32_t choice_id_index(const std::string& text) override {
    return find_last([&](IOptionChoice& c) { return c.Getchoice_id() == text; });
  }
  // Compares the string form of each value, so a choice holding the integer 5 can be found by its
  // text.
  int32_t choice_value_index(const std::string& text) override {
    return find_last([&](IOptionChoice& c) { return c.Getvalue_as_string() == text; });
  }

private:
  bool notify(const TOnChoiceNotifyEvent& handler) {
    if (!handler) return false;
    // Passes a shared pointer, which keeps the list alive while the handler runs.
    handler(shared_from_this());
    return true;
  }

  template <class Match>
  bool find_first(std::shared_ptr<IOptionChoice>& choice, Match match) {
    for (const auto& c : FList) {
      if (match(*c)) {
        choice = c;
        return true;
      }
    }
    // A failed search clears the caller's pointer, so no earlier result is left in it.
    choice = nullptr;
    return false;
  }

  template <class Match>
  int32_t find_last(Match match) {
    // The index is tested before it is lowered, so the unsigned counter runs from the last choice
    // down to 0 and an empty list is never entered.
    for (size_t i = FList.size(); i-- > 0;)
      if (match(*FList[i])) return static_cast<int32_t>(i);
    return -1;
  }

  std::string Funit_name;
  std::vector<std::shared_ptr<IOptionChoice>> FList;
  TOptionChoiceComparer Fcomparer;
  bool Fsorted = false;
  TOnChoiceNotifyEvent Fon_choices_update;
  TOnChoiceNotifyEvent Fon_choices_request_refresh;
};

// The default, minimum and maximum of a setting, with the list they may come from. An owned list
// is saved inside the preset; a borrowed one is saved by name only and looked up again in the
// settings on loading.
class TOptionChoicesPreset final : public IOptionChoicesPreset {
public:
  ~TOptionChoicesPreset() override {
    // An owned list is emptied, not just released: whoever still holds the pointer from
    // build_choicelist or build_localelist finds it without choices afterwards. A borrowed list is
    // left untouched.
    if (Fown_choices && FChoices) FChoices->clear();
  }

  std::string choicelist_name() override { return FChoices ? FChoices->Getunit_name() : std::string(); }
  bool have_min(std::shared_ptr<IOptionChoice>& choice) override { return give(FMin, choice); }
  bool have_max(std::shared_ptr<IOptionChoice>& choice) override { return give(FMax, choice); }
  bool have_def(std::shared_ptr<IOptionChoice>& choice) override { return give(FDefault, choice); }

  // Forgets the three marked choices but keeps the list and its ownership.
  void clear() override {
    FDefault = nullptr;
    FMin = nullptr;
    FMax = nullptr;
  }

  void LoadFromJson(const nlohmann::ordered_json& node, const std::shared_ptr<IAppSettings>& settings) override {
    const std::string name = text_member(node, "unit_name");
    const auto own = node.find("own_choices");
    if (own != node.end() && own->is_object()) {
      Fown_choices = true;
      auto list = new_option_choices(name);
      list->LoadFromJson(*own);
      FChoices = list;
    } else {
      Fown_choices = false;
      // No list of that name, or no settings at all, leaves the preset without a list; this is not
      // an error.
      std::shared_ptr<IOptionChoices> list;
      if (settings && settings->choices_find(name, list)) FChoices = list;
      else FChoices = nullptr;
    }
    // A key that is absent leaves the field as it was, so loading into a used preset keeps its
    // earlier choices.
    read_choice(node, "default", FDefault);
    read_choice(node, "max", FMax);
    read_choice(node, "min", FMin);
  }

  void SaveToJson(nlohmann::ordered_json& node) override {
    if (FChoices && Fown_choices) {
      nlohmann::ordered_json list = nlohmann::ordered_json::object();
      FChoices->SaveToJson(list);
      node["own_choices"] = std::move(list);
      node["choice_name"] = FChoices->Getunit_name();
    } else if (FChoices) {
      // A shared list is named so that the reader binds it again.
      node["unit_name"] = FChoices->Getunit_name();
    }
    write_choice(node, "default", FDefault);
    write_choice(node, "min", FMin);
    write_choice(node, "max", FMax);
  }

  bool preset(std::shared_ptr<IOptionChoice> min, std::shared_ptr<IOptionChoice> max,
              std::shared_ptr<IOptionChoice> def) override {
    FMin = std::move(min);
    FMax = std::move(max);
    FDefault = std::move(def);
    return true;
  }

  bool preset_default(std::shared_ptr<IOptionChoice> choice) override {
    FDefault = std::move(choice);
    return true;
  }

  // Returns true only when a new choice was made for the value. If the list already has the value,
  // that choice becomes the default, and a non-empty help text overwrites the help it shows in the
  // list.
  bool preset_default(const TValue& value, const std::string& help) override {
    std::shared_ptr<IOptionChoice> found;
    if (FChoices && FChoices->find_choice_by_value(value, found)) {
      if (!help.empty()) found->Setchoice_help(help);
      FDefault = found;
      return false;
    }
    // The new choice is not added to the list here. Its order of -1 places it before choices
    // numbered from 0 if it joins one later.
    FDefault = make_choice("default", value, help, -1);
    return true;
  }

  bool preset_limits(const TValue& min, const TValue& max, const std::vector<std::string>& help) override {
    // Help texts are used up only by limits that are given: with both, max takes help[1], but with
    // an empty min it takes help[0]. An empty value leaves the earlier limit in place.
    size_t index = 0;
    if (!min.IsEmpty()) FMin = make_choice("min", min, help_at(help, index++), -1);
    if (!max.IsEmpty()) FMax = make_choice("max", max, help_at(help, index), -1);
    return true;
  }

  std::shared_ptr<IOptionChoices> build_choicelist(const std::string& name, const std::vector<std::string>& entries,
                                                   const std::vector<std::string>& help) override {
    auto list = new_option_choices(name);
    list->init_namevalue(entries, help);
    // The list is attached first, then the marked choices are matched against it. The default goes
    // first, so if it is appended, a limit of equal value can find it there and share the same
    // object. A default holding an array stays outside the list.
    set_choicelist(list, true);
    if (FDefault && !FDefault->Getchoice_value().IsArray()) match_in_list(*list, FDefault);
    if (FMin) match_in_list(*list, FMin);
    if (FMax) match_in_list(*list, FMax);
    return list;
  }

  std::shared_ptr<IOptionChoices> build_localelist(const std::string& name,
                                                   const std::vector<std::shared_ptr<ILocale>>& locales) override {
    auto list = new_option_choices(name);
    for (const auto& locale : locales) {
      if (!locale) continue;
      std::string code = locale->platform_langid();
      // Turns a code such as "pt_BR" into "pt-BR", which then serves as name, locale and start of
      // the caption. As name and locale are equal, the id is just "pt-br".
      std::replace(code.begin(), code.end(), '_', '-');
      // Every locale gets order 0, so the default comparer sees them all as equal; the list keeps
      // the order of the locales passed in.
      auto choice = make_choice(code, TValue::From(locale->lang_loc()), "", 0);
      choice->Setchoice_caption(zuv::format("%s - %s", code, locale->display_loc()));
      choice->Setchoice_locale(code);
      list->add_choice(choice);
    }
    set_choicelist(list, true);
    if (FDefault && !FDefault->Getchoice_value().IsArray()) match_in_list(*list, FDefault);
    return list;
  }

  // Ownership decides whether the list is saved within the preset and emptied with it. The default
  // and limits are not matched against the new list here.
  void set_choicelist(std::shared_ptr<IOptionChoices> list, bool own) override {
    FChoices = std::move(list);
    Fown_choices = own;
  }

  bool have_choicelist(std::shared_ptr<IOptionChoices>& list) override {
    list = FChoices;
    return list != nullptr;
  }

private:
  static bool give(const std::shared_ptr<IOptionChoice>& field, std::shared_ptr<IOptionChoice>& choice) {
    choice = field;
    return choice != nullptr;
  }

  static void read_choice(const nlohmann::ordered_json& node, const char* key, std::shared_ptr<IOptionChoice>& field) {
    const auto it = node.find(key);
    if (it == node.end()) return;
    auto choice = new_option_choice();
    choice->LoadFromJson(*it);
    // Assigned only after the load succeeded, so an exception leaves the earlier choice in the
    // field.
    field = choice;
  }

  static void write_choice(nlohmann::ordered_json& node, const char* key, const std::shared_ptr<IOptionChoice>& field) {
    // An unset choice writes no key, which read_choice takes as nothing to read.
    if (!field) return;
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    field->SaveToJson(item);
    node[key] = std::move(item);
  }

  // The list's choice of the same value takes the field's place (and its
  // help when it has none); without one the field's choice joins the list.
  static void match_in_list(IOptionChoices& list, std::shared_ptr<IOptionChoice>& field) {
    std::shared_ptr<IOptionChoice> found;
    if (list.find_choice_by_value(field->Getchoice_value(), found)) {
      if (found->Getchoice_help().empty()) found->Setchoice_help(field->Getchoice_help());
      // From here the field and the list share one object, so later changes to the default or a
      // limit show in the list.
      field = found;
    } else {
      list.add_choice(field);
    }
  }

  std::shared_ptr<IOptionChoices> FChoices;
  bool Fown_choices = false;
  std::shared_ptr<IOptionChoice> FMin;
  std::shared_ptr<IOptionChoice> FMax;
  std::shared_ptr<IOptionChoice> FDefault;
};

}  // namespace

int TDefaultChoiceComparer::operator()(const std::shared_ptr<IOptionChoice>& left,
                                       const std::shared_ptr<IOptionChoice>& right) const {
  // Subtracts in 64 bits because 32 could overflow: 2147483647 against -1 gives 2147483648, which
  // still counts as greater.
  const int64_t d = int64_t(left->Getchoice_order()) - int64_t(right->Getchoice_order());
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// The new choice has no value yet: either init_value or one of the setters supplies it, or
// LoadFromJson takes the type from the JSON.
std::shared_ptr<IOptionChoiceInit> new_option_choice() { return std::make_shared<TOptionChoice>(); }

std::shared_ptr<IOptionChoices> new_option_choices(const std::string& unit_name) {
  return std::make_shared<ToptionChoices>(unit_name);
}

std::shared_ptr<IOptionChoicesPreset> new_option_choices_preset() { return std::make_shared<TOptionChoicesPreset>(); }

}  // namespace zuv
