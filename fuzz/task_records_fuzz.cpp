// Feeds arbitrary bytes to the engine's readers of a task's working files as
// a start meets them in the working folder: the source record (meta_), the
// conversion settings (setting_) and the output record (output_), each read
// from its file and into its record, and the stamp the start sorts by. A
// file the reader refuses is set aside, as the program does. Anything that
// escapes or crashes is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tessaro_app/v1/tessaro_interfaces.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"
#include "tessaro_app/v1/tessaro_task_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_support::fresh_file(fuzz_support::file_scratch_folder("task"), "meta_fuzz.json", data, size);
  (void)pellora::task_added_stamp(path);
  nlohmann::ordered_json object;
  if (!pellora::read_json_object(path, object)) return 0;
  try {
    pellora::tffmpeg_source_info source;
    (void)source.LoadFromJson(object);
    pellora::TFFconv_settings settings;
    (void)settings.LoadFromJson(object);
    pellora::TConversionOutput output;
    (void)output.LoadFromJson(object);
  } catch (const zuv::EZuvException&) {
  }
  return 0;
}
