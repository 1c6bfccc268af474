// Run-time descriptors of our own types, and the typed value TValue.
//
// C++ keeps no run-time description of a type, yet records are stored field
// by field (settings, the binary record storage, the JSON forms of probe
// results and log events) and enumerations by name. Every such type is
// therefore described once, next to its declaration and in the same
// namespace, with one of two macros built on Boost.Describe. Both register a
// qualified name (unit name, ".", type name) under which find_type_info finds
// the type; the bare type name is what keys shared choice lists.
//
//   namespace pellora {
//   enum class EVideoCodec { vc_h264, vc_hevc, vc_av1 };
//   ZUV_DESCRIBE_ENUM(EVideoCodec, "tessaro_app.v1.engine", vc_h264, vc_hevc, vc_av1)
//
//   struct TOutput {
//     std::string name;
//     EVideoCodec codec = EVideoCodec::vc_hevc;
//     zuv::TEnumSet<EVideoCodec> fallbacks;  // a set: bit n = ordinal n
//     std::vector<int32_t> bitrates;          // a dynamic array
//   };
//   ZUV_DESCRIBE_RECORD(TOutput, "tessaro_app.v1.engine", name, codec, fallbacks, bitrates)
//   }
//
// At run time there is one descriptor per type, compared by address:
//
//   const zuv::TTypeInfo& t = zuv::type_info_of<pellora::TOutput>();
//   // t.kind == tkRecord, t.QualifiedName() == "tessaro_app.v1.engine.TOutput"
//   for (const zuv::TFieldInfo& f : t.fields)          // declaration order
//     use(f.name, f.type().kind, f.offset, f.type().size);
//   // t.fields[1].type().name == "EVideoCodec", its enum_values are
//   // {"vc_h264", 0}, {"vc_hevc", 1}, {"vc_av1", 2}
//   // t.fields[3].type().ElementType() == &zuv::type_info_of<int32_t>()
//   pellora::TOutput rec;
//   zuv::TValue name = t.fields[0].GetValue(&rec);      // a copy of rec.name
//   t.fields[0].SetValue(&rec, zuv::TValue::From("main"));
//   // zuv::find_type_info("tessaro_app.v1.engine.TOutput") == &t
//
// Kinds keep the numbering of the stored "tk" codes. The C++ types that map
// to them: bool (an enumeration named "Boolean" with False and True),
// integers of 1, 2 and 4 bytes (tkInteger) and of 8 bytes (tkInt64), char
// (tkChar), char16_t (tkWChar), float, double and long double (tkFloat with
// ftSingle, ftDouble, ftExtended), std::string (tkUString, UTF-8 text),
// pointers (tkPointer), described enumerations, TEnumSet (tkSet),
// std::array (tkArray), std::vector (tkDynArray) and described records
// (tkRecord). A trivially copyable class marked with ZUV_DESCRIBE_OPAQUE has
// no type information of its own: it is kind tkUnknown and its bytes are all
// that is known of it. Any other field type does not compile.
//
// The macros stand at namespace scope; nested types cannot be described.
// Records list their fields in declaration order and are default
// constructible; a value-initialised record (T{}) is its empty value.
#pragma once

#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/describe/class.hpp>
#include <boost/mp11/algorithm.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/exceptions.h"

namespace zuv {

// A value used as a type it does not hold.
class EInvalidCast : public EZuvException {
public:
  EInvalidCast() : EZuvException("Invalid class typecast") {}
  using EZuvException::EZuvException;
};

// The kinds of types; the ordinal is the stored "tk" code.
enum class TTypeKind : uint8_t {
  tkUnknown = 0, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass,
  tkMethod, tkWChar, tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface,
  tkInt64, tkDynArray, tkUString, tkClassRef, tkPointer, tkProcedure, tkMRecord
};
inline constexpr int kTypeKindCount = 23;

// "tkInteger" for tkInteger; "" outside the range.
std::string_view type_kind_name(TTypeKind kind);

enum class TFloatType : uint8_t { ftSingle, ftDouble, ftExtended };

// One value of an enumeration.
struct TEnumValue {
  std::string name;
  int32_t ord_value = 0;
};

struct TTypeInfo;
class TValue;
using TTypeInfoGetter = const TTypeInfo& (*)();

// One field of a record. Its type is reached through a getter so that records
// may hold arrays of themselves.
struct TFieldInfo {
  std::string name;
  size_t offset = 0;  // byte offset inside the record
  TTypeInfoGetter type_getter = nullptr;

