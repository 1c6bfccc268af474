/*
 * Decides whether a component's property holds something to translate and, if so, hands its value
 * back. Tcaptured_property::is_captured is the way in: property_info resolves the entry's path to
 * an object, a kind and a value, the kind is checked against the entry's type, and the filter
 * lines are decoded and compared with other properties of that same object. Strings must then pass
 * IsLocalisableString of the owning list, reached through the raw pointer Fparent that Add sets.
 * Entries and lists convert to and from JSON and copy deeply, nested lists included.
 */
#include "core/localisation/qt/localisation_capture.h"

#include <QFont>
#include <QLocale>
#include <QMetaProperty>
#include <QObject>
#include <QStringList>
#include <QTextDocument>

#include <algorithm>

#include "core/text/exceptions.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_properties.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_text_numbers.h"

namespace zuv {

namespace {

// Indexed by TPropertyType, so the order must follow the enumeration. These words are also what
// to_json writes and from_json looks up, so changing one makes stored lists that use it
// unreadable.
constexpr const char* kTypeNames[] = {"ordinal", "set",  "float",      "string", "array",
                                      "record",  "font", "stringlist", "class",  "collection"};
// Indexed by EFilterOperator in the order of the enumeration; used here for the text of the
// invalid operator exception.
constexpr const char* kOperatorNames[] = {"op_nop",     "op_equal",   "op_different", "op_inferior", "op_superior",
                                          "op_infequal", "op_supequal", "op_in",        "op_not_in",   "op_startwith",
                                          "op_endwith",  "op_intersect", "op_disjoint"};
// Indexed by TMemberVisibility, and the words stored under "visibility" in the JSON form.
constexpr const char* kVisibilityNames[] = {"private", "protected", "public", "published"};

// Folds ASCII letters only. The bytes of a multi-byte UTF-8 character lie above that range and
// pass unchanged, so texts stay valid, but accented capitals keep their case: "É" and "é" remain
// different.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool same_text_ci(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// "True"/"False" in any letter case.
bool read_boolean(const std::string& text, bool& value) {
  const std::string l = lower(text);
  // The comma operator stores the result and then returns true; for any other text `value` is left
  // untouched.
  if (l == "true") return value = true, true;
  if (l == "false") return value = false, true;
  return false;
}

// Two readings are tried because a text may be written in the user's own format: with a decimal
// comma in the system locale, "1,5" is a number through the second one.
bool reads_as_number(const std::string& text) {
  double d = 0;
  if (text_to_float(text, d)) return true;
  bool ok = false;
  QLocale::system().toDouble(QString::fromStdString(text), &ok);
  return ok;
}

// What a property of a component is and holds.
struct TPropInfo {
  TValueKind kind = TValueKind::tkUnknown;
  // "string", "TStrings", "TFont" or "Boolean" for the aliased kinds, otherwise the type name Qt
  // reports. is_captured tests for "TFont", so these words are more than labels.
  std::string type_name;
  QVariant value;
  QObject* object = nullptr;
};

// Maps a Qt property type to the value kinds that AllowedKinds and line_holds choose by. Types
// without a case become tkUnknown, which no entry type allows.
TValueKind kind_of_meta_type(const QMetaProperty& p) {
  // Flags are tested before enumerations because Qt counts a flag type as an enum type too; the
  // other way round, no property would ever become a set.
  if (p.isFlagType()) return TValueKind::tkSet;
  if (p.isEnumType()) return TValueKind::tkEnumeration;
  const QMetaType type = p.metaType();
  if (type.flags() & QMetaType::PointerToQObject) return TValueKind::tkClass;
  switch (type.id()) {
    // A Boolean joins the enumerations, so ordinal entries accept it and filters compare it
    // through the integer match, which understands "True" and "False".
    case QMetaType::Bool: return TValueKind::tkEnumeration;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar: return TValueKind::tkInteger;
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return TValueKind::tkInt64;
    case QMetaType::Float:
    case QMetaType::Double: return TValueKind::tkFloat;
    case QMetaType::Char: return TValueKind::tkChar;
    case QMetaType::QChar: return TValueKind::tkWChar;
    case QMetaType::QByteArray: return TValueKind::tkLString;
    case QMetaType::QString: return TValueKind::tkUString;
    case QMetaType::QStringList:
    case QMetaType::QFont: return TValueKind::tkClass;
    case QMetaType::QVariant: return TValueKind::tkVariant;
    case QMetaType::QVariantList: return TValueKind::tkDynArray;
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QColor: return TValueKind::tkRecord;
    default: return TValueKind::tkUnknown;
  }
}

// Text and HTMLText name the same Qt property, as Hint and HTMLHint do: a
// rich text is an HTML text, anything else a plain one, so that a widget's
// text is captured once, with the flags of its kind.
bool html_alias_applies(QObject* object, std::string_view name) {
  if (name == "Text" || name == "HTMLText") {
    const QVariant format = object->property("textFormat");
    // Only an explicit RichText format counts as rich. An object without a textFormat property, or
    // one set to automatic detection, answers to "Text" and not to "HTMLText".
    const bool rich = format.isValid() && format.toInt() == Qt::RichText;
    return rich == (name == "HTMLText");
  }
  // A tool tip has no format property to ask, so its content decides: "<b>Save</b>" belongs to
  // HTMLHint, "Save" to Hint.
  if (name == "Hint" || name == "HTMLHint")
    return Qt::mightBeRichText(object->property("toolTip").toString()) == (name == "HTMLHint");
  // Names outside the two alias pairs have no twin to be confused with.
  return true;
}

// The property of that path on the instance; false when a part is missing
// or it cannot be read.
bool property_info(QObject* instance, std::string_view path, TPropInfo& info) {
  info = TPropInfo();
  TLocalisedProperty p;
  if (!resolve_localised_property(instance, path, p)) return false;
  const size_t dot = path.find_last_of('.');
  // Only the last part of a dotted path is compared with the alias names, and on the object that
  // part belongs to, not on the instance the path starts from.
  if (!html_alias_applies(p.object, dot == std::string_view::npos ? path : path.substr(dot + 1))) return false;
  info.object = p.object;
  // A text that cannot be written back (a progress bar's, made from its
  // format) could never show a translation: it is no capture.
  if ((p.kind == ELocalisedPropertyKind::text || p.kind == ELocalisedPropertyKind::string_list) && !p.writable)
    return false;
  switch (p.kind) {
    case ELocalisedPropertyKind::text:
      info.kind = TValueKind::tkUString;
      info.type_name = "string";
      info.value = p.object->property(p.name.constData());
      return true;
    case ELocalisedPropertyKind::string_list:
      info.kind = TValueKind::tkClass;
      info.type_name = "TStrings";
      info.value = p.object->property(p.name.constData()).toStringList();
      return true;
    case ELocalisedPropertyKind::entries: {
      std::vector<std::string> lines;
      // Entries are not one Qt property, so they are read through the adapter with the full path
      // from the instance, then put in a QStringList so that callers see the same shape as for a
      // real string list.
      if (!read_localised_property(instance, path, lines)) return false;
      QStringList list;
      for (const std::string& l : lines) list.push_back(QString::fromStdString(l));
      info.kind = TValueKind::tkClass;
      info.type_name = "TStrings";
      info.value = list;
      return true;
    }
    case ELocalisedPropertyKind::font:
      info.kind = TValueKind::tkClass;
      info.type_name = "TFont";
      info.value = p.object->property(p.name.constData());
      return true;
    case ELocalisedPropertyKind::show_hint:
      info.kind = TValueKind::tkEnumeration;
      info.type_name = "Boolean";
      // The value is derived from the tool tip: ShowHint is true exactly when there is one. A
      // filter ".ShowHint=True" therefore drops components with an empty hint.
      info.value = !p.object->property("toolTip").toString().isEmpty();
      return true;
    default: break;
  }
  // Kinds without an alias case above are read through the meta-object, which gives the declared
  // type needed for the kind. A name that the class does not declare has no index and is refused.
  const QMetaObject* meta = p.object->metaObject();
  const int index = meta->indexOfProperty(p.name.constData());
  if (index < 0) return false;
  const QMetaProperty mp = meta->property(index);
  if (!mp.isReadable()) return false;
  info.kind = kind_of_meta_type(mp);
  info.type_name = mp.typeName() ? mp.typeName() : "";
  info.value = mp.read(p.object);
  return true;
}

// The value of an object property as text: its lines, else its class name.
std::string object_value_text(const TPropInfo& info) {
  // Lines are joined with a line feed, so a filter sees the list "a", "b" as the single text
  // "a\nb", and "in" can find a piece of any line.
  if (info.value.metaType().id() == QMetaType::QStringList)
    return info.value.toStringList().join(QLatin1Char('\n')).toStdString();
  if (info.value.metaType().id() == QMetaType::QFont) return "TFont";
  // A null object pointer fails this test and falls through to the declared type name.
  if (QObject* o = info.value.value<QObject*>()) return o->metaObject()->className();
  return info.type_name;
}

// Whether a filter line holds for the current object.
bool line_holds(const TfilterRec& rec, QObject* current) {
  // Without a property or an operator there is nothing to compare, so the line does not restrict
  // the capture.
  if (rec.prop_name.empty() || rec.comp_oper == op_nop) return true;
  TPropInfo info;
  // A filter on a property the object lacks does not hold, which makes is_captured refuse the
  // component.
  if (!property_info(current, rec.prop_name, info)) return false;
  switch (info.kind) {
    case TValueKind::tkInteger:
    case TValueKind::tkEnumeration:
    case TValueKind::tkInt64: return rec.match(static_cast<int64_t>(info.value.toLongLong()));
    case TValueKind::tkChar:
    case TValueKind::tkString:
    case TValueKind::tkWChar:
    case TValueKind::tkLString:
    case TValueKind::tkWString:
    case TValueKind::tkUString: return rec.match(info.value.toString().toStdString());
    case TValueKind::tkFloat: return rec.match(info.value.toDouble());
    case TValueKind::tkClass: return rec.match(object_value_text(info));
    case TValueKind::tkSet: return true;
    default: throw EZuvException("TODO: type de propriété non supporté");
  }
}

// Removes one pair of enclosing double quotes and turns each doubled quote inside into one: "a""b"
// with its outer quotes gives a"b. Text that is not enclosed on both sides comes back unchanged,
// so quotes are optional in a filter value.
std::string unquoted(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
  std::string out;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    out += text[i];
    // The bound on i + 2 keeps the closing quote from being taken as the second half of a doubled
    // one.
    if (text[i] == '"' && i + 2 < text.size() && text[i + 1] == '"') ++i;
  }
  return out;
}

// Never returns, which lets the match overloads end their switches with it and need no return
// value after it.
[[noreturn]] void invalid_operator(EFilterOperator op, const char* kind) {
  throw EZuvException(filter_operator_name(op) + ": operateur invalide pour " + kind);
}

}  // namespace

