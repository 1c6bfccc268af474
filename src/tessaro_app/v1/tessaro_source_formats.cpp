#include "tessaro_app/v1/tessaro_source_formats.h"

#include <algorithm>

#include "core/process/os_runapp.h"
#include "core/text/format.h"
#include "core/text/utils_regex.h"
#include "tessaro_app/v1/tessaro_objects_ffprobe.h"
#include "tessaro_app/v1/tessaro_source_files.h"

namespace pellora {

namespace {

// Every demuxer of FFmpeg is judged here, by the first of its names: read
// as a single media file, or refused with what the file is. A test runs
// the installed FFmpeg's list of demuxers against both lists, so that a
// newer FFmpeg brings none that was not judged.

// The demuxers of single media files: containers, elementary streams, raw
// and game formats, and sound files. None of them opens a file or an
// address other than the one it reads.
constexpr const char* kSingleFileDemuxers[] = {
    // Containers and recorders' files
    "matroska", "mov", "mpegts", "mpegtsraw", "mpeg", "avi", "flv", "live_flv", "kux", "asf", "asf_o", "ogg", "mxf",
    "dv", "nut", "rm", "ivr", "wtv", "nuv", "gxf", "lxf", "ivf", "yuv4mpegpipe", "gif", "apng", "smjpeg", "mpjpeg",
    "thp", "bink", "smk", "roq", "film_cpk", "wsvqa", "vc1test", "ea", "mtv", "swf", "dhav", "ty", "pva", "nsv",
    "vivo", "cine", "r3d", "mxg", "ser", "pmp", "xmv", "psxstr", "avs", "flic", "filmstrip", "cdxl", "cdg", "ifv",
    "lvf", "lmlm4", "vividas", "msnwctcp", "mgsts", "dxa", "iff", "tmv", "nsp", "moflex", "mods", "mvi", "mv",
    "jv", "c93", "bmv", "bfi", "bethsoftvid", "dfa", "dsicin", "gdv", "hnm", "idcin", "ipmovie", "mm", "paf", "rl2",
    "rpl", "sga", "siff", "simbiosis_imx", "smush", "tiertexseq", "vmd", "wc3movie", "yop", "anm", "4xm", "3dostr",
    "argo_brp", "ea_cdata", "luodat", "sdr2", "ipu", "avr",
    // Elementary streams and raw pictures
    "mpegvideo", "m4v", "h264", "hevc", "h261", "h263", "vc1", "dirac", "cavsvideo", "avs2", "avs3", "obu", "av1",
    "mjpeg", "mjpeg_2000", "ingenient", "dnxhd", "rawvideo", "bitpacked", "v210", "v210x", "data",
    // Sound
    "mp3", "flac", "wav", "w64", "aiff", "aac", "ac3", "eac3", "dts", "dtshd", "truehd", "mlp", "caf", "ape", "tak",
    "tta", "wv", "au", "amr", "amrnb", "amrwb", "mpc", "mpc8", "shn", "voc", "dsf", "wsaud", "loas", "gsm", "sbc",
    "spdif", "oma", "ircam", "rso", "xwma", "s337m", "sox", "mmf", "qcp", "dss", "act", "aa", "aax", "vqf", "libgme",
    "libopenmpt", "aea", "afc", "aix", "alp", "apc", "apm", "aptx", "aptx_hd", "argo_asf", "argo_cvg", "ast", "bfstm",
    "binka", "bit", "boa", "brstm", "codec2", "codec2raw", "daud", "dcstr", "derf", "dfpwm", "epaf", "fsb", "fwse",
    "g722", "g723_1", "g726", "g726le", "g729", "genh", "hca", "hcom", "ilbc", "iss", "iv8", "kvag", "mca", "msf",
    "mtaf", "musx", "nistsphere", "nc", "pp_bnk", "pvf", "redspark", "rsd", "scd", "sds", "sdx", "sln", "sol",
    "svag", "svs", "vag", "vidc", "vpk", "wsd", "wve", "xa", "xvag", "ace", "acm", "adp", "ads", "adx",
    "alaw", "mulaw", "s8", "u8", "s16be", "s16le", "u16be", "u16le", "s24be", "s24le", "u24be", "u24le", "s32be",
    "s32le", "u32be", "u32le", "f32be", "f32le", "f64be", "f64le"};

// What the file of a refused demuxer is, for the user: "an HLS playlist";
// none for a format of media this program does not convert.
struct TRefusedDemuxer {
  const char* demuxer;
  const char* what;
};
constexpr const char* kPicture = "a picture";
constexpr const char* kSubtitles = "a subtitle file";
constexpr const char* kText = "a text file";
constexpr const char* kNetwork = "the description of a network stream";
constexpr const char* kDevice = "a device";
constexpr TRefusedDemuxer kRefusedDemuxers[] = {
    // Playlists, lists and name patterns, which name the files or addresses
    // to read
    {"hls", "an HLS playlist"},
    {"dash", "a DASH manifest"},
    {"imf", "an IMF composition playlist"},
    {"concat", "a list of other files"},
    {"image2", "an image sequence"},
    // Pictures: read as a video stream when the file holds more than one
    // frame (a motion JPEG stream), else refused as what they are
    {"image2pipe", kPicture}, {"alias_pix", kPicture}, {"brender_pix", kPicture}, {"fits", kPicture},
    {"ico", kPicture}, {"frm", kPicture}, {"msp", kPicture}, {"txd", kPicture}, {"bmp_pipe", kPicture},
    {"cri_pipe", kPicture}, {"dds_pipe", kPicture}, {"dpx_pipe", kPicture}, {"exr_pipe", kPicture},
    {"gem_pipe", kPicture}, {"gif_pipe", kPicture}, {"j2k_pipe", kPicture}, {"jpeg_pipe", kPicture},
    {"jpegls_pipe", kPicture}, {"jpegxl_pipe", kPicture}, {"pam_pipe", kPicture}, {"pbm_pipe", kPicture},
    {"pcx_pipe", kPicture}, {"pfm_pipe", kPicture}, {"pgm_pipe", kPicture}, {"pgmyuv_pipe", kPicture},
    {"pgx_pipe", kPicture}, {"phm_pipe", kPicture}, {"photocd_pipe", kPicture}, {"pictor_pipe", kPicture},
    {"png_pipe", kPicture}, {"ppm_pipe", kPicture}, {"psd_pipe", kPicture}, {"qdraw_pipe", kPicture},
    {"qoi_pipe", kPicture}, {"sgi_pipe", kPicture}, {"sunrast_pipe", kPicture}, {"svg_pipe", kPicture},
    {"tiff_pipe", kPicture}, {"vbn_pipe", kPicture}, {"webp_pipe", kPicture}, {"xbm_pipe", kPicture},
    {"xpm_pipe", kPicture}, {"xwd_pipe", kPicture},
    // Subtitles (the VobSub reader opens the pictures beside its index)
    {"srt", kSubtitles}, {"ass", kSubtitles}, {"webvtt", kSubtitles}, {"microdvd", kSubtitles},
    {"subviewer", kSubtitles}, {"subviewer1", kSubtitles}, {"sami", kSubtitles}, {"mpl2", kSubtitles},
    {"mpsub", kSubtitles}, {"pjs", kSubtitles}, {"realtext", kSubtitles}, {"stl", kSubtitles},
    {"jacosub", kSubtitles}, {"vplayer", kSubtitles}, {"aqtitle", kSubtitles}, {"lrc", kSubtitles},
    {"scc", kSubtitles}, {"sup", kSubtitles}, {"vobsub", kSubtitles}, {"dvbsub", kSubtitles},
    {"dvbtxt", kSubtitles}, {"mcc", kSubtitles}, {"tedcaptions", kSubtitles},
    // Texts: metadata, text art and the tone schedules of SBaGen
    {"ffmetadata", "an FFmpeg metadata file"},
    {"tty", kText}, {"bin", kText}, {"xbin", kText}, {"adf", kText}, {"idf", kText}, {"sbg", kText},
    // Addresses, devices, filter graphs and scripts
    {"sdp", kNetwork}, {"rtsp", kNetwork}, {"rtp", kNetwork}, {"sap", kNetwork},
    {"alsa", kDevice}, {"fbdev", kDevice}, {"iec61883", kDevice}, {"jack", kDevice}, {"kmsgrab", kDevice},
    {"libcdio", kDevice}, {"libdc1394", kDevice}, {"openal", kDevice}, {"oss", kDevice}, {"pulse", kDevice},
    {"video4linux2", kDevice}, {"x11grab", kDevice}, {"sndio", kDevice},
    {"lavfi", "a filter graph"},
    {"avisynth", "a script"}, {"vapoursynth", "a script"},
    // Media this program does not convert: a Magic Lantern recording opens
    // the files of its other pieces (".M00" ...) by itself; FFmpeg reads a
    // WebM file for a DASH manifest without a packet of it
    {"mlv", nullptr},
    {"webm_dash_manifest", nullptr},
};

const TRefusedDemuxer* refused_demuxer(std::string_view name) {
  for (const TRefusedDemuxer& d : kRefusedDemuxers)
    if (name == d.demuxer) return &d;
  return nullptr;
}

// The first of FFmpeg's names of a demuxer ("mov" of "mov,mp4,m4a,3gp,3g2,mj2").
std::string_view first_name(std::string_view format_name) {
  return format_name.substr(0, std::min(format_name.find(','), format_name.size()));
}

// A whitelist that no demuxer is on: the detection run stops at the format
// it finds.
constexpr const char* kNoDemuxer = "-";

// Whether the file at `path`, read by the picture reader `demuxer`, holds a
// video stream of more than one frame: ffprobe reads its first two packets,
// of that file only.
bool holds_moving_pictures(const std::string& ffprobe, zuv::TOwnedFd file, const std::string& demuxer) {
  if (ffprobe.empty() || !file) return false;
  const std::string path = descriptor_name(file.get());
  std::vector<std::string> options = {"-count_packets", "-read_intervals", "%+#2", "-show_streams", "-show_error"};
  const std::vector<std::string> input = source_file_input_args(path, demuxer);
  options.insert(options.end(), input.begin(), input.end());
  tffmpeg_source_info info;
  std::vector<std::string> errors;
  std::string problem;
  std::vector<zuv::TOwnedFd> handed;
  handed.push_back(std::move(file));
  if (!read_with_ffprobe(ffprobe, options, 30000, info, errors, problem, std::move(handed))) return false;
  return std::any_of(info.streams.begin(), info.streams.end(), [](const Tffmpeg_stream_info& stream) {
    return stream.codec_type == "video" && stream.nb_read_packets > 1;
  });
}

}  // namespace

EDemuxerJudgement demuxer_judgement(std::string_view demuxer) {
  if (std::any_of(std::begin(kSingleFileDemuxers), std::end(kSingleFileDemuxers),
                  [&](const char* d) { return demuxer == d; }))
    return EDemuxerJudgement::read;
  const TRefusedDemuxer* refused = refused_demuxer(demuxer);
  if (!refused) return EDemuxerJudgement::unjudged;
  return refused->what == kPicture ? EDemuxerJudgement::picture : EDemuxerJudgement::refused;
}

const std::string& source_demuxer_list() {
  static const std::string list = [] {
    std::string joined;
    auto add = [&joined](const char* name) {
      if (!joined.empty()) joined += ',';
      joined += name;
    };
    for (const char* name : kSingleFileDemuxers) add(name);
    // The probe reads a picture to tell one picture from a stream of them.
    for (const TRefusedDemuxer& d : kRefusedDemuxers)
      if (d.what == kPicture) add(d.demuxer);
    return joined;
  }();
  return list;
}

std::string source_demuxer(std::string_view format_name) {
  const std::string_view name = first_name(format_name);
  const EDemuxerJudgement judged = demuxer_judgement(name);
  return judged == EDemuxerJudgement::read || judged == EDemuxerJudgement::picture ? std::string(name)
                                                                                    : std::string();
}

std::string refused_format_text(const std::string& shown, std::string_view format_name) {
  const std::string name(first_name(format_name));
  const TRefusedDemuxer* refused = refused_demuxer(name);
  if (refused && refused->what)
    return zuv::format("%s is not a video file: it is %s", shown, std::string(refused->what));
  return zuv::format("%s is in a format this program does not convert: %s", shown, name);
}

std::string source_format_refusal(const std::string& ffprobe, zuv::TOwnedFd file, const std::string& shown,
                                  std::string_view format_name) {
  const std::string name(first_name(format_name));
  switch (demuxer_judgement(name)) {
    case EDemuxerJudgement::read: return {};
    case EDemuxerJudgement::picture:
      if (holds_moving_pictures(ffprobe, std::move(file), name)) return {};
      break;
    case EDemuxerJudgement::refused:
    case EDemuxerJudgement::unjudged: break;
  }
  return refused_format_text(shown, format_name);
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
