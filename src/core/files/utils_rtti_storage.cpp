/*
 * Saves a record, or a dynamic array of records, to a stream as its type information describes it,
 * and loads it back. Both entry points find the record type first, then build a writer or loader
 * that lives for one call and walks the data recursively. Unmanaged data travels as a memory image
 * behind its size, managed records as one tagged entry per field, which the loader assigns by
 * position or by name. Length marks bound the nested parts, and an optional MD5 digest covers the
 * body. A change of layout has to be made in the writer, the matching read method and skip_value
 * together.
 */
#include "core/files/utils_rtti_storage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "core/crypto/hash_algorithms.h"
#include "core/crypto/lookup3.h"
#include "core/text/format.h"

namespace zuv {

namespace {

constexpr uint8_t kStorageBySignature = 1;
constexpr uint8_t kStorageByName = 2;
constexpr uint8_t kDigestNone = 0;
constexpr uint8_t kDigestMD5 = 1;
// The two flags share a value but sit on different bytes: this one on the kind tag of a field
// entry, the next on the element kind of an array. Both are masked off to get the kind back, so
// kind codes must stay below 0x80.
constexpr uint8_t kCustomBit = 0x80;
constexpr uint8_t kManagedElementBit = 0x80;
constexpr int kDigestSize = 16;
// Records inside records and arrays of records: deeper data is refused rather
// than followed until the stack runs out.
constexpr int kMaxNesting = 200;

// The enumerator's number goes into the stream and into the signature, so reordering TTypeKind
// would make stored data unreadable.
uint8_t kind_code(const TTypeInfo& t) { return static_cast<uint8_t>(t.kind); }
uint8_t kind_code(TTypeKind k) { return static_cast<uint8_t>(k); }

// Kinds stored as a size followed by the raw bytes of the value. Writer, loader and skip_value all
// branch on this list, so moving a kind in or out changes the format in all three.
bool is_plain_value_kind(TTypeKind k) {
  switch (k) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkChar:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkFloat:
    case TTypeKind::tkSet:
    case TTypeKind::tkWChar:
    case TTypeKind::tkInt64:
      return true;
    default:
      return false;
  }
}

// The bytes of a field without type information: up to the next field, or to
// the end of the record for the last one.
size_t field_span(const TTypeInfo& record, size_t index) {
  // With fields at offsets 0 and 8 in a record of 24 bytes, field 0 spans 8 bytes and field 1
  // spans 16, padding included. When the next field does not start later, the span is 0 instead of
  // a wrapped unsigned difference.
  const size_t start = record.fields[index].offset;
  const size_t end = index + 1 < record.fields.size() ? record.fields[index + 1].offset : record.size;
  return end > start ? end - start : 0;
}

// The MD5 digest of the stream's bytes from `from` to `to`; leaves the
// stream at `to`.
void md5_of_range(TStream& s, int64_t from, int64_t to, uint8_t (&digest)[kDigestSize]) {
  auto md5 = TMD5::FastCreate();
  md5->Init();
  s.Seek(from, TSeekOrigin::soBeginning);
  // The block is no larger than the range, and the last read is shorter: 150000 bytes are hashed
  // as 65536, 65536 and 18928. An empty range skips the loop and yields the digest of no data.
  std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(to - from, 64 * 1024)));
  for (int64_t left = to - from; left > 0;) {
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size()));
    s.checked_read(block.data(), n);
    md5->Update(block.data(), n);
    left -= n;
  }
  md5->Finish(digest);
}

// Folds only the letters A to Z; bytes from 0x80 up must be equal. Folding never changes the
// length, so texts of different size can be rejected at once.
bool same_text_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string managed_array_message(const TTypeInfo& element, bool is_static) {
  return std::string(type_kind_name(element.kind)) +
         (is_static ? ": Static array with this managed type is not supported"
                    : ": Dynamic array with this managed type is not supported ");
}

// Records are stored entry by entry; the array code handles the other kinds listed here as
// std::string objects. A further kind therefore needs its own branch in write_array and
// read_array, or it would be cast to std::string.
bool storable_managed_element(const TTypeInfo& element) {
  return element.kind == TTypeKind::tkUString || element.kind == TTypeKind::tkLString ||
         element.kind == TTypeKind::tkWString || element.kind == TTypeKind::tkRecord;
}

// The record type stored for `type`: the type itself, or the element of a
// dynamic array of records; nullptr otherwise.
const TTypeInfo* stored_record_type(const TTypeInfo& type) {
  // Callers compare the address of the result with that of `type` to tell a single record from an
  // array, so this must return the type itself and not an equal copy.
  if (type.kind == TTypeKind::tkRecord) return &type;
  if (type.kind == TTypeKind::tkDynArray) {
    const TTypeInfo* e = type.ElementType();
    if (e && e->kind == TTypeKind::tkRecord) return e;
  }
  return nullptr;
}

// Bytes of a value whose padding is not part of it (long double has six).
size_t meaningful_size(const TTypeInfo& t) {
  // An extended float held in 16 bytes has 10 that carry the value. One that is no larger than 10
  // bytes keeps its full size.
  if (t.kind == TTypeKind::tkFloat && t.float_type == TFloatType::ftExtended && t.size > 10) return 10;
  return t.size;
}

