#include "tessaro_app/v1/tessaro_interfaces.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/crypto/hash_algorithms.h"
#include "core/encodings.h"
#include "core/enum_texts.h"
#include "core/path_platform.h"
#include "core/path_utils.h"
#include "core/path_utils_directory.h"
#include "core/utils_bytestring.h"
#include "core/utils_text_numbers.h"

namespace pellora {

using json = nlohmann::ordered_json;
using zuv::TTypeInfo;
using zuv::TTypeKind;

// ---------------------------------------------------------------------------
// The plain JSON walker

EFieldClass field_class(const TTypeInfo& type) {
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
      return type.ElementType() == &zuv::type_info_of<uint8_t>() ? EFieldClass::fc_bytes : EFieldClass::fc_list;
    case TTypeKind::tkArray: return EFieldClass::fc_array;
    default: return EFieldClass::fc_other;
  }
}

int64_t get_integer_field(const void* value, const TTypeInfo& type) {
  uint64_t bits = 0;
  const size_t size = std::min<size_t>(type.size, 8);
  std::memcpy(&bits, value, size);  // little-endian host
  if (type.is_signed && size < 8 && (bits >> (8 * size - 1)) & 1) bits |= ~uint64_t(0) << (8 * size);
  return static_cast<int64_t>(bits);
}

void set_integer_field(void* value, const TTypeInfo& type, int64_t v) {
  const uint64_t bits = static_cast<uint64_t>(v);
  std::memcpy(value, &bits, std::min<size_t>(type.size, 8));
}

namespace {

struct TJsonCodec {
  TJsonSave save = nullptr;
  TJsonLoad load = nullptr;
};

struct TCodecTable {
  std::shared_mutex lock;
  std::map<const TTypeInfo*, TJsonCodec> codecs;
};

TCodecTable& codec_table() {
  static TCodecTable table;
  return table;
}

bool find_codec(const TTypeInfo& type, TJsonCodec& codec) {
  TCodecTable& t = codec_table();
  std::shared_lock l(t.lock);
  const auto it = t.codecs.find(&type);
  if (it == t.codecs.end()) return false;
  codec = it->second;
  return true;
}

// Whether an integer JSON value fits a field of that type.
bool integer_fits(const json& j, const TTypeInfo& type, int64_t& v) {
  const size_t bits = 8 * std::min<size_t>(type.size, 8);
  if (j.is_number_unsigned()) {
    const uint64_t u = j.get<uint64_t>();
    const uint64_t max = type.is_signed ? (uint64_t(1) << (bits - 1)) - 1
                                        : (bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1);
    if (u > max) return false;
    v = static_cast<int64_t>(u);
    return true;
  }
  if (!j.is_number_integer()) return false;
  const int64_t s = j.get<int64_t>();
  if (!type.is_signed) {
    if (s < 0) return false;
    if (bits < 64 && static_cast<uint64_t>(s) > (uint64_t(1) << bits) - 1) return false;
  } else if (bits < 64) {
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
  t.codecs[&type] = {save, load};
}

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
      return static_cast<uint64_t>(v);
    }
    case EFieldClass::fc_float: return get_float_field(value, type);
    case EFieldClass::fc_enum: return zuv::enum_to_string(value, &type);
    case EFieldClass::fc_set: return zuv::set_to_string(value, &type, true);
    case EFieldClass::fc_text: return *static_cast<const std::string*>(value);
    case EFieldClass::fc_char:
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
  return nullptr;
}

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
        type.array.resize(value, 0);
        type.array.resize(value, n);
      } else {
        n = std::min(n, type.array.length(value));
      }
      for (size_t i = 0; i < n; ++i) value_from_json(type.array.element(value, i), element, j[i]);
      return true;
    }
    case EFieldClass::fc_other: break;
  }
  return false;
}

void record_to_json(const void* record, const TTypeInfo& type, json& object) {
  if (!object.is_object()) object = json::object();
  for (const zuv::TFieldInfo& f : type.fields) {
    if (field_class(f.type()) == EFieldClass::fc_other) continue;
    object[f.name] = value_to_json(f.Address(record), f.type());
  }
}

void record_from_json(void* record, const TTypeInfo& type, const json& object) {
  const zuv::TValue empty(type);
  type.ops.assign(record, empty.Data());
  if (!object.is_object()) return;
  for (const zuv::TFieldInfo& f : type.fields) {
    if (field_class(f.type()) == EFieldClass::fc_other) continue;
    const auto it = object.find(f.name);
    if (it != object.end()) value_from_json(f.Address(record), f.type(), *it);
  }
}

