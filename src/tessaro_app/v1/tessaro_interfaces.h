// The media model (records, not the interfaces of services the unit's name
// suggests): what a conversion reads (TMedia_source), what ffprobe reported
// about it (tffmpeg_source_info and its element records) and what it will
// produce (TFFconv_settings with its outputs and their rate control), with
// their plain JSON forms.
//
// The probe records are plain described structs whose field names are
// ffprobe's keys, so the section parser (tessaro_objects_ffprobe.h) fills them by
// name. Their JSON form comes from one walker over the type descriptors
// (record_to_json / record_from_json): each member has the field's name and
// holds the value plainly (texts as strings, integers, floats, Booleans,
// characters as their code, enumerations by value name, sets as their bare
// name list "a,b", byte lists as Base64, records as objects, lists as
// arrays). A type may register its own form (register_json_codec), which the
// walker then uses wherever it meets that type. Loading never raises on bad
// data: a missing member, or one of the wrong JSON type, reads as the empty
// value of its field.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/result.h"
#include "core/text/type_descriptors.h"
#include "core/text/utils_highres_time.h"
#include "tessaro_app/v1/ffmpeg_executable.h"

namespace pellora {

// ---------------------------------------------------------------------------
// The plain JSON walker

// How the walker and the section assignment treat a value of a type.
enum class EFieldClass : uint8_t {
  fc_boolean,  // bool
  fc_integer,  // integers of 1, 2 and 4 bytes
  fc_int64,    // integers of 8 bytes
  fc_float,
  fc_enum,     // other enumerations
  fc_set,
  fc_text,     // std::string
  fc_char,     // char, char16_t
  fc_record,
  fc_bytes,    // std::vector<uint8_t>
  fc_list,     // other dynamic arrays
  fc_array,    // fixed-size arrays
  fc_other,    // pointers, opaque types: skipped
};
EFieldClass field_class(const zuv::TTypeInfo& type);

// Integer and character fields of any width, signed or not, read and written
// as 64-bit values (truncated to the field's width on writing).
int64_t get_integer_field(const void* value, const zuv::TTypeInfo& type);
void set_integer_field(void* value, const zuv::TTypeInfo& type, int64_t v);

// A type's own JSON form. A codec must not hand its own type to the walker.
using TJsonSave = void (*)(const void* value, nlohmann::ordered_json& json);
// A load answers false, leaving the value untouched, for JSON it cannot read.
using TJsonLoad = bool (*)(void* value, const nlohmann::ordered_json& json);
void register_json_codec(const zuv::TTypeInfo& type, TJsonSave save, TJsonLoad load);

// The JSON form of one value.
nlohmann::ordered_json value_to_json(const void* value, const zuv::TTypeInfo& type);
// Reads one value; false when the JSON has the wrong type or is out of the
// value's range, the value then being untouched (bytes that are no valid
// Base64 are emptied).
bool value_from_json(void* value, const zuv::TTypeInfo& type, const nlohmann::ordered_json& json);
// Adds one member per field to `object` (made an object when it is not).
void record_to_json(const void* record, const zuv::TTypeInfo& type, nlohmann::ordered_json& object);
// Empties the record, then reads every field from the member of its name.
void record_from_json(void* record, const zuv::TTypeInfo& type, const nlohmann::ordered_json& object);

template <class T>
nlohmann::ordered_json value_to_json(const T& value) {
  return value_to_json(&value, zuv::type_info_of<T>());
}
template <class T>
bool value_from_json(T& value, const nlohmann::ordered_json& json) {
  return value_from_json(&value, zuv::type_info_of<T>(), json);
}
template <class T>
void record_to_json(const T& record, nlohmann::ordered_json& object) {
  record_to_json(&record, zuv::type_info_of<T>(), object);
}
template <class T>
void record_from_json(T& record, const nlohmann::ordered_json& object) {
  record_from_json(&record, zuv::type_info_of<T>(), object);
}

// Reads the member `key` of `object` into `value` when it is there with the
// right JSON type; whether it was.
template <class T>
bool read_json_member(const nlohmann::ordered_json& object, const char* key, T& value) {
  const auto it = object.find(key);
  return it != object.end() && value_from_json(value, *it);
}

// Registers T's SaveToJson / LoadFromJson as its JSON form.
template <class T>
bool register_record_json_codec() {
  register_json_codec(
      zuv::type_info_of<T>(),
      [](const void* v, nlohmann::ordered_json& j) {
        j = nlohmann::ordered_json::object();
        static_cast<const T*>(v)->SaveToJson(j);
      },
      [](void* v, const nlohmann::ordered_json& j) {
        if (!j.is_object()) return false;
        static_cast<T*>(v)->LoadFromJson(j);
        return true;
      });
  return true;
}

// The text of a stored JSON document: compact, non-ASCII escaped; bytes that
// are no UTF-8 (a file name of another encoding) become U+FFFD instead of
// stopping the save.
std::string json_document_text(const nlohmann::ordered_json& json);

// A task's working file: the JSON object stored at `path`; false when it
// cannot be read or is no object, and when it is no plain file of the
// effective user's own (a link is not followed).
bool read_json_object(const std::string& path, nlohmann::ordered_json& object);
// Saves `object` at `path` (json_document_text) in one atomic step, making
// its folder; a failure names the call, errno and path.
[[nodiscard]] zuv::TResult write_json_object(const std::string& path, const nlohmann::ordered_json& object);

// ---------------------------------------------------------------------------
// Media source

enum class eMediaSourceType : uint8_t {
  media_source_unknown,
  media_source_file,
  media_source_dvd,
  media_source_bluray,
  media_source_concat,
};
ZUV_DESCRIBE_ENUM(eMediaSourceType, "tessaro.interfaces", media_source_unknown, media_source_file,
                  media_source_dvd, media_source_bluray, media_source_concat)

class TSourceFolder;

// What one conversion reads: a file, a disc (root folder or image, with an
// optional playlist or title and angle) or numbered part files joined into
// one input.
struct TMedia_source {
  std::string display_title;        // shown to the user; not part of the identity
  std::vector<std::string> medias;  // the file, the disc root, or the parts in order
  eMediaSourceType source_type = eMediaSourceType::media_source_unknown;
  int64_t playlist_id = 0;   // Blu-ray playlist or DVD title; -1 when none
  int64_t angle_id = 0;      // -1 when none
  int64_t duration_sec = 0;  // known in advance (playlist listing); 0 when unknown
  // Found by a walk of a folder the user dropped, not named by the user: its
  // file is taken only where it lies in that folder, links followed
  // (tessaro_source_files.h). Neither stored nor part of the identity.
  bool from_folder = false;
  // That folder, while the addition that walked it holds it: the source's
  // files are opened in it, not by their paths. Neither stored nor part of
  // the identity.
  std::weak_ptr<const TSourceFolder> folder;

