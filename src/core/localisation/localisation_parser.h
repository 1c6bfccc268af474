// The translation parser: the list of the translations that can be loaded —
// compiled in (Qt resources ":/translations/<name>_list", and per entry
// "<base>_meta" and "<base>_data"), in the local language folder, or at the
// translation service — and the load of one of them, each on a worker thread
// the parser owns: dropping the parser waits for the operation in flight,
// whose client is then not told.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/localisation/localisation_interfaces.h"

namespace zuv {

// The setting that holds the key of the signatures of sensitive texts (a
// braced GUID; the service signs with the same). Never logged.
inline constexpr const char* kTranslationSensitiveKeySetting = "translation_sensitive_key";
// The path of the list and download operations under the services' host.
inline constexpr const char* kTranslationServicePath = "/get_translation.php";
// The most bytes the service's list answer may hold (some 30,000 items), and
// a translation it sends (the download and retrieve operations).
inline constexpr int64_t kTranslationListAnswerBound = 4 << 20;
inline constexpr int64_t kTranslationAnswerBound = 16 << 20;
// The folder of the compiled-in translation resources.
inline constexpr const char* kTranslationResourceFolder = ":/translations/";

// A parser with `init` done; the store is made when none is given.
std::shared_ptr<ITranslationParser> new_translation_parser(const std::shared_ptr<INakedOriginalProvider>& provider,
                                                           std::string_view soft_name, std::string_view update_url,
                                                           std::string_view local_path,
                                                           std::string_view resource_name,
                                                           std::string_view sensitive_key);

// Merges the items of a list answer (its "list" array) into `list` as entries
// of `source`, as the parser merges every list it reads: an item of the
// public channel is passed over when the list holds an entry of its locale
// in the local or public channel that is not older; an item updates the first
// entry of the same source, locale and channel in place, or is appended. The
// number of items taken; an item whose locale is unknown is passed over.
int32_t merge_translation_list(std::vector<TTranslationAvailable>& list, const TJson& items,
                               ETranslationSource source);

}  // namespace zuv
