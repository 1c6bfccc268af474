// Feeds arbitrary bytes to the tar reader as the installer meets archives:
// plain, over gzip (a file, as the installer reads it) and over xz. Every
// member is listed with its sizes, then everything is extracted into a
// scratch folder. Raising the reader's exceptions is fine; anything else is a
// finding, and so is a file written outside the scratch folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files/atomic_file.h"
#include "core/zuv/install/iostream_gzip.h"
#include "core/zuv/install/iostream_lzma.h"
#include "core/zuv/install/tarball.h"
#include "fuzz_support.h"

namespace {

using namespace zuv;

// A scratch folder of this process: "archive" holds the input of the gzip
// form, "out" what is extracted.
const std::string& scratch() {
  static const std::string folder = fuzz_support::new_scratch_folder("tar");
  return folder;
}

void list(std::unique_ptr<TStream> stream) {
  std::filesystem::remove_all(scratch() + "/out");
  {
    auto reader = new_tarball_reader();
    if (!reader->OpenFromStream(std::move(stream))) return;
    for (std::shared_ptr<ITarballFile> member; reader->next(member);) {
      (void)member->archive_size();
      (void)member->data_start();
      (void)member->next_header_start();
      (void)member->file_name();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const uint8_t choice = data[0] % 3;
  const auto make = [&]() -> std::unique_ptr<TStream> {
    if (choice == 0) return std::make_unique<TMemoryStream>(bytes);
    if (choice == 1) {
      const std::string archive = scratch() + "/archive.tar.gz";
      TAtomicFileWriter::save(archive, bytes);
      return TGzipStream::CreateReader(archive);
    }
    auto xz = std::make_unique<TXZStreamReader>(std::make_unique<TMemoryStream>(bytes));
    xz->set_memory_limit(64 << 20);
    return xz;
  };
  try {
    list(make());
  } catch (const EZuvException&) {
  }
  try {
    auto reader = new_tarball_reader();
    if (reader->OpenFromStream(make())) {
      reader->set_log_sink([](ETarLogLevel, const std::string&) {});
      reader->extract(scratch() + "/out", nullptr);
    }
  } catch (const EZuvException&) {
  }
  // Nothing beside the two entries of the scratch folder.
  for (const auto& entry : std::filesystem::directory_iterator(scratch())) {
    const std::string name = entry.path().filename().string();
    if (name != "out" && name != "archive.tar.gz") std::abort();
  }
  return 0;
}