  void clear() { *this = TMedia_source{}; }

  // Classifies a path: a Blu-ray or DVD folder tree (or a Blu-ray image above
  // 8 GiB), part files of a transport stream ("film.001.ts", "film.ts" with
  // "film.ts.1"...) or of a split file ("film.mkv.001"...), or a single file.
  // A path that names no file is tried URL-decoded. False, with kind unknown
  // and no paths, when nothing usable is found.
  bool init_type(std::string_view path);
  // The folder that holds the source: the first path's folder with its "/"
  // for files and parts, the first path itself for discs.
  bool have_base_directory(std::string& folder) const;

  // The member "media_source" of `parent`; the older form of a parent with a
  // "sources" array of paths is read too. True when there is a path.
  bool LoadFromJson(const nlohmann::ordered_json& parent);
  void SaveToJson(nlohmann::ordered_json& parent) const;
};
ZUV_DESCRIBE_RECORD(TMedia_source, "tessaro.interfaces", display_title, medias, source_type, playlist_id,
                    angle_id, duration_sec)

std::string media_source_first_file(const TMedia_source& source);
// The identity of a source: MD5 of the kind's name, the paths, and the
// playlist, angle and duration when set, as 32 lower-case hex digits.
std::string media_source_hash(const TMedia_source& source);

// ---------------------------------------------------------------------------
// Probe-result records. Field names are ffprobe's keys.

// A name and value: a tag or a side-data entry.
struct Tffmpeg_tag {
  std::string name;
  std::string value;

  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_tag, "tessaro.interfaces", name, value)

// One FFmpeg log line. Its JSON members are "context", "address", "severity",
// "message", "level" and "category".
struct Tffmpeg_log {
  std::string codec_context;  // the component that logged
  std::string codec_address;  // its address in hexadecimal
  std::string severity;       // the level word of the line
  std::string message;
  int32_t level = 0;  // FFmpeg log level
  int32_t category = 0;

  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_log, "tessaro.interfaces", codec_context, codec_address, severity, message, level,
                    category)
[[maybe_unused]] inline const bool tffmpeg_log_json_codec = register_record_json_codec<Tffmpeg_log>();

enum class Effmpegdisposition : uint8_t {
  disposition_default,
  disposition_dub,
  disposition_original,
  disposition_comment,
  disposition_lyrics,
  disposition_karaoke,
  disposition_forced,
  disposition_hearing_impaired,
  disposition_visual_impaired,
  disposition_clean_effects,
  disposition_attached_pic,
  disposition_timed_thumbnails,
  disposition_captions,
  disposition_descriptions,
  disposition_metadata,
  disposition_dependent,
  disposition_still_image,
};
ZUV_DESCRIBE_ENUM(Effmpegdisposition, "tessaro.interfaces", disposition_default, disposition_dub,
                  disposition_original, disposition_comment, disposition_lyrics, disposition_karaoke,
                  disposition_forced, disposition_hearing_impaired, disposition_visual_impaired,
                  disposition_clean_effects, disposition_attached_pic, disposition_timed_thumbnails,
                  disposition_captions, disposition_descriptions, disposition_metadata, disposition_dependent,
                  disposition_still_image)
using Effmpegdispositions = zuv::TEnumSet<Effmpegdisposition>;

// ffprobe's format section.
struct Tffmpeg_format_info {
  std::string filename;
  int32_t nb_streams = 0;
  int32_t nb_programs = 0;
  std::string format_name;
  std::string format_long_name;
  double start_time = 0;  // seconds
  double duration = 0;    // seconds
  int64_t size = 0;
  int64_t bit_rate = 0;
  int32_t probe_score = 0;
  std::vector<Tffmpeg_tag> tags;

