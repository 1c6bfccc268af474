// A stand-in for ffmpeg and ffprobe in the engine's tests. Link it into a
// folder as "ffmpeg" and "ffprobe": the name it is called by picks the
// program it plays.
//
// Without rules it answers from its canned table (kCanned below): "-version"
// ("ffmpeg version 6.1.1 Copyright ..."), "-buildconf", "-formats",
// "-codecs", "-encoders", "-bsfs" and ffprobe's "-show_program_version"
// query, each a small listing in the real programs' layout. A run whose last
// two arguments before the output are "-f matroska" encodes: it writes 4096
// bytes to the output (the last argument) and a report with a speed line to
// the file that FFREPORT names (file='...' unquoted as FFmpeg does: '\'' and
// %% inside). ffprobe reading a file ("-show_format" ... last argument the
// file) answers in JSON for the fake media files the "media:" step writes,
// and with an error for anything else. Any other run prints "Unrecognized
// option" and exits with 1.
//
// A fake media file: "FAKEMEDIA <seconds> <stream>,<stream>...[ indexed]\n",
// 4096 bytes, "\nEND\n". A stream is "<kind>[:<codec>[:<packets>[:<start>]]]";
// without a count ffprobe's -count_packets finds 25 a second for video, 47
// for audio and 1 for subtitles; its start time is 0 s unless given. Cut
// short (no END), it is damaged: ffprobe cannot read it, unless it is
// "indexed" (an MP4 with its index at the front), which still shows its
// streams and duration and counts the packets of the part that is there,
// with a "partial file" error.
//
// With "-progress pipe:1" among the arguments, writing an output ("output:",
// "media:") ends with FFmpeg's last progress block on standard output:
// "total_size=<the bytes written>" ... "progress=end".
//
// Rules: a file "fake_engine.rules" beside the link changes that. Each line
// holds fields separated by TABs: first a match, then steps. The match is a
// text that must occur in " " + the arguments joined by blanks + " " (so
// " -c:v libx264 " tells libx264 from libx264rgb; an argument "/dev/fd/N",
// a file the run was handed, reads "/dev/fd/N <the file's path>" there, so
// that " <path> " matches it as it would the path itself), or
// "*" for every run; it may start with "ffmpeg:" or "ffprobe:" to hold for
// one program only. The
// first rule that matches runs its steps instead of the default answer;
// empty lines and lines starting with "#" are skipped. Steps (kSteps below):
//   canned          the default answer of this run (listing or encode)
//   out:TEXT        TEXT on standard output (escapes: \n \t \\ \xHH ...;
//                   "{input}" is the argument after "-i", "{output}" the
//                   output file's)
//   err:TEXT        TEXT on standard error (the same)
//   repeat:N:TEXT   TEXT N times on standard output, each "{i}" in it the
//                   count of that time (1 to N)
//   output:N        N bytes into the output file: the last argument, or
//                   the one before a closing preview output to a pipe
//                   ("-filter:v" ... "unix:<path>", seven arguments)
//   media:S         a fake media file of S seconds into the output file, with
//                   the streams the command line asks for: one per "-c:N
//                   <encoder>", a subtitle, audio or video stream of the
//                   encoder's codec ("libx265": hevc; "copy" stays "copy");
//                   indexed when the command line asks for "+faststart"
//   media:S:STREAMS the same with these streams ("video:h264,audio:ac3",
//                   "video:hevc:800", "video:hevc:800:0.8", "video"; "" for
//                   none)
//   media:input     the same, of as many seconds as the fake media file the
//                   run reads (the argument after "-i")
//   probe           ffprobe's answer for the fake media file the run reads
//                   (the argument after "-i", else the last one), as a
//                   probe of a file without rules gets
//   truncate:N      the output file cut to its first N bytes
//   hold            the output file kept open for writing until the end
//   report:TEXT     TEXT appended to the FFREPORT file
//   sleep:MS        pause
//   exit:N          end with status N (the default end is status 0)
//   signal:N        end by signal N (as a kill from outside would)
//   connect         connect to the socket of the last argument ("unix:" + path)
//   pipe:FILE       the bytes of FILE into that socket (connecting first if needed)
//   detach          end now with the status so far, leaving a child (without
//                   standard handles) to run the remaining steps
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tool_output.h"

