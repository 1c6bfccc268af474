#include "tessaro_app/v1/tessaro_objects_task.h"

#include <fcntl.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <shared_mutex>
#include <utility>

#include "core/files/atomic_file.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/text/guarded_fields.h"
#include "core/log/log_objects.h"
#include "core/notifications/notif_interfaces.h"
#include "core/process/os_runapp.h"
#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/platform/errors.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_rational.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"
#include "tessaro_app/v1/tessaro_objects_ffprobe.h"
#include "tessaro_app/v1/tessaro_task_run.h"
#include "tessaro_app/v1/tessaro_objects_task_pictures.h"
#include "tessaro_app/v1/tessaro_probe_run.h"
#include "tessaro_app/v1/tessaro_source_files.h"
#include "tessaro_app/v1/tessaro_source_input.h"
#include "tessaro_app/v1/tessaro_source_formats.h"
#include "tessaro_app/v1/tessaro_subtitle_forms.h"
#include "tessaro_app/v1/tessaro_task_order.h"

namespace pellora {

using zuv::ILogEventPtr;
using zuv::ILogGroupPtr;
using zuv::Tlog_kind;

// ---------------------------------------------------------------------------
// Codec names and encoder choice

std::string video_codec_name(evideo_codec codec) {
  switch (codec) {
    case evideo_codec::none: return "none";
    case evideo_codec::copy: return "copy";
    case evideo_codec::avc: return "h264";
    case evideo_codec::hevc: return "hevc";
    case evideo_codec::av1: return "av1";
    case evideo_codec::vp9: return "vp9";
  }
  return {};
}

std::string audio_codec_name(eaudio_codec codec) {
  switch (codec) {
    case eaudio_codec::none: return "none";
    case eaudio_codec::copy: return "copy";
    case eaudio_codec::aac: return "aac";
    case eaudio_codec::ac3: return "ac3";
    case eaudio_codec::opus: return "opus";
    case eaudio_codec::mp3: return "mp3";
  }
  return {};
}

int64_t next_added_stamp() {
  static std::mutex mutex;
  static int64_t last = 0;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard lock(mutex);
  last = std::max(now, last + 1);
  return last;
}

namespace {

// The preference list of a codec name in the program settings; nullptr for a
// name without one.
const std::vector<zuv::TSettingIdNumber>* encoder_preferences(const TPelloraSettings& s, const std::string& name) {
  if (name == "h264") return &s.encoders_h264;
  if (name == "hevc") return &s.encoders_hevc;
  if (name == "vp9") return &s.encoders_vp9;
  if (name == "av1") return &s.encoders_av1;
  if (name == "ac3") return &s.encoders_ac3;
  if (name == "aac") return &s.encoders_aac;
  if (name == "opus") return &s.encoders_opus;
  if (name == "mp3") return &s.encoders_mp3;
  return nullptr;
}

}  // namespace

EChooseEncoder choose_encoder(const std::string& codec_name, std::shared_ptr<IffmpegEncoder>& encoder,
                              const std::shared_ptr<zuv::IAppSettings>& settings) {
  encoder.reset();
  TPelloraSettings program;
  if (!settings || !read_settings(program, settings)) return EChooseEncoder::ce_nothing_configured;
  const auto* list = encoder_preferences(program, codec_name);
  if (!list || list->empty()) return EChooseEncoder::ce_nothing_configured;
  const bool try_next = program.convert_busy_policy == ebusy_policy::try_next;
  const auto catalogue = encoder_dictionary();
  EChooseEncoder result = EChooseEncoder::ce_none_usable;
  for (const auto& entry : *list) {
    std::shared_ptr<IffmpegEncoder> candidate;
    if (!entry.enabled || !catalogue->find_encoder(entry.id, candidate) || !candidate->is_working()) continue;
    if (entry.number <= 0 || candidate->running_instances() < entry.number) {
      encoder = candidate;
      return EChooseEncoder::ce_use;
    }
    encoder = candidate;
    result = EChooseEncoder::ce_busy;
    if (!try_next) break;
  }
  return result;
}

TStartStagger::TStartStagger(TClock clock) : clock_(clock ? std::move(clock) : [] { return zuv::THRTimeStamp::Now(); }) {}

bool TStartStagger::stagger(double seconds) {
  std::lock_guard lock(mutex_);
  const zuv::THRTimeStamp now = clock_();
  if (seconds > 0) {
    const zuv::THRTimeStamp later = now.AddSeconds(seconds);
    if (!have_not_before_ || later > not_before_) not_before_ = later;
    have_not_before_ = true;
  }
  return have_not_before_ && now < not_before_;
}

uint32_t TStartStagger::left_ms() {
  std::lock_guard lock(mutex_);
  const zuv::THRTimeStamp now = clock_();
  if (!have_not_before_ || now >= not_before_) return 0;
  constexpr int64_t kTicksPerMs = zuv::THRTimeStamp::TicksPerSecond / 1000;
  const int64_t ms = (not_before_.Ticks - now.Ticks + kTicksPerMs - 1) / kTicksPerMs;
  return static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX - 1));
}

// ---------------------------------------------------------------------------
// Log texts

namespace {

// The least time between two conversion starts of a repository.
constexpr double kStartSpacingSeconds = 2;

template <class E>
std::string value_name(E value) {
  return zuv::enum_to_string(&value, &zuv::type_info_of<E>());
}

// A committed LK_INFO event with a line per path, or none without a group.
void log_path_list(const ILogGroupPtr& group, const std::vector<std::string>& paths) {
  ILogEventPtr event;
  if (!group->AddLog(event, Tlog_kind::LK_INFO, "List of sources (%d files):", static_cast<int32_t>(paths.size())))
    return;
  for (const auto& path : paths) event->AddLogText(path);
  event->commit();
}

}  // namespace

