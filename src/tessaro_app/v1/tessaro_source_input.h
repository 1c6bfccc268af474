// What one child reads a task's source through: its input arguments and the
// descriptors they name, made in one place, when the child launches.
//
// Every child that reads the source (the probe, the conversion, the packet
// count, the thumbnail) gets copies of the descriptors the task holds
// (TSourceFiles) and arguments that name them ("/dev/fd/N"): "-i" and the
// file behind the protocols FFmpeg may open and the demuxer the probe found
// (before a probe, the single-file demuxers FFmpeg may detect among); several
// parts through a list made in memory that names their descriptors, read
// byte by byte ("concatf:") or, when the probe found that their time stamps
// start again, by the concat demuxer from the list the probe kept in the
// working folder ("sources_<id>.txt", naming the parts by their paths);
// "-playlist" N and "bluray:" + the disc's folder for a Blu-ray. Nothing is
// written to disk for it, and no argument names a path.
//
//   zuv::TResultOf<TSourceInput> input = source_input(files, source, reading, &task_log);
//   if (input.ok()) { app->Setargs(head + input.value().args + tail); input.value().hand_to(*app); }
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_interfaces.h"
#include "core/platform/owned_fd.h"
#include "core/platform/result.h"
#include "tessaro_app/v1/tessaro_interfaces.h"
#include "tessaro_app/v1/tessaro_source_files.h"

namespace pellora {

// How the source is read, as the task knows it when a child launches.
struct TSourceReading {
  // The format the probe found (its format_name); empty before a probe, or
  // when it named none.
  std::string format;
  // The list of the parts for FFmpeg's concat demuxer, naming them by their
  // paths, as the probe kept it; empty: the parts are joined byte by byte.
  std::string part_list;
  // The list's path, as messages name it.
  std::string part_list_path;
};

// The input of one child: a copy of each held descriptor and the arguments
// naming them. Files let go are opened again first (and compared with what
// was added), which `log`, when given, tells with the files held. The
// reason when the source is no longer the one added, the probe found a
// format that is no single media file's, or the list cannot be made.
zuv::TResultOf<TSourceInput> source_input(TSourceFiles& files, const TMedia_source& source,
                                          const TSourceReading& reading, zuv::IObjectWithLog* log);
// Copies of the held descriptors alone, for a child that names its input
// itself (a check of one file's format); files let go are opened as above.
zuv::TResultOf<std::vector<zuv::TOwnedFd>> source_copies(TSourceFiles& files, zuv::IObjectWithLog* log);
// An event `head` (with the count) of `log` listing the files held now;
// nothing when none are.
void log_held_files(zuv::IObjectWithLog& log, const TSourceFiles& files, const char* head);

// "HH:nn:ss" of a number of seconds, as the task's log tells lengths (the
// hours wrap at a day).
std::string clock_text(double seconds);
// A path as it can be shown: bytes that are no UTF-8 as "\xNN".
std::string escaped_path(std::string_view path);
// Whether the source is read from the files it lists (a file, a DVD title's
// files, numbered parts), not through a disc's reader.
bool lists_its_paths(const TMedia_source& source);
// Whether the source is one file cut byte by byte into pieces ("film.mkv",
// "film.mkv.001", ...): only its first piece can be read alone, and the
// others are read on from it, as its format says. Transport streams can each
// be read on their own, wherever they were cut.
bool cut_in_pieces(const TMedia_source& source);
// A list for FFmpeg's concat demuxer: each part with its duration, so that
// each one starts where the one before it ends, whatever its own time
// stamps say, and with the demuxer its probe found as the only one it may
// be read with.
std::string concat_demuxer_list_text(const std::vector<std::string>& paths, const std::vector<double>& durations,
                                     const std::vector<std::string>& demuxers);
// Whether `text` is a list for the concat demuxer.
bool is_concat_demuxer_list(std::string_view text);

}  // namespace pellora
