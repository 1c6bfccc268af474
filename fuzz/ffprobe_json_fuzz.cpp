// Feeds arbitrary text to the reader of ffprobe's JSON output, as a probe of
// a source file meets it, and assigns the tree to the probe result. Anything
// that escapes or crashes is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessaro_app/v1/tessaro_interfaces.h"
#include "tessaro_app/v1/tessaro_objects_ffprobe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto root = pellora::new_ffprobe_section_from_json(text, "source.mkv");
  if (!root) return 0;
  pellora::tffmpeg_source_info info;
  (void)root->rtti_assignto(info);
  root->clear();
  return 0;
}
