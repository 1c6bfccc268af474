// The process-wide locale database.
//
// international() creates the database on first use, under its lock, with
// the user's and the system's locale identifiers read at that moment, and
// loads every locale ICU lists (core/text/iso639_core.h); first calls from several
// threads load it once. set_international replaces it; after
// set_international(nullptr) the next call builds and loads a new one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/text/core_interfaces.h"

namespace zuv {

// The installed database; never fails.
std::shared_ptr<IInternational> international();
// Installs a database process-wide (nullptr: the next international() builds
// a new one); returns the previous one.
std::shared_ptr<IInternational> set_international(std::shared_ptr<IInternational> database);

// The platform identifier of a POSIX locale name: "fr_FR.UTF-8@euro" →
// "fr_FR"; empty, "C" and "POSIX" → "en_US".
std::string locale_id_from_posix(std::string_view name);
// The user's default platform identifier from the environment.
std::string user_default_locale_id();

}  // namespace zuv
