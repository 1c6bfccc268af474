/*
 * Works out a user's folders, taking an absolute path from the environment or from a configuration
 * file before falling back to a default below the home folder. xdg_user_dir ties the parts
 * together: xdg_base_dir locates the configuration folder, parse_user_dirs turns the file's text
 * into a map, and the key is looked up there. An empty result means that no path could be formed;
 * no folder is created or checked here.
 */
#include "core/platform/xdg_dirs.h"

#include <cstdlib>

#include "core/platform/fs_info.h"

namespace zuv::platform {

namespace {

// Stops at one character, so "/" stays "/" while "/a//" becomes "/a".
std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string join(const std::string& folder, std::string_view sub) {
  // Without this an unknown home would give a path at the root, such as "/.config".
  if (folder.empty()) return {};
  std::string r = folder;
  if (r.back() != '/') r += '/';
  r.append(sub);
  return strip_trailing_slashes(std::move(r));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The text between double quotes, with "\x" standing for x; false when the
// value is not one quoted text.
bool unquote(std::string_view v, std::string& out) {
  if (v.size() < 2 || v.front() != '"') return false;
  out.clear();
  for (size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    // The escaped character is taken as it is, so \" does not end the text.
    if (c == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (c == '"') {
      // The closing quote must come last: "a"b is refused, though `out` already holds a by then.
      return i + 1 == v.size();
    } else {
      out += c;
    }
  }
  return false;  // no closing quote
}

}  // namespace

std::string xdg_base_dir(const char* variable, const std::string& home, std::string_view default_sub) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return strip_trailing_slashes(value);
  // A relative value is not valid and counts as unset.
  return join(home, default_sub);
}

std::map<std::string, std::string> parse_user_dirs(std::string_view text, const std::string& home) {
  std::map<std::string, std::string> dirs;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, eq));
    // More than 8 characters keeps prefix and suffix from overlapping, as they do in XDG_DIR, and
    // leaves a key that is not empty.
    if (name.size() <= 8 || name.substr(0, 4) != "XDG_" || name.substr(name.size() - 4) != "_DIR") continue;
    std::string value;
    if (!unquote(trim(line.substr(eq + 1)), value)) continue;
    std::string path;
    // The name must end here, so "$HOMER/x" is not taken for the home folder.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      if (home.empty()) continue;
      path = home + value.substr(5);
    } else if (!value.empty() && value[0] == '/') {
      path = value;
    } else {
      continue;
    }
    // XDG_MUSIC_DIR has 13 characters: 5 from offset 4 give MUSIC.
    dirs[std::string(name.substr(4, name.size() - 8))] = strip_trailing_slashes(std::move(path));
  }
  return dirs;
}

std::string xdg_user_dir(std::string_view key, const std::string& home, std::string_view default_name) {
  const std::string config = xdg_base_dir("XDG_CONFIG_HOME", home, ".config");
  if (!config.empty()) {
    if (std::string text; read_small_file(config + "/user-dirs.dirs", text)) {
      const auto dirs = parse_user_dirs(text, home);
      if (const auto it = dirs.find(std::string(key)); it != dirs.end()) return it->second;
    }
  }
  return join(home, default_name);
}

}  // namespace zuv::platform
