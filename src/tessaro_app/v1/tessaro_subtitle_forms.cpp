#include "tessaro_app/v1/tessaro_subtitle_forms.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/text/format.h"

namespace pellora {

namespace {

struct TSubtitleCodec {
  const char* codec;  // as ffprobe names it
  ESubtitleKind kind;
  const char* shown;  // what a note calls a stream of it ("teletext"); none: "<codec> subtitle"
};

// Every subtitle codec of FFmpeg, by its name. Text: each has a decoder
// that gives text FFmpeg's text encoders write in another form. Pictures:
// only another picture encoder takes them, which no profile uses. Other:
// teletext pages and closed captions, read by decoders of their own, and
// cues FFmpeg has no decoder for.
constexpr TSubtitleCodec kSubtitleCodecs[] = {
    {"subrip", ESubtitleKind::text, "SRT subtitle"},
    {"srt", ESubtitleKind::text, "SRT subtitle"},
    {"ass", ESubtitleKind::text, "ASS subtitle"},
    {"ssa", ESubtitleKind::text, "SSA subtitle"},
    {"webvtt", ESubtitleKind::text, "WebVTT subtitle"},
    {"mov_text", ESubtitleKind::text, "MP4 text subtitle"},
    {"text", ESubtitleKind::text, "text subtitle"},
    {"jacosub", ESubtitleKind::text, nullptr},
    {"microdvd", ESubtitleKind::text, nullptr},
    {"mpl2", ESubtitleKind::text, nullptr},
    {"pjs", ESubtitleKind::text, nullptr},
    {"realtext", ESubtitleKind::text, nullptr},
    {"sami", ESubtitleKind::text, nullptr},
    {"stl", ESubtitleKind::text, nullptr},
    {"subviewer", ESubtitleKind::text, nullptr},
    {"subviewer1", ESubtitleKind::text, nullptr},
    {"vplayer", ESubtitleKind::text, nullptr},
    {"dvd_subtitle", ESubtitleKind::picture, "DVD subtitle"},
    {"dvb_subtitle", ESubtitleKind::picture, "DVB subtitle"},
    {"hdmv_pgs_subtitle", ESubtitleKind::picture, "Blu-ray subtitle"},
    {"xsub", ESubtitleKind::picture, "XSUB subtitle"},
    {"dvb_teletext", ESubtitleKind::other, "teletext"},
    {"eia_608", ESubtitleKind::other, "CEA-608 caption"},
    {"arib_caption", ESubtitleKind::other, "ARIB caption"},
    {"ttml", ESubtitleKind::other, "TTML subtitle"},
    {"hdmv_text_subtitle", ESubtitleKind::other, "Blu-ray text subtitle"},
};

const TSubtitleCodec* subtitle_codec(std::string_view codec) {
  for (const TSubtitleCodec& c : kSubtitleCodecs)
    if (codec == c.codec) return &c;
  return nullptr;
}

// The subtitle codecs each muxer stores so that FFmpeg reads them back as
// they were. Matroska stores FFmpeg's "text" too, but as SRT, which is what
// it is then converted to.
struct TMuxerSubtitles {
  const char* muxer;
  const char* name;  // of the container, as a note names it
  esubtitle_codec text_form;
  std::vector<std::string_view> held;
};
const TMuxerSubtitles kMuxerSubtitles[] = {
    {"matroska",
     "MKV",
     esubtitle_codec::srt,
     {"subrip", "ass", "webvtt", "dvd_subtitle", "dvb_subtitle", "hdmv_pgs_subtitle", "hdmv_text_subtitle"}},
    {"webm", "WebM", esubtitle_codec::webvtt, {"webvtt"}},
    {"mp4", "MP4", esubtitle_codec::mov_text, {"mov_text"}},
    {"mp3", "MP3", esubtitle_codec::none, {}},
};

const TMuxerSubtitles* muxer_subtitles(std::string_view muxer) {
  for (const TMuxerSubtitles& m : kMuxerSubtitles)
    if (muxer == m.muxer) return &m;
  return nullptr;
}

// The FLV family: FLV has no subtitle track; FFmpeg's reader exposes script
// data it does not take as the file's metadata as a "text" stream.
bool flv_format(std::string_view format_name) {
  const std::string_view first = format_name.substr(0, std::min(format_name.find(','), format_name.size()));
  return first == "flv" || first == "live_flv" || first == "kux";
}

const Tffmpeg_stream_info* stream_of(const tffmpeg_source_info& info, int32_t index) {
  for (const Tffmpeg_stream_info& stream : info.streams)
    if (stream.index == index) return &stream;
  return nullptr;
}

std::string shown_stream(std::string_view codec) {
  const TSubtitleCodec* c = subtitle_codec(codec);
  if (c && c->shown) return c->shown;
  return std::string(codec.empty() ? std::string_view("unknown") : codec) + " subtitle";
}

}  // namespace

ESubtitleKind subtitle_kind(std::string_view codec) {
  const TSubtitleCodec* c = subtitle_codec(codec);
  return c ? c->kind : ESubtitleKind::unjudged;
}

bool muxer_holds_subtitle(std::string_view muxer, std::string_view codec) {
  const TMuxerSubtitles* m = muxer_subtitles(muxer);
  return m && std::find(m->held.begin(), m->held.end(), codec) != m->held.end();
}

esubtitle_codec muxer_text_form(std::string_view muxer) {
  const TMuxerSubtitles* m = muxer_subtitles(muxer);
  return m ? m->text_form : esubtitle_codec::none;
}

std::string written_codec_name(esubtitle_codec written, std::string_view source_codec) {
  switch (written) {
    case esubtitle_codec::copy: return std::string(source_codec);
    case esubtitle_codec::ass: return "ass";
    case esubtitle_codec::srt: return "subrip";
    case esubtitle_codec::dvd: return "dvd_subtitle";
    case esubtitle_codec::webvtt: return "webvtt";
    case esubtitle_codec::mov_text: return "mov_text";
    case esubtitle_codec::none:
    case esubtitle_codec::bd: break;
  }
  return {};
}

esubtitle_codec written_subtitle_form(std::string_view muxer, esubtitle_codec asked, std::string_view codec) {
  if (asked == esubtitle_codec::none || asked == esubtitle_codec::bd) return esubtitle_codec::none;
  if (codec.empty()) return asked;
  const ESubtitleKind kind = subtitle_kind(codec);
  const auto kept_or_left_out = [&] {
    if (muxer_holds_subtitle(muxer, codec)) return esubtitle_codec::copy;
    return kind == ESubtitleKind::text ? muxer_text_form(muxer) : esubtitle_codec::none;
  };
  switch (asked) {
    case esubtitle_codec::ass:
    case esubtitle_codec::srt:
    case esubtitle_codec::webvtt:
    case esubtitle_codec::mov_text:
      // Only text is written as text.
      if (kind != ESubtitleKind::text)
        return muxer_holds_subtitle(muxer, codec) ? esubtitle_codec::copy : esubtitle_codec::none;
      return muxer_holds_subtitle(muxer, written_codec_name(asked, codec)) ? asked : muxer_text_form(muxer);
    case esubtitle_codec::dvd:
      // Only pictures are drawn again as DVD subtitles.
      if (kind == ESubtitleKind::picture && muxer_holds_subtitle(muxer, "dvd_subtitle")) return asked;
      return kept_or_left_out();
    default: return kept_or_left_out();
  }
}

bool container_data_stream(const Tffmpeg_format_info& format, const Tffmpeg_stream_info& stream) {
  return stream.codec_type == "subtitle" && flv_format(format.format_name);
}

TSubtitleWrite subtitle_write(const TFFconv_settings& settings, const tffmpeg_source_info& info,
                              const TFFconv_subtitle_output& output) {
  TSubtitleWrite write;
  if (!output.enabled) return write;
  const Tffmpeg_stream_info* stream = stream_of(info, output.source_stream);
  if (stream && container_data_stream(info.format, *stream)) return write;
  if (stream) write.source_codec = stream->codec_name;
  const std::string muxer = settings.muxer_name();
  write.form = written_subtitle_form(muxer, output.subtitle_codec, write.source_codec);
  write.not_held = write.form == esubtitle_codec::none && !write.source_codec.empty() &&
                   written_subtitle_form(muxer, esubtitle_codec::copy, write.source_codec) == esubtitle_codec::none;
  return write;
}

std::string left_out_subtitles_note(const TFFconv_settings& settings, const tffmpeg_source_info& info) {
  // What was left out, by what it is, in the order of the source.
  std::vector<std::pair<std::string, int32_t>> kinds;
  int32_t count = 0;
  for (const TFFconv_subtitle_output& output : settings.out_stts) {
    const TSubtitleWrite write = subtitle_write(settings, info, output);
    if (!write.not_held) continue;
    const std::string shown = shown_stream(write.source_codec);
    const auto same = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == shown; });
    if (same != kinds.end()) ++same->second;
    else kinds.emplace_back(shown, 1);
    ++count;
  }
  if (count == 0) return {};
  std::string streams;
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) streams += i + 1 == kinds.size() ? " and " : ", ";
    const auto& [shown, n] = kinds[i];
    streams += n == 1 ? zuv::format("the %s stream", shown) : zuv::format("the %d %s streams", n, shown);
  }
  const TMuxerSubtitles* m = muxer_subtitles(settings.muxer_name());
  const std::string container = m ? m->name : settings.muxer_name();
  return zuv::format(count == 1 ? "%s was left out: %s cannot hold it" : "%s were left out: %s cannot hold them",
                     streams, container);
}

}  // namespace pellora