namespace {

struct TCanned {
  const char* program;  // "ffmpeg" or "ffprobe"
  const char* argument;  // the query argument that selects the text
  const char* text;
};

const TCanned kCanned[] = {
    {"ffmpeg", "-version",
     "ffmpeg version 6.1.1 Copyright (c) 2000-2023 the FFmpeg developers\n"
     "built with gcc 12 (fake)\n"
     "configuration: --enable-gpl --enable-libx264\n"},
    {"ffprobe", "-version",
     "ffprobe version 6.1.1 Copyright (c) 2007-2023 the FFmpeg developers\n"
     "built with gcc 12 (fake)\n"},
    {"ffmpeg", "-buildconf",
     "  configuration:\n"
     "    --enable-gpl\n"
     "    --enable-libx264\n"},
    {"ffmpeg", "-formats",
     "File formats:\n"
     " D. = Demuxing supported\n"
     " .E = Muxing supported\n"
     " --\n"
     " D  matroska,webm   Matroska / WebM\n"
     "  E matroska        Matroska\n"
     " DE mpegts          MPEG-TS (MPEG-2 Transport Stream)\n"},
    {"ffmpeg", "-codecs",
     "Codecs:\n"
     " D..... = Decoding supported\n"
     " .E.... = Encoding supported\n"
     " ..V... = Video codec\n"
     " -------\n"
     " DEV.LS h264                 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (decoders: h264 h264_v4l2m2m ) "
     "(encoders: libx264 libx264rgb h264_videotoolbox )\n"
     " DEAIL. aac                  AAC (Advanced Audio Coding) (decoders: aac aac_fixed )\n"
     " D.V.L. theora               Theora (decoders: theora )\n"},
    {"ffmpeg", "-encoders",
     "Encoders:\n"
     " V..... = Video\n"
     " A..... = Audio\n"
     " ------\n"
     " V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)\n"
     " V....D h264_videotoolbox    VideoToolbox H.264 Encoder (codec h264)\n"
     " A....D aac                  AAC (Advanced Audio Coding)\n"
     " V....D libnothere           An encoder the catalogue does not know\n"},
    {"ffmpeg", "-bsfs",
     "Bitstream filters:\n"
     "aac_adtstoasc\n"
     "h264_mp4toannexb\n"},
    {"ffprobe", "-show_program_version",
     "[PROGRAM_VERSION]\n"
     "version=6.1.1\n"
     "copyright=Copyright (c) 2007-2023 the FFmpeg developers\n"
     "[/PROGRAM_VERSION]\n"
     "[LIBRARY_VERSION]\n"
     "name=libavutil\n"
     "major=58\n"
     "minor=29\n"
     "micro=100\n"
     "version=3808612\n"
     "ident=Lavu58.29.100\n"
     "[/LIBRARY_VERSION]\n"
     "[PIXEL_FORMAT]\n"
     "name=yuva420p\n"
     "nb_components=4\n"
     "FLAGS:planar=1\n"
     "FLAGS:alpha=1\n"
     "[COMPONENT]\n"
     "index=1\n"
     "bit_depth=8\n"
     "[/COMPONENT]\n"
     "[/PIXEL_FORMAT]\n"},
};

struct TRun {
  std::string program;
  std::vector<std::string> args;  // without the program
  int status = 0;
  int socket = -1;     // the connection of "connect" and "pipe:"
  int held = -1;       // the output file kept open by "hold"
  bool ended = false;  // "detach" in the parent: no further steps
};

void connect_output(TRun& run) {
  if (run.socket >= 0) return;
  const std::string target = run.args.empty() ? std::string() : run.args.back();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (target.rfind("unix:", 0) != 0 || target.size() - 5 >= sizeof(address.sun_path)) std::_Exit(4);
  target.copy(address.sun_path, target.size() - 5, 5);
  run.socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (run.socket < 0 || ::connect(run.socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    std::_Exit(4);
}

void pipe_file(TRun& run, const std::string& file) {
  connect_output(run);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  write_all(run.socket, bytes);
}

void detach(TRun& run) {
  const pid_t child = ::fork();
  if (child != 0) {
    run.ended = true;
    return;
  }
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
}

// The report file of FFREPORT ("file='<path>':level=32"), unquoted the way
// FFmpeg reads it; empty when there is none.
std::string report_path() {
  const char* env = std::getenv("FFREPORT");
  if (!env) return {};
  std::string_view value(env);
  if (value.substr(0, 5) != "file=") return {};
  value.remove_prefix(5);
  std::string path;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\'') quoted = !quoted;
    else if (!quoted && c == '\\' && i + 1 < value.size()) path += value[++i];
    else if (!quoted && c == ':') break;
    else path += c;
  }
  std::string expanded;  // "%%" stands for "%"
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 1 < path.size() && path[i + 1] == '%') ++i;
    expanded += path[i];
  }
  return expanded;
}

void append_report(const std::string& text) {
  const std::string path = report_path();
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << text;
}

