// The "RECH" binary record storage: one record value (or a dynamic array of
// records) written field by field through the type descriptors of
// core/text/type_descriptors.h, and read back into a record of the same or a
// related type.
//
// Container: "RECH", the field count (16 bits, little-endian), the storage
// kind (1: a 4-byte signature of the field layout; 2: the type name, and every
// field's name in its entry), the digest kind (0 none, 1 MD5 of the body), the
// signature or the name, the digest, a 32-bit length mark and the body. Each
// field entry is a tag byte (its kind code, bit 7 for a custom storage), the
// name with storage kind 2, and the value.
//
//   TMyRecord rec = ...;
//   TMemoryStream s;
//   rtti_save_record(rec, s, {ERTTISaveOption::rso_utf8_strings, ERTTISaveOption::rso_add_hash});
//   s.SetPosition(0);
//   TMyRecord copy;
//   rtti_load_record(copy, s, {});
//
// How C++ types map to the stored kinds: see core/text/type_descriptors.h (a
// std::string is kind 18, a std::vector 17, a std::array 13, a described
// record 14, a ZUV_DESCRIBE_OPAQUE class a field without type information).
// C++ records have no short strings, ANSI or wide strings, variants, method
// pointers or class references: stored entries of those kinds only match a
// field of the same kind, so loading them into a record raises "field type
// kind doesn't match" (or skips them when the record has no such field and
// the load is not strict). Pointer fields of a record that holds strings or
// arrays are written as their tag alone; pointers inside a memory image are
// loaded as null.
//
// Reading checks every length and count against the bytes that remain before
// allocating anything; damaged data raises ERecordLoaderError (or the stream's
// EReadError for a read that comes up short).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/text/exceptions.h"
#include "core/files/stream.h"
#include "core/text/type_descriptors.h"

namespace zuv {

// Options; as a set, bit n is ordinal n (1, 2, 4, 8).
enum class ERTTISaveOption : uint8_t {
  rso_utf8_strings,     // strings as UTF-8 (else UTF-16)
  rso_use_field_names,  // type and field names stored; fields matched by name
  rso_strict_mode,      // loading refuses every difference of layout
  rso_add_hash          // the body carries an MD5 digest
};
ZUV_DESCRIBE_ENUM(ERTTISaveOption, "core.utils.rtti_storage", rso_utf8_strings, rso_use_field_names,
                  rso_strict_mode, rso_add_hash)
using TRTTISaveOptions = TEnumSet<ERTTISaveOption>;

class ERecordSaverError : public EZuvException {
public:
  using EZuvException::EZuvException;
};
class ERecordLoaderError : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// Takes over fields that the storage would not handle itself. A storage that
// takes a field writes its value in any form it likes and must read back
// exactly what it wrote.
class ICustomTypeStorage {
public:
  virtual ~ICustomTypeStorage() = default;
  // True when this storage writes and reads `field`.
  virtual bool TakesField(const TFieldInfo& field) = 0;
  // Writes `value` (a copy of the field of `record`).
  virtual void SaveField(TStream& stream, const TValue& value, const void* record,
                         const TTypeInfo& record_type, const TFieldInfo& field, bool utf8_strings) = 0;
  // Reads the value back into `value` (holding the field's current value);
  // the storage then stores it into the field.
  virtual void LoadField(TStream& stream, TValue& value, void* record, const TTypeInfo& record_type,
                         const TFieldInfo& field, bool utf8_strings) = 0;
};
using TCustomTypeStorages = std::span<const std::shared_ptr<ICustomTypeStorage>>;

// Writes the value at `data`, of type `type` (a record, or a std::vector of
// records), at the stream's position. A null type raises "No RTTI type",
// another kind "Unsupported type"; a vector of anything but records writes
// nothing.
void rtti_save_record(const void* data, const TTypeInfo* type, TStream& stream, TRTTISaveOptions options,
                      TCustomTypeStorages storages = {});
// Reads a value written by rtti_save_record into `data`. Whether fields are
// matched by name comes from the stored header; only rso_strict_mode is taken
// from `options`. A null type reads nothing. A failed load leaves the fields
// read so far changed.
void rtti_load_record(void* data, const TTypeInfo* type, TStream& stream, TRTTISaveOptions options,
                      TCustomTypeStorages storages = {});

template <class T>
void rtti_save_record(const T& value, TStream& stream, TRTTISaveOptions options,
                      TCustomTypeStorages storages = {}) {
  rtti_save_record(&value, &type_info_of<T>(), stream, options, storages);
}
template <class T>
void rtti_load_record(T& value, TStream& stream, TRTTISaveOptions options, TCustomTypeStorages storages = {}) {
  rtti_load_record(&value, &type_info_of<T>(), stream, options, storages);
}

// The 32-bit signature of a record type's field layout (storage kind 1).
uint32_t rtti_record_signature(const TTypeInfo& record_type);

}  // namespace zuv
