// Feeds arbitrary bytes to the readers of translation files as the language
// folder holds them: the file read on its own (as a downloaded or local
// translation is), and read into a translation bound to a store of
// originals. A file the reader refuses is set aside, as the program does.
// Raising the translation errors is fine; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_translation.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = fuzz_support::file_scratch_folder("translation");
  const std::string name = "Zuv Pellora_fr-FR_data.json";
  const std::string path = fuzz_support::fresh_file(folder, name, data, size);
  try {
    std::shared_ptr<zuv::ITranslationInternal> alone;
    if (zuv::parse_translation_file(path, alone) && alone) (void)alone->stats();
  } catch (const zuv::EZuvException&) {
  }
  // Read again: a refused file was set aside.
  fuzz_support::fresh_file(folder, name, data, size);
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
