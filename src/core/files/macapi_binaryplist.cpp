/*
 * Reads an Apple binary property list into a table of typed objects and renders those objects as
 * text. Loading runs in a fixed order: magic and trailer, the offset table, one record per offset,
 * then a last pass in which arrays and dictionaries resolve their numeric references against the
 * finished table. The list owns its objects through shared pointers while collections hold weak
 * ones, so a member can be reached only while something else, normally the list, keeps it alive.
 * Some bad input makes a load return false and some makes it raise, so callers must handle both.
 */
#include "core/files/macapi_binaryplist.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "core/text/encodings.h"
#include "core/text/format.h"
#include "core/files/path_utils.h"

namespace zuv {

namespace {

constexpr char kMagic[] = "bplist00";
// Two one-byte widths and three 8-byte numbers: 2 + 24 = 26, the bytes LoadFromStream reads from
// the end of the stream.
constexpr int64_t kTrailerSize = 26;

// Reads `count` bytes into `out`, refusing a count beyond the stream's end
// before allocating.
void read_exact(TStream& s, std::vector<uint8_t>& out, uint64_t count) {
  const int64_t position = s.Position();
  const int64_t size = s.GetSize();
  // A negative position or one past the end leaves 0 bytes, which also keeps the unsigned
  // subtraction from wrapping. At position 95 of 100, left is 5, so a count of 10 raises before
  // out is resized.
  const uint64_t left = position >= 0 && size > position ? static_cast<uint64_t>(size - position) : 0;
  if (count > left) {
    throw EReadError(zuv::format("Read error at offset %d. Expected size %u, got %u", position, count, left));
  }
  out.assign(static_cast<size_t>(count), 0);
  if (count > 0) s.checked_read(out.data(), static_cast<int64_t>(count));
}

// Shifts the bytes in from the most significant one: 01 2C gives 1 * 256 + 44 = 300. With n = 0
// the result is 0; beyond 8 bytes the leading ones would be shifted out, so callers keep n at 8 or
// less.
uint64_t big_endian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

bool valid_ref_size(uint64_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }

// Days since 1970-01-01 to a civil date.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01. Years then begin in March, which puts the leap day at the very end
  // of a year, and the 400-year cycles of 146097 days line up. Day 11323 becomes 730791, which is
  // era 5 with 306 days left over.
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to get the floor; otherwise
  // doe could not stay within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days counted so far, so that a plain division by 365 gives the year of the
  // era, 0 to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0; 153 is the number of days in each run of five months from
  // March. For doy 306, (1530 + 2) / 153 = 10, which is January, and the day is 306 - 306 + 1 = 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the extra 1: era 5 and yoe 0
  // give 2000, and January makes it 2001.
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

std::string date_text(double seconds) {
  // Years 1 to 9999, as dates are written.
  constexpr double kFirst = -63113904000.0;   // 0001-01-01 from 2001-01-01
  constexpr double kLast = 252423993600.0;    // 10000-01-01 from 2001-01-01
  // NaN passes both comparisons, so it needs the isfinite test. The range must be checked before
  // llround, whose result is unspecified for values that do not fit.
  if (!std::isfinite(seconds) || seconds < kFirst || seconds >= kLast) {
    throw EBinaryPlistError(zuv::format("Date binary record is out of range (%g)", seconds));
  }
  int64_t ms = std::llround(seconds * 1000.0);
  constexpr int64_t kMsPerDay = 86400000;
  int64_t days = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  // Turns the truncated division into a floor, so that the time of day is never negative. For
  // -0.001 seconds, ms is -1, rest becomes 86399999 and days -1, giving 2000-12-31T23:59:59.999Z.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days + 11323, year, month, day);  // 2001-01-01 is day 11323 of 1970
  return zuv::format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", year, month, day, rest / 3600000,
                     rest / 60000 % 60, rest / 1000 % 60, rest % 1000);
}

// Keeps one output character per input byte; bytes from 0x80 up stay as the '?' the string was
// filled with, so 41 E9 gives "A?".
std::string ascii_text(const std::vector<uint8_t>& bytes) {
  std::string out(bytes.size(), '?');
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] < 0x80) out[i] = static_cast<char>(bytes[i]);
  return out;
}

