// The program's online bundle: the update search and update run of Pellora
// (the program, its engine pack and its language pack).
//
// For now the bundle searches nothing: every search ends at once in
// obs_updatecheck_ignored, reported to its listener on the calling thread, so
// that start-up goes on as it does when the settings skip the search.
#pragma once

#include <memory>

#include "core/os_utils_version.h"
#include "core/update_interfaces.h"

namespace pellora {

// The process-wide bundle for the running program, made on first use (the
// version information is taken by the first call only).
std::shared_ptr<zuv::IOnlineBundle> online_bundle(const std::shared_ptr<zuv::IExeVersion>& exe);

}  // namespace pellora