// The index of the output file among the arguments; the last one without
// a preview output.
size_t output_index(const TRun& run) {
  const size_t n = run.args.size();
  if (n == 0) return 0;
  if (run.args.back().rfind("unix:", 0) == 0 && n >= 8 && run.args[n - 7] == "-filter:v") return n - 8;
  return n - 1;
}

bool has_arg(const TRun& run, const std::string& arg) {
  return std::find(run.args.begin(), run.args.end(), arg) != run.args.end();
}

// FFmpeg's last progress block, when the command line asks for them on
// standard output.
void progress_end(const TRun& run, size_t size) {
  const auto it = std::find(run.args.begin(), run.args.end(), "-progress");
  if (it == run.args.end() || it + 1 == run.args.end() || *(it + 1) != "pipe:1") return;
  write_all(1, "frame=1\ntotal_size=" + std::to_string(size) + "\nout_time_us=0\nspeed=1x\nprogress=end\n");
}

void write_output(const TRun& run, size_t size) {
  if (run.args.empty()) return;
  std::ofstream(run.args[output_index(run)], std::ios::binary | std::ios::trunc) << std::string(size, 'm');
  progress_end(run, size);
}

struct TEncoderCodec {
  const char* encoder;
  const char* kind;
  const char* codec;  // as ffprobe names it
};

const TEncoderCodec kEncoderCodecs[] = {
    {"copy", "subtitle", "copy"},    {"ssa", "subtitle", "ass"},        {"ass", "subtitle", "ass"},
    {"srt", "subtitle", "subrip"},   {"subrip", "subtitle", "subrip"},  {"dvdsub", "subtitle", "dvd_subtitle"},
    {"webvtt", "subtitle", "webvtt"}, {"mov_text", "subtitle", "mov_text"}, {"aac", "audio", "aac"},
    {"aac_at", "audio", "aac"},      {"libfdk_aac", "audio", "aac"},    {"ac3", "audio", "ac3"},
    {"ac3_fixed", "audio", "ac3"},   {"eac3", "audio", "eac3"},         {"libopus", "audio", "opus"},
    {"opus", "audio", "opus"},       {"libmp3lame", "audio", "mp3"},    {"mp3", "audio", "mp3"},
    {"flac", "audio", "flac"},       {"libx264", "video", "h264"},      {"libx264rgb", "video", "h264"},
    {"libopenh264", "video", "h264"}, {"h264_videotoolbox", "video", "h264"}, {"libx265", "video", "hevc"},
    {"libkvazaar", "video", "hevc"}, {"hevc_videotoolbox", "video", "hevc"}, {"libsvtav1", "video", "av1"},
    {"libaom-av1", "video", "av1"},  {"librav1e", "video", "av1"},      {"libvpx-vp9", "video", "vp9"},
};

// The output stream an encoder makes: "<kind>:<codec>"; an unknown one is a
// video encoder of a codec of its own name.
std::string stream_of(const std::string& encoder) {
  for (const TEncoderCodec& e : kEncoderCodecs)
    if (encoder == e.encoder) return std::string(e.kind) + ":" + e.codec;
  return "video:" + encoder;
}

// The file the run reads: the argument after "-i", else the last one.
std::string input_of(const TRun& run) {
  const auto it = std::find(run.args.begin(), run.args.end(), "-i");
  if (it != run.args.end() && it + 1 != run.args.end()) return *(it + 1);
  return run.args.empty() ? std::string() : run.args.back();
}

// The seconds of the fake media file at `path`; 0 for anything else.
double media_seconds(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  double seconds = 0;
  in >> magic >> seconds;
  return in && magic == "FAKEMEDIA" ? seconds : 0;
}

void write_media(const TRun& run, const std::string& value) {
  if (run.args.empty()) return;
  const size_t colon = value.find(':');
  const std::string length = value.substr(0, colon);
  const double seconds = length == "input" ? media_seconds(input_of(run)) : std::stod(length);
  std::string streams;
  if (colon != std::string::npos) {
    streams = value.substr(colon + 1);
  } else {
    const size_t end = output_index(run);
    for (size_t i = 0; i + 1 < end; ++i) {
      if (run.args[i].rfind("-c:", 0) != 0) continue;
      streams += (streams.empty() ? "" : ",") + stream_of(run.args[i + 1]);
    }
  }
  std::ostringstream text;
  text << "FAKEMEDIA " << seconds << " " << streams << (has_arg(run, "+faststart") ? " indexed" : "") << "\n"
       << std::string(4096, 'm') << "\nEND\n";
  std::ofstream(run.args[output_index(run)], std::ios::binary | std::ios::trunc) << text.str();
  progress_end(run, text.str().size());
}