// Booleans of a loaded memory image become 0 or 1 and pointers null: a
// pointer read from stored bytes never points at anything of ours.
void normalise_image(void* data, const TTypeInfo& t) {
  // The type is recognised by the address of its type information. The byte is accessed as uint8_t
  // because reading a bool that holds anything but 0 or 1 is undefined; a stored 7 becomes 1.
  if (&t == &type_info_of<bool>()) {
    auto* b = static_cast<uint8_t*>(data);
    *b = *b != 0 ? 1 : 0;
    return;
  }
  switch (t.kind) {
    case TTypeKind::tkPointer:
      std::memset(data, 0, t.size);
      break;
    case TTypeKind::tkRecord:
      // Managed records are not loaded as one image; their plain fields pass through read_image
      // one at a time, so there is nothing to do for them here.
      if (t.managed) break;
      for (const TFieldInfo& f : t.fields) normalise_image(f.Address(data), f.type());
      break;
    case TTypeKind::tkArray: {
      const TTypeInfo* e = t.ElementType();
      if (t.managed || e == nullptr) break;
      // Element i lies i * e->size bytes in: three pointers of 8 bytes are cleared at offsets 0, 8
      // and 16.
      for (size_t i = 0; i < t.element_count; ++i) normalise_image(static_cast<char*>(data) + i * e->size, *e);
      break;
    }
    default:
      break;
  }
}

// True when a value of type t may need normalise_image.
bool needs_normalising(const TTypeInfo& t) {
  // Mirrors the cases of normalise_image and lets callers avoid walking data without booleans or
  // pointers. A case added there must be added here too, or it is not reached.
  if (&t == &type_info_of<bool>() || t.kind == TTypeKind::tkPointer) return true;
  if (t.managed) return false;
  if (t.kind == TTypeKind::tkRecord) {
    for (const TFieldInfo& f : t.fields)
      if (needs_normalising(f.type())) return true;
    return false;
  }
  if (t.kind == TTypeKind::tkArray && t.ElementType()) return needs_normalising(*t.ElementType());
  return false;
}

// ---------------------------------------------------------------------------
// Signature

struct TSignatureBlock {
  uint8_t kind = 0;
  uint8_t element_kind = 0;
  int32_t size = 0;
  uint32_t count = 0;

  // Hashes the block with the previous hash as the start value, so the order of the fields counts.
  // The numbers are laid out low byte first by hand, which keeps struct padding and the host's
  // byte order out of the signature.
  uint32_t chain(uint32_t previous) const {
    uint8_t b[10];
    b[0] = kind;
    b[1] = element_kind;
    // A negative size takes its two's complement form: -16 becomes 0xFFFFFFF0 and is hashed as the
    // bytes F0 FF FF FF.
    const auto s = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<uint8_t>(s >> (8 * i));
    for (int i = 0; i < 4; ++i) b[6 + i] = static_cast<uint8_t>(count >> (8 * i));
    return hashlittle(b, sizeof b, previous);
  }
};

// ---------------------------------------------------------------------------
// Writing

class TRecordWriter {
public:
  TRecordWriter(TStream& stream, TRTTISaveOptions options, TCustomTypeStorages storages)
      : s_(stream),
        utf8_(options.contains(ERTTISaveOption::rso_utf8_strings)),
        by_name_(options.contains(ERTTISaveOption::rso_use_field_names)),
        storages_(storages) {}

  // Writes the head, the type's name or signature, room for the digest if wanted, then the marked
  // body. `data` points to the record, or to the array variable when `type` is a dynamic array. A
  // digest needs a stream that can seek and be read back.
  void save(const void* data, const TTypeInfo& type, const TTypeInfo& record, bool add_hash) {
    // The field count takes 16 bits, low byte first: 300 fields give 2C 01. The loader uses this
    // count for the entries of a managed top-level record, as the body itself does not repeat it.
    const uint8_t head[8] = {'R',
                             'E',
                             'C',
                             'H',
                             static_cast<uint8_t>(record.fields.size()),
                             static_cast<uint8_t>(record.fields.size() >> 8),
                             by_name_ ? kStorageByName : kStorageBySignature,
                             add_hash ? kDigestMD5 : kDigestNone};
    s_.checked_write(head, sizeof head);
    if (by_name_) {
      write_text(record.name);
    } else {
      // Unlike the field count, the signature is written high byte first: 0x11223344 gives 11 22
      // 33 44.
      const uint32_t sig = rtti_record_signature(record);
      const uint8_t b[4] = {static_cast<uint8_t>(sig >> 24), static_cast<uint8_t>(sig >> 16),
                            static_cast<uint8_t>(sig >> 8), static_cast<uint8_t>(sig)};
      s_.checked_write(b, 4);
    }
    int64_t digest_pos = -1;
    // The digest stands before the body but is known only after it, so its 16 bytes are reserved
    // here and filled in by write_digest.
    if (add_hash) {
      digest_pos = s_.Position();
      s_.check_write_reserved(kDigestSize);
    }
    const int64_t body = s_.mark_start32();
    if (&type == &record) {
      write_record_body(data, record);
    } else {
      write_array(data, type, /*top=*/true);
    }
    // The mark is closed before the digest is made, because write_digest takes the current
    // position as the end of the body.
    s_.mark_end32(body);
    if (add_hash) write_digest(digest_pos, body);
  }

private:
  // The cast selects the signed form of write_ebml. The element count in write_array uses the
  // unsigned form instead, and the loader reads the two with read_u32 and read_u64, so they must
  // not be swapped.
  void write_size(uint64_t n) { s_.write_ebml(static_cast<int64_t>(n)); }