// --- enumerations

std::string TPropertyTypeHelper::ToString(TPropertyType value) {
  // The bound keeps a value cast from outside the enumeration from reading past the name table.
  return value <= collection_property ? kTypeNames[value] : "???";
}

// The comparison is exact, letter case included, and `value` is not changed when no name fits.
bool TPropertyTypeHelper::FromString(std::string_view text, TPropertyType& value) {
  for (uint8_t i = 0; i <= collection_property; ++i)
    if (text == kTypeNames[i]) return value = static_cast<TPropertyType>(i), true;
  return false;
}

std::string filter_operator_name(EFilterOperator op) { return op <= op_disjoint ? kOperatorNames[op] : "???"; }

// --- filter lines

bool TfilterRec::decode_filter(std::string_view line) {
  *this = TfilterRec();
  // The parts are read in this order and never go back. For ".ShowHint=True" the dot leads to
  // property, "=" to oper and "T" to value, giving "ShowHint", "=" and "True".
  enum { component, property, oper, value } part = component;
  std::string op;
  auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // An operator still empty or blank counts as a word, since all_of holds for no characters; that
  // is how the first letter of "in" or "sw" gets into it.
  auto op_is_word = [&] {
    return std::all_of(op.begin(), op.end(), [&](char c) { return is_word(c) || c == ' ' || c == '\t'; });
  };
  // Blanks before the operator are gathered into `op`, so it has to be trimmed before it is tested
  // or compared.
  auto trimmed_op = [&] {
    const size_t b = op.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : op.substr(b, op.find_last_not_of(" \t") - b + 1);
  };
  bool comp_begun = false;
  for (const char c : line) {
    if (is_word(c)) {
      switch (part) {
        case component: comp_name += c, comp_begun = true; break;
        case property: prop_name += c; break;
        case oper:
          // Word operators ("in", "sw") are read as words; after a symbol
          // the word begins the value.
          if (op_is_word()) {
            // In ".Name sw Bt" the blank after Name opens the operator, "s" and "w" land here, and
            // the next blank opens the value "Bt". In ".Width>=100" the operator is ">=", so "1"
            // starts the value instead.
            op += c;
          } else {
            part = value;
            comp_value += c;
          }
          break;
        case value: comp_value += c; break;
      }
    } else if (c == '.') {
      if (part == component)
        part = property;
      else if (part != value)
        return false;
    } else if (c == '<' || c == '=' || c == '>') {
      // A symbol straight after the component is refused, because the grammar needs the dot and a
      // property in between.
      if (part == component) return false;
      if (part == property) part = oper;
      if (part == oper)
        op += c;
      else
        comp_value += c;
    } else if (c == '!') {
      if (part == component) {
        // Negation is accepted only ahead of the component name; each further "!" flips it back,
        // so "!!" equals none.
        if (comp_begun) return false;
        neg = !neg;
      } else {
        if (part == property) part = oper;
        if (part == oper)
          op += c;
        else
          comp_value += c;
      }
    } else if (c == ' ' || c == '\t') {
      switch (part) {
        case component:
          if (comp_begun) return false;
          comp_name += c;
          break;
        case property:
          if (!prop_name.empty() && prop_name.find_first_not_of(" \t") != std::string::npos)
            part = oper;
          else
            prop_name += c;
          break;
        case oper:
          // A blank ends an operator that has begun, while one before it is only collected.
          if (!trimmed_op().empty())
            part = value;
          else
            op += c;
          break;
        case value: comp_value += c; break;
      }
    } else {
      // Other characters, quotes and minus signs among them, cannot be part of a name but may open
      // a value directly after the operator, as in ".Left=-5".
      if (part == component || part == property) return false;
      part = value;
      comp_value += c;
    }
  }
  // Lower-casing lets "IN" or "Sw" work as well. A line with no operator, such as a component name
  // alone, matches nothing below and is reported as invalid; the fields filled so far then mean
  // nothing.
  const std::string token = lower(trimmed_op());
  if (token == "=")
    comp_oper = op_equal;
  else if (token == "<>" || token == "!=")
    comp_oper = op_different;
  else if (token == "<")
    comp_oper = op_inferior;
  else if (token == ">")
    comp_oper = op_superior;
  else if (token == "<=")
    comp_oper = op_infequal;
  else if (token == ">=")
    comp_oper = op_supequal;
  else if (token == "in")
    comp_oper = op_in;
  else if (token == "ex")
    comp_oper = op_not_in;
  else if (token == "sw")
    comp_oper = op_startwith;
  else if (token == "ew")
    comp_oper = op_endwith;
  else
    return false;
  return true;
}