// Joins each pair of bytes with the high byte first, whatever the byte order of the machine: 04 16
// becomes the unit 0x0416. Surrogate pairs are left to utf16_to_utf8.
std::string utf16be_text(const std::vector<uint8_t>& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return utf16_to_utf8(units);
}

}  // namespace

// The high four bits choose the kind; the low four are a size or count for the kinds that have
// one. Only the group 0x0 needs the whole byte, where 0x08 and 0x09 are the two booleans. Anything
// that maps to cfot_unused makes make_object raise, so one such marker stops the whole load.
ECFObjectType cf_object_type(uint8_t marker) {
  switch (marker >> 4) {
    case 0x0:
      if (marker == 0x00) return ECFObjectType::cfot_null;
      if (marker == 0x08 || marker == 0x09) return ECFObjectType::cfot_bool;
      if (marker == 0x0F) return ECFObjectType::cfot_fill;
      return ECFObjectType::cfot_unused;
    case 0x1: return ECFObjectType::cfot_int;
    case 0x2: return ECFObjectType::cfot_real;
    case 0x3: return ECFObjectType::cfot_date;
    case 0x4: return ECFObjectType::cfot_data;
    case 0x5: return ECFObjectType::cfot_astr;
    case 0x6: return ECFObjectType::cfot_ustr;
    case 0x8: return ECFObjectType::cfot_uid;
    case 0xA: return ECFObjectType::cfot_array;
    case 0xC: return ECFObjectType::cfot_set;
    case 0xD: return ECFObjectType::cfot_dict;
    default: return ECFObjectType::cfot_unused;
  }
}

std::string guid_to_string(const TGUID& g) {
  // The first three fields are read with the low byte first and the last eight bytes in order, so
  // the bytes 00 to 0F print as {03020100-0504-0706-0809-0A0B0C0D0E0F}. The cast on g[3] keeps a
  // byte of 0x80 or more from being shifted into the sign bit of an int.
  const uint32_t d1 = g[0] | (g[1] << 8) | (g[2] << 16) | (static_cast<uint32_t>(g[3]) << 24);
  const uint32_t d2 = g[4] | (g[5] << 8);
  const uint32_t d3 = g[6] | (g[7] << 8);
  return zuv::format("{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}", d1, d2, d3, g[8], g[9], g[10], g[11],
                     g[12], g[13], g[14], g[15]);
}

// ---------------------------------------------------------------------------
// TCFIntRecord

void TCFIntRecord::load(TStream& stream, bool marker_read) {
  // With marker_read the caller must have set marker already, since both the type test and the
  // number of bytes to read come from it.
  if (!marker_read) stream.check_read8(marker);
  if (!is_int()) throw EBinaryPlistError("Not a int CF object");
  read_exact(stream, data, byte_size());
}

namespace {
template <class T>
T int_tail(const TCFIntRecord& r, bool check, const char* message) {
  // The check compares the stored width, not the value: a 5 stored in 8 bytes still raises in
  // as_int32(true).
  if (check && r.byte_size() > sizeof(T)) throw EBinaryPlistError(zuv::format(message, r.byte_size()));
  // Takes the last bytes, the least significant ones, so an unchecked read truncates as a cast
  // would: 00 01 02 03 read as uint16_t is 0x0203 = 515. Shorter data is zero-extended, and empty
  // data gives 0.
  const size_t n = std::min(sizeof(T), r.data.size());
  return static_cast<T>(big_endian(r.data.data() + r.data.size() - n, n));
}
}  // namespace

uint8_t TCFIntRecord::as_uint8(bool check) const {
  if (check && byte_size() > 1)
    throw EBinaryPlistError(zuv::format("This int is %d bytes, cannot fit in 1 byte", byte_size()));
  return data.empty() ? 0 : data[0];
}
int16_t TCFIntRecord::as_int16(bool check) const {
  return int_tail<int16_t>(*this, check, "This int is %d bytes, cannot fit in smallint (2 bytes)");
}
uint16_t TCFIntRecord::as_uint16(bool check) const {
  return int_tail<uint16_t>(*this, check, "This int is %d bytes, cannot fit in word (2 bytes)");
}
int32_t TCFIntRecord::as_int32(bool check) const {
  return int_tail<int32_t>(*this, check, "This int is %d bytes, cannot fit in integer (4 bytes)");
}
uint32_t TCFIntRecord::as_uint32(bool check) const {
  return int_tail<uint32_t>(*this, check, "This int is %d bytes, cannot fit in cardinal (4 bytes)");
}
int64_t TCFIntRecord::as_int64(bool check) const {
  return int_tail<int64_t>(*this, check, "This int is %d bytes, cannot fit in int64 (8 bytes)");
}
uint64_t TCFIntRecord::as_uint64(bool check) const {
  return int_tail<uint64_t>(*this, check, "This int is %d bytes, cannot fit in uint64 (8 bytes)");
}

