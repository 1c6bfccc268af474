// Feeds arbitrary bytes to the readers of translation files as the language
// folder holds them: the file read on its own (as a downloaded or local
// translation is), and read into a translation bound to a store of
// originals. A file the reader refuses is set aside, as the program does.
// Raising the translation errors is fine; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/files/atomic_file.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_translation.h"
#include "core/text/refused_input.h"
#include "fuzz_support.h"

namespace {

const std::string& scratch() {
  static const std::string folder = [] {
    zuv::set_refused_input_hook([](const std::string&) {});
    return fuzz_support::new_scratch_folder("translation");
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::filesystem::remove_all(scratch());
  std::filesystem::create_directories(scratch());
  const std::string path = scratch() + "/Zuv Pellora_fr-FR_data.json";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  zuv::TAtomicFileWriter::save(path, bytes);
  try {
    std::shared_ptr<zuv::ITranslationInternal> alone;
    if (zuv::parse_translation_file(path, alone) && alone) (void)alone->stats();
  } catch (const zuv::EZuvException&) {
  }
  zuv::TAtomicFileWriter::save(path, bytes);
  try {
    auto store = zuv::new_naked_original_provider();
    auto bound = zuv::new_translation_object(store, nullptr, zuv::txsrc_local_file);
    (void)bound->load_file(path);
    (void)bound->stats();
    store->clear();
  } catch (const zuv::EZuvException&) {
  }
  return 0;
}