  const TTypeInfo& type() const { return type_getter(); }
  void* Address(void* record) const { return static_cast<char*>(record) + offset; }
  const void* Address(const void* record) const {
    return static_cast<const char*>(record) + offset;
  }
  // A copy of the field of `record`.
  TValue GetValue(const void* record) const;
  // Stores `value` into the field; EInvalidCast when it holds another type.
  void SetValue(void* record, const TValue& value) const;
  // As SetValue, answering false instead of raising.
  bool TrySetValue(void* record, const TValue& value) const;
};

// How values of a type are made, copied and freed in raw memory.
struct TTypeOps {
  void (*construct)(void* place) = nullptr;  // value-initialises
  void (*copy)(void* place, const void* source) = nullptr;
  void (*assign)(void* target, const void* source) = nullptr;
  void (*destroy)(void* place) = nullptr;
};

// Element access of array kinds.
struct TArrayOps {
  size_t (*length)(const void* array) = nullptr;
  void* (*element)(void* array, size_t index) = nullptr;
  void (*resize)(void* array, size_t length) = nullptr;  // dynamic arrays only
};

// The run-time description of one type. One instance exists per type for the
// whole process; compare descriptors by address.
struct TTypeInfo {
  TTypeKind kind = TTypeKind::tkUnknown;
  std::string name;       // "Integer", "Boolean", "EVideoCodec", "TArray<Integer>"
  std::string unit_name;  // "System" for built-in types, the macro's unit for ours
  size_t size = 0;        // bytes of one value
  size_t alignment = 1;
  bool managed = false;    // holds strings or dynamic arrays: not copyable as bytes
  bool is_signed = false;  // integer kinds
  TFloatType float_type = TFloatType::ftDouble;
  std::vector<TEnumValue> enum_values;  // enumerations, in declaration order
  TTypeInfoGetter element_getter = nullptr;  // sets, static and dynamic arrays
  size_t element_count = 0;                  // static arrays
  std::vector<TFieldInfo> fields;            // records, in declaration order
  TTypeOps ops;
  TArrayOps array;

  // Unit name and type name joined by "."; the bare name without a unit.
  std::string QualifiedName() const;
  const TTypeInfo* ElementType() const { return element_getter ? &element_getter() : nullptr; }
  const TFieldInfo* FindField(std::string_view field_name) const;
};

// The descriptor registered under a qualified name ("System.Boolean",
// "tessaro_app.v1.engine.TOutput"), or nullptr.
const TTypeInfo* find_type_info(std::string_view qualified_name);
// Registers a descriptor under its qualified name (done by the macros). A
// second, different descriptor under the same name raises EAssertionFailed.
void register_type_info(const TTypeInfo& info);

// A set over a described enumeration: bit n of `bits` holds the member of
// ordinal n. The storage is the smallest of 1, 2, 4 or 8 bytes that holds the
// largest ordinal, unless given.
namespace describe_detail {
template <class E>
constexpr int64_t max_ordinal() {
  int64_t result = -1;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
    if (static_cast<int64_t>(d.value) > result) result = static_cast<int64_t>(d.value);
  });
  return result;
}
template <class E>
using set_storage_t = std::conditional_t<
    (max_ordinal<E>() < 8), uint8_t,
    std::conditional_t<(max_ordinal<E>() < 16), uint16_t,
                       std::conditional_t<(max_ordinal<E>() < 32), uint32_t, uint64_t>>>;
}  // namespace describe_detail

template <class E, class Bits = describe_detail::set_storage_t<E>>
struct TEnumSet {
  static_assert(std::is_enum_v<E> && boost::describe::has_describe_enumerators<E>::value,
                "TEnumSet needs an enumeration described with ZUV_DESCRIBE_ENUM");
  static_assert(std::is_unsigned_v<Bits> && sizeof(Bits) <= 8, "set storage is 1, 2, 4 or 8 bytes");
  static_assert(describe_detail::max_ordinal<E>() < static_cast<int64_t>(8 * sizeof(Bits)),
                "an ordinal of the enumeration does not fit the set");

