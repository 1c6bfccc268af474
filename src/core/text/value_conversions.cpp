/*
 * Walks a value along its type descriptor, with one branch for each group of kinds, to write it as
 * JSON or text, to fill it from JSON or to compare it. The JSON writer and from_json test the same
 * kind groups, so a change to the form of one group has to be made on both sides. Enumerations,
 * sets and references pass through raw_bits and tvalue_set_ordinal, which copy storage bytes.
 * Records and arrays call the same function again for their parts; when reading, a part is filled
 * as a separate value and then stored through the descriptor, which accepts only the exact type.
 * No state is kept between calls.
 */
#include "core/text/value_conversions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/text/format.h"

namespace zuv {

namespace {

using K = TTypeKind;

// Decides which values go through text_of. That function reads only tkChar, tkWChar and tkUString;
// the other kinds listed here give an empty text.
bool is_string_kind(K k) {
  return k == K::tkChar || k == K::tkString || k == K::tkWChar || k == K::tkLString ||
         k == K::tkWString || k == K::tkUString;
}
// These kinds are written as 16 hexadecimal digits of their storage, so their values need an
// unmanaged storage of 1, 2, 4 or 8 bytes.
bool is_reference_kind(K k) {
  return k == K::tkClass || k == K::tkMethod || k == K::tkInterface || k == K::tkClassRef ||
         k == K::tkPointer || k == K::tkProcedure;
}
bool is_ordinal_storage_kind(K k) { return k == K::tkEnumeration || k == K::tkSet; }
bool is_array_kind(K k) { return k == K::tkArray || k == K::tkDynArray; }
bool is_record_kind(K k) { return k == K::tkRecord || k == K::tkMRecord; }
// The two integer kinds stand in for each other when JSON is read; the storage size of the target
// then decides how many bytes are kept.
bool is_integer_kind(K k) { return k == K::tkInteger || k == K::tkInt64; }

// The text held by a value of a string kind.
std::string text_of(const TValue& v) {
  switch (v.Kind()) {
    case K::tkChar:
      return std::string(1, *static_cast<const char*>(v.Data()));
    case K::tkWChar:
      // A lone surrogate reads as U+FFFD.
      return utf16_to_utf8(std::u16string_view(static_cast<const char16_t*>(v.Data()), 1));
    case K::tkUString:
      return *static_cast<const std::string*>(v.Data());
    default:
      return {};
  }
}

// Makes `value` hold `text`: its own type when that can hold it, else a string.
void become_text(TValue& value, const std::string& text) {
  // The type of `value` can change here: a character that is given "ab" leaves as a string. A
  // caller that needs the old type has to check it afterwards, as TrySetValue does for record
  // fields.
  switch (value.Kind()) {
    case K::tkUString:
      *static_cast<std::string*>(value.Data()) = text;
      return;
    case K::tkChar:
      if (text.size() == 1) {
        *static_cast<char*>(value.Data()) = text[0];
        return;
      }
      break;
    case K::tkWChar: {
      const auto* p = reinterpret_cast<const unsigned char*>(text.data());
      // One above the last Unicode code point, so it fails the test against 0xFFFF below unless
      // one of the branches decodes a single character. A text of four UTF-8 bytes keeps it,
      // because such a character does not fit one UTF-16 unit.
      uint32_t cp = 0x110000;
      if (text.size() == 1 && p[0] < 0x80) cp = p[0];
      else if (text.size() == 2 && (p[0] & 0xE0) == 0xC0) cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      else if (text.size() == 3 && (p[0] & 0xF0) == 0xE0)
        cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      if (cp <= 0xFFFF) {
        *static_cast<char16_t*>(value.Data()) = static_cast<char16_t>(cp);
        return;
      }
      break;
    }
    default:
      break;
  }
  value = TValue::From(text);
}

// Copies the storage into the low bytes of `bits`, without sign extension: an int8_t of -1 gives
// 255. Fails with `bits` at 0 for an empty value, a managed type or another size, such as a set of
// 32 bytes.
bool raw_bits(const TValue& v, uint64_t& bits) {
  bits = 0;
  const TTypeInfo* t = v.TypeInfo();
  if (!t || t->managed) return false;
  if (t->size != 1 && t->size != 2 && t->size != 4 && t->size != 8) return false;
  std::memcpy(&bits, v.Data(), t->size);  // little-endian host
  return true;
}

std::string hex16(uint64_t bits) {
  // "$", 16 digits and the terminating zero take 18 bytes. 255 becomes "$00000000000000FF".
  char buf[20];
  std::snprintf(buf, sizeof buf, "$%016llX", static_cast<unsigned long long>(bits));
  return buf;
}

// The value must be of kind tkFloat. Float types other than single and double are read as long
// double, and set_float has to make the same choice, since both access the storage directly.
long double float_of(const TValue& v) {
  switch (v.TypeInfo()->float_type) {
    case TFloatType::ftSingle: return *static_cast<const float*>(v.Data());
    case TFloatType::ftDouble: return *static_cast<const double*>(v.Data());
    default: return *static_cast<const long double*>(v.Data());
  }
}

void set_float(TValue& v, long double x) {
  switch (v.TypeInfo()->float_type) {
    case TFloatType::ftSingle: *static_cast<float*>(v.Data()) = static_cast<float>(x); break;
    case TFloatType::ftDouble: *static_cast<double*>(v.Data()) = static_cast<double>(x); break;
    default: *static_cast<long double*>(v.Data()) = x; break;
  }
}

// The general float format with 15 significant digits: fixed notation while
// the exponent lies in -5..14, else d.dddE<exponent>.
std::string float_text(long double x) {
  if (std::isnan(x)) return "NAN";
  if (std::isinf(x)) return x < 0 ? "-INF" : "INF";
  // Catches negative zero as well, which therefore loses its sign.
  if (x == 0) return "0";
  char buf[64];
  // One digit before the point and 14 after it make the 15 significant digits, already rounded.
  // 1234.5 gives "1.23450000000000e+03", from which the code below takes the digits "12345" and
  // the exponent 3.
  std::snprintf(buf, sizeof buf, "%.14Le", x);
  std::string_view s(buf);
  std::string sign;
  if (s.front() == '-') {
    sign = "-";
    s.remove_prefix(1);
  }
  const size_t e_pos = s.find('e');
  std::string digits;
  for (const char c : s.substr(0, e_pos))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  // std::from_chars does not accept a plus sign, so it is skipped together with the "e"; a minus
  // sign is left for it to read.
  std::from_chars(s.data() + e_pos + (s[e_pos + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);

  std::string out = sign;
  if (exponent >= -5 && exponent <= 14) {
    // 0.00012 has the digits "12" and the exponent -4, so three zeros follow the point.
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      // The exponent plus one is the number of digits before the point. With exponent 3 that is 4:
      // "12345" is cut to "1234.5", while "12" is padded to "1200" and gets no point.
      const size_t whole = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
      } else {
        out += digits.substr(0, whole);
        out += '.';
        out += digits.substr(whole);
      }
    }
  } else {
    // Reached for very large and very small numbers: 1e15 gives "1E15" and 1.5e-7 gives "1.5E-7".
    // The exponent carries no plus sign and no padding.
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
  }
  return out;
}

// A signed 64-bit integer: blanks before it, a sign, decimal digits or "$"
// and hexadecimal digits, nothing after.
bool parse_int64(std::string_view s, int64_t& value) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t magnitude = 0;
  // Reading into an unsigned type makes std::from_chars refuse a second sign, so "--5" fails.
  // Comparing `end` with the end of the text refuses trailing characters, and a number above 64
  // bits fails through `ec`.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  // Hexadecimal digits describe a bit pattern, so all 64 bits are allowed: "$FFFFFFFFFFFFFFFF"
  // reads as -1. This lets the output of hex16 be read back whatever its top bit is.
  if (base == 16) {
    value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
  }
  constexpr uint64_t max_positive = uint64_t(INT64_MAX);
  // The negative range reaches one further: "-9223372036854775808" is accepted, the same digits
  // without the sign are not.
  if (magnitude > max_positive + (negative ? 1 : 0)) return false;
  // The negation is done in unsigned arithmetic because the magnitude of the lowest int64_t has no
  // positive signed counterpart.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Doubles the quotes inside, so a"b becomes "a""b". Nested values are quoted again at each level,
// which keeps the commas and brackets inside them apart from the outer ones.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// --- JSON reading -----------------------------------------------------------

template <class J>
const J* member(const J& j, const char* key) {
  // The returned pointer refers into `j` and is valid only while `j` lives unchanged. A JSON value
  // that is not an object has no members and gives nullptr.
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// An integer member; absent (or null) reads as 0, anything but a number fails.
template <class J>
bool int_member(const J& j, const char* key, int64_t& out) {
  out = 0;
  const J* m = member(j, key);
  if (!m || m->is_null()) return true;
  // An unsigned number above the int64_t range keeps its bits: 18446744073709551615 becomes -1
  // here and turns back into the full value when the bytes are copied to a uint64_t. Numbers with
  // a fraction lose it, so 2.9 reads as 2.
  if (m->is_number_unsigned()) out = static_cast<int64_t>(m->template get<uint64_t>());
  else if (m->is_number_integer()) out = m->template get<int64_t>();
  else if (m->is_number_float()) out = static_cast<int64_t>(m->template get<double>());
  else return false;
  return true;
}

// Follows the same rules as int_member for absent, null and wrong members, but keeps the fraction.
template <class J>
bool float_member(const J& j, const char* key, long double& out) {
  out = 0;
  const J* m = member(j, key);
  if (!m || m->is_null()) return true;
  if (m->is_number_unsigned()) out = static_cast<long double>(m->template get<uint64_t>());
  else if (m->is_number_integer()) out = static_cast<long double>(m->template get<int64_t>());
  else if (m->is_number_float()) out = m->template get<double>();
  else return false;
  return true;
}

// A text member; numbers and Booleans give their JSON text, absent reads as "".
template <class J>
bool text_member(const J& j, const char* key, std::string& out) {
  out.clear();
  const J* m = member(j, key);
  if (!m || m->is_null()) return true;
  if (m->is_string()) out = m->template get<std::string>();
  else if (m->is_number() || m->is_boolean()) out = m->dump();
  else return false;
  return true;
}

// Declared ahead because the array and record readers below call it for their parts.
template <class J>
bool from_json(TValue& value, const J& j);

template <class J>
bool array_from_json(TValue& value, const J& j) {
  const TTypeInfo& array_type = *value.TypeInfo();
  const TTypeInfo& element_type = *array_type.ElementType();
  int64_t count = 0, item_kind = 0;
  if (!int_member(j, "ni", count) || !int_member(j, "itk", item_kind)) return false;
  if (count < 1) return true;
  // A fixed array cannot change its length, so "ni" must match it exactly. A dynamic array takes
  // its length from the items found in "v" instead.
  if (array_type.kind == K::tkArray && static_cast<uint64_t>(count) != array_type.element_count) return false;
  const auto itk = static_cast<K>(item_kind);
  // An "itk" of 0, which is also what an absent one reads as, skips the kind check.
  if (item_kind != 0 && itk != element_type.kind &&
      !(is_integer_kind(itk) && is_integer_kind(element_type.kind)))
    return false;
  if (is_record_kind(itk)) {
    std::string name;
    // The kind alone does not tell two record types apart. The name must lead through the registry
    // to the very descriptor of the element type, so a record type that is not registered is
    // refused here.
    if (!text_member(j, "iqn", name) || find_type_info(name) != &element_type) return false;
  }
  const J* items = member(j, "v");
  if (items && !items->is_array()) return false;
  const size_t n = items ? items->size() : 0;
  size_t take = n;
  bool ok = true;
  // A fixed array with the wrong number of items is still filled as far as possible, but the call
  // fails. With 4 elements and 2 items, the first two are read and the others stay as constructed.
  if (array_type.kind == K::tkArray && n != array_type.element_count) {
    take = std::min<size_t>(n, array_type.element_count);
    ok = false;
  }
  std::vector<TValue> list;
  list.reserve(take);
  for (size_t i = 0; i < take; ++i) {
    TValue element(element_type);
    if (!from_json(element, (*items)[i])) {
      ok = false;
      break;
    }
    list.push_back(std::move(element));
  }
  // The whole array is replaced by a new one, so elements that were not read do not keep their
  // former content.
  value = TValue::FromArray(array_type, list);
  return ok;
}

template <class J>
bool record_from_json(TValue& value, const J& j) {
  const TTypeInfo& type = *value.TypeInfo();
  int64_t field_count = 0;
  // An absent "nf" reads as 0 and so matches only a record without fields. A mismatch makes the
  // result false but does not stop the reading.
  bool ok = int_member(j, "nf", field_count) && static_cast<uint64_t>(field_count) == type.fields.size();
  const J* fields = member(j, "v");
  if (!fields || !fields->is_object()) return ok;
  for (const TFieldInfo& f : type.fields) {
    const J* m = member(*fields, f.name.c_str());
    // Fields missing from the JSON keep their present value, and members that match no field are
    // ignored.
    if (!m) continue;
    // The field is read into a copy, so a failure halfway through a nested value leaves the record
    // untouched. A failing field does not change the result of this call. TrySetValue also refuses
    // a copy whose type become_text has changed.
    TValue field_value = f.GetValue(value.Data());
    if (from_json(field_value, *m)) f.TrySetValue(value.Data(), field_value);
  }
  return ok;
}

template <class J>
bool from_json(TValue& value, const J& j) {
  if (!j.is_object()) return false;
  const K kind = value.Kind();
  // "tk" may be absent, since array elements are written without it. A null "tk" would read as 0
  // in int_member and is therefore refused separately.
  if (const J* tk = member(j, "tk")) {
    int64_t code = 0;
    if (!int_member(j, "tk", code)) return false;
    const auto k = static_cast<K>(code);
    if (tk->is_null() || (k != kind && !(is_integer_kind(k) && is_integer_kind(kind)))) return false;
  }
  if (kind == K::tkInteger || kind == K::tkInt64) {
    int64_t v;
    // An absent "v" is not an error for numbers and sets the value to 0.
    if (!int_member(j, "v", v)) return false;
    std::memcpy(value.Data(), &v, value.DataSize());  // the low bytes, little-endian host
    return true;
  }
  // Fails for sets whose storage is not 1, 2, 4 or 8 bytes, the same ones the writer leaves
  // without a "v".
  if (is_ordinal_storage_kind(kind)) {
    int64_t v;
    return int_member(j, "v", v) && tvalue_set_ordinal(value, static_cast<uint64_t>(v));
  }
  if (kind == K::tkFloat) {
    long double v;
    if (!float_member(j, "v", v)) return false;
    set_float(value, v);
    return true;
  }
  // The text may be hexadecimal with "$" or decimal. An absent "v" gives an empty text, which
  // parse_int64 refuses, so a reference is never reset to null by omission.
  if (is_reference_kind(kind)) {
    std::string text;
    int64_t v;
    return text_member(j, "v", text) && parse_int64(text, v) &&
           tvalue_set_ordinal(value, static_cast<uint64_t>(v));
  }
  if (is_array_kind(kind)) return array_from_json(value, j);
  if (is_record_kind(kind)) return record_from_json(value, j);
  std::string text;
  if (!text_member(j, "v", text)) return false;
  become_text(value, text);
  return true;
}

}  // namespace

// --- JSON writing -------------------------------------------------------------

nlohmann::ordered_json tvalue_to_json(const TValue& value, bool with_kind) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  const K kind = value.Kind();
  if (with_kind) j["tk"] = static_cast<int>(kind);
  uint64_t bits;
  if (kind == K::tkInteger || kind == K::tkInt64) {
    int64_t ordinal = 0;
    value.TryAsOrdinal(ordinal);
    // Unsigned values are taken from the raw bits, since a uint64_t above the int64_t range would
    // come out of TryAsOrdinal negative.
    if (value.TypeInfo()->is_signed) j["v"] = ordinal;
    else j["v"] = raw_bits(value, bits) ? bits : 0;
  } else if (is_string_kind(kind)) {
    j["v"] = text_of(value);
  } else if (is_ordinal_storage_kind(kind)) {
    if (raw_bits(value, bits)) j["v"] = bits;
  } else if (kind == K::tkFloat) {
    // The JSON library stores floating-point numbers as double, so a long double is narrowed to
    // that precision.
    j["v"] = static_cast<double>(float_of(value));
  } else if (is_reference_kind(kind)) {
    if (raw_bits(value, bits)) j["v"] = hex16(bits);
  } else if (is_array_kind(kind)) {
    const size_t n = value.GetArrayLength();
    // An empty array consists of "ni" alone, apart from "tk". Reading that form back leaves the
    // target as it was and does not empty it.
    if (n > 0) {
      nlohmann::ordered_json items = nlohmann::ordered_json::array();
      // The elements share one type, so their kind is written once as "itk" and not in each
      // element.
      for (size_t i = 0; i < n; ++i) items.push_back(tvalue_to_json(value.GetArrayElement(i), false));
      j["v"] = std::move(items);
    }
    j["ni"] = n;
    if (n > 0) {
      const TTypeInfo& e = *value.TypeInfo()->ElementType();
      j["itk"] = static_cast<int>(e.kind);
      if (is_record_kind(e.kind)) j["iqn"] = e.QualifiedName();
    }
  } else if (is_record_kind(kind)) {
    const TTypeInfo& t = *value.TypeInfo();
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    // The fields get their own "tk" when the record has one, as they can differ in kind.
    for (const TFieldInfo& f : t.fields) fields[f.name] = tvalue_to_json(f.GetValue(value.Data()), with_kind);
    j["v"] = std::move(fields);
    if (with_kind) j["qn"] = t.QualifiedName();
    j["nf"] = t.fields.size();
  } else {
    j["v"] = nullptr;
  }
  return j;
}

bool tvalue_from_json(TValue& value, const nlohmann::ordered_json& json) { return from_json(value, json); }
bool tvalue_from_json(TValue& value, const nlohmann::json& json) { return from_json(value, json); }

// --- Text -----------------------------------------------------------------------

std::string tvalue_to_string(const TValue& value, bool with_kind) {
  if (value.IsEmpty()) return {};
  const K kind = value.Kind();
  std::string s;
  if (with_kind) {
    s += '@';
    s += type_kind_name(kind);
    s += ':';
  }
  uint64_t bits;
  if (kind == K::tkInteger || kind == K::tkInt64) {
    int64_t ordinal = 0;
    value.TryAsOrdinal(ordinal);
    // TryAsOrdinal hands over a uint64_t as signed bits; casting back restores the number.
    s += value.TypeInfo()->is_signed ? std::to_string(ordinal) : std::to_string(static_cast<uint64_t>(ordinal));
  } else if (is_string_kind(kind)) {
    s += text_of(value);
  } else if (is_ordinal_storage_kind(kind)) {
    if (raw_bits(value, bits)) s += std::to_string(bits);
  } else if (kind == K::tkFloat) {
    s += float_text(float_of(value));
  } else if (is_reference_kind(kind)) {
    if (raw_bits(value, bits)) s += hex16(bits);
  } else if (is_array_kind(kind)) {
    const size_t n = value.GetArrayLength();
    s += '#';
    s += std::to_string(n);
    s += '[';
    // The element kind is written even when `with_kind` is false, and the elements themselves
    // carry none. Without elements only "#0[]" remains.
    if (n > 0) {
      s += '@';
      s += type_kind_name(value.TypeInfo()->ElementType()->kind);
      s += ':';
    }
    for (size_t i = 0; i < n; ++i) {
      if (i) s += ',';
      s += quoted(tvalue_to_string(value.GetArrayElement(i), false));
    }
    s += ']';
  } else if (is_record_kind(kind)) {
    s += '(';
    for (const TFieldInfo& f : value.TypeInfo()->fields) {
      // The name and the value are quoted together. A field a holding an array with the single
      // integer 1 gives "a=#1[@tkInteger:""1""]" followed by a comma.
      s += quoted(f.name + "=" + tvalue_to_string(f.GetValue(value.Data()), with_kind));
      s += ',';
    }
    s += ')';
  } else {
    s += '?';
  }
  return s;
}

// --- Equality -------------------------------------------------------------------

bool tvalue_equals(const TValue& a, const TValue& b, bool strict_kind) {
  // The rule comes from `a`, so the order of the arguments matters: the text "5" equals the float
  // 5.0 through its text form, but the float does not equal the text.
  const K kind = a.Kind();
  if (strict_kind && kind != b.Kind()) return false;
  switch (kind) {
    case K::tkInteger:
    case K::tkChar:
    case K::tkEnumeration:
    case K::tkWChar:
    case K::tkInt64: {
      int64_t left = 0, right = 0;
      a.TryAsOrdinal(left);
      // A `b` without an ordinal is tried through its text. A float 5.0 prints as "5" and equals
      // 5, while 5.5 prints as "5.5", fails to parse and is unequal.
      if (!b.TryAsOrdinal(right) && !parse_int64(tvalue_to_string(b, false), right)) return false;
      return left == right;
    }
    case K::tkFloat: {
      long double right;
      int64_t ordinal;
      if (b.Kind() == K::tkFloat) right = float_of(b);
      else if (b.TryAsOrdinal(ordinal)) right = static_cast<long double>(ordinal);
      else return false;
      return float_of(a) == right;
    }
    case K::tkSet: {
      // The kind of `b` is not looked at here; without `strict_kind`, equal size and equal bytes
      // are enough.
      if (a.DataSize() != b.DataSize() || !a.Data() || !b.Data()) return false;
      return std::memcmp(a.Data(), b.Data(), a.DataSize()) == 0;
    }
    case K::tkRecord:
    case K::tkMRecord: {
      // Descriptors are compared by address, so two record types with the same fields are still
      // unequal. The loop below relies on this, as it applies the field offsets of `a` to the data
      // of `b`.
      if (a.TypeInfo() != b.TypeInfo()) return false;
      for (const TFieldInfo& f : a.TypeInfo()->fields)
        if (!tvalue_equals(f.GetValue(a.Data()), f.GetValue(b.Data()), false)) return false;
      return true;
    }
    case K::tkArray:
    case K::tkDynArray: {
      // A fixed and a dynamic array are unequal even when `strict_kind` is false.
      if (b.Kind() != kind) return false;
      const size_t n = a.GetArrayLength();
      if (b.GetArrayLength() != n) return false;
      for (size_t i = 0; i < n; ++i)
        if (!tvalue_equals(a.GetArrayElement(i), b.GetArrayElement(i), strict_kind)) return false;
      return true;
    }
    default:
      if (is_string_kind(kind))
        return text_of(a) == (is_string_kind(b.Kind()) ? text_of(b) : tvalue_to_string(b, false));
      return false;
  }
}

// --- Defaults and raw storage ---------------------------------------------------

bool tvalue_default(TTypeKind kind, TValue& value) {
  switch (kind) {
    case K::tkUnknown: return true;
    case K::tkInteger: value = TValue::From(int32_t(0)); return true;
    case K::tkChar:
    // The result is of the string type and not a character. Its length is 1, which sets it apart
    // from the empty text given for the string kinds.
    case K::tkWChar: value = TValue::From(std::string(1, '\0')); return true;
    case K::tkEnumeration: value = TValue::From(false); return true;
    case K::tkFloat: value = TValue::From(0.0L); return true;
    case K::tkString:
    case K::tkLString:
    case K::tkWString:
    case K::tkUString: value = TValue::From(std::string()); return true;
    case K::tkClass:
    case K::tkMethod:
    case K::tkPointer: value = TValue::From(static_cast<void*>(nullptr)); return true;
    case K::tkInt64: value = TValue::From(int64_t(0)); return true;
    // Sets, arrays and records end here: their size and parts come from a type descriptor, which a
    // kind alone does not supply.
    default: return false;
  }
}

// `size` is set even when the call fails, so it can be larger than the 8 bytes that `bits` holds.
bool tvalue_ordinal_bits(const TValue& value, uint64_t& bits, size_t& size) {
  size = value.DataSize();
  return raw_bits(value, bits);
}

bool tvalue_as_ordinal(const TValue& value, uint64_t& bits) { return raw_bits(value, bits); }

bool tvalue_set_ordinal(TValue& value, uint64_t bits) {
  uint64_t old;
  // Used only as a check that the storage is unmanaged and of a size that fits `bits`; the old
  // content is dropped.
  if (!raw_bits(value, old)) return false;
  // Only the low byte counts for a bool: 2 gives true and 256 gives false. Other types take the
  // bits without a range check.
  if (value.IsType<bool>()) bits = (bits & 0xFF) != 0;  // a bool holds 0 or 1 only
  std::memcpy(value.Data(), &bits, value.DataSize());  // the low bytes, little-endian host
  return true;
}

std::vector<uint8_t> tvalue_to_bytes(const TValue& value) {
  const TTypeInfo* t = value.TypeInfo();
  // Unlike raw_bits this accepts other sizes, for instance a record of 12 bytes. Managed types
  // give no bytes, since their storage refers to data held elsewhere.
  if (!t || t->managed || t->size == 0) return {};
  const auto* p = static_cast<const uint8_t*>(value.Data());
  return std::vector<uint8_t>(p, p + t->size);
}

}  // namespace zuv