// For integers, enumerations and Booleans. The filter value chooses the comparison: "true" or
// "false" compares truth, where any non-zero value is true, and other texts must read as an
// integer.
bool TfilterRec::match(int64_t value) const {
  bool b = false;
  if (read_boolean(comp_value, b)) {
    switch (comp_oper) {
      case op_equal: return (value != 0) == b;
      // With "<>true" the filter holds for 0 only, and with "<>false" for any non-zero value.
      case op_different: return (value == 0) == b;
      default: invalid_operator(comp_oper, "un booléen");
    }
  }
  int64_t n = 0;
  // A value that is not a number makes the filter fail for every operator, "<>" included.
  if (!text_to_int64(comp_value, n)) return false;
  switch (comp_oper) {
    case op_equal: return value == n;
    case op_different: return value != n;
    case op_inferior: return value < n;
    case op_superior: return value > n;
    case op_infequal: return value <= n;
    case op_supequal: return value >= n;
    // Treats the value as a bit set and tests bit n, reduced to 0..31 even when n is negative.
    // With value 10 (binary 1010), n = 3 finds its bit set and n = 2 does not; n = -1 tests bit
    // 31.
    case op_in: return ((static_cast<uint64_t>(value) >> ((n % 32 + 32) % 32)) & 1u) != 0;
    case op_not_in: return ((static_cast<uint64_t>(value) >> ((n % 32 + 32) % 32)) & 1u) == 0;
    // decode_filter yields neither this operator nor op_disjoint; they apply only to a record
    // whose comp_oper is set directly.
    case op_intersect: return (value & n) != 0;
    case op_disjoint: return (value & n) == 0;
    case op_nop: return false;
    default: invalid_operator(comp_oper, "un ordinal");
  }
}

