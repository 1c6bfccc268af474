#include "tessaro_app/v1/tessaro_source_input.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/log/log_objects.h"
#include "core/text/format.h"
#include "core/text/utils_bytestring.h"
#include "tessaro_app/v1/tessaro_source_formats.h"

namespace pellora {

using zuv::Tlog_kind;

namespace {

// The path made absolute, so that it never reads as an option.
std::string absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  const auto full = std::filesystem::absolute(path, ec);
  return ec ? "/" + path : full.string();
}

// The first line of a list for FFmpeg's concat demuxer.
constexpr std::string_view kConcatDemuxerHead = "ffconcat version 1.0\n";

// A path quoted whole for FFmpeg's readers of lists, which drop a line's
// blanks at either end and unquote what stands between "'": every "'" is
// written as '\''.
std::string quoted_list_path(const std::string& path) {
  std::string quoted = "'";
  for (char c : absolute_path(path)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The program's list for the concat demuxer, `text`, with each "file" line
// naming `names[i]` where it named `paths[i]`; false when the list does not
// name the parts, in their order.
bool relisted(const std::string& text, const std::vector<std::string>& paths, const std::vector<std::string>& names,
              std::string& out) {
  out.clear();
  size_t part = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    if (line.rfind("file ", 0) == 0) {
      if (part >= paths.size() || line.substr(5) != quoted_list_path(paths[part])) return false;
      out += "file " + quoted_list_path(names[part++]);
    } else {
      out += line;
    }
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  return part == paths.size();
}

// The list FFmpeg's "concatf:" reads: one file a line, no line feed after
// the last, each quoted whole (FFmpeg unquotes each line, and drops the
// blanks it ends with outside quotes).
std::string concat_list_text(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += '\n';
    text += quoted_list_path(names[i]);
  }
  return text;
}

// The protocols of a list of parts joined byte by byte, and of a list for
// the concat demuxer.
constexpr const char* kPartBytesProtocols = "concatf,file";
constexpr const char* kPartListProtocols = "file";

// What FFmpeg's messages call the list of the parts made in memory.
constexpr const char* kPartsShown = "the list of the source's parts";

// The demuxer the probe found, for -f; empty before a probe. The reason when
// the probe found the format of no single media file (a record of an
// earlier run).
zuv::TResultOf<std::string> probed_demuxer(const TMedia_source& source, const TSourceReading& reading) {
  if (reading.format.empty()) return std::string();
  std::string demuxer = source_demuxer(reading.format);
  if (demuxer.empty())
    return zuv::TResult::failure(refused_format_text(escaped_path(media_source_first_file(source)), reading.format));
  return demuxer;
}

}  // namespace

std::string escaped_path(std::string_view path) {
  std::string shown;
  for (size_t i = 0; i < path.size();) {
    char32_t cp;
    size_t length;
    if (zuv::decode_utf8_at(path, i, cp, length) && cp >= 0x20 && cp != 0x7F) {
      shown.append(path.substr(i, length));
      i += length;
    } else {
      shown += zuv::format("\\x%.2X", static_cast<int32_t>(static_cast<unsigned char>(path[i])));
      ++i;
    }
  }
  return shown;
}

std::string clock_text(double seconds) { return zuv::log_format_date_time("hh:nn:ss", seconds / 86400.0); }

bool lists_its_paths(const TMedia_source& source) {
  using K = eMediaSourceType;
  return source.source_type == K::media_source_file || source.source_type == K::media_source_dvd ||
         source.source_type == K::media_source_concat;
}

bool cut_in_pieces(const TMedia_source& source) {
  return source.source_type == eMediaSourceType::media_source_concat && source.medias.size() > 1 &&
         zuv::ascii_lower(zuv::TPath::ExtractExtension(source.medias.front())) != ".ts";
}

std::string concat_demuxer_list_text(const std::vector<std::string>& paths, const std::vector<double>& durations,
                                     const std::vector<std::string>& demuxers) {
  std::string text(kConcatDemuxerHead);
  for (size_t i = 0; i < paths.size(); ++i) {
    text += "file " + quoted_list_path(paths[i]) + "\n";
    if (i < demuxers.size()) text += "option format_whitelist " + demuxers[i] + "\n";
    if (i < durations.size()) text += zuv::format("duration %.6f\n", durations[i]);
  }
  return text;
}

bool is_concat_demuxer_list(std::string_view text) { return text.starts_with(kConcatDemuxerHead); }

void log_held_files(zuv::IObjectWithLog& log, const TSourceFiles& files, const char* head) {
  const std::vector<std::string> held = files.held();
  if (held.empty()) return;
  zuv::ILogEventPtr event;
  if (!log.AddLog(event, Tlog_kind::LK_INFO, head, static_cast<int32_t>(held.size()))) return;
  for (const std::string& path : held) event->AddLogText(path);
  event->commit();
}

zuv::TResultOf<std::vector<zuv::TOwnedFd>> source_copies(TSourceFiles& files, zuv::IObjectWithLog* log) {
  bool opened = false;
  zuv::TResultOf<std::vector<zuv::TOwnedFd>> copies = files.copies(&opened);
  if (opened && log) log_held_files(*log, files, "The source's files are held open again until its conversion ends (%d):");
  return copies;
}

zuv::TResultOf<TSourceInput> source_input(TSourceFiles& files, const TMedia_source& source,
                                          const TSourceReading& reading, zuv::IObjectWithLog* log) {
  const auto fail = [](const std::string& reason) { return zuv::TResult::failure(reason); };
  const bool disc = source.source_type == eMediaSourceType::media_source_bluray;
  if (!disc && (!lists_its_paths(source) || source.medias.empty()))
    return fail("No input arguments for the source");
  // Why the source cannot be read is the caller's reason to give.
  zuv::TResultOf<std::vector<zuv::TOwnedFd>> copies = source_copies(files, log);
  if (!copies.ok()) return copies.result();
  TSourceInput input;
  std::vector<std::string> names;
  for (size_t i = 0; i < copies.value().size() && i < source.medias.size(); ++i) {
    names.push_back(descriptor_name(copies.value()[i].get()));
    input.names.names.emplace_back(names.back(), source.medias[i]);
    input.files.push_back(std::move(copies.value()[i]));
  }
  if (disc) {
    // A playlist of the disc is a transport stream that only the disc's own
    // reader opens, from the folder it is handed.
    if (names.size() != 1) return fail("No input arguments for the source");
    input.args = {"-protocol_whitelist", "bluray", "-f", "mpegts"};
    if (source.playlist_id >= 0) input.args.insert(input.args.end(), {"-playlist", std::to_string(source.playlist_id)});
    input.args.insert(input.args.end(), {"-i", "bluray:" + names.front()});
    return input;
  }
  if (names.size() != source.medias.size()) return fail("No input arguments for the source");
  if (names.size() == 1) {
    zuv::TResultOf<std::string> demuxer = probed_demuxer(source, reading);
    if (!demuxer.ok()) return demuxer.result();
    input.args = source_file_input_args(names.front(), demuxer.value());
    return input;
  }
  // Parts the probe found to start their time stamps again: each part of
  // the list names the demuxer it is read with.
  if (!reading.part_list.empty()) {
    std::string named;
    if (!relisted(reading.part_list, source.medias, names, named))
      return fail(zuv::format("The list of sources %s does not list the source's files", reading.part_list_path));
    zuv::TResultOf<std::string> list = input.add_list(named, reading.part_list_path);
    if (!list.ok()) return fail(zuv::format("Unable to write the list of sources: %s", list.reason()));
    input.args = {"-protocol_whitelist", kPartListProtocols, "-f", "concat", "-safe", "0", "-i", list.value()};
    return input;
  }
  zuv::TResultOf<std::string> demuxer = probed_demuxer(source, reading);
  if (!demuxer.ok()) return demuxer.result();
  zuv::TResultOf<std::string> list = input.add_list(concat_list_text(names), kPartsShown);
  if (!list.ok()) return fail(zuv::format("Unable to write the list of sources: %s", list.reason()));
  input.args = {"-protocol_whitelist", kPartBytesProtocols};
  if (demuxer.value().empty()) input.args.insert(input.args.end(), {"-format_whitelist", source_demuxer_list()});
  else input.args.insert(input.args.end(), {"-f", demuxer.value()});
  input.args.insert(input.args.end(), {"-i", "concatf:" + list.value()});
  return input;
}

}  // namespace pellora
