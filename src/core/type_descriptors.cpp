/*
 * Keeps a registry of type descriptors under their qualified names and implements values that own
 * one object of a described type. keep_type_info builds a descriptor from a seed and may register
 * it; find_type_info then finds it by name. A TValue holds a descriptor and a heap block, and
 * constructs, copies, assigns and destroys the content through the functions in the descriptor's
 * `ops`. Two types count as the same only when the descriptor addresses are equal, so field and
 * element writes convert nothing. The registry is guarded by a lock, while TValue has none of its
 * own.
 */
#include "core/type_descriptors.h"

#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace zuv {

namespace {

// Indexed by the numeric kind code, so the order must follow TTypeKind: entry 16 is "tkInt64".
// JSON documents store the same codes.
constexpr std::string_view kKindNames[kTypeKindCount] = {
    "tkUnknown", "tkInteger",   "tkChar",      "tkEnumeration", "tkFloat",     "tkString",
    "tkSet",     "tkClass",     "tkMethod",    "tkWChar",       "tkLString",   "tkWString",
    "tkVariant", "tkArray",     "tkRecord",    "tkInterface",   "tkInt64",     "tkDynArray",
    "tkUString", "tkClassRef",  "tkPointer",   "tkProcedure",   "tkMRecord"};

struct TRegistry {
  std::shared_mutex lock;
  // The pointers are borrowed, so a registered descriptor has to outlive its use through the map.
  // std::less<> allows a lookup by string_view without building a string.
  std::map<std::string, const TTypeInfo*, std::less<>> types;

  // Fills the map directly because register_type_info calls registry(), whose static variable is
  // still being initialised at this point; entering it again would be undefined behaviour.
  TRegistry() {
    for (const TTypeInfo* t :
         {&type_info_of<bool>(), &type_info_of<int8_t>(), &type_info_of<uint8_t>(),
          &type_info_of<int16_t>(), &type_info_of<uint16_t>(), &type_info_of<int32_t>(),
          &type_info_of<uint32_t>(), &type_info_of<int64_t>(), &type_info_of<uint64_t>(),
          &type_info_of<char>(), &type_info_of<char16_t>(), &type_info_of<float>(),
          &type_info_of<double>(), &type_info_of<long double>(), &type_info_of<std::string>()})
      types.emplace(t->QualifiedName(), t);
  }
};

TRegistry& registry() {
  static TRegistry* const instance = new TRegistry;  // used by static initialisers; never freed
  return *instance;
}

// Gives raw memory without an object in it. It must go back through release, since memory obtained
// with an explicit alignment has to be freed with the same one.
void* allocate(const TTypeInfo& type) {
  return ::operator new(type.size, std::align_val_t(type.alignment));
}

void release(const TTypeInfo& type, void* data) noexcept {
  ::operator delete(data, std::align_val_t(type.alignment));
}

}  // namespace

std::string_view type_kind_name(TTypeKind kind) {
  const auto i = static_cast<size_t>(kind);
  // A code outside the table gives an empty name.
  return i < std::size(kKindNames) ? kKindNames[i] : std::string_view();
}

std::string TTypeInfo::QualifiedName() const {
  return unit_name.empty() ? name : unit_name + "." + name;
}

// Names are compared with case. The result points into `fields` and becomes invalid when that
// vector changes.
const TFieldInfo* TTypeInfo::FindField(std::string_view field_name) const {
  for (const TFieldInfo& f : fields)
    if (f.name == field_name) return &f;
  return nullptr;
}

// The lock covers only the lookup. The pointer stays usable afterwards because entries are not
// removed from the map.
const TTypeInfo* find_type_info(std::string_view qualified_name) {
  TRegistry& r = registry();
  std::shared_lock guard(r.lock);
  const auto it = r.types.find(qualified_name);
  return it == r.types.end() ? nullptr : it->second;
}

namespace describe_detail {

const TTypeInfo* keep_type_info(const TTypeSeed& seed, std::string name) {
  auto* t = new TTypeInfo;  // lives as long as the process
  t->kind = seed.kind;
  t->name = std::move(name);
  t->unit_name = seed.unit_name;
  t->size = seed.size;
  t->alignment = seed.alignment;
  t->managed = seed.managed;
  t->is_signed = seed.is_signed;
  t->float_type = seed.float_type;
  for (size_t i = 0; i < seed.enum_count; ++i)
    t->enum_values.push_back({seed.enum_values[i].name, seed.enum_values[i].value});
  // The getters are stored and not called here, so the element and field types need not be built
  // yet.
  t->element_getter = seed.element_getter;
  t->element_count = seed.element_count;
  for (size_t i = 0; i < seed.field_count; ++i)
    t->fields.push_back({seed.fields[i].name, seed.fields[i].offset, seed.fields[i].type_getter});
  t->ops = seed.ops;
  t->array = seed.array;
  // Comes last because other threads can find the descriptor as soon as it is registered, and by
  // then it must be complete.
  if (seed.registered) register_type_info(*t);
  return t;
}

}  // namespace describe_detail

void register_type_info(const TTypeInfo& info) {
  TRegistry& r = registry();
  std::string name = info.QualifiedName();
  std::unique_lock guard(r.lock);
  // emplace leaves an existing entry alone. Registering the same descriptor again therefore has no
  // effect, while a second descriptor under the same name trips the assertion.
  const auto [it, added] = r.types.emplace(name, &info);
  ZUV_ASSERT(added || it->second == &info, "Two types are described as " + name);
}

// ---------------------------------------------------------------------------