// ---------------------------------------------------------------------------
// TCFBinaryRecord

void TCFBinaryRecord::load(TStream& stream, bool marker_read) {
  // Clears what an earlier load left behind; count() prefers ext_count, so a stale one would
  // override the count in the new marker.
  ext_count = TCFIntRecord();
  data.clear();
  if (!marker_read) stream.check_read8(object);
  const uint8_t low = object & 0x0F;
  auto counted = [&](uint64_t unit) {
    // A low nibble of 0x0F means that the real count follows as an int record of its own. The
    // bytes 5F 11 01 2C announce an ASCII string of 300 characters, while 53 announces one of 3.
    if (low == 0x0F) ext_count.load(stream, false);
    const uint64_t n = count();
    // Without this test the product could wrap: 2^60 pairs at 16 bytes each give 0, so nothing
    // would be read while count() still claimed 2^60.
    if (unit > 1 && n > std::numeric_limits<uint64_t>::max() / unit) {
      throw EReadError(zuv::format("Read error at offset %d. Object size overflows", stream.Position()));
    }
    read_exact(stream, data, n * unit);
  };
  switch (object_type()) {
    case ECFObjectType::cfot_null:
    case ECFObjectType::cfot_bool:
    case ECFObjectType::cfot_fill:
      break;
    case ECFObjectType::cfot_int: {
      // Loads through a separate record and keeps only its bytes. ext_count must stay empty here,
      // because it stands for a count and not for a value.
      TCFIntRecord value;
      value.marker = object;
      value.load(stream, true);
      data = std::move(value.data);
      break;
    }
    case ECFObjectType::cfot_real:
      // The nibble is a power of two: 0x22 reads 4 bytes and 0x23 reads 8. Other widths load as
      // well, and as_double refuses them later.
      read_exact(stream, data, uint64_t{1} << low);
      break;
    case ECFObjectType::cfot_date:
      read_exact(stream, data, 8);
      break;
    case ECFObjectType::cfot_data:
    case ECFObjectType::cfot_astr:
      counted(1);
      break;
    case ECFObjectType::cfot_ustr:
      counted(2);
      break;
    case ECFObjectType::cfot_uid:
      // The nibble holds the length less one, so 0x80 reads 1 byte and 0x8F reads 16, which is the
      // most that as_guid accepts.
      read_exact(stream, data, low + 1u);
      break;
    case ECFObjectType::cfot_array:
    case ECFObjectType::cfot_set:
      counted(ref_bytesize);
      break;
    case ECFObjectType::cfot_dict:
      // Each entry takes two references, one for the key and one for the value: 3 entries with
      // 2-byte references take 3 * 4 = 12 bytes.
      counted(2ull * ref_bytesize);
      break;
    case ECFObjectType::cfot_unused:
      throw EBinaryPlistError(
          zuv::format("Invalid or unsupported object format %d (0x%.2xh)", object >> 4, object));
  }
}

// For strings and data this is the number of characters or bytes, for collections the number of
// members or pairs. For the other kinds it is just the low nibble of the marker, so an int with
// marker 0x13 answers 3.
uint64_t TCFBinaryRecord::count() const {
  if (!ext_count.empty()) return ext_count.as_uint64(true);
  return object & 0x0F;
}