  bool LoadFromJson(const nlohmann::ordered_json& json);  // true with a format name
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_format_info, "tessaro.interfaces", filename, nb_streams, nb_programs, format_name,
                    format_long_name, start_time, duration, size, bit_rate, probe_score, tags)

// ffprobe's stream section. Integer times count units of `time_base`.
struct Tffmpeg_stream_info {
  int32_t index = 0;
  std::string codec_name;
  std::string codec_long_name;
  std::string profile;
  std::string codec_type;
  std::string codec_time_base;
  std::string codec_tag_string;
  uint64_t codec_tag = 0;
  std::string time_base;  // "1/90000"
  int64_t start_pts = 0;
  double start_time = 0;
  int64_t duration_ts = 0;
  double duration = 0;
  int64_t bit_rate = 0;
  int64_t max_bit_rate = 0;
  int32_t bits_per_raw_sample = 0;
  int32_t nb_frames = 0;
  int32_t nb_read_frames = 0;
  int32_t nb_read_packets = 0;
  int32_t extradata_size = 0;
  Effmpegdispositions disposition;
  std::vector<Tffmpeg_tag> tags;
  std::vector<Tffmpeg_tag> side_datas;
  int32_t width = 0;
  int32_t height = 0;
  int32_t coded_width = 0;
  int32_t coded_height = 0;
  bool closed_captions = false;
  bool film_grain = false;
  int32_t has_b_frames = 0;
  std::string sample_aspect_ratio;
  std::string display_aspect_ratio;
  std::string pix_fmt;
  int32_t level = 0;
  std::string color_range;
  std::string color_space;
  std::string color_transfer;
  std::string color_primaries;
  std::string chroma_location;
  std::string field_order;
  std::string timecode;
  int32_t refs = 0;
  bool is_avc = false;
  int32_t nal_length_size = 0;
  std::string id;
  std::string r_frame_rate;    // "30000/1001"
  std::string avg_frame_rate;  // "30000/1001"
  std::string sample_fmt;
  int32_t sample_rate = 0;
  int32_t channels = 0;
  std::string channel_layout;
  int32_t bits_per_sample = 0;
  int32_t dmix_mode = 0;
  double ltrt_cmixlev = 0;
  double ltrt_surmixlev = 0;
  double loro_cmixlev = 0;
  double loro_surmixlev = 0;

  // The first tag (side-data entry) of that name, ASCII case ignored; false
  // and a cleared tag when there is none.
  bool have_tag(std::string_view name, Tffmpeg_tag& tag) const;
  bool have_side(std::string_view name, Tffmpeg_tag& tag) const;

  bool LoadFromJson(const nlohmann::ordered_json& json);  // true with a codec name
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD_2(Tffmpeg_stream_info, "tessaro.interfaces",
                      (index, codec_name, codec_long_name, profile, codec_type, codec_time_base, codec_tag_string,
                       codec_tag, time_base, start_pts, start_time, duration_ts, duration, bit_rate, max_bit_rate,
                       bits_per_raw_sample, nb_frames, nb_read_frames, nb_read_packets, extradata_size,
                       disposition, tags, side_datas, width, height, coded_width, coded_height, closed_captions),
                      (film_grain, has_b_frames, sample_aspect_ratio, display_aspect_ratio, pix_fmt, level,
                       color_range, color_space, color_transfer, color_primaries, chroma_location, field_order,
                       timecode, refs, is_avc, nal_length_size, id, r_frame_rate, avg_frame_rate, sample_fmt,
                       sample_rate, channels, channel_layout, bits_per_sample, dmix_mode, ltrt_cmixlev,
                       ltrt_surmixlev, loro_cmixlev, loro_surmixlev))

// ffprobe's packet section.
struct Tffmpeg_packet_info {
  uint32_t packet_index = 0;
  std::string codec_type;
  int32_t stream_index = 0;
  int64_t pts = 0;
  double pts_time = 0;
  int64_t dts = 0;
  double dts_time = 0;
  int64_t duration = 0;
  double duration_time = 0;
  int64_t size = 0;
  int64_t pos = 0;
  std::string flags;
  std::vector<Tffmpeg_tag> side_datas;

