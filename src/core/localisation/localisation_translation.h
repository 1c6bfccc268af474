// Translations: one language version of the program's texts, its two files
// in the language folder, its load from the translation service, its apply
// to the windows, and its service as the global translator.
//
// Files: soft name + "_" + locale code + "_meta.json" / "_data.json" ("0000"
// for no locale), compact JSON with every character outside printable ASCII
// written "\uXXXX" and "/" written "\/", each written whole to a new file that
// replaces the old one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/localisation/localisation_interfaces.h"

namespace zuv {

// The path of the retrieve operation under the service's host.
inline constexpr const char* kRetrieveTranslationPath = "/translation%20editor/retrieve_translation.php";

// A translation bound to `store` (may be nullptr) for the locale and source.
// It is also an ITranslator (installed by Apply).
std::shared_ptr<ITranslationInternal> new_translation_object(const std::shared_ptr<INakedOriginalProvider>& store,
                                                             const std::shared_ptr<ILocale>& locale,
                                                             ETranslationSource source);

// Reads a translation file on its own (no store, no locale); true, with the
// translation, when its meta part at least was read.
bool parse_translation_file(std::string_view path, std::shared_ptr<ITranslationInternal>& translation);

// The compact form of a translation document.
std::string translation_json_text(const TJson& document);

// Whether a text from outside (a software name, a locale code) may go into a
// file name: not empty, and no "/", "\", "..", NUL or control character.
bool safe_file_name_part(std::string_view text);

// Scheme and authority of an address ("https://h.example:8443" of
// "https://h.example:8443/get_translation.php"); empty when it has none.
std::string address_origin(std::string_view url);

}  // namespace zuv