  Bits bits = 0;

  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> members) {
    for (E m : members) include(m);
  }
  constexpr bool contains(E member) const { return (bits >> static_cast<unsigned>(member)) & 1u; }
  constexpr void include(E member) { bits |= Bits(Bits(1) << static_cast<unsigned>(member)); }
  constexpr void exclude(E member) { bits &= Bits(~(Bits(1) << static_cast<unsigned>(member))); }
  constexpr bool empty() const { return bits == 0; }
  friend constexpr bool operator==(const TEnumSet&, const TEnumSet&) = default;
};

// Names the macros attach to a type through argument-dependent lookup.
struct TDescribedName {
  const char* unit_name;
  const char* type_name;
};

namespace describe_detail {

template <class T>
concept named = requires { { zuv_describe_name(static_cast<T**>(nullptr)) } -> std::same_as<TDescribedName>; };
template <class T>
concept opaque = requires { { zuv_describe_opaque(static_cast<T**>(nullptr)) } -> std::same_as<TDescribedName>; };
template <class T>
concept described_enum = std::is_enum_v<T> && boost::describe::has_describe_enumerators<T>::value;
template <class T>
concept described_record = std::is_class_v<T> && boost::describe::has_describe_members<T>::value;

template <class T> struct vector_of : std::false_type {};
template <class T, class A> struct vector_of<std::vector<T, A>> : std::true_type { using element = T; };
template <class T> struct array_of : std::false_type {};
template <class T, size_t N> struct array_of<std::array<T, N>> : std::true_type {
  using element = T;
  static constexpr size_t count = N;
};
template <class T> struct set_of : std::false_type {};
template <class E, class B> struct set_of<TEnumSet<E, B>> : std::true_type { using element = E; };

template <class> inline constexpr bool unsupported = false;

template <class T> void op_construct(void* p) { ::new (p) T{}; }
template <class T> void op_copy(void* p, const void* s) { ::new (p) T(*static_cast<const T*>(s)); }
template <class T> void op_assign(void* t, const void* s) { *static_cast<T*>(t) = *static_cast<const T*>(s); }
template <class T> void op_destroy(void* p) { static_cast<T*>(p)->~T(); }

template <class A> size_t vector_length(const void* a) { return static_cast<const A*>(a)->size(); }
template <class A> void* vector_element(void* a, size_t i) { return &(*static_cast<A*>(a))[i]; }
template <class A> void vector_resize(void* a, size_t n) { static_cast<A*>(a)->resize(n); }
template <class A> size_t array_length(const void*) { return array_of<A>::count; }
template <class A> void* array_element(void* a, size_t i) { return &(*static_cast<A*>(a))[i]; }

// The name of a type as descriptors show it.
template <class T>
std::string type_name() {
  if constexpr (std::is_same_v<T, bool>) return "Boolean";
  else if constexpr (std::is_same_v<T, char>) return "AnsiChar";
  else if constexpr (std::is_same_v<T, char16_t>) return "Char";
  else if constexpr (std::is_same_v<T, float>) return "Single";
  else if constexpr (std::is_same_v<T, double>) return "Double";
  else if constexpr (std::is_same_v<T, long double>) return "Extended";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_integral_v<T>) {
    constexpr bool s = std::is_signed_v<T>;
    if constexpr (sizeof(T) == 1) return s ? "ShortInt" : "Byte";
    else if constexpr (sizeof(T) == 2) return s ? "SmallInt" : "Word";
    else if constexpr (sizeof(T) == 4) return s ? "Integer" : "Cardinal";
    else return s ? "Int64" : "UInt64";
  } else if constexpr (std::is_pointer_v<T>) return "Pointer";
  else if constexpr (named<T>) return zuv_describe_name(static_cast<T**>(nullptr)).type_name;
  else if constexpr (opaque<T>) return zuv_describe_opaque(static_cast<T**>(nullptr)).type_name;
  else if constexpr (set_of<T>::value) return "set of " + type_name<typename set_of<T>::element>();
  else if constexpr (vector_of<T>::value) return "TArray<" + type_name<typename vector_of<T>::element>() + ">";
  else if constexpr (array_of<T>::value)
    return "array[0.." + std::to_string(array_of<T>::count - 1) + "] of " +
           type_name<typename array_of<T>::element>();
  else static_assert(unsupported<T>, "type without descriptor");
}