namespace {
void read_refs(const TCFBinaryRecord& r, uint64_t refs, std::vector<uint64_t>& out) {
  const uint64_t expected = refs * r.ref_bytesize;
  if (r.data.size() != expected) {
    throw EBinaryPlistError(
        zuv::format("invalid data size from refs. Expected %u got %u", expected, static_cast<uint64_t>(r.data.size())));
  }
  // Must stay ahead of the resize. With a width of 0 any count matches empty data, and refs could
  // then ask for a huge vector. The trailer's reference width is not checked during the first pass
  // of a load, so a bad one shows up here, when a collection is resolved, even if that collection
  // is empty.
  if (!valid_ref_size(r.ref_bytesize)) {
    throw EBinaryPlistError(
        zuv::format("Unsupporte byte size (%d) for refs. Must be 1,2,4 or 8", static_cast<int>(r.ref_bytesize)));
  }
  out.resize(static_cast<size_t>(refs));
  for (size_t i = 0; i < out.size(); ++i) out[i] = big_endian(r.data.data() + i * r.ref_bytesize, r.ref_bytesize);
}
}  // namespace

uint64_t TCFBinaryRecord::get_objref(std::vector<uint64_t>& refs) const {
  const uint64_t n = count();
  read_refs(*this, n, refs);
  return n;
}

uint64_t TCFBinaryRecord::get_dictref(std::vector<uint64_t>& keys, std::vector<uint64_t>& values) const {
  const uint64_t n = count();
  std::vector<uint64_t> all;
  read_refs(*this, 2 * n, all);
  // All the keys are stored first and then all the values, not pair by pair: the references 1 2 3
  // 4 with n = 2 give keys 1, 2 and values 3, 4.
  keys.assign(all.begin(), all.begin() + static_cast<ptrdiff_t>(n));
  values.assign(all.begin() + static_cast<ptrdiff_t>(n), all.end());
  return n;
}

// Rebuilds an int record from the marker and the bytes so that the width check of TCFIntRecord
// applies; an int wider than 8 bytes raises.
uint64_t TCFBinaryRecord::as_uint64() const {
  if (!is_int()) throw EBinaryPlistError("This object is not int");
  TCFIntRecord value;
  value.marker = object;
  value.data = data;
  return value.as_uint64(true);
}

double TCFBinaryRecord::as_double() const {
  // The width of the data decides the format. Four bytes are taken as a float and widened, so 3F
  // C0 00 00 gives 1.5.
  if (data.size() == 4) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(big_endian(data.data(), 4))));
  if (data.size() == 8) return std::bit_cast<double>(big_endian(data.data(), 8));
  throw EBinaryPlistError(zuv::format("Unsupported float size (%d). must be 4 or 8", static_cast<int>(data.size())));
}

double TCFBinaryRecord::as_date() const {
  if (data.size() != 8)
    throw EBinaryPlistError(zuv::format("Date binary record is invalid. Size (%d) <> 8", static_cast<int>(data.size())));
  // Seconds relative to 2001-01-01, negative before it, as date_text expects them; the range is
  // not checked here.
  return std::bit_cast<double>(big_endian(data.data(), 8));
}

TGUID TCFBinaryRecord::as_guid() const {
  if (data.size() > 16)
    throw EBinaryPlistError(zuv::format("Unsupported uid size (%d). must be < 16", static_cast<int>(data.size())));
  // Starts from zeros, so a shorter uid fills the front and leaves the rest 0: the single byte 05
  // prints as {00000005-0000-0000-0000-000000000000}.
  TGUID guid{};
  std::memcpy(guid.data(), data.data(), data.size());
  return guid;
}

std::string TCFBinaryRecord::as_string(const ICFPList* list) const {
  // Falls back to "ref:<n>" when there is no list or the reference leads nowhere. The limit keeps
  // a large reference from turning negative in the cast. The objects made below render themselves
  // without a list, so expansion goes one level deep: an inner array appears as [ref:7], and a
  // collection that contains itself cannot recurse without end.
  auto member = [&](uint64_t ref) {
    ICFObjectPtr object;
    if (list && ref <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
        list->GetObjectByRef(static_cast<int64_t>(ref), object) && object)
      return object->as_string();
    return "ref:" + std::to_string(ref);
  };
  switch (object_type()) {
    case ECFObjectType::cfot_null: return "null";
    case ECFObjectType::cfot_bool: return object == 0x09 ? "True" : "False";
    case ECFObjectType::cfot_fill: return "fill";
    case ECFObjectType::cfot_int: return std::to_string(as_uint64());
    case ECFObjectType::cfot_real: return float_to_text(as_double());
    case ECFObjectType::cfot_date: return date_text(as_date());
    case ECFObjectType::cfot_data: return base64_encode(data);
    case ECFObjectType::cfot_astr: return ascii_text(data);
    case ECFObjectType::cfot_ustr: return utf16be_text(data);
    case ECFObjectType::cfot_uid: return guid_to_string(as_guid());
    case ECFObjectType::cfot_array:
    case ECFObjectType::cfot_set: {
      std::vector<uint64_t> refs;
      get_objref(refs);
      std::string out = is_array() ? "[" : "(";
      for (size_t i = 0; i < refs.size(); ++i) {
        if (i > 0) out += ',';
        out += member(refs[i]);
      }
      out += is_array() ? "]" : ")";
      return out;
    }
    case ECFObjectType::cfot_dict: {
      std::vector<uint64_t> keys, values;
      get_dictref(keys, values);
      std::string out = "{";
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += ',';
        out += member(keys[i]) + "=" + member(values[i]);
      }
      return out + "}";
    }
    case ECFObjectType::cfot_unused: return "";
  }
  return "";
}

