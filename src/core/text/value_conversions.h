// Typed values (TValue) to and from JSON and text, defaults, raw ordinal
// storage and deep equality; all recursive over records and arrays.
//
// JSON form: an object with "tk" (the kind code, only when asked for), "v"
// (the value), "ni", "itk" and "iqn" (arrays: element count, kind of element
// 0, qualified name of a record element type), "qn" (records, only when the
// kind is asked for) and "nf" (records: field count), in that order.
// Text form: "@tkInteger:5", "#2[@tkInteger:\"1\",\"2\"]", "(\"a=1\",\"b=x\",)".
//
// JSON documents are UTF-8; strings holding other bytes need
// dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text/type_descriptors.h"

namespace zuv {

nlohmann::ordered_json tvalue_to_json(const TValue& value, bool with_kind);
// Fills `value`, whose type the caller has set (usually to a default), from
// its JSON form. False on a kind mismatch ("tk" 1 and 16 are interchangeable),
// for broken data, and when a record's "nf" is not its field count (the
// fields present are read all the same). A failing record field keeps its
// value; an array keeps the elements read before a failing one; an array form
// with "ni" below 1 leaves the value as it was.
bool tvalue_from_json(TValue& value, const nlohmann::ordered_json& json);
bool tvalue_from_json(TValue& value, const nlohmann::json& json);

std::string tvalue_to_string(const TValue& value, bool with_kind);

// Deep equality decided by a's kind; with strict_kind the kinds must match
// too. Ordinals compare with b's ordinal or b's text read as an integer; texts
// with b's text form; records field by field (not strict), arrays element by
// element. Empty values and kinds without a rule are unequal.
bool tvalue_equals(const TValue& a, const TValue& b, bool strict_kind);

// The default value of a kind: Integer 0, a text holding one character 0 for
// the character kinds, Boolean false, Extended 0, an empty text, a null
// pointer for the reference kinds, Int64 0. tkUnknown leaves the value as it
// is; other kinds answer false.
bool tvalue_default(TTypeKind kind, TValue& value);

// The storage of a value of 1, 2, 4 or 8 bytes as an unsigned little-endian
// number. Values of managed types (strings, arrays, records holding them)
// have no raw storage.
bool tvalue_ordinal_bits(const TValue& value, uint64_t& bits, size_t& size);
bool tvalue_as_ordinal(const TValue& value, uint64_t& bits);
bool tvalue_set_ordinal(TValue& value, uint64_t bits);
std::vector<uint8_t> tvalue_to_bytes(const TValue& value);

}  // namespace zuv
