// What a source file may be read as. A source is one media file: FFmpeg
// reads it with the demuxer of a single-file container, an elementary
// stream or an audio file, through the file protocol only; never with a
// reader that opens the files another file names (playlists, lists,
// image-sequence patterns, subtitle and metadata files, stream
// descriptions). Every demuxer of FFmpeg is judged: read, or refused with
// what the file is. A picture is read as a video stream when the file holds
// more than one (a motion JPEG stream). The probe lets FFmpeg detect the
// format among those read only (-format_whitelist); every later run is told
// the demuxer the probe found (-f), so that none detects again what was
// judged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/owned_fd.h"

namespace pellora {

// The protocols a source file is read through (-protocol_whitelist).
inline constexpr const char* kSourceProtocols = "file,pipe";

// How the program takes a file that FFmpeg reads with a demuxer.
enum class EDemuxerJudgement : uint8_t {
  unjudged,  // a demuxer neither of the program's lists names (of another FFmpeg)
  read,      // a single media file
  picture,   // a picture: read as a video stream when the file holds more than one
  refused,   // no media file (a playlist, subtitles ...), or media this program does not convert
};

// The judgement of the demuxer `demuxer`, by the first of FFmpeg's names for
// it ("matroska" of "matroska,webm").
EDemuxerJudgement demuxer_judgement(std::string_view demuxer);

// The demuxers a source file may be read with, as FFmpeg's list of names
// (the value of -format_whitelist): those read, and the pictures.
const std::string& source_demuxer_list();

// The demuxer to name with -f for a file that ffprobe read as `format_name`
// (its list of names: "matroska,webm" gives "matroska", "mov,mp4,m4a,3gp,
// 3g2,mj2" gives "mov"); empty when that is no format of a single media file
// or picture.
std::string source_demuxer(std::string_view format_name);

// Why the file shown as `shown` is no source, FFmpeg finding it of
// `format_name`: "<shown> is not a video file: it is an HLS playlist" for
// what is no media file, "<shown> is in a format this program does not
// convert: mlv" for media of a format not read (or not judged).
std::string refused_format_text(const std::string& shown, std::string_view format_name);

// Why the open `file`, shown as `shown`, that FFmpeg reads as `format_name`,
// is no source; empty when it is one. A picture reader's file is one when it
// holds more than one frame: a run of `ffprobe`, handed the file, reads its
// first two frames.
std::string source_format_refusal(const std::string& ffprobe, zuv::TOwnedFd file, const std::string& shown,
                                  std::string_view format_name);

// FFmpeg's input arguments for one source file (an absolute path): the
// protocols, then -f `demuxer`, or without one the demuxers FFmpeg may
// detect among; then -i `path`.
std::vector<std::string> source_file_input_args(const std::string& path, const std::string& demuxer);

// The format FFmpeg's detection finds for the open `file`, as ffprobe names
// it, found by a run of `ffprobe` (handed the file, which it reads as
// "/dev/fd/N") that stops before the file is read as that format (so nothing
// it names is opened); empty when FFmpeg finds none or ffprobe cannot run.
std::string detected_source_format(const std::string& ffprobe, zuv::TOwnedFd file);

// The demuxer that reads what FFmpeg's muxer `muxer` writes ("mp4" gives
// "mov", "webm" gives "matroska").
std::string demuxer_of_muxer(std::string_view muxer);

}  // namespace pellora
