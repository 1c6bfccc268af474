#include "tessaro_app/v1/tessaro_objects_convert.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <utility>

#include "core/text/core_interfaces.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/log/log_objects.h"
#include "core/process/os_runapp.h"
#include "core/files/path_utils.h"
#include "core/platform/caught.h"
#include "core/platform/errors.h"
#include "core/files/png_demuxer.h"
#include "core/text/utils_regex.h"
#include "core/text/utils_text_numbers.h"
#include "core/text/utils_rational.h"
#include "tessaro_app/v1/tessaro_objects_bluray.h"
#include "tessaro_app/v1/tessaro_objects_ffprobe.h"
#include "tessaro_app/v1/tessaro_owned_task.h"
#include "tessaro_app/v1/tessaro_source_formats.h"
#include "tessaro_app/v1/tessaro_subtitle_forms.h"

namespace pellora {

using zuv::ILogEventPtr;
using zuv::ILogGroupPtr;
using zuv::Tlog_kind;

// ---------------------------------------------------------------------------
// FFmpeg's log lines

namespace {

struct TLevelName {
  const char* name;
  int32_t level;
  Tlog_kind kind;
};

constexpr TLevelName kLevels[] = {
    {"quiet", -8, Tlog_kind::LK_UNDEFINED}, {"panic", 0, Tlog_kind::LK_CRITICAL},
    {"fatal", 8, Tlog_kind::LK_CRITICAL},   {"error", 16, Tlog_kind::LK_ERROR},
    {"warning", 24, Tlog_kind::LK_WARNING}, {"info", 32, Tlog_kind::LK_INFO},
    {"verbose", 40, Tlog_kind::LK_VERBOSE}, {"debug", 48, Tlog_kind::LK_DEBUG},
    {"trace", 56, Tlog_kind::LK_VERYVERBOSE},
};

constexpr int32_t kUnknownLevel = 56;

// "[libx264 @ 0x55d0c8a4bd40] [warning] message": FFmpeg prints the address
// with its "0x", which is not part of the address kept.
const zuv::TPcreRegex& context_pattern() {
  static const zuv::TPcreRegex rx(R"((?s)\[([\w-]+)\s+@\s+(?:0x)?([0-9a-f]+)\]\s+\[(\w+)\]\s+(.*))");
  return rx;
}
// "[error] message".
const zuv::TPcreRegex& severity_pattern() {
  static const zuv::TPcreRegex rx(R"((?s)\[(\w+)\]\s(\s*.*))");
  return rx;
}

bool tagged(const std::string& value) {
  return !value.empty() && value != "unknown" && value != "unspecified" && value != "reserved";
}

// The shortest side of a picture the video encoder takes: x265 and rav1e
// refuse pictures smaller than 16 by 16, SVT-AV1 smaller than 64 by 64;
// every other encoder takes 2 by 2, 4:2:0's least.
int32_t smallest_side(const std::string& encoder) {
  if (encoder == "libx265" || encoder == "librav1e") return 16;
  if (encoder == "libsvtav1") return 64;
  return 2;
}

// A side grown to the encoder's least, even for 4:2:0.
int32_t grown_side(int32_t side, int32_t least) { return std::max(least, side + side % 2); }

// Whether the BT.709 tags (and the scaler's BT.709 matrix) describe the
// source: it carries them, or carries no colour tags at all. Other sources
// (BT.601, HDR) keep the tags FFmpeg carries over from them.
bool bt709_source(const tffmpeg_source_info& info, int32_t stream_index) {
  for (const auto& stream : info.streams) {
    if (stream.index != stream_index) continue;
    for (const std::string* value : {&stream.color_space, &stream.color_primaries, &stream.color_transfer})
      if (tagged(*value) && *value != "bt709") return false;
    return true;
  }
  return true;
}

bool has_video(const tffmpeg_source_info& info) {
  return std::any_of(info.streams.begin(), info.streams.end(),
                     [](const Tffmpeg_stream_info& s) { return s.codec_type == "video"; });
}

// The parts whose frames before their first key frame a video output
// leaves out: every part of the source that starts without one, unless the
// stream is copied.
std::vector<TPartLeadIn> left_out_lead_ins(const tffmpeg_source_info& info, const TFFconv_video_output& v,
                                           bool copies) {
  std::vector<TPartLeadIn> leads;
  if (copies) return leads;
  for (const TPartLeadIn& lead : info.part_lead_ins)
    if (lead.stream == v.source_stream && lead.key_frame > 0) leads.push_back(lead);
  return leads;
}

// The frame rate of the picture a video output gives its filters' last
// step: the rate a frame-rate filter makes, else the source stream's.
double output_frame_rate(const tffmpeg_source_info& info, const TFFconv_video_output& v) {
  zuv::TRational rate = zuv::TRational::FromText(v.video_framerate ? v.video_fps : std::string());
  for (const auto& stream : info.streams) {
    if (!rate.Zero_or_invalid()) break;
    if (stream.index != v.source_stream) continue;
    rate = zuv::TRational::FromText(stream.avg_frame_rate);
    if (rate.Zero_or_invalid()) rate = zuv::TRational::FromText(stream.r_frame_rate);
  }
  return rate.Zero_or_invalid() ? 25.0 : rate.q2d();
}

// A filter that drops the frames of each part that starts without a key
// frame from the part's start to that key frame, by their times on the
// joined time line (each part starts where the list's durations put it);
// empty when there is none. Half a frame either way keeps the last frame
// of the part before and the key frame.
std::string lead_in_select(const tffmpeg_source_info& info, const TFFconv_video_output& v,
                           const std::shared_ptr<IffmpegEncoder>& encoder) {
  const bool copies = v.video_codec == evideo_codec::copy || (encoder && encoder->video_codec() == evideo_codec::copy);
  const std::vector<TPartLeadIn> leads = left_out_lead_ins(info, v, copies);
  if (leads.empty()) return {};
  const double half = 0.5 / output_frame_rate(info, v);
  std::string spans;
  for (const TPartLeadIn& lead : leads) {
    if (!spans.empty()) spans += "+";
    spans += zuv::format("gte(t,%.6f)*lt(t,%.6f)", lead.start - half, lead.start + lead.key_frame - half);
  }
  return "select='not(" + spans + ")'";
}

const char* subtitle_codec_text(esubtitle_codec codec) {
  switch (codec) {
    case esubtitle_codec::copy: return "copy";
    case esubtitle_codec::ass: return "ssa";
    case esubtitle_codec::srt: return "srt";
    case esubtitle_codec::dvd: return "dvdsub";
    case esubtitle_codec::webvtt: return "webvtt";
    case esubtitle_codec::mov_text: return "mov_text";
    case esubtitle_codec::none:
    case esubtitle_codec::bd: break;
  }
  return nullptr;
}

// "HH:nn:ss" of a number of seconds.
std::string elapsed_text(double seconds) { return zuv::log_format_date_time("hh:nn:ss", seconds / 86400.0); }

template <class E>
std::string value_name(E value) {
  return zuv::enum_to_string(&value, &zuv::type_info_of<E>());
}

void log_rate_control(const ILogGroupPtr& group, const TFFconv_ratecontrol& rc) {
  ILogEventPtr event;
  switch (rc.preset) {
    case eratecontrol_preset::automatic: group->AddLog(Tlog_kind::LK_INFO, "rate control: automatic"); return;
    case eratecontrol_preset::bitrate: group->AddLog(event, Tlog_kind::LK_INFO, "rate control: bitrate"); break;
    case eratecontrol_preset::quality: group->AddLog(event, Tlog_kind::LK_INFO, "rate control: quality"); break;
    case eratecontrol_preset::both: group->AddLog(event, Tlog_kind::LK_INFO, "rate control: both"); break;
  }
  if (!event) return;
  const bool bitrate = rc.preset == eratecontrol_preset::bitrate || rc.preset == eratecontrol_preset::both;
  const bool quality = rc.preset == eratecontrol_preset::quality || rc.preset == eratecontrol_preset::both;
  if (bitrate) event->AddLogText(zuv::format("bitrate: %d kbps", rc.getcurrent_bitrate()));
  if (quality) event->AddLogText(zuv::format("quality: %.2f %%", static_cast<double>(rc.getcurrent_quality())));
  event->commit();
}

const char* changed_text(bool changed) { return changed ? "changed from source" : "same as source"; }

// The output streams of each kind a command line of these settings asks for.
struct TStreamCounts {
  int32_t video = 0;
  int32_t audio = 0;
  int32_t subtitle = 0;
  int32_t total() const { return video + audio + subtitle; }
};

TStreamCounts counts_of(const std::vector<TKeptStream>& kept) {
  TStreamCounts c;
  for (const TKeptStream& k : kept) ++(k.kind == "video" ? c.video : k.kind == "audio" ? c.audio : c.subtitle);
  return c;
}

// Why a conversion of these settings cannot start; empty when it can.
std::string nothing_to_convert(const TFFconv_settings& s, const tffmpeg_source_info& info) {
  const std::vector<TKeptStream> kept = kept_streams(s, info, {});
  if (std::any_of(kept.begin(), kept.end(), [](const TKeptStream& k) { return k.kind != "subtitle"; })) return {};
  if (!kept.empty()) return "only subtitles are to be converted: the output would hold no picture or sound";
  const bool audio_source = std::any_of(info.streams.begin(), info.streams.end(),
                                        [](const Tffmpeg_stream_info& stream) { return stream.codec_type == "audio"; });
  if (s.profile == econvert_profiles::mp3_audio && !audio_source)
    return zuv::format("the profile \"%s\" needs an audio stream, and the source has none",
                       econvert_profiles_helper::ToString(s.profile));
  return "no stream of the source is to be converted";
}

std::string seconds_text(double seconds) { return zuv::format("%.2f s", seconds); }

// What keeps a file in a folder from growing: the file system's limit (FAT's
// 4 GiB) or the file-size limit this program's processes have (FFmpeg gets
// it too), whichever is smaller; 0 bytes when neither is known.
struct TFileSizeLimit {
  int64_t bytes = 0;
  bool own = false;  // the program's file-size limit, not the file system's
};

TFileSizeLimit file_size_limit(const std::string& folder) {
  TFileSizeLimit limit{zuv::TPath::GetLargestFileSize(folder), false};
  rlimit own{};
  if (::getrlimit(RLIMIT_FSIZE, &own) == 0 && own.rlim_cur != RLIM_INFINITY &&
      (limit.bytes == 0 || static_cast<int64_t>(own.rlim_cur) < limit.bytes))
    limit = {static_cast<int64_t>(own.rlim_cur), true};
  return limit;
}

// The bytes of a source's files (a DVD or Blu-ray folder counts for nothing
// there); the probe's size when they hold none.
int64_t source_bytes(const TMedia_source& source, const tffmpeg_source_info& info) {
  int64_t bytes = 0;
  for (const std::string& media : source.medias) {
    struct stat st {};
    if (::stat(media.c_str(), &st) == 0 && S_ISREG(st.st_mode)) bytes += static_cast<int64_t>(st.st_size);
  }
  return bytes > 0 ? bytes : info.format.size;
}

// A line of a block that "-progress" writes: "key=value", the key of lower-case
// letters, digits and "_" ("total_size=1024", "progress=end").
bool progress_block_line(std::string_view line, std::string_view& key, std::string_view& value) {
  const size_t equals = line.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  key = line.substr(0, equals);
  const auto key_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  if (!std::all_of(key.begin(), key.end(), key_char)) return false;
  value = line.substr(equals + 1);
  return value.find(' ') == std::string_view::npos;
}

}  // namespace


bool TConversionOutput::LoadFromJson(const nlohmann::ordered_json& json) {
  *this = TConversionOutput{};
  if (!json.is_object()) return false;
  record_from_json(*this, json);
  return true;
}

void TConversionOutput::SaveToJson(nlohmann::ordered_json& json) const { record_to_json(*this, json); }

bool parse_decoded_stream(std::string_view message, int32_t& input, int32_t& stream, TDecodedStream& decoded) {
  // "  Input stream #0:1 (video): 98 packets read (123 bytes); 75 frames decoded; "
  static const zuv::TPcreRegex rx(R"(^\s*Input stream #(\d{1,6}):(\d{1,6}) \((\w+)\): )"
                                  R"((\d{1,18}) packets read \(\d{1,20} bytes\); (\d{1,18}) frames decoded)");
  std::vector<std::string> groups;
  int64_t file = 0, index = 0;
  if (!rx.match(message, groups) || !zuv::text_to_int64(groups[1], file) || !zuv::text_to_int64(groups[2], index) ||
      !zuv::text_to_int64(groups[4], decoded.packets) || !zuv::text_to_int64(groups[5], decoded.frames))
    return false;
  input = static_cast<int32_t>(file);
  stream = static_cast<int32_t>(index);
  return true;
}

std::string undecodable_note(const std::string& source_name, const TUndecodableFrames& frames) {
  if (!frames.part_starts.empty()) {
    TUndecodableFrames own = frames;
    own.part_starts.clear();
    std::string note = own.any() ? undecodable_note(source_name, own) : std::string();
    for (const auto& [part, count] : frames.part_starts) {
      if (!note.empty()) note += "; ";
      note += undecodable_note(part, TUndecodableFrames{.at_start = count, .later = 0, .part_starts = {}});
    }
    return note;
  }
  if (frames.at_start > 0 && frames.later > 0)
    return zuv::format("%s: %d frames at its start could not be decoded (it begins in the middle of a group of "
                       "pictures), and %d further on (it is damaged)",
                       source_name, frames.at_start, frames.later);
  if (frames.at_start > 0)
    return zuv::format("%s: %d frames at its start could not be decoded: it begins in the middle of a group of "
                       "pictures",
                       source_name, frames.at_start);
  return zuv::format("%s: %d frames could not be decoded: it is damaged", source_name, frames.later);
}

std::string cut_short_note(const std::string& source_name, const TSourceCutShort& cut) {
  return zuv::format("%s ends at %.1f s of the %.1f s its header names: it was cut short, and the output holds "
                     "what it has",
                     source_name, cut.ends, cut.named);
}

bool ffmpeg_log_level(const std::string& severity, int32_t& level, Tlog_kind& kind) {
  for (const TLevelName& l : kLevels) {
    if (severity == l.name) {
      level = l.level;
      kind = l.kind;
      return true;
    }
  }
  level = kUnknownLevel;
  kind = Tlog_kind::LK_UNDEFINED;
  return false;
}

bool parse_ffmpeg_log_line(std::string_view line, Tffmpeg_log& record, Tlog_kind& kind) {
  record = Tffmpeg_log{};
  kind = Tlog_kind::LK_UNDEFINED;
  std::vector<std::string> groups;
  if (context_pattern().match(line, groups)) {
    record.codec_context = std::move(groups[1]);
    record.codec_address = std::move(groups[2]);
    record.severity = std::move(groups[3]);
    record.message = std::move(groups[4]);
  } else if (severity_pattern().match(line, groups)) {
    record.severity = std::move(groups[1]);
    record.message = std::move(groups[2]);
  } else {
    return false;
  }
  ffmpeg_log_level(record.severity, record.level, kind);
  return true;
}

// ---------------------------------------------------------------------------
// The settings a run converts with, as the task's log tells them

void log_conversion_settings(zuv::IObjectWithLog& task, const TFFconv_settings& s) {
  const ILogGroupPtr group = task.Getlog_group();
  if (!group) return;
  const ILogGroupPtr sg = group->new_group("");
  sg->AddLogText("Conversion settings");
  sg->AddLog(Tlog_kind::LK_INFO, "final folder: %s", s.final_folder);
  sg->AddLog(Tlog_kind::LK_INFO, "final name: %s", s.final_name);
  sg->AddLog(Tlog_kind::LK_INFO, "final extension: %s", s.final_ext);
  if (s.start_time > 0) sg->AddLog(Tlog_kind::LK_INFO, "start time: %s", elapsed_text(s.start_time));
  if (s.duration_limit > 0) sg->AddLog(Tlog_kind::LK_INFO, "max. duration: %s", elapsed_text(s.duration_limit));
  if (s.filesize_limit > 0)
    sg->AddLog(Tlog_kind::LK_INFO, "output filesize limit: %s (%d)", zuv::size_to_mb_text(s.filesize_limit),
               s.filesize_limit);
  sg->AddLog(Tlog_kind::LK_INFO, "keep source date and time", s.keep_source_datetime);
  sg->AddLog(Tlog_kind::LK_INFO, "conversion profile: %s", econvert_profiles_helper::ToString(s.profile));
  for (size_t i = 0; i < s.out_videos.size(); ++i) {
    const auto& v = s.out_videos[i];
    if (!v.enabled) continue;
    const ILogGroupPtr vg = sg->new_group("out_video_" + std::to_string(i));
    vg->AddLogText(zuv::format("video stream #%d", static_cast<int32_t>(i)));
    vg->AddLog(Tlog_kind::LK_INFO, "input file: #%d", v.source_input);
    vg->AddLog(Tlog_kind::LK_INFO, "input stream: #%d", v.source_stream);
    vg->AddLog(Tlog_kind::LK_INFO, "video codec: %s", value_name(v.video_codec));
    vg->AddLog(Tlog_kind::LK_INFO, "language id: %s", v.video_lang);
    vg->AddLog(Tlog_kind::LK_INFO,
               v.video_scaling ? "target resolution: %dx%d (rescaled)" : "target resolution: %dx%d (same as source)",
               v.video_width, v.video_height);
    vg->AddLog(Tlog_kind::LK_INFO, std::string("frame rate: %s (") + changed_text(v.video_framerate) + ")",
               v.video_fps);
    vg->AddLog(Tlog_kind::LK_INFO, "picture aspect ratio: %s", v.video_aspect_ratio);
    vg->AddLog(Tlog_kind::LK_INFO, "encoding hint: %s", value_name(v.encoding_speed));
    log_rate_control(vg, v.rate_control);
  }
  for (size_t i = 0; i < s.out_audios.size(); ++i) {
    const auto& a = s.out_audios[i];
    if (!a.enabled) continue;
    const ILogGroupPtr ag = sg->new_group("out_audio_" + std::to_string(i));
    ag->AddLogText(zuv::format("audio stream #%d", static_cast<int32_t>(i)));
    ag->AddLog(Tlog_kind::LK_INFO, "input file: #%d", a.source_input);
    ag->AddLog(Tlog_kind::LK_INFO, "input stream: #%d", a.source_stream);
    ag->AddLog(Tlog_kind::LK_INFO, "audio codec: %s", value_name(a.audio_codec));
    ag->AddLog(Tlog_kind::LK_INFO, "language id: %s", a.audio_lang);
    ag->AddLog(Tlog_kind::LK_INFO, "bitrate (kbps): %d", a.audio_kbps);
    ag->AddLog(Tlog_kind::LK_INFO, std::string("samplerate: %d (") + changed_text(a.force_samplerate) + ")",
               a.audio_samplerate);
    ag->AddLog(Tlog_kind::LK_INFO, std::string("channels: %d (") + changed_text(a.force_channels) + ")",
               a.audio_channels);
    ag->AddLog(Tlog_kind::LK_INFO, std::string("layout: %s (") + changed_text(a.force_layout) + ")",
               a.audio_layout);
    log_rate_control(ag, a.rate_control);
  }
  for (size_t i = 0; i < s.out_stts.size(); ++i) {
    const auto& t = s.out_stts[i];
    if (!t.enabled) continue;
    const ILogGroupPtr tg = sg->new_group("out_subtitle_" + std::to_string(i));
    tg->AddLogText(zuv::format("subtitle stream #%d", static_cast<int32_t>(i)));
    tg->AddLog(Tlog_kind::LK_INFO, "input file: #%d", t.source_input);
    tg->AddLog(Tlog_kind::LK_INFO, "input stream: #%d", t.source_stream);
    tg->AddLog(Tlog_kind::LK_INFO, "subtitle codec: %s", value_name(t.subtitle_codec));
    tg->AddLog(Tlog_kind::LK_INFO, "language id: %s", t.subtitle_lang);
  }
}

// ---------------------------------------------------------------------------
// The command line

zuv::TResultOf<TConvertCommand> build_convert_cmdline(const TConversionInputs& inputs, const std::string& preview_pipe,
                                                     zuv::IObjectWithLog* log) {
  // The one reason of a failure; whoever starts the run tells it.
  const auto fail = [](const std::string& reason) { return zuv::TResult::failure(reason); };
  const std::string& ffmpeg = inputs.ffmpeg;
  if (ffmpeg.empty()) return fail(zuv::translate("No FFmpeg executable available"));
  const auto& store = inputs.store;
  const TFFconv_settings& s = inputs.settings;
  const tffmpeg_source_info& info = inputs.source_info;
  // The task's log says why the input arguments could not be made.
  const std::vector<std::string>& input = inputs.input_args;
  if (input.empty()) return fail(zuv::translate("No input arguments for the source"));
  TConvertCommand command;
  std::vector<std::string>& args = command.args;
  std::vector<std::shared_ptr<IffmpegEncoder>>& encoders = command.encoders;
  // "-progress": key=value blocks on standard output, the last one with
  // the size of the finished output (the output check compares it). Verbose
  // lines: FFmpeg's account at its end of what it read and decoded of each
  // source stream (the run reads only that of them).
  args = {ffmpeg, "-hide_banner", "-y", "-loglevel", "+level+verbose", "-progress", "pipe:1"};
  args.insert(args.end(), input.begin(), input.end());
  int32_t n = 0;
  auto record = [&](const std::shared_ptr<IffmpegEncoder>& encoder) {
    for (const auto& e : encoders)
      if (e->codec_name() == encoder->codec_name()) return;
    encoders.push_back(encoder);
  };

  for (const auto& v : s.out_videos) {
    if (!v.enabled) continue;
    std::shared_ptr<IffmpegEncoder> encoder;
    if (choose_encoder(video_codec_name(v.video_codec), encoder, store) != EChooseEncoder::ce_use)
      return fail(zuv::translate("No working video encoder available"));
    if (log) log->AddLog(Tlog_kind::LK_INFO, "Video codec: %s", encoder->long_name());
    record(encoder);
    if (!encoder->cmdline(n, v, args))
      return fail(zuv::translate_fmt("Unable to build command line for video codec %s", encoder->long_name()));
    const bool bt709 = bt709_source(info, v.source_stream);
    std::string filter;
    // A picture smaller than the encoder takes (1x1, 3x3) is scaled up to
    // the least it takes; its display aspect ratio stays.
    const int32_t least = smallest_side(encoder->codec_name());
    if (v.video_width > 0 && v.video_height > 0 && (v.video_width < least || v.video_height < least)) {
      const int32_t width = grown_side(v.video_width, least), height = grown_side(v.video_height, least);
      filter = zuv::format(bt709 ? "scale=%d:%d:out_color_matrix=bt709" : "scale=%d:%d", width, height);
      if (log)
        log->AddLog(Tlog_kind::LK_INFO, "Video scaling: %dx%d, the smallest picture %s takes", width, height,
                    encoder->long_name());
    } else if (v.video_scaling) {
      filter = zuv::format(bt709 ? "scale=%d:-2:out_color_matrix=bt709" : "scale=%d:-2", v.video_width);
      if (log)
        log->AddLog(Tlog_kind::LK_INFO, bt709 ? "Video scaling: %dx%d, color bt709" : "Video scaling: %dx%d",
                    v.video_width, v.video_height);
    }
    if (v.video_framerate) {
      if (!filter.empty()) filter += ",";
      filter += zuv::format("fps=fps=%s", v.video_fps);
      if (log) log->AddLog(Tlog_kind::LK_INFO, "Video framerate: %s", v.video_fps);
    }
    // Last, so that no frame a frame-rate filter made of them stays.
    if (const std::string left_out = lead_in_select(info, v, encoder); !left_out.empty()) {
      if (!filter.empty()) filter += ",";
      filter += left_out;
      if (log)
        for (const TPartLeadIn& lead : left_out_lead_ins(info, v, false))
          log->AddLog(Tlog_kind::LK_INFO, "Video frames left out: the %d before the first key frame of \"%s\"",
                      lead.frames, lead.name);
    }
    if (!filter.empty()) args.insert(args.end(), {"-filter:v", filter});
    if (encoder->in_formats().rfind("nv12", 0) == 0) {
      args.insert(args.end(), {"-pix_fmt", "nv12"});
    } else {
      args.insert(args.end(), {"-pix_fmt", "yuv420p"});
      if (bt709) args.insert(args.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
    }
    args.insert(args.end(), {"-map", zuv::format("%d:%d", v.source_input, v.source_stream)});
    // The picture keeps the times of its frames: FFmpeg's MP4 muxer would
    // have a constant rate made of them, repeating the first frame that
    // decodes over the time before it (a source cut in the middle of a group
    // of pictures) and over every gap. Matroska and WebM keep them already.
    if (s.muxer_name() == "mp4") args.insert(args.end(), {"-fps_mode:v:0", "vfr"});
    ++n;
    break;  // the first enabled video output only
  }

  for (const auto& a : s.out_audios) {
    if (!a.enabled) continue;
    std::shared_ptr<IffmpegEncoder> encoder;
    if (choose_encoder(audio_codec_name(a.audio_codec), encoder, store) != EChooseEncoder::ce_use)
      return fail(zuv::translate("No working audio encoder available"));
    if (log) log->AddLog(Tlog_kind::LK_INFO, "Audio codec: %s", encoder->long_name());
    record(encoder);
    if (!encoder->cmdline(n, a, args))
      return fail(zuv::translate_fmt("Unable to build command line for audio codec %s", encoder->long_name()));
    ++n;
  }

  // Each subtitle in the form the container holds it in; one it cannot
  // hold is left out (the completed task says so).
  for (const auto& t : s.out_stts) {
    const char* codec = subtitle_codec_text(subtitle_write(s, info, t).form);
    if (!codec) continue;
    args.insert(args.end(), {"-c:" + std::to_string(n), codec, "-map",
                             zuv::format("%d:%d", t.source_input, t.source_stream)});
    ++n;
  }

  if (s.profile == econvert_profiles::mp4_safe) args.insert(args.end(), {"-movflags", "+faststart"});
  args.push_back(inputs.working_output);
  if (!preview_pipe.empty())
    args.insert(args.end(), {"-filter:v", "scale=64:64:force_original_aspect_ratio=decrease,fps=fps=1", "-f",
                             "image2pipe", "-vcodec", "png", "unix:" + preview_pipe});
  return command;
}

// ---------------------------------------------------------------------------
// The run

std::shared_ptr<IConversionRun> new_conversion_run(Iconversion_run_host& host) {
  return std::make_shared<TConversionRun>(host);
}

TConversionInputs conversion_inputs(Iffmpeg_conversion_task& task) {
  TConversionInputs inputs;
  inputs.id = task.hash();
  inputs.settings = task.convert_settings();
  inputs.source = task.source();
  inputs.source_info = task.source_info();
  inputs.working_output = task.working_output_path();
  inputs.target = final_path_of(inputs.settings);
  inputs.report_path = task.report_path();
  if (const auto repo = task_owner(task)) {
    inputs.ffmpeg = repo->ffmpeg_path();
    inputs.ffprobe = repo->ffprobe_path();
    inputs.store = repo->settings_store();
  }
  return inputs;
}

zuv::TResult TConversionRun::start_convert(const TConversionInputs& inputs, const TRunFaces& faces) {
  constexpr std::string_view kStart = "start converting";
  const auto repo = host_.run_owner();
  const ETaskState state = host_.task_status().state;
  if (state == ts_convert_queued) return zuv::TResult::success();
  // A task cleared is out of its repository.
  if (!repo) return host_.refused_now(kStart);
  if (!repo->convert_queue()) return zuv::TResult::failure(zuv::translate("The conversions are shut down"));
  const TTaskChange queued{.to = ts_convert_queued,
                           .stop_reason = EconversionStopReason::stop_reason_not_stopped,
                           .failure = TTaskChange::EFailure::clear};
  const std::string refused = nothing_to_convert(inputs.settings, inputs.source_info);
  if (!refused.empty()) {
    // Refused here, where a start is queued from: FFmpeg would only say that
    // its output holds no stream.
    const TTaskFailureReport report =
        failure_report(ETaskStep::step_conversion, Tlog_kind::LK_CRITICAL, "Conversion not started: %s", refused);
    const zuv::TResult stopped = host_.command_change({.to = ts_stopped,
                                                       .from = queued.from_states(),
                                                       .stop_reason = EconversionStopReason::stop_reason_unrecoverable_error,
                                                       .failure = TTaskChange::EFailure::set,
                                                       .report = report},
                                                      kStart);
    if (!stopped.ok()) return stopped;
    return zuv::TResult::failure(report.failure().reason);
  }
  // The run's fields are the new run's once its start is queued: a start
  // that comes second, or while a run goes on, leaves them as they are.
  if (const zuv::TResult started = host_.command_change(queued, kStart); !started.ok())
    return host_.task_status().state == ts_convert_queued ? zuv::TResult::success() : started;
  const auto app = zuv::create_run_app({}, "", "");
  {
    std::unique_lock lock(Fmrew);
    Fbuild_error.clear();
    Foutput_alias.clear();
    Fcompleted_note.reset();
    Fcreated = false;
    Fconverting = false;
    Fjob.reset();
    Fapp = app;
    Finputs = inputs;
    Fpreview_sink = faces.preview;
  }
  app->register_sinks(shared_from_this(), shared_from_this(), nullptr, nullptr);
  app->Setrecord_stdout(false);
  app->Setrecord_stderr(false);
  app->Setline_split(true);
  app->Setstderr_to_stdout(true);
  app->add_environment("FFREPORT", ffreport_value(inputs.report_path));
  app->Setmerge_env(true);
  app->Setend_with_program(true);
  zuv::TRunJobAuthorizations auths;
  if (auto gate = std::dynamic_pointer_cast<zuv::IRunJobAuthorization>(repo)) auths.push_back(gate);
  auths.push_back(faces.authorization);
  const auto queue = repo->convert_queue();
  const std::shared_ptr<zuv::IRunJob> job = watch_.queue(*queue, app, faces.job_owner, inputs.id, auths);
  {
    // A job given up at once has told its end already.
    std::unique_lock lock(Fmrew);
    if (Fapp == app) Fjob = job;
  }
  queue->Setenabled(true);
  return zuv::TResult::success();
}

zuv::TResult TConversionRun::stop_convert() {
  constexpr std::string_view kStop = "stop its conversion";
  std::shared_ptr<zuv::IRunJob> job;
  {
    std::shared_lock lock(Fmrew);
    job = Fjob;
  }
  if (!job) return host_.refused_now(kStop);
  const zuv::TResult asked = host_.command_change(
      {.from = kConvertRunStates, .stop_reason = EconversionStopReason::stop_reason_user_request, .notify = false},
      kStop);
  if (!asked.ok()) return asked;
  job->cancel(true);
  return zuv::TResult::success();
}

bool TConversionRun::blocking_auth(std::shared_ptr<zuv::IRunJobAuthorization>& auth) {
  std::shared_ptr<zuv::IRunJob> job;
  {
    std::shared_lock lock(Fmrew);
    job = Fjob;
  }
  return job && job->blocking_auth(auth);
}

void TKeptFFmpegLogs::clear() { *this = TKeptFFmpegLogs(); }

int64_t TKeptFFmpegLogs::add(Tffmpeg_log record, std::string_view line, zuv::Tlog_kind kind) {
  TKept kept{++count_, std::move(record), std::string(line), kind};
  const int32_t level = kept.record.level;
  if (level <= 8) newest_fatal_ = kept.record;
  if (level <= 16) {
    if (errors_.empty() || errors_.back().number <= progress_mark_) burst_start_ = kept.number;
    disk_full_ = disk_full_ || kept.record.message.find("No space left on device") != std::string::npos;
    too_large_ = too_large_ || kept.record.message.find("File too large") != std::string::npos;
    errors_.push_back(kept);
    if (errors_.size() > kKeptErrors) errors_.pop_front();
  }
  latest_.push_back(std::move(kept));
  if (latest_.size() > kKeptLines) latest_.pop_front();
  return count_;
}

std::vector<TKeptFFmpegLogs::TKept> TKeptFFmpegLogs::kept() const {
  std::vector<TKept> all;
  all.reserve(latest_.size() + errors_.size());
  std::merge(errors_.begin(), errors_.end(), latest_.begin(), latest_.end(), std::back_inserter(all),
             [](const TKept& a, const TKept& b) { return a.number < b.number; });
  all.erase(std::unique(all.begin(), all.end(), [](const TKept& a, const TKept& b) { return a.number == b.number; }),
            all.end());
  return all;
}

std::vector<Tffmpeg_log> TKeptFFmpegLogs::records() const {
  std::vector<Tffmpeg_log> list;
  for (TKept& kept : kept()) list.push_back(std::move(kept.record));
  return list;
}

int64_t TKeptFFmpegLogs::left_out() const { return count_ - static_cast<int64_t>(kept().size()); }

bool TKeptFFmpegLogs::newest_fatal(Tffmpeg_log& log, bool include_errors) const {
  // The errors kept end with the newest line at level error or worse.
  if (include_errors) {
    if (errors_.empty()) return false;
    log = errors_.back().record;
    return true;
  }
  if (!newest_fatal_) return false;
  log = *newest_fatal_;
  return true;
}

namespace {

// Whether an error line of FFmpeg says why: not a line that only leads to
// what follows it ("Error initializing output stream 0:0 -- " with nothing
// after the dashes) nor the count of repeats of the line before.
bool names_a_cause(const Tffmpeg_log& log) {
  std::string_view text = log.message;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  if (text.empty() || text.starts_with("Last message repeated")) return false;
  const char last = text.back();
  return last != '-' && last != ':';
}

}  // namespace

bool TKeptFFmpegLogs::failure_cause(Tffmpeg_log& log, bool include_errors) const {
  const int32_t worst = include_errors ? 16 : 8;
  std::vector<const Tffmpeg_log*> burst;
  for (const TKept& kept : errors_)
    if (kept.number >= burst_start_ && kept.record.level <= worst) burst.push_back(&kept.record);
  if (burst.empty()) return newest_fatal(log, include_errors);
  // FFmpeg's own closing lines name no component; the complaint before them
  // does, in one or more lines of its own.
  size_t end = burst.size();
  while (end > 0 && burst[end - 1]->codec_context.empty()) --end;
  size_t begin = end;
  while (begin > 0 && !burst[begin - 1]->codec_context.empty() &&
         burst[begin - 1]->codec_context == burst[end - 1]->codec_context)
    --begin;
  for (size_t i = begin; i < end; ++i)
    if (names_a_cause(*burst[i])) {
      log = *burst[i];
      return true;
    }
  for (const Tffmpeg_log* line : burst)
    if (names_a_cause(*line)) {
      log = *line;
      return true;
    }
  log = *burst.back();
  return true;
}

std::vector<Tffmpeg_log> TConversionRun::convert_logs() {
  std::shared_lock lock(Fmrew);
  return FFFmpegconvertLogs.records();
}

int64_t TConversionRun::convert_logs_left_out() {
  std::shared_lock lock(Fmrew);
  return FFFmpegconvertLogs.left_out();
}

Tffmpeg_conversion_progress TConversionRun::progress() {
  std::shared_lock lock(Fmrew);
  return Fprogress;
}

bool TConversionRun::get_fatal_convert_error(Tffmpeg_log& log, bool include_errors) {
  std::shared_lock lock(Fmrew);
  return FFFmpegconvertLogs.newest_fatal(log, include_errors);
}

void TConversionRun::close() {
  std::shared_ptr<zuv::IRunJob> job;
  {
    std::shared_lock lock(Fmrew);
    job = Fjob;
  }
  watch_.close([&] {
    if (job) job->cancel(true);
  });
}

void TConversionRun::app_starting(const std::shared_ptr<zuv::IRunApp>& app) {
  const auto hold = watch_.hears() ? host_.hold_task() : nullptr;
  if (!hold) {
    app->refuse_launch();
    return;
  }
  // A start that raises is refused: its stop notice ends the task stopped
  // with the reason, never converting.
  try {
    prepare_run(app);
  } catch (...) {
    {
      std::unique_lock lock(Fmrew);
      Fbuild_error = caught_reason();
    }
    app->refuse_launch();
  }
}

void TConversionRun::prepare_run(const std::shared_ptr<zuv::IRunApp>& app) {
  if (!TTaskChange{.to = ts_converting}.applies_in(host_.task_status().state)) return;
  TConversionInputs inputs;
  std::shared_ptr<zuv::INamedPipeDataSink> preview_sink;
  {
    std::shared_lock lock(Fmrew);
    if (app != Fapp) return;
    inputs = Finputs;
    preview_sink = Fpreview_sink.lock();
  }
  const tffmpeg_source_info& info = inputs.source_info;
  {
    std::unique_lock lock(Fmrew);
    if (app != Fapp) return;
    Fconvert_eta.Init(10000, 30);
    Foperation_start_time = zuv::THRTimeStamp::Now();
    Fprogress = Tffmpeg_conversion_progress{};
    FFFmpegconvertLogs.clear();
    Fgroup_lines = Fgroup_shown = Fgroup_errors = Fgroup_last_shown = 0;
    std::fill(std::begin(FLogseverity_count), std::end(FLogseverity_count), 0);
    FConvert_log.reset();
    Fkept.clear();
    Fdecoded.clear();
    Flast_total_size = Freported_size = -1;
    Fduration = info.format.duration;
  }

  // The preview: one small picture a second over a pipe. A source without
  // video would leave FFmpeg's second output without any stream.
  std::shared_ptr<zuv::INamedPipeServer> pipe;
  std::shared_ptr<zuv::IPngDemuxer> demuxer;
  if (has_video(info)) {
    pipe = zuv::create_named_pipe_server("cvt_" + inputs.id, 255, 4096);
    pipe->register_data_sink(preview_sink);
    pipe->Setbuffer_size(32768);
    pipe->Setconnect_timeout(50000);
    pipe->Setdirection(zuv::EPipeDirection::pipedirection_inbound);
    pipe->Setmax_total_connections(1);
    if (pipe->start(true)) demuxer = zuv::create_png_demuxer();
    else pipe.reset();
  }

  std::vector<std::string> args;
  std::vector<std::shared_ptr<IffmpegEncoder>> encoders;
  std::string error;
  // FFmpeg reads the files that were added, through their descriptors.
  zuv::TResultOf<TSourceInput> input = host_.source_input();
  if (input.ok()) inputs.input_args = input.value().args;
  else error = input.reason();
  // The command line names the working output, which is made only for a
  // command line that could be built; a name found taken is never used, nor
  // the last run's.
  const std::string last = forget_working_output();
  if (inputs.working_output.empty() || inputs.working_output == last)
    inputs.working_output = working_output_name(inputs.settings, inputs.id, new_working_token());
  bool ready = false;
  zuv::TOwnedFd output;
  for (int attempt = 0; attempt < 8 && error.empty() && !ready; ++attempt) {
    if (attempt > 0) inputs.working_output = working_output_name(inputs.settings, inputs.id, new_working_token());
    zuv::TResultOf<TConvertCommand> command =
        build_convert_cmdline(inputs, pipe ? pipe->path() : std::string(), &host_.task_log());
    if (!command.ok()) {
      error = command.reason();
      break;
    }
    args = std::move(command.value().args);
    encoders = std::move(command.value().encoders);
    const int made = create_working_output(inputs, inputs.working_output, output, error);
    ready = made == 0;
    if (made == EEXIST && attempt == 7)
      error = zuv::format("Cannot create the working output in \"%s\": every name tried was taken",
                          inputs.settings.final_folder);
  }
  if (!ready) {
    if (pipe) pipe->stop(true);
    {
      std::unique_lock lock(Fmrew);
      Fbuild_error = error;
    }
    app->refuse_launch();
    return;
  }
  for (const auto& encoder : encoders) encoder->inc_instance();
  // FFmpeg writes the file made for it through its descriptor, never by its
  // name, which another user may point elsewhere in a folder open to them.
  write_output_through(args, inputs.working_output, output.get(), inputs.settings.muxer_name());
  const std::string alias = descriptor_name(output.get());
  app->pass_descriptor(std::move(output));
  input.value().hand_to(*app);
  app->Setargs(args);
  // What the source's files are as the run starts.
  const TSourceSnapshot at_start = host_.source_snapshot();

  const TFFconv_settings& settings = inputs.settings;
  ILogGroupPtr run_log;
  if (const ILogGroupPtr group = host_.task_log().Getlog_group()) {
    run_log = group->new_group("");
    run_log->AddLogText("Ffmpeg log");
    run_log->commit();
  }
  {
    std::unique_lock lock(Fmrew);
    FThumbPipe = pipe;
    Foutput_alias = alias;
    Finput_names = input.value().names;
    Fsource_at_start = at_start;
    Fused_codecs = encoders;
    Fkept = kept_streams(settings, info, encoders);
    FConvert_log = run_log;
    Fconverting = true;
    Finputs.working_output = inputs.working_output;
  }
  // The task's pictures cut the preview pipe's bytes into PNG pictures.
  host_.show_preview(demuxer);
  log_conversion_settings(host_.task_log(), settings);
  // Said before FFmpeg writes: a target folder whose file system cannot hold
  // a file as large as the source.
  const int64_t largest = zuv::TPath::GetLargestFileSize(settings.final_folder);
  if (const int64_t bytes = source_bytes(settings.source, info); largest > 0 && bytes > largest)
    host_.task_log().AddLog(Tlog_kind::LK_WARNING,
                            "The file system of the folder \"%s\" holds no file larger than %s bytes, and the source "
                            "\"%s\" has %s bytes: the converted file may not fit",
                            settings.final_folder, std::to_string(largest), source_name_of(settings.source),
                            std::to_string(bytes));
  host_.change_status({.to = ts_converting});
}

void TConversionRun::stdout_lines(const std::shared_ptr<zuv::IRunApp>& app, const zuv::TLineViews& lines) {
  const auto hold = watch_.hears() ? host_.hold_task() : nullptr;
  if (hold) output_lines(app, lines);
}

void TConversionRun::output_lines(const std::shared_ptr<zuv::IRunApp>& app, const zuv::TLineViews& lines) {
  ILogGroupPtr group;
  double duration;
  // Only this thread changes the progress record while the run lasts: each
  // line is read into a copy of the last progress line's record.
  Tffmpeg_conversion_progress last, progress;
  TSourceNames input_names;
  std::string alias, output, target;
  {
    std::shared_lock lock(Fmrew);
    if (app != Fapp || !Fconverting) return;
    group = FConvert_log;
    duration = Fduration;
    last = Fprogress;
    input_names = Finput_names;
    alias = Foutput_alias;
    output = Finputs.working_output;
    target = Finputs.target;
  }
  bool any_progress = false;
  for (std::string_view line : lines) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    std::string_view key, value;
    if (progress_block_line(line, key, value)) {
      int64_t size = 0;
      if (key == "total_size" && zuv::text_to_int64(value, size)) {
        std::unique_lock lock(Fmrew);
        Flast_total_size = size;
      } else if (key == "progress") {
        std::unique_lock lock(Fmrew);
        FFFmpegconvertLogs.mark_progress();
        if (value == "end") Freported_size = Flast_total_size;
      }
      continue;
    }
    progress = last;
    if (parse_ffmpeg_progress(line, progress, duration)) {
      std::unique_lock lock(Fmrew);
      zuv::THRTimeStamp left;
      progress.have_remaining = progress.have_percent && Fconvert_eta.Remaining(progress.percent, left);
      progress.remaining_sec = progress.have_remaining ? left.AsSeconds() : 0;
      Fprogress = progress;
      FFFmpegconvertLogs.mark_progress();
      std::swap(last, progress);
      any_progress = true;
      continue;
    }
    Tffmpeg_log record;
    Tlog_kind kind;
    if (!parse_ffmpeg_log_line(line, record, kind)) continue;
    // Verbose lines are asked for FFmpeg's account of what it decoded, not
    // for the log: the rest of them is dropped.
    if (kind == Tlog_kind::LK_VERBOSE) {
      int32_t input = 0, stream = 0;
      TDecodedStream decoded;
      if (record.codec_context.empty() && parse_decoded_stream(record.message, input, stream, decoded) && input == 0) {
        std::unique_lock lock(Fmrew);
        if (Fdecoded.size() < kKeptAccounts || Fdecoded.count(stream)) Fdecoded[stream] = decoded;
      }
      continue;
    }
    bool show = false;
    {
      std::unique_lock lock(Fmrew);
      const bool error = record.level <= 16;
      const int64_t number = FFFmpegconvertLogs.add(std::move(record), line, kind);
      if (kind != Tlog_kind::LK_UNDEFINED) {
        ++FLogseverity_count[static_cast<int>(kind)];
        ++Fgroup_lines;
        show = Fgroup_shown < kGroupLines || (error && Fgroup_errors < kGroupErrors);
        if (show) {
          if (Fgroup_shown >= kGroupLines) ++Fgroup_errors;
          ++Fgroup_shown;
          Fgroup_last_shown = number;
        }
      }
    }
    // The log names the files as the user knows them: the source's files,
    // and the output by its target, not by the descriptors FFmpeg was handed.
    if (show && group)
      group->AddLog(kind, input_names.shown(named_as(named_as(std::string(line), alias, target), output, target)));
  }
  if (any_progress) host_.report_progress(this->progress());
}

namespace {

// What the verdicts on a run that FFmpeg ended by itself read.
struct TRunEndFacts {
  uint32_t exit_code = 0;
  double percent = 0;  // the progress reached; 0 without one
  // The newest fatal line and the newest error or worse, naming the source
  // and the target as the user knows them.
  bool have_fatal = false;
  bool have_error = false;
  std::string fatal;
  std::string error;
  std::string target, folder, name;  // the target, its folder and its name
  bool too_large = false;            // FFmpeg said "File too large"
  TFileSizeLimit limit;              // the largest file the folder takes, when too large
  bool output_exists = false;
  int64_t output_size = 0;
  bool folder_gone = false;  // the target folder went, with the output in it
};

// One verdict: when it holds, the run stopped for its reason.
struct TVerdict {
  bool (*holds)(const TRunEndFacts&);
  TTaskLogLine (*reason)(const TRunEndFacts&);
};

template <zuv::FormatArgument... A>
TTaskLogLine critical(std::string_view format, const A&... args) {
  return task_log_line(Tlog_kind::LK_CRITICAL, format, args...);
}

// The first verdict of `table` that holds; nullptr when none does.
template <size_t N>
const TVerdict* first_verdict(const TVerdict (&table)[N], const TRunEndFacts& f) {
  for (const TVerdict& verdict : table)
    if (verdict.holds(f)) return &verdict;
  return nullptr;
}

bool no_output(const TRunEndFacts& f) { return !f.output_exists || f.output_size <= 0; }

// How a run FFmpeg ended stopped, in the order they are asked: the first that
// holds is the task's reason. A run none of them holds for has an output to
// check.
constexpr TVerdict kEndVerdicts[] = {
    // The runner gives 128 + the signal for a process a signal ended.
    {[](const TRunEndFacts& f) { return f.exit_code > 128 && f.exit_code <= 128 + 64; },
     [](const TRunEndFacts& f) {
       return critical("Conversion stopped: FFmpeg was ended by signal %d", static_cast<int32_t>(f.exit_code - 128));
     }},
    // FFmpeg's "File too large" names neither the limit nor the folder.
    {[](const TRunEndFacts& f) { return f.too_large && f.limit.own; },
     [](const TRunEndFacts& f) {
       return critical("Conversion stopped at %.2f%%: \"%s\" is too large for the folder \"%s\": this program may "
                       "write no file larger than %s bytes (its file size limit)",
                       f.percent, f.name, f.folder, std::to_string(f.limit.bytes));
     }},
    {[](const TRunEndFacts& f) { return f.too_large && f.limit.bytes > 0; },
     [](const TRunEndFacts& f) {
       return critical("Conversion stopped at %.2f%%: \"%s\" is too large for the folder \"%s\": its file system "
                       "holds no file larger than %s bytes",
                       f.percent, f.name, f.folder, std::to_string(f.limit.bytes));
     }},
    {[](const TRunEndFacts& f) { return f.too_large; },
     [](const TRunEndFacts& f) {
       return critical("Conversion stopped at %.2f%%: \"%s\" is too large for the folder \"%s\": its file system "
                       "holds no file that large",
                       f.percent, f.name, f.folder);
     }},
    // FFmpeg wrote on through its descriptor, and says nothing of it. The
    // target was never written: the file that went is the working output,
    // which the failure's details name.
    {[](const TRunEndFacts& f) { return f.folder_gone; },
     [](const TRunEndFacts& f) {
       return critical("Conversion stopped: the target folder \"%s\" no longer exists, and what was converted "
                       "went with it",
                       f.folder);
     }},
    {[](const TRunEndFacts& f) { return no_output(f) && f.have_fatal; },
     [](const TRunEndFacts& f) { return critical("Conversion failed due to fatal error: %s", f.fatal); }},
    {[](const TRunEndFacts& f) { return no_output(f) && f.have_error; },
     [](const TRunEndFacts& f) { return critical("Conversion failed due to error: %s", f.error); }},
    {[](const TRunEndFacts& f) { return !f.output_exists; },
     [](const TRunEndFacts& f) {
       return critical("Conversion stopped without apparent reason, and output file (%s) is not accessible",
                       f.target);
     }},
    {[](const TRunEndFacts& f) { return f.output_size <= 0; },
     [](const TRunEndFacts& f) {
       return critical("Conversion stopped without apparent reason, and output file (%s) is empty", f.target);
     }},
    {[](const TRunEndFacts& f) { return f.have_fatal; },
     [](const TRunEndFacts& f) {
       return critical("Conversion stopped at %.2f%%. Last fatal error: %s", f.percent, f.fatal);
     }},
};

// Why a run that did not deliver its output stopped, by the progress its
// lines reported; the last always holds.
constexpr TVerdict kProgressVerdicts[] = {
    {[](const TRunEndFacts& f) { return f.percent < 1 && f.have_error; },
     [](const TRunEndFacts& f) { return critical("Conversion hasn't started due to error: %s", f.error); }},
    {[](const TRunEndFacts& f) { return f.percent < 1; },
     [](const TRunEndFacts&) { return critical("Conversion hasn't started after no obvious error"); }},
    {[](const TRunEndFacts& f) { return f.have_error; },
     [](const TRunEndFacts& f) {
       return critical("Conversion stopped at %.2f%% after error: %s", f.percent, f.error);
     }},
    {[](const TRunEndFacts&) { return true; },
     [](const TRunEndFacts& f) { return critical("Conversion stopped at %.2f%% after no obvious error", f.percent); }},
};

}  // namespace

TConversionOutcome TConversionRun::decide_outcome(const std::shared_ptr<zuv::IRunApp>& app, TConversionInputs& inputs) {
  using R = zuv::ERunAppTerminationReason;
  zuv::IObjectWithLog& log = host_.task_log();
  TConversionOutcome outcome;
  EconversionStopReason& reason = outcome.stop_reason;
  TTaskFailureReport& failure = outcome.failure;
  // Every way a run fails is said by one critical line: the task's reason.
  const auto stopped_because = [&]<zuv::FormatArgument... A>(std::string_view format, const A&... args) {
    failure = failure_report(ETaskStep::step_conversion, Tlog_kind::LK_CRITICAL, format, args...);
    outcome.state = ts_stopped;
    return outcome;
  };
  std::string build_error, alias;
  TSourceNames input_names;
  TSourceSnapshot at_start;
  {
    std::shared_lock lock(Fmrew);
    build_error = Fbuild_error;
    alias = Foutput_alias;
    input_names = Finput_names;
    at_start = Fsource_at_start;
  }
  const bool user_stop = host_.task_status().stop_reason == EconversionStopReason::stop_reason_user_request;
  const R term = app ? app->Getterm_reason() : R::termreason_none;
  if (!build_error.empty()) {
    return stopped_because("Conversion not started: %s", build_error);
  }
  if (term == R::termreason_timedout) return stopped_because("Conversion stopped due to unrecoverable error");
  if (term != R::termreason_exited) {
    // A stop the user asked for is one, whatever authorisation still waits
    // (the task counts as converting until this notice ends).
    std::shared_ptr<zuv::IRunJobAuthorization> blocking;
    std::shared_ptr<zuv::IRunJob> job;
    {
      std::shared_lock lock(Fmrew);
      job = Fjob;
    }
    if (!user_stop && job && job->blocking_auth(blocking))
      return stopped_because("Conversion stopped due to unmet condition");
    // Told in the log, but no failure: the row tells the stop.
    reason = EconversionStopReason::stop_reason_user_request;
    outcome.failure_kind = TTaskChange::EFailure::tell;
    failure = failure_report(ETaskStep::step_conversion, Tlog_kind::LK_INFO, "Conversion stopped per user request");
    outcome.state = ts_stopped;
    return outcome;
  }

  int32_t warnings, errors, fatals;
  double percent;
  bool have_percent;
  {
    std::shared_lock lock(Fmrew);
    warnings = FLogseverity_count[static_cast<int>(Tlog_kind::LK_WARNING)];
    errors = FLogseverity_count[static_cast<int>(Tlog_kind::LK_ERROR)];
    fatals = FLogseverity_count[static_cast<int>(Tlog_kind::LK_CRITICAL)];
    percent = Fprogress.percent;
    have_percent = Fprogress.have_percent;
  }
  const std::string& report = inputs.report_path;
  if (warnings + errors + fatals > 0) {
    log.AddLog(Tlog_kind::LK_WARNING, "During conversion %d warning(s), %d error(s), %d fatal error(s) occured",
               warnings, errors, fatals);
    ILogEventPtr event;
    if (zuv::TPath::FileExists(report) &&
        log.AddLog(event, Tlog_kind::LK_WARNING, "Open file \"%s\" with a text editor for extensive details", report)) {
      event->Setfile_uri(report);
      event->commit();
    }
  }
  TRunEndFacts facts;
  facts.exit_code = app->getexit_code();
  if (facts.exit_code != 0)
    log.AddLog(Tlog_kind::LK_WARNING, "FFmpeg exit code: %d", static_cast<int32_t>(facts.exit_code));
  const double p = have_percent ? percent : 0;
  facts.percent = p;
  // The lines that say why, not the last that follow them.
  Tffmpeg_log fatal, worst;
  {
    std::shared_lock lock(Fmrew);
    facts.have_fatal = FFFmpegconvertLogs.failure_cause(fatal, false);
    facts.have_error = FFFmpegconvertLogs.failure_cause(worst, true);
  }
  const std::string output = inputs.working_output;
  // The user knows the output by its target, not by the name it is written
  // under until it is finished, nor by the descriptor FFmpeg writes it
  // through: FFmpeg's lines name the target, with its folder.
  const std::string& target = inputs.target;
  // The source's files are named as the user gave them.
  facts.fatal = input_names.shown(named_as(named_as(fatal.message, alias, target), output, target));
  facts.error = input_names.shown(named_as(named_as(worst.message, alias, target), output, target));
  facts.target = target;
  facts.folder = zuv::TPath::ExtractDirectory(target, false);
  facts.name = zuv::TPath::ExtractFileName(target);
  {
    std::shared_lock lock(Fmrew);
    facts.too_large = FFFmpegconvertLogs.file_too_large();
  }
  if (facts.too_large) facts.limit = file_size_limit(facts.folder);
  facts.output_exists = zuv::TFile::probe_size(output, facts.output_size);
  if (!facts.output_exists) {
    struct stat st {};
    facts.folder_gone = ::stat(facts.folder.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
  }
  const auto verdict = [&](const TVerdict* found) {
    failure = TTaskFailureReport{ETaskStep::step_conversion, found->reason(facts), std::nullopt};
    if (facts.folder_gone)
      failure.details = task_log_line(Tlog_kind::LK_INFO, "The output was written as \"%s\"", output);
    outcome.state = ts_stopped;
    return outcome;
  };
  if (const TVerdict* found = first_verdict(kEndVerdicts, facts)) return verdict(found);
  // An FFmpeg that did not end well did not finish, however far it came (a
  // full disk at 60 %).
  if (facts.exit_code != 0) return verdict(first_verdict(kProgressVerdicts, facts));
  // FFmpeg ends with status 0 also when its input ended early (a source cut
  // while it was read), and may leave a file that does not decode: only an
  // output that holds what was asked for counts, and such an output is the
  // conversion whatever the progress lines said (the one frame of a picture
  // is at 0 s).
  std::string problem, details;
  double held = 0;
  TUndecodableFrames undecodable;
  TSourceCutShort cut;
  if (!check_output(inputs, output, problem, details, held, undecodable, cut)) {
    // A source cut or rewritten while it was read explains a short output
    // better than anything FFmpeg said about the bytes it then met.
    const std::string changed = host_.source_changed_since(at_start);
    if (!changed.empty())
      problem = zuv::format("%s changed while it was converted: %s", zuv::TPath::ExtractFileName(changed), problem);
    // Below half way an error FFmpeg reported is the reason; without one,
    // what the check found is.
    if (p >= 50 || !facts.have_error || !changed.empty()) {
      if (p >= 50) stopped_because("%s", problem);
      else if (p < 1) stopped_because("Conversion hasn't started: %s", problem);
      else stopped_because("Conversion stopped at %.2f%%: %s", p, problem);
      if (!details.empty()) failure.details = task_log_line(Tlog_kind::LK_INFO, "%s", details);
      return outcome;
    }
    log.AddLog(Tlog_kind::LK_ERROR, "%s", problem);
    if (!details.empty()) log.AddLog(Tlog_kind::LK_INFO, "%s", details);
    return verdict(first_verdict(kProgressVerdicts, facts));
  }
  log.AddLog(Tlog_kind::LK_INFO, "Conversion finished with success.");
  zuv::THRTimeStamp started;
  {
    std::shared_lock lock(Fmrew);
    started = Foperation_start_time;
  }
  const double elapsed = (zuv::THRTimeStamp::Now() - started).AsSeconds();
  const TFFconv_settings& s = inputs.settings;
  double media = s.source_duration;
  if (s.duration_limit > 0 && s.duration_limit < media) media = s.duration_limit;
  const double factor = elapsed > 0 ? media / elapsed : media;
  log.AddLog(Tlog_kind::LK_INFO, "Conversion total time: %s (x%.1f)", elapsed_text(elapsed), factor);
  // A source still being written (a recording) or changed meanwhile: the
  // output holds what was read of it, which is kept, and the task says so.
  // Frames of the source that could not be decoded are not in the output
  // either: said as well, after a change.
  // A source that ends before the length its header names: the same. The
  // first of these is the note, the second its details, and any other a line
  // of the log.
  std::vector<TTaskLogLine> told;
  const std::string changed = host_.source_changed_since(at_start);
  if (!changed.empty())
    told.push_back(task_log_line(Tlog_kind::LK_WARNING,
                                 "%s changed while it was converted: the output holds the %s of it that were read",
                                 zuv::TPath::ExtractFileName(changed), seconds_text(held)));
  if (cut.any())
    told.push_back(task_log_line(Tlog_kind::LK_WARNING, "%s", cut_short_note(source_name_of(inputs.source), cut)));
  if (undecodable.any())
    told.push_back(
        task_log_line(Tlog_kind::LK_WARNING, "%s", undecodable_note(source_name_of(inputs.source), undecodable)));
  std::optional<TTaskNoteReport> note;
  if (!told.empty()) note = TTaskNoteReport{told[0], told.size() > 1 ? std::optional(told[1]) : std::nullopt};
  for (size_t i = 2; i < told.size(); ++i) log.AddLog(told[i].kind, told[i].format, told[i].args.args());
  // Subtitle streams the container cannot hold, on the row with the rest.
  if (const std::string left_out = left_out_subtitles_note(inputs.settings, inputs.source_info); !left_out.empty()) {
    if (note) note->text = task_log_line(Tlog_kind::LK_WARNING, "%s; %s", note->text.text(), left_out);
    else note = TTaskNoteReport{task_log_line(Tlog_kind::LK_WARNING, "%s", left_out), std::nullopt};
  }
  if (note) {
    std::unique_lock lock(Fmrew);
    Fcompleted_note = std::move(note);
  }
  reason = EconversionStopReason::stop_reason_finished;
  outcome.failure_kind = TTaskChange::EFailure::keep;
  outcome.state = ts_converted;
  return outcome;
}

namespace {

const Tffmpeg_stream_info* source_stream(const tffmpeg_source_info& info, int32_t index) {
  for (const auto& stream : info.streams)
    if (stream.index == index) return &stream;
  return nullptr;
}

// A stream's own duration: ffprobe's, or Matroska's "DURATION" tag
// ("00:00:04.023000000"); 0 when neither is known.
double stream_duration(const Tffmpeg_stream_info& stream) {
  if (stream.duration > 0) return stream.duration;
  Tffmpeg_tag tag;
  double seconds = 0;
  return stream.have_tag("DURATION", tag) && tag_duration_seconds(tag.value, seconds) ? seconds : 0;
}

// The frame rate of a source stream: its average rate, else its base rate.
double frame_rate(const Tffmpeg_stream_info& stream) {
  zuv::TRational rate = zuv::TRational::FromText(stream.avg_frame_rate);
  if (rate.Zero_or_invalid()) rate = zuv::TRational::FromText(stream.r_frame_rate);
  return rate.Zero_or_invalid() ? 0 : rate.q2d();
}

// How long ffprobe may take to read a file of that size to its end: a
// minute, and a second for every 25 MB.
int64_t reading_time_ms(int64_t size) { return 60000 + size / 25000; }


}  // namespace

std::vector<TKeptStream> kept_streams(const TFFconv_settings& settings, const tffmpeg_source_info& info,
                                      const std::vector<std::shared_ptr<IffmpegEncoder>>& encoders) {
  std::vector<TKeptStream> kept;
  auto source_codec = [&](int32_t index) {
    const Tffmpeg_stream_info* stream = source_stream(info, index);
    return stream ? stream->codec_name : std::string();
  };
  // The encoder of a codec the command line chose (one per codec).
  auto encoder_of = [&](ecodec_type type, const std::string& codec) -> std::shared_ptr<IffmpegEncoder> {
    for (const auto& e : encoders)
      if (e->codec_type() == type && e->format_name() == codec) return e;
    return nullptr;
  };
  for (const auto& v : settings.out_videos) {
    if (!v.enabled) continue;
    TKeptStream k{"video", {}, v.source_stream, v.video_framerate ? v.video_fps : std::string(), {}};
    const auto encoder = encoder_of(ecodec_type::video, video_codec_name(v.video_codec));
    const bool copies =
        v.video_codec == evideo_codec::copy || (encoder && encoder->video_codec() == evideo_codec::copy);
    k.codec = copies ? source_codec(v.source_stream) : encoder ? encoder->format_name() : std::string();
    if (copies) k.fps.clear();
    k.lead_ins = left_out_lead_ins(info, v, copies);
    kept.push_back(std::move(k));
    break;  // the first enabled video output only
  }
  for (const auto& a : settings.out_audios) {
    if (!a.enabled) continue;
    const auto encoder = encoder_of(ecodec_type::audio, audio_codec_name(a.audio_codec));
    const bool copies =
        a.audio_codec == eaudio_codec::copy || (encoder && encoder->audio_codec() == eaudio_codec::copy);
    kept.push_back({"audio", copies ? source_codec(a.source_stream) : encoder ? encoder->format_name() : std::string(),
                    a.source_stream, {}, {}});
  }
  for (const auto& t : settings.out_stts) {
    const TSubtitleWrite write = subtitle_write(settings, info, t);
    if (!subtitle_codec_text(write.form)) continue;
    kept.push_back({"subtitle", written_codec_name(write.form, write.source_codec), t.source_stream, {}, {}});
  }
  return kept;
}

bool TConversionRun::check_output(TConversionInputs& inputs, const std::string& output, std::string& problem,
                                  std::string& details, double& held_seconds, TUndecodableFrames& undecodable,
                                  TSourceCutShort& cut) {
  undecodable = {};
  cut = {};
  if (!working_output_intact()) {
    // Told of what the user knows: the source and the target; the name the
    // output was written under is the log's.
    problem = zuv::format("The video converted from \"%s\" was replaced during the conversion: it is not saved as \"%s\"",
                          source_name_of(inputs.source), inputs.target);
    details = zuv::format("Output file (%s) was replaced during the conversion", output);
    return false;
  }
  const std::string& ffprobe = inputs.ffprobe;
  if (ffprobe.empty()) {
    problem = "Output cannot be checked: no ffprobe executable available";
    return false;
  }
  int64_t size = 0;
  zuv::TFile::probe_size(output, size);
  // Every packet of the file is read (demuxed, not decoded): a file whose
  // index stands at the front (MP4 with +faststart) shows all its streams
  // and its whole duration even when it was cut.
  // Read as what the run wrote, by the demuxer of its muxer.
  const TFFconv_settings& settings = inputs.settings;
  const std::string muxer = settings.muxer_name();
  tffmpeg_source_info info;
  std::vector<std::string> errors;
  std::string reason;
  if (!read_with_ffprobe(ffprobe,
                         {"-count_packets", "-show_streams", "-show_format", "-show_error", "-protocol_whitelist",
                          "file", "-f", demuxer_of_muxer(muxer), "-i", output},
                         reading_time_ms(size), info, errors, reason)) {
    problem = zuv::format("Output file cannot be read: %s", reason);
    return false;
  }
  if (!errors.empty()) {
    problem = zuv::format("Output file cannot be read to its end: %s", errors.front());
    return false;
  }

  const tffmpeg_source_info& source = inputs.source_info;
  std::vector<TKeptStream> kept;
  int64_t reported = -1;
  {
    std::shared_lock lock(Fmrew);
    kept = Fkept;
    reported = Freported_size;
  }
  // FFmpeg's last progress block gives the size of what it wrote.
  if (reported < 0) {
    problem = "Output cannot be checked: FFmpeg did not report the size of its output";
    return false;
  }
  if (size != reported) {
    problem = zuv::format("Output file holds %s bytes of the %s FFmpeg wrote: conversion incomplete",
                          std::to_string(size), std::to_string(reported));
    return false;
  }

  const TStreamCounts wanted = counts_of(kept);
  TStreamCounts found;
  for (const auto& stream : info.streams) {
    if (stream.codec_type == "video") ++found.video;
    else if (stream.codec_type == "audio") ++found.audio;
    else if (stream.codec_type == "subtitle") ++found.subtitle;
  }
  const struct {
    const char* kind;
    int32_t found, wanted;
  } kinds[] = {{"video", found.video, wanted.video},
               {"audio", found.audio, wanted.audio},
               {"subtitle", found.subtitle, wanted.subtitle}};
  for (const auto& k : kinds) {
    if (k.found == k.wanted) continue;
    problem = zuv::format("Output holds %s of %s: conversion incomplete",
                          zuv::format("%d %s stream(s)", k.found, k.kind), zuv::format("%d", k.wanted));
    return false;
  }
  // FFmpeg makes the streams in the order the command line asks for them.
  for (size_t i = 0; i < kept.size() && i < info.streams.size(); ++i) {
    const Tffmpeg_stream_info& out = info.streams[i];
    if (out.codec_type == kept[i].kind && (kept[i].codec.empty() || out.codec_name == kept[i].codec)) continue;
    problem = zuv::format("Output stream %d is %s %s where %s %s was asked for: conversion failed",
                          static_cast<int32_t>(i), out.codec_type, out.codec_name.empty() ? "?" : out.codec_name,
                          kept[i].kind, kept[i].codec);
    return false;
  }

  // The length kept: the longest source stream the command line keeps (a
  // short audio track under a long video, converted alone, is short). A
  // playlist's duration is known to the second only; parts joined into one
  // source are timed by the sum of their own durations, each a little
  // long. An output is never refused for being longer: the source's length
  // may be an estimate (an MP3 without its VBR header).
  const bool bluray = settings.source.source_type == eMediaSourceType::media_source_bluray;
  const double whole = settings.source_duration > 0 ? settings.source_duration : source.format.duration;
  double expected = 0;
  for (const TKeptStream& k : kept) {
    if (k.kind == "subtitle") continue;
    const Tffmpeg_stream_info* stream = source_stream(source, k.source_stream);
    const double d = stream && !bluray ? stream_duration(*stream) : 0;
    expected = std::max(expected, d > 0 ? d : whole);
  }
  const size_t parts = settings.source.source_type == eMediaSourceType::media_source_concat
                           ? settings.source.medias.size()
                           : 1;
  const double held = info.format.duration;
  held_seconds = held;
  if (expected > 0) {
    const double slack = std::max(0.5, expected / 100) + (settings.source.duration_sec > 0 ? 1.0 : 0.0) +
                         0.05 * static_cast<double>(parts - 1);
    if (expected - held > slack) {
      // The source itself may end there: its header names a length its
      // packets do not reach (a download stopped half way). The output then
      // holds what the source has, as of a transport stream cut short. A
      // source cut while it was read is not that: it is told as changed.
      TSourceSnapshot at_start;
      {
        std::shared_lock lock(Fmrew);
        at_start = Fsource_at_start;
      }
      const double played =
          host_.source_changed_since(at_start).empty() ? played_length_of_source(inputs) : 0;
      if (played <= 0 || expected - played <= slack || held + slack < played) {
        problem =
            zuv::format("Output holds %s of %s: conversion incomplete", seconds_text(held), seconds_text(expected));
        return false;
      }
      cut = TSourceCutShort{played, expected};
    }
  }

  // The video frames: a gap in the time stamps gives a whole duration, not
  // the content.
  for (size_t i = 0; i < kept.size() && i < info.streams.size(); ++i) {
    if (kept[i].kind != "video") continue;
    const Tffmpeg_stream_info* stream = source_stream(source, kept[i].source_stream);
    const double d = stream && !bluray ? stream_duration(*stream) : 0;
    bool may_count = false;
    // A playlist's length may be up to a second long.
    double length = std::max(0.0, (d > 0 ? d : whole) - (settings.source.duration_sec > 0 ? 1.0 : 0.0));
    if (cut.any()) length = std::min(length, cut.ends);
    const double bar = video_frames_expected(inputs, kept[i], length, may_count);
    const int64_t frames = info.streams[i].nb_read_packets;
    const double rate = stream ? frame_rate(*stream) : 0;
    const zuv::TRational made = zuv::TRational::FromText(kept[i].fps);
    // A frame-rate filter makes its own frames of the time they took.
    const double scale = kept[i].fps.empty() ? 1.0 : rate > 0 && !made.Zero_or_invalid() ? made.q2d() / rate : 0;
    // The frames of parts before their first key frame, which the command
    // line left out: told whatever else is found.
    double left_out = 0;
    for (const TPartLeadIn& lead : kept[i].lead_ins) {
      undecodable.part_starts.emplace_back(lead.name, lead.frames);
      left_out += static_cast<double>(lead.frames) * (scale > 0 ? scale : 1.0);
    }
    // A few frames fewer than the estimate: a part's last frame, an edit
    // list's first ones; and none that FFmpeg could not decode (`lost`).
    auto enough = [&](double of, double lost) {
      return static_cast<double>(frames) >= (of - lost - left_out) * 0.97 - 2.0 - static_cast<double>(parts);
    };
    if (bar <= 0 || enough(bar, 0)) continue;
    // A variable frame rate makes the estimate from the average rate too
    // high: the source's own packets are counted then.
    int64_t counted = may_count ? count_source_packets(inputs, kept[i].source_stream) : -1;
    if (counted >= 0 && enough(static_cast<double>(counted), 0)) continue;
    const double reference = counted >= 0 ? static_cast<double>(counted) : bar;
    // What the source could not give: the packets FFmpeg read of it and
    // could not decode (a file cut in the middle of a group of pictures, a
    // damaged stretch). Only where its packets are its frames: a frame
    // whose two fields come in two packets is one frame decoded of two.
    const TDecodedStream decoded = decoded_stream(kept[i].source_stream);
    const int64_t lost = std::max<int64_t>(0, decoded.packets - decoded.frames);
    const bool packets_are_frames =
        static_cast<double>(decoded.packets) * scale <= reference * 1.03 + 2.0 + static_cast<double>(parts);
    if (lost > 0 && scale > 0 && packets_are_frames && enough(reference, static_cast<double>(lost) * scale)) {
      // Those at its start: the output's picture starts later than the
      // source's by them (a frame or two either way is the encoder's).
      const Tffmpeg_stream_info& out = info.streams[i];
      const double late = (out.start_time - info.format.start_time) -
                          (stream ? stream->start_time - source.format.start_time : 0);
      int64_t at_start = rate > 0 ? std::llround(late * rate) : 0;
      at_start = at_start > 2 ? std::min(at_start, lost) : 0;
      undecodable.at_start += at_start;
      undecodable.later += lost - at_start;
      continue;
    }
    problem = zuv::format("Output holds %s of %s video frames: conversion incomplete", std::to_string(frames),
                          std::to_string(counted >= 0 ? counted : std::llround(bar)));
    return false;
  }
  return true;
}

double TConversionRun::played_length_of_source(TConversionInputs& inputs) {
  const TMedia_source& source = inputs.settings.source;
  if (source.source_type != eMediaSourceType::media_source_file || source.medias.size() != 1 || inputs.ffprobe.empty())
    return 0;
  zuv::TResultOf<TSourceInput> input = host_.source_input();
  if (!input.ok()) return 0;
  std::vector<std::string> options = kPlayedEndOptions;
  options.insert(options.end(), input.value().args.begin(), input.value().args.end());
  tffmpeg_source_info read;
  std::vector<std::string> errors;
  std::string problem;
  // A file cut short has no index to seek by: it is read to its end.
  if (!read_with_ffprobe(inputs.ffprobe, options, reading_time_ms(inputs.source_info.format.size), read, errors,
                         problem, std::move(input.value().files))) {
    host_.task_log().AddLog(Tlog_kind::LK_VERBOSE, "The end of the source cannot be read: %s", problem);
    return 0;
  }
  return std::max(0.0, played_end(read.packets) - std::max(0.0, inputs.source_info.format.start_time));
}

TDecodedStream TConversionRun::decoded_stream(int32_t stream) {
  std::shared_lock lock(Fmrew);
  const auto found = Fdecoded.find(stream);
  return found == Fdecoded.end() ? TDecodedStream{} : found->second;
}

double TConversionRun::video_frames_expected(const TConversionInputs& inputs, const TKeptStream& kept, double duration,
                                             bool& may_count_source) {
  may_count_source = false;
  if (!kept.fps.empty()) {
    // A frame-rate filter makes a constant rate of its own over the length.
    const zuv::TRational rate = zuv::TRational::FromText(kept.fps);
    return rate.Zero_or_invalid() || duration <= 0 ? 0 : duration * rate.q2d();
  }
  const Tffmpeg_stream_info* s = source_stream(inputs.source_info, kept.source_stream);
  if (!s) return 0;
  const Tffmpeg_stream_info stream = *s;
  const eMediaSourceType type = inputs.settings.source.source_type;
  // The count of the container is exact, but an edit list may keep only a
  // part of it: the smaller of both.
  const double rate = frame_rate(stream);
  const double estimate = rate > 0 && duration > 0 ? duration * rate : 0;
  if (stream.nb_frames > 0) return estimate > 0 ? std::min(estimate, double(stream.nb_frames)) : stream.nb_frames;
  // Only an estimate is worth counting again; a Blu-ray playlist is read
  // again only at great cost, and has a constant rate.
  may_count_source = type != eMediaSourceType::media_source_bluray;
  return estimate;
}

int64_t TConversionRun::count_source_packets(TConversionInputs& inputs, int32_t stream) {
  const std::string& ffprobe = inputs.ffprobe;
  if (ffprobe.empty()) return -1;
  zuv::TResultOf<TSourceInput> input = host_.source_input();
  if (!input.ok()) return -1;
  std::vector<std::string> options = input.value().args;
  int64_t size = 0;
  {
    // A count made for this probe result stays with it: a new probe of the
    // source replaces it.
    const tffmpeg_source_info& known_info = inputs.source_info;
    if (const Tffmpeg_stream_info* known = source_stream(known_info, stream); known && known->nb_read_packets > 0)
      return known->nb_read_packets;
    size = known_info.format.size;
  }
  options.insert(options.begin(), {"-count_packets", "-show_streams", "-show_error"});
  tffmpeg_source_info info;
  std::vector<std::string> errors;
  std::string problem;
  if (!read_with_ffprobe(ffprobe, options, reading_time_ms(size), info, errors, problem,
                         std::move(input.value().files)))
    return -1;
  const Tffmpeg_stream_info* s = source_stream(info, stream);
  if (!s) return -1;
  host_.keep_packet_count(stream, s->nb_read_packets);
  for (Tffmpeg_stream_info& kept : inputs.source_info.streams)
    if (kept.index == stream) kept.nb_read_packets = s->nb_read_packets;
  return s->nb_read_packets;
}

void TConversionRun::show_latest_log_lines() {
  ILogGroupPtr group;
  std::vector<TKeptFFmpegLogs::TKept> tail;
  int64_t left = 0;
  {
    std::shared_lock lock(Fmrew);
    group = FConvert_log;
    for (TKeptFFmpegLogs::TKept& kept : FFFmpegconvertLogs.kept())
      if (kept.number > Fgroup_last_shown && kept.kind != Tlog_kind::LK_UNDEFINED) tail.push_back(std::move(kept));
    left = Fgroup_lines - Fgroup_shown - static_cast<int64_t>(tail.size());
  }
  if (!group) return;
  if (left > 0)
    group->AddLog(Tlog_kind::LK_WARNING, "%d FFmpeg log lines are left out here; FFmpeg's report holds them all", left);
  for (const TKeptFFmpegLogs::TKept& kept : tail) group->AddLog(kept.kind, kept.line);
}

void TConversionRun::app_stopped(const std::shared_ptr<zuv::IRunApp>& app) {
  const auto hold = watch_.hears() ? host_.hold_task() : nullptr;
  // The stop was dealt with before the task may go (the hold ends last).
  const struct THeard {
    TChildWatch& watch;
    ~THeard() { watch.stop_heard(); }
  } heard{watch_};
  if (hold) run_stopped(app);
}

void TConversionRun::run_stopped(const std::shared_ptr<zuv::IRunApp>& app) {
  if (!kConvertRunStates.has(host_.task_status().state)) return;
  std::vector<std::shared_ptr<IffmpegEncoder>> used;
  TConversionInputs inputs;
  {
    std::unique_lock lock(Fmrew);
    if (app != Fapp) return;
    used.swap(Fused_codecs);
    Fconverting = false;
    inputs = Finputs;
  }
  for (const auto& encoder : used) encoder->dec_instance();
  show_latest_log_lines();

  TConversionOutcome outcome;
  // A verdict that raises still ends the run: stopped with the reason.
  try {
    outcome = decide_outcome(app, inputs);
  } catch (...) {
    outcome = TConversionOutcome{.failure = failure_report(ETaskStep::step_conversion, Tlog_kind::LK_CRITICAL,
                                                           "Conversion failed: %s", caught_reason())};
  }
  const ETaskState state = outcome.state;
  bool wrote = false, no_room = false;
  {
    std::unique_lock lock(Fmrew);
    wrote = Fcreated;
    if (wrote) Foutput.converted = state == ts_converted;
    no_room = FFFmpegconvertLogs.disk_full() || FFFmpegconvertLogs.file_too_large();
  }
  // The record was saved, not converted, when the run created its output:
  // only a success changes it.
  if (wrote && state == ts_converted) keep_output_record();
  // What was written only keeps the disk full, or can never be finished
  // there; a run the user stopped leaves a file nothing names and no player
  // plays (an MP4 without its index), which the next run writes anew.
  const bool user_stop = outcome.stop_reason == EconversionStopReason::stop_reason_user_request;
  if (wrote && state == ts_stopped && (no_room || user_stop)) remove_working_output(false);

  std::shared_ptr<zuv::INamedPipeServer> pipe;
  std::shared_ptr<zuv::IRunJob> job;
  {
    std::unique_lock lock(Fmrew);
    pipe = std::move(FThumbPipe);
    job = std::move(Fjob);  // released after the lock
    Fapp.reset();
  }
  if (pipe) pipe->stop(true);
  // The verdict's reason is the task's, whatever the clean-up and the
  // thumbnail log after it.
  host_.conversion_ended(std::move(outcome));
}

}  // namespace pellora