  bool LoadFromJson(const nlohmann::ordered_json& json);  // true with a codec type
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_packet_info, "tessaro.interfaces", packet_index, codec_type, stream_index, pts,
                    pts_time, dts, dts_time, duration, duration_time, size, pos, flags, side_datas)

// ffprobe's frame section.
struct Tffmpeg_frame_info {
  std::string media_type;
  int32_t stream_index = 0;
  bool key_frame = false;
  int64_t pts = 0;
  double pts_time = 0;
  int64_t pkt_dts = 0;
  double pkt_dts_time = 0;
  int64_t best_effort_timestamp = 0;
  double best_effort_timestamp_time = 0;
  int64_t pkt_duration = 0;
  double pkt_duration_time = 0;
  int64_t pkt_pos = 0;
  int32_t pkt_size = 0;
  std::vector<Tffmpeg_tag> side_datas;
  std::vector<Tffmpeg_tag> tags;
  std::vector<Tffmpeg_log> logs;
  int32_t width = 0;
  int32_t height = 0;
  std::string pix_fmt;
  std::string sample_aspect_ratio;
  char16_t pict_type = 0;  // 'I', 'P', 'B'...; stored as its code
  int32_t coded_picture_number = 0;
  int32_t display_picture_number = 0;
  bool interlaced_frame = false;
  bool top_field_first = false;
  bool repeat_pict = false;
  std::string color_range;
  std::string color_space;
  std::string color_primaries;
  std::string color_transfer;
  std::string chroma_location;
  std::string sample_fmt;
  int32_t nb_samples = 0;
  int32_t channels = 0;
  std::string channel_layout;

  bool LoadFromJson(const nlohmann::ordered_json& json);  // true with a media type
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_frame_info, "tessaro.interfaces", media_type, stream_index, key_frame, pts, pts_time,
                    pkt_dts, pkt_dts_time, best_effort_timestamp, best_effort_timestamp_time, pkt_duration,
                    pkt_duration_time, pkt_pos, pkt_size, side_datas, tags, logs, width, height, pix_fmt,
                    sample_aspect_ratio, pict_type, coded_picture_number, display_picture_number,
                    interlaced_frame, top_field_first, repeat_pict, color_range, color_space, color_primaries,
                    color_transfer, chroma_location, sample_fmt, nb_samples, channels, channel_layout)

// ffprobe's subtitle section.
struct Tffmpeg_subtitle_info {
  std::string media_type;
  int64_t pts = 0;
  double pts_time = 0;
  int32_t format = 0;
  int64_t start_display_time = 0;
  int64_t end_display_time = 0;
  int32_t num_rects = 0;

  bool LoadFromJson(const nlohmann::ordered_json& json);  // true with a media type
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_subtitle_info, "tessaro.interfaces", media_type, pts, pts_time, format,
                    start_display_time, end_display_time, num_rects)

// ffprobe's program section with the program's streams.
struct tffmpeg_program_info {
  int32_t program_id = 0;
  int32_t program_num = 0;
  int32_t nb_streams = 0;
  int32_t pmt_pid = 0;
  int32_t pcr_pid = 0;
  std::vector<Tffmpeg_stream_info> stream;

  bool LoadFromJson(const nlohmann::ordered_json& json);  // true with a program id
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(tffmpeg_program_info, "tessaro.interfaces", program_id, program_num, nb_streams, pmt_pid,
                    pcr_pid, stream)

// ffprobe's chapter section. `start` and `end` count units of `time_base`.
struct Tffmpeg_chapter_info {
  int64_t id = 0;
  std::string time_base;
  int64_t start = 0;
  double start_time = 0;
  int64_t end = 0;
  double end_time = 0;
  std::vector<Tffmpeg_tag> tags;

  bool LoadFromJson(const nlohmann::ordered_json& json);  // true with an id
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_chapter_info, "tessaro.interfaces", id, time_base, start, start_time, end, end_time,
                    tags)

// The probe result of one source.
// A part of a source of numbered parts joined one after the other (its time
// stamps start again) whose picture starts without a key frame: the frames
// before its first key frame cannot be decoded from it, and would be
// decoded from the end of the part before it. The conversion leaves them
// out, as it would of the part alone.
struct TPartLeadIn {
  std::string name;       // the part's file name
  double start = 0;       // where the part starts in the joined source, seconds
  double key_frame = 0;   // its first key frame, seconds after the part's start
  int32_t frames = 0;     // the video frames shown before it
  int32_t stream = 0;     // the index of the video stream
};
ZUV_DESCRIBE_RECORD(TPartLeadIn, "tessaro.interfaces", name, start, key_frame, frames, stream)

struct tffmpeg_source_info {
  bool have_infos = false;  // the probe succeeded and the rest is valid
  TMedia_source source;
  std::string source_hash;
  Tffmpeg_format_info format;
  std::vector<tffmpeg_program_info> programs;
  std::vector<Tffmpeg_stream_info> streams;  // in ffprobe's order; outputs refer to them by index
  std::vector<Tffmpeg_chapter_info> chapters;
  std::vector<Tffmpeg_packet_info> packets;
  std::vector<Tffmpeg_frame_info> frames;
  std::vector<Tffmpeg_subtitle_info> subtitles;
  std::vector<uint8_t> thumb_data;  // PNG picture of the source; empty until one is made
  // Of numbered parts joined one after the other: those that start without
  // a key frame ("part_lead_ins", stored only when there are any).
  std::vector<TPartLeadIn> part_lead_ins;

  void clear() { *this = tffmpeg_source_info{}; }

