// Shell, process and module helpers: opening a file, folder or address with
// the desktop's default application, showing a file in the file manager,
// finding processes, the own process and the paths of loaded modules.
//
// Outside programs are started with an argument list, never through a
// command shell, so any character of a path reaches them unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuv {

// Opens a path or address with its default application ("xdg-open" found
// on the search path) and waits until the opener returns; false when no
// opener could be started or it reported a failure. A text that begins with
// "-" is handed over as "./" + text, so the opener never takes it for an
// option.
bool system_open(std::string_view path_or_address);
// system_open; always true.
bool shell_open(std::string_view path_or_address);
// Shows the file selected in a file-manager window (the desktop's
// org.freedesktop.FileManager1 ShowItems call, through "gdbus" or
// "dbus-send", whichever exists); when that cannot be made, opens the file's
// folder instead. True when the file manager or the opener accepted it.
bool workspace_open(std::string_view path);

// A process of the calling user with that name: an empty name gives the own
// process id. Without a folder, the kernel's short name of the process must
// equal the name without folder and last extension ("ffmpeg.exe" → "ffmpeg");
// with a folder, the process's executable must be that file. Unless exact, a
// second pass accepts a short name equal to the name ignoring ASCII case. -1
// when none matches; the lowest matching id otherwise.
int32_t find_process_by_name(std::string_view name_or_path, bool exact);
// Whether a process with that id exists and has not ended (an ended process
// that its parent has not reaped yet counts as ended).
bool is_process_alive(uint32_t pid);
int32_t get_current_process_id();
// The file of the binary that holds the running code of this library; empty
// when the loader knows none.
std::string get_this_module_path();
// The full path of a module opened with dlopen; the running executable's for
// a null handle.
std::string get_module_file_name(void* module);

// A rectangle of the user interface.
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  bool operator==(const TRect&) const = default;
};

struct TRectHelper {
  // "Left<sep>Top<sep>Right<sep>Bottom" in decimal.
  static std::string ToString(const TRect& r, char32_t sep);
  // Reads four numbers separated by sep, each trimmed of blanks. False
  // (rectangle unchanged) when a separator is missing or the text starts with
  // one; false with the fields before the first bad number already set when a
  // number does not parse.
  static bool FromString(TRect& r, std::string_view value, char32_t sep);
};

}  // namespace zuv
