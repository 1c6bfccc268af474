// Feeds arbitrary bytes to the gzip reader as the installer meets an archive
// over gzip (a file), and reads the stream to its end, then seeks back and
// reads again as the tar reader's second pass does. Raising the reader's
// exceptions is fine; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/files/atomic_file.h"
#include "core/zuv/install/iostream_gzip.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz_support::new_scratch_folder("gzip") + "/stream.gz";
  zuv::TAtomicFileWriter::save(path, std::string(reinterpret_cast<const char*>(data), size));
  try {
    auto gz = zuv::TGzipStream::CreateReader(path);
    if (!gz) return 0;
    std::vector<char> block(65536);
    for (int pass = 0; pass < 2; ++pass) {
      while (gz->Read(block.data(), static_cast<int64_t>(block.size())) > 0) {
      }
      gz->Seek(0, zuv::TSeekOrigin::soBeginning);
    }
  } catch (const zuv::EZuvException&) {
  }
  return 0;
}
