// The program's own action word of the update service's install scripts,
// "txapply": applies a downloaded translation to the running windows. It
// stays out of the install engine's actions (core/zuv/install/
// installer_actions.h), which run without windows or translations.
#pragma once

#include <string>
#include <vector>

#include "core/zuv/install/installer_actions.h"

namespace zuv {

class TActionApplyTranslation final : public TActionOfInstaller {
public:
  bool match(const std::string& word) override;
  EActionResult perform(const std::vector<std::string>& words, int32_t& index) override;
  std::string class_name() const override { return "TActionApplyTranslation"; }
};

// Registers the program's actions, once per process: every installer action
// (register_installer_actions) and "txapply".
void register_update_actions();

}  // namespace zuv
