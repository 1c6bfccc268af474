// Files the program cannot read as what they should be are put aside, never
// deleted: the user may still get their content back, and the next start
// does not meet them again.
#pragma once

#include <string>
#include <string_view>

#include "core/platform/result.h"
#include "core/text/json_limits.h"

namespace zuv {

// Renames the file at `path` to "<path>.corrupt-<yyyymmdd-hhnnss>" of the
// local time ("-2", "-3", ... after it when that name is taken; a file is
// never replaced): the new name, or why the file could not be renamed.
TResultOf<std::string> set_aside_file(const std::string& path);

// A file whose content a reader refused for `why` ("no JSON", ...): set
// aside as above and reported (report_refused_input, core/text/refused_input.h)
// in one line that names it, says why and where it is kept.
void set_aside_refused_file(const std::string& path, const std::string& why);

// Reads `text`, the content of the file at `path`, into `doc`. A document
// the reader refuses for its depth is set aside (set_aside_refused_file): no
// file the program writes nests that deep, and its reader tells nothing more
// of it. Text that is no JSON is left where it is, to its reader's own
// judgement. The reader's result.
template <class Json>
EJsonRead read_file_json_result(const std::string& path, std::string_view text, Json& doc,
                                const TJsonReadOptions& options = {}) {
  const EJsonRead read = read_json(text, doc, options);
  if (read == EJsonRead::jr_too_deep) set_aside_refused_file(path, json_refusal_text(read, options));
  return read;
}

// As read_file_json_result; true when read.
template <class Json>
bool read_file_json(const std::string& path, std::string_view text, Json& doc, const TJsonReadOptions& options = {}) {
  return read_file_json_result(path, text, doc, options) == EJsonRead::jr_ok;
}

}  // namespace zuv
