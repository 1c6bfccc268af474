// The capture list: which properties of the windows' components hold texts to
// translate, the filter lines an entry puts on a component's other
// properties, and the rules that refuse texts not worth translating.
//
// Properties are read through the property adapter of the translations
// (localisation_properties.h): Qt meta-object properties plus its alias table
// (Text, TextPrompt, Caption, Hint, HTMLText, HTMLHint, Items, Strings, Lines,
// ShowHint). Every Q_PROPERTY counts as published. Value kinds come from
// QMetaType: a QStringList or a list of entries is a string list object, a
// QFont a font object, a Boolean an enumeration, QFlags a set.
#pragma once

#include <QVariant>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/localisation/localisation_interfaces.h"

class QObject;

namespace zuv {

enum TPropertyType : uint8_t {
  ordinal_property,
  set_property,
  float_property,
  string_property,
  array_property,
  record_property,
  font_property,
  stringlist_property,
  class_property,
  collection_property,
};

struct TPropertyTypeHelper {
  // "ordinal", "set", ... "collection"; "???" for any other value.
  static std::string ToString(TPropertyType value);
  // The reverse; false for an unknown text.
  static bool FromString(std::string_view text, TPropertyType& value);
};

// The kinds of value a property can have.
enum class TValueKind : uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray,
  tkUString,
};
using TValueKinds = std::set<TValueKind>;

enum TMemberVisibility : uint8_t { mvPrivate, mvProtected, mvPublic, mvPublished };

enum EFilterOperator : uint8_t {
  op_nop,
  op_equal,
  op_different,
  op_inferior,
  op_superior,
  op_infequal,
  op_supequal,
  op_in,
  op_not_in,
  op_startwith,
  op_endwith,
  op_intersect,
  op_disjoint,
};
// "op_equal", ... (the enumeration's own names).
std::string filter_operator_name(EFilterOperator op);

// One decoded filter line: [!...][component].property operator value.
struct TfilterRec {
  bool neg = false;
  std::string comp_name;
  std::string prop_name;
  EFilterOperator comp_oper = op_nop;
  std::string comp_value;

  // False for a line that does not follow the grammar or whose operator is
  // not one of "=", "<>", "!=", "<", ">", "<=", ">=", "in", "ex", "sw", "ew".
  bool decode_filter(std::string_view line);
  // Raise EZuvException for an operator the kind of value does not allow.
  bool match(int64_t value) const;
  bool match(const std::string& value) const;
  bool match(double value) const;
};

class Tcaptured_properties;

// One entry of the capture list.
class Tcaptured_property {
public:
  explicit Tcaptured_property(Tcaptured_properties* parent = nullptr) : Fparent(parent) {}

  Tcaptured_properties* Fparent;
  std::string property_name;
  TPropertyType property_type = ordinal_property;
  std::vector<std::string> filter;
  // Stored and copied with the entry; capturing does not consult it.
  std::shared_ptr<Tcaptured_properties> children;
  ETranslationFlags content_flags = 0;
  TMemberVisibility visibility = mvPublished;

  // Copies everything but the owning list.
  void AssignTo(Tcaptured_property& target) const;
  TValueKinds AllowedKinds() const;
  // Whether the entry captures its property on `component`, with the
  // property's value (a text trimmed, a string list, a font). Raises
  // EZuvException for a filter on a property of an unsupported kind or an
  // operator its kind does not allow.
  bool is_captured(QObject* component, QVariant& value) const;

  TJson to_json() const;
  void from_json(const TJson& object);
};
using Tcaptured_propertyPtr = std::shared_ptr<Tcaptured_property>;

// The capture list with its refusal rules.
class Tcaptured_properties {
public:
  Tcaptured_properties() = default;
  Tcaptured_properties(const Tcaptured_properties& other) { Assign(other); }
  Tcaptured_properties& operator=(const Tcaptured_properties& other) {
    if (this != &other) Assign(other);
    return *this;
  }

  // Case-insensitive whole texts never captured.
  std::vector<std::string> ignore_strings;
  int32_t ignore_smaller_than = 0;
  std::string ignore_tags;
  bool ignore_numbers = false;
  bool ignore_if_default = false;

  int32_t Count() const { return static_cast<int32_t>(Fitems.size()); }
  const Tcaptured_propertyPtr& Items(int32_t index) const { return Fitems.at(static_cast<size_t>(index)); }
  const std::vector<Tcaptured_propertyPtr>& items() const { return Fitems; }
  Tcaptured_propertyPtr Add();
  void Clear() { Fitems.clear(); }
  // Copies the entries (new objects) and the rules.
  void Assign(const Tcaptured_properties& other);

  void SetDefault();
  // The first entry of that property name (case-sensitive), or nullptr.
  Tcaptured_propertyPtr FindByPropname(std::string_view name) const;
  bool IsLocalisableString(const std::string& text, const std::string& component_name,
                           const std::string& property_name) const;
  // Sets the list of ignored texts (kept sorted, without case duplicates).
  void set_ignore_strings(const std::vector<std::string>& list);

  TJson to_json() const;
  void from_json(const TJson& object);

private:
  std::vector<Tcaptured_propertyPtr> Fitems;
};

}  // namespace zuv
