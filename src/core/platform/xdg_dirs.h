// The XDG folders of a user: base folders from XDG_* variables and the user
// folders of "user-dirs.dirs" (the xdg-user-dirs file in the configuration
// folder).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zuv::platform {

// The value of an XDG base-folder variable ("XDG_DATA_HOME") when it holds an
// absolute path, else `home` joined with `default_sub` (".local/share"); empty
// when neither gives a path. Trailing "/" are removed.
std::string xdg_base_dir(const char* variable, const std::string& home, std::string_view default_sub);

// The entries of a user-dirs.dirs text: 'XDG_MUSIC_DIR="$HOME/Music"' gives
// "MUSIC" → home + "/Music"; 'XDG_X_DIR="/abs"' gives "/abs". Lines of any
// other form, and "$HOME" paths when `home` is empty, are ignored. A later
// line replaces an earlier one.
std::map<std::string, std::string> parse_user_dirs(std::string_view text, const std::string& home);

// The user folder `key` ("DOCUMENTS", "MUSIC", "VIDEOS", "DOWNLOAD",
// "PUBLICSHARE", ...): the entry of the user's user-dirs.dirs (in
// XDG_CONFIG_HOME, default ~/.config), else `home` joined with
// `default_name`. Empty when there is no home.
std::string xdg_user_dir(std::string_view key, const std::string& home, std::string_view default_name);

}  // namespace zuv::platform
