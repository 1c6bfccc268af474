// Reader of binary property lists ("bplist00"), the form of an application
// bundle's Info.plist.
//
// Every object of the file is loaded into an object table; arrays, sets and
// dictionaries are then linked to their members through object references.
// Each object is offered through ICFObject and its typed interface (cast with
// std::dynamic_pointer_cast<ICFDict>(object) and the like).
//
//   auto plist = new_binary_plist();
//   std::string version;
//   if (plist->LoadFromFile(bundle + "/Contents/Info.plist") &&
//       plist->GetDictValue("CFBundleVersion", version)) ...
//
// The list owns its objects: members of arrays and dictionaries are held
// weakly, so a member reads as empty once the list is gone (a list may refer
// to itself through its references without leaking).
//
// A stream that is too short, lacks the magic, whose offset table does not
// fit or that claims more objects than it has bytes for makes the load answer
// false; damaged objects (and two table entries of one offset) raise
// EBinaryPlistError (or EReadError when their data goes past the end of the
// stream).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/exceptions.h"
#include "core/files/stream.h"

namespace zuv {

class EBinaryPlistError : public EZuvException {
public:
  using EZuvException::EZuvException;
};

enum class ECFObjectType : uint8_t {
  cfot_null, cfot_bool, cfot_fill, cfot_int, cfot_real, cfot_date, cfot_data, cfot_astr,
  cfot_ustr, cfot_uid, cfot_array, cfot_set, cfot_dict, cfot_unused
};

// The object type of a marker byte.
ECFObjectType cf_object_type(uint8_t marker);

// A 16-byte identifier as it lies in memory.
using TGUID = std::array<uint8_t, 16>;
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the first three groups read
// little-endian.
std::string guid_to_string(const TGUID& guid);

// The last 26 bytes of the file.
struct TCfBinaryPlistTrailer {
  uint8_t byte_size_of_offset_ints = 0;
  uint8_t byte_size_of_object_refs = 0;
  uint64_t number_of_objects = 0;
  uint64_t top_level_object_index = 0;
  uint64_t offset_table_offset = 0;
};

// An integer object on its own: its marker and its 2^n data bytes.
struct TCFIntRecord {
  uint8_t marker = 0;
  std::vector<uint8_t> data;

  // Reads the marker (unless `marker_read`: then `marker` is taken as it is)
  // and the data; "Not a int CF object" for another marker.
  void load(TStream& stream, bool marker_read);
  uint32_t byte_size() const { return 1u << (marker & 0x0F); }
  bool is_int() const { return (marker >> 4) == 1; }
  bool empty() const { return marker == 0 && data.empty(); }

  // The integer's last N bytes as a big-endian number of the target's width
  // N; with `check`, an integer wider than the target raises.
  uint8_t as_uint8(bool check = true) const;
  int16_t as_int16(bool check = true) const;
  uint16_t as_uint16(bool check = true) const;
  int32_t as_int32(bool check = true) const;
  uint32_t as_uint32(bool check = true) const;
  int64_t as_int64(bool check = true) const;
  uint64_t as_uint64(bool check = true) const;
};

class ICFPList;

// One object's raw form.
struct TCFBinaryRecord {
  uint8_t object = 0;          // the marker
  std::vector<uint8_t> data;   // the payload
  TCFIntRecord ext_count;      // the extended count; empty when the marker holds it
  uint8_t ref_bytesize = 0;    // the file's object reference size

  // Reads the payload (and the marker unless `marker_read`).
  void load(TStream& stream, bool marker_read);
  ECFObjectType object_type() const { return cf_object_type(object); }
  uint64_t count() const;

  bool is_null() const { return object_type() == ECFObjectType::cfot_null; }
  bool is_bool() const { return object_type() == ECFObjectType::cfot_bool; }
  bool is_fill() const { return object_type() == ECFObjectType::cfot_fill; }
  bool is_int() const { return object_type() == ECFObjectType::cfot_int; }
  bool is_real() const { return object_type() == ECFObjectType::cfot_real; }
  bool is_date() const { return object_type() == ECFObjectType::cfot_date; }
  bool is_data() const { return object_type() == ECFObjectType::cfot_data; }
  bool is_ascii_string() const { return object_type() == ECFObjectType::cfot_astr; }
  bool is_unicode_string() const { return object_type() == ECFObjectType::cfot_ustr; }
  bool is_string() const { return is_ascii_string() || is_unicode_string(); }
  bool is_uid() const { return object_type() == ECFObjectType::cfot_uid; }
  bool is_array() const { return object_type() == ECFObjectType::cfot_array; }
  bool is_set() const { return object_type() == ECFObjectType::cfot_set; }
  bool is_dict() const { return object_type() == ECFObjectType::cfot_dict; }

