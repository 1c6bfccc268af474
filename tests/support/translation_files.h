// Translation files for tests: the meta and data files of one translation in
// a language folder, as the translation service or an editor writes them.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/localisation/localisation_core.h"
#include "support/temp_dir.h"

namespace zuv::testing {

struct TTestTranslatedText {
  std::vector<std::string> original;  // the original's lines
  std::vector<std::string> translated;  // unsigned
};

// The document of a data file ("zuv_type" "translation_data").
inline TJson translation_data_document(const std::string& soft_name, const std::string& locale,
                                       const std::vector<TTestTranslatedText>& texts, int64_t revision = 2000000000) {
  TJson tx = TJson::array();
  for (const TTestTranslatedText& t : texts) {
    tx.push_back({{"otid", lines_digest(t.original)}, {"revn", revision}, {"trad", t.translated}});
  }
  const auto count = static_cast<int64_t>(texts.size());
  return TJson{{"zuv_type", "translation_data"}, {"date", 46000.5}, {"revn", 1700000000}, {"locale", locale},
               {"lb", "\n"}, {"sname", soft_name}, {"tx_count", count}, {"or_count", count},
               {"infos", TJson::array()}, {"chan", ""}, {"tx", std::move(tx)}};
}

// Writes soft name + "_" + locale + "_meta.json" and "_data.json" into
// `folder` (made when missing); the data file's text when `data_text` is
// given instead of the document.
inline void write_translation_files(const std::string& folder, const std::string& soft_name,
                                    const std::string& locale, const std::vector<TTestTranslatedText>& texts,
                                    const std::string& data_text = "") {
  const auto count = static_cast<int64_t>(texts.size());
  const TJson meta = {{"zuv_type", "translation_meta"}, {"locale", locale},     {"date", 46000.5},
                      {"revn", 1700000000},             {"or_count", count},    {"tx_count", count},
                      {"sname", soft_name}};
  std::filesystem::create_directories(folder);
  const std::string base = folder + "/" + soft_name + "_" + locale;
  write_file(base + "_meta.json", meta.dump());
  write_file(base + "_data.json",
             data_text.empty() ? translation_data_document(soft_name, locale, texts).dump() : data_text);
}

}  // namespace zuv::testing
