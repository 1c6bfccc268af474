#include "tessaro_app/v1/tessaro_source_formats.h"

#include <algorithm>

#include "core/process/os_runapp.h"
#include "core/text/format.h"
#include "core/text/utils_regex.h"
#include "tessaro_app/v1/tessaro_source_files.h"

namespace pellora {

namespace {

// The demuxers of single media files, by the first of FFmpeg's names for
// each: containers, elementary streams and audio files. None of them opens
// a file other than the one it reads.
constexpr const char* kSingleFileDemuxers[] = {
    // Containers
    "matroska", "mov", "mpegts", "mpeg", "avi", "flv", "live_flv", "asf", "ogg", "mxf", "dv", "nut", "rm", "wtv",
    "nuv", "gxf", "lxf", "ivf", "yuv4mpegpipe", "gif", "apng", "smjpeg", "thp", "bink", "smk", "roq", "film_cpk",
    "wsvqa", "vc1test", "ea", "mtv",
    // Elementary streams
    "mpegvideo", "m4v", "h264", "hevc", "h261", "h263", "vc1", "dirac", "cavsvideo", "avs2", "avs3", "obu", "mjpeg",
    // Audio
    "mp3", "flac", "wav", "w64", "aiff", "aac", "ac3", "eac3", "dts", "dtshd", "truehd", "mlp", "caf", "ape", "tak",
    "tta", "wv", "au", "amr", "amrnb", "amrwb", "mpc", "mpc8", "shn", "voc", "dsf", "iff", "wsaud", "loas", "gsm",
    "sbc", "spdif", "oma", "ircam", "rso", "xwma", "s337m", "sox"};

// What a file of a refused demuxer is, for the user.
struct TRefusedKind {
  const char* demuxer;
  const char* text;  // "%s" is the file
};
constexpr TRefusedKind kRefusedKinds[] = {
    {"hls", "%s is not a video file: it is an HLS playlist"},
    {"dash", "%s is not a video file: it is a DASH manifest"},
    {"webm_dash_manifest", "%s is not a video file: it is a DASH manifest"},
    {"imf", "%s is not a video file: it is an IMF composition playlist"},
    {"concat", "%s is not a video file: it is a list of other files"},
    {"image2", "%s is not a video file: it is an image sequence"},
    {"image2pipe", "%s is not a video file: it is a picture"},
    {"ffmetadata", "%s is not a video file: it is an FFmpeg metadata file"},
    {"tty", "%s is not a video file: it is a text file"},
    {"bin", "%s is not a video file: it is a text file"},
    {"xbin", "%s is not a video file: it is a text file"},
    {"adf", "%s is not a video file: it is a text file"},
    {"idf", "%s is not a video file: it is a text file"},
    {"sdp", "%s is not a video file: it is the description of a network stream"},
    {"rtsp", "%s is not a video file: it is the description of a network stream"},
    {"rtp", "%s is not a video file: it is the description of a network stream"},
    {"sap", "%s is not a video file: it is the description of a network stream"},
    {"avisynth", "%s is not a video file: it is a script"},
    {"vapoursynth", "%s is not a video file: it is a script"},
    {"lavfi", "%s is not a video file: it is a filter graph"},
};
constexpr const char* kSubtitleDemuxers[] = {
    "srt",       "ass",       "webvtt", "microdvd", "subviewer", "subviewer1", "sami",    "mpl2",
    "mpsub",     "pjs",       "realtext", "stl",    "jacosub",   "vplayer",    "aqtitle", "lrc",
    "scc",       "sup",       "vobsub", "dvbsub",   "dvbtxt",    "mcc",        "tedcaptions"};

// The first of FFmpeg's names of a demuxer ("mov" of "mov,mp4,m4a,3gp,3g2,mj2").
std::string_view first_name(std::string_view format_name) {
  return format_name.substr(0, std::min(format_name.find(','), format_name.size()));
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A whitelist that no demuxer is on: the detection run stops at the format
// it finds.
constexpr const char* kNoDemuxer = "-";

}  // namespace

const std::string& source_demuxer_list() {
  static const std::string list = [] {
    std::string joined;
    for (const char* name : kSingleFileDemuxers) {
      if (!joined.empty()) joined += ',';
      joined += name;
    }
    return joined;
  }();
  return list;
}

std::string source_demuxer(std::string_view format_name) {
  const std::string_view name = first_name(format_name);
  if (name.empty()) return {};
  const bool allowed = std::any_of(std::begin(kSingleFileDemuxers), std::end(kSingleFileDemuxers),
                                   [&](const char* d) { return name == d; });
  return allowed ? std::string(name) : std::string();
}

std::string refused_format_text(const std::string& shown, std::string_view format_name) {
  const std::string_view name = first_name(format_name);
  for (const TRefusedKind& kind : kRefusedKinds)
    if (name == kind.demuxer) return zuv::format(kind.text, shown);
  // FFmpeg's readers of single pictures are "png_pipe", "jpeg_pipe", ...
  if (ends_with(name, "_pipe")) return zuv::format("%s is not a video file: it is a picture", shown);
  if (std::any_of(std::begin(kSubtitleDemuxers), std::end(kSubtitleDemuxers),
                  [&](const char* d) { return name == d; }))
    return zuv::format("%s is not a video file: it is a subtitle file", shown);
  return zuv::format("%s is not a video file: FFmpeg reads it as %s", shown, std::string(name));
}

std::vector<std::string> source_file_input_args(const std::string& path, const std::string& demuxer) {
  std::vector<std::string> args = {"-protocol_whitelist", kSourceProtocols};
  if (demuxer.empty()) args.insert(args.end(), {"-format_whitelist", source_demuxer_list()});
  else args.insert(args.end(), {"-f", demuxer});
  args.insert(args.end(), {"-i", path});
  return args;
}

std::string detected_source_format(const std::string& ffprobe, zuv::TOwnedFd file) {
  if (ffprobe.empty() || !file) return {};
  const std::string path = descriptor_name(file.get());
  // FFmpeg names the format it found, and refuses it, before it reads the
  // file as that format: "[hls @ 0x55d0] Format not on whitelist '-'". The
  // file is named by its descriptor: no name of the user's can forge such a
  // line.
  static const zuv::TPcreRegex refused(R"(^\[([^ \]]+) @ 0x[0-9a-fA-F]+\] Format not on whitelist '-'\s*$)");
  const auto app = zuv::create_run_app({ffprobe, "-hide_banner", "-loglevel", "debug",
                                        "-protocol_whitelist", kSourceProtocols, "-format_whitelist", kNoDemuxer,
                                        "-i", path},
                                       "", "");
  app->Setrecord_stdout(true);
  app->Setrecord_stderr(true);
  app->Setstderr_to_stdout(false);
  app->Setline_split(true);
  app->Setend_with_program(true);
  app->Setrun_timeout(30000);
  app->pass_descriptor(std::move(file));
  // ffprobe ends with a failure whatever it found.
  app->run(false);
  std::vector<std::string> groups;
  for (const std::string& line : app->getstderr_rec())
    if (refused.match(line, groups) && groups.size() > 1) return groups[1];
  return {};
}

std::string demuxer_of_muxer(std::string_view muxer) {
  if (muxer == "mp4" || muxer == "mov") return "mov";
  if (muxer == "webm" || muxer == "matroska") return "matroska";
  return std::string(muxer);
}

}  // namespace pellora