template <class T> const TTypeInfo& info_of();

// What a descriptor is made of, as plain data; keep_type_info makes the
// process's descriptor from it. Every translation unit that sees a
// describing macro makes the maker of that type (the registration below), so
// the part made per type stays small: tables and a few numbers.
struct TEnumSeed {
  const char* name;
  int32_t value;
};
struct TFieldSeed {
  const char* name;
  size_t offset;
  TTypeInfoGetter type_getter;
};
struct TTypeSeed {
  TTypeKind kind = TTypeKind::tkUnknown;
  const char* unit_name = "";
  size_t size = 0;
  size_t alignment = 1;
  bool managed = false;
  bool is_signed = false;
  bool registered = false;  // under its qualified name
  TFloatType float_type = TFloatType::ftDouble;
  const TEnumSeed* enum_values = nullptr;
  size_t enum_count = 0;
  TTypeInfoGetter element_getter = nullptr;
  size_t element_count = 0;
  const TFieldSeed* fields = nullptr;
  size_t field_count = 0;
  TTypeOps ops;
  TArrayOps array;
};

// A descriptor named `name` made from `seed`, living as long as the process;
// registered when the seed says so.
const TTypeInfo* keep_type_info(const TTypeSeed& seed, std::string name);

template <template <class...> class L, class... D>
constexpr std::array<TEnumSeed, sizeof...(D)> enum_seeds(L<D...>) {
  return {{{D::name, static_cast<int32_t>(D::value)}...}};
}

template <class T, template <class...> class L, class... D>
std::array<TFieldSeed, sizeof...(D)> field_seeds(const T& sample, L<D...>) {
  const char* base = reinterpret_cast<const char*>(&sample);
  return {{{D::name, static_cast<size_t>(reinterpret_cast<const char*>(&(sample.*D::pointer)) - base),
            &info_of<std::remove_cvref_t<decltype(sample.*D::pointer)>>}...}};
}

