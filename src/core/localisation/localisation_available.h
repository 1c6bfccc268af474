// The shared vocabulary of the translation model: keys, sort keys, captions
// and completion of the available translations, the texts of the model's
// enumerations, and the process-wide holder of the translation parser.
#pragma once

#include <memory>
#include <string>

#include "core/localisation/localisation_interfaces.h"

namespace zuv {

// "resource", "local file", "online"; empty for any other value.
std::string translation_source_text(ETranslationSource source);
// "unspecified", "component", "stylebook", "code"; "unknown" otherwise.
std::string source_reference_text(ESourceReference source);
// "array", "multiline", ... "sensitive"; "unknown" otherwise.
std::string translation_flag_text(ETranslationFlag flag);

// The value of the `lang_langid` setting for the entry: "fr-FR|resource",
// "fr-FR|local", "fr-FR|public" (online, channel empty or "public"),
// "fr-FR|<channel>"; empty without locale or for another source.
std::string translation_key(const TTranslationAvailable& entry);
// Named channels first, then public online, local and built-in entries, each
// group in the locales' order.
int32_t translation_sort_key(const TTranslationAvailable& entry);
// tx_count / or_count within 0..1; 0 when or_count is 0.
float translation_completion(const TTranslationAvailable& entry);
// False only for an online entry of a named channel.
bool translation_is_public(const TTranslationAvailable& entry);
// Whether an online channel is the public one: empty or "public".
bool is_public_channel(const std::string& channel);
// The caption of the entry in the language list, through translate_fmt.
std::string translation_display_text(const TTranslationAvailable& entry);

// The date as ICU's short date ("ddddd") or short date and time ("ddddd t")
// of the default locale; the date-time is local time.
std::string short_date_text(TDateTime date, bool with_time);

// The process-wide parser (nullptr clears it).
void set_global_translation_parser(std::shared_ptr<ITranslationParser> parser);
// The held parser and whether there is one.
bool global_translation_parser(std::shared_ptr<ITranslationParser>& parser);

}  // namespace zuv