// ---------------------------------------------------------------------------
// Objects

namespace {

// What every object holds, reachable from any of its interfaces.
class TCfObjectCore {
public:
  virtual ~TCfObjectCore() = default;
  TCFBinaryRecord rec;
  uint64_t id = 0;

  // The object's text shared by every dictionary that uses it as a key.
  std::shared_ptr<const std::string> key_text(const ICFObject& self) {
    // Built on first use and then shared, so a key used by a thousand dictionaries is stored once.
    // self must be the object this core belongs to, or the wrong text would be kept.
    if (!key_text_) key_text_ = std::make_shared<const std::string>(self.as_string());
    return key_text_;
  }

private:
  std::shared_ptr<const std::string> key_text_;
};

template <class I>
class TCfBinaryObject : public I, public TCfObjectCore {
public:
  // Does nothing for plain values; TCFArray and TCFDict override it to resolve their references.
  void DoPlistLoaded(ICFPList&) override {}
  ECFObjectType object_type() const override { return rec.object_type(); }
  uint64_t count() const override { return rec.count(); }
  std::vector<uint8_t> payload() const override { return rec.data; }
  uint64_t ref_id() const override { return id; }
  bool is_null() const override { return rec.is_null(); }
  bool is_bool() const override { return rec.is_bool(); }
  bool is_fill() const override { return rec.is_fill(); }
  bool is_int() const override { return rec.is_int(); }
  bool is_real() const override { return rec.is_real(); }
  bool is_date() const override { return rec.is_date(); }
  bool is_data() const override { return rec.is_data(); }
  bool is_ascii_string() const override { return rec.is_ascii_string(); }
  bool is_unicode_string() const override { return rec.is_unicode_string(); }
  bool is_string() const override { return rec.is_string(); }
  bool is_uid() const override { return rec.is_uid(); }
  bool is_array() const override { return rec.is_array(); }
  bool is_set() const override { return rec.is_set(); }
  bool is_dict() const override { return rec.is_dict(); }
  std::string as_string() const override { return rec.as_string(nullptr); }
};

class TCFBool : public TCfBinaryObject<ICFBool> {
public:
  bool getvalue() const override { return rec.object == 0x09; }
};
class TCFInt : public TCfBinaryObject<ICFInt> {
public:
  uint64_t getvalue() const override { return rec.as_uint64(); }
  uint32_t getbyte_size() const override { return 1u << (rec.object & 0x0F); }
};
class TCFReal : public TCfBinaryObject<ICFReal> {
public:
  double getvalue() const override { return rec.as_double(); }
  uint32_t getbyte_size() const override { return 1u << (rec.object & 0x0F); }
};
class TCFDate : public TCfBinaryObject<ICFDate> {
public:
  double getvalue() const override { return rec.as_date(); }
};
class TCFData : public TCfBinaryObject<ICFData> {
public:
  std::vector<uint8_t> getvalue() const override { return rec.data; }
};
class TCFString : public TCfBinaryObject<ICFString> {
public:
  std::string getvalue() const override { return rec.as_string(nullptr); }
};
class TCFUID : public TCfBinaryObject<ICFuid> {
public:
  TGUID getvalue() const override { return rec.as_guid(); }
};

class TCFArray : public TCfBinaryObject<ICFArray> {
public:
  void DoPlistLoaded(ICFPList& list) override {
    std::vector<uint64_t> refs;
    rec.get_objref(refs);
    // One slot per reference, in order. A reference that cannot be resolved leaves its slot empty,
    // so the later members keep their index.
    value_.assign(refs.size(), {});
    for (size_t i = 0; i < refs.size(); ++i) {
      ICFObjectPtr member;
      if (refs[i] <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
          list.GetObjectByRef(static_cast<int64_t>(refs[i]), member))
        value_[i] = member;
    }
  }
  std::vector<ICFObjectPtr> getvalue() const override {
    std::vector<ICFObjectPtr> out;
    out.reserve(value_.size());
    // A slot that is empty or whose object is gone comes out as a null pointer, so callers must
    // test each element.
    for (const auto& m : value_) out.push_back(m.lock());
    return out;
  }

private:
  // Weak, because references may form a cycle and shared pointers would then never free the
  // objects. Holding the array alone does not keep its members.
  std::vector<std::weak_ptr<ICFObject>> value_;
};

class TCFDict : public TCfBinaryObject<ICFDict> {
public:
  void DoPlistLoaded(ICFPList& list) override {
    std::vector<uint64_t> keys, values;
    const uint64_t n = rec.get_dictref(keys, values);
    entries_.clear();
    index_.clear();
    entries_.reserve(static_cast<size_t>(n));
    index_.reserve(static_cast<size_t>(n));
    auto resolve = [&](uint64_t ref, ICFObjectPtr& object) {
      return ref <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
             list.GetObjectByRef(static_cast<int64_t>(ref), object) && object;
    };
    for (size_t i = 0; i < n; ++i) {
      ICFObjectPtr key, value;
      // A pair with an unresolvable side is dropped whole, unlike in an array, so there can be
      // fewer entries than count() says.
      if (!resolve(keys[i], key) || !resolve(values[i], value)) continue;
      // A cast across to the sibling base class, which the objects of make_object have. A key of
      // any other class gets a text of its own.
      auto* core = dynamic_cast<TCfObjectCore*>(key.get());
      std::shared_ptr<const std::string> text =
          core ? core->key_text(*key) : std::make_shared<const std::string>(key->as_string());
      // Keys are compared by their text, so the int 5 and the string "5" in one dictionary count
      // as duplicates and make the load fail. The index stores the position that the push_back
      // below is about to fill.
      if (!index_.emplace(std::string_view(*text), entries_.size()).second)
        throw EBinaryPlistError("Duplicates not allowed");
      entries_.push_back({std::move(text), value});
    }
  }
  std::vector<std::string> getkeys() const override {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(*e.first);
    return out;
  }
  std::vector<ICFObjectPtr> getvalues() const override {
    std::vector<ICFObjectPtr> out;
    for (const auto& e : entries_) out.push_back(e.second.lock());
    return out;
  }
  std::vector<std::pair<std::string, ICFObjectPtr>> getcontent() const override {
    std::vector<std::pair<std::string, ICFObjectPtr>> out;
    for (const auto& e : entries_) out.emplace_back(*e.first, e.second.lock());
    return out;
  }
  ICFObjectPtr getvalue(std::string_view key) const override {
    ICFObjectPtr value;
    TryGetValue(key, value);
    return value;
  }
  bool TryGetValue(std::string_view key, ICFObjectPtr& value) const override {
    const auto it = index_.find(key);
    // A key whose value object has been released is treated like a missing one: value is null and
    // the result false.
    value = it == index_.end() ? nullptr : entries_[it->second].second.lock();
    return value != nullptr;
  }

private:
  std::vector<std::pair<std::shared_ptr<const std::string>, std::weak_ptr<ICFObject>>> entries_;
  // The views point into the strings owned by entries_, which stay where they are when the vector
  // moves its shared pointers. The two members must therefore be cleared and filled together.
  std::unordered_map<std::string_view, size_t> index_;
};

// The object of a marker, with its record's identity set.
std::shared_ptr<TCfObjectCore> make_object(uint8_t marker) {
  switch (cf_object_type(marker)) {
    case ECFObjectType::cfot_null:
    case ECFObjectType::cfot_fill: return std::make_shared<TCfBinaryObject<ICFObject>>();
    case ECFObjectType::cfot_bool: return std::make_shared<TCFBool>();
    case ECFObjectType::cfot_int: return std::make_shared<TCFInt>();
    case ECFObjectType::cfot_real: return std::make_shared<TCFReal>();
    case ECFObjectType::cfot_date: return std::make_shared<TCFDate>();
    case ECFObjectType::cfot_data: return std::make_shared<TCFData>();
    case ECFObjectType::cfot_astr:
    case ECFObjectType::cfot_ustr: return std::make_shared<TCFString>();
    case ECFObjectType::cfot_uid: return std::make_shared<TCFUID>();
    case ECFObjectType::cfot_array:
    // Sets share the array class; is_set() and object_type() still tell them apart.
    case ECFObjectType::cfot_set: return std::make_shared<TCFArray>();
    case ECFObjectType::cfot_dict: return std::make_shared<TCFDict>();
    case ECFObjectType::cfot_unused: break;
  }
  throw EBinaryPlistError("No class for this object type");
}

class TBinaryPlist : public ICFPList {
public:
  std::vector<ICFObjectPtr> object_table() const override { return objects_; }

