// Feeds arbitrary text to the reader of ffprobe's sectioned output, as the
// engine check meets it (the build configuration, formats and codecs):
// every line opens or closes a section or sets a value. The tree is then
// assigned to the probe result, cleared, and let go of. Anything that
// escapes or crashes is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro_app/v1/tessaro_interfaces.h"
#include "tessaro_app/v1/tessaro_objects_ffprobe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<std::string> lines;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  auto root = pellora::new_ffprobe_section("probe");
  (void)root->parse_array(lines);
  pellora::tffmpeg_source_info info;
  (void)root->rtti_assignto(info);
  // The first byte chooses whether the tree is cleared before it goes.
  if (data[0] & 1) root->clear();
  return 0;
}