  // The references of an array or set; returns their count.
  uint64_t get_objref(std::vector<uint64_t>& refs) const;
  // The key and value references of a dictionary; returns the pair count.
  uint64_t get_dictref(std::vector<uint64_t>& keys, std::vector<uint64_t>& values) const;
  uint64_t as_uint64() const;
  double as_double() const;
  // Seconds since 2001-01-01 00:00:00 UTC.
  double as_date() const;
  TGUID as_guid() const;
  // The text form; with `list`, members of arrays and sets are shown by their
  // own text instead of "ref:N".
  std::string as_string(const ICFPList* list = nullptr) const;
};

class ICFObject {
public:
  virtual ~ICFObject() = default;
  // Called once every object of `list` is loaded: containers link their members.
  virtual void DoPlistLoaded(ICFPList& list) = 0;
  virtual ECFObjectType object_type() const = 0;
  virtual uint64_t count() const = 0;
  virtual std::vector<uint8_t> payload() const = 0;
  virtual uint64_t ref_id() const = 0;
  virtual bool is_null() const = 0;
  virtual bool is_bool() const = 0;
  virtual bool is_fill() const = 0;
  virtual bool is_int() const = 0;
  virtual bool is_real() const = 0;
  virtual bool is_date() const = 0;
  virtual bool is_data() const = 0;
  virtual bool is_ascii_string() const = 0;
  virtual bool is_unicode_string() const = 0;
  virtual bool is_string() const = 0;
  virtual bool is_uid() const = 0;
  virtual bool is_array() const = 0;
  virtual bool is_set() const = 0;
  virtual bool is_dict() const = 0;
  // The text form; members of arrays and sets show as "ref:N".
  virtual std::string as_string() const = 0;
};
using ICFObjectPtr = std::shared_ptr<ICFObject>;

class ICFBool : public ICFObject {
public:
  virtual bool getvalue() const = 0;
};
class ICFInt : public ICFObject {
public:
  virtual uint64_t getvalue() const = 0;
  virtual uint32_t getbyte_size() const = 0;
};
class ICFReal : public ICFObject {
public:
  virtual double getvalue() const = 0;
  virtual uint32_t getbyte_size() const = 0;
};
class ICFDate : public ICFObject {
public:
  // Seconds since 2001-01-01 00:00:00 UTC.
  virtual double getvalue() const = 0;
};
class ICFData : public ICFObject {
public:
  virtual std::vector<uint8_t> getvalue() const = 0;
};
class ICFString : public ICFObject {
public:
  virtual std::string getvalue() const = 0;
};
class ICFuid : public ICFObject {
public:
  virtual TGUID getvalue() const = 0;
};
class ICFArray : public ICFObject {
public:
  // The members (arrays and sets); an unresolved member is empty.
  virtual std::vector<ICFObjectPtr> getvalue() const = 0;
};
class ICFDict : public ICFObject {
public:
  // In the stored order; empty before the dictionary is linked.
  virtual std::vector<std::string> getkeys() const = 0;
  virtual std::vector<ICFObjectPtr> getvalues() const = 0;
  virtual std::vector<std::pair<std::string, ICFObjectPtr>> getcontent() const = 0;
  // Keys compare exactly.
  virtual ICFObjectPtr getvalue(std::string_view key) const = 0;
  virtual bool TryGetValue(std::string_view key, ICFObjectPtr& value) const = 0;
};

class ICFPList {
public:
  virtual ~ICFPList() = default;
  virtual std::vector<ICFObjectPtr> object_table() const = 0;
  // The first dictionary of the table, or none.
  virtual std::shared_ptr<ICFDict> first_dict() const = 0;
  virtual bool LoadFromStream(TStream& stream) = 0;
  // Opens the file for reading (other readers allowed); false when it cannot
  // be opened or does not load.
  virtual bool LoadFromFile(const std::string& path) = 0;
  // The text of the value under `key` in the first dictionary that holds it.
  virtual bool GetDictValue(std::string_view key, std::string& value) const = 0;
  virtual bool GetObjectByRef(int64_t index, ICFObjectPtr& object) const = 0;
};

std::shared_ptr<ICFPList> new_binary_plist();

}  // namespace zuv