template <class T>
const TTypeInfo* make() {
  TTypeSeed t;
  t.size = sizeof(T);
  t.alignment = alignof(T);
  t.managed = !std::is_trivially_copyable_v<T>;
  t.registered = named<T> || opaque<T>;
  t.ops = {&op_construct<T>, &op_copy<T>, &op_assign<T>, &op_destroy<T>};
  if constexpr (named<T>) t.unit_name = zuv_describe_name(static_cast<T**>(nullptr)).unit_name;
  else if constexpr (opaque<T>) t.unit_name = zuv_describe_opaque(static_cast<T**>(nullptr)).unit_name;
  else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) t.unit_name = "System";

  if constexpr (std::is_same_v<T, bool>) {
    static constexpr TEnumSeed values[] = {{"False", 0}, {"True", 1}};
    t.kind = TTypeKind::tkEnumeration;
    t.enum_values = values;
    t.enum_count = std::size(values);
  } else if constexpr (std::is_same_v<T, char>) {
    t.kind = TTypeKind::tkChar;
  } else if constexpr (std::is_same_v<T, char16_t>) {
    t.kind = TTypeKind::tkWChar;
  } else if constexpr (std::is_integral_v<T>) {
    t.kind = sizeof(T) == 8 ? TTypeKind::tkInt64 : TTypeKind::tkInteger;
    t.is_signed = std::is_signed_v<T>;
  } else if constexpr (std::is_floating_point_v<T>) {
    t.kind = TTypeKind::tkFloat;
    t.float_type = std::is_same_v<T, float>    ? TFloatType::ftSingle
                   : std::is_same_v<T, double> ? TFloatType::ftDouble
                                               : TFloatType::ftExtended;
  } else if constexpr (std::is_same_v<T, std::string>) {
    t.kind = TTypeKind::tkUString;
  } else if constexpr (std::is_pointer_v<T>) {
    t.kind = TTypeKind::tkPointer;
  } else if constexpr (described_enum<T>) {
    static_assert(named<T>, "describe enumerations with ZUV_DESCRIBE_ENUM");
    static constexpr auto values = enum_seeds(boost::describe::describe_enumerators<T>());
    t.kind = TTypeKind::tkEnumeration;
    t.enum_values = values.data();
    t.enum_count = values.size();
  } else if constexpr (set_of<T>::value) {
    t.kind = TTypeKind::tkSet;
    t.element_getter = &info_of<typename set_of<T>::element>;
  } else if constexpr (vector_of<T>::value) {
    using E = typename vector_of<T>::element;
    static_assert(!std::is_same_v<E, bool>, "std::vector<bool> has no addressable elements");
    t.kind = TTypeKind::tkDynArray;
    t.element_getter = &info_of<E>;
    t.array = {&vector_length<T>, &vector_element<T>, &vector_resize<T>};
  } else if constexpr (array_of<T>::value) {
    t.kind = TTypeKind::tkArray;
    t.element_getter = &info_of<typename array_of<T>::element>;
    t.element_count = array_of<T>::count;
    t.array = {&array_length<T>, &array_element<T>, nullptr};
  } else if constexpr (described_record<T>) {
    static_assert(named<T>, "describe records with ZUV_DESCRIBE_RECORD");
    t.kind = TTypeKind::tkRecord;
    const T sample{};
    const auto fields =
        field_seeds(sample, boost::describe::describe_members<T, boost::describe::mod_any_access>());
    t.fields = fields.data();
    t.field_count = fields.size();
    // The field table lives in this branch only.
    return keep_type_info(t, type_name<T>());
  } else if constexpr (opaque<T>) {
    static_assert(std::is_trivially_copyable_v<T>, "opaque types are copied as bytes");
    t.kind = TTypeKind::tkUnknown;
  } else {
    static_assert(unsupported<T>, "type without descriptor");
  }
  return keep_type_info(t, type_name<T>());
}

template <class T>
const TTypeInfo& info_of() {
  static const TTypeInfo* const info = make<T>();
  return *info;
}

template <class T>
bool register_described() {
  info_of<T>();
  return true;
}

}  // namespace describe_detail

// The descriptor of T (cv-qualifiers ignored).
template <class T>
const TTypeInfo& type_info_of() {
  return describe_detail::info_of<std::remove_cv_t<T>>();
}

// A value of any described type together with its descriptor. Copies are
// deep. An empty value has no type and no data.
class TValue {
public:
  TValue() noexcept = default;
  // A value-initialised value of `type`.
  explicit TValue(const TTypeInfo& type);
  // A copy of the value of `type` at `source`.
  TValue(const TTypeInfo& type, const void* source);
  TValue(const TValue& other);
  TValue(TValue&& other) noexcept;
  TValue& operator=(const TValue& other);
  TValue& operator=(TValue&& other) noexcept;
  ~TValue();

  template <class T>
  static TValue From(const T& value) {
    return TValue(type_info_of<T>(), &value);
  }
  static TValue From(const char* text) { return From(std::string(text)); }
  static TValue From(std::string_view text) { return From(std::string(text)); }

  bool IsEmpty() const noexcept { return type_ == nullptr; }
  void Clear() noexcept;
  const TTypeInfo* TypeInfo() const noexcept { return type_; }
  TTypeKind Kind() const noexcept { return type_ ? type_->kind : TTypeKind::tkUnknown; }
  size_t DataSize() const noexcept { return type_ ? type_->size : 0; }
  const void* Data() const noexcept { return data_; }
  void* Data() noexcept { return data_; }

  template <class T>
  bool IsType() const {
    return type_ == &type_info_of<T>();
  }
  // The held value as T; EInvalidCast when it holds another type.
  template <class T>
  const T& AsType() const {
    if (!IsType<T>()) throw EInvalidCast();
    return *static_cast<const T*>(data_);
  }
  template <class T>
  T& AsType() {
    if (!IsType<T>()) throw EInvalidCast();
    return *static_cast<T*>(data_);
  }

