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
// A fake media file: "FAKEMEDIA <seconds> <kind>,<kind>...\n", 4096 bytes,
// "\nEND\n". Cut short (no END), it is damaged.
//
// Rules: a file "fake_engine.rules" beside the link changes that. Each line
// holds fields separated by TABs: first a match, then steps. The match is a
// text that must occur in " " + the arguments joined by blanks + " " (so
// " -c:v libx264 " tells libx264 from libx264rgb), or "*" for every run; it
// may start with "ffmpeg:" or "ffprobe:" to hold for one program only. The
// first rule that matches runs its steps instead of the default answer;
// empty lines and lines starting with "#" are skipped. Steps (kSteps below):
//   canned          the default answer of this run (listing or encode)
//   out:TEXT        TEXT on standard output (escapes: \n \t \\ \xHH ...)
//   err:TEXT        TEXT on standard error
//   output:N        N bytes into the output file: the last argument, or
//                   the one before a closing preview output to a pipe
//                   ("-filter:v" ... "unix:<path>", seven arguments)
//   media:S         a fake media file of S seconds into the output file, with
//                   the streams the command line asks for: one per "-c:N
//                   <codec>", a subtitle, audio or video stream by the codec
//   media:S:KINDS   the same with these streams ("video,audio"; "" for none)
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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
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

void write_output(const TRun& run, size_t size) {
  if (run.args.empty()) return;
  std::ofstream(run.args[output_index(run)], std::ios::binary | std::ios::trunc) << std::string(size, 'm');
}

// The kind of an output stream by its codec.
const char* stream_kind(const std::string& codec) {
  for (const char* c : {"copy", "ssa", "ass", "srt", "subrip", "dvdsub", "webvtt", "mov_text"})
    if (codec == c) return "subtitle";
  for (const char* c : {"aac", "aac_at", "ac3", "ac3_fixed", "eac3", "libopus", "opus", "libmp3lame", "mp3", "flac"})
    if (codec == c) return "audio";
  return "video";
}

void write_media(const TRun& run, const std::string& value) {
  if (run.args.empty()) return;
  const size_t colon = value.find(':');
  const double seconds = std::stod(value.substr(0, colon));
  std::string kinds;
  if (colon != std::string::npos) {
    kinds = value.substr(colon + 1);
  } else {
    const size_t end = output_index(run);
    for (size_t i = 0; i + 1 < end; ++i) {
      if (run.args[i].rfind("-c:", 0) != 0) continue;
      kinds += (kinds.empty() ? "" : ",") + std::string(stream_kind(run.args[i + 1]));
    }
  }
  std::ofstream(run.args[output_index(run)], std::ios::binary | std::ios::trunc)
      << "FAKEMEDIA " << seconds << " " << kinds << "\n" << std::string(4096, 'm') << "\nEND\n";
}

void truncate_output(const TRun& run, const std::string& value) {
  if (run.args.empty()) return;
  if (::truncate(run.args[output_index(run)].c_str(), std::stol(value)) != 0) std::_Exit(5);
}

void hold_output(TRun& run) {
  if (run.args.empty()) return;
  run.held = ::open(run.args[output_index(run)].c_str(), O_WRONLY | O_APPEND);
}

// ffprobe's answer for the file of its last argument: JSON of a fake media
// file, an error for anything else.
void probe_file(TRun& run) {
  const std::string path = run.args.back();
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream head(bytes);
  std::string magic, kinds;
  double seconds = 0;
  head >> magic >> seconds;
  std::getline(head, kinds);
  if (!kinds.empty() && kinds.front() == ' ') kinds.erase(0, 1);
  const bool whole = bytes.size() >= 4 && bytes.compare(bytes.size() - 4, 4, "END\n") == 0;
  if (!in || magic != "FAKEMEDIA" || !whole) {
    const char* why = !in ? "No such file or directory" : "Invalid data found when processing input";
    write_all(2, path + ": " + why + "\n");
    write_all(1, std::string("{\n    \"error\": {\n        \"code\": -1,\n        \"string\": \"") + why +
                     "\"\n    }\n}\n");
    run.status = 1;
    return;
  }
  std::string streams;
  std::istringstream list(kinds);
  std::string kind;
  int index = 0;
  while (std::getline(list, kind, ',')) {
    if (kind.empty()) continue;
    if (index) streams += ",";
    streams += "{\"index\": " + std::to_string(index++) + ", \"codec_type\": \"" + kind + "\"}";
  }
  char duration[32];
  std::snprintf(duration, sizeof(duration), "%.6f", seconds);
  write_all(1, "{\"streams\": [" + streams + "], \"format\": {\"filename\": \"fake\", \"nb_streams\": " +
                   std::to_string(index) + ", \"duration\": \"" + duration + "\"}}\n");
}

bool probes_file(const TRun& run) {
  if (run.program != "ffprobe" || run.args.size() < 2) return false;
  return std::find(run.args.begin(), run.args.end(), "-show_format") != run.args.end();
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
    probe_file(run);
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

struct TStep {
  const char* name;  // with its ":" when it takes a value
  std::function<void(TRun&, const std::string& value)> act;
};

const TStep kSteps[] = {
    {"canned", [](TRun& run, const std::string&) { canned(run); }},
    {"out:", [](TRun&, const std::string& v) { write_all(1, unescape(v)); }},
    {"err:", [](TRun&, const std::string& v) { write_all(2, unescape(v)); }},
    {"output:", [](TRun& run, const std::string& v) { write_output(run, std::stoul(v)); }},
    {"media:", [](TRun& run, const std::string& v) { write_media(run, v); }},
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

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// The steps of the first matching rule; false when none matches.
bool rule_steps(const TRun& run, const std::string& folder, std::vector<std::string>& steps) {
  std::ifstream rules(folder + "/fake_engine.rules");
  std::string joined = " ";
  for (const std::string& arg : run.args) joined += arg + " ";
  std::string line;
  while (std::getline(rules, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = split_tabs(line);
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
