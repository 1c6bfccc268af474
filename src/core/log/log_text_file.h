// The run's text log file: the dispatcher that writes it and the reader that
// rebuilds a log tree from such a file.
//
// The file is UTF-16LE with a byte-order mark. It starts with a header block
// of ":name=value" lines ended by an empty line, then holds one record per
// written event: the event header rendered from the header template
// ("{time} {type}": 12 characters of time, a blank, the kind's caption padded
// to 12), the group indentation, the first text line; every further line of
// the record begins with blanks. A record written again later (the event
// changed) appears again below; with ":most_recent=last" the later copy is
// the newer one.
//
// The program writes one file per run:
//
//   auto text_log = new_legacy_log_file(log_run_file_path(), "{time} {type}", false);
//   log_dispatcher_register(text_log);
//
// and a viewer reads one back:
//
//   auto root = new_log_root();
//   log_load_from_text(root, stream, path);   // events and groups below root
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/log/log_interfaces.h"

namespace zuv {

class TStream;

// The dispatcher that appends every event it is handed to the text log file
// as one record rendered with the header template `aheader_format`. The file
// name is `alog_filename` (the module name with "log" as its last part when
// empty); `add_timestamp` inserts the local time as ".yyyymmdd.hhnnss.zzz"
// before its last dotted part ("logs/run.log" -> "logs/run.<stamp>.log",
// "run" -> "<stamp>.run"). The file, and its folder, are created at the first
// event, which writes the byte-order mark and the header block into an empty
// file; it stays open, appended to, until the dispatcher shuts down. An event
// dispatched again is appended again only when its record changed. Records
// go out whole with one write per batch, before the worker waits again.
// Registering it is the caller's business (log_dispatcher_register).
std::shared_ptr<ILogDispatcher> new_legacy_log_file(const std::string& alog_filename,
                                                    const std::string& aheader_format, bool add_timestamp);

// The executable's file name without its folder, cut at its first dot, with
// ".yyyymmdd.hhnnss.zzz" of the local time now when `add_timestamp`.
std::string log_file_basename(bool add_timestamp);

// The run's log file: "~/.ZUV/pellora/1/log/" + log_file_basename(true) +
// ".log", "~" expanded.
std::string log_run_file_path();

// Rebuilds the events and groups of a text log below `group`, whose group id
// becomes `aName` first (also when the text is not recognised). Kinds come
// from the "{type}" column, times from the "{time}" column on the date of the
// file name ("app.20240131.103000.250.log") or else the group's own `when`,
// nesting from the indentation of the text. The new items are attached and
// committed as they are read. False when the text has no ":std_log" nor
// ":crash_log" header line (log_legacy_load_from_text's answer).
bool log_load_from_text(const ILogGroupPtr& group, TStream& pstream, const std::string& aName);

// The reader of text logs without the header block: no such older format
// exists here, so it answers false and reads nothing.
bool log_legacy_load_from_text(const ILogGroupPtr& group, TStream& pStream);

// Reads `text` written in `fmt`, one of the patterns of log_format_date_time
// ("yyyy-mm-dd", "dd mmm", "hh:nn:ss.zzz", "hhnnss", ...): digits for the
// numeric fields (two-letter fields take one or two, "zzz" one to three,
// "yyyy" four), an English month abbreviation for "mmm", every other
// character and quoted text literally. A pattern with time fields replaces
// the time of day of `value` (missing fields read 0); date fields replace
// those of its date, the others stay (the year of "dd mmm"). False, `value`
// unchanged, when the text does not match the whole pattern or names no valid
// date or time.
bool log_parse_date_time(std::string_view fmt, std::string_view text, TDateTime& value);

}  // namespace zuv
