// The values of the process environment that the library reads, taken once
// when the program starts (later changes of the environment do not move
// them). Include it through core/files/path_utils.h above the platform layer.
#pragma once

#include <string>

namespace zuv {

// The values taken from the process environment when the program starts.
struct TEnvironmentSnapshot {
  std::string search_path;          // PATH
  std::string home;                 // HOME
  std::string temp_folder = "/tmp"; // the last of TMPDIR, TMP, TEMP in the environment
};

// The snapshot taken at start-up (the home value may have been replaced by
// set_snapshot_home since).
TEnvironmentSnapshot environment_snapshot();
// The snapshot that an environment list (entries "NAME=value", ending with a
// null entry) gives.
TEnvironmentSnapshot environment_snapshot_from(const char* const* environment);
// Publishes a new home value (the known folders fill it when HOME was unset).
void set_snapshot_home(std::string home);

}  // namespace zuv