void truncate_output(const TRun& run, const std::string& value) {
  if (run.args.empty()) return;
  if (::truncate(run.args[output_index(run)].c_str(), std::stol(value)) != 0) std::_Exit(5);
}

void hold_output(TRun& run) {
  if (run.args.empty()) return;
  run.held = ::open(run.args[output_index(run)].c_str(), O_WRONLY | O_APPEND);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(text);
  std::string field;
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

// ffprobe's answer for the file `path`: JSON of a fake media file, an error
// for anything else.
void probe_file(TRun& run, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t line_end = bytes.find('\n');
  std::istringstream head(bytes.substr(0, line_end));
  std::string magic, streams, flag;
  double seconds = 0;
  head >> magic >> seconds >> streams >> flag;
  if (streams == "indexed") {  // no streams
    streams.clear();
    flag = "indexed";
  }
  const bool whole = bytes.size() >= 4 && bytes.compare(bytes.size() - 4, 4, "END\n") == 0;
  const bool indexed = flag == "indexed";
  if (!in || magic != "FAKEMEDIA" || line_end == std::string::npos || (!whole && !indexed)) {
    const char* why = !in ? "No such file or directory" : "Invalid data found when processing input";
    write_all(2, path + ": " + why + "\n");
    write_all(1, std::string("{\n    \"error\": {\n        \"code\": -1,\n        \"string\": \"") + why +
                     "\"\n    }\n}\n");
    run.status = 1;
    return;
  }
  // The share of the packets that is there.
  const double body = 4096 + 5;
  const double share = whole ? 1.0 : std::min(1.0, static_cast<double>(bytes.size() - line_end - 1) / body);
  const bool count = has_arg(run, "-count_packets");
  std::string json;
  int index = 0;
  for (const std::string& stream : split(streams, ',')) {
    if (stream.empty()) continue;
    const std::vector<std::string> fields = split(stream, ':');
    const std::string kind = fields[0];
    if (index) json += ",";
    json += "{\"index\": " + std::to_string(index++) + ", \"codec_type\": \"" + kind + "\"";
    if (fields.size() > 1) json += ", \"codec_name\": \"" + fields[1] + "\"";
    if (fields.size() > 3) json += ", \"start_time\": \"" + fields[3] + "\"";
    if (count) {
      const double rate = kind == "video" ? 25 : kind == "audio" ? 47 : 1;
      const long packets = fields.size() > 2 ? std::stol(fields[2]) : std::lround(seconds * rate);
      json += ", \"nb_read_packets\": \"" + std::to_string(std::lround(packets * share)) + "\"";
    }
    json += "}";
  }
  if (count && !whole) write_all(2, "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0] stream 0, offset 0x1000: partial file\n");
  char duration[32];
  std::snprintf(duration, sizeof(duration), "%.6f", seconds);
  write_all(1, "{\"streams\": [" + json + "], \"format\": {\"filename\": \"fake\", \"nb_streams\": " +
                   std::to_string(index) + ", \"duration\": \"" + duration + "\", \"size\": \"" +
                   std::to_string(bytes.size()) + "\"}}\n");
}

bool probes_file(const TRun& run) {
  return run.program == "ffprobe" && run.args.size() >= 2 && has_arg(run, "-show_format");
}

bool encodes(const TRun& run) {
  const size_t n = run.args.size();
  return n >= 3 && run.args[n - 3] == "-f" && run.args[n - 2] == "matroska";
}

void canned(TRun& run) {
  for (const TCanned& c : kCanned) {
    if (run.program != c.program) continue;
    for (const std::string& arg : run.args) {
      if (arg == c.argument) {
        write_all(1, c.text);
        return;
      }
    }
  }
  if (probes_file(run)) {
    probe_file(run, run.args.back());
    return;
  }
  if (run.program == "ffmpeg" && encodes(run)) {
    write_output(run, 4096);
    append_report("[info] Output #0, matroska\n"
                  "[info] frame=  300 fps=150 q=-1.0 Lsize=    4kB time=00:00:10.00 bitrate= 3.3kbits/s "
                  "speed=2.50x    \n");
    return;
  }
  write_all(2, "Unrecognized option\n");
  run.status = 1;
}

// `text` with "{input}" and "{output}" replaced by the files the run reads
// and writes.
std::string with_files(const TRun& run, std::string text) {
  const std::pair<const char*, std::string> names[] = {
      {"{input}", input_of(run)}, {"{output}", run.args.empty() ? std::string() : run.args[output_index(run)]}};
  for (const auto& [field, value] : names)
    for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
      text.replace(at, std::string_view(field).size(), value);
  return text;
}

struct TStep {
  const char* name;  // with its ":" when it takes a value
  std::function<void(TRun&, const std::string& value)> act;
};

// "N:TEXT": TEXT N times on standard output, "{i}" the count of each time.
void write_repeated(const std::string& value) {
  const size_t colon = value.find(':');
  const long times = std::stol(value.substr(0, colon));
  const std::string text = unescape(colon == std::string::npos ? std::string() : value.substr(colon + 1));
  std::string block;
  for (long i = 1; i <= times; ++i) {
    std::string line = text;
    for (size_t at = line.find("{i}"); at != std::string::npos; at = line.find("{i}", at))
      line.replace(at, 3, std::to_string(i));
    block += line;
    if (block.size() >= 65536 || i == times) {
      write_all(1, block);
      block.clear();
    }
  }
}

const TStep kSteps[] = {
    {"canned", [](TRun& run, const std::string&) { canned(run); }},
    {"out:", [](TRun& run, const std::string& v) { write_all(1, with_files(run, unescape(v))); }},
    {"err:", [](TRun& run, const std::string& v) { write_all(2, with_files(run, unescape(v))); }},
    {"repeat:", [](TRun&, const std::string& v) { write_repeated(v); }},
    {"output:", [](TRun& run, const std::string& v) { write_output(run, std::stoul(v)); }},
    {"media:", [](TRun& run, const std::string& v) { write_media(run, v); }},
    {"probe", [](TRun& run, const std::string&) { probe_file(run, input_of(run)); }},
    {"truncate:", [](TRun& run, const std::string& v) { truncate_output(run, v); }},
    {"hold", [](TRun& run, const std::string&) { hold_output(run); }},
    {"report:", [](TRun&, const std::string& v) { append_report(unescape(v)); }},
    {"sleep:", [](TRun&, const std::string& v) { std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(v))); }},
    {"exit:", [](TRun& run, const std::string& v) { run.status = std::stoi(v); }},
    {"signal:", [](TRun&, const std::string& v) { ::raise(std::stoi(v)); }},
    {"connect", [](TRun& run, const std::string&) { connect_output(run); }},
    {"pipe:", [](TRun& run, const std::string& v) { pipe_file(run, v); }},
    {"detach", [](TRun& run, const std::string&) { detach(run); }},
};

