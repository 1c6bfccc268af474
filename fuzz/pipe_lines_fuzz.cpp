// Feeds arbitrary bytes to the runner's reader of a child's output pipe as
// the pipe hands them over: cut into chunks of sizes the first bytes choose,
// each chunk cut into lines (split or whole), the last read flushing the
// partial line, and every chunk read for a percentage. The lines must give
// back the bytes, in order, each ending at a line end except the flushed
// one; anything else, an escape or a crash is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/process/os_runapp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool split = (data[0] & 1) != 0;
  const size_t step = 1 + data[1] % 97;  // chunk sizes step, 2 step, 3 step...
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  zuv::TOutputState state;
  state.split = split;
  zuv::TLineViews lines;
  std::string seen;
  size_t at = 0;
  for (size_t n = 1; at < bytes.size() || !state.flush; ++n) {
    const std::string_view chunk = bytes.substr(at, step * n);
    at += chunk.size();
    state.flush = at >= bytes.size();
    zuv::cut_output(state, chunk, lines);
    float percent = 0;
    (void)zuv::parse_progress(chunk, percent);
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      const bool flushed = state.flush && i + 1 == lines.size() && line == state.last;
      if (split && !flushed && (line.empty() || (line.back() != '\n' && line.back() != '\r'))) std::abort();
      if (split) {
        // A line end only at the end (a pair of two different ends counts as one).
        const size_t end = line.find_first_of("\r\n");
        if (end != std::string_view::npos && end + 2 < line.size()) std::abort();
      }
      seen += line;
    }
  }
  if (seen != bytes) std::abort();
  return 0;
}
