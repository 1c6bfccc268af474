// What the tests of the install scripts' action words share: one action
// performed on a script, and an install entry for it.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/notifications/notif_actions.h"
#include "core/platform/owned_fd.h"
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

// Hands `action` the entry of `target` as the update run does once it
// downloaded and verified the file: with a descriptor of that very file.
template <class A>
void hand_verified(A& action, const std::string& target) {
  action.setinstall_item(entry(target));
  action.set_verified_file(std::make_shared<TOwnedFd>(::open(target.c_str(), O_RDONLY | O_CLOEXEC)));
}

}  // namespace zuv::testing
