// The freedesktop trash: an entry moves into "files/" of a trash folder and
// an "info/<name>.trashinfo" file records where it came from and when.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace zuv::platform {

// Moves the entry at `path` (absolute; a final link is moved, not followed)
// into a trash: `home_trash` (the user's, "$XDG_DATA_HOME/Trash") when the
// entry is on its file system, else "<top>/.Trash/<uid>" (when "<top>/.Trash"
// is a real folder with the sticky bit that belongs to root or to the owner
// of the top folder) or "<top>/.Trash-<uid>" at the top folder of the entry's
// file system. The trash folders are the user's own, never reached through a
// link, and used by descriptor once checked. Returns 0 or the system error.
int move_to_trash(const std::string& path, const std::string& home_trash);

// The ".trashinfo" text of an entry: its path (percent-encoded, "/" kept)
// and the local deletion time.
std::string trash_info_text(std::string_view original_path, std::time_t deleted);

}  // namespace zuv::platform
