// The update model's shared declarations: the update rules of the
// `update_rule` setting and the help texts of its choices.
#pragma once

#include <cstdint>

#include "core/type_descriptors.h"

namespace zuv {

// When the program searches for its updates.
enum class TAutoUpdateRules : uint8_t {
  UpdateRule_EachStart,
  UpdateRule_Daily,
  UpdateRule_Weekly,
  UpdateRule_Monthly,
  UpdateRule_OnceAVersion,
  UpdateRule_Never,
  UpdateRule_FullAuto,
};
ZUV_DESCRIBE_ENUM(TAutoUpdateRules, "update.interfaces", UpdateRule_EachStart, UpdateRule_Daily, UpdateRule_Weekly,
                  UpdateRule_Monthly, UpdateRule_OnceAVersion, UpdateRule_Never, UpdateRule_FullAuto)

// One help text per rule in ordinal order, ended by a null entry (the form
// that IOptionChoices::init_help takes).
inline constexpr const char* update_rule_texts[] = {
    "Search for update each time the software start",
    "Search for update once per day",
    "Search for update once a week",
    "Search for update once a month",
    "Search for update once per each software version",
    "Do not check for update",
    "Search for update each time the software start and Update automatically if an update was found",
    nullptr,
};

}  // namespace zuv
