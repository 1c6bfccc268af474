/*
 * Holds the logic of the records that describe a source, its probe result and a conversion: their
 * JSON form, and the bitrates, qualities and file sizes worked out from them. A walker driven by
 * type information converts most records, some write their members by hand, and a registered codec
 * takes precedence for its type. Members that are absent or do not fit are left at their defaults.
 * After TFFconv_settings is loaded, apply_limits() has to run, because the trackbar, estimate and
 * apply methods work with limits that the rate control does not save.
 */
#include "tessaro_app/v1/tessaro_interfaces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/files/atomic_file.h"
#include "core/files/file_set_aside.h"
#include "core/crypto/hash_algorithms.h"
#include "core/text/encodings.h"
#include "core/text/enum_texts.h"
#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/files/path_utils_directory.h"
#include "core/platform/owned_fd.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_text_numbers.h"

namespace pellora {

using json = nlohmann::ordered_json;
using zuv::TTypeInfo;
using zuv::TTypeKind;

// ---------------------------------------------------------------------------
// The plain JSON walker

EFieldClass field_class(const TTypeInfo& type) {
  // Tested before the kind, so a bool is written as true or false whatever kind its type
  // information carries.
  if (&type == &zuv::type_info_of<bool>()) return EFieldClass::fc_boolean;
  switch (type.kind) {
    case TTypeKind::tkInteger: return EFieldClass::fc_integer;
    case TTypeKind::tkInt64: return EFieldClass::fc_int64;
    case TTypeKind::tkFloat: return EFieldClass::fc_float;
    case TTypeKind::tkEnumeration: return EFieldClass::fc_enum;
    case TTypeKind::tkSet: return EFieldClass::fc_set;
    case TTypeKind::tkUString: return EFieldClass::fc_text;
    case TTypeKind::tkChar:
    case TTypeKind::tkWChar: return EFieldClass::fc_char;
    case TTypeKind::tkRecord: return EFieldClass::fc_record;
    case TTypeKind::tkDynArray:
      // A list of bytes becomes one Base64 text, a list of another element type a JSON array.
      // Types are compared by the address of their type information.
      return type.ElementType() == &zuv::type_info_of<uint8_t>() ? EFieldClass::fc_bytes : EFieldClass::fc_list;
    case TTypeKind::tkArray: return EFieldClass::fc_array;
    default: return EFieldClass::fc_other;
  }
}

int64_t get_integer_field(const void* value, const TTypeInfo& type) {
  uint64_t bits = 0;
  const size_t size = std::min<size_t>(type.size, 8);
  std::memcpy(&bits, value, size);  // little-endian host
  // Copies the sign bit into the unused upper bytes. A signed one-byte field holding 0xFF has bit
  // 7 set and becomes -1; an unsigned one stays 255. Eight-byte fields are left out, since they
  // are complete and a shift by 64 is undefined.
  if (type.is_signed && size < 8 && (bits >> (8 * size - 1)) & 1) bits |= ~uint64_t(0) << (8 * size);
  return static_cast<int64_t>(bits);
}

// Stores the low bytes of v without a range check: 300 in a one-byte field would become 44.
// value_from_json() therefore asks integer_fits() before it calls this with a number from a
// document.
void set_integer_field(void* value, const TTypeInfo& type, int64_t v) {
  const uint64_t bits = static_cast<uint64_t>(v);
  std::memcpy(value, &bits, std::min<size_t>(type.size, 8));
}

namespace {

struct TJsonCodec {
  TJsonSave save = nullptr;
  TJsonLoad load = nullptr;
};

// The key is the address of the type information, so a type has to be registered and looked up
// through the same TTypeInfo object. Lookups share the lock; a registration takes it alone.
struct TCodecTable {
  std::shared_mutex lock;
  std::map<const TTypeInfo*, TJsonCodec> codecs;
};

TCodecTable& codec_table() {
  // Made on the first call, so a codec can be registered while static objects are still being
  // initialised, in whatever order that happens.
  static TCodecTable table;
  return table;
}

bool find_codec(const TTypeInfo& type, TJsonCodec& codec) {
  TCodecTable& t = codec_table();
  std::shared_lock l(t.lock);
  const auto it = t.codecs.find(&type);
  if (it == t.codecs.end()) return false;
  // Copied out so that the lock is released before the codec runs. A codec may then convert nested
  // values, which look up codecs themselves.
  codec = it->second;
  return true;
}

// Whether an integer JSON value fits a field of that type.
bool integer_fits(const json& j, const TTypeInfo& type, int64_t& v) {
  const size_t bits = 8 * std::min<size_t>(type.size, 8);
  // Asked first because is_number_integer() is true for unsigned numbers as well. For a one-byte
  // field the limit is 127 when signed and 255 when unsigned; for eight unsigned bytes it is
  // written out, as a shift by 64 is undefined.
  if (j.is_number_unsigned()) {
    const uint64_t u = j.get<uint64_t>();
    const uint64_t max = type.is_signed ? (uint64_t(1) << (bits - 1)) - 1
                                        : (bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1);
    if (u > max) return false;
    // An unsigned value above the signed 64-bit range passes through v as a negative number with
    // the same bits, and set_integer_field() writes those bits back unchanged.
    v = static_cast<int64_t>(u);
    return true;
  }
  if (!j.is_number_integer()) return false;
  const int64_t s = j.get<int64_t>();
  if (!type.is_signed) {
    if (s < 0) return false;
    if (bits < 64 && static_cast<uint64_t>(s) > (uint64_t(1) << bits) - 1) return false;
  } else if (bits < 64) {
    // For a signed one-byte field max is 127 and the lower bound -128.
    const int64_t max = (int64_t(1) << (bits - 1)) - 1;
    if (s > max || s < -max - 1) return false;
  }
  v = s;
  return true;
}

void set_float_field(void* value, const TTypeInfo& type, double d) {
  switch (type.float_type) {
    case zuv::TFloatType::ftSingle: *static_cast<float*>(value) = static_cast<float>(d); break;
    case zuv::TFloatType::ftDouble: *static_cast<double*>(value) = d; break;
    default: *static_cast<long double*>(value) = d; break;
  }
}

double get_float_field(const void* value, const TTypeInfo& type) {
  switch (type.float_type) {
    case zuv::TFloatType::ftSingle: return *static_cast<const float*>(value);
    case zuv::TFloatType::ftDouble: return *static_cast<const double*>(value);
    default: return static_cast<double>(*static_cast<const long double*>(value));
  }
}

// Digits of the standard alphabet and "=" padding at the end only: the
// decoder itself passes over some stray characters.
bool standard_base64(std::string_view text) {
  // For "QUI=" this gives 3 digits and 1 padding sign. Without a digit find_last_not_of() returns
  // npos, which wraps to 0 here, so an empty text passes and "====" fails for its four padding
  // signs.
  const size_t digits = text.find_last_not_of('=') + 1;
  if (text.size() - digits > 2) return false;
  for (size_t i = 0; i < digits; ++i)
    if (zuv::base64_alphabet.find(text[i]) == std::string_view::npos) return false;
  return true;
}

}  // namespace

void register_json_codec(const TTypeInfo& type, TJsonSave save, TJsonLoad load) {
  TCodecTable& t = codec_table();
  std::unique_lock l(t.lock);
  // A later registration for the same type replaces the earlier one.
  t.codecs[&type] = {save, load};
}

// A registered codec wins over the built-in form. A codec that wants the plain field walk for its
// own type has to call record_to_json(), which does not look up a codec for the record itself;
// calling this function again would lead back to the codec without end.
json value_to_json(const void* value, const TTypeInfo& type) {
  if (TJsonCodec codec; find_codec(type, codec)) {
    json j;
    codec.save(value, j);
    return j;
  }
  switch (field_class(type)) {
    case EFieldClass::fc_boolean: return *static_cast<const bool*>(value);
    case EFieldClass::fc_integer:
    case EFieldClass::fc_int64: {
      const int64_t v = get_integer_field(value, type);  // unsigned types are not sign-extended
      if (type.is_signed) return v;
      // A 64-bit unsigned value with its top bit set arrives here as a negative number; the cast
      // makes it positive again before it is written.
      return static_cast<uint64_t>(v);
    }
    case EFieldClass::fc_float: return get_float_field(value, type);
    case EFieldClass::fc_enum: return zuv::enum_to_string(value, &type);
    case EFieldClass::fc_set: return zuv::set_to_string(value, &type, true);
    case EFieldClass::fc_text: return *static_cast<const std::string*>(value);
    case EFieldClass::fc_char:
      // Characters are written as their code, so "A" becomes 65. They go through unsigned types so
      // that codes above 127 do not turn negative.
      return type.kind == TTypeKind::tkWChar ? uint64_t(*static_cast<const char16_t*>(value))
                                             : uint64_t(*static_cast<const unsigned char*>(value));
    case EFieldClass::fc_record: {
      json object = json::object();
      record_to_json(value, type, object);
      return object;
    }
    case EFieldClass::fc_bytes: {
      const auto& bytes = *static_cast<const std::vector<uint8_t>*>(value);
      return zuv::base64_encode(bytes);
    }
    case EFieldClass::fc_list:
    case EFieldClass::fc_array: {
      json array = json::array();
      void* mutable_value = const_cast<void*>(value);  // element access only reads here
      const TTypeInfo& element = *type.ElementType();
      for (size_t i = 0, n = type.array.length(value); i < n; ++i)
        array.push_back(value_to_json(type.array.element(mutable_value, i), element));
      return array;
    }
    case EFieldClass::fc_other: break;
  }
  // Null stands for a type with no JSON form. record_to_json() leaves such fields out before it
  // gets here, but elements of a list can still end up as null.
  return nullptr;
}

// Answers false when the JSON value has the wrong kind or does not fit, and a number, bool or text
// then keeps what it held. Nothing is converted between kinds: the text "12" does not load into an
// integer, nor 2.0, nor 1 into a bool.
bool value_from_json(void* value, const TTypeInfo& type, const json& j) {
  if (TJsonCodec codec; find_codec(type, codec)) return codec.load(value, j);
  switch (field_class(type)) {
    case EFieldClass::fc_boolean:
      if (!j.is_boolean()) return false;
      *static_cast<bool*>(value) = j.get<bool>();
      return true;
    case EFieldClass::fc_integer:
    case EFieldClass::fc_int64:
    case EFieldClass::fc_char: {
      int64_t v = 0;
      if (!integer_fits(j, type, v)) return false;
      set_integer_field(value, type, v);
      return true;
    }
    case EFieldClass::fc_float:
      if (!j.is_number()) return false;
      set_float_field(value, type, j.get<double>());
      return true;
    case EFieldClass::fc_enum:
      return j.is_string() && zuv::string_to_enum(value, &type, j.get_ref<const std::string&>());
    case EFieldClass::fc_set:
      if (!j.is_string()) return false;
      set_integer_field(value, type, 0);
      zuv::string_to_set(value, &type, j.get_ref<const std::string&>());  // unknown names are left out
      return true;
    case EFieldClass::fc_text:
      if (!j.is_string()) return false;
      *static_cast<std::string*>(value) = j.get<std::string>();
      return true;
    case EFieldClass::fc_record:
      if (!j.is_object()) return false;
      record_from_json(value, type, j);
      return true;
    case EFieldClass::fc_bytes: {
      if (!j.is_string()) return false;
      auto& bytes = *static_cast<std::vector<uint8_t>*>(value);
      // Emptied before decoding and again after a failure, so a bad text leaves an empty list and
      // not a half-decoded one.
      bytes.clear();
      if (!standard_base64(j.get_ref<const std::string&>()) ||
          !zuv::base64_decode_str(j.get_ref<const std::string&>(), bytes)) {
        bytes.clear();
        return false;
      }
      return true;
    }
    case EFieldClass::fc_list:
    case EFieldClass::fc_array: {
      if (!j.is_array()) return false;
      const TTypeInfo& element = *type.ElementType();
      size_t n = j.size();
      if (type.kind == TTypeKind::tkDynArray) {
        // Shrunk to nothing first so that the elements are made anew. Otherwise an element that
        // does not load would keep the value an earlier list had in its place.
        type.array.resize(value, 0);
        type.array.resize(value, n);
      } else {
        // A fixed array takes as many elements as it has room for. Surplus JSON elements are
        // dropped, and places without one keep their value.
        n = std::min(n, type.array.length(value));
      }
      // The answer is not used: an element that does not fit keeps its fresh value and its place,
      // so the later elements are not shifted.
      for (size_t i = 0; i < n; ++i) value_from_json(type.array.element(value, i), element, j[i]);
      return true;
    }
    case EFieldClass::fc_other: break;
  }
  return false;
}

void record_to_json(const void* record, const TTypeInfo& type, json& object) {
  // Members already in an object stay, apart from those with the name of a field; a value that is
  // no object is replaced.
  if (!object.is_object()) object = json::object();
  for (const zuv::TFieldInfo& f : type.fields) {
    if (field_class(f.type()) == EFieldClass::fc_other) continue;
    object[f.name] = value_to_json(f.Address(record), f.type());
  }
}

void record_from_json(void* record, const TTypeInfo& type, const json& object) {
  // The whole record is set to its default first. A member that is absent or does not fit thus
  // reads as the default and not as what the record held before.
  const zuv::TValue empty(type);
  type.ops.assign(record, empty.Data());
  if (!object.is_object()) return;
  for (const zuv::TFieldInfo& f : type.fields) {
    if (field_class(f.type()) == EFieldClass::fc_other) continue;
    const auto it = object.find(f.name);
    // The answer is dropped on purpose of the format: one bad member does not spoil the rest of
    // the record.
    if (it != object.end()) value_from_json(f.Address(record), f.type(), *it);
  }
}

// Compact text on one line with everything beyond ASCII written as escapes. Bytes that are no
// valid UTF-8, which a file name may hold, are replaced; with the default handler dump() would
// throw on them.
std::string json_document_text(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

bool read_json_object(const std::string& path, json& object) {
  if (path.empty()) return false;
  // Only a plain file of the user's own, not through a link (nor a pipe,
  // which would hold the open).
  const zuv::TOwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // Asked of the open descriptor and not of the path, so the file that is tested is the one that
  // is read, even if the path is given to another file meanwhile.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  std::string text;
  char block[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    // A read interrupted by a signal has delivered nothing and is simply repeated; another error
    // gives up the whole file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  // Drops a UTF-8 byte order mark, three bytes at the very start, before the text is parsed.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // A document nested too deep is set aside: the next start does not meet it again.
  return zuv::read_file_json(path, text, object) && object.is_object();
}

zuv::TResult write_json_object(const std::string& path, const json& object) {
  if (path.empty()) return zuv::TResult::failure("The file has no name");
  // The result carries the reason of a failure. Missing folders of the path are made, as the last
  // argument asks.
  return zuv::TAtomicFileWriter::try_save(path, json_document_text(object), /*force_directories=*/true);
}

// ---------------------------------------------------------------------------
// Media source

namespace {

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t length;
    if (!zuv::decode_utf8_at(s, i, cp, length)) return false;
    i += length;
  }
  return true;
}

// URL decoding of a path typed or dropped as an address: "%%" is one "%",
// the rest as url_decode; false when the bytes are no UTF-8.
bool decode_url_path(std::string_view path, std::string& decoded) {
  decoded.clear();
  for (size_t start = 0;;) {
    const size_t at = path.find("%%", start);
    // The text is cut at "%%" before decoding, so the "%" that comes out is not joined with what
    // follows: "a%%20b" gives "a%20b", while "a%20b" gives "a b".
    decoded += zuv::url_decode(path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    decoded += '%';
    start = at + 2;
  }
  return valid_utf8(decoded);
}

// A numbered part file found in a folder.
struct TPart {
  int32_t number;
  std::string digits;  // the number as the name writes it
  std::string name;
};

// A part's number: decimal digits only, within 32 bits.
bool part_number(const std::string& text, int32_t& number) {
  // The digits are tested first because a sign or a blank must not count as part of a number. A
  // number too large for 32 bits is refused by the conversion.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return zuv::text_to_int32(text, number);
}

// A single "0" is not padded, so a set may start at film.0 and go on with film.1.
bool zero_padded(const std::string& digits) { return digits.size() > 1 && digits.front() == '0'; }

// The run of consecutive numbers among `parts` (sorted by number) written
// in one way: with `width` 0 without leading zeros, of any width (9, 10);
// else with exactly `width` digits (008, 009, 010). It starts at the lowest
// such number and ends at the first gap.
std::vector<const TPart*> run_of(const std::vector<TPart>& parts, size_t width) {
  // The numbers 1, 2, 4 and 5 give the run 1 and 2. The pointers lead into `parts`, which must not
  // change while the run is in use.
  std::vector<const TPart*> run;
  for (const TPart& p : parts) {
    if (width == 0 ? zero_padded(p.digits) : p.digits.size() != width) continue;
    if (!run.empty() && p.number == run.back()->number) continue;  // "film.001.ts" beside "film.001.TS"
    if (!run.empty() && p.number != run.back()->number + 1) break;
    run.push_back(&p);
  }
  return run;
}

// The parts of a set in the folder of `path`: files named `stem` + "." + a
// number, followed by "." + `extension` (ASCII case ignored) when one is
// given. Numbers are compared by value. A set is a run of consecutive
// numbers from the lowest one there to the first gap; numbers written with
// leading zeros all share one width, numbers without may grow in width.
// With `chosen` (the name of the file chosen), the longest set that holds
// it; otherwise the longest set there. Their paths are built on the folder
// part of `path`, in the order of the numbers; empty when no set holds the
// chosen file. A link of a part's name is a part too: it is taken or
// refused, and the set with it, when the set's files are opened, never left
// out of the set unsaid.
std::vector<std::string> numbered_parts(const std::string& path, const std::string& stem,
                                        const std::string& extension, const std::string& chosen) {
  const size_t slash = path.rfind('/');
  const std::string head = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // Three cases: a bare name is looked for in the current folder, a file directly under the root
  // in "/", where the cut would leave an empty text, and any other in the part before the last
  // slash.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string lead = stem + ".";
  std::vector<TPart> parts;
  using zuv::EWalkThroughParsingOption;
  const zuv::EWalkThroughParsingOptions files{EWalkThroughParsingOption::include_normal,
                                              EWalkThroughParsingOption::include_symlink};
  for (const std::string& file : zuv::TDirectory::Walkthrough(folder, "*", {}, files, {})) {
    const std::string name = zuv::TPath::ExtractFileName(file);
    // A name needs at least one character after "stem.", and the stem is compared with its case.
    if (name.size() <= lead.size() || name.compare(0, lead.size(), lead) != 0) continue;
    std::string number = name.substr(lead.size());
    if (!extension.empty()) {
      const size_t dot = number.rfind('.');
      // Only the name's side is lowered, so the caller has to give `extension` in lower case.
      if (dot == std::string::npos || zuv::ascii_lower(number.substr(dot + 1)) != extension) continue;
      number.resize(dot);
    }
    int32_t n = 0;
    if (!part_number(number, n)) continue;
    parts.push_back({n, number, name});
  }
  // Sorted by value, since by text 10 would come before 9. Names with the same number keep the
  // order of the walk, and run_of() takes the first of them.
  std::stable_sort(parts.begin(), parts.end(), [](const TPart& a, const TPart& b) { return a.number < b.number; });
  // Every way of writing the numbers that is there: without leading zeros,
  // and each width written with them.
  std::vector<size_t> widths = {0};
  for (const TPart& p : parts)
    if (zero_padded(p.digits) && std::find(widths.begin(), widths.end(), p.digits.size()) == widths.end())
      widths.push_back(p.digits.size());
  std::vector<const TPart*> best;
  for (const size_t width : widths) {
    // With film.1, film.2, film.001, film.002 and film.003 there, width 0 gives two parts and
    // width 3 gives three. Without a chosen file the three win; with film.2 chosen the two do, as
    // the other run does not hold it.
    std::vector<const TPart*> run = run_of(parts, width);
    const bool holds = chosen.empty() || std::any_of(run.begin(), run.end(), [&](const TPart* p) {
                         return p->name == chosen;
                       });
    // Of two runs of the same length the earlier width stays, so numbers without leading zeros are
    // preferred.
    if (holds && run.size() > best.size()) best = std::move(run);
  }
  std::vector<std::string> paths;
  for (const TPart* p : best) paths.push_back(head + p->name);
  return paths;
}

}  // namespace

bool TMedia_source::init_type(std::string_view path) {
  // Cleared before the path is looked at, so a false answer leaves an unknown source without
  // medias.
  medias.clear();
  source_type = eMediaSourceType::media_source_unknown;
  playlist_id = -1;
  angle_id = -1;
  duration_sec = 0;

  std::string root;
  // The disc tests come before the file test, and a disc is kept as its root and not as the path
  // given.
  if (zuv::TPath::IsBDPathLikely(path, root)) {
    source_type = eMediaSourceType::media_source_bluray;
    medias = {root};
    return true;
  }
  if (zuv::TPath::IsDVDPathLikely(path, root)) {
    source_type = eMediaSourceType::media_source_dvd;
    medias = {root};
    return true;
  }

  std::string full(path);
  // The path is tried as it stands first, so a file whose real name holds "%20" is found under
  // that name. Decoding is the second try.
  if (!zuv::TPath::FileExists(full, true)) {
    std::string decoded;
    if (!decode_url_path(path, decoded) || !zuv::TPath::FileExists(decoded, true)) return false;
    full = std::move(decoded);
  }

  const std::string ext = zuv::ascii_lower(zuv::TPath::ExtractExtension(full, true, true));
  const size_t slash = full.rfind('/');
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  int32_t number = 0;
  if (ext == "ts") {
    // "film.001.ts": the numbered parts of "film"; "film.ts": itself and
    // "film.ts.1", "film.ts.2"...
    const size_t last = name.rfind('.');
    // For "film.001.ts" `last` is 8 and `before` is 4, which leaves the digits "001". A name that
    // starts with its last dot has nothing in front to search, and last - 1 would wrap around.
    const size_t before = last == 0 ? std::string::npos : name.rfind('.', last - 1);
    const std::string digits =
        before != std::string::npos && before > 0 ? name.substr(before + 1, last - before - 1) : std::string();
    // Without a number before the extension, as in "film.ts" or "my.film.ts", the file itself
    // comes first and its numbered followers after it.
    if (part_number(digits, number)) {
      medias = numbered_parts(full, name.substr(0, before), "ts", name);
      // Empty when the chosen file belongs to no run, for example number 4 beside 1 and 2. The
      // file is then taken alone.
      if (medias.empty()) medias = {full};
    } else {
      medias = {full};
      for (std::string& part : numbered_parts(full, name, "", "")) medias.push_back(std::move(part));
    }
  } else if (part_number(ext, number)) {
    // "film.mkv.002": "film.mkv" when it exists, then "film.mkv.001", ".002"...
    const std::string base = name.substr(0, name.rfind('.'));
    const std::string first = zuv::TPath::Combine(zuv::TPath::ExtractDirectory(full, false), base);
    // For "film.mkv.002" the base is "film.mkv". The unnumbered file is put in front only when a
    // set was found, because it holds the start that the numbered parts continue.
    medias = numbered_parts(full, base, "", name);
    if (medias.empty()) medias = {full};
    else if (zuv::TPath::FileExists(first, true)) medias.insert(medias.begin(), first);
  } else {
    medias = {full};
  }
  // More than one media makes a joined source; a set of one part is an ordinary file.
  source_type =
      medias.size() > 1 ? eMediaSourceType::media_source_concat : eMediaSourceType::media_source_file;
  return true;
}

bool TMedia_source::have_base_directory(std::string& folder) const {
  folder.clear();
  if (medias.empty()) return false;
  // For files it is the folder of the first media, for a disc the root itself. An unknown source
  // has none, and `folder` is left empty then.
  switch (source_type) {
    case eMediaSourceType::media_source_file:
    case eMediaSourceType::media_source_concat:
      folder = zuv::TPath::ExtractDirectory(medias.front(), true);
      return true;
    case eMediaSourceType::media_source_dvd:
    case eMediaSourceType::media_source_bluray:
      folder = medias.front();
      return true;
    default:
      return false;
  }
}

void TMedia_source::SaveToJson(json& parent) const {
  if (!parent.is_object()) parent = json::object();
  // Replaces this one member and leaves the others of `parent` alone, so the source can share an
  // object with other data.
  json& m = parent["media_source"];
  m = json::object();
  m["medias"] = value_to_json(medias);
  m["playlist_id"] = playlist_id;
  m["angle_id"] = angle_id;
  m["duration_sec"] = duration_sec;
  m["source_type"] = zuv::enum_to_string(source_type);
  m["display_title"] = display_title;
}

bool TMedia_source::LoadFromJson(const json& parent) {
  clear();
  if (!parent.is_object()) return false;
  const auto it = parent.find("media_source");
  if (it != parent.end() && it->is_object()) {
    const json& m = *it;
    read_json_member(m, "medias", medias);
    read_json_member(m, "playlist_id", playlist_id);
    read_json_member(m, "angle_id", angle_id);
    read_json_member(m, "duration_sec", duration_sec);
    read_json_member(m, "source_type", source_type);  // an unknown name stays media_source_unknown
    read_json_member(m, "display_title", display_title);
  } else {
    // A document without a "media_source" object may give its files as a plain list in "sources";
    // they are read as a file source without playlist, angle or duration.
    read_json_member(parent, "sources", medias);
    if (!medias.empty()) {
      source_type = eMediaSourceType::media_source_file;
      playlist_id = -1;
      angle_id = -1;
      duration_sec = 0;
    }
  }
  // A source is usable when it names at least one media, whatever its other members say.
  return !medias.empty();
}

std::string media_source_first_file(const TMedia_source& source) {
  return source.medias.empty() ? std::string() : source.medias.front();
}

// MD5 over the type's name, the medias in their order and the numbers that are set. Another order
// of parts or another spelling of a path gives another hash, and so would renaming the enum's
// text.
std::string media_source_hash(const TMedia_source& source) {
  std::string bytes = zuv::enum_to_string(source.source_type);
  for (const std::string& m : source.medias) bytes += m;
  auto add64 = [&](int64_t v) {
    // Lowest byte first, eight bytes per number: playlist 5 adds 05 and seven zero bytes.
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  };
  // Numbers that are not set add nothing; playlist 0 is a real playlist and does count, while a
  // duration of 0 does not.
  if (source.playlist_id >= 0) add64(source.playlist_id);
  if (source.angle_id >= 0) add64(source.angle_id);
  if (source.duration_sec > 0) add64(source.duration_sec);
  return zuv::TMD5::FastCreate()->hash_AsHex(bytes, false);
}

// ---------------------------------------------------------------------------
// Probe-result records

bool Tffmpeg_tag::LoadFromJson(const json& j) {
  record_from_json(*this, j);
  return !name.empty() || !value.empty();
}
void Tffmpeg_tag::SaveToJson(json& j) const { record_to_json(*this, j); }

// Written by hand because the JSON names differ from the field names, as "context" for
// codec_context; SaveToJson() has to use the same names. An entry without a message answers false.
bool Tffmpeg_log::LoadFromJson(const json& j) {
  *this = Tffmpeg_log{};
  if (j.is_object()) {
    read_json_member(j, "context", codec_context);
    read_json_member(j, "address", codec_address);
    read_json_member(j, "severity", severity);
    read_json_member(j, "message", message);
    read_json_member(j, "level", level);
    read_json_member(j, "category", category);
  }
  return !message.empty();
}

void Tffmpeg_log::SaveToJson(json& j) const {
  if (!j.is_object()) j = json::object();
  j["context"] = codec_context;
  j["address"] = codec_address;
  j["severity"] = severity;
  j["message"] = message;
  j["level"] = level;
  j["category"] = category;
}

// The answer tells whether the naming field was filled. The other fields are loaded either way, as
// in the stream, packet, frame and subtitle records below.
bool Tffmpeg_format_info::LoadFromJson(const json& j) {
  record_from_json(*this, j);
  return !format_name.empty();
}
void Tffmpeg_format_info::SaveToJson(json& j) const { record_to_json(*this, j); }

namespace {

bool find_named(const std::vector<Tffmpeg_tag>& list, std::string_view name, Tffmpeg_tag& tag) {
  const std::string wanted(name);
  for (const Tffmpeg_tag& t : list) {
    if (zuv::TRawByteStringHelper::Same(t.name, wanted, true)) {
      tag = t;
      return true;
    }
  }
  // Cleared on a miss, so a tag left from an earlier search cannot be taken for a hit. Of several
  // tags with the same name the first one counts.
  tag = Tffmpeg_tag{};
  return false;
}

}  // namespace

bool Tffmpeg_stream_info::have_tag(std::string_view name, Tffmpeg_tag& tag) const {
  return find_named(tags, name, tag);
}
bool Tffmpeg_stream_info::have_side(std::string_view name, Tffmpeg_tag& tag) const {
  return find_named(side_datas, name, tag);
}

bool Tffmpeg_stream_info::LoadFromJson(const json& j) {
  record_from_json(*this, j);
  return !codec_name.empty();
}
void Tffmpeg_stream_info::SaveToJson(json& j) const { record_to_json(*this, j); }

bool Tffmpeg_packet_info::LoadFromJson(const json& j) {
  record_from_json(*this, j);
  return !codec_type.empty();
}
void Tffmpeg_packet_info::SaveToJson(json& j) const { record_to_json(*this, j); }

bool Tffmpeg_frame_info::LoadFromJson(const json& j) {
  record_from_json(*this, j);
  return !media_type.empty();
}
void Tffmpeg_frame_info::SaveToJson(json& j) const { record_to_json(*this, j); }

bool Tffmpeg_subtitle_info::LoadFromJson(const json& j) {
  record_from_json(*this, j);
  return !media_type.empty();
}
void Tffmpeg_subtitle_info::SaveToJson(json& j) const { record_to_json(*this, j); }

bool tffmpeg_program_info::LoadFromJson(const json& j) {
  record_from_json(*this, j);
  return program_id != 0;
}
void tffmpeg_program_info::SaveToJson(json& j) const { record_to_json(*this, j); }

bool Tffmpeg_chapter_info::LoadFromJson(const json& j) {
  record_from_json(*this, j);
  return id != 0;
}
void Tffmpeg_chapter_info::SaveToJson(json& j) const { record_to_json(*this, j); }

void tffmpeg_source_info::SaveToJson(json& j) const {
  if (!j.is_object()) j = json::object();
  j["have_infos"] = have_infos;
  // Without infos the flag alone is written, and LoadFromJson() stops at it in the same way.
  if (!have_infos) return;
  source.SaveToJson(j);
  j["source_hash"] = source_hash;
  j["format"] = value_to_json(format);
  j["programs"] = value_to_json(programs);
  j["streams"] = value_to_json(streams);
  j["chapters"] = value_to_json(chapters);
  j["packets"] = value_to_json(packets);
  j["frames"] = value_to_json(frames);
  j["subtitles"] = value_to_json(subtitles);
  j["thumb_data"] = value_to_json(thumb_data);
  // Left out when empty; on loading, an absent member leaves the list empty, so both forms read
  // the same.
  if (!part_lead_ins.empty()) j["part_lead_ins"] = value_to_json(part_lead_ins);
}

bool tffmpeg_source_info::LoadFromJson(const json& j) {
  clear();
  if (!j.is_object()) return false;
  read_json_member(j, "have_infos", have_infos);
  // A document whose source names no media is refused here, when have_infos may already be true.
  // Go by the answer and not by the flag.
  if (!have_infos || !source.LoadFromJson(j)) return false;
  read_json_member(j, "source_hash", source_hash);
  read_json_member(j, "format", format);
  read_json_member(j, "programs", programs);
  read_json_member(j, "streams", streams);
  read_json_member(j, "chapters", chapters);
  read_json_member(j, "packets", packets);
  read_json_member(j, "frames", frames);
  read_json_member(j, "subtitles", subtitles);
  read_json_member(j, "thumb_data", thumb_data);  // invalid Base64 leaves no picture
  read_json_member(j, "part_lead_ins", part_lead_ins);
  return true;
}

// ---------------------------------------------------------------------------
// Rate control and the bitrate and quality models

namespace {

// The nearest integer, halves to even; 0 for what is no number.
int64_t round_even(double v) {
  // Infinity and NaN have no integer value, and casting them is undefined.
  if (!std::isfinite(v)) return 0;
  // Just below the largest int64_t, about 9.223e18, so the cast below stays within range after the
  // clamp.
  constexpr double kLimit = 9.2e18;
  // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
  return static_cast<int64_t>(std::nearbyint(std::clamp(v, -kLimit, kLimit)));
}

int32_t round_even32(double v) {
  return static_cast<int32_t>(std::clamp<int64_t>(round_even(v), std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// v within lo..hi, lo winning when the bounds cross.
template <class T>
T clamp_to(T v, T lo, T hi) {
  // Unlike std::clamp this is defined when lo is above hi. For floating types a NaN comes out as
  // lo, since both comparisons fail.
  return std::max(lo, std::min(v, hi));
}

// The largest entry not above v, or the first entry when all are above it.
int32_t snap_to_table(const std::vector<int32_t>& table, int32_t v) {
  // Needs a table that is not empty and rises, because the last entry that is not above v wins. In
  // the AC3 table 200 becomes 192, and 20 becomes 32.
  int32_t result = table.front();
  for (int32_t entry : table)
    if (entry <= v) result = entry;
  return result;
}

// The bitrate model: ln of the pixel count (a 32-bit product) through a
// cubic fitted to measured encodes at quality 23.
double base_bitrate(int32_t width, int32_t height) {
  const int32_t pixels = static_cast<int32_t>(static_cast<int64_t>(width) * height);
  // The logarithm needs a positive number. A size that is not known yet, with a width or height of
  // 0, gives a bitrate of 0.
  if (pixels <= 0) return 0;
  const double l = std::log(static_cast<double>(pixels));
  // In kbps: 1920 x 1080 is 2,073,600 pixels with a logarithm of about 14.545, which gives about
  // 3950.
  return std::exp(3.09515654458664 * l + 0.00406740694893 * l * l * l - 0.16827630827902 * l * l -
                  13.65362958749756);
}

const std::vector<int32_t> kAC3Bitrates = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                           192, 224, 256, 320, 384, 448, 512, 576, 640};
// Both tables rise, as snap_to_table() needs.
const std::vector<int32_t> kMP3Bitrates = {8, 16, 24, 32, 40, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// The typical average bitrate of LAME's VBR levels 0 to 9.
constexpr int32_t kMP3LevelBitrates[10] = {245, 225, 190, 175, 165, 130, 115, 100, 85, 65};

}  // namespace

int32_t quality_percent_to_q(const TFFmpegCodecQRange& range, float percent) {
  float t = static_cast<float>(static_cast<double>(percent) / 100.0);
  if (!(t >= 0)) t = 0;  // NaN too
  if (t > 1) t = 1;
  // 0 percent is the worst q and 100 percent the best, whichever of the two is the larger number.
  // With worst 50 and best 0, 75 percent is 12.5 and rounds to the even 12.
  return round_even32(range.absolute_worst +
                      static_cast<double>(t) * (range.absolute_best - range.absolute_worst));
}

float q_to_quality_percent(int32_t q, const TFFmpegCodecQRange& range) {
  const double w = range.absolute_worst;
  const double b = range.absolute_best;
  // A range of a single value would divide by zero below.
  if (w == b) return 0;
  // The reverse of quality_percent_to_q(), apart from rounding. With worst 50 and best 0, q 10
  // gives 1 - 10 / 50, that is 80 percent. A q outside the range is clamped to 0 or 100.
  const double t = w > b ? 1 - (q - b) / (w - b) : (q - w) / (b - w);
  return static_cast<float>(100 * clamp_to(t, 0.0, 1.0));
}

// How many times the bitrate of q 23 a given q needs: about 1 at 23, 2.26 at 17 and 0.49 at 29.
// estimate_current_bitrate() relies on this, as it multiplies sane_bitrate, which is taken at 23.
// A negative q changes nothing.
double h264_quality_factor(int32_t q) {
  if (q < 0) return 1;
  const double q1 = static_cast<float>(q);
  const double q2 = static_cast<float>(static_cast<double>(q) * q);
  const double q3 = static_cast<float>(static_cast<double>(q) * q * q);
  return std::exp(-0.00003208989201 * q3 + 0.00390583650949 * q2 - 0.25434945048887 * q1 + 4.16952853295584);
}

// The same kind of factor for HEVC, AV1 and VP9, also about 1 at q 23, but falling a little faster
// above it: about 0.47 at 29.
double codec_quality_factor(int32_t q) {
  if (q < 0) return 1;
  const double d = q;
  return std::exp(-0.0000120556947024 * d * d * d + 0.0015749019566482 * d * d - 0.184175898858399 * d +
                  3.5504280711582794);
}

double h264_bitrate_model(int32_t width, int32_t height, int32_t q) {
  return base_bitrate(width, height) * h264_quality_factor(q);
}

double codec_bitrate_model(int32_t width, int32_t height, int32_t q) {
  return base_bitrate(width, height) * codec_quality_factor(q);
}

// Sets the limits for a codec and picture size and leaves the preset and the user's own values
// alone, so it can be called again when either changes.
void TFFconv_ratecontrol::preset_video_limits(evideo_codec codec, int32_t width, int32_t height) {
  video_codec = codec;
  audio_codec = eaudio_codec::none;
  // No video codec has a table; one left from an audio codec would snap
  // the video bitrates to it.
  bitrate_table.clear();
  const TFFmpegCodecQRange* range = nullptr;
  switch (codec) {
    case evideo_codec::avc:
      // About 3930 kbps for 1920 x 1080, which makes the sane range about 980 to 15,700.
      sane_bitrate = round_even32(h264_bitrate_model(width, height, 23));
      sane_min_bitrate = sane_bitrate / 4;
      sane_max_bitrate = sane_bitrate * 4;
      min_bitrate = 5;
      max_bitrate = 150000;
      range = &kQRangeH264;
      quality_steps = 50;
      break;
    case evideo_codec::hevc:
      sane_bitrate = round_even32(codec_bitrate_model(width, height, 23));
      sane_min_bitrate = sane_bitrate / 2;
      sane_max_bitrate = sane_bitrate * 3;
      min_bitrate = 5;
      max_bitrate = 150000;
      range = &kQRangeHEVC;
      quality_steps = 50;
      break;
    case evideo_codec::av1:
    case evideo_codec::vp9:
      // Four fifths of the HEVC figure, about 3160 kbps for 1920 x 1080.
      // estimate_current_bitrate() must not lose sight of this factor when a quality is set.
      sane_bitrate = round_even32(codec_bitrate_model(width, height, 23) * 4 / 5);
      sane_min_bitrate = sane_bitrate / 4;
      sane_max_bitrate = sane_bitrate * 4;
      if (codec == evideo_codec::av1) {
        min_bitrate = 5;
        max_bitrate = 150000;
        range = &kQRangeHEVC;
        quality_steps = 50;
      } else {
        min_bitrate = 2;
        max_bitrate = 100000;
        range = &kQRangeVP9;
        quality_steps = 63;
      }
      break;
    default:
      // Copying and no codec have nothing to control: both modes are off, and the return skips the
      // quality figures, for which there is no range.
      have_q_mode = have_b_mode = false;
      sane_bitrate = sane_min_bitrate = sane_max_bitrate = 0;
      min_bitrate = max_bitrate = 0;
      sane_quality = sane_min_quality = sane_max_quality = 0;
      quality_steps = 0;
      return;
  }
  have_q_mode = have_b_mode = true;
  // The ranges are given as q values and turned into percent here, so the best q becomes the
  // highest sane quality.
  sane_quality = q_to_quality_percent(range->reasonable_default, *range);
  sane_max_quality = q_to_quality_percent(range->reasonable_best, *range);
  sane_min_quality = q_to_quality_percent(range->reasonable_worst, *range);
}

void TFFconv_ratecontrol::preset_audio_limits(eaudio_codec codec, int32_t channels, int32_t samplerate) {
  audio_codec = codec;
  video_codec = evideo_codec::none;
  a_channels = channels;
  a_samplerate = samplerate;
  // The order of the arguments is value, low, high, here and in `qualities` below.
  auto sane = [this](int32_t value, int32_t low, int32_t high) {
    sane_bitrate = value;
    sane_min_bitrate = low;
    sane_max_bitrate = high;
  };
  auto qualities = [this](float value, float low, float high) {
    sane_quality = value;
    sane_min_quality = low;
    sane_max_quality = high;
  };
  switch (codec) {
    case eaudio_codec::aac:
      have_q_mode = have_b_mode = true;
      bitrate_table.clear();
      min_bitrate = 20;
      max_bitrate = 800;
      // With 6 channels the third case gives 296 kbps, with 200 and 392 as the sane bounds.
      if (channels == 1) sane(96, 48, 112);
      else if (channels >= 3 && channels <= 8) sane(48 * channels + 8, 32 * channels + 8, 64 * channels + 8);
      else if (channels > 8) sane(48 * 8 + 8, 32 * 8 + 8, 64 * 8 + 8);  // beyond 7.1: as 7.1
      else sane(128, 72, 192);  // stereo, and an unknown count
      qualities(50, 25, 75);
      quality_steps = 10;
      break;
    case eaudio_codec::ac3:
      // AC3 is controlled by bitrate alone, so q_trackbar() reports nothing for it and its quality
      // figures are zero.
      have_q_mode = false;
      have_b_mode = true;
      bitrate_table = kAC3Bitrates;
      min_bitrate = 32;
      max_bitrate = 640;
      if (channels >= 3) sane(448, 256, 512);
      else sane(160, 96, 256);
      qualities(0, 0, 0);
      quality_steps = 0;
      break;
    case eaudio_codec::opus:
      have_q_mode = have_b_mode = true;
      bitrate_table.clear();
      min_bitrate = 6;
      max_bitrate = 510;
      if (channels == 1) sane(48, 24, 64);
      else if (channels == 2) sane(96, 64, 128);
      else if (channels >= 3 && channels <= 6) sane(192, 128, 256);
      else sane(320, 256, 450);
      qualities(100, 20, 100);
      quality_steps = 10;
      break;
    case eaudio_codec::mp3:
      have_q_mode = have_b_mode = true;
      bitrate_table = kMP3Bitrates;
      min_bitrate = 8;
      max_bitrate = 320;
      sane(160, 64, 224);
      qualities(q_to_quality_percent(kQRangeMP3.reasonable_default, kQRangeMP3),
                q_to_quality_percent(kQRangeMP3.reasonable_worst, kQRangeMP3),
                q_to_quality_percent(kQRangeMP3.reasonable_best, kQRangeMP3));
      quality_steps = 10;
      break;
    default:
      have_q_mode = have_b_mode = false;
      bitrate_table.clear();
      min_bitrate = max_bitrate = 0;
      sane(0, 0, 0);
      qualities(0, 0, 0);
      break;
  }
}

int32_t TFFconv_ratecontrol::getcurrent_bitrate() const {
  if (!have_user_bitrate) return sane_bitrate;
  if (bitrate_table.empty()) return user_bitrate;
  // The user's value is kept as it was entered and brought to the table at each reading: 200 with
  // the AC3 table reads as 192.
  return snap_to_table(bitrate_table, user_bitrate);
}

void TFFconv_ratecontrol::setcurrent_bitrate(int32_t kbps) {
  // Setting the value already in force does not count as a choice of the user. A control put back
  // on the default by a trackbar's first notice thus goes on following sane_bitrate when the
  // limits change.
  if (kbps == getcurrent_bitrate()) return;
  have_user_bitrate = true;
  user_bitrate = kbps;
}

float TFFconv_ratecontrol::getcurrent_quality() const {
  // Clamped when read and not when stored, so a value loaded from a document is covered as well.
  return have_user_quality ? clamp_to(user_quality, 0.0f, 100.0f) : sane_quality;
}

void TFFconv_ratecontrol::setcurrent_quality(float percent) {
  if (percent == getcurrent_quality()) return;
  have_user_quality = true;
  user_quality = percent;
}

double TFFconv_ratecontrol::q_trackbar(double& minimum, double& maximum, double& step, bool sane) const {
  // Without a quality mode the three outputs stay untouched, so the caller has to set them
  // beforehand.
  if (!have_q_mode) return 0;
  minimum = sane ? sane_min_quality : 0.0;
  maximum = sane ? sane_max_quality : 100.0;
  // 50 steps give a step of 2 percent; 0 steps give 0 instead of a division by zero.
  step = quality_steps > 0 ? 100.0 / quality_steps : 0.0;
  return getcurrent_quality();
}

double TFFconv_ratecontrol::bitrate_trackbar(double& minimum, double& maximum, double& step, bool sane) const {
  if (!have_b_mode) return 0;
  minimum = sane ? sane_min_bitrate : min_bitrate;
  maximum = sane ? sane_max_bitrate : max_bitrate;
  // A hundredth of the span, so it changes with `sane`: 5 to 150,000 kbps gives 1499.95.
  step = (maximum - minimum) / 100;
  return getcurrent_bitrate();
}

// The table, where there is one, replaces the limits altogether; its first and last entries bound
// the result from below and above.
int32_t TFFconv_ratecontrol::adjust_bitrate(int32_t kbps) const {
  if (!bitrate_table.empty()) return snap_to_table(bitrate_table, kbps);
  return clamp_to(kbps, min_bitrate, max_bitrate);
}

int32_t TFFconv_ratecontrol::estimate_current_bitrate() const {
  // The bitrate the output is expected to have, not a setting: three presets read it from the
  // stored figures, while the quality preset leaves the switch and works it out from the quality.
  switch (preset) {
    case eratecontrol_preset::automatic: return sane_bitrate;
    case eratecontrol_preset::bitrate: return have_user_bitrate ? adjust_bitrate(user_bitrate) : sane_bitrate;
    case eratecontrol_preset::both: return getcurrent_bitrate();
    case eratecontrol_preset::quality: break;
  }
  // Without a choice of the user the default quality applies, and sane_bitrate is the estimate for
  // it.
  if (!have_user_quality) return sane_bitrate;
  const float u = user_quality;
  switch (video_codec) {
    case evideo_codec::avc:
      return round_even32(sane_bitrate * h264_quality_factor(quality_percent_to_q(kQRangeH264, u)));
    case evideo_codec::hevc:
      return round_even32(sane_bitrate * codec_quality_factor(quality_percent_to_q(kQRangeHEVC, u)));
    case evideo_codec::av1:
      // sane_bitrate already holds the four fifths of preset_video_limits(); this line and the VP9
      // one apply the same fraction to the product once more.
      return round_even32(sane_bitrate * codec_quality_factor(quality_percent_to_q(kQRangeHEVC, u)) * 4 / 5);
    case evideo_codec::vp9:
      return round_even32(sane_bitrate * codec_quality_factor(quality_percent_to_q(kQRangeVP9, u)) * 4 / 5);
    case evideo_codec::copy: return sane_bitrate;
    case evideo_codec::none: break;
  }
  // Reached by audio outputs, since preset_audio_limits() sets video_codec to none.
  const int32_t c = a_channels;
  switch (audio_codec) {
    // Five bands of 20 percent. With 6 channels, 50 percent falls into the third and gives 48 * 6
    // + 8 = 296 kbps, the same as the sane bitrate for that count. A quality outside 0 to 100
    // falls through to the user's bitrate.
    case eaudio_codec::aac:
      if (u >= 0 && u <= 20) return 20 * c + 12;
      if (u > 20 && u <= 40) return 32 * c + 8;
      if (u > 40 && u <= 60) return 48 * c + 8;
      if (u > 60 && u <= 80) return 64 * c + 8;
      if (u > 80 && u <= 100) return 96 * c + 16;
      return user_bitrate;
    case eaudio_codec::mp3:
      // Turns the percentage into a VBR level and that into its typical bitrate: level 2 counts as
      // 190 kbps. The clamp keeps the index within the ten entries.
      return kMP3LevelBitrates[clamp_to(quality_percent_to_q(kQRangeMP3, u), 0, 9)];
    default: return 0;
  }
}

double TFFconv_ratecontrol::estimate_current_quality(bool sane, double low, double high) const {
  double e = sane_quality;
  // The user's quality counts under the presets that use one; under the others the sane quality
  // stands in for it.
  if (preset != eratecontrol_preset::automatic && preset != eratecontrol_preset::bitrate && have_user_quality) {
    e = user_quality;
    if (sane) e = clamp_to<double>(e, sane_min_quality, sane_max_quality);
  }
  e = sane ? clamp_to<double>(e, sane_min_quality, sane_max_quality) : clamp_to(e, 0.0, 100.0);
  // Maps 0 to 100 percent onto low to high, also when high is the smaller: 75 percent is 7.5
  // between 0 and 10, and 2.5 between 10 and 0.
  return low + (high - low) * e / 100;
}

void TFFconv_ratecontrol::SaveToJson(json& j) const {
  if (!j.is_object()) j = json::object();
  // Saved as a number, so the order of the enum's values is part of the format. The limits are not
  // saved; they follow from the codec and are set again by the preset methods.
  j["preset"] = static_cast<int>(preset);
  j["user_quality"] = user_quality;
  j["user_bitrate"] = user_bitrate;
  j["have_user_bitrate"] = have_user_bitrate;
  j["have_user_quality"] = have_user_quality;
}

// Loading from an object resets the preset and the user's values but keeps the limits and codecs
// already set. A value that is no object clears those too.
bool TFFconv_ratecontrol::LoadFromJson(const json& j) {
  if (!j.is_object()) {
    *this = TFFconv_ratecontrol{};
    return false;
  }
  int32_t ordinal = 0;
  preset = eratecontrol_preset::automatic;
  // A number outside 0 to 3 names no preset and is read as automatic.
  if (read_json_member(j, "preset", ordinal) && ordinal >= 0 && ordinal <= 3)
    preset = static_cast<eratecontrol_preset>(ordinal);
  user_quality = 0;
  user_bitrate = 0;
  have_user_bitrate = false;
  have_user_quality = false;
  read_json_member(j, "user_quality", user_quality);
  read_json_member(j, "user_bitrate", user_bitrate);
  read_json_member(j, "have_user_bitrate", have_user_bitrate);
  read_json_member(j, "have_user_quality", have_user_quality);
  return true;
}

// ---------------------------------------------------------------------------
// Conversion settings

namespace {

// Bytes at a bitrate for a duration, at most the stream's own duration.
int64_t bitrate_datasize(const TFFconv_ratecontrol& rc, double duration, double stream_duration) {
  // A stream shorter than the conversion adds no data after its end. A stream duration of 0 means
  // it is not known and sets no bound.
  if (stream_duration > 0 && stream_duration < duration) duration = stream_duration;
  // Widened before the multiplication, as a high bitrate times 1000 would not fit 32 bits. For 10
  // seconds at 128 kbps the result is 160,000 bytes.
  const int64_t bits_per_second = static_cast<int64_t>(rc.estimate_current_bitrate()) * 1000;
  return round_even(duration * static_cast<double>(bits_per_second) / 8);
}

// Reads an output list; an element that is no object reads as a cleared
// output.
template <class T>
void read_outputs(const json& object, const char* key, std::vector<T>& list) {
  list.clear();
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return;
  // A bad element still takes up a place, so the outputs after it keep their index.
  for (const json& element : *it) list.emplace_back().LoadFromJson(element);
}

template <class T>
json outputs_to_json(const std::vector<T>& list) {
  json array = json::array();
  for (const T& output : list) output.SaveToJson(array.emplace_back(json::object()));
  return array;
}

// The index-th enabled element; false when there are not that many.
template <class T>
const T* nth_enabled(const std::vector<T>& list, int32_t index) {
  // Counts enabled outputs from 0: of disabled, enabled, enabled, index 1 is the third. The
  // pointer leads into the list and ends with its next change.
  if (index < 0) return nullptr;
  for (const T& output : list)
    if (output.enabled && index-- == 0) return &output;
  return nullptr;
}

// The current local date-time to the millisecond.
zuv::TDateTime local_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The nanoseconds are cut and not rounded: 123,456,789 becomes 123,000,000.
  return zuv::timespec_to_datetime(now.tv_sec, now.tv_nsec / 1000000 * 1000000, true);
}

}  // namespace

int64_t TFFconv_video_output::estimate_raw_datasize(double duration) const {
  // A copied stream is not encoded, so its size is taken from the source and neither the rate
  // control nor the duration plays a part.
  if (video_codec == evideo_codec::copy) return source_datasize;
  return bitrate_datasize(rate_control, duration, source_duration);
}

bool TFFconv_video_output::LoadFromJson(const json& j) {
  record_from_json(*this, j);
  return j.is_object();
}
void TFFconv_video_output::SaveToJson(json& j) const { record_to_json(*this, j); }

int64_t TFFconv_audio_output::estimate_raw_datasize(double duration) const {
  return bitrate_datasize(rate_control, duration, source_duration);
}

bool TFFconv_audio_output::LoadFromJson(const json& j) {
  record_from_json(*this, j);
  return j.is_object();
}
void TFFconv_audio_output::SaveToJson(json& j) const { record_to_json(*this, j); }

// Subtitles have no rate control; the size in the source is the estimate.
int64_t TFFconv_subtitle_output::estimate_raw_datasize(double) const { return source_datasize; }

bool TFFconv_subtitle_output::LoadFromJson(const json& j) {
  record_from_json(*this, j);
  return j.is_object();
}
void TFFconv_subtitle_output::SaveToJson(json& j) const { record_to_json(*this, j); }

void TFFconv_settings::SaveToJson(json& j) {
  // Saving stamps the settings, which is why this method is not const. LoadFromJson() takes a
  // stamp above 0 as the sign of saved settings.
  saved_ts = local_now();
  if (!j.is_object()) j = json::object();
  source.SaveToJson(j);
  j["hash"] = hash;
  j["final_folder"] = final_folder;
  j["final_name"] = final_name;
  j["final_ext"] = final_ext;
  j["source_duration"] = source_duration;
  j["source_datasize"] = source_datasize;
  j["start_time"] = start_time;
  j["duration_limit"] = duration_limit;
  j["filesize_limit"] = filesize_limit;
  j["saved_ts"] = saved_ts;
  j["keep_source_datetime"] = keep_source_datetime;
  j["profile"] = static_cast<int>(profile);
  j["out_videos"] = outputs_to_json(out_videos);
  j["out_audios"] = outputs_to_json(out_audios);
  j["out_subtitles"] = outputs_to_json(out_stts);
}

bool TFFconv_settings::LoadFromJson(const json& j) {
  init();
  if (!j.is_object()) return false;
  // The answer is not used: settings whose source names no media are loaded all the same.
  source.LoadFromJson(j);
  read_json_member(j, "hash", hash);
  read_json_member(j, "final_folder", final_folder);
  read_json_member(j, "final_name", final_name);
  read_json_member(j, "final_ext", final_ext);
  read_json_member(j, "source_duration", source_duration);
  read_json_member(j, "source_datasize", source_datasize);
  read_json_member(j, "start_time", start_time);
  read_json_member(j, "duration_limit", duration_limit);
  read_json_member(j, "filesize_limit", filesize_limit);
  read_json_member(j, "saved_ts", saved_ts);
  read_json_member(j, "keep_source_datetime", keep_source_datetime);
  // Stored as a number like the preset. The check takes mp3_audio as the highest profile, so one
  // added after it needs this bound moved; a number outside leaves the profile that init() set.
  if (int32_t ordinal = 0; read_json_member(j, "profile", ordinal) && ordinal >= 0 &&
                           ordinal <= static_cast<int32_t>(econvert_profiles::mp3_audio))
    profile = static_cast<econvert_profiles>(ordinal);
  read_outputs(j, "out_videos", out_videos);
  read_outputs(j, "out_audios", out_audios);
  read_outputs(j, "out_subtitles", out_stts);
  return saved_ts > 0;
}

namespace {

// The file a profile writes: its extension, FFmpeg's muxer and the kind of
// file a file dialog names; any other profile writes Matroska.
struct TContainerOfProfile {
  econvert_profiles profile;
  const char* extension;
  const char* muxer;
  const char* file_type;
};
constexpr TContainerOfProfile kContainers[] = {
    {econvert_profiles::mp4_safe, ".mp4", "mp4", "MPEG-4 Video"},
    {econvert_profiles::webm_normal, ".webm", "webm", "WebM Video"},
    {econvert_profiles::mp3_audio, ".mp3", "mp3", "MP3 Audio"},
};
// The fallback of container_of(). Its profile is not compared with anything; the entry serves each
// profile that the table above does not list.
constexpr TContainerOfProfile kMatroska{econvert_profiles::hevc_normal, ".mkv", "matroska", "Matroska Video"};

const TContainerOfProfile& container_of(econvert_profiles profile) {
  for (const auto& c : kContainers)
    if (c.profile == profile) return c;
  return kMatroska;
}

}  // namespace

std::string TFFconv_settings::file_extension() const { return container_of(profile).extension; }

std::string TFFconv_settings::muxer_name() const { return container_of(profile).muxer; }

// Expects the extension with its dot and in lower case, as file_extension() gives it; an unknown
// one gives an empty text.
std::string container_file_type(std::string_view extension) {
  if (extension == kMatroska.extension) return kMatroska.file_type;
  for (const auto& c : kContainers)
    if (extension == c.extension) return c.file_type;
  return {};
}

double TFFconv_settings::duration_in_force() const {
  // A source of 100 seconds started at 20 leaves 80, and a limit of 60 makes it 60. A limit of 0
  // is no limit.
  double d = source_duration - start_time;
  if (duration_limit > 0 && d > duration_limit) d = duration_limit;
  return d > 0 ? d : 0;  // a start beyond the end converts nothing
}

int64_t TFFconv_settings::estimate_output_filesize() const {
  const double d = duration_in_force();
  int64_t sum = 0;
  for (const auto& a : out_audios)
    if (a.enabled) sum += a.estimate_raw_datasize(d);
  for (const auto& v : out_videos)
    if (v.enabled) sum += v.estimate_raw_datasize(d);
  for (const auto& s : out_stts)
    if (s.enabled) sum += s.source_datasize;
  const std::string ext = file_extension();
  // What the container adds to the streams: 5 percent for MP4, 1 for MP3 and 3 for the rest, so
  // 100 MB of streams make about 103 MB of Matroska.
  const float overhead = ext == ".mp4" ? 1.05f : ext == ".mp3" ? 1.01f : 1.03f;
  return round_even(static_cast<double>(sum) * static_cast<double>(overhead));
}

// Completes settings that were loaded or whose codec, size or channels changed: it sets the limits
// of each output and links it to its probed stream. The outputs keep pointers into info.streams,
// so `info` has to outlive them and its list must not be rebuilt meanwhile.
void TFFconv_settings::apply_limits(const tffmpeg_source_info& info) {
  auto link = [&info](int32_t index, const Tffmpeg_stream_info*& infos) {
    // An index that names no stream leaves the pointer as it was.
    if (index >= 0 && static_cast<size_t>(index) < info.streams.size()) infos = &info.streams[index];
  };
  for (auto& v : out_videos) {
    v.rate_control.preset_video_limits(v.video_codec, v.video_width, v.video_height);
    link(v.source_stream, v.source_infos);
  }
  for (auto& a : out_audios) {
    a.rate_control.preset_audio_limits(a.audio_codec, a.audio_channels, a.audio_samplerate);
    link(a.source_stream, a.source_infos);
  }
  for (auto& s : out_stts) link(s.source_stream, s.source_infos);
}

// The controls that the apply methods act on: the audio outputs when the file is an MP3, otherwise
// the video outputs, disabled ones included. The pointers lead into the output lists and end with
// their next change.
std::vector<TFFconv_ratecontrol*> TFFconv_settings::driven_rate_controls() {
  std::vector<TFFconv_ratecontrol*> list;
  if (profile == econvert_profiles::mp3_audio) {
    for (auto& a : out_audios) list.push_back(&a.rate_control);
  } else {
    for (auto& v : out_videos) list.push_back(&v.rate_control);
  }
  return list;
}

bool TFFconv_settings::apply_bitrate(double kbps) {
  const int64_t v = round_even(kbps);
  bool changed = false;
  for (TFFconv_ratecontrol* rc : driven_rate_controls()) {
    // Each output is clamped to its own limits, so one value can give different bitrates. The
    // limits must have been set by apply_limits(); while both are 0, the result is 0. The clamp
    // runs in 64 bits, before the value is narrowed.
    const auto b = static_cast<int32_t>(clamp_to<int64_t>(v, rc->min_bitrate, rc->max_bitrate));
    if (b == rc->getcurrent_bitrate()) continue;
    rc->setcurrent_bitrate(b);
    changed = true;
  }
  return changed;
}

bool TFFconv_settings::apply_quality_percent(bool sane, float percent) {
  // NaN is turned into 0 here, since it compares unequal to everything and would pass for a
  // change.
  float q = std::isnan(percent) ? 0.0f : clamp_to(percent, 0.0f, 100.0f);
  bool changed = false;
  for (TFFconv_ratecontrol* rc : driven_rate_controls()) {
    if (sane) q = clamp_to(q, rc->sane_min_quality, rc->sane_max_quality);
    if (q == rc->getcurrent_quality()) continue;
    rc->setcurrent_quality(q);
    changed = true;
  }
  return changed;
}

bool TFFconv_settings::apply_ratecontrol_preset(eratecontrol_preset preset) {
  bool changed = false;
  for (TFFconv_ratecontrol* rc : driven_rate_controls()) {
    // Skipped when equal, so the answer tells the caller whether something really changed.
    if (rc->preset == preset) continue;
    rc->preset = preset;
    changed = true;
  }
  return changed;
}

// In kbps and over enabled outputs. target_size_trackbar() and apply_size() both build on it,
// which keeps them the reverse of each other.
int32_t TFFconv_settings::audio_bitrate_sum() const {
  int32_t a = 0;
  for (const auto& audio : out_audios)
    if (audio.enabled) a += audio.rate_control.estimate_current_bitrate();
  return a;
}

double TFFconv_settings::target_size_trackbar(double& minimum, double& maximum, double& step, bool sane) const {
  const double a = audio_bitrate_sum();
  // The zeros matter: bitrate_trackbar() leaves its outputs alone for a copied video, and without
  // an enabled video it is not called. The size is then that of the audio alone.
  double video_min = 0, video_max = 0, video_step = 0, video_current = 0;
  if (const TFFconv_video_output* v = nth_enabled(out_videos, 0))
    video_current = v->rate_control.bitrate_trackbar(video_min, video_max, video_step, sane);
  const double d = duration_in_force();
  // kbps times seconds, so the sizes are in kilobits: audio at 128 and video at 4000 for 100
  // seconds give 412,800.
  minimum = (a + video_min) * d;
  maximum = (a + video_max) * d;
  step = (maximum - minimum) / 100;
  return (a + video_current) * d;
}

bool TFFconv_settings::apply_size(double kilobits) {
  if (profile == econvert_profiles::mp3_audio) return false;
  const double d = duration_in_force();
  if (d <= 0) return false;
  // Takes the audio off the wanted size: 412,800 kilobits over 100 seconds less 128 leaves 4000
  // kbps for the video.
  const double v = kilobits / d - audio_bitrate_sum();
  // The first enabled video is the one target_size_trackbar() reads. The cast is allowed because
  // this method is not const and the list is its own.
  auto* video = const_cast<TFFconv_video_output*>(nth_enabled(out_videos, 0));
  // A size that the audio alone uses up leaves nothing for the video and is refused; written this
  // way round, the test refuses NaN too.
  if (!(v > 0) || !video) return false;
  // The bitrate is stored without being clamped to the limits, and the preset is not touched.
  video->rate_control.setcurrent_bitrate(round_even32(v));
  return true;
}

// The index counts enabled outputs, not places in the list. The output is copied, so changes to it
// do not reach the settings, and on a false answer the caller's record keeps what it held.
bool TFFconv_settings::have_video(TFFconv_video_output& output, int32_t index) const {
  const auto* found = nth_enabled(out_videos, index);
  if (found) output = *found;
  return found != nullptr;
}

bool TFFconv_settings::have_audio(TFFconv_audio_output& output, int32_t index) const {
  const auto* found = nth_enabled(out_audios, index);
  if (found) output = *found;
  return found != nullptr;
}

bool TFFconv_settings::have_subtt(TFFconv_subtitle_output& output, int32_t index) const {
  const auto* found = nth_enabled(out_stts, index);
  if (found) output = *found;
  return found != nullptr;
}

// Copies the rate control alone, with the same counting and the same answer as have_video().
bool TFFconv_settings::have_video_rc(TFFconv_ratecontrol& rate_control, int32_t index) const {
  const auto* found = nth_enabled(out_videos, index);
  if (found) rate_control = found->rate_control;
  return found != nullptr;
}

bool TFFconv_settings::have_audio_rc(TFFconv_ratecontrol& rate_control, int32_t index) const {
  const auto* found = nth_enabled(out_audios, index);
  if (found) rate_control = found->rate_control;
  return found != nullptr;
}

// ---------------------------------------------------------------------------
// Capability records

#define PELLORA_NAMED_RECORD_JSON(T, key)                                     \
  bool T::LoadFromJson(const json& j) {                                      \
    record_from_json(*this, j.is_object() ? j : json::object());             \
    return !key.empty();                                                     \
  }                                                                          \
  void T::SaveToJson(json& j) const { record_to_json(*this, j); }

// The second argument is the field that must not be empty for the load to answer true. A value
// that is no object reads as an empty one and leaves a default record.
PELLORA_NAMED_RECORD_JSON(Tffmpeg_software_version_info, version)
PELLORA_NAMED_RECORD_JSON(Tffmpeg_library_version_info, name)
PELLORA_NAMED_RECORD_JSON(Tffmpeg_pixel_format_info, name)
PELLORA_NAMED_RECORD_JSON(Tffmpeg_format_support, name)
PELLORA_NAMED_RECORD_JSON(Tffmpeg_codec_support, name)
PELLORA_NAMED_RECORD_JSON(Tffmpeg_encoder_support, name)
PELLORA_NAMED_RECORD_JSON(Tffmpeg_protocol_support, name)
#undef PELLORA_NAMED_RECORD_JSON

void Tffmpeg_pixel_component_info::LoadFromJson(const json& j) {
  record_from_json(*this, j.is_object() ? j : json::object());
}
void Tffmpeg_pixel_component_info::SaveToJson(json& j) const { record_to_json(*this, j); }

bool TFfmpeg_software_info::LoadFromJson(const json& j) {
  const json object = j.is_object() ? j : json::object();
  record_from_json(*this, object);
  // One section of the right kind is enough, even an empty one, so a partly filled document still
  // counts as read. The fields have been loaded by then whatever the answer is.
  bool read = false;
  const auto software_member = object.find("software");
  if (software_member != object.end() && software_member->is_object()) read = true;
  for (const char* key : {"libraries", "pixel_formats", "formats", "codecs", "protocols"}) {
    const auto member = object.find(key);
    if (member != object.end() && member->is_array()) read = true;
  }
  return read;
}
void TFfmpeg_software_info::SaveToJson(json& j) const { record_to_json(*this, j); }

bool is_supported_codec(std::string_view name) {
  using zuv::TRawByteStringHelper;
  // Blanks around the name and its case do not count, so " H264 " is found; apart from that the
  // whole name has to match, and "h264_cuvid" is not supported.
  const std::string lower = TRawByteStringHelper::toLowerInvariant(TRawByteStringHelper::Trim(std::string(name)));
  for (const char* known : {"h264", "hevc", "av1", "vp8", "vp9", "aac", "ac3", "mp3"})
    if (lower == known) return true;
  return false;
}

}  // namespace pellora