// Comparisons are case-sensitive and go byte by byte over UTF-8, so "Z" sorts before "a". "in" and
// "ex" look for the filter value as a piece of the property's text.
bool TfilterRec::match(const std::string& value) const {
  const std::string v = unquoted(comp_value);
  switch (comp_oper) {
    case op_equal: return value == v;
    case op_different: return value != v;
    case op_inferior: return value < v;
    case op_superior: return value > v;
    case op_infequal: return value <= v;
    case op_supequal: return value >= v;
    case op_in: return value.find(v) != std::string::npos;
    case op_not_in: return value.find(v) == std::string::npos;
    case op_startwith: return value.starts_with(v);
    case op_endwith: return value.ends_with(v);
    default: invalid_operator(comp_oper, "une chaine de caractères");
  }
}

bool TfilterRec::match(double value) const {
  bool ok = false;
  // The number is read in the system locale, so the same filter line can depend on the machine:
  // "0,5" needs a decimal comma there. If it cannot be read, the filter fails whatever the
  // operator.
  const double n = QLocale::system().toDouble(QString::fromStdString(comp_value), &ok);
  if (!ok) return false;
  switch (comp_oper) {
    case op_equal: return value == n;
    case op_different: return value != n;
    case op_inferior: return value < n;
    case op_superior: return value > n;
    case op_infequal: return value <= n;
    case op_supequal: return value >= n;
    default: invalid_operator(comp_oper, "une chaine de caractères");
  }
}