void log_task_source(zuv::IObjectWithLog& task, const TMedia_source& source, const std::string& id) {
  ILogGroupPtr group;
  task.log_group_init(group, id, nullptr);
  if (!group) return;
  group->AddLogText(zuv::format("Conversion task \"%s\"", source.display_title));
  group->AddLog(Tlog_kind::LK_INFO, "source type: %s", value_name(source.source_type));
  using K = eMediaSourceType;
  switch (source.source_type) {
    case K::media_source_file:
    case K::media_source_concat:
      if (source.medias.size() < 2) {
        ILogEventPtr event;
        const std::string first = media_source_first_file(source);
        if (group->AddLog(event, Tlog_kind::LK_INFO, "source file: %s", first)) {
          event->Setfile_uri(first);
          event->commit();
        }
      } else {
        log_path_list(group, source.medias);
      }
      break;
    case K::media_source_dvd:
      group->AddLog(Tlog_kind::LK_INFO, "Titleset #%d", source.playlist_id);
      log_path_list(group, source.medias);
      break;
    case K::media_source_bluray:
      group->AddLog(Tlog_kind::LK_INFO, "BD root: %s", media_source_first_file(source));
      group->AddLog(Tlog_kind::LK_INFO, "playlist: %.5d", source.playlist_id);
      if (source.angle_id >= 0) group->AddLog(Tlog_kind::LK_INFO, "angle: %d", source.angle_id);
      group->AddLog(Tlog_kind::LK_INFO, "Duration: %s", clock_text(static_cast<double>(source.duration_sec)));
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// The task

namespace {

bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t length;
    if (!zuv::decode_utf8_at(text, i, cp, length)) return false;
    i += length;
  }
  return true;
}

// What the program cannot store or hand to FFmpeg on top of what the engine
// checks: every path must be UTF-8 (the working files are JSON), and the
// parts of a concatenation list must not hold a line break.
void add_path_errors(const TMedia_source& source, std::vector<std::string>& errors) {
  for (const auto& path : source.medias) {
    if (!is_utf8(path)) errors.push_back(zuv::translate_fmt("path is not UTF-8: %s", escaped_path(path)));
    if (source.medias.size() > 1 && lists_its_paths(source) && path.find_first_of("\r\n") != std::string::npos)
      errors.push_back(zuv::translate_fmt("line break in path: %s", escaped_path(path)));
  }
}

// The identities of the source's files a meta file holds; none in one of
// an older version.
std::vector<TSourceFileIdentity> source_identities_of(const nlohmann::ordered_json& meta) {
  std::vector<TSourceFileIdentity> identities;
  const auto it = meta.find(kSourceFilesKey);
  if (it == meta.end() || !it->is_array()) return identities;
  for (const auto& item : *it) {
    TSourceFileIdentity identity;
    if (item.is_object()) record_from_json(identity, item);
    identities.push_back(identity);
  }
  return identities;
}

int64_t added_stamp_of(const nlohmann::ordered_json& meta) {
  const auto it = meta.find(kTaskAddedKey);
  return it != meta.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

evideo_codec profile_video_codec(econvert_profiles p) {
  switch (p) {
    case econvert_profiles::mp4_safe: return evideo_codec::avc;
    case econvert_profiles::webm_normal: return evideo_codec::vp9;
    case econvert_profiles::hevc_normal: return evideo_codec::hevc;
    case econvert_profiles::hype_av1: return evideo_codec::av1;
    case econvert_profiles::mp3_audio: return evideo_codec::none;
  }
  return evideo_codec::none;
}

eaudio_codec profile_audio_codec(econvert_profiles p) {
  switch (p) {
    case econvert_profiles::mp4_safe: return eaudio_codec::ac3;
    case econvert_profiles::webm_normal: return eaudio_codec::opus;
    case econvert_profiles::hevc_normal: return eaudio_codec::aac;
    case econvert_profiles::hype_av1: return eaudio_codec::opus;
    case econvert_profiles::mp3_audio: return eaudio_codec::mp3;
  }
  return eaudio_codec::none;
}

int64_t data_size(double seconds, int64_t bit_rate) {
  return static_cast<int64_t>(std::llround(seconds * static_cast<double>(bit_rate) / 8.0));
}

// The size that fits a picture inside max_w x max_h keeping its aspect
// ratio, both sides even; the height follows from the width as FFmpeg's
// "scale=W:-2" computes it.
void fit_inside(int32_t width, int32_t height, int32_t max_w, int32_t max_h, int32_t& out_w, int32_t& out_h) {
  const double scale = std::min(static_cast<double>(max_w) / width, static_cast<double>(max_h) / height);
  auto height_of = [&](int64_t w) {
    return static_cast<int32_t>(2 * std::llround(static_cast<double>(w) * height / (2.0 * width)));
  };
  int64_t w = 2 * std::llround(width * scale / 2.0);
  w = std::clamp<int64_t>(w, 2, max_w - max_w % 2);
  while (w > 2 && height_of(w) > max_h) w -= 2;
  out_w = static_cast<int32_t>(w);
  out_h = std::max(2, height_of(w));
}

std::string language_of(const Tffmpeg_stream_info& stream) {
  Tffmpeg_tag tag;
  return stream.have_tag("language", tag) ? tag.value : std::string();
}

// A picture of the cover (a stream with the "attached_pic" disposition, as
// music files carry): a picture, not a video track to convert.
bool cover_picture(const Tffmpeg_stream_info& stream) {
  return stream.disposition.contains(Effmpegdisposition::disposition_attached_pic);
}

// The programme of a broadcast recording whose streams a conversion keeps:
// the one the first picture belongs to (the first sound's when there is no
// picture); 0 when the source names no programmes, or none holds it.
int32_t converted_programme(const tffmpeg_source_info& info) {
  const auto programme_of = [&](int32_t index) {
    for (const tffmpeg_program_info& programme : info.programs)
      for (const Tffmpeg_stream_info& stream : programme.stream)
        if (stream.index == index) return programme.program_id;
    return 0;
  };
  for (const char* kind : {"video", "audio"})
    for (const Tffmpeg_stream_info& stream : info.streams)
      if (stream.codec_type == kind && !cover_picture(stream)) return programme_of(stream.index);
  return 0;
}

// Whether the stream belongs only to programmes other than `programme`: a
// stream of no programme, or of that one too, is not.
bool of_another_programme(const tffmpeg_source_info& info, int32_t programme, int32_t index) {
  if (programme == 0) return false;
  bool listed = false;
  for (const tffmpeg_program_info& p : info.programs)
    for (const Tffmpeg_stream_info& stream : p.stream) {
      if (stream.index != index) continue;
      if (p.program_id == programme) return false;
      listed = true;
    }
  return listed;
}

// Whether the source is several files joined into one.
bool joined_parts(const TMedia_source& source) {
  return source.source_type == eMediaSourceType::media_source_concat && source.medias.size() > 1;
}

// The profile's defaults from a probe result; a Blu-ray playlist's known
// duration replaces the probed one in `info` too. The streams of a playlist
// or of joined parts take the whole source's length: theirs is that of a
// part. A picture of the cover gives no output: the source converts as it
// would without it.
void profile_defaults(TFFconv_settings& s, tffmpeg_source_info& info, const TMedia_source& task_source,
                      bool with_outputs) {
  const bool bluray = task_source.source_type == eMediaSourceType::media_source_bluray;
  const bool whole_length = bluray || joined_parts(task_source);
  s.source = info.source;
  s.final_ext = s.file_extension();
  const evideo_codec vcodec = profile_video_codec(s.profile);
  const eaudio_codec acodec = profile_audio_codec(s.profile);
  s.source_duration = info.format.duration;
  if (bluray && task_source.duration_sec > 0) {
    info.format.duration = static_cast<double>(task_source.duration_sec);
    s.source_duration = info.format.duration;
  }
  s.source_datasize = info.format.size;
  if (!with_outputs) return;
  s.out_videos.clear();
  s.out_audios.clear();
  s.out_stts.clear();
  // A broadcast recording holds several channels, each a programme of its
  // own streams: the channel of the picture converted is kept, with its
  // sound and subtitles only.
  const int32_t programme = converted_programme(info);
  for (const auto& stream : info.streams) {
    const double d = stream.duration > 0 && !whole_length ? stream.duration : s.source_duration;
    const bool other_programme = of_another_programme(info, programme, stream.index);
    if (stream.codec_type == "video" && !cover_picture(stream)) {
      TFFconv_video_output v;
      v.source_stream = stream.index;
      v.source_infos = &stream;
      v.video_lang = language_of(stream);
      v.source_duration = d;
      v.source_datasize = data_size(d, stream.bit_rate);
      v.video_codec = vcodec;
      zuv::TRational rate = zuv::TRational::FromText(stream.r_frame_rate);
      v.video_fps = stream.r_frame_rate;
      if (rate.Zero_or_invalid()) {
        rate = zuv::TRational::FromText(stream.avg_frame_rate);
        v.video_fps = stream.avg_frame_rate;
      }
      v.video_aspect_ratio = stream.display_aspect_ratio;
      if (s.profile == econvert_profiles::mp3_audio) {
        v.enabled = false;
      } else {
        v.enabled = true;
        v.video_width = stream.width;
        v.video_height = stream.height;
        if (s.profile == econvert_profiles::mp4_safe) {
          if (stream.width > 1920 || stream.height > 1080)
            fit_inside(stream.width, stream.height, 1920, 1080, v.video_width, v.video_height);
          v.video_scaling = v.video_width != stream.width || v.video_height != stream.height;
          if (!rate.Zero_or_invalid() && rate.q2d() > 30.0) {
            v.video_fps = "30000/1001";
            v.video_framerate = true;
          }
        }
      }
      v.rate_control.preset_video_limits(v.video_codec, v.video_width, v.video_height);
      if (other_programme) v.enabled = false;
      s.out_videos.push_back(std::move(v));
    } else if (stream.codec_type == "audio") {
      TFFconv_audio_output a;
      a.enabled = true;
      a.source_stream = stream.index;
      a.source_infos = &stream;
      a.audio_lang = language_of(stream);
      a.source_duration = d;
      a.source_datasize = data_size(d, stream.bit_rate);
      a.audio_kbps = static_cast<int32_t>(stream.bit_rate / 1000);
      a.audio_samplerate = stream.sample_rate;
      a.audio_channels = stream.channels;
      a.audio_layout = stream.channel_layout;
      a.force_layout = !a.audio_layout.empty();
      a.audio_codec = acodec;
      const int32_t most = s.profile == econvert_profiles::mp4_safe    ? 6
                           : s.profile == econvert_profiles::mp3_audio ? 2
                                                                       : 0;
      if (most > 0 && a.audio_channels > most) {
        a.audio_channels = most;
        a.force_channels = true;
        a.audio_layout = most == 6 ? "5.1" : "stereo";
        a.force_layout = true;
      }
      a.rate_control.preset_audio_limits(a.audio_codec, a.audio_channels, a.audio_samplerate);
      if (other_programme) a.enabled = false;
      s.out_audios.push_back(std::move(a));
    } else if (stream.codec_type == "subtitle" && !container_data_stream(info.format, stream)) {
      TFFconv_subtitle_output t;
      t.source_stream = stream.index;
      t.source_infos = &stream;
      t.subtitle_lang = language_of(stream);
      t.source_datasize = data_size(stream.duration, stream.bit_rate);
      // Kept as the container holds it: as it is, text in the container's
      // own text form, or not at all (the completed conversion says so).
      // The audio profile writes sound only.
      t.enabled = s.profile != econvert_profiles::mp3_audio;
      t.subtitle_codec = t.enabled ? written_subtitle_form(s.muxer_name(), esubtitle_codec::copy, stream.codec_name)
                                   : esubtitle_codec::none;
      if (other_programme) t.enabled = false;
      s.out_stts.push_back(std::move(t));
    }
  }
}

class Tffmpeg_conversion_task final : public zuv::TInterfacedObjectWithLog,
                                      public TTaskPictures,
                                      public zuv::IRunJobAuthorization,
                                      public Iconversion_run_host,
                                      public Iprobe_run_host,
                                      public std::enable_shared_from_this<Tffmpeg_conversion_task> {
public:
  explicit Tffmpeg_conversion_task(const std::shared_ptr<Iffmpeg_conversion_task_owner>& repo) : Nmrepo(repo) {
    if (repo) NmWorkingFolder = repo->working_folder();
  }
  // A task that goes ends its runs' children and waits for their notices.
  ~Tffmpeg_conversion_task() override {
    Fprobe->close();
    Frun->close();
  }

  std::string class_name() const override { return "Tffmpeg_conversion_task"; }

  // Construction (see new_conversion_task and conversion_task_from_cache).
  void create(const TMedia_source& source) {
    Nmsource = source;
    Fadded = next_added_stamp();
    TFFconv_settings settings;
    TTaskFailureReport refused;
    bool valid = make_settings(settings, source, true, refused);
    // The source is the file there now: opened once, read through that
    // descriptor by every child from now on.
    std::vector<std::string> unopened;
    if (valid && !Fsource_files->open(source, unopened)) {
      valid = false;
      refused = failure_report(ETaskStep::step_source, Tlog_kind::LK_ERROR, "source validation failed. Details follow:");
      refused.reason.lines = std::move(unopened);
    }
    {
      std::unique_lock lock(Fmrew);
      Fconvert_settings = settings;
      if (valid) Nmhash = settings.hash;
    }
    if (valid) log_held_files(*this, *Fsource_files, "The source's files are held open until its conversion ends (%d):");
    // The repository tells its client of the new task.
    if (valid)
      transition({.to = ts_new, .notify = false});
    else
      transition({.failure = TTaskChange::EFailure::set, .report = std::move(refused), .notify = false});
  }

  void create_from_cache(const std::string& meta_file) {
    NmWorkingFolder = zuv::TPath::ExtractDirectory(meta_file, false);
    const auto repo = Nmrepo.lock();
    if (!zuv::TPath::FileExists(meta_file)) {
      if (repo) repo->AddLog(Tlog_kind::LK_ERROR, "source cache \"%s\" not found", meta_file);
      return;
    }
    nlohmann::ordered_json object;
    tffmpeg_source_info info;
    if (!read_json_object(meta_file, object) || !info.LoadFromJson(object) || info.source_hash.empty()) {
      if (repo) repo->AddLog(Tlog_kind::LK_ERROR, "Cache file \"%s\" is damaged or invalid", meta_file);
      return;
    }
    Nmsource = info.source;
    Nmhash = info.source_hash;
    Fadded = added_stamp_of(object);
    // The files recorded when the source was added, opened when a child
    // first reads them.
    Fsource_files->restore(Nmsource, source_identities_of(object));
    {
      std::unique_lock lock(Fmrew);
      Fsource_info = std::move(info);
    }
    log_task_source(*this, Nmsource, Nmhash);
    if (!load_settings()) {
      TFFconv_settings settings;
      TTaskFailureReport refused;
      // Without its source no settings can be made: the task stays invalid
      // (with the reason) rather than ready with nothing to convert.
      if (!make_settings(settings, Nmsource, false, refused)) {
        transition({.failure = TTaskChange::EFailure::set, .report = std::move(refused), .notify = false});
        return;
      }
      settings.hash = Nmhash;
      {
        std::unique_lock lock(Fmrew);
        Fconvert_settings = settings;
      }
      apply_profile_defaults(settings, true, true);
      // A failed save is logged on the task; the settings made hold in memory.
      if (!save_settings().ok())
        AddLog(Tlog_kind::LK_WARNING, "The settings made for the cached task are made again at the next start");
    }
    // Completed only when its target is the file it produced; converted when
    // the checked output still waits under its working name. The engine
    // check tells the client of the restored task.
    const ETaskState state = Frun->restore(conversion_inputs(*this));
    transition({.to = state, .notify = false});
  }

  // --- Iffmpeg_conversion_task

  TTaskStatus status() override { return zuv::get_locked(Fmrew, Fstatus); }
  tffmpeg_source_info source_info() override { return zuv::get_locked(Fmrew, Fsource_info); }
  TMedia_source source() override { return Nmsource; }
  std::string hash() override { return Nmhash; }
  TFFconv_settings convert_settings() override { return zuv::get_locked(Fmrew, Fconvert_settings); }
  void Setconvert_settings(const TFFconv_settings& settings) override {
    zuv::set_locked(Fmrew, Fconvert_settings, settings);
  }
  std::shared_ptr<zuv::ITaskGuiAdapter> gui_adapter() override { return zuv::get_locked(Fmrew, Fgui_adapter).lock(); }
  void Setgui_adapter(const std::shared_ptr<zuv::ITaskGuiAdapter>& adapter) override {
    zuv::set_locked(Fmrew, Fgui_adapter, adapter);
  }
  std::shared_ptr<Iffmpeg_conversion_task_owner> repo() override { return zuv::get_locked(Fmrew, Nmrepo).lock(); }
  std::string final_name() override { return convert_settings().final_name; }
  zuv::TResult Setfinal_name(const std::string& name) override {
    return Frun->set_final_name(conversion_inputs(*this), name);
  }
  std::vector<Tffmpeg_log> convert_logs() override { return Frun->convert_logs(); }
  int64_t convert_logs_left_out() override { return Frun->convert_logs_left_out(); }
  Tffmpeg_conversion_progress progress() override { return Frun->progress(); }
  bool get_fatal_convert_error(Tffmpeg_log& log, bool include_errors) override {
    return Frun->get_fatal_convert_error(log, include_errors);
  }
  zuv::TResult start_convert() override {
    const auto self = shared_from_this();
    const Pconversion_task task = self;
    return Frun->start_convert(conversion_inputs(*this), {self, self, task.get()});
  }
  zuv::TResult start_finalize() override { return Frun->start_finalize(conversion_inputs(*this)); }
  void resolve_finalize_conflict(bool accepted, const std::string& chosen_path) override {
    Frun->resolve_finalize_conflict(conversion_inputs(*this), accepted, chosen_path);
  }
  zuv::TResult answer_target_conflict(TTargetConflict& conflict, ETargetChoice choice,
                                      const std::string& chosen) override {
    return Frun->answer_target_conflict([this] { return conversion_inputs(*this); }, conflict, choice, chosen);
  }
  void keep_converted_output() override { Frun->keep_converted_output(conversion_inputs(*this)); }

  // --- Iconversion_run_host
  zuv::IObjectWithLog& task_log() override { return *this; }
  TTaskStatus task_status() override { return status(); }
  std::shared_ptr<Iffmpeg_conversion_task_owner> run_owner() override { return repo(); }
  std::shared_ptr<void> hold_task() override { return weak_from_this().lock(); }
  zuv::TResult save_task_settings() override { return save_settings(); }
  void name_working_output(const std::string& path) override {
    std::unique_lock lock(Fmrew);
    Fworking_output = path;
    // A name used is never given again.
    if (!path.empty()) Fworking_token.clear();
  }
  void show_preview(std::shared_ptr<zuv::IPngDemuxer> demuxer) override { set_preview_demuxer(std::move(demuxer)); }
  void report_progress(const Tffmpeg_conversion_progress& progress) override {
    std::shared_ptr<Iffmpeg_conversion_client> client;
    if (const auto owner = repo(); owner && owner->have_client(client) && client)
      client->OnConversionProgress(shared_from_this(), progress);
  }
  void ask_target(const std::string& working, const std::string& target) override {
    const Pconversion_task self = shared_from_this();
    auto notification = zuv::new_notification("file_overwrite", "TargetFileChoice");
    auto& parameters = notification->dialog_parameters();
    parameters.add("source", working);
    parameters.add("target", target);
    parameters.add("Iffmpeg_conversion_task", std::any(self));
    notification->set_dialog_flags(zuv::SDialogFlags{zuv::EDialogFlags::dialogflag_modal});
    zuv::notification_service()->PushNotification(notification);
    // A client without windows answers it too.
    std::shared_ptr<Iffmpeg_conversion_client> client;
    if (const auto owner = repo(); owner && owner->have_client(client) && client)
      client->OnFinalizeConflict(self, working, target);
  }
  bool conversion_ended(TConversionOutcome outcome) override {
    set_preview_demuxer(nullptr);
    // The run decided what its end is (a stop the user asked for is no
    // failure).
    const bool moved = transition({.to = outcome.state,
                                   .from = kConvertRunStates,
                                   .stop_reason = outcome.stop_reason,
                                   .failure = outcome.failure_kind,
                                   .report = std::move(outcome.failure)});
    // The run is over: the source's own thumbnail is shown again.
    if (moved) use_probe_thumbnail(true);
    return moved;
  }
  bool change_status(const TTaskChange& change) override { return transition(change); }
  zuv::TResult command_change(const TTaskChange& change, std::string_view what) override {
    TTaskStatus refused_in;
    if (transition(change, {}, &refused_in)) return zuv::TResult::success();
    return refused_in_state(final_name(), what, refused_in.state);
  }
  zuv::TResult refused_now(std::string_view what) override {
    return refused_in_state(final_name(), what, state());
  }
  void name_target(const TTargetName& target) override {
    std::unique_lock lock(Fmrew);
    Fconvert_settings.final_folder = target.folder;
    Fconvert_settings.final_name = target.name;
  }
  void keep_packet_count(int32_t stream, int64_t packets) override {
    std::unique_lock lock(Fmrew);
    for (Tffmpeg_stream_info& kept : Fsource_info.streams)
      if (kept.index == stream) kept.nb_read_packets = packets;
  }
  TSourceSnapshot source_snapshot() override { return Fsource_files->snapshot(); }
  std::string source_changed_since(const TSourceSnapshot& before) override {
    return Fsource_files->changed_since(before);
  }

  // The transition: the one place the status changes. Under the lock the
  // change is checked against the table of moves (apply_task_change), `work`
  // (when given) does the field work that goes with it, seeing the status as
  // it was (false refuses the change), each state entered gets its entry
  // work, and a failing step's line is logged, once: whoever sees the new
  // status finds its reason in the log too (the log takes its own locks
  // only, and calls nothing back). After the lock the client hears the new
  // status. Whether the status changed; when it did not, `refused_in` (when
  // given) is the status that refused it.
  bool transition(const TTaskChange& change, const std::function<bool(const TTaskStatus&)>& work = {},
                  TTaskStatus* refused_in = nullptr) {
    TTaskStatus now;
    bool started = false;
    {
      std::unique_lock lock(Fmrew);
      TTaskStatus next = Fstatus;
      if (!apply_task_change(next, change) || (work && !work(Fstatus))) {
        if (refused_in) *refused_in = Fstatus;
        return false;
      }
      started = next.state == ts_converting && Fstatus.state != ts_converting;
      if (next.state != Fstatus.state) enter(next.state);
      if (change.target) {
        Fconvert_settings.final_folder = change.target->folder;
        Fconvert_settings.final_name = change.target->name;
      }
      Fstatus = std::move(next);
      now = Fstatus;
      if (change.failure == TTaskChange::EFailure::set || change.failure == TTaskChange::EFailure::record ||
          change.failure == TTaskChange::EFailure::tell) {
        log_line(change.report.reason);
        if (change.report.details) log_line(*change.report.details);
      }
      if (change.note) {
        log_line(change.note->text);
        if (change.note->details) log_line(*change.note->details);
      }
    }
    // The spacing of starts counts from the conversion's start too, not only
    // from its grant: a run that took long to prepare still leaves the next
    // one its two seconds.
    if (started)
      if (const auto repo = Nmrepo.lock()) repo->stagger_start(kStartSpacingSeconds);
    if (change.notify) notify_changed(now);
    return true;
  }
  // What a state needs as it is entered; under the lock.
  void enter(ETaskState state) {
    switch (state) {
      // The task's own authorisation is granted anew for each run.
      case ts_convert_queued: Fconvert_allowed = false; break;
      // Nothing reads the source now until the user starts the task again:
      // its files are let go (a stick can be ejected), and opened again, and
      // compared, at that start.
      case ts_probe_failed:
      case ts_no_content:
      case ts_stopped:
      case ts_completed:
      case ts_finalise_failed:
        Fsource_files->let_go();
        break;
      case ts_new:
      case ts_probe_queued:
      case ts_probing:
      case ts_ready:
      case ts_converting:
      case ts_converted:
      case ts_finalising:
      case ts_invalid: break;
    }
  }

  // A line of the task's log as a step gives it.
  void log_line(const TTaskLogLine& line) {
    if (line.lines.empty()) {
      AddLog(line.kind, line.format, line.args.args());
      return;
    }
    ILogEventPtr event;
    if (!AddLog(event, line.kind, line.format, line.args.args())) return;
    for (const std::string& text : line.lines) event->AddLogText(text);
    event->commit();
  }

  std::string working_file(const std::string& prefix, const std::string& extension) {
    if (Nmhash.empty()) return {};
    return zuv::TPath::Combine(NmWorkingFolder, prefix + Nmhash + extension);
  }
  std::string meta_path() override { return working_file("meta_", ".json"); }
  std::string settings_path() override { return working_file("setting_", ".json"); }
  std::string report_path() override { return working_file("conv_", ".log"); }
  std::string sources_list_path() { return working_file("sources_", ".txt"); }
  std::string output_record_path() override { return working_file("output_", ".json"); }

  zuv::TResult save_meta() override {
    const std::string path = meta_path();
    if (path.empty()) return no_id();
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    {
      std::shared_lock lock(Fmrew);
      Fsource_info.SaveToJson(object);
    }
    object[kTaskAddedKey] = Fadded;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const TSourceFileIdentity& identity : Fsource_files->identities()) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      record_to_json(identity, item);
      files.push_back(std::move(item));
    }
    object[kSourceFilesKey] = std::move(files);
    return logged_save("The probe result cannot be saved", write_json_object(path, object));
  }
  // Working files need the id.
  static zuv::TResult no_id() { return zuv::TResult::failure("The task has no id: its source is not valid"); }
  // A save's failure goes to the task's log, and becomes the reason its row
  // shows unless a step failed already: a save after a failed run (the
  // thumbnail's, say) does not cover why the run failed.
  zuv::TResult logged_save(const char* what, zuv::TResult saved) {
    if (!saved.ok())
      transition({.failure = TTaskChange::EFailure::record,
                  .report = failure_report(ETaskStep::step_save, Tlog_kind::LK_ERROR, "%s: %s", std::string(what),
                                           saved.reason()),
                  .notify = false});
    return saved;
  }
  bool load_meta() override {
    const std::string path = meta_path();
    nlohmann::ordered_json object;
    if (path.empty() || !read_json_object(path, object)) return false;
    tffmpeg_source_info info;
    if (!info.LoadFromJson(object)) return false;
    std::unique_lock lock(Fmrew);
    Fsource_info = std::move(info);
    return true;
  }
  static bool delete_file(const std::string& path) { return !path.empty() && zuv::TFile::Delete(path, 200); }
  bool delete_meta() override { return delete_file(meta_path()); }
  bool delete_settings() override { return delete_file(settings_path()); }
  bool delete_sources_list() override {
    {
      std::unique_lock lock(Fmrew);
      Fjoined_by_list.reset();
    }
    return delete_file(sources_list_path());
  }
  // Whether the parts are joined one after the other (by the concat
  // demuxer's list) rather than byte by byte: as the probe found, or, for a
  // task of an earlier session, as its list in the working folder says, read
  // once.
  bool joined_by_list() {
    {
      std::shared_lock lock(Fmrew);
      if (Fjoined_by_list) return *Fjoined_by_list;
    }
    std::string text;
    const std::string list = sources_list_path();
    const bool listed =
        !list.empty() && zuv::TFile::ReadRawByteStringFile(list, text) && is_concat_demuxer_list(text);
    set_joined_by_list(listed);
    return listed;
  }
  void set_joined_by_list(bool listed) {
    std::unique_lock lock(Fmrew);
    Fjoined_by_list = listed;
  }

  bool settings_from_source(TFFconv_settings& settings, const TMedia_source& source) override {
    TTaskFailureReport refused;
    if (make_settings(settings, source, true, refused)) return true;
    log_line(refused.reason);
    return false;
  }

  // Fresh settings for the source; false with the findings of its
  // validation in `refused` (not logged).
  bool make_settings(TFFconv_settings& settings, const TMedia_source& source, bool log_source,
                     TTaskFailureReport& refused) {
    settings.init();
    const std::string id = media_source_hash(source);
    if (log_source) log_task_source(*this, source, id);
    std::vector<std::string> errors;
    bool valid = validate_media_source(source, errors);
    add_path_errors(source, errors);
    valid = valid && errors.empty();
    if (!valid) {
      refused = failure_report(ETaskStep::step_source, Tlog_kind::LK_ERROR, "source validation failed. Details follow:");
      refused.reason.lines = std::move(errors);
      return false;
    }
    TPelloraSettings program;
    const auto repo = Nmrepo.lock();
    read_settings(program, repo ? repo->settings_store() : zuv::app_settings());
    if (program.output_mode == econvert_output::input_folder)
      settings.final_folder = zuv::TPath::ExtractDirectory(media_source_first_file(source), true);
    else
      settings.final_folder = zuv::TPath::ResolveEnvVarReferences(program.target_folder, true);
    settings.final_name = source.display_title;
    settings.keep_source_datetime = program.output_keep_original_date;
    settings.profile = program.convert_profile;
    settings.final_ext = settings.file_extension();
    settings.hash = id;
    return true;
  }

  bool apply_profile_defaults(TFFconv_settings& settings, bool with_outputs, bool store) override {
    {
      std::unique_lock lock(Fmrew);
      if (!Fsource_info.have_infos) return false;
      profile_defaults(settings, Fsource_info, Nmsource, with_outputs);
    }
    if (store) zuv::drop_result(store_settings(settings, false), "settings stored without a save are in place");
    return true;
  }

  zuv::TResult store_settings(const TFFconv_settings& settings, bool save) override {
    Setconvert_settings(settings);
    return save ? save_settings(settings) : zuv::TResult::success();
  }

  zuv::TResult save_settings() override { return save_settings(convert_settings()); }

  // Writes `settings` (a copy: saving stamps its time) to the settings file.
  zuv::TResult save_settings(TFFconv_settings settings) {
    const std::string path = settings_path();
    if (path.empty()) return no_id();
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    settings.SaveToJson(object);
    return logged_save("The conversion settings cannot be saved", write_json_object(path, object));
  }

  bool load_settings() override {
    const std::string path = settings_path();
    nlohmann::ordered_json object;
    if (path.empty() || !read_json_object(path, object)) return false;
    // An object that holds no saved record (no save time) is no settings
    // file: restoring from it would leave the task without outputs or target.
    TFFconv_settings settings;
    if (!settings.LoadFromJson(object)) return false;
    std::unique_lock lock(Fmrew);
    if (settings.source.source_type == eMediaSourceType::media_source_unknown) settings.source = Fsource_info.source;
    settings.apply_limits(Fsource_info);
    Fconvert_settings = std::move(settings);
    return true;
  }

  zuv::TResultOf<TSourceInput> source_input() override {
    const TSourceReading reading = source_reading();
    // Parts joined by the probe's list are read by it alone: read byte by
    // byte instead, parts whose time stamps start again would play wrong.
    if (!reading.part_list_path.empty() && reading.part_list.empty())
      return zuv::TResult::failure(
          zuv::format("The list of sources %s cannot be read: the source's parts cannot be joined without it",
                      reading.part_list_path));
    return pellora::source_input(*Fsource_files, Nmsource, reading, this);
  }

  // How the source is read now: with the demuxer the probe found, and, for
  // parts the probe found to start their time stamps again, by the list it
  // made for the concat demuxer.
  TSourceReading source_reading() {
    TSourceReading reading;
    {
      std::shared_lock lock(Fmrew);
      if (Fsource_info.have_infos) reading.format = Fsource_info.format.format_name;
    }
    if (lists_its_paths(Nmsource) && Nmsource.medias.size() > 1 && joined_by_list()) {
      reading.part_list_path = sources_list_path();
      if (!zuv::TFile::ReadRawByteStringFile(reading.part_list_path, reading.part_list)) reading.part_list.clear();
    }
    return reading;
  }

  bool sources_exist() override {
    if (Nmsource.medias.empty()) return false;
    return std::all_of(Nmsource.medias.begin(), Nmsource.medias.end(),
                       [](const std::string& path) { return zuv::TPath::PathExists(path); });
  }

  // The working output of the last run, or before any the name the next run
  // tries first.
  std::string working_output_path() override {
    if (Nmhash.empty()) return {};
    std::unique_lock lock(Fmrew);
    if (!Fworking_output.empty()) return Fworking_output;
    if (Fworking_token.empty()) Fworking_token = new_working_token();
    return working_output_name(Fconvert_settings, Nmhash, Fworking_token);
  }

  std::string final_path() override { return final_path_of(convert_settings()); }

  bool waiting_authorization(std::shared_ptr<zuv::IRunJobAuthorization>& auth) override {
    return state() == ts_convert_queued && Frun->blocking_auth(auth);
  }

  bool get_ffmpeg_format_info(Tffmpeg_format_info& info) override {
    std::shared_lock lock(Fmrew);
    if (!Fsource_info.have_infos) return false;
    info = Fsource_info.format;
    return true;
  }
  bool get_ffmpeg_streams_info(std::vector<Tffmpeg_stream_info>& streams) override {
    std::shared_lock lock(Fmrew);
    if (!Fsource_info.have_infos) return false;
    streams = Fsource_info.streams;
    return true;
  }
  bool get_probe_infos(tffmpeg_source_info& info) override {
    std::shared_lock lock(Fmrew);
    if (!Fsource_info.have_infos) return false;
    info = Fsource_info;
    return true;
  }
  bool get_video_resolution(int32_t& width, int32_t& height) override {
    std::shared_lock lock(Fmrew);
    width = height = 0;
    bool any = false;
    for (const auto& stream : Fsource_info.streams) {
      if (stream.codec_type != "video") continue;
      any = true;
      width = std::max(width, stream.width);
      height = std::max(height, stream.height);
    }
    return any;
  }

  void clear(bool delete_files) override {
    // A task that goes ends its runs' children first, and waits for their
    // notices: nothing of them runs on once it went.
    Fprobe->close();
    Frun->close();
    if (delete_files) {
      // The output of a run that failed is of no use to anybody.
      Frun->remove_working_output(false);
      delete_meta();
      delete_settings();
      delete_sources_list();
      delete_file(output_record_path());
      // FFmpeg's report of the task's runs goes with the task.
      delete_file(report_path());
    }
    drop_thumber();
    // A task that goes holds its source's files no longer.
    Fsource_files->close();
    // An invalid task too: its fields go all the same.
    transition({.to = ts_invalid, .from = TTaskStates::all(), .notify = false},
               [this](const TTaskStatus&) {
                 Fsource_info.clear();
                 Fconvert_settings.init();
                 Nmrepo.reset();
                 return true;
               });
  }

  bool start_probe(bool with_packets, bool with_frames) override {
    bool probing = false;  // queued or running already, or nothing more to ask
    const bool queued = transition(
        {.to = ts_probe_queued, .failure = TTaskChange::EFailure::clear, .notify = false},
        [&](const TTaskStatus& now) {
          if (now.state != ts_ready) return true;
          const bool packets = with_packets && Fsource_info.packets.empty();
          const bool frames = with_frames && Fsource_info.frames.empty();
          if (!packets && !frames) {
            probing = true;
            return false;
          }
          if (with_packets) Fsource_info.packets.clear();
          if (with_frames) Fsource_info.frames.clear();
          return true;
        });
    if (!queued) return probing || kProbeRunStates.has(state());
    TProbeInputs inputs;
    inputs.id = Nmhash;
    inputs.source = Nmsource;
    inputs.files = Fsource_files;
    inputs.reading = source_reading();
    inputs.joined_by_list = joined_by_list();
    inputs.with_packets = with_packets;
    inputs.with_frames = with_frames;
    if (const auto repo = Nmrepo.lock()) {
      inputs.ffprobe = repo->ffprobe_path();
      inputs.queue = repo->probe_queue();
    }
    inputs.job_owner = this;
    Fprobe->start(std::move(inputs));
    return true;
  }

  zuv::TResult stop_convert() override { return Frun->stop_convert(); }

  zuv::TResult reset_convert() override {
    // Ready already: nothing to tell.
    const bool ready =
        transition({.from = TTaskStates{ts_ready}, .failure = TTaskChange::EFailure::clear, .notify = false});
    // After a run or a finalisation; a probe goes on.
    if (!ready)
      if (const zuv::TResult reset =
              command_change({.to = ts_ready,
                              .from = TTaskStates{ts_stopped, ts_converted, ts_completed, ts_finalise_failed},
                              .failure = TTaskChange::EFailure::clear},
                             "go back to ready");
          !reset.ok())
        return reset;
    Frun->remove_working_output(false);
    return zuv::TResult::success();
  }

  // --- IRunJobAuthorization: an encoder free for every output, and the
  // shared two-second spacing of starts.

  zuv::ERunJobAuthorizationState auth_state() override {
    using S = zuv::ERunJobAuthorizationState;
    TFFconv_settings settings;
    {
      std::shared_lock lock(Fmrew);
      if (Fconvert_allowed) return S::rjas_allow;
      settings = Fconvert_settings;
    }
    const auto repo = Nmrepo.lock();
    if (!repo) return S::rjas_deny;
    std::string earlier;
    if (!Frun->may_start(earlier)) return set_wait(S::rjas_wait_time_unknown, earlier);
    if (repo->stagger_start(0)) {
      // The spacing's end is known: the queue asks again then.
      const uint32_t left = repo->start_spacing_left_ms();
      zuv::set_locked(Fmrew, Fretry_after_ms, left > 0 ? left : kRetryTimeUnknown);
      return set_wait(left > 0 ? S::rjas_wait_time_known : S::rjas_wait_time_unknown,
                      zuv::translate("Please wait ..."));
    }
    const auto store = repo->settings_store();
    S state = S::rjas_allow;
    // Only the first enabled video output is checked, then every audio one.
    for (const auto& video : settings.out_videos) {
      if (!video.enabled) continue;
      if (!encoder_free(video_codec_name(video.video_codec), true, store, state)) return state;
      break;
    }
    for (const auto& audio : settings.out_audios)
      if (audio.enabled && !encoder_free(audio_codec_name(audio.audio_codec), false, store, state)) return state;
    bool first_grant = false;
    {
      std::unique_lock lock(Fmrew);
      first_grant = !Fconvert_allowed;
      Fconvert_allowed = true;
      Fwait_message = zuv::translate("Starting conversion ...");
    }
    if (first_grant) repo->stagger_start(kStartSpacingSeconds);
    return S::rjas_allow;
  }
  bool auth_query() override { return false; }
  std::string wait_description() override { return zuv::get_locked(Fmrew, Fwait_message); }
  bool allowed() override { return auth_state() == zuv::ERunJobAuthorizationState::rjas_allow; }
  bool show_wait_style() override { return false; }
  uint32_t retry_after_ms() override { return zuv::get_locked(Fmrew, Fretry_after_ms); }

  // --- Iprobe_run_host

  bool probe_wanted() override { return kProbeRunStates.has(state()); }
  void probe_started() override { transition({.to = ts_probing}); }
  void probe_ended(std::optional<TProbeOutcome> outcome) override {
    if (!outcome) {
      transition({.stop_reason = EconversionStopReason::stop_reason_not_stopped});
      return;
    }
    if (outcome->state == ts_ready) keep_probe_result(*outcome);
    const bool ready = outcome->state == ts_ready;
    transition({.to = outcome->state,
                .from = kProbeRunStates,
                .stop_reason = EconversionStopReason::stop_reason_finished,
                .failure = ready ? TTaskChange::EFailure::keep : TTaskChange::EFailure::set,
                .report = std::move(outcome->failure)});
  }

  // Stores what a probe found: the list its parts are joined by (a list
  // that cannot be written fails the probe), the result, and the settings
  // made of it, each saved.
  void keep_probe_result(TProbeOutcome& outcome) {
    if (lists_its_paths(Nmsource) && Nmsource.medias.size() > 1) {
      if (outcome.part_list) {
        const zuv::TResult written = zuv::TAtomicFileWriter::try_save(sources_list_path(), *outcome.part_list, true);
        if (!written.ok()) {
          outcome.state = ts_probe_failed;
          outcome.failure = failure_report(
              ETaskStep::step_probe, Tlog_kind::LK_CRITICAL, "Source analysis failed: %s",
              zuv::format("Unable to write the list of sources: %s", written.reason()));
          return;
        }
        AddLog(Tlog_kind::LK_INFO, "The parts start their time stamps again: they are joined one after the other");
      }
      set_joined_by_list(outcome.part_list.has_value());
    }
    AddLog(Tlog_kind::LK_INFO, "Source analysis finished, audio/video content available");
    {
      std::unique_lock lock(Fmrew);
      // A second probe for packets or frames keeps the settings made.
      const bool fresh = Fconvert_settings.out_videos.empty() && Fconvert_settings.out_audios.empty();
      Fsource_info = std::move(outcome.info);
      if (fresh) profile_defaults(Fconvert_settings, Fsource_info, Nmsource, true);
      else Fconvert_settings.apply_limits(Fsource_info);
    }
    // Each save records its own failure on the task; a probe result that
    // cannot be kept is probed again at the next start.
    if (save_meta().ok() && !save_settings().ok())
      AddLog(Tlog_kind::LK_WARNING, "The settings of the probed source hold until the program ends");
  }

protected:
  // --- TTaskPictures

  Pconversion_task pictures_task() override { return shared_from_this(); }
  std::vector<uint8_t> probe_thumbnail() override {
    std::shared_lock lock(Fmrew);
    return Fsource_info.thumb_data;
  }
  void Setprobe_thumbnail(std::vector<uint8_t> png) override {
    std::unique_lock lock(Fmrew);
    Fsource_info.thumb_data = std::move(png);
  }

private:
  // Whether an encoder of the codec may be used now; otherwise the answer
  // and its reason are set.
  bool encoder_free(const std::string& codec, bool video, const std::shared_ptr<zuv::IAppSettings>& store,
                    zuv::ERunJobAuthorizationState& state) {
    using S = zuv::ERunJobAuthorizationState;
    std::shared_ptr<IffmpegEncoder> encoder;
    switch (choose_encoder(codec, encoder, store)) {
      case EChooseEncoder::ce_use: return true;
      case EChooseEncoder::ce_busy:
        state = set_wait(S::rjas_wait_time_unknown,
                         video ? zuv::translate_fmt("Waiting for video codec %s to be available", encoder->long_name())
                               : zuv::translate_fmt("Waiting for audio codec %s to be available",
                                                    encoder->codec_name()));
        return false;
      case EChooseEncoder::ce_nothing_configured:
      case EChooseEncoder::ce_none_usable: break;
    }
    state = set_wait(S::rjas_deny, video ? zuv::translate_fmt("No codec available for video format %s", codec)
                                         : zuv::translate_fmt("No codec available for audio format %s", codec));
    return false;
  }

  zuv::ERunJobAuthorizationState set_wait(zuv::ERunJobAuthorizationState state, std::string text) {
    std::unique_lock lock(Fmrew);
    Fwait_message = std::move(text);
    return state;
  }

  // The task-changed notice to the repository's client.
  void notify_changed(const TTaskStatus& status) {
    const auto repo = zuv::get_locked(Fmrew, Nmrepo).lock();
    std::shared_ptr<Iffmpeg_conversion_client> client;
    if (repo && repo->have_client(client) && client) client->OnConversionTaskStateChanged(shared_from_this(), status);
  }

  mutable std::shared_mutex Fmrew;
  std::weak_ptr<Iffmpeg_conversion_task_owner> Nmrepo;
  TMedia_source Nmsource;
  // When the task was first added (next_added_stamp), kept in its cache.
  int64_t Fadded = 0;
  std::string Nmhash;
  std::string NmWorkingFolder;
  tffmpeg_source_info Fsource_info;
  TFFconv_settings Fconvert_settings;
  // The state, the stop reason and the failure; changed only by transition.
  TTaskStatus Fstatus;
  std::weak_ptr<zuv::ITaskGuiAdapter> Fgui_adapter;
  bool Fconvert_allowed = false;
  std::string Fwait_message;
  // The known end of the wait auth_state answered last (the start spacing).
  uint32_t Fretry_after_ms = kRetryTimeUnknown;
  // How the list of parts joins them, once known (joined_by_list).
  std::optional<bool> Fjoined_by_list;
  // The run's working output as it named it last; before any, the
  // unguessable part of the name the next run tries first.
  std::string Fworking_output;
  std::string Fworking_token;
  // The source's files, held from its add while the task needs them;
  // guarded by its own lock.
  const std::shared_ptr<TSourceFiles> Fsource_files = std::make_shared<TSourceFiles>();
  // The runs, each the listener of its own children: the probe, and the
  // conversion with the finalisation. Last: closed before the fields above
  // go (their children ended, their notices over, their threads joined).
  const std::shared_ptr<IProbeRun> Fprobe = new_probe_run(*this);
  const std::shared_ptr<IConversionRun> Frun = new_conversion_run(*this);
};

}  // namespace