  // Only "have_infos" unless it is true; then the source ("media_source"),
  // its hash, the format, the lists and the picture (Base64).
  void SaveToJson(nlohmann::ordered_json& json) const;
  // True when "have_infos" is true and the source has a path. Invalid Base64
  // loses only the picture.
  bool LoadFromJson(const nlohmann::ordered_json& json);
};
ZUV_DESCRIBE_RECORD(tffmpeg_source_info, "tessaro.interfaces", have_infos, source, source_hash, format, programs,
                    streams, chapters, packets, frames, subtitles, thumb_data, part_lead_ins)

// ---------------------------------------------------------------------------
// Rate control and the bitrate and quality models
//
// Bitrates are whole kbit/s (1000 bit/s). Qualities are percents, 0 the
// worst and 100 the best that a codec family's scale allows, kept as 32-bit
// floats; they become the family's own values (a CRF, a quantizer, a VBR
// level) only when an encoder's options are built. Rounding is to the
// nearest integer, halves to even.

// How an encoder is driven: its family's default quality, the bitrate, the
// quality, or the quality with the bitrate as a limit.
enum class eratecontrol_preset : uint8_t { automatic, bitrate, quality, both };
ZUV_DESCRIBE_ENUM(eratecontrol_preset, "tessaro.interfaces", automatic, bitrate, quality, both)

// A percent (clamped to 0..100) as a value of the scale.
int32_t quality_percent_to_q(const TFFmpegCodecQRange& range, float percent);
// A value of the scale as a percent, clamped to 0..100.
float q_to_quality_percent(int32_t q, const TFFmpegCodecQRange& range);
// The bitrate at quality value q relative to the bitrate at 23 (1 for q < 0).
double h264_quality_factor(int32_t q);
double codec_quality_factor(int32_t q);
// A sensible bitrate in kbit/s for a frame size at quality value q; 0 for an
// empty frame.
double h264_bitrate_model(int32_t width, int32_t height, int32_t q);
double codec_bitrate_model(int32_t width, int32_t height, int32_t q);

// The rate control of one video or audio output: how the encoder is driven,
// the bitrates and qualities possible and sensible for the output's codec
// and frame size or channel count, and what the user chose. Only the preset
// and the user's values are stored; the rest is derived again by the limits
// operations after loading.
struct TFFconv_ratecontrol {
  eratecontrol_preset preset = eratecontrol_preset::automatic;
  evideo_codec video_codec = evideo_codec::none;  // the limits' codec; none in an audio record
  eaudio_codec audio_codec = eaudio_codec::none;  // none in a video record
  int32_t min_bitrate = 0;                         // what the codec accepts
  int32_t max_bitrate = 0;
  int32_t sane_min_bitrate = 0;                    // the sensible range
  int32_t sane_max_bitrate = 0;
  int32_t sane_bitrate = 0;
  std::vector<int32_t> bitrate_table;  // ascending: the only bitrates the codec allows (AC-3, MP3)
  float sane_min_quality = 0;          // percents of the reasonable worst, best and default
  float sane_max_quality = 0;
  float sane_quality = 0;
  int32_t quality_steps = 0;  // slider steps over the full percent range
  float user_quality = 0;
  int32_t user_bitrate = 0;
  bool have_user_bitrate = false;
  bool have_user_quality = false;
  bool have_q_mode = false;  // the codec can be driven by quality
  bool have_b_mode = false;  // ... by bitrate
  int32_t a_channels = 0;    // an audio record's channel count and sample rate
  int32_t a_samplerate = 0;

  // The limits of a codec (the frame size is not kept); the preset and the
  // user's values stay.
  void preset_video_limits(evideo_codec codec, int32_t width, int32_t height);
  void preset_audio_limits(eaudio_codec codec, int32_t channels, int32_t samplerate);
  // The user's bitrate (snapped to the table where there is one), else the
  // sane bitrate.
  int32_t getcurrent_bitrate() const;
  // Stores a user bitrate unless it is the one already in force.
  void setcurrent_bitrate(int32_t kbps);
  // The user's quality clamped to 0..100, else the sane quality.
  float getcurrent_quality() const;
  void setcurrent_quality(float percent);
  // The quality slider: its range (sane or full) and step, written only
  // when the codec has a quality mode; answers the current quality (0
  // without a quality mode).
  double q_trackbar(double& minimum, double& maximum, double& step, bool sane) const;
  // The same for the bitrate slider.
  double bitrate_trackbar(double& minimum, double& maximum, double& step, bool sane) const;
  // The bitrate the current settings should produce.
  int32_t estimate_current_bitrate() const;
  // The quality in force mapped onto low..high.
  double estimate_current_quality(bool sane, double low, double high) const;
  // A bitrate made valid for the codec: snapped to the table, or clamped to
  // the codec's limits.
  int32_t adjust_bitrate(int32_t kbps) const;