// --- entries

void Tcaptured_property::AssignTo(Tcaptured_property& target) const {
  target.property_name = property_name;
  target.property_type = property_type;
  target.filter = filter;
  // The nested list is copied through its copy constructor, so both entries can be changed
  // separately. The target keeps its own Fparent, which must go on naming the list that holds it.
  target.children = children ? std::make_shared<Tcaptured_properties>(*children) : nullptr;
  target.content_flags = content_flags;
  target.visibility = visibility;
}

TValueKinds Tcaptured_property::AllowedKinds() const {
  using K = TValueKind;
  switch (property_type) {
    case ordinal_property: return {K::tkInteger, K::tkEnumeration, K::tkInt64};
    case set_property: return {K::tkSet};
    case float_property: return {K::tkFloat};
    case string_property: return {K::tkChar, K::tkString, K::tkWChar, K::tkLString, K::tkWString, K::tkVariant, K::tkUString};
    case array_property: return {K::tkArray, K::tkDynArray};
    case record_property: return {K::tkRecord};
    // Font, string list, class and collection entries share one kind; is_captured tells fonts and
    // string lists apart by the value's type.
    default: return {K::tkClass};
  }
}

bool Tcaptured_property::is_captured(QObject* component, QVariant& value) const {
  // Cleared first, so that every refusal leaves an invalid QVariant and no value from an earlier
  // call.
  value = QVariant();
  if (!component || property_name.empty()) return false;
  TPropInfo info;
  if (!property_info(component, property_name, info)) return false;
  if (!AllowedKinds().contains(info.kind) || mvPublished < visibility) return false;
  // Filter properties are resolved from the object at the end of the entry's path, which for a
  // dotted path need not be the component itself.
  QObject* current = info.object;
  for (const std::string& line : filter) {
    TfilterRec rec;
    // A line that cannot be decoded is passed over and does not block the capture; all the others
    // must hold together.
    if (!rec.decode_filter(line)) continue;
    // A negated line that names this component exempts it: with a property the line is skipped for
    // it, without one the component is refused. Names are compared without regard to ASCII case.
    if (!rec.comp_name.empty() && same_text_ci(object_name(component), rec.comp_name) && rec.neg) {
      if (rec.prop_name.empty()) return false;
      continue;
    }
    if (!line_holds(rec, current)) return false;
  }
  switch (property_type) {
    case string_property: {
      // Trimmed before the rules see it, so surrounding blanks neither help a short text reach the
      // minimum length nor get captured.
      const QString text = info.value.toString().trimmed();
      const std::vector<std::string> parts = TRawByteStringHelper::Split(property_name, ".");
      // An entry without an owning list captures no string, as the rules live in the list. The
      // rules get the last part of the path as the property name, so "a.b.Caption" is checked as
      // "Caption".
      if (!Fparent || !Fparent->IsLocalisableString(text.toStdString(), component->objectName().toStdString(),
                                                    parts.empty() ? property_name : parts.back()))
        return false;
      value = text;
      return true;
    }
    case font_property:
      if (info.type_name != "TFont" || info.value.metaType().id() != QMetaType::QFont) return false;
      value = info.value;
      return true;
    case stringlist_property:
      // An empty list has nothing to translate; a list with lines is taken whole, without the text
      // rules applied to strings.
      if (info.value.metaType().id() == QMetaType::QStringList && info.value.toStringList().isEmpty()) return false;
      value = info.value;
      return true;
    default: value = info.value; return true;
  }
}