bool apply_task_change(TTaskStatus& status, const TTaskChange& change) {
  // A state a request names is one the table moves from: a wrong one raises
  // at the first use of the request, not only once a task is in it.
  if (change.from)
    for (ETaskState from : kTaskStates) {
      const ETaskState to = change.to.value_or(from);
      ZUV_ASSERT(!change.from->has(from) || task_move_allowed(from, to),
                 zuv::format("a task cannot move from state %d to state %d", static_cast<int32_t>(from),
                             static_cast<int32_t>(to)));
    }
  if (!change.applies_in(status.state)) return false;
  const ETaskState before = status.state;
  status.state = change.to.value_or(status.state);
  if (change.stop_reason) status.stop_reason = *change.stop_reason;
  switch (change.failure) {
    case TTaskChange::EFailure::keep:
    case TTaskChange::EFailure::tell: break;
    case TTaskChange::EFailure::clear: status.failure = {}; break;
    case TTaskChange::EFailure::set: status.failure = change.report.failure(); break;
    case TTaskChange::EFailure::record:
      if (!status.failure.failed()) status.failure = change.report.failure();
      break;
  }
  if (change.note) status.note = change.note->note();
  else if (status.state != before) status.note = {};
  ++status.serial;
  return true;
}

Pconversion_task new_conversion_task(const std::shared_ptr<Iffmpeg_conversion_task_owner>& repo,
                                     const TMedia_source& source) {
  auto task = std::make_shared<Tffmpeg_conversion_task>(repo);
  task->create(source);
  return task;
}

int64_t task_added_stamp(const std::string& meta_file) {
  nlohmann::ordered_json meta;
  return read_json_object(meta_file, meta) ? added_stamp_of(meta) : 0;
}

Pconversion_task conversion_task_from_cache(const std::shared_ptr<Iffmpeg_conversion_task_owner>& repo,
                                            const std::string& meta_file) {
  auto task = std::make_shared<Tffmpeg_conversion_task>(repo);
  task->create_from_cache(meta_file);
  return task;
}

}  // namespace pellora
