// Feeds arbitrary bytes to the xz reader as the installer meets an archive
// over xz, and reads the stream to its end (the tar target stops where the
// archive does). Raising the reader's exceptions is fine; anything else is a
// finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/zuv/install/iostream_lzma.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    zuv::TXZStreamReader xz(std::make_unique<zuv::TMemoryStream>(std::string(reinterpret_cast<const char*>(data), size)));
    xz.set_memory_limit(64 << 20);
    std::vector<char> block(65536);
    while (xz.Read(block.data(), static_cast<int64_t>(block.size())) > 0) {
    }
  } catch (const zuv::EZuvException&) {
  }
  return 0;
}