  // "preset" (ordinal), "user_quality", "user_bitrate", "have_user_bitrate",
  // "have_user_quality"; loading reads those (a missing one as empty) and
  // leaves the rest, and clears the whole record given no object (false).
  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(TFFconv_ratecontrol, "tessaro.interfaces", preset, video_codec, audio_codec, min_bitrate,
                    max_bitrate, sane_min_bitrate, sane_max_bitrate, sane_bitrate, bitrate_table, sane_min_quality,
                    sane_max_quality, sane_quality, quality_steps, user_quality, user_bitrate, have_user_bitrate,
                    have_user_quality, have_q_mode, have_b_mode, a_channels, a_samplerate)
[[maybe_unused]] inline const bool tffconv_ratecontrol_json_codec = register_record_json_codec<TFFconv_ratecontrol>();

// ---------------------------------------------------------------------------
// Conversion settings
//
// The outputs are stored by the walker: every field under its name except
// the link to the probed stream, codecs by value name, the rate control in
// its own form. Audio outputs store their rate control too (the audio
// profile drives it); one stored without it loads at the preset automatic
// with no user values.

// The conversion profile; it decides the container.
enum class econvert_profiles : uint8_t { mp4_safe, webm_normal, hevc_normal, hype_av1, mp3_audio };
ZUV_DESCRIBE_ENUM(econvert_profiles, "tessaro.interfaces", mp4_safe, webm_normal, hevc_normal, hype_av1, mp3_audio)

struct TFFconv_video_output {
  bool enabled = false;
  int32_t source_input = 0;   // the FFmpeg input that holds the source stream
  int32_t source_stream = 0;  // index into the probe result's streams
  // The probed stream, linked by apply_limits; not stored, not owned, valid
  // while the task's probe result lives unchanged; may be unset.
  const Tffmpeg_stream_info* source_infos = nullptr;
  double source_duration = 0;   // seconds
  int64_t source_datasize = 0;  // bytes
  evideo_codec video_codec = evideo_codec::none;  // copy keeps the stream
  std::string video_lang;
  int32_t video_width = 0;
  int32_t video_height = 0;
  bool video_scaling = false;    // scale the picture to the output size
  bool video_framerate = false;  // change the frame rate to video_fps
  eencoding_speed encoding_speed = eencoding_speed::normal;
  TFFconv_ratecontrol rate_control;
  std::string video_fps;  // rational text, "30000/1001"
  std::string video_aspect_ratio;

  void clear() { *this = TFFconv_video_output{}; }
  // Bytes for `duration` seconds (at most the stream's own duration): the
  // source's size for a copied stream, else from the bitrate estimate.
  int64_t estimate_raw_datasize(double duration) const;
  // No object: cleared and false.
  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(TFFconv_video_output, "tessaro.interfaces", enabled, source_input, source_stream, source_infos,
                    source_duration, source_datasize, video_codec, video_lang, video_width, video_height,
                    video_scaling, video_framerate, encoding_speed, rate_control, video_fps, video_aspect_ratio)

struct TFFconv_audio_output {
  bool enabled = false;
  int32_t source_input = 0;
  int32_t source_stream = 0;
  const Tffmpeg_stream_info* source_infos = nullptr;  // as for video
  double source_duration = 0;
  int64_t source_datasize = 0;
  eaudio_codec audio_codec = eaudio_codec::none;
  std::string audio_lang;
  int32_t audio_kbps = 0;        // bitrate of the source stream
  int32_t audio_samplerate = 0;  // Hz
  int32_t audio_channels = 0;
  bool force_samplerate = false;
  bool force_channels = false;
  std::string audio_layout;  // "5.1", "stereo"
  bool force_layout = false;
  TFFconv_ratecontrol rate_control;

  void clear() { *this = TFFconv_audio_output{}; }
  // As for video, without the copy case.
  int64_t estimate_raw_datasize(double duration) const;
  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(TFFconv_audio_output, "tessaro.interfaces", enabled, source_input, source_stream, source_infos,
                    source_duration, source_datasize, audio_codec, audio_lang, audio_kbps, audio_samplerate,
                    audio_channels, force_samplerate, force_channels, audio_layout, force_layout, rate_control)

struct TFFconv_subtitle_output {
  bool enabled = false;
  int32_t source_input = 0;
  int32_t source_stream = 0;
  const Tffmpeg_stream_info* source_infos = nullptr;
  int64_t source_datasize = 0;
  esubtitle_codec subtitle_codec = esubtitle_codec::none;
  std::string subtitle_lang;

  void clear() { *this = TFFconv_subtitle_output{}; }
  // The source's size, whatever the duration.
  int64_t estimate_raw_datasize(double duration) const;
  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(TFFconv_subtitle_output, "tessaro.interfaces", enabled, source_input, source_stream,
                    source_infos, source_datasize, subtitle_codec, subtitle_lang)

// Everything a conversion task will produce from its source: the target,
// the profile, and one output per video, audio and subtitle stream to write.
// The bitrate, quality and preset operations act on the driven outputs:
// every audio output with the profile mp3_audio, every video output with
// any other, enabled or not.
struct TFFconv_settings {
  TMedia_source source;
  std::string hash;  // the source's identity (media_source_hash)
  std::string final_folder;
  std::string final_name;
  std::string final_ext;  // with its dot
  double source_duration = 0;   // seconds
  int64_t source_datasize = 0;  // bytes
  double start_time = 0;        // seconds into the source; 0 from the beginning
  double duration_limit = 0;    // seconds; 0 or less for no limit
  int64_t filesize_limit = 0;   // bytes; carried and stored only
  zuv::TDateTime saved_ts = 0;  // local date-time of the last save
  bool keep_source_datetime = false;
  econvert_profiles profile = econvert_profiles::mp4_safe;
  std::vector<TFFconv_video_output> out_videos;
  std::vector<TFFconv_audio_output> out_audios;
  std::vector<TFFconv_subtitle_output> out_stts;

