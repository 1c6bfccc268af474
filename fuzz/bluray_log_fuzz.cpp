// Feeds arbitrary text to the Blu-ray log reader as ffprobe's recorded
// output reaches it: the input cut into lines (each kept with its line end),
// and every line also read as a clock text. Anything that escapes or crashes
// is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro_app/v1/tessaro_objects_bluray.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const size_t taken = end == std::string_view::npos ? rest.size() : end + 1;
    lines.emplace_back(rest.substr(0, taken));
    rest.remove_prefix(taken);
  }
  std::vector<pellora::TBDPlaylistEntry> playlists;
  (void)pellora::parse_bd_probe_log(lines, playlists);
  for (const std::string& line : lines) {
    double seconds = 0;
    (void)pellora::clock_text_seconds(line, seconds);
  }
  return 0;
}
