// Finding the programs that the library starts, and reaping children that
// nobody waits for.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zuv::platform {

// The executable that `name` stands for: a name holding "/" is taken as it is
// when it names an executable regular file; a bare name is looked up in the
// absolute folders of the search path (PATH as the program started with it)
// only, so the current folder never supplies a program, whatever the search
// path says. Empty when nothing is found.
std::string find_program(std::string_view name);
// The same with the search path `search_path` (a PATH text).
std::string find_program(std::string_view name, std::string_view search_path);

// The system's elevation helper (pkexec) from the system folders; empty when
// it is not installed.
std::string elevation_helper();

// Reaps `pid` (a child of this process) once it ends, so nobody blocks for it
// and no zombie is left behind: one reaper thread for the whole process waits
// for the ends of all such children and is joined when the process ends.
void reap_in_background(pid_t pid);

// True on the process's first thread.
bool on_initial_thread();

}  // namespace zuv::platform