  void init() { *this = TFFconv_settings{}; }
  // Reads the record ("media_source" or the older "sources", the scalars,
  // "profile" by ordinal, "out_videos", "out_audios", "out_subtitles"); a
  // missing or mistyped member reads as empty. True when "saved_ts" is
  // above 0.
  bool LoadFromJson(const nlohmann::ordered_json& json);
  // Sets saved_ts to now, then writes the record into `json`.
  void SaveToJson(nlohmann::ordered_json& json);

  // ".mp4", ".webm", ".mp3" or ".mkv", by profile.
  std::string file_extension() const;
  // The muxer FFmpeg writes that file with ("-f"): "mp4", "webm", "mp3" or
  // "matroska".
  std::string muxer_name() const;
  // Seconds converted: from the start time to the end, at most the limit.
  double duration_in_force() const;
  // Bytes of the target file: the enabled outputs' sizes over the duration
  // in force, with the container's overhead.
  int64_t estimate_output_filesize() const;
  // Derives every output's limits again and links each output whose stream
  // index is valid to its probed stream.
  void apply_limits(const tffmpeg_source_info& info);
  // Set a bitrate (clamped to each output's codec limits), a quality
  // (clamped to 0..100, and with `sane` to each output's sane range in turn)
  // or a preset on the driven outputs; true when any changed.
  bool apply_bitrate(double kbps);
  bool apply_quality_percent(bool sane, float percent);
  bool apply_ratecontrol_preset(eratecontrol_preset preset);
  // The size slider in kilobits: the enabled audio outputs' bitrates plus
  // the first enabled video output's bitrate slider, over the duration in
  // force; step a hundredth of the range. Answers the current size.
  double target_size_trackbar(double& minimum, double& maximum, double& step, bool sane) const;
  // Gives the first enabled video output the bitrate that makes the target
  // `kilobits` large (not clamped to the codec's limits); false with the
  // audio profile, no duration, no enabled video output or no bitrate left
  // beside the audio.
  bool apply_size(double kilobits);
  // The index-th enabled output of its kind (counting enabled ones only), or
  // its rate control, copied; false when there are not that many.
  bool have_video(TFFconv_video_output& output, int32_t index) const;
  bool have_audio(TFFconv_audio_output& output, int32_t index) const;
  bool have_subtt(TFFconv_subtitle_output& output, int32_t index) const;
  bool have_video_rc(TFFconv_ratecontrol& rate_control, int32_t index) const;
  bool have_audio_rc(TFFconv_ratecontrol& rate_control, int32_t index) const;

private:
  std::vector<TFFconv_ratecontrol*> driven_rate_controls();
  // The bitrate estimates of the enabled audio outputs, added up.
  int32_t audio_bitrate_sum() const;
};
ZUV_DESCRIBE_RECORD(TFFconv_settings, "tessaro.interfaces", source, hash, final_folder, final_name, final_ext,
                    source_duration, source_datasize, start_time, duration_limit, filesize_limit, saved_ts,
                    keep_source_datetime, profile, out_videos, out_audios, out_stts)

// The kind of file a container of the profiles is, as a file dialog names it
// ("MPEG-4 Video" for ".mp4", "Matroska Video" for ".mkv"), untranslated;
// empty for another extension.
std::string container_file_type(std::string_view extension);

// ---------------------------------------------------------------------------
// Capability records: what the FFmpeg and ffprobe builds offer, one record
// per line or block of their listings. Stored forms: every field under its
// name (sets as "a,b"), lists as arrays; LoadFromJson empties the record
// first and answers whether the record has a name (the software record: a
// version).

// ffprobe's program version section.
struct Tffmpeg_software_version_info {
  std::string version;
  std::string copyright;
  std::string compiler_ident;
  std::string configuration;

  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_software_version_info, "tessaro.interfaces", version, copyright, compiler_ident,
                    configuration)

// One library of ffprobe's library versions.
struct Tffmpeg_library_version_info {
  std::string name;
  int32_t major = 0;
  int32_t minor = 0;
  int32_t micro = 0;
  int64_t version = 0;  // the packed version number
  std::string ident;

  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_library_version_info, "tessaro.interfaces", name, major, minor, micro, version, ident)

enum class eFFmpegPixelFormatInfoFlag : uint8_t { big_endian, palette, bitstream, hwaccel, planar, rgb, alpha, pseudopal };
ZUV_DESCRIBE_ENUM(eFFmpegPixelFormatInfoFlag, "tessaro.interfaces", big_endian, palette, bitstream, hwaccel, planar,
                  rgb, alpha, pseudopal)
using eFFmpegPixelFormatInfoFlags = zuv::TEnumSet<eFFmpegPixelFormatInfoFlag>;

struct Tffmpeg_pixel_component_info {
  int32_t index = 0;
  int32_t bit_depth = 0;