TJson Tcaptured_property::to_json() const {
  TJson o = TJson::object();
  o["property_name"] = property_name;
  o["property_type"] = TPropertyTypeHelper::ToString(property_type);
  o["filter"] = filter;
  o["content_flags"] = translation_flags_to_text(content_flags);
  // The index is limited to the last name, so an out-of-range visibility is written as
  // "published".
  o["visibility"] = kVisibilityNames[std::min<int>(visibility, mvPublished)];
  // An empty nested list is left out, and reads back as no list at all.
  if (children && children->Count() > 0) o["children"] = children->to_json();
  return o;
}

void Tcaptured_property::from_json(const TJson& o) {
  property_name = o.value("property_name", std::string());
  // A missing type means ordinal, but an unknown one raises, since the entry could not be matched
  // with any kind of value.
  if (!TPropertyTypeHelper::FromString(o.value("property_type", std::string("ordinal")), property_type))
    throw EZuvException("Unknown property type \"" + o.value("property_type", std::string()) + "\"");
  filter = o.value("filter", std::vector<std::string>());
  content_flags = translation_flags_from_text(o.value("content_flags", std::string()));
  // Set before the search so that a missing or unknown word leaves the entry published.
  visibility = mvPublished;
  const std::string v = o.value("visibility", std::string("published"));
  for (uint8_t i = 0; i <= mvPublished; ++i)
    if (v == kVisibilityNames[i]) visibility = static_cast<TMemberVisibility>(i);
  children.reset();
  if (auto it = o.find("children"); it != o.end() && it->is_object()) {
    children = std::make_shared<Tcaptured_properties>();
    children->from_json(*it);
  }
}

// --- the list

Tcaptured_propertyPtr Tcaptured_properties::Add() {
  // The entry keeps a plain pointer to this list and not a share of it, so is_captured may be
  // called on it only while the list lives.
  auto entry = std::make_shared<Tcaptured_property>(this);
  Fitems.push_back(entry);
  return entry;
}

// Builds new entries through Add, so their Fparent names this list and not the source. The source
// must be another list, because the entries here are cleared before any are copied; operator=
// keeps self-assignment out.
void Tcaptured_properties::Assign(const Tcaptured_properties& other) {
  Fitems.clear();
  for (const Tcaptured_propertyPtr& e : other.Fitems) e->AssignTo(*Add());
  set_ignore_strings(other.ignore_strings);
  ignore_smaller_than = other.ignore_smaller_than;
  ignore_tags = other.ignore_tags;
  ignore_numbers = other.ignore_numbers;
  ignore_if_default = other.ignore_if_default;
}

void Tcaptured_properties::set_ignore_strings(const std::vector<std::string>& list) {
  std::vector<std::string> sorted;
  // The first spelling wins: "Foo", "foo", "bar" is stored as "bar", "Foo". The search is
  // quadratic, which suits short lists.
  for (const std::string& s : list)
    if (std::none_of(sorted.begin(), sorted.end(), [&](const std::string& t) { return same_text_ci(s, t); }))
      sorted.push_back(s);
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  ignore_strings = std::move(sorted);
}