  // The ordinal of integer, character, enumeration and 64-bit values
  // (sign-extended for signed types); false for other kinds.
  bool TryAsOrdinal(int64_t& ordinal) const;

  // Array kinds: length, element copies and element stores (EInvalidCast for
  // an element of another type, std::out_of_range for a bad index).
  bool IsArray() const noexcept;
  size_t GetArrayLength() const;
  TValue GetArrayElement(size_t index) const;
  void SetArrayElement(size_t index, const TValue& element);
  // An array of `array_type` holding copies of `elements` (a static array
  // takes at most its length; the rest stay value-initialised).
  static TValue FromArray(const TTypeInfo& array_type, const std::vector<TValue>& elements);

private:
  const TTypeInfo* type_ = nullptr;
  void* data_ = nullptr;
};

}  // namespace zuv

// Describes an enumeration: ZUV_DESCRIBE_ENUM(EType, "unit.name", first, second, ...)
// with every enumerator in declaration order.
#define ZUV_DESCRIBE_ENUM(E, unit, ...)                                              \
  BOOST_DESCRIBE_ENUM(E, __VA_ARGS__)                                                \
  [[maybe_unused]] inline ::zuv::TDescribedName zuv_describe_name(E**) { return {unit, #E}; } \
  [[maybe_unused]] inline const bool zuv_describe_registered_##E =                   \
      ::zuv::describe_detail::register_described<E>();

// Describes a record: ZUV_DESCRIBE_RECORD(TType, "unit.name", field1, field2, ...)
// with every field in declaration order.
#define ZUV_DESCRIBE_RECORD(T, unit, ...)                                            \
  BOOST_DESCRIBE_STRUCT(T, (), (__VA_ARGS__))                                        \
  [[maybe_unused]] inline ::zuv::TDescribedName zuv_describe_name(T**) { return {unit, #T}; } \
  [[maybe_unused]] inline const bool zuv_describe_registered_##T =                   \
      ::zuv::describe_detail::register_described<T>();

// Describes a record of more fields than ZUV_DESCRIBE_RECORD takes (52): the
// fields in declaration order, split into two parenthesised lists.
//   ZUV_DESCRIBE_RECORD_2(TType, "unit.name", (field1, ..., field40), (field41, ...))
#define ZUV_DESCRIBE_MEMBER_LIST_(...) BOOST_DESCRIBE_PP_FOR_EACH(BOOST_DESCRIBE_MEMBER_IMPL, __VA_ARGS__)
#define ZUV_DESCRIBE_RECORD_2(T, unit, first, second)                                \
  static_assert(std::is_class_v<T>, "ZUV_DESCRIBE_RECORD_2 describes records");      \
  BOOST_DESCRIBE_MAYBE_UNUSED BOOST_DESCRIBE_BASES(T)                                \
  BOOST_DESCRIBE_MAYBE_UNUSED inline auto boost_public_member_descriptor_fn(T**) {   \
    return ::boost::describe::detail::member_descriptor_fn_impl<::boost::describe::mod_public>( \
        0 ZUV_DESCRIBE_MEMBER_LIST_(T, BOOST_DESCRIBE_PP_UNPACK first)               \
            ZUV_DESCRIBE_MEMBER_LIST_(T, BOOST_DESCRIBE_PP_UNPACK second));          \
  }                                                                                  \
  BOOST_DESCRIBE_MAYBE_UNUSED BOOST_DESCRIBE_PROTECTED_MEMBERS(T)                    \
  BOOST_DESCRIBE_MAYBE_UNUSED BOOST_DESCRIBE_PRIVATE_MEMBERS(T)                      \
  [[maybe_unused]] inline ::zuv::TDescribedName zuv_describe_name(T**) { return {unit, #T}; } \
  [[maybe_unused]] inline const bool zuv_describe_registered_##T =                   \
      ::zuv::describe_detail::register_described<T>();

// Marks a trivially copyable class as a field type without type information.
#define ZUV_DESCRIBE_OPAQUE(T, unit)                                                 \
  [[maybe_unused]] inline ::zuv::TDescribedName zuv_describe_opaque(T**) { return {unit, #T}; }
