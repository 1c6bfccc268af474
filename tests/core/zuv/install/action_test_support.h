// What the tests of the install scripts' action words share: one action
// performed on a script, and an install entry for it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/notifications/notif_actions.h"
#include "core/zuv/install/install_item.h"

namespace zuv::testing {

// Runs `words` on one action, as the dispatcher does for one action word:
// the result and where the index was left.
template <class A>
std::pair<EActionResult, int32_t> perform(A& action, const std::vector<std::string>& words, int32_t index = 0) {
  const EActionResult r = action.perform(words, index);
  return {r, index};
}

// An entry whose target is `target`, of the version `version`.
inline TInstallItem entry(const std::string& target, const std::string& version = "") {
  TInstallItem item;
  item.target_path = target;
  item.file_version = version;
  return item;
}

}  // namespace zuv::testing
