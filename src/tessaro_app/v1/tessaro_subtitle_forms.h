// Which subtitle streams an output container holds, and in which form.
//
// Every subtitle codec of FFmpeg is judged here: text (FFmpeg decodes it
// into text, which its text encoders write in another form), pictures of
// text (DVD, DVB, Blu-ray), or neither (teletext and closed captions, which
// only their own decoders read, and cues FFmpeg cannot decode). A test runs
// the installed FFmpeg's list of codecs against the judgement, and its
// muxers against what each container is said to hold.
//
// A container holds a stream as it is (it is copied) when its muxer stores
// that codec and FFmpeg reads it back as that codec; text subtitles it does
// not hold as they are are written in its own text form (SRT in Matroska,
// WebVTT in WebM, mov_text in MP4); anything else is left out of the
// conversion, which says so when it completes. What FFmpeg's readers expose
// as subtitles but is the container's own data (an FLV's script data) is
// no subtitle stream at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/tessaro_interfaces.h"

namespace pellora {

// What a subtitle codec is to a conversion.
enum class ESubtitleKind : uint8_t {
  unjudged,  // a codec the table does not name (of another FFmpeg)
  text,      // decoded into text: it can be written in another text form
  picture,   // pictures of text: kept as they are, or left out
  other,     // teletext, closed captions, cues FFmpeg cannot decode: kept as they are, or left out
};

// The kind of the codec as ffprobe names it ("subrip", "dvb_teletext").
ESubtitleKind subtitle_kind(std::string_view codec);

// Whether the muxer `muxer` ("matroska", "webm", "mp4", "mp3") holds a
// subtitle stream of `codec` as it is.
bool muxer_holds_subtitle(std::string_view muxer, std::string_view codec);

// The form the muxer writes text subtitles in that it does not hold as they
// are: srt, webvtt or mov_text; none for a container without text
// subtitles.
esubtitle_codec muxer_text_form(std::string_view muxer);

// What ffprobe reads a subtitle written as `written` back as: the source's
// codec for a copy, the encoder's codec for the others ("subrip" for srt);
// empty for none.
std::string written_codec_name(esubtitle_codec written, std::string_view source_codec);

// The form a subtitle stream of `codec` is written in by `muxer` when
// `asked` is asked for it: `asked` where the container takes it, else a
// copy where it holds the stream as it is, its text form for text, and none
// where it cannot hold the stream. A source codec that is not known (empty)
// leaves `asked` as it is.
esubtitle_codec written_subtitle_form(std::string_view muxer, esubtitle_codec asked, std::string_view codec);

// Whether the stream of the source described by `format` is data of its
// container that FFmpeg's reader exposes as subtitles: every subtitle stream
// of an FLV (a format of no subtitle track) is its script data, metadata
// sent again along the file.
bool container_data_stream(const Tffmpeg_format_info& format, const Tffmpeg_stream_info& stream);

// How a subtitle output of the settings is written: the form, and whether
// it is left out because the container cannot hold it in any form.
struct TSubtitleWrite {
  esubtitle_codec form = esubtitle_codec::none;  // none: no stream is written
  bool not_held = false;                          // left out: the container cannot hold the stream
  std::string source_codec;                       // the source stream's codec; empty when not known
};
// An output that is disabled, asks for none, or whose source stream is its
// container's data writes nothing (and is not "not held").
TSubtitleWrite subtitle_write(const TFFconv_settings& settings, const tffmpeg_source_info& info,
                              const TFFconv_subtitle_output& output);

// What a completed conversion says of the subtitle streams it left out
// because the container cannot hold them: "the teletext stream was left
// out: MKV cannot hold it"; empty when none was.
std::string left_out_subtitles_note(const TFFconv_settings& settings, const tffmpeg_source_info& info);

}  // namespace pellora