std::string json_document_text(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

// ---------------------------------------------------------------------------
// Media source

namespace {

// Reads `key` of `object` into `value` when present and of the right type.
template <class T>
void read_member(const json& object, const char* key, T& value) {
  const auto it = object.find(key);
  if (it != object.end()) value_from_json(value, *it);
}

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
  std::string name;
};

// The files of the folder of `path` named `stem` + "." + a number, followed
// by "." + `extension` (ASCII case ignored) when an extension is given,
// ordered by the number. Their paths are built on the folder part of `path`.
std::vector<std::string> numbered_parts(const std::string& path, const std::string& stem,
                                        const std::string& extension) {
  const size_t slash = path.rfind('/');
  const std::string head = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string lead = stem + ".";
  std::vector<TPart> parts;
  for (const std::string& file : zuv::TDirectory::GetFiles(folder, "*")) {
    const std::string name = zuv::TPath::ExtractFileName(file);
    if (name.size() <= lead.size() || name.compare(0, lead.size(), lead) != 0) continue;
    std::string number = name.substr(lead.size());
    if (!extension.empty()) {
      const size_t dot = number.rfind('.');
      if (dot == std::string::npos || zuv::ascii_lower(number.substr(dot + 1)) != extension) continue;
      number.resize(dot);
    }
    int32_t n = 0;
    if (number.find('.') != std::string::npos || !zuv::text_to_int32(number, n)) continue;
    parts.push_back({n, name});
  }
  std::sort(parts.begin(), parts.end(), [](const TPart& a, const TPart& b) {
    return a.number != b.number ? a.number < b.number : a.name < b.name;
  });
  std::vector<std::string> paths;
  for (const TPart& p : parts) paths.push_back(head + p.name);
  return paths;
}

}  // namespace

bool TMedia_source::init_type(std::string_view path) {
  medias.clear();
  source_type = eMediaSourceType::media_source_unknown;
  playlist_id = -1;
  angle_id = -1;
  duration_sec = 0;

  std::string root;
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
    const size_t before = last == 0 ? std::string::npos : name.rfind('.', last - 1);
    if (before != std::string::npos && before > 0 &&
        zuv::text_to_int32(name.substr(before + 1, last - before - 1), number)) {
      medias = numbered_parts(full, name.substr(0, before), "ts");
      if (medias.empty()) medias = {full};
    } else {
      medias = {full};
      for (std::string& part : numbered_parts(full, name, "")) medias.push_back(std::move(part));
    }
  } else if (zuv::text_to_int32(ext, number)) {
    // "film.mkv.002": "film.mkv" when it exists, then "film.mkv.1", ".2"...
    const std::string base = name.substr(0, name.rfind('.'));
    const std::string first = zuv::TPath::Combine(zuv::TPath::ExtractDirectory(full, false), base);
    if (zuv::TPath::FileExists(first, true)) medias.push_back(first);
    for (std::string& part : numbered_parts(full, base, "")) medias.push_back(std::move(part));
    if (medias.empty()) medias = {full};
  } else {
    medias = {full};
  }
  source_type =
      medias.size() > 1 ? eMediaSourceType::media_source_concat : eMediaSourceType::media_source_file;
  return true;
}

bool TMedia_source::have_base_directory(std::string& folder) const {
  folder.clear();
  if (medias.empty()) return false;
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
    read_member(m, "medias", medias);
    read_member(m, "playlist_id", playlist_id);
    read_member(m, "angle_id", angle_id);
    read_member(m, "duration_sec", duration_sec);
    read_member(m, "source_type", source_type);  // an unknown name stays media_source_unknown
    read_member(m, "display_title", display_title);
  } else {
    read_member(parent, "sources", medias);
    if (!medias.empty()) {
      source_type = eMediaSourceType::media_source_file;
      playlist_id = -1;
      angle_id = -1;
      duration_sec = 0;
    }
  }
  return !medias.empty();
}

std::string media_source_first_file(const TMedia_source& source) {
  return source.medias.empty() ? std::string() : source.medias.front();
}

std::string media_source_hash(const TMedia_source& source) {
  std::string bytes = zuv::enum_to_string(source.source_type);
  for (const std::string& m : source.medias) bytes += m;
  auto add64 = [&](int64_t v) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  };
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

bool Tffmpeg_log::LoadFromJson(const json& j) {
  *this = Tffmpeg_log{};
  if (j.is_object()) {
    read_member(j, "context", codec_context);
    read_member(j, "address", codec_address);
    read_member(j, "severity", severity);
    read_member(j, "message", message);
    read_member(j, "level", level);
    read_member(j, "category", category);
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
}

bool tffmpeg_source_info::LoadFromJson(const json& j) {
  clear();
  if (!j.is_object()) return false;
  read_member(j, "have_infos", have_infos);
  if (!have_infos || !source.LoadFromJson(j)) return false;
  read_member(j, "source_hash", source_hash);
  read_member(j, "format", format);
  read_member(j, "programs", programs);
  read_member(j, "streams", streams);
  read_member(j, "chapters", chapters);
  read_member(j, "packets", packets);
  read_member(j, "frames", frames);
  read_member(j, "subtitles", subtitles);
  read_member(j, "thumb_data", thumb_data);  // invalid Base64 leaves no picture
  return true;
}

}  // namespace pellora