  // Goes by the order of the object table, not by nesting; null when the list has no dictionary.
  std::shared_ptr<ICFDict> first_dict() const override {
    for (const auto& o : objects_)
      if (auto d = std::dynamic_pointer_cast<ICFDict>(o)) return d;
    return nullptr;
  }

  bool LoadFromStream(TStream& s) override {
    const int64_t size = s.GetSize();
    // The magic and the trailer need 8 + 26 = 34 bytes, so anything shorter is refused before
    // seeking; it also keeps size - kTrailerSize from going negative.
    if (size <= 33) return false;
    s.Seek(0, TSeekOrigin::soBeginning);
    char magic[8];
    s.checked_read(magic, 8);
    if (std::memcmp(magic, kMagic, 8) != 0) return false;

    s.Seek(size - kTrailerSize, TSeekOrigin::soBeginning);
    TCfBinaryPlistTrailer t;
    s.check_read8(t.byte_size_of_offset_ints);
    s.check_read8(t.byte_size_of_object_refs);
    // The _le readers take big-endian values (see core/files/stream.h).
    s.check_read64_le(t.number_of_objects);
    s.check_read64_le(t.top_level_object_index);
    s.check_read64_le(t.offset_table_offset);
    trailer_ = t;

    const auto limit = static_cast<uint64_t>(size - kTrailerSize);
    // The table may begin neither inside the 8 bytes of magic nor beyond the start of the trailer.
    // This also makes the two subtractions below safe from wrapping.
    if (t.offset_table_offset <= 7 || t.offset_table_offset > limit) return false;
    const uint64_t room = limit - t.offset_table_offset;
    // Divides instead of multiplying, as the product could overflow. With 34 bytes of room and
    // 2-byte offsets, at most 17 objects fit. A width of 0 skips the division and is refused by
    // the width check further down.
    if (t.byte_size_of_offset_ints > 0 && t.number_of_objects > room / t.byte_size_of_offset_ints) return false;

    // Every object takes at least its marker byte between the magic and the
    // offset table: more objects than that are no list.
    if (t.number_of_objects > t.offset_table_offset - 8) return false;

    if (!valid_ref_size(t.byte_size_of_offset_ints))
      throw EBinaryPlistError("Unsupported byte size of offsets. Must be 1,2,4 or 8");
    const auto count = static_cast<size_t>(t.number_of_objects);
    const size_t width = t.byte_size_of_offset_ints;
    // Calls `each`(index, offset) for the table's entries, read a block at a
    // time; false when the table cannot be read.
    const auto for_each_offset = [&](const auto& each) {
      std::vector<uint8_t> block;
      for (size_t first = 0; first < count;) {
        // At most 65536 entries at a time, so the buffer stays within 512 KiB even with 8-byte
        // offsets.
        const size_t n = std::min<size_t>(count - first, 65536);
        block.resize(n * width);
        s.Seek(static_cast<int64_t>(t.offset_table_offset + first * width), TSeekOrigin::soBeginning);
        if (s.Read(block.data(), static_cast<int64_t>(block.size())) != static_cast<int64_t>(block.size()))
          return false;
        for (size_t i = 0; i < n; ++i) each(first + i, big_endian(block.data() + i * width, width));
        first += n;
      }
      return true;
    };
    {
      // Two entries of one offset would load the same bytes twice (a few
      // bytes could stand for millions of objects): refused before anything
      // is loaded.
      std::vector<bool> taken(static_cast<size_t>(size) + 1);
      const bool read = for_each_offset([&](size_t i, uint64_t offset) {
        if (offset > static_cast<uint64_t>(size)) {
          throw EBinaryPlistError(
              zuv::format("Error reading Binary PList. Object of offset #%d (%d) is not in the range [0..%d]",
                          static_cast<int64_t>(i), static_cast<int64_t>(offset), size));
        }
        if (taken[static_cast<size_t>(offset)])
          throw EBinaryPlistError("Error reading Binary PList. Objects overlap each other");
        taken[static_cast<size_t>(offset)] = true;
      });
      if (!read) return false;
    }
    std::vector<uint64_t> offsets(count);
    if (!for_each_offset([&](size_t i, uint64_t offset) { offsets[i] = offset; })) return false;

    // The objects of an earlier load are replaced only from here on; the checks above that fail
    // leave them in place.
    objects_.clear();
    objects_.reserve(count);
    // Objects of a well-formed list never share bytes, so their payloads add
    // up to less than the file; more means overlapping objects that would
    // multiply memory.
    uint64_t loaded = 0;
    for (size_t i = 0; i < count; ++i) {
      s.Seek(static_cast<int64_t>(offsets[i]), TSeekOrigin::soBeginning);
      uint8_t marker = 0;
      s.check_read8(marker);
      // The marker picks the class, so it is read here and passed on. load is then called with
      // marker_read set and continues at the byte after it.
      std::shared_ptr<TCfObjectCore> object = make_object(marker);
      object->id = i;
      object->rec.object = marker;
      object->rec.ref_bytesize = t.byte_size_of_object_refs;
      object->rec.load(s, true);
      loaded += object->rec.data.size();
      // Distinct offsets can still have payloads that overlap: in a file of 1000 bytes, payloads
      // of 600 and 500 add up to 1100 and raise. Checking after every object limits the excess to
      // one payload, which read_exact already holds within the stream.
      if (loaded > static_cast<uint64_t>(size))
        throw EBinaryPlistError("Error reading Binary PList. Objects overlap each other");
      objects_.push_back(std::dynamic_pointer_cast<ICFObject>(object));
    }
    // A separate pass, because a collection may refer to objects that come later in the table.
    for (const auto& o : objects_) o->DoPlistLoaded(*this);
    return true;
  }