  void LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_pixel_component_info, "tessaro.interfaces", index, bit_depth)

// ffprobe's pixel format section.
struct Tffmpeg_pixel_format_info {
  std::string name;
  int32_t nb_components = 0;
  int32_t log2_chroma_w = 0;
  int32_t log2_chroma_h = 0;
  int32_t bits_per_pixel = 0;
  eFFmpegPixelFormatInfoFlags flags;
  std::vector<Tffmpeg_pixel_component_info> component;

  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_pixel_format_info, "tessaro.interfaces", name, nb_components, log2_chroma_w,
                    log2_chroma_h, bits_per_pixel, flags, component)

// One line of FFmpeg's format listing.
struct Tffmpeg_format_support {
  bool demux = false;  // D
  bool mux = false;    // E
  std::string name;
  std::string description;

  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_format_support, "tessaro.interfaces", demux, mux, name, description)

// One named value of a coder option.
struct Tffmpeg_codec_param_choice {
  std::string choice_name;
  std::string choice_value;
  std::string choice_flags;
  std::string choice_description;
};

// One coder option of FFmpeg's coder help, with its flag letters.
struct Tffmpeg_codec_param {
  std::string param_name;
  std::string param_type;
  bool encoding_param = false;   // E
  bool decoding_param = false;   // D
  bool filtering_param = false;  // F
  bool video_param = false;      // V
  bool audio_param = false;      // A
  bool subtitle_param = false;   // S
  bool exported = false;         // X
  bool readonly = false;         // R
  bool bsf_param = false;        // B
  bool runtime_param = false;    // T
  bool deprecated_param = false; // P
  std::string param_description;
  bool have_range = false;
  std::string from_value;
  std::string to_value;
  bool have_default = false;
  std::string default_value;
  std::vector<Tffmpeg_codec_param_choice> choices;
};

// One decoder or encoder of a codec.
struct Tffmpeg_codec_options {
  std::string format_name;
  std::string codec_id;
  std::string codec_longname;
  std::string general_capabilities;
  std::string threading_capabilities;
  std::string supported_pixel_formats;
  std::string supported_hardware_devices;
  std::string supported_sample_rates;
  std::string supported_sample_formats;
  std::string supported_channel_layouts;
  bool is_encoder = false;
  std::vector<Tffmpeg_codec_param> params;
};

// One line of FFmpeg's codec listing; the coder lists are filled for the
// supported codecs only and are not stored.
struct Tffmpeg_codec_support {
  bool decoding = false;
  bool encoding = false;
  bool is_video = false;
  bool is_audio = false;
  bool is_subtt = false;
  bool is_mdata = false;
  bool intra_frame_only = false;
  bool lossy = false;
  bool lossless = false;
  std::string name;
  std::string description;
  std::vector<Tffmpeg_codec_options> decoders;
  std::vector<Tffmpeg_codec_options> encoders;

  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_codec_support, "tessaro.interfaces", decoding, encoding, is_video, is_audio, is_subtt,
                    is_mdata, intra_frame_only, lossy, lossless, name, description)

// One line of FFmpeg's encoder listing.
struct Tffmpeg_encoder_support {
  bool is_video = false;
  bool is_audio = false;
  bool is_subtt = false;
  bool frame_level_multithreading = false;
  bool slice_level_multithreading = false;
  bool is_experimental = false;
  bool draw_horizontal_band = false;
  bool direct_rendering = false;
  std::string name;
  std::string description;

  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_encoder_support, "tessaro.interfaces", is_video, is_audio, is_subtt,
                    frame_level_multithreading, slice_level_multithreading, is_experimental, draw_horizontal_band,
                    direct_rendering, name, description)

struct Tffmpeg_protocol_support {
  bool is_input = false;
  bool is_output = false;
  std::string name;

  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(Tffmpeg_protocol_support, "tessaro.interfaces", is_input, is_output, name)

// Everything together.
struct TFfmpeg_software_info {
  Tffmpeg_software_version_info software;
  std::vector<Tffmpeg_library_version_info> libraries;
  std::vector<Tffmpeg_pixel_format_info> pixel_formats;
  std::vector<Tffmpeg_format_support> formats;
  std::vector<Tffmpeg_codec_support> codecs;
  std::vector<Tffmpeg_protocol_support> protocols;

  // A missing array empties its list; true when anything was read (the
  // software object, a present array, or an element with a name).
  bool LoadFromJson(const nlohmann::ordered_json& json);
  void SaveToJson(nlohmann::ordered_json& json) const;
};
ZUV_DESCRIBE_RECORD(TFfmpeg_software_info, "tessaro.interfaces", software, libraries, pixel_formats, formats, codecs,
                    protocols)

// The codecs whose coders are examined: "h264", "hevc", "av1", "vp8", "vp9",
// "aac", "ac3", "mp3", after trimming blanks and lowering the case.
bool is_supported_codec(std::string_view name);

}  // namespace pellora
