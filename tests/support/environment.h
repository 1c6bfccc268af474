// Environment variables in tests: changes undone at the end of a scope, and
// environments for child programs.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/environment_snapshot.h"

extern char** environ;

namespace zuv::testing {

// Keeps the values that the named variables have now and puts them back (or
// removes the variables again) when it goes.
class TEnvironmentScope {
public:
  explicit TEnvironmentScope(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~TEnvironmentScope() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  TEnvironmentScope(const TEnvironmentScope&) = delete;
  TEnvironmentScope& operator=(const TEnvironmentScope&) = delete;

  // Removes the variables for now.
  void unset_all() const {
    for (const auto& entry : saved_) ::unsetenv(entry.first.c_str());
  }

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// This process's environment ("NAME=value" entries) with `changes` put over
// it: an entry of the same name is replaced, others are added at the end.
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  for (const std::string& change : changes) {
    const size_t eq = change.find('=');
    const std::string name = change.substr(0, eq == std::string::npos ? change.size() : eq + 1);
    bool replaced = false;
    for (std::string& entry : entries) {
      if (eq != std::string::npos && entry.compare(0, name.size(), name) == 0) {
        entry = change;
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.push_back(change);
  }
  return entries;
}

// `items` as the null-terminated array exec and posix_spawn take (argv or
// envp); it points into `items`, which must outlive it.
inline std::vector<char*> exec_array(const std::vector<std::string>& items) {
  std::vector<char*> array;
  array.reserve(items.size() + 1);
  for (const std::string& item : items) array.push_back(const_cast<char*>(item.c_str()));
  array.push_back(nullptr);
  return array;
}

// A home of the test's own for "~" (the known folders' home) and a umask of
// 022 while the scope lasts; both are put back at its end.
class THomeAndUmaskScope {
public:
  explicit THomeAndUmaskScope(const std::string& home)
      : saved_home_(zuv::environment_snapshot().home), saved_umask_(::umask(022)) {
    zuv::set_snapshot_home(home);
  }
  ~THomeAndUmaskScope() {
    ::umask(saved_umask_);
    zuv::set_snapshot_home(saved_home_);
  }
  THomeAndUmaskScope(const THomeAndUmaskScope&) = delete;
  THomeAndUmaskScope& operator=(const THomeAndUmaskScope&) = delete;

private:
  std::string saved_home_;
  mode_t saved_umask_;
};

// The permission bits of `path` (links followed); 07777 when it cannot be read.
inline mode_t permission_bits(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

}  // namespace zuv::testing
