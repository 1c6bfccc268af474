// The process-wide locale database.
//
// Until the localisation part of the program installs its own database with
// set_international, international() hands out a basic one created on first
// use: it knows "en_US" and the user's default locale, taken from the
// environment (LC_ALL, then LC_MESSAGES, then LANG; "C" and "POSIX" mean
// en_US), which also serves as the system default. Its locales carry their
// identifiers, codes, flags, the English names of their language and country,
// the English day and month names and the English unit words; the other
// names, code pages and the size, speed and duration builders are left to the
// full database (they answer empty texts and 0).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/core_interfaces.h"

namespace zuv {

// The installed database; never fails.
std::shared_ptr<IInternational> international();
// Installs a database process-wide (nullptr goes back to the basic one);
// returns the previous one.
std::shared_ptr<IInternational> set_international(std::shared_ptr<IInternational> database);

// The platform identifier of a POSIX locale name: "fr_FR.UTF-8@euro" →
// "fr_FR"; empty, "C" and "POSIX" → "en_US".
std::string locale_id_from_posix(std::string_view name);
// The user's default platform identifier from the environment.
std::string user_default_locale_id();

}  // namespace zuv
