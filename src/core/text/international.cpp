/*
 * Derives the user's locale id from the environment and holds the process-wide locale database.
 * international() builds and loads it on first use, under the slot's lock. set_international()
 * swaps it, while pointers already handed out keep the old one alive.
 */
#include "core/text/international.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/text/iso639_core.h"

namespace zuv {

namespace {

struct TDatabaseSlot {
  std::mutex lock;
  std::shared_ptr<IInternational> database;
};

TDatabaseSlot& slot() {
  static TDatabaseSlot* const instance = new TDatabaseSlot;
  return *instance;
}

}  // namespace

std::string locale_id_from_posix(std::string_view name) {
  std::string_view id = name.substr(0, name.find_first_of(".@"));
  if (id.empty() || id == "C" || id == "POSIX") return "en_US";
  return std::string(id);
}

std::string user_default_locale_id() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return locale_id_from_posix(value);
  }
  return "en_US";
}

std::shared_ptr<IInternational> international() {
  TDatabaseSlot& s = slot();
  std::lock_guard guard(s.lock);
  if (!s.database) {
    auto database = create_international(read_default_locale_ids());
    database->load_dynamic();
    // Stored only once loaded: if loading throws, the slot stays empty and the next call starts
    // over.
    s.database = std::move(database);
  }
  return s.database;
}

// Returns the previous database; passing null makes the next international() build a new one.
std::shared_ptr<IInternational> set_international(std::shared_ptr<IInternational> database) {
  TDatabaseSlot& s = slot();
  std::lock_guard guard(s.lock);
  return std::exchange(s.database, std::move(database));
}

}  // namespace zuv