  bool LoadFromFile(const std::string& path) override {
    std::unique_ptr<TStream> s;
    // False covers only a file that cannot be opened; a damaged list can still raise from
    // LoadFromStream. The stream can be closed on return, as the objects hold copies of their
    // bytes.
    if (!TFile::ROStream(path, s, ESharePolicy::SHARE_ACCEPT_READERS, false) || !s) return false;
    return LoadFromStream(*s);
  }

  bool GetDictValue(std::string_view key, std::string& value) const override {
    value.clear();
    // Searches every dictionary in table order, nested ones included, and the first that has the
    // key wins. value is empty when none has it, so only the result tells a missing key from an
    // empty text.
    for (const auto& o : objects_) {
      const auto* dict = dynamic_cast<const ICFDict*>(o.get());
      ICFObjectPtr found;
      if (dict && dict->TryGetValue(key, found)) {
        value = found->as_string();
        return true;
      }
    }
    return false;
  }

  bool GetObjectByRef(int64_t index, ICFObjectPtr& object) const override {
    // Cleared first, so a caller that reuses the variable never sees the previous object after a
    // failure.
    object.reset();
    if (index < 0 || static_cast<uint64_t>(index) >= objects_.size() || !objects_[static_cast<size_t>(index)])
      return false;
    object = objects_[static_cast<size_t>(index)];
    return true;
  }

private:
  TCfBinaryPlistTrailer trailer_;
  std::vector<ICFObjectPtr> objects_;
};

}  // namespace

// The list starts empty and must be filled by LoadFromStream or LoadFromFile. Keep it for as long
// as members are looked up through its arrays and dictionaries.
std::shared_ptr<ICFPList> new_binary_plist() { return std::make_shared<TBinaryPlist>(); }

}  // namespace zuv