TValue TFieldInfo::GetValue(const void* record) const {
  // The value is a copy of the field; changing it does not reach the record until it is passed to
  // SetValue or TrySetValue.
  return TValue(type(), Address(record));
}

void TFieldInfo::SetValue(void* record, const TValue& value) const {
  if (!TrySetValue(record, value)) throw EInvalidCast();
}

// Refuses an empty value and any other type, even a related one: an int32_t value does not go into
// an int64_t field. The record is then unchanged.
bool TFieldInfo::TrySetValue(void* record, const TValue& value) const {
  const TTypeInfo& t = type();
  if (value.TypeInfo() != &t) return false;
  // Assigns instead of copy-constructing because the field already holds a live object, whose old
  // content has to be released properly.
  t.ops.assign(Address(record), value.Data());
  return true;
}

// ---------------------------------------------------------------------------

TValue::TValue(const TTypeInfo& type) : type_(&type) {
  data_ = allocate(type);
  // The destructor does not run when a constructor throws, so the block is freed here. The content
  // was not constructed and must not be destroyed.
  try {
    type.ops.construct(data_);
  } catch (...) {
    release(type, data_);
    throw;
  }
}

TValue::TValue(const TTypeInfo& type, const void* source) : type_(&type) {
  data_ = allocate(type);
  try {
    type.ops.copy(data_, source);
  } catch (...) {
    release(type, data_);
    throw;
  }
}

TValue::TValue(const TValue& other) {
  if (other.type_) *this = TValue(*other.type_, other.data_);
}

// The source is left empty, so the block has one owner and is destroyed once.
TValue::TValue(TValue&& other) noexcept : type_(other.type_), data_(other.data_) {
  other.type_ = nullptr;
  other.data_ = nullptr;
}

TValue& TValue::operator=(const TValue& other) {
  if (this != &other) {
    // The copy is made before the old content is given up, so an exception while copying leaves
    // this value as it was.
    TValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TValue& TValue::operator=(TValue&& other) noexcept {
  // Without this test, moving a value onto itself would destroy its content in Clear and then keep
  // the dangling pointers.
  if (this != &other) {
    Clear();
    type_ = other.type_;
    data_ = other.data_;
    other.type_ = nullptr;
    other.data_ = nullptr;
  }
  return *this;
}

TValue::~TValue() { Clear(); }

// A null `type_` marks an empty value, which makes repeated calls harmless. The object is
// destroyed before its memory is freed, and both steps still need the descriptor.
void TValue::Clear() noexcept {
  if (type_) {
    type_->ops.destroy(data_);
    release(*type_, data_);
  }
  type_ = nullptr;
  data_ = nullptr;
}

bool TValue::TryAsOrdinal(int64_t& ordinal) const {
  if (!type_) return false;
  switch (type_->kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkChar:
    case TTypeKind::tkWChar:
      break;
    default:
      return false;
  }
  // The bytes are read as unsigned and then widened by the descriptor's sign: the byte 0xFF gives
  // -1 when signed and 255 when not.
  const bool sign = type_->is_signed;
  switch (type_->size) {
    case 1: {
      uint8_t v;
      std::memcpy(&v, data_, 1);
      ordinal = sign ? int64_t(int8_t(v)) : int64_t(v);
      return true;
    }
    case 2: {
      uint16_t v;
      std::memcpy(&v, data_, 2);
      ordinal = sign ? int64_t(int16_t(v)) : int64_t(v);
      return true;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, data_, 4);
      ordinal = sign ? int64_t(int32_t(v)) : int64_t(v);
      return true;
    }
    case 8: {
      uint64_t v;
      std::memcpy(&v, data_, 8);
      // A uint64_t above the int64_t range comes out negative; casting it back to uint64_t
      // restores the number.
      ordinal = static_cast<int64_t>(v);
      return true;
    }
    default:
      return false;
  }
}

bool TValue::IsArray() const noexcept {
  return type_ && (type_->kind == TTypeKind::tkArray || type_->kind == TTypeKind::tkDynArray);
}

size_t TValue::GetArrayLength() const {
  if (!IsArray()) throw EInvalidCast();
  return type_->array.length(data_);
}

TValue TValue::GetArrayElement(size_t index) const {
  // GetArrayLength throws EInvalidCast first when the value is empty or not an array, so `array`
  // and the element type are used only for arrays.
  if (index >= GetArrayLength()) throw std::out_of_range("array index out of range");
  return TValue(*type_->ElementType(), type_->array.element(data_, index));
}

void TValue::SetArrayElement(size_t index, const TValue& element) {
  if (index >= GetArrayLength()) throw std::out_of_range("array index out of range");
  const TTypeInfo& e = *type_->ElementType();
  // The element must have exactly the element type of the array; nothing is converted.
  if (element.type_ != &e) throw EInvalidCast();
  e.ops.assign(type_->array.element(data_, index), element.data_);
}

TValue TValue::FromArray(const TTypeInfo& array_type, const std::vector<TValue>& elements) {
  TValue result(array_type);
  if (!result.IsArray()) throw EInvalidCast();
  // A dynamic array takes on the length of the list. A fixed one keeps its own: with 2 places, a
  // third element is dropped, and after a single one the second place stays as constructed.
  size_t count = elements.size();
  if (array_type.kind == TTypeKind::tkDynArray)
    array_type.array.resize(result.data_, count);
  else if (count > array_type.element_count)
    count = array_type.element_count;
  // An element of another type throws EInvalidCast, and the half-filled result is destroyed with
  // its block.
  for (size_t i = 0; i < count; ++i) result.SetArrayElement(i, elements[i]);
  return result;
}

}  // namespace zuv