void Tcaptured_properties::SetDefault() {
  Fitems.clear();
  const ETranslationFlags html = flag_bit(tf_html) | flag_bit(tf_keep_links);
  const ETranslationFlags array = flag_bit(tf_array);
  struct Row {
    const char* name;
    TPropertyType type;
    const char* filter;
    ETranslationFlags flags;
  };
  // HTMLText stands here twice on purpose of kind: the string list row accepts only object kinds
  // and the string row only text kinds, so one property value cannot satisfy both. FindByPropname
  // returns the string list row.
  const Row rows[] = {
      {"Text", string_property, nullptr, 0},
      {"TextPrompt", string_property, nullptr, 0},
      {"Caption", string_property, nullptr, 0},
      {"HTMLText", stringlist_property, nullptr, html},
      {"Hint", string_property, ".ShowHint=True", 0},
      {"HTMLHint", string_property, ".ShowHint=True", html},
      {"HTMLText", string_property, nullptr, html},
      {"Items", stringlist_property, nullptr, array},
      {"Strings", stringlist_property, nullptr, array},
      {"Lines", stringlist_property, nullptr, array},
  };
  for (const Row& r : rows) {
    Tcaptured_propertyPtr e = Add();
    e->property_name = r.name;
    e->property_type = r.type;
    if (r.filter) e->filter.push_back(r.filter);
    e->content_flags = r.flags;
  }
  set_ignore_strings({"##"});
  ignore_smaller_than = 2;
  ignore_tags = "### xxx XXX";
  ignore_numbers = true;
  ignore_if_default = true;
}

Tcaptured_propertyPtr Tcaptured_properties::FindByPropname(std::string_view name) const {
  for (const Tcaptured_propertyPtr& e : Fitems)
    if (e->property_name == name) return e;
  return nullptr;
}

bool Tcaptured_properties::IsLocalisableString(const std::string& text, const std::string& component_name,
                                               const std::string& property_name) const {
  // Measured in UTF-16 units and not in UTF-8 bytes: with a minimum of 2, "é" is two bytes long
  // but counts as 1 and is refused.
  if (static_cast<int64_t>(QString::fromStdString(text).size()) < ignore_smaller_than) return false;
  if (!ignore_tags.empty()) {
    size_t i = 0;
    while (i < ignore_tags.size()) {
      // The tags are separated by blanks, and one found anywhere in the text refuses it, with
      // letter case respected. The default "### xxx XXX" holds three, so "Name xxx" is refused and
      // "Name Xxx" is not.
      const size_t b = ignore_tags.find_first_not_of(" \t\r\n", i);
      if (b == std::string::npos) break;
      size_t e = ignore_tags.find_first_of(" \t\r\n", b);
      if (e == std::string::npos) e = ignore_tags.size();
      if (text.find(ignore_tags.substr(b, e - b)) != std::string::npos) return false;
      i = e;
    }
  }
  if (ignore_numbers && reads_as_number(text)) return false;
  // A text equal to the component's or the property's own name is taken for a placeholder nobody
  // has filled in, such as a button still showing its object name.
  if (ignore_if_default && (text == component_name || text == property_name)) return false;
  for (const std::string& s : ignore_strings)
    if (same_text_ci(s, text)) return false;
  return true;
}

TJson Tcaptured_properties::to_json() const {
  TJson o = TJson::object();
  TJson entries = TJson::array();
  for (const Tcaptured_propertyPtr& e : Fitems) entries.push_back(e->to_json());
  o["entries"] = std::move(entries);
  o["ignore_strings"] = ignore_strings;
  o["ignore_smaller_than"] = ignore_smaller_than;
  o["ignore_tags"] = ignore_tags;
  o["ignore_numbers"] = ignore_numbers;
  o["ignore_if_default"] = ignore_if_default;
  return o;
}

void Tcaptured_properties::from_json(const TJson& o) {
  Fitems.clear();
  if (auto it = o.find("entries"); it != o.end() && it->is_array())
    for (const TJson& e : *it) Add()->from_json(e);
  // Goes through the setter so that a list edited by hand is sorted and freed of case duplicates
  // again.
  set_ignore_strings(o.value("ignore_strings", std::vector<std::string>()));
  // Absent rules are read as switched off, not as the values SetDefault gives, so an empty object
  // yields a list with no entries that refuses no text.
  ignore_smaller_than = o.value("ignore_smaller_than", 0);
  ignore_tags = o.value("ignore_tags", std::string());
  ignore_numbers = o.value("ignore_numbers", false);
  ignore_if_default = o.value("ignore_if_default", false);
}

}  // namespace zuv
