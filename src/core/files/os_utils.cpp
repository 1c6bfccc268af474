/*
 * Holds a copy of the process environment in a map ordered by name and answers lookups from it.
 * Entries arrive through fill_list, which Refresh feeds with the system's own list, or singly
 * through add_var. Writers lock the mutex exclusively and readers share it; later changes to the
 * process environment show only after another Refresh.
 */
#include "core/files/os_utils.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/files/path_utils.h"
#include "core/text/utils_bytestring.h"

extern char** environ;

namespace zuv {

namespace {

// The casts to unsigned char keep bytes from 0x80 up, as in UTF-8 text, from comparing as negative
// and being cut off as blanks.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

class TEnvironment final : public IEnvironment {
public:
  TEnvironment() { Refresh(); }

  int32_t count() override {
    std::shared_lock lock(mutex_);
    return static_cast<int32_t>(vars_.size());
  }

  void Refresh() override { fill_list(environ); }

  bool add_var(const std::string& name, const std::string& value) override {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = vars_.insert_or_assign(name, value);
    return inserted;
  }

  bool find_var(const std::string& name, std::string& value) override {
    value.clear();
    const std::string key = ascii_upper(trim_blanks(name));
    // Both folder names are answered ahead of the map, so a variable stored under either one shows
    // in Items but is not returned here.
    if (key == "PROGRAMDATA") {
      value = known_folder_resolver()->UserRoot();
      return true;
    }
    if (key == "APPDATA") {
      value = known_folder_resolver()->UserAppData();
      return true;
    }
    // Built from the untrimmed name, so " PATH" with its blank does not find PATH.
    const std::string name2 = ascii_upper(name);
    // "TRANSLATIONS" would be the library's translations folder, which this
    // program never sets: it is not found, like any other missing name.
    if (name2 == "TRANSLATIONS") return false;
    std::shared_lock lock(mutex_);
    const auto it = vars_.find(name2);
    if (it == vars_.end()) return false;
    value = it->second;
    return true;
  }

  std::vector<std::pair<std::string, std::string>> Items() override {
    std::shared_lock lock(mutex_);
    return {vars_.begin(), vars_.end()};
  }

  void fill_list(const char* const* list) override {
    if (!list) return;
    std::unique_lock lock(mutex_);
    for (; *list; ++list) {
      const std::string_view entry(*list);
      const size_t eq = entry.find('=');
      if (eq == std::string_view::npos)
        vars_.insert_or_assign(std::string(entry), std::string());
      else
        vars_.insert_or_assign(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }

private:
  std::shared_mutex mutex_;
  std::map<std::string, std::string> vars_;
};

}  // namespace

std::shared_ptr<IEnvironment> get_environment(bool shared) {
  if (!shared) return std::make_shared<TEnvironment>();
  // Initialised on the first shared call; threads arriving meanwhile wait until the object is
  // filled.
  static const std::shared_ptr<IEnvironment> process_wide = [] {
    auto env = std::make_shared<TEnvironment>();
    env->Refresh();
    return env;
  }();
  return process_wide;
}

}  // namespace zuv