void run_step(TRun& run, const std::string& step) {
  for (const TStep& s : kSteps) {
    const std::string_view name(s.name);
    if (name.back() == ':' ? step.compare(0, name.size(), name) == 0 : step == name) {
      s.act(run, name.back() == ':' ? step.substr(name.size()) : std::string());
      return;
    }
  }
  write_all(2, "fake engine: unknown step " + step + "\n");
  run.status = 2;
}


// The steps of the first matching rule; false when none matches.
bool rule_steps(const TRun& run, const std::string& folder, std::vector<std::string>& steps) {
  std::ifstream rules(folder + "/fake_engine.rules");
  std::string joined = " ";
  for (const std::string& arg : run.args) {
    joined += arg;
    // A file handed as a descriptor is matched by its path too.
    if (arg.rfind("/dev/fd/", 0) == 0) {
      char path[4096];
      const ssize_t n = ::readlink(("/proc/self/fd/" + arg.substr(8)).c_str(), path, sizeof path);
      if (n > 0 && n < static_cast<ssize_t>(sizeof path)) joined += " " + std::string(path, static_cast<size_t>(n));
    }
    joined += " ";
  }
  std::string line;
  while (std::getline(rules, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = split(line, '\t');
    std::string match = fields[0];
    for (const char* program : {"ffmpeg:", "ffprobe:"}) {
      if (match.rfind(program, 0) == 0) {
        if (run.program + ":" != program) match = std::string(1, '\0');
        else match = match.substr(std::string_view(program).size());
      }
    }
    if (match != "*" && joined.find(match) == std::string::npos) continue;
    steps.assign(fields.begin() + 1, fields.end());
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  TRun run;
  const std::string self = argv[0];
  const size_t slash = self.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
  const std::string name = slash == std::string::npos ? self : self.substr(slash + 1);
  run.program = name.find("ffprobe") != std::string::npos ? "ffprobe" : "ffmpeg";
  run.args.assign(argv + 1, argv + argc);

  std::vector<std::string> steps;
  if (rule_steps(run, folder, steps)) {
    for (const std::string& step : steps) {
      run_step(run, step);
      if (run.ended) break;
    }
  } else {
    canned(run);
  }
  return run.status;
}