  // The tagged string of this format: its counts take the signed varint.
  void write_text(std::string_view text) {
    // The tag records the form of the text, 1 for UTF-8 and 2 for UTF-16, so the loader can read
    // it whatever its own options say.
    s_.check_write8(utf8_ ? 1 : 2);
    write_text_data(text);
  }
  void write_text_data(std::string_view text) {
    if (utf8_) {
      write_size(text.size());
      if (!text.empty()) s_.checked_write(text.data(), static_cast<int64_t>(text.size()));
      return;
    }
    // The count is in 16-bit units, not bytes: a character outside the basic plane counts as 2 and
    // takes 4 bytes. Units go out low byte first on any host, and empty text is just the count 0.
    const std::u16string units = utf8_to_utf16(text);
    write_size(units.size());
    std::string bytes(units.size() * 2, '\0');
    for (size_t i = 0; i < units.size(); ++i) {
      bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    if (!bytes.empty()) s_.checked_write(bytes.data(), static_cast<int64_t>(bytes.size()));
  }

  void write_image(const void* data, const TTypeInfo& t) {
    write_size(t.size);
    const size_t meaningful = meaningful_size(t);
    if (meaningful == t.size) {
      s_.checked_write(data, static_cast<int64_t>(t.size));
    } else {
      // The tail is filled with zeros because padding bytes are unspecified. Otherwise equal
      // values could give different output and different digests.
      std::vector<uint8_t> bytes(t.size, 0);
      std::memcpy(bytes.data(), data, meaningful);
      s_.checked_write(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
  }

  void write_record_body(const void* data, const TTypeInfo& record) {
    // An unmanaged record is one image with its padding, without tags or names for its fields, so
    // they cannot be matched by name on loading. A managed one gets no count here; the caller has
    // stored it already.
    if (!record.managed) {
      write_image(data, record);
      return;
    }
    for (size_t i = 0; i < record.fields.size(); ++i) write_entry(data, record, i);
  }

  void write_entry(const void* data, const TTypeInfo& record, size_t index) {
    const TFieldInfo& field = record.fields[index];
    const TTypeInfo& ft = field.type();
    if (ft.kind == TTypeKind::tkUnknown) {
      // The literal 0 must equal the code of tkUnknown, since read_entry compares the tag with
      // that code. These fields are written before the custom storages are asked, so no storage
      // gets to see them.
      s_.check_write8(0);
      if (by_name_) write_text(field.name);
      const size_t span = field_span(record, index);
      write_size(span);
      if (span > 0) s_.checked_write(field.Address(data), static_cast<int64_t>(span));
      return;
    }
    // The first storage that takes the field wins, so their order matters. What it writes has no
    // length around it in this format, which is why a loader without a suitable storage cannot
    // step over it.
    for (const auto& storage : storages_) {
      if (!storage || !storage->TakesField(field)) continue;
      const TValue value = field.GetValue(data);
      s_.check_write8(static_cast<uint8_t>(kind_code(ft) | kCustomBit));
      if (by_name_) write_text(field.name);
      storage->SaveField(s_, value, data, record, field, utf8_);
      return;
    }
    // The tag is written even for a kind without a stored value. That keeps the entries in step
    // with the fields when they are assigned by position.
    s_.check_write8(kind_code(ft));
    if (by_name_) write_text(field.name);
    write_value(field.Address(data), ft);
  }

  void write_value(const void* data, const TTypeInfo& t) {
    if (is_plain_value_kind(t.kind)) {
      write_image(data, t);
      return;
    }
    switch (t.kind) {
      case TTypeKind::tkUString:
        write_text(*static_cast<const std::string*>(data));
        break;
      case TTypeKind::tkRecord:
        // This byte tells the loader which of two layouts follows: a mark, the optional name, a
        // field count and the entries, or a plain sized image.
        s_.check_write8(t.managed ? 1 : 0);
        if (t.managed) {
          const int64_t mark = s_.mark_start32();
          if (by_name_) write_text(t.name);
          write_size(t.fields.size());
          for (size_t i = 0; i < t.fields.size(); ++i) write_entry(data, t, i);
          s_.mark_end32(mark);
        } else {
          write_image(data, t);
        }
        break;
      case TTypeKind::tkArray:
      case TTypeKind::tkDynArray:
        write_array(data, t, /*top=*/false);
        break;
      default:
        break;  // kinds without a stored value
    }
  }

  void write_array(const void* data, const TTypeInfo& t, bool top) {
    const bool is_static = t.kind == TTypeKind::tkArray;
    const TTypeInfo& et = *t.ElementType();
    // This can be thrown in the middle of a save; what was written before it stays in the stream.
    if (et.managed && !storable_managed_element(et)) throw ERecordSaverError(managed_array_message(et, is_static));
    auto* array = const_cast<void*>(data);
    const size_t count = t.array.length(data);
    // At the top level save has already put a mark around the whole body, so the array does not
    // get a second one.
    const int64_t mark = top ? 0 : s_.mark_start32();
    s_.check_write8(static_cast<uint8_t>(kind_code(et) | (et.managed ? kManagedElementBit : 0)));
    s_.check_write8(1);
    write_size(et.size);
    s_.write_ebml(static_cast<uint64_t>(count));
    if (top) {
      // Elements of a top-level array follow each other without a count or name of their own.
      // Unmanaged ones each carry a size, unlike the single block written for a nested array.
      for (size_t i = 0; i < count; ++i) write_record_body(t.array.element(array, i), et);
    } else if (!et.managed) {
      // Writes the elements as one block from the address of the first, so they must be
      // contiguous: 5 elements of 4 bytes give 20 bytes.
      if (count > 0) s_.checked_write(t.array.element(array, 0), static_cast<int64_t>(count * et.size));
    } else if (et.kind == TTypeKind::tkRecord) {
      // Name and field count are stored once for the whole array, and the loader applies that
      // count to each element.
      if (by_name_) write_text(et.name);
      write_size(et.fields.size());
      for (size_t i = 0; i < count; ++i) {
        const void* element = t.array.element(array, i);
        for (size_t f = 0; f < et.fields.size(); ++f) write_entry(element, et, f);
      }
    } else if (count > 0) {  // strings
      // One character tag serves all strings, so each is written without its own. An empty array
      // has no tag, and read_array makes the same test before it expects one.
      s_.check_write8(utf8_ ? 1 : 2);
      for (size_t i = 0; i < count; ++i) write_text_data(*static_cast<const std::string*>(t.array.element(array, i)));
    }
    if (!top) s_.mark_end32(mark);
  }

  // Hashes the finished body by reading it back, fills the reserved bytes and returns to the end,
  // so that later writes follow the record. The loader hashes from just behind the mark, so `body`
  // has to be that position.
  void write_digest(int64_t digest_pos, int64_t body) {
    const int64_t end = s_.Position();
    uint8_t digest[kDigestSize];
    md5_of_range(s_, body, end, digest);
    s_.Seek(digest_pos, TSeekOrigin::soBeginning);
    s_.checked_write(digest, kDigestSize);
    s_.Seek(end, TSeekOrigin::soBeginning);
  }

  TStream& s_;
  bool utf8_;
  bool by_name_;
  TCustomTypeStorages storages_;
};

// ---------------------------------------------------------------------------
// Reading

class TRecordLoader {
public:
  // The stream's size is taken once, here, and limits all later length checks. Whether names are
  // stored is not an option of the loader; load takes it from the head.
  TRecordLoader(TStream& stream, TRTTISaveOptions options, TCustomTypeStorages storages)
      : s_(stream),
        strict_(options.contains(ERTTISaveOption::rso_strict_mode)),
        utf8_(options.contains(ERTTISaveOption::rso_utf8_strings)),
        storages_(storages),
        size_(stream.GetSize()) {}

  void load(void* data, const TTypeInfo& type, const TTypeInfo& record) {
    uint8_t head[8];
    s_.checked_read(head, sizeof head);
    if (std::memcmp(head, "RECH", 4) != 0) throw ERecordLoaderError("signature doesn't match");
    const uint32_t field_count = head[4] | (static_cast<uint32_t>(head[5]) << 8);
    const uint8_t storage = head[6];
    const uint8_t digest = head[7];
    if (storage != kStorageBySignature && storage != kStorageByName)
      throw ERecordLoaderError("Unhandled storage type");
    // Must be set before the body is read, since it decides whether each entry, nested record and
    // record array carries a name.
    by_name_ = storage == kStorageByName;
    if (by_name_) {
      if (!same_text_ascii_case(read_text(), record.name)) throw ERecordLoaderError("record type name doesn't match");
    } else {
      uint8_t b[4];
      s_.checked_read(b, 4);
      const uint32_t sig = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                           (static_cast<uint32_t>(b[2]) << 8) | b[3];
      // Applies in non-strict mode too, so data stored by signature loads only into a record with
      // the same signature. Tolerance for added or missing fields exists only for data stored by
      // name.
      if (sig != rtti_record_signature(record)) throw ERecordLoaderError("record signature doesn't match");
    }
    if (strict_ && field_count != record.fields.size()) throw ERecordLoaderError("Number of fields doesnn't match");
    if (digest != kDigestNone && digest != kDigestMD5) throw ERecordLoaderError("Unknown has type");

    int64_t end = 0;
    if (digest == kDigestMD5) {
      uint8_t stored[kDigestSize];
      s_.checked_read(stored, kDigestSize);
      end = read_mark();
      // The digest is checked before anything is stored through `data`, so a mismatch leaves the
      // caller's record as it was.
      check_body_hash(stored, end);
    } else {
      end = read_mark();
    }

    if (&type == &record) {
      read_record_body(data, record, field_count);
    } else {
      read_top_array(data, type, record, field_count);
    }
    // Continues behind the body even if part of it was not read, so data that follows the record
    // is found at the right place.
    s_.Seek(end, TSeekOrigin::soBeginning);
  }

private:
  int64_t position() { return s_.Position(); }

  // Bytes left in the stream.
  uint64_t left() {
    const int64_t p = position();
    return p >= 0 && p <= size_ ? static_cast<uint64_t>(size_ - p) : 0;
  }

  // Refuses an announced length that goes past the end of the data.
  void need(uint64_t bytes) {
    if (bytes > left()) throw ERecordLoaderError("Incomplete save data");
  }

  // A length mark whose end lies inside the stream.
  int64_t read_mark() {
    // The mark yields an absolute end position, which is compared with the stream's size before
    // anyone seeks to it or reads up to it.
    const int64_t end = s_.mark_read32();
    if (end > size_) throw ERecordLoaderError("Incomplete save data");
    return end;
  }

  uint32_t read_u32() {
    uint32_t v = 0;
    s_.read_ebml(v);
    return v;
  }
  uint64_t read_u64() {
    uint64_t v = 0;
    s_.read_ebml(v);
    return v;
  }

  std::string read_bytes(uint64_t n) {
    // Checked before the string is allocated, so a damaged length cannot ask for more memory than
    // the stream has bytes left.
    need(n);
    std::string bytes(static_cast<size_t>(n), '\0');
    if (n > 0) s_.checked_read(bytes.data(), static_cast<int64_t>(n));
    return bytes;
  }

  void skip(uint64_t n) {
    // A seek may go past the end without failing, so the length is checked first.
    need(n);
    if (n > 0) s_.Seek(static_cast<int64_t>(n), TSeekOrigin::soCurrent);
  }

  std::string read_text_data(uint8_t tag) {
    const uint32_t count = read_u32();
    if (tag == 1) {
      std::string bytes = read_bytes(count);
      // Plain ASCII is returned as read. Text with any byte from 0x80 up goes through UTF-16 and
      // back, so it comes out in the form the two converters produce.
      const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      return ascii ? bytes : utf16_to_utf8(utf8_to_utf16(bytes));
    }
    // The count is widened before it is doubled; 0x80000000 units would wrap to 0 bytes in 32
    // bits. The unit buffer is allocated only after that many bytes were really read.
    const std::string bytes = read_bytes(static_cast<uint64_t>(count) * 2);
    std::u16string units(count, u'\0');
    for (size_t i = 0; i < count; ++i)
      units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return utf16_to_utf8(units);
  }

  std::string read_text() {
    const uint8_t tag = s_.read8();
    if (tag != 1 && tag != 2) throw ERecordLoaderError("Unknown string character format");
    return read_text_data(tag);
  }

  void check_body_hash(const uint8_t (&stored)[kDigestSize], int64_t end) {
    const int64_t body = position();
    uint8_t digest[kDigestSize];
    md5_of_range(s_, body, end, digest);
    if (std::memcmp(digest, stored, kDigestSize) != 0) throw ERecordLoaderError("Hash of data doesn't match");
    // Hashing leaves the stream at the end of the body, so it goes back to the start for the
    // actual load.
    s_.Seek(body, TSeekOrigin::soBeginning);
  }

  // A stored size and that many bytes into `declared` bytes at `data`.
  void read_sized(void* data, size_t declared) {
    const uint32_t stored = read_u32();
    if (strict_ && stored != declared) throw ERecordLoaderError("Record size doesn't match");
    need(stored);
    // With 8 bytes stored for a 4-byte value, 4 are read and 4 skipped; with 2 stored, 2 are read
    // and the other 2 set to zero. Strict mode has refused both by now.
    const size_t copied = std::min<size_t>(stored, declared);
    if (copied > 0) s_.checked_read(data, static_cast<int64_t>(copied));
    if (stored > declared) skip(stored - declared);
    if (declared > copied) std::memset(static_cast<char*>(data) + copied, 0, declared - copied);
  }

  void read_image(void* data, const TTypeInfo& t) {
    read_sized(data, t.size);
    if (needs_normalising(t)) normalise_image(data, t);
  }

  void enter() {
    // Counts levels, not records: an array of records adds one level however many elements it has.
    // With the limit of 200, the 201st level throws. An exception leaves the count raised, which
    // does no harm because the loader is dropped with it.
    if (++depth_ > kMaxNesting) throw ERecordLoaderError("Records are nested too deeply");
  }
  void leave() { --depth_; }

  void read_record_body(void* data, const TTypeInfo& record, uint32_t entries) {
    if (!record.managed) {
      read_image(data, record);
      return;
    }
    // `entries` is the stored count and may differ from the record's own. `matched` and `next`
    // carry the state of find_field from one entry to the next; fields that no entry reaches keep
    // their value.
    std::vector<bool> matched(record.fields.size(), false);
    size_t next = 0;
    for (uint32_t i = 0; i < entries; ++i) read_entry(data, record, matched, next);
  }

  // The field that a stored entry goes to, or SIZE_MAX.
  size_t find_field(const TTypeInfo& record, std::vector<bool>& matched, size_t& next, const std::string& name) {
    const size_t n = record.fields.size();
    // By position, entries take the fields in order, and surplus entries get SIZE_MAX.
    if (!by_name_) return next < n ? next++ : SIZE_MAX;
    for (size_t k = 0; k < n; ++k) {
      // The search starts behind the last match and wraps around, so data in field order is found
      // at the first try. For fields A, B, C stored as A, C, B, the last search starts at 3, wraps
      // to A, which is taken, and finds B. Taken fields are passed over, so a repeated name does
      // not overwrite one. A record without fields never reaches the modulo.
      const size_t i = (next + k) % n;
      if (!matched[i] && same_text_ascii_case(record.fields[i].name, name)) {
        matched[i] = true;
        next = i + 1;
        return i;
      }
    }
    return SIZE_MAX;
  }

  void read_entry(void* data, const TTypeInfo& record, std::vector<bool>& matched, size_t& next) {
    const uint8_t tag = s_.read8();
    const auto kind = static_cast<uint8_t>(tag & ~kCustomBit);
    const bool custom = (tag & kCustomBit) != 0;
    std::string name;
    if (by_name_) name = read_text();
    const size_t index = find_field(record, matched, next, name);
    if (index == SIZE_MAX) {
      if (strict_) throw ERecordLoaderError("A Field is missing");
      skip_value(kind, custom);
      return;
    }
    const TFieldInfo& field = record.fields[index];
    const TTypeInfo& ft = field.type();
    // A field that was found must have the same kind even in non-strict mode; there is no
    // conversion between kinds.
    if (kind != kind_code(ft)) throw ERecordLoaderError("field type kind doesn't match");
    if (custom) {
      for (const auto& storage : storages_) {
        if (!storage || !storage->TakesField(field)) continue;
        // The storage starts from the field's present value, and the result is put back with
        // SetValue once it has loaded. Only the stored flag leads here: an entry written without
        // it is read the normal way even if a storage would take the field.
        TValue value = field.GetValue(data);
        storage->LoadField(s_, value, data, record, field, utf8_);
        field.SetValue(data, value);
        return;
      }
      throw ERecordLoaderError(zuv::format("No custom storage reads the field \"%s\"", field.name));
    }
    if (ft.kind == TTypeKind::tkUnknown) {
      read_sized(field.Address(data), field_span(record, index));
      return;
    }
    read_value(field.Address(data), ft);
  }

  void read_value(void* data, const TTypeInfo& t) {
    if (is_plain_value_kind(t.kind)) {
      read_image(data, t);
      return;
    }
    switch (t.kind) {
      case TTypeKind::tkUString:
        *static_cast<std::string*>(data) = read_text();
        break;
      case TTypeKind::tkRecord:
        read_nested_record(data, t);
        break;
      case TTypeKind::tkArray:
      case TTypeKind::tkDynArray:
        read_array(data, t);
        break;
      default:
        break;  // kinds without a stored value
    }
  }

  void read_nested_record(void* data, const TTypeInfo& t) {
    const bool managed = s_.read8() != 0;
    // Refused in either mode, because the two layouts cannot be read as one another.
    if (managed != t.managed) throw ERecordLoaderError("Record management mismatch");
    if (!managed) {
      read_image(data, t);
      return;
    }
    enter();
    const int64_t end = read_mark();
    if (by_name_) {
      const std::string name = read_text();
      if (strict_ && !same_text_ascii_case(name, t.name)) throw ERecordLoaderError("Record name mismatch");
    }
    const uint32_t count = read_u32();
    if (strict_ && count != t.fields.size()) throw ERecordLoaderError("Number of subfields mismatch");
    read_record_body(data, t, count);
    // Moves to the marked end, so bytes left unread do not disturb the next entry. Strict mode
    // turns a mismatch into an error.
    if (s_.mark_goto(end) && strict_) throw ERecordLoaderError("Record data size mismatch");
    leave();
  }

  // Refuses an element count that the bytes up to `end` cannot hold, at
  // `min_bytes` (at least 1) per element.
  void check_count(uint64_t count, uint64_t min_bytes, int64_t end) {
    const int64_t p = position();
    const uint64_t room = end > p ? static_cast<uint64_t>(end - p) : 0;
    // Dividing the room avoids an overflow of count times size: with 100 bytes left and 4 per
    // element, 25 pass and 26 are refused. The minimum of 1 also prevents a division by zero for
    // empty elements.
    if (count > room / std::max<uint64_t>(min_bytes, 1)) throw ERecordLoaderError("Incomplete save data");
  }

  void read_array(void* data, const TTypeInfo& t) {
    const bool is_static = t.kind == TTypeKind::tkArray;
    const char* prefix = is_static ? "Static" : "Dynamic";
    const TTypeInfo& et = *t.ElementType();
    const int64_t end = read_mark();
    const uint8_t element_kind = s_.read8();
    const uint8_t dimensions = s_.read8();
    const uint32_t element_size = read_u32();
    const uint64_t count = read_u64();
    if ((element_kind & ~kManagedElementBit) != kind_code(et))
      throw ERecordSaverError(std::string(prefix) + " array item type mismatch");
    if (((element_kind & kManagedElementBit) != 0) != et.managed)
      throw ERecordSaverError(std::string(prefix) + " array item management mismatch");
    if (dimensions != 1) throw ERecordSaverError(std::string(prefix) + " array number of dimensions mismatch");
    if (strict_ && (element_size != et.size || (is_static && count != t.element_count)))
      throw ERecordSaverError(std::string(prefix) + " array item size mismatch");
    if (et.managed && !storable_managed_element(et)) throw ERecordLoaderError(managed_array_message(et, is_static));

    uint32_t record_fields = 0;
    if (et.managed && et.kind == TTypeKind::tkRecord) {
      if (by_name_) {
        const std::string name = read_text();
        if (strict_ && !same_text_ascii_case(name, et.name)) throw ERecordSaverError("Name of record item mismatch");
      }
      record_fields = read_u32();
      // Each entry takes at least its tag byte, so an element needs no fewer bytes than it has
      // stored fields.
      check_count(count, record_fields, end);
    } else {
      // A string takes at least one byte for its count. For unmanaged elements this test also
      // ensures that count * element_size below cannot overflow.
      check_count(count, et.managed ? 1 : element_size, end);
    }

    size_t taken = static_cast<size_t>(count);
    if (is_static) {
      // A fixed array takes no more elements than it has; surplus ones are passed over at the end,
      // and elements without stored data keep their value. A dynamic array is resized to the
      // stored count, after that count was checked.
      taken = static_cast<size_t>(std::min<uint64_t>(count, t.element_count));
    } else {
      t.array.resize(data, taken);
    }

    if (!et.managed) {
      const uint64_t stored_bytes = count * element_size;
      const uint64_t own_bytes = static_cast<uint64_t>(t.array.length(data)) * et.size;
      // For a fixed array of 4 elements of 4 bytes with 6 stored, min(24, 16) reads 16 bytes, and
      // mark_goto passes the other 8.
      const uint64_t copied = std::min(stored_bytes, own_bytes);
      if (copied > 0) {
        void* first = t.array.element(data, 0);
        s_.checked_read(first, static_cast<int64_t>(copied));
        if (needs_normalising(et))
          for (size_t i = 0; i < t.array.length(data); ++i) normalise_image(t.array.element(data, i), et);
      }
    } else if (et.kind == TTypeKind::tkRecord) {
      // The level is entered once for the array; records inside its elements add their own.
      enter();
      for (size_t i = 0; i < taken; ++i) read_record_body(t.array.element(data, i), et, record_fields);
      leave();
    } else if (count > 0) {  // strings
      const uint8_t tag = s_.read8();
      if (tag != 1 && tag != 2) throw ERecordLoaderError("Invalid character type in stored string");
      for (size_t i = 0; i < taken; ++i) *static_cast<std::string*>(t.array.element(data, i)) = read_text_data(tag);
    }
    if (s_.mark_goto(end) && strict_) throw ERecordSaverError("data read size mismatch");
  }

  // Reads what write_array wrote for the top level: no mark, since load already holds the end, and
  // no name or field count, since the head gave them.
  void read_top_array(void* data, const TTypeInfo& t, const TTypeInfo& record, uint32_t field_count) {
    const uint8_t element_kind = s_.read8();
    const uint8_t dimensions = s_.read8();
    const uint32_t element_size = read_u32();
    const uint64_t count = read_u64();
    if ((element_kind & ~kManagedElementBit) != kind_code(TTypeKind::tkRecord))
      throw ERecordSaverError("Dynamic array item type mismatch");
    if (((element_kind & kManagedElementBit) != 0) != record.managed)
      throw ERecordSaverError("Dynamic array item management mismatch");
    if (dimensions != 1) throw ERecordSaverError("Dynamic array number of dimensions mismatch");
    if (strict_ && element_size != record.size) throw ERecordSaverError("Dynamic array item size mismatch");
    // An unmanaged element takes at least one byte for its size and a managed one a tag per field.
    // The check comes before the resize, so a damaged count cannot cause a huge allocation.
    check_count(count, record.managed ? field_count : 1, size_);
    t.array.resize(data, static_cast<size_t>(count));
    for (size_t i = 0; i < count; ++i) read_record_body(t.array.element(data, i), record, field_count);
  }

  // Moves over the value of an entry that no field takes.
  void skip_value(uint8_t kind, bool custom) {
    // Entries of custom storages carry no length, so the start of the next entry could not be
    // found.
    if (custom) throw ERecordLoaderError("A stored field of a custom storage cannot be skipped");
    if (is_plain_value_kind(static_cast<TTypeKind>(kind))) {
      skip(read_u32());  // the value's image behind its size
      return;
    }
    switch (static_cast<TTypeKind>(kind)) {
      case TTypeKind::tkUnknown:
      // Stored as a byte count followed by that many bytes.
      case TTypeKind::tkLString:
        skip(read_u32());
        break;
      case TTypeKind::tkString:
        // Here the length is a single byte, not a varint.
        skip(s_.read8());
        break;
      case TTypeKind::tkWString:
      case TTypeKind::tkUString:
      case TTypeKind::tkVariant: {
        const uint8_t tag = s_.read8();
        if (tag != 1 && tag != 2) throw ERecordLoaderError("Unknown string character format");
        const uint32_t count = read_u32();
        skip(tag == 1 ? count : static_cast<uint64_t>(count) * 2);
        break;
      }
      case TTypeKind::tkRecord:
        // A managed record is left through its mark without looking inside; an unmanaged one is a
        // size and an image.
        if (s_.read8() != 0) {
          s_.Seek(read_mark(), TSeekOrigin::soBeginning);
        } else {
          skip(read_u32());
        }
        break;
      case TTypeKind::tkArray:
      case TTypeKind::tkDynArray:
        s_.Seek(read_mark(), TSeekOrigin::soBeginning);
        break;
      case TTypeKind::tkClass:
      case TTypeKind::tkMethod:
      case TTypeKind::tkInterface:
      case TTypeKind::tkClassRef:
      case TTypeKind::tkPointer:
      case TTypeKind::tkProcedure:
      case TTypeKind::tkMRecord:
        break;  // stored without a value
      default:
        // The length of an unknown kind cannot be told, so everything behind it would be misread;
        // loading stops even in non-strict mode.
        throw ERecordLoaderError(zuv::format("Unknown stored field kind %d", static_cast<int>(kind)));
    }
  }

  TStream& s_;
  bool strict_;
  bool utf8_;
  // Set by load from the head of the data.
  bool by_name_ = false;
  // Asked in order, as in the writer; only the first one that takes a field is used.
  TCustomTypeStorages storages_;
  int64_t size_;
  int depth_ = 0;
};

}  // namespace

// Chains one block for the record and one per field. Names are not part of it, so renaming a field
// keeps the signature, while adding, removing or reordering fields of different kinds changes it.
uint32_t rtti_record_signature(const TTypeInfo& record_type) {
  TSignatureBlock block;
  block.kind = kind_code(TTypeKind::tkRecord);
  block.count = static_cast<uint32_t>(record_type.fields.size());
  uint32_t hash = block.chain(0);
  for (const TFieldInfo& field : record_type.fields) {
    const TTypeInfo& ft = field.type();
    if (ft.kind == TTypeKind::tkUnknown) {
      // Only the size changes here; kind, element kind and count keep what the previous block
      // held. Resetting them would give other signatures and make stored data fail to load. The
      // negated offset stands in for the missing type: offset 16 gives -16.
      block.size = -static_cast<int32_t>(field.offset);
    } else {
      block.kind = kind_code(ft);
      // The size of a managed type is left out, so the signature does not depend on how large such
      // objects are in memory.
      block.size = ft.managed ? 0 : static_cast<int32_t>(ft.size);
      const bool is_array = ft.kind == TTypeKind::tkArray || ft.kind == TTypeKind::tkDynArray;
      block.element_kind = is_array && ft.ElementType() ? kind_code(*ft.ElementType()) : 0;
      // An unmanaged fixed array of four 4-byte integers gives size 16 and count 4. The length of
      // a dynamic array belongs to the value, not the type, so it counts as 0.
      block.count = ft.kind == TTypeKind::tkArray ? static_cast<uint32_t>(ft.element_count) : 0;
    }
    hash = block.chain(hash);
  }
  return hash;
}

void rtti_save_record(const void* data, const TTypeInfo* type, TStream& stream, TRTTISaveOptions options,
                      TCustomTypeStorages storages) {
  if (type == nullptr) throw ERecordSaverError("No RTTI type");
  const TTypeInfo* record = stored_record_type(*type);
  if (record == nullptr) {
    // A dynamic array of anything but records is passed over and writes nothing; rtti_load_record
    // likewise reads nothing for it, so the two stay in step.
    if (type->kind == TTypeKind::tkDynArray) return;
    throw ERecordSaverError("Unsupported type");
  }
  TRecordWriter(stream, options, storages)
      .save(data, *type, *record, options.contains(ERTTISaveOption::rso_add_hash));
}

void rtti_load_record(void* data, const TTypeInfo* type, TStream& stream, TRTTISaveOptions options,
                      TCustomTypeStorages storages) {
  // Without a type, loading returns and leaves data and stream alone, whereas saving throws.
  if (type == nullptr) return;
  const TTypeInfo* record = stored_record_type(*type);
  if (record == nullptr) {
    if (type->kind == TTypeKind::tkDynArray) return;
    throw ERecordLoaderError("Unsupported type");
  }
  // Fields are stored as they are read, so an exception in the body can leave the record partly
  // loaded and the stream somewhere inside the data.
  TRecordLoader(stream, options, storages).load(data, *type, *record);
}

}  // namespace zuv
