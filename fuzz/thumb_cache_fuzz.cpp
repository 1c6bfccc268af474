// Feeds arbitrary bytes to the reader of the thumbnail cache as a run meets
// its records: the input (up to its first zero byte) is a thumbnail's cache
// record file, what follows the zero byte the picture file beside it, and a
// thumbnail of that cache base reads them. Anything that escapes or crashes
// is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "tessaro_app/v1/tessaro_thumber.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = fuzz_support::file_scratch_folder("thumb-cache");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t zero = bytes.find('\0');
  const std::string_view record = bytes.substr(0, zero);
  fuzz_support::fresh_file(folder, "thumb_0001.json", reinterpret_cast<const uint8_t*>(record.data()), record.size());
  if (zero != std::string_view::npos) {
    const std::string_view picture = bytes.substr(zero + 1);
    zuv::TAtomicFileWriter::save(folder + "/thumb_0001.png", std::string(picture));
  }
  pellora::Tthumb_options options;
  options.cache_path = folder + "/thumb_%.4d";
  const auto thumb = pellora::new_thumb(nullptr, 1);
  thumb->set_options(options);
  if (thumb->load_cache()) {
    (void)thumb->bitmap_data();
    std::unique_ptr<zuv::TStream> stream;
    (void)thumb->create_data_stream(stream);
  }
  return 0;
}
